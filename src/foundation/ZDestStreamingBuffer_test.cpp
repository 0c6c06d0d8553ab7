/*
 * Drives a ZDestStreamingBuffer, whose writer thread carries bytes from callers to a destination
 * stream, and checks which bytes arrive and what each blocked or failed call answers. Most tests
 * put a controllable destination behind the buffer: they close its gate, write, wait until the
 * writer thread has entered the destination, and only then assert what is blocked before they open
 * the gate or cancel. Calls that may block run in std::async, so the test thread can time them.
 * Failure tests add listeners before the first write, and wait for a listener's call because it
 * arrives on the writer thread. Once a failure or a cancel has happened, its code is expected from
 * every later write, flush and wait for space.
 */
#include "foundation/ZDestStreamingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "foundation/ZFileHandle.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZStreamBufferTesting.h"
#include "foundation/ZThreadPosix.h"

namespace {

using namespace std::chrono_literals;

// Limit for things that must happen. The waits end as soon as their condition holds, so the full
// length is spent only when a test is failing. The short waits of 50 to 100 ms below go the other
// way: they show that a call is still blocked.
constexpr auto kLongWait = 10s;

using namespace buffertest;

// A destination the test controls: it keeps what it is given, can hold
// every write at a gate, answer a failure from a given write on, or take
// its time per write like a slow link. Cancel opens the gate and makes
// later writes answer -3, as a socket stream's would.
class TestDestination : public ZOutputStream {
 public:
  static constexpr const char kTestName[] = "TestDestination";
  const char* className() const override { return kTestName; }

  // Runs on the buffer's writer thread. The start is counted before the gate, so
  // waitForWriteStarted() can see a write that is still held there. Cancellation and failure are
  // looked at only after the gate, which lets a test set up listeners and blocked callers before
  // either takes effect.
  ZResult write(const void* bytes, uint64_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_writesStarted;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open || m_cancelled; });
    // Comes before the failure check, so a cancelled write neither counts as a failure nor leaves
    // bytes in m_received.
    if (m_cancelled) return kZResultCancelled;
    // m_writes counts completed writes only, so here it is the zero-based index of this write.
    // With m_failFrom at 3, writes 0, 1 and 2 succeed; the next one fails, and so would any after
    // it, as a failure leaves m_writes at 3.
    if (m_failFrom >= 0 && m_writes >= m_failFrom) {
      ++m_failures;
      return ZResult(m_failure);
    }
    if (m_delay.count() > 0) {
      // Sleeping without the lock lets cancel() and the observers in. A cancel that comes during
      // the sleep does not cut this write short: the bytes are still recorded and the answer is
      // kZResultOK.
      lock.unlock();
      std::this_thread::sleep_for(m_delay);  // the slow link being simulated
      lock.lock();
    }
    ++m_writes;
    m_maxWrite = std::max<uint64_t>(m_maxWrite, length);
    m_received.append(static_cast<const char*>(bytes), length);
    m_changed.notify_all();
    return kZResultOK;
  }

  // The flag is never reset, and together with the notify it releases a write held at a closed
  // gate. Later writes pass the gate at once and answer kZResultCancelled.
  ZResult cancel() override {
    ignoreResult(ZOutputStream::cancel(), "only the cancellation matters here");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
    return kZResultOK;
  }

  void setOpen(bool open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = open;
    m_changed.notify_all();
  }
  // The index counts completed writes from 0, and a negative one turns failing off. It takes
  // effect at the next write that passes the gate.
  void failFromWrite(int index, int32_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failFrom = index;
    m_failure = code;
  }
  // Takes no lock, unlike the other setters, so it has to be called before the buffer can start
  // writing; the tests call it before create().
  void setDelay(std::chrono::microseconds delay) { m_delay = delay; }

  bool waitForBytes(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kLongWait, [&] { return m_received.size() >= count; });
  }
  // The count is a total since the destination was made, not since the last wait: a test that has
  // already seen one write waits for 2 to see the next.
  bool waitForWriteStarted(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kLongWait, [&] { return m_writesStarted >= count; });
  }
  // Returns a copy, so the caller can compare it while the writer thread goes on appending.
  std::string received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  uint64_t maxWrite() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxWrite;
  }
  int failures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
  }

 private:
  std::mutex m_mutex;
  // Shared by the gate and by the waiting tests, which wait for different conditions. Hence
  // notify_all: notify_one could wake a waiter whose condition still does not hold and leave the
  // right one asleep.
  std::condition_variable m_changed;
  std::string m_received;
  bool m_open = true;
  bool m_cancelled = false;
  // Negative means that no write fails.
  int m_failFrom = -1;
  int32_t m_failure = kZResultFail;
  int m_writes = 0;
  // Includes writes that are held, failed or cancelled, so it can run ahead of m_writes.
  int m_writesStarted = 0;
  int m_failures = 0;
  uint64_t m_maxWrite = 0;
  std::chrono::microseconds m_delay{0};
};

