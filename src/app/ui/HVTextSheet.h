// The window of a sheet that asks for one line of text: a prompt, a text
// field, Cancel and a confirm button, in a GTK window that is modal and
// transient for the caller's window. The buttons run the owner's confirm
// and cancel actions, Return in the field its enter action, Escape and
// closing the window its cancel action; end() takes the window down and
// tells the owner's completion. What the controls say is the owner's.
//
// Threading: main thread only, like GTK; no lock. Every action and the
// completion run on the main thread with nothing held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVTextSheet {
 public:
  // Each is called with the owner given to build().
  struct Actions {
    void (*confirm)(void* owner);
    void (*cancel)(void* owner);
    void (*enter)(void* owner);
  };
  using Completion = std::function<void(int32_t returnCode)>;

  HVTextSheet() = default;
  // Takes a running window down without telling anyone.
  ~HVTextSheet();
  HVTextSheet(const HVTextSheet&) = delete;
  HVTextSheet& operator=(const HVTextSheet&) = delete;

  // Builds the window, not yet shown, with a field fieldWidth characters
  // wide; false (and nothing built) while a window runs.
  bool build(GtkWindow* parent, int fieldWidth, void* owner, Actions actions,
             Completion completion);
  // Shows the built window with the field focused.
  void show();
  // Keeps the field's text, destroys the window and then runs the
  // completion with the code; nothing when no window runs. The completion
  // may release the owner of this sheet: nothing here follows it.
  void end(int32_t returnCode);

  // The window and its controls while the sheet runs, else null.
  GtkWindow* window() const { return m_window; }
  GtkWidget* prompt() const { return m_prompt; }
  GtkWidget* field() const { return m_field; }
  GtkWidget* confirmButton() const { return m_confirmButton; }
  GtkWidget* cancelButton() const { return m_cancelButton; }
  // For tests: 0 the prompt, 1 the field, 2 the confirm button, 3 Cancel.
  GtkWidget* control(int index) const;
  // The field's text while the sheet runs, else as it was when it ended.
  std::string text() const;

 private:
  GtkWindow* m_window = nullptr;
  GtkWidget* m_prompt = nullptr;
  GtkWidget* m_field = nullptr;
  GtkWidget* m_confirmButton = nullptr;
  GtkWidget* m_cancelButton = nullptr;
  Completion m_completion;
  std::string m_endText;
};
