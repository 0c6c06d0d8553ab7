#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/TileCodecTesting.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

namespace {

using tiletest::Bits;
using Pixel = std::array<uint8_t, 4>;

// Packet pieces, field by field as the format lays them out.
Bits header(int quantFactor = -1, bool cacheReset = false) {
  Bits b;
  b.put(0, 1).put(quantFactor >= 0, 1).put(cacheReset, 1);
  if (quantFactor >= 0) b.put(uint32_t(quantFactor), 6);
  return b;
}
Bits& rect(Bits& b, uint32_t xTiles, uint32_t yTiles, uint32_t width, uint32_t height,
           uint32_t band = 1) {
  return b.put(0, 2).put(xTiles, 13).put(yTiles, 13).put(width, 16).put(height, 16).put(band - 1, 6);
}
// The end marker, then a spare byte: a block's last codes need eight bits
// to look at.
Bits& end(Bits& b) { return b.put(2, 2).put(0, 8); }
// A reset DCT tile with DC values only (band 1), standard tables.
Bits& dcTile(Bits& b, int y, int cb = 0, int cr = 0, bool writeBack = false) {
  b.put(7, 4).put(1, 1).put(writeBack, 1);
  const int values[3] = {y, cb, cr};
  for (int c = 0; c < 3; ++c) {
    const ZVSHuffman::RawTable& table = ZVSHuffman::kStandardTables[c == 0 ? 0 : 2];
    b.code(table, uint8_t(Bits::sizeOf(values[c]))).extra(values[c]);
  }
  return b;
}

class HVPZVSDecoderTest : public ::testing::Test {
 protected:
  void open(int32_t format, int32_t width, int32_t height) {
    m_framebuffer = new RFBFramebuffer(0);
    m_framebuffer->setInternalFormat(format);
    ASSERT_EQ(m_framebuffer->setPhysicalSize(1, 1), kZResultOK);
    HVGLFrameBufferLayer::create(m_layer, m_framebuffer);
    m_decoder = new HVPZVSDecoder;
    ZMutableMediaType::createVideo(m_type, kZMediaFormatZVS);
    m_type->setIntAttribute(kZMediaTypeWidth, width);
    m_type->setIntAttribute(kZMediaTypeHeight, height);
    ASSERT_EQ(m_decoder->acceptsType(m_type), kZResultOK);
    m_decoder->setLayer(m_layer);
  }

  ZResult decode(const Bits& bits) { return decodeBytes(bits.bytes()); }
  ZResult decodeBytes(const std::vector<uint8_t>& bytes) {
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, m_type, bytes.data(), bytes.size(), 0, nullptr, -1.0);
    return m_decoder->decode(sample);
  }

  Pixel pixel(int64_t x, int64_t y) {
    Pixel p;
    std::memcpy(p.data(), m_framebuffer->bitmap()->rowPointer(y) + 4 * x, 4);
    return p;
  }

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  ZSmartPtr<HVPZVSDecoder> m_decoder;
  ZSmartPtr<ZMutableMediaType> m_type;
};

TEST_F(HVPZVSDecoderTest, EmptyPacketSizesThePictureAndDrawsNothing) {
  open(kZBitmapFormatRGBA32, 40, 24);
  Bits b = header();
  EXPECT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(m_framebuffer->size().width, 40);
  EXPECT_EQ(m_framebuffer->size().height, 24);
  EXPECT_EQ(m_layer->rect().size.width, 40);
  EXPECT_FALSE(m_framebuffer->hasDirtyRect());
  EXPECT_TRUE(m_framebuffer->isValidated());
  // A rectangle without tiles needs no records, wherever it lies.
  Bits empty = header();
  rect(empty, 8191, 8191, 0, 65535);
  EXPECT_EQ(decode(end(empty)), kZResultOK);
  // The cap itself is a size a picture may have.
  for (auto [width, height] : {std::pair{16384, 8}, std::pair{8, 16384}}) {
    open(kZBitmapFormatRGBA32, width, height);
    Bits b = header();
    EXPECT_EQ(decode(end(b)), kZResultOK) << width << "x" << height;
    EXPECT_EQ(m_framebuffer->size().width, width);
    EXPECT_EQ(m_framebuffer->size().height, height);
  }
}

