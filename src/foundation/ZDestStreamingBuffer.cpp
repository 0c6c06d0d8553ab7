#include "foundation/ZDestStreamingBuffer.h"

#include <algorithm>

#include "foundation/ZCondition.h"
#include "foundation/ZLog.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"

Z_CLASS_NAME_DEF(ZDestStreamingBuffer);

namespace {
const char kTag[] = "ZDestStreamingBuffer";
}  // namespace

ZDestStreamingBuffer::ZDestStreamingBuffer(ZOutputStream* destination, uint64_t capacity)
    : m_destination(destination) {
  initRecursiveMutex(&m_mutex);
  m_dataCondition = new ZCondition();
  m_spaceCondition = new ZCondition();
  m_ring.reserve(capacity);
}

void ZDestStreamingBuffer::create(ZSmartPtr<ZDestStreamingBuffer>& out,
                                  ZOutputStream* destination, uint64_t capacity) {
  ZSmartPtr<ZDestStreamingBuffer> buffer(new ZDestStreamingBuffer(destination, capacity));
  // Started only once a reference is held, so nothing the thread does can
  // meet a count of zero.
  buffer->startWriter();
  out = std::move(buffer);
}

ZDestStreamingBuffer::~ZDestStreamingBuffer() {
  cancel();
  stopWriter();
  m_errorListeners.destroy();
  m_thread = nullptr;
  m_destination = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZDestStreamingBuffer::destroy() {
  // Listener calls hold the buffer for their duration; when such a hold
  // ends while a deletion is under way it must not start another.
  if (m_destroyCalls.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  pthread_mutex_lock(&m_mutex);
  if (onWriterThread()) {
    m_deleteWhenWriterEnds = true;
    if (m_error == 0) m_error = kZResultCancelled;
    ZOutputStream::cancel();
    m_dataCondition->broadcast();
    m_spaceCondition->broadcast();
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  pthread_mutex_unlock(&m_mutex);
  ZOutputStream::destroy();
}

void ZDestStreamingBuffer::startWriter() {
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZDestStreamingBuffer::writerLoop);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "ZDestStreamingBuffer", false);
  pthread_mutex_lock(&m_mutex);
  m_thread = thread;
  pthread_mutex_unlock(&m_mutex);
  thread->start();
  auto* posix = zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()));
  if (posix && !posix->isStarted()) {
    // Nothing would ever drain the ring: writers must not wait for it.
    zLog(kTag, this, 1, "could not start the writer thread");
    pthread_mutex_lock(&m_mutex);
    m_thread = nullptr;
    m_error = kZResultFail;
    ZOutputStream::cancel();
    pthread_mutex_unlock(&m_mutex);
  }
}

bool ZDestStreamingBuffer::onWriterThread() {
  ZSmartPtr<ZThread> current;
  ZThread::currentThread(current);
  pthread_mutex_lock(&m_mutex);
  bool same = current && current.get() == m_thread.get();
  pthread_mutex_unlock(&m_mutex);
  return same;
}

void ZDestStreamingBuffer::stopWriter() {
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  if (!thread) return;
  thread->cancel();
  // The writer thread cannot wait for itself; the thread stays recorded so
  // that whoever deletes the buffer later still waits for its end.
  if (onWriterThread()) return;
  thread->join();
  pthread_mutex_lock(&m_mutex);
  if (m_thread.get() == thread.get()) m_thread = nullptr;
  pthread_mutex_unlock(&m_mutex);
}

