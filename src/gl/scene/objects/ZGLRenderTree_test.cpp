/*
 * Runs render trees through the manager's frames and checks what was drawn, in which order, and
 * which GL calls the recorder saw. Named nodes and trees append their names to one shared log as
 * they render, so a test can compare the whole traversal with a list of strings. Setters and list
 * changes are followed by frame() before their effect is read. The picking test also calls
 * render() directly, after a frame has prepared the tree.
 */
#include "gl/scene/objects/ZGLRenderTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/scene/ZGLBBoxValue.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// Points at the running fixture's log and is null outside a test, so a render that happens during
// teardown logs nothing.
std::vector<std::string>* gDrawn = nullptr;

// A node that logs its passes under a name.
class NamedNode : public ZGLSceneObject {
 public:
  static ZSmartPtr<NamedNode> make(ZGLRenderManager* manager, const char* name) {
    ZSmartPtr<NamedNode> node(new NamedNode());
    node->m_name = name;
    node->attach(manager);
    return node;
  }
  // Counts the visit, then leaves the matrix to the base class. A count of 0 means the prepare
  // pass never reached this node.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override {
    ++prepared;
    return ZGLSceneObject::prepare(info);
  }
  // Does not call the base class or visit children, so a child's name in the log shows that the
  // tree does the descending.
  void render(ZGLRenderInfo*) override {
    if (gDrawn) gDrawn->push_back(m_name);
  }
  int prepared = 0;

 private:
  std::string m_name;
};

class NamedTree : public ZGLRenderTree {
 public:
  static ZSmartPtr<NamedTree> make(ZGLRenderManager* manager, const char* name) {
    ZSmartPtr<NamedTree> tree(new NamedTree());
    tree->m_name = name;
    tree->attach(manager);
    return tree;
  }
  // Logs before the base call, because that call draws the children; a tree's name therefore
  // precedes those of its subtree.
  void render(ZGLRenderInfo* info) override {
    if (gDrawn) gDrawn->push_back(m_name);
    ZGLRenderTree::render(info);
  }

 private:
  std::string m_name;
};

class ZGLRenderTreeTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    gDrawn = &drawn;
  }
  // The pointer is cleared before the base teardown so that nothing torn down there can still
  // write to the log.
  void TearDown() override {
    gDrawn = nullptr;
    GLSceneTest::TearDown();
  }
  std::vector<std::string> drawn;
};

// b is added before a, so list order and name order differ. Within a the walk is depth first,
// parent before child: a1, then its child a11, then the sibling a2.
TEST_F(ZGLRenderTreeTest, TreesDrawInListOrderWithTheRootLast) {
  auto a = NamedTree::make(manager.get(), "a");
  auto b = NamedTree::make(manager.get(), "b");
  auto a1 = NamedNode::make(manager.get(), "a1");
  auto a2 = NamedNode::make(manager.get(), "a2");
  auto a11 = NamedNode::make(manager.get(), "a11");
  a->addChild(a1.get());
  a->addChild(a2.get());
  a1->addChild(a11.get());
  manager->addRenderTree(b.get());
  manager->addRenderTree(a.get());
  auto rootChild = NamedNode::make(manager.get(), "root-child");
  manager->rootRenderer()->addChild(rootChild.get());
  frame();
  EXPECT_EQ(drawn, (std::vector<std::string>{"b", "a", "a1", "a11", "a2", "root-child"}));
}

TEST_F(ZGLRenderTreeTest, InPlaceTreesNeverAllocateATarget) {
  auto tree = NamedTree::make(manager.get(), "t");
  tree->setFrame(ZRect{{0, 0}, {64, 32}});
  manager->addRenderTree(tree.get());
  // Drops the calls made during setup, so the counts below cover a single frame.
  recorder->clearCalls();
  frame();
  EXPECT_EQ(tree->frameBuffer(), nullptr);
  EXPECT_EQ(recorder->countOf("createFrameBuffer"), 0u);
  EXPECT_EQ(recorder->countOf("clear"), 2u);  // the tree and the root
}

// The two scales multiply to 2 × 1.5 = 3. The height is the telling case: 15.6 would round to 16
// but must truncate to 15, while 32.1 gives 32 either way.
TEST_F(ZGLRenderTreeTest, OwnTargetTextureIsBoundsTimesScalesTruncated) {
  auto tree = NamedTree::make(manager.get(), "t");
  tree->setFrame(ZRect{{0, 0}, {10.7, 5.2}});
  tree->setOwnTarget(true);
  tree->setRenderScale(1.5f);
  manager->addRenderTree(tree.get());
  manager->setContentScale(2.0f);
  frame();
  ASSERT_NE(tree->texture(), nullptr);
  EXPECT_EQ(tree->texture()->size().width, 32);  // 10.7 × 2 × 1.5 = 32.1
  EXPECT_EQ(tree->texture()->size().height, 15);  // 5.2 × 3 = 15.6
  EXPECT_FALSE(tree->targetDirty());
  tree->setRenderScale(1.5f);
  frame();
  EXPECT_FALSE(tree->targetDirty());
}

