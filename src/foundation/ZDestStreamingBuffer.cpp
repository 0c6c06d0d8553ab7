#include "foundation/ZDestStreamingBuffer.h"

#include <algorithm>

#include "foundation/ZCondition.h"
#include "foundation/ZLockGuard.h"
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
  m_listenersIdle = new ZCondition();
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
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  stopWriter();
  m_errorListeners.clear();
  m_thread = nullptr;
  m_destination = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZDestStreamingBuffer::destroy() {
  // Listener calls hold the buffer for their duration; when such a hold
  // ends while a deletion is under way it must not start another.
  if (m_destroyCalls.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  ZLockGuard guard(&m_mutex);
  if (onWriterThread()) {
    m_deleteWhenWriterEnds = true;
    if (m_error == 0) m_error = kZResultCancelled;
    ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
    m_dataCondition->broadcast();
    m_spaceCondition->broadcast();
    return;
  }
  guard.unlock();
  ZOutputStream::destroy();
}

void ZDestStreamingBuffer::startWriter() {
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZDestStreamingBuffer::writerLoop);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "ZDestStreamingBuffer", false);
  ZLockGuard guard(&m_mutex);
  m_thread = thread;
  guard.unlock();
  thread->start();
  auto* posix = zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()));
  if (posix && !posix->isStarted()) {
    // Nothing would ever drain the ring: writers must not wait for it.
    zLog(kTag, this, 1, "could not start the writer thread");
    guard.lock();
    m_thread = nullptr;
    m_error = kZResultFail;
    ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
  }
}

bool ZDestStreamingBuffer::onWriterThread() {
  ZSmartPtr<ZThread> current;
  ZThread::currentThread(current);
  ZLockGuard guard(&m_mutex);
  return current && current.get() == m_thread.get();
}

void ZDestStreamingBuffer::stopWriter() {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZThread> thread = m_thread;
  guard.unlock();
  if (!thread) return;
  ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
  // The writer thread cannot wait for itself; the thread stays recorded so
  // that whoever deletes the buffer later still waits for its end.
  if (onWriterThread()) return;
  thread->join();
  guard.lock();
  if (m_thread.get() == thread.get()) m_thread = nullptr;
}

void ZDestStreamingBuffer::writerLoop() {
  ZLockGuard guard(&m_mutex);
  while (m_error == 0) {
    uint64_t span = m_ring.contiguousReadSize();
    if (span == 0 || !m_destination) {
      ignoreResult(m_dataCondition->wait(&m_mutex, -1),
                   "the condition is checked again after waking");
      continue;
    }
    ZSmartPtr<ZOutputStream> destination = m_destination;
    m_writing = destination;
    const uint8_t* bytes = m_ring.readPointer();
    // Writers only add behind the span and the ring never re-sizes, so the
    // span stays put while the mutex is released.
    guard.unlock();
    ZResult result = destination->write(bytes, span);
    guard.lock();
    m_writing = nullptr;
    if (result.failed()) {
      if (m_error == 0) {
        zLog(kTag, this, 1, "destination write failed: %d", int32_t(result));
        m_error = result;
        ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
        // Blocked producers learn of the failure before any listener runs,
        // so a listener may need what a producer holds.
        m_spaceCondition->broadcast();
        notifyErrorListeners(guard, result);
      }
      m_spaceCondition->broadcast();
      break;
    }
    m_ring.consume(span);
    addBytesWritten(span);
    m_spaceCondition->broadcast();
  }
  bool deleteNow = m_deleteWhenWriterEnds;
  guard.unlock();
  if (deleteNow) ZOutputStream::destroy();
}

void ZDestStreamingBuffer::notifyErrorListeners(ZLockGuard& guard, ZResult code) {
  // The calls run on a copy without the mutex, so a listener may wait for
  // another thread that uses the buffer. The error is set for good, so the
  // state the listeners see cannot change any more.
  std::vector<ZSmartPtr<ErrorListener>> listeners = m_errorListeners;
  m_notifyingListeners = true;
  for (const ZSmartPtr<ErrorListener>& listener : listeners) {
    const bool stillListed =
        std::any_of(m_errorListeners.begin(), m_errorListeners.end(),
                    [&](const ZSmartPtr<ErrorListener>& l) { return l.get() == listener.get(); });
    if (!stillListed) continue;
    guard.unlock();
    {
      // Held for the call like any argument of a listener call; the last
      // release may come here and defers the deletion to the thread's end.
      ZSmartPtr<ZDestStreamingBuffer> held(this);
      listener->invoke(this, code);
    }
    guard.lock();
  }
  m_notifyingListeners = false;
  m_listenersIdle->broadcast();
}

