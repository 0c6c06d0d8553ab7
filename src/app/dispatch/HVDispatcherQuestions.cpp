// The questions a session's connection asks while it is set up, passed from
// its controller to the record's dialog, and the dialog's answers, handed
// back to the connection.
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/MHVInitDialog.h"
#include "app/ports/HVPlatformHelper.h"
#include "connection/HVRemoteConnection.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "foundation/ZArray.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "vnc/MHVRemoteConnectionRFB.h"

namespace {

const char kTag[] = "Dispatcher";

// VNC security types and HVP authentication types asking the user at the
// computer for permission.
enum : int32_t {
  // The two protocols number the same requests differently, so each caller hands
  // filterPermissionTypes its own pair.
  kSecurityAskForObserve = 31,
  kSecurityAskForControl = 32,
  kHVPAuthAskForObserve = 2,
  kHVPAuthAskForControl = 3,
};
// The state of a controller whose login was refused.
constexpr int32_t kStateAuthFailed = 10;

// Gives -1 for an element that is not a number. That equals none of the permission types, so the
// filter keeps such an element. The list must not be null and the index must be in range.
int32_t numberAt(const ZArray* list, uint64_t index) {
  auto* number = zCast<ZNumber>(list->objectAtIndexUnretained(index));
  return number ? number->intValue() : -1;
}

// A copy of the list without the permission type the record does not use.
void filterPermissionTypes(ZSmartPtr<ZArray>& out, const ZArray* types, bool observe,
                           int32_t askForObserve, int32_t askForControl, const void* logger) {
  // A new list is built so that the one the connection handed over stays as it is.
  ZSmartPtr<ZMutableArray> kept;
  ZMutableArray::create(kept);
  // An observing session loses the request for control, a controlling one the request for
  // observing. From 31, 32 and 2, observing leaves 31 and 2, and controlling leaves 32 and 2.
  const int32_t removed = observe ? askForControl : askForObserve;
  // A null list gives an empty result, not a null one.
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    if (numberAt(types, i) == removed) {
      zLog(kTag, logger, 3,
           observe ? "filtering out AskForControl." : "filtering out AskForObserve.");
      continue;
    }
    kept->addObject(types->objectAtIndexUnretained(i));
  }
  // Written only after the loop, because out may hold the very list being read, as it does in both
  // callers.
  out = kept.get();
}

// Clears out first, so that null afterwards means the record has no controller or the controller
// has no live connection. The callers need only this one check.
void remoteOf(ZSmartPtr<HVRemoteConnection>& out, HVConnection* record) {
  out = nullptr;
  if (HVServerConnection* controller = record->serverConnection()) controller->remoteConnection(out);
}

// The VNC answers' interface of the record's connection, or null.
MHVRemoteConnectionRFB* rfbOf(HVConnection* record, ZSmartPtr<HVRemoteConnection>& holder) {
  // The pointer returned is borrowed from holder, so the caller has to keep holder alive for as
  // long as it uses the result. A connection of another kind gives null, and the answer meant for
  // it is then dropped.
  remoteOf(holder, record);
  return zCast<MHVRemoteConnectionRFB>(holder.get());
}

// The HVP answers' interface of the record's connection, or null.
MHVRemoteConnectionHVP* hvpOf(HVConnection* record, ZSmartPtr<HVRemoteConnection>& holder) {
  remoteOf(holder, record);
  return zCast<MHVRemoteConnectionHVP>(holder.get());
}

// These are the settings the controller works with. requestSessionSelect reads those of the live
// connection instead, through remoteOf.
void controllerSettingsOf(ZSmartPtr<RFBServerSettings>& out, HVConnection* record) {
  out = nullptr;
  if (HVServerConnection* controller = record->serverConnection()) controller->settings(out);
}

}  // namespace

// ---- Questions ----

