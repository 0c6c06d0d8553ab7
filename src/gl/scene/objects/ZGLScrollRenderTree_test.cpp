/*
 * Drives a scroll render tree with made-up pan and pinch events and a clock moved by hand, then
 * checks where offset, zoom, anchor, child matrices and scroll bars end up. The fixture puts one
 * tree in a root; setters and events take effect in a displayed frame, so a step has to come
 * between a change and the check on it. Scroll bars come from the class registry, where a fake
 * that records its calls is registered ahead of the tests. Expected values are worked out from the
 * geometry by hand.
 */
#include "gl/scene/objects/ZGLScrollRenderTree.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ZClassFactory.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/MGLScrollIndicator.h"
#include "support/gl/SceneTestSupport.h"

namespace {

// The scene links no widgets: this stands in for the scroll bar as the
// registry's indicator and keeps what the tree tells it.
class FakeIndicator : public ZGLSprite, public MGLScrollIndicator {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeIndicator, ZGLSprite, MGLScrollIndicator)

 public:
  void setIndicatorVertical(bool vertical) override { m_vertical = vertical; }
  void applyKnob(float offset, float length) override {
    m_offset = offset;
    m_length = length;
  }
  bool m_vertical = false;
  float m_offset = -1, m_length = -1;
};

Z_CLASS_NAME_DEF(FakeIndicator);

ZObject* createFake() { return new FakeIndicator(); }

// The initialiser of this namespace-scope constant runs at program start, so the registry can
// already make the fake when a tree asks for an indicator. Nothing reads the value itself.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(FakeIndicator::kClassName, MGLScrollIndicator::kClassName,
                                   &createFake, 1);
  return true;
}();

ZSmartPtr<ZBitmap> bitmapOfSize(int64_t width, int64_t height) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatBGRA32);
  if (bitmap->setSize(width, height) != kZResultOK) return nullptr;
  return ZSmartPtr<ZBitmap>(bitmap.get());
}

// A 500 × 400 tree over a 2000 × 1600 content plane, as the only tree of a
// root of the same size, offset at the content's centre.
class ZGLScrollRenderTreeTest : public wztest::GLSceneTest {
 protected:
  static constexpr double kW = 500, kH = 400;

  void SetUp() override {
    GLSceneTest::SetUp();
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kW, kH}});
    ZGLScrollRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {kW, kH}});
    tree->setContentRect(ZRect{{0, 0}, {2000, 1600}});
    // The offset is the content point shown at the middle of the viewport, not at its corner, so
    // at zoom 1 the bounds for x are 250 to 1750 and for y 200 to 1400.
    tree->setContentOffset(ZPoint{1000, 800});
    manager->addRenderTree(tree.get());
    step(0);
  }

  // One displayed frame, dt seconds after the last one.
  void step(double dt) {
    clock.advance(dt);
    manager->setNeedsDisplay();
    frame();
  }
  // Frames of dt until the tree stops moving; false when it never does.
  bool settle(double dt, int limit = 2000) {
    for (int i = 0; i < limit; ++i) {
      step(dt);
      // movedLastFrame stands last because it overwrites the remembered sample, and
      // short-circuiting runs it only once the other conditions hold. In a new fixture its first
      // call reports movement, so two quiet frames are needed.
      if (!tree->draggingNow() && tree->atRest() && !manager->needsDisplay() &&
          !tree->hasAnyTimedTransaction() && !movedLastFrame())
        return true;
    }
    return false;
  }
  bool movedLastFrame() {
    const ZPoint o = tree->contentOffsetNow();
    const float z = tree->zoomScaleNow();
    const bool moved = o.x != m_last.x || o.y != m_last.y || z != m_lastZoom;
    m_last = o;
    m_lastZoom = z;
    return moved;
  }
  void pan(int32_t state, ZPoint t, ZPoint v = {}, uint64_t touches = 1) {
    ZSmartPtr<ZGLPanEvent> e;
    ZGLPanEvent::create(e, state, touches, 100, 100, t.x, t.y, v.x, v.y);
    tree->handleHiLevel(e.get());
    // 1/64 is a power of two and exact in binary, so the step length adds no rounding to expected
    // positions.
    step(1.0 / 64);
  }
  void pinch(int32_t state, float scale) {
    ZSmartPtr<ZGLZoomEvent> e;
    ZGLZoomEvent::create(e, state, 2, 100, 100, scale, 0);
    tree->handleHiLevel(e.get());
    step(1.0 / 64);
  }
  // Where a content point shows in the tree.
  ZPoint onScreen(const ZPoint& p) {
    // The view transform written out separately, for checking the tree against it. With offset
    // (1000, 800) and zoom 1, content point (1150, 700) shows at (250 + 150, 200 - 100) = (400,
    // 100).
    const ZPoint o = tree->contentOffsetNow();
    const double z = tree->zoomScaleNow();
    return ZPoint{kW / 2 + z * (p.x - o.x), kH / 2 + z * (p.y - o.y)};
  }

  ZSmartPtr<ZGLScrollRenderTree> tree;
  ZPoint m_last{-1e9, -1e9};
  float m_lastZoom = -1;
};

