/*
 * Checks how a property change travels from a setter through a commit into a node's applyProperty,
 * and what readers see on the way. A test makes a recording node, queues sets or animations on the
 * manager, steps the clock with frameAfter and compares the values the node recorded. Queued
 * changes need a commit before a frame can step them: frame() covers commit and draw, while
 * drainMainLoop runs the commit that a setter posted, so that a bare renderFrame can follow. The
 * first step of an animation starts its clock, so timed tests run one frame before they let time
 * pass.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZResult.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/imaging/ZColor.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::kTestKeyFirst;
using wztest::number;
using wztest::RecordingNode;

// Changes under the test keys end up in a node's applied list; a lower key such as 199 is accepted
// but leaves no trace there.
constexpr uint32_t kKey = kTestKeyFirst;

class ZGLTransactionTest : public GLSceneTest {};

// Reads through getProperty, so it gives the value last asked for, even when no frame has applied
// it yet. No value comes back as NAN, which compares unequal to everything, so a missing value
// cannot pass for 0.
float readFloat(ZGLRenderManager* manager, ZGLObject* node, uint32_t key) {
  ZSmartPtr<ZNumber> value;
  manager->getProperty(value, node, key);
  return value ? value->floatValue() : NAN;
}

TEST_F(ZGLTransactionTest, ReadersSeeTheirWriteBeforeTheFrameApplies) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(5).get(), kKey);
  EXPECT_EQ(readFloat(manager.get(), node.get(), kKey), 5.0f);
  // The read above was answered from the request alone; the node itself has heard nothing until
  // the frame runs.
  EXPECT_TRUE(node->applied.empty());
  EXPECT_TRUE(frame());
  ASSERT_EQ(node->applied.size(), 1u);
  EXPECT_EQ(node->appliedFloat(kKey), 5.0f);
}

// Two sets of one key are not merged into the newer one: the node is given 1 and then 2, while a
// reader between set and frame already gets 2.
TEST_F(ZGLTransactionTest, TwoSetsOfOneKeyApplyInOrderAndReadTheNewest) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(1).get(), kKey);
  manager->setProperty(node.get(), number(2).get(), kKey);
  EXPECT_EQ(readFloat(manager.get(), node.get(), kKey), 2.0f);
  frame();
  ASSERT_EQ(node->applied.size(), 2u);
  EXPECT_EQ(zCast<ZNumber>(node->applied[0].second.get())->floatValue(), 1.0f);
  EXPECT_EQ(node->appliedFloat(kKey), 2.0f);
}

// The bound is tested on both sides: 200 is the first key refused and 199 the last one accepted.
// Each entry point has to refuse on its own, including the node's own setter.
TEST_F(ZGLTransactionTest, KeysOfTwoHundredAndAboveAreRefused) {
  auto node = RecordingNode::make(manager.get());
  // 0xFFFFFFFF is the largest uint32_t and turns into -1 when taken as signed, so it would slip
  // past an upper bound checked on a signed number.
  for (uint32_t key : {200u, 201u, 0xFFFFFFFFu}) {
    EXPECT_EQ(manager->setProperty(node.get(), number(1).get(), key), kZResultInvalidArguments);
    EXPECT_EQ(manager->animateProperty(node.get(), number(0).get(), number(1).get(), key, false,
                                       1.0f, 0.0f, false),
              kZResultInvalidArguments);
    EXPECT_EQ(manager->setPropertyLocked(node.get(), number(1).get(), key),
              kZResultInvalidArguments);
    EXPECT_EQ(node->setProperty(number(1).get(), key), kZResultInvalidArguments);
    ZSmartPtr<ZObject> value;
    manager->getProperty(value, node.get(), key);
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(manager->isPropertyAnimating(node.get(), key));
    // There is no result to compare here; the call just has to return for a key out of range.
    manager->endPropertyAnimationsNow(node.get(), key, 1);
  }
  EXPECT_EQ(manager->setProperty(node.get(), number(1).get(), 199), kZResultOK);
  frame();
  EXPECT_TRUE(node->applied.empty());  // 199 is the scene object's, not a test key
}

TEST_F(ZGLTransactionTest, TenChangesBeforeOneCommitPostOneCommit) {
  auto node = RecordingNode::make(manager.get());
  // Runs whatever is already posted, so the count taken next holds no reference from an earlier
  // commit.
  drainMainLoop();
  // Each posted commit holds the manager until it has run.
  const int32_t before = manager->retainCount();
  // The first of the ten changes posts a commit and the other nine join it, so the count goes up
  // by one. The changes stay separate all the same: ten values are applied later.
  for (int i = 0; i < 10; ++i) manager->setProperty(node.get(), number(i).get(), kKey);
  EXPECT_EQ(manager->retainCount(), before + 1);
  drainMainLoop();
  EXPECT_EQ(manager->retainCount(), before);
  // Uses renderFrame and not frame(), because frame() would commit by itself and hide a posted
  // commit that did not do its work.
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(node->applied.size(), 10u);
  // The earlier commit has run, so this change has to post a new one; a flag left standing from
  // the first post would strand it.
  manager->setProperty(node.get(), number(11).get(), kKey);
  EXPECT_FALSE(manager->renderFrame());  // not committed yet: nothing stepped
  drainMainLoop();
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(node->appliedFloat(kKey), 11.0f);
}

// A node that writes each applied test key into a log shared by several.
class LoggingNode : public RecordingNode {
 public:
  static ZSmartPtr<LoggingNode> make(ZGLRenderManager* manager, const char* name,
                                     std::vector<std::string>* log) {
    // Name and log are filled in before the node is attached and handed out, since applyProperty
    // uses m_log without a null check.
    ZSmartPtr<LoggingNode> node(new LoggingNode());
    node->m_name = name;
    node->m_log = log;
    node->attach(manager);
    return node;
  }
  // Logs name, key offset and value before the base class records the same change: 3 applied to
  // node a under kTestKeyFirst + 1 gives "a1=3". A value that is not a number is logged as -1, and
  // keys below the test range pass through unlogged.
  bool applyProperty(ZObject* value, uint32_t key) override {
    if (key >= kTestKeyFirst) {
      auto* n = zCast<ZNumber>(value);
      m_log->push_back(m_name + std::to_string(key - kTestKeyFirst) + "=" +
                       std::to_string(n ? n->intValue() : -1));
    }
    return RecordingNode::applyProperty(value, key);
  }

 private:
  std::string m_name;
  // Not owned: the test's vector has to outlive the last apply on this node.
  std::vector<std::string>* m_log = nullptr;
};

// A frame applies entries in the order they joined the active list, across
// objects and keys: a commit's entries in the order they were made, after
// those already running.
TEST_F(ZGLTransactionTest, EntriesApplyInTheOrderTheyJoinedAcrossObjectsAndKeys) {
  std::vector<std::string> log;
  auto a = LoggingNode::make(manager.get(), "a", &log);
  auto b = LoggingNode::make(manager.get(), "b", &log);
  manager->setProperty(a.get(), number(1).get(), kKey);
  manager->setProperty(b.get(), number(2).get(), kKey + 1);
  manager->setProperty(a.get(), number(3).get(), kKey + 1);
  manager->setProperty(b.get(), number(4).get(), kKey);
  frame();
  // Neither grouped by node nor sorted by key: the log repeats the order of the four calls above.
  EXPECT_EQ(log, (std::vector<std::string>{"a0=1", "b1=2", "a1=3", "b0=4"}));

  log.clear();
  manager->animateProperty(b.get(), number(0).get(), number(10).get(), kKey, false, 1.0f, 0.0f,
                           false);
  frame();
  // Drops the start value that the animation's first step logged, so the next comparison sees one
  // frame's entries.
  log.clear();
  manager->setProperty(a.get(), number(7).get(), kKey);
  manager->setProperty(b.get(), number(8).get(), kKey + 1);
  // Half of 0 to 10 over 1 s is 5. The animation joined the list a frame earlier, so b0 comes
  // ahead of the two sets although a0 was asked for on another node.
  frameAfter(0.5);
  EXPECT_EQ(log, (std::vector<std::string>{"b0=5", "a0=7", "b1=8"}));
}

// Progress of an animation from 0 to 10 over 2 s with each curve kind.
TEST_F(ZGLTransactionTest, AnimationsFollowEachCurveKind) {
  struct Case {
    ZGLAnimationCurve curve;
    // Value expected after 1 s, which is half of the 2 s duration.
    float atHalf;
  };
  // With time at 0.5, the first row expects 10 * 0.5 = 5, the second 10 * 0.5 * 0.5 = 2.5 and the
  // third 2.5 + 2 = 4.5. The pulse row still expects the start value at half time, yet has to
  // finish on the target like the rest.
  const Case cases[] = {
      {ZGLAnimationCurve::make(0, 1.0f), 5.0f},
      {ZGLAnimationCurve::make(1, 2.0f), 2.5f},
      {ZGLAnimationCurve::make(2, 4.0f), 0.25f * 10 + 0.5f * 4},
      {ZGLAnimationCurve::make(3, 0.0f), 5.555f},
      {ZGLAnimationCurve::makePulse(16384, 49152), 0.0f},
  };
  for (const Case& c : cases) {
    // A fresh node for each curve, so no entry or recorded value of the previous round can affect
    // this one.
    auto node = RecordingNode::make(manager.get());
    manager->animatePropertyWithCurve(node.get(), number(0).get(), number(10).get(), kKey, false,
                                      2.0f, 0.0f, false, c.curve);
    // True before any commit: an animation that is merely queued already counts.
    EXPECT_TRUE(manager->isPropertyAnimating(node.get(), kKey));
    frame();  // first step starts the clock
    frameAfter(1.0);
    EXPECT_NEAR(node->appliedFloat(kKey), c.atHalf, 1e-3) << "kind " << c.curve.kind;
    frameAfter(1.0);
    // Compared exactly, unlike the half-way value: the last step gives the target whatever the
    // curve computes.
    EXPECT_EQ(node->appliedFloat(kKey), 10.0f) << "kind " << c.curve.kind;
    EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey));
  }
}

// The clock overshoots, 0.9 s against a duration of 0.7 s. The comparison is exact because a blend
// of start and target could be off by a rounding error, or run past the target.
TEST_F(ZGLTransactionTest, ElapsedDurationAppliesExactlyTheTarget) {
  auto node = RecordingNode::make(manager.get());
  manager->animateProperty(node.get(), number(0).get(), number(0.3).get(), kKey, false, 0.7f,
                           0.0f, false);
  frame();
  frameAfter(0.9);
  EXPECT_EQ(node->appliedFloat(kKey), static_cast<float>(0.3));
  EXPECT_FALSE(node->hasTimedTransaction(kKey));
}

// The delay takes a step of its own. At 0.49 s nothing is due, at 0.50 s the delay ends without
// applying, and the next frame applies the target.
TEST_F(ZGLTransactionTest, ZeroDurationWithDelayAppliesTheFrameAfterTheDelay) {
  auto node = RecordingNode::make(manager.get());
  manager->animateProperty(node.get(), number(0).get(), number(7).get(), kKey, false, 0.0f, 0.5f,
                           false);
  frame();
  frameAfter(0.49);
  EXPECT_TRUE(node->applied.empty());
  frameAfter(0.01);  // the delay has passed: the clock restarts
  EXPECT_TRUE(node->applied.empty());
  // No time passes here: with a zero duration, the restarted clock is already at its end.
  frameAfter(0.0);
  EXPECT_EQ(node->appliedFloat(kKey), 7.0f);
}

TEST_F(ZGLTransactionTest, SecondAnimationWaitsForTheFirstUnlessItReplaces) {
  auto node = RecordingNode::make(manager.get());
  manager->animateProperty(node.get(), number(0).get(), number(10).get(), kKey, false, 1.0f, 0.0f,
                           false);
  frame();
  // Queued without the replace flag, which is the last argument, so it has to wait until the first
  // animation has ended.
  manager->animateProperty(node.get(), number(100).get(), number(200).get(), kKey, false, 1.0f,
                           0.0f, false);
  frameAfter(0.5);
  EXPECT_EQ(node->appliedFloat(kKey), 5.0f);  // the second waits
  // Now 1 s into the first animation. This single frame records 10 and then 100, which is why the
  // checks look at the last two values.
  frameAfter(0.5);
  // The first ends at its target and the second starts in the same step.
  ASSERT_GE(node->applied.size(), 2u);
  EXPECT_EQ(zCast<ZNumber>(node->applied[node->applied.size() - 2].second.get())->floatValue(),
            10.0f);
  EXPECT_EQ(node->appliedFloat(kKey), 100.0f);
  // The second clock started in the frame that ended the first, so 0.5 s later it is half way: 100
  // + 0.5 * 100 = 150.
  frameAfter(0.5);
  EXPECT_EQ(node->appliedFloat(kKey), 150.0f);

  auto other = RecordingNode::make(manager.get());
  manager->animateProperty(other.get(), number(0).get(), number(10).get(), kKey, false, 1.0f,
                           0.0f, false);
  frame();
  frameAfter(0.5);
  // Replacing with start-from-current: the new animation continues from the
  // value shown (5 of 0..20 is a quarter of its second).
  manager->animateProperty(other.get(), number(0).get(), number(20).get(), kKey, true, 1.0f, 0.0f,
                           true);
  frame();
  EXPECT_NEAR(other->appliedFloat(kKey), 5.0f, 1e-4);
  // A quarter of the second already counts as spent, so 0.25 s more makes one half, and half of 0
  // to 20 is 10.
  frameAfter(0.25);
  EXPECT_NEAR(other->appliedFloat(kKey), 10.0f, 1e-4);
}

// A set has no duration but still takes its turn in the key's queue. Applied early, 42 would be
// overwritten by the animation's next step.
TEST_F(ZGLTransactionTest, PlainSetWaitsBehindARunningAnimationUnlessItReplaces) {
  auto node = RecordingNode::make(manager.get());
  manager->animateProperty(node.get(), number(0).get(), number(10).get(), kKey, false, 1.0f, 0.0f,
                           false);
  frame();
  manager->setProperty(node.get(), number(42).get(), kKey);
  frameAfter(0.5);
  EXPECT_EQ(node->appliedFloat(kKey), 5.0f);
  frameAfter(0.5);
  ASSERT_GE(node->applied.size(), 2u);
  EXPECT_EQ(zCast<ZNumber>(node->applied[node->applied.size() - 2].second.get())->floatValue(),
            10.0f);
  // The same frame that gave the animation's target, 10, goes on to apply the set that waited.
  EXPECT_EQ(node->appliedFloat(kKey), 42.0f);

  // A zero-length animation that replaces ends the running one without its
  // target and applies at once.
  manager->animateProperty(node.get(), number(0).get(), number(10).get(), kKey, false, 1.0f, 0.0f,
                           false);
  frame();
  frameAfter(0.5);
  // -1 lies outside 0 to 10, so it cannot be mistaken for a step of the animation it replaces.
  manager->animateProperty(node.get(), number(-1).get(), number(-1).get(), kKey, false, 0.0f,
                           0.0f, true);
  frame();
  EXPECT_EQ(node->appliedFloat(kKey), -1.0f);
  // By now the replaced animation would have reached 10 had it still been in the list.
  frameAfter(1.0);
  EXPECT_EQ(node->appliedFloat(kKey), -1.0f);
  EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey));
}

TEST_F(ZGLTransactionTest, RetargetTakesOverTheRunningEntryAtOnce) {
  auto node = RecordingNode::make(manager.get());
  manager->retargetPropertyAnimation(node.get(), number(0).get(), number(10).get(), kKey, false,
                                     1.0f, 0.0f, ZGLAnimationCurve());
  // Straight into the working set: no commit needed.
  EXPECT_TRUE(manager->renderFrame());
  frameAfter(0.5);
  EXPECT_EQ(node->appliedFloat(kKey), 5.0f);
  // Kept for its address alone, to see below whether the same entry object is used again.
  ZGLStateTransactionEntry* running = node->transactionForKey(kKey);
  ASSERT_NE(running, nullptr);
  // The running entry is rewritten in place: the pointer stays the same while start, target and
  // clock are new. The next frame therefore shows the new start, 5, and 1 s later the node holds
  // 6.
  manager->retargetPropertyAnimation(node.get(), number(5).get(), number(6).get(), kKey, false,
                                     1.0f, 0.0f, ZGLAnimationCurve());
  EXPECT_EQ(node->transactionForKey(kKey), running);
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(node->appliedFloat(kKey), 5.0f);
  frameAfter(1.0);
  EXPECT_EQ(node->appliedFloat(kKey), 6.0f);
  EXPECT_EQ(node->transactionForKey(kKey), nullptr);
}

// A plain set waits behind a running entry of its key. Here the entry given no duration is itself
// the running one, so waiting for that one to end would never finish.
TEST_F(ZGLTransactionTest, RetargetToNoDurationAppliesInsteadOfWaitingOnItself) {
  auto node = RecordingNode::make(manager.get());
  manager->retargetPropertyAnimation(node.get(), number(0).get(), number(10).get(), kKey, false,
                                     1.0f, 0.0f, ZGLAnimationCurve());
  manager->renderFrame();
  // The clock does not move between the two frames, so 3 can come from the zero duration but not
  // from time passing.
  manager->retargetPropertyAnimation(node.get(), number(0).get(), number(3).get(), kKey, false,
                                     0.0f, 0.0f, ZGLAnimationCurve());
  manager->renderFrame();
  EXPECT_EQ(node->appliedFloat(kKey), 3.0f);
  EXPECT_EQ(node->transactionForKey(kKey), nullptr);
  EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey));
}

TEST_F(ZGLTransactionTest, EndModesApplyTargetStartOrNothing) {
  struct Case {
    int32_t mode;
    float expected;
  };
  // Each case is ended at 0.25 s, when the node shows 2.5. Mode 1 then applies the target 10, mode
  // 2 the start 0, and mode 3 leaves 2.5 standing.
  for (const Case& c : {Case{1, 10.0f}, Case{2, 0.0f}, Case{3, 2.5f}}) {
    // Both ways of ending must agree on value and notice: the queued one, which takes effect with
    // the next frame, and the immediate one.
    for (bool now : {false, true}) {
      auto node = RecordingNode::make(manager.get());
      int told = 0;
      // Observers reach other parts of the program, which take their own
      // locks: they are told with the manager's lock free, which another
      // thread can take then.
      int toldUnderLock = 0;
      struct Observer : ZObject {
        int* count;
        int* underLock;
        pthread_mutex_t* lock;
        void seen(ZGLObject*, uint32_t) {
          ++*count;
          bool taken = false;
          // The try has to come from another thread: if the mutex is recursive, a try by the
          // thread holding it would succeed and hide a held lock. The join comes before taken is
          // read, so the two threads do not touch it at once.
          std::thread([&] {
            taken = pthread_mutex_trylock(lock) == 0;
            if (taken) pthread_mutex_unlock(lock);
          }).join();
          if (!taken) ++*underLock;
        }
      };
      ZSmartPtr<Observer> observer(new Observer());
      // The pointers are set before the observer is registered, because seen follows them without
      // a check.
      observer->count = &told;
      observer->underLock = &toldUnderLock;
      observer->lock = manager->mutex();
      node->addTransactionObserver(newSelector(observer.get(), &Observer::seen));
      manager->animateProperty(node.get(), number(0).get(), number(10).get(), kKey, false, 1.0f,
                               0.0f, false);
      frame();
      frameAfter(0.25);
      if (now) {
        // Takes effect without a commit or a frame; what is left for later is the call to the
        // observer.
        manager->endPropertyAnimationsNow(node.get(), kKey, c.mode);
        // Told from the post that runs the calls queued without the lock.
        manager->runCallsWithoutLock();
      } else {
        manager->endPropertyAnimations(node.get(), kKey, c.mode);
        // Still the old value: this way of ending is queued and changes nothing until the next
        // frame.
        EXPECT_EQ(node->appliedFloat(kKey), 2.5f);
        frame();
      }
      EXPECT_EQ(node->appliedFloat(kKey), c.expected) << "mode " << c.mode << " now " << now;
      // One notice for the whole animation, though it was stepped more than once before it ended.
      EXPECT_EQ(told, 1);
      EXPECT_EQ(toldUnderLock, 0);
      EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey));
      // Lets the original duration run out, to show that no leftover entry moves the value again.
      frameAfter(1.0);
      EXPECT_EQ(node->appliedFloat(kKey), c.expected);
      // The observer points at counters local to this round, so it is taken off before they go out
      // of scope.
      node->removeTransactionObservers(observer.get());
    }
  }
}

// Cancelling covers a plain set and an animation alike, and it forgets the requested value too:
// the pending read comes back null instead of 3 or 10.
TEST_F(ZGLTransactionTest, CancelDropsEverythingWithoutApplying) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(3).get(), kKey);
  manager->animateProperty(node.get(), number(0).get(), number(10).get(), kKey, false, 1.0f, 0.0f,
                           false);
  manager->cancelPropertyTransactions(node.get(), kKey);
  ZSmartPtr<ZObject> pending;
  manager->pendingProperty(pending, node.get(), kKey);
  EXPECT_EQ(pending, nullptr);
  frame();
  EXPECT_TRUE(node->applied.empty());
}

TEST_F(ZGLTransactionTest, ColoursBlendPerChannelTruncated) {
  auto node = RecordingNode::make(manager.get());
  ZSmartPtr<ZColor> black, white;
  ZColor::colorWithRGBA(black, 0, 0, 0, 255);
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  // Half way from 0 to 255 is 127.5, which truncates to 127; rounding would give 128. Alpha is 255
  // at both ends and has to stay there.
  manager->animateProperty(node.get(), black.get(), white.get(), kKey, false, 1.0f, 0.0f, false);
  frame();
  frameAfter(0.5);
  auto* shown = zCast<ZColor>(node->applied.back().second.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->red(), 127);
  EXPECT_EQ(shown->green(), 127);
  EXPECT_EQ(shown->blue(), 127);
  EXPECT_EQ(shown->alpha(), 255);
}

TEST_F(ZGLTransactionTest, ValuesOfOtherClassesShowTheStartUntilTheEnd) {
  auto node = RecordingNode::make(manager.get());
  ZSmartPtr<ZGLRectValue> rect;
  ZGLRectValue::create(rect, ZRect{{0, 0}, {100, 100}});
  ZSmartPtr<ZGLRectValue> rect2;
  ZGLRectValue::create(rect2, ZRect{{100, 0}, {100, 100}});
  // Rectangles do blend: the origin moves from x = 0 to 100, so a quarter of the second gives 25.
  manager->animateProperty(node.get(), rect.get(), rect2.get(), kKey, false, 1.0f, 0.0f, false);
  frame();
  frameAfter(0.25);
  auto* shown = zCast<ZGLRectValue>(node->applied.back().second.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->rect().origin.x, 25.0);

  auto plain = RecordingNode::make(manager.get());
  // A bare ZObject has nothing to blend, so the node gets the start object itself at 0.5 s and the
  // target object at 1 s. The checks compare addresses.
  ZSmartPtr<ZObject> a(new ZObject()), b(new ZObject());
  manager->animateProperty(plain.get(), a.get(), b.get(), kKey, false, 1.0f, 0.0f, false);
  frame();
  frameAfter(0.5);
  EXPECT_EQ(plain->applied.back().second.get(), a.get());
  frameAfter(0.5);
  EXPECT_EQ(plain->applied.back().second.get(), b.get());
}

TEST_F(ZGLTransactionTest, NullTargetTravelsAsNullAndReadsAsNothing) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), nullptr, kKey);
  ZSmartPtr<ZNumber> asNumber;
  manager->getProperty(asNumber, node.get(), kKey);
  EXPECT_EQ(asNumber, nullptr);
  frame();
  // A null target is still a change and is applied once, not skipped.
  ASSERT_EQ(node->applied.size(), 1u);
  EXPECT_NE(node->applied[0].second, nullptr);  // the shared null object
  EXPECT_EQ(zCast<ZNumber>(node->applied[0].second.get()), nullptr);
}

TEST_F(ZGLTransactionTest, KeyZeroNeverDrawsAFrameByItself) {
  // Uses up the drawing a new manager owes, so the next renderFrame can report that there is
  // nothing to do.
  frame();
  EXPECT_FALSE(manager->renderFrame());
  ZSmartPtr<ZObject> resource(new ZObject());
  manager->scheduleResourceRelease(resource.get());
  // One reference is the test's own and the other belongs to the scheduled release.
  EXPECT_EQ(resource->retainCount(), 2);
  manager->commitPendingChanges();
  // The commit carried the release, yet that is no reason to draw, so the frame reports false.
  EXPECT_FALSE(manager->renderFrame());
  EXPECT_EQ(resource->retainCount(), 1);  // let go on the main thread
}

// A host view stops its display link once a frame leaves no step to take:
// a plain set is done with its frame, an animation or a delay only with
// its last step.
TEST_F(ZGLTransactionTest, TransactionsStayActiveUntilTheirLastStep) {
  auto node = RecordingNode::make(manager.get());
  frame();
  EXPECT_FALSE(manager->hasActiveTransactions());
  manager->setProperty(node.get(), number(1).get(), kKey);
  manager->commitPendingChanges();
  // Active from the commit on, before any frame has stepped the set.
  EXPECT_TRUE(manager->hasActiveTransactions());
  frame();
  EXPECT_FALSE(manager->hasActiveTransactions()) << "a set";

  manager->animateProperty(node.get(), number(0).get(), number(1).get(), kKey, false, 1.0f, 0.0f,
                           false);
  frame();
  frameAfter(0.9);
  EXPECT_TRUE(manager->hasActiveTransactions()) << "an animation under way";
  // 0.9 s and 0.2 s make 1.1 s, past the duration of 1 s, so this was the last step.
  frameAfter(0.2);
  EXPECT_FALSE(manager->hasActiveTransactions()) << "an animation at its end";

  manager->animateProperty(node.get(), number(0).get(), number(7).get(), kKey, false, 0.0f, 0.5f,
                           false);
  frame();
  frameAfter(0.4);
  EXPECT_TRUE(manager->hasActiveTransactions()) << "a delay under way";
  // 0.6 s in all, past the delay of 0.5 s. This frame ends the delay and the one with no time
  // added applies the value, so activity is checked after both.
  frameAfter(0.2);
  frameAfter(0.0);
  EXPECT_EQ(node->appliedFloat(kKey), 7.0f);
  EXPECT_FALSE(manager->hasActiveTransactions()) << "a delay ended";
}

TEST_F(ZGLTransactionTest, AnimatingIsTrueOnlyForTimedLiveEntries) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(1).get(), kKey);
  EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey));
  manager->animateProperty(node.get(), number(0).get(), number(1).get(), kKey + 1, false, 1.0f,
                           0.0f, false);
  EXPECT_TRUE(manager->isPropertyAnimating(node.get(), kKey + 1));
  EXPECT_TRUE(node->isAnyPropertyAnimating());
  // Leaves no timed entry behind, although the 1 s animation was not given any time to run.
  manager->setTransactionsEnabled(false);
  EXPECT_FALSE(manager->isPropertyAnimating(node.get(), kKey + 1));
}

TEST_F(ZGLTransactionTest, DisabledTransactionsApplyAtOnceOnTheCallersThread) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(1).get(), kKey);
  manager->setTransactionsEnabled(false);  // merges and steps what was queued
  EXPECT_EQ(node->appliedFloat(kKey), 1.0f);
  // The start value and the 5 s are passed over: the target is on the node when the call returns,
  // without a frame.
  manager->animateProperty(node.get(), number(0).get(), number(9).get(), kKey, false, 5.0f, 0.0f,
                           false);
  EXPECT_EQ(node->appliedFloat(kKey), 9.0f);
}

TEST_F(ZGLTransactionTest, AfterShutdownNothingIsAppliedAndReadsAskTheObject) {
  auto node = RecordingNode::make(manager.get());
  manager->setProperty(node.get(), number(1).get(), kKey);
  frame();
  manager->shutdown();
  // Both setters are tried after the stop, each with a value of its own, so a change that got
  // through would show as 2 or 3.
  manager->setProperty(node.get(), number(2).get(), kKey);
  manager->setPropertyLocked(node.get(), number(3).get(), kKey);
  EXPECT_EQ(readFloat(manager.get(), node.get(), kKey), 1.0f);
  EXPECT_FALSE(manager->renderFrame());
  EXPECT_EQ(node->appliedFloat(kKey), 1.0f);
  ZSmartPtr<ZObject> applied;
  // Asks for what the manager has applied, not for what the object holds: after the stop that is
  // null, while the read above still finds 1 on the node.
  manager->appliedProperty(applied, node.get(), kKey);
  EXPECT_EQ(applied, nullptr);
}

TEST_F(ZGLTransactionTest, DeferredOffThreadChangesWaitForTheEndOfDeferring) {
  auto node = RecordingNode::make(manager.get());
  manager->beginDeferring(false);
  std::thread worker([&] { manager->setProperty(node.get(), number(4).get(), kKey); });
  // The join makes sure that the set has been made before it is read back and before the frame
  // that must not apply it.
  worker.join();
  EXPECT_EQ(readFloat(manager.get(), node.get(), kKey), 4.0f);  // the requested table
  frame();
  EXPECT_TRUE(node->applied.empty());
  manager->endDeferring(false);
  // The main thread commits nothing by hand after deferring ends, so the held change has to arrive
  // through what was posted to the main loop.
  drainMainLoop();
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(node->appliedFloat(kKey), 4.0f);
}

}  // namespace