// Records the error listener's calls.
class ErrorRecorder : public ZObject {
 public:
  // Both vectors grow under one lock, so entry i of each belongs to the same call. The buffer
  // pointer is stored without a reference and is good for comparing only.
  void onError(ZDestStreamingBuffer* buffer, ZResult code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers.push_back(buffer);
    m_codes.push_back(code);
    m_changed.notify_all();
  }
  // Needed even after a write or flush has returned the failure: blocked callers are released
  // before the listeners run, so the recorder may not have been called yet.
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kLongWait, [&] { return m_codes.size() >= count; });
  }
  std::vector<int32_t> codes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codes;
  }
  std::vector<ZDestStreamingBuffer*> buffers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffers;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int32_t> m_codes;
  std::vector<ZDestStreamingBuffer*> m_buffers;
};

// Leaves the result in the future, so get() can still follow. The tests ask for std::launch::async
// explicitly, because a deferred future would never answer ready here.
template <class F>
bool finishesWithin(std::future<F>& future, std::chrono::milliseconds within) {
  return future.wait_for(within) == std::future_status::ready;
}

// Writes the bytes in pieces of varying size, as a producer would.
ZResult writeInPieces(ZDestStreamingBuffer* buffer, const std::string& bytes, uint32_t seed) {
  // The standard fixes the output of mt19937, so a given seed cuts the bytes into the same pieces
  // on each run.
  std::mt19937 generator(seed);
  size_t offset = 0;
  while (offset < bytes.size()) {
    // The 1 + keeps a piece from being empty, so the loop always advances, and the minimum trims
    // the last piece. Pieces run from 1 to 20000 bytes: less than a 0x8000 ring, but up to nearly
    // five times a 4096 one, so both kinds of write occur.
    size_t piece = std::min<size_t>(bytes.size() - offset, 1 + generator() % 20000);
    // The first failure ends the run and is handed to the caller, who compares its code.
    ZResult r = buffer->write(bytes.data() + offset, piece);
    if (r.failed()) return r;
    offset += piece;
  }
  return kZResultOK;
}

TEST(ZDestStreamingBufferTest, AnswersItsNamesAndInterfaces) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 1000);
  ASSERT_TRUE(buffer);
  EXPECT_STREQ(buffer->className(), "ZDestStreamingBuffer");
  // The casts start from a plain ZObject pointer, so the static type gives nothing away and the
  // object itself has to answer for each interface.
  EXPECT_EQ(zCast<ZOutputStream>(static_cast<ZObject*>(buffer.get())), buffer.get());
  EXPECT_NE(zCast<MDestStreamBuffer>(static_cast<ZObject*>(buffer.get())), nullptr);
  EXPECT_NE(zCast<MOutputStreamFlush>(static_cast<ZObject*>(buffer.get())), nullptr);
  EXPECT_NE(zCast<MCancellable>(static_cast<ZObject*>(buffer.get())), nullptr);
  EXPECT_NE(zCast<ZObject>(static_cast<ZObject*>(buffer.get())), nullptr);
  // The ring rounds up to a power of two.
  EXPECT_EQ(buffer->capacity(), 1024u);
  EXPECT_EQ(buffer->freeBytes(), 1024u);
}

// 6 MiB through a 32 KiB ring is 192 times its capacity, so the read and write positions wrap
// round many times while the destination is slowed.
TEST(ZDestStreamingBufferTest, CarriesSeveralMebibytesIntoASlowDestinationIntact) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setDelay(std::chrono::microseconds(20));
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x8000);
  const std::string bytes = randomBytes(6 << 20, 1);
  ASSERT_EQ(int32_t(writeInPieces(buffer, bytes, 2)), 0);
  ASSERT_EQ(int32_t(buffer->flush()), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(destination->received() == bytes);
  EXPECT_EQ(buffer->bytesWritten(), bytes.size());
  // The writer thread hands over large blocks, never more than the ring.
  EXPECT_GT(destination->maxWrite(), 1000u);
  EXPECT_LE(destination->maxWrite(), 0x8000u);
}

TEST(ZDestStreamingBufferTest, CarriesSeveralMebibytesThroughAPipeIntact) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.open());
  ZSmartPtr<ZFileOutputStream> destination;
  ZFileOutputStream::streamWithFileHandle(destination, pipe.writeEnd);
  ASSERT_TRUE(destination);

  const std::string bytes = randomBytes(4 << 20, 3);
  std::string received;
  // The reader has to be running before the writes begin: a pipe holds far less than 4 MiB, so
  // without it the writer thread would block and the flush would never return.
  std::thread reader([&] {
    std::vector<char> chunk(3000);  // smaller than the writer's blocks
    while (received.size() < bytes.size()) {
      int64_t count = 0;
      if (pipe.readEnd->read(chunk.data(), chunk.size(), &count).failed() || count <= 0) break;
      received.append(chunk.data(), static_cast<size_t>(count));
    }
  });

  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x8000);
  EXPECT_EQ(int32_t(writeInPieces(buffer, bytes, 4)), 0);
  EXPECT_EQ(int32_t(buffer->flush()), 0);
  // A finished flush means the pipe has taken the bytes, not that they have been read. The join
  // also makes it legal to look at received, which has no lock.
  reader.join();
  EXPECT_TRUE(received == bytes);
}

