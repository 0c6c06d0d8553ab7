// Waiting with a deadline, for tests and benchmarks: instead of a sleep
// that hopes something has happened, a condition is looked at until it
// holds or the time is up.
//
// Threading: any thread; the condition runs on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wztest {

// Looks at the condition every millisecond or so until it holds or the
// seconds have passed; answers the condition. For work another thread or
// process does.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    loop->run(slice);
  }
  return true;
}

}  // namespace wztest
