#include "net/ZUDPSender.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/uio.h>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"
#include "net/ZUDPCCCubic.h"
#include "net/ZUDPDestStream.h"

Z_CLASS_NAME_DEF(ZUDPSender);

namespace {

// The endpoint as text for a log line.
std::string endpointText(const ZSocketEndpoint* endpoint) {
  ZSmartPtr<ZString> text;
  if (endpoint) endpoint->description(text);
  return text ? std::string(text->UTF8String()) : std::string("(none)");
}

const char kTag[] = "ZUDPSender";
constexpr uint32_t kMaxConnectAttempts = 6;
constexpr double kConnectRetry = 0.5;
constexpr double kAckDelay = 0.05;
// A read-path acknowledgement goes at once when the window it carries has
// doubled since the last one sent, and grown by two segments at least.
constexpr uint64_t kWindowUpdateMinimum = 2 * (kZUDPDatagramLimit - kZUDPDataHeader);
// The thread wakes a little past a deadline (nextWait); a deadline within
// this of its planned wake-up needs no extra wake.
constexpr double kWakeSlack = 0.001;
// Pacing: the rate is the window per smoothed round trip times a gain
// (more in slow start, where the window doubles each round trip), and at
// most a burst of segments goes out back to back.
constexpr double kPaceGain = 1.25;
constexpr double kPaceGainSlowStart = 2.0;
constexpr uint64_t kPaceBurstSegments = 16;
constexpr double kMaxRetransmitInterval = 30.0;
// Without a round-trip sample the timer starts at 1 s; with one it follows
// the estimate, never below this (a loopback round trip is microseconds,
// a scheduling hiccup is not) and never above the failure interval.
constexpr double kInitialRetransmitInterval = 1.0;
constexpr double kMinRetransmitInterval = 0.2;
// A connection that made no progress for this long fails, however short
// its timer.
constexpr double kNoProgressLimit = 63.0;
// A packet in a selective-acknowledgement gap counts as lost only when
// this many later packets arrived, or when it was sent longer than a
// round trip and a quarter ago: reordering alone must not halve the window.
constexpr uint32_t kReorderPackets = 3;
constexpr double kMinReorderWindow = 0.001;
// Window reductions without a loss proving to be reordering after which
// the path counts as keeping the order again (RFC 8985 waits as many
// recoveries).
constexpr uint32_t kReductionsToForgetReordering = 16;
// A probe waits two round trips past the last progress, and never less
// than this: on a round trip of microseconds a scheduling delay would
// otherwise send one after every pause of the acknowledgements, and the
// thread, whose wait the acknowledgements keep moving, would wake as
// often (TCP's probe has the same floor).
constexpr double kMinProbeInterval = 0.01;
constexpr uint32_t kMaxKeepAlives = 4;
constexpr int32_t kHighPriority = 8;
// The fixed pacing of useFixedPacingForTesting.
constexpr uint32_t kFixedBurst = 4;
constexpr double kFixedBusyPass = 0.001;
constexpr double kFixedIdlePass = 0.1;
// The sequence space must never hold half its range unacknowledged.
constexpr size_t kMaxQueuedPackets = 16384;

// The hold scope open on this thread.
thread_local ZUDPSender::HoldScope* t_holdScope = nullptr;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t milliseconds(double seconds) {
  return seconds <= 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(seconds * 1000.0));
}

}  // namespace

ZUDPSender::ZUDPSender(ZSocket* carrier, ZSocketEndpoint* peer, uint32_t datagramLimit,
                       uint32_t peerWindow)
    : m_carrier(carrier),
      m_peer(peer),
      m_datagramLimit(std::clamp<uint32_t>(datagramLimit, 64, 1400)),
      m_created(monotonicMicroseconds()),
      m_peerWindow(peerWindow) {
  initRecursiveMutex(&m_mutex);
  m_wake = new ZCondition();
  ZUDPCCCubic::create(m_cc, peerWindow, m_datagramLimit);
  m_keepAlive.type = kZUDPPacketData;
  m_batchCarrier = zCast<ZSocketPosix>(static_cast<ZObject*>(carrier));
}

ZUDPSender::~ZUDPSender() {
  stop();
  for (ZUDPPacket* record : m_queue) delete record;
  for (ZUDPPacket* record : m_free) delete record;
  delete m_connectRequest;
  pthread_mutex_destroy(&m_mutex);
}

void ZUDPSender::create(ZSmartPtr<ZUDPSender>& out, ZSocket* carrier, ZSocketEndpoint* peer,
                        uint32_t datagramLimit, uint32_t peerWindow) {
  out = nullptr;
  if (!carrier || !peer) return;
  out = new ZUDPSender(carrier, peer, datagramLimit, peerWindow);
}

double ZUDPSender::now() const {
  return static_cast<double>(monotonicMicroseconds() - m_created) / 1e6 * m_timeScale;
}

uint64_t ZUDPSender::dataSegment() const {
  uint64_t plain = m_datagramLimit - kZUDPDataHeader;
  return m_cryptor ? (plain & ~uint64_t(15)) - 3 : plain;
}

uint64_t ZUDPSender::messageSegment() const {
  return m_cryptor ? (m_datagramLimit - 10) & ~uint64_t(15) : m_datagramLimit - kZUDPMessageHeader;
}

ZUDPPacket* ZUDPSender::newRecord() {
  ZUDPPacket* record;
  if (m_free.empty()) {
    record = new ZUDPPacket;
  } else {
    record = m_free.back();
    m_free.pop_back();
  }
  record->clear();
  return record;
}

void ZUDPSender::recycle(ZUDPPacket* record) { m_free.push_back(record); }

void ZUDPSender::addFailureHandler(FailureHandler* handler) {
  lock();
  m_failureHandlers.emplace_back(handler);
  unlock();
}

void ZUDPSender::start() {
  lock();
  if (m_thread || m_stopping) {
    unlock();
    return;
  }
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZUDPSender::run);
  // Not registered: the thread must not hold the sender, whose owner stops
  // and joins it.
  ZThread::threadWithSelector(m_thread, body, "ZUDPSender", false);
  ZSmartPtr<ZThread> thread = m_thread;
  unlock();
  if (thread) {
    ignoreResult(thread->setPriority(1), "a priority the system refuses leaves the default one");
    thread->start();
  }
}

void ZUDPSender::stop() {
  lock();
  const bool first = !m_stopping;
  m_stopping = true;
  ZSmartPtr<ZThread> thread = m_thread;
  std::vector<ZSmartPtr<ZUDPDestStream>> streams = m_streams;
  unlock();
  if (first) {
    zLog(kTag, this, 3, "stopping sender");
    if (thread) ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
    m_wake->broadcast();
    for (auto& stream : streams)
      ignoreResult(stream->cancel(), "cancelling reports nothing the caller acts on");
  }
  // A stop made on the sender's own thread (a failure report) cannot wait
  // for it; a later stop from another thread must, or the owner could be
  // freed while the thread still reports to it.
  if (thread) {
    ZSmartPtr<ZThread> current;
    ZThread::currentThread(current);
    if (current.get() != thread.get()) thread->join();
  }
  zLog(kTag, this, 3, "stopped sender");
}

void ZUDPSender::wake() { m_wake->broadcast(); }

void ZUDPSender::setKeepAliveInterval(double seconds) {
  lock();
  m_keepAliveInterval = seconds;
  if (m_keepAliveDeadline >= 0) m_keepAliveDeadline = now() + seconds;
  unlock();
}

void ZUDPSender::setTimeScaleForTesting(double factor) {
  if (factor <= 0) return;
  lock();
  // The clock goes on from where it is: the deadlines already set keep
  // their place, and the thread looks at its wait again.
  const uint64_t at = monotonicMicroseconds();
  const double shift = static_cast<double>(at - m_created) * m_timeScale / factor;
  m_created = at - std::min(at, static_cast<uint64_t>(shift));
  m_timeScale = factor;
  unlock();
  m_wake->broadcast();
}

