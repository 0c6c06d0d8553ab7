/*
 * Exercises the manager's frame cycle: when a frame is drawn or skipped, which trees take part,
 * when calls queued under the lock run, and what is left after shutdown. Tests put counting trees
 * or recording nodes on the fixture's manager, run frames by hand against a test clock, and
 * compare counters with the calls the recorder noted. Tree and property changes need a commit
 * before they take effect; frame() includes one, while a bare renderFrame() shows whether anything
 * is left to draw. The last test sets properties from several threads while the main thread
 * commits and draws.
 */
#include "gl/scene/ZGLRenderManager.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::kTestKeyFirst;
using wztest::number;
using wztest::RecordingNode;

class ZGLRenderManagerTest : public GLSceneTest {};

// A tree that counts its passes and the frame times it was given.
class CountingTree : public ZGLRenderTree {
 public:
  static ZSmartPtr<CountingTree> make(ZGLRenderManager* manager) {
    ZSmartPtr<CountingTree> tree(new CountingTree());
    tree->attach(manager);
    return tree;
  }
  // The result tells the manager whether to draw again without any change. Each pass adds to
  // times, even when the drawing that follows is given up.
  bool prepareFrame(float frameTime) override {
    times.push_back(frameTime);
    return wantsAnother;
  }
  void renderFrame() override { ++renders; }
  void layoutContent() override { ++layouts; }

  std::vector<float> times;
  int renders = 0;
  int layouts = 0;
  bool wantsAnother = false;
};

// Whether a thread other than this one can take the manager's lock now.
bool lockFreeElsewhere(ZGLRenderManager* manager) {
  // The launch policy forces a new thread; with the default one, get() could run the check on the
  // calling thread, which may be the lock's holder. A trylock does not wait, so a caller that
  // holds the lock gets false and not a deadlock.
  return std::async(std::launch::async, [manager] {
           if (pthread_mutex_trylock(manager->mutex()) != 0) return false;
           pthread_mutex_unlock(manager->mutex());
           return true;
         }).get();
}

// A node that tells an owner of every value applied to it, from inside
// the apply (which runs under the manager's lock), as scene objects tell
// their owners; the owner notes what it heard and whether the lock was
// free then.
class TellingNode : public RecordingNode {
 public:
  static ZSmartPtr<TellingNode> make(ZGLRenderManager* manager) {
    ZSmartPtr<TellingNode> node(new TellingNode());
    node->attach(manager);
    return node;
  }
  // Records the value first, then queues the telling for kTestKeyFirst and leaves other keys
  // alone. The telling itself happens later, after the lock has been let go.
  bool applyProperty(ZObject* value, uint32_t key) override {
    const bool result = RecordingNode::applyProperty(value, key);
    if (key != kTestKeyFirst) return result;
    ZGLRenderManager* manager = renderManager();
    const int told = zCast<ZNumber>(value)->intValue();
    // Captured by the queued call, this reference keeps the node alive until the call has run or
    // been dropped.
    ZSmartPtr<TellingNode> self(this);
    manager->callWithoutLock([self, manager, told] {
      self->heard.push_back(told);
      self->lockWasFree.push_back(lockFreeElsewhere(manager));
    });
    return result;
  }
  // Filled together with lockWasFree: the same index in both lists belongs to the same call.
  std::vector<int> heard;
  std::vector<bool> lockWasFree;
};

// What the scene tells from inside a frame reaches its owner once the
// frame has let the lock go: the owner may wait for a lock that another
// thread holds while it waits for the manager's.
TEST_F(ZGLRenderManagerTest, CallsFromUnderTheLockRunInOrderOnceTheFrameLetsItGo) {
  auto node = TellingNode::make(manager.get());
  manager->setProperty(node.get(), number(1).get(), kTestKeyFirst);
  manager->setProperty(node.get(), number(2).get(), kTestKeyFirst);
  EXPECT_TRUE(node->heard.empty());
  // No drainMainLoop is needed: the frame that queued the calls also runs them, in the order the
  // values were applied.
  frame();
  EXPECT_EQ(node->heard, (std::vector<int>{1, 2}));
  EXPECT_EQ(node->lockWasFree, (std::vector<bool>{true, true}));
}

