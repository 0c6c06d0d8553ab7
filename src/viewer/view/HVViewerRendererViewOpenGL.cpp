/*
 * Runs the GL area that shows the remote screen: frames are drawn through a borrowed scene
 * renderer, and GTK input goes back to the connection. create checks that GL is usable and
 * connects the input controllers, but the scene is built only at the first setupGLState, when the
 * area's context exists. Pointer events pass through the renderer, which turns them into remote
 * coordinates and calls the renderer... listeners here; these send them to m_delegate. Drawing
 * runs between restartDrawing and stopDrawing. Size changes meet in updateRendererFrame, which
 * sets zoom limits and may ask the window to take the remote screen's shape. cleanup must come
 * before the renderer is given up.
 */
#include "viewer/view/HVViewerRendererViewOpenGL.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/control/HVServerConnectionController.h"
#include "app/ports/HVPlatformHelper.h"
#include "app/shell/HVApplication.h"
#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/layers/HVPLayer.h"
#include "viewer/core/HVViewerWithActions.h"
#include "viewer/view/HVGdkTexture.h"

Z_CLASS_NAME_DEF(HVViewerRendererViewProtocol);
Z_CLASS_NAME_DEF(MHVRendererViewWindowController);
Z_CLASS_NAME_DEF(HVViewerRendererViewOpenGL);

namespace {

constexpr char kTag[] = "ViewerOpenGLView";
// Context for the texts shown through showMessage. The permission text in showObservingNotifier is
// looked up under a "[Common]" context instead.
constexpr char kNotifierContext[] = "[Mac] Renderer View - Notifier";
constexpr char kPermissionHelpPage[] = "https://www.tessory.com/wendrow/docs/agent-accessibility/";

// loadBitmaps loads these in one go when the scene is set up, ahead of the lookups in
// updateBitmapsWithCurrentBSScale. The "1x1" picture of the blank cursor is not in the list and is
// loaded separately there.
constexpr const char* kImageNames[] = {
    "tooltip_bg",      "combining_tooltip_bg",    "shortcut_tooltip_bg",
    "notifier_background", "notifier_clipboard_send", "notifier_clipboard_get",
    "notifier_lock",   "notifier_unlock",         "notifier_observe",
    "notifier_display_sleep", "background",       "scroller",
    "shadow",          "spinner",                 "panel_bg",
    "panel_copy_to_cb_normal", "panel_copy_to_cb_hovered", "panel_copy_to_cb_pushed",
    "RecIndicator"};

// Notification names the view observes.
constexpr char kToolbarInvalidated[] = "HVToolbarInvalidated";
constexpr char kMenuDidBeginTracking[] = "NSMenuDidBeginTrackingNotification";
constexpr char kMenuDidEndTracking[] = "NSMenuDidEndTrackingNotification";

// Returns an owning pointer, so string(x).get() can be passed straight into a call: the temporary
// lives until the full expression ends. A raw pointer kept beyond that statement would dangle
// unless the callee retained the string.
ZSmartPtr<ZString> string(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

void setInteger(ZMutableDictionary* style, const char* key, int64_t value) {
  style->setIntegerForKey(value, string(key).get());
}

// The notifier styles the view passes to the renderer.
enum class Style { kMessage, kStatus, kCombining, kShortcut };

}  // namespace

// The GTK handlers of the view's own input controllers.
struct HVViewerRendererViewGtk {
  // The signals carry the view as a bare pointer, without a reference. The destructor disconnects
  // by this same pointer, so the value given to g_signal_connect must stay the view itself.
  static HVViewerRendererViewOpenGL* view(gpointer data) {
    return static_cast<HVViewerRendererViewOpenGL*>(data);
  }
  // GTK counts y downwards from the top, the view upwards from the bottom: in a view 600 points
  // high, a GTK y of 100 becomes 500. Every position from a handler has to go through here before
  // it is stored or passed on.
  static ZPoint point(HVViewerRendererViewOpenGL* self, double x, double y) {
    return ZPoint{x, self->viewSize().height - y};
  }

