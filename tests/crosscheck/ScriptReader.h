// Reads a tool's binary script: big-endian numbers, byte runs and texts
// with a 2-byte length. Each read answers false when the script is too
// short for it. One thread; the script text outlives the reader.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"

namespace crosscheck {

class ScriptReader {
 public:
  explicit ScriptReader(const std::string& in) : m_in(in) {}
  bool done() const { return m_pos >= m_in.size(); }
  bool number(int bytes, uint64_t& value) {
    if (m_in.size() - m_pos < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<uint8_t>(m_in[m_pos++]);
    return true;
  }
  bool bytes(size_t n, std::string& value) {
    if (m_in.size() - m_pos < n) return false;
    value = m_in.substr(m_pos, n);
    m_pos += n;
    return true;
  }
  bool string(ZSmartPtr<ZString>& value) {
    uint64_t n = 0;
    std::string text;
    if (!number(2, n) || !bytes(n, text)) return false;
    ZString::stringWithStdString(value, text);
    return true;
  }
  // A 2-byte count, then that many texts.
  bool strings(ZSmartPtr<ZMutableArray>& list) {
    uint64_t count = 0;
    if (!number(2, count)) return false;
    ZMutableArray::create(list);
    for (uint64_t i = 0; i < count; ++i) {
      ZSmartPtr<ZString> s;
      if (!string(s)) return false;
      list->addObject(s);
    }
    return true;
  }

 private:
  const std::string& m_in;
  size_t m_pos = 0;
};

}  // namespace crosscheck
