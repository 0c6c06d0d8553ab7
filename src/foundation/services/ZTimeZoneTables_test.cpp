// The constant tables checked against ICU: the id pairs against CLDR's
// windowsZones as ICU carries it, the alias groups through ICU's look-up of
// every zone it knows, and the Windows daylight rules against ICU's offsets.
#include "foundation/services/ZTimeZoneTables.h"

#include <gtest/gtest.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/services/ZTimeZone.h"

namespace {

std::vector<std::string> split(const char* list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ' ');) items.push_back(item);
  return items;
}

std::string icuWindowsId(const std::string& zone) {
  icu::UnicodeString id(zone.c_str(), -1, US_INV), windows;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getWindowsID(id, windows, status);
  std::string out;
  if (U_SUCCESS(status)) windows.toUTF8String(out);
  return out;
}

std::string icuZoneForWindowsId(const std::string& windowsId, const char* region) {
  icu::UnicodeString id(windowsId.c_str(), -1, US_INV), zone;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getIDForWindowsID(id, region, zone, status);
  std::string out;
  if (U_SUCCESS(status)) zone.toUTF8String(out);
  return out;
}

std::string windowsIdFor(const std::string& zone) {
  ZSmartPtr<ZString> name, id;
  ZString::stringWithUTF8String(name, zone.c_str());
  ZTimeZone::windowsIdForZoneName(id, name);
  return id->stdString();
}

const ZTimeZoneTableEntry* entryFor(const std::string& windowsId) {
  for (size_t i = 0; i < zTimeZoneTableCount(); ++i)
    if (windowsId == zTimeZoneTable()[i].windowsId) return &zTimeZoneTable()[i];
  return nullptr;
}

}  // namespace

TEST(ZTimeZoneTablesTest, IdPairsMatchCLDRMapping) {
  std::map<std::string, std::set<std::string>> namesById;
  for (size_t i = 0; i < zTimeZoneIdPairCount(); ++i) {
    const ZTimeZoneIdPair& pair = zTimeZoneIdPairs()[i];
    for (const std::string& name : split(pair.zoneNames)) {
      ASSERT_FALSE(name.empty()) << pair.windowsId << ": \"" << pair.zoneNames << "\"";
      EXPECT_EQ(icuWindowsId(name), pair.windowsId) << name;
      namesById[pair.windowsId].insert(name);
    }
  }
  // The golden zone of every id (territory 001) is among its names.
  for (const auto& [id, names] : namesById)
    EXPECT_TRUE(names.count(icuZoneForWindowsId(id, "001"))) << id;
}

TEST(ZTimeZoneTablesTest, PairsOfOneIdAreAdjacentAndEveryIdHasAZone) {
  std::set<std::string> finished;
  std::string previous;
  for (size_t i = 0; i < zTimeZoneIdPairCount(); ++i) {
    std::string id = zTimeZoneIdPairs()[i].windowsId;
    if (id != previous) {
      EXPECT_FALSE(finished.count(id)) << id << " pairs are split";
      if (!previous.empty()) finished.insert(previous);
      previous = id;
    }
    EXPECT_NE(entryFor(id), nullptr) << id;
  }
}

TEST(ZTimeZoneTablesTest, ZoneIdsAreUniqueAndOrderedWestToEast) {
  std::set<std::string> ids;
  for (size_t i = 0; i < zTimeZoneTableCount(); ++i) {
    const ZTimeZoneTableEntry& e = zTimeZoneTable()[i];
    EXPECT_TRUE(ids.insert(e.windowsId).second) << e.windowsId;
    if (i > 0) {
      EXPECT_LE(e.bias, zTimeZoneTable()[i - 1].bias) << e.windowsId;
    }
    EXPECT_EQ(e.supportsDaylight != 0, e.ruleCount > 0) << e.windowsId;
    EXPECT_LT(strlen(e.standardName), 64u);
    EXPECT_LT(strlen(e.daylightName), 64u);
  }
  EXPECT_STREQ(zTimeZoneTable()[0].windowsId, "Dateline Standard Time");
  EXPECT_STREQ(zTimeZoneTable()[zTimeZoneTableCount() - 1].windowsId,
               "Line Islands Standard Time");
}

// Every zone ICU knows and maps to a Windows zone maps to the same one here,
// directly or through its aliases.
TEST(ZTimeZoneTablesTest, EveryICUZoneResolvesAsICUDoes) {
  UErrorCode status = U_ZERO_ERROR;
  icu::StringEnumeration* zones =
      icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  while (const char* zone = zones->next(nullptr, status)) {
    std::string expected = icuWindowsId(zone);
    if (expected.empty()) continue;
    EXPECT_EQ(windowsIdFor(zone), expected) << zone;
    ++checked;
  }
  delete zones;
  EXPECT_GT(checked, 400);
}

