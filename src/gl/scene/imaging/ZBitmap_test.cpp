/*
 * Checks how ZBitmapGeneric lays out, owns and gives up its pixel rows, and how a bitmap becomes a
 * CGImage. Many tests start from makeBitmap, which creates a bitmap with a format and then sizes
 * it; others call the factories directly to see the unsized state, wrapping and copying. Layout is
 * read through rowBytes and byteSize, contents through pixels and rowPointer. Each test makes its
 * own bitmaps, so none depends on another having run.
 */
#include "gl/scene/imaging/ZBitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "foundation/ZString.h"
#include "platform/coregraphics/CGImage.h"
#include "support/Sanitizers.h"

namespace {

// The size check is an EXPECT because gtest's ASSERT macros need a function that returns void;
// after a failed setSize the bitmap is still returned.
ZSmartPtr<ZBitmapGeneric> makeBitmap(int32_t format, int64_t w, int64_t h) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, format);
  EXPECT_EQ(b->setSize(w, h), kZResultOK);
  return b;
}

// The expected figures fit a width rounded up to 8 pixels and a height rounded up to 16 rows. For
// 100x50 at 4 bytes, 104 * 4 = 416 bytes a row and 50 becomes 64 rows. 8x8 at 2 bytes needs no row
// padding but still grows to 16 rows, so 256 bytes. A zero size stays zero.
TEST(ZBitmapTest, SetSizePadsRowsAndAddsSpareRows) {
  struct Case {
    int32_t format;
    int64_t w, h, rowBytes, byteSize;
  } cases[] = {
      {kZBitmapFormatRGBA32, 100, 50, 416, 416 * 64},
      {kZBitmapFormatRGB565, 8, 8, 16, 256},
      {kZBitmapFormatRGB555, 1, 1, 16, 16 * 16},
      {kZBitmapFormatBGRA32, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto b = makeBitmap(c.format, c.w, c.h);
    EXPECT_EQ(b->rowBytes(), c.rowBytes) << c.format << " " << c.w;
    EXPECT_EQ(b->byteSize(), c.byteSize) << c.format << " " << c.w;
  }
}

TEST(ZBitmapTest, SameSizeKeepsContents) {
  auto b = makeBitmap(kZBitmapFormatRGBA32, 100, 50);
  uint8_t* p = b->pixels();
  p[0] = 0x5A;
  EXPECT_EQ(b->setSize(100, 50), kZResultOK);
  EXPECT_EQ(b->pixels(), p);
  EXPECT_EQ(b->pixels()[0], 0x5A);
}

// A format changed since the rows were made: the same size must give rows
// wide enough for the new pixels (and both set-size forms agree).
TEST(ZBitmapTest, SameSizeAfterAWiderFormatGetsWiderRows) {
  for (bool withRowBytes : {false, true}) {
    SCOPED_TRACE(withRowBytes);
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGB565);
    // 66 is exactly 33 * 2, the tightest 16-bit row. Even padded to 40 pixels such a row has only
    // 80 bytes, short of the 132 that RGBA32 needs.
    ASSERT_EQ(withRowBytes ? b->setSize(33, 5, 66) : b->setSize(33, 5), kZResultOK);
    b->setFormat(kZBitmapFormatRGBA32);
    // Passes the old row length back in, which is too short for the new format and so has to be
    // raised.
    ASSERT_EQ(withRowBytes ? b->setSize(33, 5, b->rowBytes()) : b->setSize(33, 5), kZResultOK);
    EXPECT_GE(b->rowBytes(), 33 * 4);
    // Asserted because the memset below writes the whole last row, which ends at 4 * rowBytes +
    // 132, and would run past a smaller block.
    ASSERT_GE(b->byteSize(), 4 * b->rowBytes() + 33 * 4);
    std::memset(b->rowPointer(4), 0xAB, 33 * 4);
  }
}

