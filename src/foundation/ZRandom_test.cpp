#include "foundation/ZRandom.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <vector>

#include "foundation/ZLog.h"

namespace {

TEST(ZRandomTest, SystemBytesDifferBetweenCalls) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_EQ(ZRandom::systemRandomBytes(a.data(), a.size()), kZResultOK);
  ASSERT_EQ(ZRandom::systemRandomBytes(b.data(), b.size()), kZResultOK);
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<unsigned char, 32>{}));
}

TEST(ZRandomTest, LargeRequestIsFilledCompletely) {
  // 4 MiB crosses the kernel's per-call limits; every byte value should show
  // up, and the tail must be written as well as the head.
  std::vector<unsigned char> bytes(4 << 20, 0);
  ASSERT_EQ(ZRandom::systemRandomBytes(bytes.data(), bytes.size()), kZResultOK);
  std::bitset<256> seen;
  for (unsigned char c : bytes) seen.set(c);
  EXPECT_TRUE(seen.all());
  std::bitset<256> tail;
  for (size_t i = bytes.size() - 4096; i < bytes.size(); ++i) tail.set(bytes[i]);
  EXPECT_GT(tail.count(), 200u);
}

TEST(ZRandomTest, ZeroCountSucceedsWithoutWriting) {
  unsigned char guard = 0xAB;
  EXPECT_EQ(ZRandom::systemRandomBytes(&guard, 0), kZResultOK);
  EXPECT_EQ(guard, 0xAB);
  EXPECT_EQ(ZRandom::systemRandomBytes(nullptr, 0), kZResultOK);
}

TEST(ZRandomTest, UnwritableBufferFailsWithALogLine) {
  const long page = sysconf(_SC_PAGESIZE);
  void* readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  ZLogCapture log;
  EXPECT_EQ(ZRandom::systemRandomBytes(readOnly, 16), kZResultFail);
  EXPECT_TRUE(log.contains("error reading system RNG, requested 16, remains 16."))
      << (log.lines().empty() ? "no line" : log.lines().front());
  munmap(readOnly, page);
}

TEST(ZRandomTest, SeededSequenceRepeatsAndStaysInRange) {
  // The first call of the process seeds from the clock, over any earlier
  // seed; make it here so the explicit seeds below hold.
  randomNumber();
  auto sequence = [](uint32_t seed) {
    seedRandom(seed);
    std::vector<int32_t> values;
    for (int i = 0; i < 16; ++i) values.push_back(randomNumber());
    return values;
  };
  const auto first = sequence(42);
  EXPECT_EQ(sequence(42), first);
  EXPECT_NE(sequence(43), first);
  for (int i = 0; i < 1000; ++i) {
    const int32_t value = randomNumber();
    EXPECT_GE(value, 0);
  }
  seedRandomFromClock();
  EXPECT_GE(randomNumber(), 0);
}

}  // namespace
