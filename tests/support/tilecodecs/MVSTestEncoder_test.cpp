/*
 * Checks the encoder by reading its packets back bit by bit and comparing the pixels they give
 * with encoder.expected(). readBackFull follows the control and data streams of a full update and
 * can save the coefficients and threshold of its DCT tiles as CoarseState. readBackPartial needs
 * those states, in tile order, because refinement bits mean nothing without the coarse values, so
 * the full update has to be read first. Both rebuild pixels with tileDecodeBlock and the default
 * quantisation lists, so they suit packets made before any quantUpdate. The encoder carries tile
 * and cache state between packets, which makes the order of calls in a test matter.
 */
#include "support/tilecodecs/MVSTestEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/tilecodecs/TileTestBitReader_test.h"

namespace {

// Counts one bits up to a closing zero and returns the count plus one: 0 gives 1, 110 gives 3.
int readUnary(TestBitReader& r, int max) {
  int n = 1;
  while (n < max && r.get(1)) ++n;
  // At max the loop stops before reading a closing bit, so one more bit is consumed here whatever
  // its value; without it later reads would be one bit off.
  if (n == max) r.get(1);
  return n;
}

// Reads a signed value: the unary prefix picks a magnitude range and the lowest bit of the rest is
// the sign. Prefix 1 covers 0 and ±1, 2 covers 2 to 3, 3 covers 4 to 7, and from 4 on each prefix
// covers eight values. With n = 5 and u = 0101 the magnitude is 2 + 40 - 24 = 18 and the result is
// -18.
int readExpandDC(TestBitReader& r) {
  const int n = readUnary(r, 40);
  if (n == 1) return r.get(1) ? (r.get(1) ? -1 : 1) : 0;
  const int bits = n == 2 ? 2 : n == 3 ? 3 : 4;
  const int u = static_cast<int>(r.get(bits));
  const int mag = n == 2 ? (u >> 1) + 2 : n == 3 ? (u >> 1) + 4 : (u >> 1) + 8 * n - 24;
  return u & 1 ? -mag : mag;
}

// Transposes the lists into the coefficient layout of tileDecodeBlock, where index 8 is the first
// horizontal frequency: list entry 1 lands at index 8 and entry 8 at index 1. Entries are scaled
// by 16 on the way.
void quantTables(uint16_t luma[64], uint16_t chroma[64]) {
  for (int i = 0; i < 64; ++i) {
    luma[(i % 8) * 8 + i / 8] = static_cast<uint16_t>(MVSTestEncoder::kDefaultLumaList[i] * 16);
    chroma[(i % 8) * 8 + i / 8] = static_cast<uint16_t>(MVSTestEncoder::kDefaultChromaList[i] * 16);
  }
}

// Reads a full update back with a reader written from the format alone,
// checks that the masks and DCT tiles show in the expected picture what their
// bits say, and answers whether the end marker follows the last payload.
struct CoarseState {
  // Zigzag position where the coefficient step changes; readBackPartial derives the number of
  // refinement bits from it.
  int threshold = 0;
  // Y, Cb, Cr with the coarse step already multiplied in. A full update fills the chroma planes
  // only at index 0.
  int16_t block[3][64] = {};
};

// The caller's kinds vector is appended to, not cleared. states receives one entry for each DCT
// tile, repeats included, so its indices equal tile numbers only if all tiles are DCT tiles.
bool readBackFull(const MVSTestPacket& p, const MVSRect& rect, const TileTestPicture& expected,
                  std::vector<int>* kinds, std::vector<CoarseState>* states = nullptr) {
  EXPECT_EQ(p.bytes.at(0), 0);
  const uint8_t thresholds[2] = {p.bytes.at(1), p.bytes.at(2)};
  // Bytes 3 to 5 hold, high byte first, the byte offset at which the data stream starts. Tile
  // kinds and run lengths come from the control stream before it, payloads from the data stream,
  // and the two readers advance independently.
  const size_t offset = (size_t{p.bytes.at(3)} << 16) | (size_t{p.bytes.at(4)} << 8) | p.bytes.at(5);
  TestBitReader control{p.bytes, 6 * 8 + 1}, data{p.bytes, offset * 8};
  uint16_t luma[64], chroma[64];
  quantTables(luma, chroma);
  // Prediction state that lasts across tiles: DC values are coded as differences from the last DCT
  // tile, even when tiles of other kinds lie between. The first DCT tile is predicted from zeros.
  int16_t prev[3][64] = {};
  bool havePrev = false;
  int prevThreshold = 0;
  // Mask colours stay in force until a tile sends new ones, so they live outside the tile loop and
  // start at the values a tile may use without sending any.
  uint32_t colour1 = 0xFFFFFFFFu, colour2 = tileRGB(181, 213, 254), colour3 = 0xFF000000u;
  auto readColour = [&] {
    const uint32_t y = data.get(8), cb = data.get(6), cr = data.get(6);
    return MVSTestEncoder::colourFromYCbCr(static_cast<uint8_t>(y), static_cast<uint8_t>(cb * 4),
                                           static_cast<uint8_t>(cr * 4));
  };
  int kind = 0, left = 0;
  for (int oy = 0; oy < rect.height; oy += 8)
    for (int ox = 0; ox < rect.width; ox += 8) {
      // A new kind is read only when the current run is used up; runs continue across the ends of
      // tile rows.
      if (left == 0) {
        kind = static_cast<int>(control.get(3));
        int extra = 0;
        // A set bit says the run is longer than one tile. Four bits give 1 to 15 extra tiles; the
        // value 15 switches to bytes, which count on from 16.
        if (control.get(1)) {
          const int a = static_cast<int>(control.get(4));
          if (a < 15) {
            extra = a + 1;
          } else {
            const int b0 = static_cast<int>(control.get(8));
            if (!(b0 & 0x80)) {
              extra = b0 + 16;
            } else {
              const int b1 = static_cast<int>(control.get(8));
              // Seven bits a byte, low group first, with the top bit announcing another byte; a
              // third byte contributes all eight bits. For example 0x80 0x02 is 0 + 256 + 16 = 272
              // extra tiles, a run of 273.
              extra = !(b1 & 0x80) ? (b0 & 0x7F) + (b1 << 7) + 16
                                   : (b0 & 0x7F) + ((b1 & 0x7F) << 7) + (static_cast<int>(control.get(8)) << 14) + 16;
            }
          }
        }
        left = extra + 1;
      }
      --left;
      kinds->push_back(kind);
      uint32_t shown[64];
      bool check = true;
      if (kind == 0) {
        std::fill(shown, shown + 64, 0xFFFFFFFFu);
      } else if (kind == 3 || kind == 4) {
        uint32_t set = 0xFFFFFFFFu, clear = 0xFF000000u;
        bool mask = true;
        if (kind == 4) {
          const int a = static_cast<int>(data.get(1)), b = static_cast<int>(data.get(1));
          // The first bit tells one colour from two, the second whether the colours in force are
          // reused (1) or replaced (0). A one-colour tile has no mask bytes.
          if (a == 0) {
            if (b == 0) colour3 = readColour();
            std::fill(shown, shown + 64, colour3);
            mask = false;
          } else {
            if (b == 0) {
              colour1 = readColour();
              colour2 = readColour();
            }
            set = colour1;
            clear = colour2;
          }
        }
        if (mask) {
          // A set flag, top bit for the top row, stands for a row wholly in the set colour and
          // saves its byte. Bytes follow only for the other rows.
          const uint32_t flags = data.get(8);
          for (int i = 0; i < 8; ++i) {
            const uint32_t row = flags & (0x80u >> i) ? 0xFFu : data.get(8);
            for (int j = 0; j < 8; ++j) shown[8 * i + j] = row & (0x80u >> j) ? set : clear;
          }
        }
      } else if (kind == 5) {
        int16_t block[3][64] = {};
        int q = prevThreshold;
        if (data.get(1)) {
          // A repeat takes over the luminance block, the two chrominance DC values and the
          // threshold of the previous DCT tile; no further bits follow.
          if (havePrev) {
            std::copy(prev[0], prev[0] + 64, block[0]);
            block[1][0] = prev[1][0];
            block[2][0] = prev[2][0];
          }
        } else {
          // The low bit chooses the threshold, the high bit keeps both chrominance DC values of
          // the previous DCT tile.
          const int f = static_cast<int>(data.get(2));
          q = thresholds[f & 1];
          if (f & 2) {
            block[1][0] = prev[1][0];
            block[2][0] = prev[2][0];
          } else {
            const int dCb = readExpandDC(data), dCr = readExpandDC(data);
            // Differences are previous minus new, hence the subtraction. Chrominance DC travels in
            // units of 2: from 10 a difference of 3 gives 2 * (5 - 3) = 4.
            block[1][0] = static_cast<int16_t>(2 * (prev[1][0] / 2 - dCb));
            block[2][0] = static_cast<int16_t>(2 * (prev[2][0] / 2 - dCr));
          }
          block[0][0] = static_cast<int16_t>(prev[0][0] - readExpandDC(data));
          for (int k = 1; k < 64;) {
            // A threshold under 15 means step 8 below it and 16 from it on; a threshold of 15 or
            // more means 2 below and 8 from it on. So with q = 20 position 3 has step 2 and
            // position 20 step 8.
            const int step = (k >= q) != (q < 15) ? 8 : q < 15 ? 16 : 2;
            if (data.get(1)) {
              int mag, u;
              // Magnitudes of 2 and more. Positions 1 to 5 use a code with wider groups: prefix 1
              // covers 2 to 5, prefix 4 covers 14 to 17, prefix 5 continues at 18. Later positions
              // start with 2 to 3, 4 to 7 and 8 to 15. The lowest bit is the sign in both.
              if (k <= 5) {
                const int n = readUnary(data, 34);
                u = static_cast<int>(data.get(n < 5 ? 3 : 4));
                mag = n < 5 ? 4 * n + (u >> 1) - 2 : 8 * n + (u >> 1) - 22;
              } else {
                const int n = readUnary(data, 20);
                u = static_cast<int>(data.get(n == 1 ? 2 : n == 2 ? 3 : 4));
                mag = n == 1 ? (u >> 1) + 2 : n == 2 ? (u >> 1) + 4 : (u >> 1) + 8 * n - 16;
              }
              block[0][kTileZigzag[k++]] = static_cast<int16_t>(step * (u & 1 ? -mag : mag));
              continue;
            }
            // Two bits after the zero: 00 is a single zero coefficient, 10 and 11 are plus and
            // minus one step, and 01 leads to an end of block or a zero run.
            const int t = static_cast<int>(data.get(2));
            if (t == 0) {
              ++k;
            } else if (t >= 2) {
              block[0][kTileZigzag[k++]] = static_cast<int16_t>(t == 2 ? step : -step);
            } else if (!data.get(1)) {
              break;
            } else {
              const int r = static_cast<int>(data.get(2));
              int run = r + 3;
              // Runs of 3 to 5 fit the two bits. From 6 on, groups of three bits are added while
              // they read 7: r = 3, then 7, then 2, is a run of 6 + 7 + 2 = 15.
              if (r == 3) {
                run = 6;
                int v;
                do {
                  v = static_cast<int>(data.get(3));
                  run += v;
                } while (v == 7 && k + run < 64);
              }
              EXPECT_LE(k + run, 63) << "the encoder ends blocks with an end of block";
              k += run;
            }
          }
        }
        std::copy(&block[0][0], &block[0][0] + 192, &prev[0][0]);
        havePrev = true;
        // Repeats store the threshold again as well, so a chain of repeats keeps the one of the
        // tile that started it.
        prevThreshold = q;
        if (states) {
          states->emplace_back();
          states->back().threshold = q;
          std::copy(&block[0][0], &block[0][0] + 192, &states->back().block[0][0]);
        }
        tileDecodeBlock(luma, chroma, block, shown);
      } else {
        // Only a block drawn by index has payload, 16 bits, which must be skipped to keep the data
        // stream in step. The pixels of copies and cached blocks are not compared here.
        if (kind == 6) data.get(16);
        check = false;
      }
      const int tx = rect.x + ox, ty = rect.y + oy;
      // Payloads describe whole 8 × 8 tiles, but at the right and bottom edges only the part
      // inside the rectangle is shown.
      for (int i = 0; check && i < std::min(8, rect.height - oy); ++i)
        for (int j = 0; j < std::min(8, rect.width - ox); ++j)
          EXPECT_EQ(expected.at(tx + j, ty + i), shown[8 * i + j]) << "kind " << kind << " at " << tx << "," << ty;
    }
  // The last run has to end with the last tile, and the control stream must not reach into the
  // payloads.
  EXPECT_EQ(left, 0);
  EXPECT_LE(control.bit, offset * 8);
  return data.get(8) == 0x6D;
}

// Reads a partial update of a rectangle whose tiles were all DCT tiles of
// one full update (their coarse blocks in states, in tile order) and checks
// that refined tiles show what their bits say; answers whether "mvs" follows.
bool readBackPartial(const MVSTestPacket& p, const MVSRect& rect, const TileTestPicture& expected,
                     const std::vector<CoarseState>& states, std::vector<int>* kinds) {
  EXPECT_EQ(p.bytes.at(0), 1);
  // The packet names the Cr count first, while this array is indexed by component minus one, so
  // the two bytes swap places.
  const int counts[2] = {std::min<int>(p.bytes.at(2), 64), std::min<int>(p.bytes.at(1), 64)};  // Cb, Cr
  TestBitReader r{p.bytes, 3 * 8};
  uint16_t luma[64], chroma[64];
  quantTables(luma, chroma);
  const TileHuffmanSpec& table = tileStandardHuffmanTable(kTileLumaAC);
  size_t tile = 0;
  for (int oy = 0; oy < rect.height; oy += 8)
    for (int ox = 0; ox < rect.width; ox += 8, ++tile) {
      const int kind = static_cast<int>(r.get(2));
      kinds->push_back(kind);
      // A cached tile has one bit for "next entry"; a zero there means a 16-bit index follows.
      if (kind == 3 && !r.get(1)) r.get(16);
      if (kind != 1) continue;
      const CoarseState& s = states.at(tile);
      int16_t block[3][64] = {};
      // Luminance DC is already exact after the full update, so it is taken over without any bits.
      // Positions from n on stay zero, even where the coarse block had a value.
      block[0][0] = s.block[0][0];
      const int n = static_cast<int>(r.get(6)) + 1, a = s.threshold;
      // A nonzero coarse value fixes the sign, so the bits only move it away from zero: -16 with u
      // = 5 becomes -21. A zero has no sign yet and needs a signed code, the short one if only 0
      // and ±1 can occur.
      auto refine = [&](int c, bool oneBit, int bits) {
        if (c == 0) {
          if (oneBit) return r.get(1) ? (r.get(1) ? -1 : 1) : 0;
          return readExpandDC(r);
        }
        const int u = static_cast<int>(r.get(bits));
        return c > 0 ? c + u : c - u;
      };
      for (int k = 1; k < n; ++k) {
        const int c = s.block[0][kTileZigzag[k]];
        // The bit count matches the coarse step from the full update: 3 bits fill the gaps of step
        // 8, 4 those of step 16, 1 those of step 2.
        block[0][kTileZigzag[k]] = static_cast<int16_t>(
            k < a ? (a < 15 ? refine(c, false, 3) : refine(c, true, 1)) : refine(c, false, a < 15 ? 4 : 3));
      }
      // Cr comes before Cb. Both use the luminance AC table, and pos counts AC positions from 0,
      // hence the + 1 in the zigzag lookup.
      for (int comp : {2, 1}) {
        block[comp][0] = static_cast<int16_t>(refine(s.block[comp][0], true, 1));
        for (int pos = 0; pos < counts[comp - 1];) {
          const int sym = testDecodeSymbol(r, table);
          const int size = sym & 15, run = sym >> 4;
          if (size) {
            pos += run;
            // pos is below 64 before a run of at most 15 is added, so the lookup can reach index
            // 79, which the padded zigzag table covers.
            block[comp][kTileZigzag[pos + 1]] = static_cast<int16_t>(tileExtend(r.get(size), size));
            ++pos;
          } else if (run == 15) {
            pos += 16;
          } else {
            break;
          }
        }
      }
      uint32_t shown[64];
      tileDecodeBlock(luma, chroma, block, shown);
      const int tx = rect.x + ox, ty = rect.y + oy;
      for (int i = 0; i < std::min(8, rect.height - oy); ++i)
        for (int j = 0; j < std::min(8, rect.width - ox); ++j)
          EXPECT_EQ(expected.at(tx + j, ty + i), shown[8 * i + j]) << "refined tile at " << tx << "," << ty;
    }
  return r.get(8) == 0x6D && r.get(8) == 0x76 && r.get(8) == 0x73;
}

// 129 bytes are one type byte and two lists of 64, which puts the first chrominance entry at byte
// 65.
TEST(MVSTestEncoderTest, QuantisationUpdateIsTypeAndTwoLists) {
  MVSTestEncoder encoder(16, 16);
  uint8_t luma[64], chroma[64];
  for (int i = 0; i < 64; ++i) {
    luma[i] = static_cast<uint8_t>(i + 1);
    chroma[i] = static_cast<uint8_t>(200 - i);
  }
  const MVSTestPacket p = encoder.quantUpdate(luma, chroma);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.bytes.size(), 129u);
  EXPECT_EQ(p.bytes[0], 2);
  EXPECT_EQ(p.bytes[1], 1);
  EXPECT_EQ(p.bytes[65], 200);
}

