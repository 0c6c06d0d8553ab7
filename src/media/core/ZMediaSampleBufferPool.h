// A pool of sample buffers for producers of equal-sized samples: a buffer
// taken from the pool returns to it when its last reference goes and keeps
// its capacity, so a steady stream allocates nothing per sample. The most
// recently returned buffer is handed out first. The pool has no size limit.
//
// Threading: getBuffer and the return path run under the pool's recursive
// mutex; any thread may take and release buffers. A buffer in use holds a
// reference to its pool, so the pool outlives every buffer that is out; the
// pool owns (and at its end deletes) the buffers on its free list.
#pragma once

#include <pthread.h>

#include "foundation/ZVector.h"
#include "media/core/ZMediaSampleBuffer.h"

class ZMediaSampleBufferPool;

class ZMediaSampleBufferPooled : public ZMediaSampleBuffer {
  Z_DECLARE_CLASS(ZMediaSampleBufferPooled, ZMediaSampleBuffer)

 public:
  // Returns the buffer, emptied, to its pool instead of deleting it.
  void destroy() override;

 private:
  friend class ZMediaSampleBufferPool;
  ZMediaSampleBufferPooled();

  ZSmartPtr<ZMediaSampleBufferPool> m_pool;
};

class ZMediaSampleBufferPool : public ZObject {
  Z_DECLARE_CLASS(ZMediaSampleBufferPool, ZObject)

 public:
  static void create(ZSmartPtr<ZMediaSampleBufferPool>& out);
  ~ZMediaSampleBufferPool() override;

  // A buffer of length 0 for the caller: the last one returned, or a new one.
  void getBuffer(ZSmartPtr<ZMediaSampleBufferPooled>& out);
  // Called by a pooled buffer's destroy only.
  void returnBuffer(ZMediaSampleBufferPooled* buffer);
  uint64_t freeCount();

 private:
  ZMediaSampleBufferPool();

  pthread_mutex_t m_mutex;
  ZVector<ZMediaSampleBufferPooled*> m_freeList;
};
