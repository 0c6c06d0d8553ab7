#include "viewer/framebuffer/RFBFramebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZStreamTesting.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "support/TestClock.h"

namespace {

ZSmartPtr<RFBFramebuffer> makeFramebuffer(int32_t format, uint64_t w, uint64_t h) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(format);
  EXPECT_EQ(fb->setPhysicalSize(w, h), kZResultOK);
  return fb;
}

uint32_t pixel32(RFBFramebuffer* fb, int64_t x, int64_t y) {
  return reinterpret_cast<uint32_t*>(fb->pixels() + y * fb->rowBytes())[x];
}
uint16_t pixel16(RFBFramebuffer* fb, int64_t x, int64_t y) {
  return reinterpret_cast<uint16_t*>(fb->pixels() + y * fb->rowBytes())[x];
}

// The canvas's copy and 16-bit blits are framebuffer operations too: a
// reader on another thread never sees one half done. Each write covers the
// read area whole in one colour, so every read must be uniform.
TEST(RFBFramebufferTest, CopiesAndSixteenBitBlitsAreNeverSeenHalfDone) {
  constexpr int64_t kW = 128, kH = 256;
  const std::vector<uint16_t> first(kW * kH, 0xF800), second(kW * kH, 0x07E0);
  struct Case {
    const char* name;
    int32_t format;
    std::function<void(RFBFramebuffer*, int)> write;
  } cases[] = {
      {"copy", kZBitmapFormatRGBA32,
       [](RFBFramebuffer* fb, int n) {
         const uint32_t colour = n & 1 ? 0xFF0000FF : 0xFF00FF00;
         fb->fillRectColor(&colour, {{0, 0}, {kW, kH}});
         fb->copyRect({kW, 0}, {{0, 0}, {kW, kH}});
       }},
      {"565", kZBitmapFormatRGB565,
       [&](RFBFramebuffer* fb, int n) {
         const auto& block = n & 1 ? first : second;
         fb->putPixelsRGB565(reinterpret_cast<const uint8_t*>(block.data()), kW, kH, kW * 2, false,
                             kW, 0);
       }},
      {"555", kZBitmapFormatRGB555,
       [&](RFBFramebuffer* fb, int n) {
         const auto& block = n & 1 ? first : second;
         fb->putPixelsRGB555(reinterpret_cast<const uint8_t*>(block.data()), kW, kH, kW * 2, false,
                             kW, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(c.format, 2 * kW, kH);
    c.write(fb, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int n = 1; !stop; ++n) c.write(fb, n);
    });
    std::vector<uint32_t> read(kW * kH);
    int torn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
      fb->getPixelsRGBA(reinterpret_cast<uint8_t*>(read.data()), kW * 4, {{kW, 0}, {kW, kH}});
      for (uint32_t value : read)
        if (value != read[0]) {
          ++torn;
          break;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
  }
}

TEST(RFBFramebufferTest, SizeBeforeFormatAndFormatChangesConvert) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  EXPECT_EQ(fb->setPhysicalSize(800, 600), kZResultOK);
  EXPECT_EQ(fb->pixels(), nullptr);
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->size().width, 800);
  EXPECT_EQ(fb->size().height, 600);

  auto small = makeFramebuffer(kZBitmapFormatRGBA32, 4, 4);
  const uint32_t red = 0xFF0000FF;
  small->fillRectColor(&red, {{0, 0}, {4, 4}});
  small->setInternalFormat(kZBitmapFormatRGB565);
  EXPECT_EQ(small->size().width, 4);
  EXPECT_EQ(pixel16(small, 3, 3), 0xF800);
  small->setInternalFormat(kZBitmapFormatRGB565);  // same format: nothing changes
  EXPECT_EQ(pixel16(small, 3, 3), 0xF800);
}

TEST(RFBFramebufferTest, Format555IntoFormat565IsConverted) {
  auto fb = makeFramebuffer(kZBitmapFormatRGB555, 2, 1);
  const uint8_t pixels[4] = {0x00, 0x7C, 0xE0, 0x03};  // red 0x7C00, green 0x03E0
  fb->putPixels16(pixels, {{0, 0}, {2, 1}});
  EXPECT_EQ(pixel16(fb, 0, 0), 0x7C00);
  fb->setInternalFormat(kZBitmapFormatRGB565);
  EXPECT_EQ(pixel16(fb, 0, 0), 0xF800);
  EXPECT_EQ(pixel16(fb, 1, 0), 0x07E0);
}

