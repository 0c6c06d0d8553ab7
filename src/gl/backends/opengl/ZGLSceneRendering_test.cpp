// Whole frames of the scene drawn by the OpenGL backend on a real context
// (EGL surfaceless, Mesa's llvmpipe), read back and compared with what the
// test computes.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <memory>
#include <utility>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLLayer.h"
#include "gl/scene/objects/ZGLProjection.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

int channelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

class ZGLSceneRenderingTest : public wztest::GLRenderingTest<> {
 protected:
  // A bitmap of four colours: top-left red, top-right green, bottom-left
  // white, bottom-right black (rows from the top).
  static ZSmartPtr<ZBitmap> quadrants() {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(2, 2), kZResultOK);
    const uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255},
                                {255, 255, 255, 255, 0, 0, 0, 255}};
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 8; ++i) b->rowPointer(y)[i] = rows[y][i];
    return ZSmartPtr<ZBitmap>(b.get());
  }
};

TEST_F(ZGLSceneRenderingTest, SpriteShowsItsBitmapOverTheBackground) {
  ZSmartPtr<ZGLSprite> sprite;
  ZGLSprite::create(sprite, manager.get());
  sprite->setTextureFilter(0);
  sprite->setBitmap(quadrants().get());
  sprite->setFrame(ZRect{{16, 16}, {32, 32}});
  tree->addChild(sprite.get());
  frame();
  // y counts from the bottom: the bitmap's top row is the upper half.
  EXPECT_EQ(pixel(20, 40), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixel(40, 40), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixel(20, 20), rgba(255, 255, 255, 255));
  EXPECT_EQ(pixel(40, 20), rgba(0, 0, 0, 255));
  EXPECT_EQ(pixel(5, 5), rgba(0, 0, 255, 255));
  EXPECT_EQ(pixel(50, 50), rgba(0, 0, 255, 255));
}

TEST_F(ZGLSceneRenderingTest, AlphaBlendsWithEachTexturingEffect) {
  struct Case {
    uint32_t effect;
    uint32_t expected;
  };
  // White at alpha 0.5 over blue: effect 3 scales the whole colour
  // (premultiplied), effect 2 only its alpha.
  for (const Case& c : {Case{3, rgba(128, 128, 255, 255)}, Case{2, rgba(255, 255, 255, 255)}}) {
    ZSmartPtr<ZGLSprite> sprite;
    ZGLSprite::create(sprite, manager.get());
    sprite->setEffect(c.effect);
    sprite->setBitmap(quadrants().get());
    sprite->setTextureFilter(0);
    sprite->setAlpha(0.5f);
    sprite->setFrame(ZRect{{16, 16}, {32, 32}});
    tree->addChild(sprite.get());
    frame();
    EXPECT_LE(channelDistance(pixel(20, 20), c.expected), 2)
        << "effect " << c.effect << ": " << std::hex << pixel(20, 20);
    tree->removeChild(sprite.get());
    frame();
  }
}

// Trees draw in the order of the manager's list, each over the ones before,
// and the root renderer after all of them, also after a tree added later.
TEST_F(ZGLSceneRenderingTest, TreesDrawInListOrderAndTheRootLast) {
  auto addTree = [this](const ZRect& frame, uint8_t r, uint8_t g, uint8_t b) {
    ZSmartPtr<ZGLRenderTree> added;
    ZGLRenderTree::create(added, manager.get());
    added->setFrame(frame);
    added->setClipToBounds(true);
    ZSmartPtr<ZColor> colour;
    ZColor::colorWithRGBA(colour, r, g, b, 255);
    added->setBackgroundColor(colour.get());
    manager->addRenderTree(added.get());
    return added;
  };
  auto red = addTree(ZRect{{8, 8}, {32, 32}}, 255, 0, 0);
  auto green = addTree(ZRect{{24, 24}, {32, 32}}, 0, 255, 0);
  ZSmartPtr<ZBitmapGeneric> white;
  ZBitmapGeneric::create(white, kZBitmapFormatRGBA32);
  EXPECT_EQ(white->setSize(1, 1), kZResultOK);
  for (int i = 0; i < 4; ++i) white->rowPointer(0)[i] = 255;
  ZSmartPtr<ZGLSprite> onRoot;
  ZGLSprite::create(onRoot, manager.get());
  onRoot->setBitmap(white.get());
  onRoot->setFrame(ZRect{{28, 28}, {8, 8}});
  manager->rootRenderer()->addChild(onRoot.get());
  auto yellow = addTree(ZRect{{30, 30}, {20, 4}}, 255, 255, 0);
  frame();
  EXPECT_EQ(pixel(60, 4), rgba(0, 0, 255, 255));     // the first tree only
  EXPECT_EQ(pixel(12, 12), rgba(255, 0, 0, 255));    // red only
  EXPECT_EQ(pixel(38, 26), rgba(0, 255, 0, 255));    // green over red
  EXPECT_EQ(pixel(50, 50), rgba(0, 255, 0, 255));    // green only
  EXPECT_EQ(pixel(45, 31), rgba(255, 255, 0, 255));  // yellow over green
  EXPECT_EQ(pixel(33, 31), rgba(255, 255, 255, 255));  // the root over yellow
  EXPECT_EQ(pixel(30, 35), rgba(255, 255, 255, 255));  // the root over green
}