void ZDestStreamingBuffer::writerLoop() {
  pthread_mutex_lock(&m_mutex);
  while (m_error == 0) {
    uint64_t span = m_ring.contiguousReadSize();
    if (span == 0 || !m_destination) {
      m_dataCondition->wait(&m_mutex, -1);
      continue;
    }
    ZSmartPtr<ZOutputStream> destination = m_destination;
    const uint8_t* bytes = m_ring.readPointer();
    // Writers only add behind the span and the ring never re-sizes, so the
    // span stays put while the mutex is released.
    pthread_mutex_unlock(&m_mutex);
    ZResult result = destination->write(bytes, span);
    pthread_mutex_lock(&m_mutex);
    if (result.failed()) {
      if (m_error == 0) {
        zLog(kTag, this, 1, "destination write failed: %d", int32_t(result));
        m_error = result;
        ZOutputStream::cancel();
        // With the mutex held, as the buffer's state must not change under
        // the listeners; it is recursive, so they may use the buffer.
        m_errorListeners.invoke(this, result);
      }
      m_spaceCondition->broadcast();
      break;
    }
    m_ring.consume(span);
    addBytesWritten(span);
    m_spaceCondition->broadcast();
  }
  bool deleteNow = m_deleteWhenWriterEnds;
  pthread_mutex_unlock(&m_mutex);
  if (deleteNow) ZOutputStream::destroy();
}

ZResult ZDestStreamingBuffer::write(const void* bytes, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  pthread_mutex_lock(&m_mutex);
  while (length > 0 && m_error == 0) {
    uint64_t n = std::min(length, m_ring.freeBytes());
    if (n == 0) {
      m_spaceCondition->wait(&m_mutex, -1);
      continue;
    }
    m_ring.write(p, n);
    m_dataCondition->broadcast();
    p += n;
    length -= n;
  }
  ZResult result = m_error;
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZDestStreamingBuffer::cancel() {
  ZSmartPtr<ZOutputStream> destination;
  pthread_mutex_lock(&m_mutex);
  if (!isCancelled()) {
    ZOutputStream::cancel();
    if (m_error == 0) m_error = kZResultCancelled;
    destination = m_destination;
    m_dataCondition->broadcast();
    m_spaceCondition->broadcast();
  }
  pthread_mutex_unlock(&m_mutex);
  // Ends a write the writer thread may be blocked in.
  if (destination) destination->cancel();
  stopWriter();
  return kZResultOK;
}

uint64_t ZDestStreamingBuffer::capacity() {
  pthread_mutex_lock(&m_mutex);
  uint64_t count = m_ring.capacity();
  pthread_mutex_unlock(&m_mutex);
  return count;
}

uint64_t ZDestStreamingBuffer::freeBytes() {
  pthread_mutex_lock(&m_mutex);
  uint64_t count = m_ring.freeBytes();
  pthread_mutex_unlock(&m_mutex);
  return count;
}

ZResult ZDestStreamingBuffer::flush() {
  pthread_mutex_lock(&m_mutex);
  while (m_error == 0 && m_ring.usedBytes() > 0) m_spaceCondition->wait(&m_mutex, -1);
  ZResult result = m_error;
  pthread_mutex_unlock(&m_mutex);
  return result;
}

void ZDestStreamingBuffer::setDestination(ZOutputStream* destination) {
  ZSmartPtr<ZOutputStream> old;
  pthread_mutex_lock(&m_mutex);
  old = std::move(m_destination);
  m_destination = destination;
  m_dataCondition->broadcast();
  pthread_mutex_unlock(&m_mutex);
}

ZResult ZDestStreamingBuffer::waitForSpace(uint64_t bytes, double seconds) {
  pthread_mutex_lock(&m_mutex);
  ZResult result = kZResultOK;
  if (m_error != 0) {
    result = m_error;
  } else if (m_ring.freeBytes() < bytes) {
    if (seconds > 0) m_spaceCondition->wait(&m_mutex, seconds);
    if (m_error != 0)
      result = m_error;
    else if (m_ring.freeBytes() < bytes)
      result = kZResultSocketInProgress;
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}

void ZDestStreamingBuffer::addErrorListener(ErrorListener* listener) {
  pthread_mutex_lock(&m_mutex);
  m_errorListeners.add(listener);
  pthread_mutex_unlock(&m_mutex);
}

void ZDestStreamingBuffer::removeErrorListeners(const ZObject* target) {
  pthread_mutex_lock(&m_mutex);
  m_errorListeners.removeFromSelectorList(target);
  pthread_mutex_unlock(&m_mutex);
}
