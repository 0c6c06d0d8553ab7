// The base of the logger's outputs. The logger hands every output each line
// it logs; the output decides by its level whether to write it and writes
// the fields its flags choose, in the text form or, when the line asks for
// it, in the JSON form.
//
// Threading: the logger calls write() under its own mutex, so an output
// sees one line at a time. The flags and the level are plain fields that
// the owner sets before installing the output (the start-up may change the
// level of an installed one).
#pragma once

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

class ZLoggerOutput : public ZObject {
  Z_DECLARE_CLASS(ZLoggerOutput, ZObject)

 public:
  // Writes the line unless its level is above the output's.
  virtual void write(const ZLoggerLine& line, const char* format, va_list args) = 0;

  // The line in the form it asks for, with this output's fields.
  void formatLine(MTextOutput* text, const ZLoggerLine& line, const char* format, va_list args);
  void formatTextLine(MTextOutput* text, const ZLoggerLine& line, const char* format,
                      va_list args);
  void formatJsonLine(MTextOutput* text, const ZLoggerLine& line, const char* format,
                      va_list args);

  // The most detailed level written: 0 none, 1 warnings, 2 information,
  // 3 debug.
  int32_t level = 0;
  bool showTime = false;
  bool showDate = false;
  bool showThread = false;
  bool showTag = false;
  bool showObject = false;

 protected:
  ZLoggerOutput() = default;
};
