/*
 * Runs the windows of one session: it opens a window controller for each GL renderer, sizes and
 * shows it, and passes cursor, focus, settings, notifiers and connection events on to the views.
 * initialize() subscribes to the renderer holder; createWindow() then builds a window,
 * presentWindows() shows it, and finishPresenting() fits and activates it once GTK has laid it
 * out. framebufferFetched() binds the connection's events, and cleanup() undoes the subscriptions
 * before it takes the windows down. m_windowControllers is the list nearly all of this works on,
 * and calls into a window may change it, so loops that close windows walk a copy.
 */
#include "viewer/window/HVCocoaViewer.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/control/HVServerConnectionController.h"
#include "app/ports/HVPlatformHelper.h"
#include "app/shell/HVCocoaMenuController.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVScreenLocking.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZValue.h"
#include "foundation/services/ZAppSettings.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "session_renderer/layers/HVPLayer.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "viewer/view/HVPlayerPanel.h"
#include "viewer/core/HVViewerActionsModel.h"

Z_CLASS_NAME_DEF(HVCocoaViewer);

namespace {

const char kTag[] = "CocoaViewer";

// The viewer whose View and Actions menus the main menu shows, or null.
const void* gMenuViewer = nullptr;

std::string rectText(const ZRect& r) {
  char text[96];
  snprintf(text, sizeof text, "{{%.0f, %.0f}, {%.0f, %.0f}}", r.origin.x, r.origin.y,
           r.size.width, r.size.height);
  return text;
}

// A null name equals no literal, so performAction() can test names without checking for null.
bool is(const ZString* name, const char* literal) {
  return name && name->stdString() == literal;
}

// Only ever clears found. The caller sets it once, reads several keys, and it stays true only if
// every one of them was there.
float floatFor(const ZDictionary* d, const char* key, bool& found) {
  ZSmartPtr<ZNumber> n;
  if (d) d->numberForKey(n, hvKey(key));
  if (!n) found = false;
  return n ? n->floatValue() : 0;
}

// Rounds half away from zero, the float just below one half added.
int64_t roundToPixel(double value) {
  const double half = 0.49999997;
  // The cast cuts towards zero, so the part added must have the value's own sign: 2.6 becomes 3
  // and -2.6 becomes -3.
  return static_cast<int64_t>(value + (value < 0 ? -half : half));
}

}  // namespace

void HVCocoaViewer::create(ZSmartPtr<HVCocoaViewer>& out, HVServerConnectionController* connection,
                           const HVViewerWindowController::Services& services) {
  ZAssertMainThread();
  out = new HVCocoaViewer(connection, services);
}

HVCocoaViewer::HVCocoaViewer(HVServerConnectionController* connection,
                             const HVViewerWindowController::Services& services)
    : HVViewerWithActions(connection), m_services(services) {
  zLog(kTag, nullptr, 3, "constructor {%p}.", static_cast<void*>(this));
  // The program's shared helper stands in when the caller gives none. Later uses still test the
  // pointer for null.
  if (!m_services.platform) HVPlatformHelper::instance(m_services.platform);
  m_printJobs = new HVViewerPrintJobs(this);
}

// Does the unsubscribing again for a viewer released without cleanup(). After cleanup() the event
// source, the holder and the list are already empty, so nothing is done twice.
HVCocoaViewer::~HVCocoaViewer() {
  zLog(kTag, nullptr, 3, "destructor {%p}.", static_cast<void*>(this));
  unbindConnectionEvents();
  if (m_holder) m_holder->removeObservers(this);
  for (auto& c : m_windowControllers) c->cleanup();
}

// ---- Helpers ----

std::vector<HVViewerWindowController*> HVCocoaViewer::displayWindows() const {
  // A window counts as a display window while its view reports layers. The pointers are borrowed
  // from m_windowControllers, so a caller whose calls may close a window has to hold the
  // controller itself.
  std::vector<HVViewerWindowController*> out;
  for (const auto& c : m_windowControllers)
    if (c->rendererView() && c->rendererView()->hasLayers()) out.push_back(c.get());
  return out;
}

template <class F>
void HVCocoaViewer::forEachDisplayView(F f) const {
  // A copy: a view's call may end in a window closing.
  for (HVViewerWindowController* c : displayWindows()) {
    // Keeps the controller, and with it the window being served, alive while f runs, even if f
    // takes it out of m_windowControllers.
    ZSmartPtr<HVViewerWindowController> hold = c;
    if (HVViewerRendererViewProtocol* view = c->rendererView()) f(view);
  }
}

// Compares addresses only and never follows the pointer given, so an unknown or outdated one
// simply yields null. performAction() and windowClosed() rely on this.
HVViewerWindowController* HVCocoaViewer::controllerFor(ZObject* windowController) const {
  for (const auto& c : m_windowControllers)
    if (c.get() == windowController) return c.get();
  return nullptr;
}

int32_t HVCocoaViewer::displayIndexOf(HVGLRenderer* renderer) {
  ZAssertMainThread();
  // A negative index, like a missing renderer, counts as 0.
  return renderer ? std::max(0, renderer->leadLayerDisplayIndex()) : 0;
}

// The identifier of the layer with the lowest display index, under which window states are kept.
// Layers with index 2, identifier 7 and index 1, identifier 4 give 4. No renderer, no layers or a
// negative identifier give 0; among equal indexes the first layer wins.
int32_t HVCocoaViewer::displayIdentifierOf(HVGLRenderer* renderer) {
  ZAssertMainThread();
  if (!renderer) return 0;
  ZSmartPtr<ZArray> layers;
  renderer->layers(layers);
  const uint64_t n = layers ? layers->count() : 0;
  int32_t lowestIndex = INT32_MAX, identifier = 0;
  for (uint64_t i = 0; i < n; ++i) {
    auto* layer = zCast<HVPLayer>(layers->objectAtIndexUnretained(i));
    if (layer && layer->displayIndex() < lowestIndex) {
      lowestIndex = layer->displayIndex();
      identifier = std::max(0, layer->displayId());
    }
  }
  return identifier;
}

void HVCocoaViewer::rendererHolder(ZSmartPtr<HVGLRendererHolder>& out) {
  // The holder is the connection's delegate. Without a connection, or with a delegate of another
  // class, out stays null and the viewer subscribes to no renderer changes.
  out = nullptr;
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  if (!remote) return;
  ZSmartPtr<MHVPRenderer> renderer;
  remote->delegate(renderer);
  if (renderer) out = zCast<HVGLRendererHolder>(renderer.get());
}