// A session's set-up sizes the picture, then agrees on a pixel format,
// before any update: nothing is drawn yet, and the picture in the new
// format is black as it was. Anything drawn before a format change, by any
// operation (or straight into the pixels and marked), is converted.
TEST(RFBFramebufferTest, AFormatChangeKeepsWhatWasDrawnSinceTheResize) {
  const uint8_t white[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint16_t white16 = 0xFFFF;
  const uint32_t white32 = 0xFFFFFFFF;
  const ZIntRect one{{1, 1}, {1, 1}};
  struct Case {
    const char* name;
    std::function<void(RFBFramebuffer*)> draw;
  } cases[] = {
      {"fillRect8", [&](RFBFramebuffer* fb) { fb->fillRect8(white, one); }},
      {"fillRect16", [&](RFBFramebuffer* fb) { fb->fillRect16(&white16, one); }},
      {"fillRect32", [&](RFBFramebuffer* fb) { fb->fillRect32(&white32, one); }},
      {"fillRectColor", [&](RFBFramebuffer* fb) { fb->fillRectColor(&white32, one); }},
      {"putPixels1", [&](RFBFramebuffer* fb) { fb->putPixels1(white, one); }},
      {"putPixels4", [&](RFBFramebuffer* fb) { fb->putPixels4(white, one); }},
      {"putPixels8", [&](RFBFramebuffer* fb) { fb->putPixels8(white, one); }},
      {"putPixels16", [&](RFBFramebuffer* fb) { fb->putPixels16(white, one); }},
      {"putPixels24", [&](RFBFramebuffer* fb) { fb->putPixels24(white, one); }},
      {"putPixels32", [&](RFBFramebuffer* fb) { fb->putPixels32(white, one); }},
      {"putPixelsRGBA", [&](RFBFramebuffer* fb) { fb->putPixelsRGBA(white, one); }},
      {"RGBA with stride", [&](RFBFramebuffer* fb) { fb->putPixelsRGBAWithStride(white, 1, one); }},
      {"BGRA with stride", [&](RFBFramebuffer* fb) { fb->putPixelsBGRAWithStride(white, 1, one); }},
      {"putPixelsRGB555",
       [&](RFBFramebuffer* fb) { fb->putPixelsRGB555(white, 1, 1, 2, false, 1, 1); }},
      {"putPixelsRGB565",
       [&](RFBFramebuffer* fb) { fb->putPixelsRGB565(white, 1, 1, 2, false, 1, 1); }},
      {"readPixels",
       [&](RFBFramebuffer* fb) {
         ZSmartPtr<ZScriptedInputStream> stream = new ZScriptedInputStream;
         stream->push(std::string(4, '\xFF'));
         uint64_t count = 0;
         EXPECT_EQ(fb->readPixels(stream, 4, one, 0, &count), kZResultOK);
       }},
      {"into the pixels, marked",
       [&](RFBFramebuffer* fb) {
         std::memset(fb->pixels() + fb->rowBytes() + 4, 0xFF, 4);
         fb->addDirtyRect(one);
       }},
  };
  for (const Case& c : cases) {
    auto fb = makeFramebuffer(kZBitmapFormatBGRA32, 4, 3);
    ASSERT_EQ(fb->setPhysicalSize(4, 4), kZResultOK);
    c.draw(fb.get());
    fb->setInternalFormat(kZBitmapFormatRGB565);
    ASSERT_EQ(fb->internalFormat(), kZBitmapFormatRGB565) << c.name;
    EXPECT_NE(pixel16(fb, 1, 1), 0) << c.name;
    EXPECT_EQ(pixel16(fb, 0, 0), 0) << c.name;
  }
  // Nothing drawn: black in each format it passes through, converted or not.
  auto blank = makeFramebuffer(kZBitmapFormatBGRA32, 4, 4);
  for (int32_t format : {kZBitmapFormatRGB565, kZBitmapFormatRGBA32, kZBitmapFormatRGB555}) {
    blank->setInternalFormat(format);
    ASSERT_EQ(blank->internalFormat(), format);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 4; ++x) {
        uint8_t rgba[4] = {9, 9, 9, 9};
        blank->getPixelsRGBA(rgba, 4, {{x, y}, {1, 1}});
        EXPECT_EQ(rgba[0] | rgba[1] | rgba[2], 0) << format << " at " << x << "," << y;
      }
  }
  // Drawn, then resized: the new size is blank again.
  auto resized = makeFramebuffer(kZBitmapFormatBGRA32, 2, 2);
  resized->fillRect32(&white32, {{0, 0}, {2, 2}});
  ASSERT_EQ(resized->setPhysicalSize(3, 3), kZResultOK);
  resized->setInternalFormat(kZBitmapFormatRGB565);
  EXPECT_EQ(pixel16(resized, 1, 1), 0);
}

// A new size is black wherever nothing was drawn yet.
TEST(RFBFramebufferTest, ANewSizeComesCleared) {
  for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32, kZBitmapFormatRGB565}) {
    auto fb = makeFramebuffer(format, 4, 4);
    const uint32_t white = 0xFFFFFFFF;
    fb->fillRectColor(&white, {{0, 0}, {4, 4}});
    ASSERT_EQ(fb->setPhysicalSize(1920, 1080), kZResultOK);
    const uint8_t* pixels = fb->pixels();
    const auto bytes = static_cast<size_t>(fb->byteCount());
    EXPECT_TRUE(std::all_of(pixels, pixels + bytes, [](uint8_t b) { return b == 0; })) << format;
  }
}

TEST(RFBFramebufferTest, ModesOtherThanZeroKeepTheirBitmap) {
  for (int32_t mode : {2, 1}) {
    ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(mode));
    ZSmartPtr<ZBitmapGeneric> own;
    ZBitmapGeneric::create(own, kZBitmapFormatBGRA32);
    fb->setBitmap(own);
    fb->setInternalFormat(kZBitmapFormatRGB565);
    EXPECT_EQ(fb->bitmap(), own.get()) << mode;
    EXPECT_EQ(fb->setPhysicalSize(8, 8), kZResultOK);
    EXPECT_EQ(own->size().width, 8) << mode;
  }
}