TEST_F(ZGLRenderManagerTest, ACallQueuedWithoutAFrameRunsFromTheMainLoop) {
  struct Case {
    const char* name;
    bool fromAnotherThread;
  } cases[] = {{"main thread", false}, {"another thread", true}};
  // The call has to end up on the main thread whichever thread queued it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    auto queue = [&] {
      manager->callWithoutLock([&] {
        onMain = ZMainThreadLoop::isMainThread();
        ++runs;
      });
    };
    if (c.fromAnotherThread)
      std::thread(queue).join();
    else
      queue();
    // Not run on the spot, even when the main thread queues it and no frame is under way.
    EXPECT_EQ(runs.load(), 0);
    drainMainLoop();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onMain.load());
    // Once run, a call is gone: another frame or post runs nothing.
    frame();
    drainMainLoop();
    EXPECT_EQ(runs.load(), 1);
  }
}

// Covers a call queued before the stop and one queued after it. Neither the main loop nor an
// explicit run may bring them back.
TEST_F(ZGLRenderManagerTest, AStoppedManagerDropsItsCalls) {
  int runs = 0;
  manager->callWithoutLock([&] { ++runs; });
  manager->shutdown();
  manager->callWithoutLock([&] { ++runs; });
  drainMainLoop();
  manager->runCallsWithoutLock();
  EXPECT_EQ(runs, 0);
}

TEST_F(ZGLRenderManagerTest, FirstFrameAndFirstAfterASkipHaveNoDelta) {
  auto tree = CountingTree::make(manager.get());
  manager->addRenderTree(tree.get());
  // Time that passes before the first frame must not turn into a delta of 3 s.
  clock.advance(3.0);
  EXPECT_TRUE(frame());
  EXPECT_EQ(manager->frameDelta(), 0.0f);
  EXPECT_FALSE(manager->renderFrame());  // nothing changed: skipped
  // The skipped frame breaks the sequence, so these 2 s do not count as a delta either.
  clock.advance(2.0);
  manager->setNeedsDisplay();
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(manager->frameDelta(), 0.0f);
  // Makes the next frame draw without a change. It directly follows a drawn one, so the 0.25 s
  // shows up as its delta.
  manager->setContinuousRendering(true);
  clock.advance(0.25);
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(manager->frameDelta(), 0.25f);
  // Three frames were drawn; the skipped one did not reach the tree.
  EXPECT_EQ(tree->renders, 3);
  EXPECT_EQ(tree->times.back(), 0.25f);
}

TEST_F(ZGLRenderManagerTest, IdleFramesTouchNothing) {
  // Uses up the first drawing, whose calls are then cleared, so that the recorder starts empty for
  // the idle frames.
  frame();
  recorder->clearCalls();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(manager->renderFrame());
  EXPECT_TRUE(recorder->calls().empty());
  manager->setNeedsDisplay();
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_EQ(recorder->countOf("beginScreenFrame"), 1u);
  EXPECT_EQ(recorder->countOf("endFrame"), 1u);
}

TEST_F(ZGLRenderManagerTest, ATreeAskingForAnotherFrameGetsIt) {
  auto tree = CountingTree::make(manager.get());
  manager->addRenderTree(tree.get());
  tree->wantsAnother = true;
  EXPECT_TRUE(frame());
  // Drawn because the previous prepareFrame returned true, not because something changed.
  EXPECT_TRUE(manager->renderFrame());
  tree->wantsAnother = false;
  // Still drawn on the strength of the last answer. During this frame the tree answers false, so
  // the next one is skipped.
  EXPECT_TRUE(manager->renderFrame());
  EXPECT_FALSE(manager->renderFrame());
}

