// The logger's in-memory output: keeps the most recent lines, with every
// field shown, as strings in an array that the logger hands out live. It
// writes every line it is given, whatever its level.
//
// Threading: written and read under the logger's mutex.
#pragma once

#include "foundation/ZLoggerOutput.h"

class ZMutableArray;
class ZMutableString;
class ZTextToString;

class ZLoggerOutputMemory : public ZLoggerOutput {
  Z_DECLARE_CLASS(ZLoggerOutputMemory, ZLoggerOutput)

 public:
  // Keeps at most maxLines lines; no limit for 0 or less.
  explicit ZLoggerOutputMemory(int64_t maxLines);
  ~ZLoggerOutputMemory() override;

  void write(const ZLoggerLine& line, const char* format, va_list args) override;
  // The live array of lines, oldest first.
  ZMutableArray* lines() const { return m_lines; }

 private:
  int64_t m_maxLines;
  ZSmartPtr<ZMutableArray> m_lines;
  ZSmartPtr<ZTextToString> m_text;
  ZSmartPtr<ZMutableString> m_current;
};
