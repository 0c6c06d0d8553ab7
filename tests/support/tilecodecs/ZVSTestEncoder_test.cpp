/*
 * Checks the ZVS encoder from two sides: its packets are parsed again by a small independent
 * reader, and its model of the decoder is compared with source pictures, hand-worked blocks and
 * bit counts. The reader takes the packet and the encoder that wrote it, and holds the pixels each
 * tile's bits describe against expected(). Tests of refinement, caching and factor changes send
 * several hand-built packets through one encoder, whose tile records, cache and factor carry over,
 * so the order of packets within a test matters. Tests that must start from nothing create a new
 * encoder.
 */
#include "support/tilecodecs/ZVSTestEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/tilecodecs/TileTestBitReader_test.h"

namespace {

// Reads a packet of new tiles (no refinements) back with a reader written
// from the format alone, checks that every tile shows in the encoder's
// expected picture what its bits say, and answers the bit position after the
// end marker.
size_t readBack(const ZVSTestPacket& packet, const ZVSTestEncoder& encoder,
                std::array<TileHuffmanSpec, 4> tables, uint8_t factor) {
  // The caller passes the tables and factor in force before this packet; they are replaced below
  // only if the packet carries its own.
  TestBitReader r{packet.bytes};
  const bool hasTables = r.get(1), hasQuant = r.get(1);
  // The cache reset flag is read only to stay aligned, since this reader keeps no cache.
  r.get(1);
  if (hasTables)
    for (auto& t : tables) {
      // Each table takes a fixed 179 bytes, 17 counts and 162 symbols, whether it is a DC or an AC
      // table.
      for (int k = 0; k < 17; ++k) t.counts[k] = static_cast<uint8_t>(r.get(8));
      t.symbols.resize(162);
      for (auto& s : t.symbols) s = static_cast<uint8_t>(r.get(8));
    }
  if (hasQuant) factor = static_cast<uint8_t>(r.get(6));
  uint16_t luma[64], chroma[64];
  ZVSTestEncoder::quantTables(factor, luma, chroma);
  // This is the picture after the encoder's latest packet, not after each tile. Call the reader
  // before coding another packet, and only with packets that draw no tile twice, or the comparison
  // meets later pixels.
  const TileTestPicture& expected = encoder.expected();
  // A rectangle header is 66 bits: this 2-bit marker, 13 + 13 for the origin in tiles, 16 + 16 for
  // the size in pixels and 6 for the band. Marker 2 ends the packet.
  while (r.get(2) != 2) {
    const int x = static_cast<int>(r.get(13)) * 8, y = static_cast<int>(r.get(13)) * 8;
    const int width = static_cast<int>(r.get(16)), height = static_cast<int>(r.get(16));
    // The band is stored less one, so that six bits cover 1 to 64.
    const int band = static_cast<int>(r.get(6)) + 1;
    // The count starts again with each rectangle, so a skip run cannot reach into the next one.
    int skip = 0;
    for (int ty = y; ty < y + height; ty += 8)
      for (int tx = x; tx < x + width; tx += 8) {
        if (skip) {
          --skip;
          continue;
        }
        const int type = static_cast<int>(r.get(4));
        // A tile is cut where its rectangle ends: with a width of 203 the tile at x 200 is 3
        // pixels wide. The bits still describe all 64 pixels.
        const int tw = std::min(8, x + width - tx), th = std::min(8, y + height - ty);
        uint32_t shown[64];
        bool check = true;
        if (type <= 2) {
          uint32_t c = type == 0 ? 0xFF000000u : 0xFFFFFFFFu;
          // The stream carries no alpha; it is set here because every drawn pixel is opaque.
          if (type == 2) c = r.get(8) | (r.get(8) << 8) | (r.get(8) << 16) | 0xFF000000u;
          std::fill(shown, shown + 64, c);
        } else if (type <= 4) {
          // Type 3 sends no colours and keeps these two: a clear bit is black, a set bit white.
          // Type 4 overwrites both before the mask rows follow.
          uint32_t c[2] = {0xFF000000u, 0xFFFFFFFFu};
          if (type == 4)
            for (auto& v : c) v = r.get(8) | (r.get(8) << 8) | (r.get(8) << 16) | 0xFF000000u;
          for (int i = 0; i < 8; ++i) {
            const uint32_t m = r.get(8);
            for (int j = 0; j < 8; ++j) shown[8 * i + j] = c[(m >> j) & 1];
          }
        } else if (type == 7) {
          // A refinement would need the coefficients from earlier packets, which this reader does
          // not have, so the flag for a new block must be set.
          EXPECT_EQ(r.get(1), 1u) << "refinements are not read back here";
          // The write-back flag changes only the cache, not the pixels of this tile, so its value
          // is dropped.
          r.get(1);
          int16_t block[3][64] = {};
          for (int comp = 0; comp < 3; ++comp) {
            // Cb and Cr share the chrominance pair, tables 2 and 3; Y uses 0 and 1.
            const auto& dc = tables[comp ? 2 : 0];
            const auto& ac = tables[comp ? 3 : 1];
            const int size = testDecodeSymbol(r, dc);
            // The DC value is coded whole in every tile, with no prediction from the tile before,
            // so tiles can be decoded without their neighbours.
            block[comp][0] = static_cast<int16_t>(tileExtend(r.get(size), size));
            for (int p = 1; p < std::min(band, 64);) {
              const int s = testDecodeSymbol(r, ac);
              // Symbol 0 ends the component early; the positions left keep the zeros the block was
              // initialised with.
              if (s == 0) break;
              // 0xF0 stands for sixteen zeros and has no value bits after it.
              if (s == 0xF0) {
                p += 16;
                continue;
              }
              // The high four bits count the zeros to pass over, the low four give the size of the
              // value. With p at 1, symbol 0x23 moves p to 3, reads 3 bits into zigzag position 3
              // and leaves p at 4.
              p += s >> 4;
              block[comp][kTileZigzag[p++]] = static_cast<int16_t>(tileExtend(r.get(s & 15), s & 15));
            }
          }
          tileDecodeBlock(luma, chroma, block, shown);
        } else {
          if (type == 8 || type == 10) {
            const uint32_t v = r.get(16);
            // The run includes the tile position it is written at, so a run of 3 leaves two more
            // to pass over.
            if (type == 10) skip = static_cast<int>(v) - 1;
          }
          // Copies, cache draws, cache syncs and skip runs depend on earlier state, so their bits
          // are consumed but their pixels are not compared.
          check = false;
        }
        // Testing check first keeps shown from being read when no branch filled it. The picture's
        // size limits the loops as well, as a rectangle may reach past the picture's edge.
        for (int i = 0; check && i < th && ty + i < expected.height; ++i)
          for (int j = 0; j < tw && tx + j < expected.width; ++j)
            EXPECT_EQ(expected.at(tx + j, ty + i), shown[8 * i + j]) << "tile type " << type << " at " << tx << "," << ty;
      }
  }
  // Padding is not counted, so callers can compare this with bitCount to show that nothing was
  // left over or misread.
  return r.bit;
}

std::array<TileHuffmanSpec, 4> standardTables() {
  // The order is fixed by the packet and by the indices readBack() uses: luminance DC and AC, then
  // chrominance DC and AC.
  return {tileStandardHuffmanTable(kTileLumaDC), tileStandardHuffmanTable(kTileLumaAC),
          tileStandardHuffmanTable(kTileChromaDC), tileStandardHuffmanTable(kTileChromaAC)};
}

// The encoder ignores input alpha and draws opaque pixels, so a source picture must pass through
// here before an exact comparison.
TileTestPicture opaque(TileTestPicture p) {
  for (auto& v : p.pixels) v |= 0xFF000000u;
  return p;
}

TEST(ZVSTestEncoderTest, HeaderSizesAreThoseOfTheFormat) {
  ZVSTestEncoder encoder(16, 16);
  ZVSPacketSpec empty;
  ZVSTestPacket p = encoder.encodePacket(empty);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.bitCount, 5u);  // three flags and the end marker
  // The bits are 000 for the flags and 10 for the marker, first bit highest, which padded with
  // zeros gives 0x10.
  EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0x10, 0x00}));  // and a spare byte

  ZVSPacketSpec full;
  full.tables = standardTables();
  full.quantFactor = 3;
  full.resetCache = true;
  // A rectangle of no size needs no tiles but still costs its 66-bit header.
  full.rects.push_back({8, 0, 0, 0, 1, {}});
  p = encoder.encodePacket(full);
  ASSERT_TRUE(p.ok) << p.error;
  // 5,805 bits in all, so the packet is 726 bytes and the spare one.
  EXPECT_EQ(p.bitCount, 3u + 4 * 179 * 8 + 6 + 66 + 2);
  EXPECT_EQ(p.bytes.size(), (p.bitCount + 7) / 8 + 1);
  EXPECT_EQ(p.bytes[0] >> 5, 7);  // all three flags
  EXPECT_EQ(encoder.quantFactor(), 3);

  ZVSPacketSpec tiles;  // one rectangle of one white tile and a 3-tile skip run
  // The 16 × 16 rectangle has four tiles, so one tile and a run of 3 fill it exactly.
  tiles.rects.push_back({0, 0, 16, 16, 64, {{.type = kZVSWhite}, {.type = kZVSSkipRun, .value = 3}}});
  p = encoder.encodePacket(tiles);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.bitCount, 3u + 66 + 4 + 4 + 16 + 2);
}