void HVDispatcher::requestSecurityType(HVServerConnection* connection, ZArray* types) {
  // Turns the server's offer into a question for the dialog. The answer comes back through
  // initDialogConnect.
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests security type.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  MHVInitDialog* dialog = record->initDialogController();
  if (!dialog) return;
  // An offer with nothing in it would leave the user without a choice, so the dialog gets an error
  // with a reconnect instead of the question.
  if (!types || types->count() == 0) {
    ZSmartPtr<ZString> text;
    localizedString(text, "The server does not support known security types.",
                    "[Desktop] Init Dialog - Failing if we do not support server offered security");
    dialog->showError(text, true);
    return;
  }
  ZSmartPtr<ZArray> offered(types);
  // A quick connection keeps both permission types. Otherwise the one that does not fit the
  // session goes: when observing, an offer of 31 and 32 becomes just 31.
  if (!(record->flags() & kHVConnectionQuickConnect))
    filterPermissionTypes(offered, types, record->flags() & kHVConnectionObserve,
                          kSecurityAskForObserve, kSecurityAskForControl, this);
  dialog->requestSecurityType(offered);
}

void HVDispatcher::requestSSHKeyPassphrase(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests SSH key passphrase.",
       static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // As with the other questions here, the request is dropped without an error when the controller
  // has no record or the record has no dialog any more.
  if (record && record->initDialogController())
    record->initDialogController()->requestSSHKeyPassphrase();
}

void HVDispatcher::requestSSHPassword(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests SSH password.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (record && record->initDialogController())
    record->initDialogController()->requestSSHPassword();
}

void HVDispatcher::requestAMTPassword(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests AMT password.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (record && record->initDialogController())
    record->initDialogController()->requestAMTPassword();
}

// Passes on what the connection knows about the user at the computer and adds the name this user
// logs in with, so that the dialog has both. The answer comes back through one of the
// initDialogSessionSelect methods.
void HVDispatcher::requestSessionSelect(HVServerConnection* connection, ZString* userOnConsole,
                                        bool wouldAsk, bool wouldLogin) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests Session Select phase.",
       static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record || !record->initDialogController()) return;
  // The name the user logs in with, from the live connection's record.
  ZSmartPtr<ZString> userLoggingIn;
  ZSmartPtr<HVRemoteConnection> remote;
  remoteOf(remote, record);
  ZSmartPtr<RFBServerSettings> live;
  if (remote) remote->settings(live);
  // Only a record of this class is asked for the name. For another kind, or without a live
  // connection, userLoggingIn stays null and the dialog is asked all the same.
  if (auto* vnc = zCast<RFBSettings>(live.get())) {
    // Secrets are loaded on demand, so this has to come before the name is read.
    vnc->loadSecretsIfNeeded();
    vnc->stringForKey(userLoggingIn, hvKey("apple.username"));
  }
  record->initDialogController()->requestSessionSelect(userOnConsole, userLoggingIn, wouldAsk,
                                                       wouldLogin);
}

void HVDispatcher::requestRDPAuth(HVServerConnection* connection, ZString* user, ZString* password,
                                  ZString* domain) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests RDP Auth.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record || !record->initDialogController()) return;
  ZSmartPtr<RFBServerSettings> settings;
  controllerSettingsOf(settings, record);
  // Whether to store the credentials comes from the controller's record; without settings the
  // dialog is told false.
  record->initDialogController()->requestRDPAuth(user, password, domain,
                                                 settings && settings->needStoreAuth());
}

void HVDispatcher::requestRDPCertificateAcceptance(HVServerConnection* connection, ZString* host,
                                                   ZObject* certificate, bool changed) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests RDP certificate acceptance.",
       static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // The flag tells the dialog whether the certificate differs from an earlier one or is merely
  // new. Acceptance comes back through initDialogRDPCertificateAccepted.
  if (record && record->initDialogController())
    record->initDialogController()->requestRDPCertificateAcceptance(host, certificate, changed);
}

