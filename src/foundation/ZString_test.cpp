/*
 * Exercises the string classes through their public calls: encodings, number parsing, comparison,
 * search, editing, paths, splitting and loading from data or files. Most tests walk a table of
 * cases, build the input from UTF-8 with S or M, run one operation and compare the outcome as
 * UTF-8 through U8. New strings come back through smart pointer out parameters, where a refused
 * conversion shows as null. A test that keeps a C string or unit pointer beyond one expression
 * also keeps its string in a local variable, since the pointer may lead into the string's own
 * buffer.
 */
#include "foundation/ZString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"

namespace {

// The input is a C string and so ends at its first zero byte; a test that needs a zero character
// appends it as a unit.
ZSmartPtr<ZString> S(const char* utf8) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, utf8);
  return s;
}

ZSmartPtr<ZMutableString> M(const char* utf8) {
  ZSmartPtr<ZMutableString> s;
  ZMutableString::createWithCString(s, utf8, kZStringEncodingUTF8);
  return s;
}

// Null turns into a marker text, so a missing result fails the comparison with a readable message
// instead of a crash.
std::string U8(const ZString* s) { return s ? s->stdString() : std::string("<null>"); }

// Takes ints because values above 127 would be a narrowing error in a list of signed chars. Zero
// bytes are kept, where building from a C string would stop at the first.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Both kinds are one class, so neither the class name nor a cast tells them apart; the flag on the
// instance does. A failed cast answers false, just as an immutable string does.
bool isMutableInstance(const ZString* s) {
  const auto* cf = zCast<ZMutableStringCFString>(s);
  return cf && cf->isMutable();
}

TEST(ZStringTest, CastAnswersTheStringNamesInOrder) {
  ZSmartPtr<ZString> s = S("x");
  EXPECT_STREQ(s->className(), "ZMutableStringCFString");
  EXPECT_NE(zCast<ZMutableString>(s.get()), nullptr);
  EXPECT_NE(zCast<ZString>(s.get()), nullptr);
  EXPECT_NE(zCast<ZObject>(s.get()), nullptr);
  EXPECT_FALSE(isMutableInstance(s));
  EXPECT_TRUE(isMutableInstance(M("x")));
}

// The encoded bytes sit in a std::string because the wide encodings contain zero bytes: its size,
// not a terminator, says how much to decode and compare.
struct EncodingCase {
  const char* name;
  ZStringEncoding encoding;
  const char* text;    // UTF-8
  std::string encoded;  // what cString writes, before its zero byte
};

TEST(ZStringTest, EncodingsRoundTrip) {
  // One character for each UTF-8 length from one to four bytes. The last lies above U+FFFF, so the
  // UTF-16 rows need the surrogate pair D83D DE00 for it.
  const char* mixed = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  const EncodingCase cases[] = {
      {"ASCII", kZStringEncodingASCII, "Hi!", "Hi!"},
      {"UTF-8", kZStringEncodingUTF8, mixed, mixed},
      {"UTF-16LE", kZStringEncodingUTF16LE, mixed,
       bytes({0x41, 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE})},
      {"UTF-16BE", kZStringEncodingUTF16BE, mixed,
       bytes({0, 0x41, 0, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00})},
      {"UTF-16 with BOM", kZStringEncodingUnicode, mixed,
       bytes({0xFF, 0xFE, 0x41, 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE})},
      {"UTF-32LE", kZStringEncodingUTF32LE, mixed,
       bytes({0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0})},
      {"UTF-32BE", kZStringEncodingUTF32BE, mixed,
       bytes({0, 0, 0, 0x41, 0, 0, 0, 0xE9, 0, 0, 0x20, 0xAC, 0, 0x01, 0xF6, 0x00})},
      {"Windows-1251", kZStringEncodingWindowsCyrillic, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC",
       bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x20, 0x88})},
      {"Mac Roman", kZStringEncodingMacRoman, "\xC3\xA9\xE2\x80\xA0\xEF\xA3\xBF",  // é † Apple logo
       bytes({0x8E, 0xA0, 0xF0})},
      {"Mac Roman for an unlisted number", 0, "\xC3\xBC", bytes({0x9F})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZString> decoded;
    ZString::stringWithBytes(decoded, c.encoded.data(), c.encoded.size(), c.encoding);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(U8(decoded), c.text);

    ZSmartPtr<ZString> text = S(c.text);
    const char* encoded = text->cString(c.encoding);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(std::string(encoded, c.encoded.size()), c.encoded);
    // Reads the byte just past the text, relying on cString to put a zero there for the wide
    // encodings as well.
    EXPECT_EQ(encoded[c.encoded.size()], 0);
  }
}

