/*
 * Turns one log line into text for an output, either as a plain line with optional fields in front
 * or as a JSON object. formatLine() chooses the form by the line's json flag, and the output's
 * show flags choose the fields. Both forms share the time stamp and thread helpers, but the plain
 * one formats the message straight into the output, while the JSON one builds it as a string first
 * to escape it.
 */
#include "foundation/ZLoggerOutput.h"

#include <cmath>
#include <cstring>

#include "foundation/MTextOutput.h"
#include "foundation/ZDate.h"
#include "foundation/ZString.h"
#include "foundation/ZUnicode.h"

Z_CLASS_NAME_DEF(ZLoggerOutput);

// ZLogger raises this whenever its outputs change. A level cache keeps the value it was taken at,
// so one taken at 1 counts as stale once this is 2.
std::atomic<uint64_t> zdetail::gLoggerLevelGeneration{1};

namespace {

// Both the longest tag written and the width shorter ones are padded to, so that what follows
// lines up; kSpaces must hold this many spaces.
constexpr size_t kTagWidth = 16;

struct Stamp {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

Stamp stampOf(double secondsSince2001, bool utc) {
  Stamp s;
  calendarComponentsFromSeconds(utc, &s.day, &s.month, &s.year, &s.hour, &s.minute, &s.second,
                                nullptr, secondsSince2001);
  // floor() keeps the fraction from going negative before 2001: -0.25 gives -0.25 - (-1) = 0.75,
  // so 750 ms.
  double fraction = secondsSince2001 - std::floor(secondsSince2001);
  s.millisecond = static_cast<int32_t>(fraction * 1000);
  // For a tiny negative time the subtraction can round to exactly 1.0, which would print as a
  // four-digit 1000.
  if (s.millisecond > 999) s.millisecond = 999;
  return s;
}

// Two threads whose handles differ only in the upper bits print alike.
uint32_t low32(pthread_t thread) { return static_cast<uint32_t>(thread); }

// The tag cut to its first 16 bytes, never inside a UTF-8 sequence.
size_t tagLength(const char* tag) {
  // Looks at no more than 17 bytes: enough to tell a tag that just fits from a longer one.
  size_t n = strnlen(tag, kTagWidth + 1);
  if (n <= kTagWidth) return n;
  // Steps back while the first byte left out is a continuation byte. With 15 ASCII letters and
  // then a two-byte character, tag[16] is its second byte, so n drops to 15 and the whole
  // character goes.
  n = kTagWidth;
  while (n > 0 && (static_cast<uint8_t>(tag[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// Reads the clock on first use and keeps the result, so outputs that are handed the same line
// print the same time, and a line whose time nobody shows never reads it.
double ZLoggerLine::time() const {
  if (!m_hasTime) {
    m_time = currentTimeSince2001();
    m_hasTime = true;
  }
  return m_time;
}

// Uses up args: a caller with several outputs needs a fresh copy for each, as ZLogger::logv()
// makes.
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
    // The time gets brackets of its own only when no bracketed tag follows it.
    if (!showTag)
      ignoreResult(text->writeUTF8Bytes("[", 1),
                   "a formatted line has nowhere to report a short write");
    if (showTime) {
      Stamp s = stampOf(line.time(), false);
      if (showDate)
        ignoreResult(text->writeCFormat("%04d-%02d-%02d %02d:%02d:%02d.%03d", s.year, s.month,
                                        s.day, s.hour, s.minute, s.second, s.millisecond),
                     "a formatted line has nowhere to report a short write");
      else
        ignoreResult(
            text->writeCFormat("%02d:%02d:%02d.%03d", s.hour, s.minute, s.second, s.millisecond),
            "a formatted line has nowhere to report a short write");
    }
    if (!showTag)
      ignoreResult(text->writeUTF8Bytes("]", 1),
                   "a formatted line has nowhere to report a short write");
    ignoreResult(text->writeUTF8Bytes(" ", 1),
                 "a formatted line has nowhere to report a short write");
  }
  if (showThread)
    ignoreResult(text->writeCFormat("%08x ", low32(line.thread)),
                 "a formatted line has nowhere to report a short write");
  if (line.tag && showTag) {
    ignoreResult(text->writeUTF8Bytes("[", 1),
                 "a formatted line has nowhere to report a short write");
    size_t n = tagLength(line.tag);
    if (n > 0) {
      ignoreResult(text->writeUTF8Bytes(line.tag, n),
                   "a formatted line has nowhere to report a short write");
      // A 7-byte tag gets 9 spaces before the closing bracket; an empty tag skips this block and
      // prints as "[] ".
      if (n < kTagWidth)
        ignoreResult(text->writeUTF8Bytes(kSpaces, kTagWidth - n),
                     "a formatted line has nowhere to report a short write");
    }
    ignoreResult(text->writeUTF8Bytes("] ", 2),
                 "a formatted line has nowhere to report a short write");
  }
  if (line.object && showObject)
    ignoreResult(text->writeCFormat("[%p] ", line.object),
                 "a formatted line has nowhere to report a short write");
  ignoreResult(text->writeCFormatV(format, args),
               "a formatted line has nowhere to report a short write");
}

void ZLoggerOutput::formatJsonLine(MTextOutput* text, const ZLoggerLine& line,
                                   const char* format, va_list args) {
  static const char* const kLevelNames[] = {"none", "warn", "info", "debug"};
  ignoreResult(text->writeCharacter(u'{'), "a formatted line has nowhere to report a short write");
  if (showTag)
    ignoreResult(text->writeCFormat("\"module\":\"%s\",", line.tag ? line.tag : ""),
                 "a formatted line has nowhere to report a short write");
  // Also keeps the index inside kLevelNames; for any other level the field is left out.
  if (line.level >= 0 && line.level <= 3)
    ignoreResult(text->writeCFormat("\"level\":\"%s\",", kLevelNames[line.level]),
                 "a formatted line has nowhere to report a short write");
  if (showDate || showTime) {
    // Taken in UTC, to match the "Z" the time ends in; the text form prints local time. Either
    // flag brings the full date and time here.
    Stamp s = stampOf(line.time(), true);
    ignoreResult(text->writeCFormat("\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\",", s.year,
                                    s.month, s.day, s.hour, s.minute, s.second, s.millisecond),
                 "a formatted line has nowhere to report a short write");
  }
  if (showThread)
    ignoreResult(text->writeCFormat("\"thread\":\"%u\",", low32(line.thread)),
                 "a formatted line has nowhere to report a short write");
  if (line.object && showObject)
    ignoreResult(
        text->writeCFormat("\"this\":\"%x\",",
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line.object))),
        "a formatted line has nowhere to report a short write");

  ZSmartPtr<ZString> message;
  ZString::stringWithCFormatV(message, format, args);
  ignoreResult(text->writeCString("\"msg\":\"", kZStringEncodingUTF8),
               "a formatted line has nowhere to report a short write");
  // When formatting gave no string, the length is 0 and the line still closes with an empty "msg".
  const uint64_t length = message ? message->length() : 0;
  const char16_t* units = length ? message->characters() : nullptr;
  for (uint64_t i = 0; i < length; ++i) {
    char16_t u = units[i];
    // Tabs and line feeds become spaces and the empty branch below drops carriage returns, so
    // "a\r\nb" comes out as "a b" and the message stays on one line.
    if (u == 9 || u == 10) {
      ignoreResult(text->writeCharacter(u' '),
                   "a formatted line has nowhere to report a short write");
    } else if (u == 13) {
    } else if (u == '"' || u == '\\') {
      char16_t escaped[2] = {u'\\', u};
      ignoreResult(text->writeCharacters(escaped, 2),
                   "a formatted line has nowhere to report a short write");
    } else if (u > 127 || u < 32) {
      // Control characters are escaped too: raw ones would make the line
      // invalid JSON.
      char16_t escaped[6] = {u'\\', u'u'};
      zByteToHex(static_cast<uint8_t>(u >> 8), escaped + 2, true);
      zByteToHex(static_cast<uint8_t>(u & 0xFF), escaped + 4, true);
      ignoreResult(text->writeCharacters(escaped, 6),
                   "a formatted line has nowhere to report a short write");
    } else {
      ignoreResult(text->writeCharacter(u), "a formatted line has nowhere to report a short write");
    }
  }
  ignoreResult(text->writeCString("\"}", kZStringEncodingUTF8),
               "a formatted line has nowhere to report a short write");
}
