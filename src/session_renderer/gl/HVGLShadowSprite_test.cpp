// The shadow frame drawn by llvmpipe around a rectangle, and a remote
// screen layer with its shadow saved as a picture to look at (set
// WZ_SHADOW_PNG to a path to keep it).
#include "session_renderer/gl/HVGLShadowSprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "session_renderer/gl/HVGLFrameBufferSceneLayer.h"
#include "session_renderer/gl/HVGLTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/gl/GLRenderingTest.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

using wztest::rgba;

// A premultiplied black shadow image: darkest in the middle, clear at the
// border.
ZSmartPtr<ZBitmapGeneric> shadowImage(int64_t size) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(size, size), kZResultOK);
  const double half = static_cast<double>(size) / 2;
  for (int64_t y = 0; y < size; ++y)
    for (int64_t x = 0; x < size; ++x) {
      // The distance to the nearer border, taken at the pixel's centre, as a share of half the
      // size. In an 8 pixel row x = 3 gives 3.5 / 4 = 0.875 and x = 0 gives 0.125, so alpha is 153
      // next to the middle and 3 in a corner.
      const double dx = std::min(x + 0.5, size - x - 0.5) / half;
      const double dy = std::min(y + 0.5, size - y - 0.5) / half;
      // Only the top byte of the pixel is filled, which is alpha here; the colour bytes stay 0, as
      // premultiplied black needs.
      const auto a = static_cast<uint32_t>(std::lround(200.0 * dx * dy));
      *reinterpret_cast<uint32_t*>(bitmap->pixels() + y * bitmap->rowBytes() + x * 4) = a << 24;
    }
  return bitmap;
}

// A scene with a white ground and one shadow sprite that has neither image nor frame yet; each
// test sets what it needs. On white, any trace of the shadow shows as a darker pixel.
class HVGLShadowSpriteTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    startScene(ZGLContextParams(), false);
    ZSmartPtr<ZColor> white;
    ZColor::colorWithRGBA(white, 255, 255, 255, 255);
    tree->setBackgroundColor(white.get());
    // The model goes into the repository before the sprite that selects it by number is made.
    HVGLShadowSprite::registerModel(manager.get());
    HVGLShadowSprite::create(shadow, manager.get());
    tree->addChild(shadow.get());
  }

  ZSmartPtr<HVGLShadowSprite> shadow;
};

TEST_F(HVGLShadowSpriteTest, MarginsAndShiftsFollowTheImageAndTheScales) {
  struct Case {
    float contentScale;
    float secondScale;
    float margin;
    float shift;
  };
  // With 48 pixels the second and third rows both have k = 1 and (48 - 1) / 2 = 23.5, rounded to
  // 24. Their shifts still differ, because the shift follows the content scale and not the ratio
  // of the two.
  const Case cases[] = {
      {2.0f, 1.0f, 12.0f, 2.0f / 96},  // 11.5 rounds away from zero
      {1.0f, 1.0f, 24.0f, 1.0f / 96},
      {2.0f, 2.0f, 24.0f, 2.0f / 96},
  };
  ZSmartPtr<ZBitmapGeneric> image = shadowImage(48);
  for (const Case& c : cases) {
    shadow->setContentScale(c.contentScale);
    shadow->setBitmapScale(c.secondScale);
    shadow->setBitmap(image.get());
    // The margins are read after a frame, once the values set above have been applied to the
    // sprite.
    frame();
    EXPECT_EQ(shadow->marginX(), c.margin) << c.contentScale << "/" << c.secondScale;
    EXPECT_EQ(shadow->marginY(), c.margin);
    EXPECT_FLOAT_EQ(shadow->texHalfX(), c.shift);
    EXPECT_FLOAT_EQ(shadow->texHalfY(), c.shift);
    // Margins are worked out only when a bitmap is applied, so the image is taken away here and
    // set afresh under the next row's scales.
    shadow->setBitmap(nullptr);
    frame();
  }
}

