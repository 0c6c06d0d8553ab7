/*
 * Checks the folder queries against exact paths, mostly through FakeEnvironment, which feeds a map
 * of variables to the object so that the process's own environment stays out of it. Real folders
 * from TemporaryFolder hold the user-dirs.dirs files and the folders that get created. Cases that
 * touch the process-wide temporary folder, or that could block, run in a child process, whose exit
 * code tells how they went. ask turns a query into a string that the tests can compare.
 */
#include "foundation/ZSystemDirectoriesApple.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

using filetest::str;
using filetest::TemporaryFolder;

namespace {

// Folders from a made-up environment; the process's stays untouched.
class FakeEnvironment {
 public:
  // Looked up again on each query, so a test can change the values and ask the same object.
  std::map<std::string, std::string> values;

  // The callback holds this, so the FakeEnvironment must outlive the object; the tests declare it
  // first for that.
  ZSmartPtr<ZSystemDirectoriesApple> directories() {
    return ZSmartPtr<ZSystemDirectoriesApple>(
        new ZSystemDirectoriesApple([this](const char* name) -> const char* {
          auto found = values.find(name);
          // The pointer reaches into the map and holds good only until that entry changes. A
          // missing name gives null while an empty value stays an empty string, so both cases can
          // be tested.
          return found == values.end() ? nullptr : found->second.c_str();
        }));
  }
};

using Query = void (ZSystemDirectories::*)(ZSmartPtr<ZString>&);

// Calling through the member pointer still dispatches virtually, and no absolute path can equal
// <null>.
std::string ask(ZSystemDirectories* directories, Query query) {
  ZSmartPtr<ZString> out;
  (directories->*query)(out);
  return out ? out->stdString() : "<null>";
}

std::string passwdHome() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_dir : "<none>";
}

}  // namespace

TEST(ZSystemDirectoriesAppleTest, RegistryMakesAFreshObjectPerCall) {
  ZSmartPtr<ZSystemDirectories> first, second;
  ZSystemDirectories::create(first);
  ZSystemDirectories::create(second);
  ASSERT_TRUE(first);
  // create returns the base type; the cast shows that the registry picked the implementation for
  // this system.
  EXPECT_NE(zCast<ZSystemDirectoriesApple>(first.get()), nullptr);
  EXPECT_NE(first.get(), second.get());
}

TEST(ZSystemDirectoriesAppleTest, BaseFoldersFollowTheXDGVariables) {
  FakeEnvironment environment;
  // The slash at the end of /data/ann/ has to vanish, or the support path would hold two in a row.
  environment.values = {{"HOME", "/home/ann"},
                        {"XDG_DATA_HOME", "/data/ann/"},
                        {"XDG_STATE_HOME", "/state"},
                        {"XDG_CACHE_HOME", "/var/cache/ann"}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();
  ZSmartPtr<ZString> support;
  directories->applicationSupportFolder(support, str("com.halvane.WendrowClient"), false);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->stdString(), "/data/ann/wendrow-client/com.halvane.WendrowClient");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::logsFolder), "/state/wendrow-client");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::cachesFolder), "/var/cache/ann/wendrow-client");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::homeFolder), "/home/ann");

  // Unset, empty and relative values fall back to the home folder.
  environment.values = {{"HOME", "/home/bob"}, {"XDG_STATE_HOME", ""},
                        {"XDG_CACHE_HOME", "relative/cache"}};
  // The same object is asked again: XDG_DATA_HOME is now absent, XDG_STATE_HOME empty and
  // XDG_CACHE_HOME relative, one for each reason to fall back.
  directories->applicationSupportFolder(support, str("app"), false);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->stdString(), "/home/bob/.local/share/wendrow-client/app");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::logsFolder),
            "/home/bob/.local/state/wendrow-client");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::cachesFolder), "/home/bob/.cache/wendrow-client");

  // Without HOME the user database names the home folder.
  environment.values = {{"HOME", "not/absolute"}};
  EXPECT_EQ(ask(directories, &ZSystemDirectories::homeFolder), passwdHome());
  // realHomeFolder passes over HOME and asks the database directly, so here both queries agree.
  EXPECT_EQ(ask(directories, &ZSystemDirectories::realHomeFolder), passwdHome());
}

