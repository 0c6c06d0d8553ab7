// A remote screen as a session shows it: a framebuffer record, its GL side
// and tiled sprite on real GL (EGL surfaceless, llvmpipe), the target read
// back and compared pixel for pixel with what was drawn.
#include "session_renderer/gl/HVGLFrameBufferSceneLayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"
#include "session_renderer/gl/HVGLTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/HVGLSharedFrameBufferLayer.h"
#include "support/gl/GLRenderingTest.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

using wztest::rgba;

// Not a multiple of the tile size, so edge tiles are narrower.
constexpr int64_t kWidth = 40;
constexpr int64_t kHeight = 30;
constexpr int64_t kTile = 16;

constexpr uint32_t kRed = rgba(255, 0, 0, 255);
constexpr uint32_t kGreen = rgba(0, 255, 0, 255);
constexpr uint32_t kBlue = rgba(0, 0, 255, 255);
constexpr uint32_t kWhite = rgba(255, 255, 255, 255);

class HVGLFrameBufferSceneLayerTest : public wztest::GLRenderingTest<::testing::TestWithParam<int32_t>> {
 protected:
  void SetUp() override {
    GLRenderingTest::SetUp();
    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(GetParam());
    ASSERT_EQ(framebuffer->setPhysicalSize(kWidth, kHeight), kZResultOK);
    addView(record, layer);
    ASSERT_TRUE(layer);
  }

  // A record over the framebuffer and its GL side, drawn at the top left
  // over what the tree drew before.
  void addView(ZSmartPtr<HVGLFrameBufferLayer>& view, HVGLFrameBufferSceneLayer*& side) {
    HVGLFrameBufferLayer::create(view, framebuffer.get());
    ASSERT_TRUE(view);
    view->setSourceRect(ZIntRect{{0, 0}, {kWidth, kHeight}});
    view->setFrameRect(ZIntRect{{0, 0}, {kWidth, kHeight}});
    ZSmartPtr<HVGLLayer> gl;
    HVGLLayer::forRecord(gl, view.get());
    side = zCast<HVGLFrameBufferSceneLayer>(gl.get());
    ASSERT_TRUE(side);
    side->setHolderRect(ZIntRect{{0, 0}, {kSize, kSize}});
    ZSmartPtr<ZGLSprite> sprite;
    side->createSprite(sprite, manager.get());
    ASSERT_TRUE(sprite);
    side->tiledSprite()->setTextureFilter(0);
    side->tiledSprite()->setTileSize(ZIntSize{kTile, kTile});
    tree->addChild(sprite.get());
  }

  // Draws rgba into the framebuffer as a client does: under the record's
  // lock, marking what it drew.
  void paint(uint32_t color, const ZIntRect& rect, bool markDirty = true) {
    record->lock();
    framebuffer->fillRectColor(&color, rect);
    if (markDirty) framebuffer->addDirtyRect(rect);
    framebuffer->setValidated(true);
    record->unlock();
  }

  // A frame that applies what was set through the manager, then one as the
  // session renderer runs it: the layers' update before drawing.
  void sessionFrame() {
    frame();
    uint32_t mask = 0;
    if (layer->needsUpdate()) layer->update(&mask);
    frame();
  }

  // The remote pixel (x, y), y downwards, as drawn at the top left.
  static uint32_t shown(int64_t x, int64_t y) {
    return pixel(static_cast<int>(x), static_cast<int>(kSize - 1 - y));
  }

  // Every remote pixel shows inside's colour within rect, outside's elsewhere.
  void expectPicture(const ZIntRect& rect, uint32_t inside, uint32_t outside) {
    int wrong = 0;
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x) {
        const bool in = rect.containsPoint(ZIntPoint{x, y});
        const uint32_t want = in ? inside : outside;
        if (shown(x, y) != want && ++wrong <= 3)
          ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shown(x, y) << " not "
                        << want;
      }
    EXPECT_EQ(wrong, 0);
  }

  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> record;
  HVGLFrameBufferSceneLayer* layer = nullptr;
};

TEST_P(HVGLFrameBufferSceneLayerTest, FullAndDirtyUploadsShowTheFramebuffer) {
  paint(kRed, ZIntRect{{0, 0}, {kWidth, kHeight}});
  sessionFrame();
  expectPicture(ZIntRect{}, kRed, kRed);
  EXPECT_FALSE(layer->needsUpdate());

  // Across a tile border, and the narrow last column of tiles.
  const ZIntRect changed{{12, 10}, {28, 9}};
  paint(kGreen, changed);
  EXPECT_TRUE(layer->needsUpdate());
  sessionFrame();
  expectPicture(changed, kGreen, kRed);
  EXPECT_FALSE(layer->needsUpdate());
  // The layer took its own damage: the drawing side's marks are its own.
  EXPECT_TRUE(framebuffer->hasDirtyRect());
}

