/*
 * Runs the keyboard profile store against a temporary settings store and compares its answers with
 * plain value tables. Helpers flatten the foundation containers into `Mapping` vectors and sorted
 * "key=value" strings, so a few equality checks cover a whole profile. Many tests edit one mapper
 * and then build a second on a newly opened store, so what the second sees must have come through
 * the saved settings. Log lines and the number of change notifications reveal whether a load added
 * defaults or saved. The last tests check the text and copy of a single mapping and the
 * main-thread rule.
 */
#include "ui/keyboard/HVKeyMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences/AppSettingsTesting.h"

namespace {

using uitest::str;

// Plain copy of a mapping's five values, so that expected lists can be constants and compare with
// ==. The field order is that of the HVShortcutMapping constructor: local chord, sent chord,
// enabled.
struct Mapping {
  uint16_t fromModifiers, fromXKeysym, toModifiers, toXKeysym;
  bool isEnabled;
  bool operator==(const Mapping&) const = default;
};

// GoogleTest uses this to print a failed comparison. The numbers come out in hexadecimal, so
// kAltCmdTab reads "{a,ff09 -> 8,ff09}".
std::ostream& operator<<(std::ostream& out, const Mapping& m) {
  return out << std::hex << "{" << m.fromModifiers << "," << m.fromXKeysym << " -> "
             << m.toModifiers << "," << m.toXKeysym << (m.isEnabled ? "" : " disabled") << "}";
}

// A null array counts as empty. An element of another kind fails the test but is skipped, so the
// remaining mappings are still compared.
std::vector<Mapping> mappingsOf(const ZArray* array) {
  std::vector<Mapping> out;
  for (uint64_t i = 0; array && i < array->count(); ++i) {
    auto* m = zCast<HVShortcutMapping>(array->objectAtIndexUnretained(i));
    if (!m) {
      ADD_FAILURE() << "element " << i << " is no mapping";
      continue;
    }
    out.push_back({m->fromModifiers, m->fromXKeysym, m->toModifiers, m->toXKeysym, m->isEnabled});
  }
  return out;
}

// The dictionary's string entries, as "key=value" sorted.
std::vector<std::string> entriesOf(const ZDictionary* dictionary) {
  std::vector<std::string> out;
  ZDictionaryIterator it(dictionary, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    ZSmartPtr<ZString> text;
    // Strings are taken as they are and other values through their description, so the number 2
    // under "mode" becomes "mode=2".
    if (auto* s = zCast<ZString>(value.get())) {
      text = s;
    } else {
      value->description(text);
    }
    out.push_back(zCast<ZString>(key.get())->stdString() + "=" + text->stdString());
  }
  // Sorting frees the comparison from the dictionary's iteration order, so expected lists must be
  // written sorted too. '=' sorts before '_', which puts "modifier_cmd=..." ahead of
  // "modifier_cmd_right=...".
  std::sort(out.begin(), out.end());
  return out;
}

// Takes 64 bits so that a test can store numbers wider than a mapping's 16-bit fields, such as
// 0xFFFF0004.
ZSmartPtr<ZNumber> number(uint64_t value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithUnsignedLongLong(n, value);
  return n;
}

ZSmartPtr<ZMutableDictionary> dictionary() {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  return d;
}

// A stored shortcut: the five numbers, those named in `missing` left out.
ZSmartPtr<ZMutableDictionary> storedShortcut(uint64_t fromModifiers, uint64_t fromXKeysym,
                                             uint64_t toModifiers, uint64_t toXKeysym,
                                             uint64_t isEnabled, const char* missing = "") {
  auto entry = dictionary();
  const std::pair<const char*, uint64_t> values[] = {{"fromModifiers", fromModifiers},
                                                     {"fromXKeysym", fromXKeysym},
                                                     {"toModifiers", toModifiers},
                                                     {"toXKeysym", toXKeysym},
                                                     {"isEnabled", isEnabled}};
  // Leaving one key out gives an entry with four numbers, the shape that loading has to drop.
  for (auto& [key, value] : values)
    if (std::string(missing) != key) entry->setObjectForKey(number(value), str(key));
  return entry;
}

// Mask 0x0A is Cmd (8) plus Alt (2), and 0x08 is Cmd alone: Alt+Cmd+Tab pressed locally reaches
// the remote Mac as Cmd+Tab.
const Mapping kAltCmdTab{0x0A, 0xFF09, 0x08, 0xFF09, true};
const Mapping kAltCmdSpace{0x0A, 0x20, 0x08, 0x20, true};
// Cmd (8) turns into Ctrl (4) with the same letter, except in the last entry: mask 9 is Shift plus
// Cmd, so Shift+Cmd+Z is sent as Ctrl+Y.
const std::vector<Mapping> kWindowsShortcuts = {
    {8, 'a', 4, 'a', true}, {8, 'c', 4, 'c', true}, {8, 'v', 4, 'v', true},
    {8, 'x', 4, 'x', true}, {8, 'z', 4, 'z', true}, {9, 'z', 4, 'y', true}};
const std::vector<std::string> kMacModifiers = {"modifier_alt_right=modifier_null",
                                                "modifier_cmd_right=modifier_null",
                                                "modifier_ctrl_right=modifier_null"};
// The same silent right-hand keys as on a Mac remote, and in addition the local Cmd key is sent as
// Win.
const std::vector<std::string> kWindowsModifiers = {
    "modifier_alt_right=modifier_null", "modifier_cmd=modifier_win",
    "modifier_cmd_right=modifier_null", "modifier_ctrl_right=modifier_null"};

// What a profile should answer through the mapper's getters, with the modifiers in the sorted form
// of entriesOf().
struct ExpectedProfile {
  const char* name;
  std::vector<Mapping> shortcuts;
  std::vector<std::string> modifiers;
  int32_t mode;
};
// The order matters, because tests pick profiles by index: 1 is macSS, 3 is winRDP, and the first
// four are all but "other".
const std::vector<ExpectedProfile> kDefaultProfiles = {
    {"macTEVO", {kAltCmdTab, kAltCmdSpace}, kMacModifiers, 0},
    {"macSS", {}, {}, 2},
    {"winTEVO", kWindowsShortcuts, kWindowsModifiers, 0},
    {"winRDP", kWindowsShortcuts, kWindowsModifiers, 0},
    {"other", {}, {}, 0},
};

// Compares a profile through the public getters only. Reading the mode goes through params(),
// which fills in a missing mode, so this check can itself add that entry to the profile.
void expectProfile(HVKeyMapper* mapper, const ExpectedProfile& expected) {
  SCOPED_TRACE(expected.name);
  ZSmartPtr<ZMutableArray> shortcuts;
  mapper->shortcuts(shortcuts, str(expected.name));
  EXPECT_EQ(mappingsOf(shortcuts), expected.shortcuts);
  ZSmartPtr<ZMutableDictionary> modifiers;
  mapper->modifiers(modifiers, str(expected.name));
  EXPECT_EQ(entriesOf(modifiers), expected.modifiers);
  EXPECT_EQ(mapper->mode(str(expected.name)), expected.mode);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// store, and nothing saved by one is seen by another.
class HVKeyMapperTest : public ::testing::Test {
 protected:
  // Mappers opened here share m_store. A test that wants to see what was saved opens the folder
  // again instead.
  ZSmartPtr<HVKeyMapper> openMapper() { return ZSmartPtr<HVKeyMapper>(new HVKeyMapper(m_store)); }
  // Stores the value as "keyMappings" and synchronizes, as an earlier start
  // would have left it.
  void storeMappings(ZObject* value) {
    m_store->setObjectForKey(value, str("keyMappings"));
    ASSERT_EQ(m_store->synchronize(), kZResultOK);
  }

  // Must be declared before m_store: the store's initializer calls open() on it, and members are
  // destroyed in reverse order, so the folder outlives the fixture's hold on the store.
  uitest::SettingsFolder m_folder;
  ZSmartPtr<ZAppSettingsApple> m_store = m_folder.open();
};

TEST_F(HVKeyMapperTest, FirstStartCreatesTheFiveDefaultsAndSavesOnce) {
  // The counter and the log capture have to exist before the mapper, because its constructor
  // already loads, adds the defaults and saves.
  uitest::ChangeCounter changes;
  ZLogCapture log;
  ZSmartPtr<HVKeyMapper> mapper = openMapper();

  for (const ExpectedProfile& expected : kDefaultProfiles) expectProfile(mapper, expected);
  std::vector<std::string> lines;
  // rfind with position 0 tests for a prefix. Keeping only these two kinds of line lets the next
  // check demand an exact order without depending on other log output.
  for (const std::string& line : log.lines())
    if (line.rfind("setting default", 0) == 0 || line == "saving profiles.") lines.push_back(line);
  // "saving profiles." appears once and last: the five defaults are added first and then written
  // together, which is also why one change notification is expected.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "setting default Mac (TEVO) profile.", "setting default Mac (SS) profile.",
                       "setting default Win (TEVO) profile.", "setting default Win (RDP) profile.",
                       "setting default Other profile.", "saving profiles."}));
  EXPECT_FALSE(log.contains("loading profiles."));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.malformed(), 0);

  // Saved to disk: the next start loads them and adds nothing.
  changes.reset();
  // A capture of its own is needed, since the first one already holds the "saving profiles." line
  // that must now be absent.
  ZLogCapture again;
  // Opening the folder again, rather than reusing m_store, makes this mapper depend on what was
  // saved.
  ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(m_folder.open()));
  EXPECT_TRUE(again.contains("loading profiles."));
  EXPECT_FALSE(again.contains("saving profiles."));
  EXPECT_EQ(changes.count(), 0);
  for (const ExpectedProfile& expected : kDefaultProfiles) expectProfile(next, expected);
}

