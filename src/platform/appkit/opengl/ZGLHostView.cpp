#include "platform/appkit/opengl/ZGLHostView.h"

#include <gtk/gtk.h>

#include <cmath>

#include "foundation/ZLog.h"
#include "foundation/ZThread.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZGLHostView);

// The GTK signal and tick handlers, with GTK's own types.
struct ZGLHostViewGtk {
  static ZGLHostView* view(gpointer data) { return static_cast<ZGLHostView*>(data); }

  static gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    return view(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void tickRemoved(gpointer data) { view(data)->m_tickId = 0; }
  static gboolean render(GtkGLArea*, GdkGLContext*, gpointer data) { return view(data)->render(); }
  // GTK sizes the area's buffers and viewport just before it renders.
  static void resize(GtkGLArea*, int, int, gpointer data) {
    view(data)->updateRendererFrameIfChanged();
  }
  // A move to a screen of another scale: the buffer is drawn again, and
  // sized first.
  static void scaleChanged(GObject*, GParamSpec*, gpointer data) {
    view(data)->m_manager->setNeedsDisplay();
  }
  static void realize(GtkWidget* widget, gpointer data) {
    ZGLHostView* self = view(data);
    gtk_gl_area_make_current(GTK_GL_AREA(widget));
    if (GError* error = gtk_gl_area_get_error(GTK_GL_AREA(widget))) {
      zLog("GLHostView", self, 1, "no OpenGL context: %s", error->message);
      return;
    }
    // A fresh context: everything is drawn again, and sized.
    self->m_oldWidth = self->m_oldHeight = self->m_oldScale = 0;
    self->m_manager->setNeedsDisplay();
    self->setupGLState();
    self->startRendering();
  }
  static void unrealize(GtkWidget* widget, gpointer data) {
    ZGLHostView* self = view(data);
    self->stopTicking();
    gtk_gl_area_make_current(GTK_GL_AREA(widget));
    // The context goes with the widget: its GPU objects are gone.
    self->m_context->noteContextLost();
    if (ZGLStateManager* states = self->m_manager->stateManager()) states->reset();
  }

  static void pressed(GtkGestureDrag*, double x, double y, gpointer data) {
    ZGLHostView* self = view(data);
    gtk_widget_grab_focus(self->m_area);
    self->m_pointer = self->scenePoint(x, y);
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, true, self->m_pointer.x,
                                self->m_pointer.y);
    self->sendEvent(event.get());
  }
  // The toolkit's count of quick presses at one place, for the tap that
  // ends the press.
  static void counted(GtkGestureClick*, int presses, double, double, gpointer data) {
    view(data)->m_clickCount = presses;
  }
  // Held too long or moved too far: the press is no click, and no tap.
  static void clickStopped(GtkGestureClick*, gpointer data) { view(data)->m_clickCount = 0; }
  // Also when GTK cancels the press (a grab taken elsewhere): the scene
  // always sees the button come up. A tap with the click count comes
  // first, as from a touch screen, so a double click reaches what takes
  // double taps.
  static void released(GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
    ZGLHostView* self = view(data);
    double x = 0, y = 0;
    gtk_gesture_drag_get_start_point(gesture, &x, &y);
    self->m_pointer = self->scenePoint(x + dx, y + dy);
    if (self->m_clickCount > 0) {
      ZSmartPtr<ZGLTapEvent> tap;
      ZGLTapEvent::create(tap, 1, static_cast<uint64_t>(self->m_clickCount), self->m_pointer.x,
                          self->m_pointer.y);
      self->sendEvent(tap.get());
    }
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, false, self->m_pointer.x,
                                self->m_pointer.y);
    self->sendEvent(event.get());
  }
  // Moves with and without a button down alike.
  static void moved(GtkEventControllerMotion*, double x, double y, gpointer data) {
    ZGLHostView* self = view(data);
    self->m_pointer = self->scenePoint(x, y);
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createMoved(event, self->m_pointer.x, self->m_pointer.y);
    self->sendEvent(event.get());
  }
  // Entry and exit carry no point: the next move places the pointer.
  static void entered(GtkEventControllerMotion*, double x, double y, gpointer data) {
    ZGLHostView* self = view(data);
    self->m_pointer = self->scenePoint(x, y);
    ZSmartPtr<ZGLMouseOverWindowEvent> event;
    ZGLMouseOverWindowEvent::createEntered(event, 0, 0);
    self->sendEvent(event.get());
  }
  static void left(GtkEventControllerMotion*, gpointer data) {
    ZSmartPtr<ZGLMouseOverWindowEvent> event;
    ZGLMouseOverWindowEvent::createExited(event, 0, 0);
    view(data)->sendEvent(event.get());
  }
  // GTK counts downwards; the scene's wheel amount is positive upwards.
  static gboolean scrolled(GtkEventControllerScroll*, double, double dy, gpointer data) {
    ZGLHostView* self = view(data);
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createWheel(event, self->m_pointer.x, self->m_pointer.y,
                               static_cast<float>(-dy));
    self->sendEvent(event.get());
    return TRUE;
  }
  // The pointer types of pen records: unknown, pen, cursor, eraser.
  static uint16_t pointerType(GdkDeviceTool* tool) {
    switch (tool ? gdk_device_tool_get_tool_type(tool) : GDK_DEVICE_TOOL_TYPE_UNKNOWN) {
      case GDK_DEVICE_TOOL_TYPE_PEN:
      case GDK_DEVICE_TOOL_TYPE_BRUSH:
      case GDK_DEVICE_TOOL_TYPE_PENCIL:
      case GDK_DEVICE_TOOL_TYPE_AIRBRUSH:
        return 1;
      case GDK_DEVICE_TOOL_TYPE_MOUSE:
      case GDK_DEVICE_TOOL_TYPE_LENS:
        return 2;
      case GDK_DEVICE_TOOL_TYPE_ERASER:
        return 3;
      default:
        return 0;
    }
  }
  // A pen sample. GTK also hands the pen to the pointer controllers, as
  // AppKit does: the scene sees its contact as the primary button as well.
  static void penSample(GtkGestureStylus* stylus, double x, double y, bool contact,
                        ZGLHostView* self) {
    GtkEventController* controller = GTK_EVENT_CONTROLLER(stylus);
    ZTabletPointEvent record;
    record.m_timestamp = gtk_event_controller_get_current_event_time(controller) / 1000.0;
    record.m_location = self->scenePoint(x, y);
    GdkDeviceTool* tool = gtk_gesture_stylus_get_device_tool(stylus);
    if (tool) record.m_deviceID = gdk_device_tool_get_serial(tool);
    record.m_pointerType = pointerType(tool);
    record.m_inContact = contact;
    const GdkModifierType state = gtk_event_controller_get_current_event_state(controller);
    record.m_pressedButtons =
        static_cast<uint16_t>((contact ? 1 : 0) | ((state & GDK_BUTTON2_MASK) ? 2 : 0) |
                              ((state & GDK_BUTTON3_MASK) ? 4 : 0));
    double value = 0;
    if (gtk_gesture_stylus_get_axis(stylus, GDK_AXIS_PRESSURE, &value)) record.m_pressure = value;
    if (gtk_gesture_stylus_get_axis(stylus, GDK_AXIS_XTILT, &value)) record.m_tiltX = value;
    if (gtk_gesture_stylus_get_axis(stylus, GDK_AXIS_YTILT, &value)) record.m_tiltY = value;
    ZSmartPtr<ZGLTabletPointEvent> event;
    ZGLTabletPointEvent::create(event, record);
    self->sendEvent(event.get());
  }
  static void penTouching(GtkGestureStylus* stylus, double x, double y, gpointer data) {
    penSample(stylus, x, y, true, view(data));
  }
  static void penUp(GtkGestureStylus* stylus, double x, double y, gpointer data) {
    penSample(stylus, x, y, false, view(data));
  }
  static void penHover(GtkGestureStylus* stylus, double x, double y, gpointer data) {
    penSample(stylus, x, y, false, view(data));
  }
  // Proximity events carry no place: the pointer's last one.
  static void penProximity(GdkEvent* event, bool entering, ZGLHostView* self) {
    ZTabletProximityEvent record;
    record.m_timestamp = gdk_event_get_time(event) / 1000.0;
    record.m_enterProximity = entering;
    GdkDeviceTool* tool = gdk_event_get_device_tool(event);
    if (tool) record.m_deviceID = gdk_device_tool_get_serial(tool);
    record.m_pointerType = pointerType(tool);
    record.m_location = self->m_pointer;
    ZSmartPtr<ZGLTabletProximityEvent> proximity;
    ZGLTabletProximityEvent::create(proximity, record);
    self->sendEvent(proximity.get());
  }
  // Touches, before the press gesture would take the first finger for
  // the primary button, and a pen's proximity.
  static gboolean rawEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    ZGLTouchTracker::Change change;
    switch (gdk_event_get_event_type(event)) {
      case GDK_PROXIMITY_IN:
      case GDK_PROXIMITY_OUT:
        penProximity(event, gdk_event_get_event_type(event) == GDK_PROXIMITY_IN, view(data));
        return FALSE;
      case GDK_TOUCH_BEGIN:
        change = ZGLTouchTracker::kBegan;
        break;
      case GDK_TOUCH_UPDATE:
        change = ZGLTouchTracker::kMoved;
        break;
      case GDK_TOUCH_END:
      case GDK_TOUCH_CANCEL:
        change = ZGLTouchTracker::kEnded;
        break;
      default:
        return FALSE;
    }
    ZGLHostView* self = view(data);
    // The event is placed in its surface; the area sits inside the
    // surface's widget, offset by the surface's own margins.
    double x = 0, y = 0;
    gdk_event_get_position(event, &x, &y);
    GtkNative* native = gtk_widget_get_native(self->m_area);
    if (!native) return FALSE;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const graphene_point_t inSurface =
        GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t inArea;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), self->m_area, &inSurface, &inArea))
      return FALSE;
    const ZPoint point = self->scenePoint(inArea.x, inArea.y);
    ZSmartPtr<ZGLMultiTouchEvent> touches;
    self->m_touches.update(touches, gdk_event_get_event_sequence(event), change, point.x, point.y);
    if (touches) self->sendEvent(touches.get());
    return TRUE;
  }
};

