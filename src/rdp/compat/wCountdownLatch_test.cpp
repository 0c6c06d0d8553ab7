/*
 * Checks that the latch's event follows its count, first step by step from one thread, then after
 * four threads have moved the count to and from 0.
 */
#include "rdp/compat/wCountdownLatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rdp/compat/CompatHandles.h"

namespace {

bool isSet(const wCountdownLatch* latch) {
  // A timeout of 0 polls without blocking, and the manual-reset event stays set afterwards, so
  // asking does not alter the answer.
  return WaitForSingleObject(latch->waitHandle(), 0) == WAIT_OBJECT_0;
}

TEST(wCountdownLatchTest, EventIsSetExactlyWhileTheCountIsZero) {
  wCountdownLatch* latch = wCountdownLatch::create(0);
  ASSERT_NE(latch, nullptr);
  EXPECT_TRUE(isSet(latch));
  latch->addCount(2);
  EXPECT_FALSE(isSet(latch));
  EXPECT_FALSE(latch->signal(1));
  EXPECT_FALSE(isSet(latch));
  EXPECT_TRUE(latch->signal(1));  // this one reached 0
  EXPECT_TRUE(isSet(latch));
  latch->addCount(1);
  latch->addCount(-1);
  EXPECT_TRUE(isSet(latch));
  latch->destroy();

  latch = wCountdownLatch::create(3);
  EXPECT_FALSE(isSet(latch));
  EXPECT_EQ(latch->count(), 3);
  EXPECT_TRUE(latch->signal(3));
  EXPECT_TRUE(isSet(latch));
  latch->destroy();
}

TEST(wCountdownLatchTest, RacingChangesLeaveTheEventAgreeingWithTheCount) {
  wCountdownLatch* latch = wCountdownLatch::create(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        latch->addCount(1);
        latch->signal(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(latch->count(), 0);
  EXPECT_TRUE(isSet(latch));
  // One more change tests m_set as well: were it wrongly false here, settle would see no change
  // and leave the event set.
  latch->addCount(1);
  EXPECT_FALSE(isSet(latch));
  latch->destroy();
}

}  // namespace
