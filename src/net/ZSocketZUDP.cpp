/*
 * Provides a connected byte stream, plus messages, on top of a datagram carrier. Outgoing bytes go
 * through a sender and its per-channel streams; incoming packets are read by a receiver, which
 * calls the packet handlers here, and those fill the receive queue that readers empty. A socket
 * starts idle, turns connecting or listening, then connected, and ends closed or failed; an
 * accepted socket begins connected and shares the listener's carrier and receiver. m_socketMutex
 * guards the state, while sleeping readers and writers have separate conditions. The receiver's
 * lock ranks before the socket mutex, so calls that may take it are made with the mutex released.
 */
#include "net/ZSocketZUDP.h"

#include <ctime>
#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMutex.h"
#include "foundation/ZString.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZUDPDestStream.h"
#include "net/ZUDPReceiver.h"
#include "net/ZUDPRecvQueue.h"
#include "net/ZUDPSender.h"

Z_CLASS_NAME_DEF(ZSocketZUDP);
Z_CLASS_NAME_DEF(ZUDPSocketFactory);
// castTo compares addresses, not text, so a caller has to pass this very array; an equal string
// stored elsewhere does not match.
const char ZUDPSocketFactory::kSocketFactoryName[] = "ZSocketFactory";

namespace {

// The endpoint as text for a log line.
std::string endpointText(const ZSocketEndpoint* endpoint) {
  // A null endpoint, or one that yields no text, is logged as "(none)", so callers need no check
  // of their own.
  ZSmartPtr<ZString> text;
  if (endpoint) endpoint->description(text);
  return text ? std::string(text->UTF8String()) : std::string("(none)");
}

const char kTag[] = "ZSocketZUDP";
constexpr int32_t kCarrierSendBuffer = 65536;
// Room for the whole window the receive queue offers (the kernel doubles
// it for bookkeeping and caps it at net.core.rmem_max): a window's burst
// that the receiver thread has not read yet must not be dropped.
constexpr int32_t kCarrierReceiveBuffer = static_cast<int32_t>(kZUDPReceiveWindow);
// Each accepted socket runs a thread: unknown peers get a bounded share.
constexpr size_t kMaxPendingAccepts = 64;
constexpr uint32_t kMaxAcceptsPerSecond = 32;
// Bound on one wait of a reader, which may be polling the carrier itself.
constexpr double kWaitSlice = 0.05;

// The socket whose reader is polling the carrier on this thread, so that
// its own handlers need not wake it.
thread_local ZSocketZUDP* t_pollingSocket = nullptr;

double monotonicSecondsNow() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

// copy() hands back a plain ZObject, hence the cast. With a null endpoint the result is null, and
// whatever out held before is let go either way.
void copyEndpoint(ZSmartPtr<ZSocketEndpoint>& out, const ZSocketEndpoint* endpoint) {
  out = nullptr;
  if (!endpoint) return;
  ZSmartPtr<ZObject> copied;
  endpoint->copy(copied);
  out = zCast<ZSocketEndpoint>(copied.get());
}

// Turns a relative wait into the absolute deadline that pthread_cond_timedwait expects. The caller
// must hold the mutex exactly once, because the wait releases a single level of a recursive mutex.
// Time-out and wake-up look the same from outside, so the caller has to check its condition again.
void timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, double seconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  double whole = static_cast<double>(static_cast<int64_t>(seconds));
  deadline.tv_sec += static_cast<time_t>(whole);
  deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  // Both parts are below one second, so a single carry is enough. At 10.98 s plus 0.05 s the
  // nanoseconds reach 1030000000, which becomes 11 s and 30000000 ns. Without the carry the call
  // would fail with EINVAL and return at once.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_cond_timedwait(condition, mutex, &deadline);
}

}  // namespace

ZSocketZUDP::ZSocketZUDP(ZSocket* carrier) : m_carrier(carrier) {
  initRecursiveMutex(&m_socketMutex);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Must match the clock timedWait reads. Against the default CLOCK_REALTIME a monotonic deadline
  // normally lies far in the past, so each wait would end immediately and the read poll would
  // spin.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&m_readCondition, &attributes);
  pthread_condattr_destroy(&attributes);
  // Writers have their own condition and mutex because makeSender and destStream hand both to the
  // sender's streams, which must not need the socket mutex to signal free space.
  m_writeCondition = new ZCondition();
  m_writeMutex = new ZMutex();
  // The window here is the one sendControl announces. If the two differed, a peer could be told of
  // more room than the queue was made with.
  ZUDPRecvQueue::create(m_queue, kZUDPDatagramLimit, kZUDPReceiveWindow);
  if (m_carrier) {
    ignoreResult(m_carrier->setSendBufferSize(kCarrierSendBuffer),
                 "the system's default size still works, only slower");
    ignoreResult(m_carrier->setReceiveBufferSize(kCarrierReceiveBuffer),
                 "the system's default size still works, only slower");
  }
}

ZSocketZUDP::~ZSocketZUDP() {
  cancel();
  // When the socket was closed from its sender's thread (a failure report),
  // that thread may still be reporting: wait for it before the socket goes.
  if (m_sender) m_sender->stop();
  m_pending.clear();
  m_sender = nullptr;
  m_receiver = nullptr;
  // Destroyed after the sender is stopped and released, since its failure report goes through
  // fail(), which locks this mutex and broadcasts this condition.
  pthread_cond_destroy(&m_readCondition);
  pthread_mutex_destroy(&m_socketMutex);
}

