// The lock-message sheet of a viewer window: before the remote screen is
// locked it asks for the message shown to the remote user, proposing
// "Screen locked by <the local user's full name>". A GTK window, modal and
// transient for the viewer window, stands in for the sheet; Return in the
// message field is OK, Escape is Cancel.
//
// Threading: main thread only. The completion runs on the main thread
// after the window is gone, with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/ui/HVTextSheet.h"
#include "foundation/ZObject.h"

class ZString;
struct _GtkWidget;
struct _GtkWindow;

class HVViewerLockMessageRequester : public ZObject {
  Z_DECLARE_CLASS(HVViewerLockMessageRequester, ZObject)

 public:
  // Told the return code: 0 for OK, 1 for Cancel.
  using Completion = std::function<void(int32_t returnCode)>;

  // Sets the prompt and the proposed message.
  HVViewerLockMessageRequester();
  ~HVViewerLockMessageRequester() override;

  // The window controller's part: runs the sheet on the viewer window and
  // hands the trimmed message (maybe empty) to lock, or calls cancel.
  static void requestLockMessage(_GtkWindow* parent,
                                 std::function<void(const ZString* message)> lock,
                                 std::function<void()> cancel);

  // Builds the window (awakeFromNib) and shows it transient for the parent.
  void beginSheet(_GtkWindow* parent, Completion completion);
  void awakeFromNib() { localizeThis(); }
  // Puts the prompt and the proposed message into the controls, and the
  // button titles.
  void localizeThis();
  void setLabelText(const ZString* text);
  void setDefaultText(const ZString* text);
  // The field's text without white space and line ends at either end.
  void message(ZSmartPtr<ZString>& out) const;
  void okAction();
  void cancelAction();

  // The window while the sheet runs (for tests), else null.
  _GtkWindow* window() const { return m_sheet.window(); }
  // For tests: 0 the prompt, 1 the message field, 2 OK, 3 Cancel.
  _GtkWidget* control(int index) const { return m_sheet.control(index); }

 private:
  void endSheet(int32_t returnCode);

  std::string m_labelText;
  std::string m_defaultText;
  HVTextSheet m_sheet;
};
