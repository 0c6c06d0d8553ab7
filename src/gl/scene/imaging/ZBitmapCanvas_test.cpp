#include "gl/scene/imaging/ZBitmapCanvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"

namespace {

constexpr int32_t kFormats[] = {kZBitmapFormatRGBA32, kZBitmapFormatRGB555, kZBitmapFormatBGRA32,
                                kZBitmapFormatRGB565};

struct Canvas {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZSmartPtr<ZBitmapCanvas> canvas;

  Canvas(int32_t format, int64_t w, int64_t h, uint32_t fill = 0) {
    ZBitmapGeneric::create(bitmap, format);
    EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
    ZBitmapCanvas::create(canvas, bitmap);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) set(x, y, fill);
  }
  uint32_t at(int64_t x, int64_t y) const {
    if (bitmap->bytesPerPixel() == 2) return reinterpret_cast<uint16_t*>(bitmap->rowPointer(y))[x];
    return reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x];
  }
  void set(int64_t x, int64_t y, uint32_t v) {
    if (bitmap->bytesPerPixel() == 2)
      reinterpret_cast<uint16_t*>(bitmap->rowPointer(y))[x] = static_cast<uint16_t>(v);
    else
      reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x] = v;
  }
  // Which pixels differ from fill, as a picture of '#' and '.'.
  std::string marks(uint32_t fill) const {
    std::string s;
    const ZIntSize size = bitmap->size();
    for (int64_t y = 0; y < size.height; ++y) {
      for (int64_t x = 0; x < size.width; ++x) s += at(x, y) == fill ? '.' : '#';
      s += '\n';
    }
    return s;
  }
};

// One source pixel (r, g, b) = (0xF8, 0x84, 0x18) in every source encoding,
// and what every bitmap format must hold after the blit.
TEST(ZBitmapCanvasTest, ConversionTableIntoEveryFormat) {
  const uint8_t rgba[4] = {0xF8, 0x84, 0x18, 0x80};
  const uint8_t bgra[4] = {0x18, 0x84, 0xF8, 0x80};
  const uint8_t rgb24[3] = {0xF8, 0x84, 0x18};
  const uint16_t p565 = 0xF8 >> 3 << 11 | 0x84 >> 2 << 5 | 0x18 >> 3;  // 0xFC23
  const uint16_t p555 = 0xF8 >> 3 << 10 | 0x84 >> 3 << 5 | 0x18 >> 3;  // 0x7E03
  const uint8_t bgr233 = 7 | 4 << 3 | 0 << 6;                          // R 7, G 4, B 0
  const uint8_t gray = 0xA0;                                           // grey 10, then 0
  const uint8_t mono = 0x80;                                           // one set bit

  enum Op { kRGBA, kBGRA, kPut32, kPut24, k565, k555, k8, kGray, kMono };
  struct Case {
    Op op;
    uint32_t expected[4];  // formats 0, 1, 2, 3
  } cases[] = {
      {kRGBA, {0x801884F8, 0x7E03, 0x80F88418, 0xFC23}},
      {kBGRA, {0x801884F8, 0x7E03, 0x80F88418, 0xFC23}},
      // 32-bit blocks go in unchanged; 16-bit bitmaps read them as R, G, B, A.
      {kPut32, {0x801884F8, 0x7E03, 0x801884F8, 0xFC23}},
      {kPut24, {0xFF1884F8, 0, 0xFF1884F8, 0}},
      // 5-6-5 widening repeats the top bits; into 5-5-5 green drops its low bit.
      {k565, {0xFF1886FF, 0x7E03, 0xFFFF8618, 0xFC23}},
      // 5-5-5 widening shifts alone; into 5-6-5 green gains a repeated bit.
      {k555, {0xFF1880F8, 0x7E03, 0xFFF88018, 0xFC03 | 0x0020}},
      // 3-3-2 colours are colours: a B, G, R, A bitmap stores them as such.
      {k8, {0xFF0080E0, 7 << 12 | 4 << 7, 0xFFE08000, 7 << 13 | 4 << 8}},
      {kGray, {0xFFA0A0A0, 10 * 0x842, 0xFFA0A0A0, 10 * 0x1082}},
      {kMono, {0xFF00FF00, 0x03E0, 0xFF00FF00, 0x07E0}},
  };
  for (const Case& c : cases) {
    for (int f = 0; f < 4; ++f) {
      Canvas k(kFormats[f], 2, 1, 0);
      switch (c.op) {
        case kRGBA: k.canvas->drawPixelsRGBA(rgba, 1, 1, 4, false, 0, 0); break;
        case kBGRA: k.canvas->drawPixelsBGRA(bgra, 1, 1, 4, false, 0, 0); break;
        case kPut32: k.canvas->putPixels32(rgba, 1, 1, 4, {0, 0}); break;
        case kPut24: k.canvas->putPixels24(rgb24, 1, 1, 3, {0, 0}); break;
        case k565:
          k.canvas->putPixelsRGB565(reinterpret_cast<const uint8_t*>(&p565), 1, 1, 2, false, 0, 0);
          break;
        case k555:
          k.canvas->putPixelsRGB555(reinterpret_cast<const uint8_t*>(&p555), 1, 1, 2, false, 0, 0);
          break;
        case k8: k.canvas->putPixels8(&bgr233, 1, 1, 1, {0, 0}); break;
        case kGray: k.canvas->putGray4(&gray, 2, 1, 1, {0, 0}); break;
        case kMono:
          k.canvas->putMonoBitmap(&mono, 2, 1, 1, 0xFF00FF00, {0, 0}, 0xFF0000FF, false);
          break;
      }
      EXPECT_EQ(k.at(0, 0), c.expected[f]) << "op " << c.op << " format " << kFormats[f];
      const uint32_t second = c.op == kGray ? (f % 2 ? 0 : 0xFF000000u) : 0;
      EXPECT_EQ(k.at(1, 0), second) << "op " << c.op << " format " << kFormats[f];
    }
  }
}

