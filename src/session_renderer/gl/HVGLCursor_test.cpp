// The session cursor drawn by llvmpipe and read back: the hot spot lands on
// the position, the cursor follows a zoomed parent without growing, and its
// properties reset as the session renderer relies on.
#include "session_renderer/gl/HVGLCursor.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

constexpr uint32_t kRed = rgba(255, 0, 0, 255);
constexpr uint32_t kGreen = rgba(0, 255, 0, 255);
constexpr uint32_t kBlue = rgba(0, 0, 255, 255);

// Red, with a green pixel at the top left (the first row in memory).
ZSmartPtr<ZBitmapGeneric> cursorImage(int64_t w, int64_t h) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      *reinterpret_cast<uint32_t*>(bitmap->pixels() + y * bitmap->rowBytes() + x * 4) =
          x == 0 && y == 0 ? kGreen : kRed;
  return bitmap;
}

class HVGLCursorTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    GLRenderingTest::SetUp();
    HVGLCursor::create(cursor, manager.get());
    tree->addChild(cursor.get());
  }

  // Position in remote pixels (y down) on a remote screen as high as the
  // target; the layout pass places it.
  void placeAt(double x, double y) {
    cursor->setPosition(x, y);
    frame();
    cursor->updateDrawOffset(kSize, ZPoint{0, 0});
    frame();
  }

  // The drawn rectangle's edges in target pixels (y up): every pixel inside
  // is the image, every pixel just outside the background.
  void expectDrawnIn(int left, int bottom, int right, int top) {
    for (int y : {bottom, top - 1}) {
      EXPECT_NE(pixel(left, y), kBlue) << left << "," << y;
      EXPECT_NE(pixel(right - 1, y), kBlue) << right - 1 << "," << y;
      EXPECT_EQ(pixel(left - 1, y), kBlue) << left - 1 << "," << y;
      EXPECT_EQ(pixel(right, y), kBlue) << right << "," << y;
    }
    for (int x : {left, right - 1}) {
      EXPECT_EQ(pixel(x, bottom - 1), kBlue) << x << "," << bottom - 1;
      EXPECT_EQ(pixel(x, top), kBlue) << x << "," << top;
    }
  }

  ZSmartPtr<HVGLCursor> cursor;
};

TEST_F(HVGLCursorTest, TheImageTopLeftIsAtThePositionForAHotSpotAtTheOrigin) {
  cursor->setBitmap(cursorImage(32, 32).get());
  placeAt(10, 20);
  // Remote (10, 20) is scene (10, 44): the image hangs below and right of it.
  expectDrawnIn(10, 12, 42, 44);
  EXPECT_EQ(pixel(10, 43), kGreen);
  EXPECT_EQ(pixel(11, 43), kRed);
}

TEST_F(HVGLCursorTest, TheHotSpotLandsOnThePositionAtAnyScale) {
  struct Case {
    int64_t hotX, hotY;
    float scale;
    int left, bottom, right, top;  // around the scene point (30, 34)
  };
  const Case cases[] = {
      {16, 8, 1.0f, 14, 10, 46, 42},   // 32 x 32 about (16, 8) from its top left
      {30, 30, 0.5f, 15, 33, 31, 49},  // 16 x 16, reaching 15 left and 1 right
      {0, 0, 0.25f, 30, 26, 38, 34},
  };
  cursor->setBitmap(cursorImage(32, 32).get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    cursor->setHotSpot(c.hotX, c.hotY);
    cursor->setScale(c.scale);
    placeAt(30, kSize - 34);
    expectDrawnIn(c.left, c.bottom, c.right, c.top);
  }
}

// A zoomed parent moves the cursor with the content; the cursor keeps its
// size.
TEST_F(HVGLCursorTest, ZoomMovesTheCursorButKeepsItsSize) {
  cursor->setBitmap(cursorImage(8, 8).get());
  tree->setLocalTransform(ZGLMatrix4::makeScale(2.0f, 2.0f, 1.0f));
  cursor->setPosition(10, 20);
  frame();
  cursor->updateDrawOffset(32, ZPoint{0, 0});  // scene (10, 12), drawn at (20, 24)
  frame();
  expectDrawnIn(20, 16, 28, 24);
}

TEST_F(HVGLCursorTest, WithoutAnImageNothingIsDrawnAndTheOffsetStays) {
  cursor->setDrawOffset(ZPoint{5, 6});
  cursor->setPosition(30, 30);
  frame();
  cursor->updateDrawOffset(kSize, ZPoint{0, 0});
  EXPECT_EQ(cursor->drawOffset().x, 5.0);
  EXPECT_EQ(cursor->drawOffset().y, 6.0);
  frame();
  for (int x : {0, 5, 10, 30})
    for (int y : {0, 6, 33, 60}) EXPECT_EQ(pixel(x, y), kBlue) << x << "," << y;
}

// What the remote computer sends may be anything: a cursor that cannot be
// placed is not drawn.
TEST_F(HVGLCursorTest, AnUnplaceableCursorIsNotDrawn) {
  cursor->setBitmap(cursorImage(8, 8).get());
  struct Case {
    int64_t hotX, hotY;
    float scale;
    double x, y;
  };
  const Case cases[] = {
      {INT64_MAX, 0, 1.0f, 10, 10},
      {0, INT64_MIN, 1.0f, 10, 10},
      {0, 0, 1.0f, 1e300, 10},
      {0, 0, 1e30f, 10, 10},
      {0, 0, -1.0f, 10, 10},
  };
  for (const Case& c : cases) {
    cursor->setHotSpot(c.hotX, c.hotY);
    cursor->setScale(c.scale);
    placeAt(c.x, c.y);
    for (int x : {0, 10, 30, 63})
      for (int y : {0, 30, 53, 63}) EXPECT_EQ(pixel(x, y), kBlue) << x << "," << y;
  }
}

TEST_F(HVGLCursorTest, MissingValuesResetTheProperties) {
  cursor->setHotSpot(3, 4);
  cursor->setScale(0.5f);
  cursor->setPosition(7, 8);
  frame();
  EXPECT_EQ(cursor->hotSpotNow().x, 3);
  EXPECT_EQ(cursor->scaleNow(), 0.5f);
  EXPECT_EQ(cursor->position().y, 8.0);
  for (uint32_t key : {kHVGLCursorKeyHotSpot, kHVGLCursorKeyScale, kHVGLCursorKeyPosition})
    cursor->setProperty(nullptr, key);
  // Pending values answer first.
  EXPECT_EQ(cursor->position().x, 0.0);
  frame();
  EXPECT_EQ(cursor->hotSpotNow().x, 0);
  EXPECT_EQ(cursor->hotSpotNow().y, 0);
  EXPECT_EQ(cursor->scaleNow(), 1.0f);
  EXPECT_EQ(cursor->positionNow().x, 0.0);
  EXPECT_EQ(cursor->positionNow().y, 0.0);
}

TEST_F(HVGLCursorTest, TheCursorNeverTakesInput) {
  cursor->setBitmap(cursorImage(8, 8).get());
  placeAt(0, kSize - 8);
  ZSmartPtr<ZGLMouseEvent> click;
  ZGLMouseEvent::createButton(click, ZGLMouseEvent::kLeft, true, 4, 4);
  EXPECT_FALSE(cursor->hitTestMouse(click.get()));
  EXPECT_FALSE(cursor->hitTestPoint(ZPoint{4, 4}));
}

}  // namespace