TEST(ZDestStreamingBufferTest, PipeWhoseReaderWentAwayFailsTheBuffer) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.open());
  ZSmartPtr<ZFileOutputStream> destination;
  ZFileOutputStream::streamWithFileHandle(destination, pipe.writeEnd);
  // With the only reader closed before anything is written, the first write into the pipe has to
  // fail.
  ASSERT_EQ(int32_t(pipe.readEnd->close()), 0);

  ZSmartPtr<ErrorRecorder> recorder(new ErrorRecorder());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  buffer->addErrorListener(newSelector(recorder.get(), &ErrorRecorder::onError));
  // Succeeds although the pipe is already broken, because write() only puts the four bytes into
  // the ring. The failure shows once the writer thread has tried to pass them on.
  ASSERT_EQ(int32_t(buffer->write("lost", 4)), 0);
  ZResult flushed = buffer->flush();
  EXPECT_TRUE(flushed.failed());
  ASSERT_TRUE(recorder->waitForCalls(1));
  // The code is taken from the flush instead of being fixed here; what matters is that the
  // listener and the later write are given the same one.
  EXPECT_EQ(recorder->codes(), std::vector<int32_t>{int32_t(flushed)});
  EXPECT_EQ(int32_t(buffer->write("more", 4)), int32_t(flushed));
}

TEST(ZDestStreamingBufferTest, WriteLargerThanTheRingGoesInPiecewise) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  const std::string bytes = randomBytes(1 << 20, 5);
  // One call with 256 times the ring's capacity: it returns only when the last piece has been
  // copied in, so it depends on the writer thread draining the ring meanwhile.
  EXPECT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), 0);
  EXPECT_EQ(int32_t(buffer->flush()), 0);
  EXPECT_TRUE(destination->received() == bytes);
}

TEST(ZDestStreamingBufferTest, FullRingTakesItsCapacityThenWaitsForTheWriterThread) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setOpen(false);
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x8000);
  const std::string bytes = randomBytes(0x8000 + 100, 6);

  // Exactly the capacity, 32768 bytes, fits without waiting: the ring keeps no slot empty to tell
  // full from empty.
  EXPECT_EQ(int32_t(buffer->write(bytes.data(), 0x8000)), 0);
  // The writer thread holds the whole ring at the gate; nothing is consumed
  // before the destination has taken it.
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  EXPECT_EQ(buffer->freeBytes(), 0u);

  // No byte is free, so these 100 have to wait. They can go in only after the gate opens and the
  // destination has taken what the ring holds.
  auto more = std::async(std::launch::async,
                         [&] { return int32_t(buffer->write(bytes.data() + 0x8000, 100)); });
  EXPECT_FALSE(finishesWithin(more, 100ms));
  destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(more, kLongWait));
  EXPECT_EQ(more.get(), 0);
  EXPECT_EQ(int32_t(buffer->flush()), 0);
  EXPECT_TRUE(destination->received() == bytes);
}

TEST(ZDestStreamingBufferTest, FlushReturnsOnceTheDestinationHasTheBytes) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x8000);
  // Idle: at once.
  EXPECT_EQ(int32_t(buffer->flush()), 0);

  destination->setOpen(false);
  const std::string bytes = randomBytes(100, 7);
  ASSERT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), 0);
  auto flushed = std::async(std::launch::async, [&] { return int32_t(buffer->flush()); });
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  EXPECT_FALSE(finishesWithin(flushed, 100ms));
  destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(flushed, kLongWait));
  EXPECT_EQ(flushed.get(), 0);
  EXPECT_EQ(destination->received(), bytes);

  // A single pending byte is still waited for.
  destination->setOpen(false);
  ASSERT_EQ(int32_t(buffer->write("z", 1)), 0);
  auto one = std::async(std::launch::async, [&] { return int32_t(buffer->flush()); });
  // 2 because the first 100 bytes went over in write number one, and the count is never reset.
  ASSERT_TRUE(destination->waitForWriteStarted(2));
  EXPECT_FALSE(finishesWithin(one, 100ms));
  destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(one, kLongWait));
  EXPECT_EQ(one.get(), 0);
  EXPECT_EQ(destination->received(), bytes + "z");
}

