/*
 * Carries out the file manager's operations with direct Linux calls and registers the class that
 * does so. Paths pass through systemPath first, and system failures are turned from errno into a
 * ZResult. Copying is recursive: copyItem chooses by item type, copyFolder calls it again for the
 * entries, and attributes, owner, mode and times follow once the content is in place. Removal lets
 * fts find the items but deletes those below the root through folder descriptors. Attributes are
 * read and set under the same dictionary keys, with the Finder values kept in extended attributes;
 * a bookmark is simply a resolved path.
 */
#include "foundation/ZFileManagerPosix.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZDirectoryEnumeratorPosix.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileManagerPosix);

namespace {

const char kTag[] = "FileManagerPosix";
// Built during static initialisation, before main runs. It ties this class and its factory
// function to the abstract class's name, under which defaultManager asks for the singleton.
const ZClassRegistration gRegistration(ZFileManagerPosix::kClassName, ZFileManager::kClassName,
                                       &ZFileManagerPosix::createInstance);

// The "user." prefix is the name space Linux opens to ordinary processes; without it setting the
// attribute would be refused.
const char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";
const char kTextEncodingAttribute[] = "user.com.apple.TextEncoding";
// attributesOfItemAtPath hands these bytes out as two halves of 16.
constexpr size_t kFinderInfoLength = 32;
// The invisible bit of the Finder flags (bytes 8 and 9, big-endian).
constexpr uint16_t kFinderFlagInvisible = 0x4000;
// Limits the recursion between copyItem and copyFolder. Each folder level holds a stack frame and
// an open directory, so depth costs descriptors as well as memory. Depth 256 is still copied, 257
// fails with ELOOP.
constexpr int kMaxCopyDepth = 256;
constexpr size_t kCopyBufferSize = 64 * 1024;

// The path's bytes for the system; false for an invalid path.
bool systemPath(const ZString* path, std::string& out) {
  // On failure out stays as it was; createBookmark relies on that to tell an invalid path from one
  // that does not resolve.
  if (!path || path->length() == 0) return false;
  const char* bytes = path->fileSystemRepresentation();
  if (!bytes || !*bytes) return false;
  out = bytes;
  return true;
}

// Both paths of a copy or a move; the invalid one is logged.
bool systemPaths(const void* owner, const ZString* source, const ZString* destination,
                 std::string& from, std::string& to) {
  if (!systemPath(source, from)) {
    zLog(kTag, owner, 3, "sourcePath invalid!");
    return false;
  }
  if (!systemPath(destination, to)) {
    zLog(kTag, owner, 3, "destinationPath invalid!");
    return false;
  }
  return true;
}

const char* codeText(ZResult code) { return resultCodeText(code); }

void setString(ZMutableDictionary* dictionary, const char* key, const char* value) {
  ZSmartPtr<ZString> k, v;
  ZString::stringWithLiteral(k, key);
  ZString::stringWithLiteral(v, value);
  // The dictionary call takes the value first and the key second, the reverse of this helper's
  // parameters.
  dictionary->setObjectForKey(v, k);
}

void setObject(ZMutableDictionary* dictionary, const char* key, ZObject* value) {
  ZSmartPtr<ZString> k;
  ZString::stringWithLiteral(k, key);
  dictionary->setObjectForKey(value, k);
}

void setDate(ZMutableDictionary* dictionary, const char* key, const statx_timestamp& stamp) {
  ZSmartPtr<ZDate> date;
  // 1700000000 s and 500000000 ns become 1700000000.5. A double has 53 bits and such a number of
  // seconds uses 31 of them, so the fraction is good to about a quarter of a microsecond, not to
  // the nanosecond.
  ZDate::dateWithTimeIntervalSince1970(
      date, static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9);
  setObject(dictionary, key, date);
}

// The Finder information kept for the item, or 32 zero bytes.
void readFinderInfo(const std::string& path, uint8_t (&info)[kFinderInfoLength]) {
  // Zeroed first because a value is accepted only at exactly 32 bytes: a shorter one is ignored,
  // and a longer one does not fit the buffer and makes the call fail. Links end up with zeros too,
  // since Linux keeps no "user." attributes on them.
  std::memset(info, 0, sizeof info);
  uint8_t stored[kFinderInfoLength];
  if (lgetxattr(path.c_str(), kFinderInfoAttribute, stored, sizeof stored) ==
      static_cast<ssize_t>(sizeof stored))
    std::memcpy(info, stored, sizeof info);
}

// The number after the ';' of the stored encoding text, or 0.
uint32_t readTextEncodingHint(const std::string& path) {
  char text[64];
  // One byte is held back for the terminator, which attribute values do not carry. A text over 63
  // bytes makes the call fail and so gives 0.
  ssize_t length = lgetxattr(path.c_str(), kTextEncodingAttribute, text, sizeof text - 1);
  if (length <= 0) return 0;
  text[length] = '\0';
  const char* separator = std::strchr(text, ';');
  if (!separator) return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(separator + 1, &end, 10);
  // "name;1234" gives 1234. No digits after the separator, or a number beyond 32 bits, gives 0.
  if (errno != 0 || end == separator + 1 || value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

bool isDotName(const std::string& path) {
  // Trailing slashes are skipped before the last component is looked up: for "/a/.b//" the search
  // ends at "b", start lands on the dot and the answer is true. A path of slashes alone has no
  // name and gives false.
  std::string::size_type slash = path.find_last_not_of('/');
  if (slash == std::string::npos) return false;
  std::string::size_type start = path.rfind('/', slash);
  start = start == std::string::npos ? 0 : start + 1;
  return path[start] == '.';
}

// Linux keeps names of other name spaces (security, trusted, system) for
// the system; a name from a caller always lands among the user's.
std::string userAttributeName(const std::string& name) {
  // "user.note" stays as it is; "security.note" becomes "user.security.note".
  return name.compare(0, 5, "user.") == 0 ? name : "user." + name;
}

// "Operation not permitted" and the like, as the platform describes it.
void printPlatformError(int error) { std::fprintf(stderr, "%s\n", std::strerror(error)); }

// Declared ahead because copyFolder and copyItem call each other.
ZResult copyItem(const std::string& source, const std::string& destination, int depth);

// Best effort: an attribute that cannot be read or set is passed over and the copy still succeeds.
// Names outside "user." are left alone.
void copyExtendedAttributes(const std::string& source, const std::string& destination) {
  ssize_t size = llistxattr(source.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  // The first call asked for the size alone. If the list has grown since, this one fails and no
  // attributes are copied.
  size = llistxattr(source.c_str(), names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  // The list is a run of names, each ended by a zero byte, so the step is the name's length plus
  // one.
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const char* name = &names[at];
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t length = lgetxattr(source.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    // The extra byte keeps the buffer from having size zero, which lgetxattr would take as a
    // question about the length. It also means an empty value is read and copied like the others.
    value.resize(static_cast<size_t>(length) + 1);
    length = lgetxattr(source.c_str(), name, value.data(), value.size());
    if (length < 0) continue;
    lsetxattr(destination.c_str(), name, value.data(), static_cast<size_t>(length), 0);
  }
}

// Owner (where the process may give it), permissions and times, after the
// content so that writing does not change the times again.
void copyMetadata(const std::string& destination, const struct stat& info) {
  // The owner goes first, since a change of owner can clear the set-user-ID and set-group-ID bits
  // that chmod then puts back.
  [[maybe_unused]] int owned = lchown(destination.c_str(), info.st_uid, info.st_gid);
  // chmod follows links, so for a copied link it would change the item the link leads to.
  if (!S_ISLNK(info.st_mode)) chmod(destination.c_str(), info.st_mode & 07777);
  timespec times[2] = {info.st_atim, info.st_mtim};
  utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

ZResult copyFileData(const std::string& source, const std::string& destination) {
  // Without waiting in the open: a FIFO at either end (the source replaced
  // since it was looked at, or one in the destination's place) would hold
  // it until another process opened the other end.
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return resultFromLastErrno();
  // Truncated only once it is known not to be the source under another
  // name (or the same one), whose data would be gone before it was read.
  int out = ::open(destination.c_str(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (out < 0) {
    ZResult result = resultFromLastErrno();
    ::close(in);
    return result;
  }
  struct stat from, to;
  int failure = 0;
  // Equal device and inode numbers mean one file, for instance two hard links to it; that pair is
  // refused with EINVAL. A destination that is not a regular file is written to without being
  // truncated.
  if (fstat(in, &from) != 0 || fstat(out, &to) != 0)
    failure = errno;
  else if (!S_ISREG(from.st_mode) || (from.st_dev == to.st_dev && from.st_ino == to.st_ino))
    failure = EINVAL;
  else if (S_ISREG(to.st_mode) && ftruncate(out, 0) != 0)
    failure = errno;
  // The error was kept in failure because the two closes may overwrite errno.
  if (failure != 0) {
    ::close(in);
    ::close(out);
    return resultFromErrno(failure);
  }
  ZResult result = kZResultOK;
  std::vector<uint8_t> buffer(kCopyBufferSize);
  while (result.succeeded()) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      result = resultFromLastErrno();
      break;
    }
    if (got == 0) break;
    // write may take less than it was offered, so done advances by what was accepted. After EINTR
    // nothing is added and the same bytes are offered again.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        result = resultFromLastErrno();
        // Leaves the inner loop alone; the outer one then stops because result has failed.
        break;
      }
      done += put;
    }
  }
  ::close(in);
  // Some file systems report a delayed write error at close, so a copy counts as good only after
  // it. An earlier error is kept in preference.
  if (::close(out) != 0 && result.succeeded() && errno != EINTR) result = resultFromLastErrno();
  return result;
}

ZResult copyFolder(const std::string& source, const std::string& destination, int depth) {
  // 0700 lets the owner fill the folder whatever the source's mode is; copyMetadata sets the real
  // mode once the entries are in.
  if (mkdir(destination.c_str(), 0700) != 0) {
    // Saved before the stat calls below can change errno. An existing folder is merged into, while
    // other failures are reported with the error of mkdir.
    int failure = errno;
    // The caller's destination may be a link to the folder to merge into;
    // a link below it would lead the merge out of that folder.
    struct stat existing;
    int status = depth == 0 ? stat(destination.c_str(), &existing)
                            : lstat(destination.c_str(), &existing);
    if (failure != EEXIST || status != 0 || !S_ISDIR(existing.st_mode))
      return resultFromErrno(failure);
  }
  DIR* directory = opendir(source.c_str());
  if (!directory) return resultFromLastErrno();
  ZResult result = kZResultOK;
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    result = copyItem(source + "/" + entry->d_name, destination + "/" + entry->d_name, depth + 1);
    // The first failure ends the folder's copy. What was copied before it stays in place.
    if (result.failed()) break;
  }
  closedir(directory);
  return result;
}

ZResult copyItem(const std::string& source, const std::string& destination, int depth) {
  if (depth > kMaxCopyDepth) return resultFromErrno(ELOOP);
  struct stat info;
  // lstat, so that a link is copied as a link and the recursion does not follow it elsewhere.
  if (lstat(source.c_str(), &info) != 0) return resultFromLastErrno();
  ZResult result = kZResultOK;
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      result = copyFileData(source, destination);
      break;
    case S_IFDIR:
      result = copyFolder(source, destination, depth);
      break;
    case S_IFLNK: {
      // One byte more than the link's stated length reveals growth: for a length of 10 the buffer
      // has 11, and a result of 11 means the content may have been cut. Some links, such as those
      // in /proc, state a length of 0; for them PATH_MAX is used.
      std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
      ssize_t length = readlink(source.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size())
        return resultFromErrno(length < 0 ? errno : ENAMETOOLONG);
      target[static_cast<size_t>(length)] = '\0';
      // An item in the way is removed and the link tried once more, unless it is a folder, which
      // is left alone and fails the copy.
      if (symlink(target.data(), destination.c_str()) != 0) {
        struct stat existing;
        if (errno != EEXIST || lstat(destination.c_str(), &existing) != 0 ||
            S_ISDIR(existing.st_mode) || unlink(destination.c_str()) != 0 ||
            symlink(target.data(), destination.c_str()) != 0)
          return resultFromErrno(errno);
      }
      break;
    }
    case S_IFIFO:
      // Unlike a link, a FIFO does not replace an existing item; the copy then fails with EEXIST.
      if (mkfifo(destination.c_str(), 0600) != 0) return resultFromLastErrno();
      break;
    default:
      // Sockets and devices are not copied. Since copyFolder stops at the first failure, one of
      // them ends the copy of the folder around it.
      return resultFromErrno(EOPNOTSUPP);
  }
  if (result.failed()) return result;
  // The attributes come before the mode, because a mode without write permission would block
  // setting them. For a folder both come after its entries, whose creation would otherwise change
  // its modification time again.
  copyExtendedAttributes(source, destination);
  copyMetadata(destination, info);
  return kZResultOK;
}

// True when path lies inside folder (or is it), both resolved. An existing
// path is resolved whole: a link there leads where the copy would write.
bool liesWithin(const std::string& path, const std::string& folder) {
  // Both sides are compared as resolved absolute paths, so links and ".." cannot hide the
  // relation. A folder that does not resolve counts as not containing the path.
  char* resolvedFolder = realpath(folder.c_str(), nullptr);
  if (!resolvedFolder) return false;
  std::string parent = path;
  std::string::size_type slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  char* resolvedPath = realpath(path.c_str(), nullptr);
  // The destination of a copy often does not exist yet; its parent, where it would be created,
  // then stands in for it.
  if (!resolvedPath) resolvedPath = realpath(parent.c_str(), nullptr);
  bool within = false;
  if (resolvedPath) {
    std::string f(resolvedFolder), p(resolvedPath);
    // The added slash keeps a neighbour with the same beginning apart: with folder "/a", "/a/b"
    // matches "/a/" and "/ab" does not.
    within = p == f || p.compare(0, f.size() + 1, f + "/") == 0;
    free(resolvedPath);
  }
  free(resolvedFolder);
  return within;
}

}  // namespace

ZObject* ZFileManagerPosix::createInstance() { return new ZFileManagerPosix; }

bool ZFileManagerPosix::fileExists(const ZString* path, bool followLinks, bool* isDirectory) {
  std::string bytes;
  if (!systemPath(path, bytes)) return false;
  struct stat info;
  // With followLinks a dangling link counts as missing; without it the link itself is found.
  // isDirectory is written only when the answer is true, so callers must not read it after false.
  int status = followLinks ? stat(bytes.c_str(), &info) : lstat(bytes.c_str(), &info);
  if (status != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool ZFileManagerPosix::isSymbolicLinkAtPath(const ZString* path) {
  std::string bytes;
  if (!systemPath(path, bytes)) {
    zLog(kTag, this, 3, "path invalid!");
    return false;
  }
  struct stat info;
  if (lstat(bytes.c_str(), &info) != 0) {
    zLog(kTag, this, 3, "lstat() error: %s.", codeText(resultFromLastErrno()));
    return false;
  }
  return S_ISLNK(info.st_mode);
}

// The two forms treat an existing folder differently: with intermediates it is a success, without
// them the EEXIST of mkdir is returned as an error.
ZResult ZFileManagerPosix::createDirectory(const ZString* path, bool withIntermediates,
                                           const ZDictionary* attributes) {
  ZSmartPtr<ZArray> components;
  if (path) path->pathComponents(components);
  if (!components || components->count() == 0) return kZResultInvalidArguments;

  // mkdir reduces this by the creation mask: 0777 under a mask of 022 creates 0755.
  mode_t mode = 0777;
  if (attributes) {
    ZSmartPtr<ZString> key;
    ZString::stringWithLiteral(key, kZFilePosixPermissions);
    ZSmartPtr<ZNumber> number;
    attributes->numberForKey(number, key);
    if (number) mode = static_cast<mode_t>(number->unsignedLongLongValue() & 0xFFFF);
  }

  std::string bytes;
  if (!withIntermediates) {
    if (!systemPath(path, bytes)) return kZResultInvalidArguments;
    if (mkdir(bytes.c_str(), mode) != 0) {
      ZResult result = resultFromLastErrno();
      zLog(kTag, this, 1, "mkdir(%s) 1 error: %s.", bytes.c_str(), codeText(result));
      return result;
    }
    return kZResultOK;
  }

  // Finds the deepest part that already exists. With components A, B, C and only A present,
  // current moves to A/B, the test fails, and next is left at 2, the index of C. The loop below
  // then creates A/B and A/B/C.
  ZSmartPtr<ZString> current = zCast<ZString>(components->objectAtIndexUnretained(0));
  uint64_t next = 1;
  bool isDirectory = false;
  bool exists = fileExists(current, true, &isDirectory);
  while (exists && isDirectory && next < components->count()) {
    ZSmartPtr<ZString> longer;
    current->stringByAppendingPathComponent(
        longer, zCast<ZString>(components->objectAtIndexUnretained(next++)));
    current = longer;
    exists = fileExists(current, true, &isDirectory);
  }
  // Reached either with the whole path present as folders, or with something in the way that is
  // not a folder.
  if (exists) return isDirectory ? kZResultOK : kZResultFail;

  // Every folder created gets the requested permissions, not only the
  // first, so that a private folder's subfolders stay private too.
  bool first = true;
  while (true) {
    if (!systemPath(current, bytes)) return kZResultInvalidArguments;
    // The mode must leave the owner write and search permission, or an ordinary process cannot
    // create the next level inside this one.
    if (mkdir(bytes.c_str(), mode) != 0) {
      ZResult result = resultFromLastErrno();
      struct stat info;
      // Another thread or process may have made it meanwhile.
      if (!(errno == EEXIST && stat(bytes.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        zLog(kTag, this, 1, first ? "mkdir(%s) 1 error: %s." : "mkdir(%s) 2 error: %s.",
             bytes.c_str(), codeText(result));
        return result;
      }
    }
    first = false;
    if (next >= components->count()) return kZResultOK;
    ZSmartPtr<ZString> longer;
    current->stringByAppendingPathComponent(
        longer, zCast<ZString>(components->objectAtIndexUnretained(next++)));
    current = longer;
  }
}

ZResult ZFileManagerPosix::removeItemAtPath(const ZString* path) {
  std::string bytes;
  if (!systemPath(path, bytes)) {
    zLog(kTag, this, 3, "path invalid!");
    return kZResultInvalidArguments;
  }
  // The item itself decides, so that a dangling link can be removed too.
  struct stat info;
  if (lstat(bytes.c_str(), &info) != 0) {
    zLog(kTag, this, 3, "item not found.");
    return kZResultFileNotFound;
  }
  if (!S_ISDIR(info.st_mode)) {
    // Files and links need no walk. A link is removed itself; its target stays.
    if (remove(bytes.c_str()) != 0) {
      ZResult result = resultFromLastErrno();
      zLog(kTag, this, 1, "remove() error: %s.", codeText(result));
      return result;
    }
    return kZResultOK;
  }

  // fts_open takes a null-terminated list of writable strings.
  char* roots[] = {bytes.data(), nullptr};
  // No change of the working folder: other threads share it. The walk then
  // goes by paths, and a folder swapped for a link while it is walked would
  // lead a removal by path out of the tree; so each item is removed
  // relative to its folder, opened without following a link and checked
  // to be the folder the walk found.
  FTS* tree = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (!tree) return resultFromLastErrno();
  std::vector<int> folders;  // by level: the folder being emptied, or -1
  // Closes the descriptors of this level and the deeper ones and drops their slots, so folders
  // holds just the chain above the current entry.
  auto closeFrom = [&folders](size_t level) {
    for (size_t i = level; i < folders.size(); ++i)
      if (folders[i] >= 0) ::close(folders[i]);
    if (level < folders.size()) folders.resize(level);
  };
  // Exit for every return once the tree is open. The code is computed as the argument, before the
  // closes here can change errno.
  auto finish = [&](ZResult code) {
    closeFrom(0);
    fts_close(tree);
    return code;
  };
  ZResult result = kZResultOK;
  while (FTSENT* entry = fts_read(tree)) {
    const size_t level = static_cast<size_t>(entry->fts_level);
    // The root has level 0 and its entries level 1. In a root T holding d/f, the file f is at
    // level 2 and is removed through folders[1], the descriptor of d.
    const int parent = level > 0 && level - 1 < folders.size() ? folders[level - 1] : -1;
    switch (entry->fts_info) {
      case FTS_D: {
        closeFrom(level);
        // O_PATH needs no read permission on the folder and is enough as a base for openat and
        // unlinkat.
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        int fd = level == 0    ? ::open(entry->fts_accpath, flags)
                 : parent >= 0 ? openat(parent, entry->fts_name, flags | O_NOFOLLOW)
                               : -1;
        struct stat opened;
        // Device and inode number must match what the walk recorded, otherwise the name now leads
        // to another folder.
        if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != entry->fts_statp->st_dev ||
                        opened.st_ino != entry->fts_statp->st_ino)) {
          ::close(fd);
          fd = -1;
        }
        if (fd < 0) {
          // Replaced since the walk saw it: what it holds is not the tree's.
          zLog(kTag, this, 3, "err");
          result = kZResultFail;
          // Keeps the walk out of its contents; the -1 stored below also bars removals through
          // this level.
          fts_set(tree, entry, FTS_SKIP);
        }
        folders.resize(level + 1, -1);
        folders[level] = fd;
        break;
      }
      case FTS_DNR:
        closeFrom(level);
        zLog(kTag, this, 3, "dnr");
        // The walk goes on past a folder it cannot read, and the code is returned at the end
        // unless a failed removal ends the walk first.
        result = kZResultNoPermission;
        break;
      case FTS_DP: {
        closeFrom(level);
        // fts reports a folder a second time after its contents, when it should be empty. Its own
        // descriptor is closed by now, but its parent's is still open. Without a parent the comma
        // expression sets errno, so that the shared failure branch has an error to report.
        int status = level == 0    ? rmdir(entry->fts_accpath)
                     : parent >= 0 ? unlinkat(parent, entry->fts_name, AT_REMOVEDIR)
                                   : (errno = ENOENT, -1);
        if (status != 0) {
          zLog(kTag, this, 3, "failed to remove dir %d", status);
          return finish(resultFromLastErrno());
        }
        break;
      }
      case FTS_ERR:
      case FTS_NS:
        zLog(kTag, this, 3, "err");
        result = kZResultFail;
        break;
      case FTS_F:
      case FTS_SL:
      case FTS_SLNONE:
      case FTS_DEFAULT: {
        int status = parent >= 0 ? unlinkat(parent, entry->fts_name, 0) : (errno = ENOENT, -1);
        if (status != 0) {
          zLog(kTag, this, 3, "failed to unlink %d", status);
          return finish(resultFromLastErrno());
        }
        break;
      }
      default:
        break;
    }
  }
  return finish(result);
}

void ZFileManagerPosix::attributesOfItemAtPath(ZSmartPtr<ZDictionary>& out, const ZString* path,
                                               ZSmartPtr<ZError>* error) {
  out = nullptr;
  std::string bytes;
  struct statx info;
  int status = -1;
  if (!systemPath(path, bytes)) {
    errno = ENOENT;
  } else {
    // statx is used because stat has no field for the birth time. The flag makes a link describe
    // itself.
    status = statx(AT_FDCWD, bytes.c_str(), AT_SYMLINK_NOFOLLOW,
                   STATX_BASIC_STATS | STATX_BTIME, &info);
  }
  if (status != 0) {
    if (error) ZError::errorWithCode(*error, resultFromLastErrno(), nullptr);
    return;
  }

  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::dictionary(attributes);
  setString(attributes, kZFileManagerFileType, fileTypeForMode(info.stx_mode));
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithLongLong(number, static_cast<int64_t>(info.stx_size));
  setObject(attributes, kZFileManagerFileSize, number);
  // Without a birth time the last content change is the best bound there is.
  setDate(attributes, kZFileManagerFileCreationDate,
          (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
  setDate(attributes, kZFileManagerAttributeModificationDate, info.stx_ctime);
  setDate(attributes, kZFileManagerFileModificationDate, info.stx_mtime);
  setDate(attributes, kZFileManagerAccessDate, info.stx_atime);
  ZNumber::numberWithUnsignedInt(number, info.stx_uid);
  setObject(attributes, kZFileOwnerAccountID, number);
  ZNumber::numberWithUnsignedInt(number, info.stx_gid);
  setObject(attributes, kZFileGroupOwnerAccountID, number);
  // The whole mode word, type bits included: a regular file with 0644 gives 0100644, or 33188. A
  // reader that wants the permissions alone masks with 07777.
  ZNumber::numberWithUnsignedInt(number, info.stx_mode);
  setObject(attributes, kZFilePosixPermissions, number);

  uint8_t finderInfo[kFinderInfoLength];
  readFinderInfo(bytes, finderInfo);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, finderInfo, 16);
  setObject(attributes, kZFileManagerMacOSXFinderInfo, data);
  ZData::dataWithBytes(data, finderInfo + 16, 16);
  setObject(attributes, kZFileManagerMacOSXFinderXInfo, data);
  ZNumber::numberWithUnsignedInt(number, readTextEncodingHint(bytes));
  setObject(attributes, kZFileManagerMacOSXTextEncodingHint, number);

  // Bytes 0x40 and 0x00 make 0x4000, the invisible bit. Either this bit or a leading dot marks the
  // item hidden, so clearing the bit does not unhide a dot name.
  uint16_t finderFlags = static_cast<uint16_t>(finderInfo[8] << 8 | finderInfo[9]);
  ZNumber::numberWithBool(number, isDotName(bytes) || (finderFlags & kFinderFlagInvisible));
  setObject(attributes, kZFileManagerHidden, number);
  // Set last, so the caller sees a full dictionary or null.
  out = attributes.get();
}

ZResult ZFileManagerPosix::setAttributesOfItemAtPath(const ZDictionary* attributes,
                                                     const ZString* path) {
  std::string bytes;
  if (!attributes || !systemPath(path, bytes)) return kZResultFail;
  // A failed chmod or chown is recorded here and the loop goes on, a later failure replacing an
  // earlier one. Failures of extended attributes, dates and the hidden flag are logged and leave
  // the result alone. A value of the wrong type for permissions, owner or dates returns at once,
  // with the entries handled before it already applied.
  ZResult result = kZResultOK;
  ZDictionaryIterator iterator(attributes, true);
  ZSmartPtr<ZObject> keyObject, value;
  while (iterator.nextKeyAndValue(keyObject, value)) {
    ZString* key = zCast<ZString>(keyObject.get());
    if (!key) continue;
    std::string name = key->stdString();
    ZNumber* number = zCast<ZNumber>(value.get());
    if (name == kZFilePosixPermissions) {
      if (!number) return kZResultInvalidArguments;
      if (chmod(bytes.c_str(), static_cast<mode_t>(number->unsignedLongLongValue() & 0xFFFF)) != 0)
        result = resultFromLastErrno();
    } else if (name == kZFileOwnerAccountID || name == kZFileGroupOwnerAccountID) {
      if (!number) return kZResultInvalidArguments;
      // chown leaves an id given as -1 unchanged, so owner and group can be set independently.
      uid_t user = static_cast<uid_t>(-1);
      gid_t group = static_cast<gid_t>(-1);
      if (name == kZFileOwnerAccountID)
        user = number->unsignedIntValue();
      else
        group = number->unsignedIntValue();
      if (chown(bytes.c_str(), user, group) != 0) result = resultFromLastErrno();
    } else if (name == kZFileManagerMacOSXExtendedAttribute) {
      ZDictionary* entry = zCast<ZDictionary>(value.get());
      ZSmartPtr<ZString> itemKey, itemValue, attributeKey, attributeValue;
      ZString::stringWithLiteral(itemKey, "key");
      ZString::stringWithLiteral(itemValue, "value");
      if (entry) {
        entry->objectForKeyAs(attributeKey, itemKey);
        entry->objectForKeyAs(attributeValue, itemValue);
      }
      // A value that is not a dictionary leaves both strings null, so this one test covers it as
      // well as a missing "key" or "value".
      if (!attributeKey || !attributeValue) return kZResultInvalidArguments;
      std::string attributeName = userAttributeName(attributeKey->stdString());
      std::string text = attributeValue->stdString();
      if (setxattr(bytes.c_str(), attributeName.c_str(), text.data(), text.size(), 0) != 0)
        zLog(kTag, this, 1, "setxattr() failed with %s.", codeText(resultFromLastErrno()));
    } else if (name == kZFileManagerFileCreationDate || name == kZFileManagerFileModificationDate ||
               name == kZFileManagerAttributeModificationDate) {
      ZDate* date = zCast<ZDate>(value.get());
      if (!date) return kZResultInvalidArguments;
      int failure = 0;
      if (name == kZFileManagerFileModificationDate) {
        double seconds = date->timeIntervalSince1970();
        timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is.
        times[0].tv_nsec = UTIME_OMIT;
        // Not a number, or beyond what a time_t holds: no time to give.
        if (!(std::fabs(seconds) < 9.2e18)) {
          failure = EINVAL;
        } else {
          times[1].tv_sec = static_cast<time_t>(seconds);
          long nanoseconds =
              static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
          // The cast rounds towards zero, but tv_nsec must not be negative. For -1.25 it gives -1
          // s and -250000000 ns, corrected here to -2 s and 750000000 ns.
          if (nanoseconds < 0) {
            --times[1].tv_sec;
            nanoseconds += 1000000000L;
          }
          times[1].tv_nsec = nanoseconds;
          if (utimensat(AT_FDCWD, bytes.c_str(), times, 0) != 0) failure = errno;
        }
      } else {
        // Linux keeps no settable birth time, and the change time is the
        // kernel's alone.
        failure = EOPNOTSUPP;
      }
      // A date that cannot be set is logged and printed, but does not change the result.
      if (failure != 0) {
        zLog(kTag, this, 1, "%s",
             name == kZFileManagerFileCreationDate
                 ? "CFURLSetResourcePropertyForKey(kCFURLCreationDateKey) failed:"
             : name == kZFileManagerFileModificationDate
                 ? "CFURLSetResourcePropertyForKey(kCFURLContentModificationDateKey) failed:"
                 : "CFURLSetResourcePropertyForKey(kCFURLAttributeModificationDateKey) failed:");
        printPlatformError(failure);
      }
    } else if (name == kZFileManagerHidden) {
      bool hidden = number && number->boolValue();
      uint8_t finderInfo[kFinderInfoLength];
      // Read, changed and written back whole to preserve the other Finder bits: flags 0x0100
      // become 0x4100 when hidden, stored as 0x41 and 0x00.
      readFinderInfo(bytes, finderInfo);
      uint16_t flags = static_cast<uint16_t>(finderInfo[8] << 8 | finderInfo[9]);
      flags = hidden ? (flags | kFinderFlagInvisible) : (flags & ~kFinderFlagInvisible);
      finderInfo[8] = static_cast<uint8_t>(flags >> 8);
      finderInfo[9] = static_cast<uint8_t>(flags);
      if (lsetxattr(bytes.c_str(), kFinderInfoAttribute, finderInfo, sizeof finderInfo, 0) != 0) {
        int failure = errno;
        zLog(kTag, this, 1, "CFURLSetResourcePropertyForKey(kCFURLIsHiddenKey) failed:");
        printPlatformError(failure);
      }
    } else {
      // Unknown keys are no error. Keys this method does not set, such as the file size, end here
      // too when a dictionary from attributesOfItemAtPath is passed back.
      const char* text = key->UTF8String();
      zLog(kTag, this, 1, "setAttributesOfItemAtPath: unknown attribute: [%s].",
           text ? text : "NULL");
    }
  }
  return result;
}

void ZFileManagerPosix::contentsOfDirectoryAtPath(ZSmartPtr<ZMutableArray>& out,
                                                  const ZString* path, ZSmartPtr<ZError>* error) {
  out = nullptr;
  std::string bytes;
  DIR* directory = nullptr;
  if (systemPath(path, bytes))
    directory = opendir(bytes.c_str());
  else
    errno = ENOENT;
  if (!directory) {
    // Saved first, since logging may change errno.
    int failure = errno;
    zLog(kTag, this, 3, "opendir err %d", failure);
    if (error) {
      ZResult code = resultFromErrno(failure);
      // A caller that asked for an error must not receive a success code, so kZResultOK is
      // replaced.
      ZError::errorWithCode(*error, code == kZResultOK ? kZResultFail : code, nullptr);
    }
    return;
  }
  ZSmartPtr<ZMutableArray> names;
  ZMutableArray::create(names);
  // Names come in the order readdir delivers them, which is not sorted. One that yields no string
  // is left out.
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ZSmartPtr<ZString> name;
    ZString::stringWithFileSystemRepresentation(name, entry->d_name, std::strlen(entry->d_name));
    if (name) names->addObject(name);
  }
  if (closedir(directory) != 0)
    zLog(kTag, this, 1, "closedir() error: %s.", codeText(resultFromLastErrno()));
  out = names;
}

ZResult ZFileManagerPosix::enumeratorAtPath(const ZString* path,
                                            ZSmartPtr<ZDirectoryEnumerator>& out) {
  ZSmartPtr<ZDirectoryEnumeratorPosix> enumerator;
  ZDirectoryEnumeratorPosix::create(enumerator, this);
  ZResult result = enumerator->open(path);
  // On failure out keeps its former value.
  if (result.succeeded()) out = enumerator.get();
  return result;
}

ZResult ZFileManagerPosix::copyItemAtPath(const ZString* source, const ZString* destination) {
  std::string from, to;
  if (!systemPaths(this, source, destination, from, to)) return kZResultInvalidArguments;
  ZResult result;
  struct stat info;
  // A folder copied into itself would grow while it is walked.
  if (lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && liesWithin(to, from))
    result = resultFromErrno(EINVAL);
  else
    result = copyItem(from, to, 0);
  if (result.failed()) zLog(kTag, this, 1, "copyfile() error: %s.", codeText(result));
  return result;
}

ZResult ZFileManagerPosix::moveItemAtPath(const ZString* source, const ZString* destination) {
  std::string from, to;
  if (!systemPaths(this, source, destination, from, to)) return kZResultInvalidArguments;
  // rename replaces an existing file in one step, but does not cross file systems: that fails with
  // EXDEV and there is no fallback to copying.
  if (rename(from.c_str(), to.c_str()) != 0) {
    ZResult result = resultFromLastErrno();
    zLog(kTag, this, 1, "rename() error: %s.", codeText(result));
    return result;
  }
  return kZResultOK;
}

ZResult ZFileManagerPosix::createSymbolicLinkAtPath(const ZString* path,
                                                    const ZString* destination) {
  std::string link, target;
  if (!systemPath(path, link)) {
    zLog(kTag, this, 3, "path invalid!");
    return kZResultInvalidArguments;
  }
  if (!systemPath(destination, target)) {
    zLog(kTag, this, 2, "linkToPath invalid!");
    return kZResultInvalidArguments;
  }
  // The target need not exist. Unlike in copyItem, an item already at the link's path is not
  // replaced.
  if (symlink(target.c_str(), link.c_str()) != 0) {
    ZResult result = resultFromLastErrno();
    zLog(kTag, this, 1, "symlink() error: %s.", codeText(result));
    return result;
  }
  return kZResultOK;
}

ZResult ZFileManagerPosix::destinationOfSymbolicLinkAtPath(const ZString* path,
                                                           ZSmartPtr<ZString>& out) {
  std::string link;
  if (!systemPath(path, link)) {
    zLog(kTag, this, 3, "path invalid!");
    return kZResultFail;
  }
  // A content that fills the buffer may have been cut: refused rather than
  // answered short.
  char target[PATH_MAX];
  ssize_t length = readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminator, so the length travels with the bytes. With PATH_MAX at 4096,
  // contents up to 4095 bytes are accepted.
  if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
    ZResult result = length < 0 ? resultFromLastErrno() : resultFromErrno(ENAMETOOLONG);
    zLog(kTag, this, 1, "readlink() error: %s.", codeText(result));
    return result;
  }
  ZString::stringWithFileSystemRepresentation(out, target, static_cast<size_t>(length));
  return kZResultOK;
}

// The flag argument is ignored: the immutable and the append-only flag are cleared together.
ZResult ZFileManagerPosix::clearNodeFlagsAtPath(const ZString* path, uint32_t) {
  std::string bytes;
  int fd = -1;
  if (systemPath(path, bytes)) fd = ::open(bytes.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    zLog(kTag, this, 1, "FSPathMakeRef() failed with %d.", static_cast<int>(resultFromLastErrno()));
    return kZResultFail;
  }
  ZResult result = kZResultOK;
  int flags = 0;
  // A file system without these flags has nothing locked.
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
    // The set call replaces the whole flag word, so the other flags read above are sent back with
    // it. Linux lets only a privileged process clear these two.
    flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      zLog(kTag, this, 1, "FSSetCatalogInfo() failed with %d.",
           static_cast<int>(resultFromLastErrno()));
      result = kZResultFail;
    }
  }
  ::close(fd);
  return result;
}

