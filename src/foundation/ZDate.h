// ZDate: an immutable point in time, seconds since 1970-01-01 00:00:00 UTC as
// a double. Beside it live the wall clocks in the units the system uses, the
// calendar conversions (UTC or the process's local zone) and the two text
// forms dates are exchanged in: RFC 1123 ("Sun, 6 Nov 1994 08:49:37 GMT") and
// ISO 8601 ("1994-11-06T08:49:37Z", or "+hh:mm" in place of the "Z"). Only
// offsets east of UTC are read: a text with a "-hh:mm" offset is refused, as
// the readers of this format expect.
//
// Threading: dates never change and may be shared between threads; the clocks
// and conversions keep no state. Local-time conversions follow the zone the C
// library reads from the environment; nothing here changes it.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;

// 1904-01-01 00:00:00 UTC lies this many seconds before 1970.
inline constexpr double kZ1904DateOffset = 2082844800.0;

// The wall clock (gettimeofday) in seconds since 1970.
double currentTimeSince1970();
// The wall clock in seconds since 2001: the base of log stamps and timers.
double currentTimeSince2001();
// The wall clock in whole microseconds since 2001.
int64_t currentMicrosecondsSince2001();
// seconds * 1000000, rounded to the nearest integer (ties to even).
int64_t microsecondsFromSeconds(double seconds);

// Seconds since 2001 of calendar components (month 1-12, full year) read as
// UTC or as local time. Out-of-range components carry over (month 13 is
// January of the next year); NaN when the result is beyond the C library's
// time.
double calendarSecondsFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour,
                                     int32_t minute, int32_t second, bool utc);
// The same for UTC components.
double calendarSecondsFromUTCText(int32_t day, int32_t month, int32_t year, int32_t hour,
                                  int32_t minute, int32_t second);
// The calendar components of seconds since 2001 (truncated to whole seconds),
// weekday 0 = Sunday. Null out-pointers are skipped. False, with every
// requested component 0, for a time the calendar cannot express (NaN,
// infinite, or a year beyond 32 bits).
bool calendarComponentsFromSeconds(bool utc, int32_t* day, int32_t* month, int32_t* year,
                                   int32_t* hour, int32_t* minute, int32_t* second,
                                   int32_t* weekday, double secondsSince2001);

class ZDate : public ZObject {
  Z_DECLARE_CLASS(ZDate, ZObject)

 public:
  // The name tables of the text forms, indexed by weekday and by month - 1.
  static const char* const kWeekdayNames[7];
  static const char* const kMonthNames[12];
  // 2001-01-01 00:00:00 UTC in seconds since 1970.
  static constexpr double referenceDateOffset = 978307200.0;

  ZDate() = default;
  explicit ZDate(double secondsSince1970) : m_seconds(secondsSince1970) {}

  static void date(ZSmartPtr<ZDate>& out);
  static void dateWithTimeIntervalSince1970(ZSmartPtr<ZDate>& out, double seconds);
  static void dateWithTimeIntervalSinceReferenceDate(ZSmartPtr<ZDate>& out, double seconds);
  static void dateWithTimeIntervalSince1904(ZSmartPtr<ZDate>& out, double seconds);
  static void dateWithTimeIntervalSinceNow(ZSmartPtr<ZDate>& out, double seconds);
  static void distantFuture(ZSmartPtr<ZDate>& out);
  static void dateWithComponents(ZSmartPtr<ZDate>& out, int32_t day, int32_t month,
                                 int32_t year, int32_t hour, int32_t minute, int32_t second,
                                 bool utc);
  // Null when the text does not parse.
  static void dateWithRFC1123String(ZSmartPtr<ZDate>& out, const ZString* text);
  static void dateWithISO8601String(ZSmartPtr<ZDate>& out, const ZString* text);

  // 0 with the seconds since 2001 written (when secondsSince2001 is set), or
  // -1 with nothing written.
  static ZResult parseRFC1123(const char* text, double* secondsSince2001);
  static ZResult parseISO8601(const char* text, double* secondsSince2001);

  // 1 when a is later, -1 when b is later, else 0 (also when either is NaN).
  static int32_t compare(const ZDate* a, const ZDate* b);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // "ZDate: Sun 6 Nov 1994 09:49:37" in local time.
  void description(ZSmartPtr<ZString>& out) const override;

  virtual void dateByAddingTimeInterval(ZSmartPtr<ZDate>& out, double seconds) const;
  virtual bool isEqualToDate(const ZDate* other) const;
  virtual double timeIntervalSince1970() const;
  virtual double timeIntervalSinceReferenceDate() const;
  virtual double timeIntervalSince1904() const;
  virtual double timeIntervalSinceNow() const;
  virtual double timeIntervalSinceDate(const ZDate* other) const;
  // Components in UTC or local time; null out-pointers are skipped.
  virtual void getComponents(bool utc, int32_t* day, int32_t* month, int32_t* year,
                             int32_t* hour, int32_t* minute, int32_t* second,
                             int32_t* weekday) const;

  // "Sun, 6 Nov 1994 08:49:37 GMT".
  void rfc1123String(ZSmartPtr<ZString>& out) const;

 private:
  double m_seconds = -1.0;
};