// A resize keeps the row order of the bitmap it replaces; an empty
// framebuffer is a size like any other.
TEST(RFBFramebufferTest, ResizesKeepRowOrderAndAcceptAnEmptySize) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 4, 3);
  EXPECT_EQ(fb->byteCount(), fb->rowBytes() * 3);
  fb->bitmap()->setFlipped(true);
  ASSERT_EQ(fb->setPhysicalSize(5, 2), kZResultOK);
  EXPECT_TRUE(fb->bitmap()->isFlipped());
  EXPECT_EQ(fb->byteCount(), fb->rowBytes() * 2);
  EXPECT_EQ(fb->setPhysicalSize(0, 0), kZResultOK);
  EXPECT_EQ(fb->size().width, 0);
  EXPECT_EQ(fb->physicalSize().height, 0);
  EXPECT_EQ(fb->byteCount(), 0);
}

TEST(RFBFramebufferTest, PeerSizesAreCappedAndFailuresKeepTheOldBitmap) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 16, 16);
  const uint32_t white = 0xFFFFFFFF;
  fb->fillRect32(&white, {{0, 0}, {16, 16}});
  const uint64_t sizes[][2] = {{16385, 10}, {10, 16385}, {UINT64_MAX, UINT64_MAX},
                               {uint64_t{1} << 32, 1}};
  for (auto& s : sizes) {
    EXPECT_EQ(fb->setPhysicalSize(s[0], s[1]), kZResultOverflow) << s[0];
    EXPECT_EQ(fb->size().width, 16);
    EXPECT_EQ(fb->physicalSize().width, 16);
    EXPECT_EQ(pixel32(fb, 15, 15), white);
  }
  EXPECT_EQ(fb->setPhysicalSize(16384, 1), kZResultOK);
  EXPECT_EQ(fb->size().width, 16384);
  EXPECT_EQ(fb->setPhysicalSize(1, 16384), kZResultOK);
  EXPECT_EQ(fb->size().height, 16384);
  // A block as high as the largest framebuffer lands whole.
  const uint32_t zero = 0;
  fb->fillRect32(&zero, {{0, 0}, {1, 16384}});
  const std::vector<uint8_t> column(16384 * 4, 0x7F);
  fb->putPixels32(column.data(), {{0, 0}, {1, 16384}});
  EXPECT_NE(pixel32(fb, 0, 16383), 0u);
}

TEST(RFBFramebufferTest, DrawingWithoutPixelsDoesNothing) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  const uint32_t c = 1;
  const uint8_t block[64 * 4] = {};
  fb->fillRect32(&c, {{0, 0}, {8, 8}});
  fb->putPixels32(block, {{0, 0}, {8, 8}});
  fb->copyBlock8x8(0, 0, 8, 8);
  fb->addDirtyRect({{0, 0}, {8, 8}});
  EXPECT_EQ(fb->internalFormat(), kZBitmapFormatNone);
  EXPECT_EQ(fb->pixels(), nullptr);
  EXPECT_EQ(fb->byteCount(), 0);
  fb->setInternalFormat(kZBitmapFormatRGBA32);  // format without size: no pixels yet
  fb->putPixelsRGBA(block, {{0, 0}, {8, 8}});
  fb->fillRect8(block, {{0, 0}, {8, 8}});
  // Absent colours and pixels draw nothing where there are pixels either.
  for (int32_t format : {kZBitmapFormatRGB565, kZBitmapFormatRGBA32}) {
    auto real = makeFramebuffer(format, 4, 4);
    const ZIntRect all{{0, 0}, {4, 4}};
    const uint32_t zero = 0;
    real->fillRect32(&zero, all);
    real->fillRect8(nullptr, all);
    real->fillRect16(nullptr, all);
    real->fillRect32(nullptr, all);
    real->fillRectColor(nullptr, all);
    real->putPixels1(nullptr, all);
    real->putPixels4(nullptr, all);
    real->putPixels8(nullptr, all);
    real->putPixels16(nullptr, all);
    real->putPixels24(nullptr, all);
    real->putPixels32(nullptr, all);
    real->putPixelsRGBA(nullptr, all);
    for (int64_t y = 0; y < 4; ++y)
      EXPECT_EQ(format == kZBitmapFormatRGB565 ? pixel16(real, 3, y) : pixel32(real, 3, y), 0u);
  }
}