// ---- Life cycle ----

void HVCocoaViewer::initialize(bool shouldObserve) {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "initializing viewer, shouldObserve %d.", shouldObserve);
  rendererHolder(m_holder);
  if (m_holder) {
    // Subscribed before the renderers already there are looked up below, so that one added in
    // between is not missed. One seen both ways gets a single window, since createWindow() checks
    // for it.
    m_holder->addRendererAddedObserver(newSelector(this, &HVCocoaViewer::createWindow));
    m_holder->addLayersChangedObserver(newSelector(this, &HVCocoaViewer::presentWindows));
    m_holder->addRendererRemovedObserver(newSelector(this, &HVCocoaViewer::rendererRemoved));
  }
  loadAppSettings();
  if (connection()) connection()->setObserveMode(shouldObserve);
  // Only a default of off needs work: with it on, the session's own clipboard setting stands. A
  // recording is left alone.
  if (!isDefaultSyncClipboard() && !isPlayingRecording()) {
    ZSmartPtr<RFBServerSettings> settings;
    currentSettings(settings);
    ZSmartPtr<HVRemoteConnection> remote;
    remoteConnection(remote);
    if (settings && remote) {
      settings->setClipboardAutoSyncEnabled(false);
      ignoreResult(
          remote->applyLiveSettings(settings),
          "a setting the session cannot take now stays in the record for the next session");
    }
  }
  HVViewerWithActions::initialize(shouldObserve);
  // Renderers the holder made before the viewer came get their windows.
  if (m_holder) {
    ZSmartPtr<ZArray> renderers;
    m_holder->renderers(renderers);
    const uint64_t n = renderers ? renderers->count() : 0;
    for (uint64_t i = 0; i < n; ++i)
      if (auto* renderer = zCast<HVGLRenderer>(renderers->objectAtIndexUnretained(i)))
        createWindowForRenderer(renderer);
    // These windows are shown at once instead of waiting for the holder's next notice of changed
    // layers.
    if (!m_windowControllers.empty()) presentWindows();
  }
}

void HVCocoaViewer::cleanup() {
  ZAssertMainThread();
  if (m_isCleanedUp) return;
  // Set before anything is taken down, so that calls coming back in meanwhile open no window, show
  // none and do not rebuild the menus.
  m_isCleanedUp = true;
  // The viewer's menus leave with it.
  if (gMenuViewer == this) {
    gMenuViewer = nullptr;
    if (HVCocoaMenuController* menu = HVCocoaMenuController::shared()) menu->clearDynamicMenus();
  }
  unbindConnectionEvents();
  if (m_holder) m_holder->removeObservers(this);
  m_holder = nullptr;
  HVViewerWithActions::cleanup();
  std::vector<ZSmartPtr<HVViewerWindowController>> controllers;
  // Emptied before the controllers are cleaned up: a call that comes back from one finds an empty
  // list and not the one being walked. The local list keeps them alive until the end.
  controllers.swap(m_windowControllers);
  for (auto& c : controllers) c->cleanup();
  m_activeWindowController = nullptr;
}

// Closes the windows that are presented and visible. If there is none, no window can report its
// closing, so the connection is told directly.
void HVCocoaViewer::close() {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "closing viewer.");
  bool closed = false;
  // A copy that also holds the controllers, because windowClosed() erases a closed one from the
  // list.
  const auto controllers = m_windowControllers;
  for (const auto& c : controllers) {
    GtkWindow* w = c->isPresented() ? c->window() : nullptr;
    if (w && gtk_widget_get_visible(GTK_WIDGET(w))) {
      c->close();
      closed = true;
    }
  }
  if (!closed && connection()) connection()->viewerWindowClosed();
}

// ---- Windows ----

void HVCocoaViewer::savedWindowState(ZSmartPtr<ZDictionary>& out, int32_t displayIdentifier) {
  // Looks first among the windows closed while this viewer ran, whose states are the latest, then
  // in the "windowState" entry of the settings. Both are keyed by the display identifier as a
  // number. out stays null when neither has one.
  out = nullptr;
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, displayIdentifier);
  if (m_closedWindowStates) m_closedWindowStates->dictionaryForKey(out, key);
  if (out) return;
  ZSmartPtr<RFBServerSettings> settings;
  currentSettings(settings);
  // Without current settings the connection's own record is asked.
  if (!settings && connection()) connection()->settings(settings);
  ZSmartPtr<ZDictionary> appSpecific, states;
  if (settings) settings->appSpecificSettings(appSpecific);
  if (appSpecific) appSpecific->dictionaryForKey(states, hvKey("windowState"));
  if (states) states->dictionaryForKey(out, key);
}

// Gives the content rectangle for a new window: the saved frame if it is usable, else the initial
// size from the settings, and in place of either a default when it exceeds the work area.
// defaultPlacement tells the caller that the origin means nothing and the window is to be centred.
// With a work area of 1920 x 1040, a saved frame of 2000 x 900 ends as 1024 x 768 at 0, 0 with
// defaultPlacement true.
ZRect HVCocoaViewer::initialFrame(int32_t displayIdentifier, bool useSavedState,
                                  bool wantContentRect, bool& defaultPlacement) {
  ZAssertMainThread();
  ZRect frame{};
  if (useSavedState) {
    ZSmartPtr<ZDictionary> state;
    savedWindowState(state, displayIdentifier);
    // Starts false without a state, and each missing key clears it, so a partial record counts as
    // none.
    bool found = state != nullptr;
    const float x = floatFor(state, "windowTopLeftX", found);
    const float y = floatFor(state, "windowTopLeftY", found);
    const float w = floatFor(state, "windowWidth", found);
    const float h = floatFor(state, "windowHeight", found);
    // A size below the minimum leaves frame empty, and the size then comes from the settings as if
    // nothing had been saved.
    if (found) {
      // The top edge is kept downwards from the top of the main screen,
      // which is how this platform's frames count too.
      if (w >= HVViewerWindowController::kMinContentWidth &&
          h > HVViewerWindowController::kMinContentHeight)
        frame = ZRect{{x, y}, {w, h}};
      zLog(kTag, nullptr, 3, "initial window %d frame: %s.", displayIdentifier,
           rectText(frame).c_str());
    }
  }
  defaultPlacement = false;
  ZRect content;
  if (frame.size.width <= 0 || frame.size.height <= 0) {
    zLog(kTag, nullptr, 3, "calculating content rect from initial size.");
    ZSmartPtr<RFBServerSettings> settings;
    currentSettings(settings);
    float w = 0, h = 0;
    initialSize(settings, w, h);
    content = ZRect{{0, 0}, {w, h}};
    defaultPlacement = true;
  } else {
    zLog(kTag, nullptr, 3, "calculating content rect from window frame.");
    // The frame's toolbar is not known yet: the whole frame is content.
    content = frame;
  }
  // Stays empty without a platform helper, and the check against the work area is then skipped.
  ZRect visible{};
  if (m_services.platform) {
    const ZIntRect area = m_services.platform->mainScreenWorkArea();
    visible = ZRect{{static_cast<double>(area.origin.x), static_cast<double>(area.origin.y)},
                    {static_cast<double>(area.size.width), static_cast<double>(area.size.height)}};
  }
  if (visible.size.width > 0 &&
      (content.size.width > visible.size.width || content.size.height > visible.size.height)) {
    zLog(kTag, nullptr, 3, "window too big, setting default size.");
    content = ZRect{{0, 0}, {std::min(1024.0, visible.size.width), std::min(768.0, visible.size.height)}};
    defaultPlacement = true;
  }
  (void)wantContentRect;
  return content;
}

