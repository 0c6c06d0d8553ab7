/*
 * Drives the buffer from a scripted source whose data, end and failures the tests decide. They
 * check the result codes together with the bytes around the minimum fill, the end of the source,
 * failures and cancellation. Two tests add a second thread, one to feed a long stream and one to
 * sit in a wait while it is cancelled.
 */
#include "foundation/ZSourceStreamBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "foundation/ZStreamBufferTesting.h"

namespace {

using namespace std::chrono_literals;

using namespace buffertest;

// A scripted source and a buffer reading from it. Tests push into source directly and see the
// effect through buffer.
struct Fixture {
  ZSmartPtr<ZScriptedInputStream> source{new ZScriptedInputStream()};
  ZSmartPtr<ZSourceStreamBuffer> buffer;
  explicit Fixture(uint64_t capacity) { ZSourceStreamBuffer::create(buffer, source, capacity); }

  // One read: its result and the bytes it gave.
  std::pair<int32_t, std::string> readOnce(uint64_t length = 1000) {
    std::string bytes(length, '\0');
    uint64_t count = 0;
    ZResult r = buffer->read(bytes.data(), length, &count);
    // Cut to the reported count, so comparing the pair checks the result, the length and the
    // content at once.
    bytes.resize(count);
    return {int32_t(r), bytes};
  }
};

TEST(ZSourceStreamBufferTest, AnswersItsNames) {
  Fixture f(64);
  ASSERT_TRUE(f.buffer);
  EXPECT_STREQ(f.buffer->className(), "ZSourceStreamBuffer");
  EXPECT_NE(zCast<ZInputStream>(static_cast<ZObject*>(f.buffer.get())), nullptr);
  EXPECT_EQ(f.buffer->minimumFill(), 1u);
  ZSmartPtr<ZSourceStreamBuffer> none;
  ZSourceStreamBuffer::create(none, nullptr, 64);
  EXPECT_FALSE(none);
}

TEST(ZSourceStreamBufferTest, HandsOutBytesOnlyOnceTheMinimumFillIsBuffered) {
  Fixture f(64);
  f.buffer->setMinimumFill(10);
  EXPECT_EQ(f.readOnce(), std::make_pair(int32_t(kZResultSocketEmpty), std::string()));
  f.source->push("12345");
  EXPECT_EQ(f.readOnce(), std::make_pair(int32_t(kZResultSocketEmpty), std::string()));
  // Five bytes are already in the ring, but that is short of ten, so the wait goes on to the
  // source, which has nothing more.
  EXPECT_EQ(int32_t(f.buffer->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  f.source->push("67890abc");
  EXPECT_EQ(int32_t(f.buffer->waitForDataWithTimeout(0)), 0);
  // Filling stops at the minimum; what it got is handed out in one piece.
  EXPECT_EQ(f.readOnce(), std::make_pair(0, std::string("1234567890abc")));
  EXPECT_EQ(f.buffer->bytesRead(), 13u);
}

TEST(ZSourceStreamBufferTest, MinimumFillIsKeptWithinTheCapacity) {
  Fixture f(16);
  f.buffer->setMinimumFill(1000);
  // 16 is already a power of two, so the ring's capacity is exactly what was asked for.
  EXPECT_EQ(f.buffer->minimumFill(), 16u);
  f.buffer->setMinimumFill(0);
  EXPECT_EQ(f.buffer->minimumFill(), 1u);
  // A full ring always satisfies the minimum, so a large source is read.
  f.buffer->setMinimumFill(1000);
  const std::string bytes = randomBytes(100, 1);
  f.source->push(bytes);
  f.source->finish();
  std::string received;
  for (int i = 0; i < 100 && received.size() < bytes.size(); ++i) {
    // The ring is topped up to 16 before each read until the source runs out. Fourteen reads of 7
    // give 98 bytes and a fifteenth gives the last 2; as 7 does not divide 16, pieces also cross
    // the ring's end. The limit of 100 passes only stops a test that makes no progress.
    auto [r, piece] = f.readOnce(7);
    ASSERT_EQ(r, 0);
    received += piece;
  }
  EXPECT_EQ(received, bytes);
}

TEST(ZSourceStreamBufferTest, EndHandsOutTheRestThenAnswersTheEnd) {
  Fixture f(64);
  f.buffer->setMinimumFill(10);
  f.source->push("abc");
  f.source->finish();
  // Three bytes are below the minimum of ten, but fill meets the end of the source, which makes
  // them ready.
  EXPECT_EQ(int32_t(f.buffer->waitForDataWithTimeout(0)), 0);
  EXPECT_EQ(f.readOnce(), std::make_pair(0, std::string("abc")));
  EXPECT_EQ(f.readOnce(), std::make_pair(int32_t(kZResultEOF), std::string()));
  // The end is already known, so this returns without using the five seconds.
  EXPECT_EQ(int32_t(f.buffer->waitForDataWithTimeout(5)), kZResultEOF);
}

TEST(ZSourceStreamBufferTest, SourceFailurePassesThrough) {
  Fixture f(64);
  f.source->fail(kZResultSocketReset);
  EXPECT_EQ(f.readOnce(), std::make_pair(int32_t(kZResultSocketReset), std::string()));
  // The buffer does not remember a failure; the wait's own fill reads the source again and gets it
  // anew.
  EXPECT_EQ(int32_t(f.buffer->waitForDataWithTimeout(0)), kZResultSocketReset);
}

TEST(ZSourceStreamBufferTest, ReadFullyCarriesALargeFedStreamIntact) {
  Fixture f(4096);
  f.buffer->setMinimumFill(100);
  // 2 MiB is 512 times the ring's capacity, so the data wraps around it many times while the
  // feeder is still pushing.
  const std::string bytes = randomBytes(2 << 20, 2);
  std::thread feeder([&] { feedInPieces(f.source, bytes, 3, 5000); });
  std::string received(bytes.size(), '\0');
  uint64_t count = 0;
  EXPECT_EQ(int32_t(f.buffer->readFully(received.data(), received.size(), &count)), 0);
  feeder.join();
  EXPECT_EQ(count, bytes.size());
  EXPECT_TRUE(received == bytes);
  // This read finds the ring empty and the source ended, which shows that no extra bytes were left
  // behind.
  EXPECT_EQ(f.readOnce(), std::make_pair(int32_t(kZResultEOF), std::string()));
}

TEST(ZSourceStreamBufferTest, CancelEndsAWaitOnTheSource) {
  Fixture f(64);
  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(f.buffer->waitForDataWithTimeout(30)); });
  // Still pending after 50 ms, so the wait is not returning early by itself.
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  ignoreResult(f.buffer->cancel(), "only the cancellation matters here");
  // Ten seconds is well under the 30 asked for, so the wait can only have finished because of the
  // cancel.
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), kZResultCancelled);
  EXPECT_TRUE(f.source->isCancelled());
  EXPECT_EQ(f.readOnce().first, kZResultCancelled);
}

}  // namespace
