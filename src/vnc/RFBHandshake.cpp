/*
 * Carries an RFB session through its opening: protocol versions, security type, login, optional
 * TLS and the init messages. handshake() has to succeed before serverInit(), and serverInit()
 * before applePostInit(), because the later steps use what the client learned in the earlier ones.
 * State shared with other threads is copied under the session mutex, which is released while the
 * network exchanges run; the client is read again after startTLS() has put new streams under it. A
 * question to the user is posted on a listener list, and the waiting thread goes on once
 * setSecurityType() or selectSession() raises an answer counter and wakes it. A login failure
 * reaches the user through reportAuthenticationFailure(), after which callers see
 * kZResultCancelled.
 */
#include "vnc/RFBHandshake.h"

#include <algorithm>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZOpenSSLContext.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboardSync.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

namespace {

const char kTag[] = "RFBConn";

bool contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool nonEmpty(const ZString* s) { return s && s->length() > 0; }

// The SHA-256 bytes of a fingerprint text as the record keeps it ("aa:bb:
// ..."); null when the text is not one.
ZSmartPtr<ZData> fingerprintBytes(const ZString* text) {
  if (!text) return nullptr;
  const std::string hex = text->UTF8String();
  constexpr size_t kLength = 32;
  // 32 bytes of two digits each and 31 colons between them: 32 * 3 - 1 = 95 characters. The exact
  // length is checked first, so the indexing below cannot run past the text.
  if (hex.size() != kLength * 3 - 1) return nullptr;
  uint8_t bytes[kLength];
  // The value of one hex digit in either case, or -1 for another character.
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Byte i has its digits at 3i and 3i + 1 and its colon at 3i + 2. The last byte (i = 31) uses 93
  // and 94 and has no colon to check. For "4f" the nibbles 4 and 15 give 4 << 4 | 15 = 79.
  for (size_t i = 0; i < kLength; ++i) {
    const int high = nibble(hex[i * 3]), low = nibble(hex[i * 3 + 1]);
    if (high < 0 || low < 0 || (i + 1 < kLength && hex[i * 3 + 2] != ':')) return nullptr;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes, kLength);
  return out;
}

// The failures of the certificate check the user may overrule; a failed
// negotiation or a missing certificate is not one of them.
bool isQuestionableCertificate(ZResult code) {
  return code == kZResultSSLUntrustedChain || code == kZResultSSLCommonNameMismatch ||
         code == kZResultSSLSelfSigned || code == kZResultSSLAltNameMismatch;
}

}  // namespace

RFBHandshake::RFBHandshake(RFBSessionHost& host)
    : m_host(host),
      m_shared(host.shared()),
      m_events(host.events()),
      m_connection(host.connection()) {}

// Ends with the server's acceptance of the login, or with the failure of the first step that did
// not work. A failure that was already reported to the user comes back as kZResultCancelled, so
// the caller must not report that one again. Takes the mutex itself in short stretches and must be
// entered without it.
ZResult RFBHandshake::handshake() {
  ZSmartPtr<RFBClient> client;
  {
    HVSessionGuard guard(m_events);
    client = m_shared.client;
  }
  ZResult result = exchangeVersions(client);
  if (result.failed()) return result;
  Offer offer;
  // Passed by reference: in the Vino case readSecurityTypes() starts TLS and reads the client
  // again from the shared state.
  result = readSecurityTypes(client, offer);
  if (result.failed()) return result;

  bool askUser = false;
  {
    HVSessionGuard guard(m_events);
    if (offer.ultra) {
      m_shared.rfbSettings->setServerType("ultra");
      m_shared.rfbSettings->setHostOS("windows");
    }
    // Stored before the choice is made, because askSecurityType() reads this list back from the
    // settings to put it in the question.
    ZSmartPtr<ZMutableArray> offered = rfbdetail::numberArray(offer.types);
    logMessage(kTag, &m_connection, 3, "available security types: %N", offered.get());
    m_shared.rfbSettings->setSupportedSecurityTypes(offered);
    result = chooseSecurityType(offer.types, askUser);
    if (result.succeeded())
      zLog(kTag, &m_connection, 3, "need ask user on auth: %d.", askUser ? 1 : 0);
  }
  // The report releases the mutex around its call out: not under the guard.
  if (result == kZResultRFBCredentialMismatch) return reportAuthenticationFailure(result);
  if (result.failed()) return result;
  if (askUser) {
    result = askSecurityType(offer.types);
    if (result.failed()) return result;
  }

  // The type is read from the settings and not handed down, since both chooseSecurityType() and
  // the user's answer in setSecurityType() leave it there. The session may have been cancelled
  // meanwhile, hence the check before anything more is sent.
  int32_t type = 0;
  {
    HVSessionGuard guard(m_events);
    if (m_shared.isCancelled()) return kZResultCancelled;
    type = m_shared.rfbSettings->securityType();
  }
  // With VeNCrypt the server already got type 19, and handleVeNCryptAuth() sends the chosen
  // sub-type; an outer number sent here would be taken for part of that exchange. A server of the
  // old version is not sent a choice either.
  if (!offer.vencrypt && !client->isOldServerVersion()) {
    result = client->dest()->sendSecurityMessage(static_cast<uint8_t>(type));
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "exception in sendSecurityMessage(%d)", type);
      return result;
    }
  }
  return authenticate(type, offer.vencrypt, offer.groups, offer.vinoTLS);
}

