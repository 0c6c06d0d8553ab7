/*
 * Runs the GTK window of one session: a column of menu bar, toolbar row and OpenGL content, built
 * on the first call of window(). Resizing goes from a wanted content size through the work area
 * limits to setFrame(), which asks the X server. GTK's signals come back through the window event
 * methods, which store the geometry, inform the viewer and write the X11 size hints again. Closing
 * informs the viewer once and hides the window; cleanup() destroys it and lets go of the viewer.
 * Methods check for a missing window, view or viewer, since calls can come before loading or after
 * cleanup.
 */
#include "viewer/window/HVViewerWindowController.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

#include "app/ports/HVPlatformHelper.h"
#include "app/shell/HVApplication.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "platform/appkit/controls/ZWindowMenuBar.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "viewer/view/HVPlayerPanel.h"
#include "viewer/display/HVViewerLockMessageRequester.h"
#include "viewer/display/HVViewerPrintSheetController.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"
#include "viewer/window/HVCocoaViewer.h"
#include "viewer/window/HVViewerToolbarController.h"

Z_CLASS_NAME_DEF(HVViewerWindowController);

namespace {

const char kTag[] = "ViewerWindow";

// For the log, in whole pixels: origin 10, 20 and size 800 by 600 give "{{10, 20}, {800, 600}}". A
// text too long for the buffer is cut by snprintf.
std::string rectText(const ZRect& r) {
  char text[96];
  snprintf(text, sizeof text, "{{%.0f, %.0f}, {%.0f, %.0f}}", r.origin.x, r.origin.y,
           r.size.width, r.size.height);
  return text;
}

std::string sizeText(const ZSize& s) {
  char text[64];
  snprintf(text, sizeof text, "{%.0f, %.0f}", s.width, s.height);
  return text;
}

// Null for a missing window and for a display that is not X11. Callers then skip their Xlib calls
// and keep to what GTK alone can do.
Display* xDisplayOf(GtkWindow* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : nullptr;
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// Stored as a float, which holds whole numbers exactly up to 16777216, far beyond any screen
// coordinate.
void setNumber(ZMutableDictionary* d, const char* key, float value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  d->setObjectForKey(n, hvKey(key));
}

void localized(ZSmartPtr<ZString>& out, const char* text, const char* comment) {
  localizedString(out, text, comment);
}

}  // namespace

// Makes no window yet: the content rectangle waits for loadWindow(). The toolbar controller exists
// from here on, so a model can be set before the window is loaded.
HVViewerWindowController::HVViewerWindowController(HVCocoaViewer* viewer,
                                                   const ZRect& initialContentRect,
                                                   const Services& services)
    : m_viewer(viewer), m_services(services), m_initialContentRect(initialContentRect) {
  zLog(kTag, this, 3, "init.");
  // Filled in before the toolbar controller is made, because that one is handed the same helper.
  if (!m_services.platform) HVPlatformHelper::instance(m_services.platform);
  m_toolbarController = new HVViewerToolbarController(viewer, m_services.platform);
  // The callback holds a bare pointer to this controller. The destructor and cleanup() both clear
  // it, since the toolbar controller is reference counted and may live longer.
  m_toolbarController->setAfterUse([this] { focusContent(); });
}

HVViewerWindowController::~HVViewerWindowController() {
  zLog(kTag, this, 3, "dealloc.");
  m_toolbarController->setAfterUse(nullptr);
  if (m_titleSource) g_source_remove(m_titleSource);
  // True only when cleanup() did not run, as it leaves m_window null. The handlers come off before
  // the window is destroyed, or its last signals would call into an object already being torn
  // down.
  if (m_window) {
    g_object_set_data(G_OBJECT(m_window), MHVTerminationVeto::kWindowControllerKey, nullptr);
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_window_destroy(m_window);
    g_object_unref(m_window);
  }
}

void HVViewerWindowController::settings(ZSmartPtr<ZAppSettings>& out) {
  out = m_services.settings;
  if (!out) ZAppSettings::shared(out);
}

// Loads the window on first use. The geometry readers test m_window themselves instead of calling
// this, so that asking for a frame does not create a window.
GtkWindow* HVViewerWindowController::window() {
  ZAssertMainThread();
  if (!m_window) loadWindow();
  return m_window;
}

HVViewerRendererViewProtocol* HVViewerWindowController::rendererView() const {
  ZAssertMainThread();
  return m_rendererView.get();
}

void HVViewerWindowController::loadWindow() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "creating window with contentRect: %s.", rectText(m_initialContentRect).c_str());
  m_window = GTK_WINDOW(gtk_window_new());
  // GTK owns a toplevel window until gtk_window_destroy(). This second reference keeps m_window
  // valid after that, until the matching unref in cleanup() or the destructor.
  g_object_ref(m_window);
  gtk_window_set_resizable(m_window, TRUE);
  // The window carries its controller until cleanup(): the application's
  // quit finds the sessions that want the user's word there.
  g_object_set_data(G_OBJECT(m_window), MHVTerminationVeto::kWindowControllerKey,
                    static_cast<MHVTerminationVeto*>(this));
  // The application's key filter sees the window's keys before its
  // widgets: chords and keys the session's keyboard mode sends go to the
  // focused session from there.
  ZSmartPtr<HVApplication> application;
  HVApplication::shared(application);
  if (application) application->attachToWindow(m_window);
  // The order of appending is the order from top to bottom: menu bar, toolbar, and later the
  // session's content from createRendererView().
  m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_window_set_child(m_window, m_box);
  // The application's menu, where the desktop does not show it.
  m_menuBar = zWindowMenuBarNew();
  if (m_menuBar) gtk_box_append(GTK_BOX(m_box), m_menuBar);
  // A recording's controls are its playback panel: no toolbar.
  if (!(m_viewer && m_viewer->isPlayingRecording())) {
    // The row may be wider than the window: it is clipped rather than
    // making the window wider than the session needs.
    m_toolbarHolder = gtk_scrolled_window_new();
    // The external policy lets the row be wider than its holder without showing a scroll bar;
    // vertically there is no scrolling, so the holder takes the row's height.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_toolbarHolder), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(m_toolbarHolder), TRUE);
    // Remembered to recognise a new row in setToolbarModel(). While a recording is played it is
    // not set, and neither is the holder.
    m_toolbar = m_toolbarController->toolbar();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(m_toolbarHolder), m_toolbar);
    gtk_box_append(GTK_BOX(m_box), m_toolbarHolder);
  }
  // Has to come after the menu bar and toolbar are in place, because their measured height is
  // added. With 60 pixels of both, content of 800 by 600 asks for a window of 800 by 660.
  const ZSize frameSize = frameSizeForContent(m_initialContentRect.size);
  gtk_window_set_default_size(m_window, static_cast<int>(frameSize.width),
                              static_cast<int>(frameSize.height));

  g_signal_connect(m_window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer c) -> gboolean {
                     auto* self = static_cast<HVViewerWindowController*>(c);
                     // Telling the viewer may release this controller or run cleanup(), so a
                     // reference is held for the whole handler and m_window is tested again
                     // afterwards.
                     ZSmartPtr<HVViewerWindowController> hold = self;
                     if (self->windowShouldClose()) {
                       self->windowWillClose();
                       if (self->m_window) gtk_widget_set_visible(GTK_WIDGET(self->m_window), FALSE);
                     }
                     // The window is destroyed by cleanup(), not by GTK.
                     return TRUE;
                   }),
                   this);
  // The property changes both when focus comes and when it goes, so the handler reads the current
  // value to tell which of the two it was.
  g_signal_connect(m_window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer c) {
                     auto* self = static_cast<HVViewerWindowController*>(c);
                     if (gtk_window_is_active(GTK_WINDOW(w))) self->windowDidBecomeKey();
                     else self->windowDidResignKey();
                   }),
                   this);
  // Fires once the property has changed, so despite the name of windowWillEnterFullScreen() the
  // window already counts as fullscreen when it runs.
  g_signal_connect(m_window, "notify::fullscreened", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer c) {
                     auto* self = static_cast<HVViewerWindowController*>(c);
                     if (gtk_window_is_fullscreen(GTK_WINDOW(w))) self->windowWillEnterFullScreen();
                     else self->windowDidExitFullScreen();
                   }),
                   this);
  // The surface exists only from realize on, and realizing again makes a new one. Its handlers are
  // therefore connected here and taken off in "unrealize".
  g_signal_connect(m_window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer c) {
                     auto* self = static_cast<HVViewerWindowController*>(c);
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
                     g_signal_connect(surface, "layout", G_CALLBACK(+[](GdkSurface*, int, int, gpointer c) {
                                        static_cast<HVViewerWindowController*>(c)->windowDidResize();
                                      }),
                                      c);
                     g_signal_connect(surface, "notify::state", G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer c) {
                                        auto* self = static_cast<HVViewerWindowController*>(c);
                                        // The signal comes for a change of any state bit, focus
                                        // included. Comparing with the stored flag lets through
                                        // just the changes of the minimized bit.
                                        const bool minimized =
                                            gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED;
                                        if (minimized != self->m_isMinimized) {
                                          self->m_isMinimized = minimized;
                                          if (minimized) self->windowDidMiniaturize();
                                          else self->windowDidDeminiaturize();
                                        }
                                      }),
                                      c);
                     // The first moment there is an X window to carry hints; earlier calls
                     // returned without effect.
                     self->applySizeHints();
                   }),
                   this);
  // Handlers run before GTK's own unrealize step drops the surface, so it can still be fetched and
  // disconnected.
  g_signal_connect(m_window, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer c) {
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
                     if (surface) g_signal_handlers_disconnect_by_data(surface, c);
                   }),
                   this);

  zLog(kTag, this, 3, "setting window: {%p}.", static_cast<void*>(m_window));
  // Gives windowState() values before the first layout. No size is allocated yet, so frame()
  // answers with the default size set above.
  storeCurrentWindowState();
}

