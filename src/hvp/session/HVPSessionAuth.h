// The login part of an HVP session: which credentials answer the agent's
// offered authentication types without asking (the shared credential,
// the record's stored ones, the session token during a reconnect), the
// question to the controller when none fit, the user's answer stored back
// into the record, the remote-session choice, and the agent's refusals
// turned into the codes the user's texts are found by.
//
// The shared credential's password and the session token never reach the
// log; the user name does.
//
// Threading: every operation with the connection's mutex held, on the
// session thread (the agent's questions) or the caller's (the answers).
// The credentials to send are handed back; the caller sends them after
// letting go of the mutex. Logs under the tag "RemoteConnHVP".
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVPClientAuthCredentials;
class HVPSessionHost;
class ZArray;
class ZString;

// Authentication type numbers of the agent's list and the record.
enum HVPAuthType : int32_t {
  kHVPAuthAskIfNeeded = -1,  // settings only, never sent
  kHVPAuthNone = 0,
  kHVPAuthAskObserve = 2,
  kHVPAuthAskControl = 3,
  kHVPAuthAccessCode = 5,
  kHVPAuthSystemLogon = 6,
  kHVPAuthAskFileTransfer = 8,
  kHVPAuthSessionToken = 9,
};

class HVPSessionAuth {
 public:
  explicit HVPSessionAuth(HVPSessionHost& host) : m_host(host) {}

  // The agent's offered types: out holds the credentials to send, or
  // stays null when the controller was asked or the failure reported.
  void chooseAuthType(const ZArray* offered, ZSmartPtr<HVPClientAuthCredentials>& out);
  // The user's answer: stored in the record, handed back to send.
  void takeAnswer(int32_t type, ZString* user, ZString* password, bool store,
                  ZSmartPtr<HVPClientAuthCredentials>& out);
  // A list of remote sessions: true when session 0 is taken at once (a
  // reconnect), else the controller was asked.
  bool sessionsOffered(ZArray* sessions);
  // The agent refused the login with its result and text.
  void authFailed(int32_t serverResult, ZString* details);

  // The code the agent's refusal is reported as; fileTransferOnly and
  // sharedCredential as the session was set up.
  static int32_t failureCode(int32_t serverResult, bool fileTransferOnly, bool sharedCredential);

 private:
  bool fromSharedCredential(const ZArray* offered, ZSmartPtr<HVPClientAuthCredentials>& out);
  // Step 3 and 4: the record's stored type; false when nothing fits.
  void fromRecord(const ZArray* offered, ZSmartPtr<HVPClientAuthCredentials>& out);

  HVPSessionHost& m_host;
};
