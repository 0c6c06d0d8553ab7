/*
 * Exercises the scene node through two write paths. Calls such as applyProperty(), addChildNow()
 * and detachAllChildren() change the members at once, while setters such as setVisible() and
 * addChild() queue a change in the render manager that lands when the fixture's frame() runs.
 * Several tests therefore look at a node both before and after frame(), comparing the manager's
 * view (children(), isDisplayed()) with the applied one (childrenNow(), isDisplayedNow()). The
 * layout tests also measure between those two moments, to pin down when a cached measure goes
 * stale.
 */
#include "gl/scene/objects/ZGLSceneObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLBBoxValue.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::number;
using wztest::RecordingNode;

class ZGLSceneObjectTest : public GLSceneTest {};

// Reads the applied list, so queued children do not appear. The pointers are unretained and stay
// valid only while the test or the node holds the objects.
std::vector<ZObject*> members(const ZGLSceneObject* node) {
  std::vector<ZObject*> out;
  for (uint64_t i = 0; i < node->childrenNow()->count(); ++i)
    out.push_back(node->childrenNow()->objectAtIndexUnretained(i));
  return out;
}

TEST_F(ZGLSceneObjectTest, ChildrenKeyAppliesAsADifference) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  auto c = RecordingNode::make(manager.get());
  struct Case {
    std::vector<ZObject*> before;
    std::vector<ZObject*> list;
  };
  // In order: an insertion between two kept children, emptying, a swap, dropping the tail, and
  // filling an empty node.
  const Case cases[] = {
      {{a.get(), c.get()}, {a.get(), b.get(), c.get()}},
      {{a.get(), b.get(), c.get()}, {}},
      {{a.get(), b.get()}, {b.get(), a.get()}},
      {{a.get(), b.get(), c.get()}, {a.get()}},
      {{}, {c.get(), b.get()}},
  };
  for (const Case& k : cases) {
    // The three nodes are shared by the cases, so the previous case's children have to be detached
    // before the next starting list is built.
    p->detachAllChildren();
    for (ZObject* o : k.before) p->addChildNow(static_cast<ZGLSceneObject*>(o));
    ZSmartPtr<ZArray> list;
    ZArray::initWithObjects(list, k.list.data(), k.list.size());
    p->applyProperty(list.get(), kZGLKeyChildren);
    // Comparing vectors checks order as well as membership, which is what the swap case depends
    // on.
    EXPECT_EQ(members(p.get()), k.list);
    for (ZGLSceneObject* o : {a.get(), b.get(), c.get()}) {
      const bool in = std::find(k.list.begin(), k.list.end(), o) != k.list.end();
      // A dropped child must also lose its raw parent pointer. In the fourth case a keeps p, while
      // b and c end with null.
      EXPECT_EQ(o->parent(), in ? p.get() : nullptr);
    }
  }
  // The same list changes nothing; null changes nothing.
  p->applyProperty(p->childrenNow(), kZGLKeyChildren);
  p->applyProperty(nullptr, kZGLKeyChildren);
  // The loop leaves its last case applied, so {c, b} is the list both calls have to preserve.
  EXPECT_EQ(members(p.get()), (std::vector<ZObject*>{c.get(), b.get()}));
}

TEST_F(ZGLSceneObjectTest, ChildrenReplacedWholesaleKeepTheNewArray) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  p->addChildNow(a.get());
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::arrayWithObject(list, b.get());
  p->setChildren(list.get());
  frame();
  // Pointer identity, not equal contents: the node adopts the caller's array itself, so later
  // changes to that array are changes to the node's own list.
  EXPECT_EQ(p->childrenNow(), list.get());
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(b->parent(), p.get());
}

