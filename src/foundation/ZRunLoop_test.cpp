#include "foundation/ZRunLoop.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZStreamTesting.h"

namespace {

// Records the timers it is asked to remove.
class ZTestRunLoop : public ZIdleRunLoop {
 public:
  void addTimer(ZRunLoopTimerHandle& out, ZRunLoopTimerSelector*, bool, const char*,
                double) override {
    // The move assignment cancels the timer that out held before, so a replaced id lands in
    // m_removed.
    out = ZRunLoopTimerHandle(this, m_nextId++);
  }
  void removeTimer(int64_t id) override { m_removed.push_back(id); }

  int64_t m_nextId = 5;
  std::vector<int64_t> m_removed;
};

const char kTestRunLoop[] = "ZTestRunLoop";
ZObject* createTestRunLoop() { return new ZTestRunLoop; }

TEST(ZRunLoopTest, CreatedThroughTheRegistryOrNullWithoutImplementation) {
  ZSmartPtr<ZClassFactory> registry(new ZClassFactory);
  ZSmartPtr<ZRunLoop> loop;
  ZRunLoop::createWithRegistry(loop, registry);
  EXPECT_FALSE(loop);
  registry->registerImplementation(kTestRunLoop, ZRunLoop::kClassName, &createTestRunLoop, 1);
  ZRunLoop::createWithRegistry(loop, registry);
  ASSERT_TRUE(loop);
  // The temporary references of the creation are gone; this count is the test's own.
  EXPECT_EQ(loop->retainCount(), 1);
}

TEST(ZRunLoopTest, TimerHandleRemovesItsTimerOnceAndLetsGoOfTheLoop) {
  ZSmartPtr<ZTestRunLoop> loop(new ZTestRunLoop);
  {
    ZRunLoopTimerHandle handle;
    EXPECT_EQ(handle.id(), -1);
    handle.cancel();  // nothing pending
    loop->addTimer(handle, nullptr, false, "t", 1);
    EXPECT_EQ(handle.id(), 5);
    EXPECT_EQ(loop->retainCount(), 2);
    handle.cancel();
    // The id is already -1, so 5 is recorded once only.
    handle.cancel();
    EXPECT_EQ(handle.id(), -1);
    EXPECT_EQ(loop->retainCount(), 1);

    loop->addTimer(handle, nullptr, false, "t", 1);
    ZRunLoopTimerHandle moved(std::move(handle));
    // Id 6 now belongs to moved; the emptied handle removes nothing when it dies.
    EXPECT_EQ(handle.id(), -1);
    // Assigning a new timer to a handle cancels the one it had.
    loop->addTimer(moved, nullptr, false, "t", 1);
    EXPECT_EQ(loop->m_removed, (std::vector<int64_t>{5, 6}));
  }
  // Destroying the handle cancels the last one.
  EXPECT_EQ(loop->m_removed, (std::vector<int64_t>{5, 6, 7}));
  EXPECT_EQ(loop->retainCount(), 1);
}

}  // namespace
