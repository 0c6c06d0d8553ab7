/*
 * Drives a replay stream against a scripted source with the doubler between them. Bytes pushed
 * into the source reach the replay only after someone reads them from the doubler, so the tests
 * control both ends and watch when the replay waits, wakes, ends or is cancelled.
 */
#include "foundation/ZDoublerInputStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "foundation/ZSourceStreamDoubler.h"
#include "foundation/ZStreamBufferTesting.h"

namespace {

using namespace std::chrono_literals;

using namespace buffertest;

// The chain under test: source, then the doubler reading it, then the replay of what the doubler
// read.
struct Fixture {
  ZSmartPtr<ZScriptedInputStream> source{new ZScriptedInputStream()};
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSmartPtr<ZDoublerInputStream> replay;
  Fixture() {
    ZSourceStreamDoubler::create(doubler, source);
    ZDoublerInputStream::create(replay, doubler);
  }
};

TEST(ZDoublerInputStreamTest, AnswersItsNames) {
  Fixture f;
  ASSERT_TRUE(f.replay);
  EXPECT_STREQ(f.replay->className(), "ZDoublerInputStream");
  EXPECT_NE(zCast<ZInputStream>(static_cast<ZObject*>(f.replay.get())), nullptr);
  ZSmartPtr<ZDoublerInputStream> none;
  ZDoublerInputStream::create(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZDoublerInputStreamTest, ReplaysWhatTheFirstReaderTookWhileItReads) {
  Fixture f;
  const std::string bytes = randomBytes(3 << 20, 1);
  // Three threads work at once: this one feeds the source, the asynchronous task drains the
  // replay, and the test's own thread drains the doubler. The replay can reach its end only
  // because the doubler is read to its own.
  std::thread feeder([&] { feedInPieces(f.source, bytes, 2, 4000); });
  std::string first, second;
  auto replayed = std::async(std::launch::async,
                             [&] { return int32_t(drain(f.replay, second, 3, 3000)); });
  EXPECT_EQ(int32_t(drain(f.doubler, first, 4, 3000)), kZResultEOF);
  feeder.join();
  ASSERT_EQ(replayed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(replayed.get(), kZResultEOF);
  EXPECT_TRUE(first == bytes);
  EXPECT_TRUE(second == bytes);
  EXPECT_EQ(f.replay->bytesRead(), bytes.size());
}

TEST(ZDoublerInputStreamTest, WaitsForTheFirstReaderAndAnswersAtOnceWhenAsked) {
  Fixture f;
  EXPECT_EQ(int32_t(f.replay->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  char bytes[16];
  // Preset to 3 so that the 0 checked below proves read() stores a count even when nothing waits.
  uint64_t count = 3;
  EXPECT_EQ(int32_t(f.replay->read(bytes, sizeof bytes, &count)), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);

  // Bytes in the source are not replayed before the doubler has read them.
  f.source->push("abcdef");
  EXPECT_EQ(int32_t(f.replay->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(f.replay->waitForDataWithTimeout(30)); });
  // Still waiting after 50 ms although the source holds six bytes, since the doubler has read none
  // of them.
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  // Reading four of the six bytes ends the wait, and the replay then yields just "abcd" although
  // its buffer has room for 16.
  ASSERT_EQ(int32_t(f.doubler->read(bytes, 4, &count)), 0);
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  ASSERT_EQ(int32_t(f.replay->read(bytes, sizeof bytes, &count)), 0);
  EXPECT_EQ(std::string(bytes, count), "abcd");
}

TEST(ZDoublerInputStreamTest, CancelWakesAWaiter) {
  Fixture f;
  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(f.replay->waitForDataWithTimeout(30)); });
  // Makes it likely that the task is already waiting when cancel() comes; the wait of 30 seconds
  // is far longer than the 10 allowed for waking.
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  ignoreResult(f.replay->cancel(), "only the cancellation matters here");
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), kZResultCancelled);
  char byte;
  // Cancellation outlasts the wait it ended: a later read() answers it too, here with no place for
  // the count.
  EXPECT_EQ(int32_t(f.replay->read(&byte, 1, nullptr)), kZResultCancelled);
  // The doubler itself goes on.
  f.source->push("z");
  uint64_t count = 0;
  EXPECT_EQ(int32_t(f.doubler->read(&byte, 1, &count)), 0);
  EXPECT_EQ(count, 1u);
}

}  // namespace
