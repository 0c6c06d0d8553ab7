/*
 * Checks the UTF-8 and UTF-16 conversions at their edges: ill-formed input, terminators, full
 * output buffers, surrogate pairs and bad arguments. The decoder table runs through toUtf16, which
 * measures and then converts, so each row also proves that both calls agree. The other tests call
 * the sized functions directly to see where they cut, and the allocating ones to see who owns the
 * buffer afterwards. Buffers returned by the allocating functions are released with free().
 */
#include "rdp/compat/CompatUnicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Units = std::vector<char16_t>;
using Bytes = std::vector<uint8_t>;

// Converts the bytes (no terminator) and answers the units produced; the
// count asked first must agree with what is written.
Units toUtf16(const Bytes& bytes) {
  const char* source = reinterpret_cast<const char*>(bytes.data());
  int length = static_cast<int>(bytes.size());
  int needed = utf8ToUtf16Units(CP_UTF8, 0, source, length, nullptr, 0);
  // One unit more than there are bytes, so the output is never the reason for a stop. It also
  // keeps the size above 0, which would turn the second call into another measuring one.
  Units out(bytes.size() + 1, 0xFFFF);
  int written = utf8ToUtf16Units(CP_UTF8, 0, source, length, out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(needed, written);
  out.resize(static_cast<size_t>(written));
  return out;
}

// Rows from Markus Kuhn's UTF-8 decoder stress test, by its sections. Each
// sits between "a" and "z", so that a stop shows as the units before it.
TEST(CompatUnicodeTest, KuhnStressTestRows) {
  // For a row that stops, decoded is empty: the bad sequence leaves nothing behind, not even a
  // replacement character.
  struct Row {
    const char* section;
    Bytes bytes;
    Units decoded;  // what comes between "a" and "z"; a stop drops the "z"
    bool stops;
  };
  // Neighbouring rows pin the limits from both sides: F4 8F BF BF is U+10FFFF and decodes to a
  // pair, while F4 90 80 80 is one above it and stops. Noncharacters such as U+FFFE are
  // well-formed and must pass.
  const Row rows[] = {
      {"1 Greek kosme", {0xCE, 0xBA, 0xE1, 0xBD, 0xB9, 0xCF, 0x83, 0xCE, 0xBC, 0xCE, 0xB5},
       {0x03BA, 0x1F79, 0x03C3, 0x03BC, 0x03B5}, false},
      {"2.1.2 first of two bytes U+0080", {0xC2, 0x80}, {0x0080}, false},
      {"2.1.3 first of three bytes U+0800", {0xE0, 0xA0, 0x80}, {0x0800}, false},
      {"2.1.4 first of four bytes U+10000", {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}, false},
      {"2.1.5 five bytes", {0xF8, 0x88, 0x80, 0x80, 0x80}, {}, true},
      {"2.1.6 six bytes", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {}, true},
      {"2.2.1 last of one byte U+007F", {0x7F}, {0x007F}, false},
      {"2.2.2 last of two bytes U+07FF", {0xDF, 0xBF}, {0x07FF}, false},
      {"2.2.3 last of three bytes U+FFFF", {0xEF, 0xBF, 0xBF}, {0xFFFF}, false},
      {"2.2.4 last of four bytes U+1FFFFF", {0xF7, 0xBF, 0xBF, 0xBF}, {}, true},
      {"2.2.5 last of five bytes", {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}, {}, true},
      {"2.2.6 last of six bytes", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {}, true},
      {"2.3.1 U+D7FF", {0xED, 0x9F, 0xBF}, {0xD7FF}, false},
      {"2.3.2 U+E000", {0xEE, 0x80, 0x80}, {0xE000}, false},
      {"2.3.3 U+FFFD", {0xEF, 0xBF, 0xBD}, {0xFFFD}, false},
      {"2.3.4 U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, false},
      {"2.3.5 U+110000", {0xF4, 0x90, 0x80, 0x80}, {}, true},
      {"3.1.1 first continuation byte", {0x80}, {}, true},
      {"3.1.2 last continuation byte", {0xBF}, {}, true},
      {"3.1.3 two continuation bytes", {0x80, 0xBF}, {}, true},
      {"3.2.1 lonely two-byte lead", {0xC0, 0x20}, {}, true},
      {"3.2.2 lonely three-byte lead", {0xE0, 0x20}, {}, true},
      {"3.2.3 lonely four-byte lead", {0xF0, 0x20}, {}, true},
      {"3.2.4 lonely five-byte lead", {0xF8, 0x20}, {}, true},
      {"3.2.5 lonely six-byte lead", {0xFC, 0x20}, {}, true},
      {"3.3.2 three bytes, last missing", {0xE0, 0x80}, {}, true},
      {"3.3.3 four bytes, last missing", {0xF0, 0x80, 0x80}, {}, true},
      {"3.3.7 U+07FF, last missing", {0xDF}, {}, true},
      {"3.3.8 U+FFFF, last missing", {0xEF, 0xBF}, {}, true},
      {"3.3.9 four bytes max, last missing", {0xF7, 0xBF, 0xBF}, {}, true},
      {"3.5.1 impossible FE", {0xFE}, {}, true},
      {"3.5.2 impossible FF", {0xFF}, {}, true},
      {"3.5.3 FE FE FF FF", {0xFE, 0xFE, 0xFF, 0xFF}, {}, true},
      {"4.1.1 overlong slash, two bytes", {0xC0, 0xAF}, {}, true},
      {"4.1.2 overlong slash, three bytes", {0xE0, 0x80, 0xAF}, {}, true},
      {"4.1.3 overlong slash, four bytes", {0xF0, 0x80, 0x80, 0xAF}, {}, true},
      {"4.1.4 overlong slash, five bytes", {0xF8, 0x80, 0x80, 0x80, 0xAF}, {}, true},
      {"4.2.1 maximum overlong, two bytes", {0xC1, 0xBF}, {}, true},
      {"4.2.2 maximum overlong, three bytes", {0xE0, 0x9F, 0xBF}, {}, true},
      {"4.2.3 maximum overlong, four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, {}, true},
      {"4.3.1 overlong NUL, two bytes", {0xC0, 0x80}, {}, true},
      {"4.3.2 overlong NUL, three bytes", {0xE0, 0x80, 0x80}, {}, true},
      {"4.3.3 overlong NUL, four bytes", {0xF0, 0x80, 0x80, 0x80}, {}, true},
      {"5.1.1 U+D800", {0xED, 0xA0, 0x80}, {}, true},
      {"5.1.4 U+DBFF", {0xED, 0xAF, 0xBF}, {}, true},
      {"5.1.5 U+DC00", {0xED, 0xB0, 0x80}, {}, true},
      {"5.1.7 U+DFFF", {0xED, 0xBF, 0xBF}, {}, true},
      {"5.2.1 U+D800 U+DC00 encoded apart", {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, {}, true},
      {"5.3.1 noncharacter U+FFFE", {0xEF, 0xBF, 0xBE}, {0xFFFE}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.section);
    // Example: the overlong slash becomes 61 C0 AF 7A and must give only "a". A decoder that
    // skipped the bad bytes would also deliver the "z" and fail the comparison. The "z" also
    // follows the truncated rows directly, so there the missing byte shows as a wrong byte and not
    // as the end of the input.
    Bytes bytes{'a'};
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    bytes.push_back('z');
    Units expected{u'a'};
    expected.insert(expected.end(), r.decoded.begin(), r.decoded.end());
    if (!r.stops) expected.push_back(u'z');
    EXPECT_EQ(toUtf16(bytes), expected);
  }
}

TEST(CompatUnicodeTest, LengthMinusOneCountsTheTerminator) {
  // C3 A9 is one character, U+00E9, and the terminator makes the second unit.
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "\xC3\xA9", -1, nullptr, 0), 2);
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "\xC3\xA9", 0, nullptr, 0), 0);
  char16_t* out = nullptr;
  ASSERT_EQ(utf8ToUtf16(CP_UTF8, 0, "\xC3\xA9", -1, &out, 0), 2);
  EXPECT_EQ(out[0], 0x00E9);
  EXPECT_EQ(out[1], 0);
  std::free(out);
  // Two bytes for U+00E9 and one for the terminator.
  EXPECT_EQ(utf16ToUtf8Bytes(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
}

TEST(CompatUnicodeTest, OverlongStartGivesNothing) {
  // The length of 2 is explicit because the ill-formed pair is the whole source; with nothing
  // produced before it, measuring gives 0 and the allocating call stops before it makes a buffer.
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "\xC0\x80", 2, nullptr, 0), 0);
  char16_t* out = nullptr;
  EXPECT_EQ(utf8ToUtf16(CP_UTF8, 0, "\xC0\x80", 2, &out, 0), 0);
  EXPECT_EQ(out, nullptr);
  // A text that stops early into a buffer of its full size: 0, and the
  // buffer made for it is gone (the sanitizer sees no leak).
  EXPECT_EQ(utf8ToUtf16(CP_UTF8, 0, "ab\xC0\x80", 4, &out, 4), 0);
  EXPECT_EQ(out, nullptr);
}