TEST(ZBitmapCanvasTest, FillColoursPerFormat) {
  struct Case {
    int32_t format;
    uint32_t rgba;
    uint32_t expected;
  } cases[] = {
      {kZBitmapFormatRGB565, 0xFFFFFFFF, 0xFFFF},
      {kZBitmapFormatBGRA32, 0x000000FF, 0x00FF0000},
      {kZBitmapFormatRGBA32, 0x12345678, 0x12345678},
      {kZBitmapFormatRGB555, 0xFF0000FF, 0x7C00},
  };
  for (const Case& c : cases) {
    Canvas k(c.format, 4, 4);
    k.canvas->fillRect(c.rgba, {{1, 1}, {2, 2}});
    EXPECT_EQ(k.at(1, 1), c.expected) << c.format;
    EXPECT_EQ(k.at(0, 0), 0u);
    EXPECT_EQ(k.at(3, 3), 0u);
  }
  Canvas k(kZBitmapFormatRGBA32, 1, 1);
  k.canvas->fillRect8(0xFF, {{0, 0}, {1, 1}});
  EXPECT_EQ(k.at(0, 0), 0xFFC0E0E0u);  // R 224, G 224, B 192, A 255
  k.canvas->fillRectNative(0xAABBCCDD, {{0, 0}, {1, 1}});
  EXPECT_EQ(k.at(0, 0), 0xAABBCCDDu);
  k.canvas->fillRectBGR(0x00112233, {{0, 0}, {1, 1}});
  EXPECT_EQ(k.at(0, 0), 0x00332211u);
  Canvas k16(kZBitmapFormatRGB565, 1, 1);
  k16.canvas->fillRect555(0x7C00, {{0, 0}, {1, 1}});  // red stays red
  EXPECT_EQ(k16.at(0, 0), 0xF800u);
  k16.canvas->fillRect565(0x07E0, {{0, 0}, {1, 1}});
  EXPECT_EQ(k16.at(0, 0), 0x07E0u);
  ZSmartPtr<ZColor> white;
  ZColor::whiteColor(white);
  Canvas whole(kZBitmapFormatRGB555, 3, 2);
  whole.canvas->fillWithColor(nullptr);
  EXPECT_EQ(whole.marks(0), "...\n...\n");
  whole.canvas->fillWithColor(white);
  EXPECT_EQ(whole.marks(0x7FFF), "...\n...\n");

  // Every fill from every pixel encoding into every format (formats 0, 1, 2, 3).
  enum Op { kNative, kBGR, k8, k565, k555 };
  const struct {
    Op op;
    uint32_t value;
    uint32_t expected[4];
  } fills[] = {
      // A native pixel is stored as it is in 32 bits and taken as R, G, B, A in 16.
      {kNative, 0xFF0000FF, {0xFF0000FF, 0x7C00, 0xFF0000FF, 0xF800}},
      {kBGR, 0x00112233, {0x00332211, 0x0886, 0x00112233, 0x1106}},
      // Blue alone: its two bits are the top of the blue channel.
      {k8, 0xC0, {0xFFC00000, 0x0018, 0xFF0000C0, 0x0018}},
      {k565, 0xF800, {0xFF0000FF, 0x7C00, 0xFFFF0000, 0xF800}},
      {k565, 0x07E0, {0xFF00FF00, 0x03E0, 0xFF00FF00, 0x07E0}},
      {k555, 0x7C00, {0xFF0000F8, 0x7C00, 0xFFF80000, 0xF800}},
  };
  for (const auto& f : fills) {
    for (int i = 0; i < 4; ++i) {
      Canvas c(kFormats[i], 3, 1);
      const ZIntRect one{{1, 0}, {1, 1}};
      switch (f.op) {
        case kNative: c.canvas->fillRectNative(f.value, one); break;
        case kBGR: c.canvas->fillRectBGR(f.value, one); break;
        case k8: c.canvas->fillRect8(static_cast<uint8_t>(f.value), one); break;
        case k565: c.canvas->fillRect565(static_cast<uint16_t>(f.value), one); break;
        case k555: c.canvas->fillRect555(static_cast<uint16_t>(f.value), one); break;
      }
      EXPECT_EQ(c.at(1, 0), f.expected[i]) << "op " << f.op << " format " << kFormats[i];
      EXPECT_EQ(c.marks(0), ".#.\n") << "op " << f.op << " format " << kFormats[i];
    }
  }
}

// Fills and blits touch only the part of their rectangle inside the bitmap.
TEST(ZBitmapCanvasTest, ClipsRectanglesPartlyAndWhollyOutside) {
  struct Case {
    ZIntRect rect;
    const char* marks;
  } cases[] = {
      {{{-2, 0}, {3, 1}}, "#...\n....\n....\n"},
      {{{3, 2}, {5, 5}}, "....\n....\n...#\n"},
      {{{150, 0}, {5, 5}}, "....\n....\n....\n"},
      {{{0, -10}, {4, 5}}, "....\n....\n....\n"},
      {{{-1, -1}, {6, 6}}, "####\n####\n####\n"},
      {{{INT64_MAX - 1, 0}, {INT64_MAX, 1}}, "....\n....\n....\n"},
      {{{INT64_MIN, 1}, {INT64_MAX, 1}}, "....\n....\n....\n"},
      {{{2, 1}, {-1, 2}}, "....\n....\n....\n"},
  };
  for (const Case& c : cases) {
    for (int32_t format : kFormats) {
      Canvas fill(format, 4, 3);
      fill.canvas->fillRect(0xFFFFFFFF, c.rect);
      EXPECT_EQ(fill.marks(0), c.marks) << format << " fill " << c.rect.origin.x;
    }
    // A blit of a matching block: the source is read only where it lands.
    if (c.rect.size.width > 0 && c.rect.size.width < 10 && c.rect.size.height < 10) {
      const size_t n = static_cast<size_t>(c.rect.size.width * c.rect.size.height);
      std::vector<uint32_t> block(n, 0xFFFFFFFF);
      Canvas blit(kZBitmapFormatRGBA32, 4, 3);
      blit.canvas->drawPixelsRGBA(reinterpret_cast<uint8_t*>(block.data()), c.rect.size.width,
                                  c.rect.size.height, c.rect.size.width * 4, false,
                                  c.rect.origin.x, c.rect.origin.y);
      EXPECT_EQ(blit.marks(0), c.marks) << "blit " << c.rect.origin.x;
    }
  }
}

