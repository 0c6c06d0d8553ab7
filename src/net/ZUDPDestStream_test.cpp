#include "net/ZUDPDestStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>
#include <vector>

#include "foundation/ZCondition.h"
#include "foundation/ZMutex.h"
#include "support/Wait.h"

namespace {

constexpr uint64_t kBuffer = 64 * 1024;

struct StreamFixture {
  ZSmartPtr<ZCondition> condition = new ZCondition();
  ZSmartPtr<ZMutex> mutex = new ZMutex();
  ZSmartPtr<ZUDPDestStream> stream;
  StreamFixture() {
    ZUDPDestStream::create(stream, 0, kBuffer, nullptr, condition.get(), mutex.get());
    std::vector<uint8_t> bytes(kBuffer, 7);
    uint64_t taken = 0;
    ignoreResult(stream->writeSome(bytes.data(), bytes.size(), &taken),
                 "the test checks the outcome, not this call");
  }
  void takeDownTo(uint64_t left) {
    uint8_t piece[1000];
    while (stream->bufferedBytes() > left) {
      uint64_t excess = stream->bufferedBytes() - left;
      stream->take(piece, excess < sizeof piece ? excess : sizeof piece);
    }
  }
};

// Each waiter loops until the buffer fell to its own limit, as a writer
// does; takes that stop above a waiter's limit must not end its wait,
// and the take that reaches it must wake it (a waiter whose wake-up was
// lost would sit out its 10 s timeout).
TEST(ZUDPDestStreamTest, WaitersWakeWhenTheBufferFallsToTheirLimit) {
  StreamFixture fixture;
  const uint64_t limits[] = {48 * 1024, 8 * 1024, 0};
  std::atomic<int> done[3] = {0, 0, 0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        if (fixture.stream->waitBufferedBelow(limits[i], 10'000'000) == kZResultOK) {
          done[i] = fixture.stream->bufferedBytes() <= limits[i] ? 1 : -1;
          return;
        }
      }
      done[i] = -2;
    });
  }
  // Room above every limit wakes nobody for good.
  fixture.takeDownTo(56 * 1024);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& flag : done) EXPECT_EQ(flag.load(), 0);
  const uint64_t steps[] = {40 * 1024, 4 * 1024, 0};
  for (int i = 0; i < 3; ++i) {
    fixture.takeDownTo(steps[i]);
    EXPECT_TRUE(wztest::waitUntil([&] { return done[i].load() != 0; }, 5)) << "waiter " << i;
    EXPECT_EQ(done[i].load(), 1) << "waiter " << i;
  }
  ignoreResult(fixture.stream->cancel(), "only the cancellation matters here");
  for (auto& waiter : waiters) waiter.join();
}