// Two views of one framebuffer (a window and its thumbnail, two windows of
// one desktop): the first to upload a change does not take it from the
// other, whichever runs first.
TEST_P(HVGLFrameBufferSceneLayerTest, TwoViewsOfOneFramebufferEachShowEveryChange) {
  ZSmartPtr<HVGLFrameBufferLayer> otherRecord;
  HVGLFrameBufferSceneLayer* other = nullptr;
  addView(otherRecord, other);
  ASSERT_TRUE(other);
  // The other view is drawn on top: the picture is what it uploaded.
  const auto bothFrame = [&](bool otherFirst) {
    frame();
    uint32_t mask = 0;
    for (HVGLFrameBufferSceneLayer* view : otherFirst ? std::vector{other, layer}
                                                      : std::vector{layer, other})
      if (view->needsUpdate()) view->update(&mask);
    frame();
  };
  paint(kRed, ZIntRect{{0, 0}, {kWidth, kHeight}});
  bothFrame(false);
  expectPicture(ZIntRect{}, kRed, kRed);
  // Green in, then red back, across a tile border, with either view first.
  const ZIntRect changed{{12, 10}, {28, 9}};
  for (bool otherFirst : {false, true}) {
    const uint32_t color = otherFirst ? kRed : kGreen;
    paint(color, changed);
    EXPECT_TRUE(layer->needsUpdate());
    EXPECT_TRUE(other->needsUpdate());
    bothFrame(otherFirst);
    EXPECT_FALSE(layer->needsUpdate());
    EXPECT_FALSE(other->needsUpdate());
    expectPicture(changed, color, kRed);
  }
}

TEST_P(HVGLFrameBufferSceneLayerTest, ChangesWhileHiddenShowWhenShownAgain) {
  paint(kRed, ZIntRect{{0, 0}, {kWidth, kHeight}});
  sessionFrame();
  layer->sprite()->setVisible(false);
  sessionFrame();

  const ZIntRect changed{{3, 4}, {10, 10}};
  paint(kBlue, changed);
  sessionFrame();
  layer->sprite()->setVisible(true);
  sessionFrame();
  expectPicture(changed, kBlue, kRed);
}

TEST_P(HVGLFrameBufferSceneLayerTest, ForcedAndDirtyRegionsBothReachTheScreen) {
  paint(kRed, ZIntRect{{0, 0}, {kWidth, kHeight}});
  sessionFrame();

  // Drawn without marking, then invalidated on the layer; and drawn with
  // marking elsewhere: one frame shows both.
  const ZIntRect forced{{0, 0}, {6, 6}};
  const ZIntRect dirty{{30, 20}, {6, 6}};
  paint(kWhite, forced, false);
  record->invalidate(forced);
  paint(kWhite, dirty);
  sessionFrame();
  EXPECT_EQ(shown(2, 2), kWhite);
  EXPECT_EQ(shown(32, 22), kWhite);
  EXPECT_EQ(shown(20, 10), kRed);
}

TEST_P(HVGLFrameBufferSceneLayerTest, ARefusedUploadKeepsTheRegionDirty) {
  paint(kRed, ZIntRect{{0, 0}, {kWidth, kHeight}});
  sessionFrame();

  const ZIntRect changed{{5, 5}, {8, 8}};
  paint(kGreen, changed);
  // A format code no texture takes: every tile refuses the pixels.
  ZBitmap* bitmap = framebuffer->bitmap();
  const int32_t format = bitmap->pixelFormat();
  bitmap->setPixelFormat(99);
  sessionFrame();
  EXPECT_TRUE(layer->needsUpdate());

  bitmap->setPixelFormat(format);
  sessionFrame();
  expectPicture(changed, kGreen, kRed);
  EXPECT_FALSE(layer->needsUpdate());
}

TEST_P(HVGLFrameBufferSceneLayerTest, NothingIsAppliedBeforeTheFramebufferIsValid) {
  EXPECT_FALSE(layer->hasContent());
  // Nothing can be applied yet, so no frame is asked for.
  EXPECT_FALSE(layer->needsUpdate());
  uint32_t mask = 0;
  layer->update(&mask);
  EXPECT_TRUE(record->sourceRectChanged());
  EXPECT_TRUE(record->frameRectChanged());

  paint(kBlue, ZIntRect{{0, 0}, {kWidth, kHeight}});
  EXPECT_TRUE(layer->hasContent());
  sessionFrame();
  EXPECT_FALSE(record->sourceRectChanged());
  EXPECT_FALSE(record->frameRectChanged());
  expectPicture(ZIntRect{}, kBlue, kBlue);
}

// A first update that the client takes as whole may leave a thin edge
// undrawn (it only spans the screen): there the picture shows the cleared
// framebuffer as opaque black, not the background through it.
TEST_P(HVGLFrameBufferSceneLayerTest, WhatTheFirstUpdateLeftUndrawnShowsBlack) {
  const ZIntRect drawn{{0, 0}, {kWidth - 2, kHeight - 2}};
  paint(kRed, drawn);
  sessionFrame();
  expectPicture(drawn, kRed, rgba(0, 0, 0, 255));
}

std::string formatName(const ::testing::TestParamInfo<int32_t>& info) {
  static const char* const kNames[] = {"RGBA32", "RGB555", "BGRA32", "RGB565"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Formats, HVGLFrameBufferSceneLayerTest,
                         ::testing::Values(kZBitmapFormatRGBA32, kZBitmapFormatBGRA32,
                                           kZBitmapFormatRGB565, kZBitmapFormatRGB555),
                         formatName);

}  // namespace
