// Hexadecimal text to bytes and back, for tests that write published
// vectors as text rows.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wztest {

// The bytes of a text of hexadecimal digit pairs; spaces are skipped. A
// stray digit or another character aborts the test program (a broken row).
inline std::vector<uint8_t> hexBytes(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    const int value = digit(c);
    if (value < 0) __builtin_trap();
    if (high < 0) {
      high = value;
    } else {
      out.push_back(uint8_t(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) __builtin_trap();
  return out;
}

// Lower-case hexadecimal digits of the bytes.
inline std::string hexText(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline std::string hexText(const std::vector<uint8_t>& bytes) {
  return hexText(bytes.data(), bytes.size());
}

}  // namespace wztest
