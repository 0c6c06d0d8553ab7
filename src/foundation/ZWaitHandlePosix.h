// An event that threads signal and wait for, and that a run loop can watch
// as a descriptor: an eventfd (ZWakeEvent), readable while the handle is
// signalled. ZWaitHandle is the abstract name; ZWaitHandlePosix the eventfd.
//
// Threading: any thread may signal or reset while others wait or a run loop
// watches the descriptor; signal and reset take the handle's mutex. No
// callbacks.
#pragma once

#include <pthread.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZWakeEvent.h"

class ZWaitHandle : public ZObject {
  Z_DECLARE_CLASS(ZWaitHandle, ZObject)

 public:
  virtual void reset() = 0;
  // kZResultOK when signalled, kZResultTimeout when the seconds passed first
  // (or the wait failed), kZResultFail for any other event. Negative seconds wait without limit. Waiting
  // does not consume the signal.
  virtual ZResult wait(double seconds) = 0;
  virtual void signal() = 0;
  virtual ZResult init() = 0;
  virtual int32_t readDescriptor() const = 0;
};

class ZWaitHandlePosix : public ZWaitHandle, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZWaitHandlePosix, ZWaitHandle, MRunLoopSourceNative,
                                  MRunLoopSource)

 public:
  // A new handle with its descriptor open; null when it cannot be made.
  static void create(ZSmartPtr<ZWaitHandlePosix>& out);
  ZWaitHandlePosix();
  ~ZWaitHandlePosix() override;

  void reset() override;
  ZResult wait(double seconds) override;
  void signal() override;
  ZResult init() override;
  int32_t readDescriptor() const override { return m_event.descriptor(); }
  int32_t nativeDescriptor() const override { return m_event.descriptor(); }

 private:
  pthread_mutex_t m_mutex;
  // Pending while signalled.
  ZWakeEvent m_event;
};
