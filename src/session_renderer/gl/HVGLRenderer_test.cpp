// The session renderer's scene on a surfaceless EGL context (llvmpipe): the
// layers shown at the fit zoom, view points mapped to remote points, the
// screenshot, the zoom bounds of the screen layout and the screen modes.
#include "session_renderer/gl/HVGLRenderer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <cstring>
#include <cstdlib>
#include <limits>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"
#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "gl/widgets/ZGLButton.h"
#include "session_renderer/gl/HVGLAlert.h"
#include "session_renderer/gl/HVGLConnectionInfoPanel.h"
#include "foundation/ZDictionary.h"
#include "session_renderer/gl/HVGLLayer.h"
#include "session_renderer/gl/HVGLNotifier.h"
#include "support/gl/SessionImages.h"
#include "session_renderer/gl/HVGLReconnectScreen.h"
#include "session_renderer/gl/HVGLSpinner.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/gl/HVGLPanel.h"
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

// A view draws a frame when the session has work and stops once nothing
// changed; the frame that takes in a new layer must show its picture, or
// the session shows the background until the server draws again.
TEST_F(HVGLRendererTest, TheFrameThatTakesInALayerShowsItsPicture) {
  layer = hvgltest::pictureLayer(kW, kH, [](int64_t x, int64_t y) {
    return quadrants(x, y, kW, kH);
  });
  r.renderer->setScreenRect(HVDesktopRect{0, 0, kW, kH});
  r.renderer->addLayer(layer.get());
  ASSERT_TRUE(r.frame());
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      wrong += r.gl.pixel(x, kH - 1 - y) != quadrants(x, y, kW, kH);
  EXPECT_EQ(wrong, 0) << "pixels of the first frame";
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

// A session still connecting: the framebuffer holds drawing and marks but
// no complete picture yet. The view asks for frames at the display's rate;
// none is drawn until the picture is valid, and then it shows whole.
TEST_F(HVGLRendererTest, AnInvalidFramebufferDrawsNoFramesAndShowsOnceValid) {
  layer = hvgltest::pictureLayer(kW, kH, [](int64_t x, int64_t y) {
    return quadrants(x, y, kW, kH);
  });
  ZSmartPtr<RFBFramebuffer> fb;
  layer->framebuffer(fb);
  layer->lock();
  fb->setValidated(false);
  layer->unlock();
  r.renderer->setScreenRect(HVDesktopRect{0, 0, kW, kH});
  r.renderer->addLayer(layer.get());
  r.settle();
  int drawn = 0;
  for (int i = 0; i < 30; ++i) {
    clock.advance(1.0 / 60);
    drawn += r.frame();
    if (i == 10) {
      // More drawing before the picture is complete.
      const uint32_t red = rgba(255, 0, 0);
      layer->lock();
      fb->fillRectColor(&red, ZIntRect{{5, 5}, {10, 10}});
      fb->addDirtyRect(ZIntRect{{5, 5}, {10, 10}});
      layer->unlock();
    }
  }
  EXPECT_EQ(drawn, 0);

  layer->lock();
  fb->setValidated(true);
  layer->unlock();
  EXPECT_TRUE(r.frame());
  r.settle();
  const std::vector<uint8_t> shown = hvgltest::targetRows(r.gl);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool red = x >= 5 && x < 15 && y >= 5 && y < 15;
      uint32_t pixel = 0;
      std::memcpy(&pixel, &shown[static_cast<size_t>((y * kW + x) * 4)], 4);
      wrong += pixel != (red ? rgba(255, 0, 0) : quadrants(x, y, kW, kH));
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(r.frame());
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

// What the view hears on the renderer's lists.
class Listener : public ZObject {
 public:
  void edge(int32_t code) { edges.push_back(code); }
  void stepXPlus(int64_t x, int64_t y, int64_t n) { steps.push_back({x, y, n}); }
  void stepXMinus(int64_t x, int64_t y, int64_t n) { steps.push_back({x, y, -n}); }
  void alert(int32_t result) { alerts.push_back(result); }
  void hover(bool interactive) { hovers.push_back(interactive); }

  struct Step {
    int64_t x, y, n;
    bool operator==(const Step&) const = default;
  };
  std::vector<int32_t> edges;
  std::vector<Step> steps;
  std::vector<int32_t> alerts;
  std::vector<bool> hovers;
};

ZSmartPtr<ZString> text(const char* s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, s);
  return out;
}

TEST_F(HVGLRendererTest, TheReconnectTextShowsTheSpinnerOrThePictureAndNullHides) {
  showScreen(kW, kH);
  HVGLReconnectScreen* screen = r.renderer->reconnectScreen();
  ASSERT_NE(screen, nullptr);
  struct Case {
    const char* text;
    bool reconnecting;
    bool shown, spinner, picture;
  } cases[] = {
      {"Reconnecting", true, true, true, false},
      {"The display sleeps", false, true, false, true},
      {nullptr, true, false, false, true},  // hidden; the rest stays
      {"", false, true, false, true},
      {nullptr, false, false, false, true},
  };
  for (const Case& c : cases) {
    r.renderer->setReconnectText(c.text ? text(c.text).get() : nullptr, c.reconnecting);
    r.settle();
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(screen->visibleNow(), c.shown);
    EXPECT_EQ(screen->spinner()->visibleNow(), c.spinner);
    EXPECT_EQ(screen->image()->visibleNow(), c.picture);
  }
}

TEST_F(HVGLRendererTest, EdgePullsReachTheViewOnceOutsideObserveMode) {
  showScreen(kW, kH);
  ZSmartPtr<Listener> view(new Listener());
  r.renderer->edgePullListeners.add(newSelector(view.get(), &Listener::edge));
  HVGLScrollRenderer* tree = r.renderer->screenTree();
  // Observe mode (the start) ignores them.
  tree->setPulledEdge(kHVGLEdgeTop);
  r.renderer->edgePulled(kHVGLEdgeTop);
  EXPECT_TRUE(view->edges.empty());
  r.renderer->setObserveMode(false);
  r.renderer->edgePulled(5);
  EXPECT_TRUE(view->edges.empty());
  EXPECT_EQ(tree->pulledEdge(), kHVGLEdgeTop);
  for (int32_t edge : {kHVGLEdgeLeft, kHVGLEdgeRight, kHVGLEdgeBottom, kHVGLEdgeTop}) {
    tree->setPulledEdge(kHVGLEdgeNone);
    tree->setPulledEdge(edge);
    r.renderer->edgePulled(edge);
    EXPECT_EQ(tree->pulledEdge(), kHVGLEdgeNone);
  }
  EXPECT_EQ(view->edges, (std::vector<int32_t>{1, 2, 3, 0}));
}

TEST_F(HVGLRendererTest, ATwoFingerPanBecomesScrollStepsFromWhereItBegan) {
  showScreen(kW * 2, kH * 2);  // zoom 0.5
  ZSmartPtr<Listener> view(new Listener());
  r.renderer->stepXPlusListeners.add(newSelector(view.get(), &Listener::stepXPlus));
  r.renderer->stepXMinusListeners.add(newSelector(view.get(), &Listener::stepXMinus));
  auto pan = [&](int32_t state, double tx) {
    ZSmartPtr<ZGLPanEvent> e;
    ZGLPanEvent::create(e, state, 2, 80, 60, tx, 0, 0, 0);
    r.renderer->twoFingerPan(e);
  };
  pan(kZGLEventBegan, 0);  // the centre: remote (160, 120)
  pan(kZGLEventChanged, 17.5);  // 35 remote pixels: 3 steps of 10
  pan(kZGLEventChanged, 12.5);  // 25: back by 5, not a step
  pan(kZGLEventChanged, -7.5);  // -15: back by 45, 4 steps
  pan(kZGLEventEnded, 100);
  EXPECT_EQ(view->steps, (std::vector<Listener::Step>{{160, 120, 3}, {160, 120, -4}}));
}

TEST_F(HVGLRendererTest, TwoAlertsAreOneAlertShownTwiceAndItsAnswerReachesTheView) {
  showScreen(kW, kH);
  ZSmartPtr<Listener> view(new Listener());
  r.renderer->alertButtonListeners.add(newSelector(view.get(), &Listener::alert));
  r.renderer->showAlert(text("First"), text("OK"), nullptr, -1);
  HVGLAlert* first = r.renderer->alert();
  ASSERT_NE(first, nullptr);
  r.renderer->showAlert(text("Second"), text("OK"), nullptr, -1);
  r.settle();
  EXPECT_EQ(r.renderer->alert(), first);
  int alerts = 0;
  ZMutableArray* children = r.renderer->overlayTree()->childrenNow();
  for (uint64_t i = 0; i < children->count(); ++i)
    alerts += zCast<HVGLAlert>(children->objectAtIndexUnretained(i)) != nullptr;
  EXPECT_EQ(alerts, 1);
  ASSERT_NE(first->closeButton(), nullptr);
  first->closeButton()->m_actionEvents.invoke(first->closeButton());
  EXPECT_EQ(view->alerts, (std::vector<int32_t>{HVGLAlert::kClosed}));
}

// What the view hears and whether another thread could take the render
// manager's lock at that moment: the view's answers ask the session for its
// state, whose lock a protocol thread holds while it waits for the
// manager's lock to hand over a new screen size.
class LockProbe : public ZObject {
 public:
  explicit LockProbe(ZGLRenderManager* manager) : m_manager(manager) {}
  void scale(double value) {
    scales.push_back(value);
    free.push_back(lockFreeElsewhere());
  }
  void alert(int32_t result) {
    alerts.push_back(result);
    free.push_back(lockFreeElsewhere());
  }
  std::vector<double> scales;
  std::vector<int32_t> alerts;
  std::vector<bool> free;

 private:
  bool lockFreeElsewhere() {
    pthread_mutex_t* lock = m_manager->mutex();
    return std::async(std::launch::async, [lock] {
             if (pthread_mutex_trylock(lock) != 0) return false;
             pthread_mutex_unlock(lock);
             return true;
           }).get();
  }
  ZGLRenderManager* m_manager;
};

TEST_F(HVGLRendererTest, WhatAFrameReportsReachesTheViewWithTheManagersLockFree) {
  showScreen(kW, kH);
  ZSmartPtr<LockProbe> view(new LockProbe(r.renderer->renderManager()));
  r.renderer->scaleListeners.add(newSelector(view.get(), &LockProbe::scale));
  r.renderer->alertButtonListeners.add(newSelector(view.get(), &LockProbe::alert));
  r.renderer->setLiveResize(true, false);
  // A screen twice the view's size is fitted by the frame's layout.
  r.renderer->setScreenRect(HVDesktopRect{0, 0, kW * 2, kH * 2});
  r.settle();
  EXPECT_EQ(view->scales, (std::vector<double>{0.5}));
  // An alert nobody answers fades out inside a frame (the pointer away
  // from it: an alert under the pointer stays).
  ZSmartPtr<ZGLMouseEvent> away;
  ZGLMouseEvent::createMoved(away, kW - 1, kH - 1);
  r.renderer->renderManager()->dispatchEvent(away.get());
  r.renderer->showAlert(text("Gone soon"), nullptr, nullptr, 0.5);
  for (int i = 0; i < 20 && view->alerts.empty(); ++i) {
    clock.advance(0.1);
    r.frame();
  }
  EXPECT_EQ(view->alerts, (std::vector<int32_t>{HVGLAlert::kFadedOut}));
  EXPECT_EQ(view->free, (std::vector<bool>{true, true}));
  r.renderer->scaleListeners.removeFromSelectorList(view.get());
  r.renderer->alertButtonListeners.removeFromSelectorList(view.get());
}

TEST_F(HVGLRendererTest, HoverTellsTheViewWhenThePointerEntersOrLeavesAControl) {
  showScreen(kW, kH);
  ZSmartPtr<Listener> view(new Listener());
  r.renderer->controlHoverListeners.add(newSelector(view.get(), &Listener::hover));
  auto& hover = r.renderer->renderManager()->hoverChangedListeners();
  ZGLSceneObject* copy = r.renderer->connectionInfoPanel()->button();
  ASSERT_NE(copy, nullptr);
  ZGLSceneObject* layers = r.renderer->layerHolder();
  hover.invoke(nullptr, copy);
  hover.invoke(copy, r.renderer->connectionInfoPanel());  // still interactive
  hover.invoke(r.renderer->connectionInfoPanel(), layers);
  hover.invoke(layers, nullptr);
  EXPECT_EQ(view->hovers, (std::vector<bool>{true, false}));
}

TEST_F(HVGLRendererTest, TheRemoteCursorIsDrawnAtItsPlaceButNotInTheScreenshot) {
  showScreen(kW, kH);
  // A 5 x 5 white cursor whose hot spot is its centre.
  ZSmartPtr<ZBitmapGeneric> image;
  ZBitmapGeneric::create(image, kZBitmapFormatRGBA32);
  ASSERT_EQ(image->setSize(5, 5), kZResultOK);
  for (int64_t y = 0; y < 5; ++y) std::fill_n(image->rowPointer(y), 5 * 4, uint8_t{255});
  r.renderer->setCursorImage(image, 2, 2);
  r.renderer->setCursorScale(1.0f);
  r.renderer->setRemoteCursorPosition(30, 40, false);
  r.settle();
  const uint32_t white = rgba(255, 255, 255);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      EXPECT_EQ(r.gl.pixel(30 + dx, kH - 1 - (40 + dy)), white) << dx << "," << dy;
  EXPECT_EQ(r.gl.pixel(30 + 3, kH - 1 - 40), quadrants(33, 40, kW, kH));
  ZSmartPtr<ZBitmap> shot;
  r.renderer->renderScreenshot(shot, 0, 0);
  ASSERT_TRUE(shot);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(shot->rowPointer(40) + 30 * 4),
            quadrants(30, 40, kW, kH));

  r.renderer->hideLocalCursor();
  r.settle();
  EXPECT_EQ(r.gl.pixel(30, kH - 1 - 40), quadrants(30, 40, kW, kH));
}

