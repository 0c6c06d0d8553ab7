/*
 * Checks the time zone classes from the zone name down to the bytes of the filled record, against
 * the real tables and against small hand-made ones. The tests with named zones pass a fixed Unix
 * time, so their results do not depend on the clock or the machine; only the last test asks for
 * the system's zone. Most record checks go through recordFor, which builds a zone, fills a record
 * and returns it for comparison.
 */
#include "foundation/services/ZTimeZone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "foundation/services/ZTimeZoneApple.h"
#include "foundation/services/ZTimeZoneGeneric.h"
#include "foundation/services/ZTimeZoneInformation.h"
#include "foundation/services/ZTimeZoneRule.h"
#include "foundation/services/ZTimeZoneRuleArray.h"
#include "foundation/services/ZTimeZoneTables.h"
#include "platform/foundation/TimeZoneSystem.h"

namespace {

// The returned pointer owns the string. Passed directly as an argument, the temporary lives until
// the call's full statement ends, which is long enough for the callee to read it.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Null gets a visible text of its own, so a comparison with "" fails for a null string and passes
// only for a string that is really empty.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

std::vector<std::string> texts(const ZArray* array) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < array->count(); ++i)
    out.push_back(text(static_cast<ZString*>(array->objectAtIndexUnretained(i))));
  return out;
}

ZTimeZoneRecord recordFor(const char* zoneName, int64_t unixTime) {
  ZSmartPtr<ZTimeZoneApple> zone(new ZTimeZoneApple(str(zoneName), unixTime));
  ZTimeZoneRecord record;
  // The pattern makes leftovers visible: a field that fill neither clears nor writes would hold
  // 0xAB bytes and fail the checks for zero.
  memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(zone->fillTimeZoneRecord(&record), record.bias);
  return record;
}

bool isZero(const ZSystemTime& t) {
  static const ZSystemTime zero{};
  // Comparing bytes works because the structure is eight 16-bit fields with no padding between
  // them.
  return memcmp(&t, &zero, sizeof t) == 0;
}

// Midnight UTC on 1 July 2024, day 19905 since the Unix epoch.
constexpr int64_t k2024July1 = 1719792000;
// Pacific time's rules change on 1 January 2007, local midnight (08:00 UTC).
constexpr int64_t kPacific2007 = 1167638400;

}  // namespace

TEST(ZTimeZoneTest, BerlinFillsWesternEuropeWithItsDaylightRule) {
  ZTimeZoneRecord r = recordFor("Europe/Berlin", k2024July1);
  // Negative east of Greenwich: UTC = local time + bias, so one hour ahead is -60.
  EXPECT_EQ(r.bias, -60);
  EXPECT_STREQ(r.standardName, "W. Europe Standard Time");
  EXPECT_STREQ(r.daylightName, "W. Europe Daylight Time");
  EXPECT_EQ(r.standardBias, 0);
  EXPECT_EQ(r.daylightBias, -60);
  // Daylight time ends on the last Sunday of October at 3:00 and begins on the last Sunday of
  // March at 2:00; week 5 means the last one.
  ZSystemTime standard{0, 10, 0, 5, 3, 0, 0, 0}, daylight{0, 3, 0, 5, 2, 0, 0, 0};
  EXPECT_EQ(memcmp(&r.standardDate, &standard, sizeof standard), 0);
  EXPECT_EQ(memcmp(&r.daylightDate, &daylight, sizeof daylight), 0);
}

