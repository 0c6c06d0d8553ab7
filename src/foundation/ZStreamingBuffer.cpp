#include "foundation/ZStreamingBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZCondition.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"

Z_CLASS_NAME_DEF(ZStreamingBuffer);

namespace {
const char kTag[] = "ZStreamingBuffer";
constexpr uint64_t kChunk = 8192;
// How long one wait on the source lasts before the reader thread looks at
// its cancelled flag again, for sources whose wait a cancel does not end.
constexpr double kSourceWaitSeconds = 0.01;
constexpr uint64_t kReportIntervalMicros = 1000000;
}  // namespace

ZStreamingBuffer::ZStreamingBuffer(ZInputStream* source, uint64_t capacity) : m_source(source) {
  initRecursiveMutex(&m_mutex);
  m_condition = new ZCondition();
  m_ring.reserve(capacity);
}

void ZStreamingBuffer::create(ZSmartPtr<ZStreamingBuffer>& out, ZInputStream* source,
                              uint64_t capacity) {
  if (!source) {
    out = nullptr;
    return;
  }
  ZSmartPtr<ZStreamingBuffer> buffer(new ZStreamingBuffer(source, capacity));
  buffer->startReader();
  out = std::move(buffer);
}

ZStreamingBuffer::~ZStreamingBuffer() {
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  pthread_mutex_destroy(&m_mutex);
}

void ZStreamingBuffer::startReader() {
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZStreamingBuffer::readerLoop);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "ZStreamingBuffer", false);
  pthread_mutex_lock(&m_mutex);
  m_thread = thread;
  pthread_mutex_unlock(&m_mutex);
  thread->start();
  auto* posix = zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()));
  if (posix && !posix->isStarted()) {
    zLog(kTag, this, 1, "could not start the reader thread");
    pthread_mutex_lock(&m_mutex);
    m_thread = nullptr;
    m_finished = true;
    m_end = kZResultFail;
    pthread_mutex_unlock(&m_mutex);
  }
}

void ZStreamingBuffer::readerLoop() {
  uint8_t chunk[kChunk];
  while (!isCancelled()) {
    // A seek waits while the reader is inside the source; bytes read before
    // a seek are not stored after it.
    pthread_mutex_lock(&m_mutex);
    m_inSource = true;
    const uint64_t seeks = m_seeks;
    pthread_mutex_unlock(&m_mutex);
    uint64_t count = 0;
    uint64_t spent = 0;
    ZResult result = m_source->waitForDataWithTimeout(kSourceWaitSeconds);
    // At the end the read below answers it too, so it is not treated apart.
    if (result.succeeded() || result == kZResultEOF) {
      const uint64_t started = monotonicMicroseconds();
      result = m_source->read(chunk, kChunk, &count);
      spent = monotonicMicroseconds() - started;
      // Bytes that come with the end or a failure are the consumer's too.
      if (result == kZResultSocketEmpty) count = 0;
    }
    count = std::min(count, kChunk);
    pthread_mutex_lock(&m_mutex);
    m_inSource = false;
    m_condition->broadcast();
    m_bytesSinceReport += count;
    m_readMicrosSinceReport += spent;
    pthread_mutex_unlock(&m_mutex);
    if (!store(chunk, count, seeks)) break;
    if (result.failed() && result != kZResultSocketEmpty) {
      pthread_mutex_lock(&m_mutex);
      // An end met before a seek belongs to the old position: reading goes
      // on from the new one.
      const bool ends = m_seeks == seeks;
      if (ends) {
        m_finished = true;
        m_end = isCancelled() ? ZResult(kZResultCancelled) : result;
        m_condition->broadcast();
      }
      pthread_mutex_unlock(&m_mutex);
      if (ends) return;
    }
  }
  pthread_mutex_lock(&m_mutex);
  m_finished = true;
  m_end = kZResultCancelled;
  m_condition->broadcast();
  pthread_mutex_unlock(&m_mutex);
}

bool ZStreamingBuffer::store(const uint8_t* bytes, uint64_t count, uint64_t seeks) {
  pthread_mutex_lock(&m_mutex);
  while (count > 0) {
    // cancel() sets the flag before it takes the mutex to wake this wait.
    if (isCancelled()) break;
    // Bytes from before a seek belong to the old position.
    if (m_seeks != seeks) {
      count = 0;
      break;
    }
    uint64_t piece = std::min(count, m_ring.contiguousWriteSize());
    if (piece == 0) {
      ignoreResult(m_condition->wait(&m_mutex, -1), "the condition is checked again after waking");
      continue;
    }
    std::memcpy(m_ring.writePointer(), bytes, piece);
    m_ring.commitWrite(piece);
    m_condition->broadcast();
    bytes += piece;
    count -= piece;
  }
  pthread_mutex_unlock(&m_mutex);
  return count == 0;
}

