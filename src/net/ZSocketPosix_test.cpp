/*
 * Runs ZSocketPosix against the real kernel over loopback and local-path sockets, checking result
 * codes, byte counts and descriptor numbers. Stream tests build a listener or a connected pair,
 * wait with a poll call and then transfer, because the descriptors are non-blocking and a read
 * issued too early would just find nothing. Further tests cancel sockets before, during and after
 * waits and count open descriptors to pin down when a number is freed. Connects on a run loop
 * report to a small recording object once the loop is driven on the test's own thread. The batch
 * tests at the end send runs of datagrams through DatagramPair and compare what arrives, byte for
 * byte, with what was sent.
 */
#include "net/ZSocketPosix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/CallTargetTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketEndpoint.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace {

using wztest::connectedPair;
using wztest::describe;
using wztest::loopback;
using wztest::openDescriptors;
using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change of the system time during a wait cannot distort the
// result.
double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The parameter is the address family, so one test body covers IPv4 and IPv6 alike.
class ZSocketFamilyTest : public ::testing::TestWithParam<ZSocketFamily> {};

// Walks a table of family and type pairs. An unsupported pair, such as family 4 or type -1, must
// leave the smart pointer empty, which is the only failure signal create gives here.
TEST(ZSocketPosixTest, CreatesOnlyKnownKinds) {
  struct Case {
    ZSocketFamily family;
    ZSocketType type;
    bool exists;
  } cases[] = {
      {kZSocketFamilyIPv4, kZSocketTypeStream, true},
      {kZSocketFamilyIPv4, kZSocketTypeDatagram, true},
      {kZSocketFamilyIPv4, kZSocketTypeICMP, true},
      {kZSocketFamilyIPv6, kZSocketTypeStream, true},
      {kZSocketFamilyIPv6, kZSocketTypeDatagram, true},
      {kZSocketFamilyIPv6, kZSocketTypeICMP, false},
      {kZSocketFamilyLocal, kZSocketTypeStream, true},
      {kZSocketFamilyLocal, kZSocketTypeDatagram, true},
      {kZSocketFamilyNone, kZSocketTypeStream, false},
      {4, kZSocketTypeStream, false},
      {kZSocketFamilyIPv4, 3, false},
      {kZSocketFamilyIPv4, -1, false},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZSocket> socket;
    ZSocket::create(socket, c.family, c.type, false);
    EXPECT_EQ(static_cast<bool>(socket), c.exists) << c.family << "/" << c.type;
    if (!socket) continue;
    // The casts start from ZObject on purpose: the class lookup must find the server and run loop
    // interfaces at run time, where a static conversion would prove nothing. They hold for
    // datagram sockets too, not just for streams.
    EXPECT_TRUE(zCast<ZSocketPosix>(static_cast<ZObject*>(socket.get())));
    EXPECT_TRUE(zCast<ZServerSocket>(static_cast<ZObject*>(socket.get())));
    EXPECT_TRUE(zCast<MRunLoopSourceNative>(static_cast<ZObject*>(socket.get())));
    EXPECT_TRUE(zCast<MRunLoopSource>(static_cast<ZObject*>(socket.get())));
    // Reached through the run loop interface, the socket must give the same descriptor as it does
    // directly, or a loop would watch the wrong one.
    EXPECT_EQ(zCast<MRunLoopSourceNative>(static_cast<ZObject*>(socket.get()))->nativeDescriptor(),
              socket->nativeDescriptor());
    // Local sockets are always streams, whatever type was asked.
    if (c.family != kZSocketFamilyLocal) continue;
    int type = 0;
    socklen_t length = sizeof type;
    // Asks the kernel for the type, so the check does not rest on what the socket object
    // remembers.
    ASSERT_EQ(getsockopt(socket->descriptor(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
    EXPECT_EQ(type, SOCK_STREAM);
  }
}

// Checks the accepted side as well as the connecting one, since on Linux an accepted descriptor
// does not inherit O_NONBLOCK or FD_CLOEXEC from its listener and needs both set for itself.
TEST(ZSocketPosixTest, DescriptorsAreNonBlockingAndCloseOnExec) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  for (ZSocket* socket : {pair.client.get(), pair.server.get()}) {
    int fd = socket->descriptor();
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  int reuse = 0;
  socklen_t length = sizeof reuse;
  ZSmartPtr<ZSocket> stream;
  ZSocket::createStream(stream, kZSocketFamilyIPv4);
  // Stream sockets come with SO_REUSEADDR already on, before any bind, which is when the option
  // matters.
  getsockopt(stream->descriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length);
  EXPECT_EQ(reuse, 1);
}

// Takes one connection from listen to end of stream. Every step waits for readiness before it
// acts, so the test does not depend on how fast loopback delivers.
TEST_P(ZSocketFamilyTest, ConnectsAcceptsAndTransfers) {
  const ZSocketFamily family = GetParam();
  auto listener = wztest::listen(family);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, family);
  ASSERT_EQ(client->connectWithTimeout(listener.endpoint, 5), kZResultOK);
  // A listener turns readable when a connection is queued. Without this wait the non-blocking
  // accept could run before there is anything to take.
  ASSERT_EQ(listener.socket->pollRead(5), kZResultOK);
  ZSmartPtr<ZSocket> server;
  ASSERT_EQ(listener.socket->accept(server), kZResultOK);

  // The accepted side names the client's full address and port.
  ZSmartPtr<ZSocketEndpoint> clientName, peer, remote;
  // The kernel picks the client's port at connect, so the name is read afterwards and used as the
  // expected value for the peer.
  client->localEndpoint(clientName);
  server->remoteEndpoint(peer);
  client->remoteEndpoint(remote);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->isEqual(clientName)) << describe(peer) << " vs " << describe(clientName);
  EXPECT_EQ(describe(peer),
            std::string(family == kZSocketFamilyIPv6 ? "::0001:" : "127.0.0.1:") +
                std::to_string(clientName->port()));
  EXPECT_TRUE(remote->isEqual(listener.endpoint));

  const char hello[] = "hello";
  uint64_t sent = 0;
  ASSERT_EQ(client->write(hello, 5, &sent, nullptr), kZResultOK);
  EXPECT_EQ(sent, 5u);
  ASSERT_EQ(server->pollRead(5), kZResultOK);
  EXPECT_EQ(server->bytesAvailable(), 5);
  char buffer[16] = {};
  uint64_t got = 0;
  // The buffer holds 16 bytes but 5 are waiting. The read must return those 5 with success instead
  // of treating a partly filled buffer as an error.
  ASSERT_EQ(server->read(buffer, sizeof buffer, &got, nullptr), kZResultOK);
  EXPECT_EQ(std::string(buffer, got), "hello");
  EXPECT_EQ(client->totalBytesWritten(), 5u);
  EXPECT_EQ(server->totalBytesRead(), 5u);

  // Nothing more: -102 and length 0; after the peer closed: -103.
  EXPECT_EQ(server->recvFrom(buffer, sizeof buffer, &got, nullptr), kZResultSocketEmpty);
  EXPECT_EQ(got, 0u);
  // Dropping the reference closes the client. End of stream counts as readable, so the following
  // wait succeeds although no byte will come, and the read after it tells the end apart from a
  // merely empty socket.
  client = nullptr;
  ASSERT_EQ(server->pollRead(5), kZResultOK);
  EXPECT_EQ(server->recvFrom(buffer, sizeof buffer, &got, nullptr), kZResultEOF);
  EXPECT_EQ(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ZSocketFamilyTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6),
                         [](const auto& info) {
                           return info.param == kZSocketFamilyIPv6 ? "IPv6" : "IPv4";
                         });

// Covers two different failures: a port without a listener is refused by the kernel, while a
// missing socket file is reported as a file not found.
TEST(ZSocketPosixTest, RefusedConnectionsGiveRefused) {
  for (ZSocketFamily family : {kZSocketFamilyIPv4, kZSocketFamilyIPv6}) {
    ZSmartPtr<ZSocket> client;
    ZSocket::createStream(client, family);
    auto target = loopback(family, wztest::freeLoopbackPort(family == kZSocketFamilyIPv6));
    EXPECT_EQ(client->connectWithTimeout(target, 5), kZResultSocketConnectionRefused);
  }
  // A local socket path nobody listens on.
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, "/tmp/wz-nobody-listens-here.sock");
  // A socket file left behind with no listener would make the kernel refuse the connection
  // instead. Removing it first ensures the path is really absent.
  unlink("/tmp/wz-nobody-listens-here.sock");
  ZSmartPtr<ZSocketEndpoint> local;
  ZSocketEndpoint::local(local, path);
  ZSmartPtr<ZSocket> client;
  ZSocket::createLocalStream(client);
  EXPECT_EQ(client->connectWithTimeout(local, 5), kZResultFileNotFound);
}

