/*
 * Checks the exact wording of an error's description, where the text for people comes from, and
 * that errors compare by identity. The expected strings are written out in full, so a change in
 * the dictionary's own description format shows up here as well.
 */
#include "foundation/ZError.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

TEST(ZErrorTest, DescriptionWithAndWithoutUserInfo) {
  ZSmartPtr<ZError> plain;
  ZError::errorWithCode(plain, -3, nullptr);
  EXPECT_EQ(plain->code(), -3);
  EXPECT_EQ(describe(plain), "<ZError: -3>");
  ZSmartPtr<ZDictionary> info;
  ZSmartPtr<ZNumber> one;
  ZNumber::numberWithInt(one, 1);
  ZDictionary::dictionaryWithObjectForKey(info, one, str("a"));
  ZSmartPtr<ZError> withInfo;
  ZError::errorWithCode(withInfo, -10, info);
  // The dictionary's description ends with a line break of its own, which puts the closing ">" on
  // a separate line.
  EXPECT_EQ(describe(withInfo), "<ZError: -10{\n  a: 1}\n>");
  ZSmartPtr<ZDictionary> back;
  withInfo->userInfo(back);
  // The same dictionary object comes back, not an equal copy.
  EXPECT_EQ(back.get(), info.get());
  // No text for people: the description stands in.
  ZSmartPtr<ZString> text;
  withInfo->humanReadableText(text);
  EXPECT_EQ(text->stdString(), describe(withInfo));
  plain->humanReadableText(text);
  EXPECT_EQ(text->stdString(), "<ZError: -3>");
}

TEST(ZErrorTest, HumanReadableText) {
  ZSmartPtr<ZError> e;
  ZError::errorWithHumanReadableText(e, str("Disk full"));
  EXPECT_EQ(e->code(), -1);
  ZSmartPtr<ZString> text;
  e->humanReadableText(text);
  EXPECT_EQ(text->stdString(), "Disk full");
  ZSmartPtr<ZDictionary> info;
  e->userInfo(info);
  ZSmartPtr<ZString> stored;
  // The key is spelled out instead of using the constant, so changing the constant's text makes
  // this lookup fail.
  info->stringForKey(stored, str("kZErrorHumanReadableTag"));
  EXPECT_EQ(stored->stdString(), "Disk full");
  // Identity equality and no copies.
  ZSmartPtr<ZError> other;
  ZError::errorWithHumanReadableText(other, str("Disk full"));
  EXPECT_FALSE(e->isEqual(other));
  EXPECT_TRUE(e->isEqual(e));
  ZSmartPtr<ZObject> copy;
  e->copy(copy);
  EXPECT_FALSE(copy);
}

}  // namespace
