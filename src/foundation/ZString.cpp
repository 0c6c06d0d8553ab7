/*
 * Stores text as UTF-16 units, or as plain bytes while it is known to be ASCII, and builds on that
 * its conversion, parsing, comparison, searching, editing and path handling. The base classes hold
 * the factories and the operations that need no storage of their own; ZMutableStringCFString holds
 * the text. Edits first turn the bytes into units, and refuse to run on an instance created
 * immutable. C strings in other encodings and file-system paths share one cached buffer per
 * string, guarded by a single mutex, so a later conversion can end an earlier pointer. Formats
 * write through sinks, one for existing strings and one for strings being made.
 */
#include "foundation/ZString.h"

#include "foundation/ZData.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZStringFormat.h"
#include "foundation/ZUnicode.h"
#include "platform/corefoundation/CFStringICU.h"

Z_CLASS_NAME_DEF(ZString);
Z_CLASS_NAME_DEF(ZMutableString);
Z_CLASS_NAME_DEF(ZMutableStringCFString);

namespace {

using cfstring::CodePage;
using cfstring::NormalizationForm;

// Guards the conversion buffers of every string.
std::recursive_mutex gConversionMutex;

// A code point above 0xFFFF is kept as two units, a high one and then a low one. The two ranges do
// not overlap, so a unit alone tells which half it is; a half without its partner is a lone
// surrogate.
bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The units of any string; the concrete class lends its own storage.
const std::u16string& unitsOf(const ZString* s, std::u16string& scratch) {
  // The result refers either to the string's own storage or to scratch. Scratch must therefore
  // outlive it, and an edit of s ends it, which is why editing methods copy the units of an
  // argument that may be the string itself. A null string gives empty text.
  if (const auto* cf = zCast<ZMutableStringCFString>(s)) return cf->units();
  scratch.assign(s ? s->length() : 0, u'\0');
  if (!scratch.empty()) s->getCharacters(scratch.data(), 0, scratch.size());
  return scratch;
}

// The units of ASCII text kept as bytes.
void widenInto(const std::string& ascii, std::u16string& units) {
  // The bytes must be below 0x80: char may be signed, and a larger byte would then widen to a unit
  // such as 0xFFE9 instead of 0x00E9.
  units.assign(ascii.size(), u'\0');
  std::copy(ascii.begin(), ascii.end(), units.begin());
}

// Clips a range to a text of the given length.
void clip(uint64_t size, uint64_t& location, uint64_t& length) {
  // Comparing with size - location instead of adding location and length keeps a huge length from
  // wrapping: size 10, location 8 and the largest 64-bit length give a length of 2. A location
  // past the end gives an empty range at the end.
  if (location > size) location = size;
  if (length > size - location) length = size - location;
}

uint16_t load16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                   : static_cast<uint16_t>((p[1] << 8) | p[0]);
}

uint32_t load32(const uint8_t* p, bool bigEndian) {
  // The bytes are widened before the shift, because a uint8_t is promoted to int and a first byte
  // of 0x80 or more shifted by 24 would not fit in it.
  return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void decodeUTF16(const uint8_t* p, size_t n, bool bigEndian, std::u16string& out) {
  out.reserve(out.size() + n / 2);
  // An odd last byte is left out: five bytes give two units.
  for (size_t i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(load16(p + i, bigEndian)));
}

// Replaces out with the decoded text. False means that the bytes are not valid in the encoding;
// out may then hold a part of them, so callers use it only after true.
bool decodeBytes(const uint8_t* p, size_t n, ZStringEncoding encoding, std::u16string& out) {
  out.clear();
  switch (encoding) {
    case kZStringEncodingASCII:
      for (size_t i = 0; i < n; ++i) {
        if (p[i] > 0x7F) return false;
        out.push_back(p[i]);
      }
      return true;
    case kZStringEncodingUTF8: {
      // Room for one unit per byte is enough: sequences of one to three bytes give one unit and
      // those of four give two. The text is cut to the real count afterwards.
      out.assign(n, u'\0');
      size_t count = 0;
      if (n && !zUTF8ToUTF16(p, n, out.data(), &count)) return false;
      out.resize(count);
      return true;
    }
    case kZStringEncodingUnicode: {
      // Big-endian is assumed unless a mark says otherwise: FF FE switches to little-endian and FE
      // FF confirms the default. The mark is skipped and does not become part of the text.
      bool bigEndian = true;
      if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        bigEndian = p[0] == 0xFE;
        p += 2, n -= 2;
      }
      decodeUTF16(p, n, bigEndian, out);
      return true;
    }
    case kZStringEncodingUTF16BE:
    case kZStringEncodingUTF16LE:
      // The encoding names the byte order here, so a mark at the start is not looked for and stays
      // in the text as the unit 0xFEFF.
      decodeUTF16(p, n, encoding == kZStringEncodingUTF16BE, out);
      return true;
    case kZStringEncodingUTF32BE:
    case kZStringEncodingUTF32LE: {
      if (n % 4) return false;
      bool bigEndian = encoding == kZStringEncodingUTF32BE;
      for (size_t i = 0; i < n; i += 4) {
        uint32_t c = load32(p + i, bigEndian);
        // Surrogate values are not code points of their own in UTF-32, and nothing lies above
        // 0x10FFFF; a single such value refuses the whole text.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
          // 0x1F600 becomes 0xF600 here; the upper ten bits, 0x3D, give 0xD83D and the lower ten,
          // 0x200, give 0xDE00.
          c -= 0x10000;
          out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
          out.push_back(static_cast<char16_t>(c));
        }
      }
      return true;
    }
    case kZStringEncodingWindowsCyrillic:
      return cfstring::decodeCodePage(CodePage::kWindowsCyrillic, p, n, out);
    // Mac Roman is also the answer for numbers that are not listed, here as in encodeUnits and
    // listedEncoding; the three have to agree.
    default:
      return cfstring::decodeCodePage(CodePage::kMacRoman, p, n, out);
  }
}

void store16(std::string& out, uint16_t u, bool bigEndian) {
  out.push_back(static_cast<char>(bigEndian ? u >> 8 : u & 0xFF));
  out.push_back(static_cast<char>(bigEndian ? u & 0xFF : u >> 8));
}

bool encodeUTF8(const char16_t* units, size_t count, std::string& out) {
  // Three bytes per unit is the most UTF-8 takes: a unit up to 0xFFFF needs three at most, and a
  // surrogate pair needs four for its two units. The text is cut to what was written even when the
  // conversion fails.
  out.assign(count * 3, '\0');
  size_t consumed = 0, written = 0;
  bool ok = zUTF16ToUTF8(reinterpret_cast<uint8_t*>(out.data()), units, count, &consumed,
                         &written, true);
  out.resize(written);
  return ok;
}

// A lossless conversion of every unit, or false.
// Unicode starts with a little-endian byte-order mark: the reader takes
// big-endian units without one.
bool encodeUnits(const std::u16string& units, ZStringEncoding encoding, std::string& out) {
  out.clear();
  switch (encoding) {
    case kZStringEncodingASCII:
      for (char16_t u : units) {
        if (u > 0x7F) return false;
        out.push_back(static_cast<char>(u));
      }
      return true;
    case kZStringEncodingUTF8:
      return encodeUTF8(units.data(), units.size(), out);
    case kZStringEncodingUnicode:
    case kZStringEncodingUTF16LE:
    case kZStringEncodingUTF16BE: {
      bool bigEndian = encoding == kZStringEncodingUTF16BE;
      // Stored low byte first, the mark comes out as FF FE, which decodeBytes recognizes. "A"
      // becomes FF FE 41 00.
      if (encoding == kZStringEncodingUnicode) store16(out, 0xFEFF, false);
      for (char16_t u : units) store16(out, u, bigEndian);
      return true;
    }
    case kZStringEncodingUTF32BE:
    case kZStringEncodingUTF32LE: {
      bool bigEndian = encoding == kZStringEncodingUTF32BE;
      for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (isHighSurrogate(c) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
          // The increment inside the expression uses up the low half, so the loop goes on after
          // the pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
          // A lone surrogate has no UTF-32 form, so the text is refused. The UTF-16 branch above
          // writes it as it is.
          return false;
        }
        uint16_t hi = static_cast<uint16_t>(c >> 16), lo = static_cast<uint16_t>(c & 0xFFFF);
        if (bigEndian) {
          // The order of the halves follows the byte order too: 0x1F600 is 00 01 F6 00 in
          // big-endian and 00 F6 01 00 in little-endian.
          store16(out, hi, true), store16(out, lo, true);
        } else {
          store16(out, lo, false), store16(out, hi, false);
        }
      }
      return true;
    }
    case kZStringEncodingWindowsCyrillic:
      return cfstring::encodeCodePage(CodePage::kWindowsCyrillic, units.data(), units.size(), out);
    default:
      return cfstring::encodeCodePage(CodePage::kMacRoman, units.data(), units.size(), out);
  }
}

// The encoding a number stands for: any number not listed is Mac Roman.
ZStringEncoding listedEncoding(ZStringEncoding encoding) {
  // Keep the cases in step with decodeBytes and encodeUnits. cString passes its encoding through
  // here first, so one handled there but not listed here would be converted as Mac Roman.
  switch (encoding) {
    case kZStringEncodingASCII:
    case kZStringEncodingUTF8:
    case kZStringEncodingUnicode:
    case kZStringEncodingWindowsCyrillic:
    case kZStringEncodingUTF16BE:
    case kZStringEncodingUTF16LE:
    case kZStringEncodingUTF32BE:
    case kZStringEncodingUTF32LE:
      return encoding;
    default:
      return kZStringEncodingMacRoman;
  }
}

// The code point at i and the index after it; a lone surrogate is itself.
uint32_t codePointAt(const char16_t* s, size_t n, size_t i, size_t& next) {
  // The index must lie inside the text. Callers go on from next, which is two units further for a
  // pair and one for anything else, so a pair is not split.
  uint32_t c = s[i];
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    next = i + 2;
    return 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  next = i + 1;
  return c;
}

bool isASCIIDigit(char16_t u) { return u >= '0' && u <= '9'; }

