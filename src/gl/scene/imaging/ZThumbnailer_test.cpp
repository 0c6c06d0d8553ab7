/*
 * Checks the size arithmetic on its own, then sends one source through the four modes. Each result
 * is encoded as PNG and decoded again to compare its size and corner pixel. A last call with a
 * bitmap that was given no size expects a null result.
 */
#include "gl/scene/imaging/ZThumbnailer.h"

#include <gtest/gtest.h>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

namespace {

TEST(ZThumbnailerTest, FitSize) {
  struct Case {
    // w x h goes into the box mw x mh and must give ew x eh. For 10 x 10 in 100 x 50, 10 * 100 <
    // 10 * 50 is false, so the height fills the box and the width is 10 * 50 / 10 = 50.
    int64_t w, h, mw, mh, ew, eh;
  } cases[] = {{400, 300, 100, 100, 100, 75}, {300, 400, 100, 100, 75, 100},
               {10, 10, 100, 50, 50, 50}, {0, 10, 100, 100, 0, 100},
               {10, 0, 100, 100, 100, 0}, {0, 0, 100, 100, 0, 0},
               // A negative box side divides by no zero side.
               {0, 10, -5, 100, 0, 100}};
  for (const Case& c : cases) {
    const ZIntSize s = ZThumbnailer::fitSize(c.w, c.h, c.mw, c.mh);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(ZThumbnailerTest, ModesGiveTheirSizesAndBars) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(40, 20), kZResultOK);
  for (int64_t y = 0; y < 20; ++y)
    for (int64_t x = 0; x < 40; ++x)
      reinterpret_cast<uint32_t*>(source->rowPointer(y))[x] = 0xFFFFFFFF;
  ZSmartPtr<ZImageEncoder> png;
  ZImageEncoder::findForFormat(png, kZImageFileFormatPNG);
  ASSERT_TRUE(png);
  ZSmartPtr<ZThumbnailer> thumbnailer;
  // One thumbnailer serves all four modes, so its kept bitmap has to change from 10 x 10 to 10 x 5
  // and back.
  ZThumbnailer::create(thumbnailer, 10, 10, png);
  struct Case {
    int32_t mode;
    int64_t w, h;
    uint32_t corner;  // pixel (0, 0)
  } cases[] = {{ZThumbnailer::kModeFillAndCrop, 10, 10, 0xFFFFFFFF},
               {ZThumbnailer::kModeStretch, 10, 10, 0xFFFFFFFF},
               {ZThumbnailer::kModeFitShrink, 10, 5, 0xFFFFFFFF},
               {ZThumbnailer::kModeFitWithBars, 10, 10, 0xFF0000FF}};
  for (const Case& c : cases) {
    ZSmartPtr<ZData> data;
    // The bytes of 0xFF0000FF read the same in both directions, so the corner comparison does not
    // depend on byte order.
    thumbnailer->makeThumbnail(data, source, c.mode, 0xFF0000FF);
    ASSERT_TRUE(data) << c.mode;
    ZSmartPtr<ZBitmapGeneric> decoded;
    ZBitmapGeneric::create(decoded, kZBitmapFormatRGBA32);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(data, decoded), kZResultOK);
    EXPECT_EQ(decoded->size().width, c.w) << c.mode;
    EXPECT_EQ(decoded->size().height, c.h) << c.mode;
    EXPECT_EQ(reinterpret_cast<uint32_t*>(decoded->pixels())[0], c.corner) << c.mode;
  }
  ZSmartPtr<ZBitmapGeneric> empty;
  ZBitmapGeneric::create(empty, kZBitmapFormatRGBA32);
  ZSmartPtr<ZData> data;
  thumbnailer->makeThumbnail(data, empty, 0, 0);
  EXPECT_FALSE(data);
}

}  // namespace
