#include "gl/widgets/ZGLScrollBar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

constexpr uint32_t kKnob = 0xFF4080C0u;

class ZGLScrollBarTest : public wztest::GLWidgetTest {
 protected:
  ZSmartPtr<ZGLScrollBar> makeBar(bool vertical, const ZRect& rect, float offset,
                                  float length) {
    ZSmartPtr<ZGLScrollBar> bar;
    ZGLScrollBar::create(bar, manager.get());
    bar->m_vertical = vertical;
    bar->setBitmap(solidBitmap(8, 8, kKnob).get());
    bar->setFrame(rect);
    bar->setKnobOffset(offset);
    bar->setKnobLength(length);
    tree->addChild(bar.get());
    frame();
    return bar;
  }
};

// Where the knob lands on the OpenGL backend: along the bar from the
// offset for its length, across it one texture thick; a vertical knob
// hugs the right edge. Lengths are pixels, offsets points.
TEST_F(ZGLScrollBarTest, KnobLiesAtItsOffsetForItsLength) {
  struct Case {
    const char* what;
    bool vertical;
    float scale;
    ZRect rect;
    float offset, length;
    ZPoint inside;
    ZPoint outside[3];
  };
  const Case cases[] = {
      {"horizontal", false, 1, {{20, 20}, {200, 8}}, 50, 60,
       {100, 24}, {{65, 24}, {135, 24}, {100, 32}}},
      {"vertical", true, 1, {{200, 10}, {20, 140}}, 30, 40,
       {216, 60}, {{205, 60}, {216, 35}, {216, 85}}},
      {"horizontal at scale 2", false, 2, {{20, 20}, {200, 8}}, 50, 60,
       {85, 22}, {{105, 22}, {85, 26}, {65, 22}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<ZGLScrollBar> bar = makeBar(c.vertical, c.rect, c.offset, c.length);
    bar->setContentScale(c.scale);
    frame();
    EXPECT_EQ(pixelAt(static_cast<int>(c.inside.x), static_cast<int>(c.inside.y)), kKnob);
    for (const ZPoint& p : c.outside)
      EXPECT_EQ(pixelAt(static_cast<int>(p.x), static_cast<int>(p.y)), wztest::kGreyPixel)
          << p.x << ", " << p.y;
    bar->removeFromParent();
    frame();
  }
}

TEST_F(ZGLScrollBarTest, TransparentKnobDrawsNothingButFollowsItsLength) {
  ZSmartPtr<ZGLScrollBar> bar = makeBar(false, ZRect{{20, 20}, {200, 8}}, 50, 60);
  bar->setAlpha(0);
  bar->setKnobLength(90);
  frame();
  EXPECT_EQ(pixelAt(100, 24), wztest::kGreyPixel);
  // Vertex 10 ends the knob.
  EXPECT_EQ(bar->model()->values()[10 * 5], 90.0f);
  EXPECT_FLOAT_EQ(bar->knobLength(), 90.0f);
  EXPECT_FLOAT_EQ(bar->knobOffset(), 50.0f);
}

TEST_F(ZGLScrollBarTest, ShortKnobFoldsItsMiddle) {
  ZSmartPtr<ZGLScrollBar> bar = makeBar(true, ZRect{{200, 10}, {20, 140}}, 0, 6);
  // h = 4: the middle runs from y 4 back down to y 2.
  const float* v = bar->model()->values();
  EXPECT_EQ(v[7 * 5 + 1], 4.0f);
  EXPECT_EQ(v[1 * 5 + 1], 2.0f);
}

// A scroll render tree on the OpenGL backend: three squares on a content
// plane twice the view's size, zoomed 2× about its centre, with both
// indicators (scroll bars made through the registry) shown while a drag
// is held. Kept as WZ_SCROLL_TREE_PNG to look at.
TEST_F(ZGLScrollBarTest, ScrollTreeDrawsZoomedContentUnderItsIndicators) {
  constexpr uint32_t kRed = 0xFF2020E0u, kGreen = 0xFF20C020u, kBlue = 0xFFE02020u;
  constexpr uint32_t kBar = 0xFFF0F0F0u, kDark = 0xFF302010u;
  // A tree drawn straight into the view centres on the view, as its host
  // gives it.
  auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer());
  ASSERT_NE(root, nullptr);
  root->setViewRect(ZRect{{0, 0}, {kWidth, kHeight}});
  ZSmartPtr<ZGLScrollRenderTree> scroll;
  ZGLScrollRenderTree::create(scroll, manager.get());
  ZSmartPtr<ZColor> dark;
  ZColor::colorWithRGBA(dark, 0x10, 0x20, 0x30, 255);
  scroll->setBackgroundColor(dark.get());
  scroll->setHorizontalScrollBarBitmap(solidBitmap(6, 6, kBar).get());
  scroll->setVerticalScrollBarBitmap(solidBitmap(6, 6, kBar).get());
  scroll->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  scroll->setContentRect(ZRect{{0, 0}, {480, 320}});
  scroll->setContentOffset(ZPoint{240, 160});
  scroll->setZoomScale(2);
  struct Square {
    ZPoint at;
    uint32_t colour;
  };
  const Square squares[] = {{{180, 130}, kRed}, {{230, 150}, kGreen}, {{270, 170}, kBlue}};
  for (const Square& s : squares) {
    ZSmartPtr<ZGLSprite> sprite;
    ZGLSprite::create(sprite, manager.get());
    sprite->setBitmap(solidBitmap(4, 4, s.colour).get());
    sprite->setFrame(ZRect{s.at, {20, 20}});
    scroll->addChild(sprite.get());
  }
  manager->addRenderTree(scroll.get());
  frame();

  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventBegan, 1, 120, 80, 0, 0, 0, 0);
  scroll->handleHiLevel(pan.get());
  frameAfter(0.05);
  ZGLPanEvent::create(pan, kZGLEventChanged, 1, 120, 80, 0, 0, 0, 0);
  scroll->handleHiLevel(pan.get());
  frameAfter(0.05);
  frameAfter(0.2);
  EXPECT_TRUE(savePicture(std::getenv("WZ_SCROLL_TREE_PNG")));

  // A content point p shows at (120, 80) + 2 (p - (240, 160)), y upwards.
  EXPECT_EQ(pixelAt(20, 40), kRed);
  EXPECT_EQ(pixelAt(120, 80), kGreen);
  EXPECT_EQ(pixelAt(200, 120), kBlue);
  EXPECT_EQ(pixelAt(60, 100), kDark);
  // Knobs at the middle of their tracks (inset 5; the corner left free):
  // 56 long from x = 89 along the bottom, 36 long from y = 65 at the right.
  EXPECT_EQ(pixelAt(117, 7), kBar);
  EXPECT_EQ(pixelAt(80, 7), kDark);
  EXPECT_EQ(pixelAt(150, 7), kDark);
  EXPECT_EQ(pixelAt(232, 83), kBar);
  EXPECT_EQ(pixelAt(232, 55), kDark);
  EXPECT_EQ(pixelAt(232, 110), kDark);

  // Released and still, the indicators fade out over half a second.
  ZGLPanEvent::create(pan, kZGLEventEnded, 1, 120, 80, 0, 0, 0, 0);
  scroll->handleHiLevel(pan.get());
  for (int i = 0; i < 8; ++i) frameAfter(0.1);
  EXPECT_EQ(pixelAt(117, 7), kDark);
  EXPECT_EQ(pixelAt(232, 83), kDark);
  EXPECT_EQ(pixelAt(120, 80), kGreen);
}

}  // namespace
