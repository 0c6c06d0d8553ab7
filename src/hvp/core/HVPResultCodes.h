// Result codes of the HVP protocol core beyond the foundation's: what the
// session sees when a dialogue, a recording or a reconnect goes wrong.
//
// Threading: constants.
#pragma once

#include <cstdint>

#include "foundation/ZResult.h"

enum HVPResultCode : int32_t {
  kHVPResultUnexpectedMessage = -10103,  // the state does not allow it
  kHVPResultBrokenMessage = -10104,      // it does not decode
  kHVPResultGracefulClose = -10108,
  kHVPResultReconnectMarker = -10126,    // in a recording
  kHVPResultBadTrailer = -10127,         // trailer without its varint 2
  kHVPResultForcedReconnect = -10141,
  kHVPResultBadPlaybackInfo = -10143,    // unreadable recording
  // A refused login is the same code whatever the protocol.
  kHVPResultLoginRefused = kZResultRFBAuthFailed,
};
template <>
inline constexpr bool kZIsResultCodeEnum<HVPResultCode> = true;
