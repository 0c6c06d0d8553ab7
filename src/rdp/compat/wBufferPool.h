// A pool of byte buffers, fixed-size (a stack of free buffers) or
// variable-size (a free list searched first fit, and a list of the buffers
// handed out with their sizes), optionally aligned: the codecs' tile and
// plane buffers are reused rather than allocated per frame.
//
// Threading: a synchronized pool may be used from any thread (its critical
// section); an unsynchronized one belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "rdp/compat/CompatCriticalSection.h"

class wBufferPool {
 public:
  // fixedSize 0 makes a variable-size pool; alignment 0 none (else a power
  // of two). Negative values count as 0. Null without memory or for an
  // alignment that is not a power of two.
  static wBufferPool* create(bool synchronized, long fixedSize, long alignment);
  // clear(), then frees the pool.
  void destroy();

  // A buffer of fixedSize bytes (the size asked is not looked at), or of at
  // least size bytes from a variable pool; null without memory, or for a
  // request of 0 that no free buffer meets.
  void* take(long size);
  // Keeps a buffer for reuse. A buffer a variable pool never handed out is
  // left alone (and answered true); one handed out for a request of 0 is
  // freed. False only when a list cannot grow: the buffer is then freed.
  bool giveBack(void* buffer);
  // Frees every buffer the pool holds (free ones, and for a variable pool
  // those handed out).
  void clear();
  // Free buffers held.
  size_t freeCount();

 private:
  struct Entry {
    size_t size;
    void* buffer;
  };
  struct List {
    size_t count = 0;
    size_t capacity = 0;
    Entry* entries = nullptr;
    bool init(size_t n);
    bool append(Entry e);
    void removeAt(size_t i);
  };
  wBufferPool() = default;
  void lock();
  void unlock();
  void* allocate(size_t size);
  void* reallocate(void* buffer, size_t size);
  void release(void* buffer);

  size_t m_fixedSize = 0;
  size_t m_alignment = 0;
  bool m_synchronized = false;
  CRITICAL_SECTION m_lock;
  List m_free;  // a fixed pool keeps only this one, as a stack
  List m_used;
};