TEST_F(ZGLRenderTreeTest, PickingPassClearsToWhiteAndSkipsShadedNodesWithoutPickingEffect) {
  auto tree = NamedTree::make(manager.get(), "t");
  ZSmartPtr<ZColor> red;
  ZColor::colorWithRGBA(red, 255, 0, 0, 255);
  tree->setBackgroundColor(red.get());
  ZSmartPtr<ZGLShadedObject> shaded(new ZGLShadedObject());
  shaded->attach(manager.get());
  auto below = NamedNode::make(manager.get(), "below");
  shaded->addChild(below.get());
  tree->addChild(shaded.get());
  manager->addRenderTree(tree.get());
  frame();
  // The frame above prepared the tree and drew it normally; both logs are emptied so that the
  // checks see the picking pass alone.
  drawn.clear();
  recorder->clearCalls();
  ZSmartPtr<ZGLRenderInfo> info(new ZGLRenderInfo());
  info->picking = true;
  tree->render(info.get());
  EXPECT_EQ(recorder->countOf("setClearColor"), 1u);
  // rfind with position 0 is a prefix test. The red background must give way to white, the colour
  // that stands for no object when a picked pixel is read.
  EXPECT_EQ(recorder->calls()[0].rfind("setClearColor(1,1,1,1)", 0), 0u) << recorder->calls()[0];
  // The shaded node has no picking effect and is passed over, yet its child must still be visited.
  EXPECT_EQ(drawn, (std::vector<std::string>{"t", "below"}));
}

TEST_F(ZGLRenderTreeTest, FrustumCullingSkipsANodeAndItsSubtree) {
  auto tree = NamedTree::make(manager.get(), "t");
  tree->setFrame(ZRect{{0, 0}, {100, 100}});
  // Culling is off by default, so without this line both boxes would be drawn.
  tree->m_frustumCulling = true;
  auto inside = NamedNode::make(manager.get(), "inside");
  auto outside = NamedNode::make(manager.get(), "outside");
  auto underOutside = NamedNode::make(manager.get(), "under");
  ZSmartPtr<ZGLBBoxValue> box;
  ZGLBBoxValue::create(box, ZGLBBox{10, 10, 0, 5, 5, 0});
  inside->applyProperty(box.get(), kZGLKeyBoundingBox);
  // The tree is 100 wide, so a box at x = 300 lies wholly beyond its right edge.
  ZGLBBoxValue::create(box, ZGLBBox{300, 10, 0, 5, 5, 0});
  outside->applyProperty(box.get(), kZGLKeyBoundingBox);
  outside->addChild(underOutside.get());
  tree->addChild(inside.get());
  tree->addChild(outside.get());
  manager->addRenderTree(tree.get());
  frame();
  EXPECT_EQ(drawn, (std::vector<std::string>{"t", "inside"}));
  // Culling is decided in the prepare pass, so a node below a culled one is not even prepared,
  // although it has no box of its own.
  EXPECT_EQ(underOutside->prepared, 0);
}

// The inner tree ends up with a frame buffer although setOwnTarget() is not called on it: being
// nested is enough.
TEST_F(ZGLRenderTreeTest, NestedTreesDrawTheirOwnChildren) {
  auto outer = NamedTree::make(manager.get(), "outer");
  auto inner = NamedTree::make(manager.get(), "inner");
  inner->setFrame(ZRect{{0, 0}, {8, 8}});
  auto leaf = NamedNode::make(manager.get(), "leaf");
  inner->addChild(leaf.get());
  outer->addChild(inner.get());
  manager->addRenderTree(outer.get());
  frame();
  // The inner tree draws its leaf into its own target, once.
  EXPECT_EQ(drawn, (std::vector<std::string>{"outer", "inner", "leaf"}));
  // One visit shows that the outer tree does not prepare the inner tree's children a second time.
  EXPECT_EQ(leaf->prepared, 1);
  EXPECT_NE(inner->frameBuffer(), nullptr);
}

// The tree is attached but not added to the manager's list; frame() still applies its pending
// properties, which is all these checks need.
TEST_F(ZGLRenderTreeTest, ProjectionKeyTakesEachValueKind) {
  auto tree = NamedTree::make(manager.get(), "t");
  tree->setOrthographicProjection(0, 10, 0, 20, -1, 1);
  frame();
  EXPECT_TRUE(ZGLMatrix4::isEqual(tree->cullingProjection(),
                                  ZGLMatrix4::makeOrthographic(0, 10, 0, 20, -1, 1)));
  tree->setProjectionMatrix(ZGLMatrix4::makeScale(2, 3, 4));
  frame();
  EXPECT_TRUE(ZGLMatrix4::isEqual(tree->drawingProjection(), ZGLMatrix4::makeScale(2, 3, 4)));
  EXPECT_TRUE(ZGLMatrix4::isEqual(tree->projectionValue(), ZGLMatrix4::makeScale(2, 3, 4)));
  tree->setProjectionMatrix(ZGLMatrix4::makeIdentity());
  // A null value must be accepted for this key. It follows the identity matrix within the same
  // frame, and the result must be identity, not the earlier scale.
  manager->setProperty(tree.get(), nullptr, kZGLKeyProjection);
  frame();
  EXPECT_TRUE(ZGLMatrix4::isEqual(tree->drawingProjection(), ZGLMatrix4::makeIdentity()));
}

}  // namespace
