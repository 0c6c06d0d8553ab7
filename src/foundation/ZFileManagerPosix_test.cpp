/*
 * Runs the file manager against real files in a temporary folder per test, and checks the outcome
 * through plain system calls as well as the manager's own answers. The tests reach the manager
 * through the default-manager lookup, and small helpers convert between its objects and standard
 * strings. The program also defines fchmod, fts_read and lstat itself: these pass the work on to
 * the system, and otherwise act only while a test has set the matching globals. Such a test sets
 * them just before the operation under test and resets them afterwards, because the replacements
 * stay in place for the whole program. Cases that could block on a FIFO run in a second thread
 * with a time limit.
 */
#include "foundation/ZFileManagerPosix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <cmath>
#include <functional>
#include <fts.h>
#include <future>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZDirectoryEnumerator.h"
#include "foundation/ZError.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

using filetest::str;
using filetest::TemporaryFolder;

// While watched, records the mode each file has when fchmod is about to
// change it: the mode it was created with, readable by others or not.
namespace {
// True only around the writeFile call under test, so that mode changes made while preparing files
// do not enter the record.
bool gWatchModes = false;
// One entry per watched fchmod, in call order, permission bits only. The test clears it before
// each case.
std::vector<mode_t> gModesBeforeFchmod;
}  // namespace

// Has the C library's name and linkage, so that calls from code linked into this program can bind
// to it. It makes the change by a direct system call, which needs no lookup of the library's
// function and cannot lead back here.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  struct stat info;
  // The look must come before the change: a file created 0600 and then widened to 0640 is recorded
  // as 0600. The mask 07777 drops the file type bits.
  if (gWatchModes && fstat(fd, &info) == 0) gModesBeforeFchmod.push_back(info.st_mode & 07777);
  // syscall reports failure as fchmod does, with -1 and errno, so callers see no difference beyond
  // the narrowed type.
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

// When armed, stands for another user who, as soon as the walk has reached
// the folder, swaps it for a link to a folder outside the tree, before the
// walk lists it.
namespace {
// An empty folder name means the swap is off. The name is compared as text with the path the walk
// reports, so it must be spelled as the walk builds it from the path given to the manager.
std::string gSwapFolder, gSwapLinkTarget;
// Carries the decision from one fts_read call to the next: set when the folder has been handed
// out, used up at the start of the following call.
bool gSwapNext = false;
}  // namespace

// Works over two calls. The first returns the folder's entry and notes it; the second makes the
// swap and then lets the real function go on, which is when fts opens the folder to list it. The
// caller has thus already seen a genuine folder under that name.
extern "C" FTSENT* fts_read(FTS* tree) {
  using Read = FTSENT* (*)(FTS*);
  // RTLD_NEXT finds the definition after this one in the search order, which is the library's. The
  // static keeps it, so the lookup happens once.
  static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fts_read"));
  if (gSwapNext) {
    // Cleared first, so that the swap is tried once even if the rename fails.
    gSwapNext = false;
    // The name has to be free before a link can take it, and the folder is not empty, so it is
    // moved aside: tree/sub becomes tree/sub.moved, and tree/sub then points outside the tree.
    if (rename(gSwapFolder.c_str(), (gSwapFolder + ".moved").c_str()) == 0)
      symlink(gSwapLinkTarget.c_str(), gSwapFolder.c_str());
  }
  // Must follow the swap, because this call is the one that opens the folder returned last time.
  FTSENT* entry = real(tree);
  // FTS_D is the visit before a folder's contents. The visit after them, FTS_DP, carries the same
  // path and must not start a swap, as the listing is over by then.
  if (entry && entry->fts_info == FTS_D && !gSwapFolder.empty() && entry->fts_path == gSwapFolder)
    gSwapNext = true;
  // Handed on unchanged, null at the end of the walk included.
  return entry;
}

// When armed, stands for another user who replaces the file with a FIFO
// just after the copy has looked at it (the looks before are let pass).
namespace {
// Compared as text with the path given to lstat; empty means the replacement is off.
std::string gFifoAfterLstat;
// How many successful looks at that path pass before the one that triggers. With 1, the first look
// finds 1 and lowers it to 0, and the second finds 0 and makes the swap.
int gLooksBeforeFifo = 0;
}  // namespace

// The caller gets the details of the regular file, while the name already leads to a FIFO by the
// time it acts on them. That is the gap between looking at a path and opening it.
extern "C" int lstat(const char* path, struct stat* info) noexcept {
  using Lstat = int (*)(const char*, struct stat*);
  // Calling lstat by name here would enter this function again, so the library's version is
  // fetched through RTLD_NEXT and kept.
  static Lstat real = reinterpret_cast<Lstat>(dlsym(RTLD_NEXT, "lstat"));
  int status = real(path, info);
  // The order of the conditions counts: the counter is lowered last, so failed looks and looks at
  // other paths do not use it up.
  if (status == 0 && !gFifoAfterLstat.empty() && gFifoAfterLstat == path &&
      gLooksBeforeFifo-- == 0) {
    // Switched off before the swap, which therefore happens once per arming.
    gFifoAfterLstat.clear();
    if (unlink(path) == 0) mkfifo(path, 0644);
  }
  // The status belongs to the look made before the swap, so the caller still sees success.
  return status;
}

namespace {

// Goes through the same lookup as ordinary callers, so the tests exercise whatever is registered
// as the default and not an object built by hand.
ZSmartPtr<ZFileManager> manager() {
  ZSmartPtr<ZFileManager> out;
  ZFileManager::defaultManager(out);
  return out;
}

// The length is passed along with the pointer, so zero bytes inside the text are kept; one of the
// invalid bookmarks further down depends on that.
ZSmartPtr<ZData> bytes(const std::string& text) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, text.data(), text.size());
  return out;
}

// Null data becomes a visible marker, so a comparison fails with a readable message instead of
// reading through a null pointer.
std::string text(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : "<null>";
}

ZSmartPtr<ZString> key(const char* name) {
  ZSmartPtr<ZString> out;
  ZString::stringWithLiteral(out, name);
  return out;
}

// T is the class the caller expects the attribute to have, and selects the typed lookup. The
// dictionary itself must not be null, so callers check it first.
template <class T>
ZSmartPtr<T> value(const ZDictionary* dictionary, const char* name) {
  ZSmartPtr<T> out;
  dictionary->objectForKeyAs(out, key(name));
  return out;
}

// A dictionary with a single entry lets a test apply one attribute by itself, so that the result
// code can be tied to that key.
ZSmartPtr<ZDictionary> one(ZObject* object, const char* name) {
  ZSmartPtr<ZDictionary> out;
  ZDictionary::dictionaryWithObjectForKey(out, object, key(name));
  return out;
}

// Returns a set because the order of a folder listing is not fixed. A folder that cannot be listed
// also yields an empty set, so emptiness alone does not prove that the folder exists.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  ZSmartPtr<ZMutableArray> list;
  manager()->contentsOfDirectoryAtPath(list, str(folder), nullptr);
  // Testing the list in the loop condition covers a failed listing, which leaves it null.
  for (uint64_t i = 0; list && i < list->count(); ++i)
    names.insert(zCast<ZString>(list->objectAtIndexUnretained(i))->stdString());
  return names;
}

}  // namespace

TEST(ZFileManagerPosixTest, DefaultManagerIsTheRegisteredSingleton) {
  ZSmartPtr<ZFileManager> first = manager(), second = manager();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // The cast gives null for an object of another class, so this confirms which implementation the
  // lookup delivers.
  EXPECT_NE(zCast<ZFileManagerPosix>(first.get()), nullptr);
}