TEST(ZBitmapCanvasTest, ClippedBlitTakesMatchingSourcePixels) {
  // 3x2 source numbered 1..6, drawn at (-1, -1): only pixel 5 (1, 1) lands, at (0, 0).
  const uint32_t source[6] = {1, 2, 3, 4, 5, 6};
  Canvas k(kZBitmapFormatRGBA32, 2, 2);
  k.canvas->drawPixelsRGBA(reinterpret_cast<const uint8_t*>(source), 3, 2, 12, false, -1, -1);
  EXPECT_EQ(k.at(0, 0), 5u);
  EXPECT_EQ(k.at(1, 0), 6u);
  EXPECT_EQ(k.at(0, 1), 0u);
  // Flipped: source row 1 is the top row.
  Canvas f(kZBitmapFormatRGBA32, 3, 2);
  f.canvas->drawPixelsRGBA(reinterpret_cast<const uint8_t*>(source), 3, 2, 12, true, 0, 0);
  EXPECT_EQ(f.at(0, 0), 4u);
  EXPECT_EQ(f.at(2, 1), 3u);

  // Flipped and cut at the top or the bottom edge: the rows that show are
  // still drawn, each from its own source row (3x3 source, rows 1-3, 4-6, 7-9).
  const uint32_t square[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    int64_t y;
    uint32_t top, bottom;
  } cuts[] = {{-1, 4, 1}, {1, 0, 7}};
  for (const auto& cut : cuts) {
    Canvas c(kZBitmapFormatRGBA32, 3, 2);
    c.canvas->drawPixelsRGBA(reinterpret_cast<const uint8_t*>(square), 3, 3, 12, true, 0, cut.y);
    EXPECT_EQ(c.at(0, 0), cut.top) << cut.y;
    EXPECT_EQ(c.at(2, 1), cut.bottom + 2) << cut.y;
  }
}

// A block cut at the top left by every source encoding: each pixel that
// shows is the one its own single-pixel blit gives, so the clipped rows
// and columns are skipped in source bytes of that encoding and row pitch.
TEST(ZBitmapCanvasTest, ClippedBlitsOfEveryEncodingTakeTheirOwnPixels) {
  enum Op { kRGBA, kBGRA, kPut32, kPut24, k565, k555, k8 };
  const struct {
    Op op;
    int64_t bytesPerPixel;
  } ops[] = {{kRGBA, 4}, {kBGRA, 4}, {kPut32, 4}, {kPut24, 3}, {k565, 2}, {k555, 2}, {k8, 1}};
  const auto draw = [](ZBitmapCanvas* canvas, Op op, const uint8_t* p, int64_t w, int64_t h,
                       int64_t pitch, int64_t x, int64_t y) {
    switch (op) {
      case kRGBA: canvas->drawPixelsRGBA(p, w, h, pitch, false, x, y); break;
      case kBGRA: canvas->drawPixelsBGRA(p, w, h, pitch, false, x, y); break;
      case kPut32: canvas->putPixels32(p, w, h, pitch, {x, y}); break;
      case kPut24: canvas->putPixels24(p, w, h, pitch, {x, y}); break;
      case k565: canvas->putPixelsRGB565(p, w, h, pitch, false, x, y); break;
      case k555: canvas->putPixelsRGB555(p, w, h, pitch, false, x, y); break;
      case k8: canvas->putPixels8(p, w, h, pitch, {x, y}); break;
    }
  };
  constexpr int64_t kW = 4, kH = 3;
  for (const auto& o : ops) {
    // Rows padded by 4 bytes that would draw as another colour.
    const int64_t pitch = kW * o.bytesPerPixel + 4;
    std::vector<uint8_t> block(static_cast<size_t>(pitch * kH), 0x5A);
    for (int64_t j = 0; j < kH; ++j)
      for (int64_t b = 0; b < kW * o.bytesPerPixel; ++b)
        block[static_cast<size_t>(j * pitch + b)] = static_cast<uint8_t>(0x13 + 0x25 * (j * 7 + b));
    for (int32_t format : kFormats) {
      if (o.op == kPut24 && zBitmapBytesPerPixel(format) == 2) continue;
      Canvas whole(format, 4, 3), single(format, 4, 3);
      draw(whole.canvas, o.op, block.data(), kW, kH, pitch, -2, -1);
      for (int64_t j = 1; j < kH; ++j)
        for (int64_t i = 2; i < kW; ++i)
          draw(single.canvas, o.op, block.data() + j * pitch + i * o.bytesPerPixel, 1, 1,
               o.bytesPerPixel, i - 2, j - 1);
      EXPECT_EQ(single.marks(0), "##..\n##..\n....\n") << "op " << o.op << " format " << format;
      for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 4; ++x)
          EXPECT_EQ(whole.at(x, y), single.at(x, y))
              << "op " << o.op << " format " << format << " at " << x << "," << y;
    }
  }
}

// One- and four-bit rows start on a byte each; cut at the left, a row
// starts at the right bit of the right byte, and the last pixel of a row
// ending on a byte boundary reads nothing past it.
TEST(ZBitmapCanvasTest, SubBytePixelsCutAtTheLeftKeepTheirBitPosition) {
  // 10x2 one-bit block, 2 bytes a row: row 0 1001011011, row 1 0110000101.
  const std::vector<uint8_t> mono = {0x96, 0xC0, 0x61, 0x40};
  Canvas k(kZBitmapFormatRGBA32, 8, 2);
  k.canvas->putMonoBitmap(mono.data(), 10, 2, 2, 0xFFFFFFFF, {-3, 0}, 0, false);
  EXPECT_EQ(k.marks(0), "#.##.##.\n....#.#.\n");
  const std::vector<uint8_t> byte = {0x81};  // exactly one byte: 8 pixels, first and last set
  Canvas full(kZBitmapFormatRGB565, 8, 1);
  full.canvas->putMonoBitmap(byte.data(), 8, 1, 1, 0xFFFFFFFF, {0, 0}, 0xFF0000FF, true);
  EXPECT_EQ(full.at(0, 0), 0xFFFFu);
  EXPECT_EQ(full.at(6, 0), 0xF800u);
  EXPECT_EQ(full.at(7, 0), 0xFFFFu);

  // 5x2 four-bit block, 3 bytes a row: levels 1-5, then 6-10.
  const std::vector<uint8_t> gray = {0x12, 0x34, 0x50, 0x67, 0x89, 0xA0};
  for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatRGB565}) {
    Canvas g(format, 4, 2);
    g.canvas->putGray4(gray.data(), 5, 2, 3, {-1, 0});
    for (int64_t y = 0; y < 2; ++y)
      for (int64_t x = 0; x < 4; ++x) {
        const uint32_t level = static_cast<uint32_t>(2 + x + 5 * y);
        EXPECT_EQ(g.at(x, y), format == kZBitmapFormatRGB565 ? level * 0x1082
                                                              : 0xFF000000u | level * 0x101010)
            << format << " at " << x << "," << y;
      }
  }
}

