#include "foundation/ZSourceStreamDoubler.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZMonotonicClock.h"

Z_CLASS_NAME_DEF(ZSourceStreamDoubler);

namespace {
// Taken bytes are dropped from the front of the copy only once they are
// this many and at least half of it, so that small reads do not move the
// whole copy each time.
constexpr uint64_t kCompactAt = 65536;
}  // namespace

ZSourceStreamDoubler::ZSourceStreamDoubler(ZInputStream* source) : m_source(source) {
  initRecursiveMutex(&m_mutex);
  m_copied = new ZCondition();
  ZMutableData::data(m_copy);
}

void ZSourceStreamDoubler::create(ZSmartPtr<ZSourceStreamDoubler>& out, ZInputStream* source) {
  out = source ? new ZSourceStreamDoubler(source) : nullptr;
}

ZSourceStreamDoubler::~ZSourceStreamDoubler() { pthread_mutex_destroy(&m_mutex); }

ZResult ZSourceStreamDoubler::waitForDataWithTimeout(double seconds) {
  if (isCancelled()) return kZResultCancelled;
  ZResult result = m_source->waitForDataWithTimeout(seconds);
  if (isCancelled()) return kZResultCancelled;
  // A reader that stops at the end the wait announced never reads it.
  if (result.failed() && result != kZResultSocketEmpty && result != kZResultTimeout)
    noteEnd(result);
  return result;
}

void ZSourceStreamDoubler::noteEnd(ZResult result) {
  pthread_mutex_lock(&m_mutex);
  if (m_end == 0) m_end = result;
  m_copied->broadcast();
  pthread_mutex_unlock(&m_mutex);
}

ZResult ZSourceStreamDoubler::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (isCancelled()) return kZResultCancelled;
  uint64_t count = 0;
  ZResult result = m_source->read(buffer, length, &count);
  count = std::min(count, length);
  // Bytes that come with the end or a failure are the caller's too, so the
  // copy takes them before it records why the source stopped.
  if (count > 0) {
    pthread_mutex_lock(&m_mutex);
    m_copy->appendBytes(buffer, count);
    m_copied->broadcast();
    pthread_mutex_unlock(&m_mutex);
    addBytesRead(count);
  }
  if (result.failed() && result != kZResultSocketEmpty) noteEnd(result);
  if (bytesRead) *bytesRead = count;
  return result;
}

ZResult ZSourceStreamDoubler::cancel() {
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  noteEnd(kZResultCancelled);
  ignoreResult(m_source->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

// Mutex held.
ZResult ZSourceStreamDoubler::copyState() {
  if (m_copy->length() > m_copyStart) return kZResultOK;
  return m_end != 0 ? ZResult(m_end) : ZResult(kZResultSocketEmpty);
}

ZResult ZSourceStreamDoubler::takeCopied(void* buffer, uint64_t length, uint64_t* count) {
  pthread_mutex_lock(&m_mutex);
  ZResult result = copyState();
  uint64_t taken = 0;
  if (result == kZResultOK) {
    taken = std::min(length, m_copy->length() - m_copyStart);
    std::memcpy(buffer, m_copy->bytes() + m_copyStart, taken);
    m_copyStart += taken;
    if (m_copyStart == m_copy->length()) {
      m_copy->setLength(0);
      m_copyStart = 0;
    } else if (m_copyStart >= kCompactAt && m_copyStart * 2 >= m_copy->length()) {
      m_copy->removeBytes(0, m_copyStart);
      m_copyStart = 0;
    }
  }
  pthread_mutex_unlock(&m_mutex);
  if (count) *count = taken;
  return result;
}

ZResult ZSourceStreamDoubler::waitForCopied(double seconds, ZInputStream* reader) {
  const uint64_t start = monotonicMicroseconds();
  pthread_mutex_lock(&m_mutex);
  ZResult result = kZResultSocketEmpty;
  for (;;) {
    if (reader && reader->isCancelled()) {
      result = kZResultCancelled;
      break;
    }
    result = copyState();
    if (result != kZResultSocketEmpty) break;
    double left = seconds - static_cast<double>(monotonicMicroseconds() - start) / 1e6;
    if (!(left > 0)) break;
    ignoreResult(m_copied->wait(&m_mutex, left), "the condition is checked again after waking");
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}

void ZSourceStreamDoubler::wakeCopyWaiters() {
  pthread_mutex_lock(&m_mutex);
  m_copied->broadcast();
  pthread_mutex_unlock(&m_mutex);
}
