// An open POSIX descriptor for the file streams: one read or write call per
// operation, seeking, syncing, and a wait for readability that another
// thread can end by closing the descriptor. A run loop can watch it as a
// native source.
//
// Closing while other threads wait does not release the descriptor number
// at once (the system could hand it to the next open while a waiter still
// polls it): the waiters are woken through an eventfd and the last one to
// leave closes it.
//
// Threading: every operation takes the descriptor's recursive mutex, which
// a wait releases while it polls; any thread may close while others wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;

class ZFileDescriptor : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZFileDescriptor, ZObject, MRunLoopSourceNative, MRunLoopSource)

 public:
  // Each answers 0 and the new descriptor, or the mapped errno (-5 for an
  // empty path) and leaves out as it was. Opened descriptors close on
  // destruction.
  static ZResult openForReading(ZSmartPtr<ZFileDescriptor>& out, const ZString* path);
  // Created when missing with the mode (before the umask), truncated.
  static ZResult openForWriting(ZSmartPtr<ZFileDescriptor>& out, const ZString* path,
                                mode_t mode = 0644);
  // Not created when missing; every write goes to the end.
  static ZResult openForAppending(ZSmartPtr<ZFileDescriptor>& out, const ZString* path);
  // Appends to the file, which is created with the mode when missing.
  static ZResult openOrCreateForAppending(ZSmartPtr<ZFileDescriptor>& out, const ZString* path,
                                          mode_t mode);
  // Wraps a descriptor the caller opened.
  static void withDescriptor(ZSmartPtr<ZFileDescriptor>& out, int32_t descriptor,
                             bool closeOnDestroy);
  // Descriptors 1 and 2, never closed by the object.
  static void standardOutput(ZSmartPtr<ZFileDescriptor>& out);
  static void standardError(ZSmartPtr<ZFileDescriptor>& out);

  ZFileDescriptor(int32_t descriptor, bool closeOnDestroy);
  ~ZFileDescriptor() override;

  // 0 readable, -102 nothing within the seconds, -103 hung up, -1 error,
  // -3 closed while waiting, -120 no descriptor, or the poll's mapped errno.
  ZResult waitForData(double seconds);
  // One read: 0 with the count, -103 for 0 bytes, the mapped errno, -1
  // without a descriptor.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead);
  // One write: 0 with the count (which may be short), -1 on failure.
  ZResult write(const void* bytes, uint64_t length, uint64_t* bytesWritten);
  // The new offset (the size), or -1.
  int64_t seekToEnd();
  // Absolute: 0, or -1.
  ZResult seek(int64_t offset);
  // The current offset, or -1.
  int64_t position();
  // Pushes written data to the disk: 0, the mapped errno, -1 without one.
  ZResult synchronize();
  // 0; the mapped errno when the system refuses (the descriptor is kept);
  // -1 when there is none.
  ZResult close();
  // -1 when closed.
  int32_t descriptor() const { return m_descriptor.load(std::memory_order_relaxed); }
  int32_t nativeDescriptor() const override { return descriptor(); }
  // Threads inside waitForData() now.
  int waiting();

 private:
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  // The last waiter out closes what close() left to it.
  void finishPendingClose();

  pthread_mutex_t m_mutex;
  bool m_closeOnDestroy;
  std::atomic<int32_t> m_descriptor;
  int m_wakeFd = -1;
  int m_waiters = 0;
  int m_pendingClose = -1;
};
