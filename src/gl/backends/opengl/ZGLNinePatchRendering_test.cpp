// The nine-patch sprite drawn by the OpenGL backend on a real context (EGL
// surfaceless), read back: each piece where its place says, the corners at
// their own size and a missing centre showing what lies behind.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/ZNull.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLNinePatchSprite.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

class ZGLNinePatchRenderingTest : public wztest::GLRenderingTest<> {
 protected:
  static ZSmartPtr<ZBitmap> solid(uint32_t colour, int64_t width, int64_t height) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(width, height), kZResultOK);
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) b->rowPointer(y)[x * 4 + c] = (colour >> (8 * c)) & 0xFF;
    return ZSmartPtr<ZBitmap>(b.get());
  }
};

TEST_F(ZGLNinePatchRenderingTest, PiecesLandInTheirPlacesAndAMissingCentreShowsThrough) {
  const uint32_t colours[9] = {
      rgba(255, 0, 0, 255),   rgba(0, 255, 0, 255),     rgba(255, 255, 0, 255),
      rgba(255, 0, 255, 255), 0,                        rgba(0, 255, 255, 255),
      rgba(255, 255, 255, 255), rgba(128, 128, 128, 255), rgba(0, 0, 0, 255),
  };
  ZSmartPtr<ZMutableArray> pieces;
  ZMutableArray::create(pieces);
  ZSmartPtr<ZNull> none;
  ZNull::null(none);
  for (int i = 0; i < 9; ++i) {
    if (i == 4)
      pieces->addObject(none.get());
    else  // corners 6 × 4, edges as thin as they may be
      pieces->addObject(solid(colours[i], 6, 4).get());
  }
  ZSmartPtr<ZGLNinePatchSprite> sprite;
  ZGLNinePatchSprite::create(sprite, manager.get());
  sprite->setTextureFilter(kZGLTextureFilterPoint);
  sprite->setFrame(ZRect{{8, 8}, {48, 40}});
  sprite->setPatchBitmaps(pieces.get());
  tree->addChild(sprite.get());
  frame();

  // Frame x 8..56, y 8..48 (y upwards); corners 6 wide and 4 high.
  const struct {
    int x, y;
    uint32_t expected;
  } probes[] = {
      {9, 46, colours[0]},  {15, 46, colours[1]}, {30, 46, colours[1]}, {54, 46, colours[2]},
      {9, 30, colours[3]},  {54, 30, colours[5]}, {30, 30, rgba(0, 0, 255, 255)},
      {9, 9, colours[6]},   {30, 9, colours[7]},  {55, 9, colours[8]},  {50, 44, colours[2]},
      {4, 4, rgba(0, 0, 255, 255)}, {30, 50, rgba(0, 0, 255, 255)},
  };
  for (const auto& p : probes)
    EXPECT_EQ(pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
}

}  // namespace
