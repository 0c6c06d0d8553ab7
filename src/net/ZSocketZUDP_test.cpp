#include "net/ZSocketZUDP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketOutputStream.h"
#include "net/ZSocketPosix.h"
#include "net/ZUDPDestStream.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPSender.h"
#include "net/ZUDPTesting.h"
#include "net/ZIOLoop.h"
#include "net/ZNetTesting.h"
#include "support/UDPLink.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

using wztest::waitUntil;

using wztest::loopback;

// A bound UDP socket that never answers, and its endpoint.
struct SilentPeer {
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  SilentPeer() {
    ZSocket::createBoundDatagram(socket, loopback(0));
    if (socket) socket->localEndpoint(endpoint);
  }
};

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

using wztest::pattern;

std::vector<uint8_t> readBytes(ZSocketZUDP* socket, size_t n, double seconds = 20.0) {
  return wztest::readBytes(socket, n, seconds);
}

bool writeAll(ZSocketZUDP* socket, const std::vector<uint8_t>& bytes) {
  return wztest::writeAll(socket, bytes, 30, 16384);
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

// Connections accepted by one listener share its carrier: a reader waiting
// on one of them reads the carrier and dispatches the others' packets as
// well. With every reader waiting at once, each must still get exactly its
// own connection's bytes, and when no reader waits any more the receiver
// thread must take the carrier back (the acknowledgements of data nobody
// reads yet come from it).
TEST(ZSocketZUDPTest, ReadersOfConnectionsSharingACarrierGetTheirOwnBytes) {
  constexpr int kConnections = 3;
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZSocketZUDP> clients[kConnections], servers[kConnections];
  for (int i = 0; i < kConnections; ++i) {
    ZSocketZUDP::create(clients[i], kZSocketFamilyIPv4);
    ASSERT_EQ(wztest::connectAndAccept(clients[i], listener.socket, listener.endpoint, 5,
                                       servers[i])
                  .m_code,
              0);
  }
  std::vector<uint8_t> up[kConnections], down[kConnections], gotUp[kConnections],
      gotDown[kConnections];
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    up[i] = pattern(200000 + 1000 * i, 40 + i);
    down[i] = pattern(50000 + 100 * i, 50 + i);
    threads.emplace_back([&, i] { gotUp[i] = readBytes(servers[i].get(), up[i].size()); });
    threads.emplace_back([&, i] { gotDown[i] = readBytes(clients[i].get(), down[i].size()); });
  }
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] { writeAll(clients[i].get(), up[i]); });
    threads.emplace_back([&, i] { writeAll(servers[i].get(), down[i]); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(gotUp[i] == up[i]);
    EXPECT_TRUE(gotDown[i] == down[i]);
  }

  // Nobody waits on the servers now: what the clients send is taken in
  // and acknowledged by the receiver thread alone.
  std::vector<uint8_t> late = pattern(100000, 60);
  for (int i = 0; i < kConnections; ++i) ASSERT_TRUE(writeAll(clients[i].get(), late));
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_TRUE(waitUntil([&] {
      return clients[i]->bytesSent() == up[i].size() + late.size() &&
             clients[i]->sender()->statistics().queuedPackets == 0;
    }));
  }
  for (int i = 0; i < kConnections; ++i) {
    std::vector<uint8_t> got(late.size());
    uint64_t count = 0;
    ASSERT_EQ(servers[i]->recvFrom(got.data(), got.size(), &count, nullptr).m_code, 0);
    EXPECT_EQ(count, late.size());
    EXPECT_TRUE(got == late);
  }
  for (int i = 0; i < kConnections; ++i) {
    clients[i]->cancel();
    servers[i]->cancel();
  }
  listener.socket->cancel();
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
  EXPECT_TRUE(waitUntil([&] { return c.client->bytesSent() == up.size(); }));
  ZNetworkRateInfo rate;
  ASSERT_EQ(c.client->rateInfo(&rate).m_code, 0);
  EXPECT_GT(rate.smoothedRTTMicroseconds, 0);
  EXPECT_GT(rate.sendRateBytesPerSecond, 0);
  EXPECT_EQ(rate.bufferedBytes, 0);
  EXPECT_GT(rate.timestampMicroseconds, 0);
}

TEST(ZSocketZUDPTest, WorksOverIPv6) {
  ZSmartPtr<ZSocketEndpoint> any;
  ZSocketEndpoint::createFromCString(any, "::1", 0);
  ZSmartPtr<ZSocketZUDP> listener;
  ZSocketZUDP::createBound(listener, any);
  if (!listener) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(listener->listen(1).m_code, 0);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  listener->localEndpoint(endpoint);
  ZSmartPtr<ZSocketZUDP> client, server;
  ZSocketZUDP::create(client, kZSocketFamilyIPv6);
  ASSERT_EQ(wztest::connectAndAccept(client, listener, endpoint, 5, server).m_code, 0);
  std::vector<uint8_t> bytes = pattern(100000, 10);
  ASSERT_TRUE(writeAll(client.get(), bytes));
  EXPECT_TRUE(readBytes(server.get(), bytes.size()) == bytes);
}

TEST(ZSocketZUDPTest, ChannelsAndMessagesTravelSideBySide) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  ZSmartPtr<ZOutputStream> one, two;
  c.client->destStream(one, 1);
  c.client->destStream(two, 2);
  ASSERT_TRUE(one && two);
  std::vector<uint8_t> a = pattern(200000, 3), b = pattern(150000, 4);
  ASSERT_EQ(one->write(a.data(), a.size()).m_code, 0);
  ASSERT_EQ(c.client->sendMessage(7, "hello", 5, 1).m_code, 0);
  ASSERT_EQ(two->write(b.data(), b.size()).m_code, 0);
  std::vector<uint8_t> big = pattern(5000, 5);
  ASSERT_EQ(c.client->sendMessage(8, big.data(), big.size(), 1).m_code, 0);

  std::vector<uint8_t> gotA, gotB;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> messages;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  uint8_t buffer[4096];
  while ((gotA.size() < a.size() || gotB.size() < b.size() || messages.size() < 2) &&
         Clock::now() < deadline) {
    ignoreResult(c.server->pollRead(0.1), "the test checks the outcome, not this call");
    uint32_t channel = 0, flags = 0;
    ZSmartPtr<ZData> message;
    while (c.server->readMessage(&channel, &flags, message) == kZResultOK)
      messages.emplace_back(channel, std::vector<uint8_t>(message->bytes(),
                                                          message->bytes() + message->length()));
    uint64_t count = 0;
    while (c.server->readStream(&channel, buffer, sizeof buffer, &count) == kZResultOK) {
      auto& target = channel == 1 ? gotA : gotB;
      ASSERT_TRUE(channel == 1 || channel == 2);
      target.insert(target.end(), buffer, buffer + count);
    }
  }
  EXPECT_TRUE(gotA == a);
  EXPECT_TRUE(gotB == b);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, 7u);
  EXPECT_EQ(std::string(messages[0].second.begin(), messages[0].second.end()), "hello");
  EXPECT_EQ(messages[1].first, 8u);
  EXPECT_TRUE(messages[1].second == big);
}

