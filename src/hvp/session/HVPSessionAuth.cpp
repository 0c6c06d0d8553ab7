/*
 * Decides how a session logs in and what a refused login is reported as. chooseAuthType tries the
 * session token, the shared credential and the stored record in that order, and asks the
 * controller when none of them settles it; takeAnswer then turns the controller's answer into
 * credentials and writes it into the settings. Results leave in two ways: credentials through the
 * out parameter, for the caller to send, and questions or failures as events and calls on the
 * host. An out that stays null means there is nothing to send now.
 */
#include "hvp/session/HVPSessionAuth.h"

#include "connection/HVRemoteConnection.h"
#include "connection/HVSessionEvents.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPClientAsync.h"
#include "hvp/session/HVPSessionHost.h"
#include "hvp/session/HVPSessionResultCodes.h"
#include "hvp/session/HVPSessionState.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVPSettings.h"

namespace {

const char kTag[] = "RemoteConnHVP";

bool offers(const ZArray* offered, int32_t type) {
  for (uint64_t i = 0; offered && i < offered->count(); ++i) {
    auto* number = zCast<ZNumber>(offered->objectAtIndexUnretained(i));
    if (number && number->intValue() == type) return true;
  }
  return false;
}

bool nonEmpty(const ZString* s) { return s && s->length() > 0; }

// The type is cut to eight bits, so it has to be one that can be sent; -1, which stands for
// asking, would become 255.
void make(ZSmartPtr<HVPClientAuthCredentials>& out, int32_t type, const ZString* user,
          const ZString* password, const ZData* token = nullptr) {
  out = new HVPClientAuthCredentials(uint8_t(type), user, password, token);
}

}  // namespace

void HVPSessionAuth::chooseAuthType(const ZArray* offered,
                                    ZSmartPtr<HVPClientAuthCredentials>& out) {
  HVPSessionState& shared = m_host.shared();
  std::string list;
  for (uint64_t i = 0; offered && i < offered->count(); ++i)
    if (auto* number = zCast<ZNumber>(offered->objectAtIndexUnretained(i)))
      list += " " + std::to_string(number->intValue());
  zLog(kTag, this, 3, "client requesting auth type:%s", list.c_str());
  // The token is tried on a reconnect alone, and first, so that a login which has already
  // succeeded is not asked for again.
  if (shared.reconnecting && shared.sessionToken && offers(offered, kHVPAuthSessionToken)) {
    zLog(kTag, this, 3, "auth using session token");
    make(out, kHVPAuthSessionToken, nullptr, nullptr, shared.sessionToken);
    return;
  }
  // True means the shared credential has settled the matter, even when out is still null because a
  // mismatch was posted; going on would try the stored record or ask as well.
  if (fromSharedCredential(offered, out)) return;
  fromRecord(offered, out);
  if (out) return;
  if (shared.reconnecting) {
    m_host.failCompletely(0);
    return;
  }
  if (offered && offered->count() > 0) {
    ZSmartPtr<ZMutableArray> asked;
    ZMutableArray::create(asked);
    for (uint64_t i = 0; i < offered->count(); ++i) {
      auto* number = zCast<ZNumber>(offered->objectAtIndexUnretained(i));
      // The session token is not something a user can type in, so an offer of 5, 6 and 9 is put to
      // the controller as 5 and 6.
      if (number && number->intValue() != kHVPAuthSessionToken) asked->addObject(number);
    }
    m_host.events().post(m_host.authTypeRequestedList(), &m_host.connection(), asked.get());
    return;
  }
  m_host.events().post(m_host.connection().authenticationList(), &m_host.connection(),
                       kHVPResultNoUsableAuthType);
}

bool HVPSessionAuth::fromSharedCredential(const ZArray* offered,
                                          ZSmartPtr<HVPClientAuthCredentials>& out) {
  HVCommonCredential* credential = m_host.sharedCredentialLocked();
  if (!credential) return false;
  ZSmartPtr<ZString> user, password;
  credential->username(user);
  credential->password(password);
  // The user name only: the credential object carries the password.
  zLog(kTag, this, 3, "using common credential of user %s",
       nonEmpty(user) ? user->UTF8String() : "(none)");
  // The user name alone picks the type: with one, system logon (6) is the only candidate, even if
  // just an access code is offered; without one, a password counts as an access code (5). Whatever
  // does not fit, an empty credential included, falls through to the mismatch event and returns
  // true, so neither the stored record nor the user is consulted.
  if (nonEmpty(user)) {
    if (offers(offered, kHVPAuthSystemLogon)) {
      make(out, kHVPAuthSystemLogon, user, password);
      return true;
    }
    zLog(kTag, this, 3, "but we don't have system auth");
  } else if (nonEmpty(password)) {
    if (offers(offered, kHVPAuthAccessCode)) {
      make(out, kHVPAuthAccessCode, nullptr, password);
      return true;
    }
    zLog(kTag, this, 3, "but we don't have ac");
  }
  m_host.events().post(m_host.connection().authenticationList(), &m_host.connection(),
                       int32_t(kZResultRFBCredentialMismatch));
  return true;
}