TEST(RFBFramebufferTest, PixelBlocksConvertPerFormat) {
  struct Case {
    int32_t format;
    void (*put)(RFBFramebuffer*, const uint8_t*);
    std::vector<uint8_t> block;
    uint32_t expected;
  } cases[] = {
      {kZBitmapFormatRGBA32, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels16(p, {{0, 0}, {1, 1}}); },
       {0xFF, 0xFF}, 0xFFFFFFFF},
      {kZBitmapFormatRGBA32, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels16(p, {{0, 0}, {1, 1}}); },
       {0x00, 0xF8}, 0xFF0000FF},
      {kZBitmapFormatRGB555, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels16(p, {{0, 0}, {1, 1}}); },
       {0x00, 0x7C}, 0x7C00},
      {kZBitmapFormatRGBA32, [](RFBFramebuffer* f, const uint8_t* p) { f->fillRect8(p, {{0, 0}, {1, 1}}); },
       {0xFF}, 0xFFC0E0E0},
      {kZBitmapFormatRGB555,
       [](RFBFramebuffer* f, const uint8_t* p) {
         f->fillRect16(reinterpret_cast<const uint16_t*>(p), {{0, 0}, {1, 1}});
       },
       {0x00, 0x7C}, 0x7C00},
      {kZBitmapFormatBGRA32, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels1(p, {{0, 0}, {2, 1}}); },
       {0x80}, 0xFFFFFFFF},
      {kZBitmapFormatRGB565, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels4(p, {{0, 0}, {1, 1}}); },
       {0xF0}, 15 * 0x1082},
      {kZBitmapFormatBGRA32, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixelsBGRAWithStride(p, 2, {{0, 0}, {1, 1}}); },
       {1, 2, 3, 4, 9, 9, 9, 9}, 0x04030201},
      {kZBitmapFormatBGRA32, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixelsRGBAWithStride(p, 1, {{0, 0}, {1, 1}}); },
       {1, 2, 3, 4}, 0x04010203},
      {kZBitmapFormatRGB565, [](RFBFramebuffer* f, const uint8_t* p) { f->putPixels24(p, {{0, 0}, {1, 1}}); },
       {1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    auto fb = makeFramebuffer(c.format, 2, 2);
    const uint32_t zero = 0;
    fb->fillRect32(&zero, {{0, 0}, {2, 2}});
    c.put(fb, c.block.data());
    const uint32_t got = zBitmapBytesPerPixel(c.format) == 2 ? pixel16(fb, 0, 0) : pixel32(fb, 0, 0);
    EXPECT_EQ(got, c.expected) << c.format << " " << int(c.block[0]);
  }
  // The clear bit of a 1-bit block is drawn black.
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 2, 1);
  const uint8_t bits = 0x80;
  fb->putPixels1(&bits, {{0, 0}, {2, 1}});
  EXPECT_EQ(pixel32(fb, 1, 0), 0xFF000000u);
}

// A block of several rows lands row by row where its rectangle says, as
// the same pixels put one at a time would; absent pixels draw nothing.
// Pixels are read from a stream into the rows only where the bitmap keeps
// them as they come and the rectangle lies inside it; otherwise nothing is
// read. One read goes to the end of a row, or of the rectangle where its
// rows are one run of bytes.
TEST(RFBFramebufferTest, PixelsAreReadStraightIntoRowsOnlyWhereTheyFit) {
  struct Case {
    const char* name;
    int32_t format;
    int bytesPerPixel;
    ZIntRect rect;
    uint64_t done;
    ZResult result;
    uint64_t count;  // bytes read
  } cases[] = {
      {"32-bit row", kZBitmapFormatRGBA32, 4, {{1, 1}, {3, 2}}, 0, kZResultOK, 12},
      {"row begun", kZBitmapFormatBGRA32, 4, {{1, 1}, {3, 2}}, 14, kZResultOK, 10},
      {"16-bit row", kZBitmapFormatRGB555, 2, {{0, 0}, {2, 3}}, 1, kZResultOK, 3},
      {"full width", kZBitmapFormatRGB565, 2, {{0, 1}, {8, 3}}, 4, kZResultOK, 44},
      {"wider than the bitmap", kZBitmapFormatRGBA32, 4, {{1, 0}, {8, 1}}, 0, kZResultNotSupported, 0},
      {"below the bitmap", kZBitmapFormatRGBA32, 4, {{0, 5}, {1, 2}}, 0, kZResultNotSupported, 0},
      {"negative", kZBitmapFormatRGBA32, 4, {{-1, 0}, {2, 1}}, 0, kZResultNotSupported, 0},
      {"empty", kZBitmapFormatRGBA32, 4, {{0, 0}, {0, 1}}, 0, kZResultNotSupported, 0},
      {"at the end", kZBitmapFormatRGBA32, 4, {{0, 0}, {2, 2}}, 16, kZResultNotSupported, 0},
      {"16-bit pixels, 32-bit bitmap", kZBitmapFormatRGBA32, 2, {{0, 0}, {2, 2}}, 0, kZResultNotSupported, 0},
      {"32-bit pixels, 16-bit bitmap", kZBitmapFormatRGB565, 4, {{0, 0}, {2, 2}}, 0, kZResultNotSupported, 0},
      {"3-byte pixels", kZBitmapFormatRGBA32, 3, {{0, 0}, {2, 2}}, 0, kZResultNotSupported, 0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(c.format, 8, 6);
    std::memset(fb->pixels(), 0, static_cast<size_t>(fb->byteCount()));
    std::string bytes(256, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i + 1);
    ZSmartPtr<ZScriptedInputStream> stream = new ZScriptedInputStream;
    stream->push(bytes);
    uint64_t count = 99;
    EXPECT_EQ(fb->readPixels(stream, c.bytesPerPixel, c.rect, c.done, &count), c.result) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    if (c.result != kZResultOK) {
      EXPECT_EQ(stream->reads(), 0) << c.name;
      continue;
    }
    // The bytes sit where byte `done` of the rectangle belongs, and on.
    const auto rowLength = static_cast<uint64_t>(c.rect.size.width * c.bytesPerPixel);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t at = c.done + k;
      const int64_t y = c.rect.origin.y + static_cast<int64_t>(at / rowLength);
      const int64_t x = c.rect.origin.x * c.bytesPerPixel + static_cast<int64_t>(at % rowLength);
      ASSERT_EQ(fb->pixels()[y * fb->rowBytes() + x], static_cast<uint8_t>(k + 1))
          << c.name << " byte " << at;
    }
  }
}