// There is no error code: out stays null for a family other than IPv4 or IPv6, and also when the
// carrier cannot be made.
void ZSocketZUDP::create(ZSmartPtr<ZSocketZUDP>& out, ZSocketFamily family) {
  out = nullptr;
  if (family != kZSocketFamilyIPv4 && family != kZSocketFamilyIPv6) return;
  ZSmartPtr<ZSocket> carrier;
  ZSocket::createDatagram(carrier, family);
  if (carrier) out = new ZSocketZUDP(carrier.get());
}

void ZSocketZUDP::createBound(ZSmartPtr<ZSocketZUDP>& out, const ZSocketEndpoint* endpoint) {
  out = nullptr;
  ZSmartPtr<ZSocket> carrier;
  ZSocket::createBoundDatagram(carrier, endpoint);
  if (carrier) out = new ZSocketZUDP(carrier.get());
}

void ZSocketZUDP::createOver(ZSmartPtr<ZSocketZUDP>& out, ZSocket* carrier) {
  out = carrier ? new ZSocketZUDP(carrier) : nullptr;
}

void ZSocketZUDP::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithUTF8String(out, "ZSocketZUDP");
}

int32_t ZSocketZUDP::state() {
  lockSocket();
  int32_t state = m_state;
  unlockSocket();
  return state;
}

int32_t ZSocketZUDP::errorCode() {
  lockSocket();
  int32_t error = m_error;
  unlockSocket();
  return error;
}

// Counts the bytes readStream has handed to callers, not what has arrived. Data still in the queue
// and messages taken with readMessage are not included.
uint64_t ZSocketZUDP::bytesReceived() {
  lockSocket();
  uint64_t received = m_bytesReceived;
  unlockSocket();
  return received;
}

uint64_t ZSocketZUDP::bytesSent() {
  lockSocket();
  // The reference taken under the mutex keeps the sender alive while it is called without the
  // mutex. The methods below use the same pattern for the sender and the receiver.
  ZSmartPtr<ZUDPSender> sender = m_sender;
  unlockSocket();
  return sender ? sender->bytesSent() : 0;
}

// Call with m_socketMutex held, after or together with the change readers look for: a reader
// checks the state and starts its wait under that mutex, so the wake cannot fall between the two.
// Readers may be in one of two places, waiting on the condition or polling the carrier, and both
// are covered.
void ZSocketZUDP::wakeReaders() {
  pthread_cond_broadcast(&m_readCondition);
  // A reader that is itself dispatching (the handler runs on its thread)
  // looks again on return; only others need the descriptor written.
  int polling = m_readersPolling.load();
  // With one polling reader whose own thread dispatched the packet, 1 > 1 is false and nothing is
  // written. From the receiver thread the same reader gives 1 > 0, so the descriptor is signalled.
  if (polling > (t_pollingSocket == this ? 1 : 0))
    ignoreResult(m_readerWake.wake(),
                 "a wake that cannot be signalled leaves the loop to its next time-out");
}

// Taking the write mutex makes the broadcast wait for a writer that has looked at the state but is
// not asleep yet; without it that wake would be lost. Change the state before calling this.
void ZSocketZUDP::wakeWriters() {
  ZLockGuard guard(m_writeMutex.get());
  m_writeCondition->broadcast();
}

// Needs m_peer to be set, and the socket mutex held unless no other thread can see the socket yet.
// The failure handler, the stream of channel 0 and the keep-alive are in place before start(), so
// the sender does not run half configured. Channel 0 is the stream that sendTo writes to.
void ZSocketZUDP::makeSender(uint32_t peerWindow) {
  ZUDPSender::create(m_sender, m_carrier.get(), m_peer.get(), kZUDPDatagramLimit, peerWindow);
  m_sender->addFailureHandler(newSelector(this, &ZSocketZUDP::senderFailed));
  m_sender->streamForChannel(m_defaultStream, 0, m_writeCondition.get(), m_writeMutex.get(),
                             kStreamBufferSize);
  if (m_keepAlivePeriod > 0) m_sender->setKeepAliveInterval(m_keepAlivePeriod);
  m_sender->start();
}

// The period is remembered as well as applied: makeSender uses it for a sender created later, and
// a listener passes it on to the sockets it accepts.
void ZSocketZUDP::setKeepAlivePeriod(double seconds) {
  ZLockGuard guard(&m_socketMutex);
  m_keepAlivePeriod = seconds;
  ZSmartPtr<ZUDPSender> sender = m_sender;
  guard.unlock();
  if (sender) sender->setKeepAliveInterval(seconds);
}

// Goes straight to the carrier, past the sender, so nothing here repeats a lost datagram. In an
// acceptance the window field matters: the connecting side sets its sending threshold from it in
// handleConnectAccepted.
ZResult ZSocketZUDP::sendControl(ZUDPPacketType type, const ZSocketEndpoint* to) {
  ZUDPPacket packet;
  packet.type = type;
  packet.setMagic();
  packet.window = kZUDPReceiveWindow;
  uint8_t datagram[32];
  size_t length = 0;
  ZResult result = ZUDPPacket::serialize(packet, datagram, sizeof datagram, &length);
  if (result.failed()) return result;
  uint64_t written = 0;
  return m_carrier->write(datagram, length, &written, to);
}

// --- connect, listen, accept, close ---

