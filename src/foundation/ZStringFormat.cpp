#include "foundation/ZStringFormat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/ZUnicode.h"

namespace {

enum : uint32_t {
  kFlagZero = 1,
  kFlagLeft = 2,
  kFlagPlus = 4,
  kFlagSpace = 8,
  kFlagLowercase = 16,
};

constexpr int64_t kMaxWidth = 4096;
constexpr int64_t kMaxFloatWidth = 256;
constexpr int64_t kMaxPrecision = 255;

struct Spec {
  uint32_t flags = 0;
  int64_t width = -1;
  int64_t precision = -1;
  bool wide = false;  // a 64-bit integer argument (l, ll, z, j, t)
  bool longString = false;  // "%ls"
};

// Writes sign, zeros or spaces and the ASCII body so that the field fills
// the width. A field of up to 64 characters goes to the sink in one piece.
void pad(ZFormatSink& sink, const Spec& spec, char16_t sign, const char* body, size_t length,
         bool allowZero, int64_t maxWidth) {
  size_t used = length + (sign ? 1 : 0);
  int64_t width = spec.width > maxWidth ? maxWidth : spec.width;
  size_t fill = width > 0 && static_cast<uint64_t>(width) > used ? size_t(width) - used : 0;
  const bool left = spec.flags & kFlagLeft;
  const bool zeros = !left && (spec.flags & kFlagZero) && allowZero;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body);
  char field[64];
  if (used + fill <= sizeof field) {
    size_t n = 0;
    auto repeat = [&](char c) {
      std::memset(field + n, c, fill);
      n += fill;
    };
    if (fill && !left && !zeros) repeat(' ');
    if (sign) field[n++] = static_cast<char>(sign);
    if (fill && zeros) repeat('0');
    std::memcpy(field + n, body, length);
    n += length;
    if (fill && left) repeat(' ');
    sink.appendUTF8Bytes(reinterpret_cast<const uint8_t*>(field), n);
    return;
  }
  if (left) {
    if (sign) sink.appendCharacter(sign);
    sink.appendUTF8Bytes(bytes, length);
    if (fill) sink.appendCharacterRepeated(u' ', fill);
  } else if (zeros) {
    if (sign) sink.appendCharacter(sign);
    if (fill) sink.appendCharacterRepeated(u'0', fill);
    sink.appendUTF8Bytes(bytes, length);
  } else {
    if (fill) sink.appendCharacterRepeated(u' ', fill);
    if (sign) sink.appendCharacter(sign);
    sink.appendUTF8Bytes(bytes, length);
  }
}

char16_t signFor(bool negative, uint32_t flags) {
  if (negative) return u'-';
  if (flags & kFlagPlus) return u'+';
  if (flags & kFlagSpace) return u' ';
  return 0;
}

void writeInteger(ZFormatSink& sink, const Spec& spec, uint64_t magnitude, bool negative,
                  unsigned base) {
  const char* digits = (spec.flags & kFlagLowercase) ? "0123456789abcdef" : "0123456789ABCDEF";
  char buffer[65];
  size_t n = 0;
  // Constant divisors, so that the common bases divide by multiplying.
  auto convert = [&](auto divisor) {
    do {
      buffer[64 - n++] = digits[magnitude % divisor];
      magnitude /= divisor;
    } while (magnitude);
  };
  switch (base) {
    case 10: convert(std::integral_constant<uint64_t, 10>()); break;
    case 16: convert(std::integral_constant<uint64_t, 16>()); break;
    default: convert(uint64_t{base}); break;
  }
  // Capped like any precision: up to ten digits of it would otherwise
  // size the zeros below.
  const int64_t precision = spec.precision > kMaxPrecision ? kMaxPrecision : spec.precision;
  // As in C, zero at a zero precision has no digits: "%.0d" of 0 is "".
  if (precision == 0 && n == 1 && buffer[64] == '0') n = 0;
  if (precision < 0 || static_cast<size_t>(precision) <= n) {
    // Any precision turns the '0' flag off, not only one that adds zeros.
    pad(sink, spec, signFor(negative, spec.flags), buffer + 65 - n, n, precision < 0, kMaxWidth);
    return;
  }
  // A precision is the least number of digits, as in C: "%4.4X" of 0 is
  // "0000", the form the hexadecimal dumps rely on.
  std::string body(static_cast<size_t>(precision) - n, '0');
  body.append(buffer + 65 - n, n);
  pad(sink, spec, signFor(negative, spec.flags), body.data(), body.size(), false, kMaxWidth);
}

void writeAscii(ZFormatSink& sink, const Spec& spec, char16_t sign, const std::string& body,
                bool allowZero) {
  pad(sink, spec, sign, body.data(), body.size(), allowZero, kMaxFloatWidth);
}