TEST(ZDestStreamingBufferTest, SwappedDestinationGetsTheBytesWrittenAfterTheSwap) {
  ZSmartPtr<TestDestination> first(new TestDestination());
  ZSmartPtr<TestDestination> second(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, first, 0x8000);
  const std::string a = randomBytes(50000, 8), b = randomBytes(70000, 9);
  ASSERT_EQ(int32_t(buffer->write(a.data(), a.size())), 0);
  // Settles which stream gets a: bytes still in the ring at the swap would go to the new
  // destination, as the next test shows.
  ASSERT_EQ(int32_t(buffer->flush()), 0);
  buffer->setDestination(second);
  ASSERT_EQ(int32_t(buffer->write(b.data(), b.size())), 0);
  ASSERT_EQ(int32_t(buffer->flush()), 0);
  EXPECT_TRUE(first->received() == a);
  EXPECT_TRUE(second->received() == b);
}

TEST(ZDestStreamingBufferTest, DetachedBufferKeepsBytesUntilADestinationComes) {
  ZSmartPtr<TestDestination> first(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, first, 0x8000);
  // From here nothing drains the ring, so the test must write no more than the capacity, or
  // write() would block for good.
  buffer->setDestination(nullptr);
  const std::string bytes = randomBytes(20000, 10);
  ASSERT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), 0);
  // 32768 - 20000 leaves 12768 bytes free, so the wait for all 0x8000 below has to run into its
  // time-out of 0.05 seconds.
  EXPECT_EQ(buffer->freeBytes(), 0x8000u - bytes.size());
  EXPECT_EQ(int32_t(buffer->waitForSpace(0x8000, 0.05)), kZResultSocketInProgress);

  ZSmartPtr<TestDestination> second(new TestDestination());
  buffer->setDestination(second);
  ASSERT_EQ(int32_t(buffer->flush()), 0);
  EXPECT_TRUE(second->received() == bytes);
  EXPECT_TRUE(first->received().empty());
}

TEST(ZDestStreamingBufferTest, OrderlyShutdownDeliversEverythingAndEndsTheThread) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  const std::string bytes = randomBytes(300000, 11);
  {
    ZSmartPtr<ZDestStreamingBuffer> buffer;
    ZDestStreamingBuffer::create(buffer, destination, 0x8000);
    ASSERT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), 0);
    ASSERT_EQ(int32_t(buffer->flush()), 0);
    // Flushing first means no bytes are left behind, and detaching means that the release below
    // finds no stream to cancel.
    buffer->setDestination(nullptr);
  }
  EXPECT_TRUE(destination->received() == bytes);
  // Detached before the release: the destination was left alone.
  EXPECT_FALSE(destination->isCancelled());
  // Only the test's own pointer is left, so neither the buffer nor its thread still holds the
  // destination.
  EXPECT_EQ(destination->retainCount(), 1);
}

TEST(ZDestStreamingBufferTest, WaitForSpace) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setOpen(false);
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x20000);
  EXPECT_EQ(int32_t(buffer->waitForSpace(65541, 0)), 0);

  // Leaves exactly 100 bytes free while the gate is closed: 65541 cannot fit, while the 50 asked
  // for further down can.
  const std::string bytes = randomBytes(0x20000 - 100, 12);
  ASSERT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), 0);
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  // Nothing drains: a zero time-out answers at once, a positive one after it.
  EXPECT_EQ(int32_t(buffer->waitForSpace(65541, 0)), kZResultSocketInProgress);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(int32_t(buffer->waitForSpace(65541, 0.3)), kZResultSocketInProgress);
  // Kept below the 300 ms asked for, to leave some tolerance in the timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(int32_t(buffer->waitForSpace(50, 0)), 0);

  // The 30-second time-out is longer than kLongWait, so an answer within kLongWait comes from the
  // ring draining and not from the time-out; a missed wake-up fails the test.
  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(buffer->waitForSpace(65541, 30)); });
  // Room for exactly the whole ring is room enough.
  auto whole = std::async(std::launch::async,
                          [&] { return int32_t(buffer->waitForSpace(0x20000, 30)); });
  EXPECT_FALSE(finishesWithin(waited, 50ms));
  EXPECT_FALSE(finishesWithin(whole, 50ms));
  destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(waited, kLongWait));
  EXPECT_EQ(waited.get(), 0);
  ASSERT_TRUE(finishesWithin(whole, kLongWait));
  EXPECT_EQ(whole.get(), 0);
  // The ring is empty already and no further drain will wake this call, so it has to check for
  // room before it sleeps.
  auto again = std::async(std::launch::async,
                          [&] { return int32_t(buffer->waitForSpace(0x20000, 30)); });
  ASSERT_TRUE(finishesWithin(again, kLongWait));
  EXPECT_EQ(again.get(), 0);
}

