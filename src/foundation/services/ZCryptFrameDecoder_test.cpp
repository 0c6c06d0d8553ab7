/*
 * Checks the decoder against two sources of ciphertext: plaintext frames laid out by hand and
 * encrypted with OpenSSL, and the output of ZCryptFrameEncoder. The hand-built streams start with
 * leadingBlock(), add frames with appendFrame() and pass through referenceEncrypt() as one CBC
 * chain; decodeAll() then alternates read() and consume() until the input or the decoder gives
 * out. Other tests call consume() and consumeInto() directly to pin down how many bytes a call
 * takes at a given position. FailingOnceCryptor supplies a cipher that recovers after one failure,
 * which shows that the decoder itself remembers the failure.
 */
#include "foundation/services/ZCryptFrameDecoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZCryptFrameEncoder.h"

namespace {

const uint8_t kKey[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                          0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// Encrypts hand-built plaintext with OpenSSL, the way a peer would.
std::vector<uint8_t> referenceEncrypt(const std::vector<uint8_t>& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, iv);
  // Padding is off because appendFrame() already fills whole blocks. EVP_EncryptUpdate then puts
  // out all the ciphertext, no final call is needed, and the sizes can be compared below.
  EVP_CIPHER_CTX_set_padding(context, 0);
  std::vector<uint8_t> out(plain.size());
  int moved = 0;
  EVP_EncryptUpdate(context, out.data(), &moved, plain.data(), int(plain.size()));
  EVP_CIPHER_CTX_free(context);
  EXPECT_EQ(size_t(moved), plain.size());
  return out;
}

// Appends a frame's plaintext: header with length, payload, random fill.
void appendFrame(std::vector<uint8_t>& plain, const std::vector<uint8_t>& payload,
                 uint16_t announced) {
  // The length goes in high byte first, as consume() reads it. It is a separate argument so that a
  // test can announce a length that the payload does not have.
  plain.push_back(uint8_t(announced >> 8));
  plain.push_back(uint8_t(announced));
  // The fill below works on the size of the whole vector, so plain must be block-aligned on entry.
  // An empty payload still makes one full block: two length bytes and 14 of fill.
  plain.insert(plain.end(), payload.begin(), payload.end());
  while (plain.size() % 16) plain.push_back(0xee);
}

void appendFrame(std::vector<uint8_t>& plain, const std::vector<uint8_t>& payload) {
  appendFrame(plain, payload, uint16_t(payload.size()));
}

// The content is arbitrary but must not be mistaken for a header: 0x7777 would announce 30583
// bytes, which is within the limit, and everything after it would be misread.
std::vector<uint8_t> leadingBlock() { return std::vector<uint8_t>(16, 0x77); }

// Feeds ciphertext in chunks of the given size and reads all payload.
ZResult decodeAll(ZCryptFrameDecoder& decoder, const std::vector<uint8_t>& cipher, size_t chunk,
                  std::vector<uint8_t>& payload) {
  size_t at = 0;
  // Seven bytes is less than a header's 14, so payload is often handed out over several reads and
  // m_readPosition has to keep its place.
  uint8_t buffer[7];
  for (;;) {
    // Draining comes before feeding, since consume() takes nothing while payload waits. With none
    // waiting and input left it takes at least one byte, so the loop ends.
    while (size_t n = decoder.read(buffer, sizeof buffer))
      payload.insert(payload.end(), buffer, buffer + n);
    if (at == cipher.size()) return decoder.endOfInput();
    const size_t length = std::min(chunk, cipher.size() - at);
    size_t consumed = 0;
    // On failure, payload keeps what was read before it, which the failure tests rely on.
    if (ZResult result = decoder.consume(cipher.data() + at, length, consumed); result.failed())
      return result;
    EXPECT_LE(consumed, length);
    at += consumed;
  }
}

std::vector<uint8_t> randomPayload(std::mt19937& random, size_t length) {
  std::vector<uint8_t> payload(length);
  for (auto& b : payload) b = uint8_t(random());
  return payload;
}

TEST(ZCryptFrameDecoderTest, ReadsFramesBuiltByAPeer) {
  std::mt19937 random(3);
  std::vector<uint8_t> plain = leadingBlock();
  std::vector<uint8_t> expected;
  // The lengths sit on the edges of the layout: 14 is the most a header block holds, 15 needs a
  // first body block, 30 fills that block exactly and 31 starts another. 32766 fills m_body to its
  // end, and the 0 after it checks that the decoder returns to a header.
  for (size_t length : {0, 1, 14, 15, 30, 31, 32, 100, 32766, 0, 3}) {
    const std::vector<uint8_t> payload = randomPayload(random, length);
    appendFrame(plain, payload);
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  // Chunks of 1 and 15 never hold a whole block, so body blocks are gathered in m_block. From 16
  // up the run of whole blocks is used, and the full size decrypts the largest body in one call.
  for (size_t chunk :
       {size_t(1), size_t(15), size_t(16), size_t(17), size_t(4096), cipher.size()}) {
    ZCryptFrameDecoder decoder;
    ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
    std::vector<uint8_t> payload;
    EXPECT_EQ(decodeAll(decoder, cipher, chunk, payload), kZResultOK) << "chunks of " << chunk;
    EXPECT_EQ(payload, expected) << "chunks of " << chunk;
  }
}

// The 32 bytes are the leading block and the empty frame's header. One call takes both because
// neither makes payload available, and the input may end there.
TEST(ZCryptFrameDecoderTest, EmptyFrameYieldsNothingAndTheNextBlockIsAHeader) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, {});
  appendFrame(plain, {'h', 'i'});
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  size_t consumed = 0;
  ASSERT_EQ(decoder.consume(cipher.data(), 32, consumed), kZResultOK);
  EXPECT_EQ(consumed, 32u);
  EXPECT_EQ(decoder.available(), 0u);
  EXPECT_EQ(decoder.endOfInput(), kZResultOK);
  ASSERT_EQ(decoder.consume(cipher.data() + 32, 16, consumed), kZResultOK);
  // The zeroed buffer ends the string for EXPECT_STREQ, as read() copies just the two payload
  // bytes.
  char out[4] = {};
  EXPECT_EQ(decoder.read(out, sizeof out), 2u);
  EXPECT_STREQ(out, "hi");
}

