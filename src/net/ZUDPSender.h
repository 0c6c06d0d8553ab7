// The send side of one ZUDP connection: the queue of unacknowledged
// packets, the channel streams users write into, the congestion controller
// and the "ZUDPSender" thread, which transmits within the window, retries
// the connect request, sends the held acknowledgement, retransmits on
// time-out and keeps an idle connection alive. Acknowledgements from the
// peer are processed here (cumulative and selective, RTT, loss with one
// fast retransmission per acknowledgement, recovery, and the shift that
// tells the peer to skip lost messages). Stream bytes are reliable;
// message fragments are sent once.
//
// Sending is clocked by acknowledgements: what the congestion window
// (CUBIC) and the peer's window allow goes out from the thread that
// processed the acknowledgement or wrote the data (pump), so the sender
// thread mostly keeps the timers. Once a round trip was measured it is
// also paced: at 1.25 times the window per smoothed round trip (twice that
// in slow start), in bursts of at most 16 segments, the rest by the thread
// when its credit allows. A window sent at once queues along the path and
// stretches the round trip, which with the peer's fixed window lowers the
// rate as much. The retransmission timer follows
// the measured round trip (RFC 6298 estimate, at least 0.2 s; 1 s before
// the first sample). A packet missing from a selective acknowledgement is
// declared lost once it has been out for the round trip of the packet sent
// last among those acknowledged, plus a reordering window (a quarter of
// the shortest round trip while the path keeps the order); when
// the acknowledgements stop before that time, the thread declares it
// then, long before the timer. When they stop with nothing to declare
// (the last packets out, or their resends, were lost: no later one
// arrived to show it), the thread resends the last data packet out once
// two round trips after the last progress (a probe), so that its
// acknowledgement reports the loss long before the timer. A window
// reduction whose lost packets all prove only late (the acknowledgement
// that takes one was caused by a transmission from before its resend) is
// taken back.
//
// Threading: any thread; every operation takes the sender's recursive
// mutex, and so does the end of a HoldScope for each sender it held.
// Failure handlers are called without it (the socket takes its own mutex
// first).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "net/ZUDPInterfaces.h"
#include "net/ZUDPPacket.h"

class ZAESCryptorCBC;
class ZCondition;
class ZData;
class ZMutex;
class ZSocket;
class ZSocketEndpoint;
class ZSocketPosix;
class ZThread;
class ZUDPCCCubic;
class ZUDPDestStream;

class ZUDPSender : public ZObject {
  Z_DECLARE_CLASS(ZUDPSender, ZObject)

 public:
  // Called on the sender thread with the error that ended it.
  using FailureHandler = ZSelectorBase<int32_t>;

  // While one is open on a thread, the data and message packets that
  // senders transmit from that thread wait, and leave together when it
  // closes (runs of equal size as one segmentation-offload send, the same
  // datagrams on the wire); of the acknowledgements a sender would send
  // meanwhile only the latest leaves, as it says all the earlier ones
  // said. The receiver opens one around each batch of datagrams it read,
  // so the answers to a batch cost one send, not one per datagram; the
  // acknowledgement leaves in the same system call as the held datagrams.
  // Lives on one thread's stack; the innermost open scope holds.
  //
  // A scope given a deferral list is opened by a thread that is about to
  // hand what it read to a reader or to write itself: an acknowledgement
  // due at once that it held, with nothing held to go with it, waits for
  // the sender's next datagrams (the answer the reader is likely to
  // write) and leaves with them, saving the peer a wake-up and this side
  // a system call. The sender is then put on the list, whose owner calls
  // sendDeferredAck before it sleeps (within a few milliseconds). Only a
  // sender that sent data within the last 50 ms defers (a connection that
  // answers); an acknowledgement that reports a gap, answers a keep-alive
  // or opens the window never waits.
  class HoldScope {
   public:
    HoldScope() : HoldScope(nullptr) {}
    explicit HoldScope(std::vector<ZSmartPtr<ZUDPSender>>* deferred);
    ~HoldScope();
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

   private:
    friend class ZUDPSender;
    HoldScope* m_outer;
    std::vector<ZSmartPtr<ZUDPSender>>* m_deferred;
    std::vector<ZSmartPtr<ZUDPSender>> m_senders;
  };

  static void create(ZSmartPtr<ZUDPSender>& out, ZSocket* carrier, ZSocketEndpoint* peer,
                     uint32_t datagramLimit, uint32_t peerWindow);
  ~ZUDPSender() override;

