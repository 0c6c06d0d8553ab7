// The edge-pull dock: how a pull is held to the dock's size and when it
// passes half of it, how the dock travels towards its pull, and where it is
// drawn (llvmpipe, read back).
#include "session_renderer/gl/HVGLDock.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

ZSmartPtr<ZBitmapGeneric> solidImage(int64_t w, int64_t h, uint32_t color) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      *reinterpret_cast<uint32_t*>(bitmap->pixels() + y * bitmap->rowBytes() + x * 4) = color;
  return bitmap;
}

class HVGLDockTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    GLRenderingTest::SetUp();
    HVGLDock::create(dock, manager.get());
    tree->addChild(dock.get());
  }

  // One motion step of dt seconds, as the prepare pass runs it; whether the
  // dock asked for another frame.
  bool step(float dt) {
    ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
    info->frameTime = dt;
    dock->prepare(info.get());
    return info->needsFrame;
  }

  ZSmartPtr<HVGLDock> dock;
};

TEST_F(HVGLDockTest, APullIsHeldToTheDockSizeAndPassesAtHalfOfIt) {
  dock->setBitmap(solidImage(40, 20, rgba(255, 0, 0, 255)).get());
  frame();
  ASSERT_EQ(dock->dockSize().width, 40);
  ASSERT_EQ(dock->dockSize().height, 20);
  struct Case {
    ZPoint pull;
    ZPoint target;
    bool passed;
  };
  const Case cases[] = {
      {{10, 0}, {10, 0}, false},
      {{20.9, 0}, {20.9, 0}, false},  // trunc(20.9) is not past 20
      {{21, 0}, {21, 0}, true},
      {{50, 0}, {40, 0}, true},  // the half test uses the pull before the clamp
      {{-50, 0}, {-40, 0}, true},
      {{0, -11}, {0, -11}, true},
      {{0, 10}, {0, 10}, false},
      {{0, 25}, {0, 20}, true},
      {{1e300, -1e300}, {40, -20}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dock->setPull(c.pull), c.passed) << c.pull.x << "," << c.pull.y;
    EXPECT_EQ(dock->targetOffset().x, c.target.x) << c.pull.x << "," << c.pull.y;
    EXPECT_EQ(dock->targetOffset().y, c.target.y) << c.pull.x << "," << c.pull.y;
  }
}

// Without an image a dock has no size: any pull of a point or more passes
// and is held to nothing.
TEST_F(HVGLDockTest, WithoutAnImageEveryWholePointPasses) {
  EXPECT_FALSE(dock->setPull(ZPoint{0.5, 0}));
  EXPECT_TRUE(dock->setPull(ZPoint{1, 0}));
  EXPECT_EQ(dock->targetOffset().x, 0.0);
  EXPECT_TRUE(dock->setPull(ZPoint{0, -3}));
  EXPECT_EQ(dock->targetOffset().y, 0.0);
}

TEST_F(HVGLDockTest, TheDockTravelsFourOfItsSizesPerSecondWithoutPassingItsPull) {
  dock->setBitmap(solidImage(40, 20, rgba(255, 0, 0, 255)).get());
  frame();
  dock->setPull(ZPoint{30, -30});  // y held to -20
  EXPECT_TRUE(step(0.1f));  // 16 and 8 points
  EXPECT_NEAR(dock->currentOffset().x, 16.0, 1e-5);
  EXPECT_NEAR(dock->currentOffset().y, -8.0, 1e-5);
  EXPECT_TRUE(step(0.1f));
  EXPECT_EQ(dock->currentOffset().x, 30.0);
  EXPECT_NEAR(dock->currentOffset().y, -16.0, 1e-5);
  EXPECT_TRUE(step(0.1f));
  EXPECT_EQ(dock->currentOffset().y, -20.0);
  EXPECT_FALSE(step(0.1f));

  // Within 0.9 of the pull it is there at once.
  dock->setPull(ZPoint{30.85, -20});
  EXPECT_FALSE(step(0.0f));
  EXPECT_EQ(dock->currentOffset().x, 30.85);

  dock->resetCurrentOffset();
  EXPECT_EQ(dock->currentOffset().x, 0.0);
  EXPECT_EQ(dock->currentOffset().y, 0.0);
}

// Resting just outside the right edge, the dock shows as much of itself as
// it has slid in; at rest nothing of it is drawn.
TEST_F(HVGLDockTest, TheDockIsDrawnWhereItHasSlidIn) {
  const uint32_t red = rgba(255, 0, 0, 255), blue = rgba(0, 0, 255, 255);
  dock->setBitmap(solidImage(16, 8, red).get());
  dock->setFrame(ZRect{{kSize, 28}, {16, 8}});
  frame();
  EXPECT_EQ(pixel(kSize - 1, 30), blue);

  dock->setPull(ZPoint{-10, 0});
  while (step(0.05f)) {
  }
  frame();
  EXPECT_EQ(dock->currentOffset().x, -10.0);
  EXPECT_EQ(pixel(kSize - 10, 30), red);
  EXPECT_EQ(pixel(kSize - 1, 28), red);
  EXPECT_EQ(pixel(kSize - 1, 35), red);
  EXPECT_EQ(pixel(kSize - 11, 30), blue);
  EXPECT_EQ(pixel(kSize - 1, 27), blue);
  EXPECT_EQ(pixel(kSize - 1, 36), blue);
}

TEST_F(HVGLDockTest, ADockNeverTakesInput) {
  dock->setBitmap(solidImage(16, 8, rgba(255, 0, 0, 255)).get());
  dock->setFrame(ZRect{{0, 0}, {16, 8}});
  frame();
  EXPECT_FALSE(dock->hitTestPoint(ZPoint{4, 4}));
  EXPECT_FALSE(dock->hitTestPointNow(ZPoint{4, 4}));
  ZSmartPtr<ZGLMouseEvent> click;
  ZGLMouseEvent::createButton(click, ZGLMouseEvent::kLeft, true, 4, 4);
  EXPECT_FALSE(dock->hitTestMouse(click.get()));
}

}  // namespace
