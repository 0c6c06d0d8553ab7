/*
 * Runs one remote session on the main thread, from choosing its options to tearing it down, and
 * stands between the connection, the viewer and the two delegates. establish and playRecording
 * both create a connection, subscribe to it in attachCallbacks and start it in startWithRenderer.
 * Events come back through posted selectors, update the shared state such as m_state, and are
 * passed on to a delegate or the viewer. Keys and pointer input go the other way, after checks on
 * the session, on control and mostly on focus. Clipboard work goes to m_clipboard, recording and
 * playback to m_recorder.
 */
#include "app/control/HVServerConnectionController.h"

#include <string>

#include "app/control/MHVServerConnectionDelegate.h"
#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVRecordingControl.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "connection/MHVScreenLocking.h"
#include "connection/MHVTabletEvents.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZSavePanel.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/HVGlobalPolicy.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDGServerSettings.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "settings/SSHServerSettings.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "vnc/MHVAppleRFBFeatures.h"
#include "vnc/MHVRemoteConnectionRFB.h"

Z_CLASS_NAME_DEF(HVServerConnectionController);
Z_CLASS_NAME_DEF(MHVViewerDelegate);
Z_CLASS_NAME_DEF(MHVServerConnectionDelegate);
Z_CLASS_NAME_DEF(MHVServerConnectionInitDelegate);

namespace {

const char kTag[] = "ServerConnection";
// No protocol built into the program takes the record.
constexpr int32_t kNoSupportedConnectionType = -2009;
// The user text of an empty recording (the settings' error table).
constexpr int32_t kEmptyRecording = -10144;
// Input the session cannot send now (reconnecting, not yet running) is
// dropped: a key or a click replayed later would land somewhere else. A
// broken link ends the session on its own.
constexpr char kInputDropped[] = "input the session cannot send now is dropped";

// The fallback keeps a null pointer out of the %s arguments of the log calls.
const char* textOrNull(const ZString* text, const char* fallback) {
  return text ? text->UTF8String() : fallback;
}

// T is deduced from the smart pointer passed in, so a caller names only the destination. When the
// connection does not implement that interface the cast gives null, and the callers read null as
// "this protocol lacks the feature".
template <class T>
void lookUp(ZSmartPtr<T>& out, HVRemoteConnection* connection) {
  out = zCast<T>(connection);
}

}  // namespace

HVServerConnectionController::HVServerConnectionController(
    MHVServerConnectionDelegate* delegate, MHVServerConnectionInitDelegate* initDelegate,
    RFBServerSettings* settings)
    : m_delegate(delegate), m_initDelegate(initDelegate), m_settings(settings) {
  ZSmartPtr<ZString> name;
  if (settings) settings->name(name);
  zLog(kTag, this, 3, "constructor, settings {%p} (%s).", static_cast<void*>(settings),
       settings ? textOrNull(name, "") : "NULL");
  // The recorder is built with a reference to this controller, which is why the destructor
  // detaches it before the rest is torn down.
  m_recorder = new HVControllerRecorder(*this);
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) {
    center->addObserver(newSelector(this, &HVServerConnectionController::appSettingsNotified),
                        hvKey("HVAppSettingsChanged"), nullptr);
    center->addObserver(newSelector(this, &HVServerConnectionController::pasteboardNotified),
                        hvKey("HVLocalPasteboardModified"), nullptr);
  }
}

// Order matters here: first the notifications stop, then the recorder lets go of the controller,
// then the connection is cancelled, and last the viewer's failure list forgets this object. Both
// drop and detachViewer assert the main thread, so the last reference has to be released there.
HVServerConnectionController::~HVServerConnectionController() {
  zLog(kTag, this, 3, "destructor.");
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  m_recorder->detach();
  drop();
  detachViewer();
}

void HVServerConnectionController::settings(ZSmartPtr<RFBServerSettings>& out) {
  ZAssertMainThread();
  out = m_settings;
}

void HVServerConnectionController::remoteConnection(ZSmartPtr<HVRemoteConnection>& out) {
  ZAssertMainThread();
  out = m_remoteConnection;
}

// A new store also replaces the key mapper, since a mapper kept from the old store would go on
// reading the old profiles. Passing null leaves the present mapper in place, and the next call of
// appSettings falls back to the shared store.
void HVServerConnectionController::setAppSettings(ZAppSettings* settings) {
  ZAssertMainThread();
  m_appSettings = settings;
  // The profiles live in the same store.
  if (settings) m_keyMapper = new HVKeyMapper(settings);
}

void HVServerConnectionController::setPolicy(MHVGlobalPolicy* policy) {
  ZAssertMainThread();
  m_policy = policy;
}

void HVServerConnectionController::setPlatformHelper(HVPlatformHelper* helper) {
  ZAssertMainThread();
  m_platformHelper = helper;
}

// Looks up the shared helper on first use and keeps it; one set earlier through setPlatformHelper
// wins.
HVPlatformHelper* HVServerConnectionController::platformHelper() {
  if (!m_platformHelper) HVPlatformHelper::instance(m_platformHelper);
  return m_platformHelper;
}

ZAppSettings* HVServerConnectionController::appSettings() {
  ZAssertMainThread();
  if (!m_appSettings) ZAppSettings::shared(m_appSettings);
  return m_appSettings;
}

// Without a store every setting reads as false. Options that are switched on by a false setting,
// such as kHVOptionHEVCOff, are then set.
bool HVServerConnectionController::appSettingBool(const char* key) {
  ZAppSettings* store = appSettings();
  return store && store->boolForKey(hvKey(key));
}