TEST_F(HVKeyMapperTest, DefaultsForEachNameAndNoneForOthers) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  for (const ExpectedProfile& expected : kDefaultProfiles) {
    SCOPED_TRACE(expected.name);
    ZSmartPtr<ZArray> shortcuts;
    mapper->defaultShortcuts(shortcuts, str(expected.name));
    EXPECT_EQ(mappingsOf(shortcuts), expected.shortcuts);
    // The default getters answer immutable containers, unlike shortcuts() and modifiers(), whose
    // results are the profile's own and may be edited.
    EXPECT_FALSE(zCast<ZMutableArray>(shortcuts.get()));
    ZSmartPtr<ZDictionary> modifiers, params;
    mapper->defaultModifiers(modifiers, str(expected.name));
    EXPECT_EQ(entriesOf(modifiers), expected.modifiers);
    EXPECT_FALSE(zCast<ZMutableDictionary>(modifiers.get()));
    mapper->defaultParams(params, str(expected.name));
    EXPECT_EQ(entriesOf(params), std::vector<std::string>{"mode=" + std::to_string(expected.mode)});
  }

  ZLogCapture log;
  ZSmartPtr<ZMutableDictionary> profile;
  mapper->defaultProfile(profile, str("linuxVNC"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->count(), 0u);
  EXPECT_TRUE(log.contains("unsupported profile [linuxVNC]."));
  // A null name is treated like an unknown one: the answer is an empty dictionary, not null.
  mapper->defaultProfile(profile, nullptr);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->count(), 0u);
  ZSmartPtr<ZArray> none;
  // For an unknown name the array is empty rather than null, so a caller can iterate over it
  // without a check.
  mapper->defaultShortcuts(none, str("linuxVNC"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count(), 0u);
}

