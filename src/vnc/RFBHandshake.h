// The set-up part of a VNC session (RFBConnection): ProtocolVersion, the
// choice of security type (the record's, a shared credential's or the
// user's answer), VeNCrypt and TLS, the authentication, ClientInit and
// ServerInit with Apple session selection, and the Apple messages that
// follow. It keeps the answers to its questions (security type, session
// choice) and reaches the session's client, record and state through the
// shared state (RFBSessionState) and the session host (RFBSessionHost).
//
// Threading: handshake(), serverInit() and applePostInit() run on the
// session thread with the connection's mutex not held; they take it for
// state and let go of it for every read, write and wait. The answers
// (setSecurityType, selectSession) come from any thread. Events (the
// questions, the authentication result) are posted to the session's
// queue (HVSessionEvents) and delivered with no lock held. Logs under the connection's
// tag.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "connection/HVSessionEvents.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class HVCommonCredential;
class RFBClient;
class ZSSLCertificate;
class RFBConnection;
class ZString;

class RFBHandshake {
 public:
  explicit RFBHandshake(RFBSessionHost& host);
  RFBHandshake(const RFBHandshake&) = delete;
  RFBHandshake& operator=(const RFBHandshake&) = delete;

  // The set-up steps in turn; each fails with the step's code,
  // kZResultCancelled after a cancel.
  ZResult handshake();
  ZResult serverInit();
  ZResult applePostInit();

  // The user's answers (see MHVRemoteConnectionRFB).
  void setSecurityType(int32_t type, ZString* user, ZString* password, bool save);
  void selectSession(int32_t index);

 private:
  // What the server offers: its security types (VeNCrypt's outer types
  // when it speaks VeNCrypt, with their sub-types in groups).
  struct Offer {
    std::vector<int32_t> types;
    std::map<int32_t, std::vector<int32_t>> groups;
    bool ultra = false;
    bool vinoTLS = false;
    bool vencrypt = false;
  };
  ZResult exchangeVersions(RFBClient* client);
  // After Vino's TLS starts the client is the session's new one.
  ZResult readSecurityTypes(ZSmartPtr<RFBClient>& client, Offer& offer);
  // Apple session selection after ServerInit, guard held: asks the user
  // (unless a reconnect or the options decide), sends the choice and reads
  // the server's answer, asking again after a refusal.
  ZResult selectRemoteSession(HVSessionGuard& guard, RFBClient* client,
                              const std::string& consoleUser, bool wouldAsk);
  ZResult chooseSession(HVSessionGuard& guard, const std::string& consoleUser, bool wouldAsk,
                        int32_t& choice);
  // Keeps the server's refusal text for the error the user sees.
  void keepRefusalReason(RFBClient* client);
  // Mutex held. kZResultRFBCredentialMismatch when a shared credential
  // fits none of the offered types.
  ZResult chooseSecurityType(const std::vector<int32_t>& offered, bool& askUser);
  ZResult chooseWithCredential(HVCommonCredential* credential, const std::vector<int32_t>& offered);
  // The shared credential of the init arguments, or null; mutex held.
  HVCommonCredential* sharedCredentialLocked() const;
  ZResult askSecurityType(const std::vector<int32_t>& offered);
  ZResult authenticate(int32_t type, bool vencryptSession,
                       const std::map<int32_t, std::vector<int32_t>>& vencryptGroups, bool vinoTLS);
  // authenticate()'s steps, mutex not held: the exchange of a type outside
  // VeNCrypt (taking its credentials from the record), and the server's
  // SecurityResult with the failure it reports.
  ZResult performAuthentication(int32_t type, RFBClient* client);
  ZResult readSecurityResult(int32_t type, RFBClient* client);
  ZResult startTLS(bool anonymous, bool verifyHost);
  // A server certificate the check refused: unless reconnecting, posts the
  // certificate question (changed when the record had accepted another one
  // for the host) and answers true, and the session then ends as a cancel
  // does; the controller's answer starts a new one. Mutex held.
  bool askAboutCertificateLocked(ZString* host, ZSSLCertificate* certificate,
                                 const ZString* accepted);
  ZResult handleVeNCrypt(std::map<int32_t, std::vector<int32_t>>& groups);
  ZResult handleVeNCryptAuth(int32_t outerType,
                             const std::map<int32_t, std::vector<int32_t>>& groups);
  ZResult reportAuthenticationFailure(ZResult code);

  RFBSessionHost& m_host;
  RFBSessionState& m_shared;
  HVSessionEvents& m_events;
  // The façade's public operations and event lists.
  RFBConnection& m_connection;
  // Kept across reconnects: a reconnect asks nothing.
  int32_t m_sessionSelectChoice = -1;
  // Answers counted so a wait knows one arrived.
  uint64_t m_securityAnswers = 0;
  uint64_t m_sessionSelectAnswers = 0;
};
