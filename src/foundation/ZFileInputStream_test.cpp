/*
 * Runs the stream over temporary files and over pipes whose write end the test holds, which lets
 * it choose between data, silence and hang-up. The fixture makes a folder for each test and keeps
 * a second reference to the pipe's handle. The cancellation tests need two threads: one sleeps in
 * poll inside the stream, the other watches /proc for that state and then cancels. Time limits are
 * checked from below to prove a wait took place and from above to prove it was cut short.
 */
#include "foundation/ZFileInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "foundation/ZData.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZString.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// True while the thread sleeps in poll (the system call's number comes first).
bool threadIsPolling(pid_t tid) {
  // 0 means the thread has not yet published its id, so there is no task entry to look up.
  if (tid == 0) return false;
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

// Gives each test a folder of its own, removed with its contents afterwards, and holds the handle
// behind the latest pipe stream.
class ZFileInputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/wz-filestream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

  // Creates the file only when asked; otherwise it just builds the name, which is how the tests
  // get the path of a missing file.
  ZSmartPtr<ZString> path(const char* name, const std::string& contents = "",
                          bool create = false) {
    std::string full = m_dir + "/" + name;
    if (create) {
      FILE* f = std::fopen(full.c_str(), "wb");
      std::fwrite(contents.data(), 1, contents.size(), f);
      std::fclose(f);
    }
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, full.c_str());
    return s;
  }

  // A pipe whose read end the stream owns.
  ZSmartPtr<ZFileInputStream> pipeStream(int& writeEnd) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    writeEnd = fds[1];
    // The fixture's reference outlives the stream's use of the handle. A read end found closed
    // during a test was therefore closed by a call, not by the handle's destruction.
    ZFileHandlePosix::handleWithDescriptor(m_handle, fds[0], true);
    ZSmartPtr<ZFileHandle> handle = m_handle.get();
    ZSmartPtr<ZFileInputStream> stream;
    ZFileInputStream::streamWithFileHandle(stream, handle);
    return stream;
  }

  // Until the thread sleeps in its poll.
  static bool waitForPolling(const std::atomic<pid_t>& tid) {
    auto begin = Clock::now();
    while (!threadIsPolling(tid)) {
      // Gives up after ten seconds, so a thread that never reaches poll fails the test instead of
      // hanging it.
      if (secondsSince(begin) > 10) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::string m_dir;
  ZSmartPtr<ZFileHandlePosix> m_handle;
};

TEST_F(ZFileInputStreamTest, ReadsAFileToItsEnd) {
  ZSmartPtr<ZFileInputStream> stream;
  ZFileInputStream::streamWithPath(stream, path("a.txt", "file contents", true));
  ASSERT_TRUE(stream);
  char buffer[4];
  uint64_t count = 0;
  // Four of the thirteen bytes are taken, so readToEnd() has to carry on from offset 4 and return
  // the other nine.
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "file");
  ZSmartPtr<ZMutableData> rest;
  stream->readToEnd(rest);
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest->bytes()), rest->length()),
            " contents");
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 0u);
}

// A read of no bytes says nothing of the end: not in the middle of a file,
// not at its end, and not on a pipe with or without data.
TEST_F(ZFileInputStreamTest, ReadOfNoBytesIsNeitherTheEndNorAWait) {
  ZSmartPtr<ZFileInputStream> file;
  ZFileInputStream::streamWithPath(file, path("z.txt", "abc", true));
  ASSERT_TRUE(file);
  int writeEnd = -1;
  auto piped = pipeStream(writeEnd);
  char buffer[4];
  // The 9 is a marker: finding 0 afterwards proves that the call stored the count.
  uint64_t count = 9;
  EXPECT_EQ(file->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "abc");
  // The file now stands at its end, where the handle would answer a read of no bytes with
  // kZResultEOF. The stream has to answer before asking it.
  count = 9;
  EXPECT_EQ(file->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);

  count = 9;
  // The pipe is empty here, so the length must be looked at before the readiness check, which
  // would give kZResultSocketEmpty.
  EXPECT_EQ(piped->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(write(writeEnd, "p", 1), 1);
  count = 9;
  EXPECT_EQ(piped->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(piped->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "p");
  close(writeEnd);
}

TEST_F(ZFileInputStreamTest, SeeksThroughTheHandle) {
  ZSmartPtr<ZFileInputStream> stream;
  ASSERT_EQ(ZFileInputStream::openFile(path("b", "0123456789", true), stream), kZResultOK);
  // Goes through ZObject to find the seeking interface at run time, as code that knows only the
  // object would.
  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(stream.get()));
  ASSERT_TRUE(seeking);
  EXPECT_EQ(seeking->seekToEnd(), 10);
  EXPECT_EQ(seeking->seek(7), kZResultOK);
  EXPECT_EQ(seeking->position(), 7);
  char buffer[8];
  uint64_t count = 0;
  // Offset 7 of 10 leaves exactly the three bytes asked for, so readFully() succeeds without
  // meeting the end.
  EXPECT_EQ(stream->readFully(buffer, 3, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, 3), "789");
}

TEST_F(ZFileInputStreamTest, MissingFileGivesNoStream) {
  ZSmartPtr<ZFileInputStream> stream;
  ZFileInputStream::streamWithPath(stream, path("missing"));
  EXPECT_FALSE(stream);
  ZSmartPtr<ZFileInputStream> kept(new ZFileInputStream);
  ZSmartPtr<ZFileInputStream> out = kept;
  // open() reduces the cause to kZResultFail, so a missing file is not told apart from other
  // failures here.
  EXPECT_EQ(ZFileInputStream::openFile(path("missing"), out), kZResultFail);
  EXPECT_EQ(out.get(), kept.get());
  ZFileInputStream::streamWithFileHandle(stream, nullptr);
  EXPECT_FALSE(stream);
}

TEST_F(ZFileInputStreamTest, WithoutAHandleEveryOperationFails) {
  ZSmartPtr<ZFileInputStream> stream(new ZFileInputStream);
  EXPECT_EQ(stream->setFileHandle(nullptr), kZResultFail);
  char c;
  // The count pointer may be null.
  EXPECT_EQ(stream->read(&c, 1, nullptr), kZResultFail);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultNotReady);
  EXPECT_EQ(stream->seek(0), kZResultFail);
  EXPECT_EQ(stream->position(), -1);
  EXPECT_EQ(stream->cancel(), kZResultFail);
}