// Builds a window for a renderer but does not show it: presentWindows() does that once the view
// has layers. Called by the holder for new renderers and by initialize() for those already there.
// Renderers of another class are passed over.
void HVCocoaViewer::createWindow(MHVPWindowedRenderer* windowed) {
  ZAssertMainThread();
  if (m_isCleanedUp || !windowed) return;
  auto* renderer = zCast<HVGLRenderer>(windowed->object());
  if (!renderer) return;
  // The session may have made the renderer before the viewer came: the
  // holder's notice then follows the window initialize() opened for it.
  for (const auto& c : m_windowControllers)
    if (c->rendererView() && c->rendererView()->renderer() == renderer) return;
  bool defaultPlacement = false;
  // A provisional size, taken without any saved state; presentWindows() asks again with the
  // display's identifier.
  const ZRect content = initialFrame(0, false, true, defaultPlacement);
  ZSmartPtr<HVViewerWindowController> controller =
      new HVViewerWindowController(this, content, m_services);
  // Listed before its view is made, so controllerFor() already knows the controller during
  // createRendererView().
  m_windowControllers.push_back(controller);
  controller->createRendererView(renderer, isPlayingRecording());
  if (controller->rendererView() && connection())
    controller->rendererView()->setConnectionDelegate(connection());
}

void HVCocoaViewer::createWindowForRenderer(HVGLRenderer* renderer) {
  ZAssertMainThread();
  createWindow(static_cast<MHVPWindowedRenderer*>(renderer));
}

// Shows each display window not yet shown. It runs at every change of layers, so it must be able
// to run again with windows open: those are passed over, while title, cursor and settings are
// brought up to date each time. The rest of the showing happens in finishPresenting().
void HVCocoaViewer::presentWindows() {
  ZAssertMainThread();
  if (m_isCleanedUp) return;
  ZSmartPtr<ZAppSettings> settings = m_services.settings;
  if (!settings) ZAppSettings::shared(settings);
  // Windows are never merged into tabs here: GTK has no window tabs.
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // A connection that does not offer screen locking counts as unlocked.
  auto* locking = remote ? zCast<MHVScreenLocking>(remote.get()) : nullptr;
  const bool locked = locking && locking->isLocked();
  const double backingScale = m_services.platform ? m_services.platform->mainScreenScale() : 1.0;
  // The toolbars first: their height is part of each window's frame.
  updateMainMenu();

  for (HVViewerWindowController* c : displayWindows()) {
    if (c->isPresented() || c->isPresenting()) continue;
    // Marks the time until GTK has laid the window out. Another change of layers in between would
    // otherwise present and place it a second time.
    c->setIsPresenting(true);
    HVViewerRendererViewProtocol* view = c->rendererView();
    bool defaultPlacement = false;
    // Unlike in createWindow(), the display is known here, so the frame saved under its identifier
    // can be used.
    const ZRect content =
        initialFrame(displayIdentifierOf(view->renderer()), true, false, defaultPlacement);
    // The first showing takes its size from the content, in the remote
    // screen's shape: the fit that follows keeps it, and the first frame is
    // not drawn at a size about to change. A saved frame places it.
    gtk_window_present(c->window());
    c->resizeWindowWithContentSize(c->sizeWithContentAspect(content.size), true);
    // Without a usable saved frame the origin is just 0, 0, so the window is centred instead of
    // moved there.
    if (defaultPlacement) c->center();
    else c->moveTo(content.origin);
    // GTK lays the window out after showing it: the view's first fit and
    // the initial scale wait for its size.
    ZSmartPtr<HVCocoaViewer> self = this;
    // The callback holds both the viewer and the controller, as either may be let go before GTK
    // lays the window out. finishPresenting() then sees m_isCleanedUp or the missing view and
    // stops.
    ZSmartPtr<HVViewerWindowController> controller = c;
    c->whenContentLaidOut([self, controller, locked, backingScale] {
      self->finishPresenting(controller, locked, backingScale);
    });
  }
  // On a locked screen the observing notifier is left out; finishPresenting() shows the lock
  // notifier there.
  if (!locked && isObserving()) showObservingNotifier();
  updateTitle();
  updateLocalCursor();
  updateSettings();
}

