#include "foundation/ZWakeEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool readable(const ZWakeEvent& event, int milliseconds = 0) {
  pollfd entry{event.descriptor(), POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN);
}

TEST(ZWakeEventTest, WakesCoalesceUntilTheNextDrain) {
  ZWakeEvent event;
  EXPECT_EQ(event.descriptor(), -1);
  EXPECT_EQ(event.wake(), kZResultNotReady);
  ASSERT_EQ(event.open(), kZResultOK);
  int descriptor = event.descriptor();
  EXPECT_EQ(event.open(), kZResultOK);
  EXPECT_EQ(event.descriptor(), descriptor) << "a second open makes no second descriptor";
  EXPECT_FALSE(readable(event));

  EXPECT_EQ(event.wake(), kZResultOK);
  EXPECT_EQ(event.wake(), kZResultOK);
  EXPECT_TRUE(event.pending());
  EXPECT_TRUE(readable(event));
  event.drain();
  EXPECT_FALSE(event.pending());
  EXPECT_FALSE(readable(event));
  event.drain();  // nothing to empty: returns at once

  EXPECT_EQ(event.wake(), kZResultOK);
  uint64_t count = 0;
  ASSERT_EQ(read(descriptor, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 1u) << "two wakes before a drain write once";
}

// Wakers post, wake and wait to be served; the sleeper polls, drains and
// serves what was posted. Every post must end a poll: a poll that runs into
// its time-out while wakers wait means a wake was lost, and since a lost
// wake leaves the pending flag set, none would ever be seen again.
TEST(ZWakeEventTest, NoWakeIsLostWhileSeveralThreadsWake) {
  constexpr int kWakers = 3;
  constexpr int kRounds = 20000;
  constexpr int kPollMilliseconds = 2000;
  ZWakeEvent event;
  ASSERT_EQ(event.open(), kZResultOK);
  std::atomic<int> posted{0};
  std::atomic<int> served{0};
  std::atomic<bool> lost{false};

  std::vector<std::thread> wakers;
  for (int w = 0; w < kWakers; ++w)
    wakers.emplace_back([&] {
      for (int round = 0; round < kRounds && !lost.load(); ++round) {
        int ticket = posted.fetch_add(1) + 1;
        ignoreResult(event.wake(), "the test checks what the waiter saw");
        while (served.load() < ticket && !lost.load()) std::this_thread::yield();
      }
    });

  while (served.load() < kWakers * kRounds) {
    if (!readable(event, kPollMilliseconds)) {
      lost = true;
      break;
    }
    event.drain();
    served = posted.load();
  }
  for (std::thread& waker : wakers) waker.join();
  EXPECT_FALSE(lost.load()) << "a wake was lost after " << served.load() << " posts";
}

}  // namespace
