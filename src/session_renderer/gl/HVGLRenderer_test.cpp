// The session renderer's scene on a surfaceless EGL context (llvmpipe): the
// layers shown at the fit zoom, view points mapped to remote points, the
// screenshot, the zoom bounds of the screen layout and the screen modes.
#include "session_renderer/gl/HVGLRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"
#include "session_renderer/gl/HVGLLayer.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/gl/HVGLRendererTesting_test.h"
#include "support/TestClock.h"

namespace {

using hvgltest::rgba;

// Four quadrants of distinct colours with a white pixel at the top-left.
uint32_t quadrants(int64_t x, int64_t y, int64_t w, int64_t h) {
  if (x == 0 && y == 0) return rgba(255, 255, 255);
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return rgba(200, 30, 30);
  if (right && !bottom) return rgba(30, 200, 30);
  if (!right && bottom) return rgba(30, 30, 200);
  return rgba(220, 220, 40);
}

class HVGLRendererTest : public ::testing::Test {
 protected:
  static constexpr int kW = 160;
  static constexpr int kH = 120;

  void SetUp() override { ASSERT_TRUE(r.start()); }

  // A remote screen of width x height showing the quadrants.
  void showScreen(int64_t width, int64_t height) {
    layer = hvgltest::pictureLayer(width, height, [&](int64_t x, int64_t y) {
      return quadrants(x, y, width, height);
    });
    r.renderer->setScreenRect(HVDesktopRect{0, 0, width, height});
    r.renderer->addLayer(layer.get());
    r.settle();
  }

  wztest::TestClock clock;
  hvgltest::RendererOnEGL r{kW, kH};
  ZSmartPtr<HVGLFrameBufferLayer> layer;
};

TEST_F(HVGLRendererTest, AScreenOfTheViewsSizeShowsPixelForPixel) {
  showScreen(kW, kH);
  EXPECT_FLOAT_EQ(r.renderer->zoomScale(), 1.0f);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      wrong += r.gl.pixel(x, kH - 1 - y) != quadrants(x, y, kW, kH);
  EXPECT_EQ(wrong, 0);
  if (const char* path = std::getenv("WZ_RENDERER_PNG")) {
    std::vector<uint8_t> rows = hvgltest::targetRows(r.gl);
    EXPECT_TRUE(hvgltest::writePNG(path, rows.data(), kW, kH));
  }
}

TEST_F(HVGLRendererTest, ALargerScreenIsFittedAndCentred) {
  showScreen(kW * 2, kH * 2);
  EXPECT_FLOAT_EQ(r.renderer->zoomScale(), 0.5f);
  EXPECT_FLOAT_EQ(r.renderer->minimumZoomScale(), 0.5f);
  // Below twice the backing scale the maximum is that.
  EXPECT_FLOAT_EQ(r.renderer->maximumZoomScale(), 2.0f);
  // Each quadrant fills a quarter of the view.
  EXPECT_EQ(r.gl.pixel(kW / 4, kH * 3 / 4), rgba(200, 30, 30));
  EXPECT_EQ(r.gl.pixel(kW * 3 / 4, kH / 4), rgba(220, 220, 40));
}

TEST_F(HVGLRendererTest, FitScaleAndZoomBoundsFollowTheBackingScale) {
  // 1920 x 1080 in 960 x 540 points at backing scale 2: fit 0.5, max 4.
  r.renderer->setViewportFrame(2.0f, 1, 1, ZRect{{0, 0}, {960, 540}});
  r.renderer->setScreenRect(HVDesktopRect{0, 0, 1920, 1080});
  r.settle();
  EXPECT_FLOAT_EQ(r.renderer->zoomScale(), 0.5f);
  EXPECT_FLOAT_EQ(r.renderer->maximumZoomScale(), 4.0f);
  // The one-to-one flag keeps a maximum the view set.
  r.renderer->setMaximumZoomScale(1.0f);
  r.renderer->setScreenRect(HVDesktopRect{0, 0, 1920, 1000});
  r.settle();
  EXPECT_FLOAT_EQ(r.renderer->maximumZoomScale(), 1.0f);
}

TEST_F(HVGLRendererTest, ViewPointsMapIntoTheRemoteScreenOnly) {
  // 320 x 240 remote pixels at zoom 0.5 in the 160 x 120 view, offset by
  // the screen's origin (100, 50).
  layer = hvgltest::pictureLayer(320, 240, [](int64_t, int64_t) { return rgba(1, 2, 3); });
  r.renderer->setScreenRect(HVDesktopRect{100, 50, 320, 240});
  r.renderer->addLayer(layer.get());
  r.settle();
  ASSERT_FLOAT_EQ(r.renderer->zoomScale(), 0.5f);
  struct Case {
    double px, py;
    int64_t x, y;
  } cases[] = {
      {80, 60, 100 + 160, 50 + 120},       // the centre
      {0, 120, 100, 50},                   // top-left corner
      {10.4, 110, 100 + 20, 50 + 20},      // inside, truncated
      {-3, 130, 100, 50},                  // left of and above the view
      {-1e12, -1e12, 100, 50 + 239},       // far out, no wrap-around
      {1e12, 1e12, 100 + 319, 50},         // the other corner
      {170, -5, 100 + 319, 50 + 239},      // right of and below the view
  };
  for (const Case& c : cases) {
    const ZIntPoint p = r.renderer->viewPointToScreenPoint(ZPoint{c.px, c.py});
    EXPECT_EQ(p.x, c.x) << c.px << "," << c.py;
    EXPECT_EQ(p.y, c.y) << c.px << "," << c.py;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ZIntPoint p = r.renderer->viewPointToScreenPoint(ZPoint{nan, nan});
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 50);
}

TEST_F(HVGLRendererTest, UnusableDivisorsAndAnEmptyScreenStillGiveAScreenPoint) {
  // No remote screen yet: its origin.
  ZIntPoint p = r.renderer->viewPointToScreenPoint(ZPoint{80, 60});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);

