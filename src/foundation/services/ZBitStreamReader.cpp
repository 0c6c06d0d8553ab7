/*
 * Moves whole bytes out of the bit reader. peekBytes checks the range and copies, copyBytes adds
 * the move, and readBytes uses copyBytes on a byte boundary and 8-bit reads elsewhere.
 */
#include "foundation/services/ZBitStreamReader.h"

ZResult ZBitStreamReader::readBytes(uint8_t* out, int32_t count) {
  if (count < 0) return kZResultFail;
  // A request past the end goes to the loop instead, which stores the bytes that exist before it
  // fails.
  if (bitsLeft == 8 && static_cast<int64_t>(byteIndex) + count <= size)
    return copyBytes(out, count);
  for (int32_t i = 0; i < count; ++i) {
    ZResult r = readBits8(8, out + i);
    if (r.failed()) return r;
  }
  return kZResultOK;
}

ZResult ZBitStreamReader::copyBytes(void* out, int32_t count) {
  ZResult r = peekBytes(out, count);
  if (r.failed()) return r;
  byteIndex += count;
  return kZResultOK;
}

ZResult ZBitStreamReader::peekBytes(void* out, int32_t count) const {
  if (count < 0) return kZResultFail;
  // The sum is taken in 64 bits, so a count near INT32_MAX cannot wrap below size.
  if (static_cast<int64_t>(byteIndex) + count > size) return kZResultInsufficientData;
  if (count > 0) std::memcpy(out, bytes + byteIndex, static_cast<size_t>(count));
  return kZResultOK;
}

ZResult ZBitStreamReader::skipBytes(int32_t count) {
  if (count < 0) return kZResultFail;
  if (static_cast<int64_t>(byteIndex) + count > size) return kZResultInsufficientData;
  byteIndex += count;
  return kZResultOK;
}
