/*
 * Runs ZStreamingBuffer against pipes, files and scripted sources, and checks that the bytes
 * arrive intact and in order, and that the end, a failure, a cancel or a seek is answered at the
 * right moment. The test thread is the consumer, while the buffer's own reader thread fills the
 * ring from the source. Where the order between the two matters, a test first waits for data, or
 * sees that a waiter is still blocked after 50 ms, before it acts. Small rings hold the reader
 * thread in its wait for space, which is where seeking, cancelling and releasing are hardest.
 */
#include "foundation/ZStreamingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "FileTestSupport.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZStreamBufferTesting.h"
#include "foundation/ZThreadPosix.h"

namespace {

using namespace std::chrono_literals;

using namespace buffertest;

// Reads everything up to the end with small reads of varying size.
ZResult drain(ZInputStream* stream, std::string& out, uint32_t seed) {
  return buffertest::drain(stream, out, seed, 5000);
}

TEST(ZStreamingBufferTest, AnswersItsNames) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 100);
  ASSERT_TRUE(buffer);
  EXPECT_STREQ(buffer->className(), "ZStreamingBuffer");
  EXPECT_NE(zCast<ZInputStream>(static_cast<ZObject*>(buffer.get())), nullptr);
  EXPECT_NE(zCast<MStreamSeeking>(static_cast<ZObject*>(buffer.get())), nullptr);
  EXPECT_NE(zCast<MCancellable>(static_cast<ZObject*>(buffer.get())), nullptr);

  ZSmartPtr<ZStreamingBuffer> none;
  // A null source gives a null buffer, so no reader thread is started for it.
  ZStreamingBuffer::create(none, nullptr, 100);
  EXPECT_FALSE(none);
}

TEST(ZStreamingBufferTest, ReadsAheadSeveralMebibytesFromAPipeIntact) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.open());
  ZSmartPtr<ZFileInputStream> source;
  ZFileInputStream::streamWithFileHandle(source, pipe.readEnd);
  ASSERT_TRUE(source);

  // 4 MiB through a ring of 0x8000 bytes fills it 128 times over, so wrapping around and waiting
  // for space both happen many times.
  const std::string bytes = randomBytes(4 << 20, 1);
  std::thread writer([&] {
    size_t offset = 0;
    while (offset < bytes.size()) {
      int64_t count = 0;
      size_t piece = std::min<size_t>(bytes.size() - offset, 50000);
      // A write may take less than was offered, so the offset moves by the count reported. Leaving
      // the loop on a failure still reaches the close below, and so the reader gets its end.
      if (pipe.writeEnd->write(bytes.data() + offset, piece, &count).failed() || count <= 0) break;
      offset += static_cast<size_t>(count);
    }
    // Closing the write end is what gives the source its end; without it the drain would go on
    // waiting for bytes.
    ignoreResult(pipe.writeEnd->close(), "closing is not what this test checks");
  });

  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 0x8000);
  std::string received;
  EXPECT_EQ(int32_t(drain(buffer, received, 2)), kZResultEOF);
  writer.join();
  EXPECT_TRUE(received == bytes);
  EXPECT_EQ(buffer->bytesRead(), bytes.size());
  // The end stays the answer.
  uint64_t count = 7;
  char byte;
  EXPECT_EQ(int32_t(buffer->read(&byte, 1, &count)), kZResultEOF);
  // The count started as 7, so a 0 here shows that read stores it even when it hands out nothing.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(int32_t(buffer->waitForDataWithTimeout(0)), kZResultEOF);
}