TEST_F(HVKeyMapperTest, EditedProfilesRoundTripThroughTheSettingsFile) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  // An edit of every part of one profile, including values the editors can
  // produce: a disabled mapping, the full 16 bits, a mode of 1.
  ZSmartPtr<ZMutableArray> shortcuts;
  ZMutableArray::create(shortcuts);
  // The first entry goes to the limits: 0x1F sets all five modifier bits (1+2+4+8+16) and 0xFFFF
  // is the largest 16-bit key symbol.
  const std::vector<Mapping> edited = {{0x1F, 0xFFFF, 0x10, 0x1003, false},
                                       {0x08, 'q', 0x04, 0xFFC1, true}};
  for (const Mapping& m : edited)
    shortcuts->addObject(ZSmartPtr<HVShortcutMapping>(new HVShortcutMapping(
        m.fromModifiers, m.fromXKeysym, m.toModifiers, m.toXKeysym, m.isEnabled)));
  // With save false the edit stays in memory. The three edits are then written together by the
  // setMode() call that passes true.
  mapper->setShortcuts(str("other"), shortcuts, false);
  auto modifiers = dictionary();
  // The value comes first and the key second: the local modifier_cmd is sent as modifier_ctrl.
  modifiers->setObjectForKey(str("modifier_ctrl"), str("modifier_cmd"));
  modifiers->setObjectForKey(str("modifier_null"), str("modifier_win"));
  mapper->setModifiers(str("other"), modifiers, false);
  // Created after the first start, so the save that stored the defaults is not counted.
  uitest::ChangeCounter changes;
  mapper->setMode(str("other"), 1, true);
  EXPECT_EQ(changes.count(), 1);

  ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(m_folder.open()));
  expectProfile(next, {"other", edited,
                       {"modifier_cmd=modifier_ctrl", "modifier_win=modifier_null"}, 1});
  // "other" is the fifth entry; the four before it must have kept their defaults through the edit
  // and the save.
  for (size_t i = 0; i < 4; ++i) expectProfile(next, kDefaultProfiles[i]);

  // The stored form: numbers, "isEnabled" as 0 or 1.
  ZSmartPtr<ZDictionary> stored, other;
  ZSmartPtr<ZObject> object;
  // Reads the raw setting without a mapper, which fixes the key names and number types that later
  // starts depend on.
  m_folder.open()->objectForKey(object, str("keyMappings"));
  stored = object.cast<ZDictionary>();
  ASSERT_TRUE(stored);
  stored->dictionaryForKey(other, str("other"));
  ASSERT_TRUE(other);
  ZSmartPtr<ZArray> array;
  other->arrayForKey(array, str("shortcuts"));
  ASSERT_TRUE(array && array->count() == 2);
  auto* first = zCast<ZDictionary>(array->objectAtIndexUnretained(0));
  ASSERT_TRUE(first);
  // The hexadecimal values above in decimal: 0x1F is 31, 0xFFFF is 65535, 0x10 is 16 and 0x1003 is
  // 4099.
  EXPECT_EQ(entriesOf(first),
            (std::vector<std::string>{"fromModifiers=31", "fromXKeysym=65535", "isEnabled=0",
                                      "toModifiers=16", "toXKeysym=4099"}));
}

