// The session's screen scroll tree in a real scene (EGL surfaceless,
// llvmpipe, a test clock): the update mask delivered once per frame, where
// content lands for each screen mode, zoom and offset, edge auto-scroll,
// the dock pull at the edges, the filtering choice and the routing of input
// to the delegate. A picture of a zoomed, scrolled screen with its cursor
// and a pulled dock is kept as a PNG when WZ_SCROLL_PNG names a file.
#include "session_renderer/gl/HVGLScrollRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLCursor.h"
#include "session_renderer/gl/HVGLDock.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLScrollRendererDelegate.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/TestClock.h"
#include "support/gl/GLRenderingTest.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

using wztest::rgba;

// Keeps what the tree tells it; with a holder it updates and filters the
// layers as the session renderer does.
class RecordingDelegate : public ZObject, public HVGLScrollRendererDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(RecordingDelegate, ZObject, HVGLScrollRendererDelegate)

 public:
  // Each call is kept as one string, a verb and a point, in the order it came. The tests compare
  // these strings exactly, so changing a verb or the spacing here breaks their expectations.
  void pointerMoved(const ZPoint& p) override { calls.push_back("moved " + at(p)); }
  ZIntPoint pointerButton(const ZPoint& p, int32_t button, bool pressed, bool physical) override {
    calls.push_back("button " + std::to_string(button) + (pressed ? " down " : " up ") + at(p) +
                    (physical ? " physical" : ""));
    // The answer is always the remote origin, so a test using this delegate says nothing about how
    // the tree uses the mapped point.
    return ZIntPoint{};
  }
  // The delta is dropped here and in magnify; just the kind of call and its place are recorded.
  void scrollWheel(const ZPoint& p, float) override { calls.push_back("wheel " + at(p)); }
  void magnify(const ZPoint& p, float) override { calls.push_back("magnify " + at(p)); }
  void draggingChanged(bool, int64_t) override { calls.push_back("dragging"); }
  void singleTap(const ZPoint& p) override { calls.push_back("tap " + at(p)); }
  void twoFingerTap(const ZPoint& p) override { calls.push_back("two-finger tap " + at(p)); }
  void doubleTap(const ZPoint& p) override { calls.push_back("double tap " + at(p)); }
  void edgePulled(int32_t edge) override { calls.push_back("edge " + std::to_string(edge)); }
  void zoomEnded(float zoom) override {
    calls.push_back("zoom ended");
    lastZoom = zoom;
  }
  void twoFingerPan(ZGLPanEvent*) override { calls.push_back("two-finger pan"); }
  void tabletPoint(ZGLTabletPointEvent* e) override {
    calls.push_back("tablet " + at(e->location()));
  }
  void tabletProximity(ZGLTabletProximityEvent*) override { calls.push_back("proximity"); }
  // Every choice is kept in order, and a test can read the last one as the choice in force. With a
  // holder set, the choice is passed on so the picture is filtered as asked.
  void setLayerFiltering(bool smooth) override {
    filtering.push_back(smooth);
    if (holder) holder->setLayerFiltering(smooth);
  }
  // The mask is recorded before the layers are touched, so it is exactly what the tree delivered.
  // Layers are updated when a holder is set, the layers bit is in the mask and some layer needs
  // it; the further bits that updateLayers reports are discarded.
  void layoutForUpdateMask(const ZRect& rect, uint32_t mask) override {
    masks.push_back(mask);
    viewRect = rect;
    if (holder && (mask & kHVGLUpdateLayers) && holder->anyLayerNeedsUpdate()) {
      uint32_t more = 0;
      holder->updateLayers(&more);
    }
  }

  // The casts cut towards zero: 12.9 gives "12" and -0.5 gives "0". Tests that compare these
  // strings therefore use whole coordinates.
  static std::string at(const ZPoint& p) {
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
  }
  std::vector<std::string> calls;
  std::vector<uint32_t> masks;
  std::vector<bool> filtering;
  ZRect viewRect;
  float lastZoom = 0;
  // A plain pointer that owns nothing. While it is null, which it is in the fixture tests, the
  // delegate only records. Whoever sets it must keep the holder alive for as long as frames are
  // drawn.
  HVGLLayerHolder* holder = nullptr;
};

Z_CLASS_NAME_DEF(RecordingDelegate);

// Rows are found through rowBytes, not w * 4, because a bitmap may pad its rows. The 32-bit write
// per pixel relies on the four-byte RGBA32 format chosen here.
ZSmartPtr<ZBitmapGeneric> solidImage(int64_t w, int64_t h, uint32_t color) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      *reinterpret_cast<uint32_t*>(bitmap->pixels() + y * bitmap->rowBytes() + x * 4) = color;
  return bitmap;
}

// The window's view rectangle, as the session renderer sets it: trees that
// draw into the window take their viewport from it.
void setViewRect(ZGLRenderManager* manager, const ZRect& rect) {
  // The frame goes to any root renderer, the view rectangle only to one that is an
  // MGLRootRenderer; with another kind the cast gives null and the second step is skipped.
  manager->rootRenderer()->setFrame(rect);
  if (auto* root = zCast<MGLRootRenderer>(manager->rootRenderer())) root->setViewRect(rect);
}

// Posts a marker to the main thread and runs the loop until the marker has run. Work that was
// posted earlier, such as the tree's calls to its delegate, gets its turn on the way.
void drainMainLoop() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

// A 1000 x 800 view (the root's rectangle: the tree draws into the window)
// over a 2000 x 1600 remote screen, offset at its centre, zoom 1.
class HVGLScrollRendererTest : public wztest::GLRenderingTest<> {
 protected:
  // At zoom 1 the view shows half of the 2000 x 1600 content each way. Keeping it filled limits
  // the offset, which is the content point at the view's centre, to 500..1500 by 400..1200; the
  // dock tests build on these numbers.
  static constexpr double kW = 1000, kH = 800;

