// The spinner turning in a scene on llvmpipe.
#include "session_renderer/gl/HVGLSpinner.h"

#include <gtest/gtest.h>

#include <numbers>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::kGreyPixel;
using wztest::rgba;
using wztest::solidBitmap;

class HVGLSpinnerTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    HVGLSpinner::create(spinner, manager.get());
    spinner->setFrame(ZRect{{100, 60}, {40, 40}});
    tree->addChild(spinner.get());
    frame();
  }
  void TearDown() override {
    spinner = nullptr;
    GLWidgetTest::TearDown();
  }
  // Frames without asking for display: whether the scene wants another.
  bool wantsFrames() {
    manager->commitPendingChanges();
    manager->renderFrame();
    return manager->needsDisplay();
  }

  ZSmartPtr<HVGLSpinner> spinner;
};

TEST_F(HVGLSpinnerTest, ItTurnsHalfATurnASecondWhileShown) {
  frameAfter(0.25);
  frameAfter(0.25);
  EXPECT_NEAR(spinner->angle(), std::numbers::pi / 2, 1e-5);
  EXPECT_TRUE(wantsFrames());
  spinner->setVisible(false);
  frame();
  EXPECT_EQ(spinner->angle(), 0.0f);
  frameAfter(1.0);
  EXPECT_EQ(spinner->angle(), 0.0f);
  EXPECT_FALSE(wantsFrames());
  spinner->setVisible(true);
  frame();
  frameAfter(0.1);
  EXPECT_NEAR(spinner->angle(), std::numbers::pi / 10, 1e-5);
}

TEST_F(HVGLSpinnerTest, ThePictureTurnsAboutItsCentre) {
  // Left half red, right half green.
  ZSmartPtr<ZBitmap> picture = solidBitmap(40, 40, rgba(0, 255, 0, 255));
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, picture.get());
  canvas->fillRect(rgba(255, 0, 0, 255), ZIntRect{{0, 0}, {20, 40}});
  spinner->setBitmap(picture.get());
  frame();
  EXPECT_EQ(pixelAt(105, 80), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixelAt(135, 80), rgba(0, 255, 0, 255));
  // Half a turn in one second: the halves change sides, the frame stays.
  frameAfter(0.5);
  frameAfter(0.5);
  EXPECT_EQ(pixelAt(105, 80), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixelAt(135, 80), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixelAt(98, 80), kGreyPixel);
  // A quarter more: it turns clockwise, so the red half goes down.
  frameAfter(0.5);
  EXPECT_EQ(pixelAt(120, 65), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixelAt(120, 95), rgba(0, 255, 0, 255));
}

}  // namespace