TEST_F(HVGLRendererTest, ZoomToFitAnimatesOverAQuarterSecondOrJumps) {
  showScreen(kW * 2, kH * 2);  // fit 0.5
  HVGLScrollRenderer* tree = r.renderer->screenTree();
  r.renderer->zoomFit(true, false, 1.0f);
  r.frame();
  clock.advance(0.1);
  r.frame();
  EXPECT_GT(tree->zoomScaleNow(), 0.5f);
  EXPECT_LT(tree->zoomScaleNow(), 1.0f);
  clock.advance(0.2);
  r.settle();
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 1.0f);
  r.renderer->zoomFit(false, false, 0.5f);
  r.frame();
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 0.5f);
}

// A protocol thread may still call the session face while the view cleans
// the renderer up: it finds the scene or nothing, never a freed one.
TEST_F(HVGLRendererTest, TheSessionFaceMeetsCleanUpSafely) {
  showScreen(kW, kH);
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::thread protocol([&] {
    while (!stop) {
      r.renderer->setScreenRect(HVDesktopRect{0, 0, kW, kH});
      ZSmartPtr<ZArray> list;
      r.renderer->layers(list);
      r.renderer->logicalRect();
      r.renderer->setLayersUseAlpha(false);
      r.renderer->contextStatus();
      ++calls;
    }
  });
  while (calls < 50) std::this_thread::yield();
  r.renderer->cleanup();
  const int after = calls + 50;
  while (calls < after) std::this_thread::yield();
  stop = true;
  protocol.join();
  ZSmartPtr<ZArray> list;
  r.renderer->layers(list);
  EXPECT_FALSE(list);
  EXPECT_EQ(r.renderer->logicalRect().width, 0);
  EXPECT_EQ(r.renderer->contextStatus(), -1);
}

