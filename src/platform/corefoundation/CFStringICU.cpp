/*
 * Wraps ICU behind plain functions on strings and code points: normalization, case mapping,
 * character queries and two single-byte code pages. The text functions size a buffer, call ICU,
 * turn its status into a bool and trim the result to the length ICU reports. Case mapping and
 * normalization retry once with a larger buffer, while each code page call opens its own
 * converter. No state is kept between calls.
 */
#include "platform/corefoundation/CFStringICU.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>

namespace cfstring {
namespace {

// The pointer casts in u() depend on both types having the same width.
static_assert(sizeof(UChar) == sizeof(char16_t));

const UChar* u(const char16_t* p) { return reinterpret_cast<const UChar*>(p); }
UChar* u(char16_t* p) { return reinterpret_cast<UChar*>(p); }

const char* converterName(CodePage page) {
  return page == CodePage::kWindowsCyrillic ? "windows-1251" : "macintosh";
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first unmappable byte or unit instead of
// substituting, so that every conversion is lossless or fails.
Converter openStrict(CodePage page) {
  UErrorCode status = U_ZERO_ERROR;
  // A failed ucnv_open returns null, and unique_ptr does not run its deleter on null.
  Converter c(ucnv_open(converterName(page), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // ICU calls return at once when status already holds an error, so one test covers both.
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

template <class Mapper>
bool mapCase(std::u16string& text, Mapper mapper) {
  if (text.empty()) return true;
  // The result can outgrow the source: "ß" is one unit and its upper case "SS" is two, so the
  // first attempt overflows with n = 2 and the second fits. text changes only in the final swap.
  std::u16string out(text.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(u(out.data()), static_cast<int32_t>(out.size()), u(text.data()),
                       static_cast<int32_t>(text.size()), "", &status);
    // Overflow also counts as U_FAILURE, so it must be tested first. Filling the buffer exactly,
    // with no room for a terminator, is only a warning.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(n));
    text.swap(out);
    return true;
  }
  return false;
}

}  // namespace

bool normalize(const std::u16string& text, NormalizationForm form, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    // ICU owns these shared instances; they must not be closed.
    case NormalizationForm::kD: n = unorm2_getNFDInstance(&status); break;
    case NormalizationForm::kC: n = unorm2_getNFCInstance(&status); break;
    case NormalizationForm::kKD: n = unorm2_getNFKDInstance(&status); break;
    case NormalizationForm::kKC: n = unorm2_getNFKCInstance(&status); break;
  }
  if (U_FAILURE(status)) return false;
  if (text.empty()) {
    out.clear();
    return true;
  }
  // Decompositions grow a text by at most a small factor; retry once with
  // the size ICU asks for when that is not enough.
  std::u16string buffer(text.size() * 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    // ICU needs separate source and destination buffers. U+FDFA in form KD grows from 1 unit to
    // 18, so the first buffer of 4 overflows and the retry has 18.
    int32_t len = unorm2_normalize(n, u(text.data()), static_cast<int32_t>(text.size()),
                                   u(buffer.data()), static_cast<int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.assign(static_cast<size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return false;
    buffer.resize(static_cast<size_t>(len));
    out.swap(buffer);
    return true;
  }
  return false;
}

bool toUpper(std::u16string& text) { return mapCase(text, u_strToUpper); }
bool toLower(std::u16string& text) { return mapCase(text, u_strToLower); }

uint32_t foldCase(uint32_t codePoint) {
  // Maps one code point to one code point, so "ß" stays itself instead of becoming "ss".
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(codePoint), U_FOLD_CASE_DEFAULT));
}

bool isWhitespace(uint32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

int decimalDigitValue(uint32_t codePoint) {
  return u_charDigitValue(static_cast<UChar32>(codePoint));
}

bool decodeCodePage(CodePage page, const uint8_t* bytes, size_t length, std::u16string& out) {
  out.clear();
  if (length == 0) return true;
  // ICU takes int32_t lengths, so larger inputs are refused before the casts.
  if (length > INT32_MAX / 2) return false;
  Converter c = openStrict(page);
  if (!c) return false;
  // Both code pages map one byte to one BMP unit.
  out.assign(length, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c.get(), u(out.data()), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length),
                            &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool encodeCodePage(CodePage page, const char16_t* units, size_t count, std::string& out) {
  out.clear();
  if (count == 0) return true;
  if (count > INT32_MAX / 2) return false;
  Converter c = openStrict(page);
  if (!c) return false;
  out.assign(count, '\0');
  UErrorCode status = U_ZERO_ERROR;
  // For the units a, U+200B, b the count is 3 but n is 2, which the comparison below rejects.
  int32_t n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), u(units),
                              static_cast<int32_t>(count), &status);
  // Both pages take one byte per unit; ICU drops default-ignorable units
  // (U+200B, U+FEFF ...) that have no byte without calling it an error.
  if (U_FAILURE(status) || n != static_cast<int32_t>(count)) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace cfstring