void HVPSessionAuth::fromRecord(const ZArray* offered, ZSmartPtr<HVPClientAuthCredentials>& out) {
  HVPSettings* settings = m_host.shared().settings;
  if (!settings) return;
  ZSmartPtr<ZNumber> stored;
  settings->numberForKey(stored, "hvp.authType");
  const int32_t type = stored ? stored->intValue() : kHVPAuthAskIfNeeded;
  // Without a stored type, or with one the agent does not offer, the switch is skipped and the
  // no-login type at the end is the last candidate.
  if (stored && offers(offered, type)) {
    zLog(kTag, this, 3, "auth by %d", int(type));
    ZSmartPtr<ZString> user, password;
    settings->stringForKey(user, "hvp.username");
    settings->stringForKey(password, "hvp.password");
    switch (type) {
      case kHVPAuthNone:
      case kHVPAuthAskObserve:
      case kHVPAuthAskControl:
      case kHVPAuthAskFileTransfer:
        make(out, type, nullptr, nullptr);
        break;
      case kHVPAuthAccessCode:
        // Null counts as missing, an empty password does not: a record with type 5 and an empty
        // password still answers without asking.
        if (password) make(out, type, nullptr, password);
        break;
      case kHVPAuthSystemLogon:
        if (nonEmpty(user) && password) make(out, type, user, password);
        break;
      default:
        break;
    }
    // A stored type the agent offers decides: nothing built means asking.
    return;
  }
  if (offers(offered, kHVPAuthNone)) make(out, kHVPAuthNone, nullptr, nullptr);
}

void HVPSessionAuth::takeAnswer(int32_t type, ZString* user, ZString* password, bool store,
                                ZSmartPtr<HVPClientAuthCredentials>& out) {
  HVPSessionState& shared = m_host.shared();
  if (!shared.client) {
    zLog(kTag, this, 3, "hvp client died before we finished auth");
    return;
  }
  HVPSettings* settings = shared.settings;
  if (settings) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, type);
    ignoreResult(settings->setObjectForKey(number, "hvp.authType"),
                 "a model or dictionary only refuses a null key");
    // Null is handed over for whatever the type does not use: type 5 stores the password with a
    // null user name, type 0 stores null for both. The record then matches the credentials built
    // below.
    const bool keepsUser = type == kHVPAuthSystemLogon;
    const bool keepsPassword = keepsUser || type == kHVPAuthAccessCode;
    ignoreResult(settings->setObjectForKey(keepsUser ? user : nullptr, "hvp.username"),
                 "a model or dictionary only refuses a null key");
    ignoreResult(settings->setObjectForKey(keepsPassword ? password : nullptr, "hvp.password"),
                 "a model or dictionary only refuses a null key");
    settings->setNeedStoreAuth(store);
  }
  make(out, type, type == kHVPAuthSystemLogon ? user : nullptr,
       type == kHVPAuthSystemLogon || type == kHVPAuthAccessCode ? password : nullptr);
}

bool HVPSessionAuth::sessionsOffered(ZArray* sessions) {
  zLog(kTag, this, 3, "requestSessionSelect of %d sessions",
       int(sessions ? sessions->count() : 0));
  if (m_host.shared().reconnecting) {
    zLog(kTag, this, 3, "using default session");
    return true;
  }
  zLog(kTag, this, 3, "asking user");
  m_host.events().post(m_host.sessionSelectRequestedList(), &m_host.connection(), sessions);
  return false;
}

// The two flags matter for one refusal each: -5 gives kHVPResultFileTransferDeclined in a
// file-transfer session, -1 gives the credential code when the shared credential was used. Numbers
// without a case, such as -12 or 3, come out as -1.
int32_t HVPSessionAuth::failureCode(int32_t serverResult, bool fileTransferOnly,
                                    bool sharedCredential) {
  switch (serverResult) {
    case -16: return kHVPResultAgentStartFailed;
    case -15: return kHVPResultElevationRejected;
    case -14: return -13;
    case -13: return kHVPResultNoLogonServers;
    case -11: return kHVPResultSessionLimit;
    case -10: return kHVPResultNewSessionFailed;
    case -9: return kHVPResultNoUserSession;
    case -8: return kHVPResultTemporarilyBanned;
    case -7: return kHVPResultConsoleLocked;
    case -6: return kHVPResultNoUserLoggedOn;
    case -5:
      return fileTransferOnly ? kHVPResultFileTransferDeclined
                              : int32_t(kZResultRFBRequestDeclined);
    case -4: return kHVPResultUnknownAuthError;
    case -3: return kHVPResultNoResponse;
    case -2: return kHVPResultWrongSession;
    case -1:
      return sharedCredential ? int32_t(kZResultRFBCredentialRefused)
                              : int32_t(kZResultRFBAuthFailed);
    default: return -1;
  }
}

void HVPSessionAuth::authFailed(int32_t serverResult, ZString* details) {
  HVPSessionState& shared = m_host.shared();
  const int32_t code =
      failureCode(serverResult, (shared.options & kHVOptionFileTransferOnly) != 0,
                  m_host.sharedCredentialLocked() != nullptr);
  zLog(kTag, this, 3, "auth failed: server %d, code %d", int(serverResult), int(code));
  if (serverResult == -11) zLog(kTag, this, 3, "auth fail: session limit");
  if (serverResult == -2) {
    zLog(kTag, this, 3, "wrong session, probably session expired, reconnecting with default auth");
    // Dropping the token makes chooseAuthType pass over its token branch from now on. The failure
    // is noted for the session loop instead of being reported here.
    if (shared.reconnecting) {
      shared.sessionToken = nullptr;
      m_host.setPendingError(kHVPResultWrongSession);
      return;
    }
  }
  // A refused reconnect ends the session, whereas a refused first login is an event and leaves the
  // session running, with the text kept for lastErrorDescription.
  if (shared.reconnecting) {
    m_host.failCompletely(code);
    return;
  }
  shared.lastError = details;
  m_host.events().post(m_host.connection().authenticationList(), &m_host.connection(), code);
}