  // The base class goes first because it makes the manager that everything here is created with.
  // The delegate, frame and content are set before the tree is added, so the first frame, drawn by
  // the closing step(), already delivers its mask to the delegate.
  void SetUp() override {
    GLRenderingTest::SetUp();
    setViewRect(manager.get(), ZRect{{0, 0}, {kW, kH}});
    delegate = new RecordingDelegate();
    HVGLScrollRenderer::create(screen, manager.get());
    screen->setClearMask(0);
    screen->setOwnTarget(false);
    screen->setDelegate(delegate.get());
    screen->setFrame(ZRect{{0, 0}, {kW, kH}});
    screen->setContentRect(ZRect{{0, 0}, {2000, 1600}});
    screen->setContentOffset(ZPoint{1000, 800});
    // The probe draws nothing of interest. It is a child of the tree only so that onScreen can
    // read the matrix the tree gives its children.
    ZGLSprite::create(probe, manager.get());
    screen->addChild(probe.get());
    manager->addRenderTree(screen.get());
    step();
  }

  // The delegate is detached before the base class takes the renderer down. The drain comes last,
  // so work still posted to the main thread runs here and not during the next test.
  void TearDown() override {
    screen->setDelegate(nullptr);
    GLRenderingTest::TearDown();
    drainMainLoop();
  }

  // One frame, dt seconds after the last.
  void step(double dt = 1.0 / 60) {
    // The clock moves before the frame is drawn, so the frame sees the new time and animations
    // advance by dt.
    clock.advance(dt);
    frame();
  }

  // Where a content point shows in the view, through the children's matrix.
  ZPoint onScreen(const ZPoint& p) const {
    // The fourth component is 1 so that the matrix's translation counts as well as its scale. The
    // matrix is the one left by the last frame, hence a step() is needed between a change and this
    // call.
    ZGLVector4 v{static_cast<float>(p.x), static_cast<float>(p.y), 0, 1};
    ZGLMatrix4::transformPoint(probe->worldMatrix(), v);
    return ZPoint{v.x, v.y};
  }

  // A missing value, or one of another type, gives (-12345, -12345). A failed lookup therefore
  // fails the comparison and cannot pass for a zero point.
  ZPoint appliedPoint(uint32_t key) const {
    ZSmartPtr<ZObject> value;
    screen->getProperty(value, key);
    auto* p = zCast<ZGLZPointValue>(value.get());
    return p ? p->point() : ZPoint{-12345, -12345};
  }

  // For kMoved the button and pressed arguments are ignored. The event goes straight to the tree
  // and no frame is drawn, so effects that belong to a frame show only after step().
  void mouse(int32_t kind, int32_t button, bool pressed, double x, double y) {
    ZSmartPtr<ZGLMouseEvent> e;
    if (kind == ZGLMouseEvent::kMoved)
      ZGLMouseEvent::createMoved(e, x, y);
    else
      ZGLMouseEvent::createButton(e, button, pressed, x, y);
    screen->handleMouse(e.get());
  }

  // The hover event carries the point (0, 0) each time; tests that care where the pointer is send
  // a mouse move first.
  void hover(int32_t state) {
    ZSmartPtr<ZGLHoverEvent> e;
    ZGLHoverEvent::create(e, state, 0, 0);
    screen->handleHiLevel(e.get());
  }

  wztest::TestClock clock;
  ZSmartPtr<RecordingDelegate> delegate;
  ZSmartPtr<HVGLScrollRenderer> screen;
  ZSmartPtr<ZGLSprite> probe;
};

TEST_F(HVGLScrollRendererTest, TheUpdateMaskReachesTheDelegateOncePerFrame) {
  // The first frame lays out everything the new bounds touch.
  ASSERT_FALSE(delegate->masks.empty());
  // Only the bits of 0x13FF are compared, so the first frame may ask for more. front() is the mask
  // of the frame drawn in SetUp.
  EXPECT_EQ(delegate->masks.front() & 0x13FFu, 0x13FFu);
  EXPECT_EQ(delegate->viewRect.size.width, kW);
  EXPECT_EQ(delegate->viewRect.size.height, kH);
  // One more frame uses up whatever is left from setting up, so that the first case below really
  // starts with nothing requested.
  step();

  struct Case {
    const char* what;
    std::function<void()> change;
    uint32_t mask;
  };
  // The cases run in this order on one tree and each starts from the state the last one left. The
  // frame shrinks to 900 x 700 so that going back to 1000 x 800 is a real change. The bit 0x1000
  // is present even when nothing changed; requests are or-ed to it, so 0x8 and 0x10 give 0x1018,
  // and keeping the zoom adds 0x2000 to 0x13FF.
  const Case cases[] = {
      {"nothing", [] {}, 0x1000},
      {"two requests",
       [&] {
         screen->addToUpdateMask(0x8);
         screen->addToUpdateMask(0x10);
       },
       0x1018},
      {"super zoom", [&] { screen->setSuperZoomEnabled(true); }, 0x1001},
      {"focus settings", [&] { screen->setFocusSettings(0.5f, true); }, 0x1800},
      {"new bounds", [&] { screen->setFrame(ZRect{{0, 0}, {900, 700}}); }, 0x13FF},
      {"new bounds keeping the zoom",
       [&] {
         screen->setKeepZoomOnResize(true);
         screen->setFrame(ZRect{{0, 0}, {kW, kH}});
       },
       0x33FF},
  };
  for (const Case& c : cases) {
    delegate->masks.clear();
    c.change();
    step();
    // Exactly one delivery is required, also for the case with two requests: they must be merged
    // and not delivered one by one.
    ASSERT_EQ(delegate->masks.size(), 1u) << c.what;
    EXPECT_EQ(delegate->masks[0], c.mask) << c.what;
  }
  // Two further frames have passed since the focus case, so this also shows that the settings
  // outlive the frame that reported them.
  EXPECT_EQ(screen->focusDurationNow(), 0.5f);
  EXPECT_TRUE(screen->focusNotifyNow());
  // Resetting them here adds nothing to the mask.
  screen->setFocusDurationNow(0);
  screen->setFocusNotifyNow(false);
  ZSmartPtr<HVGLFocusSettings> focus;
  screen->focusSettings(focus);
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->duration(), 0.0f);
  delegate->masks.clear();
  step();
  ASSERT_EQ(delegate->masks.size(), 1u);
  EXPECT_EQ(delegate->masks[0], 0x1000u);
  // The mask can still be read after the frame and equals the one just delivered.
  EXPECT_EQ(screen->updateMaskNow(), 0x1000u);
}

