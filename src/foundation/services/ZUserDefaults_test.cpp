/*
 * Exercises the settings store on real files. Each fixture test gets a fresh temporary folder and
 * can open several store objects on it, so that what one object wrote is seen by another through
 * the file alone. A replacement for close() lets a test act as another process at the moment the
 * store has finished reading its file. Captured log lines show that problems are reported, and a
 * listing of the folder shows set-aside copies and forgotten temporary files. The test of the
 * default folder changes environment variables instead and puts them back at its end.
 */
#include "foundation/services/ZUserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace fs = std::filesystem;

// Once armed, runs an action right after a descriptor of the given file is
// closed: there another process can act between a read and what follows.
namespace {
// Null means disarmed. The function object belongs to the test that arms it, so the pointer must
// be cleared before that test returns. Atomic, because close() may be called from several threads.
std::atomic<std::function<void()>*> gAfterClose{nullptr};
// Compared as text with the path the kernel reports, so it must be absolute and free of symbolic
// links. Set it before gAfterClose: storing the pointer is what makes this string visible to other
// threads.
std::string gAfterClosePath;
}  // namespace

// C linkage gives this the name that the store's own calls resolve to. It recognises the file
// while the descriptor is still open, closes it, then runs the action on the closing thread before
// the caller goes on.
extern "C" int close(int fd) {
  std::function<void()>* action = gAfterClose.load();
  if (action) {
    char target[4096];
    // The link under /proc disappears with the descriptor, so it is read before the close.
    // readlink adds no terminating zero, hence the string built from the returned length.
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    // The exchange disarms the hook before the action runs; otherwise an action that opens and
    // closes the same file would start itself again. If two threads close the file at once, one
    // wins. A failed exchange loads the current pointer into action, so it is reset to null.
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != gAfterClosePath ||
        !gAfterClose.compare_exchange_strong(action, nullptr))
      action = nullptr;
  }
  // The raw system call, as close() would call this very function again.
  int result = static_cast<int>(syscall(SYS_close, fd));
  if (action) (*action)();
  return result;
}

namespace {

// A temporary made by str() lives until the end of the full expression, so it can be handed
// straight to a call, but a raw pointer taken from it must not be kept longer.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites the file in place, while the store renames a new one over it. The folder must exist
// already; a failed open goes unreported.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// SetUp makes only the temporary root. The two folder levels below it are left for the store's
// first write to create, so a test that plants a file itself has to create them first.
class ZUserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wz-defaults-XXXXXX";
    // mkdtemp writes the chosen name into the array, so a pointer to a literal would not do. A
    // fatal failure in SetUp makes gtest skip the test body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root + "/config/wendrow-client";
    file = folder + "/" + ZUserDefaults::kApplicationID + ".plist";
  }
  void TearDown() override { fs::remove_all(root); }

  // Each call makes a separate object that reads the file anew, which stands for a restart or a
  // second process. flock belongs to the open file description, so two such objects exclude each
  // other even within one process. The name hides the C function inside the fixture, hence ::open
  // where that is meant.
  ZSmartPtr<ZUserDefaults> open() {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, folder.c_str());
    EXPECT_TRUE(defaults);
    return defaults;
  }
  // Names in the folder other than the settings file itself.
  std::vector<std::string> otherFiles() const {
    // The iterator throws when the folder is missing, so it has to exist by now. Temporary files
    // and damaged copies both show up, as their names extend that of the settings file.
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
      if (entry.path() != file) names.push_back(entry.path().filename());
    return names;
  }

  std::string root, folder, file;
};