// A whole bitmap drawn in each of its formats, both row orders: red over
// green as stored, green over red when the rows run bottom up.
TEST(ZBitmapCanvasTest, DrawsWholeBitmapsOfEveryFormatAndRowOrder) {
  const struct {
    int32_t format;
    uint32_t red, green;          // as stored
    uint32_t redRGBA, greenRGBA;  // as drawn into R, G, B, A
  } sources[] = {
      {kZBitmapFormatRGBA32, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00},
      {kZBitmapFormatBGRA32, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00},
      {kZBitmapFormatRGB555, 0x7C00, 0x03E0, 0xFF0000F8, 0xFF00F800},
      {kZBitmapFormatRGB565, 0xF800, 0x07E0, 0xFF0000FF, 0xFF00FF00},
  };
  for (const auto& s : sources) {
    for (bool flipped : {false, true}) {
      Canvas source(s.format, 1, 2);
      source.set(0, 0, s.red);
      source.set(0, 1, s.green);
      source.bitmap->setFlipped(flipped);
      Canvas k(kZBitmapFormatRGBA32, 2, 2);
      k.canvas->drawBitmap(source.bitmap, 1, 0);
      EXPECT_EQ(k.at(1, 0), flipped ? s.greenRGBA : s.redRGBA) << s.format << " " << flipped;
      EXPECT_EQ(k.at(1, 1), flipped ? s.redRGBA : s.greenRGBA) << s.format << " " << flipped;
      EXPECT_EQ(k.at(0, 0), 0u);
    }
  }
}

TEST(ZBitmapCanvasTest, CopyRectIsOverlapSafeAndNeverReadsOutside) {
  for (int32_t format : kFormats) {
    Canvas k(format, 4, 4);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 4; ++x) k.set(x, y, static_cast<uint32_t>(1 + x + 4 * y));
    k.canvas->copyRect({1, 1}, {{0, 0}, {3, 3}});  // overlapping, down-right
    EXPECT_EQ(k.at(1, 1), 1u) << format;
    EXPECT_EQ(k.at(3, 3), 11u) << format;
    k.canvas->copyRect({0, 0}, {{1, 1}, {3, 3}});  // back up-left
    EXPECT_EQ(k.at(0, 0), 1u) << format;
    EXPECT_EQ(k.at(2, 2), 11u) << format;
    // A destination cut at the top left takes the source pixels that land.
    Canvas cut(format, 4, 4);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 4; ++x) cut.set(x, y, static_cast<uint32_t>(1 + x + 4 * y));
    cut.canvas->copyRect({-1, -2}, {{1, 1}, {3, 3}});
    EXPECT_EQ(cut.at(0, 0), 15u) << format;  // source (2, 3)
    EXPECT_EQ(cut.at(1, 0), 16u) << format;
    EXPECT_EQ(cut.at(2, 0), 3u) << format;   // outside the destination
    EXPECT_EQ(cut.at(0, 1), 5u) << format;
  }
  Canvas k(kZBitmapFormatRGBA32, 16, 16, 7);
  // Source partly above the bitmap: only its inside rows move.
  k.canvas->copyRect({0, 8}, {{0, -4}, {8, 8}});
  EXPECT_EQ(k.at(0, 12), 7u);
  // Wholly outside sources and destinations change nothing.
  k.canvas->copyBlock8x8(100, 0, 0, 0);
  k.canvas->copyBlock8x8(0, 0, 30000, 30000);
  k.canvas->copyRect({INT64_MAX, 0}, {{INT64_MIN, 0}, {INT64_MAX, 4}});
  // A source cut at the left or top moves a destination near the limit further.
  k.canvas->copyRect({INT64_MAX - 1, 0}, {{-4, 0}, {8, 4}});
  k.canvas->copyRect({0, INT64_MAX - 1}, {{0, -4}, {4, 8}});
  EXPECT_EQ(k.marks(7), std::string(16, '.').append("\n").append(k.marks(7).substr(17)));
  k.set(13, 13, 5);
  k.canvas->copyBlock8x8(12, 12, 0, 0);  // only 4x4 of the source block is inside
  EXPECT_EQ(k.at(1, 1), 5u);
  EXPECT_EQ(k.at(5, 5), 7u);
  k.set(9, 9, 42);
  k.canvas->copyBlock8x8(8, 8, 0, 0);
  EXPECT_EQ(k.at(1, 1), 42u);
}