TEST_F(HVGLScrollRendererTest, APulledEdgeStaysUntilItIsReset) {
  // Pairs of the value applied and the edge then held. After 1, applying 3 leaves 1 in place;
  // after 0 the edge is free, so 3 is taken and then 4 is refused. Only 0 lets go of an edge.
  const int32_t applied[][2] = {{1, 1}, {3, 1}, {0, 0}, {3, 3}, {4, 3}, {0, 0}};
  for (const auto& a : applied) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, a[0]);
    manager->setPropertyLocked(screen.get(), n.get(), kHVGLScrollKeyPulledEdge);
    EXPECT_EQ(screen->pulledEdgeNow(), a[1]) << "applying " << a[0];
  }
}

// Content point -> view point for each screen mode, zoom and offset.
TEST_F(HVGLScrollRendererTest, ContentLandsWhereTheModeZoomAndOffsetPutIt) {
  // Two content points are checked per case because one alone could land correctly with a wrong
  // scale: the point at the offset sits at the view's centre at any zoom.
  struct Case {
    const char* what;
    int32_t mode;
    ZRect content;
    float zoom;
    ZPoint offset;
    bool pixelAlign;
    ZPoint content1, view1, content2, view2;
  };
  const ZRect screen2k{{0, 0}, {2000, 1600}};
  // In mode 0 the view point is (content - offset) * zoom + (500, 400). At 200 %, (1244, 577)
  // gives 10 * 2 + 500 = 520 and 10 * 2 + 400 = 420. With alignment, content (1000, 800) under
  // offset (1000.25, 800.75) falls at (499.75, 399.25) and is rounded to (500, 399). Mode 2 scales
  // each axis alone, 1000 / 4000 and 800 / 800. In mode 3 the content's top, 600, meets the view's
  // top, 800, which adds 200 to y.
  const Case cases[] = {
      {"fit", 0, screen2k, 0.5f, {1000, 800}, true, {0, 0}, {0, 0}, {2000, 1600}, {1000, 800}},
      {"1:1 at the bottom left edge", 0, screen2k, 1.0f, {500, 400}, true,
       {0, 0}, {0, 0}, {500, 400}, {500, 400}},
      {"1:1 at the top right edge", 0, screen2k, 1.0f, {1500, 1200}, true,
       {2000, 1600}, {1000, 800}, {1500, 1200}, {500, 400}},
      {"centred on a point at 200 %", 0, screen2k, 2.0f, {1234, 567}, true,
       {1234, 567}, {500, 400}, {1244, 577}, {520, 420}},
      {"half-point offset aligned", 0, screen2k, 1.0f, {1000.25, 800.75}, true,
       {1000, 800}, {500, 399}, {1010, 810}, {510, 409}},
      {"half-point offset unaligned", 0, screen2k, 1.0f, {1000.25, 800.75}, false,
       {1000.25, 800.75}, {500, 400}, {1010.25, 810.75}, {510, 410}},
      {"stretched, whatever the zoom", 2, {{0, 0}, {4000, 800}}, 3.0f, {2000, 400}, true,
       {0, 0}, {0, 0}, {4000, 800}, {1000, 800}},
      {"windowed from the top left", 3, {{0, 0}, {800, 600}}, 1.0f, {0, 0}, true,
       {0, 600}, {0, 800}, {800, 0}, {800, 200}},
  };
  for (const Case& c : cases) {
    screen->setScreenMode(c.mode);
    screen->setContentRect(c.content);
    // The bounds are widened before the zoom is set, so that none of the zooms used here, 0.5 to
    // 3, is held to a narrower limit.
    screen->setMinimumZoomScale(0.1f);
    screen->setMaximumZoomScale(10.0f);
    ZSmartPtr<ZNumber> zoom;
    ZNumber::numberWithFloat(zoom, c.zoom);
    screen->setProperty(zoom.get(), kZGLScrollKeyZoomScale);
    screen->setContentOffset(c.offset);
    screen->m_pixelAlign = c.pixelAlign;
    screen->beginDragging();  // holds the offset where it is put
    step();
    step();
    for (auto [content, view] : {std::pair{c.content1, c.view1}, {c.content2, c.view2}}) {
      const ZPoint shown = onScreen(content);
      // The matrix works in floats, so the points are compared with a small tolerance and not
      // exactly.
      EXPECT_NEAR(shown.x, view.x, 1e-3) << c.what << " x of " << content.x;
      EXPECT_NEAR(shown.y, view.y, 1e-3) << c.what << " y of " << content.y;
    }
    // Closes the drag opened in this round, so the next case starts without one.
    screen->endDragging();
  }
}

TEST_F(HVGLScrollRendererTest, LayersArePointSampledAtWholeZooms) {
  struct Case {
    float zoom;
    bool smooth;
  };
  // Zoom 1.999 must count as fractional although it is close to 2, and 0.5 is smooth although it
  // halves exactly. The first case sets the zoom the tree already has, and the choice must still
  // be delivered in that frame.
  const Case cases[] = {{1.0f, false}, {2.0f, false}, {1.999f, true}, {0.5f, true}};
  for (const Case& c : cases) {
    ZSmartPtr<ZNumber> zoom;
    ZNumber::numberWithFloat(zoom, c.zoom);
    screen->setProperty(zoom.get(), kZGLScrollKeyZoomScale);
    delegate->filtering.clear();
    step();
    ASSERT_FALSE(delegate->filtering.empty()) << c.zoom;
    EXPECT_EQ(delegate->filtering.back(), c.smooth) << c.zoom;
  }
}

