// The decoder base and the simple encodings: Raw, RRE, CoRRE and Hextile,
// each compared with the same picture put as raw pixels.
#include "vnc/RFBDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "vnc/RFBDecoderHextile.h"
#include "vnc/RFBDecoderRRE.h"
#include "vnc/RFBDecoderRaw.h"
#include "vnc/RFBDecoderTesting_test.h"
#include "support/Wait.h"

namespace {

// Distinct wire pixels of each size.
uint32_t colour(int bpp, int i) {
  const uint32_t v = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  return bpp == 8 ? v >> 24 : bpp == 16 ? v >> 16 : v >> 8;
}

// Paints the area of the grid with a distinct pixel each.
void paint(RFBTestGrid& g, int64_t x, int64_t y, int64_t w, int64_t h) {
  for (int64_t j = y; j < y + h; ++j)
    for (int64_t i = x; i < x + w; ++i) g.at(i, j) = colour(g.bpp, static_cast<int>(j * g.w + i));
}

TEST(RFBDecoderTest, RawPutsEveryPixelAtEachDepth) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
    RFBDecoderRig rig(d, bpp, 8, 6);
    RFBTestGrid g(bpp, 8, 6);
    paint(g, 2, 1, 5, 4);
    ASSERT_EQ(rig.decode(d, g.bytes(2, 1, 5, 4), 2, 1, 5, 4), kZResultOK) << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// Empty rectangles are legal: nothing is read or drawn.
TEST(RFBDecoderTest, RawEmptyRectanglesReadNothing) {
  for (int bpp : {8, 16, 32}) {
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 5}, {5, 0}, {0, 0}}) {
      ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
      RFBDecoderRig rig(d, bpp, 8, 6);
      EXPECT_EQ(rig.decode(d, "", 1, 1, w, h), kZResultOK) << bpp << " " << w << "x" << h;
      EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(RFBTestGrid(bpp, 8, 6))));
    }
  }
}