// The shadow lies outside the rectangle, the margin wide, however the
// rectangle is scaled; inside it nothing is drawn.
TEST_F(HVGLShadowSpriteTest, TheShadowKeepsItsWidthOutsideAScaledRectangle) {
  // 8 x 8 at content scale 1: margins rounded(7 / 2) = 4 points.
  shadow->setBitmap(shadowImage(8).get());
  shadow->setFrame(ZRect{{10, 10}, {12, 12}});
  struct Case {
    float scale;
    int innerLeft;
  };
  // The rectangle runs from 10 to 22, so at scale 2 its left edge lies at 20 and its right edge at
  // 44.
  const Case cases[] = {{1.0f, 10}, {2.0f, 20}};
  for (const Case& c : cases) {
    shadow->setLocalTransform(ZGLMatrix4::makeScale(c.scale, c.scale, 1.0f));
    frame();
    ASSERT_EQ(shadow->marginX(), 4.0f);
    // The middle of the rectangle's height, 10 + 6 = 16 before scaling, so the samples cross the
    // left edge quad and not a corner.
    const int y = static_cast<int>(16 * c.scale);
    EXPECT_EQ(pixel(c.innerLeft + 2, y), rgba(255, 255, 255, 255)) << "scale " << c.scale;
    // Just outside the edge the shadow is darkest, fading over the margin.
    const uint32_t near = pixel(c.innerLeft - 1, y) & 0xFF;
    // The outermost pixel of a 4 wide margin: 6 at scale 1 and 16 at scale 2. One colour byte is
    // enough to compare, as black over white gives grey, and a lower value means a darker shadow.
    const uint32_t far = pixel(c.innerLeft - 4, y) & 0xFF;
    EXPECT_LT(near, 200u) << "scale " << c.scale;
    EXPECT_LT(near, far) << "scale " << c.scale;
    // This catches a margin that scales with the rectangle: at scale 2 it would be 8 wide and
    // reach from 12 to 19, covering the pixel at 14, which has to stay white.
    EXPECT_EQ(pixel(c.innerLeft - 6, y), rgba(255, 255, 255, 255)) << "scale " << c.scale;
  }
}

// Only the frame is set, so the margins are still 0 and render() stops at the missing texture.
TEST_F(HVGLShadowSpriteTest, NothingIsDrawnWithoutAnImage) {
  shadow->setFrame(ZRect{{16, 16}, {32, 32}});
  frame();
  // The frame runs from 16 to 48: 14 and 50 lie just outside it, where a shadow would be darkest,
  // and 20 lies inside.
  for (int x : {8, 14, 20, 50})
    EXPECT_EQ(pixel(x, 32), rgba(255, 255, 255, 255)) << x;
}

