// Test helpers for ZUDP: byte patterns and whole-stream reads and writes
// over a connected socket; connecting and accepting a pair; and a
// connection inside a network namespace (support/NetNamespace.h) whose
// loopback loses packets, for loss tests and benchmarks. A path that drops
// or changes chosen datagrams is support/UDPLink.h with a rule. Test code
// only.
//
// Threading: the test's thread.
#pragma once


#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"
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
      ignoreResult(socket->pollWrite(0.2), "the test checks the outcome, not this call");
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

// A listener on the namespace's loopback, a client made there too, and
// the connection between them; the first failing step's code. Where the
// namespace loses packets, the carriers send without segmentation
// offload unless `keepOffload`: the loopback's loss rule would see a
// whole offloaded batch as one packet (as it sees one of TCP's 64 KiB
// segments there), while a real link loses datagrams one by one.
inline ZResult connectZUDPInside(const NetNamespace& space, double seconds,
                                 ZSmartPtr<ZSocketZUDP>& listener, ZSmartPtr<ZSocketZUDP>& client,
                                 ZSmartPtr<ZSocketZUDP>& server, bool keepOffload = false) {
  const bool lossy = space.emulation() != "none" && !keepOffload;
  auto over = [lossy](ZSmartPtr<ZSocketZUDP>& out, ZSocket* carrier) {
    auto* posix = zCast<ZSocketPosix>(static_cast<ZObject*>(carrier));
    if (posix && lossy) posix->setSegmentationOffload(false);
    ZSocketZUDP::createOver(out, carrier);
  };
  bool made = space.runInside([&] {
    ZSmartPtr<ZSocket> carrier;
    ZSocket::createBoundDatagram(carrier, loopback(0));
    over(listener, carrier);
    carrier = nullptr;
    ZSocket::createDatagram(carrier, kZSocketFamilyIPv4);
    over(client, carrier);
  });
  if (!made || !listener || !client) return kZResultFail;
  ZResult result = listener->listen(1);
  if (result.m_code != 0) return result;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  listener->localEndpoint(endpoint);
  return connectAndAccept(client, listener, endpoint, seconds, server);
}

}  // namespace wztest
