/*
 * Exercises the random byte stream both as the registry creates it and as constructed directly.
 * The first three tests read the real device, while the last two pass their own pair of paths to
 * stage a missing or a short one. Each read is judged by its result, by the count it reports and,
 * on failure, by what it leaves alone.
 */
#include "foundation/services/ZRandomStreamApple.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZLog.h"

namespace {

bool allZero(const std::vector<unsigned char>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

TEST(ZRandomStreamTest, RegistryCreatesTheDeviceStream) {
  ZSmartPtr<ZRandomStream> stream;
  ZRandomStream::create(stream);
  ASSERT_TRUE(stream);
  // Viewed as a plain ZObject, so that the casts must find the classes at run time.
  const ZObject* object = stream.get();
  EXPECT_NE(zCast<ZRandomStreamApple>(object), nullptr);
  EXPECT_NE(zCast<ZInputStream>(object), nullptr);
  EXPECT_NE(zCast<MRunLoopSourcePoll>(object), nullptr);

  ZSmartPtr<ZRandomStream> other;
  ZRandomStream::create(other);
  EXPECT_NE(stream.get(), other.get()) << "each create makes a new stream";
}

TEST(ZRandomStreamTest, ReadFullyDeliversExactCountsOfFreshBytes) {
  ZSmartPtr<ZRandomStream> stream;
  ZRandomStream::create(stream);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultOK);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventReadable);

  // From one byte to 1 MiB: a single read of a descriptor may return less than asked, and
  // readFully must make up the rest.
  for (size_t size : {size_t(1), size_t(16), size_t(4096), size_t(1) << 20}) {
    std::vector<unsigned char> a(size), b(size);
    uint64_t count = 0;
    ASSERT_EQ(stream->readFully(a.data(), size, &count), kZResultOK) << size;
    EXPECT_EQ(count, size);
    ASSERT_EQ(stream->readFully(b.data(), size, &count), kZResultOK) << size;
    // One byte may repeat by chance; 16 and more never do.
    if (size >= 16) {
      EXPECT_NE(a, b) << size;
      // The vectors start zeroed, so a buffer that was never written shows up here.
      EXPECT_FALSE(allZero(a)) << size;
    }
  }
}

TEST(ZRandomStreamTest, ZeroLengthReadIsEmptyNotAFailure) {
  ZRandomStreamApple stream;
  unsigned char byte = 0;
  // Starts nonzero, so that the 0 below proves the call wrote it.
  uint64_t count = 7;
  EXPECT_EQ(stream.read(&byte, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream.read(&byte, 1, nullptr), kZResultOK);
}

TEST(ZRandomStreamTest, WithoutADeviceConstructionLogsOnceAndReadsFailSilently) {
  // Set up before the stream, because the line to catch comes from the constructor.
  ZLogCapture log;
  ZSmartPtr<ZRandomStreamApple> stream =
      new ZRandomStreamApple("/nonexistent/urandom", "/nonexistent/random");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error opening system RNG."});
  EXPECT_FALSE(stream->isOpen());

  unsigned char buffer[16];
  // No 16-byte read could report 99, so finding it again shows that the failure left the count
  // untouched.
  uint64_t count = 99;
  EXPECT_EQ(stream->waitForDataWithTimeout(5), kZResultFail);
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultFail);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultFail);
  EXPECT_EQ(stream->poll(kZRunLoopEventReadable), kZRunLoopEventError);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ZRandomStreamTest, FallsBackToTheSecondDevice) {
  char path[] = "/tmp/wz-randomstream-XXXXXX";
  // Fills in the X's in place, which is why path is a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "0123456789abcdef";
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);

  ZSmartPtr<ZRandomStreamApple> stream = new ZRandomStreamApple("/nonexistent/urandom", path);
  std::string got(16, '\0');
  uint64_t count = 0;
  EXPECT_EQ(stream->readFully(got.data(), got.size(), &count), kZResultOK);
  EXPECT_EQ(got, content);

  // A device that runs dry is a failure, never a short success.
  ZLogCapture log;
  // The 16 bytes read above used up the file, so this read meets its end.
  EXPECT_EQ(stream->read(got.data(), 1, &count), kZResultFail);
  EXPECT_TRUE(log.contains("error reading from /dev/random"));
  unlink(path);
}

}  // namespace