TEST(ZUDPDestStreamTest, CancelEndsAWait) {
  StreamFixture fixture;
  std::atomic<int32_t> result{1};
  std::thread waiter([&] { result = fixture.stream->waitBufferedBelow(0, 10'000'000).m_code; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ignoreResult(fixture.stream->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(wztest::waitUntil([&] { return result.load() != 1; }, 5));
  waiter.join();
  EXPECT_EQ(result.load(), kZResultCancelled);
}

// A cancelled stream, a limit already met or a wait whose time runs out
// never hold the writer; a condition without its mutex is not waited on.
TEST(ZUDPDestStreamTest, WaitsThatEndAtOnceOrOnTime) {
  StreamFixture fixture;
  std::atomic<int32_t> atLimit{1}, timedOut{1};
  std::thread waiter([&] {
    atLimit = fixture.stream->waitBufferedBelow(kBuffer, 60'000'000).m_code;
    timedOut = fixture.stream->waitBufferedBelow(0, 20'000).m_code;
  });
  EXPECT_TRUE(wztest::waitUntil([&] { return timedOut.load() != 1; }, 5));
  ignoreResult(fixture.stream->cancel(), "only the cancellation matters here");
  waiter.join();
  EXPECT_EQ(atLimit.load(), kZResultOK);
  EXPECT_EQ(timedOut.load(), kZResultSocketInProgress);

  // Cancelled: a new wait ends at once.
  std::atomic<int32_t> cancelled{1};
  std::thread late([&] { cancelled = fixture.stream->waitBufferedBelow(0, 60'000'000).m_code; });
  EXPECT_TRUE(wztest::waitUntil([&] { return cancelled.load() != 1; }, 5));
  ignoreResult(fixture.stream->cancel(),
               "only the cancellation matters here");  // frees a waiter that is stuck after all
  late.join();
  EXPECT_EQ(cancelled.load(), kZResultCancelled);

  ZSmartPtr<ZCondition> alone = new ZCondition();
  ZSmartPtr<ZUDPDestStream> stream;
  ZUDPDestStream::create(stream, 0, 16, nullptr, alone.get(), nullptr);
  ASSERT_EQ(stream->write("abc", 3), kZResultOK);
  EXPECT_EQ(stream->waitBufferedBelow(0, 60'000'000), kZResultSocketInProgress);
}

// The sender waiting on its wake-up hears of every write.
TEST(ZUDPDestStreamTest, WriteWakesTheSender) {
  ZSmartPtr<ZCondition> wake = new ZCondition();
  ZSmartPtr<ZUDPDestStream> stream;
  ZUDPDestStream::create(stream, 0, 64, wake.get(), nullptr, nullptr);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  bool waiting = false;
  std::atomic<int32_t> woken{1};
  std::thread sender([&] {
    pthread_mutex_lock(&mutex);
    waiting = true;
    woken = wake->wait(&mutex, 10).m_code;
    pthread_mutex_unlock(&mutex);
  });
  // Once the mutex is free after the flag was set, the sender waits.
  for (bool ready = false; !ready; std::this_thread::yield()) {
    pthread_mutex_lock(&mutex);
    ready = waiting;
    pthread_mutex_unlock(&mutex);
  }
  ASSERT_EQ(stream->write("x", 1), kZResultOK);
  sender.join();
  EXPECT_EQ(woken.load(), kZResultOK);
}

// write() grows the ring past the size, writeSome() stops at it; each counts
// what it took, the sender gets the bytes in order, and after cancel
// neither takes anything.
TEST(ZUDPDestStreamTest, WritesCountWhatTheyTookAndStopAfterCancel) {
  ZSmartPtr<ZUDPDestStream> stream;
  ZUDPDestStream::create(stream, 3, 16, nullptr, nullptr, nullptr);
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(stream->write(bytes.data(), 10), kZResultOK);
  EXPECT_EQ(stream->bytesWritten(), 10u);
  uint64_t taken = 99;
  EXPECT_EQ(stream->writeSome(bytes.data() + 10, 10, &taken), kZResultOK);
  EXPECT_EQ(taken, 6u);
  EXPECT_EQ(stream->bytesWritten(), 16u);
  EXPECT_EQ(stream->hasSpace(), kZResultSocketInProgress);
  EXPECT_EQ(stream->writeSome(bytes.data() + 16, 10, &taken), kZResultSocketInProgress);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(stream->write(bytes.data() + 16, 4), kZResultOK);
  EXPECT_EQ(stream->bufferedBytes(), 20u);
  std::vector<uint8_t> out(32);
  EXPECT_EQ(stream->take(out.data(), out.size()), 20u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20, bytes.begin()));
  EXPECT_EQ(stream->hasSpace(), kZResultOK);

  ignoreResult(stream->cancel(), "only the cancellation matters here");
  EXPECT_EQ(stream->write(bytes.data(), 4), kZResultCancelled);
  taken = 99;
  EXPECT_EQ(stream->writeSome(bytes.data(), 4, &taken), kZResultCancelled);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(stream->bufferedBytes(), 0u);
  EXPECT_EQ(stream->bytesWritten(), 20u);
}

// flush() returns once the sender took everything; cancelled with bytes
// left, it gives up instead of waiting for a sender that is gone.
TEST(ZUDPDestStreamTest, FlushWaitsForTheSenderUnlessCancelled) {
  ZSmartPtr<ZUDPDestStream> stream;
  ZUDPDestStream::create(stream, 0, 64, nullptr, nullptr, nullptr);
  EXPECT_EQ(stream->flush(), kZResultOK);
  const uint8_t bytes[40] = {};
  ASSERT_EQ(stream->write(bytes, sizeof bytes), kZResultOK);
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint8_t out[16];
    while (stream->take(out, sizeof out) > 0) {
    }
  });
  EXPECT_EQ(stream->flush(), kZResultOK);
  EXPECT_EQ(stream->bufferedBytes(), 0u);
  sender.join();

  // The last byte counts as much as the others.
  ASSERT_EQ(stream->write(bytes, 1), kZResultOK);
  std::thread lastTaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint8_t out[1];
    stream->take(out, sizeof out);
  });
  EXPECT_EQ(stream->flush(), kZResultOK);
  EXPECT_EQ(stream->bufferedBytes(), 0u);
  lastTaker.join();

  ASSERT_EQ(stream->write(bytes, sizeof bytes), kZResultOK);
  ignoreResult(stream->cancel(), "only the cancellation matters here");
  EXPECT_EQ(stream->flush(), kZResultCancelled);
  EXPECT_EQ(stream->bufferedBytes(), sizeof bytes);
}

}  // namespace
