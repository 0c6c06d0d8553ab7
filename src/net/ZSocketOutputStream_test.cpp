#include "net/ZSocketOutputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "foundation/ZString.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZSocket.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using sstest::drain;

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Records the completions it gets, in order.
class Recorder : public ZObject {
 public:
  struct Call {
    int id;
    ZObject* sender;
    int32_t result;
  };
  MOutputStreamAsyncWrite::Completion* completion(int id) {
    return id == 1 ? newSelector(this, &Recorder::done1) : newSelector(this, &Recorder::done2);
  }
  void done1(ZObject* sender, ZResult result) { calls.push_back({1, sender, result}); }
  void done2(ZObject* sender, ZResult result) { calls.push_back({2, sender, result}); }
  std::vector<Call> calls;
};

// A stream over the client end of a connected pair, a loop and a
// recorder of completions.
class StreamFixture : public ::testing::Test {
 protected:
  void open(ZSocketFamily family) {
    pair = sstest::pairOf(family);
    ASSERT_TRUE(pair.client);
    ZSocketOutputStream::create(stream, pair.client);
    ZIOLoop::create(loop);
    recorder = new Recorder;
  }
  void TearDown() override {
    if (stream) stream->cancelAsyncWrite();
  }

  // Waits, at most 10 s, until the writer has ended or is stuck on a full
  // buffer (its count stops growing).
  void waitUntilStuck(std::future<ZResult>& writer) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    uint64_t last = 0;
    while (Clock::now() < deadline) {
      if (writer.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return;
      uint64_t now = stream->bytesWritten();
      if (now > 0 && now == last) return;
      last = now;
    }
  }

  wztest::Pair pair;
  ZSmartPtr<ZSocketOutputStream> stream;
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<Recorder> recorder;
};

class ZSocketOutputStreamTest : public StreamFixture,
                                public ::testing::WithParamInterface<ZSocketFamily> {
 protected:
  void SetUp() override { open(GetParam()); }
};

// The bound on queued bytes does not depend on the family: over a local
// pair.
class ZSocketOutputStreamBoundTest : public StreamFixture {
 protected:
  void SetUp() override { open(kZSocketFamilyLocal); }
};

INSTANTIATE_TEST_SUITE_P(Families, ZSocketOutputStreamTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6,
                                           kZSocketFamilyLocal),
                         [](const auto& info) { return sstest::familyName(info.param); });

TEST(ZSocketOutputStreamBasics, AnswersItsNamesSocketAndDescription) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketOutputStream> stream;
  ZSocketOutputStream::create(stream, pair.client);
  const char* names[] = {ZSocketOutputStream::kClassName, ZOutputStream::kClassName,
                         ZObject::kClassName,             MCancellable::kClassName,
                         MOutputStreamAsyncWrite::kClassName, MStreamSocketInfo::kClassName};
  for (const char* name : names) EXPECT_NE(stream->castTo(name), nullptr) << name;
  auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(stream.get()));
  ASSERT_NE(info, nullptr);
  ZSmartPtr<ZSocket> socket;
  info->socket(socket);
  EXPECT_EQ(socket.get(), pair.client.get());
  EXPECT_EQ(wztest::describe(stream), wztest::describe(pair.client));
}

// Several megabytes through the blocking write while another thread
// reads them: the socket buffer fills again and again on the way.
TEST_P(ZSocketOutputStreamTest, LargeWriteArrivesWhole) {
  auto data = sstest::pattern(8u << 20);
  ZSmartPtr<ZSocketInputStream> reader;
  ZSocketInputStream::create(reader, pair.server);
  auto received = std::async(std::launch::async, [&] {
    std::vector<uint8_t> in(data.size());
    uint64_t count = 0;
    ZResult r = reader->readFully(in.data(), in.size(), &count);
    in.resize(count);
    return std::make_pair(r, in);
  });
  ASSERT_EQ(stream->write(data.data(), data.size()), kZResultOK);
  auto [result, in] = received.get();
  EXPECT_EQ(result, kZResultOK);
  EXPECT_TRUE(in == data);
  EXPECT_EQ(stream->bytesWritten(), data.size());
  EXPECT_EQ(stream->write(nullptr, 0), kZResultOK);
}

