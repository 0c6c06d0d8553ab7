#include "foundation/ZStringFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZTextToString.h"

namespace {

std::string F(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZSmartPtr<ZString> s;
  ZString::stringWithCFormatV(s, format, args);
  va_end(args);
  return s->stdString();
}

// The same through a text output that writes UTF-8 bytes, the other kind
// of sink.
std::string FB(const char* format, ...) {
  ZSmartPtr<ZMutableData> bytes;
  ZMutableData::data(bytes);
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, bytes);
  ZSmartPtr<ZTextToStream> out(new ZTextToStream(stream));
  va_list args;
  va_start(args, format);
  EXPECT_EQ(out->writeCFormatV(format, args), kZResultOK);
  va_end(args);
  return std::string(reinterpret_cast<const char*>(bytes->bytes()), size_t(bytes->length()));
}

ZSmartPtr<ZString> S(const char* utf8) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, utf8);
  return s;
}

struct Case {
  std::string got;
  const char* expected;
};

void check(std::initializer_list<Case> cases) {
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << "case " << i++;
}

TEST(ZStringFormatTest, Integers) {
  check({
      {F("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {F("%5d|%-5d|%05d", -42, -42, -42), "  -42|-42  |-0042"},
      {F("%+d|% d|%+d", 0, 7, -3), "+0| 7|-3"},
      {F("%i", INT32_MIN), "-2147483648"},
      {F("%x|%X|%o|%b", 255, 255, 8, 5), "ff|FF|10|101"},
      {F("%08X|%4.4x|%02hhX", 0xBEEFu, 0x1Au, 0x7), "0000BEEF|001a|07"},
      {F("%4.4X|%2.2X|%8.3d|%-6.3d|%06.3d", 0u, 0xAu, -5, 5, 5), "0000|0A|    -005|005   |   005"},
      // With a precision the '0' flag is ignored, however many digits.
      {F("%05.1d|%03.1x|%04.2d|%+06.1d", 5, 10u, -7, 42), "    5|  a| -07|   +42"},
      {F("%05.0d|%03.0x", 5, 10u), "    5|  a"},
      // Zero at a zero precision has no digits; a sign or width still shows.
      {F("[%.0d|%3.0x|%+.0d|%-2.0u|%.d|%.1d]", 0, 0u, 0, 0u, 0, 0), "[|   |+|  ||0]"},
      {F("%u", 4294967295u), "4294967295"},
      {F("%lld|%llu", -1LL, 18446744073709551615ULL), "-1|18446744073709551615"},
      {F("%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
      {F("%llx", 0xFEDCBA9876543210ULL), "fedcba9876543210"},
      {F("%20b", 5u), "                 101"},
      {F("%-3d|", 7), "7  |"},
      {F("%hu", 65535), "65535"},
  });
}

TEST(ZStringFormatTest, ThirtyTwoBitIntegerConversionsReadThirtyTwoBits) {
  // Without a length the argument slot is read as an int: the low 32 bits.
  ZSmartPtr<ZString> s;
  ZString::stringWithCFormat(s, "%d %d", static_cast<int>(0x100000005LL & 0xFFFFFFFF), 6);
  EXPECT_EQ(s->stdString(), "5 6");
}

TEST(ZStringFormatTest, LongSizeAndPointerDifferenceLengthsReadSixtyFourBits) {
  size_t big = 5000000000u;
  check({
      {F("%zu %d", big, 7), "5000000000 7"},
      {F("%ld %d", -5000000000L, 7), "-5000000000 7"},
      {F("%lu %lx %d", 5000000000UL, 0x123456789UL, 7), "5000000000 123456789 7"},
      {F("%jd %d", static_cast<intmax_t>(-5000000000LL), 7), "-5000000000 7"},
      {F("%td %d", static_cast<ptrdiff_t>(5000000000LL), 7), "5000000000 7"},
      {F("%zx %d", big, 7), "12a05f200 7"},
  });
}

TEST(ZStringFormatTest, Pointers) {
  check({
      {F("%p", reinterpret_cast<void*>(0x1000)), "1000"},
      {F("%p", static_cast<void*>(nullptr)), "0"},
      {F("%08p", reinterpret_cast<void*>(0xabc)), "00000abc"},
  });
}

TEST(ZStringFormatTest, Floats) {
  check({
      {F("%.0f|%.0f", 2.5, -2.5), "3|-3"},
      {F("%.2f|%.2f", 0.57, 19.99), "0.57|19.99"},
      {F("%f", 1.5), "1.500000"},
      {F("%8.3f|%08.3f", -3.14159, 3.14159), "  -3.142|0003.142"},
      {F("%.1f", 9.96), "10.0"},
      {F("%.2f", -0.0001), "-0.00"},
      {F("%.1f", -0.0), "0.0"},
      {F("%+.1f|% .1f", 1.0, 1.0), "+1.0| 1.0"},
      {F("%-6.1f|", 2.25), "2.3   |"},
      {F("%.3f", 0.0005), "0.001"},
      {F("%.0f", 1e20), "100000000000000000000"},
      {F("%.1f", 123456789012345678.0), "123456789012345680.0"},
      {F("%.3f", 9007199254.7409925), "9007199254.741"},
      {F("%f|%f|%f", std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), std::nan("")),
       "inf|-inf|nan"},
      {F("%05f|%-5f|", std::numeric_limits<double>::infinity(), std::nan("")), "  inf|nan  |"},
      {F("%.2f", 1.005), "1.00"},  // 1.005 is just below the half in binary
  });
}

TEST(ZStringFormatTest, FloatsRoundFromTheExactBinaryValue) {
  // Each value sits just below or above a decimal half: its short decimal
  // spelling looks like a tie, its binary value is not one.
  check({
      {F("%.2f", 2.675), "2.67"},
      {F("%.7f", 2.5e-7), "0.0000002"},
      {F("%.2f", 1.115), "1.11"},
      {F("%.1f", 0.35), "0.3"},
      {F("%.1f", 0.45), "0.5"},
      {F("%.1f", 99.95), "100.0"},
      {F("%.3f", 1.0005), "1.000"},
      {F("%.20f", 0.1), "0.10000000000000000555"},
      {F("%.2f", -2.675), "-2.67"},
  });
}

TEST(ZStringFormatTest, ExactTiesRoundHalfAwayFromZero) {
  check({
      {F("%.2f|%.2f", 0.125, -0.125), "0.13|-0.13"},
      {F("%.0f|%.0f|%.0f", 0.5, 1.5, 9.5), "1|2|10"},
      {F("%.1f", 99.75), "99.8"},
      {F("%.3f", 0.0625), "0.063"},
      // Beyond 2^53 once scaled: the same rule, not the C library's.
      {F("%.1f", 1e15 + 0.25), "1000000000000000.3"},
      {F("%.0f", 4503599627370494.5), "4503599627370495"},
  });
}

// The decimal text one unit up in its last digit.
std::string oneUp(std::string text) {
  size_t i = text.size();
  while (i-- > 0) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return text;
    }
    text[i] = '0';
  }
  return "1" + text;
}

// C's printf is the reference: it rounds the exact binary value. Where that
// value is an exact tie (its full expansion ends in a 5 at digit p + 1), the
// expected text is the expansion cut at p digits and rounded up.
TEST(ZStringFormatTest, FloatsAgreeWithCExceptThatTiesRoundAway) {
  std::vector<double> values;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 400; ++i) {
    double mantissa = static_cast<double>(next() >> 11);  // 53 bits
    values.push_back(std::ldexp(mantissa, static_cast<int>(next() % 130) - 113));
    // Odd multiples of 2^-(k + 1): exact ties at k fraction digits.
    values.push_back(std::ldexp(static_cast<double>((next() % 100000) | 1),
                                -static_cast<int>(next() % 12) - 1));
  }
  const int precisions[] = {0, 1, 2, 3, 6, 10, 17};
  char exact[1200], expected[400], format[16];
  for (double v : values) {
    std::snprintf(exact, sizeof exact, "%.1100f", v);
    const char* fraction = std::strchr(exact, '.') + 1;
    for (int p : precisions) {
      std::snprintf(format, sizeof format, "%%.%df", p);
      std::snprintf(expected, sizeof expected, format, v);
      std::string want = expected;
      const char* rest = fraction + p + 1;
      if (fraction[p] == '5' && std::strspn(rest, "0") == std::strlen(rest))
        want = oneUp(std::string(static_cast<const char*>(exact), fraction + p - (p == 0)));
      ASSERT_EQ(F(format, v), want) << format << " of " << exact;
      if (v != 0) {
        ASSERT_EQ(F(format, -v), "-" + want) << format << " of -" << exact;
      }
    }
  }
}

