// One direction of a relay: copies everything from an input stream to an
// output stream on a run loop through one 64 KiB buffer, one read and one
// write at a time (the next read starts when the write has finished). The
// loop pays a pass and a few system calls per chunk: at 32 KiB that cost
// held the relay to about 0.7 of a blocking copy thread, at 64 KiB it
// matches one. It
// never stops by itself: a failed read (-103 at the end of the input) or
// write goes to the failure callbacks, and the owner decides.
//
// The output stream must answer MOutputStreamAsyncWrite.
//
// Threading: no lock; every operation on the loop's thread (or before the
// loop runs). Callbacks run there.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class MOutputStreamAsyncWrite;
class ZInputStream;
class ZInputStreamAsyncReader;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;

class ZIORelaySingle : public ZObject {
  Z_DECLARE_CLASS(ZIORelaySingle, ZObject)

 public:
  static constexpr uint64_t kBufferSize = 65536;
  using FailureCallback = ZSelectorBase<ZIORelaySingle*, ZResult>;

  // The tag ("c->a" or "a->c") is not copied.
  ZIORelaySingle(ZRunLoop* runLoop, ZInputStream* source, ZOutputStream* destination,
                 const char* tag);
  ~ZIORelaySingle() override;

  void start();
  void stop();
  // Bytes per second written since the last sample, sampled at most once a
  // second.
  uint64_t rate();
  uint64_t bytesWritten();
  // The length of the write in flight, else 0.
  uint32_t pendingWriteBytes() const { return m_writePending ? m_pendingWriteLength : 0; }
  // Seconds since 2001 of the last successful read; 0 before the first.
  double lastReadTime() const { return m_lastReadTime; }
  const char* tag() const { return m_tag; }
  // "RS: isRead R write pending N" and the destination while N > 0.
  void description(ZSmartPtr<ZString>& out) const override;
  // Called with (this direction, code); the list owns its callbacks.
  ZSelectorList<ZIORelaySingle*, ZResult>& failureCallbacks() { return m_failureCallbacks; }

 private:
  void readDone(int32_t result);
  void writeDone(ZObject* sender, ZResult result);
  void fail(ZResult result);

  ZSmartPtr<ZRunLoop> m_runLoop;
  const char* m_tag;
  ZSmartPtr<ZInputStream> m_source;
  ZSmartPtr<ZInputStreamAsyncReader> m_reader;
  uint64_t m_lastRead = 0;
  ZSmartPtr<ZOutputStream> m_destination;
  MOutputStreamAsyncWrite* m_asyncWriter;  // m_destination as its interface
  ZSmartPtr<ZMutableData> m_buffer;
  bool m_reading = false;
  bool m_writePending = false;
  uint32_t m_pendingWriteLength = 0;
  ZSmartPtr<ZSelectorBase<int32_t>> m_readCompletion;
  ZSmartPtr<ZSelectorBase<ZObject*, ZResult>> m_writeCompletion;
  double m_sampleTime = -1.0;  // monotonic seconds; -1 before the first sample
  uint64_t m_sampleBytes = 0;
  uint64_t m_rate = 0;
  double m_lastReadTime = 0;
  ZSelectorList<ZIORelaySingle*, ZResult> m_failureCallbacks;
};