TEST(ZVSTestEncoderTest, ScreenContentIsExactAndReadsBack) {
  // Neither side is a multiple of 8, so the last column is 3 pixels wide and the last row 5 high,
  // which exercises the cut tiles.
  const TileTestPicture picture = makeDesktopLikePicture(203, 117, 11);
  ZVSTestEncoder encoder(picture.width, picture.height);
  const ZVSTestPacket p = encoder.encode(picture);
  ASSERT_TRUE(p.ok) << p.error;
  for (int type : {kZVSBlack, kZVSWhite, kZVSSolid, kZVSMonoMask, kZVSTwoColourMask, kZVSRepeatLeft, kZVSDCT})
    EXPECT_GT(p.tilesOfType[type], 0u) << "type " << type;
  // Factor 0 is only a placeholder: a new encoder's factor differs from the default 4, so the
  // packet carries it.
  EXPECT_EQ(readBack(p, encoder, standardTables(), 0), p.bitCount);
  // Tiles coded without DCT show the picture exactly, DCT ones nearly.
  EXPECT_LE(tileMaxChannelDifference(encoder.expected(), picture), 48);
  int exactTiles = 0;
  for (int ty = 0; ty < picture.height; ty += 8)
    for (int tx = 0; tx < picture.width; tx += 8) {
      bool same = true;
      for (int i = ty; i < std::min(ty + 8, picture.height); ++i)
        for (int j = tx; j < std::min(tx + 8, picture.width); ++j)
          same = same && encoder.expected().at(j, i) == (picture.at(j, i) | 0xFF000000u);
      exactTiles += same;
    }
  // This is a lower bound, because repeated and DCT tiles may come out exact too but need not.
  EXPECT_GE(exactTiles, static_cast<int>(p.tilesOfType[kZVSBlack] + p.tilesOfType[kZVSWhite] +
                                         p.tilesOfType[kZVSSolid] + p.tilesOfType[kZVSMonoMask] +
                                         p.tilesOfType[kZVSTwoColourMask]));
}