ZResult ZFileManagerPosix::createBookmark(const ZString* path, ZSmartPtr<ZData>& bookmark) {
  std::string bytes;
  char* resolved = systemPath(path, bytes) ? realpath(bytes.c_str(), nullptr) : nullptr;
  if (!resolved) {
    zLog(kTag, this, 1, "sandboxBookmarkDataForPath error: %s.",
         std::strerror(bytes.empty() ? EINVAL : errno));
    return kZResultFail;
  }
  // The bookmark is the absolute path without a terminator, taken after links are resolved. It
  // records a place, not an item, so it does not follow a later move.
  ZData::dataWithBytes(bookmark, resolved, std::strlen(resolved));
  free(resolved);
  return kZResultOK;
}

ZResult ZFileManagerPosix::resolveBookmark(const ZData* bookmark, ZSmartPtr<ZString>& path) {
  // Accepts what createBookmark can produce: an absolute path shorter than PATH_MAX, with no zero
  // byte that would cut it short in the system call. The item must also still exist.
  if (!bookmark || bookmark->length() == 0 || bookmark->length() >= PATH_MAX) return kZResultFail;
  std::string bytes(reinterpret_cast<const char*>(bookmark->bytes()), bookmark->length());
  if (bytes[0] != '/' || bytes.find('\0') != std::string::npos) return kZResultFail;
  struct stat info;
  if (lstat(bytes.c_str(), &info) != 0) return kZResultFail;
  ZString::stringWithFileSystemRepresentation(path, bytes.data(), bytes.size());
  return path ? kZResultOK : kZResultFail;
}

ZResult ZFileManagerPosix::startAccessingBookmark(const ZData* bookmark,
                                                  ZSmartPtr<ZString>& path) {
  // No access right is taken or counted here; starting just means resolving the path again.
  return resolveBookmark(bookmark, path);
}

ZResult ZFileManagerPosix::stopAccessingBookmark(const ZData* bookmark) {
  // There is nothing to release. The bookmark is resolved once more and the path dropped, so
  // stopping fails if the item has gone meanwhile.
  ZSmartPtr<ZString> path;
  return resolveBookmark(bookmark, path);
}
