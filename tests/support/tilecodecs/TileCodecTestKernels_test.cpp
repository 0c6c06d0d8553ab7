/*
 * Checks the kernels the test encoders use to predict decoder output, from code tables up to
 * pixels. Codes and extra bits are written with TileHuffmanEncoder and TileBitWriter, then read
 * back with TestBitReader and testDecodeSymbol, which use only counts and symbols, so an error in
 * the code tables shows as a mismatch. The inverse DCT and colour conversion are held to exact
 * integers, wrapping included. The last test sends a picture through quantising and decoding and
 * limits the channel error.
 */
#include "support/tilecodecs/TileCodecTestKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "support/tilecodecs/TileTestBitReader_test.h"
#include "support/tilecodecs/TileTestPicture.h"

namespace {

// An AC table has 16 run lengths × 10 sizes = 160 symbols plus end of block (0x00) and sixteen
// zeros (0xF0), hence 162; a DC table has one symbol for each size from 0 to 11, hence 12. The set
// drops duplicates, so the sizes agree only if no symbol repeats.
TEST(TileCodecKernelsTest, StandardTablesHoldEveryRunSizeSymbolOnce) {
  for (TileHuffmanTableId id : {kTileLumaDC, kTileChromaDC, kTileLumaAC, kTileChromaAC}) {
    const TileHuffmanSpec& t = tileStandardHuffmanTable(id);
    int total = 0;
    for (int k = 1; k <= 16; ++k) total += t.counts[k];
    const std::set<uint8_t> distinct(t.symbols.begin(), t.symbols.end());
    ASSERT_EQ(static_cast<size_t>(total), t.symbols.size());
    EXPECT_EQ(distinct.size(), t.symbols.size());
    const bool dc = id == kTileLumaDC || id == kTileChromaDC;
    EXPECT_EQ(t.symbols.size(), dc ? 12u : 162u);
    if (!dc) {
      EXPECT_TRUE(distinct.count(0x00) && distinct.count(0xF0));
      for (int s : distinct) EXPECT_TRUE(s == 0 || s == 0xF0 || ((s & 15) >= 1 && (s & 15) <= 10)) << s;
    }
  }
  // The first codes of K.3 as T.81 lists them.
  const TileHuffmanEncoder lumaDC(tileStandardHuffmanTable(kTileLumaDC));
  EXPECT_EQ(lumaDC.length(0), 2);
  EXPECT_EQ(lumaDC.code(0), 0u);
  EXPECT_EQ(lumaDC.length(1), 3);
  EXPECT_EQ(lumaDC.code(1), 2u);
  EXPECT_EQ(lumaDC.length(11), 9);
  EXPECT_EQ(lumaDC.code(11), 0x1FEu);
  const TileHuffmanEncoder lumaAC(tileStandardHuffmanTable(kTileLumaAC));
  EXPECT_EQ(lumaAC.length(0x00), 4);  // end of block: 1010
  EXPECT_EQ(lumaAC.code(0x00), 0xAu);
  EXPECT_EQ(lumaAC.length(0xF0), 11);  // sixteen zeros: 11111111001
  EXPECT_EQ(lumaAC.code(0xF0), 0x7F9u);
}

TEST(TileCodecKernelsTest, HuffmanCodesAndMagnitudesReadBack) {
  for (TileHuffmanTableId id : {kTileLumaDC, kTileChromaDC, kTileLumaAC, kTileChromaAC}) {
    const TileHuffmanSpec& spec = tileStandardHuffmanTable(id);
    const TileHuffmanEncoder enc(spec);
    TileBitWriter w;
    int n = 0;
    for (uint8_t s : spec.symbols) {
      enc.put(w, s);
      const int size = s & 15;
      // Values alternate between the two ends of a size category: size 3 gives 7, then -7 on an
      // odd n, so both signs are covered. Size 0 writes no extra bits.
      w.put(size, tileMagnitudeBits(n % 2 ? -((1 << size) - 1) : (1 << size) - 1, size));
      ++n;
    }
    w.padToByte();
    const std::vector<uint8_t> bytes = w.bytes();
    TestBitReader r{bytes};
    n = 0;
    for (uint8_t s : spec.symbols) {
      ASSERT_EQ(testDecodeSymbol(r, spec), s);
      const int size = s & 15;
      const int expect = n % 2 ? -((1 << size) - 1) : (1 << size) - 1;
      EXPECT_EQ(tileExtend(r.get(size), size), size ? expect : 0);
      ++n;
    }
  }
}

TEST(TileCodecKernelsTest, MagnitudeCodingMatchesExtend) {
  for (int v = -2047; v <= 2047; ++v) {
    const int size = tileMagnitudeCategory(v);
    ASSERT_EQ(tileExtend(tileMagnitudeBits(v, size), size), v) << v;
  }
  EXPECT_EQ(tileMagnitudeCategory(0), 0);
  EXPECT_EQ(tileMagnitudeCategory(-1), 1);
  // -1 travels as -1 - 1 = -2, whose lowest bit is 0; a 1 in its place would mean +1.
  EXPECT_EQ(tileMagnitudeBits(-1, 1), 0u);
  EXPECT_EQ(tileMagnitudeCategory(1024), 11);
}

TEST(TileCodecKernelsTest, BitWriterPadsToWholeBytes) {
  TileBitWriter w;
  w.put(3, 5);
  // 3 + 13 + 1 = 17 bits, so padding adds 7 zeros to reach 24. The 13-bit field straddles a byte
  // boundary.
  w.put(13, 0x1ABC);
  w.putBit(true);
  EXPECT_EQ(w.bitCount(), 17u);
  w.padToByte();
  EXPECT_EQ(w.bitCount(), 24u);
  const std::vector<uint8_t> bytes = w.bytes();
  ASSERT_EQ(bytes.size(), 3u);
  TestBitReader r{bytes};
  EXPECT_EQ(r.get(3), 5u);
  EXPECT_EQ(r.get(13), 0x1ABCu);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(7), 0u);
}