// FF FE makes 41 00 little-endian and FE FF makes 00 41 big-endian, both U+0041, and the mark does
// not become part of the text. Without a mark, 00 41 00 42 gives AB; read little-endian it would
// be U+4100 U+4200.
TEST(ZStringTest, UnicodeEncodingHonoursEitherByteOrderMarkAndDefaultsToBigEndian) {
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {bytes({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {bytes({0xFE, 0xFF, 0x00, 0x41}), "A"},
      {bytes({0x00, 0x41, 0x00, 0x42}), "AB"},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, c.in.data(), c.in.size(), kZStringEncodingUnicode);
    ASSERT_TRUE(s);
    EXPECT_EQ(U8(s), c.text);
  }
}

// Five bytes hold two whole units, so 0x43 is dropped and the result equals that of the first four
// bytes. UTF-32 is stricter: the three-byte row in the next test is refused.
TEST(ZStringTest, UTF16BytesIgnoreATrailingOddByte) {
  std::string in = bytes({0x00, 0x41, 0x00, 0x42, 0x43});
  ZSmartPtr<ZString> s;
  ZString::stringWithBytes(s, in.data(), in.size(), kZStringEncodingUTF16BE);
  EXPECT_EQ(U8(s), "AB");
  ZString::stringWithBytes(s, in.data(), 4, kZStringEncodingUTF16BE);
  EXPECT_EQ(U8(s), "AB");
}

// The overlong rows spell characters that have a shorter form: C0 AF would come out as 0x2F, a
// slash. ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the
// last code point.
TEST(ZStringTest, UndecodableBytesGiveNull) {
  struct Case {
    const char* name;
    ZStringEncoding encoding;
    std::string in;
  } cases[] = {
      {"ASCII above 127", kZStringEncodingASCII, bytes({'a', 0xE9})},
      {"UTF-8 truncated", kZStringEncodingUTF8, bytes({'a', 0xE2, 0x82})},
      {"UTF-8 overlong slash", kZStringEncodingUTF8, bytes({0xC0, 0xAF})},
      {"UTF-8 overlong zero", kZStringEncodingUTF8, bytes({0xC0, 0x80})},
      {"UTF-8 encoded surrogate", kZStringEncodingUTF8, bytes({0xED, 0xA0, 0x80})},
      {"UTF-8 above U+10FFFF", kZStringEncodingUTF8, bytes({0xF4, 0x90, 0x80, 0x80})},
      {"UTF-32 surrogate", kZStringEncodingUTF32LE, bytes({0x00, 0xD8, 0, 0})},
      {"UTF-32 above U+10FFFF", kZStringEncodingUTF32BE, bytes({0, 0x11, 0, 0})},
      {"UTF-32 cut short", kZStringEncodingUTF32BE, bytes({0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a real string shows that a failure clears the out parameter and does not just
    // leave it alone.
    ZSmartPtr<ZString> s = S("sentinel");
    ZString::stringWithBytes(s, c.in.data(), c.in.size(), c.encoding);
    EXPECT_FALSE(s);
    ZSmartPtr<ZMutableString> m = M("keep");
    // A C string append is all or nothing: even the valid 'a' that leads some rows is not added.
    // appendUTF8Bytes differs, as it keeps what comes before the first bad sequence.
    m->appendCString(c.in.c_str(), c.encoding);
    EXPECT_EQ(U8(m), "keep");
  }
}

// Readers of the units (URLs, Base64, the logger) must not take away a C
// string a caller, or another thread, still holds.
TEST(ZStringTest, UnitsLeaveAHeldConversionAlone) {
  ZSmartPtr<ZString> s = S("held text \xC3\xA9");
  const char* held = s->UTF8String();
  ASSERT_NE(held, nullptr);
  const char16_t* units = s->characters();
  EXPECT_EQ(units[0], u'h');
  EXPECT_EQ(units[s->length()], 0);
  EXPECT_STREQ(held, "held text \xC3\xA9");
  // Comparing the address and not the text shows that the conversion was neither dropped nor
  // rebuilt when the units were fetched.
  EXPECT_EQ(s->UTF8String(), held);
}

TEST(ZStringTest, UnrepresentableTextGivesNullConversions) {
  ZSmartPtr<ZString> accented = S("caf\xC3\xA9");
  EXPECT_EQ(accented->cString(kZStringEncodingASCII), nullptr);
  // A std::string cannot be null, so failure looks the same as an empty text here. Callers who
  // must tell the two apart can test cString for null.
  EXPECT_EQ(accented->stdString(kZStringEncodingASCII), "");
  EXPECT_EQ(S("\xE4\xB8\xAD")->cString(kZStringEncodingMacRoman), nullptr);
  EXPECT_EQ(S("\xE4\xB8\xAD")->cString(kZStringEncodingWindowsCyrillic), nullptr);
  // Units without a byte that the converter would drop silently: a zero
  // width space, a byte order mark, a variation selector, a soft hyphen.
  for (const char* ignorable : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xEF\xB8\x8F"}) {
    EXPECT_EQ(S((std::string("a") + ignorable + "b").c_str())->cString(kZStringEncodingMacRoman),
              nullptr);
    EXPECT_EQ(
        S((std::string("a") + ignorable + "b").c_str())->cString(kZStringEncodingWindowsCyrillic),
        nullptr);
  }
  // The literal is split because 'b' is a hex digit and would be swallowed by the escape before
  // it. The later tables split theirs for the same reason.
  EXPECT_EQ(S("a\xC2\xAD" "b")->cString(kZStringEncodingMacRoman), nullptr);

  // 0xD800 followed by 'b' is a high surrogate without its low half. It stands for no code point,
  // so UTF-8 and UTF-32 have no valid form for it.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  ZSmartPtr<ZString> s;
  ZString::stringWithCharacters(s, lone);
  ASSERT_EQ(s->length(), 3u);
  EXPECT_EQ(s->cString(kZStringEncodingUTF8), nullptr);
  EXPECT_EQ(s->cString(kZStringEncodingUTF32LE), nullptr);
  EXPECT_NE(s->cString(kZStringEncodingUTF16LE), nullptr);  // UTF-16 carries it as it is
  // A failed conversion after a good one drops the old buffer cleanly.
  EXPECT_EQ(s->cString(kZStringEncodingUTF8), nullptr);
  EXPECT_EQ(s->cString(kZStringEncodingASCII), nullptr);
  const char* again = s->cString(kZStringEncodingUTF16LE);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 'a');
  // The surrogate ranges end exactly at U+DBFF and U+DFFF: a high unit
  // before U+E000 is still alone, one before U+DFFF makes a pair.
  struct Pair {
    char16_t first, second;
    std::string utf32be;  // empty: refused
  };
  // D800 DFFF is 0x10000 + 0x3FF, or U+103FF; DBFF DC00 is 0x10000 + 0xFFC00, or U+10FC00. E000
  // and D7FF lie just outside the surrogate ranges, so the surrogate next to either one has no
  // partner and the whole text is refused.
  const Pair pairs[] = {
      {0xD800, 0xDFFF, bytes({0, 0x01, 0x03, 0xFF})},
      {0xDBFF, 0xDC00, bytes({0, 0x10, 0xFC, 0x00})},
      {0xD800, 0xE000, ""},
      {0xDC00, 0xDC00, ""},
      {0xD7FF, 0xDC00, ""},
  };
  for (const Pair& p : pairs) {
    const char16_t units[] = {p.first, p.second, 0};
    ZSmartPtr<ZString> pair;
    ZString::stringWithCharacters(pair, units);
    ZSmartPtr<ZData> data;
    pair->dataUsingEncoding(data, kZStringEncodingUTF32BE);
    if (p.utf32be.empty()) {
      EXPECT_FALSE(data) << std::hex << int(p.first) << " " << int(p.second);
    } else {
      ASSERT_TRUE(data) << std::hex << int(p.first) << " " << int(p.second);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
                p.utf32be);
    }
  }
  // A failed conversion keeps no buffer: the next one works normally.
  EXPECT_STREQ(S("ok")->cString(kZStringEncodingASCII), "ok");
}

TEST(ZStringTest, CStringFactoriesHandleNullAndEmpty) {
  // Null and empty are different inputs: null clears the string held here, while "" gives a real
  // string of length 0.
  ZSmartPtr<ZString> s = S("x");
  ZString::stringWithCString(s, nullptr, kZStringEncodingUTF8);
  EXPECT_FALSE(s);
  ZString::stringWithCString(s, "", kZStringEncodingUTF8);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->length(), 0u);
  ZSmartPtr<ZMutableString> m;
  ZMutableString::createWithCString(m, nullptr, kZStringEncodingUTF8);
  EXPECT_FALSE(m);
  // The count of 3 keeps the zero byte inside the std::string. Built from the bare literal it
  // would already be cut to "a", and the check would prove nothing.
  ZString::stringWithStdString(s, std::string("a\0b", 3));
  EXPECT_EQ(U8(s), "a");
}

TEST(ZStringTest, ConversionBufferIsReusedUntilTheTextChanges) {
  ZSmartPtr<ZMutableString> m = M("ab");
  const char* first = m->UTF8String();
  EXPECT_EQ(m->UTF8String(), first);
  // The pointer in first is not read beyond this edit, as the string may replace its conversion
  // buffer; the text is asked for again instead.
  m->appendCharacter(u'c');
  EXPECT_STREQ(m->UTF8String(), "abc");
  const char16_t* units = m->characters();
  EXPECT_EQ(units[3], 0);
  EXPECT_EQ(std::u16string(units), u"abc");
  EXPECT_STREQ(m->UTF8String(), "abc");
}

TEST(ZStringTest, LiteralHandsOutItsOwnBytes) {
  // The string keeps the caller's address and makes no copy, so the bytes must outlive it; static
  // storage gives them that lifetime. ASCII and UTF-8 share the address because the text is pure
  // ASCII.
  static const char kLiteral[] = "constant";
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, kLiteral);
  EXPECT_EQ(s->UTF8String(), kLiteral);
  EXPECT_EQ(s->cString(kZStringEncodingASCII), kLiteral);
  ZString::stringWithLiteral(s, nullptr);
  EXPECT_FALSE(s);
}

