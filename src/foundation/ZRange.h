// ZRange, the location/length record passed by value through strings,
// collections, index sets and data searches, and ZNotFound, the location
// that searches answer when nothing is found.
#pragma once

#include <cstdint>

constexpr uint64_t ZNotFound = 0x7FFFFFFFFFFFFFFFull;

struct ZRange {
  uint64_t location = 0;
  uint64_t length = 0;

  // Location plus length.
  uint64_t end() const { return location + length; }
  static const char* typeEncoding() { return "{ZRange=LL}"; }
};