TEST(ZVSTestEncoderTest, LosslessOnlyPictureIsReproducedExactly) {
  TileTestPicture picture(37, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x)
      picture.set(x, y, x < 16 ? ((x * y) % 3 ? tileRGB(0, 0, 0) : tileRGB(255, 255, 255))
                               : (x + y) % 4 ? tileRGB(10, 20, 30) : tileRGB(200, 100, 0));
  for (auto order : {TilePixelOrder::kRGBA, TilePixelOrder::kBGRA}) {
    ZVSTestEncoder encoder(37, 21);
    const ZVSTestPacket p = encoder.encode(picture);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.tilesOfType[kZVSDCT], 0u);
    EXPECT_EQ(encoder.expected(), opaque(picture));
    const std::vector<uint8_t> bytes = encoder.expected().toBytes(order);
    EXPECT_EQ(bytes, opaque(picture).toBytes(order));
    EXPECT_EQ(TileTestPicture::fromBytes(bytes.data(), 37, 21, 37 * 4, order), opaque(picture));
  }
  // Red on format 2 is stored blue first.
  TileTestPicture red(8, 8);
  std::fill(red.pixels.begin(), red.pixels.end(), tileRGB(255, 0, 0));
  const std::vector<uint8_t> bytes = red.toBytes(TilePixelOrder::kBGRA);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// Smooth content with a little noise: coarser factors lose the noise first.
