/*
 * Checks how selectors are posted to the main thread: at once, waiting, delayed, under a modal
 * loop, and through posted callbacks. The test bodies act as the main thread. They bind a method
 * of a recording receiver to a selector, post it, and turn the loop with runUntil until the log
 * has the expected number of entries. Retain counts on the receiver show how long a pending post
 * keeps its target alive. Tests that need a second thread join it before ending, because its
 * lambda captures locals by reference.
 */
#include "foundation/ZObjectExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <glib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

// Records each call and whether it ran on the main thread.
class ZTestReceiver : public ZObject {
  Z_DECLARE_CLASS(ZTestReceiver, ZObject)
 public:
  void note(const char* what) {
    // The log can be read on one thread and appended to on another, so both sides take the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.emplace_back(what);
    // Sticky: a single call off the main thread leaves this false for good, so one check at the
    // end of a test covers the calls before it.
    m_onMain = m_onMain && isMainThread();
  }
  void value(int v) { note(std::to_string(v).c_str()); }
  void text(ZString* s, int n) { note((s->stdString() + " " + std::to_string(n)).c_str()); }
  // A callback that runs a modal loop until told to stop.
  void runModal(const char*) {
    note("modal begins");
    // The predicate reads an atomic because another thread sets the flag while this loop is
    // running.
    ZMainThreadLoop::runUntil([this] { return m_endModal.load(); }, 10, true);
    note("modal ends");
  }
  // Returns a copy made under the lock, so callers can compare it after the mutex is free. The
  // mutex is not recursive, so code that already holds it must not call this or size().
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  size_t size() { return log().size(); }

  std::mutex m_mutex;
  std::vector<std::string> m_log;
  bool m_onMain = true;
  std::atomic<bool> m_endModal{false};
};
Z_CLASS_NAME_DEF(ZTestReceiver);

// Returns an owning reference so a test can bind and post in one expression. Once that temporary
// is gone, only a pending post still holds the selector and, through it, the receiver.
ZSmartPtr<ZSelector> noteSelector(ZTestReceiver* r, const char* what) {
  ZSmartPtr<ZSelector> s;
  bindSelector(s, r, &ZTestReceiver::note, what);
  return s;
}

// Lets whatever earlier tests left behind run, so each test starts clean.
void drainMain() {
  // FALSE keeps each pass from blocking, and the call returns false once nothing was dispatched,
  // which ends the loop. Timers that are not yet due stay queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class ZMainThreadPostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drainMain();
    receiver = new ZTestReceiver;
  }
  ZSmartPtr<ZTestReceiver> receiver;
};

TEST_F(ZMainThreadPostingTest, WaitingPostOnTheMainThreadRunsAtOnce) {
  // Nothing turns the loop in this test, so the entry can only come from the call running the
  // selector itself.
  performOnMainThread(noteSelector(receiver, "now"), true);
  EXPECT_EQ(receiver->log(), std::vector<std::string>{"now"});
  EXPECT_EQ(receiver->retainCount(), 1);
}

TEST_F(ZMainThreadPostingTest, PostWithoutWaitRunsOnceTheLoopIteratesHoldingItsTarget) {
  performOnMainThread(noteSelector(receiver, "first"), false);
  performOnMainThread(noteSelector(receiver, "second"), false);
  EXPECT_TRUE(receiver->log().empty());
  // One reference from the fixture and one for each of the two pending posts: 1 + 2 = 3.
  EXPECT_EQ(receiver->retainCount(), 3);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 2; }, 10));
  EXPECT_EQ(receiver->log(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(receiver->retainCount(), 1);
}

TEST_F(ZMainThreadPostingTest, PostFromInsideAPostRunsInALaterPass) {
  struct Poster : ZObject {
    // Not owned; the fixture's reference keeps the receiver alive for the whole test.
    ZTestReceiver* receiver;
    void post() {
      receiver->note("outer");
      // The log holds only "outer" here, so a size of 1 on the next check proves the inner post is
      // still queued. Had it run already, the size would be 2.
      performOnMainThread(noteSelector(receiver, "inner"), false);
      // Not run inside this call: it waits for the next pass.
      receiver->note(receiver->size() == 1 ? "not yet" : "too early");
    }
  };
  ZSmartPtr<Poster> poster(new Poster);
  poster->receiver = receiver;
  ZSmartPtr<ZSelector> s;
  bindSelector(s, poster.get(), &Poster::post);
  performOnMainThread(s, false);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 3; }, 10));
  EXPECT_EQ(receiver->log(), (std::vector<std::string>{"outer", "not yet", "inner"}));
}

