#include "foundation/ZUnicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Also checks that the length-only pass agrees with the decoder.
std::u16string decode16(const std::string& in, bool* ok) {
  std::vector<char16_t> units(in.size() + 1);
  size_t n = 99;
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  *ok = zUTF8ToUTF16(bytes, in.size(), units.data(), &n);
  size_t length = 77;
  EXPECT_EQ(zUTF8ToUTF16Length(bytes, in.size(), &length), *ok);
  if (*ok) EXPECT_EQ(length, n);
  return std::u16string(units.data(), *ok ? n : 0);
}

// Malformed sequences from Markus Kuhn's UTF-8 decoder stress test, by its
// section numbers. Each must be refused by the UTF-16 decoder.
struct Malformed {
  const char* section;
  std::string bytes;
};

const Malformed kMalformed[] = {
    {"3.1.1 first continuation byte", "\x80"},
    {"3.1.2 last continuation byte", "\xbf"},
    {"3.1.3 two continuation bytes", "\x80\xbf"},
    {"3.2.1 lone 2-byte start then space", "\xc0 "},
    {"3.2.2 lone 3-byte start then space", "\xe0 "},
    {"3.2.3 lone 4-byte start then space", "\xf0 "},
    {"3.2.4 lone 5-byte start then space", "\xf8 "},
    {"3.2.5 lone 6-byte start then space", "\xfc "},
    {"3.3.1 2-byte sequence without its last byte", "\xc0"},
    {"3.3.2 3-byte sequence without its last byte", "\xe0\x80"},
    {"3.3.3 4-byte sequence without its last byte", "\xf0\x80\x80"},
    {"3.3.7 2-byte U+07FF without its last byte", "\xdf"},
    {"3.3.8 3-byte U+FFFF without its last byte", "\xef\xbf"},
    {"3.5.1 fe", "\xfe"},
    {"3.5.2 ff", "\xff"},
    {"3.5.3 fe fe ff ff", "\xfe\xfe\xff\xff"},
    {"5-byte start, three continuation bytes, in range", "\xf8\x90\x80\x80"},
    {"2-byte start, then a start byte", "\xc3\xe9"},
    {"3-byte start, then a start byte", "\xe4\xb8\xe4"},
    {"4.1.1 overlong slash, 2 bytes", "\xc0\xaf"},
    {"4.1.2 overlong slash, 3 bytes", "\xe0\x80\xaf"},
    {"4.1.3 overlong slash, 4 bytes", "\xf0\x80\x80\xaf"},
    {"4.1.4 overlong slash, 5 bytes", "\xf8\x80\x80\x80\xaf"},
    {"4.1.5 overlong slash, 6 bytes", "\xfc\x80\x80\x80\x80\xaf"},
    {"4.2.1 largest overlong, 2 bytes", "\xc1\xbf"},
    {"4.2.2 largest overlong, 3 bytes", "\xe0\x9f\xbf"},
    {"4.2.3 largest overlong, 4 bytes", "\xf0\x8f\xbf\xbf"},
    {"4.3.1 overlong NUL, 2 bytes", std::string("\xc0\x80", 2)},
    {"4.3.2 overlong NUL, 3 bytes", std::string("\xe0\x80\x80", 3)},
    {"5.1.1 U+D800", "\xed\xa0\x80"},
    {"5.1.5 U+DB80", "\xed\xae\x80"},
    {"5.1.7 U+DFFF", "\xed\xbf\xbf"},
    {"5.2.1 U+D800 U+DC00 as a pair of 3-byte forms", "\xed\xa0\x80\xed\xb0\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80"},
    {"valid text before a bad byte", "abc\xc3\xa9\x80"},
};

TEST(ZUnicodeTest, RefusesKuhnMalformedSequences) {
  for (const auto& c : kMalformed) {
    SCOPED_TRACE(c.section);
    bool ok = true;
    std::u16string out = decode16(c.bytes, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    // No count of the units before the fault either.
    std::vector<char16_t> units(c.bytes.size() + 1);
    size_t n = 99;
    zUTF8ToUTF16(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), units.data(),
                 &n);
    EXPECT_EQ(n, 0u);
  }
}