TEST(ZStringTest, EqualityHashAndCopies) {
  ZSmartPtr<ZString> a = S("same"), b = S("same"), c = S("other");
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(c));
  EXPECT_FALSE(a->isEqual(nullptr));
  // The static form takes null on either side, where a method call needs an object on the left.
  // Two nulls are equal; a string and a null are not.
  EXPECT_TRUE(ZString::equalStrings(nullptr, nullptr));
  EXPECT_FALSE(ZString::equalStrings(a, nullptr));

  ZSmartPtr<ZObject> copy, mutableCopy;
  a->copy(copy);
  a->mutableCopy(mutableCopy);
  EXPECT_TRUE(a->isEqual(copy));
  EXPECT_FALSE(isMutableInstance(zCast<ZString>(copy.get())));
  EXPECT_TRUE(isMutableInstance(zCast<ZString>(mutableCopy.get())));

  ZSmartPtr<ZString> description;
  a->description(description);
  // A string describes itself: the very same object comes back, not a copy.
  EXPECT_EQ(description.get(), a.get());
}

TEST(ZStringTest, ImmutableStringsRefuseEdits) {
  ZSmartPtr<ZString> s = S("fixed");
  // The cast succeeds because both kinds share a class, so it gives no right to edit. The edits
  // are then dropped without a result code, and unchanged text is the one sign of it.
  auto* m = zCast<ZMutableString>(s.get());
  ASSERT_NE(m, nullptr);
  m->appendUTF8String("x");
  m->deleteAllCharacters();
  EXPECT_EQ(U8(s), "fixed");
}