TEST(ZVSTestEncoderTest, DCTTilesStayWithinTheQuantiserBound) {
  const TileTestPicture picture = makePhotoLikePicture(64, 48, 12);
  struct Case {
    int32_t factor;
    int32_t bound;
  } cases[] = {{1, 10}, {4, 12}, {16, 16}, {63, 24}};
  for (const Case& c : cases) {
    ZVSEncodeOptions options;
    options.quantFactor = c.factor;
    // With the exact kinds off, the error measured is that of DCT blocks, drawn directly or from
    // the cache.
    options.flat = options.masks = options.repeats = false;
    // A new encoder for each factor, because one that had already coded this picture could skip
    // its tiles and show the earlier factor's result.
    ZVSTestEncoder encoder(64, 48);
    ASSERT_TRUE(encoder.encode(picture, options).ok);
    const int32_t error = tileMaxChannelDifference(encoder.expected(), picture);
    EXPECT_LE(error, c.bound) << "factor " << c.factor;
  }
}

TEST(ZVSTestEncoderTest, UnchangedFrameIsOneSkipRunAndOutputIsDeterministic) {
  const TileTestPicture picture = makeDesktopLikePicture(96, 80, 3);
  ZVSTestEncoder a(96, 80), b(96, 80);
  const ZVSTestPacket first = a.encode(picture);
  EXPECT_EQ(b.encode(picture).bytes, first.bytes);
  EXPECT_EQ(a.expected(), b.expected());
  // A copy is needed: expected() returns a reference to the picture the next packet changes.
  const TileTestPicture before = a.expected();
  const ZVSTestPacket second = a.encode(picture);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.tilesOfType[kZVSSkipRun], 1u);
  // One rectangle with one run covers all 12 × 10 tiles, which makes 91 bits.
  EXPECT_EQ(second.bitCount, 3u + 66 + 4 + 16 + 2);
  EXPECT_EQ(a.expected(), before);
}

TEST(ZVSTestEncoderTest, RefinementsReachTheFullBlock) {
  const TileTestPicture picture = makePhotoLikePicture(40, 24, 5);
  ZVSEncodeOptions options;
  options.cacheReferences = false;
  ZVSTestEncoder whole(40, 24);
  ASSERT_TRUE(whole.encode(picture, options).ok);

  options.band = 6;
  ZVSTestEncoder banded(40, 24);
  ZVSTestPacket p = banded.encode(picture, options);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(banded.endPosition(0, 0), 6);
  // The first band alone must look different, or the final match would prove nothing about the
  // refinements.
  EXPECT_NE(banded.expected(), whole.expected());
  int packets = 0;
  do {
    p = banded.refine(10);
    ASSERT_TRUE(p.ok) << p.error;
    // The limit of 20 ends the loop should refine() go on writing DCT tiles.
    ++packets;
  } while (p.tilesOfType[kZVSDCT] > 0 && packets < 20);
  EXPECT_EQ(packets, 7);  // 6 + 10 × 6 reaches 64; the seventh finds nothing left
  EXPECT_EQ(banded.endPosition(4, 2), 64);
  EXPECT_EQ(banded.expected(), whole.expected());
}

