// The asynchronous stream reader on the real run loop, running on its own
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZStreamTesting.h"
#include "net/ZIOLoop.h"

namespace {

// Collects results on the loop's thread while the test waits on its own; the mutex guards both the
// results and the recorded thread.
class Completions : public ZObject {
 public:
  void done(int32_t result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(result);
    m_thread = std::this_thread::get_id();
    m_changed.notify_all();
  }
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The time limit turns a lost completion into a failed test, not a hang. The predicate also
    // covers a result that came before the wait began.
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return m_results.size() >= n; });
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int32_t> m_results;
  std::thread::id m_thread;
};

// Runs a loop on a thread of its own for as long as the object lives.
class LoopThread {
 public:
  LoopThread() {
    // Created before the thread starts, as the thread's function uses it at once.
    ZIOLoop::create(loop);
    thread = std::thread([this] {
      ignoreResult(loop->runUntilStopped(), "the test checks the outcome, not this call");
    });
  }
  ~LoopThread() {
    // Stopping comes first, or join() would wait forever; without the join, destroying a running
    // std::thread would end the process.
    loop->stop();
    thread.join();
  }
  ZSmartPtr<ZIOLoop> loop;
  std::thread thread;
};

TEST(ZInputStreamAsyncReaderLoopTest, FullReadAcrossTwoDeliveriesOnTheLoopThread) {
  ZSmartPtr<ZScriptedInputStream> stream(new ZScriptedInputStream);
  ZSmartPtr<ZInputStreamAsyncReader> reader(new ZInputStreamAsyncReader);
  ZSmartPtr<Completions> completions(new Completions);
  // Declared outside the inner scope because the read fills it from the loop's thread, which must
  // have ended before it goes away.
  char buffer[10];
  {
    LoopThread loop;
    reader->readFullyAsync(stream, loop.loop, buffer, sizeof buffer,
                           newSelector(completions.get(), &Completions::done));
    // Four bytes, then six, make up the ten asked for; the first delivery alone must not complete
    // the read.
    stream->push("0123");
    stream->push("456789");
    ASSERT_TRUE(completions->waitForCount(1));
    EXPECT_EQ(completions->m_thread, loop.thread.get_id());
    reader->stop();
  }
  // The results are read without the lock, which is fine once the scope above has joined the
  // loop's thread.
  EXPECT_EQ(completions->m_results, std::vector<int32_t>{kZResultOK});
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST(ZInputStreamAsyncReaderLoopTest, EndOfAWatchedStreamCompletesWithEOF) {
  ZSmartPtr<ZScriptedInputStream> stream(new ZScriptedInputStream);
  ZSmartPtr<ZInputStreamAsyncReader> reader(new ZInputStreamAsyncReader);
  ZSmartPtr<Completions> completions(new Completions);
  char buffer[4];
  {
    LoopThread loop;
    reader->readAsync(stream, loop.loop, buffer, sizeof buffer, nullptr,
                      newSelector(completions.get(), &Completions::done));
    // No byte was pushed, so the read ends with EOF and not with a short count.
    stream->finish();
    ASSERT_TRUE(completions->waitForCount(1));
    EXPECT_EQ(loop.loop->sourceCount(), 0u);
    reader->stop();
  }
  EXPECT_EQ(completions->m_results, std::vector<int32_t>{kZResultEOF});
}

TEST(ZInputStreamAsyncReaderLoopTest, FileStreamIsWatchedThroughItsDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::handleWithDescriptor(handle, fds[0], true);
  ZSmartPtr<ZFileInputStream> stream;
  ZFileInputStream::streamWithFileHandle(stream, handle);
  ZSmartPtr<ZInputStreamAsyncReader> reader(new ZInputStreamAsyncReader);
  ZSmartPtr<Completions> completions(new Completions);
  char buffer[16];
  uint64_t count = 0;
  {
    LoopThread loop;
    // Started while the pipe is still empty, so the read has to wait for the descriptor to become
    // readable.
    reader->readAsync(stream, loop.loop, buffer, sizeof buffer, &count,
                      newSelector(completions.get(), &Completions::done));
    ASSERT_EQ(write(fds[1], "piped", 5), 5);
    // Five bytes are enough to complete a 16-byte readAsync(), unlike readFullyAsync(); count
    // tells how many came.
    ASSERT_TRUE(completions->waitForCount(1));
    EXPECT_EQ(completions->m_thread, loop.thread.get_id());
    reader->stop();
  }
  close(fds[1]);
  EXPECT_EQ(completions->m_results, std::vector<int32_t>{kZResultOK});
  EXPECT_EQ(std::string(buffer, count), "piped");
}

}  // namespace