void ZUDPSender::useFixedPacingForTesting() {
  lock();
  m_fixedPacing = true;
  unlock();
  wake();
}

void ZUDPSender::streamForChannel(ZSmartPtr<ZUDPDestStream>& out, uint32_t channel,
                                  ZCondition* writeCondition, ZMutex* writeMutex,
                                  uint64_t bufferSize) {
  out = nullptr;
  // Cut to the packet's one byte, the channel would alias a lower one.
  if (channel > 0xFF) return;
  ZLockGuard guard(&m_mutex);
  for (auto& stream : m_streams) {
    if (stream->channel() == channel) {
      out = stream;
      break;
    }
  }
  if (!out) {
    ZUDPDestStream::create(out, channel, bufferSize, m_wake.get(), writeCondition, writeMutex);
    if (m_stopping) ignoreResult(out->cancel(), "cancelling reports nothing the caller acts on");
    m_streams.push_back(out);
  }
}

ZResult ZUDPSender::sendMessage(uint32_t channel, const void* bytes, uint64_t length, double) {
  if (channel > 0xFFFF) return kZResultInvalidArguments;
  lock();
  if (m_stopping) {
    unlock();
    return kZResultCancelled;
  }
  uint64_t segment = messageSegment();
  uint64_t pieces = length == 0 ? 1 : (length + segment - 1) / segment;
  if (m_queue.size() + pieces > kMaxQueuedPackets) {
    unlock();
    return kZResultSocketInProgress;
  }
  const uint8_t* source = static_cast<const uint8_t*>(bytes);
  double time = now();
  for (uint64_t i = 0; i < pieces; ++i) {
    ZUDPPacket* packet = newRecord();
    if (pieces == 1)
      packet->type = kZUDPPacketMessageWhole;
    else if (i == 0)
      packet->type = kZUDPPacketMessageFirst;
    else if (i + 1 == pieces)
      packet->type = kZUDPPacketMessageLast;
    else
      packet->type = kZUDPPacketMessageMiddle;
    uint64_t offset = i * segment;
    uint64_t n = std::min(segment, length - offset);
    packet->sequence = m_nextSequence++;
    packet->channel = static_cast<uint16_t>(channel);
    packet->payloadLength = static_cast<uint32_t>(n);
    if (n) std::memcpy(packet->payload, source + offset, n);
    packet->createTime = time;
    m_queue.push_back(packet);
  }
  unlock();
  ignoreResult(pump(), "a failed pump is kept by the sender and reported to the next writer");
  return kZResultOK;
}

void ZUDPSender::startConnect(uint32_t window) {
  lock();
  if (!m_connectRequest) m_connectRequest = new ZUDPPacket;
  m_connectRequest->clear();
  m_connectRequest->type = kZUDPPacketConnectRequest;
  m_connectRequest->setMagic();
  m_connectRequest->window = window;
  m_connectAttemptTime = now();
  m_connectAttempts = 0;
  unlock();
  wake();
}

void ZUDPSender::connectAccepted() {
  lock();
  delete m_connectRequest;
  m_connectRequest = nullptr;
  unlock();
  wake();
}

void ZUDPSender::setThreshold(uint64_t window) {
  lock();
  m_cc->setThreshold(window);
  unlock();
}

ZResult ZUDPSender::setWriteKey(const ZData* key) {
  lock();
  m_cryptor = nullptr;
  ZResult result = kZResultOK;
  if (key && key->length() >= 16) {
    ZAESCryptorCBC_Apple::create(m_cryptor, key->bytes(), 128, ZUDPPacket::kInitialisationVector);
    if (!m_cryptor) result = kZResultFail;
  } else if (key) {
    zLog(kTag, this, 1, "encryption key too short, failing");
    result = kZResultInvalidArguments;
  }
  // The window is counted in segments, which encryption makes smaller.
  m_cc->setEncrypted(m_cryptor != nullptr);
  unlock();
  return result;
}

bool ZUDPSender::awaitsAcknowledgement() {
  lock();
  bool waiting = m_inFlightPackets > 0;
  unlock();
  return waiting;
}

bool ZUDPSender::writeAwaitsAcknowledgement(uint64_t length) {
  ZLockGuard guard(&m_mutex);
  return m_inFlightPackets > 0 && (streamsHaveData() || m_inFlightBytes + length > sendLimit());
}

uint64_t ZUDPSender::bytesSent() {
  lock();
  uint64_t sent = m_bytesTaken;
  unlock();
  return sent;
}

ZUDPSender::Statistics ZUDPSender::statistics() {
  ZLockGuard guard(&m_mutex);
  Statistics stats = m_stats;
  stats.cwnd = m_cc->window();
  stats.queuedPackets = m_queue.size();
  stats.inFlightBytes = m_inFlightBytes;
  stats.peerWindow = m_peerWindow;
  stats.smoothedRTT = m_srtt;
  stats.minRTT = m_minRTT;
  return stats;
}

ZResult ZUDPSender::rateInfo(ZNetworkRateInfo* out) {
  if (!out) return kZResultInvalidArguments;
  lock();
  out->smoothedRTTMicroseconds = m_rto > 0 ? static_cast<int64_t>(m_srtt * 1e6) : 0;
  out->sendRateBytesPerSecond =
      m_rto > 0 && m_srtt > 0 ? static_cast<int64_t>(double(m_cc->window()) / m_srtt) : 0;
  int64_t buffered = 0;
  for (auto& stream : m_streams) buffered += static_cast<int64_t>(stream->bufferedBytes());
  out->bufferedBytes = buffered;
  out->timestampMicroseconds = static_cast<int64_t>(monotonicMicroseconds());
  unlock();
  return kZResultOK;
}

// --- the thread ---

void ZUDPSender::run() {
  ZSmartPtr<ZThread> thread;
  ZThread::currentThread(thread);
  lock();
  rearm();
  while (!m_stopping && !(thread && thread->isCancelled())) {
    bool sentAny = false;
    ZResult result = pass(&sentAny);
    if (result.failed()) {
      report(result);
      break;
    }
    if (m_stopping) break;
    double wait = nextWait(sentAny);
    if (wait > 0) {
      m_threadWakeTime = now() + wait;
      ignoreResult(m_wake->wait(&m_mutex, wait / m_timeScale),
                   "the condition is checked again after waking");
      m_threadWakeTime = -1;
    }
  }
  unlock();
}

double ZUDPSender::nextWait(bool sentAny) {
  if (m_fixedPacing) {
    double time = now();
    double until = sentAny ? kFixedBusyPass : kFixedIdlePass;
    auto consider = [&](double deadline) {
      if (deadline >= 0) until = std::min(until, deadline - time);
    };
    consider(m_rtxDeadline);
    consider(m_keepAliveDeadline);
    if (m_connectRequest) consider(m_connectAttemptTime);
    if (m_hasPendingAck) consider(m_lastAckSentTime < 0 ? time : m_lastAckSentTime + kAckDelay);
    return std::max(until, 0.0) + 0.0002;
  }
  // The carrier refused a datagram: give its buffer a moment.
  if (m_carrierBusy) return 0.001;
  // Sent what the window allowed and more waits: go round again at once.
  if (!m_paceBlocked && sentAny && m_inFlightBytes < sendLimit() && streamsHaveData()) return 0;
  double time = now();
  // A stream write wakes the thread without the sender mutex, so a wake-up
  // may come just before the wait: never sleep long while data waits.
  double until = streamsHaveData() ? 0.01 : 0.1;
  auto consider = [&](double deadline) {
    if (deadline >= 0) until = std::min(until, deadline - time);
  };
  // Pacing held data back: look again when the credit allows a segment.
  if (m_paceBlocked)
    consider(time + (static_cast<double>(dataSegment()) - m_paceCredit) / m_paceRate);
  consider(m_lossDeadline);
  consider(m_probeDeadline);
  consider(m_rtxDeadline);
  consider(m_keepAliveDeadline);
  if (m_connectRequest) consider(m_connectAttemptTime);
  if (m_hasPendingAck) consider(m_lastAckSentTime < 0 ? time : m_lastAckSentTime + kAckDelay);
  // Deadlines are "passed" strictly after: wake a little past them.
  return std::max(until, 0.0) + 0.0002;
}

