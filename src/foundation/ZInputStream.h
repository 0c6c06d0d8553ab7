// The base of every byte source. Subclasses supply a non-blocking read and
// a wait for data; the base builds on them the blocking full read with a
// time-out, reading to the end, and the poll through which a run loop
// watches the stream (every input stream is a polled run-loop source).
//
// Threading: the stream mutex guards the cancelled flag, the time-out and
// the byte counter, so cancel(), setTimeout() and the counter may be used
// from any thread while another thread reads. Reading itself is one
// thread's at a time; subclasses guard their own state.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZResult.h"
#include "foundation/ZStream.h"

class ZMutableData;
class ZWakeEvent;

class ZInputStream : public ZStream, public MRunLoopSourcePoll {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZInputStream, ZStream, MRunLoopSourcePoll, MRunLoopSource)

 public:
  ~ZInputStream() override;

  // 1 when a read would find data, 8 at the end, 0 when nothing has come
  // yet, 4 on failure or when asked for anything but readability.
  ZRunLoopEvent poll(ZRunLoopEvent events) override;
  // Seconds that readFully() and waitForData() may take; 60 at creation.
  virtual void setTimeout(double seconds);
  double timeout();
  // waitForDataWithTimeout() with the stream's time-out.
  virtual ZResult waitForData();
  // kZResultOK when a byte or the end can be read without blocking,
  // kZResultSocketEmpty when nothing came within the seconds, kZResultEOF
  // at the end, kZResultCancelled when cancelled.
  // Zero seconds only tests.
  virtual ZResult waitForDataWithTimeout(double seconds) = 0;
  // waitForDataWithTimeout() that also ends, with kZResultSocketEmpty, as
  // soon as `wake` is woken (wake.pending() tells it from the time-out), so
  // that a thread sleeping on the stream can be handed other work. Here
  // the wake is looked at between waits of at most 10 ms; streams that
  // can sleep on its descriptor too (sockets, and those forwarding to
  // them) override. Negative seconds wait without limit.
  virtual ZResult waitForDataOrWake(double seconds, const ZWakeEvent& wake);
  // Reads at most length bytes without blocking and stores the count when
  // bytesRead is given: kZResultOK, kZResultSocketEmpty when nothing can
  // be read now, kZResultEOF at the end, or a failure.
  virtual ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) = 0;
  // Blocks until length bytes have arrived, the end (kZResultEOF), the
  // time-out since the call began (kZResultTimeout), a cancellation
  // (kZResultCancelled, count left as it was) or a failure; the count is of
  // every byte that came, those delivered with the end or a failure too.
  virtual ZResult readFully(void* buffer, uint64_t length, uint64_t* bytesRead);
  // Sets the cancelled flag; subclasses that own a descriptor also close it.
  ZResult cancel() override;
  // Everything up to the end as a new data object; null on any failure
  // other than the end, the bytes read so far being dropped.
  virtual void readToEnd(ZSmartPtr<ZMutableData>& out);
  // The source that becomes readable when the stream does; none here.
  virtual void runLoopSource(ZSmartPtr<MRunLoopSource>& out);

  // The waits and the full read above under the names the network streams'
  // callers know them by.
  ZResult waitReadable() { return waitForData(); }
  ZResult waitReadableFor(double seconds) { return waitForDataWithTimeout(seconds); }
  ZResult readExactly(void* buffer, uint64_t length, uint64_t* bytesRead) {
    return readFully(buffer, length, bytesRead);
  }

  bool isCancelled();
  uint64_t bytesRead();
  // Sets the flag without the virtual cancel(), for subclasses.
  void setCancelled();

 protected:
  ZInputStream();
  void addBytesRead(uint64_t count);

  pthread_mutex_t m_streamMutex;

 private:
  bool m_cancelled = false;
  double m_timeout = 60.0;
  uint64_t m_bytesRead = 0;
};
