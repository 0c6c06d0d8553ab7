// Dates, calendar conversions and time zones for dates_crosscheck.py. All
// numbers little-endian. Modes:
//
//   dates-components  in: utc flag (8-bit), seconds since 1970 (double), the
//                     zone (TZ text, rest). out: ok flag (8-bit), day, month,
//                     year, hour, minute, second, weekday (signed 32-bit, from
//                     calendarComponentsFromSeconds), then the same seven from
//                     ZDate::getComponents, then the date's description.
//   dates-make        in: utc flag, day, month, year, hour, minute, second
//                     (signed 32-bit), the zone (rest). out: seconds since
//                     1970 of ZDate::dateWithComponents (double), then
//                     calendarSecondsFromComponents (seconds since 2001).
//   dates-values      in: two doubles a, b. out: microsecondsFromSeconds(a)
//                     (int64), compare (int32), isEqual, isEqualToDate (8-bit),
//                     hash (uint64), since 2001, since 1904, a - b (doubles),
//                     the seconds of the 2001 and 1904 factories of a.
//   dates-zone        in: unix time (int64), the zone name (rest). out: the
//                     Windows id, NUL, the zone record, the display name.
//   dates-system-zone in: the TZ text (empty: unset). out: the system zone name.
//   dates-tables      out: the three zone tables as text lines: "Z id|bias
//                     daylight rule-count delta:start:end...", "P id|names",
//                     "A group", and "C" with the pair count.
//   dates-rule        in: ticks (uint64), the Windows id (rest). out: the
//                     start and end ticks of the rule the id's table rules
//                     find for the ticks; nothing when none.
//   dates-rule-unix   the same for a unix time (int64) in place of the ticks.
//   dates-fill        in: with-rule flag (8-bit), the Windows id (rest). out:
//                     the record the id's information fills, with a rule for
//                     all time (last Sunday of October 03:00 / of March
//                     02:00, 60 minutes) or none.
//   dates-locale      in: NAME=VALUE lines for LANGUAGE, LC_ALL, LC_MESSAGES
//                     and LANG (absent ones unset). out: the preferred language.
//   dates-format      in: template (UTF-8), NUL, seconds since 1970 (double);
//                     an empty template keeps the default styles. out: the
//                     text (UTF-8). The zone and locale are the process's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/ZDate.h"
#include "foundation/ZDateFormatter.h"
#include "foundation/ZLocale.h"
#include "foundation/ZString.h"
#include "foundation/services/ZTimeZone.h"
#include "foundation/services/ZTimeZoneApple.h"
#include "foundation/services/ZTimeZoneInformation.h"
#include "foundation/services/ZTimeZoneRule.h"
#include "foundation/services/ZTimeZoneRuleArray.h"
#include "foundation/services/ZTimeZoneRecord.h"
#include "foundation/services/ZTimeZoneTables.h"
#include "platform/foundation/TimeZoneSystem.h"

namespace {

template <typename T>
T take(const std::string& in, size_t& pos) {
  T v{};
  if (pos + sizeof v <= in.size()) std::memcpy(&v, in.data() + pos, sizeof v);
  pos += sizeof v;
  return v;
}

template <typename T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void useZone(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

ZResult components(const std::string& in, std::string& out) {
  if (in.size() < 9) return kZResultInvalidArguments;
  size_t pos = 0;
  const bool utc = take<uint8_t>(in, pos) != 0;
  const double seconds = take<double>(in, pos);
  useZone(in.substr(pos));
  int32_t c[7];
  const bool ok = calendarComponentsFromSeconds(utc, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5],
                                                &c[6], seconds - ZDate::referenceDateOffset);
  put<uint8_t>(out, ok);
  for (int32_t v : c) put(out, v);
  ZSmartPtr<ZDate> date;
  ZDate::dateWithTimeIntervalSince1970(date, seconds);
  date->getComponents(utc, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]);
  for (int32_t v : c) put(out, v);
  ZSmartPtr<ZString> text;
  date->description(text);
  if (text) out += text->stdString();
  return kZResultOK;
}