TEST_F(HVGLScrollRendererTest, DragVelocitiesAreCleanedBeforeTheDrag) {
  struct Case {
    ZPoint in, stored;  // stored: (-w.x, w.y) at zoom 1
  };
  // Each axis is treated alone. A speed below 50 becomes 0, so -20 and -49.9 vanish while exactly
  // 50 stays; a speed beyond 3000 is held to it, so 5000 becomes 3000 and -4000 becomes -3000. The
  // x sign is then turned, which makes -4000 come out as +3000.
  const Case cases[] = {
      {{-20, 5000}, {0, 3000}},
      {{60, -49.9}, {-60, 0}},
      {{-4000, 100}, {3000, 100}},
      {{50, -3000}, {-50, -3000}},
  };
  screen->beginDragging();
  EXPECT_FALSE(screen->edgeAutoScrollAllowed());
  for (const Case& c : cases) {
    // The movement is zero, so only the velocity is under test. It can be read back at once, with
    // no frame between.
    screen->dragBy(ZPoint{}, c.in);
    const ZPoint v = appliedPoint(kZGLScrollKeyVelocity);
    // A dropped x is turned from 0 to -0.0. Adding 0.0 makes it plain zero, which matters only for
    // how a failure prints, as the two compare equal.
    EXPECT_EQ(v.x + 0.0, c.stored.x) << c.in.x << "," << c.in.y;
    EXPECT_EQ(v.y + 0.0, c.stored.y) << c.in.x << "," << c.in.y;
  }
  screen->endDragging();
  EXPECT_TRUE(screen->edgeAutoScrollAllowed());
}

// At (30, 30) the pointer lies in the bottom and the left zone: a step of
// (15, -15) view points, (-30, -30) content points at zoom 0.5, until the
// offset meets the content's corner.
TEST_F(HVGLScrollRendererTest, ThePointerNearAnEdgeScrollsTheViewThatWay) {
  // At zoom 0.5 the view covers 2000 x 1600 content points, so this larger screen leaves the
  // offset room from 1000 to 3000 and from 800 to 2400, with (2000, 1600) in the middle.
  screen->setContentRect(ZRect{{0, 0}, {4000, 3200}});
  screen->setContentOffset(ZPoint{2000, 1600});
  ZSmartPtr<ZNumber> zoom;
  ZNumber::numberWithFloat(zoom, 0.5f);
  screen->setProperty(zoom.get(), kZGLScrollKeyZoomScale);
  screen->setEdgeAutoScroll(true);
  screen->setObserveMode(false);
  mouse(ZGLMouseEvent::kMoved, 0, false, 30, 30);
  step();
  // Not hovering yet: the step is known but nothing moves.
  EXPECT_EQ(screen->autoScrollVelocity().x, 15.0);
  EXPECT_EQ(screen->autoScrollVelocity().y, -15.0);
  EXPECT_EQ(screen->contentOffsetNow().x, 2000.0);

  // Entering at the edge: nothing until the pointer changes its zones.
  hover(kZGLEventBegan);
  step();
  // (31, 31) lies in the same two zones as (30, 30), so the pointer has moved but has not changed
  // zones and scrolling stays held back.
  mouse(ZGLMouseEvent::kMoved, 0, false, 31, 31);
  step();
  EXPECT_TRUE(screen->enteredFromEdge());
  EXPECT_EQ(screen->contentOffsetNow().x, 2000.0);

  // Leaving the bottom zone is the change that lifts the hold. The next move returns to the
  // corner, where both axes scroll again.
  mouse(ZGLMouseEvent::kMoved, 0, false, 30, 500);  // left zone only
  step();
  mouse(ZGLMouseEvent::kMoved, 0, false, 30, 30);
  const double x0 = screen->contentOffsetNow().x, y0 = screen->contentOffsetNow().y;
  step();
  EXPECT_FALSE(screen->enteredFromEdge());
  EXPECT_TRUE(screen->draggingNow());
  const double x1 = screen->contentOffsetNow().x, y1 = screen->contentOffsetNow().y;
  step();
  // The step of 15 view points is divided by the zoom: 15 / 0.5 = 30 content points per frame.
  // Exact steps are checked from the second frame in the corner on; for the first, only the
  // direction is.
  EXPECT_DOUBLE_EQ(screen->contentOffsetNow().x, x1 - 30);
  EXPECT_DOUBLE_EQ(screen->contentOffsetNow().y, y1 - 30);
  EXPECT_LT(x1, x0);
  EXPECT_LE(y1, y0);

  // The remote pointer follows the content moving under it.
  delegate->calls.clear();
  // The tree posts this call to the main thread, so the loop must run before it can be seen. The
  // point is still (30, 30): the pointer stood still in the view while the content under it moved.
  drainMainLoop();
  ASSERT_FALSE(delegate->calls.empty());
  EXPECT_EQ(delegate->calls.back(), "moved 30,30");

  // A hundred frames could cover 3000 content points, far more than the way left to the corner, so
  // the offset must have been stopped at 500 / 0.5 = 1000 and 400 / 0.5 = 800. Once there, the
  // drag that auto-scroll opened is closed again.
  for (int i = 0; i < 100; ++i) step();
  EXPECT_EQ(screen->contentOffsetNow().x, 1000.0);  // the view's half, at zoom 0.5
  EXPECT_EQ(screen->contentOffsetNow().y, 800.0);
  EXPECT_FALSE(screen->draggingNow());

  // Away from the edges nothing scrolls.
  mouse(ZGLMouseEvent::kMoved, 0, false, 500, 400);
  step();
  EXPECT_EQ(screen->autoScrollVelocity().x, 0.0);
  EXPECT_EQ(screen->autoScrollVelocity().y, 0.0);
}

