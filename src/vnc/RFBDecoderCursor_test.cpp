// The cursor pseudo-encodings: the rich cursor's pixels and mask, and the
// Apple cursor's predefined pictures.
#include "vnc/RFBDecoderCursor.h"

#include <gtest/gtest.h>

#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBDecoderTesting_test.h"
#include "vnc/RFBZlibTesting_test.h"

namespace {

TEST(RFBDecoderCursorTest, MaskMakesPixelsOpaqueOrTransparent) {
  // Sessions make cursors in B, G, R, A (with red at shift 16 in 32-bit
  // pixels): red is then the third byte.
  for (const bool bgra : {false, true})
  for (int bpp : {8, 16, 32}) {
    SCOPED_TRACE(bgra ? "B, G, R, A" : "R, G, B, A");
    const int redShift = bgra ? 16 : 0;
    ZSmartPtr<RFBDecoderCursor> d =
        new RFBDecoderCursor(bgra ? kZBitmapFormatBGRA32 : kZBitmapFormatRGBA32);
    RFBDecoderRig rig(d, bpp, 4, 4, bgra);
    // 10 wide: two mask bytes a row; the first row shows pixels 0 and 9.
    RFBTestGrid g(bpp, 10, 2, bpp == 8 ? 0x07 : bpp == 16 ? 0xF800 : 0xFFu << redShift);
    g.bgra = bgra;
    const std::string mask = std::string("\x80\x40", 2) + std::string("\xFF\xC0", 2);
    ASSERT_EQ(rig.decode(d, g.bytes(0, 0, 10, 2) + mask, 3, 4, 10, 2), kZResultOK) << bpp;
    EXPECT_EQ(d->hotSpotX(), 3);
    EXPECT_EQ(d->hotSpotY(), 4);
    ZBitmapGeneric* p = d->picture();
    ASSERT_EQ(p->size().width, 10);
    const auto pixel = [&](int64_t x, int64_t y) {
      return reinterpret_cast<const uint32_t*>(p->rowPointer(y))[x];
    };
    EXPECT_EQ(pixel(0, 0) >> 24, 0xFFu) << bpp;
    EXPECT_GE(pixel(0, 0) >> redShift & 0xFF, 0xE0u) << bpp;  // red, at the format's precision
    EXPECT_EQ(pixel(0, 0) >> (16 - redShift) & 0xFF, 0u) << bpp;
    EXPECT_EQ(pixel(1, 0), 0u) << bpp;
    EXPECT_EQ(pixel(9, 0) >> 24, 0xFFu) << bpp;
    EXPECT_EQ(pixel(8, 0), 0u) << bpp;
    for (int64_t i = 0; i < 10; ++i) EXPECT_EQ(pixel(i, 1) >> 24, 0xFFu) << bpp << " " << i;
  }
  // 0x0 reads nothing beyond the header.
  ZSmartPtr<RFBDecoderCursor> d = new RFBDecoderCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  ASSERT_EQ(rig.decode(d, "", 0, 0, 0, 0), kZResultOK);
  EXPECT_EQ(d->picture()->size().width, 0);
}

// 16-bit cursor pixels are read in the framebuffer's own 16-bit layout,
// row after row; a cursor one pixel wide is drawn like any other.
TEST(RFBDecoderCursorTest, SixteenBitRowsAndNarrowCursors) {
  struct Case {
    int32_t format;
    uint16_t red, green, blue;
  } cases[] = {{kZBitmapFormatRGB565, 0xF800, 0x07E0, 0x001F},
               {kZBitmapFormatRGB555, 0x7C00, 0x03E0, 0x001F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ZSmartPtr<RFBDecoderCursor> d = new RFBDecoderCursor(kZBitmapFormatRGBA32);
    ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
    ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
    source->setTimeout(5);
    ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
    fb->setInternalFormat(c.format);
    EXPECT_EQ(fb->setPhysicalSize(4, 4), kZResultOK);
    ZSmartPtr<HVGLFrameBufferLayer> layer;
    HVGLFrameBufferLayer::create(layer, fb);
    ASSERT_EQ(d->init(source, layer), kZResultOK);
    // 2x2: red, green over blue, red; every pixel opaque.
    wire->push(rfbTestPixel(16, c.red) + rfbTestPixel(16, c.green) + rfbTestPixel(16, c.blue) +
               rfbTestPixel(16, c.red) + std::string("\xC0\xC0", 2));
    ASSERT_EQ(d->decodeRect(rfbTestFormat(16), 0, 0, 2, 2), kZResultOK);
    const auto pixel = [&](int64_t x, int64_t y) {
      return reinterpret_cast<const uint32_t*>(d->picture()->rowPointer(y))[x];
    };
    // The strongest component of each pixel, in R, G, B, A order.
    const auto strongest = [](uint32_t v) {
      int best = 0;
      for (int k = 1; k < 3; ++k)
        if ((v >> (8 * k) & 0xFF) > (v >> (8 * best) & 0xFF)) best = k;
      return best;
    };
    EXPECT_EQ(strongest(pixel(0, 0)), 0);
    EXPECT_EQ(strongest(pixel(1, 0)), 1);
    EXPECT_EQ(strongest(pixel(0, 1)), 2);
    EXPECT_EQ(strongest(pixel(1, 1)), 0);
    for (int64_t j = 0; j < 2; ++j)
      for (int64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pixel(i, j) >> 24, 0xFFu) << i << "," << j;
        EXPECT_GE(pixel(i, j) >> (8 * strongest(pixel(i, j))) & 0xFF, 0xE0u) << i << "," << j;
      }
  }
  // One pixel wide, 32 bits: both rows show.
  ZSmartPtr<RFBDecoderCursor> d = new RFBDecoderCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  ASSERT_EQ(rig.decode(d, rfbTestPixel(32, 0x0000FF) + rfbTestPixel(32, 0xFF0000) +
                              std::string("\x80\x80", 2),
                       0, 0, 1, 2),
            kZResultOK);
  ZBitmapGeneric* p = d->picture();
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(p->rowPointer(0))[0], 0xFF0000FFu);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(p->rowPointer(1))[0], 0xFFFF0000u);
}