ZResult make(const std::string& in, std::string& out) {
  if (in.size() < 25) return kZResultInvalidArguments;
  size_t pos = 0;
  const bool utc = take<uint8_t>(in, pos) != 0;
  int32_t c[6];
  for (int32_t& v : c) v = take<int32_t>(in, pos);
  useZone(in.substr(pos));
  ZSmartPtr<ZDate> date;
  ZDate::dateWithComponents(date, c[0], c[1], c[2], c[3], c[4], c[5], utc);
  put(out, date ? date->timeIntervalSince1970() : -1.0);
  put(out, calendarSecondsFromComponents(c[0], c[1], c[2], c[3], c[4], c[5], utc));
  return kZResultOK;
}

ZResult values(const std::string& in, std::string& out) {
  if (in.size() != 16) return kZResultInvalidArguments;
  size_t pos = 0;
  const double a = take<double>(in, pos), b = take<double>(in, pos);
  ZSmartPtr<ZDate> da, db, fromReference, from1904;
  ZDate::dateWithTimeIntervalSince1970(da, a);
  ZDate::dateWithTimeIntervalSince1970(db, b);
  put(out, microsecondsFromSeconds(a));
  put(out, ZDate::compare(da, db));
  put<uint8_t>(out, da->isEqual(db));
  put<uint8_t>(out, da->isEqualToDate(db));
  put(out, da->hash());
  put(out, da->timeIntervalSinceReferenceDate());
  put(out, da->timeIntervalSince1904());
  put(out, da->timeIntervalSinceDate(db));
  ZDate::dateWithTimeIntervalSinceReferenceDate(fromReference, a);
  ZDate::dateWithTimeIntervalSince1904(from1904, a);
  put(out, fromReference->timeIntervalSince1970());
  put(out, from1904->timeIntervalSince1970());
  return kZResultOK;
}

ZResult zone(const std::string& in, std::string& out) {
  if (in.size() < 8) return kZResultInvalidArguments;
  size_t pos = 0;
  const int64_t unixTime = take<int64_t>(in, pos);
  ZSmartPtr<ZString> name, windowsId, display;
  ZString::stringWithStdString(name, in.substr(pos));
  ZTimeZone::windowsIdForZoneName(windowsId, name);
  if (windowsId) out += windowsId->stdString();
  out += '\0';
  ZSmartPtr<ZTimeZoneApple> tz(new ZTimeZoneApple(name, unixTime));
  ZTimeZoneRecord record;
  std::memset(&record, 0xA5, sizeof record);
  const int32_t bias = tz->fillTimeZoneRecord(&record);
  if (bias != record.bias || bias != tz->bias()) return kZResultFail;
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
  tz->displayName(display);
  if (display) out += display->stdString();
  return kZResultOK;
}

ZResult systemZone(const std::string& in, std::string& out) {
  if (in.empty())
    unsetenv("TZ");
  else
    setenv("TZ", in.c_str(), 1);
  out = nsfoundation::systemTimeZoneName();
  return kZResultOK;
}

ZResult rule(const std::string& in, bool unixTime, std::string& out) {
  if (in.size() < 8) return kZResultInvalidArguments;
  size_t pos = 0;
  const uint64_t when = take<uint64_t>(in, pos);
  ZSmartPtr<ZTimeZoneInformation> information;
  ZTimeZoneInformation::createForWindowsId(information, in.substr(pos).c_str());
  ZSmartPtr<ZTimeZoneRule> found;
  if (unixTime)
    information->rules()->ruleForUnixTime(found, static_cast<int64_t>(when));
  else
    information->rules()->ruleForTicks(found, when);
  if (found) {
    put(out, found->startTicks());
    put(out, found->endTicks());
  }
  return kZResultOK;
}