TEST_F(ZGLRenderManagerTest, FailedBeginDrawsNoTreeButEndsTheFrame) {
  auto tree = CountingTree::make(manager.get());
  manager->addRenderTree(tree.get());
  // Makes the recorder report a failure when the frame begins. The frame still counts as run and
  // is closed with endFrame, but no tree is drawn.
  recorder->setResult("beginScreenFrame", -1);
  EXPECT_TRUE(frame());
  EXPECT_EQ(tree->renders, 0);
  EXPECT_EQ(tree->times.size(), 1u);  // prepared all the same
  EXPECT_EQ(recorder->countOf("endFrame"), 1u);
}

TEST_F(ZGLRenderManagerTest, HiddenTreesAreNeitherPreparedNorDrawn) {
  auto shown = CountingTree::make(manager.get());
  auto hidden = CountingTree::make(manager.get());
  manager->addRenderTree(shown.get());
  manager->addRenderTree(hidden.get());
  hidden->setVisible(false);
  frame();
  EXPECT_EQ(shown->renders, 1);
  EXPECT_EQ(hidden->renders, 0);
  // Not even prepared, so a hidden tree gets no frame times and cannot ask for another frame.
  EXPECT_TRUE(hidden->times.empty());
}

TEST_F(ZGLRenderManagerTest, TreeListEditsOfOneFrameAllLand) {
  auto a = CountingTree::make(manager.get());
  auto b = CountingTree::make(manager.get());
  auto c = CountingTree::make(manager.get());
  manager->addRenderTree(a.get());
  manager->addRenderTree(b.get());
  manager->addRenderTree(c.get());
  manager->removeRenderTree(b.get());
  ZSmartPtr<ZArray> pending;
  // Gives the list as requested, with the removal already in it, while the holder's current list
  // stays empty until the frame.
  manager->renderTrees(pending);
  ASSERT_EQ(pending->count(), 2u);
  EXPECT_EQ(manager->renderersHolder()->renderTreesNow()->count(), 0u);
  frame();
  ZMutableArray* trees = manager->renderersHolder()->renderTreesNow();
  ASSERT_EQ(trees->count(), 2u);
  EXPECT_EQ(trees->objectAtIndexUnretained(0), a.get());
  EXPECT_EQ(trees->objectAtIndexUnretained(1), c.get());
  manager->removeAllRenderTrees();
  frame();
  // Read through the pointer taken before the removal: the list is edited in place and not
  // exchanged for a new one.
  EXPECT_EQ(trees->count(), 0u);
}

TEST_F(ZGLRenderManagerTest, LayoutRunsInTheCommitOnlyWhileEnabled) {
  auto tree = CountingTree::make(manager.get());
  manager->addRenderTree(tree.get());
  frame();
  manager->beginDeferring(true);  // suspends layout
  tree->requestLayout();
  // Gives the commit a change to carry, so the missing layout is due to the suspension and not to
  // an empty commit.
  manager->setProperty(tree.get(), number(1).get(), kTestKeyFirst);
  manager->commitPendingChanges();
  EXPECT_EQ(tree->layouts, 0);
  manager->endDeferring(true);
  manager->commitPendingChanges();
  // The request outlived the suspension and is met once, which also clears the tree's flag.
  EXPECT_EQ(tree->layouts, 1);
  EXPECT_FALSE(tree->needsLayout());
}

TEST_F(ZGLRenderManagerTest, ScaleFactorsReachEveryTreeAndTheContext) {
  auto tree = CountingTree::make(manager.get());
  auto child = RecordingNode::make(manager.get());
  // The child is reached through its tree and is not added to the manager itself.
  tree->addChild(child.get());
  manager->addRenderTree(tree.get());
  frame();
  manager->setContentScale(2.0f);
  // The context has the new scale at once; the tree and its child get it with the next frame.
  EXPECT_EQ(context->params().contentScale, 2.0f);
  EXPECT_EQ(manager->contentScale(), 2.0f);
  frame();
  EXPECT_EQ(tree->contentScaleNow(), 2.0f);
  EXPECT_EQ(child->contentScaleNow(), 2.0f);
  manager->setThirdScale(3.0f);
  frame();
  EXPECT_EQ(child->fontScaleNow(), 3.0f);
  // The third scale arrives as the child's font scale and must leave its bitmap scale at 1.
  EXPECT_EQ(child->bitmapScaleNow(), 1.0f);
}