// New rows are clear, also when a resize replaces them, in both forms.
TEST(ZBitmapTest, NewRowsStartCleared) {
  const auto allZero = [](ZBitmapGeneric* b) {
    for (int64_t i = 0; i < b->byteSize(); ++i)
      if (b->pixels()[i] != 0) return false;
    return true;
  };
  for (bool withRowBytes : {false, true}) {
    SCOPED_TRACE(withRowBytes);
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    ASSERT_EQ(withRowBytes ? b->setSize(16, 8, 64) : b->setSize(16, 8), kZResultOK);
    EXPECT_TRUE(allZero(b));
    // Dirties the padding and spare rows too, so old contents carried over by the resize would
    // show as nonzero bytes.
    std::memset(b->pixels(), 0xA5, static_cast<size_t>(b->byteSize()));
    ASSERT_EQ(withRowBytes ? b->setSize(24, 8, 96) : b->setSize(24, 8), kZResultOK);
    EXPECT_TRUE(allZero(b));
  }
}

// The first two fields of statm are total and resident size in pages, hence the multiplication. If
// the file can't be read the result is 0.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A framebuffer's pixels, written whole and then dropped or replaced by a
// small picture, stop counting in the process's resident size, also after
// the process has freed a larger block (as the toolkit and the GL driver
// do), which makes the C library keep freed blocks of that size.
TEST(ZBitmapTest, ReleasedLargePixelsLeaveTheResidentSize) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("maps shadow memory for every allocation");
  // The volatile pointer keeps the compiler from dropping the malloc and free pair. 24 MB is well
  // above the roughly 8 MB of pixels, so blocks of the bitmap's size are among those the C library
  // then keeps.
  void* volatile larger = std::malloc(size_t{24} << 20);
  std::free(larger);
  constexpr int64_t kMB = int64_t{1} << 20;
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced);
    const int64_t before = residentBytes();
    auto b = makeBitmap(kZBitmapFormatBGRA32, 1920, 1080);
    ASSERT_NE(b->pixels(), nullptr);
    // Pages count as resident only once touched, so the whole block is written. 1920 * 1080 * 4
    // bytes is about 7.9 MB; the 6 MB and 2 MB bounds leave room for other memory use in the
    // process.
    std::memset(b->pixels(), 0x5A, static_cast<size_t>(b->byteSize()));
    EXPECT_GT(residentBytes() - before, 6 * kMB);
    if (replaced) {
      ASSERT_EQ(b->setSize(16, 16), kZResultOK);
      EXPECT_EQ(b->pixels()[0], 0);
    } else {
      b = nullptr;
    }
    EXPECT_LT(residentBytes() - before, 2 * kMB);
  }
}

TEST(ZBitmapTest, EmptyBitmapHasNoPixels) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
  // A bitmap that was never sized reports -1, unlike one sized to 0x0, which reports 0.
  EXPECT_EQ(b->byteSize(), -1);
  EXPECT_EQ(b->pixels(), nullptr);
  EXPECT_EQ(b->format(), kZBitmapFormatBGRA32);
}

