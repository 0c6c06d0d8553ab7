// Result codes of the HVP protocol core beyond the foundation's: what the
// session sees when a dialogue, a recording or a reconnect goes wrong.
//
// Threading: constants.
#pragma once

#include <cstdint>

#include "foundation/ZResult.h"

constexpr int32_t kHVPResultUnexpectedMessage = -10103;  // the state does not allow it
constexpr int32_t kHVPResultBrokenMessage = -10104;      // it does not decode
constexpr int32_t kHVPResultGracefulClose = -10108;
constexpr int32_t kHVPResultReconnectMarker = -10126;    // in a recording
constexpr int32_t kHVPResultBadTrailer = -10127;         // trailer without its varint 2
constexpr int32_t kHVPResultForcedReconnect = -10141;
constexpr int32_t kHVPResultBadPlaybackInfo = -10143;    // unreadable recording
// A refused login is the same code whatever the protocol.
constexpr int32_t kHVPResultLoginRefused = kZResultRFBAuthFailed;