// Answers -1, 0 or 1, by the first difference or else by length. With the numeric option, runs of
// digits compare as numbers: "a10" comes after "a9", while unit by unit it would come before.
// Leading zeros do not count, so "a007" and "a7" answer 0 although their texts differ.
int compareUnits(const char16_t* a, size_t an, const char16_t* b, size_t bn,
                 ZStringCompareOptions options) {
  bool caseInsensitive = options & kZStringCompareCaseInsensitive;
  bool numeric = options & kZStringCompareNumeric;
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    if (numeric && isASCIIDigit(a[i]) && isASCIIDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < an && isASCIIDigit(a[ie])) ++ie;
      while (je < bn && isASCIIDigit(b[je])) ++je;
      // Skips leading zeros but leaves the last digit of the run, so "000" still counts as "0".
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare digit by digit. No number is built, so runs of any length work without overflow.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      for (size_t k = 0; k < ie - is; ++k)
        if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? -1 : 1;
      i = ie, j = je;
      continue;
    }
    size_t ni, nj;
    // Whole code points are compared, so folding also reaches letters above 0xFFFF and the order
    // is that of code points. By units, U+1F600 with its first unit 0xD83D would come before
    // U+FF5E.
    uint32_t ca = codePointAt(a, an, i, ni), cb = codePointAt(b, bn, j, nj);
    if (caseInsensitive) ca = cfstring::foldCase(ca), cb = cfstring::foldCase(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
    i = ni, j = nj;
  }
  // One text ran out while everything before was equal: the one with something left sorts later,
  // so "ab" comes after "a".
  if (i < an) return 1;
  if (j < bn) return -1;
  return 0;
}

// Whether needle matches hay at position; the matched length in units.
bool matchesAt(const char16_t* hay, size_t hayEnd, size_t position, const char16_t* needle,
               size_t needleLength, bool caseInsensitive, size_t& matched) {
  // Position must not lie behind hayEnd, or the subtraction below would wrap. Without folding,
  // equal text has equal units, so one comparison of the memory settles it.
  if (!caseInsensitive) {
    if (needleLength > hayEnd - position) return false;
    if (std::memcmp(hay + position, needle, needleLength * sizeof(char16_t)) != 0) return false;
    matched = needleLength;
    return true;
  }
  // Both texts advance by code points and are folded on the way. The matched length is measured in
  // hay rather than taken from the needle, so it describes the text that was found.
  size_t i = position, j = 0;
  while (j < needleLength) {
    if (i >= hayEnd) return false;
    size_t ni, nj;
    uint32_t a = cfstring::foldCase(codePointAt(hay, hayEnd, i, ni));
    uint32_t b = cfstring::foldCase(codePointAt(needle, needleLength, j, nj));
    if (a != b) return false;
    i = ni, j = nj;
  }
  matched = i - position;
  return true;
}

// Searches part of hay, and a match must lie wholly inside that part. The location answered counts
// from the start of hay, not of the part. An empty needle or an empty part finds nothing.
ZRange findUnits(const std::u16string& hay, uint64_t location, uint64_t length,
                 const std::u16string& needle, ZStringCompareOptions options) {
  ZRange none{ZNotFound, 0};
  clip(hay.size(), location, length);
  if (needle.empty() || length == 0) return none;
  bool caseInsensitive = options & kZStringCompareCaseInsensitive;
  bool backwards = options & kZStringCompareBackwards;
  bool anchored = options & kZStringCompareAnchored;
  size_t start = location, end = location + length, matched = 0;
  if (!backwards) {
    for (size_t p = start; p < end; ++p) {
      if (matchesAt(hay.data(), end, p, needle.data(), needle.size(), caseInsensitive, matched))
        return ZRange{p, matched};
      // Anchored to the front, a match may begin at the start of the range and nowhere else, so
      // one attempt settles it.
      if (anchored) break;
    }
  } else {
    // The test comes before the decrement, so the loop also ends cleanly when start is 0. The
    // rightmost match wins: "ab" in "abab" is found at 2.
    for (size_t p = end; p-- > start;) {
      if (matchesAt(hay.data(), end, p, needle.data(), needle.size(), caseInsensitive, matched) &&
          (!anchored || p + matched == end))
        return ZRange{p, matched};
      // Once the needle fits between p and the end, the one place where it could finish exactly at
      // the end has been tried. With folding the length found is measured at each place, so the
      // search goes on.
      if (anchored && !caseInsensitive && p + needle.size() <= end) break;
    }
  }
  return none;
}

// The whitespace allowed around an integer: tab, line feed, carriage return and space. Other text
// operations here use the wider cfstring::isWhitespace.
bool isFormatWhitespace(char16_t u) { return u == 9 || u == 10 || u == 13 || u == 32; }

// The integer parse, read from the end of the text towards its start. Values
// that do not fit in 64 bits are refused rather than wrapped.
ZResult parseInteger(const std::u16string& t, int base, bool isSigned, uint64_t& magnitude,
                     bool& negative) {
  // For " -42 " the trailing space goes first, then 2 x 1 and 4 x 10 add up to 42, then the sign
  // is taken and the rest must be whitespace. "12x4" reads the 4, stops at x and fails, because x
  // is left over.
  size_t end = t.size();
  while (end > 0 && isFormatWhitespace(t[end - 1])) --end;
  if (end == 0) return kZResultFail;
  uint64_t value = 0, multiplier = 1;
  // The two flags are kept apart so that leading zeros do no harm: after twenty decimal digits the
  // multiplier no longer fits in 64 bits, but that matters only when a further digit is not zero.
  bool multiplierOverflow = false, overflow = false;
  size_t digits = 0, i = end;
  negative = false;
  while (i > 0) {
    char16_t u = t[i - 1];
    int d = zDigitValue(u);
    // A character that is no digit of this base ends the number; whether it may stand there is
    // decided below.
    if (d < 0 || d >= base) break;
    if (d != 0) {
      uint64_t term;
      if (multiplierOverflow || __builtin_mul_overflow(uint64_t(d), multiplier, &term) ||
          __builtin_add_overflow(value, term, &value))
        overflow = true;
    }
    if (__builtin_mul_overflow(multiplier, uint64_t(base), &multiplier)) multiplierOverflow = true;
    ++digits;
    --i;
  }
  if (digits == 0) return kZResultFail;
  // A minus is taken only for signed parses. In an unsigned one it stays as an unexpected
  // character and makes the whole text fail.
  if (i > 0 && (t[i - 1] == '+' || (isSigned && t[i - 1] == '-'))) {
    negative = t[i - 1] == '-';
    --i;
  }
  for (size_t k = 0; k < i; ++k)
    if (!isFormatWhitespace(t[k])) return kZResultFail;
  // Reported after the check of the remaining text, so malformed input answers a failure even when
  // its digits are also too many.
  if (overflow) return kZResultOverflow;
  magnitude = value;
  return kZResultOK;
}

// Decides which bytes stringByAddingPercentEscapes leaves alone. '%' is not among them, so a
// percent sign in the text is escaped itself and comes back when the escapes are removed. strchr
// also finds the zero that ends its list, hence the separate test for 0.
bool isURLLegal(uint8_t c) {
  if (zIsAlphanumeric(c)) return true;
  // RFC 2396 unreserved and reserved characters, and '#' as the platform's
  // escaping keeps it; ':' and '/' are escaped on purpose.
  return std::strchr("-_.!~*'();?@&=+$,#", c) != nullptr && c != 0;
}

}  // namespace

// ---- ZString factories

// Every factory sets its out-reference only after reading its arguments,
// which may belong to the string that the reference holds.

void ZString::stringWithLiteral(ZSmartPtr<ZString>& out, const char* literal) {
  std::u16string units;
  size_t n = literal ? std::strlen(literal) : 0;
  if (!literal ||
      !decodeBytes(reinterpret_cast<const uint8_t*>(literal), n, kZStringEncodingUTF8, units)) {
    out = nullptr;
    return;
  }
  auto* s = new ZMutableStringCFString(false, std::move(units));
  // The pointer is kept, not the bytes, and cString hands it out again: the literal has to live as
  // long as the string.
  s->m_literal = literal;
  // Units and bytes are equal in number only when every character took one byte, that is, when all
  // are ASCII. The flag lets cString return the literal for ASCII requests as well.
  if (s->m_units.size() == n) s->m_flags |= ZMutableStringCFString::kLiteralASCII;
  out = s;
}

void ZString::stringWithUTF8String(ZSmartPtr<ZString>& out, const char* text) {
  stringWithCString(out, text, kZStringEncodingUTF8);
}

void ZString::stringWithCString(ZSmartPtr<ZString>& out, const char* text,
                                ZStringEncoding encoding) {
  if (!text) {
    out = nullptr;
    return;
  }
  stringWithBytes(out, text, std::strlen(text), encoding);
}

void ZString::stringWithStdString(ZSmartPtr<ZString>& out, const std::string& text,
                                  ZStringEncoding encoding) {
  stringWithCString(out, text.c_str(), encoding);
}

void ZString::stringWithBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length,
                              ZStringEncoding encoding) {
  ZSmartPtr<ZMutableStringCFString> s = new ZMutableStringCFString(false);
  // A null pointer with length 0 is an empty text and gives an empty string; with any other
  // length, or with bytes that do not decode, the result is null.
  if ((!bytes && length) || s->setBytes(bytes, length, encoding).failed()) {
    out = nullptr;
    return;
  }
  out = s.get();
}

void ZString::stringWithData(ZSmartPtr<ZString>& out, const ZData* data,
                             ZStringEncoding encoding) {
  if (!data) {
    out = nullptr;
    return;
  }
  stringWithBytes(out, data->bytes(), static_cast<size_t>(data->length()), encoding);
}

void ZString::stringWithContentsOfFile(ZSmartPtr<ZString>& out, const ZString* path,
                                       ZStringEncoding encoding) {
  const char* fsPath = path ? path->fileSystemRepresentation() : nullptr;
  ZSmartPtr<ZMutableData> data;
  // A null path, or one without a file-system form, skips the read; data then stays null and so
  // does the result.
  if (fsPath) ZData::dataWithContentsOfFile(data, fsPath);
  stringWithData(out, data.get(), encoding);
}

