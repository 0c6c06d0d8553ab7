/*
 * Checks the scoped guard against real pthread mutexes, from the guard's own thread and from
 * others. Each test puts its guards in an inner block, so that their destructors run there, and
 * asks freeForOtherThreads() before and after: that shows the state of the mutex itself, not just
 * the guard's flag.
 */
#include "foundation/ZLockGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/ZMutex.h"
#include "foundation/ZObject.h"

namespace {

// Whether another thread could take the mutex right now.
bool freeForOtherThreads(pthread_mutex_t* mutex) {
  struct Probe {
    pthread_mutex_t* mutex;
    bool free = false;
  } probe{mutex};
  // The probe needs a thread of its own: on a recursive mutex, a trylock by the thread that holds
  // it succeeds and would report it as free.
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* arg) -> void* {
        auto* p = static_cast<Probe*>(arg);
        if (pthread_mutex_trylock(p->mutex) == 0) {
          p->free = true;
          pthread_mutex_unlock(p->mutex);
        }
        return nullptr;
      },
      &probe);
  // The join comes before the read of probe.free and keeps probe, which is on this stack, alive
  // while the thread uses it.
  pthread_join(thread, nullptr);
  return probe.free;
}

TEST(ZLockGuardTest, HoldsForTheScopeAndLetsGoEarlyOnRequest) {
  pthread_mutex_t mutex;
  initRecursiveMutex(&mutex);
  {
    ZLockGuard guard(&mutex);
    EXPECT_FALSE(freeForOtherThreads(&mutex));
    guard.unlock();
    EXPECT_FALSE(guard.isLocked());
    EXPECT_TRUE(freeForOtherThreads(&mutex));
    guard.unlock();  // a second unlock must not unbalance the mutex
    guard.lock();
    EXPECT_FALSE(freeForOtherThreads(&mutex));
  }
  EXPECT_TRUE(freeForOtherThreads(&mutex));
  pthread_mutex_destroy(&mutex);
}

TEST(ZLockGuardTest, DeferredGuardTakesOnlyAFreeMutex) {
  pthread_mutex_t mutex;
  // A default mutex does not nest: if the second tryLock() below reached pthread_mutex_trylock()
  // again, it would fail and clear the guard's flag.
  pthread_mutex_init(&mutex, nullptr);
  {
    ZLockGuard guard(&mutex, ZLockGuard::Deferred{});
    EXPECT_FALSE(guard.isLocked());
    EXPECT_TRUE(freeForOtherThreads(&mutex));
    // Locked past the guard, whose flag stays false, so the guard can still take the mutex itself
    // after the unlock below.
    pthread_mutex_lock(&mutex);
    bool taken = false;
    std::thread other([&] {
      ZLockGuard busy(&mutex, ZLockGuard::Deferred{});
      taken = busy.tryLock();
    });
    other.join();
    EXPECT_FALSE(taken);
    pthread_mutex_unlock(&mutex);
    EXPECT_TRUE(guard.tryLock());
    EXPECT_TRUE(guard.tryLock());  // already held: no second lock
    EXPECT_FALSE(freeForOtherThreads(&mutex));
  }
  EXPECT_TRUE(freeForOtherThreads(&mutex));
  pthread_mutex_destroy(&mutex);
}

// A spinning lock waits out a holder that keeps the mutex for longer than
// any spin, excludes other spinners, and nests on a recursive mutex.
TEST(ZLockGuardTest, SpinningLockExcludesAndWaitsForTheHolder) {
  pthread_mutex_t mutex;
  initRecursiveMutex(&mutex);
  {
    ZLockGuard outer(&mutex, ZLockGuard::Deferred{});
    outer.lockSpinning();
    ZLockGuard inner(&mutex, ZLockGuard::Deferred{});
    inner.lockSpinning();  // the same thread again: no wait
    EXPECT_TRUE(inner.isLocked());
    EXPECT_FALSE(freeForOtherThreads(&mutex));
  }
  EXPECT_TRUE(freeForOtherThreads(&mutex));

  // Unguarded increments would lose some of these.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ZLockGuard guard(&mutex, ZLockGuard::Deferred{});
        guard.lockSpinning();
        // Read and write are kept apart, and at i = 0, 5000, 10000 and 15000 the holder sleeps
        // between them, so a second thread let in would overwrite counted steps.
        const int64_t seen = counter;
        if (i % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        counter = seen + 1;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
  pthread_mutex_destroy(&mutex);
}

TEST(ZLockGuardTest, GuardsAMutexObjectRecursively) {
  ZSmartPtr<ZMutex> mutex(new ZMutex);
  {
    ZLockGuard outer(mutex.get());
    {
      ZLockGuard inner(mutex.get());
    }
    // The inner guard's end undoes only its own lock; the outer one still holds.
    EXPECT_FALSE(freeForOtherThreads(mutex->mutex()));
  }
  EXPECT_TRUE(freeForOtherThreads(mutex->mutex()));
}

}  // namespace
