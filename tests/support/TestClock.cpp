#include "support/TestClock.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/appkit/ZMainThreadLoop.h"

namespace wztest {

namespace {

// How often a timed wait looks at the clock, in real time: an advance
// reaches it within this.
constexpr long kSliceNanoseconds = 1000000;
// A broadcast that lands while a waiter is between two slices (its slice
// ended and it is taking the mutex back) reaches nobody. With the real
// clock the wait would end at its deadline and the caller would look at its
// state again; on a clock that stands still it would wait for ever. So after
// this many slices the wait returns as woken, a spurious wake-up every
// caller of a condition handles.
constexpr int kSlicesBeforeWaking = 20;
// How long a poll timed on this clock blocks in real time at most.
constexpr double kPollSliceSeconds = 0.01;

uint64_t realNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t toNanoseconds(double seconds) {
  return seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * 1e9)) : 0;
}

}  // namespace

// The next whole second: times in seconds then add up exactly.
TestClock::TestClock() : m_now((realNanoseconds() / 1000000000u + 1) * 1000000000u) {
  setMonotonicClockSourceForTesting(this);
}

TestClock::~TestClock() {
  setMonotonicClockSourceForTesting(nullptr);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_closing = true;
  m_changed.wait(lock, [&] { return m_waits.empty(); });
}

double TestClock::now() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<double>(m_now) / 1e9;
}

uint64_t TestClock::nanoseconds() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_now;
}

size_t TestClock::waits() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waits.size();
}

void TestClock::advance(double seconds) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_now += toNanoseconds(seconds);
    const uint64_t advance = ++m_advances;
    m_changed.notify_all();
    // A wait that never comes round (its thread stuck elsewhere) would
    // hold the test for ever: give up after a generous while.
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const Wait* wait : m_waits)
        if (wait->seen < advance) return false;
      return true;
    });
  }
  // Delayed work wakes the main loop only when it is posted: an empty post
  // makes the loop look at the new time.
  ZMainThreadLoop::perform([] {}, false, ZMainThreadLoop::kCommonModes);
  if (ZMainThreadLoop::isMainThread()) ZMainThreadLoop::runUntil([] { return false; }, 0);
}

bool TestClock::waitForWaitEnding(double seconds, double within) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(within);
  std::unique_lock<std::mutex> lock(m_mutex);
  const uint64_t wanted = m_now + toNanoseconds(seconds);
  return m_changed.wait_until(lock, deadline, [&] {
    for (const Wait* wait : m_waits)
      if (wait->deadline == wanted) return true;
    return false;
  });
}

double TestClock::pollSeconds(double seconds) {
  return seconds < 0 || seconds > kPollSliceSeconds ? kPollSliceSeconds : seconds;
}

int TestClock::timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, double seconds) {
  Wait wait{};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing) return 0;
    wait.deadline = m_now + toNanoseconds(seconds);
    wait.seen = m_advances;
    m_waits.insert(&wait);
    m_changed.notify_all();
  }
  int result = 0;
  for (int slices = 0; slices < kSlicesBeforeWaking; ++slices) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      wait.seen = m_advances;
      m_changed.notify_all();
      if (m_closing) break;
      if (m_now >= wait.deadline) {
        result = ETIMEDOUT;
        break;
      }
    }
    timespec slice;
    clock_gettime(CLOCK_MONOTONIC, &slice);
    slice.tv_nsec += kSliceNanoseconds;
    if (slice.tv_nsec >= 1000000000L) {
      slice.tv_sec += 1;
      slice.tv_nsec -= 1000000000L;
    }
    const int error = pthread_cond_timedwait(condition, mutex, &slice);
    if (error == 0) break;
    if (error != ETIMEDOUT) {
      result = error;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waits.erase(&wait);
  m_changed.notify_all();
  return result;
}

}  // namespace wztest