  static void entered(GtkEventControllerMotion*, double x, double y, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    // Stored before the call because doMouseEntered is handed a pointer to this very field.
    self->m_pointerLocation = point(self, x, y);
    zLog(kTag, self, 3, "mouseEntered.");
    self->doMouseEntered(&self->m_pointerLocation);
  }
  static void left(GtkEventControllerMotion* motion, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    zLog(kTag, self, 3, "mouseExited.");
    // A leave signal has no coordinates, so m_pointerLocation keeps the last place inside the
    // view. The modifier state tells doMouseExited whether the left button is still held, as when
    // a drag leaves the view.
    const GdkModifierType state =
        gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(motion));
    self->doMouseExited(true, (state & GDK_BUTTON1_MASK) != 0);
  }
  // Only remembers the place and sends nothing. pointerRemotePoint and the pen's proximity events
  // read it later, so it has to follow the pointer even when no button is down.
  static void tracked(GtkEventControllerMotion*, double x, double y, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    self->m_pointerLocation = point(self, x, y);
  }
  // Buttons other than the primary one, which the host view's press
  // gesture turns into scene events; the implicit grab brings releases
  // made outside the view here too.
  static gboolean buttons(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
    const guint button = gdk_button_event_get_button(event);
    // FALSE lets the event go on to the other controllers, which handle the primary button;
    // claiming it here would keep presses from them. The buttons that are handled below return
    // TRUE and stop here.
    if (button == GDK_BUTTON_PRIMARY) return FALSE;
    HVViewerRendererViewOpenGL* self = view(data);
    double x = 0, y = 0;
    if (!localPoint(self, event, x, y)) return FALSE;
    self->mouseButton(button, type == GDK_BUTTON_PRESS, point(self, x, y));
    return TRUE;
  }
  // Turns an event's surface position into the area's own in two steps: the surface transform
  // takes off the offset of the native widget, then GTK maps from that widget to the area. With x
  // = 150, an offset of 20 and an area 30 to the right, the result is 100. The y still counts
  // downwards, so callers pass it through point(). On false, x and y may already hold the surface
  // position and must not be used.
  static bool localPoint(HVViewerRendererViewOpenGL* self, GdkEvent* event, double& x, double& y) {
    GtkWidget* area = self->widget();
    GtkNative* native = gtk_widget_get_native(area);
    if (!native || !gdk_event_get_position(event, &x, &y)) return false;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const graphene_point_t inSurface =
        GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t inArea;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), area, &inSurface, &inArea)) return false;
    x = inArea.x;
    y = inArea.y;
    return true;
  }
  static gboolean scrolled(GtkEventControllerScroll* scroll, double dx, double dy, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    // Touchpads report surface units; a wheel reports wheel units and is sent with
    // kScrollPhaseNone, leaving m_scrollBegan alone.
    const bool precise =
        gtk_event_controller_scroll_get_unit(scroll) == GDK_SCROLL_UNIT_SURFACE;
    // A touchpad scroll has phases: its first step begins it.
    int32_t phase = HVViewerRendererViewOpenGL::kScrollPhaseNone;
    if (precise) {
      // A touchpad gesture of three steps is sent as Began, Changed, Changed, and scrollEnded then
      // adds Ended. The flag has to be read before it is set, or no step would ever be Began.
      phase = self->m_scrollBegan ? HVViewerRendererViewOpenGL::kScrollPhaseChanged : HVViewerRendererViewOpenGL::kScrollPhaseBegan;
      self->m_scrollBegan = true;
    }
    self->scrollWheel(dx, dy, precise, phase);
    // Claimed in the capture phase, so the host view's wheel handling does not see the same step
    // again.
    return TRUE;
  }
  static void scrollBegan(GtkEventControllerScroll*, gpointer data) {
    // Clears the flag without sending a phase: fingers that rest on the touchpad and never move
    // produce neither Began nor Ended.
    view(data)->m_scrollBegan = false;
  }
  // The fingers left the touchpad: the raw gesture ends, with no movement.
  static void scrollEnded(GtkEventControllerScroll*, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    // Without a step there was no Began, so there is nothing to end. This also covers wheel
    // scrolling, which never sets the flag.
    if (!self->m_scrollBegan) return;
    self->m_scrollBegan = false;
    self->scrollWheel(0, 0, true, HVViewerRendererViewOpenGL::kScrollPhaseEnded);
  }
  // The pen's events, before the host view makes mouse events of them:
  // samples and proximity go through the application object's records.
  static gboolean penEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_PROXIMITY_IN || type == GDK_PROXIMITY_OUT) {
      HVInputEvent input;
      if (!HVApplication::eventFromGdk(event, input)) return FALSE;
      // Proximity has no position of its own here, so the last known pointer location goes with
      // it.
      if (self->m_isOpenGLProcessingEnabled)
        self->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletProximity, input, self->m_pointerLocation);
      // Proximity is only reported, never claimed; GTK and the other controllers still get it.
      return FALSE;
    }
    if (type != GDK_MOTION_NOTIFY && type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE)
      return FALSE;
    // An event without a device tool does not come from a pen and is left to the mouse handling.
    // The renderer is needed too, since the sample goes through it to find its remote place.
    if (!gdk_event_get_device_tool(event) || !self->m_isOpenGLProcessingEnabled || !self->m_renderer)
      return FALSE;
    double x = 0, y = 0;
    HVInputEvent input;
    // Both conversions must succeed before any state changes; otherwise the event passes on as if
    // this controller were not there.
    if (!localPoint(self, event, x, y) || !HVApplication::eventFromGdk(event, input)) return FALSE;
    const ZPoint at = point(self, x, y);
    // What a mouse event would have done first.
    if (self->insideView(at)) {
      self->m_pointerLocation = at;
      // A press does the common work of a mouse press, while motion and release only make up for
      // an enter that has not happened yet. During a drop no enter is made up, because the drop
      // moves the remote pointer itself.
      if (type == GDK_BUTTON_PRESS)
        self->mouseButtonCommon(at);
      else if (!self->m_isMouseIn && !self->m_drag.isDropActive())
        self->doMouseEntered(nullptr);
    }
    // The result decides what GTK does next: TRUE stops the event, so no mouse event is made of
    // the same sample, and FALSE lets it through. Samples outside the view get here as well, since
    // the bounds test above guards only the enter and press work.
    return self->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletPoint, input, at);
  }
  // The number passed is the phase: 1 when the gesture begins, 4 for a change, 8 at the end. The
  // rotate handlers use the same three.
  static void zoomBegan(GtkGesture*, GdkEventSequence*, gpointer data) {
    view(data)->magnifyGesture(1, 0);
  }
  // GTK reports the scale relative to the start of the gesture, but magnifyGesture gets the change
  // since the last event. Scales of 1.2 and then 1.5 are sent as 0.2 and 0.3. This works only if
  // m_lastZoomScale is 1 when a gesture starts, which zoomEnded sees to.
  static void zoomChanged(GtkGestureZoom*, double scale, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    self->magnifyGesture(4, scale - self->m_lastZoomScale);
    self->m_lastZoomScale = scale;
  }
  static void zoomEnded(GtkGesture*, GdkEventSequence*, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    self->magnifyGesture(8, 0);
    self->m_lastZoomScale = 1;
  }
  static void rotateBegan(GtkGesture*, GdkEventSequence*, gpointer data) {
    view(data)->rotateGesture(1, 0);
  }
  static void rotateChanged(GtkGestureRotate*, double, double delta, gpointer data) {
    // GTK gives radians; the view gets degrees with the sign turned, so 0.5 becomes about -28.6.
    view(data)->rotateGesture(4, -delta * 180 / M_PI);
  }
  static void rotateEnded(GtkGesture*, GdkEventSequence*, gpointer data) {
    view(data)->rotateGesture(8, 0);
  }

  // Keys that the input method did not take: the editing commands of the
  // hidden text field.
  static gboolean keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                             gpointer data) {
    HVViewerTextInput& text = view(data)->m_textInput;
    const bool shift = (state & GDK_SHIFT_MASK) != 0;
    const bool word = (state & GDK_CONTROL_MASK) != 0;
    // Control picks the word commands for Left and Right only, and Shift extends the selection:
    // Control+Shift+Left gives "moveWordLeftAndModifySelection:", while Control+Up is plain
    // "moveUp:". The result of doCommand goes back to GTK, so a command the text field does not
    // take leaves the key to other controllers.
    switch (keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        return text.doCommand(shift ? "insertNewlineIgnoringFieldEditor:" : "insertNewline:");
      case GDK_KEY_Escape:
        return text.doCommand("cancelOperation:");
      case GDK_KEY_Left:
      case GDK_KEY_KP_Left:
        return text.doCommand(word ? (shift ? "moveWordLeftAndModifySelection:" : "moveWordLeft:")
                                    : (shift ? "moveLeftAndModifySelection:" : "moveLeft:"));
      case GDK_KEY_Right:
      case GDK_KEY_KP_Right:
        return text.doCommand(word ? (shift ? "moveWordRightAndModifySelection:" : "moveWordRight:")
                                    : (shift ? "moveRightAndModifySelection:" : "moveRight:"));
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
        return text.doCommand(shift ? "moveUpAndModifySelection:" : "moveUp:");
      case GDK_KEY_Down:
      case GDK_KEY_KP_Down:
        return text.doCommand(shift ? "moveDownAndModifySelection:" : "moveDown:");
      case GDK_KEY_BackSpace:
        // Not a command of the table: the field deletes a character itself.
        text.deleteBackward();
        return TRUE;
      default:
        return FALSE;
    }
  }
  static void keyReleased(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                          gpointer data) {
    // GDK's key values are X key symbols.
    view(data)->m_textInput.keyUp(keyval);
  }
  static void committed(GtkIMContext*, const char* text, gpointer data) {
    if (text) view(data)->m_textInput.insertText(text);
  }
  // Dead keys and compose sequences in progress show as the combining
  // notifier.
  static void preeditChanged(GtkIMContext* context, gpointer data) {
    char* text = nullptr;
    gtk_im_context_get_preedit_string(context, &text, nullptr, nullptr);
    // A missing or empty preedit is passed as null, which hides the notifier; finishing or
    // cancelling a compose sequence therefore clears it without a signal of its own. The temporary
    // string lives until the call returns.
    view(data)->showCombiningStringNotifier(text && *text ? string(text).get() : nullptr);
    // The caller owns the preedit string GTK returned. g_free accepts null.
    g_free(text);
  }
  static void scaleChanged(GObject*, GParamSpec*, gpointer data) {
    HVViewerRendererViewOpenGL* self = view(data);
    zLog(kTag, self, 2, "backing store changed, new scale: %.3f.", self->backingScale());
    // A new scale changes both the picture set and the viewport's pixel scale, so the pictures are
    // exchanged first and the frame is then set up with the new factor.
    self->updateBitmapsWithCurrentBSScale();
    self->updateRendererFrame();
  }
};

HVViewerRendererViewOpenGL::HVViewerRendererViewOpenGL(HVViewerWithActions* viewer,
                                                       const Services& services)
    : m_viewer(viewer), m_platform(services.platform), m_settings(services.settings) {
  // Services may leave either one out, and the shared instance then takes its place. Uses further
  // down still test both for null.
  if (!m_platform) HVPlatformHelper::instance(m_platform);
  if (!m_settings) ZAppSettings::shared(m_settings);
}

// Cuts every path by which a bare view pointer could still be called: the notification center, the
// renderer's lists and the GTK signals. The first two repeat cleanup(), for a view released
// without it; after cleanup() m_renderer is null and that block is skipped.
HVViewerRendererViewOpenGL::~HVViewerRendererViewOpenGL() {
  zLog(kTag, this, 3, "dealloc.");
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  if (m_renderer) {
    // The renderer's lists do not hold the view.
    m_renderer->cursorMovedListeners.removeFromSelectorList(this);
    m_renderer->mouseButtonListeners.removeFromSelectorList(this);
    m_renderer->scaleListeners.removeFromSelectorList(this);
    m_renderer->copyButtonListeners.removeFromSelectorList(this);
    m_renderer->tabletPointListeners.removeFromSelectorList(this);
    m_renderer->tooltipHoverListeners.removeFromSelectorList(this);
    m_renderer->tooltipClickListeners.removeFromSelectorList(this);
  }
  // The controllers belong to the widget, not to this object. If something else keeps the widget,
  // they go on emitting, so their handlers have to be disconnected here.
  if (GtkWidget* area = widget()) {
    g_signal_handlers_disconnect_by_data(area, this);
    for (GtkEventController* controller : m_ownControllers)
      g_signal_handlers_disconnect_by_data(controller, this);
  }
  // This reference came from gtk_im_multicontext_new. The key controller holds another one, so the
  // input method may outlive the unref; its signals are disconnected first.
  if (m_inputMethod) {
    g_signal_handlers_disconnect_by_data(m_inputMethod, this);
    g_object_unref(m_inputMethod);
  }
}

