/*
 * Drives the writing side over three kinds of output: a loopback TCP pair, a stream that fails on
 * demand and a pair of ZUDP sockets. Reading exact bytes at the far end checks the framing before
 * and after the switch, while the failing stream shows how often observers are called and with
 * what code. The cases keep to the order the class needs: set the stream, start frames, then use
 * channels and acknowledgements.
 */
#include "hvp/core/HVPTransportDest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/ZData.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketZUDP.h"
#include "net/ZUDPTesting.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Observer : ZObject {
  const char* className() const override { return "Observer"; }
  std::atomic<int> calls{0};
  std::atomic<int32_t> code{0};
  void failed(int32_t result) {
    // The code is stored before the count goes up, so a test that has seen the count change reads
    // the matching code. Both are atomic because the call may come from the writer's thread.
    code = result;
    ++calls;
  }
};

// A stream whose writes fail with a given code once armed.
class FailingStream : public ZOutputStream {
 public:
  const char* className() const override { return "FailingStream"; }
  // Zero lets writes through; another value becomes the result of each write. Atomic, since a test
  // sets it while the writer's thread may be writing.
  std::atomic<int32_t> failure{0};
  std::atomic<uint64_t> written{0};
  ZResult write(const void*, uint64_t length) override {
    if (failure != 0) return ZResult(failure.load());
    written += length;
    return kZResultOK;
  }
};

// An output side over a stream that fails on demand, with an observer.
struct Watched {
  ZSmartPtr<FailingStream> stream{new FailingStream};
  ZSmartPtr<Observer> observer{new Observer};
  ZSmartPtr<HVPTransportDest> dest;
  Watched() {
    HVPTransportDest::create(dest);
    // The observer is in place before the stream is, so no failure can come too early for it.
    dest->failureObservers().add(newSelector(observer.get(), &Observer::failed));
    dest->setOutputStream(stream, false);
  }
};

// A connected TCP pair: the output side under test writes to the client end, and the test reads
// what arrives at the server end.
struct Connection {
  wztest::Pair pair = wztest::connectedPair(kZSocketFamilyIPv4);
  ZSmartPtr<ZSocketOutputStream> out;
  ZSmartPtr<ZSocketInputStream> peer;
  Connection() {
    ZSocketOutputStream::create(out, pair.client);
    ZSocketInputStream::create(peer, pair.server);
    // With a timeout, missing bytes fail the read instead of hanging the test.
    peer->setTimeout(5);
  }
  // Takes exactly n bytes, so a surplus byte is not lost but shifts the next read and fails it
  // there.
  Bytes read(size_t n) {
    Bytes bytes(n);
    uint64_t got = 0;
    EXPECT_EQ(peer->readFully(bytes.data(), n, &got), kZResultOK);
    return bytes;
  }
};

TEST(HVPTransportDestTest, ControlMessagesGoFirstUnframedThenInsideChannelZeroFrames) {
  Connection c;
  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  dest->setOutputStream(c.out, false);
  EXPECT_FALSE(dest->socketMultiplexes());
  ZSmartPtr<ZOutputStream> none;
  // Before the switch a TCP connection has neither a writer nor a multiplexing socket, so there is
  // no channel stream and no way to send an acknowledgement.
  dest->channelStream(none, 1);
  EXPECT_FALSE(none);
  EXPECT_EQ(dest->sendAck(1, 2, 3), kZResultNotReady);

  HVPCByte one;
  one.value = 1;
  ASSERT_EQ(dest->sendControl(HVPC_EncryptionRequest, one), kZResultOK);
  // The legacy framing puts type and length before the body, two bytes each with the low byte
  // first: type 18, length 1, then the body byte 1.
  EXPECT_EQ(c.read(5), (Bytes{18, 0, 1, 0, 1}));
  dest->setFraming13();
  ASSERT_EQ(dest->sendControl(HVPC_StartTransport, nullptr, 0), kZResultOK);
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  ASSERT_EQ(dest->sendControl(HVPC_KeepAliveReply, nullptr, 0), kZResultOK);
  // StartTransport unframed (length 1, type 10), then a kind-0 frame on
  // channel 0 holding the 1.3-framed keep-alive reply (length 1, type 61).
  EXPECT_EQ(c.read(2), (Bytes{0x02, 0x14}));
  // Zig-zag coding doubles numbers that are not negative: the payload length 2 is sent as 4, the
  // inner length 1 as 2 and type 61 as 122, which is 0x7A.
  EXPECT_EQ(c.read(5), (Bytes{0x00, 0x00, 0x04, 0x02, 0x7A}));

  // Two of the values need more than 32 bits, to show that only the low halves are sent:
  // 0x100000007 arrives as 7 and 0x200000005 as 5.
  ASSERT_EQ(dest->sendAck(0x1'0000'0007ull, 0x2'0000'0005ull, 6), kZResultOK);
  EXPECT_EQ(c.read(15), (Bytes{2, 0, 24, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}));

  ZSmartPtr<ZOutputStream> input;
  dest->channelStream(input, 2);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->write("abc", 3), kZResultOK);
  // Kind 0, then channel 2 and length 3 in zig-zag form as 4 and 6, then the data unchanged.
  EXPECT_EQ(c.read(6), (Bytes{0, 4, 6, 'a', 'b', 'c'}));
  ignoreResult(dest->cancel(), "only the cancellation matters here");
}

