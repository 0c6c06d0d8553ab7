// What the parts of one VNC session (RFBConnection and the parts behind
// it) share: the objects of the current attempt, the framebuffer, the
// session's record, its state and the update bookkeeping that the run
// loop and the live settings both go by. Everything else lives in the
// part that uses it.
//
// Lock rule: every field is read and written only with the connection's
// mutex held (an HVSessionGuard over the session's events). An object
// taken from here for a read, a write or a call out (the client, the
// writer, a stream, the framebuffer) is copied into a local reference
// under the mutex and used after letting go of it; those objects guard
// themselves. Only the session thread replaces the attempt's objects and
// the framebuffer; other threads only read them.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class RFBClient;
class RFBFramebuffer;
class RFBNetworkDest;
class RFBSettings;
class ZDestStreamingBuffer;
class ZInputStream;
class ZOutputStream;
class ZString;

enum class RFBConnectionState : int32_t {
  idle = 0,
  running = 1,
  pausing = 2,
  paused = 3,
  cancelling = 6,
  cancelled = 7,
};

struct RFBSessionState {
  // The session's VNC record (set by start()).
  ZSmartPtr<RFBSettings> rfbSettings;
  RFBConnectionState state = RFBConnectionState::idle;
  // Between a break and the first complete picture of the next attempt.
  bool reconnecting = false;

  // Objects of one attempt.
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> rawOutput;
  ZSmartPtr<ZDestStreamingBuffer> streamingBuffer;
  ZSmartPtr<RFBClient> client;
  ZSmartPtr<RFBNetworkDest> dest;
  // Seconds a read from the server may wait.
  double readTimeout = 30.0;

  // Kept across attempts.
  ZSmartPtr<RFBFramebuffer> framebuffer;
  // The framebuffer's size as last set, for the input calls: the
  // framebuffer's own lock is held while a new picture is made.
  ZIntSize framebufferSize{};

  // What ServerInit and the server's refusal said.
  ZSmartPtr<ZString> failureReason;
  bool observeOnly = false;
  bool mayControl = true;
  // The pointer's first report after a reconnect at 0,0 is not news.
  bool positionReset = false;

  // Update bookkeeping: the run loop asks, the live settings wait for the
  // answers owed in the old pixel format.
  bool updateOutstanding = false;
  bool fullUpdateNeeded = false;
  bool autoUpdateOn = false;
  double lastUpdateRequest = 0;
  // The updates requested and not yet answered (a server may answer
  // several requests with one update) and the time of the last server
  // message.
  uint64_t requestsOwed = 0;
  double lastServerData = 0;
  // A server scale was sent: update requests wait for the display
  // information that answers it.
  bool scaleChangePending = false;

  bool isCancelled() const {
    return state == RFBConnectionState::cancelling || state == RFBConnectionState::cancelled;
  }
  // The whole framebuffer as an update request gives it.
  void wholeFramebuffer(uint16_t& w, uint16_t& h) const;
};
