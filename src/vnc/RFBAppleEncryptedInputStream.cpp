#include "vnc/RFBAppleEncryptedInputStream.h"

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZSHA.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBAppleEncryptedInputStream);

namespace {
constexpr const char* kTag = "RFBAppleEncryptedInputStream";
constexpr size_t kDigestLength = 20;
}  // namespace

RFBAppleEncryptedInputStream::RFBAppleEncryptedInputStream(ZInputStream* inner,
                                                           ZAESCryptorCBC* cryptor)
    : m_inner(inner), m_cryptor(cryptor) {
  initRecursiveMutex(&m_mutex);
  ZSHA::createSHA1(m_sha);
  zLog(kTag, this, 3, "constructor.");
}

RFBAppleEncryptedInputStream::~RFBAppleEncryptedInputStream() {
  zLog(kTag, this, 3, "destructor.");
  // Plaintext of the session does not outlive the stream.
  zeroMemory(m_plain, sizeof m_plain);
  zeroMemory(m_packet, sizeof m_packet);
  pthread_mutex_destroy(&m_mutex);
}

ZSmartPtr<ZInputStream> RFBAppleEncryptedInputStream::innerToWaitOn(ZResult& ready) {
  ZLockGuard guard(&m_mutex);
  ready = m_plainCount ? kZResultOK : m_inner ? kZResultSocketEmpty : kZResultFail;
  return m_plainCount ? nullptr : m_inner;
}

// The inner wait may block for long: it runs without the mutex, so that
// cancel() and readers get in.
ZResult RFBAppleEncryptedInputStream::waitForDataWithTimeout(double seconds) {
  ZResult ready;
  ZSmartPtr<ZInputStream> inner = innerToWaitOn(ready);
  return inner ? inner->waitForDataWithTimeout(seconds) : ready;
}

ZResult RFBAppleEncryptedInputStream::waitForDataOrWake(double seconds, const ZWakeEvent& wake) {
  ZResult ready;
  ZSmartPtr<ZInputStream> inner = innerToWaitOn(ready);
  return inner ? inner->waitForDataOrWake(seconds, wake) : ready;
}

ZResult RFBAppleEncryptedInputStream::cancel() {
  setCancelled();
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZInputStream> inner = m_inner;
  guard.unlock();
  return inner ? inner->cancel() : ZResult(kZResultOK);
}

ZResult RFBAppleEncryptedInputStream::receive(size_t wanted) {
  while (m_packetReceived < wanted) {
    uint64_t count = 0;
    ZResult result = m_inner->read(m_packet + m_packetReceived, wanted - m_packetReceived, &count);
    if (result.failed()) return result;
    if (count == 0) return kZResultSocketEmpty;
    m_packetReceived += count;
  }
  return kZResultOK;
}

ZResult RFBAppleEncryptedInputStream::openPacket() {
  const size_t a = rfbGet16(m_packet);
  uint8_t* body = m_packet + 2;
  if (m_cryptor->decrypt(body, a, nullptr).failed()) {
    zLog(kTag, this, 1, "encrypted stream corruption!");
    return kZResultFail;
  }
  const size_t n = rfbGet16(body);
  if (n > kMaxPlainLength || n > a - kOverhead) {
    zLog(kTag, this, 1, "invalid decrypted packet size!");
    return kZResultFail;
  }
  uint8_t sequence[4];
  rfbPut32(sequence, m_sequence);
  uint8_t digest[kDigestLength];
  m_sha->reset();
  ignoreResult(m_sha->update(sequence, sizeof sequence),
               "hashing into memory cannot fail once the context exists");
  ignoreResult(m_sha->update(body, a - kDigestLength),
               "hashing into memory cannot fail once the context exists");
  if (m_sha->finishInto(digest, sizeof digest).failed() ||
      CRYPTO_memcmp(digest, body + a - kDigestLength, kDigestLength) != 0) {
    zLog(kTag, this, 1, "encrypted stream corruption!");
    return kZResultFail;
  }
  ++m_sequence;
  if (m_plainCount + n > kPlainBufferSize) {
    zLog(kTag, this, 1, "buffer overflow.");
    return kZResultFail;
  }
  // Move the leftover forward only when the new bytes would not fit
  // behind it: once per packet at most, never per read.
  if (m_plainStart + m_plainCount + n > kPlainBufferSize) {
    std::memmove(m_plain, m_plain + m_plainStart, m_plainCount);
    m_plainStart = 0;
  }
  std::memcpy(m_plain + m_plainStart + m_plainCount, body + 2, n);
  m_plainCount += n;
  m_packetReceived = 0;
  return kZResultOK;
}

ZResult RFBAppleEncryptedInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  ZLockGuard guard(&m_mutex);
  if (isCancelled()) return kZResultCancelled;
  if (!m_inner || !m_cryptor || !m_sha) return kZResultFail;

  // One packet per read once it gave plaintext: the buffer then never
  // holds more than a packet's worth beyond what the caller asked for.
  bool opened = false;
  while (m_plainCount < length && !(opened && m_plainCount)) {
    ZResult result = receive(2);
    if (result.succeeded()) {
      const size_t a = rfbGet16(m_packet);
      // Whole cipher blocks, room for the length and the digest, and no
      // more than one packet's worth.
      if (a > kMaxEncryptedLength || a < 32 || a % 16 != 0) {
        zLog(kTag, this, 1, "invalid encrypted packet size!");
        return kZResultFail;
      }
      result = receive(2 + a);
    }
    // What is buffered goes out first; the end or a failure of the inner
    // stream is reported by the next read.
    if (result.failed() && m_plainCount) break;
    if (result.failed()) return result;
    result = openPacket();
    if (result.failed()) return result;
    opened = true;
  }

  const size_t count = length < m_plainCount ? static_cast<size_t>(length) : m_plainCount;
  std::memcpy(buffer, m_plain + m_plainStart, count);
  m_plainStart += count;
  m_plainCount -= count;
  if (m_plainCount == 0) m_plainStart = 0;
  addBytesRead(count);
  if (bytesRead) *bytesRead = count;
  return kZResultOK;
}