// Blanks may surround the number, one sign may lead it, and the digits must belong to the base up
// to the end; other text gives -1. There is no prefix handling in base 10, so "0x10" fails at the
// 'x'. "zz" in base 36 is 35 * 36 + 35 = 1295. The limit depends on the sign: 9223372036854775808
// overflows, but with a minus it is exactly INT64_MIN. Leading zeros do not count towards
// overflow.
TEST(ZStringTest, IntegerParse) {
  struct Case {
    const char* text;
    int base;
    int32_t result;
    int64_t value;
  } cases[] = {
      {"  -42\t", 10, 0, -42},
      {"+7", 10, 0, 7},
      {"fF", 16, 0, 255},
      {"17", 8, 0, 15},
      {"zz", 36, 0, 1295},
      {"-9223372036854775808", 10, 0, INT64_MIN},
      {"9223372036854775807", 10, 0, INT64_MAX},
      {"000000000000000000000000000001", 10, 0, 1},
      {"9223372036854775808", 10, kZResultOverflow, 0},
      {"99999999999999999999", 10, kZResultOverflow, 0},
      {"4 2", 10, -1, 0},
      {"", 10, -1, 0},
      {"   ", 10, -1, 0},
      {"+", 10, -1, 0},
      {"--5", 10, -1, 0},
      {"0x10", 10, -1, 0},
      {"12a", 10, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = 0;
    EXPECT_EQ(int32_t(S(c.text)->getLongLong(&v, c.base)), c.result);
    if (c.result == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
  uint64_t u = 0;
  // A minus sign makes the text malformed for the unsigned reader, which answers -1 and not the
  // overflow code.
  EXPECT_EQ(int32_t(S("-1")->getUnsignedLongLong(&u, 10)), -1);
  EXPECT_EQ(int32_t(S("18446744073709551615")->getUnsignedLongLong(&u, 10)), 0);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(int32_t(S("18446744073709551616")->getUnsignedLongLong(&u, 10)), kZResultOverflow);
  // 3000000000 fits 64 bits but not 32. On that overflow the out value keeps the caller's 5, while
  // intValue turns the same failure into 0.
  int32_t i = 5;
  EXPECT_EQ(int32_t(S("3000000000")->getInt(&i, 10)), kZResultOverflow);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(S("3000000000")->intValue(), 0);
  EXPECT_EQ(S("-2147483648")->intValue(), INT32_MIN);
  EXPECT_EQ(S("junk")->longLongValue(), 0);
  EXPECT_EQ(S("12")->unsignedLongLongValue(), 12u);
}

// Reading stops at the first character that cannot continue the number, so "-1e3xyz" is -1000. The
// integer parser is stricter and refuses "12a".
TEST(ZStringTest, DoubleValueReadsTheLeadingNumber) {
  EXPECT_DOUBLE_EQ(S(" 3.25")->doubleValue(), 3.25);
  EXPECT_DOUBLE_EQ(S("-1e3xyz")->doubleValue(), -1000.0);
  EXPECT_DOUBLE_EQ(S("+0.5")->doubleValue(), 0.5);
  EXPECT_DOUBLE_EQ(S("abc")->doubleValue(), 0.0);
  // Two signs make no number.
  EXPECT_EQ(S("+-5")->doubleValue(), 0.0);
  EXPECT_EQ(S("+-1e3")->doubleValue(), 0.0);
  EXPECT_EQ(S("++5")->doubleValue(), 0.0);
  // Text without a number still reports success and writes 0 over the 1, so the result code cannot
  // tell "abc" from "0".
  double d = 1;
  EXPECT_EQ(int32_t(S("abc")->getDouble(&d)), 0);
  EXPECT_EQ(d, 0.0);
}

// A number beyond the double range reads as an infinity of its sign, not as
// a plausible 0, so callers can tell it from a real zero; one too small for
// the range reads as zero.
TEST(ZStringTest, DoubleValueBeyondTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last row is the largest finite double and must come back exactly, while 2e308, with the
  // same exponent, is already out of range.
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"1e999", inf},      {"-1e999", -inf},     {"+1e400x", inf},
               {"2e308", inf},      {"1e-999", 0.0},      {"-1e-999", -0.0},
               {"1.7976931348623157e308", 1.7976931348623157e308}};
  for (const Case& c : cases) {
    double d = 1;
    EXPECT_EQ(S(c.text)->getDouble(&d), kZResultOK) << c.text;
    EXPECT_EQ(d, c.want) << c.text;
    // -0.0 equals 0.0, so the comparison above accepts either zero; the sign bit shows that
    // "-1e-999" keeps its minus.
    EXPECT_EQ(std::signbit(d), std::signbit(c.want)) << c.text;
  }
}

// Without the numeric option "a10" sorts before "a9" because '1' is below '9'; with it the digit
// runs are compared by value and 10 beats 9. "v007" and "v7" then compare as 0, so a result of 0
// does not mean identical text.
TEST(ZStringTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    ZStringCompareOptions options;
    int expected;
  } cases[] = {
      {"ab", "abc", 0, -1},
      {"abc", "ab", 0, 1},
      {"abc", "abc", 0, 0},
      {"ABC", "abc", 0, -1},
      {"ABC", "abc", kZStringCompareCaseInsensitive, 0},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", kZStringCompareCaseInsensitive, 0},  // Été
      {"a10", "a9", 0, -1},
      {"a10", "a9", kZStringCompareNumeric, 1},
      {"file2.txt", "file10.txt", kZStringCompareNumeric, -1},
      {"v007", "v7", kZStringCompareNumeric, 0},
      {"A10", "a9", kZStringCompareNumeric | kZStringCompareCaseInsensitive, 1},
      {"\xEF\xBF\xBD", "\xF0\x9F\x98\x80", 0, -1},  // code point order, not unit order
  };
  // In the last row U+FFFD comes before U+1F600. Comparing raw units would turn that round, since
  // the emoji starts with D83D, which is below FFFD.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(S(c.a)->compare(S(c.b), c.options), c.expected);
  }
  // Location 1 and length 2 select "ab" out of "xaby", and just that part is compared with the
  // other string.
  EXPECT_EQ(S("xaby")->compare(S("ab"), 0, 1, 2), 0);
  EXPECT_EQ(ZString::compareStrings(nullptr, nullptr), 0);
  // Null sorts before a string, and the sign flips when the arguments swap, so a sort that meets
  // nulls keeps a consistent order.
  EXPECT_EQ(ZString::compareStrings(nullptr, S("a")), -1);
  EXPECT_EQ(ZString::compareStrings(S("a"), nullptr), 1);
  EXPECT_EQ(S("b")->compareCString("a", kZStringEncodingUTF8) > 0, true);
}

// Backwards picks the last match. Anchored accepts a match just at the start, or just at the end
// when combined with backwards. An empty needle is not found. Locations count UTF-16 units: the
// emoji takes two, so 'z' is at 3.
TEST(ZStringTest, Search) {
  struct Case {
    const char* hay;
    const char* needle;
    ZStringCompareOptions options;
    uint64_t location;
    uint64_t length;
  } cases[] = {
      {"hello world", "o", 0, 4, 1},
      {"hello world", "o", kZStringCompareBackwards, 7, 1},
      {"hello world", "WORLD", kZStringCompareCaseInsensitive, 6, 5},
      {"hello world", "world", kZStringCompareAnchored, ZNotFound, 0},
      {"hello world", "hello", kZStringCompareAnchored, 0, 5},
      {"hello world", "world", kZStringCompareAnchored | kZStringCompareBackwards, 6, 5},
      {"hello world", "hello", kZStringCompareAnchored | kZStringCompareBackwards, ZNotFound, 0},
      {"hello world", "xyz", 0, ZNotFound, 0},
      {"hello world", "", 0, ZNotFound, 0},
      {"a\xF0\x9F\x98\x80z", "z", 0, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hay) + " / " + c.needle);
    ZRange r = S(c.hay)->rangeOfString(S(c.needle), c.options);
    EXPECT_EQ(r.location, c.location);
    EXPECT_EQ(r.length, c.length);
  }
  // The range covers "bcabc" and the match is reported at 3, counted from the start of the whole
  // string and not of the range. With length 4 the range ends before the final 'c', so the match
  // no longer fits.
  ZRange inside = S("abcabc")->rangeOfString(S("abc"), 0, 1, 5);
  EXPECT_EQ(inside.location, 3u);
  ZRange outside = S("abcabc")->rangeOfString(S("abc"), 0, 1, 4);
  EXPECT_EQ(outside.location, ZNotFound);
  EXPECT_EQ(S("x")->rangeOfString(nullptr).location, ZNotFound);
  // The marker is 2^63 - 1 and not all ones, so a comparison with uint64_t(-1) would miss it.
  EXPECT_EQ(ZNotFound, 9223372036854775807ull);

  EXPECT_TRUE(S("prefix.txt")->hasPrefix(S("pre")));
  EXPECT_FALSE(S("prefix.txt")->hasPrefix(S("txt")));
  EXPECT_TRUE(S("prefix.txt")->hasSuffix(S(".txt")));
  // An empty prefix answers false, in line with the search, which does not find an empty needle.
  EXPECT_FALSE(S("prefix.txt")->hasPrefix(S("")));
}

