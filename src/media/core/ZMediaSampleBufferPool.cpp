/*
 * Recycles sample buffers through a free list. getBuffer takes the last entry, or makes a buffer
 * when the list is empty, and gives it a reference to the pool; when the buffer's last reference
 * goes, destroy gives that reference up and files the buffer again. Buffers on the list hold no
 * pool reference, so pool and list never keep each other alive.
 */
#include "media/core/ZMediaSampleBufferPool.h"

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(ZMediaSampleBufferPooled);
Z_CLASS_NAME_DEF(ZMediaSampleBufferPool);

ZMediaSampleBufferPooled::ZMediaSampleBufferPooled()
    : ZMediaSampleBuffer(static_cast<uint8_t>(ZVectorGrowPowersOfTwo | ZVectorNeverShrink)) {}

void ZMediaSampleBufferPooled::destroy() {
  // ZVectorNeverShrink keeps the capacity here, so the next user gets length 0 without a new
  // allocation.
  m_storage.setLength(0);
  // The moved reference keeps the pool alive until the buffer is filed; when
  // it was the last one, the pool (and with it this buffer) goes here.
  ZSmartPtr<ZMediaSampleBufferPool> pool = std::move(m_pool);
  if (!pool) {
    ZMediaSampleBuffer::destroy();
    return;
  }
  // returnBuffer has unlocked the mutex before the local reference goes and perhaps destroys it.
  pool->returnBuffer(this);
}

ZMediaSampleBufferPool::ZMediaSampleBufferPool() { initRecursiveMutex(&m_mutex); }

void ZMediaSampleBufferPool::create(ZSmartPtr<ZMediaSampleBufferPool>& out) {
  out = new ZMediaSampleBufferPool;
}

ZMediaSampleBufferPool::~ZMediaSampleBufferPool() {
  for (ZMediaSampleBufferPooled* buffer : m_freeList) delete buffer;
  m_freeList.clear();
  pthread_mutex_destroy(&m_mutex);
}

void ZMediaSampleBufferPool::getBuffer(ZSmartPtr<ZMediaSampleBufferPooled>& out) {
  ZLockGuard guard(&m_mutex);
  ZMediaSampleBufferPooled* buffer = nullptr;
  if (m_freeList.count > 0) {
    buffer = m_freeList[m_freeList.count - 1];
    m_freeList.removeAt(m_freeList.count - 1);
  } else {
    buffer = new ZMediaSampleBufferPooled;
  }
  buffer->m_pool = this;
  out = buffer;
}

void ZMediaSampleBufferPool::returnBuffer(ZMediaSampleBufferPooled* buffer) {
  ZLockGuard guard(&m_mutex);
  m_freeList.append(buffer);
}

uint64_t ZMediaSampleBufferPool::freeCount() {
  ZLockGuard guard(&m_mutex);
  return m_freeList.count;
}
