/*
 * Parses a little-endian wave-format record into an audio media type. The checks come in order:
 * the fixed 18 bytes must be there before any field is read, then the tag picks the format or ends
 * the call, then the remaining fields are checked. The output is null until all have passed, so a
 * caller only needs to test for null.
 */
#include "media/convert/ZMediaTypeConverter.h"

#include <limits>

#include "foundation/ZLog.h"

namespace {

constexpr const char* kTag = "ZMediaTypeConverter";

// Put together byte by byte, so neither the alignment of the record nor the byte order of the host
// matters.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // Widened before the shift: a top byte of 0x80 or more shifted by 24 as a signed int would run
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void ZMediaTypeConverter::mediaTypeFromWaveFormat(ZSmartPtr<ZMutableMediaType>& out,
                                                  const void* record, uint64_t length) {
  out = nullptr;
  const auto* p = static_cast<const uint8_t*>(record);
  if (!p || length < kWaveFormatSize) {
    zLog(kTag, nullptr, 3, "wave format of %llu bytes is too short",
         static_cast<unsigned long long>(length));
    return;
  }
  const uint16_t tag = le16(p);
  int32_t format = 0;
  switch (tag) {
    case 0x0001:
      format = kZMediaFormatPCM;
      break;
    case 0xA106:
      zLog(kTag, nullptr, 3, "ZWAVE_FORMAT_MPEG4_AAC");
      format = kZMediaFormatMP4A;
      break;
    case 0x0055:
      zLog(kTag, nullptr, 3, "ZWAVE_FORMAT_MPEGLAYER3");
      return;
    case 0xFFFE:
      zLog(kTag, nullptr, 3, "ZWAVE_FORMAT_EXTENSIBLE");
      return;
    default:
      return;
  }
  const uint16_t channels = le16(p + 2);
  const uint32_t rate = le32(p + 4);
  const uint32_t avgBytes = le32(p + 8);
  const uint16_t blockAlign = le16(p + 12);
  const uint16_t bits = le16(p + 14);
  const uint16_t extraSize = le16(p + 16);
  constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
  // The length check above keeps length - kWaveFormatSize from wrapping below 0. A record of 20
  // bytes has room for 2 extra bytes, so an extra size of 3 is refused. The limit on rate and
  // avgBytes keeps the casts to int32_t below from turning negative.
  if (channels == 0 || blockAlign == 0 || rate > kMax || avgBytes > kMax ||
      extraSize > length - kWaveFormatSize) {
    zLog(kTag, nullptr, 3,
         "wave format refused: channels %u, block align %u, rate %u, bytes/s %u, extra %u of "
         "%llu",
         channels, blockAlign, rate, avgBytes, extraSize,
         static_cast<unsigned long long>(length - kWaveFormatSize));
    return;
  }
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, format);
  type->setIntAttribute(kZMediaTypeSampleRate, static_cast<int32_t>(rate));
  type->setIntAttribute(kZMediaTypeChannels, channels);
  type->setIntAttribute(kZMediaTypeDepthBits, bits);
  type->setIntAttribute(kZMediaTypeAvgBytesPerSec, static_cast<int32_t>(avgBytes));
  type->setIntAttribute(kZMediaTypeBlockAlign, blockAlign);
  out = std::move(type);
}
