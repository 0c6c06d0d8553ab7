/*
 * Formats each line into the current string, adds it to the array and trims the oldest.
 */
#include "foundation/ZLoggerOutputMemory.h"

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToString.h"

Z_CLASS_NAME_DEF(ZLoggerOutputMemory);

ZLoggerOutputMemory::ZLoggerOutputMemory(int64_t maxLines) : m_maxLines(maxLines) {
  level = 3;
  showTime = showDate = showThread = showTag = showObject = true;
  ZMutableArray::create(m_lines);
  m_text = new ZTextToString;
  ZMutableString::create(m_current);
  m_text->setString(m_current);
}

ZLoggerOutputMemory::~ZLoggerOutputMemory() = default;

void ZLoggerOutputMemory::write(const ZLoggerLine& line, const char* format, va_list args) {
  formatLine(m_text, line, format, args);
  m_lines->addObject(m_current);
  // With a limit of 3, a fourth line drops index 0; 0 or less never trims.
  while (m_maxLines > 0 && m_lines->count() > static_cast<uint64_t>(m_maxLines))
    m_lines->removeObjectAtIndex(0);
  // A fresh string keeps the next line out of the stored one.
  ZMutableString::create(m_current);
  m_text->setString(m_current);
}
