/*
 * Logs each callback by name in a shared list, then checks the order of the first calls and the
 * totals once the pool is destroyed.
 */
#include "rdp/compat/wItemPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gCalls;

TEST(wItemPoolTest, ReusesGivenBackItemsAndCallsTheCallbacks) {
  gCalls.clear();
  wItemPool* pool = wItemPool::create(true);
  EXPECT_EQ(pool->take(), nullptr);  // no maker
  pool->newItem = [] () -> void* { gCalls.push_back("new"); return std::malloc(8); };
  pool->initItem = [](void*) { gCalls.push_back("init"); };
  pool->uninitItem = [](void*) { gCalls.push_back("uninit"); };
  pool->freeItem = [](void* p) { gCalls.push_back("free"); std::free(p); };
  void* a = pool->take();
  void* b = pool->take();
  EXPECT_TRUE(pool->giveBack(a));
  EXPECT_TRUE(pool->giveBack(b));
  EXPECT_EQ(pool->take(), b);  // the last given back comes first
  EXPECT_TRUE(pool->giveBack(b));
  // Past the first capacity: it grows.
  std::vector<void*> many;
  // Two of the 40 come from the stack and 38 are made, which with a and b gives 40 "new" calls.
  // Returning them all passes 31 kept items, where the pool doubles its 32 slots.
  for (int i = 0; i < 40; ++i) many.push_back(pool->take());
  for (void* p : many) ASSERT_TRUE(pool->giveBack(p));
  EXPECT_EQ(pool->count(), 40u);
  pool->destroy();
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "new"), 40);
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "free"), 40);
  // The second "init" pair belongs to b; the lone "init" after two "uninit" calls is b being
  // reused without a "new".
  EXPECT_EQ(std::vector<std::string>(gCalls.begin(), gCalls.begin() + 8),
            (std::vector<std::string>{"new", "init", "new", "init", "uninit", "uninit", "init",
                                      "uninit"}));
}

}  // namespace