ZResult ZSocketZUDP::bind(const ZSocketEndpoint*) { return kZResultNotImplemented; }

// Works once, from the idle state. Success is reported as kZResultSocketInProgress, since the
// handshake finishes later in handleConnectAccepted or handleConnectRejected; waitConnected waits
// for that outcome.
ZResult ZSocketZUDP::connect(ZSocketEndpoint* endpoint) {
  if (!endpoint) return kZResultInvalidArguments;
  lockSocket();
  if (m_state != kIdle || m_cancelled || !m_carrier) {
    unlockSocket();
    return kZResultFail;
  }
  m_state = kConnecting;
  copyEndpoint(m_peer, endpoint);
  // The peer's real window is unknown until its acceptance arrives, so the sender starts with the
  // default and gets the announced value then.
  makeSender(kZUDPDefaultWindow);
  ZUDPReceiver::create(m_receiver, m_carrier.get(), kZUDPDatagramLimit);
  ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
  ZSmartPtr<ZUDPSender> sender = m_sender;
  ZSmartPtr<ZSocketEndpoint> peer = m_peer;
  unlockSocket();
  // The receiver's lock comes before ours.
  receiver->add(this, peer.get());
  receiver->start();
  // Last on purpose: the socket is registered and the receiver running before the request leaves,
  // so even an immediate answer finds its target.
  sender->startConnect(m_queue->freeWindow());
  return kZResultSocketInProgress;
}

// The backlog argument is ignored; kMaxPendingAccepts bounds the connections waiting for accept().
ZResult ZSocketZUDP::listen(int32_t) {
  lockSocket();
  if (m_state != kIdle || m_cancelled || !m_carrier) {
    unlockSocket();
    return kZResultFail;
  }
  m_state = kListening;
  ZUDPReceiver::create(m_receiver, m_carrier.get(), kZUDPDatagramLimit);
  ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
  m_pending.clear();
  unlockSocket();
  // Set before start(), so the first connect request already has somewhere to go. It is called
  // without the mutex because of the receiver's lock.
  receiver->setDefaultTarget(this);
  receiver->start();
  return kZResultOK;
}

// Does not wait: with nothing pending it returns kZResultFail, and waiting is left to the read
// poll, which treats a pending connection as readable. Connections are handed out oldest first.
ZResult ZSocketZUDP::accept(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  // Declared before the guard so that it is destroyed after it. Dropping the last reference to a
  // socket runs cancel(), which calls into the receiver, and that must not happen under this
  // mutex.
  std::vector<ZSmartPtr<ZSocketZUDP>> ended;
  ZLockGuard guard(&m_socketMutex);
  if (m_state != kListening) return kZResultFail;
  takeEndedPendingLocked(ended);
  if (m_pending.empty()) {
    guard.unlock();
    return kZResultFail;
  }
  out = m_pending.front().get();
  m_pending.erase(m_pending.begin());
  guard.unlock();
  return kZResultOK;
}

// The first call does the work and later ones return at once, so the destructor can call it
// unconditionally. The carrier is not closed here, because a listener and its accepted sockets
// share it.
void ZSocketZUDP::cancel() {
  ZLockGuard guard(&m_socketMutex);
  if (m_closeDone) return;
  m_closeDone = true;
  zLog(kTag, this, 3, "%p destroy begin", static_cast<void*>(this));
  m_cancelled = true;
  wakeReaders();
  // Kept because the steps below depend on how the socket was used, while other threads must
  // already see kClosed.
  int32_t previous = m_state;
  m_state = kClosed;
  ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
  ZSmartPtr<ZUDPSender> sender = m_sender;
  ZSmartPtr<ZSocketEndpoint> peer = m_peer;
  guard.unlock();
  wakeWriters();

  if (receiver) {
    // A listener was installed as the default target, any other socket was added under its peer's
    // endpoint, and each has to be taken out the way it was put in.
    if (previous == kListening)
      receiver->setDefaultTarget(nullptr);
    else
      receiver->remove(this);
  }
  if (sender) sender->stop();
  // After a disconnect from the peer the state is already kClosed, so no disconnect is sent back.
  if (previous == kConnected && peer) {
    ignoreResult(sendControl(kZUDPPacketDisconnect, peer.get()),
                 "a lost control datagram is answered by the peer's retry");
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    if (registry) registry->releaseLater(m_carrier.get(), 1.0);
  }
  zLog(kTag, this, 3, "%p destroy finish", static_cast<void*>(this));
}

// The first error is the one kept: a second failure, or one arriving after cancel(), changes
// nothing. stop() is called with the mutex released because the sender's thread may be reporting
// through here and need it.
void ZSocketZUDP::fail(ZResult error) {
  ZLockGuard guard(&m_socketMutex);
  if (m_state == kFailed || m_closeDone) return;
  m_state = kFailed;
  // A time-out gets the connection's own code, which polls and reads then return from m_error;
  // other errors pass through unchanged.
  m_error = error == kZResultTimeout ? ZResult(kZResultRFBConnectionTimeout) : error;
  wakeReaders();
  ZSmartPtr<ZUDPSender> sender = m_sender;
  guard.unlock();
  wakeWriters();
  if (sender) sender->stop();
  runLoopSourceChanged();
}

void ZSocketZUDP::senderFailed(int32_t error) {
  zLog(kTag, this, 2, "sender failed %d", error);
  fail(ZResult(error));
}

