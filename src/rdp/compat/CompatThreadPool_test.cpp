/*
 * Runs the thread pool with real threads and checks how many workers start, that submitted items
 * run once, and that waiting, registry shutdown and closing respect callbacks still running. Each
 * test gets a fresh registry, and all but the default-pool test build a Pool on it, whose
 * environment steers new work objects to that pool. Callbacks report through atomics in Items or
 * Gate, which the tests poll while workers are blocked or read after a wait, join or close.
 */
#include "rdp/compat/CompatThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "support/Wait.h"

namespace {

struct Pool {
  explicit Pool(ZClassFactory* registry) : pool(CreateThreadpoolRegisteredWith(registry)) {
    // Initializing leaves the environment without a pool, so the pool is set afterwards; without
    // it the work would land on the default pool.
    InitializeThreadpoolEnvironment(&environment);
    SetThreadpoolCallbackPool(&environment, pool);
  }
  ~Pool() {
    DestroyThreadpoolEnvironment(&environment);
    CloseThreadpool(pool);
  }
  TP_POOL* pool;
  TP_CALLBACK_ENVIRON environment;
};

class CompatThreadPoolTest : public testing::Test {
 protected:
  // A new registry for each test keeps the workers of other tests out of registeredThreadCount.
  void SetUp() override { registry = new ZClassFactory; }
  ZSmartPtr<ZClassFactory> registry;
};

// Each run marks its own slot; a slot run twice or never shows.
struct Items {
  explicit Items(size_t n) : runs(n) {}
  std::vector<std::atomic<int>> runs;
  std::atomic<size_t> next{0};
};

// fetch_add hands each run a different index even on concurrent workers. The index is not checked,
// so Items needs at least as many slots as runs are submitted.
void markNext(TP_CALLBACK_INSTANCE*, void* context, TP_WORK*) {
  auto* items = static_cast<Items*>(context);
  items->runs[items->next.fetch_add(1)].fetch_add(1);
}

TEST_F(CompatThreadPoolTest, NewPoolHasFourWorkersAndTheMinimumOnlyAdds) {
  Pool p(registry);
  ASSERT_NE(p.pool, nullptr);
  EXPECT_EQ(threadpoolWorkerCount(p.pool), 4u);
  EXPECT_EQ(registry->registeredThreadCount(), 4u);
  // A minimum below the present four neither stops nor starts workers; 6 then adds two.
  EXPECT_TRUE(SetThreadpoolThreadMinimum(p.pool, 2));
  EXPECT_EQ(threadpoolWorkerCount(p.pool), 4u);
  EXPECT_TRUE(SetThreadpoolThreadMinimum(p.pool, 6));
  EXPECT_EQ(threadpoolWorkerCount(p.pool), 6u);
}

TEST_F(CompatThreadPoolTest, EveryItemRunsExactlyOnce) {
  for (uint32_t workers : {1u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    Pool p(registry);
    // Minimums of 1 and 4 leave the four workers a new pool has; only 8 starts more.
    SetThreadpoolThreadMinimum(p.pool, workers);
    Items items(10000);
    TP_WORK* work = CreateThreadpoolWork(markNext, &items, &p.environment);
    ASSERT_NE(work, nullptr);
    // From two submitting threads at once, as decoders of two surfaces would.
    std::thread other([&] {
      for (int i = 0; i < 5000; ++i) SubmitThreadpoolWork(work);
    });
    for (int i = 0; i < 5000; ++i) SubmitThreadpoolWork(work);
    other.join();
    // The callbacks point at items, a local of this loop body, so the runs must be over before it
    // is destroyed.
    WaitForThreadpoolWorkCallbacks(work, false);
    EXPECT_EQ(items.next.load(), 10000u);
    size_t wrong = 0;
    for (auto& r : items.runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0u);
    CloseThreadpoolWork(work);
  }
}

// Items that block until the test lets them go.
struct Gate {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> open{false};
};

void blockUntilOpen(TP_CALLBACK_INSTANCE*, void* context, TP_WORK*) {
  auto* gate = static_cast<Gate*>(context);
  // started rises before the block and finished after it, which lets a test tell a callback in
  // progress from one about to return.
  gate->started++;
  wztest::waitUntil([&] { return gate->open.load(); }, 30);
  gate->finished++;
}

TEST_F(CompatThreadPoolTest, WaitForCallbacksReturnsOnlyAfterAllHaveReturned) {
  Pool p(registry);
  Gate gate;
  TP_WORK* work = CreateThreadpoolWork(blockUntilOpen, &gate, &p.environment);
  // Three items fit on the four workers, so all of them can be blocked at the same time.
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(work);
  std::atomic<int> finishedAtReturn{-1};
  std::thread waiter([&] {
    WaitForThreadpoolWorkCallbacks(work, false);
    finishedAtReturn = gate.finished.load();
  });
  ASSERT_TRUE(wztest::waitUntil([&] { return gate.started.load() == 3; }, 30));
  // Still -1 means the waiter has not come back, although every item has already left the queue.
  EXPECT_EQ(finishedAtReturn.load(), -1);
  gate.open = true;
  waiter.join();
  EXPECT_EQ(finishedAtReturn.load(), 3);
  CloseThreadpoolWork(work);
}

TEST_F(CompatThreadPoolTest, ShutdownWaitsForTheWorkers) {
  Pool p(registry);
  Gate gate;
  TP_WORK* work = CreateThreadpoolWork(blockUntilOpen, &gate, &p.environment);
  SubmitThreadpoolWork(work);
  ASSERT_TRUE(wztest::waitUntil([&] { return gate.started.load() == 1; }, 30));

  ZLogCapture log;
  std::atomic<int> finishedAtReturn{-1};
  std::thread shutdown([&] {
    registry->terminate();
    finishedAtReturn = gate.finished.load();
  });
  // The shutdown is waiting for a worker while the item still runs.
  ASSERT_TRUE(wztest::waitUntil([&] { return log.contains("Waiting for thread ThreadPoolWorker"); }, 30));
  EXPECT_EQ(finishedAtReturn.load(), -1);
  gate.open = true;
  shutdown.join();
  EXPECT_EQ(finishedAtReturn.load(), 1);
  EXPECT_EQ(registry->registeredThreadCount(), 0u);
  CloseThreadpoolWork(work);
}

TEST_F(CompatThreadPoolTest, WorkWithoutEnvironmentRunsOnTheDefaultPool) {
  Items items(3);
  TP_WORK* work = CreateThreadpoolWork(markNext, &items, nullptr);
  ASSERT_NE(work, nullptr);
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(work);
  WaitForThreadpoolWorkCallbacks(work, false);
  EXPECT_EQ(items.next.load(), 3u);
  CloseThreadpoolWork(work);
  EXPECT_EQ(CreateThreadpoolWork(nullptr, &items, nullptr), nullptr);
}

TEST_F(CompatThreadPoolTest, ClosingWithQueuedWorkDropsItCleanly) {
  // Declared outside the block so that they outlive the pool and its workers.
  Gate gate;
  Items items(1000);
  {
    Pool p(registry);
    SetThreadpoolThreadMinimum(p.pool, 1);
    TP_WORK* blocker = CreateThreadpoolWork(blockUntilOpen, &gate, &p.environment);
    TP_WORK* work = CreateThreadpoolWork(markNext, &items, &p.environment);
    // A minimum of 1 leaves four workers, and four blockers occupy them all, so the 1000 items
    // submitted next stay queued until the gate opens.
    for (int i = 0; i < 4; ++i) SubmitThreadpoolWork(blocker);
    ASSERT_TRUE(wztest::waitUntil([&] { return gate.started.load() == 4; }, 30));
    for (int i = 0; i < 1000; ++i) SubmitThreadpoolWork(work);
    // Let the running items end while the rest are still queued; how many
    // of those start before the close is the scheduler's choice.
    gate.open = true;
    CloseThreadpool(p.pool);
    // Keeps the destructor of Pool from closing the freed pool a second time.
    p.pool = nullptr;
    CloseThreadpoolWork(blocker);
    CloseThreadpoolWork(work);
  }
  // Every started item finished before the close returned; the sanitizer
  // sees that the dropped ones were freed.
  EXPECT_EQ(gate.finished.load(), 4);
}

}  // namespace