// Whether a finite, non-negative value lies exactly halfway between two
// neighbours at `precision` fraction digits: that is when its binary form
// m * 2^e (m odd) has e == -(precision + 1).
bool isExactTie(double magnitude, int64_t precision) {
  if (magnitude == 0) return false;
  int exponent = 0;
  double fraction = std::frexp(magnitude, &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int64_t e = int64_t{exponent} - 53 + std::countr_zero(mantissa);
  return e == -(precision + 1);
}

// Adds one to the last digit of a decimal text, carrying through nines.
void incrementDecimal(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] == '.') continue;
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

void writeFloat(ZFormatSink& sink, const Spec& spec, double v) {
  int64_t p = spec.precision < 0 ? 6 : (spec.precision > kMaxPrecision ? kMaxPrecision
                                                                      : spec.precision);
  char16_t sign = signFor(v < 0, spec.flags);
  if (std::isnan(v)) return writeAscii(sink, spec, signFor(false, spec.flags), "nan", false);
  if (std::isinf(v)) return writeAscii(sink, spec, sign, "inf", false);
  double magnitude = std::fabs(v);
  // Rounded from the exact binary value, so 2.675 (just below 2.675 in
  // binary) gives "2.67". Only exact ties round half away from zero: the
  // value then has p + 1 fraction digits, the last a 5, written exactly.
  // The longest text: 309 integer digits, the point, 256 fraction digits.
  char buffer[309 + 1 + kMaxPrecision + 1 + 8];
  bool tie = isExactTie(magnitude, p);
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                    std::chars_format::fixed, static_cast<int>(tie ? p + 1 : p));
  std::string body;
  if (error == std::errc()) body.assign(buffer, end);
  if (tie && !body.empty()) {
    body.pop_back();
    if (p == 0) body.pop_back();
    incrementDecimal(body);
  }
  writeAscii(sink, spec, sign, body, true);
}

void writeText(ZFormatSink& sink, const Spec& spec, const char16_t* units, size_t length) {
  int64_t width = spec.width > kMaxWidth ? kMaxWidth : spec.width;
  size_t fill = width > 0 && static_cast<uint64_t>(width) > length ? size_t(width) - length : 0;
  if (fill && !(spec.flags & kFlagLeft)) sink.appendCharacterRepeated(u' ', fill);
  sink.appendCharacters(units, length);
  if (fill && (spec.flags & kFlagLeft)) sink.appendCharacterRepeated(u' ', fill);
}

void writeUTF8Text(ZFormatSink& sink, const Spec& spec, const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  // Without a width nothing needs counting first: valid text goes in as it
  // is tested, the rest below.
  if (spec.width < 0 &&
      (n == 0 || sink.appendIfValidUTF8(reinterpret_cast<const uint8_t*>(text), n)))
    return;
  // ASCII goes to every sink as it is, and valid UTF-8 to a sink that keeps
  // UTF-8, the width counted in UTF-16 units: such a sink then copies it
  // instead of converting it twice. Invalid text takes the decoding path,
  // which reports it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t unitCount = n;
  if (zASCIIPrefixLength(bytes, n) == n ||
      (sink.takesUTF8() && zUTF8ToUTF16Length(bytes, n, &unitCount))) {
    int64_t width = spec.width > kMaxWidth ? kMaxWidth : spec.width;
    size_t fill =
        width > 0 && static_cast<uint64_t>(width) > unitCount ? size_t(width) - unitCount : 0;
    if (fill && !(spec.flags & kFlagLeft)) sink.appendCharacterRepeated(u' ', fill);
    if (n) sink.appendUTF8Bytes(bytes, n);
    if (fill && (spec.flags & kFlagLeft)) sink.appendCharacterRepeated(u' ', fill);
    return;
  }
  char16_t stackBuffer[4096];
  std::vector<char16_t> heapBuffer;
  char16_t* units = stackBuffer;
  if (n > 4095) {
    heapBuffer.resize(n);
    units = heapBuffer.data();
  }
  size_t count = 0;
  if (!zUTF8ToUTF16(bytes, n, units, &count)) return;
  writeText(sink, spec, units, count);
}

void writeObject(ZFormatSink& sink, const ZObject* object) {
  if (!object) {
    sink.appendCString("(null)", kZStringEncodingUTF8);
    return;
  }
  sink.keepReferredText();
  ZSmartPtr<ZString> text;
  object->description(text);
  sink.appendString(text);
}

// A format of either kind: unit i, or 0 at the end.
struct UTF16Format {
  const char16_t* units;
  size_t length;
  uint32_t at(size_t i) const { return i < length ? units[i] : 0; }
  // The index of the next '%' or of the end.
  size_t skipText(size_t i) const {
    while (i < length && units[i] && units[i] != '%') ++i;
    return i;
  }
  void flush(ZFormatSink& sink, size_t from, size_t to) const {
    if (to > from) sink.appendCharacters(units + from, to - from);
  }
};

struct UTF8Format {
  const uint8_t* bytes;
  uint32_t at(size_t i) const { return bytes[i]; }
  size_t skipText(size_t i) const {
    while (bytes[i] && bytes[i] != '%') ++i;
    return i;
  }
  void flush(ZFormatSink& sink, size_t from, size_t to) const {
    if (to > from) sink.appendUTF8Bytes(bytes + from, to - from);
  }
};

