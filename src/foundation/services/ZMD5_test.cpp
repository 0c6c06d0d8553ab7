/*
 * Checks the digest code against published test vectors and against OpenSSL as an independent
 * reference. Two helpers turn either implementation's answer into lower-case hex, so that results
 * compare as strings and failures are readable. The remaining tests aim at what block buffering
 * can get wrong: padding lengths, split updates, reuse after finish() and the carry between the
 * two count words. A peer struct reaches the private fields where the public calls would need
 * hundreds of megabytes of input.
 */
#include "foundation/services/ZMD5.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/ZString.h"

// Sets a context's state and bit count as if a long message had been fed
// (block-aligned), so that counts near 2^32 bits are reachable at once.
struct ZMD5TestPeer {
  // Takes the place of reset(). The buffer is left alone, so lowBits should be a multiple of 512;
  // otherwise update() would count stale buffer bytes as message.
  static void preset(ZMD5& context, const uint32_t state[4], uint32_t lowBits, uint32_t highBits) {
    std::memcpy(context.m_state, state, sizeof context.m_state);
    context.m_bitCount[0] = lowBits;
    context.m_bitCount[1] = highBits;
  }
  // Nothing of the message is left in the context.
  static bool isClear(const ZMD5& context) {
    // A default-constructed context has all fields zero, which differs from the state reset()
    // sets.
    ZMD5 clear;
    return std::memcmp(context.m_state, clear.m_state, sizeof clear.m_state) == 0 &&
           std::memcmp(context.m_bitCount, clear.m_bitCount, sizeof clear.m_bitCount) == 0 &&
           std::memcmp(context.m_buffer, clear.m_buffer, sizeof clear.m_buffer) == 0;
  }
};

namespace {

std::string hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string md5Hex(const void* bytes, size_t length) {
  uint8_t digest[ZMD5::kDigestLength];
  md5Digest(bytes, length, digest);
  return hex(digest, sizeof digest);
}

// The reference answer, through OpenSSL's one-shot digest call; the length it reports decides how
// many bytes are printed.
std::string opensslMD5Hex(const void* bytes, size_t length) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EXPECT_EQ(EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr), 1);
  return hex(digest, digestLength);
}

TEST(ZMD5Test, MatchesTheRFCTestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(md5Hex(c.message, std::strlen(c.message)), c.digest) << '"' << c.message << '"';
}

TEST(ZMD5Test, PaddingBoundariesAgreeWithOpenSSL) {
  // 55 fits the length in the same block; 56 to 63 need a second padding block.
  std::vector<uint8_t> message(200);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
  // 119 and 120 repeat the 55 and 56 cases one block later; 0 and 64 leave the buffer empty when
  // padding starts.
  for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200})
    EXPECT_EQ(md5Hex(message.data(), length), opensslMD5Hex(message.data(), length))
        << "length " << length;
}

TEST(ZMD5Test, PiecewiseUpdatesEqualOneUpdate) {
  // A fixed seed gives the same message on every run, so a failure can be repeated.
  std::mt19937 random(1321);
  std::vector<uint8_t> message(1000);
  for (auto& b : message) b = uint8_t(random());
  const std::string whole = md5Hex(message.data(), message.size());

  // Pieces of 64 always meet an empty buffer, while pieces of 65 leave one more byte behind each
  // time, so the copy into the buffer starts at shifting offsets. 1000 is not a multiple of most
  // of these sizes, so the last piece is usually shorter.
  for (size_t piece : {1, 55, 56, 63, 64, 65}) {
    ZMD5 context;
    context.reset();
    for (size_t at = 0; at < message.size(); at += piece)
      context.update(message.data() + at, std::min(piece, message.size() - at));
    uint8_t digest[ZMD5::kDigestLength];
    context.finish(digest);
    EXPECT_EQ(hex(digest, sizeof digest), whole) << "pieces of " << piece;
  }
}

