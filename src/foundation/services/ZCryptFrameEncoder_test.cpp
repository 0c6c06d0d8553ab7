#include "foundation/services/ZCryptFrameEncoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/services/ZAESCryptorCBC.h"

namespace {

const uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// Decrypts a whole stream with OpenSSL: AES-128-CBC, zero IV, no padding.
class ReferenceDecryptor {
 public:
  ReferenceDecryptor() {
    const uint8_t iv[16] = {};
    EVP_DecryptInit_ex(m_context, EVP_aes_128_cbc(), nullptr, kKey, iv);
    EVP_CIPHER_CTX_set_padding(m_context, 0);
  }
  ~ReferenceDecryptor() { EVP_CIPHER_CTX_free(m_context); }

  std::vector<uint8_t> decrypt(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out(length);
    int moved = 0;
    EXPECT_EQ(EVP_DecryptUpdate(m_context, out.data(), &moved, bytes, int(length)), 1);
    EXPECT_EQ(size_t(moved), length);
    return out;
  }

 private:
  EVP_CIPHER_CTX* m_context = EVP_CIPHER_CTX_new();
};

std::vector<uint8_t> randomPayload(std::mt19937& random, size_t length) {
  std::vector<uint8_t> payload(length);
  for (auto& b : payload) b = uint8_t(random());
  return payload;
}

// The plain layout of one frame: length, then the payload from offset 2.
void expectFrame(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& payload) {
  ASSERT_GE(plain.size(), 16u);
  EXPECT_EQ(size_t(plain[0] << 8 | plain[1]), payload.size());
  ASSERT_GE(plain.size(), payload.size() + 2);
  EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 2, plain.begin() + 2 + payload.size()), payload);
}

TEST(ZCryptFrameEncoderTest, FrameSizesFollowThePayloadLength) {
  struct Case {
    size_t payload;
    size_t frame;
  } cases[] = {{1, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {32766, 32768}};
  for (const Case& c : cases) EXPECT_EQ(ZCryptFrameEncoder::frameSize(c.payload), c.frame);

  std::mt19937 random(1);
  ZCryptFrameEncoder encoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ASSERT_EQ(encoder.encodeFrame("x", 1), kZResultOK);
  EXPECT_EQ(encoder.frameLength(), 32u) << "the leading random block comes first";
  for (const Case& c : cases) {
    const std::vector<uint8_t> payload = randomPayload(random, c.payload);
    ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
    EXPECT_EQ(encoder.frameLength(), c.frame) << "payload " << c.payload;
  }
}

TEST(ZCryptFrameEncoderTest, OpenSSLDecryptsTheFramesOfOneChain) {
  std::mt19937 random(2);
  ZCryptFrameEncoder encoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ReferenceDecryptor reference;
  bool first = true;
  for (size_t length : {1, 14, 15, 16, 29, 30, 31, 46, 47, 1000, 32766, 2}) {
    const std::vector<uint8_t> payload = randomPayload(random, length);
    ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
    std::vector<uint8_t> plain = reference.decrypt(encoder.frameBytes(), encoder.frameLength());
    if (first) plain.erase(plain.begin(), plain.begin() + 16);
    first = false;
    EXPECT_EQ(plain.size(), ZCryptFrameEncoder::frameSize(length));
    expectFrame(plain, payload);
  }
}

TEST(ZCryptFrameEncoderTest, SettingTheKeyAgainRestartsTheChain) {
  ZCryptFrameEncoder encoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  const std::vector<uint8_t> payload(14, 0x5a);
  ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
  ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
  // A fresh chain from the zero IV: no leading block again, header first.
  ReferenceDecryptor reference;
  expectFrame(reference.decrypt(encoder.frameBytes(), encoder.frameLength()), payload);
}

// A mark taken right after a new key stands at the start of the new chain:
// rewinding to it continues from the zero IV.
TEST(ZCryptFrameEncoderTest, RewindToAMarkTakenRightAfterANewKey) {
  ZCryptFrameEncoder encoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  const std::vector<uint8_t> payload(14, 0x5a), dropped(20, 'd');
  ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ZCryptFrameEncoder::Mark mark;
  encoder.mark(mark);
  ASSERT_EQ(encoder.encodeFrame(dropped.data(), dropped.size()), kZResultOK);
  ASSERT_EQ(encoder.rewind(mark), kZResultOK);
  ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
  ReferenceDecryptor reference;
  expectFrame(reference.decrypt(encoder.frameBytes(), encoder.frameLength()), payload);
}

// The leading block is random: two streams under one key differ from their
// first block on, so equal payloads do not show as equal ciphertext.
TEST(ZCryptFrameEncoderTest, StreamsUnderOneKeyDifferFromTheFirstBlock) {
  std::vector<uint8_t> first[2];
  for (auto& bytes : first) {
    ZCryptFrameEncoder encoder;
    ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
    ASSERT_EQ(encoder.encodeFrame("same", 4), kZResultOK);
    bytes.assign(encoder.frameBytes(), encoder.frameBytes() + 16);
  }
  EXPECT_NE(first[0], first[1]);
}

// The unused room of each block is fresh random bytes, frame after frame.
TEST(ZCryptFrameEncoderTest, PaddingIsFreshInEveryFrame) {
  ZCryptFrameEncoder encoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ReferenceDecryptor reference;
  std::vector<std::vector<uint8_t>> paddings;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(encoder.encodeFrame("x", 1), kZResultOK);
    std::vector<uint8_t> plain = reference.decrypt(encoder.frameBytes(), encoder.frameLength());
    if (i == 0) plain.erase(plain.begin(), plain.begin() + 16);
    ASSERT_EQ(plain.size(), 16u);
    paddings.emplace_back(plain.begin() + 3, plain.end());
  }
  EXPECT_NE(paddings[0], paddings[1]);
  EXPECT_NE(paddings[1], paddings[2]);
}

