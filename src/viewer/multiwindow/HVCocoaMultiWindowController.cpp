/*
 * Shows one remote window as an undecorated GTK window and sends local activation and mouse
 * buttons back to the server. The remote frame is cut to the desktop, widened by margins, divided
 * by the scale and flipped to a bottom-left origin, then turned back to a top-left origin when it
 * is given to X11. The GTK window is made on first demand by window(), so an empty remote frame
 * only postpones it. GTK signals come in through static callbacks that carry a raw controller
 * pointer, so cleanup() has to disconnect them and stop the sync timer before the controller or
 * its viewer goes away.
 */
#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "foundation/ZThread.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "app/control/HVServerConnectionController.h"
#include "connection/HVWindow.h"
#include "connection/MHVWindowOperations.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "viewer/multiwindow/HVCocoaMultiWindowRendererView.h"

Z_CLASS_NAME_DEF(HVCocoaMultiWindowController);

namespace {

const char kTag[] = "CocoaMultiWindowViewer";
// placeWindow() stores the last local frame on the widget under this key and restoreWindowPlace()
// reads it, so the place lives as long as the widget does.
const char kFrameKey[] = "wz-multiwindow-frame";

ZIntRect rect(int64_t x, int64_t y, int64_t width, int64_t height) {
  return ZIntRect{{x, y}, {width, height}};
}

// A null widget selects the default display. The result is null when the display is not an X11
// one, and the callers then skip placing, raising and pointer queries.
Display* xDisplayOf(GtkWidget* widget) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// 0 stands for "no X11 window". An unrealized widget has no surface yet, so placement can only
// work after gtk_widget_realize().
Window xWindowOf(GtkWidget* window) {
  if (!window || !gtk_widget_get_realized(window)) return 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
  return gdk_x11_surface_get_xid(surface);
}

}  // namespace

// The C callbacks that GTK and GLib call. Their data is the controller itself without a reference,
// so each connection and the timer must be gone before the controller is.
struct HVCocoaMultiWindowControllerGtk {
  static HVCocoaMultiWindowController* controller(gpointer data) {
    return static_cast<HVCocoaMultiWindowController*>(data);
  }
  static void activeChanged(GObject* window, GParamSpec*, gpointer data) {
    if (gtk_window_is_active(GTK_WINDOW(window))) {
      controller(data)->windowDidBecomeKey();
      // GTK has one active window where the other system has a key and a
      // main window.
      controller(data)->windowDidBecomeMain();
    } else {
      controller(data)->windowDidResignKey();
    }
  }
  static void stateChanged(GObject* surface, GParamSpec*, gpointer data) {
    // Only the step from minimized to not minimized is reported. m_wasMinimized starts false, so
    // the first state change of a new window does not count as a restore.
    HVCocoaMultiWindowController* self = controller(data);
    const bool minimized =
        (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    if (self->m_wasMinimized && !minimized) self->windowDidDeminiaturize();
    self->m_wasMinimized = minimized;
  }
  static void scaleChanged(GObject*, GParamSpec*, gpointer data) {
    controller(data)->windowDidChangeBackingProperties();
  }
  static void realized(GtkWidget* window, gpointer data) {
    // The minimized state is a property of the surface, which exists only once the window is
    // realized, so this handler can't be connected together with the others in loadWindow().
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_TOPLEVEL(surface))
      g_signal_connect(surface, "notify::state", G_CALLBACK(stateChanged), data);
  }
  // The window follows the remote side: a close request from the window
  // manager does not end it.
  static gboolean closeRequested(GtkWindow*, gpointer) { return TRUE; }
  static gboolean syncTimerFired(gpointer data) {
    HVCocoaMultiWindowController* self = controller(data);
    // The id is cleared before the sync: the source ends with this call, and a timer scheduled
    // while the sync runs must keep its own id in m_syncTimer so that cleanup() can remove it.
    self->m_syncTimer = 0;
    if (self->m_viewer) self->m_viewer->syncZOrder();
    return G_SOURCE_REMOVE;
  }
};

