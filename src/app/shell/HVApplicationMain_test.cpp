/*
 * Runs the two helpers of the start-up body that work on plain strings, the search for the appcast
 * override and the choice of the desktop-file folder, against tables of inputs and expected
 * results, without a display or a main loop.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/shell/HVApplicationMain.h"

namespace {

TEST(ApplicationMainTest, TheFirstQualifyingAppcastArgumentOverridesTheFeed) {
  // "--appcast" has nine characters, one short of the minimum, so the search passes over it and
  // goes on to "--appcast=second". The comparison is case-sensitive, which rules out "--appcasT=".
  struct Case {
    std::vector<const char*> arguments;
    const char* override;  // null: none
  } cases[] = {
      {{"--appcast=https://feed.example.com/appcast.xml"}, "https://feed.example.com/appcast.xml"},
      // The tenth character is skipped whatever it is.
      {{"--appcast:https://a"}, "https://a"},
      {{"--appcast"}, nullptr},
      {{"--appcast="}, ""},
      {{"--appcastX"}, ""},
      {{"--appcasT=https://a"}, nullptr},
      {{"vnc://host", "--appcast=one", "--appcast=two"}, "one"},
      {{"--appcast", "--appcast=second"}, "second"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("wendrow-client")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    const char* found = nullptr;
    // The count leaves out the closing null, as for a real argv; with no arguments it is 1 and the
    // search visits nothing.
    const bool has = hvAppcastOverride(int(argv.size() - 1), argv.data(), &found);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(has, c.override != nullptr);
    // An empty override still counts as found: for "--appcast=" the pointer rests on the
    // argument's terminator, so "" and null are different results.
    if (c.override) {
      ASSERT_TRUE(found);
      EXPECT_STREQ(found, c.override);
    }
  }
}

// The program's own name never counts, however it is spelled.
TEST(ApplicationMainTest, TheProgramPathIsNotAnArgument) {
  // This text would qualify at any index from 1 on.
  char program[] = "--appcast=/usr/bin/wendrow-client";
  char* argv[] = {program, nullptr};
  const char* found = nullptr;
  EXPECT_FALSE(hvAppcastOverride(1, argv, &found));
}

// A relative folder would put the desktop file under whatever folder the
// program was started in: such a HOME or XDG_DATA_HOME gives way to the
// account's home folder.
TEST(ApplicationMainTest, TheDesktopFileGoesUnderAnAbsoluteFolderOnly) {
  const passwd* account = getpwuid(getuid());
  ASSERT_TRUE(account && account->pw_dir && account->pw_dir[0] == '/');
  const std::string accountFolder = std::string(account->pw_dir) + "/.local/share/applications";
  // An empty data folder fails the leading-slash test just as a relative one does, and a trailing
  // slash on the home folder must not be doubled.
  struct Case {
    const char* dataHome;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/data", "/home/me", "/data/applications"},
      {nullptr, "/home/me", "/home/me/.local/share/applications"},
      {"", "/home/me/", "/home/me/.local/share/applications"},
      {"data", "/home/me", "/home/me/.local/share/applications"},
      {"data", "home/me", accountFolder},
      {nullptr, "", accountFolder},
      {nullptr, nullptr, accountFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(hvDesktopFilesFolder(c.dataHome, c.home), c.folder);
  }
}

}  // namespace
