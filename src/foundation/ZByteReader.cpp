/*
 * Reads variable-length integers, strings and data from a byte buffer, starting at position. The
 * other reads get their number or length from readVarInt, which moves position once the whole
 * number is read; a range check that fails afterwards leaves position behind the number. Strings
 * and data then advance it by their length.
 */
#include "foundation/ZByteReader.h"

#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace {

constexpr int kMaxVarIntBytes = 10;

}  // namespace

ZResult ZByteReader::readVarInt(int64_t* out) {
  uint64_t z = 0;
  uint64_t at = position;
  for (int i = 0;; ++i) {
    if (at >= size) return kZResultInsufficientData;
    uint8_t byte = bytes[at++];
    // The tenth byte holds bit 63 alone and ends the varint: 0x00 or 0x01.
    if (i == kMaxVarIntBytes - 1 && byte > 1) return kZResultOverflow;
    z |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  position = at;
  // Bit 0 holds the sign: z = 4 gives 2, while z = 3 gives 1 ^ ~0 = -2.
  if (out) *out = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  return kZResultOK;
}

ZResult ZByteReader::readVarUInt32(uint32_t* out) {
  int64_t value;
  ZResult r = readVarInt(&value);
  if (r.failed()) return r;
  if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) return kZResultOverflow;
  *out = static_cast<uint32_t>(value);
  return kZResultOK;
}

ZResult ZByteReader::readVarSize(uint64_t* out) {
  int64_t value;
  ZResult r = readVarInt(&value);
  if (r.failed()) return r;
  if (value < 0) return kZResultOverflow;
  *out = static_cast<uint64_t>(value);
  return kZResultOK;
}

// Returns 1 when content follows. For a length of zero or less it returns kZResultOK and
// readString and readData leave out untouched.
ZResult ZByteReader::readLength(uint64_t* length) {
  int64_t value;
  ZResult r = readVarInt(&value);
  if (r.failed()) return r;
  if (value <= 0) return kZResultOK;
  // Compared with what remains, so that no sum can wrap.
  if (static_cast<uint64_t>(value) > remaining()) return kZResultInsufficientData;
  *length = static_cast<uint64_t>(value);
  return ZResult(1);
}

ZResult ZByteReader::readString(ZSmartPtr<ZString>& out) {
  uint64_t length = 0;
  ZResult r = readLength(&length);
  if (r != 1) return r;
  ZString::stringWithBytes(out, bytes + position, length, kZStringEncodingUTF8);
  position += length;
  return kZResultOK;
}

ZResult ZByteReader::readData(ZSmartPtr<ZData>& out) {
  uint64_t length = 0;
  ZResult r = readLength(&length);
  if (r != 1) return r;
  ZData::dataWithBytes(out, bytes + position, length);
  position += length;
  return kZResultOK;
}