ZResult ZUDPSender::pump() {
  lock();
  if (m_fixedPacing) {
    unlock();
    wake();
    return kZResultOK;
  }
  if (m_stopping || m_connectRequest) {
    unlock();
    return kZResultOK;
  }
  uint32_t sent = 0;
  ZResult result = sendRound(&sent);
  if (sent) armOnSend();
  bool handOver = result.failed() || m_carrierBusy || paceWakeNeeded();
  unlock();
  // The thread reports failures and retries a busy carrier.
  if (handOver) wake();
  return result;
}

ZResult ZUDPSender::pumpFrom(ZUDPDestStream* stream, const void* bytes, uint64_t length,
                             uint64_t* outTaken) {
  *outTaken = 0;
  lock();
  // Bytes already buffered (of any stream, so priorities hold) go first,
  // through the stream.
  if (m_fixedPacing || m_stopping || m_connectRequest || !stream || stream->isCancelled() ||
      length == 0 || streamsHaveData()) {
    unlock();
    return kZResultOK;
  }
  // No more than the stream would have buffered: streams written to
  // meanwhile wait no longer for their turn than behind a full buffer.
  m_direct = Direct{stream, static_cast<const uint8_t*>(bytes),
                    std::min(length, stream->bufferSize()), 0};
  uint32_t sent = 0;
  ZResult result = sendRound(&sent);
  *outTaken = m_direct.taken;
  m_direct = Direct{};
  if (sent) armOnSend();
  bool handOver = result.failed() || m_carrierBusy || paceWakeNeeded();
  unlock();
  if (*outTaken) stream->countTakenDirectly(*outTaken);
  if (handOver) wake();
  return result;
}

void ZUDPSender::report(ZResult error) {
  ZSmartPtr<ZThread> thread;
  ZThread::currentThread(thread);
  if (m_stopping || (thread && thread->isCancelled())) return;
  std::vector<ZSmartPtr<FailureHandler>> handlers = m_failureHandlers;
  unlock();
  for (auto& handler : handlers) handler->invoke(error.m_code);
  lock();
}

ZResult ZUDPSender::pass(bool* sentAny) {
  double time = now();

  if (m_connectRequest && time >= m_connectAttemptTime) {
    ZResult result = retryConnect(time);
    if (result.failed()) return result;
  }

  if (m_hasPendingAck && (m_lastAckSentTime < 0 || time - m_lastAckSentTime > kAckDelay)) {
    ZResult result = sendAckNow(m_pendingAck, time, false);
    if (result.succeeded()) ++m_stats.acksSentHeld;
    if (result.failed() && result != kZResultSocketInProgress) return result;
  }

  // No acknowledgement came since a packet's loss fell due. What this
  // resends gets a whole timer interval before the timer resends it too.
  const uint64_t lossesBefore = m_stats.lossesDeclared;
  if (m_lossDeadline >= 0 && time >= m_lossDeadline && detectLosses(time, m_lastCumulative)) {
    m_stats.lossesAtDeadline += m_stats.lossesDeclared - lossesBefore;
    m_rtxInterval = retransmitInterval();
    m_rtxDeadline = std::min(time + m_rtxInterval, m_progressTime + kNoProgressLimit);
  }

  // A thread that woke late leaves it to the timer, when that is due too.
  if (m_probeDeadline >= 0 && time >= m_probeDeadline &&
      !(m_rtxDeadline >= 0 && time >= m_rtxDeadline)) {
    ZResult result = sendProbe();
    if (result.failed()) return result;
  }

  if (m_rtxDeadline >= 0 && time >= m_rtxDeadline) {
    ZResult result = retransmitTimerFired(time);
    if (result.failed()) return result;
  }

  if (m_keepAliveDeadline >= 0 && time >= m_keepAliveDeadline) {
    ZResult result = sendKeepAlive(time);
    if (result.failed()) return result;
  }

  uint32_t sent = 0;
  ZResult result = sendRound(&sent);
  if (result.failed()) {
    zLog(kTag, this, 2, "sendWindow failure %d", result.m_code);
    return result;
  }
  if (sent) armOnSend();
  *sentAny = sent > 0;
  return kZResultOK;
}

ZResult ZUDPSender::retryConnect(double time) {
  if (m_connectAttempts >= kMaxConnectAttempts) {
    zLog(kTag, this, 2, "max connect attempts, failing");
    return kZResultSocketHostDown;
  }
  m_connectRequest->attempt = m_nextTransmission++;
  ZResult result = transmit(m_connectRequest);
  if (result == kZResultSocketInProgress)
    zLog(kTag, this, 3, "connect write in progress");
  else if (result.failed())
    zLog(kTag, this, 2, "connect write fail, EPIC");
  m_connectAttemptTime = time + kConnectRetry;
  ++m_connectAttempts;
  return kZResultOK;
}

ZResult ZUDPSender::retransmitTimerFired(double time) {
  if (m_rtxInterval >= kMaxRetransmitInterval || time >= m_progressTime + kNoProgressLimit) {
    zLog(kTag, this, 2, "fail timer fail, EPIC FAIL");
    return kZResultTimeout;
  }
  ++m_stats.timeouts;
  // Everything still out counts as lost: the window restarts small and
  // the rounds resend it as acknowledgements come back.
  if (!m_recovery) {
    m_cc->onLoss(1);
    ++m_stats.windowReductions;
  }
  m_cc->reset();
  m_undoArmed = false;
  m_lossDeadline = -1;
  m_probeDeadline = -1;
  m_recovery = true;
  m_recoveryPoint = static_cast<uint16_t>(m_nextSequence - 1);
  for (ZUDPPacket* packet : m_queue)
    if (packet->type == kZUDPPacketData) leaveFlight(packet);
  for (ZUDPPacket* packet : m_queue) {
    if (packet->type != kZUDPPacketData || packet->acknowledged) continue;
    bool resend = packet->sent;
    ZResult result = transmit(packet);
    if (result.failed() && result != kZResultSocketInProgress) return result;
    if (result.succeeded() && resend) ++m_stats.dataRetransmissions;
    break;
  }
  for (ZUDPPacket* packet : m_queue) {
    if (zudpIsMessageType(packet->type) && packet->inFlight) {
      ++packet->lossCount;
      ++m_stats.lossesDeclared;
      leaveFlight(packet);
    }
  }
  shiftCheck();
  m_rtxInterval *= 2;
  // A timer that started short doubles past the failure interval only
  // after the limit: the limit itself is a deadline.
  m_rtxDeadline = std::min(time + m_rtxInterval, m_progressTime + kNoProgressLimit);
  return kZResultOK;
}

ZResult ZUDPSender::sendKeepAlive(double time) {
  if (m_keepAliveCount >= kMaxKeepAlives) {
    zLog(kTag, this, 2, "keep alive fail, EPIC FAIL");
    return kZResultTimeout;
  }
  ++m_keepAliveCount;
  ZResult result = transmit(&m_keepAlive);
  if (result.succeeded()) ++m_stats.keepAlivesSent;
  if (result == kZResultSocketInProgress) {
    zLog(kTag, this, 3, "keep alive can't write, in progress");
  } else if (result.failed()) {
    zLog(kTag, this, 2, "keep alive send fail, EPIC FAIL");
    report(kZResultTimeout);
  }
  m_keepAliveDeadline = time + m_keepAliveInterval;
  return kZResultOK;
}