TEST_F(ZMainThreadPostingTest, WaitingPostFromAnotherThreadReturnsAfterItRan) {
  std::atomic<bool> returned{false};
  std::vector<std::string> seenOnReturn;
  // The waiting posts need this test's thread to turn the loop, so the join comes after runUntil.
  // Joining first would deadlock.
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      performOnMainThread(noteSelector(receiver, "waited"), true);
      // A waiting post returns only after its note ran, so the third return must see three
      // entries. The vector is compared only after the join, so it needs no lock.
      if (i == 2) seenOnReturn = receiver->log();
    }
    performOnMainThread(noteSelector(receiver, "not waited"), false);
    returned = true;
  });
  // Only the posts wake the main loop: a flag set afterwards alone would be
  // seen at the deadline.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 4; }, 10));
  poster.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(seenOnReturn.size(), 3u);
  EXPECT_TRUE(receiver->m_onMain);
  EXPECT_EQ(receiver->retainCount(), 1);
}

TEST_F(ZMainThreadPostingTest, DelayedPostRunsAfterTheDelay) {
  // Taken before the post, so the measured time includes the whole delay of 0.05 seconds, which is
  // 50 ms.
  auto begin = std::chrono::steady_clock::now();
  performOnMainThreadAfterDelay(noteSelector(receiver, "later"), 0.05);
  EXPECT_EQ(receiver->retainCount(), 2);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 1; }, 10));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
  EXPECT_EQ(receiver->retainCount(), 1);
}

TEST_F(ZMainThreadPostingTest, MainThreadDelayedPostWaitsOutModalLoopsOthersDoNot) {
  // Posted from the main thread: default mode only.
  performOnMainThreadAfterDelay(noteSelector(receiver, "main delayed"), 0);
  ZMainThreadLoop::beginModal();
  std::thread other([&] {
    performOnMainThreadAfterDelay(noteSelector(receiver, "other delayed"), 0);
    performOnMainThread(noteSelector(receiver, "other now"), false);
  });
  // Joining before the loop turns means both posts from the other thread are queued already, so
  // the result does not depend on timing.
  other.join();
  // Kept in a variable instead of asserted here: a failing ASSERT returns at once and would skip
  // endModal, leaving the modal state on for later tests.
  bool ranInModal = ZMainThreadLoop::runUntil([&] { return receiver->size() == 2; }, 10);
  // Give the main-thread post every chance to (wrongly) run while modal.
  drainMain();
  std::vector<std::string> inModal = receiver->log();
  ZMainThreadLoop::endModal();
  EXPECT_TRUE(ranInModal);
  EXPECT_EQ(inModal.size(), 2u);
  EXPECT_EQ(std::count(inModal.begin(), inModal.end(), "main delayed"), 0);
  // With the modal state ended, the default-mode post may run and brings the log from two entries
  // to three.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 3; }, 10));
  EXPECT_EQ(receiver->log().back(), "main delayed");
}

