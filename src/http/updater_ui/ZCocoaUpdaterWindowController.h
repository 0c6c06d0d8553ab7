// What the updater's three windows share: one GTK window built in code,
// shown and hidden but kept until the controller goes, whose close button
// hides it and reports windowWillClose(). Each window acts on the updater
// through the dialog controller that owns it.
//
// Threading: main thread only; no lock. GTK's types stay in the sources.
#pragma once

#include <string>

#include "foundation/ZObject.h"

class ZCocoaUpdaterDialogController;
class ZUpdater;

class ZCocoaUpdaterWindowController : public ZObject {
  Z_DECLARE_CLASS(ZCocoaUpdaterWindowController, ZObject)

 public:
  ~ZCocoaUpdaterWindowController() override;

  // The GtkWindow.
  void* nativeWindow() const { return m_window; }
  // Makes the window key and brings it to the front.
  void showWindow();
  void hideWindow();
  bool isWindowVisible() const;
  // The window's close button (from the source files).
  virtual void windowWillClose() {}

  // The UI text for the English text, looked up with its context.
  static std::string text(const char* english, const char* context);
  // The application's name as the user reads it.
  static std::string displayName();
  // "Wendrow Client Update".
  static std::string windowTitle();
  // A UI text with one placeholder per argument (%@ or %N), each filled
  // with a text.
  static std::string format(const std::string& format, const std::string& a,
                            const std::string& b = {}, const std::string& c = {});

 protected:
  // owner: the dialog controller, which outlives its windows.
  explicit ZCocoaUpdaterWindowController(ZCocoaUpdaterDialogController* owner);
  // Builds the window with a vertical content box (returned, a GtkBox).
  void* makeWindow(int width);
  // The updater the buttons act on; null when none.
  void updater(ZSmartPtr<ZUpdater>& out) const;

  ZCocoaUpdaterDialogController* m_owner;
  void* m_window = nullptr;
};
