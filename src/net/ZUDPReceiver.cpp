#include "net/ZUDPReceiver.h"

#include <memory>
#include <string>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketZUDP.h"
#include "net/ZUDPPacket.h"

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
}  // namespace

ZUDPReceiver::ZUDPReceiver(ZSocket* carrier, uint32_t datagramLimit)
    : m_carrier(carrier), m_datagramLimit(datagramLimit) {
  initRecursiveMutex(&m_mutex);
}

ZUDPReceiver::~ZUDPReceiver() {
  pthread_mutex_lock(&m_mutex);
  m_stopping = true;
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  // Cancelling the carrier also ends the poll the thread may be in.
  if (m_carrier) m_carrier->cancel();
  if (thread) {
    thread->cancel();
    ZSmartPtr<ZThread> current;
    ZThread::currentThread(current);
    if (current.get() != thread.get()) thread->join();
  }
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
    thread->setPriority(0);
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
  auto packet = std::make_unique<ZUDPPacket>();
  auto buffer = std::make_unique<uint8_t[]>(kZUDPReceiveBufferSize);
  ZResult error = kZResultOK;

  pthread_mutex_lock(&m_mutex);
  while (!m_stopping && !(thread && thread->isCancelled())) {
    pthread_mutex_unlock(&m_mutex);
    ZResult polled = m_carrier->pollRead(kPollSeconds);
    pthread_mutex_lock(&m_mutex);
    if (m_stopping || (thread && thread->isCancelled())) break;
    if (polled.failed() && polled != kZResultSocketEmpty) {
      zLog(kTag, this, 2, "ZUDPReceiver error %d", polled.m_code);
      error = polled;
      break;
    }
    ZResult result;
    for (;;) {
      uint64_t length = 0;
      result = m_carrier->read(buffer.get(), kZUDPReceiveBufferSize, &length, &m_source);
      // An empty datagram reads as end of stream; for UDP it is just junk.
      if (result == kZResultEOF) {
        zLog(kTag, this, 3, "empty datagram, ignoring");
        continue;
      }
      if (result == kZResultOverflow) {
        zLog(kTag, this, 3, "datagram longer than %d bytes, ignoring",
             static_cast<int>(kZUDPReceiveBufferSize));
        continue;
      }
      if (result != kZResultOK) break;
      packet->clear();
      if (ZUDPPacket::parse(*packet, buffer.get(), length, kZUDPMaxPayload).failed()) {
        zLog(kTag, this, 3, "depacketize failed, ignoring packet");
        continue;
      }
      dispatch(*packet, m_source.get());
    }
    if (result != kZResultSocketEmpty && result != kZResultSocketReset) {
      if (m_stopping || (thread && thread->isCancelled())) break;
      zLog(kTag, this, 2, "ZUDPReceiver error %d", result.m_code);
      error = result;
      break;
    }
  }
  if (error.failed()) {
    std::vector<ZSocketZUDP*> sockets;
    for (auto& entry : m_table) sockets.push_back(entry.socket);
    for (ZSocketZUDP* socket : sockets) socket->receiverFailed(error);
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZUDPReceiver::dispatch(ZUDPPacket& packet, ZSocketEndpoint* source) {
  ZSocketZUDP* target = nullptr;
  for (auto& entry : m_table) {
    if (entry.peer->isEqual(source)) {
      target = entry.socket;
      break;
    }
  }
  if (!target) target = m_defaultTarget;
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