TEST(ZStringTest, ReplaceOccurrences) {
  ZSmartPtr<ZMutableString> m = M("aXa");
  EXPECT_EQ(m->replaceOccurrencesOfString(S("a"), S("bb"), 0), 2u);
  EXPECT_EQ(U8(m), "bbXbb");

  // Matches do not overlap: "aa" is taken at 0 and then at 2, which makes two replacements and not
  // three.
  m = M("aaaa");
  EXPECT_EQ(m->replaceOccurrencesOfString(S("aa"), S("b"), 0), 2u);
  EXPECT_EQ(U8(m), "bb");

  // The range covers units 2 to 4, "a-a". Both letters in it go, the dash stays, and the outer
  // letters are untouched.
  m = M("a-a-a-a");
  EXPECT_EQ(m->replaceOccurrencesOfString(S("a"), S(""), 0, 2, 3), 2u);
  EXPECT_EQ(U8(m), "a---a");

  m = M("abc");
  // An empty needle matches nowhere, so the count is 0 and nothing is inserted between the units.
  EXPECT_EQ(m->replaceOccurrencesOfString(S(""), S("x"), 0), 0u);
  EXPECT_EQ(U8(m), "abc");

  ZSmartPtr<ZString> s;
  S("one two two")->stringByReplacingOccurrencesOfString(s, S("two"), S("2"));
  EXPECT_EQ(U8(s), "one 2 2");
  EXPECT_FALSE(isMutableInstance(s));
  // Location 1 and length 3 cover "ell", so 'h' + "ipp" + 'o' gives "hippo".
  S("hello")->stringByReplacingCharactersInRange(s, 1, 3, S("ipp"));
  EXPECT_EQ(U8(s), "hippo");
}

TEST(ZStringTest, Editing) {
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  m->appendUTF8String("world");
  m->insertString(S("hello "), 0);
  // An index past the end is clipped to the end, so the mark is appended.
  m->insertString(S("!"), 99);
  EXPECT_EQ(U8(m), "hello world!");
  m->deleteCharactersInRange(5, 6);
  EXPECT_EQ(U8(m), "hello!");
  m->replaceCharactersInRange(0, 1, S("J"));
  EXPECT_EQ(U8(m), "Jello!");
  m->appendSubstring(S("abcdef"), 2, 2);
  // A length of 0 appends nothing; it does not stand for the rest of the string.
  m->appendSubstring(S("abcdef"), 4, 0);
  EXPECT_EQ(U8(m), "Jello!cd");
  // The source is the string being grown. The eight units to add must be settled before the length
  // or the buffer changes, or the copy would read moved or newly added text.
  m->appendString(m);
  EXPECT_EQ(U8(m), "Jello!cdJello!cd");
  m->setString(S("new"));
  EXPECT_EQ(U8(m), "new");
  m->appendString(nullptr);
  m->deleteAllCharacters();
  EXPECT_EQ(m->length(), 0u);

  ZSmartPtr<ZString> s;
  S("abc")->stringByAppendingString(s, S("def"));
  EXPECT_EQ(U8(s), "abcdef");
  S("abcdef")->substringWithRange(s, 2, 3);
  EXPECT_EQ(U8(s), "cde");
  S("abcdef")->substringWithRange(s, 4, 100);
  EXPECT_EQ(U8(s), "ef");
  S("abcdef")->substringFromIndex(s, 4);
  EXPECT_EQ(U8(s), "ef");
  S("abcdef")->substringToIndex(s, 2);
  EXPECT_EQ(U8(s), "ab");
  // Past the end a zero unit comes back, the same as for a stored zero character, so length() is
  // needed to tell the two apart.
  EXPECT_EQ(S("ab")->characterAtIndex(5), 0);
}

