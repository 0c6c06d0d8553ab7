/*
 * Draws one remote window into a GTK GL area and sends pointer moves and wheel events back in
 * remote pixels. create() tests OpenGL, builds the renderer, puts the area into the window and
 * connects the GTK handlers; the scene itself waits for setupGLState(), and until then
 * renderFrame() and renderScene() do nothing. Each tick enters at renderFrame(), which may move or
 * show the window and asks for display; renderScene() then does the drawing. Frames and scale set
 * early are stored and applied again once the scene exists. After cleanup() the viewer and the GTK
 * window are null, which the input and window paths test for.
 */
#include "viewer/multiwindow/HVCocoaMultiWindowRendererView.h"
#include "foundation/ZThread.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "connection/HVWindow.h"
#include "gl/scene/imaging/ZColor.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"

Z_CLASS_NAME_DEF(HVCocoaMultiWindowRendererView);

namespace {

const char kTag[] = "MultiWindowRendererViewOpenGL";
// Smaller wheel deltas are noise.
constexpr float kMinimumScrollDelta = 0.00001f;
// Lines of a plain wheel, in the units of precise deltas.
constexpr float kLineDelta = 10.0f;

ZSmartPtr<ZString> string(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

}  // namespace

// Static handlers with the signatures GTK's signals expect; the user data is the view given to
// g_signal_connect() in create().
struct HVCocoaMultiWindowRendererViewGtk {
  static HVCocoaMultiWindowRendererView* view(gpointer data) {
    return static_cast<HVCocoaMultiWindowRendererView*>(data);
  }
  static void moved(GtkEventControllerMotion*, double x, double y, gpointer data) {
    view(data)->mouseMoved(x, y);
  }
  // Both ways out return TRUE, so GTK takes the event as handled even when it is dropped for want
  // of a position.
  static gboolean scrolled(GtkEventControllerScroll* controller, double dx, double dy,
                           gpointer data) {
    const bool precise =
        gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
    // NaN rather than 0, so that a missing event or a failed position query is told apart from a
    // real position at the corner and takes the fallback below.
    double x = NAN;
    double y = NAN;
    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)))
      gdk_event_get_position(event, &x, &y);
    // Some wheel events carry no place (GDK gives NaN): the pointer's place
    // now stands in for it.
    if (!std::isfinite(x) || !std::isfinite(y)) {
      GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
      if (!pointerInSurface(widget, x, y)) {
        zLog(kTag, data, 2, "scroll event without a position dropped.");
        return TRUE;
      }
    }
    view(data)->scrollWheel(x, y, dx, dy, precise);
    return TRUE;
  }
  // The pointer in the widget's surface; false when it is not known there.
  static bool pointerInSurface(GtkWidget* widget, double& x, double& y) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr))
      return false;
    return std::isfinite(x) && std::isfinite(y);
  }
};

HVCocoaMultiWindowRendererView::HVCocoaMultiWindowRendererView(HVCocoaMultiWindowViewer* viewer,
                                                               HVWindow* window,
                                                               GtkWidget* gtkWindow)
    : m_viewer(viewer), m_window(window), m_gtkWindow(gtkWindow) {}

// The renderer is cleaned up with the area's context current, because GL objects can only be
// deleted in a context that owns them. An area that was never realized has no context to make
// current. setCursor(nullptr) then gives back the view's reference to its cursor.
HVCocoaMultiWindowRendererView::~HVCocoaMultiWindowRendererView() {
  if (m_renderer) {
    if (GtkWidget* area = widget(); area && gtk_widget_get_realized(area))
      gtk_gl_area_make_current(GTK_GL_AREA(area));
    m_renderer->cleanup();
    m_renderer = nullptr;
  }
  setCursor(nullptr);
  cleanup();
}

