#include "gl/scene/imaging/ZPixelKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"

namespace {

// Channels at the extremes half of the time; alpha 0, 255 or anything, a
// third of the time each.
uint32_t randomPixel(std::mt19937& rng) {
  const auto channel = [&rng] {
    const uint32_t v = rng();
    return (v & 3) == 0 ? 0u : (v & 3) == 1 ? 255u : v >> 8 & 255;
  };
  const uint32_t kind = rng() % 3;
  const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : rng() & 255;
  return channel() | channel() << 8 | channel() << 16 | alpha << 24;
}

std::vector<const ZPixelKernels*> vectorKernels() {
  std::vector<const ZPixelKernels*> sets;
  if (ZPixelKernels::sse2()) sets.push_back(ZPixelKernels::sse2());
  return sets;
}

TEST(ZPixelKernelsTest, ScalarReductionKeepsTheTopBits) {
  const uint32_t rgba = 0x80F88418;  // R 0x18, G 0x84, B 0xF8
  const ZPixelKernels& k = ZPixelKernels::scalar();
  struct Case {
    bool bgra, as565;
    uint16_t expected;
  } cases[] = {
      {false, true, 0x1C3F},   // R 3, G 33, B 31
      {false, false, 0x0E1F},  // R 3, G 16, B 31
      {true, true, 0xFC23},    // R 31, G 33, B 3
      {true, false, 0x7E03},   // R 31, G 16, B 3
  };
  for (const Case& c : cases) {
    uint16_t out = 0;
    k.reduce(c.bgra, c.as565)(&rgba, &out, 1);
    EXPECT_EQ(out, c.expected) << c.bgra << c.as565;
  }
}

// Every length up to 67 from every start within a 16-byte line, so that
// both the vector body and the tail run at every alignment.
TEST(ZPixelKernelsTest, VectorReductionMatchesScalar) {
  std::mt19937 rng(7);
  std::vector<uint32_t> src(80);
  for (uint32_t& p : src) p = randomPixel(rng);
  for (const ZPixelKernels* k : vectorKernels()) {
    for (bool bgra : {false, true}) {
      for (bool as565 : {false, true}) {
        SCOPED_TRACE(std::string(k->name) + (bgra ? " bgra" : " rgba") + (as565 ? " 565" : " 555"));
        for (int64_t start = 0; start < 4; ++start) {
          for (int64_t count = 0; count <= 67; ++count) {
            std::vector<uint16_t> expected(80, 0xAAAA), actual(80, 0xAAAA);
            ZPixelKernels::scalar().reduce(bgra, as565)(src.data() + start, expected.data() + start,
                                                        count);
            k->reduce(bgra, as565)(src.data() + start, actual.data() + start, count);
            ASSERT_EQ(actual, expected) << "start " << start << " count " << count;
          }
        }
      }
    }
  }
}

// A source bitmap of random pixels in the format.
struct Source {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  Source(int32_t format, int64_t w, int64_t h, std::mt19937& rng) {
    ZBitmapGeneric::create(bitmap, format);
    EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t p = randomPixel(rng);
        if (bitmap->bytesPerPixel() == 2)
          reinterpret_cast<uint16_t*>(bitmap->rowPointer(y))[x] = static_cast<uint16_t>(p);
        else
          reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x] = p;
      }
    }
  }
};

// Rows of scaling as the canvas asks for them: source and destination
// widths both ways of 1..67, every clip of the destination's left and right
// edge, the last source row (no row below), a zero and a random vertical
// weight. The bytes around the written columns must stay untouched.
TEST(ZPixelKernelsTest, VectorScalingMatchesScalar) {
  constexpr int32_t kFormats[] = {kZBitmapFormatRGBA32, kZBitmapFormatRGB555,
                                  kZBitmapFormatBGRA32, kZBitmapFormatRGB565};
  std::mt19937 rng(11);
  for (const ZPixelKernels* k : vectorKernels()) {
    for (int32_t format : kFormats) {
      SCOPED_TRACE(std::string(k->name) + " format " + std::to_string(format));
      const int32_t bpp = zBitmapBytesPerPixel(format);
      for (int64_t sw = 1; sw <= 67; sw += 3) {
        // A bitmap wider than the source rectangle: columns right of it are
        // there to be (wrongly) read.
        Source source(format, sw + 3, 2, rng);
        for (int64_t dw = 1; dw <= 67; ++dw) {
          if (dw == sw) continue;  // drawn unscaled, never through the kernels
          const int64_t step = dw == 1 ? 0 : (sw - 1) * 65536 / (dw - 1);
          const int64_t first = dw > 4 ? static_cast<int64_t>(rng() % 4) : 0;
          const int64_t end = dw - (dw > 8 ? static_cast<int64_t>(rng() % 3) : 0);
          const ZBilinearColumns columns(first, end, dw - 1, step, sw == 1);
          for (int variant = 0; variant < 3; ++variant) {
            ZBilinearRow row;
            row.top = source.bitmap->rowPointer(variant == 2 ? 1 : 0) + bpp;
            row.bottom = variant == 2 ? nullptr : source.bitmap->rowPointer(1) + bpp;
            row.weightY = variant == 0 ? 0 : (rng() & 255) << 8;
            // The source rectangle starts at column 1: a kernel that reads
            // left of it reads a different pixel.
            std::vector<uint8_t> expected(static_cast<size_t>((dw + 2) * bpp), 0xA5);
            std::vector<uint8_t> actual = expected;
            row.out = expected.data() + bpp;
            ZPixelKernels::scalar().scale(format)(row, columns);
            row.out = actual.data() + bpp;
            k->scale(format)(row, columns);
            ASSERT_EQ(actual, expected) << "sw " << sw << " dw " << dw << " first " << first
                                        << " end " << end << " variant " << variant;
          }
        }
      }
    }
  }
}

// The scalar reference on hand-worked values: a quarter of the way from
// black to white, then half way to a row of 0x40.
TEST(ZPixelKernelsTest, ScalarScalingWeighsBothWays) {
  const uint32_t top[2] = {0xFF000000, 0xFFFFFFFF};
  const uint32_t bottom[2] = {0xFF404040, 0xFF404040};
  uint32_t out[2] = {};
  // Destination 5 wide over 2 source columns: column 1 sits at 0.25.
  const ZBilinearColumns columns(1, 2, 4, 65536 / 4, false);
  ZBilinearRow row{reinterpret_cast<const uint8_t*>(top), reinterpret_cast<const uint8_t*>(bottom),
                   reinterpret_cast<uint8_t*>(out), 128 << 8};
  ZPixelKernels::scalar().scale32(row, columns);
  // 255 * 0.25 = 63 (floored), then (63 + 64) / 2 = 63.
  EXPECT_EQ(out[0], 0xFF3F3F3Fu);
}

}  // namespace
