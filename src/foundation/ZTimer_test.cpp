/*
 * Checks when timers fire, on which thread, and when they let go of what they hold. Firings are
 * delivered on the main thread, which is also the test's own, so they arrive while the test drives
 * the loop with runUntil(). To show that a firing did not happen, a test posts a mark due later
 * than the timer and runs the loop until it arrives. The timer holds its user info, so an info
 * object that logs its destruction reveals the timer's end.
 */
#include "foundation/ZTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/ZObjectExecutor.h"
#include "foundation/ZThread.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/Wait.h"

namespace {

std::vector<std::string> gLog;

class ZTestTicker : public ZObject {
  Z_DECLARE_CLASS(ZTestTicker, ZObject)
 public:
  void tick(ZTimer* timer) {
    ++m_ticks;
    m_onMain = m_onMain && isMainThread();
    m_lastTimer = timer;
    m_lastInfo = timer->userInfo();
    // The count is at least 1 here, so the default of 0 means that the timer is left alone.
    if (m_ticks == m_invalidateAt) timer->invalidate();
  }
  void mark() { m_marked = true; }
  std::atomic<int> m_ticks{0};
  int m_invalidateAt = 0;
  bool m_onMain = true;
  ZTimer* m_lastTimer = nullptr;
  ZObject* m_lastInfo = nullptr;
  std::atomic<bool> m_marked{false};
};
Z_CLASS_NAME_DEF(ZTestTicker);

class ZTestInfo : public ZObject {
  Z_DECLARE_CLASS(ZTestInfo, ZObject)
 public:
  ~ZTestInfo() override { gLog.push_back("info destroyed"); }
};
Z_CLASS_NAME_DEF(ZTestInfo);

// A main-thread post after the seconds: once it has run, a timer due
// earlier would have fired.
void postMark(ZTestTicker* ticker, double seconds) {
  ZSmartPtr<ZSelector> s;
  bindSelector(s, ticker, &ZTestTicker::mark);
  performOnMainThreadAfterDelay(s, seconds);
}

class ZTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    ticker = new ZTestTicker;
  }
  // Keeps the ticker for the length of the test, since the timers' callbacks take no count on it.
  ZSmartPtr<ZTestTicker> ticker;
};

TEST_F(ZTimerTest, OneShotTimerFiresOnceOnTheMainThreadThenDies) {
  ZTimer* raw = nullptr;
  {
    ZSmartPtr<ZTestInfo> info(new ZTestInfo);
    ZSmartPtr<ZTimer> timer;
    ZTimer::scheduledTimer(timer, newSelector(ticker.get(), &ZTestTicker::tick), false, info,
                           0.01);
    raw = timer.get();
    EXPECT_EQ(timer->userInfo(), info.get());
  }
  EXPECT_TRUE(gLog.empty());  // the pending firing holds the timer
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_ticks == 1; }, 10));
  EXPECT_EQ(ticker->m_lastTimer, raw);
  EXPECT_NE(ticker->m_lastInfo, nullptr);
  EXPECT_TRUE(ticker->m_onMain);
  EXPECT_EQ(gLog, std::vector<std::string>{"info destroyed"});
  // The mark is due after three intervals, so a timer that wrongly repeated every 0.01 seconds
  // would have ticked again before it.
  postMark(ticker, 0.03);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_marked.load(); }, 10));
  EXPECT_EQ(ticker->m_ticks, 1);
}

TEST_F(ZTimerTest, TimerInvalidatedBeforeItsIntervalNeverFires) {
  ZSmartPtr<ZTimer> timer;
  ZTimer::scheduledTimer(timer, newSelector(ticker.get(), &ZTestTicker::tick), true, nullptr,
                         0.01);
  // The post stays pending: fire() still runs, sees the flag and returns before both the callback
  // and the rescheduling.
  timer->invalidate();
  postMark(ticker, 0.05);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_marked.load(); }, 10));
  EXPECT_EQ(ticker->m_ticks, 0);
}