TEST(HVPTransportDestTest, AFailedWriteEndsTheTransportOnceWithItsResult) {
  struct Case {
    const char* what;
    bool afterSwitch;
  } cases[] = {{"through the control buffer", false}, {"through the writer", true}};
  for (const Case& c : cases) {
    Watched w;
    auto& stream = w.stream;
    auto& observer = w.observer;
    auto& dest = w.dest;
    // Without the switch the failing write comes from the control buffer and is reported by its
    // error listener; after it, the writer meets the failure.
    if (c.afterSwitch) ASSERT_EQ(dest->startFrames(), kZResultOK) << c.what;
    stream->failure = kZResultSocketBrokenPipe;
    ignoreResult(dest->sendControl(HVPC_KeepAliveReply, nullptr, 0),
                 "the test checks the outcome, not this call");
    // The failing write may happen after sendControl has returned, so the outcome is waited for
    // and the call's own result ignored.
    ASSERT_TRUE(wztest::waitUntil([&] { return observer->calls > 0; })) << c.what;
    EXPECT_EQ(observer->code, kZResultSocketBrokenPipe) << c.what;
    // Needs no further wait: the transport cancels itself before it calls the observer, so a
    // counted call means it is cancelled already.
    EXPECT_EQ(dest->sendControl(HVPC_KeepAliveReply, nullptr, 0), kZResultCancelled) << c.what;
    ignoreResult(dest->cancel(), "only the cancellation matters here");
    EXPECT_EQ(observer->calls, 1) << c.what;
  }
}

TEST(HVPTransportDestTest, NothingIsReportedAfterCancel) {
  Watched w;
  auto& stream = w.stream;
  auto& observer = w.observer;
  auto& dest = w.dest;
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  ignoreResult(dest->cancel(), "only the cancellation matters here");
  // Armed only after cancel(), so a write that still reached the stream would fail. sendControl
  // gives up before it gets that far.
  stream->failure = kZResultSocketBrokenPipe;
  EXPECT_EQ(dest->sendControl(HVPC_KeepAliveReply, nullptr, 0), kZResultCancelled);
  EXPECT_EQ(observer->calls, 0);
}