void HVCocoaMultiWindowRendererView::create(ZSmartPtr<HVCocoaMultiWindowRendererView>& out,
                                            const ZRect& frame, const ZIntRect& rendererFrame,
                                            const ZIntRect& windowRect,
                                            HVCocoaMultiWindowViewer* viewer, HVWindow* window,
                                            GtkWidget* gtkWindow) {
  ZAssertMainThread();
  out = nullptr;
  // GTK gives every GL area its own context: the display must make one.
  GdkDisplay* display = gdk_display_get_default();
  GError* failure = nullptr;
  // The probe context is made and realized only to learn whether OpenGL works, then dropped. With
  // no display, failure stays null, which is why its message is tested before it is logged.
  GdkGLContext* probe = display ? gdk_display_create_gl_context(display, &failure) : nullptr;
  const bool usable = probe && gdk_gl_context_realize(probe, &failure);
  if (probe) g_object_unref(probe);
  // A missing window or GTK window takes the same path as missing OpenGL: out stays null and the
  // viewer, if there is one, is told.
  if (!usable || !window || !gtkWindow) {
    zLog(kTag, nullptr, 1, "OpenGL PF init error.");
    if (failure) zLog(kTag, nullptr, 1, "no OpenGL context: %s", failure->message);
    g_clear_error(&failure);
    if (viewer) viewer->rendererViewFailed(string("Required OpenGL PF not found").get());
    return;
  }
  ZSmartPtr<HVCocoaMultiWindowRendererView> view(
      new HVCocoaMultiWindowRendererView(viewer, window, gtkWindow));
  // This runs the host view's initialize(), so it comes before the area is asked for and
  // configured.
  view->createRenderer();
  GtkWidget* area = view->widget();
  // A request of one point lets the user or the server shrink the window freely; the expand flags
  // make the area fill whatever size the window has.
  gtk_widget_set_size_request(area, 1, 1);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  (void)frame;
  gtk_window_set_child(GTK_WINDOW(gtkWindow), area);
  // A window with margins or a surface of its own is marked as not opaque; margins also get a
  // clear background below, so that what lies behind can show through.
  if (window->hasMargins() || window->hasOwnSurface()) {
    gtk_gl_area_set_has_stencil_buffer(GTK_GL_AREA(area), FALSE);
    view->m_isViewOpaque = false;
  }
  // The scene does not exist yet, so this mainly records the rectangles and the scale;
  // setupGLState() lays them out again.
  view->setRendererFrame(rendererFrame, windowRect, window->scale());
  if (window->hasMargins()) {
    ZSmartPtr<ZColor> clear;
    ZColor::clearColor(clear);
    view->m_renderer->setBackgroundColor(clear.get());
  }
  view->renderManager()->commitPendingChanges();

  // Both controllers belong to the area once added, but they hold the view as a bare pointer
  // without a count. The view therefore has to live as long as the area can still send signals.
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(HVCocoaMultiWindowRendererViewGtk::moved),
                   view.get());
  gtk_widget_add_controller(area, motion);
  GtkEventController* scroll = gtk_event_controller_scroll_new(
      static_cast<GtkEventControllerScrollFlags>(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES));
  // In the capture phase the handler sees the wheel event on its way down, before handlers of the
  // later phases.
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(HVCocoaMultiWindowRendererViewGtk::scrolled),
                   view.get());
  gtk_widget_add_controller(area, scroll);
  out = view;
}

void HVCocoaMultiWindowRendererView::createRenderer() {
  HVGLRenderer::create(m_renderer);
  ZGLContextParams params;
  params.initDefaults();
  initialize(params, m_renderer->renderManager());
}

// The scene makes GPU objects as it is built: that waits for the area's
// context, which GTK makes when it realizes the area.
void HVCocoaMultiWindowRendererView::setupGLState() {
  // The flag is set before the work starts, so a repeated or nested call returns here and the
  // scene is built once.
  if (m_sceneReady || !m_renderer) return;
  m_sceneReady = true;
  m_renderer->setupScene(context());
  ZSmartPtr<ZString> tooltip;
  localizedString(tooltip, "Copy to pasteboard", "Renderer View - connection info panel (OS X)");
  m_renderer->setConnectionInfoButtonTooltip(tooltip.get());
  m_renderer->setObserveMode(false);
  if (HVGLScrollRenderer* screen = m_renderer->screenTree()) screen->setViewAttached(true);
  // What was set before the scene existed is laid out now.
  if (m_window) m_window->setWindowRect(m_windowRect);
  applyViewport();
}

void HVCocoaMultiWindowRendererView::setRendererFrame(const ZIntRect& rendererFrame,
                                                      const ZIntRect& windowRect,
                                                      float windowScale) {
  ZAssertMainThread();
  m_rendererFrame = rendererFrame;
  m_windowRect = windowRect;
  // applyViewport() divides by this scale, so zero and negative values become 1.
  m_windowScale = windowScale > 0 ? windowScale : 1.0f;
  applyViewport();
  if (m_window) m_window->setWindowRect(windowRect);
}

// Turns the stored frame and scale into the renderer's viewport. The zoom is the display's factor
// over the remote scale: a remote scale of 2 on a display with factor 1 gives 1 / 2 = 0.5, and on
// one with factor 2 gives 1. Without an area the factor counts as 1.
void HVCocoaMultiWindowRendererView::applyViewport() {
  if (!m_renderer) return;
  const int factor = widget() ? gtk_widget_get_scale_factor(widget()) : 1;
  const ZRect frame{{static_cast<double>(m_rendererFrame.origin.x),
                     static_cast<double>(m_rendererFrame.origin.y)},
                    {static_cast<double>(m_rendererFrame.size.width),
                     static_cast<double>(m_rendererFrame.size.height)}};
  m_renderer->setViewportFrame(static_cast<float>(factor) / m_windowScale, 1.0f, 1.0f, frame);
}