// A listener whose accept queue is full drops further SYNs, so a connect
// neither succeeds nor fails until its time-out.
TEST(ZSocketPosixTest, ConnectTimesOutWhenNobodyAnswers) {
  // The backlog of 0 keeps the accept queue as short as possible, so the few attempts below are
  // enough to fill it. Nothing here ever calls accept.
  auto listener = wztest::listen(kZSocketFamilyIPv4, 0);
  ASSERT_TRUE(listener.socket);
  // Holds every client until the test ends, so none of the connections is closed while the queue
  // is being filled.
  std::vector<ZSmartPtr<ZSocket>> queued;
  ZResult result = kZResultOK;
  double elapsed = 0;
  // Fill the queue; the first connect that does not complete at once is
  // the one being dropped.
  for (int i = 0; i < 8 && result == kZResultOK; ++i) {
    ZSmartPtr<ZSocket> client;
    ZSocket::createStream(client, kZSocketFamilyIPv4);
    auto begin = Clock::now();
    result = client->connectWithTimeout(listener.endpoint, 0.3);
    elapsed = secondsSince(begin);
    queued.push_back(client);
  }
  EXPECT_EQ(result, kZResultTimeout);
  // The elapsed time belongs to the last attempt, the one that ended the loop. The lower bound
  // sits 0.01 s under the 0.3 s limit to allow for timer rounding.
  EXPECT_GE(elapsed, 0.29);
  EXPECT_LT(elapsed, 3.0);
}

// A read wait and a write wait that run out give different codes: kZResultSocketEmpty for reading
// and kZResultSocketInProgress for writing. A caller can therefore tell from the code which
// direction stalled.
TEST(ZSocketPosixTest, WaitsTimeOutWithTheirOwnCodes) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  auto begin = Clock::now();
  EXPECT_EQ(pair.server->pollRead(0.1), kZResultSocketEmpty);
  EXPECT_GE(secondsSince(begin), 0.09);
  EXPECT_EQ(pair.server->pollWrite(0.1), kZResultOK);
  // Both flags start with the opposite of the expected value, so a call that leaves them untouched
  // fails the checks below.
  bool readable = true, writable = false;
  EXPECT_EQ(pair.server->pollReadWrite(&readable, &writable, 1), kZResultOK);
  EXPECT_FALSE(readable);
  EXPECT_TRUE(writable);

  // Fill the send buffer: writes then would block and the write wait runs
  // out with -101.
  std::vector<char> block(65536, 'x');
  uint64_t sent = 0;
  ZResult result;
  uint64_t total = 0;
  // The server never reads, so its receive buffer and then the client's send buffer fill up. A
  // single send may take less than the 65536 bytes offered, hence the sum of what was really
  // accepted. The send that finds no room must set the count to 0.
  while ((result = pair.client->sendTo(block.data(), block.size(), &sent, nullptr)) == kZResultOK)
    total += sent;
  EXPECT_EQ(result, kZResultSocketInProgress);
  EXPECT_EQ(sent, 0u);
  EXPECT_GT(total, 0u);
  EXPECT_GT(pair.client->bytesPendingWrite(), 0);
  EXPECT_EQ(pair.client->pollWrite(0.1), kZResultSocketInProgress);
  // The socket's own total must match the sum of accepted bytes, so the refused last send may not
  // be counted.
  EXPECT_EQ(pair.client->totalBytesWritten(), total);
}

// pollReadOr ends for either descriptor and tells which: only the
// socket's data gives 0; the other one's alone, or the time running out,
// gives kZResultSocketEmpty.
TEST(ZSocketPosixTest, PollReadOrTellsWhetherTheSocketOrTheOtherWoke) {
  // Lists the four combinations of the two sources. In the "both" row the socket wins, so its data
  // is never hidden by the other descriptor.
  struct Case {
    const char* name;
    bool socketData;
    bool otherReady;
    int32_t expected;
  } cases[] = {
      {"neither", false, false, kZResultSocketEmpty},
      {"other only", false, true, kZResultSocketEmpty},
      {"socket only", true, false, kZResultOK},
      {"both", true, true, kZResultOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = connectedPair(kZSocketFamilyIPv4);
    ASSERT_TRUE(pair.client);
    int other[2];
    // A pipe serves as the other descriptor: its read end becomes readable when a byte is written
    // to the write end.
    ASSERT_EQ(::pipe(other), 0);
    if (c.socketData) {
      ASSERT_EQ(pair.client->sendTo("x", 1, nullptr, nullptr), kZResultOK);
    }
    if (c.otherReady) {
      ASSERT_EQ(::write(other[1], "x", 1), 1);
    }
    // Long enough for the socket's byte to cross loopback; a wait that
    // should end at once must not take it all.
    double limit = c.socketData || c.otherReady ? 30 : 0.05;
    auto begin = Clock::now();
    auto* server = zCast<ZSocketPosix>(static_cast<ZObject*>(pair.server.get()));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->pollReadOr(other[0], limit), c.expected);
    EXPECT_LT(secondsSince(begin), c.socketData || c.otherReady ? 5.0 : 30.0);
    ::close(other[0]);
    ::close(other[1]);
  }
  // A cancelled socket answers as pollRead does, whatever the other says.
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  auto* server = zCast<ZSocketPosix>(static_cast<ZObject*>(pair.server.get()));
  ASSERT_TRUE(server);
  server->cancel();
  // There is no other descriptor here, hence -1. The cancelled state must be noticed before any
  // waiting, since the limit is a full minute.
  EXPECT_EQ(server->pollReadOr(-1, 60), kZResultCancelled);
}

