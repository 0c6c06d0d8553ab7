#include "net/ZUDPDestStream.h"

#include "foundation/ZCondition.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(ZUDPDestStream);

ZUDPDestStream::ZUDPDestStream(uint32_t channel, uint64_t bufferSize, ZCondition* senderWake,
                               ZCondition* writeCondition)
    : m_ring(bufferSize), m_bufferSize(bufferSize), m_channel(channel), m_senderWake(senderWake),
      m_writeCondition(writeCondition) {
  initRecursiveMutex(&m_mutex);
}

ZUDPDestStream::~ZUDPDestStream() { pthread_mutex_destroy(&m_mutex); }

void ZUDPDestStream::create(ZSmartPtr<ZUDPDestStream>& out, uint32_t channel,
                            uint64_t bufferSize, ZCondition* senderWake,
                            ZCondition* writeCondition) {
  out = new ZUDPDestStream(channel, bufferSize, senderWake, writeCondition);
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
  pthread_mutex_lock(&m_mutex);
  m_senderWake = nullptr;
  ZSmartPtr<ZCondition> writers = m_writeCondition;
  pthread_mutex_unlock(&m_mutex);
  ZOutputStream::cancel();
  if (writers) writers->broadcast();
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

void ZUDPDestStream::setPriority(int32_t priority) {
  pthread_mutex_lock(&m_mutex);
  m_priority = priority;
  pthread_mutex_unlock(&m_mutex);
}

int32_t ZUDPDestStream::priority() {
  pthread_mutex_lock(&m_mutex);
  int32_t priority = m_priority;
  pthread_mutex_unlock(&m_mutex);
  return priority;
}

uint64_t ZUDPDestStream::bufferedBytes() {
  pthread_mutex_lock(&m_mutex);
  uint64_t used = m_ring.usedBytes();
  pthread_mutex_unlock(&m_mutex);
  return used;
}

ZResult ZUDPDestStream::waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) {
  pthread_mutex_lock(&m_mutex);
  if (m_ring.usedBytes() > limit && !isCancelled() && m_writeCondition)
    m_writeCondition->wait(&m_mutex, static_cast<double>(timeoutMicroseconds) / 1e6);
  bool above = m_ring.usedBytes() > limit;
  pthread_mutex_unlock(&m_mutex);
  if (isCancelled()) return kZResultCancelled;
  return above ? ZResult(kZResultSocketInProgress) : ZResult(kZResultOK);
}

uint64_t ZUDPDestStream::take(void* buffer, uint64_t n) {
  pthread_mutex_lock(&m_mutex);
  uint64_t count = m_ring.usedBytes() < n ? m_ring.usedBytes() : n;
  if (count) m_ring.read(buffer, count);
  ZSmartPtr<ZCondition> writers = m_writeCondition;
  pthread_mutex_unlock(&m_mutex);
  if (count && writers) writers->broadcast();
  return count;
}

ZResult ZUDPDestStream::hasSpace() {
  pthread_mutex_lock(&m_mutex);
  bool full = m_ring.usedBytes() >= m_bufferSize;
  pthread_mutex_unlock(&m_mutex);
  return full ? ZResult(kZResultSocketInProgress) : ZResult(kZResultOK);
}