// The texts pick out what a trip through XML can alter: markup characters, blanks at either end,
// and carriage returns, which a parser turns into line feeds unless they are escaped. One key has
// blanks and a line break too.
TEST_F(ZUserDefaultsTest, EveryPropertyListValueSurvivesARestart) {
  ZSmartPtr<ZNumber> number, flag;
  ZNumber::numberWithDouble(number, 2.5);
  ZNumber::trueNumber(flag);
  ZSmartPtr<ZData> data;
  // The length is passed because the bytes contain a zero, where a C string would end.
  ZData::dataWithBytes(data, "\x00\x01\xff", 3);
  ZSmartPtr<ZDate> date(new ZDate(1700000000.0));
  ZSmartPtr<ZArray> array;
  ZArray::arrayWithObject(array, str("one"));
  ZSmartPtr<ZMutableDictionary> nested;
  ZMutableDictionary::dictionary(nested);
  nested->setObjectForKey(array, str("list"));
  auto text = str("h\xC3\xA9llo <&>");
  auto lines = str("line\nbreak\n");
  auto indented = str("\tx");
  auto spaced = str(" x ");
  auto returns = str("a\r\nb\r");
  struct Case {
    const char* key;
    ZObject* value;
  } cases[] = {{"text", text},         {"number", number},  {"flag", flag},
               {"data", data},         {"date", date},      {"nested", nested},
               {"lines", lines},       {"indented", indented}, {" spaced key\n", spaced},
               {"returns", returns}};
  {
    // This store is gone before the file is opened again, so the values compared below come from
    // the disk.
    auto defaults = open();
    for (auto& c : cases) defaults->setObjectForKey(c.value, str(c.key));
    ASSERT_EQ(defaults->synchronize(), kZResultOK);
  }
  auto reopened = open();
  for (auto& c : cases) {
    ZSmartPtr<ZObject> value;
    reopened->objectForKey(value, str(c.key));
    EXPECT_TRUE(ZObject::equalObjects(value, c.value)) << c.key;
  }
  EXPECT_TRUE(otherFiles().empty()) << "a temporary file was left behind";
}