TEST(ZSystemDirectoriesAppleTest, UserFoldersComeFromUserDirsOrTheirDefaults) {
  TemporaryFolder config;
  FakeEnvironment environment;
  environment.values = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.path()}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();

  // No user-dirs.dirs exists yet, so the default names under HOME come back.
  EXPECT_EQ(ask(directories, &ZSystemDirectories::desktopFolder), "/home/ann/Desktop");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::downloadsFolder), "/home/ann/Downloads");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::documentsFolder), "/home/ann/Documents");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::documentsFolderWithSlash),
            "/home/ann/Documents/");

  // These lines cover the accepted forms: a comment to skip, $HOME, leading blanks before an
  // absolute path with a closing slash, and escaped quotes inside a value. The music line matches
  // no key asked for.
  ASSERT_TRUE(filetest::writeText(config.at("user-dirs.dirs"),
                                  "# written by xdg-user-dirs-update\n"
                                  "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                  "  XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"
                                  "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
                                  "XDG_MUSIC_DIR=\"$HOME/Musique\"\n"));
  EXPECT_EQ(ask(directories, &ZSystemDirectories::desktopFolder), "/home/ann/Bureau");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::downloadsFolder), "/srv/downloads");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::documentsFolder), "/home/ann/My \"Docs\"");

  // Each line breaks one rule: a relative path, a missing closing quote, and a value without
  // quotes. The file is read again on each query, so the earlier answers do not linger.
  ASSERT_TRUE(filetest::writeText(config.at("user-dirs.dirs"),
                                  "XDG_DESKTOP_DIR=\"relative\"\n"
                                  "XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n"
                                  "XDG_DOCUMENTS_DIR=$HOME/unquoted\n"));
  EXPECT_EQ(ask(directories, &ZSystemDirectories::desktopFolder), "/home/ann/Desktop");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::downloadsFolder), "/home/ann/Downloads");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::documentsFolder), "/home/ann/Documents");
}

// The file is a shell fragment that xdg-user-dir and GLib read line by
// line: a key given twice ends with its last value.
TEST(ZSystemDirectoriesAppleTest, LastUserDirsLineForAKeyWins) {
  TemporaryFolder config;
  FakeEnvironment environment;
  environment.values = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.path()}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();
  // Desktop has two good values and takes the second. The other two keys end in a line that is
  // refused, a relative path and an unclosed quote, which must not wipe the first value.
  ASSERT_TRUE(filetest::writeText(config.at("user-dirs.dirs"),
                                  "XDG_DESKTOP_DIR=\"$HOME/Old desk\"\n"
                                  "XDG_DOWNLOAD_DIR=\"/srv/first\"\n"
                                  "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                  "XDG_DOWNLOAD_DIR=\"relative\"\n"
                                  "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                  "XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n"));
  EXPECT_EQ(ask(directories, &ZSystemDirectories::desktopFolder), "/home/ann/Desk");
  // A later line that is no folder leaves the last good one.
  EXPECT_EQ(ask(directories, &ZSystemDirectories::downloadsFolder), "/srv/first");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::documentsFolder), "/home/ann/Docs");
}

