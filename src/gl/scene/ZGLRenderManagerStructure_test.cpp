/*
 * Checks queued child edits, the parent a node is about to have, and layout requests, using
 * recording nodes on a manager from the shared fixture. Edits go into the manager's queue and
 * reach the nodes when frame() runs, so the tests look at the state on both sides of that call.
 * The last two tests leave that path: one turns transactions off, the other asks for layout from a
 * worker thread while the manager defers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLRenderManager.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::RecordingNode;

class ZGLStructureTest : public GLSceneTest {};

// Reads the list the node holds now, not a queued one, so queued edits show up only after frame().
// The pointers are unretained and compared by identity; the test's own smart pointers keep the
// nodes alive.
std::vector<ZObject*> members(const ZGLSceneObject* node) {
  std::vector<ZObject*> out;
  for (uint64_t i = 0; i < node->childrenNow()->count(); ++i)
    out.push_back(node->childrenNow()->objectAtIndexUnretained(i));
  return out;
}

TEST_F(ZGLStructureTest, TwoAddsBeforeAFrameBothLandInCallOrder) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  manager->addChildTransaction(p.get(), a.get());
  manager->addChildTransaction(p.get(), b.get());
  frame();
  EXPECT_EQ(members(p.get()), (std::vector<ZObject*>{a.get(), b.get()}));
}

TEST_F(ZGLStructureTest, QueuedListsAreCopiedNotEdited) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  manager->addChildTransaction(p.get(), a.get());
  ZSmartPtr<ZArray> first;
  manager->pendingProperty(first, p.get(), kZGLKeyChildren);
  // This add starts from the queued list [a] and queues a new list [a, b]. The list fetched before
  // it must still count 1.
  manager->addChildTransaction(p.get(), b.get());
  EXPECT_EQ(first->count(), 1u);
}

TEST_F(ZGLStructureTest, RemovingAChildRemovesEveryOccurrence) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  auto b = RecordingNode::make(manager.get());
  ZSmartPtr<ZArray> list;
  ZArray::arrayWithObjects(list, a.get(), b.get(), a.get());
  manager->addChildrenTransaction(p.get(), list.get());
  // The edit works on the queued list [a, b, a], before any frame has applied it, and must drop
  // both occurrences of a.
  manager->removeChildTransaction(p.get(), a.get());
  frame();
  EXPECT_EQ(members(p.get()), (std::vector<ZObject*>{b.get()}));
  manager->removeAllChildrenTransaction(p.get());
  frame();
  EXPECT_TRUE(members(p.get()).empty());
}

TEST_F(ZGLStructureTest, PendingParentIsTheParentAboutToBe) {
  auto p = RecordingNode::make(manager.get());
  auto q = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  manager->addChildTransaction(p.get(), a.get());
  ZSmartPtr<ZGLSceneObject> parent;
  manager->pendingParent(parent, a.get());
  EXPECT_EQ(parent.get(), p.get());
  EXPECT_EQ(a->parent(), nullptr);
  frame();
  manager->pendingParent(parent, a.get());
  EXPECT_EQ(parent.get(), p.get());
  // Moved to another parent: the newest queued list that holds it wins.
  manager->removeChildTransaction(p.get(), a.get());
  // Two lists are now queued: p's without a and q's with it. The object's own parent is still p
  // until the frame.
  manager->addChildTransaction(q.get(), a.get());
  manager->pendingParent(parent, a.get());
  EXPECT_EQ(parent.get(), q.get());
  frame();
  EXPECT_EQ(a->parent(), q.get());
  // The applied parent counts only while its queued children still hold
  // the object.
  manager->removeChildTransaction(q.get(), a.get());
  // q is still the applied parent here, but its newest queued list is empty, so the answer is null
  // before the frame runs.
  manager->pendingParent(parent, a.get());
  EXPECT_EQ(parent.get(), nullptr);
  frame();
  EXPECT_EQ(a->parent(), nullptr);
}

TEST_F(ZGLStructureTest, WithTransactionsOffThePendingParentIsTheMember) {
  auto p = RecordingNode::make(manager.get());
  auto a = RecordingNode::make(manager.get());
  manager->setTransactionsEnabled(false);
  p->addChild(a.get());
  ZSmartPtr<ZGLSceneObject> parent;
  manager->pendingParent(parent, a.get());
  EXPECT_EQ(parent.get(), p.get());
  EXPECT_EQ(a->parent(), p.get());
}

TEST_F(ZGLStructureTest, LayoutRequestsOffTheMainThreadWaitForTheEndOfDeferring) {
  auto p = RecordingNode::make(manager.get());
  manager->addRenderTree(nullptr);
  manager->beginDeferring(false);
  // Deferring plus a thread other than the main one sends the request to the deferred list, so the
  // flag stays clear until endDeferring.
  std::thread worker([&] { manager->setNeedsLayout(p.get()); });
  worker.join();
  EXPECT_FALSE(p->needsLayout());
  manager->endDeferring(false);
  EXPECT_TRUE(p->needsLayout());
  manager->setNeedsLayout(p.get());
  EXPECT_TRUE(p->needsLayout());
}

}  // namespace
