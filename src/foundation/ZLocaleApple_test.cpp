/*
 * Checks which language the locale reports for given environment variables, and that the class
 * registry hands out this implementation. The environment cases run in child processes that report
 * through their exit code.
 */
#include "foundation/ZLocaleApple.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/ZString.h"

namespace {

// The languages come from the environment: each case runs in a child process
// so this process's environment stays as it is.
void expectPreferredLanguage(const char* language, const char* lang, const char* want) {
  // The child clears all four variables first, so the machine's own settings cannot leak into a
  // case. It exits with 0 only if the direct call and the one through the registry both give the
  // wanted language; the text on stderr shows what came instead.
  EXPECT_EXIT(
      {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        if (language) setenv("LANGUAGE", language, 1);
        if (lang) setenv("LANG", lang, 1);
        ZSmartPtr<ZLocale> locale(new ZLocaleApple);
        ZSmartPtr<ZString> got;
        ZSmartPtr<ZString> current;
        locale->preferredLanguage(got);
        ZLocale::currentPreferredLanguage(current);
        const std::string text = got ? got->stdString() : "(null)";
        const std::string currentText = current ? current->stdString() : "(null)";
        std::fprintf(stderr, "got %s, current %s\n", text.c_str(), currentText.c_str());
        std::fflush(stderr);
        _exit(text == want && currentText == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "LANGUAGE=" << (language ? language : "-") << " LANG=" << (lang ? lang : "-");
}

TEST(ZLocaleAppleTest, PreferredLanguageIsTheFirstOfTheUsersList) {
  expectPreferredLanguage(nullptr, nullptr, "en");
  expectPreferredLanguage(nullptr, "C.UTF-8", "en");
  // The encoding is dropped and the underscore becomes a hyphen. In the next case LANGUAGE wins
  // over LANG, and "fr" is the first of its list.
  expectPreferredLanguage(nullptr, "de_DE.UTF-8", "de-DE");
  expectPreferredLanguage("fr:de", "de_DE.UTF-8", "fr");
}

TEST(ZLocaleAppleTest, RegisteredAsTheLocale) {
  ZSmartPtr<ZLocale> locale;
  ZLocale::create(locale);
  ASSERT_TRUE(locale);
  EXPECT_TRUE(zCast<ZLocaleApple>(locale.get()));
  ZSmartPtr<ZString> language;
  ZLocale::currentPreferredLanguage(language);
  ASSERT_TRUE(language);
  // This test runs in the machine's own environment, so it can only ask for some language, not a
  // particular one.
  EXPECT_GT(language->length(), 0u);
}

}  // namespace