// Cancels from the main thread while a second thread waits. Afterwards the wait calls keep
// answering kZResultCancelled at once, whereas the transfers answer kZResultNotReady because there
// is no descriptor left to use.
TEST(ZSocketPosixTest, CancelEndsABlockedWaitAndEveryLaterOne) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  // These are atomics because the waiter thread writes them and the main thread reads them. The
  // flag is also polled while the waiter is still running.
  std::atomic<int32_t> waited{1};
  std::atomic<double> took{0};
  std::atomic<bool> armed{false};
  std::thread waiter([&] {
    // The first wait, one that can block, makes the wake-up event; the
    // second is the one cancelled, whether it is already inside poll() or
    // about to enter it.
    ignoreResult(pair.server->pollRead(0.001), "the test checks the outcome, not this call");
    armed = true;
    auto begin = Clock::now();
    waited = pair.server->pollRead(60);
    took = secondsSince(begin);
  });
  while (!armed) std::this_thread::yield();
  pair.server->cancel();
  // The join must come before the results are read, as only then has the waiter stored its code
  // and time.
  waiter.join();
  EXPECT_EQ(waited.load(), kZResultCancelled);
  EXPECT_LT(took.load(), 5.0);
  EXPECT_EQ(pair.server->nativeDescriptor(), -1);
  EXPECT_EQ(pair.server->pollRead(60), kZResultCancelled);
  EXPECT_EQ(pair.server->waitConnected(60), kZResultCancelled);
  // Null flag pointers are accepted, so a caller that needs just the result code can leave them
  // out.
  EXPECT_EQ(pair.server->pollReadWrite(nullptr, nullptr, 60), kZResultCancelled);
  char buffer[4];
  uint64_t count = 1;
  EXPECT_EQ(pair.server->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultNotReady);
  EXPECT_EQ(pair.server->sendTo("x", 1, &count, nullptr), kZResultNotReady);
  EXPECT_EQ(pair.server->bytesAvailable(), -1);
}