// Half the viewport is 250, so content 1000 wide allows offsets from 250 to 750. Rigid clamping
// turns 100 into 250; elastic clamping goes halfway, (100 + 250) / 2 = 175, and likewise 2000
// gives 1375. The overshoot has a ceiling too: 3000 would give 1875 by halves but stops at 1400.
TEST_F(ZGLScrollRenderTreeTest, ClampAxisHoldsTheViewInsideTheContent) {
  struct Case {
    double offset;
    bool elastic;
    double extent;
    double expected;
  };
  // Zoom 1, content at 0, a 500-wide viewport.
  const Case cases[] = {
      {100, false, 1000, 250},  {100, true, 1000, 175},   {2000, false, 1000, 750},
      {2000, true, 1000, 1375}, {3000, true, 1000, 1400}, {600, true, 1000, 600},
      // Content narrower than the viewport: to the centre, or halfway.
      {100, false, 400, 200},   {100, true, 400, 150},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ZGLScrollRenderTree::clampAxis(c.offset, c.elastic, 0, c.extent, 500, 1.0f),
                     c.expected)
        << c.offset << (c.elastic ? " elastic" : "") << " in " << c.extent;
}

// A bouncing target of 0.01 becomes (0.01 + 0.1) / 2 = 0.055. Above the maximum, halfway from 100
// to 10 would be 55, but the result is capped at 30, so 1000 gives the same. Without bouncing the
// target is cut to the nearer bound.
TEST_F(ZGLScrollRenderTreeTest, PinchTargetsBeyondTheBoundsGiveWayHalfway) {
  struct Case {
    bool bounces;
    float target, expected;
  };
  const Case cases[] = {
      {true, 0.01f, 0.055f}, {true, 100, 30}, {true, 1000, 30}, {true, 2, 2},
      {false, 0.01f, 0.1f},  {false, 100, 10},
  };
  for (const Case& c : cases) {
    tree->setBouncesZoom(c.bounces);
    step(0);
    EXPECT_FLOAT_EQ(tree->clampZoomScale(c.target, 0.1f, 10), c.expected) << c.target;
  }
}

TEST_F(ZGLScrollRenderTreeTest, DragMovesAgainstTheFingerAndStopsWithoutVelocity) {
  pan(kZGLEventBegan, {});
  EXPECT_TRUE(tree->draggingNow());
  // The y axes run opposite ways: at zoom 1 a translation of (100, 50) takes x down to 1000 - 100
  // and y up to 800 + 50.
  pan(kZGLEventChanged, {100, 50});
  EXPECT_EQ(tree->contentOffsetNow().x, 900);
  EXPECT_EQ(tree->contentOffsetNow().y, 850);
  pan(kZGLEventEnded, {100, 50});
  EXPECT_FALSE(tree->draggingNow());
  ASSERT_TRUE(settle(1.0 / 64));
  EXPECT_EQ(tree->contentOffsetNow().x, 900);
  EXPECT_EQ(tree->contentOffsetNow().y, 850);
  EXPECT_TRUE(tree->atRest());
}

TEST_F(ZGLScrollRenderTreeTest, DragAtTwiceTheZoomMovesHalfAsFar) {
  tree->setZoomScale(2);
  step(0);
  pan(kZGLEventBegan, {});
  // Translation is divided by the zoom: x becomes 1000 - 100 / 2 = 950 and y becomes 800 - 60 / 2
  // = 770.
  pan(kZGLEventChanged, {100, -60});
  EXPECT_EQ(tree->contentOffsetNow().x, 950);
  EXPECT_EQ(tree->contentOffsetNow().y, 770);
  pan(kZGLEventEnded, {});
}