TEST(ZCryptFrameEncoderTest, RefusesWithoutKeyOrWithBadLengths) {
  ZCryptFrameEncoder encoder;
  EXPECT_EQ(encoder.encodeFrame("abc", 3), kZResultNotReady);
  ZCryptFrameEncoder::Mark mark;
  encoder.mark(mark);
  EXPECT_EQ(encoder.rewind(mark), kZResultNotReady);
  EXPECT_EQ(encoder.setKey(kKey, 15), kZResultInvalidArguments);
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> big(ZCryptFrameEncoder::kMaxPayload + 1);
  EXPECT_EQ(encoder.encodeFrame(big.data(), big.size()), kZResultInvalidArguments);
  EXPECT_EQ(encoder.encodeFrame(big.data(), 0), kZResultInvalidArguments);
  EXPECT_EQ(encoder.frameLength(), 0u);
  // None of that disturbed the stream: the first good frame still leads.
  ASSERT_EQ(encoder.encodeFrame("abc", 3), kZResultOK);
  EXPECT_EQ(encoder.frameLength(), 32u);
}

TEST(ZCryptFrameEncoderTest, RewindTakesTheChainBackToTheMark) {
  // Frames encoded after the mark are dropped, as if never encoded; the
  // frame after the rewind continues the chain from the mark, with the
  // leading block when the mark stood before the first frame.
  for (int kept : {0, 2}) {
    ZCryptFrameEncoder encoder;
    ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
    ReferenceDecryptor reference;
    std::vector<uint8_t> plain;
    const std::vector<uint8_t> payload(40, 'k'), dropped(20, 'd');
    for (int i = 0; i < kept; ++i) {
      ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
      plain = reference.decrypt(encoder.frameBytes(), encoder.frameLength());
    }
    ZCryptFrameEncoder::Mark mark;
    encoder.mark(mark);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.encodeFrame(dropped.data(), 20), kZResultOK);
    ASSERT_EQ(encoder.rewind(mark), kZResultOK);
    ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
    EXPECT_EQ(encoder.frameLength(), (kept ? 0u : 16u) + 48u) << kept;
    plain = reference.decrypt(encoder.frameBytes(), encoder.frameLength());
    if (!kept) plain.erase(plain.begin(), plain.begin() + 16);
    expectFrame(plain, payload);
  }
}