// A cancel from another thread while a call still uses the descriptor
// shuts the socket down at once but keeps its number until that use ends:
// a socket opened meanwhile cannot get the number and the call's bytes.
TEST(ZSocketPosixTest, DescriptorInUseIsFreedWhenItsLastUseEnds) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  auto* socket = static_cast<ZSocketPosix*>(pair.client.get());
  // Marks the descriptor as in use. Each successful acquire needs a matching releaseDescriptor,
  // which this test calls near its end.
  const int held = socket->acquireDescriptor();
  ASSERT_NE(held, -1);
  socket->cancel();
  EXPECT_EQ(socket->nativeDescriptor(), -1);
  // Once cancelled, the socket hands out no new uses. The count of uses can then only fall, and
  // the close is sure to come with the last release.
  EXPECT_EQ(socket->acquireDescriptor(), -1);
  // F_GETFD fails on a closed number, so success here shows that the descriptor is still open.
  EXPECT_NE(::fcntl(held, F_GETFD), -1) << "freed while in use";
  // MSG_NOSIGNAL makes the send on a shut-down socket return an error. Without it SIGPIPE would
  // end the test process.
  EXPECT_LT(::send(held, "x", 1, MSG_NOSIGNAL), 0) << "not shut down";
  ZSmartPtr<ZSocket> other;
  ZSocket::createStream(other, kZSocketFamilyIPv4);
  ASSERT_TRUE(other);
  // The kernel gives a new socket the lowest free number, so a descriptor closed too early would
  // most likely come back here as the new one.
  EXPECT_NE(other->nativeDescriptor(), held);
  // Ends the last use, and this call now does the close that cancel had put off.
  socket->releaseDescriptor();
  EXPECT_EQ(::fcntl(held, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A server relaying many connections must not run out of descriptors for
// its wake-ups: a wait that can block costs one more descriptor per
// socket, a wait that cannot block costs none, and none outlives the socket.
TEST(ZSocketPosixTest, WaitsCostAtMostOneDescriptorPerSocket) {
  constexpr size_t kPairs = 8;
  const size_t before = openDescriptors();
  {
    std::vector<wztest::Pair> pairs;
    for (size_t i = 0; i < kPairs; ++i) {
      pairs.push_back(connectedPair(kZSocketFamilyIPv4));
      ASSERT_TRUE(pairs.back().client);
    }
    // The clients have waited for their connects already.
    const size_t connected = openDescriptors();
    for (auto& pair : pairs)
      for (ZSocket* socket : {pair.client.get(), pair.server.get()}) {
        // A time of 0 merely looks and returns. There is nothing for a cancel to interrupt, so no
        // wake-up descriptor may be made for it.
        EXPECT_EQ(socket->pollRead(0), kZResultSocketEmpty);
        EXPECT_EQ(socket->pollWrite(0), kZResultOK);
      }
    EXPECT_EQ(openDescriptors(), connected) << "waits that cannot block";

    for (auto& pair : pairs)
      for (ZSocket* socket : {pair.client.get(), pair.server.get()}) {
        // Each socket waits twice with a time above 0, for reading and for writing, and both waits
        // have to share one wake-up descriptor.
        EXPECT_EQ(socket->pollRead(0.001), kZResultSocketEmpty);
        EXPECT_EQ(socket->pollWrite(1), kZResultOK);
      }
    const size_t sockets = 2 * kPairs;
    EXPECT_EQ(openDescriptors(), before + 2 * sockets) << "waits that can block";
  }
  // The pairs went out of scope with the block above, so sockets and wake-ups alike must be closed
  // and the count back at its start.
  EXPECT_EQ(openDescriptors(), before);
}

// Sets the soft descriptor limit for one scope and restores it after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    m_ok = getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    rlimit lowered = m_saved;
    lowered.rlim_cur = soft;
    // True only if the old limits were read and the new one was set. The destructor relies on this
    // and never writes back limits it did not obtain.
    m_ok = m_ok && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (m_ok) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

// Out of descriptors, accept answers a code of its own, not the generic
// failure, so a server can back off; the connection stays queued and is
// accepted once descriptors are free again.
TEST(ZSocketPosixTest, AcceptOutOfDescriptorsAnswersTooManyOpenFiles) {
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  ASSERT_EQ(client->connectWithTimeout(listener.endpoint, 5), kZResultOK);
  ASSERT_EQ(listener.socket->pollRead(5), kZResultOK);

  // The lowest free number: a limit equal to it leaves no number to hand out.
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  ZSmartPtr<ZSocket> accepted;
  {
    // The limit lasts for this block only. The second accept comes after its end, when the old
    // limit is back.
    DescriptorLimit limit(static_cast<rlim_t>(lowestFree));
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(listener.socket->accept(accepted), kZResultTooManyOpenFiles);
    EXPECT_FALSE(accepted);
  }
  EXPECT_STREQ(resultCodeText(kZResultTooManyOpenFiles), "Too many open files");
  // Takes the very connection that the failed accept left in the queue, as the client connected
  // just once. The byte sent next shows that the connection still works.
  ASSERT_EQ(listener.socket->accept(accepted), kZResultOK);
  EXPECT_EQ(accepted->sendTo("x", 1, nullptr, nullptr), kZResultOK);
  char byte = 0;
  uint64_t got = 0;
  EXPECT_EQ(client->pollRead(5), kZResultOK);
  EXPECT_EQ(client->recvFrom(&byte, 1, &got, nullptr), kZResultOK);
  EXPECT_EQ(byte, 'x');
}

// No wait has run on this socket, so it has no wake-up to signal, and cancel logs that fact. It
// must still mark the socket cancelled and give up its descriptor.
TEST(ZSocketPosixTest, CancelBeforeAnyWaitLogsAndStillCancels) {
  // The capture has to exist before the cancel, whose message it is meant to catch.
  ZLogCapture log;
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  socket->cancel();
  EXPECT_TRUE(log.contains("no pipe for wake!"));
  EXPECT_EQ(socket->pollRead(10), kZResultCancelled);
  EXPECT_EQ(socket->nativeDescriptor(), -1);
}

TEST(ZSocketPosixTest, HalfCloseKeepsTheOtherDirection) {
  auto pair = connectedPair(kZSocketFamilyIPv6);
  ASSERT_TRUE(pair.client);
  // Shuts down just the client's sending half through the raw descriptor, so the socket object
  // stays open and can go on receiving.
  ASSERT_EQ(shutdown(pair.client->descriptor(), SHUT_WR), 0);
  char buffer[8];
  uint64_t count = 0;
  ASSERT_EQ(pair.server->pollRead(5), kZResultOK);
  // End of stream concerns the incoming direction alone and must not make the server treat the
  // whole connection as closed.
  EXPECT_EQ(pair.server->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultEOF);
  // The server still talks to the client.
  ASSERT_EQ(pair.server->sendTo("late", 4, &count, nullptr), kZResultOK);
  ASSERT_EQ(pair.client->pollRead(5), kZResultOK);
  ASSERT_EQ(pair.client->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "late");
}

// Sending to a closed peer must come back as a result code. If the signal were not suppressed,
// SIGPIPE would end the test process before any check.
TEST(ZSocketPosixTest, WritingToAClosedPeerFailsWithoutSignal) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  pair.server = nullptr;
  std::vector<char> block(65536, 'y');
  uint64_t sent = 0;
  ZResult result = kZResultOK;
  // The first sends may still succeed, since the kernel buffers them before the peer's reset
  // arrives. The loop therefore repeats until an error shows, with a bound of 100 rounds so that
  // it cannot run forever.
  for (int i = 0; i < 100 && (result == kZResultOK || result == kZResultSocketInProgress); ++i) {
    result = pair.client->sendTo(block.data(), block.size(), &sent, nullptr);
    // A full send buffer is no failure yet. Waiting up to a second gives the reset time to arrive
    // instead of using up the rounds at once.
    if (result == kZResultSocketInProgress)
      ignoreResult(pair.client->pollWrite(1), "the test checks the outcome, not this call");
  }
  // Which of the two codes appears depends on timing: a reset noticed by the send itself, or a
  // connection already known to be broken.
  EXPECT_TRUE(result == kZResultSocketBrokenPipe || result == kZResultSocketReset)
      << result.m_code;
}

TEST(ZSocketPosixTest, DetachedDescriptorOutlivesTheSocket) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  // The number is noted before the detach. From then on the test owns the descriptor and has to
  // close it itself.
  int fd = pair.client->descriptor();
  EXPECT_EQ(pair.client->detachDescriptor(), kZResultOK);
  // Destroying the socket object must leave the detached descriptor open. The write below goes
  // past the object, straight to the kernel.
  pair.client = nullptr;
  ASSERT_NE(fcntl(fd, F_GETFD), -1);
  ASSERT_EQ(::write(fd, "ok", 2), 2);
  char buffer[4];
  uint64_t count = 0;
  ASSERT_EQ(pair.server->pollRead(5), kZResultOK);
  EXPECT_EQ(pair.server->recvFrom(buffer, sizeof buffer, &count, nullptr), kZResultOK);
  EXPECT_EQ(count, 2u);
  ::close(fd);
}

// Linux doubles the requested size to make room for its bookkeeping and reports the doubled value:
// 65536 reads back as 131072 and 32768 as 65536. The setters succeed as long as the kept size is
// not below the one asked for.
TEST(ZSocketPosixTest, BufferSizesCompareWhatTheSystemKept) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  EXPECT_GT(socket->receiveBufferSize(), 0);
  EXPECT_EQ(socket->setReceiveBufferSize(65536), kZResultOK);
  EXPECT_EQ(socket->receiveBufferSize(), 131072);
  EXPECT_EQ(socket->setSendBufferSize(32768), kZResultOK);
  EXPECT_EQ(socket->sendBufferSize(), 65536);
  // Far above the system's limit: the size is clamped, so -1.
  EXPECT_EQ(socket->setReceiveBufferSize(1 << 30), kZResultFail);
  EXPECT_EQ(socket->setSendBufferSize(1 << 30), kZResultFail);
}