TEST_F(ZUserDefaultsTest, ChangesReachTheFileOnlyOnSynchronize) {
  auto defaults = open();
  defaults->setObjectForKey(str("v"), str("k"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  defaults->removeObjectForKey(str("k"));
  ZSmartPtr<ZObject> value;
  // The new object knows only the file, so it still finds the key that the first one has dropped
  // from memory.
  open()->objectForKey(value, str("k"));
  EXPECT_TRUE(value) << "the removal is not written before synchronize";
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  // objectForKey() sets its output to null first, so the value found above cannot linger here.
  open()->objectForKey(value, str("k"));
  EXPECT_FALSE(value);
}

TEST_F(ZUserDefaultsTest, FileIsPrivateEvenWhenItWasNot) {
  // With an empty umask the modes seen below are the ones the store asks for, not ones narrowed by
  // the process. The umask is shared by the whole process, so it is put back at the end.
  mode_t old = umask(0);
  auto defaults = open();
  defaults->setObjectForKey(str("v"), str("k"));
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A file someone made readable by all is replaced by a private one.
  chmod(file.c_str(), 0644);
  // Setting a key marks the store as changed. Without that, synchronize() would write nothing and
  // the mode would stay 0644.
  defaults->setObjectForKey(str("w"), str("k"));
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  umask(old);
}

TEST_F(ZUserDefaultsTest, DamagedFileIsKeptAsideAndReported) {
  // Four ways to the same outcome: no XML at all, a document cut off in the middle, a sound
  // property list whose top is an array instead of a dictionary, and an empty file.
  const std::string cases[] = {
      "not xml at all \x01\x02",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
      "",
  };
  for (const auto& bytes : cases) {
    fs::create_directories(folder);
    writeFile(file, bytes);
    ZLogCapture log;
    auto defaults = open();
    ZSmartPtr<ZDictionary> all;
    defaults->dictionaryRepresentation(all);
    EXPECT_EQ(all->count(), 0u);
    auto aside = otherFiles();
    ASSERT_EQ(aside.size(), 1u) << bytes;
    EXPECT_NE(aside[0].find(".plist.damaged-"), std::string::npos);
    EXPECT_EQ(readFile(folder + "/" + aside[0]), bytes);
    // Both parts must stand in one line, so that the message ties the damage to the name of the
    // copy.
    bool reported = false;
    for (auto& line : log.lines())
      reported |= line.find("is damaged") != std::string::npos &&
                  line.find(aside[0]) != std::string::npos;
    EXPECT_TRUE(reported) << bytes;

    // The store goes on working and writes a sound file beside the copy.
    defaults->setObjectForKey(str("v"), str("k"));
    ASSERT_EQ(defaults->synchronize(), kZResultOK);
    ZSmartPtr<ZObject> value;
    open()->objectForKey(value, str("k"));
    EXPECT_TRUE(ZObject::equalObjects(value, str("v")));
    // The next round counts on finding exactly one copy, so this round's must go.
    fs::remove_all(folder);
  }
}

// One value that does not read loses that setting only.
TEST_F(ZUserDefaultsTest, BadDateLosesOnlyItsSetting) {
  fs::create_directories(folder);
  // The date has a day but no time. The top is still a dictionary, so the file counts as settings:
  // host and port are kept, which makes the count of 2 below, and nothing is set aside.
  writeFile(file,
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>when</key>"
            "<date>2020-01-02</date><key>host</key><string>h</string><key>port</key>"
            "<integer>5900</integer></dict></plist>");
  ZLogCapture log;
  auto defaults = open();
  ZSmartPtr<ZObject> value;
  defaults->objectForKey(value, str("host"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("h")));
  ZSmartPtr<ZDictionary> all;
  defaults->dictionaryRepresentation(all);
  EXPECT_EQ(all->count(), 2u);
  EXPECT_TRUE(otherFiles().empty());
}

TEST_F(ZUserDefaultsTest, EarlierDamagedCopiesAreNotReplaced) {
  fs::create_directories(folder);
  writeFile(file, "first");
  open();
  writeFile(file, "second");
  // The time stamp in the name has whole seconds, so both copies usually want the same name. The
  // rename then fails with EEXIST and the second copy gets "-1" appended.
  open();
  auto aside = otherFiles();
  ASSERT_EQ(aside.size(), 2u);
  // Directory order is unspecified, so either order of the two contents is accepted.
  std::string joined = readFile(folder + "/" + aside[0]) + readFile(folder + "/" + aside[1]);
  EXPECT_TRUE(joined == "firstsecond" || joined == "secondfirst") << joined;
}

// Two copies start on one damaged file. The other one sets it aside and
// saves good settings while this one still reads the damaged bytes: this
// one must not set the good file aside as damaged, and reads it instead.
TEST_F(ZUserDefaultsTest, GoodFileWrittenMeanwhileIsNotSetAside) {
  fs::create_directories(folder);
  const std::string damaged = "not xml at all";
  writeFile(file, damaged);
  // Runs inside the first store's close(), when its bytes are read but not yet judged. The nested
  // open() renames the damaged file aside, and the save puts a new file at the path. The copy
  // still occupies the old inode, so the new file has a different one.
  std::function<void()> otherCopy = [this] {
    auto other = open();
    other->setObjectForKey(str("other"), str("fromOther"));
    EXPECT_EQ(other->synchronize(), kZResultOK);
  };
  gAfterClosePath = file;
  gAfterClose = &otherCopy;
  // In the first round keepAside() finds another inode at the path and returns false, so load()
  // goes round again and reads the good file.
  auto defaults = open();
  // A pointer still set means that the hook never fired. The exchange also disarms it before
  // otherCopy goes out of scope.
  EXPECT_FALSE(gAfterClose.exchange(nullptr)) << "the file was never read";

  ZSmartPtr<ZObject> value;
  defaults->objectForKey(value, str("fromOther"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("other"))) << "the good file was not read";
  open()->objectForKey(value, str("fromOther"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("other"))) << "the good file was set aside";
  auto aside = otherFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(folder + "/" + aside[0]), damaged);
}

TEST_F(ZUserDefaultsTest, FileThatCannotBeReadIsNeverOverwritten) {
  // A folder in the file's place cannot be read as settings.
  fs::create_directories(file + "/inside");
  ZLogCapture log;
  // A directory can be opened for reading, so it is the check for a regular file that refuses it.
  // The store is then marked unusable, and synchronize() fails without touching the path.
  auto defaults = open();
  defaults->setObjectForKey(str("v"), str("k"));
  EXPECT_TRUE(defaults->synchronize().failed());
  EXPECT_TRUE(fs::is_directory(file + "/inside"));
  EXPECT_FALSE(log.lines().empty());
}

// A FIFO in the file's place must not stop the start: reading settings
// would wait for a writer that never comes.
TEST_F(ZUserDefaultsTest, FifoInPlaceOfTheFileDoesNotStopTheStart) {
  fs::create_directories(folder);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  ZLogCapture log;
  // Opened on a second thread, so that a blocked open shows up as a timeout.
  auto opening = std::async(std::launch::async, [this] { return open(); });
  bool ended = opening.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) {
    // Let the blocked open go, so that the test ends either way.
    int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK makes opening the write end fail with ENXIO when no reader is there, instead of
    // waiting, so there may be no descriptor to close.
    if (writer >= 0) ::close(writer);
  }
  auto defaults = opening.get();
  ASSERT_TRUE(ended) << "loading the settings blocked on a FIFO";
  EXPECT_FALSE(log.lines().empty());
  defaults->setObjectForKey(str("v"), str("k"));
  EXPECT_TRUE(defaults->synchronize().failed());
  struct stat info;
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "what was at the path was replaced";
}

