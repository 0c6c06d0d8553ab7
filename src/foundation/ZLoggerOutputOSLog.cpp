/*
 * Formats each line within the level into one reused string and sends it to syslog.
 */
#include "foundation/ZLoggerOutputOSLog.h"

#include <syslog.h>

#include "foundation/ZString.h"
#include "foundation/ZTextToString.h"

Z_CLASS_NAME_DEF(ZLoggerOutputOSLog);

ZLoggerOutputOSLog::ZLoggerOutputOSLog(int32_t level) {
  this->level = level;
  showTime = true;
  showObject = true;
  m_text = new ZTextToString;
  ZMutableString::create(m_string);
  m_text->setString(m_string);
}

ZLoggerOutputOSLog::~ZLoggerOutputOSLog() = default;

void ZLoggerOutputOSLog::write(const ZLoggerLine& line, const char* format, va_list args) {
  if (line.level > level) return;
  formatLine(m_text, line, format, args);
  // setlogmask(0) reads the mask without changing it.
  if (setlogmask(0) & LOG_MASK(LOG_NOTICE)) {
    // Passed as an argument, so percent signs in the text are not read as conversions.
    if (const char* text = m_string->UTF8String()) syslog(LOG_NOTICE, "%s", text);
  }
  // Emptied even when the mask blocks notices, or the next line would follow this text.
  m_string->deleteAllCharacters();
}