TEST_P(ZSocketOutputStreamTest, WriteToAStalledPeerTimesOut) {
  stream->setTimeout(0.2);
  std::vector<uint8_t> data(16u << 20, 1);
  auto begin = Clock::now();
  EXPECT_EQ(stream->write(data.data(), data.size()), kZResultTimeout);
  EXPECT_GE(secondsSince(begin), 0.15);
  EXPECT_GT(stream->bytesWritten(), 0u);
  EXPECT_LT(stream->bytesWritten(), data.size());
}

TEST_P(ZSocketOutputStreamTest, CancelEndsABlockedWrite) {
  std::vector<uint8_t> data(16u << 20, 1);
  std::atomic<bool> started{false};
  auto writer = std::async(std::launch::async, [&] {
    started = true;
    return stream->write(data.data(), data.size());
  });
  while (!started) std::this_thread::yield();
  waitUntilStuck(writer);
  auto begin = Clock::now();
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  ZResult result = writer.get();
  EXPECT_LT(secondsSince(begin), 5);
  EXPECT_TRUE(result == kZResultCancelled || result == kZResultNotReady) << result;
  // The socket stays, closed.
  ZSmartPtr<ZSocket> socket;
  stream->socket(socket);
  EXPECT_EQ(socket.get(), pair.client.get());
  EXPECT_EQ(stream->write("x", 1), kZResultNotReady);
}

// The socket cancelled beneath a blocked write (not the stream): the write
// ends with the socket's failure, not with "try again later".
TEST_P(ZSocketOutputStreamTest, SocketCancelledBeneathEndsABlockedWriteWithItsFailure) {
  std::vector<uint8_t> data(16u << 20, 1);
  auto writer =
      std::async(std::launch::async, [&] { return stream->write(data.data(), data.size()); });
  waitUntilStuck(writer);
  pair.client->cancel();
  ZResult result = writer.get();
  EXPECT_TRUE(result == kZResultCancelled || result == kZResultNotReady) << result;
}

// A write into an idle stream goes out on the loop's next pass without a
// watch on the socket; one that then finds the socket full is watched, and
// the completions run in the order of the writes.
TEST_P(ZSocketOutputStreamTest, AWriteIntoAnIdleStreamGoesOutOnTheNextPass) {
  ASSERT_EQ(stream->writeAsync(loop, "abc", 3, recorder->completion(1)), kZResultOK);
  EXPECT_EQ(stream->bytesWritten(), 0u);
  EXPECT_EQ(loop->sourceCount(), 0u);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() == 3 && recorder->calls.size() == 1;
  }));
  EXPECT_EQ(loop->sourceCount(), 0u);

  uint64_t filler = sstest::fill(pair.client);
  auto later = sstest::pattern(300000, 3);
  ASSERT_EQ(stream->writeAsync(loop, later.data(), later.size(), recorder->completion(2)),
            kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() == 3 + filler + later.size() && recorder->calls.size() == 2;
  }));
  EXPECT_EQ(std::string(in.begin(), in.begin() + 3), "abc");
  EXPECT_TRUE(std::equal(later.begin(), later.end(), in.begin() + 3 + filler));
  EXPECT_EQ(recorder->calls[0].id, 1);
  EXPECT_EQ(recorder->calls[1].id, 2);
  for (auto& call : recorder->calls) EXPECT_EQ(call.result, kZResultOK);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// Cancelled before the loop's pass came: nothing is sent, no completion.
TEST_P(ZSocketOutputStreamTest, AWriteCancelledBeforeItsPassSendsNothing) {
  ASSERT_EQ(stream->writeAsync(loop, "abc", 3, recorder->completion(1)), kZResultOK);
  stream->cancelAsyncWrite();
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(stream->bytesWritten(), 0u);
  EXPECT_TRUE(recorder->calls.empty());
  std::vector<uint8_t> in;
  ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
  EXPECT_TRUE(in.empty());
}

