// The base of the logger's outputs. The logger hands every output each line
// it logs; the output decides by its level whether to write it and writes
// the fields its flags choose, in the text form or, when the line asks for
// it, in the JSON form.
//
// Threading: the logger calls write() under its own mutex, so an output
// sees one line at a time. The flags are plain fields that the owner sets
// before installing the output; the level may change on any thread while
// the output is installed (the start-up does).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"

class MTextOutput;

// One logged event as the outputs receive it.
struct ZLoggerLine {
  int32_t level = 0;
  const char* tag = nullptr;
  const void* object = nullptr;
  pthread_t thread{};
  bool json = false;

  // The date of the event, in seconds since 2001; read from the clock the
  // first time an output asks, so that lines no output writes cost no clock.
  double time() const;
  mutable double m_time = -1;
  mutable bool m_hasTime = false;
};

namespace zdetail {
// Moves on whenever an output's level changes or a logger's outputs do, so
// that loggers know their cached highest level is stale.
extern std::atomic<uint64_t> gLoggerLevelGeneration;
}  // namespace zdetail

// An output's level, read and assigned like an int32_t. Assigning it tells
// the loggers, which drop lines above every output's level before taking
// their mutex.
class ZLoggerLevel {
 public:
  ZLoggerLevel() = default;
  ZLoggerLevel(const ZLoggerLevel&) = delete;
  ZLoggerLevel& operator=(int32_t value) {
    m_value.store(value, std::memory_order_relaxed);
    zdetail::gLoggerLevelGeneration.fetch_add(1, std::memory_order_release);
    return *this;
  }
  ZLoggerLevel& operator=(const ZLoggerLevel& other) { return *this = int32_t(other); }
  operator int32_t() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_value{0};
};

class ZLoggerOutput : public ZObject {
  Z_DECLARE_CLASS(ZLoggerOutput, ZObject)

 public:
  // Writes the line unless its level is above the output's.
  virtual void write(const ZLoggerLine& line, const char* format, va_list args) = 0;
  // The highest line level write() may write. An output that writes by its
  // level answers it; the default, for outputs that take every line, is
  // the highest there is.
  virtual int32_t highestLevelWritten() const { return INT32_MAX; }

  // The line in the form it asks for, with this output's fields.
  void formatLine(MTextOutput* text, const ZLoggerLine& line, const char* format, va_list args);
  void formatTextLine(MTextOutput* text, const ZLoggerLine& line, const char* format,
                      va_list args);
  void formatJsonLine(MTextOutput* text, const ZLoggerLine& line, const char* format,
                      va_list args);

  // The most detailed level written: 0 none, 1 warnings, 2 information,
  // 3 debug.
  ZLoggerLevel level;
  bool showTime = false;
  bool showDate = false;
  bool showThread = false;
  bool showTag = false;
  bool showObject = false;

 protected:
  ZLoggerOutput() = default;
};