// The server speaks first: its version is read before ours goes out. Apple servers are answered
// with 3.889 and the others with 3.8.
ZResult RFBHandshake::exchangeVersions(RFBClient* client) {
  std::string version;
  ZResult result = client->protocolVersionMessage(version);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "error: protocolVersionMessage() returns %s(%d).",
         resultCodeText(result), static_cast<int>(result));
    return result;
  }
  bool apple = false;
  {
    HVSessionGuard guard(m_events);
    apple = m_shared.rfbSettings->isAppleServer();
  }
  result = apple ? client->dest()->sendProtocolVersionMessage(3, 889)
                 : client->dest()->sendProtocolVersionMessage(3, 8);
  if (result.failed())
    zLog(kTag, &m_connection, 3, "error: sendProtocolVersionMessage() returns %s(%d)",
         resultCodeText(result), static_cast<int>(result));
  return result;
}

// Keeps the server's own words for the error shown to the user. An empty reason leaves the text
// that is already there. Takes the mutex itself, so it is called outside a guard.
void RFBHandshake::keepRefusalReason(RFBClient* client) {
  HVSessionGuard guard(m_events);
  std::string reason = client->reason();
  if (!reason.empty()) ZString::stringWithStdString(m_shared.failureReason, reason);
}

// Fills the offer along one of three routes. A plain server's list is taken as it came; with Vino
// the list is replaced by the second one, sent inside TLS; with VeNCrypt it is replaced by the
// outer types that the sub-types stand for, so the rest of the handshake can choose among familiar
// numbers.
ZResult RFBHandshake::readSecurityTypes(ZSmartPtr<RFBClient>& client, Offer& offer) {
  ZResult result = client->securityMessage(offer.types, offer.ultra, offer.vinoTLS, offer.vencrypt);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in securityMessage(), %d", static_cast<int>(result));
    keepRefusalReason(client);
    return result;
  }
  if (offer.vinoTLS) {
    // Vino lists VeNCrypt beside its own TLS: the session is Vino's, and the
    // chosen type is sent and authenticated inside that TLS.
    offer.vencrypt = false;
    zLog(kTag, &m_connection, 3, "Vino server detected (rfbTLS) security type, turning on TLS");
    result = client->dest()->sendSecurityMessage(18);
    // Anonymous and without a host check, as Vino's TLS presents no certificate to compare with a
    // name.
    if (result.succeeded()) result = startTLS(true, false);
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "startTLS failed %d", static_cast<int>(result));
      return result;
    }
    {
      HVSessionGuard guard(m_events);
      client = m_shared.client;
    }
    // The second list may set these flags again. They go into throwaway variables so that
    // offer.vinoTLS stays true and offer.vencrypt stays false for the later steps.
    bool ignoredTLS = false, ignoredVeNCrypt = false;
    result = client->securityMessage(offer.types, offer.ultra, ignoredTLS, ignoredVeNCrypt);
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "exception in securityMessage() over TLS, %d",
           static_cast<int>(result));
      // A refusal's text goes with the error the user sees, also when the
      // refusal came inside Vino's TLS.
      keepRefusalReason(client);
    }
    return result;
  }
  if (!offer.vencrypt) return kZResultOK;
  result = handleVeNCrypt(offer.groups);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in handleVeNCrypt %d", static_cast<int>(result));
    return result;
  }
  // The groups' keys become the offer, in this fixed order whatever order the server used.
  // Sub-types 261, 258 and 259 give groups 2 and 259, so the types become {2, 259}.
  offer.types.clear();
  for (int32_t outer : {1, 2, 259})
    if (offer.groups.count(outer)) offer.types.push_back(outer);
  return kZResultOK;
}

// Null when the session has no shared credential. The mutex must be held, as the name says.
HVCommonCredential* RFBHandshake::sharedCredentialLocked() const {
  // The controller hands a shared credential in as the init arguments'
  // further settings object.
  return m_host.sharedCredentialLocked();
}

// Picks a type the shared credential can serve and writes both type and login into the settings,
// with the mutex held by the caller. When nothing fits, the settings are left alone and
// kZResultRFBCredentialMismatch is returned, which handshake() turns into a reported failure.
ZResult RFBHandshake::chooseWithCredential(HVCommonCredential* credential,
                                           const std::vector<int32_t>& offered) {
  ZSmartPtr<ZString> user, password;
  credential->username(user);
  credential->password(password);
  logMessage(kTag, &m_connection, 3, "have common credential %N", user.get());
  bool matched = false;
  if (nonEmpty(user)) {
    // An Apple account wins wherever it stands; else the last of MS-Logon
    // and Plain.
    for (int32_t type : offered) {
      // The loop goes on after a match, so a later type overwrites an earlier one: {113, 259} ends
      // with 259 and {259, 113} with 113. {30, 113} stops at 30 because of the break.
      if (type == 113) {
        m_shared.rfbSettings->setUltraCredentials(user, password);
      } else if (type == 259) {
        m_shared.rfbSettings->setPlainCredentials(user, password);
      } else if (type == 30) {
        m_shared.rfbSettings->setAppleCredentials(user, password);
      } else {
        // Types that take no user name are passed over and do not count as a match, even when the
        // credential also has a password for them.
        continue;
      }
      m_shared.rfbSettings->setSecurityType(type);
      // The login is the shared credential's: the computer keeps none.
      m_shared.rfbSettings->setNeedStoreAuth(false);
      matched = true;
      if (type == 30) break;
    }
  } else if (password && contains(offered, 2)) {
    // Without a user name the credential can only serve the plain VNC password login. The test is
    // for a null password, so an empty one is still used.
    m_shared.rfbSettings->setSecurityType(2);
    m_shared.rfbSettings->setVncPassword(password);
    m_shared.rfbSettings->setNeedStoreAuth(false);
    matched = true;
  }
  if (matched) return kZResultOK;
  zLog(kTag, &m_connection, 3, "Cannot match credential to available auth types");
  return kZResultRFBCredentialMismatch;
}

