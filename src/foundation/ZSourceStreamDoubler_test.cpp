/*
 * Checks that a doubler passes its source's reads through unchanged and later hands out the same
 * bytes from its copy. The tests wrap a scripted source, or a small one of their own, through
 * create() and call read(), which alone adds bytes to the copy. They then take from the copy and
 * compare the two sides. The codes matter as much as the bytes: an end, failure or cancel recorded
 * by the doubler shows on the copy's side once the copied bytes are gone.
 */
#include "foundation/ZSourceStreamDoubler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "foundation/ZStreamTesting.h"

namespace {

// Everything the doubler's copy holds now.
std::string takeAllCopied(ZSourceStreamDoubler* doubler) {
  std::string out;
  char chunk[64];
  // The loop stops at the first code other than OK, whether the copy is just empty or the source
  // has ended, and that code is lost here. Tests that care about it call takeCopied() once more.
  // An OK answer brings at least one byte, so the loop cannot spin.
  uint64_t count = 0;
  while (doubler->takeCopied(chunk, sizeof chunk, &count) == kZResultOK) out.append(chunk, count);
  return out;
}

TEST(ZSourceStreamDoublerTest, AnswersItsNames) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  ASSERT_TRUE(doubler);
  EXPECT_STREQ(doubler->className(), "ZSourceStreamDoubler");
  EXPECT_NE(zCast<ZInputStream>(static_cast<ZObject*>(doubler.get())), nullptr);
  ZSmartPtr<ZSourceStreamDoubler> none;
  ZSourceStreamDoubler::create(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZSourceStreamDoublerTest, PassesReadsThroughAndCopiesExactlyWhatWasRead) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  char bytes[8];
  // Starts at 5 so that the zero below proves the doubler stored a count. The scripted source
  // leaves the count alone when it has nothing, so the zero comes from the doubler's own local
  // variable.
  uint64_t count = 5;
  EXPECT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), kZResultSocketEmpty);

  source->push("hello world");
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(0)), 0);
  // Takes 5 of the 11 bytes; the source keeps " world" at the front of its chunk for the next
  // read.
  ASSERT_EQ(int32_t(doubler->read(bytes, 5, &count)), 0);
  EXPECT_EQ(std::string(bytes, count), "hello");
  // Bytes still in the source are not in the copy.
  EXPECT_EQ(takeAllCopied(doubler), "hello");
  ASSERT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), 0);
  EXPECT_EQ(std::string(bytes, count), " world");
  EXPECT_EQ(takeAllCopied(doubler), " world");
  // 5 + 6 bytes read from the source; taking bytes out of the copy does not change this total.
  EXPECT_EQ(doubler->bytesRead(), 11u);
}

// The copy is handed out in the pieces asked for, never more.
TEST(ZSourceStreamDoublerTest, TakesNoMoreThanAskedFromTheCopy) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  source->push("hello world");
  char bytes[16];
  uint64_t count = 0;
  ASSERT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), 0);
  std::string taken;
  // The first three takes move the start of the copy to 4, 5 and 8. The last asks for 16 but gets
  // the 3 bytes left, which empties the copy and resets its start to 0.
  for (uint64_t size : {4, 1, 3, 16}) {
    std::vector<char> piece(size);
    ASSERT_EQ(int32_t(doubler->takeCopied(piece.data(), size, &count)), 0) << taken;
    EXPECT_EQ(count, std::min<uint64_t>(size, 11 - taken.size()));
    taken.append(piece.data(), count);
  }
  EXPECT_EQ(taken, "hello world");
  // Nothing has ended the source, so an emptied copy answers "nothing now" rather than an end.
  EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), kZResultSocketEmpty);
}

TEST(ZSourceStreamDoublerTest, EndAndFailureOfTheSourceReachTheCopyOnceDrained) {
  struct Case {
    const char* name;
    bool fail;
    int32_t expected;
  };
  const Case cases[] = {{"end", false, kZResultEOF}, {"failure", true, kZResultSocketReset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
    ZSmartPtr<ZSourceStreamDoubler> doubler;
    ZSourceStreamDoubler::create(doubler, source);
    source->push("xy");
    char bytes[8];
    uint64_t count = 0;
    ASSERT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), 0);
    if (c.fail)
      source->fail(c.expected);
    else
      source->finish();
    // This read brings no bytes, just the code, which the doubler records while "xy" still waits
    // in the copy.
    EXPECT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), c.expected);
    // Copied bytes are looked at before the recorded end, so the answer is still 0.
    EXPECT_EQ(int32_t(doubler->waitForCopied(0, nullptr)), 0);
    EXPECT_EQ(takeAllCopied(doubler), "xy");
    EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), c.expected);
    // With the end recorded and the copy empty, the wait returns at once instead of using its five
    // seconds.
    EXPECT_EQ(int32_t(doubler->waitForCopied(5, nullptr)), c.expected);
  }
}

TEST(ZSourceStreamDoublerTest, CancelReachesTheSource) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  ignoreResult(doubler->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(source->isCancelled());
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(5)), kZResultCancelled);
  char byte;
  EXPECT_EQ(int32_t(doubler->read(&byte, 1, nullptr)), kZResultCancelled);
  // cancel() recorded its code as the end of the copy, so even a wait without a reader to check
  // returns immediately.
  EXPECT_EQ(int32_t(doubler->waitForCopied(5, nullptr)), kZResultCancelled);
}