// U+1F600 lies above U+FFFF, so its four UTF-8 bytes become the pair D83D DE00, and the way back
// must join the pair into the same four bytes. Encoding each half by itself would give six.
TEST(CompatUnicodeTest, SupplementaryCharacterRoundTrips) {
  const char smile[] = "\xF0\x9F\x98\x80";
  char16_t* units = nullptr;
  ASSERT_EQ(utf8ToUtf16(CP_UTF8, 0, smile, 4, &units, 0), 2);
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
  char* back = nullptr;
  // The two units carry no terminator, so the count is 4 and the zero that EXPECT_STREQ relies on
  // is the extra byte of the made buffer.
  ASSERT_EQ(utf16ToUtf8(CP_UTF8, 0, units, 2, &back, 0), 4);
  EXPECT_STREQ(back, smile);  // the made buffer is terminated
  std::free(units);
  std::free(back);
}

// A short output is no error in the sized functions: they answer the count of whole characters
// that fit. In the second case 61 C3 A9 is cut at 2 and steps back to 1; in the third, four bytes
// cut at 3 step back to 0.
TEST(CompatUnicodeTest, FullOutputStopsBeforeACharacterThatDoesNotFit) {
  struct Case {
    const char* name;
    std::u16string source;
    int size;
    std::string bytes;
  };
  const Case toUtf8[] = {
      {"room for all", u"a\u00E9", 3, "a\xC3\xA9"},
      {"half of a two-byte character", u"a\u00E9", 2, "a"},
      {"three of a four-byte character", u"\U0001F600", 3, ""},
  };
  for (const Case& c : toUtf8) {
    SCOPED_TRACE(c.name);
    char out[8] = {};
    int n = utf16ToUtf8Bytes(CP_UTF8, 0, c.source.data(), static_cast<int>(c.source.size()), out,
                             c.size, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
  }
  char16_t units[4] = {};
  // The source makes three units: a, D83D, DE00. A size of 2 would end on the high half, so only
  // "a" is delivered; a size of 3 holds the whole pair.
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, units, 2), 1);
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, units, 3), 3);
}