// A rectangle of several megabytes lands whole, and the network buffer
// does not grow to hold it at once.
TEST(RFBDecoderTest, RawLargeRectangleLandsWholeThroughASmallBuffer) {
  constexpr int64_t kW = 1000, kH = 600;
  ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
  RFBDecoderRig rig(d, 32, kW, kH);
  RFBTestGrid g(32, kW, kH);
  for (int64_t j = 0; j < kH; ++j)
    for (int64_t i = 0; i < kW; ++i) g.at(i, j) = static_cast<uint32_t>(j * kW + i) * 2654435761u >> 8;
  const std::string bytes = g.bytes(0, 0, kW, kH);
  ASSERT_EQ(rig.decode(d, bytes, 0, 0, kW, kH), kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  EXPECT_LT(rig.source->bufferSize(), bytes.size() / 2);
}

// Every pairing of wire pixels and bitmap, with rectangles at the edges
// and a full-width one, the bytes arriving a few at a time (pixels split
// across reads): the picture is the one the pixel blocks give. Pixels the
// bitmap keeps as they come go straight into its rows, never through the
// network buffer.
TEST(RFBDecoderTest, RawLandsRectanglesForEveryWireAndBitmapFormat) {
  constexpr int64_t kW = 40, kH = 30;
  struct Case {
    int bpp;
    int32_t bitmap;
    bool direct;
  } cases[] = {
      {32, kZBitmapFormatRGBA32, true},  {32, kZBitmapFormatBGRA32, true},
      {16, kZBitmapFormatRGB565, true},  {16, kZBitmapFormatRGB555, true},
      {32, kZBitmapFormatRGB565, false}, {32, kZBitmapFormatRGB555, false},
      {16, kZBitmapFormatRGBA32, false}, {8, kZBitmapFormatRGBA32, false},
      {8, kZBitmapFormatRGB565, false},
  };
  struct Rect {
    uint16_t x, y, w, h;
  } rects[] = {{36, 26, 4, 4}, {0, 0, 1, 1}, {39, 29, 1, 1}, {0, 5, kW, 10}, {0, 0, kW, kH},
               {3, 0, 30, 30}};
  for (const Case& c : cases) {
    for (const Rect& r : rects) {
      ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
      RFBDecoderRig rig(d, c.bpp, kW, kH);
      rig.fb->setInternalFormat(c.bitmap);
      RFBTestGrid g(c.bpp, kW, kH);
      paint(g, r.x, r.y, r.w, r.h);
      const std::string bytes = g.bytes(r.x, r.y, r.w, r.h);
      for (size_t at = 0; at < bytes.size(); at += 7) rig.wire->push(bytes.substr(at, 7));
      ASSERT_EQ(rig.decode(d, "", r.x, r.y, r.w, r.h), kZResultOK) << c.bpp << " " << c.bitmap;
      ZSmartPtr<RFBFramebuffer> expected = rfbTestFramebuffer(c.bpp, kW, kH);
      expected->setInternalFormat(c.bitmap);
      const std::string all = g.bytes(0, 0, kW, kH);
      const auto* p = reinterpret_cast<const uint8_t*>(all.data());
      if (c.bpp == 8) expected->putPixels8(p, {{0, 0}, {kW, kH}});
      if (c.bpp == 16) expected->putPixels16(p, {{0, 0}, {kW, kH}});
      if (c.bpp == 32) expected->putPixels32(p, {{0, 0}, {kW, kH}});
      EXPECT_TRUE(rfbSamePicture(rig.fb, expected))
          << c.bpp << " bits into format " << c.bitmap << ", rect " << r.x << "," << r.y << " "
          << r.w << "x" << r.h;
      // Rectangles above the buffer's first size would have grown it.
      if (c.direct)
        EXPECT_EQ(rig.source->bufferSize(), RFBNetworkSource::kInitialBufferSize)
            << c.bpp << " bits into format " << c.bitmap << ": copied through the buffer";
    }
  }
}

// Where the bitmap keeps the wire's pixels, the rows show as their bytes
// come, before the rest of the rectangle has arrived.
TEST(RFBDecoderTest, RawRowsShowAsTheirBytesArrive) {
  constexpr int64_t kW = 16, kH = 8;
  for (int bpp : {16, 32}) {
    ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
    RFBDecoderRig rig(d, bpp, kW, kH);
    RFBTestGrid g(bpp, kW, kH);
    paint(g, 0, 0, kW, kH);
    // The first three rows, then the rest once they show.
    const std::string bytes = g.bytes(0, 0, kW, kH);
    const size_t firstRows = static_cast<size_t>(3 * kW * bpp / 8);
    rig.wire->push(bytes.substr(0, firstRows));
    std::atomic<int32_t> result{1};
    std::thread decoder([&] { result = d->decodeRect(rfbTestFormat(bpp), 0, 0, kW, kH); });
    RFBTestGrid shown(bpp, kW, kH);
    for (int64_t j = 0; j < 3; ++j)
      for (int64_t i = 0; i < kW; ++i) shown.at(i, j) = g.at(i, j);
    ZSmartPtr<RFBFramebuffer> partial = rfbTestExpected(shown);
    const bool showed =
        wztest::waitUntil([&] { return bool(rfbSamePicture(rig.fb, partial)); }, 10);
    rig.wire->push(bytes.substr(firstRows));
    decoder.join();
    EXPECT_TRUE(showed) << bpp << ": the first rows waited for the whole rectangle";
    EXPECT_EQ(result.load(), kZResultOK) << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// The bitmap changing under a rectangle (another format, between two
// reads) loses the row being read, not the stream's step: the rows left
// go the converting way into the new bitmap.
TEST(RFBDecoderTest, RawRectangleOutlivesTheBitmapChangingUnderIt) {
  constexpr int64_t kW = 6, kH = 4;
  ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
  RFBDecoderRig rig(d, 32, kW, kH);
  RFBTestGrid g(32, kW, kH);
  paint(g, 0, 0, kW, kH);
  const std::string bytes = g.bytes(0, 0, kW, kH);
  // One row and a half, then the change, then the rest.
  const size_t cut = static_cast<size_t>(kW * 4 * 3 / 2);
  rig.wire->push(bytes.substr(0, cut));
  std::atomic<int32_t> result{1};
  std::thread decoder([&] { result = d->decodeRect(rfbTestFormat(32), 0, 0, kW, kH); });
  ASSERT_TRUE(wztest::waitUntil([&] { return rig.wire->reads() >= 2; }, 10));
  rig.fb->setInternalFormat(kZBitmapFormatRGB565);
  rig.wire->push(bytes.substr(cut) + "END!");
  decoder.join();
  EXPECT_EQ(result.load(), kZResultOK);
  char tail[4] = {};
  EXPECT_EQ(rig.source->readExactly(tail, 4), kZResultOK);
  EXPECT_EQ(std::string(tail, 4), "END!");
  // Row 0 and half of row 1 came before the change and were converted
  // with the bitmap; the rest of row 1 is lost.
  RFBTestGrid kept = g;
  kept.fill(kW / 2, 1, kW - kW / 2, 1, 0);
  ZSmartPtr<RFBFramebuffer> expected = rfbTestExpected(kept);
  expected->setInternalFormat(kZBitmapFormatRGB565);
  EXPECT_TRUE(rfbSamePicture(rig.fb, expected));
}

TEST(RFBDecoderTest, UnsupportedDepthIsRefusedBeforeReading) {
  ZSmartPtr<RFBDecoder> d = new RFBDecoderRaw;
  RFBDecoderRig rig(d, 32, 4, 4);
  RFBPixelFormat f = rfbTestFormat(32);
  f.bitsPerPixel = 24;
  EXPECT_EQ(d->decodeRect(f, 0, 0, 2, 2), kZResultFBUnsupportedColorDepth);
}

// A decoder that draws no pixel size of its own refuses each of them.
class BareDecoder : public RFBDecoder {};

TEST(RFBDecoderTest, SizesADecoderDoesNotDrawAreRefused) {
  ZSmartPtr<RFBDecoder> d = new BareDecoder;
  RFBDecoderRig rig(d, 32, 4, 4);
  for (int bpp : {8, 16, 32})
    EXPECT_EQ(d->decodeRect(rfbTestFormat(bpp), 0, 0, 1, 1), kZResultFBUnsupportedColorDepth)
        << bpp;
}

TEST(RFBDecoderTest, RREAndCoRREFillBackgroundAndSubrects) {
  for (bool compact : {false, true}) {
    for (int bpp : {8, 16, 32}) {
      ZSmartPtr<RFBDecoder> d = compact ? static_cast<RFBDecoder*>(new RFBDecoderCoRRE)
                                        : static_cast<RFBDecoder*>(new RFBDecoderRRE);
      RFBDecoderRig rig(d, bpp, 12, 10);
      RFBTestGrid g(bpp, 12, 10);
      const uint32_t bg = colour(bpp, 1), a = colour(bpp, 2), b = colour(bpp, 3);
      g.fill(1, 1, 10, 8, bg);
      g.fill(1 + 2, 1 + 1, 3, 2, a);
      g.fill(1 + 5, 1 + 4, 4, 4, b);
      auto sub = [&](uint32_t p, int x, int y, int w, int h) {
        std::string s = rfbTestPixel(bpp, p);
        for (int v : {x, y, w, h}) s += compact ? std::string(1, static_cast<char>(v)) : be16(v);
        return s;
      };
      std::string bytes = be32(2) + rfbTestPixel(bpp, bg) + sub(a, 2, 1, 3, 2) + sub(b, 5, 4, 4, 4);
      ASSERT_EQ(rig.decode(d, bytes, 1, 1, 10, 8), kZResultOK);
      EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp << " " << compact;
      // No sub-rectangles: only the count and the background.
      g.fill(0, 0, 3, 3, a);
      ASSERT_EQ(rig.decode(d, be32(0) + rfbTestPixel(bpp, a), 0, 0, 3, 3), kZResultOK);
      EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp << " " << compact;
    }
  }
}

// One sub-rectangle, and thousands: each record is drawn once, at its own
// place, and nothing of an earlier rectangle's records is drawn again.
TEST(RFBDecoderTest, RRESubrectangleCountsOfOneAndMany) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "CoRRE" : "RRE");
    ZSmartPtr<RFBDecoder> d = compact ? static_cast<RFBDecoder*>(new RFBDecoderCoRRE)
                                      : static_cast<RFBDecoder*>(new RFBDecoderRRE);
    RFBDecoderRig rig(d, 32, 110, 70);
    RFBTestGrid g(32, 110, 70);
    auto sub = [&](uint32_t p, int x, int y, int w, int h) {
      std::string s = rfbTestPixel(32, p);
      for (int v : {x, y, w, h}) s += compact ? std::string(1, static_cast<char>(v)) : be16(v);
      return s;
    };
    // 5000 one-pixel sub-rectangles in 100x50.
    std::string many = be32(5000) + rfbTestPixel(32, 0x010101);
    g.fill(0, 0, 100, 50, 0x010101);
    for (int i = 0; i < 5000; ++i) {
      const uint32_t c = 0x9E3779B9u * static_cast<uint32_t>(i + 7) >> 8;
      many += sub(c, i % 100, i / 100, 1, 1);
      g.at(i % 100, i / 100) = c;
    }
    ASSERT_EQ(rig.decode(d, many, 0, 0, 100, 50), kZResultOK);
    // Then a rectangle with a single sub-rectangle.
    g.fill(100, 60, 6, 6, 0x202020);
    g.fill(101, 61, 2, 3, 0x303030);
    ASSERT_EQ(rig.decode(d, be32(1) + rfbTestPixel(32, 0x202020) + sub(0x303030, 1, 1, 2, 3), 100,
                         60, 6, 6),
              kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  }
}

TEST(RFBDecoderTest, HextileTilesColoursAndCarriedState) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderHextile> d = new RFBDecoderHextile;
    RFBDecoderRig rig(d, bpp, 40, 40);
    RFBTestGrid g(bpp, 40, 40);
    const uint32_t bg = colour(bpp, 4), fg = colour(bpp, 5), c1 = colour(bpp, 6),
                   c2 = colour(bpp, 7);
    // 17x17 at (2, 3): tiles 16x16, 1x16, 16x1, 1x1.
    std::string s;
    // Tile 1: background, foreground, four plain sub-rectangles, the last
    // two in the tile's lower half and far corner.
    s += std::string(1, 2 | 4 | 8) + rfbTestPixel(bpp, bg) + rfbTestPixel(bpp, fg) + "\x04";
    s += std::string{0x12, 0x21};  // x 1, y 2, 3x2
    s += std::string{static_cast<char>(0xA0), static_cast<char>(0x05)};  // x 10, y 0, 1x6
    s += std::string{0x3C, 0x12};                                        // x 3, y 12, 2x3
    s += std::string{static_cast<char>(0xFF), 0x00};                     // x 15, y 15, 1x1
    g.fill(2, 3, 16, 16, bg);
    g.fill(2 + 1, 3 + 2, 3, 2, fg);
    g.fill(2 + 10, 3, 1, 6, fg);
    g.fill(2 + 3, 3 + 12, 2, 3, fg);
    g.at(2 + 15, 3 + 15) = fg;
    // Tile 2 (1x16): raw, with other bits set too.
    RFBTestGrid raw(bpp, 1, 16);
    for (int i = 0; i < 16; ++i) raw.px[static_cast<size_t>(i)] = colour(bpp, 20 + i);
    s += std::string(1, 1 | 2 | 8) + raw.bytes(0, 0, 1, 16);
    for (int i = 0; i < 16; ++i) g.at(18, 3 + i) = raw.px[static_cast<size_t>(i)];
    // Tile 3 (16x1): coloured sub-rectangles, the last becomes the foreground.
    s += std::string(1, 8 | 16) + "\x02" + rfbTestPixel(bpp, c1) + std::string{0x00, 0x10} +
         rfbTestPixel(bpp, c2) + std::string{0x50, 0x30};
    g.fill(2, 19, 16, 1, bg);
    g.fill(2, 19, 2, 1, c1);
    g.fill(2 + 5, 19, 4, 1, c2);
    // Tile 4 (1x1): subencoding 0, the previous background.
    s += std::string(1, '\0');
    g.at(18, 19) = bg;
    ASSERT_EQ(rig.decode(d, s, 2, 3, 17, 17), kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
    // A later rectangle's plain sub-rectangles take the last coloured one's
    // colour, and its background carries across rectangles.
    std::string t = std::string(1, 8) + "\x01" + std::string{0x00, 0x00};
    g.fill(25, 25, 4, 4, bg);
    g.at(25, 25) = c2;
    ASSERT_EQ(rig.decode(d, t, 25, 25, 4, 4), kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
    // A background alone is followed by no foreground; a foreground alone
    // keeps the background and colours the plain sub-rectangles.
    // Sides of whole tiles: 32x16 is exactly two tiles.
    t = std::string(1, 2) + rfbTestPixel(bpp, c1) + std::string(1, 4) + rfbTestPixel(bpp, fg);
    g.fill(0, 24, 32, 16, c1);
    ASSERT_EQ(rig.decode(d, t, 0, 24, 32, 16), kZResultOK);
    t = std::string(1, 4 | 8) + rfbTestPixel(bpp, bg) + "\x01" + std::string{0x11, 0x00};
    g.fill(32, 24, 8, 16, c1);
    g.at(33, 25) = bg;
    ASSERT_EQ(rig.decode(d, t, 32, 24, 8, 16), kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// Sub-rectangle positions and sizes come from the server: at the
// framebuffer's corner they reach past its edges, even start beyond them,
// and only the framebuffer's own pixels change.
TEST(RFBDecoderTest, HextileSubrectanglesPastTheFramebufferAreClipped) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderHextile> d = new RFBDecoderHextile;
    RFBDecoderRig rig(d, bpp, 40, 8);
    RFBTestGrid g(bpp, 40, 8);
    const uint32_t bg = colour(bpp, 1), c1 = colour(bpp, 2), c2 = colour(bpp, 3);
    // A 2x2 tile at (38, 6): 16x16 from its origin, 16x16 from (15, 15), 1x1 at (1, 1).
    const std::string s = std::string(1, 2 | 8 | 16) + rfbTestPixel(bpp, bg) + "\x03" +
                          rfbTestPixel(bpp, c1) + std::string{0x00, static_cast<char>(0xFF)} +
                          rfbTestPixel(bpp, c2) +
                          std::string{static_cast<char>(0xFF), static_cast<char>(0xFF)} +
                          rfbTestPixel(bpp, c2) + std::string{0x11, 0x00};
    g.fill(38, 6, 2, 2, c1);
    g.at(39, 7) = c2;
    ASSERT_EQ(rig.decode(d, s, 38, 6, 2, 2), kZResultOK) << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// A rectangle cut short anywhere fails with the read's own failure (here
// the end of the stream), never as a success.
TEST(RFBDecoderTest, TruncatedRectanglesFailWithTheReadFailure) {
  const auto pixel = [](uint32_t v) { return rfbTestPixel(16, v); };
  struct Case {
    const char* name;
    int kind;  // 0 Raw, 1 RRE, 2 CoRRE, 3 Hextile
    std::string bytes;
    uint16_t w, h;
  } cases[] = {
      {"raw", 0, std::string(2 * 3 * 2, 'p'), 3, 2},
      {"rre", 1, be32(2) + pixel(1) + pixel(2) + be16(0) + be16(0) + be16(1) + be16(1) +
                     pixel(3) + be16(1) + be16(1) + be16(1) + be16(1),
       4, 4},
      {"rre without sub-rectangles", 1, be32(0) + pixel(1), 4, 4},
      {"corre", 2, be32(2) + pixel(1) + pixel(2) + std::string("\x00\x00\x01\x01", 4) + pixel(3) + "\x01\x01\x01\x01",
       4, 4},
      // Three tiles: background, foreground and plain sub-rectangles, then
      // coloured sub-rectangles, then a raw 1x4 tile.
      {"hextile", 3,
       std::string("\x0E", 1) + pixel(1) + pixel(2) + "\x02" + std::string("\x00\x11\x22\x00", 4) +
           "\x18\x01" + pixel(3) + std::string("\x00\x00", 2) + "\x01" + std::string(8, 'r'),
       33, 4},
      // The last tile's body cut short: no later read fails in its place.
      {"hextile ending in sub-rectangles", 3,
       std::string("\x0A", 1) + pixel(1) + "\x02" + std::string("\x00\x11\x22\x00", 4), 4, 4},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ZSmartPtr<RFBDecoder> d;
      if (c.kind == 0) d = new RFBDecoderRaw;
      if (c.kind == 1) d = new RFBDecoderRRE;
      if (c.kind == 2) d = new RFBDecoderCoRRE;
      if (c.kind == 3) d = new RFBDecoderHextile;
      RFBDecoderRig rig(d, 16, 40, 8);
      if (cut > 0) rig.wire->push(c.bytes.substr(0, cut));
      rig.wire->finish();
      const ZResult r = d->decodeRect(rfbTestFormat(16), 0, 0, c.w, c.h);
      if (cut < c.bytes.size()) {
        EXPECT_EQ(r, kZResultEOF) << c.name << " cut after " << cut << " bytes";
        continue;
      }
      // The whole rectangle is well formed and read to its last byte.
      EXPECT_EQ(r, kZResultOK) << c.name;
      uint8_t more = 0;
      EXPECT_EQ(rig.source->readExactly(&more, 1), kZResultEOF) << c.name << " left bytes";
    }
  }
}

// Rectangles reaching outside the framebuffer fail before anything is read
// or drawn, for every simple encoding.
TEST(RFBDecoderTest, RectanglesOutsideTheFramebufferAreRefused) {
  struct Case {
    uint16_t x, y, w, h;
  } cases[] = {
      {0, 0, 33, 1}, {0, 0, 1, 25}, {32, 0, 1, 1}, {0, 24, 1, 1},
      {65535, 0, 65535, 1}, {1, 1, 65535, 65535}, {31, 23, 2, 2},
  };
  for (int kind = 0; kind < 4; ++kind) {
    for (const Case& c : cases) {
      ZSmartPtr<RFBDecoder> d;
      if (kind == 0) d = new RFBDecoderRaw;
      if (kind == 1) d = new RFBDecoderRRE;
      if (kind == 2) d = new RFBDecoderCoRRE;
      if (kind == 3) d = new RFBDecoderHextile;
      RFBDecoderRig rig(d, 32, 32, 24);
      RFBTestGrid untouched(32, 32, 24);
      rig.wire->push(std::string(64, '\x01'));
      EXPECT_EQ(d->decodeRect(rfbTestFormat(32), c.x, c.y, c.w, c.h),
                kZResultFBInvalidMessageFormat)
          << d->className() << " " << c.x << "," << c.y << " " << c.w << "x" << c.h;
      EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(untouched)));
    }
  }
}

}  // namespace