ZResult ZUDPSender::sendProbe() {
  m_probeDeadline = -1;
  if (m_lossDeadline >= 0) return kZResultOK;
  for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
    ZUDPPacket* packet = *it;
    if (packet->type != kZUDPPacketData || !packet->inFlight || packet->acknowledged) continue;
    m_probed = true;
    ++m_stats.probes;
    if (packet->lossCount > 0) {
      // A resend, out for two round trips: lost again as the timer would
      // have it, so that an acknowledgement of an earlier copy is not
      // taken for this one's (nor the reduction for reordering).
      LossTally tally;
      const uint64_t lossesBefore = m_stats.lossesDeclared;
      declareLost(packet, &tally, false);
      enterLossRecovery(tally, lossesBefore);
      return kZResultOK;
    }
    ZResult result = transmit(packet);
    if (result == kZResultSocketInProgress) {
      zLog(kTag, this, 3, "can't send probe now, in progress");
      return kZResultOK;
    }
    if (result.failed()) {
      zLog(kTag, this, 2, "send probe failed %d", result.m_code);
      return result;
    }
    ++m_stats.dataRetransmissions;
    break;
  }
  return kZResultOK;
}

double ZUDPSender::retransmitInterval() const {
  if (m_rto <= 0 || m_fixedPacing) return kInitialRetransmitInterval;
  return std::clamp(m_rto, kMinRetransmitInterval, kMaxRetransmitInterval / 2);
}

void ZUDPSender::armOnSend() {
  // A running timer keeps its deadline: a steady flow of new data must not
  // postpone the retransmission of an old packet. The probe moves with
  // every send.
  if (m_rtxDeadline < 0 || m_queue.empty()) rearm();
  armProbe();
}

void ZUDPSender::rearm() {
  m_keepAliveDeadline = -1;
  double time = now();
  m_progressTime = time;
  if (!m_queue.empty()) {
    m_rtxInterval = retransmitInterval();
    m_rtxDeadline = time + m_rtxInterval;
  } else {
    m_keepAliveCount = 0;
    m_keepAliveDeadline = time + m_keepAliveInterval;
    m_rtxDeadline = -1;
  }
  // The thread may sleep past the new deadline: wake it then, and only
  // then (a wake-up on every send would cost a thread switch).
  double deadline = m_rtxDeadline >= 0 ? m_rtxDeadline : m_keepAliveDeadline;
  if (m_threadWakeTime >= 0 && deadline < m_threadWakeTime) m_wake->broadcast();
}

void ZUDPSender::armProbe() {
  m_probeDeadline = -1;
  if (m_fixedPacing || m_probed || m_srtt <= 0 || m_inFlightPackets == 0) return;
  // The peer holds the acknowledgement of one or two packets up to
  // kAckDelay: the one for the last two out may come that much later.
  const double held = m_inFlightPackets <= 2 ? kAckDelay : 0;
  const double deadline = now() + std::max(2 * m_srtt, kMinProbeInterval) + held;
  // The timer resends anyway.
  if (m_rtxDeadline >= 0 && deadline >= m_rtxDeadline) return;
  m_probeDeadline = deadline;
  if (m_threadWakeTime >= 0 && deadline + kWakeSlack < m_threadWakeTime) m_wake->broadcast();
}

uint64_t ZUDPSender::sendLimit() {
  uint64_t window = m_peerWindow ? m_peerWindow : dataSegment();
  return std::min<uint64_t>(window, m_cc->window());
}

bool ZUDPSender::streamsHaveData() {
  if (m_direct.taken < m_direct.length) return true;
  for (auto& stream : m_streams)
    if (stream->bufferedBytes()) return true;
  return false;
}

void ZUDPSender::refillPace() {
  m_paceBlocked = false;
  const bool wasPacing = m_pacing;
  m_pacing = !m_fixedPacing && m_srtt > 0;
  if (!m_pacing) return;
  double gain = m_cc->window() <= m_cc->threshold() ? kPaceGainSlowStart : kPaceGain;
  m_paceRate = gain * static_cast<double>(sendLimit()) / m_srtt;
  double time = now();
  double burst = static_cast<double>(kPaceBurstSegments * dataSegment());
  // Pacing starts with a full burst, as after a pause.
  m_paceCredit = wasPacing ? std::min(burst, m_paceCredit + (time - m_paceTime) * m_paceRate)
                           : burst;
  m_paceTime = time;
}

bool ZUDPSender::paceAllows() {
  if (!m_pacing) return true;
  const double segment = static_cast<double>(dataSegment());
  if (m_paceCredit < segment) {
    double time = now();
    m_paceCredit += (time - m_paceTime) * m_paceRate;
    m_paceTime = time;
  }
  if (m_paceCredit >= segment) return true;
  m_paceBlocked = true;
  ++m_stats.roundsPaceLimited;
  return false;
}

bool ZUDPSender::paceWakeNeeded() {
  if (!m_paceBlocked || m_threadWakeTime < 0) return false;
  double due = now() + (static_cast<double>(dataSegment()) - m_paceCredit) / m_paceRate;
  return m_threadWakeTime > due + kWakeSlack;
}

ZResult ZUDPSender::sendRound(uint32_t* sent) {
  m_inRound = true;
  ZResult result = fillRound(sent);
  m_inRound = false;
  if (t_holdScope && m_heldCount) {
    holdFor(t_holdScope);
    return result;
  }
  ZResult flushed = flushHeld();
  if (result.failed()) return result;
  if (flushed.failed() && flushed != kZResultSocketInProgress) return flushed;
  return result;
}

ZResult ZUDPSender::fillRound(uint32_t* sent) {
  *sent = 0;
  m_carrierBusy = false;
  // One clock reading stamps the round's packets: they leave together.
  m_roundTime = now();
  refillPace();
  // As much as the windows and the pacing credit allow (acknowledgements
  // clock the flow), until the carrier refuses.
  uint64_t limit = sendLimit();
  const uint32_t burst = m_fixedPacing ? kFixedBurst : UINT32_MAX;
  for (ZUDPPacket* packet : m_queue) {
    if (m_inFlightBytes >= limit || *sent >= burst) break;
    if (packet->acknowledged || packet->inFlight) continue;
    if (zudpIsMessageType(packet->type) && packet->lossCount > 0) continue;
    if (!paceAllows()) return kZResultOK;
    bool resend = packet->sent;
    ZResult result = transmit(packet);
    if (result == kZResultSocketInProgress) {
      m_carrierBusy = true;
      return kZResultOK;
    }
    if (result.failed()) return result;
    if (resend && packet->type == kZUDPPacketData) ++m_stats.dataRetransmissions;
    if (m_pacing) m_paceCredit -= packet->payloadLength;
    ++*sent;
  }
  while (m_inFlightBytes < limit && *sent < burst) {
    // Held back only when there is something to send.
    if (m_pacing && m_paceCredit < static_cast<double>(dataSegment()) &&
        (!streamsHaveData() || !paceAllows()))
      break;
    ZUDPPacket* packet = takeNewData();
    if (!packet) break;
    ZResult result = transmit(packet);
    if (result == kZResultSocketInProgress) {
      m_carrierBusy = true;
      break;
    }
    if (result.failed()) return result;
    if (m_pacing) m_paceCredit -= packet->payloadLength;
    ++*sent;
  }
  if (m_inFlightBytes >= limit) ++(limit < m_cc->window() ? m_stats.roundsPeerWindowLimited
                                                           : m_stats.roundsCwndLimited);
  return kZResultOK;
}