// Decides whether the stored type and login are enough or the user has to be asked. Success with
// askUser set means that the question is still open, not that a type was chosen. Runs with the
// mutex held and does not wait; the asking is left to askSecurityType(), which handshake() calls
// after dropping its guard.
ZResult RFBHandshake::chooseSecurityType(const std::vector<int32_t>& offered, bool& askUser) {
  askUser = false;
  // A shared credential decides alone: the user is never asked.
  if (HVCommonCredential* credential = sharedCredentialLocked())
    return chooseWithCredential(credential, offered);
  const int32_t type = m_shared.rfbSettings->securityType();
  if (type < 0 || !contains(offered, type)) {
    // A lone offer of one of these two leaves nothing to choose and needs no login from the user,
    // so it is taken without a question: {1} sets type 1, while {1, 2} asks.
    if (offered.size() == 1 && (offered[0] == 1 || offered[0] == 34)) {
      m_shared.rfbSettings->setSecurityType(offered[0]);
      return kZResultOK;
    }
    askUser = true;
    return kZResultOK;
  }
  ZSmartPtr<ZString> user, password;
  switch (type) {
    case 1:
      return kZResultOK;
    case 2:
      // A stored VNC password is enough here, since this login has no user name.
      askUser = !m_shared.rfbSettings->hasVncPassword();
      return kZResultOK;
    case 30:
      m_shared.rfbSettings->appleUsername(user);
      m_shared.rfbSettings->applePassword(password);
      break;
    case 113:
      m_shared.rfbSettings->ultraUsername(user);
      m_shared.rfbSettings->ultraPassword(password);
      break;
    case 259:
      m_shared.rfbSettings->plainUsername(user);
      m_shared.rfbSettings->plainPassword(password);
      break;
    default:
      // For the remaining types nothing stored can answer the question, so it is asked even though
      // the server offers the stored type.
      askUser = true;
      return kZResultOK;
  }
  const bool complete = nonEmpty(user) && nonEmpty(password);
  // An empty password counts as an answer when the login is marked for storing: the user left it
  // blank on purpose. With user "ann" and password "", needStoreAuth() true means no question and
  // false means the user is asked. A null password leads to the question in both cases.
  const bool storedEmpty =
      password && password->length() == 0 && m_shared.rfbSettings->needStoreAuth();
  askUser = !(complete || storedEmpty);
  return kZResultOK;
}

// Posts the question and sleeps until setSecurityType() has answered it. The login itself is not
// returned: the answer writes it to the settings, where the authentication step finds it.
ZResult RFBHandshake::askSecurityType(const std::vector<int32_t>& offered) {
  HVSessionGuard guard(m_events);
  // A reconnect runs without the user, so a question nobody would answer fails at once instead of
  // blocking.
  if (m_shared.reconnecting) {
    zLog(kTag, &m_connection, 3, "we're in reconnect, but need to ask user on auth, failing");
    return kZResultRFBQuestionInReconnect;
  }
  ZSmartPtr<ZArray> types;
  m_shared.rfbSettings->supportedSecurityTypes(types);
  // Taken before the post: an answer given while the listeners are being called has then already
  // changed the counter, and the wait ends at once instead of missing it.
  const uint64_t answers = m_securityAnswers;
  m_events.post(m_connection.securityTypeRequestedList(), &m_connection, types.get());
  if (!m_host.waitForWake(guard, [&] { return m_securityAnswers != answers; }))
    return kZResultCancelled;
  // An answer that names a type the server did not offer counts as no choice and ends the session
  // as a login failure.
  if (contains(offered, m_shared.rfbSettings->securityType())) return kZResultOK;
  // reportAuthenticationFailure() takes a guard of its own, so this one has to be dropped first.
  guard.unlock();
  return reportAuthenticationFailure(kZResultRFBNoSecurityTypeChosen);
}

// The answer to askSecurityType(). Type and login are written before the counter goes up, all
// under one guard, so the woken thread sees them complete.
void RFBHandshake::setSecurityType(int32_t type, ZString* user, ZString* password, bool save) {
  HVSessionGuard guard(m_events);
  if (m_shared.rfbSettings) {
    m_shared.rfbSettings->setSecurityType(type);
    switch (type) {
      case 2:
        m_shared.rfbSettings->setVncPassword(password);
        break;
      case 30:
        m_shared.rfbSettings->setAppleCredentials(user, password);
        break;
      case 113:
        m_shared.rfbSettings->setUltraCredentials(user, password);
        break;
      case 259:
        m_shared.rfbSettings->setPlainCredentials(user, password);
        break;
      default:
        break;
    }
    // The caller's wish to save the login applies to plain VNC connections; for other connection
    // types the setting stays as it was.
    ZSmartPtr<ZString> connectionType;
    m_shared.rfbSettings->connectionType(connectionType);
    if (hvIsText(connectionType, "connectionTypeVNC")) m_shared.rfbSettings->setNeedStoreAuth(save);
  }
  // Counted even when the settings are gone or the type is one without a login, or the waiting
  // thread would sleep on. A counter, unlike a comparison of types, also notices an answer that
  // repeats the old choice.
  ++m_securityAnswers;
  m_host.wakeWaits();
}

