// Drives one non-blocking read of an input stream from a run loop: the read
// happens, and its completion is called, on the loop's thread. When the
// stream has nothing yet, the reader registers the stream's run-loop source
// and reads when the loop reports it readable. readFullyAsync() repeats
// such reads until a given number of bytes has arrived.
//
// One reader serves one read at a time: the owner calls stop() before
// starting another or before letting go of the stream. A completion is
// called at most once per read, never after a stop() on the loop's thread;
// a stop() from another thread may cross a call already under way, which
// holds the completion's target until it returns.
//
// Threading: readAsync(), readFullyAsync() and stop() may be called from any
// thread; read steps and completions run on the loop's thread. The reader's
// recursive mutex guards its fields and is held around the stream's read
// and around the registration of the stream's source with the loop (whose
// handlers run without the loop's own lock, so the order is safe).
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZInputStream;
class ZRunLoop;

class ZInputStreamAsyncReader : public ZObject {
  Z_DECLARE_CLASS(ZInputStreamAsyncReader, ZObject)

 public:
  // Called with the read's result code.
  using Completion = ZSelectorBase<int32_t>;

  ZInputStreamAsyncReader();
  ~ZInputStreamAsyncReader() override;

  // Reads at most length bytes into buffer; the count goes through
  // bytesRead (when given) before the completion runs. The buffer must
  // stay valid until the completion or stop(). A length of 0 completes
  // with 0 and a count of 0 without waiting or reading.
  void readAsync(ZInputStream* stream, ZRunLoop* runLoop, void* buffer, uint64_t length,
                 uint64_t* bytesRead, Completion* completion);
  // Reads exactly length bytes; the completion gets 0, or the first failure.
  void readFullyAsync(ZInputStream* stream, ZRunLoop* runLoop, void* buffer, uint64_t length,
                      Completion* completion);
  // Cancels whatever is pending; no completion starts afterwards.
  void stop();

 private:
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  // Registers the stream's source with the loop; false when the stream
  // offers none.
  bool registerSource();
  // readAsync; with a generation, only while no stop() came since it was
  // read.
  void startRead(ZInputStream* stream, ZRunLoop* runLoop, void* buffer, uint64_t length,
                 uint64_t* bytesRead, Completion* completion, const uint64_t* generation);
  // unregister() and complete() act only while no stop() came since the
  // step that calls them took its generation: what is pending after one
  // belongs to a later read.
  void unregister(uint64_t generation);
  // Takes the completion and the stream out and calls the completion.
  void complete(int32_t result, uint64_t generation);
  void sourceEvent(MRunLoopSource* source, ZRunLoopEvent events);
  void readStep() { readOnce(false); }
  // One read of the pending request; ended: the loop reported the end, and
  // a stream with nothing then has ended.
  void readOnce(bool ended);
  // One step of the full read started in the generation has completed.
  void fullReadStepCompleted(int32_t result, uint64_t generation);
  // The completion of a full read's step: carries its generation.
  class FullReadStep;
  void newFullReadStep(ZSmartPtr<Completion>& out, uint64_t generation);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_stream;
  ZSmartPtr<Completion> m_completion;
  uint64_t m_length = 0;
  ZSmartPtr<MRunLoopSource> m_registeredSource;
  uint8_t* m_buffer = nullptr;
  uint64_t* m_bytesRead = nullptr;
  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<Completion> m_fullReadCompletion;
  // The stream of a full read, kept between its steps.
  ZSmartPtr<ZInputStream> m_fullReadStream;
  uint64_t m_remaining = 0;
  uint64_t m_lastRead = 0;
  uint64_t m_generation = 0;  // counts stop() calls
};
