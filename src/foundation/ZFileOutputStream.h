// An output stream over a file handle: a file opened by path (created,
// truncated), a handle the caller opened (for appending), or standard
// output. A write is one write of the handle: a short one is reported, not
// retried.
//
// Threading: writes are one thread's at a time unless the caller
// serialises them; the handle serialises its own calls.
#pragma once

#include "foundation/MOutputStreamFlush.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZOutputStream.h"

class ZString;

class ZFileOutputStream : public ZOutputStream, public MOutputStreamFlush {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZFileOutputStream, ZOutputStream, MOutputStreamFlush)

 public:
  // Null when the handle is null.
  static void streamWithFileHandle(ZSmartPtr<ZFileOutputStream>& out, ZFileHandle* handle);
  // Over descriptor 1, which the stream never closes.
  static void standardOutput(ZSmartPtr<ZFileOutputStream>& out);
  // Null when the file cannot be opened for writing.
  static void streamWithPath(ZSmartPtr<ZFileOutputStream>& out, const ZString* path);
  // The stream into out when open() succeeds; open()'s result.
  static ZResult openFile(const ZString* path, ZSmartPtr<ZFileOutputStream>& out);

  ZFileOutputStream() = default;

  // -1 (and no handle) for null, else 0.
  virtual ZResult setFileHandle(ZFileHandle* handle);
  // Opens the file for writing, created (0644) or truncated: 0, or -1.
  virtual ZResult open(const ZString* path);
  // Forces the written bytes to the disk.
  ZResult flush() override;
  // -1 for a negative offset.
  virtual ZResult seek(int64_t offset);
  virtual int64_t position();
  virtual int64_t seekToEnd();

  // 0; -1 when the descriptor refuses; -103 when it took fewer bytes.
  ZResult write(const void* bytes, uint64_t length) override;

 private:
  void handle(ZSmartPtr<ZFileHandle>& out);

  ZSmartPtr<ZFileHandle> m_handle;
};