TEST_F(ZTimerTest, RepeatingTimerInvalidatedInItsCallbackStops) {
  // The third tick invalidates the timer from inside its callback. fire() does not hold the mutex
  // during the call and checks the flag again afterwards, so no fourth post is made to keep the
  // timer alive.
  ticker->m_invalidateAt = 3;
  {
    ZSmartPtr<ZTimer> timer;
    ZTimer::scheduledTimer(timer, newSelector(ticker.get(), &ZTestTicker::tick), true,
                           ZSmartPtr<ZObject>(new ZTestInfo), 0.005);
  }
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_ticks == 3; }, 10));
  postMark(ticker, 0.05);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_marked.load(); }, 10));
  EXPECT_EQ(ticker->m_ticks, 3);
  EXPECT_EQ(gLog, std::vector<std::string>{"info destroyed"});  // the timer is gone
}

TEST_F(ZTimerTest, MainThreadTimerWaitsOutModalLoopOtherThreadTimerDoesNot) {
  ZSmartPtr<ZTestTicker> other(new ZTestTicker);
  ZSmartPtr<ZTimer> mainTimer, otherTimer;
  ZTimer::scheduledTimer(mainTimer, newSelector(ticker.get(), &ZTestTicker::tick), false,
                         nullptr, 0);
  std::thread scheduler([&] {
    ZTimer::scheduledTimer(otherTimer, newSelector(other.get(), &ZTestTicker::tick), false,
                           nullptr, 0);
  });
  // Both timers are posted before the modal loop begins, so the mode they wait in is what tells
  // them apart.
  scheduler.join();
  ZMainThreadLoop::beginModal();
  bool otherFired = ZMainThreadLoop::runUntil([&] { return other->m_ticks == 1; }, 10);
  int mainTicksInModal = ticker->m_ticks;
  ZMainThreadLoop::endModal();
  EXPECT_TRUE(otherFired);
  EXPECT_EQ(mainTicksInModal, 0);
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return ticker->m_ticks == 1; }, 10));
}

// An owner whose timer fires while the owner's last reference is being
// dropped on another thread: its destructor invalidates the timer only
// after the firing, as one racing the firing would. The callback must not
// run on the dying owner.
struct ZTestDyingState {
  // The state lives outside the owner, so it can still be read after the owner is destroyed.
  std::atomic<bool> dying{false};
  std::atomic<bool> done{false};
  bool firingRan = false;
  bool tickedWhileDying = false;
};

class ZTestDyingOwner : public ZObject {
  Z_DECLARE_CLASS(ZTestDyingOwner, ZObject)
 public:
  explicit ZTestDyingOwner(ZTestDyingState* state) : m_state(state) {}
  ~ZTestDyingOwner() override {
    // Set before the wait: it tells the test that destruction has begun and the loop may now run
    // the firing.
    m_state->dying = true;
    // The pending firing holds the timer; it lets go once it has run.
    m_state->firingRan = wztest::waitUntil([&] { return m_timer->retainCount() == 1; });
    m_timer->invalidate();
  }
  void tick(ZTimer*) {
    if (m_state->dying) m_state->tickedWhileDying = true;
  }
  ZSmartPtr<ZTimer> m_timer;
  ZTestDyingState* m_state;
};
Z_CLASS_NAME_DEF(ZTestDyingOwner);

TEST_F(ZTimerTest, TimerDoesNotCallATargetThatIsBeingDestroyed) {
  ZTestDyingState state;
  // The owner has to die off the main thread: its destructor waits for the firing, which the main
  // thread delivers.
  std::thread worker([&] {
    ZSmartPtr<ZTestDyingOwner> owner(new ZTestDyingOwner(&state));
    ZTimer::scheduledTimer(owner->m_timer, newSelector(owner.get(), &ZTestDyingOwner::tick),
                           false, nullptr, 0);
    owner = nullptr;
    state.done = true;
    // The main loop may be asleep when done is set; the empty post gives it something to run, so
    // that it looks at the flag again.
    ZSmartPtr<ZSelector> wake;
    codeSelector(wake, [] {});
    performOnMainThread(wake, false);
  });
  // The firing can only run once the main thread iterates, and by then the
  // owner is being destroyed.
  ASSERT_TRUE(wztest::waitUntil([&] { return state.dying.load(); }));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return state.done.load(); }, 20));
  worker.join();
  // Without this, the next check could pass just because the firing had not come.
  EXPECT_TRUE(state.firingRan);
  EXPECT_FALSE(state.tickedWhileDying);
}

}  // namespace