void ZSocketZUDP::receiverFailed(ZResult error) {
  zLog(kTag, this, 2, "receiver failed %d", error.m_code);
  fail(error);
}

// --- packet handlers ---

void ZSocketZUDP::handleConnectRequest(const ZUDPPacket& packet, ZSocketEndpoint* source) {
  ZLockGuard guard(&m_socketMutex);
  if (m_state == kListening) {
    // Let go of after the mutex, before the remaining slots are counted.
    std::vector<ZSmartPtr<ZSocketZUDP>> ended;
    takeEndedPendingLocked(ended);
    double now = monotonicSecondsNow();
    // Counts requests in windows of one second. If a window starts at 10.0 and 32 connections are
    // made by 10.4, a request at 10.5 is ignored, and one at 11.0 starts a new count. Refused
    // requests do not add to the count and get no reply.
    if (now - m_acceptWindowStart >= 1.0) {
      m_acceptWindowStart = now;
      m_acceptsInWindow = 0;
    }
    if (m_pending.size() >= kMaxPendingAccepts || m_acceptsInWindow >= kMaxAcceptsPerSecond) {
      zLog(kTag, this, 2, "too many connect requests, ignoring %s", endpointText(source).c_str());
      // Unlocked by hand, because ended is declared after the guard and would otherwise be
      // destroyed first, running the destructors of the dropped sockets under the mutex.
      guard.unlock();
      return;
    }
    ++m_acceptsInWindow;
    zLog(kTag, this, 3, "conn request %d from %s", packet.attempt, endpointText(source).c_str());
    ZSmartPtr<ZSocketZUDP> accepted = new ZSocketZUDP(m_carrier.get());
    // The new socket's fields are set without its mutex, as no other thread knows it yet. The peer
    // and the keep-alive period have to be there before makeSender, which reads both.
    copyEndpoint(accepted->m_peer, source);
    accepted->m_receiver = m_receiver;
    accepted->m_state = kConnected;
    accepted->m_keepAlivePeriod = m_keepAlivePeriod;
    accepted->makeSender(packet.window);
    m_pending.push_back(accepted);
    ignoreResult(sendControl(kZUDPPacketConnectAccepted, source),
                 "a lost control datagram is answered by the peer's retry");
    ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
    guard.unlock();
    ended.clear();
    // From here packets from this peer go to the accepted socket instead of the listener. A
    // repeated connect request then ends in the connected branches below rather than creating a
    // second socket.
    if (receiver) receiver->add(accepted.get(), accepted->m_peer.get());
    // Readers of the listener wait under its mutex.
    guard.lock();
    wakeReaders();
    guard.unlock();
    runLoopSourceChanged();
    return;
  }
  if (m_state == kConnected && m_peerSpoke) {
    // Accepted again, a new connection from a restarted peer would carry
    // on this one's numbers and splice its bytes into this stream. A late
    // copy of the first request is refused harmlessly: the peer is no
    // longer connecting.
    zLog(kTag, this, 3, "conn request %d from %s after its data, refusing", packet.attempt,
         endpointText(source).c_str());
    ignoreResult(sendControl(kZUDPPacketConnectRejected, source),
                 "a lost control datagram is answered by the peer's retry");
  } else if (m_state == kConnected) {
    // Nothing but requests has come from the peer so far, so this one is taken as a repeat sent
    // because the acceptance was lost. Answering again changes no state.
    zLog(kTag, this, 3, "conn request onto connected %d from %s", packet.attempt,
         endpointText(source).c_str());
    ignoreResult(sendControl(kZUDPPacketConnectAccepted, source),
                 "a lost control datagram is answered by the peer's retry");
  } else {
    zLog(kTag, this, 3, "connect request in wrong %d state", m_state);
    ignoreResult(sendControl(kZUDPPacketConnectRejected, source),
                 "a lost control datagram is answered by the peer's retry");
  }
}

// Call with m_socketMutex held. The ended sockets are moved out rather than destroyed, and the
// caller must let them go after unlocking. hasEnded() locks each pending socket's mutex under the
// listener's, so code holding an accepted socket's mutex must not lock the listener's.
void ZSocketZUDP::takeEndedPendingLocked(std::vector<ZSmartPtr<ZSocketZUDP>>& ended) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if ((*it)->hasEnded()) {
      ended.push_back(std::move(*it));
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  if (!ended.empty())
    zLog(kTag, this, 3, "dropping %d ended connections not yet accepted",
         static_cast<int>(ended.size()));
}

bool ZSocketZUDP::hasEnded() {
  ZLockGuard guard(&m_socketMutex);
  // A closed connection with unread data is still worth accepting, as readStream hands that data
  // out. A failed one is not, since reads on it return the error.
  return m_state == kFailed || (m_state == kClosed && !m_queue->hasReadable());
}

// A repeated acceptance finds the state already kConnected and is dropped. Readers are not woken,
// as there is nothing to read yet; one waiting out the handshake looks again within kWaitSlice.
void ZSocketZUDP::handleConnectAccepted(const ZUDPPacket& packet) {
  ZLockGuard guard(&m_socketMutex);
  if (m_state != kConnecting) {
    zLog(kTag, this, 3, "wrong state %d for connAccepted", m_state);
    return;
  }
  // The peer's window replaces the default one before the sender is told that it may go ahead.
  // m_sender exists in this state, because connect() sets both under one hold of the mutex.
  m_sender->setThreshold(packet.window);
  m_sender->connectAccepted();
  m_state = kConnected;
  guard.unlock();
  wakeWriters();
  runLoopSourceChanged();
}