// Whatever sits at the file's place, asking for a folder never waits.
TEST(ZSystemDirectoriesAppleTest, UserDirsThatIsNoFileGivesTheDefaults) {
  TemporaryFolder config;
  FakeEnvironment environment;
  environment.values = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.path()}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo(config.at("user-dirs.dirs").c_str(), 0600), 0);
  // In a child that the alarm ends should the query wait (the answer is
  // then kNoChild).
  int code = filetest::runInChild([&] {
    // Unhandled, SIGALRM ends the child after ten seconds, so a blocked open fails the test
    // instead of hanging it.
    alarm(10);
    return ask(directories, &ZSystemDirectories::desktopFolder) == "/home/ann/Desktop" ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "a FIFO in place of user-dirs.dirs";
}

TEST(ZSystemDirectoriesAppleTest, ApplicationSupportFolderIsMadePrivate) {
  TemporaryFolder data;
  FakeEnvironment environment;
  // HOME points nowhere, so success shows that the path came from XDG_DATA_HOME. Neither deep nor
  // share exists beforehand.
  environment.values = {{"HOME", "/nonexistent"}, {"XDG_DATA_HOME", data.at("deep/share")}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();

  ZSmartPtr<ZString> folder;
  directories->applicationSupportFolder(folder, str("app"), true);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->stdString(), data.at("deep/share/wendrow-client/app"));
  // Each parent made on the way has to be 0700 too, not just the last folder. 07777 strips the
  // file type and keeps the permission bits.
  for (const char* made : {"deep", "deep/share", "deep/share/wendrow-client",
                           "deep/share/wendrow-client/app"})
    EXPECT_EQ(filetest::modeOf(data.at(made)) & 07777, 0700u) << made;
  directories->applicationSupportFolder(folder, str("app"), true);
  ASSERT_TRUE(folder) << "an existing folder answers its path";

  ZLogCapture log;
  ASSERT_TRUE(filetest::writeText(data.at("file"), "x"));
  // A plain file stands where the base folder should be, so no folder can be made below it. folder
  // still holds the earlier path, so the null answer also shows that out is cleared on failure.
  environment.values["XDG_DATA_HOME"] = data.at("file");
  directories->applicationSupportFolder(folder, str("app"), true);
  EXPECT_FALSE(folder);
  EXPECT_TRUE(log.contains("failed to create app directory " + data.at("file") +
                           "/wendrow-client/app"));
  // A null name fails before the file system is touched, whatever create says.
  directories->applicationSupportFolder(folder, nullptr, false);
  EXPECT_FALSE(folder);
  EXPECT_TRUE(log.contains("failed to obtain app folder path"));
}

TEST(ZSystemDirectoriesAppleTest, TemporaryFolderIsPrivateAndNeverNull) {
  TemporaryFolder runtime;
  FakeEnvironment environment;
  environment.values = {{"XDG_RUNTIME_DIR", runtime.path()}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();
  std::string folder = ask(directories, &ZSystemDirectories::temporaryFolder);
  // rfind with position 0 can match only at the start, so this is a prefix test; mkdtemp picks the
  // last six characters.
  EXPECT_EQ(folder.rfind(runtime.path() + "/wendrow-client-", 0), 0u) << folder;
  EXPECT_EQ(filetest::modeOf(folder), static_cast<mode_t>(S_IFDIR | 0700));
  // The folder still passes isFolder, so the second query returns it rather than making another.
  EXPECT_EQ(ask(directories, &ZSystemDirectories::temporaryFolder), folder);

  // A runtime folder that cannot be used leaves /tmp.
  FakeEnvironment broken;
  // mkdtemp cannot make a folder under a parent that does not exist, which sends
  // makeTemporaryFolder on to /tmp.
  broken.values = {{"XDG_RUNTIME_DIR", runtime.at("missing")}};
  ZSmartPtr<ZSystemDirectoriesApple> fallback = broken.directories();
  std::string inTmp = ask(fallback, &ZSystemDirectories::temporaryFolder);
  EXPECT_EQ(inTmp.rfind("/tmp/wendrow-client-", 0), 0u) << inTmp;
  EXPECT_EQ(filetest::modeOf(inTmp), static_cast<mode_t>(S_IFDIR | 0700));
  // This one lies outside the TemporaryFolder, so the test removes it itself.
  rmdir(inTmp.c_str());
}

TEST(ZSystemDirectoriesAppleTest, ProcessTemporaryFolderIsSharedByAllObjects) {
  TemporaryFolder runtime;
  std::string base = runtime.path();
  // In a child, so that the variable and the process-wide folder stay there.
  int code = filetest::runInChild([&] {
    if (setenv("XDG_RUNTIME_DIR", base.c_str(), 1) != 0) return 1;
    ZSmartPtr<ZSystemDirectories> first, second;
    // Objects from create have no environment of their own, so both use the process-wide folder.
    ZSystemDirectories::create(first);
    ZSystemDirectories::create(second);
    ZSmartPtr<ZString> a, b;
    first->temporaryFolder(a);
    second->temporaryFolder(b);
    if (!a || !b || a->stdString() != b->stdString()) return 2;
    if (a->stdString().rfind(base + "/wendrow-client-", 0) != 0) return 3;
    if (filetest::modeOf(a->stdString()) != (S_IFDIR | 0700)) return 4;
    return 0;
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, 0);
}

// Cleaners may remove a folder left unused in the runtime folder or /tmp
// while the process runs; later files must still find a private folder.
TEST(ZSystemDirectoriesAppleTest, RemovedTemporaryFolderIsMadeAgain) {
  TemporaryFolder runtime;
  FakeEnvironment environment;
  environment.values = {{"XDG_RUNTIME_DIR", runtime.path()}};
  ZSmartPtr<ZSystemDirectoriesApple> directories = environment.directories();
  std::string folder = ask(directories, &ZSystemDirectories::temporaryFolder);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  std::string again = ask(directories, &ZSystemDirectories::temporaryFolder);
  EXPECT_EQ(again.rfind(runtime.path() + "/wendrow-client-", 0), 0u) << again;
  EXPECT_EQ(filetest::modeOf(again), static_cast<mode_t>(S_IFDIR | 0700)) << again;
  // A folder made again under that name by someone else, open to others,
  // is not handed out either.
  ASSERT_EQ(rmdir(again.c_str()), 0);
  ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
  // The umask can narrow the mode given to mkdir; chmod makes it exactly 0755, which isFolder
  // refuses for its group and other bits.
  ASSERT_EQ(chmod(again.c_str(), 0755), 0);
  std::string third = ask(directories, &ZSystemDirectories::temporaryFolder);
  EXPECT_NE(third, again);
  EXPECT_EQ(filetest::modeOf(third), static_cast<mode_t>(S_IFDIR | 0700)) << third;

  std::string base = runtime.path();
  int code = filetest::runInChild([&] {
    if (setenv("XDG_RUNTIME_DIR", base.c_str(), 1) != 0) return 1;
    // No environment is passed, so this goes through the global folder and its lock, a branch that
    // the first half does not reach.
    ZSmartPtr<ZSystemDirectoriesApple> shared(new ZSystemDirectoriesApple);
    std::string first = ask(shared, &ZSystemDirectories::temporaryFolder);
    if (rmdir(first.c_str()) != 0) return 2;
    // A link planted under the old name is no private folder either.
    if (symlink(base.c_str(), first.c_str()) != 0) return 3;
    // The link leads to a real folder, but lstat sees the link itself, so the old name is refused
    // and a new folder made.
    std::string second = ask(shared, &ZSystemDirectories::temporaryFolder);
    if (second == first || second.rfind(base + "/wendrow-client-", 0) != 0) return 4;
    return filetest::modeOf(second) == (S_IFDIR | 0700) ? 0 : 5;
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, 0);
}

TEST(ZSystemDirectoriesAppleTest, FixedAndProgramFolders) {
  ZSmartPtr<ZSystemDirectoriesApple> directories(new ZSystemDirectoriesApple);
  EXPECT_EQ(ask(directories, &ZSystemDirectories::volumesFolder), "/media");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::musicFolder), "<null>");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::picturesFolder), "<null>");
  EXPECT_EQ(ask(directories, &ZSystemDirectories::videosFolder), "<null>");
  std::string executable = ask(directories, &ZSystemDirectories::executablePath);
  // readlink writes no terminator; the zeroed array with one byte held back supplies it.
  char expected[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  EXPECT_EQ(executable, expected);
  std::string resources = ask(directories, &ZSystemDirectories::resourcesFolderWithSlash);
  // Two cuts, first the program's name and then its folder, repeat the step from bin to share.
  std::string bin = executable.substr(0, executable.rfind('/'));
  EXPECT_EQ(resources, bin.substr(0, bin.rfind('/')) + "/share/wendrow-client/");
}