TEST(MVSTestEncoderTest, FullUpdateReadsBackToTheExpectedPicture) {
  const TileTestPicture picture = makeDesktopLikePicture(150, 101, 21);
  // 141 × 95 gives 18 × 12 tiles, the last column 5 pixels wide and the last row 7 high, so
  // clipping is tested too.
  const MVSRect rect{5, 3, 141, 95};  // off the tile grid on purpose
  MVSTestEncoder encoder(150, 101);
  const MVSTestPacket p = encoder.fullUpdate(picture, rect);
  ASSERT_TRUE(p.ok) << p.error;
  for (int kind : {kMVSRepeatPrevious, kMVSMask, kMVSColourMask, kMVSDCT})
    EXPECT_GT(p.tilesOfKind[kind], 0u) << "kind " << kind;
  std::vector<int> kinds;
  EXPECT_TRUE(readBackFull(p, rect, encoder.expected(), &kinds));
  EXPECT_EQ(kinds.size(), static_cast<size_t>(((141 + 7) / 8) * ((95 + 7) / 8)));
  // Nothing outside the rectangle is drawn.
  EXPECT_EQ(encoder.expected().at(4, 50), 0u);
  // The rectangle covers x from 5 to 145; 4 and 146 are the nearest columns outside and still hold
  // the initial 0.
  EXPECT_EQ(encoder.expected().at(146, 50), 0u);
}