// Sets each option and reads it back, first on a live socket and then, for several of them, on a
// cancelled one, where the calls must fail cleanly instead of reaching a closed descriptor.
TEST(ZSocketPosixTest, SetsAndReadsOptions) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  EXPECT_FALSE(socket->keepAlive());
  EXPECT_EQ(socket->setKeepAlive(1), kZResultOK);
  EXPECT_TRUE(socket->keepAlive());
  EXPECT_EQ(socket->setKeepAliveIdle(42), kZResultOK);
  EXPECT_EQ(socket->keepAliveIdle(), 42);
  EXPECT_EQ(socket->setKeepAliveInterval(7), kZResultOK);
  EXPECT_EQ(socket->keepAliveInterval(), 7);
  EXPECT_EQ(socket->setKeepAliveCount(3), kZResultOK);
  EXPECT_EQ(socket->keepAliveCount(), 3);
  // Starts as true so that the false expected from a new socket has to be written by the call. The
  // later reads alternate the value for the same reason.
  bool on = true;
  EXPECT_EQ(socket->noDelay(&on), kZResultOK);
  EXPECT_FALSE(on);
  EXPECT_EQ(socket->enableNoDelay(), kZResultOK);
  EXPECT_EQ(socket->noDelay(&on), kZResultOK);
  EXPECT_TRUE(on);
  EXPECT_EQ(socket->setNoDelay(false), kZResultOK);
  EXPECT_EQ(socket->noDelay(&on), kZResultOK);
  EXPECT_FALSE(on);
  EXPECT_EQ(socket->setNoDelay(true), kZResultOK);
  EXPECT_EQ(socket->noDelay(&on), kZResultOK);
  EXPECT_TRUE(on);
  EXPECT_EQ(socket->setTTL(17), kZResultOK);
  int32_t ttl = 0;
  EXPECT_EQ(socket->ttl(&ttl), kZResultOK);
  EXPECT_EQ(ttl, 17);
  // One byte is the system default: a stream counts as readable as soon as anything has arrived.
  EXPECT_EQ(socket->receiveLowWater(), 1);
  EXPECT_GT(socket->sendLowWater(), 0);
  EXPECT_EQ(socket->reservedOption(), kZResultNotImplemented);
  EXPECT_EQ(socket->setReceiveTimeout(1.5), kZResultOK);
  EXPECT_EQ(socket->setSendTimeout(0.25), kZResultOK);
  timeval tv{};
  socklen_t length = sizeof tv;
  getsockopt(socket->descriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
  EXPECT_EQ(tv.tv_sec, 1);
  // The 1.5 s split into 1 s and 500000 microseconds. The kernel keeps the time in its own clock
  // ticks, so reading it back can differ slightly, hence the tolerance of 4000.
  EXPECT_NEAR(tv.tv_usec, 500000, 4000);

  EXPECT_EQ(socket->setBlocking(true), kZResultOK);
  // Reads the flag from the descriptor itself, since the mode is a property of the open file and
  // not just of the object.
  EXPECT_FALSE(fcntl(socket->descriptor(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(socket->setBlocking(false), kZResultOK);
  EXPECT_TRUE(fcntl(socket->descriptor(), F_GETFL) & O_NONBLOCK);

  // A closed socket answers -120 or the neutral value.
  ZLogCapture log;
  socket->cancel();
  // The answers differ by call and are fixed here one by one: setKeepAlive gives the general
  // failure, the no-delay calls say not ready, and a getter returns 0.
  EXPECT_EQ(socket->setKeepAlive(1), kZResultFail);
  EXPECT_EQ(socket->enableNoDelay(), kZResultNotReady);
  EXPECT_EQ(socket->setNoDelay(false), kZResultNotReady);
  EXPECT_EQ(socket->keepAliveIdle(), 0);
  EXPECT_EQ(socket->setBlocking(true), kZResultNotReady);
  // The message carries the requested mode as a number, 1 for blocking.
  EXPECT_TRUE(log.contains("socket blocking 1 failed"));
  EXPECT_EQ(zCast<ZServerSocket>(static_cast<ZObject*>(socket.get()))->listen(1), kZResultNotReady);
  ZSmartPtr<ZSocket> accepted;
  EXPECT_EQ(zCast<ZServerSocket>(static_cast<ZObject*>(socket.get()))->accept(accepted), kZResultNotReady);
}

TEST(ZSocketPosixTest, DatagramsCarryTheirSenderAndTruncationIsReported) {
  ZSmartPtr<ZSocket> receiver, sender;
  // Port 0 lets the kernel choose a free port, so the real addresses must be read back from the
  // sockets before anything can be sent to them.
  ZSocket::createBoundDatagram(receiver, loopback(kZSocketFamilyIPv4, 0));
  ZSocket::createBoundDatagram(sender, loopback(kZSocketFamilyIPv4, 0));
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(sender);
  ZSmartPtr<ZSocketEndpoint> to, from;
  receiver->localEndpoint(to);
  sender->localEndpoint(from);

  uint64_t count = 0;
  ASSERT_EQ(sender->sendTo("ping", 4, &count, to), kZResultOK);
  ASSERT_EQ(receiver->pollRead(5), kZResultOK);
  char buffer[8];
  ZSmartPtr<ZSocketEndpoint> seen;
  // The endpoint pointer is still empty, so this call has to create the object that names the
  // sender.
  ASSERT_EQ(receiver->recvFrom(buffer, sizeof buffer, &count, &seen), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "ping");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->isEqual(from));

  // The next datagram updates the same endpoint object in place.
  ZSocketEndpoint* previous = seen.get();
  // The datagram of 100 bytes meets a buffer of 8. The count is then 8, the bytes really stored,
  // and the result says overflow. The other 92 are gone, as a datagram cannot be read in parts.
  std::string big(100, 'z');
  ASSERT_EQ(sender->sendTo(big.data(), big.size(), &count, to), kZResultOK);
  ASSERT_EQ(receiver->pollRead(5), kZResultOK);
  EXPECT_EQ(receiver->recvFrom(buffer, sizeof buffer, &count, &seen), kZResultOverflow);
  EXPECT_EQ(count, sizeof buffer);
  EXPECT_EQ(seen.get(), previous);

  // A binding that fails gives no socket.
  ZSmartPtr<ZSocket> clash;
  // The receiver still holds this address, so the bind must fail, and the half-made socket may not
  // be handed out.
  ZSocket::createBoundDatagram(clash, to);
  EXPECT_FALSE(clash);
}

// Runs the whole path from bind to transfer over a socket file, which needs neither address nor
// port.
TEST(ZSocketPosixTest, LocalStreamSocketsConnectByPath) {
  wztest::TempFolder folder("wz-socket-");
  ASSERT_FALSE(folder.path().empty());
  // A local socket path must fit the small fixed array in sockaddr_un, so the file name is a
  // single letter.
  std::string file = folder.path() + "/s";
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, file.c_str());
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::local(endpoint, path);

  ZSmartPtr<ZServerSocket> listener;
  ZSocket::createBoundServerSocket(listener, endpoint, true);
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->listen(4), kZResultOK);
  ZSmartPtr<ZSocketEndpoint> name;
  listener->localEndpoint(name);
  EXPECT_TRUE(name->isEqual(endpoint));

  ZSmartPtr<ZSocket> client;
  ZSocket::createLocalStream(client);
  ASSERT_EQ(client->connectWithTimeout(endpoint, 5), kZResultOK);
  ASSERT_EQ(listener->pollRead(5), kZResultOK);
  ZSmartPtr<ZSocket> server;
  ASSERT_EQ(listener->accept(server), kZResultOK);
  uint64_t count = 0;
  ASSERT_EQ(client->sendTo("u", 1, &count, nullptr), kZResultOK);
  ASSERT_EQ(server->pollRead(5), kZResultOK);
  char c = 0;
  ASSERT_EQ(server->recvFrom(&c, 1, &count, nullptr), kZResultOK);
  EXPECT_EQ(c, 'u');
  ZSmartPtr<ZSocketEndpoint> peer;
  server->remoteEndpoint(peer);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->address()->kind(), kZSocketFamilyLocal);
  // The client never bound a path, yet its side is still named by an endpoint of the local kind.
  // Such endpoints have no port and answer -1.
  EXPECT_EQ(peer->port(), -1);
}