// A value a property list cannot store fails the synchronize, but costs
// no other setting: the others, also those set later, reach the file.
TEST_F(ZUserDefaultsTest, UnstorableValueFailsButTheOthersAreWritten) {
  auto defaults = open();
  defaults->setObjectForKey(str("v"), str("k"));
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  defaults->setObjectForKey(null, str("bad"));
  // XML 1.0 cannot carry this control character, even escaped. The hex escape ends before the t,
  // which is not a hex digit.
  defaults->setObjectForKey(str("a\x01text"), str("control"));
  defaults->setObjectForKey(str("later"), str("other"));
  ZLogCapture log;
  // Writing everything at once fails, so each key is tried alone: k and other are stored, bad and
  // control are left out. Because the call reports failure, the changes stay pending for the next
  // synchronize().
  EXPECT_TRUE(defaults->synchronize().failed());
  EXPECT_TRUE(log.contains("setting bad cannot be stored in a property list; left out"));
  EXPECT_TRUE(otherFiles().empty());
  auto reread = open();
  ZSmartPtr<ZObject> value;
  reread->objectForKey(value, str("other"));
  ASSERT_TRUE(value.cast<ZString>());
  EXPECT_EQ(value.cast<ZString>()->stdString(), "later");
  reread->objectForKey(value, str("k"));
  ASSERT_TRUE(value.cast<ZString>());
  EXPECT_EQ(value.cast<ZString>()->stdString(), "v");
  // Absent from the file only; the first store still holds the value in memory.
  reread->objectForKey(value, str("bad"));
  EXPECT_FALSE(value);
  reread->objectForKey(value, str("control"));
  EXPECT_FALSE(value);
}