TEST(ZTimeZoneTablesTest, AliasGroupsHoldOneZoneEach) {
  std::set<std::string> seen;
  for (size_t i = 0; i < zTimeZoneAliasGroupCount(); ++i) {
    std::vector<std::string> names = split(zTimeZoneAliasGroups()[i]);
    ASSERT_GE(names.size(), 2u) << zTimeZoneAliasGroups()[i];
    for (const std::string& name : names) EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

namespace {

constexpr int64_t kDay = 86400;

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Seconds of local midnight + time of the recurring date in the year.
int64_t localSeconds(int year, const ZSystemTime& t) {
  int64_t first = daysFromCivil(year, t.month, 1);
  int64_t firstWeekday = (first + 4) % 7;  // 1970-01-01 was a Thursday
  if (firstWeekday < 0) firstWeekday += 7;
  int64_t day = (t.dayOfWeek - firstWeekday + 7) % 7 + 7 * (t.day - 1);
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int length = kLengths[t.month - 1] +
               (t.month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
  while (day >= length) day -= 7;
  return (first + day) * kDay + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

// The rules give, on every day of a year away from a switch-over, the UTC
// offset that ICU gives for the zone's golden IANA zone. Years before 2019
// carry Windows' own historic quirks, and ICU's zone data on Debian 12
// predates changes that Windows already has from 2023 on.
TEST(ZTimeZoneTablesTest, DaylightRulesAgreeWithICU) {
  struct Known {
    const char* windowsId;
    int year;
  };
  // Windows writes São Tomé's return to UTC on 1 January 2019 as a daylight
  // rule; Fiji cancelled its 2022 daylight time after ICU's data was made.
  const Known known[] = {{"Sao Tome Standard Time", 2019}, {"Fiji Standard Time", 2022}};
  std::vector<std::string> mismatches;
  int compared = 0;
  for (size_t i = 0; i < zTimeZoneTableCount(); ++i) {
    const ZTimeZoneTableEntry& e = zTimeZoneTable()[i];
    std::string zone = icuZoneForWindowsId(e.windowsId, "001");
    if (zone.empty()) continue;
    std::unique_ptr<icu::TimeZone> icuZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString(zone.c_str(), -1, US_INV)));
    for (int year = 2019; year <= 2022; ++year) {
      int64_t yearStart = daysFromCivil(year, 1, 1) * kDay;
      const ZTimeZoneTableRule* rule = nullptr;
      uint64_t middle = static_cast<uint64_t>(yearStart + 182 * kDay) * kZTicksPerSecond +
                        kZUnixEpochTicks;
      for (int r = 0; r < e.ruleCount; ++r)
        if (e.rules[r].startTicks <= middle && middle <= e.rules[r].endTicks) rule = &e.rules[r];
      int64_t begins = 0, ends = 0;
      if (rule) {
        begins = localSeconds(year, rule->daylightDate) + e.bias * 60;
        ends = localSeconds(year, rule->standardDate) + (e.bias - rule->daylightDelta) * 60;
      }
      // One bias per zone: years in which the zone had another standard
      // offset cannot agree and are left out.
      bool sameBias = true;
      for (int64_t t : {yearStart + 14 * kDay, yearStart + 195 * kDay}) {
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        icuZone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
        sameBias = sameBias && raw == -e.bias * 60000;
      }
      bool isKnown = false;
      for (const Known& k : known)
        isKnown = isKnown || (k.year == year && strcmp(k.windowsId, e.windowsId) == 0);
      if (!sameBias || isKnown) continue;
      ++compared;
      int bad = 0;
      for (int64_t t = yearStart + kDay / 2; t < yearStart + 365 * kDay; t += kDay) {
        if (rule && (std::llabs(t - begins) < 2 * kDay || std::llabs(t - ends) < 2 * kDay))
          continue;
        bool daylight = rule && (begins < ends ? t >= begins && t < ends
                                               : t >= begins || t < ends);
        int32_t ours = -(e.bias - (daylight ? rule->daylightDelta : 0));
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        icuZone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
        if (ours != (raw + dst) / 60000) ++bad;
      }
      if (bad) mismatches.push_back(std::string(e.windowsId) + " (" + zone + ") " +
                                    std::to_string(year) + ": " + std::to_string(bad) + " days");
    }
  }
  for (auto& m : mismatches) ADD_FAILURE() << m;
  EXPECT_GT(compared, 300);
}