// Sets out only when initializeView succeeds. On failure out stays null, error holds the text, and
// the half-made view is released on return.
void HVViewerRendererViewOpenGL::create(ZSmartPtr<HVViewerRendererViewOpenGL>& out,
                                        const ZRect& frame, HVViewerWithActions* viewer,
                                        HVGLRenderer* renderer, ZSmartPtr<ZString>& error,
                                        const Services& services) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<HVViewerRendererViewOpenGL> view(new HVViewerRendererViewOpenGL(viewer, services));
  if (view->initializeView(frame, renderer, error)) out = view;
}

bool HVViewerRendererViewOpenGL::initializeView(const ZRect& frame, HVGLRenderer* renderer,
                                                ZSmartPtr<ZString>& error) {
  zLog(kTag, this, 3, "init.");
  // GTK gives every GL area its own context: the display must be able to
  // make them. GTK keeps the answer from setting up its GL, which it has
  // done by now; a context made here to find out would cost the first
  // picture its making.
  GdkDisplay* display = gdk_display_get_default();
  GError* failure = nullptr;
  const bool usable = display && gdk_display_prepare_gl(display, &failure);
  // A missing renderer ends with the same error text as missing GL. In that case, or without a
  // display, failure is still null, so only a GL failure adds a log line.
  if (!usable || !renderer) {
    if (failure) zLog(kTag, this, 1, "no OpenGL context: %s", failure->message);
    g_clear_error(&failure);
    error = string("Required OpenGL PF not found");
    return false;
  }
  // viewSize() answers with this until the window has given the area a size.
  m_frameSize = frame.size;
  // GTK has no window tabs: the window is tabbed only when its controller
  // says so, whatever "isAutoMergingViewerWindows" holds.
  m_isWindowTabbed = false;
  // The frame clock runs on the main thread, and so do all frames.
  zLog(kTag, this, 3, "rendering on the main thread.");
  ZGLContextParams params;
  initialize(params, renderer->renderManager());
  // The scene makes GPU objects as it is built: that waits for the area's
  // context, which GTK makes when it realizes the area (setupGLState).
  m_renderer = renderer;

  ZSmartPtr<ZBitmap> blank;
  image(blank, "1x1");
  m_cursor.makeBlank(blank.get());

  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) {
    // The three observers are added with the view as target, and one removeObserver call with null
    // name and object takes them all off again in cleanup() and in the destructor.
    center->addObserver(newSelector(this, &HVViewerRendererViewOpenGL::toolbarInvalidated),
                        string(kToolbarInvalidated).get(), nullptr);
    center->addObserver(newSelector(this, &HVViewerRendererViewOpenGL::menuDidBeginTracking),
                        string(kMenuDidBeginTracking).get(), nullptr);
    center->addObserver(newSelector(this, &HVViewerRendererViewOpenGL::menuDidEndTracking),
                        string(kMenuDidEndTracking).get(), nullptr);
  }
  m_isAspectResizeMode = true;
  // Comes last, when nothing can fail any more, so the error return above leaves no handlers
  // connected.
  installInput();
  return true;
}

// Needs the area's context current, since setupScene makes GPU objects; its caller, setupGLState,
// runs at that point. The seven listeners added at the end are the way back from the scene to the
// connection. A new one must also be removed in both cleanup() and the destructor, because the
// lists do not hold the view.
void HVViewerRendererViewOpenGL::attachRenderer(HVGLRenderer* renderer) {
  zLog(kTag, this, 3, "attaching to renderer.");
  m_renderer = renderer;
  renderer->setupScene(context());
  ZSmartPtr<ZString> tooltip;
  localizedString(tooltip, "Copy to pasteboard", "[Mac] Renderer View - connection info panel");
  renderer->setConnectionInfoButtonTooltip(tooltip.get());
  // The mode may have been set before the scene existed, and setObserveMode returns early on an
  // unchanged value, so it is handed over again here.
  renderer->setObserveMode(m_isObserveMode);
  if (HVGLScrollRenderer* screen = renderer->screenTree()) {
    screen->setViewAttached(true);
    screen->setEdgeAutoScroll(true);
  }
  renderer->cursorMovedListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererCursorMoved));
  renderer->mouseButtonListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererMouseButton));
  renderer->scaleListeners.add(newSelector(this, &HVViewerRendererViewOpenGL::rendererScaleChanged));
  renderer->copyButtonListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererConnectionInfoCopyPushed));
  renderer->tabletPointListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererTabletPointProcessed));
  renderer->tooltipHoverListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererTooltipLinkHovered));
  renderer->tooltipClickListeners.add(
      newSelector(this, &HVViewerRendererViewOpenGL::rendererTooltipLinkClicked));
}

void HVViewerRendererViewOpenGL::installInput() {
  GtkWidget* area = widget();
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter", G_CALLBACK(HVViewerRendererViewGtk::entered), this);
  g_signal_connect(motion, "leave", G_CALLBACK(HVViewerRendererViewGtk::left), this);
  g_signal_connect(motion, "motion", G_CALLBACK(HVViewerRendererViewGtk::tracked), this);
  GtkEventController* buttons = gtk_event_controller_legacy_new();
  g_signal_connect(buttons, "event", G_CALLBACK(HVViewerRendererViewGtk::buttons), this);
  // Before the host view's wheel handling, which has no deltas for the
  // connection.
  GtkEventController* scroll = gtk_event_controller_scroll_new(
      static_cast<GtkEventControllerScrollFlags>(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES));
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(HVViewerRendererViewGtk::scrolled), this);
  g_signal_connect(scroll, "scroll-begin", G_CALLBACK(HVViewerRendererViewGtk::scrollBegan), this);
  g_signal_connect(scroll, "scroll-end", G_CALLBACK(HVViewerRendererViewGtk::scrollEnded), this);
  // Before the host view's pointer and pen handling.
  GtkEventController* pen = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(pen, GTK_PHASE_CAPTURE);
  g_signal_connect(pen, "event", G_CALLBACK(HVViewerRendererViewGtk::penEvent), this);
  GtkGesture* zoom = gtk_gesture_zoom_new();
  g_signal_connect(zoom, "begin", G_CALLBACK(HVViewerRendererViewGtk::zoomBegan), this);
  g_signal_connect(zoom, "scale-changed", G_CALLBACK(HVViewerRendererViewGtk::zoomChanged), this);
  g_signal_connect(zoom, "end", G_CALLBACK(HVViewerRendererViewGtk::zoomEnded), this);
  GtkGesture* rotate = gtk_gesture_rotate_new();
  g_signal_connect(rotate, "begin", G_CALLBACK(HVViewerRendererViewGtk::rotateBegan), this);
  g_signal_connect(rotate, "angle-changed", G_CALLBACK(HVViewerRendererViewGtk::rotateChanged),
                   this);
  g_signal_connect(rotate, "end", G_CALLBACK(HVViewerRendererViewGtk::rotateEnded), this);
  // The hidden text field: typed text comes through the input method, the
  // editing keys through the key handler.
  GtkEventController* keys = gtk_event_controller_key_new();
  // Key events reach this controller on their way down, ahead of controllers that wait for the
  // bubble phase.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  m_inputMethod = gtk_im_multicontext_new();
  gtk_im_context_set_client_widget(m_inputMethod, area);
  // With preedit on, the input method reports unfinished text through "preedit-changed" and leaves
  // showing it to the view, which does so in preeditChanged.
  gtk_im_context_set_use_preedit(m_inputMethod, TRUE);
  // The controller takes a reference of its own; the one in m_inputMethod stays until the
  // destructor.
  gtk_event_controller_key_set_im_context(GTK_EVENT_CONTROLLER_KEY(keys), m_inputMethod);
  g_signal_connect(m_inputMethod, "commit", G_CALLBACK(HVViewerRendererViewGtk::committed), this);
  g_signal_connect(m_inputMethod, "preedit-changed",
                   G_CALLBACK(HVViewerRendererViewGtk::preeditChanged), this);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(HVViewerRendererViewGtk::keyPressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(HVViewerRendererViewGtk::keyReleased), this);
  g_signal_connect(area, "notify::scale-factor", G_CALLBACK(HVViewerRendererViewGtk::scaleChanged),
                   this);
  // The list is kept only so that the destructor can disconnect the handlers.
  // gtk_widget_add_controller below passes ownership to the widget, so the entries must not be
  // unreferenced.
  m_ownControllers = {motion, buttons, scroll, pen, GTK_EVENT_CONTROLLER(zoom),
                      GTK_EVENT_CONTROLLER(rotate), keys};
  for (GtkEventController* controller : m_ownControllers)
    gtk_widget_add_controller(area, controller);
  m_drag.install(area);
}

// ---- Frames ----