TEST(ZStringFormatTest, CharactersAndStrings) {
  const char16_t wide[] = {u'w', 0x00E9, 0};
  check({
      {F("%c%c%C", 'a', 0x141, 0x20AC), "aA\xE2\x82\xAC"},
      {F("%c|%c", 0xE9, 0x1FF), "\xC3\xA9|\xC3\xBF"},  // the low byte, as Latin-1
      {F("%s|%5s|%-5s|", "x", "abc", "abc"), "x|  abc|abc  |"},
      {F("%s|%3s|", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), "||"},
      {F("[%s]", "caf\xC3\xA9"), "[caf\xC3\xA9]"},
      {F("[%s]", "bad\xC0\xAF"), "[]"},
      {F("%ls|%S|%4S", wide, wide, wide), "w\xC3\xA9|w\xC3\xA9|  w\xC3\xA9"},
      {F("%lls|%4lls", "ab", "ab"), "ab|  ab"},  // only a single 'l' means UTF-16
      {F("%.1s", "abc"), "abc"},
      {F("%05s", "ab"), "   ab"},
  });
  std::string big(5000, 'x');
  EXPECT_EQ(F("%s", big.c_str()), big);
}

// Non-ASCII text arrives whole in both kinds of sink (as bytes in one,
// decoded in the other); widths count UTF-16 units, so a character beyond
// U+FFFF counts twice; invalid text writes nothing.
TEST(ZStringFormatTest, NonASCIIStrings) {
  std::string big;
  while (big.size() < 20000) big += "caf\xC3\xA9 \xD0\x9F\xF0\x9F\x98\x80 ";
  for (auto* format : {&F, &FB}) {
    check({
        {format("[%6s|%-3s]", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9"),
         "[   \xC3\xA9\xF0\x9F\x98\x80|\xC3\xA9  ]"},
        {format("[%2s]", "\xE4\xB8\xAD\xE6\x96\x87"), "[\xE4\xB8\xAD\xE6\x96\x87]"},
        {format("[%s]", "\xED\xA0\x80"), "[]"},
        {format("[%5s]", "ok\xF0\x9F\x98"), "[]"},
    });
    EXPECT_EQ(format("%s", big.c_str()), big);
    EXPECT_EQ(format("%s", (big + "\xC3").c_str()), "");
  }
}

// A new string gathers its pieces on the stack before it allocates its
// units; appending to an existing string does not. Both must give the same
// text whatever the pieces, including around the end of that room.
TEST(ZStringFormatTest, NewStringsMatchAppendedOnesAcrossTheirGatheringRoom) {
  auto appended = [](const char* format, ...) {
    ZSmartPtr<ZMutableString> m;
    ZMutableString::create(m);
    va_list args;
    va_start(args, format);
    m->appendCFormatV(format, args);
    va_end(args);
    return m->stdString();
  };
  ZSmartPtr<ZString> hi = S("h\xC3\xAF");
  const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
  for (size_t n : {0, 1, 31, 33, 2040, 2046, 2047, 2048, 2049, 4100}) {
    SCOPED_TRACE(n);
    const std::string a(n, 'a'), b(n / 2, 'b');
    const std::string mixed = b + e + emoji + b;
    const std::string cases[][2] = {
        {F("%s.", a.c_str()), a + "."},
        {F("<%s%s>", a.c_str(), b.c_str()), "<" + a + b + ">"},
        {F("%s%N%c", a.c_str(), hi.get(), 'z'), a + "h\xC3\xAFz"},
        {F("%s|%s|%s", a.c_str(), mixed.c_str(), a.c_str()), a + "|" + mixed + "|" + a},
        {F("%s%5s%-3d|", b.c_str(), "x", 7), b + "    x7  |"},
        {F("%s[%s]%s", a.c_str(), (b + "\xFF").c_str(), b.c_str()), a + "[]" + b},
        {F("%s%S", a.c_str(), u"\u00E9t\u00E9"), a + e + "t" + e},
    };
    for (const auto& c : cases) EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(F("%s%N%s", a.c_str(), hi.get(), mixed.c_str()),
              appended("%s%N%s", a.c_str(), hi.get(), mixed.c_str()));
    EXPECT_EQ(F("%s%3000d%s", b.c_str(), 5, a.c_str()),
              appended("%s%3000d%s", b.c_str(), 5, a.c_str()));
    // Bad text after a long valid run leaves none of itself behind.
    EXPECT_EQ(appended("%s[%s]%s", a.c_str(), (mixed + a + "\xFF").c_str(), b.c_str()),
              a + "[]" + b);
  }
}

TEST(ZStringFormatTest, Objects) {
  ZSmartPtr<ZString> hi = S("hi");
  check({
      {F("%N|%O|%n|%@", hi.get(), hi.get(), hi.get(), hi.get()), "hi|hi|hi|hi"},
      {F("%N|%@", static_cast<ZObject*>(nullptr), static_cast<ZObject*>(nullptr)),
       "(null)|(null)"},
      {F("%10N", hi.get()), "hi"},
  });
}

TEST(ZStringFormatTest, SpecificationsThatEndEarlyOrAreUnknown) {
  check({
      {F("%%|%5%"), "%|%"},
      {F("a%qb%d", 3), "ab3"},
      {F("abc%"), "abc%"},
      {F("abc%5"), "abc%5"},
      {F("abc%5.2"), "abc%5.2"},
      {F("abc%-"), "abc"},
      {F("abc%ll"), "abc"},
      {F("%.f", 2.5), "3"},
  });
}

TEST(ZStringFormatTest, AZeroUnitEndsAUTF16Format) {
  const char16_t units[] = {u'a', u'%', u'd', 0, u'b', u'%', u'd'};
  ZSmartPtr<ZMutableString> fmt;
  ZMutableString::create(fmt);
  fmt->appendCharacters(units, 7);
  ZSmartPtr<ZString> s;
  ZString::stringWithFormat(s, fmt, 1, 2);
  EXPECT_EQ(s->stdString(), "a1");
}

TEST(ZStringFormatTest, UTF16FormatsConvertLikeCFormats) {
  ZSmartPtr<ZString> s;
  ZString::stringWithFormat(s, S("\xC3\xA9%5.1f|%s|%N|%lld"), 2.25, "x", S("o").get(),
                            -4LL);
  EXPECT_EQ(s->stdString(), "\xC3\xA9  2.3|x|o|-4");
}

TEST(ZStringFormatTest, AppendCountsConversions) {
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  EXPECT_EQ(m->appendCFormat("%d%%%q%s", 1, "a"), 3);
  EXPECT_EQ(m->stdString(), "1%a");
  ZSmartPtr<ZString> s;
  S("x=")->stringByAppendingFormat(s, S("%d"), 5);
  EXPECT_EQ(s->stdString(), "x=5");
  // No format converts nothing and leaves the text alone.
  const char* noFormat = nullptr;
  EXPECT_EQ(m->appendCFormat(noFormat), 0);
  EXPECT_EQ(m->appendFormat(nullptr), 0);
  EXPECT_EQ(m->stdString(), "1%a");
}

TEST(ZStringFormatTest, FormatMayBeTheStringItAppendsTo) {
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  m->appendUTF8String("<%d>");
  m->appendFormat(m, 1);
  EXPECT_EQ(m->stdString(), "<%d><1>");
}

// Fields wider than a small stack buffer are built piece by piece: the
// sign still comes before zeros and after spaces.
TEST(ZStringFormatTest, WideFieldsKeepTheSignInPlace) {
  const std::string zeros = "+" + std::string(68, '0') + "5";
  const std::string spaces = std::string(68, ' ') + "-5";
  const std::string left = "+5" + std::string(68, ' ') + "|";
  const std::string floatZeros = "-" + std::string(65, '0') + "1.50";
  check({
      {F("%+070d", 5), zeros.c_str()},
      {FB("%+070d", 5), zeros.c_str()},
      {F("%070d", -5), ("-" + std::string(68, '0') + "5").c_str()},
      {F("%70d", -5), spaces.c_str()},
      {F("%-+70d|", 5), left.c_str()},
      {F("%070.2f", -1.5), floatZeros.c_str()},
      // Fields of 64 characters are built in one piece, longer ones not.
      {F("%+064d", 5), ("+" + std::string(62, '0') + "5").c_str()},
      {F("%+065d", 5), ("+" + std::string(63, '0') + "5").c_str()},
      {FB("%-65d|", -5), ("-5" + std::string(63, ' ') + "|").c_str()},
      {F("%65.2f", 1.5), (std::string(61, ' ') + "1.50").c_str()},
  });
}

TEST(ZStringFormatTest, WidthsAreCapped) {
  EXPECT_EQ(F("%9999999999d", 1).size(), 4096u);
  EXPECT_EQ(F("%999999f", 1.0).size(), 256u);
  EXPECT_EQ(F("%.999f", 1.0).size(), 257u);
  // Text takes the same cap, whichever path it goes: ASCII, UTF-8 kept as
  // bytes, UTF-8 decoded, UTF-16 (4096 units; the two-byte character is one).
  const char16_t wide[] = {u'w', 0};
  EXPECT_EQ(F("%9999999999s", "x").size(), 4096u);
  EXPECT_EQ(FB("%-9999999999s", "\xC3\xA9").size(), 4097u);
  EXPECT_EQ(F("%9999999999s|", "\xC3\xA9").size(), 4098u);
  EXPECT_EQ(F("%-9999999999S", wide).size(), 4096u);
}

// An integer's least number of digits has the same cap as a precision on
// %f: a format read from a file cannot make the formatter allocate
// gigabytes.
TEST(ZStringFormatTest, IntegerPrecisionsAreCapped) {
  const std::string digits255 = std::string(254, '0') + "7";
  check({
      {F("%.300d", 7), digits255.c_str()},
      {F("%.256u", 7u), digits255.c_str()},
      {F("%.4000llx", 7ULL), digits255.c_str()},
      {F("%.99999o", 7u), digits255.c_str()},
      {FB("%.300d", 7), digits255.c_str()},
  });
  EXPECT_EQ(F("%.300d", -7), "-" + digits255);
  EXPECT_EQ(F("%.255d", 7), digits255);
}

TEST(ZStringFormatTest, TextOutputFormatsThroughTheSameEngine) {
  ZSmartPtr<ZMutableString> target;
  ZMutableString::create(target);
  ZSmartPtr<ZTextToString> out = new ZTextToString;
  out->setString(target);
  MTextOutput* text = zCast<MTextOutput>(static_cast<ZObject*>(out.get()));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(int32_t(text->writeCFormat("%-4s|%03d|%N", "ab", 7, S("z").get())), 0);
  EXPECT_EQ(int32_t(text->writeFormat(S("/%x"), 255u)), 0);
  EXPECT_EQ(target->stdString(), "ab  |007|z/ff");
}

}  // namespace
