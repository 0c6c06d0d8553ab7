/*
 * Runs real pipes through the handle interface: a round trip with end of file, a write after the
 * reader has closed, and the lifetime of the descriptors. The handles are shared between the pipe
 * object and the test, so closing one closes that end for both.
 */
#include "foundation/ZPipePosix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/ZFileHandle.h"

TEST(ZPipePosixTest, BytesWrittenAreReadAtTheOtherEnd) {
  ZSmartPtr<ZPipePosix> pipe;
  ZPipePosix::create(pipe);
  ASSERT_TRUE(pipe);
  EXPECT_NE(zCast<ZPipe>(pipe.get()), nullptr);
  ZSmartPtr<ZFileHandle> reader, writer;
  pipe->fileHandleForReading(reader);
  pipe->fileHandleForWriting(writer);
  ASSERT_TRUE(reader && writer);
  EXPECT_NE(reader->descriptor(), writer->descriptor());
  // Without this flag a program started by exec would inherit the end and could hold the pipe
  // open.
  EXPECT_TRUE(fcntl(reader->descriptor(), F_GETFD) & FD_CLOEXEC);

  int64_t count = 0;
  EXPECT_EQ(writer->write("ping", 4, &count), kZResultOK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(reader->waitForData(5), kZResultOK);
  char buffer[8];
  EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "ping");

  // This was the only write end, so the reader now gets end of file instead of waiting.
  EXPECT_EQ(writer->close(), kZResultOK);
  EXPECT_EQ(reader->waitForData(5), kZResultEOF);
  EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), kZResultEOF);
}

TEST(ZPipePosixTest, WriteAfterTheReaderLeftFailsWithoutEndingTheProcess) {
  ZSmartPtr<ZPipePosix> pipe;
  ZPipePosix::create(pipe);
  ASSERT_TRUE(pipe);
  ZSmartPtr<ZFileHandle> reader, writer;
  pipe->fileHandleForReading(reader);
  pipe->fileHandleForWriting(writer);
  EXPECT_EQ(reader->close(), kZResultOK);
  int64_t count = 0;
  // The process surviving this call is part of the check: the default action of SIGPIPE would end
  // it.
  EXPECT_EQ(writer->write("lost", 4, &count), kZResultFail);
  EXPECT_EQ(count, -1);
}

TEST(ZPipePosixTest, EndsCloseWhenTheLastOwnerLetsGo) {
  // Plain copies of the descriptor numbers, because the handles are gone when they are checked.
  int reading, writing;
  {
    ZSmartPtr<ZPipePosix> pipe;
    ZPipePosix::create(pipe);
    ASSERT_TRUE(pipe);
    ZSmartPtr<ZFileHandle> reader;
    pipe->fileHandleForReading(reader);
    ZSmartPtr<ZFileHandle> writer;
    pipe->fileHandleForWriting(writer);
    reading = reader->descriptor();
    writing = writer->descriptor();
    pipe = nullptr;
    EXPECT_NE(fcntl(reading, F_GETFD), -1) << "the caller still holds the read end";
  }
  // F_GETFD fails on a closed descriptor. The check works because nothing opens a new one in
  // between, which could reuse the number.
  EXPECT_EQ(fcntl(reading, F_GETFD), -1);
  EXPECT_EQ(fcntl(writing, F_GETFD), -1);
}
