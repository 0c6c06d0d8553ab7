#include "platform/appkit/ZMainThreadLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <glib.h>
#include <thread>
#include <vector>

namespace {

// Each waiting post needs its own wake while the main thread sleeps in the
// context's poll, so thousands of them from several threads at once find a
// wake that the loop loses between emptying its descriptor and clearing its
// pending flag: from then on no post wakes the loop and the posters block.
TEST(ZMainThreadLoopTest, WaitingPostsFromSeveralThreadsAtOnceAllRun) {
  constexpr int kPosters = 3;
  constexpr int kPostsEach = 4000;
  constexpr int kPosts = kPosters * kPostsEach;
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i)
        ZMainThreadLoop::perform([&] { ++ran; }, true, ZMainThreadLoop::kDefaultMode);
    });

  // A lost wake stalls every poster until runUntil's own time-out wakes the
  // loop; without one the posts take well under a second.
  auto begin = std::chrono::steady_clock::now();
  ZMainThreadLoop::runUntil([&] { return ran.load() == kPosts; }, 20);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  int ranInTime = ran.load();
  // Frees posters left behind a lost wake, so a failure ends instead of
  // hanging: a pass that does not block runs queued work without a wake.
  while (ran.load() < kPosts) g_main_context_iteration(nullptr, FALSE);
  for (std::thread& poster : posters) poster.join();

  EXPECT_LT(took.count(), 10.0) << "the loop stopped waking after " << ranInTime << " posts";
  EXPECT_EQ(ran.load(), kPosts);
}

}  // namespace
