// Sockets against socat started on 127.0.0.1 / ::1 as an echo server.

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <string>
#include <vector>

#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

namespace {

using wztest::SocatEcho;

// A macro, since GTEST_SKIP returns from the function it stands in: it must be expanded in the
// test body itself, ahead of the first use of socat.
#define REQUIRE_SOCAT()                                                   \
  if (!SocatEcho::installed()) GTEST_SKIP() << "socat is not installed (" \
                                            << SocatEcho::kProgram << ")"

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The first term alone repeats every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256
  // is 1. A lost, repeated or swapped block therefore shows up in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// Sends everything while reading the echo back, both without blocking.
std::vector<uint8_t> echo(ZSocket* socket, const std::vector<uint8_t>& out) {
  // On a failure, a timeout or an early end of stream the result is simply shorter than `out`, so
  // callers have to compare it with what they sent.
  std::vector<uint8_t> in;
  in.reserve(out.size());
  size_t sent = 0;
  std::vector<uint8_t> buffer(65536);
  // Sending and reading must alternate: were all of a large `out` sent first, the unread echo
  // could fill the buffers in both directions and stall both ends.
  while (in.size() < out.size()) {
    bool readable = false, writable = false;
    ZResult waited = socket->pollReadWrite(&readable, &writable, 10);
    if (waited.failed()) break;
    if (writable && sent < out.size()) {
      uint64_t count = 0;
      ZResult r = socket->sendTo(out.data() + sent, std::min<size_t>(out.size() - sent, 65536),
                                 &count, nullptr);
      // A send may take only part of the data, so the position moves by `count`; a full send
      // buffer just means another round.
      if (r == kZResultOK) sent += count;
      else if (r != kZResultSocketInProgress) break;
    }
    if (readable) {
      uint64_t count = 0;
      ZResult r = socket->recvFrom(buffer.data(), buffer.size(), &count, nullptr);
      if (r == kZResultOK) in.insert(in.end(), buffer.begin(), buffer.begin() + count);
      else if (r != kZResultSocketEmpty) break;
    }
    // With everything sent, the socket usually stays writable and pollReadWrite would return at
    // once each time; waiting for reading alone keeps the loop from spinning.
    if (sent == out.size() && !readable) {
      if (socket->pollRead(10).failed()) break;
    }
  }
  return in;
}

TEST(ZSocketPosixPeerTest, EchoesAMegabyteOverIPv4) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP4"));
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  ASSERT_EQ(client->connectWithTimeout(socat.endpoint(), 5), kZResultOK);
  auto out = pattern(1 << 20);
  auto in = echo(client, out);
  ASSERT_EQ(in.size(), out.size());
  EXPECT_TRUE(in == out);
  EXPECT_EQ(client->totalBytesWritten(), out.size());
  EXPECT_EQ(client->totalBytesRead(), out.size());
}

TEST(ZSocketPosixPeerTest, EchoesOverIPv6AndEndsAfterHalfClose) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP6"));
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv6);
  ASSERT_EQ(client->connectWithTimeout(socat.endpoint(), 5), kZResultOK);
  ZSmartPtr<ZSocketEndpoint> remote;
  client->remoteEndpoint(remote);
  EXPECT_TRUE(remote->isEqual(socat.endpoint()));
  auto out = pattern(4096);
  auto in = echo(client, out);
  EXPECT_TRUE(in == out);

  // Our end stops sending: the peer echoes what it has and closes too.
  ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
  uint8_t byte;
  uint64_t count = 0;
  // The end of the stream counts as readable. The echo was read in full above, so no data is left
  // to come before kZResultEOF.
  ASSERT_EQ(client->pollRead(10), kZResultOK);
  EXPECT_EQ(client->recvFrom(&byte, 1, &count, nullptr), kZResultEOF);
}

TEST(ZSocketPosixPeerTest, RefusedAfterThePeerStops) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP4"));
  // Holds its own reference to the endpoint, as it is needed after the stop.
  ZSmartPtr<ZSocketEndpoint> endpoint = socat.endpoint();
  socat.stop();
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  EXPECT_EQ(client->connectWithTimeout(endpoint, 5), kZResultSocketConnectionRefused);
}

TEST(ZSocketPosixPeerTest, EchoesDatagramsToTheirSender) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("UDP4"));
  ZSmartPtr<ZSocket> socket;
  ZSocket::createBoundDatagram(socket, wztest::loopback(kZSocketFamilyIPv4, 0));
  ASSERT_TRUE(socket);
  for (const char* text : {"first", "second datagram"}) {
    uint64_t count = 0;
    ASSERT_EQ(socket->sendTo(text, std::strlen(text), &count, socat.endpoint()), kZResultOK);
    ASSERT_EQ(socket->pollRead(10), kZResultOK);
    // Longer than either text (at most 15 bytes). No terminator is sent, so the string below is
    // built from `count`.
    char buffer[64];
    ZSmartPtr<ZSocketEndpoint> sender;
    ASSERT_EQ(socket->recvFrom(buffer, sizeof buffer, &count, &sender), kZResultOK);
    EXPECT_EQ(std::string(buffer, count), text);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->isEqual(socat.endpoint()));
  }
}

}  // namespace
