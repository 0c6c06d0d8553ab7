// The panel's automatic fade-out and its drawing, on llvmpipe.
#include "session_renderer/gl/HVGLPanel.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::kGreyPixel;
using wztest::rgba;

// Puts a panel of 160 by 60 at (40, 40) with one child sprite into the scene. The timing tests
// rely on the default 3.0 s delay and 0.5 s fade, so a panel left alone is gone 3.5 s after
// show().
class HVGLPanelTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    HVGLPanel::create(panel, manager.get());
    ZColor::colorWithRGBA(panel->m_fillColor, 200, 40, 40, 255);
    panel->setFrame(ZRect{{40, 40}, {160, 60}});
    ZGLSprite::create(child, manager.get());
    child->setFrame(ZRect{{10, 10}, {20, 20}});
    panel->addChild(child.get());
    tree->addChild(panel.get());
    frame();
  }
  void TearDown() override {
    // The fixture lets go of its scene objects before the base class takes the scene down.
    panel = nullptr;
    child = nullptr;
    GLWidgetTest::TearDown();
  }
  void pointerAt(ZPoint at) {
    ZSmartPtr<ZGLMouseEvent> move;
    ZGLMouseEvent::createMoved(move, at.x, at.y);
    manager->dispatchEvent(move.get());
  }
  // Seconds of frames, a tenth of a second apart.
  void run(double seconds) {
    // Adding a half rounds to the nearest count, so a product just below a whole number loses no
    // frame: 2.9 gives 29 steps.
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) frameAfter(0.1);
  }

  ZSmartPtr<HVGLPanel> panel;
  ZSmartPtr<ZGLSprite> child;
};

TEST_F(HVGLPanelTest, ItFadesOutAfterThePause) {
  panel->show();
  frame();
  run(2.9);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  EXPECT_EQ(child->alphaNow(), 1.0f);
  // 3.3 s in total, which is 0.3 s into the fade of 0.5 s, so alpha lies between the ends.
  run(0.4);
  EXPECT_GT(panel->alphaNow(), 0.0f);
  EXPECT_LT(panel->alphaNow(), 1.0f);
  EXPECT_EQ(child->alphaNow(), panel->alphaNow());
  // 3.8 s in total, past the end of the fade at 3.5 s.
  run(0.5);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
  EXPECT_EQ(child->alphaNow(), 0.0f);
}

TEST_F(HVGLPanelTest, ALaterShowStartsThePauseAgain) {
  panel->show();
  frame();
  run(2.0);
  panel->show();
  frame();
  // 4.9 s after the first show: had its trigger survived, the panel would have vanished by 3.5 s.
  run(2.9);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  run(0.9);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
}

TEST_F(HVGLPanelTest, ShowMakesAFadingPanelOpaqueAtOnce) {
  panel->show();
  frame();
  run(3.3);
  ASSERT_LT(panel->alphaNow(), 1.0f);
  ASSERT_GT(panel->alphaNow(), 0.0f);
  panel->show();
  frame();
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  EXPECT_EQ(child->alphaNow(), 1.0f);
}

TEST_F(HVGLPanelTest, APointerOverThePanelKeepsItUntilTheNextShow) {
  // Inside the panel, which spans 40 to 200 across and 40 to 100 in height.
  pointerAt(ZPoint{100, 70});
  panel->show();
  frame();
  run(10);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  // Moving away changes nothing by itself.
  pointerAt(ZPoint{5, 5});
  run(5);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  panel->show();
  frame();
  run(3.8);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
}

TEST_F(HVGLPanelTest, AControlTrackingInsideKeepsIt) {
  // The child is tracked, not the panel, so this exercises the climb through the parents.
  manager->setTrackingObject(child.get());
  panel->show();
  frame();
  run(5);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  manager->setTrackingObject(nullptr);
  panel->show();
  frame();
  run(3.8);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
}

TEST_F(HVGLPanelTest, TheFadeOutPropertyStartsAtOnce) {
  // No value is passed: the key alone triggers the fade, and 0.6 s covers its 0.5 s.
  panel->setProperty(nullptr, kHVGLPanelKeyFadeOut);
  frame();
  run(0.6);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
}

TEST_F(HVGLPanelTest, ItDrawsARoundedRectangleInItsColour) {
  panel->removeChild(child.get());
  frame();
  const uint32_t red = rgba(200, 40, 40, 255);
  EXPECT_EQ(pixelAt(120, 70), red);
  // Five points in from the left edge at middle height, clear of the rounded corners.
  EXPECT_EQ(pixelAt(45, 70), red);
  // The corners are cut round; outside is the background.
  EXPECT_EQ(pixelAt(40, 40), kGreyPixel);
  // The last pixel inside the frame, as 40 + 160 = 200 and 40 + 60 = 100.
  EXPECT_EQ(pixelAt(199, 99), kGreyPixel);
  EXPECT_EQ(pixelAt(38, 70), kGreyPixel);
  // Without a colour nothing is drawn.
  ZSmartPtr<HVGLPanel> bare;
  HVGLPanel::create(bare, manager.get());
  bare->setFrame(ZRect{{10, 110}, {40, 40}});
  tree->addChild(bare.get());
  frame();
  EXPECT_EQ(pixelAt(30, 130), kGreyPixel);
}

}  // namespace