ZUDPPacket* ZUDPSender::takeNewData() {
  if (m_streams.empty() || m_queue.size() >= kMaxQueuedPackets) return nullptr;
  ZUDPPacket* packet = newRecord();
  uint64_t segment = dataSegment();
  ZUDPDestStream* source = nullptr;
  uint64_t taken = 0;
  size_t count = m_streams.size();
  // High-priority streams first, each pass round-robin from where it
  // stopped last time.
  for (size_t step = 0; step < count && !taken; ++step) {
    size_t index = (m_highPosition + step) % count;
    ZUDPDestStream* stream = m_streams[index].get();
    if (stream->priority() <= kHighPriority) continue;
    taken = stream->take(packet->payload, segment);
    if (taken) {
      source = stream;
      m_highPosition = (index + 1) % count;
    }
  }
  // Then a pumping writer's bytes, which were first in line when its round
  // began.
  if (!taken && m_direct.taken < m_direct.length) {
    taken = std::min(segment, m_direct.length - m_direct.taken);
    std::memcpy(packet->payload, m_direct.bytes + m_direct.taken, taken);
    m_direct.taken += taken;
    source = m_direct.stream;
  }
  for (size_t step = 0; step < count && !taken; ++step) {
    size_t index = (m_generalPosition + step) % count;
    ZUDPDestStream* stream = m_streams[index].get();
    taken = stream->take(packet->payload, segment);
    if (taken) {
      source = stream;
      m_generalPosition = (index + 1) % count;
    }
  }
  if (!taken) {
    recycle(packet);
    return nullptr;
  }
  packet->type = kZUDPPacketData;
  packet->sequence = m_nextSequence++;
  packet->channel = static_cast<uint16_t>(source->channel() & 0xFF);
  packet->payloadLength = static_cast<uint32_t>(taken);
  packet->createTime = m_inRound ? m_roundTime : now();
  m_queue.push_back(packet);
  m_bytesTaken += taken;
  return packet;
}

ZResult ZUDPSender::transmit(ZUDPPacket* packet) {
  bool counted = (packet->type == kZUDPPacketData && packet->payloadLength > 0) ||
                 zudpIsMessageType(packet->type);
  bool fresh = packet->type == kZUDPPacketData || zudpIsMessageType(packet->type) ||
               packet->type == kZUDPPacketShift;
  // Only queued packets are held (their records outlive the hold); any
  // other lets the held ones go first, so ids leave in order.
  if (counted && holding()) return transmitHeld(packet);
  if (m_heldCount)
    ignoreResult(flushHeld(), "held datagrams that fail are retransmitted on the timer");
  if (fresh) packet->transmissionId = m_nextTransmission;
  uint8_t datagram[kZUDPReceiveBufferSize];
  size_t length = 0;
  ZResult result = ZUDPPacket::serializeEncrypted(*packet, datagram, sizeof datagram, &length,
                                                  m_cryptor.get());
  if (result.failed()) {
    zLog(kTag, this, 2, "packetize %d error %d", packet->type, result.m_code);
    return result;
  }
  uint64_t written = 0;
  result = m_carrier->write(datagram, length, &written, m_peer.get());
  if (result == kZResultSocketInProgress || result == kZResultBufferFull) {
    zLog(kTag, this, 3, "in progress");
    ++m_stats.busyRefusals;
    return kZResultSocketInProgress;
  }
  if (result.failed()) {
    zLog(kTag, this, 2, "failed write UDP %d sz %d target %s", result.m_code,
         static_cast<int>(length), endpointText(m_peer.get()).c_str());
    zLog(kTag, this, 2, "write packet fail %d", result.m_code);
    return result;
  }
  markSent(packet, fresh, counted);
  return kZResultOK;
}

void ZUDPSender::markSent(ZUDPPacket* packet, bool fresh, bool counted) {
  if (fresh) ++m_nextTransmission;
  packet->lastSendTime = m_inRound ? m_roundTime : now();
  packet->sent = true;
  if (packet->lossCount > 0 && !packet->resentSinceLoss) {
    packet->resentSinceLoss = true;
    packet->firstResendId = packet->transmissionId;
  }
  if (packet->type == kZUDPPacketData && packet->payloadLength > 0) ++m_stats.dataTransmissions;
  if (counted) m_lastDataSentTime = packet->lastSendTime;
  if (counted && !packet->inFlight) {
    packet->inFlight = true;
    m_inFlightBytes += packet->payloadLength;
    ++m_inFlightPackets;
  }
}

// --- held datagrams ---

ZUDPSender::HoldScope::HoldScope(std::vector<ZSmartPtr<ZUDPSender>>* deferred)
    : m_outer(t_holdScope), m_deferred(deferred) {
  t_holdScope = this;
}

ZUDPSender::HoldScope::~HoldScope() {
  t_holdScope = m_outer;
  for (auto& sender : m_senders) {
    if (!sender->releaseHeld(m_deferred != nullptr)) continue;
    if (std::find(m_deferred->begin(), m_deferred->end(), sender) == m_deferred->end())
      m_deferred->push_back(sender);
  }
}

bool ZUDPSender::holding() const {
  // The first pacing sends each datagram as it goes.
  return m_batchCarrier && !m_fixedPacing && (m_inRound || t_holdScope);
}

bool ZUDPSender::holdsAcknowledgements() {
  if (!t_holdScope || !m_batchCarrier) return false;
  ZLockGuard guard(&m_mutex);
  return !m_fixedPacing;
}

void ZUDPSender::holdFor(HoldScope* scope) {
  if (m_holdScope == scope) return;
  m_holdScope = scope;
  scope->m_senders.emplace_back(this);
}

ZResult ZUDPSender::transmitHeld(ZUDPPacket* packet) {
  if (m_heldCount == kHeldDatagrams) {
    ZResult result = flushHeld();
    if (result.failed()) return result;
  }
  if (!m_heldBytes)
    m_heldBytes = std::make_unique<uint8_t[]>(kHeldDatagrams * kZUDPReceiveBufferSize);
  uint16_t previousId = packet->transmissionId;
  packet->transmissionId = m_nextTransmission;
  uint8_t* slot = m_heldBytes.get() + m_heldCount * kZUDPReceiveBufferSize;
  size_t length = 0;
  // Plain payloads of a round that flushes under this lock stay in their
  // records (an acknowledgement can recycle a record only once the lock is
  // let go, as a hold scope does): only the header is written here.
  const bool byReference = !m_cryptor && !t_holdScope && m_inRound;
  const uint8_t* payload = byReference ? packet->payload : nullptr;
  const size_t payloadLength = byReference ? packet->payloadLength : 0;
  ZResult result =
      byReference ? ZUDPPacket::serialize(*packet, slot, kZUDPReceiveBufferSize, &length,
                                          packet->payload, 0)
                  : ZUDPPacket::serializeEncrypted(*packet, slot, kZUDPReceiveBufferSize, &length,
                                                   m_cryptor.get());
  if (result.succeeded() && length + payloadLength > kZUDPReceiveBufferSize) result = kZResultFail;
  if (result.failed()) {
    packet->transmissionId = previousId;
    zLog(kTag, this, 2, "packetize %d error %d", packet->type, result.m_code);
    return result;
  }
  m_held[m_heldCount++] = Held{packet,       packet->sequence,    packet->transmissionId,
                               previousId,   packet->sent,        packet->lastSendTime,
                               length,       payload,             payloadLength};
  markSent(packet, true, true);
  if (t_holdScope) holdFor(t_holdScope);
  return kZResultOK;
}

