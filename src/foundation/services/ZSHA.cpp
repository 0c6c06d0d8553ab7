/*
 * Turns a stream of bytes into a digest: feed() gathers input into 64-byte blocks, the block
 * function picked by reset() folds them into m_state, and finishInto() sends the padding and bit
 * length down the same path before it writes the state out. The low six bits of m_length are the
 * only record of how full m_buffer is, so the two must change together. A finish leaves the
 * padding mixed into the state, so reset() has to come before the next message.
 */
#include "foundation/services/ZSHA.h"

#include <cstring>

// The block-level SHA functions: the only OpenSSL interface that starts
// from a given chaining state, which our own padding and lengths need.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

Z_CLASS_NAME_DEF(ZSHA);

namespace {

// Most significant byte first on every processor: 0x67452301 is stored as 67 45 23 01.
inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Whole blocks go through OpenSSL's block functions (with the processor's
// SHA instructions where it has them), started from our chaining state:
// an update of whole blocks on an empty context runs exactly those blocks.
// Buffering, lengths and padding stay ours.
void sha1Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
  // Zeroed means no pending bytes, so the update keeps nothing back. The length it counts is
  // dropped with the context; finishInto() works from m_length.
  SHA_CTX context{};
  context.h0 = state[0];
  context.h1 = state[1];
  context.h2 = state[2];
  context.h3 = state[3];
  context.h4 = state[4];
  SHA1_Update(&context, blocks, count * 64);
  state[0] = context.h0;
  state[1] = context.h1;
  state[2] = context.h2;
  state[3] = context.h3;
  state[4] = context.h4;
  OPENSSL_cleanse(&context, sizeof context);
}

// Serves SHA-224 as well, which differs only in its initial state and in the shorter output that
// finishInto() writes.
void sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
  SHA256_CTX context{};
  std::memcpy(context.h, state, sizeof context.h);
  context.md_len = SHA256_DIGEST_LENGTH;
  SHA256_Update(&context, blocks, count * 64);
  std::memcpy(state, context.h, sizeof context.h);
  OPENSSL_cleanse(&context, sizeof context);
}

constexpr uint32_t kSHA1Initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                      0xc3d2e1f0};
constexpr uint32_t kSHA224Initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kSHA256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

// m_words is the digest length in 32-bit words: 5, 7 or 8 for the supported sizes. The digest
// object must exist before reset() runs, since that sets its length.
ZSHA::ZSHA(int32_t sizeInBits) : m_size(sizeInBits), m_words(sizeInBits / 32) {
  ZMutableData::data(m_digest);
  reset();
}

ZSHA::~ZSHA() {
  OPENSSL_cleanse(m_buffer, sizeof m_buffer);
  OPENSSL_cleanse(m_state, sizeof m_state);
}

void ZSHA::createSHA1(ZSmartPtr<ZSHA>& out) { out = new ZSHA(160); }
void ZSHA::createSHA224(ZSmartPtr<ZSHA>& out) { out = new ZSHA(224); }
void ZSHA::createSHA256(ZSmartPtr<ZSHA>& out) { out = new ZSHA(256); }

void ZSHA::reset() {
  zeroMemory(m_state, sizeof m_state);
  switch (m_size) {
    case 256:
      std::memcpy(m_state, kSHA256Initial, sizeof kSHA256Initial);
      m_blockFunction = sha256Blocks;
      break;
    case 224:
      std::memcpy(m_state, kSHA224Initial, sizeof kSHA224Initial);
      m_blockFunction = sha256Blocks;
      break;
    case 160:
      std::memcpy(m_state, kSHA1Initial, sizeof kSHA1Initial);
      m_blockFunction = sha1Blocks;
      break;
    default:
      // The null pointer is the mark of an unsupported size, tested by update() and finishInto()
      // before they touch anything.
      m_blockFunction = nullptr;
      break;
  }
  // Also marks the buffer as empty; whatever bytes it still holds are overwritten before they
  // could be hashed.
  m_length = 0;
  // An unsupported size never finishes, so its digest stays empty.
  m_digest->setLength(m_blockFunction ? uint64_t(m_words) * 4 : 0);
}

// Needs a non-null m_blockFunction, which the callers check. With 60 bytes pending and 200 coming
// in, 4 complete the buffered block, 192 run as three blocks straight from the input and the last
// 4 are kept.
void ZSHA::feed(const uint8_t* in, uint64_t length) {
  const uint32_t buffered = uint32_t(m_length & 63);
  m_length += length;

  const uint32_t room = 64 - buffered;
  if (length < room) {
    // A null pointer may arrive with length 0, and memcpy must not be given one even for no bytes.
    if (length) std::memcpy(m_buffer + buffered, in, length);
    return;
  }
  uint64_t done = 0;
  if (buffered) {
    std::memcpy(m_buffer + buffered, in, room);
    m_blockFunction(m_state, m_buffer, 1);
    done = room;
  }
  if (const uint64_t blocks = (length - done) / 64) {
    m_blockFunction(m_state, in + done, size_t(blocks));
    done += blocks * 64;
  }
  // Fewer than 64 bytes are left here, so the buffer never holds a full block between calls.
  if (length > done) std::memcpy(m_buffer, in + done, length - done);
}

ZResult ZSHA::update(const void* bytes, uint64_t length) {
  if (!m_blockFunction) return kZResultFail;
  feed(static_cast<const uint8_t*>(bytes), length);
  return kZResultOK;
}

void ZSHA::updateWithData(const ZData* data) {
  if (data)
    ignoreResult(update(data->bytes(), data->length()),
                 "hashing into memory cannot fail once the context exists");
}

ZResult ZSHA::finishInto(void* buffer, uint64_t length) {
  if (!m_blockFunction || length != uint64_t(m_words) * 4) return kZResultFail;

  uint8_t bits[8];
  // Taken before the padding is fed, because feed() adds the padding to m_length too.
  const uint64_t bitLength = m_length * 8;
  for (int i = 0; i < 8; ++i) bits[i] = uint8_t(bitLength >> (56 - 8 * i));

  static const uint8_t kPadding[64] = {0x80};
  const uint32_t buffered = uint32_t(m_length & 63);
  // Fills up to 56 bytes modulo 64, leaving 8 for the length. With 3 pending this adds 53; with 60
  // pending it adds 60 and spills into a second block. The most is 64, at 56 pending, which is all
  // that kPadding holds.
  feed(kPadding, buffered < 56 ? 56 - buffered : 120 - buffered);
  feed(bits, 8);

  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < m_words; ++i) storeBE32(out + 4 * i, m_state[i]);
  // The last block (the message's tail) is hashed: nothing here is pending,
  // and the tail may be a session's plaintext.
  OPENSSL_cleanse(m_buffer, sizeof m_buffer);
  return kZResultOK;
}

void ZSHA::finish(ZSmartPtr<ZMutableData>& out) {
  // Cleared first, so that a refusal does not leave an earlier digest in out.
  out = nullptr;
  if (finishInto(m_digest->mutableBytes(), m_digest->length()).succeeded()) out = m_digest;
}

void ZSHA::digest(ZSmartPtr<ZMutableData>& out, int32_t sizeInBits, const void* bytes,
                  uint64_t length) {
  // The digest data outlives this local context through the reference that out takes.
  ZSHA context(sizeInBits);
  out = nullptr;
  if (context.update(bytes, length).succeeded()) context.finish(out);
}

void ZSHA::sha1OfData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  // Null data becomes a null pointer with length 0, which hashes as the empty message.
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
