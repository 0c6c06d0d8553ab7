// The recording indicator's blink and its hover, on llvmpipe.
#include "session_renderer/gl/HVGLBlinkNotifier.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::solidBitmap;

class HVGLBlinkNotifierTest : public wztest::GLWidgetTest {
 protected:
  // The bitmap is set and a frame run before the layout, and the indicator is shown last, so each
  // test starts with the icon visible.
  void SetUp() override {
    GLWidgetTest::SetUp();
    HVGLBlinkNotifier::create(indicator, manager.get());
    indicator->imageSprite()->setBitmap(wztest::recordingImage(20).get());
    tree->addChild(indicator.get());
    frame();
    indicator->layout(ZRect{{0, 0}, {kWidth, kHeight}});
    indicator->show(0);
    frame();
  }
  void TearDown() override {
    indicator = nullptr;
    GLWidgetTest::TearDown();
  }
  void pointerAt(ZPoint at) {
    ZSmartPtr<ZGLMouseEvent> move;
    ZGLMouseEvent::createMoved(move, at.x, at.y);
    manager->dispatchEvent(move.get());
  }
  ZPoint middle() const {
    const ZRect f = indicator->frame();
    return ZPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  }
  bool iconShown() const { return indicator->imageSprite()->visibleNow(); }

  ZSmartPtr<HVGLBlinkNotifier> indicator;
};

TEST_F(HVGLBlinkNotifierTest, TheIconBlinksEveryTwoSeconds) {
  // Frames a tenth of a second apart: the flag turns after two seconds.
  auto framesUntilTurned = [this] {
    const bool was = iconShown();
    int frames = 0;
    // The cap of 100 frames, ten seconds, makes a blink that never comes fail the bounds below
    // instead of looping forever.
    while (iconShown() == was && frames < 100) {
      frameAfter(0.1);
      ++frames;
    }
    return frames;
  };
  EXPECT_TRUE(iconShown());
  const int first = framesUntilTurned();
  // The sum has to exceed 2.0, not just reach it, so the rounding of twenty steps of 0.1 decides
  // whether the flip falls on frame 20 or 21.
  EXPECT_GE(first, 20);
  EXPECT_LE(first, 21);
  EXPECT_FALSE(iconShown());
  // Even with the icon hidden the indicator must keep asking for frames, or the icon would never
  // come back.
  EXPECT_TRUE(manager->needsDisplay());
  const int second = framesUntilTurned();
  EXPECT_GE(second, 20);
  EXPECT_LE(second, 21);
  EXPECT_TRUE(iconShown());
  // The indicator itself stays.
  EXPECT_TRUE(indicator->visibleNow());
}

TEST_F(HVGLBlinkNotifierTest, HoveringDimsOnlyTheIcon) {
  pointerAt(middle());
  frame();
  EXPECT_FLOAT_EQ(indicator->imageSprite()->alphaNow(), 0.2f);
  EXPECT_EQ(indicator->alphaNow(), 1.0f);
  EXPECT_EQ(indicator->label()->alphaNow(), 1.0f);
  // The blink goes on under the pointer.
  for (int i = 0; i < 22 && iconShown(); ++i) frameAfter(0.1);
  // The loop allows 22 frames, one more than the longest wait for a flip, and stops early once the
  // icon is gone.
  EXPECT_FALSE(iconShown());
  // The far corner is off the indicator, so this move ends the hover and restores the alpha.
  pointerAt(ZPoint{2, 2});
  frame();
  EXPECT_EQ(indicator->imageSprite()->alphaNow(), 1.0f);
}

TEST_F(HVGLBlinkNotifierTest, ItNeverHidesItselfAndTakesNoClicks) {
  indicator->setAlpha(0);
  // Two frames at alpha 0 give a notifier that hides itself when transparent the chance to do so.
  frame();
  frame();
  EXPECT_TRUE(indicator->visibleNow());
  EXPECT_FALSE(indicator->imageSprite()->acceptsEvents());
  EXPECT_FALSE(indicator->label()->acceptsEvents());
}

}  // namespace