// Builds the session's view and puts it below the toolbar. On failure the viewer is told and the
// window stays without content. The player panel has to wait for the view's scene, so it may be
// made some frames after this returns.
void HVViewerWindowController::createRendererView(HVGLRenderer* renderer, bool isPlayer) {
  ZAssertMainThread();
  m_isPlayer = isPlayer;
  // Called for its effect: the box the view is appended to exists only once the window is loaded.
  window();
  ZSmartPtr<ZString> error;
  HVViewerRendererViewOpenGL::Services services;
  services.platform = m_services.platform;
  services.settings = m_services.settings;
  // One view class here: the OpenGL view is the only one this platform has.
  HVViewerRendererViewOpenGL::create(m_rendererView, ZRect{{0, 0}, {0, 0}}, m_viewer, renderer,
                                     error, services);
  // An error text counts as failure even if a view came back, so the view is dropped before the
  // viewer hears of it.
  if (!m_rendererView || error) {
    zLog(kTag, this, 3, "OpenGL renderer init failed too, stopping.");
    m_rendererView = nullptr;
    if (m_viewer) m_viewer->rendererError(error);
    return;
  }
  m_rendererView->setWindowController(this);
  // A GTK window is never one of several tabs.
  m_rendererView->setWindowTabbed(false);
  GtkWidget* content = m_rendererView->widget();
  // Expanding both ways gives the content all the space the menu bar and toolbar leave over.
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  // setContentAspectRatio() may have run before there was a view; the minimum it worked out is
  // applied now.
  gtk_widget_set_size_request(content, static_cast<int>(m_contentMinSize.width),
                              static_cast<int>(m_contentMinSize.height));
  gtk_box_append(GTK_BOX(m_box), content);
  // Typing goes to the session from the start, not to the toolbar.
  focusContent();
  // The panel's scene objects need the renderer's scene, which the view
  // makes once GL is up (at realize here, not when the view is made).
  ZSmartPtr<HVGLRenderer> holdRenderer = renderer;
  whenReady([this] { return m_rendererView && m_rendererView->isSceneReady(); },
            [this, holdRenderer, isPlayer] {
              // The viewer may be gone by the time the scene is ready.
              if (!m_viewer) return;
              m_panelController = new HVPlayerPanel(holdRenderer, m_viewer);
              if (isPlayer) holdRenderer->setPlayerPanel(m_panelController->panel());
              if (isPlayer) m_viewer->updatePlayerPanel(true);
            },
            m_panelTick);
}