TEST_P(ZSocketOutputStreamTest, AsyncWritesQueueInOrderAndEachCompletionRuns) {
  uint64_t filler = sstest::fill(pair.client);
  auto first = sstest::pattern(300000, 1);
  auto second = sstest::pattern(5000, 2);
  ASSERT_EQ(stream->writeAsync(loop, first.data(), first.size(), recorder->completion(1)),
            kZResultOK);
  ASSERT_EQ(stream->writeAsync(loop, second.data(), second.size(), recorder->completion(2)),
            kZResultOK);
  // Nothing leaves before the loop runs.
  EXPECT_EQ(stream->bytesWritten(), 0u);

  std::vector<uint8_t> in;
  const size_t total = filler + first.size() + second.size();
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() >= total && recorder->calls.size() == 2;
  }));
  ASSERT_EQ(in.size(), total);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), in.begin() + filler));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), in.begin() + filler + first.size()));
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].id, 1);
  EXPECT_EQ(recorder->calls[1].id, 2);
  for (auto& call : recorder->calls) {
    EXPECT_EQ(call.result, kZResultOK);
    EXPECT_EQ(call.sender, static_cast<ZObject*>(stream.get()));
  }
  EXPECT_EQ(stream->bytesWritten(), first.size() + second.size());
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// A writer that hands the same completion for every piece (as a TLS
// session does per record) hears once, after the last piece.
TEST_P(ZSocketOutputStreamTest, TheSameCompletionAgainRunsOnce) {
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> completion = recorder->completion(1);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(stream->writeAsync(loop, "abc", 3, completion), kZResultOK);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() == 9 && !recorder->calls.empty() && loop->sourceCount() == 0;
  }));
  EXPECT_EQ(std::string(in.begin(), in.end()), "abcabcabc");
  // A few more passes: nothing else arrives.
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST_P(ZSocketOutputStreamTest, CancelledAsyncWriteKeepsItsBytesAndStaysSilent) {
  uint64_t filler = sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "first", 5, recorder->completion(1)), kZResultOK);
  stream->cancelAsyncWrite();
  EXPECT_EQ(loop->sourceCount(), 0u);
  // The peer empties the buffer; with nobody watching, nothing is sent.
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() >= filler;
  }));
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
  EXPECT_EQ(in.size(), filler);
  EXPECT_TRUE(recorder->calls.empty());

  // The next write sends the queued bytes first.
  ASSERT_EQ(stream->writeAsync(loop, "second", 6, recorder->completion(2)), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() == filler + 11 && !recorder->calls.empty();
  }));
  EXPECT_EQ(std::string(in.begin() + filler, in.end()), "firstsecond");
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].id, 2);
}

// Linux reports the peer's half-close to a writer that also watches for
// reading; the write goes on while the peer still reads.
TEST_P(ZSocketOutputStreamTest, AsyncWriteSurvivesThePeersHalfClose) {
  ZSmartPtr<ZSocketInputStream> input;
  ZSocketInputStream::create(input, pair.client);
  ZSmartPtr<MRunLoopSource> source;
  input->runLoopSource(source);
  int readEvents = 0;
  class Watcher : public ZObject {
   public:
    explicit Watcher(int* count) : m_count(count) {}
    void event(MRunLoopSource*, ZRunLoopEvent) { ++*m_count; }
    int* m_count;
  };
  ZSmartPtr<Watcher> watcher = new Watcher(&readEvents);
  ASSERT_EQ(loop->addSource(source, kZRunLoopEventReadable,
                            newSelector(watcher.get(), &Watcher::event), "test"),
            kZResultOK);
  ASSERT_EQ(shutdown(pair.server->descriptor(), SHUT_WR), 0);

  uint64_t filler = sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "tail", 4, recorder->completion(1)), kZResultOK);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return !recorder->calls.empty();
  }));
  ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->calls[0].result, kZResultOK);
  EXPECT_EQ(in.size(), filler + 4);
  EXPECT_GT(readEvents, 0);
  ignoreResult(loop->removeSource(source, kZRunLoopEventReadable),
               "the test checks the outcome, not this call");
}