TEST(RFBDecoderCursorTest, PredefinedAppleCursors) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  struct Case {
    int32_t id;
    int64_t w, h, x, y;
    bool visible;
  } cases[] = {{0, 24, 24, 4, 4, true},  {1, 16, 16, 4, 5, true},  {2, 16, 16, 4, 5, false},
               {3, 16, 16, 1, 1, true},  {4, 16, 16, 1, 1, true},  {5, 16, 16, 1, 1, true},
               {6, 24, 24, 4, 4, true},  {-1, 24, 24, 4, 4, true}, {99, 24, 24, 4, 4, true}};
  for (const Case& c : cases) {
    ZSmartPtr<ZBitmapGeneric> picture;
    int64_t x = -1, y = -1;
    d->predefinedCursor(c.id, picture, x, y);
    ASSERT_TRUE(picture) << c.id;
    EXPECT_EQ(picture->size().width, c.w) << c.id;
    EXPECT_EQ(picture->size().height, c.h) << c.id;
    EXPECT_EQ(x, c.x) << c.id;
    EXPECT_EQ(y, c.y) << c.id;
    bool anyOpaque = false;
    for (int64_t j = 0; j < c.h; ++j)
      for (int64_t i = 0; i < c.w; ++i)
        anyOpaque |= picture->rowPointer(j)[i * 4 + 3] != 0;
    EXPECT_EQ(anyOpaque, c.visible) << c.id;
  }
}

