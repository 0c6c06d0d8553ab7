// A session's viewer as connection control drives it: HVViewer is what the
// dispatcher and the per-connection controller call on any viewer;
// MHVViewerActions marks the viewers of a whole remote screen (a window
// with View and Actions menus), as opposed to the multi-window viewer of
// remote applications; only those take part in the keyboard-focus
// hand-over and take named actions.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVShortcutMapping;
class ZMutableData;
class ZNotification;
class ZString;

class HVViewer : public ZObject {
  Z_DECLARE_CLASS(HVViewer, ZObject)

 public:
  // The session ends: drops every link to the connection; the last call
  // the viewer gets.
  virtual void cleanup() = 0;
  // PNG image of the remote screen scaled to fit maxWidth x maxHeight (a
  // limit below 1 is no limit), or null.
  virtual void screenshot(ZSmartPtr<ZMutableData>& out, int32_t maxWidth, int32_t maxHeight) = 0;
  // Sets the new viewer up for its session, view-only when observing.
  virtual void initialize(bool observe) = 0;
  // The remote cursor's bitmap, hot spot and scale; x and y: the pointer's
  // position, negative when unknown.
  virtual void updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double scale, int64_t x,
                            int64_t y) = 0;
  // The connection has fetched its first full framebuffer: show the
  // session's content.
  virtual void framebufferFetched() = 0;
  virtual void close() = 0;
  // Brings the viewer's window forward.
  virtual void activate() = 0;
  // The application is no longer the active one.
  virtual void applicationDeactivated() = 0;
  // One of the viewer's windows (its window controller) became or stopped
  // being the key window.
  virtual void activated(ZObject* windowController, ZNotification* notification) = 0;
  virtual void deactivated(ZObject* windowController, ZNotification* notification) = 0;

  // Fired when the viewer cannot go on; the argument describes the error.
  using FailureList = ZSelectorList<ZObject*>;
  FailureList& failureList() { return m_failureList; }

 private:
  FailureList m_failureList;
};

class MHVViewerActions : public MObject {
  Z_DECLARE_INTERFACE(MHVViewerActions)

 public:
  // The session got or lost the keyboard focus.
  virtual void setFocused(bool focused) = 0;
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
  // The clipboard notices: the local clipboard is being sent, could not be
  // sent, was sent; the server's is coming, could not be taken, arrived. A
  // viewer that shows no notices ignores them.
  virtual void clipboardSending() {}
  virtual void clipboardSendError() {}
  virtual void clipboardSent() {}
  virtual void clipboardReceiving() {}
  virtual void clipboardReceiveError() {}
  virtual void clipboardReceived() {}
};