TEST_P(ZSocketOutputStreamTest, PeerGoneFailsThePendingAsyncWrite) {
  sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "lost", 4, recorder->completion(1)), kZResultOK);
  pair.server = nullptr;  // closes with unread bytes: the connection is reset
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !recorder->calls.empty(); }));
  EXPECT_LT(recorder->calls[0].result, 0);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

TEST_P(ZSocketOutputStreamTest, CancelFailsThePendingAsyncWrite) {
  sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "x", 1, recorder->completion(1)), kZResultOK);
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  EXPECT_EQ(loop->sourceCount(), 0u);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !recorder->calls.empty(); }));
  EXPECT_EQ(recorder->calls[0].result, kZResultCancelled);
  // A closed socket cannot be watched: refused, and nothing will call back.
  EXPECT_EQ(stream->writeAsync(loop, "y", 1, recorder->completion(2)), kZResultFail);
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// The socket cancelled beneath the stream (by the input side sharing it,
// on another thread): the loop still hears of it, so the pending write
// fails and lets go of the stream and the loop.
TEST_P(ZSocketOutputStreamTest, SocketCancelledBeneathFailsThePendingAsyncWrite) {
  sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "x", 1, recorder->completion(1)), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return loop->sourceCount() == 1; }));
  std::thread([&] { pair.client->cancel(); }).join();
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !recorder->calls.empty(); }));
  EXPECT_LT(recorder->calls[0].result, 0);
  EXPECT_EQ(loop->sourceCount(), 0u);
  EXPECT_EQ(stream->retainCount(), 1);
}

// The socket cancelled beneath the stream before the write's first pass
// (the input side goes first as an owner shuts down): that pass can neither
// send nor watch, so the write fails there instead of waiting for ever.
TEST_P(ZSocketOutputStreamTest, SocketCancelledBeforeTheFirstPassFailsTheWrite) {
  ASSERT_EQ(stream->writeAsync(loop, "abc", 3, recorder->completion(1)), kZResultOK);
  pair.client->cancel();
  EXPECT_TRUE(wztest::runUntil(loop, [&] { return !recorder->calls.empty(); }, 2));
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].result, kZResultNotReady) << "the socket's own failure";
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// A peer that stops reading: the queue of asynchronous writes stops at its
// bound, the write past it is refused with "try again later" and never
// completes, and once the peer reads again everything queued goes out and
// new writes are taken.
TEST_F(ZSocketOutputStreamBoundTest, AsyncQueueStopsAtItsBoundWhileThePeerDoesNotRead) {
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> accepted = recorder->completion(1);
  const uint64_t filler = sstest::fill(pair.client);
  const auto chunk = sstest::pattern(1u << 20, 3);
  const uint64_t limit = ZSocketOutputStream::kAsyncWriteLimit;

  uint64_t taken = 0;
  ZResult refused = kZResultOK;
  while (taken <= 2 * limit) {
    ZResult result = stream->writeAsync(loop, chunk.data(), chunk.size(), accepted);
    if (result.failed()) {
      refused = result;
      break;
    }
    taken += chunk.size();
    ignoreResult(loop->run(0.001), "the test checks the outcome, not this call");
    ASSERT_LE(taken - stream->bytesWritten(), limit);
  }
  EXPECT_EQ(refused, kZResultSocketInProgress);
  EXPECT_LE(taken - stream->bytesWritten(), limit);
  EXPECT_GT(taken + chunk.size() - stream->bytesWritten(), limit);
  // Refused bytes are not queued, and their completion never runs.
  EXPECT_EQ(stream->writeAsync(loop, "refused", 7, recorder->completion(2)),
            kZResultSocketInProgress);

  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(
      loop,
      [&] {
        ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
        return in.size() >= filler + taken && !recorder->calls.empty();
      },
      30, 0.001));
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].id, 1);
  EXPECT_EQ(recorder->calls[0].result, kZResultOK);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), in.end() - chunk.size()));

  ASSERT_EQ(stream->writeAsync(loop, "again", 5, recorder->completion(2)), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return recorder->calls.size() == 2;
  }));
  ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
  EXPECT_EQ(in.size(), filler + taken + 5);
  EXPECT_EQ(std::string(in.end() - 5, in.end()), "again");
  EXPECT_EQ(recorder->calls[1].result, kZResultOK);
}

