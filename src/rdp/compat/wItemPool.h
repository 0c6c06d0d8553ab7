// A pool of reusable items (a stack of the ones given back) with optional
// callbacks that make, prepare, retire and free an item.
//
// Threading: a synchronized pool may be used from any thread (its critical
// section, not held while the callbacks run); an unsynchronized one belongs
// to one thread at a time.
#pragma once

#include <cstddef>

#include "rdp/compat/CompatCriticalSection.h"

class wItemPool {
 public:
  // Capacity 32; null without memory.
  static wItemPool* create(bool synchronized);
  // clear(), then frees the pool.
  void destroy();

  // The last item given back, else a new one from newItem (null when it is
  // not set); then initItem on it.
  void* take();
  // uninitItem on the item, then keeps it; false (the item not kept, not
  // freed) when the pool cannot grow.
  bool giveBack(void* item);
  // Every kept item through freeItem.
  void clear();
  size_t count();

  void* (*newItem)() = nullptr;
  void (*initItem)(void* item) = nullptr;
  void (*uninitItem)(void* item) = nullptr;
  void (*freeItem)(void* item) = nullptr;

 private:
  wItemPool() = default;
  void lock();
  void unlock();

  size_t m_size = 0;
  size_t m_capacity = 0;
  void** m_slots = nullptr;
  bool m_synchronized = false;
  CRITICAL_SECTION m_lock;
};
