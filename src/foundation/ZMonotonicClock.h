// The clocks that measure durations: they count from an arbitrary point (boot)
// and never step back, whatever happens to the wall clock. Backed by
// CLOCK_MONOTONIC, which pauses while the machine sleeps.
//
// A test may put a source of its own in the clock's place (one process-wide,
// see tests/support/TestClock.h): the readings below, ZCondition's timed
// waits and the main loop's delayed work then count on it. Without one, as
// in the product, they read CLOCK_MONOTONIC.
//
// Threading: any thread. The source is installed and removed by a test's
// thread while others may read it; the source is thread-safe.
#pragma once

#include <pthread.h>

#include <cstdint>

uint64_t monotonicMicroseconds();
uint64_t monotonicNanoseconds();

class ZMonotonicClockSource {
 public:
  virtual uint64_t nanoseconds() = 0;
  // One timed wait on a condition made for CLOCK_MONOTONIC, the seconds
  // counted on this source: 0 when woken, ETIMEDOUT once they have passed,
  // another errno on failure. The mutex is held on entry and on return.
  virtual int timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, double seconds) = 0;

 protected:
  ~ZMonotonicClockSource() = default;
};

// The installed source, nullptr for the real clock.
ZMonotonicClockSource* monotonicClockSource();
// For tests only; nullptr puts the real clock back.
void setMonotonicClockSourceForTesting(ZMonotonicClockSource* source);
