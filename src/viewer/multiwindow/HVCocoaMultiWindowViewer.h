// The viewer of a session whose server shows its application windows one by
// one: every remote window becomes an undecorated local window of its own
// (an HVCocoaMultiWindowController with its renderer view), placed, sized,
// stacked, shown and titled as the server says; pointer buttons over those
// windows reach the server in remote desktop coordinates through the
// application object's routing, which finds the windows through this
// viewer (MHVMultiWindowLocator). Remote notification-area icons are kept
// as HVCocoaMultiWindowNotifyIcon records. Logs under
// "CocoaMultiWindowViewer".
//
// The display link is a main-loop timer at the display's refresh rate whose
// callback renders every window. It carries the viewer without a count, so
// it is stopped by close(), cleanup() and the destructor alike.
//
// Threading: main thread only. The connection's window events are posted to
// the main thread. The recursive mutex guards the window list against
// re-entry from the windows' callbacks; nothing calls out of the viewer
// while holding it except to its own controllers and views.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <vector>

#include "app/dispatch/HVViewer.h"
#include "app/shell/HVApplication.h"
#include "foundation/ZGeometry.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

class HVCocoaMultiWindowController;
class HVCocoaMultiWindowNotifyIcon;
class HVNotifyIcon;
class HVRemoteConnection;
class HVServerConnectionController;
class HVWindow;
class MHVWindowOperations;
class ZArray;
class ZBitmap;
typedef struct _GdkCursor GdkCursor;

// The local screen as the geometry sees it: the main screen's height in
// points and the height of a menu bar along its top (none under GTK).
struct HVMultiWindowScreen {
  double height = 0;
  double menuBarHeight = 0;

  // The main (first) monitor of the default display; zeros without one.
  static HVMultiWindowScreen current();
};

class HVCocoaMultiWindowViewer : public HVViewer, public MHVMultiWindowLocator {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVCocoaMultiWindowViewer, HVViewer, MHVMultiWindowLocator)

 public:
  // Pointer buttons held, as the server counts them.
  enum : uint8_t { kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4 };

  // A viewer attached to the connection, which it tells it has the focus;
  // the display link runs.
  static void create(ZSmartPtr<HVCocoaMultiWindowViewer>& out,
                     HVServerConnectionController* connection);
  ~HVCocoaMultiWindowViewer() override;

  // ---- HVViewer ----
  void cleanup() override;
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t maxWidth, int32_t maxHeight) override;
  void initialize(bool observe) override;
  void updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double scale, int64_t x,
                    int64_t y) override;
  void framebufferFetched() override;
  void close() override;
  void activate() override;
  void applicationDeactivated() override;
  void activated(ZObject* windowController, ZNotification* notification) override;
  void deactivated(ZObject* windowController, ZNotification* notification) override;

  // ---- MHVMultiWindowLocator ----
  void windowWithNumber(ZSmartPtr<MHVMultiWindowMouse>& out, int64_t number) override;
  void windowUnderPointer(ZSmartPtr<MHVMultiWindowMouse>& out) override;

  // ---- What the controllers, views and icons call ----
  void sendPointer(uint8_t mask, int64_t x, int64_t y);
  void sendScroll(int64_t x, int64_t y, uint8_t precise, float dx, float dy);
  // Orders the windows as the last report from the server says, the
  // front-most last; the server's active window becomes the active one.
  void syncZOrder();
  void updateCursorUnderMouse();
  // A renderer view could not start: an alert, then close().
  void rendererViewFailed(ZString* error);
  // Renders every window (the display link's work).
  void callRender();
  uint8_t buttonMask() const { return m_buttonMask; }
  bool clickedOverWindow() const { return m_clickedOverWindow; }
  void setClickedOverWindow(bool clicked) { m_clickedOverWindow = clicked; }
  bool isSyncingZOrder() const { return m_syncingZOrder; }
  float scale() const { return m_scale; }
  // Null after cleanup().
  HVServerConnectionController* connection() const { return m_connection; }
  MHVWindowOperations* windowOperations() const { return m_windowOperations.get(); }
  GdkCursor* cursor() const { return m_cursor; }
  // The remote cursor: bitmap (a ZBitmap) and hot spot in remote pixels.
  void setCursorImage(ZObject* bitmap, int64_t hotX, int64_t hotY);

  // ---- Window events (the bound handlers end here) ----
  void addWindow(HVWindow* window);
  void removeWindow(HVWindow* window);
  void controllerForWindow(ZSmartPtr<HVCocoaMultiWindowController>& out, HVWindow* window);
  void controllerForId(ZSmartPtr<HVCocoaMultiWindowController>& out, uint32_t windowId);
  const std::vector<ZSmartPtr<HVCocoaMultiWindowController>>& controllers() const {
    return m_controllers;
  }
  void notifyIcon(ZSmartPtr<HVCocoaMultiWindowNotifyIcon>& out, uint32_t iconId);
  // A controller made its local window: the first one is reported to the
  // connection.
  void noteWindowCreated();

  bool isDisplayLinkRunning() const { return m_displayLink != 0; }
  uint64_t displayLinkTicks() const { return m_ticks; }

 private:
  explicit HVCocoaMultiWindowViewer(HVServerConnectionController* connection);
  void startDisplayLink();
  void stopDisplayLink();
  static int displayLinkFired(void* data);
  void unbindEvents();
  void unbindWindowOperations();

  void cursorChanged(HVRemoteConnection* connection, ZObject* image, int64_t hotX, int64_t hotY,
                     double scale);
  void windowCreated(HVWindow* window);
  void windowMoved(HVWindow* window);
  void windowShowStateChanged(HVWindow* window);
  void windowTitleChanged(HVWindow* window);
  void windowIconChanged(HVWindow* window);
  void notifyIconCreated(HVNotifyIcon* icon);
  void notifyIconUpdated(HVNotifyIcon* icon);
  void notifyIconDeleted(HVNotifyIcon* icon);
  void zOrderChanged(ZArray* order, uint32_t activeWindowId);
  void windowDestroyed(HVWindow* window);
  void monitoringEnded();

  pthread_mutex_t m_mutex;
  HVServerConnectionController* m_connection;
  ZSmartPtr<HVRemoteConnection> m_remote;
  ZSmartPtr<MHVWindowOperations> m_windowOperations;
  std::vector<ZSmartPtr<HVCocoaMultiWindowController>> m_controllers;
  std::map<uint32_t, ZSmartPtr<HVCocoaMultiWindowNotifyIcon>> m_notifyIcons;
  unsigned m_displayLink = 0;
  uint64_t m_ticks = 0;
  bool m_clickedOverWindow = false;
  GdkCursor* m_cursor = nullptr;
  float m_scale = 1.0f;
  bool m_ownSurfaces = false;
  // What changed in the shared framebuffer since the windows were last
  // given it (under the mutex).
  RFBFramebufferDamage m_damage;
  std::vector<uint32_t> m_zOrder;
  uint32_t m_activeWindowId = 0;
  bool m_firstWindowShown = false;
  bool m_syncingZOrder = false;
  uint8_t m_buttonMask = 0;
};
