// The interfaces through which a run loop learns that an object can be read
// or written. A source is one of two kinds, which the loop tells apart by
// the cast by name: a native source hands over a descriptor for the loop's
// event poll; a polled source answers poll() itself on every pass of the
// loop and tells the loops that watch it, through its change callbacks,
// when its readiness may have changed.
//
// Threading: poll() runs on the loop's thread. The change callbacks are
// guarded by the source's own mutex: loops add and remove theirs from any
// thread while the source's thread calls runLoopSourceChanged().
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

using ZRunLoopEvent = uint32_t;
enum : ZRunLoopEvent {
  kZRunLoopEventNone = 0,
  kZRunLoopEventReadable = 1,
  kZRunLoopEventWritable = 2,
  kZRunLoopEventError = 4,
  // End of stream or hang-up; reported only, never asked for.
  kZRunLoopEventEnd = 8,
};

class MRunLoopSource : public MObject {
  Z_DECLARE_INTERFACE(MRunLoopSource)
};

class MRunLoopSourceNative : public MRunLoopSource {
  Z_DECLARE_INTERFACE(MRunLoopSourceNative)

 public:
  // The descriptor that the loop watches.
  virtual int32_t nativeDescriptor() const = 0;
};

class MRunLoopSourcePoll : public MRunLoopSource {
  Z_DECLARE_INTERFACE(MRunLoopSourcePoll)

 public:
  using ChangeCallback = ZSelectorBase<MRunLoopSourcePoll*>;

  MRunLoopSourcePoll();
  ~MRunLoopSourcePoll() override;

  // The bits of events (1 read or 2 write) that are ready now, with 4 for an
  // error and 8 for the end; 0 when nothing is ready.
  virtual ZRunLoopEvent poll(ZRunLoopEvent events) = 0;

  // Takes over a callback that nothing else holds.
  void addRunLoopCallback(ChangeCallback* callback);
  // Deletes every callback whose target is the given object.
  void removeRunLoopCallbacks(const ZObject* target);
  uint64_t runLoopCallbackCount();
  // Calls every change callback with this source, so that the loops that
  // watch it poll it at once.
  void runLoopSourceChanged();

 private:
  pthread_mutex_t m_runLoopMutex;
  ZSelectorList<MRunLoopSourcePoll*> m_runLoopCallbacks;
};
