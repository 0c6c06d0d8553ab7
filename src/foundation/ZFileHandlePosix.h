// A file handle over a POSIX descriptor, and a native run-loop source for
// that descriptor.
//
// Threading: every operation except descriptor() holds the handle's
// recursive mutex for its system call, so calls on one handle are
// serialised. waitForData() releases the mutex while it sleeps, so that
// close() from another thread ends the wait at once: the waiter is woken
// through the handle's eventfd, and the descriptor is closed only when the
// last waiter has left, so its number cannot be reused under a waiter.
//
// Owns the descriptor when the close-on-destroy flag is set (handles that
// open a path always; wrapped descriptors as the caller chose).
#pragma once

#include <atomic>
#include <pthread.h>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZFileHandle.h"

class ZString;

class ZFileHandlePosix : public ZFileHandle, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZFileHandlePosix, ZFileHandle, MRunLoopSourceNative,
                                  MRunLoopSource)

 public:
  ZFileHandlePosix();
  ~ZFileHandlePosix() override;

  // Read-only; null when the file cannot be opened.
  static void openForReading(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path);
  // Write-only, created with mode 0644 (less the creation mask) when
  // missing, truncated.
  static void openForWriting(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path);
  // Write-only in append mode; a missing file is not created.
  static void openForAppending(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path);
  // The same with a result: 0 and the handle stored, or the mapped errno
  // with out left as it was.
  static ZResult openForReading(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  // Read-only without waiting in the open (a FIFO without a writer); reads
  // of a regular file are as ever.
  static ZResult openForReadingWithoutWaiting(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  static ZResult openForWriting(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  static ZResult openForAppending(const ZString* path, ZSmartPtr<ZFileHandle>& out);

  static void handleWithDescriptor(ZSmartPtr<ZFileHandlePosix>& out, int32_t descriptor,
                                   bool closeOnDestroy);
  // Always 0.
  static ZResult handleWithDescriptor(int32_t descriptor, bool closeOnDestroy,
                                      ZSmartPtr<ZFileHandle>& out);
  // Descriptors 0, 1 and 2, never closed by the handle.
  static void standardInput(ZSmartPtr<ZFileHandlePosix>& out);
  static void standardOutput(ZSmartPtr<ZFileHandlePosix>& out);
  static void standardError(ZSmartPtr<ZFileHandlePosix>& out);

  // Open a path into this fresh handle: 0 or -1.
  ZResult openPathForReading(const ZString* path);
  ZResult openPathForWriting(const ZString* path);
  ZResult openPathForAppending(const ZString* path);
  void setDescriptor(int32_t descriptor, bool closeOnDestroy);

  ZResult waitForData(double seconds) override;
  ZResult read(void* buffer, uint64_t length, int64_t* bytesRead) override;
  ZResult write(const void* bytes, uint64_t length, int64_t* bytesWritten) override;
  int64_t seekToEnd() override;
  ZResult seek(int64_t offset) override;
  int64_t position() override;
  ZResult synchronize() override;
  ZResult close() override;
  // Read without the mutex, so that a run loop or a closing thread never
  // waits behind a blocked read.
  int32_t descriptor() const override { return m_descriptor.load(std::memory_order_acquire); }
  int32_t nativeDescriptor() const override { return descriptor(); }

 private:
  // Opens the path with the flags; the descriptor or -1 with errno set.
  static int openPath(const ZString* path, int flags);
  static ZResult openWithResult(const ZString* path, int flags, ZSmartPtr<ZFileHandle>& out);
  ZResult openInto(const ZString* path, int flags);
  // The eventfd that close() signals, made on the first wait.
  int wakeDescriptor();
  // Closes the descriptors that close() left to the last waiter.
  void finishWait();

  pthread_mutex_t m_mutex;
  bool m_closeOnDestroy = false;
  std::atomic<int32_t> m_descriptor{-1};
  int m_wakeDescriptor = -1;
  uint32_t m_waiters = 0;
  uint64_t m_closeCount = 0;
  std::vector<int> m_deferredCloses;
};
