// The installer on folders made here. The tests run as root, for whom the
// installer refuses everything, so the cases that must install run as
// "nobody" in a child process over folders that user owns.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "http/HTTPTesting_test.h"
#include "http/ZUpdateInstaller.h"

namespace {

using filetest::readText;
using filetest::writeText;
using httptest::str;
using Refusal = ZUpdateInstaller::Refusal;

// The names in a folder.
size_t entryCount(const std::string& folder) {
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++count;
  return count;
}

void emptyFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
}

// Runs the body as an ordinary user: as "nobody" in a child when this
// process is root, else here. The body answers 0 or the number of the
// check that failed.
int asOrdinaryUser(const std::function<int()>& body) {
  return geteuid() == 0 ? filetest::runAsNobody(body) : body();
}

// A folder the ordinary user owns, inside a folder it may pass through.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root.openUp();
    m_home = m_root.at("home");
    ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_TRUE(nobody);
      ASSERT_EQ(chown(m_home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
  }

  // Makes, as the calling user, the installed bundle and a verified one.
  static bool makeBundles(const std::string& home) {
    return mkdir((home + "/app").c_str(), 0755) == 0 &&
           writeText(home + "/app/old-file", "old\n") &&
           mkdir((home + "/private").c_str(), 0700) == 0 &&
           mkdir((home + "/private/bundle").c_str(), 0755) == 0 &&
           mkdir((home + "/private/bundle/bin").c_str(), 0755) == 0 &&
           writeText(home + "/private/bundle/bin/wendrow-client", "#!/bin/sh\necho 43\n", 0755) &&
           writeText(home + "/private/bundle/README", "new\n", 0644) &&
           symlink("bin", (home + "/private/bundle/current").c_str()) == 0;
  }

  static bool install(const std::string& folder, const std::string& bundle) {
    ZSmartPtr<ZUpdateInstaller> installer = new ZUpdateInstaller(str(folder));
    return installer->install(str(bundle));
  }

  filetest::TemporaryFolder m_root;
  std::string m_home;
};

