/*
 * Checks the text output that appends to a mutable string, mostly through its MTextOutput
 * interface as callers would use it. The fixture keeps the target string alongside the adaptor, so
 * each test writes through one and reads the result from the other. The cases cover plain
 * forwarding, surrogate halves in formats, a missing target and casts between the object and its
 * interfaces.
 */
#include "foundation/ZTextToString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/MTextInput.h"

namespace {

ZSmartPtr<ZString> S(const char* utf8) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, utf8);
  return s;
}

class ZTextToStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZMutableString::create(target);
    adaptor = new ZTextToString;
    adaptor->setString(target);
    // Goes through the object's base type so that the cast has to find the interface at run time.
    // The result is a plain pointer, kept valid by the adaptor member.
    out = zCast<MTextOutput>(static_cast<ZObject*>(adaptor.get()));
    ASSERT_NE(out, nullptr);
  }

  ZSmartPtr<ZMutableString> target;
  ZSmartPtr<ZTextToString> adaptor;
  MTextOutput* out = nullptr;
};

TEST_F(ZTextToStringTest, ForwardsEveryWriteToTheString) {
  const char16_t units[] = {u'c', u'd'};
  const ZResult results[] = {
      out->writeUTF8String("a"),
      out->writeCString("\xE9", kZStringEncodingMacRoman),  // È in Mac Roman
      out->writeString(S("b")),
      out->writeSubstring(S("xyz"), 1, 1),
      out->writeCharacters(units, 2),
      out->writeUTF8Bytes("\xC3\xA9", 2),
      out->writeCharacter(u'!'),
      out->writeCharacterRepeated(u'-', 3),
      out->writeCharacterRepeated(u'-', 0),
      out->writeCFormat("%d", 5),
  };
  for (ZResult r : results) EXPECT_EQ(int32_t(r), 0);
  // In order: "a", the Mac Roman byte as U+00C8, "b", the "y" out of "xyz", "cd", U+00E9, "!",
  // three dashes, nothing for the count of zero, and "5". The literal is split so that "b" is not
  // read as part of the hex escape.
  EXPECT_EQ(target->stdString(), "a\xC3\x88" "bycd\xC3\xA9!---5");
}

// A high half from "%C" waits for a low half; whatever else is written
// next, it goes out first, in its place. A string keeps the lone half.
TEST_F(ZTextToStringTest, AWaitingHalfPairKeepsItsPlace) {
  constexpr int kHigh = 0xD83D;
  const char16_t wide[] = {u'w', 0};
  // Each case carries a closure because the argument types differ from format to format. The fill
  // case pads an empty string to three spaces, so the half must come out before padding as well as
  // before text.
  struct Case {
    const char* name;
    std::function<void()> write;
    std::u16string expected;
  } const cases[] = {
      {"units", [&] { EXPECT_EQ(out->writeCFormat("%C%S", kHigh, wide), kZResultOK); },
       u"\xD83D"
       u"w"},
      {"bytes", [&] { EXPECT_EQ(out->writeCFormat("%C%s", kHigh, "b"), kZResultOK); },
       u"\xD83D"
       u"b"},
      {"a unit", [&] { EXPECT_EQ(out->writeCFormat("%C%C", kHigh, 'u'), kZResultOK); },
       u"\xD83D"
       u"u"},
      {"an object", [&] { EXPECT_EQ(out->writeCFormat("%C%N", kHigh, S("o").get()), kZResultOK); },
       u"\xD83D"
       u"o"},
      {"no object",
       [&] {
         EXPECT_EQ(out->writeCFormat("%C%N", kHigh, static_cast<ZObject*>(nullptr)), kZResultOK);
       },
       u"\xD83D"
       u"(null)"},
      {"a fill", [&] { EXPECT_EQ(out->writeCFormat("%C%3s", kHigh, ""), kZResultOK); },
       u"\xD83D"
       u"   "},
      {"nothing", [&] { EXPECT_EQ(out->writeCFormat("%C", kHigh), kZResultOK); }, u"\xD83D"},
      {"nothing, string format", [&] { EXPECT_EQ(out->writeFormat(S("%C"), kHigh), kZResultOK); },
       u"\xD83D"},
      {"a pair", [&] { EXPECT_EQ(out->writeCFormat("%C%C", kHigh, 0xDE00), kZResultOK); },
       u"\xD83D\xDE00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one target, so it is emptied before each of them.
    target->setString(nullptr);
    c.write();
    // Compared as UTF-16 units, since a lone half has no valid UTF-8 form.
    EXPECT_EQ(std::u16string(target->characters(), size_t(target->length())), c.expected);
  }
}

TEST_F(ZTextToStringTest, WithoutAStringWritesAreNotReady) {
  // Only the adaptor lets go of the string; the fixture still holds it and can show that nothing
  // was added.
  adaptor->setString(nullptr);
  EXPECT_EQ(int32_t(out->writeUTF8String("a")), kZResultNotReady);
  EXPECT_EQ(int32_t(out->writeCharacter(u'a')), kZResultNotReady);
  EXPECT_EQ(int32_t(out->writeCharacterRepeated(u'a', 2)), kZResultNotReady);
  EXPECT_EQ(target->length(), 0u);
}

TEST_F(ZTextToStringTest, CastAnswersItsNamesAndTheInterface) {
  ZObject* object = adaptor.get();
  EXPECT_STREQ(object->className(), "ZTextToString");
  EXPECT_EQ(zCast<ZTextToString>(object), adaptor.get());
  EXPECT_NE(zCast<MObject>(object), nullptr);
  // The interface pointer must lead back to the same object, although the two base classes may sit
  // at different addresses within it.
  EXPECT_EQ(out->object(), object);
  EXPECT_EQ(zCast<MTextInput>(object), nullptr);
}

}  // namespace
