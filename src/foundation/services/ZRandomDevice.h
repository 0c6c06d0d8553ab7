// The system's random device as a source of bytes: /dev/urandom, or
// /dev/random where the first cannot be opened. It never blocks for long and
// never runs dry; when neither device opens, every request fails.
//
// Threading: the descriptor is fixed after construction; concurrent reads go
// straight to the device. Owns the descriptor.
#pragma once

#include <cstddef>

#include "foundation/ZResult.h"

class ZRandomDevice {
 public:
  ZRandomDevice();
  // Opens path, else fallbackPath.
  ZRandomDevice(const char* path, const char* fallbackPath);
  ~ZRandomDevice();
  ZRandomDevice(const ZRandomDevice&) = delete;
  ZRandomDevice& operator=(const ZRandomDevice&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // 0 when a device is open (bytes are always available), else -1.
  ZResult waitUntilReadable() const;
  // 0 with the count of bytes one read delivered (stored when count is set),
  // or -1 when there is no device or the read fails. A short read is no error.
  ZResult readSome(void* buffer, size_t size, size_t* count) const;

 private:
  int m_fd = -1;
};
