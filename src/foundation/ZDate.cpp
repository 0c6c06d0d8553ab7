/*
 * Converts points in time between a count of seconds, calendar fields and two text forms. A date
 * stores seconds since 1970, while the calendar conversions and the parsers count from 2001, so
 * the methods add or subtract referenceDateOffset where the two meet. Parsing cuts the text into
 * views, reads and range-checks the numbers, then hands them to the UTC conversion; writing runs
 * the other way, from seconds to fields to text. Fields beyond the calendar become NaN on the way
 * in, and seconds beyond it make the conversion return false on the way out.
 */
#include "foundation/ZDate.h"

#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDate);

// The order follows tm_wday and tm_mon. parseRFC1123 compares months with this spelling exactly,
// so a changed entry changes both what is written and what is accepted.
const char* const ZDate::kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const ZDate::kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The system clock can be set while the process runs, so a later call may return a smaller value
// than an earlier one.
double currentTimeSince1970() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

double currentTimeSince2001() { return currentTimeSince1970() - ZDate::referenceDateOffset; }

// Stays in integers throughout, so no microsecond is lost to a double; the constant is
// referenceDateOffset times 1000000.
int64_t currentMicrosecondsSince2001() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec - 978307200000000LL;
}

// The product must fit 64 bits, which holds up to about 9.2e12 seconds either way; NaN and
// infinity have no defined result.
int64_t microsecondsFromSeconds(double seconds) {
  // llrint rounds in the current mode, which is to nearest, ties to even.
  return std::llrint(seconds * 1000000.0);
}

// The C library does the carrying: 31 February 2001 becomes 3 March, 983577600 since 1970, and
// 5270400 is returned after the offset is taken off.
double calendarSecondsFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour,
                                     int32_t minute, int32_t second, bool utc) {
  // tm counts months from 0 and years from 1900; the extremes of int32_t
  // would overflow there.
  const int64_t tmMonth = static_cast<int64_t>(month) - 1;
  const int64_t tmYear = static_cast<int64_t>(year) - 1900;
  // Only the lower end needs a check, because both subtractions move downwards: INT32_MIN - 1 no
  // longer fits an int, while INT32_MAX - 1 does.
  if (tmMonth < INT_MIN || tmYear < INT_MIN) return NAN;

  tm parts{};
  parts.tm_sec = second;
  parts.tm_min = minute;
  parts.tm_hour = hour;
  parts.tm_mday = day;
  parts.tm_mon = static_cast<int>(tmMonth);
  parts.tm_year = static_cast<int>(tmYear);
  time_t t;
  // -1 is also a valid result (one second before 1970 UTC); only the error
  // number tells an overflow apart.
  errno = 0;
  if (utc) {
    // timegm reads the fields as UTC whatever the process's zone is.
    t = timegm(&parts);
  } else {
    // Let the zone rules decide whether summer time applies, as timelocal
    // does on the BSDs; glibc's timelocal would take the zeroed flag as
    // "standard time" and be an hour off in summer.
    parts.tm_isdst = -1;
    t = mktime(&parts);
  }
  // NaN survives the additions callers make afterwards, so dateWithComponents still yields a date
  // object, one that holds NaN.
  if (t == -1 && errno == EOVERFLOW) return NAN;
  return static_cast<double>(t) - ZDate::referenceDateOffset;
}

// Both parsers end here, so a parsed text gives the same time in every local zone.
double calendarSecondsFromUTCText(int32_t day, int32_t month, int32_t year, int32_t hour,
                                  int32_t minute, int32_t second) {
  return calendarSecondsFromComponents(day, month, year, hour, minute, second, true);
}

bool calendarComponentsFromSeconds(bool utc, int32_t* day, int32_t* month, int32_t* year,
                                   int32_t* hour, int32_t* minute, int32_t* second,
                                   int32_t* weekday, double secondsSince2001) {
  // Truncation goes towards 1970, not downwards: 0.75 and -0.75 seconds since 1970 both become 0.
  const double since1970 = std::trunc(secondsSince2001 + ZDate::referenceDateOffset);
  tm parts{};
  // Beyond about 67 billion years the year no longer fits the C library's int.
  bool ok = std::isfinite(since1970) && std::fabs(since1970) < 1e18;
  if (ok) {
    // The 1e18 limit also lies below the 64-bit maximum of about 9.22e18, so the cast cannot
    // overflow a 64-bit time_t.
    const time_t t = static_cast<time_t>(since1970);
    ok = (utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) != nullptr;
    // gmtime_r leaves the year unchecked for the + 1900 below.
    ok = ok && parts.tm_year <= INT_MAX - 1900;
  }
  // A year refused by the last check has already filled parts, so it is cleared to keep the
  // promise of zeros.
  if (!ok) parts = tm{};
  if (day) *day = parts.tm_mday;
  // Month and year need their own test of ok, since adding 1 and 1900 to a cleared tm would give 1
  // and 1900 instead of 0.
  if (month) *month = ok ? parts.tm_mon + 1 : 0;
  if (year) *year = ok ? parts.tm_year + 1900 : 0;
  if (hour) *hour = parts.tm_hour;
  if (minute) *minute = parts.tm_min;
  if (second) *second = parts.tm_sec;
  if (weekday) *weekday = parts.tm_wday;
  return ok;
}