// No GTK window is made here; the first window() call does that. A null window gives the id 0.
HVCocoaMultiWindowController::HVCocoaMultiWindowController(HVWindow* window,
                                                           HVCocoaMultiWindowViewer* viewer)
    : m_window(window), m_windowId(window ? window->windowId() : 0), m_viewer(viewer) {}

HVCocoaMultiWindowController::~HVCocoaMultiWindowController() { cleanup(); }

// ---- Geometry ----

ZIntRect HVCocoaMultiWindowController::clampedMultiWindowFrame(HVWindow* window) {
  ZAssertMainThread();
  ZIntRect frame = window->frame();
  // A window with its own surface is not drawn from the shared desktop, so parts beyond the
  // desktop's edges still have content and stay in the frame.
  if (window->hasOwnSurface()) return frame;
  const ZIntSize desktop = window->desktopSize();
  if (desktop.width == 0 && desktop.height == 0) return frame;
  // These references write straight into the copy that is returned; the HVWindow's own frame is
  // not changed.
  int64_t& x = frame.origin.x;
  int64_t& y = frame.origin.y;
  int64_t& width = frame.size.width;
  int64_t& height = frame.size.height;
  // A negative x is added to the width, so the right edge stays where it was: x -50 with width 300
  // becomes x 0 with width 250.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  // This must follow the left and top cuts, since it uses the corrected origin. A window wholly
  // outside gets a negative size: x 2000 with width 100 on a 1920 desktop gives width -80. Callers
  // therefore test for a size below 1, not for 0.
  if (x + width > desktop.width) width = desktop.width - x;
  if (y + height > desktop.height) height = desktop.height - y;
  return frame;
}

ZIntRect HVCocoaMultiWindowController::marginMultiWindowFrame(HVWindow* window,
                                                              const ZIntRect& f) {
  ZAssertMainThread();
  const HVWindowMargins m = window->margins();
  // The origin moves out by the left and top margins, the size grows by both sides. Margins of 4
  // all round turn (100, 100, 400, 300) into (96, 96, 408, 308).
  return rect(f.origin.x - m.left, f.origin.y - m.top, f.size.width + m.left + m.right,
              f.size.height + m.bottom + m.top);
}

ZIntRect HVCocoaMultiWindowController::scaleMultiWindowFrame(HVWindow* window,
                                                             const ZIntRect& f) {
  ZAssertMainThread();
  // Each value is rounded on its own, so position plus size may differ by a point from the rounded
  // far edge: at scale 2, x 1 becomes 1 and width 5 becomes 3, while the edge at 6 would be 3.
  const float scale = window->scale();
  auto scaled = [scale](int64_t v) {
    return static_cast<int64_t>(std::round(static_cast<float>(v) / scale));
  };
  return rect(scaled(f.origin.x), scaled(f.origin.y), scaled(f.size.width),
              scaled(f.size.height));
}

ZIntRect HVCocoaMultiWindowController::flipMultiWindowFrame(const ZIntRect& f,
                                                            const HVMultiWindowScreen& screen) {
  ZAssertMainThread();
  // The result is the distance from the screen's bottom to the frame's lower edge. With height
  // 1117, a menu bar of 25, y 10 and height 200 it is 1117 - 25 - 10 - 200 = 882.
  const double y = screen.height - screen.menuBarHeight - static_cast<double>(f.origin.y) -
                   static_cast<double>(f.size.height);
  return rect(f.origin.x, static_cast<int64_t>(y), f.size.width, f.size.height);
}

ZIntRect HVCocoaMultiWindowController::shiftMultiWindowFrame(HVWindow* window,
                                                             const ZIntRect& f) {
  ZAssertMainThread();
  // The frame's own position is dropped, as the content is placed relative to the local window.
  // The origin is at the bottom-left, hence the bottom margin and not the top one.
  const HVWindowMargins m = window->margins();
  return rect(m.left, m.bottom, f.size.width, f.size.height);
}