TEST(ZVSTestEncoderTest, EqualBlocksAreDrawnFromTheCache) {
  TileTestPicture picture = makePhotoLikePicture(32, 32, 9);
  // The last tile becomes a copy of the first. Of the 16 tiles, 15 are then stored as new blocks
  // and the last is drawn from the cache.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) picture.set(24 + j, 24 + i, picture.at(j, i));
  ZVSEncodeOptions options;
  options.repeats = false;
  ZVSTestEncoder encoder(32, 32);
  const ZVSTestPacket p = encoder.encode(picture, options);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfType[kZVSCached], 1u);
  EXPECT_EQ(encoder.cacheCount(), 15u);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(encoder.expected().at(24 + j, 24 + i), encoder.expected().at(j, i));
}

TEST(ZVSTestEncoderTest, CustomTablesAreUsedForTheTilesAfterThem) {
  const TileTestPicture picture = makePhotoLikePicture(24, 16, 2);
  ZVSEncodeOptions options;
  options.tables = zvsSwappedHuffmanTables();
  ZVSTestEncoder swapped(24, 16), plain(24, 16);
  const ZVSTestPacket p = swapped.encode(picture, options);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(readBack(p, swapped, zvsSwappedHuffmanTables(), 0), p.bitCount);
  ASSERT_TRUE(plain.encode(picture).ok);
  // The tables change only how coefficients are written, not their values, so both encoders must
  // arrive at the same picture.
  EXPECT_EQ(swapped.expected(), plain.expected());
}

TEST(ZVSTestEncoderTest, AllDCTFrameCodesEveryTileAsDCT) {
  ZVSEncodeOptions options;
  // Plain white would otherwise be coded as white tiles, copies or cache draws; with all of these
  // off, each of the 6 × 3 tiles must be DCT.
  options.skipUnchanged = options.repeats = options.flat = options.masks = options.cacheReferences = false;
  TileTestPicture flat(48, 24);
  std::fill(flat.pixels.begin(), flat.pixels.end(), tileRGB(255, 255, 255));
  ZVSTestEncoder encoder(48, 24);
  const ZVSTestPacket p = encoder.encode(flat, options);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.tilesOfType[kZVSDCT], 18u);
  EXPECT_EQ(readBack(p, encoder, standardTables(), 0), p.bitCount);
  EXPECT_LE(tileMaxChannelDifference(encoder.expected(), flat), 2);
}

// Builds a DCT tile from pairs of index and value; coefficients not listed stay 0. The index runs
// over the whole array, Y from 0, Cb from 64 and Cr from 128, in block order, so callers turn
// zigzag positions into indices with kTileZigzag.
ZVSTile dctTile(std::initializer_list<std::pair<int, int16_t>> values, bool reset = true, bool writeBack = false) {
  ZVSTile t;
  t.type = kZVSDCT;
  t.reset = reset;
  t.writeBack = writeBack;
  for (const auto& [index, v] : values) t.coefficients[static_cast<size_t>(index)] = v;
  return t;
}

// Compares two whole tiles of the top tile row, given the pixel x of each one's left edge.
bool sameTile(const TileTestPicture& p, int ax, int bx) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (p.at(ax + j, i) != p.at(bx + j, i)) return false;
  return true;
}

