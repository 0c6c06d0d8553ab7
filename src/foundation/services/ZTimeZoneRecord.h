// The Windows forms of a time zone that the RDP client hands to the server:
// ZSystemTime, the SYSTEMTIME calendar date, and ZTimeZoneRecord, the
// time-zone-information layout with 8-bit names.
//
// In a daylight rule a date with year 0 recurs yearly: month 1 to 12,
// dayOfWeek 0 = Sunday, day = week of the month 1 to 5 (5 = the last one),
// hour and minute = the local switch-over time.
#pragma once

#include <cstdint>

struct ZSystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// UTC = local time + bias (minutes). Names are NUL-terminated, at most 63
// characters. The caller allocates it; fillers clear every byte first.
struct ZTimeZoneRecord {
  int32_t bias;
  char standardName[64];
  ZSystemTime standardDate;
  int32_t standardBias;
  char daylightName[64];
  ZSystemTime daylightDate;
  int32_t daylightBias;
};