TEST_F(HVKeyMapperTest, UnsavedChangesStayOutOfTheSettings) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  ZSmartPtr<ZMutableDictionary> modifiers;
  mapper->modifiers(modifiers, str("macSS"));
  // Edits the answered dictionary in place, with no setter and no save.
  modifiers->setObjectForKey(str("modifier_null"), str("modifier_cmd"));
  // This mapper uses the very same store, so the edit would show up here if the stored value
  // shared its containers with the live profile.
  ZSmartPtr<HVKeyMapper> elsewhere(new HVKeyMapper(m_store));
  expectProfile(elsewhere, kDefaultProfiles[1]);
  // The getter answered the profile's own dictionary.
  expectProfile(mapper, {"macSS", {}, {"modifier_cmd=modifier_null"}, 2});
}

TEST_F(HVKeyMapperTest, StoredProfileOfAnotherNameSurvivesLoadAndSave) {
  auto custom = dictionary();
  ZSmartPtr<ZArray> shortcuts;
  // Alt (2) with E is sent as 0x20AC, the euro sign, with no modifier. A sent mask of 0 is a valid
  // mapping.
  ZArray::arrayWithObject(shortcuts, storedShortcut(2, 'e', 0, 0x20AC, 1));
  custom->setObjectForKey(shortcuts, str("shortcuts"));
  auto modifiers = dictionary();
  modifiers->setObjectForKey(str("modifier_alt"), str("modifier_alt_right"));
  custom->setObjectForKey(modifiers, str("modifiers"));
  auto params = dictionary();
  params->setObjectForKey(number(1), str("mode"));
  // An entry the mapper has no use for; it has to survive the round trip beside "mode".
  params->setObjectForKey(str("kept"), str("note"));
  custom->setObjectForKey(params, str("params"));
  auto mappings = dictionary();
  mappings->setObjectForKey(custom, str("linuxVNC"));
  storeMappings(mappings);

  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  // None of the five built-in names was stored, so loading has added them all. What is saved now
  // holds six profiles, and the custom one must still be among them.
  ignoreResult(mapper->save(), "the test checks the outcome, not this call");
  ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(m_folder.open()));
  expectProfile(next, {"linuxVNC", {{2, 'e', 0, 0x20AC, true}}, {"modifier_alt_right=modifier_alt"}, 1});
  ZSmartPtr<ZMutableDictionary> storedParams;
  next->params(storedParams, str("linuxVNC"));
  EXPECT_EQ(entriesOf(storedParams), (std::vector<std::string>{"mode=1", "note=kept"}));
  for (const ExpectedProfile& expected : kDefaultProfiles) expectProfile(next, expected);
}

