#include "gl/widgets/ZGLScrollBar.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLModel.h"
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

}  // namespace
