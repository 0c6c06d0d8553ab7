// Bit strings for the tile codec tests: packets are written field by field,
// most significant bit first, as the formats lay them out. Used only by
// *_test.cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hvp/channels/tilecodecs/ZVSHuffman.h"

namespace tiletest {

class Bits {
 public:
  // value's low n bits, most significant first.
  Bits& put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) m_bits.push_back((value >> i) & 1);
    return *this;
  }
  // A string of '0' and '1'; other characters are ignored.
  Bits& put(const char* text) {
    for (; *text; ++text)
      if (*text == '0' || *text == '1') m_bits.push_back(*text == '1');
    return *this;
  }
  Bits& bytes(const std::vector<uint8_t>& values) {
    for (uint8_t v : values) put(v, 8);
    return *this;
  }
  // The canonical code of a symbol of a count-and-symbol table (Annex C).
  Bits& code(const ZVSHuffman::RawTable& table, uint8_t symbol) {
    uint32_t code = 0;
    size_t index = 0;
    for (int k = 1; k <= 16; ++k) {
      for (int i = 0; i < table.counts[k]; ++i, ++code, ++index)
        if (table.symbols[index] == symbol) return put(code, k);
      code <<= 1;
    }
    return *this;
  }
  // A coefficient as a run/size symbol's extra bits (T.81 F.1.2.1).
  static int sizeOf(int value) {
    int size = 0;
    for (int v = value < 0 ? -value : value; v; v >>= 1) ++size;
    return size;
  }
  Bits& extra(int value) {
    const int size = sizeOf(value);
    return put(static_cast<uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
  }
  size_t size() const { return m_bits.size(); }
  // Padded with the given bit to whole bytes.
  std::vector<uint8_t> bytes(bool padWithOnes = false) const {
    std::vector<uint8_t> out((m_bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < out.size() * 8; ++i) {
      const bool bit = i < m_bits.size() ? m_bits[i] : padWithOnes;
      if (bit) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<bool> m_bits;
};

}  // namespace tiletest
