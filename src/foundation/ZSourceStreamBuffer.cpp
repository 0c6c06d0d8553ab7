/*
 * Puts a ring buffer between a source stream and its reader so that bytes leave in blocks of at
 * least a chosen size. Both read and wait call fill first and then ask canHandOut, all under the
 * mutex, before they settle on a result. Once the source reports its end, m_ended stays set and
 * the source is not read again.
 */
#include "foundation/ZSourceStreamBuffer.h"

#include <algorithm>

Z_CLASS_NAME_DEF(ZSourceStreamBuffer);

ZSourceStreamBuffer::ZSourceStreamBuffer(ZInputStream* source, uint64_t capacity)
    : m_source(source) {
  initRecursiveMutex(&m_mutex);
  m_ring.reserve(capacity);
}

void ZSourceStreamBuffer::create(ZSmartPtr<ZSourceStreamBuffer>& out, ZInputStream* source,
                                 uint64_t capacity) {
  out = source ? new ZSourceStreamBuffer(source, capacity) : nullptr;
}

ZSourceStreamBuffer::~ZSourceStreamBuffer() { pthread_mutex_destroy(&m_mutex); }

void ZSourceStreamBuffer::setMinimumFill(uint64_t count) {
  pthread_mutex_lock(&m_mutex);
  // The clamp uses the ring's real capacity after rounding; a larger minimum could never be
  // reached and reads would stay empty.
  m_minimumFill = std::clamp<uint64_t>(count, 1, m_ring.capacity());
  pthread_mutex_unlock(&m_mutex);
}

uint64_t ZSourceStreamBuffer::minimumFill() {
  pthread_mutex_lock(&m_mutex);
  uint64_t count = m_minimumFill;
  pthread_mutex_unlock(&m_mutex);
  return count;
}

ZResult ZSourceStreamBuffer::fill() {
  while (!m_ended && m_ring.freeBytes() > 0 && m_ring.usedBytes() < m_minimumFill) {
    // Free space that wraps around the ring's end comes in two spans, so one fill may need two
    // source reads. Each read asks for the whole span and can go past the minimum.
    uint64_t span = m_ring.contiguousWriteSize();
    uint64_t count = 0;
    ZResult result = m_source->read(m_ring.writePointer(), span, &count);
    if (result == kZResultSocketEmpty) break;
    if (result == kZResultEOF) {
      m_ended = true;
      break;
    }
    if (result.failed()) return result;
    // A success without bytes would otherwise make this loop spin with the mutex held.
    if (count == 0) break;
    m_ring.commitWrite(std::min(count, span));
  }
  return kZResultOK;
}

bool ZSourceStreamBuffer::canHandOut() const {
  uint64_t used = m_ring.usedBytes();
  return used >= m_minimumFill || (m_ended && used > 0);
}

ZResult ZSourceStreamBuffer::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (isCancelled()) return kZResultCancelled;
  pthread_mutex_lock(&m_mutex);
  ZResult result = fill();
  uint64_t count = 0;
  if (canHandOut()) {
    count = std::min(length, m_ring.usedBytes());
    m_ring.read(buffer, count);
    result = kZResultOK;
  } else if (m_ended) {
    // A failed fill leaves the ring below the minimum with m_ended unset, so it gets past both
    // branches and is returned as it came. Bytes already buffered stay for a later read.
    result = kZResultEOF;
  } else if (result.succeeded()) {
    result = kZResultSocketEmpty;
  }
  pthread_mutex_unlock(&m_mutex);
  if (count > 0) addBytesRead(count);
  if (bytesRead) *bytesRead = count;
  return result;
}

ZResult ZSourceStreamBuffer::waitForDataWithTimeout(double seconds) {
  if (isCancelled()) return kZResultCancelled;
  pthread_mutex_lock(&m_mutex);
  ZResult result = fill();
  bool ready = canHandOut();
  bool ended = m_ended;
  pthread_mutex_unlock(&m_mutex);
  if (ready) return kZResultOK;
  if (ended) return kZResultEOF;
  if (result.failed()) return result;
  // The wait runs with the mutex released, so others can still get or set the minimum fill. An OK
  // from it only speaks for the source; the next read may still find too few bytes.
  result = m_source->waitForDataWithTimeout(seconds);
  if (isCancelled()) return kZResultCancelled;
  return result;
}

ZResult ZSourceStreamBuffer::cancel() {
  // The flag is set before the source is cancelled, so a waiter woken by the source finds it and
  // answers with the cancelled result.
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  ignoreResult(m_source->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}