// The whole scene as a person sees it: the remote screen, the cursor, a
// notifier and the connection-information panel (kept as a PNG with
// WZ_RENDERER_SCENE_PNG set).
// The recording indicator shows in the top-right corner once made
// visible (it fades in from nothing) and goes when hidden.
TEST_F(HVGLRendererTest, TheRecordingIndicatorShowsInTheCornerUntilHidden) {
  showScreen(kW, kH);
  ZSmartPtr<ZBitmapGeneric> dot;
  ZBitmapGeneric::create(dot, kZBitmapFormatRGBA32);
  ASSERT_EQ(dot->setSize(16, 16), kZResultOK);
  const uint32_t red = rgba(255, 0, 0);
  for (int64_t y = 0; y < 16; ++y)
    for (int64_t x = 0; x < 16; ++x) std::memcpy(dot->rowPointer(y) + x * 4, &red, 4);
  r.renderer->setRecordingImage(dot);
  r.settle();
  const std::vector<uint8_t> plain = hvgltest::targetRows(r.gl);
  // Red pixels in the top-right quarter of the view, rows top first.
  auto redInCorner = [&](const std::vector<uint8_t>& rows) {
    int count = 0;
    for (int y = 0; y < kH / 2; ++y)
      for (int x = kW / 2; x < kW; ++x) {
        const uint8_t* p = &rows[(static_cast<size_t>(y) * kW + x) * 4];
        count += p[0] > 200 && p[1] < 60 && p[2] < 60;
      }
    return count;
  };
  const int before = redInCorner(plain);

  r.renderer->setRecordingVisible(true);
  for (int i = 0; i < 30; ++i) {
    clock.advance(1.0 / 30);
    r.frame();
  }
  EXPECT_GE(redInCorner(hvgltest::targetRows(r.gl)) - before, 16 * 16 * 3 / 4)
      << "the indicator does not show";

  r.renderer->setRecordingVisible(false);
  for (int i = 0; i < 5; ++i) {
    clock.advance(1.0 / 30);
    r.frame();
  }
  EXPECT_EQ(redInCorner(hvgltest::targetRows(r.gl)), before);
}

