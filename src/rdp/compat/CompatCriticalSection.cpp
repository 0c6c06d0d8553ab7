/*
 * A recursive lock made of an atomic count, an owner id and a semaphore. The thread that moves
 * lockCount from -1 to 0 owns the section, and further entries and waiters add one each. The
 * outermost leave clears the owner and subtracts one; if 0 or more is left, someone waits and one
 * semaphore post hands the section over. Initialisation comes first, because sleeping and waking
 * need its semaphore.
 */
#include "rdp/compat/CompatCriticalSection.h"

#include <cerrno>
#include <sched.h>
#include <unistd.h>

#include "foundation/ZLog.h"
#include "rdp/compat/CompatSystemInfo.h"

namespace {

const char kTag[] = "sync";

// Whole thread ids: two threads never compare equal, whatever their low bits.
bool ownedByCaller(const CRITICAL_SECTION* section) {
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself.
  pthread_t owner = section->owningThread.load(std::memory_order_relaxed);
  return owner != pthread_t{} && pthread_equal(owner, pthread_self());
}

void own(CRITICAL_SECTION* section) {
  section->recursionCount = 1;
  section->owningThread.store(pthread_self(), std::memory_order_relaxed);
}

}  // namespace

bool InitializeCriticalSectionEx(CRITICAL_SECTION* section, uint32_t spinCount, uint32_t flags) {
  if (flags != 0) zLog(kTag, nullptr, 1, "InitializeCriticalSectionEx: flags not taken");
  section->lockCount.store(-1);
  section->recursionCount = 0;
  section->owningThread.store(pthread_t{});
  section->spinCount = processorCount() >= 2 ? spinCount : 0;
  section->hasSemaphore = sem_init(&section->semaphore, 0, 0) == 0;
  if (!section->hasSemaphore)
    zLog(kTag, nullptr, 1, "InitializeCriticalSectionEx: sem_init failure: %d", errno);
  return section->hasSemaphore;
}

bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount) {
  return InitializeCriticalSectionEx(section, spinCount, 0);
}

bool TryEnterCriticalSection(CRITICAL_SECTION* section) {
  int32_t free = -1;
  if (section->lockCount.compare_exchange_strong(free, 0)) {
    own(section);
    return true;
  }
  if (ownedByCaller(section)) {
    section->recursionCount++;
    section->lockCount.fetch_add(1);
    return true;
  }
  return false;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  if (section->spinCount) {
    if (TryEnterCriticalSection(section)) return;
    // Spinning ends once lockCount reaches 1, when another thread already queues or the owner has
    // entered again.
    for (uint32_t spin = section->spinCount; spin && section->lockCount.load() < 1; --spin) {
      int32_t free = -1;
      if (section->lockCount.compare_exchange_strong(free, 0)) {
        own(section);
        return;
      }
      if (sched_yield() != 0) usleep(1);
    }
  }
  // With the section held once, a waiter raises the count from 0 to 1 and sleeps. The owner's
  // leave brings it back to 0 and posts, so the woken thread is already counted and only records
  // itself as owner.
  if (section->lockCount.fetch_add(1) + 1 != 0) {
    if (ownedByCaller(section)) {
      section->recursionCount++;
      return;
    }
    while (sem_wait(&section->semaphore) != 0 && errno == EINTR) {
    }
  }
  own(section);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (section->recursionCount-- > 1) {
    section->lockCount.fetch_sub(1);
    return;
  }
  // The owner is cleared before the count drops; afterwards a new owner may have stored its id,
  // which a late clear would wipe out.
  section->owningThread.store(pthread_t{}, std::memory_order_relaxed);
  if (section->lockCount.fetch_sub(1) - 1 >= 0) sem_post(&section->semaphore);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  section->lockCount.store(-1);
  section->recursionCount = 0;
  section->spinCount = 0;
  section->owningThread.store(pthread_t{});
  if (section->hasSemaphore) sem_destroy(&section->semaphore);
  section->hasSemaphore = false;
}
