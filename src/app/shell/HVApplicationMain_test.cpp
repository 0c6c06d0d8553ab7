#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/HVApplicationMain.h"

namespace {

TEST(ApplicationMainTest, TheFirstQualifyingAppcastArgumentOverridesTheFeed) {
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
    const bool has = hvAppcastOverride(int(argv.size() - 1), argv.data(), &found);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(has, c.override != nullptr);
    if (c.override) {
      ASSERT_TRUE(found);
      EXPECT_STREQ(found, c.override);
    }
  }
}

// The program's own name never counts, however it is spelled.
TEST(ApplicationMainTest, TheProgramPathIsNotAnArgument) {
  char program[] = "--appcast=/usr/bin/wendrow-client";
  char* argv[] = {program, nullptr};
  const char* found = nullptr;
  EXPECT_FALSE(hvAppcastOverride(1, argv, &found));
}

}  // namespace
