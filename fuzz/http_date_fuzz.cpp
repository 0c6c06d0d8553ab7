// Dates in text from outside (a cookie's Expires, among others): the RFC
// 1123 and ISO 8601 readers take any text; a date read in whole seconds of
// a four-digit year is written in RFC 1123 form and must read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZDate.h"
#include "foundation/ZString.h"

#include "FuzzSupport.h"

namespace {

void roundTrip(double seconds) {
  if (!std::isfinite(seconds) || seconds != std::floor(seconds)) return;
  // Years of four digits: the written form has no room for more.
  if (seconds < -63082281600.0 || seconds > 252423993599.0) return;
  ZDate date(seconds + ZDate::referenceDateOffset);
  ZSmartPtr<ZString> written;
  date.rfc1123String(written);
  if (!written) std::abort();
  double back = 0;
  if (ZDate::parseRFC1123(written->UTF8String(), &back) < 0 || back != seconds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double seconds = 0;
  if (ZDate::parseRFC1123(text.c_str(), &seconds) >= 0) roundTrip(seconds);
  if (ZDate::parseISO8601(text.c_str(), &seconds) >= 0) roundTrip(seconds);
  ZSmartPtr<ZString> string;
  ZString::stringWithBytes(string, data, size, kZStringEncodingUTF8);
  if (!string) return 0;
  ZSmartPtr<ZDate> date;
  ZDate::dateWithRFC1123String(date, string);
  ZDate::dateWithISO8601String(date, string);
  return 0;
}
