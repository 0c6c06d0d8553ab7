// Bytes from outside in each text encoding the strings decode (the first
// byte picks it): what decodes is encoded again in the same encoding and
// must decode to the same text; a file name given as bytes must come back
// as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

#include "FuzzSupport.h"

namespace {

const ZStringEncoding kEncodings[] = {
    kZStringEncodingASCII,          kZStringEncodingUTF8,    kZStringEncodingUnicode,
    kZStringEncodingWindowsCyrillic, kZStringEncodingUTF16BE, kZStringEncodingUTF16LE,
    kZStringEncodingUTF32BE,        kZStringEncodingUTF32LE, kZStringEncodingMacRoman,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  const size_t count = sizeof kEncodings / sizeof kEncodings[0];
  if (data[0] % (count + 1) == count) {
    ZSmartPtr<ZString> name;
    ZString::stringWithFileSystemRepresentation(name, reinterpret_cast<const char*>(bytes),
                                                length);
    if (!name) std::abort();
    const char* back = name->fileSystemRepresentation();
    if (std::memchr(bytes, 0, length)) return 0;
    if (!back || std::strlen(back) != length || std::memcmp(back, bytes, length) != 0)
      std::abort();
    return 0;
  }
  const ZStringEncoding encoding = kEncodings[data[0] % (count + 1)];
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, bytes, length, encoding);
  if (!text) return 0;
  for (ZStringEncoding other : kEncodings) text->cString(other);
  ZSmartPtr<ZData> encoded;
  text->dataUsingEncoding(encoded, encoding);
  if (!encoded) return 0;
  ZSmartPtr<ZString> again;
  ZString::stringWithData(again, encoded, encoding);
  if (!again || !again->isEqual(text)) std::abort();
  return 0;
}