// Starts a fresh attempt in a fixed order: options, tunnel and gateway settings, arguments,
// cancelling the old connection, creating the new one, the optional screen lock, callbacks, start.
// The options must be complete before the arguments are filled, because the connection is created
// from those arguments.
void HVServerConnectionController::establish(bool observe, bool curtain, bool fileTransferOnly) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "******** ESTABLISH ********");
  // The number marks this attempt. A failure report still queued from an earlier attempt carries
  // the old number and is ignored by reportFailureWithoutConnection.
  ++m_attempt;
  zLog(kTag, this, 3, "shouldCurtain: %d, FTOnly: %d.", curtain, fileTransferOnly);
  m_state = kHVServerConnectionEstablishing;
  m_options = 0;
  ZAppSettings* store = appSettings();

  if (fileTransferOnly) {
    // A file transfer session gets none of the clipboard, drag and drop, observe or video options;
    // only the report and peer to peer options further down can still be added.
    m_options |= kHVOptionFileTransferOnly;
  } else {
    m_options |= kHVOptionClipboard | kHVOptionDragAndDrop | kHVOptionFileTransfer;
    // An injected policy (tests) or the registered one, with its defaults.
    MHVGlobalPolicy* policy = m_policy.get();
    if (policy ? !policy->allowsClipboardAutoSync() : !HVGlobalPolicy::allowsClipboardAutoSync()) {
      zLog(kTag, this, 3, "clipboard autosync disabled.");
      m_options |= kHVOptionNoClipboardAutoSync;
    }
    if (policy ? policy->forcesVirtualSession() : HVGlobalPolicy::forcesVirtualSession()) {
      zLog(kTag, this, 3, "apple virtual session forced.");
      m_options |= kHVOptionVirtualSession;
    }
    if (policy ? !policy->allowsSleepNotification() : !HVGlobalPolicy::allowsSleepNotification()) {
      zLog(kTag, this, 3, "sleep notification disabled.");
      m_options |= kHVOptionNoSleepNotification;
    }
    // Some options switch a feature off, so their setting is tested negated: enableHEVC false adds
    // kHVOptionHEVCOff, while enableAutoreconnect true adds kHVOptionAutoReconnect. Take care to
    // keep the sense of each test when adding one.
    if (!appSettingBool("assistMode")) m_options |= kHVOptionAssistModeOff;
    if (appSettingBool("enableAutoreconnect")) m_options |= kHVOptionAutoReconnect;
    if (!appSettingBool("enableHEVC")) m_options |= kHVOptionHEVCOff;
    if (observe) m_options |= kHVOptionObserveMode;
  }
  // The user's setting and the policy must both allow the report; either one alone can forbid it.
  if (!appSettingBool("uploadConnInfo") || !HVGlobalPolicy::allowsConnectionInfo())
    m_options |= kHVOptionNoConnectionReport;
  if (!appSettingBool("isP2PUDPEnabled")) m_options |= kHVOptionNoUDPPeerToPeer;
  if (!appSettingBool("isP2PLocalTCPEnabled")) m_options |= kHVOptionNoLocalTCPPeerToPeer;

  if (m_settings) {
    ZSmartPtr<ZString> tunnelUID;
    m_settings->sshTunnelUID(tunnelUID);
    // Tunnel settings are created here only when the record names no stored tunnel, whether the
    // UID is null or an empty string. With a UID present, m_sshTunnelSettings keeps the value it
    // had.
    if (!tunnelUID || tunnelUID->length() == 0)
      m_settings->createTunnelSettings(m_sshTunnelSettings);
    ZSmartPtr<ZObject> gatewayUID;
    m_settings->objectForKey(gatewayUID, hvKey("rdpTsg.UID"));
    if (!gatewayUID) {
      // Only RDP records carry a gateway. For other protocols the cast gives null and
      // m_gatewaySettings is left as it was.
      if (RDPSettings* rdp = zCast<RDPSettings>(m_settings.get())) {
        ZSmartPtr<RDGServerSettings> gateway;
        rdp->gatewaySettings(gateway);
        m_gatewaySettings = static_cast<HVSettingsModel*>(gateway.get());
      }
    }
  }

  // A new attempt closes the certificate question of the last one.
  m_pendingCertificate = nullptr;
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, m_settings);
  args->sshTunnelSettings = m_sshTunnelSettings;
  args->gatewaySettings = m_gatewaySettings;
  args->options = m_options;
  // The stored whole number is multiplied by 60 as a double: a stored 5 gives 300.0. Without a
  // store the value is 0.0.
  args->viewerAutocloseTimeout =
      store ? static_cast<double>(store->intForKey(hvKey("viewerAutocloseTimeout"))) * 60.0 : 0.0;

  // The old connection is cancelled before its successor exists. Events it has already posted may
  // still arrive, and the handlers that compare their sender with m_remoteConnection discard them
  // once the new connection is in place.
  if (m_remoteConnection) m_remoteConnection->cancel();
  zLog(kTag, this, 3, "creating remote connection, options: %08.8X.", m_options);
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  if (!connection) {
    failWithoutConnection(kNoSupportedConnectionType);
    return;
  }
  m_remoteConnection = connection;
  // The info object belongs to one connection and is made anew with it, so that markConnected
  // later applies to the session that really came up.
  HVRemoteConnectionInfo::create(m_connectionInfo, connection);

  // The lock is requested before start, so it is already set on the connection when the session
  // begins. A protocol without screen locking skips the step, and a refused lock is only logged:
  // the session goes on without the curtain.
  if (curtain) {
    ZSmartPtr<MHVScreenLocking> locking;
    lookUp(locking, connection);
    if (locking) {
      ZSmartPtr<ZString> format, appName, message;
      localizedString(format, "Screen locked by %N", "Curtain message");
      ZSmartPtr<HVPlatformHelper> helper;
      HVPlatformHelper::instance(helper);
      if (helper) helper->applicationName(appName);
      // The message needs some name for its %N, so a fixed one stands in when the helper is absent
      // or gives none.
      if (!appName) ZString::stringWithUTF8String(appName, "Wendrow Client");
      ZString::stringWithFormat(message, format, appName.get());
      const ZResult result = locking->setLocked(true, message);
      if (result != kZResultOK)
        zLog(kTag, this, 3, "lockScreen error %d.", static_cast<int>(result));
    }
  }
  attachCallbacks();
  startWithRenderer();
}

// Shared end for an attempt that has no usable connection, whether none could be created or start
// refused. The state changes at once, so that nothing is sent meanwhile, but the delegate is told
// later through the main loop.
void HVServerConnectionController::failWithoutConnection(int32_t code) {
  // No protocol takes the record: nothing may run on without a connection.
  zLog(kTag, this, 1, "no remote connection for the settings.");
  m_remoteConnection = nullptr;
  releaseFeatures();
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  // The dispatcher shows the dialog's connecting page after establish
  // returns: told now, the error page would be covered at once.
  ZSmartPtr<HVServerConnectionController> self(this);
  const uint64_t attempt = m_attempt;
  ZMainThreadLoop::perform(
      [self, attempt, code] { self->reportFailureWithoutConnection(attempt, code); }, false,
      ZMainThreadLoop::kCommonModes);
}

void HVServerConnectionController::reportFailureWithoutConnection(uint64_t attempt, int32_t code) {
  // All three conditions must still hold when the block runs. If attempt 3 fails and the user
  // retries at once, m_attempt is 4 and the report for 3 is dropped; otherwise it would show an
  // error over the new attempt. A state changed by drop or deactivate silences it as well.
  if (attempt != m_attempt || m_state != kHVServerConnectionError || m_remoteConnection) return;
  if (m_delegate) m_delegate->connectionError(this, code);
}