namespace {

// n separators give n + 1 parts, empty ones included: "a  b" cut at spaces gives "a", "" and "b",
// and an empty text gives one empty part. The parsers rely on this to refuse texts by their part
// count. The views point into the caller's characters, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    // When the separator was the last character, start now equals the length; substr allows that
    // and yields the final empty part.
    start = at + 1;
  }
}

// A fixed set of characters, so the answer does not follow the process locale as std::isspace
// does.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads a leading decimal integer the way atoi does (leading white space, a
// sign, digits up to the first other character); no digits read as 0. Values
// saturate instead of overflowing.
int64_t readInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  // The increment steps over either sign, and only a minus sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Once value reaches 1000000000000 further digits are passed over, so twenty nines read as
  // 9999999999999. That stays outside every range the parsers test, where a wrapped number might
  // have landed inside one.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value < 1000000000000LL) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// Reads a leading decimal number (sign, digits, fraction) independently of
// the process locale; no digits read as 0.
double readDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The sign is already consumed because from_chars does not accept a leading plus; a minus is
  // applied at the end.
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Kept apart from the fraction to tell the two range errors from each other: a non-zero digit
  // here means too large, only zeros mean too small.
  const std::string_view whole = text.substr(start, i - start);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  // from_chars leaves value untouched when it fails, so this 0 is the result for a text without
  // digits.
  double value = 0;
  const auto read =
      std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
  // Out of range leaves the value 0: a whole part beyond a double is huge,
  // not nothing (an underflow is as good as 0).
  if (read.ec == std::errc::result_out_of_range &&
      whole.find_first_not_of('0') != std::string_view::npos)
    value = HUGE_VAL;
  return negative ? -value : value;
}

bool inRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

// Takes the text apart at the comma, then the right half at single spaces into day, month, year,
// clock and zone. The part before the comma is not looked at. A doubled space between fields adds
// an empty part and fails the count.
ZResult ZDate::parseRFC1123(const char* text, double* secondsSince2001) {
  if (!text) return kZResultFail;
  const auto halves = split(text, ',');
  if (halves.size() != 2) return kZResultFail;
  const auto fields = split(trim(halves[1]), ' ');
  if (fields.size() != 5) return kZResultFail;

  const int64_t day = readInteger(fields[0]);
  // The limit is 31 for every month; a day past the month's end carries into the next one.
  if (!inRange(day, 1, 31)) return kZResultFail;
  // Stays 0 when no name matches, which the check below the loop turns into a failure.
  int64_t month = 0;
  for (int i = 0; i < 12; ++i)
    if (fields[1] == kMonthNames[i]) month = i + 1;
  if (month == 0) return kZResultFail;
  // The number is taken as the full year, so "94" means the year 94 and not 1994.
  const int64_t year = readInteger(fields[2]);
  if (!inRange(year, 0, 2199)) return kZResultFail;
  const auto clock = split(fields[3], ':');
  if (clock.size() != 3) return kZResultFail;
  const int64_t hour = readInteger(clock[0]);
  const int64_t minute = readInteger(clock[1]);
  const int64_t second = readInteger(clock[2]);
  // A second of 60 is refused, so a leap second does not parse.
  if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 59))
    return kZResultFail;
  if (fields[4] != "GMT") return kZResultFail;

  // Written only after every check has passed, so a failure leaves the caller's value alone. The
  // checks also keep the casts to 32 bits lossless.
  if (secondsSince2001)
    *secondsSince2001 = calendarSecondsFromUTCText(
        static_cast<int32_t>(day), static_cast<int32_t>(month), static_cast<int32_t>(year),
        static_cast<int32_t>(hour), static_cast<int32_t>(minute), static_cast<int32_t>(second));
  return kZResultOK;
}