TEST(ZSocketZUDPTest, EncryptedTrafficArrivesIntact) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  uint8_t keyBytes[16] = {0x10, 0x20, 0x30};
  ZSmartPtr<ZData> key;
  ZData::dataWithBytes(key, keyBytes, sizeof keyBytes);
  c.client->enableWriteEncryption(key);
  c.server->enableReadEncryption(key);
  std::vector<uint8_t> bytes = pattern(300000, 6);
  ASSERT_TRUE(writeAll(c.client.get(), bytes));
  ASSERT_EQ(c.client->sendMessage(3, "secret", 6, 1).m_code, 0);
  EXPECT_TRUE(readBytes(c.server.get(), bytes.size()) == bytes);
  ZSmartPtr<ZData> message;
  ASSERT_TRUE(waitUntil([&] { return c.server->readMessage(nullptr, nullptr, message) == 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "secret");
}

TEST(ZSocketZUDPTest, LostPacketsAreRetransmitted) {
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  // Every 7th data-carrying datagram is lost in each direction, and a few
  // arrive garbled.
  wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                       wztest::UDPLink::withRule([](bool, uint64_t index,
                                                    std::vector<uint8_t>& bytes) {
                         if (bytes.size() > 100 && index % 7 == 3) return false;
                         if (bytes.size() > 100 && index % 13 == 5) bytes[0] = 0x42;
                         return true;
                       }));
  ASSERT_TRUE(link.ok());
  ZSmartPtr<ZSocketZUDP> client, server;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(
      wztest::connectAndAccept(client, listener.socket, loopback(link.port()), 5, server).m_code,
      0);
  std::vector<uint8_t> bytes = pattern(600000, 7);
  std::thread writer([&] { writeAll(client.get(), bytes); });
  std::vector<uint8_t> got = readBytes(server.get(), bytes.size(), 30);
  writer.join();
  EXPECT_TRUE(got == bytes);
  EXPECT_GT(link.counters().dropped, 10u);
  EXPECT_GT(client->sender()->statistics().dataRetransmissions, 0u);
}

// A datagram lost among the last of a burst is resent once its round trip
// and the reordering window have passed, though no acknowledgement comes
// after those of the packets behind it: not when the retransmission timer
// runs out. The client's clock runs fifty times slower, which makes its
// timer (at least 0.2 s) 10 s and the reordering window (at least 1 ms)
// 50 ms.
TEST(ZSocketZUDPTest, LossAtTheEndOfABurstIsResentBeforeTheTimer) {
  constexpr size_t kSegment = kZUDPDatagramLimit - kZUDPDataHeader;
  for (size_t behind : {1, 3}) {
    SCOPED_TRACE(behind);
    Listening listener = listenOnLoopback();
    ASSERT_TRUE(listener.socket);
    // Only the first full-size data datagram is lost: the first of the
    // burst.
    wztest::UDPLink link(
        static_cast<uint16_t>(listener.endpoint->port()),
        wztest::UDPLink::withRule(
            [dropped = false](bool toServer, uint64_t, std::vector<uint8_t>& bytes) mutable {
              if (dropped || !toServer || bytes.size() != kZUDPDatagramLimit ||
                  bytes[0] != kZUDPPacketData)
                return true;
              dropped = true;
              return false;
            }));
    ASSERT_TRUE(link.ok());
    ZSmartPtr<ZSocketZUDP> client, server;
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
    ASSERT_EQ(
        wztest::connectAndAccept(client, listener.socket, loopback(link.port()), 5, server).m_code,
        0);
    // Small packets until one has measured the round trip, on the real
    // clock: the peer says how long it held an acknowledgement in whole
    // milliseconds, which on the slowed clock is longer than the whole
    // round trip as soon as a loaded machine holds one across a tick.
    const std::vector<uint8_t> small = pattern(100, 1);
    for (int i = 0; i < 20 && client->sender()->statistics().smoothedRTT <= 0; ++i) {
      ASSERT_TRUE(writeAll(client, small));
      ASSERT_TRUE(readBytes(server, small.size(), 5) == small);
      waitUntil([&] { return !client->sender()->awaitsAcknowledgement(); }, 5);
    }
    ASSERT_GT(client->sender()->statistics().smoothedRTT, 0);
    client->sender()->setTimeScaleForTesting(0.02);
    // The burst: the lost segment and full segments behind it.
    std::vector<uint8_t> burst = pattern(kSegment * (1 + behind), 2);
    ASSERT_TRUE(writeAll(client, burst));
    // The loss is declared half a measured round trip past its due time,
    // fifty times slower here: a round trip measured on a loaded machine
    // makes that seconds. The timer, slowed alike, is further off still.
    EXPECT_TRUE(readBytes(server, burst.size(), 30) == burst);
    ZUDPSender::Statistics stats = client->sender()->statistics();
    EXPECT_EQ(link.counters().dropped, 1u);
    EXPECT_EQ(stats.timeouts, 0u);
    EXPECT_EQ(stats.lossesDeclared, 1u);
    EXPECT_EQ(stats.dataRetransmissions, 1u);
    client->cancel();
    server->cancel();
    listener.socket->cancel();
  }
}

// Byte streams both ways through an emulated path: delay, loss,
// duplication and reordering each alone and all at once. Everything must
// arrive exactly and in order, within a few seconds.
TEST(ZSocketZUDPTest, TransfersThroughAnImperfectLinkArriveIntact) {
  struct Case {
    const char* name;
    wztest::UDPLink::Direction link;
  };
  using D = wztest::UDPLink::Direction;
  const Case cases[] = {
      {"delay", D{0.005, 0, 0, 0, 0}},
      {"loss", D{0.002, 0, 0.03, 0, 0}},
      {"duplication", D{0.002, 0, 0, 0.03, 0}},
      {"reordering", D{0.002, 0.005, 0, 0, 0.05}},
      {"everything", D{0.002, 0.002, 0.02, 0.02, 0.05}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening listener = listenOnLoopback();
    ASSERT_TRUE(listener.socket);
    wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                         wztest::UDPLink::symmetric(c.link, seed++));
    ASSERT_TRUE(link.ok());
    ZSmartPtr<ZSocketZUDP> client, server;
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
    ASSERT_EQ(wztest::connectAndAccept(client, listener.socket, loopback(link.port()), 5, server)
                  .m_code,
              0);
    std::vector<uint8_t> up = pattern(300000, 11), down = pattern(100000, 12);
    std::thread writer([&] {
      writeAll(client.get(), up);
      writeAll(server.get(), down);
    });
    std::vector<uint8_t> gotUp = readBytes(server.get(), up.size(), 10);
    std::vector<uint8_t> gotDown = readBytes(client.get(), down.size(), 10);
    writer.join();
    EXPECT_TRUE(gotUp == up);
    EXPECT_TRUE(gotDown == down);
    wztest::UDPLink::Counters counters = link.counters();
    EXPECT_EQ(counters.dropped > 0, c.link.loss > 0);
    EXPECT_EQ(counters.duplicated > 0, c.link.duplicate > 0);
    EXPECT_EQ(counters.reordered > 0, c.link.reorder > 0);
    client->cancel();
    server->cancel();
    listener.socket->cancel();
  }
}

