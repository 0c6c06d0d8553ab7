// ZRingBuffer: the byte ring that socket, datagram and encryption streams
// queue bytes in. It grows in powers of two from 8 when a write does not fit
// and keeps its storage between uses; bytes move only when it is re-sized.
// Invariant: write position = (read position + used) mod capacity.
//
// Threading: belongs to one stream, whose lock covers it.
#pragma once

#include <cstdint>

struct ZRingBuffer {
  uint64_t m_capacity = 0;
  uint8_t* m_storage = nullptr;
  uint64_t m_readPosition = 0;
  uint64_t m_writePosition = 0;
  uint64_t m_used = 0;

  ZRingBuffer() = default;
  // Storage of exactly size bytes.
  explicit ZRingBuffer(uint64_t size);
  ZRingBuffer(const ZRingBuffer&) = delete;
  ZRingBuffer& operator=(const ZRingBuffer&) = delete;
  ~ZRingBuffer();

  // Re-sizes to the smallest power of two >= n (and >= 8), moving the
  // content to the start; refused when the content would not fit.
  void reserve(uint64_t n);
  // Copies the bytes in, growing the ring when they do not fit. A length
  // that no ring could hold beside the content is refused with a warning.
  void write(const void* bytes, uint64_t length);
  // Copies length bytes out and consumes them. Asking for more than is
  // stored takes only what there is.
  void read(void* destination, uint64_t length);
  // Drops bytes from the read side (at most what is stored).
  void consume(uint64_t length);
  // Counts bytes placed at writePointer() as written (at most the free
  // bytes).
  void commitWrite(uint64_t length);

  uint64_t usedBytes() const { return m_used; }
  uint64_t freeBytes() const { return m_capacity - m_used; }
  uint64_t capacity() const { return m_capacity; }
  uint8_t* readPointer() const { return m_storage + m_readPosition; }
  // The bytes readable at readPointer() without wrapping.
  uint64_t contiguousReadSize() const;
  uint8_t* writePointer() const { return m_storage + m_writePosition; }
  // The free bytes at writePointer() without wrapping.
  uint64_t contiguousWriteSize() const;
};
