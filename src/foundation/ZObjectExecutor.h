// Posting bound callbacks to the main thread or to a run loop, at once or
// after a delay, with or without waiting. A posted callback's target is held
// from the post until the call has run.
//
// Posts to the main thread run there in posting order, in the common modes
// (so also while a modal loop runs), except a delayed post made on the main
// thread itself, which runs in the default mode only.
//
// Threading: every function may be called from any thread.
#pragma once

#include "foundation/ZObject.h"

class ZRunLoop;
class ZSelector;

// Performs one posted callback: holds it and its target from creation, and
// calls it on perform().
class ZObjectExecutor : public ZObject {
  Z_DECLARE_CLASS(ZObjectExecutor, ZObject)

 public:
  explicit ZObjectExecutor(ZSelector* selector);
  // Releases the callback only; the target of a callback that never ran
  // stays held.
  ~ZObjectExecutor() override;

  // Invokes the callback, then lets go of its target.
  void perform();
  // Schedules perform() after the seconds, in the common modes.
  void performDelayed(double seconds);

 private:
  ZSmartPtr<ZSelector> m_selector;
};

// Runs the callback on the main thread. Waiting on the main thread invokes it
// at once; without waiting it runs after the caller returns to the loop.
void performOnMainThread(ZSelector* callback, bool wait);
void performOnMainThreadAfterDelay(ZSelector* callback, double seconds);
// With a run loop, its perform operations; without one, the main thread.
void performSelectorOnRunLoop(ZSelector* callback, ZRunLoop* runLoop, bool wait);
void performSelectorAfterDelay(ZSelector* callback, ZRunLoop* runLoop, double seconds);