// Every edit clips its range to the text, and a C string asked for after
// the edit shows the edited text, not the one converted before it.
TEST(ZStringTest, EditsClipRangesAndRefreshConversions) {
  // Replacing at 7 in "abc" clips to an empty range at the end, so "X" is appended; deleting at 10
  // removes nothing.
  struct Case {
    const char* name;
    const char* start;
    std::function<void(ZMutableString*)> edit;
    const char* expected;
  } cases[] = {
      {"delete past the end", "abc", [](ZMutableString* m) { m->deleteCharactersInRange(10, 2); },
       "abc"},
      {"delete running over", "abc", [](ZMutableString* m) { m->deleteCharactersInRange(1, 100); },
       "a"},
      {"replace past the end", "abc",
       [](ZMutableString* m) { m->replaceCharactersInRange(7, 3, S("X")); }, "abcX"},
      {"trim", "  x y \t", [](ZMutableString* m) { m->trimWhitespace(); }, "x y"},
      {"uppercase", "abc", [](ZMutableString* m) { m->uppercase(); }, "ABC"},
      {"lowercase", "ABC", [](ZMutableString* m) { m->lowercase(); }, "abc"},
      {"insert", "ac", [](ZMutableString* m) { m->insertString(S("b"), 1); }, "abc"},
      {"append character", "ab", [](ZMutableString* m) { m->appendCharacter(u'c'); }, "abc"},
      {"append bytes", "ab", [](ZMutableString* m) { m->appendUTF8Bytes("c", 1); }, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableString> m = M(c.start);
    // This conversion gives the edit something to invalidate. Without it the check after the edit
    // could not reveal a stale C string.
    ASSERT_STREQ(m->UTF8String(), c.start);
    c.edit(m.get());
    EXPECT_STREQ(m->UTF8String(), c.expected);
  }
}

// What precedes the bad sequence stays, and the rest is dropped even when it is valid: "ab", FF,
// "cd" gives "ab". A character cut off by the end of the input counts as bad too.
TEST(ZStringTest, AppendUTF8BytesStopsAtTheFirstBadSequence) {
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {"ab\xC3\xA9", "ab\xC3\xA9"},
      {"ab\xFF" "cd", "ab"},
      {"ab\xC3", "ab"},
      {"ab\xF8\x88\x80\x80\x80" "cd", "ab"},
      {"ab\xC0\x80" "cd", "ab"},
      {"ab\x80" "cd", "ab"},
      {"\x80" "ab", ""},
      {"\xC3\xA9\xF0\x9F\x98\x80" "cd", "\xC3\xA9\xF0\x9F\x98\x80" "cd"},
      {"ab\xF0\x9F\x98", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ZSmartPtr<ZMutableString> m;
    ZMutableString::create(m);
    // Exactly the bytes, with no terminator after them to read by mistake.
    std::unique_ptr<char[]> exact(new char[c.in.size()]);
    std::memcpy(exact.get(), c.in.data(), c.in.size());
    m->appendUTF8Bytes(exact.get(), c.in.size());
    EXPECT_EQ(U8(m), c.text);
  }
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  // A null pointer adds nothing, even with a count that is not zero.
  m->appendUTF8Bytes(nullptr, 4);
  EXPECT_EQ(U8(m), "");
}

// Long ASCII runs are widened in blocks and text is decoded in pieces of
// 512 bytes: a non-ASCII or bad byte on either side of a block or piece
// edge, after text already there, loses or moves nothing.
TEST(ZStringTest, AppendUTF8BytesAcrossLongASCIIRuns) {
  const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
  for (size_t run :
       {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 509, 510, 511, 512, 1000}) {
    // The prefix moves the place of writing four units along, so the runs are also tried away from
    // the start of the buffer.
    for (const std::string& prefix : {std::string(), std::string("pre:")}) {
      SCOPED_TRACE(std::to_string(run) + " after '" + prefix + "'");
      std::string a, b;
      for (size_t i = 0; i < run; ++i) {
        // The characters rise in a and fall in b in cycles of 90, all printable ASCII. A shifted,
        // repeated or lost block therefore changes the text, which a run of one letter could hide.
        a += char('!' + i % 90);
        b += char('~' - i % 90);
      }
      struct Case {
        std::string in;
        std::string text;
      } cases[] = {
          {a, a},
          {a + e + b, a + e + b},
          {a + emoji + b + e, a + emoji + b + e},
          {a + "\xFF" + b, a},
          {a + e + b + "\xC3", a + e + b},
      };
      for (const auto& c : cases) {
        ZSmartPtr<ZMutableString> m;
        ZMutableString::create(m);
        m->appendUTF8String(prefix.c_str());
        std::unique_ptr<char[]> exact(new char[c.in.size()]);
        std::memcpy(exact.get(), c.in.data(), c.in.size());
        m->appendUTF8Bytes(exact.get(), c.in.size());
        // Marks where the next append lands: a wrong length or leftover units after a bad byte
        // would show up between the text and the "!".
        m->appendUTF8Bytes("!", 1);
        EXPECT_EQ(U8(m), prefix + c.text + "!");
      }
    }
  }
}

TEST(ZStringTest, ChainingAppenders) {
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  // The static appenders return the string they wrote to, so the nested calls take effect from the
  // inside out: -5, INT64_MIN, UINT64_MAX, then "(null)" for the missing object.
  ZMutableString::appendObjectDescription(
      ZMutableString::appendULongLong(
          ZMutableString::appendInt64(ZMutableString::appendInt(m, -5), INT64_MIN), UINT64_MAX),
      nullptr);
  EXPECT_EQ(U8(m), "-5-922337203685477580818446744073709551615(null)");
  ZMutableString::appendObjectDescription(m, S("!"));
  EXPECT_EQ(U8(m), "-5-922337203685477580818446744073709551615(null)!");
}

TEST(ZStringTest, CaseMappingAndTrimming) {
  ZSmartPtr<ZString> s;
  S("\xC3\x80" "BC")->lowercaseString(s);  // ÀBC
  EXPECT_EQ(U8(s), "\xC3\xA0" "bc");
  // Case mapping can change the length: six units become seven because the sharp s maps to SS.
  // Indexes taken before the mapping may not fit the result.
  S("stra\xC3\x9F" "e")->uppercaseString(s);  // straße
  EXPECT_EQ(U8(s), "STRASSE");
  // C2 A0 is a no-break space and is trimmed like the other blanks, while the space between 'x'
  // and 'y' stays.
  S(" \t\n x y \xC2\xA0\r")->stringByTrimmingWhitespace(s);
  EXPECT_EQ(U8(s), "x y");
  S("   ")->stringByTrimmingWhitespace(s);
  EXPECT_EQ(U8(s), "");
}

TEST(ZStringTest, NormalizationForms) {
  const char* composed = "\xC3\xA9";     // é
  const char* decomposed = "e\xCC\x81";  // e + combining acute
  const char* ligature = "\xEF\xAC\x81"; // ﬁ
  ZSmartPtr<ZString> s;
  S(composed)->decomposedStringWithCanonicalMapping(s);
  EXPECT_EQ(U8(s), decomposed);
  // This result is an editable instance, unlike the one from stringByReplacingOccurrencesOfString,
  // so a holder cannot count on its text staying fixed.
  EXPECT_TRUE(isMutableInstance(s));
  S(decomposed)->precomposedStringWithCanonicalMapping(s);
  EXPECT_EQ(U8(s), composed);
  // The ligature has just a compatibility mapping, so the canonical form leaves it as it is. The
  // compatibility form splits it into "fi", and composing again would not bring the ligature back.
  S(ligature)->decomposedStringWithCanonicalMapping(s);
  EXPECT_EQ(U8(s), ligature);
  S(ligature)->decomposedStringWithCompatibilityMapping(s);
  EXPECT_EQ(U8(s), "fi");
  S("\xE2\x91\xA0" "e\xCC\x81")->precomposedStringWithCompatibilityMapping(s);  // ① é
  EXPECT_EQ(U8(s), std::string("1") + composed);
}

TEST(ZStringTest, PercentEscapes) {
  ZSmartPtr<ZString> s;
  // Slash, colon and space are escaped, but ? = & # pass through. The percent sign must become
  // %25, or a literal "%41" would come back as 'A'. The accented letter is escaped as its two
  // UTF-8 bytes.
  S("a b/c:d?e=f&g#h%\xC3\xA9")->stringByAddingPercentEscapes(s);
  EXPECT_EQ(U8(s), "a%20b%2Fc%3Ad?e=f&g#h%25%C3%A9");
  s->stringByRemovingPercentEscapes(s);
  EXPECT_EQ(U8(s), "a b/c:d?e=f&g#h%\xC3\xA9");

  // A zero character is escaped like any other control byte, and comes back.
  ZSmartPtr<ZMutableString> m = M("a");
  m->appendCharacter(0);
  m->appendCharacter(u'\x01');
  m->appendCharacter(u'b');
  m->stringByAddingPercentEscapes(s);
  EXPECT_EQ(U8(s), "a%00%01b");
  s->stringByRemovingPercentEscapes(s);
  ASSERT_TRUE(s);
  // The strings themselves are compared, since a C string comparison would end at the zero
  // character and miss what follows it.
  EXPECT_TRUE(s->isEqual(m.get()));

  // The first three are malformed escapes. The last two are well formed, but their bytes are not
  // valid UTF-8: a lead byte alone and an overlong slash. Either way the result is null, not a
  // partly unescaped text.
  for (const char* bad : {"%zz", "%4", "x%", "%C3", "%C0%AF"}) {
    SCOPED_TRACE(bad);
    S(bad)->stringByRemovingPercentEscapes(s);
    EXPECT_FALSE(s);
  }
}

struct PathCase {
  const char* in;
  const char* expected;
};

// Runs one path method over its table. The method must be const and deliver its result through a
// single out parameter. The string made from c.in is a temporary that lives until the call ends,
// while out holds its own reference to the result.
void checkPaths(void (ZString::*op)(ZSmartPtr<ZString>&) const,
                std::initializer_list<PathCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ZSmartPtr<ZString> out;
    (S(c.in).get()->*op)(out);
    EXPECT_EQ(U8(out), c.expected);
  }
}