struct KernelCase {
  const char* name;
  int16_t y, cb, cr;
  uint32_t pixel;
};

TEST(TileCodecKernelsTest, KernelsGiveTheDefinedValues) {
  uint16_t quant[64];
  std::fill(quant, quant + 64, 32);
  // A dequantised DC of 32 × 32 = 1024 gives 64 equal samples. The results 511 and -513 lie
  // symmetrically around -1, not 0, which pins down the rounding as well as the scale.
  int16_t coefficients[64] = {32}, samples[64];
  tileInverseDCT(quant, coefficients, samples);
  for (int16_t s : samples) EXPECT_EQ(s, 511);
  coefficients[0] = -32;
  tileInverseDCT(quant, coefficients, samples);
  for (int16_t s : samples) EXPECT_EQ(s, -513);

  // Samples are at 64× scale: 511 / 64 is just under 8 and rounds to 128 + 8 = 136. In the last
  // case 30000 plus 128 × 64 = 8192 makes 38192, beyond the int16_t maximum of 32767, so the pixel
  // turns black instead of white.
  const KernelCase cases[] = {
      {"all zero is mid-grey", 0, 0, 0, tileRGB(128, 128, 128)},
      {"luma 511", 511, 0, 0, tileRGB(136, 136, 136)},
      {"red saturates", 0, 0, 30000, tileRGB(255, 0, 128)},
      {"y' wraps to black", 30000, 0, 0, tileRGB(0, 0, 0)},
  };
  for (const KernelCase& c : cases) {
    int16_t y[64], cb[64], cr[64];
    std::fill(y, y + 64, c.y);
    std::fill(cb, cb + 64, c.cb);
    std::fill(cr, cr + 64, c.cr);
    uint32_t pixels[64];
    tileColourConvert(y, cb, cr, pixels);
    EXPECT_EQ(pixels[0], c.pixel) << c.name;
    EXPECT_EQ(pixels[63], c.pixel) << c.name;
  }

  // A coefficient at index 1 varies from row to row, at index 8 from column
  // to column; the product wraps instead of saturating.
  std::fill(coefficients, coefficients + 64, 0);
  coefficients[1] = 20;
  tileInverseDCT(quant, coefficients, samples);
  EXPECT_EQ(samples[0], samples[7]);
  EXPECT_NE(samples[0], samples[56]);
  coefficients[1] = 0;
  coefficients[8] = 20;
  tileInverseDCT(quant, coefficients, samples);
  EXPECT_EQ(samples[0], samples[56]);
  EXPECT_NE(samples[0], samples[7]);
  std::fill(coefficients, coefficients + 64, 0);
  std::fill(quant, quant + 64, 100);
  coefficients[0] = 1000;  // 100,000 wraps to -31,072
  int16_t wrapped[64], direct[64];
  tileInverseDCT(quant, coefficients, wrapped);
  // With table entries of 1 the coefficient is already the wrapped product, so equal outputs show
  // that the first call wrapped too.
  std::fill(quant, quant + 64, 1);
  coefficients[0] = -31072;
  tileInverseDCT(quant, coefficients, direct);
  EXPECT_TRUE(std::equal(wrapped, wrapped + 64, direct));
}

TEST(TileCodecKernelsTest, ForwardThenInverseStaysWithinTheQuantiserBound) {
  const TileTestPicture picture = makePhotoLikePicture(64, 64, 7);
  uint16_t fine[64], coarse[64];
  std::fill(fine, fine + 64, 32);
  // The scaling ZVSTestEncoder::quantTables does for factor 8: an entry of 16 gives 2 × max(16,
  // 64) = 128, an entry of 3 gives 2 × max(16, 8) = 32.
  for (int i = 0; i < 64; ++i) coarse[i] = static_cast<uint16_t>(2 * std::max(16, 8 * (kTileBaseLumaQuant[i] / 2)));
  struct Case {
    const uint16_t* quant;
    int bound;
  } cases[] = {{fine, 4}, {coarse, 40}};
  for (const Case& c : cases) {
    int worst = 0;
    for (int ty = 0; ty < 64; ty += 8)
      for (int tx = 0; tx < 64; tx += 8) {
        uint32_t in[64], out[64];
        for (int k = 0; k < 64; ++k) in[k] = picture.at(tx + k % 8, ty + k / 8);
        int16_t coefficients[3][64];
        tileQuantiseBlock(in, c.quant, c.quant, coefficients);
        tileDecodeBlock(c.quant, c.quant, coefficients, out);
        for (int k = 0; k < 64; ++k)
          for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>((in[k] >> shift) & 255) -
                                             static_cast<int>((out[k] >> shift) & 255)));
      }
    EXPECT_LE(worst, c.bound);
  }
}

}  // namespace
