/*
 * Takes a mutex by trying up to 256 times before blocking, so a lock held briefly is often had
 * without sleeping.
 */
#include "foundation/ZMutex.h"

#include <sched.h>

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(ZMutex);

ZLockGuard::ZLockGuard(ZMutex* mutex) : m_mutex(mutex->mutex()) { lock(); }

void zLockSpinning(pthread_mutex_t* mutex) {
  // On one processor the holder cannot run while we spin.
  static const bool worthSpinning = [] {
    cpu_set_t allowed;
    // If the affinity call fails, more than one processor is assumed; the answer is worked out
    // once per process.
    return sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) > 1;
  }();
  for (int attempt = 0; worthSpinning && attempt < 256; ++attempt) {
    if (pthread_mutex_trylock(mutex) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  pthread_mutex_lock(mutex);
}

void ZLockGuard::lockSpinning() {
  if (m_locked) return;
  zLockSpinning(m_mutex);
  m_locked = true;
}
