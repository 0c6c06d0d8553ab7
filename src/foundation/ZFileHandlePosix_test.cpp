/*
 * Exercises the handle on real files and pipes: the open modes and their result codes, offsets,
 * who closes a descriptor, and waits that a close on another thread must end. The tests for that
 * publish each waiter's kernel thread id and watch /proc until the thread sleeps in poll, so that
 * the close meets a wait already under way. The last tests run readToEnd(), partly through a
 * subclass that reports a false end and records how much is asked of read(). Descriptors are
 * checked by number, so each number is noted before the handle gives it up.
 */
#include "foundation/ZFileHandlePosix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "foundation/FileTestSupport.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "support/Wait.h"

using filetest::TemporaryFolder;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True while the thread sleeps in poll (the syscall number comes first).
bool threadIsPolling(pid_t tid) {
  // While the thread is running the file holds a word instead of a number; the extraction then
  // fails and stores 0, which is neither poll call. A file that cannot be opened leaves the -1.
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

// F_GETFD changes nothing and fails for a number that is not in use. The answer only means
// something as long as nothing else has opened a descriptor under the same number.
bool descriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(ZFileHandlePosixTest, OpeningModesCreateTruncateAndAppend) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileHandlePosix> handle;

  ZFileHandlePosix::openForAppending(handle, folder.string("log"));
  EXPECT_FALSE(handle) << "appending must not create the file";
  // A mode of 0 is the helper's answer for a path with nothing there, so this checks the disk as
  // well as the null handle.
  EXPECT_EQ(filetest::modeOf(folder.at("log")), 0u);

  ZFileHandlePosix::openForWriting(handle, folder.string("log"));
  ASSERT_TRUE(handle);
  // The mask 07777 drops the file type bits. With a creation mask of 027, for example, the
  // expected mode is 0644 & ~027 = 0640.
  EXPECT_EQ(filetest::modeOf(folder.at("log")) & 07777, 0644u & ~filetest::currentUmask());
  int64_t count = 0;
  EXPECT_EQ(handle->write("0123456789", 10, &count), kZResultOK);
  EXPECT_EQ(count, 10);
  // Lets go of the only reference, so the destructor closes the descriptor before the path is
  // opened again.
  handle = nullptr;

  ZFileHandlePosix::openForAppending(handle, folder.string("log"));
  ASSERT_TRUE(handle);
  // A new descriptor starts at offset 0; only append mode puts these two bytes after the ten
  // already there instead of over them.
  EXPECT_EQ(handle->write("ab", 2, &count), kZResultOK);
  handle = nullptr;
  EXPECT_EQ(filetest::readText(folder.at("log")), "0123456789ab");

  ZFileHandlePosix::openForWriting(handle, folder.string("log"));
  ASSERT_TRUE(handle);
  handle = nullptr;
  EXPECT_EQ(filetest::readText(folder.at("log")), "") << "writing truncates";
}

TEST(ZFileHandlePosixTest, ResultFormsMapTheFailureAndLeaveTheOutValue) {
  TemporaryFolder folder;
  ZSmartPtr<ZFileHandle> kept;
  // A handle over -1 needs no file and gives a pointer that can be recognised, so a failed open
  // that touched the out value would show.
  EXPECT_EQ(ZFileHandlePosix::handleWithDescriptor(-1, false, kept), kZResultOK);
  ZSmartPtr<ZFileHandle> out = kept;
  EXPECT_EQ(ZFileHandlePosix::openForReading(folder.string("missing"), out),
            kZResultFileNotFound);
  EXPECT_EQ(out.get(), kept.get());
  EXPECT_EQ(ZFileHandlePosix::openForWriting(folder.string("no/such/folder"), out),
            kZResultFileNotFound);
  // A null path gets the same code as a missing file.
  EXPECT_EQ(ZFileHandlePosix::openForReading(nullptr, out), kZResultFileNotFound);
  EXPECT_EQ(out.get(), kept.get());

  ASSERT_TRUE(filetest::writeText(folder.at("secret"), "x", 0600));
  folder.openUp();
  std::string path = folder.at("secret");
  // The lambda's result comes back as a plain int. kNoChild is ruled out first, so that the
  // comparison below judges an open that really ran.
  int code = filetest::runAsNobody([&] {
    ZSmartPtr<ZFileHandle> handle;
    return static_cast<int>(ZFileHandlePosix::openForReading(filetest::str(path), handle));
  });
  ASSERT_NE(code, filetest::kNoChild);
  EXPECT_EQ(code, kZResultFileAccessDenied);

  // The same file opens for the test's own user, which ties the refusal above to the user and not
  // to the path.
  EXPECT_EQ(ZFileHandlePosix::openForReading(folder.string("secret"), out), kZResultOK);
  EXPECT_NE(out.get(), kept.get());
  EXPECT_GE(out->descriptor(), 0);
}