TEST(ZTimeZoneTest, KolkataResolvesThroughItsAliasToIndia) {
  ZSmartPtr<ZString> direct, id;
  ZTimeZone::windowsIdForZoneNameDirect(direct, str("Asia/Kolkata"));
  // The direct look-up does not know this name and gives null; the full look-up below finds the id
  // through the name's aliases.
  EXPECT_EQ(direct.get(), nullptr);
  ZTimeZone::windowsIdForZoneName(id, str("Asia/Kolkata"));
  EXPECT_EQ(text(id), "India Standard Time");

  ZTimeZoneRecord r = recordFor("Asia/Kolkata", k2024July1);
  // 5 hours 30 minutes ahead of UTC is 5 * 60 + 30 = 330 minutes, with the sign turned.
  EXPECT_EQ(r.bias, -330);
  EXPECT_STREQ(r.standardName, "India Standard Time");
  EXPECT_EQ(r.daylightBias, 0);
  EXPECT_TRUE(isZero(r.standardDate));
  EXPECT_TRUE(isZero(r.daylightDate));
}

// Each side of the 2007 change finds its own rule; no instant is left
// without one.
TEST(ZTimeZoneTest, PacificRulesMeetWithoutGap) {
  // The first two cases are one second apart and straddle the change. Before it daylight time runs
  // from the first Sunday of April to the last of October, after it from the second Sunday of
  // March to the first of November.
  struct Case {
    int64_t unixTime;
    uint16_t standardMonth, standardWeek, daylightMonth, daylightWeek;
  } cases[] = {
      {kPacific2007 - 1, 10, 5, 4, 1},
      {kPacific2007, 11, 1, 3, 2},
      {kPacific2007 - 86400 / 2, 10, 5, 4, 1},
      {k2024July1, 11, 1, 3, 2},
  };
  for (const Case& c : cases) {
    ZTimeZoneRecord r = recordFor("America/Los_Angeles", c.unixTime);
    // The bias belongs to the zone, not to the rule, so it is the same on both sides of the
    // change.
    EXPECT_EQ(r.bias, 480);
    EXPECT_EQ(r.daylightBias, -60) << c.unixTime;
    EXPECT_EQ(r.standardDate.month, c.standardMonth) << c.unixTime;
    EXPECT_EQ(r.standardDate.day, c.standardWeek) << c.unixTime;
    EXPECT_EQ(r.daylightDate.month, c.daylightMonth) << c.unixTime;
    EXPECT_EQ(r.daylightDate.day, c.daylightWeek) << c.unixTime;
    EXPECT_EQ(r.daylightDate.hour, 2);
  }
}

TEST(ZTimeZoneTest, UnknownZoneGivesNeutralInformation) {
  // An unknown name, an empty one, and a known one with a trailing space, which shows that names
  // are not trimmed.
  for (const char* name : {"Mars/Olympus_Mons", "", "Europe/Berlin "}) {
    ZSmartPtr<ZString> id;
    ZTimeZone::windowsIdForZoneName(id, str(name));
    // The full look-up reports failure as an empty string, where the direct one gives null. ASSERT
    // is needed because the next line dereferences the pointer.
    ASSERT_TRUE(id);
    EXPECT_EQ(id->length(), 0u) << name;
    ZSmartPtr<ZTimeZoneApple> zone(new ZTimeZoneApple(str(name), k2024July1));
    ZSmartPtr<ZString> n;
    zone->name(n);
    // The zone keeps the name it was asked for, even though its information is neutral.
    EXPECT_EQ(text(n), name);
    zone->displayName(n);
    EXPECT_EQ(text(n), "Client Local Time");
    EXPECT_EQ(zone->bias(), 0);
    // The neutral zone has an empty rule array, so the search at construction found nothing.
    EXPECT_EQ(zone->currentRule(), nullptr);
    ZTimeZoneRecord r = recordFor(name, k2024July1);
    EXPECT_EQ(r.bias, 0);
    EXPECT_STREQ(r.standardName, "Client Local Time");
    EXPECT_STREQ(r.daylightName, "Client Local Time");
    EXPECT_EQ(r.daylightBias, 0);
    EXPECT_TRUE(isZero(r.standardDate));
    EXPECT_TRUE(isZero(r.daylightDate));
  }
}

