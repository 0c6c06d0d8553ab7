/*
 * Runs ZIOUDPStream over real loopback sockets, once for IPv4 and once for IPv6. A UDPPair gives
 * the stream one socket and lets the test play the remote side with the other, while a Receiver
 * records what the delegate and the write completion are told. Tests queue datagrams first and
 * then run the loop until the expected records are there. Where a real socket would not block or
 * end by itself, a BusySocket around it fakes that answer. The loop's source count shows whether
 * the stream has left registrations behind.
 */
#include "net/ZIOUDPStream.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "net/ZIOLoop.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "support/Wait.h"

namespace {

using wztest::loopback;

// Copies the sender and the bytes into strings at once, as the stream lends them only for the
// length of the call.
class Receiver : public ZObject {
 public:
  struct Datagram {
    std::string sender;
    std::string data;
    // Tells an empty datagram from a failure without data, since both record an empty string in
    // data.
    bool hadData;
    int32_t result;
  };
  ZIOUDPStream::Delegate* delegate() { return newSelector(this, &Receiver::received); }
  void received(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* data, ZResult result) {
    datagrams.push_back(
        {wztest::describe(sender),
         data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "",
         data != nullptr, result});
    // Rearms from inside the delegate's call, the only moment at which readEvent() takes notice,
    // and only after a success, so a reported failure is not followed by a new start.
    if (rearm && result == kZResultOK) stream->startReading(loop, delegate());
  }
  ZIOUDPStream::WriteCompletion* completion() { return newSelector(this, &Receiver::written); }
  void written(ZResult result) { writes.push_back(result); }

  std::vector<Datagram> datagrams;
  std::vector<int32_t> writes;
  bool rearm = false;
  // Not owned; UDPPair sets it to the loop it holds itself.
  ZRunLoop* loop = nullptr;
};

// A UDP socket whose next sends answer "would block" on request, standing
// in for a full send buffer (loopback UDP never fills one).
class BusySocket : public ZSocket, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(BusySocket, ZSocket, MRunLoopSourceNative)

 public:
  explicit BusySocket(ZSocket* inner) : m_inner(inner) {}
  // Counts down with each refused send: at 1, the first send is refused and the deferred one goes
  // through.
  int busySends = 0;
  int endsNext = 0;  // reads that answer "end" with no sender

  ZResult bind(const ZSocketEndpoint* e) override { return m_inner->bind(e); }
  ZResult connect(ZSocketEndpoint* e) override { return m_inner->connect(e); }
  ZResult recvFrom(void* b, uint64_t c, uint64_t* n, ZSmartPtr<ZSocketEndpoint>* s) override {
    // Leaves the sender unset, the one thing by which readEvent() tells an end of the socket from
    // an empty datagram.
    if (endsNext > 0) {
      --endsNext;
      *n = 0;
      return kZResultEOF;
    }
    return m_inner->recvFrom(b, c, n, s);
  }
  ZResult sendTo(const void* d, uint64_t l, uint64_t* n, const ZSocketEndpoint* e) override {
    // The datagram does not reach the inner socket, so whatever the peer gets later must come from
    // the deferred send.
    if (busySends > 0) {
      --busySends;
      return kZResultSocketInProgress;
    }
    return m_inner->sendTo(d, l, n, e);
  }
  ZResult waitConnected(double s) override { return m_inner->waitConnected(s); }
  ZResult pollRead(double s) override { return m_inner->pollRead(s); }
  ZResult pollWrite(double s) override { return m_inner->pollWrite(s); }
  ZResult pollReadWrite(bool* r, bool* w, double s) override {
    return m_inner->pollReadWrite(r, w, s);
  }
  void localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override { m_inner->localEndpoint(out); }
  void remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override { m_inner->remoteEndpoint(out); }
  void cancel() override { m_inner->cancel(); }
  // Passes on the inner socket's descriptor, so the loop watches the real socket for readiness and
  // only the answers to reads and sends are faked.
  int32_t nativeDescriptor() const override { return m_inner->nativeDescriptor(); }

 private:
  ZSmartPtr<ZSocket> m_inner;
};

const char BusySocket::kClassName[] = "BusySocket";

// Holds both ends of a conversation: the stream reads from socket, and peer stands for the remote
// side.
struct UDPPair {
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZSocket> socket;  // the stream's
  ZSmartPtr<ZSocketEndpoint> address;
  ZSmartPtr<ZSocket> peer;
  ZSmartPtr<ZSocketEndpoint> peerAddress;
  ZSmartPtr<ZIOUDPStream> stream;
  ZSmartPtr<Receiver> receiver = new Receiver;