TEST(ZFileHandlePosixTest, ReadSeekAndPosition) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("ten"), "0123456789"));
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::openForReading(handle, folder.string("ten"));
  ASSERT_TRUE(handle);

  char buffer[16] = {};
  // No read gives a count of -5, so the 4 expected below must have been stored by the call.
  int64_t count = -5;
  EXPECT_EQ(handle->read(buffer, 4, &count), kZResultOK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(handle->position(), 4);
  EXPECT_EQ(handle->seekToEnd(), 10);
  // At offset 10 of 10 the system call yields no bytes, which is reported as the end with a count
  // of 0, apart from a failure.
  EXPECT_EQ(handle->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 0);
  // From offset 8 only two of the sixteen bytes asked for exist. A short read is a success, and
  // the count tells how much of the buffer is valid.
  EXPECT_EQ(handle->seek(8), kZResultOK);
  EXPECT_EQ(handle->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "89");
  EXPECT_EQ(handle->seek(-1), kZResultFail);

  // Here the system call is made and fails, so its -1 reaches the count. A handle without a
  // descriptor leaves the count as it was.
  EXPECT_EQ(handle->write("x", 1, &count), kZResultFail) << "read-only descriptor";
  EXPECT_EQ(count, -1);
  EXPECT_EQ(handle->synchronize(), kZResultOK);
}

TEST(ZFileHandlePosixTest, OperationsWithoutDescriptorFail) {
  // A fresh handle holds descriptor -1, the same state that close() leaves behind.
  ZSmartPtr<ZFileHandlePosix> handle(new ZFileHandlePosix);
  char byte;
  int64_t count = 7;
  EXPECT_EQ(handle->read(&byte, 1, &count), kZResultFail);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(handle->write(&byte, 1, &count), kZResultFail);
  EXPECT_EQ(handle->seekToEnd(), -1);
  EXPECT_EQ(handle->seek(0), kZResultFail);
  EXPECT_EQ(handle->position(), -1);
  EXPECT_EQ(handle->synchronize(), kZResultFail);
  EXPECT_EQ(handle->close(), kZResultFail);
  // The wait has a code of its own for a missing descriptor, so a caller can tell it from a
  // time-out or a cancelled wait.
  EXPECT_EQ(handle->waitForData(1), kZResultNotReady);
  EXPECT_EQ(handle->descriptor(), -1);
}

TEST(ZFileHandlePosixTest, CloseReleasesTheDescriptorOnce) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("f"), "data"));
  ZSmartPtr<ZFileHandlePosix> handle(new ZFileHandlePosix);
  ASSERT_EQ(handle->openPathForReading(folder.string("f")), kZResultOK);
  // Taken before the close, because descriptor() answers -1 afterwards.
  int fd = handle->descriptor();
  EXPECT_EQ(handle->nativeDescriptor(), fd);
  EXPECT_EQ(handle->close(), kZResultOK);
  EXPECT_FALSE(descriptorIsOpen(fd));
  EXPECT_EQ(handle->descriptor(), -1);
  // The second close must not reach the system: the number may already belong to another file by
  // then.
  EXPECT_EQ(handle->close(), kZResultFail);

  ZSmartPtr<ZFileHandlePosix> fresh(new ZFileHandlePosix);
  EXPECT_EQ(fresh->openPathForAppending(folder.string("missing")), kZResultFail);
  EXPECT_EQ(fresh->descriptor(), -1);
}

