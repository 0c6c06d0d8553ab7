// The foundation's source of cryptographically random bytes, shaped as an
// input stream so that callers read random bytes like any other bytes. An
// abstract service: create() makes the first registered implementation.
//
// Threading: as ZInputStream; implementations read the system's generator
// without state of their own, so several threads may read one stream.
#pragma once

#include "foundation/ZInputStream.h"

class ZRandomStream : public ZInputStream {
  Z_DECLARE_CLASS(ZRandomStream, ZInputStream)

 public:
  // A new stream from the registry's first implementation of
  // "ZRandomStream", or null when none is registered.
  static void create(ZSmartPtr<ZRandomStream>& out);

 protected:
  ZRandomStream() = default;
};