  void addFailureHandler(FailureHandler* handler);
  void start();
  // Ends the thread (waits unless called on it) and cancels every stream.
  void stop();
  // The channel's stream, made on first use; writers wait for room on the
  // socket's write condition under its write mutex. Null for a channel
  // above 255, which a data packet cannot carry.
  void streamForChannel(ZSmartPtr<ZUDPDestStream>& out, uint32_t channel,
                        ZCondition* writeCondition, ZMutex* writeMutex, uint64_t bufferSize);
  // -5 for a channel above 65535, which a message fragment cannot carry.
  ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length, double seconds);
  void startConnect(uint32_t window);
  void connectAccepted();
  void setThreshold(uint64_t window);
  ZResult processAck(const ZUDPPacket& ack);
  // Sends the acknowledgement now or holds it for the sender thread.
  // causedByEmpty (an empty data packet came) sends it at once. One due
  // at once while an earlier one waits for data (HoldScope) takes its
  // place and waits too, unless it may not wait.
  ZResult sendAckPolicy(const ZUDPPacket& ack, bool readPath, bool causedByEmpty);
  // Sends the acknowledgement that waits for data (see HoldScope), if one
  // still does.
  void sendDeferredAck();
  // Whether an acknowledgement sent from this thread now would wait for the
  // end of its HoldScope, where only the latest leaves; the receive side
  // may then answer a run of packets with one.
  bool holdsAcknowledgements();
  ZResult setWriteKey(const ZData* key);
  uint64_t bytesSent();
  // Whether packets are in flight, whose acknowledgements are to come.
  bool awaitsAcknowledgement();
  // Whether a write of `length` bytes now would wait for acknowledgements:
  // packets are in flight and the bytes (behind any already buffered) do
  // not fit the windows.
  bool writeAwaitsAcknowledgement(uint64_t length);
  ZResult rateInfo(ZNetworkRateInfo* out);
  // Wakes the thread (new data or space).
  void wake();
  // Sends from the calling thread what the windows allow now (a writer
  // calls it after filling a stream, saving the hand-over to the thread);
  // kZResultOK or the carrier's failure, which the thread then reports.
  ZResult pump();
  // As pump, for a writer of `stream` whose bytes would go out at once:
  // while no stream holds bytes, the segments the windows allow now are
  // taken straight from `bytes` (without the stream's buffer) and sent;
  // *outTaken counts them (at most the stream's buffer size), and the
  // writer puts the rest into the stream. High-priority streams written
  // to meanwhile still go first. Nothing is taken from a cancelled stream,
  // with the first pacing, or before the connection is up.
  ZResult pumpFrom(ZUDPDestStream* stream, const void* bytes, uint64_t length,
                   uint64_t* outTaken);

  struct Statistics {
    uint64_t dataTransmissions;    // data packets sent, first sends and resends
    uint64_t dataRetransmissions;  // resends of data packets
    uint64_t lossesDeclared;
    // Of them, declared by the thread because no acknowledgement came
    // before their time was up.
    uint64_t lossesAtDeadline;
    // Probes: the last data packet out resent because the acknowledgements
    // stopped with nothing to declare lost (counted as resends too).
    uint64_t probes;
    // Retransmission timers that ran out (each resends what is missing
    // and restarts the window small).
    uint64_t timeouts;
    uint64_t busyRefusals;
    uint64_t keepAlivesSent;
    uint64_t cwnd;
    uint64_t queuedPackets;
    // What limits the flow, at the moment of the call.
    uint64_t inFlightBytes;
    uint64_t peerWindow;
    double smoothedRTT;  // seconds, 0 before the first sample
    double minRTT;
    // Acknowledgements taken from the peer, and sent to it (at once, or
    // held first and sent later by the thread).
    uint64_t acksProcessed;
    uint64_t acksSentAtOnce;
    uint64_t acksSentHeld;
    // Acknowledgements that left in one system call with data packets.
    uint64_t acksWithData;
    // Send rounds that ended with the window full, by the smaller window,
    // or with data held back by pacing.
    uint64_t roundsPeerWindowLimited;
    uint64_t roundsCwndLimited;
    uint64_t roundsPaceLimited;
    // Congestion window reductions for losses, and those taken back.
    uint64_t windowReductions;
    uint64_t reductionsUndone;
    // Losses that proved to be reordering: an older copy arrived after the
    // packet was declared lost behind a later one.
    uint64_t lossesProvenLate;
  };
  Statistics statistics();
  // Shortens the idle time before a keep-alive (30 s) for tests.
  void setKeepAliveInterval(double seconds);
  // For interoperability tests only: paces like a peer that keeps to the
  // protocol's first pacing, which this sender must still talk to: only
  // the thread sends, at most 4 datagrams a pass, passes 1 ms apart while
  // data flows (0.1 s when idle), and the retransmission timer starts at
  // a fixed 1 s and doubles.
  void useFixedPacingForTesting();
  // For tests only: from now on the sender's clock runs this many times
  // faster, so that its long timers pass within a test.
  void setTimeScaleForTesting(double factor);

 private:
  ZUDPSender(ZSocket* carrier, ZSocketEndpoint* peer, uint32_t datagramLimit,
             uint32_t peerWindow);

  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  double now() const;
  uint64_t dataSegment() const;
  uint64_t messageSegment() const;
  ZUDPPacket* newRecord();
  void recycle(ZUDPPacket* record);
  void run();
  ZResult pass(bool* sentAny);
  // pass()'s timers that fell due, under m_mutex; a failure ends the
  // sender. The connect request again (kZResultSocketHostDown after the
  // last attempt); the retransmission timer, which declares everything out
  // lost and resends the first data packet (kZResultTimeout once it has
  // backed off to its limit or no progress came for too long); a
  // keep-alive (kZResultTimeout after the last).
  ZResult retryConnect(double time);
  ZResult retransmitTimerFired(double time);
  ZResult sendKeepAlive(double time);
  // Resends the last data packet in flight as a probe (at most one until
  // an acknowledgement takes something), unless a loss waits to be
  // declared, which resends for itself.
  ZResult sendProbe();
  void report(ZResult error);
  ZResult sendRound(uint32_t* sent);
  ZResult fillRound(uint32_t* sent);
  // min(peer window, or one segment when it is 0; congestion window).
  uint64_t sendLimit();
  // Pacing: sets the rate for this round and adds the credit earned since
  // the last refill (at most a burst); no pacing before a round trip was
  // measured or with the fixed pacing.
  void refillPace();
  // Whether the pacing credit (a segment's worth) lets one more packet go,
  // refilled first when short; marks the round as held back when not.
  bool paceAllows();
  // Whether the sleeping thread must be woken to send what pacing held
  // back in time.
  bool paceWakeNeeded();
  bool streamsHaveData();
  ZUDPPacket* takeNewData();
  // Sends one packet to the peer: kZResultOK, kZResultSocketInProgress when
  // the carrier is busy, or the failure. Within a send round or a
  // HoldScope a data or message packet is serialized and held instead, and
  // counts as sent until the carrier refuses it (flushHeld).
  ZResult transmit(ZUDPPacket* packet);
  // Whether a data or message packet transmitted now may be held.
  bool holding() const;
  ZResult transmitHeld(ZUDPPacket* packet);
  // The bookkeeping of a packet that left (or is held to leave).
  void markSent(ZUDPPacket* packet, bool fresh, bool counted);
  // Hands the held datagrams to the carrier; what it refused is marked
  // unsent again (and its ids given back), so later rounds send it anew.
  // 0, kZResultSocketInProgress (carrier busy), or the carrier's failure.
  ZResult flushHeld();
  // Registers with the scope open on this thread, which releases it.
  void holdFor(HoldScope* scope);
  // The scope closed: the held acknowledgement with the held datagrams,
  // or, when the scope defers and it may wait, left for the next ones
  // (true).
  bool releaseHeld(bool mayDefer);
  // mayWait: the acknowledgement may wait for data (see HoldScope).
  ZResult sendAckNow(ZUDPPacket& ack, double time, bool mayWait);
  // The datagram of the pending acknowledgement, stamped with its send
  // time, into out; and the bookkeeping once it left.
  ZResult serializePendingAck(double time, uint8_t* out, size_t capacity, size_t* outLength);
  void pendingAckSent(double time);
  void leaveFlight(ZUDPPacket* packet);
  void rearm();
  // Starts the retransmission timer unless it runs; arms the probe.
  void armOnSend();
  // Sets the probe's time two round trips from now (at least
  // kMinProbeInterval, plus the peer's longest hold of an acknowledgement
  // while at most two packets are out) while packets are in flight, the
  // round trip is known, no probe went out since the last progress and
  // the timer comes later; else clears it. Wakes the thread when it would
  // sleep past it.
  void armProbe();
  // The smoothed estimate within bounds, or 1 s before the first sample.
  double retransmitInterval() const;
  // How long the thread may sleep.
  double nextWait(bool sentAny);
  // Declares lost, from what the acknowledgements so far said, the
  // packets in flight whose time is up, resends the first data packet of
  // them, and starts (or extends) the recovery and its window reduction;
  // sets m_lossDeadline. highestAcked: the highest sequence number the
  // acknowledgement took, which counts the packets that overtook one
  // before a round trip was measured. Whether any was declared lost.
  bool detectLosses(double time, uint16_t highestAcked);
  // What one detectLosses() declared, from step to step.
  struct LossTally {
    bool lossEvent = false;
    bool fastRetransmitted = false;  // the first lost data packet was resent
    bool undoSpoiled = false;        // a loss that cannot prove reordering
    uint32_t lostCount = 0;          // packets lost for the first time
    uint32_t lostData = 0;           // of them, data packets
  };
  // Declares one packet lost (resending it when it is the first data
  // packet of the tally) and takes it out of flight. behindLater: a packet
  // sent after it arrived, so that its older copies arriving now would be
  // reordering (not so for the probe, which declares a resend lost by
  // time alone).
  void declareLost(ZUDPPacket* packet, LossTally* tally, bool behindLater);
  // Starts the recovery and its window reduction, or extends one running.
  void enterLossRecovery(const LossTally& tally, uint64_t lossesBefore);
  void shiftCheck();
  void updateRTT(double sample);
  // The window past its round trip after which a missing packet counts
  // as lost.
  double reorderingWindow() const;

  // The steps of processAck, all under m_mutex. What one acknowledgement
  // established so far, handed from step to step.
  struct AckProgress {
    uint16_t cumulative = 0;
    uint16_t echoed = 0;    // the id that times the sample
    uint16_t causedBy = 0;  // the id the peer echoed, as it came
    double hold = 0;        // how long the peer held the acknowledgement (s)
    double time = 0;
    double sample = -1;     // round-trip sample, negative for none
    uint64_t acked = 0;     // bytes newly acknowledged
    uint16_t highestAcked = 0;
  };
  // Drops a stale acknowledgement or one beyond what was numbered
  // (false); otherwise counts it and records its cumulative sequence.
  bool readCumulativeAck(const ZUDPPacket& ack, AckProgress* progress);
  // Removes the packets the cumulative sequence covers from the queue.
  void takeCumulativeAck(AckProgress* progress);
  // Marks the blocks' packets acknowledged; false (logged) for a block
  // that does not fit the queue, leaving earlier blocks taken.
  bool walkSelectiveBlocks(const ZUDPPacket& ack, AckProgress* progress);
  // Remembers the round trip of the packet sent last among those
  // acknowledged so far (a resend only when it cannot be its first copy's
  // acknowledgement): a packet sent before it and still missing is late
  // by that round trip.
  void noteDelivered(const ZUDPPacket* packet, const AckProgress& progress);
  // Counts toward taking back the last window reduction a packet whose
  // loss proves to have been reordering: an older copy arrived (the
  // acknowledgement was caused by a transmission from before its first
  // resend).
  void checkSpuriousLoss(const ZUDPPacket* packet, const AckProgress& progress);
  // Round-trip sample, end of recovery, losses, then the window's growth.
  void updateWindowOnAck(const AckProgress& progress);
  // Restarts the timer and sends what the window allows; whether the
  // sender thread must be woken (after the mutex is let go).
  bool sendAfterAck(const AckProgress& progress);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_carrier;
  ZSmartPtr<ZSocketEndpoint> m_peer;
  uint32_t m_datagramLimit;
  uint64_t m_created;  // monotonic microseconds
  double m_timeScale = 1.0;
  uint16_t m_nextSequence = 1;
  uint16_t m_nextTransmission = 1;
  std::deque<ZUDPPacket*> m_queue;
  std::vector<ZUDPPacket*> m_free;
  uint64_t m_inFlightBytes = 0;
  uint64_t m_inFlightPackets = 0;
  uint64_t m_peerWindow;
  uint16_t m_lastCumulative = 0;
  uint16_t m_lastEchoed = 0;
  bool m_haveEchoed = false;
  bool m_recovery = false;
  uint16_t m_recoveryPoint = 0;
  double m_srtt = 0, m_rttvar = 0, m_rto = 0;
  double m_rtxInterval = 1.0;
  double m_rtxDeadline = -1;
  double m_progressTime = 0;
  double m_minRTT = 0;
  // The reordering window in quarters of the smoothed round trip (1-4).
  uint32_t m_reorderQuarters = 1;
  // Whether a loss proved to be reordering, within the last
  // kReductionsToForgetReordering window reductions (m_reductionsInOrder
  // counts them).
  bool m_reorderingSeen = false;
  uint32_t m_reductionsInOrder = 0;
  // The send time and round trip of the packet sent last among those
  // acknowledged (sender clock); -1 and 0 before the first.
  double m_deliveredSendTime = -1;
  double m_deliveredRTT = 0;
  // When the first packet still waiting out its time would count as lost
  // (sender clock), should no acknowledgement come before; -1 for none.
  double m_lossDeadline = -1;
  // When the thread sends a probe (sender clock), -1 for none; whether one
  // went out since the last acknowledgement that took something.
  double m_probeDeadline = -1;
  bool m_probed = false;
  // The last window reduction may be taken back while armed, once the
  // m_undoLeft data packets declared lost for it proved only late: those
  // with a loss order from m_undoFrom on. A loss of an earlier reduction
  // that proves late says nothing about this one's.
  bool m_undoArmed = false;
  uint32_t m_undoLeft = 0;
  uint64_t m_undoFrom = 0;
  bool m_carrierBusy = false;
  double m_keepAliveDeadline = -1;
  double m_keepAliveInterval = 30.0;
  uint32_t m_keepAliveCount = 0;
  ZUDPPacket* m_connectRequest = nullptr;
  double m_connectAttemptTime = 0;
  uint32_t m_connectAttempts = 0;
  ZUDPPacket m_pendingAck;
  bool m_hasPendingAck = false;
  double m_lastAckSentTime = -1;
  uint16_t m_lastAckCumulative = 0;
  uint32_t m_lastAckWindow = 0;
  double m_lastArrival = -1;
  ZUDPPacket m_keepAlive;
  uint64_t m_bytesTaken = 0;
  Statistics m_stats{};
  std::vector<ZSmartPtr<ZUDPDestStream>> m_streams;
  size_t m_highPosition = 0;
  size_t m_generalPosition = 0;
  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  std::vector<ZSmartPtr<FailureHandler>> m_failureHandlers;
  ZSmartPtr<ZUDPCCCubic> m_cc;
  ZSmartPtr<ZThread> m_thread;
  ZSmartPtr<ZCondition> m_wake;
  bool m_stopping = false;
  bool m_fixedPacing = false;
  // When the sleeping thread means to wake (sender clock); -1 while awake.
  double m_threadWakeTime = -1;
  // Pacing (sender clock): the rate of the last round in bytes per second,
  // the credit in bytes and when it was last refilled; whether the last
  // round held data back.
  bool m_pacing = false;
  double m_paceRate = 0;
  double m_paceCredit = 0;
  double m_paceTime = 0;
  bool m_paceBlocked = false;

  // Held datagrams (transmitHeld), kZUDPReceiveBufferSize bytes each in
  // m_heldBytes, made on first use. A datagram held in a round that flushes
  // before the mutex is let go keeps only its header there and leaves
  // with the payload of its record, which lives at least that long.
  struct Held {
    ZUDPPacket* packet;
    uint16_t sequence;
    uint16_t transmissionId;
    uint16_t previousTransmissionId;
    bool previouslySent;
    double previousSendTime;
    size_t length;  // of the bytes in the slot
    const uint8_t* payload;  // the record's, or null when all is in the slot
    size_t payloadLength;
  };
  // Room for a whole 64 KiB write's segments, which then leave with one
  // system call: on a virtual machine the call costs more than the copies.
  static constexpr size_t kHeldDatagrams = 64;
  // The carrier when it can send batches (borrowed from m_carrier).
  ZSocketPosix* m_batchCarrier = nullptr;
  std::unique_ptr<uint8_t[]> m_heldBytes;
  Held m_held[kHeldDatagrams];
  size_t m_heldCount = 0;
  bool m_inRound = false;
  // The writer's bytes of a pumpFrom round, taken ahead of the streams.
  struct Direct {
    ZUDPDestStream* stream = nullptr;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint64_t taken = 0;
  };
  Direct m_direct;
  // When the current round started (sender clock).
  double m_roundTime = 0;
  bool m_ackHeld = false;
  // Whether the held acknowledgement may wait for data.
  bool m_ackMayWait = true;
  // The pending acknowledgement was due at once and leaves with the next
  // datagrams (flushHeld), or at sendDeferredAck.
  bool m_ackWithData = false;
  // When data or a message fragment last left (sender clock), -1 before.
  double m_lastDataSentTime = -1;
  HoldScope* m_holdScope = nullptr;
  // The acknowledgement's datagram when it leaves with held ones.
  uint8_t m_ackBytes[kZUDPReceiveBufferSize];
};
