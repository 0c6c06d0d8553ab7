/*
 * Carries out named actions and answers state queries by calling a borrowed controller, or the
 * remote connection that is fetched through it again for each use. Features a session may lack
 * (screen locking, playback, resizing) are found by casting the connection to an interface, so an
 * unsupported one ends as a null pointer and a quiet no-op. initialize attaches to the controller
 * and starts three repeating timers; cleanup undoes both, and later calls find no controller.
 * State changes go out first and the derived viewer's update methods run afterwards, so menus and
 * panels are rebuilt from the new values.
 */
#include "viewer/core/HVViewerWithActions.h"

#include <algorithm>
#include <cstring>

#include "app/control/HVServerConnectionController.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/ports/HVPlatformHelper.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVScreenLocking.h"
#include "connection/MHVViewResize.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZTimer.h"
#include "foundation/services/ZAppSettings.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/keyboard/HVKeyMapper.h"

Z_CLASS_NAME_DEF(HVViewerWithActions);

namespace {

const char kTag[] = "ViewerA";
// The answer of initialSize until a complete stored pair has been read.
constexpr float kDefaultWidth = 1024;
constexpr float kDefaultHeight = 768;

// Prefers the controller's settings store and falls back to the shared one when there is no
// controller or it has none. Without any store the answer is false, whatever default the field
// being filled was declared with.
bool appSettingBool(HVServerConnectionController* controller, const char* key) {
  ZSmartPtr<ZAppSettings> settings;
  if (controller) settings = controller->appSettings();
  if (!settings) ZAppSettings::shared(settings);
  return settings && settings->boolForKey(hvKey(key));
}

// An exact, case-sensitive comparison, so an empty name matches none of the actions.
bool is(const std::string& name, const char* literal) { return name == literal; }

}  // namespace

// Only reads settings; the controller does not know this viewer until initialize attaches it. The
// connection type and the autofocus flag are taken once here: loadAppSettings refreshes neither,
// and setAutofocus changes the flag later.
HVViewerWithActions::HVViewerWithActions(HVServerConnectionController* connection)
    : m_connection(connection) {
  zLog(kTag, this, 3, "ctor.");
  if (connection) {
    ZSmartPtr<RFBServerSettings> settings;
    connection->settings(settings);
    if (settings) settings->connectionType(m_connectionType);
  }
  m_isAutofocusEnabled = appSettingBool(connection, "isViewerAutofocusEnabled");
}

HVViewerWithActions::~HVViewerWithActions() {
  zLog(kTag, this, 3, "dtor.");
  // A viewer released without cleanup must neither be ticked nor stay
  // borrowed by its controller.
  stopTimers();
  // The comparison matters when the controller has already been given another viewer: detaching
  // without it would cut off the successor.
  if (m_connection && m_connection->viewer() == this) m_connection->detachViewer();
}

// ---- Life cycle ----

void HVViewerWithActions::initialize(bool /*shouldObserve*/) {
  ZAssertMainThread();
  // This is a virtual call into the derived viewer, made before the controller knows the viewer,
  // so its implementation must already be able to run at this point.
  updateSettings();
  if (m_connection) m_connection->attachViewer(this);
  // A repeated initialize must invalidate the earlier timers before their pointers are
  // overwritten, as nothing here could stop them afterwards.
  stopTimers();
  ZTimer::scheduledTimer(m_connectionInfoTimer,
                         newSelector(this, &HVViewerWithActions::connectionInfoTick), true, nullptr,
                         1.0);
  // The interval of 0.2 against 1.0 for the other two makes the player panel follow playback five
  // times as often.
  ZTimer::scheduledTimer(m_playerTimer, newSelector(this, &HVViewerWithActions::playerTick), true,
                         nullptr, 0.2);
  ZTimer::scheduledTimer(m_recordingTimer, newSelector(this, &HVViewerWithActions::recordingTick),
                         true, nullptr, 1.0);
}

void HVViewerWithActions::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup.");
  if (m_connection) {
    // Detaching comes before the pointer is cleared, since the controller cannot be reached
    // afterwards. A second cleanup skips this block and finds the timers null, and the destructor
    // then has nothing left to detach.
    m_connection->detachViewer();
    m_connection = nullptr;
  }
  stopTimers();
}

void HVViewerWithActions::stopTimers() {
  // The loop goes over the addresses of the members, so the assignment below clears the members
  // themselves and not copies. Null entries are skipped, which lets initialize, cleanup and the
  // destructor call this in any state.
  for (ZSmartPtr<ZTimer>* timer : {&m_connectionInfoTimer, &m_playerTimer, &m_recordingTimer}) {
    if (*timer) (*timer)->invalidate();
    *timer = nullptr;
  }
}