ZResult fill(const std::string& in, std::string& out) {
  if (in.empty()) return kZResultInvalidArguments;
  ZSmartPtr<ZTimeZoneInformation> information;
  ZTimeZoneInformation::createForWindowsId(information, in.substr(1).c_str());
  const ZSystemTime standard{0, 10, 0, 5, 3, 0, 0, 0}, daylight{0, 3, 0, 5, 2, 0, 0, 0};
  ZSmartPtr<ZTimeZoneRule> always(new ZTimeZoneRule(0, UINT64_MAX, 60, &standard, &daylight));
  ZTimeZoneRecord record;
  std::memset(&record, 0xA5, sizeof record);
  information->fill(&record, in[0] ? always.get() : nullptr);
  out.assign(reinterpret_cast<const char*>(&record), sizeof record);
  return kZResultOK;
}

ZResult tables(std::string& out) {
  for (size_t i = 0; i < zTimeZoneTableCount(); ++i) {
    const ZTimeZoneTableEntry& e = zTimeZoneTable()[i];
    out += std::string("Z ") + e.windowsId + "|" + std::to_string(e.bias) + " " +
           std::to_string(e.supportsDaylight) + " " + std::to_string(e.ruleCount);
    for (int32_t r = 0; r < e.ruleCount; ++r)
      out += " " + std::to_string(e.rules[r].daylightDelta) + ":" +
             std::to_string(e.rules[r].startTicks) + ":" + std::to_string(e.rules[r].endTicks);
    out += "\n";
  }
  for (size_t i = 0; i < zTimeZoneIdPairCount(); ++i)
    out += std::string("P ") + zTimeZoneIdPairs()[i].windowsId + "|" +
           zTimeZoneIdPairs()[i].zoneNames + "\n";
  for (size_t i = 0; i < zTimeZoneAliasGroupCount(); ++i)
    out += std::string("A ") + zTimeZoneAliasGroups()[i] + "\n";
  out += "C " + std::to_string(ZTimeZone::windowsIdPairCount()) + "\n";
  return kZResultOK;
}

ZResult locale(const std::string& in, std::string& out) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  size_t start = 0;
  while (start < in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    const std::string line = in.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.c_str() + eq + 1, 1);
    start = end + 1;
  }
  ZSmartPtr<ZString> language;
  ZLocale::currentPreferredLanguage(language);
  if (!language) return kZResultFail;
  out = language->stdString();
  return kZResultOK;
}

ZResult format(const std::string& in, std::string& out) {
  const size_t nul = in.find('\0');
  if (nul == std::string::npos || in.size() != nul + 9) return kZResultInvalidArguments;
  size_t pos = nul + 1;
  const double seconds = take<double>(in, pos);
  ZSmartPtr<ZDateFormatter> formatter;
  if (nul == 0) {
    ZDateFormatter::create(formatter);
  } else {
    ZSmartPtr<ZString> tmpl;
    ZString::stringWithStdString(tmpl, in.substr(0, nul));
    ZDateFormatter::createWithTemplate(formatter, tmpl);
  }
  if (!formatter) return kZResultFail;
  ZSmartPtr<ZDate> date;
  ZDate::dateWithTimeIntervalSince1970(date, seconds);
  ZSmartPtr<ZString> text;
  formatter->stringFromDate(text, date);
  if (!text) return kZResultFail;
  out = text->stdString();
  return kZResultOK;
}

}  // namespace

ZResult datesConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "dates-components") return components(in, out);
  if (mode == "dates-make") return make(in, out);
  if (mode == "dates-values") return values(in, out);
  if (mode == "dates-zone") return zone(in, out);
  if (mode == "dates-system-zone") return systemZone(in, out);
  if (mode == "dates-format") return format(in, out);
  if (mode == "dates-locale") return locale(in, out);
  if (mode == "dates-tables") return tables(out);
  if (mode == "dates-rule") return rule(in, false, out);
  if (mode == "dates-rule-unix") return rule(in, true, out);
  if (mode == "dates-fill") return fill(in, out);
  return kZResultInvalidArguments;
}