ZGLHostView::ZGLHostView() : m_waker(std::make_shared<Waker>()) { m_waker->view = this; }

ZGLHostView::~ZGLHostView() {
  m_waker->view = nullptr;
  stopTicking();
  m_linkRunning = false;
  if (m_area) {
    g_signal_handlers_disconnect_by_data(m_area, this);
    // The controllers go with the area, which may outlive the view.
    for (GtkEventController* controller : m_controllers)
      g_signal_handlers_disconnect_by_data(controller, this);
    if (gtk_widget_get_realized(m_area)) gtk_gl_area_make_current(GTK_GL_AREA(m_area));
  }
  if (m_manager) m_manager->shutdown();
  if (m_window) gtk_window_destroy(GTK_WINDOW(m_window));
  if (m_area) g_object_unref(m_area);
}

void ZGLHostView::create(ZSmartPtr<ZGLHostView>& out) {
  ZGLContextParams params;
  params.hasDepthBuffer = true;
  create(out, params);
}

void ZGLHostView::create(ZSmartPtr<ZGLHostView>& out, const ZGLContextParams& params) {
  out = new ZGLHostView();
  out->initialize(params);
}

void ZGLHostView::initialize(const ZGLContextParams& params) {
  ZAssertMainThread();
  ZGLOpenGLContext::create(m_context, params);
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, m_context.get());
  initialize(params, manager.get());
}

