#include "net/ZUDPReceiver.h"

#include <algorithm>
#include <memory>
#include <string>

#include "foundation/ZCondition.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"
#include "net/ZSocketZUDP.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPSender.h"

Z_CLASS_NAME_DEF(ZUDPReceiver);

namespace {

// The endpoint as text for a log line.
std::string endpointText(const ZSocketEndpoint* endpoint) {
  ZSmartPtr<ZString> text;
  if (endpoint) endpoint->description(text);
  return text ? std::string(text->UTF8String()) : std::string("(none)");
}
const char kTag[] = "ZUDPReceiver";
constexpr double kPollSeconds = 60.0;
// How long the thread leaves the carrier to a reader before it looks
// whether the reader is still there: the longest a datagram can wait
// unread when a reader went away without finding one.
constexpr double kParkSeconds = 0.001;

bool isDataType(uint8_t type) {
  return type == kZUDPPacketData || zudpIsMessageType(type);
}
}  // namespace

ZUDPReceiver::ZUDPReceiver(ZSocket* carrier, uint32_t datagramLimit)
    : m_carrier(carrier),
      m_datagramLimit(datagramLimit),
      m_packet(std::make_unique<ZUDPPacket>()) {
  initRecursiveMutex(&m_mutex);
  auto* posix = zCast<ZSocketPosix>(static_cast<ZObject*>(carrier));
  // Coalesced runs need room for a whole run in a slot.
  size_t slot = kZUDPReceiveBufferSize;
  m_slotCount = kReceiveBatch;
  if (posix && posix->enableReceiveCoalescing()) {
    slot = kCoalescedSlotSize;
    m_slotCount = kCoalescedSlots;
  }
  m_buffer = std::make_unique<uint8_t[]>(slot * m_slotCount);
  m_slots = std::make_unique<ZSocketPosix::ReceivedDatagram[]>(m_slotCount);
  for (size_t i = 0; i < m_slotCount; ++i) {
    m_slots[i].bytes = m_buffer.get() + i * slot;
    m_slots[i].capacity = slot;
  }
  m_park = new ZCondition();
}

ZUDPReceiver::~ZUDPReceiver() {
  pthread_mutex_lock(&m_mutex);
  m_stopping = true;
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  m_park->broadcast();
  // Cancelling the carrier also ends the poll the thread may be in.
  if (m_carrier) m_carrier->cancel();
  if (thread) {
    ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
    ZSmartPtr<ZThread> current;
    ZThread::currentThread(current);
    if (current.get() != thread.get()) thread->join();
  }
  for (ZUDPPacket* record : m_run) delete record;
  pthread_mutex_destroy(&m_mutex);
}

void ZUDPReceiver::create(ZSmartPtr<ZUDPReceiver>& out, ZSocket* carrier,
                          uint32_t datagramLimit) {
  out = nullptr;
  if (!carrier) return;
  out = new ZUDPReceiver(carrier, datagramLimit);
}

void ZUDPReceiver::start() {
  pthread_mutex_lock(&m_mutex);
  if (m_thread) {
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZUDPReceiver::run);
  // Not registered: the thread must not hold the receiver, whose last
  // owner ends it.
  ZThread::threadWithSelector(m_thread, body, "ZUDPReceiver", false);
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  if (thread) {
    ignoreResult(thread->setPriority(0), "a priority the system refuses leaves the default one");
    thread->start();
  }
}