TEST(ZVSTestEncoderTest, GrowingFactorHalvesStoredBlocksBeforeTheyAreRefined) {
  ZVSTestEncoder encoder(8, 8);
  ZVSPacketSpec first;
  first.quantFactor = 2;
  // Y DC, Y at zigzag positions 1 to 3, Cb DC, Cr DC (Cb starts at 64, Cr at 128).
  first.rects.push_back({0, 0, 8, 8, 4,
                         {dctTile({{0, 40}, {kTileZigzag[1], 9}, {kTileZigzag[2], -7}, {kTileZigzag[3], 5},
                                   {64, -6}, {128, 3}})}});
  ASSERT_TRUE(encoder.encodePacket(first).ok);
  EXPECT_EQ(encoder.endPosition(0, 0), 4);

  ZVSPacketSpec factor;
  factor.quantFactor = 5;  // 5 >> 1 = 2: one bit
  ASSERT_TRUE(encoder.encodePacket(factor).ok);
  ZVSPacketSpec refine;
  // The record already ends at position 4, so a band of 1 carries exactly position 4.
  refine.rects.push_back({0, 0, 8, 8, 1, {dctTile({{kTileZigzag[4], 3}}, false)}});
  const ZVSTestPacket p = encoder.encodePacket(refine);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(encoder.endPosition(0, 0), 5);

  int16_t block[3][64] = {};
  // The stored values are halved by the factor change: 40 to 20, 9 to 4, -7 to -3 (an arithmetic
  // shift would give -4), 5 to 2, -6 to -3, 3 to 1. The 3 at position 4 arrives after the change
  // and stays whole.
  block[0][0] = 20;
  block[0][kTileZigzag[1]] = 4;
  block[0][kTileZigzag[2]] = -3;  // truncated toward zero
  block[0][kTileZigzag[3]] = 2;
  block[0][kTileZigzag[4]] = 3;
  block[1][0] = -3;
  block[2][0] = 1;
  uint16_t luma[64], chroma[64];
  ZVSTestEncoder::quantTables(5, luma, chroma);
  uint32_t pixels[64];
  tileDecodeBlock(luma, chroma, block, pixels);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(encoder.expected().at(k % 8, k / 8), pixels[k]) << k;
}

TEST(ZVSTestEncoderTest, WriteBackRefinesTheCacheEntryAndSyncTakesItsEnd) {
  ZVSTestEncoder encoder(24, 8);
  const ZVSTile block = dctTile({{0, 30}, {kTileZigzag[1], 12}, {kTileZigzag[2], -9}, {kTileZigzag[3], 6},
                                 {kTileZigzag[4], -4}, {64, 5}, {128, -5}});
  ZVSPacketSpec first;  // A new (slot 0), B and C drawn from slot 0
  first.quantFactor = 3;
  // With a band of 2 only positions 0 and 1 are sent, though the tile lists values up to position
  // 4; the rest is left for the refinement.
  first.rects.push_back({0, 0, 24, 8, 2, {block, {.type = kZVSCached, .value = 0}, {.type = kZVSCached, .value = 0}}});
  ASSERT_TRUE(encoder.encodePacket(first).ok);
  EXPECT_EQ(encoder.cacheCount(), 1u);
  EXPECT_TRUE(sameTile(encoder.expected(), 0, 16));

  ZVSTile refineB = block;
  refineB.reset = false;
  refineB.writeBack = true;
  ZVSPacketSpec second;
  // B holds positions 0 and 1, so a band of 3 adds 2 to 4 and the end becomes 5. Write-back puts
  // the same into slot 0, while C goes on showing the old block.
  second.rects.push_back({8, 0, 8, 8, 3, {refineB}});
  ASSERT_TRUE(encoder.encodePacket(second).ok);
  EXPECT_EQ(encoder.endPosition(1, 0), 5);
  EXPECT_FALSE(sameTile(encoder.expected(), 8, 16));

  ZVSPacketSpec sync;  // C takes the entry's end position but is not redrawn
  sync.rects.push_back({16, 0, 8, 8, 1, {{.type = kZVSCacheSync}}});
  const TileTestPicture before = encoder.expected();
  ASSERT_TRUE(encoder.encodePacket(sync).ok);
  EXPECT_EQ(encoder.endPosition(2, 0), 5);
  EXPECT_EQ(encoder.expected(), before);

  ZVSPacketSpec redraw;
  redraw.rects.push_back({16, 0, 8, 8, 1, {{.type = kZVSCached, .value = 0}}});
  // Drawing slot 0 again gives C the picture of B, which shows that the write-back reached the
  // entry.
  ASSERT_TRUE(encoder.encodePacket(redraw).ok);
  EXPECT_TRUE(sameTile(encoder.expected(), 8, 16));

  // A tile never drawn from the cache names no entry to sync with.
  ZVSPacketSpec bad;
  bad.rects.push_back({0, 0, 8, 8, 1, {{.type = kZVSCacheSync}}});
  EXPECT_FALSE(encoder.encodePacket(bad).ok);
}

