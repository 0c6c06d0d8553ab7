// Turns the wave-format records that the remote-desktop sound channels
// negotiate (the layout of WAVEFORMATEX, little-endian) into audio media
// types, so that the rest of the audio path deals in media types only.
//
// Threading: stateless; any thread.
#pragma once

#include <cstdint>

#include "media/core/ZMediaType.h"

class ZMediaTypeConverter {
 public:
  // The smallest record: tag, channels, rate, bytes per second, block align,
  // bits and the size of the extra data that follows.
  static constexpr uint64_t kWaveFormatSize = 18;

  // PCM (tag 1) gives format 1000 and MPEG-4 AAC (0xA106) format 1103, with
  // the rate, channels, bits, average bytes per second and block align as
  // attributes. Null for every other tag, and for a record that is shorter
  // than its extra data says, or has no channels, a block align of 0 or a
  // value beyond 32-bit signed range (logged under "ZMediaTypeConverter").
  static void mediaTypeFromWaveFormat(ZSmartPtr<ZMutableMediaType>& out, const void* record,
                                      uint64_t length);
};
