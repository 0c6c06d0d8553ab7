// The receive thread of a ZUDP carrier socket: reads every datagram from
// the carrier, parses it and hands it to the ZSocketZUDP whose peer sent it
// (or to the listening socket for unknown peers). One receiver serves a
// connecting socket, or a listening socket and every socket it accepted.
//
// A ZSocketPosix carrier is read up to kReceiveBatch datagrams per system
// call (recvmmsg), or, where the system coalesces a sender's runs of
// datagrams (UDP_GRO), kCoalescedSlots runs of up to 64 KiB that are cut
// back into their datagrams; the handlers of one batch run inside a
// ZUDPSender::HoldScope, so what they send in answer leaves once per batch.
// A truncated, oversized, empty or malformed datagram is dropped with a log
// line and the rest of its batch goes on. Where a reader or writer reads
// on its own thread, an acknowledgement due at once may wait for the
// answer it is about to write and leave with it (see
// ZUDPSender::HoldScope); such an acknowledgement leaves at the latest
// when the next reader waits on the carrier or the thread goes back to
// it, within kReaderGrace.
//
// Threading: the "ZUDPReceiver" thread holds the receiver's recursive mutex
// while it reads and dispatches (released around its poll); registration
// takes the same mutex. A reader waiting on one of the sockets may read
// and dispatch on its own thread (pollOnCaller) under the same mutex,
// which saves the hand-over from the thread; so may a writer, without
// waiting (drainOnWriter). Packet handlers run under the receiver's mutex
// on any of these threads. Sockets are not held: each removes itself
// before it goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "net/ZSocketPosix.h"

class ZCondition;
class ZSocket;
class ZSocketEndpoint;
class ZSocketZUDP;
class ZThread;
class ZUDPSender;
struct ZUDPPacket;

class ZUDPReceiver : public ZObject {
  Z_DECLARE_CLASS(ZUDPReceiver, ZObject)

 public:
  static void create(ZSmartPtr<ZUDPReceiver>& out, ZSocket* carrier, uint32_t datagramLimit);
  // Cancels the carrier and the thread, and waits for the thread.
  ~ZUDPReceiver() override;

  void start();
  void setDefaultTarget(ZSocketZUDP* socket);
  void add(ZSocketZUDP* socket, ZSocketEndpoint* peer);
  void remove(ZSocketZUDP* socket);
  // Waits up to `seconds` for a datagram on the carrier, or until
  // `wakeDescriptor` (the caller's eventfd) is readable, then reads and
  // dispatches every datagram waiting, on the calling thread. The caller
  // holds no socket mutex (handlers take theirs). Carrier failures are
  // left to the thread, except one met while reading, which fails every
  // socket. False, having done nothing, when the carrier cannot be watched
  // with another descriptor, or the receiver has ended. A caller that
  // read datagrams keeps the thread off the carrier for kReaderGrace, as
  // a writer's call does: it comes back for the next ones, which the
  // thread, woken meanwhile, would take and hand over (the sender paying
  // for a second wake-up each time).
  bool pollOnCaller(double seconds, int wakeDescriptor);
  // How many times callers polled the carrier; any thread.
  uint64_t callerPollsForTesting() const { return m_callerPolls.load(); }
  // A writer of the receiver's only connection takes what arrived (on a
  // sending connection, the acknowledgements) on its own thread, without
  // waiting. For kWriterGrace after such a call the thread leaves the
  // carrier alone, since the writer's next call will read it: woken by
  // each acknowledgement, the thread would cost two thread switches per
  // acknowledgement. A writer whose bytes fit the windows anyway
  // (!windowFull) leaves them to a reader that reads the carrier: an
  // empty look would cost it a system call each write. The caller holds
  // no socket mutex.
  void drainOnWriter(bool windowFull);
  // A writer waits for room: the thread takes the carrier back at once,
  // as the acknowledgements that make room must not wait for the writer.
  void setWriterWaiting(bool waiting);

