// One remote application window shown as a local window: it derives the
// local window's frame from the remote frame, makes the undecorated GTK
// window with its renderer view once the frame is not empty, follows the
// remote window's moves, show state and title, and turns the pointer
// buttons the application object routes to it into the server's button
// mask. Logs under "CocoaMultiWindowViewer".
//
// GTK 4 cannot place a top-level window: the window is placed on its X11
// window (XMoveResizeWindow, with position hints for the window manager).
// Under Wayland a client cannot place its windows at all; there the
// windows open where the compositor puts them.
//
// Frames: a remote frame is in remote desktop pixels, origin top-left; a
// local frame is in screen points, origin bottom-left, as the geometry
// steps below produce it.
//
// Threading: main thread only; no lock of its own (the HVWindow locks
// itself). The viewer is borrowed until cleanup().
#pragma once

#include <cstdint>

#include "app/shell/HVApplication.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"

class HVCocoaMultiWindowRendererView;
class HVWindow;
typedef struct _GtkWidget GtkWidget;

class HVCocoaMultiWindowController : public ZObject, public MHVMultiWindowMouse {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVCocoaMultiWindowController, ZObject, MHVMultiWindowMouse)

 public:
  HVCocoaMultiWindowController(HVWindow* window, HVCocoaMultiWindowViewer* viewer);
  ~HVCocoaMultiWindowController() override;

  // ---- Geometry (every value a signed 64-bit integer) ----
  // The remote frame cut to the remote desktop, unless the window has its
  // own surface or the desktop size is not known.
  static ZIntRect clampedMultiWindowFrame(HVWindow* window);
  // The frame widened by the window's resize margins.
  static ZIntRect marginMultiWindowFrame(HVWindow* window, const ZIntRect& frame);
  // Remote pixels to points: each value divided by the window's scale,
  // rounded half away from zero.
  static ZIntRect scaleMultiWindowFrame(HVWindow* window, const ZIntRect& frame);
  // Top-left origin to bottom-left screen origin, under the menu bar.
  static ZIntRect flipMultiWindowFrame(const ZIntRect& frame, const HVMultiWindowScreen& screen);
  // Where the remote content lies inside the local window: after the left
  // and bottom margins.
  static ZIntRect shiftMultiWindowFrame(HVWindow* window, const ZIntRect& frame);
  static ZIntRect localFrame(HVWindow* window, const HVMultiWindowScreen& screen);
  static ZIntRect rendererFrame(HVWindow* window);
  // The region of the framebuffer the window shows.
  static ZIntRect windowRect(HVWindow* window);
  // A screen point (points, top-left origin, as X11 gives it) in remote
  // pixels.
  static ZIntPoint remotePoint(double screenX, double screenY, float scale,
                               const HVMultiWindowScreen& screen);
  // Puts the top-level widget at the local frame (bottom-left origin) on
  // its X11 window; false when it has none.
  static bool placeWindow(GtkWidget* window, const ZIntRect& frame,
                          const HVMultiWindowScreen& screen);
  // Shows the window (and makes it the active one) at the place last given
  // to placeWindow().
  static void presentWindow(GtkWidget* window);
  // Moves the mapped window back to the place last given to placeWindow().
  static void restoreWindowPlace(GtkWidget* window);
  // The pointer on the screen, in points from the top-left corner; false
  // when it cannot be read.
  static bool pointerOnScreen(double& x, double& y);

  // ---- The local window ----
  // The local window, made when missing and the clamped frame is not
  // empty; null otherwise.
  GtkWidget* window();
  GtkWidget* existingWindow() const { return m_gtkWindow; }
  // The local window is shown and covers the screen point (points from the
  // top-left corner).
  bool containsScreenPoint(double x, double y) const;
  // The X11 window's id (above 0), or 0 without a local window.
  int64_t windowNumber() const;
  void move();
  void changeShowState();
  void changeTitle();
  void changeIcon();
  // Only for windows shown or maximized: raised, and made the active
  // window when active is set.
  void bringWindowToFront(bool active);
  void delayedSyncZOrder();
  void cleanup();

  // ---- MHVMultiWindowMouse ----
  bool clickedOverWindow() override;
  int64_t handleMouseEvent(int32_t type) override;

  // The pointer in remote pixels.
  ZIntPoint mouseLocation();
  uint32_t windowID() const { return m_windowId; }
  bool isTopmost();
  HVWindow* hvWindow() const { return m_window.get(); }
  HVCocoaMultiWindowRendererView* rendererView() const { return m_rendererView.get(); }
  HVCocoaMultiWindowViewer* viewer() const { return m_viewer; }

  // ---- Window events ----
  void windowDidDeminiaturize();
  void windowDidBecomeKey();
  void windowDidResignKey();
  void windowDidBecomeMain();
  void windowDidChangeBackingProperties();

 private:
  friend struct HVCocoaMultiWindowControllerGtk;
  void loadWindow();

  ZSmartPtr<HVWindow> m_window;
  uint32_t m_windowId;
  HVCocoaMultiWindowViewer* m_viewer;
  ZSmartPtr<HVCocoaMultiWindowRendererView> m_rendererView;
  GtkWidget* m_gtkWindow = nullptr;
  bool m_wasMinimized = false;
  unsigned m_syncTimer = 0;
};