// Counts only during the handshake; a stray rejection must not bring down a working connection. If
// the state changes after the unlock, fail() still checks for itself whether the socket has
// already failed or been cancelled.
void ZSocketZUDP::handleConnectRejected(const ZUDPPacket&) {
  lockSocket();
  bool connecting = m_state == kConnecting;
  unlockSocket();
  if (connecting) fail(kZResultSocketConnectionRefused);
}

void ZSocketZUDP::handleDisconnect(const ZUDPPacket&) {
  ZLockGuard guard(&m_socketMutex);
  if (m_state == kListening) {
    zLog(kTag, this, 3, "wrong state %d for disconnect", m_state);
    return;
  }
  zLog(kTag, this, 3, "got disconnect packet");
  // An earlier failure keeps its error code. The queue is left alone, so readers can still take
  // what arrived and see the end of the stream after that. m_closeDone stays unset, so a later
  // cancel() still unregisters the socket.
  if (m_state != kFailed) m_state = kClosed;
  wakeReaders();
  // Nothing will acknowledge what is left: stop sending.
  ZSmartPtr<ZUDPSender> sender = m_sender;
  guard.unlock();
  wakeWriters();
  if (sender) sender->stop();
  runLoopSourceChanged();
}

void ZSocketZUDP::handleData(ZUDPPacket& packet) {
  lockSocket();
  if (m_state != kConnected) {
    zLog(kTag, this, 3, "wrong state %d for data receive", m_state);
    unlockSocket();
    return;
  }
  // From now on a new connect request from this peer is refused, see handleConnectRequest.
  m_peerSpoke = true;
  bool readable = false;
  bool empty = false;
  ZUDPPacket ack;
  ignoreResult(m_queue->receiveData(packet, &readable, ack, &empty),
               "a malformed packet is dropped, as the peer repeats it");
  if (readable) wakeReaders();
  // An empty packet asks for its acknowledgement to leave at once; for the rest the sender's
  // policy decides. The mutex stays held from receiveData to here, so acknowledgements reach the
  // sender in the order the queue produced them.
  ignoreResult(m_sender->sendAckPolicy(ack, false, empty),
               "a lost acknowledgement is repeated by the peer's retransmission");
  unlockSocket();
  // Told after unlocking, because the run loop's look at the socket, poll(), takes the mutex
  // again.
  if (readable) runLoopSourceChanged();
}

// Takes several packets with one pass through the queue and one acknowledgement: a run of eight
// costs one sendAckPolicy call instead of eight. That is done only while the sender holds
// acknowledgements back; otherwise each packet takes the ordinary path, which checks the state
// again.
void ZSocketZUDP::handleDataRun(ZUDPPacket** packets, size_t count) {
  if (count == 0) return;
  lockSocket();
  if (m_state != kConnected || !m_sender->holdsAcknowledgements()) {
    // Each packet answered on its own, as the peer would see it sent.
    unlockSocket();
    for (size_t i = 0; i < count; ++i) handleData(*packets[i]);
    return;
  }
  m_peerSpoke = true;
  bool readable = false;
  bool empty = false;
  bool gap = false;
  ZUDPPacket ack;
  ignoreResult(m_queue->receiveRun(packets, count, &readable, ack, &empty, &gap),
               "a malformed packet is dropped, as the peer repeats it");
  if (readable) wakeReaders();
  // Of the run's acknowledgements only the last would leave; it leaves
  // when any of them would have gone at once (a gap reported, or an empty
  // packet), else as the last one's own would.
  ignoreResult(m_sender->sendAckPolicy(ack, false, empty || gap),
               "a lost acknowledgement is repeated by the peer's retransmission");
  unlockSocket();
  if (readable) runLoopSourceChanged();
}

void ZSocketZUDP::handleShift(const ZUDPPacket& packet) {
  lockSocket();
  if (m_state != kConnected) {
    unlockSocket();
    return;
  }
  m_peerSpoke = true;
  bool readable = false;
  ZUDPPacket ack;
  ignoreResult(m_queue->receiveShift(packet, &readable, ack),
               "a malformed packet is dropped, as the peer repeats it");
  if (readable) wakeReaders();
  ignoreResult(m_sender->sendAckPolicy(ack, false, false),
               "a lost acknowledgement is repeated by the peer's retransmission");
  unlockSocket();
  if (readable) runLoopSourceChanged();
}

// An acknowledgement can free room for sending, so the run loop is told even though nothing became
// readable. Writers blocked in pollWriteWithTimeout are reached through the condition that the
// streams share.
void ZSocketZUDP::handleAck(const ZUDPPacket& packet) {
  lockSocket();
  if (m_state != kConnected) {
    unlockSocket();
    return;
  }
  m_peerSpoke = true;
  ignoreResult(m_sender->processAck(packet),
               "a malformed acknowledgement is dropped, as the peer repeats it");
  unlockSocket();
  runLoopSourceChanged();
}

// --- data ---

