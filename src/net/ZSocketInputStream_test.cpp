/*
 * Checks the reading end of a connected socket against a live peer: what single reads, timed
 * waits, wake-ended waits and readFully answer as bytes arrive, run out or stop for good. Most
 * cases wrap the pair's server socket in the stream and drive the client socket directly, so a
 * test decides when data or the end appears. The result codes carry the meaning, since "nothing
 * now", end, cancelled and closed socket each call for a different reaction from a caller. Where a
 * second thread waits, elapsed time is checked as well, because the code alone may not tell why
 * the wait ended.
 */
#include "net/ZSocketInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZWakeEvent.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// The parameter is the address family, so the same expectations must hold for both IP versions and
// for local sockets.
class ZSocketInputStreamTest : public ::testing::TestWithParam<ZSocketFamily> {};

INSTANTIATE_TEST_SUITE_P(Families, ZSocketInputStreamTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6,
                                           kZSocketFamilyLocal),
                         [](const auto& info) { return sstest::familyName(info.param); });

// Sends the text in one call and expects the socket to take all of it, which suits only short
// texts. A failed ASSERT here returns from this helper alone; the calling test runs on.
void send(ZSocket* socket, const char* text, uint64_t length) {
  uint64_t sent = 0;
  ASSERT_EQ(socket->sendTo(text, length, &sent, nullptr), kZResultOK);
  ASSERT_EQ(sent, length);
}

TEST(ZSocketInputStreamBasics, AnswersItsNamesAndItsSocket) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.client);
  const char* names[] = {ZSocketInputStream::kClassName, ZInputStream::kClassName,
                         ZStream::kClassName,           MCancellable::kClassName,
                         MRunLoopSourcePoll::kClassName, MStreamSocketInfo::kClassName};
  // Both the base classes and the mixed-in interfaces must be found by name; the unrelated output
  // class below must give null.
  for (const char* name : names) EXPECT_NE(stream->castTo(name), nullptr) << name;
  EXPECT_EQ(stream->castTo(ZOutputStream::kClassName), nullptr);

  // Starting from the ZObject base makes this a lookup at run time, not an implicit upcast.
  auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(stream.get()));
  ASSERT_NE(info, nullptr);
  ZSmartPtr<ZSocket> socket;
  info->socket(socket);
  EXPECT_EQ(socket.get(), pair.client.get());
  ZSmartPtr<MRunLoopSource> source;
  stream->runLoopSource(source);
  // The stream hands out the socket's own source, the same one the output stream registers for
  // writability.
  EXPECT_EQ(source.get(), pair.client->runLoopSource());
}

TEST_P(ZSocketInputStreamTest, ReadsWhatCameThenTheEnd) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);

  char buffer[16];
  // Starts at 99 so that the 0 expected below proves that read() sets the count even when nothing
  // came.
  uint64_t count = 99;
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
  // With a time-out of 0 the wait is only a probe of the present state.
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultSocketEmpty);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventNone);

  send(pair.client, "hello", 5);
  // Delivery to the other end need not be immediate, so the test waits before it reads.
  ASSERT_EQ(stream->waitForDataWithTimeout(5), kZResultOK);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventReadable);
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "hello");
  EXPECT_EQ(stream->bytesRead(), 5u);
  // A read into no room is no sign of the end.
  EXPECT_EQ(stream->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);

  pair.client = nullptr;  // closes
  // The peer's end counts as readable: the wait succeeds, and only the read that follows reports
  // the end.
  ASSERT_EQ(stream->waitForDataWithTimeout(5), kZResultOK);
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream->bytesRead(), 5u);
}

TEST_P(ZSocketInputStreamTest, ReadFullyTimesOutWithWhatCame) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);
  stream->setTimeout(0.3);
  send(pair.client, "ab", 2);
  char buffer[4] = {};
  uint64_t count = 0;
  auto begin = Clock::now();
  // Two of the four bytes are there, so readFully takes them, waits for the rest in vain and still
  // reports the 2 it has.
  EXPECT_EQ(stream->readFully(buffer, 4, &count), kZResultTimeout);
  // The lower bound sits a little under the 0.3 s time-out to leave room for timer granularity.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - begin).count(), 0.25);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST_P(ZSocketInputStreamTest, ReadFullyStopsAtTheEndWithThePartialCount) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);
  send(pair.client, "abc", 3);
  // The end queues up behind the three bytes, so they must be delivered before it is reported.
  pair.client = nullptr;
  char buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 3u);
}