TEST(ZTimeZoneTest, TellingTableRows) {
  struct Case {
    const char* id;
    int32_t bias;
    bool daylight;
    const char* display;
    uint64_t ruleCount;
  } cases[] = {
      {"UTC", 0, false, "(UTC) Coordinated Universal Time", 0},
      {"W. Europe Standard Time", -60, true,
       "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", 1},
      {"Pacific Standard Time", 480, true, "(UTC-08:00) Pacific Time (US & Canada)", 2},
      {"India Standard Time", -330, false, "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi", 0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZTimeZoneInformation> info;
    ZTimeZoneInformation::createForWindowsId(info, c.id);
    ZSmartPtr<ZString> display;
    info->displayName(display);
    EXPECT_EQ(text(display), c.display);
    EXPECT_EQ(info->bias(), c.bias) << c.id;
    EXPECT_EQ(info->supportsDaylight(), c.daylight) << c.id;
    // A zone without daylight support has no rules; Pacific time has two because its dates changed
    // in 2007.
    EXPECT_EQ(info->rules()->rules()->count(), c.ruleCount) << c.id;
  }
  // Western Europe's one rule holds for all time.
  ZSmartPtr<ZTimeZoneInformation> europe;
  ZTimeZoneInformation::createForWindowsId(europe, "W. Europe Standard Time");
  ZSmartPtr<ZTimeZoneRule> rule;
  // Tick 0 and the last tick of the year 9999, so the range is tried at both ends.
  for (uint64_t ticks : {uint64_t{0}, uint64_t{3155378975999999999u}}) {
    europe->rules()->ruleForTicks(rule, ticks);
    EXPECT_TRUE(rule) << ticks;
  }
}

// Ids are compared with strcmp: another case or a trailing space is a miss, and a miss gives the
// neutral zone rather than null.
TEST(ZTimeZoneTest, WindowsIdLookupIsExact) {
  struct Case {
    const char* id;
    int32_t bias;
    const char* standardName;
  } cases[] = {
      {"Tokyo Standard Time", -540, "Tokyo Standard Time"},
      {"tokyo standard time", 0, "Client Local Time"},
      {"Tokyo Standard Time ", 0, "Client Local Time"},
      {"", 0, "Client Local Time"},
      {nullptr, 0, "Client Local Time"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZTimeZoneInformation> info;
    ZTimeZoneInformation::createForWindowsId(info, c.id);
    ASSERT_TRUE(info);
    ZSmartPtr<ZString> name;
    info->standardName(name);
    EXPECT_EQ(info->bias(), c.bias);
    EXPECT_EQ(text(name), c.standardName);
  }
  ZSmartPtr<ZTimeZoneInformation> info;
  // get() yields a ZString pointer and so picks the overload that first converts the text to
  // ASCII.
  ZTimeZoneInformation::createForWindowsId(info, str("Tokyo Standard Time").get());
  EXPECT_EQ(info->bias(), -540);
  // The two bytes are one character, U+00E9. It is replaced by 0x7f and not dropped; dropping it
  // would leave the valid Tokyo id and a bias of -540.
  ZTimeZoneInformation::createForWindowsId(info, str("Tokyo Standard Time\xC3\xA9").get());
  EXPECT_EQ(info->bias(), 0);
  // The cast chooses the overload, as a bare nullptr would fit both. This one gives null for null,
  // unlike the char version tested above.
  ZTimeZoneInformation::createForWindowsId(info, static_cast<const ZString*>(nullptr));
  EXPECT_EQ(info.get(), nullptr);
}

TEST(ZTimeZoneTest, FillWithoutDaylightSupportIgnoresTheRule) {
  ZSystemTime standard{0, 10, 0, 5, 3, 0, 0, 0}, daylight{0, 3, 0, 5, 2, 0, 0, 0};
  // The rule covers every instant and has real dates, so only the zone's missing daylight support
  // can keep them out of the record.
  ZSmartPtr<ZTimeZoneRule> rule(new ZTimeZoneRule(0, UINT64_MAX, 60, &standard, &daylight));
  ZSmartPtr<ZTimeZoneInformation> india;
  ZTimeZoneInformation::createForWindowsId(india, "India Standard Time");
  ZTimeZoneRecord r;
  india->fill(&r, rule);
  EXPECT_EQ(r.bias, -330);
  EXPECT_EQ(r.daylightBias, 0);
  EXPECT_TRUE(isZero(r.standardDate));
  EXPECT_TRUE(isZero(r.daylightDate));

  ZSmartPtr<ZTimeZoneInformation> europe;
  ZTimeZoneInformation::createForWindowsId(europe, "W. Europe Standard Time");
  // A delta of 30 shows that the daylight bias comes from the rule and is no fixed hour; the null
  // daylight date must come out as zero.
  ZSmartPtr<ZTimeZoneRule> half(new ZTimeZoneRule(0, UINT64_MAX, 30, &standard, nullptr));
  europe->fill(&r, half);
  EXPECT_EQ(r.daylightBias, -30);
  EXPECT_EQ(r.standardDate.month, 10);
  EXPECT_TRUE(isZero(r.daylightDate));
  // The record still holds the dates of the previous call, so this also shows that fill clears
  // before it writes.
  europe->fill(&r, nullptr);
  EXPECT_EQ(r.daylightBias, 0);
  EXPECT_TRUE(isZero(r.standardDate));
}

TEST(ZTimeZoneTest, NamesAreCutTo63CharactersAndMadeASCII) {
  std::string longName(80, 'x');
  // The literal is split before the final a, which is a hex digit and would otherwise be read as
  // part of the escape.
  std::string accented = "Hora de Espa\xC3\xB1" "a";
  ZTimeZoneTableEntry entry{"Test", 0, 0, "Test", longName.c_str(), accented.c_str(), nullptr, 0};
  ZSmartPtr<ZTimeZoneInformation> info(new ZTimeZoneInformation(&entry));
  ZTimeZoneRecord r;
  info->fill(&r, nullptr);
  EXPECT_EQ(std::string(r.standardName), std::string(63, 'x'));
  // 80 characters are cut to 63, which leaves the last of the 64 bytes for the NUL.
  EXPECT_EQ(r.standardName[63], '\0');
  // The two UTF-8 bytes of the accented letter are one UTF-16 unit and therefore give one question
  // mark, not two.
  EXPECT_STREQ(r.daylightName, "Hora de Espa?a");
}

TEST(ZTimeZoneTest, RuleRangesAreInclusiveAndFirstMatchWins) {
  // A record lists its end before its start, so the ranges are 100 to 200 and 150 to 300 and
  // overlap from 150 to 200.
  const ZTimeZoneTableRule rules[] = {
      {200, 100, 60, {0, 10, 0, 5, 3, 0, 0, 0}, {0, 3, 0, 5, 2, 0, 0, 0}},
      {300, 150, 30, {0, 11, 0, 1, 2, 0, 0, 0}, {0, 4, 0, 1, 2, 0, 0, 0}},
  };
  ZSmartPtr<ZTimeZoneRuleArray> array(new ZTimeZoneRuleArray(rules, 2));
  struct Case {
    uint64_t ticks;
    int32_t delta;  // 0: no rule
  } cases[] = {{99, 0}, {100, 60}, {150, 60}, {200, 60}, {201, 30}, {300, 30}, {301, 0}};
  for (const Case& c : cases) {
    ZSmartPtr<ZTimeZoneRule> rule;
    array->ruleForTicks(rule, c.ticks);
    EXPECT_EQ(rule ? rule->daylightDelta() : 0, c.delta) << c.ticks;
  }
  ZSmartPtr<ZTimeZoneRule> first;
  array->ruleForTicks(first, 100);
  EXPECT_EQ(first->startTicks(), 100u);
  EXPECT_EQ(first->endTicks(), 200u);
  EXPECT_EQ(first->standardDate().month, 10);

  // The count of 5 must not be used when there is no table to read.
  ZSmartPtr<ZTimeZoneRuleArray> none(new ZTimeZoneRuleArray(nullptr, 5));
  EXPECT_EQ(none->rules()->count(), 0u);
}

TEST(ZTimeZoneTest, UnixTimeConvertsToTicks) {
  struct Case {
    int64_t seconds;
    uint64_t ticks;
  } cases[] = {
      {0, 621355968000000000u},
      {1, 621355968010000000u},
      {-62135596800, 0},
      {-62135596801, 0},
      {INT64_MIN, 0},
      {INT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZTimeZoneRuleArray::ticksForUnixTime(c.seconds), c.ticks) << c.seconds;

  // Start and end are the same tick, Unix second 1, so the rule applies to that single instant.
  const ZTimeZoneTableRule rules[] = {{621355968010000000u, 621355968010000000u, 60, {}, {}}};
  ZSmartPtr<ZTimeZoneRuleArray> array(new ZTimeZoneRuleArray(rules, 1));
  ZSmartPtr<ZTimeZoneRule> rule;
  array->ruleForUnixTime(rule, 1);
  EXPECT_TRUE(rule);
  // The pointer still holds the rule found for second 1, so a miss has to reset it.
  array->ruleForUnixTime(rule, 2);
  EXPECT_FALSE(rule);
}

TEST(ZTimeZoneTest, AliasFunctions) {
  ZSmartPtr<ZArray> array;
  ZTimeZone::otherAliasesForZoneName(array, str("Australia/Victoria"));
  // The name asked for is left out of its own list of aliases.
  EXPECT_EQ(texts(array), std::vector<std::string>{"Australia/Melbourne"});
  ZTimeZone::otherAliasesForZoneName(array, str("Europe/Berlin"));
  // A name without aliases gives an empty array here, while aliasGroupForZoneName below gives a
  // group holding just the name.
  EXPECT_TRUE(texts(array).empty());
  ZTimeZone::aliasGroupForZoneName(array, str("Asia/Calcutta"));
  std::vector<std::string> group = texts(array);
  ASSERT_GE(group.size(), 2u);
  // The group keeps its own order: Asia/Kolkata comes first although Asia/Calcutta was asked for.
  EXPECT_EQ(group[0], "Asia/Kolkata");
  EXPECT_EQ(group[1], "Asia/Calcutta");
  ZTimeZone::aliasGroupForZoneName(array, str("Europe/Berlin"));
  EXPECT_EQ(texts(array), std::vector<std::string>{"Europe/Berlin"});
  // Part of a name is not the name.
  ZTimeZone::aliasGroupForZoneName(array, str("Asia/Kolk"));
  EXPECT_EQ(texts(array), std::vector<std::string>{"Asia/Kolk"});

  ZSmartPtr<ZString> names;
  ZTimeZone::zoneNamesForWindowsId(names, str("Alaskan Standard Time"));
  EXPECT_EQ(text(names), "America/Anchorage");
  ZTimeZone::zoneNamesForWindowsId(names, str("No Such Time"));
  // An empty string, not null, since text() would turn null into "<null>".
  EXPECT_EQ(text(names), "");
  EXPECT_GT(ZTimeZone::windowsIdPairCount(), 300u);

  struct Case {
    const char* zone;
    const char* windowsId;
  } cases[] = {
      {"America/Juneau", "Alaskan Standard Time"},
      {"Europe/London", "GMT Standard Time"},
      {"Europe/Kyiv", "FLE Standard Time"},
      {"Etc/UTC", "UTC"},
      {"UTC", "UTC"},
      {"US/Pacific", "Pacific Standard Time"},
      {"America/Anchor", ""},
  };
  // Several zones may share a Windows id: Juneau gives the same one as Anchorage. The last case, a
  // mere beginning of America/Anchorage, must find nothing.
  for (const Case& c : cases) {
    ZSmartPtr<ZString> id;
    ZTimeZone::windowsIdForZoneName(id, str(c.zone));
    EXPECT_EQ(text(id), c.windowsId) << c.zone;
  }
}

// Every row of the table answers both ways, the last as well as the first;
// an id with several rows answers the names of its first.
TEST(ZTimeZoneTest, EveryIdPairAnswersBothWays) {
  const size_t count = zTimeZoneIdPairCount();
  EXPECT_EQ(ZTimeZone::windowsIdPairCount(), count);
  const ZTimeZoneIdPair* pairs = zTimeZoneIdPairs();
  for (size_t i = 0; i < count; ++i) {
    const ZTimeZoneIdPair& pair = pairs[i];
    // Walks back to the first row with this id, because the reverse look-up answers from that row.
    // This relies on rows with the same id standing next to each other.
    size_t first = i;
    while (first > 0 && std::string(pairs[first - 1].windowsId) == pair.windowsId) --first;
    ZSmartPtr<ZString> names;
    ZTimeZone::zoneNamesForWindowsId(names, str(pair.windowsId));
    EXPECT_EQ(text(names), pairs[first].zoneNames) << pair.windowsId;
    std::string list = pair.zoneNames;
    // Splits the list at single spaces. For "A B" the names start at 0 and 2; the last one ends at
    // the size, 3, which moves start to 4 and ends the loop.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(start, end - start);
      ZSmartPtr<ZString> id;
      ZTimeZone::windowsIdForZoneNameDirect(id, str(name.c_str()));
      EXPECT_EQ(text(id), pair.windowsId) << name;
      start = end + 1;
    }
  }
}

// The answer replaces whatever the caller's pointer held.
TEST(ZTimeZoneTest, DirectLookupWithoutAnAnswerClearsTheResult) {
  // The cast gives both list elements the type const char*; with a bare nullptr the list's type
  // could not be deduced.
  for (const char* name : {"Mars/Olympus_Mons", static_cast<const char*>(nullptr)}) {
    ZSmartPtr<ZString> id = str("stale");
    // The temporary from str(name) lives until the end of the whole statement, so the raw pointer
    // stays valid during the call.
    ZTimeZone::windowsIdForZoneNameDirect(id, name ? str(name).get() : nullptr);
    EXPECT_EQ(id.get(), nullptr) << (name ? name : "null");
  }
}

TEST(ZTimeZoneTest, GenericZoneIsNeutralWithItsOwnBias) {
  ZSmartPtr<ZTimeZoneGeneric> zone(new ZTimeZoneGeneric());
  ZSmartPtr<ZString> s;
  zone->name(s);
  EXPECT_EQ(text(s), "Client Time Zone");
  zone->standardName(s);
  // The zone's own name and the standard name differ: the latter comes from the neutral
  // information.
  EXPECT_EQ(text(s), "Client Local Time");
  ZTimeZoneRecord r;
  EXPECT_EQ(zone->fillTimeZoneRecord(&r), 0);
  EXPECT_EQ(r.bias, 0);
  EXPECT_STREQ(r.daylightName, "Client Local Time");
  zone->setBias(-120);
  EXPECT_EQ(zone->bias(), -120);
  // A changed bias reaches both the return value and the record, while the daylight fields stay
  // zero.
  EXPECT_EQ(zone->fillTimeZoneRecord(&r), -120);
  EXPECT_EQ(r.bias, -120);
  EXPECT_EQ(r.daylightBias, 0);
  EXPECT_TRUE(isZero(r.daylightDate));
}

TEST(ZTimeZoneTest, CreateAnswersForTheSystemZone) {
  ZSmartPtr<ZTimeZone> a, b;
  ZTimeZone::create(a);
  ZTimeZone::create(b);
  ASSERT_TRUE(a && b);
  // Each call creates a new object rather than handing out a shared one.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(zCast<ZTimeZoneApple>(a.get()));
  ZSmartPtr<ZString> name;
  a->name(name);
  EXPECT_EQ(text(name), nsfoundation::systemTimeZoneName());
  ZTimeZoneRecord r;
  // Compared with the zone's own bias and not with a number, because the result depends on the
  // machine's setting.
  EXPECT_EQ(a->fillTimeZoneRecord(&r), a->bias());
}
