#include "hvp/channels/tilecodecs/HVDecoderMVS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutput.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/TileCodecTesting.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

namespace {

using tiletest::Bits;
using Pixel = std::array<uint8_t, 4>;

const Pixel kWhitePixel{255, 255, 255, 255};
const Pixel kGrey{128, 128, 128, 255};

// A run of count tiles of one kind in the control stream.
Bits& run(Bits& b, uint32_t kind, uint32_t count) {
  const uint32_t extra = count - 1;
  b.put(kind, 3);
  if (extra == 0) return b.put(0, 1);
  b.put(1, 1);
  if (extra <= 15) return b.put(extra - 1, 4);
  b.put(15, 4);
  const uint32_t v = extra - 16;
  if (v < 128) return b.put(v, 8);
  if (v < 16384) return b.put((v & 0x7F) | 0x80, 8).put(v >> 7, 8);
  return b.put((v & 0x7F) | 0x80, 8).put(((v >> 7) & 0x7F) | 0x80, 8).put(v >> 14, 8);
}

std::vector<uint8_t> fullPacket(uint8_t thresholdA, uint8_t thresholdB, const Bits& control,
                                Bits data, bool marker = true) {
  if (marker) data.put(0x6D, 8);
  const std::vector<uint8_t> c = control.bytes(), d = data.bytes();
  const uint32_t offset = uint32_t(6 + c.size());
  std::vector<uint8_t> out = {0, thresholdA, thresholdB, uint8_t(offset >> 16),
                              uint8_t(offset >> 8), uint8_t(offset)};
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

std::vector<uint8_t> partialPacket(uint8_t crCount, uint8_t cbCount, Bits stream) {
  stream.bytes({0x6D, 0x76, 0x73});
  std::vector<uint8_t> out = {1, crCount, cbCount};
  const std::vector<uint8_t> s = stream.bytes();
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The control stream's ignored first bit.
Bits control() { return Bits().put(0, 1); }

// Chroma AC codes of a refinement: run/size symbols with their values.
using Codes = std::vector<std::pair<uint8_t, int>>;
Bits& chroma(Bits& b, const Codes& codes) {
  for (auto [symbol, value] : codes) {
    b.code(ZVSHuffman::kStandardTables[1], symbol);
    if (symbol & 15) b.extra(value);
  }
  return b;
}

// A DCT tile's data: no repeat, threshold A, both chroma differences 0,
// luma difference 0, then the given AC codes.
Bits& dct(Bits& b, const char* ac) { return b.put("0 00 00 00 00").put(ac); }

class HVDecoderMVSTest : public ::testing::Test {
 protected:
  void open(int32_t format, uint64_t width, uint64_t height) {
    m_framebuffer = new RFBFramebuffer(0);
    m_framebuffer->setInternalFormat(format);
    ASSERT_EQ(m_framebuffer->setPhysicalSize(width, height), kZResultOK);
    HVGLFrameBufferLayer::create(m_layer, m_framebuffer);
    m_decoder = new HVDecoderMVS;
  }
  void SetUp() override { open(kZBitmapFormatRGBA32, 64, 32); }

  ZResult decode(const std::vector<uint8_t>& packet, int64_t x, int64_t y, int64_t w, int64_t h) {
    return m_decoder->decode(packet.data(), packet.size(), m_layer, x, y, w, h);
  }
  Pixel pixel(int64_t x, int64_t y) {
    Pixel p;
    std::memcpy(p.data(), m_framebuffer->bitmap()->rowPointer(y) + 4 * x, 4);
    return p;
  }
  // Fills the framebuffer with white tiles (a full update of kind 0 runs).
  void whiteOut() {
    Bits c = control();
    run(c, 0, uint32_t(m_framebuffer->size().width / 8 * (m_framebuffer->size().height / 8)));
    ASSERT_EQ(decode(fullPacket(0, 0, c, Bits()), 0, 0, m_framebuffer->size().width,
                     m_framebuffer->size().height),
              kZResultOK);
  }

  std::vector<Pixel> tilePixels(int64_t left = 0) {
    std::vector<Pixel> tile;
    for (int64_t y = 0; y < 8; ++y)
      for (int64_t x = 0; x < 8; ++x) tile.push_back(pixel(left + x, y));
    return tile;
  }
  // One DCT tile, luma DC only, coded at (0, 0) with the first threshold.
  ZResult decodeOneDCTTile(uint8_t threshold = 1) {
    Bits ctl = control();
    run(ctl, 5, 1);
    Bits d;
    dct(d, "0010");
    return decode(fullPacket(threshold, 0, ctl, d), 0, 0, 8, 8);
  }
  // Codes a DCT tile at (0, 0) on a fresh decoder, then refines it: luma
  // DC only, both chroma DC values 0, then the given chroma AC codes.
  ZResult refine(uint8_t crCount, uint8_t cbCount, const Codes& cr, const Codes& cb) {
    SetUp();
    EXPECT_EQ(decodeOneDCTTile(), kZResultOK);
    Bits b;
    b.put(1, 2).put(0, 6).put("0");  // refine, n = 1, Cr DC 0
    chroma(b, cr).put("0");           // Cb DC 0
    chroma(b, cb);
    return decode(partialPacket(crCount, cbCount, b), 0, 0, 8, 8);
  }

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  ZSmartPtr<HVDecoderMVS> m_decoder;
};

TEST_F(HVDecoderMVSTest, QuantisationUpdatesMustBe129Bytes) {
  const uint16_t before = m_decoder->lumaQuant()[8];
  EXPECT_EQ(before, 11 * 16);  // list entry 1 is block index 8
  for (size_t length : {128u, 130u}) {
    std::vector<uint8_t> packet(length, 3);
    packet[0] = 2;
    EXPECT_EQ(decode(packet, 0, 0, 8, 8), kZResultFBInvalidMessageFormat);
    EXPECT_EQ(m_decoder->lumaQuant()[8], before);
  }
  std::vector<uint8_t> packet(129, 3);
  packet[0] = 2;
  packet[2] = 5;
  EXPECT_EQ(decode(packet, 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(m_decoder->lumaQuant()[8], 5 * 16);
  EXPECT_EQ(m_decoder->lumaQuant()[0], 3 * 16);
}

TEST_F(HVDecoderMVSTest, LongRunsCoverTheirTiles) {
  struct Case {
    uint32_t tiles;
    uint32_t first;  // the 4-bit field; 15 says bytes follow
    std::vector<uint8_t> runBytes;
  } cases[] = {{16, 14, {}}, {22, 15, {0x05}}, {146, 15, {0x81, 0x01}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tiles);
    open(kZBitmapFormatRGBA32, 8 * c.tiles, 8);
    Bits ctl = control();
    ctl.put(0, 3).put(1, 1).put(c.first, 4).bytes(c.runBytes);
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits()), 0, 0, 8 * c.tiles, 8), kZResultOK);
    EXPECT_EQ(pixel(8 * c.tiles - 1, 7), kWhitePixel);
    EXPECT_EQ(m_decoder->tileState(c.tiles - 1, 0)->serial, 1u);
  }
}

TEST_F(HVDecoderMVSTest, RepeatPreviousAtRowStartTakesTheRowAbove) {
  whiteOut();
  // Row 0: a mask tile and a white tile; row 1: repeat previous, which is
  // the last tile of row 0 within the rectangle (white), then repeat again.
  Bits c = control();
  run(c, 3, 1);
  run(c, 0, 1);
  run(c, 1, 2);
  Bits d;
  d.put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});  // all black mask
  ASSERT_EQ(decode(fullPacket(0, 0, c, d), 8, 0, 16, 16), kZResultOK);
  EXPECT_EQ(pixel(8, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(8, 8), kWhitePixel);
  const MVSTileState* state = m_decoder->tileState(1, 1);
  EXPECT_EQ(state->sourceX, 16);
  EXPECT_EQ(state->sourceY, 0);
}

// A rectangle whose width is not a multiple of 8 ends inside its last
// tile: the pixels past it keep what they had.
TEST_F(HVDecoderMVSTest, PartialTilesStopAtTheRectangleEdge) {
  whiteOut();
  Bits c = control();
  run(c, 3, 2);
  Bits d;
  for (int i = 0; i < 2; ++i) d.put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});  // all black
  ASSERT_EQ(decode(fullPacket(0, 0, c, d), 0, 0, 12, 8), kZResultOK);
  EXPECT_EQ(pixel(11, 7), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(12, 0), kWhitePixel);
  EXPECT_EQ(pixel(12, 7), kWhitePixel);
}