  explicit UDPPair(ZSocketFamily family) {
    ZIOLoop::create(loop);
    // Bound to port 0, for which the system picks a free port; the addresses actually given are
    // asked for below.
    ZSocket::createBoundDatagram(socket, loopback(family, 0));
    ZSocket::createBoundDatagram(peer, loopback(family, 0));
    // A constructor cannot use gtest's fatal assertions, so a failed setup leaves stream null and
    // each test checks for that, or for the socket, first.
    if (!socket || !peer) return;
    socket->localEndpoint(address);
    peer->localEndpoint(peerAddress);
    // Tests that use a BusySocket make their own stream on the same socket; this one is then never
    // started and registers nothing.
    stream = new ZIOUDPStream(socket);
    receiver->loop = loop;
  }
  void send(const std::string& text) {
    uint64_t sent = 0;
    // A fatal assertion here ends only send(), not the calling test, though the test is still
    // marked as failed.
    ASSERT_EQ(peer->sendTo(text.data(), text.size(), &sent, address), kZResultOK);
  }
};

class ZIOUDPStreamTest : public ::testing::TestWithParam<ZSocketFamily> {};

// The last argument names each run by its family, as in
// Families/ZIOUDPStreamTest.WritesGoOutAtOnce/IPv4.
INSTANTIATE_TEST_SUITE_P(Families, ZIOUDPStreamTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6),
                         [](const auto& info) {
                           return std::string(info.param == kZSocketFamilyIPv4 ? "IPv4"
                                                                               : "IPv6");
                         });

TEST_P(ZIOUDPStreamTest, DelegateThatDoesNotRearmGetsOneDatagram) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.stream);
  ZLogCapture log;
  s.stream->startReading(s.loop, s.receiver->delegate());
  // Both are queued before the loop first runs, so a single pass could read both; that only one
  // arrives shows that the pass stops after an unarmed delegate call.
  s.send("one");
  s.send("two");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return !s.receiver->datagrams.empty(); }));
  // The registration goes within the same pass, not at some later event.
  EXPECT_EQ(s.loop->sourceCount(), 0u);
  EXPECT_TRUE(log.contains("removing source"));
  // Gives a registration left by mistake the chance to deliver the second datagram before the
  // count is checked.
  ignoreResult(s.loop->run(0.05), "the test checks the outcome, not this call");
  ASSERT_EQ(s.receiver->datagrams.size(), 1u);
  EXPECT_EQ(s.receiver->datagrams[0].data, "one");
  EXPECT_EQ(s.receiver->datagrams[0].result, kZResultOK);
  EXPECT_EQ(s.receiver->datagrams[0].sender, wztest::describe(s.peerAddress));

  // The next start picks up the datagram that waited.
  s.stream->startReading(s.loop, s.receiver->delegate());
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return s.receiver->datagrams.size() == 2; }));
  EXPECT_EQ(s.receiver->datagrams[1].data, "two");
}

TEST_P(ZIOUDPStreamTest, RearmingDelegateGetsEveryDatagramAndTruncatedOnesAreDropped) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.stream);
  ZLogCapture log;
  s.receiver->rearm = true;
  s.stream->startReading(s.loop, s.receiver->delegate());
  s.send("first");
  s.send(std::string(3000, 'x'));  // longer than the buffer
  s.send(std::string(2048, 'y'));  // exactly fits
  // An empty datagram is passed on as one.
  alignas(sockaddr_storage) uint8_t form[128];
  size_t formLength = 0;
  ASSERT_EQ(s.address->getSocketAddress(form, sizeof form, &formLength), kZResultOK);
  // Sent with the system call itself; the 0 it returns is the number of bytes sent, so it means
  // success here.
  ASSERT_EQ(::sendto(s.peer->descriptor(), "", 0, 0, reinterpret_cast<sockaddr*>(form),
                     static_cast<socklen_t>(formLength)),
            0);
  s.send("last");
  // Five datagrams were sent; the one of 3,000 bytes exceeds the 2,048-byte buffer and is dropped,
  // which leaves four.
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return s.receiver->datagrams.size() == 4; }));
  EXPECT_EQ(s.receiver->datagrams[0].data, "first");
  EXPECT_EQ(s.receiver->datagrams[1].data, std::string(2048, 'y'));
  EXPECT_TRUE(s.receiver->datagrams[2].hadData);
  EXPECT_EQ(s.receiver->datagrams[2].data, "");
  EXPECT_EQ(s.receiver->datagrams[3].data, "last");
  for (auto& d : s.receiver->datagrams) EXPECT_EQ(d.result, kZResultOK);
  EXPECT_TRUE(log.contains("dropping datagram longer than 2048 bytes"));
  s.stream->stopReading();
  EXPECT_EQ(s.loop->sourceCount(), 0u);
}