void ZString::stringWithCharacters(ZSmartPtr<ZString>& out, const char16_t* units) {
  if (!units) {
    out = nullptr;
    return;
  }
  size_t n = 0;
  while (units[n]) ++n;
  out = new ZMutableStringCFString(false, std::u16string(units, n));
}

void ZString::stringWithFileSystemRepresentation(ZSmartPtr<ZString>& out, const char* bytes,
                                                 size_t length) {
  if (!bytes && length) {
    out = nullptr;
    return;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  std::u16string units;
  units.reserve(length);
  char16_t decoded[2];
  size_t i = 0;
  while (i < length) {
    int n = zUTF8SequenceLength(p[i]);
    size_t count = 0;
    // A sequence must fit in what is left and decode as a whole; otherwise its first byte alone is
    // kept below and the next byte gets its own try.
    if (n > 0 && n <= 4 && static_cast<size_t>(n) <= length - i &&
        zUTF8ToUTF16(p + i, static_cast<size_t>(n), decoded, &count)) {
      units.append(decoded, count);
      i += static_cast<size_t>(n);
    } else {
      // A byte of a file name that is not valid UTF-8 is kept as a lone low surrogate, 0xFF as
      // 0xDCFF. fileSystemRepresentation turns it back into the same byte, so such a name still
      // leads to its file.
      units.push_back(static_cast<char16_t>(0xDC00 + p[i]));
      ++i;
    }
  }
  out = new ZMutableStringCFString(false, std::move(units));
}

void ZString::stringWithFormat(ZSmartPtr<ZString>& out, const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  stringWithFormatV(out, format, args);
  va_end(args);
}

void ZString::stringWithFormatV(ZSmartPtr<ZString>& out, const ZString* format, va_list args) {
  out.holdNew(new ZMutableStringCFString(false, format, args));
}

void ZString::stringWithCFormat(ZSmartPtr<ZString>& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  stringWithCFormatV(out, format, args);
  va_end(args);
}

void ZString::stringWithCFormatV(ZSmartPtr<ZString>& out, const char* format, va_list args) {
  out.holdNew(new ZMutableStringCFString(false, format, args));
}

// ---- ZString operations shared by every string

void ZString::description(ZSmartPtr<ZString>& out) const { out = const_cast<ZString*>(this); }

std::string ZString::stdString(ZStringEncoding encoding) const {
  const char* text = cString(encoding);
  // Text that cannot be written in the encoding gives an empty string, the same as empty text;
  // callers that must tell them apart need cString, which answers null.
  return text ? std::string(text) : std::string();
}

void ZString::stringByAppendingFormat(ZSmartPtr<ZString>& out, const ZString* format,
                                      ...) const {
  va_list args;
  va_start(args, format);
  stringByAppendingFormatV(out, format, args);
  va_end(args);
}

void ZString::substringFromIndex(ZSmartPtr<ZString>& out, uint64_t index) const {
  uint64_t n = length();
  // An index at or behind the end gives an empty string; the subtraction is made only where it
  // cannot wrap.
  substringWithRange(out, index, index < n ? n - index : 0);
}

void ZString::substringToIndex(ZSmartPtr<ZString>& out, uint64_t index) const {
  substringWithRange(out, 0, index);
}

int32_t ZString::intValue() const {
  int32_t v = 0;
  // A number that does not fit gives 0 and is not cut to the limit: "3000000000" answers 0. The
  // getters that return a result tell this apart from a real zero, and the same goes for the wider
  // variants below.
  return getInt(&v, 10).failed() ? 0 : v;
}

int64_t ZString::longValue() const {
  int64_t v = 0;
  return getLong(&v, 10).failed() ? 0 : v;
}

int64_t ZString::longLongValue() const {
  int64_t v = 0;
  return getLongLong(&v, 10).failed() ? 0 : v;
}

uint64_t ZString::unsignedLongLongValue() const {
  uint64_t v = 0;
  return getUnsignedLongLong(&v, 10).failed() ? 0 : v;
}

double ZString::doubleValue() const {
  double v = 0;
  return getDouble(&v).failed() ? 0.0 : v;
}

ZRange ZString::rangeOfString(const ZString* other) const {
  return rangeOfString(other, 0, 0, length());
}

ZRange ZString::rangeOfString(const ZString* other, ZStringCompareOptions options) const {
  return rangeOfString(other, options, 0, length());
}

void ZString::lowercaseString(ZSmartPtr<ZString>& out) const {
  // The edit is done on a mutable copy, so this string stays as it is; the uppercase and trimming
  // variants work the same way.
  ZSmartPtr<ZMutableString> s;
  mutableCopyAsMutableString(s, this);
  if (s) s->lowercase();
  out = s.get();
}

void ZString::uppercaseString(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> s;
  mutableCopyAsMutableString(s, this);
  if (s) s->uppercase();
  out = s.get();
}

void ZString::stringByTrimmingWhitespace(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> s;
  mutableCopyAsMutableString(s, this);
  if (s) s->trimWhitespace();
  out = s.get();
}

void ZString::componentsSeparatedByString(ZSmartPtr<ZArray>& out,
                                          const ZString* separator) const {
  ZSmartPtr<ZMutableArray> pieces;
  ZMutableArray::create(pieces);
  uint64_t n = length(), start = 0;
  // "a,b," split at "," gives "a" and "b": after the last separator start equals the length and no
  // empty piece is added. ",a" does begin with an empty piece, and an empty text gives an empty
  // array. A null or empty separator is not found, so the whole text becomes the single piece.
  while (start < n) {
    ZRange found = separator ? rangeOfString(separator, 0, start, n - start) : ZRange{ZNotFound, 0};
    uint64_t end = found.location == ZNotFound ? n : found.location;
    ZSmartPtr<ZString> piece;
    substringWithRange(piece, start, end - start);
    pieces->addObject(piece);
    if (found.location == ZNotFound) break;
    start = found.location + found.length;
  }
  out = pieces.get();
}

void ZString::stringByReplacingOccurrencesOfString(ZSmartPtr<ZString>& out,
                                                   const ZString* target,
                                                   const ZString* replacement) const {
  stringByReplacingOccurrencesOfString(out, target, replacement, 0, ZRange{0, length()});
}

int ZString::compare(const ZString* other) const { return compare(other, 0); }

int ZString::compare(const ZString* other, ZStringCompareOptions options) const {
  // The whole of both texts: cutting this one to the other's length first
  // would make "a10" sort before "a9" under the numeric option.
  return compare(other, options, 0, length());
}

int ZString::compareCString(const char* text, ZStringEncoding encoding) const {
  const char* mine = cString(encoding);
  // Compares bytes in the given encoding, with no options. A null text counts as empty, and so
  // does this string when it cannot be written in that encoding.
  return std::strcmp(mine ? mine : "", text ? text : "");
}

void ZString::decomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const {
  // The base class answers the string itself for all four normal forms; ZMutableStringCFString
  // overrides them with the real conversion. The cast is needed because the out-reference holds a
  // non-const pointer.
  out = const_cast<ZString*>(this);
}
void ZString::precomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const {
  out = const_cast<ZString*>(this);
}
void ZString::decomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const {
  out = const_cast<ZString*>(this);
}
void ZString::precomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const {
  out = const_cast<ZString*>(this);
}

bool ZString::equalStrings(const ZString* a, const ZString* b) {
  // Two nulls are equal, and a null and a string are not, even when the string is empty.
  if (a && b) return a->isEqual(b);
  return a == nullptr && b == nullptr;
}

int ZString::compareStrings(const ZString* a, const ZString* b, ZStringCompareOptions options) {
  // Null sorts before any string, the empty one included.
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return a->compare(b, options);
}

void mutableCopyAsMutableString(ZSmartPtr<ZMutableString>& out, const ZObject* object) {
  ZSmartPtr<ZObject> copy;
  // A null object leaves copy null, and the result with it. Callers in this file test the result
  // before they edit it.
  if (object) object->object()->mutableCopy(copy);
  out = copy.cast<ZMutableString>();
}

// ---- ZMutableString

void ZMutableString::create(ZSmartPtr<ZMutableString>& out) {
  out = new ZMutableStringCFString(true);
}

void ZMutableString::createWithCString(ZSmartPtr<ZMutableString>& out, const char* text,
                                       ZStringEncoding encoding) {
  if (!text) {
    out = nullptr;
    return;
  }
  createWithBytes(out, text, std::strlen(text), encoding);
}

void ZMutableString::createWithBytes(ZSmartPtr<ZMutableString>& out, const void* bytes,
                                     size_t length, ZStringEncoding encoding) {
  ZSmartPtr<ZMutableStringCFString> s = new ZMutableStringCFString(true);
  if ((!bytes && length) || s->setBytes(bytes, length, encoding).failed()) {
    out = nullptr;
    return;
  }
  out = s.get();
}

void ZMutableString::createWithData(ZSmartPtr<ZMutableString>& out, const ZData* data,
                                    ZStringEncoding encoding) {
  if (!data) {
    out = nullptr;
    return;
  }
  createWithBytes(out, data->bytes(), static_cast<size_t>(data->length()), encoding);
}

void ZMutableString::stringWithString(ZSmartPtr<ZMutableString>& out, const ZString* other) {
  ZSmartPtr<ZMutableString> s;
  create(s);
  // A null other appends nothing, so the result is then an empty string and not null.
  s->appendString(other);
  out = s;
}

void ZMutableString::stringWithFormat(ZSmartPtr<ZMutableString>& out, const ZString* format,
                                      ...) {
  va_list args;
  va_start(args, format);
  stringWithFormatV(out, format, args);
  va_end(args);
}

void ZMutableString::stringWithFormatV(ZSmartPtr<ZMutableString>& out, const ZString* format,
                                       va_list args) {
  ZSmartPtr<ZMutableString> s;
  create(s);
  s->appendFormatV(format, args);
  out = s;
}

int64_t ZMutableString::appendFormat(const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = appendFormatV(format, args);
  va_end(args);
  return n;
}

int64_t ZMutableString::appendCFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = appendCFormatV(format, args);
  va_end(args);
  return n;
}

uint64_t ZMutableString::replaceOccurrencesOfString(const ZString* target,
                                                    const ZString* replacement,
                                                    ZStringCompareOptions options) {
  return replaceOccurrencesOfString(target, replacement, options, 0, length());
}

