#include "app/control/HVServerConnectionController.h"

#include "app/control/MHVServerConnectionDelegate.h"
#include "app/dispatch/HVViewer.h"
#include "app/platform/HVPlatformHelper.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVScreenLocking.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/HVGlobalPolicy.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDGServerSettings.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "settings/SSHServerSettings.h"
#include "vnc/MHVAppleRFBFeatures.h"
#include "vnc/MHVRemoteConnectionRFB.h"

Z_CLASS_NAME_DEF(HVServerConnectionController);
Z_CLASS_NAME_DEF(MHVViewerDelegate);
Z_CLASS_NAME_DEF(MHVServerConnectionDelegate);
Z_CLASS_NAME_DEF(MHVServerConnectionInitDelegate);

namespace {

const char kTag[] = "ServerConnection";

struct Speed {
  const char* name;
  int32_t numer;
  int32_t denom;
};
constexpr Speed kSpeeds[] = {{"1/4x", 1, 4}, {"1/2x", 1, 2}, {"1x", 1, 1},   {"2x", 2, 1},
                             {"3x", 3, 1},   {"4x", 4, 1},   {"8x", 8, 1},   {"16x", 16, 1},
                             {"32x", 32, 1}, {"64x", 64, 1}};

const char* textOrNull(const ZString* text, const char* fallback) {
  return text ? text->UTF8String() : fallback;
}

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
  ZMutableArray::create(m_playbackSpeeds);
  for (const Speed& speed : kSpeeds) {
    ZSmartPtr<ZDictionary> entry;
    ZSmartPtr<ZString> text;
    ZString::stringWithUTF8String(text, speed.name);
    ZSmartPtr<ZNumber> numer, denom;
    ZNumber::numberWithInt(numer, speed.numer);
    ZNumber::numberWithInt(denom, speed.denom);
    ZDictionary::createWithThreeEntries(entry, text, hvKey("name"), numer, hvKey("numer"), denom,
                                        hvKey("denom"));
    m_playbackSpeeds->addObject(entry);
  }
}

HVServerConnectionController::~HVServerConnectionController() {
  zLog(kTag, this, 3, "destructor.");
  drop();
  detachViewer();
}

void HVServerConnectionController::settings(ZSmartPtr<RFBServerSettings>& out) { out = m_settings; }

void HVServerConnectionController::remoteConnection(ZSmartPtr<HVRemoteConnection>& out) {
  out = m_remoteConnection;
}

void HVServerConnectionController::setAppSettings(ZAppSettings* settings) {
  m_appSettings = settings;
}

void HVServerConnectionController::setPolicy(MHVGlobalPolicy* policy) { m_policy = policy; }

ZAppSettings* HVServerConnectionController::appSettings() {
  if (!m_appSettings) ZAppSettings::shared(m_appSettings);
  return m_appSettings;
}

bool HVServerConnectionController::appSettingBool(const char* key) {
  ZAppSettings* store = appSettings();
  return store && store->boolForKey(hvKey(key));
}