void HVDispatcher::requestRDPGatewayAuth(HVServerConnection* connection, ZString* user,
                                         ZString* password, ZString* domain) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests RDP Auth.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record || !record->initDialogController()) return;
  ZSmartPtr<RFBServerSettings> settings;
  controllerSettingsOf(settings, record);
  // Works like requestRDPAuth, but asks for the gateway's credentials. The two have separate
  // dialog calls because their answers come back through separate methods.
  record->initDialogController()->requestRDPGatewayAuth(user, password, domain,
                                                        settings && settings->needStoreAuth());
}

// Offers the authentication types that fit the session, or shows an error when none can be chosen.
// The filter runs before the check, so a permission type that was taken out does not count as a
// choice.
void HVDispatcher::requestHVPAuth(HVServerConnection* connection, ZArray* types) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests HVP Auth.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record || !record->initDialogController()) return;
  ZSmartPtr<ZArray> offered(types);
  if (!(record->flags() & kHVConnectionQuickConnect))
    filterPermissionTypes(offered, types, record->flags() & kHVConnectionObserve,
                          kHVPAuthAskForObserve, kHVPAuthAskForControl, this);
  // Types 4 and 9 are offered alongside the real ones and cannot be chosen.
  bool usable = false;
  // Observing with types 3, 4 and 9 offered, the filter removes 3, only 4 and 9 remain, and the
  // error below is shown.
  for (uint64_t i = 0; offered && i < offered->count(); ++i) {
    const int32_t type = numberAt(offered, i);
    if (type != 4 && type != 9) usable = true;
  }
  if (usable) {
    // The list goes to the dialog whole: from 2 and 4, the 2 makes it usable and the 4 is still in
    // it.
    record->initDialogController()->requestHVPAuth(offered);
    return;
  }
  ZSmartPtr<ZString> text;
  localizedString(text, "No available authentication types",
                  "[TEVO] no avail auth, user is not allowed");
  // Offers no reconnect, unlike the empty list in requestSecurityType.
  record->initDialogController()->showError(text, false);
}

void HVDispatcher::requestHVPSessionSelect(HVServerConnection* connection, ZArray* sessions) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} requests HVP session select.",
       static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // The session the user picks comes back through initDialogHVPSessionSelected.
  if (record && record->initDialogController())
    record->initDialogController()->requestHVPSessionSelect(sessions);
}

// Only the dialog is told; the record stays. If the user then reconnects while the controller is
// in kStateAuthFailed, initDialogReconnect clears the refused credentials first.
void HVDispatcher::authError(HVServerConnection* connection, int32_t code, ZObject* details) {
  ZAssertMainThread();
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (record && record->initDialogController())
    record->initDialogController()->showAuthError(code, details);
}

// Leaves the record and the connection alone. Another attempt comes back through
// initDialogSessionSelectRetry, which lets the same connection go on.
void HVDispatcher::sessionSelectFailed(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} Session Select failed", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (record && record->initDialogController())
    record->initDialogController()->showSessionSelectError();
}

void HVDispatcher::msrdpDialogVisibilityChanged(HVServerConnection* connection, bool visible) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} did change msrdp dialog visibility.",
       static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // The dialog is hidden rather than closed while the other one is visible, so the record keeps it
  // and it can come back for later questions and errors.
  if (!record || !record->initDialogController()) return;
  if (visible)
    record->initDialogController()->hide();
  else
    record->initDialogController()->unhide();
}

// ---- Answers ----

void HVDispatcher::initDialogClose(MHVInitDialog* dialog) {
  // Closing the dialog of a console launch ends the application, while closing a session's dialog
  // ends that session. The first case is tested before any record is looked up.
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: close.");
  // The null check matters: without it a null dialog would equal an empty m_qrvDialog and
  // terminate the application.
  if (dialog && dialog == m_qrvDialog.get()) {
    zLog(kTag, this, 3, "this was an QRV dialog, terminating app.");
    ZSmartPtr<HVPlatformHelper> helper;
    HVPlatformHelper::instance(helper);
    if (helper) helper->terminateApplication();
    return;
  }
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  // The record lets go of the dialog before it is dropped, so that dropConnection finds no dialog
  // on it while this one is already closing.
  record->setInitDialogController(nullptr);
  dropConnection(record);
}