void ZMutableString::setString(const ZString* other) {
  // The old text is replaced as one range. A null other empties the string, and the string itself
  // as other is fine, because the replacement is copied before the change.
  replaceCharactersInRange(0, length(), other);
}

void ZMutableString::deleteAllCharacters() { deleteCharactersInRange(0, length()); }

ZSmartPtr<ZMutableString>& ZMutableString::appendInt(ZSmartPtr<ZMutableString>& holder,
                                                     int32_t value) {
  // These helpers give back the holder they were passed, so calls can be nested; a holder without
  // a string is passed through untouched.
  if (holder) holder->appendCFormat("%d", value);
  return holder;
}

ZSmartPtr<ZMutableString>& ZMutableString::appendInt64(ZSmartPtr<ZMutableString>& holder,
                                                       int64_t value) {
  // The cast makes the argument match %lld exactly, since int64_t is plain long on some platforms.
  if (holder) holder->appendCFormat("%lld", static_cast<long long>(value));
  return holder;
}

ZSmartPtr<ZMutableString>& ZMutableString::appendULongLong(ZSmartPtr<ZMutableString>& holder,
                                                           uint64_t value) {
  if (holder) holder->appendCFormat("%llu", static_cast<unsigned long long>(value));
  return holder;
}

ZSmartPtr<ZMutableString>& ZMutableString::appendObjectDescription(
    ZSmartPtr<ZMutableString>& holder, const ZObject* object) {
  if (!holder) return holder;
  if (!object) {
    // A null object still leaves a visible mark in the text, where a null string given to
    // appendString would add nothing.
    holder->appendUTF8String("(null)");
    return holder;
  }
  ZSmartPtr<ZString> text;
  object->object()->description(text);
  holder->appendString(text);
  return holder;
}

// ---- ZMutableStringCFString

namespace {

// The formatter's sink over a concrete string.
class StringSink final : public ZFormatSink {
 public:
  // Used for appending to a string that already exists: each piece goes straight into it, in
  // order, with nothing gathered. The sink keeps just a reference, so the string must outlive it.
  explicit StringSink(ZMutableStringCFString& s) : m_s(s) {}
  void appendCharacters(const char16_t* units, uint64_t count) override {
    m_s.appendCharacters(units, count);
  }
  void appendUTF8Bytes(const uint8_t* bytes, uint64_t length) override {
    m_s.appendUTF8Bytes(bytes, length);
  }
  bool appendIfValidUTF8(const uint8_t* bytes, uint64_t length) override {
    return m_s.appendValidUTF8(bytes, length);
  }
  void appendCharacter(char16_t unit) override { m_s.appendCharacter(unit); }
  void appendCString(const char* text, ZStringEncoding encoding) override {
    m_s.appendCString(text, encoding);
  }
  void appendString(const ZString* string) override { m_s.appendString(string); }
  void appendCharacterRepeated(char16_t unit, uint64_t count) override {
    m_s.appendCharacterRepeated(unit, count);
  }

 private:
  ZMutableStringCFString& m_s;
};

}  // namespace

// The sink of a string being made from a format. Nothing else sees the
// string yet, so the pieces gather on the stack and the text is allocated
// once, at its size, instead of growing piece by piece (and zero-filled
// ahead of each decoding). While every piece is ASCII they gather as bytes,
// which the string keeps: half the memory to fill, and no widening at all
// for the many strings that are only logged or sent; a long argument is
// not even gathered, only referred to (the caller's text outlives the
// format call), and copied once, into the string. The first piece that is
// not ASCII turns what has gathered into units; from there on the pieces
// gather as units. What does not fit goes to the string in order.
class ZMutableStringCFString::NewStringSink final : public ZFormatSink {
 public:
  explicit NewStringSink(ZMutableStringCFString& s) : m_s(s) {}
  // Not copyable: the pieces hold pointers into this object's own byte buffer, and a copy would
  // keep pointing into the original.
  NewStringSink(const NewStringSink&) = delete;
  NewStringSink& operator=(const NewStringSink&) = delete;

  void appendCharacters(const char16_t* units, uint64_t count) override {
    if (!units || !count) return;
    if (m_narrow) {
      if (count <= room() && std::all_of(units, units + count, [](char16_t u) { return u < 0x80; })) {
        std::copy_n(units, size_t(count), m_bytes + m_count);
        m_count += size_t(count);
        return;
      }
      // Reached when a unit is not ASCII or the piece does not fit. What was gathered is now units
      // or already in the string, so the code below need not ask about bytes again.
      widen();
    }
    // What was gathered goes to the string first and the long piece after it, which keeps the text
    // in order.
    if (count > room()) return flushThen([&] { m_s.appendCharacters(units, count); });
    std::memcpy(m_buffer + m_count, units, size_t(count) * sizeof(char16_t));
    m_count += size_t(count);
  }
  void appendUTF8Bytes(const uint8_t* bytes, uint64_t length) override {
    if (!bytes) return;
    // When takeASCII answers false it has already switched the sink to units, so the decoding
    // below writes into the right buffer.
    if (m_narrow && takeASCII(bytes, length)) return;
    // Never more units than bytes.
    if (length > room()) return flushThen([&] { m_s.appendUTF8Bytes(bytes, length); });
    size_t read = 0;
    // Bytes behind a malformed sequence are not appended; what decoded before it is kept.
    // appendIfValidUTF8 below is the variant that takes all or nothing.
    m_count += decodeHere(bytes, size_t(length), &read);
  }
  bool appendIfValidUTF8(const uint8_t* bytes, uint64_t length) override {
    if (m_narrow) {
      // A referred piece needs room for itself and for the gathered bytes
      // on either side of it.
      if (length < kReferred || m_pieceCount + 3 > kPieces) {
        if (takeASCII(bytes, length)) return true;
      } else if (zIsASCII(bytes, size_t(length))) {
        // The bytes gathered before this argument become a piece of their own first, otherwise
        // they would end up behind it.
        closeGathered();
        // The eight pieces are enough because referring stops once more than five are used: from
        // five, the gathered bytes and this argument make seven, which leaves one for the bytes
        // that follow.
        m_pieces[m_pieceCount++] = {reinterpret_cast<const char*>(bytes), size_t(length)};
        // Counted apart from m_count, because these bytes take no room in m_bytes but do count
        // towards the size of the string.
        m_referred += size_t(length);
        return true;
      } else {
        widen();
      }
    }
    if (length > room()) {
      // The string decodes a piece too long for the buffer. Flushing first puts the earlier text
      // in front of it, whether or not the piece turns out to be valid.
      flush();
      return m_s.appendValidUTF8(bytes, length);
    }
    // Units past the count are free to overwrite: nothing is kept there.
    size_t read = 0;
    const size_t units = decodeHere(bytes, size_t(length), &read);
    if (read != length) return false;
    // The count moves on only after the whole piece has decoded, so a refused piece leaves no
    // trace in the text and the caller can append something else in its place.
    m_count += units;
    return true;
  }
  void appendCharacter(char16_t unit) override {
    if (m_narrow) {
      if (unit < 0x80 && room()) {
        m_bytes[m_count++] = char(unit);
        return;
      }
      widen();
    }
    if (!room()) return flushThen([&] { m_s.appendCharacter(unit); });
    m_buffer[m_count++] = unit;
  }
  void appendCString(const char* text, ZStringEncoding encoding) override {
    // Text in a named encoding is left to the string, which knows how to decode it; flushing first
    // keeps the order.
    flushThen([&] { m_s.appendCString(text, encoding); });
  }
  void keepReferredText() override {
    // Pieces referred to still lie in the caller's memory. This copies them into the string, so
    // afterwards that memory may change or go away.
    if (m_referred) flush();
  }
  // A string's text is gathered like any piece: the string only gets
  // what a format makes once, at its size.
  void appendString(const ZString* string) override {
    const auto* s = zCast<ZMutableStringCFString>(string);
    // A string of another class, or a null one, is left to the string's own appendString.
    if (!s) return flushThen([&] { m_s.appendString(string); });
    if (!s->m_narrow) return appendCharacters(s->m_units.data(), s->m_units.size());
    const size_t length = s->m_ascii.size();
    if (!length) return;
    if (length > room()) {
      flush();
      const ASCIIPiece piece{s->m_ascii.data(), length};
      // Handed over as bytes: the string under construction can keep them as they are if it still
      // holds bytes, and widens them itself if not.
      m_s.appendASCII(&piece, 1, piece.length);
    } else if (m_narrow) {
      std::memcpy(m_bytes + m_count, s->m_ascii.data(), length);
      m_count += length;
    } else {
      // Read as unsigned bytes so that they widen to units by value.
      std::copy_n(reinterpret_cast<const uint8_t*>(s->m_ascii.data()), length, m_buffer + m_count);
      m_count += length;
    }
  }
  void appendCharacterRepeated(char16_t unit, uint64_t count) override {
    if (m_narrow) {
      if (unit < 0x80 && count <= room()) {
        // One byte per character is right here because the unit is known to be below 0x80.
        std::memset(m_bytes + m_count, unit, size_t(count));
        m_count += size_t(count);
        return;
      }
      widen();
    }
    if (count > room()) return flushThen([&] { m_s.appendCharacterRepeated(unit, count); });
    std::fill_n(m_buffer + m_count, size_t(count), unit);
    m_count += size_t(count);
  }

  // Hands the gathered text to the string; called once formatting is done.
  void flush() {
    if (m_narrow) {
      closeGathered();
      // The size passed is the gathered bytes plus the referred ones, which is exactly the sum of
      // the pieces; appendASCII relies on that.
      m_s.appendASCII(m_pieces, m_pieceCount, m_count + m_referred);
      m_pieceCount = 0;
      m_referred = 0;
      m_closed = 0;
    } else if (m_count) {
      m_s.appendCharacters(m_buffer, m_count);
    }
    // Both kinds of buffer start over from the front, so the sink can go on gathering after a
    // flush in the middle of a format.
    m_count = 0;
  }