TEST(RFBFramebufferTest, PixelBlocksLandRowByRow) {
  using Put = void (*)(RFBFramebuffer*, const uint8_t*, const ZIntRect&);
  struct Case {
    const char* name;
    int32_t format;
    int bytesPerPixel;
    Put put;
  } cases[] = {
      {"8", kZBitmapFormatRGBA32, 1,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixels8(p, r); }},
      {"16 into 565", kZBitmapFormatRGB565, 2,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixels16(p, r); }},
      {"16 into 555", kZBitmapFormatRGB555, 2,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixels16(p, r); }},
      {"24", kZBitmapFormatRGBA32, 3,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixels24(p, r); }},
      {"32", kZBitmapFormatBGRA32, 4,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixels32(p, r); }},
      {"RGBA", kZBitmapFormatRGBA32, 4,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) { f->putPixelsRGBA(p, r); }},
      {"RGBA with stride", kZBitmapFormatBGRA32, 4,
       [](RFBFramebuffer* f, const uint8_t* p, const ZIntRect& r) {
         f->putPixelsRGBAWithStride(p, static_cast<int32_t>(r.size.width), r);
       }},
  };
  constexpr int64_t kW = 3, kH = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block(static_cast<size_t>(kW * kH * c.bytesPerPixel));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x35 + i * 0x29);
    if (c.bytesPerPixel == 4)
      for (size_t i = 3; i < block.size(); i += 4) block[i] = 0xFF;
    auto whole = makeFramebuffer(c.format, 6, 5);
    auto single = makeFramebuffer(c.format, 6, 5);
    const uint32_t zero = 0;
    whole->fillRect32(&zero, {{0, 0}, {6, 5}});
    single->fillRect32(&zero, {{0, 0}, {6, 5}});
    c.put(whole, block.data(), {{2, 1}, {kW, kH}});
    c.put(whole, nullptr, {{0, 0}, {6, 5}});
    for (int64_t j = 0; j < kH; ++j)
      for (int64_t i = 0; i < kW; ++i)
        c.put(single, block.data() + (j * kW + i) * c.bytesPerPixel, {{2 + i, 1 + j}, {1, 1}});
    // Row by row: the padding at a row's end is never drawn.
    const size_t rowBytes = static_cast<size_t>(6 * zBitmapBytesPerPixel(c.format));
    for (int64_t y = 0; y < 5; ++y) {
      const uint8_t* a = whole->pixels() + y * whole->rowBytes();
      const uint8_t* b = single->pixels() + y * single->rowBytes();
      EXPECT_EQ(std::vector<uint8_t>(a, a + rowBytes), std::vector<uint8_t>(b, b + rowBytes))
          << "row " << y;
    }
    EXPECT_NE(single->pixels()[single->rowBytes() + 2 * zBitmapBytesPerPixel(c.format)], 0)
        << "the pixels were drawn";
  }
}

// A block with a stride wider than its rectangle takes each row from its
// own stride; the pixels between are not drawn.
TEST(RFBFramebufferTest, StridedBlocksSkipTheRestOfEachRow) {
  // 2x2 block in rows of 3 pixels: 1 2 (9), 3 4 (9).
  const uint8_t block[24] = {1, 1, 1, 0xFF, 2, 2, 2, 0xFF, 9, 9, 9, 9,
                             3, 3, 3, 0xFF, 4, 4, 4, 0xFF, 9, 9, 9, 9};
  for (bool bgra : {false, true}) {
    auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 2, 2);
    if (bgra)
      fb->putPixelsBGRAWithStride(block, 3, {{0, 0}, {2, 2}});
    else
      fb->putPixelsRGBAWithStride(block, 3, {{0, 0}, {2, 2}});
    EXPECT_EQ(pixel32(fb, 0, 1), 0xFF030303u) << bgra;
    EXPECT_EQ(pixel32(fb, 1, 1), 0xFF040404u) << bgra;
    // A negative stride would step back before the block: nothing is drawn.
    const std::vector<uint8_t> one(8, 0x77);
    if (bgra)
      fb->putPixelsBGRAWithStride(one.data(), -2, {{0, 0}, {2, 2}});
    else
      fb->putPixelsRGBAWithStride(one.data(), -2, {{0, 0}, {2, 2}});
    EXPECT_EQ(pixel32(fb, 0, 0), 0xFF010101u) << bgra;
  }
}

