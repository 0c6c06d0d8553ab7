// ZPipe: an anonymous pipe as two file handles. Abstract; ZPipePosix is the
// implementation.
//
// Threading: the handles are handed out on any thread; each handle keeps its
// own rules.
#pragma once

#include "foundation/ZObject.h"

class ZFileHandle;

class ZPipe : public ZObject {
  Z_DECLARE_CLASS(ZPipe, ZObject)

 public:
  virtual void fileHandleForReading(ZSmartPtr<ZFileHandle>& out) = 0;
  virtual void fileHandleForWriting(ZSmartPtr<ZFileHandle>& out) = 0;
};