TEST(MVSTestEncoderTest, BlackAndWhiteContentIsExact) {
  TileTestPicture picture(40, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) picture.set(x, y, (x / 3 + y / 5) % 3 ? tileRGB(255, 255, 255) : tileRGB(0, 0, 0));
  MVSTestEncoder encoder(40, 24);
  const MVSTestPacket p = encoder.fullUpdate(picture, {0, 0, 40, 24});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSDCT], 0u);
  EXPECT_EQ(tileMaxChannelDifference(encoder.expected(), picture), 0);
  // Format 2 stores the default second mask colour blue first.
  TileTestPicture c(1, 1);
  c.set(0, 0, tileRGB(181, 213, 254));
  EXPECT_EQ(c.toBytes(TilePixelOrder::kBGRA), (std::vector<uint8_t>{254, 213, 181, 255}));
}

TEST(MVSTestEncoderTest, PartialUpdateRefinesStoresAndThenDrawsFromTheCache) {
  const TileTestPicture picture = makePhotoLikePicture(48, 32, 4);
  const MVSRect rect{0, 0, 48, 32};
  MVSTestEncoder encoder(48, 32);
  MVSFullOptions full;
  // With the other kinds off and the cache still empty, all 24 tiles become DCT tiles, as
  // readBackPartial requires.
  full.repeats = full.white = full.masks = full.colourMasks = false;
  MVSTestPacket p = encoder.fullUpdate(picture, rect, full);
  ASSERT_TRUE(p.ok) << p.error;
  std::vector<int> kinds;
  std::vector<CoarseState> states;
  ASSERT_TRUE(readBackFull(p, rect, encoder.expected(), &kinds, &states));
  ASSERT_EQ(states.size(), 24u);
  // Measured now because expected() returns a reference to a picture that the next packet changes.
  const int coarseError = tileMaxChannelDifference(encoder.expected(), picture);

  p = encoder.partialUpdate(rect);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSRefine], 24u);
  kinds.clear();
  EXPECT_TRUE(readBackPartial(p, rect, encoder.expected(), states, &kinds));
  EXPECT_EQ(kinds, std::vector<int>(24, kMVSRefine));
  EXPECT_EQ(encoder.cacheCount(), 24);
  const int refinedError = tileMaxChannelDifference(encoder.expected(), picture);
  EXPECT_LT(refinedError, coarseError);
  // This 24 is a bound on the colour difference per channel and has nothing to do with the 24
  // tiles.
  EXPECT_LE(refinedError, 24);

  // The same blocks again: every tile from the cache, the first by index and
  // the rest as the next entry.
  const TileTestPicture refined = encoder.expected();
  // refined above is a copy, so it can be compared after the encoder has drawn again.
  p = encoder.partialUpdate(rect);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSPartialCached], 24u);
  kinds.clear();
  EXPECT_TRUE(readBackPartial(p, rect, encoder.expected(), states, &kinds));
  EXPECT_EQ(encoder.expected(), refined);
  EXPECT_EQ(encoder.lastCacheIndex(), 24);

  // A new full update of the same picture draws the refined blocks.
  p = encoder.fullUpdate(picture, rect, {});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSCachedBlock] + p.tilesOfKind[kMVSNextCachedBlock], 24u);
  EXPECT_EQ(encoder.expected(), refined);
}

