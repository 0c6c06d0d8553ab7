/*
 * Checks the DES functions against published vectors and against OpenSSL's older DES calls. Both
 * of those read key bits in the standard order, so the tests mirror each key byte with a helper of
 * their own before comparing. desBlock prepares a schedule and runs one block, which covers both
 * functions at once.
 */
#include "foundation/services/ZDES.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads two hex digits per byte; a single digit left at the end is dropped.
std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Written bit by bit, apart from the code under test.
uint8_t reversed(uint8_t b) {
  // Bit 0 goes to bit 7, bit 1 to bit 6 and so on: 0x13 becomes 0xc8.
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (b & (1 << bit)) r |= uint8_t(0x80 >> bit);
  return r;
}

std::vector<uint8_t> desBlock(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in,
                              int32_t direction) {
  ZDESKeySchedule schedule;
  desKeySchedule(schedule, key.data(), direction);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(desCryptBlock(schedule, in.data(), out.data()), kZResultOK);
  return out;
}

TEST(ZDESTest, StandardVectorsWithMirroredKeyBytes) {
  // FIPS 81 / textbook DES examples, keys given in the standard bit order.
  struct Case {
    const char* key;
    const char* plaintext;
    const char* ciphertext;
  } cases[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> key = bytes(c.key);
    // desKeySchedule mirrors the bytes again, so the cipher ends up with the key as printed in the
    // table.
    for (uint8_t& b : key) b = reversed(b);
    EXPECT_EQ(desBlock(key, bytes(c.plaintext), kDESEncrypt), bytes(c.ciphertext)) << c.key;
    EXPECT_EQ(desBlock(key, bytes(c.ciphertext), kDESDecrypt), bytes(c.plaintext)) << c.key;
  }
}

TEST(ZDESTest, PasswordKeyEqualsStandardDESWithEachKeyByteReversed) {
  // A fixed seed gives the same challenges on every run.
  std::mt19937 random(6143);
  for (const char* password : {"password", "12345678", "Secret!\x7f", "\xff\x80\x01\x02zzzz"}) {
    std::vector<uint8_t> key(password, password + 8);
    std::vector<uint8_t> challenge(8);
    for (auto& b : challenge) b = uint8_t(random());

    DES_cblock standardKey;
    for (int i = 0; i < 8; ++i) standardKey[i] = reversed(key[i]);
    DES_key_schedule reference;
    // The unchecked call is needed because password bytes do not carry the odd parity that DES
    // keys should have.
    DES_set_key_unchecked(&standardKey, &reference);
    DES_cblock expected;
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(challenge.data()), &expected, &reference,
                    DES_ENCRYPT);

    EXPECT_EQ(desBlock(key, challenge, kDESEncrypt), std::vector<uint8_t>(expected, expected + 8))
        << password;
  }
}

TEST(ZDESTest, DecryptScheduleUndoesEncryptionInPlace) {
  // Seven letters and a zero byte make up the eight key bytes.
  const std::vector<uint8_t> key(reinterpret_cast<const uint8_t*>("vncpass\0"),
                                 reinterpret_cast<const uint8_t*>("vncpass\0") + 8);
  ZDESKeySchedule encrypt, decrypt;
  desKeySchedule(encrypt, key.data(), kDESEncrypt);
  desKeySchedule(decrypt, key.data(), kDESDecrypt);
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(desCryptBlock(encrypt, block, block), kZResultOK);
  // The escapes are octal, so \10 is the byte 8.
  EXPECT_NE(std::memcmp(block, "\1\2\3\4\5\6\7\10", 8), 0);
  ASSERT_EQ(desCryptBlock(decrypt, block, block), kZResultOK);
  EXPECT_EQ(std::memcmp(block, "\1\2\3\4\5\6\7\10", 8), 0);
}

TEST(ZDESTest, AnyDirectionOtherThanOneEncrypts) {
  const std::vector<uint8_t> key = bytes("0102030405060708");
  const std::vector<uint8_t> block = bytes("0011223344556677");
  // Both values are nonzero, so a schedule that merely tested for nonzero would decrypt here and
  // fail.
  EXPECT_EQ(desBlock(key, block, 2), desBlock(key, block, kDESEncrypt));
  EXPECT_EQ(desBlock(key, block, -1), desBlock(key, block, kDESEncrypt));
}

}  // namespace