TEST_F(HVKeyMapperTest, StoredShortcutsAreReadAsTheirLowSixteenBits) {
  ZSmartPtr<ZMutableArray> shortcuts;
  ZMutableArray::create(shortcuts);
  // The first two entries each lack one number, "isEnabled" and "fromXKeysym", and both are
  // dropped whole; no value is filled in.
  shortcuts->addObject(storedShortcut(8, 't', 4, 't', 1, "isEnabled"));
  shortcuts->addObject(storedShortcut(8, 'u', 4, 'u', 1, "fromXKeysym"));
  // Only the low 16 bits count: 0x10008 gives 8, 0x1FF09 gives 0xFF09, 0xFFFF0004 gives 4 and
  // 0x20061 gives 0x61, the letter 'a'. The 7 is not zero and so means enabled.
  shortcuts->addObject(storedShortcut(0x10008, 0x1FF09, 0xFFFF0004, 0x20061, 7));
  shortcuts->addObject(storedShortcut(8, 'b', 4, 'b', 0));
  auto profile = dictionary();
  profile->setObjectForKey(shortcuts, str("shortcuts"));
  auto mappings = dictionary();
  mappings->setObjectForKey(profile, str("winRDP"));
  storeMappings(mappings);

  ZLogCapture log;
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  ZSmartPtr<ZMutableArray> loaded;
  mapper->shortcuts(loaded, str("winRDP"));
  // Dropped entries leave no gap: stored entries 2 and 3 become 0 and 1. The indexes in the log
  // lines count the stored array.
  EXPECT_EQ(mappingsOf(loaded),
            (std::vector<Mapping>{{8, 0xFF09, 4, 'a', true}, {8, 'b', 4, 'b', false}}));
  EXPECT_TRUE(log.contains("profile [winRDP]: shortcut 0 is not five numbers, dropped."));
  EXPECT_TRUE(log.contains("profile [winRDP]: shortcut 1 is not five numbers, dropped."));
  // A stored profile is taken as it is: no default modifiers, no mode yet.
  ZSmartPtr<ZMutableDictionary> modifiers;
  mapper->modifiers(modifiers, str("winRDP"));
  EXPECT_EQ(modifiers->count(), 0u);
  EXPECT_EQ(mapper->mode(str("winRDP")), 0);
}

