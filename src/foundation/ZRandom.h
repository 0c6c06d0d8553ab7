// Randomness: bytes from the kernel's generator for anything that must not be
// guessed (GUIDs, handshake values), and the C library's seeded generator for
// values that only need to vary (masking keys, packet identifiers).
//
// Threading: systemRandomBytes may run on any thread. The seeded generator is
// the C library's random(), shared with every other user in the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZResult.h"

class ZRandom {
 public:
  // Fills count bytes from the kernel's generator: 0, or -1 when it fails.
  static ZResult systemRandomBytes(void* buffer, size_t count);
};

// random(): 0 to 2147483647. The first call in the process seeds the
// generator from the wall clock (seconds * 1000000 + microseconds, reduced to
// 32 bits), so processes started in the same microsecond share a sequence.
int32_t randomNumber();
// Seeds the generator from the wall clock as above, unconditionally.
void seedRandomFromClock();
// Seeds the generator with a given value.
void seedRandom(uint32_t seed);
