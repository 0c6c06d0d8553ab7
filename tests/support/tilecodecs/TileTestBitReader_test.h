// For the encoders' self-tests: a most-significant-bit-first reader and a
// canonical Huffman decoder written from the formats alone, independent of
// the foundation's bit reader and of the encoders' code tables.
#pragma once

#include <cstdint>
#include <vector>

#include "support/tilecodecs/TileCodecTestKernels.h"

struct TestBitReader {
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((bytes.at(bit / 8) >> (7 - bit % 8)) & 1);
    return v;
  }
};

// T.81 F.2.2.3 straight from counts and symbols; -1 for no code.
inline int testDecodeSymbol(TestBitReader& r, const TileHuffmanSpec& spec) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code << 1) | static_cast<int>(r.get(1));
    const int count = spec.counts[len];
    if (code - first < count) return spec.symbols[static_cast<size_t>(index + code - first)];
    index += count;
    first = (first + count) << 1;
  }
  return -1;
}
