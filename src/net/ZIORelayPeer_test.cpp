// A relay, the property-list message stream and the UDP datagram stream
// against socat started on 127.0.0.1 as an echo server.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZIOPlistStream.h"
#include "net/ZIORelay.h"
#include "net/ZIOUDPStream.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "support/Wait.h"

namespace {

using wztest::SocatEcho;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand in the test body itself to end the test.
#define REQUIRE_SOCAT()                                                   \
  if (!SocatEcho::installed()) GTEST_SKIP() << "socat is not installed (" \
                                            << SocatEcho::kProgram << ")"

// Returns null when the connection can't be made within the timeout, so callers check the pointer
// before they use it.
ZSmartPtr<ZSocket> connectTo(SocatEcho& socat) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  if (socket->connectWithTimeout(socat.endpoint(), 5).failed()) return nullptr;
  return socket;
}

// client application -> relay -> socat -> relay -> client application.
TEST(ZIORelayPeerTest, RelaysToAnEchoingAgent) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP4"));
  ZSmartPtr<ZSocket> agent = connectTo(socat);
  ASSERT_TRUE(agent);
  auto clientPair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(clientPair.client);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIORelay> relay;
  // The relay gets the server end of the local pair as its client side and the socat connection as
  // its agent side; the test keeps the pair's other end to play the application.
  ZIORelay::createWithSockets(relay, loop, clientPair.server, agent, "socat");
  relay->start();

  // socat echoes through a pipe of its own and stops for good when that
  // pipe fills: less than a pipe's worth stays in flight.
  constexpr size_t kInFlight = 48 * 1024;
  // The talker works in lockstep: it writes 48 KiB and reads the same 48 KiB back before it sends
  // more. Twelve rounds carry 589,824 bytes, yet no more than one round is under way at a time.
  auto client = sstest::streamsOf(clientPair.client);
  // Lets a stalled read fail, so that the talker ends. Otherwise the future's destructor, which
  // waits for the thread, could hang the test.
  client.in->setTimeout(10);
  auto out = sstest::pattern(kInFlight * 12);
  std::vector<uint8_t> in(out.size());
  // The blocking calls need a thread of their own, since the bytes move only while this thread
  // runs the loop.
  auto talker = std::async(std::launch::async, [&] {
    for (size_t offset = 0; offset < out.size(); offset += kInFlight) {
      if (client.out->write(out.data() + offset, kInFlight).failed()) return false;
      uint64_t count = 0;
      if (client.in->readFully(in.data() + offset, kInFlight, &count).failed()) return false;
    }
    return true;
  });
  // Waiting for zero seconds only polls the future, so the loop keeps relaying between checks.
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    return talker.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, 30));
  EXPECT_TRUE(talker.get());
  EXPECT_TRUE(in == out);
  relay->stop();
}

// Collects messages one read at a time: received stores the outcome and asks for the next message
// until wanted is reached. Set wanted before the first read.
class Messages : public ZObject {
 public:
  void received(ZIOPlistStream* stream, ZObject* object, ZResult result) {
    // Failures are stored too and count towards wanted; the test finds them later by their code.
    got.push_back({object, result});
    if (got.size() < wanted) stream->readPlist(newSelector(this, &Messages::received));
  }
  std::vector<std::pair<ZSmartPtr<ZObject>, int32_t>> got;
  size_t wanted = 0;
};

// socat sends every message back, so what is written is what is read
// (under a pipe's worth in all: socat's echo pipe must never fill).
TEST(ZIOPlistStreamPeerTest, MessagesComeBackFromAnEchoServer) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP4"));
  ZSmartPtr<ZSocket> socket = connectTo(socat);
  ASSERT_TRUE(socket);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIOPlistStream> stream;
  ZIOPlistStream::createWithSocket(stream, loop, socket, "HVHyperProto stream");
  std::vector<ZSmartPtr<ZDictionary>> sent;
  for (int i = 0; i < 20; ++i) {
    // Message i carries i * 200 dots, so the sizes run from 9 characters to 3,810. Together that
    // is 38,190 characters of text, which keeps the total small enough for the echo pipe.
    auto text = "message " + std::to_string(i) + std::string(static_cast<size_t>(i) * 200, '.');
    ZSmartPtr<ZString> key, value;
    ZString::stringWithUTF8String(key, "text");
    ZString::stringWithUTF8String(value, text.c_str());
    ZSmartPtr<ZDictionary> d;
    ZDictionary::dictionaryWithObjectForKey(d, value, key);
    sent.push_back(d);
    // All messages are written before the loop first runs. No completion is given, so a lost write
    // would show as a missing echo.
    stream->writePlist(d, nullptr);
  }
  // The selector holds no reference to its target, so this pointer must outlive the reads.
  ZSmartPtr<Messages> messages = new Messages;
  messages->wanted = sent.size();
  stream->readPlist(newSelector(messages.get(), &Messages::received));
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return messages->got.size() == sent.size(); }, 20));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(messages->got[i].second, kZResultOK) << i;
    // The null test comes first, so a read that gave no object fails the expectation instead of
    // crashing in isEqual.
    EXPECT_TRUE(messages->got[i].first && messages->got[i].first->isEqual(sent[i])) << i;
  }
  stream->stop();
}

// Keeps the text of each datagram received without error and starts reading again after every
// call, failed ones included. The loop pointer is borrowed and must be set before the first read.
class Datagrams : public ZObject {
 public:
  void received(ZIOUDPStream* stream, ZSocketEndpoint*, ZData* data, ZResult result) {
    if (result == kZResultOK)
      got.emplace_back(reinterpret_cast<const char*>(data->bytes()), data->length());
    stream->startReading(loop, newSelector(this, &Datagrams::received));
  }
  std::vector<std::string> got;
  ZRunLoop* loop = nullptr;
};

TEST(ZIOUDPStreamPeerTest, DatagramsComeBackFromAnEchoServer) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("UDP4"));
  ZSmartPtr<ZSocket> socket;
  // Port 0 lets the system choose a free port.
  ZSocket::createBoundDatagram(socket, wztest::loopback(kZSocketFamilyIPv4, 0));
  ASSERT_TRUE(socket);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIOUDPStream> stream = new ZIOUDPStream(socket);
  ZSmartPtr<Datagrams> datagrams = new Datagrams;
  datagrams->loop = loop;
  stream->startReading(loop, newSelector(datagrams.get(), &Datagrams::received));
  // UDP may drop: send again until the echo has come.
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    // Runs at each check while nothing has come back, so several pings may be under way and
    // several echoes may arrive. That is why only the first one is compared.
    if (datagrams->got.empty())
      ignoreResult(stream->writeTo("ping", 4, socat.endpoint(), nullptr),
                   "the test checks the outcome, not this call");
    return !datagrams->got.empty();
  }, 10));
  EXPECT_EQ(datagrams->got[0], "ping");
  stream->stopReading();
}

}  // namespace