// Follows the path of establish without options, tunnel or screen lock. m_playingRecording is set
// first, and from then on sendXKeysym and rendererViewRequestFocus do nothing, since a recording
// takes no typing.
void HVServerConnectionController::playRecording(ZString* path) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "******** PLAY RECORDING ********");
  ++m_attempt;
  m_playingRecording = true;
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, m_settings);
  if (m_remoteConnection) m_remoteConnection->cancel();
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  if (!connection) {
    failWithoutConnection(kZResultNotImplemented);
    return;
  }
  m_remoteConnection = connection;
  HVRemoteConnectionInfo::create(m_connectionInfo, connection);
  attachCallbacks();
  int32_t failure = 0;
  // The recorder receives its playback interface in attachCallbacks, so this call has to come
  // after it, and it comes before the connection is started. A recording that cannot be opened
  // puts its code in failure, and the connection is then never started.
  if (!m_recorder->startPlayback(path, failure)) {
    m_state = kHVServerConnectionError;
    if (m_delegate) m_delegate->connectionError(this, failure);
    return;
  }
  startWithRenderer();
}

// These members are smart pointers to interfaces of the connection object itself. Clearing
// m_remoteConnection alone would leave them holding a finished session, so both ways of giving up
// a connection, drop and failWithoutConnection, call this too.
void HVServerConnectionController::releaseFeatures() {
  m_appleGestures = nullptr;
  m_tabletEvents = nullptr;
  m_appleFeatures = nullptr;
  m_rfb = nullptr;
  m_hvp = nullptr;
  m_clipboard.release();
  m_screenLocking = nullptr;
  m_recorder->releaseRecording();
}

// Asks the new connection for each optional interface and subscribes to its events. Members from
// an earlier connection are overwritten, with null where the new protocol lacks the feature. It
// has to run before start, or early events would find no listener.
void HVServerConnectionController::attachCallbacks() {
  HVRemoteConnection* connection = m_remoteConnection;
  lookUp(m_appleGestures, connection);
  lookUp(m_tabletEvents, connection);
  lookUp(m_appleFeatures, connection);
  lookUp(m_rfb, connection);
  lookUp(m_hvp, connection);
  ZSmartPtr<MHVClipboardOperations> clipboard;
  lookUp(clipboard, connection);
  m_clipboard.attach(clipboard);
  lookUp(m_screenLocking, connection);
  ZSmartPtr<MHVPlaybackControl> playback;
  ZSmartPtr<MHVRecordingControl> recording;
  lookUp(playback, connection);
  lookUp(recording, connection);
  m_recorder->attach(playback, recording);

  using Self = HVServerConnectionController;
  // The handlers assert the main thread, hence posted selectors throughout. Posting also means
  // that a handler can run after its connection has been replaced, so these handlers take the
  // connection as an argument and most compare it first.
  connection->errorList().add(newPostedSelector(this, &Self::connectionFailed));
  connection->authenticationList().add(newPostedSelector(this, &Self::authenticationResult));
  connection->framebufferProgressList().add(newPostedSelector(this, &Self::framebufferProgress));
  connection->framebufferValidatedList().add(newPostedSelector(this, &Self::framebufferValidated));
  connection->settingsChangedList().add(newPostedSelector(this, &Self::settingsChanged));
  connection->bellList().add(newPostedSelector(this, &Self::bellReceived));
  // The questions about security type, session select and certificate exist only for connections
  // that offer this interface; for the others the block is skipped.
  if (m_rfb) {
    m_rfb->securityTypeRequestedList().add(newPostedSelector(this, &Self::securityTypeRequested));
    m_rfb->sessionSelectConfirmPendingList().add(
        newPostedSelector(this, &Self::sessionSelectConfirmWaiting));
    m_rfb->sessionSelectRequestedList().add(
        newPostedSelector(this, &Self::sessionSelectRequested));
    m_rfb->sessionSelectFailedList().add(
        newPostedSelector(this, &Self::sessionSelectFailureReported));
    m_rfb->certificateRequestedList().add(
        newPostedSelector(this, &Self::vncCertificateRequested));
  }
  if (m_hvp) {
    m_hvp->authTypeRequestedList().add(newPostedSelector(this, &Self::hvpAuthRequested));
    m_hvp->sessionSelectRequestedList().add(
        newPostedSelector(this, &Self::hvpSessionSelectRequested));
  }
  if (m_appleFeatures)
    m_appleFeatures->userInfoReceivedList().add(
        newPostedSelector(this, &Self::appleUserInfoReceived));
  attachClipboardCallbacks();
  if (playback)
    playback->playbackFinishedList().add(newPostedSelector(this, &Self::playbackFinished));
}

// Common last step of establish and playRecording. The renderer comes from the class registry and
// is set before start. A failed start cancels the connection and takes the same route as a record
// no protocol accepts, with the result of start as the code.
void HVServerConnectionController::startWithRenderer() {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<MHVPRenderer> renderer;
  if (registry) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                   MHVPRenderer::kClassName, 0);
    // Null when there is no registry or no renderer is registered; the connection is then given
    // null and started all the same.
    renderer = zCast<MHVPRenderer>(object.get());
  }
  m_remoteConnection->setRenderer(renderer);
  const ZResult started = m_remoteConnection->start();
  if (started.succeeded()) return;
  // A session that never ran reports nothing: the attempt fails here, or
  // the dialog would wait on it for ever.
  zLog(kTag, this, 1, "the connection did not start: %s.", resultCodeText(started));
  m_remoteConnection->cancel();
  failWithoutConnection(started);
}

// Ends the session from this side without telling the delegate. Calling it again is harmless,
// because the second call finds no connection and returns.
void HVServerConnectionController::drop() {
  ZAssertMainThread();
  if (!m_remoteConnection) {
    zLog(kTag, this, 3, "Die before");
    return;
  }
  zLog(kTag, this, 3, "******** DROP ********");
  // Moved into a local first, so that m_remoteConnection is already empty while cancel runs and
  // the handlers treat late events as stale. The local keeps the object alive until the function
  // ends.
  ZSmartPtr<HVRemoteConnection> connection = std::move(m_remoteConnection);
  connection->cancel();
  releaseFeatures();
  // Out of the running state: nothing is sent through a dropped session.
  m_state = kHVServerConnectionDeactivated;
}

// Leaves the connection in place, unlike drop: the state changes and the focus is offered back.
// From here on updateDesktopFlags no longer refreshes the view-only flag.
void HVServerConnectionController::deactivate() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "setting connection state to deactivated.");
  m_state = kHVServerConnectionDeactivated;
  rendererViewRelinquishFocus();
}

// Asks the delegate to take the focus away; m_focused itself changes only when setViewerFocused is
// called. An observing or view-only session has no input focus to give back.
void HVServerConnectionController::rendererViewRelinquishFocus() {
  ZAssertMainThread();
  if (m_observeMode || m_viewOnly || !m_focused) return;
  zLog(kTag, this, 3, "renderer view: relinquishing focus.");
  if (m_delegate) m_delegate->connectionUnfocused(this);
}