// After the peer shuts its sending side, this side reads to the end and
// can still answer through the same socket.
TEST_P(ZSocketInputStreamTest, HalfCloseEndsOneDirectionOnly) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  auto client = sstest::streamsOf(pair.client);
  auto server = sstest::streamsOf(pair.server);
  auto request = sstest::pattern(100000);
  // Nothing reads yet and this thread does both jobs, so the buffers between the two ends must
  // hold all 100000 bytes for this write to return.
  ASSERT_EQ(client.out->write(request.data(), request.size()), kZResultOK);
  // Shuts only the sending direction of the descriptor; letting go of the socket would close both
  // and leave no way for the reply.
  ASSERT_EQ(shutdown(pair.client->descriptor(), SHUT_WR), 0);

  ZSmartPtr<ZMutableData> received;
  server.in->readToEnd(received);
  ASSERT_TRUE(received);
  ASSERT_EQ(received->length(), request.size());
  EXPECT_EQ(memcmp(received->bytes(), request.data(), request.size()), 0);

  ASSERT_EQ(server.out->write("reply", 5), kZResultOK);
  char buffer[5];
  uint64_t count = 0;
  ASSERT_EQ(client.in->readFully(buffer, 5, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, 5), "reply");
}

TEST_P(ZSocketInputStreamTest, CancelEndsAWaitAndDropsTheSocket) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto begin = Clock::now();
    // Set just before the wait, not inside it, so the cancel may still overtake the wait; hence
    // the two accepted results below.
    started = true;
    ZResult r = stream->waitForDataWithTimeout(30);
    return std::make_pair(r, std::chrono::duration<double>(Clock::now() - begin).count());
  });
  while (!started) std::this_thread::yield();
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  auto [result, seconds] = waiter.get();
  // -1 only when the cancel came before the wait took the socket.
  EXPECT_TRUE(result == kZResultCancelled || result == kZResultFail) << result;
  // Far below the 30 s asked for, so the cancel ended the wait and not the time-out.
  EXPECT_LT(seconds, 10);
  EXPECT_TRUE(stream->isCancelled());

  char c;
  uint64_t count = 0;
  // The stream has dropped its socket, so calls now answer the general failure and no longer a
  // socket's own code.
  EXPECT_EQ(stream->read(&c, 1, &count), kZResultFail);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultFail);
  ZSmartPtr<ZSocket> socket;
  stream->socket(socket);
  EXPECT_FALSE(socket);
  ZSmartPtr<MRunLoopSource> source;
  stream->runLoopSource(source);
  EXPECT_FALSE(source);
  // The pair still references the socket object, which is why its descriptor can be inspected
  // after the stream let go.
  EXPECT_EQ(pair.server->descriptor(), -1);  // the socket was closed
  EXPECT_EQ(stream->readFully(&c, 1, &count), kZResultFail);
}

// A wait that a wake may end sleeps on the socket and the wake together:
// a wake from another thread ends it at once, one that came before ends it
// before it starts, and data that waits is reported all the same.
TEST_P(ZSocketInputStreamTest, WakeEndsAWaitForData) {
  auto pair = sstest::pairOf(GetParam());
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);
  ZWakeEvent wake;
  ASSERT_EQ(wake.open(), kZResultOK);

  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto begin = Clock::now();
    started = true;
    ZResult r = stream->waitForDataOrWake(30, wake);
    return std::make_pair(r, std::chrono::duration<double>(Clock::now() - begin).count());
  });
  while (!started) std::this_thread::yield();
  ignoreResult(wake.wake(), "the test checks what the waiter saw");
  auto [result, seconds] = waiter.get();
  // A wake gives the same code as a time-out; the short duration checked next tells them apart.
  EXPECT_EQ(result, kZResultSocketEmpty);
  EXPECT_LT(seconds, 10);
  // The wait leaves the wake pending, so it keeps ending later waits until drain() is called.
  EXPECT_TRUE(wake.pending());

  EXPECT_EQ(stream->waitForDataOrWake(30, wake), kZResultSocketEmpty);
  send(pair.client, "x", 1);
  // Data takes precedence over a wake that is still pending.
  EXPECT_EQ(stream->waitForDataOrWake(30, wake), kZResultOK);
  wake.drain();
  EXPECT_EQ(stream->waitForDataOrWake(30, wake), kZResultOK);
  char c;
  uint64_t count = 0;
  ASSERT_EQ(stream->read(&c, 1, &count), kZResultOK);
  // Data read and wake drained: nothing is left to end the wait, so it runs its 0.05 s.
  EXPECT_EQ(stream->waitForDataOrWake(0.05, wake), kZResultSocketEmpty);
  EXPECT_FALSE(wake.pending());
}

TEST(ZSocketInputStreamBasics, ReadOfAClosedSocketAnswersNotReady) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketInputStream> stream;
  ZSocketInputStream::create(stream, pair.server);
  // Closes the socket beneath the stream, which keeps its reference. The answers are therefore the
  // socket's own, unlike the general failure after the stream's cancel().
  pair.server->cancel();
  char c;
  uint64_t count = 0;
  EXPECT_EQ(stream->read(&c, 1, &count), kZResultNotReady);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultCancelled);
}

}  // namespace