TEST(ZStringTest, PathOperations) {
  // Repeated and trailing slashes are dropped first: "//a//b//" counts as "/a/b" and gives "/a".
  // The root stays the root, and a bare name leaves an empty string.
  checkPaths(&ZString::stringByDeletingLastPathComponent,
             {{"/a/b/c", "/a/b"}, {"/a", "/"}, {"a", ""}, {"\\", "\\"}, {"/", "/"},
              {"a/b", "a"}, {"a/b/", "a"}, {"//a//b//", "/a"}, {"", ""}});
  // Just the last extension goes, and a dot in a directory name is no extension, so "a.b/c" stays
  // whole. A trailing slash is dropped along the way.
  checkPaths(&ZString::stringByDeletingPathExtension,
             {{"/x/archive.tar.gz", "/x/archive.tar"}, {"a.b/c", "a.b/c"}, {"a.b/c.d", "a.b/c"},
              {"noext", "noext"}, {"dir/file.txt/", "dir/file"}});
  checkPaths(&ZString::lastPathComponent,
             {{"/x/archive.tar.gz", "archive.tar.gz"}, {"/", "/"}, {"", ""}, {"a/b/", "b"}});
  // "file." and "plain" both give an empty extension, so the result does not reveal whether a dot
  // was there.
  checkPaths(&ZString::pathExtension,
             {{"/x/archive.tar.gz", "gz"}, {"file.", ""}, {"a.b/c", ""}, {"plain", ""}});
  checkPaths(&ZString::stringByStandardizingPath,
             {{"//a///b//", "/a/b"}, {"a//b/", "a/b"}, {"/", "/"}});

  ZSmartPtr<ZString> s;
  S("/a/b")->pathWithSeparator(s, S("\\"));
  EXPECT_EQ(U8(s), "\\a\\b");
  // Doubled and trailing slashes vanish before the separator is swapped, so "a//b/" becomes "a:b"
  // and not "a::b:".
  S("a//b/")->pathWithSeparator(s, S(":"));
  EXPECT_EQ(U8(s), "a:b");

  S("a")->stringByAppendingPathComponent(s, S("b"));
  EXPECT_EQ(U8(s), "a/b");
  S("a/")->stringByAppendingPathComponent(s, S("b"));
  EXPECT_EQ(U8(s), "a/b");
  // A slash that ends the base is not doubled, but one that starts the component is kept, which
  // leaves "a//b".
  S("a")->stringByAppendingPathComponent(s, S("/b"));
  EXPECT_EQ(U8(s), "a//b");
  S("")->stringByAppendingPathComponent(s, S("b"));
  EXPECT_EQ(U8(s), "b");

  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  // Appending in place to an empty string yields "/x", whereas stringByAppendingPathComponent
  // gives a bare "b". The two forms are not interchangeable for an empty base.
  m->appendPathComponent(S("x"));
  EXPECT_EQ(U8(m), "/x");
  m = M("/a/b");
  m->deleteLastPathComponent();
  EXPECT_EQ(U8(m), "/a");
  m = M("/");
  m->deleteLastPathComponent();
  EXPECT_EQ(U8(m), "/");
  // In place, a bare name is left alone, whereas stringByDeletingLastPathComponent turns "a" into
  // an empty string. A loop that waits for the text to become empty would not end here.
  m = M("plain");
  m->deleteLastPathComponent();
  EXPECT_EQ(U8(m), "plain");
}

// File names can be arbitrary bytes, so those that do not decode have to survive the way into
// units and back. If they were replaced, the file could not be opened by the name that was read.
TEST(ZStringTest, FileSystemRepresentationRoundTripsAnyBytes) {
  const std::string names[] = {
      "plain.txt",
      "caf\xC3\xA9/\xF0\x9F\x98\x80",
      "latin1-\xE9t\xE9",          // not UTF-8
      "\xFF\xFE\x80",              // nothing decodes
      "\xED\xA0\x80-surrogate",    // an encoded surrogate is escaped byte by byte
      "\xC0\xAF-overlong",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ZSmartPtr<ZString> s;
    ZString::stringWithFileSystemRepresentation(s, name.data(), name.size());
    ASSERT_TRUE(s);
    const char* back = s->fileSystemRepresentation();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), name);
  }
  ZSmartPtr<ZString> valid;
  ZString::stringWithFileSystemRepresentation(valid, "caf\xC3\xA9", 5);
  EXPECT_EQ(U8(valid), "caf\xC3\xA9");

  // Conversions of other kinds in between: each hands out its own bytes.
  // 0x10001 is an unlisted number, so Mac Roman.
  const ZStringEncoding unlisted = 0x10001;
  const ZSmartPtr<ZString> accented = S("caf\xC3\xA9");
  EXPECT_STREQ(accented->cString(unlisted), "caf\x8E");
  EXPECT_STREQ(accented->fileSystemRepresentation(), "caf\xC3\xA9");
  EXPECT_STREQ(accented->cString(unlisted), "caf\x8E");

  // A zero unit would end the C path early and name a different file, so the conversion gives
  // null. The explicit count of 2 is what gets the zero into the string.
  const char16_t withZero[] = {u'a', 0};
  ZSmartPtr<ZMutableString> m;
  ZMutableString::create(m);
  m->appendCharacters(withZero, 2);
  EXPECT_EQ(m->fileSystemRepresentation(), nullptr);
  // The encoded surrogate in the table above survived because its bytes are escaped on the way in.
  // A bare D800 unit is no such escape and is refused.
  const char16_t loneHigh[] = {u'a', 0xD800, 0};
  ZSmartPtr<ZString> s;
  ZString::stringWithCharacters(s, loneHigh);
  EXPECT_EQ(s->fileSystemRepresentation(), nullptr);
}

}  // namespace