TEST(ZStreamingBufferTest, SmallRingCarriesChunksFedOverTimeAndLogsItsRate) {
  // The capture has to exist before the buffer is read: the first read that finds bytes logs at
  // once, as no report has been made yet, and a quick run may log nothing after it.
  ZLogCapture capture;
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  // Pieces larger than the 64 bytes of the ring go in bit by bit: the reader thread copies what
  // fits and waits until the consumer has made space.
  ZStreamingBuffer::create(buffer, source, 64);
  const std::string bytes = randomBytes(300000, 3);
  std::thread feeder([&] { feedInPieces(source, bytes, 4, 3000); });
  std::string received;
  EXPECT_EQ(int32_t(drain(buffer, received, 5)), kZResultEOF);
  feeder.join();
  EXPECT_TRUE(received == bytes);
  bool reported = false;
  for (const std::string& line : capture.lines())
    reported = reported || line.rfind("Buffer status diff ", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST(ZStreamingBufferTest, EmptyBufferAnswersAtOnceOrWaitsForBytes) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 1024);
  // With zero seconds the wait looks at the ring once and answers without sleeping.
  EXPECT_EQ(int32_t(buffer->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  char bytes[8];
  uint64_t count = 9;
  EXPECT_EQ(int32_t(buffer->read(bytes, sizeof bytes, &count)), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);

  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(buffer->waitForDataWithTimeout(30)); });
  // Still blocked after 50 ms: the wait really sleeps instead of answering that the buffer is
  // empty. The 30 seconds it was given lie well beyond the 10 allowed for waking.
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  source->push("hello");
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  std::string received;
  // A read hands out whatever the ring holds at that moment, so the loop collects until all five
  // bytes are there instead of counting on one read.
  while (received.size() < 5) {
    ASSERT_EQ(int32_t(buffer->waitForDataWithTimeout(10)), 0);
    ASSERT_EQ(int32_t(buffer->read(bytes, sizeof bytes, &count)), 0);
    received.append(bytes, count);
  }
  EXPECT_EQ(received, "hello");
}

TEST(ZStreamingBufferTest, SourceFailureComesAfterTheBufferedBytes) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 1024);
  source->push("abc");
  // One read of the source takes the whole chunk, so once the buffer has
  // bytes the source has none left to fail with.
  ASSERT_EQ(int32_t(buffer->waitForDataWithTimeout(10)), 0);
  // Failing the source at this point can only affect a later read of it, so "abc" has to come out
  // before the failure does.
  source->fail(kZResultSocketReset);
  std::string received;
  EXPECT_EQ(int32_t(drain(buffer, received, 6)), kZResultSocketReset);
  EXPECT_EQ(received, "abc");
}

// The source's last bytes may come together with its end or a failure:
// they are handed out before it.
TEST(ZStreamingBufferTest, BytesThatComeWithTheEndAreHandedOut) {
  // The reader thread stores the bytes of a read before it looks at the result, and both kinds of
  // ending depend on that order.
  for (int32_t end : {int32_t(kZResultEOF), int32_t(kZResultSocketReset)}) {
    SCOPED_TRACE(end);
    ZSmartPtr<ZLastBytesInputStream> source(new ZLastBytesInputStream(end));
    ZSmartPtr<ZStreamingBuffer> buffer;
    ZStreamingBuffer::create(buffer, source, 64);
    std::string received;
    EXPECT_EQ(int32_t(drain(buffer, received, 2)), end);
    EXPECT_EQ(received, "end");
  }
}

// The reader thread holds the source's last bytes and its end while the
// ring is full; a seek then makes both stale, and reading goes on from the
// new position.
TEST(ZStreamingBufferTest, ASeekDropsAnEndMetAtTheOldPosition) {
  // Answers the end together with the bytes that reach it.
  class EndWithLastBytes : public ZDataInputStream {
   public:
    int64_t size = 0;
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      uint64_t count = 0;
      ZResult result = ZDataInputStream::read(buffer, length, &count);
      if (bytesRead) *bytesRead = count;
      // The end is reported with the bytes that reach it, not by a later read that brings none. It
      // is this pairing that leaves the reader thread with bytes and an end in hand at once.
      return result.succeeded() && position() == size ? ZResult(kZResultEOF) : result;
    }
  };
  const std::string bytes = randomBytes(100, 12);
  ZSmartPtr<EndWithLastBytes> source(new EndWithLastBytes());
  source->setBytes(bytes.data(), bytes.size());
  source->size = int64_t(bytes.size());
  ZSmartPtr<ZStreamingBuffer> buffer;
  // The reader thread asks for up to 8192 bytes, so one read brings all 100 and the end. Eight go
  // into the ring and it waits for space with the rest.
  ZStreamingBuffer::create(buffer, source, 8);
  std::string first(4, '\0');
  uint64_t count = 0;
  ASSERT_EQ(int32_t(buffer->readFully(first.data(), first.size(), &count)), 0);
  EXPECT_TRUE(first == bytes.substr(0, 4));
  // The seek raises the buffer's count of seeks. The reader thread finds it changed, drops the
  // bytes it still holds, ignores the end that came with them and reads again from 50.
  ASSERT_EQ(int32_t(buffer->seek(50)), 0);
  std::string rest;
  EXPECT_EQ(int32_t(drain(buffer, rest, 4)), kZResultEOF);
  EXPECT_TRUE(rest == bytes.substr(50)) << rest.size();
}