ZResult ZUDPSender::flushHeld() {
  size_t count = m_heldCount;
  if (count == 0) return kZResultOK;
  m_heldCount = 0;
  // Two pieces a datagram: the slot, then the payload left in its record
  // (empty when the slot holds it all). An acknowledgement that waits for
  // data goes in the same system call, right behind the first datagram:
  // ahead of it, it would wake the peer's reader alone, the data coming a
  // moment later and waking it again; near the front, a carrier that
  // takes only part of a long batch still takes it.
  iovec pieces[2 * (kHeldDatagrams + 1)];
  auto place = [&](size_t at, const uint8_t* head, size_t headLength, const uint8_t* payload,
                   size_t payloadLength) {
    pieces[2 * at] = iovec{const_cast<uint8_t*>(head), headLength};
    pieces[2 * at + 1] = iovec{const_cast<uint8_t*>(payload), payloadLength};
  };
  const bool ackWaits = m_ackWithData && m_hasPendingAck;
  const double time = ackWaits ? now() : 0;
  size_t ackLength = 0;
  const bool withAck =
      ackWaits && serializePendingAck(time, m_ackBytes, sizeof m_ackBytes, &ackLength).succeeded();
  constexpr size_t kAckAt = 1;
  for (size_t i = 0; i < count; ++i) {
    const Held& held = m_held[i];
    place(withAck && i >= kAckAt ? i + 1 : i, m_heldBytes.get() + i * kZUDPReceiveBufferSize,
          held.length, held.payload, held.payloadLength);
  }
  if (withAck) place(kAckAt, m_ackBytes, ackLength, nullptr, 0);
  size_t out = 0;
  ZResult result =
      m_batchCarrier->sendDatagrams(pieces, count + (withAck ? 1 : 0), m_peer.get(), &out, 2);
  size_t sent = out;
  if (withAck && out > kAckAt) {
    pendingAckSent(time);
    ++m_stats.acksWithData;
    --sent;
  }
  if (sent < count) {
    // Never on the wire: the ids are free again, and the packets wait for
    // a later round, unless an acknowledgement let them go meanwhile.
    m_nextTransmission = m_held[sent].transmissionId;
    for (size_t i = sent; i < count; ++i) {
      const Held& held = m_held[i];
      if (m_queue.empty()) break;
      size_t index = static_cast<uint16_t>(held.sequence - m_queue.front()->sequence);
      ZUDPPacket* packet = held.packet;
      if (index >= m_queue.size() || m_queue[index] != packet ||
          packet->transmissionId != held.transmissionId)
        continue;
      // A resend that never left: the next copy is the first.
      if (packet->resentSinceLoss && packet->firstResendId == held.transmissionId)
        packet->resentSinceLoss = false;
      packet->transmissionId = held.previousTransmissionId;
      packet->sent = held.previouslySent;
      packet->lastSendTime = held.previousSendTime;
      if (packet->type == kZUDPPacketData) {
        if (m_stats.dataTransmissions) --m_stats.dataTransmissions;
        if (held.previouslySent && m_stats.dataRetransmissions) --m_stats.dataRetransmissions;
      }
      leaveFlight(packet);
    }
  }
  if (result == kZResultSocketInProgress) {
    zLog(kTag, this, 3, "in progress");
    ++m_stats.busyRefusals;
    m_carrierBusy = true;
  } else if (result.failed()) {
    zLog(kTag, this, 2, "failed write UDP %d sz %d target %s", result.m_code,
         static_cast<int>(m_held[sent].length + m_held[sent].payloadLength),
         endpointText(m_peer.get()).c_str());
    zLog(kTag, this, 2, "write packet fail %d", result.m_code);
  }
  return result;
}

bool ZUDPSender::releaseHeld(bool mayDefer) {
  lock();
  m_holdScope = nullptr;
  const bool ackHeld = m_ackHeld && m_hasPendingAck;
  const bool mayWait = m_ackMayWait;
  m_ackHeld = false;
  m_ackMayWait = true;
  ZResult result = kZResultOK;
  bool deferred = false;
  if (m_stopping) {
    m_heldCount = 0;
  } else {
    // The acknowledgement leaves with the held datagrams, else with the
    // next ones when it may wait for them.
    if (ackHeld) m_ackWithData = true;
    // Only a connection that answers lately has an answer coming: a side
    // that only reads keeps its acknowledgements prompt, as a busy
    // machine may not run the reader again soon.
    const bool answers = m_lastDataSentTime >= 0 && now() - m_lastDataSentTime <= kAckDelay;
    if (ackHeld && m_heldCount == 0) {
      if (mayDefer && mayWait && answers)
        deferred = true;
      else
        ignoreResult(sendAckNow(m_pendingAck, now(), false),
                     "a lost acknowledgement is repeated by the peer's retransmission");
    }
    result = flushHeld();
  }
  unlock();
  // The thread retries a busy carrier and reports a failure (the packets
  // are unsent again, so its round meets the carrier too).
  if (result.failed()) wake();
  return deferred;
}

void ZUDPSender::leaveFlight(ZUDPPacket* packet) {
  if (!packet->inFlight) return;
  packet->inFlight = false;
  m_inFlightBytes -= std::min<uint64_t>(m_inFlightBytes, packet->payloadLength);
  if (m_inFlightPackets) --m_inFlightPackets;
}

// --- acknowledgements from the peer ---

void ZUDPSender::updateRTT(double sample) {
  if (sample <= 0) return;
  if (m_minRTT <= 0 || sample < m_minRTT) m_minRTT = sample;
  if (m_srtt == 0) {
    m_srtt = sample;
    m_rttvar = sample / 2;
  } else {
    double diff = m_srtt > sample ? m_srtt - sample : sample - m_srtt;
    m_rttvar = 0.75 * m_rttvar + 0.25 * diff;
    m_srtt = 0.875 * m_srtt + 0.125 * sample;
  }
  m_rto = m_srtt + 4 * m_rttvar;
}

ZResult ZUDPSender::processAck(const ZUDPPacket& ack) {
  ZLockGuard guard(&m_mutex);
  AckProgress progress;
  if (!readCumulativeAck(ack, &progress)) return kZResultOK;
  takeCumulativeAck(&progress);
  if (walkSelectiveBlocks(ack, &progress)) {
    updateWindowOnAck(progress);
  } else {
    zLog(kTag, this, 2, "bad ack packet, skipping");
  }
  bool handOver = sendAfterAck(progress);
  guard.unlock();
  if (handOver) wake();
  return kZResultOK;
}

bool ZUDPSender::readCumulativeAck(const ZUDPPacket& ack, AckProgress* progress) {
  uint16_t cumulative = ack.sequence;
  uint16_t echoed = ack.transmissionId;
  if (m_haveEchoed && zudpIsBefore(echoed, m_lastEchoed)) {
    // The peer echoes the packet that caused the acknowledgement: one that
    // arrived late filling a hole echoes an older id, yet moves the
    // cumulative sequence on. Only a stale acknowledgement is ignored.
    if (!zudpIsAfter(cumulative, m_lastCumulative)) {
      zLog(kTag, this, 3, "dropping unordered loss %d, cum ts %d", echoed, m_lastEchoed);
      return false;
    }
    echoed = m_lastEchoed;
  }
  // Nothing beyond what was numbered can be acknowledged.
  uint16_t lastNumbered = static_cast<uint16_t>(m_nextSequence - 1);
  if (zudpIsAfter(cumulative, lastNumbered)) {
    zLog(kTag, this, 2, "ack %u beyond last sequence %u, dropping",
         static_cast<unsigned>(cumulative), static_cast<unsigned>(lastNumbered));
    return false;
  }
  ++m_stats.acksProcessed;
  m_peerWindow = ack.window;
  progress->cumulative = cumulative;
  progress->echoed = echoed;
  progress->causedBy = ack.transmissionId;
  progress->hold =
      static_cast<double>(static_cast<int32_t>(ack.sendTime - ack.receiptTime)) / 1000.0;
  progress->time = now();
  progress->highestAcked = cumulative;

  m_lastCumulative = cumulative;
  m_lastEchoed = echoed;
  m_haveEchoed = true;
  return true;
}

// A data packet declared lost, taken by an acknowledgement that a
// transmission from before its first resend caused: the peer had it before
// the resend could arrive, so an older copy came after all, behind the
// later packet that showed it missing. The reordering window widens (up to
// a round trip), and once every packet of the last window reduction proved
// so, the reduction is taken back: reordering alone must not cost the
// window. Caused by the resend or anything sent since, the acknowledgement
// may be the resend's own, however soon it came (on a short path the
// shortest round trip measured so far is often longer than a quiet one),
// and a resend's acknowledgement that comes after the next resend left is
// a slow answer, not reordering.
void ZUDPSender::checkSpuriousLoss(const ZUDPPacket* packet, const AckProgress& progress) {
  if (packet->type != kZUDPPacketData || packet->lossCount == 0) return;
  if (packet->resentSinceLoss && !zudpIsBefore(progress.causedBy, packet->firstResendId)) return;
  ++m_stats.lossesProvenLate;
  m_reorderingSeen = true;
  m_reductionsInOrder = 0;
  if (m_reorderQuarters < 4) ++m_reorderQuarters;
  if (m_undoArmed && packet->lossCount == 1 && packet->lossOrder >= m_undoFrom &&
      m_undoLeft > 0 && --m_undoLeft == 0) {
    zLog(kTag, this, 3, "loss was reordering, window restored");
    m_cc->undoLoss();
    ++m_stats.reductionsUndone;
    m_recovery = false;
    m_undoArmed = false;
  }
}

