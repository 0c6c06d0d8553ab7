/*
 * Runs a first-in, first-out queue of pointers in a ring of slots, with an event that is set while
 * items wait. Enqueue writes at the tail and dequeue reads at the head, both wrapping at the
 * capacity. A full ring is enlarged and its wrapped part moved. The size is kept separately,
 * because head equals tail both when empty and when full.
 */
#include "rdp/compat/wPtrQueue.h"

#include <cstdlib>
#include <cstring>

#include "rdp/compat/CompatHandles.h"

wPtrQueue* wPtrQueue::create(bool synchronized, int capacity, int growthFactor) {
  auto* queue = new wPtrQueue();
  queue->m_synchronized = synchronized;
  queue->m_capacity = capacity > 0 ? static_cast<size_t>(capacity) : 32;
  queue->m_growthFactor = growthFactor > 0 ? static_cast<size_t>(growthFactor) : 2;
  queue->m_slots = static_cast<void**>(std::calloc(queue->m_capacity, sizeof(void*)));
  queue->m_event = CreateEvent(nullptr, true, false, nullptr);
  if (!queue->m_slots || !queue->m_event) {
    queue->destroy();
    return nullptr;
  }
  return queue;
}

void wPtrQueue::destroy() {
  if (m_slots) clear();
  if (m_event) CloseHandle(m_event);
  std::free(m_slots);
  delete this;
}

bool wPtrQueue::grow() {
  size_t old = m_capacity;
  // A factor of 1 would never make room.
  size_t factor = m_growthFactor > 1 ? m_growthFactor : 2;
  if (old > SIZE_MAX / factor / sizeof(void*)) return false;
  size_t grown = old * factor;
  auto* slots = static_cast<void**>(std::realloc(m_slots, grown * sizeof(void*)));
  if (!slots) return false;
  std::memset(slots + old, 0, (grown - old) * sizeof(void*));
  // The wrapped part of the ring moves to just behind the old end, so that
  // head to tail stays in order.
  if (m_size && m_tail <= m_head) {
    // With 4 full slots and head and tail at 3, slots 0 to 2 move to 4 to 6 and the tail becomes
    // 7. Growing at least twofold guarantees the room.
    std::memcpy(slots + old, slots, m_tail * sizeof(void*));
    std::memset(slots, 0, m_tail * sizeof(void*));
    m_tail += old;
  }
  m_slots = slots;
  m_capacity = grown;
  return true;
}

bool wPtrQueue::enqueue(void* item) {
  lock();
  if (m_size == m_capacity && !grow()) {
    unlock();
    return false;
  }
  m_slots[m_tail] = item;
  m_tail = (m_tail + 1) % m_capacity;
  m_size++;
  // Storing the result means that a SetEvent which failed is tried again by the next enqueue.
  if (!m_eventSet) m_eventSet = SetEvent(m_event);
  unlock();
  return true;
}

void* wPtrQueue::dequeue() {
  lock();
  void* item = nullptr;
  if (m_size) {
    item = m_slots[m_head];
    m_slots[m_head] = nullptr;
    m_head = (m_head + 1) % m_capacity;
    m_size--;
  }
  // Only taking the last item resets the event, under the same lock as the size, so the two agree
  // for the next caller.
  if (!m_size && m_eventSet) {
    ResetEvent(m_event);
    m_eventSet = false;
  }
  unlock();
  return item;
}

void* wPtrQueue::peek() {
  lock();
  void* item = m_size ? m_slots[m_head] : nullptr;
  unlock();
  return item;
}

size_t wPtrQueue::count() {
  lock();
  size_t size = m_size;
  unlock();
  return size;
}

void wPtrQueue::clear() {
  lock();
  // Counts items rather than comparing positions, since a full ring starts with its head at its
  // tail.
  for (size_t i = 0, at = m_head; i < m_size; ++i, at = (at + 1) % m_capacity) {
    if (m_freeItem) m_freeItem(m_slots[at]);
    m_slots[at] = nullptr;
  }
  m_head = m_tail = m_size = 0;
  if (m_eventSet) {
    ResetEvent(m_event);
    m_eventSet = false;
  }
  unlock();
}