TEST_F(HVPZVSDecoderTest, FlatAndMaskTilesInBothByteOrders) {
  struct Case {
    int32_t format;
    Pixel red, colour0, colour1;
  } cases[] = {
      {kZBitmapFormatRGBA32, {255, 0, 0, 255}, {1, 2, 3, 255}, {4, 5, 6, 255}},
      {kZBitmapFormatBGRA32, {0, 0, 255, 255}, {3, 2, 1, 255}, {6, 5, 4, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    open(c.format, 40, 8);
    Bits b = header();
    rect(b, 0, 0, 40, 8);
    b.put(0, 4);                                        // black
    b.put(1, 4);                                        // white
    b.put(2, 4).bytes({255, 0, 0});                     // solid red
    b.put(3, 4).bytes({0x01, 0, 0, 0, 0, 0, 0, 0x80});  // mono mask
    b.put(4, 4).bytes({1, 2, 3, 4, 5, 6}).bytes({0x0F, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(decode(end(b)), kZResultOK);
    EXPECT_EQ(pixel(0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(8, 7), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(16, 3), c.red);
    // Bit 0 is the leftmost pixel.
    EXPECT_EQ(pixel(24, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(25, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(31, 7), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(32, 0), c.colour1);
    EXPECT_EQ(pixel(36, 0), c.colour0);
    EXPECT_EQ(pixel(32, 1), c.colour0);
    EXPECT_EQ(m_framebuffer->dirtyRect().size.width, 40);
    EXPECT_EQ(m_decoder->tileRecord(4, 0)->type, 4u);
  }
}

TEST_F(HVPZVSDecoderTest, EdgeTilesStopAtThePictureEdge) {
  open(kZBitmapFormatRGBA32, 12, 10);
  Bits b = header();
  rect(b, 0, 0, 12, 10);
  for (int i = 0; i < 3; ++i) b.put(0, 4);
  b.put(3, 4).bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(pixel(11, 9), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(8, 8), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(11, 7), (Pixel{0, 0, 0, 255}));
}

// A rectangle on the tile grid may reach past the picture inside its last
// tiles: fills, masks and DCT blocks stop at the picture's edge, also where
// the framebuffer has since grown past it.
TEST_F(HVPZVSDecoderTest, RectangleWiderThanThePictureIsClipped) {
  struct Case {
    const char* name;
    std::function<void(Bits&)> lastTile;
    Pixel last;
  } cases[] = {
      {"mask",
       [](Bits& b) { b.put(3, 4).bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); },
       {255, 255, 255, 255}},
      {"DCT", [](Bits& b) { dcTile(b, 0); }, {128, 128, 128, 255}},
      {"white", [](Bits& b) { b.put(1, 4); }, {255, 255, 255, 255}},
      {"solid", [](Bits& b) { b.put(2, 4).bytes({10, 20, 30}); }, {10, 20, 30, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(kZBitmapFormatRGBA32, 12, 10);
    Bits sizing = header();
    ASSERT_EQ(decode(end(sizing)), kZResultOK);
    ASSERT_EQ(m_framebuffer->setPhysicalSize(24, 24), kZResultOK);
    const uint32_t grey = 0xFF404040;
    m_framebuffer->fillRectColor(&grey, {{0, 0}, {24, 24}});
    Bits b = header();
    rect(b, 0, 0, 16, 16);
    for (int i = 0; i < 3; ++i) b.put(0, 4);
    c.lastTile(b);
    ASSERT_EQ(decode(end(b)), kZResultOK);
    EXPECT_EQ(pixel(8, 8), c.last);
    EXPECT_EQ(pixel(11, 9), c.last);
    EXPECT_EQ(pixel(11, 7), (Pixel{0, 0, 0, 255}));
    // Nothing of the rectangle's tiles past the 12x10 picture was drawn.
    int drawn = 0;
    for (int64_t y = 0; y < 16; ++y) {
      for (int64_t x = y < 10 ? 12 : 0; x < 16; ++x) drawn += pixel(x, y) != Pixel{64, 64, 64, 255};
    }
    EXPECT_EQ(drawn, 0);
  }
}

// A rectangle whose size is not a multiple of 8 ends inside its last
// tiles: the pixels past it keep what they had, except where those tiles
// repeat the whole 8x8 block to their left or above.
TEST_F(HVPZVSDecoderTest, PartialTilesStopAtTheRectangleEdge) {
  struct Case {
    const char* name;
    uint32_t width, height;  // of the picture; the rectangle is 12 by 12
    int64_t insideX, insideY, outsideX, outsideY;
    std::array<uint32_t, 4> tiles;  // of the rectangle, white or repeats of white
    Pixel outside;                  // past the rectangle afterwards
  } cases[] = {{"right", 24, 12, 11, 0, 12, 0, {1, 1, 1, 1}, {0, 0, 0, 255}},
               {"below", 12, 24, 0, 11, 0, 12, {1, 1, 1, 1}, {0, 0, 0, 255}},
               {"right, repeat left", 24, 12, 11, 0, 12, 0, {1, 5, 1, 5}, {255, 255, 255, 255}},
               {"below, repeat above", 12, 24, 0, 11, 0, 12, {1, 1, 6, 6}, {255, 255, 255, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(kZBitmapFormatRGBA32, int32_t(c.width), int32_t(c.height));
    Bits b = header();
    rect(b, 0, 0, c.width, c.height);
    for (int i = 0; i < 6; ++i) b.put(0, 4);
    rect(b, 0, 0, 12, 12);
    for (uint32_t type : c.tiles) b.put(type, 4);
    ASSERT_EQ(decode(end(b)), kZResultOK);
    EXPECT_EQ(pixel(c.insideX, c.insideY), (Pixel{255, 255, 255, 255}));
    // The four columns (or rows) past the rectangle, as far as it reaches.
    int other = 0;
    for (int64_t i = 0; i < 12; ++i) {
      for (int64_t j = 0; j < 4; ++j)
        other += pixel(c.outsideX ? c.outsideX + j : i, c.outsideY ? c.outsideY + j : i) !=
                 c.outside;
    }
    EXPECT_EQ(other, 0);
  }
}

TEST_F(HVPZVSDecoderTest, SkipRunsCrossRowsButNotRectangles) {
  open(kZBitmapFormatRGBA32, 24, 16);
  Bits b = header();
  rect(b, 0, 0, 24, 16);
  for (int i = 0; i < 6; ++i) b.put(0, 4);  // all black first
  rect(b, 0, 0, 24, 16);
  b.put(1, 4).put(1, 4);          // white, white
  b.put(10, 4).put(3, 16);        // skips (2,0), (0,1), (1,1)
  b.put(1, 4);                    // (2,1)
  rect(b, 0, 0, 8, 8).put(0, 4);  // a new rectangle reads its own tile
  ASSERT_EQ(decode(end(b)), kZResultOK);
  const Pixel black{0, 0, 0, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(pixel(0, 0), black);
  EXPECT_EQ(pixel(8, 0), white);
  EXPECT_EQ(pixel(16, 0), black);
  EXPECT_EQ(pixel(0, 8), black);
  EXPECT_EQ(pixel(8, 8), black);
  EXPECT_EQ(pixel(16, 8), white);
}

TEST_F(HVPZVSDecoderTest, RepeatsCopyPixelsAndRecords) {
  open(kZBitmapFormatRGBA32, 16, 16);
  Bits b = header(1);
  rect(b, 0, 0, 16, 16);
  dcTile(b, 40).put(5, 4);            // DCT, then repeat left
  b.put(6, 4).put(2, 4).bytes({9, 9, 9});  // repeat above, solid
  ASSERT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(pixel(9, 3), pixel(1, 3));
  EXPECT_EQ(pixel(1, 9), pixel(1, 3));
  EXPECT_EQ(m_decoder->tileRecord(1, 0)->type, 7u);
  EXPECT_EQ(m_decoder->tileRecord(0, 1)->type, 7u);
  EXPECT_EQ(m_decoder->tileRecord(1, 0)->coefficients[0][0], 40);
}

TEST_F(HVPZVSDecoderTest, DCTTileMatchesTheKernels) {
  open(kZBitmapFormatBGRA32, 8, 8);
  Bits b = header(4);
  rect(b, 0, 0, 8, 8);
  dcTile(b, 20, -3, 7);
  ASSERT_EQ(decode(end(b)), kZResultOK);

  struct alignas(16) {
    uint16_t luma[64], chroma[64];
    int16_t block[3][64] = {};
    int16_t planes[3][64];
    uint32_t pixels[64];
  } ref;
  ZVSHuffman::quantTables(4, ref.luma, ref.chroma);
  ref.block[0][0] = 20;
  ref.block[1][0] = -3;
  ref.block[2][0] = 7;
  const ZTileKernels& k = ZTileKernels::scalar();
  k.inverseDCT(ref.luma, ref.block[0], ref.planes[0], &ZTileKernels::idctConstants());
  k.inverseDCT(ref.chroma, ref.block[1], ref.planes[1], &ZTileKernels::idctConstants());
  k.inverseDCT(ref.chroma, ref.block[2], ref.planes[2], &ZTileKernels::idctConstants());
  k.colourToBGRA(&ref.planes[0][0], ref.pixels, &ZTileKernels::colourConstants());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      Pixel expected;
      std::memcpy(expected.data(), &ref.pixels[8 * y + x], 4);
      EXPECT_EQ(pixel(x, y), expected);
    }
}

TEST_F(HVPZVSDecoderTest, RefinementAddsBandsUpToTheEnd) {
  open(kZBitmapFormatRGBA32, 8, 8);
  const ZVSHuffman::RawTable& ac = ZVSHuffman::kStandardTables[1];
  const ZVSHuffman::RawTable& chromaAC = ZVSHuffman::kStandardTables[3];
  Bits b = header(1);
  rect(b, 0, 0, 8, 8, 10);
  b.put(7, 4).put(1, 1).put(0, 1);
  b.code(ZVSHuffman::kStandardTables[0], 4).extra(10).code(ac, 0);  // Y: DC 10, end of block
  for (int c = 1; c < 3; ++c) b.code(ZVSHuffman::kStandardTables[2], 0).code(chromaAC, 0);
  ASSERT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(m_decoder->tileRecord(0, 0)->endPosition, 10);

  // Band 64 from position 10: one coefficient at position 10, then EOB.
  Bits refine = header();
  rect(refine, 0, 0, 8, 8, 64).put(7, 4).put(0, 1).put(0, 1);
  refine.code(ac, 0x01).extra(1).code(ac, 0);
  refine.code(chromaAC, 0).code(chromaAC, 0);
  ASSERT_EQ(decode(end(refine)), kZResultOK);
  const ZVSTileRecord* record = m_decoder->tileRecord(0, 0);
  EXPECT_EQ(record->endPosition, 64);
  EXPECT_EQ(record->coefficients[0][ZVSHuffman::kOrder[10]], 1);
  EXPECT_EQ(record->coefficients[0][0], 10);

  // A further refinement decodes nothing and draws the same block.
  const Pixel before = pixel(3, 3);
  Bits again = header();
  rect(again, 0, 0, 8, 8, 64).put(7, 4).put(0, 1).put(0, 1);
  ASSERT_EQ(decode(end(again)), kZResultOK);
  EXPECT_EQ(pixel(3, 3), before);
}

// A refinement of band 1 from end position 0 (a tile never coded) reads
// no coefficient: the next tile's bits follow at once.
TEST_F(HVPZVSDecoderTest, RefinementOfBandOneFromPositionZeroReadsNothing) {
  open(kZBitmapFormatRGBA32, 16, 8);
  Bits b = header();
  rect(b, 0, 0, 16, 8, 1);
  b.put(7, 4).put(0, 1).put(0, 1);  // DCT, no reset, no write-back
  b.put(1, 4);                      // white
  ASSERT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(pixel(8, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(15, 7), (Pixel{255, 255, 255, 255}));
}

// Band 2: the DC and zigzag position 1, with no end of block needed.
TEST_F(HVPZVSDecoderTest, BandOfTwoReadsOneCoefficient) {
  open(kZBitmapFormatRGBA32, 8, 8);
  const ZVSHuffman::RawTable& ac = ZVSHuffman::kStandardTables[1];
  const ZVSHuffman::RawTable& chromaAC = ZVSHuffman::kStandardTables[3];
  Bits b = header(1);
  rect(b, 0, 0, 8, 8, 2).put(7, 4).put(1, 1).put(0, 1);
  b.code(ZVSHuffman::kStandardTables[0], 0).code(ac, 0x02).extra(-3);
  for (int c = 1; c < 3; ++c) b.code(ZVSHuffman::kStandardTables[2], 0).code(chromaAC, 0x01).extra(1);
  ASSERT_EQ(decode(end(b)), kZResultOK);
  const ZVSTileRecord* record = m_decoder->tileRecord(0, 0);
  EXPECT_EQ(record->endPosition, 2);
  EXPECT_EQ(record->coefficients[0][ZVSHuffman::kOrder[1]], -3);
  EXPECT_EQ(record->coefficients[2][ZVSHuffman::kOrder[1]], 1);
}

TEST_F(HVPZVSDecoderTest, CacheIndicesAndRing) {
  open(kZBitmapFormatRGBA32, 8, 8);
  // Nothing stored: index 0 is refused.
  Bits none = header(1, true);
  rect(none, 0, 0, 8, 8).put(8, 4).put(0, 16);
  {
    ZLogCapture log;
    EXPECT_EQ(decode(end(none)), kZResultFail);
    EXPECT_TRUE(log.contains("assert: bad index: 0, have 0."));
  }
  Bits store = header();
  dcTile(rect(store, 0, 0, 8, 8), 12);
  ASSERT_EQ(decode(end(store)), kZResultOK);
  EXPECT_EQ(m_decoder->cacheCount(), 1u);
  Bits use = header();
  rect(use, 0, 0, 8, 8).put(8, 4).put(0, 16);
  rect(use, 0, 0, 8, 8).put(8, 4).put(1, 16);  // index == count
  EXPECT_EQ(decode(end(use)), kZResultFail);
  EXPECT_EQ(m_decoder->tileRecord(0, 0)->type, 8u);
  EXPECT_EQ(m_decoder->writePosition(), 1);

  // The invalidate flag empties the ring: index 0 is refused again.
  Bits reset = header(-1, true);
  rect(reset, 0, 0, 8, 8).put(8, 4).put(0, 16);
  EXPECT_EQ(decode(end(reset)), kZResultFail);
  EXPECT_EQ(m_decoder->cacheCount(), 0u);
  EXPECT_EQ(m_decoder->writePosition(), 0);
}

// A block drawn from the cache takes the entry's end position and slot;
// a write-back goes to that slot, and a sync takes its end position back.
TEST_F(HVPZVSDecoderTest, CachedTilesCarryTheirSlotAndEndPosition) {
  open(kZBitmapFormatRGBA32, 8, 8);
  const ZVSHuffman::RawTable& ac = ZVSHuffman::kStandardTables[1];
  const ZVSHuffman::RawTable& chromaAC = ZVSHuffman::kStandardTables[3];
  auto packet = [&](uint32_t band, const std::function<void(Bits&)>& tile) {
    Bits b = header(1);
    rect(b, 0, 0, 8, 8, band);
    tile(b);
    return decode(end(b));
  };
  auto cached = [](uint32_t index) { return [index](Bits& b) { b.put(8, 4).put(index, 16); }; };
  // Refines one position with 1 (band 1), writing back or not.
  auto refine = [&](bool writeBack) {
    return [&, writeBack](Bits& b) {
      b.put(7, 4).put(0, 1).put(writeBack, 1).code(ac, 0x01).extra(1);
      b.code(chromaAC, 0).code(chromaAC, 0);
    };
  };
  // A reset tile: the luma DC, then end of block in each component.
  auto coded = [&](int y) {
    return [&, y](Bits& b) {
      b.put(7, 4).put(1, 1).put(0, 1);
      b.code(ZVSHuffman::kStandardTables[0], uint8_t(Bits::sizeOf(y))).extra(y).code(ac, 0);
      for (int c = 1; c < 3; ++c) b.code(ZVSHuffman::kStandardTables[2], 0).code(chromaAC, 0);
    };
  };
  ASSERT_EQ(packet(64, coded(10)), kZResultOK);  // slot 0, end 64
  const ZVSTileRecord* record = m_decoder->tileRecord(0, 0);
  ASSERT_EQ(packet(10, coded(30)), kZResultOK);  // slot 1, end 10
  ASSERT_EQ(packet(1, cached(0)), kZResultOK);
  EXPECT_EQ(record->endPosition, 64);
  EXPECT_EQ(record->coefficients[0][0], 10);
  ASSERT_EQ(packet(1, cached(1)), kZResultOK);
  EXPECT_EQ(record->endPosition, 10);
  EXPECT_EQ(record->cacheIndex, 1);
  ASSERT_EQ(packet(1, refine(true)), kZResultOK);  // slot 1 now ends at 11
  ASSERT_EQ(packet(1, refine(false)), kZResultOK);
  EXPECT_EQ(record->endPosition, 12);
  ASSERT_EQ(packet(1, [](Bits& b) { b.put(9, 4); }), kZResultOK);
  EXPECT_EQ(record->endPosition, 11);
  EXPECT_EQ(m_decoder->cacheCount(), 2u);
}

TEST_F(HVPZVSDecoderTest, RingWrapsAfterFiftyThousandBlocks) {
  open(kZBitmapFormatRGBA32, 2048, 200);
  Bits b = header(1);
  // 50,001 blocks in rectangles of at most 256 x 25 tiles.
  int remaining = 50001;
  while (remaining > 0) {
    const int rows = std::min(25, (remaining + 255) / 256);
    const int tiles = std::min(remaining, rows * 256);
    rect(b, 0, 0, 2048, uint32_t(rows * 8));
    for (int i = 0; i < rows * 256; ++i) {
      if (i < tiles)
        dcTile(b, 0);
      else
        b.put(0, 4);
    }
    remaining -= tiles;
  }
  ASSERT_EQ(decode(end(b)), kZResultOK);
  EXPECT_EQ(m_decoder->cacheCount(), 50000u);
  EXPECT_EQ(m_decoder->writePosition(), 1);
}

TEST_F(HVPZVSDecoderTest, GrowingFactorRescalesStoredBlocks) {
  struct Case {
    int from, to, divisor;
    bool cached;  // the tile is then drawn again from the cache
  } cases[] = {{2, 5, 2, false}, {2, 9, 4, false}, {5, 2, 1, false},
               {0, 5, 1, false},  // no factor before
               {2, 5, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.to) + (c.cached ? " cached" : ""));
    open(kZBitmapFormatRGBA32, 8, 8);
    Bits b = header(c.from);
    dcTile(rect(b, 0, 0, 8, 8), -101);
    if (c.cached) rect(b, 0, 0, 8, 8).put(8, 4).put(0, 16);
    ASSERT_EQ(decode(end(b)), kZResultOK);
    ASSERT_EQ(m_decoder->tileRecord(0, 0)->type, c.cached ? 8u : 7u);
    Bits change = header(c.to);
    ASSERT_EQ(decode(end(change)), kZResultOK);
    EXPECT_EQ(m_decoder->tileRecord(0, 0)->coefficients[0][0], -101 / c.divisor);
  }
}

Bits rectPacket(uint32_t xTiles, uint32_t yTiles, uint32_t width, uint32_t height,
                uint32_t tileType) {
  Bits b = header();
  rect(b, xTiles, yTiles, width, height).put(tileType, 4);
  return b;
}

Bits emptyPacket() {
  Bits b = header();
  return end(b);
}

TEST_F(HVPZVSDecoderTest, MalformedPacketsFail) {
  struct Case {
    const char* name;
    int32_t format, width, height;
    Bits packet;
    int32_t expected;
  } cases[] = {
      {"rectangle right of the grid", kZBitmapFormatRGBA32, 16, 16, rectPacket(2, 0, 8, 8, 0),
       kZResultFBInvalidMessageFormat},
      {"rectangle below the grid", kZBitmapFormatRGBA32, 16, 16, rectPacket(0, 1, 8, 9, 0),
       kZResultFBInvalidMessageFormat},
      {"largest position and size", kZBitmapFormatRGBA32, 16, 16,
       rectPacket(8191, 8191, 65535, 65535, 0), kZResultFBInvalidMessageFormat},
      {"16-bit framebuffer", kZBitmapFormatRGB565, 16, 16, emptyPacket(),
       kZResultFBUnsupportedColorDepth},
      {"picture wider than the cap", kZBitmapFormatRGBA32, 20000, 16, emptyPacket(),
       kZResultOverflow},
      {"picture one wider than the cap", kZBitmapFormatRGBA32, 16385, 8, emptyPacket(),
       kZResultOverflow},
      {"picture one taller than the cap", kZBitmapFormatRGBA32, 8, 16385, emptyPacket(),
       kZResultOverflow},
      {"negative picture size", kZBitmapFormatRGBA32, -8, 16, emptyPacket(), kZResultOverflow},
      {"large negative width", kZBitmapFormatRGBA32, -800, 16, emptyPacket(), kZResultOverflow},
      {"large negative height", kZBitmapFormatRGBA32, 16, -800, emptyPacket(), kZResultOverflow},
      {"repeat left in column 0", kZBitmapFormatRGBA32, 16, 16, rectPacket(0, 0, 8, 8, 5),
       kZResultFail},
      {"repeat above in row 0", kZBitmapFormatRGBA32, 16, 16, rectPacket(0, 0, 8, 8, 6),
       kZResultFail},
      {"unknown tile type", kZBitmapFormatRGBA32, 16, 16, rectPacket(0, 0, 8, 8, 11),
       kZResultFail},
      {"packet ends inside a rectangle", kZBitmapFormatRGBA32, 16, 16,
       Bits(header()).put(0, 2).put(0, 13), kZResultInsufficientData},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.format, c.width, c.height);
    EXPECT_EQ(int32_t(decode(c.packet)), c.expected);
    EXPECT_FALSE(m_framebuffer->hasDirtyRect());
  }
}

// A picture without pixels in one direction has nothing to draw: its
// packets succeed, a rectangle without tiles too, and one with tiles has
// no records to reach.
TEST_F(HVPZVSDecoderTest, EmptyPictureDrawsNothing) {
  for (auto [width, height] : {std::pair{0, 0}, std::pair{0, 16}, std::pair{16, 0}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    open(kZBitmapFormatRGBA32, width, height);
    EXPECT_EQ(decode(emptyPacket()), kZResultOK);
    EXPECT_TRUE(m_framebuffer->isValidated());
    EXPECT_EQ(m_framebuffer->size().width, width);
    EXPECT_EQ(m_framebuffer->size().height, height);
    Bits none = header(1);
    rect(none, 0, 0, 0, 16);
    EXPECT_EQ(decode(end(none)), kZResultOK);
    Bits tile = rectPacket(0, 0, 8, 8, 1);
    EXPECT_EQ(decode(end(tile)), kZResultFBInvalidMessageFormat);
  }
}

// Four tables as they travel: 17 count bytes, then 162 symbol bytes.
std::vector<uint8_t> standardTableBytes() {
  std::vector<uint8_t> out;
  for (const ZVSHuffman::RawTable& table : ZVSHuffman::kStandardTables) {
    out.insert(out.end(), table.counts, table.counts + ZVSHuffman::kCountBytes);
    std::vector<uint8_t> symbols(table.symbols, table.symbols + table.symbolCount);
    symbols.resize(ZVSHuffman::kReceivedSymbolBytes, 0);
    out.insert(out.end(), symbols.begin(), symbols.end());
  }
  return out;
}

// Tables that cannot be used, refused or cut short, fail the packet and
// leave the ones in use: a later DC tile still decodes with them.
TEST_F(HVPZVSDecoderTest, UnusableReceivedTablesKeepThePreviousOnes) {
  constexpr size_t kLumaDCSymbols = ZVSHuffman::kCountBytes;
  std::vector<uint8_t> refused = standardTableBytes();
  refused[kLumaDCSymbols + 11] = 16;  // a DC size above 15
  // The luma DC symbols in reverse, a usable table, then the packet ends.
  std::vector<uint8_t> cut = standardTableBytes();
  std::reverse(cut.begin() + kLumaDCSymbols, cut.begin() + kLumaDCSymbols + 12);
  cut.resize(kLumaDCSymbols + 12);
  struct Case {
    const char* name;
    Bits packet;
    int32_t expected;
  } cases[] = {
      {"DC symbol 16", Bits().put(4, 3).bytes(refused).put(2, 2), kZResultFail},
      {"cut short", Bits().put(4, 3).bytes(cut), kZResultInsufficientData},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(kZBitmapFormatRGBA32, 8, 8);
    EXPECT_EQ(int32_t(decode(c.packet)), c.expected);
    Bits b = header(1);
    dcTile(rect(b, 0, 0, 8, 8), 20);
    ASSERT_EQ(decode(end(b)), kZResultOK);
    EXPECT_EQ(m_decoder->tileRecord(0, 0)->coefficients[0][0], 20);
  }
}

// The picture's size was taken from the first packet; a framebuffer made
// smaller since cannot take the direct stores.
TEST_F(HVPZVSDecoderTest, FramebufferSmallerThanThePictureIsRefused) {
  struct Case {
    uint64_t width, height;
    int32_t expected;
  } cases[] = {{15, 16, kZResultFail}, {16, 15, kZResultFail}, {16, 16, kZResultOK},
               {24, 24, kZResultOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    open(kZBitmapFormatRGBA32, 16, 16);
    ASSERT_EQ(decode(emptyPacket()), kZResultOK);
    ASSERT_EQ(m_framebuffer->setPhysicalSize(c.width, c.height), kZResultOK);
    Bits b = header();
    rect(b, 0, 0, 16, 16);
    for (int i = 0; i < 4; ++i) b.put(1, 4);
    EXPECT_EQ(int32_t(decode(end(b))), c.expected);
  }
}

// A picture one pixel past a tile boundary has a column and a row of
// one-pixel tiles; any marker but 2 starts a rectangle.
TEST_F(HVPZVSDecoderTest, PartialTilesOfOnePixel) {
  for (uint32_t marker : {0u, 1u, 3u}) {
    SCOPED_TRACE(marker);
    open(kZBitmapFormatRGBA32, 9, 9);
    Bits b = header();
    b.put(marker, 2).put(0, 13).put(0, 13).put(9, 16).put(9, 16).put(0, 6);
    b.put(0, 4).put(0, 4).put(0, 4).put(1, 4);
    ASSERT_EQ(decode(end(b)), kZResultOK);
    EXPECT_EQ(pixel(8, 8), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(7, 8), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(m_decoder->tileRecord(1, 1)->type, 1u);
    EXPECT_EQ(m_decoder->tileRecord(2, 1), nullptr);
    EXPECT_EQ(m_decoder->tileRecord(1, 2), nullptr);
  }
}

TEST_F(HVPZVSDecoderTest, RegisteredAsAnHVPDecoder) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  bool found = false;
  const uint64_t n = factory->implementationCount(ZClassFactory::kCompareAddress,
                                                  HVPDecoder::kClassName);
  for (uint64_t i = 0; i < n; ++i) {
    ZSmartPtr<ZObject> object;
    factory->createImplementation(object, ZClassFactory::kCompareAddress,
                                  HVPDecoder::kClassName, i);
    if (zCast<HVPZVSDecoder>(object.get())) found = true;
  }
  EXPECT_TRUE(found);
  ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
  EXPECT_NE(zCast<MMediaDest>(static_cast<ZObject*>(decoder.get())), nullptr);
  ZSmartPtr<ZMediaType> pcm;
  ZMediaType::createPCM(pcm, 2, 48000, 16);
  EXPECT_EQ(decoder->setInputType(pcm), kZResultFail);
}

}  // namespace
