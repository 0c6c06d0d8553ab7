/*
 * Appends pointers to a block that doubles when full, and empties it through an optional free
 * callback. Clearing keeps the grown capacity for later adds.
 */
#include "rdp/compat/wPtrArray.h"

#include <cstdint>
#include <cstdlib>

wPtrArray* wPtrArray::create(bool synchronized) {
  auto* array = new wPtrArray();
  array->m_synchronized = synchronized;
  array->m_capacity = 32;
  array->m_slots = static_cast<void**>(std::calloc(array->m_capacity, sizeof(void*)));
  if (!array->m_slots) {
    delete array;
    return nullptr;
  }
  return array;
}

void wPtrArray::destroy() {
  clear();
  std::free(m_slots);
  delete this;
}

long wPtrArray::add(void* item) {
  if (m_synchronized) lock();
  long result = -1;
  if (m_size == m_capacity) {
    void** slots = nullptr;
    if (m_capacity <= SIZE_MAX / m_growthFactor / sizeof(void*))
      slots = static_cast<void**>(std::realloc(m_slots, m_capacity * m_growthFactor * sizeof(void*)));
    // A failed realloc leaves the old block valid, so m_slots is replaced only on success;
    // otherwise the array is still full and the result stays -1.
    if (slots) {
      m_slots = slots;
      m_capacity *= m_growthFactor;
    }
  }
  if (m_size < m_capacity) {
    m_slots[m_size++] = item;
    result = static_cast<long>(m_size);
  }
  if (m_synchronized) unlock();
  return result;
}

void wPtrArray::clear() {
  if (m_synchronized) lock();
  for (size_t i = 0; i < m_size; ++i) {
    // The callback gets null items too, since add accepts them.
    if (m_freeItem) m_freeItem(m_slots[i]);
    m_slots[i] = nullptr;
  }
  m_size = 0;
  if (m_synchronized) unlock();
}
