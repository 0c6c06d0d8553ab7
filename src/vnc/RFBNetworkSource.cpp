/*
 * Forwards an RFB session's reads to an inner stream and keeps the byte total, the last full-read
 * failure and two growable scratch buffers. A plain read() passes one call through, while
 * readExactly() and readExactlyInto() collect a whole length and both settle the outcome in
 * finishRead(). readIntoBuffer() puts growBuffer() in front of readExactly().
 * enableAppleEncryption() replaces the inner stream in place, so the same calls deliver decrypted
 * bytes from then on.
 */
#include "vnc/RFBNetworkSource.h"

#include <cstring>
#include <new>

#include "foundation/ZInputStreamReading.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "vnc/RFBAppleEncryptedInputStream.h"

Z_CLASS_NAME_DEF(RFBNetworkSource);

namespace {
constexpr const char* kTag = "RFBNetworkSource";
}

RFBNetworkSource::RFBNetworkSource(ZInputStream* inner) : m_inner(inner) {
  // If this allocation fails the size stays 0, so readIntoBuffer() without growing refuses every
  // length but 0; a later growBuffer() tries again.
  ignoreResult(grow(m_networkBuffer, m_networkBufferSize, kInitialBufferSize),
               "a buffer that cannot grow keeps its size; reads larger than it fail there");
  if (m_zlibBuffer) {
    zLog(kTag, this, 3, "zlib buffer already allocated.");
  } else {
    ignoreResult(grow(m_zlibBuffer, m_zlibBufferSize, kInitialBufferSize),
                 "a buffer that cannot grow keeps its size; reads larger than it fail there");
    zLog(kTag, this, 3, "zlib buffer allocated, size %ld.", static_cast<long>(m_zlibBufferSize));
  }
}

RFBNetworkSource::~RFBNetworkSource() = default;

ZResult RFBNetworkSource::waitForDataWithTimeout(double seconds) {
  if (!m_inner) return kZResultFail;
  return m_inner->waitForDataWithTimeout(seconds);
}

ZResult RFBNetworkSource::waitForDataOrWake(double seconds, const ZWakeEvent& wake) {
  if (!m_inner) return kZResultFail;
  return m_inner->waitForDataOrWake(seconds, wake);
}

ZResult RFBNetworkSource::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (!m_inner) return kZResultFail;
  ZResult result = m_inner->read(buffer, length, bytesRead);
  if (result.succeeded() && bytesRead) addBytesRead(*bytesRead);
  return result;
}

ZResult RFBNetworkSource::cancel() {
  // The source's own flag is set first, so it counts as cancelled even without an inner stream to
  // tell.
  setCancelled();
  if (!m_inner) return kZResultOK;
  return m_inner->cancel();
}

void RFBNetworkSource::setTimeout(double seconds) {
  // The base class keeps the value too, because enableAppleEncryption() reads it back through
  // timeout() for the stream it puts in.
  ZInputStream::setTimeout(seconds);
  if (m_inner) m_inner->setTimeout(seconds);
}

ZResult RFBNetworkSource::readExactly(void* buffer, uint64_t length) {
  if (!m_inner) return kZResultFail;
  if (length == 0) return kZResultOK;
  uint64_t count = 0;
  const ZResult result = m_inner->readFully(buffer, length, &count);
  return finishRead(result, count, length);
}

ZResult RFBNetworkSource::readExactlyInto(Target& target, uint64_t length, uint64_t* done) {
  *done = 0;
  if (!m_inner) return kZResultFail;
  if (length == 0) return kZResultOK;
  // The inner stream's full read, with the target reading.
  const auto readSome = [&](uint64_t from, uint64_t* count) {
    return target.readSome(m_inner.get(), from, count);
  };
  const ZResult result = zReadFullyThrough(*m_inner, length, done, readSome);
  // A target that refuses leaves the stream in step: no read failed, and
  // what came before counts.
  if (result == kZResultNotSupported) {
    addBytesRead(*done);
    return result;
  }
  return finishRead(result, *done, length);
}

