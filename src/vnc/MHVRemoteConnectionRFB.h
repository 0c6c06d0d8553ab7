// The questions a VNC session asks its controller during the handshake, and
// the operations that answer them: which security type and credentials to
// use, (Apple servers) which session to join, and whether to trust a server
// certificate the check refused. That last one ends the session instead of
// waiting: the controller keeps the answer in the record (the accepted
// certificate of RFBSettings) and starts a new session. The controller casts a
// connection to this interface by name, adds its callbacks before start(),
// and answers from any thread; the session thread waits for the answer
// until it comes or the connection is cancelled.
//
// Threading: the lists are fired on the session thread under the
// connection's mutex (the lists are guarded by it, and cancel() empties
// them), so a callback must not block: it posts its work elsewhere. The
// answers take the connection's mutex.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class HVRemoteConnection;
class ZArray;
class ZString;

class MHVRemoteConnectionRFB : public MObject {
  Z_DECLARE_INTERFACE(MHVRemoteConnectionRFB)

 public:
  // (connection, the offered security types as numbers).
  using SecurityTypeList = ZSelectorList<HVRemoteConnection*, ZArray*>;
  // (connection, console user text or null, would-ask flag, would-login flag).
  using SessionSelectList = ZSelectorList<HVRemoteConnection*, ZString*, bool, bool>;
  using SessionEventList = ZSelectorList<HVRemoteConnection*>;
  // (connection, host, the certificate (ZSSLCertificate), changed: the
  // record had accepted another certificate for the host).
  using CertificateList = ZSelectorList<HVRemoteConnection*, ZString*, ZObject*, bool>;

  virtual SecurityTypeList& securityTypeRequestedList() = 0;
  virtual SessionSelectList& sessionSelectRequestedList() = 0;
  virtual SessionEventList& sessionSelectFailedList() = 0;
  virtual SessionEventList& sessionSelectConfirmPendingList() = 0;
  virtual CertificateList& certificateRequestedList() = 0;

  // Stores the type and the credentials it uses in the settings record and
  // wakes the session thread. save: whether the credentials may be kept.
  virtual void setSecurityType(int32_t type, ZString* user, ZString* password, bool save) = 0;
  // The session chosen from the offered list (0-based); wakes the thread.
  virtual void selectSession(int32_t index) = 0;

  // The two answers under the names the controller uses; the session
  // answer as a flag: the virtual session (index 1) or the console (0).
  void continueWithSecurityType(int32_t type, ZString* user, ZString* password, bool save) {
    setSecurityType(type, user, password, save);
  }
  void continueWithSessionSelect(bool useVirtual) { selectSession(useVirtual ? 1 : 0); }
};