void HVServerConnectionController::attachViewer(HVViewer* viewer) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "attaching viewer {%p}.", static_cast<void*>(viewer));
  // A viewer that has been replaced must not end the session when it fails later, so its
  // subscription goes before the pointer is overwritten.
  if (m_viewer && m_viewer != viewer) m_viewer->failureList().removeFromSelectorList(this);
  m_viewer = viewer;
  if (viewer)
    viewer->failureList().add(newSelector(this, &HVServerConnectionController::viewerFailed));
}

void HVServerConnectionController::detachViewer() {
  ZAssertMainThread();
  if (!m_viewer) return;
  zLog(kTag, this, 3, "detaching viewer {%p}.", static_cast<void*>(m_viewer));
  m_viewer->failureList().removeFromSelectorList(this);
  m_viewer = nullptr;
}

// A viewer failure ends the session as a connection error does, but is reported through
// viewerError with the text of the error. The connection is cancelled first and the pointer is
// kept, so a later drop still releases the features.
void HVServerConnectionController::viewerFailed(ZObject* error) {
  ZAssertMainThread();
  if (m_remoteConnection) m_remoteConnection->cancel();
  ZSmartPtr<ZString> text;
  if (error) error->description(text);
  zLog(kTag, this, 3, "CALLBACK: viewer failed [%s].", textOrNull(text, "(null)"));
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  if (m_delegate) m_delegate->viewerError(this, text);
}

// Acts only until framebufferValidated has set m_sessionShown, which it does after calling the
// delegate. A call made from inside connectionFramebufferFetched therefore goes through, and later
// ones return at once.
void HVServerConnectionController::sessionShown() {
  ZAssertMainThread();
  if (!m_viewer || m_sessionShown) return;
  m_viewer->framebufferFetched();
  updateKeyboardProfile();
}

// ---- Connection events ----

void HVServerConnectionController::sshTunnelEstablishing() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "RFBThreadStateEstablishingSSHTunnel -> kHVServerConnectionEstablishingSSH.");
  m_state = kHVServerConnectionEstablishingSSH;
}

void HVServerConnectionController::sshPassphraseRequested() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: request SSH private key passphrase.");
  m_state = kHVServerConnectionSSHPassphraseRequested;
  if (m_initDelegate) m_initDelegate->requestSSHKeyPassphrase(this);
}

void HVServerConnectionController::sshPasswordRequested() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: request SSH password.");
  m_state = kHVServerConnectionSSHPasswordRequested;
  if (m_initDelegate) m_initDelegate->requestSSHPassword(this);
}

// The comparison at the top, repeated in the other connection handlers, drops events of a
// connection that has since been replaced or dropped. Without it a late error of the first attempt
// would put the second one into the error state.
void HVServerConnectionController::connectionFailed(HVRemoteConnection* connection, int32_t code) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: error %s (%d).", resultCodeText(code), code);
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  if (m_delegate) m_delegate->connectionError(this, code);
}

// A code other than 0 is a refusal and goes to the init delegate with the connection's own error
// text; the connection is kept. Code 0 prepares the flags and the keyboard, tells the delegate,
// and only then lets the connection continue.
void HVServerConnectionController::authenticationResult(HVRemoteConnection* connection,
                                                        int32_t code) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  if (code != 0) {
    zLog(kTag, this, 3, "CALLBACK: auth failed with code %d.", code);
    m_state = kHVServerConnectionAuthFailed;
    ZSmartPtr<ZString> details;
    m_remoteConnection->lastErrorText(details);
    if (m_initDelegate) m_initDelegate->authError(this, code, details);
    return;
  }
  zLog(kTag, this, 3, "RFBThreadStateAuthenticated -> kHVServerConnectionAuthenticated.");
  m_state = kHVServerConnectionAuthenticated;
  // Whether the server supports gestures is asked once authentication has succeeded. With the
  // pointer cleared, the gesture methods report false instead of sending something the server
  // cannot use.
  if (m_appleGestures && !m_appleGestures->supportsGestures()) {
    zLog(kTag, this, 3, "gestures are unavailable, disabling");
    m_appleGestures = nullptr;
  }
  updateDesktopFlags();
  // Runs before continueWithInit, so the connection has its modifier map before it goes on with
  // the set-up.
  setUpKeyboardProfile();
  if (m_delegate) m_delegate->connectionFinishedInit(this);
  // The delegate may have failed or dropped the session meanwhile.
  if (m_remoteConnection && m_state != kHVServerConnectionError)
    m_remoteConnection->continueWithInit();
}

void HVServerConnectionController::framebufferProgress(HVRemoteConnection* connection,
                                                       int32_t percent) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: framebuffer fetching progress %d %%.", percent);
  if (m_delegate) m_delegate->connectionFramebufferProgress(this, percent);
}

// The first complete picture has arrived and the session counts as running from the user's side.
// The state is set before the delegate is called, so that whatever the delegate does in that call
// already sees the fetched state.
void HVServerConnectionController::framebufferValidated(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3,
       "RFBThreadStateFramebufferValidated -> kHVServerConnectionFramebufferFetched.");
  m_state = kHVServerConnectionFramebufferFetched;
  if (m_connectionInfo) m_connectionInfo->markConnected();
  if (m_delegate) m_delegate->connectionFramebufferFetched(this);
  m_sessionShown = true;
  // The delegate may have dropped the session.
  if (!m_remoteConnection) return;
  ZSmartPtr<ZObject> cursor;
  m_remoteConnection->cursorImage(cursor);
  // The position starts at -1, -1, and the viewer receives those values if the connection does not
  // fill in a position.
  int64_t hotX = 0, hotY = 0, x = -1, y = -1;
  m_remoteConnection->cursorHotspot(hotX, hotY);
  m_remoteConnection->pointerPosition(x, y);
  const double scale = m_remoteConnection->cursorScale();
  if (m_viewer) m_viewer->updateCursor(cursor, hotX, hotY, scale, x, y);
}

// The view-only flag is the one value copied from the connection here, so it is read again after
// each change.
void HVServerConnectionController::settingsChanged(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: settings changed.");
  updateDesktopFlags();
}

void HVServerConnectionController::updateDesktopFlags() {
  zLog(kTag, this, 3, "updating desktop specific flags.");
  // After a deactivation, or without a connection, the last known value stays.
  if (m_state != kHVServerConnectionDeactivated && m_remoteConnection)
    m_viewOnly = m_remoteConnection->isViewOnly();
}

void HVServerConnectionController::bellReceived(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: bell received.");
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (helper) helper->beep();
}