namespace {

// Callers often write the result over the string they started from.
TEST(ZStringTest, ResultsMayReplaceTheirOwnSource) {
  ZSmartPtr<ZString> s = S("a b");
  // The out pointer also holds the source, so a method must finish reading before it lets go of
  // the old string. The text goes "a%20b", "a b", "A B", "A BA B", " BA B" and then " BA B/ BA B".
  s->stringByAddingPercentEscapes(s);
  s->stringByRemovingPercentEscapes(s);
  s->uppercaseString(s);
  s->stringByAppendingString(s, s);
  s->substringFromIndex(s, 1);
  s->stringByAppendingPathComponent(s, s);
  EXPECT_EQ(U8(s), " BA B/ BA B");
  // The bytes passed in belong to the string about to be replaced; releasing it first would leave
  // the decoder reading freed memory.
  ZString::stringWithUTF8String(s, s->UTF8String());
  ZString::stringWithFormat(s, s, 0);
  EXPECT_EQ(U8(s), " BA B/ BA B");

  ZSmartPtr<ZMutableString> m = M("x");
  ZMutableString::stringWithString(m, m);
  mutableCopyAsMutableString(m, m);
  EXPECT_EQ(U8(m), "x");
}

}  // namespace

namespace {

// Elements must be strings, as the cast's result is used unchecked. The objects are borrowed from
// the array, and their text is copied out so that it no longer depends on it.
std::vector<std::string> texts(const ZArray* array) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < array->count(); ++i)
    out.push_back(zCast<ZString>(array->objectAtIndexUnretained(i))->stdString());
  return out;
}

// A separator at the end adds no empty piece, but one at the start or next to another does: ","
// gives one empty piece and "a,b," gives two pieces. Joining the pieces therefore does not always
// restore the text. Empty text gives an empty array, not null.
TEST(ZStringTest, ComponentsSeparatedByString) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ",", {}},
      {",", ",", {""}},
      {"a,b,", ",", {"a", "b"}},
      {",a", ",", {"", "a"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"abc", ",", {"abc"}},
      {"a::b::c", "::", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZSmartPtr<ZArray> pieces;
    S(c.text)->componentsSeparatedByString(pieces, S(c.separator));
    ASSERT_TRUE(pieces);
    EXPECT_EQ(texts(pieces), c.pieces);
  }
}

// A leading slash becomes a component of its own, which keeps "/a/b" distinct from "a/b". Runs of
// slashes leave no empty parts, unlike a split at "/".
TEST(ZStringTest, PathComponents) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;
  } cases[] = {
      {"//a///b//", {"/", "a", "b"}},
      {"/a/b", {"/", "a", "b"}},
      {"a/b/", {"a", "b"}},
      {"/", {"/"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ZSmartPtr<ZArray> parts;
    S(c.path)->pathComponents(parts);
    ASSERT_TRUE(parts);
    EXPECT_EQ(texts(parts), c.parts);
  }
}

TEST(ZStringTest, DataUsingEncodingWritesNoByteOrderMark) {
  struct Case {
    const char* text;
    ZStringEncoding encoding;
    const char* expected;  // null: no lossless conversion
    // Given separately because the UTF-16 bytes contain zeros: "AB" takes four bytes, and a C
    // string would end after the first.
    size_t length;
  } cases[] = {
      {"AB", kZStringEncodingUTF8, "AB", 2},
      {"AB", kZStringEncodingUTF16LE, "A\x00" "B\x00", 4},
      {"\xC3\xA9", kZStringEncodingUTF8, "\xC3\xA9", 2},
      {"\xC3\xA9", kZStringEncodingASCII, nullptr, 0},
      {"", kZStringEncodingUTF8, "", 0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZData> data;
    S(c.text)->dataUsingEncoding(data, c.encoding);
    // A refused conversion gives null data, while empty text gives a real object of length 0. The
    // row without an expectation stops here, before data is dereferenced.
    if (!c.expected) {
      EXPECT_FALSE(data) << c.text;
      continue;
    }
    ASSERT_TRUE(data) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
              std::string(c.expected, c.length));
  }
}

TEST(ZStringTest, UnicodeDataCarriesAByteOrderMarkAndReadsBack) {
  // Without the mark the reader takes big-endian units, so the bytes of a
  // little-endian host would come back as other characters.
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"AB", bytes({0xFF, 0xFE, 'A', 0, 'B', 0})},
      {"\xF0\x9F\x98\x80", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE})},
      {"", bytes({0xFF, 0xFE})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZSmartPtr<ZData> data;
    S(c.text)->dataUsingEncoding(data, kZStringEncodingUnicode);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
              c.expected);
    ZSmartPtr<ZString> back;
    // Reading with the same encoding takes the mark off again, so the two bytes written for empty
    // text come back as empty.
    ZString::stringWithData(back, data, kZStringEncodingUnicode);
    ASSERT_TRUE(back);
    EXPECT_EQ(U8(back), c.text);
  }
}

TEST(ZStringTest, StringsFromDataAndFiles) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "\xFF\xFE" "A\x00", 4);
  ZSmartPtr<ZString> s;
  ZString::stringWithData(s, data, kZStringEncodingUnicode);
  EXPECT_EQ(U8(s), "A");
  ZSmartPtr<ZMutableString> m;
  // With the byte order named, the mark is not removed: the same four bytes give two units, U+FEFF
  // and 'A', where the call above gave just "A".
  ZMutableString::createWithData(m, data, kZStringEncodingUTF16LE);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length(), 2u);
  ZString::stringWithData(s, nullptr, kZStringEncodingUTF8);
  EXPECT_FALSE(s);

  // mkdtemp writes the unique name over the X's, so the template has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/zstring-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/text.txt";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("caf\xC3\xA9\n", f);
  fclose(f);
  ZString::stringWithContentsOfFile(s, S(path.c_str()), kZStringEncodingUTF8);
  EXPECT_EQ(U8(s), "caf\xC3\xA9\n");
  // s still holds the text just loaded, so the null shows that a failed decode clears it. The
  // accented letter is what ASCII refuses.
  ZString::stringWithContentsOfFile(s, S(path.c_str()), kZStringEncodingASCII);
  EXPECT_FALSE(s);
  ZString::stringWithContentsOfFile(s, S((path + ".missing").c_str()), kZStringEncodingUTF8);
  EXPECT_FALSE(s);
  // rmdir removes empty directories only, so the file has to go first.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
