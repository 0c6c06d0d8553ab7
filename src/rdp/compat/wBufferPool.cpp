/*
 * Keeps heap buffers for reuse, in one of two modes. With a fixed size, take pops a free buffer or
 * allocates one, and buffers handed out are not tracked. Otherwise entries move between the free
 * and used lists, and take looks for one large enough. A synchronized pool guards both lists with
 * a critical section.
 */
#include "rdp/compat/wBufferPool.h"

#include <cstdint>
#include <cstdlib>

bool wBufferPool::List::init(size_t n) {
  entries = static_cast<Entry*>(std::calloc(n, sizeof(Entry)));
  capacity = entries ? n : 0;
  return entries != nullptr;
}

bool wBufferPool::List::append(Entry e) {
  // Doubles while one slot is still free: a capacity of 32 grows at count 31. If realloc fails,
  // the old array stays valid and in place.
  if (count + 1 >= capacity) {
    if (capacity > SIZE_MAX / 2 / sizeof(Entry)) return false;
    auto* grown = static_cast<Entry*>(std::realloc(entries, capacity * 2 * sizeof(Entry)));
    if (!grown) return false;
    entries = grown;
    capacity *= 2;
  }
  entries[count++] = e;
  return true;
}

void wBufferPool::List::removeAt(size_t i) {
  for (; i + 1 < count; ++i) entries[i] = entries[i + 1];
  count--;
}

wBufferPool* wBufferPool::create(bool synchronized, long fixedSize, long alignment) {
  size_t align = alignment > 0 ? static_cast<size_t>(alignment) : 0;
  // Accepts powers of two; 0 passes as well and selects plain malloc.
  if (align & (align - 1)) return nullptr;
  auto* pool = new wBufferPool();
  pool->m_synchronized = synchronized;
  pool->m_fixedSize = fixedSize > 0 ? static_cast<size_t>(fixedSize) : 0;
  // posix_memalign wants at least a pointer's alignment.
  pool->m_alignment = align && align < sizeof(void*) ? sizeof(void*) : align;
  bool made = pool->m_free.init(32) && (pool->m_fixedSize || pool->m_used.init(32));
  if (made && synchronized) made = InitializeCriticalSectionAndSpinCount(&pool->m_lock, 4000);
  if (!made) {
    std::free(pool->m_free.entries);
    std::free(pool->m_used.entries);
    delete pool;
    return nullptr;
  }
  return pool;
}

void wBufferPool::destroy() {
  // Must precede DeleteCriticalSection, because clear takes the lock.
  clear();
  if (m_synchronized) DeleteCriticalSection(&m_lock);
  std::free(m_free.entries);
  std::free(m_used.entries);
  delete this;
}

void wBufferPool::lock() {
  if (m_synchronized) EnterCriticalSection(&m_lock);
}

void wBufferPool::unlock() {
  if (m_synchronized) LeaveCriticalSection(&m_lock);
}

void* wBufferPool::allocate(size_t size) {
  if (!m_alignment) return std::malloc(size);
  void* buffer = nullptr;
  return posix_memalign(&buffer, m_alignment, size) == 0 ? buffer : nullptr;
}

// Contents need not survive: a pooled buffer is scratch space.
void* wBufferPool::reallocate(void* buffer, size_t size) {
  if (!m_alignment) return std::realloc(buffer, size);
  void* grown = allocate(size);
  // On failure the old buffer survives, as with realloc, so take can release it in either case.
  if (grown) std::free(buffer);
  return grown;
}

void wBufferPool::release(void* buffer) { std::free(buffer); }

void* wBufferPool::take(long requested) {
  lock();
  void* buffer = nullptr;
  if (m_fixedSize) {
    if (m_free.count) buffer = m_free.entries[--m_free.count].buffer;
    if (!buffer) buffer = allocate(m_fixedSize);
    unlock();
    return buffer;
  }
  size_t size = requested > 0 ? static_cast<size_t>(requested) : 0;
  size_t chosen = SIZE_MAX;
  size_t largest = SIZE_MAX;
  // First fit, not best fit: with free sizes 100, 300 and 200, a request for 150 takes the 300. A
  // request for 500 fits none, so the largest, 300, is reallocated.
  for (size_t i = 0; i < m_free.count; ++i) {
    if (m_free.entries[i].size >= size) {
      chosen = i;
      break;
    }
    if (largest == SIZE_MAX || m_free.entries[i].size > m_free.entries[largest].size) largest = i;
  }
  if (chosen == SIZE_MAX && largest != SIZE_MAX && m_free.entries[largest].size) chosen = largest;
  bool fresh = chosen == SIZE_MAX;
  if (!fresh) {
    Entry entry = m_free.entries[chosen];
    m_free.removeAt(chosen);
    buffer = entry.size >= size ? entry.buffer : reallocate(entry.buffer, size);
    if (!buffer) release(entry.buffer);
  } else if (size) {
    buffer = allocate(size);
  }
  // Records the requested size: the 300 reused for 150 returns to the free list as 150.
  if (buffer && !m_used.append({size, buffer})) {
    release(buffer);
    buffer = nullptr;
  }
  unlock();
  return buffer;
}

bool wBufferPool::giveBack(void* buffer) {
  lock();
  bool kept = true;
  if (m_fixedSize) {
    kept = m_free.append({m_fixedSize, buffer});
    if (!kept) release(buffer);
  } else {
    // A buffer not on the used list is left untouched, and the answer is still true.
    for (size_t i = 0; i < m_used.count; ++i) {
      if (m_used.entries[i].buffer != buffer) continue;
      Entry entry = m_used.entries[i];
      m_used.removeAt(i);
      if (entry.size) kept = m_free.append(entry);
      if (!kept || !entry.size) release(entry.buffer);
      break;
    }
  }
  unlock();
  return kept;
}

// Also frees tracked buffers still handed out, so pointers from take become invalid here unless
// the pool has a fixed size.
void wBufferPool::clear() {
  lock();
  for (size_t i = 0; i < m_free.count; ++i) release(m_free.entries[i].buffer);
  m_free.count = 0;
  for (size_t i = 0; i < m_used.count; ++i) release(m_used.entries[i].buffer);
  m_used.count = 0;
  unlock();
}

size_t wBufferPool::freeCount() {
  lock();
  size_t n = m_free.count;
  unlock();
  return n;
}