void HVServerConnectionController::securityTypeRequested(HVRemoteConnection* connection,
                                                         ZArray* types) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: request security type, available:");
  // The offered types are stored in the record before the delegate is asked, so they are already
  // there while the user chooses. Records of another kind skip this.
  if (RFBSettings* rfb = zCast<RFBSettings>(m_settings.get()))
    rfb->setSupportedSecurityTypes(types);
  m_state = kHVServerConnectionSecurityTypeRequested;
  if (m_initDelegate) m_initDelegate->requestSecurityType(this, types);
}

// The session waits for the server here; there is nothing to ask the user, so only the state
// moves.
void HVServerConnectionController::sessionSelectConfirmWaiting(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "WaitingSessionSelectConfirm -> kHVServerConnectionAuthenticated.");
  m_state = kHVServerConnectionWaitingSessionSelectConfirm;
}

// The console user may be null, in which case the log shows NULL and the delegate receives the
// null as it is. The two flags go to the init delegate unchanged.
void HVServerConnectionController::sessionSelectRequested(HVRemoteConnection* connection,
                                                          ZString* user, bool wouldAsk,
                                                          bool wouldLogin) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3,
       "CALLBACK: request Session Select phase, userOnConsole %s, wouldAsk %d, wouldLogin %d.",
       textOrNull(user, "NULL"), wouldAsk, wouldLogin);
  m_state = kHVServerConnectionSessionSelectRequested;
  if (m_initDelegate) m_initDelegate->requestSessionSelect(this, user, wouldAsk, wouldLogin);
}

void HVServerConnectionController::sessionSelectFailureReported(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: Session Select failed");
  m_state = kHVServerConnectionSessionSelectFailed;
  if (m_initDelegate) m_initDelegate->sessionSelectFailed(this);
}

// Of the credentials only the domain is written to the log; the user name is reduced to whether
// one was given, and the password is masked in every case. Keep it so when changing the message.
// The gateway request below follows the same rule.
void HVServerConnectionController::rdpAuthRequested(ZString* user, ZString* password,
                                                    ZString* domain) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: request RDP auth, username %s, password %s, domain %s.",
       user ? "<REDACTED>" : "(null)", "<REDACTED>", textOrNull(domain, "(null)"));
  if (m_initDelegate) m_initDelegate->requestRDPAuth(this, user, password, domain);
}

void HVServerConnectionController::rdpGatewayAuthRequested(ZString* user, ZString* password,
                                                           ZString* domain) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: request RDP gateway auth, username %s, password %s, domain %s.",
       user ? "<REDACTED>" : "(null)", "<REDACTED>", textOrNull(domain, "(null)"));
  if (m_initDelegate) m_initDelegate->requestRDPGatewayAuth(this, user, password, domain);
}

// A certificate question leaves m_state alone, as the two RDP sign-in requests do; the answer is
// left entirely to the init delegate.
void HVServerConnectionController::rdpCertificateRequested(ZString* host, ZObject* certificate,
                                                           bool changed) {
  ZAssertMainThread();
  if (m_initDelegate)
    m_initDelegate->requestRDPCertificateAcceptance(this, host, certificate, changed);
}

void HVServerConnectionController::msrdpDialogVisibilityReported(bool visible) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: msrdp did change dialog visibility to %d.", visible);
  if (m_initDelegate) m_initDelegate->msrdpDialogVisibilityChanged(this, visible);
}

// The state stays as it is, so code that watches m_state does not see this question; the same
// holds for the session choice below.
void HVServerConnectionController::hvpAuthRequested(HVRemoteConnection* connection,
                                                    ZArray* types) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: request HVP auth type.");
  if (m_initDelegate) m_initDelegate->requestHVPAuth(this, types);
}

void HVServerConnectionController::hvpSessionSelectRequested(HVRemoteConnection* connection,
                                                             ZArray* sessions) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: request HVP session select.");
  if (m_initDelegate) m_initDelegate->requestHVPSessionSelect(this, sessions);
}

void HVServerConnectionController::appleUserInfoReceived(HVRemoteConnection* connection,
                                                         ZObject* user, ZObject* picture) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "CALLBACK: Apple: user info received.");
  (void)connection;
  // Stored before the viewer is told, so a viewer that reads the info on the notice finds the new
  // values. A user object that is not a string is stored as null.
  if (m_connectionInfo) m_connectionInfo->setAppleUserInfo(zCast<ZString>(user), picture);
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
    viewer->connectionInfoChanged();
}

// ---- Keyboard profile ----

namespace {

const char kKeyboardModeContext[] = "[Desktop] Viewer - keyboard mode";

// Null becomes an empty string, so the comparisons built on this need no null check of their own.
std::string utf8(const ZString* s) { return s ? s->UTF8String() : std::string(); }

// Null or an unknown profile counts as not a Mac. Only the two Mac names that setUpKeyboardProfile
// can assign are listed, so a new Mac profile has to be added in both places.
bool isMac(const ZString* profile) {
  const std::string name = utf8(profile);
  return name == "macTEVO" || name == "macSS";
}

// Both sides of a modifier share one bit of a shortcut's mask.
uint16_t modifierMask(const ZArray* names) {
  struct Bit {
    const char* name;
    uint16_t bit;
  };
  static constexpr Bit kBits[] = {
      {"modifier_shift", 1}, {"modifier_shift_right", 1}, {"modifier_ctrl", 4},
      {"modifier_ctrl_right", 4}, {"modifier_alt", 2},    {"modifier_alt_right", 2},
      {"modifier_cmd", 8},   {"modifier_cmd_right", 8},   {"modifier_win", 16},
      {"modifier_win_right", 16}};
  uint16_t mask = 0;
  if (!names) return mask;
  for (uint64_t i = 0; i < names->count(); ++i) {
    const std::string name = utf8(zCast<ZString>(names->objectAtIndexUnretained(i)));
    for (const Bit& b : kBits)
      if (name == b.name) mask |= b.bit;
  }
  return mask;
}

}  // namespace

void HVServerConnectionController::setKeyMapper(HVKeyMapper* mapper) {
  ZAssertMainThread();
  m_keyMapper = mapper;
}

// Uses the shared mapper until one has been set by setKeyMapper or setAppSettings.
HVKeyMapper* HVServerConnectionController::keyMapper() {
  ZAssertMainThread();
  if (!m_keyMapper) HVKeyMapper::shared(m_keyMapper);
  return m_keyMapper;
}