void ZUDPReceiver::setDefaultTarget(ZSocketZUDP* socket) {
  pthread_mutex_lock(&m_mutex);
  m_defaultTarget = socket;
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::add(ZSocketZUDP* socket, ZSocketEndpoint* peer) {
  if (!socket || !peer) return;
  pthread_mutex_lock(&m_mutex);
  m_table.push_back(Entry{socket, peer});
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::remove(ZSocketZUDP* socket) {
  pthread_mutex_lock(&m_mutex);
  for (size_t i = 0; i < m_table.size(); ++i) {
    if (m_table[i].socket == socket) {
      m_table.erase(m_table.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  if (m_defaultTarget == socket) m_defaultTarget = nullptr;
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::run() {
  ZSmartPtr<ZThread> thread;
  ZThread::currentThread(thread);
  ZResult error = kZResultOK;

  pthread_mutex_lock(&m_mutex);
  while (!m_stopping && !m_failed && !(thread && thread->isCancelled())) {
    const uint64_t holdsUntil = std::max(m_writerHoldsUntil, m_readerHoldsUntil);
    const uint64_t now = holdsUntil ? monotonicMicroseconds() : 0;
    if (m_writersWaiting == 0 && now < holdsUntil) {
      // A writer or reader reads the carrier at its next call; look again
      // when the grace ends, or when a writer waits for room.
      m_threadParked = true;
      ignoreResult(m_park->wait(&m_mutex, static_cast<double>(holdsUntil - now) / 1e6),
                   "the condition is checked again after waking");
      m_threadParked = false;
      continue;
    }
    if (m_callers > 0) {
      // A reader watches the carrier: a second watcher would only be
      // woken for nothing by every datagram. Look again soon, since the
      // reader may have gone without a word.
      m_threadParked = true;
      ignoreResult(m_park->wait(&m_mutex, kParkSeconds),
                   "the condition is checked again after waking");
      m_threadParked = false;
      continue;
    }
    // Nobody else will send what waits for data in time.
    sendDeferredAcksLocked();
    pthread_mutex_unlock(&m_mutex);
    ZResult polled = m_carrier->pollRead(kPollSeconds);
    pthread_mutex_lock(&m_mutex);
    if (m_stopping || m_failed || (thread && thread->isCancelled())) break;
    if (polled.failed() && polled != kZResultSocketEmpty) {
      zLog(kTag, this, 2, "ZUDPReceiver error %d", polled.m_code);
      error = polled;
      break;
    }
    ZResult result = drainLocked();
    if (result.failed()) {
      if (m_stopping || (thread && thread->isCancelled())) break;
      error = result;
      break;
    }
  }
  if (error.failed()) failAllLocked(error);
  pthread_mutex_unlock(&m_mutex);
}

bool ZUDPReceiver::pollOnCaller(double seconds, int wakeDescriptor) {
  auto* carrier = zCast<ZSocketPosix>(static_cast<ZObject*>(m_carrier.get()));
  pthread_mutex_lock(&m_mutex);
  // Bursts too: a batch per system call costs the reader's thread less
  // than the thread switch of a hand-over from the receiver thread.
  bool usable = carrier && !m_stopping && !m_failed;
  if (usable) ++m_callers;
  // This reader wrote no answer, or not yet: what waited for one goes.
  if (usable) sendDeferredAcksLocked();
  pthread_mutex_unlock(&m_mutex);
  if (!usable) return false;
  // The receiver thread may still be in its own poll of the carrier;
  // whichever of the two takes the mutex first reads what is there, and
  // when the thread wins, the socket's handler wakes this caller through
  // the descriptor. The caller sleeps in one poll: polling without
  // sleeping until the next datagram comes takes a core, and the
  // carrier's lock, from the threads that would send it.
  ++m_callerPolls;
  const ZResult polled = carrier->pollReadOr(wakeDescriptor, seconds);
  pthread_mutex_lock(&m_mutex);
  // Failures of the poll are left to the thread, which sees them too.
  if (polled == kZResultOK && !m_stopping && !m_failed) {
    // With other connections on the carrier the thread stays their reader.
    if (m_table.size() == 1) m_readerHoldsUntil = monotonicMicroseconds() + kReaderGrace;
    ZResult result = drainLocked(SIZE_MAX, true);
    if (result.failed() && !m_stopping) failAllLocked(result);
  }
  // A caller that found nothing may be the last for a while: hand the
  // carrier back to the thread now rather than at its next look.
  if (--m_callers == 0 && m_threadParked && polled != kZResultOK) m_park->broadcast();
  pthread_mutex_unlock(&m_mutex);
  return true;
}

void ZUDPReceiver::drainOnWriter(bool windowFull) {
  if (!zCast<ZSocketPosix>(static_cast<ZObject*>(m_carrier.get()))) return;
  pthread_mutex_lock(&m_mutex);
  const uint64_t now = monotonicMicroseconds();
  const bool readerThere = m_callers > 0 || now < m_readerHoldsUntil;
  // With other connections on the carrier the thread stays their reader.
  if (!m_stopping && !m_failed && m_table.size() == 1 && (windowFull || !readerThere)) {
    m_writerHoldsUntil = now + kWriterGrace;
    // A write that goes out at once takes along what is due at once; one
    // that waits for room must not hold up the peer's acknowledgements.
    ZResult result = drainLocked(kWriterBatches, !windowFull);
    if (result.failed() && !m_stopping) failAllLocked(result);
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::setWriterWaiting(bool waiting) {
  pthread_mutex_lock(&m_mutex);
  m_writersWaiting += waiting ? 1 : -1;
  if (waiting && m_threadParked) m_park->broadcast();
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::sendDeferredAcksLocked() {
  if (m_deferredAcks.empty()) return;
  std::vector<ZSmartPtr<ZUDPSender>> senders;
  senders.swap(m_deferredAcks);
  for (auto& sender : senders) sender->sendDeferredAck();
}

ZResult ZUDPReceiver::drainLocked(size_t maxBatches, bool deferAcks) {
  ZResult result;
  auto* carrier = zCast<ZSocketPosix>(static_cast<ZObject*>(m_carrier.get()));
  if (carrier) {
    // A batch per system call; what the handlers send in answer (the
    // acknowledgements, and the data they let go) leaves once per batch.
    for (;;) {
      size_t received = 0;
      {
        ZUDPSender::HoldScope hold(deferAcks ? &m_deferredAcks : nullptr);
        result = carrier->receiveDatagrams(m_slots.get(), m_slotCount, &received);
        for (size_t i = 0; i < received; ++i) {
          ZSocketPosix::ReceivedDatagram& slot = m_slots[i];
          if (m_source)
            ignoreResult(m_source->setFromSocketAddress(slot.source, slot.sourceLength),
                         "the sender address is informative; an unknown family leaves it empty");
          else
            ZSocketEndpoint::fromSocketAddress(m_source, slot.source, slot.sourceLength);
          // A coalesced run is the sender's datagrams back to back; an
          // empty datagram is one of length 0. Data packets gather into
          // runs; anything else goes on its own, after the run before it.
          size_t size = slot.segmentSize ? slot.segmentSize : slot.length;
          size_t offset = 0;
          ZSocketZUDP* target = nullptr;
          bool looked = false;
          do {
            size_t length = std::min(size, slot.length - offset);
            bool tooLong = slot.truncated || length > kZUDPReceiveBufferSize;
            const uint8_t* datagram = slot.bytes + offset;
            offset += length;
            if (!tooLong && length > 0 && isDataType(datagram[0])) {
              if (!looked) target = targetFor(m_source.get());
              looked = true;
              if (target) {
                addToRun(target, datagram, length);
                continue;
              }
            }
            flushRun();
            handleDatagram(datagram, tooLong ? 0 : length, tooLong);
            // Its handler may have changed the table.
            looked = false;
          } while (offset < slot.length);
        }
        flushRun();
      }
      if (result != kZResultOK || received < m_slotCount || m_stopping || --maxBatches == 0)
        break;
    }
  } else {
    for (;;) {
      uint64_t length = 0;
      result = m_carrier->read(m_buffer.get(), kZUDPReceiveBufferSize, &length, &m_source);
      if (result == kZResultEOF || result == kZResultOverflow) {
        handleDatagram(m_buffer.get(), 0, result == kZResultOverflow);
        continue;
      }
      if (result != kZResultOK) break;
      handleDatagram(m_buffer.get(), length, false);
    }
  }
  if (result == kZResultOK || result == kZResultSocketEmpty || result == kZResultSocketReset)
    return kZResultOK;
  if (m_stopping) return result;
  zLog(kTag, this, 2, "ZUDPReceiver error %d", result.m_code);
  return result;
}

bool ZUDPReceiver::handleDatagram(const uint8_t* bytes, size_t length, bool truncated) {
  if (truncated) {
    zLog(kTag, this, 3, "datagram longer than %d bytes, ignoring",
         static_cast<int>(kZUDPReceiveBufferSize));
    return false;
  }
  // An empty datagram is just junk for UDP.
  if (length == 0) {
    zLog(kTag, this, 3, "empty datagram, ignoring");
    return false;
  }
  m_packet->clear();
  if (ZUDPPacket::parse(*m_packet, bytes, length, kZUDPMaxPayload).failed()) {
    zLog(kTag, this, 3, "depacketize failed, ignoring packet");
    return false;
  }
  dispatch(*m_packet, m_source.get());
  return true;
}

void ZUDPReceiver::failAllLocked(ZResult error) {
  m_failed = true;
  std::vector<ZSocketZUDP*> sockets;
  for (auto& entry : m_table) sockets.push_back(entry.socket);
  for (ZSocketZUDP* socket : sockets) socket->receiverFailed(error);
}

ZSocketZUDP* ZUDPReceiver::targetFor(ZSocketEndpoint* source) {
  for (auto& entry : m_table)
    if (entry.peer->isEqual(source)) return entry.socket;
  return m_defaultTarget;
}

void ZUDPReceiver::addToRun(ZSocketZUDP* target, const uint8_t* bytes, size_t length) {
  if (m_runCount > 0 && target != m_runTarget) flushRun();
  ZUDPPacket*& record = m_run[m_runCount];
  if (!record) record = new ZUDPPacket;
  record->clear();
  if (ZUDPPacket::parse(*record, bytes, length, kZUDPMaxPayload).failed()) {
    zLog(kTag, this, 3, "depacketize failed, ignoring packet");
    return;
  }
  m_runTarget = target;
  if (++m_runCount == kRunCapacity) flushRun();
}

void ZUDPReceiver::flushRun() {
  if (m_runCount == 0) return;
  size_t count = m_runCount;
  m_runCount = 0;
  m_runTarget->handleDataRun(m_run.data(), count);
  m_runTarget = nullptr;
}

void ZUDPReceiver::dispatch(ZUDPPacket& packet, ZSocketEndpoint* source) {
  ZSocketZUDP* target = targetFor(source);
  if (!target) {
    zLog(kTag, this, 3, "no target for packet of type %d from %s, ignoring", packet.type,
         endpointText(source).c_str());
    return;
  }
  switch (packet.type) {
    case kZUDPPacketConnectRequest:
      target->handleConnectRequest(packet, source);
      break;
    case kZUDPPacketConnectAccepted:
      target->handleConnectAccepted(packet);
      break;
    case kZUDPPacketConnectRejected:
      target->handleConnectRejected(packet);
      break;
    case kZUDPPacketDisconnect:
      target->handleDisconnect(packet);
      break;
    case kZUDPPacketData:
    case kZUDPPacketMessageFirst:
    case kZUDPPacketMessageMiddle:
    case kZUDPPacketMessageLast:
    case kZUDPPacketMessageWhole:
      target->handleData(packet);
      break;
    case kZUDPPacketAck:
      target->handleAck(packet);
      break;
    case kZUDPPacketShift:
      target->handleShift(packet);
      break;
    default:
      zLog(kTag, this, 3, "unknown packet of type %d, ignoring", packet.type);
      break;
  }
}