void HVViewerWindowController::focusContent() {
  ZAssertMainThread();
  // Does nothing before the view is made and after cleanup(), so the toolbar's callback may call
  // it at any time.
  if (m_window && m_rendererView) gtk_window_set_focus(m_window, m_rendererView->widget());
}

// Runs the function at once if the condition already holds, otherwise asks again on every frame of
// the content widget. The tick reference must name a member of this controller: its address is
// kept in the record below until the callback ends. Without a view the function is dropped.
void HVViewerWindowController::whenReady(std::function<bool()> ready, std::function<void()> function,
                                         unsigned& tick) {
  GtkWidget* content = m_rendererView ? m_rendererView->widget() : nullptr;
  if (!content) return;
  if (ready()) {
    function();
    return;
  }
  // The reference to the controller closes a circle: controller, view, widget, callback, record,
  // controller. It opens when the callback ends or when cleanup() removes it.
  struct Pending {
    ZSmartPtr<HVViewerWindowController> controller;
    std::function<bool()> ready;
    std::function<void()> function;
    unsigned* tick;
  };
  // One waiting function per tick variable: a new request replaces the old one, whose function
  // then never runs.
  if (tick) gtk_widget_remove_tick_callback(content, tick);
  tick = gtk_widget_add_tick_callback(
      content,
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        if (!pending->ready()) return G_SOURCE_CONTINUE;
        *pending->tick = 0;
        // Moved to a local first, since the function may tear the widget down and the record with
        // it. Nothing of the record is touched after the call.
        std::function<void()> f = std::move(pending->function);
        f();
        return G_SOURCE_REMOVE;
      },
      new Pending{this, std::move(ready), std::move(function), &tick},
      +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// Runs the function once the content has a real size: at once, or in the first frame whose layout
// gives it one. Only one watch exists at a time, so a new call cancels the previous. With no view
// or no frame clock the function is dropped.
void HVViewerWindowController::whenContentLaidOut(std::function<void()> function) {
  ZAssertMainThread();
  GtkWidget* content = m_rendererView ? m_rendererView->widget() : nullptr;
  if (!content) return;
  stopLayoutWatch();
  if (laidOut(content)) {
    function();
    return;
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(content);
  if (!clock) return;
  // Unlike the record in whenReady(), this one holds a bare pointer; cleanup() has to stop the
  // watch while the controller is still there.
  struct Pending {
    HVViewerWindowController* controller;
    GtkWidget* content;
    std::function<void()> function;
  };
  // After GTK's own layout handlers: the sizes of this frame are given.
  m_layoutClock = GDK_FRAME_CLOCK(g_object_ref(clock));
  m_layoutHandler = g_signal_connect_data(
      clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Stays connected, so the next frame's layout asks again.
        if (!laidOut(pending->content)) return;
        // The function may release the controller. It is moved out of the record first, because
        // stopping the watch ends the record's life.
        ZSmartPtr<HVViewerWindowController> hold = pending->controller;
        std::function<void()> f = std::move(pending->function);
        // Frees the pending record.
        hold->stopLayoutWatch();
        f();
      }),
      new Pending{this, content, std::move(function)},
      +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_AFTER);
}

// A widget without an allocation reports 0, and a side of a single pixel does not count either: 1
// by 600 is not laid out, 2 by 2 is.
bool HVViewerWindowController::laidOut(GtkWidget* content) {
  return gtk_widget_get_width(content) > 1 && gtk_widget_get_height(content) > 1;
}

void HVViewerWindowController::stopLayoutWatch() {
  if (!m_layoutClock) return;
  // The members are cleared before the disconnect, which may free the record, so a nested call
  // finds no watch and returns.
  GdkFrameClock* clock = m_layoutClock;
  const unsigned long handler = m_layoutHandler;
  m_layoutClock = nullptr;
  m_layoutHandler = 0;
  g_signal_handler_disconnect(clock, handler);
  g_object_unref(clock);
}

// ---- Toolbar and title ----

void HVViewerWindowController::setToolbarModel(ZDictionary* model) {
  ZAssertMainThread();
  // The controller takes the model in either case; only then does a missing toolbar, as with a
  // recording, end the call. An equal model ends it too.
  if (!m_toolbarController->setModel(model) || !m_toolbar) return;
  GtkWidget* row = m_toolbarController->toolbar();
  // The same row means that its controls were updated in place and the holder still shows them.
  if (row == m_toolbar) return;
  m_toolbar = row;
  // Replaces the old row in the holder. The new one may have another height, which the size hints
  // carry as their base.
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(m_toolbarHolder), m_toolbar);
  applySizeHints();
}

void HVViewerWindowController::updateRecControl(ZString* text) {
  ZAssertMainThread();
  m_toolbarController->updateRecControl(text);
}

// Name "Office", number 2, protocol "VNC" and extra "locked" give "Office [2] (VNC) - locked". A
// number of 0 or less and a null extra leave their parts out.
std::string HVViewerWindowController::composeTitle(const std::string& name,
                                                   const std::string& protocol,
                                                   const ZString* extra, int32_t number) {
  ZAssertMainThread();
  std::string title = name;
  if (number > 0) title += " [" + std::to_string(number) + "]";
  title += " (" + protocol + ")";
  if (extra) title += " - " + extra->stdString();
  return title;
}

void HVViewerWindowController::setWindowTitleForSettings(RFBServerSettings* settings,
                                                         ZString* extra, int32_t number) {
  ZAssertMainThread();
  ZSmartPtr<ZString> name, protocol;
  if (settings) {
    settings->name(name);
    settings->connectionTypeDisplayName(protocol);
  }
  // Stored first and shown later: the delayed update reads this member when it fires, so the
  // newest title wins.
  m_windowTitle = composeTitle(name ? name->stdString() : std::string(),
                               protocol ? protocol->stdString() : std::string(), extra, number);
  if (!isFullscreen()) {
    updateWindowTitle();
    return;
  }
  // The title bar comes back after the switch; the title is set then.
  if (m_titleSource) g_source_remove(m_titleSource);
  // Fires once, after 200 ms. The id is cleared inside the callback because a finished source must
  // not be removed again; cleanup() and the destructor remove one still waiting, as it holds a
  // bare pointer.
  m_titleSource = g_timeout_add(200, +[](gpointer c) -> gboolean {
    auto* self = static_cast<HVViewerWindowController*>(c);
    self->m_titleSource = 0;
    self->updateWindowTitle();
    return G_SOURCE_REMOVE;
  }, this);
}