// Whatever the text is cut into, the validator says what the decoder says
// of the whole.
TEST(ZUnicodeTest, ValidatorAgreesWithTheDecoderWhereverTheTextIsCut) {
  std::vector<std::string> texts = {"", "plain ASCII", "caf\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80",
                                    "\xf4\x8f\xbf\xbf\xee\x80\x80\xed\x9f\xbf",
                                    std::string(20, 'a') + "\xc3\xa9" + std::string(9, 'b')};
  for (const auto& c : kMalformed) texts.push_back(c.bytes);
  for (const auto& text : texts) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    bool decodes = false;
    decode16(text, &decodes);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      ZUTF8Validator validator;
      const bool added = validator.add(bytes, cut) && validator.add(bytes + cut, text.size() - cut);
      EXPECT_EQ(added && validator.complete(), decodes)
          << testing::PrintToString(text) << " " << cut;
    }
    ZUTF8Validator trickle;
    bool added = true;
    for (size_t i = 0; i < text.size(); ++i) added = trickle.add(bytes + i, 1) && added;
    EXPECT_EQ(added && trickle.complete(), decodes) << testing::PrintToString(text);
  }
}

// A piece is refused at the first byte no valid text can hold there, and a
// piece is taken while some continuation could still make it valid: every
// one- and two-byte text and the three-byte texts that start a longer
// sequence, against the decoder on the text with each possible ending.
TEST(ZUnicodeTest, ValidatorRefusesAtTheFirstImpossibleByte) {
  const std::string endings[] = {"", "\x80", "\x80\x80", "\x80\x80\x80", "\xa0\x80",
                                 "\x90\x80\x80"};
  auto check = [&](const std::string& text) {
    bool completable = false;
    for (const auto& ending : endings) {
      const std::string whole = text + ending;
      size_t units = 0;
      completable = completable || zUTF8ToUTF16Length(
                                       reinterpret_cast<const uint8_t*>(whole.data()),
                                       whole.size(), &units);
    }
    ZUTF8Validator validator;
    // One line per wrong answer, not one assertion per text: there are many.
    if (validator.add(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != completable)
      ADD_FAILURE() << testing::PrintToString(text) << " completable " << completable;
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  const int thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xFF};
  for (int a = 0xE0; a <= 0xF7; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c : thirds)
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});

  // Refused for good; reset starts afresh.
  ZUTF8Validator validator;
  EXPECT_FALSE(validator.add(reinterpret_cast<const uint8_t*>("\xed\xa0"), 2));
  EXPECT_FALSE(validator.add(reinterpret_cast<const uint8_t*>("a"), 1));
  EXPECT_FALSE(validator.complete());
  validator.reset();
  EXPECT_TRUE(validator.add(reinterpret_cast<const uint8_t*>("a\xf0\x9f"), 3));
  EXPECT_FALSE(validator.complete());
  EXPECT_TRUE(validator.add(reinterpret_cast<const uint8_t*>("\x98\x80"), 2));
  EXPECT_TRUE(validator.complete());
}

TEST(ZUnicodeTest, DecodesBoundaryCodePoints) {
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {std::string("\x00", 1), std::u16string(1, u'\0')},
      {"\x7f", u"\x7f"},
      {"\xc2\x80", u"\x0080"},
      {"\xdf\xbf", u"\x07ff"},
      {"\xe0\xa0\x80", u"\x0800"},
      {"\xed\x9f\xbf", u"\xd7ff"},
      {"\xee\x80\x80", u"\xe000"},
      {"\xef\xbf\xbd", u"\xfffd"},
      {"\xef\xbf\xbf", u"\xffff"},
      {"\xf0\x90\x80\x80", u"\xd800\xdc00"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(decode16(c.bytes, &ok), c.units);
    EXPECT_TRUE(ok);
  }
}