ZIntRect HVCocoaMultiWindowController::localFrame(HVWindow* window,
                                                  const HVMultiWindowScreen& screen) {
  ZAssertMainThread();
  const ZIntRect clamped = clampedMultiWindowFrame(window);
  // The order matters: margins are in remote pixels and must be added before the division by the
  // scale, and the flip needs the final height in points.
  return flipMultiWindowFrame(scaleMultiWindowFrame(window, marginMultiWindowFrame(window, clamped)),
                              screen);
}

ZIntRect HVCocoaMultiWindowController::rendererFrame(HVWindow* window) {
  ZAssertMainThread();
  // No scaling happens here: the renderer frame stays in remote pixels, unlike localFrame(), and
  // leaves out the margins from its size.
  return shiftMultiWindowFrame(window, clampedMultiWindowFrame(window));
}

ZIntRect HVCocoaMultiWindowController::windowRect(HVWindow* window) {
  ZAssertMainThread();
  ZIntRect frame = clampedMultiWindowFrame(window);
  // An own surface holds just this window, so its region starts at the surface's corner. Otherwise
  // the origin is the window's place in the shared desktop.
  if (window->hasOwnSurface()) frame.origin = ZIntPoint{0, 0};
  return frame;
}

ZIntPoint HVCocoaMultiWindowController::remotePoint(double screenX, double screenY, float scale,
                                                    const HVMultiWindowScreen& screen) {
  ZAssertMainThread();
  // The two subtractions cancel the screen height and leave screenY - menuBarHeight. With a menu
  // bar of 25 and scale 2, screenY 85 gives (85 - 25) * 2 = 120. The casts cut fractions toward
  // zero, where scaleMultiWindowFrame() rounds.
  const double mouseY = screen.height - screenY;
  const double y = screen.height - screen.menuBarHeight - mouseY;
  return ZIntPoint{static_cast<int64_t>(screenX * scale), static_cast<int64_t>(y * scale)};
}

bool HVCocoaMultiWindowController::placeWindow(GtkWidget* window, const ZIntRect& frame,
                                               const HVMultiWindowScreen& screen) {
  ZAssertMainThread();
  // An empty frame is refused before anything is stored, so the last usable place stays in force
  // for presentWindow().
  if (frame.size.width < 1 || frame.size.height < 1) return false;
  // Kept for presentWindow().
  g_object_set_data_full(G_OBJECT(window), kFrameKey, new ZIntRect(frame),
                         [](gpointer data) { delete static_cast<ZIntRect*>(data); });
  // The frame and default size are recorded even if there is no X11 window below; false then means
  // only that no move was sent.
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(frame.size.width),
                              static_cast<int>(frame.size.height));
  Display* display = xDisplayOf(window);
  const Window xid = xWindowOf(window);
  if (!display || !xid) return false;
  // Back to X11's top-left origin. The menu bar height is not subtracted again, so it ends up as
  // an offset: 1117 - 882 - 200 = 35 for a remote y of 10 under a bar of 25.
  const double top = screen.height - static_cast<double>(frame.origin.y) -
                     static_cast<double>(frame.size.height);
  const int x = static_cast<int>(frame.origin.x);
  const int y = static_cast<int>(top);
  // GTK sizes the window itself (the default size above) and waits for the
  // answer to its own request: only the position is set here, with the
  // hint that makes the window manager keep it.
  XSizeHints hints{};
  long supplied = 0;
  // The hints already on the window are read first and only the position is added, because setting
  // them replaces the whole property and would drop what GTK put there. If none are set, the
  // zeroed structure is used.
  XGetWMNormalHints(display, xid, &hints, &supplied);
  hints.flags |= USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(display, xid, &hints);
  XMoveWindow(display, xid, x, y);
  // Xlib buffers requests; without the flush the move could wait until something else uses the
  // connection.
  XFlush(display);
  return true;
}

