#include "foundation/ZMonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <thread>

#include "foundation/ZCondition.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestClock.h"
#include "support/Wait.h"

namespace {

TEST(ZMonotonicClockTest, NeverDecreasesAndAdvances) {
  // The nanoseconds first: a pause between the two first readings then
  // cannot make the nanoseconds seem to move less than the microseconds.
  uint64_t lastNanos = monotonicNanoseconds();
  uint64_t lastMicros = monotonicMicroseconds();
  const uint64_t start = lastNanos;
  const uint64_t startMicros = lastMicros;
  // Spin until the clocks have moved on by a millisecond; they must do so
  // well within the bound on iterations.
  for (int i = 0; i < 50000000 && lastMicros < startMicros + 1000; ++i) {
    const uint64_t micros = monotonicMicroseconds();
    const uint64_t nanos = monotonicNanoseconds();
    ASSERT_GE(micros, lastMicros);
    ASSERT_GE(nanos, lastNanos);
    lastMicros = micros;
    lastNanos = nanos;
  }
  EXPECT_GE(lastMicros, startMicros + 1000);
  // Both clocks are one clock: the nanoseconds moved as far, give or take
  // the truncation of the first reading.
  EXPECT_GE(monotonicNanoseconds() - start, 999000u);
}

TEST(ZMonotonicClockTest, CountsFromBootNotFromTheEpoch) {
  timespec mono, wall;
  const uint64_t before = monotonicNanoseconds();
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &wall);
  const uint64_t after = monotonicNanoseconds();
  const uint64_t reference = static_cast<uint64_t>(mono.tv_sec) * 1000000000u + mono.tv_nsec;
  EXPECT_LE(before, reference);
  EXPECT_GE(after, reference);
  // The microsecond clock is the same clock.
  const uint64_t micros = monotonicMicroseconds();
  EXPECT_GE(micros, after / 1000);
  EXPECT_LE(micros, monotonicNanoseconds() / 1000);
  // Far from the wall clock's count since 1970 (unless up for decades).
  EXPECT_LT(static_cast<int64_t>(before / 1000000000u), wall.tv_sec - 100000000);
}

// While a test clock stands in, the readings, timed waits and the main
// loop's delayed work follow it: a wait ends when the clock reaches its
// end, not a moment before; the real clock is back afterwards.
TEST(ZMonotonicClockTest, TestClockStandsInForTheClock) {
  std::atomic<int> waitResult{1};
  bool ran = false;
  {
    wztest::TestClock clock;
    const uint64_t start = monotonicNanoseconds();
    EXPECT_EQ(start % 1000000000u, 0u);
    clock.advance(0.25);
    EXPECT_EQ(monotonicNanoseconds(), start + 250000000u);
    EXPECT_EQ(monotonicMicroseconds(), (start + 250000000u) / 1000);

    ZSmartPtr<ZCondition> condition = new ZCondition;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::thread waiter([&] {
      pthread_mutex_lock(&mutex);
      waitResult = condition->wait(&mutex, 2.0).m_code;
      pthread_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(clock.waitForWaitEnding(2.0));
    ZMainThreadLoop::performAfterDelay([&] { ran = true; }, 2.0, ZMainThreadLoop::kDefaultMode);
    clock.advance(1.999);
    EXPECT_EQ(waitResult.load(), 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(clock.waitForWaitEnding(0.001));
    clock.advance(0.001);
    EXPECT_TRUE(ran);
    waiter.join();
    EXPECT_EQ(waitResult.load(), static_cast<int>(kZResultTimeout));
    EXPECT_EQ(clock.waits(), 0u);
  }
  // The real clock again: a short wait ends by itself.
  ZSmartPtr<ZCondition> condition = new ZCondition;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&mutex);
  EXPECT_EQ(condition->wait(&mutex, 0.01), kZResultTimeout);
  pthread_mutex_unlock(&mutex);
}

}  // namespace