TEST(ZBitmapCanvasTest, ScaledDrawingBlendsBilinearly) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(2, 1), kZResultOK);
  reinterpret_cast<uint32_t*>(source->pixels())[0] = 0xFF000000;
  reinterpret_cast<uint32_t*>(source->pixels())[1] = 0xFFFFFFFF;
  Canvas k(kZBitmapFormatRGBA32, 3, 2);
  k.canvas->drawBitmapInRect(source, {{0, 0}, {2, 1}}, {{0, 0}, {3, 2}});
  EXPECT_EQ(k.at(0, 0), 0xFF000000u);
  EXPECT_EQ(k.at(1, 0), 0xFF7F7F7Fu);
  EXPECT_EQ(k.at(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(k.at(1, 1), 0xFF7F7F7Fu);  // one source row: linear on every row
  // Shrunk or stretched across: the ends take the end columns.
  ZSmartPtr<ZBitmapGeneric> row;
  ZBitmapGeneric::create(row, kZBitmapFormatRGBA32);
  ASSERT_EQ(row->setSize(3, 2, 12), kZResultOK);  // no spare memory after the last row
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      reinterpret_cast<uint32_t*>(row->rowPointer(y))[x] = (0x10 << y) << (8 * x);
  const struct {
    int64_t width;
    uint32_t first, middle, last;
  } widths[] = {{1, 0x10, 0x10, 0x10}, {2, 0x10, 0x10, 0x100000}, {5, 0x10, 0x1000, 0x100000}};
  for (const auto& w : widths) {
    Canvas c(kZBitmapFormatRGBA32, 5, 2);
    c.canvas->drawBitmapInRect(row, {{0, 0}, {3, 1}}, {{0, 0}, {w.width, 2}});
    EXPECT_EQ(c.at(0, 1), w.first) << w.width;
    EXPECT_EQ(c.at((w.width - 1) / 2, 1), w.middle) << w.width;
    EXPECT_EQ(c.at(w.width - 1, 1), w.last) << w.width;
  }
  // Cut at the left, the pixels that show are those of their place.
  Canvas cut(kZBitmapFormatRGBA32, 5, 2);
  cut.canvas->drawBitmapInRect(row, {{0, 0}, {3, 1}}, {{-2, 0}, {5, 2}});
  EXPECT_EQ(cut.marks(0), "###..\n###..\n");
  EXPECT_EQ(cut.at(0, 1), 0x1000u);
  EXPECT_EQ(cut.at(2, 1), 0x100000u);
  // A source rectangle below the first row reads from its own rows.
  Canvas lower(kZBitmapFormatRGBA32, 5, 2);
  lower.canvas->drawBitmapInRect(row, {{0, 1}, {3, 1}}, {{0, 0}, {5, 2}});
  EXPECT_EQ(lower.at(0, 0), 0x20u);
  EXPECT_EQ(lower.at(4, 1), 0x200000u);
  // Down the rows as across: a source column black over white, doubled.
  ZSmartPtr<ZBitmapGeneric> column;
  ZBitmapGeneric::create(column, kZBitmapFormatRGBA32);
  ASSERT_EQ(column->setSize(1, 2), kZResultOK);
  reinterpret_cast<uint32_t*>(column->rowPointer(0))[0] = 0xFF000000;
  reinterpret_cast<uint32_t*>(column->rowPointer(1))[0] = 0xFFFFFFFF;
  Canvas down(kZBitmapFormatRGBA32, 2, 3);
  down.canvas->drawBitmapInRect(column, {{0, 0}, {1, 2}}, {{0, 0}, {2, 3}});
  for (int64_t x = 0; x < 2; ++x) {
    EXPECT_EQ(down.at(x, 0), 0xFF000000u) << x;
    EXPECT_EQ(down.at(x, 1), 0xFF7F7F7Fu) << x;
    EXPECT_EQ(down.at(x, 2), 0xFFFFFFFFu) << x;
  }
  // Cut at the right edge: nothing lands past it, here in the next row.
  Canvas right(kZBitmapFormatRGBA32, 8, 3);
  ASSERT_EQ(right.bitmap->rowBytes(), 8 * 4);
  right.canvas->drawBitmapInRect(row, {{0, 0}, {3, 1}}, {{0, 0}, {9, 2}});
  EXPECT_EQ(right.marks(0), "########\n########\n........\n");
  // Wholly outside at the limits: nothing.
  Canvas none(kZBitmapFormatRGBA32, 2, 2);
  none.canvas->drawBitmapInRect(row, {{0, 0}, {3, 1}}, {{INT64_MIN, INT64_MIN}, {4, 4}});
  EXPECT_EQ(none.marks(0), "..\n..\n");
  // Stretched down only: every row of the destination is drawn.
  Canvas tall(kZBitmapFormatRGBA32, 2, 3);
  tall.canvas->drawBitmapInRect(source, {{0, 0}, {2, 1}}, {{0, 0}, {2, 3}});
  EXPECT_EQ(tall.marks(0), "##\n##\n##\n");
  EXPECT_EQ(tall.at(1, 2), 0xFFFFFFFFu);
  // A source rect beyond the source is cut to it; a format mismatch draws nothing.
  Canvas far(kZBitmapFormatRGBA32, 4, 4);
  far.canvas->drawBitmapInRect(source, {{1, 0}, {100, 100}}, {{0, 0}, {4, 4}});
  EXPECT_EQ(far.at(3, 3), 0xFFFFFFFFu);
  Canvas other(kZBitmapFormatRGB565, 4, 4);
  other.canvas->drawBitmapInRect(source, {{0, 0}, {2, 1}}, {{0, 0}, {4, 4}});
  EXPECT_EQ(other.marks(0), "....\n....\n....\n....\n");
  // Same size: a plain blit that converts.
  other.canvas->drawBitmapInRect(source, {{1, 0}, {1, 1}}, {{-5, 0}, {1, 1}});
  other.canvas->drawBitmapInRect(source, {{1, 0}, {1, 1}}, {{3, 3}, {1, 1}});
  EXPECT_EQ(other.at(3, 3), 0xFFFFu);
}

// A source one column wide has no right neighbour to blend with: on a
// bitmap without spare rows (as the platform bitmap is) reading one would
// leave its memory on the last row.
TEST(ZBitmapCanvasTest, ScalingAOneColumnSourceReadsOnlyThatColumn) {
  struct Case {
    int64_t sourceWidth;
    ZIntRect column;
    ZIntSize destination;
  } cases[] = {
      {1, {{0, 0}, {1, 4}}, {3, 8}},  // a cursor one pixel wide, doubled
      {3, {{2, 0}, {1, 4}}, {2, 5}},  // the right-hand column
      {3, {{1, 1}, {1, 3}}, {4, 4}},  // a middle column beside other colours
  };
  for (const Case& c : cases) {
    for (int32_t format : kFormats) {
      ZSmartPtr<ZBitmapGeneric> source;
      ZBitmapGeneric::create(source, format);
      const int64_t bpp = source->bytesPerPixel();
      ASSERT_EQ(source->setSize(c.sourceWidth, 4, c.sourceWidth * bpp), kZResultOK);
      for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < c.sourceWidth; ++x) {
          const uint32_t v = x == c.column.origin.x ? 0x7BEF : 0x0421;
          memcpy(source->rowPointer(y) + x * bpp, &v, static_cast<size_t>(bpp));
        }
      Canvas k(format, c.destination.width, c.destination.height);
      k.canvas->drawBitmapInRect(source, c.column, {{0, 0}, c.destination});
      std::string everyPixel;
      for (int64_t y = 0; y < c.destination.height; ++y)
        everyPixel.append(static_cast<size_t>(c.destination.width), '.').append("\n");
      EXPECT_EQ(k.marks(0x7BEF), everyPixel)
          << format << " from a " << c.sourceWidth << "-wide source";
    }
  }
}