// The answer to the session question. The index is kept one higher, as the value sent to the
// server: index 0 is kept as 1 and index 1 as 2, the same 2 that a forced virtual session uses.
// Negative values stay free to mean that no choice was made.
void RFBHandshake::selectSession(int32_t index) {
  HVSessionGuard guard(m_events);
  m_sessionSelectChoice = index + 1;
  zLog(kTag, &m_connection, 3, "ss command %d", m_sessionSelectChoice);
  ++m_sessionSelectAnswers;
  m_host.wakeWaits();
}

// Tells the user why the login failed and ends the attempt. It returns kZResultCancelled on every
// path, because the real code has been delivered to the listeners by then and must not be handled
// as a new error by the callers. Call it without a guard, as it takes the mutex itself.
ZResult RFBHandshake::reportAuthenticationFailure(ZResult code) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return kZResultCancelled;
  zLog(kTag, &m_connection, 2, "authentication failed: %s (%d)", resultCodeText(code),
       static_cast<int>(code));
  if (m_shared.client) {
    std::string reason = m_shared.client->reason();
    if (!reason.empty()) ZString::stringWithStdString(m_shared.failureReason, reason);
  }
  // The status word separates a remote user who did not answer from one who declined; other codes
  // are shown as a failed login.
  const char* word = code == kZResultRFBPermissionTimeout ? "REMOTE_USER_LOGON_TIMEOUT"
                     : code == kZResultRFBRequestDeclined ? "DECLINED_BY_REMOTE_USER"
                                                          : "LOGIN_FAILED";
  // The mutex is released during this call, so the session may be cancelled in the meantime; a
  // false return stops the report before the listeners are told.
  if (!m_host.reportStatus(guard, word)) return kZResultCancelled;
  if (m_connection.authenticationList().count() > 0) {
    m_events.post(m_connection.authenticationList(), &m_connection, static_cast<int>(code));
  } else {
    // Nobody listens for the question's outcome: the failure still ends
    // the session on the list every controller watches.
    m_shared.state = RFBConnectionState::cancelled;
    m_host.fireFinished(code);
  }
  // Authentication failures are never retried.
  return kZResultCancelled;
}

// Runs the login for the chosen type, by way of VeNCrypt or directly, and then reads the server's
// verdict where one is due. Reading a SecurityResult that is not sent would swallow the first
// bytes of the next message or wait for nothing.
ZResult RFBHandshake::authenticate(int32_t type, bool vencryptSession,
                                   const std::map<int32_t, std::vector<int32_t>>& groups,
                                   bool vinoTLS) {
  ZSmartPtr<RFBClient> client;
  {
    HVSessionGuard guard(m_events);
    client = m_shared.client;
  }
  ZResult result = kZResultOK;
  if (vencryptSession) {
    result = handleVeNCryptAuth(type, groups);
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "exception in handleVeNCryptAuth()");
      return result;
    }
    // handleVeNCryptAuth() has switched the session to TLS, so the client is read again before the
    // verdict is read through it.
    HVSessionGuard guard(m_events);
    client = m_shared.client;
  } else {
    result = performAuthentication(type, client);
    if (result.failed()) return result;
  }
  // No SecurityResult follows None from RFB 3.3 and 3.7 servers (VeNCrypt's
  // sub-types still get one), nor inside Vino's TLS.
  const bool before38 = client->versionMajor() == 3 && client->versionMinor() < 8;
  if (type == 1 && (vinoTLS || (before38 && !vencryptSession))) return kZResultOK;
  return readSecurityResult(type, client);
}

// Does the direct logins, those outside VeNCrypt. The login is copied under the mutex, which is
// then released, because the exchange waits for the server and must not hold up other threads that
// need the mutex, such as one that cancels.
ZResult RFBHandshake::performAuthentication(int32_t type, RFBClient* client) {
  ZSmartPtr<ZString> user, password;
  HVSessionGuard guard(m_events);
  ZResult result = kZResultOK;
  switch (type) {
    case 2:
      m_shared.rfbSettings->vncPassword(password);
      guard.unlock();
      result = client->performVncAuthentication(password);
      if (result.failed()) zLog(kTag, &m_connection, 3, "exception in performVncAuthentication()");
      break;
    case 30:
      m_shared.rfbSettings->appleUsername(user);
      m_shared.rfbSettings->applePassword(password);
      guard.unlock();
      result = client->performAppleDHAuthentication(user, password);
      if (result.failed())
        zLog(kTag, &m_connection, 3, "exception in performAppleDHAuthentication():");
      break;
    case 31:
    case 32:
      // No login is read for these two: permission comes from the user at the remote computer,
      // which is why readSecurityResult() treats their timeout differently.
      guard.unlock();
      result = client->performAppleAskAuthentication();
      if (result.failed())
        zLog(kTag, &m_connection, 3, "exception in performAppleAskAuthentication()");
      break;
    case 113:
      m_shared.rfbSettings->ultraUsername(user);
      m_shared.rfbSettings->ultraPassword(password);
      guard.unlock();
      result = client->performMSLogonIIAuthentication(user, password);
      if (result.failed())
        zLog(kTag, &m_connection, 3, "exception in performMSLogonIIAuthentication():");
      break;
    case 34:
      // The Apple pre-authentication exchange is not spoken.
      zLog(kTag, &m_connection, 3, "exception in performApplePreAuth()");
      result = kZResultNotSupported;
      break;
    default:
      // Types with nothing to exchange, such as 1, succeed here; the server's SecurityResult,
      // where there is one, decides.
      break;
  }
  return result;
}

