// The random stream over the system's random device (/dev/urandom, else
// /dev/random). It is always readable while a device is open and never
// reaches an end; a read delivers what one read of the device gives, so a
// caller that needs an exact count uses readFully(). Without a device the
// stream still exists, and every wait and read fails.
//
// Threading: the descriptor is fixed after construction; concurrent reads
// go straight to the device. Owns the descriptor.
#pragma once

#include "foundation/services/ZRandomDevice.h"
#include "foundation/services/ZRandomStream.h"

class ZRandomStreamApple : public ZRandomStream {
  Z_DECLARE_CLASS(ZRandomStreamApple, ZRandomStream)

 public:
  ZRandomStreamApple();
  // Reads path, else fallbackPath; for tests of a missing device.
  ZRandomStreamApple(const char* path, const char* fallbackPath);
  static ZObject* createInstance();

  bool isOpen() const { return m_device.isOpen(); }

  // 0 when the device is open, -1 otherwise; it never blocks.
  ZResult waitForDataWithTimeout(double seconds) override;
  // 0 with the count one read of the device delivered, or -1.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;

 private:
  ZRandomDevice m_device;
};
