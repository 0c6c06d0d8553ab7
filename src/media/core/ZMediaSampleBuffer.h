// The bytes of a media sample: a growable byte store owned by the buffer.
// Subclasses return themselves to a pool (ZMediaSampleBufferPool.h) or wrap
// a decoded picture without copying it (ZMediaSampleBufferCVPB.h).
//
// Threading: no lock; one owner writes a buffer before it is shared.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZVector.h"

class ZMediaSampleBuffer : public ZObject {
  Z_DECLARE_CLASS(ZMediaSampleBuffer, ZObject)

 public:
  // Empty, exact-size storage.
  ZMediaSampleBuffer();
  // length bytes (a copy of bytes when given), capacity in powers of two.
  ZMediaSampleBuffer(const void* bytes, uint64_t length);

  virtual const uint8_t* bytes();
  virtual uint8_t* mutableBytes();
  virtual uint64_t length();

  // Keeps the bytes up to the smaller of the old and new lengths; bytes past
  // the old length are undefined.
  void setLength(uint64_t length) { m_storage.setLength(length); }
  // Sets the length, then copies bytes in when given.
  void setBytes(const void* bytes, uint64_t length);
  void appendBytes(const void* bytes, uint64_t length) { m_storage.appendBytes(bytes, length); }
  uint64_t capacity() const { return m_storage.capacity; }

 protected:
  explicit ZMediaSampleBuffer(uint8_t growthFlags) : m_storage(growthFlags) {}

  ZByteStorage m_storage;
};