void HVViewerRendererViewOpenGL::setupGLState() {
  if (!m_sceneReady && m_renderer) {
    m_sceneReady = true;
    // The order counts: the scene must exist before pictures are handed to it, and they are loaded
    // before they are looked up. Settings come last, with true to force the background.
    // m_sceneReady keeps all this to the first call, while the log lines below run each time.
    attachRenderer(m_renderer.get());
    loadBitmaps();
    updateBitmapsWithCurrentBSScale();
    updateAppSettings(true);
  }
  auto text = [](GLenum name) {
    const GLubyte* value = glGetString(name);
    // glGetString returns null when it fails, and a null must not reach the %s of the log.
    return value ? reinterpret_cast<const char*>(value) : "";
  };
  zLog(kTag, this, 2, "VENDOR = %s.", text(GL_VENDOR));
  zLog(kTag, this, 2, "RENDERER = %s.", text(GL_RENDERER));
  zLog(kTag, this, 2, "VERSION = %s.", text(GL_VERSION));
}

bool HVViewerRendererViewOpenGL::renderScene() {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return false;
  ++m_sceneFrames;
  // Pixel alignment is on except at the smallest zoom. It is set on each frame because the zoom
  // can change between two frames without passing through this class.
  if (HVGLScrollRenderer* screen = m_renderer->screenTree())
    screen->m_pixelAlign = m_renderer->zoomScale() != m_renderer->minimumZoomScale();
  return m_renderer->renderFrame();
}

void HVViewerRendererViewOpenGL::areaResized() {
  // A size change while drawing is stopped is not lost: restartDrawing calls updateRendererFrame
  // itself.
  if (m_isOpenGLProcessingEnabled) updateRendererFrame();
}

bool HVViewerRendererViewOpenGL::hasPendingContent() {
  HVGLLayerHolder* holder = m_renderer ? m_renderer->layerHolder() : nullptr;
  return m_isOpenGLProcessingEnabled && holder && holder->anyLayerNeedsUpdate();
}

void HVViewerRendererViewOpenGL::restartDrawing() {
  zLog(kTag, this, 3, "restart drawing.");
  // Set before anything else, because renderScene and areaResized do nothing while it is false.
  m_isOpenGLProcessingEnabled = true;
  startRendering();
  // Pictures drawn on the connection's thread wake the view.
  if (HVGLLayerHolder* holder = m_renderer ? m_renderer->layerHolder() : nullptr)
    holder->setContentHandler(wakeHandler());
  // Catches up with size or scale changes that came while drawing was stopped, and then asks for a
  // whole frame.
  updateRendererFrame();
  if (m_renderer) m_renderer->renderManager()->setNeedsDisplay();
}

void HVViewerRendererViewOpenGL::stopDrawing() {
  zLog(kTag, this, 3, "stop drawing.");
  // The handler goes first, so a picture finished on the connection's thread no longer wakes a
  // view whose rendering is being stopped.
  if (HVGLLayerHolder* holder = m_renderer ? m_renderer->layerHolder() : nullptr)
    holder->setContentHandler(nullptr);
  stopRendering();
  m_isOpenGLProcessingEnabled = false;
}

void HVViewerRendererViewOpenGL::activate() {
  // Must precede restartDrawing: that leads to updateRendererFrame, which fits the whole remote
  // screen into the view for as long as this flag is false. Set first, the flag lets the zoom
  // chosen so far stand.
  m_isActivated = true;
  restartDrawing();
}

// ---- Images and settings ----

void HVViewerRendererViewOpenGL::image(ZSmartPtr<ZBitmap>& out, const char* name) {
  // Callers pass the result on without a check, so without a platform the renderer receives null
  // pictures.
  out = nullptr;
  if (m_platform) m_platform->image(out, string(name).get());
}

// GTK's scale factor is a whole number, so a desktop scale of 1.5 is seen here as 2. Without a
// widget the answer is 1.
double HVViewerRendererViewOpenGL::backingScale() const {
  GtkWidget* area = widget();
  return area ? gtk_widget_get_scale_factor(area) : 1.0;
}

ZSize HVViewerRendererViewOpenGL::viewSize() const {
  const ZSize size = screenAreaSize();
  // Before the window places the view, the frame it was made with.
  if (size.width <= 0 || size.height <= 0) return m_frameSize;
  return size;
}

void HVViewerRendererViewOpenGL::loadBitmaps() {
  if (!m_platform) return;
  for (const char* name : kImageNames)
    ignoreResult(m_platform->loadImage(string(name).get()),
                 "a missing image draws nothing; the view still works");
  ignoreResult(m_platform->loadImage(string("1x1").get()),
               "a missing image draws nothing; the view still works");
}

void HVViewerRendererViewOpenGL::updateBitmapsWithCurrentBSScale() {
  const bool hiDPI = backingScale() == 2.0;
  // Chosen before the first image() call below, so that each lookup returns the picture for the
  // present scale. The renderer keeps its old pictures until the setters at the end replace them.
  if (m_platform) m_platform->setImageScale(hiDPI ? 1 : 0);
  zLog(kTag, this, 2, "updating bitmaps, use %s bitmaps now.", hiDPI ? "HIDPI" : "normal");
  updateRendererBackground();
  if (!m_renderer) return;
  ZSmartPtr<ZBitmap> scroller, shadow, spinner, panel, normal, hovered, pushed, recording;
  image(scroller, "scroller");
  image(shadow, "shadow");
  image(spinner, "spinner");
  image(panel, "panel_bg");
  image(normal, "panel_copy_to_cb_normal");
  image(hovered, "panel_copy_to_cb_hovered");
  image(pushed, "panel_copy_to_cb_pushed");
  image(recording, "RecIndicator");
  m_renderer->setScrollIndicatorImage(scroller.get());
  m_renderer->setShadowImage(shadow.get());
  m_renderer->setReconnectDimmerImage(spinner.get());
  m_renderer->setConnectionInfoPanelImages(panel.get(), normal.get(), hovered.get(), pushed.get());
  m_renderer->setRecordingImage(recording.get());
}

void HVViewerRendererViewOpenGL::updateRendererBackground() {
  if (!m_renderer) return;
  if (m_isBlackBackground) {
    ZSmartPtr<ZColor> black;
    ZColor::colorWithRGBA(black, 0, 0, 0, 255);
    m_renderer->setBackgroundColor(black.get());
  } else {
    ZSmartPtr<ZBitmap> background;
    image(background, "background");
    m_renderer->setBackgroundImage(background.get());
  }
}

void HVViewerRendererViewOpenGL::updateAppSettings(bool initial) {
  zLog(kTag, this, 2, "updating settings, initial: %d.", initial);
  // Without a settings object every setting reads as false.
  auto setting = [this](const char* key) {
    return m_settings && m_settings->boolForKey(string(key).get());
  };
  m_isClipboardNotifierEnabled = setting("isClipboardNotifierEnabled");
  m_isMagnifyGestureGoesToServer = setting("magnifyGestureGoesToServer");
  const bool black = setting("viewer.blackBackground");
  // The first call applies the background even if the setting equals the field's starting value;
  // later calls touch the renderer only when the setting has changed.
  if (black != m_isBlackBackground || initial) {
    m_isBlackBackground = black;
    updateRendererBackground();
  }
  updateWindowAspectRatio();
  // When the aspect ratio is not kept, the call above has already dealt with the constraint and
  // the window stays as it is.
  if (isAspectResizingActive() && m_windowController) m_windowController->resizeWindowWithAspect();
}

// ---- Focus ----

bool HVViewerRendererViewOpenGL::isKeyWindow() const {
  // False as long as the area is not inside a window, since its root is then null.
  GtkWidget* area = widget();
  GtkRoot* root = area ? gtk_widget_get_root(area) : nullptr;
  return root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root));
}

// Maps the last known pointer place, which after a leave is still the last one inside the view.
// Without a renderer the answer is (0, 0).
ZIntPoint HVViewerRendererViewOpenGL::pointerRemotePoint() {
  return m_renderer ? m_renderer->viewPointToScreenPoint(m_pointerLocation) : ZIntPoint{};
}

void HVViewerRendererViewOpenGL::setFocused(bool focused) {
  if (focused == m_isFocused) return;
  m_isFocused = focused;
  updateSystemCursor();
}

void HVViewerRendererViewOpenGL::requestFocus(const ZIntPoint& at) {
  // This only asks. m_isFocused changes when setFocused is called, so further moves may ask again
  // until then.
  if (!m_isAutofocusEnabled || !m_isMouseIn || m_isFocused) return;
  // (0, 0) stands for "no point given" and is replaced by the pointer's remote place. A real
  // request at the remote screen's top corner takes this path too, and ends up near the same
  // point.
  const ZIntPoint point = at.x == 0 && at.y == 0 ? pointerRemotePoint() : at;
  if (m_delegate) m_delegate->rendererViewRequestFocus(point.x, point.y);
}