// After release the offset glides on with the last velocity, which falls
// by a tenth per frame; it ends where the series of steps sums to.
TEST_F(ZGLScrollRenderTreeTest, InertiaGlidesToTheEndOfItsDecay) {
  const double dt = 0.125;
  pan(kZGLEventBegan, {});
  pan(kZGLEventChanged, {0, 0}, {-320, 0});
  EXPECT_EQ(tree->velocityNow().x, 320);
  pan(kZGLEventEnded, {});
  // The first frame after release has the pan's own short step.
  double expected = 1000 + (1.0 / 64) * 320 * static_cast<double>(0.9f);
  double u = 320 * static_cast<double>(0.9f);
  for (;;) {
    u *= static_cast<double>(0.9f);
    const double d = dt * u;
    // The step that ends the glide is still added: steps start at 0.125 * 259.2 = 32.4 and include
    // the first one of at most 1.
    expected += d;
    if (std::fabs(d) <= 1) break;
  }
  ASSERT_TRUE(settle(dt));
  EXPECT_NEAR(tree->contentOffsetNow().x, expected, 1e-9);
  EXPECT_EQ(tree->velocityNow().x, 0);
  EXPECT_EQ(tree->contentOffsetNow().y, 800);
}

// Pulled past the content's start, the offset shows half the overshoot and
// springs back to exactly the edge after release.
TEST_F(ZGLScrollRenderTreeTest, ElasticOvershootReturnsToTheEdge) {
  tree->setContentOffset(ZPoint{250, 800});
  step(0);
  pan(kZGLEventBegan, {});
  // The raw offset 250 - 200 = 50 lies 200 short of the edge at 250, and half of that shows: 150.
  pan(kZGLEventChanged, {200, 0});
  EXPECT_EQ(tree->contentOffsetNow().x, 150);
  pan(kZGLEventEnded, {});
  ASSERT_TRUE(settle(1.0 / 60));
  EXPECT_EQ(tree->contentOffsetNow().x, 250);

  tree->setBounces(false);
  step(0);
  pan(kZGLEventBegan, {});
  pan(kZGLEventChanged, {200, 0});
  EXPECT_EQ(tree->contentOffsetNow().x, 250);
  pan(kZGLEventEnded, {});
}

TEST_F(ZGLScrollRenderTreeTest, PinchBelowTheMinimumGrowsBackToItExactly) {
  pinch(kZGLEventBegan, 1);
  EXPECT_TRUE(tree->zoomingNow());
  pinch(kZGLEventChanged, 0.01f);
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 0.055f);
  pinch(kZGLEventEnded, 0.01f);
  EXPECT_FALSE(tree->draggingNow());
  ASSERT_TRUE(settle(0.125));
  EXPECT_EQ(tree->zoomScaleNow(), 0.1f);
  // Content smaller than the view stays centred.
  EXPECT_EQ(tree->contentOffsetNow().x, 1000);
  EXPECT_EQ(tree->contentOffsetNow().y, 800);
}

TEST_F(ZGLScrollRenderTreeTest, PinchAboveTheMaximumShrinksBackInsideTheContent) {
  tree->setContentOffset(ZPoint{20, 20});
  // Switches off elastic offsets only; zoom bouncing stays on, so the scale still reaches 30
  // before it falls back to 10.
  tree->setBounces(false);
  pinch(kZGLEventBegan, 1);
  pinch(kZGLEventChanged, 100);
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 30);
  pinch(kZGLEventEnded, 100);
  ASSERT_TRUE(settle(0.125));
  EXPECT_EQ(tree->zoomScaleNow(), 10);
  // At zoom 10 half the viewport covers 25 by 20 content units, so an x of 20 would show space
  // beyond the content, while a y of 20 sits right on its limit.
  EXPECT_DOUBLE_EQ(tree->contentOffsetNow().x, kW / 20);
  EXPECT_DOUBLE_EQ(tree->contentOffsetNow().y, kH / 20);
}

