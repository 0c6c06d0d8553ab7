// Reads values of any bit width, most significant bit first, from a byte
// buffer it does not own. A plain record made on the stack by its user; every
// read checks the end of the buffer and never reads outside it.
//
// Threading: none; the record belongs to the code that made it.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/ZResult.h"

struct ZBitStreamReader {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  int32_t byteIndex = 0;
  // Bits of the current byte not yet read, 8 down to 1.
  int32_t bitsLeft = 8;

  ZBitStreamReader() = default;
  ZBitStreamReader(const void* buffer, int32_t length) { init(buffer, length); }

  void init(const void* buffer, int32_t length) {
    bytes = static_cast<const uint8_t*>(buffer);
    size = length > 0 && buffer ? length : 0;
    byteIndex = 0;
    bitsLeft = 8;
  }

  // Each read takes n bits (1 to the width) into an unsigned value: 0, -10 at
  // the end of the buffer (nothing stored, position unchanged), -1 for n
  // outside 1 .. width.
  ZResult readBits8(int32_t n, uint8_t* out) { return readInto(n, 8, out); }
  ZResult readBits16(int32_t n, uint16_t* out) { return readInto(n, 16, out); }
  ZResult readBits32(int32_t n, uint32_t* out) { return readInto(n, 32, out); }
  ZResult readBits64(int32_t n, uint64_t* out) { return readInto(n, 64, out); }
  ZResult peekBits8(int32_t n, uint8_t* out) {
    if (n <= 0 || n > 8) return kZResultFail;
    if (static_cast<uint64_t>(n) > bitsAvailable()) return kZResultInsufficientData;
    *out = static_cast<uint8_t>(peekUnchecked(n));
    return kZResultOK;
  }
  // peekBits8 under its other name.
  ZResult peekBits(int32_t n, uint8_t* out) { return peekBits8(n, out); }
  // Moves on by n bits; the end of the buffer itself is a valid position.
  ZResult skipBits(int32_t n) {
    if (n <= 0) return kZResultFail;
    if (static_cast<uint64_t>(n) > bitsAvailable()) return kZResultInsufficientData;
    advance(n);
    return kZResultOK;
  }

  // count reads of 8 bits at any bit position; stops at the first failure.
  ZResult readBytes(uint8_t* out, int32_t count);
  // The byte-level operations work from byteIndex and ignore bitsLeft.
  ZResult readAlignedByte(uint8_t* out) {
    if (byteIndex >= size) return kZResultInsufficientData;
    *out = bytes[byteIndex++];
    return kZResultOK;
  }
  ZResult copyBytes(void* out, int32_t count);
  ZResult peekBytes(void* out, int32_t count) const;
  ZResult skipBytes(int32_t count);

  const uint8_t* currentPointer() const { return bytes + byteIndex; }
  int32_t bytesLeft() const { return size - byteIndex; }

 private:
  uint64_t bitsAvailable() const {
    if (byteIndex >= size) return 0;
    return static_cast<uint64_t>(size - byteIndex - 1) * 8 + static_cast<uint64_t>(bitsLeft);
  }

  // The next n bits (1 to 64) as the low bits of the answer. The caller has
  // checked that they lie within the buffer. One big-endian 64-bit load
  // covers every read that fits in the word; a ninth byte completes the rest.
  uint64_t peekUnchecked(int32_t n) const {
    const uint8_t* p = bytes + byteIndex;
    const uint32_t remaining = static_cast<uint32_t>(size - byteIndex);
    uint64_t word = 0;
    if (remaining >= 8) {
      std::memcpy(&word, p, 8);
      word = __builtin_bswap64(word);
    } else {
      for (uint32_t i = 0; i < remaining; ++i) word |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    }
    const uint32_t used = 8 - static_cast<uint32_t>(bitsLeft);
    const uint64_t top = word << used;
    uint64_t value = top >> (64 - n);
    const uint32_t extra = used + static_cast<uint32_t>(n);
    if (extra > 64) value |= static_cast<uint64_t>(p[8]) >> (8 - (extra - 64));
    return value;
  }

  void advance(int32_t n) {
    const uint32_t total = (8 - static_cast<uint32_t>(bitsLeft)) + static_cast<uint32_t>(n);
    byteIndex += static_cast<int32_t>(total / 8);
    bitsLeft = 8 - static_cast<int32_t>(total % 8);
  }

  template <class T>
  ZResult readInto(int32_t n, int32_t width, T* out) {
    if (n <= 0 || n > width) return kZResultFail;
    if (static_cast<uint64_t>(n) > bitsAvailable()) return kZResultInsufficientData;
    *out = static_cast<T>(peekUnchecked(n));
    advance(n);
    return kZResultOK;
  }
};