// One- and four-bit blocks start each row on a byte of their own.
TEST(RFBFramebufferTest, SubBytePixelBlocksStartEachRowOnAByte) {
  auto mono = makeFramebuffer(kZBitmapFormatRGBA32, 3, 2);
  const uint8_t bits[2] = {0xA0, 0x40};  // rows 101 and 010
  mono->putPixels1(bits, {{0, 0}, {3, 2}});
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 3; ++x)
      EXPECT_EQ(pixel32(mono, x, y), (x + y) % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;

  auto gray = makeFramebuffer(kZBitmapFormatRGB565, 3, 2);
  const uint8_t levels[4] = {0x12, 0x30, 0x45, 0x60};  // rows 1 2 3 and 4 5 6
  gray->putPixels4(levels, {{0, 0}, {3, 2}});
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 3; ++x)
      EXPECT_EQ(pixel16(gray, x, y), (1 + x + 3 * y) * 0x1082) << x << "," << y;
}

TEST(RFBFramebufferTest, BlockCopiesIgnoreNegativeAndOutsideBlocks) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 16, 16);
  const uint32_t zero = 0, one = 1;
  fb->fillRect32(&zero, {{0, 0}, {16, 16}});
  fb->fillRect32(&one, {{0, 0}, {8, 8}});
  fb->copyBlockFromAbove(0, 7);
  EXPECT_EQ(pixel32(fb, 0, 8), 0u);
  fb->copyBlockFromAbove(0, 8);
  EXPECT_EQ(pixel32(fb, 7, 15), 1u);
  EXPECT_EQ(pixel32(fb, 8, 15), 0u);
  fb->copyBlock8x8(-1, 0, 8, 0);
  fb->copyBlock8x8(0, 0, 8, -8);
  fb->copyBlock8x8(30000, 30000, 0, 0);  // source outside: ignored
  // Negative positions are no blocks, not blocks partly outside.
  fb->copyBlock8x8(8, 0, -4, 8);
  fb->copyBlock8x8(0, 0, 8, -4);
  fb->copyBlock8x8(-4, 0, 8, 8);
  fb->copyBlock8x8(0, -4, 8, 8);
  EXPECT_EQ(pixel32(fb, 0, 8), 1u);
  EXPECT_EQ(pixel32(fb, 8, 0), 0u);
  EXPECT_EQ(pixel32(fb, 12, 8), 0u);
  EXPECT_EQ(pixel32(fb, 8, 12), 0u);
  fb->copyBlock8x8(0, 0, 12, 12);        // destination partly outside: clipped
  EXPECT_EQ(pixel32(fb, 15, 15), 1u);
  EXPECT_EQ(pixel32(fb, 8, 0), 0u);
}

TEST(RFBFramebufferTest, PeerRectanglesAreClipped) {
  auto fb = makeFramebuffer(kZBitmapFormatRGB565, 8, 8);
  const uint16_t colour = 0x1234, zero = 0;
  fb->fillRect16(&zero, {{0, 0}, {8, 8}});
  const ZIntRect rects[] = {{{-4, -4}, {6, 6}},
                            {{6, 6}, {100, 100}},
                            {{INT64_MAX - 2, 0}, {INT64_MAX, 8}},
                            {{INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MAX}}};
  for (const ZIntRect& r : rects) {
    fb->fillRect16(&colour, r);
    fb->addDirtyRect(r);
  }
  EXPECT_EQ(pixel16(fb, 0, 0), 0x1234);
  EXPECT_EQ(pixel16(fb, 2, 2), 0);
  EXPECT_EQ(pixel16(fb, 7, 7), 0x1234);
  const ZIntRect dirty = fb->dirtyRect();
  EXPECT_EQ(dirty.origin.x, 0);
  EXPECT_EQ(dirty.origin.y, 0);
  EXPECT_LE(dirty.origin.x + dirty.size.width, 8);
  EXPECT_LE(dirty.origin.y + dirty.size.height, 8);
  std::vector<uint8_t> block(4 * 3 * 3, 0xAB);
  fb->putPixels32(block.data(), {{7, -1}, {3, 3}});
  EXPECT_NE(pixel16(fb, 7, 1), 0x1234);
  // No such blocks: ignored, and their few bytes are not read as such.
  const std::vector<uint8_t> pixel(4, 0x55);
  fb->putPixels32(pixel.data(), {{0, 0}, {int64_t{1} << 40, 1}});
  fb->putPixels32(pixel.data(), {{0, 0}, {1, int64_t{1} << 40}});
  EXPECT_EQ(pixel16(fb, 0, 0), 0x1234);
}

