/*
 * Checks a sprite's hit tests, layout requests and coordinate conversions, and the repainting of
 * layers built on it. Sprites are put in a render tree and run through frame() first, because hit
 * tests and conversions read the placement that the prepare pass publishes. The layer tests count
 * drawContent() calls and measure the resulting bitmap instead.
 */
#include "gl/scene/objects/ZGLSprite.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLLayer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLSpriteTest : public GLSceneTest {
 protected:
  // A sprite in a tree, prepared once so that its transform is published.
  ZSmartPtr<ZGLSprite> placedSprite(const ZRect& frameRect) {
    // Held by the fixture, so that the tree outlives this helper and the test can go on running
    // frames with it.
    ZGLRenderTree::create(tree, manager.get());
    manager->addRenderTree(tree.get());
    ZSmartPtr<ZGLSprite> sprite;
    ZGLSprite::create(sprite, manager.get());
    sprite->setFrame(frameRect);
    tree->addChild(sprite.get());
    frame();
    return sprite;
  }
  ZSmartPtr<ZGLRenderTree> tree;
};

TEST_F(ZGLSpriteTest, HitTestsIncludeTheEdgesAndSkipTransparentSprites) {
  auto sprite = placedSprite(ZRect{{10, 20}, {30, 40}});
  struct Case {
    ZPoint point;
    bool hit;
  };
  // The frame spans x 10 to 40 and y 20 to 60. Both corners belong to it, and a tenth of a point
  // beyond is already outside.
  const Case cases[] = {{{10, 20}, true},  {{40, 60}, true},  {{25, 30}, true},
                        {{9.9, 30}, false}, {{40.1, 30}, false}, {{25, 60.5}, false}};
  for (const Case& c : cases) EXPECT_EQ(sprite->hitTestPoint(c.point), c.hit) << c.point.x;
  sprite->setAlpha(0);
  // No frame() has run since setAlpha(), so the hit test must see the new alpha at once.
  EXPECT_FALSE(sprite->hitTestPoint({25, 30}));
  sprite->animateAlpha(1, 1.0f, 0.0f);
  EXPECT_TRUE(sprite->hitTestPoint({25, 30}));  // animating from 0: still hit
}

TEST_F(ZGLSpriteTest, EventHitTestsUseTheEventsLocation) {
  auto sprite = placedSprite(ZRect{{10, 20}, {30, 40}});
  const ZPoint inside{25, 30}, outside{5, 5};
  for (const ZPoint& p : {inside, outside}) {
    const bool hit = p.x == inside.x;
    ZSmartPtr<ZGLTouch> touch;
    ZGLTouch::create(touch, kZGLTouchBegan, p.x, p.y);
    EXPECT_EQ(sprite->hitTestTouch(touch.get()), hit);
    ZSmartPtr<ZGLMouseEvent> mouse;
    ZGLMouseEvent::createMoved(mouse, p.x, p.y);
    EXPECT_EQ(sprite->hitTestMouse(mouse.get()), hit);
    ZTabletPointEvent record;
    // Lies outside the sprite on purpose: if the hit test used the record's location and not the
    // one set on the event, the inside point would fail.
    record.m_location = ZPoint{500, 500};
    ZSmartPtr<ZGLTabletPointEvent> pen;
    ZGLTabletPointEvent::create(pen, record);
    pen->setLocation(p);  // as the session views do before dispatch
    EXPECT_EQ(sprite->hitTestTablet(pen.get()), hit);
    ZSmartPtr<ZGLTapEvent> tap;
    ZGLTapEvent::create(tap, 1, 1, p.x, p.y);
    EXPECT_EQ(sprite->hitTestHiLevel(tap.get()), hit);
  }
  // For every candidate: hit wherever it is.
  ZSmartPtr<ZGLTVControlButtonEvent> button;
  ZGLTVControlButtonEvent::create(button, 3);
  EXPECT_TRUE(sprite->hitTestHiLevel(button.get()));

  ZSmartPtr<ZGLTouch> away, on;
  ZGLTouch::create(away, kZGLTouchBegan, outside.x, outside.y);
  ZGLTouch::create(on, kZGLTouchBegan, inside.x, inside.y);
  ZSmartPtr<ZArray> touches;
  ZArray::arrayWithObjects(touches, away.get(), on.get());
  ZSmartPtr<ZGLMultiTouchEvent> event;
  ZGLMultiTouchEvent::createWithTouches(event, touches.get());
  // The touch that misses stands at index 0 and the one that hits at index 1, so the answer cannot
  // come from simply taking the first.
  EXPECT_EQ(event->indexOfTouchHitting(sprite.get()), 1);
  // The event refers to the touch objects themselves, so moving one after the event was made
  // changes the answer.
  on->moveTo(outside.x, outside.y);
  EXPECT_EQ(event->indexOfTouchHitting(sprite.get()), -1);
}