ZResult ZSocketZUDP::readStream(uint32_t* outChannel, void* buffer, uint64_t capacity,
                                uint64_t* outCount) {
  if (outCount) *outCount = 0;
  lockSocket();
  // A closed connection still hands out what arrived before the close.
  if (m_state != kConnected && m_state != kClosed) {
    ZResult result = m_state == kFailed ? ZResult(m_error) : ZResult(kZResultFail);
    unlockSocket();
    return result;
  }
  uint64_t count = 0;
  bool consumed = false;
  ZUDPPacket ack;
  ZResult result = m_queue->readStream(outChannel, buffer, capacity, &count, &consumed, ack);
  // No bytes means the end of the stream once the connection is closed, and otherwise only that
  // nothing is there yet.
  if (count == 0) {
    bool closed = m_state == kClosed;
    unlockSocket();
    return closed ? ZResult(kZResultEOF) : ZResult(kZResultSocketEmpty);
  }
  m_bytesReceived += count;
  addBytesRead(count);
  // Reading has freed queue space, which the peer learns from this acknowledgement. After a close
  // there is no one left to tell, so the read simply succeeds.
  if (consumed && m_state == kConnected && m_sender)
    result = m_sender->sendAckPolicy(ack, true, false);
  else
    result = kZResultOK;
  unlockSocket();
  if (outCount) *outCount = count;
  return result;
}

ZResult ZSocketZUDP::recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                              ZSmartPtr<ZSocketEndpoint>*) {
  return readStream(nullptr, buffer, capacity, outLength);
}

ZResult ZSocketZUDP::readMessage(uint32_t* outChannel, uint32_t* outFlags,
                                 ZSmartPtr<ZData>& out) {
  out = nullptr;
  lockSocket();
  if (m_state != kConnected && m_state != kClosed) {
    ZResult result = m_state == kFailed ? ZResult(m_error) : ZResult(kZResultFail);
    unlockSocket();
    return result;
  }
  ZResult result = m_queue->readMessage(outChannel, outFlags, out);
  unlockSocket();
  return result;
}

// May take less than length, and outSent says how much. If 5000 bytes are offered, 3000 go
// directly and 1500 fit the buffer, outSent is 4500 and the caller must offer the last 500 again.
// The endpoint is ignored, as the peer is fixed.
ZResult ZSocketZUDP::sendTo(const void* data, uint64_t length, uint64_t* outSent,
                            const ZSocketEndpoint*) {
  if (outSent) *outSent = 0;
  lockSocket();
  if (m_state != kConnected) {
    ZResult result = m_state == kFailed ? ZResult(m_error) : ZResult(kZResultFail);
    unlockSocket();
    return result;
  }
  ZSmartPtr<ZUDPDestStream> stream = m_defaultStream;
  ZSmartPtr<ZUDPSender> sender = m_sender;
  ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
  // Released before the receiver is drained: that can dispatch packets to the handlers here, and
  // the receiver's lock comes before this mutex.
  unlockSocket();
  // The acknowledgements that arrived, taken here rather than by the
  // receiver thread: they may open the window for what is written now.
  if (receiver && sender && sender->awaitsAcknowledgement())
    receiver->drainOnWriter(sender->writeAwaitsAcknowledgement(length));
  // Straight onto the wire what the window lets go now, without a stop in
  // the stream's buffer.
  uint64_t direct = 0;
  if (sender)
    ignoreResult(sender->pumpFrom(stream.get(), data, length, &direct),
                 "a failed pump is kept by the sender and reported to the next writer");
  // The rest, only what fits: the buffer keeps its size whatever the
  // write's.
  uint64_t taken = 0;
  if (direct < length) {
    ZResult result =
        stream->writeSome(static_cast<const uint8_t*>(data) + direct, length - direct, &taken);
    // An error counts only if nothing went out. Once some bytes were sent directly the call has to
    // report them, or the caller would send them a second time.
    if (result.failed() && direct == 0) return result;
    if (taken && sender)
      ignoreResult(sender->pump(),
                   "a failed pump is kept by the sender and reported to the next writer");
  }
  taken += direct;
  addBytesWritten(taken);
  if (outSent) *outSent = taken;
  return kZResultOK;
}

ZResult ZSocketZUDP::read(void*, uint64_t, uint64_t*, ZSmartPtr<ZSocketEndpoint>*) {
  return kZResultNotImplemented;
}

ZResult ZSocketZUDP::write(const void*, uint64_t, uint64_t*, const ZSocketEndpoint*) {
  return kZResultNotImplemented;
}

ZResult ZSocketZUDP::sendMessage(uint32_t channel, const void* bytes, uint64_t length,
                                 double seconds) {
  lockSocket();
  if (m_state != kConnected) {
    ZResult result = m_state == kFailed ? ZResult(m_error) : ZResult(kZResultFail);
    unlockSocket();
    return result;
  }
  // Not null in this state: other threads see a socket as connected only after makeSender has run.
  ZSmartPtr<ZUDPSender> sender = m_sender;
  unlockSocket();
  return sender->sendMessage(channel, bytes, length, seconds);
}

void ZSocketZUDP::destStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) {
  out = nullptr;
  lockSocket();
  ZSmartPtr<ZUDPSender> sender = m_sender;
  unlockSocket();
  if (!sender) return;
  ZSmartPtr<ZUDPDestStream> stream;
  // Each channel's stream gets the same condition and mutex, so wakeWriters reaches writers on any
  // of them.
  sender->streamForChannel(stream, channel, m_writeCondition.get(), m_writeMutex.get(),
                           kStreamBufferSize);
  out = stream.get();
}

ZResult ZSocketZUDP::rateInfo(ZNetworkRateInfo* out) {
  lockSocket();
  ZSmartPtr<ZUDPSender> sender = m_sender;
  unlockSocket();
  if (!sender) return kZResultFail;
  return sender->rateInfo(out);
}

