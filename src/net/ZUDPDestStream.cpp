#include "net/ZUDPDestStream.h"

#include <algorithm>
#include <cstdint>

#include "foundation/ZCondition.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZMutex.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(ZUDPDestStream);

ZUDPDestStream::ZUDPDestStream(uint32_t channel, uint64_t bufferSize, ZCondition* senderWake,
                               ZCondition* writeCondition, ZMutex* writeMutex)
    : m_ring(bufferSize), m_bufferSize(bufferSize), m_channel(channel), m_senderWake(senderWake),
      m_writeCondition(writeMutex ? writeCondition : nullptr), m_writeMutex(writeMutex) {
  initRecursiveMutex(&m_mutex);
}

ZUDPDestStream::~ZUDPDestStream() { pthread_mutex_destroy(&m_mutex); }

void ZUDPDestStream::create(ZSmartPtr<ZUDPDestStream>& out, uint32_t channel,
                            uint64_t bufferSize, ZCondition* senderWake,
                            ZCondition* writeCondition, ZMutex* writeMutex) {
  out = new ZUDPDestStream(channel, bufferSize, senderWake, writeCondition, writeMutex);
}

void ZUDPDestStream::wakeWriters() {
  // Under the mutex the writers wait with: a writer that looked and found
  // no room is waiting by the time this gets it.
  if (!m_writeCondition) return;
  ZLockGuard guard(m_writeMutex.get());
  // The waiters woken look again and mark anew before they wait.
  m_wakeAt.store(-1);
  m_writeCondition->broadcast();
}

void ZUDPDestStream::wakeWritersAt(uint64_t buffered) {
  const int64_t mark = static_cast<int64_t>(std::min<uint64_t>(buffered, INT64_MAX));
  int64_t current = m_wakeAt.load();
  while (current < mark && !m_wakeAt.compare_exchange_weak(current, mark)) {
  }
}

ZResult ZUDPDestStream::write(const void* bytes, uint64_t length) {
  if (isCancelled()) return kZResultCancelled;
  pthread_mutex_lock(&m_mutex);
  if (length) m_ring.write(bytes, length);
  ZSmartPtr<ZCondition> wake = m_senderWake;
  pthread_mutex_unlock(&m_mutex);
  addBytesWritten(length);
  if (wake) wake->broadcast();
  return kZResultOK;
}

ZResult ZUDPDestStream::writeSome(const void* bytes, uint64_t length, uint64_t* outTaken) {
  *outTaken = 0;
  if (isCancelled()) return kZResultCancelled;
  ZLockGuard guard(&m_mutex);
  const uint64_t used = m_ring.usedBytes();
  if (used >= m_bufferSize) return kZResultSocketInProgress;
  const uint64_t room = m_bufferSize - used;
  const uint64_t taken = length < room ? length : room;
  if (taken) m_ring.write(bytes, taken);
  guard.unlock();
  addBytesWritten(taken);
  *outTaken = taken;
  return kZResultOK;
}

ZResult ZUDPDestStream::cancel() {
  ZLockGuard guard(&m_mutex);
  m_senderWake = nullptr;
  guard.unlock();
  ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
  wakeWriters();
  return kZResultOK;
}

ZResult ZUDPDestStream::flush() {
  for (;;) {
    uint64_t left = bufferedBytes();
    if (left == 0) return kZResultOK;
    if (isCancelled()) return kZResultCancelled;
    sleepSeconds(0.01);
  }
}

void ZUDPDestStream::setPriority(int32_t priority) { m_priority.store(priority); }

int32_t ZUDPDestStream::priority() { return m_priority.load(); }

uint64_t ZUDPDestStream::bufferedBytes() {
  pthread_mutex_lock(&m_mutex);
  uint64_t used = m_ring.usedBytes();
  pthread_mutex_unlock(&m_mutex);
  return used;
}

ZResult ZUDPDestStream::waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) {
  if (m_writeCondition) {
    // Looked at and waited for under the write mutex, which take() and
    // cancel() signal under: room made in between still wakes the wait.
    ZLockGuard writeGuard(m_writeMutex.get());
    wakeWritersAt(limit);
    if (bufferedBytes() > limit && !isCancelled())
      ignoreResult(m_writeCondition->wait(m_writeMutex->mutex(),
                                          static_cast<double>(timeoutMicroseconds) / 1e6),
                   "the condition is checked again after waking");
  }
  bool above = bufferedBytes() > limit;
  if (isCancelled()) return kZResultCancelled;
  return above ? ZResult(kZResultSocketInProgress) : ZResult(kZResultOK);
}

uint64_t ZUDPDestStream::take(void* buffer, uint64_t n) {
  ZLockGuard guard(&m_mutex);
  uint64_t count = m_ring.usedBytes() < n ? m_ring.usedBytes() : n;
  if (count) m_ring.read(buffer, count);
  const uint64_t left = m_ring.usedBytes();
  guard.unlock();
  // A waiter marked before it looked at the ring (under the stream mutex,
  // before this take), so a mark missed here was set after the take and
  // its writer saw the room.
  if (count && static_cast<int64_t>(left) <= m_wakeAt.load()) wakeWriters();
  return count;
}

ZResult ZUDPDestStream::hasSpace() {
  pthread_mutex_lock(&m_mutex);
  bool full = m_ring.usedBytes() >= m_bufferSize;
  pthread_mutex_unlock(&m_mutex);
  return full ? ZResult(kZResultSocketInProgress) : ZResult(kZResultOK);
}