// Keeps two outcomes apart: result says whether the message could be read, code what the server
// decided. A read failure is returned as it is, while a refusal goes through
// reportAuthenticationFailure().
ZResult RFBHandshake::readSecurityResult(int32_t type, RFBClient* client) {
  ZResult code = kZResultRFBAuthFailed;
  const ZResult result = client->securityResultMessage(code);
  if (result.failed()) {
    // With these types a read timeout means that the remote user has not answered, so it is
    // reported as such and not as a broken connection.
    if (result == kZResultTimeout && (type == 31 || type == 32))
      return reportAuthenticationFailure(kZResultRFBPermissionTimeout);
    zLog(kTag, &m_connection, 3, "exception in securityResultMessage()");
    return result;
  }
  if (code.succeeded()) return kZResultOK;
  if (code == kZResultRFBAuthFailed) {
    // The guard ends with this block, before the report below takes the mutex again.
    HVSessionGuard guard(m_events);
    // The controller then stops offering the shared credential.
    if (sharedCredentialLocked()) code = kZResultRFBCredentialRefused;
  }
  return reportAuthenticationFailure(code);
}

// Wraps the session's streams in TLS and hands them to the client. The shared streams are replaced
// only after the TLS handshake has succeeded, so a failure leaves them as they were. Enter without
// a guard: the mutex is held while shared state is read, released for the network exchange and
// taken again for the switch.
ZResult RFBHandshake::startTLS(bool anonymous, bool verifyHost) {
  HVSessionGuard guard(m_events);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  if (!tls) {
    zLog(kTag, &m_connection, 3, "tls auth but no SSL stream, failing");
    return kZResultFail;
  }
  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> accepted;
  // An anonymous session has no certificate to verify, so it gets both flags. The X.509 types call
  // with anonymous false and verifyHost true and end up with no flags, which leaves verification
  // on.
  uint32_t flags = anonymous ? kZSSLFlagAnonymous | kZSSLFlagNoVerify : 0;
  if (verifyHost) {
    // The X.509 types name the server: check its chain and name against the
    // system trust, as for any other TLS server. The name is the record's,
    // not the address a host alias led the connector to.
    m_host.recordLocked()->address(host);
    if (!nonEmpty(host)) {
      zLog(kTag, &m_connection, 2, "no host name to check the server certificate against");
      return kZResultSSLFailed;
    }
    m_shared.rfbSettings->acceptedCertificate(accepted);
  } else {
    flags |= kZSSLFlagNoVerify;
  }
  // Local references keep the streams alive while the mutex is released. TLS gets the raw output
  // and not the buffer, since the buffer will later write into TLS.
  ZSmartPtr<ZInputStream> input = m_shared.input;
  ZSmartPtr<ZOutputStream> output = m_shared.rawOutput;
  ZSmartPtr<ZDestStreamingBuffer> buffer = m_shared.streamingBuffer;
  guard.unlock();
  // Bytes still queued in the buffer must reach the server before the TLS
  // handshake writes to the socket directly.
  ZResult result = buffer->flush();
  if (result.failed()) return result;
  result = tls->startClient(input, output, host, flags);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "failed to create ssl connection");
    return result;
  }
  // Loaded only when the host is verified. It has to be set before the handshake, which is where
  // the certificate is checked. A text that cannot be parsed is logged and the handshake goes on
  // without it, so the normal check decides.
  if (accepted) {
    ZSmartPtr<ZData> sha256 = fingerprintBytes(accepted);
    if (sha256)
      tls->setAcceptedCertificate(sha256);
    else
      zLog(kTag, &m_connection, 2, "the accepted certificate of the record is unreadable");
  }
  result = tls->handshake();
  guard.lock();
  // The handshake ran without the mutex, so a cancellation in that time is honoured before its
  // result is looked at.
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (verifyHost && (result == kZResultFail || isQuestionableCertificate(result))) {
    ZSmartPtr<ZSSLCertificate> peer;
    tls->peerCertificate(peer);
    auto* certificate = zCast<ZOpenSSLCertificate>(peer.get());
    // The plain failure does not name its cause, so the name is checked again here. A wrong name
    // gives the mismatch code; a matching name leaves the chain as the cause. Without a
    // certificate the result becomes kZResultSSLFailed, which is not questionable, and the user is
    // not asked.
    if (result == kZResultFail) {
      // The system trust refused the chain: say which check failed, so the
      // controller reports a certificate failure and not a plain error.
      result = certificate ? ZOpenSSLContext::matchHostName(certificate->x509(), host)
                           : ZResult(kZResultSSLFailed);
      if (result.succeeded()) result = kZResultSSLUntrustedChain;
    }
    // Once the question is posted this attempt ends as cancelled; it does not stay open for the
    // answer. If nothing was asked, the refusal falls through to the failure below.
    if (isQuestionableCertificate(result) && certificate &&
        askAboutCertificateLocked(host, certificate, accepted))
      return kZResultCancelled;
  }
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "failed to handshake %d", static_cast<int>(result));
    if (verifyHost && host)
      zLog(kTag, &m_connection, 1, "the certificate of %s was refused: %s (%d)", host->UTF8String(),
           resultCodeText(result), static_cast<int>(result));
    return result;
  }
  ZSmartPtr<ZSSLInputStream> tlsInput;
  ZSmartPtr<ZSSLOutputStream> tlsOutput;
  tls->inputStream(tlsInput);
  tls->outputStream(tlsOutput);
  if (!tlsInput || !tlsOutput) return kZResultSSLFailed;
  // The buffer object stays the same and only its destination moves to TLS, which is why it was
  // flushed first: older bytes would otherwise go out encrypted. Timeout and dest are set last,
  // from the source and dest the client has once the new streams are attached.
  m_shared.input = tlsInput.get();
  buffer->setDestination(tlsOutput.get());
  m_shared.client->attachStreams(m_shared.input, buffer);
  m_shared.client->source()->setTimeout(m_shared.readTimeout);
  m_shared.dest = m_shared.client->dest();
  return kZResultOK;
}

