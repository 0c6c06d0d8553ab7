#include "foundation/ZTimer.h"

#include "foundation/ZObjectExecutor.h"

Z_CLASS_NAME_DEF(ZTimer);

ZTimer::ZTimer(Callback* callback, bool repeats, ZObject* userInfo, double seconds)
    : m_interval(seconds), m_callback(callback), m_repeats(repeats), m_userInfo(userInfo) {
  initRecursiveMutex(&m_mutex);
}

ZTimer::~ZTimer() { pthread_mutex_destroy(&m_mutex); }

void ZTimer::scheduledTimer(ZSmartPtr<ZTimer>& out, Callback* callback, bool repeats,
                            ZObject* userInfo, double seconds) {
  ZSmartPtr<ZTimer> timer(new ZTimer(callback, repeats, userInfo, seconds));
  timer->schedule();
  out = timer;
}

void ZTimer::schedule() {
  // The post holds the timer until the firing has run.
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZTimer::fire);
  performSelectorAfterDelay(step, nullptr, m_interval);
}

void ZTimer::invalidate() {
  pthread_mutex_lock(&m_mutex);
  m_invalidated = true;
  pthread_mutex_unlock(&m_mutex);
}

void ZTimer::fire() {
  pthread_mutex_lock(&m_mutex);
  if (m_invalidated) {
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  ZSmartPtr<Callback> callback = m_callback;
  // The callback holds no count on its target. Taken under the lock, so an
  // owner that invalidates its timer before letting go of the target, or
  // from the target's destructor, cannot have it destroyed during the call;
  // a target already being destroyed is not called.
  if (callback && !callback->tryRetainTarget()) {
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  pthread_mutex_unlock(&m_mutex);

  if (callback) {
    callback->invoke(this);
    callback->releaseTarget();
  }

  pthread_mutex_lock(&m_mutex);
  if (m_repeats && !m_invalidated) schedule();
  pthread_mutex_unlock(&m_mutex);
}
