// Byte helpers for the HVP tests, written apart from the product's coders:
// zig-zag varints, repeatable byte patterns, and an output stream that
// collects what a writer thread sends.
//
// Threading: the functions are pure; Collector may be written from one
// thread while another reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/ZOutputStream.h"

namespace wztest::hvpbytes {

using Bytes = std::vector<uint8_t>;

inline void putVarint(Bytes& out, int64_t value) {
  uint64_t z = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
  while (z >= 0x80) {
    out.push_back(uint8_t(z) | 0x80);
    z >>= 7;
  }
  out.push_back(uint8_t(z));
}

inline Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 13);
  return out;
}

class Collector : public ZOutputStream {
 public:
  const char* className() const override { return "Collector"; }
  ZResult write(const void* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* b = static_cast<const uint8_t*>(bytes);
    m_bytes.insert(m_bytes.end(), b, b + length);
    return kZResultOK;
  }
  Bytes bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }

 private:
  std::mutex m_mutex;
  Bytes m_bytes;
};

}  // namespace wztest::hvpbytes
