/*
 * Drives the blocking, collecting and polling calls of ZInputStream against streams whose answers
 * each test decides. Most tests script a stream with push, finish and fail, then check the result,
 * the byte count and the content. Where the sequence of waits matters, a small subclass answers
 * waits and reads itself and can record how often and for how long it was asked to wait. Counts
 * often start at an odd value such as 99 or 77, so that a written count can be told from one left
 * alone.
 */
#include "foundation/ZInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZWakeEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

ZSmartPtr<ZScriptedInputStream> makeStream() {
  return ZSmartPtr<ZScriptedInputStream>(new ZScriptedInputStream);
}

// A stream whose wait and read the test answers.
class Steered : public ZInputStream {
 public:
  // A callback must be set before a call that reaches it, since an empty std::function throws when
  // called. Tests that only wait leave onRead unset.
  std::function<ZResult()> onWait;
  std::function<ZResult(void*, uint64_t, uint64_t*)> onRead;
  int waits = 0;
  // Starts at -1, so that a recorded 0 can only come from a real wait of zero seconds.
  double lastSeconds = -1;
  ZResult waitForDataWithTimeout(double seconds) override {
    // Counted before the callback runs, so onWait sees the number of the wait it is answering, 1
    // for the first.
    ++waits;
    lastSeconds = seconds;
    return onWait();
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    return onRead(buffer, length, bytesRead);
  }
};

TEST(ZInputStreamTest, CastAnswersBaseAndInterfaceNames) {
  auto stream = makeStream();
  ZInputStream* self = stream.get();
  // Each cast starts from the ZObject pointer and is compared with a static upcast, so an
  // interface that lies at another address within the object must come back with its pointer
  // adjusted.
  EXPECT_EQ(zCast<ZInputStream>(static_cast<ZObject*>(self)), self);
  EXPECT_EQ(zCast<ZStream>(static_cast<ZObject*>(self)), static_cast<ZStream*>(self));
  EXPECT_EQ(zCast<ZObject>(static_cast<ZObject*>(self)), static_cast<ZObject*>(self));
  EXPECT_EQ(zCast<MCancellable>(static_cast<ZObject*>(self)), static_cast<MCancellable*>(self));
  EXPECT_EQ(zCast<MRunLoopSourcePoll>(static_cast<ZObject*>(self)), static_cast<MRunLoopSourcePoll*>(self));
  EXPECT_EQ(zCast<MRunLoopSource>(static_cast<ZObject*>(self)),
            static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(self)));
  // An interface the stream does not implement answers null.
  EXPECT_EQ(zCast<MRunLoopSourceNative>(static_cast<ZObject*>(self)), nullptr);
}

TEST(ZInputStreamTest, ZeroLengthReadFullyReadsNothing) {
  auto stream = makeStream();
  uint64_t count = 99;
  // The null buffer is allowed because nothing is stored; the count is still written, from 99 to
  // 0, and the stream sees no read.
  EXPECT_EQ(stream->readFully(nullptr, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream->reads(), 0);
}

TEST(ZInputStreamTest, ReadFullyCollectsChunksArrivingLater) {
  auto stream = makeStream();
  stream->push("abc");
  // The chunks may arrive before or during the call, and the outcome is the same: one thread
  // pushes them in order, and 3 + 4 + 3 bytes fill the buffer of 10 exactly.
  std::thread feeder([&] {
    stream->push("defg");
    stream->push("hij");
  });
  char buffer[10];
  uint64_t count = 0;
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultOK);
  feeder.join();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
}

TEST(ZInputStreamTest, ReadFullyAtEndReportsThePartialCount) {
  auto stream = makeStream();
  stream->push("xyz");
  stream->finish();
  char buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 3u);
}

TEST(ZInputStreamTest, ReadFullyTimesOutFromTheStartOfTheCall) {
  struct Case {
    double timeout;
    double atLeast;
  };
  // A zero time-out still takes what has already arrived, so both cases count the 2 bytes of "ab"
  // out of 4. The 2 seconds of slack on the upper bound are for slow machines.
  for (const Case& c : {Case{0.0, 0.0}, Case{0.3, 0.3}}) {
    auto stream = makeStream();
    stream->setTimeout(c.timeout);
    stream->push("ab");
    char buffer[4];
    uint64_t count = 0;
    auto begin = Clock::now();
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultTimeout);
    double took = secondsSince(begin);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 2.0);
    EXPECT_EQ(count, 2u);
  }
}

