// The sending half of an HVP connection whose socket does not multiplex
// channels itself: every channel writes freely into an output stream of its
// own (HVPMultichannelDest), and one writer thread, "HVPMultichannelWriter",
// sends the queued bytes as transport frames of kind 0 (a kind byte 0, the
// channel as a varint, the length as a varint, at most 65536 payload bytes),
// together with complete frames handed in ready-made (acknowledgements) and
// unframed "pre-raw" bytes that go before any frame. Channels with a
// priority above 8 (input) are drained first; among the others the channel
// created first wins. From the agent's acknowledgements the writer
// estimates the rate at which the agent receives.
//
// A failed write ends the thread; the failure observers then receive the
// write's result (unless the writer was cancelled). Bytes still queued are
// not sent.
//
// Threading: any thread may write to a destination or call the writer; the
// writer's mutex guards its queues, destinations and figures, and is
// released around every write to the connection and before observers are
// called. Each destination has its own mutex, taken after the writer's,
// never before. Owns its thread and its destinations; a destination holds
// its writer until it is closed, so the owner must cancel() the writer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/ZOutputStream.h"
#include "foundation/ZRingBuffer.h"
#include "foundation/ZSelector.h"
#include "net/ZUDPInterfaces.h"

class ZCondition;
class ZThread;
class HVPMultichannelWriter;

// One acknowledgement from the agent: payload bytes it has received (the
// low 32 bits of its count), the time of its last receipt and the time it
// sent the ack (its clock, microseconds, low 32 bits).
struct HVPAck {
  uint32_t received = 0;
  uint32_t lastReceipt = 0;
  uint32_t sent = 0;
};

class HVPMultichannelDest : public ZOutputStream,
                            public MOutputStreamBufferInfo,
                            public MStreamPriority {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPMultichannelDest, ZOutputStream, MOutputStreamBufferInfo,
                                  MStreamPriority)

 public:
  static constexpr uint64_t kInitialCapacity = 0x20000;
  static constexpr int32_t kDefaultPriority = 5;

  ~HVPMultichannelDest() override;

  uint64_t channel() const { return m_channel; }

  // Queues the bytes and wakes the writer: 0, or kZResultCancelled once closed.
  ZResult write(const void* bytes, uint64_t length) override;
  // Queues two runs of bytes as one write, so nothing comes between them
  // (a message's length and its body without a copy to join them).
  ZResult writeParts(const void* first, uint64_t firstLength, const void* second,
                     uint64_t secondLength);
  // Queues bytes that go out unframed before the next frame.
  ZResult writePreRaw(const void* bytes, uint64_t length);
  // Closes the stream: later writes fail, waiters wake.
  ZResult cancel() override;

  // Data and pre-raw bytes still queued.
  uint64_t bufferedBytes() override;
  // With more than limit bytes queued, waits once for the writer to take
  // some, up to the time-out: 0 when at most limit remain, -101 when more
  // do, kZResultCancelled once closed.
  ZResult waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) override;

  void setPriority(int32_t priority) override;
  int32_t priority() override;

 private:
  friend class HVPMultichannelWriter;
  HVPMultichannelDest(uint64_t channel, HVPMultichannelWriter* writer);

  // For the writer: up to limit bytes from a queue into out; wakes waiters.
  uint64_t take(bool preRaw, uint64_t limit, uint8_t* out);
  bool hasQueued();
  void detach();

  const uint64_t m_channel;
  pthread_mutex_t m_mutex;
  ZSmartPtr<HVPMultichannelWriter> m_writer;  // null once closed
  ZRingBuffer m_data;
  ZRingBuffer m_preRaw;
  int32_t m_priority = kDefaultPriority;
  uint64_t m_lastWrite = 0;
  bool m_closed = false;
  // Writers waiting in waitBufferedBelow() and the highest level that
  // satisfies one of them: a take wakes them only once it gets there.
  int m_waiters = 0;
  uint64_t m_wakeAt = 0;
  ZSmartPtr<ZCondition> m_taken;
};

class HVPMultichannelWriter : public ZObject, public MMultichannelDest, public MNetworkRateInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPMultichannelWriter, ZObject, MMultichannelDest,
                                  MNetworkRateInfo)

 public:
  static constexpr uint64_t kMaxFramePayload = 0x10000;
  static constexpr uint64_t kMaxRawRun = 8192;
  static constexpr int32_t kPriorityFirst = 8;  // priorities above it go first

  static void create(ZSmartPtr<HVPMultichannelWriter>& out, ZOutputStream* output);
  ~HVPMultichannelWriter() override;

  // Starts the writer thread.
  void start();

  // The destination of the channel, made on first use.
  void outputStreamForChannel(ZSmartPtr<HVPMultichannelDest>& out, uint64_t channel);
  // MMultichannelDest: the same, as an output stream; null after cancel().
  void destStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) override;
  // MMultichannelDest: whole messages are not supported; kZResultFail.
  ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length,
                      double seconds) override;

  // Queues complete frames to go out ahead of further data frames.
  // kZResultOverflow for a frame over kMaxRawRun bytes (it could never be
  // sent), kZResultFail for bytes that are not whole frames.
  ZResult queueRawFrame(const void* bytes, uint64_t length);

  // Updates the receive-rate estimate from an acknowledgement.
  void handleAck(const HVPAck& ack);
  // MNetworkRateInfo: round-trip 0, the rate estimate, the bytes queued in
  // every destination, now.
  ZResult rateInfo(ZNetworkRateInfo* out) override;
  // Payload bytes sent in frames so far.
  uint64_t totalSent();

  // Called with the failing write's result when the thread ends on it; on
  // the writer thread, without the writer's lock.
  ZSelectorList<int32_t>& failureObservers() { return m_failureObservers; }

  // Wakes the writer thread (the destinations call it).
  void wake();
  // Closes every destination and ends the thread; waits for its end unless
  // called on it.
  void cancel();

 private:
  explicit HVPMultichannelWriter(ZOutputStream* output);

  void threadBody();
  ZResult sendRaw();
  ZResult sendChannels();
  ZResult sendPreRaw(const std::vector<ZSmartPtr<HVPMultichannelDest>>& dests);
  ZResult sendFrame(HVPMultichannelDest* dest, bool* sent);
  ZResult writeUnlocked(const uint8_t* bytes, uint64_t length);
  bool anyQueued();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_condition;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<ZThread> m_thread;
  // Set by wake(); a set flag spares the writer's lock to every later
  // wake until the writer clears it at the top of its loop.
  std::atomic<bool> m_wake{false};
  bool m_cancelled = false;
  std::vector<uint8_t> m_raw;
  // The writer thread's frame: room for the longest head, then the payload
  // taken in behind it, so the head goes right before it without a move.
  static constexpr size_t kHeadRoom = 21;
  std::vector<uint8_t> m_frame;
  std::vector<ZSmartPtr<HVPMultichannelDest>> m_dests;
  uint64_t m_totalSent = 0;
  // Acknowledgement state: the last count and a base that extends it past
  // 32 bits, the peer's time stamps of the previous ack, the local time of
  // it and the estimate.
  uint32_t m_ackCount = 0;
  uint64_t m_ackBase = 0;
  uint32_t m_ackReceipt = 0;
  uint32_t m_ackSent = 0;
  uint64_t m_ackTime = 0;
  double m_rate = 0;
  ZSelectorList<int32_t> m_failureObservers;
};
