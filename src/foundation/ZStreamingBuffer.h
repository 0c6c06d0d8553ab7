// A read-ahead buffer: a reader thread of its own ("ZStreamingBuffer")
// keeps reading the source into a ring, 8 KiB at a time, while the
// consumer takes bytes out of the ring without ever waiting on the source.
// When the source ends or fails, the bytes already in the ring are still
// handed out; then the buffer answers the source's end (-103) or failure.
//
// Seeking is forwarded to the source once the reader thread is out of it,
// and drops the bytes read ahead from the old position; the source's
// position runs ahead of the consumer by what the ring holds. Once the
// source has ended, reading does not resume after a seek.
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
  // Copies bytes into the ring as space comes free, dropping them once a
  // seek came after seeks; false when cancelled.
  bool store(const uint8_t* bytes, uint64_t count, uint64_t seeks);
  void waitOutOfSource();
  // Empties the ring after a seek and tells the reader thread.
  void dropReadAhead();
  ZResult availability();
  void reportStatistics();

  pthread_mutex_t m_mutex;
  // Bytes came in or went out, the reader left the source, or it ended.
  ZSmartPtr<ZCondition> m_condition;
  const ZSmartPtr<ZInputStream> m_source;
  ZRingBuffer m_ring;
  bool m_finished = false;
  int32_t m_end = 0;  // why the reader ended
  bool m_inSource = false;  // the reader thread is waiting on or reading the source
  uint64_t m_seeks = 0;  // seeks so far
  uint64_t m_lastReport = 0;           // monotonic microseconds
  uint64_t m_bytesSinceReport = 0;
  uint64_t m_readMicrosSinceReport = 0;
  ZSmartPtr<ZThread> m_thread;
};
