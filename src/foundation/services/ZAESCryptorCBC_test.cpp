/*
 * Tests the CBC cryptor against published AES vectors and checks its state between calls. Most
 * cases encrypt the shared four-block plaintext, whole or in pieces, and compare it with the known
 * ciphertext; since each block depends on the one before, a chain that slipped would give
 * different bytes. The rest cover refused lengths, unsupported key sizes and the data forms,
 * including what is logged and what is handed out on failure.
 */
#include "foundation/services/ZAESCryptorCBC.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"

#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte; an odd last digit is ignored. It must stand above
// the constants below, which call it while they are initialised.
std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// NIST SP 800-38A, F.2: the four-block plaintext and IV shared by all key sizes.
const std::vector<uint8_t> kIV = bytes("000102030405060708090a0b0c0d0e0f");
// 64 bytes, four whole blocks, so it can be run without padding.
const std::vector<uint8_t> kPlaintext = bytes(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// One key size with its key and the expected ciphertext of kPlaintext, both in hex.
struct Vector {
  int32_t bits;
  const char* key;
  const char* ciphertext;
};
const Vector kVectors[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// The key bytes are a temporary that ends with the create() statement, so the cryptor must not
// hold on to that pointer.
ZSmartPtr<ZAESCryptorCBC> makeCryptor(const Vector& v) {
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, bytes(v.key).data(), v.bits, kIV.data());
  return cryptor;
}

TEST(ZAESCryptorCBCTest, EncryptsAndDecryptsTheSP800_38AVectors) {
  for (const Vector& v : kVectors) {
    ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
    ASSERT_TRUE(cryptor);
    std::vector<uint8_t> out(kPlaintext.size());
    ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), kPlaintext.size(), out.data()), kZResultOK);
    EXPECT_EQ(out, bytes(v.ciphertext)) << "AES-" << v.bits;

    std::vector<uint8_t> back(out.size());
    // Decryption starts at the IV without a reset, although encryption has already advanced four
    // blocks: the directions do not share a chain.
    ASSERT_EQ(cryptor->decrypt(out.data(), out.size(), back.data()), kZResultOK);
    EXPECT_EQ(back, kPlaintext) << "AES-" << v.bits;
  }
}

// Splitting the input at block boundaries must give the same bytes as a single call, whether the
// output is separate or in place.
TEST(ZAESCryptorCBCTest, ChainContinuesAcrossCallsInBothDirections) {
  const Vector& v = kVectors[0];
  const std::vector<uint8_t> expected = bytes(v.ciphertext);
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
  std::vector<uint8_t> out(kPlaintext.size());
  // Pieces of 16, 32 and 16 bytes, the middle one in place.
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), 16, out.data()), kZResultOK);
  // Puts plaintext blocks two and three where their ciphertext belongs, ready for the call with a
  // null output.
  std::copy(kPlaintext.begin() + 16, kPlaintext.begin() + 48, out.begin() + 16);
  ASSERT_EQ(cryptor->encrypt(out.data() + 16, 32, nullptr), kZResultOK);
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data() + 48, 16, out.data() + 48), kZResultOK);
  EXPECT_EQ(out, expected);

  std::vector<uint8_t> back(expected.size());
  // One block per call, so the chain has to carry over three times.
  for (size_t at = 0; at < expected.size(); at += 16)
    ASSERT_EQ(cryptor->decrypt(expected.data() + at, 16, back.data() + at), kZResultOK);
  EXPECT_EQ(back, kPlaintext);
}

// The first two calls only move both chains on by two blocks. Without the reset, the same input
// would then continue from there and not match the start of the vector.
TEST(ZAESCryptorCBCTest, ResetRestartsBothChains) {
  const Vector& v = kVectors[0];
  const std::vector<uint8_t> expected = bytes(v.ciphertext);
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
  std::vector<uint8_t> out(32);
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), 32, out.data()), kZResultOK);
  ASSERT_EQ(cryptor->decrypt(expected.data(), 32, out.data()), kZResultOK);

  ASSERT_EQ(cryptor->reset(kIV.data()), kZResultOK);
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), 32, out.data()), kZResultOK);
  EXPECT_EQ(out, std::vector<uint8_t>(expected.begin(), expected.begin() + 32));
  ASSERT_EQ(cryptor->decrypt(expected.data(), 32, out.data()), kZResultOK);
  EXPECT_EQ(out, std::vector<uint8_t>(kPlaintext.begin(), kPlaintext.begin() + 32));

  // Another IV gives another chain: the first block depends on it.
  std::vector<uint8_t> otherIV(16, 0);
  ASSERT_EQ(cryptor->reset(otherIV.data()), kZResultOK);
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), 16, out.data()), kZResultOK);
  EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 16),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 16));
}

// 15 and 17 bytes leave remainders of 15 and 1 and are refused before the cipher sees them, which
// is why the logged status is still 0. The full encryption afterwards matches from its first
// block, so the refused call left nothing behind.
TEST(ZAESCryptorCBCTest, PartialBlockIsRefusedAndLeavesTheChainInStep) {
  const Vector& v = kVectors[0];
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
  std::vector<uint8_t> out(kPlaintext.size());
  ZLogCapture log;
  EXPECT_EQ(cryptor->encrypt(kPlaintext.data(), 15, out.data()), kZResultInvalidArguments);
  EXPECT_EQ(cryptor->decrypt(kPlaintext.data(), 17, out.data()), kZResultInvalidArguments);
  EXPECT_TRUE(log.contains("CCCryptorUpdate() enc error 0."));
  EXPECT_TRUE(log.contains("CCCryptorUpdate() dec error 0."));
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), kPlaintext.size(), out.data()), kZResultOK);
  EXPECT_EQ(out, bytes(v.ciphertext));
}

