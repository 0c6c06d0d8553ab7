/*
 * Checks the search for the zone name against a scratch root whose etc folder each test fills as
 * it needs. The first three tests pass TZ values directly, so the machine's own zone has no
 * influence; the last one uses the real environment. Link targets need not exist, because only the
 * text of the link is read.
 */
#include "platform/foundation/TimeZoneSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A scratch root with an etc folder; removed on destruction.
class FakeRoot {
 public:
  FakeRoot() {
    // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/tzrootXXXXXX";
    path_ = mkdtemp(pattern);
    fs::create_directories(path_ + "/etc");
  }
  ~FakeRoot() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  void link(const std::string& target) {
    // create_symlink() fails if the name exists, so a link or file left by an earlier step is
    // removed first. Only the link goes, not its target.
    fs::remove(path_ + "/etc/localtime");
    fs::create_symlink(target, path_ + "/etc/localtime");
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(path_ + "/" + name) << content;
  }

 private:
  std::string path_;
};

}  // namespace

TEST(TimeZoneSystemTest, TZVariableWins) {
  FakeRoot root;
  // Gives every row a competing answer, and is what the ":/etc/localtime" row is resolved through.
  root.link("/usr/share/zoneinfo/Europe/Berlin");
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"America/New_York", "America/New_York"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
      {":/usr/share/zoneinfo/posix/Europe/Rome", "Europe/Rome"},
      {"/usr/share/zoneinfo/right/UTC", "UTC"},
      {"", "UTC"},
      {":", "UTC"},
      {"CET-1CEST", "CET-1CEST"},
      // A file outside a zone folder: named by the file's link.
      {":/etc/localtime", "Europe/Berlin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(c.tz, root.path()), c.expected) << c.tz;
}

TEST(TimeZoneSystemTest, LocaltimeLinkNamesTheZone) {
  FakeRoot root;
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"../usr/share/zoneinfo/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"/usr/share/zoneinfo/posix/Asia/Kolkata", "Asia/Kolkata"},
      {"/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
  };
  for (const auto& c : cases) {
    root.link(c.target);
    EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), c.expected);
    // A root with and without a trailing slash must lead to the same files.
    EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path() + "/"), c.expected);
  }
}

TEST(TimeZoneSystemTest, FallsBackToTimezoneFileThenUTC) {
  // The steps build on each other: each adds or replaces one file in the same root, so their order
  // matters.
  FakeRoot root;
  EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), "UTC");
  // The blanks and the carriage return around the name must be trimmed, and the second line must
  // not be read.
  root.write("etc/timezone", "  Europe/Vienna \r\nignored\n");
  EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), "Europe/Vienna");
  // A copied zone file, as some containers have, is no link.
  root.write("etc/localtime", "TZif2...");
  EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), "Europe/Vienna");
  // A link that leads into no zone folder names nothing.
  root.link("/opt/zones/berlin");
  EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), "Europe/Vienna");
  // A blank first line counts as no name, which leaves "UTC".
  root.write("etc/timezone", "\n");
  EXPECT_EQ(nsfoundation::systemTimeZoneNameFrom(nullptr, root.path()), "UTC");
}

TEST(TimeZoneSystemTest, SystemNameFollowsTZWithoutChangingIt) {
  const char* tz = getenv("TZ");
  // Copied into a string so that the later comparison does not rest on a pointer into the
  // environment.
  std::string before = tz ? tz : "<unset>";
  // Computed from the same TZ and root as the function under test uses, so the test holds on a
  // machine in any zone.
  std::string expected = nsfoundation::systemTimeZoneNameFrom(tz, "/");
  EXPECT_EQ(nsfoundation::systemTimeZoneName(), expected);
  EXPECT_FALSE(expected.empty());
  tz = getenv("TZ");
  EXPECT_EQ(tz ? tz : "<unset>", before);
}
