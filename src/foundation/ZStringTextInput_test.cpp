/*
 * Checks unit and code point reads over short strings by their result codes, values and the
 * position left behind, including pairs that are cut short or broken. One test captures the log
 * around a read, and the last one reaches the reader through its interface.
 */
#include "foundation/ZStringTextInput.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZLog.h"

namespace {

ZSmartPtr<ZStringTextInput> input(const std::u16string& units) {
  ZSmartPtr<ZMutableString> s;
  ZMutableString::create(s);
  s->appendCharacters(units.data(), units.size());
  return new ZStringTextInput(s);
}

TEST(ZStringTextInputTest, ReadsUnitsUntilTheEnd) {
  ZSmartPtr<ZStringTextInput> in = input(u"ab");
  char16_t u = 0;
  EXPECT_EQ(int32_t(in->readCharacter(&u)), 0);
  EXPECT_EQ(u, u'a');
  // A null out pointer still consumes the unit: 'b' is skipped and the next read meets the end.
  EXPECT_EQ(int32_t(in->readCharacter(nullptr)), 0);
  EXPECT_EQ(int32_t(in->readCharacter(&u)), kZResultEOF);
  EXPECT_EQ(int32_t(input(u"")->readCharacter(&u)), kZResultEOF);
}

TEST(ZStringTextInputTest, ReadsCodePoints) {
  struct Case {
    std::u16string units;
    int32_t result;
    uint32_t codePoint;
    uint64_t consumed;
  } cases[] = {
      {u"\xD83D\xDE00", 0, 0x1F600, 2},
      {u"A", 0, 'A', 1},
      {u"\xDC00", 0, 0xDC00, 1},      // a lone low surrogate is itself
      {u"\xD83D\x0041", -1, 0, 2},    // both units consumed
      {u"\xD83D", kZResultEOF, 0, 1},
      {u"", kZResultEOF, 0, 0},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZStringTextInput> in = input(c.units);
    uint32_t cp = 0;
    EXPECT_EQ(int32_t(in->readCodePoint(&cp)), c.result);
    if (c.result == 0) {
      EXPECT_EQ(cp, c.codePoint);
    }
    // Checked for failures too: a high unit at the very end leaves 1, since it was consumed before
    // the second read hit the end.
    EXPECT_EQ(in->position(), c.consumed);
  }
}

// A broken pair is malformed input: besides the failure it leaves a debug
// line naming the unit that should have been the low half.
TEST(ZStringTextInputTest, BrokenPairIsLogged) {
  struct Case {
    std::u16string units;
    const char* line;  // null: nothing logged
  } cases[] = {
      {u"\xD83D\x0041", "bad low surrogate 65"},
      {u"\xD83D\xD83D", "bad low surrogate 55357"},
      {u"\xD83D\xDE00", nullptr},
      {u"\xDC00", nullptr},
  };
  for (const auto& c : cases) {
    // Has to exist before the read, so that the line logged during it is caught.
    ZLogCapture log;
    ignoreResult(input(c.units)->readCodePoint(nullptr), "the log line is what this checks");
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.line;
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(ZStringTextInputTest, CastAnswersTheInterface) {
  ZSmartPtr<ZStringTextInput> in = input(u"x");
  MTextInput* text = zCast<MTextInput>(static_cast<ZObject*>(in.get()));
  ASSERT_NE(text, nullptr);
  char16_t u = 0;
  EXPECT_EQ(int32_t(text->readCharacter(&u)), 0);
  EXPECT_EQ(u, u'x');
  EXPECT_STREQ(static_cast<ZObject*>(in.get())->className(), "ZStringTextInput");
}

}  // namespace
