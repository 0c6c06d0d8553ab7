// An output stream over a log file that starts a new file when the current
// one grows past a size limit, keeping older files beside it as path.1 (the
// newest) up to path.maxFiles (the oldest). The write that crosses the
// limit completes first, so a file ends at or just past it. A file that
// cannot be opened or written is tried again by the next write, which
// reports the failure with "Failed to open log file at ..." on standard
// output; a write that fails part way is cut back out of the file, so lines
// stay whole. A file that cannot be rotated is written on, and the rotation
// tried again once it has grown by another limit; one removed or moved away
// underneath is replaced by a new file when it is due.
//
// It is a log file stream (MLogFileStream): a logger output over it batches
// its lines, so a file may end up to one batch past the limit.
//
// Threading: every operation runs under the stream mutex, so writes from
// several threads reach the file whole and rotation never interleaves with
// a write; logFileDescriptor() from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/MLogFileStream.h"
#include "foundation/ZOutputStream.h"

class ZFileManager;
class ZFileOutputStream;
class ZString;
class ZURL;

// The program's log file: 2 MiB, five older files.
inline constexpr int64_t kZLogFileMaxSize = 2097152;
inline constexpr int64_t kZLogFileMaxFiles = 5;

class ZOutputStreamFileRotate : public ZOutputStream, public MLogFileStream {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOutputStreamFileRotate, ZOutputStream, MLogFileStream)

 public:
  // No path yet; a limit of 1 MiB and five older files.
  ZOutputStreamFileRotate();
  ~ZOutputStreamFileRotate() override;

  // Sets the path and the limits and opens the file: appended to when it
  // exists (and rotated at once when already past the limit), otherwise
  // created (0600). -1 when it can be neither opened nor created.
  ZResult openPath(const ZString* path, int64_t maxSize, int64_t maxFiles);
  // openPath with the path of a file URL; -1 for a null URL or one without
  // a path.
  ZResult open(const ZURL* url, int64_t maxSize, int64_t maxFiles);

  // Writes the bytes, then rotates when the file went past the limit; the
  // result is the write's.
  ZResult write(const void* bytes, uint64_t length) override;
  // The current file's descriptor, -1 while none is open.
  const std::atomic<int>* logFileDescriptor() const override { return &m_descriptor; }

 private:
  // Sets m_file and the descriptor beside it.
  void setFile(ZFileOutputStream* file, int descriptor);
  ZResult openFile();
  ZResult rotateIfNeeded();
  ZResult shiftOlderFiles(int64_t n);
  void olderName(ZSmartPtr<ZString>& out, int64_t n) const;
  ZResult createFile();

  ZSmartPtr<ZString> m_path;
  int64_t m_maxSize = 1048576;
  int64_t m_maxFiles = 5;
  ZSmartPtr<ZFileOutputStream> m_file;
  std::atomic<int> m_descriptor{-1};
  int64_t m_currentSize = 0;
  // After a failed rotation, the size at which to try again.
  int64_t m_retryRotationAt = 0;
  ZSmartPtr<ZFileManager> m_fileManager;
  // Set while a write runs: the file manager logs its failures, and when
  // the logger writes through this stream such a line must not re-enter
  // the rotation half done.
  bool m_writing = false;
};
