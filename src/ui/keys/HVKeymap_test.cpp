/*
 * Exercises the key map from the outside: each case gives a character, text or name, and the
 * answer is rendered as a short hexadecimal string and compared with a literal. Input passes
 * through text() into a lookup on the instance held by keymap(), and spell() turns the resulting
 * array into a form where a chord, a sequence and a missing answer all look different. The
 * expected strings name exact key symbols, so an edit to the map's constant tables shows up here
 * as a changed string.
 */
#include "ui/keys/HVKeymap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

// Null in gives a null pointer out, which is how a case asks for no layout. An empty C string
// still goes through the conversion, so the two stay separate inputs.
ZSmartPtr<ZString> text(const char* utf8) {
  ZSmartPtr<ZString> out;
  if (utf8) ZString::stringWithUTF8String(out, utf8);
  return out;
}

// "FFE3 63" for a chord, "(FFE9 20)(FFE1 4E)" for a sequence, "null".
std::string spell(const ZArray* keys) {
  // Kept apart from an empty array, which would spell as an empty string.
  if (!keys) return "null";
  std::string out;
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZObject* element = keys->objectAtIndexUnretained(i);
    if (auto* number = zCast<ZNumber>(element)) {
      // A 32-bit value needs at most eight hexadecimal digits and the terminator.
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", number->unsignedIntValue());
      out += (out.empty() || out.back() == '(' ? "" : " ") + std::string(hex);
    } else if (auto* array = zCast<ZArray>(element)) {
      // The nested array is spelled on its own and then wrapped, so a sequence of one chord,
      // "(FFE9 65)", cannot be mistaken for the bare chord "FFE9 65".
      out += "(" + spell(array) + ")";
    } else {
      // An element of another type stays visible and fails the comparison instead of being
      // dropped.
      out += "?";
    }
  }
  return out;
}

// The local static is initialised exactly once even when several threads arrive together, which
// the thread test relies on when it runs alone. It holds a reference, so the raw pointer returned
// stays valid between calls.
HVKeymap* keymap() {
  static ZSmartPtr<HVKeymap> shared = [] {
    ZSmartPtr<HVKeymap> out;
    HVKeymap::shared(out);
    return out;
  }();
  return shared.get();
}

