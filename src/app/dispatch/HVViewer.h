// A session's viewer as connection control drives it. HVViewerWithActions
// marks the viewers of a whole remote screen (a window with View and
// Actions menus), as opposed to the multi-window viewer of remote
// applications; only those take part in the keyboard-focus hand-over.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVShortcutMapping;
class ZString;

class HVViewer : public ZObject {
  Z_DECLARE_CLASS(HVViewer, ZObject)

 public:
  // Tears the viewer's windows and views down; the last call it gets.
  virtual void cleanup() = 0;
  // Brings the viewer's window forward.
  virtual void activate() = 0;
  virtual void setFocused(bool focused) = 0;
  virtual void close() = 0;
  // Sets the new viewer up for its session, view-only when observing.
  virtual void initialize(bool observe) = 0;
  // The first frame has been handled: show the session's content.
  virtual void showSession() = 0;
  // The remote cursor's bitmap, hot spot and scale; x and y: the pointer's
  // position, negative when unknown.
  virtual void updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double scale, int64_t x,
                            int64_t y) = 0;

  // Fired when the viewer cannot go on; the argument describes the error.
  using FailureList = ZSelectorList<ZObject*>;
  FailureList& failureList() { return m_failureList; }

 private:
  FailureList m_failureList;
};

class HVViewerWithActions : public MObject {
  Z_DECLARE_INTERFACE(HVViewerWithActions)

 public:
  // The connection's information (remote user) changed.
  virtual void connectionInfoChanged() = 0;
  // Performs a command of the View and Actions menus by its name
  // ("zoomFit", "scaleSet" ...), with its parameter (a number or a string)
  // or null.
  virtual void performAction(const ZString* name, ZObject* parameter) = 0;
  // The application settings changed; a viewer that reads none ignores it.
  virtual void appSettingsChanged() {}
  // A mapped shortcut was sent in place of the user's chord, named with PC
  // key names when pcNames is set; a viewer that shows no notice ignores it.
  virtual void shortcutSent(HVShortcutMapping* /*mapping*/, bool /*pcNames*/) {}
};