TEST_F(HVGLRendererTest, ThePlaybackPanelSitsCentredAtTheBottomAndAReplacementTakesItsPlace) {
  struct Case {
    double ownWidth;
    double x, width;
  } cases[] = {
      {100, 30, 100},      // narrower than the view: centred, its own width
      {kW, 16, kW - 32.0},  // as wide as the view: a margin on each side
  };
  ZSmartPtr<HVGLPanel> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ownWidth);
    ZSmartPtr<HVGLPanel> panel;
    HVGLPanel::create(panel, r.renderer->renderManager());
    panel->setFrame(ZRect{{0, 0}, {c.ownWidth, 20}});
    r.renderer->setPlayerPanel(panel.get());
    r.settle();
    const ZRect placed = panel->frame();
    EXPECT_EQ(placed.origin.x, c.x);
    EXPECT_EQ(placed.origin.y, 16);
    EXPECT_EQ(placed.size.width, c.width);
    EXPECT_EQ(placed.size.height, 20);
    EXPECT_EQ(panel->parent(), r.renderer->overlayTree());
    if (previous) EXPECT_EQ(previous->parent(), nullptr) << "the old panel stayed in the scene";
    previous = panel;
  }
  r.renderer->setPlayerPanel(nullptr);
  r.settle();
  EXPECT_EQ(previous->parent(), nullptr);
}

