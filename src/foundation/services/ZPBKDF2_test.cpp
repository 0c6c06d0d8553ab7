/*
 * Checks both forms of the key derivation against published vectors, then the length limits and
 * the results for empty and failing input. The first vector is run through the raw form and the
 * data-object form, so the two must agree.
 */
#include "foundation/services/ZPBKDF2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two digits per byte, high half first: 0x5a gives '5' from the shift and 'a' from the mask.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(ZPBKDF2Test, MatchesTheRFC7914Vectors) {
  struct Case {
    const char* password;
    const char* salt;
    int32_t iterations;
    const char* key;
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    // 64 bytes are two SHA-256 outputs, so the derivation has to join more than one block.
    std::vector<uint8_t> key(64);
    ASSERT_EQ(pbkdf2HmacSha256(c.password, std::strlen(c.password), c.salt, std::strlen(c.salt),
                               c.iterations, key.data(), key.size()),
              kZResultOK);
    EXPECT_EQ(hex(key), c.key) << c.password;
  }
}

TEST(ZPBKDF2Test, LengthBeyondOpenSSLRangeFails) {
  uint8_t key[16];
  // The length check returns before a buffer is touched, so the short literal and the 16-byte key
  // are not overrun. 2^31 below is one past INT_MAX.
  EXPECT_EQ(pbkdf2HmacSha256("p", size_t(1) << 32, "s", 1, 1, key, sizeof key),
            kZResultInvalidArguments);
  EXPECT_EQ(pbkdf2HmacSha256("p", 1, "s", 1, 1, key, size_t(1) << 31),
            kZResultInvalidArguments);
}

TEST(ZPBKDF2Test, DataFormDerivesTheSameKey) {
  ZSmartPtr<ZData> password, salt;
  ZData::dataWithBytes(password, "passwd", 6);
  ZData::dataWithBytes(salt, "salt", 4);
  ZSmartPtr<ZMutableData> key;
  pbkdf2HmacSha256(key, password, salt, 1, 64);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(std::vector<uint8_t>(key->bytes(), key->bytes() + key->length())),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");

  // An empty password is allowed; a failing derivation hands out nothing.
  ZSmartPtr<ZData> empty;
  ZData::dataWithBytes(empty, nullptr, 0);
  pbkdf2HmacSha256(key, empty, salt, 1, 32);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->length(), 32u);
  // key still holds the 32-byte result from above, so the null also shows that out is cleared on
  // failure.
  pbkdf2HmacSha256(key, password, salt, 1, size_t(1) << 31);
  EXPECT_FALSE(key);
}

}  // namespace