void ZUDPSender::takeCumulativeAck(AckProgress* progress) {
  while (!m_queue.empty() && !zudpIsAfter(m_queue.front()->sequence, progress->cumulative)) {
    ZUDPPacket* packet = m_queue.front();
    checkSpuriousLoss(packet, *progress);
    m_queue.pop_front();
    bool wasInFlight = packet->inFlight;
    leaveFlight(packet);
    if (packet->type == kZUDPPacketData) {
      if (wasInFlight) progress->acked += packet->payloadLength;
    } else if (wasInFlight || (!packet->acknowledged && packet->lossCount == 0)) {
      progress->acked += packet->payloadLength;
    }
    // A packet acknowledged selectively was measured then; echoed again
    // (for a late packet that filled a hole), the time since is the hole's.
    if (packet->sent && !packet->acknowledged) {
      noteDelivered(packet, *progress);
      if (packet->transmissionId == progress->echoed)
        progress->sample = progress->time - packet->lastSendTime - progress->hold;
    }
    recycle(packet);
  }
}

bool ZUDPSender::walkSelectiveBlocks(const ZUDPPacket& ack, AckProgress* progress) {
  size_t blockCount = ack.payloadLength / 4;
  if (ack.payloadLength % 4 != 0) {
    zLog(kTag, this, 2, "uneven indexes, broken packet, failing");
    return false;
  }
  for (size_t b = 0; b < blockCount; ++b) {
    uint16_t first = get16(ack.payload + b * 4);
    uint16_t last = get16(ack.payload + b * 4 + 2);
    if (m_queue.empty()) {
      zLog(kTag, this, 2, "queue empty, failing");
      return false;
    }
    size_t from = static_cast<uint16_t>(first - m_queue.front()->sequence);
    size_t to = static_cast<uint16_t>(last - m_queue.front()->sequence);
    if (from > to || to >= m_queue.size()) {
      zLog(kTag, this, 2, "bad ack packet index, failing");
      return false;
    }
    for (size_t i = from; i <= to; ++i) {
      ZUDPPacket* packet = m_queue[i];
      if (packet->acknowledged) continue;
      checkSpuriousLoss(packet, *progress);
      if (packet->sent) noteDelivered(packet, *progress);
      packet->acknowledged = true;
      leaveFlight(packet);
      progress->acked += packet->payloadLength;
      if (packet->sent && packet->transmissionId == progress->echoed)
        progress->sample = progress->time - packet->lastSendTime - progress->hold;
    }
    if (zudpIsAfter(last, progress->highestAcked)) progress->highestAcked = last;
  }
  return true;
}

void ZUDPSender::updateWindowOnAck(const AckProgress& progress) {
  // The sample judges the packets still missing.
  updateRTT(progress.sample);
  if (m_recovery && !zudpIsBefore(progress.cumulative, m_recoveryPoint)) {
    m_recovery = false;
    m_cc->endRecovery();
  }
  if (!detectLosses(progress.time, progress.highestAcked) && !m_recovery) {
    // Data pacing held back counts as in flight: it waited for the
    // pace, not for the window, which was in use all the same.
    uint64_t used = m_paceBlocked ? std::max(m_inFlightBytes, m_cc->window()) : m_inFlightBytes;
    m_cc->onAck(progress.acked, used, m_srtt, progress.time);
  }
}

bool ZUDPSender::sendAfterAck(const AckProgress& progress) {
  // The timer restarts only on progress: repeated acknowledgements of the
  // same packets must not keep a lost one from its retransmission. So
  // does the probe's time, and a probe may go again.
  if (progress.acked > 0 || m_queue.empty()) {
    rearm();
    m_probed = false;
    armProbe();
  }
  // Acknowledgements clock the flow: send what the window now allows from
  // this thread instead of handing over to the sender thread.
  uint32_t sent = 0;
  ZResult result = m_connectRequest || m_stopping || m_fixedPacing ? ZResult(kZResultOK)
                                                                    : sendRound(&sent);
  if (sent) armOnSend();
  return result.failed() || m_carrierBusy || m_fixedPacing || paceWakeNeeded() ||
         (m_lossDeadline >= 0 && m_threadWakeTime >= 0 &&
          m_lossDeadline + kWakeSlack < m_threadWakeTime);
}

void ZUDPSender::noteDelivered(const ZUDPPacket* packet, const AckProgress& progress) {
  const double roundTrip = std::max(progress.time - packet->lastSendTime - progress.hold, 0.0);
  // Sooner than any round trip, a resend's acknowledgement is its first
  // copy's, which left earlier.
  if (packet->lossCount > 0 && roundTrip < m_minRTT) return;
  if (packet->lastSendTime < m_deliveredSendTime) return;
  m_deliveredSendTime = packet->lastSendTime;
  m_deliveredRTT = roundTrip;
}

double ZUDPSender::reorderingWindow() const {
  // A path that keeps the order shows a loss as soon as a packet sent a
  // little later arrives: a quarter of the shortest round trip, some
  // microseconds on a short path, where a wider window leaves the hole
  // open for hundreds of round trips. Once a loss proved to be reordering
  // the window follows the smoothed estimate and its variation.
  if (!m_reorderingSeen && m_minRTT > 0) return m_minRTT / 4;
  return std::max({m_srtt / 4 * m_reorderQuarters, 4 * m_rttvar, kMinReorderWindow});
}

bool ZUDPSender::detectLosses(double time, uint16_t highestAcked) {
  m_lossDeadline = -1;
  LossTally tally;
  const uint64_t lossesBefore = m_stats.lossesDeclared;
  // Only a packet sent before one the peer has (its transmission id
  // before the echoed one) can be missing. Before a round trip was
  // measured it is lost once kReorderPackets later ones arrived; after,
  // once it has been out longer than the round trip of the packet sent
  // last among those acknowledged plus the reordering window: when that
  // packet left more than the window after this one, this one is late
  // (the smoothed estimate lags a queue that is growing or draining). A
  // packet whose time is still to come sets the deadline at
  // which the thread looks again: the acknowledgements may stop before
  // (the last packets of a burst, a writer that paused), and the timer,
  // at least 0.2 s, is a thousand round trips on a short path. The thread
  // stands in for an acknowledgement that did not come once none came
  // for the window or half a round trip, the longer: pacing spreads a
  // window over most of the round trip, so gaps that long are normal, and
  // while acknowledgements come they declare the loss. Declared sooner,
  // the recovery covers fewer of the packets sent after the lost one, and
  // a long lossy path reduces its window more often.
  const double reorderWindow = reorderingWindow();
  const double ackGap = std::max(reorderWindow, m_srtt / 2);
  // On a path that reorders, that packet may have overtaken the others:
  // its round trip counts only when longer than the smoothed one.
  const double roundTrip = m_reorderingSeen || m_deliveredRTT <= 0
                               ? std::max(m_srtt, m_deliveredRTT)
                               : m_deliveredRTT;
  for (ZUDPPacket* packet : m_queue) {
    if (!packet->inFlight || packet->acknowledged) continue;
    if (!zudpIsBefore(packet->transmissionId, m_lastEchoed)) continue;
    if (m_srtt <= 0) {
      if (zudpIsAfter(highestAcked, packet->sequence) &&
          static_cast<uint16_t>(highestAcked - packet->sequence) >= kReorderPackets)
        declareLost(packet, &tally, true);
      continue;
    }
    const double due = packet->lastSendTime + roundTrip + reorderWindow;
    if (time > due) {
      declareLost(packet, &tally, true);
    } else if (!m_fixedPacing && (m_lossDeadline < 0 || due + ackGap < m_lossDeadline)) {
      m_lossDeadline = due + ackGap;
    }
  }
  if (!tally.lossEvent) return false;
  enterLossRecovery(tally, lossesBefore);
  shiftCheck();
  // The resend may be the last packet out.
  if (tally.fastRetransmitted) armProbe();
  return true;
}

