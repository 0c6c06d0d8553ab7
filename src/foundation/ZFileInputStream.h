// An input stream over a file handle: a file opened by path, or any handle
// the caller wraps. Its waits are the handle's, so a cancel from another
// thread (which closes the handle) ends them; a run loop watches the
// handle's descriptor.
//
// Threading: reads are one thread's at a time; cancel() may come from any
// thread. The handle serialises its own calls.
#pragma once

#include "foundation/MStreamSeeking.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZInputStream.h"

class ZString;

class ZFileInputStream : public ZInputStream, public MStreamSeeking {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZFileInputStream, ZInputStream, MStreamSeeking)

 public:
  // Null when the handle is null.
  static void streamWithFileHandle(ZSmartPtr<ZFileInputStream>& out, ZFileHandle* handle);
  // Null when the file cannot be opened for reading.
  static void streamWithPath(ZSmartPtr<ZFileInputStream>& out, const ZString* path);
  // The stream into out when open() succeeds; open()'s result.
  static ZResult openFile(const ZString* path, ZSmartPtr<ZFileInputStream>& out);

  ZFileInputStream() = default;

  // -1 (and no handle) for null, else 0.
  virtual ZResult setFileHandle(ZFileHandle* handle);
  // Opens the file read-only: 0, or -1.
  virtual ZResult open(const ZString* path);

  ZResult waitForDataWithTimeout(double seconds) override;
  // -102 when nothing can be read without blocking (a pipe or a device).
  // A length of 0 answers 0 with a count of 0, wherever the file stands.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Sets the flag and closes the descriptor: 0, or -1 when already closed.
  // A waiter on another thread returns -3.
  ZResult cancel() override;
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  ZResult seek(int64_t offset) override;
  int64_t position() override;
  int64_t seekToEnd() override;

 private:
  void handle(ZSmartPtr<ZFileHandle>& out);

  ZSmartPtr<ZFileHandle> m_handle;
};