TEST_F(InstallerTest, ReplacesTheBundleAndLeavesNothingElse) {
  const std::string home = m_home;
  const int result = asOrdinaryUser([&] {
    if (!makeBundles(home)) return 1;
    if (!install(home + "/app", home + "/private/bundle")) return 2;
    if (readText(home + "/app/bin/wendrow-client") != "#!/bin/sh\necho 43\n") return 3;
    if (readText(home + "/app/current/wendrow-client") != "#!/bin/sh\necho 43\n") return 4;
    if ((filetest::modeOf(home + "/app/bin/wendrow-client") & 0777) != 0755) return 5;
    if ((filetest::modeOf(home + "/app/README") & 0777) != 0644) return 6;
    if (access((home + "/app/old-file").c_str(), F_OK) == 0) return 7;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entryCount(home), 2u);
}

// An old bundle with a read-only folder is still removed whole: nothing
// of it stays beside the new one.
TEST_F(InstallerTest, ReadOnlyFoldersOfTheOldBundleAreRemovedToo) {
  const std::string home = m_home;
  const int result = asOrdinaryUser([&] {
    if (!makeBundles(home)) return 1;
    if (mkdir((home + "/app/locked").c_str(), 0755) != 0) return 2;
    if (!writeText(home + "/app/locked/file", "old\n")) return 3;
    if (chmod((home + "/app/locked").c_str(), 0555) != 0) return 4;
    if (!install(home + "/app", home + "/private/bundle")) return 5;
    if (readText(home + "/app/README") != "new\n") return 6;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entryCount(home), 2u);
}

TEST_F(InstallerTest, RefusesWhatItMustNotReplace) {
  const std::string home = m_home;
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // as the ordinary user
    std::string folder;
    Refusal refusal;
  };
  const std::vector<Case> cases = {
      {"package manager", [] { return true; }, "/usr/bin", Refusal::kPackageManager},
      {"another's folder", [] { return true; }, m_root.path(), Refusal::kNotUserOwned},
      {"group-writable", [&] { return chmod((home + "/app").c_str(), 0775) == 0; },
       home + "/app", Refusal::kNotUserOwned},
      {"a link", [&] { return symlink("app", (home + "/link").c_str()) == 0; }, home + "/link",
       Refusal::kNotAFolder},
      {"missing", [] { return true; }, home + "/none", Refusal::kNotAFolder},
      {"relative", [] { return true; }, "home/app", Refusal::kNotAFolder},
      {"dot-dot", [] { return true; }, home + "/private/../app", Refusal::kNotAFolder},
  };
  for (const Case& c : cases) {
    // Only root can make a folder that belongs to another.
    if (c.folder == m_root.path() && geteuid() != 0) continue;
    const int result = asOrdinaryUser([&] {
      if (!makeBundles(home) || !c.prepare()) return 1;
      ZSmartPtr<ZUpdateInstaller> installer = new ZUpdateInstaller(str(c.folder));
      if (installer->check() != c.refusal) return 10 + static_cast<int>(installer->check());
      if (installer->install(str(home + "/private/bundle"))) return 2;
      if (readText(home + "/app/old-file") != "old\n") return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.name;
    emptyFolder(home);
  }
}

TEST_F(InstallerTest, RefusesBundlesThatReachOutside) {
  const std::string home = m_home;
  struct Case {
    const char* name;
    std::function<bool()> spoil;
  };
  const std::vector<Case> cases = {
      {"link out of the bundle",
       [&] { return symlink("../../private", (home + "/private/bundle/up").c_str()) == 0; }},
      {"absolute link", [&] { return symlink("/etc", (home + "/private/bundle/etc").c_str()) == 0; }},
      // Missing now, so the kernel cannot judge it: out once "x" appears.
      {"dangling link out",
       [&] { return symlink("x/../../secret", (home + "/private/bundle/m").c_str()) == 0; }},
      {"fifo", [&] { return mkfifo((home + "/private/bundle/pipe").c_str(), 0644) == 0; }},
  };
  for (const Case& c : cases) {
    const int result = asOrdinaryUser([&] {
      if (!makeBundles(home) || !c.spoil()) return 1;
      if (install(home + "/app", home + "/private/bundle")) return 2;
      if (readText(home + "/app/old-file") != "old\n") return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(entryCount(home), 2u) << c.name;
    emptyFolder(home);
  }
}

TEST_F(InstallerTest, RootAndThePackageManagerAreRefused) {
  ZLogCapture log;
  ZSmartPtr<ZUpdateInstaller> usr = new ZUpdateInstaller(str("/usr/bin"));
  EXPECT_TRUE(usr->isManagedByPackageManager());
  EXPECT_TRUE(log.contains("[/usr/bin] lives under /usr and belongs to root: the package "
                           "manager updates it."));

  // A folder that dpkg lists, outside /usr.
  filetest::TemporaryFolder database;
  ASSERT_TRUE(writeText(database.at("wendrow-client.list"), "/.\n/opt\n" + m_home + "\n"));
  ASSERT_TRUE(writeText(database.at("other.list.md5sums"), m_root.at("x") + "\n"));
  ZSmartPtr<ZUpdateInstaller> listed = new ZUpdateInstaller(str(m_home), database.path().c_str());
  EXPECT_TRUE(listed->isManagedByPackageManager());
  ZSmartPtr<ZUpdateInstaller> unlisted =
      new ZUpdateInstaller(str(m_root.at("x")), database.path().c_str());
  EXPECT_FALSE(unlisted->isManagedByPackageManager());

  if (geteuid() != 0) GTEST_SKIP() << "the root case needs root";
  ASSERT_TRUE(makeBundles(m_root.path()));
  ZSmartPtr<ZUpdateInstaller> asRoot = new ZUpdateInstaller(str(m_root.at("app")));
  EXPECT_EQ(asRoot->check(), Refusal::kRunningAsRoot);
  EXPECT_FALSE(asRoot->install(str(m_root.at("private/bundle"))));
  EXPECT_TRUE(log.contains("not installing into [" + m_root.at("app") + "]: running as root."));
  EXPECT_EQ(readText(m_root.at("app/old-file")), "old\n");
}

}  // namespace