// The host view sized the scene's root to the area: the session's viewport
// is set again over it.
void HVCocoaMultiWindowRendererView::areaResized() { applyViewport(); }

// A tick ends in one of three ways: nothing is ready and it returns, a new host frame is queued
// and drawing waits for a later tick, or the window is shown if needed and display is asked for.
void HVCocoaMultiWindowRendererView::renderFrame() {
  ZAssertMainThread();
  if (!m_window || !m_sceneReady || !m_renderer) return;
  // The window's layers reach the scene with the queued changes: before
  // the window is mapped no frame applies them.
  renderManager()->commitPendingChanges();
  bool hostFrameChanged = false;
  if (!m_window->prepareRender(&hostFrameChanged)) return;
  if (hostFrameChanged) {
    // The window is moved from an idle callback, outside this tick and the viewer's lock on its
    // windows. The view may lose its other owners before then, so the callback needs a count of
    // its own.
    ZSmartPtr<HVCocoaMultiWindowRendererView> self(this);
    g_idle_add_once(
        [](gpointer data) {
          auto* view = static_cast<HVCocoaMultiWindowRendererView*>(data);
          view->changeHostWindow();
          view->release();
        },
        self.get());
    // This count belongs to the callback, which gives it back with release(). Taking it after
    // g_idle_add_once() is in time, since the callback runs on this same thread, once control is
    // back in the main loop.
    self->retain();
    return;
  }
  if (!m_isWindowShown) showWindow();
  // Display is asked for only when a layer has new pixels (asking wakes
  // the host view): an unchanged window draws no frames.
  HVGLLayerHolder* holder = m_renderer->layerHolder();
  if (holder && holder->anyLayerNeedsUpdate()) renderManager()->setNeedsDisplay();
}

// Returns whether anything was drawn. Before the scene is ready it returns false without touching
// the renderer.
bool HVCocoaMultiWindowRendererView::renderScene() {
  if (!m_renderer || !m_sceneReady) return false;
  // Pixel alignment is on only while the zoom differs from the minimum zoom, and is decided anew
  // for each frame.
  if (HVGLScrollRenderer* screen = m_renderer->screenTree())
    screen->m_pixelAlign = m_renderer->zoomScale() != m_renderer->minimumZoomScale();
  // The refresh is itself a change that asks for display: made on every
  // frame, it kept an unchanged window drawing at the display's rate. It
  // goes with the frames that draw anyway, merged so that this frame
  // applies it.
  HVGLLayerHolder* holder = m_renderer->layerHolder();
  ZGLRenderManager* manager = renderManager();
  if (manager->needsDisplay() || (holder && holder->anyLayerNeedsUpdate())) {
    m_renderer->refreshViewPixelRect();
    manager->mergeMainTransactions();
  }
  const bool drew = m_renderer->renderFrame();
  if (drew) ++m_sceneFrames;
  return drew;
}

// The flag is set first, so the window is presented once, even if a tick comes again while it is
// being shown. Presenting puts the window on top, so the server's stacking order is applied again
// right after.
void HVCocoaMultiWindowRendererView::showWindow() {
  m_isWindowShown = true;
  if (!m_gtkWindow) return;
  HVCocoaMultiWindowController::presentWindow(m_gtkWindow);
  if (m_viewer) {
    m_viewer->syncZOrder();
    // The cursor is looked up after the main loop has had a chance to handle the window's
    // appearance. The callback owns the count taken by retain(), so the viewer is still there when
    // it runs.
    ZSmartPtr<HVCocoaMultiWindowViewer> viewer(m_viewer);
    viewer->retain();
    g_idle_add_once(
        [](gpointer data) {
          auto* held = static_cast<HVCocoaMultiWindowViewer*>(data);
          held->updateCursorUnderMouse();
          held->release();
        },
        viewer.get());
  }
}

// The queued call can arrive after cleanup(), when the GTK window is already null; it then does
// nothing.
void HVCocoaMultiWindowRendererView::changeHostWindow() {
  ZAssertMainThread();
  if (!m_window || !m_gtkWindow) return;
  if (m_window->takePendingHostFrame())
    HVCocoaMultiWindowController::placeWindow(m_gtkWindow, m_window->hostFrame(),
                                              HVMultiWindowScreen::current());
}

// Only the borrowed pointers are dropped. The renderer and the HVWindow stay until the destructor,
// so methods called in between must test the viewer and the GTK window for null.
void HVCocoaMultiWindowRendererView::cleanup() {
  ZAssertMainThread();
  m_viewer = nullptr;
  m_gtkWindow = nullptr;
}

void HVCocoaMultiWindowRendererView::updateContentScale() {
  ZAssertMainThread();
  if (!m_renderer || !widget()) return;
  m_renderer->setBackingScale(static_cast<float>(gtk_widget_get_scale_factor(widget())));
}