// A peer that keeps the protocol's first pacing (4 datagrams a pass,
// passes 1 ms apart, a fixed 1 s retransmission timer that doubles) must
// still interoperate with this sender: on either side, through a lossy
// path, both directions arrive byte for byte.
TEST(ZSocketZUDPTest, PeerWithTheFirstPacingInteroperatesThroughLoss) {
  struct Case {
    const char* name;
    bool clientFixed;
    bool serverFixed;
  };
  const Case cases[] = {
      {"fixed client", true, false},
      {"fixed server", false, true},
  };
  wztest::UDPLink::Direction lossy;
  lossy.delay = 0.002;
  lossy.loss = 0.02;
  uint32_t seed = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening listener = listenOnLoopback();
    ASSERT_TRUE(listener.socket);
    wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                         wztest::UDPLink::symmetric(lossy, seed++));
    ASSERT_TRUE(link.ok());
    ZSmartPtr<ZSocketZUDP> client, server;
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
    ASSERT_EQ(wztest::connectAndAccept(client, listener.socket, loopback(link.port()), 5, server)
                  .m_code,
              0);
    if (c.clientFixed) client->sender()->useFixedPacingForTesting();
    if (c.serverFixed) server->sender()->useFixedPacingForTesting();
    std::vector<uint8_t> up = pattern(400000, 70), down = pattern(200000, 71);
    std::atomic<bool> upWritten{false}, downWritten{false};
    std::thread a([&] { upWritten = writeAll(client.get(), up); });
    std::thread b([&] { downWritten = writeAll(server.get(), down); });
    std::vector<uint8_t> gotDown;
    std::thread d([&] { gotDown = readBytes(client.get(), down.size(), 30); });
    std::vector<uint8_t> gotUp = readBytes(server.get(), up.size(), 30);
    a.join();
    b.join();
    d.join();
    EXPECT_TRUE(upWritten);
    EXPECT_TRUE(downWritten);
    EXPECT_TRUE(gotUp == up);
    EXPECT_TRUE(gotDown == down);
    EXPECT_GT(link.counters().dropped, 0u);
    client->cancel();
    server->cancel();
    listener.socket->cancel();
  }
}

// The window a side offers bounds what its peer sends before it reads: a
// peer offering the protocol's first window (1 MiB) gets no more than that,
// and this side's larger offer lets more out. The bytes still arrive whole
// once the reader starts.
TEST(ZSocketZUDPTest, SenderKeepsWithinTheWindowTheReaderOffers) {
  struct Case {
    const char* name;
    uint32_t offered;
    uint64_t atLeast;
  };
  const Case cases[] = {
      {"first window", kZUDPDefaultWindow, kZUDPDefaultWindow / 2},
      {"this side's window", kZUDPReceiveWindow, uint64_t(kZUDPDefaultWindow) * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening listener = listenOnLoopback();
    ASSERT_TRUE(listener.socket);
    ZSmartPtr<ZSocketZUDP> client, server;
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
    client->useReceiveWindowForTesting(c.offered);
    ASSERT_EQ(wztest::connectAndAccept(client, listener.socket, listener.endpoint, 5, server).m_code,
              0);
    std::vector<uint8_t> down = pattern(kZUDPReceiveWindow + (1u << 20), 31);
    std::thread writer([&] { writeAll(server.get(), down); });
    // The client reads nothing until the server's sending has stalled; a
    // closed window still lets single probing segments through, slowly.
    uint64_t sent = 0;
    for (int quiet = 0, i = 0; quiet < 4 && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      uint64_t now = server->bytesSent();
      quiet = now > 0 && now - sent < 16384 ? quiet + 1 : 0;
      sent = now;
    }
    EXPECT_LE(sent, uint64_t(c.offered) + c.offered / 8);
    EXPECT_GE(sent, c.atLeast);
    std::vector<uint8_t> got = readBytes(client.get(), down.size(), 30);
    writer.join();
    EXPECT_TRUE(got == down);
    client->cancel();
    server->cancel();
    listener.socket->cancel();
  }
}

TEST(ZSocketZUDPTest, LostConnectAcceptIsAnsweredAgain) {
  ZLogCapture capture;
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  // The listener's first answer, the accept, is lost.
  wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                       wztest::UDPLink::withRule([](bool toServer, uint64_t index,
                                                    std::vector<uint8_t>&) {
                         return toServer || index != 0;
                       }));
  ASSERT_TRUE(link.ok());
  ZSmartPtr<ZSocketZUDP> client;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(client->connectWithTimeout(loopback(link.port()), 5).m_code, 0);
  EXPECT_EQ(link.counters().dropped, 1u);
  bool answeredAgain = false;
  for (auto& line : capture.lines())
    if (line.rfind("conn request onto connected", 0) == 0) answeredAgain = true;
  EXPECT_TRUE(answeredAgain);
  ZSmartPtr<ZSocket> accepted;
  EXPECT_EQ(listener.socket->accept(accepted).m_code, 0);
  EXPECT_EQ(listener.socket->accept(accepted).m_code, -1);
}

// A client that went away without a word (its disconnect lost) and comes
// back from the same address: its new handshake must not be taken for a
// retry, or its bytes would continue the old connection's stream.
TEST(ZSocketZUDPTest, PeerRestartedOnTheSameAddressIsNotSplicedIn) {
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  // The link is the client's address as the listener sees it.
  wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                       wztest::UDPLink::withRule([](bool toServer, uint64_t,
                                                    std::vector<uint8_t>& bytes) {
                         return !(toServer && !bytes.empty() &&
                                  bytes[0] == kZUDPPacketDisconnect);
                       }));
  ASSERT_TRUE(link.ok());
  ZSmartPtr<ZSocketZUDP> first, server;
  ZSocketZUDP::create(first, kZSocketFamilyIPv4);
  ASSERT_EQ(
      wztest::connectAndAccept(first, listener.socket, loopback(link.port()), 5, server).m_code,
      0);
  const std::vector<uint8_t> before = pattern(3000, 1);
  ASSERT_TRUE(writeAll(first, before));
  ASSERT_EQ(readBytes(server, before.size()), before);
  first->cancel();
  first = nullptr;

  ZSmartPtr<ZSocketZUDP> second;
  ZSocketZUDP::create(second, kZSocketFamilyIPv4);
  EXPECT_EQ(second->connectWithTimeout(loopback(link.port()), 5).m_code,
            kZResultSocketConnectionRefused);
  const std::vector<uint8_t> after = pattern(20000, 2);
  EXPECT_FALSE(wztest::writeAll(second, after, 1, 20000));
  EXPECT_EQ(server->pollReadWithTimeout(0.5).m_code, kZResultSocketEmpty);
  EXPECT_EQ(server->state(), ZSocketZUDP::kConnected);
}

TEST(ZSocketZUDPTest, ConnectTwiceKeepsTheFirstAttempt) {
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZSocketZUDP> client;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  EXPECT_EQ(client->connect(listener.endpoint).m_code, kZResultSocketInProgress);
  EXPECT_EQ(client->connect(listener.endpoint).m_code, -1);
  EXPECT_EQ(client->waitConnected(5).m_code, 0);
}

TEST(ZSocketZUDPTest, ConnectingSocketPollsAsNotReadyForReading) {
  SilentPeer silent;
  ZSmartPtr<ZSocketZUDP> client;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(client->connect(silent.endpoint).m_code, kZResultSocketInProgress);
  EXPECT_EQ(client->pollReadWithTimeout(0).m_code, kZResultSocketEmpty);
  EXPECT_EQ(client->pollReadWithTimeout(0.05).m_code, kZResultSocketEmpty);
  EXPECT_EQ(client->pollWriteWithTimeout(0.05).m_code, kZResultSocketInProgress);
  EXPECT_EQ(client->poll(kZRunLoopEventReadable | kZRunLoopEventWritable), 0u);
}

