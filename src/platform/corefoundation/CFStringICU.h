// What the strings ask of the platform's string services, backed by ICU:
// normalization forms, case mapping in the current locale, simple case
// folding and white space for comparisons and searches, and the two
// single-byte code pages (Windows 1251 and Mac Roman).
//
// Threading: every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cfstring {

enum class NormalizationForm { kD, kC, kKD, kKC };
enum class CodePage { kWindowsCyrillic, kMacRoman };

// False when ICU refuses (the text is then unchanged).
bool normalize(const std::u16string& text, NormalizationForm form, std::u16string& out);
bool toUpper(std::u16string& text);
bool toLower(std::u16string& text);

uint32_t foldCase(uint32_t codePoint);
// Unicode White_Space (spaces, tabs, line ends, no-break spaces...).
bool isWhitespace(uint32_t codePoint);
// The value of a decimal digit of any script, or -1.
int decimalDigitValue(uint32_t codePoint);

// Lossless conversions: false when a byte or a unit has no counterpart.
bool decodeCodePage(CodePage page, const uint8_t* bytes, size_t length, std::u16string& out);
bool encodeCodePage(CodePage page, const char16_t* units, size_t count, std::string& out);

}  // namespace cfstring