TEST_F(ZGLSpriteTest, HitMaskRowsRunFromTheTop) {
  // Frame and mask are both 10 x 10, which makes one point one mask pixel at the default scales.
  auto sprite = placedSprite(ZRect{{0, 0}, {10, 10}});
  ZSmartPtr<ZBitmapGeneric> mask;
  ZBitmapGeneric::create(mask, kZBitmapFormatRGBA32);
  ASSERT_EQ(mask->setSize(10, 10), kZResultOK);
  for (int y = 0; y < 10; ++y) {
    uint8_t* row = mask->rowPointer(y);
    // Only row 0 is opaque, so a hit shows which end of the mask the point was mapped to.
    for (int x = 0; x < 10; ++x) row[x * 4 + 3] = y == 0 ? 255 : 0;
  }
  sprite->setHitMask(mask.get());
  // The hit test reads the applied mask member, so a frame has to pass before the new mask counts.
  frame();
  EXPECT_TRUE(sprite->hitTestPoint({5, 9.2}));   // top tenth: row 0
  // 0.4 rounds to 0, which the flip turns into row 9, a transparent one.
  EXPECT_FALSE(sprite->hitTestPoint({5, 0.4}));  // near the bottom edge
  EXPECT_TRUE(sprite->hitTestPoint({5, 10}));    // maps to row 10: outside the mask

  ZSmartPtr<ZBitmapGeneric> wrongFormat;
  ZBitmapGeneric::create(wrongFormat, kZBitmapFormatRGB555);
  EXPECT_EQ(wrongFormat->setSize(10, 10), kZResultOK);
  sprite->setHitMask(wrongFormat.get());
  frame();
  ZSmartPtr<ZBitmap> kept;
  sprite->hitMaskValue(kept);
  // The rejected mask has also removed the valid one set before it.
  EXPECT_EQ(kept, nullptr);
}

TEST_F(ZGLSpriteTest, EmptySpriteWithAChildIsHitEverywhere) {
  auto sprite = placedSprite(ZRect{{0, 0}, {0, 0}});
  // Without children the zero-sized frame is tested like any other, and (500, 500) lies outside
  // it.
  EXPECT_FALSE(sprite->hitTestPoint({500, 500}));
  ZSmartPtr<ZGLSprite> child;
  ZGLSprite::create(child, manager.get());
  sprite->addChild(child.get());
  frame();
  EXPECT_TRUE(sprite->hitTestPoint({500, 500}));
}

TEST_F(ZGLSpriteTest, MovingWithoutResizingAsksForNoLayout) {
  auto sprite = placedSprite(ZRect{{0, 0}, {10, 10}});
  sprite->layout();  // the first frame's request
  // An ASSERT, because with a request still pending the checks below would say nothing about
  // setFrame().
  ASSERT_FALSE(sprite->needsLayout());
  // Only the origin differs here; the next call keeps the origin and widens the frame by 1.
  sprite->setFrame(ZRect{{5, 5}, {10, 10}});
  EXPECT_FALSE(sprite->needsLayout());
  sprite->setFrame(ZRect{{5, 5}, {11, 10}});
  EXPECT_TRUE(sprite->needsLayout());
}