// A null endpoint, or one with a port above 65535 such as 70000, cannot be turned into a socket
// address. The calls must fail before they reach the kernel with a cut-off port number.
TEST(ZSocketPosixTest, ConnectAndBindRefuseEndpointsWithoutAForm) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  EXPECT_EQ(socket->connect(nullptr), kZResultFail);
  EXPECT_EQ(socket->bind(nullptr), kZResultFail);
  auto outOfRange = loopback(kZSocketFamilyIPv4, 70000);
  EXPECT_EQ(socket->connect(outOfRange), kZResultFail);
  EXPECT_EQ(socket->bind(outOfRange), kZResultFail);

  ZLogCapture log;
  uint64_t sent = 0;
  ZSmartPtr<ZSocket> datagram;
  ZSocket::createDatagram(datagram, kZSocketFamilyIPv4);
  // A datagram send with such a target also logs its reason, which the capture made above picks
  // up.
  EXPECT_EQ(datagram->sendTo("x", 1, &sent, outOfRange), kZResultFail);
  EXPECT_TRUE(log.contains("failed to obtain socket address, failing"));
}

TEST(ZSocketPosixTest, DescribesTotalsPeerNameAndPendingWrites) {
  auto pair = connectedPair(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  uint64_t count = 0;
  ignoreResult(pair.client->sendTo("abc", 3, &count, nullptr),
               "the test checks the outcome, not this call");
  std::string text = describe(pair.client);
  // The ports and the pending count vary from run to run and are matched as plain digits, the
  // latter because the peer may or may not have acknowledged the 3 bytes yet. regex_match demands
  // that the pattern fit the entire text.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(<ZSocketPosix\[tr 0 tw 3\]\[peer 127\.0\.0\.1:\d+\]\[name 127\.0\.0\.1:\d+\]\[wp \d+\]\])")))
      << text;

  ZSmartPtr<ZSocket> fresh;
  ZSocket::createStream(fresh, kZSocketFamilyIPv4);
  // Without a connection the peer part is left out altogether, while the unbound name appears as
  // all zeros.
  EXPECT_EQ(describe(fresh), "<ZSocketPosix[tr 0 tw 0][name 0.0.0.0:0][wp 0]]");
}

// Records the asynchronous connect's report.
class ZTestConnectWatcher : public ZObject {
  Z_DECLARE_CLASS(ZTestConnectWatcher, ZObject)
 public:
  void done(ZSocket* socket, ZResult result) {
    m_socket = socket;
    m_result = result;
    // Noted to show on which thread the report came, which should be the one that runs the loop.
    m_thread = std::this_thread::get_id();
    ++m_calls;
  }
  ZSocket* m_socket = nullptr;
  ZResult m_result = ZResult(1);
  std::thread::id m_thread;
  int m_calls = 0;
};
Z_CLASS_NAME_DEF(ZTestConnectWatcher);

// An asynchronous connect may finish at once or stay pending, and both are valid. The return value
// decides which half of the test applies.
TEST(ZSocketPosixTest, ConnectsOnARunLoop) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv6);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv6);
  ZSmartPtr<ZTestConnectWatcher> watcher = new ZTestConnectWatcher;
  ZResult started = client->connectOnRunLoop(
      loop, listener.endpoint, newSelector(watcher.get(), &ZTestConnectWatcher::done), nullptr);
  ASSERT_TRUE(started == kZResultSocketInProgress || started == kZResultOK) << started.m_code;
  // When the connect succeeds at once, the return value is the whole report and the completion is
  // not called. A caller must handle this case itself.
  if (started == kZResultOK) {
    EXPECT_EQ(watcher->m_calls, 0);
    return;
  }
  // The pending connect is registered as one source on the loop. It has to be gone again after its
  // single report, or the loop would keep watching the descriptor.
  EXPECT_EQ(loop->sourceCount(), 1u);
  // The loop runs on this thread inside the call, so the watcher's fields can be read afterwards
  // without a lock.
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return watcher->m_calls > 0; }));
  EXPECT_EQ(watcher->m_result, kZResultOK);
  EXPECT_EQ(watcher->m_socket, client.get());
  EXPECT_EQ(watcher->m_thread, std::this_thread::get_id());
  EXPECT_EQ(loop->sourceCount(), 0u);
  EXPECT_EQ(watcher->m_calls, 1);
}

TEST(ZSocketPosixTest, RefusedConnectOnARunLoopReportsRefused) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  ZSmartPtr<ZTestConnectWatcher> watcher = new ZTestConnectWatcher;
  auto target = loopback(kZSocketFamilyIPv4, wztest::freeLoopbackPort());
  ZResult started = client->connectOnRunLoop(
      loop, target, newSelector(watcher.get(), &ZTestConnectWatcher::done), "refusal");
  // The kernel may refuse right away. The code then comes back directly, and the loop has nothing
  // to report.
  if (started != kZResultSocketInProgress) {
    EXPECT_EQ(started, kZResultSocketConnectionRefused);
    return;
  }
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return watcher->m_calls > 0; }));
  EXPECT_EQ(watcher->m_result, kZResultSocketConnectionRefused);
}

