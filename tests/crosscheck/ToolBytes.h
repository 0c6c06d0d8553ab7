// Big-endian fields and a recording output, shared by the cross-check
// tools' modes. A FieldReader belongs to one thread; a RecordingOutput may
// be written from several.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZOutputStream.h"

namespace crosscheck {

// Appends the low `bytes` bytes of v, most significant first.
inline void putBigEndian(std::string& out, uint64_t v, int bytes = 4) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The pieces of a text between separators, empty ones kept: "" gives one
// empty piece, "a," gives "a" and "".
inline std::vector<std::string> splitFields(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Bytes as printable text: controls, '\\' and bytes above 126 as "\xHH".
inline std::string escapedBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == '\\' || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Bytes as lower-case hex digits, two per byte.
inline std::string hexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  // Written through a pointer: the tools run unoptimised, where appending
  // a character at a time costs several calls.
  const size_t n = bytes.size();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out(n * 2, '\0');
  char* p = out.data();
  for (size_t i = 0; i < n; ++i) {
    *p++ = kDigits[in[i] >> 4];
    *p++ = kDigits[in[i] & 15];
  }
  return out;
}

// The bytes of hex digits, two per byte (a last odd digit is dropped); the
// text `none`, when given, stands for no bytes.
inline std::string bytesFromHex(const std::string& text, const char* none = nullptr) {
  std::string out;
  if (none && text == none) return out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Reads fields from the front of a text. A read past the end marks the
// reader failed and gives zeros, so a mode reads its whole record and
// checks ok() once.
class FieldReader {
 public:
  explicit FieldReader(const std::string& s) : m_s(s) {}
  bool ok() const { return m_ok; }
  uint64_t be(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(take(1)[0]);
    return v;
  }
  std::string take(size_t n) {
    if (n > m_s.size() - m_pos) {
      m_ok = false;
      return std::string(n, '\0');
    }
    m_pos += n;
    return m_s.substr(m_pos - n, n);
  }
  std::string rest() { return take(m_s.size() - m_pos); }

 private:
  const std::string& m_s;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Keeps every byte written to it.
class RecordingOutput : public ZOutputStream {
 public:
  static constexpr const char kName[] = "CodecToolOutput";
  const char* className() const override { return kName; }
  ZResult write(const void* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.append(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string written() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }

 private:
  std::mutex m_mutex;
  std::string m_written;
};

}  // namespace crosscheck
