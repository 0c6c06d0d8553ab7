// The interface of output streams that can write without blocking the
// caller: the bytes are queued and sent as a run loop finds the destination
// writable (socket, TLS and WebSocket streams, and streams layered on them).
//
// Threading: writeAsync() and cancelAsyncWrite() may be called from any
// thread; the completion runs on the given run loop's thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZOutputStream;
class ZRunLoop;

// Called with the stream that wrote and the outcome: 0 when every queued
// byte was sent, else a negative code.
using ZOutputStreamAsyncWriteCompletion = ZSelectorBase<ZOutputStream*, ZResult>;

class MOutputStreamAsyncWrite : public MObject {
  Z_DECLARE_INTERFACE(MOutputStreamAsyncWrite)

 public:
  // Takes a copy of the bytes before it returns: 0 when they are queued, a
  // negative code when refused (the completion is then never called).
  virtual ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                             ZOutputStreamAsyncWriteCompletion* completion) = 0;
  // Stops the pending write.
  virtual void cancelAsyncWrite() = 0;
};
