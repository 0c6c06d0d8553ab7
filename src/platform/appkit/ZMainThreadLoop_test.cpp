#include "platform/appkit/ZMainThreadLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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


// The time-out the default context's poll would wait now: one pass
// through its steps, without blocking.
gint pollTimeout() {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  GPollFD fds[64];
  gint timeout = -1;
  const gint count = g_main_context_query(context, priority, &timeout, fds, 64);
  if (g_main_context_check(context, priority, fds, std::min(count, 64)))
    g_main_context_dispatch(context);
  g_main_context_release(context);
  return timeout;
}

// Work due in some 49.7 days and a second is due after more milliseconds
// than the poll's time-out holds: the loop sleeps as long as it can
// instead of waking again a second later.
TEST(ZMainThreadLoopTest, FarDelayedWorkLetsTheLoopSleep) {
  // Other tests may have left sooner work behind: the far work must not
  // bring the wake any nearer than that.
  const gint before = pollTimeout();
  bool ran = false;
  ZMainThreadLoop::performAfterDelay([&] { ran = true; }, 4294968.296,
                                     ZMainThreadLoop::kCommonModes);
  const gint timeout = pollTimeout();
  if (before >= 0 && before <= 24 * 3600 * 1000)
    EXPECT_GE(timeout, before - 1000) << before;
  else
    EXPECT_TRUE(timeout < 0 || timeout > 24 * 3600 * 1000) << timeout;
  EXPECT_FALSE(ran);
}

// Delays and bounds beyond any clock ("never") neither run the work nor
// keep runUntil from returning once done.
TEST(ZMainThreadLoopTest, DelaysBeyondEveryClockWaitForever) {
  const double kNever[] = {1e10, 1e300, INFINITY};
  int ran = 0;
  for (double seconds : kNever)
    ZMainThreadLoop::performAfterDelay([&] { ++ran; }, seconds, ZMainThreadLoop::kCommonModes);
  for (double seconds : kNever) {
    SCOPED_TRACE(seconds);
    bool done = false;
    ZMainThreadLoop::perform([&] { done = true; }, false, ZMainThreadLoop::kCommonModes);
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return done; }, seconds));
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace
