// A growable array of pointers: the thread pool's list of workers.
//
// Threading: add and clear take the lock when the array is synchronized;
// getItem and count never do, so a thread that walks the array while
// others may add takes lock()/unlock() around the walk. The free callback
// runs under the lock.
#pragma once

#include <cstddef>
#include <mutex>

class wPtrArray {
 public:
  // Capacity 32, growth factor 2; null when the slots cannot be had.
  static wPtrArray* create(bool synchronized);
  // clear(), then frees the array.
  void destroy();

  // Appends: the new count, or -1 (the array unchanged) when it cannot grow.
  long add(void* item);
  // The item at i, or null when i is outside the array.
  void* getItem(long i) const { return i >= 0 && static_cast<size_t>(i) < m_size ? m_slots[i] : nullptr; }
  size_t count() const { return m_size; }
  void lock() { m_lock.lock(); }
  void unlock() { m_lock.unlock(); }
  // Hands every item to the free callback (when set) and empties the array.
  void clear();
  void setFreeItem(void (*freeItem)(void*)) { m_freeItem = freeItem; }

 private:
  wPtrArray() = default;

  size_t m_capacity = 0;
  size_t m_growthFactor = 2;
  bool m_synchronized = false;
  size_t m_size = 0;
  void** m_slots = nullptr;
  std::recursive_mutex m_lock;
  void (*m_freeItem)(void*) = nullptr;
};
