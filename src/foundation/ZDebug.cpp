#include "foundation/ZDebug.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "foundation/MTextOutput.h"
#include "foundation/ZString.h"
#include "foundation/ZUnicode.h"

int32_t ZDebugLevel = 2;

namespace {

// The shared text output over standard output: UTF-8 written straight to
// descriptor 1. It stands in for the stream-backed output until the file
// streams exist.
class StandardOutputText final : public ZObject, public MTextOutput {
  Z_DECLARE_CLASS_WITH_INTERFACES(StandardOutputText, ZObject, MTextOutput)

 public:
  ZResult writeCString(const char* text, ZStringEncoding encoding) override {
    if (encoding != kZStringEncodingUTF8) return kZResultNotImplemented;
    return text ? writeUTF8Bytes(text, std::strlen(text)) : kZResultOK;
  }
  ZResult writeString(const ZString* string) override {
    return string ? writeSubstring(string, 0, string->length()) : kZResultOK;
  }
  ZResult writeSubstring(const ZString* string, uint64_t location, uint64_t length) override {
    if (!string || !length) return kZResultOK;
    std::u16string units(length, u'\0');
    string->getCharacters(units.data(), location, length);
    return writeCharacters(units.data(), units.size());
  }
  ZResult writeCharacters(const char16_t* units, uint64_t count) override {
    std::string bytes(count * 3, '\0');
    size_t consumed = 0, written = 0;
    bool ok = zUTF16ToUTF8(reinterpret_cast<uint8_t*>(bytes.data()), units, count, &consumed,
                           &written, true);
    ZResult r = writeUTF8Bytes(bytes.data(), written);
    return ok ? r : ZResult(kZResultFail);
  }
  ZResult writeUTF8Bytes(const void* bytes, uint64_t length) override {
    const auto* p = static_cast<const char*>(bytes);
    while (length) {
      ssize_t n = ::write(STDOUT_FILENO, p, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        return resultFromLastErrno();
      }
      p += n;
      length -= static_cast<uint64_t>(n);
    }
    return kZResultOK;
  }
};

// Lives for the whole process: prints may come from static destructors.
MTextOutput* sharedOutput() {
  static StandardOutputText* output = [] {
    auto* o = new StandardOutputText;
    o->retain();
    return o;
  }();
  return output;
}

void writeTimePrefix(MTextOutput* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  out->writeCFormat("%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                    static_cast<int>(now.tv_nsec / 1000000));
}

}  // namespace

Z_CLASS_NAME_DEF(StandardOutputText);

void debugPrintf(const char* format, ...) {
  MTextOutput* out = sharedOutput();
  writeTimePrefix(out);
  va_list args;
  va_start(args, format);
  out->writeCFormatV(format, args);
  va_end(args);
  out->writeCharacter(u'\n');
}

void debugPrintfString(const ZString* format, ...) {
  MTextOutput* out = sharedOutput();
  writeTimePrefix(out);
  va_list args;
  va_start(args, format);
  out->writeFormatV(format, args);
  va_end(args);
  out->writeCharacter(u'\n');
}

void debugPrintObject(const ZObject* object) {
  MTextOutput* out = sharedOutput();
  if (!object) {
    out->writeCString("NULL", kZStringEncodingUTF8);
    return;
  }
  ZSmartPtr<ZString> text;
  object->description(text);
  out->writeString(text);
}

void debugHexDump(const void* bytes, size_t length, int32_t level) {
  if (!bytes || !length || ZDebugLevel < level) return;
  MTextOutput* out = sharedOutput();
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t offset = 0; offset < length; offset += 16) {
    size_t n = length - offset < 16 ? length - offset : 16;
    char line[96];
    int pos = std::snprintf(line, sizeof line, "%4.4zX  ", offset);
    for (size_t i = 0; i < n; ++i) {
      pos += std::snprintf(line + pos, sizeof line - pos, "%2.2X", p[offset + i]);
      if ((i == 3 || i == 7 || i == 11) && i + 1 < n) line[pos++] = ' ';
    }
    line[pos++] = ' ';
    if (n % 4 == 0) line[pos++] = ' ';
    for (size_t i = 0; i < n; ++i)
      line[pos++] = std::isprint(p[offset + i]) ? static_cast<char>(p[offset + i]) : '.';
    if (std::isprint(p[offset + n - 1])) line[pos++] = ' ';
    line[pos] = 0;
    out->writeCString(line, kZStringEncodingUTF8);
    out->writeCharacter(u'\n');
  }
}