void ZSocketZUDP::enableReadEncryption(const ZData* key) {
  zLog(kTag, this, 2, "enabling read encryption");
  ignoreResult(m_queue->setDecryptionKey(key), "the key length was checked when it was negotiated");
}

void ZSocketZUDP::enableWriteEncryption(const ZData* key) {
  zLog(kTag, this, 2, "enabling write encryption");
  lockSocket();
  ZSmartPtr<ZUDPSender> sender = m_sender;
  unlockSocket();
  if (sender)
    ignoreResult(sender->setWriteKey(key), "the key length was checked when it was negotiated");
}

// --- waiting ---

bool ZSocketZUDP::readableLocked() {
  // For a listener, readable means that a connection is waiting for accept().
  if (m_state == kListening) return !m_pending.empty();
  return m_queue->hasReadable();
}

// A timeout of zero or less gives a single look. Longer waits are cut into slices, so 0.12 s runs
// as 0.05, 0.05 and 0.02 unless something arrives, and the state is checked again after each.
// Running out of time returns kZResultSocketEmpty.
ZResult ZSocketZUDP::pollReadWithTimeout(double seconds) {
  const double deadline = monotonicSecondsNow() + (seconds > 0 ? seconds : 0);
  ZLockGuard guard(&m_socketMutex);
  bool logged = false;
  for (;;) {
    ZResult result = kZResultSocketEmpty;
    bool decided = true;
    if (m_cancelled) {
      result = kZResultCancelled;
    } else if (m_state == kConnected || m_state == kListening) {
      decided = readableLocked();
      result = kZResultOK;
    } else if (m_state == kClosed) {
      // Data that arrived before the close comes first; the end is reported when the queue has
      // nothing readable left.
      result = m_queue->hasReadable() ? ZResult(kZResultOK) : ZResult(kZResultEOF);
    } else if (m_state == kFailed) {
      if (!logged) zLog(kTag, this, 3, "pollReadWithTimeout: error state, failing");
      result = ZResult(m_error);
    } else if (m_state == kConnecting) {
      // Nothing can be read before the handshake ends.
      decided = false;
    } else {
      zLog(kTag, this, 3, "pollReadWithTimeout: state %d, failing", m_state);
      result = ZResult(m_error);
    }
    logged = true;
    if (decided) return result;
    double left = deadline - monotonicSecondsNow();
    if (left <= 0) break;
    double slice = left < kWaitSlice ? left : kWaitSlice;
    bool polled = false;
    bool woken = false;
    if (m_state == kConnected && m_receiver && m_readerWake.open().succeeded()) {
      // Read the carrier on this thread rather than wait for the receiver
      // thread to hand the packet over: one thread switch less per packet.
      // A packet the thread takes meanwhile wakes this reader through
      // m_readerWake (wakeReaders).
      ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
      // Raised before the mutex is let go. A packet delivered between the unlock and the poll then
      // finds the count above zero and signals the descriptor; otherwise it would only broadcast a
      // condition this reader is not waiting on.
      ++m_readersPolling;
      guard.unlock();
      // Saved and restored rather than cleared, so that a poll nested in a handler leaves the
      // outer socket's mark intact.
      ZSocketZUDP* outer = t_pollingSocket;
      t_pollingSocket = this;
      polled = receiver->pollOnCaller(slice, m_readerWake.descriptor());
      t_pollingSocket = outer;
      receiver = nullptr;
      guard.lock();
      woken = m_readerWake.pending();
      // Only the last polling reader clears the signal. With two of them, the first to return
      // leaves it set, so the second still sees it.
      if (--m_readersPolling == 0 && woken) m_readerWake.drain();
    }
    // A packet delivered while the mutex was let go signalled the wake
    // event, not the condition: look again rather than wait for the next.
    if (!polled && !woken) timedWait(&m_readCondition, &m_socketMutex, slice);
  }
  return kZResultSocketEmpty;
}

void ZSocketZUDP::setWriteWaitHookForTesting(std::function<void()> hook) {
  ZLockGuard guard(&m_socketMutex);
  m_writeWaitHook = std::move(hook);
}

void ZSocketZUDP::useReceiveWindowForTesting(uint32_t window) {
  ZLockGuard guard(&m_socketMutex);
  // Possible only while idle, because connect() announces this queue's free window to the peer and
  // handlers start filling the queue after that.
  if (m_state == kIdle) ZUDPRecvQueue::create(m_queue, kZUDPDatagramLimit, window);
}

