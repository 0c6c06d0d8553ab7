// Text from a server as any bytes: the first byte picks an output size, the
// rest is split at the first NUL into a file name and a directory-query
// pattern (drive redirection), and the whole rest is converted from UTF-8 to
// UTF-16 and back, and read as UTF-16 too. A conversion never writes past
// the output it was given, answers what it wrote, and UTF-8 that converted
// to UTF-16 without a stop comes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rdp/compat/CompatFilePattern.h"
#include "rdp/compat/CompatUnicode.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const int outSize = data[0] + 1;  // 0 would ask for the size instead
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string name = text.substr(0, text.find('\0'));
  std::string pattern = text.size() > name.size() ? text.substr(name.size() + 1) : "";
  pattern = pattern.substr(0, pattern.find('\0'));
  filePatternMatch(name.c_str(), pattern.c_str());

  const int length = static_cast<int>(text.size());
  int needed = utf8ToUtf16Units(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed < 0 || needed > length) std::abort();
  // Exactly as large as said, so that the sanitizer sees a write past it.
  std::vector<char16_t> units(static_cast<size_t>(outSize));
  int written = utf8ToUtf16Units(CP_UTF8, 0, text.data(), length, units.data(), outSize);
  if (written < 0 || written > outSize || written > needed) std::abort();

  char16_t* all = nullptr;
  int count = utf8ToUtf16(CP_UTF8, 0, text.data(), length, &all, 0);
  if (count && count != needed) std::abort();
  if (count) {
    char* back = nullptr;
    int bytes = utf16ToUtf8(CP_UTF8, 0, all, count, &back, 0);
    // A stop before the end leaves a prefix; one that converted whole comes back whole.
    if (bytes < 0 || bytes > length || std::memcmp(back, text.data(), static_cast<size_t>(bytes)) != 0)
      std::abort();
    std::free(back);
  }
  std::free(all);

  std::vector<char16_t> wide(text.size() / 2);
  if (!wide.empty()) std::memcpy(wide.data(), text.data(), wide.size() * 2);
  std::vector<char> narrow(static_cast<size_t>(outSize));
  int out = utf16ToUtf8Bytes(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                             outSize, nullptr, nullptr);
  if (out < 0 || out > outSize) std::abort();
  return 0;
}
