/*
 * Replaces and loads whole files, and gives plain fallback answers for operations that
 * ZFileManagerPosix overrides. Both writeFile forms end in writeFileWithMode, which runs
 * createTemporaryBeside, writeAll, fsync, rename and synchronizeFolderOf in that order, so that
 * the target's name leads either to the old content or to the complete new one. readFile goes the
 * other way: it learns the size through a ZFileHandle and fills one buffer of that size. Nothing
 * is remembered between calls; the key and type strings are constants shared with the
 * implementation.
 */
#include "foundation/ZFileManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDebug.h"
#include "foundation/ZDirectoryEnumerator.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZLog.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileManager);

const char kZFileManagerFileType[] = "kZFileManagerFileType";
const char kZFileManagerFileSize[] = "kZFileManagerFileSize";
const char kZFileManagerFileCreationDate[] = "kZFileManagerFileCreationDate";
const char kZFileManagerFileModificationDate[] = "kZFileManagerFileModificationDate";
const char kZFileManagerAttributeModificationDate[] = "kZFileManagerAttributeModificationDate";
const char kZFileManagerAccessDate[] = "kZFileManagerAccessDate";
const char kZFileManagerBackupDate[] = "kZFileManagerBackupDate";
const char kZFileOwnerAccountID[] = "kZFileOwnerAccountID";
const char kZFileGroupOwnerAccountID[] = "kZFileGroupOwnerAccountID";
const char kZFilePosixPermissions[] = "kZFilePosixPermissions";
const char kZFileManagerHidden[] = "kZFileManagerHidden";
const char kZFileManagerMacOSXFinderInfo[] = "kZFileManagerMacOSXFinderInfo";
const char kZFileManagerMacOSXFinderXInfo[] = "kZFileManagerMacOSXFinderXInfo";
const char kZFileManagerMacOSXTextEncodingHint[] = "kZFileManagerMacOSXTextEncodingHint";
const char kZFileManagerMacOSXExtendedAttribute[] = "kZFileManagerMacOSXExtendedAttribute";

const char kZFileManagerFileTypeFIFO[] = "kZFileManagerFileTypeFIFO";
const char kZFileManagerFileTypeCharacterSpecial[] = "kZFileManagerFileTypeCharacterSpecial";
const char kZFileManagerFileTypeDirectory[] = "kZFileManagerFileTypeDirectory";
const char kZFileManagerFileTypeBlockSpecial[] = "kZFileManagerFileTypeBlockSpecial";
const char kZFileManagerFileTypeRegular[] = "kZFileManagerFileTypeRegular";
const char kZFileManagerFileTypeSymbolicLink[] = "kZFileManagerFileTypeSymbolicLink";
const char kZFileManagerFileTypeSocket[] = "kZFileManagerFileTypeSocket";
const char kZFileManagerFileTypeUnknown[] = "kZFileManagerFileTypeUnknown";

