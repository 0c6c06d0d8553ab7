/*
 * Checks fixed and variable pools through their public calls alone. Fixed pools are tested for
 * size, alignment and reuse, variable ones for which free buffer answers a request. Each test or
 * table row builds its own pool, so no free list carries over.
 */
#include "rdp/compat/wBufferPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(wBufferPoolTest, FixedPoolHandsOutAlignedBuffersOfItsSize) {
  wBufferPool* pool = wBufferPool::create(true, 24672, 16);
  ASSERT_NE(pool, nullptr);
  void* a = pool->take(5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  std::memset(a, 0xAB, 24672);  // the whole fixed size is there
  EXPECT_TRUE(pool->giveBack(a));
  // Far more than 24672 bytes are asked for, yet the same buffer returns, since a fixed pool
  // ignores the size.
  EXPECT_EQ(pool->take(100000), a);
  pool->giveBack(a);
  pool->destroy();
  EXPECT_EQ(wBufferPool::create(false, 64, 24), nullptr);
}

TEST(wBufferPoolTest, VariablePoolChoosesFirstFitElseGrowsTheLargest) {
  struct Case {
    const char* name;
    std::vector<long> freeSizes;  // given back in this order
    long request;
    long chosenIndex;  // into freeSizes; -1: a new buffer
  };
  const Case cases[] = {
      {"first that fits", {10, 100, 50}, 40, 1},
      {"exact", {10, 40}, 40, 1},
      {"none fits: largest, first of equals", {10, 30, 30}, 64, 1},
      {"empty free list", {}, 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wBufferPool* pool = wBufferPool::create(false, 0, 0);
    std::vector<void*> given;
    // All are taken before one goes back, so each listed size gets a buffer of its own.
    for (long size : c.freeSizes) given.push_back(pool->take(size));
    for (void* b : given) ASSERT_TRUE(pool->giveBack(b));
    void* taken = pool->take(c.request);
    ASSERT_NE(taken, nullptr);
    std::memset(taken, 0x5A, static_cast<size_t>(c.request));
    // The address is compared only when the chosen buffer was already big enough. Growing 30 bytes
    // to 64 may move it, so there the free count alone shows the reuse.
    if (c.chosenIndex >= 0 && c.freeSizes[c.chosenIndex] >= c.request)
      EXPECT_EQ(taken, given[c.chosenIndex]);
    size_t expectedFree = c.freeSizes.size() - (c.chosenIndex >= 0 ? 1 : 0);
    EXPECT_EQ(pool->freeCount(), expectedFree);
    EXPECT_TRUE(pool->giveBack(taken));
    pool->destroy();
  }
}

TEST(wBufferPoolTest, VariablePoolRefusesZeroAndIgnoresStrangers) {
  wBufferPool* pool = wBufferPool::create(true, -5, 0);
  EXPECT_EQ(pool->take(0), nullptr);
  EXPECT_EQ(pool->take(-3), nullptr);
  char stranger[16];
  EXPECT_TRUE(pool->giveBack(stranger));
  EXPECT_EQ(pool->freeCount(), 0u);
  // A buffer still handed out is freed with the pool (the sanitizer sees
  // no leak).
  EXPECT_NE(pool->take(32), nullptr);
  pool->destroy();
}

}  // namespace
