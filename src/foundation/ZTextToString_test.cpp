#include "foundation/ZTextToString.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(target->stdString(), "a\xC3\x88" "bycd\xC3\xA9!---5");
}

TEST_F(ZTextToStringTest, WithoutAStringWritesAreNotReady) {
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
  EXPECT_EQ(out->object(), object);
  EXPECT_EQ(zCast<MTextInput>(object), nullptr);
}

}  // namespace
