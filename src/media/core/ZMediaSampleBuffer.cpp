#include "media/core/ZMediaSampleBuffer.h"

#include <cstring>

Z_CLASS_NAME_DEF(ZMediaSampleBuffer);

ZMediaSampleBuffer::ZMediaSampleBuffer() = default;

ZMediaSampleBuffer::ZMediaSampleBuffer(const void* bytes, uint64_t length)
    : m_storage(ZVectorGrowPowersOfTwo) {
  setBytes(bytes, length);
}

const uint8_t* ZMediaSampleBuffer::bytes() { return m_storage.bytes; }

uint8_t* ZMediaSampleBuffer::mutableBytes() { return m_storage.bytes; }

uint64_t ZMediaSampleBuffer::length() { return m_storage.length; }

void ZMediaSampleBuffer::setBytes(const void* bytes, uint64_t length) {
  m_storage.setLength(length);
  if (bytes && length > 0 && m_storage.length == length) std::memcpy(m_storage.bytes, bytes, length);
}