// One write larger than the bound is taken when nothing is queued (else a
// caller could never send it); nothing more is taken until it has gone.
// Queued bytes that nobody watches any more (the writer cancelled) are
// watched again by a refused write, so that a later try can fit.
TEST_F(ZSocketOutputStreamBoundTest, AWriteLargerThanTheBoundGoesAloneAndDrains) {
  const auto big = sstest::pattern(ZSocketOutputStream::kAsyncWriteLimit + 1, 4);
  ASSERT_EQ(stream->writeAsync(loop, big.data(), big.size(), recorder->completion(1)),
            kZResultOK);
  EXPECT_EQ(stream->writeAsync(loop, "x", 1, recorder->completion(2)), kZResultSocketInProgress);
  // An empty write adds no bytes: it is taken, and runs after the big one.
  EXPECT_EQ(stream->writeAsync(loop, nullptr, 0, recorder->completion(2)), kZResultOK);
  stream->cancelAsyncWrite();
  EXPECT_EQ(loop->sourceCount(), 0u);
  EXPECT_EQ(stream->writeAsync(loop, "x", 1, recorder->completion(2)), kZResultSocketInProgress);

  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(
      loop,
      [&] {
        ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
        return in.size() == big.size() && loop->sourceCount() == 0;
      },
      30, 0.001));
  EXPECT_TRUE(in == big);
  // The cancelled completions stay silent.
  EXPECT_TRUE(recorder->calls.empty());
  ASSERT_EQ(stream->writeAsync(loop, "x", 1, recorder->completion(2)), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return !recorder->calls.empty();
  }));
  EXPECT_EQ(recorder->calls[0].id, 2);
  EXPECT_EQ(in.size(), big.size() + 1);
}

// An owner with two writes waiting whose first completion lets go of it
// (it closes once its message is out): the second completion still runs
// on a live owner, which goes only after it. Both writes finish in one
// pass: the first after the writes, or a writability event when the
// socket was full.
TEST(ZSocketOutputStreamBasics, ACompletionReleasingItsOwnerLeavesTheNextOneALiveTarget) {
  class Closer : public ZObject {
   public:
    Closer(ZSmartPtr<Closer>* holder, std::vector<int>* log) : m_holder(holder), m_log(log) {}
    ~Closer() override { m_log->push_back(0); }
    void first(ZObject*, ZResult result) {
      m_log->push_back(result.succeeded() ? 1 : -1);
      *m_holder = nullptr;
    }
    void second(ZObject*, ZResult result) { m_log->push_back(result.succeeded() ? 2 : -2); }

   private:
    ZSmartPtr<Closer>* m_holder;
    std::vector<int>* m_log;
  };
  for (bool waitForWritability : {false, true}) {
    SCOPED_TRACE(waitForWritability ? "writability event" : "first pass");
    auto pair = sstest::pairOf(kZSocketFamilyLocal);
    ASSERT_TRUE(pair.client);
    ZSmartPtr<ZSocketOutputStream> stream;
    ZSocketOutputStream::create(stream, pair.client);
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    const uint64_t ahead = waitForWritability ? sstest::fill(pair.client) : 0;
    std::vector<int> log;
    ZSmartPtr<Closer> owner = new Closer(&owner, &log);
    ASSERT_EQ(stream->writeAsync(loop, "hello", 5, newSelector(owner.get(), &Closer::first)),
              kZResultOK);
    ASSERT_EQ(stream->writeAsync(loop, "world", 5, newSelector(owner.get(), &Closer::second)),
              kZResultOK);
    std::vector<uint8_t> in;
    EXPECT_TRUE(wztest::runUntil(
        loop,
        [&] {
          ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
          return log.size() == 3;
        },
        30, 0.001));
    EXPECT_EQ(log, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(in.size(), ahead + 10);
  }
}

// An owner hands a write, then withdraws it and lets go of itself on
// another thread while the loop's thread may be finishing that write: the
// completion either does not run or runs on a live owner. The timing
// varies from round to round to meet the loop's thread anywhere.
TEST(ZSocketOutputStreamBasics, WithdrawalAndReleaseOnAnotherThreadLeaveNoFreedTarget) {
  class Owner : public ZObject {
   public:
    explicit Owner(std::atomic<int>* calls) : m_calls(calls) {}
    void done(ZObject*, ZResult) { m_calls->fetch_add(m_step); }

   private:
    std::atomic<int>* m_calls;
    int m_step = 1;
  };
  auto pair = sstest::pairOf(kZSocketFamilyLocal);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketOutputStream> stream;
  ZSocketOutputStream::create(stream, pair.client);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  std::atomic<bool> stop{false};
  std::thread looper([&] {
    std::vector<uint8_t> in;
    while (!stop) {
      ignoreResult(loop->run(0.001), "the test checks the outcome, not this call");
      ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
      in.clear();
    }
  });
  std::atomic<int> calls{0};
  constexpr int kRounds = 5000;
  for (int round = 0; round < kRounds; ++round) {
    ZSmartPtr<Owner> owner = new Owner(&calls);
    ASSERT_EQ(stream->writeAsync(loop, "0123456789", 10, newSelector(owner.get(), &Owner::done)),
              kZResultOK);
    const auto until = Clock::now() + std::chrono::microseconds(round * 7 % 300);
    while (Clock::now() < until) {
    }
    stream->cancelAsyncWrite();
    owner = nullptr;
  }
  stop = true;
  looper.join();
  EXPECT_LE(calls.load(), kRounds);
}

TEST(ZSocketOutputStreamBasics, RefusesAnAsyncWriteWithoutALoop) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZSocketOutputStream> stream;
  ZSocketOutputStream::create(stream, pair.client);
  EXPECT_EQ(stream->writeAsync(nullptr, "x", 1, nullptr), kZResultFail);
  ZSmartPtr<ZSocketOutputStream> none;
  ZSocketOutputStream::create(none, nullptr);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  EXPECT_EQ(none->writeAsync(loop, "x", 1, nullptr), kZResultFail);
  EXPECT_EQ(none->write("x", 1), kZResultFail);
}