// Ends the session the way initDialogClose does, but without the check for the console launch
// dialog: a dialog that belongs to no record is ignored here.
void HVDispatcher::initDialogCancel(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: cancel.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  record->setInitDialogController(nullptr);
  dropConnection(record);
}

// Starts the session again on the same record. After a refused login the stored credentials are
// cleared first, so that the new attempt does not start with the ones just refused.
void HVDispatcher::initDialogReconnect(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: reconnect.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  HVServerConnection* controller = record->serverConnection();
  // In the other states the credentials stay in the record, for instance after a connection that
  // broke for a reason unrelated to the login.
  if (controller && controller->state() == kStateAuthFailed) {
    zLog(kTag, this, 3, "reconnecting after auth fail, clearing auth info.");
    ZSmartPtr<RFBServerSettings> settings;
    controller->settings(settings);
    if (settings) {
      // Only the refused credentials go. The user's decision on the
      // server's certificate stays, so that a changed certificate later
      // still gets the warning that it changed.
      settings->loadSecretsIfNeeded();
      // The certificates are held here across clearAuthInfo() and put back afterwards. The order
      // matters: read later, they could already be gone. A record that had none gets nothing back.
      ZSmartPtr<ZObject> certificates;
      settings->objectForKey(certificates, hvKey("rdp.certStore"));
      settings->clearAuthInfo();
      if (certificates)
        ignoreResult(settings->setObjectForKey(certificates, hvKey("rdp.certStore")),
                     "a model or dictionary only refuses a null key");
    }
  }
  // The flag is added to those already set, so a session opened to observe or as a quick
  // connection stays one.
  establishConnection(record, record->flags() | kHVConnectionReconnect);
}

void HVDispatcher::initDialogConnect(MHVInitDialog* dialog, int32_t securityType, ZString* user,
                                     ZString* password, bool storeAuth) {
  ZAssertMainThread();
  // The credentials are masked in the text itself and not passed to the log at all; the line has
  // to stay that way when values are added to it.
  zLog(kTag, this, 3,
       "init dialog: connect, securityType %d, username <REDACTED>, password <REDACTED>, "
       "storeAuth %d.",
       securityType, storeAuth);
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  // Only a connection with the VNC interface takes this answer. If the connection has gone or is
  // of another kind, the answer is dropped. The local remote holds the connection during the call.
  if (MHVRemoteConnectionRFB* rfb = rfbOf(record, remote))
    rfb->continueWithSecurityType(securityType, user, password, storeAuth);
}

void HVDispatcher::initDialogSSHKeyPassphraseReady(MHVInitDialog* dialog, ZString*,
                                                   bool storeAuth) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: SSH key passphrase ready");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  // The flag is only added here: an answer without storeAuth leaves the record's flags as they
  // are.
  if (storeAuth) record->setFlags(record->flags() | kHVConnectionStoreCredentials);
  // The SSH tunnel's connector takes no answer yet: the tunnel reads its
  // secrets from the record.
}

void HVDispatcher::initDialogSSHPasswordReady(MHVInitDialog* dialog, ZString*, bool storeAuth) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: SSH password ready");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  // This is the same flag that the key passphrase and the gateway answer set. The record has just
  // one, so agreeing to store in any of these answers turns it on for the record.
  if (storeAuth) record->setFlags(record->flags() | kHVConnectionStoreCredentials);
}

void HVDispatcher::initDialogSessionSelectGuest(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: Session Select: guest.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  // False stands for the guest choice; initDialogSessionSelectVirtual makes the same call with
  // true, and that is the whole difference between the two.
  if (MHVRemoteConnectionRFB* rfb = rfbOf(record, remote)) rfb->continueWithSessionSelect(false);
}