TEST_F(ZGLSceneObjectTest, AddingAChildGrowsTheBoxAndRemovingDoesNotShrinkIt) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  ZSmartPtr<ZGLBBoxValue> box;
  ZGLBBoxValue::create(box, ZGLBBox{10, 10, 0, 5, 5, 0});
  a->applyProperty(box.get(), kZGLKeyBoundingBox);
  ZGLBBoxValue::create(box, ZGLBBox{0, 0, 0, 4, 4, 0});
  p->applyProperty(box.get(), kZGLKeyBoundingBox);
  p->addChild(a.get());
  frame();
  // The child spans 10 to 15 on both axes and the parent 0 to 4, so their union runs from 0 to 15.
  EXPECT_EQ(p->boundingBox().width, 15.0);
  EXPECT_EQ(p->boundingBox().height, 15.0);
  p->removeChild(a.get());
  frame();
  // The box is only ever widened here: with the child gone it still covers 15, not the original 4.
  EXPECT_EQ(p->boundingBox().width, 15.0);
  EXPECT_EQ(a->parent(), nullptr);
}

TEST_F(ZGLSceneObjectTest, DisplayedNeedsBothFlags) {
  auto n = RecordingNode::make(manager.get());
  EXPECT_TRUE(n->isDisplayed());
  manager->setProperty(n.get(), number(0).get(), kZGLKeyLayoutVisible);
  EXPECT_TRUE(n->isVisible());
  EXPECT_FALSE(n->isDisplayed());   // seen before the frame
  // Reads the members directly, which still hold the old flag until the frame applies the queued
  // one.
  EXPECT_TRUE(n->isDisplayedNow());
  frame();
  EXPECT_FALSE(n->isDisplayedNow());
}

TEST_F(ZGLSceneObjectTest, UnconsumedEventsBubbleUpAndEndUnhandled) {
  auto root = RecordingNode::make(manager.get());
  auto leaf = RecordingNode::make(manager.get());
  root->addChild(leaf.get());
  ZSmartPtr<ZGLMouseEvent> event(new ZGLMouseEvent());
  root->handleMouse(event.get());
  EXPECT_TRUE(event->m_unhandled);
  // Before the frame the parent is already the pending one.
  event->m_unhandled = false;
  // The flag was cleared above, so this second dispatch, starting at the leaf, has to set it
  // again.
  leaf->handleMouse(event.get());
  EXPECT_TRUE(event->m_unhandled);
}

TEST_F(ZGLSceneObjectTest, MouseLeavingTheWindowReleasesTheTrackingObject) {
  auto n = RecordingNode::make(manager.get());
  manager->setTrackingObject(n.get());
  ZSmartPtr<ZGLMouseOverWindowEvent> event(new ZGLMouseOverWindowEvent());
  n->handleHiLevel(event.get());
  EXPECT_EQ(manager->trackingObject(), nullptr);
}

class PriorityRecognizer : public ZGLGestureRecognizer {
 public:
  explicit PriorityRecognizer(int32_t p) : m_priority(p) {}
  int32_t priority() const override { return m_priority; }

 private:
  int32_t m_priority;
};

TEST_F(ZGLSceneObjectTest, RecognizersAreOrderedByPriorityStably) {
  auto n = RecordingNode::make(manager.get());
  ZSmartPtr<PriorityRecognizer> one(new PriorityRecognizer(1));
  ZSmartPtr<PriorityRecognizer> five(new PriorityRecognizer(5));
  ZSmartPtr<PriorityRecognizer> otherOne(new PriorityRecognizer(1));
  // The list grows as {1}, then {5, 1}, then {5, 1, other 1}: higher priority goes first, and an
  // equal one goes behind those already present.
  n->addGestureRecognizer(one.get());
  n->addGestureRecognizer(five.get());
  n->addGestureRecognizer(otherOne.get());
  ZMutableArray* list = n->gestureRecognizers();
  ASSERT_EQ(list->count(), 3u);
  EXPECT_EQ(list->objectAtIndexUnretained(0), five.get());
  EXPECT_EQ(list->objectAtIndexUnretained(1), one.get());
  EXPECT_EQ(list->objectAtIndexUnretained(2), otherOne.get());
  EXPECT_EQ(one->owner(), n.get());
  n->removeGestureRecognizer(one.get());
  EXPECT_EQ(one->owner(), nullptr);
  // The array fetched before the removal shows the new count, so the node edits its list in place.
  EXPECT_EQ(list->count(), 2u);
}