void HVCocoaMultiWindowController::presentWindow(GtkWidget* window) {
  ZAssertMainThread();
  // GTK maps a window where it last saw it: the place is given again just
  // before the map. GTK rewrites the size hints as it maps, and the window
  // manager may then put the window by its own rule (openbox put the first
  // one at 0,0): a move after the map request is one it follows.
  const bool mapping = !gtk_widget_get_mapped(window);
  if (mapping) restoreWindowPlace(window);
  gtk_window_present(GTK_WINDOW(window));
  if (mapping) restoreWindowPlace(window);
}

void HVCocoaMultiWindowController::restoreWindowPlace(GtkWidget* window) {
  ZAssertMainThread();
  // The data is null until placeWindow() has accepted a frame; the window then stays where it is.
  auto* frame = static_cast<ZIntRect*>(g_object_get_data(G_OBJECT(window), kFrameKey));
  Display* display = xDisplayOf(window);
  const Window xid = xWindowOf(window);
  if (!frame || !display || !xid) return;
  // The screen height is taken afresh, so a frame stored before a change of screen size is turned
  // around with the present height.
  const double top = HVMultiWindowScreen::current().height -
                     static_cast<double>(frame->origin.y + frame->size.height);
  XMoveWindow(display, xid, static_cast<int>(frame->origin.x), static_cast<int>(top));
  XFlush(display);
}

bool HVCocoaMultiWindowController::pointerOnScreen(double& x, double& y) {
  ZAssertMainThread();
  Display* display = xDisplayOf(nullptr);
  if (!display) return false;
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned mask = 0;
  // The query fails when the pointer is on another X screen. x and y are then left as the caller
  // set them.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                     &winY, &mask))
    return false;
  x = rootX;
  y = rootY;
  return true;
}

// ---- The local window ----

GtkWidget* HVCocoaMultiWindowController::window() {
  ZAssertMainThread();
  // A load that stops on an empty frame leaves m_gtkWindow null, so the next call simply tries
  // again.
  if (!m_gtkWindow) loadWindow();
  return m_gtkWindow;
}

bool HVCocoaMultiWindowController::containsScreenPoint(double x, double y) const {
  ZAssertMainThread();
  GtkWidget* window = m_gtkWindow;
  if (!window || !gtk_widget_get_mapped(window)) return false;
  Display* display = xDisplayOf(window);
  const Window xid = xWindowOf(window);
  if (!display || !xid) return false;
  // Where the window really is: the window manager may keep it elsewhere
  // than asked.
  int left = 0;
  int top = 0;
  Window child = 0;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &left, &top, &child);
  const int width = gtk_widget_get_width(window);
  const int height = gtk_widget_get_height(window);
  // The left and top edges belong to the window, the right and bottom ones do not: a window at 100
  // with width 50 covers 100 up to, but not including, 150.
  return x >= left && x < left + width && y >= top && y < top + height;
}

int64_t HVCocoaMultiWindowController::windowNumber() const {
  ZAssertMainThread();
  return static_cast<int64_t>(xWindowOf(m_gtkWindow));
}