TEST(HVPTransportDestTest, RateFiguresComeFromTheWriterOrTheProxyReports) {
  ZSmartPtr<FailingStream> stream(new FailingStream);
  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  ZNetworkRateInfo info;
  // With no stream set there is neither proxy report, socket nor writer to ask.
  EXPECT_EQ(dest->rateInfo(&info), kZResultNotReady);
  dest->setOutputStream(stream, false);
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  dest->handleAck({1000, 1000000, 1});
  // Between the two acknowledgements 200,000 more bytes were received within 1,000,000
  // microseconds, which makes the 200,000 bytes per second expected below.
  dest->handleAck({201000, 2000000, 2});
  ASSERT_EQ(dest->rateInfo(&info), kZResultOK);
  EXPECT_EQ(info.sendRateBytesPerSecond, 200000);
  dest->setProxyRate(1, 2, 3);  // no proxy option: dropped
  ASSERT_EQ(dest->rateInfo(&info), kZResultOK);
  EXPECT_EQ(info.sendRateBytesPerSecond, 200000);
  ignoreResult(dest->cancel(), "only the cancellation matters here");

  ZSmartPtr<HVPTransportDest> proxied;
  HVPTransportDest::create(proxied);
  // This one never starts frames: with the proxy option the figures come from the stored report
  // alone, so no writer is needed.
  proxied->setOutputStream(stream, true);
  proxied->setProxyRate(1500, 4000000, 777);
  ASSERT_EQ(proxied->rateInfo(&info), kZResultOK);
  EXPECT_EQ(info.smoothedRTTMicroseconds, 1500);
  EXPECT_EQ(info.sendRateBytesPerSecond, 4000000);
  EXPECT_EQ(info.bufferedBytes, 777);
  ignoreResult(proxied->cancel(), "only the cancellation matters here");
}

// Bytes of one channel from a ZUDP socket, until n have come or the time
// is up.
Bytes readChannel(ZSocketZUDP* socket, uint32_t channel, size_t n) {
  Bytes out;
  wztest::waitUntil([&] {
    uint8_t buffer[4096];
    uint32_t from = channel;
    uint64_t count = 0;
    // Empties the socket on each poll. Data of other channels is taken out too and dropped, so a
    // later call for such a channel will not find it.
    while (socket->readStream(&from, buffer, sizeof buffer, &count).succeeded() && count)
      if (from == channel) out.insert(out.end(), buffer, buffer + count);
    // The result can be longer than n, or shorter when time runs out; the callers compare the
    // whole of it, so both cases fail there.
    return out.size() >= n;
  });
  return out;
}

TEST(HVPTransportDestTest, AZUDPSocketMultiplexesTheChannelsItself) {
  ZSmartPtr<ZSocketEndpoint> any;
  ZSocketEndpoint::createFromCString(any, "127.0.0.1", 0);
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  ZSocketZUDP::createBound(listener, any);
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->listen(1), kZResultOK);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  // The listener was bound to port 0, which lets the system choose, so the client has to ask for
  // the real port.
  listener->localEndpoint(endpoint);
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  ASSERT_EQ(wztest::connectAndAccept(client, listener, endpoint, 5, server), kZResultOK);
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketOutputStream::create(out, client.get());

  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  dest->setOutputStream(out, false);
  ASSERT_TRUE(dest->socketMultiplexes());
  dest->setFraming13();
  ASSERT_EQ(dest->sendControl(HVPC_StartTransport, nullptr, 0), kZResultOK);
  // Only the control message itself arrives, length 1 and type 10, with no frame header before it,
  // because the socket keeps the channels apart.
  EXPECT_EQ(readChannel(server, 0, 2), (Bytes{0x02, 0x14}));

  // The key goes into the socket for both directions; the streams stay.
  ZSmartPtr<ZMutableData> key;
  ZMutableData::dataWithBytes(key, "0123456789abcdef", 16);
  // Both ends change over after the control message has been read out, so what follows is written
  // and read with the same key.
  ASSERT_EQ(HVPStreamEncryption::enableOnSocket(key, client), kZResultOK);
  ASSERT_EQ(HVPStreamEncryption::enableOnSocket(key, server), kZResultOK);

  // Builds no writer here; it only notes that frames have started, as the socket already carries
  // the channels.
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  EXPECT_EQ(dest->sendAck(1, 2, 3), kZResultNotReady);  // no writer of its own
  ZSmartPtr<ZOutputStream> input;
  dest->channelStream(input, 2);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->write("abc", 3), kZResultOK);
  // The same write over TCP arrives as 0, 4, 6 and then the text; here the socket delivers the
  // bare three bytes.
  EXPECT_EQ(readChannel(server, 2, 3), (Bytes{'a', 'b', 'c'}));
  ZNetworkRateInfo info;
  // Without the proxy option or a writer, the figures can only come from the socket.
  EXPECT_EQ(dest->rateInfo(&info), kZResultOK);
  ignoreResult(dest->cancel(), "only the cancellation matters here");
}

}  // namespace
