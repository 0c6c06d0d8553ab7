/*
 * Packs bit fields into bytes through one pending byte, which enters the storage when its eighth
 * bit is placed. The bit-level writes all end in writeBits, except that writeBytes on a byte
 * boundary copies directly. The append functions go around the pending byte, so bits waiting there
 * land after whatever is appended.
 */
#include "foundation/services/ZBitStreamWriter.h"

#include <algorithm>

Z_CLASS_NAME_DEF(ZBitStreamWriter);

ZBitStreamWriter::ZBitStreamWriter() = default;

ZResult ZBitStreamWriter::writeBits(int32_t n, int32_t width, uint64_t value) {
  if (n <= 0) return kZResultOK;
  int32_t remaining = std::min(n, width);
  while (remaining > 0) {
    const int32_t room = 8 - m_pendingBits;
    const int32_t t = std::min(room, remaining);
    // Takes the next t bits from the top of what remains. With 101 pending, nine bits of 336 go in
    // as 336 >> 4 = 21 (10101), which completes 0xB5, and then as the low four bits, 0000, at the
    // top of a new byte.
    const uint64_t chunk = (value >> (remaining - t)) & ((1u << t) - 1);
    // The OR relies on the unfilled low bits being zero, which is why the pending byte is cleared
    // after each append.
    m_pendingByte = static_cast<uint8_t>(m_pendingByte | (chunk << (room - t)));
    m_pendingBits += t;
    remaining -= t;
    if (m_pendingBits == 8) {
      m_storage.appendBytes(&m_pendingByte, 1);
      m_pendingByte = 0;
      m_pendingBits = 0;
    }
  }
  return kZResultOK;
}

ZResult ZBitStreamWriter::writeZeroBits(int32_t n) {
  while (n > 0) {
    // 64 bits is the widest single write, so 150 zeros go out as 64, 64 and 22.
    const int32_t t = std::min(n, 64);
    ignoreResult(writeBits(t, 64, 0),
                 "the writer grows its buffer; a failure leaves it short, seen by byteCount");
    n -= t;
  }
  return kZResultOK;
}

ZResult ZBitStreamWriter::writeZeros(int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    ignoreResult(writeBits(1, 1, 0),
                 "the writer grows its buffer; a failure leaves it short, seen by byteCount");
  return kZResultOK;
}

ZResult ZBitStreamWriter::writeOnes(int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    ignoreResult(writeBits(1, 1, 1),
                 "the writer grows its buffer; a failure leaves it short, seen by byteCount");
  return kZResultOK;
}

ZResult ZBitStreamWriter::writeBytes(const void* bytes, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Inside a byte the block copy would put the bytes ahead of the pending bits, so there each one
  // is split across two bytes by writeBits.
  if (m_pendingBits == 0 && count > 0) {
    m_storage.appendBytes(p, static_cast<uint64_t>(count));
    return kZResultOK;
  }
  for (int32_t i = 0; i < count; ++i)
    ignoreResult(writeBits(8, 8, p[i]),
                 "the writer grows its buffer; a failure leaves it short, seen by byteCount");
  return kZResultOK;
}

ZResult ZBitStreamWriter::appendByte(uint8_t byte) {
  m_storage.appendBytes(&byte, 1);
  return kZResultOK;
}

ZResult ZBitStreamWriter::appendBytes(const void* bytes, int32_t count) {
  if (count > 0) m_storage.appendBytes(bytes, static_cast<uint64_t>(count));
  return kZResultOK;
}

ZResult ZBitStreamWriter::appendRepeatedByte(uint8_t byte, int32_t count) {
  if (count <= 0) return kZResultOK;
  const uint64_t start = m_storage.length;
  m_storage.setLength(start + static_cast<uint64_t>(count));
  // The pointer is read after setLength, since growing can move the storage.
  std::fill(m_storage.bytes + start, m_storage.bytes + m_storage.length, byte);
  return kZResultOK;
}