void ZGLHostView::initialize(const ZGLContextParams& params, ZGLRenderManager* manager) {
  ZAssertMainThread();
  if (!m_context) ZGLOpenGLContext::create(m_context, params);
  m_manager = manager;
  m_area = gtk_gl_area_new();
  g_object_ref_sink(m_area);
  GtkGLArea* area = GTK_GL_AREA(m_area);
  gtk_gl_area_set_required_version(area, 3, 2);
  gtk_gl_area_set_auto_render(area, FALSE);
  gtk_gl_area_set_has_depth_buffer(area, params.hasDepthBuffer);
  gtk_widget_set_hexpand(m_area, TRUE);
  gtk_widget_set_vexpand(m_area, TRUE);
  // Keys come to the focused widget only.
  gtk_widget_set_focusable(m_area, TRUE);
  g_signal_connect(m_area, "render", G_CALLBACK(ZGLHostViewGtk::render), this);
  g_signal_connect(m_area, "resize", G_CALLBACK(ZGLHostViewGtk::resize), this);
  g_signal_connect(m_area, "notify::scale-factor", G_CALLBACK(ZGLHostViewGtk::scaleChanged), this);
  g_signal_connect_after(m_area, "realize", G_CALLBACK(ZGLHostViewGtk::realize), this);
  g_signal_connect(m_area, "unrealize", G_CALLBACK(ZGLHostViewGtk::unrealize), this);

  GtkGesture* clicks = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), GDK_BUTTON_PRIMARY);
  g_signal_connect(clicks, "pressed", G_CALLBACK(ZGLHostViewGtk::counted), this);
  g_signal_connect(clicks, "stopped", G_CALLBACK(ZGLHostViewGtk::clickStopped), this);
  GtkGesture* press = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
  g_signal_connect(press, "drag-begin", G_CALLBACK(ZGLHostViewGtk::pressed), this);
  g_signal_connect(press, "drag-end", G_CALLBACK(ZGLHostViewGtk::released), this);
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(ZGLHostViewGtk::moved), this);
  g_signal_connect(motion, "enter", G_CALLBACK(ZGLHostViewGtk::entered), this);
  g_signal_connect(motion, "leave", G_CALLBACK(ZGLHostViewGtk::left), this);
  GtkEventController* scroll =
      gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  g_signal_connect(scroll, "scroll", G_CALLBACK(ZGLHostViewGtk::scrolled), this);
  GtkEventController* raw = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(raw, GTK_PHASE_CAPTURE);
  g_signal_connect(raw, "event", G_CALLBACK(ZGLHostViewGtk::rawEvent), this);
  GtkGesture* pen = gtk_gesture_stylus_new();
  g_signal_connect(pen, "down", G_CALLBACK(ZGLHostViewGtk::penTouching), this);
  g_signal_connect(pen, "motion", G_CALLBACK(ZGLHostViewGtk::penTouching), this);
  g_signal_connect(pen, "up", G_CALLBACK(ZGLHostViewGtk::penUp), this);
  g_signal_connect(pen, "proximity", G_CALLBACK(ZGLHostViewGtk::penHover), this);
  m_controllers = {raw,    GTK_EVENT_CONTROLLER(clicks), GTK_EVENT_CONTROLLER(press), motion,
                   scroll, GTK_EVENT_CONTROLLER(pen)};
  for (GtkEventController* controller : m_controllers)
    gtk_widget_add_controller(m_area, controller);

  m_manager->setWorkHandler([this] { wake(); });
}