TEST_P(ZIOUDPStreamTest, WritesGoOutAtOnce) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.stream);
  // Fails although the socket could send right away: without a loop the stream would have nowhere
  // to wait.
  EXPECT_EQ(s.stream->writeTo("early", 5, s.peerAddress, s.receiver->completion()),
            kZResultFail);
  // Started only to give the stream its loop; nothing is sent to it in this test.
  s.stream->startReading(s.loop, s.receiver->delegate());
  EXPECT_EQ(s.stream->writeTo("hello", 5, s.peerAddress, s.receiver->completion()), kZResultOK);
  ASSERT_EQ(s.peer->pollRead(5), kZResultOK);
  char buffer[16];
  uint64_t count = 0;
  ASSERT_EQ(s.peer->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "hello");
  // A completion queued by mistake would run now. The send's result was already returned, so none
  // may come.
  ignoreResult(s.loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_TRUE(s.receiver->writes.empty());
  s.stream->stopReading();
}

TEST_P(ZIOUDPStreamTest, BlockedWriteWaitsForWritability) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.socket);
  ZSmartPtr<BusySocket> busy = new BusySocket(s.socket);
  ZSmartPtr<ZIOUDPStream> stream = new ZIOUDPStream(busy);
  stream->startReading(s.loop, s.receiver->delegate());
  // Refuses just the first send. The second writeTo() below is turned away by the stream before it
  // reaches the socket, so it does not use up a refusal.
  busy->busySends = 1;
  EXPECT_EQ(stream->writeTo("deferred", 8, s.peerAddress, s.receiver->completion()),
            kZResultSocketInProgress);
  // One datagram waits at a time.
  EXPECT_EQ(stream->writeTo("second", 6, s.peerAddress, s.receiver->completion()),
            kZResultBufferFull);
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return !s.receiver->writes.empty(); }));
  EXPECT_EQ(s.receiver->writes[0], kZResultOK);
  ASSERT_EQ(s.peer->pollRead(5), kZResultOK);
  char buffer[16];
  uint64_t count = 0;
  ASSERT_EQ(s.peer->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "deferred");
  // A write registration that outlived its send would fire again here, as the socket stays
  // writable.
  ignoreResult(s.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(s.peer->pollRead(0), kZResultSocketEmpty) << "sent twice";
  // The one left is the read registration; the write registration ended with its send.
  EXPECT_EQ(s.loop->sourceCount(), 1u);

  // A cancelled wait stays silent.
  busy->busySends = 1;
  EXPECT_EQ(stream->writeTo("dropped", 7, s.peerAddress, s.receiver->completion()),
            kZResultSocketInProgress);
  stream->cancelWrite();
  // Its wait ends at once: left registered, the socket's next writable
  // event would run the deferred send after all.
  EXPECT_EQ(s.loop->sourceCount(), 1u);
  ignoreResult(s.loop->run(0.05), "the test checks the outcome, not this call");
  // The single entry is still the one from the first deferred datagram.
  EXPECT_EQ(s.receiver->writes.size(), 1u);
  EXPECT_EQ(s.peer->pollRead(0), kZResultSocketEmpty);
  EXPECT_EQ(s.loop->sourceCount(), 1u);
  // and the next write goes out at once.
  EXPECT_EQ(stream->writeTo("next", 4, s.peerAddress, s.receiver->completion()), kZResultOK);
  stream->stopReading();
  EXPECT_EQ(s.loop->sourceCount(), 0u);
}

// The deferred send's failure is what its completion hears: a datagram
// too long for UDP, refused by the socket once it is writable.
TEST_P(ZIOUDPStreamTest, BlockedWriteReportsTheDeferredSendsResult) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.socket);
  // More than the 65,535 bytes that UDP's 16-bit length field can express.
  const std::string tooLong(70000, 'x');
  uint64_t sent = 0;
  // Sent directly first to learn which code this system answers with, so the test need not assume
  // one.
  const ZResult refusal = s.socket->sendTo(tooLong.data(), tooLong.size(), &sent, s.peerAddress);
  ASSERT_TRUE(refusal.failed());
  ZSmartPtr<BusySocket> busy = new BusySocket(s.socket);
  ZSmartPtr<ZIOUDPStream> stream = new ZIOUDPStream(busy);
  stream->startReading(s.loop, s.receiver->delegate());
  // The faked refusal comes before the real socket sees the length, so the length error can only
  // arise in the deferred send.
  busy->busySends = 1;
  EXPECT_EQ(stream->writeTo(tooLong.data(), tooLong.size(), s.peerAddress,
                            s.receiver->completion()),
            kZResultSocketInProgress);
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return !s.receiver->writes.empty(); }));
  EXPECT_EQ(s.receiver->writes, (std::vector<int32_t>{refusal.m_code}));
  stream->stopReading();
}