void HVViewerRendererViewOpenGL::refocus() {
  zLog(kTag, this, 3, "refocusing on disabled autofocus.");
  // Unlike requestFocus, this asks even if the pointer is outside the view or the focus is already
  // held.
  const ZIntPoint point = pointerRemotePoint();
  if (m_delegate) m_delegate->rendererViewRequestFocus(point.x, point.y);
}

void HVViewerRendererViewOpenGL::setAutofocusEnabled(bool enabled) {
  if (enabled == m_isAutofocusEnabled) return;
  m_isAutofocusEnabled = enabled;
  // With autofocus off, requestFocus returns at once and pointer moves can no longer bring the
  // focus, so an active window asks for it now.
  if (!enabled && isKeyWindow()) refocus();
}

void HVViewerRendererViewOpenGL::dropLock() {
  // Pointer state is reset before the calls below, since updateSystemCursor reads m_isMouseIn and
  // the next pointer event would otherwise still report held buttons.
  m_isMouseIn = false;
  m_currentMouseButtonsState = 0;
  if (m_delegate) m_delegate->rendererViewRelinquishFocus();
  updateSystemCursor();
  if (m_renderer) {
    // Tells the scene that the pointer has gone, as a real leave would. (-1, -1) lies outside the
    // view and cannot be taken for a hover position.
    ZSmartPtr<ZGLMouseOverWindowEvent> exited;
    ZGLMouseOverWindowEvent::createExited(exited, -1, -1);
    m_renderer->handleEvent(exited.get());
  }
}

void HVViewerRendererViewOpenGL::menuDidBeginTracking(ZNotification*) {
  zLog(kTag, this, 3, "menuDidBeginTracking:");
  dropLock();
}

void HVViewerRendererViewOpenGL::menuDidEndTracking(ZNotification*) {
  zLog(kTag, this, 3, "menuDidEndTracking:");
  // The observer is registered for any sender, so each view hears of the menu's end; only the one
  // in the active window takes the focus back.
  if (!isKeyWindow()) return;
  zLog(kTag, this, 3, "refocusing.");
  if (m_delegate) m_delegate->viewerActivated();
}

void HVViewerRendererViewOpenGL::toolbarInvalidated(ZNotification*) {
  // GTK sets the cursor per widget: nothing to recompute, only to apply
  // again in full screen, where the toolbar covers the view.
  if (m_isFullscreenMode) m_cursor.reapply(widget());
}

void HVViewerRendererViewOpenGL::setObserveMode(bool observe) {
  if (observe == m_isObserveMode) return;
  m_isObserveMode = observe;
  if (m_renderer) m_renderer->setObserveMode(observe);
  updateSystemCursor();
}

void HVViewerRendererViewOpenGL::setConnectionDelegate(HVServerConnectionController* delegate) {
  m_delegate = delegate;
}

bool HVViewerRendererViewOpenGL::hasLayers() {
  if (!m_renderer) return false;
  ZSmartPtr<ZArray> layers;
  m_renderer->layers(layers);
  return layers && layers->count() > 0;
}

// ---- Renderer callbacks ----

void HVViewerRendererViewOpenGL::rendererCursorMoved(int64_t x, int64_t y) {
  // The renderer has already mapped x and y to the remote screen. The held buttons go with every
  // move, which is what makes a move with a button down a drag for the server.
  if (m_delegate) m_delegate->sendPointerEvent(m_currentMouseButtonsState, x, y, false);
  if (m_renderer) m_renderer->hideLocalCursor();
  requestFocus(ZIntPoint{x, y});
}

void HVViewerRendererViewOpenGL::rendererMouseButton(int64_t x, int64_t y, int32_t button,
                                                     bool pressed, bool) {
  zLog(kTag, this, 3, "CALLBACK: %d button %s (%d, %d).", button, pressed ? "pressed" : "released",
       static_cast<int>(x), static_cast<int>(y));
  if (m_renderer) m_renderer->hideLocalCursor();
  requestFocus(ZIntPoint{x, y});
  // Other buttons still hide the local cursor and may ask for focus, but they have no bit in the
  // state and are not sent.
  if (button < 1 || button > 5) return;
  // Buttons 1 to 5 take bits 0 to 4. Pressing 1 gives 1, pressing 3 as well gives 5, and releasing
  // 1 leaves 4. The whole state is sent each time, so a missed update here would leave a button
  // stuck on the server.
  const uint8_t bit = static_cast<uint8_t>(1u << (button - 1));
  if (pressed)
    m_currentMouseButtonsState |= bit;
  else
    m_currentMouseButtonsState &= static_cast<uint8_t>(~bit);
  // The first click into an unfocused session must reach the server.
  const bool force = button == 1 && pressed && !m_isFocused;
  if (m_delegate) m_delegate->sendPointerEvent(m_currentMouseButtonsState, x, y, force);
}

void HVViewerRendererViewOpenGL::rendererScaleChanged(double scale) {
  zLog(kTag, this, 3, "CALLBACK: scale changed to: %f.", scale);
  if (m_renderer) {
    ZSmartPtr<ZArray> layers;
    m_renderer->layers(layers);
    for (uint64_t i = 0; layers && i < layers->count(); ++i) {
      auto* layer = zCast<HVPLayer>(layers->objectAtIndexUnretained(i));
      if (!layer || !m_delegate) continue;
      // The lock covers only the reading of the display id. The delegate is called after unlock,
      // so its work cannot hold up whoever draws into the layer, or deadlock with it.
      layer->lock();
      const int32_t display = layer->displayId();
      layer->unlock();
      m_delegate->rendererViewScaleChanged(display, static_cast<float>(scale));
    }
  }
  updateToolbarZoomControlStates();
}

void HVViewerRendererViewOpenGL::rendererConnectionInfoCopyPushed() {
  zLog(kTag, this, 3, "CALLBACK: ConnectionInfo copy button pressed.");
  if (m_viewer) m_viewer->copyConnectionInfo();
}

void HVViewerRendererViewOpenGL::rendererTabletPointProcessed(ZGLTabletPointEvent* event) {
  if (!event) return;
  // The server learns which pen this is before its first sample.
  if (!m_wasTabletProximityEventSent) {
    ZSmartPtr<HVApplication> application;
    HVApplication::shared(application);
    // Without an application object a default record is sent, so the server still gets a proximity
    // event ahead of the sample.
    const ZTabletProximityEvent proximity =
        application ? application->lastProximityEvent() : ZTabletProximityEvent{};
    if (m_delegate) m_delegate->sendTabletEvent(proximity);
    // tabletInfoString also depends on this flag and gives nothing until it is set.
    m_wasTabletProximityEventSent = true;
  }
  // The renderer has put the sample at its remote place.
  const ZTabletPointEvent record = event->m_record;
  if (m_delegate) m_delegate->tabletPoint(record);
  if (m_renderer) m_renderer->hideLocalCursor();
  requestFocus(ZIntPoint{static_cast<int64_t>(record.m_location.x),
                         static_cast<int64_t>(record.m_location.y)});
}

void HVViewerRendererViewOpenGL::rendererTooltipLinkHovered(ZString*, int32_t phase) {
  zLog(kTag, this, 3, "CALLBACK: tooltip link hover: %d.", phase);
  // Phase 0 puts the pointer over a link and phase 2 takes it off; other phases leave the cursor
  // as it is.
  if (phase != 0 && phase != 2) return;
  if (m_cursor.setOverLink(phase == 0)) updateSystemCursor();
}

void HVViewerRendererViewOpenGL::rendererTooltipLinkClicked(ZString* link) {
  zLog(kTag, this, 3, "CALLBACK: tooltip link clicked");
  if (m_platform && link) m_platform->openURL(link, false);
}

// ---- Resizing ----

void HVViewerRendererViewOpenGL::resizeCrutch() {
  zLog(kTag, this, 3, "view aspect doesn't match fb aspect, applying resize crutch.");
  // This runs some time after updateRendererFrame posted it, so the window controller is tested
  // now and not when the call was queued.
  if (m_windowController) m_windowController->resizeWindowWithAspect();
}

void HVViewerRendererViewOpenGL::checkIfMouseOutsideAfterResize() {
  GtkWidget* area = widget();
  GtkNative* native = area ? gtk_widget_get_native(area) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkDisplay* display = area ? gtk_widget_get_display(area) : nullptr;
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a surface or a pointer device the pointer counts as outside, and the exit below is
  // sent.
  bool outside = true;
  if (surface && pointer) {
    double x = -1, y = -1;
    gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
    // The bounds are those of the whole window surface, so a pointer over the window's other
    // widgets still counts as inside. The far edges do not belong to it: in a surface 800 wide,
    // 799 is inside and 800 outside.
    outside = x < 0 || y < 0 || x >= gdk_surface_get_width(surface) ||
              y >= gdk_surface_get_height(surface);
  }
  if (!outside) return;
  zLog(kTag, this, 3, "mouse is out of window after resize/dragPan, sending mouseExited.");
  doMouseExited(false, false);
}

