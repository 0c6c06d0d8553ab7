/*
 * Parses CBC frames as a small state machine: m_discard drops the stream's first block, m_atHeader
 * tells whether the next block opens a frame, and m_frameRemainder counts the body ciphertext
 * still to come. A caller sets a cryptor, then alternates consume() and read(), because consume()
 * takes nothing until m_available is back to 0; consumeInto() can stand in for that pair in the
 * middle of a body. Both drive one cipher chain, so ciphertext must arrive in stream order. Cipher
 * failures and impossible lengths go through fail(), and later calls return that stored result.
 */
#include "foundation/services/ZCryptFrameDecoder.h"

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"

namespace {

const char kTag[] = "CryptInputStream";

// The longest body: a frame of the largest payload less its header block.
constexpr size_t kMaxBody = ZCryptFrameDecoder::kMaxPayload + 2 - ZCryptFrameDecoder::kBlockSize;

}  // namespace

ZCryptFrameDecoder::ZCryptFrameDecoder() : m_body(new uint8_t[kMaxBody]) {}

ZCryptFrameDecoder::~ZCryptFrameDecoder() {
  OPENSSL_cleanse(m_block, sizeof m_block);
  OPENSSL_cleanse(m_body.get(), kMaxBody);
}

ZResult ZCryptFrameDecoder::setKey(const void* key, size_t keyLength) {
  if (keyLength < 16) return kZResultInvalidArguments;
  // The IV affects the plaintext of the chain's first block alone, and a new decoder discards that
  // block.
  static const uint8_t kZeroIV[16] = {};
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, key, 128, kZeroIV);
  setCryptor(cryptor);
  return kZResultOK;
}

void ZCryptFrameDecoder::setCryptor(ZAESCryptorCBC* cryptor) { m_cryptor = cryptor; }

void ZCryptFrameDecoder::fail(ZResult result) {
  m_failure = result;
  m_available = 0;
  OPENSSL_cleanse(m_block, sizeof m_block);
  OPENSSL_cleanse(m_body.get(), kMaxBody);
}

ZResult ZCryptFrameDecoder::decryptBlock() {
  m_collected = 0;
  m_readPosition = m_block;
  // With a null output the cipher works in place: the plaintext is read from m_block afterwards.
  const ZResult result = m_cryptor->decrypt(m_block, kBlockSize, nullptr);
  if (result.failed()) {
    zLog(kTag, this, 1, "cannot decrypt a block (%d), the stream stops", int32_t(result));
    fail(result);
  }
  return result;
}

ZResult ZCryptFrameDecoder::decryptBody(const uint8_t* cipher, size_t length) {
  m_readPosition = m_body.get();
  const ZResult result = m_cryptor->decrypt(cipher, length, m_body.get());
  if (result.failed()) {
    zLog(kTag, this, 1, "cannot decrypt a block (%d), the stream stops", int32_t(result));
    fail(result);
  }
  return result;
}