// Returns true when the question was posted. The mutex must be held, and host must not be null;
// startTLS() has checked that before it verifies.
bool RFBHandshake::askAboutCertificateLocked(ZString* host, ZSSLCertificate* certificate,
                                             const ZString* accepted) {
  // A reconnect asks nothing: the refusal ends the session.
  if (m_shared.reconnecting) return false;
  ZSmartPtr<ZString> presented;
  certificate->sha256FingerprintText(presented);
  // True only if an accepted fingerprint exists and the presented one differs or cannot be read.
  // On a first contact accepted is null, so the user is asked about a new certificate, not a
  // changed one.
  const bool changed = accepted && !(presented && presented->isEqual(accepted));
  zLog(kTag, &m_connection, 2, "asking whether to trust the certificate of %s%s",
       host->UTF8String(), changed ? " (it changed)" : "");
  m_events.post(m_connection.certificateRequestedList(), &m_connection, host, certificate->object(),
                changed);
  return true;
}

// Agrees on VeNCrypt version 0.2 and sorts the server's sub-types by the login they need: key 1
// for none, 2 for the VNC password, 259 for user name and password. Nothing is chosen yet, and TLS
// starts later, in handleVeNCryptAuth().
ZResult RFBHandshake::handleVeNCrypt(std::map<int32_t, std::vector<int32_t>>& groups) {
  ZSmartPtr<RFBClient> client;
  {
    HVSessionGuard guard(m_events);
    client = m_shared.client;
  }
  RFBNetworkSource* source = client->source();
  ZResult result = client->dest()->sendSecurityMessage(19);
  uint8_t version[2] = {};
  if (result.succeeded()) result = source->readExactly(version, 2);
  if (result.failed()) return result;
  zLog(kTag, &m_connection, 3, "vencrypt: version %d.%d", version[0], version[1]);
  // Turns away 0.0 and 0.1. A server announcing 0.2 or higher, such as 1.0, passes and is answered
  // with 0.2.
  if (version[0] == 0 && version[1] < 2) {
    zLog(kTag, &m_connection, 3, "unsupported vencrypt version");
    return kZResultRFBVeNCryptVersion;
  }
  const uint8_t ours[2] = {0, 2};
  result = client->dest()->write(ours, 2);
  uint8_t answer = 0;
  if (result.succeeded()) result = source->readExactly(&answer, 1);
  if (result.failed()) return result;
  // Zero means agreement here, unlike the reply to the sub-type in handleVeNCryptAuth(), where 1
  // does.
  if (answer != 0) {
    zLog(kTag, &m_connection, 3, "server refused vencrypt version");
    return kZResultRFBVeNCryptVersion;
  }
  uint8_t count = 0;
  result = source->readExactly(&count, 1);
  if (result.failed()) return result;
  if (count == 0) {
    zLog(kTag, &m_connection, 3, "vencrypt: zero security types");
    return kZResultFail;
  }
  zLog(kTag, &m_connection, 3, "vencrypt: %d security types", count);
  groups.clear();
  // The whole list is read, sub-types not known here included, because the bytes left over would
  // be mistaken for the server's next reply. Unknown ones are dropped, and if no known one remains
  // the login cannot go on.
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t word[4];
    result = source->readExactly(word, 4);
    if (result.failed()) return result;
    const int32_t subtype = static_cast<int32_t>(rfbGet32(word));
    zLog(kTag, &m_connection, 3, "vencrypt: read security type %d", subtype);
    switch (subtype) {
      case 257:
      case 260:
        groups[1].push_back(subtype);
        break;
      case 258:
      case 261:
        groups[2].push_back(subtype);
        break;
      case 259:
      case 262:
        groups[259].push_back(subtype);
        break;
      default:
        break;
    }
  }
  if (groups.empty()) {
    zLog(kTag, &m_connection, 3, "vencrypt: unknown authentication scheme");
    return kZResultRFBVeNCryptNoSubtype;
  }
  return kZResultOK;
}