TEST(MVSTestEncoderTest, PartialUpdateReplaysCopiesOfRefinedTiles) {
  TileTestPicture picture = makePhotoLikePicture(32, 16, 8);
  // Columns 8 to 31 repeat the first tile column, so in both tile rows one tile is refined and
  // three replay its copy.
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 32; ++x) picture.set(x, y, picture.at(x % 8, y));
  MVSTestEncoder encoder(32, 16);
  const MVSRect rect{0, 0, 32, 16};
  MVSTestPacket p = encoder.fullUpdate(picture, rect);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSRepeatPrevious], 6u);
  p = encoder.partialUpdate(rect);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfKind[kMVSRefine], 2u);
  EXPECT_EQ(p.tilesOfKind[kMVSReplayCopy], 6u);
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 32; ++x) ASSERT_EQ(encoder.expected().at(x, y), encoder.expected().at(x % 8, y));
}

TEST(MVSTestEncoderTest, LongRunsUseTheByteForms) {
  TileTestPicture white(8, 8 * 200);
  std::fill(white.pixels.begin(), white.pixels.end(), tileRGB(255, 255, 255));
  MVSTestEncoder a(8, 1600), b(8, 1600);
  const MVSTestPacket p = a.fullUpdate(white, {0, 0, 8, 1600});
  ASSERT_TRUE(p.ok) << p.error;
  // A second encoder with the same history has to produce the same bytes.
  EXPECT_EQ(b.fullUpdate(white, {0, 0, 8, 1600}).bytes, p.bytes);
  std::vector<int> kinds;
  EXPECT_TRUE(readBackFull(p, {0, 0, 8, 1600}, a.expected(), &kinds));
  EXPECT_EQ(kinds.size(), 200u);
  // Ignored bit, kind 0, more, a = 15, then 199 - 16 = 183 as 0xB7 0x01.
  TestBitReader r{p.bytes, 6 * 8};
  EXPECT_EQ(r.get(1), 0u);
  EXPECT_EQ(r.get(3), 0u);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(4), 15u);
  EXPECT_EQ(r.get(8), 0xB7u);
  EXPECT_EQ(r.get(8), 0x01u);
}

