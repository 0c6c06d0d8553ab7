// The UTF-8, UTF-16 and UTF-32 conversions that the strings, the formatter
// and the text adaptors share, and the foundation's ASCII character classes.
//
// Threading: every routine is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Decodes UTF-8 into UTF-16. units must hold at least byteCount units. On
// the first malformed, truncated or overlong sequence, and on an encoded
// surrogate or a value above 0x10FFFF, it fails and reports no units.
bool zUTF8ToUTF16(const uint8_t* bytes, size_t byteCount, char16_t* units, size_t* unitCount);
// Decodes the valid UTF-8 at the start of the bytes, up to the first
// sequence zUTF8ToUTF16 refuses or the end, and answers the units written;
// *bytesRead says how far it got. units must hold byteCount units, all of
// which it may overwrite.
size_t zUTF8ToUTF16Prefix(const uint8_t* bytes, size_t byteCount, char16_t* units,
                          size_t* bytesRead);
// The length of the leading run of ASCII bytes, read a word at a time;
// inline, as decoders call it for every run of mixed text.
inline size_t zASCIIPrefixLength(const uint8_t* bytes, size_t byteCount) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  auto word = [bytes](size_t at) {
    uint64_t w;
    std::memcpy(&w, bytes + at, 8);
    return w;
  };
  size_t i = 0;
  // Most runs of mixed text end within the first word; longer ones are
  // read eight words at a time.
  if (byteCount < 8 || !(word(0) & kHighBits)) {
    for (; i + 64 <= byteCount; i += 64) {
      if ((word(i) | word(i + 8) | word(i + 16) | word(i + 24) | word(i + 32) | word(i + 40) |
           word(i + 48) | word(i + 56)) & kHighBits)
        break;
    }
    for (; i + 8 <= byteCount; i += 8) {
      if (word(i) & kHighBits) break;
    }
  }
  while (i < byteCount && bytes[i] < 0x80) ++i;
  return i;
}
// True when every byte is ASCII: a pass that only reads, for long texts.
bool zIsASCII(const uint8_t* bytes, size_t byteCount);
// Copies the leading run of ASCII bytes to out and answers its length, in
// one pass: out must hold byteCount bytes, any of which it may overwrite.
size_t zCopyASCIIPrefix(const uint8_t* bytes, size_t byteCount, uint8_t* out);
// The unit count zUTF8ToUTF16 would give, without decoding or reporting:
// false where it would fail.
bool zUTF8ToUTF16Length(const uint8_t* bytes, size_t byteCount, size_t* unitCount);
// The same into code points, one per sequence; encoded surrogates pass.
// values must hold at least byteCount entries.
bool zUTF8ToUTF32(const uint8_t* bytes, size_t byteCount, uint32_t* values, size_t* valueCount);
// Encodes UTF-16 into UTF-8, stopping at a lone surrogate, or at the first
// non-ASCII unit when allowNonASCII is false. bytes needs three bytes per
// unit. True when every unit was consumed.
bool zUTF16ToUTF8(uint8_t* bytes, const char16_t* units, size_t unitCount, size_t* unitsConsumed,
                  size_t* bytesWritten, bool allowNonASCII);
// Appends one code point (at most four bytes) at bytes[*position] and
// advances the position; false for a surrogate or a value above 0x10FFFF.
bool zUTF8EncodeCodePoint(uint32_t codePoint, uint8_t* bytes, size_t* position);
// 1 to 6 from the lead byte's pattern, or -1 for a byte that cannot lead.
int zUTF8SequenceLength(uint8_t lead);
// The number of characters, or -1 (with a note on the debug output) when
// the bytes are no valid UTF-8.
int64_t zUTF8CharacterCount(const uint8_t* bytes, size_t byteCount);

// Checks UTF-8 that arrives in pieces, where a sequence may be split
// between two pieces, by the rules of zUTF8ToUTF16 (no overlong forms,
// surrogates or values above 0x10FFFF). It refuses at the first byte that
// no valid text could hold there, not at the end of that sequence, so that
// a reader of hostile input can stop as soon as possible.
class ZUTF8Validator {
 public:
  // False once a byte added so far, here or in an earlier piece, cannot
  // belong to valid UTF-8.
  bool add(const uint8_t* bytes, size_t count);
  // True when everything added is valid and ends with a whole sequence.
  bool complete() const { return !m_failed && m_needed == 0; }
  void reset() { *this = ZUTF8Validator(); }

 private:
  uint8_t m_needed = 0;  // continuation bytes still to come
  // The range the next continuation byte must fall in.
  uint8_t m_low = 0x80;
  uint8_t m_high = 0xBF;
  bool m_failed = false;
};

// ASCII character classes; they take a UTF-16 unit or a byte.
constexpr bool zIsUpper(uint32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool zIsLower(uint32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool zIsLetter(uint32_t c) { return zIsUpper(c) || zIsLower(c); }
constexpr bool zIsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
constexpr bool zIsAlphanumeric(uint32_t c) { return zIsLetter(c) || zIsDigit(c); }
// Tab, line feed, carriage return and space; not vertical tab or form feed.
constexpr bool zIsSpace(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
constexpr bool zIsHexDigit(uint32_t c) {
  return zIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool zIsPrintable(uint32_t c) { return c >= 32 && c <= 126; }
// 0 to 9 for digits, 10 to 35 for letters of either case, else -1.
constexpr int zDigitValue(uint32_t c) {
  if (zIsDigit(c)) return static_cast<int>(c - '0');
  if (zIsLower(c)) return static_cast<int>(c - 'a') + 10;
  if (zIsUpper(c)) return static_cast<int>(c - 'A') + 10;
  return -1;
}
constexpr bool zIsDigitInBase(uint32_t c, int base) {
  int v = zDigitValue(c);
  return v >= 0 && v < base;
}
constexpr uint32_t zToUpper(uint32_t c) { return zIsLower(c) ? c - 32 : c; }
constexpr uint32_t zToLower(uint32_t c) { return zIsUpper(c) ? c + 32 : c; }
// 0 to 15 for a hexadecimal digit, else -1.
constexpr int zHexValue(uint32_t c) { return zIsHexDigit(c) ? zDigitValue(c) : -1; }
constexpr uint8_t zHexPairToByte(uint32_t high, uint32_t low) {
  return static_cast<uint8_t>((zHexValue(high) << 4) | zHexValue(low));
}
void zByteToHex(uint8_t byte, char16_t out[2], bool uppercase);
// Units before the first zero unit, at most limit.
size_t zCharactersLength(const char16_t* units, size_t limit);
