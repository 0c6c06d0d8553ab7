/*
 * Checks the digests against fixed values, against OpenSSL's own digest functions and against
 * themselves with the input cut up differently. shaHex() and finishHex() are the common path from
 * message to hex text, and opensslHex() gives the reference for the same bytes. The remaining
 * tests cover reuse after a reset, refused sizes and buffer lengths, the shared digest object,
 * lengths too great to hash in a test and what stays in memory afterwards. The random generators
 * have fixed seeds, so a failure comes back with the same input.
 */
#include "foundation/services/ZSHA.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

// Sets a context's chaining state and message length as if that many bytes
// had been hashed, so that a length beyond 2^32 bits is reachable at once.
struct ZSHATestPeer {
  // The length must be a multiple of 64: any remainder would make the context count bytes in its
  // buffer that were never put there.
  static void preset(ZSHA& context, const uint32_t state[8], uint64_t length) {
    std::memcpy(context.m_state, state, sizeof context.m_state);
    context.m_length = length;
  }
};

namespace {

std::string hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // High half first, so 0xba becomes "ba".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Leaves the context finished, so it needs a reset before it can take another message.
std::string finishHex(ZSHA& context) {
  uint8_t digest[ZSHA::kMaxDigestLength];
  EXPECT_EQ(context.finishInto(digest, context.digestLength()), kZResultOK);
  return hex(digest, context.digestLength());
}

std::string shaHex(int32_t size, const void* bytes, size_t length) {
  ZSHA context(size);
  EXPECT_EQ(context.update(bytes, length), kZResultOK);
  return finishHex(context);
}

const EVP_MD* opensslDigest(int32_t size) {
  // Sizes other than 160 and 224 fall through to SHA-256, so callers pass only the three supported
  // ones.
  return size == 160 ? EVP_sha1() : size == 224 ? EVP_sha224() : EVP_sha256();
}

std::string opensslHex(int32_t size, const void* bytes, size_t length) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EXPECT_EQ(EVP_Digest(bytes, length, digest, &digestLength, opensslDigest(size), nullptr), 1);
  return hex(digest, digestLength);
}