// Picks the profile from the live settings of the connection, since the kind of server is known
// only after it has answered. The name then selects the mode, the modifier map and the shortcuts
// in the mapper.
void HVServerConnectionController::setUpKeyboardProfile() {
  ZAssertMainThread();
  ZSmartPtr<RFBServerSettings> live;
  if (m_remoteConnection) m_remoteConnection->liveSettings(live);
  const char* name = "other";
  if (live) {
    ZSmartPtr<ZString> type;
    live->connectionType(type);
    RFBSettings* vnc = zCast<RFBSettings>(live.get());
    // The order of the tests decides: the connection type comes first, then the Apple server, then
    // RDP, and whatever is left keeps "other". A host with this type and the OS "macosx" becomes
    // macTEVO; one that reports no OS gives an empty string and becomes winTEVO.
    if (utf8(type) == "connectionTypeHVP") {
      ZSmartPtr<ZString> os;
      live->hostOS(os);
      name = utf8(os) == "macosx" ? "macTEVO" : "winTEVO";
    } else if (vnc && vnc->isAppleServer()) {
      name = "macSS";
    } else if (zCast<RDPSettings>(live.get())) {
      name = "winRDP";
    }
  }
  ZString::stringWithUTF8String(m_keyboardProfile, name);
  zLog(kTag, this, 3, "set up keyboard profile: [%s].", name);
  updateKeyboardProfile();
}

// Reads mode and modifier map again for the current profile. It is called after authentication,
// when the session is shown and on each settings change, so it has to be repeatable. Before a
// profile has been chosen it does nothing.
void HVServerConnectionController::updateKeyboardProfile() {
  ZAssertMainThread();
  if (!m_keyboardProfile) return;
  HVKeyMapper* mapper = keyMapper();
  if (!mapper) return;
  m_keyboardMode = mapper->mode(m_keyboardProfile);
  zLog(kTag, this, 3, "updating keyboard profile: [%s], mode: %d.",
       m_keyboardProfile->UTF8String(), m_keyboardMode);
  if (m_remoteConnection) {
    ZSmartPtr<ZMutableDictionary> map;
    mapper->modifiers(map, m_keyboardProfile);
    ZSmartPtr<ZString> text;
    if (map) map->description(text);
    zLog(kTag, this, 3, "modifier map:");
    zLog(kTag, this, 3, "%s", textOrNull(text, "(null)"));
    // The connection keeps the map and does the translation; pressedModifiersRemapped and
    // isModifierSuppressed later read it back from there.
    m_remoteConnection->setModifierMap(map);
  }
  // The input lock concerns only the session that has the focus. Without this check a settings
  // change would let a session in the background take or release the lock of another.
  if (!m_focused || !m_delegate) return;
  // Raw keys with all shortcuts: system shortcuts must reach the session.
  if (m_keyboardMode == 2)
    m_delegate->connectionFocused(this);
  else
    m_delegate->releaseGlobalInputLock();
}

void HVServerConnectionController::applicationSettingsChanged() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "notification: app settings changed.");
  updateKeyboardProfile();
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
    viewer->appSettingsChanged();
}

void HVServerConnectionController::appSettingsNotified(ZNotification*) {
  applicationSettingsChanged();
}

// The names match the numbers the mapper returns: 2 for raw with all shortcuts, 1 for raw, 0 for
// smart. For another number out stays null, so callers must be ready for that.
void HVServerConnectionController::keyboardModeName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  switch (m_keyboardMode) {
    case 2:
      localizedString(out, "Raw, all shortcuts", kKeyboardModeContext);
      break;
    case 1:
      localizedString(out, "Raw", kKeyboardModeContext);
      break;
    case 0:
      localizedString(out, "Smart", kKeyboardModeContext);
      break;
    default:
      zLog(kTag, this, 3, "unknown keyboard mode [%d].", m_keyboardMode);
      break;
  }
}

// Null without focus, when the mode has no effect on the user's keys.
void HVServerConnectionController::focusedKeyboardModeName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (m_focused) keyboardModeName(out);
}

void HVServerConnectionController::keyboardProfileName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = m_keyboardProfile;
}

// True as soon as one held modifier has an entry in the map, whatever the entry says, so a
// modifier that is switched off by modifier_null counts as well.
bool HVServerConnectionController::pressedModifiersRemapped() {
  ZAssertMainThread();
  if (!m_remoteConnection) return false;
  ZSmartPtr<ZArray> held;
  m_remoteConnection->pressedKeyModifiers(held);
  ZSmartPtr<ZDictionary> map;
  m_remoteConnection->modifierMap(map);
  if (!held || !map) return false;
  for (uint64_t i = 0; i < held->count(); ++i) {
    ZSmartPtr<ZObject> mapped;
    map->objectForKey(mapped, held->objectAtIndexUnretained(i));
    if (mapped) return true;
  }
  return false;
}

// A modifier is suppressed when the map sends it to "modifier_null". One without an entry reads as
// an empty string and is not suppressed.
bool HVServerConnectionController::isModifierSuppressed(ZString* name) {
  ZAssertMainThread();
  if (!m_remoteConnection || !name) return false;
  ZSmartPtr<ZDictionary> map;
  m_remoteConnection->modifierMap(map);
  if (!map) return false;
  ZSmartPtr<ZObject> mapped;
  map->objectForKey(mapped, name);
  return utf8(zCast<ZString>(mapped.get())) == "modifier_null";
}

// ---- Keys and text ----

void HVServerConnectionController::sendXKeysym(const HVKeyEvent& key) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isRunning() || !isControlling() || !m_focused || m_playingRecording)
    return;
  const ZResult result = m_remoteConnection->sendXKeysym(key);
  if (result < 0) zLog(kTag, this, 1, "failed to send XKeysym: %s.", resultCodeText(result));
}