// A full read that fails adds nothing to the byte total: 2 bytes of 4 before the end give
// kZResultEOF and leave the total alone. A later success does not clear m_lastReadFailure.
ZResult RFBNetworkSource::finishRead(ZResult result, uint64_t count, uint64_t length) {
  // The full read stops short only at the end of the stream.
  if (result.succeeded() && count != length) result = kZResultEOF;
  if (result.failed()) {
    m_lastReadFailure = result;
    return result;
  }
  addBytesRead(count);
  return kZResultOK;
}

ZResult RFBNetworkSource::readIntoBuffer(uint64_t length, bool grow) {
  if (grow) {
    ZResult result = growBuffer(length);
    if (result.failed()) return result;
  }
  // The parameter hides the static grow() here. After a successful growBuffer() this check passes;
  // it matters for callers that did not ask for growth.
  if (length > m_networkBufferSize) {
    zLog(kTag, this, 1, "read of %llu bytes does not fit the network buffer.",
         static_cast<unsigned long long>(length));
    return kZResultOverflow;
  }
  return readExactly(m_networkBuffer.get(), length);
}

// Leaves buffer and size untouched on failure, since both change only once the new block exists.
ZResult RFBNetworkSource::grow(std::unique_ptr<uint8_t[]>& buffer, size_t& size,
                               uint64_t wanted) {
  if (wanted <= size && buffer) return kZResultOK;
  // Must come before the doubling: a huge request would otherwise shift newSize to 0 and the loop
  // would not end. With it, newSize stops at kMaxBufferSize at the latest; 2049 gives 4096.
  if (wanted > kMaxBufferSize) return kZResultOverflow;
  size_t newSize = 8;
  while (newSize < wanted) newSize <<= 1;
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[newSize]);
  if (!bigger) return kZResultOverflow;
  if (buffer && size) std::memcpy(bigger.get(), buffer.get(), size);
  // Frees the old block, so pointers taken earlier from buffer() or zlibBuffer() are dead after
  // growth.
  buffer = std::move(bigger);
  size = newSize;
  return kZResultOK;
}

ZResult RFBNetworkSource::growBuffer(uint64_t size) {
  if (size <= m_networkBufferSize) return kZResultOK;
  ZResult result = grow(m_networkBuffer, m_networkBufferSize, size);
  if (result.failed()) {
    zLog(kTag, this, 1, "network buffer cannot grow to %llu bytes.",
         static_cast<unsigned long long>(size));
    return result;
  }
  zLog(kTag, this, 3, "network buffer reallocated, length %d.",
       static_cast<int>(m_networkBufferSize));
  return kZResultOK;
}

ZResult RFBNetworkSource::growZlibBuffer(uint64_t size) {
  if (size <= m_zlibBufferSize) return kZResultOK;
  ZResult result = grow(m_zlibBuffer, m_zlibBufferSize, size);
  if (result.failed()) {
    zLog(kTag, this, 1, "zlib buffer cannot grow to %llu bytes.",
         static_cast<unsigned long long>(size));
    return result;
  }
  zLog(kTag, this, 3, "zlib buffer reallocated, size %ld (%p - %p).",
       static_cast<long>(m_zlibBufferSize), static_cast<void*>(m_zlibBuffer.get()),
       static_cast<void*>(m_zlibBuffer.get() + m_zlibBufferSize));
  return kZResultOK;
}

ZResult RFBNetworkSource::enableAppleEncryption(ZAESCryptorCBC* cryptor) {
  // A second layer would decrypt bytes that are already plain, hence the refusal once m_encrypted
  // is set.
  if (!m_inner || !cryptor || m_encrypted) return kZResultFail;
  ZSmartPtr<ZInputStream> decrypting = new RFBAppleEncryptedInputStream(m_inner, cryptor);
  // The new stream has not seen earlier setTimeout() calls, so it is given the current value
  // before it takes over.
  decrypting->setTimeout(timeout());
  m_inner = decrypting;
  m_encrypted = true;
  return kZResultOK;
}
