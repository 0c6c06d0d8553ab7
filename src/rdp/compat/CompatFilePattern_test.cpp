/*
 * Checks the file-name matcher against a table of names and patterns, then null arguments, and
 * last the tilde forms with the log captured.
 */
#include "rdp/compat/CompatFilePattern.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"

namespace {

TEST(CompatFilePatternTest, MatchesLikeADirectoryQuery) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  // For "axxbyyc" and "a*b*c" the first star finds "b" at index 3 and the match ends at 4; the
  // second star goes on from there and finds "c" at index 6. "txt" fails "*.txt" because the name
  // is shorter than the four-character tail.
  const Case cases[] = {
      {"Report.TXT", "*.txt", true},
      {"Report.doc", "*.txt", false},
      {"a.txt", "b*", false},
      {"abc", "a?c", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"anything", "*", true},
      {"", "*", true},
      {"README", "readme", true},
      {"README", "read", false},
      {"txt", "*.txt", false},
      {"a.txt", "*.*", true},
      {"axxbyyc", "a*b*c", true},
      {"axxbyy", "a*b*c", false},
      {"abc", "?bc", true},
      {"bc", "?bc", false},
      {"data.bin", "DATA.*", true},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.pattern);
    EXPECT_EQ(filePatternMatch(c.name, c.pattern), c.matches);
  }
  EXPECT_FALSE(filePatternMatch(nullptr, "*"));
  EXPECT_FALSE(filePatternMatch("a", nullptr));
}

TEST(CompatFilePatternTest, DosWildcardIsLoggedAndMatches) {
  ZLogCapture log;
  EXPECT_TRUE(filePatternMatch("abc", "a~*"));
  EXPECT_TRUE(log.contains("unimplemented '~' pattern match"));
  // A tilde before anything else is plain text.
  EXPECT_TRUE(filePatternMatch("a~b", "a~b"));
}

}  // namespace