// The length pass skips ASCII a word at a time: sequences placed across
// and beside word boundaries, and bad bytes after long ASCII runs.
TEST(ZUnicodeTest, LengthAgreesAroundASCIIRuns) {
  const std::string pieces[] = {"\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x80",
                                "\xed\xa0\x80", "\xf0\x9f\x98"};
  for (size_t before = 0; before <= 17; ++before) {
    for (const auto& piece : pieces) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        SCOPED_TRACE(testing::Message() << before << " " << piece.size() << " " << after);
        bool ok = false;
        decode16(text, &ok);
      }
    }
  }
}

// The word-at-a-time scan stops at the first high byte wherever it falls:
// in the first word, past it, inside and after an eight-word block.
TEST(ZUnicodeTest, ASCIIPrefixStopsAtTheFirstHighByte) {
  for (size_t length : {0, 1, 7, 8, 9, 63, 64, 65, 72, 130}) {
    const std::string ascii(length, 'a');
    EXPECT_EQ(zASCIIPrefixLength(reinterpret_cast<const uint8_t*>(ascii.data()), length), length);
    for (size_t at = 0; at < length; ++at) {
      std::string text = ascii;
      text[at] = static_cast<char>(0x80 | (at & 0x7F));
      EXPECT_EQ(zASCIIPrefixLength(reinterpret_cast<const uint8_t*>(text.data()), length), at)
          << length << " " << at;
    }
  }
}

// The ASCII test and the ASCII copy over every length to past two of the
// widest blocks, with no high byte or with one at each place (then 0xFF
// also has a second one at the end): the block scans, the last block that
// overlaps the ones before, and the short tail. The text ends where its heap
// block ends and starts at an odd address; the copy goes to a block of
// exactly the text's length: AddressSanitizer sees an access past either.
TEST(ZUnicodeTest, ASCIITestAndCopyStopAtTheFirstHighByte) {
  for (size_t n = 0; n <= 300; ++n) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[n + 1]);
    uint8_t* text = block.get() + 1;
    std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
    for (size_t k = 0; k < n; ++k) text[k] = static_cast<uint8_t>(k * 7 % 128);
    // at == n: all ASCII.
    for (size_t at = 0; at <= n; ++at) {
      for (const uint8_t high : {uint8_t{0x80}, uint8_t{0xFF}}) {
        if (at == n && high == 0xFF) continue;
        const uint8_t last = n ? text[n - 1] : 0;
        if (at < n) {
          text[at] = high;
          if (high == 0xFF) text[n - 1] |= 0x80;
        }
        std::memset(out.get(), 0x55, n);
        const auto where = [&] {
          return testing::Message() << "length " << n << ", " << int(high) << " at " << at;
        };
        EXPECT_EQ(zIsASCII(text, n), at == n) << where();
        const size_t copied = zCopyASCIIPrefix(text, n, out.get());
        ASSERT_EQ(copied, at) << where();
        ASSERT_EQ(std::memcmp(out.get(), text, copied), 0) << where();
        if (n) text[n - 1] = last;
        if (at < n) text[at] = static_cast<uint8_t>(at * 7 % 128);
      }
    }
  }
}

// The prefix decoder stops exactly where the whole-text decoder refuses,
// with that decoder's units up to there: every refused sequence, and valid
// ones, after ASCII runs ending on either side of the widening blocks.
TEST(ZUnicodeTest, PrefixDecoderStopsWhereTheDecoderRefuses) {
  std::vector<std::string> tails = {"", "\xc3\xa9", "\xf0\x9f\x98\x80"};
  for (const auto& c : kMalformed) tails.push_back(c.bytes);
  for (size_t run : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
    const std::string ascii(run, 'a');
    const std::string head = ascii + "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" + ascii;
    for (const auto& tail : tails) {
      const std::string text = head + tail + ascii;
      SCOPED_TRACE(testing::Message() << run << " " << testing::PrintToString(tail));
      // The longest prefix the decoder takes whole.
      size_t valid = text.size();
      bool ok = false;
      std::u16string expected = decode16(text, &ok);
      while (!ok) expected = decode16(text.substr(0, --valid), &ok);
      std::vector<char16_t> units(text.size());
      size_t read = 0;
      const size_t n = zUTF8ToUTF16Prefix(reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size(), units.data(), &read);
      EXPECT_EQ(read, valid);
      EXPECT_EQ(std::u16string(units.data(), n), expected);
    }
  }
}