TEST(ZDestStreamingBufferTest, CancelReleasesABlockedWriterAndEveryWaiter) {
  ZLogCapture capture;
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setOpen(false);
  ZSmartPtr<ErrorRecorder> recorder(new ErrorRecorder());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  buffer->addErrorListener(newSelector(recorder.get(), &ErrorRecorder::onError));
  const std::string bytes = randomBytes(10000, 13);

  // Of the 10000 bytes 4096 fit, so this call stays blocked with the rest while the flush and the
  // wait for space below join it.
  auto writer = std::async(std::launch::async,
                           [&] { return int32_t(buffer->write(bytes.data(), bytes.size())); });
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  auto flusher = std::async(std::launch::async, [&] { return int32_t(buffer->flush()); });
  auto spaceWaiter = std::async(std::launch::async,
                                [&] { return int32_t(buffer->waitForSpace(4096, 30)); });
  // The flusher and the space waiter may not have entered their calls yet. That does not matter:
  // the cancelled state stays, so they get the same answer whether they come before or after the
  // cancel.
  EXPECT_FALSE(finishesWithin(writer, 50ms));

  EXPECT_EQ(int32_t(buffer->cancel()), 0);
  ASSERT_TRUE(finishesWithin(writer, kLongWait));
  ASSERT_TRUE(finishesWithin(flusher, kLongWait));
  ASSERT_TRUE(finishesWithin(spaceWaiter, kLongWait));
  EXPECT_EQ(writer.get(), kZResultCancelled);
  EXPECT_EQ(flusher.get(), kZResultCancelled);
  EXPECT_EQ(spaceWaiter.get(), kZResultCancelled);
  EXPECT_TRUE(destination->isCancelled());
  EXPECT_TRUE(buffer->isCancelled());
  // Even a single byte is refused.
  EXPECT_EQ(int32_t(buffer->write("x", 1)), kZResultCancelled);
  // A second cancel changes nothing.
  EXPECT_EQ(int32_t(buffer->cancel()), 0);
  EXPECT_EQ(int32_t(buffer->flush()), kZResultCancelled);
  // The write that the cancel ended is no destination failure.
  EXPECT_TRUE(recorder->codes().empty());
  EXPECT_FALSE(capture.contains("destination write failed"));
}

// cancel() returns only once the writer thread has ended: a write the
// thread was in when the cancel came has returned by then.
TEST(ZDestStreamingBufferTest, CancelWaitsForTheWriteInProgress) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  // A delay and not the gate: cancelling opens the gate at once but does not shorten the sleep, so
  // the write is sure to outlast the start of the cancel.
  destination->setDelay(std::chrono::milliseconds(200));
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  ASSERT_EQ(int32_t(buffer->write("slow", 4)), 0);
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  EXPECT_EQ(int32_t(buffer->cancel()), 0);
  // Would still be empty if cancel() had returned during the 200 ms, since the bytes are recorded
  // after the sleep.
  EXPECT_EQ(destination->received(), "slow");
  // The ring is empty again, yet waiting for room answers the error.
  EXPECT_EQ(buffer->freeBytes(), buffer->capacity());
  EXPECT_EQ(int32_t(buffer->waitForSpace(1, 0)), kZResultCancelled);
}

// The writer thread is blocked in a destination that is then replaced, or
// detached: cancel still ends that write, and the thread with it.
TEST(ZDestStreamingBufferTest, CancelEndsAWriteIntoAReplacedDestination) {
  for (bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detached" : "replaced");
    ZSmartPtr<TestDestination> first(new TestDestination());
    first->setOpen(false);
    ZSmartPtr<ZDestStreamingBuffer> buffer;
    ZDestStreamingBuffer::create(buffer, first, 4096);
    ASSERT_EQ(int32_t(buffer->write("abc", 3)), 0);
    ASSERT_TRUE(first->waitForWriteStarted(1));
    ZSmartPtr<TestDestination> second(new TestDestination());
    buffer->setDestination(detach ? nullptr : second.get());
    // Runs aside because cancel() waits for the writer thread. If it reached only the current
    // destination, the write held in the first one would never return, and neither would cancel().
    auto cancelled = std::async(std::launch::async, [&] { return int32_t(buffer->cancel()); });
    ASSERT_TRUE(finishesWithin(cancelled, kLongWait));
    EXPECT_EQ(cancelled.get(), 0);
    EXPECT_TRUE(first->isCancelled());
    // A detached buffer was never given the second destination, so there is nothing to expect of
    // it then.
    if (!detach) EXPECT_TRUE(second->isCancelled());
  }
}

