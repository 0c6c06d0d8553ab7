// The range record that strings, arrays, index sets and data pass by value,
// and the location that their searches answer when nothing is found.
#pragma once

#include <cstdint>

struct ZRange {
  uint64_t location;
  uint64_t length;
};

inline constexpr uint64_t ZNotFound = 0x7FFFFFFFFFFFFFFFull;