void HVViewerWindowController::updateWindowTitle() {
  ZAssertMainThread();
  if (m_window) gtk_window_set_title(m_window, m_windowTitle.c_str());
}

bool HVViewerWindowController::isFullscreen() const {
  ZAssertMainThread();
  // GTK's own state, as opposed to m_isFullscreenOrIntermediate, which changes in the two
  // fullscreen handlers.
  return m_window && gtk_window_is_fullscreen(m_window);
}

// ---- Geometry ----

double HVViewerWindowController::toolbarHeight() {
  // The height of everything above the content, menu bar included, despite the name. All
  // conversions between frame and content sizes go through this value.
  const double menuBar = zWindowMenuBarHeight(m_menuBar);
  if (!m_toolbarHolder || !gtk_widget_get_visible(m_toolbarHolder)) return menuBar;
  int minimum = 0, natural = 0;
  // Measured rather than read from the allocation, so it works before the first layout too. A menu
  // bar of 24 and a row of 36 natural pixels make 60.
  gtk_widget_measure(m_toolbarHolder, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
  return menuBar + static_cast<double>(natural);
}

// "Frame" here means the GTK window without the manager's decoration. With 60 pixels above the
// content, 800 by 600 becomes 800 by 660, and contentSizeForFrame() undoes it.
ZSize HVViewerWindowController::frameSizeForContent(const ZSize& content) {
  return ZSize{content.width, content.height + toolbarHeight()};
}

ZSize HVViewerWindowController::contentSizeForFrame(const ZSize& frame) {
  // A frame lower than the toolbar gives a height of 0, not a negative one; fitContentSize() later
  // raises that to 1.
  return ZSize{frame.width, std::max(0.0, frame.height - toolbarHeight())};
}

ZSize HVViewerWindowController::minContentSizeForAspect(float ratio) {
  ZAssertMainThread();
  // The shorter side's minimum follows from the longer one's. A ratio of 2 gives a height of half
  // kMinContentWidth, a ratio of 0.5 a width of half kMinContentHeight. The ratio must not be 0.
  if (ratio > 1) return ZSize{kMinContentWidth, std::ceil(kMinContentWidth / ratio)};
  return ZSize{std::ceil(kMinContentHeight * ratio), kMinContentHeight};
}

// Sets the rule for later resizes and does not resize by itself. A ratio of 0 turns the rule off
// and leaves the last minimum size in force.
void HVViewerWindowController::setContentAspectRatio(float ratio, bool forced) {
  ZAssertMainThread();
  // Unless forced, a change below 0.001 is ignored, and so is any change in fullscreen: it is not
  // remembered for later either.
  if (!forced && (std::fabs(m_contentAspectRatio - ratio) < 0.001f || isFullscreen())) return;
  m_contentAspectRatio = ratio;
  if (ratio == 0) {
    zLog(kTag, this, 3, "disabling aspect resize.");
  } else {
    m_contentMinSize = minContentSizeForAspect(ratio);
    zLog(kTag, this, 3, "setting contentAspectRatio to %f, contentMinSize to %s.", ratio,
         sizeText(m_contentMinSize).c_str());
    if (m_rendererView)
      gtk_widget_set_size_request(m_rendererView->widget(), static_cast<int>(m_contentMinSize.width),
                                  static_cast<int>(m_contentMinSize.height));
  }
  applySizeHints();
}

// Writes the aspect, base, minimum and maximum sizes the window manager should obey. Called again
// after each change of what they depend on: ratio, toolbar, fullscreen, autofit, and every layout.
void HVViewerWindowController::applySizeHints() {
  Display* display = xDisplayOf(m_window);
  const unsigned long id = xid();
  if (!display || !id) return;
  XSizeHints hints{};
  long supplied = 0;
  // Starts from the hints already on the window, so fields that are not set here keep GTK's
  // values.
  if (!XGetWMNormalHints(display, id, &hints, &supplied)) hints.flags = 0;
  const bool aspect = isAspectKept();
  if (aspect) {
    // The ratio applies to the size less the base: the toolbar's height.
    const int scale = 10000;
    // X wants the ratio as two integers: 16 to 9 becomes 17778 over 10000. Equal lowest and
    // highest values leave the manager no other ratio.
    const int across = static_cast<int>(std::lround(m_contentAspectRatio * scale));
    hints.flags |= PAspect | PBaseSize | PMinSize;
    hints.min_aspect.x = hints.max_aspect.x = across;
    hints.min_aspect.y = hints.max_aspect.y = scale;
    hints.base_width = 0;
    hints.base_height = static_cast<int>(toolbarHeight());
    hints.min_width = static_cast<int>(m_contentMinSize.width);
    hints.min_height = static_cast<int>(m_contentMinSize.height) + hints.base_height;
    // Fitting the ratio, the manager may grow one side: never past the
    // work area.
    const ZRect room = roomForFrame();
    // A maximum below the minimum would contradict itself, so on a work area too small for the
    // minimum no maximum is given.
    if (room.size.width >= hints.min_width && room.size.height >= hints.min_height) {
      hints.flags |= PMaxSize;
      hints.max_width = static_cast<int>(room.size.width);
      hints.max_height = static_cast<int>(room.size.height);
    } else {
      hints.flags &= ~PMaxSize;
    }
  } else {
    // The minimum size stays as it was read; only the limits that follow from the ratio are
    // lifted.
    hints.flags &= ~(PAspect | PBaseSize | PMaxSize);
  }
  XSetWMNormalHints(display, id, &hints);
  // Xlib buffers requests; this sends them now without waiting for an answer.
  XFlush(display);
}

// Moves the frame into the given area first and shrinks it only if it is still too big. In an area
// of 1920 by 1050 at 0, 30, a frame of 800 by 600 at 1500, -20 ends at 1120, 30 in its full size.
ZRect HVViewerWindowController::ensureWindowFrame(ZRect f, const ZRect& v) {
  ZAssertMainThread();
  const double vRight = v.origin.x + v.size.width, vBottom = v.origin.y + v.size.height;
  if (f.origin.x >= v.origin.x && f.origin.y >= v.origin.y &&
      f.origin.x + f.size.width <= vRight && f.origin.y + f.size.height <= vBottom)
    return f;
  if (f.origin.x < v.origin.x) f.origin.x = v.origin.x;
  if (f.origin.y < v.origin.y) f.origin.y = v.origin.y;
  if (f.origin.x + f.size.width > vRight) {
    f.origin.x -= f.origin.x + f.size.width - vRight;
    // Moved left past the area's edge, the frame is wider than the area: a width of 2000 in 1920
    // puts the origin at -80, so 80 are cut off and it starts at 0. Height is handled the same way
    // below.
    if (f.origin.x < v.origin.x) {
      f.size.width -= v.origin.x - f.origin.x;
      f.origin.x = v.origin.x;
    }
  }
  if (f.origin.y + f.size.height > vBottom) {
    f.origin.y -= f.origin.y + f.size.height - vBottom;
    if (f.origin.y < v.origin.y) {
      f.size.height -= v.origin.y - f.origin.y;
      f.origin.y = v.origin.y;
    }
  }
  zLog(kTag, nullptr, 3, "resulting frame: %.0f:%.0f %.0fx%.0f.", f.origin.x, f.origin.y,
       f.size.width, f.size.height);
  return f;
}

void HVViewerWindowController::resizeWindowWithAspect() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "resizeWindowWithAspect, aspect ratio: %f.", m_contentAspectRatio);
  if (m_contentAspectRatio == 0 || isFullscreen()) return;
  // The width leads and the height follows: 1280 wide at a ratio of 1.6 asks for 800.
  const double width = contentSize().width;
  resizeWindowWithContentSize(ZSize{width, width / m_contentAspectRatio}, false);
}