 private:
  size_t room() const { return kUnits - m_count; }
  // Gathers the bytes when they are all ASCII; a piece too long to gather
  // goes to the string, which keeps it as bytes too.
  bool takeASCII(const uint8_t* bytes, uint64_t length) {
    if (length <= 16 && length <= room()) {
      // The format's own short runs, copied here without a call: as two
      // words that overlap where the run is shorter than both.
      char* out = m_bytes + m_count;
      // Eleven bytes are copied as two words of eight, bytes 0 to 7 and bytes 3 to 10; the overlap
      // is written twice with the same values. Five bytes use two words of four in the same way.
      // The length must be at least the word size.
      auto copyEnds = [&](auto word) {
        constexpr size_t n = sizeof(word);
        decltype(word) first, last;
        std::memcpy(&first, bytes, n);
        std::memcpy(&last, bytes + length - n, n);
        std::memcpy(out, &first, n);
        std::memcpy(out + length - n, &last, n);
        return uint64_t(first | last);
      };
      uint64_t high;
      if (length >= 8) {
        high = copyEnds(uint64_t{});
      } else if (length >= 4) {
        high = copyEnds(uint32_t{});
      } else {
        high = 0;
        // For zero to three bytes; a zero length leaves high at 0 and counts as ASCII.
        for (size_t i = 0; i < length; ++i) high |= uint8_t(out[i] = char(bytes[i]));
      }
      // All bytes were ORed together, so one mask tests the top bit of each of them. When a bit is
      // set the count has not moved, and the bytes just copied are simply overwritten later.
      if (!(high & 0x8080808080808080ull)) {
        m_count += size_t(length);
        return true;
      }
    } else if (length <= room()) {
      // Bytes past the count are free to overwrite.
      if (zCopyASCIIPrefix(bytes, size_t(length), reinterpret_cast<uint8_t*>(m_bytes) + m_count) ==
          length) {
        m_count += size_t(length);
        return true;
      }
    } else if (zIsASCII(bytes, size_t(length))) {
      // Too long for the room left but ASCII: the gathered text goes first, then the piece
      // straight from the caller's memory, and the sink stays with bytes.
      flush();
      const ASCIIPiece piece{reinterpret_cast<const char*>(bytes), size_t(length)};
      m_s.appendASCII(&piece, 1, piece.length);
      return true;
    }
    // The piece is not ASCII. The sink changes to units here, and false tells the caller to decode
    // the piece itself.
    widen();
    return false;
  }
  // The bytes gathered since the last referred piece become a piece.
  void closeGathered() {
    // Makes no empty piece: with nothing new since the last close the list stays as it is.
    if (m_count > m_closed) m_pieces[m_pieceCount++] = {m_bytes + m_closed, m_count - m_closed};
    m_closed = m_count;
  }
  // From here on the pieces gather as units: those so far become units
  // here when they fit, else the string takes them.
  void widen() {
    closeGathered();
    // The referred text must fit too: 10 gathered and 300 referred bytes make 310 units and stay
    // in the buffer, while 100 and 3000 go to the string.
    if (m_count + m_referred <= kUnits) {
      size_t at = 0;
      for (size_t i = 0; i < m_pieceCount; ++i) {
        // The pieces are copied in their order, so gathered and referred text end up as they were
        // appended. Their bytes lie outside m_buffer, so nothing is overwritten on the way.
        std::copy_n(reinterpret_cast<const uint8_t*>(m_pieces[i].bytes), m_pieces[i].length,
                    m_buffer + at);
        at += m_pieces[i].length;
      }
      m_pieceCount = 0;
      m_referred = 0;
      m_closed = 0;
      m_count = at;
    } else {
      flush();
    }
    // Cleared last, because flush above goes by it to hand over bytes and not units. Nothing sets
    // it again, so the sink stays with units from here on.
    m_narrow = false;
  }
  // Decodes after the gathered units; the short ASCII pieces between the
  // conversions are widened here, without a call.
  size_t decodeHere(const uint8_t* bytes, size_t length, size_t* read) {
    // The caller has made sure that length does not exceed the room left. The count is not moved
    // here: callers decide by read whether to keep the units.
    char16_t* out = m_buffer + m_count;
    if (length <= 16) {
      size_t i = 0;
      for (; i < length && bytes[i] < 0x80; ++i) out[i] = bytes[i];
      if (i == length) {
        *read = length;
        return length;
      }
    }
    // Starts again from the first byte, also when the loop above has already widened a few; they
    // are written once more with the same values.
    return zUTF8ToUTF16Prefix(bytes, length, out, read);
  }
  template <class F>
  void flushThen(F&& append) {
    // Every append that bypasses the buffer has to go through this order, or later text would
    // overtake what is still gathered.
    flush();
    append();
  }

  static constexpr size_t kUnits = 2048;
  // Arguments this long are referred to rather than gathered.
  static constexpr size_t kReferred = 256;
  static constexpr size_t kPieces = 8;
  ZMutableStringCFString& m_s;
  size_t m_count = 0;
  bool m_narrow = true;
  // The pieces of ASCII text so far, in order; gathered bytes before
  // m_closed belong to them.
  ASCIIPiece m_pieces[kPieces];
  size_t m_pieceCount = 0;
  size_t m_closed = 0;
  // The bytes of the pieces referred to.
  size_t m_referred = 0;
  // Neither buffer is initialized: whatever lies at or behind m_count must not be read before it
  // is written.
  char m_bytes[kUnits];
  char16_t m_buffer[kUnits];
};

ZMutableStringCFString::ZMutableStringCFString(bool isMutable)
    : m_flags(isMutable ? kMutable : 0) {}

ZMutableStringCFString::ZMutableStringCFString(bool isMutable, std::u16string units)
    : m_units(std::move(units)), m_flags(isMutable ? kMutable : 0) {}

ZMutableStringCFString::ZMutableStringCFString(bool isMutable, const ZString* format,
                                               va_list args)
    : m_narrow(true), m_flags(kMutable | kBuilding) {
  // Both flags matter while the pieces come in: the append methods refuse an immutable string, and
  // appendASCII grows the text as bytes only while the string is being built.
  NewStringSink sink(*this);
  zFormatV(sink, format, args);
  // The sink has no destructor that does this: without the call, whatever is still gathered would
  // be lost.
  sink.flush();
  // Replaces all flags: the building mark goes, so later ASCII appends turn the text into units
  // first, and an immutable string refuses edits from here on. The constructor below follows the
  // same steps.
  m_flags = isMutable ? kMutable : 0;
}

ZMutableStringCFString::ZMutableStringCFString(bool isMutable, const char* format, va_list args)
    : m_narrow(true), m_flags(kMutable | kBuilding) {
  NewStringSink sink(*this);
  zCFormatV(sink, format, args);
  sink.flush();
  m_flags = isMutable ? kMutable : 0;
}

ZMutableStringCFString::~ZMutableStringCFString() { zFreeIfSet(m_conversion); }

void ZMutableStringCFString::createEmpty(ZSmartPtr<ZString>& out) {
  out = new ZMutableStringCFString(false);
}

ZResult ZMutableStringCFString::setBytes(const void* bytes, size_t length,
                                         ZStringEncoding encoding) {
  // Decoded into a separate text before anything is touched: a failure leaves the string as it
  // was, and the bytes may even be this string's own C string.
  std::u16string decoded;
  if (length && !decodeBytes(static_cast<const uint8_t*>(bytes), length, encoding, decoded))
    return kZResultFail;
  makeWide();
  // A mutable string gets the text appended, which is how appendCString works and which equals
  // setting it on a new one. An immutable string gets its whole text replaced; the factories do
  // that before anyone else sees it.
  if (isMutable()) {
    m_units.append(decoded);
    changed();
  } else {
    m_units.swap(decoded);
  }
  return kZResultOK;
}

bool ZMutableStringCFString::isEqual(const ZObject* other) const {
  // An object of another class is unequal, even another kind of string with the same text, and so
  // is null.
  const auto* s = zCast<ZMutableStringCFString>(other);
  // Two texts kept as bytes compare directly. When just one is, the line below compares units, and
  // the one kept as bytes widens and remembers them.
  if (s && m_narrow && s->m_narrow) return s->m_ascii == m_ascii;
  return s && s->units() == units();
}

uint64_t ZMutableStringCFString::hash() const {
  // FNV-1a over the units: equal texts hash equally, whichever way they are kept.
  uint64_t h = 1469598103934665603ull;
  // Both ways of keeping a text must feed in the same numbers, or equal strings would hash
  // differently: "a" gives 0x61 from a byte and from a unit.
  auto mix = [&h](const auto& text) {
    for (auto c : text) {
      h ^= uint64_t(std::make_unsigned_t<decltype(c)>(c));
      h *= 1099511628211ull;
    }
  };
  if (m_narrow)
    mix(m_ascii);
  else
    mix(m_units);
  return h;
}

void ZMutableStringCFString::copy(ZSmartPtr<ZObject>& out) const {
  if (m_narrow)
    out = withASCII(false, m_ascii);
  else
    out = new ZMutableStringCFString(false, m_units);
}

void ZMutableStringCFString::mutableCopy(ZSmartPtr<ZObject>& out) const {
  if (m_narrow)
    out = withASCII(true, m_ascii);
  else
    out = new ZMutableStringCFString(true, m_units);
}

void ZMutableStringCFString::getCharacters(char16_t* buffer, uint64_t location,
                                           uint64_t length) const {
  // Fewer units than asked for are written when the range runs past the end, and no closing zero
  // is added; the rest of the buffer stays untouched.
  clip(this->length(), location, length);
  if (!length) return;
  if (m_narrow) {
    std::copy_n(reinterpret_cast<const uint8_t*>(m_ascii.data()) + location, length, buffer);
    return;
  }
  std::memcpy(buffer, m_units.data() + location, length * sizeof(char16_t));
}

const std::u16string& ZMutableStringCFString::units() const {
  if (!m_narrow) return m_units;
  // The acquire pairs with the release below: a thread that sees the flag also sees the finished
  // units, and so needs no lock.
  if (m_widened.load(std::memory_order_acquire)) return m_widenedUnits;
  std::lock_guard<std::recursive_mutex> lock(gConversionMutex);
  // Asked again under the lock, since another thread may have done the work while this one waited.
  // Widening twice would change units that the other thread already refers to.
  if (!m_widened.load(std::memory_order_relaxed)) {
    widenInto(m_ascii, m_widenedUnits);
    m_widened.store(true, std::memory_order_release);
  }
  return m_widenedUnits;
}

