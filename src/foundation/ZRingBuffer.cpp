/*
 * Copies bytes in and out of a circular store in at most two pieces, one up to the end of the
 * storage and one from its start. write() makes room through reserve(), then repeats copy and
 * commitWrite(); read() mirrors it with consume(). reserve() itself uses read() to straighten
 * wrapped content into the new storage.
 */
#include "foundation/ZRingBuffer.h"

#include "foundation/ZLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/ZObject.h"

ZRingBuffer::ZRingBuffer(uint64_t size)
    : m_capacity(size), m_storage(size ? static_cast<uint8_t*>(zAlloc(size)) : nullptr) {}

ZRingBuffer::~ZRingBuffer() { zFreeIfSet(m_storage); }

uint64_t ZRingBuffer::contiguousReadSize() const {
  return std::min(m_readPosition + m_used, m_capacity) - m_readPosition;
}

// With capacity 16, used 14 and write position 8, the free bytes end at 16 + 8 - 14 = 10, the read
// position, which leaves 2. A full ring gives 0.
uint64_t ZRingBuffer::contiguousWriteSize() const {
  return std::min(m_capacity + m_writePosition - m_used, m_capacity) - m_writePosition;
}

void ZRingBuffer::reserve(uint64_t n) {
  uint64_t p = 8;
  while (p < n) {
    if (p > UINT64_MAX / 2) std::abort();  // no such memory
    p *= 2;
  }
  if (m_storage) {
    if (p < m_used) {
      zLog("ZRingBuffer", this, 3, "trying to resize lower, ignoring");
      return;
    }
    auto* fresh = static_cast<uint8_t*>(zAlloc(p));
    // Saved because read() counts m_used down to zero.
    uint64_t used = m_used;
    read(fresh, used);
    zFree(m_storage);
    m_storage = fresh;
    m_readPosition = 0;
    // Content that fills the new storage puts the write position back at 0, as p itself would lie
    // outside; m_used tells full from empty.
    m_writePosition = used == p ? 0 : used;
    m_used = used;
  } else {
    m_storage = static_cast<uint8_t*>(zAlloc(p));
    m_readPosition = m_writePosition = m_used = 0;
  }
  m_capacity = p;
}

void ZRingBuffer::write(const void* bytes, uint64_t length) {
  if (freeBytes() < length) {
    // No ring can hold more than the largest size; the wrapped sum would
    // make the reserve below refuse, and the copy then wait for space forever.
    if (length > UINT64_MAX - m_used) {
      zLog("ZRingBuffer", this, 1, "write of %llu bytes too large, ignoring",
           static_cast<unsigned long long>(length));
      return;
    }
    reserve(m_used + length);
  } else if (length == 0) {
    return;
  }
  const auto* source = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    uint64_t piece = std::min(contiguousWriteSize(), length);
    std::memcpy(writePointer(), source, piece);
    commitWrite(piece);
    source += piece;
    length -= piece;
  }
}

void ZRingBuffer::read(void* destination, uint64_t length) {
  length = std::min(length, m_used);
  auto* target = static_cast<uint8_t*>(destination);
  while (length > 0) {
    uint64_t piece = std::min(contiguousReadSize(), length);
    std::memcpy(target, readPointer(), piece);
    consume(piece);
    target += piece;
    length -= piece;
  }
}

void ZRingBuffer::consume(uint64_t length) {
  length = std::min(length, m_used);
  // Also keeps the modulo below from dividing by zero while there is no storage.
  if (length == 0) return;
  m_readPosition = (m_readPosition + length) % m_capacity;
  m_used -= length;
}

void ZRingBuffer::commitWrite(uint64_t length) {
  length = std::min(length, freeBytes());
  if (length == 0) return;
  m_writePosition = (m_writePosition + length) % m_capacity;
  m_used += length;
}
