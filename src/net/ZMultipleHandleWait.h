// Waits until one of several descriptors can be read or written, or a
// time-out passes. ZMultipleHandleWaitPosix is the implementation the class
// registry knows under "ZMultipleHandleWait".
//
// Threading: wait() blocks the calling thread; one wait per object at a
// time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZMultipleHandleWait : public ZObject {
  Z_DECLARE_CLASS(ZMultipleHandleWait, ZObject)

 public:
  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZMultipleHandleWait>& out);

  // 0 when at least one descriptor is ready (which one is not told), -2
  // when the microseconds passed first, -1 on an error (a descriptor that
  // is not open included).
  virtual ZResult wait(const int32_t* readDescriptors, uint64_t readCount,
                       const int32_t* writeDescriptors, uint64_t writeCount,
                       int64_t timeoutMicroseconds) = 0;
  virtual void cancel() = 0;

 protected:
  ZMultipleHandleWait() = default;
};
