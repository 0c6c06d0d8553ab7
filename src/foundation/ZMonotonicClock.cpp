/*
 * Each reading comes from the installed source if there is one, otherwise from the system clock,
 * and microseconds are cut down from nanoseconds.
 */
#include "foundation/ZMonotonicClock.h"

#include <atomic>
#include <ctime>

namespace {

// The release store pairs with the acquire load, so a thread that sees the pointer also sees the
// source constructed.
std::atomic<ZMonotonicClockSource*> gSource{nullptr};

}  // namespace

ZMonotonicClockSource* monotonicClockSource() { return gSource.load(std::memory_order_acquire); }

void setMonotonicClockSourceForTesting(ZMonotonicClockSource* source) {
  gSource.store(source, std::memory_order_release);
}

uint64_t monotonicNanoseconds() {
  if (ZMonotonicClockSource* source = monotonicClockSource()) return source->nanoseconds();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000u; }

double monotonicPollSeconds(double seconds) {
  if (ZMonotonicClockSource* source = monotonicClockSource()) return source->pollSeconds(seconds);
  return seconds;
}