// A destination rectangle that reaches into the bitmap from far away: the
// rows that show take the source rows their position gives.
TEST(ZBitmapCanvasTest, ScalingFromAFarDestinationPicksTheRightRows) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(2, 101, 8), kZResultOK);
  for (int64_t y = 0; y < 101; ++y)
    for (int64_t x = 0; x < 2; ++x)
      reinterpret_cast<uint32_t*>(source->rowPointer(y))[x] = y < 50 ? 0x11 : 0x22;
  const int64_t far = int64_t{1} << 56;
  struct Case {
    ZIntRect destination;
    uint32_t expected;  // every pixel of the 4x4 bitmap
  } cases[] = {
      // The bitmap at the middle of the destination: source row 50.
      {{{0, -far}, {4, 2 * far}}, 0x22},
      // At its bottom: the last source rows.
      {{{0, -far}, {4, far + 4}}, 0x22},
      // At its top: source row 0.
      {{{0, 0}, {4, far}}, 0x11},
  };
  for (const Case& c : cases) {
    Canvas k(kZBitmapFormatRGBA32, 4, 4, 0xEE);
    k.canvas->drawBitmapInRect(source, {{0, 0}, {2, 101}}, c.destination);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 4; ++x)
        EXPECT_EQ(k.at(x, y), c.expected) << c.destination.size.height << " at " << x << "," << y;
  }
}

// The same across: a destination whose left edge lies far outside the
// bitmap. So wide a destination has a 16.16 step of 0, so every pixel that
// shows, the last one included, takes the first source column.
TEST(ZBitmapCanvasTest, ScalingIntoAFarWideDestinationDrawsWhatShows) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(101, 1, 404), kZResultOK);
  for (int64_t x = 0; x < 101; ++x)
    reinterpret_cast<uint32_t*>(source->pixels())[x] = x == 0 ? 0x11 : 0x22;
  const int64_t far = int64_t{1} << 56;
  const ZIntRect destinations[] = {
      {{-far, 0}, {2 * far, 4}},  // the bitmap in the middle
      {{-far, 0}, {far + 4, 4}},  // at the right-hand end
      {{0, 0}, {far, 4}},         // at the left-hand end
  };
  for (const ZIntRect& d : destinations) {
    Canvas k(kZBitmapFormatRGBA32, 4, 4, 0xEE);
    k.canvas->drawBitmapInRect(source, {{0, 0}, {101, 1}}, d);
    EXPECT_EQ(k.marks(0x11), "....\n....\n....\n....\n") << d.origin.x << " " << d.size.width;
  }
}

TEST(ZBitmapCanvasTest, NinePatchRepeatsTheMiddle) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(4, 4), kZResultOK);
  for (int64_t y = 0; y < 4; ++y)
    for (int64_t x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(source->rowPointer(y))[x] = static_cast<uint32_t>(x + 10 * y + 1);
  Canvas k(kZBitmapFormatRGBA32, 10, 10);
  k.canvas->drawNinePatch(source, 0.5, 0.5, 0, 0);
  const int64_t expectedColumn[10] = {0, 1, 2, 2, 2, 2, 2, 2, 2, 3};
  for (int64_t y = 0; y < 10; ++y)
    for (int64_t x = 0; x < 10; ++x)
      EXPECT_EQ(k.at(x, y), static_cast<uint32_t>(expectedColumn[x] + 10 * expectedColumn[y] + 1))
          << x << "," << y;

  // A band of half the source maps some lines past its end: nothing is read
  // there (the source has no spare memory), and every pixel drawn is the
  // source's.
  ZSmartPtr<ZBitmapGeneric> tight;
  ZBitmapGeneric::create(tight, kZBitmapFormatRGBA32);
  ASSERT_EQ(tight->setSize(4, 4, 16), kZResultOK);
  memset(tight->pixels(), 0x44, 64);
  Canvas past(kZBitmapFormatRGBA32, 10, 10);
  past.canvas->drawNinePatch(tight, 0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(past.at(0, 0), 0x44444444u);
  for (int64_t y = 0; y < 10; ++y)
    for (int64_t x = 0; x < 10; ++x)
      EXPECT_TRUE(past.at(x, y) == 0 || past.at(x, y) == 0x44444444u) << x << "," << y;
}

TEST(ZBitmapCanvasTest, MaskOperations) {
  // Width 3, height 2, stride 0: row 0 reads bits 0-2, row 1 bits 3-5.
  const uint8_t mask[1] = {0b00101001};
  Canvas k(kZBitmapFormatRGBA32, 3, 2);
  k.canvas->putTwoColorMask32(mask, 1, 2, 3, 2, 0, {0, 0});
  EXPECT_EQ(k.marks(2), "#..\n#.#\n");
  Canvas k16(kZBitmapFormatRGB565, 3, 2);
  k16.canvas->putTwoColorMask16(mask, 9, 8, 3, 2, 0, {0, 0});
  EXPECT_EQ(k16.marks(8), "#..\n#.#\n");

  // Masked pixels: clipped pixels still consume their source pixel.
  const uint8_t source8[3] = {0xFF, 0x07, 0x38};
  Canvas m(kZBitmapFormatRGBA32, 2, 2);
  int64_t used = 0;
  m.canvas->putMaskedPixels8(mask, source8, 3, 2, 0, {-1, 0}, &used);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(m.at(1, 1), 0xFF00E000u);  // the third pixel: 0x38 is green 7
  EXPECT_EQ(m.at(0, 0), 0u);
  // Into B, G, R, A: red 7 (0x07) is stored in the third byte.
  const uint8_t redLast[3] = {0xFF, 0x38, 0x07};
  Canvas bgra(kZBitmapFormatBGRA32, 2, 2);
  bgra.canvas->putMaskedPixels8(mask, redLast, 3, 2, 0, {-1, 0}, &used);
  EXPECT_EQ(bgra.at(1, 1), 0xFFE00000u);
  const uint32_t source32[3] = {0x11, 0x22, 0x33};
  Canvas m32(kZBitmapFormatBGRA32, 3, 2);
  m32.canvas->putMaskedPixels32(mask, reinterpret_cast<const uint8_t*>(source32), 3, 2, 0,
                                {0, 0}, &used);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(m32.at(0, 0), 0x11u);
  EXPECT_EQ(m32.at(2, 1), 0x33u);

  const uint8_t alpha[2] = {0x80, 0x40};
  Canvas a(kZBitmapFormatRGBA32, 2, 2, 0x00123456);
  a.canvas->setAlphaFromMask(alpha, 1, 5, 5);
  EXPECT_EQ(a.at(0, 0), 0xFF123456u);
  EXPECT_EQ(a.at(1, 0), 0x00123456u);
  EXPECT_EQ(a.at(1, 1), 0xFF123456u);
  // A mask smaller than the bitmap sets only its own rows and columns.
  const std::vector<uint8_t> oneRow = {0xFF};
  Canvas small(kZBitmapFormatRGBA32, 10, 3, 0x00123456);
  small.canvas->setAlphaFromMask(oneRow.data(), 1, 8, 1);
  EXPECT_EQ(small.marks(0x00123456), "########..\n..........\n..........\n");
}

// Masks cut at each edge draw only their rows and columns that show, on
// bitmaps with no spare memory around them.
TEST(ZBitmapCanvasTest, MasksCutAtEachEdgeDrawWhatShows) {
  const uint8_t mask[1] = {0b00101001};  // 3x2: set, clear, clear / set, clear, set
  const struct {
    ZIntPoint point;
    const char* picture;  // '#' set, 'o' clear, '.' untouched
  } cases[] = {{{0, -1}, "#o#\n...\n"},
               {{0, 1}, "...\n#oo\n"},
               {{-1, 0}, "oo.\no#.\n"},
               {{1, 0}, ".#o\n.#o\n"}};
  for (const auto& c : cases) {
    for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatRGB565}) {
      const int64_t bpp = zBitmapBytesPerPixel(format);
      std::vector<uint8_t> memory(static_cast<size_t>(3 * 2 * bpp), 0);
      ZSmartPtr<ZBitmapGeneric> bitmap;
      ZBitmapGeneric::createWithPixels(bitmap, format, 3, 2, 3 * bpp, false, memory.data(), false);
      ASSERT_TRUE(bitmap);
      ZSmartPtr<ZBitmapCanvas> canvas;
      ZBitmapCanvas::create(canvas, bitmap);
      // A mask of the other pixel size is refused.
      if (bpp == 2)
        canvas->putTwoColorMask32(mask, 1, 2, 3, 2, 0, {0, 0});
      else
        canvas->putTwoColorMask16(mask, 1, 2, 3, 2, 0, {0, 0});
      EXPECT_EQ(memory, std::vector<uint8_t>(memory.size(), 0)) << format;
      if (bpp == 2)
        canvas->putTwoColorMask16(mask, 1, 2, 3, 2, 0, c.point);
      else
        canvas->putTwoColorMask32(mask, 1, 2, 3, 2, 0, c.point);
      std::string picture;
      for (int64_t y = 0; y < 2; ++y) {
        for (int64_t x = 0; x < 3; ++x) {
          const uint8_t v = memory[static_cast<size_t>((y * 3 + x) * bpp)];
          picture += v == 1 ? '#' : v == 2 ? 'o' : '.';
        }
        picture += '\n';
      }
      EXPECT_EQ(picture, c.picture) << format << " at " << c.point.x << "," << c.point.y;
    }
  }
  // Masked pixels cut at the top: the first row's pixel is used up unseen.
  const uint32_t source32[3] = {0x11, 0x22, 0x33};
  Canvas m(kZBitmapFormatRGBA32, 3, 2);
  int64_t used = 0;
  m.canvas->putMaskedPixels32(mask, reinterpret_cast<const uint8_t*>(source32), 3, 2, 0, {0, -1},
                              &used);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(m.at(0, 0), 0x22u);
  EXPECT_EQ(m.at(2, 0), 0x33u);
  EXPECT_EQ(m.marks(0), "#.#\n...\n");
  // Into 16 bits the R, G, B, A words are converted.
  const uint32_t colours[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  Canvas m16(kZBitmapFormatRGB565, 3, 2);
  m16.canvas->putMaskedPixels32(mask, reinterpret_cast<const uint8_t*>(colours), 3, 2, 0, {0, 0},
                                &used);
  EXPECT_EQ(m16.at(0, 0), 0xF800u);
  EXPECT_EQ(m16.at(0, 1), 0x07E0u);
  EXPECT_EQ(m16.at(2, 1), 0x001Fu);
}