TEST(MVSTestEncoderTest, PartialUpdateOfUnchangedTilesIsKindsAndTheEndBytes) {
  TileTestPicture white(16, 16);
  std::fill(white.pixels.begin(), white.pixels.end(), tileRGB(255, 255, 255));
  MVSTestEncoder encoder(16, 16);
  ASSERT_TRUE(encoder.fullUpdate(white, {0, 0, 16, 16}).ok);
  const MVSTestPacket p = encoder.partialUpdate({0, 0, 16, 16});
  ASSERT_TRUE(p.ok) << p.error;
  // Type 1, the Cr and Cb counts, four 2-bit kinds of 0 in one byte, then the end bytes.
  EXPECT_EQ(p.bytes, (std::vector<uint8_t>{1, 14, 19, 0, 0x6D, 0x76, 0x73}));
}

TEST(MVSTestEncoderTest, RefusesWhatNoDecoderCanFollow) {
  MVSTestEncoder encoder(16, 16);
  const TileTestPicture picture(16, 16);
  // The refusals in turn: a rectangle reaching x = 24 in a framebuffer 16 wide, a picture of
  // another size than the framebuffer, a threshold of 0, and 0 positions, which the 6-bit "count
  // minus one" field cannot express.
  EXPECT_FALSE(encoder.fullUpdate(picture, {8, 8, 16, 8}).ok);
  EXPECT_FALSE(encoder.fullUpdate(TileTestPicture(8, 8), {0, 0, 8, 8}).ok);
  MVSFullOptions zero;
  zero.thresholdA = 0;
  EXPECT_FALSE(encoder.fullUpdate(picture, {0, 0, 16, 16}, zero).ok);
  MVSPartialOptions none;
  none.positions = 0;
  EXPECT_FALSE(encoder.partialUpdate({0, 0, 16, 16}, none).ok);
}

}  // namespace