TEST_F(ZFileInputStreamTest, PipeWaitsReportDataNothingAndHangUp) {
  int writeEnd = -1;
  auto stream = pipeStream(writeEnd);
  EXPECT_EQ(stream->waitForDataWithTimeout(0.05), kZResultSocketEmpty);
  char c;
  // Nothing there: the read does not block.
  EXPECT_EQ(stream->read(&c, 1, nullptr), kZResultSocketEmpty);
  ASSERT_EQ(write(writeEnd, "z", 1), 1);
  EXPECT_EQ(stream->waitForDataWithTimeout(5), kZResultOK);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventReadable);
  EXPECT_EQ(stream->read(&c, 1, nullptr), kZResultOK);
  // The byte has been read by now, so the hang-up finds an empty pipe. With a byte left, the wait
  // would still report data.
  close(writeEnd);
  EXPECT_EQ(stream->waitForDataWithTimeout(5), kZResultEOF);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventEnd);
  // Only kZResultSocketEmpty makes the stream return before the read. A hang-up passes that check,
  // and the handle's own read reports the end.
  EXPECT_EQ(stream->read(&c, 1, nullptr), kZResultEOF);
}

TEST_F(ZFileInputStreamTest, ReadFullyOverAQuietPipeTimesOut) {
  int writeEnd = -1;
  auto stream = pipeStream(writeEnd);
  // Two of the four bytes wanted arrive and the write end stays open, so readFully() sees silence,
  // not the end, until the 0.3 seconds are over.
  ASSERT_EQ(write(writeEnd, "ab", 2), 2);
  stream->setTimeout(0.3);
  char buffer[4];
  uint64_t count = 0;
  auto begin = Clock::now();
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultTimeout);
  EXPECT_GE(secondsSince(begin), 0.3);
  EXPECT_LT(secondsSince(begin), 3.0);
  // A time-out still reports the bytes already placed in the buffer.
  EXPECT_EQ(count, 2u);
  close(writeEnd);
}

TEST_F(ZFileInputStreamTest, CancelWakesAWaiterAndClosesAfterIt) {
  int writeEnd = -1;
  auto stream = pipeStream(writeEnd);
  ZSmartPtr<MRunLoopSource> source;
  stream->runLoopSource(source);
  auto* native = zCast<MRunLoopSourceNative>(source.get());
  ASSERT_TRUE(native);
  // Noted before the cancel, after which the handle would answer -1.
  const int readEnd = native->nativeDescriptor();

  // The result and the duration are plain variables because they are read only after the join; the
  // id is atomic because it is polled while the thread runs.
  ZResult waited = kZResultOK;
  double took = 0;
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = static_cast<pid_t>(syscall(SYS_gettid));
    auto begin = Clock::now();
    waited = stream->waitForDataWithTimeout(30);
    took = secondsSince(begin);
  });
  ASSERT_TRUE(waitForPolling(waiterId));
  EXPECT_EQ(stream->cancel(), kZResultOK);
  waiter.join();
  EXPECT_EQ(waited, kZResultCancelled);
  EXPECT_LT(took, 1.0);
  EXPECT_TRUE(stream->isCancelled());
  // Closed once the waiter had left.
  EXPECT_EQ(fcntl(readEnd, F_GETFD), -1);
  // The descriptor is already gone, so the handle's close fails and cancel() passes that on.
  EXPECT_EQ(stream->cancel(), kZResultFail);
  close(writeEnd);
}

TEST_F(ZFileInputStreamTest, ReadFullyReportsCancellation) {
  int writeEnd = -1;
  auto stream = pipeStream(writeEnd);
  stream->setTimeout(30);
  // The roles are turned round here: the test's own thread reads and the helper cancels, so the id
  // is known before the helper starts.
  const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<pid_t> readerId{reader};
  std::thread canceller([&] {
    // If the reader never polls, nothing is cancelled and the expected code does not come. The
    // 30-second time-out is longer than the ten seconds this check may take.
    if (waitForPolling(readerId))
      ignoreResult(zCast<MCancellable>(static_cast<ZObject*>(stream.get()))->cancel(),
                   "only the cancellation matters here");
  });
  char buffer[4];
  uint64_t count = 5;
  auto begin = Clock::now();
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultCancelled);
  // The helper uses the stream and the id by reference, so it must finish before they go out of
  // scope.
  canceller.join();
  EXPECT_LT(secondsSince(begin), 5.0);
  // Cancellation leaves the caller's count untouched, unlike the time-out, which reports a partial
  // count.
  EXPECT_EQ(count, 5u);
  close(writeEnd);
}

}  // namespace