// The header of the 40-byte frame yields 14 bytes, which stops consume() at 32 of the 80 bytes. A
// second call without a read must succeed and take nothing.
TEST(ZCryptFrameDecoderTest, StopsTakingInputWhilePayloadIsAvailable) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, std::vector<uint8_t>(40, 'a'));
  appendFrame(plain, {'b'});
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  size_t consumed = 0;
  ASSERT_EQ(decoder.consume(cipher.data(), cipher.size(), consumed), kZResultOK);
  EXPECT_EQ(consumed, 32u) << "leading block and header only";
  EXPECT_EQ(decoder.available(), 14u);
  size_t again = 0;
  ASSERT_EQ(decoder.consume(cipher.data() + consumed, cipher.size() - consumed, again), kZResultOK);
  EXPECT_EQ(again, 0u);
}

TEST(ZCryptFrameDecoderTest, RoundTripWithTheEncoder) {
  std::mt19937 random(4);
  ZCryptFrameEncoder encoder;
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> cipher, expected;
  for (int i = 0; i < 200; ++i) {
    // Mostly short frames of 1 to 70 bytes, with every seventh drawn from the encoder's whole
    // range starting at 1, so header-only, short and long bodies follow each other in one chain.
    const size_t length =
        1 + (i % 7 == 0 ? random() % ZCryptFrameEncoder::kMaxPayload : random() % 70);
    const std::vector<uint8_t> payload = randomPayload(random, length);
    ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
    // No leading block is added here, so the one the decoder discards has to come from the
    // encoder's own output.
    cipher.insert(cipher.end(), encoder.frameBytes(), encoder.frameBytes() + encoder.frameLength());
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  std::vector<uint8_t> payload;
  EXPECT_EQ(decodeAll(decoder, cipher, 1000, payload), kZResultOK);
  EXPECT_EQ(payload, expected);
}

// Arrivals of every size: a body block begun by one arrival and finished by
// a long one must be completed first, not skipped by the run of whole blocks.
TEST(ZCryptFrameDecoderTest, ArrivalsSplittingBlocksRoundTrip) {
  std::mt19937 random(7);
  ZCryptFrameEncoder encoder;
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(encoder.setKey(kKey, sizeof kKey), kZResultOK);
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> cipher, expected;
  for (int i = 0; i < 60; ++i) {
    const std::vector<uint8_t> payload = randomPayload(random, 1 + random() % 300);
    ASSERT_EQ(encoder.encodeFrame(payload.data(), payload.size()), kZResultOK);
    cipher.insert(cipher.end(), encoder.frameBytes(), encoder.frameBytes() + encoder.frameLength());
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  std::vector<uint8_t> payload;
  size_t at = 0;
  uint8_t buffer[64];
  while (at < cipher.size()) {
    // Suppose 5 bytes arrive at the start of a body block and 60 come next. The decoder must first
    // take 11 to finish the block; a run started at once would begin 5 bytes into it and garble
    // the payload.
    const size_t length = std::min<size_t>(1 + random() % 60, cipher.size() - at);
    size_t consumed = 0;
    ASSERT_EQ(decoder.consume(cipher.data() + at, length, consumed), kZResultOK);
    at += consumed;
    while (size_t n = decoder.read(buffer, sizeof buffer))
      payload.insert(payload.end(), buffer, buffer + n);
  }
  EXPECT_EQ(decoder.endOfInput(), kZResultOK);
  EXPECT_EQ(payload, expected);
}

TEST(ZCryptFrameDecoderTest, InputEndingInsideAFrameIsIncomplete) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, std::vector<uint8_t>(50, 'z'));
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  // Cut inside the leading block, inside the header, after the header, and
  // one byte short of the end.
  for (size_t cut : {size_t(5), size_t(20), size_t(32), cipher.size() - 1}) {
    ZCryptFrameDecoder decoder;
    ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
    std::vector<uint8_t> payload;
    const std::vector<uint8_t> truncated(cipher.begin(), cipher.begin() + cut);
    EXPECT_EQ(decodeAll(decoder, truncated, 16, payload), kZResultIncomplete) << "cut at " << cut;
  }
}