// The second half of presentWindows(), run for one window when its size is real. The order
// matters: fit the view, correct the window's shape, report the scale, and only then activate(),
// which ends the initial fit. locked and backingScale are the values from when the window was
// presented.
void HVCocoaViewer::finishPresenting(HVViewerWindowController* c, bool locked,
                                     double backingScale) {
  // Cleared before the checks, so a window given up here is not left marked as being presented.
  c->setIsPresenting(false);
  HVViewerRendererViewProtocol* view = c->rendererView();
  if (m_isCleanedUp || !view || c->isPresented()) return;
  HVGLRenderer* renderer = view->renderer();
  view->updateRendererFrame();
  // Shown in the screen's shape already, the window is not asked for its
  // own size again: GTK would lay it out once more and put its own size
  // hints back in place of the aspect the window keeps.
  const float ratio = c->contentAspectRatio();
  const ZSize content = c->contentSize();
  // Compared in whole units, so that rounding alone does not cause a resize. At 1600 x 900 with a
  // ratio of 16:9 the height matches and nothing is done; at 1600 x 1000, 900 differs from 1000
  // and the window is refitted. A ratio of 0 is always refitted.
  if (ratio == 0 || std::lround(content.width / ratio) != std::lround(content.height))
    c->resizeWindowWithAspectForceFit();
  const HVDesktopRect logical = renderer ? renderer->logicalRect() : HVDesktopRect{};
  if (logical.width != 0 && logical.height != 0) {
    // Read again, since the refit above may have changed it.
    const ZSize size = c->contentSize();
    // Screen pixels per remote pixel, from the tighter side. A remote screen of 1920 x 1080 in a
    // content of 960 x 540 gives 0.5, and 1.0 at a backing scale of 2.
    const double scale = std::min(size.width / static_cast<double>(logical.width),
                                  size.height / static_cast<double>(logical.height)) *
                         backingScale;
    ZSmartPtr<ZArray> layers;
    renderer->layers(layers);
    const uint64_t n = layers ? layers->count() : 0;
    for (uint64_t i = 0; i < n; ++i) {
      auto* layer = zCast<HVPLayer>(layers->objectAtIndexUnretained(i));
      if (!layer) continue;
      zLog(kTag, nullptr, 3, "setting initial scale: %f for display %d.", scale, layer->displayId());
      // Each layer of the view is reported with the same scale, under its own display identifier.
      if (connection())
        connection()->rendererViewScaleChanged(layer->displayId(), static_cast<float>(scale));
    }
  }
  view->activate();
  if (locked) view->showLockStateChangedNotifier(true);
  view->setAutofocusEnabled(isAutofocusEnabled());
  // A new view starts without the session's focus; setFocused() passes it on later.
  view->setFocused(false);
  // Set last: close() and hasKeyWindow() count only presented windows, so until here this one is
  // not taken for a finished window.
  c->setIsPresented(true);
}

void HVCocoaViewer::rendererRemoved(MHVPWindowedRenderer* windowed) {
  ZAssertMainThread();
  auto* renderer = windowed ? zCast<HVGLRenderer>(windowed->object()) : nullptr;
  if (!renderer) return;
  for (const auto& c : m_windowControllers) {
    if (c->rendererView() && c->rendererView()->renderer() == renderer) {
      // Its own reference, because closing may erase the list entry c refers to. For the same
      // reason the loop is left right after.
      ZSmartPtr<HVViewerWindowController> hold = c;
      hold->close();
      return;
    }
  }
}

// Handles the two kinds of window differently. Closing a display window ends the session: all
// other windows are closed and the connection is told. A window without layers only leaves the
// list, and its state is kept for the next window of that display.
void HVCocoaViewer::windowClosed(ZObject* windowController) {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "viewer window closed: 0x%x",
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(windowController)));
  // The other windows closed below may report back here; this stops them from starting the same
  // round again.
  if (m_isClosing) return;
  // Holds the controller, which is still used after its list entry has been erased.
  ZSmartPtr<HVViewerWindowController> closed = controllerFor(windowController);
  if (!closed) return;
  if (closed->rendererView()) closed->rendererView()->stopDrawing();
  const bool isDisplay = closed->rendererView() && closed->rendererView()->hasLayers();
  if (isDisplay) {
    m_isClosing = true;
    ZSmartPtr<ZMutableDictionary> states;
    ZMutableDictionary::createEmpty(states);
    for (HVViewerWindowController* c : displayWindows()) {
      ZSmartPtr<ZMutableDictionary> state;
      c->windowState(state);
      ZSmartPtr<ZNumber> key;
      ZNumber::numberWithInt(key, displayIdentifierOf(c->rendererView()->renderer()));
      states->setObjectForKey(state, key);
    }
    // A copy, so that closing a window cannot disturb the walk.
    const auto controllers = m_windowControllers;
    for (const auto& c : controllers)
      if (c != closed) c->close();
    // The project's controller keeps no window states: they are dropped.
    if (connection()) connection()->viewerWindowClosed();
    // The controllers stay in the list; cleanup() takes them down.
    return;
  }
  ZSmartPtr<ZMutableDictionary> state;
  closed->windowState(state);
  if (!m_closedWindowStates) ZMutableDictionary::createEmpty(m_closedWindowStates);
  ZSmartPtr<ZNumber> key;
  // A controller without a view is filed under 0. savedWindowState() looks here before it asks the
  // settings.
  ZNumber::numberWithInt(
      key, displayIdentifierOf(closed->rendererView() ? closed->rendererView()->renderer() : nullptr));
  m_closedWindowStates->setObjectForKey(state, key);
  closed->cleanup();
  m_windowControllers.erase(
      std::remove(m_windowControllers.begin(), m_windowControllers.end(), closed),
      m_windowControllers.end());
  // Zoom commands without a window of their own go to the active controller, which must not be one
  // already cleaned up.
  if (m_activeWindowController == closed) m_activeWindowController = nullptr;
  if (m_windowControllers.empty() && connection()) connection()->viewerWindowClosed();
}

// ---- State shown in the windows ----