void HVViewerWithActions::connectionInfoTick(ZTimer*) {
  if (!m_connection) return;
  // Statistics are updated on every tick, shown or not, and before the display is refreshed, so
  // that the display reads the figures of this tick.
  if (HVRemoteConnectionInfo* info = m_connection->connectionInfo()) info->updateStatistics();
  if (m_isConnectionInfoShown) updateConnectionInfo();
}

void HVViewerWithActions::playerTick(ZTimer*) {
  if (!m_connection) return;
  // Passes false where playbackAction passes true: a tick refreshes the panel without asking for
  // it to be shown.
  if (isPlayingRecording()) updatePlayerPanel(false);
}

void HVViewerWithActions::recordingTick(ZTimer*) {
  if (!m_connection) return;
  // Not tied to the recording flag, so the control is refreshed after a recording has ended as
  // well as during one.
  updateRecordingControl();
}

void HVViewerWithActions::activated(ZObject*, ZNotification*) {
  ZAssertMainThread();
  if (!m_isAutofocusEnabled && m_connection) m_connection->viewerActivated();
}

void HVViewerWithActions::deactivated(ZObject*, ZNotification*) {
  ZAssertMainThread();
  // Unlike activation, this is reported with autofocus on too.
  if (m_connection) m_connection->viewerDeactivated();
}

// ---- Settings and state ----

void HVViewerWithActions::loadAppSettings() {
  ZAssertMainThread();
  m_isInputLockIndicatorEnabled = appSettingBool(m_connection, "isInputLockIndicatorEnabled");
  m_isDefaultSyncClipboard = appSettingBool(m_connection, "isDefaultSyncClipboard");
  // Kept in a local until it has been compared with the old value, because only the change from on
  // to off needs action.
  bool pauseOnHide = appSettingBool(m_connection, "pauseViewerOnHide");
  // A session paused by windowHidden would otherwise stay paused: once the flag is off,
  // windowShown returns early and no longer resumes it.
  if (!pauseOnHide && m_pauseOnHide) {
    zLog(kTag, this, 3, "pause on hide switched to DISABLED, forcing viewer resume.");
    ZSmartPtr<HVRemoteConnection> remote;
    remoteConnection(remote);
    if (remote)
      ignoreResult(remote->resume(),
                   "a session that cannot resume reports it through its error list");
  }
  m_pauseOnHide = pauseOnHide;
}

void HVViewerWithActions::connectionType(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = m_connectionType;
}

void HVViewerWithActions::remoteConnection(ZSmartPtr<HVRemoteConnection>& out) {
  // Cleared first, so a pointer reused by the caller never keeps an earlier connection when there
  // is no controller.
  out = nullptr;
  if (m_connection) m_connection->remoteConnection(out);
}

void HVViewerWithActions::currentSettings(ZSmartPtr<RFBServerSettings>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  ZSmartPtr<RFBServerSettings> live;
  if (remote) remote->liveSettings(live);
  // A copy: the connection's own record changes only through its setters.
  if (live) live->copySettings(out);
}

void HVViewerWithActions::screenLocking(ZSmartPtr<MHVScreenLocking>& out) {
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // The cast gives null for a connection that does not implement locking, so callers need one null
  // check for both no connection and no support.
  out = remote ? zCast<MHVScreenLocking>(remote.get()) : nullptr;
}

void HVViewerWithActions::playbackControl(ZSmartPtr<MHVPlaybackControl>& out) {
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  out = remote ? zCast<MHVPlaybackControl>(remote.get()) : nullptr;
}

bool HVViewerWithActions::isObserving() {
  ZAssertMainThread();
  // View-only outweighs the observe mode: after setObserveMode(false) on a view-only session this
  // still answers true.
  return m_connection && (m_connection->observeMode() || m_connection->viewOnly());
}

bool HVViewerWithActions::isObserveForced() {
  ZAssertMainThread();
  return m_connection && m_connection->viewOnly();
}

bool HVViewerWithActions::isScreenLockSupported() {
  ZAssertMainThread();
  ZSmartPtr<MHVScreenLocking> locking;
  screenLocking(locking);
  return locking && locking->isSupported();
}

