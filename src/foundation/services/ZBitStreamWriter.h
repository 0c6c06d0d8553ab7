// Writes values of any bit width, most significant bit first, into a
// growing byte buffer: the writing counterpart of ZBitStreamReader. A byte
// reaches the buffer only once its eighth bit is placed; pad to a byte
// boundary (writeZeroBits) before taking the bytes.
//
// Threading: none; one writer serves one thread. Owns its byte storage.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

class ZBitStreamWriter : public ZObject {
  Z_DECLARE_CLASS(ZBitStreamWriter, ZObject)

 public:
  ZBitStreamWriter();

  // Each writes the low n bits of the value (a count of 0 or less writes
  // nothing; a count above the width is taken as the width) and answers 0.
  ZResult writeBits8(int32_t n, uint8_t value) { return writeBits(n, 8, value); }
  ZResult writeBits16(int32_t n, uint16_t value) { return writeBits(n, 16, value); }
  ZResult writeBits32(int32_t n, uint32_t value) { return writeBits(n, 32, value); }
  ZResult writeBits64(int32_t n, uint64_t value) { return writeBits(n, 64, value); }
  ZResult writeZeroBits(int32_t n);
  // One bit at a time.
  ZResult writeZeros(int32_t n);
  ZResult writeOnes(int32_t n);
  ZResult writeBytes(const void* bytes, int32_t count);

  // Straight to the storage, ignoring a partly filled byte: for callers on
  // a byte boundary.
  ZResult appendByte(uint8_t byte);
  ZResult appendBytes(const void* bytes, int32_t count);
  ZResult appendRepeatedByte(uint8_t byte, int32_t count);

  uint64_t byteCount() const { return m_storage.length; }
  const uint8_t* bytes() const { return m_storage.bytes; }
  const ZByteStorage& storage() const { return m_storage; }

 private:
  ZResult writeBits(int32_t n, int32_t width, uint64_t value);

  ZByteStorage m_storage{ZVectorGrowPowersOfTwo};
  uint8_t m_pendingByte = 0;
  int32_t m_pendingBits = 0;
};
