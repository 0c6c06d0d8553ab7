// A read-ahead buffer: a reader thread of its own ("ZStreamingBuffer")
// keeps reading the source into a ring, 8 KiB at a time, while the
// consumer takes bytes out of the ring without ever waiting on the source.
// When the source ends or fails, the bytes already in the ring are still
// handed out; then the buffer answers the source's end (-103) or failure.
//
// Seeking is forwarded to the source; its position runs ahead of the
// consumer by what the ring holds.
//
// Threading: reading is one thread's at a time; cancel() may come from any
// thread and ends the reader thread before returning. The buffer's
// recursive mutex guards the ring and the statistics. Owns the ring, the
// reader thread and a reference on the source.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MStreamSeeking.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZRingBuffer.h"

class ZCondition;
class ZThread;

class ZStreamingBuffer : public ZInputStream, public MStreamSeeking {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZStreamingBuffer, ZInputStream, MStreamSeeking)

 public:
  // A running buffer over source (null for a null source) with a ring of
  // capacity bytes rounded up to a power of two (at least 8).
  static void create(ZSmartPtr<ZStreamingBuffer>& out, ZInputStream* source, uint64_t capacity);
  ~ZStreamingBuffer() override;

  // 0 when the ring holds bytes; -103 or the source's failure once it has
  // ended and the ring is empty; -102 when nothing came within the
  // seconds; -3 when cancelled.
  ZResult waitForDataWithTimeout(double seconds) override;
  // Takes up to length bytes from the ring: 0 with the count, or what
  // waitForDataWithTimeout(0) would answer when there are none. At most
  // once a second logs how much is buffered and how fast the source reads.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Sets the flag, cancels the source and waits for the reader thread.
  ZResult cancel() override;
  // -1 when the source cannot seek.
  ZResult seek(int64_t offset) override;
  int64_t position() override;
  int64_t seekToEnd() override;

 private:
  ZStreamingBuffer(ZInputStream* source, uint64_t capacity);
  void startReader();
  void readerLoop();
  // Copies bytes into the ring as space comes free; false when cancelled.
  bool store(const uint8_t* bytes, uint64_t count);
  ZResult availability();
  void reportStatistics();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_condition;  // bytes came in or went out, or the reader ended
  const ZSmartPtr<ZInputStream> m_source;
  ZRingBuffer m_ring;
  bool m_finished = false;
  int32_t m_end = 0;  // why the reader ended
  uint64_t m_lastReport = 0;           // monotonic microseconds
  uint64_t m_bytesSinceReport = 0;
  uint64_t m_readMicrosSinceReport = 0;
  ZSmartPtr<ZThread> m_thread;
};