void HVViewerWindowController::resizeWindowWithAspectForceFit() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "resizeWindowWithAspectFF, aspect ratio: %f.", m_contentAspectRatio);
  if (m_contentAspectRatio == 0 || isFullscreen()) return;
  const double width = contentSize().width;
  resizeWindowWithContentSize(ZSize{width, width / m_contentAspectRatio}, true);
}

ZSize HVViewerWindowController::sizeWithContentAspect(const ZSize& size) const {
  ZAssertMainThread();
  // Leaves the size alone while the ratio is not enforced, which also rules out a division by
  // zero.
  if (!isAspectKept()) return size;
  return ZSize{size.width, size.width / m_contentAspectRatio};
}

// Cuts a content size down to the limit and never enlarges it beyond the one pixel minimum.
// Without the aspect rule the sides are cut independently.
ZSize HVViewerWindowController::fitContentSize(const ZSize& requested, const ZSize& limit,
                                               bool keepAspect) {
  ZAssertMainThread();
  if (requested.width <= limit.width && requested.height <= limit.height) return requested;
  ZSize size{std::min(requested.width, limit.width), std::min(requested.height, limit.height)};
  if (keepAspect && requested.width > 0 && requested.height > 0) {
    // Shrunk as a whole: cut on one side only, the remote screen would not
    // fill the window, and the manager's aspect rule could grow it again.
    // The side that binds takes the limit exactly.
    const double ratio = requested.width / requested.height;
    // Multiplied crosswise to find the binding side. For 2000 by 1000 in 1200 by 800, 1600000
    // against 1200000 makes the width bind: 1200 by 600. For 1000 by 1000 the height binds: 800 by
    // 800.
    if (requested.width * limit.height >= requested.height * limit.width)
      size = ZSize{limit.width, std::floor(limit.width / ratio)};
    else
      size = ZSize{std::floor(limit.height * ratio), limit.height};
  }
  // The limit may be 0 high when the toolbar fills the whole work area.
  return ZSize{std::max(1.0, size.width), std::max(1.0, size.height)};
}

bool HVViewerWindowController::resizeWindowWithContentSize(const ZSize& requested, bool forceFit) {
  ZAssertMainThread();
  // The minimum comes first, so the comparison for the result below is with this raised size and
  // not with the one requested.
  const ZSize size{std::max(requested.width, m_contentMinSize.width),
                   std::max(requested.height, m_contentMinSize.height)};
  zLog(kTag, this, 3, "resizing window content to %f x %f.", size.width, size.height);
  // Even a forced size stays inside the work area, or part of the session
  // and of the window's edges would be out of reach.
  const ZRect room = roomForFrame();
  // An empty room means the work area is unknown; the size is then used as it is.
  const bool bounded = room.size.width > 0 && room.size.height > 0;
  const ZSize content =
      bounded ? fitContentSize(size, contentSizeForFrame(room.size), isAspectKept()) : size;
  const bool same = content.width == size.width && content.height == size.height;
  if (!same) zLog(kTag, this, 3, "window is too large, should disable aspect resize");
  // Keeps the present origin. The content has been fitted with its ratio already, so the next step
  // normally has to move the frame and not cut it.
  ZRect next{frame().origin, frameSizeForContent(content)};
  if (bounded) next = ensureWindowFrame(next, room);
  setFrame(next);
  // True when the full size was granted. forceFit changes this answer only, not the size that was
  // set.
  return forceFit || same;
}