TEST(ZSocketZUDPTest, SilentPeerFailsTheConnectAfterSixAttempts) {
  ZLogCapture capture;
  SilentPeer silent;
  ZSmartPtr<ZSocketZUDP> client;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  auto start = Clock::now();
  EXPECT_EQ(client->connectWithTimeout(silent.endpoint, 10).m_code, kZResultSocketHostDown);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GT(took, 2.8);
  EXPECT_LT(took, 6.0);
  EXPECT_TRUE(capture.contains("max connect attempts, failing"));
  EXPECT_EQ(client->state(), ZSocketZUDP::kFailed);
  // Six requests reached the peer, each with its own attempt number.
  std::vector<uint16_t> attempts;
  uint8_t buffer[64];
  uint64_t length = 0;
  while (silent.socket->recvFrom(buffer, sizeof buffer, &length, nullptr) == kZResultOK) {
    ZUDPPacket p;
    ASSERT_EQ(ZUDPPacket::parse(p, buffer, length, kZUDPMaxPayload).m_code, 0);
    EXPECT_EQ(p.type, kZUDPPacketConnectRequest);
    EXPECT_EQ(p.window, kZUDPReceiveWindow);
    attempts.push_back(p.attempt);
  }
  EXPECT_EQ(attempts.size(), 6u);
}

TEST(ZSocketZUDPTest, SimultaneousConnectsAreRejected) {
  ZSmartPtr<ZSocketZUDP> a, b;
  ZSocketZUDP::createBound(a, loopback(0));
  ZSocketZUDP::createBound(b, loopback(0));
  ZSmartPtr<ZSocketEndpoint> ea, eb;
  a->localEndpoint(ea);
  b->localEndpoint(eb);
  ignoreResult(a->connect(eb), "the test checks the outcome, not this call");
  ignoreResult(b->connect(ea), "the test checks the outcome, not this call");
  EXPECT_EQ(a->waitConnected(5).m_code, kZResultSocketConnectionRefused);
  EXPECT_EQ(b->waitConnected(5).m_code, kZResultSocketConnectionRefused);
}

TEST(ZSocketZUDPTest, CloseEndsWaitsAndThePeerSeesTheEndAfterTheData) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  std::atomic<int32_t> waited{1};
  std::thread reader([&] { waited = c.server->pollRead(10).m_code; });
  ignoreResult(c.client->sendTo("bye", 3, nullptr, nullptr),
               "the test checks the outcome, not this call");
  ASSERT_TRUE(waitUntil([&] { return c.client->bytesSent() == 3; }));
  reader.join();
  EXPECT_EQ(waited.load(), 0);
  // Let the acknowledgement in before the close so nothing is retransmitted.
  ASSERT_TRUE(waitUntil([&] { return c.client->sender()->statistics().queuedPackets == 0; }));
  c.client->cancel();
  c.client->cancel();
  EXPECT_EQ(c.client->pollReadWithTimeout(1).m_code, kZResultCancelled);
  EXPECT_EQ(c.client->pollWriteWithTimeout(1).m_code, kZResultCancelled);
  EXPECT_EQ(c.client->sendTo("x", 1, nullptr, nullptr).m_code, -1);
  EXPECT_EQ(c.client->sendMessage(1, "x", 1, 1).m_code, -1);
  // The peer sees the close after the bytes sent before it.
  ASSERT_TRUE(waitUntil([&] { return c.server->state() == ZSocketZUDP::kClosed; }));
  EXPECT_TRUE(readBytes(c.server.get(), 3) == std::vector<uint8_t>({'b', 'y', 'e'}));
  uint8_t buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(c.server->recvFrom(buffer, sizeof buffer, &count, nullptr).m_code, kZResultEOF);
  EXPECT_EQ(c.server->pollReadWithTimeout(0).m_code, kZResultEOF);
  EXPECT_EQ(c.server->pollWriteWithTimeout(0).m_code, kZResultEOF);
}

TEST(ZSocketZUDPTest, IdleConnectionStaysUpOnKeepAlives) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  c.client->sender()->setKeepAliveInterval(0.05);
  c.server->sender()->setKeepAliveInterval(0.05);
  // More than the four a silent peer would be allowed.
  EXPECT_TRUE(waitUntil([&] {
    return c.client->sender()->statistics().keepAlivesSent >= 8 &&
           c.server->sender()->statistics().keepAlivesSent >= 8;
  }));
  EXPECT_EQ(c.client->state(), ZSocketZUDP::kConnected);
  EXPECT_EQ(c.server->state(), ZSocketZUDP::kConnected);
  ignoreResult(c.client->sendTo("still", 5, nullptr, nullptr),
               "the test checks the outcome, not this call");
  EXPECT_EQ(readBytes(c.server.get(), 5).size(), 5u);
}

TEST(ZSocketZUDPTest, ClosingAConnectedSocketSendsOneDisconnect) {
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  std::atomic<int> disconnects{0};
  wztest::UDPLink link(static_cast<uint16_t>(listener.endpoint->port()),
                       wztest::UDPLink::withRule([&](bool toServer, uint64_t,
                                                     std::vector<uint8_t>& bytes) {
                         if (toServer && !bytes.empty() && bytes[0] == kZUDPPacketDisconnect)
                           ++disconnects;
                         return true;
                       }));
  ASSERT_TRUE(link.ok());
  ZSmartPtr<ZSocketZUDP> client, server;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(
      wztest::connectAndAccept(client, listener.socket, loopback(link.port()), 5, server).m_code,
      0);
  client->cancel();
  client->cancel();
  client = nullptr;
  ASSERT_TRUE(waitUntil([&] { return server->state() == ZSocketZUDP::kClosed; }));
  EXPECT_EQ(disconnects.load(), 1);
}

// The channel-0 stream's buffered bytes, as the sender has yet to take them.
uint64_t bufferedBytes(ZSocketZUDP* socket) {
  ZSmartPtr<ZOutputStream> stream;
  socket->destStream(stream, 0);
  auto* info = zCast<MOutputStreamBufferInfo>(static_cast<ZObject*>(stream.get()));
  return info ? info->bufferedBytes() : UINT64_MAX;
}

// A send takes only what the peer's window lets go and what fits in the
// stream's buffer, however large the write; a full buffer refuses until
// the peer reads.
TEST(ZSocketZUDPTest, SendTakesOnlyWhatFitsTheBuffer) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  const uint64_t size = ZSocketZUDP::kStreamBufferSize;
  std::vector<uint8_t> bytes = pattern(16u << 20, 8);
  uint64_t taken = 0;
  ZResult result = kZResultOK;
  // The peer reads nothing: its window fills, then the buffer.
  while (taken < bytes.size()) {
    uint64_t sent = 0;
    result = c.client->sendTo(bytes.data() + taken, bytes.size() - taken, &sent, nullptr);
    ASSERT_LE(bufferedBytes(c.client), size);
    if (result.failed()) {
      EXPECT_EQ(sent, 0u);
      break;
    }
    EXPECT_GT(sent, 0u);
    taken += sent;
  }
  EXPECT_EQ(result, kZResultSocketInProgress);
  // Bounded by what the peer queues (its window, which the packet that
  // crosses it and acknowledgements of an older window may pass a little)
  // and the buffer: far below what was offered.
  EXPECT_LE(taken, 2 * uint64_t{kZUDPReceiveWindow} + size);
  EXPECT_EQ(c.client->totalBytesWritten(), taken);
  std::vector<uint8_t> got;
  std::thread reader([&] { got = readBytes(c.server.get(), taken); });
  EXPECT_EQ(c.client->pollWriteWithTimeout(10), kZResultOK);
  reader.join();
  ASSERT_EQ(got.size(), taken);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
}