GtkWidget* ZGLHostView::showInWindow(const char* title, int width, int height) {
  ZAssertMainThread();
  if (!m_window) {
    m_window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(m_window), m_area);
  }
  gtk_window_set_title(GTK_WINDOW(m_window), title);
  gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
  gtk_window_present(GTK_WINDOW(m_window));
  gtk_widget_grab_focus(m_area);
  return m_window;
}

const char* ZGLHostView::glError() const {
  GError* error = m_area ? gtk_gl_area_get_error(GTK_GL_AREA(m_area)) : nullptr;
  return error ? error->message : nullptr;
}

void ZGLHostView::startRendering() {
  ZAssertMainThread();
  m_updatingEnabled = true;
  m_linkRunning = true;
  startTicking();
}

void ZGLHostView::stopRendering() {
  ZAssertMainThread();
  m_updatingEnabled = false;
  m_linkRunning = false;
  stopTicking();
}

ZSize ZGLHostView::screenAreaSize() const {
  if (!m_area) return ZSize{};
  return ZSize{static_cast<double>(gtk_widget_get_width(m_area)),
               static_cast<double>(gtk_widget_get_height(m_area))};
}

void ZGLHostView::sendEvent(ZGLEvent* event) { m_manager->dispatchEvent(event); }


bool ZGLHostView::renderScene() { return m_manager->renderFrame(); }

ZPoint ZGLHostView::scenePoint(double x, double y) const {
  // GTK carries points through single-precision transforms: a pointer on
  // pixel 250 may arrive as 249.99998, which the session would truncate to
  // the pixel before. Such noise is taken back to the whole pixel.
  const auto snap = [](double v) {
    const double whole = std::round(v);
    return std::fabs(v - whole) < 1e-3 ? whole : v;
  };
  return ZPoint{snap(x), static_cast<double>(gtk_widget_get_height(m_area)) - snap(y)};
}

void ZGLHostView::wake() {
  // Requests made while a frame draws are seen when it ends.
  if (ZMainThreadLoop::isMainThread() && m_rendering) return;
  Waker::post(m_waker);
}

std::function<void()> ZGLHostView::wakeHandler() {
  return [waker = m_waker] {
    if (!ZMainThreadLoop::isMainThread()) {
      Waker::post(waker);
      return;
    }
    if (waker->view) waker->view->wake();
  };
}

void ZGLHostView::Waker::post(const std::shared_ptr<Waker>& waker) {
  // One post at most until it has run, however often work arrives.
  if (waker->pending.exchange(true)) return;
  ++waker->posts;
  ZMainThreadLoop::perform(
      [waker] {
        waker->pending = false;
        ZGLHostView* view = waker->view;
        if (!view) return;
        view->m_framePending = true;
        view->startTicking();
      },
      false, ZMainThreadLoop::kCommonModes);
}

uint64_t ZGLHostView::wakePosts() const { return m_waker->posts.load(); }

void ZGLHostView::startTicking() {
  if (m_tickId != 0 || !m_area || !m_linkRunning) return;
  m_tickId =
      gtk_widget_add_tick_callback(m_area, ZGLHostViewGtk::tick, this, ZGLHostViewGtk::tickRemoved);
}