namespace {

const char kTag[] = "FileManager";

// The largest file readFile takes whole.
constexpr int64_t kMaxWholeFile = 2147483646;
// Bounds the search for a free temporary name. A name already taken costs one attempt; another
// open error ends the search at once.
constexpr int kTemporaryNameAttempts = 100;

// Creates a new file beside target for the atomic replacement; its name
// goes to temporaryPath, its mode is mode less the creation mask. The
// descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string& target, std::string& temporaryPath,
                          mode_t mode) {
  // The folder part keeps its slash so that the pieces can simply be joined: "/x/y" gives "/x/"
  // and "y", a bare "y" gives an empty folder. Staying in the target's folder matters because
  // rename cannot cross file systems.
  std::string::size_type slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Room for the dot and the suffix within the file system's name limit.
  if (name.size() > 200) name.resize(200);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    uint64_t random = 0;
    // Without system randomness the process id and the attempt number still vary the name: process
    // 0x1234 on attempt 1 gives 0x123400000001.
    if (ZRandom::systemRandomBytes(&random, sizeof random).failed())
      random = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
    char suffix[24];
    // The mask leaves 48 bits, so the suffix is a dot and twelve hex digits. With the leading dot
    // and a name cut to 200 bytes the file name has at most 214.
    std::snprintf(suffix, sizeof suffix, ".%012llx",
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    temporaryPath = folder + "." + name + suffix;
    int fd;
    do {
      // O_EXCL makes creation fail on a name that exists, even as a dangling link, so the data
      // cannot land in a file that was already there.
      fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Continues after partial and interrupted writes until length reaches zero; a zero length succeeds
// without a system call.
ZResult writeAll(int fd, const uint8_t* bytes, uint64_t length) {
  while (length > 0) {
    // One call is asked for at most 1 GiB, below the limit Linux sets on a single transfer. With
    // no short writes, 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
    ssize_t written = ::write(fd, bytes, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return resultFromLastErrno();
    }
    // No progress and no error: taken as a failure, since the loop could otherwise repeat without
    // end.
    if (written == 0) return kZResultFail;
    bytes += written;
    length -= static_cast<uint64_t>(written);
  }
  return kZResultOK;
}

// A rename changes the folder, so the folder needs its own fsync for the new entry to survive a
// power loss. The replacement has already happened by then, which is why a failure here is not
// reported.
void synchronizeFolderOf(const std::string& target) {
  std::string::size_type slash = target.rfind('/');
  // "/x/f" gives "/x", "/f" gives "/", and a bare "f" gives the working folder.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

void ZFileManager::defaultManager(ZSmartPtr<ZFileManager>& out) {
  ZClassFactory::sharedSingleton(out);
}

const char* ZFileManager::fileTypeForMode(uint32_t mode) {
  // S_IFMT strips the permission bits: 0100644 becomes 0100000, which is S_IFREG.
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return kZFileManagerFileTypeFIFO;
    case S_IFCHR:
      return kZFileManagerFileTypeCharacterSpecial;
    case S_IFDIR:
      return kZFileManagerFileTypeDirectory;
    case S_IFBLK:
      return kZFileManagerFileTypeBlockSpecial;
    case S_IFREG:
      return kZFileManagerFileTypeRegular;
    case S_IFLNK:
      return kZFileManagerFileTypeSymbolicLink;
    case S_IFSOCK:
      return kZFileManagerFileTypeSocket;
    default:
      return kZFileManagerFileTypeUnknown;
  }
}

void ZFileManager::contentsAtPath(ZSmartPtr<ZMutableData>& out, const ZString* path) {
  // readFile may set its result before it fails, so the buffer goes to a local first and the
  // caller gets null instead of incomplete data.
  ZSmartPtr<ZMutableData> data;
  out = readFile(path, data).failed() ? nullptr : data;
}

ZResult ZFileManager::readFile(const ZString* path, ZSmartPtr<ZMutableData>& out) {
  ZSmartPtr<ZFileHandle> handle;
  // Whole files are regular ones: a FIFO must not hold the open, and it
  // fails the seek below.
  ZResult result = ZFileHandlePosix::openForReadingWithoutWaiting(path, handle);
  if (result.failed()) return result;
  int64_t size = handle->seekToEnd();
  // A size of 2147483646 still passes and 2147483647 is refused. A failed seek arrives as a
  // negative size and takes the same exit.
  if (size < 0 || size > kMaxWholeFile) return kZResultFileTooLarge;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithLength(data, static_cast<uint64_t>(size));
  out = data;
  if (size == 0) return kZResultOK;
  result = handle->seek(0);
  if (result.failed()) return result;
  // A read may deliver less than asked (network file systems, signals).
  int64_t total = 0;
  while (total < size) {
    int64_t count = 0;
    result = handle->read(data->mutableBytes() + total, static_cast<uint64_t>(size - total),
                          &count);
    // The file ended before the size measured above. The bytes so far are judged by the total
    // check below, which answers kZResultFail; an end before the first byte is returned as
    // kZResultEOF.
    if (result == kZResultEOF && total > 0) break;
    if (result.failed()) return result;
    total += count;
  }
  if (total < size) {
    if (ZDebugLevel >= 3)
      debugPrintf("file read less bytes %lld than requested %lld", static_cast<long long>(total),
                  static_cast<long long>(size));
    return kZResultFail;
  }
  return kZResultOK;
}

ZResult ZFileManager::writeFile(const ZString* path, const ZData* data) {
  // -1 means that no mode was asked for, so an existing file's mode or the default applies.
  return writeFileWithMode(path, data, -1);
}

ZResult ZFileManager::writeFile(const ZString* path, const ZData* data, uint32_t permissions) {
  // Drops file type bits, so 0100600 becomes 0600, and keeps the value from being negative, which
  // would read as "no mode".
  return writeFileWithMode(path, data, permissions & 07777);
}

ZResult ZFileManager::writeFileWithMode(const ZString* path, const ZData* data,
                                        int64_t permissions) {
  const char* bytes = path ? path->fileSystemRepresentation() : nullptr;
  if (!data || !bytes || !*bytes) return kZResultFail;
  std::string target(bytes);

  // A link is written through, as opening it would; its target is replaced.
  struct stat info;
  if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved) {
      target = resolved;
      free(resolved);
    }
  }
  // Refills info from the final target, replacing what lstat said about a link. Owner and mode are
  // taken from it below, and only when exists is true.
  bool exists = stat(target.c_str(), &info) == 0;

  std::string temporary;
  // A mode set below comes after the file is in the folder: until then it is
  // the owner's alone, or another user could open it and read the data. A
  // new file without one gets the default less the creation mask.
  bool modeSetLater = permissions >= 0 || exists;
  int fd = createTemporaryBeside(target, temporary,
                                 modeSetLater ? S_IRUSR | S_IWUSR : kZFileManagerDefaultFileMode);
  // Callers get -1 for any failure, as for a file that cannot be opened; the
  // cause goes to the log.
  if (fd < 0) {
    zLog(kTag, this, 1, "writeFile(%s) error: %s.", target.c_str(),
         resultCodeText(resultFromLastErrno()));
    return kZResultFail;
  }
  ZResult result = kZResultOK;
  if (permissions >= 0) {
    // Unlike the mode given to open, this one is not reduced by the creation mask: 0666 stays 0666
    // under a mask of 022. A mode without write permission does no harm, as the descriptor is
    // already open for writing.
    if (fchmod(fd, static_cast<mode_t>(permissions)) != 0) result = resultFromLastErrno();
  } else if (exists) {
    // The replacement keeps what the old file had; the owner only where
    // the process may give it away.
    [[maybe_unused]] int owned = fchown(fd, info.st_uid, info.st_gid);
    if (fchmod(fd, info.st_mode & 07777) != 0) result = resultFromLastErrno();
  }
  if (result.succeeded()) result = writeAll(fd, data->bytes(), data->length());
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing data.
  if (result.succeeded() && fsync(fd) != 0) result = resultFromLastErrno();
  // Linux releases the descriptor even when close is interrupted, so EINTR is neither a failure
  // nor a reason to close again.
  if (::close(fd) != 0 && result.succeeded() && errno != EINTR) result = resultFromLastErrno();
  if (result.succeeded() && rename(temporary.c_str(), target.c_str()) != 0)
    result = resultFromLastErrno();
  if (result.failed()) {
    // Up to here the target has not been touched, so removing the temporary file restores the
    // folder.
    unlink(temporary.c_str());
    zLog(kTag, this, 1, "writeFile(%s) error: %s.", target.c_str(), resultCodeText(result));
    return kZResultFail;
  }
  synchronizeFolderOf(target);
  return kZResultOK;
}

bool ZFileManager::fileExistsAtPath(const ZString* path, bool* isDirectory) {
  return fileExists(path, true, isDirectory);
}

// Fallback answer; ZFileManagerPosix tests the item with lstat.
bool ZFileManager::isSymbolicLinkAtPath(const ZString*) { return false; }

ZResult ZFileManager::setAttributesOfItemAtPath(const ZDictionary*, const ZString*) {
  return kZResultFail;
}

void ZFileManager::enumeratorAtPath(ZSmartPtr<ZDirectoryEnumerator>& out, const ZString* path) {
  ZSmartPtr<ZDirectoryEnumerator> enumerator;
  // The argument order selects the overload: with the path first this calls the virtual form that
  // returns a result.
  out = enumeratorAtPath(path, enumerator).failed() ? nullptr : enumerator;
}

ZResult ZFileManager::copyItemAtPath(const ZString*, const ZString*) { return kZResultFail; }

ZResult ZFileManager::moveItemAtPath(const ZString*, const ZString*) { return kZResultFail; }

ZResult ZFileManager::createSymbolicLinkAtPath(const ZString*, const ZString*) {
  return kZResultFail;
}

ZResult ZFileManager::destinationOfSymbolicLinkAtPath(const ZString*, ZSmartPtr<ZString>&) {
  return kZResultNotImplemented;
}

ZResult ZFileManager::clearNodeFlagsAtPath(const ZString*, uint32_t) { return kZResultFail; }

ZResult ZFileManager::fileHandleForReadingAtPath(const ZString* path,
                                                 ZSmartPtr<ZFileHandle>& out) {
  // Uses the plain open, not the form without waiting that readFile relies on.
  return ZFileHandlePosix::openForReading(path, out);
}

ZResult ZFileManager::fileHandleForWritingAtPath(const ZString* path,
                                                 ZSmartPtr<ZFileHandle>& out) {
  return ZFileHandlePosix::openForWriting(path, out);
}

ZResult ZFileManager::fileHandleForAppendingAtPath(const ZString* path,
                                                   ZSmartPtr<ZFileHandle>& out) {
  return ZFileHandlePosix::openForAppending(path, out);
}

ZResult ZFileManager::startAccessingBookmark(const ZData*, ZSmartPtr<ZString>&) {
  return kZResultFail;
}

ZResult ZFileManager::stopAccessingBookmark(const ZData*) { return kZResultFail; }

ZResult ZFileManager::resolveBookmark(const ZData*, ZSmartPtr<ZString>&) { return kZResultFail; }

ZResult ZFileManager::createBookmark(const ZString*, ZSmartPtr<ZData>&) { return kZResultFail; }