TEST(ZBitmapTest, RefusesHugeOrNegativeSizes) {
  // In the last pair each side is at the permitted maximum, so it is their product that is too
  // large.
  const int64_t sizes[][2] = {{-1, 10}, {10, -1}, {int64_t{1} << 40, 1},
                              {ZBitmap::kMaxDimension, ZBitmap::kMaxDimension}};
  for (auto& s : sizes) {
    // Starts with real rows, to show that a refused size drops the old pixels and resets the
    // width.
    auto b = makeBitmap(kZBitmapFormatRGBA32, 4, 4);
    EXPECT_EQ(b->setSize(s[0], s[1]), kZResultOverflow) << s[0] << "x" << s[1];
    EXPECT_EQ(b->pixels(), nullptr);
    EXPECT_EQ(b->size().width, 0);
    EXPECT_EQ(b->setSize(s[0], s[1], 0), kZResultOverflow);
  }
  // A row length so long that rows times length would overflow.
  auto longRows = makeBitmap(kZBitmapFormatRGBA32, 1, 1);
  // The product would be about twice INT64_MAX, so it can't simply be multiplied out and then
  // compared.
  EXPECT_EQ(longRows->setSize(1, 4, INT64_MAX / 2), kZResultOverflow);
  EXPECT_EQ(longRows->pixels(), nullptr);
  auto widest = makeBitmap(kZBitmapFormatRGB565, 1, 1);
  EXPECT_EQ(widest->setSize(ZBitmap::kMaxDimension, 1), kZResultOK);
  // Wrapped or copied pixels are refused at the same limits, and for a
  // negative row length.
  uint8_t pixels[16] = {};
  // In order: width over the limit, height over the limit, negative row length, negative width.
  // The buffer has only 16 bytes, so a copy must be refused before it reads the rows.
  const int64_t wraps[][3] = {{ZBitmap::kMaxDimension + 1, 1, 16},
                              {1, ZBitmap::kMaxDimension + 1, 16},
                              {1, 1, -16},
                              {-1, 1, 16}};
  for (const auto& w : wraps) {
    for (bool copy : {false, true}) {
      ZSmartPtr<ZBitmapGeneric> wrap;
      ZBitmapGeneric::createWithPixels(wrap, kZBitmapFormatRGBA32, w[0], w[1], w[2], false, pixels,
                                       copy);
      EXPECT_FALSE(wrap) << w[0] << "x" << w[1] << " " << w[2] << " " << copy;
    }
  }
  // A copy is refused before it allocates more than the limit.
  ZSmartPtr<ZBitmapGeneric> huge;
  // 8 rows of 2^30 bytes ask for 8 GB although a row holds one pixel: the row length counts
  // towards the limit, not just the dimensions.
  ZBitmapGeneric::createWithPixels(huge, kZBitmapFormatRGBA32, 1, 8, int64_t{1} << 30, false,
                                   pixels, true);
  EXPECT_FALSE(huge);
}

TEST(ZBitmapTest, SetSizeWithRowBytesKeepsLargerPitchAndNoSpareRows) {
  auto b = makeBitmap(kZBitmapFormatRGBA32, 1, 1);
  // 8 is less than 10 * 4, so the row length is raised to 40, and 3 rows give 120 bytes with no
  // rounding of the height. The 64 passed next is wide enough and is kept.
  EXPECT_EQ(b->setSizeWithRowBytes(10, 3, 8), kZResultOK);
  EXPECT_EQ(b->rowBytes(), 40);
  EXPECT_EQ(b->byteSize(), 120);
  EXPECT_EQ(b->setSizeWithRowBytes(10, 3, 64), kZResultOK);
  EXPECT_EQ(b->rowBytes(), 64);
}

TEST(ZBitmapTest, WrappingAndCopyingPixels) {
  uint8_t pixels[3 * 12];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i);
  ZSmartPtr<ZBitmapGeneric> wrap;
  // The last argument chooses between using the caller's buffer and copying it. A wrapped buffer
  // counts as exactly 3 * 12 = 36 bytes, with no spare rows, and has to outlive the bitmap.
  ZBitmapGeneric::createWithPixels(wrap, kZBitmapFormatRGBA32, 3, 3, 12, false, pixels, false);
  ASSERT_TRUE(wrap);
  EXPECT_EQ(wrap->byteSize(), 36);
  EXPECT_EQ(wrap->pixels(), pixels);
  ZSmartPtr<ZBitmapGeneric> padded;  // 2 pixels a row in rows of 3
  ZBitmapGeneric::createWithPixels(padded, kZBitmapFormatRGBA32, 2, 3, 12, false, pixels, false);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->rowBytes(), 12);
  EXPECT_EQ(padded->rowPointer(2), pixels + 24);

  ZSmartPtr<ZBitmapGeneric> copy;
  // The copy has its own block with spare rows: 3 becomes 16, so 12 * 16 = 192 bytes. The flipped
  // flag only marks the bitmap; the memcmp shows that the rows keep their given order.
  ZBitmapGeneric::createWithPixels(copy, kZBitmapFormatRGBA32, 3, 3, 12, true, pixels, true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->byteSize(), 12 * 16);
  EXPECT_NE(copy->pixels(), pixels);
  EXPECT_EQ(memcmp(copy->pixels(), pixels, 36), 0);
  EXPECT_TRUE(copy->isFlipped());

  ZSmartPtr<ZObject> again;
  copy->copy(again);
  ZSmartPtr<ZBitmapGeneric> copied = again.cast<ZBitmapGeneric>();
  ASSERT_TRUE(copied);
  EXPECT_EQ(memcmp(copied->pixels(), pixels, 36), 0);
  // Resized, a wrapping bitmap owns (and frees) its new pixels.
  ZSmartPtr<ZBitmapGeneric> resized;
  ZBitmapGeneric::createWithPixels(resized, kZBitmapFormatRGBA32, 3, 3, 12, false, pixels, false);
  ASSERT_TRUE(resized);
  ASSERT_EQ(resized->setSize(4, 4), kZResultOK);
  EXPECT_NE(resized->pixels(), pixels);
  // wrap goes away here without freeing the stack buffer (ASan would tell).
}