TEST(ZCryptFrameDecoderTest, ImpossibleLengthFailsForGood) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, {'o', 'k'});
  // 40000 fits the 16-bit length field but is over the limit of 32766. The good frame before it
  // must still be delivered, and the well-formed one after it must not be read.
  appendFrame(plain, std::vector<uint8_t>(14, 'x'), 40000);
  appendFrame(plain, {'n', 'o'});
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> payload;
  ZLogCapture log;
  EXPECT_EQ(decodeAll(decoder, cipher, cipher.size(), payload), kZResultOverflow);
  EXPECT_TRUE(log.contains("frame length 40000 is over 32766, the stream is out of step"));
  EXPECT_EQ(payload, (std::vector<uint8_t>{'o', 'k'}));
  size_t consumed = 0;
  // Offset 48 is the start of the last frame, a valid header on its own, yet the stored failure is
  // returned before any byte is taken.
  EXPECT_EQ(decoder.consume(cipher.data() + 48, 16, consumed), kZResultOverflow);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(decoder.available(), 0u);
}

TEST(ZCryptFrameDecoderTest, LargestLengthAWriterUsesIsAccepted) {
  std::vector<uint8_t> plain = leadingBlock();
  // With its two length bytes this payload is 32768 bytes, exactly 2048 blocks, so the frame has
  // no fill and its last block counts in full.
  appendFrame(plain, std::vector<uint8_t>(ZCryptFrameDecoder::kMaxPayload, 'm'));
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> payload;
  EXPECT_EQ(decodeAll(decoder, cipher, 777, payload), kZResultOK);
  EXPECT_EQ(payload.size(), ZCryptFrameDecoder::kMaxPayload);
}

TEST(ZCryptFrameDecoderTest, CipherFailureHandsOutNothing) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, {'s', 'e', 'c'});
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZSmartPtr<ZAESCryptorCBC> broken;
  const uint8_t iv[16] = {};
  ZAESCryptorCBC_Apple::create(broken, kKey, 100, iv);
  ZCryptFrameDecoder decoder;
  decoder.setCryptor(broken);
  size_t consumed = 0;
  // The expected result is kZResultFail, not kZResultNotReady: a cryptor is set, and it fails on
  // the leading block, before any header is read. The second call returns the stored failure.
  EXPECT_EQ(decoder.consume(cipher.data(), cipher.size(), consumed), kZResultFail);
  EXPECT_EQ(decoder.available(), 0u);
  EXPECT_EQ(decoder.consume(cipher.data(), cipher.size(), consumed), kZResultFail);
}