TEST(ZDestStreamingBufferTest, DestinationFailureIsReportedOnceAndToEveryLaterCall) {
  struct Case {
    const char* name;
    int failFrom;  // index of the first failing destination write
    int32_t code;
  };
  const Case cases[] = {
      {"first write", 0, kZResultSocketReset},
      {"later write", 3, kZResultSocketBrokenPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZLogCapture capture;
    ZSmartPtr<TestDestination> destination(new TestDestination());
    // In the later case three writes succeed first. Each is at most the ring's 4096 bytes, so at
    // most 12288 of the 200000 get through and the failure comes well before the bytes run out.
    destination->failFromWrite(c.failFrom, c.code);
    ZSmartPtr<ErrorRecorder> recorder(new ErrorRecorder());
    ZSmartPtr<ZDestStreamingBuffer> buffer;
    ZDestStreamingBuffer::create(buffer, destination, 4096);
    buffer->addErrorListener(newSelector(recorder.get(), &ErrorRecorder::onError));

    const std::string bytes = randomBytes(200000, 14);
    // Some write returns the failure: none reports it as success forever.
    ZResult result = writeInPieces(buffer, bytes, 15);
    if (result.succeeded()) result = buffer->flush();
    EXPECT_EQ(int32_t(result), c.code);
    ASSERT_TRUE(recorder->waitForCalls(1));

    EXPECT_EQ(int32_t(buffer->write("x", 1)), c.code);
    EXPECT_EQ(int32_t(buffer->flush()), c.code);
    // Answered with the failure whether the time-out is zero or positive; kZResultSocketInProgress
    // would tell the caller to keep waiting for room that never helps.
    EXPECT_EQ(int32_t(buffer->waitForSpace(1, 0)), c.code);
    EXPECT_EQ(int32_t(buffer->waitForSpace(1, 5)), c.code);
    // A later cancel keeps the destination's code.
    ignoreResult(buffer->cancel(), "only the cancellation matters here");
    EXPECT_EQ(int32_t(buffer->write("x", 1)), c.code);
    EXPECT_EQ(recorder->codes(), std::vector<int32_t>{c.code});
    EXPECT_EQ(recorder->buffers(), std::vector<ZDestStreamingBuffer*>{buffer.get()});
    // The destination was asked once and not again: after the failure the writer thread attempts
    // no further write, in spite of the calls above.
    EXPECT_EQ(destination->failures(), 1);
    EXPECT_TRUE(capture.contains("destination write failed: " + std::to_string(c.code)));
  }
}

TEST(ZDestStreamingBufferTest, FailureReleasesAWriterBlockedOnAFullRing) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setOpen(false);
  // The gate is checked before the failure, so the producer can fill the ring and block first;
  // opening the gate then lets the first write fail.
  destination->failFromWrite(0, kZResultSocketReset);
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  const std::string bytes = randomBytes(10000, 16);
  auto writer = std::async(std::launch::async,
                           [&] { return int32_t(buffer->write(bytes.data(), bytes.size())); });
  ASSERT_TRUE(destination->waitForWriteStarted(1));
  EXPECT_FALSE(finishesWithin(writer, 50ms));
  destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(writer, kLongWait));
  EXPECT_EQ(writer.get(), kZResultSocketReset);
}

TEST(ZDestStreamingBufferTest, RemovedListenerIsNotCalled) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->failFromWrite(0, kZResultSocketReset);
  destination->setOpen(false);
  ZSmartPtr<ErrorRecorder> kept(new ErrorRecorder()), removed(new ErrorRecorder());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 4096);
  buffer->addErrorListener(newSelector(removed.get(), &ErrorRecorder::onError));
  buffer->addErrorListener(newSelector(kept.get(), &ErrorRecorder::onError));
  // Removal goes by the target object, not by the selector that was added.
  buffer->removeErrorListeners(removed);
  ASSERT_EQ(int32_t(buffer->write("abc", 3)), 0);
  destination->setOpen(true);
  EXPECT_EQ(int32_t(buffer->flush()), kZResultSocketReset);
  ASSERT_TRUE(kept->waitForCalls(1));
  EXPECT_TRUE(removed->codes().empty());
}

// Drops the owner's reference from inside the error listener, on the
// writer thread, as a connection that closes on failure would.
class ReleasingOwner : public ZObject {
 public:
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  std::promise<void> called;
  void onError(ZDestStreamingBuffer*, ZResult) {
    // Runs on the writer thread, which cannot join itself, so this release must not wait for the
    // thread's end as one from another thread does.
    buffer = nullptr;
    // Set after the reference is dropped, so the test goes on only once the owner has let go.
    called.set_value();
  }
};

TEST(ZDestStreamingBufferTest, ListenerMayDropTheLastReferenceOnTheWriterThread) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->failFromWrite(0, kZResultSocketReset);
  destination->setOpen(false);
  ZSmartPtr<ReleasingOwner> owner(new ReleasingOwner());
  auto called = owner->called.get_future();
  ZDestStreamingBuffer::create(owner->buffer, destination, 4096);
  owner->buffer->addErrorListener(newSelector(owner.get(), &ReleasingOwner::onError));
  ASSERT_EQ(int32_t(owner->buffer->write("abc", 3)), 0);
  // From here the listener may clear owner->buffer on the writer thread, so the test no longer
  // touches it.
  destination->setOpen(true);
  ASSERT_EQ(called.wait_for(kLongWait), std::future_status::ready);
  // The buffer deletes itself as its thread ends and lets go of the
  // destination; the sanitizer sees any use after that.
  for (int i = 0; i < 1000 && destination->retainCount() != 1; ++i)
    std::this_thread::sleep_for(10ms);
  // No call is left that could wait for the thread, hence the polling above, for up to 1000 times
  // 10 ms, or 10 seconds.
  EXPECT_EQ(destination->retainCount(), 1);
}