// ---- Clean-up ----

void HVViewerRendererViewOpenGL::cleanup() {
  zLog(kTag, this, 3, "cleanup.");
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  m_cursor.forgetRemotePicture();
  // Drawing stops before the renderer is taken apart, so no frame can run on a half-cleaned scene.
  stopDrawing();
  if (m_renderer) {
    m_renderer->cursorMovedListeners.removeFromSelectorList(this);
    m_renderer->mouseButtonListeners.removeFromSelectorList(this);
    m_renderer->scaleListeners.removeFromSelectorList(this);
    m_renderer->copyButtonListeners.removeFromSelectorList(this);
    m_renderer->tabletPointListeners.removeFromSelectorList(this);
    m_renderer->tooltipHoverListeners.removeFromSelectorList(this);
    m_renderer->tooltipClickListeners.removeFromSelectorList(this);
    // The renderer's clean-up frees GPU objects, which takes the context they were made in. Only a
    // realized area has one.
    if (GtkWidget* area = widget(); area && gtk_widget_get_realized(area))
      gtk_gl_area_make_current(GTK_GL_AREA(area));
    m_renderer->cleanup();
  }
  // From here on, methods that test these pointers do nothing, which matters because the GTK
  // handlers stay connected until the destructor. Both must be cleared after the calls above that
  // still use the renderer.
  m_renderer = nullptr;
  m_delegate = nullptr;
  m_drag.removeDragFolders();
}

// ---- Sizing and zoom ----

ZIntRect HVViewerRendererViewOpenGL::logicalRect() {
  // An empty rectangle also means "not known yet": updateRendererFrame and the toolbar update test
  // for a zero size before they divide by it.
  if (!m_renderer) return ZIntRect{};
  const HVDesktopRect r = m_renderer->logicalRect();
  return ZIntRect{{r.x, r.y}, {r.width, r.height}};
}

// The smaller of the two ratios, so that the whole remote screen fits. A 1200 x 800 view of a 1920
// x 1080 screen gives 0.625 across and 0.741 down, hence 0.625. The remote size must not be zero
// for the result to mean anything.
float HVViewerRendererViewOpenGL::optimalScale() {
  const ZIntRect fb = logicalRect();
  const ZSize view = viewSize();
  const float h = static_cast<float>(view.width / static_cast<float>(fb.size.width));
  const float v = static_cast<float>(view.height / static_cast<float>(fb.size.height));
  const float scale = std::min(h, v);
  zLog(kTag, this, 3, "optimal scale: view %.1f x %.1f, fb %d x %d, opt: %.3f", view.width,
       view.height, static_cast<int>(fb.size.width), static_cast<int>(fb.size.height),
       static_cast<double>(scale));
  return scale;
}

bool HVViewerRendererViewOpenGL::isAspectResizingActive() const {
  // m_isAspectResizeMode goes off when zoomOneToOne cannot get the window size it wants and on
  // again in zoomFit. The other three flags suspend the mode without changing it, so it returns
  // once they are cleared.
  return m_isAspectResizeMode && !m_isFullscreenMode && !m_isViewAutofitted && !m_isWindowTabbed;
}

void HVViewerRendererViewOpenGL::updateWindowAspectRatio() {
  // An autofitted view leaves the window's constraint untouched; the other cases that do not keep
  // the aspect clear it by passing 0.
  if (m_isViewAutofitted || !m_windowController) return;
  if (!isAspectResizingActive()) {
    m_windowController->setContentAspectRatio(0);
    return;
  }
  const ZIntRect fb = logicalRect();
  m_windowController->setContentAspectRatio(static_cast<float>(fb.size.width) /
                                            static_cast<float>(fb.size.height));
}

// Gives the largest size of the remote screen's shape within the proposal, rounded up to whole
// points. A 1366 x 768 screen and a proposal of 400 x 192 give s = 0.25 and so 342 x 192, from
// 341.5. The remote size must be known by then.
ZSize HVViewerRendererViewOpenGL::contentSizeWithAspect(const ZSize& proposed, const ZSize&) {
  const ZIntRect fb = logicalRect();
  const float fbW = static_cast<float>(fb.size.width);
  const float fbH = static_cast<float>(fb.size.height);
  const float s = std::min(static_cast<float>(proposed.width) / fbW,
                           static_cast<float>(proposed.height) / fbH);
  return ZSize{std::ceil(fbW * s), std::ceil(fbH * s)};
}

void HVViewerRendererViewOpenGL::updateRendererFrame() {
  const ZIntRect fb = logicalRect();
  if (fb.size.width == 0 || fb.size.height == 0 || !m_renderer) {
    zLog(kTag, this, 3, "RESHAPE: fb size not ready yet.");
    return;
  }
  updateWindowAspectRatio();
  const ZSize view = viewSize();
  const int64_t viewW = static_cast<int64_t>(view.width);
  const int64_t viewH = static_cast<int64_t>(view.height);
  // Read before the viewport changes, so that the limits further down are applied to the zoom in
  // use when the resize came.
  const float zoom = m_renderer->zoomScale();
  const float opt = optimalScale();
  // True when the view is larger than the remote screen in both directions: 2560 x 1440 for 1920 x
  // 1080 gives 1.333, and fitting then means enlarging.
  m_isSuperZoomEnabled = opt > 1.0f;
  zLog(kTag, this, 3, "RESHAPE: %d x %d, optimal scale: %.3f.", static_cast<int>(viewW),
       static_cast<int>(viewH), static_cast<double>(opt));
  HVGLScrollRenderer* screen = m_renderer->screenTree();
  if (screen) screen->setSuperZoomEnabled(m_isSuperZoomEnabled);
  m_renderer->setViewportFrame(static_cast<float>(backingScale()), 1.0f, 1.0f,
                               ZRect{{0, 0}, {static_cast<double>(viewW), static_cast<double>(viewH)}});
  // Until activate(), each reshape fits the remote screen anew; afterwards the zoom is left to the
  // branches below.
  if (!m_isActivated) {
    const float fit = optimalScale();
    zLog(kTag, this, 3, "ZOOM: initial fit, optimal scale: %.3f.", static_cast<double>(fit));
    m_renderer->zoomFit(false, false, fit);
  }
  const double hScale = static_cast<double>(viewW) / static_cast<double>(fb.size.width);
  const double vScale = static_cast<double>(viewH) / static_cast<double>(fb.size.height);
  bool crutch = false;
  // A 1000 x 600 view of a 1920 x 1080 screen gives 0.521 and 0.556. They differ by 0.035, which
  // is over the limit, so the window is asked to take the right shape. The tolerance keeps
  // whole-point rounding from starting this again and again.
  if (isAspectResizingActive() && std::fabs(hScale - vScale) > 0.01) {
    zLog(kTag, this, 3, "hscale/vscale delta: %f, invoking resize crutch.", std::fabs(hScale - vScale));
    // Keeps the view alive until the posted call has run.
    ZSmartPtr<HVViewerRendererViewOpenGL> self(this);
    // Posted and not called, since resizing the window from inside a reshape could start another
    // reshape before this one is done.
    ZMainThreadLoop::perform([self] { self->resizeCrutch(); }, false, ZMainThreadLoop::kCommonModes);
    crutch = true;
  }
  // With a window resize on its way the zoom is left alone; the new size brings another pass
  // through here.
  if (!crutch) {
    // Reached only when the remote screen is at least as large as the view in one direction and
    // the window shape is free, as after zoomOneToOne in a window that could not grow enough.
    if (!m_isSuperZoomEnabled && m_isActivated && !m_isAspectResizeMode) {
      const float maximum = std::max(1.0f, opt);
      const float minimum = std::min(opt, 1.0f);
      m_renderer->setMaximumZoomScale(maximum);
      m_renderer->setMinimumZoomScale(minimum);
      zLog(kTag, this, 3, "RESHAPE: min %f, max %f, current %f, hScale %f, vScale %f.",
           static_cast<double>(minimum), static_cast<double>(maximum), static_cast<double>(zoom),
           hScale, vScale);
      // Keeps the current zoom unless it is below the new minimum. With an optimal scale of 0.625
      // the limits are 0.625 and 1: a zoom of 0.5 is raised to 0.625, and 0.8 stays.
      const float result = std::max(minimum, zoom);
      zLog(kTag, this, 3, "RESHAPE: resulting zoom %f.", static_cast<double>(result));
      m_renderer->zoomFit(false, false, result);
    } else {
      m_renderer->leaveOneToOneMode();
    }
  }
  if (ZGLRenderManager* manager = m_renderer->renderManager()) manager->mergeMainTransactions();
  updateToolbarZoomControlStates();
}