// A file over the size limit would be set aside whole at the next start:
// it is refused, and the file written before stays as it was.
TEST_F(ZUserDefaultsTest, SettingsTooLargeToReadBackAreRefused) {
  auto defaults = open();
  defaults->setObjectForKey(str("yes"), str("important"));
  ASSERT_EQ(defaults->synchronize(), kZResultOK);
  std::string before = readFile(file);
  // The text alone is 16 * 1024 * 1024 = 16777216 bytes, exactly the limit, which is still
  // allowed. The XML around it takes the file over.
  defaults->setObjectForKey(str(std::string(ZUserDefaults::kMaxFileSize, 'h').c_str()),
                            str("history"));
  ZLogCapture log;
  EXPECT_EQ(defaults->synchronize(), kZResultFileTooLarge);
  bool logged = false;
  for (auto& line : log.lines()) logged |= line.find("exceed the limit") != std::string::npos;
  EXPECT_TRUE(logged) << "the refusal is not logged";
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both contents on failure, and one
  // could be over 16 MB.
  EXPECT_TRUE(readFile(file) == before) << "the earlier file was replaced";
  EXPECT_TRUE(otherFiles().empty());
  ZSmartPtr<ZObject> value;
  open()->objectForKey(value, str("important"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("yes"))) << "the settings were lost";

  // Once the large value is gone the rest is written again.
  defaults->removeObjectForKey(str("history"));
  // Removing the key also takes the large value out of the pending changes, so it is not applied
  // to the file again.
  EXPECT_EQ(defaults->synchronize(), kZResultOK);
}

// Two copies of the client share the file: each one's synchronize applies
// its own changes to what is stored, and keeps what the other saved since.
TEST_F(ZUserDefaultsTest, SynchronizeKeepsWhatAnotherCopySavedMeanwhile) {
  {
    auto first = open();
    first->setObjectForKey(str("old"), str("removedBySecond"));
    first->setObjectForKey(str("old"), str("removedByFirst"));
    first->setObjectForKey(str("old"), str("changedByBoth"));
    ASSERT_EQ(first->synchronize(), kZResultOK);
  }
  // Both objects load the same three keys, so from here on each holds old values for whatever the
  // other changes.
  auto first = open();
  auto second = open();
  second->setObjectForKey(str("second"), str("addedBySecond"));
  second->setObjectForKey(str("second"), str("changedByBoth"));
  second->removeObjectForKey(str("removedBySecond"));
  ASSERT_EQ(second->synchronize(), kZResultOK);
  first->setObjectForKey(str("first"), str("addedByFirst"));
  first->setObjectForKey(str("first"), str("changedByBoth"));
  first->removeObjectForKey(str("removedByFirst"));
  // The file now has addedBySecond, changedByBoth as "second", and removedByFirst. The removal and
  // the two values set by first are applied to that, so changedByBoth ends as "first": the last to
  // synchronize wins. Writing the memory of first whole would bring removedBySecond back.
  ASSERT_EQ(first->synchronize(), kZResultOK);

  struct Case {
    const char* key;
    const char* value;  // null: absent
  } cases[] = {{"addedBySecond", "second"}, {"addedByFirst", "first"},
               {"changedByBoth", "first"},  {"removedBySecond", nullptr},
               {"removedByFirst", nullptr}};
  auto stored = open();
  for (auto& c : cases) {
    // The first store is checked as well, because synchronize() takes the merged settings over as
    // its own values.
    for (ZUserDefaults* defaults : {stored.get(), first.get()}) {
      ZSmartPtr<ZObject> value;
      defaults->objectForKey(value, str(c.key));
      if (c.value)
        EXPECT_TRUE(ZObject::equalObjects(value, str(c.value)))
            << c.key << (defaults == first.get() ? " as the first copy sees it" : "");
      else
        EXPECT_FALSE(value) << c.key;
    }
  }
}

