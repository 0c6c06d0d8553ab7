// Writes driven by a run loop: an output stream that answers this interface
// queues bytes and sends them as the loop reports its socket writable, then
// tells a completion how it went. Socket and TLS streams answer it, and so
// do streams layered on them (the crypt output stream).
//
// Threading: writeAsync() and cancelAsyncWrite() may be called from any
// thread; the completion runs on the run loop's thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZRunLoop;

class MOutputStreamAsyncWrite : public MObject {
  Z_DECLARE_INTERFACE(MOutputStreamAsyncWrite)

 public:
  // Called with (the stream, result): 0 when every queued byte was sent,
  // else a negative code.
  using Completion = ZSelectorBase<ZObject*, ZResult>;

  // Queues the bytes (copied) and answers 0; the outcome goes to the
  // completion once these bytes are sent. A completion handed while an
  // earlier one waits never replaces it: each runs, in order (one handed
  // again while it waits runs once). A negative answer means the bytes were
  // refused and the completion will not run (-101: try again later).
  virtual ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                             Completion* completion) = 0;
  // Stops waiting for writability and drops the completion; queued bytes
  // stay queued.
  virtual void cancelAsyncWrite() = 0;
};