// UTF-16 by way of the code point reader, which shares no code with the
// widening of ASCII runs.
std::u16string reference16(const std::string& in) {
  std::vector<uint32_t> values(in.size());
  size_t count = 0;
  EXPECT_TRUE(zUTF8ToUTF32(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                           values.data(), &count));
  std::u16string out;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t v = values[k];
    if (v < 0x10000) {
      out.push_back(static_cast<char16_t>(v));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// ASCII runs of every length up to past the widest block, of varied bytes,
// between sequences and at both ends: each unit lands where it belongs, and
// a bad byte after the text stops the prefix decoder right there. The
// output holds exactly as many units as bytes, so a store past it shows.
TEST(ZUnicodeTest, ASCIIRunsOfEveryLengthDecodeInPlace) {
  const std::string sequences[] = {"\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  for (size_t run = 0; run <= 140; ++run) {
    std::string ascii;
    for (size_t k = 0; k < run; ++k) ascii.push_back(static_cast<char>('!' + k % 90));
    for (const auto& sequence : sequences) {
      const std::string text = ascii + sequence + ascii + sequence + sequence + ascii;
      SCOPED_TRACE(testing::Message() << run << " " << sequence.size());
      const std::u16string expected = reference16(text);
      bool ok = false;
      EXPECT_EQ(decode16(text, &ok), expected);
      EXPECT_TRUE(ok);
      for (const std::string bad : {"\x80", "\xe4\xb8", "\xff"}) {
        const std::string cut = text + bad;
        std::vector<char16_t> units(cut.size());
        size_t read = 0;
        const size_t n = zUTF8ToUTF16Prefix(reinterpret_cast<const uint8_t*>(cut.data()),
                                            cut.size(), units.data(), &read);
        EXPECT_EQ(read, text.size());
        EXPECT_EQ(std::u16string(units.data(), n), expected);
      }
    }
  }
}

TEST(ZUnicodeTest, UTF32DecodingKeepsSurrogatesButNotOverlongs) {
  uint32_t values[8];
  size_t n = 0;
  const uint8_t surrogate[] = {0xed, 0xa0, 0x80};
  ASSERT_TRUE(zUTF8ToUTF32(surrogate, 3, values, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(values[0], 0xD800u);
  const uint8_t emoji[] = {'a', 0xf0, 0x9f, 0x98, 0x80};
  ASSERT_TRUE(zUTF8ToUTF32(emoji, 5, values, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(values[1], 0x1F600u);
  const uint8_t overlong[] = {0xe0, 0x80, 0xaf};
  EXPECT_FALSE(zUTF8ToUTF32(overlong, 3, values, &n));
  EXPECT_EQ(n, 0u);
  const uint8_t afterText[] = {'a', 'b', 0xc0, 0x80};
  n = 99;
  EXPECT_FALSE(zUTF8ToUTF32(afterText, 4, values, &n));
  EXPECT_EQ(n, 0u);
}

TEST(ZUnicodeTest, EncodesUTF16AndStopsAtLoneSurrogates) {
  struct Case {
    std::u16string units;
    bool allowNonASCII;
    bool complete;
    size_t consumed;
    std::string bytes;
  } cases[] = {
      {u"\xd800\xdc00", true, true, 2, "\xf0\x90\x80\x80"},
      {u"a\x00e9\x20ac", true, true, 3, "a\xc3\xa9\xe2\x82\xac"},
      {u"\xdc00", true, false, 0, ""},
      {u"ab\xd800", true, false, 2, "ab"},
      {u"ab\xd800x", true, false, 2, "ab"},
      {u"ab\x00e9", false, false, 2, "ab"},
      {u"\xdbff\xdfff", true, true, 2, "\xf4\x8f\xbf\xbf"},
      {u"\xdc00\xdc00", true, false, 0, ""},
      {u"\xdfff", true, false, 0, ""},
      {u"\x0080\x07ff\x0800", true, true, 3, "\xc2\x80\xdf\xbf\xe0\xa0\x80"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    size_t consumed = 99, written = 99;
    // Exactly the units, no terminator behind them to read by mistake.
    const std::vector<char16_t> units(c.units.begin(), c.units.end());
    EXPECT_EQ(zUTF16ToUTF8(out, units.data(), units.size(), &consumed, &written,
                           c.allowNonASCII),
              c.complete);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), c.bytes);
  }
}

TEST(ZUnicodeTest, EncodesCodePoints) {
  struct Case {
    uint32_t codePoint;
    bool ok;
    std::string bytes;
  } cases[] = {
      {0x41, true, "A"},
      {0x80, true, "\xc2\x80"},
      {0x7FF, true, "\xdf\xbf"},
      {0x800, true, "\xe0\xa0\x80"},
      {0xFFFF, true, "\xef\xbf\xbf"},
      {0x10FFFF, true, "\xf4\x8f\xbf\xbf"},
      {0xD800, false, ""},
      {0xDFFF, false, ""},
      {0x110000, false, ""},
  };
  for (const auto& c : cases) {
    uint8_t out[8];
    size_t position = 0;
    EXPECT_EQ(zUTF8EncodeCodePoint(c.codePoint, out, &position), c.ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), position), c.bytes);
  }
}

TEST(ZUnicodeTest, SequenceLengthAndCharacterCount) {
  const std::pair<uint8_t, int> lengths[] = {{0x41, 1}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4},
                                             {0xF8, 5}, {0xFC, 6}, {0x80, -1}, {0xFE, -1},
                                             {0xFF, -1}};
  for (auto [lead, length] : lengths) EXPECT_EQ(zUTF8SequenceLength(lead), length) << int(lead);

  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(zUTF8CharacterCount(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 3);
  testing::internal::CaptureStdout();
  const uint8_t bad[] = {'a', 0xC3};
  EXPECT_EQ(zUTF8CharacterCount(bad, 2), -1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("len utf8 fail1"), std::string::npos);
}

TEST(ZUnicodeTest, CharacterClasses) {
  EXPECT_TRUE(zIsSpace('\t') && zIsSpace('\n') && zIsSpace('\r') && zIsSpace(' '));
  EXPECT_FALSE(zIsSpace('\v') || zIsSpace('\f') || zIsSpace(0xA0));
  EXPECT_TRUE(zIsPrintable(' ') && zIsPrintable('~'));
  EXPECT_FALSE(zIsPrintable(127) || zIsPrintable(0xE9) || zIsPrintable(31));
  EXPECT_EQ(zDigitValue('z'), 35);
  EXPECT_EQ(zDigitValue('Z'), 35);
  EXPECT_EQ(zDigitValue('/'), -1);
  EXPECT_TRUE(zIsDigitInBase('7', 8));
  EXPECT_FALSE(zIsDigitInBase('8', 8));
  EXPECT_EQ(zToUpper('q'), uint32_t('Q'));
  EXPECT_EQ(zToLower(0xC9), 0xC9u);
  EXPECT_EQ(zHexPairToByte('f', 'F'), 0xFF);
  EXPECT_EQ(zHexValue('g'), -1);
  char16_t hex[2];
  zByteToHex(0xAB, hex, false);
  EXPECT_EQ(std::u16string(hex, 2), u"ab");
  zByteToHex(0x0C, hex, true);
  EXPECT_EQ(std::u16string(hex, 2), u"0C");
  const char16_t units[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(zCharactersLength(units, 10), 2u);
  EXPECT_EQ(zCharactersLength(units, 1), 1u);
}

}  // namespace
