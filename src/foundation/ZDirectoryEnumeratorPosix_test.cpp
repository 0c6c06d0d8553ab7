/*
 * Runs the enumerator over real files, folders, links, pipes and sockets made in a temporary
 * folder. The enumerators come from the file manager's enumeratorAtPath(), so the tests cover the
 * way callers get one as well as the walk itself. They check what is answered at the end of a
 * walk, for each kind of entry, for an entry that vanishes after it was listed, and for folders
 * that cannot be opened.
 */
#include "foundation/ZDirectoryEnumeratorPosix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/FileTestSupport.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

using filetest::TemporaryFolder;

namespace {

// Uses the form of enumeratorAtPath() that gives no result here, so a failed open shows only as a
// null pointer; callers assert on it before walking.
ZSmartPtr<ZDirectoryEnumerator> enumeratorAt(const std::string& path) {
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZDirectoryEnumerator> out;
  files->enumeratorAtPath(out, filetest::str(path));
  return out;
}

// What one name should look like, or did look like, in the walk. A size of -2 marks one that is
// not compared.
struct Entry {
  std::string type;
  int64_t size;
};

}  // namespace

TEST(ZDirectoryEnumeratorPosixTest, EmptyFolderEndsAtOnce) {
  TemporaryFolder folder;
  ZSmartPtr<ZDirectoryEnumerator> enumerator = enumeratorAt(folder.path());
  ASSERT_TRUE(enumerator);
  ZSmartPtr<ZObject> next;
  // The first step already ends the walk, and the questions after it must get the answers for "no
  // entry": -1 and null.
  EXPECT_FALSE(enumerator->nextObject(next));
  EXPECT_FALSE(next);
  EXPECT_EQ(enumerator->fileSize(), -1);
  ZSmartPtr<ZDictionary> attributes;
  enumerator->fileAttributes(attributes);
  EXPECT_FALSE(attributes);
}

TEST(ZDirectoryEnumeratorPosixTest, DescribesEveryEntryKind) {
  TemporaryFolder folder;
  // Three dots make an ordinary name. It would be lost if the enumerator skipped names by a
  // leading dot instead of comparing the whole name with "." and "..".
  ASSERT_TRUE(filetest::writeText(folder.at("..."), "three"));
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "0123456789"));
  ASSERT_EQ(mkdir(folder.at("sub").c_str(), 0700), 0);
  // The target does not exist and need not. A link's own size is the length of its target text,
  // here 16 characters, so following the link would not give the expected size.
  ASSERT_EQ(symlink("file-target-name", folder.at("link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.at("fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = folder.at("sock");
  // The path must be strictly shorter than sun_path: the copy below leaves out the terminating
  // zero and relies on the zeroed structure for it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket's name in the folder, so the entry is still there to
  // be listed.
  close(sock);

  std::map<std::string, Entry> expected = {
      {"...", {kZFileManagerFileTypeRegular, 5}},
      {"file", {kZFileManagerFileTypeRegular, 10}},
      {"sub", {kZFileManagerFileTypeDirectory, -2}},
      {"link", {kZFileManagerFileTypeSymbolicLink, 16}},  // the link's own size
      {"fifo", {kZFileManagerFileTypeFIFO, 0}},
      {"sock", {kZFileManagerFileTypeSocket, 0}},
  };
  // Gathered by name, because the file system decides the order of the entries.
  std::map<std::string, Entry> seen;
  ZSmartPtr<ZDirectoryEnumerator> enumerator = enumeratorAt(folder.path());
  ASSERT_TRUE(enumerator);
  ZSmartPtr<ZString> name;
  while (enumerator->nextString(name)) {
    ZSmartPtr<ZString> type;
    enumerator->fileType(type);
    int64_t size = enumerator->fileSize();
    EXPECT_EQ(enumerator->fileSize(), size);
    ZSmartPtr<ZDictionary> attributes, again;
    enumerator->fileAttributes(attributes);
    enumerator->fileAttributes(again);
    ASSERT_TRUE(attributes) << name->stdString();
    EXPECT_EQ(attributes.get(), again.get()) << "cached per entry";
    ZSmartPtr<ZString> typeKey;
    ZString::stringWithLiteral(typeKey, kZFileManagerFileType);
    ZSmartPtr<ZString> attributeType;
    attributes->stringForKey(attributeType, typeKey);
    // The type from the directory entry and the one in the manager's attributes must agree. For
    // the expected types to match as well, the file system has to fill in the entry type.
    EXPECT_TRUE(ZString::equalStrings(attributeType, type)) << name->stdString();
    // A folder's size depends on the file system, so "sub" gets the same -2 here as in the
    // expected map.
    seen[name->stdString()] = {type->stdString(), name->stdString() == "sub" ? -2 : size};
  }
  // The counts are compared first: the loop looks only at expected names, so it would miss an
  // extra entry, and seen[entryName] inserts a blank one for a name that is absent.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [entryName, entry] : expected) {
    SCOPED_TRACE(entryName);
    EXPECT_EQ(seen[entryName].type, entry.type);
    EXPECT_EQ(seen[entryName].size, entry.size);
  }
}

TEST(ZDirectoryEnumeratorPosixTest, EntryRemovedAfterListingHasNoSize) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("brief"), "x"));
  ZSmartPtr<ZDirectoryEnumerator> enumerator = enumeratorAt(folder.path());
  ASSERT_TRUE(enumerator);
  ZSmartPtr<ZString> name;
  ASSERT_TRUE(enumerator->nextString(name));
  // Removed after the step but before the first fileSize(); a size fetched earlier would have been
  // cached and still be answered.
  ASSERT_EQ(unlink(folder.at("brief").c_str()), 0);
  EXPECT_EQ(enumerator->fileSize(), -1);
  ZSmartPtr<ZDictionary> attributes;
  enumerator->fileAttributes(attributes);
  EXPECT_FALSE(attributes);
  ZSmartPtr<ZString> type;
  enumerator->fileType(type);
  // The type survives the removal because it was recorded during the step and needs no further
  // look at the file.
  EXPECT_EQ(type->stdString(), kZFileManagerFileTypeRegular) << "from the listing";
  EXPECT_FALSE(enumerator->nextString(name));
}

TEST(ZDirectoryEnumeratorPosixTest, OpeningFailuresGiveTheMappedCode) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("file"), "x"));
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZDirectoryEnumerator> enumerator;
  // A missing folder and a null path share one code, while a path that names a regular file gets
  // the general failure.
  EXPECT_EQ(files->enumeratorAtPath(folder.string("missing"), enumerator), kZResultFileNotFound);
  EXPECT_FALSE(enumerator);
  EXPECT_EQ(files->enumeratorAtPath(folder.string("file"), enumerator), kZResultFail);
  EXPECT_EQ(files->enumeratorAtPath(nullptr, enumerator), kZResultFileNotFound);
  EXPECT_FALSE(enumeratorAt(folder.at("missing")));

  // Mode 0700 shuts out other users, so the refusal has to be provoked under another identity; the
  // owner could open the folder.
  ASSERT_EQ(mkdir(folder.at("closed").c_str(), 0700), 0);
  folder.openUp();
  std::string closed = folder.at("closed");
  int code = filetest::runAsNobody([&] {
    ZSmartPtr<ZFileManager> nobodyFiles;
    ZFileManager::defaultManager(nobodyFiles);
    ZSmartPtr<ZDirectoryEnumerator> out;
    return static_cast<int>(nobodyFiles->enumeratorAtPath(filetest::str(closed), out));
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, kZResultFileAccessDenied);
}
