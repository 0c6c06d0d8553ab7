/*
 * Sends numbered datagrams through a UDPLink and judges it by which numbers arrive and in what
 * order, then sends a TCP stream through a TUNLink. An Endpoint serves as client or server; its
 * receiveAll waits for the link's counters to balance before it reads until the socket falls
 * quiet, so a long delay in the link does not cut the count short. Seeds are fixed, which keeps
 * the random picks the same from run to run.
 */
#include "support/UDPLink.h"
#include "support/TUNLink.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 with a free port.
struct Endpoint {
  int fd = -1;
  uint16_t port = 0;
  Endpoint() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Endpoint() { ::close(fd); }
  void sendTo(uint16_t to, uint32_t value) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(to);
    ::sendto(fd, &value, sizeof value, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // The values received until the link has sent everything it took in
  // (what it forwarded, dropped and duplicated adds up to what was sent),
  // and then none came for the quiet time.
  std::vector<uint32_t> receiveAll(const wztest::UDPLink& link, uint64_t sent,
                                   int quietMilliseconds = 100) const {
    // Each duplicate adds one to what must leave: 200 sent with 60 duplicated balance at 260
    // forwarded. The link counts a datagram after sending it, so by then the last one has been
    // handed to the kernel.
    wztest::waitUntil([&] {
      const auto k = link.counters();
      return k.forwarded + k.dropped >= sent + k.duplicated;
    });
    return receiveUntilQuiet(quietMilliseconds);
  }
  // The values received until none came for the quiet time.
  std::vector<uint32_t> receiveUntilQuiet(int quietMilliseconds) const {
    std::vector<uint32_t> values;
    pollfd p{fd, POLLIN, 0};
    // The socket blocks, so poll goes before each recv. The quiet time starts anew with each
    // datagram.
    while (::poll(&p, 1, quietMilliseconds) > 0) {
      uint32_t value = 0;
      if (::recv(fd, &value, sizeof value, 0) == sizeof value) values.push_back(value);
    }
    return values;
  }
};

TEST(UDPLinkTest, DelaysLosesDuplicatesAndReordersAsSet) {
  struct Case {
    const char* name;
    wztest::UDPLink::Direction direction;
    bool expectAll, expectInOrder, expectExtra;
  };
  using D = wztest::UDPLink::Direction;
  // The values of D are delay, jitter, loss, duplicate and reorder. The last case needs its
  // jitter: it sets how far a reordered datagram is held back, here up to 10 ms beyond its own
  // wait.
  const Case cases[] = {
      {"plain", D{}, true, true, false},
      {"delay", D{0.03, 0, 0, 0, 0}, true, true, false},
      {"loss", D{0, 0, 0.3, 0, 0}, false, true, false},
      {"duplicates", D{0, 0, 0, 0.3, 0}, true, true, true},
      {"reorder", D{0, 0.01, 0, 0, 0.3}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint server, client;
    wztest::UDPLink link(server.port, wztest::UDPLink::symmetric(c.direction, 7));
    ASSERT_TRUE(link.ok());
    auto start = Clock::now();
    for (uint32_t i = 0; i < 200; ++i) client.sendTo(link.port(), i);
    std::vector<uint32_t> got = server.receiveAll(link, 200);
    if (c.direction.delay > 0) {
      // The first arrival came no earlier than the delay.
      EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), c.direction.delay);
    }
    bool inOrder = true;
    // Equal neighbours pass, since both copies of a duplicate arrive side by side, as in 4, 4, 5.
    for (size_t i = 1; i < got.size(); ++i) inOrder = inOrder && got[i - 1] <= got[i];
    EXPECT_EQ(inOrder, c.expectInOrder);
    if (c.expectAll && !c.expectExtra) {
      EXPECT_EQ(got.size(), 200u);
    }
    if (!c.expectAll) {
      // A loss of 0.3 leaves about 140 of 200; the bounds leave wide room around that.
      EXPECT_LT(got.size(), 200u);
      EXPECT_GT(got.size(), 80u);
    }
    if (c.expectExtra) {
      EXPECT_GT(got.size(), 200u);
    }
    // Holds only if nothing went missing between the link's send and this socket.
    EXPECT_EQ(link.counters().forwarded, got.size());
  }
}

// The rule sees every datagram with its index in its direction, may drop
// it or change its bytes, and what it keeps arrives as changed.
TEST(UDPLinkTest, RulePicksAndChangesDatagrams) {
  Endpoint server, client;
  std::vector<uint64_t> indexes;
  std::vector<uint32_t> got;
  {
    wztest::UDPLink link(server.port,
                         wztest::UDPLink::withRule([&](bool toServer, uint64_t index,
                                                       std::vector<uint8_t>& bytes) {
                           if (toServer) indexes.push_back(index);
                           // Refuses 0, 3 and 6 of the nine, hence the three drops expected below.
                           if (index % 3 == 0) return false;
                           // Byte 3 is the highest of the value on a little-endian machine: 1
                           // arrives as 0x7F000001.
                           if (bytes.size() == 4) bytes[3] = 0x7F;
                           return true;
                         }));
    ASSERT_TRUE(link.ok());
    for (uint32_t i = 0; i < 9; ++i) client.sendTo(link.port(), i);
    got = server.receiveAll(link, 9);
    EXPECT_EQ(link.counters().dropped, 3u);
  }  // the link's thread has ended: its rule's records may be read
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 9; ++i)
    if (i % 3 != 0) expected.push_back(i | 0x7F000000u);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(indexes, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Below TCP: a connection between the namespaces crosses the TUN link,
// each way delayed as set, and its bytes arrive whole.
TEST(TUNLinkTest, CarriesTCPWithTheDelayEachWay) {
  wztest::UDPLink::Direction delayed;
  delayed.delay = 0.03;
  wztest::TUNLink link(wztest::UDPLink::symmetric(delayed, 3));
  if (!link.ok()) GTEST_SKIP() << "no TUN link here: " << link.reason();
  int listener = -1, client = -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, wztest::TUNLink::kServerAddress, &address.sin_addr);
  // A socket stays in the network namespace it was made in, so connect and accept can later run
  // outside this call. The address goes in with port 0, and getsockname fills in the port that
  // connect needs.
  ASSERT_TRUE(link.server().runInside([&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      listener = -1;
    }
  }));
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(link.client().runInside([&] {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }));
  ASSERT_GE(client, 0);
  // The SYN and its answer each wait 30 ms, so connect cannot return before 60 ms.
  auto start = Clock::now();
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The handshake took a round trip: two delays.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 2 * delayed.delay);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  std::vector<uint8_t> bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // Sending has a thread of its own: send blocks once the socket buffers fill, and they drain only
  // while the loop below reads.
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  std::vector<uint8_t> got;
  uint8_t buffer[16384];
  pollfd p{server, POLLIN, 0};
  // A read may return any part of the stream, so pieces are appended until the full size is there
  // or 10 s pass without data.
  while (got.size() < bytes.size() && ::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  writer.join();
  EXPECT_TRUE(got == bytes);
  EXPECT_GT(link.counters().forwarded, 0u);
  for (int fd : {server, client, listener}) ::close(fd);
}

}  // namespace