TEST(ZDestStreamingBufferTest, ReleaseWithPendingBytesCancelsAndEndsTheThread) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  destination->setOpen(false);
  {
    ZSmartPtr<ZDestStreamingBuffer> buffer;
    ZDestStreamingBuffer::create(buffer, destination, 4096);
    ASSERT_EQ(int32_t(buffer->write("pending", 7)), 0);
    ASSERT_TRUE(destination->waitForWriteStarted(1));
  }
  // The release cancelled the destination, whose blocked write returned,
  // and joined the writer thread.
  EXPECT_TRUE(destination->isCancelled());
  // The gate was never opened, so the write could return only through the cancel, and the pending
  // bytes are dropped, not delivered.
  EXPECT_TRUE(destination->received().empty());
  EXPECT_EQ(destination->retainCount(), 1);
}

// A listener whose body the test gives.
class CallingListener : public ZObject {
 public:
  // The body runs on the writer thread. A test that captures its locals by reference has to wait
  // for the call to end before they go out of scope.
  explicit CallingListener(std::function<void(ZDestStreamingBuffer*, ZResult)> body)
      : m_body(std::move(body)) {}
  void onError(ZDestStreamingBuffer* buffer, ZResult code) { m_body(buffer, code); }

 private:
  std::function<void(ZDestStreamingBuffer*, ZResult)> m_body;
};

// A buffer whose destination fails its first write once the test opens it.
struct FailingBuffer {
  // Declared before the buffer and so destroyed after it: the buffer's thread has ended by the
  // time this reference goes.
  ZSmartPtr<TestDestination> destination{new TestDestination()};
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  FailingBuffer() {
    destination->failFromWrite(0, kZResultSocketReset);
    // Holds the failure back until the test has added its listeners and made its write.
    destination->setOpen(false);
    ZDestStreamingBuffer::create(buffer, destination, 4096);
  }
};

// A listener removed by an earlier one of the same round is not called.
TEST(ZDestStreamingBufferTest, ListenerRemovedDuringTheCallsIsSkipped) {
  FailingBuffer f;
  ZSmartPtr<ErrorRecorder> removed(new ErrorRecorder()), last(new ErrorRecorder());
  ZSmartPtr<CallingListener> remover(new CallingListener(
      [&](ZDestStreamingBuffer* buffer, ZResult) { buffer->removeErrorListeners(removed.get()); }));
  // The order of adding matters: the remover has to be called before its victim, and the last
  // recorder after it. Once the last has been called, the victim's turn has passed.
  f.buffer->addErrorListener(newSelector(remover.get(), &CallingListener::onError));
  f.buffer->addErrorListener(newSelector(removed.get(), &ErrorRecorder::onError));
  f.buffer->addErrorListener(newSelector(last.get(), &ErrorRecorder::onError));
  ASSERT_EQ(int32_t(f.buffer->write("x", 1)), 0);
  f.destination->setOpen(true);
  ASSERT_TRUE(last->waitForCalls(1));
  EXPECT_TRUE(removed->codes().empty());
}

// A listener that hands the failure to another thread and waits for it,
// as an owner that reports on its own thread would.
TEST(ZDestStreamingBufferTest, ListenerMayWaitForAnotherThreadThatUsesTheBuffer) {
  FailingBuffer f;
  std::future<int32_t> call;
  std::atomic<bool> otherThreadGotIn{false};
  std::promise<void> listenerDone;
  ZSmartPtr<CallingListener> listener(new CallingListener([&](ZDestStreamingBuffer* b, ZResult) {
    // If the buffer held its lock while calling listeners, this write could not get in, and the
    // wait below would give up after kLongWait with false.
    call = std::async(std::launch::async, [b] { return int32_t(b->write("x", 1)); });
    otherThreadGotIn = finishesWithin(call, kLongWait);
    listenerDone.set_value();
  }));
  f.buffer->addErrorListener(newSelector(listener.get(), &CallingListener::onError));
  ASSERT_EQ(int32_t(f.buffer->write("abc", 3)), 0);
  f.destination->setOpen(true);
  // Twice kLongWait, because the listener itself may spend one kLongWait before it signals.
  ASSERT_EQ(listenerDone.get_future().wait_for(2 * kLongWait), std::future_status::ready);
  EXPECT_TRUE(otherThreadGotIn) << "the listener ran with the buffer locked";
  // The other thread gets the destination's code, so the failure is already in place when the
  // listeners run.
  EXPECT_EQ(call.get(), kZResultSocketReset);
}