TEST(ZVSTestEncoderTest, CacheIsARingOf50000Blocks) {
  ZVSTestEncoder encoder(16, 8);
  ZVSPacketSpec spec;
  spec.quantFactor = 1;
  // The bound is inclusive, so 50,001 blocks are stored: the last wraps round to slot 0, the write
  // position ends at 1 and the count stays at its limit.
  for (int i = 0; i <= ZVSTestEncoder::kCacheSize; ++i)
    spec.rects.push_back({0, 0, 8, 8, 1, {dctTile({{0, static_cast<int16_t>(i % 200 - 100)}})}});
  spec.rects.push_back({8, 0, 8, 8, 1, {{.type = kZVSCached, .value = 0}}});
  const ZVSTestPacket p = encoder.encodePacket(spec);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(encoder.cacheCount(), 50000u);
  EXPECT_EQ(encoder.cacheWritePosition(), 1);
  EXPECT_TRUE(sameTile(encoder.expected(), 0, 8));  // slot 0 holds the 50,001st block
}

struct RefusedCase {
  const char* name;
  // Kept apart from the rectangle so that a case can send no factor at all, with -1.
  int32_t quantFactor;
  ZVSRect rect;
};

TEST(ZVSTestEncoderTest, RefusesPacketsNoDecoderCanFollow) {
  const RefusedCase cases[] = {
      {"repeat left at x 0", 4, {0, 0, 8, 8, 64, {{.type = kZVSRepeatLeft}}}},
      {"repeat above at y 0", 4, {8, 0, 8, 8, 64, {{.type = kZVSRepeatAbove}}}},
      {"cache index not stored", 4, {0, 0, 8, 8, 64, {{.type = kZVSCached, .value = 0}}}},
      {"DCT before a factor", -1, {0, 0, 8, 8, 64, {{.type = kZVSDCT}}}},
      {"refining an empty record", 4, {0, 0, 8, 8, 64, {{.type = kZVSDCT, .reset = false}}}},
      {"too few tiles", 4, {0, 0, 16, 8, 64, {{.type = kZVSWhite}}}},
      {"outside the tile grid", 4, {16, 0, 8, 8, 64, {{.type = kZVSWhite}}}},
      {"origin off the grid", 4, {4, 0, 8, 8, 64, {{.type = kZVSWhite}}}},
  };
  for (const RefusedCase& c : cases) {
    // Each case gets a new encoder of 2 × 2 tiles, since a factor or block left by an earlier case
    // could make a later one valid.
    ZVSTestEncoder encoder(16, 16);
    ZVSPacketSpec spec;
    spec.quantFactor = c.quantFactor;
    spec.rects.push_back(c.rect);
    const ZVSTestPacket p = encoder.encodePacket(spec);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_FALSE(p.error.empty()) << c.name;
  }
}

}  // namespace