TEST_F(ZGLSceneObjectTest, WorldBoxOfAnEmptyBoxStaysEmpty) {
  auto n = RecordingNode::make(manager.get());
  n->setLocalTransform(ZGLMatrix4::makeTranslation(5, 6, 7));
  frame();
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  n->prepare(info.get());
  // The translation must not turn the empty box into a point at (5, 6, 7), which would then count
  // as real extent in a union.
  EXPECT_TRUE(n->worldBoundingBox().isEmpty());
  EXPECT_EQ(n->worldMatrix().m[12], 5.0f);
}

TEST_F(ZGLSceneObjectTest, ChildrenAndParentSeeWhatIsQueued) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  p->addChild(a.get());
  ZSmartPtr<ZArray> list;
  p->children(list);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(p->childrenNow()->count(), 0u);
  ZSmartPtr<ZGLSceneObject> parent;
  a->parentNode(parent);
  EXPECT_EQ(parent.get(), p.get());
  EXPECT_EQ(a->parent(), nullptr);
  // The parent is still only pending here, so the removal has to work from the queued state. Add
  // and remove then land in the same frame and leave no child.
  a->removeFromParent();
  frame();
  EXPECT_EQ(p->childrenNow()->count(), 0u);
}

TEST_F(ZGLSceneObjectTest, LayoutBoundsAreCachedUntilANodeBelowIsInvalidated) {
  class CountingNode : public RecordingNode {
   public:
    // Reached only when a measure is really computed, so the counter tells cache hits from
    // recomputations.
    ZGLLayoutBounds computeLayoutBounds() override {
      ++computed;
      return RecordingNode::computeLayoutBounds();
    }
    int computed = 0;
  };
  ZSmartPtr<CountingNode> p(new CountingNode());
  p->attach(manager.get());
  ZSmartPtr<CountingNode> child(new CountingNode());
  child->attach(manager.get());
  p->addChildNow(child.get());
  p->m_maximumSize.width = 40;
  EXPECT_EQ(p->layoutBounds().width, 40.0);
  // A parent's cached measure holds only while the nodes below it are valid too. Measuring the
  // child first lets the next call on the parent hit the cache and leave the count at 1.
  child->layoutBounds();
  p->layoutBounds();
  EXPECT_EQ(p->computed, 1);
  child->setVisible(false);
  frame();
  p->layoutBounds();
  EXPECT_EQ(p->computed, 2);
}

// A setter may run on any thread while the main thread measures: what it
// changes marks the measure stale when the value lands, not when it is
// queued, so a measure taken in between is not kept past the change.
TEST_F(ZGLSceneObjectTest, LayoutBoundsFollowVisibilityAndChildrenWhenTheyLand) {
  // Measures the width as the number of shown children, asking each its
  // own bounds as layouters do.
  class ShownChildren : public ZGLLayouter {
   public:
    ZGLLayoutBounds measure(ZGLSceneObject* node) override {
      ZGLLayoutBounds bounds;
      for (uint64_t i = 0; i < node->childrenNow()->count(); ++i) {
        auto* child = zCast<ZGLSceneObject>(node->childrenNow()->objectAtIndexUnretained(i));
        // Measuring the child makes its own cache valid again, without which the parent's could
        // not be reused.
        child->layoutBounds();
        if (child->visibleNow()) bounds.width += 1;
      }
      return bounds;
    }
    void layoutChildren(ZGLSceneObject*) override {}
  };
  auto p = RecordingNode::make(manager.get());
  // The node's smart pointer takes its own reference before the temporary one is destroyed at the
  // end of the statement.
  p->setLayouter(ZSmartPtr<ZGLLayouter>(new ShownChildren()).get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  p->addChildNow(a.get());
  EXPECT_EQ(p->layoutBounds().width, 1.0);
  // Starting from 1, the shown count after each step is 0, 1, 0, 0, 1. Joining each thread at once
  // keeps the steps in order while the setter still runs off the main thread.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { std::thread([&] { a->setVisible(false); }).join(); },
           [&] { std::thread([&] { p->addChild(b.get()); }).join(); },
           [&] { std::thread([&] { b->setVisible(false); }).join(); },
           [&] { std::thread([&] { p->removeChild(b.get()); }).join(); },
           [&] { std::thread([&] { a->setVisible(true); }).join(); }}) {
    change();
    // Fills the cache with the old state while the change is queued. In the first step this gives
    // 1, and a node invalidated only at queueing time would still answer 1 after the frame instead
    // of 0.
    const double before = p->layoutBounds().width;
    frame();
    const double after = p->layoutBounds().width;
    // Recomputed from what landed: the count of shown children now.
    double shown = 0;
    for (uint64_t i = 0; i < p->childrenNow()->count(); ++i)
      shown += zCast<ZGLSceneObject>(p->childrenNow()->objectAtIndexUnretained(i))->visibleNow();
    EXPECT_EQ(after, shown) << "measured " << before << " before the frame";
  }
  EXPECT_EQ(p->layoutBounds().width, 1.0);
}