// A wait that found nothing is no end: the end that comes later still
// reaches the copy. Once it has, a cancel does not replace it.
TEST(ZSourceStreamDoublerTest, AnEmptyWaitIsNoEndAndTheFirstEndCounts) {
  // Answers its wait with the code while nothing is queued.
  class EmptyWait : public ZScriptedInputStream {
   public:
    int32_t empty = kZResultSocketEmpty;
    bool ended = false;
    ZResult waitForDataWithTimeout(double seconds) override {
      // Skips the scripted wait until ended is set, so that the time-out code, which that wait
      // does not return, can be tried as well.
      if (!ended) return ZResult(empty);
      return ZScriptedInputStream::waitForDataWithTimeout(seconds);
    }
  };
  for (int32_t empty : {kZResultSocketEmpty, kZResultTimeout}) {
    SCOPED_TRACE(empty);
    ZSmartPtr<EmptyWait> source(new EmptyWait());
    source->empty = empty;
    ZSmartPtr<ZSourceStreamDoubler> doubler;
    ZSourceStreamDoubler::create(doubler, source);
    EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(0)), empty);
    // Had the empty wait been recorded as an end, the time-out case would answer its own code
    // here.
    EXPECT_EQ(int32_t(doubler->waitForCopied(0, nullptr)), kZResultSocketEmpty);
    source->ended = true;
    source->finish();
    char byte;
    EXPECT_EQ(int32_t(doubler->read(&byte, 1, nullptr)), kZResultEOF);
    ignoreResult(doubler->cancel(), "only the cancellation matters here");
    // cancel() tries to record its code too, but the end noted by the read above is kept. Taking
    // from the copy does not look at the doubler's cancel flag, so the end shows through.
    EXPECT_EQ(int32_t(doubler->takeCopied(&byte, 1, nullptr)), kZResultEOF);
    EXPECT_EQ(int32_t(doubler->waitForCopied(0, nullptr)), kZResultEOF);
  }
}

// A waiter for the copy wakes for a single byte and for the end.
TEST(ZSourceStreamDoublerTest, AWaiterWakesForOneByteAndForTheEnd) {
  using namespace std::chrono_literals;
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  char byte;
  // The byte has to come first: a recorded end stays, and a later waiter would then return without
  // waiting.
  for (bool end : {false, true}) {
    SCOPED_TRACE(end);
    // An hour is far longer than the test should run, so a prompt return means the waiter was
    // woken rather than timed out.
    auto waited = std::async(std::launch::async,
                             [&] { return int32_t(doubler->waitForCopied(3600, nullptr)); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    if (end)
      source->finish();
    else
      source->push("z");
    // Pushing or finishing does not by itself wake the waiter; this read does, by adding the byte
    // or recording the end and then broadcasting.
    EXPECT_EQ(doubler->read(&byte, 1, nullptr), end ? kZResultEOF : kZResultOK);
    EXPECT_EQ(waited.get(), end ? kZResultEOF : 0);
    // Empties the copy, so that the second round's waiter really has to wait.
    if (!end) EXPECT_EQ(takeAllCopied(doubler), "z");
  }
}

// A source that answers more than it was asked for, or bytes with a
// failure: the caller and the copy still see the same bytes, and never
// more than the caller's buffer holds.
TEST(ZSourceStreamDoublerTest, CallerAndCopyAgreeWhatEverTheSourceClaims) {
  class Claiming : public ZInputStream {
   public:
    int32_t result = kZResultOK;
    uint64_t extra = 0;
    const char* className() const override { return "Claiming"; }
    ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      // Writes no more than length bytes even when the count claims more, so the buffer is not
      // overrun by the source itself.
      std::memset(buffer, 'c', length);
      *bytesRead = length + extra;
      return ZResult(result);
    }
  };
  // With a buffer of 4, the first case claims 4 + 8 = 12 bytes and the doubler cuts that to 4; the
  // second gives 4 bytes along with a failure.
  struct Case {
    const char* name;
    int32_t result;
    uint64_t extra;
  } cases[] = {{"more than asked", kZResultOK, 8}, {"bytes with a failure", kZResultIncomplete, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<Claiming> source(new Claiming());
    source->result = c.result;
    source->extra = c.extra;
    ZSmartPtr<ZSourceStreamDoubler> doubler;
    ZSourceStreamDoubler::create(doubler, source);
    std::vector<char> buffer(4);
    // A value above the buffer's size, so that a count left unset fails the check below.
    uint64_t count = 99;
    EXPECT_EQ(int32_t(doubler->read(buffer.data(), buffer.size(), &count)), c.result);
    EXPECT_LE(count, buffer.size());
    EXPECT_EQ(takeAllCopied(doubler), std::string(count, 'c'));
    EXPECT_EQ(doubler->bytesRead(), count);
  }
}

// The last bytes may come together with the end or a failure: the caller
// gets them, as the base's full read would, and so does the replay, before
// the reason the source stopped.
TEST(ZSourceStreamDoublerTest, BytesThatComeWithTheEndOrAFailureAreKept) {
  for (int32_t code : {int32_t(kZResultEOF), int32_t(kZResultSocketReset)}) {
    SCOPED_TRACE(code);
    ZSmartPtr<ZLastBytesInputStream> source(new ZLastBytesInputStream(code));
    ZSmartPtr<ZSourceStreamDoubler> doubler;
    ZSourceStreamDoubler::create(doubler, source);
    char bytes[8] = {};
    uint64_t count = 0;
    // Asks for 8 bytes, but the source hands over 3 together with the code.
    EXPECT_EQ(int32_t(doubler->readFully(bytes, sizeof bytes, &count)), code);
    EXPECT_EQ(std::string(bytes, count), "end");
    EXPECT_EQ(doubler->bytesRead(), 3u);
    // The code is already recorded, yet the three copied bytes are announced first.
    EXPECT_EQ(int32_t(doubler->waitForCopied(0, nullptr)), 0);
    EXPECT_EQ(takeAllCopied(doubler), "end");
    EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), code);
  }
}

}  // namespace
