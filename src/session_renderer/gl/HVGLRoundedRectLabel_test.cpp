// The rounded-rectangle label drawn on llvmpipe and rendered off screen.
#include "session_renderer/gl/HVGLRoundedRectLabel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::color;
using wztest::kGreyPixel;
using wztest::rgba;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// B, G, R, A bytes of a pixel of a format-2 bitmap, rows from the top.
uint32_t bitmapPixel(ZBitmap* bitmap, int64_t x, int64_t y) {
  const uint8_t* p = bitmap->rowPointer(y) + x * 4;
  return rgba(p[2], p[1], p[0], p[3]);
}

class HVGLRoundedRectLabelTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the label needs its manager and tree.
    GLWidgetTest::SetUp();
    HVGLRoundedRectLabel::create(label, manager.get());
    ZSmartPtr<ZFont> font;
    ZFont::boldSystemFont(font, 12);
    label->setFont(font.get());
    label->setTextColor(color(255, 255, 255).get());
    label->setBackgroundColor(color(30, 120, 60).get());
    label->setText(str("Speed 2x").get());
    label->setFrame(ZRect{{40, 40}, {120, 40}});
    tree->addChild(label.get());
    // One frame applies the values set above, so each test starts from a drawn label.
    frame();
  }
  void TearDown() override {
    // The label is let go before the base class tears down the manager it is attached to.
    label = nullptr;
    GLWidgetTest::TearDown();
  }

  ZSmartPtr<HVGLRoundedRectLabel> label;
};

TEST_F(HVGLRoundedRectLabelTest, TheTextStandsOnARoundedRectangle) {
  const uint32_t green = rgba(30, 120, 60, 255);
  // Three points in from the left edge and half way down, where the side is straight.
  EXPECT_EQ(pixelAt(43, 60), green);
  EXPECT_EQ(pixelAt(100, 43), green);
  // Round corners show what is below; the text is white in the middle.
  EXPECT_EQ(pixelAt(40, 40), kGreyPixel);
  // The frame covers 40 to 159 across and 40 to 79 down, so this is the last pixel of the opposite
  // corner.
  EXPECT_EQ(pixelAt(159, 79), kGreyPixel);
  int white = 0;
  for (int y = 42; y < 78; ++y)
    for (int x = 60; x < 140; ++x)
      if (pixelAt(x, y) == rgba(255, 255, 255, 255)) ++white;
  EXPECT_GT(white, 20);
  EXPECT_TRUE(savePicture(std::getenv("WZ_ROUNDED_LABEL_PNG")));
  // A smaller radius keeps more of the corner.
  label->m_cornerRadius = 3;
  // m_cornerRadius is a plain field, so writing it does not itself ask for a redraw.
  label->requestRedraw();
  frame();
  // The pixel's centre is 1.5 from the new corner circle's centre on both axes, about 2.1 away and
  // inside radius 3. With radius 10 it was about 12 away and outside.
  EXPECT_EQ(pixelAt(41, 41), green);
}

TEST_F(HVGLRoundedRectLabelTest, AnInsetKeepsTheTextInItsRectangle) {
  // The text rectangle starts at 40 + 90 = 130 across the view. The scan stops before 125, so a
  // white pixel there would be text outside its rectangle.
  label->setTextRect(ZRect{{90, 0}, {30, 40}});
  label->setText(str("A").get());
  frame();
  for (int y = 42; y < 78; ++y)
    for (int x = 42; x < 125; ++x)
      ASSERT_NE(pixelAt(x, y), rgba(255, 255, 255, 255)) << x << "," << y;
}

TEST_F(HVGLRoundedRectLabelTest, RenderedOffScreenItGivesANewBitmap) {
  label->setContentScale(2);
  frame();
  ZSmartPtr<ZBitmap> first, second;
  label->renderImage(first);
  label->renderImage(second);
  ASSERT_TRUE(first);
  ASSERT_NE(first.get(), second.get());
  // 120 by 40 points at scale 2.
  EXPECT_EQ(first->size().width, 240);
  EXPECT_EQ(first->size().height, 80);
  EXPECT_EQ(bitmapPixel(first.get(), 0, 0) >> 24, 0u);
  EXPECT_EQ(bitmapPixel(first.get(), 6, 40), rgba(30, 120, 60, 255));
  label->setFrame(ZRect{{0, 0}, {0, 0}});
  frame();
  // The variable still holds a bitmap here, so this also checks that renderImage resets it.
  label->renderImage(first);
  EXPECT_FALSE(first);
}

}  // namespace
