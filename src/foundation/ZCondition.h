// A condition variable with timed waits in seconds, measured on the
// monotonic clock (or on a test's clock in its place, see ZMonotonicClock.h).
// Usually a member of its owner, next to the owner's mutex.
//
// Threading: waiters hold the mutex they pass; broadcast() may be called
// from any thread. Callers recheck their condition after every wake-up.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZMutex;

class ZCondition : public ZObject {
  Z_DECLARE_CLASS(ZCondition, ZObject)

 public:
  ZCondition();
  ~ZCondition() override;

  // Waits for a broadcast: 0 when woken, -2 ("Timeout") when the seconds
  // passed first, -1 on any other error. Negative seconds wait without limit.
  ZResult wait(pthread_mutex_t* mutex, double seconds);
  ZResult waitWithMutex(ZMutex* mutex, double seconds);
  void broadcast();

 private:
  pthread_cond_t m_condition;
};

// One timed wait on condition with the caller's mutex held; the streaming
// code's name for ZCondition::wait.
inline ZResult conditionWaitSeconds(ZCondition* condition, pthread_mutex_t* mutex,
                                    double seconds) {
  return condition->wait(mutex, seconds);
}
inline ZResult conditionWaitSeconds(ZCondition* condition, ZMutex* mutex, double seconds) {
  return condition->waitWithMutex(mutex, seconds);
}