void HVCocoaMultiWindowController::loadWindow() {
  // Without the viewer, as after cleanup(), no new window can be made.
  if (!m_window || !m_viewer) return;
  const ZIntRect clamped = clampedMultiWindowFrame(m_window.get());
  if (clamped.size.width < 1 || clamped.size.height < 1) return;
  const HVMultiWindowScreen screen = HVMultiWindowScreen::current();
  const ZIntRect local = localFrame(m_window.get(), screen);
  zLog(kTag, this, 3, "window %u: local frame %lld %lld %lld x %lld.", m_windowId,
       static_cast<long long>(local.origin.x), static_cast<long long>(local.origin.y),
       static_cast<long long>(local.size.width), static_cast<long long>(local.size.height));
  // GTK owns its top-level windows until gtk_window_destroy().
  GtkWidget* window = gtk_window_new();
  // Stored before the view is created and the window realized, so a window() call made during
  // those steps gets this window and does not load a second one.
  m_gtkWindow = window;
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  ZSmartPtr<ZString> title;
  m_window->title(title);
  gtk_window_set_title(GTK_WINDOW(window), title ? title->UTF8String() : "");
  // With margins or an own surface, parts of the window may have no content behind them, so the
  // style class for transparent windows is added.
  const bool transparent = m_window->hasOwnSurface() || m_window->hasMargins();
  if (transparent) gtk_widget_add_css_class(window, "wz-transparent-window");
  g_signal_connect(window, "notify::is-active",
                   G_CALLBACK(HVCocoaMultiWindowControllerGtk::activeChanged), this);
  g_signal_connect(window, "notify::scale-factor",
                   G_CALLBACK(HVCocoaMultiWindowControllerGtk::scaleChanged), this);
  g_signal_connect(window, "realize", G_CALLBACK(HVCocoaMultiWindowControllerGtk::realized),
                   this);
  g_signal_connect(window, "close-request",
                   G_CALLBACK(HVCocoaMultiWindowControllerGtk::closeRequested), this);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(local.size.width),
                              static_cast<int>(local.size.height));

  // The same margin and scale steps as in localFrame() without the flip, which changes only the
  // origin: the view gets the size of the whole local window.
  const ZIntRect scaledMargin = scaleMultiWindowFrame(
      m_window.get(), marginMultiWindowFrame(m_window.get(), clamped));
  const ZRect viewFrame{{0, 0},
                        {static_cast<double>(scaledMargin.size.width),
                         static_cast<double>(scaledMargin.size.height)}};
  HVCocoaMultiWindowRendererView::create(m_rendererView, viewFrame, rendererFrame(m_window.get()),
                                         windowRect(m_window.get()), m_viewer, m_window.get(),
                                         window);
  // The button events reach the application's filter, which routes them
  // back to this controller.
  ZSmartPtr<HVApplication> application;
  HVApplication::shared(application);
  if (application) application->attachToWindow(GTK_WINDOW(window));
  // A realized but unmapped window: it can be placed now and its view can
  // build its scene; the view shows it when it can draw.
  gtk_widget_realize(window);
  // The renderer's scene is built on the area's context: the window's
  // layers join a scene that exists.
  if (m_rendererView) gtk_widget_realize(m_rendererView->widget());
  m_window->attachRenderer(m_rendererView ? m_rendererView->renderer() : nullptr);
  // Runs after the realize above because the X11 window exists only from then on. It also stores
  // the frame that presentWindow() needs at the first map.
  placeWindow(window, local, screen);
  if (m_viewer) m_viewer->noteWindowCreated();
}

void HVCocoaMultiWindowController::move() {
  ZAssertMainThread();
  if (!m_window) return;
  const ZIntRect clamped = clampedMultiWindowFrame(m_window.get());
  // While the remote window is empty or off the desktop, the local window keeps its last place and
  // size.
  if (clamped.size.width < 1 || clamped.size.height < 1) return;
  GtkWidget* local = window();
  if (!local) return;
  const HVMultiWindowScreen screen = HVMultiWindowScreen::current();
  const ZIntRect frame = localFrame(m_window.get(), screen);
  // The renderer is updated whatever setHostFrame() answers; only the placing of the X11 window
  // depends on that answer.
  if (m_rendererView)
    m_rendererView->setRendererFrame(rendererFrame(m_window.get()), windowRect(m_window.get()),
                                     m_window->scale());
  if (m_window->setHostFrame(frame)) placeWindow(local, frame, screen);
}

void HVCocoaMultiWindowController::changeShowState() {
  ZAssertMainThread();
  if (!m_window) return;
  // This may create the window. If its frame is still empty nothing is shown, and the state takes
  // effect at a later call.
  GtkWidget* local = window();
  if (!local) return;
  switch (m_window->showState()) {
    case kHVWindowHidden:
      gtk_widget_set_visible(local, FALSE);
      break;
    case kHVWindowMinimized:
      gtk_window_minimize(GTK_WINDOW(local));
      break;
    case kHVWindowMaximized:
    case kHVWindowShown:
      presentWindow(local);
      break;
    default:
      break;
  }
}

