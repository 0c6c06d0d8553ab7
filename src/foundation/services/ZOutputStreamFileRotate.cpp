#include "foundation/services/ZOutputStreamFileRotate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/ZDebug.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"

Z_CLASS_NAME_DEF(ZOutputStreamFileRotate);

namespace {

// The size of the regular file open on the descriptor; -1 for anything
// else (a device or a pipe cannot be cut back).
off_t regularFileSize(int descriptor) {
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

}  // namespace

ZOutputStreamFileRotate::ZOutputStreamFileRotate() { ZFileManager::defaultManager(m_fileManager); }

ZOutputStreamFileRotate::~ZOutputStreamFileRotate() = default;

ZResult ZOutputStreamFileRotate::open(const ZURL* url, int64_t maxSize, int64_t maxFiles) {
  ZSmartPtr<ZString> path;
  if (url) url->path(path);
  if (!path || path->length() == 0) return kZResultFail;
  return openPath(path, maxSize, maxFiles);
}

ZResult ZOutputStreamFileRotate::openPath(const ZString* path, int64_t maxSize,
                                          int64_t maxFiles) {
  pthread_mutex_lock(&m_streamMutex);
  m_path = const_cast<ZString*>(path);
  m_maxSize = maxSize;
  m_maxFiles = maxFiles;
  m_retryRotationAt = 0;
  setFile(nullptr, -1);
  ZResult result = openFile();
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}

void ZOutputStreamFileRotate::olderName(ZSmartPtr<ZString>& out, int64_t n) const {
  ZString::stringWithCFormat(out, "%N.%lld", m_path.get(), static_cast<long long>(n));
}

ZResult ZOutputStreamFileRotate::createFile() {
  // The log holds what the program did: only its user may read it.
  const char* fsPath = m_path ? m_path->fileSystemRepresentation() : nullptr;
  int fd = fsPath && *fsPath ? ::open(fsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  if (fd < 0) return kZResultFail;
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::handleWithDescriptor(handle, fd, true);
  ZSmartPtr<ZFileOutputStream> file;
  ZFileOutputStream::streamWithFileHandle(file, handle);
  setFile(file, fd);
  m_currentSize = 0;
  m_retryRotationAt = 0;
  return kZResultOK;
}

ZResult ZOutputStreamFileRotate::openFile() {
  if (!m_path || m_path->length() == 0 || !m_fileManager) return kZResultFail;
  ZSmartPtr<ZDictionary> attributes;
  m_fileManager->attributesOfItemAtPath(attributes, m_path, nullptr);
  if (!attributes) return createFile();

  ZSmartPtr<ZString> sizeKey;
  ZString::stringWithUTF8String(sizeKey, kZFileManagerFileSize);
  ZSmartPtr<ZNumber> size;
  attributes->numberForKey(size, sizeKey);
  m_currentSize = size ? size->longLongValue() : 0;
  ZSmartPtr<ZFileHandle> handle;
  if (ZFileHandlePosix::openForAppending(m_path, handle).failed()) return kZResultFail;
  ZSmartPtr<ZFileOutputStream> file;
  ZFileOutputStream::streamWithFileHandle(file, handle);
  setFile(file, handle->descriptor());
  return rotateIfNeeded();
}

void ZOutputStreamFileRotate::setFile(ZFileOutputStream* file, int descriptor) {
  // Told before the old file closes: a crash handler never writes to a
  // descriptor number that a new file could be given meanwhile.
  m_descriptor.store(file ? descriptor : -1, std::memory_order_release);
  m_file = file;
}

ZResult ZOutputStreamFileRotate::rotateIfNeeded() {
  if (m_currentSize <= m_maxSize || m_currentSize < m_retryRotationAt) return kZResultOK;
  // The file stays open until it is moved: a rotation that fails leaves it
  // taking the lines rather than losing them.
  ZResult result = shiftOlderFiles(1);
  if (result == kZResultOK) {
    ZSmartPtr<ZString> first;
    olderName(first, 1);
    result = m_fileManager->moveItemAtPath(m_path, first);
  }
  if (result != kZResultOK && !m_fileManager->fileExistsAtPath(m_path, nullptr)) {
    // Removed or moved away behind our back: writing on would lose every
    // line for good, as the rotation can never move it again.
    setFile(nullptr, -1);
    return createFile();
  }
  if (result != kZResultOK) {
    // Not again on the next line: the failure, and the file manager's
    // message about it, would repeat on every line.
    const int64_t grow = m_maxSize > 0 ? m_maxSize : 0;
    m_retryRotationAt = m_currentSize > INT64_MAX - grow ? INT64_MAX : m_currentSize + grow;
    return kZResultOK;
  }
  setFile(nullptr, -1);
  return createFile();
}

ZResult ZOutputStreamFileRotate::shiftOlderFiles(int64_t n) {
  ZSmartPtr<ZString> name;
  olderName(name, n);
  if (!m_fileManager->fileExistsAtPath(name, nullptr)) return kZResultOK;
  if (n < m_maxFiles) {
    ZResult result = shiftOlderFiles(n + 1);
    if (result != kZResultOK) return result;
    ZSmartPtr<ZString> next;
    olderName(next, n + 1);
    return m_fileManager->moveItemAtPath(name, next);
  }
  return m_fileManager->removeItemAtPath(name);
}

ZResult ZOutputStreamFileRotate::write(const void* bytes, uint64_t length) {
  pthread_mutex_lock(&m_streamMutex);
  if (m_writing) {
    pthread_mutex_unlock(&m_streamMutex);
    return kZResultFail;
  }
  m_writing = true;
  ZResult result = kZResultOK;
  if (!m_file) {
    result = openFile();
    if (result.failed()) {
      ZSmartPtr<ZString> format;
      ZString::stringWithUTF8String(format, "Failed to open log file at %N");
      debugPrintfString(format, m_path.get());
    }
  }
  if (m_file) {
    const int descriptor = m_descriptor.load(std::memory_order_relaxed);
    const off_t sizeBefore = regularFileSize(descriptor);
    result = m_file->write(bytes, length);
    if (result != kZResultOK) {
      // A short write (a full disk) leaves part of the bytes in the file:
      // cut them off, so that the line written once there is room again
      // does not run on from half of this one.
      if (sizeBefore >= 0 && ftruncate(descriptor, sizeBefore) != 0) {
        // Nothing more to do: the file is dropped and reopened either way.
      }
      setFile(nullptr, -1);
    } else {
      m_currentSize += static_cast<int64_t>(length);
      // The bytes are in: a new file that cannot be made is the next
      // write's failure to report.
      ignoreResult(rotateIfNeeded(),
                   "the bytes are in; a file that cannot be made is the next write's failure");
    }
  } else if (result.succeeded()) {
    result = kZResultFail;
  }
  m_writing = false;
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}