  showScreen(kW, kH);
  // A zoom of 0 waiting in the manager's queue counts as 1.
  ZSmartPtr<ZNumber> zero;
  ZNumber::numberWithFloat(zero, 0.0f);
  r.renderer->renderManager()->setProperty(r.renderer->screenTree(), zero, kZGLScrollKeyZoomScale);
  p = r.renderer->viewPointToScreenPoint(ZPoint{80, 60});
  EXPECT_EQ(p.x, 80);
  EXPECT_EQ(p.y, 60);
  r.settle();

  // Stretched into a view of no width: the first column.
  r.renderer->setScreenMode(kHVGLScreenModeStretch);
  r.renderer->setViewportFrame(1, 1, 1, ZRect{{0, 0}, {0, kH}});
  r.settle();
  p = r.renderer->viewPointToScreenPoint(ZPoint{50, 30});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 90);
}

TEST_F(HVGLRendererTest, TheScreenshotIsTheLayersPictureAndNeedsBothSides) {
  showScreen(kW, kH);
  ZSmartPtr<ZBitmap> shot;
  r.renderer->renderScreenshot(shot, 0, 0);
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->size().width, kW);
  ASSERT_EQ(shot->size().height, kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      wrong += *reinterpret_cast<const uint32_t*>(shot->rowPointer(y) + x * 4) !=
               quadrants(x, y, kW, kH);
  EXPECT_EQ(wrong, 0);

  // A requested size keeps the aspect: the smaller factor wins.
  r.renderer->renderScreenshot(shot, 80, 1000);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->size().width, 80);
  EXPECT_EQ(shot->size().height, 60);

  // The view is drawn as before afterwards.
  r.frame();
  EXPECT_EQ(r.gl.pixel(10, 10), quadrants(10, kH - 11, kW, kH));

  struct Case {
    int64_t w, h;
  } empty[] = {{0, 0}, {kW, 0}, {0, kH}};
  for (const Case& c : empty) {
    r.renderer->setScreenRect(HVDesktopRect{0, 0, c.w, c.h});
    r.settle();
    r.renderer->renderScreenshot(shot, 0, 0);
    EXPECT_FALSE(shot) << c.w << " x " << c.h;
    r.renderer->renderScreenshot(shot, 100, 100);
    EXPECT_FALSE(shot) << c.w << " x " << c.h;
  }
}

