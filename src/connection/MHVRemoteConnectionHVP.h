// What the application asks of an HVP session beyond any connection: the
// login questions (which authentication type and credentials, which remote
// session) and their answers, and the switch between control and watching.
// The controller casts a connection to this interface by name, adds its
// callbacks before start(), and answers from any thread; other protocols
// do not answer it.
//
// Threading: the lists are fired on the session thread with no lock of
// the connection held (the session queues them), so a callback may call
// back in. The operations may be called from any thread and return at
// once; the server is told on the caller's thread or the session's.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVRemoteConnection;
class ZArray;
class ZString;

class MHVRemoteConnectionHVP : public MObject {
  Z_DECLARE_INTERFACE(MHVRemoteConnectionHVP)

 public:
  // (connection, the offered authentication types as numbers, the session
  // token type left out).
  using AuthTypeList = ZSelectorList<HVRemoteConnection*, ZArray*>;
  // (connection, the remote sessions: dictionaries with "sessionID" and
  // the agent's description of each).
  using SessionListList = ZSelectorList<HVRemoteConnection*, ZArray*>;

  virtual AuthTypeList& authTypeRequestedList() = 0;
  virtual SessionListList& sessionSelectRequestedList() = 0;

  // The user's answer to an authentication question: stored in the
  // settings record (store: whether the credentials may be kept) and sent.
  // user is used by type 6 only, password by types 5 and 6.
  virtual void sendAuthCredentials(int32_t type, ZString* user, ZString* password, bool store) = 0;
  // The remote session chosen from the offered list, by its "sessionID".
  virtual void setSelectedSession(ZString* sessionID) = 0;
  // True: the session only watches; false: it asks for control.
  virtual void setObserveMode(bool observe) = 0;
};