void HVViewerWindowController::setFrame(const ZRect& f) {
  ZAssertMainThread();
  window();
  // Sizes from an aspect ratio come out a hair below whole pixels.
  const int w = std::max(1, static_cast<int>(std::lround(f.size.width)));
  const int h = std::max(1, static_cast<int>(std::lround(f.size.height)));
  // Covers a window that has no X window yet; an existing one is also moved and resized directly
  // below, since GTK 4 has no call to place a window.
  gtk_window_set_default_size(m_window, w, h);
  Display* display = xDisplayOf(m_window);
  const unsigned long id = xid();
  if (display && id) {
    // The frame's place is the window's: unless the window asks for static
    // gravity, the manager puts its decoration's corner where asked.
    XSizeHints hints{};
    long supplied = 0;
    // With static gravity the coordinates already mean the window itself, so no decoration is
    // subtracted.
    const bool isStatic = XGetWMNormalHints(display, id, &hints, &supplied) &&
                          (hints.flags & PWinGravity) && hints.win_gravity == StaticGravity;
    const Insets e = isStatic ? Insets{} : frameExtents();
    // For a window corner at 100, 130 under a decoration 1 wide and 30 high, 99, 100 is asked for.
    // The manager puts its own corner there, and the window lands where it was wanted.
    XMoveResizeWindow(display, id, static_cast<int>(std::lround(f.origin.x - e.left)),
                      static_cast<int>(std::lround(f.origin.y - e.top)),
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(display);
  }
}

// Takes the corner of the window itself, not of its decoration, in line with what frame() reports.
void HVViewerWindowController::moveTo(const ZPoint& topLeft) {
  ZAssertMainThread();
  ZRect f{topLeft, frame().size};
  const ZRect room = roomForFrame();
  if (room.size.width > 0 && room.size.height > 0) f = ensureWindowFrame(f, room);
  setFrame(f);
}

void HVViewerWindowController::center() {
  ZAssertMainThread();
  const ZRect v = roomForFrame();
  ZRect f = frame();
  // Rounded down to whole pixels: 801 in a room of 1920 leaves 1119, so the window starts 559 from
  // the room's left edge.
  f.origin.x = v.origin.x + std::floor((v.size.width - f.size.width) / 2);
  f.origin.y = v.origin.y + std::floor((v.size.height - f.size.height) / 2);
  setFrame(f);
}

ZRect HVViewerWindowController::visibleFrame() {
  ZAssertMainThread();
  // The monitor the window is on once it is shown; the main one before.
  GdkSurface* surface = m_window && gtk_widget_get_realized(GTK_WIDGET(m_window))
                            ? gtk_native_get_surface(GTK_NATIVE(m_window))
                            : nullptr;
  GdkMonitor* monitor =
      surface ? gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface)
              : nullptr;
  // The work area leaves out desktop panels, which the monitor's full geometry would include.
  if (monitor && GDK_IS_X11_MONITOR(monitor)) {
    GdkRectangle area{};
    gdk_x11_monitor_get_workarea(monitor, &area);
    return ZRect{{static_cast<double>(area.x), static_cast<double>(area.y)},
                 {static_cast<double>(area.width), static_cast<double>(area.height)}};
  }
  ZSmartPtr<HVPlatformHelper> platform = m_services.platform;
  // An empty rectangle stands for "unknown"; the resizing and moving methods check for it before
  // they limit anything.
  if (!platform) return ZRect{};
  const ZIntRect area = platform->mainScreenWorkArea();
  return ZRect{{static_cast<double>(area.origin.x), static_cast<double>(area.origin.y)},
               {static_cast<double>(area.size.width), static_cast<double>(area.size.height)}};
}

HVViewerWindowController::Insets HVViewerWindowController::frameExtents() {
  Insets insets;
  Display* display = xDisplayOf(m_window);
  const unsigned long id = xid();
  if (!display || !id) return insets;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // GDK keeps the atom: no round trip on every layout.
  const Atom extents = gdk_x11_get_xatom_by_name_for_display(
      gtk_widget_get_display(GTK_WIDGET(m_window)), "_NET_FRAME_EXTENTS");
  // Accepted only as exactly four 32-bit cardinals; in any other case the default insets are
  // returned.
  if (XGetWindowProperty(display, id, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 4) {
    // Format 32 comes as longs; a manager's nonsense is not believed.
    const long* v = reinterpret_cast<const long*>(data);
    // A side outside 0 to 999 counts as 0, so one odd value does not spoil the other three.
    auto side = [](long value) {
      return value >= 0 && value < 1000 ? static_cast<double>(value) : 0.0;
    };
    // The property lists left, right, top, bottom, and the fields of Insets have to be in that
    // order.
    insets = Insets{side(v[0]), side(v[1]), side(v[2]), side(v[3])};
  }
  // Xlib may hand out memory even when the type or format did not match, so it is freed outside
  // the check.
  if (data) XFree(data);
  return insets;
}

// Where the undecorated window may lie. A work area of 1920 by 1050 at 0, 30, with a decoration of
// 30 on top and 1 on the other sides, leaves 1918 by 1019 at 1, 60.
ZRect HVViewerWindowController::roomForFrame() {
  ZAssertMainThread();
  ZRect room = visibleFrame();
  const Insets e = frameExtents();
  room.origin.x += e.left;
  room.origin.y += e.top;
  room.size.width = std::max(0.0, room.size.width - e.left - e.right);
  room.size.height = std::max(0.0, room.size.height - e.top - e.bottom);
  return room;
}

bool HVViewerWindowController::isAspectKept() const {
  // Both the size hints and the fitting ask here. The ratio itself survives autofit and
  // fullscreen; it is just not enforced meanwhile.
  return m_contentAspectRatio > 0 && !m_isViewAutofitted && !m_isFullscreenOrIntermediate;
}

unsigned long HVViewerWindowController::xid() {
  ZAssertMainThread();
  // 0 is no valid X window id, so callers use it for "not there yet".
  if (!m_window || !gtk_widget_get_realized(GTK_WIDGET(m_window))) return 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
  return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

ZRect HVViewerWindowController::frame() {
  ZAssertMainThread();
  ZRect f{};
  if (!m_window) return f;
  f.size = ZSize{static_cast<double>(gtk_widget_get_width(GTK_WIDGET(m_window))),
                 static_cast<double>(gtk_widget_get_height(GTK_WIDGET(m_window)))};
  // Before the first layout the widget has no size; the default size is what the window is going
  // to ask for.
  if (f.size.width <= 0 || f.size.height <= 0) {
    int w = 0, h = 0;
    gtk_window_get_default_size(m_window, &w, &h);
    f.size = ZSize{static_cast<double>(w), static_cast<double>(h)};
  }
  Display* display = xDisplayOf(m_window);
  const unsigned long id = xid();
  if (display && id) {
    int x = 0, y = 0;
    Window child = 0;
    // Translates the window's own corner to root coordinates, so the decoration is not part of the
    // result. Without an X window the origin stays at 0, 0.
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    f.origin = ZPoint{static_cast<double>(x), static_cast<double>(y)};
  }
  return f;
}

ZSize HVViewerWindowController::contentSize() {
  ZAssertMainThread();
  if (m_rendererView) {
    GtkWidget* w = m_rendererView->widget();
    // Until the view is laid out, its size is worked out from the frame less the toolbar.
    if (gtk_widget_get_width(w) > 0)
      return ZSize{static_cast<double>(gtk_widget_get_width(w)),
                   static_cast<double>(gtk_widget_get_height(w))};
  }
  return contentSizeForFrame(frame().size);
}

void HVViewerWindowController::setViewAutofitted() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "view become autofitted, disabling aspect resize.");
  // Set before the hints are written, since they depend on it. Nothing below clears the flag
  // again.
  m_isViewAutofitted = true;
  applySizeHints();
}