void HVCocoaViewer::screenshot(ZSmartPtr<ZMutableData>& out, int32_t maxWidth, int32_t maxHeight) {
  ZAssertMainThread();
  // out stays null on each early return: no display window, no desktop size, no picture, or a
  // failed encoding.
  out = nullptr;
  const auto windows = displayWindows();
  if (windows.empty()) return;
  ZSmartPtr<ZBitmap> picture;
  if (windows.size() == 1) {
    // A single window's view does the scaling itself, and 0 x 0 asks for its current zoom.
    windows[0]->rendererView()->captureScreenshot(picture, ZIntSize{maxWidth, maxHeight});
  } else {
    HVDesktopRect desktop;
    if (m_holder) desktop = m_holder->desktopRect();
    if (desktop.width <= 0 || desktop.height <= 0) return;
    // A limit below 1 leaves that side free. A desktop of 3840 x 1080 with limits 1920 and 0 gives
    // 0.5 and 1; the smaller one is used for both sides, so the picture is 1920 x 540.
    const double sx = maxWidth < 1 ? 1 : maxWidth / static_cast<double>(desktop.width);
    const double sy = maxHeight < 1 ? 1 : maxHeight / static_cast<double>(desktop.height);
    const double t = std::min(sx, sy);
    const int64_t width = static_cast<int64_t>(desktop.width * t);
    const int64_t height = static_cast<int64_t>(desktop.height * t);
    if (width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(height));
    // Sets the fourth byte of each pixel, so places no screen covers hold 0, 0, 0, 255 and not
    // four zeros.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    for (HVViewerWindowController* c : windows) {
      HVViewerRendererViewProtocol* view = c->rendererView();
      const ZIntRect r = view->logicalRect();
      // Counted from the desktop's origin, which need not be 0: a screen at -1920 on a desktop
      // starting at -1920 lands at 0.
      int64_t tx = roundToPixel((r.origin.x - desktop.x) * t);
      int64_t ty = roundToPixel((r.origin.y - desktop.y) * t);
      const int64_t tw = static_cast<int64_t>(r.size.width * t);
      const int64_t th = static_cast<int64_t>(r.size.height * t);
      if (tw <= 0 || th <= 0) continue;
      // Position is rounded but size is cut, so a part can reach one pixel past the edge. At a
      // factor of 0.1, a desktop 3837 wide gives 383; a screen at 1916, 1921 wide, gives 192 + 192
      // = 384 and is moved back to 191.
      if (tx + tw > width || tx < 0) tx = std::max<int64_t>(0, width - tw);
      if (ty + th > height || ty < 0) ty = std::max<int64_t>(0, height - th);
      ZSmartPtr<ZBitmap> part;
      view->captureScreenshot(part, ZIntSize{tw, th});
      // The rows are copied byte for byte, so a part in another format cannot be used. Its place,
      // like that of a view with no picture, keeps the fill.
      if (!part || part->format() != 0) continue;
      const ZIntSize ps = part->size();
      // The part may come back in another size than asked. Clipping to the room left keeps the
      // copy within both the buffer and the part.
      const int64_t cw = std::min(ps.width, width - tx), ch = std::min(ps.height, height - ty);
      for (int64_t y = 0; y < ch; ++y)
        std::memcpy(&pixels[static_cast<size_t>(ty + y) * rowBytes + static_cast<size_t>(tx) * 4],
                    part->rowPointer(y), static_cast<size_t>(cw) * 4);
    }
    ZSmartPtr<ZBitmapGeneric> whole;
    ZBitmapGeneric::createWithPixels(whole, 0, width, height, static_cast<int64_t>(rowBytes), false,
                                     pixels.data(), true);
    picture = whole.get();
  }
  if (!picture) return;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  if (ZImageEncoder::encodeWithAny(picture, data, kZImageFileFormatPNG) != kZResultOK) return;
  out = data;
}

void HVCocoaViewer::updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double scale,
                                 int64_t x, int64_t y) {
  ZAssertMainThread();
  auto* bitmap = zCast<ZBitmap>(image);
  // An image of another class changes nothing: the views keep picture and position.
  if (!bitmap) return;
  forEachDisplayView([&](HVViewerRendererViewProtocol* v) {
    v->updateCursorBitmap(bitmap, ZIntPoint{hotX, hotY}, scale);
    // A negative coordinate means that only the picture changes.
    if (x >= 0 && y >= 0) v->setRendererCursorPosition(ZIntPoint{x, y});
  });
}

void HVCocoaViewer::framebufferFetched() {
  ZAssertMainThread();
  updateSettings();
  // Harmless when the framebuffer is fetched again: bindConnectionEvents() returns at once for the
  // connection it is already bound to.
  bindConnectionEvents();
}

void HVCocoaViewer::activate() {
  ZAssertMainThread();
  for (HVViewerWindowController* c : displayWindows()) gtk_window_present(c->window());
}

void HVCocoaViewer::applicationDeactivated() {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "application deactivated, reset all pan flags.");
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->dropLock(); });
}

void HVCocoaViewer::activated(ZObject* windowController, ZNotification* notification) {
  ZAssertMainThread();
  HVViewerWithActions::activated(windowController, notification);
  // Kept when the window is deactivated, so a zoom command chosen elsewhere still reaches the
  // window used last. An unknown controller does not replace it.
  if (HVViewerWindowController* c = controllerFor(windowController)) m_activeWindowController = c;
  updateMainMenu();
}

void HVCocoaViewer::deactivated(ZObject* windowController, ZNotification* notification) {
  ZAssertMainThread();
  HVViewerWithActions::deactivated(windowController, notification);
}

bool HVCocoaViewer::hasKeyWindow() const {
  for (const auto& c : m_windowControllers)
    if (c->isPresented() && gtk_window_is_active(c->window())) return true;
  return false;
}

void HVCocoaViewer::updateTitle() {
  ZAssertMainThread();
  ZSmartPtr<ZString> extra;
  if (isInputLockIndicatorEnabled() && connection()) connection()->focusedKeyboardModeName(extra);
  ZSmartPtr<RFBServerSettings> settings;
  currentSettings(settings);
  if (!settings && connection()) connection()->settings(settings);
  const auto windows = displayWindows();
  if (windows.size() == 1) {
    m_windowControllers.front()->setWindowTitleForSettings(settings, extra, -1);
    return;
  }
  // With several display windows each title carries its display's number, counted from 1: index 0
  // is shown as 1.
  for (HVViewerWindowController* c : windows)
    c->setWindowTitleForSettings(settings, extra, displayIndexOf(c->rendererView()->renderer()) + 1);
}

void HVCocoaViewer::updateSettings() {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "updating viewer settings.");
  const bool observing = isObserving();
  forEachDisplayView([observing](HVViewerRendererViewProtocol* v) { v->setObserveMode(observing); });
  ZSmartPtr<RFBServerSettings> settings;
  currentSettings(settings);
  if (settings && settings->boolForKey(hvKey("isViewResizeable"))) {
    zLog(kTag, nullptr, 3, "RDP/HVP: become resizeable, disabling controls.");
    for (HVViewerWindowController* c : displayWindows()) {
      c->rendererView()->setViewAutofitted();
      c->setViewAutofitted();
    }
    if (!m_windowControllers.empty()) {
      // The size passed on is that of the first window only, with fractions of a unit cut off.
      const ZSize size = m_windowControllers.front()->contentSize();
      setSize(static_cast<int64_t>(size.width), static_cast<int64_t>(size.height));
    }
  }
  updateMainMenu();
}