// A real cipher that fails one decrypt call and works again after it.
class FailingOnceCryptor : public ZAESCryptorCBC {
 public:
  // Calls are counted from 1, and m_inner starts with the key and IV of referenceEncrypt(), so the
  // calls that do not fail give real plaintext.
  explicit FailingOnceCryptor(int failingCall) : m_failingCall(failingCall) {
    const uint8_t iv[16] = {};
    ZAESCryptorCBC_Apple::create(m_inner, kKey, 128, iv);
  }
  ZResult encrypt(const void* input, size_t length, void* output) override {
    return m_inner->encrypt(input, length, output);
  }
  ZResult decrypt(const void* input, size_t length, void* output) override {
    // A failing call may still have written: what it wrote must not leak.
    if (++m_calls == m_failingCall) {
      // The inner cipher really decrypts, which leaves plaintext in the output and moves the chain
      // on, so later calls would succeed if the decoder made them.
      EXPECT_EQ(m_inner->decrypt(input, length, output), kZResultOK);
      return kZResultFail;
    }
    return m_inner->decrypt(input, length, output);
  }
  ZResult reset(const uint8_t* iv) override { return m_inner->reset(iv); }

 private:
  ZSmartPtr<ZAESCryptorCBC> m_inner;
  int m_failingCall;
  int m_calls = 0;
};

// Once the cipher has failed, the stream stays failed even if the cipher
// would work again: a gap in the chain would hand out garbage.
TEST(ZCryptFrameDecoderTest, CipherFailureIsFinal) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, std::vector<uint8_t>(40, 'p'));
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  // Call 2 decrypts the frame's header block, call 3 its body in one run.
  for (int failingCall : {2, 3}) {
    SCOPED_TRACE(failingCall);
    ZCryptFrameDecoder decoder;
    // The temporary pointer is gone after this statement; the reference the decoder retains keeps
    // the cryptor alive.
    decoder.setCryptor(ZSmartPtr<ZAESCryptorCBC>(new FailingOnceCryptor(failingCall)));
    std::vector<uint8_t> payload;
    EXPECT_EQ(decodeAll(decoder, cipher, cipher.size(), payload), kZResultFail);
    // If call 2 fails nothing has been read; if call 3 fails the header's 14 bytes are already
    // out, and nothing may follow them.
    EXPECT_LE(payload.size(), 14u);
    size_t consumed = 0;
    EXPECT_EQ(decoder.consume(cipher.data() + 32, cipher.size() - 32, consumed), kZResultFail);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(decoder.available(), 0u);
    // After a failed header block the decoder stands at a header with nothing collected, which
    // would pass for a good end if the stored failure were not checked first.
    EXPECT_EQ(decoder.endOfInput(), kZResultFail);
  }
}

// The same through consumeInto, which decrypts body blocks straight into
// the caller's buffer.
TEST(ZCryptFrameDecoderTest, CipherFailureInADirectRunIsFinal) {
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, std::vector<uint8_t>(40, 'p'));
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  decoder.setCryptor(ZSmartPtr<ZAESCryptorCBC>(new FailingOnceCryptor(3)));
  size_t consumed = 0;
  ASSERT_EQ(decoder.consume(cipher.data(), 32, consumed), kZResultOK);
  ASSERT_EQ(consumed, 32u);
  uint8_t header[14];
  // The header's payload must be read first, or consumeInto() would return kZResultOK with nothing
  // taken and the cipher's third call would not happen.
  ASSERT_EQ(decoder.read(header, sizeof header), 14u);
  uint8_t out[32] = {};
  size_t written = 1;
  // The body is 32 bytes and its last block is held back, so the run is 16 bytes. The cipher
  // decrypts them into out before it reports failure, and the decoder has to wipe them.
  EXPECT_EQ(decoder.consumeInto(cipher.data() + 32, 32, consumed, out, sizeof out, written),
            kZResultFail);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(std::count(out, out + sizeof out, 'p'), 0) << "plaintext of a failed run left behind";
  EXPECT_EQ(decoder.consume(cipher.data() + 32, 32, consumed), kZResultFail);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(decoder.available(), 0u);
  // The cipher would work again; the direct run still refuses.
  EXPECT_EQ(decoder.consumeInto(cipher.data() + 32, 32, consumed, out, sizeof out, written),
            kZResultFail);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(consumed, 0u);
}