TEST(ZInputStreamTest, ReadFullyStopsWhenCancelledAndLeavesTheCount) {
  auto stream = makeStream();
  // Far longer than the 10 seconds allowed below, so a quick return can only come from the
  // cancellation and not from the time-out.
  stream->setTimeout(30);
  // Spins until the first read, so that the cancellation arrives when readFully is already under
  // way and not before it starts.
  std::thread canceller([&] {
    while (stream->reads() == 0) std::this_thread::yield();
    // Cancelled through the interface, as a thread does.
    ignoreResult(zCast<MCancellable>(static_cast<ZObject*>(stream.get()))->cancel(),
                 "only the cancellation matters here");
  });
  char buffer[4];
  uint64_t count = 77;
  auto begin = Clock::now();
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultCancelled);
  canceller.join();
  EXPECT_LT(secondsSince(begin), 10.0);
  // A cancelled call leaves the caller's count as it was, here 77, while a time-out or the end
  // reports the bytes that came.
  EXPECT_EQ(count, 77u);
  EXPECT_TRUE(stream->isCancelled());
}

TEST(ZInputStreamTest, ReadFullyPassesAStreamFailureThrough) {
  auto stream = makeStream();
  stream->fail(kZResultSocketReset);
  char buffer[4];
  // The count pointer is optional: null is passed here, and the failure still comes back.
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, nullptr), kZResultSocketReset);
}

// A stream may deliver bytes with its failure (a decoder whose input ends
// inside a frame): they are in the caller's buffer and count.
TEST(ZInputStreamTest, ReadFullyCountsBytesDeliveredWithAFailure) {
  class Cut : public ZInputStream {
   public:
    const char* className() const override { return "Cut"; }
    ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      const uint64_t n = length < 5 ? length : 5;
      std::memcpy(buffer, "hello", size_t(n));
      *bytesRead = n;
      return kZResultIncomplete;
    }
  };
  ZSmartPtr<Cut> stream(new Cut);
  char buffer[8];
  uint64_t count = 0;
  // The read hands over 5 of the 8 bytes together with its failure. Adding to the count only after
  // a successful read would report 0 here.
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultIncomplete);
  EXPECT_EQ(count, 5u);
}

TEST(ZInputStreamTest, ReadToEndCollectsEverything) {
  auto stream = makeStream();
  std::string big(5000, 'q');
  // The last byte differs from the rest, so a chunk cut short or joined at the wrong place shows
  // in the comparison of all 5004 bytes.
  big[4999] = 'z';
  stream->push(big);
  stream->push("tail");
  stream->finish();
  ZSmartPtr<ZMutableData> data;
  stream->readToEnd(data);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
            big + "tail");
}

TEST(ZInputStreamTest, ReadToEndOfAnEndedStreamIsEmptyNotNull) {
  auto stream = makeStream();
  stream->finish();
  ZSmartPtr<ZMutableData> data;
  stream->readToEnd(data);
  // Null is kept for failure, so callers can tell a stream that ended without data from one that
  // broke.
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length(), 0u);
}

TEST(ZInputStreamTest, ReadToEndFailsOnTimeoutOrFailure) {
  auto quiet = makeStream();
  quiet->setTimeout(0);
  quiet->push("some");
  ZSmartPtr<ZMutableData> data;
  // Sets the pointer first, so that the null checked afterwards must have been written by
  // readToEnd. The bytes of "some" that did arrive are dropped with it.
  ZMutableData::data(data);
  quiet->readToEnd(data);
  EXPECT_FALSE(data);

  auto broken = makeStream();
  broken->fail(kZResultFail);
  ZMutableData::data(data);
  broken->readToEnd(data);
  EXPECT_FALSE(data);
}

TEST(ZInputStreamTest, PollMapsTheWaitToEventBits) {
  auto stream = makeStream();
  // An input stream is never writable: asking for that answers an error both now, while it is
  // empty, and below, when data is there.
  EXPECT_EQ(stream->poll(kZRunLoopEventWritable), kZRunLoopEventError);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventNone);
  stream->push("x");
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventReadable);
  EXPECT_EQ(stream->poll(kZRunLoopEventWritable), kZRunLoopEventError);
  char c;
  // Takes the only byte, so that the next poll meets the end rather than data.
  EXPECT_EQ(stream->read(&c, 1, nullptr), kZResultOK);
  stream->finish();
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventEnd);
  // The failure is set after the end and takes its place in the answer.
  stream->fail(kZResultSocketReset);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventError);
}