TEST(ZFileHandlePosixTest, WrappedDescriptorsCloseOnlyWhenAsked) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    // Both handles are destroyed at the end of this block, so the flag alone decides which end of
    // the pipe is still open after it.
    ZSmartPtr<ZFileHandlePosix> keeps;
    ZFileHandlePosix::handleWithDescriptor(keeps, fds[0], false);
    ZSmartPtr<ZFileHandlePosix> owns;
    ZFileHandlePosix::handleWithDescriptor(owns, fds[1], true);
  }
  EXPECT_TRUE(descriptorIsOpen(fds[0]));
  EXPECT_FALSE(descriptorIsOpen(fds[1]));
  // The handle left this end open, so the test has to close it.
  close(fds[0]);

  {
    ZSmartPtr<ZFileHandlePosix> in, out, err;
    ZFileHandlePosix::standardInput(in);
    ZFileHandlePosix::standardOutput(out);
    ZFileHandlePosix::standardError(err);
    EXPECT_EQ(in->descriptor(), 0);
    EXPECT_EQ(out->descriptor(), 1);
    EXPECT_EQ(err->descriptor(), 2);
  }
  EXPECT_TRUE(descriptorIsOpen(1));
  EXPECT_TRUE(descriptorIsOpen(2));
}

TEST(ZFileHandlePosixTest, WaitForDataOnAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZFileHandlePosix> reader;
  ZFileHandlePosix::handleWithDescriptor(reader, fds[0], true);

  auto start = Clock::now();
  EXPECT_EQ(reader->waitForData(0.05), kZResultSocketEmpty);
  EXPECT_GE(secondsSince(start), 0.05);
  // A time-out of 0 looks once and returns, and an empty pipe with a live writer still counts as
  // empty, not as ended.
  EXPECT_EQ(reader->waitForData(0), kZResultSocketEmpty);

  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // With the writer gone and three bytes unread, poll reports data and hang-up together. Data has
  // to win or the bytes would be lost; the end is reported only after the read has emptied the
  // pipe.
  close(fds[1]);
  EXPECT_EQ(reader->waitForData(5), kZResultOK) << "data remains after the writer left";
  char buffer[8];
  int64_t count = 0;
  EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(reader->waitForData(5), kZResultEOF);
}

TEST(ZFileHandlePosixTest, CloseFromAnotherThreadEndsTheWaitAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZFileHandlePosix> reader;
  ZFileHandlePosix::handleWithDescriptor(reader, fds[0], true);

  // 0 means the waiter has not started, and the 1 in result means it has not answered. Both are
  // atomic because two threads use them.
  std::atomic<pid_t> waiterId{0};
  std::atomic<int32_t> result{1};
  std::thread waiter([&] {
    waiterId = static_cast<pid_t>(syscall(SYS_gettid));
    result = reader->waitForData(30);
  });
  // A close that came before the wait would leave no descriptor to wait on, and the result would
  // be kZResultNotReady instead of kZResultCancelled.
  ASSERT_TRUE(wztest::waitUntil([&] { return waiterId != 0 && threadIsPolling(waiterId); }));
  auto closing = Clock::now();
  EXPECT_EQ(reader->close(), kZResultOK);
  // The handle reports -1 as soon as close() returns, while the descriptor itself may stay open
  // until the waiter leaves. That is why its number is checked only after the join.
  EXPECT_EQ(reader->descriptor(), -1);
  waiter.join();

  EXPECT_EQ(result.load(), kZResultCancelled);
  // Woken by the close itself, not by the end of a half-second slice.
  EXPECT_LT(secondsSince(closing), 0.4);
  EXPECT_FALSE(descriptorIsOpen(fds[0])) << "the last waiter out closes the descriptor";
  close(fds[1]);
}

