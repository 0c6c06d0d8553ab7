/*
 * Encrypts payloads frame by frame into one reused buffer, m_frame. A cryptor must be installed
 * through setKey or setCryptor before encodeFrame, which assembles header and tail in a stack
 * block over filler from randomBlock and passes everything to encryptBlocks in stream order, since
 * each CBC block depends on the one before. m_first and m_lastBlock record the position that mark
 * copies out and rewind restores. m_failure, once set, is never cleared and is checked first by
 * both encodeFrame and rewind.
 */
#include "foundation/services/ZCryptFrameEncoder.h"

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZRandomStream.h"

namespace {

const char kTag[] = "CryptOutputStream";

}  // namespace

// The frame buffer is reserved once for the largest frame and never shrinks.
ZCryptFrameEncoder::ZCryptFrameEncoder() : m_frame(ZVectorGrowPowersOfTwo | ZVectorNeverShrink) {
  // Room for the leading block plus the largest frame: 16 + 32768 = 32784 bytes.
  m_frame.reserve(kBlockSize + frameSize(kMaxPayload));
  ZRandomStream::create(m_random);
}

ZCryptFrameEncoder::~ZCryptFrameEncoder() { OPENSSL_cleanse(m_randomPool, sizeof m_randomPool); }

ZResult ZCryptFrameEncoder::setKey(const void* key, size_t keyLength) {
  if (keyLength < 16) return kZResultInvalidArguments;
  static const uint8_t kZeroIV[16] = {};
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, key, 128, kZeroIV);
  setCryptor(cryptor);
  // Must follow setCryptor, which clears the flag.
  m_ownCryptor = true;
  // Matches the zero IV, so a mark taken before the next frame rewinds to the start of this chain.
  // m_first stays as it is: a new key in mid-stream brings no second leading block.
  std::memset(m_lastBlock, 0, kBlockSize);
  return kZResultOK;
}

void ZCryptFrameEncoder::setCryptor(ZAESCryptorCBC* cryptor) {
  m_cryptor = cryptor;
  m_ownCryptor = false;
}

void ZCryptFrameEncoder::mark(Mark& out) const {
  out.first = m_first;
  std::memcpy(out.lastBlock, m_lastBlock, kBlockSize);
}

ZResult ZCryptFrameEncoder::rewind(const Mark& mark) {
  if (m_failure.failed()) return m_failure;
  if (!m_cryptor) return kZResultNotReady;
  if (!m_ownCryptor) {
    zLog(kTag, this, 1, "cannot take back frames of a shared cryptor, the stream stops");
    m_failure = kZResultFail;
    return m_failure;
  }
  // CBC needs only the previous ciphertext block to go on, so that block serves as the IV.
  const ZResult result = m_cryptor->reset(mark.lastBlock);
  if (result.failed()) {
    m_failure = result;
    return result;
  }
  m_first = mark.first;
  std::memcpy(m_lastBlock, mark.lastBlock, kBlockSize);
  return kZResultOK;
}

ZResult ZCryptFrameEncoder::encryptBlocks(const void* input, size_t length, uint8_t* output) {
  const ZResult result = m_cryptor->encrypt(input, length, output);
  if (result.failed()) m_failure = result;
  return result;
}

ZResult ZCryptFrameEncoder::randomBlock(uint8_t* block) {
  if (m_randomLeft < kBlockSize) {
    if (!m_random) return kZResultFail;
    uint64_t count = 0;
    const ZResult result = m_random->readFully(m_randomPool, kRandomPoolSize, &count);
    if (result.failed()) return result;
    // A short read counts as failure; m_randomLeft is still 0, so the partial bytes are not handed
    // out.
    if (count != kRandomPoolSize) return kZResultFail;
    m_randomLeft = kRandomPoolSize;
  }
  // The pool is used front to back: with 1008 bytes left, the next block starts at offset 16.
  uint8_t* taken = m_randomPool + kRandomPoolSize - m_randomLeft;
  std::memcpy(block, taken, kBlockSize);
  OPENSSL_cleanse(taken, kBlockSize);
  m_randomLeft -= kBlockSize;
  return kZResultOK;
}

ZResult ZCryptFrameEncoder::encodeFrame(const void* payload, size_t length) {
  // Emptied before the checks, so a refused call does not leave the previous frame readable.
  m_frame.setLength(0);
  if (m_failure.failed()) return m_failure;
  if (!m_cryptor) return kZResultNotReady;
  if (length == 0 || length > kMaxPayload) return kZResultInvalidArguments;

  const uint8_t* in = static_cast<const uint8_t*>(payload);
  const size_t lead = m_first ? kBlockSize : 0;
  m_frame.setLength(lead + frameSize(length));
  uint8_t* out = m_frame.bytes;
  uint8_t block[kBlockSize];
  ZResult result = kZResultOK;

  if (m_first) {
    result = randomBlock(block);
    if (result.succeeded()) result = encryptBlocks(block, kBlockSize, out);
    out += kBlockSize;
  }

  const size_t headerPayload = length < 14 ? length : 14;
  // Random bytes fill the whole block first and the payload overwrites its part: for length 3,
  // bytes 0 to 4 are set and 5 to 15 stay random.
  if (result.succeeded()) result = randomBlock(block);
  if (result.succeeded()) {
    block[0] = uint8_t(length >> 8);
    block[1] = uint8_t(length);
    std::memcpy(block + 2, in, headerPayload);
    result = encryptBlocks(block, kBlockSize, out);
    out += kBlockSize;
  }

  // For length 35 the header takes 14 and leaves 21: 16 go as a body block, 5 into the tail, 48
  // bytes in all.
  const size_t rest = length - headerPayload;
  const size_t whole = rest / kBlockSize * kBlockSize;
  if (result.succeeded() && whole) {
    result = encryptBlocks(in + headerPayload, whole, out);
    out += whole;
  }

  const size_t tail = rest - whole;
  if (result.succeeded() && tail) {
    result = randomBlock(block);
    if (result.succeeded()) {
      std::memcpy(block, in + headerPayload + whole, tail);
      result = encryptBlocks(block, kBlockSize, out);
    }
  }

  OPENSSL_cleanse(block, sizeof block);
  if (result.failed()) {
    // Part of the frame may hold plaintext or a broken chain.
    zLog(kTag, this, 1, "cannot encrypt a frame (%d), the stream stops", int32_t(result));
    // Also records a failed random read, which encryptBlocks never sees.
    m_failure = result;
    // Wiped before the length is reset, because the length says how much to wipe.
    OPENSSL_cleanse(m_frame.bytes, size_t(m_frame.length));
    m_frame.setLength(0);
    return result;
  }
  std::memcpy(m_lastBlock, m_frame.bytes + m_frame.length - kBlockSize, kBlockSize);
  m_first = false;
  return kZResultOK;
}