// A producer blocked on the full ring holds a lock of its own; the
// listener needs that lock. The producer is released before the listener
// runs, so both get through.
TEST(ZDestStreamingBufferTest, BlockedProducerIsReleasedBeforeTheListenerRuns) {
  FailingBuffer f;
  // Polled rather than a timed lock, which thread checkers cannot follow.
  std::mutex producerLock;
  std::atomic<bool> listenerGotTheLock{false};
  std::promise<void> listenerDone;
  ZSmartPtr<CallingListener> listener(new CallingListener([&](ZDestStreamingBuffer*, ZResult) {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    // Gives up at the deadline, so the wrong order shows as a failed expectation instead of a
    // deadlock between producer and listener.
    while (!(listenerGotTheLock = producerLock.try_lock()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenerGotTheLock) producerLock.unlock();
    listenerDone.set_value();
  }));
  f.buffer->addErrorListener(newSelector(listener.get(), &CallingListener::onError));
  std::promise<void> holding;
  const std::string bytes = randomBytes(10000, 18);
  auto producer = std::async(std::launch::async, [&] {
    std::lock_guard<std::mutex> hold(producerLock);
    // Signalled with the lock held, and awaited before the gate opens. Otherwise the listener
    // might take the lock before the producer does, and the test would show nothing.
    holding.set_value();
    return int32_t(f.buffer->write(bytes.data(), bytes.size()));
  });
  holding.get_future().wait();
  ASSERT_TRUE(f.destination->waitForWriteStarted(1));
  f.destination->setOpen(true);
  ASSERT_TRUE(finishesWithin(producer, 2 * kLongWait));
  EXPECT_EQ(producer.get(), kZResultSocketReset);
  ASSERT_EQ(listenerDone.get_future().wait_for(2 * kLongWait), std::future_status::ready);
  EXPECT_TRUE(listenerGotTheLock);
}

// A removal from another thread returns only once a call of the removed
// listener has ended, so its target may go right after; a listener may
// remove itself.
TEST(ZDestStreamingBufferTest, RemovalWaitsForTheRunningListenerCall) {
  FailingBuffer f;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> callEnded{false};
  // Declared before it is assigned, because the body refers to it in order to remove itself.
  ZSmartPtr<CallingListener> listener;
  listener = new CallingListener([&](ZDestStreamingBuffer* b, ZResult) {
    entered.set_value();
    released.wait();
    // A removal from inside the listener's own call must not wait for that call to end, or it
    // would wait for itself.
    b->removeErrorListeners(listener);
    // Last step of the body, so whoever reads true after its own removal knows that the call had
    // run through.
    callEnded = true;
  });
  f.buffer->addErrorListener(newSelector(listener.get(), &CallingListener::onError));
  ASSERT_EQ(int32_t(f.buffer->write("abc", 3)), 0);
  f.destination->setOpen(true);
  // The removal has to arrive while the call is running, so the test first waits until the
  // listener is inside it.
  ASSERT_EQ(entered.get_future().wait_for(kLongWait), std::future_status::ready);
  auto removal = std::async(std::launch::async, [&] {
    f.buffer->removeErrorListeners(listener);
    return bool(callEnded);
  });
  EXPECT_FALSE(finishesWithin(removal, 100ms));
  release.set_value();
  ASSERT_TRUE(finishesWithin(removal, kLongWait));
  EXPECT_TRUE(removal.get());
}

// Stands in for pthread_create, which returns its error number instead of setting errno. No thread
// is started.
int refusingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ZDestStreamingBufferTest, WithoutAWriterThreadWritesFailInsteadOfWaiting) {
  ZLogCapture capture;
  ZSmartPtr<TestDestination> destination(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZThreadPosix::setCreateFunctionForTesting(&refusingCreate);
  ZDestStreamingBuffer::create(buffer, destination, 16);
  // Put back right after create(), as the setting is global and later buffers need their threads.
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(capture.contains("could not start the writer thread"));
  // 100 bytes do not fit the 16-byte ring and no thread would ever drain it, so a write that
  // waited for room would hang.
  const std::string bytes = randomBytes(100, 17);
  EXPECT_EQ(int32_t(buffer->write(bytes.data(), bytes.size())), kZResultFail);
  EXPECT_EQ(int32_t(buffer->flush()), kZResultFail);
}

TEST(ZDestStreamingBufferTest, ManyProducersLoseNoBytes) {
  ZSmartPtr<TestDestination> destination(new TestDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, 0x8000);
  // A write may go in piecewise between other producers' writes, so only
  // the count of each producer's byte value is fixed.
  constexpr int kProducers = 4;
  // A multiple of the 1000-byte record, so each producer sends exactly 500 records; otherwise its
  // loop would overshoot and the counts below would be wrong.
  constexpr size_t kPerProducer = 500000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::string record(1000, static_cast<char>('a' + p));
      for (size_t sent = 0; sent < kPerProducer; sent += record.size())
        ASSERT_EQ(int32_t(buffer->write(record.data(), record.size())), 0);
    });
  }
  for (auto& t : producers) t.join();
  // Called after the producers have been joined, so it covers the bytes of all four, 2000000 in
  // total.
  ASSERT_EQ(int32_t(buffer->flush()), 0);
  std::string received = destination->received();
  ASSERT_EQ(received.size(), kProducers * kPerProducer);
  for (int p = 0; p < kProducers; ++p)
    EXPECT_EQ(static_cast<size_t>(std::count(received.begin(), received.end(), 'a' + p)),
              kPerProducer);
}

}  // namespace
