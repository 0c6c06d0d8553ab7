#include "foundation/services/ZOutputStreamFileRotate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZDebug.h"
#include "foundation/ZFileDescriptor.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZOutputStreamFileRotate);

namespace {

ZResult failureFromErrno() {
  ZResult mapped = resultFromLastErrno();
  return mapped.failed() ? mapped : ZResult(kZResultFail);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// No log lines here: the logger may be writing through this very stream.
ZResult moveItem(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? ZResult(kZResultOK) : failureFromErrno();
}

ZResult removeItem(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? ZResult(kZResultOK) : failureFromErrno();
}

}  // namespace

ZOutputStreamFileRotate::ZOutputStreamFileRotate() = default;

ZOutputStreamFileRotate::~ZOutputStreamFileRotate() = default;

ZResult ZOutputStreamFileRotate::openPath(const ZString* path, int64_t maxSize,
                                          int64_t maxFiles) {
  pthread_mutex_lock(&m_streamMutex);
  m_path = const_cast<ZString*>(path);
  const char* fs = path ? path->fileSystemRepresentation() : nullptr;
  m_fsPath = fs ? fs : "";
  m_maxSize = maxSize;
  m_maxFiles = maxFiles;
  m_file = nullptr;
  ZResult result = openFile();
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}

std::string ZOutputStreamFileRotate::olderName(int64_t n) const {
  return m_fsPath + "." + std::to_string(n);
}

ZResult ZOutputStreamFileRotate::createFile() {
  ZSmartPtr<ZFileDescriptor> handle;
  if (ZFileDescriptor::openForWriting(handle, m_path, 0600).failed()) return kZResultFail;
  ZFileOutputStream::streamWithFileHandle(m_file, handle);
  m_currentSize = 0;
  return kZResultOK;
}

ZResult ZOutputStreamFileRotate::openFile() {
  if (m_fsPath.empty()) return kZResultFail;
  struct stat st {};
  if (::stat(m_fsPath.c_str(), &st) != 0) {
    m_currentSize = 0;
    return createFile();
  }
  m_currentSize = static_cast<int64_t>(st.st_size);
  ZSmartPtr<ZFileDescriptor> handle;
  if (ZFileDescriptor::openForAppending(handle, m_path).failed()) return kZResultFail;
  ZFileOutputStream::streamWithFileHandle(m_file, handle);
  return rotateIfNeeded();
}

ZResult ZOutputStreamFileRotate::rotateIfNeeded() {
  if (m_currentSize <= m_maxSize) return kZResultOK;
  m_file = nullptr;
  ZResult result = shiftOlderFiles(1);
  if (result == kZResultOK) {
    result = moveItem(m_fsPath, olderName(1));
    if (result == kZResultOK) result = createFile();
  }
  return m_file ? result : ZResult(kZResultFail);
}

ZResult ZOutputStreamFileRotate::shiftOlderFiles(int64_t n) {
  const std::string name = olderName(n);
  if (!exists(name)) return kZResultOK;
  if (n < m_maxFiles) {
    ZResult result = shiftOlderFiles(n + 1);
    return result == kZResultOK ? moveItem(name, olderName(n + 1)) : result;
  }
  return removeItem(name);
}

ZResult ZOutputStreamFileRotate::write(const void* bytes, uint64_t length) {
  pthread_mutex_lock(&m_streamMutex);
  if (!m_file) {
    ZResult opened = openFile();
    if (opened.failed()) {
      ZSmartPtr<ZString> format;
      ZString::stringWithUTF8String(format, "Failed to open log file at %N");
      debugPrintfString(format, m_path.get());
    }
    if (!m_file) {
      pthread_mutex_unlock(&m_streamMutex);
      return opened.failed() ? opened : ZResult(kZResultFail);
    }
  }
  ZResult result = m_file->write(bytes, length);
  if (result != kZResultOK) {
    m_file = nullptr;
  } else {
    m_currentSize += static_cast<int64_t>(length);
    result = rotateIfNeeded();
  }
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}