// Encrypts a given number of calls, then fails the way a broken cipher does:
// from then on, or only that once.
class FailingCryptor : public ZAESCryptorCBC {
 public:
  explicit FailingCryptor(int goodCalls, bool once = false)
      : m_goodCalls(goodCalls), m_once(once) {}
  ZResult encrypt(const void* input, size_t length, void* output) override {
    const int call = m_calls++;
    if (call == m_goodCalls || (!m_once && call > m_goodCalls)) return kZResultFail;
    if (output && output != input) std::memmove(output, input, length);
    uint8_t* out = static_cast<uint8_t*>(output ? output : const_cast<void*>(input));
    for (size_t i = 0; i < length; ++i) out[i] ^= 0xff;
    return kZResultOK;
  }
  ZResult decrypt(const void*, size_t, void*) override { return kZResultFail; }
  ZResult reset(const uint8_t*) override {
    ++resets;
    return kZResultOK;
  }
  int resets = 0;

 private:
  int m_goodCalls;
  bool m_once;
  int m_calls = 0;
};

TEST(ZCryptFrameEncoderTest, CipherFailureFailsTheFrameAndEveryLaterOne) {
  // Fail at each step of the first frame: leading, header, body, tail block;
  // a step that fails once fails the frame though the later steps work.
  for (bool once : {false, true}) {
    for (int goodCalls = 0; goodCalls < 4; ++goodCalls) {
      SCOPED_TRACE(once ? "once" : "from then on");
      ZCryptFrameEncoder encoder;
      encoder.setCryptor(ZSmartPtr<ZAESCryptorCBC>(new FailingCryptor(goodCalls, once)));
      const std::vector<uint8_t> payload(14 + 16 + 5, 'P');
      EXPECT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultFail) << goodCalls;
      EXPECT_EQ(encoder.frameLength(), 0u);

      encoder.setCryptor(ZSmartPtr<ZAESCryptorCBC>(new FailingCryptor(100)));
      EXPECT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultFail);
      EXPECT_EQ(encoder.frameLength(), 0u);
    }
  }
}

TEST(ZCryptFrameEncoderTest, ACryptorFromOutsideIsNeverRewound) {
  // Restarting it would also restart a direction someone else may use, and
  // its chain's last block is not known: the stream is lost instead, even
  // when it replaced a key of the encoder's own. A key set afterwards does
  // not bring the stream back.
  for (bool keyFirst : {false, true}) {
    SCOPED_TRACE(keyFirst);
    auto* cryptor = new FailingCryptor(100);
    ZCryptFrameEncoder encoder;
    if (keyFirst) ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
    encoder.setCryptor(ZSmartPtr<ZAESCryptorCBC>(cryptor));
    ZCryptFrameEncoder::Mark mark;
    encoder.mark(mark);
    ASSERT_EQ(encoder.encodeFrame("abc", 3), kZResultOK);
    EXPECT_EQ(encoder.rewind(mark), kZResultFail);
    EXPECT_EQ(cryptor->resets, 0);
    EXPECT_EQ(encoder.encodeFrame("abc", 3), kZResultFail);
    EXPECT_EQ(encoder.frameLength(), 0u);
    ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
    EXPECT_EQ(encoder.rewind(mark), kZResultFail);
    EXPECT_EQ(encoder.encodeFrame("abc", 3), kZResultFail);
  }
}

TEST(ZCryptFrameEncoderTest, CryptorThatCouldNotBeCreatedSendsNothing) {
  ZSmartPtr<ZAESCryptorCBC> broken;
  const uint8_t iv[16] = {};
  ZAESCryptorCBC_Apple::create(broken, kKey, 100, iv);
  ZCryptFrameEncoder encoder;
  encoder.setCryptor(broken);
  EXPECT_EQ(encoder.encodeFrame("secret", 6), kZResultFail);
  EXPECT_EQ(encoder.frameLength(), 0u);
}

}  // namespace
