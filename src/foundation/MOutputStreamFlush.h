// The interface of output streams that buffer below them and can push what
// they hold on to its destination (a file stream: to the disk).
//
// Threading: as the implementing stream.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MOutputStreamFlush : public MObject {
  Z_DECLARE_INTERFACE(MOutputStreamFlush)

 public:
  virtual ZResult flush() = 0;
};
