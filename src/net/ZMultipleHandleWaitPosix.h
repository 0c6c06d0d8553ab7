// ZMultipleHandleWait over poll(2): any number of descriptors of any value
// (a negative one is an error); an empty set waits for the time-out.
// cancel() does nothing: a wait ends by readiness or by its time-out.
//
// Threading: as ZMultipleHandleWait.
#pragma once

#include "net/ZMultipleHandleWait.h"

class ZMultipleHandleWaitPosix : public ZMultipleHandleWait {
  Z_DECLARE_CLASS(ZMultipleHandleWaitPosix, ZMultipleHandleWait)

 public:
  static ZObject* createInstance();

  ZResult wait(const int32_t* readDescriptors, uint64_t readCount,
               const int32_t* writeDescriptors, uint64_t writeCount,
               int64_t timeoutMicroseconds) override;
  void cancel() override {}

 private:
  ZMultipleHandleWaitPosix() = default;
};