// Looks for a shortcut that fits the held modifiers plus this key and plays the assigned one in
// its place. False means that nothing was sent, and the caller can then treat the key as an
// ordinary one.
bool HVServerConnectionController::sendMappedKeySequence(uint16_t keysym) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isRunning() || !isControlling() || !m_focused) return false;
  ZSmartPtr<ZArray> held;
  m_remoteConnection->pressedKeyModifiers(held);
  ZSmartPtr<HVShortcutMapping> mapping;
  if (HVKeyMapper* mapper = keyMapper())
    mapper->findShortcut(mapping, m_keyboardProfile, modifierMask(held), keysym);
  if (!mapping) {
    zLog(kTag, this, 3, "not mapped, ignoring.");
    return false;
  }
  ZSmartPtr<ZString> text;
  mapping->description(text);
  zLog(kTag, this, 3, "found mapping: %s.", textOrNull(text, ""));
  zLog(kTag, this, 3, ">>>> sending mapped sequence...");
  // The sequence presses left-side modifiers only, whatever side was held.
  static constexpr struct {
    uint16_t bit;
    const char* name;
  } kOrder[] = {{1, "modifier_shift"},
                {4, "modifier_ctrl"},
                {2, "modifier_alt"},
                {8, "modifier_cmd"},
                {16, "modifier_win"}};
  ZSmartPtr<ZMutableArray> names;
  ZMutableArray::create(names);
  for (const auto& m : kOrder) {
    // The names are collected in the order of the table, not of the bits. A mapping with
    // toModifiers 10 is 2 + 8 and gives alt, then cmd; 0 gives an empty list, and the key is sent
    // bare.
    if (!(mapping->toModifiers & m.bit)) continue;
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, m.name);
    names->addObject(name);
  }
  // A local reference keeps the connection alive until the held modifiers have been restored.
  ZSmartPtr<HVRemoteConnection> connection = m_remoteConnection;
  // Replaces the whole set of pressed modifiers. The ones the user holds to trigger the shortcut
  // would otherwise mix with the target keys on the server.
  ignoreResult(connection->setPressedKeyModifiers(names), kInputDropped);
  // The key goes down with true and comes up again with false just below; both must be sent while
  // the replaced modifiers are in force.
  ignoreResult(connection->sendXKeysym(HVKeyEvent{mapping->toXKeysym, nullptr, true, false}),
               kInputDropped);
  ignoreResult(connection->sendXKeysym(HVKeyEvent{mapping->toXKeysym, nullptr, false, false}),
               kInputDropped);
  // Back to the modifiers the user really holds.
  ZSmartPtr<ZArray> restore = held;
  // Null would not say "no modifiers", so an empty list is sent to release the ones pressed above.
  if (!restore) ZArray::createEmpty(restore);
  ignoreResult(connection->setPressedKeyModifiers(restore), kInputDropped);
  zLog(kTag, this, 3, "<<<< done.");
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
    viewer->shortcutSent(mapping, !isMac(m_keyboardProfile));
  return true;
}

// A press needs the focus, but a release passes without it: a modifier that is let go just after
// the focus has left must still come up on the server.
void HVServerConnectionController::changeKeyModifierState(ZString* name, bool pressed) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isRunning() || !isControlling() || (pressed && !m_focused)) return;
  ignoreResult(m_remoteConnection->changeKeyModifierState(name, pressed), kInputDropped);
}

// Follows the same rule as the other modifiers, so a release is let through without focus.
void HVServerConnectionController::changeCapsLockState(bool state, bool pressed, bool flag) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isRunning() || !isControlling() || (pressed && !m_focused)) return;
  zLog(kTag, this, 3, "caps lock state: %d %d %d.", state, pressed, flag);
  ignoreResult(m_remoteConnection->changeCapsLockState(state, pressed, flag), kInputDropped);
}

// Only the length is logged, since the text may be anything the user types or pastes.
void HVServerConnectionController::sendUnicodeString(ZString* text) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isRunning() || !isControlling() || !m_focused) return;
  zLog(kTag, this, 3, "sending unicode string (len %d).",
       text ? static_cast<int>(text->length()) : 0);
  ignoreResult(m_remoteConnection->sendUnicodeString(text, nullptr, false), kInputDropped);
}

// ---- Pointer ----

void HVServerConnectionController::sendPointerEvent(uint8_t buttons, int64_t x, int64_t y,
                                                    bool force) {
  ZAssertMainThread();
  // Force reaches past focus and repetition only: a dropped or observed
  // session takes no input at all.
  if (!m_remoteConnection || !isRunning() || !isControlling()) return;
  if (!force) {
    if (!m_focused) return;
    // Repeats are filtered by comparing with the last event sent: buttons 1 at 10, 20 goes out
    // once, and the same again is dropped unless force is set. A change of buttons at the same
    // place still passes.
    if (buttons == m_lastButtons && x == m_lastX && y == m_lastY) return;
  }
  // The values are remembered even when the connection refuses the event, because the result is
  // ignored. setViewerFocused needs the position for its release.
  m_lastButtons = buttons;
  ignoreResult(m_remoteConnection->sendPointerEvent(buttons, x, y, false), kInputDropped);
  m_lastX = x;
  m_lastY = y;
}

void HVServerConnectionController::sendScrollEvent(int64_t x, int64_t y, uint8_t flags, float dx,
                                                   float dy) {
  ZAssertMainThread();
  if (!m_remoteConnection || !isControlling() || !m_focused) return;
  ignoreResult(m_remoteConnection->sendScrollEvent(x, y, flags, dx, dy), kInputDropped);
  // Scrolling shares the remembered position with the pointer. After a scroll at 50, 60 with no
  // button down, a plain move to 50, 60 counts as a repeat and is not sent.
  m_lastX = x;
  m_lastY = y;
}

void HVServerConnectionController::rendererViewScaleChanged(int32_t value, float scale) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "renderer view: scale changed: %.3f.", static_cast<double>(scale));
  if (m_remoteConnection) m_remoteConnection->setViewScale(value, scale);
}

// m_dragging makes setViewerFocused keep the button down when the focus leaves in the middle of a
// drag. The flag is set for each protocol, while the server is told only where the Apple features
// exist.
void HVServerConnectionController::rendererViewDragStarted() {
  ZAssertMainThread();
  if (!isControlling()) return;
  zLog(kTag, this, 3, "renderer view: drag started.");
  m_dragging = true;
  if (m_appleFeatures) ignoreResult(m_appleFeatures->startDrag(), kInputDropped);
}

// ---- Trackpad gestures ----

template <class Send>
bool HVServerConnectionController::gesture(Send send) {
  if (!isControlling()) return true;
  if (!m_appleGestures) return false;
  return send(m_appleGestures.get()) == kZResultOK;
}

bool HVServerConnectionController::gestureBegan(int32_t kind, uint16_t x, uint16_t y) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureStart(kind, x, y); });
}

bool HVServerConnectionController::gestureEnded(int32_t kind, uint16_t x, uint16_t y) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureEnd(kind, x, y); });
}

bool HVServerConnectionController::quickLookGesture(uint16_t x, uint16_t y) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureLookup(x, y); });
}

bool HVServerConnectionController::magnifyGesture(uint16_t x, uint16_t y, double magnification) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureMagnify(x, y, magnification); });
}

bool HVServerConnectionController::swipeGesture(const int32_t values[4], uint16_t x,
                                                const float floats[6], int32_t y) {
  ZAssertMainThread();
  return gesture(
      [&](MHVAppleGestures* g) { return g->sendGesturePageSwipe(values, x, floats, y); });
}

bool HVServerConnectionController::rotateGesture(uint16_t x, uint16_t y, double rotation) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureRotation(x, y, rotation); });
}

bool HVServerConnectionController::smartMagnifyGesture(uint16_t x, uint16_t y) {
  ZAssertMainThread();
  return gesture([&](MHVAppleGestures* g) { return g->sendGestureSmartMagnify(x, y); });
}

// ---- Focus ----

