#include "foundation/ZMonotonicClock.h"

#include <ctime>

uint64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000u; }
