#include "net/ZSocketZUDP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZUDPDestStream.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPSender.h"

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, double seconds = 10.0) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

ZSmartPtr<ZSocketEndpoint> loopback(int64_t port) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
  return endpoint;
}

struct Listening {
  ZSmartPtr<ZSocketZUDP> socket;
  ZSmartPtr<ZSocketEndpoint> endpoint;
};

Listening listenOnLoopback() {
  Listening l;
  ZSocketZUDP::createBound(l.socket, loopback(0));
  if (!l.socket || l.socket->listen(1).failed()) return {};
  l.socket->localEndpoint(l.endpoint);
  return l;
}

struct Connection {
  Listening listener;
  ZSmartPtr<ZSocketZUDP> client;
  ZSmartPtr<ZSocketZUDP> server;
};

Connection connectPair() {
  Connection c;
  c.listener = listenOnLoopback();
  if (!c.listener.socket) return {};
  ZSocketZUDP::create(c.client, kZSocketFamilyIPv4);
  if (c.client->connect(c.listener.endpoint) != kZResultSocketInProgress) return {};
  if (c.client->waitConnected(5).failed()) return {};
  if (c.listener.socket->pollRead(5).failed()) return {};
  ZSmartPtr<ZSocket> accepted;
  if (c.listener.socket->accept(accepted).failed()) return {};
  c.server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  return c;
}

// Reads exactly n bytes of the byte stream (any channel), or fewer on a
// time-out or error.
std::vector<uint8_t> readBytes(ZSocketZUDP* socket, size_t n, double seconds = 20.0) {
  std::vector<uint8_t> out;
  out.reserve(n);
  uint8_t buffer[8192];
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (out.size() < n && Clock::now() < deadline) {
    ZResult polled = socket->pollRead(0.2);
    if (polled == kZResultSocketEmpty) continue;
    if (polled.failed()) break;
    uint64_t count = 0;
    ZResult result = socket->recvFrom(buffer, std::min<size_t>(sizeof buffer, n - out.size()),
                                      &count, nullptr);
    if (result == kZResultSocketEmpty) continue;
    if (result.failed() && count == 0) break;
    out.insert(out.end(), buffer, buffer + count);
  }
  return out;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Writes everything through sendTo, waiting for room.
bool writeAll(ZSocketZUDP* socket, const std::vector<uint8_t>& bytes) {
  size_t offset = 0;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (offset < bytes.size() && Clock::now() < deadline) {
    size_t piece = std::min<size_t>(bytes.size() - offset, 16384);
    uint64_t sent = 0;
    ZResult result = socket->sendTo(bytes.data() + offset, piece, &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      socket->pollWrite(0.2);
      continue;
    }
    if (result.failed()) return false;
    offset += sent;
  }
  return offset == bytes.size();
}

TEST(ZSocketZUDPTest, HandshakeConnectsBothSides) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  EXPECT_EQ(c.client->state(), ZSocketZUDP::kConnected);
  EXPECT_EQ(c.server->state(), ZSocketZUDP::kConnected);
  ZSmartPtr<ZSocketEndpoint> peer;
  c.server->remoteEndpoint(peer);
  ZSmartPtr<ZSocketEndpoint> clientLocal;
  c.client->localEndpoint(clientLocal);
  ASSERT_TRUE(peer && clientLocal);
  EXPECT_EQ(peer->port(), clientLocal->port());
  ZSmartPtr<ZString> text;
  c.client->description(text);
  EXPECT_STREQ(text->UTF8String(), "ZSocketZUDP");
  EXPECT_TRUE(zCast<MMultichannelSource>(static_cast<ZObject*>(c.client.get())));
  EXPECT_TRUE(zCast<MRunLoopSourcePoll>(static_cast<ZObject*>(c.client.get())));
  EXPECT_TRUE(zCast<ZServerSocket>(static_cast<ZObject*>(c.client.get())));
}

TEST(ZSocketZUDPTest, LargeTransferArrivesInOrderBothWays) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  std::vector<uint8_t> up = pattern(3 * 1024 * 1024 + 17, 1);
  std::vector<uint8_t> down = pattern(1024 * 1024 + 3, 2);
  std::atomic<bool> upWritten{false}, downWritten{false};
  std::thread a([&] { upWritten = writeAll(c.client.get(), up); });
  std::thread b([&] { downWritten = writeAll(c.server.get(), down); });
  std::vector<uint8_t> gotUp = readBytes(c.server.get(), up.size());
  std::vector<uint8_t> gotDown = readBytes(c.client.get(), down.size());
  a.join();
  b.join();
  EXPECT_TRUE(upWritten);
  EXPECT_TRUE(downWritten);
  EXPECT_TRUE(gotUp == up);
  EXPECT_TRUE(gotDown == down);
  EXPECT_EQ(c.server->bytesReceived(), up.size());
  EXPECT_TRUE(waitFor([&] { return c.client->bytesSent() == up.size(); }));
}

}  // namespace
