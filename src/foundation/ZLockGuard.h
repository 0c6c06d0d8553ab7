// The one scoped guard for an object's mutex: locks on construction (or
// not, when told to defer), unlocks when the scope ends. unlock() lets go
// early, before calling out of the object; lock() takes the mutex again.
//
// Threading: a guard belongs to the thread that made it; it is never shared.
#pragma once

#include <pthread.h>

class ZMutex;

// Tries the mutex a while before blocking on it, when the process may run
// on more than one processor. For a short critical section that many
// threads contend for: a sleep and a wake-up cost far more than the wait.
void zLockSpinning(pthread_mutex_t* mutex);

class ZLockGuard {
 public:
  explicit ZLockGuard(pthread_mutex_t* mutex) : m_mutex(mutex) { lock(); }
  explicit ZLockGuard(pthread_mutex_t& mutex) : ZLockGuard(&mutex) {}
  // Starts unlocked; lock() or tryLock() take the mutex.
  struct Deferred {};
  ZLockGuard(pthread_mutex_t* mutex, Deferred) : m_mutex(mutex) {}
  explicit ZLockGuard(ZMutex* mutex);
  ~ZLockGuard() {
    if (m_locked) pthread_mutex_unlock(m_mutex);
  }
  ZLockGuard(const ZLockGuard&) = delete;
  ZLockGuard& operator=(const ZLockGuard&) = delete;

  void lock() {
    if (m_locked) return;
    pthread_mutex_lock(m_mutex);
    m_locked = true;
  }
  // Takes the mutex with zLockSpinning().
  void lockSpinning();
  // Takes the mutex only when it is free; answers whether it holds it now.
  bool tryLock() {
    if (!m_locked) m_locked = pthread_mutex_trylock(m_mutex) == 0;
    return m_locked;
  }
  void unlock() {
    if (!m_locked) return;
    m_locked = false;
    pthread_mutex_unlock(m_mutex);
  }
  bool isLocked() const { return m_locked; }

 private:
  pthread_mutex_t* m_mutex;
  bool m_locked = false;
};