ZResult ZDestStreamingBuffer::write(const void* bytes, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  ZLockGuard guard(&m_mutex);
  while (length > 0 && m_error == 0) {
    uint64_t n = std::min(length, m_ring.freeBytes());
    if (n == 0) {
      ignoreResult(m_spaceCondition->wait(&m_mutex, -1),
                   "the condition is checked again after waking");
      continue;
    }
    m_ring.write(p, n);
    m_dataCondition->broadcast();
    p += n;
    length -= n;
  }
  return ZResult(m_error);
}

ZResult ZDestStreamingBuffer::cancel() {
  ZSmartPtr<ZOutputStream> destination;
  ZSmartPtr<ZOutputStream> writing;
  ZLockGuard guard(&m_mutex);
  if (!isCancelled()) {
    ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
    if (m_error == 0) m_error = kZResultCancelled;
    destination = m_destination;
    // A destination replaced while the writer thread was blocked in it
    // still holds that thread.
    if (m_writing != m_destination) writing = m_writing;
    m_dataCondition->broadcast();
    m_spaceCondition->broadcast();
  }
  guard.unlock();
  // Ends a write the writer thread may be blocked in.
  if (destination)
    ignoreResult(destination->cancel(), "cancelling reports nothing the caller acts on");
  if (writing) ignoreResult(writing->cancel(), "cancelling reports nothing the caller acts on");
  stopWriter();
  return kZResultOK;
}

uint64_t ZDestStreamingBuffer::capacity() {
  ZLockGuard guard(&m_mutex);
  return m_ring.capacity();
}

uint64_t ZDestStreamingBuffer::freeBytes() {
  ZLockGuard guard(&m_mutex);
  return m_ring.freeBytes();
}

ZResult ZDestStreamingBuffer::flush() {
  ZLockGuard guard(&m_mutex);
  while (m_error == 0 && m_ring.usedBytes() > 0)
    ignoreResult(m_spaceCondition->wait(&m_mutex, -1),
                 "the condition is checked again after waking");
  return ZResult(m_error);
}

void ZDestStreamingBuffer::setDestination(ZOutputStream* destination) {
  // The old destination goes after the lock is dropped.
  ZSmartPtr<ZOutputStream> old;
  ZLockGuard guard(&m_mutex);
  old = std::move(m_destination);
  m_destination = destination;
  m_dataCondition->broadcast();
}

ZResult ZDestStreamingBuffer::waitForSpace(uint64_t bytes, double seconds) {
  ZLockGuard guard(&m_mutex);
  ZResult result = kZResultOK;
  if (m_error != 0) {
    result = ZResult(m_error);
  } else if (m_ring.freeBytes() < bytes) {
    if (seconds > 0)
      ignoreResult(m_spaceCondition->wait(&m_mutex, seconds),
                   "the condition is checked again after waking");
    if (m_error != 0)
      result = ZResult(m_error);
    else if (m_ring.freeBytes() < bytes)
      result = kZResultSocketInProgress;
  }
  return result;
}

void ZDestStreamingBuffer::addErrorListener(ErrorListener* listener) {
  ZLockGuard guard(&m_mutex);
  m_errorListeners.push_back(ZSmartPtr<ErrorListener>(listener));
}

void ZDestStreamingBuffer::removeErrorListeners(const ZObject* target) {
  ZLockGuard guard(&m_mutex);
  std::erase_if(m_errorListeners, [&](const ZSmartPtr<ErrorListener>& listener) {
    return listener->isTarget(target);
  });
  // A call of a removed listener may be running on the writer thread; the
  // caller may free the target once this returns.
  if (onWriterThread()) return;
  while (m_notifyingListeners)
    ignoreResult(m_listenersIdle->wait(&m_mutex, -1),
                 "the condition is checked again after waking");
}
