/*
 * Checks the tile kernels against hand-worked values and then compares the SSE2 set with the
 * scalar one on random input. The fixed-value tests loop over allKernels(), so each expectation
 * holds for both implementations where SSE2 is built in. The random test feeds identical data to
 * both and compares raw memory, which covers the saturating and wrapping paths that the small
 * cases miss.
 */
#include "hvp/channels/tilecodecs/ZTileKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Each array takes 128 bytes, so aligning the struct puts all three on the 16-byte boundaries the
// vector loads need.
struct alignas(16) Block {
  int16_t coefficients[64] = {};
  uint16_t quant[64] = {};
  int16_t samples[64] = {};
};

// The three planes lie back to back, 384 bytes in all, so the kernel can step from one to the next
// and pixels still begins on a 16-byte boundary.
struct alignas(16) Planes {
  int16_t values[3][64] = {};  // Y, Cb, Cr
  uint32_t pixels[64] = {};
};

// The scalar set comes first and is present in every build; the vector set joins it only when
// sse2() is not null.
std::vector<const ZTileKernels*> allKernels() {
  std::vector<const ZTileKernels*> sets = {&ZTileKernels::scalar()};
  if (ZTileKernels::sse2()) sets.push_back(ZTileKernels::sse2());
  return sets;
}

void runIDCT(const ZTileKernels& k, Block& b) {
  k.inverseDCT(b.quant, b.coefficients, b.samples, &ZTileKernels::idctConstants());
}

// The pixel's bytes in memory order.
std::array<uint8_t, 4> bytesOf(const uint32_t& pixel) {
  std::array<uint8_t, 4> out;
  std::memcpy(out.data(), &pixel, 4);
  return out;
}

// With only coefficient 0 set, every sample is the same. 32 * 32 is 1024; the two passes give 724
// and then 511. For -32 the steps are -725 and -513: the multiply rounds down, not towards zero,
// so the results are not mirror images.
TEST(ZTileKernelsTest, FlatDCBlocks) {
  struct Case {
    int16_t dc;
    int16_t expected;
  } cases[] = {{32, 511}, {-32, -513}, {0, 0}};
  for (const ZTileKernels* k : allKernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k->name) + " dc " + std::to_string(c.dc));
      Block b;
      std::fill_n(b.quant, 64, uint16_t(32));
      b.coefficients[0] = c.dc;
      runIDCT(*k, b);
      for (int16_t s : b.samples) EXPECT_EQ(s, c.expected);
    }
  }
}

// Pins the orientation. A lone coefficient at index 1 must give samples that are constant along a
// row, and one at index 8 samples that are constant down a column; a missing or extra transpose
// would swap the two.
TEST(ZTileKernelsTest, IndexOneVariesByRowIndexEightByColumn) {
  for (const ZTileKernels* k : allKernels()) {
    SCOPED_TRACE(k->name);
    Block rows, columns;
    std::fill_n(rows.quant, 64, uint16_t(16));
    std::fill_n(columns.quant, 64, uint16_t(16));
    rows.coefficients[1] = 40;
    columns.coefficients[8] = 40;
    runIDCT(*k, rows);
    runIDCT(*k, columns);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(rows.samples[8 * r + c], rows.samples[8 * r]);
        EXPECT_EQ(columns.samples[8 * r + c], columns.samples[c]);
      }
    // Without these two checks an entirely flat block would pass the loop above.
    EXPECT_NE(rows.samples[0], rows.samples[56]);
    EXPECT_NE(columns.samples[0], columns.samples[7]);
  }
}

// Runs the same block twice, once with a product that overflows and once with the wrapped value
// supplied directly, and expects equal samples. Saturation would have fed 32767 into the first.
// Index 9 lies off the first row and column, so both passes take part.
TEST(ZTileKernelsTest, DequantisationWrapsInsteadOfSaturating) {
  for (const ZTileKernels* k : allKernels()) {
    SCOPED_TRACE(k->name);
    Block wrapped, direct;
    std::fill_n(wrapped.quant, 64, uint16_t(100));
    std::fill_n(direct.quant, 64, uint16_t(1));
    wrapped.coefficients[9] = 1000;  // 100,000 wraps to -31,072
    direct.coefficients[9] = -31072;
    runIDCT(*k, wrapped);
    runIDCT(*k, direct);
    EXPECT_EQ(std::memcmp(wrapped.samples, direct.samples, sizeof wrapped.samples), 0);
  }
}