TEST(ZSocketPosixTest, CancelledAsynchronousConnectNeverReports) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  ZSmartPtr<ZTestConnectWatcher> watcher = new ZTestConnectWatcher;
  ZResult started = client->connectOnRunLoop(
      loop, listener.endpoint, newSelector(watcher.get(), &ZTestConnectWatcher::done), nullptr);
  if (started != kZResultSocketInProgress) return;
  // Removes the source from the loop at once, without waiting for the loop to run.
  client->cancelConnectOnRunLoop();
  EXPECT_EQ(loop->sourceCount(), 0u);
  // Runs the loop for a while after the withdrawal, so that a report wrongly left behind would
  // have the chance to arrive.
  ignoreResult(loop->run(0.2), "the test checks the outcome, not this call");
  EXPECT_EQ(watcher->m_calls, 0);
  // The connect itself went on: the socket is usable.
  EXPECT_EQ(client->waitConnected(5), kZResultOK);
}

// A withdrawal from another thread while the completion already runs, then
// the last release of the completion's target: the target lives until the
// call returns.
TEST(ZSocketPosixTest, ConnectCompletionTargetOutlivesAWithdrawalDuringItsCall) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, kZSocketFamilyIPv4);
  using Target = nettest::BlockingCallTarget<ZSocket*, ZResult>;
  auto call = std::make_shared<nettest::BlockingCall>();
  ZSmartPtr<Target> target(new Target(call));
  ZResult started =
      client->connectOnRunLoop(loop, listener.endpoint, newSelector(target.get(), &Target::called),
                               nullptr);
  // A connect that finished at once has no completion to withdraw, so the rest does not apply.
  if (started != kZResultSocketInProgress) return;
  // The withdrawal is passed in as a function, so the helper decides when it happens in relation
  // to the running call.
  EXPECT_TRUE(
      nettest::targetOutlivesItsCall(loop, call, target, [&] { client->cancelConnectOnRunLoop(); }));
}

}  // namespace

namespace {

// Two bound datagram sockets on loopback, the second as the first's peer.
struct DatagramPair {
  ZSmartPtr<ZSocketPosix> from, to;
  ZSmartPtr<ZSocketEndpoint> toEndpoint, fromEndpoint;
  DatagramPair() {
    ZSmartPtr<ZSocket> a, b;
    ZSocket::createBoundDatagram(a, loopback(kZSocketFamilyIPv4, 0));
    ZSocket::createBoundDatagram(b, loopback(kZSocketFamilyIPv4, 0));
    from = zCast<ZSocketPosix>(static_cast<ZObject*>(a.get()));
    to = zCast<ZSocketPosix>(static_cast<ZObject*>(b.get()));
    if (to) to->localEndpoint(toEndpoint);
    if (from) from->localEndpoint(fromEndpoint);
  }
  // Reads `count` datagrams (or what came within the time), each with its
  // truncated flag, through receiveDatagrams in slots of `capacity` bytes.
  std::vector<std::pair<std::vector<uint8_t>, bool>> receive(size_t count, size_t capacity) {
    std::vector<std::pair<std::vector<uint8_t>, bool>> out;
    // One block serves all 32 slots, each starting at its index times the capacity: with 2048
    // bytes, slot 3 begins at byte 6144. The slots point into this block, so it must not be
    // resized while they are in use.
    std::vector<uint8_t> space(capacity * 32);
    std::vector<ZSocketPosix::ReceivedDatagram> slots(32);
    for (size_t i = 0; i < slots.size(); ++i) {
      slots[i].bytes = space.data() + i * capacity;
      slots[i].capacity = capacity;
    }
    // Tries again until enough datagrams have come or 10 s have passed. On a time-out the shorter
    // list is returned, so callers check its size before they index into it.
    wztest::waitUntil(
        [&] {
          size_t n = 0;
          // A failed read usually just means that nothing is waiting yet, so it counts as an empty
          // round and not as the end.
          if (to->receiveDatagrams(slots.data(), slots.size(), &n).failed())
            return out.size() >= count;
          for (size_t i = 0; i < n; ++i) {
            ZSmartPtr<ZSocketEndpoint> source;
            // The slot holds the sender as a raw socket address. It is turned into an endpoint to
            // check that every datagram really came from the other socket of the pair.
            ZSocketEndpoint::fromSocketAddress(source, slots[i].source, slots[i].sourceLength);
            EXPECT_TRUE(source && source->isEqual(fromEndpoint));
            // The bytes are copied out because the next round writes into the same slots.
            out.emplace_back(std::vector<uint8_t>(slots[i].bytes, slots[i].bytes + slots[i].length),
                             slots[i].truncated);
          }
          return out.size() >= count;
        },
        10.0);
    return out;
  }
};

// The parameter switches segmentation offload on or off. The receiver must see the same datagrams
// either way.
class ZSocketPosixBatchTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Offload, ZSocketPosixBatchTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Segmented" : "Singly"; });

// Datagrams of the sizes, each with its own byte pattern.
std::vector<std::vector<uint8_t>> patternedDatagrams(const std::vector<size_t>& sizes) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t i = 0; i < sizes.size(); ++i) {
    datagrams.emplace_back(sizes[i]);
    // Byte j of datagram i is i * 7 + j, cut to 8 bits: datagram 2 starts 14, 15, 16. Neighbours
    // of equal size thus differ, and a swap or a wrong cut shows up in the comparison.
    for (size_t j = 0; j < sizes[i]; ++j) datagrams[i][j] = static_cast<uint8_t>(i * 7 + j);
  }
  return datagrams;
}

// Sends the datagrams in one call, as one piece each or as two (split
// after a 6-byte header, at the front, or at the end, by turns), and
// expects each to arrive whole and in order.
void expectArriveWhole(DatagramPair& pair, const std::vector<std::vector<uint8_t>>& datagrams,
                       size_t piecesEach) {
  const size_t cuts[] = {6, 0, 1372};
  std::vector<iovec> pieces;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    // iovec has no const form, so the cast is needed. Sending only reads the bytes.
    auto* bytes = const_cast<uint8_t*>(datagrams[i].data());
    // With two pieces, datagram 0 of 1372 bytes becomes 6 + 1366, datagram 1 becomes 0 + 1372 and
    // datagram 2 becomes 1372 + 0. The minimum keeps the cut inside shorter datagrams, so one of
    // 700 bytes in the third position becomes 700 + 0.
    size_t cut = piecesEach == 1 ? datagrams[i].size() : std::min(datagrams[i].size(), cuts[i % 3]);
    pieces.push_back(iovec{bytes, cut});
    if (piecesEach == 2) pieces.push_back(iovec{bytes + cut, datagrams[i].size() - cut});
  }
  size_t sent = 0;
  // The count passed is that of the datagrams, not of the pieces. The pieces lie flat in one
  // array, piecesEach in a row for each datagram.
  ASSERT_EQ(pair.from->sendDatagrams(pieces.data(), datagrams.size(), pair.toEndpoint, &sent,
                                     piecesEach)
                .m_code,
            0);
  EXPECT_EQ(sent, datagrams.size());
  // Slots of 2048 bytes are larger than the longest datagram used here, 1372, so none may come
  // back truncated.
  auto received = pair.receive(datagrams.size(), 2048);
  ASSERT_EQ(received.size(), datagrams.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(received[i].first, datagrams[i]) << "datagram " << i;
    EXPECT_FALSE(received[i].second);
  }
}