TEST(ZBitmapTest, CreatePlatformGivesAnUnsizedBitmapOfTheFormat) {
  for (int32_t format : {kZBitmapFormatBGRA32, kZBitmapFormatRGB565}) {
    ZSmartPtr<ZBitmap> b;
    ZBitmap::createPlatform(b, format, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->format(), format);
    EXPECT_EQ(b->pixels(), nullptr);
    EXPECT_EQ(b->setSize(3, 2), kZResultOK);
    EXPECT_GE(b->rowBytes(), 3 * zBitmapBytesPerPixel(format));
  }
}

TEST(ZBitmapTest, Description) {
  auto b = makeBitmap(kZBitmapFormatRGB565, 8, 2);
  ZSmartPtr<ZString> d;
  b->description(d);
  EXPECT_STREQ(d->UTF8String(), "<ZBitmap RGB565 8x2 16>");
}

// A flipped bitmap's image needs its own pixels, because reversed rows can't share the bitmap's
// block. Unflipped, the image points straight at the bitmap's memory.
TEST(ZBitmapTest, CGImageOfFlippedBitmapReversesRows) {
  auto b = makeBitmap(kZBitmapFormatRGBA32, 1, 2);
  b->setFlipped(true);
  reinterpret_cast<uint32_t*>(b->rowPointer(0))[0] = 0x11111111;
  reinterpret_cast<uint32_t*>(b->rowPointer(1))[0] = 0x22222222;
  ZSmartPtr<CGImage> image;
  b->createCGImage(image);
  ASSERT_TRUE(image);
  EXPECT_NE(image->pixels(), b->pixels());
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(image->pixels())[0], 0x22222222u);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(image->pixels() + b->rowBytes())[0], 0x11111111u);

  b->setFlipped(false);
  b->createCGImage(image);
  EXPECT_EQ(image->pixels(), b->pixels());
}

// The image has the bitmap's size and layout; 32-bit rows keep the
// bitmap's padded length, widened 16-bit rows are packed.
TEST(ZBitmapTest, CGImageHasTheBitmapsSizeAndLayout) {
  const struct {
    int32_t format;
    bool flipped;
    CGImage::PixelLayout layout;
    bool packed;
  } cases[] = {
      {kZBitmapFormatRGBA32, false, CGImage::kLayoutRGBA, false},
      {kZBitmapFormatRGBA32, true, CGImage::kLayoutRGBA, false},
      {kZBitmapFormatBGRA32, false, CGImage::kLayoutBGRA, false},
      {kZBitmapFormatBGRA32, true, CGImage::kLayoutBGRA, false},
      {kZBitmapFormatRGB565, false, CGImage::kLayoutRGBA, true},
  };
  for (const auto& c : cases) {
    auto b = makeBitmap(c.format, 3, 2);
    b->setFlipped(c.flipped);
    // Without padding, packed and padded rows would have the same length and the test could not
    // tell them apart. Width 3 gives 32 bytes a row at 32 bits and 16 at 16 bits, both above 12.
    ASSERT_GT(b->rowBytes(), 3 * 4);
    ZSmartPtr<CGImage> image;
    b->createCGImage(image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 3) << c.format << " " << c.flipped;
    EXPECT_EQ(image->height(), 2) << c.format << " " << c.flipped;
    EXPECT_EQ(image->bytesPerRow(), c.packed ? 3 * 4 : b->rowBytes()) << c.format;
    EXPECT_EQ(image->layout(), c.layout) << c.format;
  }
}