// Compares only the start of a line, because the status number at its end comes from the failed
// setup and is not fixed by these tests.
bool hasLineStartingWith(const ZLogCapture& log, const std::string& prefix) {
  for (const std::string& line : log.lines())
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// create() has no result of its own, so the failure must show in two log lines, one per direction,
// and in each later call.
TEST(ZAESCryptorCBCTest, UnsupportedKeySizeFailsEveryOperation) {
  const std::vector<uint8_t> key(32, 7);
  for (int32_t bits : {0, 64, 100, 512}) {
    ZLogCapture log;
    ZSmartPtr<ZAESCryptorCBC> cryptor;
    ZAESCryptorCBC_Apple::create(cryptor, key.data(), bits, kIV.data());
    EXPECT_TRUE(hasLineStartingWith(log, "CCCryptorCreate() enc error ")) << bits;
    EXPECT_TRUE(hasLineStartingWith(log, "CCCryptorCreate() dec error ")) << bits;
    ASSERT_TRUE(cryptor) << bits;
    std::vector<uint8_t> buffer = kPlaintext;
    // 16 bytes pass the length check, so the code is kZResultFail from the cipher context and not
    // kZResultInvalidArguments.
    EXPECT_EQ(cryptor->encrypt(buffer.data(), 16, nullptr), kZResultFail) << bits;
    EXPECT_EQ(cryptor->decrypt(buffer.data(), 16, nullptr), kZResultFail) << bits;
    EXPECT_EQ(cryptor->reset(kIV.data()), kZResultFail) << bits;
  }
}

// Zero is a multiple of 16, so the empty run reaches the cipher; the following encryption must
// still start at the first block.
TEST(ZAESCryptorCBCTest, EmptyInputSucceedsAndKeepsTheChain) {
  const Vector& v = kVectors[0];
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
  std::vector<uint8_t> out(kPlaintext.size());
  EXPECT_EQ(cryptor->encrypt(kPlaintext.data(), 0, out.data()), kZResultOK);
  ASSERT_EQ(cryptor->encrypt(kPlaintext.data(), kPlaintext.size(), out.data()), kZResultOK);
  EXPECT_EQ(out, bytes(v.ciphertext));
}

// Blocks split as 16 + 48 bytes over two encryptData() calls must join into the one-call
// ciphertext, since the data forms use the cryptor's own chain.
TEST(ZAESCryptorCBCTest, DataFormsContinueTheChain) {
  const Vector& v = kVectors[1];
  const std::vector<uint8_t> expected = bytes(v.ciphertext);
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(v);
  ZSmartPtr<ZData> first, second;
  ZData::dataWithBytes(first, kPlaintext.data(), 16);
  ZData::dataWithBytes(second, kPlaintext.data() + 16, 48);
  ZSmartPtr<ZMutableData> out1, out2;
  cryptor->encryptData(out1, first);
  cryptor->encryptData(out2, second);
  ASSERT_TRUE(out1 && out2);
  std::vector<uint8_t> joined(out1->bytes(), out1->bytes() + out1->length());
  joined.insert(joined.end(), out2->bytes(), out2->bytes() + out2->length());
  EXPECT_EQ(joined, expected);

  ZSmartPtr<ZData> cipher;
  ZData::dataWithBytes(cipher, expected.data(), expected.size());
  ZSmartPtr<ZMutableData> plain;
  // The first decryption on this cryptor, so its chain still stands at the IV.
  cryptor->decryptData(plain, cipher);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::vector<uint8_t>(plain->bytes(), plain->bytes() + plain->length()), kPlaintext);
}

// Separates the two outcomes a caller has to tell apart: null after a failure, and an object of
// length 0 for empty input.
TEST(ZAESCryptorCBCTest, DataFormHandsOutNothingOnFailure) {
  ZSmartPtr<ZAESCryptorCBC> cryptor = makeCryptor(kVectors[0]);
  ZSmartPtr<ZData> partial;
  // 20 bytes are one block and 4 more, so the whole input is refused, not just its tail.
  ZData::dataWithBytes(partial, kPlaintext.data(), 20);
  ZSmartPtr<ZMutableData> out;
  cryptor->encryptData(out, partial);
  EXPECT_FALSE(out);
  cryptor->decryptData(out, partial);
  EXPECT_FALSE(out);

  ZSmartPtr<ZAESCryptorCBC> broken;
  // 96 bits is no AES key size; the object exists, but its runs fail even for a whole block.
  ZAESCryptorCBC_Apple::create(broken, kPlaintext.data(), 96, kIV.data());
  ZSmartPtr<ZData> block;
  ZData::dataWithBytes(block, kPlaintext.data(), 16);
  broken->encryptData(out, block);
  EXPECT_FALSE(out) << "plaintext or uninitialised bytes must not pass as ciphertext";

  ZSmartPtr<ZData> empty;
  ZData::dataWithBytes(empty, nullptr, 0);
  cryptor->encryptData(out, empty);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->length(), 0u);
}

}  // namespace
