// The mosaic sprite drawn by the OpenGL backend on a real context (EGL
// surfaceless), read back: whole tiles upright at the picture's size, the
// bottom row and the right column showing the picture's top and left part.
#include <gtest/gtest.h>

#include <memory>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLMosaicSprite.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

class ZGLMosaicRenderingTest : public wztest::GLRenderingTest<> {
 protected:
  // An 8 × 8 picture in quadrants: top-left, top-right, bottom-left,
  // bottom-right; row 0 is the top.
  static ZSmartPtr<ZBitmap> quadrants(const uint32_t (&colours)[4]) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(8, 8), kZResultOK);
    for (int64_t y = 0; y < 8; ++y)
      for (int64_t x = 0; x < 8; ++x) {
        const uint32_t colour = colours[(y < 4 ? 0 : 2) + (x < 4 ? 0 : 1)];
        for (int c = 0; c < 4; ++c) b->rowPointer(y)[x * 4 + c] = (colour >> (8 * c)) & 0xFF;
      }
    return ZSmartPtr<ZBitmap>(b.get());
  }
};

TEST_F(ZGLMosaicRenderingTest, RepeatsThePictureAtItsSizeAndCutsTheLastRowAndColumn) {
  const uint32_t red = rgba(255, 0, 0, 255), green = rgba(0, 255, 0, 255),
                 white = rgba(255, 255, 255, 255), yellow = rgba(255, 255, 0, 255),
                 blue = rgba(0, 0, 255, 255);
  ZSmartPtr<ZGLMosaicSprite> sprite;
  ZGLMosaicSprite::create(sprite, manager.get());
  sprite->setTextureFilter(kZGLTextureFilterPoint);
  sprite->setFrame(ZRect{{8, 8}, {20, 12}});
  sprite->setBitmap(quadrants({red, green, white, yellow}).get());
  tree->addChild(sprite.get());
  frame();

  // Columns x 8..16, 16..24 and 24..28 (cut); rows y 8..12 (cut) and
  // 12..20, y upwards.
  const struct {
    int x, y;
    uint32_t expected;
  } probes[] = {
      // Whole tiles, upright.
      {9, 18, red}, {13, 18, green}, {9, 13, white}, {14, 14, yellow},
      {17, 19, red}, {21, 13, yellow},
      // The right column: the picture's left half.
      {25, 18, red}, {27, 13, white},
      // The bottom row: the picture's top half.
      {9, 9, red}, {14, 10, green}, {22, 11, green}, {26, 10, red},
      // Outside the frame.
      {5, 5, blue}, {29, 10, blue}, {10, 21, blue}, {9, 7, blue},
  };
  for (const auto& p : probes)
    EXPECT_EQ(pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
}

}  // namespace
