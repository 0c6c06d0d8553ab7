/*
 * Checks the clocks, the calendar conversions, both text forms and the comparison rules of ZDate
 * against fixed numbers of seconds. Most tests walk a table of cases and compare exactly, since
 * whole seconds of this size are exact in a double. Tests that depend on the local zone run their
 * checks in a child process and report back through its exit code and error output. Parser tests
 * go through both the static parser and the factory built on it, so the value and the null result
 * are covered together.
 */
#include "foundation/ZDate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A null string becomes visible text, so a missing result shows up as a mismatch instead of a null
// access.
std::string text(const ZString* s) { return s ? s->stdString() : std::string("(null)"); }

// Runs check in a child process whose zone is tz, so that the zone of this
// process is never touched. check answers an empty text when all is well.
void expectInZone(const char* tz, const std::function<std::string()>& check) {
  // Only the exit code decides: 0 when check returned an empty text, else 1. The problems go to
  // the error output, which is flushed by hand because _exit ends the child without the usual
  // clean-up. Checks return text rather than use EXPECT macros, whose failures would be recorded
  // in the child and not in this process.
  EXPECT_EXIT(
      {
        setenv("TZ", tz, 1);
        tzset();
        const std::string problems = check();
        std::fputs(problems.c_str(), stderr);
        std::fflush(stderr);
        _exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "in zone " << tz;
}

// Empty for equal values, so many results can be joined with + and the sum is empty exactly when
// all of them agree.
std::string mismatch(const char* what, long long got, long long want) {
  if (got == want) return {};
  return std::string(what) + ": got " + std::to_string(got) + ", want " +
         std::to_string(want) + "\n";
}

// The cases cover both ways to write the day, spaces around the date, times before 1970, one
// second past the signed 32-bit limit, and the last second of the last accepted year.
TEST(ZDateTest, ParsesRFC1123Texts) {
  struct Case {
    const char* text;
    double since1970;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 6 Nov 1994 08:49:37 GMT", 784111777},
      // The weekday is not examined.
      {"Xyz, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun,   6 Nov 1994 08:49:37 GMT  ", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648.0},
      {"Tue, 31 Dec 2199 23:59:59 GMT", 7258118399.0},
      // Days past the month's end carry into the next month.
      {"Sat, 31 Feb 2001 00:00:00 GMT", 983577600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double since2001 = 0;
    ASSERT_EQ(ZDate::parseRFC1123(c.text, &since2001), kZResultOK);
    // The parser answers in seconds since 2001 while the table counts from 1970, hence the offset;
    // the factory's date is compared with the table value directly.
    EXPECT_EQ(since2001, c.since1970 - ZDate::referenceDateOffset);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithRFC1123String(date, str(c.text));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeIntervalSince1970(), c.since1970);
  }
}

TEST(ZDateTest, RejectsMalformedRFC1123Texts) {
  // The texts break the comma count, the field count, the exact spelling of month and zone, or one
  // end of a number's range. "06  Nov" fails because the doubled space makes a sixth, empty field.
  // The year of twenty nines must saturate above 2199 and not wrap round to an accepted value.
  const char* cases[] = {
      "",
      "Sun 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov, 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT extra",
      "Sun, 06  Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 2200 08:49:37 GMT",
      "Sun, 06 Nov -1 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 32 Nov 1994 08:49:37 GMT",
      "Sun, xx Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov 1994 08:49:37:00 GMT",
      "Sun, 06 Nov 99999999999999999999 08:49:37 GMT",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // A value no case would produce, so a write on the failure path is noticed.
    double since2001 = 12345;
    EXPECT_EQ(ZDate::parseRFC1123(c, &since2001), kZResultFail);
    EXPECT_EQ(since2001, 12345);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithRFC1123String(date, str(c));
    EXPECT_FALSE(date);
  }
  // Null text is refused before anything is read, and a null output pointer is allowed along with
  // it.
  EXPECT_EQ(ZDate::parseRFC1123(nullptr, nullptr), kZResultFail);
  ZSmartPtr<ZDate> date;
  ZDate::dateWithRFC1123String(date, nullptr);
  EXPECT_FALSE(date);
}

// The case 978307200.75 shows that the fraction is dropped and not rounded, and -1 that a time
// before 1970 is written correctly.
TEST(ZDateTest, WritesRFC1123TextInUTCWithoutLeadingZeroOfDay) {
  struct Case {
    double since1970;
    const char* text;
  } cases[] = {
      {784111777, "Sun, 6 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 1 Jan 1970 00:00:00 GMT"},
      {978307200.75, "Mon, 1 Jan 2001 00:00:00 GMT"},
      {1709208000, "Thu, 29 Feb 2024 12:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZDate> date;
    ZDate::dateWithTimeIntervalSince1970(date, c.since1970);
    ZSmartPtr<ZString> written;
    date->rfc1123String(written);
    EXPECT_EQ(text(written), c.text);
    // What is written reads back to the same whole second.
    ZSmartPtr<ZDate> back;
    ZDate::dateWithRFC1123String(back, written);
    ASSERT_TRUE(back);
    // The text holds whole seconds only, so the expected value is truncated in the same way the
    // writer does it.
    EXPECT_EQ(back->timeIntervalSince1970(), std::trunc(c.since1970));
  }
}

// Each offset is subtracted from the time as written: 00:30 at +01:00 is 1800 - 3600 = -1800, half
// an hour before 2001 in UTC. The fractions used, such as 0.59375 = 19/32, are exact in binary.
TEST(ZDateTest, ParsesISO8601TextsWithAnEastOffset) {
  struct Case {
    const char* text;
    double since2001;
  } cases[] = {
      {"2001-01-01T00:00:00Z", 0},
      {"2001-01-01 00:00:00Z", 0},
      {"2001-01-01T01:00:00+01:00", 0},
      {"2001-01-01T05:30:00+05:30", 0},
      {"2001-01-01T00:00:00+00:00", 0},
      {"2001-01-01T00:00:00.25Z", 0.25},
      {"2001-01-01T00:00:59.5Z", 59.5},
      {"2001-01-01T02:00:00.5+02:00", 0.5},
      {"2001-01-01T00:00:01.59375Z", 1.59375},
      {"1994-11-06T08:49:37Z", 784111777 - ZDate::referenceDateOffset},
      {"1970-01-01T00:00:00Z", -ZDate::referenceDateOffset},
      {"2199-12-31T23:59:59Z", 7258118399.0 - ZDate::referenceDateOffset},
      // An offset that moves the time across a year boundary.
      {"2001-01-01T00:30:00+01:00", -1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Differs from every expected value, so a parser that returned success without writing would
    // be caught.
    double since2001 = -99;
    ASSERT_EQ(ZDate::parseISO8601(c.text, &since2001), kZResultOK);
    EXPECT_DOUBLE_EQ(since2001, c.since2001);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithISO8601String(date, str(c.text));
    ASSERT_TRUE(date);
    EXPECT_DOUBLE_EQ(date->timeIntervalSinceReferenceDate(), c.since2001);
  }
  // With a null output pointer the parser only validates the text.
  EXPECT_EQ(ZDate::parseISO8601("2001-01-01T00:00:00Z", nullptr), kZResultOK);
}

TEST(ZDateTest, RejectsMalformedISO8601Texts) {
  // The texts break the number of parts, a number's range, the closing Z or the form of the
  // offset. "+01:00-01:00" fails because the zone after the plus splits into three parts at its
  // colons, and "ZT" because a second T makes three halves.
  const char* cases[] = {
      "",
      "2001-01-01",
      "2001-01-01T00:00:00",
      "2001-01-01T00:00:00.5",
      "2001-01-01T00:00:00ZT",
      "2001-01-01 00:00:00Z extra",
      "2001-01T00:00:00Z",
      "2001-01-01-01T00:00:00Z",
      "2001/01/01T00:00:00Z",
      "2200-01-01T00:00:00Z",
      "2001-00-01T00:00:00Z",
      "2001-13-01T00:00:00Z",
      "2001-01-00T00:00:00Z",
      "2001-01-32T00:00:00Z",
      "2001-01-01T24:00:00Z",
      "2001-01-01T00:60:00Z",
      "2001-01-01T00:00:60Z",
      "2001-01-01T00:00:-1Z",
      "2001-01-01T00:00Z",
      "2001-01-01T00:00:00:00Z",
      "2001-01-01T00:00:00+01",
      "2001-01-01T00:00:00+0100",
      "2001-01-01T00:00:00+01:00:00",
      "2001-01-01T00:00:00+24:00",
      "2001-01-01T00:00:00-01:60",
      "2001-01-01T00:00:00+01:00+01:00",
      "2001-01-01T00:00:00+01:00-01:00",
      "2001-01-01T00:00:00--01:00",
      // Offsets west of UTC are not read: the "-" leaves the time with too
      // many parts.
      "2000-12-31T19:00:00-05:00",
      "2001-01-01T00:00:00-00:00",
      "2001-01-01T00:00:00.125-01:00",
  };
  // Seconds too large for a double are no seconds of a minute either.
  const std::string huge = "2001-01-01T00:00:" + std::string(400, '9') + "Z";
  // 309 nines lie above the largest double, about 1.8e308. With ".5" behind them, the case shows
  // that the whole part alone decides that the number is too large, also when a fraction follows.
  const std::string hugeFraction = "2001-01-01T00:00:" + std::string(309, '9') + ".5Z";
  // Holds plain pointers, so huge and hugeFraction must stay alive and unchanged until the loop is
  // done.
  std::vector<const char*> all(std::begin(cases), std::end(cases));
  all.push_back(huge.c_str());
  all.push_back(hugeFraction.c_str());
  for (const char* c : all) {
    // Cut to 40 characters so that the texts with hundreds of digits do not fill the report.
    SCOPED_TRACE(std::string(c).substr(0, 40));
    double since2001 = 12345;
    EXPECT_EQ(ZDate::parseISO8601(c, &since2001), kZResultFail);
    EXPECT_EQ(since2001, 12345);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithISO8601String(date, str(c));
    EXPECT_FALSE(date);
  }
  EXPECT_EQ(ZDate::parseISO8601(nullptr, nullptr), kZResultFail);
  // A fraction too small for a double is as good as none.
  double since2001 = 12345;
  // The fraction is 1e-401, below the smallest double, so from_chars reports a range error here
  // too. The whole part "00" has no other digit than zero, so the value stays 0 and the text is
  // accepted.
  const std::string tiny = "2001-01-01T00:00:00." + std::string(400, '0') + "1Z";
  EXPECT_EQ(ZDate::parseISO8601(tiny.c_str(), &since2001), kZResultOK);
  EXPECT_EQ(since2001, 0);
}

// Reads the same instant in the 1904, 1970 and 2001 bases, then checks that each factory undoes
// the matching getter.
TEST(ZDateTest, ConvertsBetweenTimeBases) {
  ZSmartPtr<ZDate> epoch;
  ZDate::dateWithTimeIntervalSince1970(epoch, 0);
  EXPECT_EQ(epoch->timeIntervalSince1904(), 2082844800.0);
  EXPECT_EQ(epoch->timeIntervalSinceReferenceDate(), -978307200.0);

  ZSmartPtr<ZDate> reference, same;
  ZDate::dateWithTimeIntervalSinceReferenceDate(reference, 0);
  ZDate::dateWithTimeIntervalSince1970(same, 978307200);
  EXPECT_TRUE(reference->isEqualToDate(same));
  EXPECT_TRUE(reference->isEqual(same));

  ZSmartPtr<ZDate> from1904;
  ZDate::dateWithTimeIntervalSince1904(from1904, 2082844800.0);
  EXPECT_EQ(from1904->timeIntervalSince1970(), 0);

  ZSmartPtr<ZDate> later;
  // 90.5 is exact in a double, so the differences can be compared exactly. The receiver must keep
  // its own value, which the last reference check confirms.
  reference->dateByAddingTimeInterval(later, 90.5);
  EXPECT_EQ(later->timeIntervalSinceDate(reference), 90.5);
  EXPECT_EQ(reference->timeIntervalSinceDate(later), -90.5);
  EXPECT_EQ(reference->timeIntervalSinceReferenceDate(), 0);

  // The default date is the marker -1.
  ZSmartPtr<ZDate> unset(new ZDate);
  EXPECT_EQ(unset->timeIntervalSince1970(), -1.0);
}

// NaN is where the rules part: compare answers 0 for it in both directions, while isEqual is false
// even for the very same object.
TEST(ZDateTest, ComparesHashesAndEqualsBySeconds) {
  ZSmartPtr<ZDate> a(new ZDate(10)), b(new ZDate(20)), a2(new ZDate(10));
  ZSmartPtr<ZDate> nan(new ZDate(NAN));
  EXPECT_EQ(ZDate::compare(a, b), -1);
  EXPECT_EQ(ZDate::compare(b, a), 1);
  EXPECT_EQ(ZDate::compare(a, a2), 0);
  EXPECT_EQ(ZDate::compare(a, nan), 0);
  EXPECT_EQ(ZDate::compare(nan, a), 0);

  EXPECT_TRUE(a->isEqual(a2));
  EXPECT_EQ(a->hash(), a2->hash());
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(nullptr));
  // A string is an object of another class, so the cast inside isEqual gives null and the answer
  // is false.
  EXPECT_FALSE(a->isEqual(str("10")));
  EXPECT_FALSE(a->isEqualToDate(nullptr));
  EXPECT_FALSE(nan->isEqual(nan));
  EXPECT_NE(a->hash(), b->hash());

  // Equal dates hash alike, also the two zeros.
  ZSmartPtr<ZDate> zero(new ZDate(0.0)), negativeZero(new ZDate(-0.0));
  // The two zeros compare equal but differ in the sign bit, so a hash of the raw bits would tell
  // them apart.
  EXPECT_TRUE(zero->isEqual(negativeZero));
  EXPECT_EQ(zero->hash(), negativeZero->hash());
}

TEST(ZDateTest, NowIsTheWallClock) {
  // The clock is read before and after the dates are made, so the bounds need no tolerance as long
  // as the clock is not set back in between.
  const double before = currentTimeSince1970();
  ZSmartPtr<ZDate> now, soon, future;
  ZDate::date(now);
  ZDate::dateWithTimeIntervalSinceNow(soon, 3600);
  ZDate::distantFuture(future);
  const double after = currentTimeSince1970();

  EXPECT_GE(now->timeIntervalSince1970(), before);
  EXPECT_LE(now->timeIntervalSince1970(), after);
  EXPECT_GE(soon->timeIntervalSince1970(), before + 3600);
  EXPECT_LE(soon->timeIntervalSince1970(), after + 3600);
  // The date lies 1e21 seconds ahead; the lower bound leaves ample room for rounding at that size.
  EXPECT_GT(future->timeIntervalSinceNow(), 9e20);
  EXPECT_LE(now->timeIntervalSinceNow(), 0);
  // A date in the far future has no calendar: its texts must still be safe.
  ZSmartPtr<ZString> description, rfc;
  // description falls back to the plain number of seconds, while rfc1123String has no such form
  // and leaves null.
  future->description(description);
  future->rfc1123String(rfc);
  EXPECT_TRUE(description);
  EXPECT_FALSE(rfc);

  const double since2001 = currentTimeSince2001();
  const int64_t micros = currentMicrosecondsSince2001();
  // These clocks are read one after another, so a few seconds are allowed for a slow machine.
  EXPECT_NEAR(since2001, currentTimeSince1970() - ZDate::referenceDateOffset, 5);
  EXPECT_NEAR(static_cast<double>(micros) / 1e6, since2001, 5);
  EXPECT_GT(since2001, 7e8);  // after 2023
}

// 4e-7 seconds is 0.4 microseconds and gives 0, while 6e-7 is 0.6 and gives 1. The negative case
// rounds away from zero, which plain truncation would not do.
TEST(ZDateTest, MicrosecondsFromSecondsRoundsToNearest) {
  struct Case {
    double seconds;
    int64_t micros;
  } cases[] = {
      {2.5, 2500000},   {-1.0, -1000000}, {0, 0},
      {1e-7, 0},        {4e-7, 0},        {6e-7, 1},
      {-6e-7, -1},      {1.0000004, 1000000},
      {9223372036.0, 9223372036000000LL},
  };
  for (const auto& c : cases) EXPECT_EQ(microsecondsFromSeconds(c.seconds), c.micros) << c.seconds;
}

// Covers the epoch, a leap day, one second past the signed 32-bit limit, the end of 2199 and the
// first day of the year 1. Weekdays count from Sunday as 0, so the 4 for 1 January 1970 is a
// Thursday.
TEST(ZDateTest, ComponentsInUTC) {
  struct Case {
    double since1970;
    int32_t day, month, year, hour, minute, second, weekday;
  } cases[] = {
      {784111777, 6, 11, 1994, 8, 49, 37, 0},
      {0, 1, 1, 1970, 0, 0, 0, 4},
      {978307200, 1, 1, 2001, 0, 0, 0, 1},
      {1709208000, 29, 2, 2024, 12, 0, 0, 4},
      {2147483648.0, 19, 1, 2038, 3, 14, 8, 2},
      {7258118399.0, 31, 12, 2199, 23, 59, 59, 2},
      {-62135596800.0, 1, 1, 1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since1970);
    ZSmartPtr<ZDate> date(new ZDate(c.since1970));
    int32_t day, month, year, hour, minute, second, weekday;
    date->getComponents(true, &day, &month, &year, &hour, &minute, &second, &weekday);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(weekday, c.weekday);

    ZSmartPtr<ZDate> back;
    // Feeding the fields back must give the same second, which ties the two conversions to each
    // other and not only to the table.
    ZDate::dateWithComponents(back, day, month, year, hour, minute, second, true);
    EXPECT_EQ(back->timeIntervalSince1970(), c.since1970);
  }

  // Null out-pointers are skipped.
  ZSmartPtr<ZDate> date(new ZDate(784111777));
  int32_t year = 0;
  // Leaves out all fields but one, so a missing null check on any of the others would crash here.
  date->getComponents(true, nullptr, nullptr, &year, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(year, 1994);
}

// Fields may run over in either direction: a second of -1 gives 978307199, one before 2001, and an
// hour of 24 gives 978307200 + 86400 = 978393600.
TEST(ZDateTest, ComponentsOutOfRangeCarryOver) {
  struct Case {
    int32_t day, month, year, hour, minute, second;
    double since1970;
  } cases[] = {
      {31, 2, 2001, 0, 0, 0, 983577600},   // 3 March
      {31, 2, 2000, 0, 0, 0, 951955200},   // 2 March of a leap year
      {15, 13, 2001, 0, 0, 0, 1011052800},  // January of the next year
      {1, 1, 2001, 0, 0, -1, 978307199},
      {1, 1, 2001, 24, 0, 0, 978393600},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZDate> date;
    ZDate::dateWithComponents(date, c.day, c.month, c.year, c.hour, c.minute, c.second, true);
    EXPECT_EQ(date->timeIntervalSince1970(), c.since1970) << c.day << "/" << c.month;
    EXPECT_EQ(calendarSecondsFromUTCText(c.day, c.month, c.year, c.hour, c.minute, c.second),
              c.since1970 - ZDate::referenceDateOffset);
  }
  // Extreme components neither overflow nor crash.
  ZSmartPtr<ZDate> extreme;
  ZDate::dateWithComponents(extreme, 1, INT32_MIN, INT32_MIN, 0, 0, 0, true);
  // The month and year fall below an int once 1 and 1900 are taken off, so the date holds NaN; the
  // factory still returns an object.
  EXPECT_TRUE(extreme);
}

TEST(ZDateTest, ComponentsBeyondTheCalendarGiveNaN) {
  // The C library answers -1 both for an overflow and for one second before
  // 1970 UTC; only the overflow is no time.
  expectInZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
    std::string problems;
    // The overflowing cases get past the guard on the int range and must be caught by the C
    // library's error number. INT32_MIN + 1900 becomes a tm_year of exactly INT32_MIN, and the
    // huge negative day then pushes it over. The last two cases are the genuine -1: local 00:59:59
    // in a zone one hour east of UTC is 23:59:59 UTC of the day before.
    struct Case {
      int32_t day, month, year, hour, minute, second;
      bool utc;
      double since1970;  // NaN: no time
    } cases[] = {
        {1, 1, INT32_MAX, INT32_MAX, 0, 0, true, NAN},
        {1, INT32_MAX, INT32_MAX, 0, 0, 0, true, NAN},
        {INT32_MIN, 1, INT32_MIN + 1900, 0, 0, 0, true, NAN},
        {1, 1, INT32_MAX, INT32_MAX, 0, 0, false, NAN},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, false, NAN},
        {31, 12, 1969, 23, 59, 59, true, -1},
        {1, 1, 1970, 0, 59, 59, false, -1},
    };
    for (const auto& c : cases) {
      ZSmartPtr<ZDate> date;
      ZDate::dateWithComponents(date, c.day, c.month, c.year, c.hour, c.minute, c.second, c.utc);
      const double got = date->timeIntervalSince1970();
      // NaN differs from everything, itself included, so an expected NaN is tested with isnan and
      // only real numbers with a comparison.
      if (std::isnan(c.since1970) ? !std::isnan(got) : got != c.since1970)
        problems += "year " + std::to_string(c.year) + " month " + std::to_string(c.month) +
                    (c.utc ? " UTC" : " local") + ": got " + std::to_string(got) + "\n";
    }
    return problems;
  });
}

TEST(ZDateTest, TimesWithoutCalendarGiveZeroComponents) {
  // The infinities and NaN fail the finite test, and the values of 1e21 either way fail the size
  // limit, so neither kind reaches the C library.
  for (double since2001 : {double(NAN), double(INFINITY), -double(INFINITY), 1e21, -1e21}) {
    // Set to 7 to prove that the call writes the zeros; the three null pointers check that
    // skipping works on this path too.
    int32_t day = 7, month = 7, year = 7, weekday = 7;
    EXPECT_FALSE(calendarComponentsFromSeconds(true, &day, &month, &year, nullptr, nullptr,
                                               nullptr, &weekday, since2001));
    EXPECT_EQ(day, 0);
    EXPECT_EQ(month, 0);
    EXPECT_EQ(year, 0);
    EXPECT_EQ(weekday, 0);
    ZSmartPtr<ZDate> date(new ZDate(since2001));
    ZSmartPtr<ZString> description;
    date->description(description);
    EXPECT_TRUE(description);
  }
}

TEST(ZDateTest, ComponentsInAFixedLocalZone) {
  // Central European time with summer time, spelled out so that no zone
  // database is needed.
  expectInZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
    std::string problems;
    // In the POSIX zone text "CET-1" means one hour east of UTC, so noon UTC is 13:00 in January
    // and 14:00 in June. The last case has the year, the day and the hour all differ between local
    // time and UTC.
    struct Case {
      double since1970;
      int32_t day, month, year, hour, weekday, utcHour;
    } cases[] = {
        {992606400, 15, 6, 2001, 14, 5, 12},  // 2001-06-15 12:00 UTC, summer
        {979560000, 15, 1, 2001, 13, 1, 12},  // 2001-01-15 12:00 UTC, winter
        {978303600, 1, 1, 2001, 0, 1, 23},    // local midnight of the new year
    };
    for (const auto& c : cases) {
      ZSmartPtr<ZDate> date(new ZDate(c.since1970));
      int32_t day, month, year, hour, minute, second, weekday;
      date->getComponents(false, &day, &month, &year, &hour, &minute, &second, &weekday);
      problems += mismatch("day", day, c.day) + mismatch("month", month, c.month) +
                  mismatch("year", year, c.year) + mismatch("hour", hour, c.hour) +
                  mismatch("weekday", weekday, c.weekday);
      // The summer case comes back right only because the conversion lets the zone rules decide on
      // summer time; taken as standard time, 14:00 would come out an hour late.
      ZSmartPtr<ZDate> back;
      ZDate::dateWithComponents(back, day, month, year, hour, minute, second, false);
      problems += mismatch("local round trip", static_cast<long long>(back->timeIntervalSince1970()),
                           static_cast<long long>(c.since1970));
      // UTC components do not follow the zone.
      date->getComponents(true, nullptr, nullptr, nullptr, &hour, nullptr, nullptr, nullptr);
      problems += mismatch("utc hour", hour, c.utcHour);
    }
    ZSmartPtr<ZDate> summer(new ZDate(992606400));
    ZSmartPtr<ZString> description;
    summer->description(description);
    // description uses local time, so the hour is 14 and not the 12 of UTC.
    if (text(description) != "ZDate: Fri 15 Jun 2001 14:00:00")
      problems += "description: " + text(description) + "\n";
    return problems;
  });

  // A zone half an hour off the hour, with no summer time.
  expectInZone("<+0530>-5:30", [] {
    ZSmartPtr<ZDate> date;
    // The sign is reversed in the zone text here as well, so local time is 5:30 ahead and 05:30 on
    // 1 January 2001 is the reference date itself, 0 seconds since 2001.
    ZDate::dateWithComponents(date, 1, 1, 2001, 5, 30, 0, false);
    std::string problems =
        mismatch("since2001", static_cast<long long>(date->timeIntervalSinceReferenceDate()), 0);
    int32_t hour, minute;
    date->getComponents(false, nullptr, nullptr, nullptr, &hour, &minute, nullptr, nullptr);
    // The minutes are checked along with the hour, because an offset applied in whole hours would
    // show only there.
    return problems + mismatch("hour", hour, 5) + mismatch("minute", minute, 30);
  });
}

}  // namespace