class FilledLayer : public ZGLLayer {
 public:
  void drawContent(const ZRect&, ZBitmapCanvas* canvas) override {
    ZSmartPtr<ZColor> colour;
    ZColor::colorWithRGBA(colour, 10, 200, 30, 255);
    canvas->fillWithColor(colour.get());
  }
};

TEST_F(ZGLSceneRenderingTest, LayerPaintsItsBitmapAndShowsIt) {
  ZSmartPtr<FilledLayer> layer(new FilledLayer());
  layer->attach(manager.get());
  layer->setFrame(ZRect{{4, 4}, {20, 10}});
  tree->addChild(layer.get());
  frame();
  EXPECT_EQ(pixel(10, 8), rgba(10, 200, 30, 255));
  EXPECT_EQ(pixel(30, 8), rgba(0, 0, 255, 255));
}

TEST_F(ZGLSceneRenderingTest, NestedTreeDrawsThroughItsOwnTarget) {
  ZSmartPtr<ZGLRenderTree> inner;
  ZGLRenderTree::create(inner, manager.get());
  inner->setFrame(ZRect{{32, 0}, {32, 32}});
  ZSmartPtr<ZColor> green;
  ZColor::colorWithRGBA(green, 0, 255, 0, 255);
  inner->setBackgroundColor(green.get());
  ZSmartPtr<ZGLSprite> sprite;
  ZGLSprite::create(sprite, manager.get());
  sprite->setTextureFilter(0);
  sprite->setBitmap(quadrants().get());
  sprite->setFrame(ZRect{{0, 0}, {16, 16}});
  inner->addChild(sprite.get());
  tree->addChild(inner.get());
  frame();
  EXPECT_EQ(pixel(10, 10), rgba(0, 0, 255, 255));   // the outer background
  EXPECT_EQ(pixel(60, 28), rgba(0, 255, 0, 255));   // the inner background
  EXPECT_EQ(pixel(34, 2), rgba(255, 255, 255, 255));  // the sprite, bottom-left
}

TEST_F(ZGLSceneRenderingTest, ProjectionPinsAnOverlayToAScenePoint) {
  ZSmartPtr<ZGLProjection> projection;
  ZGLProjection::create(projection, manager.get());
  ZSmartPtr<ZGLSprite> marker;
  ZGLSprite::create(marker, manager.get());
  marker->setTextureFilter(0);
  marker->setBitmap(quadrants().get());
  marker->setFrame(ZRect{{0, 0}, {4, 4}});
  projection->addChild(marker.get());
  // The origin sits in the scene tree at (40, 12); the overlay is a second
  // tree drawn after it.
  projection->origin()->setLocalTransform(ZGLMatrix4::makeTranslation(40, 12, 0));
  tree->addChild(projection->origin());
  ZSmartPtr<ZGLRenderTree> overlay;
  ZGLRenderTree::create(overlay, manager.get());
  overlay->setFrame(ZRect{{0, 0}, {kSize, kSize}});
  overlay->setClearMask(0);
  overlay->addChild(projection.get());
  manager->addRenderTree(overlay.get());
  frame();
  frame();
  EXPECT_EQ(pixel(41, 13), rgba(255, 255, 255, 255));
  EXPECT_EQ(pixel(43, 15), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixel(38, 13), rgba(0, 0, 255, 255));
}

}  // namespace

namespace {

// Within a frame the program stays current from sprite to sprite and
// textures are bound only on a change; sprites that alternate between two
// textures must still each show their own, and the frame ends with no
// program current.
TEST_F(ZGLSceneRenderingTest, AlternatingTexturesShowAndTheFrameEndsWithoutAProgram) {
  ZSmartPtr<ZBitmapGeneric> red, green;
  for (auto [bitmap, colour] :
       {std::pair{&red, rgba(255, 0, 0, 255)}, std::pair{&green, rgba(0, 255, 0, 255)}}) {
    ZBitmapGeneric::create(*bitmap, kZBitmapFormatRGBA32);
    EXPECT_EQ((*bitmap)->setSize(1, 1), kZResultOK);
    for (int i = 0; i < 4; ++i) (*bitmap)->rowPointer(0)[i] = (colour >> (8 * i)) & 0xFF;
  }
  for (int i = 0; i < 8; ++i) {
    ZSmartPtr<ZGLSprite> sprite;
    ZGLSprite::create(sprite, manager.get());
    sprite->setBitmap(i % 2 ? green.get() : red.get());
    sprite->setFrame(ZRect{{static_cast<double>(i) * 8, 0}, {8, 8}});
    tree->addChild(sprite.get());
  }
  frame();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(pixel(i * 8 + 4, 4), i % 2 ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255)) << i;
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

}  // namespace
