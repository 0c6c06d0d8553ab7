// What the parts of an HVP session and its façade both go by: the
// connection state, the attempt's control client and transport sides,
// the session token, the failure bookkeeping. A plain struct.
//
// Threading: every field only with the connection's mutex held (through
// HVSessionGuard). Objects taken from it for a call out are copied into a
// local reference first and used after the mutex is let go.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class HVPClientAsync;
class HVPVideoClient;
class RFBFramebuffer;
class HVPSettings;
class HVPTransportDest;
class HVPTransportSrc;
class ZData;
class ZSocket;
class ZString;

// The states of the session, as the log lines and the operations' tests
// go by them (numbers kept for the log).
enum class HVPSessionPhase : int32_t {
  kReset = 1,          // not connected
  kChannelsStarting = 2,
  kChannelsReady = 5,
  kDesktopSize = 6,    // waiting for the viewer's desktop size
  kAuthenticated = 7,  // waiting for the viewer
  kVideoRequested = 8,
  kFirstPicture = 9,
  kDisplayChanged = 11,
  kRunning = 12,
};

struct HVPSessionState {
  HVPSessionPhase phase = HVPSessionPhase::kReset;
  bool cancelled = false;
  bool started = false;
  // The session loop ends at its next turn (a final failure was reported).
  bool ending = false;
  bool reconnecting = false;
  bool errorReported = false;
  bool pendingError = false;
  int32_t pendingErrorCode = 0;
  uint32_t options = 0;
  ZSmartPtr<HVPSettings> settings;
  ZSmartPtr<HVPClientAsync> client;
  ZSmartPtr<HVPTransportSrc> source;
  ZSmartPtr<HVPTransportDest> dest;
  ZSmartPtr<ZSocket> socket;
  // Handed out by the agent after a login; kept in memory only, for the
  // login of a reconnect.
  ZSmartPtr<ZData> sessionToken;
  ZSmartPtr<ZString> lastError;
  bool serverCapabilityZero = false;
  // The main display: its video client and picture.
  ZSmartPtr<HVPVideoClient> video;
  ZSmartPtr<RFBFramebuffer> framebuffer;
  int32_t displayId = -1;
  ZIntRect physicalRect;
  ZIntRect logicalRect;
  bool displayInfoReceived = false;
  bool preAuthNotified = false;
  bool hadFrame = false;
  // A first picture that came before the video was asked for (the viewer
  // was not there yet): reported once it is.
  bool pictureWaiting = false;
};
