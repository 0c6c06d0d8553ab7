/*
 * Checks the recursive lock from one thread, from a second thread that only tries, and under
 * contention by four threads. Most of the checks look at the section's own fields as well as at
 * what the calls answer, so they depend on lockCount being -1 when free. The recursion and
 * contention tests run with spin counts 0 and 4000, to cover both the direct path to the semaphore
 * and the spinning one.
 */
#include "rdp/compat/CompatCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rdp/compat/CompatSystemInfo.h"

namespace {

TEST(CompatCriticalSectionTest, EnteredTwiceMustBeLeftTwice) {
  for (uint32_t spin : {0u, 4000u}) {
    SCOPED_TRACE(spin);
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, spin));
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    std::atomic<bool> otherGot{false};
    // A fresh thread makes each attempt, since the owner itself would always get in. It is joined
    // before the result is read.
    auto tryFromOther = [&] {
      std::thread other([&] {
        if (TryEnterCriticalSection(&section)) {
          otherGot = true;
          LeaveCriticalSection(&section);
        }
      });
      other.join();
    };
    tryFromOther();
    EXPECT_FALSE(otherGot.load());
    LeaveCriticalSection(&section);
    tryFromOther();
    EXPECT_FALSE(otherGot.load());
    LeaveCriticalSection(&section);
    tryFromOther();
    EXPECT_TRUE(otherGot.load());
    DeleteCriticalSection(&section);
  }
}

TEST(CompatCriticalSectionTest, OwnerIsComparedByTheWholeThreadId) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionEx(&section, 0, 0));
  // Held by a thread whose id shares our low 32 bits but not the rest.
  pthread_t self = pthread_self();
  auto lookalike = static_cast<pthread_t>(static_cast<uint64_t>(self) ^ (uint64_t{1} << 40));
  // The fields are set by hand to look like one entry by another thread. With lockCount at 0 the
  // free-section exchange fails, so the answer rests on the owner comparison alone.
  section.lockCount.store(0);
  section.recursionCount = 1;
  section.owningThread.store(lookalike);
  EXPECT_FALSE(TryEnterCriticalSection(&section));
  EXPECT_EQ(section.recursionCount, 1);
  EXPECT_EQ(section.lockCount.load(), 0);
  DeleteCriticalSection(&section);
}

TEST(CompatCriticalSectionTest, ExcludesContendingThreadsAndWakesWaiters) {
  for (uint32_t spin : {0u, 4000u}) {
    SCOPED_TRACE(spin);
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, spin));
    // A plain counter that only the section protects; the sanitizer build
    // and the total show any overlap.
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          EnterCriticalSection(&section);
          // The inner entry below leaves this counter alone, so a value other than 0 here can only
          // come from another thread.
          if (inside.fetch_add(1) != 0) overlap = true;
          ++counter;
          if (i % 7 == 0) {  // recursion inside the contention
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
          }
          inside.fetch_sub(1);
          LeaveCriticalSection(&section);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    // i % 7 is 0 for 2858 of the 20000 rounds (20000 / 7 = 2857, plus one for i = 0). Each thread
    // thus adds 22858, and four of them 91432.
    EXPECT_EQ(counter, 4 * (20000 + 20000 / 7 + 1));
    EXPECT_EQ(section.lockCount.load(), -1);
    DeleteCriticalSection(&section);
  }
}

TEST(CompatCriticalSectionTest, SpinCountIsKeptOnlyWithSeveralProcessors) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EXPECT_EQ(section.spinCount, processorCount() >= 2 ? 4000u : 0u);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section.spinCount, 0u);
  EXPECT_EQ(section.lockCount.load(), -1);
}

}  // namespace