void HVCocoaViewer::updateLocalCursor() {
  zLog(kTag, nullptr, 3, "updating local cursor state.");
  bool show = true;
  if (!isPlayingRecording()) {
    ZSmartPtr<RFBServerSettings> settings;
    currentSettings(settings);
    const bool always = settings && settings->alwaysShowCursor();
    const bool hide = settings && settings->hideLocalCursor();
    // Hiding wins over everything: with both settings on, the cursor is hidden. Otherwise it shows
    // if the setting asks for it or the connection last reported it visible. A recording skips all
    // this and shows it.
    show = (always || cursorState()) && !hide;
  }
  forEachDisplayView([show](HVViewerRendererViewProtocol* v) { v->setShowSystemCursor(show); });
  updateMainMenu();
}

void HVCocoaViewer::setFocused(bool focused) {
  ZAssertMainThread();
  // The title can carry the name of the focused keyboard mode, so it is set anew when the focus
  // changes.
  updateTitle();
  forEachDisplayView([focused](HVViewerRendererViewProtocol* v) { v->setFocused(focused); });
}

void HVCocoaViewer::setAutofocus(bool enabled) {
  ZAssertMainThread();
  HVViewerWithActions::setAutofocus(enabled);
  forEachDisplayView([enabled](HVViewerRendererViewProtocol* v) { v->setAutofocusEnabled(enabled); });
}

void HVCocoaViewer::showObservingNotifier() {
  ZAssertMainThread();
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  const bool canInject = remote && remote->isControlAllowed();
  forEachDisplayView([canInject](HVViewerRendererViewProtocol* v) { v->showObservingNotifier(canInject); });
}

void HVCocoaViewer::updateConnectionInfo() {
  ZAssertMainThread();
  // A missing connection leaves info null, which is why the code past the check below may use
  // connection() without testing it.
  HVRemoteConnectionInfo* info = connection() ? connection()->connectionInfo() : nullptr;
  forEachDisplayView([&](HVViewerRendererViewProtocol* v) {
    if (!isConnectionInfoShown() || !info) {
      v->hideConnectionInfoPanel();
      // Leaves only this view's turn; the remaining views are still served.
      return;
    }
    ZSmartPtr<ZString> title, subtitle, details, label, mode, tablet;
    info->title(title);
    info->subtitle(subtitle);
    info->details(details);
    std::string text = details ? details->stdString() : std::string();
    localizedString(label, "Input mode: ", "[Mac] Viewer - connection info item");
    connection()->keyboardModeName(mode);
    text += "\n" + (label ? label->stdString() : std::string()) + (mode ? mode->stdString() : "");
    // Asked of each view, as the pen's state is the view's own. The text is therefore put together
    // once per window, and a view with no pen state gets no such line.
    v->tabletInfoString(tablet);
    if (tablet) {
      ZSmartPtr<ZString> tabletLabel;
      localizedString(tabletLabel, "Tablet: ", "[Mac] Viewer - connection info item");
      text += "\n" + (tabletLabel ? tabletLabel->stdString() : std::string()) + tablet->stdString();
    }
    ZSmartPtr<ZString> all;
    ZString::stringWithStdString(all, text);
    v->showConnectionInfoPanel(nullptr, title, subtitle, all);
  });
  updateMainMenu();
}

void HVCocoaViewer::updatePlayerPanel(bool show) {
  ZAssertMainThread();
  ZSmartPtr<MHVPlaybackControl> control;
  playbackControl(control);
  HVServerConnection* controller = connection();
  // Without a playback control there is nothing for the panel to show, so calls outside a
  // recording end here.
  if (!control || !controller) return;
  ZSmartPtr<ZString> speed;
  controller->playbackSpeedName(speed);
  ZSmartPtr<HVViewerActionsModel> model;
  HVViewerActionsModel::create(model);
  for (HVViewerWindowController* c : displayWindows()) {
    HVPlayerPanel* panel = c->playerPanel();
    if (!panel) continue;
    ZSmartPtr<ZDictionary> state;
    model->playerState(state, control, controller->recordingEnded(), speed);
    panel->update(state);
    // With show false an open panel is refreshed and a closed one stays closed.
    if (show && panel->panel()) panel->panel()->show();
  }
}

void HVCocoaViewer::updateRecordingControl() {
  ZAssertMainThread();
  ZSmartPtr<HVViewerActionsModel> model;
  HVViewerActionsModel::create(model);
  ZSmartPtr<ZString> label;
  model->recordingLabel(label, this);
  for (HVViewerWindowController* c : displayWindows()) c->updateRecControl(label);
}

void HVCocoaViewer::windowShown(ZNotification* notification) {
  ZAssertMainThread();
  bool anyShown = false;
  for (HVViewerWindowController* c : displayWindows()) {
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(c->window()));
    // One window that is not minimized is enough to tell the base. A window that has no surface
    // yet counts as shown; with no display window at all the notice is skipped.
    anyShown = anyShown || !(s && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED));
  }
  if (anyShown) HVViewerWithActions::windowShown(notification);
  else zLog(kTag, nullptr, 3, "HVCocoaViewer::windowShown -> Window show skipped (INVALID LOGIC)");
}

void HVCocoaViewer::windowHidden(ZNotification* notification) {
  ZAssertMainThread();
  // The base hears of it only when every display window is minimized. One without a surface counts
  // as not hidden, but with no display windows the value stays true and the notice goes through.
  bool allHidden = true;
  for (HVViewerWindowController* c : displayWindows()) {
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(c->window()));
    allHidden = allHidden && s && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  }
  if (allHidden) HVViewerWithActions::windowHidden(notification);
  else zLog(kTag, nullptr, 3, "HVCocoaViewer::windowHidden -> Window hide SKIPPED, some window open");
}

void HVCocoaViewer::requestLockMessage() {
  ZAssertMainThread();
  if (!m_windowControllers.empty()) m_windowControllers.front()->requestLockMessage();
}

