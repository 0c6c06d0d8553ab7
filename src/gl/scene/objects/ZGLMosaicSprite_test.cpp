#include "gl/scene/objects/ZGLMosaicSprite.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gl/scene/ZGLModel.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLVertexRepo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLMosaicSpriteTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {400, 400}});
    manager->addRenderTree(tree.get());
  }
  static ZSmartPtr<ZBitmap> bitmap(int64_t width, int64_t height) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(width, height), kZResultOK);
    return ZSmartPtr<ZBitmap>(b.get());
  }
  ZSmartPtr<ZGLMosaicSprite> mosaic(const ZRect& frameRect, int64_t a, int64_t b) {
    ZSmartPtr<ZGLMosaicSprite> sprite;
    ZGLMosaicSprite::create(sprite, manager.get());
    sprite->setFrame(frameRect);
    sprite->setBitmap(bitmap(a, b).get());
    tree->addChild(sprite.get());
    frame();
    return sprite;
  }
  // Vertex v of tile t (row by row from the bottom), its five floats.
  static const float* vertex(const ZGLModel* mesh, int t, int v) {
    return mesh->values() + (4 * t + v) * 5;
  }

  ZSmartPtr<ZGLRenderTree> tree;
};

TEST_F(ZGLMosaicSpriteTest, TilesAtTheTextureSizeWithCutBottomRowAndRightColumn) {
  const struct {
    double width, height;
    int64_t a, b;
    int columns, rows;
    float lastWidth, firstHeight;
  } cases[] = {
      {100, 50, 32, 32, 4, 2, 4, 18},     // the cut row and column
      {64, 64, 32, 32, 2, 2, 32, 32},     // exact multiples: nothing cut
      {10, 5, 32, 32, 1, 1, 10, 5},       // smaller than one tile
      {50.7, 41.5, 16, 8, 4, 6, 2, 1},    // fractions of a unit are dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " over " << c.a << "x"
                                    << c.b);
    ZSmartPtr<ZGLMosaicSprite> sprite = mosaic(ZRect{{0, 0}, {c.width, c.height}}, c.a, c.b);
    EXPECT_FALSE(sprite->needsMeshNow());
    ZGLModel* mesh = sprite->model();
    ASSERT_NE(mesh, nullptr);
    const int tiles = c.columns * c.rows;
    ASSERT_EQ(mesh->valueCount(), tiles * 20);
    ASSERT_EQ(mesh->indexCount(), tiles * 6);
    EXPECT_EQ(mesh->layout().kind, 1);
    EXPECT_EQ(mesh->layout().stride, 5);
    const float a = static_cast<float>(c.a), b = static_cast<float>(c.b);
    // The bottom-right tile: the cut row and the cut column meet.
    const float* corner = vertex(mesh, c.columns - 1, 1);
    EXPECT_FLOAT_EQ(corner[0], std::floor(c.width));
    EXPECT_FLOAT_EQ(corner[1], 0);
    EXPECT_FLOAT_EQ(corner[3], c.lastWidth / a);
    EXPECT_FLOAT_EQ(corner[4], c.firstHeight / b);
    // Its top-left corner starts the picture.
    const float* top = vertex(mesh, c.columns - 1, 3);
    EXPECT_FLOAT_EQ(top[0], std::floor(c.width) - c.lastWidth);
    EXPECT_FLOAT_EQ(top[1], c.firstHeight);
    EXPECT_FLOAT_EQ(top[3], 0);
    EXPECT_FLOAT_EQ(top[4], 0);
    // The top-left tile is whole unless it is the only row or column.
    const float* upper = vertex(mesh, (c.rows - 1) * c.columns, 2);
    EXPECT_FLOAT_EQ(upper[0], c.columns == 1 ? c.lastWidth : a);
    EXPECT_FLOAT_EQ(upper[1], std::floor(c.height));
    EXPECT_FLOAT_EQ(upper[3], c.columns == 1 ? c.lastWidth / a : 1);
    // Two triangles per tile over its own four vertices.
    const uint32_t last = static_cast<uint32_t>(4 * (tiles - 1));
    const uint32_t expected[6] = {last, last + 1, last + 2, last + 2, last + 3, last};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh->indices()[6 * (tiles - 1) + i], expected[i]);
  }
}

TEST_F(ZGLMosaicSpriteTest, NewFrameOrBitmapRebuildsTheMeshAndTheModelKeyIsIgnored) {
  ZSmartPtr<ZGLMosaicSprite> sprite = mosaic(ZRect{{0, 0}, {100, 50}}, 32, 32);
  ASSERT_NE(sprite->model(), nullptr);
  EXPECT_EQ(sprite->model()->valueCount(), 8 * 20);

  sprite->setModel(kZGLModelQuad);
  frame();
  EXPECT_EQ(sprite->model()->valueCount(), 8 * 20);

  sprite->setFrame(ZRect{{0, 0}, {40, 40}});
  frame();
  EXPECT_EQ(sprite->model()->valueCount(), 4 * 20);

  sprite->setBitmap(bitmap(8, 40).get());
  frame();
  EXPECT_EQ(sprite->model()->valueCount(), 5 * 20);

  // Without a size there is nothing to tile: the mesh waits.
  sprite->setFrame(ZRect{{0, 0}, {0, 40}});
  frame();
  EXPECT_TRUE(sprite->needsMeshNow());
}

TEST_F(ZGLMosaicSpriteTest, RefusesAMeshOfMoreTilesThanTheLimit) {
  ZSmartPtr<ZGLMosaicSprite> sprite = mosaic(ZRect{{0, 0}, {1000, 1000}}, 1, 1);
  EXPECT_EQ(sprite->model(), nullptr);
  EXPECT_TRUE(sprite->needsMeshNow());
}

}  // namespace
