/*
 * Table-driven checks of how environment variables select languages and the date locale. The
 * tables pass values straight to the functions ending in From, so those tests neither read nor
 * change the process's environment; the last test alone asks ICU for the real locale. In the
 * tables null is an unset variable and "" an empty one, and both must behave alike.
 */
#include "platform/foundation/LocaleICU.h"

#include <gtest/gtest.h>

namespace {

TEST(LocaleICUTest, PreferredLanguagesFollowTheEnvironmentLikeGettext) {
  using List = std::vector<std::string>;
  // The rows first cover unset and C-like values, then the precedence of LC_ALL over LC_MESSAGES
  // over LANG, then LANGUAGE lists. The list ":" names no language and falls back to LANG.
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    List want;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {}},
      {"", "", "", "", {}},
      {nullptr, nullptr, nullptr, "C", {}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}},
      {nullptr, nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8@euro", {"pt-BR"}},
      {nullptr, nullptr, nullptr, "fr", {"fr"}},
      {nullptr, nullptr, "it_IT", "de_DE.UTF-8", {"it-IT"}},
      {nullptr, "sv_SE.UTF-8", "it_IT", "de_DE.UTF-8", {"sv-SE"}},
      {nullptr, "C", "it_IT", "de_DE.UTF-8", {}},
      {"fr:de_AT::fr", nullptr, nullptr, "en_GB.UTF-8", {"fr", "de-AT"}},
      {":", nullptr, nullptr, "en_GB.UTF-8", {"en-GB"}},
      // The C locale silences LANGUAGE, as it does for gettext.
      {"fr:de", nullptr, nullptr, "C.UTF-8", {}},
  };
  for (const auto& c : cases) {
    // Null is printed as "-" because a std::string cannot be built from a null pointer.
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " / " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(nsfoundation::preferredLanguagesFrom(c.language, c.lcAll, c.lcMessages, c.lang),
              c.want);
  }
}

TEST(LocaleICUTest, DatesFollowTheTimeLocaleLikeTheCLibrary) {
  // An empty result is expected when LC_ALL is set or when neither LC_TIME nor LC_MESSAGES is,
  // since ICU's default and the date choice then rest on the same variable. The other rows expect
  // a named locale.
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lcMessages;
    const char* lang;
    const char* want;  // "" = ICU's default, which follows the messages locale
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", ""},
      {"fr_FR.UTF-8", "de_DE.UTF-8", "it_IT", "en_US.UTF-8", ""},
      {nullptr, "de_DE.UTF-8", nullptr, "en_US.UTF-8", "de_DE"},
      {nullptr, "en_GB.UTF-8@euro", "en_US", "en_US.UTF-8", "en_GB"},
      {"", "de_AT", "", "", "de_AT"},
      {nullptr, "C.UTF-8", nullptr, "de_DE.UTF-8", "en_US_POSIX"},
      {nullptr, "POSIX", nullptr, nullptr, "en_US_POSIX"},
      // Messages in French, dates from LANG.
      {nullptr, nullptr, "fr_FR.UTF-8", "en_GB.UTF-8", "en_GB"},
      {nullptr, nullptr, "fr_FR.UTF-8", nullptr, "en_US_POSIX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcTime ? c.lcTime : "-") + " / " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(nsfoundation::timeLocaleFrom(c.lcAll, c.lcTime, c.lcMessages, c.lang), c.want);
  }
}

TEST(LocaleICUTest, CurrentLocaleHasAnIdentifier) {
  // The name depends on the machine, so only its presence is checked.
  EXPECT_FALSE(nsfoundation::currentLocaleIdentifier().empty());
}

}  // namespace
