/*
 * Decodes an input stream into UTF-16 units or code points. Both readers have gather() collect the
 * bytes of one character in the pending bytes, then decode and drop them. Bytes stay pending
 * across a failed stream read, so a later call resumes the same character.
 */
#include "foundation/ZStreamToString.h"

#include "foundation/ZUnicode.h"

Z_CLASS_NAME_DEF(ZStreamToString);

ZStreamToString::ZStreamToString() = default;

ZResult ZStreamToString::setStream(ZInputStream* stream, ZStringEncoding encoding) {
  m_stream = stream;
  m_encoding = encoding;
  return kZResultOK;
}

void ZStreamToString::dropPendingBytes(uint64_t count) {
  if (count > m_pendingBytes.count) count = m_pendingBytes.count;
  m_pendingBytes.replaceRange(0, count, nullptr, 0);
}

ZResult ZStreamToString::gather(size_t* length) {
  if (!m_stream) return kZResultNotReady;
  if (m_pendingBytes.count == 0) {
    uint8_t byte = 0;
    uint64_t got = 0;
    ZResult r = m_stream->readFully(&byte, 1, &got);
    if (r.failed()) return r;
    m_pendingBytes.append(byte);
  }
  // Any other encoding needs just the one byte already pending.
  if (m_encoding != kZStringEncodingUTF8) {
    *length = 1;
    return kZResultOK;
  }
  int sequence = zUTF8SequenceLength(m_pendingBytes[0]);
  // 5- and 6-byte forms never decode: waiting for their bytes could only
  // swallow the characters after them.
  if (sequence < 0 || sequence > 4) {
    dropPendingBytes(1);
    return kZResultFail;
  }
  // Bytes are taken one at a time, so that a sequence cut short ends at the
  // first byte that does not continue it, without waiting for more.
  while (m_pendingBytes.count < static_cast<uint64_t>(sequence)) {
    uint8_t byte = 0;
    uint64_t got = 0;
    ZResult r = m_stream->readFully(&byte, 1, &got);
    // What arrived stays pending for the next call.
    if (r.failed()) return r;
    m_pendingBytes.append(byte);
    // The offending byte stays pending because it may start the next character: for E2 41 the E2
    // is dropped with a failure, and the next call yields 41.
    if ((byte & 0xC0) != 0x80) {
      dropPendingBytes(1);
      return kZResultFail;
    }
  }
  *length = static_cast<size_t>(sequence);
  return kZResultOK;
}

ZResult ZStreamToString::readCharacter(char16_t* unit) {
  if (m_pendingUnits.count > 0) {
    if (unit) *unit = static_cast<char16_t>(m_pendingUnits[0]);
    m_pendingUnits.replaceUInt16(0, 1, nullptr, 0);
    return kZResultOK;
  }
  size_t length = 0;
  ZResult r = gather(&length);
  if (r.failed()) return r;
  if (m_encoding != kZStringEncodingUTF8) {
    if (unit) *unit = m_pendingBytes[0];
    dropPendingBytes(1);
    return kZResultOK;
  }
  char16_t units[8];
  size_t count = 0;
  // Dropping just the lead byte means the rest of the sequence is examined again by later calls.
  if (!zUTF8ToUTF16(m_pendingBytes.items, length, units, &count) || count == 0) {
    dropPendingBytes(1);
    return kZResultFail;
  }
  dropPendingBytes(length);
  // A code point above U+FFFF gives two units: U+1F600 returns D83D now and keeps DE00 for the
  // next call.
  if (count > 1) m_pendingUnits.append(units[1]);
  if (unit) *unit = units[0];
  return kZResultOK;
}

ZResult ZStreamToString::readCodePoint(uint32_t* codePoint) {
  size_t length = 0;
  ZResult r = gather(&length);
  if (r.failed()) return r;
  if (m_encoding != kZStringEncodingUTF8) {
    if (codePoint) *codePoint = m_pendingBytes[0];
    dropPendingBytes(1);
    return kZResultOK;
  }
  uint32_t values[8];
  size_t count = 0;
  // Unlike UTF-16, one sequence must give exactly one value here, so no second half has to be
  // kept.
  if (!zUTF8ToUTF32(m_pendingBytes.items, length, values, &count) || count != 1) {
    dropPendingBytes(1);
    return kZResultFail;
  }
  dropPendingBytes(length);
  if (codePoint) *codePoint = values[0];
  return kZResultOK;
}