TEST_F(HVKeyMapperTest, MalformedStoredDataIsRefusedWithALogLine) {
  // One damaged setting and the log line it must cause. `stored` is a function, so the containers
  // are built only when the case runs.
  struct Case {
    const char* name;
    std::function<ZSmartPtr<ZObject>()> stored;
    const char* line;
  };
  // Wraps one value as the sole entry of a macTEVO profile, so that a case can damage a single
  // part of it.
  auto profileWith = [](const char* key, ZObject* value) {
    auto profile = dictionary();
    profile->setObjectForKey(value, str(key));
    auto mappings = dictionary();
    mappings->setObjectForKey(profile, str("macTEVO"));
    return ZSmartPtr<ZObject>(mappings.get());
  };
  const Case cases[] = {
      {"not a dictionary", [] { return ZSmartPtr<ZObject>(str("macTEVO").get()); },
       "stored profiles are not a dictionary, ignored."},
      {"profile not a dictionary",
       [] {
         auto mappings = dictionary();
         mappings->setObjectForKey(number(3), str("macTEVO"));
         return ZSmartPtr<ZObject>(mappings.get());
       },
       "stored profile [macTEVO] is not a dictionary, ignored."},
      {"shortcuts not an array", [&] { return profileWith("shortcuts", dictionary()); },
       "profile [macTEVO]: \"shortcuts\" is not an array, ignored."},
      {"shortcut not a dictionary",
       [&] {
         ZSmartPtr<ZArray> array;
         ZArray::arrayWithObject(array, str("Cmd+Tab"));
         return profileWith("shortcuts", array);
       },
       "profile [macTEVO]: shortcut 0 is not five numbers, dropped."},
      {"modifiers not a dictionary",
       [&] {
         ZSmartPtr<ZArray> array;
         ZArray::arrayWithObject(array, str("modifier_cmd"));
         return profileWith("modifiers", array);
       },
       "profile [macTEVO]: \"modifiers\" is not a dictionary, ignored."},
      {"params not a dictionary", [&] { return profileWith("params", number(2)); },
       "profile [macTEVO]: \"params\" is not a dictionary, ignored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own; otherwise the profiles saved by one case would be there
    // for the next.
    uitest::SettingsFolder folder;
    ZSmartPtr<ZAppSettingsApple> store = folder.open();
    // No synchronize() is needed here, because the mapper below reads from this same store object.
    store->setObjectForKey(c.stored(), str("keyMappings"));
    ZLogCapture log;
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(store));
    EXPECT_TRUE(log.contains(c.line));
    // Whatever was refused, every profile is usable and what is saved loads.
    for (const char* name : {"macTEVO", "macSS", "winTEVO", "winRDP", "other"}) {
      ZSmartPtr<ZMutableArray> shortcuts;
      mapper->shortcuts(shortcuts, str(name));
      EXPECT_TRUE(shortcuts) << name;
      ZSmartPtr<ZMutableDictionary> modifiers;
      mapper->modifiers(modifiers, str(name));
      EXPECT_TRUE(modifiers) << name;
    }
    ignoreResult(mapper->save(), "the test checks the outcome, not this call");
    // After the save a second load must not report anything as ignored, which shows that the
    // refused value was replaced by one of the right kind.
    ZLogCapture again;
    ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(store));
    for (const std::string& line : again.lines()) EXPECT_EQ(line.find("ignored"), std::string::npos);
  }
}

TEST_F(HVKeyMapperTest, FindShortcutTakesTheFirstEnabledMatch) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  ZSmartPtr<ZMutableArray> shortcuts;
  ZMutableArray::create(shortcuts);
  // The sent key differs in every entry, so the answer's toXKeysym tells which one was chosen. For
  // mask 8 and 'k' the disabled '1' is passed over and '2' wins over the later '3'.
  const Mapping entries[] = {{8, 'k', 4, '1', false},  // disabled: never found
                             {8, 'k', 4, '2', true},
                             {8, 'k', 4, '3', true},
                             {9, 'k', 4, '4', true}};
  for (const Mapping& m : entries)
    shortcuts->addObject(ZSmartPtr<HVShortcutMapping>(new HVShortcutMapping(
        m.fromModifiers, m.fromXKeysym, m.toModifiers, m.toXKeysym, m.isEnabled)));
  mapper->setShortcuts(str("other"), shortcuts, false);

  struct Case {
    const char* profile;
    uint16_t modifiers, keysym;
    int expected;  // toXKeysym of the answer, 0 for none
  } cases[] = {
      {"other", 8, 'k', '2'},  {"other", 9, 'k', '4'},  {"other", 12, 'k', 0},
      {"other", 8, 'K', 0},    {"winTEVO", 9, 'z', 'y'}, {"winTEVO", 8, 'z', 'z'},
      {"winTEVO", 1, 'z', 0},  {"absent", 8, 'k', 0},  {nullptr, 8, 'k', 0},
  };
  // Masks and key symbols must match exactly: 12 (Ctrl plus Cmd) finds nothing although it
  // contains 8, and 'K' is not 'k'. In winTEVO, 'z' gives 'y' with mask 9 but 'z' with mask 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.profile ? c.profile : "null") << " " << c.modifiers
                                      << " " << c.keysym);
    ZLogCapture log;
    ZSmartPtr<HVShortcutMapping> found;
    // The temporary string lives until the end of this full expression, so the raw pointer stays
    // valid for the whole call.
    mapper->findShortcut(found, c.profile ? str(c.profile).get() : nullptr, c.modifiers, c.keysym);
    EXPECT_EQ(found ? found->toXKeysym : 0, c.expected);
    // A lookup logs its profile's name even when it finds nothing. The null case has no name to
    // look for.
    if (c.profile) EXPECT_TRUE(log.contains(std::string("profile: ") + c.profile + "."));
  }

  // Disabling the found mapping in place makes the next one the answer.
  ZSmartPtr<HVShortcutMapping> found;
  mapper->findShortcut(found, str("other"), 8, 'k');
  ASSERT_TRUE(found);
  // The answer is the profile's own mapping object and not a copy, so clearing its flag changes
  // the next lookup.
  found->isEnabled = false;
  mapper->findShortcut(found, str("other"), 8, 'k');
  ASSERT_TRUE(found);
  EXPECT_EQ(found->toXKeysym, '3');
}

