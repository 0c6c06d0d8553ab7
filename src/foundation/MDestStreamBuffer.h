// The interface of output buffers that stand in front of a slower stream:
// how much they hold in all and how much a writer can add now without
// waiting, so that a producer can hold back instead of blocking.
//
// Threading: as the implementing buffer.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class MDestStreamBuffer : public MObject {
  Z_DECLARE_INTERFACE(MDestStreamBuffer)

 public:
  virtual uint64_t capacity() = 0;
  virtual uint64_t freeBytes() = 0;
};