// Copies into a tile cut short by the rectangle's edge move the whole 8x8
// block all the same, from the left, from above and replayed by a partial
// update: the black block copied into the 4-pixel tile reaches the four
// pixels past the rectangle, and no further.
TEST_F(HVDecoderMVSTest, CopiesMoveTheWholeBlockPastTheRectangleEdge) {
  struct Case {
    const char* name;
    uint32_t kind;            // of the second tile
    int64_t width, height;    // of the rectangle at (0, 0)
    int64_t edgeX, edgeY;     // first pixel past it, in the copied tile's row or column
    bool replay;              // repeat the copy in a partial update
  } cases[] = {
      {"left", 1, 12, 8, 12, 0, false},
      {"above", 2, 8, 12, 0, 12, false},
      {"left, replayed", 1, 12, 8, 12, 0, true},
      {"above, replayed", 2, 8, 12, 0, 12, true},
  };
  const Pixel black{0, 0, 0, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    whiteOut();
    Bits ctl = control();
    run(ctl, 3, 1);
    run(ctl, c.kind, 1);
    Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});  // all black
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, c.width, c.height), kZResultOK);
    if (c.replay) {
      const uint32_t white = 0xFFFFFFFF;
      const ZIntRect copied{{c.edgeX == 0 ? 0 : 8, c.edgeY == 0 ? 0 : 8}, {8, 8}};
      m_framebuffer->fillRectColor(&white, copied);
      ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(0, 2).put(2, 2)), 0, 0, c.width,
                       c.height),
                kZResultOK);
    }
    // The eight by four (or four by eight) past the rectangle are black,
    // the line after the block still white.
    int black4 = 0, whiteAfter = 0;
    for (int64_t i = 0; i < 8; ++i) {
      for (int64_t j = 0; j < 4; ++j)
        black4 += pixel(c.edgeX ? c.edgeX + j : i, c.edgeY ? c.edgeY + j : i) == black;
      whiteAfter += pixel(c.edgeX ? c.edgeX + 4 : i, c.edgeY ? c.edgeY + 4 : i) == kWhitePixel;
    }
    EXPECT_EQ(black4, 32);
    EXPECT_EQ(whiteAfter, 8);
  }
}

// A copy at the framebuffer's edge stops there: the block would reach past
// the right and bottom edges.
TEST_F(HVDecoderMVSTest, CopiesStopAtTheFramebufferEdge) {
  open(kZBitmapFormatRGBA32, 12, 12);
  const uint32_t white = 0xFFFFFFFF;
  m_framebuffer->fillRectColor(&white, {{0, 0}, {12, 12}});
  Bits ctl = control();
  run(ctl, 3, 1);
  run(ctl, 1, 1);
  run(ctl, 2, 2);
  Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});  // all black
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 12, 12), kZResultOK);
  for (int64_t y = 0; y < 12; ++y) {
    for (int64_t x = 0; x < 12; ++x) ASSERT_EQ(pixel(x, y), (Pixel{0, 0, 0, 255})) << x << "," << y;
  }
}

// A partial update repeats a copy from above only while the tile above
// still holds what was copied.
TEST_F(HVDecoderMVSTest, CopyFromAboveLapsesWhenTheTileAboveIsRedrawn) {
  whiteOut();
  Bits row = control();
  run(row, 0, 1);
  run(row, 2, 1);  // tile (1, 1) copies (1, 0)
  ASSERT_EQ(decode(fullPacket(0, 0, row, Bits()), 0, 8, 16, 8), kZResultOK);
  Bits black = control();
  run(black, 3, 1);
  ASSERT_EQ(decode(fullPacket(0, 0, black, Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0})),
                   8, 0, 8, 8),
            kZResultOK);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 8, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 8), kWhitePixel);
  // A tile that copied nothing has nothing to repeat.
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(0, 0), kWhitePixel);
}

// Tile states start zeroed: a tile no full update has coded names tile 0
// with serial 0, so before anything is coded a repeat on it copies the
// block at (0, 0); once tile 0 is coded, its serial no longer matches.
TEST_F(HVDecoderMVSTest, RepeatCopyOfATileNeverCodedReadsAZeroedState) {
  const uint32_t white = 0xFFFFFFFF, black = 0xFF000000;
  m_framebuffer->fillRectColor(&white, {{0, 0}, {8, 8}});
  m_framebuffer->fillRectColor(&black, {{8, 0}, {8, 8}});
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 0), kWhitePixel);
  EXPECT_EQ(pixel(15, 7), kWhitePixel);
  // After tile 0 is coded white, tile 1 (still never coded) copies nothing.
  m_framebuffer->fillRectColor(&black, {{8, 0}, {8, 8}});
  Bits ctl = control();
  run(ctl, 0, 1);
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits()), 0, 0, 8, 8), kZResultOK);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 0), (Pixel{0, 0, 0, 255}));
}

TEST_F(HVDecoderMVSTest, ThresholdsChooseTheSteps) {
  struct Case {
    uint8_t q;
    int8_t p1, p2, p3;
  } cases[] = {{3, 8, 8, 16}, {15, 2, 2, 2}, {20, 2, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.q));
    Bits ctl = control();
    run(ctl, 5, 1);
    Bits d;
    dct(d, "010 010 010 0010");  // +step at positions 1, 2, 3, end of block
    ASSERT_EQ(decode(fullPacket(c.q, 0, ctl, d), 0, 0, 8, 8), kZResultOK);
    const MVSTileState* state = m_decoder->tileState(0, 0);
    EXPECT_EQ(state->threshold, c.q);
    EXPECT_EQ(state->lumaBytes[1], c.p1);
    EXPECT_EQ(state->lumaBytes[2], c.p2);
    EXPECT_EQ(state->lumaBytes[3], c.p3);
    EXPECT_EQ(state->lumaBytes[4], 0);
    EXPECT_EQ(state->crCount, 1);
  }
}

// The longest coefficient prefix at a low position, and zero runs whose
// three-bit extensions reach the block's last index or pass it (then the
// tile's state is not kept).
TEST_F(HVDecoderMVSTest, LongPrefixesAndRunsToTheBlockEnd) {
  const std::string sevens = "111 111 111 111 111 111 111 111";  // 6 + 56 zeros
  struct Case {
    const char* name;
    std::string ac;
    uint8_t crCount;
    int position;
    int8_t value;
  } cases[] = {
      // 32 ones: 8 * 33 - 22 = 242, times step 2 is 484, kept as its low byte.
      {"33-bit prefix", "1" + std::string(32, '1') + "0 0000 0010", 1, 1, int8_t(484 & 0xFF)},
      // 18 ones at position 6: 8 * 19 - 16 = 136, times step 2 is 272.
      {"19-bit prefix", "000 000 000 000 000 1" + std::string(18, '1') + "0 0000 0010", 1, 6,
       int8_t(272 & 0xFF)},
      // Position 63 takes +3 times step 8.
      {"run ends on 63", "0 01 1 11" + sevens + "000 1 0 10", 1, 63, 24},
      {"run ends on 64", "0 01 1 11" + sevens + "001", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Bits ctl = control();
    run(ctl, 5, 1);
    Bits d;
    dct(d, c.ac.c_str());
    ASSERT_EQ(decode(fullPacket(20, 0, ctl, d), 0, 0, 8, 8), kZResultOK);
    const MVSTileState* state = m_decoder->tileState(0, 0);
    EXPECT_EQ(state->crCount, c.crCount);
    EXPECT_EQ(state->lumaBytes[c.position], c.value);
  }
}

// A repeated DCT tile is the previous one again, its AC values included.
TEST_F(HVDecoderMVSTest, RepeatedDCTTileCopiesThePreviousOne) {
  Bits ctl = control();
  run(ctl, 5, 2);
  Bits d;
  // Y DC -3 and +step at position 1, then the repeat.
  d.put("0 00 00 00").put("10 10").put("010 0010").put(1, 1);
  ASSERT_EQ(decode(fullPacket(1, 0, ctl, d), 0, 0, 16, 8), kZResultOK);
  for (int64_t y = 0; y < 8; ++y)
    for (int64_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(x + 8, y), pixel(x, y)) << x << " " << y;
  EXPECT_NE(pixel(0, 0), pixel(7, 0));
}

TEST_F(HVDecoderMVSTest, RepeatDCTWithoutAPreviousOneIsMidGrey) {
  Bits ctl = control();
  run(ctl, 5, 1);
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits().put(1, 1)), 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(0, 0), kGrey);
  EXPECT_EQ(pixel(7, 7), kGrey);
}

