// A first-in first-out ring of pointers that grows when full, with an event
// signalled while it holds items, so that a worker can wait for work beside
// other events: the thread pool's pending queue.
//
// Threading: a synchronized queue may be used from any thread; its free
// callback runs under its lock (from clear and destroy). An unsynchronized
// one belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <mutex>

#include "rdp/compat/CompatTypes.h"

class wPtrQueue {
 public:
  // Capacity 32 and growth factor 2 unless the arguments are positive. Null
  // when the slots or the event cannot be had.
  static wPtrQueue* create(bool synchronized, int capacity, int growthFactor);
  // clear(), then frees the queue.
  void destroy();

  // Appends; false, with the queue unchanged, when it is full and cannot
  // grow.
  bool enqueue(void* item);
  // The oldest item, or null when empty.
  void* dequeue();
  void* peek();
  size_t count();
  // Signalled while the queue is not empty.
  HANDLE event() const { return m_event; }
  // Hands every queued item to the free callback (when set) and empties
  // the queue.
  void clear();
  void setFreeItem(void (*freeItem)(void*)) { m_freeItem = freeItem; }

 private:
  wPtrQueue() = default;
  bool grow();
  void lock() {
    if (m_synchronized) m_lock.lock();
  }
  void unlock() {
    if (m_synchronized) m_lock.unlock();
  }

  size_t m_capacity = 0;
  size_t m_growthFactor = 0;
  bool m_synchronized = false;
  size_t m_head = 0;
  size_t m_tail = 0;
  size_t m_size = 0;
  void** m_slots = nullptr;
  std::recursive_mutex m_lock;
  HANDLE m_event = nullptr;
  // Whether the event is set, so that only a change costs a system call.
  bool m_eventSet = false;
  void (*m_freeItem)(void*) = nullptr;
};
