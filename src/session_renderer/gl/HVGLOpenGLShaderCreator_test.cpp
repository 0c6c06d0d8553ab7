// The session's effects compiled by llvmpipe and drawn over a whole 64 x 64
// target on a transparent background, so that the colour read back is what
// the fragment program wrote.
#include "session_renderer/gl/HVGLOpenGLShaderCreator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

class HVGLOpenGLShaderCreatorTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    startScene(ZGLContextParams(), false);
    ZSmartPtr<ZColor> clear;
    ZColor::colorWithRGBA(clear, 0, 0, 0, 0);
    tree->setBackgroundColor(clear.get());
  }

  // A sprite over the whole target showing one texel colour with effect.
  void drawTexel(int32_t effect, uint32_t texel, float alpha) {
    ZSmartPtr<ZBitmapGeneric> bitmap;
    ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
    ASSERT_EQ(bitmap->setSize(8, 8), kZResultOK);
    for (int64_t y = 0; y < 8; ++y)
      for (int64_t x = 0; x < 8; ++x)
        *reinterpret_cast<uint32_t*>(bitmap->pixels() + y * bitmap->rowBytes() + x * 4) = texel;
    ZGLSprite::create(sprite, manager.get());
    sprite->setEffect(static_cast<uint32_t>(effect));
    sprite->setFrame(ZRect{{0, 0}, {kSize, kSize}});
    sprite->setBitmap(bitmap.get());
    sprite->setAlpha(alpha);
    tree->addChild(sprite.get());
    frame();
  }

  static void expectNear(uint32_t got, uint32_t want, int tolerance, const char* where) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int g = static_cast<int>(got >> shift & 0xFF), w = static_cast<int>(want >> shift & 0xFF);
      EXPECT_LE(std::abs(g - w), tolerance)
          << where << ": " << std::hex << got << " not " << want;
    }
  }

  ZSmartPtr<ZGLSprite> sprite;
};

TEST_F(HVGLOpenGLShaderCreatorTest, EverySessionEffectCompiles) {
  ZGLShaderRepo* repo = manager->shaderRepo();
  ASSERT_NE(repo, nullptr);
  for (int32_t number : {kHVGLEffectNormal, kHVGLEffectAlpha, kHVGLEffectShadow, kHVGLEffectFace}) {
    ZGLEffect* effect = repo->effectForId(number);
    ASSERT_NE(effect, nullptr) << number;
    EXPECT_TRUE(effect->prepare(manager->stateManager())) << number;
  }
}

TEST_F(HVGLOpenGLShaderCreatorTest, NormalIgnoresThePictureAlphaAndAlphaKeepsIt) {
  struct Case {
    int32_t effect;
    float alpha;
    uint32_t want;
  };
  const uint32_t texel = rgba(200, 100, 50, 10);
  const Case cases[] = {
      {kHVGLEffectNormal, 0.5f, rgba(200, 100, 50, 128)},
      {kHVGLEffectNormal, 1.0f, rgba(200, 100, 50, 255)},
      {kHVGLEffectAlpha, 1.0f, texel},
  };
  for (const Case& c : cases) {
    drawTexel(c.effect, texel, c.alpha);
    expectNear(pixel(32, 32), c.want, 1, "centre");
    tree->removeAllChildren();
  }
}

// A picture cut to a disc: opaque inside, a grey ring at the rim, nothing
// beyond it.
TEST_F(HVGLOpenGLShaderCreatorTest, FaceCutsThePictureToARingedDisc) {
  drawTexel(kHVGLEffectFace, rgba(255, 0, 0, 255), 1.0f);
  expectNear(pixel(32, 32), rgba(255, 0, 0, 255), 0, "centre");
  // l = 0.445: still all picture.
  expectNear(pixel(60, 32), rgba(255, 0, 0, 255), 0, "inside the ring");
  // l = 0.492: the grey ring fading out.
  const uint32_t rim = pixel(63, 32);
  const uint32_t r = rim & 0xFF, g = rim >> 8 & 0xFF, b = rim >> 16 & 0xFF, a = rim >> 24;
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  EXPECT_GT(a, 40u);
  EXPECT_LT(a, 160u);
  expectNear(rim, rgba(42, 42, 42, 86), 3, "rim");
  EXPECT_EQ(pixel(0, 0), 0u);
  EXPECT_EQ(pixel(63, 63), 0u);
}

}  // namespace
