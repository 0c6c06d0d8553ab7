#include "foundation/ZRingBuffer.h"

#include "foundation/ZLog.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

std::vector<uint8_t> sequence(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

std::vector<uint8_t> drain(ZRingBuffer& ring) {
  std::vector<uint8_t> out(ring.usedBytes());
  ring.read(out.data(), out.size());
  return out;
}

TEST(ZRingBufferTest, FirstWriteAllocatesPowerOfTwo) {
  ZRingBuffer ring;
  EXPECT_EQ(ring.capacity(), 0u);
  auto bytes = sequence(1, 10);
  ring.write(bytes.data(), bytes.size());
  EXPECT_EQ(ring.capacity(), 16u);
  EXPECT_EQ(ring.usedBytes(), 10u);
  EXPECT_EQ(ring.freeBytes(), 6u);
  EXPECT_EQ(drain(ring), bytes);
}

TEST(ZRingBufferTest, WrapsAroundAndKeepsOrder) {
  ZRingBuffer ring(16);
  auto a = sequence(0, 12);
  ring.write(a.data(), a.size());
  uint8_t sink[10];
  ring.read(sink, 10);
  EXPECT_EQ(sink[9], 9);
  auto b = sequence(100, 12);  // fits only by wrapping
  ring.write(b.data(), b.size());
  EXPECT_EQ(ring.capacity(), 16u);
  EXPECT_EQ(ring.usedBytes(), 14u);
  EXPECT_EQ(ring.contiguousReadSize(), 6u);  // from 10 to the end
  EXPECT_EQ(ring.contiguousWriteSize(), 2u);
  std::vector<uint8_t> expected{10, 11};
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(drain(ring), expected);
  EXPECT_EQ(ring.contiguousReadSize(), 0u);
}

TEST(ZRingBufferTest, GrowsWhenWrappedContentDoesNotFit) {
  ZRingBuffer ring(8);
  auto a = sequence(0, 6);
  ring.write(a.data(), 6);
  ring.consume(5);
  auto b = sequence(50, 20);
  ring.write(b.data(), b.size());
  EXPECT_EQ(ring.capacity(), 32u);
  std::vector<uint8_t> expected{5};
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(drain(ring), expected);
}

TEST(ZRingBufferTest, ReserveRules) {
  struct Case {
    uint64_t capacity, used, reserve, expectedCapacity;
  };
  const Case cases[] = {
      {32, 20, 4, 32},   // below the content: refused
      {32, 20, 40, 64},
      {32, 10, 16, 16},  // may shrink while the content fits
      {32, 0, 0, 8},
      {16, 16, 16, 16},  // full ring re-sized to its own size
  };
  for (const auto& c : cases) {
    ZLogCapture log;
    ZRingBuffer ring(c.capacity);
    // Start the content mid-ring so that it wraps.
    auto filler = sequence(0, c.capacity / 2);
    ring.write(filler.data(), filler.size());
    ring.consume(filler.size());
    auto content = sequence(7, c.used);
    ring.write(content.data(), content.size());
    ASSERT_EQ(ring.capacity(), c.capacity);
    ring.reserve(c.reserve);
    EXPECT_EQ(ring.capacity(), c.expectedCapacity) << c.reserve;
    EXPECT_EQ(log.contains("trying to resize lower, ignoring"), c.reserve < c.used) << c.reserve;
    EXPECT_EQ(drain(ring), content) << c.reserve;
    // Still usable after the re-size.
    ring.write(content.data(), content.size());
    EXPECT_EQ(drain(ring), content);
  }
}

TEST(ZRingBufferTest, DirectWritesThroughWritePointer) {
  ZRingBuffer ring;
  ring.reserve(8);
  uint64_t n = ring.contiguousWriteSize();
  ASSERT_EQ(n, 8u);
  for (uint64_t i = 0; i < n; ++i) ring.writePointer()[i] = static_cast<uint8_t>(i);
  ring.commitWrite(n);
  EXPECT_EQ(ring.freeBytes(), 0u);
  EXPECT_EQ(ring.contiguousWriteSize(), 0u);
  ring.commitWrite(5);  // more than is free: ignored
  EXPECT_EQ(ring.usedBytes(), 8u);
  EXPECT_EQ(*ring.readPointer(), 0);
  uint8_t out[20];
  ring.read(out, 20);  // more than is stored: takes what there is
  EXPECT_EQ(ring.usedBytes(), 0u);
  EXPECT_EQ(out[7], 7);
}

// Consuming or committing more than there is takes what there is, also
// before any storage exists (the position wraps modulo the capacity).
TEST(ZRingBufferTest, ConsumeAndCommitClampToWhatThereIs) {
  ZRingBuffer none;
  none.consume(5);
  none.commitWrite(5);
  EXPECT_EQ(none.usedBytes(), 0u);
  EXPECT_EQ(none.capacity(), 0u);

  ZRingBuffer ring(8);
  auto bytes = sequence(1, 6);
  ring.write(bytes.data(), bytes.size());
  ring.consume(2);
  ring.consume(10);
  EXPECT_EQ(ring.usedBytes(), 0u);
  EXPECT_EQ(ring.freeBytes(), 8u);
  ring.write(bytes.data(), bytes.size());  // wraps past the end
  EXPECT_EQ(drain(ring), bytes);
}

// A length that no ring can hold alongside its content (the needed size
// would wrap) is refused whole: nothing is copied and the content stays.
TEST(ZRingBufferTest, RefusesAWriteWhoseSizeWouldWrap) {
  for (uint64_t used : {1, 20, 32}) {
    SCOPED_TRACE(used);
    ZLogCapture log;
    ZRingBuffer ring(32);
    auto content = sequence(3, used);
    ring.write(content.data(), content.size());
    uint8_t bytes[4] = {};
    ring.write(bytes, UINT64_MAX - used + 1);
    ring.write(bytes, UINT64_MAX);
    EXPECT_EQ(ring.capacity(), 32u);
    EXPECT_TRUE(log.contains("write of 18446744073709551615 bytes too large, ignoring"));
    EXPECT_EQ(drain(ring), content);
  }
}

TEST(ZRingBufferTest, MatchesQueueUnderRandomTraffic) {
  ZRingBuffer ring;
  std::deque<uint8_t> model;
  uint32_t seed = 99;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) % n;
  };
  uint8_t next = 0;
  for (int step = 0; step < 3000; ++step) {
    if (rnd(2)) {
      std::vector<uint8_t> chunk(rnd(40));
      for (auto& b : chunk) b = next++;
      ring.write(chunk.data(), chunk.size());
      model.insert(model.end(), chunk.begin(), chunk.end());
    } else {
      uint64_t n = rnd(static_cast<uint32_t>(model.size() + 1));
      std::vector<uint8_t> out(n);
      ring.read(out.data(), n);
      for (uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], model.front());
        model.pop_front();
      }
    }
    ASSERT_EQ(ring.usedBytes(), model.size());
    ASSERT_EQ(ring.capacity() & (ring.capacity() - 1), 0u);
  }
}

}  // namespace