TEST(ZStreamingBufferTest, TheSourceEndingWakesAWaiter) {
  struct Case {
    bool fails;
    int32_t expected;
  };
  // Both endings take the same way: the reader thread records why it stopped and wakes whoever
  // waits on the empty ring.
  for (const Case& c : {Case{false, kZResultEOF}, Case{true, kZResultSocketReset}}) {
    ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
    ZSmartPtr<ZStreamingBuffer> buffer;
    ZStreamingBuffer::create(buffer, source, 1024);
    auto waited = std::async(std::launch::async,
                             [&] { return int32_t(buffer->waitForDataWithTimeout(30)); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    if (c.fails)
      source->fail(kZResultSocketReset);
    else
      source->finish();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.expected);
  }
}

// One buffered byte is already data; after a cancel buffered bytes are not.
TEST(ZStreamingBufferTest, ASingleByteIsDataUntilACancel) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 1024);
  source->push("x");
  // Waiting first makes sure that the byte is in the ring before the cancel; otherwise the test
  // could pass with an empty buffer.
  ASSERT_EQ(int32_t(buffer->waitForDataWithTimeout(10)), 0);
  ignoreResult(buffer->cancel(), "only the cancellation matters here");
  char byte;
  uint64_t count = 9;
  // Cancellation is looked at before the ring, so the byte that is still there is no longer handed
  // out.
  EXPECT_EQ(int32_t(buffer->read(&byte, 1, &count)), kZResultCancelled);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(int32_t(buffer->waitForDataWithTimeout(0)), kZResultCancelled);
}

TEST(ZStreamingBufferTest, CancelWakesAWaiterAndEndsTheReaderThread) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, source, 1024);
  auto waited = std::async(std::launch::async,
                           [&] { return int32_t(buffer->waitForDataWithTimeout(30)); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(int32_t(buffer->cancel()), 0);
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), kZResultCancelled);
  // The cancel is passed on to the source as well, which can end a wait the reader thread is in
  // there.
  EXPECT_TRUE(source->isCancelled());
  char byte;
  EXPECT_EQ(int32_t(buffer->read(&byte, 1, nullptr)), kZResultCancelled);
}

TEST(ZStreamingBufferTest, ReleaseWhileTheRingIsFullEndsTheReaderThread) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  {
    ZSmartPtr<ZStreamingBuffer> buffer;
    ZStreamingBuffer::create(buffer, source, 8);
    // 100 bytes against a ring of 8: the reader thread ends up waiting for space that no consumer
    // will make. The release at the end of this scope has to wake and join it, or the test would
    // hang.
    source->push(randomBytes(100, 7));
    ASSERT_EQ(int32_t(buffer->waitForDataWithTimeout(10)), 0);
  }
  EXPECT_TRUE(source->isCancelled());
  // Back to the test's own reference: neither the buffer nor its thread still holds the source.
  EXPECT_EQ(source->retainCount(), 1);
}

// Stands in for pthread_create and answers EAGAIN, its result when the system lacks the resources
// for another thread.
int refusingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ZStreamingBufferTest, WithoutAReaderThreadReadsFailInsteadOfWaiting) {
  ZLogCapture capture;
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  source->push("unread");
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZThreadPosix::setCreateFunctionForTesting(&refusingCreate);
  ZStreamingBuffer::create(buffer, source, 64);
  // Put back before the first assertion, since a failed ASSERT leaves the test and later tests
  // would then get no threads either.
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(capture.contains("could not start the reader thread"));
  // The buffer was marked as finished with a failure when the thread did not start, so even a wait
  // of 30 seconds answers at once.
  EXPECT_EQ(int32_t(buffer->waitForDataWithTimeout(30)), kZResultFail);
  char byte;
  EXPECT_EQ(int32_t(buffer->read(&byte, 1, nullptr)), kZResultFail);
}

