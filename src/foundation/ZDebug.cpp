/*
 * Prints debug lines, object descriptions and hex dumps through one output that is fetched on
 * first use and then shared by every print. The two formatted prints send a time prefix, the text
 * and a newline as separate writes. Only the hex dump consults ZDebugLevel; the other prints write
 * at any level. Results of the writes are dropped.
 */
#include "foundation/ZDebug.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/MTextOutput.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToStream.h"

int32_t ZDebugLevel = 2;

namespace {

MTextOutput* sharedOutput() {
  // The shared output lives as long as the process, so a borrowed pointer
  // outlives every print.
  static MTextOutput* const output = [] {
    ZSmartPtr<MTextOutput> shared;
    ZTextToStream::standardOutput(shared);
    return shared.get();
  }();
  return output;
}

void writeTimePrefix(MTextOutput* out) {
  timespec now{};
  // Whole milliseconds are cut, not rounded: 7900000 ns prints as 007, and the value stays within
  // 000 to 999.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  ignoreResult(out->writeCFormat("%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                                 static_cast<int>(now.tv_nsec / 1000000)),
               "a formatted line has nowhere to report a short write");
}

}  // namespace

void debugPrintf(const char* format, ...) {
  MTextOutput* out = sharedOutput();
  writeTimePrefix(out);
  va_list args;
  va_start(args, format);
  ignoreResult(out->writeCFormatV(format, args),
               "a formatted line has nowhere to report a short write");
  va_end(args);
  ignoreResult(out->writeCharacter(u'\n'), "a formatted line has nowhere to report a short write");
}

void debugPrintfString(const ZString* format, ...) {
  MTextOutput* out = sharedOutput();
  writeTimePrefix(out);
  va_list args;
  va_start(args, format);
  ignoreResult(out->writeFormatV(format, args),
               "a formatted line has nowhere to report a short write");
  va_end(args);
  ignoreResult(out->writeCharacter(u'\n'), "a formatted line has nowhere to report a short write");
}

void debugPrintObject(const ZObject* object) {
  MTextOutput* out = sharedOutput();
  if (!object) {
    ignoreResult(out->writeCString("NULL", kZStringEncodingUTF8),
                 "a formatted line has nowhere to report a short write");
    return;
  }
  ZSmartPtr<ZString> text;
  object->description(text);
  ignoreResult(out->writeString(text), "a formatted line has nowhere to report a short write");
}

void debugHexDump(const void* bytes, size_t length, int32_t level) {
  // Equal levels print: with ZDebugLevel 2, level 2 passes and level 3 returns here.
  if (!bytes || !length || ZDebugLevel < level) return;
  MTextOutput* out = sharedOutput();
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t offset = 0; offset < length; offset += 16) {
    size_t n = length - offset < 16 ? length - offset : 16;
    // Even a 16-digit offset fits: 16 + 2, 32 digits, 3 gaps, 2 spaces, 16 characters, 1 space and
    // the terminator make 73.
    char line[96];
    int pos = std::snprintf(line, sizeof line, "%4.4zX  ", offset);
    for (size_t i = 0; i < n; ++i) {
      pos += std::snprintf(line + pos, sizeof line - pos, "%2.2X", p[offset + i]);
      // A gap follows bytes 4, 8 and 12 only when another byte comes after it, so a line never
      // ends its digits with a gap.
      if ((i == 3 || i == 7 || i == 11) && i + 1 < n) line[pos++] = ' ';
    }
    line[pos++] = ' ';
    // Short lines are not padded, so their text starts further left; 4 bytes get two spaces before
    // it, 5 bytes get one.
    if (n % 4 == 0) line[pos++] = ' ';
    for (size_t i = 0; i < n; ++i)
      line[pos++] = std::isprint(p[offset + i]) ? static_cast<char>(p[offset + i]) : '.';
    // The loop condition keeps n at 1 or more, so a last byte exists. A line ending in '?' gains a
    // trailing space, one ending in 0x7F does not.
    if (std::isprint(p[offset + n - 1])) line[pos++] = ' ';
    line[pos] = 0;
    ignoreResult(out->writeCString(line, kZStringEncodingUTF8),
                 "a formatted line has nowhere to report a short write");
    ignoreResult(out->writeCharacter(u'\n'),
                 "a formatted line has nowhere to report a short write");
  }
}