ZResult ZCryptFrameDecoder::consume(const void* bytes, size_t length, size_t& consumed) {
  consumed = 0;
  if (m_failure.failed()) return m_failure;
  if (!m_cryptor) return kZResultNotReady;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);

  while (m_available == 0 && consumed < length) {
    // The body's whole blocks at hand go through the cipher at once.
    if (!m_atHeader && m_collected == 0 && length - consumed >= kBlockSize) {
      uint64_t run = (length - consumed) & ~uint64_t(kBlockSize - 1);
      if (run > m_frameRemainder) run = m_frameRemainder;
      if (ZResult result = decryptBody(in + consumed, size_t(run)); result.failed())
        return result;
      consumed += run;
      m_frameRemainder -= run;
      // When the run ends the frame, the last block counts for its payload alone. A 100-byte
      // payload has 96 body bytes: 96 - 16 + 6 = 86, which with the header's 14 makes 100.
      m_available = m_frameRemainder == 0 ? run - kBlockSize + m_lastBlockPayload : run;
      if (m_frameRemainder == 0) m_atHeader = true;
      continue;
    }
    // Inside a frame no block may reach past the frame's end.
    uint64_t want = kBlockSize - m_collected;
    if (!m_atHeader && want > m_frameRemainder) want = m_frameRemainder;
    const uint64_t take = length - consumed < want ? length - consumed : want;
    std::memcpy(m_block + m_collected, in + consumed, take);
    m_collected += take;
    consumed += take;
    if (!m_atHeader) m_frameRemainder -= take;
    if (m_collected < kBlockSize) continue;

    if (ZResult result = decryptBlock(); result.failed()) return result;

    if (!m_atHeader) {
      m_available = m_frameRemainder == 0 ? m_lastBlockPayload : kBlockSize;
      if (m_frameRemainder == 0) m_atHeader = true;
      continue;
    }
    // The first block is dropped only after decryption, because CBC needs its ciphertext to
    // decrypt the block that follows.
    if (m_discard) {
      m_discard = false;
      continue;
    }
    const uint64_t payload = uint64_t(m_block[0]) << 8 | m_block[1];
    // This limit also keeps the body within m_body: a payload of 32766 has 32752 body bytes,
    // exactly kMaxBody.
    if (payload > kMaxPayload) {
      zLog(kTag, this, 1, "frame length %u is over %u, the stream is out of step",
           unsigned(payload), unsigned(kMaxPayload));
      fail(kZResultOverflow);
      return m_failure;
    }
    m_readPosition = m_block + 2;
    // Up to 14 bytes fit beside the two length bytes. With 0, m_available stays 0 and the loop
    // goes on to the next header.
    if (payload <= 14) {
      m_available = payload;
      continue;
    }
    m_available = 14;
    m_atHeader = false;
    // This is payload + 2 rounded up to whole blocks, less the header block: 15 and 30 give 16, 31
    // gives 32.
    m_frameRemainder = (payload + 1) & ~uint64_t(kBlockSize - 1);
    const uint64_t last = (payload - 14) % kBlockSize;
    m_lastBlockPayload = last ? last : kBlockSize;
  }
  return kZResultOK;
}

ZResult ZCryptFrameDecoder::consumeInto(const void* bytes, size_t length, size_t& consumed,
                                        void* output, size_t capacity, size_t& written) {
  consumed = written = 0;
  if (m_failure.failed()) return m_failure;
  if (!m_cryptor) return kZResultNotReady;
  if (m_available > 0 || m_atHeader || m_collected > 0 || m_frameRemainder <= kBlockSize)
    return kZResultOK;
  // The last block carries padding after the payload: it goes the usual way.
  uint64_t run = m_frameRemainder - kBlockSize;
  if (run > length) run = length;
  if (run > capacity) run = capacity;
  run &= ~uint64_t(kBlockSize - 1);
  if (run == 0) return kZResultOK;
  const ZResult result = m_cryptor->decrypt(bytes, size_t(run), output);
  if (result.failed()) {
    zLog(kTag, this, 1, "cannot decrypt a block (%d), the stream stops", int32_t(result));
    // A failing cipher may already have written plaintext here, and fail() clears just the
    // decoder's own buffers.
    OPENSSL_cleanse(output, size_t(run));
    fail(result);
    return result;
  }
  m_frameRemainder -= run;
  consumed = written = size_t(run);
  return kZResultOK;
}

size_t ZCryptFrameDecoder::read(void* buffer, size_t capacity) {
  const size_t count = capacity < m_available ? capacity : size_t(m_available);
  if (count == 0) return 0;
  std::memcpy(buffer, m_readPosition, count);
  m_readPosition += count;
  m_available -= count;
  return count;
}

ZResult ZCryptFrameDecoder::endOfInput() const {
  if (m_failure.failed()) return m_failure;
  // Payload may still be unread here: m_atHeader turns true as soon as the frame's last block is
  // decrypted.
  if (m_atHeader && m_collected == 0) return kZResultOK;
  zLog(kTag, this, 1, "the input ended inside a frame");
  return kZResultIncomplete;
}