const char kOneBlock[] = "abc";
// 56 bytes: they fit in one block, but the 0x80 byte and the 8-byte length no longer do, so the
// padding runs into a second.
const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(ZSHATest, MatchesThePublishedExamples) {
  // Exactly 15625 blocks of 64, so nothing is pending at the end and the padding forms a block of
  // its own.
  const std::string millionA(1000000, 'a');
  struct Case {
    int32_t size;
    std::string message;
    const char* digest;
  } cases[] = {
      {160, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {160, kOneBlock, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {160, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {160, millionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {224, kOneBlock, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {224, kTwoBlocks, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {224, millionA, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {256, kOneBlock, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {256, kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {256, millionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    const std::string digest = shaHex(c.size, c.message.data(), c.message.size());
    EXPECT_EQ(digest, c.digest) << "SHA-" << c.size << " of " << c.message.size() << " bytes";
    // One hex digit stands for four bits, so SHA-1 gives 40 digits.
    EXPECT_EQ(digest.size(), size_t(c.size / 4));
  }
}

TEST(ZSHATest, PiecewiseUpdatesEqualOneUpdate) {
  std::mt19937 random(1804);
  std::vector<uint8_t> message(1000);
  for (auto& b : message) b = uint8_t(random());
  for (int32_t size : {160, 224, 256}) {
    const std::string whole = shaHex(size, message.data(), message.size());
    // Pieces of 1 go through the buffer alone, 64 bypass it until the shorter last piece, and 65
    // leave one more byte pending each time, so that a later piece has to complete a block and
    // continue from the input.
    for (size_t piece : {1, 55, 56, 63, 64, 65}) {
      ZSHA context(size);
      for (size_t at = 0; at < message.size(); at += piece)
        EXPECT_EQ(context.update(message.data() + at, std::min(piece, message.size() - at)),
                  kZResultOK);
      EXPECT_EQ(finishHex(context), whole) << "SHA-" << size << " in pieces of " << piece;
    }
  }
}

TEST(ZSHATest, RandomInputsAndPaddingBoundariesAgreeWithOpenSSL) {
  std::mt19937 random(180);
  // 55 is the longest tail that shares its block with the padding, as 55 + 1 + 8 = 64, and 56 is
  // the first that needs another block. 119 and 120 are the same two cases one block later.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128};
  for (int i = 0; i < 100; ++i) lengths.push_back(random() % 3000);
  for (size_t length : lengths) {
    // For length 0 the vector's data() may be null, so the empty message is also tried without a
    // usable pointer.
    std::vector<uint8_t> message(length);
    for (auto& b : message) b = uint8_t(random());
    for (int32_t size : {160, 224, 256})
      ASSERT_EQ(shaHex(size, message.data(), length), opensslHex(size, message.data(), length))
          << "SHA-" << size << " of " << length << " bytes";
  }
}

TEST(ZSHATest, ResetStartsANewMessage) {
  ZSmartPtr<ZSHA> context;
  ZSHA::createSHA256(context);
  EXPECT_EQ(context->update("garbage", 7), kZResultOK);
  // Finishing mixes the padding into the state, so the reset must restore the initial words and
  // not only the length.
  finishHex(*context);
  context->reset();
  EXPECT_EQ(context->update(kOneBlock, 3), kZResultOK);
  EXPECT_EQ(finishHex(*context),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ZSHATest, FactoriesMakeContextsOfTheirSize) {
  ZSmartPtr<ZSHA> sha1, sha224, sha256;
  ZSHA::createSHA1(sha1);
  ZSHA::createSHA224(sha224);
  ZSHA::createSHA256(sha256);
  EXPECT_EQ(sha1->digestLength(), 20);
  EXPECT_EQ(sha224->digestLength(), 28);
  EXPECT_EQ(sha256->digestLength(), 32);
  // The smart pointer holds the only reference, so releasing it destroys the context.
  EXPECT_EQ(sha1->retainCount(), 1);
}

TEST(ZSHATest, UnsupportedSizeRefusesToHash) {
  // 512 bits would make a digest of 64 bytes, so the finishInto() below has a matching length and
  // is refused for the size alone.
  ZSHA context(512);
  EXPECT_EQ(context.update("abc", 3), kZResultFail);
  uint8_t digest[64];
  EXPECT_EQ(context.finishInto(digest, 64), kZResultFail);
  ZSmartPtr<ZMutableData> out;
  context.finish(out);
  EXPECT_FALSE(out);
  ZSHA::digest(out, 512, "abc", 3);
  EXPECT_FALSE(out);
  // A negative size, which gives a word count of -1, must be refused in the same way.
  ZSHA::digest(out, -32, "abc", 3);
  EXPECT_FALSE(out);
}

// The word "null" can equal no digest, so a missing result shows up as a readable mismatch.
std::string dataHex(const ZData* data) {
  return data ? hex(data->bytes(), data->length()) : "null";
}

TEST(ZSHATest, OneShotFormsOverDataAndBytes) {
  ZSmartPtr<ZData> abc;
  ZData::dataWithBytes(abc, kOneBlock, 3);
  ZSmartPtr<ZMutableData> out;
  ZSHA::sha1OfData(out, abc);
  EXPECT_EQ(dataHex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ZSHA::sha224OfData(out, abc);
  EXPECT_EQ(dataHex(out), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  ZSHA::sha256OfData(out, abc);
  EXPECT_EQ(dataHex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ZSHA::sha256OfBytes(out, kTwoBlocks, std::strlen(kTwoBlocks));
  EXPECT_EQ(dataHex(out), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  ZSHA::digest(out, 160, "", 0);
  EXPECT_EQ(dataHex(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  ZSmartPtr<ZData> empty;
  ZData::dataWithBytes(empty, nullptr, 0);
  ZSHA::sha256OfData(out, empty);
  EXPECT_EQ(dataHex(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // No data hashes as no bytes, and adds nothing to a running context.
  ZSHA::sha1OfData(out, nullptr);
  EXPECT_EQ(dataHex(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  ZSHA::sha224OfData(out, nullptr);
  EXPECT_EQ(dataHex(out), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
  ZSHA::sha256OfData(out, nullptr);
  EXPECT_EQ(dataHex(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ZSHA context(256);
  context.updateWithData(abc);
  // updateWithData() returns nothing, so only the digest can show that null added no bytes.
  context.updateWithData(nullptr);
  context.finish(out);
  EXPECT_EQ(dataHex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ZSHATest, FinishHandsOutTheContextsOwnDigestData) {
  ZSmartPtr<ZSHA> context;
  ZSHA::createSHA224(context);
  ZSmartPtr<ZData> abc;
  ZData::dataWithBytes(abc, kOneBlock, 3);
  context->updateWithData(abc);
  ZSmartPtr<ZMutableData> first;
  context->finish(first);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length(), 28u);
  EXPECT_EQ(dataHex(first), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");

  // The next message's digest lands in the same object.
  context->reset();
  ZSmartPtr<ZMutableData> second;
  // Nothing was added since the reset, so this is the digest of the empty message.
  context->finish(second);
  EXPECT_EQ(second.get(), first.get());
  // Read through the first pointer, whose SHA-224 of "abc" has been overwritten by the second
  // finish.
  EXPECT_EQ(dataHex(first), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
}

TEST(ZSHATest, WrongBufferLengthFailsAndLeavesTheContextUsable) {
  ZSHA context(256);
  EXPECT_EQ(context.update(kOneBlock, 3), kZResultOK);
  // One byte longer than the longest digest, so the buffer really has the 33 bytes claimed below.
  uint8_t digest[ZSHA::kMaxDigestLength + 1];
  EXPECT_EQ(context.finishInto(digest, 31), kZResultFail);
  EXPECT_EQ(context.finishInto(digest, 33), kZResultFail);
  // The right digest here shows that the two refusals fed no padding into the context.
  EXPECT_EQ(finishHex(context),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ZSHATest, BitLengthBeyond32BitsReachesThePadding) {
  // OpenSSL's context started from the same chaining state and bit count.
  const uint32_t state[8] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210,
                             0x0f1e2d3c, 0x4b5a6978, 0x8796a5b4, 0xc3d2e1f0};
  // Three whole blocks and 8 bytes over, so both the block path and the buffer run after the
  // preset.
  std::vector<uint8_t> tail(200);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i * 13);
  // 2^29 bytes are 2^32 bits, the first count to need the upper half. The second length crosses
  // that line within the tail. With the last, the tail brings the total to 2^64 + 576 bits, of
  // which the 64-bit field keeps 576. All four are multiples of 64, as preset() needs.
  for (uint64_t length : {uint64_t(1) << 29, (uint64_t(1) << 29) - 64, uint64_t(1) << 40,
                          (uint64_t(1) << 61) - 128}) {
    ZSHA context(256);
    ZSHATestPeer::preset(context, state, length);
    EXPECT_EQ(context.update(tail.data(), tail.size()), kZResultOK);

    SHA256_CTX reference;
    SHA256_Init(&reference);
    std::memcpy(reference.h, state, sizeof reference.h);
    // Nl and Nh are the low and high halves of the bit count: 2^29 bytes give 0 and 1.
    reference.Nl = uint32_t(length << 3);
    reference.Nh = uint32_t(length >> 29);
    SHA256_Update(&reference, tail.data(), tail.size());
    uint8_t expected[SHA256_DIGEST_LENGTH];
    SHA256_Final(expected, &reference);

    EXPECT_EQ(finishHex(context), hex(expected, sizeof expected)) << "after " << length << " bytes";
  }
}

}  // namespace

namespace {

// The message may be a session's plaintext: what is left of it in the
// context goes once the digest is out, or when the context ends unfinished.
TEST(ZSHATest, NoPartOfTheMessageOutlivesTheDigestOrTheContext) {
  const std::string secret = "hunter2-session-plaintext-XYZ";  // under one block
  struct Case {
    const char* name;
    bool finish;
  } cases[] = {{"finished", true}, {"destroyed unfinished", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test owns this memory, so its bytes can still be searched after the destructor has run.
    // Placement new needs the alignment.
    alignas(ZSHA) unsigned char storage[sizeof(ZSHA)];
    auto* context = ::new (storage) ZSHA(256);
    EXPECT_EQ(context->update(secret.data(), secret.size()), kZResultOK);
    uint8_t digest[32];
    // The finished context is searched while it is still alive, the other one after its
    // destructor.
    if (c.finish) ASSERT_EQ(context->finishInto(digest, sizeof digest), kZResultOK);
    else context->~ZSHA();
    const unsigned char* begin = storage;
    const unsigned char* end = storage + sizeof storage;
    // std::search returns end when it finds nothing; it looks for the whole text in one run.
    EXPECT_EQ(std::search(begin, end, secret.begin(), secret.end()), end);
    // The unfinished context was already destroyed above, and a second destructor call would be
    // undefined.
    if (c.finish) context->~ZSHA();
  }
}

}  // namespace
