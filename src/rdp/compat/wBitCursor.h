// The state of a bit reader over a byte buffer; its users (the progressive
// codec) read the bits themselves.
//
// Threading: belongs to one thread at a time.
#pragma once

#include <cstdint>

struct wBitCursor {
  const uint8_t* buffer = nullptr;
  const uint8_t* pointer = nullptr;
  uint32_t position = 0;  // in bits
  uint32_t length = 0;    // in bits
  uint32_t capacity = 0;  // in bytes
  uint32_t mask = 0;
  uint32_t offset = 0;
  uint32_t prefetch = 0;
  uint32_t accumulator = 0;

  // Starts at the buffer's first bit. A capacity whose bit count does not
  // fit 32 bits is cut to the largest that does.
  void attach(const uint8_t* bytes, uint32_t bytesCapacity) {
    if (bytesCapacity > UINT32_MAX / 8) bytesCapacity = UINT32_MAX / 8;
    buffer = pointer = bytes;
    position = 0;
    offset = 0;
    accumulator = 0;
    capacity = bytesCapacity;
    length = bytesCapacity * 8;
  }
};