bool HVViewerWithActions::canChangeScreenLock() {
  ZAssertMainThread();
  ZSmartPtr<MHVScreenLocking> locking;
  screenLocking(locking);
  // The pending flag is raised by a lock or unlock request and lowered by lockStateReported or
  // cancelScreenLock, so a second request is not offered while the first is open.
  return locking && locking->isReady() && !m_isLockRequestPending;
}

bool HVViewerWithActions::isScreenLocked() {
  ZAssertMainThread();
  ZSmartPtr<MHVScreenLocking> locking;
  screenLocking(locking);
  return locking && locking->isLocked();
}

bool HVViewerWithActions::isPlayingRecording() {
  ZAssertMainThread();
  return m_connection && m_connection->playingRecording();
}

int32_t HVViewerWithActions::keyboardMode() {
  ZAssertMainThread();
  return m_connection ? m_connection->keyboardMode() : 0;
}

double HVViewerWithActions::recordingDuration() {
  ZAssertMainThread();
  if (!m_connection) return 0;
  // A start time of 0 or less counts as no recording. With a start of 1000 and a clock at 1012.5
  // the result is 12.5; if the clock is set back to 990, the limit gives 0 instead of -10.
  double start = m_connection->recordingStartTime();
  return start > 0 ? std::max(0.0, currentTimeSince1970() - start) : 0;
}

bool HVViewerWithActions::providesResizeHint() {
  ZAssertMainThread();
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // The interface pointer is a bare one, so it may be used only while the smart pointer above
  // keeps the connection alive.
  MHVViewResize* resize = remote ? zCast<MHVViewResize>(remote.get()) : nullptr;
  return resize && resize->providesResizeHint();
}

void HVViewerWithActions::resizeHint(int64_t oldWidth, int64_t oldHeight, int64_t newWidth,
                                     int64_t newHeight, int64_t& width, int64_t& height) {
  ZAssertMainThread();
  // The requested size is the answer unless the connection replaces it, so a session without
  // resizing returns the new size unchanged.
  width = newWidth;
  height = newHeight;
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  if (MHVViewResize* resize = remote ? zCast<MHVViewResize>(remote.get()) : nullptr)
    resize->resizeHint(oldWidth, oldHeight, newWidth, newHeight, width, height);
}

void HVViewerWithActions::setSize(int64_t width, int64_t height) {
  ZAssertMainThread();
  // The 64-bit sizes are narrowed only to match %d in the log text; the connection receives them
  // in full.
  zLog(kTag, this, 3, "setSize: %d x %d.", static_cast<int>(width), static_cast<int>(height));
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  if (MHVViewResize* resize = remote ? zCast<MHVViewResize>(remote.get()) : nullptr)
    resize->setSize(width, height);
}

void HVViewerWithActions::setZoomControlStates(bool actual, bool fit) {
  ZAssertMainThread();
  // Both flags are stored before the menu is rebuilt, since the menu models read them through
  // canZoomActual and canZoomFit.
  m_canZoomActual = actual;
  m_canZoomFit = fit;
  updateMainMenu();
}

void HVViewerWithActions::windowShown(ZNotification*) {
  ZAssertMainThread();
  if (!m_pauseOnHide) return;
  zLog(kTag, this, 3, "viewer window shown, resuming connection.");
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  // Resume is requested on each showing while the setting is on, even if no hiding came before it.
  if (remote)
    ignoreResult(remote->resume(),
                 "a session that cannot resume reports it through its error list");
}

void HVViewerWithActions::windowHidden(ZNotification*) {
  ZAssertMainThread();
  if (!m_pauseOnHide) return;
  zLog(kTag, this, 3, "viewer window hidden, pausing connection.");
  ZSmartPtr<HVRemoteConnection> remote;
  remoteConnection(remote);
  if (remote) remote->pause();
}

// ---- Connection events ----

void HVViewerWithActions::reconnecting(HVRemoteConnection*, ZObject*) {
  ZAssertMainThread();
  if (!m_connection) return;
  zLog(kTag, this, 2, "autoreconnect: started.");
  if (HVRemoteConnectionInfo* info = m_connection->connectionInfo()) info->reconnectStarted();
  // Set even when the controller has no information object, so isReconnecting does not depend on
  // the statistics being available. After cleanup the notice is ignored and the flag keeps its
  // last value.
  m_isReconnecting = true;
}

void HVViewerWithActions::reconnected(HVRemoteConnection*) {
  ZAssertMainThread();
  if (!m_connection) return;
  zLog(kTag, this, 2, "autoreconnect: finished.");
  if (HVRemoteConnectionInfo* info = m_connection->connectionInfo()) info->reconnectFinished();
  m_isReconnecting = false;
}