TEST_F(HVGLScrollRendererTest, NoAutoScrollWhileTheUserDrags) {
  screen->setEdgeAutoScroll(true);
  screen->setObserveMode(false);
  // The pointer enters at the centre, away from the zones. The hold for entering at an edge is
  // thus ruled out, and the drag is the one thing left that can stop the scrolling.
  mouse(ZGLMouseEvent::kMoved, 0, false, 500, 400);
  hover(kZGLEventBegan);
  step();
  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventBegan, 1, 500, 400, 0, 0, 0, 0);
  screen->handleHiLevel(pan.get());
  // x = 10 is in the left zone and would scroll the view if the one-finger pan had not begun.
  mouse(ZGLMouseEvent::kMoved, 0, false, 10, 400);
  step();
  const double x = screen->contentOffsetNow().x;
  step();
  EXPECT_EQ(screen->contentOffsetNow().x, x);
  EXPECT_TRUE(screen->draggingNow());
}

class HVGLScrollRendererDockTest : public HVGLScrollRendererTest {
 protected:
  void SetUp() override {
    HVGLScrollRendererTest::SetUp();
    // Docks are hidden while the tree observes, so observing is turned off before they get their
    // images.
    screen->setObserveMode(false);
    const uint32_t grey = rgba(128, 128, 128, 255);
    screen->setDockBitmaps(solidImage(40, 20, grey).get(), solidImage(40, 20, grey).get(),
                           solidImage(60, 40, grey).get(), solidImage(60, 40, grey).get());
    // The drag stays open for the whole test. Without it the offset would spring back inside its
    // limits and no overshoot could be held.
    screen->beginDragging();
    step();
  }

  // The offset overshoots by (dx, dy) view points at zoom 1: the elastic
  // limit is (500..1500, 400..1200).
  void overshoot(double dx, double dy) {
    // A sign picks the side and zero means the centre: dx = -30 gives 500 - 30 = 470, dx = 50
    // gives 1550, dx = 0 gives 1000.
    const double x = dx < 0 ? 500 + dx : dx > 0 ? 1500 + dx : 1000;
    const double y = dy < 0 ? 400 + dy : dy > 0 ? 1200 + dy : 800;
    screen->setContentOffset(ZPoint{x, y});
    step();
  }
};

TEST_F(HVGLScrollRendererDockTest, DocksRestJustOutsideTheirEdges) {
  // In the order left, right, bottom, top. Each dock touches its edge from outside and is centred
  // along it: (800 - 20) / 2 = 390 for the side docks, (1000 - 60) / 2 = 470 for the other two.
  const ZRect expected[] = {
      {{-40, 390}, {40, 20}},
      {{1000, 390}, {40, 20}},
      {{470, -40}, {60, 40}},
      {{470, 800}, {60, 40}},
  };
  for (int i = 0; i < HVGLScrollRenderer::kDockCount; ++i) {
    const ZRect f = screen->dock(i)->frameNow();
    EXPECT_EQ(f.origin.x, expected[i].origin.x) << i;
    EXPECT_EQ(f.origin.y, expected[i].origin.y) << i;
    EXPECT_EQ(f.size.width, expected[i].size.width) << i;
    EXPECT_EQ(f.size.height, expected[i].size.height) << i;
    EXPECT_TRUE(screen->dock(i)->visibleNow()) << i;
  }
  // The docks hold the first child places even though the probe was added by the test, so indices
  // of added children do not start at 0.
  EXPECT_EQ(screen->childAt(0), screen->dock(0));
  EXPECT_EQ(screen->childAt(3), screen->dock(3));

  screen->setObserveMode(true);
  step();
  for (int i = 0; i < HVGLScrollRenderer::kDockCount; ++i)
    EXPECT_FALSE(screen->dock(i)->visibleNow()) << i;
}

TEST_F(HVGLScrollRendererDockTest, OnlyTheDominantEdgePullsPastTheDeadZone) {
  struct Case {
    const char* what;
    ZPoint overshoot;
    int dock;  // -1: none pulls
    ZPoint target;
    int32_t code;
  };
  // The pull is the overshoot less 20, held to the dock's size: 30 gives 10, 41 gives 21, and 100
  // gives 80, held to 40. When both axes overshoot, the larger one wins alone. The edge code needs
  // more than a started pull: 10 points of a 40-point dock report nothing, 21 do.
  const Case cases[] = {
      {"19 past the left", {-19, 0}, -1, {0, 0}, 0},
      {"30 past the left", {-30, 0}, HVGLScrollRenderer::kDockLeft, {10, 0}, 0},
      {"41 past the left", {-41, 0}, HVGLScrollRenderer::kDockLeft, {21, 0}, 1},
      {"100 past the left", {-100, 0}, HVGLScrollRenderer::kDockLeft, {40, 0}, 1},
      {"50 right and 60 up", {50, 60}, HVGLScrollRenderer::kDockTop, {0, -40}, 4},
      {"60 right and 50 up", {60, 50}, HVGLScrollRenderer::kDockRight, {-40, 0}, 2},
      {"45 below", {0, -45}, HVGLScrollRenderer::kDockBottom, {0, 25}, 3},
  };
  for (const Case& c : cases) {
    // Returning to the centre lets go of the edge held from the last case; a held edge would
    // otherwise hide the code of the next one.
    overshoot(0, 0);
    overshoot(c.overshoot.x, c.overshoot.y);
    for (int i = 0; i < HVGLScrollRenderer::kDockCount; ++i) {
      const ZPoint t = screen->dock(i)->targetOffset();
      const ZPoint want = i == c.dock ? c.target : ZPoint{};
      EXPECT_EQ(t.x + 0.0, want.x) << c.what << " dock " << i;
      EXPECT_EQ(t.y + 0.0, want.y) << c.what << " dock " << i;
    }
    EXPECT_EQ(screen->pulledEdgeNow(), c.code) << c.what;
  }
}