TEST_F(ZGLRenderManagerTest, ShutdownReleasesTheGpuResourcesAndStopsCommits) {
  // Keeps the recorder alive past shutdown, when the manager lets go of its state manager, so that
  // its calls can still be counted.
  ZSmartPtr<RecordingStateManager> keep(recorder);
  ZSmartPtr<ZGLTexture> texture;
  keep->newTexture(texture, 1);
  ASSERT_NE(texture, nullptr);
  auto node = RecordingNode::make(manager.get());
  manager->shutdown();
  EXPECT_EQ(manager->stateManager(), nullptr);
  EXPECT_EQ(keep->countOf("tex1.suspend"), 1u);
  manager->setProperty(node.get(), number(1).get(), kTestKeyFirst);
  drainMainLoop();
  EXPECT_FALSE(manager->renderFrame());
  EXPECT_TRUE(node->applied.empty());
}

// Without a context there is no state manager and no frame to draw, but a requested value is still
// stored and can be read back, and shutdown has to cope as well.
TEST_F(ZGLRenderManagerTest, ManagerWithoutContextOnlyKeepsBooks) {
  ZSmartPtr<ZGLRenderManager> bare;
  ZGLRenderManager::create(bare, nullptr);
  EXPECT_EQ(bare->stateManager(), nullptr);
  EXPECT_FALSE(bare->renderFrame());
  auto node = RecordingNode::make(bare.get());
  bare->setProperty(node.get(), number(3).get(), kTestKeyFirst);
  ZSmartPtr<ZNumber> value;
  bare->getProperty(value, node.get(), kTestKeyFirst);
  EXPECT_EQ(value->floatValue(), 3.0f);
  bare->shutdown();
}

// Setters on four threads while the main thread commits and draws: every
// value lands and the last one of each thread is what the node holds.
TEST_F(ZGLRenderManagerTest, PropertiesFromFourThreadsWhileFramesRun) {
  constexpr int kThreads = 4;
  constexpr int kSets = 400;
  std::vector<ZSmartPtr<RecordingNode>> nodes;
  for (int i = 0; i < kThreads; ++i) nodes.push_back(RecordingNode::make(manager.get()));
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kSets; ++i) {
        manager->setProperty(nodes[t].get(), number(i).get(), kTestKeyFirst);
        ZSmartPtr<ZNumber> seen;
        manager->getProperty(seen, nodes[t].get(), kTestKeyFirst);
        // Each node has one writing thread, so a reader may not get less than the number that same
        // thread has just set.
        if (!seen || seen->intValue() < i) ADD_FAILURE() << "a reader missed its own write";
        // Comes to 400 / 50 = 8 short animations for each thread, on a second key and replacing
        // one another.
        if (i % 50 == 0)
          manager->animateProperty(nodes[t].get(), number(0).get(), number(1).get(),
                                   kTestKeyFirst + 1, false, 0.01f, 0.0f, true);
      }
      // Counted after the thread's last set, so the main thread's loop goes on drawing until
      // everything has been queued.
      finished.fetch_add(1);
    });
  }
  while (finished.load() < kThreads) {
    frameAfter(0.005);
  }
  for (auto& thread : threads) thread.join();
  // The first of these frames commits what is left and starts the clock of a last 0.01 s
  // animation; the second, 0.05 s later, takes it past its end.
  frameAfter(0.05);
  frameAfter(0.05);
  for (auto& node : nodes) {
    EXPECT_EQ(node->appliedFloat(kTestKeyFirst), static_cast<float>(kSets));
    EXPECT_EQ(node->appliedFloat(kTestKeyFirst + 1), 1.0f);
  }
}

}  // namespace