void HVServerConnectionController::establish(bool observe, bool curtain, bool fileTransferOnly) {
  zLog(kTag, this, 3, "******** ESTABLISH ********");
  zLog(kTag, this, 3, "shouldCurtain: %d, FTOnly: %d.", curtain, fileTransferOnly);
  m_state = kHVServerConnectionEstablishing;
  m_options = 0;
  ZAppSettings* store = appSettings();

  if (fileTransferOnly) {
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
    if (!appSettingBool("assistMode")) m_options |= kHVOptionAssistModeOff;
    if (appSettingBool("enableAutoreconnect")) m_options |= kHVOptionAutoReconnect;
    if (!appSettingBool("enableHEVC")) m_options |= kHVOptionHEVCOff;
    if (observe) m_options |= kHVOptionObserveMode;
  }
  if (!appSettingBool("uploadConnInfo") || !HVGlobalPolicy::allowsConnectionInfo())
    m_options |= kHVOptionNoConnectionReport;
  if (!appSettingBool("isP2PUDPEnabled")) m_options |= kHVOptionNoUDPPeerToPeer;
  if (!appSettingBool("isP2PLocalTCPEnabled")) m_options |= kHVOptionNoLocalTCPPeerToPeer;

  if (m_settings) {
    ZSmartPtr<ZString> tunnelUID;
    m_settings->sshTunnelUID(tunnelUID);
    if (!tunnelUID || tunnelUID->length() == 0)
      m_settings->createTunnelSettings(m_sshTunnelSettings);
    ZSmartPtr<ZObject> gatewayUID;
    m_settings->objectForKey(gatewayUID, hvKey("rdpTsg.UID"));
    if (!gatewayUID) {
      if (RDPSettings* rdp = zCast<RDPSettings>(m_settings.get())) {
        ZSmartPtr<RDGServerSettings> gateway;
        rdp->gatewaySettings(gateway);
        m_gatewaySettings = static_cast<HVSettingsModel*>(gateway.get());
      }
    }
  }

  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, m_settings);
  args->sshTunnelSettings = m_sshTunnelSettings;
  args->gatewaySettings = m_gatewaySettings;
  args->options = m_options;
  args->viewerAutocloseTimeout =
      store ? static_cast<double>(store->intForKey(hvKey("viewerAutocloseTimeout"))) * 60.0 : 0.0;

  if (m_remoteConnection) m_remoteConnection->cancel();
  zLog(kTag, this, 3, "creating remote connection, options: %08.8X.", m_options);
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  if (!connection) {
    failWithoutConnection(kZResultNotImplemented);
    return;
  }
  m_remoteConnection = connection;
  HVRemoteConnectionInfo::create(m_connectionInfo, connection);

  if (curtain) {
    ZSmartPtr<MHVScreenLocking> locking;
    lookUp(locking, connection);
    if (locking) {
      ZSmartPtr<ZString> format, appName, message;
      localizedString(format, "Screen locked by %N", "Curtain message");
      ZSmartPtr<HVPlatformHelper> helper;
      HVPlatformHelper::instance(helper);
      if (helper) helper->applicationName(appName);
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

void HVServerConnectionController::failWithoutConnection(int32_t code) {
  // No protocol takes the record: nothing may run on without a connection.
  zLog(kTag, this, 1, "no remote connection for the settings.");
  m_remoteConnection = nullptr;
  releaseFeatures();
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  if (m_delegate) m_delegate->connectionError(this, code);
}

void HVServerConnectionController::playRecording(ZString* path) {
  zLog(kTag, this, 3, "******** PLAY RECORDING ********");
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
  // No connection of this program plays recordings yet.
  zLog(kTag, this, 1, "no playback control.");
  (void)path;
  m_state = kHVServerConnectionError;
  if (m_delegate) m_delegate->connectionError(this, kZResultNotImplemented);
}

void HVServerConnectionController::releaseFeatures() {
  m_appleGestures = nullptr;
  m_appleFeatures = nullptr;
  m_rfb = nullptr;
  m_clipboard = nullptr;
  m_screenLocking = nullptr;
}

void HVServerConnectionController::attachCallbacks() {
  HVRemoteConnection* connection = m_remoteConnection;
  lookUp(m_appleGestures, connection);
  lookUp(m_appleFeatures, connection);
  lookUp(m_rfb, connection);
  lookUp(m_clipboard, connection);
  lookUp(m_screenLocking, connection);

  using Self = HVServerConnectionController;
  connection->errorList().add(newPostedSelector(this, &Self::connectionFailed));
  connection->authenticationList().add(newPostedSelector(this, &Self::authenticationResult));
  connection->framebufferProgressList().add(newPostedSelector(this, &Self::framebufferProgress));
  connection->framebufferValidatedList().add(newPostedSelector(this, &Self::framebufferValidated));
  connection->settingsChangedList().add(newPostedSelector(this, &Self::settingsChanged));
  connection->bellList().add(newPostedSelector(this, &Self::bellReceived));
  if (m_rfb) {
    m_rfb->securityTypeRequestedList().add(newPostedSelector(this, &Self::securityTypeRequested));
    m_rfb->sessionSelectConfirmPendingList().add(
        newPostedSelector(this, &Self::sessionSelectConfirmWaiting));
    m_rfb->sessionSelectRequestedList().add(
        newPostedSelector(this, &Self::sessionSelectRequested));
    m_rfb->sessionSelectFailedList().add(
        newPostedSelector(this, &Self::sessionSelectFailureReported));
  }
  if (m_appleFeatures)
    m_appleFeatures->userInfoReceivedList().add(
        newPostedSelector(this, &Self::appleUserInfoReceived));
}

void HVServerConnectionController::startWithRenderer() {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<MHVPRenderer> renderer;
  if (registry) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                   MHVPRenderer::kClassName, 0);
    renderer = zCast<MHVPRenderer>(object.get());
  }
  m_remoteConnection->setRenderer(renderer);
  m_remoteConnection->start();
}

