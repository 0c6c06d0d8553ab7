/*
 * Puts a strict shape check in front of the foundation's Base64 coder. Encoding hands the bytes
 * straight over, while decoding first cuts the text at a zero character, then tests the characters
 * and the place of each "=", and only then widens the text to UTF-16 units for the decoder.
 */
#include "rdp/core/rdpBase64.h"

#include <cstring>

#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"

namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(const void* bytes, size_t count) {
  ZSmartPtr<ZString> text;
  base64EncodeBytes(text, bytes, count);
  return text ? text->stdString() : std::string();
}

bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& out) {
  out.clear();
  if (!text || length % 4 != 0) return false;
  const void* zero = std::memchr(text, 0, length);
  if (zero) length = size_t(static_cast<const char*>(zero) - text);
  if (length % 4 != 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const size_t inGroup = i % 4;
    // i + 4 - inGroup is the end of the current group: for length 8 and i = 6 it is 8, the last
    // group.
    const bool lastGroup = i + 4 - inGroup == length;
    if (inAlphabet(text[i])) continue;
    if (text[i] != '=' || !lastGroup || inGroup < 2) return false;
    // "=" only closes the group: a third "=" needs a fourth.
    if (inGroup == 2 && text[i + 1] != '=') return false;
  }
  std::u16string units(text, text + length);
  ZByteStorage bytes;
  if (!base64DecodeUnits(units.data(), units.size(), bytes)) return false;
  out.assign(bytes.bytes, bytes.bytes + bytes.length);
  return true;
}