TEST_F(HVDecoderMVSTest, BlueFirstFramebufferStoresColour2Reversed) {
  open(kZBitmapFormatBGRA32, 16, 8);
  Bits ctl = control();
  run(ctl, 0, 1);
  run(ctl, 4, 1);
  // Current colours, no row flags, every mask bit clear: all colour2.
  Bits d = Bits().put(3, 2).put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 16, 8), kZResultOK);
  EXPECT_EQ(pixel(0, 0), kWhitePixel);
  EXPECT_EQ(pixel(8, 0), (Pixel{254, 213, 181, 255}));
}

TEST_F(HVDecoderMVSTest, PartialUpdatesRefineAndUseTheCache) {
  // A DCT tile with Y DC -3: prevY 0 minus a luma difference of 3.
  Bits ctl = control();
  run(ctl, 5, 1);
  // dY = ExpandDC of U(2) = "10" and u = 0b10: magnitude 3, positive.
  Bits d = Bits().put("0 00 00 00").put("10 10").put("0010");
  ASSERT_EQ(decode(fullPacket(1, 0, ctl, d), 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(m_decoder->tileState(0, 0)->lumaBytes[0], -3);

  // All unchanged: only the end bytes follow the kinds.
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(0, 2)), 0, 0, 8, 8), kZResultOK);

  // Before anything is stored, the next cached block (index 1) is refused.
  {
    ZLogCapture log;
    EXPECT_EQ(decode(partialPacket(0, 0, Bits().put(3, 2).put(1, 1)), 0, 0, 8, 8),
              kZResultFBInvalidMessageFormat);
    EXPECT_TRUE(log.contains("error: bad cacheIndex = 1, cacheEntries = 0."));
  }
  // Refine with n = 1: only the DC, then Cr and Cb DC zero, no AC.
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(1, 2).put(0, 6).put("0 0")), 0, 0, 8, 8),
            kZResultOK);
  EXPECT_EQ(m_decoder->cacheCount(), 1);
  EXPECT_EQ(m_decoder->cacheWriteIndex(), 1);
  EXPECT_EQ(m_decoder->cacheEntry(1)->lumaBytes[0], -3);
  EXPECT_EQ(m_decoder->cacheEntry(1)->lumaBytes[1], 0);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(3, 2).put(1, 1)), 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(m_decoder->lastCacheIndex(), 1);

  // Kind 7 of a full update takes the entry after the last one drawn: 2,
  // which is not stored yet.
  Bits next = control();
  run(next, 7, 1);
  EXPECT_EQ(decode(fullPacket(1, 0, next, Bits()), 0, 0, 8, 8), kZResultFBInvalidMessageFormat);

  // A never-coded tile cannot be refined.
  ZLogCapture log;
  EXPECT_EQ(decode(partialPacket(0, 0, Bits().put(1, 2).put(0, 6)), 8, 0, 8, 8),
            kZResultFBInvalidMessageFormat);
  EXPECT_TRUE(log.contains("PartialUpdate: error: chroma2Count 0, tileIndex 1."));
}

TEST_F(HVDecoderMVSTest, CacheIndexChecksAndNonStrictMode) {
  m_decoder->setCacheCountForTesting(100000);
  Bits ctl = control();
  run(ctl, 6, 1);
  const std::vector<uint8_t> packet = fullPacket(0, 0, ctl, Bits().put(65000, 16));
  EXPECT_EQ(decode(packet, 0, 0, 8, 8), kZResultFBInvalidMessageFormat);
  m_decoder->setStrictCacheIndex(false);
  EXPECT_EQ(decode(packet, 0, 0, 8, 8), kZResultOK);
}

// A chroma run may carry its coefficient to zigzag positions 64 to 79,
// which land on index 63: the tile comes out as from the run ending at 63.
TEST_F(HVDecoderMVSTest, ChromaRunsPastTheBlockLandOnItsLastIndex) {
  const ZVSHuffman::RawTable& table = ZVSHuffman::kStandardTables[1];
  auto refined = [&](bool pastTheBlock) {
    SetUp();
    EXPECT_EQ(decodeOneDCTTile(), kZResultOK);
    Bits refine;
    refine.put(1, 2).put(0, 6).put("0");  // refine, Cr DC 0
    for (int i = 0; i < 3; ++i) refine.code(table, 0xF0);
    if (pastTheBlock)
      refine.code(table, 0xF1).put(1, 1);  // a run of 15 ends at 64, the count
    else
      refine.code(table, 0xE1).put(1, 1).code(table, 0x00);  // 14 ends at 63
    refine.put("0");                                          // Cb DC 0
    EXPECT_EQ(decode(partialPacket(64, 0, refine), 0, 0, 8, 8), kZResultOK);
    std::vector<Pixel> tile;
    for (int64_t y = 0; y < 8; ++y)
      for (int64_t x = 0; x < 8; ++x) tile.push_back(pixel(x, y));
    return tile;
  };
  EXPECT_EQ(refined(true), refined(false));
}

// Sizes above 7 and sixteen-zero runs, read from what the cache keeps
// (the first 15 Cr and 20 Cb positions).
TEST_F(HVDecoderMVSTest, ChromaSizesAndSixteenZeroRuns) {
  ASSERT_EQ(refine(1, 1, {{0x08, 200}}, {{0x09, -300}}), kZResultOK);
  EXPECT_EQ(m_decoder->cacheEntry(1)->crBytes[1], int8_t(200 - 256));
  EXPECT_EQ(m_decoder->cacheEntry(1)->cbBytes[1], int8_t(-300 + 256));
  ASSERT_EQ(refine(0, 64, {}, {{0xF0, 0}, {0x01, 1}, {0x00, 0}}), kZResultOK);
  EXPECT_EQ(m_decoder->cacheEntry(1)->cbBytes[1], 0);
  EXPECT_EQ(m_decoder->cacheEntry(1)->cbBytes[17], 1);
}

