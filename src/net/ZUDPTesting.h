// Test helpers for ZUDP: a UDP relay on the loopback address that forwards
// datagrams between one client and a server, dropping or corrupting those
// a rule picks. Test code only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

namespace wztest {

class UDPRelay {
 public:
  // (from the client, index of the datagram in its direction, bytes) ->
  // whether to forward it; the bytes may be changed.
  using Rule = std::function<bool(bool fromClient, uint64_t index, std::vector<uint8_t>& bytes)>;

  UDPRelay(ZSocketEndpoint* server, Rule rule) : m_server(server), m_rule(std::move(rule)) {
    ZSmartPtr<ZSocketEndpoint> any;
    ZSocketEndpoint::createFromCString(any, "127.0.0.1", 0);
    ZSocket::createBoundDatagram(m_socket, any);
    if (m_socket) m_socket->localEndpoint(m_endpoint);
    m_thread = std::thread([this] { run(); });
  }
  ~UDPRelay() {
    m_stop = true;
    if (m_socket) m_socket->cancel();
    m_thread.join();
  }
  ZSocketEndpoint* endpoint() const { return m_endpoint.get(); }
  uint64_t dropped() const { return m_dropped; }

 private:
  void run() {
    if (!m_socket) return;
    std::vector<uint8_t> buffer(4096);
    ZSmartPtr<ZSocketEndpoint> source;
    uint64_t counts[2] = {0, 0};
    while (!m_stop) {
      ZResult polled = m_socket->pollRead(0.05);
      if (polled == kZResultSocketEmpty) continue;
      if (polled.failed()) return;
      for (;;) {
        uint64_t length = 0;
        ZResult result = m_socket->recvFrom(buffer.data(), buffer.size(), &length, &source);
        if (result != kZResultOK) break;
        bool fromClient = !source->isEqual(m_server);
        if (fromClient && !m_client) {
          ZSmartPtr<ZObject> copied;
          source->copy(copied);
          m_client = zCast<ZSocketEndpoint>(copied.get());
        }
        std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + length);
        uint64_t index = counts[fromClient ? 0 : 1]++;
        if (m_rule && !m_rule(fromClient, index, bytes)) {
          ++m_dropped;
          continue;
        }
        ZSocketEndpoint* to = fromClient ? m_server.get() : m_client.get();
        if (!to) continue;
        uint64_t sent = 0;
        m_socket->sendTo(bytes.data(), bytes.size(), &sent, to);
      }
    }
  }

  ZSmartPtr<ZSocket> m_socket;
  ZSmartPtr<ZSocketEndpoint> m_endpoint;
  ZSmartPtr<ZSocketEndpoint> m_server;
  ZSmartPtr<ZSocketEndpoint> m_client;
  Rule m_rule;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_dropped{0};
  std::thread m_thread;
};

}  // namespace wztest