// Reads the time as if it were UTC, then subtracts the offset: "2001-01-01T05:30:00+05:30" gives
// 19800 - 19800 = 0 seconds since 2001.
ZResult ZDate::parseISO8601(const char* text, double* secondsSince2001) {
  if (!text) return kZResultFail;
  const std::string_view whole(text);
  // A T anywhere in the text makes T the separator; only without one is a space tried.
  const char separator = whole.find('T') != std::string_view::npos ? 'T' : ' ';
  const auto halves = split(whole, separator);
  if (halves.size() != 2) return kZResultFail;

  const auto date = split(halves[0], '-');
  if (date.size() != 3) return kZResultFail;
  const int64_t year = readInteger(date[0]);
  const int64_t month = readInteger(date[1]);
  const int64_t day = readInteger(date[2]);
  if (!inRange(year, 0, 2199) || !inRange(month, 1, 12) || !inRange(day, 1, 31))
    return kZResultFail;

  // Only an offset east of UTC ("+hh:mm") is read: a "-" stays in the
  // time, which then has too many parts, as the format's readers expect.
  std::string_view time = halves[1];
  const size_t signAt = time.find('+');
  int64_t offset = 0;
  const bool hasOffset = signAt != std::string_view::npos;
  if (hasOffset) {
    const std::string_view zone = time.substr(signAt + 1);
    if (zone.find('+') != std::string_view::npos) return kZResultFail;
    const auto zoneParts = split(zone, ':');
    // The colon is required, so "+0100" gives one part and is refused.
    if (zoneParts.size() != 2) return kZResultFail;
    const int64_t zoneHours = readInteger(zoneParts[0]);
    const int64_t zoneMinutes = readInteger(zoneParts[1]);
    if (!inRange(zoneHours, 0, 23) || !inRange(zoneMinutes, 0, 59)) return kZResultFail;
    offset = zoneHours * 3600 + zoneMinutes * 60;
    // The zone is cut off before the clock is split, because its colon would add a part.
    time = time.substr(0, signAt);
  }

  const auto clock = split(time, ':');
  if (clock.size() != 3) return kZResultFail;
  const int64_t hour = readInteger(clock[0]);
  const int64_t minute = readInteger(clock[1]);
  if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59)) return kZResultFail;
  std::string_view secondsText = clock[2];
  // Without an offset the text must end in Z, so a time that names no zone is refused.
  if (!hasOffset) {
    if (secondsText.empty() || secondsText.back() != 'Z') return kZResultFail;
    secondsText.remove_suffix(1);
  }
  const double seconds = readDecimal(secondsText);
  // Refuses negative values and the infinity readDecimal gives for an oversized number; put this
  // way round, it would refuse NaN too.
  if (!(seconds >= 0 && seconds < 60)) return kZResultFail;
  // The calendar conversion takes whole seconds only: 1.59375 goes in as 1, and 0.59375 is added
  // to the result.
  const double wholeSeconds = std::floor(seconds);

  if (secondsSince2001)
    *secondsSince2001 =
        calendarSecondsFromUTCText(static_cast<int32_t>(day), static_cast<int32_t>(month),
                                   static_cast<int32_t>(year), static_cast<int32_t>(hour),
                                   static_cast<int32_t>(minute),
                                   static_cast<int32_t>(wholeSeconds)) -
        static_cast<double>(offset) + (seconds - wholeSeconds);
  return kZResultOK;
}

void ZDate::date(ZSmartPtr<ZDate>& out) { out = new ZDate(currentTimeSince1970()); }

void ZDate::dateWithTimeIntervalSince1970(ZSmartPtr<ZDate>& out, double seconds) {
  out = new ZDate(seconds);
}

void ZDate::dateWithTimeIntervalSinceReferenceDate(ZSmartPtr<ZDate>& out, double seconds) {
  out = new ZDate(seconds + referenceDateOffset);
}

void ZDate::dateWithTimeIntervalSince1904(ZSmartPtr<ZDate>& out, double seconds) {
  out = new ZDate(seconds - kZ1904DateOffset);
}

void ZDate::dateWithTimeIntervalSinceNow(ZSmartPtr<ZDate>& out, double seconds) {
  out = new ZDate(currentTimeSince1970() + seconds);
}

// The sum lies beyond the 1e18 limit of calendarComponentsFromSeconds, so this date has no
// calendar fields and rfc1123String gives null for it.
void ZDate::distantFuture(ZSmartPtr<ZDate>& out) {
  out = new ZDate(currentTimeSince1970() + 1e21);
}

