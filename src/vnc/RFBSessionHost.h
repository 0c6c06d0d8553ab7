// The side of a VNC session that its parts (RFBHandshake, RFBInputSender,
// RFBClipboardSync, RFBAppleDragTransfer, RFBLiveSettings) call: the
// shared state and the event queue, the waits and wake-ups of the session
// thread, the steps the connection itself owns, the other parts and the
// base connection's bookkeeping. RFBConnection implements it; a part sees
// the connection otherwise only through its public operations.
//
// Threading: as each operation says; "mutex held" means the connection's
// mutex, taken through an HVSessionGuard over events().
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZResult.h"

class HVCommonCredential;
class HVSessionEvents;
class HVSessionGuard;
class RFBAppleDragTransfer;
class RFBClipboardSync;
class RFBConnection;
class RFBServerSettings;
class ZMutableArray;
struct RFBSessionState;

class RFBSessionHost {
 public:
  // The façade, for its public operations and event lists.
  virtual RFBConnection& connection() = 0;
  virtual HVSessionEvents& events() = 0;
  virtual RFBSessionState& shared() = 0;
  virtual RFBClipboardSync& clipboardSync() = 0;
  virtual RFBAppleDragTransfer& dragTransfer() = 0;

  // Mutex held by the guard: lets go of it so what was posted is
  // delivered, then waits until the predicate holds or the session is
  // cancelled; false when cancelled.
  virtual bool waitForWake(HVSessionGuard& guard, const std::function<bool()>& done) = 0;
  // Any thread, mutex held: an answer came; wakes waitForWake().
  virtual void wakeWaits() = 0;
  // Any thread: ends the running loop's wait for the server so that it
  // looks at what was handed to it.
  virtual void wakeLoop() = 0;
  // Mutex held: posts the session's end with the code.
  virtual void fireFinished(ZResult code) = 0;
  // Tells the connection report the status (see RFBConnection); the
  // guard's mutex is released around the call. False when cancelled.
  virtual bool reportStatus(HVSessionGuard& guard, const char* error) = 0;
  // The server's screen size; the guard's mutex is released while a new
  // framebuffer is made and the renderer told.
  virtual ZResult applyDisplayConfiguration(HVSessionGuard& guard, int64_t logicalWidth,
                                            int64_t logicalHeight, int64_t physicalWidth,
                                            int64_t physicalHeight) = 0;

  // The base connection's bookkeeping; mutex held.
  virtual RFBServerSettings* recordLocked() = 0;
  virtual uint32_t optionsLocked() = 0;
  // The shared credential of the init arguments, or null.
  virtual HVCommonCredential* sharedCredentialLocked() = 0;
  // The key symbols pressed as modifiers on the remote side (never null
  // after init).
  virtual ZMutableArray* sentModifierKeysLocked() = 0;
  // Notes the caps-lock state sent; answers the one noted before.
  virtual bool exchangeCapsLockActive(bool active) = 0;
  virtual void setPointerPositionLocked(int64_t x, int64_t y) = 0;

 protected:
  ~RFBSessionHost() = default;
};
