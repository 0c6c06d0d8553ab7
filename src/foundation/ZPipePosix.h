// A POSIX pipe whose two ends are ZFileHandlePosix objects that close their
// descriptor when they go away. Linux has no per-descriptor switch for the
// broken-pipe signal, so making a pipe sets SIGPIPE to be ignored
// process-wide (unless the program installed a handler of its own): a write
// after the reader has gone then fails instead of ending the process.
//
// Threading: any thread. Owns its two handles.
#pragma once

#include "foundation/ZPipe.h"

class ZPipePosix : public ZPipe {
  Z_DECLARE_CLASS(ZPipePosix, ZPipe)

 public:
  // A new pipe, or null when the system refuses one.
  static void create(ZSmartPtr<ZPipePosix>& out);

  void fileHandleForReading(ZSmartPtr<ZFileHandle>& out) override;
  void fileHandleForWriting(ZSmartPtr<ZFileHandle>& out) override;

 private:
  ZSmartPtr<ZFileHandle> m_reading;
  ZSmartPtr<ZFileHandle> m_writing;
};
