// The clocks that measure durations: they count from an arbitrary point (boot)
// and never step back, whatever happens to the wall clock. Backed by
// CLOCK_MONOTONIC, which pauses while the machine sleeps.
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

uint64_t monotonicMicroseconds();
uint64_t monotonicNanoseconds();