// Keeps the level and text of every line of one tag while it stands in the
// shared logger's debug place; the output that was there comes back after.
class LevelRecorder : public ZLoggerOutput {
 public:
  explicit LevelRecorder(const char* tag) : m_tag(tag) { level = 3; }
  void install() {
    ZLogger::sharedLogger(m_logger);
    m_logger->debugOutput(m_saved);
    m_logger->setDebugOutput(this);
  }
  void restore() { m_logger->setDebugOutput(m_saved); }
  void write(const ZLoggerLine& line, const char* format, va_list args) override {
    if (!line.tag || m_tag != line.tag) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lines.emplace_back(line.level, text);
  }
  std::vector<std::pair<int32_t, std::string>> lines;

 private:
  std::string m_tag;
  ZSmartPtr<ZLogger> m_logger;
  ZSmartPtr<ZLoggerOutput> m_saved;
};

// An undecodable chroma AC code is a debug line: symbol 0 ends the block
// and the refinement goes on.
TEST_F(HVDecoderMVSTest, UndecodableChromaCodeIsLoggedAtDebugLevel) {
  ASSERT_EQ(decodeOneDCTTile(), kZResultOK);
  Bits b;
  b.put(1, 2).put(0, 6).put("0");          // refine, n = 1, Cr DC 0
  b.put("11111111 11111111 1").put("0");  // no code of 16 bits or less; Cb DC 0
  ZSmartPtr<LevelRecorder> recorder = new LevelRecorder("HVDecoderMVS");
  recorder->install();
  const ZResult result = decode(partialPacket(1, 0, b), 0, 0, 8, 8);
  recorder->restore();
  EXPECT_EQ(result, kZResultOK);
  const std::pair<int32_t, std::string> expected{3, "bad huffman code."};
  EXPECT_EQ(std::count(recorder->lines.begin(), recorder->lines.end(), expected), 1);
  EXPECT_EQ(m_decoder->cacheCount(), 1);
}

// The cache keeps luma and the first 15 Cr and 20 Cb positions; a block
// drawn from it is the refined block again.
TEST_F(HVDecoderMVSTest, CachedBlockDrawsAsTheRefinedOne) {
  Bits ctl = control();
  run(ctl, 5, 1);
  Bits d = Bits().put("0 00 00 00").put("10 10").put("0010");  // Y DC -3
  ASSERT_EQ(decode(fullPacket(1, 0, ctl, d), 0, 0, 8, 8), kZResultOK);
  Bits b;
  b.put(1, 2).put(0, 6).put("0");
  chroma(b, {{0xD1, 1}, {0x00, 0}}).put("0");     // Cr position 14
  chroma(b, {{0xF0, 0}, {0x21, -1}, {0x00, 0}});  // Cb position 19
  ASSERT_EQ(decode(partialPacket(64, 64, b), 0, 0, 8, 8), kZResultOK);
  const MVSCacheEntry* entry = m_decoder->cacheEntry(1);
  EXPECT_EQ(entry->lumaBytes[0], -3);
  EXPECT_EQ(entry->crBytes[14], 1);
  EXPECT_EQ(entry->cbBytes[19], -1);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(3, 2).put(0, 1).put(1, 16)), 8, 0, 8, 8),
            kZResultOK);
  EXPECT_EQ(tilePixels(8), tilePixels(0));
  // Entry 0 is never written: it draws as mid grey.
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(3, 2).put(0, 1).put(0, 16)), 8, 0, 8, 8),
            kZResultOK);
  EXPECT_EQ(m_decoder->lastCacheIndex(), 0);
  EXPECT_EQ(pixel(8, 0), kGrey);
  EXPECT_EQ(pixel(15, 7), kGrey);
}

// A count of 64 reads a code at position 63, and a run from there lands
// on index 63 again: the later value wins, as with one value there.
TEST_F(HVDecoderMVSTest, ChromaCountOf64ReachesTheLastIndexTwice) {
  const Codes to62 = {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}};
  Codes twice = to62, once = to62;
  twice.insert(twice.end(), {{0xE1, 1}, {0xF1, -1}});
  once.insert(once.end(), {{0xE1, -1}, {0x00, 0}});
  for (bool cr : {true, false}) {
    SCOPED_TRACE(cr ? "Cr" : "Cb");
    ASSERT_EQ(cr ? refine(64, 0, twice, {}) : refine(0, 64, {}, twice), kZResultOK);
    const std::vector<Pixel> a = tilePixels();
    ASSERT_EQ(cr ? refine(64, 0, once, {}) : refine(0, 64, {}, once), kZResultOK);
    EXPECT_EQ(a, tilePixels());
    const Codes none = {{0x00, 0}};
    ASSERT_EQ(cr ? refine(64, 0, none, {}) : refine(0, 64, {}, none), kZResultOK);
    EXPECT_NE(a, tilePixels());
  }
}

// A zero coefficient below the threshold is refined by a sign bit only
// from threshold 15 on, by an ExpandDC value below it.
TEST_F(HVDecoderMVSTest, RefinementOfZeroFollowsTheThreshold) {
  struct Case {
    uint8_t q;
    const char* bits;
    int8_t value;
  } cases[] = {{14, "10 00", 2}, {15, "1 0", 1}, {15, "1 1", -1}, {15, "0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.q) + " " + c.bits);
    SetUp();
    ASSERT_EQ(decodeOneDCTTile(c.q), kZResultOK);
    // Refine n = 2: the DC and position 1, then Cr and Cb DC 0.
    Bits b = Bits().put(1, 2).put(1, 6).put(c.bits).put("0 0");
    ASSERT_EQ(decode(partialPacket(0, 0, b), 0, 0, 8, 8), kZResultOK);
    EXPECT_EQ(m_decoder->cacheEntry(1)->lumaBytes[1], c.value);
  }
}

TEST_F(HVDecoderMVSTest, CacheCountSaturates) {
  ASSERT_EQ(decodeOneDCTTile(), kZResultOK);
  m_decoder->setCacheCountForTesting(INT32_MAX);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(1, 2).put(0, 6).put("0 0")), 0, 0, 8, 8),
            kZResultOK);
  EXPECT_EQ(m_decoder->cacheCount(), INT32_MAX);
}

