#include "foundation/ZDateFormatterApple.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZDate.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The formatter works in the current locale: pin it for the test, and pick
// a date at noon UTC so that the day is the same in every zone.
class ZDateFormatterAppleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ZDate::dateWithComponents(m_date, 15, 6, 2001, 12, 0, 0, true);
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(m_saved.c_str(), &status);
  }

  std::string format(ZDateFormatter* formatter) {
    ZSmartPtr<ZString> text;
    formatter->stringFromDate(text, m_date);
    return text ? text->stdString() : "(null)";
  }

  std::string m_saved;
  ZSmartPtr<ZDate> m_date;
};

TEST_F(ZDateFormatterAppleTest, StartsWithShortStyles) {
  ZSmartPtr<ZDateFormatter> formatter(new ZDateFormatterApple);
  EXPECT_EQ(format(formatter).rfind("6/15/01", 0), 0u) << format(formatter);
  EXPECT_TRUE(zCast<ZDateFormatter>(formatter.get()));
  EXPECT_TRUE(zCast<ZDateFormatterApple>(formatter.get()));
}

TEST_F(ZDateFormatterAppleTest, TemplateGivesTheLocaleFormat) {
  ZSmartPtr<ZDateFormatter> formatter(new ZDateFormatterApple);
  formatter->setFormatTemplate(str("yyyy"));
  EXPECT_EQ(format(formatter), "2001");
  formatter->setFormatTemplate(str("yMMMMd"));
  EXPECT_EQ(format(formatter), "June 15, 2001");
  // A null template keeps the format.
  formatter->setFormatTemplate(nullptr);
  EXPECT_EQ(format(formatter), "June 15, 2001");
}

TEST_F(ZDateFormatterAppleTest, RegisteredAsTheDateFormatter) {
  ZSmartPtr<ZDateFormatter> formatter;
  ZDateFormatter::create(formatter);
  ASSERT_TRUE(formatter);
  EXPECT_TRUE(zCast<ZDateFormatterApple>(formatter.get()));
  EXPECT_EQ(format(formatter).rfind("6/15/01", 0), 0u) << format(formatter);

  ZDateFormatter::createWithTemplate(formatter, str("yyyy"));
  ASSERT_TRUE(formatter);
  EXPECT_EQ(format(formatter), "2001");

  // Each request makes a new formatter.
  ZSmartPtr<ZDateFormatter> other;
  ZDateFormatter::create(other);
  EXPECT_NE(other.get(), formatter.get());
}

TEST_F(ZDateFormatterAppleTest, NullDateGivesNullText) {
  ZSmartPtr<ZDateFormatter> formatter(new ZDateFormatterApple);
  ZSmartPtr<ZString> text;
  formatter->stringFromDate(text, nullptr);
  EXPECT_FALSE(text);
}

}  // namespace
