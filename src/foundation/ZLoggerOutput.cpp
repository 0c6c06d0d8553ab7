#include "foundation/ZLoggerOutput.h"

#include <cmath>
#include <cstring>

#include "foundation/MTextOutput.h"
#include "foundation/ZDate.h"
#include "foundation/ZString.h"
#include "foundation/ZUnicode.h"

Z_CLASS_NAME_DEF(ZLoggerOutput);

std::atomic<uint64_t> zdetail::gLoggerLevelGeneration{1};

namespace {

constexpr size_t kTagWidth = 16;

struct Stamp {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

Stamp stampOf(double secondsSince2001, bool utc) {
  Stamp s;
  calendarComponentsFromSeconds(utc, &s.day, &s.month, &s.year, &s.hour, &s.minute, &s.second,
                                nullptr, secondsSince2001);
  double fraction = secondsSince2001 - std::floor(secondsSince2001);
  s.millisecond = static_cast<int32_t>(fraction * 1000);
  if (s.millisecond > 999) s.millisecond = 999;
  return s;
}

uint32_t low32(pthread_t thread) { return static_cast<uint32_t>(thread); }

// The tag cut to its first 16 bytes, never inside a UTF-8 sequence.
size_t tagLength(const char* tag) {
  size_t n = strnlen(tag, kTagWidth + 1);
  if (n <= kTagWidth) return n;
  n = kTagWidth;
  while (n > 0 && (static_cast<uint8_t>(tag[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

double ZLoggerLine::time() const {
  if (!m_hasTime) {
    m_time = currentTimeSince2001();
    m_hasTime = true;
  }
  return m_time;
}

void ZLoggerOutput::formatLine(MTextOutput* text, const ZLoggerLine& line, const char* format,
                               va_list args) {
  if (line.json)
    formatJsonLine(text, line, format, args);
  else
    formatTextLine(text, line, format, args);
}

// The text form's punctuation is ASCII: it goes in as bytes, which a
// UTF-8 output copies and a string output widens.
void ZLoggerOutput::formatTextLine(MTextOutput* text, const ZLoggerLine& line,
                                   const char* format, va_list args) {
  static const char kSpaces[kTagWidth + 1] = "                ";
  if (showDate || showTime) {
    if (!showTag) text->writeUTF8Bytes("[", 1);
    if (showTime) {
      Stamp s = stampOf(line.time(), false);
      if (showDate)
        text->writeCFormat("%04d-%02d-%02d %02d:%02d:%02d.%03d", s.year, s.month, s.day, s.hour,
                           s.minute, s.second, s.millisecond);
      else
        text->writeCFormat("%02d:%02d:%02d.%03d", s.hour, s.minute, s.second, s.millisecond);
    }
    if (!showTag) text->writeUTF8Bytes("]", 1);
    text->writeUTF8Bytes(" ", 1);
  }
  if (showThread) text->writeCFormat("%08x ", low32(line.thread));
  if (line.tag && showTag) {
    text->writeUTF8Bytes("[", 1);
    size_t n = tagLength(line.tag);
    if (n > 0) {
      text->writeUTF8Bytes(line.tag, n);
      if (n < kTagWidth) text->writeUTF8Bytes(kSpaces, kTagWidth - n);
    }
    text->writeUTF8Bytes("] ", 2);
  }
  if (line.object && showObject) text->writeCFormat("[%p] ", line.object);
  text->writeCFormatV(format, args);
}

void ZLoggerOutput::formatJsonLine(MTextOutput* text, const ZLoggerLine& line,
                                   const char* format, va_list args) {
  static const char* const kLevelNames[] = {"none", "warn", "info", "debug"};
  text->writeCharacter(u'{');
  if (showTag) text->writeCFormat("\"module\":\"%s\",", line.tag ? line.tag : "");
  if (line.level >= 0 && line.level <= 3)
    text->writeCFormat("\"level\":\"%s\",", kLevelNames[line.level]);
  if (showDate || showTime) {
    Stamp s = stampOf(line.time(), true);
    text->writeCFormat("\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\",", s.year, s.month,
                       s.day, s.hour, s.minute, s.second, s.millisecond);
  }
  if (showThread) text->writeCFormat("\"thread\":\"%u\",", low32(line.thread));
  if (line.object && showObject)
    text->writeCFormat("\"this\":\"%x\",",
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line.object)));

  ZSmartPtr<ZString> message;
  ZString::stringWithCFormatV(message, format, args);
  text->writeCString("\"msg\":\"", kZStringEncodingUTF8);
  const uint64_t length = message ? message->length() : 0;
  const char16_t* units = length ? message->characters() : nullptr;
  for (uint64_t i = 0; i < length; ++i) {
    char16_t u = units[i];
    if (u == 9 || u == 10) {
      text->writeCharacter(u' ');
    } else if (u == 13) {
    } else if (u == '"' || u == '\\') {
      char16_t escaped[2] = {u'\\', u};
      text->writeCharacters(escaped, 2);
    } else if (u > 127 || u < 32) {
      // Control characters are escaped too: raw ones would make the line
      // invalid JSON.
      char16_t escaped[6] = {u'\\', u'u'};
      zByteToHex(static_cast<uint8_t>(u >> 8), escaped + 2, true);
      zByteToHex(static_cast<uint8_t>(u & 0xFF), escaped + 4, true);
      text->writeCharacters(escaped, 6);
    } else {
      text->writeCharacter(u);
    }
  }
  text->writeCString("\"}", kZStringEncodingUTF8);
}