void HVServerConnectionController::setViewerFocused(bool focused) {
  ZAssertMainThread();
  if (focused == m_focused) return;
  m_focused = focused;
  if (focused) return;
  zLog(kTag, this, 3, "focus lost, isDragging %d.", m_dragging);
  // Buttons held as the focus left would stay down on the server; a drag
  // keeps its button until it ends.
  if (m_remoteConnection && !m_dragging) {
    // Set to 0 together with the release, so that the repeat filter compares with what the server
    // now believes.
    m_lastButtons = 0;
    ignoreResult(m_remoteConnection->sendPointerEvent(0, m_lastX, m_lastY, false), kInputDropped);
  }
  // Cleared on every loss of focus, so the exception for a drag covers a single loss.
  m_dragging = false;
}

// Serves a click into the picture, so it asks for a running session under control. viewerActivated
// below has no such conditions, because a window can become active before the session runs.
void HVServerConnectionController::rendererViewRequestFocus(int64_t x, int64_t y) {
  ZAssertMainThread();
  if (!isRunning() || !isControlling() || m_focused || m_playingRecording) return;
  zLog(kTag, this, 3, "renderer view: requesting focus @ %d %d.", static_cast<int>(x),
       static_cast<int>(y));
  if (m_delegate) m_delegate->connectionFocused(this);
}

void HVServerConnectionController::viewerActivated() {
  ZAssertMainThread();
  if (m_focused) return;
  zLog(kTag, this, 3, "viewer activated.");
  if (m_delegate) m_delegate->connectionFocused(this);
}

void HVServerConnectionController::viewerDeactivated() {
  ZAssertMainThread();
  if (!m_focused) return;
  zLog(kTag, this, 3, "viewer deactivated.");
  // The key release goes to whichever window is active next, so held modifiers would stay down on
  // the server. They are lifted before the delegate takes the focus away.
  if (m_remoteConnection) m_remoteConnection->releaseAllModifiers();
  if (m_delegate) m_delegate->connectionUnfocused(this);
}

void HVServerConnectionController::firstWindowShown() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "first window shown.");
}

// Modifiers are released here whether or not the session had the focus, because after the close no
// further key event will come to do it.
void HVServerConnectionController::viewerWindowClosed() {
  ZAssertMainThread();
  if (m_remoteConnection) m_remoteConnection->releaseAllModifiers();
  if (m_delegate) m_delegate->viewerWindowClosed(this);
}

// ---- Clipboard: routed to its part ----

void HVServerConnectionController::attachClipboardCallbacks() {
  MHVClipboardOperations* clipboard = m_clipboard.operations();
  if (!clipboard) return;
  using Self = HVServerConnectionController;
  clipboard->dataRequestedList().add(newPostedSelector(this, &Self::clipboardDataRequested));
  clipboard->dataSentList().add(newPostedSelector(this, &Self::clipboardDataSent));
  clipboard->promisesReceivedList().add(newPostedSelector(this, &Self::clipboardPromisesReceived));
  clipboard->dataReceivingList().add(newPostedSelector(this, &Self::clipboardDataReceiving));
  clipboard->dataReceivedList().add(newPostedSelector(this, &Self::clipboardDataReceived));
}

void HVServerConnectionController::pasteboardNotified(ZNotification*) { localPasteboardModified(); }

void HVServerConnectionController::localPasteboardModified() {
  ZAssertMainThread();
  m_clipboard.localPasteboardModified();
}

// This and the handlers below are the main-thread ends of the posted clipboard events. The sender
// is handed on, so the decision about events from an earlier connection lies with m_clipboard and
// not here.
void HVServerConnectionController::clipboardDataRequested(MHVClipboardOperations* sender,
                                                          HVClipboard* request) {
  ZAssertMainThread();
  m_clipboard.dataRequested(sender, request);
}

void HVServerConnectionController::clipboardDataSent(MHVClipboardOperations* sender,
                                                     int32_t status) {
  ZAssertMainThread();
  m_clipboard.dataSent(sender, status);
}

void HVServerConnectionController::clipboardPromisesReceived(MHVClipboardOperations* sender,
                                                             HVClipboard* promises) {
  ZAssertMainThread();
  m_clipboard.promisesReceived(sender, promises);
}

void HVServerConnectionController::clipboardDataReceiving(MHVClipboardOperations* sender) {
  ZAssertMainThread();
  m_clipboard.dataReceiving(sender);
}

void HVServerConnectionController::clipboardDataReceived(MHVClipboardOperations* sender,
                                                         HVClipboard* data, int32_t status) {
  ZAssertMainThread();
  m_clipboard.dataReceived(sender, data, status);
}

void HVServerConnectionController::sendClipboard() {
  ZAssertMainThread();
  m_clipboard.sendClipboard();
}

void HVServerConnectionController::getClipboard() {
  ZAssertMainThread();
  m_clipboard.getClipboard();
}

void HVServerConnectionController::setClipboardAutoSync(bool enabled) {
  ZAssertMainThread();
  m_clipboard.setAutoSync(enabled);
}

void HVServerConnectionController::toggleClipboardAutoSync() {
  ZAssertMainThread();
  m_clipboard.toggleAutoSync();
}

// ---- Screenshots, recording and playback: routed to their part ----

void HVServerConnectionController::hostFailSession(int32_t code) {
  zLog(kTag, this, 3, "******** PAUSE ********");
  if (m_state == kHVServerConnectionFramebufferFetched && m_remoteConnection)
    m_remoteConnection->pause();
  m_state = kHVServerConnectionError;
  if (m_delegate) m_delegate->connectionError(this, code);
}

// From here on the controller only checks the thread and passes the call to m_recorder, which
// keeps the state of recording and playback.
void HVServerConnectionController::takeScreenshot() {
  ZAssertMainThread();
  m_recorder->takeScreenshot();
}

void HVServerConnectionController::startRecording() {
  ZAssertMainThread();
  m_recorder->startRecording();
}

void HVServerConnectionController::stopRecording() {
  ZAssertMainThread();
  m_recorder->stopRecording();
}

bool HVServerConnectionController::restartPlayback() {
  ZAssertMainThread();
  return m_recorder->restartPlayback();
}

void HVServerConnectionController::speedDown() {
  ZAssertMainThread();
  m_recorder->speedDown();
}

void HVServerConnectionController::speedUp() {
  ZAssertMainThread();
  m_recorder->speedUp();
}

void HVServerConnectionController::playbackSpeedName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  m_recorder->playbackSpeedName(out);
}

// Passing m_playingRecording lets the recorder tell a played file from a live session. Its answer
// decides whether the delegate hears of an empty recording; a normal end is not reported from
// here.
void HVServerConnectionController::playbackFinished(HVRemoteConnection* connection) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  // A recording that ends with no viewer to show it had nothing to show.
  if (!m_recorder->playbackFinished(m_playingRecording) && m_delegate)
    m_delegate->connectionError(this, kEmptyRecording);
}
