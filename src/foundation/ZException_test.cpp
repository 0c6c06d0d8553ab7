/*
 * Checks how an exception's description is put together and that the exception keeps references to
 * the fields it was built with.
 */
#include "foundation/ZException.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"

namespace {

// Null text gives a null string, so the case table can leave a field out.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  if (text) ZString::stringWithUTF8String(s, text);
  return s;
}

// The expected text has no closing bracket and nothing between the fields: A, B and info come out
// as ABinfo after the prefix.
TEST(ZExceptionTest, DescriptionJoinsThePresentFieldsWithoutSeparators) {
  struct Case {
    const char* name;
    const char* reason;
    const char* info;
    const char* expected;
  } cases[] = {
      {"Timeout", "Late", nullptr, "<ZException TimeoutLate"},
      {nullptr, nullptr, nullptr, "<ZException "},
      {nullptr, "Late", nullptr, "<ZException Late"},
      {"A", "B", "info", "<ZException ABinfo"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZException> e;
    ZSmartPtr<ZString> info = str(c.info);
    ZException::exceptionWithName(e, str(c.name), str(c.reason), info.get());
    ZSmartPtr<ZString> d;
    e->description(d);
    EXPECT_EQ(d->stdString(), c.expected);
  }
}

TEST(ZExceptionTest, HoldsItsFieldsAndAnswersThem) {
  ZSmartPtr<ZString> name = str("N");
  ZSmartPtr<ZException> e;
  ZException::exceptionWithName(e, name, nullptr, nullptr);
  // One reference is the local one, the other the exception's.
  EXPECT_EQ(name->retainCount(), 2);
  ZSmartPtr<ZString> got;
  e->name(got);
  EXPECT_EQ(got.get(), name.get());
  ZSmartPtr<ZString> reason;
  e->reason(reason);
  EXPECT_FALSE(reason);
  // This pointer holds a reference too, so it must go as well before the count can return to 1.
  got.reset();
  e.reset();
  EXPECT_EQ(name->retainCount(), 1);
  ZException empty;
  ZSmartPtr<ZObject> info;
  empty.userInfo(info);
  EXPECT_FALSE(info);
}

}  // namespace
