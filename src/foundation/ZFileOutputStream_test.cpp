/*
 * Exercises the stream against real descriptors: files in a temporary directory made for each
 * test, a pipe that can be filled up, and descriptor 1. File results are read back through a
 * separate ifstream, so they show what reached the file and not what the stream believes it wrote.
 * Tests set the stream to null before reading when they depend on its release rather than on
 * flush().
 */
#include "foundation/ZFileOutputStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZString.h"

namespace {

class ZFileOutputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and m_dir can
    // be taken from it only after the call.
    char pattern[] = "/tmp/wz-fileout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

  std::string full(const char* name) { return m_dir + "/" + name; }
  ZSmartPtr<ZString> path(const char* name) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, full(name).c_str());
    return s;
  }
  std::string contents(const char* name) {
    std::ifstream in(full(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string m_dir;
};

TEST_F(ZFileOutputStreamTest, OpenCreatesOrTruncates) {
  // The temporary ofstream closes at the end of this statement, so the text is in the file before
  // the stream opens it. It is longer than "new", so a missing truncation would leave a visible
  // tail.
  std::ofstream(full("f")) << "old contents that are long";
  ZSmartPtr<ZFileOutputStream> stream;
  ASSERT_EQ(ZFileOutputStream::openFile(path("f"), stream), kZResultOK);
  EXPECT_EQ(stream->write("new", 3), kZResultOK);
  EXPECT_EQ(stream->flush(), kZResultOK);
  EXPECT_EQ(contents("f"), "new");

  ZFileOutputStream::streamWithPath(stream, path("created"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->write("x", 1), kZResultOK);
  stream = nullptr;
  EXPECT_EQ(contents("created"), "x");
  struct stat st {};
  ASSERT_EQ(stat(full("created").c_str(), &st), 0);
  // Only the owner's read and write bits and the absence of execute bits are checked, since the
  // process umask may clear the others.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ZFileOutputStreamTest, UnopenableFileGivesNoStream) {
  ZSmartPtr<ZFileOutputStream> stream;
  // The parent directories do not exist, so creating the file fails.
  ZFileOutputStream::streamWithPath(stream, path("no/such/dir"));
  EXPECT_FALSE(stream);
  EXPECT_EQ(ZFileOutputStream::openFile(path("no/such/dir"), stream), kZResultFail);
  EXPECT_FALSE(stream);
}

TEST_F(ZFileOutputStreamTest, SeekingAndPositions) {
  ZSmartPtr<ZFileOutputStream> stream;
  ZFileOutputStream::streamWithPath(stream, path("s"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->write("0123456789", 10), kZResultOK);
  EXPECT_EQ(stream->seek(-1), kZResultFail);
  // Writing two bytes at offset 2 replaces "23" and leaves the length at 10, which seekToEnd()
  // then reports.
  EXPECT_EQ(stream->seek(2), kZResultOK);
  EXPECT_EQ(stream->position(), 2);
  EXPECT_EQ(stream->write("ab", 2), kZResultOK);
  EXPECT_EQ(stream->seekToEnd(), 10);
  stream = nullptr;
  EXPECT_EQ(contents("s"), "01ab456789");
}

TEST_F(ZFileOutputStreamTest, AppendingThroughAWrappedHandle) {
  std::ofstream(full("log")) << "first\n";
  ZSmartPtr<ZFileHandle> handle;
  ASSERT_EQ(ZFileHandlePosix::openForAppending(path("log"), handle), kZResultOK);
  ZSmartPtr<ZFileOutputStream> stream;
  ZFileOutputStream::streamWithFileHandle(stream, handle);
  ASSERT_TRUE(stream);
  // Appending ignores the position.
  EXPECT_EQ(stream->seek(0), kZResultOK);
  EXPECT_EQ(stream->write("second\n", 7), kZResultOK);
  stream = nullptr;
  // The test holds its own reference besides the stream's, so both are dropped before the file is
  // read.
  handle = nullptr;
  EXPECT_EQ(contents("log"), "first\nsecond\n");
  EXPECT_EQ(ZFileHandlePosix::openForAppending(path("absent"), handle), kZResultFileNotFound);
}

TEST_F(ZFileOutputStreamTest, ShortAndRefusedWritesAreReported) {
  int fds[2];
  // Without O_NONBLOCK the oversized write below would wait for a reader instead of returning a
  // short count.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::handleWithDescriptor(handle, fds[1], true);
  ZSmartPtr<ZFileOutputStream> stream;
  ZFileOutputStream::streamWithFileHandle(stream, handle);
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Twice the capacity can never fit: a pipe of 65536 bytes is offered 131072.
  std::vector<char> big(static_cast<size_t>(capacity) * 2, 'b');
  // The pipe takes what fits: a short write, not retried.
  EXPECT_EQ(stream->write(big.data(), big.size()), kZResultEOF);
  // A full pipe refuses.
  EXPECT_EQ(stream->write("x", 1), kZResultFail);
  // The read end stays open until now because writing to a pipe with no reader raises SIGPIPE
  // instead of giving the results tested above.
  close(fds[0]);
}

TEST_F(ZFileOutputStreamTest, StandardOutputStaysOpen) {
  {
    ZSmartPtr<ZFileOutputStream> stream;
    ZFileOutputStream::standardOutput(stream);
    ASSERT_TRUE(stream);
    // An empty write goes through the whole path without adding anything to the test's output.
    EXPECT_EQ(stream->write("", 0), kZResultOK);
  }
  // fcntl gives -1 for a closed descriptor, so this shows that descriptor 1 outlived the stream
  // released at the end of the block.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST_F(ZFileOutputStreamTest, CastAnswersFlushInterface) {
  ZSmartPtr<ZFileOutputStream> stream;
  ZFileOutputStream::streamWithPath(stream, path("c"));
  ASSERT_TRUE(stream);
  auto* object = static_cast<ZObject*>(stream.get());
  auto* flush = zCast<MOutputStreamFlush>(object);
  // With several bases, the interface pointer may differ from the object's address, so the
  // expected value is the pointer adjusted by static_cast.
  ASSERT_EQ(flush, static_cast<MOutputStreamFlush*>(stream.get()));
  EXPECT_EQ(flush->flush(), kZResultOK);
  EXPECT_EQ(zCast<ZOutputStream>(object), stream.get());
  EXPECT_EQ(zCast<MCancellable>(object), static_cast<MCancellable*>(stream.get()));
  // Cancelling an output stream only sets the flag.
  EXPECT_EQ(stream->cancel(), kZResultOK);
  EXPECT_EQ(stream->write("still", 5), kZResultOK);
}

}  // namespace