void ZMutableStringCFString::makeWide() {
  // Edits call this first and then work on m_units. A string that already keeps units is left
  // alone, so calling it again costs nothing.
  if (!m_narrow) return;
  // A string that changes has one thread: no reader to wait for.
  if (m_widened.load(std::memory_order_relaxed))
    m_units = std::move(m_widenedUnits);
  else
    widenInto(m_ascii, m_units);
  // The bytes stay until the next conversion, as a converted C string
  // would: a caller may be appending from the one cString gave it.
  m_narrow = false;
  m_widened.store(false, std::memory_order_relaxed);
}

ZMutableStringCFString* ZMutableStringCFString::withASCII(bool isMutable, std::string bytes) {
  auto* s = new ZMutableStringCFString(isMutable);
  // The bytes are taken on trust as ASCII and not checked; callers pass text that is known to be,
  // such as a part of another string kept as bytes.
  s->m_ascii = std::move(bytes);
  s->m_narrow = true;
  return s;
}

void ZMutableStringCFString::appendASCII(const ASCIIPiece* pieces, size_t count,
                                         size_t length) {
  if (!isMutable() || !length) return;
  // Only a string being made grows as bytes: a C string handed out
  // earlier would move with them.
  if (m_narrow && (m_flags & kBuilding) && !m_widened.load(std::memory_order_relaxed)) {
    // With several pieces the space is reserved at once, so the text is allocated a single time;
    // one piece gets its space from the append itself.
    if (count > 1) m_ascii.reserve(m_ascii.size() + length);
    for (size_t i = 0; i < count; ++i) m_ascii.append(pieces[i].bytes, pieces[i].length);
  } else {
    makeWide();
    // Length must be the sum of the pieces: the text is resized by it and the pieces then fill the
    // gap exactly.
    size_t at = m_units.size();
    m_units.resize(at + length);
    for (size_t i = 0; i < count; ++i) {
      std::copy_n(reinterpret_cast<const uint8_t*>(pieces[i].bytes), pieces[i].length,
                  m_units.begin() + at);
      at += pieces[i].length;
    }
  }
  changed();
}

void ZMutableStringCFString::freeConversion() const {
  // Only a string that changed has such bytes, and one thread.
  if (!m_narrow && !m_ascii.empty()) m_ascii = std::string();
  // Every pointer handed out from this buffer ends here, whether cString or
  // fileSystemRepresentation gave it.
  zFreeIfSet(m_conversion);
  m_conversion = nullptr;
  m_conversionKind = 0;
}

// The units themselves, which end in a zero unit: no conversion buffer, so
// the many readers that ask for the units (URLs, Base64, the logger) never
// free a C string another caller or thread still holds.
const char16_t* ZMutableStringCFString::characters() const { return units().c_str(); }

void ZMutableStringCFString::dataUsingEncoding(ZSmartPtr<ZData>& out,
                                               ZStringEncoding encoding) const {
  std::string bytes;
  // Null when a character has no form in the encoding. The bytes carry no closing zero, and the
  // cached C string is not touched, so pointers from cString stay valid.
  if (!encodeUnits(units(), encoding, bytes)) {
    out = nullptr;
    return;
  }
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
}

// The pointer belongs to the string: it is the literal, the stored bytes or the conversion buffer.
// A pointer into the buffer holds until the string is released or asked for another encoding or a
// path, or is asked again after a change. Null means that the text cannot be written in the
// encoding. A literal's text cannot go stale, because such strings are created immutable.
const char* ZMutableStringCFString::cString(ZStringEncoding encoding) const {
  if (m_literal && (encoding == kZStringEncodingUTF8 ||
                    (encoding == kZStringEncodingASCII && (m_flags & kLiteralASCII))))
    return m_literal;
  // ASCII kept as bytes is its own UTF-8.
  if (m_narrow && (encoding == kZStringEncodingUTF8 || encoding == kZStringEncodingASCII))
    return m_ascii.c_str();
  // The buffer kind must name the text it holds: an unlisted number such as
  // 0x10001 would otherwise pass for the file-system representation's kind.
  encoding = listedEncoding(encoding);
  // The mutex has to be recursive: units() may take it again below, to widen a text kept as bytes
  // for one of the other encodings.
  std::lock_guard<std::recursive_mutex> lock(gConversionMutex);
  // Asking again for the same encoding of an unchanged text gives the same pointer, so repeated
  // calls do not end earlier results.
  if (m_conversion && m_conversionKind == encoding && !(m_flags & kChanged))
    return static_cast<const char*>(m_conversion);
  freeConversion();
  m_flags &= ~kChanged;
  if (encoding == kZStringEncodingUTF8) {
    // The hot path: straight into the buffer, without an intermediate copy.
    const std::u16string& u = units();
    // Three bytes for each unit is the most UTF-8 can need, and one more holds the closing zero.
    auto* buffer = static_cast<uint8_t*>(zAlloc(u.size() * 3 + 1));
    size_t consumed = 0, written = 0;
    // The buffer was not stored yet, so it is freed here and the string is left without a
    // conversion; the next call tries again.
    if (!zUTF16ToUTF8(buffer, u.data(), u.size(), &consumed, &written, true)) {
      zFree(buffer);
      return nullptr;
    }
    buffer[written] = 0;
    m_conversion = buffer;
    m_conversionKind = encoding;
    return reinterpret_cast<const char*>(buffer);
  }
  std::string bytes;
  // For example, U+00E9 has no ASCII form. The old buffer is already gone at this point, so a
  // failed request ends earlier pointers too.
  if (!encodeUnits(units(), encoding, bytes)) return nullptr;
  auto* buffer = static_cast<char*>(zAlloc(bytes.size() + 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = 0;
  m_conversion = buffer;
  m_conversionKind = encoding;
  return buffer;
}

const char* ZMutableStringCFString::fileSystemRepresentation() const {
  std::lock_guard<std::recursive_mutex> lock(gConversionMutex);
  // The path has a kind of its own, apart from UTF-8, because bytes kept as lone surrogates are
  // written differently here.
  if (m_conversion && m_conversionKind == kFileSystemKind && !(m_flags & kChanged))
    return static_cast<const char*>(m_conversion);
  // The single buffer is shared with cString: asking for a path can end a C string taken earlier,
  // and the other way round. Copy one before asking for the other.
  freeConversion();
  m_flags &= ~kChanged;
  std::string bytes;
  const char16_t* u = units().data();
  size_t n = length(), i = 0;
  uint8_t encoded[4];
  while (i < n) {
    uint32_t c = u[i];
    // A zero unit would cut the path short and name another file.
    if (c == 0) return nullptr;
    // Undoes stringWithFileSystemRepresentation: 0xDCFF becomes the byte 0xFF again. This is
    // checked at the start of a character only; the low half of a proper pair is not met here,
    // because codePointAt has stepped over it with its high half.
    if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes.push_back(static_cast<char>(c - 0xDC00));
      ++i;
      continue;
    }
    size_t next;
    c = codePointAt(u, n, i, next);
    size_t len = 0;
    if (!zUTF8EncodeCodePoint(c, encoded, &len)) return nullptr;
    bytes.append(reinterpret_cast<const char*>(encoded), len);
    i = next;
  }
  auto* buffer = static_cast<char*>(zAlloc(bytes.size() + 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = 0;
  m_conversion = buffer;
  m_conversionKind = kFileSystemKind;
  return buffer;
}

void ZMutableStringCFString::stringByAppendingString(ZSmartPtr<ZString>& out,
                                                     const ZString* other) const {
  std::u16string scratch;
  // The own units are copied before out is set, so out may hold this very string. A null other
  // gives a plain copy.
  std::u16string text = units();
  if (other) text += unitsOf(other, scratch);
  out = new ZMutableStringCFString(false, std::move(text));
}

void ZMutableStringCFString::stringByAppendingFormatV(ZSmartPtr<ZString>& out,
                                                      const ZString* format,
                                                      va_list args) const {
  // The copy is mutable just long enough to be appended to, since an immutable one would refuse;
  // the flag is dropped before it is handed out. The two replacing methods further down work the
  // same way.
  ZSmartPtr<ZMutableStringCFString> s = new ZMutableStringCFString(true, units());
  s->appendFormatV(format, args);
  s->m_flags &= ~kMutable;
  out = s.get();
}

void ZMutableStringCFString::substringWithRange(ZSmartPtr<ZString>& out, uint64_t location,
                                                uint64_t length) const {
  // A range that begins behind the end gives an empty string, and one that runs past it is cut.
  // Text kept as bytes stays that way in the part.
  clip(this->length(), location, length);
  if (m_narrow)
    out = withASCII(false, m_ascii.substr(location, length));
  else
    out = new ZMutableStringCFString(false, m_units.substr(location, length));
}

ZResult ZMutableStringCFString::getInt(int32_t* value, int base) const {
  int64_t v;
  ZResult r = getLongLong(&v, base);
  if (r.failed()) return r;
  // The text is parsed with 64 bits and then checked: "2147483648" is a valid number but answers
  // an overflow. The caller's value is written only on success.
  if (v < INT32_MIN || v > INT32_MAX) return kZResultOverflow;
  if (value) *value = static_cast<int32_t>(v);
  return kZResultOK;
}

ZResult ZMutableStringCFString::getLong(int64_t* value, int base) const {
  return getLongLong(value, base);
}

ZResult ZMutableStringCFString::getLongLong(int64_t* value, int base) const {
  uint64_t magnitude = 0;
  bool negative = false;
  ZResult r = parseInteger(units(), base, true, magnitude, negative);
  if (r.failed()) return r;
  // The negative side reaches one further: -9223372036854775808 has the magnitude 2^63 and is
  // accepted, while the same digits without the sign overflow.
  if (negative ? magnitude > (uint64_t{1} << 63) : magnitude > uint64_t(INT64_MAX))
    return kZResultOverflow;
  // The negation is done on the unsigned number, where it is defined for every value. For 2^63 it
  // gives 2^63 again, which is the smallest int64_t; negating that as a signed number would
  // overflow.
  if (value) *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return kZResultOK;
}

ZResult ZMutableStringCFString::getUnsignedLongLong(uint64_t* value, int base) const {
  uint64_t magnitude = 0;
  bool negative = false;
  // With isSigned false a minus sign is refused, so negative stays false and needs no check here.
  ZResult r = parseInteger(units(), base, false, magnitude, negative);
  if (r.failed()) return r;
  if (value) *value = magnitude;
  return kZResultOK;
}

ZResult ZMutableStringCFString::getDouble(double* value) const {
  double v = 0.0;
  std::string text;
  size_t i = 0;
  const std::u16string& u = units();
  while (i < u.size() && cfstring::isWhitespace(u[i])) ++i;
  // Only the characters a decimal number can hold matter.
  for (; i < u.size() && u[i] < 0x80; ++i) text.push_back(static_cast<char>(u[i]));
  const char* p = text.c_str();
  const char* end = p + text.size();
  // from_chars does not accept a leading plus, so it is stepped over. "+-5" leaves nothing to
  // parse and gives 0.
  if (p < end && *p == '+') {
    ++p;
    // from_chars would take a second sign.
    if (p < end && *p == '-') p = end;
  }
  // Reads as far as the text is a number and ignores the rest: "12.5abc" gives 12.5.
  auto result = std::from_chars(p, end, v);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves v alone either way; strtod tells overflow (an
    // infinity of the number's sign) from underflow (a zero). The "C"
    // locale keeps the decimal point a full stop whatever the process uses.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    v = strtod_l(p, nullptr, cLocale);
  } else if (result.ec != std::errc()) {
    v = 0.0;
  }
  if (value) *value = v;
  return kZResultOK;
}

ZRange ZMutableStringCFString::rangeOfString(const ZString* other, ZStringCompareOptions options,
                                             uint64_t location, uint64_t length) const {
  if (!other) return ZRange{ZNotFound, 0};
  std::u16string scratch;
  return findUnits(units(), location, length, unitsOf(other, scratch), options);
}

bool ZMutableStringCFString::hasPrefix(const ZString* other) const {
  if (!other) return false;
  std::u16string scratch;
  const std::u16string& p = unitsOf(other, scratch);
  // An empty prefix answers false, although starts_with alone would say true; hasSuffix keeps the
  // same rule.
  return !p.empty() && std::u16string_view(units()).starts_with(p);
}

bool ZMutableStringCFString::hasSuffix(const ZString* other) const {
  if (!other) return false;
  std::u16string scratch;
  const std::u16string& p = unitsOf(other, scratch);
  return !p.empty() && std::u16string_view(units()).ends_with(p);
}

void ZMutableStringCFString::stringByAddingPercentEscapes(ZSmartPtr<ZString>& out) const {
  std::string bytes;
  // The escapes stand for UTF-8 bytes, not for units, so U+00E9 becomes two of them, for C3 and
  // A9. Text that cannot be converted gives null.
  if (!encodeUTF8(units().data(), length(), bytes)) {
    out = nullptr;
    return;
  }
  std::u16string text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    if (isURLLegal(c)) {
      text.push_back(c);
    } else {
      char16_t hex[2];
      zByteToHex(c, hex, true);
      text.push_back(u'%');
      text.append(hex, 2);
    }
  }
  out = new ZMutableStringCFString(false, std::move(text));
}

void ZMutableStringCFString::stringByRemovingPercentEscapes(ZSmartPtr<ZString>& out) const {
  std::string bytes;
  if (!encodeUTF8(units().data(), length(), bytes)) {
    out = nullptr;
    return;
  }
  std::string decoded;
  // The decoded bytes are gathered first and read as UTF-8 at the end, because one character may
  // be spread over several escapes, as in "%C3%A9".
  decoded.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      decoded.push_back(bytes[i]);
      continue;
    }
    // Two hex digits must follow: "%4" at the end and "%zz" both refuse the whole text. In "%41"
    // the last digit sits at i + 2 = 2, below the size of 3, and is accepted.
    if (i + 2 >= bytes.size() || !zIsHexDigit(uint8_t(bytes[i + 1])) ||
        !zIsHexDigit(uint8_t(bytes[i + 2]))) {
      out = nullptr;
      return;
    }
    decoded.push_back(static_cast<char>(zHexPairToByte(uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2]))));
    i += 2;
  }
  // The out-reference may hold this very string, so it is set last.
  ZString::stringWithBytes(out, decoded.data(), decoded.size(), kZStringEncodingUTF8);
}

