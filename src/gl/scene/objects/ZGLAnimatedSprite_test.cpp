// The animated sprite's frames on the test clock: which frame a time shows,
// the end of the animation, restarts and frames taken away.
#include "gl/scene/objects/ZGLAnimatedSprite.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLAnimatedSpriteTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {64, 64}});
    manager->addRenderTree(tree.get());
    ZGLAnimatedSprite::create(sprite, manager.get());
    sprite->setFrame(ZRect{{0, 0}, {16, 16}});
    // The recording manager's repository has no texturing effect.
    ZSmartPtr<RecordingEffect> effect(new RecordingEffect(recorder, "effect"));
    sprite->setEffectObject(effect.get());
    tree->addChild(sprite.get());
  }

  // count frame bitmaps of 2 × 2 pixels, told apart by identity.
  static ZSmartPtr<ZArray> framesOf(int count) {
    ZSmartPtr<ZMutableArray> frames;
    ZMutableArray::create(frames);
    for (int i = 0; i < count; ++i) {
      ZSmartPtr<ZBitmapGeneric> b;
      ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
      EXPECT_EQ(b->setSize(2, 2), kZResultOK);
      frames->addObject(b.get());
    }
    return ZSmartPtr<ZArray>(frames.get());
  }

  ZSmartPtr<ZGLRenderTree> tree;
  ZSmartPtr<ZGLAnimatedSprite> sprite;
};

TEST_F(ZGLAnimatedSpriteTest, ShowsTheFrameOfTheTimeAndHidesAfterTheLast) {
  ZSmartPtr<ZArray> frames = framesOf(12);
  sprite->setFrames(frames.get());
  sprite->setFramesPerSecond(30);
  sprite->setAnimating(true);
  frame();
  EXPECT_EQ(sprite->frameTextureCount(), 12u);
  EXPECT_EQ(sprite->currentFrame(), 0);
  EXPECT_EQ(sprite->bitmapNow(), frames->objectAtIndexUnretained(0));
  struct Step {
    double after;
    int32_t frame;
  };
  // Each step's time is counted from the start.
  double at = 0;
  for (const Step& s : {Step{0.101, 3}, Step{0.201, 6}, Step{0.399, 11}}) {
    // The running animation keeps frames coming without being asked.
    EXPECT_TRUE(frameAfter(s.after - at));
    at = s.after;
    EXPECT_EQ(sprite->currentFrame(), s.frame) << "at " << s.after;
    EXPECT_TRUE(sprite->visibleNow());
  }
  frameAfter(0.401 - at);
  EXPECT_FALSE(sprite->animatingNow());
  EXPECT_FALSE(sprite->visibleNow());
  EXPECT_EQ(sprite->currentFrame(), 0);
  // Ended: the next frames are skipped unless asked for.
  frame();
  EXPECT_FALSE(frame());
}

TEST_F(ZGLAnimatedSpriteTest, StartingAgainRestartsFromTheFirstFrame) {
  ZSmartPtr<ZArray> frames = framesOf(12);
  sprite->setFrames(frames.get());
  sprite->setAnimating(true);
  frame();
  frameAfter(0.25);
  EXPECT_EQ(sprite->currentFrame(), 7);
  sprite->setAnimating(true);
  frame();
  EXPECT_EQ(sprite->currentFrame(), 0);
  EXPECT_EQ(sprite->bitmapNow(), frames->objectAtIndexUnretained(0));
  frameAfter(0.1);
  EXPECT_EQ(sprite->currentFrame(), 3);
}

TEST_F(ZGLAnimatedSpriteTest, ARateOfZeroStaysOnTheFirstFrame) {
  sprite->setFrames(framesOf(3).get());
  sprite->setFramesPerSecond(0);
  sprite->setAnimating(true);
  frame();
  frameAfter(5);
  EXPECT_TRUE(sprite->animatingNow());
  EXPECT_EQ(sprite->currentFrame(), 0);
}

TEST_F(ZGLAnimatedSpriteTest, FramesTakenAwayLeaveNothingToDraw) {
  ZSmartPtr<ZMutableArray> frames;
  ZMutableArray::arrayWithArray(frames, framesOf(2).get());
  // Not a bitmap: it keeps its place with a texture without an image.
  ZSmartPtr<ZNumber> notABitmap = wztest::number(1);
  frames->addObject(notABitmap.get());
  sprite->setFrames(frames.get());
  sprite->setAnimating(true);
  frame();
  ASSERT_EQ(sprite->frameTextureCount(), 3u);
  recorder->clearCalls();
  sprite->setFrames(nullptr);
  frame();
  frameAfter(0.01);
  EXPECT_EQ(sprite->frameTextureCount(), 0u);
}

}  // namespace