// Waits until the connection is up and the default stream has space, so it also serves
// waitConnected. Running out of time returns kZResultSocketInProgress, unlike the read poll's
// kZResultSocketEmpty.
ZResult ZSocketZUDP::pollWriteWithTimeout(double seconds) {
  const double deadline = monotonicSecondsNow() + (seconds > 0 ? seconds : 0);
  // While this writer waits, the receiver thread takes the carrier back.
  struct Waiting {
    ZSmartPtr<ZUDPReceiver> receiver;
    // Tied to scope so that every return below clears the flag. It holds its own reference, so the
    // receiver is still there when the destructor runs.
    explicit Waiting(ZUDPReceiver* r) : receiver(r) {
      if (receiver) receiver->setWriterWaiting(true);
    }
    ~Waiting() {
      if (receiver) receiver->setWriterWaiting(false);
    }
  };
  lockSocket();
  ZSmartPtr<ZUDPReceiver> receiver = m_receiver;
  unlockSocket();
  Waiting waiting(receiver.get());
  for (;;) {
    // The look happens under the write mutex, taken before the socket
    // mutex is let go, and the wait under it: room made or a state
    // changed after the look is signalled only once this writer waits.
    ZLockGuard guard(&m_socketMutex);
    ZLockGuard writeGuard(m_writeMutex.get());
    if (m_cancelled) return kZResultCancelled;
    if (m_state == kClosed) return kZResultEOF;
    if (m_state == kFailed) return ZResult(m_error);
    if (m_state == kConnected) {
      if (m_defaultStream) {
        // Woken once half the buffer is free, not for every packet taken:
        // a writer let in for a few bytes would only wait again.
        m_defaultStream->wakeWritersAt(kStreamBufferSize / 2);
        if (m_defaultStream->hasSpace().succeeded()) return kZResultOK;
      }
    } else if (m_state != kConnecting) {
      zLog(kTag, this, 3, "pollWriteWithTimeout: state %d, failing", m_state);
      return kZResultFail;
    }
    double left = deadline - monotonicSecondsNow();
    if (left <= 0) return kZResultSocketInProgress;
    // Copied while the socket mutex is held, then run with the write mutex still held: exactly the
    // gap between the look and the wait.
    std::function<void()> hook = m_writeWaitHook;
    guard.unlock();
    if (hook) hook();
    // Waits for all the time left, not in slices: state changes broadcast this condition through
    // wakeWriters, and the wait lets go of the write mutex so that they can.
    ignoreResult(m_writeCondition->wait(m_writeMutex->mutex(), left),
                 "the condition is checked again after waking");
  }
}

// A negative value means no limit in practice: 1e9 seconds is over 31 years. pollRead and
// pollWrite follow the same convention.
ZResult ZSocketZUDP::waitConnected(double seconds) {
  return pollWriteWithTimeout(seconds < 0 ? 1e9 : seconds);
}

ZResult ZSocketZUDP::pollRead(double seconds) {
  return pollReadWithTimeout(seconds < 0 ? 1e9 : seconds);
}

ZResult ZSocketZUDP::pollWrite(double seconds) {
  return pollWriteWithTimeout(seconds < 0 ? 1e9 : seconds);
}

ZResult ZSocketZUDP::pollReadWrite(bool*, bool*, double) { return kZResultFail; }

// Looks once in each direction without waiting. "Not ready" has a different code for each,
// kZResultSocketEmpty for reading and kZResultSocketInProgress for writing, and neither sets a
// bit; a cancelled socket reports an error.
ZRunLoopEvent ZSocketZUDP::poll(ZRunLoopEvent events) {
  ZRunLoopEvent ready = kZRunLoopEventNone;
  if (events & kZRunLoopEventReadable) {
    ZResult result = pollReadWithTimeout(0);
    if (result == kZResultEOF) {
      ready |= kZRunLoopEventEnd;
    } else if (result == kZResultOK) {
      ready |= kZRunLoopEventReadable;
    } else if (result != kZResultSocketEmpty) {
      zLog(kTag, this, 3, "ZSocketZUDP::pollEvents read error %d", result.m_code);
      ready |= kZRunLoopEventError;
    }
  }
  // Both directions add to the same result. If the peer has closed while data is unread, reading
  // gives the readable bit and writing the end bit, so a caller must read on before acting on the
  // end.
  if (events & kZRunLoopEventWritable) {
    ZResult result = pollWriteWithTimeout(0);
    if (result == kZResultOK) {
      ready |= kZRunLoopEventWritable;
    } else if (result == kZResultEOF) {
      ready |= kZRunLoopEventEnd;
    } else if (result != kZResultSocketInProgress) {
      zLog(kTag, this, 3, "ZSocketZUDP::pollEvents write error %d", result.m_code);
      ready |= kZRunLoopEventError;
    }
  }
  return ready;
}

// --- the rest of the socket table ---

void ZSocketZUDP::localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  out = nullptr;
  // Accepted sockets share the listener's carrier and therefore report its local endpoint.
  if (m_carrier) m_carrier->localEndpoint(out);
}

void ZSocketZUDP::remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  lockSocket();
  out = m_peer;
  unlockSocket();
}

int32_t ZSocketZUDP::nativeDescriptor() const {
  // This is the carrier's descriptor, which several sockets may share. It says nothing about data
  // already in m_queue, so readiness should be taken from poll().
  return m_carrier ? m_carrier->nativeDescriptor() : -1;
}

ZResult ZSocketZUDP::setTTL(int32_t) { return kZResultNotImplemented; }

ZResult ZSocketZUDP::ttl(int32_t*) { return kZResultNotImplemented; }

// --- factory ---

void ZUDPSocketFactory::create(ZSmartPtr<ZUDPSocketFactory>& out) {
  out = new ZUDPSocketFactory();
}

void* ZUDPSocketFactory::castTo(const char* name) const {
  if (name == kClassName || name == kSocketFactoryName)
    return const_cast<ZUDPSocketFactory*>(this);
  return ZObject::castTo(name);
}

// out is null when no socket could be created, as create() reports failure that way.
void ZUDPSocketFactory::createSocket(ZSmartPtr<ZSocket>& out, ZSocketFamily family) {
  ZSmartPtr<ZSocketZUDP> socket;
  ZSocketZUDP::create(socket, family);
  out = socket.get();
}