TEST(HVGLRendererSceneTest, OverlaysDrawAboveTheRemoteScreen) {
  wztest::TestClock clock;
  constexpr int kSceneW = 480, kSceneH = 300;
  hvgltest::RendererOnEGL r(kSceneW, kSceneH);
  ASSERT_TRUE(r.start());
  auto layer = hvgltest::pictureLayer(kSceneW, kSceneH, [](int64_t x, int64_t y) {
    return quadrants(x, y, kSceneW, kSceneH);
  });
  r.renderer->setScreenRect(HVDesktopRect{0, 0, kSceneW, kSceneH});
  r.renderer->addLayer(layer.get());
  r.settle();
  std::vector<uint8_t> plain = hvgltest::targetRows(r.gl);

  ZSmartPtr<ZBitmapGeneric> arrow;
  ZBitmapGeneric::create(arrow, kZBitmapFormatRGBA32);
  ASSERT_EQ(arrow->setSize(12, 18), kZResultOK);
  for (int64_t y = 0; y < 18; ++y)
    for (int64_t x = 0; x < 12; ++x) {
      const bool inside = x <= y * 2 / 3;
      const bool edge = inside && (x == 0 || x == y * 2 / 3 || y == 17);
      const uint32_t c = !inside ? 0 : edge ? rgba(0, 0, 0) : rgba(255, 255, 255);
      std::memcpy(arrow->rowPointer(y) + x * 4, &c, 4);
    }
  r.renderer->setCursorImage(arrow, 0, 0);
  r.renderer->setCursorScale(1.0f);
  r.renderer->setRemoteCursorPosition(300, 200, false);
  // What the views pass: a bubble and a corner for the notifier, a bubble
  // behind the panel.
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  style->setObjectForKey(wztest::bubbleImage().get(), text("background").get());
  ZSmartPtr<ZNumber> topLeft;
  ZNumber::numberWithInt(topLeft, HVGLNotifier::kTopLeft);
  style->setObjectForKey(topLeft.get(), text("position").get());
  r.renderer->showNotifier(text("Clipboard sent to the remote computer"), style, 0, 10, 0.5);
  r.renderer->setConnectionInfoPanelImages(wztest::bubbleImage(48).get(), nullptr, nullptr,
                                           nullptr);
  r.renderer->showConnectionInfoPanel(wztest::displaySleepImage().get(), text("build-server"),
                                      text("VNC, 1920 x 1080"), text("Encrypted with TLS 1.3"));
  for (int i = 0; i < 60; ++i) {
    clock.advance(1.0 / 30);
    r.frame();
  }
  std::vector<uint8_t> shown = hvgltest::targetRows(r.gl);
  size_t changed = 0;
  for (size_t i = 0; i < shown.size(); i += 4) changed += std::memcmp(&shown[i], &plain[i], 3) != 0;
  // The overlays and the cursor cover some of the screen, not all of it.
  EXPECT_GT(changed, 1000u);
  EXPECT_LT(changed, shown.size() / 4 / 2);
  if (const char* path = std::getenv("WZ_RENDERER_SCENE_PNG"))
    EXPECT_TRUE(hvgltest::writePNG(path, shown.data(), kSceneW, kSceneH));
}

}  // namespace