// A remote screen layer with its shadow, as a person sees it.
TEST(HVGLShadowSpritePicture, ALayerWithItsShadow) {
  // This test sets up its own context, manager and tree in place of the fixture's, with a target
  // large enough for a picture.
  constexpr int kW = 240, kH = 180;
  wztest::EGLTestContext gl(kW, kH);
  ASSERT_TRUE(gl.ok()) << gl.error();
  gl.bindTarget();
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLOpenGLContext::create(context, ZGLContextParams());
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, context.get());
  manager->stateManager()->setViewport(0, 0, kW, kH);
  manager->stateManager()->setBlendMode(2);
  manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kW, kH}});
  HVGLShadowSprite::registerModel(manager.get());
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager.get());
  tree->setFrame(ZRect{{0, 0}, {kW, kH}});
  ZSmartPtr<ZColor> background;
  ZColor::colorWithRGBA(background, 236, 236, 240, 255);
  tree->setBackgroundColor(background.get());
  manager->addRenderTree(tree.get());

  // A remote desktop: a blue screen with a title bar and a window.
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatBGRA32);
  ASSERT_EQ(fb->setPhysicalSize(160, 100), kZResultOK);
  const uint32_t desk = rgba(40, 90, 160, 255), bar = rgba(30, 30, 30, 255),
                 window = rgba(250, 250, 250, 255), title = rgba(200, 60, 50, 255);
  fb->fillRectColor(&desk, ZIntRect{{0, 0}, {160, 100}});
  fb->fillRectColor(&bar, ZIntRect{{0, 0}, {160, 8}});
  fb->fillRectColor(&window, ZIntRect{{30, 25}, {90, 55}});
  fb->fillRectColor(&title, ZIntRect{{30, 25}, {90, 9}});
  fb->addDirtyRect(ZIntRect{{0, 0}, {160, 100}});
  ZSmartPtr<HVGLFrameBufferLayer> record;
  HVGLFrameBufferLayer::create(record, fb.get());
  fb->setValidated(true);
  record->setSourceRect(ZIntRect{{0, 0}, {160, 100}});
  // Source and frame have the same size, so one remote pixel covers one pixel of the view. The
  // layer takes up 40 to 200 across and 40 to 140 down, which the sample points below rely on.
  record->setFrameRect(ZIntRect{{40, 40}, {160, 100}});
  ZSmartPtr<HVGLLayer> layer;
  HVGLLayer::forRecord(layer, record.get());
  layer->setHolderRect(ZIntRect{{0, 0}, {kW, kH}});
  ZSmartPtr<ZGLSprite> sprite;
  layer->createSprite(sprite, manager.get());
  ZSmartPtr<HVGLShadowSprite> shadow;
  layer->shadowSprite(shadow);
  ASSERT_TRUE(shadow);
  // At scales of 1 a 40 pixel image gives margins of (40 - 1) / 2 = 19.5, rounded to 20.
  layer->setShadowBitmap(shadowImage(40).get());
  tree->addChild(shadow.get());
  tree->addChild(sprite.get());

  manager->commitPendingChanges();
  manager->setNeedsDisplay();
  manager->renderFrame();
  uint32_t mask = 0;
  // One frame has been drawn by now and the layer still has to want an update. What update()
  // changes is then brought to the target by the second commit and frame.
  ASSERT_TRUE(layer->needsUpdate());
  layer->update(&mask);
  manager->commitPendingChanges();
  manager->setNeedsDisplay();
  manager->renderFrame();

  // The layer where its frame says, its shadow around it on every side.
  EXPECT_EQ(gl.pixel(100, kH - 1 - 100), window);
  // Rows are counted from the bottom in the target, hence kH - 1 - y. The point 100, 100 above is
  // 60, 60 on the remote screen, inside the window and below its title; 45, 130 is 5, 90, bare
  // desk.
  EXPECT_EQ(gl.pixel(45, kH - 1 - 130), desk);
  const uint32_t clear = rgba(236, 236, 240, 255);
  // One point close outside each side of the layer, left, right, top and bottom: any colour but
  // the background's shows that the shadow reaches there.
  for (auto [x, y] : {std::pair{38, 90}, {202, 90}, {120, 38}, {120, 142}})
    EXPECT_NE(gl.pixel(x, kH - 1 - y), clear) << x << "," << y;
  // Near a corner of the target, beyond the shadow's reach, the background must be untouched.
  EXPECT_EQ(gl.pixel(5, 5), clear);

  std::vector<uint8_t> rgbaBytes = gl.readPixels();
  std::vector<uint8_t> top(rgbaBytes.size());
  // The pixels read back start with the bottom row and a picture starts with the top one, so the
  // rows are copied in reverse: row 0 comes from row 179.
  for (int y = 0; y < kH; ++y)
    std::copy_n(rgbaBytes.begin() + (kH - 1 - y) * kW * 4, kW * 4, top.begin() + y * kW * 4);
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::createWithPixels(picture, kZBitmapFormatRGBA32, kW, kH, kW * 4, false,
                                   top.data(), true);
  ASSERT_TRUE(picture);
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(picture, png, kZImageFileFormatPNG), kZResultOK);
  // The encoding is checked on every run; a file is written only when the variable is set.
  if (const char* path = std::getenv("WZ_SHADOW_PNG")) {
    FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    // With an item size of 1 fwrite returns the bytes written, so a short write fails the test.
    EXPECT_EQ(std::fwrite(png->bytes(), 1, png->length(), file), png->length());
    std::fclose(file);
  }
  // Shut down while the context is still alive: gl was declared first and is therefore destroyed
  // last.
  manager->shutdown();
}

}  // namespace
