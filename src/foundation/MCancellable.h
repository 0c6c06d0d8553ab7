// The interface of objects that another thread can tell to stop what they
// are doing or waiting for: streams, sockets, threads.
//
// Threading: cancel() may be called from any thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MCancellable : public MObject {
  Z_DECLARE_INTERFACE(MCancellable)

 public:
  virtual ZResult cancel() = 0;
};
