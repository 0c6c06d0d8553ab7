/*
 * String, memory and host-name helpers over the C library and POSIX. Case folding covers ASCII
 * letters only and ignores the locale, so UTF-8 bytes above 127 pass unchanged. The two
 * computer-name calls share one host lookup and one copy routine, which holds the size rules for
 * both.
 */
#include "rdp/compat/CompatString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "foundation/ZLog.h"

namespace {

const char kTag[] = "compat";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool copyName(const std::string& name, char* out, uint32_t* size) {
  if (!size) return false;
  // A name of 4 characters needs a size of 5: given 4, the size becomes 5 and the call fails;
  // given 5, it copies and reports 4.
  if (name.size() >= *size) {
    *size = static_cast<uint32_t>(name.size() + 1);
    return false;
  }
  if (!out) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<uint32_t>(name.size());
  return true;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname need not terminate a truncated name; the zeroed buffer and the byte held back do
  // that.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace

char* strdupChecked(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) zLog(kTag, nullptr, 1, "strdup: %s", std::strerror(errno));
  return copy;
}

size_t wideStrlen(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

int wideStrcmp(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int strcmpNoCase(const char* a, const char* b) { return strncmpNoCase(a, b, SIZE_MAX); }

int strncmpNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<unsigned char>(lowerAscii(a[i])) - static_cast<unsigned char>(lowerAscii(b[i]));
    // Equal bytes that are both zero end the loop, so the SIZE_MAX limit from strcmpNoCase does
    // not lead past the terminators.
    if (d || !a[i]) return d;
  }
  return 0;
}

void upperAsciiBuffer(char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

char* upperAscii(char* text) {
  if (!text || !*text) return nullptr;
  upperAsciiBuffer(text, std::strlen(text));
  return text;
}

void* alignedAlloc(size_t size, size_t alignment) {
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused.
  if (!alignment || (alignment & (alignment - 1))) return nullptr;
  // posix_memalign refuses an alignment smaller than a pointer.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size ? size : 1) == 0 ? block : nullptr;
}

void* alignedRealloc(void* block, size_t size, size_t alignment) {
  // The codecs rely on the alignment after growing too: a new aligned block
  // takes the contents rather than an ordinary realloc.
  void* grown = alignedAlloc(size, alignment);
  if (!grown || !block) return grown;
  // The usable size may exceed what was asked for, so the smaller of old and new bounds the copy:
  // shrinking to 10 copies 10 bytes.
  size_t old = malloc_usable_size(block);
  std::memcpy(grown, block, old < size ? old : size);
  std::free(block);
  return grown;
}

void alignedFree(void* block) { std::free(block); }

bool getComputerName(char* out, uint32_t* size) {
  std::string name = hostName();
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return copyName(name, out, size);
}

bool getComputerNameEx(int kind, char* out, uint32_t* size) {
  switch (kind) {
    case 0:
    case 4:
      return getComputerName(out, size);
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
      return copyName(hostName(), out, size);
    default:
      return false;
  }
}

void hexDump(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t offset = 0; offset < length; offset += 16) {
    // 5 for the offset, 48 for the hex columns, 16 characters and the terminator: 70. The mask
    // below keeps the offset to four digits, so 0x10000 prints as 0000 and the sum holds.
    char line[5 + 16 * 3 + 16 + 1];
    size_t n = length - offset < 16 ? length - offset : 16;
    int at = std::snprintf(line, sizeof line, "%04zx ", offset & 0xFFFF);
    for (size_t i = 0; i < 16; ++i)
      at += i < n ? std::snprintf(line + at, sizeof line - at, "%02x ", p[offset + i])
                  : std::snprintf(line + at, sizeof line - at, "   ");
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = p[offset + i];
      line[at++] = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
    }
    line[at] = 0;
    zLog(kTag, nullptr, 3, "%s", line);
  }
}
