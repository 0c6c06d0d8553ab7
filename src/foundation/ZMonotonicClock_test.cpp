#include "foundation/ZMonotonicClock.h"

#include <gtest/gtest.h>

#include <ctime>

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

}  // namespace