// A stream let go while it reads and while a datagram waits to go out
// leaves nothing registered on the loop.
TEST_P(ZIOUDPStreamTest, ReleasedStreamLeavesTheLoop) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.socket);
  ZSmartPtr<BusySocket> busy = new BusySocket(s.socket);
  ZSmartPtr<ZIOUDPStream> stream = new ZIOUDPStream(busy);
  stream->startReading(s.loop, s.receiver->delegate());
  busy->busySends = 1;
  EXPECT_EQ(stream->writeTo("held", 4, s.peerAddress, s.receiver->completion()),
            kZResultSocketInProgress);
  // Only compared with zero, as what matters is that something is registered before the release.
  EXPECT_NE(s.loop->sourceCount(), 0u);
  // Lets go of the test's only reference. That the destructor runs now shows that the loop's
  // selectors do not keep the stream alive.
  stream = nullptr;
  EXPECT_EQ(s.loop->sourceCount(), 0u);
  // A registration left behind would call into the destroyed stream during this run.
  ignoreResult(s.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_TRUE(s.receiver->writes.empty());
}

// A delegate that rearms keeps getting datagrams that come in later
// passes; after a stop, a new start watches the socket again.
TEST_P(ZIOUDPStreamTest, RearmedAndRestartedReadingGetsLaterDatagrams) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.stream);
  s.receiver->rearm = true;
  s.stream->startReading(s.loop, s.receiver->delegate());
  s.send("a");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return s.receiver->datagrams.size() == 1; }));
  // The read registration outlives the first pass because the delegate rearmed; otherwise the next
  // datagram would go unseen.
  EXPECT_EQ(s.loop->sourceCount(), 1u);
  s.send("b");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return s.receiver->datagrams.size() == 2; }));
  s.stream->stopReading();
  EXPECT_EQ(s.loop->sourceCount(), 0u);
  s.stream->startReading(s.loop, s.receiver->delegate());
  // The second start must only replace the delegate; a second registration would show in the count
  // below.
  s.stream->startReading(s.loop, s.receiver->delegate());
  EXPECT_EQ(s.loop->sourceCount(), 1u);
  s.send("c");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return s.receiver->datagrams.size() == 3; }));
  EXPECT_EQ(s.receiver->datagrams[1].data, "b");
  EXPECT_EQ(s.receiver->datagrams[2].data, "c");
  s.stream->stopReading();
  EXPECT_EQ(s.loop->sourceCount(), 0u);
}

// A datagram too long for the buffer, first in a pass, is dropped and the
// pass goes on to the next one.
TEST_P(ZIOUDPStreamTest, OverlongDatagramFirstInAPassIsSkipped) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.stream);
  s.stream->startReading(s.loop, s.receiver->delegate());
  s.send(std::string(3000, 'x'));
  // Queued along with the long one before the loop runs, so one pass meets both. The receiver does
  // not rearm, so this is the only datagram it gets.
  s.send("after");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return !s.receiver->datagrams.empty(); }));
  EXPECT_EQ(s.receiver->datagrams[0].data, "after");
  EXPECT_EQ(s.receiver->datagrams[0].result, kZResultOK);
}

// An end without a sender is the socket's end, not an empty datagram: the
// delegate hears the failure, without data, and reading stops.
TEST_P(ZIOUDPStreamTest, EndOfTheSocketReachesTheDelegateAsAFailure) {
  UDPPair s(GetParam());
  ASSERT_TRUE(s.socket);
  ZSmartPtr<BusySocket> ending = new BusySocket(s.socket);
  ZSmartPtr<ZIOUDPStream> stream = new ZIOUDPStream(ending);
  // Makes the next read answer an end, ahead of anything that waits in the real socket.
  ending->endsNext = 1;
  stream->startReading(s.loop, s.receiver->delegate());
  // Needed only to make the descriptor readable; the faked end is answered first, so this text is
  // not delivered.
  s.send("wakes the loop");
  ASSERT_TRUE(wztest::runUntil(s.loop, [&] { return !s.receiver->datagrams.empty(); }));
  EXPECT_EQ(s.receiver->datagrams[0].result, kZResultEOF);
  EXPECT_FALSE(s.receiver->datagrams[0].hadData);
  // The receiver does not rearm after a failure, so the stream has taken its source off the loop.
  EXPECT_EQ(s.loop->sourceCount(), 0u);
}

}  // namespace