// A server sending ever new ids cannot grow the Apple cursor cache without
// end: the oldest pictures go, and a reference to one shows the arrow.
TEST(RFBDecoderCursorTest, AppleCursorCacheIsBounded) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  // Short data: the rest of the picture is transparent.
  RFBTestDeflater z;
  const std::string data = z.compress(std::string(4, '\x40'));
  const auto cursor = [&](uint32_t id, uint16_t side) {
    return rig.decode(d, be32(id) + be32(static_cast<uint32_t>(data.size())) + data, 1, 1, side,
                      side);
  };
  // A reference to an id no longer cached is followed by (empty) data.
  const auto widthFor = [&](uint32_t id, bool cached) {
    EXPECT_EQ(rig.decode(d, be32(id) + (cached ? "" : be32(0)), 0, 0, 0, 0), kZResultOK) << id;
    return d->picture()->size().width;
  };
  // 4 MiB pictures: the ninth passes the 32 MiB and drops the first.
  for (uint32_t id = 1000; id < 1009; ++id) ASSERT_EQ(cursor(id, 1024), kZResultOK) << id;
  EXPECT_EQ(widthFor(1000, false), 24);
  EXPECT_EQ(widthFor(1001, true), 1024);
  EXPECT_EQ(widthFor(1008, true), 1024);
  // Tiny pictures: at most 1024 ids are kept.
  for (uint32_t id = 2000; id < 2000 + 1025; ++id) ASSERT_EQ(cursor(id, 1), kZResultOK) << id;
  EXPECT_EQ(widthFor(1008, false), 24);
  EXPECT_EQ(widthFor(2000, false), 24);
  EXPECT_EQ(widthFor(2001, true), 1);
  EXPECT_EQ(widthFor(2000 + 1024, true), 1);
}

// A picture sent again under its id replaces the old one and counts once:
// with it, seven more 4 MiB pictures still fit the 32 MiB.
TEST(RFBDecoderCursorTest, AppleCursorSentAgainCountsOnce) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  RFBTestDeflater z;
  const std::string data = z.compress(std::string(4, '\x40'));
  const auto cursor = [&](uint32_t id) {
    return rig.decode(d, be32(id) + be32(static_cast<uint32_t>(data.size())) + data, 1, 1, 1024,
                      1024);
  };
  for (int k = 0; k < 3; ++k) ASSERT_EQ(cursor(4000), kZResultOK) << k;
  for (uint32_t id = 4001; id < 4008; ++id) ASSERT_EQ(cursor(id), kZResultOK) << id;
  ASSERT_EQ(rig.decode(d, be32(4000), 0, 0, 0, 0), kZResultOK);
  EXPECT_EQ(d->picture()->size().width, 1024);
}

// Ids below 1000 name predefined cursors and carry no data: the six known
// ones, and the arrow for any other.
TEST(RFBDecoderCursorTest, UnknownPredefinedAppleCursorsGiveTheArrow) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  const struct Case {
    uint32_t id;
    int64_t width, hotSpotX;
  } cases[] = {{5, 16, 1}, {6, 24, 4}, {999, 24, 4}, {3, 16, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(rig.decode(d, be32(c.id), 7, 7, 16, 16), kZResultOK) << c.id;
    EXPECT_EQ(d->picture()->size().width, c.width) << c.id;
    EXPECT_EQ(d->hotSpotX(), c.hotSpotX) << c.id;
  }
}

// An Apple cursor cut short anywhere fails with the read's own failure.
TEST(RFBDecoderCursorTest, TruncatedAppleCursorFailsWithTheReadFailure) {
  RFBTestDeflater z;
  const std::string data = z.compress(std::string(2 * 2 * 5, '\x40'));
  const std::string bytes = be32(1000) + be32(static_cast<uint32_t>(data.size())) + data;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
    RFBDecoderRig rig(d, 32, 4, 4);
    if (cut > 0) rig.wire->push(bytes.substr(0, cut));
    rig.wire->finish();
    EXPECT_EQ(d->decodeRect(rfbTestFormat(32), 0, 0, 2, 2), kZResultEOF) << "cut after " << cut;
  }
}

