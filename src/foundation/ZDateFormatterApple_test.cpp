#include "foundation/ZDateFormatterApple.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

// Dates are written the way the time locale asks, also when the messages
// are in another language. Each case runs in a child process so this
// process's environment stays as it is.
TEST_F(ZDateFormatterAppleTest, TimeLocaleChoosesTheDateFormat) {
  struct Case {
    const char* lang;
    const char* lcTime;
    const char* lcMessages;
    const char* want;
  } cases[] = {
      {"en_US.UTF-8", "de_DE.UTF-8", nullptr, "15. Juni 2001"},
      {"en_US.UTF-8", "en_GB.UTF-8", nullptr, "15 June 2001"},
      {"en_GB.UTF-8", nullptr, "fr_FR.UTF-8", "15 June 2001"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          for (const char* name : {"LC_ALL", "LC_TIME", "LC_MESSAGES", "LANG"}) unsetenv(name);
          setenv("LANG", c.lang, 1);
          if (c.lcTime) setenv("LC_TIME", c.lcTime, 1);
          if (c.lcMessages) setenv("LC_MESSAGES", c.lcMessages, 1);
          ZSmartPtr<ZDateFormatter> formatter;
          ZDateFormatter::createWithTemplate(formatter, str("yMMMMd"));
          const std::string text = format(formatter);
          std::fprintf(stderr, "got %s\n", text.c_str());
          std::fflush(stderr);
          _exit(text == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "LANG=" << c.lang << " LC_TIME=" << (c.lcTime ? c.lcTime : "-")
        << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "-");
  }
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
