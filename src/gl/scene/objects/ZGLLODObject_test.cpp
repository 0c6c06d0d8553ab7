#include "gl/scene/objects/ZGLLODObject.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZNull.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLLODObjectTest : public GLSceneTest {
 protected:
  // A 30 × 40 box: its projected diagonal is 50 window units at scale 1.
  static ZSmartPtr<ZGLModel> level(float threshold) {
    const float values[] = {0, 0, 0, 30, 40, 0};
    const uint32_t indices[] = {0, 1, 0};
    ZGLVertexLayout layout = ZGLVertexLayout::init(1);
    layout.stride = 3;
    layout.vertexCount = 3;
    ZSmartPtr<ZGLModel> model;
    ZGLModel::createWithVertices(model, values, 6, indices, 3, true, layout);
    model->setDetailThreshold(threshold);
    return model;
  }
  // Levels with these thresholds; NaN puts a ZNull in the place.
  static ZSmartPtr<ZArray> levels(const std::vector<float>& thresholds) {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (float t : thresholds) {
      if (t != t) {
        ZSmartPtr<ZNull> none;
        ZNull::null(none);
        list->addObject(none.get());
      } else {
        list->addObject(level(t).get());
      }
    }
    return ZSmartPtr<ZArray>(list.get());
  }
  // Window units = points over 200 × 100, the box scaled by s.
  static ZSmartPtr<ZGLPrepareInfo> info(float s) {
    ZSmartPtr<ZGLPrepareInfo> i(new ZGLPrepareInfo());
    i->visibleRect[2] = 200;
    i->visibleRect[3] = 100;
    i->projection = ZGLMatrix4::makeOrthographic(0, 200, 0, 100, -1, 1);
    i->accumulatedMatrix = ZGLMatrix4::makeScale(s, s, 1);
    return i;
  }
};

TEST_F(ZGLLODObjectTest, ChoosesTheLevelForTheProjectedSize) {
  const float kNone = __builtin_nanf("");
  const struct {
    std::vector<float> thresholds;
    double size;
    int64_t expected;
  } cases[] = {
      {{0, 100, 50, 20}, 10, 3},   // below the last threshold: the last level
      {{0, 100, 50, 20}, 30, 3},   // below level 2's: the level after it
      {{0, 100, 50, 20}, 70, 2},   // below level 1's
      {{0, 100, 50, 20}, 200, 0},  // above every threshold: the finest
      {{0, 50}, 10, 1},
      {{0, 50}, 60, 0},
      {{0}, 1, 0},                 // one level is always chosen
      {{0, kNone, 50}, 10, 2},
      {{0, kNone, 50}, 60, 0},     // the gap is passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thresholds.size() << " levels, size " << c.size);
    ZSmartPtr<ZGLLODObject> object;
    ZGLLODObject::create(object, manager.get());
    ZSmartPtr<ZArray> list = levels(c.thresholds);
    object->setLevels(list.get());
    frame();
    ZSmartPtr<ZGLPrepareInfo> i = info(static_cast<float>(c.size / 50));
    EXPECT_NEAR(object->projectedSize(i.get()), c.size, 1e-3);
    EXPECT_EQ(object->selectLevel(i.get()), c.expected);
    auto* chosen = zCast<ZGLModel>(list->objectAtIndexUnretained(static_cast<uint64_t>(c.expected)));
    EXPECT_EQ(object->model(), chosen);
    ASSERT_NE(chosen, nullptr);
    EXPECT_NE(chosen->vertexBuffer(), nullptr);
  }
}

TEST_F(ZGLLODObjectTest, TheFirstLevelIsTheModelUntilThePrepareChooses) {
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager.get());
  tree->setFrame(ZRect{{0, 0}, {200, 100}});
  tree->setProjectionMatrix(ZGLMatrix4::makeOrthographic(0, 200, 0, 100, -1, 1));
  manager->addRenderTree(tree.get());
  ZSmartPtr<ZGLLODObject> object;
  ZGLLODObject::create(object, manager.get());
  ZSmartPtr<ZArray> list = levels({0, 100, 60, 20});
  object->setLevels(list.get());
  frame();  // not in the tree yet: no prepare
  EXPECT_EQ(object->model(), list->objectAtIndexUnretained(0));
  EXPECT_DOUBLE_EQ(object->boundingBox().width, 30);
  ZSmartPtr<ZArray> kept;
  object->levels(kept);
  EXPECT_EQ(kept.get(), list.get());

  tree->addChild(object.get());
  frame();
  // 50 units across: below level 2's threshold.
  EXPECT_EQ(object->model(), list->objectAtIndexUnretained(3));
  // The box stays the first level's.
  EXPECT_DOUBLE_EQ(object->boundingBox().width, 30);

  object->setLevels(nullptr);
  frame();
  EXPECT_EQ(object->levelsNow(), nullptr);
  EXPECT_EQ(object->model(), nullptr);
}

}  // namespace
