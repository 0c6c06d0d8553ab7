#include "foundation/services/ZSHA.h"

#include <cstring>

Z_CLASS_NAME_DEF(ZSHA);

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t loadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void sha1Block(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = loadBE32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = rotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto stepWith = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t temp = rotateLeft(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 20; ++t) stepWith((b & c) | (~b & d), 0x5a827999, w[t]);
  for (int t = 20; t < 40; ++t) stepWith(b ^ c ^ d, 0x6ed9eba1, w[t]);
  for (int t = 40; t < 60; ++t) stepWith((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[t]);
  for (int t = 60; t < 80; ++t) stepWith(b ^ c ^ d, 0xca62c1d6, w[t]);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

constexpr uint32_t kSHA256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

void sha256Block(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = loadBE32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t sum1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + sum1 + choose + kSHA256RoundConstants[t] + w[t];
    const uint32_t sum0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

constexpr uint32_t kSHA1Initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                      0xc3d2e1f0};
constexpr uint32_t kSHA224Initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kSHA256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

ZSHA::ZSHA(int32_t sizeInBits) : m_size(sizeInBits), m_words(sizeInBits / 32) {
  ZMutableData::data(m_digest);
  reset();
}

ZSHA::~ZSHA() = default;

void ZSHA::createSHA1(ZSmartPtr<ZSHA>& out) { out = new ZSHA(160); }
void ZSHA::createSHA224(ZSmartPtr<ZSHA>& out) { out = new ZSHA(224); }
void ZSHA::createSHA256(ZSmartPtr<ZSHA>& out) { out = new ZSHA(256); }

void ZSHA::reset() {
  zeroMemory(m_state, sizeof m_state);
  switch (m_size) {
    case 256:
      std::memcpy(m_state, kSHA256Initial, sizeof kSHA256Initial);
      m_blockFunction = sha256Block;
      break;
    case 224:
      std::memcpy(m_state, kSHA224Initial, sizeof kSHA224Initial);
      m_blockFunction = sha256Block;
      break;
    case 160:
      std::memcpy(m_state, kSHA1Initial, sizeof kSHA1Initial);
      m_blockFunction = sha1Block;
      break;
    default:
      m_blockFunction = nullptr;
      break;
  }
  m_length = 0;
  // An unsupported size never finishes, so its digest stays empty.
  m_digest->setLength(m_blockFunction ? uint64_t(m_words) * 4 : 0);
}

void ZSHA::feed(const uint8_t* in, uint64_t length) {
  const uint32_t buffered = uint32_t(m_length & 63);
  m_length += length;

  const uint32_t room = 64 - buffered;
  if (length < room) {
    if (length) std::memcpy(m_buffer + buffered, in, length);
    return;
  }
  uint64_t done = 0;
  if (buffered) {
    std::memcpy(m_buffer + buffered, in, room);
    m_blockFunction(m_state, m_buffer);
    done = room;
  }
  for (; length - done >= 64; done += 64) m_blockFunction(m_state, in + done);
  if (length > done) std::memcpy(m_buffer, in + done, length - done);
}

ZResult ZSHA::update(const void* bytes, uint64_t length) {
  if (!m_blockFunction) return kZResultFail;
  feed(static_cast<const uint8_t*>(bytes), length);
  return kZResultOK;
}

void ZSHA::updateWithData(const ZData* data) {
  if (data) update(data->bytes(), data->length());
}

ZResult ZSHA::finishInto(void* buffer, uint64_t length) {
  if (!m_blockFunction || length != uint64_t(m_words) * 4) return kZResultFail;

  uint8_t bits[8];
  const uint64_t bitLength = m_length * 8;
  for (int i = 0; i < 8; ++i) bits[i] = uint8_t(bitLength >> (56 - 8 * i));

  static const uint8_t kPadding[64] = {0x80};
  const uint32_t buffered = uint32_t(m_length & 63);
  feed(kPadding, buffered < 56 ? 56 - buffered : 120 - buffered);
  feed(bits, 8);

  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < m_words; ++i) storeBE32(out + 4 * i, m_state[i]);
  return kZResultOK;
}

void ZSHA::finish(ZSmartPtr<ZMutableData>& out) {
  out = nullptr;
  if (finishInto(m_digest->mutableBytes(), m_digest->length()).succeeded()) out = m_digest;
}

void ZSHA::digest(ZSmartPtr<ZMutableData>& out, int32_t sizeInBits, const void* bytes,
                  uint64_t length) {
  ZSHA context(sizeInBits);
  out = nullptr;
  if (context.update(bytes, length).succeeded()) context.finish(out);
}

void ZSHA::sha1OfData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  digest(out, 160, data ? data->bytes() : nullptr, data ? data->length() : 0);
}

void ZSHA::sha224OfData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  digest(out, 224, data ? data->bytes() : nullptr, data ? data->length() : 0);
}

void ZSHA::sha256OfData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  digest(out, 256, data ? data->bytes() : nullptr, data ? data->length() : 0);
}

void ZSHA::sha256OfBytes(ZSmartPtr<ZMutableData>& out, const void* bytes, uint64_t length) {
  digest(out, 256, bytes, length);
}