void HVDispatcher::initDialogSessionSelectVirtual(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: Session Select: virtual.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  // True asks for the virtual session. The call is skipped when the connection has no VNC
  // interface.
  if (MHVRemoteConnectionRFB* rfb = rfbOf(record, remote)) rfb->continueWithSessionSelect(true);
}

void HVDispatcher::initDialogSessionSelectRetry(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: Session Select: retry.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  remoteOf(remote, record);
  // Uses the general connection interface, so unlike the two choices above it needs no cast to the
  // VNC one. It is the same call with which connectionFramebufferFetched lets a connection go on.
  if (remote) remote->continueWithInit();
}

void HVDispatcher::initDialogRDPAuth(MHVInitDialog*, ZString*, ZString*, ZString*,
                                     bool storeAuth) {
  ZAssertMainThread();
  zLog(kTag, this, 3,
       "init dialog: RDP Auth: username <REDACTED>, password <REDACTED>, domain <REDACTED>, "
       "storeAuth %d.",
       storeAuth);
  // No RDP connection type is built into this program yet: nothing takes
  // the answer.
}

void HVDispatcher::initDialogRDPCertificateAccepted(MHVInitDialog* dialog) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: RDP Auth: certificate accepted.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  // A VNC session ended with its question: the controller keeps the answer
  // in its record and the session starts again.
  HVServerConnection* controller = record->serverConnection();
  // True means that the controller took the answer and the session has to be started again. False,
  // or no controller, falls through to the connecting message, and nothing is restarted.
  if (controller && controller->acceptCertificate()) {
    // Takes the reconnect flag off and keeps the others. After an earlier initDialogReconnect the
    // record may still carry it, and this start is not to count as a reconnect.
    establishConnection(record, record->flags() & ~kHVConnectionReconnect);
    return;
  }
  if (record->initDialogController()) record->initDialogController()->showConnectingMessage();
}

void HVDispatcher::initDialogRDPGatewayAuth(MHVInitDialog* dialog, ZString*, ZString*, ZString*,
                                            bool storeAuth) {
  ZAssertMainThread();
  zLog(kTag, this, 3,
       "init dialog: RDP GW Auth: username <REDACTED>, password <REDACTED>, domain <REDACTED>, "
       "storeAuth %d.",
       storeAuth);
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  // Both conditions are needed: the dialog may have no record any more, and without storeAuth the
  // flags stay as they are.
  if (record && storeAuth) record->setFlags(record->flags() | kHVConnectionStoreCredentials);
}

void HVDispatcher::initDialogHVPAuthDataReady(MHVInitDialog* dialog, int32_t authType,
                                              ZString* user, ZString* password, bool storeAuth) {
  ZAssertMainThread();
  // The type and the storing choice are logged, while the user name and password are left out.
  zLog(kTag, this, 3, "init dialog: HVP Auth: data ready, type %d, storeAuth %d.", authType,
       storeAuth);
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  // Answers requestHVPAuth. The values go on as the dialog gave them, and only to a connection
  // with the HVP interface; otherwise they are dropped.
  if (MHVRemoteConnectionHVP* hvp = hvpOf(record, remote))
    hvp->sendAuthCredentials(authType, user, password, storeAuth);
}

void HVDispatcher::initDialogHVPSessionSelected(MHVInitDialog* dialog, ZString* sessionID) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "init dialog: HVP Auth: session selected.");
  ZSmartPtr<HVConnection> record;
  connectionForDialog(record, dialog);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  // Answers requestHVPSessionSelect. The local remote keeps the connection alive while its HVP
  // interface is used, and without that interface the choice is dropped.
  if (MHVRemoteConnectionHVP* hvp = hvpOf(record, remote)) hvp->setSelectedSession(sessionID);
}
