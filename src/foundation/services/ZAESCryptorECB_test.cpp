/*
 * Checks AES in ECB mode against published test vectors, then checks how bad input is reported.
 * Each test makes a cryptor from a raw key pointer and a key length in bits and runs it on the
 * shared 64-byte plaintext, which is four 16-byte blocks. The raw-buffer calls report failure
 * through their result code, the ZData calls by leaving the output pointer null.
 */
#include "foundation/services/ZAESCryptorECB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decodes two hex digits per byte, so "2b7e" gives 0x2b, 0x7e. The bound uses i + 1 so that an
// empty string does not underflow and an odd last digit is dropped.
std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// NIST SP 800-38A, F.1.
const std::vector<uint8_t> kPlaintext = bytes(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

struct Vector {
  int32_t bits;
  const char* key;
  const char* ciphertext;
};
const Vector kVectors[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

TEST(ZAESCryptorECBTest, EncryptsAndDecryptsTheSP800_38AVectors) {
  for (const Vector& v : kVectors) {
    ZSmartPtr<ZAESCryptorECB> cryptor;
    // The key bytes are a temporary that dies at the end of this statement, so the cryptor must
    // not need the pointer afterwards.
    ZAESCryptorECB_Apple::create(cryptor, bytes(v.key).data(), v.bits);
    ASSERT_TRUE(cryptor);
    std::vector<uint8_t> out(kPlaintext.size());
    ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), kPlaintext.size(), out.data()), kZResultOK);
    EXPECT_EQ(out, bytes(v.ciphertext)) << "AES-" << v.bits;

    // Block by block, in place: ECB has no chain.
    for (size_t at = 0; at < out.size(); at += 16)
      ASSERT_EQ(cryptor->decrypt(out.data() + at, 16, nullptr), kZResultOK);
    // The null output made decrypt write over its input, so out has turned from ciphertext into
    // plaintext.
    EXPECT_EQ(out, kPlaintext) << "AES-" << v.bits;
  }
}

TEST(ZAESCryptorECBTest, PartialBlockAndBadKeySizeFail) {
  ZSmartPtr<ZAESCryptorECB> cryptor;
  ZAESCryptorECB_Apple::create(cryptor, bytes(kVectors[0].key).data(), 128);
  std::vector<uint8_t> out(kPlaintext.size());
  // 20 bytes are one block and 4 bytes over.
  EXPECT_EQ(cryptor->encrypt(kPlaintext.data(), 20, out.data()), kZResultInvalidArguments);

  ZSmartPtr<ZAESCryptorECB> bad;
  // 120 bits is no AES key size. The object is still made, and the error shows only when it is
  // used.
  ZAESCryptorECB_Apple::create(bad, bytes(kVectors[2].key).data(), 120);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->encrypt(kPlaintext.data(), 16, out.data()), kZResultFail);
  EXPECT_EQ(bad->decrypt(kPlaintext.data(), 16, out.data()), kZResultFail);
}

TEST(ZAESCryptorECBTest, DataFormsAndTheirFailure) {
  ZSmartPtr<ZAESCryptorECB> cryptor;
  ZAESCryptorECB_Apple::create(cryptor, bytes(kVectors[0].key).data(), 128);
  ZSmartPtr<ZData> plain;
  ZData::dataWithBytes(plain, kPlaintext.data(), kPlaintext.size());
  ZSmartPtr<ZMutableData> cipher;
  cryptor->encryptData(cipher, plain);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(std::vector<uint8_t>(cipher->bytes(), cipher->bytes() + cipher->length()),
            bytes(kVectors[0].ciphertext));
  ZSmartPtr<ZMutableData> back;
  cryptor->decryptData(back, cipher);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::vector<uint8_t>(back->bytes(), back->bytes() + back->length()), kPlaintext);

  ZSmartPtr<ZData> partial;
  ZData::dataWithBytes(partial, kPlaintext.data(), 8);
  // cipher still holds the earlier result here, so the null check below proves that a failed call
  // clears its output.
  cryptor->encryptData(cipher, partial);
  EXPECT_FALSE(cipher);
}

}  // namespace
