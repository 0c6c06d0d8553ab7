#include "foundation/services/ZCryptInputStream.h"

#include <cstddef>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"

Z_CLASS_NAME_DEF(ZCryptInputStream);

void ZCryptInputStream::create(ZSmartPtr<ZCryptInputStream>& out, ZInputStream* source) {
  out = source ? new ZCryptInputStream(source) : nullptr;
}

ZCryptInputStream::ZCryptInputStream(ZInputStream* source)
    : m_source(source), m_memory(zCast<ZDataInputStream>(static_cast<ZObject*>(source))) {
  initRecursiveMutex(&m_mutex);
  m_raw.reserve(kRawBufferSize);
}

ZCryptInputStream::~ZCryptInputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZCryptInputStream::setKey(const ZData* key) {
  if (!key) return kZResultInvalidArguments;
  lock();
  ZResult result = m_decoder.setKey(key->bytes(), size_t(key->length()));
  unlock();
  return result;
}

ZResult ZCryptInputStream::decodeBuffered(uint64_t limit) {
  while (m_decoder.available() == 0 && m_raw.usedBytes() > 0) {
    size_t consumed = 0;
    const uint64_t contiguous = m_raw.contiguousReadSize();
    ZResult result = m_decoder.consume(m_raw.readPointer(),
                                       size_t(contiguous < limit ? contiguous : limit), consumed);
    m_raw.consume(consumed);
    if (result.failed()) return result;
  }
  return kZResultOK;
}

ZResult ZCryptInputStream::refill() {
  uint64_t arrived = 0;
  while (m_raw.freeBytes() > 0) {
    uint64_t count = 0;
    ZResult result = m_source->read(m_raw.writePointer(), m_raw.contiguousWriteSize(), &count);
    // A source may hand out its last bytes together with the end; bytes
    // that come with another answer are not ciphertext.
    if (count > 0 && (result.succeeded() || result == kZResultEOF)) {
      m_raw.commitWrite(count);
      arrived += count;
    }
    if (result.succeeded()) {
      if (count == 0) break;
      continue;
    }
    // The end (or a pause) after some bytes: those are decoded first, and
    // the next refill meets the end again.
    if (arrived > 0 && (result == kZResultSocketEmpty || result == kZResultEOF))
      return kZResultOK;
    if (result == kZResultEOF) {
      ZResult whole = m_decoder.endOfInput();
      return whole.failed() ? whole : result;
    }
    return result;
  }
  return arrived > 0 ? ZResult(kZResultOK) : ZResult(kZResultSocketEmpty);
}

bool ZCryptInputStream::decodeInPlace(uint8_t* out, size_t capacity, uint64_t want,
                                      uint64_t& delivered, ZResult& result) {
  if (!m_memory) return false;
  return m_memory->readInPlace([&](const uint8_t* bytes, uint64_t unread) -> uint64_t {
    const size_t length = unread < SIZE_MAX ? size_t(unread) : SIZE_MAX;
    size_t consumed = 0, count = 0;
    result = m_decoder.consumeInto(bytes, length, consumed, out, capacity, count);
    if (result.succeeded() && count == 0) {
      // As from the ring: only a little goes into the decoder.
      const uint64_t limit = want > kSmallDecode ? want : kSmallDecode;
      result = m_decoder.consume(bytes, size_t(length < limit ? length : limit), consumed);
    }
    delivered += count;
    return consumed;
  });
}

ZResult ZCryptInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t delivered = 0;
  ZResult result = kZResultOK;
  lock();
  while (delivered < length) {
    uint64_t want = length - delivered;
    const size_t capacity = want < SIZE_MAX ? size_t(want) : SIZE_MAX;
    size_t count = m_decoder.read(out + delivered, capacity);
    if (count > 0) {
      delivered += count;
      continue;
    }
    if (m_raw.usedBytes() > 0) {
      size_t consumed = 0;
      result = m_decoder.consumeInto(m_raw.readPointer(), size_t(m_raw.contiguousReadSize()),
                                     consumed, out + delivered, capacity, count);
      if (result.failed()) break;
      m_raw.consume(consumed);
      delivered += count;
      if (count > 0) continue;
    } else if (decodeInPlace(out + delivered, capacity, want, delivered, result)) {
      if (result.failed()) break;
      continue;
    }
    // What the caller cannot take now is decrypted into the decoder and
    // copied out later: only a little of it, so that a read ending inside
    // a frame's body leaves the rest to go straight into the next buffer.
    result = m_raw.usedBytes() > 0 ? decodeBuffered(want > kSmallDecode ? want : kSmallDecode)
                                   : refill();
    if (result.failed()) break;
  }
  unlock();
  // Bytes delivered make the call a success; the end is met again by the
  // next call, so that no reader drops the last bytes with it.
  if ((result == kZResultSocketEmpty || result == kZResultEOF) && delivered > 0)
    result = kZResultOK;
  if (bytesRead) *bytesRead = delivered;
  return result;
}

ZResult ZCryptInputStream::waitForDataWithTimeout(double seconds) {
  lock();
  ZResult buffered = decodeBuffered();
  bool ready = m_decoder.available() > 0;
  ZSmartPtr<ZInputStream> source = m_source;
  unlock();
  if (ready) return kZResultOK;
  if (buffered.failed()) return buffered;
  ZResult result = source->waitForDataWithTimeout(seconds);
  if (result == kZResultEOF) {
    lock();
    ZResult whole = m_raw.usedBytes() > 0 ? ZResult(kZResultIncomplete) : m_decoder.endOfInput();
    unlock();
    if (whole.failed()) return whole;
  }
  return result;
}

void ZCryptInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  m_source->runLoopSource(out);
}

void ZCryptInputStream::substream(ZSmartPtr<ZStream>& out) { out = m_source.get(); }
