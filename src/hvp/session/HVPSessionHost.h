// What a part of an HVP session may ask of its façade
// (HVRemoteConnectionHVP): the shared state, the event queue and the
// lists the parts post to, and the session's own steps a part sets off.
//
// Threading: every operation with the connection's mutex held, on the
// thread the part runs on; nothing here calls out (events are queued).
#pragma once

#include <cstdint>

#include "connection/MHVRemoteConnectionHVP.h"

class HVCommonCredential;
class HVRemoteConnection;
class HVSessionEvents;
struct HVPSessionState;

class HVPSessionHost {
 public:
  virtual HVPSessionState& shared() = 0;
  virtual HVSessionEvents& events() = 0;
  // The connection the posted events name.
  virtual HVRemoteConnection& connection() = 0;
  virtual MHVRemoteConnectionHVP::AuthTypeList& authTypeRequestedList() = 0;
  virtual MHVRemoteConnectionHVP::SessionListList& sessionSelectRequestedList() = 0;
  // The shared credential the connection was given, or null.
  virtual HVCommonCredential* sharedCredentialLocked() = 0;
  // Reports the final failure once and ends the session loop.
  virtual void failCompletely(int32_t code) = 0;
  // Notes a failure for the session loop and wakes it.
  virtual void setPendingError(int32_t code) = 0;

 protected:
  ~HVPSessionHost() = default;
};
