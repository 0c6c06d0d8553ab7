// Waiting with a deadline, for tests and benchmarks: instead of a sleep
// that hopes something has happened, a condition is looked at until it
// holds or the time is up.
//
// Threading: any thread; the condition runs on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace wztest {

// The bytes a reader thread has taken; another thread sleeps until they
// reach a goal. A waiter that spun would take processor time from the
// threads a benchmark measures, on two cores most of all.
struct ByteCount {
  std::atomic<uint64_t> total{0};

  // From the reader, after each read.
  void add(uint64_t count) {
    if (total.fetch_add(count) + count < m_goal.load()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reached.notify_all();
  }
  // Returns once the total is at least target.
  void waitFor(uint64_t target) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_goal.store(target);
    m_reached.wait(lock, [&] { return total.load() >= target; });
    m_goal.store(UINT64_MAX);
  }

 private:
  std::atomic<uint64_t> m_goal{UINT64_MAX};
  std::mutex m_mutex;
  std::condition_variable m_reached;
};

// Looks at the condition every millisecond or so (every pause seconds)
// until it holds or the seconds have passed; answers the condition. For
// work another thread or process does; a condition that runs a program or
// reads a file wants a longer pause.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 10,
                      double pause = 0.001) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
  return true;
}

// Runs the loop (a pointer, plain or smart, to anything with run(seconds),
// such as a ZRunLoop) on the calling thread until the condition holds or
// the seconds have passed; answers the condition. The condition is looked
// at after every slice of running (shorter slices when it moves the peer's
// side along, reading what the loop sent).
template <class LoopPointer>
bool runUntil(const LoopPointer& loop, const std::function<bool()>& condition,
              double seconds = 10, double slice = 0.02) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ignoreResult(loop->run(slice), "the test checks the outcome, not this call");
  }
  return true;
}

}  // namespace wztest