TEST_F(ZGLSceneObjectTest, ClampSizeRaisesToTheMinimumAndLowersToTheMaximum) {
  auto n = RecordingNode::make(manager.get());
  n->m_minimumSize = {10, 0, 0};
  n->m_maximumSize = {20, 5, 0};
  // Width 4 rises to the minimum 10 and height 9 falls to the maximum 5. Depth 3 passes through
  // because zero limits mean no limit.
  const ZGLSize3 s = n->clampSize({4, 9, 3});
  EXPECT_EQ(s.width, 10.0);
  EXPECT_EQ(s.height, 5.0);
  EXPECT_EQ(s.depth, 3.0);
}

TEST_F(ZGLSceneObjectTest, DepthSortPutsFarChildrenFirst) {
  auto p = RecordingNode::make(manager.get());
  std::vector<ZSmartPtr<RecordingNode>> kids;
  for (float z : {1.0f, 5.0f, 3.0f}) {
    auto k = RecordingNode::make(manager.get());
    ZSmartPtr<ZGLBBoxValue> box;
    ZGLBBoxValue::create(box, ZGLBBox{0, 0, z, 0, 0, 0});
    k->applyProperty(box.get(), kZGLKeyBoundingBox);
    p->addChildNow(k.get());
    kids.push_back(k);
  }
  // Under the identity matrix the larger z counts as farther, so depths 1, 5, 3 become 5, 3, 1.
  // The sort reorders the applied list at once, with no frame needed.
  p->sortChildrenByDepth(ZGLMatrix4::makeIdentity());
  EXPECT_EQ(members(p.get()),
            (std::vector<ZObject*>{kids[1].get(), kids[2].get(), kids[0].get()}));
}

TEST_F(ZGLSceneObjectTest, AttachedNodesTakeTheManagersScales) {
  manager->setContentScale(2.0f);
  // The scale has to land before the node is made, since attaching copies the manager's current
  // factors. No later frame delivers it to the node.
  frame();
  auto n = RecordingNode::make(manager.get());
  EXPECT_EQ(n->contentScaleNow(), 2.0f);
  EXPECT_EQ(n->bitmapScaleNow(), 1.0f);
}

TEST_F(ZGLSceneObjectTest, UnknownKeysAreRefusedAndReadNull) {
  ZSmartPtr<ZGLSceneObject> n;
  ZGLSceneObject::create(n, manager.get());
  // Key 10 is one past the last scene key, 9, and the false result reports that no class in the
  // chain took it.
  EXPECT_FALSE(n->applyProperty(nullptr, 10));
  ZSmartPtr<ZObject> value;
  n->propertyValue(value, 10);
  EXPECT_EQ(value, nullptr);
  ZSmartPtr<ZGLObject> root(new ZGLObject());
  // The root class does accept key 150, even with null, so a refusal depends on the key and not on
  // the null value.
  EXPECT_TRUE(root->applyProperty(nullptr, 150));
  root->propertyValue(value, 5);
  EXPECT_EQ(value, nullptr);
}

}  // namespace