TEST_F(HVKeyMapperTest, ParamsPutTheDefaultModeBack) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  // macSS is used because it is the only default profile whose mode is not 0; with another, a
  // restored mode would look the same as a missing one.
  EXPECT_EQ(mapper->mode(str("macSS")), 2);
  ZSmartPtr<ZMutableDictionary> params;
  mapper->params(params, str("macSS"));
  // Removes the entry from the live dictionary, so the profile is saved with parameters but
  // without a mode.
  params->removeObjectForKey(str("mode"));
  ignoreResult(mapper->save(), "the test checks the outcome, not this call");

  ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(m_folder.open()));
  ZSmartPtr<ZMutableDictionary> reloaded;
  next->params(reloaded, str("macSS"));
  // Read from the dictionary itself before mode() is called: params() must have put the entry in,
  // not merely answered a default.
  EXPECT_EQ(reloaded->intForKey(str("mode")), 2);
  EXPECT_EQ(next->mode(str("macSS")), 2);
  // A profile the mapper does not know has no default mode.
  EXPECT_EQ(next->mode(str("absent")), 0);
}

TEST_F(HVKeyMapperTest, ResetRestoresOneProfileAndSavesInEveryCase) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  ZSmartPtr<ZMutableArray> empty;
  ZMutableArray::create(empty);
  // winRDP and winTEVO have equal defaults and get equal edits, so a reset that touched the wrong
  // one would show.
  for (const char* name : {"winRDP", "winTEVO"}) {
    mapper->setShortcuts(str(name), empty, false);
    mapper->setModifiers(str(name), dictionary(), false);
    mapper->setMode(str(name), 2, false);
  }

  uitest::ChangeCounter changes;
  ZLogCapture log;
  // A save writes every profile, so the unsaved winTEVO edits reach the settings along with the
  // reset. The second mapper below therefore finds winTEVO empty with mode 2.
  mapper->resetProfile(str("winRDP"));
  EXPECT_TRUE(log.contains("setting default Win (RDP) profile."));
  EXPECT_EQ(changes.count(), 1);
  ZSmartPtr<HVKeyMapper> next(new HVKeyMapper(m_folder.open()));
  expectProfile(next, kDefaultProfiles[3]);
  expectProfile(next, {"winTEVO", {}, {}, 2});

  changes.reset();
  ZLogCapture other;
  // An unknown and a null name change no profile, yet each call saves, which gives the two
  // notifications.
  mapper->resetProfile(str("linuxVNC"));
  mapper->resetProfile(nullptr);
  EXPECT_EQ(changes.count(), 2);
  // defaultProfile() logs this line for an unknown name, so its absence shows that the reset did
  // not ask for a default.
  EXPECT_FALSE(other.contains("unsupported profile [linuxVNC]."));
  expectProfile(mapper, {"winTEVO", {}, {}, 2});
}