// Runs of equal size (with a shorter last one), single odd sizes, empty
// datagrams and a run longer than one offload send: each datagram arrives
// whole and in order.
TEST_P(ZSocketPosixBatchTest, BatchOfDatagramsArrivesAsTheSameDatagrams) {
  DatagramPair pair;
  ASSERT_TRUE(pair.from && pair.to);
  pair.from->setSegmentationOffload(GetParam());
  // Fifty times 1372 is 68600 bytes, more than one UDP send can carry, so the run has to be split.
  // The 500 that follows is the shorter last one, and the zeros break up later runs. The 60
  // datagrams also exceed the 32 slots of one read.
  std::vector<size_t> sizes(50, 1372);
  sizes.insert(sizes.end(), {500, 100, 100, 0, 1372, 7, 1372, 1372, 0, 1372});
  expectArriveWhole(pair, patternedDatagrams(sizes), 1);
}

// The same given as two pieces each (a header and a payload kept apart,
// either possibly empty) arrive joined, runs of equal total size sent
// together as before.
TEST_P(ZSocketPosixBatchTest, DatagramsInPiecesArriveJoined) {
  DatagramPair pair;
  ASSERT_TRUE(pair.from && pair.to);
  pair.from->setSegmentationOffload(GetParam());
  std::vector<size_t> sizes(40, 1372);
  // By position these give a 6-byte datagram with an empty first piece, one with both pieces
  // empty, and a 700-byte one whose second piece is empty.
  sizes.insert(sizes.end(), {6, 0, 1372, 1372, 700, 1372});
  expectArriveWhole(pair, patternedDatagrams(sizes), 2);
  iovec none{nullptr, 0};
  size_t sent = 0;
  // Zero pieces per datagram would describe no data at all, so the call must reject it as an
  // invalid argument.
  EXPECT_EQ(pair.from->sendDatagrams(&none, 1, pair.toEndpoint, &sent, 0).m_code,
            kZResultInvalidArguments);
}

// With receive coalescing a run of equal datagrams sent in one offload
// send may arrive as one, with its segment size; cut at that size it gives
// back the datagrams as sent.
TEST(ZSocketPosixTest, CoalescedReadGivesBackTheDatagramsOfARun) {
  DatagramPair pair;
  ASSERT_TRUE(pair.from && pair.to);
  // Coalescing depends on the kernel. Where it is missing, the test is skipped and not counted as
  // failed.
  if (!pair.to->enableReceiveCoalescing()) GTEST_SKIP() << "no UDP receive coalescing here";
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t i = 0; i < 20; ++i) {
    // Nineteen datagrams of 1372 bytes and a last one of 300 make 26368 bytes, which fits one
    // send. Only the last of a run may be shorter, as the receiver cuts at a fixed size.
    datagrams.emplace_back(i == 19 ? 300 : 1372);
    for (size_t j = 0; j < datagrams[i].size(); ++j)
      datagrams[i][j] = static_cast<uint8_t>(i * 13 + j);
  }
  std::vector<iovec> pieces;
  for (auto& d : datagrams) pieces.push_back(iovec{d.data(), d.size()});
  size_t sent = 0;
  ASSERT_EQ(pair.from->sendDatagrams(pieces.data(), pieces.size(), pair.toEndpoint, &sent).m_code,
            0);
  // A coalesced read can be nearly 64 KB long, so each slot gets 65536 bytes. Slots sized for one
  // datagram would truncate it.
  std::vector<uint8_t> space(65536 * 4);
  std::vector<ZSocketPosix::ReceivedDatagram> slots(4);
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].bytes = space.data() + i * 65536;
    slots[i].capacity = 65536;
  }
  std::vector<std::vector<uint8_t>> received;
  wztest::waitUntil([&] {
    size_t n = 0;
    if (pair.to->receiveDatagrams(slots.data(), slots.size(), &n).succeeded()) {
      for (size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(slots[i].truncated);
        // A segment size of 0 means the slot holds a single datagram, which is then taken at its
        // full length.
        size_t size = slots[i].segmentSize ? slots[i].segmentSize : slots[i].length;
        // For a slot of 26368 bytes cut at 1372, the last step starts at 26068 and takes the
        // remaining 300. The step is 0 only when the length is 0 too, and then the loop does not
        // run at all.
        for (size_t offset = 0; offset < slots[i].length; offset += size) {
          size_t length = std::min(size, slots[i].length - offset);
          received.emplace_back(slots[i].bytes + offset, slots[i].bytes + offset + length);
        }
      }
    }
    return received.size() >= datagrams.size();
  });
  EXPECT_EQ(received, datagrams);
}

// A datagram longer than its slot is marked truncated; the ones around it
// in the same read, an empty one included, are whole.
TEST(ZSocketPosixTest, BatchReadMarksATruncatedDatagramAndKeepsTheRest) {
  DatagramPair pair;
  ASSERT_TRUE(pair.from && pair.to);
  std::vector<std::vector<uint8_t>> datagrams = {
      std::vector<uint8_t>(100, 1), std::vector<uint8_t>(3000, 2), {},
      std::vector<uint8_t>(50, 3)};
  std::vector<iovec> pieces;
  for (auto& d : datagrams) pieces.push_back(iovec{d.data(), d.size()});
  size_t sent = 0;
  ASSERT_EQ(pair.from->sendDatagrams(pieces.data(), pieces.size(), pair.toEndpoint, &sent).m_code,
            0);
  auto received = pair.receive(datagrams.size(), 2048);
  ASSERT_EQ(received.size(), datagrams.size());
  EXPECT_EQ(received[0].first, datagrams[0]);
  EXPECT_TRUE(received[1].second);
  // The reported length is what was stored, 2048, and not the 3000 bytes that were sent.
  EXPECT_EQ(received[1].first.size(), 2048u);
  // An empty datagram is a real arrival with length 0. It takes a slot of its own and must not be
  // mistaken for the end of the batch.
  EXPECT_TRUE(received[2].first.empty());
  EXPECT_FALSE(received[2].second);
  EXPECT_EQ(received[3].first, datagrams[3]);
  EXPECT_FALSE(received[3].second);
  size_t count = 0;
  // A read without slots could never deliver anything, so it is rejected as an invalid argument
  // and not reported as an empty socket.
  EXPECT_EQ(pair.to->receiveDatagrams(nullptr, 0, &count).m_code, kZResultInvalidArguments);
}

}  // namespace