// Mutex held.
void ZStreamingBuffer::waitOutOfSource() {
  while (m_inSource)
    ignoreResult(m_condition->wait(&m_mutex, -1), "the condition is checked again after waking");
}

// Mutex held.
void ZStreamingBuffer::dropReadAhead() {
  m_ring.consume(m_ring.usedBytes());
  ++m_seeks;
  m_condition->broadcast();
}

// Mutex held.
ZResult ZStreamingBuffer::availability() {
  if (isCancelled()) return kZResultCancelled;
  if (m_ring.usedBytes() > 0) return kZResultOK;
  if (m_finished) return ZResult(m_end);
  return kZResultSocketEmpty;
}

ZResult ZStreamingBuffer::waitForDataWithTimeout(double seconds) {
  const uint64_t start = monotonicMicroseconds();
  pthread_mutex_lock(&m_mutex);
  ZResult result = availability();
  while (result == kZResultSocketEmpty) {
    double left = seconds - static_cast<double>(monotonicMicroseconds() - start) / 1e6;
    if (!(left > 0)) break;
    ignoreResult(m_condition->wait(&m_mutex, left), "the condition is checked again after waking");
    result = availability();
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZStreamingBuffer::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  pthread_mutex_lock(&m_mutex);
  ZResult result = availability();
  uint64_t count = 0;
  if (result == kZResultOK) {
    count = std::min(length, m_ring.usedBytes());
    m_ring.read(buffer, count);
    m_condition->broadcast();
    reportStatistics();
  }
  pthread_mutex_unlock(&m_mutex);
  if (count > 0) addBytesRead(count);
  if (bytesRead) *bytesRead = count;
  return result;
}

// Mutex held.
void ZStreamingBuffer::reportStatistics() {
  const uint64_t now = monotonicMicroseconds();
  if (m_lastReport != 0 && now - m_lastReport < kReportIntervalMicros) return;
  uint64_t rate = 0;
  if (m_readMicrosSinceReport > 0)
    rate = m_bytesSinceReport * 1000000 / m_readMicrosSinceReport / 1024;
  zLog(kTag, this, 3, "Buffer status diff %d, %d Kb/sec",
       static_cast<int32_t>(std::min<uint64_t>(m_ring.usedBytes(), INT32_MAX)),
       static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX)));
  m_lastReport = now;
  m_bytesSinceReport = 0;
  m_readMicrosSinceReport = 0;
}

ZResult ZStreamingBuffer::cancel() {
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  pthread_mutex_lock(&m_mutex);
  m_condition->broadcast();
  // Left in place: a second cancel, from another thread, waits for its end too.
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  // Ends a wait of the reader thread on the source.
  ignoreResult(m_source->cancel(), "cancelling reports nothing the caller acts on");
  if (thread) {
    ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
    ZSmartPtr<ZThread> current;
    ZThread::currentThread(current);
    if (current.get() != thread.get()) thread->join();
  }
  return kZResultOK;
}

ZResult ZStreamingBuffer::seek(int64_t offset) {
  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(m_source.get()));
  if (!seeking) return kZResultFail;
  pthread_mutex_lock(&m_mutex);
  waitOutOfSource();
  ZResult result = seeking->seek(offset);
  if (result.succeeded()) dropReadAhead();
  pthread_mutex_unlock(&m_mutex);
  return result;
}

int64_t ZStreamingBuffer::position() {
  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(m_source.get()));
  if (!seeking) return -1;
  pthread_mutex_lock(&m_mutex);
  waitOutOfSource();
  int64_t result = seeking->position();
  pthread_mutex_unlock(&m_mutex);
  return result;
}

int64_t ZStreamingBuffer::seekToEnd() {
  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(m_source.get()));
  if (!seeking) return -1;
  pthread_mutex_lock(&m_mutex);
  waitOutOfSource();
  int64_t result = seeking->seekToEnd();
  if (result >= 0) dropReadAhead();
  pthread_mutex_unlock(&m_mutex);
  return result;
}
