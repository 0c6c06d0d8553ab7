#include "platform/coregraphics/ZBitmapCairo.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"

namespace {

struct Surface {
  ZSmartPtr<ZBitmap> bitmap;
  ZSmartPtr<ZBitmapCanvas> canvas;
  explicit Surface(int64_t w, int64_t h) {
    ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
    EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
    ZBitmapCanvas::create(canvas, bitmap);
    canvas->fillRect(0xFFFFFFFF, {{0, 0}, {w, h}});
  }
  uint32_t at(int64_t x, int64_t y) {
    bitmap->lock();
    const uint32_t p = reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x];
    bitmap->unlock();
    return p;
  }
  // Pixels darker than mid-grey inside [x0, x1) x [y0, y1).
  int dark(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int n = 0;
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) n += (at(x, y) & 0xFF) < 128;
    return n;
  }
};

TEST(ZBitmapCairoTest, PlatformBitmapOffersDrawing) {
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->format(), kZBitmapFormatBGRA32);
  EXPECT_EQ(bitmap->pixels(), nullptr);
  EXPECT_NE(zCast<MBitmapDrawing>(bitmap.get()), nullptr);
  EXPECT_EQ(bitmap->setSize(int64_t{1} << 20, 1), kZResultOverflow);
}

// Made at one size in a 16-bit format, then drawn on in the drawable one at
// the same size: the rows must be remade for it.
TEST(ZBitmapCairoTest, SameSizeAfterAFormatChangeRemakesTheRows) {
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatRGB565, nullptr);
  ASSERT_EQ(bitmap->setSize(33, 5), kZResultOK);
  bitmap->setFormat(kZBitmapFormatBGRA32);
  ASSERT_EQ(bitmap->setSize(33, 5), kZResultOK);
  EXPECT_GE(bitmap->rowBytes(), 33 * 4);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, bitmap);
  canvas->fillRect(0xFF0000FF, {{0, 0}, {33, 5}});
  bitmap->lock();
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bitmap->rowPointer(4))[32] >> 24, 0xFFu);
  bitmap->unlock();
}

TEST(ZBitmapCairoTest, ShapesLandWhereAsked) {
  Surface s(20, 20);
  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  s.canvas->setFillColor(black);
  s.canvas->fillRectangle(ZRect{{5, 5}, {10, 10}});
  EXPECT_EQ(s.at(10, 10), 0xFF000000u);
  EXPECT_EQ(s.at(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(s.at(16, 16), 0xFFFFFFFFu);
}

TEST(ZBitmapCairoTest, FontIsMeasuredAndDrawn) {
  Surface s(120, 40);
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, 24);
  ASSERT_TRUE(font);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "HH");
  const ZSize size = s.canvas->textSize(text, font);
  // Helvetica's H advances 0.722 em.
  EXPECT_NEAR(size.width, 2 * 0.722 * 24, 2.0);
  EXPECT_GT(size.height, 24);
  double advances[2] = {};
  s.canvas->glyphAdvances(text, font, advances);
  EXPECT_NEAR(advances[0], 0.722 * 24, 1.0);
  EXPECT_NEAR(advances[0] + advances[1], size.width, 0.01);

  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  s.canvas->setTextColor(black);
  s.canvas->drawText(text, font, 10, 5);
  const ZRect ink = s.canvas->textBounds(text, font);
  // Ink inside the measured box, nothing left of the start point.
  EXPECT_GT(s.dark(10, 5, 10 + static_cast<int64_t>(size.width), 5 + static_cast<int64_t>(size.height)), 50);
  EXPECT_EQ(s.dark(0, 0, 9, 40), 0);
  EXPECT_NEAR(ink.size.height, font->capHeight(), 1.5);
}

}  // namespace