// In the third case red saturates to 255, while green is 8575 - 30000 + 8192 = -13233 and clamps
// to 0; blue sees no Cr and stays at 128. Each case is also run through the BGRA kernel with red
// and blue exchanged.
TEST(ZTileKernelsTest, ColourConversionCases) {
  struct Case {
    int16_t y, cb, cr;
    uint8_t r, g, b;
  } cases[] = {
      {0, 0, 0, 128, 128, 128},
      {511, 0, 0, 136, 136, 136},
      {0, 0, 30000, 255, 0, 128},
      // y + 8,192 wraps to -27,344: black, not white.
      {30000, 0, 0, 0, 0, 0},
  };
  for (const ZTileKernels* k : allKernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k->name) + " y " + std::to_string(c.y));
      Planes p;
      std::fill_n(p.values[0], 64, c.y);
      std::fill_n(p.values[1], 64, c.cb);
      std::fill_n(p.values[2], 64, c.cr);
      k->colourToRGBA(&p.values[0][0], p.pixels, &ZTileKernels::colourConstants());
      for (uint32_t pixel : p.pixels)
        EXPECT_EQ(bytesOf(pixel), (std::array<uint8_t, 4>{c.r, c.g, c.b, 255}));
      k->colourToBGRA(&p.values[0][0], p.pixels, &ZTileKernels::colourConstants());
      for (uint32_t pixel : p.pixels)
        EXPECT_EQ(bytesOf(pixel), (std::array<uint8_t, 4>{c.b, c.g, c.r, 255}));
    }
  }
}

// Draws from the extremes half of the time so that every saturation and
// wrap-around path is taken.
int16_t pick(std::mt19937& rng) {
  static constexpr int16_t kEdges[] = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX - 1,
                                       INT16_MAX};
  if (rng() % 2) return kEdges[rng() % 7];
  return static_cast<int16_t>(rng());
}

// The seed is fixed and mt19937 is fully specified by the standard, so a failing round number can
// be reproduced.
TEST(ZTileKernelsTest, SSE2MatchesTheScalarReferenceBitForBit) {
  const ZTileKernels* vector = ZTileKernels::sse2();
  if (!vector) GTEST_SKIP() << "no SSE2 in this build";
  const ZTileKernels& reference = ZTileKernels::scalar();
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    Block a, b;
    for (int i = 0; i < 64; ++i) {
      // Sparse, small, full-range and extreme blocks in turn.
      const int kind = round % 4;
      int16_t value = kind == 0 ? (rng() % 6 == 0 ? int16_t(rng() % 64 - 32) : 0)
                      : kind == 1 ? int16_t(int(rng() % 512) - 256)
                                  : pick(rng);
      a.coefficients[i] = b.coefficients[i] = value;
      // The quant values stay below 7561 except in the extreme rounds, where the cast turns
      // negative picks into values of 32768 and above.
      a.quant[i] = b.quant[i] = kind == 3 ? uint16_t(pick(rng)) : uint16_t(rng() % 7561);
    }
    runIDCT(reference, a);
    runIDCT(*vector, b);
    // Stops at the first mismatch, since later rounds would only add noise.
    ASSERT_EQ(std::memcmp(a.samples, b.samples, sizeof a.samples), 0) << "round " << round;

    Planes p, q;
    for (int plane = 0; plane < 3; ++plane)
      for (int i = 0; i < 64; ++i) p.values[plane][i] = q.values[plane][i] = pick(rng);
    reference.colourToRGBA(&p.values[0][0], p.pixels, &ZTileKernels::colourConstants());
    vector->colourToRGBA(&q.values[0][0], q.pixels, &ZTileKernels::colourConstants());
    ASSERT_EQ(std::memcmp(p.pixels, q.pixels, sizeof p.pixels), 0) << "round " << round;
    reference.colourToBGRA(&p.values[0][0], p.pixels, &ZTileKernels::colourConstants());
    vector->colourToBGRA(&q.values[0][0], q.pixels, &ZTileKernels::colourConstants());
    ASSERT_EQ(std::memcmp(p.pixels, q.pixels, sizeof p.pixels), 0) << "round " << round;
  }
}

}  // namespace