TEST_F(HVGLRendererTest, AtHalfZoomAndBackingScaleTwoTheScreenshotKeepsTheScreensSize) {
  r.renderer->setViewportFrame(2.0f, 1, 1, ZRect{{0, 0}, {kW / 2.0, kH / 2.0}});
  showScreen(kW * 2, kH * 2);  // fit: 80 / 320 = 0.25 ... set 0.5 below
  r.renderer->zoomFit(false, false, 0.5f);
  r.settle();
  ASSERT_FLOAT_EQ(r.renderer->zoomScale(), 0.5f);
  ZSmartPtr<ZBitmap> shot;
  r.renderer->renderScreenshot(shot, 0, 0);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->size().width, kW * 2);
  EXPECT_EQ(shot->size().height, kH * 2);
}

TEST_F(HVGLRendererTest, AnIdleSessionDrawsNothingAndAChangeDrawsOnce) {
  showScreen(kW, kH);
  EXPECT_FALSE(r.frame());
  ZSmartPtr<RFBFramebuffer> fb;
  layer->framebuffer(fb);
  const uint32_t red = rgba(255, 0, 0);
  {
    layer->lock();
    fb->fillRectColor(&red, ZIntRect{{5, 5}, {10, 10}});
    fb->addDirtyRect(ZIntRect{{5, 5}, {10, 10}});
    layer->unlock();
  }
  EXPECT_TRUE(r.frame());
  r.settle();
  EXPECT_EQ(r.gl.pixel(7, kH - 1 - 7), red);
  EXPECT_FALSE(r.frame());
  // Nor as time passes, frame after frame of a display link.
  int drawn = 0;
  for (int i = 0; i < 30; ++i) {
    clock.advance(1.0 / 60);
    drawn += r.frame();
  }
  EXPECT_EQ(drawn, 0);
  r.renderer->setRedrawAfterFrame(true);
  EXPECT_TRUE(r.frame());
}

TEST_F(HVGLRendererTest, WindowedModeKeepsZoomBoundsDropsOneFingerPansAndShadows) {
  showScreen(kW * 2, kH * 2);
  r.renderer->enterWindowedMode();
  r.renderer->setScreenRect(HVDesktopRect{0, 0, kW * 2, kH * 2});
  r.settle();
  // Unscaled in windowed mode.
  EXPECT_FLOAT_EQ(r.renderer->zoomScale(), 1.0f);
  const float minimum = r.renderer->minimumZoomScale();
  r.renderer->setMinimumZoomScale(0.1f);
  r.renderer->setMaximumZoomScale(9.0f);
  r.settle();
  EXPECT_FLOAT_EQ(r.renderer->minimumZoomScale(), minimum);
  EXPECT_NE(r.renderer->maximumZoomScale(), 9.0f);
  ZSmartPtr<HVGLLayer> side;
  HVGLLayer::forRecord(side, layer.get());
  ZSmartPtr<HVGLShadowSprite> shadow;
  if (side) side->shadowSprite(shadow);
  ASSERT_TRUE(shadow);
  EXPECT_FALSE(shadow->visibleNow());

  // A one-finger pan would scroll; it is dropped, and so is a pinch.
  const ZPoint before = r.renderer->screenTree()->contentOffsetValue();
  for (int32_t state : {kZGLEventBegan, kZGLEventChanged, kZGLEventEnded}) {
    ZSmartPtr<ZGLPanEvent> pan;
    ZGLPanEvent::create(pan, state, 1, 80, 60, 40, 40, 0, 0);
    r.renderer->handleEvent(pan);
  }
  r.settle();
  const ZPoint after = r.renderer->screenTree()->contentOffsetValue();
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
}

}  // namespace