void HVViewerRendererViewOpenGL::updateFramebufferParameters() {
  zLog(kTag, this, 3, "updating fb params.");
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  // Never above 1, so a remote screen smaller than the view can still be shown at its own size.
  const float minimum = std::min(optimalScale(), 1.0f);
  zLog(kTag, this, 3, "updating minZoom to %f", static_cast<double>(minimum));
  m_renderer->setMinimumZoomScale(minimum);
  const ZIntRect fb = logicalRect();
  if (fb.size.width == m_lastLogicalSize.width && fb.size.height == m_lastLogicalSize.height)
    return;
  zLog(kTag, this, 3, "logical size changed.");
  // Stored before the hint check: a size the viewer resizes for by itself must not count as new at
  // the next call.
  m_lastLogicalSize = fb.size;
  if (m_viewer && m_viewer->providesResizeHint()) return;
  zLog(kTag, this, 3, "view is not providing resize hints, resizing ourselves.");
  updateWindowAspectRatio();
  if (isAspectResizingActive()) {
    zLog(kTag, this, 3, "should keep aspect.");
    if (m_windowController) m_windowController->resizeWindowWithAspect();
  } else {
    zLog(kTag, this, 3, "should not keep aspect.");
  }
  // Runs whether or not the aspect was kept, and turns the aspect mode on again for the new screen
  // size.
  zoomFit();
}

void HVViewerRendererViewOpenGL::updateToolbarZoomControlStates() {
  if (!m_renderer) return;
  const float zoom = m_renderer->zoomScale();
  const float maximum = m_renderer->maximumZoomScale();
  const float minimum = m_renderer->minimumZoomScale();
  const ZIntRect fb = logicalRect();
  bool oneToOneEnabled = false;
  bool fitEnabled = false;
  // During a live resize, or before the remote size is known, both toolbar buttons stay disabled.
  if (!inLiveResize() && fb.size.width > 0 && fb.size.height > 0) {
    const float opt = optimalScale();
    const float clamped = zoom > maximum ? maximum : std::max(minimum, zoom);
    bool atOneToOne;
    // In full screen the view cannot take the remote screen's size, so the scale alone decides. In
    // a window, one to one means that the view has exactly the remote size.
    if (m_isFullscreenMode) {
      atOneToOne = clamped == 1.0f;
    } else {
      const ZSize view = viewSize();
      atOneToOne = view.width == static_cast<double>(fb.size.width) &&
                   view.height == static_cast<double>(fb.size.height);
    }
    // The tolerance absorbs float rounding, so the fit button is off when the zoom is already the
    // optimal one.
    fitEnabled = std::fabs(clamped - opt) >= 0.001f;
    // Right after zoomOneToOne the view may not have its new size yet, and the comparison above
    // would still offer the button. The flag keeps it off for this one update and is cleared at
    // the end.
    oneToOneEnabled = !atOneToOne && !m_isJustZoomedActual;
  }
  if (m_viewer) m_viewer->setZoomControlStates(oneToOneEnabled, fitEnabled);
  m_isJustZoomedActual = false;
}

void HVViewerRendererViewOpenGL::zoomOneToOne() {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  zLog(kTag, this, 3, "ZOOM: one to one.");
  if (m_isFullscreenMode) {
    // The remote screen is smaller than a full-screen view here. With enlarging off and both
    // limits at 1, the zoom cannot leave one to one until zoomFit or a reshape sets things anew.
    if (m_isSuperZoomEnabled) {
      if (HVGLScrollRenderer* screen = m_renderer->screenTree()) screen->setSuperZoomEnabled(false);
      m_renderer->setMinimumZoomScale(1);
      m_renderer->setMaximumZoomScale(1);
    }
  } else {
    const ZIntRect fb = logicalRect();
    const ZSize size{static_cast<double>(fb.size.width), static_cast<double>(fb.size.height)};
    // If the window cannot take the remote size, as on a smaller desktop, its shape need no longer
    // match the remote screen. The aspect mode goes off and the update lifts the constraint.
    if (m_windowController && !m_windowController->resizeWindowWithContentSize(size, false)) {
      m_isAspectResizeMode = false;
      updateWindowAspectRatio();
    }
    m_isJustZoomedActual = true;
  }
  m_renderer->zoomOneToOne(false);
}

void HVViewerRendererViewOpenGL::zoomFit() {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  // Undoes the switch made by zoomOneToOne, which turns enlarging off in the scene but leaves
  // m_isSuperZoomEnabled true.
  if (m_isSuperZoomEnabled)
    if (HVGLScrollRenderer* screen = m_renderer->screenTree()) screen->setSuperZoomEnabled(true);
  const float opt = optimalScale();
  zLog(kTag, this, 3, "ZOOM: fit, optimal scale: %.3f.", static_cast<double>(opt));
  m_renderer->zoomFit(false, false, opt);
  m_renderer->leaveOneToOneMode();
  m_isAspectResizeMode = true;
  updateWindowAspectRatio();
  if (m_windowController) m_windowController->resizeWindowWithAspectForceFit();
}

void HVViewerRendererViewOpenGL::setFullscreenMode(bool fullscreen) {
  // Changes the flag alone. The aspect constraint and the toolbar follow at the next
  // updateRendererFrame.
  if (fullscreen != m_isFullscreenMode) m_isFullscreenMode = fullscreen;
}

void HVViewerRendererViewOpenGL::setWindowTabbed(bool tabbed) {
  m_isWindowTabbed = tabbed;
  updateWindowAspectRatio();
}

void HVViewerRendererViewOpenGL::windowWillStartResize() {
  m_inLiveResize = true;
  if (m_renderer) m_renderer->setLiveResize(false, false);
}

void HVViewerRendererViewOpenGL::windowDidEndResize() {
  m_inLiveResize = false;
  if (m_renderer) m_renderer->setLiveResize(true, true);
  // The pointer may have ended up outside the window during the resize without a leave reaching
  // the view.
  checkIfMouseOutsideAfterResize();
}

// ---- Cursor ----

void HVViewerRendererViewOpenGL::updateSystemCursor() {
  // The cursor depends on these three flags, so code that changes one of them calls this
  // afterwards.
  m_cursor.update(widget(), HVViewerCursor::Pointer{m_isMouseIn, m_isObserveMode, m_isFocused});
}

void HVViewerRendererViewOpenGL::setShowSystemCursor(bool show) {
  if (m_cursor.setShowSystemCursor(show)) updateSystemCursor();
}

void HVViewerRendererViewOpenGL::hideRendererCursor() {
  if (m_renderer) m_renderer->hideLocalCursor();
}

void HVViewerRendererViewOpenGL::updateCursorBitmap(ZBitmap* bitmap, const ZIntPoint& hotSpot,
                                                    double scale) {
  if (!m_cursor.setRemotePicture(bitmap, hotSpot, scale)) return;
  // The system cursor is renewed even while drawing is stopped; only the cursor drawn in the scene
  // waits for it.
  updateSystemCursor();
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  // The hot spot comes in picture pixels and is divided by the scale, with the fraction cut off.
  // At scale 2 a hot spot of 16 becomes 8 and 15 becomes 7, and the picture is drawn at half size
  // to match.
  m_renderer->setCursorImage(bitmap, static_cast<int64_t>(static_cast<double>(hotSpot.x) / scale),
                             static_cast<int64_t>(static_cast<double>(hotSpot.y) / scale));
  m_renderer->setCursorScale(static_cast<float>(1.0 / scale));
}

void HVViewerRendererViewOpenGL::setRendererCursorPosition(const ZIntPoint& point) {
  // A position that arrives while drawing is stopped is dropped, and m_cursorPosition keeps the
  // earlier one.
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  m_cursorPosition = point;
  m_renderer->setRemoteCursorPosition(point.x, point.y, false);
}

// ---- Notifiers and overlays ----