void HVViewerWithActions::connectionInfoChanged() {
  ZAssertMainThread();
  // While the information is hidden the change needs no work: once shown, the next tick reads the
  // current data.
  if (m_isConnectionInfoShown) updateConnectionInfo();
}

void HVViewerWithActions::copyConnectionInfo() {
  ZAssertMainThread();
  HVRemoteConnectionInfo* info = m_connection ? m_connection->connectionInfo() : nullptr;
  if (!info) return;
  ZSmartPtr<ZString> title, subtitle, details;
  info->title(title);
  info->subtitle(subtitle);
  info->details(details);
  std::string text;
  for (const ZSmartPtr<ZString>* part : {&title, &subtitle, &details}) {
    // Comparing addresses puts a line break before each part but the first. A missing part still
    // keeps its line: title "A", no subtitle and details "C" give "A", an empty line and "C".
    if (part != &title) text += "\n";
    if (*part) text += (*part)->stdString();
  }
  ZSmartPtr<ZString> joined;
  ZString::stringWithStdString(joined, text);
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (helper) helper->copyTextToPasteboard(joined);
}

int32_t HVViewerWithActions::closeDenialReason() {
  ZAssertMainThread();
  if (m_connection) {
    ZSmartPtr<HVRemoteConnection> remote;
    m_connection->remoteConnection(remote);
    // File transfers are checked first and whatever the confirmation setting says, so a running
    // transfer gives 1 even with confirmation off.
    if (remote && remote->hasFileTransfersInProgress()) return 1;
  }
  if (m_connection && appSettingBool(m_connection, "shouldConfirmViewerClose")) {
    // With confirmation on, playback still closes without a question. Otherwise only a session
    // whose framebuffer has been fetched gives 2; one that is still connecting gives 0.
    if (m_connection->playingRecording()) return 0;
    return m_connection->state() == kHVServerConnectionFramebufferFetched ? 2 : 0;
  }
  return 0;
}

// ---- Screen lock ----

void HVViewerWithActions::lockScreenWithMessage(ZString* message) {
  ZAssertMainThread();
  ZSmartPtr<MHVScreenLocking> locking;
  screenLocking(locking);
  if (!locking) return;
  // A null and an empty message are both sent as null, so the connection sees a single form of "no
  // message".
  ignoreResult(locking->setLocked(true, message && message->length() > 0 ? message : nullptr),
               "the outcome arrives through the lock state list");
  // Raised before the menu is rebuilt, so that canChangeScreenLock already answers false for it.
  m_isLockRequestPending = true;
  updateMainMenu();
}

void HVViewerWithActions::cancelScreenLock() {
  ZAssertMainThread();
  // Sends nothing to the connection; only the flag is dropped, and the menu is rebuilt from it.
  m_isLockRequestPending = false;
  updateMainMenu();
}

// ---- Sizes ----

void HVViewerWithActions::initialSize(const RFBServerSettings* settings, float& width,
                                      float& height) {
  ZAssertMainThread();
  // The defaults are written before anything is looked up, so each early return below leaves a
  // usable size.
  width = kDefaultWidth;
  height = kDefaultHeight;
  ZSmartPtr<ZDictionary> appSpecific;
  if (settings) settings->appSpecificSettings(appSpecific);
  if (!appSpecific) {
    zLog(kTag, nullptr, 3, "no app specific settings.");
    return;
  }
  ZSmartPtr<ZDictionary> state;
  appSpecific->dictionaryForKey(state, hvKey("windowState"));
  if (!state) {
    zLog(kTag, nullptr, 1, "bad window state dict.");
    return;
  }
  ZSmartPtr<ZNumber> contentWidth, contentHeight;
  state->numberForKey(contentWidth, hvKey("contentWidth"));
  state->numberForKey(contentHeight, hvKey("contentHeight"));
  // The pair counts only as a whole: a stored width of 900 without a height gives 1024 x 768, not
  // 900 x 768.
  if (!contentWidth || !contentHeight) {
    zLog(kTag, nullptr, 1, "bad contentWidth or contentHeight.");
    return;
  }
  // Each side is raised to its minimum on its own, so a stored 300 x 900 becomes 420 x 900.
  width = std::max(420.0f, contentWidth->floatValue());
  height = std::max(300.0f, contentHeight->floatValue());
  zLog(kTag, nullptr, 3, "::initialSize(): stored content size: %f x %f.", width, height);
}