TEST_F(HVDecoderMVSTest, CacheRingSkipsIndexZero) {
  open(kZBitmapFormatRGBA32, 2048, 2040);
  constexpr uint32_t kTiles = 256 * 255;
  // Every tile DCT: the first coded, the rest repeating it.
  Bits ctl = control();
  run(ctl, 5, kTiles);
  Bits d;
  dct(d, "0010");
  for (uint32_t i = 1; i < kTiles; ++i) d.put(1, 1);
  ASSERT_EQ(decode(fullPacket(1, 0, ctl, d), 0, 0, 2048, 2040), kZResultOK);
  Bits refine;
  for (uint32_t i = 0; i < kTiles; ++i) {
    if (i < 65000)
      refine.put(1, 2).put(0, 6).put("0 0");
    else
      refine.put(0, 2);
  }
  ASSERT_EQ(decode(partialPacket(0, 0, refine), 0, 0, 2048, 2040), kZResultOK);
  EXPECT_EQ(m_decoder->cacheCount(), 65000);
  EXPECT_EQ(m_decoder->cacheWriteIndex(), 1);
  EXPECT_EQ(m_decoder->cacheEntry(0)->lumaBytes[0], 0);
  EXPECT_NE(m_decoder->cacheEntry(HVDecoderMVS::kCacheEntries - 1), nullptr);
  EXPECT_EQ(m_decoder->cacheEntry(HVDecoderMVS::kCacheEntries), nullptr);
  EXPECT_EQ(m_decoder->cacheEntry(-1), nullptr);
}

TEST_F(HVDecoderMVSTest, MalformedPacketsFail) {
  Bits white = control();
  run(white, 0, 1);
  // Enough white tiles for a rectangle one pixel past an edge.
  Bits nineWhite = control();
  run(nineWhite, 0, 9);
  Bits dctCtl = control();
  run(dctCtl, 5, 1);
  std::vector<uint8_t> offsetPastEnd = fullPacket(0, 0, white, Bits());
  offsetPastEnd[5] = 200;
  // The control stream would then take the byte after the packet.
  std::vector<uint8_t> offsetOnePast = fullPacket(0, 0, control(), Bits(), false);
  offsetOnePast[5] = uint8_t(offsetOnePast.size() + 1);
  std::vector<uint8_t> offsetInHeader = fullPacket(0, 0, white, Bits());
  offsetInHeader[5] = 2;
  Bits coded;
  dct(coded, "0010");
  std::vector<uint8_t> twoEndBytes = partialPacket(0, 0, Bits().put(0, 2));
  twoEndBytes.pop_back();
  // As many ones as a coefficient's length may not have, at position 1
  // and at position 6; after them, again what would finish the tile.
  Bits ones34, ones20;
  dct(ones34, "1").put(0xFFFFFFFF, 32).put(3, 2).put("0 0000 0010");
  dct(ones20, "000 000 000 000 000 1").put(0xFFFFF, 20).put("0 0000 0010");
  // What follows the forty ones would finish the tile if they were read
  // as a size.
  Bits fortyOnes;
  fortyOnes.put("0 00").put(0xFFFFFFFF, 32).put(0xFF, 8).put(0, 8).put("0010");
  // And would finish it if the prefix could take one bit more.
  Bits fortyOnesThenNine;
  fortyOnesThenNine.put("0 00").put(0xFFFFFFFF, 32).put(0xFF, 8).put(0, 9).put("0010");

  struct Case {
    const char* name;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> packet;
    int64_t x, y, w, h;
  } cases[] = {
      {"rectangle past the right edge", {}, fullPacket(0, 0, white, Bits()), 64, 0, 8, 8},
      {"rectangle past the bottom", {}, fullPacket(0, 0, white, Bits()), 0, 8, 8, 32},
      {"one pixel past the right edge", {}, fullPacket(0, 0, nineWhite, Bits()), 0, 0, 65, 8},
      {"one pixel past the bottom", {}, fullPacket(0, 0, nineWhite, Bits()), 0, 0, 8, 33},
      {"negative width", {}, fullPacket(0, 0, white, Bits()), 8, 0, -8, 8},
      {"negative height", {}, fullPacket(0, 0, white, Bits()), 0, 8, 8, -8},
      {"huge rectangle", {}, fullPacket(0, 0, white, Bits()), 0, 0, 65535, 65535},
      {"data offset past the packet", {}, offsetPastEnd, 0, 0, 8, 8},
      {"data offset one past the packet", {}, offsetOnePast, 0, 0, 16, 8},
      {"data offset inside the header", {}, offsetInHeader, 0, 0, 8, 8},
      {"full update of 3 bytes", {}, {0, 0, 0}, 0, 0, 8, 8},
      {"full update of 5 bytes", {}, {0, 0, 0, 0, 0}, 0, 0, 8, 8},
      {"control stream ends", {}, fullPacket(0, 0, control(), Bits()), 0, 0, 16, 8},
      {"refining a tile coded with threshold 0", fullPacket(0, 0, dctCtl, coded),
       partialPacket(0, 0, Bits().put(1, 2).put(0, 6).put("0 0")), 0, 0, 8, 8},
      {"no end marker", {}, fullPacket(0, 0, white, Bits(), false), 0, 0, 8, 8},
      {"DCT data ends", {}, fullPacket(0, 0, dctCtl, Bits().put("0 00"), false), 0, 0, 8, 8},
      {"ExpandDC with 40 ones", {}, fullPacket(0, 0, dctCtl, fortyOnes), 0, 0, 8, 8},
      {"ExpandDC with 40 ones, nine zeros after", {}, fullPacket(0, 0, dctCtl, fortyOnesThenNine),
       0, 0, 8, 8},
      {"34 ones in a low coefficient", {}, fullPacket(0, 0, dctCtl, ones34), 0, 0, 8, 8},
      {"20 ones in a high coefficient", {}, fullPacket(0, 0, dctCtl, ones20), 0, 0, 8, 8},
      {"unknown update type", {}, {7, 0, 0}, 0, 0, 8, 8},
      {"empty packet", {}, {}, 0, 0, 8, 8},
      {"partial update without end bytes", {}, {1, 0, 0}, 0, 0, 8, 8},
      {"partial update of 2 bytes", {}, {1, 0}, 0, 0, 8, 8},
      {"partial update with two end bytes", {}, twoEndBytes, 0, 0, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.setup.empty()) {
      ASSERT_EQ(decode(c.setup, 0, 0, 8, 8), kZResultOK);
    }
    EXPECT_EQ(int32_t(decode(c.packet, c.x, c.y, c.w, c.h)),
              int32_t(kZResultFBInvalidMessageFormat));
  }
}

