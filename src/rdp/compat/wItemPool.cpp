/*
 * Keeps returned items on a stack, so the latest one back is the first reused. The lock covers
 * only the stack; the callbacks run outside it and may therefore be slow or call the pool again.
 */
#include "rdp/compat/wItemPool.h"

#include <cstdint>
#include <cstdlib>

wItemPool* wItemPool::create(bool synchronized) {
  auto* pool = new wItemPool();
  pool->m_synchronized = synchronized;
  pool->m_capacity = 32;
  pool->m_slots = static_cast<void**>(std::calloc(pool->m_capacity, sizeof(void*)));
  if (!pool->m_slots || (synchronized && !InitializeCriticalSectionAndSpinCount(&pool->m_lock, 4000))) {
    std::free(pool->m_slots);
    delete pool;
    return nullptr;
  }
  return pool;
}

void wItemPool::destroy() {
  clear();
  if (m_synchronized) DeleteCriticalSection(&m_lock);
  std::free(m_slots);
  delete this;
}

void wItemPool::lock() {
  if (m_synchronized) EnterCriticalSection(&m_lock);
}

void wItemPool::unlock() {
  if (m_synchronized) LeaveCriticalSection(&m_lock);
}

void* wItemPool::take() {
  lock();
  void* item = m_size ? m_slots[--m_size] : nullptr;
  if (m_size < m_capacity) m_slots[m_size] = nullptr;
  unlock();
  if (!item && newItem) item = newItem();
  // Reused and new items both pass through here, pairing with the uninitItem call in giveBack.
  if (item && initItem) initItem(item);
  return item;
}

bool wItemPool::giveBack(void* item) {
  // Retired before it is kept: once in the pool another thread may take it.
  if (uninitItem) uninitItem(item);
  lock();
  // Grows one slot early: with capacity 32 and 31 items kept, the next return doubles it to 64. So
  // m_size stays below m_capacity.
  if (m_size + 1 >= m_capacity) {
    void** slots = nullptr;
    if (m_capacity <= SIZE_MAX / 2 / sizeof(void*))
      slots = static_cast<void**>(std::realloc(m_slots, m_capacity * 2 * sizeof(void*)));
    if (!slots) {
      unlock();
      return false;
    }
    m_slots = slots;
    m_capacity *= 2;
  }
  m_slots[m_size++] = item;
  unlock();
  return true;
}

void wItemPool::clear() {
  for (;;) {
    lock();
    void* item = nullptr;
    // Emptiness is tracked apart from the item, because a null that was given back must not end
    // the loop early.
    bool any = m_size != 0;
    if (any) {
      item = m_slots[--m_size];
      m_slots[m_size] = nullptr;
    }
    unlock();
    if (!any) return;
    if (freeItem) freeItem(item);
  }
}

size_t wItemPool::count() {
  lock();
  size_t n = m_size;
  unlock();
  return n;
}