TEST(RFBFramebufferTest, DirtyRectangles) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 100, 100);
  fb->addDirtyRect({{-5, 10}, {20, 20}});
  EXPECT_EQ(fb->dirtyRect().origin.x, 0);
  EXPECT_EQ(fb->dirtyRect().size.width, 20);
  fb->addDirtyRect({{90, 90}, {20, 20}});
  const ZIntRect r = fb->dirtyRect();
  EXPECT_EQ(r.origin.x, 0);
  EXPECT_EQ(r.origin.y, 10);
  EXPECT_EQ(r.size.width, 100);
  EXPECT_EQ(r.size.height, 90);
  fb->clearDirtyRect();
  EXPECT_FALSE(fb->hasDirtyRect());
  fb->addDirtyRect({{150, 0}, {10, 10}});
  EXPECT_EQ(fb->dirtyRect().size.width, 0) << "wholly right of the framebuffer";
  fb->addDirtyRect({{0, 150}, {10, 10}});
  EXPECT_EQ(fb->dirtyRect().size.height, 0) << "wholly below the framebuffer";
  fb->clearDirtyRect();
  fb->addDirtyRect({{3, 5}, {0, 9}});
  EXPECT_FALSE(fb->hasDirtyRect()) << "an empty rectangle dirties nothing";
  fb->addDirtyRect({{3, 5}, {7, 9}});
  EXPECT_EQ(fb->dirtyRect().size.width, 7);
  fb->setScale(2.0);
  const ZIntRect logical = fb->logicalDirtyRect(100, 100);
  EXPECT_EQ(logical.origin.x, 1);
  EXPECT_EQ(logical.origin.y, 2);
  EXPECT_EQ(logical.size.width, 3);
  EXPECT_EQ(logical.size.height, 4);
  // Cut to the logical size; a scale that is no scale counts as 1.
  const ZIntRect cut = fb->logicalDirtyRect(3, 4);
  EXPECT_EQ(cut.size.width, 2);
  EXPECT_EQ(cut.size.height, 2);
  for (double scale : {0.0, -2.0, std::nan("")}) {
    fb->setScale(scale);
    const ZIntRect same = fb->logicalDirtyRect(100, 100);
    EXPECT_EQ(same.origin.x, 3) << scale;
    EXPECT_EQ(same.size.height, 9) << scale;
  }
}

// What a view waiting for new pictures is told of: marks that leave a
// dirty region and the picture becoming valid; nothing else.
// A rectangle's four numbers, for comparing.
std::vector<int64_t> fields(const ZIntRect& r) {
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// Each reader takes its own damage: a clear by one reader, or by the
// drawing side, never hides a change from another.
TEST(RFBFramebufferTest, EachReaderKeepsItsOwnDamage) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 100, 100);
  fb->addDirtyRect({{10, 10}, {5, 5}});
  const uint64_t a = fb->addDamageReader();
  fb->clearDirtyRect();
  const uint64_t b = fb->addDamageReader();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(a, b);
  // A reader starts with the marks of the moment.
  EXPECT_EQ(fields(fb->damage(a)), fields(ZIntRect{{10, 10}, {5, 5}}));
  EXPECT_EQ(fields(fb->damage(b)), fields(ZIntRect{}));
  // Marks reach every reader, clipped as the drawing side's are.
  fb->addDirtyRect({{90, 95}, {20, 20}});
  EXPECT_EQ(fields(fb->damage(a)), fields(ZIntRect{{10, 10}, {90, 90}}));
  EXPECT_EQ(fields(fb->damage(b)), fields(ZIntRect{{90, 95}, {10, 5}}));
  EXPECT_EQ(fields(fb->dirtyRect()), fields(ZIntRect{{90, 95}, {10, 5}}));
  struct Step {
    const char* what;
    std::function<void()> clear;
    bool aLeft, bLeft, drawnLeft;
  };
  const Step steps[] = {
      {"reader a takes its damage", [&] { fb->clearDamage(a); }, false, true, true},
      {"the drawing side clears its marks", [&] { fb->clearDirtyRect(); }, false, true, false},
      {"reader b takes its damage", [&] { fb->clearDamage(b); }, false, false, false},
  };
  for (const Step& step : steps) {
    step.clear();
    EXPECT_EQ(fb->damage(a).size.width > 0, step.aLeft) << step.what;
    EXPECT_EQ(fb->damage(b).size.width > 0, step.bLeft) << step.what;
    EXPECT_EQ(fb->hasDirtyRect(), step.drawnLeft) << step.what;
  }
  // A reader gone hears of nothing more; its name reads the drawing side's
  // marks, and clearing it changes nothing.
  fb->removeDamageReader(a);
  fb->addDirtyRect({{1, 2}, {3, 4}});
  fb->clearDamage(a);
  EXPECT_EQ(fields(fb->damage(a)), fields(ZIntRect{{1, 2}, {3, 4}}));
  EXPECT_EQ(fields(fb->damage(b)), fields(ZIntRect{{1, 2}, {3, 4}}));
}

// Readers are few and the program's own; past the cap a reader is refused
// (0) and reads the drawing side's marks.
TEST(RFBFramebufferTest, DamageReadersAreCapped) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 10, 10);
  std::vector<uint64_t> readers;
  for (size_t i = 0; i < RFBFramebuffer::kMaxDamageReaders; ++i)
    readers.push_back(fb->addDamageReader());
  EXPECT_EQ(std::count(readers.begin(), readers.end(), 0u), 0);
  EXPECT_EQ(fb->addDamageReader(), 0u);
  fb->removeDamageReader(readers.back());
  EXPECT_NE(fb->addDamageReader(), 0u);
}