// The tile states follow the framebuffer's size, a partial tile of one
// pixel included.
TEST_F(HVDecoderMVSTest, TileStatesFollowTheFramebufferSize) {
  struct Case {
    uint64_t width, height;
    int64_t lastColumn, lastRow;
  } cases[] = {{9, 9, 1, 1}, {128, 32, 15, 3}, {64, 40, 7, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    whiteOut();  // sizes the states for 64 x 32
    ASSERT_EQ(m_framebuffer->setPhysicalSize(c.width, c.height), kZResultOK);
    const uint32_t tiles = uint32_t((c.lastColumn + 1) * (c.lastRow + 1));
    Bits ctl = control();
    run(ctl, 0, tiles);
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits()), 0, 0, int64_t(c.width), int64_t(c.height)),
              kZResultOK);
    EXPECT_EQ(pixel(int64_t(c.width) - 1, int64_t(c.height) - 1), kWhitePixel);
    ASSERT_NE(m_decoder->tileState(c.lastColumn, c.lastRow), nullptr);
    EXPECT_EQ(m_decoder->tileState(c.lastColumn, c.lastRow)->serial, 2u);
    EXPECT_EQ(m_decoder->tileState(c.lastColumn + 1, c.lastRow), nullptr);
    EXPECT_EQ(m_decoder->tileState(c.lastColumn, c.lastRow + 1), nullptr);
    EXPECT_EQ(m_decoder->tileState(-1, c.lastRow), nullptr);
    EXPECT_EQ(m_decoder->tileState(0, -1), nullptr);
    SetUp();
  }
}

// Runs of more than 16,400 tiles take the three-byte form.
TEST_F(HVDecoderMVSTest, ThreeByteRunsCoverTheirTiles) {
  open(kZBitmapFormatRGBA32, 1024, 1032);  // 128 x 129 tiles
  constexpr uint32_t kTiles = 128 * 129;
  Bits ctl = control();
  run(ctl, 0, kTiles - 1);
  run(ctl, 3, 1);
  Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});  // all black
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 1024, 1032), kZResultOK);
  EXPECT_EQ(pixel(1015, 1031), kWhitePixel);
  EXPECT_EQ(pixel(1016, 1024), (Pixel{0, 0, 0, 255}));
}

// The data offset is a 24-bit field: control streams of more than 250
// bytes, and of more than 64 KiB, still find their data.
TEST_F(HVDecoderMVSTest, DataOffsetTakesAllThreeBytes) {
  for (size_t padding : {300u, 70000u}) {
    SCOPED_TRACE(padding);
    SetUp();
    whiteOut();
    Bits ctl = control();
    run(ctl, 3, 1);
    ctl.bytes(std::vector<uint8_t>(padding, 0xFF));  // never read
    Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> packet = fullPacket(0, 0, ctl, d);
    ASSERT_NE(padding > 65536 ? packet[3] : packet[4], 0);
    ASSERT_EQ(decode(packet, 0, 0, 8, 8), kZResultOK);
    EXPECT_EQ(pixel(0, 0), (Pixel{0, 0, 0, 255}));
  }
}

// Framebuffers of 16-bit pixels take the tiles too, in their own order.
TEST_F(HVDecoderMVSTest, SixteenBitFramebuffers) {
  struct Case {
    int32_t format;
    uint16_t white, colour2;
  } cases[] = {{kZBitmapFormatRGB555, 0x7FFF, (22 << 10) | (26 << 5) | 31},
               {kZBitmapFormatRGB565, 0xFFFF, (22 << 11) | (53 << 5) | 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    open(c.format, 16, 8);
    Bits ctl = control();
    run(ctl, 0, 1);
    run(ctl, 4, 1);
    // Current colours, no row flags, every mask bit clear: all colour2.
    Bits d = Bits().put(3, 2).put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 16, 8), kZResultOK);
    uint16_t first, second;
    std::memcpy(&first, m_framebuffer->bitmap()->rowPointer(7) + 2 * 7, 2);
    std::memcpy(&second, m_framebuffer->bitmap()->rowPointer(7) + 2 * 15, 2);
    EXPECT_EQ(first, c.white);
    EXPECT_EQ(second, c.colour2);
  }
}