// consumeInto() decrypts straight into the caller's buffer only from a body
// block's start, with nothing waiting and more than the last block left;
// anywhere else it takes nothing, or bytes would come out of order or
// shifted.
TEST(ZCryptFrameDecoderTest, DirectRunsStartOnlyInsideABody) {
  std::mt19937 random(11);
  const std::vector<uint8_t> first = randomPayload(random, 100), second = randomPayload(random, 40);
  std::vector<uint8_t> plain = leadingBlock();
  appendFrame(plain, first);
  appendFrame(plain, second);
  const std::vector<uint8_t> cipher = referenceEncrypt(plain);
  ZCryptFrameDecoder decoder;
  ASSERT_EQ(decoder.setKey(kKey, sizeof kKey), kZResultOK);
  std::vector<uint8_t> got;
  uint8_t out[256];
  size_t at = 0, consumed = 0, written = 0;
  auto takeNothing = [&](const char* where) {
    SCOPED_TRACE(where);
    // Both counts start at 1 so that the checks show consumeInto() setting them to 0. Since
    // nothing is taken, at stays where it is.
    written = consumed = 1;
    EXPECT_EQ(decoder.consumeInto(cipher.data() + at, cipher.size() - at, consumed, out,
                                  sizeof out, written),
              kZResultOK);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(written, 0u);
  };
  // ASSERT_EQ leaves just the lambda on failure, not the test, and needs it to return void.
  auto feed = [&](size_t length) {
    ASSERT_EQ(decoder.consume(cipher.data() + at, length, consumed), kZResultOK);
    at += consumed;
    while (size_t n = decoder.read(out, sizeof out)) got.insert(got.end(), out, out + n);
  };
  takeNothing("before the first header");
  ASSERT_EQ(decoder.consume(cipher.data(), 32, consumed), kZResultOK);
  at = 32;
  ASSERT_EQ(decoder.available(), 14u);
  takeNothing("with the header's payload waiting");
  // Feeding no bytes takes no ciphertext; it just drains the 14 header bytes into got.
  feed(0);
  // Eight bytes are too few for a run, so they wait in m_block. The next eight complete the first
  // of the six body blocks and leave 80 bytes of the frame.
  feed(8);
  takeNothing("inside a body block");
  feed(8);
  // Three body blocks run straight; the last two wait for the usual way.
  ASSERT_EQ(decoder.consumeInto(cipher.data() + at, 48, consumed, out, sizeof out, written),
            kZResultOK);
  ASSERT_EQ(written, 48u);
  at += consumed;
  got.insert(got.end(), out, out + written);
  // Two blocks remain and the last is held back, which allows 16 bytes; 20 bytes of room rounded
  // down to whole blocks gives the same.
  ASSERT_EQ(decoder.consumeInto(cipher.data() + at, cipher.size() - at, consumed, out, 20, written),
            kZResultOK);
  ASSERT_EQ(written, 16u) << "whole blocks within the room given";
  at += consumed;
  got.insert(got.end(), out, out + written);
  takeNothing("at the frame's last block");
  // The last block holds 6 payload bytes and 10 of fill, and consume() trims the fill: 14 + 16 +
  // 48 + 16 + 6 = 100.
  feed(16);
  takeNothing("at the next header");
  while (at < cipher.size()) feed(cipher.size() - at);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(decoder.endOfInput(), kZResultOK);
}

TEST(ZCryptFrameDecoderTest, RefusesWithoutKey) {
  ZCryptFrameDecoder decoder;
  uint8_t block[16] = {};
  // The counts start nonzero to show that a refused call still resets them.
  size_t consumed = 1;
  EXPECT_EQ(decoder.consume(block, sizeof block, consumed), kZResultNotReady);
  EXPECT_EQ(consumed, 0u);
  uint8_t out[16];
  size_t written = 1;
  EXPECT_EQ(decoder.consumeInto(block, sizeof block, consumed, out, sizeof out, written),
            kZResultNotReady);
  EXPECT_EQ(written, 0u);
  // Keys of 8 and 15 bytes are under the 16 that AES-128 needs. They are refused before a cryptor
  // is made, so the decoder is still without one below.
  EXPECT_EQ(decoder.setKey(kKey, 8), kZResultInvalidArguments);
  EXPECT_EQ(decoder.setKey(kKey, 15), kZResultInvalidArguments);
  EXPECT_EQ(decoder.consume(block, sizeof block, consumed), kZResultNotReady);
}

}  // namespace