float HVViewerWithActions::initialScale() {
  ZAssertMainThread();
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  // A scale of 1 is the fallback when no platform helper exists.
  return helper ? static_cast<float>(helper->screenScaleAtMouse()) : 1.0f;
}

// ---- Actions ----

void HVViewerWithActions::performAction(const ZString* action, ZObject* parameter) {
  ZAssertMainThread();
  logAction(kTag, this, "%N.", action);
  // A null action becomes an empty name, matches no branch and ends in the log message at the
  // bottom.
  const std::string name = action ? action->stdString() : std::string();
  HVServerConnectionController* c = m_connection;
  // Both casts are tried up front. A parameter of another class leaves the pointer null, and the
  // branches that need it test for that before calling the controller.
  auto* number = zCast<ZNumber>(parameter);
  auto* string = zCast<ZString>(parameter);

  if (is(name, "observeModeToggle")) {
    // Read before the mode changes, because it decides both the new mode and whether the notifier
    // appears. In a view-only session it is already true, so the toggle asks for control, changes
    // nothing visible and shows no notifier.
    bool wasObserving = isObserving();
    if (c) c->setObserveMode(!wasObserving);
    updateSettings();
    if (!wasObserving) showObservingNotifier();
  } else if (is(name, "observeMode")) {
    if (c) c->setObserveMode(true);
    updateSettings();
    showObservingNotifier();
  } else if (is(name, "controlMode")) {
    if (c) c->setObserveMode(false);
    updateSettings();
  } else if (is(name, "zoomActual") || is(name, "zoomFit") || is(name, "restart")) {
    // The derived viewer's.
  } else if (is(name, "clipboardAutosyncToggle")) {
    if (c) c->toggleClipboardAutoSync();
    updateMainMenu();
  } else if (is(name, "clipboardAutosyncEnable") || is(name, "clipboardAutosyncDisable")) {
    // One branch serves both names: the comparison is true for enabling and false for disabling.
    if (c) c->setClipboardAutoSync(is(name, "clipboardAutosyncEnable"));
    updateMainMenu();
  } else if (is(name, "clipboardSend")) {
    if (c) c->sendClipboard();
  } else if (is(name, "clipboardGet")) {
    if (c) c->getClipboard();
  } else if (is(name, "screenLock")) {
    ZSmartPtr<MHVScreenLocking> locking;
    screenLocking(locking);
    // No request is sent yet. The user is asked for a message first, and lockScreenWithMessage
    // sends it; a screen that is already locked is left alone.
    if (locking && !locking->isLocked()) requestLockMessage();
  } else if (is(name, "screenUnlock")) {
    ZSmartPtr<MHVScreenLocking> locking;
    screenLocking(locking);
    if (locking) {
      ignoreResult(locking->setLocked(false, nullptr),
                   "the outcome arrives through the lock state list");
      // Unlocking needs no message, so the request has gone out directly and is now waiting for
      // the reported state, as after a lock.
      m_isLockRequestPending = true;
    }
    updateMainMenu();
  } else if (is(name, "screenshot")) {
    if (c) c->takeScreenshot();
  } else if (is(name, "recordingStart")) {
    if (c) c->startRecording();
  } else if (is(name, "recordingStop")) {
    if (c) c->stopRecording();
  } else if (is(name, "hideLocalCursorToggle")) {
    if (c) c->toggleHideLocalCursor();
  } else if (is(name, "alwaysShowCursorToggle")) {
    if (c) c->toggleAlwaysShowCursor();
  } else if (is(name, "connectionInfoShow") || is(name, "connectionInfoHide")) {
    // Only the flag and the menu change here; this class fills in the information at the next
    // connectionInfoTick or connectionInfoChanged.
    m_isConnectionInfoShown = is(name, "connectionInfoShow");
    updateMainMenu();
  } else if (is(name, "displaySelect")) {
    if (c && number) c->setDisplay(number->unsignedIntValue());
  } else if (is(name, "displayModeSelect")) {
    auto* values = zCast<ZDictionary>(parameter);
    ZSmartPtr<ZNumber> display, mode;
    if (values) {
      values->numberForKey(display, hvKey("displayNum"));
      values->numberForKey(mode, hvKey("modeID"));
    }
    // Both entries must be present. With one missing, or a parameter that is no dictionary, the
    // display keeps its mode.
    if (c && display && mode) c->setDisplayMode(display->longLongValue(), mode);
  } else if (is(name, "scaleSet")) {
    // Returns at once, so a parameter of the wrong class does not cause a settings refresh either.
    if (!string) return;
    if (c) c->setRDPScale(string);
    updateSettings();
  } else if (is(name, "bppSet")) {
    if (c && number) c->setBPP(number->intValue());
  } else if (is(name, "appleQualitySet")) {
    if (c && string) c->setAppleQuality(string);
  } else if (is(name, "tevoQualitySet")) {
    if (c && string) c->setTEVOQuality(string);
  } else if (is(name, "serverScalingToggle")) {
    if (c) c->toggleAppleServerScaling();
  } else if (is(name, "serverOSSet")) {
    if (c && string) c->setServerOS(string);
  } else if (is(name, "forceQuitSequenceSend") || is(name, "cadSequenceSend")) {
    ZSmartPtr<HVRemoteConnection> remote;
    remoteConnection(remote);
    if (remote)
      ignoreResult(remote->sendShortcut(
                       hvKey(is(name, "cadSequenceSend") ? "ctrlaltdel" : "force_quit"), nullptr),
                   "a send that fails ends the session, reported through its error list");
  } else if (is(name, "fileTransfer")) {
    ZSmartPtr<RFBServerSettings> settings;
    currentSettings(settings);
    // Only a record of the HVPSettings class starts a transfer connection. The dispatcher is
    // handed the copy from currentSettings, not the session's live record.
    if (settings && zCast<HVPSettings>(settings.get())) {
      ZSmartPtr<HVDispatcher> dispatcher;
      HVDispatcher::instance(dispatcher);
      if (dispatcher) dispatcher->startFileTransferConnection(settings);
    }
  } else if (is(name, "soundToggle")) {
    if (c) c->toggleSound();
    updateMainMenu();
  } else if (is(name, "remoteInputToggle") || is(name, "wallpaperToggle") || is(name, "speedSet")) {
    // Offered by no session.
  } else if (is(name, "keyboardModeSet")) {
    if (c && number) {
      // The mode is set for the controller's current keyboard profile, and the menu and title are
      // refreshed afterwards even if there was no mapper.
      if (HVKeyMapper* mapper = c->keyMapper())
        mapper->setMode(c->keyboardProfile(), number->intValue(), true);
    }
    updateMainMenu();
    updateTitle();
  } else if (is(name, "autofocusSet")) {
    if (number) setAutofocus(number->boolValue());
    updateMainMenu();
  } else if (is(name, "play") || is(name, "pause") || is(name, "playPauseToggle") ||
             is(name, "speedDown") || is(name, "speedUp") || is(name, "volumeDown") ||
             is(name, "volumeUp") || is(name, "volumeSet")) {
    // The character pointer stays valid because name outlives the call.
    playbackAction(name.c_str(), parameter);
  } else {
    logMessage(kTag, this, 1, "unknown action: %N", action);
  }
}