namespace {

// Starts from a padding of 10 above and below and 20 at the sides, which a case may then change:
// kCombining ends with 10 all round and a bottom margin of 50. A null background is simply left
// out of the dictionary.
ZSmartPtr<ZMutableDictionary> makeStyle(Style kind, ZBitmap* background) {
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  if (background) style->setObjectForKey(background, string("background").get());
  int64_t position = 0, top = 10, bottom = 10, left = 20, right = 20;
  ZSmartPtr<ZColor> color;
  switch (kind) {
    case Style::kMessage:
      position = 4;
      ZColor::whiteColor(color);
      break;
    case Style::kStatus:
      // Sets no text color, so the dictionary has no "textColor" entry; this style is used for
      // notifiers that show an icon.
      position = 0;
      top = bottom = 20;
      break;
    case Style::kCombining:
      position = 5;
      left = right = 10;
      ZColor::whiteColor(color);
      setInteger(style.get(), "marginBottom", 50);
      break;
    case Style::kShortcut:
      position = 6;
      ZColor::colorWithRGBA(color, 34, 34, 34, 255);
      break;
  }
  setInteger(style.get(), "position", position);
  if (color) style->setObjectForKey(color.get(), string("textColor").get());
  setInteger(style.get(), "paddingTop", top);
  setInteger(style.get(), "paddingBottom", bottom);
  setInteger(style.get(), "paddingLeft", left);
  setInteger(style.get(), "paddingRight", right);
  return style;
}

}  // namespace

void HVViewerRendererViewOpenGL::showMessage(const char* logLine, const char* text,
                                             double visible) {
  // The clipboard setting silences everything shown this way, so a message that must appear
  // regardless needs its own call to the renderer, as the observing and lock notifiers have. The
  // log line is separate because the text is translated.
  if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || !m_renderer) return;
  zLog(kTag, this, 3, "%s", logLine);
  ZSmartPtr<ZBitmap> background;
  image(background, "tooltip_bg");
  ZSmartPtr<ZString> shown;
  localizedString(shown, text, kNotifierContext);
  m_renderer->showNotifier(shown.get(), makeStyle(Style::kMessage, background.get()).get(), 0,
                           visible, 0.5);
}

void HVViewerRendererViewOpenGL::showClipboardSendingNotifier() {
  showMessage("show ClipboardSending notifier.", "Sending clipboard...", 1);
}
void HVViewerRendererViewOpenGL::showClipboardSendErrorNotifier() {
  showMessage("show ClipboardSendError notifier.", "Error while sending clipboard", 2);
}
void HVViewerRendererViewOpenGL::showClipboardSentNotifier() {
  showMessage("show ClipboardSent notifier.", "Clipboard sent", 1);
}
void HVViewerRendererViewOpenGL::showClipboardReceivingNotifier() {
  showMessage("show ClipboardReceiving notifier.", "Receiving clipboard...", 1);
}
void HVViewerRendererViewOpenGL::showClipboardReceivingErrorNotifier() {
  showMessage("show ClipboardReceivingError notifier.", "Error while receiving clipboard", 2);
}
void HVViewerRendererViewOpenGL::showClipboardReceivedNotifier() {
  showMessage("show ClipboardReceived notifier.", "Clipboard received", 1);
}

void HVViewerRendererViewOpenGL::showObservingNotifier(bool canInject) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  zLog(kTag, this, 3, "show Observing notifier, inject: %d.", canInject);
  ZSmartPtr<ZBitmap> icon, background;
  image(icon, "notifier_observe");
  image(background, "tooltip_bg");
  m_renderer->showStatusNotifier(icon.get(), string("").get(),
                                 makeStyle(Style::kStatus, background.get()).get(), 0, 1.5, 0.5);
  // The explanation is added only when the server cannot inject input. It uses the message style,
  // whose position differs from that of the icon above, so both can be seen together.
  if (canInject) return;
  ZSmartPtr<ZString> format, text;
  localizedString(format,
                  "You cannot control this workload, because you must grant Accessibility system "
                  "permission to the Wendrow Agent. <a href='%N'>Learn more</a>",
                  "[Common] Renderer View - Notifier");
  // The page takes the place of %N, so a translation has to keep that marker. A click on the link
  // comes back through rendererTooltipLinkClicked.
  ZString::stringWithFormat(text, format.get(), string(kPermissionHelpPage).get());
  m_renderer->showNotifier(text.get(), makeStyle(Style::kMessage, background.get()).get(), 0, 1.5,
                           0.5);
}

void HVViewerRendererViewOpenGL::showLockStateChangedNotifier(bool locked) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  zLog(kTag, this, 3, "show LockStateChanged notifier.");
  ZSmartPtr<ZBitmap> icon, background;
  image(icon, locked ? "notifier_lock" : "notifier_unlock");
  image(background, "tooltip_bg");
  m_renderer->showStatusNotifier(icon.get(), string("").get(),
                                 makeStyle(Style::kStatus, background.get()).get(), 0, 1.5, 0.5);
}

void HVViewerRendererViewOpenGL::showCombiningStringNotifier(ZString* text) {
  if (!m_renderer) return;
  if (!text || text->length() == 0) {
    m_renderer->hideCombiningNotifier();
    return;
  }
  ZSmartPtr<ZBitmap> background;
  image(background, "combining_tooltip_bg");
  m_renderer->showCombiningNotifier(text, makeStyle(Style::kCombining, background.get()).get());
}

void HVViewerRendererViewOpenGL::showMappedShortcutNotifier(ZString* text) {
  if (!m_renderer) return;
  ZSmartPtr<ZBitmap> background;
  image(background, "shortcut_tooltip_bg");
  m_renderer->showNotifier(text, makeStyle(Style::kShortcut, background.get()).get(), 0, 1, 0.3);
}

void HVViewerRendererViewOpenGL::showConnectionInfoPanel(ZBitmap* icon, ZString* title,
                                                         ZString* subtitle, ZString* details) {
  if (m_renderer) m_renderer->showConnectionInfoPanel(icon, title, subtitle, details);
}

void HVViewerRendererViewOpenGL::hideConnectionInfoPanel() {
  if (m_renderer) m_renderer->hideConnectionInfoPanel();
}

void HVViewerRendererViewOpenGL::setReconnectString(ZString* text) {
  if (m_renderer) m_renderer->setReconnectText(text, true);
}

void HVViewerRendererViewOpenGL::showDisplaySleepDimmer() {
  if (!m_renderer) return;
  ZSmartPtr<ZBitmap> icon;
  image(icon, "notifier_display_sleep");
  m_renderer->setDisplaySleepDimmerImage(icon.get());
  // The sleep dimmer borrows the overlay text of the reconnect dimmer, with false as the second
  // argument where setReconnectString passes true. The two share one text: whichever is set last
  // counts, and hideDisplaySleepDimmer also removes a reconnect text.
  m_renderer->setReconnectText(string("").get(), false);
}

void HVViewerRendererViewOpenGL::hideDisplaySleepDimmer() {
  if (m_renderer) m_renderer->setReconnectText(nullptr, false);
}

void HVViewerRendererViewOpenGL::setRecordingActive(bool active) {
  if (m_renderer) m_renderer->setRecordingVisible(active);
}

void HVViewerRendererViewOpenGL::captureScreenshot(ZSmartPtr<ZBitmap>& out, const ZIntSize& size) {
  out = nullptr;
  GtkWidget* area = widget();
  // On any of these out stays null, so callers must test it. An unrealized area has no context to
  // draw with.
  if (!m_renderer || !area || !gtk_widget_get_realized(area) || glError()) return;
  // The renderer draws with the area's context.
  gtk_gl_area_make_current(GTK_GL_AREA(area));
  m_renderer->renderScreenshot(out, size.width, size.height);
  // The next frame draws into the area's own buffer again, whole.
  m_renderer->renderManager()->setNeedsDisplay();
}

void HVViewerRendererViewOpenGL::tabletInfoString(ZSmartPtr<ZString>& out) {
  out = nullptr;
  // Gives nothing before the first pen sample has been sent, nor, by the test below, once the pen
  // has left.
  if (!m_wasTabletProximityEventSent) return;
  ZSmartPtr<HVApplication> application;
  HVApplication::shared(application);
  const ZTabletProximityEvent proximity =
      application ? application->lastProximityEvent() : ZTabletProximityEvent{};
  if (!proximity.m_enterProximity) return;
  const ZTabletPointEvent point = application ? application->lastPointEvent() : ZTabletPointEvent{};
  char text[160];
  // Pointer type, pressed buttons, pressure and the two tilts: type 1, no buttons, half pressure
  // and tilts of 0.1 and -0.2 read "1 B 0 P 0.500, T 0.100 -0.200". A longer result would be cut
  // off at the buffer's end.
  snprintf(text, sizeof text, "%d B %d P %.3f, T %.3f %.3f", proximity.m_pointerType,
           point.m_pressedButtons, point.m_pressure, point.m_tiltX, point.m_tiltY);
  ZString::stringWithUTF8String(out, text);
}