// Sends the chosen sub-type, starts TLS and logs in inside it. outerType is a key of the groups,
// as the earlier choice left it in the settings; a type that is not among them fails before
// anything is sent.
ZResult RFBHandshake::handleVeNCryptAuth(int32_t outerType,
                                         const std::map<int32_t, std::vector<int32_t>>& groups) {
  auto found = groups.find(outerType);
  if (found == groups.end() || found->second.empty()) {
    zLog(kTag, &m_connection, 2, "no selected VeNCrypt security types");
    return kZResultFail;
  }
  const std::vector<int32_t>& group = found->second;
  // The sub-types with a server certificate (260 to 262) are preferred to the anonymous ones (257
  // to 259), whatever the server's order: {258, 261} selects 261, and {258} alone selects 258.
  // Within a range the first one listed wins.
  int32_t subtype = 0;
  for (int32_t t : group)
    if (!subtype && t >= 260 && t <= 262) subtype = t;
  for (int32_t t : group)
    if (!subtype && t >= 257 && t <= 259) subtype = t;
  if (!subtype) subtype = group.front();
  zLog(kTag, &m_connection, 3, "vencrypt: selecting security type %d", subtype);

  ZSmartPtr<RFBClient> client;
  {
    HVSessionGuard guard(m_events);
    client = m_shared.client;
  }
  uint8_t word[4];
  rfbPut32(word, static_cast<uint32_t>(subtype));
  ZResult result = client->dest()->write(word, 4);
  uint8_t accepted = 0;
  if (result.succeeded()) result = client->source()->readExactly(&accepted, 1);
  if (result.failed()) return result;
  if (accepted != 1) {
    zLog(kTag, &m_connection, 3, "Server refused VeNCrypt authentication %d (%d).\n", subtype,
         accepted);
    return kZResultFail;
  }
  // Sub-type 258 starts anonymous TLS without a host check; 261 starts TLS that verifies the
  // server's certificate and name.
  const bool anonymous = subtype >= 257 && subtype <= 259;
  result = startTLS(anonymous, !anonymous);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "TLS fail");
    return result;
  }
  // The login is read and sent only now, so it travels inside TLS. Outer type 1 has none and
  // returns at once; the server's verdict follows in readSecurityResult().
  HVSessionGuard guard(m_events);
  client = m_shared.client;
  ZSmartPtr<ZString> user, password;
  if (outerType == 2) {
    m_shared.rfbSettings->vncPassword(password);
    guard.unlock();
    return client->performVncAuthentication(password);
  }
  if (outerType == 259) {
    m_shared.rfbSettings->plainUsername(user);
    m_shared.rfbSettings->plainPassword(password);
    guard.unlock();
    return client->sendPlainCredentials(user, password);
  }
  return kZResultOK;
}

// Exchanges ClientInit and ServerInit, sets up the picture's size and, where the server asks for
// it, settles which remote session to show. It needs the handshake to have succeeded.
ZResult RFBHandshake::serverInit() {
  ZSmartPtr<RFBClient> client;
  bool apple = false;
  {
    HVSessionGuard guard(m_events);
    client = m_shared.client;
    apple = m_shared.rfbSettings->isAppleServer();
  }
  // Both values are non-zero, which in RFB's ClientInit asks for a shared session, so that other
  // viewers stay connected.
  ZResult result = client->dest()->sendClientInitMessage(apple ? 0xC1 : 1);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in sendClientInitMessage()");
    return result;
  }
  zLog(kTag, &m_connection, 3, "\n******** client init done. ********\n");
  bool selectNeeded = false, wouldAsk = false;
  std::string consoleUser;
  result = client->serverInitMessage(selectNeeded, consoleUser, wouldAsk);
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in serverInitMessage()");
    return result;
  }
  // Held to the end of the method. It is handed on to the calls below by reference, because
  // selectRemoteSession() has to release it around its network exchanges.
  HVSessionGuard guard(m_events);
  m_shared.observeOnly = client->isObserveOnly();
  m_shared.mayControl = client->mayControl();
  // The picture starts at the size ServerInit gave.
  const int64_t width = static_cast<int64_t>(client->width());
  const int64_t height = static_cast<int64_t>(client->height());
  result = m_host.applyDisplayConfiguration(guard, width, height, width, height);
  if (result.failed()) return result;
  if (selectNeeded) {
    result = selectRemoteSession(guard, client, consoleUser, wouldAsk);
    if (result.failed()) return result;
  }
  zLog(kTag, &m_connection, 3, "\n******** server init done. ********\n");
  return kZResultOK;
}

// Settles the value to send, with the mutex held. A reconnect reuses the earlier choice and fails
// if there is none; otherwise the virtual session option decides, then the user, if a listener can
// ask, and last the default 1.
ZResult RFBHandshake::chooseSession(HVSessionGuard& guard, const std::string& consoleUser,
                                    bool wouldAsk, int32_t& choice) {
  choice = m_sessionSelectChoice;
  if (m_shared.reconnecting) {
    if (choice < 0) {
      zLog(kTag, &m_connection, 3, "we're in reconnect, session select missing");
      return kZResultRFBQuestionInReconnect;
    }
  } else if (m_host.optionsLocked() & kHVOptionVirtualSession) {
    zLog(kTag, &m_connection, 3, "SessionSelect: virtual session forced.");
    choice = 2;
  } else if (m_connection.sessionSelectRequestedList().count() > 0) {
    ZSmartPtr<ZString> user;
    ZString::stringWithStdString(user, consoleUser);
    // Remembered before the post, as in askSecurityType(), so that an answer given during the post
    // is not missed.
    const uint64_t answers = m_sessionSelectAnswers;
    m_events.post(m_connection.sessionSelectRequestedList(), &m_connection, user.get(), wouldAsk,
                  m_shared.rfbSettings->securityType() == 2);
    if (!m_host.waitForWake(guard, [&] { return m_sessionSelectAnswers != answers; }))
      return kZResultCancelled;
    choice = m_sessionSelectChoice;
  } else {
    choice = 1;
  }
  // A reconnect keeps the earlier choice, also one made without asking.
  if (!m_shared.reconnecting) m_sessionSelectChoice = choice;
  // Only the value to send changes, after the choice has been stored. A stored 1 goes out as 0
  // while the server would ask its user, and a reconnect works it out again from its own wouldAsk.
  if (choice == 1 && wouldAsk) choice = 0;
  return kZResultOK;
}