TEST_F(HVGLScrollRendererDockTest, ADockVanishesWhenThePullEnds) {
  overshoot(-60, 0);
  // The dock moves towards its target over several frames. An overshoot of 60 asks for 40, the
  // full width, and thirty frames are enough to arrive there.
  for (int i = 0; i < 30; ++i) step();
  HVGLDock* left = screen->dock(HVGLScrollRenderer::kDockLeft);
  EXPECT_EQ(left->currentOffset().x, 40.0);
  overshoot(-10, 0);
  // Ten points are inside the dead zone. The dock is back at rest after a single frame, unlike on
  // its way in.
  EXPECT_EQ(left->currentOffset().x, 0.0);
  EXPECT_EQ(screen->pulledEdgeNow(), 0);
}

TEST_F(HVGLScrollRendererDockTest, ReleasingTheDragReportsThePulledEdge) {
  overshoot(-45, 0);
  ASSERT_EQ(screen->pulledEdgeNow(), 1);
  delegate->calls.clear();
  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventEnded, 1, 500, 400, 0, 0, 0, 0);
  screen->handleHiLevel(pan.get());
  // The edge is reported from within the event, before another frame, and it is the only call the
  // release makes.
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(delegate->calls[0], "edge 1");
  // Springing back, every dock rests.
  step();
  step();
  for (int i = 0; i < HVGLScrollRenderer::kDockCount; ++i) {
    EXPECT_EQ(screen->dock(i)->targetOffset().x, 0.0) << i;
    EXPECT_EQ(screen->dock(i)->currentOffset().x, 0.0) << i;
  }
  EXPECT_EQ(screen->pulledEdgeNow(), 0);
}

TEST_F(HVGLScrollRendererTest, WithoutDockImagesAnyPullPastTheDeadZoneCounts) {
  screen->beginDragging();
  // 22 points past the left limit leave 2 after the dead zone. With a 40-point dock image that
  // would be too little to count; without an image it is enough.
  screen->setContentOffset(ZPoint{500 - 22, 800});
  step();
  EXPECT_EQ(screen->pulledEdgeNow(), 1);
}

TEST_F(HVGLScrollRendererTest, PointerInputGoesToTheDelegateOutsideObserveMode) {
  // A new tree observes, and its docks are hidden.
  EXPECT_TRUE(screen->observeMode());
  EXPECT_FALSE(screen->dock(HVGLScrollRenderer::kDockLeft)->visibleNow());
  mouse(ZGLMouseEvent::kMoved, 0, false, 12, 34);
  mouse(ZGLMouseEvent::kButton, ZGLMouseEvent::kLeft, true, 12, 34);
  EXPECT_TRUE(delegate->calls.empty());
  // Observing keeps the events from the delegate, yet the tree still follows where the pointer is.
  EXPECT_EQ(screen->pointerLocation().x, 12.0);

  screen->setObserveMode(false);
  // Cleared after the switch, so a call made by changing the mode would not be mistaken for
  // pointer input.
  delegate->calls.clear();
  mouse(ZGLMouseEvent::kMoved, 0, false, 12, 34);
  mouse(ZGLMouseEvent::kButton, ZGLMouseEvent::kLeft, true, 12, 34);
  mouse(ZGLMouseEvent::kButton, ZGLMouseEvent::kLeft, false, 13, 34);
  mouse(ZGLMouseEvent::kButton, ZGLMouseEvent::kRight, true, 13, 34);
  mouse(ZGLMouseEvent::kButton, ZGLMouseEvent::kFifth, false, 13, 34);
  // Releasing the left button also reports the pulled edge, 0 as none is pulled. Pressing it, or
  // releasing the fifth button, does not.
  const std::vector<std::string> expected = {
      "moved 12,34",         "button 1 down 12,34 physical", "button 1 up 13,34 physical",
      "edge 0",              "button 3 down 13,34 physical", "button 5 up 13,34 physical"};
  EXPECT_EQ(delegate->calls, expected);
}

TEST_F(HVGLScrollRendererTest, TapsAreToldApartByTouchesAndTaps) {
  struct Case {
    uint64_t touches, taps;
    const char* call;  // nullptr: none
  };
  // Two touches tapped twice, and three touches, have no meaning here and must stay silent. The
  // tree is still observing, so taps are not held back by that mode as mouse events are.
  const Case cases[] = {{1, 1, "tap 5,6"},
                        {1, 2, "double tap 5,6"},
                        {2, 1, "two-finger tap 5,6"},
                        {2, 2, nullptr},
                        {3, 1, nullptr}};
  for (const Case& c : cases) {
    delegate->calls.clear();
    ZSmartPtr<ZGLTapEvent> tap;
    ZGLTapEvent::create(tap, c.touches, c.taps, 5, 6);
    screen->handleHiLevel(tap.get());
    if (c.call) {
      ASSERT_EQ(delegate->calls.size(), 1u) << c.touches << "/" << c.taps;
      EXPECT_EQ(delegate->calls[0], c.call);
    } else {
      EXPECT_TRUE(delegate->calls.empty()) << c.touches << "/" << c.taps;
    }
  }
  // No taps while the view is dragged.
  screen->beginDragging();
  // Cleared after the drag has begun, so only what the tap causes is counted.
  delegate->calls.clear();
  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 1, 5, 6);
  screen->handleHiLevel(tap.get());
  EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(HVGLScrollRendererTest, GesturesHoverAndTabletReachTheirPlaces) {
  // The capture must exist before the first hover event, or its message would be missed.
  ZLogCapture log;
  hover(kZGLEventBegan);
  EXPECT_TRUE(screen->hovering());
  EXPECT_TRUE(screen->enteredFromEdge());
  hover(kZGLEventEnded);
  EXPECT_FALSE(screen->hovering());
  EXPECT_TRUE(log.contains("EVT: hover began."));
  EXPECT_TRUE(log.contains("EVT: hover ended."));

  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventChanged, 2, 1, 2, 3, 4, 0, 0);
  screen->handleHiLevel(pan.get());

  // A pinch far past the maximum ends held to it.
  screen->setMaximumZoomScale(2.0f);
  ZSmartPtr<ZGLZoomEvent> zoom;
  ZGLZoomEvent::create(zoom, kZGLEventBegan, 2, 500, 400, 1, 0);
  screen->handleHiLevel(zoom.get());
  ZGLZoomEvent::create(zoom, kZGLEventChanged, 2, 500, 400, 5, 0);
  screen->handleHiLevel(zoom.get());
  ZGLZoomEvent::create(zoom, kZGLEventEnded, 2, 500, 400, 5, 0);
  screen->handleHiLevel(zoom.get());
  // The pinch asks for five times the size but the maximum is 2, so 2 is what the delegate is
  // told.
  EXPECT_EQ(delegate->lastZoom, 2.0f);

  ZTabletPointEvent record;
  record.m_location = ZPoint{70, 80};
  ZSmartPtr<ZGLTabletPointEvent> tablet;
  ZGLTabletPointEvent::create(tablet, record);
  screen->handleTablet(tablet.get());
  EXPECT_EQ(screen->pointerLocation().x, 70.0);

  // The list is the whole traffic: hovering makes no call, and a pinch makes one, at its end. The
  // pan, the pinch and the tablet point arrive although the tree is still observing.
  const std::vector<std::string> expected = {"two-finger pan", "zoom ended", "tablet 70,80"};
  EXPECT_EQ(delegate->calls, expected);
}