// The null check comes first because two null pointers would also compare equal.
TEST(HVKeymapTest, SharedInstanceIsOneObject) {
  ZSmartPtr<HVKeymap> a, b;
  HVKeymap::shared(a);
  HVKeymap::shared(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
}

TEST(HVKeymapTest, KeysymsForCharacter) {
  struct Case {
    const char* string;
    const char* layout;  // null: none
    // 2 is neither Mac nor PC: "copy" then finds nothing, while a named key such as
    // "XK_KP_Page_Up" still answers.
    int32_t mode;
    const char* keys;
  } cases[] = {
      // Shortcuts follow the remote side; another mode skips them.
      {"copy", nullptr, 1, "FFE3 63"},
      {"copy", nullptr, 0, "FFE9 63"},
      {"copy", nullptr, 2, "null"},
      {"ctrlaltdel", "de_DE", 1, "FFE9 FFE3 FFFF"},
      {"redo", nullptr, 0, "FFE9 5A"},
      // Sequences stay sequences, even of one chord.
      {"windowsMinimize", nullptr, 0, "(FFE9 20)(FFE1 4E)"},
      {"eject", nullptr, 0, "(FFE9 65)"},
      {"eject", nullptr, 1, "null"},
      // Named keys whatever the mode and layout.
      {"F5", "de_DE", 0, "FFC2"},
      {"F5", nullptr, 1, "FFC2"},
      {"XK_KP_Page_Up", nullptr, 2, "FF9A"},
      {"BACK", nullptr, 1, "FFE9 5B"},
      // Names only the US layout has, whatever the layout asked for.
      {"space", nullptr, 0, "20"},
      {"XK_space", "de_DE", 1, "20"},
      // National layouts, written as the US key at that place.
      {"z", "de-DE", 0, "79"},
      {"z", "de-DE", 1, "79"},  // no "z" in de_DE_win: the Mac table answers
      {"y", "de_DE", 0, "7A"},
      {"@", "de_DE", 1, "FFE4 FFEA 40"},
      {"@", "de_DE", 0, "FFE7 6C"},
      {"+", "de_DE", 1, "2B"},
      {"a", "fr_FR", 0, "71"},
      {"\xC4\xB1", "tr_TR", 0, "72"},  // dotless i
      {"\xC4\x9F", "tr_TR", 1, "65"},  // g breve
      {"\xC4\xB0", "tr_TR", 0, "FFE1 73"},
      {"#", "en_GB", 0, "FFE7 33"},
      {"#", "en_GB", 1, "23"},
      {"\xC3\xA4", "de_DE", 0, "27"},  // a umlaut on its own key
      // A dead key then the letter.
      {"\xC3\xA9", "en_US", 0, "(FFE7 65)(65)"},
      {"\xC3\xA9", nullptr, 1, "(FFE7 65)(65)"},
      // Unknown layouts fall back to the US one.
      {"!", "xx_YY", 0, "FFE1 21"},
      {"A", nullptr, 0, "FFE1 41"},
      {"\xE2\x82\xAC", nullptr, 0, "FFE1 FFE7 32"},
      // Else the character's own key symbol, when it has one.
      {"\xD0\xB6", "en_US", 0, "6D6"},
      {"\xE4\xB8\x80", "en_US", 0, "null"},
      {"no such name", nullptr, 1, "null"},
      {"", "de_DE", 1, "null"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZArray> keys;
    // The strings made by text() are temporaries that live until the end of this statement, long
    // enough for the call to use them.
    keymap()->keysymsForCharacter(keys, text(c.string), text(c.layout), c.mode);
    EXPECT_EQ(spell(keys), c.keys) << c.string << " layout " << (c.layout ? c.layout : "-")
                                   << " mode " << c.mode;
  }
  // A null string must be accepted too and give no array, even with a valid layout.
  ZSmartPtr<ZArray> none;
  keymap()->keysymsForCharacter(none, nullptr, text("de_DE"), 1);
  EXPECT_FALSE(none);
}

TEST(HVKeymapTest, KeysymsForStringSkipsUntypableCharacters) {
  // The outer array has one element per typed character. For "aZ" on the German layout, "a" gives
  // (61) and "Z" gives Shift with the US "y" key, (FFE1 79). A dead-key character adds a level,
  // ((3D)(65)), and text with nothing typable gives null, not an empty array.
  struct Case {
    const char* string;
    const char* layout;
    int32_t mode;
    const char* keys;  // one chord or sequence per typed character
  } cases[] = {
      {"aZ", "de_DE", 0, "(61)(FFE1 79)"},
      {"a\xE4\xB8\x80" "b", nullptr, 1, "(61)(62)"},
      {"@\xC3\xA9", "de_DE", 1, "(FFE4 FFEA 40)((3D)(65))"},  // the German dead acute
      {"\xE4\xB8\x80\xE4\xB8\x81", "en_US", 0, "null"},
      {"", nullptr, 0, "null"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZArray> keys;
    keymap()->keysymsForString(keys, text(c.string), text(c.layout), c.mode);
    EXPECT_EQ(spell(keys), c.keys) << c.string;
  }
  ZSmartPtr<ZArray> none;
  keymap()->keysymsForString(none, nullptr, nullptr, 0);
  EXPECT_FALSE(none);
}

TEST(HVKeymapTest, ModifierNamesFallBackToTheNamedKeys) {
  // "modifier_cmd" with the PC tables gives null, so the Mac shortcuts are not consulted as a
  // fallback. "tab" is reached through the named keys, and "a" gives null because national layouts
  // take no part in a lookup by name.
  struct Case {
    const char* name;
    bool pc;
    const char* keys;
  } cases[] = {
      {"modifier_alt", true, "FFE9"},     {"modifier_alt", false, "FFE7"},
      {"modifier_cmd", false, "FFE9"},    {"modifier_cmd", true, "null"},
      {"modifier_win", true, "FFEB"},     {"modifier_win", false, "null"},
      {"modifier_fn", false, "FFED"},     {"modifier_ctrl_right", true, "FFE4"},
      {"modifier_ctrl_right", false, "FFE3"},
      {"tab", false, "FF09"},             {"a", true, "null"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZArray> keys;
    keymap()->keysymsForName(keys, text(c.name), c.pc);
    EXPECT_EQ(spell(keys), c.keys) << c.name << (c.pc ? " PC" : " Mac");
  }
}

TEST(HVKeymapTest, EveryNationalLayoutIsPresent) {
  // These are full table names, suffix included, since layout() does not try "_win" or "_mac" by
  // itself.
  const char* names[] = {
      "ar_AR",     "cs_CZ",     "da_DK",     "de_CH",     "de_DE_mac", "de_DE_win", "el_GR",
      "en_DV",     "en_GB",     "en_GB_win", "en_US",     "es_ES_mac", "es_ES_win", "fi_FI",
      "fr_BE",     "fr_CA_mac", "fr_CA_win", "fr_CH_mac", "fr_CH_win", "fr_FR_mac", "fr_FR_win",
      "he_IL",     "hu_HU",     "it_IT_mac", "it_IT_win", "jp_JP",     "ko_KO",     "nb_NO_mac",
      "nb_NO_win", "nl_NL",     "ru_RU",     "sv_SE_mac", "sv_SE_win", "tr_TR",
  };
  for (const char* name : names) {
    ZSmartPtr<ZDictionary> table;
    keymap()->layout(table, name);
    // Stops the test at a missing table, because the next check dereferences it.
    ASSERT_TRUE(table) << name;
    EXPECT_GT(table->count(), 0u) << name;
  }
}

TEST(HVKeymapTest, LookupsFromSeveralThreadsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards; each thread writes only its own
  // element, so the strings need no lock.
  std::vector<std::string> answers(4);
  for (size_t t = 0; t < answers.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&answers, t] {
      for (int i = 0; i < 200; ++i) {
        ZSmartPtr<ZArray> keys;
        keymap()->keysymsForString(keys, text("@z\xC3\xA9"), text("de_DE"), 0);
        answers[t] = spell(keys);
      }
    });
  }
  // Joining must come before the answers are read, and before the thread objects are destroyed.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, answers[0]);
  // Four null answers would also agree with each other, so agreement alone is not enough.
  EXPECT_NE(answers[0], "null");
}

}  // namespace