// Positions near the int64 limits draw nothing and, like any clipped
// pixel, still use up their source pixels.
TEST(ZBitmapCanvasTest, MaskAtFarPositionsDrawsNothingAndKeepsCount) {
  const uint8_t mask[1] = {0b00101001};  // 3x2: bits 0, 3 and 5 set
  const uint8_t source8[3] = {0xFF, 0x07, 0x38};
  const uint32_t source32[3] = {0x11, 0x22, 0x33};
  const ZIntPoint points[] = {{INT64_MAX - 1, 0}, {0, INT64_MAX - 1}, {INT64_MAX, INT64_MAX},
                              {INT64_MIN, 0}, {0, INT64_MIN}};
  for (const ZIntPoint& p : points) {
    Canvas k(kZBitmapFormatRGBA32, 3, 2);
    k.canvas->putTwoColorMask32(mask, 1, 2, 3, 2, 0, p);
    Canvas k16(kZBitmapFormatRGB565, 3, 2);
    k16.canvas->putTwoColorMask16(mask, 9, 8, 3, 2, 0, p);
    int64_t used8 = 0, used32 = 0;
    k.canvas->putMaskedPixels8(mask, source8, 3, 2, 0, p, &used8);
    k.canvas->putMaskedPixels32(mask, reinterpret_cast<const uint8_t*>(source32), 3, 2, 0, p,
                                &used32);
    EXPECT_EQ(k.marks(0), "...\n...\n") << p.x << "," << p.y;
    EXPECT_EQ(k16.marks(0), "...\n...\n") << p.x << "," << p.y;
    EXPECT_EQ(used8, 3) << p.x << "," << p.y;
    EXPECT_EQ(used32, 3) << p.x << "," << p.y;
  }
}