// Rebuilds the toolbar of every window, shown or not, since presentWindows() needs its height
// beforehand. The main menu is touched only while one of this viewer's windows has the keyboard,
// so viewers in the background do not overwrite it.
void HVCocoaViewer::updateMainMenu() {
  ZAssertMainThread();
  if (m_isCleanedUp) return;
  ZSmartPtr<HVViewerActionsModel> model;
  HVViewerActionsModel::create(model);
  for (const auto& c : m_windowControllers) {
    ZSmartPtr<ZValue> target;
    // The controller goes into the model as a bare address. performAction() follows such an
    // address only if controllerFor() finds it among the open windows.
    ZValue::valueWithPointer(target, c.get());
    ZSmartPtr<ZDictionary> toolbar;
    if (isPlayingRecording()) model->playerToolbarModel(toolbar, this, target);
    else model->viewerToolbarModel(toolbar, this, target);
    c->setToolbarModel(toolbar);
  }
  // The View and Actions menus are the key viewer's. They stay while a
  // menu of the window's own menu bar is open, which takes the focus.
  HVCocoaMenuController* menu = HVCocoaMenuController::shared();
  if (menu && hasKeyWindow()) {
    std::vector<HVMenuItem> view, actions;
    model->mainMenus(this, view, actions);
    menu->setViewMenu(std::move(view));
    menu->setActionsMenu(std::move(actions));
    // Remembers whose menus are up. cleanup() clears them only if they are still this viewer's, so
    // one closing in the background leaves another's in place.
    gMenuViewer = this;
  }
}

void HVCocoaViewer::clipboardSending() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardSendingNotifier(); });
}
void HVCocoaViewer::clipboardSendError() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardSendErrorNotifier(); });
}
void HVCocoaViewer::clipboardSent() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardSentNotifier(); });
}
void HVCocoaViewer::clipboardReceiving() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardReceivingNotifier(); });
}
void HVCocoaViewer::clipboardReceiveError() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardReceivingErrorNotifier(); });
}
void HVCocoaViewer::clipboardReceived() {
  ZAssertMainThread();
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->showClipboardReceivedNotifier(); });
}

void HVCocoaViewer::reconnecting(HVRemoteConnection* remote, ZObject* reason) {
  ZAssertMainThread();
  HVViewerWithActions::reconnecting(remote, reason);
  ZSmartPtr<ZString> name;
  // Hidden through the same action the command uses, so the base handles it too and not just the
  // panels.
  ZString::stringWithUTF8String(name, "connectionInfoHide");
  performAction(name, nullptr);
  ZSmartPtr<ZString> text = zCast<ZString>(reason);
  // Used when the reason given is missing or is not a string.
  if (!text) localizedString(text, "Reconnecting...", "Viewer - label");
  forEachDisplayView([&](HVViewerRendererViewProtocol* v) { v->setReconnectString(text); });
  updateMainMenu();
}

void HVCocoaViewer::reconnected(HVRemoteConnection* remote) {
  ZAssertMainThread();
  HVViewerWithActions::reconnected(remote);
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->setReconnectString(nullptr); });
  updateMainMenu();
}

void HVCocoaViewer::rendererError(ZObject* error) {
  ZAssertMainThread();
  ZSmartPtr<ZString> description = zCast<ZString>(error);
  zLog(kTag, nullptr, 1, "renderer view error: %s.",
       description ? description->stdString().c_str() : "(none)");
  if (m_services.platform) {
    ZSmartPtr<ZString> title, close;
    ZString::stringWithUTF8String(title, "Wendrow Client Viewer Error");
    ZString::stringWithUTF8String(close, "Close");
    m_services.platform->runAlert(title, description, close, nullptr, nullptr,
                                  HVPlatformHelper::kAlertCritical);
  }
  // Closes the viewer whether or not there was a helper to show the alert.
  close();
}

void HVCocoaViewer::appSettingsChanged() {
  ZAssertMainThread();
  loadAppSettings();
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // Without a connection the views are not told; title and menus are still brought up to date.
  if (remote) forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->updateAppSettings(false); });
  updateTitle();
  updateMainMenu();
}

int32_t HVCocoaViewer::closeDenialReason() {
  ZAssertMainThread();
  const int32_t reason = HVViewerWithActions::closeDenialReason();
  // The base's own reason comes first. This one applies only if the base has none and at least two
  // display windows are open, where closing one closes them all.
  if (reason == 0 && displayWindows().size() >= 2) return 3;
  return reason;
}

void HVCocoaViewer::performAction(const ZString* name, ZObject* parameter) {
  ZAssertMainThread();
  // The action may end in the viewer being released, and its members are still used after the base
  // returns.
  ZSmartPtr<HVCocoaViewer> hold = this;
  HVViewerWithActions::performAction(name, parameter);
  if (is(name, "zoomActual") || is(name, "zoomFit")) {
    // A window named by the parameter is taken, else the one last active. If the address given
    // belongs to no open window the target stays null and nothing is zoomed, rather than falling
    // back to the active window.
    HVViewerWindowController* target = nullptr;
    // Only a pointer to one of this viewer's controllers is followed.
    if (auto* value = zCast<ZValue>(parameter))
      target = controllerFor(static_cast<ZObject*>(value->pointerValue()));
    else if (m_activeWindowController)
      target = m_activeWindowController;
    if (target && target->rendererView()) {
      if (is(name, "zoomActual")) target->rendererView()->zoomOneToOne();
      else target->rendererView()->zoomFit();
    }
  } else if (is(name, "hideLocalCursorToggle") || is(name, "alwaysShowCursorToggle")) {
    updateLocalCursor();
  } else if (is(name, "connectionInfoShow") || is(name, "connectionInfoHide")) {
    updateConnectionInfo();
  } else if (is(name, "restart")) {
    // Holds back lock notices until framebufferValidatedEvent() clears it; the same event takes
    // down the "Loading..." text set here.
    m_isRestarting = true;
    ZSmartPtr<ZString> loading;
    localizedString(loading, "Loading...", "[Mac] Viewer - player label");
    forEachDisplayView([&](HVViewerRendererViewProtocol* v) { v->setReconnectString(loading); });
    if (connection() && connection()->restartPlayback()) updatePlayerPanel(true);
  }
}

void HVCocoaViewer::shortcutSent(HVShortcutMapping* mapping, bool pcNames) {
  ZAssertMainThread();
  ZSmartPtr<ZString> text;
  if (m_services.platform && mapping)
    m_services.platform->shortcutDescription(text, mapping->toModifiers, mapping->toXKeysym, pcNames);
  // Shown when the helper or the mapping is missing, or when no description could be made.
  if (!text) ZString::stringWithUTF8String(text, "???");
  forEachDisplayView([&](HVViewerRendererViewProtocol* v) { v->showMappedShortcutNotifier(text); });
}