// A reader follows the framebuffer it is asked about: a replaced picture
// gets a new registration, and the old one is let go.
TEST(RFBFramebufferTest, ADamageReaderFollowsAReplacedFramebuffer) {
  auto first = makeFramebuffer(kZBitmapFormatRGBA32, 10, 10);
  auto second = makeFramebuffer(kZBitmapFormatRGBA32, 10, 10);
  {
    RFBFramebufferDamage damage;
    EXPECT_EQ(fields(damage.damage(nullptr)), fields(ZIntRect{}));
    first->addDirtyRect({{1, 1}, {2, 2}});
    EXPECT_EQ(fields(damage.damage(first.get())), fields(ZIntRect{{1, 1}, {2, 2}}));
    damage.clear(first.get());
    first->clearDirtyRect();
    EXPECT_EQ(fields(damage.damage(first.get())), fields(ZIntRect{}));
    second->addDirtyRect({{4, 4}, {1, 1}});
    EXPECT_EQ(fields(damage.damage(second.get())), fields(ZIntRect{{4, 4}, {1, 1}}));
    // The first no longer counts this reader: all its places are free.
    std::vector<uint64_t> readers;
    for (size_t i = 0; i < RFBFramebuffer::kMaxDamageReaders; ++i)
      readers.push_back(first->addDamageReader());
    EXPECT_EQ(std::count(readers.begin(), readers.end(), 0u), 0);
    for (uint64_t r : readers) first->removeDamageReader(r);
  }
  // Gone with its owner.
  std::vector<uint64_t> readers;
  for (size_t i = 0; i < RFBFramebuffer::kMaxDamageReaders; ++i)
    readers.push_back(second->addDamageReader());
  EXPECT_EQ(std::count(readers.begin(), readers.end(), 0u), 0);
}

TEST(RFBFramebufferTest, ChangeHandlerHearsOfMarksAndValidation) {
  struct Case {
    const char* what;
    std::function<void(RFBFramebuffer*)> change;
    bool told;
  };
  const uint32_t red = 0xff0000ffu;
  const Case cases[] = {
      {"a dirty rectangle", [](RFBFramebuffer* fb) { fb->addDirtyRect({{1, 1}, {4, 4}}); }, true},
      {"an empty rectangle", [](RFBFramebuffer* fb) { fb->addDirtyRect({{3, 5}, {0, 9}}); },
       false},
      {"a rectangle outside", [](RFBFramebuffer* fb) { fb->addDirtyRect({{150, 0}, {9, 9}}); },
       false},
      {"validation", [](RFBFramebuffer* fb) { fb->setValidated(true); }, true},
      {"invalidation", [](RFBFramebuffer* fb) { fb->setValidated(false); }, false},
      {"pixels not yet marked",
       [&](RFBFramebuffer* fb) { fb->fillRectColor(&red, {{0, 0}, {8, 8}}); }, false},
      {"clearing the marks", [](RFBFramebuffer* fb) { fb->clearDirtyRect(); }, false},
  };
  for (const Case& c : cases) {
    auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 100, 100);
    int told = 0;
    fb->setChangeHandler([&] { ++told; });
    c.change(fb.get());
    EXPECT_EQ(told, c.told ? 1 : 0) << c.what;
    fb->setChangeHandler(nullptr);
    c.change(fb.get());
    EXPECT_EQ(told, c.told ? 1 : 0) << c.what << ", without a handler";
  }
}

// The handler runs on the drawing thread without the framebuffer's lock:
// another thread reads the framebuffer meanwhile.
TEST(RFBFramebufferTest, ChangeHandlerRunsWithTheLockReleased) {
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 100, 100);
  std::atomic<bool> read{false};
  fb->setChangeHandler([&] {
    auto reader = std::async(std::launch::async, [&] { return fb->dirtyRect(); });
    read = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  std::thread painter([&] { fb->addDirtyRect({{2, 3}, {4, 5}}); });
  painter.join();
  EXPECT_TRUE(read) << "the handler ran under the framebuffer's lock";
  fb->setChangeHandler(nullptr);
}

// One update's rectangles wake the view once, when the decoder lets go; a
// long update still shows as it arrives, every tenth of a second.
TEST(RFBFramebufferTest, HeldNotesAreToldOnceAtTheEndOrAsALongUpdateGoesOn) {
  wztest::TestClock clock;
  auto fb = makeFramebuffer(kZBitmapFormatRGBA32, 100, 100);
  int told = 0;
  fb->setChangeHandler([&] { ++told; });
  {
    RFBFramebufferNoteHold hold(fb.get());
    {
      // Nested holds (a decoder inside the update) change nothing.
      RFBFramebufferNoteHold inner(fb.get());
      fb->addDirtyRect({{0, 0}, {4, 4}});
    }
    fb->addDirtyRect({{10, 0}, {4, 4}});
    fb->addDirtyRect({{20, 0}, {4, 4}});
    EXPECT_EQ(told, 0);
  }
  EXPECT_EQ(told, 1) << "the whole update is one note";

  {
    RFBFramebufferNoteHold hold(fb.get());
    fb->addDirtyRect({{0, 10}, {4, 4}});
    clock.advance(0.099);
    fb->addDirtyRect({{0, 20}, {4, 4}});
    EXPECT_EQ(told, 1);
    clock.advance(0.002);
    fb->addDirtyRect({{0, 30}, {4, 4}});
    EXPECT_EQ(told, 2) << "a long update is shown as it arrives";
  }
  EXPECT_EQ(told, 2) << "nothing new since the last note";

  // An update that marks nothing (a cursor, a bell) wakes nobody.
  { RFBFramebufferNoteHold hold(fb.get()); }
  EXPECT_EQ(told, 2);
  // Unheld, every mark is told at once, as before.
  fb->addDirtyRect({{0, 40}, {4, 4}});
  fb->addDirtyRect({{0, 50}, {4, 4}});
  EXPECT_EQ(told, 4);
  fb->setChangeHandler(nullptr);
}

}  // namespace
