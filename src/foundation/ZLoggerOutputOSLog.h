// The logger's output to the system log, through syslog(3): one message of
// the default priority (notice) per line, with the time and the object.
//
// Threading: written by the logger under its mutex.
#pragma once

#include "foundation/ZLoggerOutput.h"

class ZMutableString;
class ZTextToString;

class ZLoggerOutputOSLog : public ZLoggerOutput {
  Z_DECLARE_CLASS(ZLoggerOutputOSLog, ZLoggerOutput)

 public:
  explicit ZLoggerOutputOSLog(int32_t level);
  ~ZLoggerOutputOSLog() override;

  void write(const ZLoggerLine& line, const char* format, va_list args) override;
  int32_t highestLevelWritten() const override { return level; }

 private:
  ZSmartPtr<ZTextToString> m_text;
  ZSmartPtr<ZMutableString> m_string;
};