void HVCocoaMultiWindowRendererView::showConnectionInfoPanel(ZBitmap* icon, ZString* title,
                                                             ZString* subtitle,
                                                             ZString* details) {
  ZAssertMainThread();
  if (!m_renderer) return;
  // The panel's background is built on first use. The flag is set even if the bitmap could not be
  // made, so that is not tried again.
  if (!m_connectionInfoInited) {
    ZSmartPtr<ZBitmapGeneric> background;
    ZBitmapGeneric::create(background, kZBitmapFormatBGRA32);
    if (background && background->setSize(16, 16) == kZResultOK) {
      for (int64_t y = 0; y < 16; ++y) {
        // Four bytes per pixel, in the order blue, green, red, alpha: pixel 3 fills bytes 12 to
        // 15. The result is black at alpha 220 of 255, about 86 percent opaque.
        uint8_t* row = background->rowPointer(y);
        for (int64_t x = 0; x < 16; ++x) {
          row[x * 4 + 0] = 0;
          row[x * 4 + 1] = 0;
          row[x * 4 + 2] = 0;
          row[x * 4 + 3] = 220;
        }
      }
      m_renderer->setConnectionInfoPanelImages(background.get(), nullptr, nullptr, nullptr);
    }
    m_connectionInfoInited = true;
  }
  m_renderer->showConnectionInfoPanel(icon, title, subtitle, details);
}

void HVCocoaMultiWindowRendererView::setCursor(GdkCursor* cursor) {
  ZAssertMainThread();
  // The view holds one reference to its cursor. Setting the same cursor again changes no counts;
  // otherwise the new one is referenced before the old one is let go. Null brings back the default
  // cursor.
  if (cursor == m_cursor) return;
  if (cursor) g_object_ref(cursor);
  if (m_cursor) g_object_unref(m_cursor);
  m_cursor = cursor;
  // GTK shows a widget's cursor while the pointer is over it, and the
  // default one elsewhere.
  if (GtkWidget* area = widget()) gtk_widget_set_cursor(area, cursor);
}

// ---- Input ----

ZIntPoint HVCocoaMultiWindowRendererView::convertEventLocation(double x, double y) {
  ZAssertMainThread();
  const HVMultiWindowScreen screen = HVMultiWindowScreen::current();
  int originX = 0;
  int originY = 0;
  GtkWidget* area = widget();
  GtkNative* native = area ? gtk_widget_get_native(area) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  // Only X11 tells where a surface lies on the screen. For other surfaces the origin stays (0, 0)
  // and the result is relative to the surface.
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface),
                          DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
  }
  const float scale = m_window ? m_window->scale() : 1.0f;
  // Fractions are cut before scaling, so the result is a whole local point times the scale, cut
  // once more when the scale is fractional.
  const auto screenX = static_cast<int64_t>(originX + x);
  const auto screenY = static_cast<int64_t>(originY + y - screen.menuBarHeight);
  return ZIntPoint{static_cast<int64_t>(static_cast<float>(screenX) * scale),
                   static_cast<int64_t>(static_cast<float>(screenY) * scale)};
}

void HVCocoaMultiWindowRendererView::mouseMoved(double x, double y) {
  ZAssertMainThread();
  if (!m_viewer) return;
  const ZIntPoint p = convertEventLocation(x, y);
  // The last mask sent is repeated, so that a button held during a move stays held for the server.
  m_viewer->sendPointer(m_viewer->buttonMask(), p.x, p.y);
}

bool HVCocoaMultiWindowRendererView::scrollDeltas(double dx, double dy, bool precise, float& outX,
                                                  float& outY) {
  ZAssertMainThread();
  // The server counts upward wheel turns as positive.
  outX = static_cast<float>(-dx);
  // GTK's sign is turned round: one wheel line down (dy = 1) becomes -1 and then -10, while a
  // precise dy of -2.5 becomes 2.5 and is not multiplied. The outputs are written even when the
  // result is false.
  outY = static_cast<float>(-dy);
  if (!precise) {
    outX *= kLineDelta;
    outY *= kLineDelta;
  }
  return std::fabs(outX) > kMinimumScrollDelta || std::fabs(outY) > kMinimumScrollDelta;
}

void HVCocoaMultiWindowRendererView::scrollWheel(double x, double y, double dx, double dy,
                                                 bool precise) {
  ZAssertMainThread();
  float deltaX = 0;
  float deltaY = 0;
  // After cleanup() the viewer is null and wheel events end here, as do those whose deltas are
  // both too small.
  if (!m_viewer || !scrollDeltas(dx, dy, precise, deltaX, deltaY)) return;
  const ZIntPoint p = convertEventLocation(x, y);
  m_viewer->sendScroll(p.x, p.y, precise ? 1 : 0, deltaX, deltaY);
}