void HVCocoaMultiWindowController::changeTitle() {
  ZAssertMainThread();
  // A missing window is not created for its title, since loadWindow() reads the title itself.
  if (!m_window || !m_gtkWindow) return;
  ZSmartPtr<ZString> title;
  m_window->title(title);
  gtk_window_set_title(GTK_WINDOW(m_gtkWindow), title ? title->UTF8String() : "");
}

// GTK 4 takes window icons only from the icon theme by name, and an
// undecorated window that the server draws shows none: the icon stays with
// the HVWindow.
void HVCocoaMultiWindowController::changeIcon() {
  ZAssertMainThread();
}

void HVCocoaMultiWindowController::bringWindowToFront(bool active) {
  ZAssertMainThread();
  if (!m_window || !m_gtkWindow) return;
  const int32_t state = m_window->showState();
  // Raising must not bring back a window that the remote side has hidden or minimized.
  if (state != kHVWindowMaximized && state != kHVWindowShown) return;
  if (active) {
    presentWindow(m_gtkWindow);
    return;
  }
  // Raised through X11 directly, because gtk_window_present() would also ask for the focus. A
  // window not yet visible is left to changeShowState().
  if (!gtk_widget_get_visible(m_gtkWindow)) return;
  Display* display = xDisplayOf(m_gtkWindow);
  if (const Window xid = xWindowOf(m_gtkWindow); display && xid) {
    XRaiseWindow(display, xid);
    XFlush(display);
  }
}

void HVCocoaMultiWindowController::delayedSyncZOrder() {
  ZAssertMainThread();
  if (!m_window || !m_viewer || m_viewer->isSyncingZOrder()) return;
  // Asked last, so a call turned away by the tests above does not reach takeJustShown().
  if (m_window->takeJustShown()) return;
  // Each call restarts the 10 ms wait: activations at 0 and 6 ms lead to one sync at about 16 ms,
  // not two.
  if (m_syncTimer) g_source_remove(m_syncTimer);
  m_syncTimer = g_timeout_add(10, HVCocoaMultiWindowControllerGtk::syncTimerFired, this);
}

// Can run twice, first from the owner and then from the destructor: the timer and window fields
// are reset as they are released, so only the view's cleanup() is repeated.
void HVCocoaMultiWindowController::cleanup() {
  ZAssertMainThread();
  if (m_syncTimer) {
    g_source_remove(m_syncTimer);
    m_syncTimer = 0;
  }
  if (m_gtkWindow) {
    GtkWidget* window = m_gtkWindow;
    m_gtkWindow = nullptr;
    // Disconnected before the window is hidden, so the changes that hiding causes do not call back
    // into this controller. The surface needs its own call, as the state handler was connected to
    // it and not to the window.
    g_signal_handlers_disconnect_by_data(window, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
      g_signal_handlers_disconnect_by_data(surface, this);
    // The view's area leaves first, taking its GL context off the window's
    // surface.
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_widget_set_visible(window, FALSE);
    // A layout the frame clock has queued for the window still runs: the
    // window goes once that is over.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          gtk_window_destroy(GTK_WINDOW(data));
          return G_SOURCE_REMOVE;
        },
        window, nullptr);
  }
  if (m_rendererView) m_rendererView->cleanup();
  m_viewer = nullptr;
}

// ---- Pointer ----

bool HVCocoaMultiWindowController::clickedOverWindow() {
  ZAssertMainThread();
  return m_viewer && m_viewer->clickedOverWindow();
}