TEST_F(ZGLScrollRenderTreeTest, ZoomKeepsTheAnchorOnScreen) {
  tree->setZoomAnchorAtViewPoint(ZPoint{400, 100});
  step(0);
  ASSERT_TRUE(tree->hasZoomAnchor());
  // View point (400, 100) is 150 past the middle in x and 100 before it in y, which at zoom 1
  // gives (1000 + 150, 800 - 100).
  const ZPoint anchor = tree->zoomAnchorNow();
  EXPECT_EQ(anchor.x, 1150);
  EXPECT_EQ(anchor.y, 700);
  for (float z : {2.0f, 4.0f, 0.5f}) {
    tree->setProperty(wztest::number(z).get(), kZGLScrollKeyZoomScale);
    step(1.0 / 64);
    const ZPoint s = onScreen(anchor);
    EXPECT_NEAR(s.x, 400, 1e-9) << z;
    EXPECT_NEAR(s.y, 100, 1e-9) << z;
  }
  // A pinch anchored there keeps it too.
  pinch(kZGLEventBegan, 1);
  EXPECT_FALSE(tree->anchorFollowsZoom());
  pinch(kZGLEventChanged, 3);
  EXPECT_NEAR(onScreen(anchor).x, 400, 1e-6);
  pinch(kZGLEventEnded, 3);

  tree->setZoomAnchorAtViewPoint(ZPoint{-5000, 0});
  step(0);
  EXPECT_FALSE(tree->hasZoomAnchor());
}

TEST_F(ZGLScrollRenderTreeTest, DragClearsAnchorFollowingUntilTheNextStep) {
  tree->setZoomAnchorAtViewPoint(ZPoint{400, 100});
  step(0);
  // Sent by hand because pan() ends with a full step, after which the flag is set again.
  // Committing and advancing alone are enough for the event to clear it.
  ZSmartPtr<ZGLPanEvent> e;
  ZGLPanEvent::create(e, kZGLEventBegan, 1, 0, 0, 0, 0, 0, 0);
  tree->handleHiLevel(e.get());
  manager->commitPendingChanges();
  manager->advanceTransactions();
  EXPECT_FALSE(tree->anchorFollowsZoom());
  ZGLPanEvent::create(e, kZGLEventEnded, 1, 0, 0, 0, 0, 0, 0);
  tree->handleHiLevel(e.get());
  step(1.0 / 64);
  EXPECT_TRUE(tree->anchorFollowsZoom());
}

// A null or non-positive zoom would divide the offset and knob arithmetic
// by 0: it is ignored.
TEST_F(ZGLScrollRenderTreeTest, ZeroZoomIsIgnored) {
  tree->setProperty(nullptr, kZGLScrollKeyZoomScale);
  step(1.0 / 64);
  EXPECT_EQ(tree->zoomScaleNow(), 1.0f);
  tree->setZoomScale(0);
  tree->setZoomScale(-2);
  step(1.0 / 64);
  EXPECT_EQ(tree->zoomScaleNow(), 1.0f);
  pinch(kZGLEventBegan, 1);
  pinch(kZGLEventChanged, 0);
  pinch(kZGLEventEnded, 0);
  ASSERT_TRUE(settle(0.125));
  EXPECT_GT(tree->zoomScaleNow(), 0.0f);
  EXPECT_TRUE(std::isfinite(tree->contentOffsetNow().x));
  EXPECT_TRUE(std::isfinite(tree->contentOffsetNow().y));
}

TEST_F(ZGLScrollRenderTreeTest, OtherEventsAreNeitherHandledNorPassedUp) {
  ZSmartPtr<ZGLPanEvent> pan3;
  // Carries a translation of (300, 300), which would move the offset away from 1000 if state 3
  // were treated as a change.
  ZGLPanEvent::create(pan3, 3, 1, 0, 0, 300, 300, 0, 0);
  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 1, 10, 10);
  for (ZGLHiLevelEvent* e : {static_cast<ZGLHiLevelEvent*>(pan3.get()),
                             static_cast<ZGLHiLevelEvent*>(tap.get())}) {
    tree->handleHiLevel(e);
    step(1.0 / 64);
    EXPECT_FALSE(e->m_unhandled);
    EXPECT_FALSE(tree->draggingNow());
    EXPECT_EQ(tree->contentOffsetNow().x, 1000);
  }
}

TEST_F(ZGLScrollRenderTreeTest, FirstBoundsBecomeAnEmptyContent) {
  ZSmartPtr<ZGLScrollRenderTree> other;
  ZGLScrollRenderTree::create(other, manager.get());
  // The content becomes this frame and the offset its centre: (10 + 150, 20 + 100) = (160, 120).
  other->setFrame(ZRect{{10, 20}, {300, 200}});
  step(0);
  EXPECT_EQ(other->contentRectNow().origin.x, 10);
  EXPECT_EQ(other->contentRectNow().size.width, 300);
  EXPECT_EQ(other->contentOffsetNow().x, 160);
  EXPECT_EQ(other->contentOffsetNow().y, 120);
  // Later bounds leave the content alone.
  other->setFrame(ZRect{{0, 0}, {600, 400}});
  step(0);
  EXPECT_EQ(other->contentRectNow().size.width, 300);
}