TEST(ZFileManagerPosixTest, WriteAndReadWholeFiles) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  // The extra 17 bytes make the last block a partial one for any power-of-two block size above 16,
  // so a loop that handles only full blocks is caught.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The second term shifts the pattern from one 4096-byte page to the next: byte 0 is 0, while
  // byte 4096 is 28672 + 1, which is 1 modulo 256. A page written twice or in the wrong place
  // therefore shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);

  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"short", "hello"}, {"big", big}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files->writeFile(folder.string(c.name), bytes(c.content)), kZResultOK);
    ZSmartPtr<ZMutableData> data;
    EXPECT_EQ(files->readFile(folder.string(c.name), data), kZResultOK);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), c.content.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(text(data) == c.content);
    // The pointer still holds the first read's data here, so the second call has to deliver its
    // own result into a pointer already in use.
    files->contentsAtPath(data, folder.string(c.name));
    EXPECT_TRUE(data && text(data) == c.content);
  }
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"big", "empty", "short"}))
      << "no temporary file stays behind";

  ZSmartPtr<ZMutableData> data;
  EXPECT_EQ(files->readFile(folder.string("missing"), data), kZResultFileNotFound);
  // This call returns no result code; a null pointer is how it tells of the failure.
  files->contentsAtPath(data, folder.string("missing"));
  EXPECT_FALSE(data);
}

TEST(ZFileManagerPosixTest, ReadFileRefusesFilesOf2GiB) {
  TemporaryFolder folder;
  int fd = ::open(folder.at("huge").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 2147483647 is one byte less than 2 GiB and is refused already, so the largest readable file is
  // smaller than this.
  ASSERT_EQ(ftruncate(fd, 2147483647), 0);  // sparse
  ::close(fd);
  ZSmartPtr<ZMutableData> data;
  EXPECT_EQ(manager()->readFile(folder.string("huge"), data), kZResultFileTooLarge);
  // Besides the code, no partly filled buffer may come back.
  EXPECT_FALSE(data);
}

// A whole file is read only from a regular file: a FIFO in its place (a
// stored path the user chose) fails at once instead of waiting for a writer.
TEST(ZFileManagerPosixTest, ReadFileOfAFifoFailsAtOnce) {
  TemporaryFolder folder;
  ASSERT_EQ(mkfifo(folder.at("fifo").c_str(), 0600), 0);
  ZSmartPtr<ZFileManager> files = manager();
  // The read gets a thread of its own, so that a blocked open cannot hang the test run.
  // std::launch::async rules out deferred execution, under which the wait below would never report
  // ready.
  auto read = std::async(std::launch::async, [&] {
    ZSmartPtr<ZMutableData> data;
    files->contentsAtPath(data, folder.string("fifo"));
    return bool(data);
  });
  // The outcome is noted before the helping writer is opened; afterwards a read that had been
  // stuck would look finished too.
  const bool done = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!done) {
    // Lets a blocked open return, so that a failure ends.
    const int writer = ::open(folder.at("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    // Closing the writer at once gives the released reader end-of-file instead of a further wait.
    if (writer >= 0) ::close(writer);
  }
  // get() waits for the thread to finish, so it has to come after the step that frees a blocked
  // open.
  EXPECT_FALSE(read.get());
  EXPECT_TRUE(done) << "reading blocked on the FIFO";
}

TEST(ZFileManagerPosixTest, WriteFileReplacesAtomicallyAndKeepsPermissions) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  // A file created without an explicit mode is subject to the process mask: with 022 the expected
  // mode is 0644, with 027 it is 0640.
  mode_t mask = filetest::currentUmask();

  EXPECT_EQ(files->writeFile(folder.string("new"), bytes("a")), kZResultOK);
  EXPECT_EQ(filetest::modeOf(folder.at("new")) & 07777, 0644u & ~mask);

  ASSERT_TRUE(filetest::writeText(folder.at("private"), "old old old", 0600));
  // Remembers the inode number, which content and permissions alone could not replace as evidence
  // of how the file was rewritten.
  struct stat before;
  ASSERT_EQ(stat(folder.at("private").c_str(), &before), 0);
  EXPECT_EQ(files->writeFile(folder.string("private"), bytes("new")), kZResultOK);
  EXPECT_EQ(filetest::readText(folder.at("private")), "new");
  struct stat after;
  ASSERT_EQ(stat(folder.at("private").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // Old and new file exist side by side until the rename, so their inode numbers must differ.
  // Writing into the old file would have kept the number.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file was renamed over the old one";

  // An explicit mode is used for a file that does not exist yet; the next write shows that it also
  // wins over the mode of a file already there.
  EXPECT_EQ(files->writeFile(folder.string("secret"), bytes("key"), 0600), kZResultOK);
  EXPECT_EQ(filetest::modeOf(folder.at("secret")) & 07777, 0600u);
  EXPECT_EQ(files->writeFile(folder.string("new"), bytes("b"), 0600), kZResultOK);
  EXPECT_EQ(filetest::modeOf(folder.at("new")) & 07777, 0600u);

  // A link is written through: the link stays, its target changes.
  ASSERT_EQ(symlink("private", folder.at("link").c_str()), 0);
  EXPECT_EQ(files->writeFile(folder.string("link"), bytes("through")), kZResultOK);
  EXPECT_TRUE(S_ISLNK(filetest::modeOf(folder.at("link"))));
  // The link's target is the relative name "private", so it has to be resolved against the link's
  // folder and not the current one.
  EXPECT_EQ(filetest::readText(folder.at("private")), "through");

  EXPECT_EQ(files->writeFile(folder.string("x"), nullptr), kZResultFail);
  EXPECT_EQ(files->writeFile(nullptr, bytes("x")), kZResultFail);
  // modeOf gives 0 where there is no item; the tests use this as their check for absence. The
  // refused call must not have created an empty file.
  EXPECT_EQ(filetest::modeOf(folder.at("x")), 0u);
  // Lists everything in the folder, so a leftover temporary file would show up under whatever name
  // it has.
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"link", "new", "private", "secret"}));
}

// The temporary file sits in the folder under its own name before its mode
// is set: whoever opens it then keeps the descriptor and reads the data.
// With no creation mask to narrow it, it must still be the owner's alone.
TEST(ZFileManagerPosixTest, WriteFileWithAModeNeverExposesTheTemporary) {
  // The cases cover both sources of the final mode: the one asked for, and the one taken over from
  // the existing file when none is given. The last asks for group access, which may appear only
  // after creation.
  struct Case {
    const char* name;
    int existing;  // the mode of the file already there, or -1
    int asked;     // writeFile's permissions, or -1 for the plain call
    mode_t final;
  } cases[] = {
      {"new secret", -1, 0600, 0600},
      {"secret over a public file", 0644, 0600, 0600},
      {"private file rewritten", 0600, -1, 0600},
      {"asked for more than the owner", -1, 0640, 0640},
  };
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  // With the mask at 0 a file gets exactly the mode passed when it is created, so a mode that is
  // too wide cannot be hidden by the mask. The mask belongs to the whole process, hence the
  // restoring call after the loop.
  mode_t old = umask(0);
  for (auto& c : cases) {
    std::string path = folder.at(c.name);
    if (c.existing >= 0) ASSERT_TRUE(filetest::writeText(path, "old", c.existing));
    // Drops what earlier cases and the preparation of this one may have recorded.
    gModesBeforeFchmod.clear();
    gWatchModes = true;
    // The two forms are separate calls because leaving the argument out is itself a case: the mode
    // then comes from the existing file.
    ZResult result = c.asked >= 0 ? files->writeFile(folder.string(c.name), bytes("secret"),
                                                     static_cast<uint32_t>(c.asked))
                                  : files->writeFile(folder.string(c.name), bytes("secret"));
    gWatchModes = false;
    EXPECT_EQ(result, kZResultOK) << c.name;
    // Without this check an empty record would let the loop below pass without examining anything.
    ASSERT_FALSE(gModesBeforeFchmod.empty()) << c.name;
    // 077 selects the bits of group and others: 0600 leaves 0, whereas 0644 leaves 044 and fails.
    // This holds for the 0640 case too, whose group bit is to be added by fchmod.
    for (mode_t mode : gModesBeforeFchmod)
      EXPECT_EQ(mode & 077, 0u) << c.name << ": created with mode 0" << std::oct << mode;
    // The final mode is checked apart from the creation mode, since a file that merely stayed
    // private would fail to honour the 0640 request.
    EXPECT_EQ(filetest::modeOf(path) & 07777, c.final) << c.name;
  }
  umask(old);
}

