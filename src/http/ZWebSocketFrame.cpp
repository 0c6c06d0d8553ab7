/*
 * Writes frame headers and XORs payload bytes with a repeating key, keeping no state between
 * calls. A caller that sends a payload in pieces passes the offset returned for one piece to the
 * call for the next, so the mask runs on unbroken.
 */
#include "http/ZWebSocketFrame.h"

#include <cstring>

namespace zws {

size_t encodeHeader(uint8_t* out, uint8_t opcode, bool fin, uint64_t length, const uint8_t* key) {
  size_t n = 0;
  out[n++] = static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F));
  const uint8_t maskBit = key ? 0x80 : 0;
  if (length <= 125) {
    out[n++] = static_cast<uint8_t>(maskBit | length);
  } else if (length <= 0xFFFF) {
    // High byte first: an unmasked length of 300 goes out as 126, 0x01, 0x2C.
    out[n++] = maskBit | 126;
    out[n++] = static_cast<uint8_t>(length >> 8);
    out[n++] = static_cast<uint8_t>(length);
  } else {
    out[n++] = maskBit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) out[n++] = static_cast<uint8_t>(length >> shift);
  }
  if (key) {
    std::memcpy(out + n, key, 4);
    n += 4;
  }
  return n;
}

uint32_t maskCopy(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t key[4],
                  uint32_t offset) {
  offset &= 3;
  // The key turned so that its first byte applies to src[0], repeated over
  // a 64-bit word; memcpy keeps unaligned loads and stores well defined.
  uint8_t pattern[8];
  for (int i = 0; i < 8; ++i) pattern[i] = key[(offset + i) & 3];
  uint64_t word;
  std::memcpy(&word, pattern, 8);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, src + i, 8);
    chunk ^= word;
    std::memcpy(dst + i, &chunk, 8);
  }
  // The last length % 8 bytes; i is a multiple of 8 on entry, so the pattern carries on in step.
  for (; i < length; ++i) dst[i] = src[i] ^ pattern[i & 7];
  return static_cast<uint32_t>((offset + length) & 3);
}

}  // namespace zws