// The zoomed and scrolled remote screen with its cursor and a dock pulled
// in from the left, as a person sees it.
TEST(HVGLScrollRendererPicture, AZoomedScrolledScreenWithItsCursor) {
  constexpr int kW = 320, kH = 240;
  wztest::TestClock clock;
  wztest::EGLTestContext gl(kW, kH);
  ASSERT_TRUE(gl.ok()) << gl.error();
  gl.bindTarget();
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLOpenGLContext::create(context, ZGLContextParams());
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, context.get());
  manager->stateManager()->setViewport(0, 0, kW, kH);
  manager->stateManager()->setBlendMode(2);
  setViewRect(manager.get(), ZRect{{0, 0}, {kW, kH}});
  HVGLShadowSprite::registerModel(manager.get());
  // This tree is added first and so lies under the scroll tree, which clears nothing; the grey
  // shows wherever neither the content nor a dock covers it.
  ZSmartPtr<ZGLRenderTree> background;
  ZGLRenderTree::create(background, manager.get());
  background->setFrame(ZRect{{0, 0}, {kW, kH}});
  ZSmartPtr<ZColor> grey;
  ZColor::colorWithRGBA(grey, 60, 60, 64, 255);
  background->setBackgroundColor(grey.get());
  manager->addRenderTree(background.get());

  ZSmartPtr<RecordingDelegate> delegate(new RecordingDelegate());
  ZSmartPtr<HVGLScrollRenderer> screen;
  HVGLScrollRenderer::create(screen, manager.get());
  screen->setClearMask(0);
  screen->setOwnTarget(false);
  screen->setDelegate(delegate.get());
  screen->setObserveMode(false);
  screen->setFrame(ZRect{{0, 0}, {kW, kH}});
  manager->addRenderTree(screen.get());

  // A remote desktop of 320 x 240: blue, a dark top bar, a white window
  // with a red title bar, and a grid of dots to show the zoom.
  constexpr int kRW = 320, kRH = 240;
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  ASSERT_EQ(fb->setPhysicalSize(kRW, kRH), kZResultOK);
  const uint32_t desk = rgba(40, 90, 160, 255), bar = rgba(30, 30, 30, 255),
                 window = rgba(250, 250, 250, 255), title = rgba(200, 60, 50, 255),
                 dot = rgba(120, 170, 230, 255);
  // Remote rows count from the top, so y = 0 is the top bar. Later fills cover earlier ones: the
  // window hides the dots under it, and the title bar is painted over the window.
  fb->fillRectColor(&desk, ZIntRect{{0, 0}, {kRW, kRH}});
  for (int y = 20; y < kRH; y += 20)
    for (int x = 10; x < kRW; x += 20) fb->fillRectColor(&dot, ZIntRect{{x, y}, {2, 2}});
  fb->fillRectColor(&bar, ZIntRect{{0, 0}, {kRW, 10}});
  fb->fillRectColor(&window, ZIntRect{{100, 70}, {150, 110}});
  fb->fillRectColor(&title, ZIntRect{{100, 70}, {150, 14}});
  fb->addDirtyRect(ZIntRect{{0, 0}, {kRW, kRH}});
  ZSmartPtr<HVGLFrameBufferLayer> record;
  HVGLFrameBufferLayer::create(record, fb.get());
  fb->setValidated(true);
  record->setSourceRect(ZIntRect{{0, 0}, {kRW, kRH}});
  record->setFrameRect(ZIntRect{{0, 0}, {kRW, kRH}});
  ZSmartPtr<HVGLLayerHolder> holder;
  HVGLLayerHolder::create(holder, manager.get());
  holder->setScreenRect(ZIntRect{{0, 0}, {kRW, kRH}});
  holder->setShadowsVisible(false);
  holder->addLayer(record.get());
  // In this test updateLayers is called only from the delegate, so the holder must be known to it
  // before the first frame for the desktop to appear.
  delegate->holder = holder.get();
  screen->addChild(holder.get());

  // An arrow cursor: black outline, white inside, hot spot at its tip.
  constexpr int kC = 16;
  ZSmartPtr<ZBitmapGeneric> arrow;
  ZBitmapGeneric::create(arrow, kZBitmapFormatRGBA32);
  ASSERT_EQ(arrow->setSize(kC, kC), kZResultOK);
  const double shape[][2] = {{0, 0}, {0, 13}, {3.2, 10}, {6, 15.5}, {8.5, 14.5}, {5.7, 9}, {10, 9}};
  // Counts the polygon sides that a ray to the right crosses; an odd count means inside. A side is
  // considered only if its ends lie on different sides of py, which also keeps level sides, where
  // yj - yi is 0, out of the division.
  auto inside = [&shape](double px, double py) {
    bool in = false;
    const int n = static_cast<int>(std::size(shape));
    for (int i = 0, j = n - 1; i < n; j = i++) {
      const double xi = shape[i][0], yi = shape[i][1], xj = shape[j][0], yj = shape[j][1];
      if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  for (int y = 0; y < kC; ++y)
    for (int x = 0; x < kC; ++x) {
      uint32_t c = 0;
      if (inside(x + 0.5, y + 0.5)) {
        // Pixels are tested at their centres. A pixel inside the shape belongs to the outline if
        // the centre of one of its four neighbours is outside; corners do not count.
        const bool edge = !inside(x - 0.5, y + 0.5) || !inside(x + 1.5, y + 0.5) ||
                          !inside(x + 0.5, y - 0.5) || !inside(x + 0.5, y + 1.5);
        c = edge ? rgba(0, 0, 0, 255) : rgba(255, 255, 255, 255);
      }
      *reinterpret_cast<uint32_t*>(arrow->pixels() + y * arrow->rowBytes() + x * 4) = c;
    }
  ZSmartPtr<HVGLCursor> cursor;
  HVGLCursor::create(cursor, manager.get());
  cursor->setBitmap(arrow.get());
  cursor->setHotSpot(0, 0);
  screen->addChild(cursor.get());

  // A dock image: a light pill with a darker arrow pointing right.
  ZSmartPtr<ZBitmapGeneric> dockImage = solidImage(24, 48, rgba(230, 230, 235, 255));
  // The row width grows from 1 at y = 16 to 8 at y = 23 and 24, then shrinks to 1 at y = 31, which
  // gives a triangle with its tip to the right.
  for (int y = 16; y < 32; ++y)
    for (int x = 6; x < 6 + std::min(y - 15, 32 - y); ++x)
      *reinterpret_cast<uint32_t*>(dockImage->pixels() + y * dockImage->rowBytes() + x * 4) =
          rgba(90, 90, 100, 255);
  screen->setDockBitmaps(dockImage.get(), nullptr, nullptr, nullptr);

  // Zoom 2, scrolled to the window's left part, then dragged 50 points
  // past the left edge of the content.
  screen->setContentRect(ZRect{{0, 0}, {kRW, kRH}});
  ZSmartPtr<ZNumber> zoom;
  ZNumber::numberWithFloat(zoom, 2.0f);
  screen->setProperty(zoom.get(), kZGLScrollKeyZoomScale);
  screen->beginDragging();
  // At zoom 2 the view is 160 content points wide, so 80 is the smallest offset that keeps it
  // filled. Going 25 below that shows 25 * 2 = 50 view points of empty space on the left.
  screen->setContentOffset(ZPoint{80 - 25, 120});  // the content's left edge 50 points in
  // Stands in for the fixture's step(): pending changes are committed before the frame, and a
  // redraw is requested each time so that a frame is drawn even if nothing changed.
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      clock.advance(1.0 / 30);
      manager->commitPendingChanges();
      manager->setNeedsDisplay();
      manager->renderFrame();
    }
  };
  run(2);
  // The remote pointer on the window's title bar at (130, 76).
  cursor->setPosition(130, 76);
  run(1);
  // The remote height is needed to turn the cursor's row, counted from the top, into content
  // measured from the bottom: 240 - 76 = 164.
  cursor->updateDrawOffset(kRH, ZPoint{0, 0});
  // Gives the dock time to arrive. 50 points of overshoot less 20 is 30, held to the image's width
  // of 24, so it ends fully in view.
  run(30);

  EXPECT_EQ(screen->pulledEdgeNow(), 1);
  // Remote (130, 76) is content (130, 164); at zoom 2 around the offset
  // (55, 120) it shows at (160 + 150, 120 + 88) = (310, 208).
  const int tipX = 310, tipY = 208;
  // Rows count from the bottom, so the first pixel under the tip is row 207. The cursor is not
  // enlarged by the zoom: one pixel right and three rows further down is column 1, row 3 of the
  // arrow, already white inside the outline. Just left of the arrow the title bar shows.
  EXPECT_EQ(gl.pixel(tipX, tipY - 1), rgba(0, 0, 0, 255));
  EXPECT_EQ(gl.pixel(tipX + 1, tipY - 4), rgba(255, 255, 255, 255));
  EXPECT_EQ(gl.pixel(tipX - 1, tipY - 4), title);
  // The content's left edge at x 50; left of it the background and the dock.
  EXPECT_EQ(gl.pixel(60, 30), desk);
  // x = 45 is left of the content, and the 48-point dock, centred on the edge, covers only y from
  // 96 to 144, so at y = 30 the background is seen.
  EXPECT_EQ(gl.pixel(45, 30), rgba(60, 60, 64, 255));
  // Inside the dock but left of its darker arrow, which starts at x = 6.
  EXPECT_EQ(gl.pixel(3, 120), rgba(230, 230, 235, 255));

  std::vector<uint8_t> bytes = gl.readPixels();
  std::vector<uint8_t> top(bytes.size());
  // GL hands over the bottom row first while the picture starts at the top, so row 0 of the result
  // is taken from row 239.
  for (int y = 0; y < kH; ++y)
    std::copy_n(bytes.begin() + (kH - 1 - y) * kW * 4, kW * 4, top.begin() + y * kW * 4);
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::createWithPixels(picture, kZBitmapFormatRGBA32, kW, kH, kW * 4, false,
                                   top.data(), true);
  ASSERT_TRUE(picture);
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  // The picture is encoded in every run, so the encoder is exercised even when no file is asked
  // for.
  ASSERT_EQ(ZImageEncoder::encodeWithAny(picture, png, kZImageFileFormatPNG), kZResultOK);
  if (const char* path = std::getenv("WZ_SCROLL_PNG")) {
    FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(png->bytes(), 1, png->length(), file), png->length());
    std::fclose(file);
  }
  // The same order as in the fixture: the delegate is detached, the manager shut down, and then
  // the remaining posts are run while the objects still exist.
  screen->setDelegate(nullptr);
  manager->shutdown();
  drainMainLoop();
}

}  // namespace