// The control is fetched once and is null when the connection offers no playback. Speed changes go
// through the controller instead, so they do not depend on it.
void HVViewerWithActions::playbackAction(const char* name, ZObject* parameter) {
  ZSmartPtr<MHVPlaybackControl> control;
  playbackControl(control);
  if (!std::strcmp(name, "play")) {
    if (control) control->play();
  } else if (!std::strcmp(name, "pause")) {
    if (control) control->pause();
  } else if (!std::strcmp(name, "playPauseToggle")) {
    // After the end of a recording the toggle does nothing, while the explicit play action is
    // still passed on.
    if (control && !(m_connection && m_connection->recordingEnded())) {
      if (control->isPlaying())
        control->pause();
      else
        control->play();
    }
  } else if (!std::strcmp(name, "speedDown")) {
    if (m_connection) m_connection->speedDown();
  } else if (!std::strcmp(name, "speedUp")) {
    if (m_connection) m_connection->speedUp();
  } else if (!std::strcmp(name, "volumeDown")) {
    // Steps of 0.1 stop at the ends of the range 0 to 1: from 0.05 the volume goes to 0, and from
    // 0.95 one step up gives 1.
    if (control) control->setVolume(std::max(0.0f, control->volume() - 0.1f));
  } else if (!std::strcmp(name, "volumeUp")) {
    if (control) control->setVolume(std::min(1.0f, control->volume() + 0.1f));
  } else if (!std::strcmp(name, "volumeSet")) {
    auto* number = zCast<ZNumber>(parameter);
    if (control && number) control->setVolume(static_cast<float>(number->doubleValue()));
  }
  // Runs for each action, even one that found no control, so the panel always ends up showing the
  // actual state.
  updatePlayerPanel(true);
}