TEST(ZBitmapCanvasTest, ReadsBackInEveryLayout) {
  Canvas k(kZBitmapFormatRGB565, 2, 2);
  k.set(1, 1, 0xF800);
  uint32_t rgba[4] = {};
  k.canvas->getPixelsRGBA(reinterpret_cast<uint8_t*>(rgba), 8, {{0, 0}, {2, 2}});
  EXPECT_EQ(rgba[3], 0xFF0000FFu);
  k.canvas->getPixelsBGRA(reinterpret_cast<uint8_t*>(rgba), 8, {{0, 0}, {2, 2}});
  EXPECT_EQ(rgba[3], 0xFFFF0000u);
  Canvas b(kZBitmapFormatBGRA32, 2, 2);
  b.set(0, 0, 0xFFFF0000);  // red in B, G, R, A
  uint16_t out[4] = {};
  b.canvas->getPixels565(reinterpret_cast<uint8_t*>(out), 4, {{-1, -1}, {2, 2}});
  EXPECT_EQ(out[3], 0xF800);
  EXPECT_EQ(out[0], 0);
  b.canvas->getPixels555(reinterpret_cast<uint8_t*>(out), 4, {{0, 0}, {2, 2}});
  EXPECT_EQ(out[0], 0x7C00);
  // From the middle of a row, in either pixel size.
  Canvas narrow(kZBitmapFormatRGB565, 3, 1), wide(kZBitmapFormatBGRA32, 3, 1);
  narrow.set(2, 0, 0xF800);
  wide.set(2, 0, 0xFFFF0000);
  uint32_t word = 0;
  narrow.canvas->getPixelsRGBA(reinterpret_cast<uint8_t*>(&word), 4, {{2, 0}, {1, 1}});
  EXPECT_EQ(word, 0xFF0000FFu);
  uint16_t half = 0;
  wide.canvas->getPixels565(reinterpret_cast<uint8_t*>(&half), 2, {{2, 0}, {1, 1}});
  EXPECT_EQ(half, 0xF800);
  // 16 bits out of 16 bits: as they are, the whole row.
  Canvas same(kZBitmapFormatRGB565, 3, 1);
  same.set(1, 0, 0x1234);
  same.set(2, 0, 0x5678);
  uint16_t row[3] = {};
  same.canvas->getPixels565(reinterpret_cast<uint8_t*>(row), 6, {{0, 0}, {3, 1}});
  EXPECT_EQ(row[1], 0x1234);
  EXPECT_EQ(row[2], 0x5678);
  // Cut at the left: each pixel goes to its own place in the buffer.
  for (int32_t format : {kZBitmapFormatRGB565, kZBitmapFormatBGRA32, kZBitmapFormatRGBA32}) {
    Canvas c(format, 2, 1);
    c.set(0, 0, format == kZBitmapFormatRGB565 ? 0xF800 : 0xFF0000FF);
    for (bool bgra : {false, true}) {
      uint32_t words[2] = {7, 7};
      if (bgra)
        c.canvas->getPixelsBGRA(reinterpret_cast<uint8_t*>(words), 8, {{-1, 0}, {2, 1}});
      else
        c.canvas->getPixelsRGBA(reinterpret_cast<uint8_t*>(words), 8, {{-1, 0}, {2, 1}});
      EXPECT_EQ(words[0], 7u) << format << " " << bgra;
      EXPECT_NE(words[1], 7u) << format << " " << bgra;
      if (format == kZBitmapFormatRGB565) EXPECT_EQ(words[1], bgra ? 0xFFFF0000u : 0xFF0000FFu);
    }
  }
  ZSmartPtr<ZBitmapGeneric> sub;
  b.canvas->copySubBitmap(sub, {{0, 0}, {1, 5}});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->size().height, 2);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(sub->pixels())[0], 0xFFFF0000u);
}

TEST(ZBitmapCanvasTest, BlendAndNoPixelsAndNoDrawing) {
  ZSmartPtr<ZBitmapGeneric> source;
  ZBitmapGeneric::create(source, kZBitmapFormatRGBA32);
  ASSERT_EQ(source->setSize(1, 1), kZResultOK);
  reinterpret_cast<uint32_t*>(source->pixels())[0] = 0x80000080;  // R 128, A 128
  Canvas k(kZBitmapFormatRGBA32, 2, 1, 0xFF00FF00);
  k.canvas->blendBitmap(source, 1, 0, true);
  k.canvas->blendBitmap(source, -1, 0, true);  // wholly outside: nothing
  EXPECT_EQ(k.at(0, 0), 0xFF00FF00u);
  EXPECT_EQ(k.at(1, 0) & 0xFF, 128u);         // 128 + 0 x (1 - A)
  EXPECT_NEAR(k.at(1, 0) >> 8 & 0xFF, 127, 1);  // 0 + 255 x (1 - A)

  // Cut at any edge, each pixel blends with the source pixel that lands on it.
  ZSmartPtr<ZBitmapGeneric> square;
  ZBitmapGeneric::create(square, kZBitmapFormatRGBA32);
  ASSERT_EQ(square->setSize(2, 2), kZResultOK);
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 2; ++x)
      reinterpret_cast<uint32_t*>(square->rowPointer(y))[x] =
          0xFF000000u | static_cast<uint32_t>(0x10 * (1 + x + 2 * y));
  const struct {
    int64_t x, y;
    const char* marks;
    uint32_t first;  // the bitmap's pixel where the source shows first
  } cuts[] = {{-1, -1, "#..\n...\n...\n", 0xFF000040}, {2, 2, "...\n...\n..#\n", 0xFF000010},
              {-1, 2, "...\n...\n#..\n", 0xFF000020}, {2, -1, "..#\n...\n...\n", 0xFF000030}};
  for (const auto& cut : cuts) {
    Canvas b(kZBitmapFormatRGBA32, 3, 3, 0x80808080);  // opaque pixels hide it whole
    b.canvas->blendBitmap(square, cut.x, cut.y, true);
    EXPECT_EQ(b.marks(0x80808080), cut.marks) << cut.x << "," << cut.y;
    const int64_t x = cut.x < 0 ? 0 : 2, y = cut.y < 0 ? 0 : 2;
    EXPECT_EQ(b.at(x, y), cut.first) << cut.x << "," << cut.y;
  }
  // Wholly inside, each row from its own source row.
  Canvas inside(kZBitmapFormatRGBA32, 2, 2, 0x80808080);
  inside.canvas->blendBitmap(square, 0, 0, true);
  EXPECT_EQ(inside.at(1, 0), 0xFF000020u);
  EXPECT_EQ(inside.at(0, 1), 0xFF000030u);

  ZSmartPtr<ZBitmapGeneric> empty;
  ZBitmapGeneric::create(empty, kZBitmapFormatRGBA32);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, empty);
  canvas->fillRect(0xFFFFFFFF, {{0, 0}, {10, 10}});
  canvas->copyBlock8x8(0, 0, 8, 8);
  canvas->drawBitmap(source, 0, 0);
  canvas->drawLine(0, 0, 5, 5);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "x");
  const ZRect bounds = canvas->textBounds(text, nullptr);
  EXPECT_EQ(bounds.size.width, 0);
  EXPECT_EQ(canvas->textSize(text, nullptr).width, 0);
}

}  // namespace