void ZMutableStringCFString::stringByReplacingOccurrencesOfString(
    ZSmartPtr<ZString>& out, const ZString* target, const ZString* replacement,
    ZStringCompareOptions options, ZRange range) const {
  ZSmartPtr<ZMutableStringCFString> s = new ZMutableStringCFString(true, units());
  s->replaceOccurrencesOfString(target, replacement, options, range.location, range.length);
  s->m_flags &= ~kMutable;
  out = s.get();
}

void ZMutableStringCFString::stringByReplacingCharactersInRange(
    ZSmartPtr<ZString>& out, uint64_t location, uint64_t length,
    const ZString* replacement) const {
  ZSmartPtr<ZMutableStringCFString> s = new ZMutableStringCFString(true, units());
  s->replaceCharactersInRange(location, length, replacement);
  s->m_flags &= ~kMutable;
  out = s.get();
}

int ZMutableStringCFString::compare(const ZString* other, ZStringCompareOptions options,
                                    uint64_t location, uint64_t length) const {
  // The range cuts this text alone; other is compared in full. A null other counts as empty text.
  clip(this->length(), location, length);
  std::u16string scratch;
  const std::u16string& o = unitsOf(other, scratch);
  return compareUnits(units().data() + location, length, o.data(), o.size(), options & 0x4D);
}

void ZMutableStringCFString::normalized(ZSmartPtr<ZString>& out, int form) const {
  std::u16string text;
  // When the conversion fails, the text is handed on unchanged instead of giving null.
  if (!cfstring::normalize(units(), static_cast<NormalizationForm>(form), text)) text = units();
  out = new ZMutableStringCFString(true, std::move(text));
}

void ZMutableStringCFString::decomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const {
  normalized(out, static_cast<int>(NormalizationForm::kD));
}
void ZMutableStringCFString::precomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const {
  normalized(out, static_cast<int>(NormalizationForm::kC));
}
void ZMutableStringCFString::decomposedStringWithCompatibilityMapping(
    ZSmartPtr<ZString>& out) const {
  normalized(out, static_cast<int>(NormalizationForm::kKD));
}
void ZMutableStringCFString::precomposedStringWithCompatibilityMapping(
    ZSmartPtr<ZString>& out) const {
  normalized(out, static_cast<int>(NormalizationForm::kKC));
}

// Editing. An instance created immutable refuses every change.

void ZMutableStringCFString::appendCString(const char* text, ZStringEncoding encoding) {
  if (!isMutable() || !text) return;
  ignoreResult(setBytes(text, std::strlen(text), encoding),
               "this call reports nothing; a refused text leaves the string as it was");
}

int64_t ZMutableStringCFString::appendFormatV(const ZString* format, va_list args) {
  // A string that refuses the change also formats nothing and answers 0, and so does
  // appendCFormatV.
  if (!isMutable()) return 0;
  StringSink sink(*this);
  return zFormatV(sink, format, args);
}

int64_t ZMutableStringCFString::appendCFormatV(const char* format, va_list args) {
  if (!isMutable()) return 0;
  StringSink sink(*this);
  return zCFormatV(sink, format, args);
}

void ZMutableStringCFString::appendString(const ZString* other) {
  if (!isMutable() || !other) return;
  makeWide();
  if (other == this) {
    std::u16string copy = m_units;
    m_units += copy;
  } else {
    std::u16string scratch;
    m_units += unitsOf(other, scratch);
  }
  changed();
}

void ZMutableStringCFString::appendCharacters(const char16_t* units, uint64_t count) {
  if (!isMutable() || !units || !count) return;
  makeWide();
  m_units.append(units, count);
  changed();
}

void ZMutableStringCFString::appendUTF8Bytes(const void* bytes, uint64_t length) {
  if (!isMutable() || !bytes) return;
  makeWide();
  // Whatever decodes before a malformed sequence is kept and the rest is dropped without notice;
  // appendValidUTF8 is for callers that need to know.
  decodeAppend(static_cast<const uint8_t*>(bytes), length);
  changed();
}

bool ZMutableStringCFString::appendValidUTF8(const void* bytes, uint64_t length) {
  if (!isMutable() || !bytes) return false;
  makeWide();
  // Remembers the old length so that a piece that turns out to be malformed or cut can be taken
  // off again in full. The text is then as before, though kept as units from now on.
  const size_t at = m_units.size();
  if (decodeAppend(static_cast<const uint8_t*>(bytes), length) != length) {
    m_units.resize(at);
    return false;
  }
  changed();
  return true;
}

uint64_t ZMutableStringCFString::decodeAppend(const uint8_t* bytes, uint64_t length) {
  // UTF-8 never gives more units than bytes: the units grow once. Room for
  // a little more too: long text is mostly followed by a short tail (the
  // rest of a format), which would otherwise copy it all again.
  const size_t at = m_units.size();
  if (at + length > m_units.capacity())
    m_units.reserve(std::max(2 * m_units.capacity(), size_t(at + length + 64)));
  // Decoded through the stack, not into units zero-filled first (a unit at
  // a time). A sequence cut by a piece's end starts the next piece; a bad
  // one stops it at once.
  char16_t chunk[512];
  uint64_t i = 0;
  while (i < length) {
    // At most 512 bytes at a time, which cannot give more than the 512 units of the chunk. If a
    // three-byte character begins at byte 510, its last byte is outside: 510 bytes are read and
    // the next round starts with that character.
    const size_t take = size_t(std::min<uint64_t>(length - i, std::size(chunk)));
    size_t read = 0;
    m_units.append(chunk, zUTF8ToUTF16Prefix(bytes + i, take, chunk, &read));
    // Nothing read means that the next sequence is malformed or cut at the very end; without this
    // the loop would not end. The count returned is then less than length, and appendValidUTF8
    // goes by that.
    if (read == 0) break;
    i += read;
  }
  return i;
}

