/*
 * Serves a sample's bytes straight from its growable storage. A pointer from bytes or mutableBytes
 * points into that storage, so take it again after any call that changes the length.
 */
#include "media/core/ZMediaSampleBuffer.h"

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
  // One replacement, so that bytes may come from this buffer itself.
  m_storage.replaceBytes(0, m_storage.length, length > 0 ? bytes : nullptr, length);
}
