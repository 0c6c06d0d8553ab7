// Test helpers for ZUDP: byte patterns and whole-stream reads and writes
// over a connected socket; connecting and accepting a pair; a UDP relay on
// the loopback address that forwards datagrams between one client and a
// server, dropping or corrupting those a rule picks; and a connection
// inside a network namespace (support/NetNamespace.h) whose loopback loses
// packets, for loss tests and benchmarks. Test code only.
//
// Threading: the test's thread; the relay forwards on a thread of its own.
#pragma once


#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketZUDP.h"
#include "support/NetNamespace.h"

namespace wztest {

inline ZSmartPtr<ZSocketEndpoint> loopback(int64_t port) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
  return endpoint;
}

// Reproducible bytes for the seed.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Writes everything through sendTo in pieces of at most `piece` bytes,
// waiting for room; false on a failure or when the time is up.
inline bool writeAll(ZSocketZUDP* socket, const std::vector<uint8_t>& bytes, double seconds,
                     size_t piece) {
  using Clock = std::chrono::steady_clock;
  size_t offset = 0;
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (offset < bytes.size() && Clock::now() < deadline) {
    uint64_t sent = 0;
    ZResult result = socket->sendTo(bytes.data() + offset,
                                    std::min<size_t>(bytes.size() - offset, piece), &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      socket->pollWrite(0.2);
      continue;
    }
    if (result.failed()) return false;
    offset += sent;
  }
  return offset == bytes.size();
}

// Reads exactly n bytes of the byte stream (any channel), or fewer on a
// time-out or error.
inline std::vector<uint8_t> readBytes(ZSocketZUDP* socket, size_t n, double seconds) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> out;
  out.reserve(n);
  std::vector<uint8_t> buffer(16384);
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (out.size() < n && Clock::now() < deadline) {
    ZResult polled = socket->pollRead(0.2);
    if (polled == kZResultSocketEmpty) continue;
    if (polled.failed()) break;
    uint64_t count = 0;
    ZResult result = socket->recvFrom(buffer.data(), std::min(buffer.size(), n - out.size()),
                                      &count, nullptr);
    if (result == kZResultSocketEmpty) continue;
    if (result.failed() && count == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + count);
  }
  return out;
}

// Connects the client to the listener through `via` (the listener's own
// endpoint, or a relay in front of it) and accepts the connection as
// server; the first step's code that is not 0.
inline ZResult connectAndAccept(ZSocketZUDP* client, ZSocketZUDP* listener, ZSocketEndpoint* via,
                                double seconds, ZSmartPtr<ZSocketZUDP>& server) {
  server = nullptr;
  ZResult result = client->connectWithTimeout(via, seconds);
  if (result.m_code == 0) result = listener->pollRead(seconds);
  ZSmartPtr<ZSocket> accepted;
  if (result.m_code == 0) result = listener->accept(accepted);
  if (result.m_code != 0) return result;
  server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  return server ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

class UDPRelay {
 public:
  // (from the client, index of the datagram in its direction, bytes) ->
  // whether to forward it; the bytes may be changed.
  using Rule = std::function<bool(bool fromClient, uint64_t index, std::vector<uint8_t>& bytes)>;

  UDPRelay(ZSocketEndpoint* server, Rule rule) : m_server(server), m_rule(std::move(rule)) {
    ZSocket::createBoundDatagram(m_socket, loopback(0));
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

// A listener on the namespace's loopback, a client made there too, and
// the connection between them; the first failing step's code.
inline ZResult connectZUDPInside(const NetNamespace& space, double seconds,
                                 ZSmartPtr<ZSocketZUDP>& listener, ZSmartPtr<ZSocketZUDP>& client,
                                 ZSmartPtr<ZSocketZUDP>& server) {
  bool made = space.runInside([&] {
    ZSocketZUDP::createBound(listener, loopback(0));
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  });
  if (!made || !listener || !client) return kZResultFail;
  ZResult result = listener->listen(1);
  if (result.m_code != 0) return result;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  listener->localEndpoint(endpoint);
  return connectAndAccept(client, listener, endpoint, seconds, server);
}

}  // namespace wztest