// An Apple cursor's data is four bytes a pixel (R, G, B, unused) and then
// an alpha plane, as one complete zlib stream; a reference (an all-zero
// rectangle) brings back the picture and its hot spot without data.
TEST(RFBDecoderCursorTest, AppleCursorPixelsTakeTheirAlphaPlane) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  std::string plain;
  for (int i = 0; i < 6; ++i)
    plain += std::string{static_cast<char>(0x10 + i), static_cast<char>(0x20 + i),
                         static_cast<char>(0x30 + i), '\x77'};
  plain += std::string("\xFF\x00\xFF\xFF\x00\xFF", 6);
  const std::string data = rfbDeflated(plain);
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    ZBitmapGeneric* p = d->picture();
    ASSERT_EQ(p->size().width, 3);
    ASSERT_EQ(p->size().height, 2);
    EXPECT_EQ(d->hotSpotX(), 2);
    EXPECT_EQ(d->hotSpotY(), 1);
    for (int i = 0; i < 6; ++i) {
      const uint8_t* px = p->rowPointer(i / 3) + i % 3 * 4;
      EXPECT_EQ(px[3], plain[static_cast<size_t>(24 + i)] ? 0xFF : 0) << i;
      if (px[3] == 0) continue;
      EXPECT_EQ(px[0], 0x10 + i) << i;
      EXPECT_EQ(px[1], 0x20 + i) << i;
      EXPECT_EQ(px[2], 0x30 + i) << i;
    }
  };
  ASSERT_EQ(rig.decode(d, be32(1000) + be32(static_cast<uint32_t>(data.size())) + data, 2, 1, 3,
                       2),
            kZResultOK);
  check("sent");
  ASSERT_EQ(rig.decode(d, be32(0), 0, 0, 0, 0), kZResultOK);
  ASSERT_EQ(rig.decode(d, be32(1000), 0, 0, 0, 0), kZResultOK);
  check("referenced");
  // Only an all-zero rectangle is a reference: an empty picture elsewhere
  // reads its length and shows the arrow.
  ASSERT_EQ(rig.decode(d, be32(1000) + be32(0), 5, 0, 0, 0), kZResultOK);
  EXPECT_EQ(d->picture()->size().width, 24);
  ASSERT_EQ(rig.decode(d, be32(1000) + be32(0), 0, 0, 0, 5), kZResultOK);
  EXPECT_EQ(d->picture()->size().width, 24);
  // The largest picture, every byte of it: the alpha plane is its last
  // fifth.
  std::string large(1024 * 1024 * 5, '\0');
  large[large.size() - 1] = '\xFF';
  const std::string largeData = rfbDeflated(large);
  ASSERT_EQ(rig.decode(d, be32(1001) + be32(static_cast<uint32_t>(largeData.size())) + largeData,
                       0, 0, 1024, 1024),
            kZResultOK);
  ASSERT_EQ(d->picture()->size().width, 1024);
  EXPECT_EQ(d->picture()->rowPointer(1023)[1023 * 4 + 3], 0xFF);
  EXPECT_EQ(d->picture()->rowPointer(1023)[1022 * 4 + 3], 0);
}


// A few bytes may announce an Apple cursor of up to 65535 x 65535 pixels,
// which would cost five bytes a pixel however little data came: a picture
// wider or higher than the limit shows the arrow, its data is read all the
// same, and the next cursor decodes.
TEST(RFBDecoderCursorTest, OversizedAppleCursorGivesTheArrow) {
  ZSmartPtr<RFBDecoderAppleCursor> d = new RFBDecoderAppleCursor(kZBitmapFormatRGBA32);
  RFBDecoderRig rig(d, 32, 4, 4);
  RFBTestDeflater z;
  const std::string data = z.compress(std::string(4, '\x40'));
  const struct Case {
    uint16_t w, h;
    int64_t width, hotSpotX;
  } cases[] = {
      {1024, 1024, 1024, 7}, {1025, 1, 24, 4}, {1, 1025, 24, 4},
      {65535, 65535, 24, 4}, {2, 3, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_EQ(rig.decode(d, be32(3000) + be32(static_cast<uint32_t>(data.size())) + data, 7, 7,
                         c.w, c.h),
              kZResultOK);
    EXPECT_EQ(d->picture()->size().width, c.width);
    EXPECT_EQ(d->hotSpotX(), c.hotSpotX);
  }
}

}  // namespace
