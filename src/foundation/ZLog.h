// The one entry point through which the foundation and the layers above write
// log lines: it logs through the shared logger (see ZLogger.h), which writes
// by the levels of its outputs. ZLogCapture lets tests see the lines.
//
// Threading: may be called on any thread.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

// Writes one line under a component's tag at a level: 1 warning, 2
// information, 3 debug. The object is the one the line is about, or null.
void zLog(const char* tag, const void* object, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Collects the text of every line logged through the shared logger while it
// exists, whatever its level or tag, so that tests can check what a
// component logged. One capture at a time.
class ZLogCapture {
 public:
  ZLogCapture();
  ~ZLogCapture();
  ZLogCapture(const ZLogCapture&) = delete;
  ZLogCapture& operator=(const ZLogCapture&) = delete;

  // The formatted texts so far, in order.
  std::vector<std::string> lines() const;
  // True when some line's text equals the given one.
  bool contains(const std::string& text) const;

  void add(const char* text);

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

namespace zdetail {
// Hands a line's text to the capture, when one exists: formatted as printf
// does for zLog's formats, otherwise by the system's formatter ("%N").
void captureLogLine(const char* format, va_list args, bool printfFormat);
}  // namespace zdetail
