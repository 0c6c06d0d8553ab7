/*
 * Checks the date formatter against one fixed instant, with the locale and zone set on each
 * formatter so that the machine's own settings do not decide the result. The cases cover styles,
 * patterns made from templates, an explicit pattern and the ends of ICU's calendar. Several of
 * them change a setting after text was already written, which exercises the reopening of the
 * cached ICU formatter.
 */
#include "platform/foundation/DateFormatterICU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using nsfoundation::DateFormatter;

// 2001-06-15 12:34:56 UTC, a Friday.
constexpr double kFriday = 992608496;

// Units beyond ASCII become '?', so expectations can be plain literals even where ICU writes a
// special space before AM or PM.
std::string utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
  return out;
}

bool contains(const std::u16string& text, const char* part) {
  return utf8(text).find(part) != std::string::npos;
}

TEST(DateFormatterICUTest, ShortStylesInAGivenLocaleAndZone) {
  DateFormatter formatter(DateFormatter::kShortStyle, DateFormatter::kShortStyle);
  formatter.setLocale("en_US");
  formatter.setTimeZone(u"UTC");
  std::u16string text;
  ASSERT_TRUE(formatter.stringFromDate(kFriday, text));
  // rfind() from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(utf8(text).rfind("6/15/01", 0), 0u) << utf8(text);
  EXPECT_TRUE(contains(text, "12:34")) << utf8(text);

  // The formatter has already written text, so the new zone must replace the open one: 12:34 UTC
  // plus 5:30 is 18:04, shown as "6:04".
  formatter.setTimeZone(u"GMT+05:30");
  ASSERT_TRUE(formatter.stringFromDate(kFriday, text));
  EXPECT_TRUE(contains(text, "6:04")) << utf8(text);
}

TEST(DateFormatterICUTest, TemplatesFollowTheLocale) {
  struct Case {
    const char* locale;
    std::u16string tmpl;
    // All three slots are searched for, so rows with fewer distinct parts repeat one or split it,
    // as "12:34" does.
    const char* parts[3];
  } cases[] = {
      {"en_US", u"yMMMMd", {"June", "15", "2001"}},
      {"de_DE", u"yMMMMd", {"Juni", "15", "2001"}},
      {"fr_FR", u"yMMMMEEEEd", {"vendredi", "juin", "2001"}},
      {"en_US", u"yyyy", {"2001", "2001", "2001"}},
      {"en_US", u"HHmm", {"12:34", "12", "34"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::u16string format;
    ASSERT_TRUE(DateFormatter::dateFormatFromTemplate(c.tmpl, c.locale, format));
    DateFormatter formatter(DateFormatter::kShortStyle, DateFormatter::kShortStyle);
    formatter.setLocale(c.locale);
    formatter.setTimeZone(u"UTC");
    formatter.setDateFormat(format);
    std::u16string text;
    ASSERT_TRUE(formatter.stringFromDate(kFriday, text));
    for (const char* part : c.parts) EXPECT_TRUE(contains(text, part)) << utf8(text);
  }
  // Day before month in German, month first in American English.
  std::u16string us, de;
  ASSERT_TRUE(DateFormatter::dateFormatFromTemplate(u"MMdd", "en_US", us));
  ASSERT_TRUE(DateFormatter::dateFormatFromTemplate(u"MMdd", "de_DE", de));
  // Only the order of the fields is compared, because separators and digit counts are the locale's
  // choice.
  EXPECT_LT(us.find(u'M'), us.find(u'd'));
  EXPECT_GT(de.find(u'M'), de.find(u'd'));
}

TEST(DateFormatterICUTest, ExplicitPatternIsKeptAcrossLocaleChanges) {
  // The time style is kNoStyle, yet the pattern below writes hours and seconds: a pattern
  // overrides both styles.
  DateFormatter formatter(DateFormatter::kShortStyle, DateFormatter::kNoStyle);
  formatter.setTimeZone(u"UTC");
  formatter.setDateFormat(u"yyyy-MM-dd HH:mm:ss");
  std::u16string text;
  ASSERT_TRUE(formatter.stringFromDate(kFriday, text));
  EXPECT_EQ(utf8(text), "2001-06-15 12:34:56");
  formatter.setLocale("de_DE");
  ASSERT_TRUE(formatter.stringFromDate(kFriday, text));
  EXPECT_EQ(utf8(text), "2001-06-15 12:34:56");
}

TEST(DateFormatterICUTest, DatesOutsideTheCalendarGiveNoText) {
  DateFormatter formatter(DateFormatter::kShortStyle, DateFormatter::kShortStyle);
  formatter.setLocale("en_US");
  formatter.setTimeZone(u"UTC");
  // HUGE_VAL is refused as not finite, while 1e300 is still finite after the factor 1000 and falls
  // to the range check. The last two values lie one day, 86400 seconds, beyond either end.
  const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300,
                            183882168921600.0 + 86400, -184303902528000.0 - 86400};
  for (double seconds : refused) {
    // The old text shows that a refused date also clears the output.
    std::u16string text = u"stale";
    EXPECT_FALSE(formatter.stringFromDate(seconds, text)) << seconds << ": " << utf8(text);
    EXPECT_TRUE(text.empty()) << seconds;
  }
  // The last day ICU's calendar holds is still written.
  formatter.setDateFormat(u"y-MM-dd");
  std::u16string text;
  ASSERT_TRUE(formatter.stringFromDate(183882168921600.0 - 86400, text));
  EXPECT_EQ(utf8(text), "5828963-12-19");
}

}  // namespace