TEST(ZMD5Test, RandomInputsAgreeWithOpenSSL) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    // Lengths from 0 to 2999 bytes, so both empty and many-block messages can occur.
    std::vector<uint8_t> message(random() % 3000);
    for (auto& b : message) b = uint8_t(random());
    ASSERT_EQ(md5Hex(message.data(), message.size()),
              opensslMD5Hex(message.data(), message.size()))
        << "length " << message.size();
  }
}

TEST(ZMD5Test, FinishClearsTheContextAndResetStartsAgain) {
  ZMD5 context;
  context.reset();
  context.update("abc", 3);
  uint8_t digest[ZMD5::kDigestLength];
  context.finish(digest);
  EXPECT_EQ(hex(digest, sizeof digest), "900150983cd24fb0d6963f7d28e17f72");
  // Must come before the next reset(), which would overwrite the state and count and hide anything
  // left over.
  EXPECT_TRUE(ZMD5TestPeer::isClear(context));

  context.reset();
  context.update("a", 1);
  context.finish(digest);
  EXPECT_EQ(hex(digest, sizeof digest), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(ZMD5Test, BitCountCarriesIntoTheHighWord) {
  // OpenSSL's context started from the same state and bit count; the tail
  // crosses 2^32 bits, and a later start shows the high word in the padding.
  const uint32_t state[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
  std::vector<uint8_t> tail(200);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i * 31);
  // Each low word is a multiple of 512 bits, so both contexts start with an empty buffer.
  // 0xfffffe00 is 64 bytes short of the wrap: the tail's 1600 bits take the low word to 0x440 and
  // add one to the high word. The third start does not wrap, but puts a distinctive high word into
  // the padding.
  struct Start {
    uint32_t low, high;
  } starts[] = {{0xfffffe00, 0}, {0xfffffe00, 7}, {0x00000200, 0x12345678}};
  for (const Start& start : starts) {
    ZMD5 context;
    ZMD5TestPeer::preset(context, state, start.low, start.high);
    context.update(tail.data(), tail.size());
    uint8_t digest[ZMD5::kDigestLength];
    context.finish(digest);

    MD5_CTX reference;
    MD5_Init(&reference);
    // Nl and Nh are OpenSSL's low and high count words, set to match the preset above.
    reference.A = state[0];
    reference.B = state[1];
    reference.C = state[2];
    reference.D = state[3];
    reference.Nl = start.low;
    reference.Nh = start.high;
    MD5_Update(&reference, tail.data(), tail.size());
    uint8_t expected[MD5_DIGEST_LENGTH];
    MD5_Final(expected, &reference);

    EXPECT_EQ(hex(digest, sizeof digest), hex(expected, sizeof expected))
        << std::hex << start.high << ":" << start.low;
  }
}

TEST(ZMD5Test, HexStringOfTheUTF8BytesInEitherCase) {
  struct Case {
    const char* text;
    bool upper;
    const char* expected;
  } cases[] = {
      {"", false, "d41d8cd98f00b204e9800998ecf8427e"},
      {"", true, "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", true, "900150983CD24FB0D6963F7D28E17F72"},
  };
  // The empty string still yields a digest; only a null string yields none.
  for (const Case& c : cases) {
    ZSmartPtr<ZString> text;
    ZString::stringWithUTF8String(text, c.text);
    ZSmartPtr<ZMutableString> out;
    md5HexString(out, text, c.upper);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdString(), c.expected);
  }

  // Non-ASCII text hashes its UTF-8 form.
  const char* utf8 = "gr\xc3\xbc\xc3\x9f";
  // Four characters but six bytes in UTF-8, so hashing characters or UTF-16 units would give
  // another digest.
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, utf8);
  ZSmartPtr<ZMutableString> out;
  md5HexString(out, text, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdString(), md5Hex(utf8, std::strlen(utf8)));

  // No string, no digest.
  md5HexString(out, nullptr, false);
  // out still held the previous digest before this call, so this shows that it is cleared, not
  // merely left unset.
  EXPECT_FALSE(out);
}

}  // namespace