void ZMutableStringCFString::appendCharacter(char16_t unit) {
  if (!isMutable()) return;
  makeWide();
  m_units.push_back(unit);
  changed();
}

void ZMutableStringCFString::appendCharacterRepeated(char16_t unit, uint64_t count) {
  if (!isMutable() || !count) return;
  makeWide();
  m_units.append(count, unit);
  changed();
}

void ZMutableStringCFString::appendSubstring(const ZString* other, uint64_t location,
                                             uint64_t length) {
  if (!isMutable() || !other || !length) return;
  makeWide();
  std::u16string scratch;
  // A copy, because other may be this string, and the text appended from would then be the one
  // that grows. The range is clipped to other, not to this string.
  std::u16string piece = unitsOf(other, scratch);
  clip(piece.size(), location, length);
  m_units.append(piece, location, length);
  changed();
}

void ZMutableStringCFString::uppercase() {
  if (!isMutable()) return;
  makeWide();
  cfstring::toUpper(m_units);
  changed();
}

void ZMutableStringCFString::lowercase() {
  if (!isMutable()) return;
  makeWide();
  cfstring::toLower(m_units);
  changed();
}

void ZMutableStringCFString::trimWhitespace() {
  if (!isMutable()) return;
  makeWide();
  size_t start = 0, end = m_units.size();
  while (start < end && cfstring::isWhitespace(m_units[start])) ++start;
  while (end > start && cfstring::isWhitespace(m_units[end - 1])) --end;
  // Text that is all whitespace leaves start equal to end and becomes empty.
  m_units = m_units.substr(start, end - start);
  changed();
}

void ZMutableStringCFString::replaceCharactersInRange(uint64_t location, uint64_t length,
                                                      const ZString* replacement) {
  if (!isMutable()) return;
  makeWide();
  clip(m_units.size(), location, length);
  std::u16string scratch;
  std::u16string with = replacement ? unitsOf(replacement, scratch) : std::u16string();
  // One call covers three edits: a length of 0 inserts, a null replacement deletes, and a location
  // behind the end, clipped above, appends.
  m_units.replace(location, length, with);
  changed();
}

uint64_t ZMutableStringCFString::replaceOccurrencesOfString(const ZString* target,
                                                            const ZString* replacement,
                                                            ZStringCompareOptions, uint64_t location,
                                                            uint64_t length) {
  if (!isMutable() || !target) return 0;
  makeWide();
  clip(m_units.size(), location, length);
  std::u16string s1, s2;
  std::u16string needle = unitsOf(target, s1);
  // Target and replacement are both copied, since either may be the string that is being changed.
  std::u16string with = replacement ? unitsOf(replacement, s2) : std::u16string();
  if (needle.empty()) return 0;
  std::u16string result;
  result.reserve(m_units.size());
  result.append(m_units, 0, location);
  uint64_t count = 0, end = location + length, p = location;
  while (p < end) {
    size_t found = m_units.find(needle, p);
    // The search runs through the whole text, so a match that reaches beyond the range is turned
    // down here.
    if (found == std::u16string::npos || found + needle.size() > end) break;
    result.append(m_units, p, found - p);
    result += with;
    // Goes on behind the match in the old text, so replacements are not searched themselves: "a"
    // replaced by "aa" ends after one pass, and "aa" in "aaaa" counts twice.
    p = found + needle.size();
    ++count;
  }
  // Without a match the text is left alone and not marked as changed, so a cached conversion stays
  // valid.
  if (count == 0) return 0;
  // Copies everything from the last match onwards, including the text behind the range, which was
  // not searched.
  result.append(m_units, p, std::u16string::npos);
  m_units.swap(result);
  changed();
  return count;
}

void ZMutableStringCFString::deleteCharactersInRange(uint64_t location, uint64_t length) {
  if (!isMutable()) return;
  makeWide();
  clip(m_units.size(), location, length);
  m_units.erase(location, length);
  changed();
}

void ZMutableStringCFString::insertString(const ZString* other, uint64_t index) {
  if (!isMutable() || !other) return;
  makeWide();
  // An index past the end appends.
  if (index > m_units.size()) index = m_units.size();
  std::u16string scratch;
  std::u16string text = unitsOf(other, scratch);
  m_units.insert(index, text);
  changed();
}

// ---- Paths

namespace {

// Every "//" becomes "/", and a final '/' goes when at least 2 units remain.
std::u16string normalizedPath(const ZString* s) {
  std::u16string scratch;
  std::u16string t = unitsOf(s, scratch);
  std::u16string out;
  out.reserve(t.size());
  for (char16_t u : t) {
    // Compared with what was already written, so a run of any length shrinks to one: "a///b"
    // becomes "a/b".
    if (u == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(u);
  }
  // The size test keeps a lone "/", which is the root and not a trailing separator.
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::u16string> pathComponentsOf(const ZString* s) {
  // Working on the normalized text means that no empty component can come up: "/usr//lib/" gives
  // "/", "usr" and "lib". The leading "/" is a component of its own, by which callers recognize an
  // absolute path.
  std::u16string t = normalizedPath(s);
  std::vector<std::u16string> parts;
  if (t.empty()) return parts;
  size_t start = 0;
  if (t[0] == '/') {
    parts.emplace_back(u"/");
    start = 1;
  }
  while (start < t.size()) {
    size_t slash = t.find(u'/', start);
    if (slash == std::u16string::npos) slash = t.size();
    parts.push_back(t.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A single backslash counts as a root as well, although paths are split at '/' alone.
bool isRoot(const std::u16string& t) { return t == u"/" || t == u"\\"; }

void makeString(ZSmartPtr<ZString>& out, std::u16string units) {
  out = new ZMutableStringCFString(false, std::move(units));
}

}  // namespace

void ZString::stringByAppendingPathComponent(ZSmartPtr<ZString>& out,
                                             const ZString* component) const {
  // On an empty path the component stands alone: "" and "a" give "a", where appendPathComponent
  // would put a "/" in front. A null component gives an empty string.
  if (length() == 0) {
    std::u16string scratch;
    makeString(out, component ? unitsOf(component, scratch) : std::u16string());
    return;
  }
  ZSmartPtr<ZMutableString> s;
  mutableCopyAsMutableString(s, this);
  if (s) s->appendPathComponent(component);
  out = s.get();
}

void ZString::stringByDeletingLastPathComponent(ZSmartPtr<ZString>& out) const {
  std::u16string t = normalizedPath(this);
  // The root has no parent and is answered as it is. Otherwise "/a/b" gives "/a", "/a" gives "/"
  // and a bare "a" gives an empty string.
  if (isRoot(t)) return makeString(out, std::move(t));
  size_t slash = t.rfind(u'/');
  if (slash == std::u16string::npos) return makeString(out, std::u16string());
  if (slash == 0) return makeString(out, u"/");
  makeString(out, t.substr(0, slash));
}

void ZString::stringByDeletingPathExtension(ZSmartPtr<ZString>& out) const {
  std::u16string t = normalizedPath(this);
  // Only a '.' in the last component starts an extension: "a.b/c" has none.
  size_t slash = t.rfind(u'/');
  size_t dot = t.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
    return makeString(out, std::move(t));
  // Cuts at the last dot, so "a/b.tar.gz" becomes "a/b.tar".
  makeString(out, t.substr(0, dot));
}

void ZString::pathComponents(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  for (auto& part : pathComponentsOf(this)) {
    ZSmartPtr<ZString> s;
    makeString(s, std::move(part));
    parts->addObject(s);
  }
  out = parts.get();
}

void ZString::lastPathComponent(ZSmartPtr<ZString>& out) const {
  std::vector<std::u16string> parts = pathComponentsOf(this);
  // The root answers "/" as its last component, and an empty path answers an empty string.
  makeString(out, parts.empty() ? std::u16string() : parts.back());
}

void ZString::pathExtension(ZSmartPtr<ZString>& out) const {
  std::vector<std::u16string> parts = pathComponentsOf(this);
  std::u16string last = parts.empty() ? std::u16string() : parts.back();
  size_t dot = last.rfind(u'.');
  if (dot == std::u16string::npos) return makeString(out, std::u16string());
  // The dot is not part of the extension: "b.tar.gz" gives "gz", and a name that ends in a dot
  // gives an empty string.
  makeString(out, last.substr(dot + 1));
}

void ZString::stringByStandardizingPath(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> slash;
  stringWithLiteral(slash, "/");
  // Splitting and joining with the same separator is what cleans the path: "a//b/" comes back as
  // "a/b".
  pathWithSeparator(out, slash);
}

void ZString::pathWithSeparator(ZSmartPtr<ZString>& out, const ZString* separator) const {
  std::u16string scratch;
  std::u16string sep = separator ? unitsOf(separator, scratch) : std::u16string();
  std::vector<std::u16string> parts = pathComponentsOf(this);
  std::u16string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The root is written as the separator itself, so the first name behind it must not get
    // another one. With ":" the path "/a/b" becomes ":", then "a", then ":b", that is ":a:b",
    // while "a/b" becomes "a:b".
    if (i == 0 && isRoot(parts[0])) {
      text += sep;
      continue;
    }
    bool afterRoot = i == 1 && isRoot(parts[0]);
    if (i > 0 && !afterRoot) text += sep;
    text += parts[i];
  }
  out = new ZMutableStringCFString(true, std::move(text));
}

void ZMutableString::appendPathComponent(const ZString* component) {
  uint64_t n = length();
  // Adds the separator unless one is there already; an empty string gets one too, so appending "a"
  // to it gives "/a". The length is tested first because an empty string has no last character to
  // look at.
  if (n == 0 || characterAtIndex(n - 1) != '/') appendCharacter(u'/');
  appendString(component);
}

void ZMutableString::deleteLastPathComponent() {
  uint64_t n = length();
  if (n == 1 && (characterAtIndex(0) == '/' || characterAtIndex(0) == '\\')) return;
  // Tests before it decrements, so an empty string does not enter the loop and index 0 is still
  // visited.
  for (uint64_t i = n; i-- > 0;) {
    if (characterAtIndex(i) == '/') {
      // The slash goes together with what follows it: "a/b/c" becomes "a/b". Text without a slash
      // is left as it is.
      deleteCharactersInRange(i, n - i);
      return;
    }
  }
}