void ZUDPSender::declareLost(ZUDPPacket* packet, LossTally* tally, bool behindLater) {
  tally->lossEvent = true;
  if (packet->lossCount == 0) ++tally->lostCount;
  // Only data packets lost once can prove the loss was reordering.
  if (packet->type == kZUDPPacketData && packet->lossCount == 0)
    ++tally->lostData;
  else
    tally->undoSpoiled = true;
  ++packet->lossCount;
  if (behindLater) packet->resentSinceLoss = false;
  ++m_stats.lossesDeclared;
  packet->lossOrder = m_stats.lossesDeclared;
  if (packet->type == kZUDPPacketData && !tally->fastRetransmitted) {
    tally->fastRetransmitted = true;
    ZResult result = transmit(packet);
    if (result == kZResultSocketInProgress) {
      zLog(kTag, this, 3, "can't send FR now, postponing");
      leaveFlight(packet);
    } else if (result.failed()) {
      zLog(kTag, this, 2, "send FR failed %d", result.m_code);
      leaveFlight(packet);
    } else {
      ++m_stats.dataRetransmissions;
    }
    return;
  }
  leaveFlight(packet);
}

void ZUDPSender::enterLossRecovery(const LossTally& tally, uint64_t lossesBefore) {
  if (!m_recovery) {
    // One reduction per window: every loss among the packets already
    // sent belongs to this event.
    m_recovery = true;
    m_recoveryPoint = static_cast<uint16_t>(m_nextSequence - 1);
    m_cc->onLoss(tally.lostCount);
    ++m_stats.windowReductions;
    // A path long in order again (a route that changed) gets the narrow
    // window back.
    if (m_reorderingSeen && ++m_reductionsInOrder >= kReductionsToForgetReordering) {
      m_reorderingSeen = false;
      m_reorderQuarters = 1;
    }
    m_undoArmed = !tally.undoSpoiled && tally.lostData > 0;
    m_undoLeft = tally.lostData;
    m_undoFrom = lossesBefore + 1;
  } else {
    if (tally.undoSpoiled) m_undoArmed = false;
    m_undoLeft += tally.lostData;
  }
}

void ZUDPSender::shiftCheck() {
  uint16_t candidate = m_lastCumulative;
  for (size_t i = 0; i < m_queue.size(); ++i) {
    ZUDPPacket* packet = m_queue[i];
    // Never past a data packet the peer has not taken in order: the shift
    // would make it drop those bytes.
    if (packet->type == kZUDPPacketData) break;
    if (!zudpIsMessageType(packet->type) || packet->lossCount == 0) continue;
    candidate = packet->sequence;
    if (packet->type == kZUDPPacketMessageFirst || packet->type == kZUDPPacketMessageMiddle) {
      for (size_t j = i + 1; j < m_queue.size(); ++j) {
        ZUDPPacket* next = m_queue[j];
        if (!zudpIsMessageType(next->type) || next->channel != packet->channel) continue;
        ++next->lossCount;
        leaveFlight(next);
        candidate = next->sequence;
        i = j;
        if (next->type == kZUDPPacketMessageLast || next->type == kZUDPPacketMessageWhole) break;
      }
    }
  }
  if (!zudpIsAfter(candidate, m_lastCumulative)) return;
  zLog(kTag, this, 3, "sending shiftseq %d", candidate);
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  shift.sequence = candidate;
  ignoreResult(transmit(&shift), "a lost datagram is retransmitted on the timer");
}

// --- acknowledgements to the peer ---

ZResult ZUDPSender::sendAckNow(ZUDPPacket& ack, double time, bool mayWait) {
  m_pendingAck.copyFrom(ack);
  m_hasPendingAck = true;
  if (t_holdScope && m_batchCarrier && !m_fixedPacing) {
    // Held to the end of the receive batch, where the latest one leaves.
    m_ackHeld = true;
    if (!mayWait) m_ackMayWait = false;
    holdFor(t_holdScope);
    return kZResultOK;
  }
  uint8_t datagram[kZUDPReceiveBufferSize];
  size_t length = 0;
  ZResult result = serializePendingAck(time, datagram, sizeof datagram, &length);
  if (result.failed()) return result;
  uint64_t written = 0;
  result = m_carrier->write(datagram, length, &written, m_peer.get());
  if (result == kZResultSocketInProgress || result == kZResultBufferFull) {
    zLog(kTag, this, 3, "in progress on ack");
    zLog(kTag, this, 3, "can't send ack now, in progress, pending");
    return kZResultSocketInProgress;
  }
  if (result.failed()) return result;
  pendingAckSent(time);
  return kZResultOK;
}

ZResult ZUDPSender::serializePendingAck(double time, uint8_t* out, size_t capacity,
                                        size_t* outLength) {
  m_pendingAck.sendTime = milliseconds(time);
  return ZUDPPacket::serialize(m_pendingAck, out, capacity, outLength);
}

void ZUDPSender::pendingAckSent(double time) {
  m_hasPendingAck = false;
  m_ackWithData = false;
  m_lastAckCumulative = m_pendingAck.sequence;
  m_lastAckWindow = m_pendingAck.window;
  m_lastAckSentTime = time;
}

void ZUDPSender::sendDeferredAck() {
  ZLockGuard guard(&m_mutex);
  if (m_ackWithData && m_hasPendingAck && !m_stopping) ignoreResult(sendAckNow(m_pendingAck, now(), false), "a lost acknowledgement is repeated by the peer's retransmission");
}

ZResult ZUDPSender::sendAckPolicy(const ZUDPPacket& ack, bool readPath, bool causedByEmpty) {
  ZLockGuard guard(&m_mutex);
  double time = now();
  double receipt;
  if (readPath) {
    receipt = m_lastArrival < 0 ? 0 : m_lastArrival;
  } else {
    receipt = time;
    m_lastArrival = time;
  }
  m_pendingAck.copyFrom(ack);
  m_pendingAck.receiptTime = milliseconds(receipt);
  int32_t moved = static_cast<int16_t>(static_cast<uint16_t>(ack.sequence - m_lastAckCumulative));
  if (moved < 0) moved = -moved;
  // A read that at least doubled the window the peer last heard of is
  // told at once: the peer may be stalled on that window, with nothing in
  // flight to draw a data acknowledgement. Not for less than two segments,
  // which would only draw a silly window's worth.
  uint64_t opened = ack.window > m_lastAckWindow ? ack.window - m_lastAckWindow : 0;
  bool windowOpened =
      readPath && opened >= kWindowUpdateMinimum && opened >= m_lastAckWindow;
  // What reports a gap, answers a keep-alive or opens the window never
  // waits for data.
  bool urgent = (ack.payloadLength > 0 && !readPath) || causedByEmpty || windowOpened;
  bool now = m_lastAckSentTime < 0 || time - m_lastAckSentTime > kAckDelay || moved > 2 || urgent;
  ZResult result = kZResultOK;
  if (now && !urgent && m_ackWithData && m_hasPendingAck) {
    // Waits in the place of the one that waited for data.
  } else if (now) {
    result = sendAckNow(m_pendingAck, time, !urgent);
    if (result.succeeded()) ++m_stats.acksSentAtOnce;
    if (result == kZResultSocketInProgress) result = kZResultOK;
  } else {
    m_hasPendingAck = true;
    // The thread sends it when the delay is over: wake it (to sleep until
    // then) unless it means to look by then anyway.
    if (m_threadWakeTime >= 0 && m_threadWakeTime > m_lastAckSentTime + kAckDelay + kWakeSlack)
      m_wake->broadcast();
  }
  return result;
}
