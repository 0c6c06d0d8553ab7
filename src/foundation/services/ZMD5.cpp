/*
 * Hashes a message in 64-byte blocks: update() fills the buffer and runs transform() on each full
 * block, and finish() pads by calling update() itself before it writes out the state. The bit
 * count serves both as the length appended to the message and as the position in the buffer, so no
 * separate fill index is kept. The one-shot functions run reset, update and finish in that order
 * on a private context.
 */
#include "foundation/services/ZMD5.h"

#include <cstring>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZMD5);

namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined; the amounts in kShift run from 4 to
// 23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 01 00
// 00 00 loads as 1.
inline uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// floor(abs(sin(i + 1)) * 2^32), RFC 1321 section 3.4.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// One row per round; the column is the step number modulo 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One step of round R: a = b + ((a + f(b, c, d) + x[k] + t) <<< s). The
// variables rotate roles from step to step, which the caller does by
// passing them in turn.
template <int R>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int i) {
  uint32_t f;
  if constexpr (R == 0)
    f = (b & c) | (~b & d);
  else if constexpr (R == 1)
    f = (b & d) | (c & ~d);
  else if constexpr (R == 2)
    f = b ^ c ^ d;
  else
    f = c ^ (b | ~d);
  a = b + rotateLeft(a + f + x + kSine[i], kShift[R][i & 3]);
}

template <int R>
inline void round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
  // Message word order of each round: k = (start + i * stride) mod 16.
  constexpr int kStart[4] = {0, 1, 5, 0};
  constexpr int kStride[4] = {1, 5, 3, 7};
  // Round 1, for example, reads words 1, 6, 11, 0, 5 and so on; an odd stride visits all 16 words
  // once. Four steps bring the variables back to their starting roles, hence the stride of 4 here.
  for (int i = 0; i < 16; i += 4) {
    const int base = R * 16 + i;
    step<R>(a, b, c, d, x[(kStart[R] + (i + 0) * kStride[R]) & 15], base + 0);
    step<R>(d, a, b, c, x[(kStart[R] + (i + 1) * kStride[R]) & 15], base + 1);
    step<R>(c, d, a, b, x[(kStart[R] + (i + 2) * kStride[R]) & 15], base + 2);
    step<R>(b, c, d, a, x[(kStart[R] + (i + 3) * kStride[R]) & 15], base + 3);
  }
}

}  // namespace

void ZMD5::reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_bitCount[0] = 0;
  m_bitCount[1] = 0;
}

void ZMD5::transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLE32(block + 4 * i);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  round<0>(a, b, c, d, x);
  round<1>(a, b, c, d, x);
  round<2>(a, b, c, d, x);
  round<3>(a, b, c, d, x);
  // Added to the old state, not stored over it, so the digest depends on every earlier block.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void ZMD5::update(const void* bytes, uint64_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // Bytes already waiting in the buffer, 0 to 63; taken before the count below moves on.
  const uint32_t buffered = (m_bitCount[0] >> 3) & 63;

  const uint32_t lowBits = uint32_t(length << 3);
  m_bitCount[0] += lowBits;
  // A sum smaller than what was added has wrapped: 0xfffffff8 plus 16 gives 8, so one is carried.
  if (m_bitCount[0] < lowBits) ++m_bitCount[1];
  // The bits of length * 8 that the shift above pushed out of the low word.
  m_bitCount[1] += uint32_t(length >> 29);

  uint64_t done = 0;
  const uint32_t room = 64 - buffered;
  if (length >= room) {
    std::memcpy(m_buffer + buffered, in, room);
    transform(m_buffer);
    for (done = room; length - done >= 64; done += 64) transform(in + done);
    // Keeps the remaining 0 to 63 bytes for the next call.
    std::memcpy(m_buffer, in + done, length - done);
  } else if (length) {
    std::memcpy(m_buffer + buffered, in, length);
  }
}

void ZMD5::finish(uint8_t digest[kDigestLength]) {
  uint8_t bits[8];
  // Saved before padding, because update() counts the padding bytes too.
  storeLE32(bits, m_bitCount[0]);
  storeLE32(bits + 4, m_bitCount[1]);

  static const uint8_t kPadding[64] = {0x80};
  const uint32_t buffered = (m_bitCount[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. At least the 0x80 byte must go in, so 55
  // buffered bytes take 1 byte of padding and 56 take 64.
  update(kPadding, buffered < 56 ? 56 - buffered : 120 - buffered);
  update(bits, 8);

  for (int i = 0; i < 4; ++i) storeLE32(digest + 4 * i, m_state[i]);
  zeroMemory(m_state, sizeof m_state);
  zeroMemory(m_bitCount, sizeof m_bitCount);
  zeroMemory(m_buffer, sizeof m_buffer);
}

void md5Digest(const void* bytes, uint64_t length, uint8_t digest[ZMD5::kDigestLength]) {
  ZMD5 context;
  context.reset();
  context.update(bytes, length);
  context.finish(digest);
}

void md5HexString(ZSmartPtr<ZMutableString>& out, const ZString* string, bool upperCase) {
  out = nullptr;
  const char* text = string ? string->UTF8String() : nullptr;
  if (!text) return;
  uint8_t digest[ZMD5::kDigestLength];
  md5Digest(text, std::strlen(text), digest);

  ZSmartPtr<ZMutableString> hex;
  ZMutableString::create(hex);
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t units[2 * ZMD5::kDigestLength];
  for (uint32_t i = 0; i < ZMD5::kDigestLength; ++i) {
    // High half of the byte first, so 0x0c becomes "0c".
    units[2 * i] = char16_t(digits[digest[i] >> 4]);
    units[2 * i + 1] = char16_t(digits[digest[i] & 15]);
  }
  hex->appendCharacters(units, 2 * ZMD5::kDigestLength);
  out = std::move(hex);
}