// Children are drawn at (w/2, h/2) + z·(p − offset) from the tree's corner.
TEST_F(ZGLScrollRenderTreeTest, ChildrenArePreparedUnderTheScrolledZoomedMatrix) {
  auto child = wztest::RecordingNode::make(manager.get());
  tree->addChild(child.get());
  tree->setZoomScale(2);
  tree->setContentOffset(ZPoint{1100, 900});
  step(1.0 / 64);
  // Scale sits in m[0] and m[5], translation in m[12] and m[13]: 250 - 2 * 1100 = -1950 and 200 -
  // 2 * 900 = -1600.
  const ZGLMatrix4& m = child->worldMatrix();
  EXPECT_FLOAT_EQ(m.m[0], 2);
  EXPECT_FLOAT_EQ(m.m[5], 2);
  // Content point (1000, 800) lands at (250 - 200, 200 - 200).
  EXPECT_FLOAT_EQ(m.m[0] * 1000 + m.m[12], 50);
  EXPECT_FLOAT_EQ(m.m[5] * 800 + m.m[13], 0);
}

TEST_F(ZGLScrollRenderTreeTest, IndicatorsFadeInWhileDraggingAndOutAfter) {
  tree->setHorizontalScrollBarBitmap(bitmapOfSize(20, 6).get());
  tree->setVerticalScrollBarBitmap(bitmapOfSize(6, 20).get());
  tree->setFrame(ZRect{{0, 0}, {kW, kH}});
  step(0);
  auto* h = zCast<FakeIndicator>(tree->horizontalScrollBar());
  auto* v = zCast<FakeIndicator>(tree->verticalScrollBar());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(h->m_vertical);
  EXPECT_TRUE(v->m_vertical);
  EXPECT_EQ(h->alphaNow(), 0);
  // Inset by the 5-point margins.
  EXPECT_EQ(h->boundingBox().x, 5);
  EXPECT_EQ(h->boundingBox().width, kW - 10);

  pan(kZGLEventBegan, {});
  pan(kZGLEventChanged, {10, 0});
  step(0.05);
  step(0.06);
  EXPECT_EQ(h->alphaNow(), 1);
  EXPECT_EQ(v->alphaNow(), 1);
  // Track 490 less the vertical bitmap's 6; a quarter of the content shown.
  EXPECT_FLOAT_EQ(h->m_length, 484 * 500.0f / 2000);
  // Offset 1000 - 10 = 990 has covered 740 of the 1500 possible units, so the knob, 121 long,
  // stands about 179 into its 363 of travel.
  const float fraction = (990.0f - 250) / (2000 - 500);
  EXPECT_FLOAT_EQ(h->m_offset, (484 - 121) * fraction);

  pan(kZGLEventEnded, {10, 0});
  ASSERT_TRUE(settle(1.0 / 64));
  step(0.3);
  step(0.3);
  EXPECT_EQ(h->alphaNow(), 0);
  EXPECT_EQ(v->alphaNow(), 0);
}

TEST_F(ZGLScrollRenderTreeTest, IndicatorsStayHiddenWhenTheContentFits) {
  tree->setHorizontalScrollBarBitmap(bitmapOfSize(20, 6).get());
  tree->setFrame(ZRect{{0, 0}, {kW, kH}});
  // The content now measures 400 by 320, less than the viewport on both axes.
  tree->setZoomScale(0.2f);
  step(0);
  pan(kZGLEventBegan, {});
  pan(kZGLEventChanged, {10, 0});
  step(0.2);
  EXPECT_EQ(tree->horizontalScrollBar()->alphaNow(), 0);
  pan(kZGLEventEnded, {});
}

TEST_F(ZGLScrollRenderTreeTest, OffsetAnimationSuspendsTheStep) {
  tree->animateContentOffset(ZPoint{1200, 900}, 1.0f, 0);
  step(0);
  // Halfway through, the transaction is still there; the next 0.6 seconds go past its end, and the
  // offset must then equal the target exactly.
  step(0.5);
  EXPECT_TRUE(tree->hasTimedTransaction(kZGLScrollKeyContentOffset));
  step(0.6);
  EXPECT_EQ(tree->contentOffsetNow().x, 1200);
  EXPECT_EQ(tree->contentOffsetNow().y, 900);
}

}  // namespace