// A run loop's poll must not block: it only looks.
TEST(ZInputStreamTest, PollDoesNotWait) {
  ZSmartPtr<Steered> stream(new Steered);
  // Only the wait is answered; a poll that tried to read would throw on the empty onRead.
  stream->onWait = [] { return ZResult(kZResultSocketEmpty); };
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventNone);
  EXPECT_EQ(stream->waits, 1);
  EXPECT_EQ(stream->lastSeconds, 0.0);
}

// A stream that cannot sleep on the wake's descriptor looks at the wake
// between short waits: a wake ends the wait, whether it came before or
// during it; data, the end of the time or a failure end it as the plain
// wait would.
TEST(ZInputStreamTest, WaitOrWakeLooksAtTheWakeBetweenShortWaits) {
  // A wake and an expired time both answer kZResultSocketEmpty, so the number of waits is what
  // tells them apart: 0 when woken before, 3 when woken in the third wait, 1 when there was no
  // time to begin with.
  struct Case {
    const char* name;
    bool wokenBefore;
    // Woken during this wait (0: never).
    int wakeInWait;
    int32_t waitAnswer;
    double seconds;
    int32_t expected;
    int waits;
  } cases[] = {
      {"woken before", true, 0, kZResultSocketEmpty, -1, kZResultSocketEmpty, 0},
      {"woken while waiting without limit", false, 3, kZResultSocketEmpty, -1,
       kZResultSocketEmpty, 3},
      {"data", false, 0, kZResultOK, 60, kZResultOK, 1},
      {"end", false, 0, kZResultEOF, 60, kZResultEOF, 1},
      {"failure", false, 0, kZResultSocketReset, 60, kZResultSocketReset, 1},
      {"no time", false, 0, kZResultSocketEmpty, 0, kZResultSocketEmpty, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZWakeEvent wake;
    ASSERT_EQ(wake.open(), kZResultOK);
    if (c.wokenBefore) ignoreResult(wake.wake(), "the test checks what the waiter saw");
    ZSmartPtr<Steered> stream(new Steered);
    double longest = 0;
    stream->onWait = [&] {
      longest = std::max(longest, stream->lastSeconds);
      // Wakes from inside the wait, which still answers empty; the waiter has to find the wake
      // when it looks again, before a fourth wait.
      if (stream->waits == c.wakeInWait)
        ignoreResult(wake.wake(), "the test checks what the waiter saw");
      return ZResult(c.waitAnswer);
    };
    EXPECT_EQ(stream->waitForDataOrWake(c.seconds, wake), c.expected);
    EXPECT_EQ(stream->waits, c.waits);
    // No single wait may exceed 10 ms, because a wake that comes during one goes unnoticed until
    // it returns.
    EXPECT_LE(longest, 0.01);
    // The wake is still pending after the call, so the wait looks at it without consuming it.
    EXPECT_EQ(wake.pending(), c.wokenBefore || c.wakeInWait > 0);
  }
}

TEST(ZInputStreamTest, WaitForDataUsesTheStreamTimeout) {
  auto stream = makeStream();
  EXPECT_EQ(stream->timeout(), 60.0);
  stream->setTimeout(0.2);
  EXPECT_EQ(stream->timeout(), 0.2);
  auto begin = Clock::now();
  // An expired wait answers kZResultSocketEmpty, whereas readFully turns the same situation into
  // kZResultTimeout.
  EXPECT_EQ(stream->waitForData(), kZResultSocketEmpty);
  EXPECT_GE(secondsSince(begin), 0.2);
}

TEST(ZInputStreamTest, BaseHasNoRunLoopSourceAndCountsNothing) {
  // Overrides just the wait and the read, so everything checked below is the base class's own
  // behaviour.
  class Bare : public ZInputStream {
   public:
    ZResult waitForDataWithTimeout(double) override { return kZResultEOF; }
    ZResult read(void*, uint64_t, uint64_t*) override { return kZResultEOF; }
  };
  ZSmartPtr<Bare> bare(new Bare);
  ZSmartPtr<MRunLoopSource> source;
  bare->runLoopSource(source);
  EXPECT_FALSE(source);
  EXPECT_EQ(bare->bytesRead(), 0u);
  EXPECT_FALSE(bare->isCancelled());
  // The base's cancel needs no help from the subclass: it succeeds and sets the flag that
  // isCancelled reports.
  EXPECT_EQ(bare->cancel(), kZResultOK);
  EXPECT_TRUE(bare->isCancelled());
}

// A chunk longer than what is left is not asked for: the rest stays in the
// stream.
TEST(ZInputStreamTest, ReadFullyNeverAsksForMoreThanIsLeft) {
  auto stream = makeStream();
  stream->push("abc");
  stream->push("defghijklmnop");
  std::vector<char> buffer(10);
  uint64_t count = 0;
  // Takes "abc" and then 7 of the 13 bytes in the second chunk, which leaves the 6 bytes of
  // "klmnop" for the plain read below.
  EXPECT_EQ(stream->readFully(buffer.data(), buffer.size(), &count), kZResultOK);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcdefghij");
  char rest[16];
  ASSERT_EQ(stream->read(rest, sizeof rest, &count), kZResultOK);
  EXPECT_EQ(std::string(rest, count), "klmnop");
}

// A wait may come back empty before the time-out (a wake-up that brought
// no whole unit): the call waits on, each wait for what is left of the
// time-out rather than polling.
TEST(ZInputStreamTest, ReadFullyWaitsOnAfterAnEmptyWakeUp) {
  ZSmartPtr<Steered> stream(new Steered);
  stream->setTimeout(30);
  // The first two waits come back empty and the third reports data. Each must be given more than 0
  // and at most the 30 seconds of the whole time-out.
  stream->onWait = [&] {
    EXPECT_GT(stream->lastSeconds, 0.0) << stream->waits;
    EXPECT_LE(stream->lastSeconds, 30.0) << stream->waits;
    return stream->waits < 3 ? kZResultSocketEmpty : kZResultOK;
  };
  stream->onRead = [&](void* buffer, uint64_t length, uint64_t* bytesRead) -> ZResult {
    // However early readFully tries to read, nothing comes before the third wait.
    if (stream->waits < 3) return kZResultSocketEmpty;
    std::memset(buffer, 'w', size_t(length));
    *bytesRead = length;
    return kZResultOK;
  };
  char buffer[4];
  uint64_t count = 0;
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(count, 4u);
  // Exactly three waits: none was skipped after an empty wake-up, and none was added once the data
  // had come.
  EXPECT_EQ(stream->waits, 3);
}

TEST(ZInputStreamTest, ReadFullyPassesAFailedWaitThrough) {
  for (int32_t code : {kZResultSocketReset, kZResultEOF}) {
    ZSmartPtr<Steered> stream(new Steered);
    stream->onWait = [&] { return ZResult(code); };
    stream->onRead = [](void*, uint64_t, uint64_t*) { return ZResult(kZResultSocketEmpty); };
    char buffer[4];
    // Unlike a cancelled call, a failed wait does write the count: 9 becomes 0, as no byte
    // arrived.
    uint64_t count = 9;
    EXPECT_EQ(int32_t(stream->readFully(buffer, sizeof buffer, &count)), code);
    EXPECT_EQ(count, 0u);
  }
}

// A wait may answer OK when only the end is left to read: the end the read
// then answers closes the data, and a failing read drops it.
TEST(ZInputStreamTest, ReadToEndWhenTheWaitAnswersOKAtTheEnd) {
  for (int32_t last : {kZResultEOF, kZResultSocketReset}) {
    ZSmartPtr<Steered> stream(new Steered);
    int reads = 0;
    stream->onWait = [] { return ZResult(kZResultOK); };
    stream->onRead = [&](void* buffer, uint64_t, uint64_t* bytesRead) -> ZResult {
      // The first read delivers "abc"; each later one answers the end or the failure under test,
      // although the wait keeps answering OK.
      if (reads++ > 0) return ZResult(last);
      std::memcpy(buffer, "abc", 3);
      *bytesRead = 3;
      return kZResultOK;
    };
    ZSmartPtr<ZMutableData> data;
    ZMutableData::data(data);
    stream->readToEnd(data);
    if (last == kZResultEOF) {
      ASSERT_TRUE(data);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "abc");
    } else {
      // The three bytes already collected are given up too: a failure leaves no partial data
      // behind.
      EXPECT_FALSE(data);
    }
  }
}

}  // namespace