void ZGLHostView::stopTicking() {
  if (m_tickId == 0) return;
  const unsigned id = m_tickId;
  m_tickId = 0;
  gtk_widget_remove_tick_callback(m_area, id);
}

bool ZGLHostView::wantsFrame() {
  // Queued changes are applied by a frame, which tells whether they asked
  // for display; so is the step of a running animation.
  return m_framePending || m_manager->needsDisplay() || m_manager->continuousRendering() ||
         m_manager->hasActiveTransactions() || hasPendingContent();
}

bool ZGLHostView::tick() {
  m_manager->commitPendingChanges();
  if (m_renderQueued) return true;
  if (wantsFrame()) {
    m_renderQueued = true;
    gtk_gl_area_queue_render(GTK_GL_AREA(m_area));
    return true;
  }
  // Idle: the clock stops until the next wake.
  return false;
}

bool ZGLHostView::render() {
  // Frames the display link asked for draw whatever the switch says; those
  // GTK asks for on its own only while it is on.
  const bool requested = m_renderQueued;
  m_renderQueued = false;
  if (gtk_gl_area_get_error(GTK_GL_AREA(m_area))) return false;
  if (!m_linkRunning || (!requested && !m_updatingEnabled)) return true;
  // This frame shows what the wakes so far announced.
  const bool woken = m_framePending;
  m_framePending = false;
  if (!drawFrame()) {
    m_framePending = woken;
    return false;
  }
  // Nothing left: the clock stops now rather than after a frame of its own,
  // which would hold the next wake's frame back by a refresh.
  if (wantsFrame())
    startTicking();
  else
    stopTicking();
  return true;
}

bool ZGLHostView::drawFrame() {
  ZGLStateManager* states = m_manager->stateManager();
  if (!states) return false;
  m_rendering = true;
  // GTK uses the context between frames (buffer bindings, the depth test):
  // nothing the state manager remembers still holds.
  states->reset();
  updateRendererFrameIfChanged();
  states->setViewport(0, 0, m_oldWidth * m_oldScale, m_oldHeight * m_oldScale);
  m_manager->commitPendingChanges();
  states->setBlendMode(2);
  // The buffer GTK gives may hold any earlier picture: a frame that had
  // nothing new to draw is drawn all the same.
  if (!renderScene()) {
    m_manager->setNeedsDisplay();
    renderScene();
  }
  m_rendering = false;
  ++m_frames;
  return true;
}

void ZGLHostView::updateRendererFrameIfChanged() {
  const int width = gtk_widget_get_width(m_area);
  const int height = gtk_widget_get_height(m_area);
  const int scale = gtk_widget_get_scale_factor(m_area);
  if (width == m_oldWidth && height == m_oldHeight && scale == m_oldScale) return;
  updateRendererFrame(width, height, scale);
  m_oldWidth = width;
  m_oldHeight = height;
  m_oldScale = scale;
}

void ZGLHostView::updateRendererFrame(int width, int height, int scale) {
  ++m_frameUpdates;
  m_manager->setContentScale(static_cast<float>(scale));
  if (ZGLStateManager* states = m_manager->stateManager())
    states->setViewport(0, 0, width * scale, height * scale);
  // The view's rectangle in points: it fills its own coordinate space.
  const ZRect rect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
  if (ZGLRenderTree* root = m_manager->rootRenderer()) {
    if (auto* notifier = zCast<MGLRootRenderer>(root)) notifier->setViewRect(rect);
    root->setFrame(rect);
  }
  m_manager->commitPendingChanges();
  areaResized();
}

ZResult ZGLHostView::captureScreenshot(ZSmartPtr<ZBitmap>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (!m_area || !gtk_widget_get_realized(m_area) || glError()) return kZResultNotReady;
  GtkGLArea* area = GTK_GL_AREA(m_area);
  gtk_gl_area_make_current(area);
  // The area's own buffer, as in a render.
  gtk_gl_area_attach_buffers(area);
  if (!drawFrame()) return kZResultNotReady;
  ZGLStateManager* states = m_manager->stateManager();
  int32_t x = 0, y = 0, width = 0, height = 0;
  states->getViewport(x, y, width, height);
  if (width <= 0 || height <= 0) return kZResultNotReady;
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  const ZResult sized = bitmap->setSize(width, height, static_cast<int64_t>(width) * 4);
  if (sized != kZResultOK) return sized;
  states->readPixels(0, 0, width, height, bitmap->pixels());
  // glReadPixels gives the bottom row first.
  bitmap->setFlipped(true);
  out = bitmap.get();
  return kZResultOK;
}