TEST_F(ZMainThreadPostingTest, ModalLoopRunByAPostedCallbackRunsCommonModeWork) {
  ZSmartPtr<ZSelector> modal;
  bindSelector(modal, receiver.get(), &ZTestReceiver::runModal, "m");
  // Posted ahead of the delayed selector, so the modal loop is already running inside this
  // callback when that one comes due.
  performOnMainThread(modal, false);
  performOnMainThreadAfterDelay(noteSelector(receiver, "default only"), 0);
  std::thread other([&] {
    performOnMainThread(noteSelector(receiver, "common"), true);  // runs inside the modal loop
    // Set only after the waiting post returned, so "common" is logged before the modal loop can
    // end.
    receiver->m_endModal = true;
    ZMainThreadLoop::perform([] {}, false, ZMainThreadLoop::kCommonModes);  // wake it
  });
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 4; }, 10));
  other.join();
  EXPECT_EQ(receiver->log(), (std::vector<std::string>{"modal begins", "common", "modal ends",
                                                       "default only"}));
  EXPECT_EQ(ZMainThreadLoop::modalDepth(), 0u);
}

TEST_F(ZMainThreadPostingTest, WithoutARunLoopPostsGoToTheMainThread) {
  performSelectorOnRunLoop(noteSelector(receiver, "posted"), nullptr, false);
  performSelectorAfterDelay(noteSelector(receiver, "delayed"), nullptr, 0);
  EXPECT_TRUE(receiver->log().empty());
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 2; }, 10));
  EXPECT_EQ(receiver->log(), (std::vector<std::string>{"posted", "delayed"}));
  // With wait set on the main thread the selector runs before the call returns, so the log is
  // checked without turning the loop.
  performSelectorOnRunLoop(noteSelector(receiver, "waited"), nullptr, true);
  EXPECT_EQ(receiver->log().back(), "waited");
}

TEST_F(ZMainThreadPostingTest, PostedCallbackBindsEachCallAndDeliversOnTheMainThread) {
  ZSelectorList<ZString*, int> list;
  list.add(newPostedSelector(receiver.get(), &ZTestReceiver::text));
  ZSmartPtr<ZString> a, b;
  ZString::stringWithUTF8String(a, "a");
  ZString::stringWithUTF8String(b, "b");
  std::thread other([&] {
    list.invoke(a, 1);
    list.invoke(b, 2);
  });
  other.join();
  EXPECT_EQ(a->retainCount(), 2);  // held by its pending post
  // The fixture's reference plus one for each of the two pending calls. The count of 1 at the end,
  // with the list still alive, shows that the list's selector does not itself hold the receiver.
  EXPECT_EQ(receiver->retainCount(), 3);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return receiver->size() == 2; }, 10));
  EXPECT_EQ(receiver->log(), (std::vector<std::string>{"a 1", "b 2"}));
  EXPECT_TRUE(receiver->m_onMain);
  EXPECT_EQ(a->retainCount(), 1);
  EXPECT_EQ(receiver->retainCount(), 1);
}

TEST_F(ZMainThreadPostingTest, PostedCallbackHoldsItsRunLoopAndMatchesItsTarget) {
  ZSmartPtr<ZSelectorBase<int>> posted(newPostedSelector(receiver.get(), &ZTestReceiver::value));
  EXPECT_TRUE(posted->isTarget(receiver.get()));
  EXPECT_FALSE(posted->isTarget(posted.get()));
  ZSmartPtr<ZSelector> bound;
  // Binding stores the argument, giving a selector that takes none and can be invoked later.
  posted->bind(bound, 7);
  bound->invoke();
  EXPECT_EQ(receiver->log(), std::vector<std::string>{"7"});
}

TEST_F(ZMainThreadPostingTest, ExecutorHoldsTheTargetUntilItPerforms) {
  ZSmartPtr<ZObjectExecutor> executor(new ZObjectExecutor(noteSelector(receiver, "run")));
  EXPECT_EQ(receiver->retainCount(), 2);
  executor->perform();
  // The count drops while the executor is still alive, so performing releases the target without
  // waiting for the executor's destruction.
  EXPECT_EQ(receiver->retainCount(), 1);
  EXPECT_EQ(receiver->log(), std::vector<std::string>{"run"});
}

}  // namespace