// Reads up to 10 decimal digits.
template <class Format>
int64_t readNumber(const Format& f, size_t& i) {
  int64_t value = 0;
  for (int k = 0; k < 10 && zIsDigit(f.at(i)); ++k, ++i) value = value * 10 + (f.at(i) - '0');
  return value;
}

template <class Format>
int64_t run(ZFormatSink& sink, const Format& f, va_list args) {
  int64_t conversions = 0;
  size_t runStart = 0, i = 0;
  for (;;) {
    i = f.skipText(i);
    if (f.at(i) == 0) {
      f.flush(sink, runStart, i);
      return conversions;
    }
    f.flush(sink, runStart, i);
    size_t specStart = i++;
    Spec spec;
    // An incomplete conversion is copied out when the format ends in the
    // width or precision, dropped when it ends in the flags or lengths.
    auto endInside = [&](bool copy) {
      if (copy) f.flush(sink, specStart, i);
      return conversions;
    };
    if (f.at(i) == 0) return endInside(true);
    for (;; ++i) {
      uint32_t flag = f.at(i);
      if (flag == ' ') spec.flags |= kFlagSpace;
      else if (flag == '+') spec.flags |= kFlagPlus;
      else if (flag == '-') spec.flags |= kFlagLeft;
      else if (flag == '0') spec.flags |= kFlagZero;
      else break;
    }
    if (f.at(i) == 0) return endInside(false);
    if (f.at(i) >= '1' && f.at(i) <= '9') {
      spec.width = readNumber(f, i);
      if (f.at(i) == 0) return endInside(true);
    }
    if (f.at(i) == '.') {
      ++i;
      spec.precision = readNumber(f, i);
      if (f.at(i) == 0) return endInside(true);
    }
    int longs = 0;
    for (;; ++i) {
      uint32_t l = f.at(i);
      if (l == 'l') {
        spec.wide = true;
        // Only a single 'l' makes "%s" a UTF-16 string; "%lls" stays UTF-8.
        spec.longString = ++longs == 1;
      } else if (l == 'z' || l == 'j' || l == 't') {
        spec.wide = true;
      } else if (l != 'h') {
        break;
      }
    }
    uint32_t conversion = f.at(i);
    if (conversion == 0) return endInside(false);
    ++i;
    runStart = i;
    switch (conversion) {
      case '%':
        sink.appendCharacter(u'%');
        break;
      case 'd':
      case 'i': {
        int64_t v = spec.wide ? va_arg(args, long long) : va_arg(args, int);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        writeInteger(sink, spec, magnitude, v < 0, 10);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        uint64_t v = spec.wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        if (conversion == 'x') spec.flags |= kFlagLowercase;
        unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
        writeInteger(sink, spec, v, false, base);
        break;
      }
      case 'p':
        spec.flags |= kFlagLowercase;
        writeInteger(sink, spec, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16);
        break;
      case 'c':
        sink.appendCharacter(static_cast<char16_t>(va_arg(args, int) & 0xFF));
        break;
      case 'C':
        sink.appendCharacter(static_cast<char16_t>(va_arg(args, int)));
        break;
      case 's':
        if (spec.longString) {
          const auto* units = va_arg(args, const char16_t*);
          if (units) writeText(sink, spec, units, zCharactersLength(units, SIZE_MAX));
        } else {
          writeUTF8Text(sink, spec, va_arg(args, const char*));
        }
        break;
      case 'S': {
        const auto* units = va_arg(args, const char16_t*);
        if (units) writeText(sink, spec, units, zCharactersLength(units, SIZE_MAX));
        break;
      }
      case 'f':
        writeFloat(sink, spec, va_arg(args, double));
        break;
      case 'N':
      case 'O':
      case 'n':
      case '@':
        writeObject(sink, va_arg(args, const ZObject*));
        break;
      default:
        continue;  // unknown: nothing written, no argument read, not counted
    }
    ++conversions;
  }
}

}  // namespace

bool ZFormatSink::appendIfValidUTF8(const uint8_t* bytes, uint64_t length) {
  const size_t n = size_t(length);
  size_t units = 0;
  if (zASCIIPrefixLength(bytes, n) != n && !(takesUTF8() && zUTF8ToUTF16Length(bytes, n, &units)))
    return false;
  appendUTF8Bytes(bytes, length);
  return true;
}

int64_t zFormatV(ZFormatSink& sink, const ZString* format, va_list args) {
  if (!format) return 0;
  // A copy: the format may be the very string the sink appends to.
  std::u16string units(format->length(), u'\0');
  if (!units.empty()) format->getCharacters(units.data(), 0, units.size());
  UTF16Format f{units.data(), units.size()};
  return run(sink, f, args);
}

int64_t zCFormatV(ZFormatSink& sink, const char* format, va_list args) {
  if (!format) return 0;
  UTF8Format f{reinterpret_cast<const uint8_t*>(format)};
  return run(sink, f, args);
}