// A queue holding even one byte takes no write that would pass the bound
// with it.
TEST_F(ZSocketOutputStreamBoundTest, OneQueuedByteCountsAgainstTheBound) {
  sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync(loop, "x", 1, nullptr), kZResultOK);
  const auto rest = sstest::pattern(ZSocketOutputStream::kAsyncWriteLimit, 5);
  EXPECT_EQ(stream->writeAsync(loop, rest.data(), rest.size(), recorder->completion(1)),
            kZResultSocketInProgress);
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_TRUE(recorder->calls.empty());
}

// After cancel an asynchronous write is refused at once; its completion
// never runs.
TEST_P(ZSocketOutputStreamTest, AsyncWriteAfterCancelIsRefused) {
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(stream->writeAsync(loop, "late", 4, recorder->completion(1)).failed());
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_TRUE(recorder->calls.empty());
}

// The same completion handed again covers the later bytes too: it runs
// once they have all gone, not when the first write's bytes have.
TEST_P(ZSocketOutputStreamTest, TheSameCompletionAgainWaitsForTheLaterBytes) {
  sstest::fill(pair.client);
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> same = recorder->completion(1);
  ASSERT_EQ(stream->writeAsync(loop, "a", 1, same), kZResultOK);
  const auto big = sstest::pattern(4u << 20, 6);
  ASSERT_EQ(stream->writeAsync(loop, big.data(), big.size(), same), kZResultOK);
  std::vector<uint8_t> in;
  uint64_t writtenAtCall = 0;
  ASSERT_TRUE(wztest::runUntil(
      loop,
      [&] {
        ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
        if (recorder->calls.empty()) return false;
        writtenAtCall = stream->bytesWritten();
        return true;
      },
      30, 0.001));
  EXPECT_EQ(writtenAtCall, 1 + big.size());
  EXPECT_EQ(recorder->calls.size(), 1u);
}

}  // namespace
