/*
 * Steps through one open directory stream and answers questions about the entry it stands on.
 * open() must succeed before nextObject() can yield anything, and each step drops what was kept
 * for the previous entry before recording the new one's raw name and type. fileType() answers from
 * that record alone, while fileSize() and fileAttributes() ask the file system on first use and
 * keep a successful answer until the next step.
 */
#include "foundation/ZDirectoryEnumeratorPosix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDirectoryEnumeratorPosix);

namespace {
const char kTag[] = "ZDirectoryEnumeratorPosix";

// DT_UNKNOWN, which some file systems report for their entries, lands in the default case: the
// type is then answered as unknown, with no stat to find out more.
const char* fileTypeForEntryType(unsigned char type) {
  switch (type) {
    case DT_FIFO:
      return kZFileManagerFileTypeFIFO;
    case DT_CHR:
      return kZFileManagerFileTypeCharacterSpecial;
    case DT_DIR:
      return kZFileManagerFileTypeDirectory;
    case DT_BLK:
      return kZFileManagerFileTypeBlockSpecial;
    case DT_REG:
      return kZFileManagerFileTypeRegular;
    case DT_LNK:
      return kZFileManagerFileTypeSymbolicLink;
    case DT_SOCK:
      return kZFileManagerFileTypeSocket;
    default:
      return kZFileManagerFileTypeUnknown;
  }
}
}  // namespace

void ZDirectoryEnumeratorPosix::create(ZSmartPtr<ZDirectoryEnumeratorPosix>& out,
                                       ZFileManager* manager) {
  out = new ZDirectoryEnumeratorPosix(manager);
}

ZDirectoryEnumeratorPosix::ZDirectoryEnumeratorPosix(ZFileManager* manager)
    : m_manager(manager) {}

ZDirectoryEnumeratorPosix::~ZDirectoryEnumeratorPosix() {
  if (m_directory && closedir(m_directory) != 0)
    zLog(kTag, this, 1, "closedir() error: %s.", resultCodeText(resultFromLastErrno()));
}

ZResult ZDirectoryEnumeratorPosix::open(const ZString* path) {
  const char* bytes = path ? path->fileSystemRepresentation() : nullptr;
  // A null path and an empty one are answered like a folder that does not exist.
  if (!bytes || !*bytes) return resultFromErrno(ENOENT);
  DIR* directory = opendir(bytes);
  if (!directory) return resultFromLastErrno();
  // The old stream is closed only once the new one is open, so a failed open() leaves the
  // enumerator on its earlier folder.
  if (m_directory) closedir(m_directory);
  m_directory = directory;
  // A copy, so that a mutable path changed by the caller later does not
  // move the entries' paths.
  ZSmartPtr<ZObject> copy;
  path->copy(copy);
  m_path = copy.cast<ZString>();
  return kZResultOK;
}

bool ZDirectoryEnumeratorPosix::nextObject(ZSmartPtr<ZObject>& out) {
  // Cleared before anything else, so that after the last entry, or without a stream, fileSize()
  // gives -1 and fileAttributes() gives null.
  out = nullptr;
  m_attributes = nullptr;
  m_name = nullptr;
  m_size = -1;
  m_hasEntry = false;
  if (!m_directory) return false;
  while (dirent* entry = readdir(m_directory)) {
    // Only the folder's own links carry these names, whatever type the file
    // system reports for them (some report none).
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The dirent may be overwritten by the next readdir(), so name and type are copied out. The
    // raw bytes are kept beside the ZString because fstatat() needs the name exactly as the file
    // system gave it.
    m_entryName = entry->d_name;
    m_entryType = entry->d_type;
    m_hasEntry = true;
    ZString::stringWithFileSystemRepresentation(m_name, m_entryName.data(), m_entryName.size());
    out = m_name.get();
    return static_cast<bool>(out);
  }
  return false;
}

int64_t ZDirectoryEnumeratorPosix::fileSize() {
  if (!m_hasEntry) return -1;
  // -1 also means "not asked yet", so a failed lookup is not remembered and the next call tries
  // again. A size of 0 counts as known.
  if (m_size < 0) {
    struct stat info;
    if (fstatat(dirfd(m_directory), m_entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      m_size = info.st_size;
  }
  return m_size;
}

void ZDirectoryEnumeratorPosix::fileType(ZSmartPtr<ZString>& out) {
  ZString::stringWithLiteral(out, m_hasEntry ? fileTypeForEntryType(m_entryType)
                                             : kZFileManagerFileTypeUnknown);
}

void ZDirectoryEnumeratorPosix::fileAttributes(ZSmartPtr<ZDictionary>& out) {
  out = nullptr;
  if (!m_hasEntry || !m_manager) return;
  // A null answer, as for an entry removed since it was listed, is not remembered either; the next
  // call asks the manager again.
  if (!m_attributes) {
    ZSmartPtr<ZString> itemPath;
    m_path->stringByAppendingPathComponent(itemPath, m_name);
    m_manager->attributesOfItemAtPath(m_attributes, itemPath, nullptr);
  }
  out = m_attributes;
}