// A blocking stream write over the socket waits for room instead: every
// byte arrives, in order, and the buffer never holds more than its size.
TEST(ZSocketZUDPTest, BlockingWriteDeliversEverythingWithinTheBuffer) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  // More than the peer's window, so that part of it must wait in the buffer.
  std::vector<uint8_t> bytes = pattern(kZUDPReceiveWindow + (1u << 20), 9);
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketOutputStream::create(out, c.client);
  out->setTimeout(20);
  std::atomic<bool> written{false};
  std::atomic<int32_t> result{1};
  std::thread writer([&] {
    result = out->write(bytes.data(), bytes.size());
    written = true;
  });
  std::atomic<uint64_t> mostBuffered{0};
  std::thread sampler([&] {
    while (!written) {
      uint64_t now = bufferedBytes(c.client);
      if (now > mostBuffered) mostBuffered = now;
      std::this_thread::yield();
    }
  });
  // The reader holds back until the window is full and bytes wait in the
  // buffer: a reader keeping pace would let every byte leave at once.
  waitUntil([&] { return mostBuffered.load() > 0; });
  std::vector<uint8_t> got = readBytes(c.server.get(), bytes.size(), 60);
  writer.join();
  sampler.join();
  EXPECT_EQ(result.load(), kZResultOK);
  EXPECT_EQ(out->bytesWritten(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_GT(mostBuffered.load(), 0u);
  EXPECT_LE(mostBuffered.load(), ZSocketZUDP::kStreamBufferSize);
}

TEST(ZSocketZUDPTest, MalformedDatagramsAreIgnored) {
  ZLogCapture capture;
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  ZSmartPtr<ZSocket> attacker;
  ZSocket::createBoundDatagram(attacker, loopback(0));
  ZSmartPtr<ZSocketEndpoint> clientEndpoint;
  c.client->localEndpoint(clientEndpoint);
  std::vector<std::vector<uint8_t>> junk = {
      {},
      {3},
      {4, 0, 1, 0, 2, 0, 0},
      {0, 'Z', 'U', 'D', 'P', '1', '0', '2', 0, 0, 0, 0},
      {10, 0, 5},
      {200, 1, 2, 3},
      std::vector<uint8_t>(1800, 3),
      std::vector<uint8_t>(3000, 9),
  };
  for (auto& datagram : junk) {
    for (ZSocketEndpoint* to : {c.listener.endpoint.get(), clientEndpoint.get()}) {
      uint64_t sent = 0;
      ignoreResult(attacker->sendTo(datagram.data(), datagram.size(), &sent, to),
                   "the test checks the outcome, not this call");
    }
  }
  // A well-formed packet from a stranger reaches no connection.
  uint8_t stray[] = {3, 0, 1, 0, 1, 0, 'x'};
  ignoreResult(attacker->sendTo(stray, sizeof stray, nullptr, clientEndpoint),
               "the test checks the outcome, not this call");
  ignoreResult(attacker->sendTo(stray, sizeof stray, nullptr, c.listener.endpoint),
               "the test checks the outcome, not this call");
  auto logged = [&](const std::string& prefix) {
    for (auto& line : capture.lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil([&] {
    return logged("depacketize failed, ignoring packet") &&
           logged("wrong state 4 for data receive") && logged("no target for packet of type 3") &&
           logged("datagram longer than") && logged("empty datagram, ignoring");
  }));
  std::vector<uint8_t> bytes = pattern(50000, 9);
  ASSERT_TRUE(writeAll(c.client.get(), bytes));
  EXPECT_TRUE(readBytes(c.server.get(), bytes.size()) == bytes);
  EXPECT_EQ(c.client->state(), ZSocketZUDP::kConnected);
}

// The peer's own datagrams, read in one batch: a truncated, an empty, a
// malformed and an unknown one among the data are dropped with their log
// lines, and the data around them is delivered.
std::vector<uint8_t> serializedPacket(const ZUDPPacket& packet) {
  std::vector<uint8_t> out(kZUDPReceiveBufferSize);
  size_t length = 0;
  EXPECT_EQ(ZUDPPacket::serialize(packet, out.data(), out.size(), &length).m_code, 0);
  out.resize(length);
  return out;
}

std::vector<uint8_t> dataDatagram(uint16_t sequence, const char* text) {
  ZUDPPacket packet;
  packet.type = kZUDPPacketData;
  packet.sequence = sequence;
  packet.transmissionId = sequence;
  packet.payloadLength = static_cast<uint32_t>(std::strlen(text));
  std::memcpy(packet.payload, text, packet.payloadLength);
  return serializedPacket(packet);
}

// A connection accepted from a plain datagram socket, which then sends
// hand-made batches of datagrams to it.
struct RawPeerConnection {
  Listening listener = listenOnLoopback();
  ZSmartPtr<ZSocket> socket;
  ZSocketPosix* peer = nullptr;
  ZSmartPtr<ZSocket> accepted;
  ZSocketZUDP* server = nullptr;

  RawPeerConnection() {
    if (!listener.socket) return;
    ZSocket::createBoundDatagram(socket, loopback(0));
    peer = zCast<ZSocketPosix>(static_cast<ZObject*>(socket.get()));
    if (!peer) return;
    ZUDPPacket request;
    request.type = kZUDPPacketConnectRequest;
    request.setMagic();
    request.window = kZUDPDefaultWindow;
    std::vector<uint8_t> connect = serializedPacket(request);
    if (peer->sendTo(connect.data(), connect.size(), nullptr, listener.endpoint).failed() ||
        listener.socket->pollRead(5).failed() || listener.socket->accept(accepted).failed())
      return;
    server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  }
  ~RawPeerConnection() {
    if (server) server->cancel();
  }
  // All in one call, so they arrive as one batch.
  bool send(std::vector<std::vector<uint8_t>>& batch) {
    std::vector<iovec> pieces;
    for (auto& datagram : batch) pieces.push_back(iovec{datagram.data(), datagram.size()});
    size_t sent = 0;
    return peer->sendDatagrams(pieces.data(), pieces.size(), listener.endpoint, &sent)
               .succeeded() &&
           sent == batch.size();
  }
};

size_t countLines(const ZLogCapture& capture, const std::string& prefix) {
  size_t count = 0;
  for (auto& line : capture.lines())
    if (line.rfind(prefix, 0) == 0) ++count;
  return count;
}

TEST(ZSocketZUDPTest, JunkInABatchIsDroppedAndTheRestOfItDelivered) {
  ZLogCapture capture;
  RawPeerConnection c;
  ASSERT_TRUE(c.server);
  // Among the malformed ones a data packet cut short inside its header.
  std::vector<std::vector<uint8_t>> batch = {
      dataDatagram(1, "abc"), std::vector<uint8_t>(3000, 3), dataDatagram(2, "def"), {},
      {4, 0},                 {200, 1, 2, 3},                dataDatagram(3, "ghi"), {3, 0, 1}};
  ASSERT_TRUE(c.send(batch));
  std::vector<uint8_t> got = readBytes(c.server, 9, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefghi");
  auto logged = [&](const std::string& prefix) {
    for (auto& line : capture.lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(waitUntil([&] {
    return logged("datagram longer than") && logged("empty datagram, ignoring") &&
           countLines(capture, "depacketize failed, ignoring packet") == 3;
  }));
}

// Data packets are taken a run at a time; a disconnect behind them in the
// same batch is taken after them, so the reader gets the bytes, and a
// message, then the end. Data behind the disconnect is not taken.
TEST(ZSocketZUDPTest, DataAheadOfADisconnectInOneBatchIsReadFirst) {
  RawPeerConnection c;
  ASSERT_TRUE(c.server);
  ZUDPPacket disconnect;
  disconnect.type = kZUDPPacketDisconnect;
  disconnect.setMagic();
  ZUDPPacket message;
  message.type = kZUDPPacketMessageWhole;
  message.sequence = 3;
  message.transmissionId = 3;
  message.channel = 7;
  message.payloadLength = 2;
  std::memcpy(message.payload, "hi", 2);
  std::vector<std::vector<uint8_t>> batch = {dataDatagram(1, "abc"), dataDatagram(2, "def"),
                                             serializedPacket(message),
                                             serializedPacket(disconnect),
                                             dataDatagram(4, "ghi")};
  ASSERT_TRUE(c.send(batch));
  std::vector<uint8_t> got = readBytes(c.server, 6, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
  ASSERT_TRUE(waitUntil([&] { return c.server->state() == ZSocketZUDP::kClosed; }));
  uint8_t byte = 0;
  uint64_t count = 0;
  EXPECT_EQ(c.server->recvFrom(&byte, 1, &count, nullptr), kZResultEOF);
  EXPECT_EQ(count, 0u);
  uint32_t channel = 0;
  ZSmartPtr<ZData> read;
  ASSERT_EQ(c.server->readMessage(&channel, nullptr, read), kZResultOK);
  EXPECT_EQ(channel, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->bytes()), read->length()), "hi");
}

// A shift from the peer skips the numbers of a message it gave up on: the
// data after the point is read without waiting for them.
TEST(ZSocketZUDPTest, PeerShiftSkipsTheNumbersItGaveUpOn) {
  RawPeerConnection c;
  ASSERT_TRUE(c.server);
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  shift.sequence = 5;
  shift.transmissionId = 40;
  std::vector<std::vector<uint8_t>> batch = {dataDatagram(1, "abc"), serializedPacket(shift),
                                             dataDatagram(6, "def")};
  ASSERT_TRUE(c.send(batch));
  std::vector<uint8_t> got = readBytes(c.server, 6, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
}

// A writer takes the acknowledgements on its own thread while it writes,
// and the receiver thread stays off the carrier meanwhile; once the writer
// stops calling, the thread must take them again: what was in flight is
// acknowledged without another write. Both a writer that stopped after
// one write and one that stopped in the middle of a stream are covered.
TEST(ZSocketZUDPTest, AcknowledgementsAreTakenAfterTheWriterStops) {
  const size_t sizes[] = {1000, 600000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Connection c = connectPair();
    ASSERT_TRUE(c.server);
    std::vector<uint8_t> bytes = pattern(size, 41);
    ASSERT_TRUE(writeAll(c.client.get(), bytes));
    std::vector<uint8_t> got = readBytes(c.server.get(), bytes.size(), 10);
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(waitUntil([&] { return c.client->sender()->statistics().inFlightBytes == 0; }));
    EXPECT_FALSE(c.client->sender()->awaitsAcknowledgement());
  }
}

// In a conversation, where each side reads a request or an answer on its
// own thread and then writes, the acknowledgements the reads made due
// travel with what is written next instead of on their own; requests left
// unanswered are acknowledged all the same.
TEST(ZSocketZUDPTest, AnswersCarryTheAcknowledgementsOfWhatWasRead) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  constexpr int kExchanges = 60;
  std::atomic<int> echoed{0};
  std::thread echo([&] {
    for (int i = 0; i < kExchanges; ++i) {
      std::vector<uint8_t> request = readBytes(c.server.get(), 4, 10);
      uint64_t sent = 0;
      if (request.size() != 4 ||
          c.server->sendTo(request.data(), request.size(), &sent, nullptr).failed() || sent != 4)
        return;
      ++echoed;
    }
  });
  for (int i = 0; i < kExchanges; ++i) {
    std::vector<uint8_t> request = pattern(4, static_cast<uint32_t>(i));
    uint64_t sent = 0;
    ASSERT_EQ(c.client->sendTo(request.data(), request.size(), &sent, nullptr).m_code, 0);
    ASSERT_EQ(sent, 4u);
    EXPECT_TRUE(readBytes(c.client.get(), 4, 10) == request) << i;
  }
  echo.join();
  EXPECT_EQ(echoed.load(), kExchanges);
  EXPECT_GT(c.client->sender()->statistics().acksWithData +
                c.server->sender()->statistics().acksWithData,
            0u);
  // Three requests nobody answers: their acknowledgement still comes.
  for (int i = 0; i < 3; ++i) {
    uint64_t sent = 0;
    ASSERT_EQ(c.client->sendTo("q", 1, &sent, nullptr).m_code, 0);
  }
  EXPECT_EQ(readBytes(c.server.get(), 3, 10).size(), 3u);
  EXPECT_TRUE(waitUntil([&] { return !c.client->sender()->awaitsAcknowledgement(); }));
}

TEST(ZSocketZUDPTest, ConnectRequestsFromStrangersAreCapped) {
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  ZLogCapture capture;
  std::vector<ZSmartPtr<ZSocket>> strangers;
  uint8_t request[16] = {0, 'Z', 'U', 'D', 'P', '1', '0', '2', 0, 0, 1, 0, 0, 1, 0, 0};
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    ZSmartPtr<ZSocket> s;
    ZSocket::createBoundDatagram(s, loopback(0));
    ignoreResult(s->sendTo(request, sizeof request, nullptr, listener.endpoint),
                 "the test checks the outcome, not this call");
    strangers.push_back(s);
  }
  ASSERT_TRUE(waitUntil([&] {
    for (auto& line : capture.lines())
      if (line.rfind("too many connect requests", 0) == 0) return true;
    return false;
  }));
  int accepted = 0;
  ZSmartPtr<ZSocket> socket;
  while (listener.socket->accept(socket) == kZResultOK) ++accepted;
  // At most 32 a second, and never more than 64 waiting.
  EXPECT_GT(accepted, 0);
  EXPECT_LE(accepted, 64);
  // Once every request was answered or refused: when that took less than
  // a second from the first, all fell into one second's share.
  auto refused = [&] {
    int count = 0;
    for (auto& line : capture.lines())
      if (line.rfind("too many connect requests", 0) == 0) ++count;
    return count;
  };
  ASSERT_TRUE(waitUntil([&] {
    while (listener.socket->accept(socket) == kZResultOK) ++accepted;
    return refused() + accepted == 100;
  }));
  if (std::chrono::duration<double>(Clock::now() - start).count() < 1.0) EXPECT_EQ(accepted, 32);
}

// A control packet as a peer sends it.
std::vector<uint8_t> controlPacket(ZUDPPacketType type) {
  ZUDPPacket packet;
  packet.type = type;
  packet.setMagic();
  packet.window = kZUDPDefaultWindow;
  std::vector<uint8_t> datagram(64);
  size_t length = 0;
  if (ZUDPPacket::serialize(packet, datagram.data(), datagram.size(), &length).failed()) return {};
  datagram.resize(length);
  return datagram;
}

// A writer waiting for room in a full send buffer wakes when room appears,
// even when the room appears between its look and its wait. The peer
// answers the connect and then acknowledges nothing, so nothing but the
// test makes room; the room is taken on another thread from the moment
// the writer is about to wait.
TEST(ZSocketZUDPTest, WriterWaitingForRoomWakesWhenRoomAppears) {
  SilentPeer peer;
  ASSERT_TRUE(peer.socket);
  ZSmartPtr<ZSocketZUDP> client;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(client->connect(peer.endpoint), kZResultSocketInProgress);
  ASSERT_EQ(peer.socket->pollRead(5), kZResultOK);
  uint8_t request[2048];
  uint64_t length = 0;
  ZSmartPtr<ZSocketEndpoint> from;
  ASSERT_EQ(peer.socket->recvFrom(request, sizeof request, &length, &from), kZResultOK);
  std::vector<uint8_t> accepted = controlPacket(kZUDPPacketConnectAccepted);
  uint64_t written = 0;
  ASSERT_EQ(peer.socket->write(accepted.data(), accepted.size(), &written, from.get()),
            kZResultOK);
  ASSERT_EQ(client->waitConnected(5), kZResultOK);

  std::vector<uint8_t> bytes = pattern(1u << 20, 4);
  uint64_t offered = 0;
  for (;;) {
    uint64_t sent = 0;
    ZResult result =
        client->sendTo(bytes.data() + offered, bytes.size() - offered, &sent, nullptr);
    if (result == kZResultSocketInProgress) break;
    ASSERT_EQ(result, kZResultOK);
    offered += sent;
    ASSERT_LT(offered, bytes.size());
  }
  ZSmartPtr<ZOutputStream> out;
  client->destStream(out, 0);
  ZSmartPtr<ZUDPDestStream> stream = zCast<ZUDPDestStream>(static_cast<ZObject*>(out.get()));
  ASSERT_TRUE(stream);

  std::thread taker;
  std::atomic<bool> roomMade{false};
  bool first = true;
  client->setWriteWaitHookForTesting([&] {
    if (!first) return;
    first = false;
    taker = std::thread([&] {
      // A waiting writer is woken once half the buffer is free.
      std::vector<uint8_t> piece(ZSocketZUDP::kStreamBufferSize / 2);
      stream->take(piece.data(), piece.size());
      roomMade = true;
    });
    // A signal that need not wait for the writer to be waiting is given
    // now, before the writer waits.
    wztest::waitUntil([&] { return roomMade.load(); }, 0.2);
  });
  std::atomic<int32_t> result{1};
  std::thread writer([&] { result = client->pollWriteWithTimeout(60).m_code; });
  bool woke = wztest::waitUntil([&] { return result.load() != 1; }, 10);
  // Ends the wait of a writer whose wake-up was lost.
  client->cancel();
  writer.join();
  if (taker.joinable()) taker.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(result.load(), kZResultOK);
}

struct PendingEnd {
  const char* name;
  bool disconnect;        // the stranger ends its connection at once
  const char* endOfEach;  // the log line of each ended connection
};

class ZSocketZUDPPendingTest : public ::testing::TestWithParam<PendingEnd> {};

INSTANTIATE_TEST_SUITE_P(Ends, ZSocketZUDPPendingTest,
                         ::testing::Values(PendingEnd{"SilentStrangersTimeOut", false,
                                                      "keep alive fail"},
                                           PendingEnd{"StrangersDisconnect", true,
                                                      "got disconnect packet"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Strangers take every pending slot with connect requests and never go on
// (their source may be forged): once those connections are over, timed
// out or ended by a disconnect, their slots are free again and a real
// peer gets in, and accept hands out the real one only.
TEST_P(ZSocketZUDPPendingTest, PendingAcceptsThatEndFreeTheirSlots) {
  const PendingEnd& c = GetParam();
  constexpr size_t kStrangers = 64;
  const std::vector<uint8_t> request = controlPacket(kZUDPPacketConnectRequest);
  const std::vector<uint8_t> disconnect = controlPacket(kZUDPPacketDisconnect);
  ASSERT_FALSE(request.empty());
  ASSERT_FALSE(disconnect.empty());
  ZLogCapture capture;
  Listening listener = listenOnLoopback();
  ASSERT_TRUE(listener.socket);
  // The keep-alive period (30 s) shortened: a silent peer fails after
  // five of them. Reaches the sockets the listener accepts.
  if (!c.disconnect) listener.socket->setKeepAlivePeriod(0.05);
  std::vector<ZSmartPtr<ZSocket>> strangers;
  for (size_t i = 0; i < kStrangers; ++i) {
    ZSmartPtr<ZSocket> s;
    ZSocket::createBoundDatagram(s, loopback(0));
    ASSERT_TRUE(s);
    strangers.push_back(s);
  }
  // Each asks again until accepted: the listener takes 32 a second.
  std::vector<bool> accepted(kStrangers, false);
  size_t acceptedCount = 0;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (acceptedCount < kStrangers && Clock::now() < deadline) {
    for (size_t i = 0; i < kStrangers; ++i)
      if (!accepted[i])
        ignoreResult(
            strangers[i]->sendTo(request.data(), request.size(), nullptr, listener.endpoint),
            "the test checks the outcome, not this call");
    waitUntil([&] {
      for (size_t i = 0; i < kStrangers; ++i) {
        uint8_t buffer[64];
        uint64_t length = 0;
        while (!accepted[i] &&
               strangers[i]->recvFrom(buffer, sizeof buffer, &length, nullptr) == kZResultOK) {
          ZUDPPacket reply;
          if (ZUDPPacket::parse(reply, buffer, length, kZUDPMaxPayload).failed() ||
              reply.type != kZUDPPacketConnectAccepted)
            continue;
          accepted[i] = true;
          ++acceptedCount;
          if (c.disconnect)
            ignoreResult(strangers[i]->sendTo(disconnect.data(), disconnect.size(), nullptr,
                                              listener.endpoint),
                         "the test checks the outcome, not this call");
        }
      }
      return acceptedCount == kStrangers;
    }, 0.3);
  }
  ASSERT_EQ(acceptedCount, kStrangers);
  ASSERT_TRUE(waitUntil([&] { return countLines(capture, c.endOfEach) == kStrangers; }));

  ZSmartPtr<ZSocketZUDP> client, server;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(wztest::connectAndAccept(client, listener.socket, listener.endpoint, 10, server),
            kZResultOK);
  ZSmartPtr<ZSocketEndpoint> peer, clientLocal;
  server->remoteEndpoint(peer);
  client->localEndpoint(clientLocal);
  ASSERT_TRUE(peer && clientLocal);
  EXPECT_EQ(peer->port(), clientLocal->port());
  ZSmartPtr<ZSocket> another;
  EXPECT_EQ(listener.socket->accept(another), kZResultFail);
  ignoreResult(client->sendTo("real", 4, nullptr, nullptr),
               "the test checks the outcome, not this call");
  EXPECT_EQ(readBytes(server, 4).size(), 4u);
}

// A peer that connects, sends and disconnects before the listener's owner
// accepts: the connection is still handed out, with what arrived, and then
// reads as ended. One that sent nothing is not handed out at all.
TEST(ZSocketZUDPTest, ConnectionEndedBeforeItsAcceptKeepsWhatArrived) {
  for (bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "data sent" : "nothing sent");
    ZLogCapture capture;
    Listening listener = listenOnLoopback();
    ASSERT_TRUE(listener.socket);
    ZSmartPtr<ZSocket> socket;
    ZSocket::createBoundDatagram(socket, loopback(0));
    auto* peer = zCast<ZSocketPosix>(static_cast<ZObject*>(socket.get()));
    ASSERT_TRUE(peer);
    std::vector<std::vector<uint8_t>> batch = {controlPacket(kZUDPPacketConnectRequest)};
    if (sent) batch.push_back(dataDatagram(1, "abc"));
    batch.push_back(controlPacket(kZUDPPacketDisconnect));
    std::vector<iovec> pieces;
    for (auto& datagram : batch) pieces.push_back(iovec{datagram.data(), datagram.size()});
    size_t count = 0;
    ASSERT_EQ(peer->sendDatagrams(pieces.data(), pieces.size(), listener.endpoint, &count),
              kZResultOK);
    ASSERT_EQ(count, batch.size());
    ASSERT_TRUE(waitUntil([&] { return countLines(capture, "got disconnect packet") == 1; }));
    ZSmartPtr<ZSocket> accepted;
    if (!sent) {
      EXPECT_EQ(listener.socket->accept(accepted), kZResultFail);
      continue;
    }
    ASSERT_EQ(listener.socket->accept(accepted), kZResultOK);
    auto* server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->state(), ZSocketZUDP::kClosed);
    std::vector<uint8_t> got = readBytes(server, 3, 5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
    uint8_t byte = 0;
    uint64_t read = 0;
    EXPECT_EQ(server->recvFrom(&byte, 1, &read, nullptr), kZResultEOF);
  }
}

// Control packets that do not fit the state end nothing: a disconnect, a
// shift or an acknowledgement sent to the listener, or a refusal sent to a
// connection already up (a late answer to a connect request).
TEST(ZSocketZUDPTest, StrayControlPacketsEndNothing) {
  RawPeerConnection c;
  ASSERT_TRUE(c.server);
  ZSmartPtr<ZSocket> stranger;
  ZSocket::createBoundDatagram(stranger, loopback(0));
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  shift.sequence = 5;
  ZUDPPacket ack;
  ack.type = kZUDPPacketAck;
  ack.sequence = 1;
  ack.window = kZUDPDefaultWindow;
  for (const std::vector<uint8_t>& datagram :
       {controlPacket(kZUDPPacketDisconnect), serializedPacket(shift), serializedPacket(ack)}) {
    ASSERT_EQ(stranger->sendTo(datagram.data(), datagram.size(), nullptr, c.listener.endpoint),
              kZResultOK);
  }
  std::vector<std::vector<uint8_t>> batch = {controlPacket(kZUDPPacketConnectRejected),
                                             dataDatagram(1, "abc")};
  ASSERT_TRUE(c.send(batch));
  std::vector<uint8_t> got = readBytes(c.server, 3, 5);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  EXPECT_EQ(c.server->state(), ZSocketZUDP::kConnected);
  // The listener still takes connections.
  ZSmartPtr<ZSocketZUDP> client, server;
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  EXPECT_EQ(wztest::connectAndAccept(client, c.listener.socket, c.listener.endpoint, 5, server),
            kZResultOK);
}

// A connection whose peer fell silent fails with the connection time-out,
// and neither a late connect answer nor a disconnect that arrive after
// the failure bring it back up or turn it into an orderly end.
TEST(ZSocketZUDPTest, SilentPeerFailsWithATimeOutThatADisconnectKeeps) {
  RawPeerConnection c;
  ASSERT_TRUE(c.server);
  c.server->setKeepAlivePeriod(0.05);
  ASSERT_TRUE(waitUntil([&] { return c.server->state() == ZSocketZUDP::kFailed; }));
  EXPECT_EQ(c.server->pollReadWithTimeout(0), kZResultRFBConnectionTimeout);
  std::vector<std::vector<uint8_t>> batch = {controlPacket(kZUDPPacketConnectAccepted),
                                             controlPacket(kZUDPPacketDisconnect)};
  ZLogCapture capture;
  ASSERT_TRUE(c.send(batch));
  ASSERT_TRUE(waitUntil([&] { return countLines(capture, "got disconnect packet") == 1; }));
  EXPECT_EQ(c.server->state(), ZSocketZUDP::kFailed);
  EXPECT_EQ(c.server->pollReadWithTimeout(0), kZResultRFBConnectionTimeout);
  uint8_t byte = 0;
  uint64_t count = 0;
  EXPECT_EQ(c.server->recvFrom(&byte, 1, &count, nullptr), kZResultRFBConnectionTimeout);
}

TEST(ZSocketZUDPTest, RunLoopSeesReadableAndWritable) {
  Connection c = connectPair();
  ASSERT_TRUE(c.server);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  struct Handler : ZObject {
    ZRunLoopEvent seen = 0;
    void onEvent(MRunLoopSource*, ZRunLoopEvent events) { seen |= events; }
  };
  ZSmartPtr<Handler> handler = new Handler;
  ASSERT_EQ(loop->addSource(c.server->runLoopSource(), kZRunLoopEventReadable,
                            newSelector(handler.get(), &Handler::onEvent), "zudp read")
                .m_code,
            0);
  EXPECT_EQ(c.server->poll(kZRunLoopEventWritable), kZRunLoopEventWritable);
  EXPECT_EQ(c.server->poll(kZRunLoopEventReadable), 0u);
  ignoreResult(c.client->sendTo("ping", 4, nullptr, nullptr),
               "the test checks the outcome, not this call");
  EXPECT_TRUE(wztest::runUntil(loop, [&] { return handler->seen & kZRunLoopEventReadable; }));
  ignoreResult(loop->removeSource(c.server->runLoopSource(), kZRunLoopEventReadable),
               "the test checks the outcome, not this call");
}

TEST(ZSocketZUDPTest, NotImplementedOperations) {
  ZSmartPtr<ZSocketZUDP> s;
  ZSocketZUDP::create(s, kZSocketFamilyIPv4);
  EXPECT_EQ(s->bind(loopback(0)).m_code, -7);
  EXPECT_EQ(s->read(nullptr, 0, nullptr, nullptr).m_code, -7);
  EXPECT_EQ(s->write(nullptr, 0, nullptr, nullptr).m_code, -7);
  EXPECT_EQ(s->setTTL(3).m_code, -7);
  EXPECT_EQ(s->pollReadWrite(nullptr, nullptr, 0).m_code, -1);
  ZSmartPtr<ZSocket> none;
  EXPECT_EQ(s->accept(none).m_code, -1);
  // Nothing is sent before a connection.
  EXPECT_EQ(s->sendMessage(1, "x", 1, 0).m_code, -1);
  EXPECT_EQ(s->sendTo("x", 1, nullptr, nullptr).m_code, -1);
  ZSmartPtr<ZUDPSocketFactory> factory;
  ZUDPSocketFactory::create(factory);
  ZSmartPtr<ZSocket> made;
  factory->createSocket(made, kZSocketFamilyIPv4);
  EXPECT_TRUE(zCast<ZSocketZUDP>(static_cast<ZObject*>(made.get())));
  EXPECT_EQ(factory->castTo(ZUDPSocketFactory::kSocketFactoryName), factory.get());
}

}  // namespace
