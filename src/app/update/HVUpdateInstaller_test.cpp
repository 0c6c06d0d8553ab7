// The install step's file work on folders made here. The tests run as
// root, for whom nothing is installed, so the cases that must install run
// as "nobody" in a child process over folders that user owns.
#include "app/update/HVUpdateInstaller.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "support/Wait.h"

namespace {

using filetest::readText;
using filetest::str;
using filetest::writeText;

// Lists direct children only, hidden ones included, so comparing the whole set catches a leftover
// entry as well as a missing one.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
}

// As root the body runs in a child process, so what it changes in memory is lost and only its
// number comes back. That is why the bodies return a different code for each failed step instead
// of using gtest checks.
int asOrdinaryUser(const std::function<int()>& body) {
  return geteuid() == 0 ? filetest::runAsNobody(body) : body();
}

// A null string becomes readable text, so a failed comparison prints it instead of dereferencing
// null.
std::string textOf(const ZString* s) { return s ? s->UTF8String() : "<null>"; }

TEST(HVUpdateInstallerTest, OldCopyNameTellsTheVersionAndTakesAFreeName) {
  filetest::TemporaryFolder folder;
  const std::string app = folder.at("Wendrow Client.app");
  // Only the ends of the version are trimmed. "1.2 beta!" loses the mark but keeps its inner
  // space, and "[7.0-rc(2)]" loses the brackets but keeps the closing parenthesis, which is an
  // allowed character. "!!!" trims to nothing and gives "()", which differs from the "(old)" of a
  // null version.
  struct Case {
    const char* version;  // null: no bundle version
    const char* expected;
  } cases[] = {
      {"512", "Wendrow Client (512).app"},
      {"1.2 beta!", "Wendrow Client (1.2 beta).app"},
      {"  [7.0-rc(2)]  ", "Wendrow Client (7.0-rc(2)).app"},
      {"!!!", "Wendrow Client ().app"},
      {nullptr, "Wendrow Client (old).app"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> name;
    HVUpdateInstaller::temporaryCopyNameForPath(name, str(app), c.version ? str(c.version) : nullptr);
    EXPECT_EQ(textOf(name), folder.at(c.expected)) << (c.version ? c.version : "(null)");
  }

  // Taken names are passed over: the counter starts at 2.
  ASSERT_TRUE(writeText(folder.at("Wendrow Client (512).app"), ""));
  // One taken name is a file and the other a folder, so the search has to treat both as taken and
  // go on to 3.
  ASSERT_EQ(mkdir(folder.at("Wendrow Client (512) 2.app").c_str(), 0700), 0);
  ZSmartPtr<ZString> name;
  HVUpdateInstaller::temporaryCopyNameForPath(name, str(app), str("512"));
  EXPECT_EQ(textOf(name), folder.at("Wendrow Client (512) 3.app"));

  // A folder without an extension, and a hidden one.
  HVUpdateInstaller::temporaryCopyNameForPath(name, str(folder.at("wendrow")), str("9"));
  EXPECT_EQ(textOf(name), folder.at("wendrow (9)"));
  // The leading dot does not start an extension here. If it did, the version would land before the
  // dot, as in " (9).wendrow".
  HVUpdateInstaller::temporaryCopyNameForPath(name, str(folder.at(".wendrow")), str("9"));
  EXPECT_EQ(textOf(name), folder.at(".wendrow (9)"));
}

// A home the ordinary user owns, holding the installed bundle and a
// verified one in a private folder, and a Trash the tests can look into.
class HVUpdateInstallerCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root.openUp();
    m_home = m_root.at("home");
    ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_TRUE(nobody);
      // The folder was made by root with mode 0755, so without the change of owner the child
      // running as nobody could create nothing in it.
      ASSERT_EQ(chown(m_home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // The lambda holds its own copy of the path rather than the fixture, because the installer
    // keeps the function in static state.
    const std::string home = m_home;
    HVUpdateInstaller::setTrashFunction([home](const std::string& path) {
      // The result is ignored because the folder may already exist; the rename below decides
      // whether the move worked. It keeps the last path component, so the tests can look for
      // "Wendrow Client (41).app" inside Trash.
      mkdir((home + "/Trash").c_str(), 0700);
      return rename(path.c_str(), (home + "/Trash/" + path.substr(path.rfind('/') + 1)).c_str()) == 0;
    });
  }
  // The trash step is shared by the whole process. Without this reset a later test would move
  // files into this test's folder.
  void TearDown() override { HVUpdateInstaller::setTrashFunction(nullptr); }

  // Builds the installed bundle and its replacement, stopping at the first failure. Each mkdir
  // fails on an existing folder, so the home must hold neither bundle beforehand. The calling user
  // becomes the owner of both, which decides whether the installer will replace the bundle.
  static bool makeBundles(const std::string& home) {
    return mkdir((home + "/Wendrow Client.app").c_str(), 0755) == 0 &&
           writeText(home + "/Wendrow Client.app/old-file", "old\n") &&
           mkdir((home + "/private").c_str(), 0700) == 0 &&
           mkdir((home + "/private/Wendrow Client.app").c_str(), 0755) == 0 &&
           mkdir((home + "/private/Wendrow Client.app/bin").c_str(), 0755) == 0 &&
           writeText(home + "/private/Wendrow Client.app/bin/wendrow-client", "#!/bin/sh\necho 43\n",
                     0755);
  }

  // The fixed version 41 is what gives the old copy the name "Wendrow Client (41).app" in the
  // checks.
  bool copy(const std::string& source) {
    return HVUpdateInstaller::copyUpdate(str(source), str(m_home + "/Wendrow Client.app"), str("41"));
  }

  filetest::TemporaryFolder m_root;
  std::string m_home;
};

TEST_F(HVUpdateInstallerCopyTest, ReplacesTheBundleAndTrashesTheOldOneUnderItsVersion) {
  const std::string home = m_home;
  const int result = asOrdinaryUser([&] {
    if (!makeBundles(home)) return 1;
    if (!copy(home + "/private/Wendrow Client.app")) return 2;
    if (readText(home + "/Wendrow Client.app/bin/wendrow-client") != "#!/bin/sh\necho 43\n") return 3;
    if (readText(home + "/Trash/Wendrow Client (41).app/old-file") != "old\n") return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The source in "private" is still there, as it is copied and not moved, and no staging copy is
  // left beside the bundle.
  EXPECT_EQ(names(home), (std::set<std::string>{"Trash", "Wendrow Client.app", "private"}));
}

TEST_F(HVUpdateInstallerCopyTest, AFailedTrashMoveKeepsTheOldCopyBesideAndStillSucceeds) {
  // Set before the child is forked, so the child inherits it in place of the function from SetUp.
  HVUpdateInstaller::setTrashFunction([](const std::string&) { return false; });
  const std::string home = m_home;
  const int result = asOrdinaryUser([&] {
    if (!makeBundles(home)) return 1;
    if (!copy(home + "/private/Wendrow Client.app")) return 2;
    if (readText(home + "/Wendrow Client (41).app/old-file") != "old\n") return 3;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// Whatever step fails, the installed bundle stays where and as it was:
// never left under its temporary name, nothing half-copied beside it.
TEST_F(HVUpdateInstallerCopyTest, AFailedCopyLeavesTheInstalledBundleInPlace) {
  const std::string home = m_home;
  struct Case {
    const char* name;
    // Adds one entry to the new bundle that must make the copy fail. The file with mode 0000 stops
    // only an ordinary user, since root could read it, so this case depends on running as nobody.
    std::function<bool(const std::string& bundle)> spoil;
  } cases[] = {
      {"a link out of the bundle",
       [](const std::string& b) { return symlink("/etc", (b + "/etc").c_str()) == 0; }},
      {"a FIFO", [](const std::string& b) { return mkfifo((b + "/fifo").c_str(), 0600) == 0; }},
      {"an unreadable file",
       [](const std::string& b) { return writeText(b + "/secret", "x", 0000); }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, since makeBundles needs both names free. remove_all
    // deletes a symbolic link itself and does not follow it, so the link to /etc is harmless here.
    std::filesystem::remove_all(home + "/Wendrow Client.app");
    std::filesystem::remove_all(home + "/private");
    const int result = asOrdinaryUser([&] {
      if (!makeBundles(home)) return 1;
      if (!c.spoil(home + "/private/Wendrow Client.app")) return 2;
      if (copy(home + "/private/Wendrow Client.app")) return 3;
      if (readText(home + "/Wendrow Client.app/old-file") != "old\n") return 4;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.name;
    // Trash is missing from the set on purpose: the trash function makes that folder first, so its
    // absence shows that the step was never reached.
    EXPECT_EQ(names(home), (std::set<std::string>{"Wendrow Client.app", "private"})) << c.name;
  }
}

TEST_F(HVUpdateInstallerCopyTest, NothingToReplaceOrRunningAsRootIsRefused) {
  // Built directly in the root folder by the running user. As root, the bundle therefore belongs
  // to the user doing the install, and the refusal below comes from being root and not from a
  // foreign owner.
  ASSERT_TRUE(makeBundles(m_root.path()));
  ZLogCapture log;
  EXPECT_FALSE(HVUpdateInstaller::copyUpdate(str(m_root.at("private/Wendrow Client.app")),
                                             str(m_root.at("missing.app")), str("41")));
  EXPECT_TRUE(log.contains("Couldn't copy " + m_root.at("private/Wendrow Client.app") + " over " +
                           m_root.at("missing.app") + " because there is no file at " +
                           m_root.at("missing.app") + "."));
  // The skip leaves the test here, after the missing destination has been checked for every user.
  if (geteuid() != 0) GTEST_SKIP() << "the root case needs root";
  // No administrator path: root replaces nothing.
  EXPECT_FALSE(HVUpdateInstaller::copyUpdate(str(m_root.at("private/Wendrow Client.app")),
                                             str(m_root.at("Wendrow Client.app")), str("41")));
  EXPECT_EQ(readText(m_root.at("Wendrow Client.app/old-file")), "old\n");
  EXPECT_EQ(names(m_root.path()), (std::set<std::string>{"Wendrow Client.app", "home", "private"}));
}

// The tool runs from a copy in a folder of this user's alone, made anew
// whatever lies in the temporary folder, never through a link.
TEST(HVUpdateInstallerLaunchTest, StartsAPrivateCopyOfTheTool) {
  filetest::TemporaryFolder folder;
  // The script writes to "ran.tmp" and renames it, so once "ran" exists its text is complete and
  // the wait below cannot catch it half written.
  const std::string out = folder.at("ran");
  ASSERT_TRUE(writeText(folder.at("relaunch.exe"),
                        "#!/bin/sh\necho \"$0|$1|$2\" > " + out + ".tmp && mv " + out + ".tmp " + out +
                            "\n",
                        0755));
  const std::string copy =
      HVUpdateInstaller::launchPrivateCopy(folder.at("relaunch.exe"), {"/opt/Wendrow Client.app", "123"});
  ASSERT_FALSE(copy.empty());
  ASSERT_TRUE(wztest::waitUntil([&] { return std::filesystem::exists(out); }, 20));
  // The script's $0 is the path it was started by, so this shows that the copy ran and not the
  // original tool.
  EXPECT_EQ(readText(out), copy + "|/opt/Wendrow Client.app|123\n");
  // rfind with position 0 returns 0 only when the copy's path begins with the test folder, so any
  // other value means it lies elsewhere.
  EXPECT_NE(copy.rfind(folder.path(), 0), 0u);
  const std::string copyFolder = copy.substr(0, copy.rfind('/'));
  EXPECT_EQ(filetest::modeOf(copyFolder) & 07777, 0700u);
  EXPECT_EQ(filetest::modeOf(copy) & 07777, 0700u);
  // The private folder lies outside the temporary folder and is not removed with it.
  std::filesystem::remove_all(copyFolder);

  // The link leads to the tool that has just started well, so the refusal can only be due to the
  // link.
  ASSERT_EQ(symlink(folder.at("relaunch.exe").c_str(), folder.at("link.exe").c_str()), 0);
  EXPECT_TRUE(HVUpdateInstaller::launchPrivateCopy(folder.at("link.exe"), {}).empty());
  EXPECT_TRUE(HVUpdateInstaller::launchPrivateCopy(folder.at("missing.exe"), {}).empty());
}

#ifdef WZ_RESOURCES_DIR
// The relauncher waits for the ending instance, then starts the program of
// the bundle.
TEST(HVRelauncherTest, StartsTheBundlesProgramOnceTheInstanceHasEnded) {
  filetest::TemporaryFolder folder;
  const std::string bundle = folder.at("Wendrow Client.app");
  const std::string out = folder.at("started");
  ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((bundle + "/bin").c_str(), 0755), 0);
  ASSERT_TRUE(writeText(bundle + "/bin/wendrow-client", "#!/bin/sh\ntouch " + out + "\n", 0755));

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  const pid_t instance = fork();
  if (instance == 0) {
    char byte;
    // The child must close its own write end, or its read would wait for itself forever.
    close(gate[1]);
    _exit(read(gate[0], &byte, 1) < 0 ? 1 : 0);
  }
  close(gate[0]);
  const std::string tool = std::string(WZ_RESOURCES_DIR) + "relaunch.exe";
  const pid_t relauncher = fork();
  if (relauncher == 0) {
    execl(tool.c_str(), tool.c_str(), bundle.c_str(), std::to_string(instance).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the instance runs nothing is started.
  EXPECT_FALSE(wztest::waitUntil([&] { return std::filesystem::exists(out); }, 0.5));
  close(gate[1]);
  int status = 0;
  // An ended child keeps its process id until it is reaped, so it is reaped before the test waits
  // for the program to start.
  waitpid(instance, &status, 0);
  EXPECT_TRUE(wztest::waitUntil([&] { return std::filesystem::exists(out); }, 20));
  waitpid(relauncher, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Bad arguments start nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"relative", "1"}, {bundle, "x"}, {bundle, "0"}, {bundle}}) {
    const pid_t child = fork();
    if (child == 0) {
      std::vector<char*> argv{const_cast<char*>(tool.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      // 127 marks a failed exec and differs from the 2 expected below, so a missing tool cannot
      // pass as a refusal of bad arguments.
      _exit(127);
    }
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}
#endif

}  // namespace