void ZDate::dateWithComponents(ZSmartPtr<ZDate>& out, int32_t day, int32_t month, int32_t year,
                               int32_t hour, int32_t minute, int32_t second, bool utc) {
  out = new ZDate(calendarSecondsFromComponents(day, month, year, hour, minute, second, utc) +
                  referenceDateOffset);
}

// Clearing out first makes every failure end in null. seconds is read only after a successful
// parse, the one case that sets it.
void ZDate::dateWithRFC1123String(ZSmartPtr<ZDate>& out, const ZString* text) {
  out = nullptr;
  double seconds;
  if (text && parseRFC1123(text->UTF8String(), &seconds) == kZResultOK)
    out = new ZDate(seconds + referenceDateOffset);
}

void ZDate::dateWithISO8601String(ZSmartPtr<ZDate>& out, const ZString* text) {
  out = nullptr;
  double seconds;
  if (text && parseISO8601(text->UTF8String(), &seconds) == kZResultOK)
    out = new ZDate(seconds + referenceDateOffset);
}

// Both pointers must be set. A 0 does not imply isEqual, because NaN compares as 0 with everything
// yet equals nothing.
int32_t ZDate::compare(const ZDate* a, const ZDate* b) {
  if (a->m_seconds > b->m_seconds) return 1;
  if (b->m_seconds > a->m_seconds) return -1;
  return 0;
}

bool ZDate::isEqual(const ZObject* other) const {
  const ZDate* date = zCast<ZDate>(other);
  return date && date->m_seconds == m_seconds;
}

uint64_t ZDate::hash() const {
  // -0.0 == 0.0, so the two must hash alike.
  const double seconds = m_seconds == 0 ? 0.0 : m_seconds;
  uint64_t bits;
  // Copying the bytes is the defined way to read a double's bits as an integer.
  std::memcpy(&bits, &seconds, sizeof bits);
  return bits;
}

void ZDate::description(ZSmartPtr<ZString>& out) const {
  int32_t day, month, year, hour, minute, second, weekday;
  char text[96];
  if (calendarComponentsFromSeconds(false, &day, &month, &year, &hour, &minute, &second,
                                    &weekday, m_seconds - referenceDateOffset)) {
    // The conversion succeeded, so weekday is 0 to 6 and month 1 to 12, and both table lookups
    // stay in bounds.
    std::snprintf(text, sizeof text, "ZDate: %s %d %s %04d %02d:%02d:%02d",
                  kWeekdayNames[weekday], day, kMonthNames[month - 1], year, hour, minute,
                  second);
  } else {
    std::snprintf(text, sizeof text, "ZDate: %g", m_seconds);
  }
  ZString::stringWithUTF8String(out, text);
}

// Fractions of a second are dropped, and the day has no leading zero; parseRFC1123 reads such a
// day back.
void ZDate::rfc1123String(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  int32_t day, month, year, hour, minute, second, weekday;
  if (!calendarComponentsFromSeconds(true, &day, &month, &year, &hour, &minute, &second,
                                     &weekday, m_seconds - referenceDateOffset))
    return;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", kWeekdayNames[weekday],
                day, kMonthNames[month - 1], year, hour, minute, second);
  ZString::stringWithUTF8String(out, text);
}

void ZDate::dateByAddingTimeInterval(ZSmartPtr<ZDate>& out, double seconds) const {
  out = new ZDate(m_seconds + seconds);
}

bool ZDate::isEqualToDate(const ZDate* other) const {
  return other && other->m_seconds == m_seconds;
}

double ZDate::timeIntervalSince1970() const { return m_seconds; }

double ZDate::timeIntervalSinceReferenceDate() const {
  return m_seconds - referenceDateOffset;
}

double ZDate::timeIntervalSince1904() const { return m_seconds + kZ1904DateOffset; }

double ZDate::timeIntervalSinceNow() const { return m_seconds - currentTimeSince1970(); }

// Positive when this date is the later one; other must not be null.
double ZDate::timeIntervalSinceDate(const ZDate* other) const {
  return m_seconds - other->m_seconds;
}

// The success flag is dropped here, so a caller recognises a time without a calendar by its zero
// day and month.
void ZDate::getComponents(bool utc, int32_t* day, int32_t* month, int32_t* year, int32_t* hour,
                          int32_t* minute, int32_t* second, int32_t* weekday) const {
  calendarComponentsFromSeconds(utc, day, month, year, hour, minute, second, weekday,
                                m_seconds - referenceDateOffset);
}