void HVCocoaViewer::setZoomControlStates(bool actual, bool fit) {
  ZAssertMainThread();
  HVViewerWithActions::setZoomControlStates(actual, fit);
}

void HVCocoaViewer::showCombiningString(ZString* text) {
  ZAssertMainThread();
  forEachDisplayView([text](HVViewerRendererViewProtocol* v) { v->showCombiningStringNotifier(text); });
}

// ---- Print jobs ----

void HVCocoaViewer::showPrintDialog(const ZArray* printerNames, const ZString* title) {
  ZAssertMainThread();
  if (!m_windowControllers.empty()) m_windowControllers.front()->showPrintDialog(printerNames, title);
}

void HVCocoaViewer::openFile(const ZString* path) {
  ZAssertMainThread();
  if (!path || !m_services.platform) return;
  gchar* uri = g_filename_to_uri(path->stdString().c_str(), nullptr, nullptr);
  // GLib refuses a path that is not absolute, and the file is then not opened. In the URL special
  // characters are escaped, a space becoming %20.
  if (!uri) {
    zLog(kTag, nullptr, 1, "cannot make a URL of the print job's path.");
    return;
  }
  ZSmartPtr<ZString> url;
  ZString::stringWithUTF8String(url, uri);
  g_free(uri);
  m_services.platform->openURL(url, false);
}

void HVCocoaViewer::printChoice(int64_t actionIndex, int64_t printerIndex) {
  ZAssertMainThread();
  m_printJobs->printChoice(actionIndex, printerIndex);
}

void HVCocoaViewer::printerDataReceived(MObject* printing, ZData* data) {
  ZAssertMainThread();
  m_printJobs->printerDataReceived(printing, data);
}

// ---- Connection events ----

void HVCocoaViewer::bindConnectionEvents() {
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // Already bound to this connection: subscribing again would run every handler twice. For a
  // different connection the old one is released first.
  if (!remote || remote == m_eventSource) return;
  unbindConnectionEvents();
  m_eventSource = remote;
  // The handlers are posted and not called in place, so the session may have ended before one
  // runs. That is why each of them tests connection() first.
  remote->framebufferValidatedList().add(newPostedSelector(this, &HVCocoaViewer::framebufferValidatedEvent));
  remote->desktopResizedList().add(newPostedSelector(this, &HVCocoaViewer::desktopResizedEvent));
  remote->pointerMovedList().add(newPostedSelector(this, &HVCocoaViewer::pointerMovedEvent));
  remote->cursorStateList().add(newPostedSelector(this, &HVCocoaViewer::cursorStateEvent));
  remote->settingsChangedList().add(newPostedSelector(this, &HVCocoaViewer::settingsChangedEvent));
  remote->reconnectingList().add(newPostedSelector(this, &HVCocoaViewer::reconnectingEvent));
  remote->reconnectFinishedList().add(newPostedSelector(this, &HVCocoaViewer::reconnectFinishedEvent));
  if (auto* locking = zCast<MHVScreenLocking>(remote.get()))
    locking->lockStateChangedList().add(newPostedSelector(this, &HVCocoaViewer::lockStateEvent));
}

void HVCocoaViewer::unbindConnectionEvents() {
  // Taken out of m_eventSource first, so a second call finds nothing to do, while the local
  // reference keeps the connection alive until its lists are done.
  ZSmartPtr<HVRemoteConnection> remote = std::move(m_eventSource);
  if (!remote) return;
  // Each list subscribed to in bindConnectionEvents() has to be named here as well, or the
  // connection would keep a selector for this viewer.
  remote->framebufferValidatedList().removeFromSelectorList(this);
  remote->desktopResizedList().removeFromSelectorList(this);
  remote->pointerMovedList().removeFromSelectorList(this);
  remote->cursorStateList().removeFromSelectorList(this);
  remote->settingsChangedList().removeFromSelectorList(this);
  remote->reconnectingList().removeFromSelectorList(this);
  remote->reconnectFinishedList().removeFromSelectorList(this);
  if (auto* locking = zCast<MHVScreenLocking>(remote.get()))
    locking->lockStateChangedList().removeFromSelectorList(this);
}

void HVCocoaViewer::framebufferValidatedEvent(HVRemoteConnection*) {
  if (!connection()) return;
  // A valid framebuffer ends both a reconnect and a restart of playback, so whichever text covers
  // the views is hidden.
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->setReconnectString(nullptr); });
  m_isRestarting = false;
}

void HVCocoaViewer::desktopResizedEvent(HVRemoteConnection*, int64_t, int64_t) {
  if (!connection()) return;
  forEachDisplayView([](HVViewerRendererViewProtocol* v) { v->updateFramebufferParameters(); });
}

void HVCocoaViewer::pointerMovedEvent(HVRemoteConnection*, int64_t x, int64_t y) {
  if (!connection()) return;
  forEachDisplayView([x, y](HVViewerRendererViewProtocol* v) { v->setRendererCursorPosition(ZIntPoint{x, y}); });
}

void HVCocoaViewer::cursorStateEvent(HVRemoteConnection*, int32_t state) {
  if (!connection()) return;
  zLog(kTag, nullptr, 3, "connection did update cursor state to [%d].", state);
  // Any state but 0 counts as visible. updateLocalCursor() then weighs it against the cursor
  // settings.
  setCursorState(state != 0);
  updateLocalCursor();
}

void HVCocoaViewer::settingsChangedEvent(HVRemoteConnection*) {
  if (connection()) updateSettings();
}

void HVCocoaViewer::reconnectingEvent(HVRemoteConnection* remote, ZObject* reason) {
  if (connection()) reconnecting(remote, reason);
}

void HVCocoaViewer::reconnectFinishedEvent(HVRemoteConnection* remote) {
  if (connection()) reconnected(remote);
}

void HVCocoaViewer::lockStateEvent(HVRemoteConnection*, bool locked) {
  // Between a restart of playback and the next valid framebuffer, lock states are dropped whole:
  // neither the base nor the views hear of them.
  if (!connection() || m_isRestarting) return;
  zLog(kTag, nullptr, 3, "screen lock state: %d.", locked);
  lockStateReported();
  forEachDisplayView([locked](HVViewerRendererViewProtocol* v) { v->showLockStateChangedNotifier(locked); });
  updateMainMenu();
}
