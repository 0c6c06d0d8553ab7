// The interface of streams that can move their read or write position: the
// memory and file streams. Offsets are absolute, in bytes from the start.
//
// Threading: as the implementing stream.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MStreamSeeking : public MObject {
  Z_DECLARE_INTERFACE(MStreamSeeking)

 public:
  virtual ZResult seek(int64_t offset) = 0;
  virtual int64_t position() = 0;
  // Moves to the end and answers the new offset.
  virtual int64_t seekToEnd() = 0;
};
