/*
 * Tests the random device against the real system generator, a temporary file standing in for the
 * fallback, and paths that do not exist. The file makes the bytes predictable and, unlike the real
 * device, can run out.
 */
#include "foundation/services/ZRandomDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "foundation/ZLog.h"

namespace {

// Reads exactly size bytes, as a caller that needs them all does.
ZResult readFully(const ZRandomDevice& device, unsigned char* buffer, size_t size) {
  // Short reads are legal, so the loop asks for the remainder. It ends because a successful read
  // of a nonzero size delivers at least one byte.
  size_t done = 0;
  while (done < size) {
    size_t count = 0;
    if (ZResult r = device.readSome(buffer + done, size - done, &count); r.failed()) return r;
    done += count;
  }
  return kZResultOK;
}

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp writes the final name into m_path, which path() and the destructor then use.
    const int fd = mkstemp(m_path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  ~TempFile() { unlink(m_path); }
  const char* path() const { return m_path; }

 private:
  char m_path[32] = "/tmp/wz-random-XXXXXX";
};

TEST(ZRandomDeviceTest, SystemDeviceDeliversDistinctBytes) {
  ZRandomDevice device;
  ASSERT_TRUE(device.isOpen());
  EXPECT_EQ(device.waitUntilReadable(), kZResultOK);
  std::array<unsigned char, 16> a{}, b{};
  ASSERT_EQ(readFully(device, a.data(), a.size()), kZResultOK);
  ASSERT_EQ(readFully(device, b.data(), b.size()), kZResultOK);
  // Two random 16-byte blocks are equal with a chance of 1 in 2^128.
  EXPECT_NE(a, b);

  // Starts at 99 so that the stored 0 is visible.
  size_t count = 99;
  EXPECT_EQ(device.readSome(a.data(), a.size(), nullptr), kZResultOK);
  EXPECT_EQ(device.readSome(a.data(), 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
}

TEST(ZRandomDeviceTest, FallsBackToTheSecondDevice) {
  TempFile fallback("0123456789abcdef");
  ZLogCapture log;
  ZRandomDevice device("/nonexistent/urandom", fallback.path());
  // Using the fallback is not an error and logs nothing.
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(device.isOpen());
  std::array<unsigned char, 16> bytes{};
  ASSERT_EQ(readFully(device, bytes.data(), bytes.size()), kZResultOK);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789abcdef");
  // A device that has run dry fails instead of answering 0 bytes.
  size_t count = 99;
  EXPECT_EQ(device.readSome(bytes.data(), bytes.size(), &count), kZResultFail);
  // A failed read leaves the caller's count as it was.
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error reading from /dev/random"});
}

TEST(ZRandomDeviceTest, WithoutADeviceEveryRequestFails) {
  ZLogCapture log;
  ZRandomDevice device("/nonexistent/urandom", "/nonexistent/random");
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.waitUntilReadable(), kZResultFail);
  unsigned char byte;
  size_t count = 99;
  EXPECT_EQ(device.readSome(&byte, 1, &count), kZResultFail);
  EXPECT_EQ(count, 99u);
  // Logged once, when opening; the failed requests add nothing.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error opening system RNG."});
}

}  // namespace