// A file stream over a new file in the folder that holds the bytes.
void openFileHolding(filetest::TemporaryFolder& folder, const std::string& bytes,
                     ZSmartPtr<ZFileInputStream>& out) {
  // A failed ASSERT returns from this helper alone, which is why its callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  FILE* file = std::fopen(folder.at("data").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Closing writes out what stdio still buffers, so the stream opened next sees all the bytes.
  std::fclose(file);
  ZFileInputStream::streamWithPath(out, folder.string("data"));
  ASSERT_TRUE(out);
}

TEST(ZStreamingBufferTest, SeekingGoesToTheSource) {
  filetest::TemporaryFolder folder;
  const std::string bytes = randomBytes(1000, 8);
  ZSmartPtr<ZFileInputStream> file;
  ASSERT_NO_FATAL_FAILURE(openFileHolding(folder, bytes, file));
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, file, 4096);
  std::string received;
  EXPECT_EQ(int32_t(drain(buffer, received, 9)), kZResultEOF);
  EXPECT_TRUE(received == bytes);
  EXPECT_EQ(buffer->position(), 1000);
  EXPECT_EQ(buffer->seekToEnd(), 1000);
  EXPECT_EQ(int32_t(buffer->seek(10)), 0);
  // The position is exactly 10 because the reader thread has ended with the source. While it runs,
  // the source's position moves ahead by what has been read into the buffer.
  EXPECT_EQ(buffer->position(), 10);

  ZSmartPtr<ZScriptedInputStream> scripted(new ZScriptedInputStream());
  ZSmartPtr<ZStreamingBuffer> unseekable;
  ZStreamingBuffer::create(unseekable, scripted, 64);
  // A source without the seeking interface is refused before anything is locked or dropped; the
  // two calls below answer -1 for the same reason.
  EXPECT_EQ(int32_t(unseekable->seek(0)), kZResultFail);
  EXPECT_EQ(unseekable->position(), -1);
  EXPECT_EQ(unseekable->seekToEnd(), -1);
}

// With a ring far smaller than the file the reader thread is always mid-way:
// a seek must drop what it read ahead from the old position, whether that
// sits in the ring or is still waiting to go in.
TEST(ZStreamingBufferTest, ASeekMidStreamDropsTheBytesReadAhead) {
  filetest::TemporaryFolder folder;
  const std::string bytes = randomBytes(100000, 11);
  ZSmartPtr<ZFileInputStream> file;
  ASSERT_NO_FATAL_FAILURE(openFileHolding(folder, bytes, file));
  ZSmartPtr<ZStreamingBuffer> buffer;
  ZStreamingBuffer::create(buffer, file, 64);
  ASSERT_TRUE(buffer);
  struct Step {
    int64_t seekTo;  // -1: no seek
    uint64_t from, length;
  };
  // The steps read from the start, jump forward, jump back and stop short of the end. The last
  // reads 5 of the final 10 bytes, so 5 are left for the seek to the end to drop.
  const Step steps[] = {{-1, 0, 100}, {50000, 50000, 100}, {10, 10, 300}, {99990, 99990, 5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seekTo);
    if (step.seekTo >= 0) ASSERT_EQ(int32_t(buffer->seek(step.seekTo)), 0);
    std::string got(step.length, '\0');
    uint64_t count = 0;
    ASSERT_EQ(int32_t(buffer->readFully(got.data(), got.size(), &count)), 0);
    EXPECT_TRUE(got == bytes.substr(step.from, step.length)) << "stale bytes";
  }
  EXPECT_EQ(buffer->seekToEnd(), 100000);
  std::string rest;
  // The reader thread may have met the end already or may still meet it from the new position. In
  // both cases the ring was emptied, so the end comes with no bytes before it.
  EXPECT_EQ(int32_t(drain(buffer, rest, 3)), kZResultEOF);
  EXPECT_EQ(rest.size(), 0u);
}

}  // namespace