void HVViewerWindowController::setViewerSize(const ZSize& size) {
  ZAssertMainThread();
  const int64_t w = static_cast<int64_t>(size.width), h = static_cast<int64_t>(size.height);
  zLog(kTag, this, 3, "setViewerSize: %d x %d.", static_cast<int>(w), static_cast<int>(h));
  // Layouts come often and mostly without a new size; the viewer hears only of real changes,
  // counted in whole pixels.
  if (w == m_currentViewerSize.width && h == m_currentViewerSize.height) return;
  m_currentViewerSize = ZIntSize{w, h};
  if (m_viewer) m_viewer->setSize(w, h);
}

void HVViewerWindowController::storeCurrentWindowState() {
  ZAssertMainThread();
  m_currentWindowFrame = frame();
  m_currentContentSize = contentSize();
}

// Reports the stored geometry and not the live one. Since fullscreen layouts are not stored, a
// session ended in fullscreen still gives the size of its normal window.
void HVViewerWindowController::windowState(ZSmartPtr<ZMutableDictionary>& out) const {
  ZAssertMainThread();
  ZMutableDictionary::createEmpty(out);
  setNumber(out, "windowTopLeftX", m_currentWindowFrame.origin.x);
  // Already measured downwards from the top of the main screen.
  setNumber(out, "windowTopLeftY", m_currentWindowFrame.origin.y);
  setNumber(out, "windowWidth", m_currentWindowFrame.size.width);
  setNumber(out, "windowHeight", m_currentWindowFrame.size.height);
  setNumber(out, "contentWidth", m_currentContentSize.width);
  setNumber(out, "contentHeight", m_currentContentSize.height);
}

void HVViewerWindowController::setLastString(ZString* text) {
  ZAssertMainThread();
  m_lastString = text && text->characters() ? std::u16string(text->characters()) : std::u16string();
}

// ---- Sheets ----

void HVViewerWindowController::requestLockMessage() {
  ZAssertMainThread();
  // The callbacks keep the controller alive while the sheet is open, but not the viewer, which
  // cleanup() lets go; hence the test in each of them.
  ZSmartPtr<HVViewerWindowController> self = this;
  HVViewerLockMessageRequester::requestLockMessage(
      window(),
      [self](const ZString* message) {
        if (self->m_viewer) self->m_viewer->lockScreenWithMessage(const_cast<ZString*>(message));
      },
      [self] {
        if (self->m_viewer) self->m_viewer->cancelScreenLock();
      });
}

void HVViewerWindowController::showPrintDialog(const ZArray* printerNames, const ZString* title) {
  ZAssertMainThread();
  ZSmartPtr<HVViewerWindowController> self = this;
  HVViewerPrintSheetController::showPrintDialog(
      window(), printerNames, title, [self](int64_t action, int64_t printer) {
        if (self->m_viewer) self->m_viewer->printChoice(action, printer);
      });
}

// ---- Closing ----

int32_t HVViewerWindowController::closeDenialReason() {
  return m_viewer ? m_viewer->closeDenialReason() : 0;
}

bool HVViewerWindowController::shouldCancelAppTermination() {
  ZAssertMainThread();
  // Here any reason other than 0 stops the application from quitting, while windowShouldClose()
  // asks the user only about reasons 1 to 3.
  return closeDenialReason() != 0;
}

// The same steps as the window's close button: ask, inform the viewer, hide. Destroying the window
// is left to cleanup().
void HVViewerWindowController::performClose() {
  ZAssertMainThread();
  if (!m_window) return;
  // The viewer may let go of this controller or clean it up while being told, so a reference is
  // held and m_window is tested again before hiding.
  ZSmartPtr<HVViewerWindowController> hold = this;
  if (!windowShouldClose()) return;
  windowWillClose();
  if (m_window) gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
}

// Closes without asking, for callers that have already decided.
void HVViewerWindowController::close() {
  ZAssertMainThread();
  if (!m_window) return;
  ZSmartPtr<HVViewerWindowController> hold = this;
  windowWillClose();
  if (m_window) gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
}

bool HVViewerWindowController::windowShouldClose() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "windowShouldClose.");
  // Once closed there is nothing left to ask about, so a second request does not bring the alert
  // up again.
  if (!m_viewer || m_closed) return true;
  const int32_t reason = closeDenialReason();
  zLog(kTag, this, 3, "denial reason: %d.", reason);
  if (reason < 1 || reason > 3) return true;
  // Indexed by reason - 1, so the rows must stay in the order of the reasons: reason 2 takes
  // "Remote connection is in progress".
  static const struct {
    const char *title, *titleComment, *buttonComment, *message, *messageComment;
  } kTexts[] = {
      {"A file transfer is in progress", "[Mac] File Transfer - alert title",
       "[Mac] File Transfer - alert button",
       "If you close the session now, current transfers will be cancelled.",
       "[Mac] File Transfer - alert message"},
      {"Remote connection is in progress", "[Mac] Viewer - alert title", "[Mac] Viewer - alert button",
       "Are you sure you want to disconnect?", "[Mac] File Transfer - alert message"},
      {"Multi-window mode", "[Mac] Multi-window - alert title", "[Mac] Multi-window - alert button",
       "Are you sure you want to disconnect?", "[Mac] Multi-window - alert message"},
  };
  const auto& t = kTexts[reason - 1];
  ZSmartPtr<ZString> title, message, close, keep;
  localized(title, t.title, t.titleComment);
  localized(message, t.message, t.messageComment);
  localized(close, "Close", t.buttonComment);
  localized(keep, "Do not close", t.buttonComment);
  // Nobody can be asked without the helper, so the close goes ahead.
  if (!m_services.platform) return true;
  // A reference of its own keeps the helper alive for as long as the alert is open.
  ZSmartPtr<HVPlatformHelper> platform = m_services.platform;
  // Answer 0 is taken as "Close", the first button passed; any other answer keeps the window.
  return platform->runAlert(title, message, close, keep, nullptr, HVPlatformHelper::kAlertWarning) == 0;
}