int64_t HVCocoaMultiWindowController::handleMouseEvent(int32_t type) {
  ZAssertMainThread();
  if (!m_viewer) return -1;
  // Starts from the buttons already held, so a right press during a left drag sends both bits.
  uint8_t mask = m_viewer->buttonMask();
  switch (type) {
    case kHVEventLeftMouseDown:
      mask |= HVCocoaMultiWindowViewer::kButtonLeft;
      // Set before the sync, so that activation callbacks it sets off see the press:
      // windowDidBecomeMain() then does not send its own activation.
      m_viewer->setClickedOverWindow(true);
      m_viewer->syncZOrder();
      break;
    case kHVEventLeftMouseUp:
      mask &= ~HVCocoaMultiWindowViewer::kButtonLeft;
      m_viewer->setClickedOverWindow(false);
      break;
    // Dragging sets the bit as well as pressing, so the mask is right even if the press itself was
    // not routed here.
    case kHVEventRightMouseDown:
    case kHVEventRightMouseDragged:
      mask |= HVCocoaMultiWindowViewer::kButtonRight;
      break;
    case kHVEventRightMouseUp:
      mask &= ~HVCocoaMultiWindowViewer::kButtonRight;
      break;
    case kHVEventLeftMouseDragged:
      mask |= HVCocoaMultiWindowViewer::kButtonLeft;
      break;
    case kHVEventOtherMouseDown:
    case kHVEventOtherMouseDragged:
      mask |= HVCocoaMultiWindowViewer::kButtonMiddle;
      break;
    case kHVEventOtherMouseUp:
      mask &= ~HVCocoaMultiWindowViewer::kButtonMiddle;
      break;
    default:
      return -1;
  }
  // syncZOrder() may have run the windows' callbacks: the viewer may be gone.
  if (!m_viewer) return -1;
  const ZIntPoint location = mouseLocation();
  m_viewer->sendPointer(mask, location.x, location.y);
  // The X11 window id is returned only while the left press is marked as being over a window; -1
  // is the answer in all other cases.
  return m_viewer && m_viewer->clickedOverWindow() ? windowNumber() : -1;
}

ZIntPoint HVCocoaMultiWindowController::mouseLocation() {
  ZAssertMainThread();
  double x = 0;
  double y = 0;
  // If the pointer can't be read the result is the remote origin (0, 0), which a caller cannot
  // tell from a real position there.
  if (!m_window || !pointerOnScreen(x, y)) return ZIntPoint{0, 0};
  return remotePoint(x, y, m_window->scale(), HVMultiWindowScreen::current());
}

bool HVCocoaMultiWindowController::isTopmost() {
  ZAssertMainThread();
  return m_window && m_window->kind() == 1;
}

// ---- Window events ----

void HVCocoaMultiWindowController::windowDidDeminiaturize() {
  ZAssertMainThread();
  if (!m_window) return;
  // The state is updated even without a connection, and before the command, which is handed the
  // same HVWindow.
  m_window->setShowState(kHVWindowShown);
  if (m_viewer && m_viewer->connection() && m_viewer->windowOperations())
    m_viewer->windowOperations()->sendSystemCommand(m_window.get());
}

void HVCocoaMultiWindowController::windowDidBecomeKey() {
  ZAssertMainThread();
  if (!m_viewer) return;
  m_viewer->activated(this, nullptr);
  delayedSyncZOrder();
}

void HVCocoaMultiWindowController::windowDidResignKey() {
  ZAssertMainThread();
  if (m_viewer) m_viewer->deactivated(this, nullptr);
}

void HVCocoaMultiWindowController::windowDidBecomeMain() {
  ZAssertMainThread();
  if (!m_viewer || !m_window) return;
  // The server is told only about activations that begin locally. One caused by a z-order sync
  // would otherwise be echoed back, and during a left press the pointer event already reaches the
  // server.
  if (!m_viewer->clickedOverWindow() && !isTopmost() && !m_viewer->isSyncingZOrder() &&
      m_viewer->connection() && m_viewer->windowOperations())
    m_viewer->windowOperations()->activateWindow(m_window.get(), true);
  double x = 0;
  double y = 0;
  // Activation may come from the keyboard while the pointer is elsewhere, so the cursor is updated
  // only if the pointer is really inside this window.
  if (pointerOnScreen(x, y) && containsScreenPoint(x, y)) m_viewer->updateCursorUnderMouse();
}

void HVCocoaMultiWindowController::windowDidChangeBackingProperties() {
  ZAssertMainThread();
  if (m_rendererView) m_rendererView->updateContentScale();
}