void HVServerConnectionController::drop() {
  if (!m_remoteConnection) {
    zLog(kTag, this, 3, "Die before");
    return;
  }
  zLog(kTag, this, 3, "******** DROP ********");
  ZSmartPtr<HVRemoteConnection> connection = std::move(m_remoteConnection);
  connection->cancel();
  releaseFeatures();
  // Out of the running state: nothing is sent through a dropped session.
  m_state = kHVServerConnectionDeactivated;
}

void HVServerConnectionController::deactivate() {
  zLog(kTag, this, 3, "setting connection state to deactivated.");
  m_state = kHVServerConnectionDeactivated;
  rendererViewRelinquishFocus();
}

void HVServerConnectionController::rendererViewRelinquishFocus() {
  if (m_observeMode || m_viewOnly || !m_focused) return;
  zLog(kTag, this, 3, "renderer view: relinquishing focus.");
  if (m_delegate) m_delegate->connectionUnfocused(this);
}

void HVServerConnectionController::attachViewer(HVViewer* viewer) {
  zLog(kTag, this, 3, "attaching viewer {%p}.", static_cast<void*>(viewer));
  if (m_viewer && m_viewer != viewer) m_viewer->failureList().removeFromSelectorList(this);
  m_viewer = viewer;
  if (viewer)
    viewer->failureList().add(newSelector(this, &HVServerConnectionController::viewerFailed));
}

void HVServerConnectionController::detachViewer() {
  if (!m_viewer) return;
  zLog(kTag, this, 3, "detaching viewer {%p}.", static_cast<void*>(m_viewer));
  m_viewer->failureList().removeFromSelectorList(this);
  m_viewer = nullptr;
}

void HVServerConnectionController::viewerFailed(ZObject* error) {
  if (m_remoteConnection) m_remoteConnection->cancel();
  ZSmartPtr<ZString> text;
  if (error) error->description(text);
  zLog(kTag, this, 3, "CALLBACK: viewer failed [%s].", textOrNull(text, "(null)"));
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  if (m_delegate) m_delegate->viewerError(this, text);
}

void HVServerConnectionController::sessionShown() {
  if (!m_viewer || m_sessionShown) return;
  m_viewer->showSession();
}

// ---- Connection events ----

void HVServerConnectionController::sshTunnelEstablishing() {
  zLog(kTag, this, 3, "RFBThreadStateEstablishingSSHTunnel -> kHVServerConnectionEstablishingSSH.");
  m_state = kHVServerConnectionEstablishingSSH;
}

void HVServerConnectionController::sshPassphraseRequested() {
  zLog(kTag, this, 3, "CALLBACK: request SSH private key passphrase.");
  m_state = kHVServerConnectionSSHPassphraseRequested;
  if (m_initDelegate) m_initDelegate->requestSSHKeyPassphrase(this);
}

void HVServerConnectionController::sshPasswordRequested() {
  zLog(kTag, this, 3, "CALLBACK: request SSH password.");
  m_state = kHVServerConnectionSSHPasswordRequested;
  if (m_initDelegate) m_initDelegate->requestSSHPassword(this);
}

void HVServerConnectionController::connectionFailed(HVRemoteConnection* connection, int32_t code) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: error %s (%d).", resultCodeText(code), code);
  m_state = kHVServerConnectionError;
  m_sessionShown = false;
  if (m_delegate) m_delegate->connectionError(this, code);
}

void HVServerConnectionController::authenticationResult(HVRemoteConnection* connection,
                                                        int32_t code) {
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
  if (m_appleGestures && !m_appleGestures->supportsGestures()) {
    zLog(kTag, this, 3, "gestures are unavailable, disabling");
    m_appleGestures = nullptr;
  }
  updateDesktopFlags();
  if (m_delegate) m_delegate->connectionFinishedInit(this);
  // The delegate may have failed or dropped the session meanwhile.
  if (m_remoteConnection && m_state != kHVServerConnectionError)
    m_remoteConnection->continueWithInit();
}

void HVServerConnectionController::framebufferProgress(HVRemoteConnection* connection,
                                                       int32_t percent) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: framebuffer fetching progress %d %%.", percent);
  if (m_delegate) m_delegate->connectionFramebufferProgress(this, percent);
}

void HVServerConnectionController::framebufferValidated(HVRemoteConnection* connection) {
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
  int64_t hotX = 0, hotY = 0, x = -1, y = -1;
  m_remoteConnection->cursorHotspot(hotX, hotY);
  m_remoteConnection->pointerPosition(x, y);
  const double scale = m_remoteConnection->cursorScale();
  if (m_viewer) m_viewer->updateCursor(cursor, hotX, hotY, scale, x, y);
}