// Saving at the same moment loses nothing either: the read and the write
// of one copy do not interleave with another's.
TEST_F(ZUserDefaultsTest, ConcurrentCopiesLoseNoSetting) {
  constexpr int kKeys = 20;
  auto a = open();
  auto b = open();
  // Saving after every key makes the two threads compete for the folder lock up to 40 times.
  // Without the lock, one could rename its file into place between the other's read and rename,
  // and that key would be lost.
  auto save = [](ZUserDefaults* defaults, const char* prefix) {
    for (int i = 0; i < kKeys; ++i) {
      defaults->setObjectForKey(str("v"), str((prefix + std::to_string(i)).c_str()));
      if (defaults->synchronize() != kZResultOK) return false;
    }
    return true;
  };
  // The raw pointers stay valid: a and b are declared before the futures and so are destroyed
  // after them, and a future from std::async waits for its thread when destroyed.
  auto first = std::async(std::launch::async, save, a.get(), "a");
  auto second = std::async(std::launch::async, save, b.get(), "b");
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  ZSmartPtr<ZDictionary> all;
  open()->dictionaryRepresentation(all);
  // a0 to a19 and b0 to b19, 40 keys in all.
  EXPECT_EQ(all->count(), 2u * kKeys);
  EXPECT_TRUE(otherFiles().empty());
}

TEST_F(ZUserDefaultsTest, StoredValueIsACopy) {
  auto defaults = open();
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendString(str("before"));
  defaults->setObjectForKey(text, str("k"));
  // Changes the caller's object after it was stored. A store that kept a reference would now
  // return "before after".
  text->appendString(str(" after"));
  ZSmartPtr<ZObject> value;
  defaults->objectForKey(value, str("k"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("before")));
}

TEST(ZUserDefaultsFolderTest, FollowsXDGConfigHomeThenHome) {
  // The optional tells an unset variable from an empty one. The text is copied, since a later
  // setenv() may invalidate the pointer from getenv().
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  };
  auto config = saved("XDG_CONFIG_HOME"), home = saved("HOME");
  // A relative HOME would move the settings with the working folder: the
  // home folder of the account is used instead, as for the other folders.
  const passwd* account = getpwuid(getuid());
  // Checked before any variable is changed, as a fatal failure returns at once and would skip the
  // restoring below.
  ASSERT_TRUE(account && account->pw_dir[0] == '/');
  std::string accountFolder = std::string(account->pw_dir) + "/.config/wendrow-client";
  struct Case {
    const char* config;
    const char* home;
    const char* expected;  // null: the account's
  } cases[] = {
      {"/x/conf", "/home/u", "/x/conf/wendrow-client"},
      {"relative/conf", "/home/u", "/home/u/.config/wendrow-client"},
      {nullptr, "/home/u", "/home/u/.config/wendrow-client"},
      {"", "/home/u", "/home/u/.config/wendrow-client"},
      {nullptr, "relhome", nullptr},
      {nullptr, ".", nullptr},
      {"relative/conf", "relhome", nullptr},
      {nullptr, "", nullptr},
  };
  for (auto& c : cases) {
    restore("XDG_CONFIG_HOME", c.config ? std::optional<std::string>(c.config) : std::nullopt);
    // Each case needs a home, even an empty one, because a std::string cannot be made from null.
    restore("HOME", std::string(c.home));
    // Not a fatal check, so the loop always goes on to the lines that restore the environment.
    EXPECT_EQ(ZUserDefaults::defaultFolder(), c.expected ? c.expected : accountFolder)
        << "HOME=" << c.home;
  }
  restore("XDG_CONFIG_HOME", config);
  restore("HOME", home);
}

TEST_F(ZUserDefaultsTest, StandardDefaultsLiveInTheChosenFolder) {
  // This also drops any standard defaults made earlier, so the next request builds them in this
  // folder.
  ZUserDefaults::setStandardFolder(folder.c_str());
  ZSmartPtr<ZUserDefaults> a, b;
  ZUserDefaults::standardUserDefaults(a);
  ZUserDefaults::standardUserDefaults(b);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->path(), file);
  // The standard defaults are static and outlive the test; left as they are, they would point into
  // a folder that TearDown removes.
  ZUserDefaults::setStandardFolder(nullptr);
}

}  // namespace