// In the three unpaired cases the conversion keeps the "a" before the bad unit and drops
// everything from there on, including the valid "b" after it.
TEST(CompatUnicodeTest, UnpairedSurrogatesStopTheWayBack) {
  struct Case {
    const char* name;
    std::u16string units;
    // The first expected text is split before its "b", since \x80b would be read as one
    // hexadecimal escape.
    std::string bytes;
  };
  const Case cases[] = {
      {"pair", {u'a', 0xD83D, 0xDE00, u'b'}, "a\xF0\x9F\x98\x80" "b"},
      {"high at the end", {u'a', 0xD83D}, "a"},
      {"high then a letter", {u'a', 0xD83D, u'b'}, "a"},
      {"lone low", {u'a', 0xDE00, u'b'}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[16] = {};
    int n = utf16ToUtf8Bytes(CP_UTF8, 0, c.units.data(), static_cast<int>(c.units.size()), out,
                             sizeof out, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
  }
}

TEST(CompatUnicodeTest, BadArgumentsGiveZero) {
  char16_t* out = nullptr;
  EXPECT_EQ(utf8ToUtf16(CP_UTF8, 0, nullptr, -1, &out, 0), 0);
  EXPECT_EQ(utf8ToUtf16(CP_UTF8, 0, "a", -1, nullptr, 0), 0);
  // -1 is the only negative source length with a meaning; -2 must not be taken for it.
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "a", -2, nullptr, 0), 0);
  EXPECT_EQ(utf8ToUtf16Units(CP_UTF8, 0, "a", 1, nullptr, -1), 0);
  // The caller's buffer, of the size given.
  char16_t mine[3] = {1, 1, 1};
  // With both a buffer and a size the function writes in place: the pointer stays the same, and
  // the third unit keeps its 1 because neither a terminator nor anything past the size is written.
  out = mine;
  EXPECT_EQ(utf8ToUtf16(CP_UTF8, 0, "ab", 2, &out, 2), 2);
  EXPECT_EQ(out, mine);
  EXPECT_EQ(mine[2], 1);
}

}  // namespace
