// A monotonic clock that a test moves by hand. While one lives it stands in
// for CLOCK_MONOTONIC in the whole process (ZMonotonicClock.h): the clock
// readings, ZCondition's timed waits and the main loop's delayed work (so
// ZTimer and delayed posts) count on it, and time passes only when the test
// calls advance(). A test can then check both sides of a delay exactly: not
// a moment before, and at once when it is reached.
//
// One at a time; install it before starting what it times and keep it until
// that has stopped. Reading from the network, polls and waits without a
// limit keep going in real time; a poll timed on the clock
// (monotonicPollSeconds) comes back within a real 10 ms to look at it.
//
// Threading: advance() and the waits belong to the test's thread; the clock
// is read and waited on from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "foundation/ZMonotonicClock.h"

namespace wztest {

class TestClock : private ZMonotonicClockSource {
 public:
  // Starts at the real clock's next whole second, so that times taken
  // before go on.
  TestClock();
  // Puts the real clock back; timed waits still running return as woken.
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Monotonic seconds on this clock.
  double now() const;
  // Moves time on. Returns once every timed wait has looked at the new time
  // (those it made due have returned to their callers) and, on the main
  // thread, once the main loop's work it made due has run.
  void advance(double seconds);
  // Waits, in real time up to within seconds, until some timed wait ends
  // exactly seconds from now on this clock; answers whether one does.
  bool waitForWaitEnding(double seconds, double within = 10);
  // Timed waits in progress.
  size_t waits() const;

 private:
  struct Wait {
    uint64_t deadline;
    uint64_t seen;  // the last advance the wait has looked at
  };
  uint64_t nanoseconds() override;
  int timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, double seconds) override;
  double pollSeconds(double seconds) override;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_now;
  uint64_t m_advances = 0;
  bool m_closing = false;
  std::set<Wait*> m_waits;
};

}  // namespace wztest
