// The clocks that measure durations: they count from an arbitrary point (boot)
// and never step back, whatever happens to the wall clock. Backed by
// CLOCK_MONOTONIC, which pauses while the machine sleeps.
//
// A test may put a source of its own in the clock's place (one process-wide,
// see tests/support/TestClock.h): the readings below, ZCondition's timed
// waits and the main loop's delayed work then count on it. Without one, as
// in the product, they read CLOCK_MONOTONIC. A poll that sleeps until a
// time on this clock asks monotonicPollSeconds() how long it may block.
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
  // How long a poll of descriptors (which counts real time) may block when
  // it waits for seconds to pass on this source.
  virtual double pollSeconds(double seconds) = 0;

 protected:
  ~ZMonotonicClockSource() = default;
};

// The real-time limit for a poll that waits until seconds have passed on
// the clock: the seconds themselves on the real clock; a source that moves
// only when told makes the poll come back soon and look at it again.
double monotonicPollSeconds(double seconds);

// The installed source, nullptr for the real clock.
ZMonotonicClockSource* monotonicClockSource();
// For tests only; nullptr puts the real clock back.
void setMonotonicClockSourceForTesting(ZMonotonicClockSource* source);
