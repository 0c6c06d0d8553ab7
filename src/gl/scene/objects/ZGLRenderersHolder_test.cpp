/*
 * Checks event routing, the picking table and tree list updates of the holder. Events go in as a
 * property and are dispatched by the next frame; trees that record their names show who was
 * offered the event and in what order. The table test also waits for a frame, while the list test
 * calls applyProperty() directly and sees the result at once.
 */
#include "gl/scene/objects/ZGLRenderersHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// Shared by all tests and not reset by the fixture, so a test that reads it clears it just before
// dispatching.
std::vector<std::string> gOffered;

class PickTree : public ZGLRenderTree {
 public:
  static ZSmartPtr<PickTree> make(ZGLRenderManager* manager, const char* name, bool consumes) {
    ZSmartPtr<PickTree> tree(new PickTree());
    tree->m_name = name;
    tree->m_consumes = consumes;
    tree->attach(manager);
    tree->setAcceptsEventsValue(true);
    return tree;
  }
  // A consumer returns without touching the event, so its unhandled flag stays false and the walk
  // stops. Otherwise the base handling runs, which is expected to leave the event unhandled so
  // that the next tree is tried.
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    gOffered.push_back(m_name);
    if (!m_consumes) ZGLRenderTree::handleHiLevel(event);
  }

 private:
  std::string m_name;
  bool m_consumes = false;
};

struct Unhandled : ZObject {
  int count = 0;
  void seen(ZGLHiLevelEvent*) { ++count; }
};

class ZGLRenderersHolderTest : public GLSceneTest {
 protected:
  // The frame applies the property, so the event has been offered to the trees by the time this
  // returns.
  void dispatch(ZGLHiLevelEvent* event) {
    manager->setProperty(manager->renderersHolder(), event, kZGLHolderKeyHiLevelEvent);
    frame();
  }
};

// Trees added later lie on top, so upper is asked first. It consumes the event even though no
// object was found under it, and lower must not be asked.
TEST_F(ZGLRenderersHolderTest, TheTopmostTreeIsOfferedFirstAndAConsumerStopsTheWalk) {
  auto lower = PickTree::make(manager.get(), "lower", false);
  auto upper = PickTree::make(manager.get(), "upper", true);
  manager->addRenderTree(lower.get());
  manager->addRenderTree(upper.get());
  frame();
  gOffered.clear();
  ZSmartPtr<ZGLHiLevelEvent> event(new ZGLHiLevelEvent());
  dispatch(event.get());
  EXPECT_EQ(gOffered, (std::vector<std::string>{"upper"}));
  // White under the event: no object.
  EXPECT_EQ(event->m_colorId, 0xFFFFFFu);
}

TEST_F(ZGLRenderersHolderTest, AnEventNoTreeTakesReachesTheUnhandledListeners) {
  auto lower = PickTree::make(manager.get(), "lower", false);
  auto upper = PickTree::make(manager.get(), "upper", false);
  auto deaf = PickTree::make(manager.get(), "deaf", false);
  // deaf is the topmost tree, so its absence from the log shows that the walk passes over trees
  // that refuse events.
  deaf->setAcceptsEvents(false);
  manager->addRenderTree(lower.get());
  manager->addRenderTree(upper.get());
  manager->addRenderTree(deaf.get());
  ZSmartPtr<Unhandled> listener(new Unhandled());
  manager->unhandledEventListeners().add(newSelector(listener.get(), &Unhandled::seen));
  frame();
  gOffered.clear();
  ZSmartPtr<ZGLHiLevelEvent> event(new ZGLHiLevelEvent());
  dispatch(event.get());
  EXPECT_EQ(gOffered, (std::vector<std::string>{"upper", "lower"}));
  // Two trees decline, but the listeners are told once, after the walk and not per tree.
  EXPECT_EQ(listener->count, 1);
  // The listener is local to this test, so it is taken off the manager's list before it goes out
  // of scope.
  manager->unhandledEventListeners().removeFromSelectorList(listener.get());
}

TEST_F(ZGLRenderersHolderTest, LookupEntriesMapAndUnmapIdentifiers) {
  ZGLRenderersHolder* holder = manager->renderersHolder();
  auto node = wztest::RecordingNode::make(manager.get());
  // Only a plain pointer is stored; node stays alive in this scope until the entry is removed.
  holder->setLookupEntry(65536, node.get());
  frame();
  EXPECT_EQ(holder->objectForIdentifier(65536), node.get());
  holder->removeLookupEntry(65536);
  holder->removeLookupEntry(7);  // unknown: nothing
  frame();
  EXPECT_EQ(holder->objectForIdentifier(65536), nullptr);
}

TEST_F(ZGLRenderersHolderTest, TreeListKeepsTheCommonPrefixAndReappendsTheRest) {
  auto a = PickTree::make(manager.get(), "a", false);
  auto b = PickTree::make(manager.get(), "b", false);
  auto c = PickTree::make(manager.get(), "c", false);
  ZGLRenderersHolder* holder = manager->renderersHolder();
  ZSmartPtr<ZArray> list;
  ZArray::arrayWithObjects(list, a.get(), b.get(), c.get());
  holder->applyProperty(list.get(), kZGLHolderKeyRenderTrees);
  // Swapping the last two trees removes b at index 1, which lets c slide down and match there; b
  // is then appended at index 2.
  ZArray::arrayWithObjects(list, a.get(), c.get(), b.get());
  holder->applyProperty(list.get(), kZGLHolderKeyRenderTrees);
  ZMutableArray* trees = holder->renderTreesNow();
  // An assertion that stops the test, since the index reads below need three elements.
  ASSERT_EQ(trees->count(), 3u);
  EXPECT_EQ(trees->objectAtIndexUnretained(1), c.get());
  EXPECT_EQ(trees->objectAtIndexUnretained(2), b.get());
}

}  // namespace