 private:
  ZUDPReceiver(ZSocket* carrier, uint32_t datagramLimit);
  void run();
  // Under the mutex: reads and dispatches until the carrier is empty, or
  // after maxBatches full batches; 0, or the carrier's failure (logged
  // unless stopping). deferAcks: the caller is about to hand over what
  // it read or to write, so acknowledgements may wait for its answer.
  ZResult drainLocked(size_t maxBatches = SIZE_MAX, bool deferAcks = false);
  // Under the mutex: sends the acknowledgements that wait for data.
  void sendDeferredAcksLocked();
  // Parses one datagram and dispatches it; a truncated, empty or malformed
  // one is dropped with a log line. True when it was dispatched.
  bool handleDatagram(const uint8_t* bytes, size_t length, bool truncated);
  void failAllLocked(ZResult error);
  // The socket whose peer is `source`, else the default target, or null.
  ZSocketZUDP* targetFor(ZSocketEndpoint* source);
  void dispatch(ZUDPPacket& packet, ZSocketEndpoint* source);
  // Parses a data packet or message fragment for `target` onto the run,
  // handing the run over first when it was for another socket or full.
  void addToRun(ZSocketZUDP* target, const uint8_t* bytes, size_t length);
  // Hands the run to its socket in one call.
  void flushRun();

  struct Entry {
    ZSocketZUDP* socket;
    ZSmartPtr<ZSocketEndpoint> peer;
  };

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_carrier;
  [[maybe_unused]] uint32_t m_datagramLimit;  // as created; nothing reads it yet
  ZSmartPtr<ZSocketEndpoint> m_source;
  ZSmartPtr<ZThread> m_thread;
  ZSocketZUDP* m_defaultTarget = nullptr;
  std::vector<Entry> m_table;
  bool m_stopping = false;
  bool m_failed = false;
  // Callers in pollOnCaller; while there are any, the thread parks on
  // m_park instead of polling the carrier.
  int m_callers = 0;
  // Until when (monotonic microseconds) the last writer's call keeps the
  // thread off the carrier, and how many writers wait for room.
  uint64_t m_writerHoldsUntil = 0;
  int m_writersWaiting = 0;
  static constexpr uint64_t kWriterGrace = 2000;
  // The same for the last caller of pollOnCaller that found datagrams.
  uint64_t m_readerHoldsUntil = 0;
  static constexpr uint64_t kReaderGrace = 2000;
  std::atomic<uint64_t> m_callerPolls{0};
  // A writer's call reads at most this many batches: a peer that keeps
  // the carrier full must not hold the writer.
  static constexpr size_t kWriterBatches = 4;
  bool m_threadParked = false;
  // Senders whose acknowledgement waits for their next datagrams.
  std::vector<ZSmartPtr<ZUDPSender>> m_deferredAcks;
  ZSmartPtr<ZCondition> m_park;
  // Datagrams read with one system call.
  static constexpr size_t kReceiveBatch = 32;
  // With receive coalescing: fewer, larger slots.
  static constexpr size_t kCoalescedSlots = 8;
  static constexpr size_t kCoalescedSlotSize = 65536;
  size_t m_slotCount = 0;
  // Used under the mutex by whichever thread drains the carrier: the
  // record, and m_slotCount slots (of kZUDPReceiveBufferSize bytes, or of
  // kCoalescedSlotSize with coalescing).
  std::unique_ptr<ZUDPPacket> m_packet;
  // Data packets read in one batch from one peer, parsed but not yet
  // handed over: the answer to a run is one acknowledgement, its records
  // are taken over by the queue (which gives spares back). Records are
  // made as first needed and owned here.
  static constexpr size_t kRunCapacity = 64;
  std::vector<ZUDPPacket*> m_run = std::vector<ZUDPPacket*>(kRunCapacity, nullptr);
  size_t m_runCount = 0;
  ZSocketZUDP* m_runTarget = nullptr;
  std::unique_ptr<uint8_t[]> m_buffer;
  std::unique_ptr<ZSocketPosix::ReceivedDatagram[]> m_slots;
};