// A partial update repeats copies from the left and from above while
// their sources still hold what was copied, from the rows they came from.
TEST_F(HVDecoderMVSTest, RepeatCopyRestoresTheCopiedBlock) {
  open(kZBitmapFormatRGBA32, 16, 16);
  Bits ctl = control();
  run(ctl, 0, 1);
  run(ctl, 1, 1);  // (1, 0) copies (0, 0)
  run(ctl, 0, 1);
  run(ctl, 2, 1);  // (1, 1) copies (1, 0)
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits()), 0, 0, 16, 16), kZResultOK);
  const uint32_t black = 0xFF000000;
  m_framebuffer->fillRectColor(&black, {{8, 8}, {8, 1}});
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 8, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 8), kWhitePixel);
  EXPECT_EQ(pixel(8, 15), kWhitePixel);
  // Tile (0, 0) drawn again: the copy from the left lapses.
  Bits mask = control();
  run(mask, 3, 1);
  ASSERT_EQ(decode(fullPacket(0, 0, mask, Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0})),
                   0, 0, 8, 8),
            kZResultOK);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 0), kWhitePixel);
}

// A tile drawn in the packet that also drew tile 0 copied nothing: a
// partial update's repeat leaves it alone.
TEST_F(HVDecoderMVSTest, RepeatCopyOfADrawnTileDoesNothing) {
  Bits ctl = control();
  run(ctl, 0, 1);
  run(ctl, 3, 1);
  Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 16, 8), kZResultOK);
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 0, 8, 8), kZResultOK);
  EXPECT_EQ(pixel(8, 0), (Pixel{0, 0, 0, 255}));
}

// The end byte of a full update is only checked for the log.
TEST_F(HVDecoderMVSTest, WrongEndByteIsLoggedOnly) {
  auto endLines = [](const ZLogCapture& log) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.rfind("EOS marker", 0) == 0;
    return n;
  };
  Bits ctl = control();
  run(ctl, 0, 1);
  {
    ZLogCapture log;
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits()), 0, 0, 8, 8), kZResultOK);
    EXPECT_EQ(endLines(log), 0);
  }
  ZLogCapture log;
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, Bits().put(0x6C, 8), false), 0, 0, 8, 8), kZResultOK);
  EXPECT_EQ(endLines(log), 1);
}

// Colours a tile gives itself: 8-bit Y and 6-bit Cb and Cr.
TEST_F(HVDecoderMVSTest, ExplicitColoursConvertFromYCbCr) {
  struct Case {
    uint32_t y, cb, cr;
    Pixel expected;
  } cases[] = {{128, 32, 32, kGrey}, {0, 50, 20, {0, 10, 128, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << " " << c.cb << " " << c.cr);
    Bits ctl = control();
    run(ctl, 4, 1);
    Bits d = Bits().put(0, 2).put(c.y, 8).put(c.cb, 6).put(c.cr, 6);  // a new flat colour
    ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 8, 8), kZResultOK);
    EXPECT_EQ(pixel(0, 0), c.expected);
    EXPECT_EQ(pixel(7, 7), c.expected);
  }
  // The next tile of the packet takes the same colour again.
  Bits ctl = control();
  run(ctl, 4, 2);
  Bits d = Bits().put(0, 2).put(0, 8).put(50, 6).put(20, 6).put(1, 2);
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 16, 8), kZResultOK);
  EXPECT_EQ(pixel(15, 7), (Pixel{0, 10, 128, 255}));
}

// Tiles of a last row one pixel high repeat their copies too.
TEST_F(HVDecoderMVSTest, RepeatCopyInAPartialLastRow) {
  open(kZBitmapFormatRGBA32, 16, 9);
  Bits ctl = control();
  run(ctl, 0, 2);
  run(ctl, 3, 1);
  run(ctl, 1, 1);  // (1, 1) copies (0, 1)
  Bits d = Bits().put(0, 8).bytes({0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(decode(fullPacket(0, 0, ctl, d), 0, 0, 16, 9), kZResultOK);
  const Pixel black{0, 0, 0, 255};
  EXPECT_EQ(pixel(8, 8), black);
  const uint32_t white = 0xFFFFFFFF;
  m_framebuffer->fillRectColor(&white, {{8, 8}, {8, 1}});
  ASSERT_EQ(decode(partialPacket(0, 0, Bits().put(2, 2)), 8, 8, 8, 1), kZResultOK);
  EXPECT_EQ(pixel(8, 8), black);
}

TEST_F(HVDecoderMVSTest, IgnoresNegativePositionsAndRefusesOtherFormats) {
  Bits white = control();
  run(white, 0, 1);
  EXPECT_EQ(decode(fullPacket(0, 0, white, Bits()), -8, 0, 8, 8), kZResultOK);
  EXPECT_EQ(decode(fullPacket(0, 0, white, Bits()), 0, -8, 8, 8), kZResultOK);
  EXPECT_EQ(decode(fullPacket(0, 0, white, Bits()), -1, 0, 8, 8), kZResultOK);
  EXPECT_EQ(decode(fullPacket(0, 0, white, Bits()), 0, -1, 8, 8), kZResultOK);
  EXPECT_EQ(m_decoder->packetSerial(), 0u);
  ZSmartPtr<HVPLayer> bare(new HVPLayer);
  const std::vector<uint8_t> packet = fullPacket(0, 0, white, Bits());
  EXPECT_EQ(m_decoder->decode(packet.data(), packet.size(), bare, 0, 0, 8, 8), kZResultFail);
  // A framebuffer without a pixel format yet.
  ZSmartPtr<RFBFramebuffer> unformatted(new RFBFramebuffer(0));
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, unformatted);
  EXPECT_EQ(m_decoder->decode(packet.data(), packet.size(), layer, 0, 0, 8, 8), kZResultFail);
}

}  // namespace