TEST(ZFileManagerPosixTest, WriteFileFailures) {
  TemporaryFolder folder;
  // A missing parent folder gives the general failure here, not the file-not-found code that
  // readFile returns for a missing file.
  EXPECT_EQ(manager()->writeFile(folder.string("none/file"), bytes("x")), kZResultFail);

  folder.openUp();
  // Mode 0666 lets other users write to the file itself, so a refusal has to come from the folder,
  // in which replacing by rename needs write permission.
  ASSERT_TRUE(filetest::writeText(folder.at("theirs"), "root's", 0666));
  std::string path = folder.at("theirs");
  std::string fresh = folder.at("fresh");
  // Both results have to fit into one exit code: equal results are passed on, and 1 stands for
  // results that differ.
  int code = filetest::runAsNobody([&] {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    // The folder is not writable for this user, even where the file is.
    ZResult a = files->writeFile(filetest::str(path), bytes("mine"));
    ZResult b = files->writeFile(filetest::str(fresh), bytes("mine"));
    return a == b ? static_cast<int>(a) : 1;
  });
  // Without a child process there is no result to judge, so this is checked before the code is
  // compared.
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, kZResultFail);
  EXPECT_EQ(filetest::readText(path), "root's");
  // Neither the fresh file nor a temporary one may remain after the refused writes.
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"theirs"}));
}