TEST(ZBitmapTest, CGImageWidens16BitPixels) {
  // RGB555 channels are only shifted left by 3, so a full 31 becomes 248, not 255. In 0x8410 red
  // and blue are 16 and green is 32: 16 << 3 | 16 >> 2 = 132, and 32 << 2 | 32 >> 4 = 130.
  struct Case {
    int32_t format;
    uint16_t pixel;
    uint8_t r, g, b;
  } cases[] = {
      {kZBitmapFormatRGB565, 0xFFFF, 255, 255, 255},
      {kZBitmapFormatRGB555, 0x7FFF, 248, 248, 248},
      {kZBitmapFormatRGB565, 0xF800, 255, 0, 0},
      {kZBitmapFormatRGB555, 0x001F, 0, 0, 248},
      // 5-bit channels widen by repeating their top bits: 16 becomes 132.
      {kZBitmapFormatRGB565, 0x8410, 132, 130, 132},
  };
  for (const Case& c : cases) {
    auto b = makeBitmap(c.format, 1, 1);
    reinterpret_cast<uint16_t*>(b->pixels())[0] = c.pixel;
    ZSmartPtr<CGImage> image;
    b->createCGImage(image);
    ASSERT_TRUE(image);
    const uint8_t* p = image->pixels();
    EXPECT_EQ(p[0], c.r) << c.pixel;
    EXPECT_EQ(p[1], c.g) << c.pixel;
    EXPECT_EQ(p[2], c.b) << c.pixel;
    EXPECT_EQ(p[3], 255);
  }
  // Several rows, padded in the bitmap, packed in the image.
  for (int32_t format : {kZBitmapFormatRGB565, kZBitmapFormatRGB555}) {
    const bool is565 = format == kZBitmapFormatRGB565;
    auto b = makeBitmap(format, 2, 2);
    ASSERT_GT(b->rowBytes(), 4);
    const uint16_t red = is565 ? 0xF800 : 0x7C00, green = is565 ? 0x07E0 : 0x03E0;
    reinterpret_cast<uint16_t*>(b->rowPointer(0))[0] = red;
    reinterpret_cast<uint16_t*>(b->rowPointer(0))[1] = green;
    reinterpret_cast<uint16_t*>(b->rowPointer(1))[0] = 0x001F;
    reinterpret_cast<uint16_t*>(b->rowPointer(1))[1] = 0;
    ZSmartPtr<CGImage> image;
    b->createCGImage(image);
    ASSERT_TRUE(image);
    const uint8_t top = is565 ? 255 : 248;
    // Two rows of 8 bytes with no gap between them. Alpha is 255 throughout, even for the last
    // pixel, whose 16 bits are all zero.
    const uint8_t expected[16] = {top, 0, 0, 255, 0, top, 0, 255, 0, 0, top, 255, 0, 0, 0, 255};
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(image->pixels()[i], expected[i]) << format << " byte " << i;
  }
  // No rows or no columns: no image.
  for (const auto& size : {std::pair<int64_t, int64_t>{5, 0}, {0, 5}}) {
    for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatRGB565}) {
      auto empty = makeBitmap(format, size.first, size.second);
      ZSmartPtr<CGImage> none;
      empty->createCGImage(none);
      EXPECT_FALSE(none) << format << " " << size.first << "x" << size.second;
    }
  }
  // The None format can still be sized, as makeBitmap checks, but it gives no image.
  auto bad = makeBitmap(kZBitmapFormatNone, 1, 1);
  ZSmartPtr<CGImage> image;
  bad->createCGImage(image);
  EXPECT_FALSE(image);
}

}  // namespace
