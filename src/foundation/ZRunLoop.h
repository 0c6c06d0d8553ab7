// The run-loop interface: a loop that runs on whichever thread calls run()
// and dispatches there the events of its sources, its timers, and the bound
// callbacks that any thread queues on it. ZIOLoop of the network layer is
// the implementation; the class registry creates it for the name
// "ZRunLoop". Sources are MRunLoopSource objects (see MRunLoopSource.h).
//
// Handlers, timer callbacks and queued callbacks run on the loop's thread
// with the loop's lock released, so they may call any operation of the
// loop, including removing themselves and stop(). A queued or delayed
// callback's target is held from queuing until the call has run.
//
// Threading: every operation may be called from any thread; one thread at a
// time runs a loop.
#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZClassFactory;
class ZRunLoop;
class ZString;

// Called with the source (as the interface it was registered under) and the
// event bits: the registered kind, plus 4 for an error and 8 for the end.
using ZRunLoopSourceHandler = ZSelectorBase<MRunLoopSource*, ZRunLoopEvent>;
// Called with the loop and the timer's id.
using ZRunLoopTimerSelector = ZSelectorBase<ZRunLoop*, int64_t>;
// Called with the resolve id, the host name and its addresses (an array of
// socket addresses), or null when the name did not resolve.
using ZRunLoopResolveCompletion = ZSelectorBase<int32_t, ZString*, ZArray*>;

// A pending timer of a loop. Cancelling or destroying the handle removes the
// timer from its loop.
class ZRunLoopTimerHandle {
 public:
  ZRunLoopTimerHandle() = default;
  ZRunLoopTimerHandle(ZRunLoop* runLoop, int64_t id);
  ZRunLoopTimerHandle(ZRunLoopTimerHandle&& other) noexcept;
  ZRunLoopTimerHandle& operator=(ZRunLoopTimerHandle&& other) noexcept;
  ZRunLoopTimerHandle(const ZRunLoopTimerHandle&) = delete;
  ZRunLoopTimerHandle& operator=(const ZRunLoopTimerHandle&) = delete;
  ~ZRunLoopTimerHandle() { cancel(); }

  // Removes the timer and lets go of the loop; nothing when none is pending.
  void cancel();
  // Lets go of a one-shot timer that has fired (the loop holds it no more)
  // without asking the loop to remove it; called from its callback.
  void detach() {
    m_runLoop = nullptr;
    m_id = -1;
  }
  // -1 when no timer is pending.
  int64_t id() const { return m_id; }

 private:
  ZSmartPtr<ZRunLoop> m_runLoop;
  int64_t m_id = -1;
};

class ZRunLoop : public ZObject {
  Z_DECLARE_CLASS(ZRunLoop, ZObject)

 public:
  // A new loop from the first implementation the shared registry knows;
  // null when none is registered.
  static void create(ZSmartPtr<ZRunLoop>& out);
  static void createWithRegistry(ZSmartPtr<ZRunLoop>& out, ZClassFactory* registry);
  // The process's shared loop, created by the first call and kept.
  static void mainRunLoop(ZSmartPtr<ZRunLoop>& out);

  // Runs passes on the calling thread until stopped, the seconds have
  // passed (zero or negative: no limit) or the poll fails. kZResultOK when
  // the last wait delivered events, kZResultSocketEmpty when it timed out,
  // else the poll's failure.
  virtual ZResult run(double seconds) = 0;
  // run() without limit, then stop().
  virtual ZResult runUntilStopped() = 0;
  // Marks the loop stopped for good, drops the queued callbacks and wakes a
  // running pass, which ends at its end. Sources and timers stay.
  virtual void stop() = 0;
  // Queues the callback to run on the loop's thread. The call never waits,
  // whatever the flag. A stopped loop ignores it with a log line.
  virtual void performSelector(ZSelector* selector, bool wait) = 0;
  // Runs the callback on the loop's thread once the seconds have passed.
  virtual void performSelectorAfterDelay(ZSelector* selector, double seconds) = 0;
  // Drops every queued and delayed callback whose target is the object,
  // without calling it. Timers are not affected.
  virtual void cancelSelectors(const ZObject* target) = 0;
  virtual uint64_t sourceCount() = 0;
  // Registers the source for a kind (1 read, 2 write); 0, or the poll's
  // failure. The same source and kind again changes nothing and gives 0.
  virtual ZResult addSource(MRunLoopSource* source, ZRunLoopEvent kind,
                            ZRunLoopSourceHandler* handler, const char* tag) = 0;
  // Removes the registration; kZResultFail when there is none.
  virtual ZResult removeSource(MRunLoopSource* source, ZRunLoopEvent kind) = 0;
  // Timers and delayed callbacks.
  virtual uint64_t timerCount() = 0;
  // A timer due after the seconds, then every seconds when it repeats,
  // counted from the pass that found it due.
  virtual void addTimer(ZRunLoopTimerHandle& out, ZRunLoopTimerSelector* selector, bool repeats,
                        const char* tag, double seconds) = 0;
  virtual void removeTimer(int64_t id) = 0;
  // Resolves the host name on a thread of its own and calls the completion
  // on the loop's thread; answers the resolve id. A loop that cannot
  // resolve answers -1 and never calls the completion.
  virtual int64_t resolveHostAsync(const ZString* host, ZRunLoopResolveCompletion* completion,
                                   const char* tag);
  // Drops the pending resolution: its completion is not called from now on.
  // Unknown ids are ignored.
  virtual void cancelResolve(int64_t id);
  // Logs what is still registered.
  virtual void dumpDebugInfo() = 0;
};