void HVViewerWindowController::windowWillClose() {
  ZAssertMainThread();
  if (m_closed) return;
  // Set before the viewer is told, so a close() coming back from there returns at once and
  // windowClosed() is called a single time.
  m_closed = true;
  zLog(kTag, this, 3, "windowWillClose.");
  if (m_viewer) m_viewer->windowClosed(this);
}

// ---- Window events ----

void HVViewerWindowController::windowDidResize() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "windowDidResize: isFS %d, isResizing %d, isAutofitted %d.",
       m_isFullscreenOrIntermediate, 0, m_isViewAutofitted);
  // Keeps the last normal geometry for windowState() while the window covers the screen.
  if (!m_isFullscreenOrIntermediate) storeCurrentWindowState();
  const ZSize content = contentSize();
  if (m_isViewAutofitted) {
    // Autofitted, the remote screen follows the window, and no ratio is asked for.
    setViewerSize(content);
  } else if (m_viewer && m_contentAspectRatio != 0 && !isFullscreen() &&
             m_viewer->providesResizeHint()) {
    // X11 resizes first and tells afterwards: the server is asked for the
    // size it proposes for the new one, and given it.
    int64_t w = 0, h = 0;
    zLog(kTag, this, 3, "view providing resize hint! requesting:");
    m_viewer->resizeHint(m_currentViewerSize.width, m_currentViewerSize.height,
                         static_cast<int64_t>(content.width), static_cast<int64_t>(content.height), w, h);
    zLog(kTag, this, 3, "old: %d x %d, new: %d x %d, hint: %d x %d.",
         static_cast<int>(m_currentViewerSize.width), static_cast<int>(m_currentViewerSize.height),
         static_cast<int>(content.width), static_cast<int>(content.height), static_cast<int>(w),
         static_cast<int>(h));
    m_viewer->setSize(w, h);
  }
  // After the viewer has its size, so the renderer adapts to the new state.
  if (m_rendererView) m_rendererView->updateRendererFrame();
  // GTK writes its own size hints when it lays the window out again.
  applySizeHints();
}

void HVViewerWindowController::windowWillEnterFullScreen() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "willEnterFullscreen: disabling aspect resize.");
  if (m_rendererView) m_rendererView->setFullscreenMode(true);
  // Must be set before the hints are written: isAspectKept() then says no and the limits go, which
  // would otherwise keep the window from filling the screen.
  m_isFullscreenOrIntermediate = true;
  applySizeHints();
}

void HVViewerWindowController::windowDidExitFullScreen() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "didExitFullscreen.");
  // Cleared first, so that storing the geometry and the hints below treat the window as a normal
  // one and bring the ratio back.
  m_isFullscreenOrIntermediate = false;
  storeCurrentWindowState();
  if (m_rendererView) m_rendererView->setFullscreenMode(false);
  applySizeHints();
}

void HVViewerWindowController::windowDidBecomeKey() {
  ZAssertMainThread();
  if (m_viewer) m_viewer->activated(this, nullptr);
}

void HVViewerWindowController::windowDidResignKey() {
  ZAssertMainThread();
  if (m_viewer) m_viewer->deactivated(this, nullptr);
}

// Reached only when the minimized bit really changed, so hidden and shown calls to the viewer
// alternate.
void HVViewerWindowController::windowDidMiniaturize() {
  ZAssertMainThread();
  if (m_viewer) m_viewer->windowHidden(nullptr);
}

void HVViewerWindowController::windowDidDeminiaturize() {
  ZAssertMainThread();
  if (m_viewer) m_viewer->windowShown(nullptr);
}

// Undoes loadWindow() and createRendererView() from the inside out: pending callbacks, view,
// signals, window, then the references. It may run inside one of the window's own handlers, which
// therefore hold the controller.
void HVViewerWindowController::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup.");
  m_toolbarController->setAfterUse(nullptr);
  if (m_titleSource) {
    g_source_remove(m_titleSource);
    m_titleSource = 0;
  }
  if (m_rendererView) {
    // Needs the view's widget, so it comes before the view is released. It also frees the record
    // that holds a reference to this controller.
    if (m_panelTick) gtk_widget_remove_tick_callback(m_rendererView->widget(), m_panelTick);
    m_panelTick = 0;
    stopLayoutWatch();
    // Cut off before its own cleanup, so the view no longer calls back into this controller.
    m_rendererView->setWindowController(nullptr);
    m_rendererView->cleanup();
  }
  if (m_window) {
    g_object_set_data(G_OBJECT(m_window), MHVTerminationVeto::kWindowControllerKey, nullptr);
    // This also removes the "unrealize" handler that would have disconnected the surface, so the
    // surface is disconnected by hand before the window is destroyed.
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window)))
      g_signal_handlers_disconnect_by_data(surface, this);
    gtk_window_destroy(m_window);
    g_object_unref(m_window);
    // Tells the destructor that the window is already gone.
    m_window = nullptr;
  }
  m_rendererView = nullptr;
  // The panel holds the viewer: let go of it with the viewer.
  m_panelController = nullptr;
  // Last of all, so the steps above still find the viewer. Callbacks that arrive later see null
  // and do nothing.
  m_viewer = nullptr;
}