TEST_F(ZGLSpriteTest, ConversionsFollowTheAncestorsOffsets) {
  auto parent = placedSprite(ZRect{{100, 50}, {200, 200}});
  ZSmartPtr<ZGLSprite> child;
  ZGLSprite::create(child, manager.get());
  child->setFrame(ZRect{{10, 20}, {30, 40}});
  parent->addChild(child.get());
  frame();
  // The parent's corner (100, 50) reaches the child as its offset. Added to the child's own corner
  // (10, 20) and the point (1, 2), that makes (111, 72).
  const ZPoint window = child->localPointToWindow({1, 2});
  EXPECT_EQ(window.x, 111.0);
  EXPECT_EQ(window.y, 72.0);
  const ZPoint back = child->windowPointToLocal(window);
  EXPECT_EQ(back.x, 1.0);
  EXPECT_EQ(back.y, 2.0);
  const ZRect inWindow = child->frameInWindow();
  EXPECT_EQ(inWindow.origin.x, 110.0);
  EXPECT_EQ(inWindow.size.height, 40.0);
}

// Shared by all layers in this file, so a test has to reset it before counting.
int gPaints = 0;

class CountingLayer : public ZGLLayer {
 public:
  void drawContent(const ZRect& pixels, ZBitmapCanvas*) override {
    ++gPaints;
    lastPixels = pixels;
  }
  ZRect lastPixels;
};

TEST_F(ZGLSpriteTest, LayersRepaintOnceWhenMarkedAndNeverWhilePicking) {
  ZGLRenderTree::create(tree, manager.get());
  manager->addRenderTree(tree.get());
  ZSmartPtr<CountingLayer> layer(new CountingLayer());
  layer->attach(manager.get());
  layer->setFrame(ZRect{{0, 0}, {20, 10}});
  tree->addChild(layer.get());
  gPaints = 0;
  frame();
  EXPECT_EQ(gPaints, 1);
  ASSERT_NE(layer->bitmapNow(), nullptr);
  EXPECT_EQ(layer->bitmapNow()->size().width, 20);
  // Two requests ahead of one frame must merge into a single paint.
  layer->requestRedraw();
  layer->requestRedraw();
  frame();
  EXPECT_EQ(gPaints, 2);
  layer->requestRedraw();
  frame();  // applies the request
  gPaints = 0;
  layer->requestRedraw();
  // These two calls apply the request without a whole frame(), whose normal prepare would paint
  // and use the request up.
  manager->commitPendingChanges();
  manager->advanceTransactions();
  ZSmartPtr<ZGLPrepareInfo> picking(new ZGLPrepareInfo());
  picking->picking = true;
  layer->prepare(picking.get());
  EXPECT_EQ(gPaints, 0);
  // The picking pass must leave the request standing, so that the next normal prepare can still
  // paint.
  EXPECT_TRUE(layer->needsRedraw());
}

TEST_F(ZGLSpriteTest, LayerBitmapFollowsTheContentScaleAtTheNextBoundsChange) {
  ZSmartPtr<CountingLayer> layer(new CountingLayer());
  layer->attach(manager.get());
  layer->setFrame(ZRect{{0, 0}, {20, 10}});
  frame();
  layer->setContentScale(2.0f);
  frame();
  // The new scale alone does not resize the bitmap: it keeps the 20 pixels made at scale 1.
  EXPECT_EQ(layer->bitmapNow()->size().width, 20);
  // One more point of height changes the bounds, and the new bitmap is made at scale 2: 20 x 11
  // points become 40 x 22 pixels.
  layer->setFrame(ZRect{{0, 0}, {20, 11}});
  frame();
  EXPECT_EQ(layer->bitmapNow()->size().width, 40);
  EXPECT_EQ(layer->bitmapNow()->size().height, 22);
}

}  // namespace
