/*
 * Tests the base object's transaction bookkeeping, its all-keys operations and its behaviour
 * without a manager. The fixture supplies the manager and steps frames, and RecordingNode gives
 * the object real properties to apply.
 */
#include "gl/scene/objects/ZGLObject.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLStateTransactionEntry.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::kTestKeyFirst;
using wztest::number;
using wztest::RecordingNode;

class ZGLObjectTest : public GLSceneTest {};

// Collects the keys in the order the observer hears them, so a repeated or unexpected end shows up
// in the vector.
struct Seen : ZObject {
  std::vector<uint32_t> keys;
  void ended(ZGLObject*, uint32_t key) { keys.push_back(key); }
};

TEST_F(ZGLObjectTest, ObserversHearEachEndedTransactionOnceAndNotAfterShutdown) {
  auto node = RecordingNode::make(manager.get());
  ZSmartPtr<Seen> seen(new Seen());
  node->addTransactionObserver(newSelector(seen.get(), &Seen::ended));
  // Two animations of different length, 0.5 and 1 second, let one end while the other is still
  // running.
  manager->animateProperty(node.get(), number(0).get(), number(1).get(), kTestKeyFirst, false,
                           0.5f, 0.0f, false);
  manager->animateProperty(node.get(), number(0).get(), number(1).get(), kTestKeyFirst + 2,
                           false, 1.0f, 0.0f, false);
  frame();
  // Half a second on, just the shorter animation is over, so one key is expected and not two.
  frameAfter(0.5);
  EXPECT_EQ(seen->keys, (std::vector<uint32_t>{kTestKeyFirst}));
  manager->shutdown();
  // Ends the second key by hand after shutdown; the callback handed to the manager must not be
  // delivered, so the count stays at 1.
  node->transactionDidEnd(kTestKeyFirst + 2);
  EXPECT_EQ(seen->keys.size(), 1u);
  node->removeTransactionObservers(seen.get());
}

TEST_F(ZGLObjectTest, ASecondEntryForAKeyReplacesTheFirst) {
  auto node = RecordingNode::make(manager.get());
  // The entries are made directly and not through the manager, so the test's own pointers decide
  // how long they live.
  ZSmartPtr<ZGLStateTransactionEntry> first, second;
  ZGLStateTransactionEntry::createAnimation(first, node.get(), nullptr, number(1).get(), 7, false,
                                            1.0f, 0.0f, false);
  ZGLStateTransactionEntry::createAnimation(second, node.get(), nullptr, number(2).get(), 7, false,
                                            1.0f, 0.0f, false);
  node->registerTransaction(first.get());
  node->registerTransaction(second.get());
  EXPECT_EQ(node->transactionForKey(7), second.get());
  EXPECT_TRUE(node->hasTimedTransaction(7));
  EXPECT_TRUE(node->hasAnyTimedTransaction());
  second = nullptr;  // an entry that goes leaves no pointer behind
  // The first entry is still alive here, yet the lookup gives null: being replaced removed it for
  // good, and it does not come back when its successor goes.
  EXPECT_EQ(node->transactionForKey(7), nullptr);
  EXPECT_FALSE(node->hasAnyTimedTransaction());
}

TEST_F(ZGLObjectTest, AllKeysOperationsStopAtKey199) {
  auto node = RecordingNode::make(manager.get());
  // Key 199 is the last valid one, so a loop that stopped one short would miss it in both the
  // query and the completion.
  manager->animateProperty(node.get(), number(0).get(), number(1).get(), 199, false, 1.0f, 0.0f,
                           false);
  frame();
  EXPECT_TRUE(node->isAnyPropertyAnimating());
  node->completeAllPropertyAnimationsNow();
  // No frame runs in between, which shows that the Now variant finishes inside the call.
  EXPECT_FALSE(node->isAnyPropertyAnimating());
}

TEST_F(ZGLObjectTest, WithoutAManagerSettersApplyAtOnce) {
  // The node is never attached, so both calls take the branch without a manager and no frame is
  // needed.
  ZSmartPtr<RecordingNode> node(new RecordingNode());
  EXPECT_EQ(node->setProperty(number(3).get(), kTestKeyFirst), 0);
  EXPECT_EQ(node->appliedFloat(kTestKeyFirst), 3.0f);
  ZSmartPtr<ZObject> value;
  node->getProperty(value, kTestKeyFirst);
  EXPECT_EQ(zCast<ZNumber>(value.get())->floatValue(), 3.0f);
}

}  // namespace
