// The byte stream of one ZUDP channel: users write into its ring buffer,
// the sender takes bytes out in segments. write() never blocks (the ring
// grows); writeSome() takes only what fits in the size given at creation,
// so the ring keeps that size. A writer that wants back-pressure waits with
// waitBufferedBelow or polls the socket.
//
// Threading: write, writeSome and the buffer queries from any thread; take
// and hasSpace from the sender under its mutex. The stream mutex guards the
// ring and is the only lock a write takes; no callback runs under it. The
// socket's write condition is waited on and signalled only under the
// socket's write mutex, which is taken before the stream mutex, never
// while holding it. A writer about to wait says how low the buffer must
// fall first (wakeWritersAt); take() signals only then, so a flow the
// writer keeps up with costs no lock of the write mutex per packet.
#pragma once

#include <atomic>
#include <pthread.h>

#include "foundation/MOutputStreamFlush.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRingBuffer.h"
#include "net/ZUDPInterfaces.h"

class ZCondition;
class ZMutex;

class ZUDPDestStream : public ZOutputStream,
                       public MOutputStreamBufferInfo,
                       public MOutputStreamFlush,
                       public MStreamPriority {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZUDPDestStream, ZOutputStream, MOutputStreamBufferInfo,
                                  MOutputStreamFlush, MStreamPriority)

 public:
  static constexpr int32_t kDefaultPriority = 5;

  // writeCondition and writeMutex: the socket's, shared by its streams.
  static void create(ZSmartPtr<ZUDPDestStream>& out, uint32_t channel, uint64_t bufferSize,
                     ZCondition* senderWake, ZCondition* writeCondition, ZMutex* writeMutex);
  ~ZUDPDestStream() override;

  // Appends every byte and wakes the sender: kZResultOK, or
  // kZResultCancelled after cancel.
  ZResult write(const void* bytes, uint64_t length) override;
  // Appends as many of the bytes as fit below the size given at creation;
  // the caller then pumps the sender itself (no thread is woken):
  // kZResultOK with the count taken (all of them when they fit), kZResultSocketInProgress when the buffer is full (nothing
  // taken), kZResultCancelled after cancel.
  ZResult writeSome(const void* bytes, uint64_t length, uint64_t* outTaken);
  // Detaches from the sender, sets the cancelled flag, wakes writers.
  ZResult cancel() override;
  // Waits in 10 ms steps until the sender took everything: kZResultOK, or
  // kZResultCancelled when cancelled with bytes left.
  ZResult flush() override;
  void setPriority(int32_t priority) override;
  int32_t priority() override;
  uint64_t bufferedBytes() override;
  ZResult waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) override;

  // For the sender: copies out at most n bytes and wakes writers.
  uint64_t take(void* buffer, uint64_t n);
  // For a writer about to wait on the write condition, under the write
  // mutex and before it looks at the buffer: take() signals the condition
  // once at most `buffered` bytes are left (the highest mark asked for
  // since the last signal holds).
  void wakeWritersAt(uint64_t buffered);
  uint32_t channel() const { return m_channel; }
  // The size given at creation (writeSome's limit).
  uint64_t bufferSize() const { return m_bufferSize; }
  // Counts bytes of a writer of this stream that the sender took straight
  // from it (ZUDPSender::pumpFrom) as written.
  void countTakenDirectly(uint64_t count) { addBytesWritten(count); }
  // kZResultSocketInProgress when the buffered bytes reached the size given
  // at creation (the ring itself grows for write), else kZResultOK.
  ZResult hasSpace();

 private:
  ZUDPDestStream(uint32_t channel, uint64_t bufferSize, ZCondition* senderWake,
                 ZCondition* writeCondition, ZMutex* writeMutex);
  // Wakes writers waiting on the write condition; called without the
  // stream mutex.
  void wakeWriters();

  pthread_mutex_t m_mutex;
  ZRingBuffer m_ring;
  uint64_t m_bufferSize;
  uint32_t m_channel;
  // Read by the sender for every packet it takes: no lock for it.
  std::atomic<int32_t> m_priority{kDefaultPriority};
  // The mark of wakeWritersAt, -1 when no writer waits; set under the
  // write mutex, read by take() without it.
  std::atomic<int64_t> m_wakeAt{-1};
  ZSmartPtr<ZCondition> m_senderWake;
  ZSmartPtr<ZCondition> m_writeCondition;
  ZSmartPtr<ZMutex> m_writeMutex;
};