TEST_F(HVKeyMapperTest, SettersOnAnAbsentProfileOnlySave) {
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  uitest::ChangeCounter changes;
  ZSmartPtr<ZMutableArray> shortcuts;
  ZMutableArray::create(shortcuts);
  shortcuts->addObject(ZSmartPtr<HVShortcutMapping>(new HVShortcutMapping(8, 'k', 4, 'k', true)));
  // The flags of the three setters are true, false and true. Two notifications follow although
  // there was nothing to change.
  mapper->setShortcuts(str("absent"), shortcuts, true);
  mapper->setModifiers(str("absent"), dictionary(), false);
  mapper->setMode(str("absent"), 1, true);
  EXPECT_EQ(changes.count(), 2);
  ZSmartPtr<HVShortcutMapping> found;
  mapper->findShortcut(found, str("absent"), 8, 'k');
  EXPECT_FALSE(found);
  EXPECT_EQ(mapper->mode(str("absent")), 0);
  ZSmartPtr<ZObject> stored;
  m_folder.open()->objectForKey(stored, str("keyMappings"));
  ASSERT_TRUE(zCast<ZDictionary>(stored.get()));
  // Still the five built-in profiles: neither the setters nor the lookups may create an entry for
  // the absent name.
  EXPECT_EQ(zCast<ZDictionary>(stored.get())->count(), 5u);
}

// Fixes the exact text, including its uneven spacing: "] + [" in the local chord but "]+ [" in the
// sent one. An empty mask leaves "[]", and a key symbol without a name shows its decimal value,
// 0x1234 as 4660.
TEST(HVShortcutMappingTest, DescriptionNamesModifiersAndKeys) {
  struct Case {
    Mapping mapping;
    const char* text;
  } cases[] = {
      {{0x0A, 0xFF09, 0x08, 0xFF09, true},
       "<HVShortcutKeyMapping: [Alt Cmd ] + [ff09] {Tab} -> [Cmd ]+ [ff09] {Tab}>"},
      {{0x1F, 'z', 0, 0x20, false},
       "<HVShortcutKeyMapping: [Shift Ctrl Alt Cmd Win ] + [007a] {Z} -> []+ [0020] {Space}>"},
      {{0x09, 0x1234, 0x04, 'y', true},
       "<HVShortcutKeyMapping: [Shift Cmd ] + [1234] {Unknown (4660)} -> [Ctrl ]+ [0079] {Y}>"},
  };
  for (const Case& c : cases) {
    const Mapping& m = c.mapping;
    ZSmartPtr<HVShortcutMapping> mapping(
        new HVShortcutMapping(m.fromModifiers, m.fromXKeysym, m.toModifiers, m.toXKeysym,
                              m.isEnabled));
    ZSmartPtr<ZString> text;
    mapping->description(text);
    EXPECT_EQ(text->stdString(), c.text);

    ZSmartPtr<ZObject> copied;
    mapping->copy(copied);
    auto* copy = zCast<HVShortcutMapping>(copied.get());
    ASSERT_TRUE(copy);
    // The copy must be a separate object with equal values, so that editing one leaves the other
    // alone.
    EXPECT_NE(copy, mapping.get());
    EXPECT_EQ((Mapping{copy->fromModifiers, copy->fromXKeysym, copy->toModifiers,
                       copy->toXKeysym, copy->isEnabled}),
              m);
  }
}

// The profiles belong to the main thread, where the preferences edit them.
TEST_F(HVKeyMapperTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // In this style GoogleTest runs the test program again for the death check instead of only
  // forking, which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZSmartPtr<HVKeyMapper> mapper = openMapper();
  // The join belongs to the checked statement: it keeps the child process waiting until the thread
  // has made its call. "Mac" is not a profile name, so the thread check has to stop the program
  // whatever the name is.
  EXPECT_DEATH(std::thread([&] { mapper->resetProfile(str("Mac")); }).join(),
               "resetProfile called off the main thread");
#endif
}

}  // namespace
