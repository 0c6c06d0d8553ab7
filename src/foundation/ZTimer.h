// Calls a callback once or repeatedly after an interval, always on the main
// thread. A timer scheduled on the main thread, and every repetition, waits
// in the default mode only; the first firing of one scheduled on another
// thread is posted in the common modes. A repetition is counted from the end
// of the previous callback.
//
// Lifecycle: a scheduled timer lives at least until its pending firing has
// run; a one-shot timer that nobody else holds dies after it fires, a
// repeating one once it is invalidated and its next firing has run.
//
// Threading: scheduledTimer() and invalidate() may be called from any
// thread; the fields are guarded by the timer's recursive mutex.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZTimer : public ZObject {
  Z_DECLARE_CLASS(ZTimer, ZObject)

 public:
  using Callback = ZSelectorBase<ZTimer*>;

  // A new timer, already scheduled, that calls the callback with itself.
  static void scheduledTimer(ZSmartPtr<ZTimer>& out, Callback* callback, bool repeats,
                             ZObject* userInfo, double seconds);
  ~ZTimer() override;

  // The timer neither fires nor repeats afterwards.
  void invalidate();
  ZObject* userInfo() const { return m_userInfo.get(); }

 private:
  ZTimer(Callback* callback, bool repeats, ZObject* userInfo, double seconds);
  void schedule();
  void fire();

  pthread_mutex_t m_mutex;
  double m_interval;
  ZSmartPtr<Callback> m_callback;
  bool m_repeats;
  bool m_invalidated = false;
  ZSmartPtr<ZObject> m_userInfo;
};