void HVServerConnectionController::settingsChanged(HVRemoteConnection* connection) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: settings changed.");
  updateDesktopFlags();
}

void HVServerConnectionController::updateDesktopFlags() {
  zLog(kTag, this, 3, "updating desktop specific flags.");
  if (m_state != kHVServerConnectionDeactivated && m_remoteConnection)
    m_viewOnly = m_remoteConnection->isViewOnly();
}

void HVServerConnectionController::bellReceived(HVRemoteConnection* connection) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: bell received.");
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (helper) helper->beep();
}

void HVServerConnectionController::securityTypeRequested(HVRemoteConnection* connection,
                                                         ZArray* types) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: request security type, available:");
  if (RFBSettings* rfb = zCast<RFBSettings>(m_settings.get()))
    rfb->setSupportedSecurityTypes(types);
  m_state = kHVServerConnectionSecurityTypeRequested;
  if (m_initDelegate) m_initDelegate->requestSecurityType(this, types);
}

void HVServerConnectionController::sessionSelectConfirmWaiting(HVRemoteConnection* connection) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "WaitingSessionSelectConfirm -> kHVServerConnectionAuthenticated.");
  m_state = kHVServerConnectionWaitingSessionSelectConfirm;
}

void HVServerConnectionController::sessionSelectRequested(HVRemoteConnection* connection,
                                                          ZString* user, bool wouldAsk,
                                                          bool wouldLogin) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3,
       "CALLBACK: request Session Select phase, userOnConsole %s, wouldAsk %d, wouldLogin %d.",
       textOrNull(user, "NULL"), wouldAsk, wouldLogin);
  m_state = kHVServerConnectionSessionSelectRequested;
  if (m_initDelegate) m_initDelegate->requestSessionSelect(this, user, wouldAsk, wouldLogin);
}

void HVServerConnectionController::sessionSelectFailureReported(HVRemoteConnection* connection) {
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: Session Select failed");
  m_state = kHVServerConnectionSessionSelectFailed;
  if (m_initDelegate) m_initDelegate->sessionSelectFailed(this);
}

void HVServerConnectionController::rdpAuthRequested(ZString* user, ZString* password,
                                                    ZString* domain) {
  zLog(kTag, this, 3, "CALLBACK: request RDP auth, username %s, password %s, domain %s.",
       user ? "<REDACTED>" : "(null)", "<REDACTED>", textOrNull(domain, "(null)"));
  if (m_initDelegate) m_initDelegate->requestRDPAuth(this, user, password, domain);
}

void HVServerConnectionController::rdpGatewayAuthRequested(ZString* user, ZString* password,
                                                           ZString* domain) {
  zLog(kTag, this, 3, "CALLBACK: request RDP gateway auth, username %s, password %s, domain %s.",
       user ? "<REDACTED>" : "(null)", "<REDACTED>", textOrNull(domain, "(null)"));
  if (m_initDelegate) m_initDelegate->requestRDPGatewayAuth(this, user, password, domain);
}

void HVServerConnectionController::rdpCertificateRequested(ZString* host, ZObject* certificate,
                                                           bool changed) {
  if (m_initDelegate)
    m_initDelegate->requestRDPCertificateAcceptance(this, host, certificate, changed);
}

void HVServerConnectionController::msrdpDialogVisibilityReported(bool visible) {
  zLog(kTag, this, 3, "CALLBACK: msrdp did change dialog visibility to %d.", visible);
  if (m_initDelegate) m_initDelegate->msrdpDialogVisibilityChanged(this, visible);
}

void HVServerConnectionController::hvpAuthRequested(ZArray* types) {
  zLog(kTag, this, 3, "CALLBACK: request HVP auth type.");
  if (m_initDelegate) m_initDelegate->requestHVPAuth(this, types);
}

void HVServerConnectionController::hvpSessionSelectRequested(ZArray* sessions) {
  zLog(kTag, this, 3, "CALLBACK: request HVP session select.");
  if (m_initDelegate) m_initDelegate->requestHVPSessionSelect(this, sessions);
}

void HVServerConnectionController::appleUserInfoReceived(HVRemoteConnection* connection,
                                                         ZObject* user, ZObject* picture) {
  zLog(kTag, this, 3, "CALLBACK: Apple: user info received.");
  (void)connection;
  if (m_connectionInfo) m_connectionInfo->setAppleUserInfo(zCast<ZString>(user), picture);
  if (HVViewerWithActions* viewer = zCast<HVViewerWithActions>(m_viewer))
    viewer->connectionInfoChanged();
}