// Sends the choice and waits for the server's answer, starting over when the request was declined.
// The guard is held on entry and on return but released around each send and read, so cancellation
// is checked every time it is taken again.
ZResult RFBHandshake::selectRemoteSession(HVSessionGuard& guard, RFBClient* client,
                                          const std::string& consoleUser, bool wouldAsk) {
  for (;;) {
    int32_t choice = -1;
    ZResult result = chooseSession(guard, consoleUser, wouldAsk, choice);
    if (result.failed()) return result;
    guard.unlock();
    result = client->dest()->sendAppleSessionSelectMessage(static_cast<uint8_t>(choice));
    guard.lock();
    if (m_shared.isCancelled()) return kZResultCancelled;
    if (result.failed()) return result;
    // A 0 sent to a server that would ask means the remote user now has to agree. The listeners
    // are told before the blocking read, so they can show that the session is waiting.
    if (choice == 0 && wouldAsk && m_connection.sessionSelectConfirmPendingList().count() > 0) {
      if (m_shared.reconnecting)
        zLog(kTag, &m_connection, 3, "warning: waiting for accept in reconnect");
      else
        m_events.post(m_connection.sessionSelectConfirmPendingList(), &m_connection);
    }
    uint8_t status = 0;
    guard.unlock();
    result = client->processSessionSelectAckMessage(status);
    guard.lock();
    if (m_shared.isCancelled()) return kZResultCancelled;
    if (result.succeeded()) return kZResultOK;
    // A decline is the one failure that can lead to another try; the others end the handshake.
    if (result != kZResultRFBRequestDeclined) {
      zLog(kTag, &m_connection, 3, "exception in processSessionSelectAckMessage()");
      return result;
    }
    // A new choice would need the user, whom a reconnect does not ask.
    if (m_shared.reconnecting) {
      zLog(kTag, &m_connection, 3, "reconnect: session select error, failing");
      return kZResultRFBRequestDeclined;
    }
    const uint64_t answers = m_sessionSelectAnswers;
    m_events.post(m_connection.sessionSelectFailedList(), &m_connection);
    if (!m_host.waitForWake(guard, [&] { return m_sessionSelectAnswers != answers; }))
      return kZResultCancelled;
  }
}

// Tells an Apple server what this viewer wants once serverInit() is done. Other servers get
// nothing, but the two availability flags are cleared for them too. Messages tied to a command are
// sent if the server supports that command.
ZResult RFBHandshake::applePostInit() {
  HVSessionGuard guard(m_events);
  // Both say what this session offers, not what an earlier one did.
  m_shared.rfbSettings->setFileTransferAvailable(false);
  m_shared.rfbSettings->setDraggingAvailable(false);
  if (!m_shared.rfbSettings->isAppleServer()) return kZResultOK;
  ZSmartPtr<RFBClient> client = m_shared.client;
  ZSmartPtr<ZString> encryptionMode;
  m_shared.rfbSettings->appleEncryptionMode(encryptionMode);
  const bool allData = hvIsText(encryptionMode, "apple.encryptionMode.allData");
  const uint16_t mode = (m_host.optionsLocked() & kHVOptionAssistModeOff) ? 2 : 1;
  guard.unlock();
  ZResult result = kZResultOK;
  if (client->serverSupportsCommand(33)) {
    const uint32_t first[4] = {2, 1, 3, 0};
    const uint32_t second[3] = {10, 9, 2};
    // The base list grows with the session's options: clipboard and file transfer without drag and
    // drop give {0, 1, 2, 3, 20, 31, 30, 34}.
    std::vector<uint8_t> commands = {0, 1, 2, 3, 20};
    if (m_host.optionsLocked() & kHVOptionClipboard) commands.push_back(31);
    if (m_host.optionsLocked() & kHVOptionDragAndDrop) commands.push_back(32);
    if (m_host.optionsLocked() & kHVOptionFileTransfer) commands.insert(commands.end(), {30, 34});
    result = client->dest()->sendAppleViewerInfoMessage(1, first, second, commands.data(),
                                                        commands.size());
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "exception in sendAppleViewerInfoMessage()");
      return result;
    }
  }
  if (allData) {
    zLog(kTag, &m_connection, 3, "setting encryption mode to ENCRYPT_ALL");
    result = client->dest()->sendAppleSetEncryptionMessage(1, 1);
    if (result.failed()) return result;
  }
  if (client->serverSupportsCommand(10)) {
    result = client->dest()->sendAppleSetModeMessage(mode);
    if (result.failed()) {
      zLog(kTag, &m_connection, 3, "exception in sendAppleSetModeMessage()");
      return result;
    }
  }
  guard.lock();
  // Needs the session's option and both server commands. It is set after the messages above went
  // out, so a failed send leaves dragging marked unavailable.
  if ((m_host.optionsLocked() & kHVOptionDragAndDrop) && client->serverSupportsCommand(14) &&
      client->serverSupportsCommand(32)) {
    zLog(kTag, &m_connection, 3, "setting DnD to enabled.");
    m_shared.rfbSettings->setDraggingAvailable(true);
  }
  m_host.clipboardSync().forgetLockState();
  return kZResultOK;
}