TEST(ZFileHandlePosixTest, CloseWithSeveralWaitersWakesAll) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZFileHandlePosix> reader;
  ZFileHandlePosix::handleWithDescriptor(reader, fds[0], true);

  constexpr int kWaiters = 3;
  std::atomic<pid_t> ids[kWaiters] = {};
  std::atomic<int32_t> results[kWaiters] = {1, 1, 1};
  std::thread waiters[kWaiters];
  for (int i = 0; i < kWaiters; ++i) {
    // The index is captured by value, since the loop changes it while the threads start.
    waiters[i] = std::thread([&, i] {
      ids[i] = static_cast<pid_t>(syscall(SYS_gettid));
      results[i] = reader->waitForData(30);
    });
  }
  // All three must be asleep before the close; one that came late would find no descriptor and
  // report a different code.
  ASSERT_TRUE(wztest::waitUntil([&] {
    for (auto& id : ids)
      if (id == 0 || !threadIsPolling(id)) return false;
    return true;
  }));
  EXPECT_EQ(reader->close(), kZResultOK);
  for (auto& waiter : waiters) waiter.join();
  for (auto& value : results) EXPECT_EQ(value.load(), kZResultCancelled);
  EXPECT_FALSE(descriptorIsOpen(fds[0]));

  // The handle takes a new descriptor and waits normally again.
  int again[2];
  ASSERT_EQ(pipe2(again, O_CLOEXEC), 0);
  // The wake-up sent for the earlier close must not carry over, or the waits on this new pipe
  // would not see its data as they should.
  reader->setDescriptor(again[0], true);
  ASSERT_EQ(write(again[1], "z", 1), 1);
  EXPECT_EQ(reader->waitForData(5), kZResultOK);
  // Waiting consumes nothing: the byte is still unread, so the second wait succeeds too.
  EXPECT_EQ(reader->waitForData(0.01), kZResultOK);
  close(again[1]);
  close(fds[1]);
}

TEST(ZFileHandlePosixTest, ReadToEndReadsFromThePosition) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("ten"), "0123456789"));
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::openForReading(handle, folder.string("ten"));
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->seek(4), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  // Started at offset 4 of 10, so six bytes are due, although finding the end moves the offset.
  handle->readToEnd(data);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "456789");
  // At the end the out value becomes null, not empty data, and the data from the first call is
  // dropped.
  handle->readToEnd(data);
  EXPECT_FALSE(data) << "nothing left to read";

  ZSmartPtr<ZFileHandlePosix> closed(new ZFileHandlePosix);
  closed->readToEnd(data);
  EXPECT_FALSE(data);
}

// A descriptor whose end lies far beyond what it holds, as a folder's does.
class FarEndHandle : public ZFileHandlePosix {
 public:
  // The real offset still moves to the end, so readToEnd() has to go back as it would for an
  // honest handle. Only the answer is false: 2147483647 is 2^31 - 1.
  int64_t seekToEnd() override {
    ZFileHandlePosix::seekToEnd();
    return 2147483647;
  }
  ZResult read(void* buffer, uint64_t length, int64_t* bytesRead) override {
    // Noted before the read, so a request counts even when the read then fails, as it does on a
    // folder.
    largestAsk = std::max(largestAsk, length);
    return ZFileHandlePosix::read(buffer, length, bytesRead);
  }
  uint64_t largestAsk = 0;
};

TEST(ZFileHandlePosixTest, ReadToEndGrowsOnlyAsBytesArrive) {
  TemporaryFolder folder;
  std::string big(3 * 1024 * 1024 + 5, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern by one in each 4 KiB
  // block, so neighbouring blocks differ and a swapped pair would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_TRUE(filetest::writeText(folder.at("big"), big));
  ASSERT_TRUE(filetest::writeText(folder.at("ten"), "0123456789"));

  // Larger than the first buffer: read whole from the position.
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::openForReading(handle, folder.string("big"));
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->seek(1), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  handle->readToEnd(data);
  ASSERT_TRUE(data);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of about 3 MiB on a
  // mismatch.
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) ==
              big.substr(1));

  // A reported end of 2 GiB over ten bytes: no 2 GiB buffer for them.
  ZSmartPtr<FarEndHandle> far(new FarEndHandle);
  ASSERT_EQ(far->openPathForReading(folder.string("ten")), kZResultOK);
  far->readToEnd(data);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
            "0123456789");
  // 1u << 20 is 1048576 bytes, a small part of the reported 2147483647, so a buffer sized from the
  // reported end would fail here.
  EXPECT_LE(far->largestAsk, 1u << 20);

  // A folder opened for reading answers null without taking the memory.
  ZSmartPtr<FarEndHandle> directory(new FarEndHandle);
  // The empty name stands for the folder itself. A folder can be opened read-only, but reading
  // from it fails, so no data comes back.
  ASSERT_EQ(directory->openPathForReading(folder.string("")), kZResultOK);
  directory->readToEnd(data);
  EXPECT_FALSE(data);
  EXPECT_LE(directory->largestAsk, 1u << 20);
}