TEST(ZFileManagerPosixTest, FileExistsAndLinks) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  // The link leads to the folder that contains it, which is enough to tell following from not
  // following.
  ASSERT_EQ(symlink(folder.path().c_str(), folder.at("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("gone", folder.at("dangling").c_str()), 0);

  // Starts as true, so the false expected for a plain file proves that the call stored an answer.
  bool isDirectory = true;
  EXPECT_TRUE(files->fileExistsAtPath(folder.string("file"), &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(files->fileExistsAtPath(folder.string("dirlink"), &isDirectory));
  EXPECT_TRUE(isDirectory);
  // The same path gives the opposite directory answer once links are not followed: a link exists,
  // but it is no folder itself.
  EXPECT_TRUE(files->fileExists(folder.string("dirlink"), false, &isDirectory));
  EXPECT_FALSE(isDirectory);
  // A link to nothing is missing when followed and present when not. Both calls pass null for the
  // directory flag, which is optional.
  EXPECT_FALSE(files->fileExistsAtPath(folder.string("dangling"), nullptr));
  EXPECT_TRUE(files->fileExists(folder.string("dangling"), false, nullptr));
  EXPECT_FALSE(files->fileExistsAtPath(nullptr, nullptr));

  EXPECT_TRUE(files->isSymbolicLinkAtPath(folder.string("dangling")));
  EXPECT_FALSE(files->isSymbolicLinkAtPath(folder.string("file")));
  ZLogCapture log;
  EXPECT_FALSE(files->isSymbolicLinkAtPath(folder.string("missing")));
  EXPECT_FALSE(files->isSymbolicLinkAtPath(str("")));
  // The two failures are told apart by their messages: a missing item gets as far as lstat, while
  // an empty path is turned down as invalid.
  EXPECT_TRUE(log.contains("lstat() error: File: no such file or directory."));
  EXPECT_TRUE(log.contains("path invalid!"));
}

TEST(ZFileManagerPosixTest, CreateDirectoryWithIntermediates) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ZSmartPtr<ZNumber> mode;
  ZNumber::numberWithUnsignedInt(mode, 0700);
  ZSmartPtr<ZDictionary> privateMode = one(mode, kZFilePosixPermissions);
  // Made beforehand with a different mode, so that a permission change reaching up to existing
  // folders would be noticed.
  ASSERT_EQ(mkdir(folder.at("a").c_str(), 0755), 0);

  EXPECT_EQ(files->createDirectory(folder.string("a/b/c"), true, privateMode), kZResultOK);
  // Every folder made gets the requested permissions, the deepest too.
  EXPECT_EQ(filetest::modeOf(folder.at("a/b")) & 07777, 0700u);
  EXPECT_EQ(filetest::modeOf(folder.at("a/b/c")) & 07777, 0700u);
  EXPECT_EQ(filetest::modeOf(folder.at("a")) & 07777, 0755u) << "existing folders untouched";
  // With intermediates, an existing folder counts as success; the same situation without them is
  // an error further down.
  EXPECT_EQ(files->createDirectory(folder.string("a/b/c"), true, nullptr), kZResultOK);

  EXPECT_EQ(files->createDirectory(folder.string("d/e"), true, nullptr), kZResultOK);
  // Without attributes the folder gets 0777 narrowed by the mask, for example 0755 with 022.
  EXPECT_EQ(filetest::modeOf(folder.at("d/e")) & 07777, 0777u & ~filetest::currentUmask());

  ASSERT_TRUE(filetest::writeText(folder.at("a/file"), "x"));
  // A regular file is in the way, once in the middle of the path and once at its end. Asking for
  // intermediates turns neither into success.
  EXPECT_EQ(files->createDirectory(folder.string("a/file/g"), true, nullptr), kZResultFail);
  EXPECT_EQ(files->createDirectory(folder.string("a/file"), true, nullptr), kZResultFail);

  ZLogCapture log;
  // Without intermediates the reason is reported exactly: the missing parent here, the existing
  // folder in the next call.
  EXPECT_EQ(files->createDirectory(folder.string("x/y"), false, nullptr), kZResultFileNotFound);
  EXPECT_EQ(files->createDirectory(folder.string("a"), false, nullptr), kZResultFileExists);
  EXPECT_TRUE(log.contains("mkdir(" + folder.at("a") + ") 1 error: File: exists."))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(files->createDirectory(folder.string("single"), false, privateMode), kZResultOK);
  EXPECT_EQ(filetest::modeOf(folder.at("single")) & 07777, 0700u);
  EXPECT_EQ(files->createDirectory(nullptr, true, nullptr), kZResultInvalidArguments);
  EXPECT_EQ(files->createDirectory(str(""), true, nullptr), kZResultInvalidArguments);

  folder.openUp();
  // The parent a/b/c was made with mode 0700, so another user cannot enter it, and the expected
  // code is access denied instead of a general failure.
  std::string denied = folder.at("a/b/c/d");
  int code = filetest::runAsNobody([&] {
    ZSmartPtr<ZFileManager> nobodyFiles;
    ZFileManager::defaultManager(nobodyFiles);
    return static_cast<int>(nobodyFiles->createDirectory(filetest::str(denied), true, nullptr));
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, kZResultFileAccessDenied);
}

TEST(ZFileManagerPosixTest, RemoveItemRemovesTreesButNotLinkTargets) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_TRUE(filetest::writeText(folder.at("outside"), "keep me"));
  ASSERT_EQ(mkdir(folder.at("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.at("tree/sub").c_str(), 0755), 0);
  // Mode 0500 denies writing inside this folder. It is empty, so removing it needs write
  // permission on its parent only.
  ASSERT_EQ(mkdir(folder.at("tree/sub/deeper").c_str(), 0500), 0);
  ASSERT_TRUE(filetest::writeText(folder.at("tree/sub/file"), "x"));
  ASSERT_EQ(symlink(folder.at("outside").c_str(), folder.at("tree/link").c_str()), 0);
  // Points back at the folder that contains the tree. A walk that followed it would reach the file
  // outside and come round to the tree again.
  ASSERT_EQ(symlink(folder.path().c_str(), folder.at("tree/sub/folderlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", folder.at("tree/dangling").c_str()), 0);
  // The walk has to unlink the FIFO without opening it, since an open could wait for the other
  // end.
  ASSERT_EQ(mkfifo(folder.at("tree/sub/fifo").c_str(), 0600), 0);

  EXPECT_EQ(files->removeItemAtPath(folder.string("tree")), kZResultOK);
  EXPECT_EQ(filetest::modeOf(folder.at("tree")), 0u);
  EXPECT_EQ(filetest::readText(folder.at("outside")), "keep me");

  ASSERT_EQ(symlink("nowhere", folder.at("dangling").c_str()), 0);
  EXPECT_EQ(files->removeItemAtPath(folder.string("dangling")), kZResultOK);
  ASSERT_EQ(symlink(folder.path().c_str(), folder.at("folderlink").c_str()), 0);
  // The link leads to the temporary folder itself. That the outside file can still be removed in
  // the next step shows that just the link went.
  EXPECT_EQ(files->removeItemAtPath(folder.string("folderlink")), kZResultOK);
  EXPECT_EQ(files->removeItemAtPath(folder.string("outside")), kZResultOK);
  EXPECT_TRUE(entriesOf(folder.path()).empty());

  ZLogCapture log;
  EXPECT_EQ(files->removeItemAtPath(folder.string("missing")), kZResultFileNotFound);
  EXPECT_TRUE(log.contains("item not found."));
  EXPECT_EQ(files->removeItemAtPath(nullptr), kZResultInvalidArguments);
  EXPECT_TRUE(log.contains("path invalid!"));
}

// The walk goes by paths: a folder of the tree swapped for a link while it
// is walked must not lead the removal to what the link points at.
TEST(ZFileManagerPosixTest, RemoveItemNeverFollowsAFolderSwappedForALink) {
  TemporaryFolder folder;
  ASSERT_EQ(mkdir(folder.at("outside").c_str(), 0755), 0);
  ASSERT_TRUE(filetest::writeText(folder.at("outside/precious"), "keep me"));
  ASSERT_EQ(mkdir(folder.at("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.at("tree/sub").c_str(), 0755), 0);
  ASSERT_TRUE(filetest::writeText(folder.at("tree/sub/file"), "x"));
  // Switches the swap on. The text must equal the path that the walk reports for the subfolder,
  // and so starts with the same folder path that is passed to the manager.
  gSwapFolder = folder.at("tree/sub");
  gSwapLinkTarget = folder.at("outside");

  ZResult result = manager()->removeItemAtPath(folder.string("tree"));
  // Switched off before anything else is checked, so that later walks in this program are not
  // compared with it.
  gSwapFolder.clear();
  EXPECT_EQ(filetest::readText(folder.at("outside/precious")), "keep me");
  // Two outcomes are accepted: the tree is gone, or the call reports failure. The folder moved
  // aside stays inside the tree under a name that the walk may not have listed, so complete
  // removal cannot be demanded.
  EXPECT_TRUE(filetest::modeOf(folder.at("tree")) == 0 || result.failed())
      << "what is left is not reported as removed";
}

TEST(ZFileManagerPosixTest, RemoveItemWithoutPermission) {
  TemporaryFolder folder;
  folder.openUp();
  // Mode 0755 lets other users list the folders but not change them, so the walk can reach the
  // inner file and then fails at removing it.
  ASSERT_EQ(mkdir(folder.at("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.at("tree/sub").c_str(), 0755), 0);
  ASSERT_TRUE(filetest::writeText(folder.at("tree/sub/file"), "x"));
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  std::string tree = folder.at("tree"), file = folder.at("file");
  int code = filetest::runAsNobody([&] {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    ZResult a = files->removeItemAtPath(filetest::str(file));
    ZResult b = files->removeItemAtPath(filetest::str(tree));
    // Folds the two results into one exit code; 1 means that the single file and the tree gave
    // different results.
    return a == b ? static_cast<int>(a) : 1;
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, kZResultFileAccessDenied);
  // The inner file must survive as well, so a failed removal has not already emptied the tree.
  EXPECT_EQ(filetest::readText(folder.at("tree/sub/file")), "x");
  EXPECT_EQ(filetest::readText(folder.at("file")), "x");
}

TEST(ZFileManagerPosixTest, AttributesDescribeTheItemItself) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "12345", 0640));
  ASSERT_EQ(symlink("file", folder.at("link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.at("fifo").c_str(), 0600), 0);
  struct stat info;
  // Taken with lstat as an independent reference for owner, group and time.
  ASSERT_EQ(lstat(folder.at("file").c_str(), &info), 0);

  ZSmartPtr<ZDictionary> attributes;
  files->attributesOfItemAtPath(attributes, folder.string("file"), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(value<ZString>(attributes, kZFileManagerFileType)->stdString(),
            kZFileManagerFileTypeRegular);
  EXPECT_EQ(value<ZNumber>(attributes, kZFileManagerFileSize)->longLongValue(), 5);
  // The attribute carries the whole mode word, type bits included: 0100000 for a regular file
  // combined with 0640 gives 0100640.
  EXPECT_EQ(value<ZNumber>(attributes, kZFilePosixPermissions)->unsignedIntValue(),
            static_cast<uint32_t>(S_IFREG | 0640));
  EXPECT_EQ(value<ZNumber>(attributes, kZFileOwnerAccountID)->unsignedIntValue(), info.st_uid);
  EXPECT_EQ(value<ZNumber>(attributes, kZFileGroupOwnerAccountID)->unsignedIntValue(),
            info.st_gid);
  double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
  // A double near today's count of seconds has steps of about 0.24 microseconds, so nanoseconds
  // cannot survive exactly; a microsecond of tolerance covers the rounding.
  EXPECT_NEAR(value<ZDate>(attributes, kZFileManagerFileModificationDate)->timeIntervalSince1970(),
              modified, 1e-6);
  for (const char* date : {kZFileManagerFileCreationDate, kZFileManagerAttributeModificationDate,
                           kZFileManagerAccessDate})
    EXPECT_TRUE(value<ZDate>(attributes, date)) << date;
  EXPECT_FALSE(value<ZNumber>(attributes, kZFileManagerHidden)->boolValue());
  EXPECT_EQ(value<ZNumber>(attributes, kZFileManagerMacOSXTextEncodingHint)->unsignedIntValue(),
            0u);

  files->attributesOfItemAtPath(attributes, folder.string("link"), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(value<ZString>(attributes, kZFileManagerFileType)->stdString(),
            kZFileManagerFileTypeSymbolicLink);
  // The size of a link is the length of its target text, 4 for "file". Following the link would
  // give the 5 bytes of the file.
  EXPECT_EQ(value<ZNumber>(attributes, kZFileManagerFileSize)->longLongValue(), 4);
  // Nothing was stored for this item, yet both halves of the Finder information must be present at
  // their fixed length of 16 bytes.
  for (const char* info16 : {kZFileManagerMacOSXFinderInfo, kZFileManagerMacOSXFinderXInfo}) {
    ZSmartPtr<ZData> data = value<ZData>(attributes, info16);
    ASSERT_TRUE(data) << info16;
    EXPECT_EQ(data->length(), 16u);
  }

  struct Case {
    const char* name;
    const char* type;
  } types[] = {{"fifo", kZFileManagerFileTypeFIFO}, {"", kZFileManagerFileTypeDirectory}};
  // The empty name stands for the temporary folder itself and serves as the directory case.
  for (const Case& c : types) {
    files->attributesOfItemAtPath(attributes, folder.string(c.name), nullptr);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(value<ZString>(attributes, kZFileManagerFileType)->stdString(), c.type);
  }

  ZSmartPtr<ZError> error;
  // The pointer still holds the attributes of the previous item, so the null expected below shows
  // that a failure clears it.
  files->attributesOfItemAtPath(attributes, folder.string("missing"), &error);
  EXPECT_FALSE(attributes);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kZResultFileNotFound);
  // A null error argument must be accepted even when the call fails.
  files->attributesOfItemAtPath(attributes, nullptr, nullptr);
  EXPECT_FALSE(attributes);
}

TEST(ZFileManagerPosixTest, FinderDataComesFromExtendedAttributes) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  ASSERT_TRUE(filetest::writeText(folder.at(".dotted"), "x"));
  uint8_t finder[32];
  // 32 different values, so swapped halves or a shift by one byte would change the comparison.
  for (int i = 0; i < 32; ++i) finder[i] = static_cast<uint8_t>(i + 1);
  // The pattern would leave 9 here, which lacks the 0x40 bit, so the hidden result below comes
  // from this assignment.
  finder[8] = 0x40;  // invisible
  ASSERT_EQ(setxattr(folder.at("file").c_str(), "user.com.apple.FinderInfo", finder, 32, 0), 0);
  // The length 15 covers the text without its terminating zero. The number read back is the part
  // after the semicolon.
  ASSERT_EQ(setxattr(folder.at("file").c_str(), "user.com.apple.TextEncoding", "UTF-8;134217984",
                     15, 0),
            0);

  ZSmartPtr<ZDictionary> attributes;
  manager()->attributesOfItemAtPath(attributes, folder.string("file"), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(text(value<ZData>(attributes, kZFileManagerMacOSXFinderInfo)),
            std::string(reinterpret_cast<char*>(finder), 16));
  EXPECT_EQ(text(value<ZData>(attributes, kZFileManagerMacOSXFinderXInfo)),
            std::string(reinterpret_cast<char*>(finder) + 16, 16));
  EXPECT_EQ(value<ZNumber>(attributes, kZFileManagerMacOSXTextEncodingHint)->unsignedIntValue(),
            134217984u);
  EXPECT_TRUE(value<ZNumber>(attributes, kZFileManagerHidden)->boolValue());

  // This file has no extended attributes at all: the leading dot alone is enough to make it
  // hidden.
  manager()->attributesOfItemAtPath(attributes, folder.string(".dotted"), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(value<ZNumber>(attributes, kZFileManagerHidden)->boolValue());
}

TEST(ZFileManagerPosixTest, SetAttributesAppliesEachKey) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x", 0600));
  ZSmartPtr<ZMutableDictionary> attributes;
  // Three keys go into one call, which shows that handling one of them does not end the work on
  // the others.
  ZMutableDictionary::dictionary(attributes);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithUnsignedInt(number, 0751);
  attributes->setObjectForKey(number, key(kZFilePosixPermissions));
  ZSmartPtr<ZDate> date;
  // A quarter of a second is exact in binary and becomes 250000000 nanoseconds, so a loss of the
  // fraction would show.
  ZDate::dateWithTimeIntervalSince1970(date, 1000000000.25);
  attributes->setObjectForKey(date, key(kZFileManagerFileModificationDate));
  ZNumber::numberWithBool(number, true);
  attributes->setObjectForKey(number, key(kZFileManagerHidden));
  EXPECT_EQ(files->setAttributesOfItemAtPath(attributes, folder.string("file")), kZResultOK);

  struct stat info;
  ASSERT_EQ(stat(folder.at("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  // Around this date a double has steps of about 119 nanoseconds, so the tolerance of 1000 leaves
  // room for a few roundings.
  EXPECT_NEAR(info.st_mtim.tv_nsec, 250000000, 1000);
  ZSmartPtr<ZDictionary> read;
  files->attributesOfItemAtPath(read, folder.string("file"), nullptr);
  ASSERT_TRUE(read);
  EXPECT_TRUE(value<ZNumber>(read, kZFileManagerHidden)->boolValue());
  ZNumber::numberWithBool(number, false);
  // The name has no leading dot, so clearing the stored flag is enough to make the file read as
  // visible again.
  EXPECT_EQ(files->setAttributesOfItemAtPath(one(number, kZFileManagerHidden),
                                             folder.string("file")),
            kZResultOK);
  files->attributesOfItemAtPath(read, folder.string("file"), nullptr);
  EXPECT_FALSE(value<ZNumber>(read, kZFileManagerHidden)->boolValue());

  // Giving a file to another owner needs privileges, so this part is left out for ordinary users.
  // Owner and group are set in separate calls, which shows that each works without the other.
  if (geteuid() == 0) {
    ZNumber::numberWithUnsignedInt(number, 65534);
    EXPECT_EQ(files->setAttributesOfItemAtPath(one(number, kZFileOwnerAccountID),
                                               folder.string("file")),
              kZResultOK);
    EXPECT_EQ(files->setAttributesOfItemAtPath(one(number, kZFileGroupOwnerAccountID),
                                               folder.string("file")),
              kZResultOK);
    ASSERT_EQ(stat(folder.at("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }

  ZNumber::numberWithUnsignedInt(number, 0644);
  EXPECT_EQ(files->setAttributesOfItemAtPath(one(number, kZFilePosixPermissions),
                                             folder.string("missing")),
            kZResultFileNotFound);
  // Null arguments give the general failure here, whereas several other methods answer them with
  // the invalid-arguments code.
  EXPECT_EQ(files->setAttributesOfItemAtPath(nullptr, folder.string("file")), kZResultFail);
  EXPECT_EQ(files->setAttributesOfItemAtPath(attributes, nullptr), kZResultFail);
}

// A date a file time cannot hold is a failure to set that date, like any
// other: logged, and the file keeps the time it had.
TEST(ZFileManagerPosixTest, SetAttributesWithADateOutOfRangeLeavesTheTime) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  // The access time comes first and the modification time second. Being fixed and in the past, the
  // latter differs both from the present time and from zero, either of which a bad conversion
  // could store.
  timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.at("file").c_str(), times, 0), 0);
  // Not a number, both infinities, and finite values far beyond a signed 64-bit count of seconds,
  // which ends near 9.2e18.
  const double dates[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e30, -1e30};
  for (double seconds : dates) {
    SCOPED_TRACE(seconds);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithTimeIntervalSince1970(date, seconds);
    // A new capture for each date, so that the message logged for an earlier one cannot satisfy
    // the check.
    ZLogCapture log;
    // The call as a whole still succeeds; the date that was not set shows in the log alone.
    EXPECT_EQ(manager()->setAttributesOfItemAtPath(one(date, kZFileManagerFileModificationDate),
                                                   folder.string("file")),
              kZResultOK);
    EXPECT_TRUE(log.contains(
        "CFURLSetResourcePropertyForKey(kCFURLContentModificationDateKey) failed:"));
    struct stat info;
    ASSERT_EQ(stat(folder.at("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1300000000);
  }
}

TEST(ZFileManagerPosixTest, SetAttributesWritesExtendedAttributesUnderUser) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  // Names that already start with "user." are stored as they are, others get that prefix. A name
  // from another namespace is thereby kept inside the user one: "security.capability" becomes
  // "user.security.capability".
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {{"com.example.note", "user.com.example.note"},
               {"user.already", "user.already"},
               {"security.capability", "user.security.capability"}};
  // Contains characters of several bytes, so the stored length has to be counted in bytes and not
  // in characters.
  std::string value = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZDictionary> entry;
    ZDictionary::createWithTwoEntries(entry, str(c.name), key("key"), str(value), key("value"));
    EXPECT_EQ(manager()->setAttributesOfItemAtPath(one(entry, kZFileManagerMacOSXExtendedAttribute),
                                                   folder.string("file")),
              kZResultOK);
    char stored[64] = {};
    ssize_t length = getxattr(folder.at("file").c_str(), c.stored, stored, sizeof stored);
    // A failed lookup returns -1, which as an unsigned size would be huge; it is turned into an
    // empty string, and the comparison then fails normally.
    EXPECT_EQ(std::string(stored, length > 0 ? static_cast<size_t>(length) : 0), value);
  }
  char probe[8];
  // The unprefixed attribute must be absent, so the value went to the user namespace and not to
  // both.
  EXPECT_LT(getxattr(folder.at("file").c_str(), "security.capability", probe, sizeof probe), 0);
}

TEST(ZFileManagerPosixTest, SetAttributesRejectsWrongValueKinds) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x", 0600));
  ZSmartPtr<ZFileManager> files = manager();
  // Apart from plain type mismatches, one case passes a dictionary of the right kind that has a
  // "value" entry but no "key" entry, and it must be refused likewise.
  struct Case {
    const char* key;
    ZSmartPtr<ZObject> value;
  } cases[] = {
      {kZFileManagerFileCreationDate, str("2001-01-01").get()},
      {kZFileManagerFileModificationDate, str("yesterday").get()},
      {kZFileManagerMacOSXExtendedAttribute, str("not a dictionary").get()},
      {kZFileManagerMacOSXExtendedAttribute, one(str("v"), "value").get()},
      {kZFilePosixPermissions, str("0777").get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(files->setAttributesOfItemAtPath(one(c.value, c.key), folder.string("file")),
              kZResultInvalidArguments);
  }
  // The refused permissions were the text "0777"; the unchanged mode shows that it was not
  // converted and applied.
  EXPECT_EQ(filetest::modeOf(folder.at("file")) & 07777, 0600u);

  ZLogCapture log;
  // Keys that cannot be set are logged and passed over without failing the call. The file size,
  // which is reported when reading attributes, is treated like a made-up name.
  EXPECT_EQ(files->setAttributesOfItemAtPath(one(str("x"), "whatever"), folder.string("file")),
            kZResultOK);
  EXPECT_EQ(files->setAttributesOfItemAtPath(one(str("x"), kZFileManagerFileSize),
                                             folder.string("file")),
            kZResultOK);
  EXPECT_TRUE(log.contains("setAttributesOfItemAtPath: unknown attribute: [whatever]."));
  EXPECT_TRUE(
      log.contains("setAttributesOfItemAtPath: unknown attribute: [kZFileManagerFileSize]."));
}

TEST(ZFileManagerPosixTest, ContentsOfDirectory) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  EXPECT_TRUE(entriesOf(folder.path()).empty());
  // A legal file name that begins like the entries "." and "..": a filter that looks at the
  // leading dots alone would lose it.
  ASSERT_TRUE(filetest::writeText(folder.at("..."), "x"));
  ASSERT_TRUE(filetest::writeText(folder.at(".hidden"), "x"));
  ASSERT_EQ(mkdir(folder.at("sub").c_str(), 0700), 0);
  // Lies one level down and must not appear, since the listing does not descend.
  ASSERT_TRUE(filetest::writeText(folder.at("sub/inner"), "x"));
  // A name that is not UTF-8 comes back as the same bytes.
  std::string odd = "caf\xE9";
  ASSERT_TRUE(filetest::writeText(folder.at(odd), "x"));

  ZSmartPtr<ZMutableArray> list;
  files->contentsOfDirectoryAtPath(list, folder.string(""), nullptr);
  ASSERT_TRUE(list);
  std::set<std::string> names;
  for (uint64_t i = 0; i < list->count(); ++i) {
    ZString* name = zCast<ZString>(list->objectAtIndexUnretained(i));
    // Reads the raw file name bytes, because the name with the lone 0xE9 byte is not valid UTF-8
    // and has to come back unchanged.
    names.insert(name->fileSystemRepresentation());
  }
  EXPECT_EQ(names, (std::set<std::string>{"...", ".hidden", "sub", odd}));

  ZLogCapture log;
  ZSmartPtr<ZError> error;
  files->contentsOfDirectoryAtPath(list, folder.string("missing"), &error);
  EXPECT_FALSE(list);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kZResultFileNotFound);
  // 2 is ENOENT, the number of the error that the missing folder causes.
  EXPECT_TRUE(log.contains("opendir err 2"));
  // This name belongs to a regular file, so opening it as a folder fails with ENOTDIR.
  files->contentsOfDirectoryAtPath(list, folder.string("..."), &error);
  EXPECT_FALSE(list);
  EXPECT_EQ(error->code(), kZResultFail) << "ENOTDIR has no code of its own";
}

TEST(ZFileManagerPosixTest, CopyItemCopiesTreesWithTheirMetadata) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_EQ(mkdir(folder.at("src").c_str(), 0750), 0);
  ASSERT_EQ(mkdir(folder.at("src/sub").c_str(), 0700), 0);
  // Mode 0604 is an unusual one, unlikely to arise from default permissions, so finding it on the
  // copy means that it was carried over.
  ASSERT_TRUE(filetest::writeText(folder.at("src/sub/data"), std::string(200000, 'q'), 0604));
  ASSERT_TRUE(filetest::writeText(folder.at("src/top"), "top", 0600));
  ASSERT_EQ(setxattr(folder.at("src/top").c_str(), "user.tag", "red", 3, 0), 0);
  ASSERT_EQ(symlink("sub/data", folder.at("src/link").c_str()), 0);
  // The 5000 nanoseconds in the modification time check that the copy keeps more than whole
  // seconds.
  timespec times[2] = {{1200000000, 0}, {1300000000, 5000}};
  // Done after the file's content is written, as a later write would move the modification time
  // again.
  ASSERT_EQ(utimensat(AT_FDCWD, folder.at("src/top").c_str(), times, 0), 0);

  EXPECT_EQ(files->copyItemAtPath(folder.string("src"), folder.string("dst")), kZResultOK);
  EXPECT_EQ(filetest::readText(folder.at("dst/sub/data")), std::string(200000, 'q'));
  EXPECT_EQ(filetest::readText(folder.at("dst/top")), "top");
  EXPECT_EQ(filetest::modeOf(folder.at("dst")) & 07777, 0750u);
  EXPECT_EQ(filetest::modeOf(folder.at("dst/sub")) & 07777, 0700u);
  EXPECT_EQ(filetest::modeOf(folder.at("dst/sub/data")) & 07777, 0604u);
  EXPECT_TRUE(S_ISLNK(filetest::modeOf(folder.at("dst/link"))));
  // Zero-filled and larger than the target text, because readlink adds no terminating zero itself.
  // The same holds for the attribute buffer below.
  char target[32] = {};
  ASSERT_GT(readlink(folder.at("dst/link").c_str(), target, sizeof target), 0);
  EXPECT_STREQ(target, "sub/data");
  struct stat info;
  ASSERT_EQ(stat(folder.at("dst/top").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1300000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 5000);
  char tag[8] = {};
  EXPECT_EQ(getxattr(folder.at("dst/top").c_str(), "user.tag", tag, sizeof tag), 3);
  EXPECT_STREQ(tag, "red");

  // A single file over an existing one.
  ASSERT_TRUE(filetest::writeText(folder.at("other"), "older and longer"));
  EXPECT_EQ(files->copyItemAtPath(folder.string("src/top"), folder.string("other")), kZResultOK);
  EXPECT_EQ(filetest::readText(folder.at("other")), "top");

  ZLogCapture log;
  EXPECT_EQ(files->copyItemAtPath(folder.string("missing"), folder.string("x")),
            kZResultFileNotFound);
  EXPECT_TRUE(log.contains("copyfile() error: File: no such file or directory."));
  // The destination lies two levels inside the source. It has to be refused before anything is
  // made there, which the next check confirms.
  EXPECT_EQ(files->copyItemAtPath(folder.string("src"), folder.string("src/sub/inside")),
            kZResultFail);
  EXPECT_EQ(filetest::modeOf(folder.at("src/sub/inside")), 0u);
  EXPECT_EQ(files->copyItemAtPath(nullptr, folder.string("x")), kZResultInvalidArguments);
  EXPECT_EQ(files->copyItemAtPath(folder.string("src"), str("")), kZResultInvalidArguments);
  EXPECT_TRUE(log.contains("sourcePath invalid!"));
  EXPECT_TRUE(log.contains("destinationPath invalid!"));
}

// A copy whose destination is the source file itself, under the same or
// another name, must leave the data alone rather than truncate it first.
TEST(ZFileManagerPosixTest, CopyOntoTheSameFileKeepsItsData) {
  struct Case {
    const char* what;
    // Runs once the tree and its file exist, so it can make hard links to that file.
    std::function<void(const std::string& root)> setUp;
    const char* source;
    const char* destination;
  };
  const Case cases[] = {
      {"a file onto itself", [](const std::string&) {}, "tree/file", "tree/file"},
      {"a file onto its hard link",
       [](const std::string& root) {
         ASSERT_EQ(link((root + "/tree/file").c_str(), (root + "/hard").c_str()), 0);
       },
       "tree/file", "hard"},
      {"a folder onto itself", [](const std::string&) {}, "tree", "tree"},
      {"a folder onto a copy holding a hard link of its file",
       [](const std::string& root) {
         // Source and destination folders differ here, but the files of the same name in them are
         // one inode. The comparison is therefore needed for each file during a merge, not just
         // for the two paths given.
         ASSERT_EQ(mkdir((root + "/merge").c_str(), 0755), 0);
         ASSERT_EQ(link((root + "/tree/file").c_str(), (root + "/merge/file").c_str()), 0);
       },
       "tree", "merge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    ZSmartPtr<ZFileManager> files = manager();
    ASSERT_EQ(mkdir(folder.at("tree").c_str(), 0755), 0);
    ASSERT_TRUE(filetest::writeText(folder.at("tree/file"), "precious"));
    c.setUp(folder.path());
    // Which error is returned is left open; what counts is that success is not claimed.
    EXPECT_TRUE(files->copyItemAtPath(folder.string(c.source), folder.string(c.destination))
                    .failed());
    // Opening the destination with truncation before noticing that it is the source would leave
    // this file empty.
    EXPECT_EQ(filetest::readText(folder.at("tree/file")), "precious");
  }
}

namespace {

// Every path below the folder, to see that a refused copy added nothing.
std::set<std::string> treeOf(const std::string& root, const std::string& below = "") {
  std::set<std::string> paths;
  for (const std::string& name : entriesOf(root + below)) {
    // Paths are kept relative to the root with a leading slash, such as "/sub/file", so two
    // snapshots can be compared directly.
    paths.insert(below + "/" + name);
    // The mode describes the entry itself, so a link to a folder is recorded but not entered, and
    // a link pointing upwards cannot cause endless recursion.
    if (S_ISDIR(filetest::modeOf(root + below + "/" + name)))
      paths.merge(treeOf(root, below + "/" + name));
  }
  return paths;
}

}  // namespace

// A destination inside the source, named through a link or not, would make
// the copy walk what it is writing.
TEST(ZFileManagerPosixTest, CopyIntoItselfIsRefusedWhateverTheDestinationPath) {
  // Comparing path texts would recognise the first case only. The other two name a link beside the
  // source that leads into it or to it, so the destination has to be resolved first.
  struct Case {
    const char* destination;
    const char* linkTarget;  // the destination is made a link to this, when set
  };
  const Case cases[] = {
      {"src/sub/inside", nullptr},
      {"link", "src/sub"},
      {"link", "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + " -> " + (c.linkTarget ? c.linkTarget : "-"));
    TemporaryFolder folder;
    ZSmartPtr<ZFileManager> files = manager();
    ASSERT_EQ(mkdir(folder.at("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.at("src/sub").c_str(), 0755), 0);
    ASSERT_TRUE(filetest::writeText(folder.at("src/sub/file"), "data"));
    if (c.linkTarget)
      ASSERT_EQ(symlink(folder.at(c.linkTarget).c_str(), folder.at(c.destination).c_str()), 0);
    // Taken after the links are in place and before the copy, so that even an empty folder left by
    // the refused copy would make a difference.
    std::set<std::string> before = treeOf(folder.at("src"));

    EXPECT_TRUE(files->copyItemAtPath(folder.string("src"), folder.string(c.destination))
                    .failed());
    EXPECT_EQ(treeOf(folder.at("src")), before);
    EXPECT_EQ(filetest::readText(folder.at("src/sub/file")), "data");
  }
}

// Merging into an existing folder writes into that folder only: a link
// below it, where the source has an item of the same name, is not gone
// through to what lies outside.
TEST(ZFileManagerPosixTest, CopyMergesWithoutFollowingLinksBelowTheDestination) {
  struct Case {
    const char* what;
    const char* name;        // in the source, and as a link in the destination
    const char* linkTarget;  // outside the destination
  };
  const Case cases[] = {
      {"a folder", "etc", "outside"},
      {"a file", "victim", "outside/victim"},
  };
  // The source holds both a folder and a file in either case; what varies is which of the two
  // meets a link in the destination.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    ZSmartPtr<ZFileManager> files = manager();
    ASSERT_EQ(mkdir(folder.at("outside").c_str(), 0755), 0);
    ASSERT_TRUE(filetest::writeText(folder.at("outside/victim"), "original"));
    ASSERT_EQ(mkdir(folder.at("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.at("src/etc").c_str(), 0755), 0);
    ASSERT_TRUE(filetest::writeText(folder.at("src/etc/victim"), "replaced"));
    ASSERT_TRUE(filetest::writeText(folder.at("src/victim"), "replaced"));
    ASSERT_EQ(mkdir(folder.at("dst").c_str(), 0755), 0);
    std::string link = folder.at(std::string("dst/") + c.name);
    ASSERT_EQ(symlink(folder.at(c.linkTarget).c_str(), link.c_str()), 0);

    // Meeting the link fails the copy as a whole, so the caller learns that the merge is
    // incomplete.
    EXPECT_TRUE(files->copyItemAtPath(folder.string("src"), folder.string("dst")).failed());
    EXPECT_EQ(filetest::readText(folder.at("outside/victim")), "original");
    // Writing through the folder link could also add a file outside, which the content check alone
    // would miss.
    EXPECT_EQ(entriesOf(folder.at("outside")), (std::set<std::string>{"victim"}));
  }
}

// Opening a FIFO waits for its other end: a copy meeting one where it
// expects a file fails at once instead of hanging.
TEST(ZFileManagerPosixTest, CopyNeverWaitsOnAFifo) {
  struct Case {
    const char* what;
    bool fifoDestination;
    bool sourceSwapped;
  };
  const Case cases[] = {
      {"an existing FIFO as the destination", true, false},
      {"the source replaced by a FIFO once looked at", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    ASSERT_TRUE(filetest::writeText(folder.at("source"), "data"));
    // Made before the copy starts, unlike the source case, where the FIFO appears between two
    // looks.
    if (c.fifoDestination) ASSERT_EQ(mkfifo(folder.at("destination").c_str(), 0644), 0);
    if (c.sourceSwapped) {
      // The first look decides whether it is a folder copied into itself.
      gFifoAfterLstat = folder.at("source");
      // Lets one look pass and swaps at the second, so the copy proceeds from the belief that the
      // source is a regular file.
      gLooksBeforeFifo = 1;
    }
    // Run in another thread so that a copy stuck in open can be noticed after three seconds and
    // then released.
    auto copy = std::async(std::launch::async, [&] {
      return manager()->copyItemAtPath(folder.string("source"), folder.string("destination"));
    });
    bool finished = copy.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Switched off in case the copy ended without a second look at the source, so that the next
    // case starts clear.
    gFifoAfterLstat.clear();
    EXPECT_TRUE(finished) << "the copy waits in opening the FIFO";
    // Otherwise give the waiting open its other end, so that the copy ends:
    // a writer gone at once for the source, a reader kept for the data.
    int reader = -1;
    if (!finished && c.sourceSwapped) {
      // A non-blocking open for writing succeeds only if a reader has the FIFO open or is waiting
      // to open it, and fails at once otherwise. The test itself therefore cannot get stuck here.
      int writer = ::open(folder.at("source").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    if (!finished && c.fifoDestination)
      reader = ::open(folder.at("destination").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // get() waits for the copy to end, which is why the other end is supplied first and a reader
    // is closed only afterwards.
    EXPECT_TRUE(copy.get().failed());
    if (reader >= 0) ::close(reader);
  }
}

TEST(ZFileManagerPosixTest, MoveItem) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_TRUE(filetest::writeText(folder.at("a"), "content"));
  EXPECT_EQ(files->moveItemAtPath(folder.string("a"), folder.string("b")), kZResultOK);
  EXPECT_EQ(filetest::readText(folder.at("b")), "content");
  EXPECT_EQ(filetest::modeOf(folder.at("a")), 0u);

  ZLogCapture log;
  // The first move took this source away, so the failure is about the source and not the free
  // destination name.
  EXPECT_EQ(files->moveItemAtPath(folder.string("a"), folder.string("c")), kZResultFileNotFound);
  EXPECT_TRUE(log.contains("rename() error: File: no such file or directory."));
  EXPECT_EQ(files->moveItemAtPath(folder.string("b"), nullptr), kZResultInvalidArguments);
}

TEST(ZFileManagerPosixTest, SymbolicLinks) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  // The target does not exist and is relative; it must be stored as given and later read back
  // without being resolved.
  EXPECT_EQ(files->createSymbolicLinkAtPath(folder.string("link"), str("../some/where")),
            kZResultOK);
  ZSmartPtr<ZString> destination;
  EXPECT_EQ(files->destinationOfSymbolicLinkAtPath(folder.string("link"), destination),
            kZResultOK);
  ASSERT_TRUE(destination);
  EXPECT_EQ(destination->stdString(), "../some/where");

  // Long enough to outgrow a small fixed buffer when the link is read. No file could have such a
  // name, but the target of a link is not looked up when the link is made.
  std::string longTarget(2000, 'n');
  EXPECT_EQ(files->createSymbolicLinkAtPath(folder.string("long"), str(longTarget)), kZResultOK);
  EXPECT_EQ(files->destinationOfSymbolicLinkAtPath(folder.string("long"), destination),
            kZResultOK);
  EXPECT_EQ(destination->stdString(), longTarget);

  ZLogCapture log;
  // A name already taken is an error; the existing link is not replaced.
  EXPECT_EQ(files->createSymbolicLinkAtPath(folder.string("link"), str("x")), kZResultFileExists);
  EXPECT_TRUE(log.contains("symlink() error: File: exists."));
  EXPECT_EQ(files->createSymbolicLinkAtPath(nullptr, str("x")), kZResultInvalidArguments);
  EXPECT_EQ(files->createSymbolicLinkAtPath(folder.string("l2"), nullptr),
            kZResultInvalidArguments);
  EXPECT_TRUE(log.contains("linkToPath invalid!"));
  // A null path gives the general failure here, unlike the call that creates links.
  EXPECT_EQ(files->destinationOfSymbolicLinkAtPath(nullptr, destination), kZResultFail);
  EXPECT_EQ(files->destinationOfSymbolicLinkAtPath(folder.string("none"), destination),
            kZResultFileNotFound);
}

TEST(ZFileManagerPosixTest, FileHandlesAndNodeFlags) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ZSmartPtr<ZFileHandle> handle;
  // Appending requires an existing file, while opening for writing creates it, so the order of
  // these two calls matters.
  EXPECT_EQ(files->fileHandleForAppendingAtPath(folder.string("f"), handle), kZResultFileNotFound);
  EXPECT_EQ(files->fileHandleForWritingAtPath(folder.string("f"), handle), kZResultOK);
  int64_t count = 0;
  EXPECT_EQ(handle->write("abc", 3, &count), kZResultOK);
  EXPECT_EQ(files->fileHandleForAppendingAtPath(folder.string("f"), handle), kZResultOK);
  // The handle was opened anew after "abc" was written, so reading "abcd" at the end shows that
  // writing began at the end of the file.
  EXPECT_EQ(handle->write("d", 1, &count), kZResultOK);
  EXPECT_EQ(files->fileHandleForReadingAtPath(folder.string("f"), handle), kZResultOK);
  char buffer[8];
  EXPECT_EQ(handle->read(buffer, sizeof buffer, &count), kZResultOK);
  // The buffer is not zero-terminated, so the text is built from the count that was read.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "abcd");

  EXPECT_EQ(files->clearNodeFlagsAtPath(folder.string("f"), 0), kZResultOK);
  ZLogCapture log;
  // Here a missing item is reported as a general failure, with the detail in the log, and not as
  // file not found.
  EXPECT_EQ(files->clearNodeFlagsAtPath(folder.string("missing"), 0), kZResultFail);
  EXPECT_TRUE(log.contains("FSPathMakeRef() failed with -506."));
}

TEST(ZFileManagerPosixTest, BookmarksResolveToTheItemPath) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileManager> files = manager();
  ASSERT_EQ(mkdir(folder.at("picked").c_str(), 0700), 0);
  ZSmartPtr<ZData> bookmark;
  // The detour through ".." has to be gone from the stored path, as the comparison with the plain
  // path below requires.
  EXPECT_EQ(files->createBookmark(folder.string("picked/../picked"), bookmark), kZResultOK);
  ASSERT_TRUE(bookmark);
  ZSmartPtr<ZString> path;
  EXPECT_EQ(files->resolveBookmark(bookmark, path), kZResultOK);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->stdString(), folder.at("picked"));
  EXPECT_EQ(files->startAccessingBookmark(bookmark, path), kZResultOK);
  EXPECT_EQ(files->stopAccessingBookmark(bookmark), kZResultOK);

  ZSmartPtr<ZData> other;
  EXPECT_EQ(files->createBookmark(folder.string("missing"), other), kZResultFail);
  EXPECT_FALSE(other);
  // A bookmark holds nothing but a path, so it stops resolving once the item at that path is gone.
  ASSERT_EQ(rmdir(folder.at("picked").c_str()), 0);
  EXPECT_EQ(files->resolveBookmark(bookmark, path), kZResultFail);
  // Empty, relative, and 7 bytes with a zero inside. Read as a C string the last would end at
  // "/tmp", a folder that usually exists, so the zero byte has to be noticed.
  for (const std::string& junk : {std::string(), std::string("relative/path"),
                                  std::string("/tmp\0/x", 7)}) {
    EXPECT_EQ(files->resolveBookmark(bytes(junk), path), kZResultFail);
  }
  // Null data is refused with the same code as unusable content, for resolving and for ending
  // access alike.
  EXPECT_EQ(files->resolveBookmark(nullptr, path), kZResultFail);
  EXPECT_EQ(files->stopAccessingBookmark(nullptr), kZResultFail);
}
