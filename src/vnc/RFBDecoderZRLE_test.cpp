// ZRLE and ZlibHex: every tile kind at each depth, compared with the same
// picture put as raw pixels, and malformed tiles refused.
#include "vnc/RFBDecoderZRLE.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "vnc/RFBDecoderTesting_test.h"
#include "vnc/RFBDecoderZlibHex.h"

namespace {

uint32_t colour(int bpp, int i) {
  const uint32_t v = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  return bpp == 8 ? v >> 24 : bpp == 16 ? v >> 16 : v >> 8;
}

// ZRLE's CPIXEL: 3 bytes for the 32-bit format.
std::string cpixel(int bpp, uint32_t v) {
  return bpp == 32 ? rfbTestPixel(32, v).substr(0, 3) : rfbTestPixel(bpp, v);
}

std::string runLength(uint64_t n) {
  std::string s;
  for (n -= 1; n >= 255; n -= 255) s.push_back('\xFF');
  s.push_back(static_cast<char>(n));
  return s;
}

std::string zrle(RFBTestDeflater& z, const std::string& tiles) {
  std::string c = z.compress(tiles);
  return be32(static_cast<uint32_t>(c.size())) + c;
}

// 32 bits twice: red at shift 0, and at shift 16 over a B, G, R, A
// framebuffer, as sessions ask for it.
TEST(RFBDecoderZRLETest, EveryTileKindAtEachDepth) {
  for (auto [bpp, bgra] : {std::pair{8, false}, {16, false}, {32, false}, {32, true}}) {
    SCOPED_TRACE(bgra ? "32 bits, red at shift 16" : std::to_string(bpp) + " bits");
    ZSmartPtr<RFBDecoderZRLE> d = new RFBDecoderZRLE;
    RFBDecoderRig rig(d, bpp, 200, 140, bgra);
    RFBTestGrid g(bpp, 200, 140);
    g.bgra = bgra;
    RFBTestDeflater z;
    // 65x64: tiles 64x64 (solid) and 1x64 (raw).
    std::string t = "\x01" + cpixel(bpp, colour(bpp, 1));
    g.fill(0, 0, 64, 64, colour(bpp, 1));
    t += std::string(1, '\0');
    for (int j = 0; j < 64; ++j) {
      g.at(64, j) = colour(bpp, 10 + j);
      t += cpixel(bpp, g.at(64, j));
    }
    ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 0, 65, 64), kZResultOK) << bpp;
    // Packed palettes: 2 colours 9 wide (2 bytes a row), 3 colours, 17 colours.
    t.clear();
    t += std::string(1, 2) + cpixel(bpp, colour(bpp, 2)) + cpixel(bpp, colour(bpp, 3));
    for (int j = 0; j < 3; ++j) {
      uint16_t bits = 0;
      for (int i = 0; i < 9; ++i) {
        const int index = (i + j) % 2;
        g.at(70 + i, j) = colour(bpp, 2 + index);
        bits |= static_cast<uint16_t>(index << (15 - i));
      }
      t += be16(bits);
    }
    ASSERT_EQ(rig.decode(d, zrle(z, t), 70, 0, 9, 3), kZResultOK) << bpp;
    t = std::string(1, 3);
    for (int k = 0; k < 3; ++k) t += cpixel(bpp, colour(bpp, 20 + k));
    for (int j = 0; j < 2; ++j) {
      uint8_t bits = 0;
      for (int i = 0; i < 3; ++i) {
        const int index = (i + j) % 3;
        g.at(80 + i, j) = colour(bpp, 20 + index);
        bits |= static_cast<uint8_t>(index << (6 - 2 * i));
      }
      t.push_back(static_cast<char>(bits));
    }
    ASSERT_EQ(rig.decode(d, zrle(z, t), 80, 0, 3, 2), kZResultOK) << bpp;
    t = std::string(1, 17);
    for (int k = 0; k < 17; ++k) t += cpixel(bpp, colour(bpp, 30 + k));
    for (int i = 0; i < 20; ++i) {
      g.at(90 + i, 0) = colour(bpp, 30 + i % 17);
      t.push_back(static_cast<char>(i % 17));
    }
    ASSERT_EQ(rig.decode(d, zrle(z, t), 90, 0, 20, 1), kZResultOK) << bpp;
    // Plain RLE over one 64x3 tile.
    t = std::string(1, '\x80');
    const uint32_t runs[3] = {colour(bpp, 40), colour(bpp, 41), colour(bpp, 42)};
    const int lengths[3] = {56, 100, 36};
    int at = 0;
    for (int k = 0; k < 3; ++k) {
      t += cpixel(bpp, runs[k]) + runLength(static_cast<uint64_t>(lengths[k]));
      for (int n = 0; n < lengths[k]; ++n, ++at) g.at(at % 64, 70 + at / 64) = runs[k];
    }
    ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 70, 64, 3), kZResultOK) << bpp;
    // A run of 256 pixels is coded 255, 0.
    EXPECT_EQ(runLength(256), std::string("\xFF\x00", 2));
    EXPECT_EQ(runLength(255), std::string("\xFE", 1));
    t = std::string(1, '\x80') + cpixel(bpp, colour(bpp, 43)) + runLength(256) + "\x01" +
        cpixel(bpp, colour(bpp, 44));
    g.fill(0, 80, 64, 4, colour(bpp, 43));
    g.fill(64, 80, 1, 4, colour(bpp, 44));
    ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 80, 65, 4), kZResultOK) << bpp;
    // Palette RLE: single pixels and runs; 129 is a one-entry palette.
    t = std::string(1, static_cast<char>(130)) + cpixel(bpp, colour(bpp, 50)) +
        cpixel(bpp, colour(bpp, 51));
    t += std::string(1, 1) + std::string(1, '\x80') + runLength(5) + std::string(1, 0);
    g.at(120, 0) = colour(bpp, 51);
    g.fill(121, 0, 5, 1, colour(bpp, 50));
    g.at(126, 0) = colour(bpp, 50);
    ASSERT_EQ(rig.decode(d, zrle(z, t), 120, 0, 7, 1), kZResultOK) << bpp;
    t = std::string(1, static_cast<char>(129)) + cpixel(bpp, colour(bpp, 52)) + "\x80" +
        runLength(8);
    g.fill(130, 0, 4, 2, colour(bpp, 52));
    ASSERT_EQ(rig.decode(d, zrle(z, t), 130, 0, 4, 2), kZResultOK) << bpp;
    // A tile can inflate to more than 4 bytes a pixel: 1x2 in two colours
    // is 1 + 2 x 3 + 2 bytes at 32 bits.
    t = std::string(1, 2) + cpixel(bpp, colour(bpp, 60)) + cpixel(bpp, colour(bpp, 61)) +
        std::string(1, '\0') + "\x80";
    g.at(140, 0) = colour(bpp, 60);
    g.at(140, 1) = colour(bpp, 61);
    ASSERT_EQ(rig.decode(d, zrle(z, t), 140, 0, 1, 2), kZResultOK) << bpp;
    // A raw tile followed by another tile of the same rectangle.
    t = std::string(1, '\0');
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 64; ++i) {
        g.at(i, 100 + j) = colour(bpp, 70 + (i + j) % 9);
        t += cpixel(bpp, g.at(i, 100 + j));
      }
    t += "\x01" + cpixel(bpp, colour(bpp, 80));
    g.fill(64, 100, 1, 2, colour(bpp, 80));
    ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 100, 65, 2), kZResultOK) << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// The bound on inflated bytes grows with the rectangle; past the network
// source's largest buffer it must not refuse a rectangle whose tiles are
// small. 16384x5504 is a screen the framebuffer accepts.
TEST(RFBDecoderZRLETest, ScreenSizedRectangleOfSmallTiles) {
  constexpr int64_t kW = 16384, kH = 5504;
  ZSmartPtr<RFBDecoderZRLE> d = new RFBDecoderZRLE;
  RFBDecoderRig rig(d, 16, kW, kH);
  const uint32_t blue = 0x001F, red = 0xF800;
  std::string t;
  for (int64_t ty = 0; ty < kH; ty += 64)
    for (int64_t tx = 0; tx < kW; tx += 64)
      t += "\x01" + cpixel(16, (tx / 64 + ty / 64) % 2 ? red : blue);
  RFBTestDeflater z;
  ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 0, kW, kH), kZResultOK);
  const auto stored = [&](int64_t x, int64_t y) {
    uint16_t v;
    std::memcpy(&v, rig.fb->pixels() + y * rig.fb->rowBytes() + 2 * x, 2);
    return v;
  };
  EXPECT_EQ(stored(0, 0), blue);
  EXPECT_EQ(stored(64, 0), red);
  EXPECT_EQ(stored(kW - 1, kH - 1), ((kW - 1) / 64 + (kH - 1) / 64) % 2 ? red : blue);
}

// The largest tiles the encoding allows: 127-colour palettes whose every
// pixel is a run of one written the long way. Both tiles are inflated in
// full, the next rectangle of the stream decodes, and the room taken stays
// small for a small rectangle.
TEST(RFBDecoderZRLETest, LargestTilesAreInflatedWhole) {
  ZSmartPtr<RFBDecoderZRLE> d = new RFBDecoderZRLE;
  RFBDecoderRig rig(d, 8, 70, 4);
  RFBTestGrid g(8, 70, 4);
  std::string t;
  for (int tile = 0; tile < 2; ++tile) {
    t += std::string(1, static_cast<char>(128 + 127));
    for (int k = 0; k < 127; ++k) t += cpixel(8, static_cast<uint32_t>(k * 2));
    const int width = tile == 0 ? 64 : 1;
    for (int i = 0; i < width; ++i) {
      const int index = (i * 5 + tile) % 127;
      t += std::string{static_cast<char>(0x80 | index), '\0'};
      g.at(tile * 64 + i, 0) = static_cast<uint32_t>(index * 2);
    }
  }
  RFBTestDeflater z;
  ASSERT_EQ(rig.decode(d, zrle(z, t), 0, 0, 65, 1), kZResultOK);
  g.fill(0, 2, 3, 2, 0x5A);
  ASSERT_EQ(rig.decode(d, zrle(z, "\x01" + cpixel(8, 0x5A)), 0, 2, 3, 2), kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  EXPECT_LT(rig.source->zlibBufferSize(), size_t{1} << 20);
}

TEST(RFBDecoderZRLETest, MalformedTilesAreRefused) {
  const auto tile = [](const std::string& t) {
    RFBTestDeflater z;
    return zrle(z, t);
  };
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t x, y, w, h;
  } cases[] = {
      {"run longer than the tile", tile("\x80" + cpixel(32, 1) + runLength(17)), 0, 0, 4, 4},
      {"run of 255-byte chains", tile("\x80" + cpixel(32, 1) + std::string(300, '\xFF') + "\x01"),
       0, 0, 4, 4},
      {"palette run longer than the tile",
       tile(std::string("\x81", 1) + cpixel(32, 1) + "\x80" + runLength(20)), 0, 0, 4, 4},
      {"raw tile cut short", tile(std::string(1, '\0') + std::string(5, 'a')), 0, 0, 4, 4},
      {"no data for the second tile", tile("\x01" + cpixel(32, 1)), 0, 0, 65, 1},
      {"second run past the tile",
       tile("\x80" + cpixel(32, 1) + runLength(8) + cpixel(32, 2) + runLength(12)), 0, 0, 4, 4},
      {"run colour missing", tile("\x80" + cpixel(32, 1) + runLength(3)), 0, 0, 4, 4},
      {"run length missing", tile("\x80" + cpixel(32, 1)), 0, 0, 4, 4},
      {"palette index missing",
       tile(std::string("\x81", 1) + cpixel(32, 1) + "\x80" + runLength(3)), 0, 0, 4, 4},
      {"palette cut short", tile(std::string("\x05", 1) + cpixel(32, 1) + cpixel(32, 2)), 0, 0,
       4, 4},
      {"packed indices cut short", tile(std::string("\x02", 1) + cpixel(32, 1) + cpixel(32, 2)),
       0, 0, 4, 4},
      {"rectangle outside", tile("\x01" + cpixel(32, 1)), 76, 0, 8, 1},
      // Indices past the tile's palette: 3 colours in 2 bits, the last
      // pixel at index 3; 2 colours in palette RLE, a pixel and a run at 5.
      {"packed index past the palette",
       tile(std::string("\x03", 1) + cpixel(32, 1) + cpixel(32, 2) + cpixel(32, 3) +
            std::string("\x00\x00\x00\x03", 4)),
       0, 0, 4, 4},
      {"palette RLE index past the palette",
       tile(std::string("\x82", 1) + cpixel(32, 1) + cpixel(32, 2) + "\x05" +
            std::string(15, '\0')),
       0, 0, 4, 4},
      {"palette RLE run index past the palette",
       tile(std::string("\x82", 1) + cpixel(32, 1) + cpixel(32, 2) + "\x85" + runLength(16)),
       0, 0, 4, 4},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderZRLE> d = new RFBDecoderZRLE;
    RFBDecoderRig rig(d, 32, 80, 8);
    // Whatever an earlier rectangle left past the inflated bytes (here solid
    // tile markers) is never read as tile data.
    std::memset(rig.source->zlibBuffer(), 1, rig.source->zlibBufferSize());
    EXPECT_EQ(rig.decode(d, c.bytes, c.x, c.y, c.w, c.h), kZResultFBInvalidMessageFormat)
        << c.name;
  }
  // Damaged compressed data is a zlib failure, and so is none at all.
  ZSmartPtr<RFBDecoderZRLE> d = new RFBDecoderZRLE;
  RFBDecoderRig rig(d, 32, 64, 8);
  EXPECT_EQ(rig.decode(d, be32(4) + "\xFF\xFF\xFF\xFF", 0, 0, 4, 4), kZResultZLibError);
  ZSmartPtr<RFBDecoderZRLE> empty = new RFBDecoderZRLE;
  RFBDecoderRig emptyRig(empty, 32, 64, 8);
  EXPECT_EQ(emptyRig.decode(empty, be32(0), 0, 0, 4, 4), kZResultZLibError);
}

TEST(RFBDecoderZlibHexTest, CompressedAndPlainTiles) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderZlibHex> d = new RFBDecoderZlibHex;
    RFBDecoderRig rig(d, bpp, 48, 20);
    RFBTestGrid g(bpp, 48, 20);
    RFBTestDeflater rawStream, tileStream;
    auto compressedTile = [](RFBTestDeflater& z, const std::string& body) {
      std::string c = z.compress(body);
      return be16(static_cast<uint32_t>(c.size())) + c;
    };
    // Tiles of a 48x16 rectangle: compressed raw, compressed Hextile twice
    // (sharing the tile stream), then a plain Hextile tile.
    std::string s;
    RFBTestGrid raw(bpp, 16, 16);
    for (int i = 0; i < 256; ++i) raw.px[static_cast<size_t>(i)] = colour(bpp, i % 13);
    s += std::string(1, 0x20) + compressedTile(rawStream, raw.bytes(0, 0, 16, 16));
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) g.at(i, j) = raw.at(i, j);
    const uint32_t bg = colour(bpp, 20), fg = colour(bpp, 21);
    s += std::string(1, 0x40 | 2 | 4 | 8) +
         compressedTile(tileStream, rfbTestPixel(bpp, bg) + rfbTestPixel(bpp, fg) + "\x01" +
                                        std::string{0x11, 0x22});
    g.fill(16, 0, 16, 16, bg);
    g.fill(17, 1, 3, 3, fg);
    s += std::string(1, 0x40 | 8) + compressedTile(tileStream, std::string{1, 0x00, 0x00});
    g.fill(32, 0, 16, 16, bg);
    g.at(32, 0) = fg;
    ASSERT_EQ(rig.decode(d, s, 0, 0, 48, 16), kZResultOK) << bpp;
    // Bits 0 and 5 together: an uncompressed raw tile.
    RFBTestGrid small(bpp, 2, 2);
    small.px = {colour(bpp, 30), colour(bpp, 31), colour(bpp, 32), colour(bpp, 33)};
    std::string t = std::string(1, 0x21) + small.bytes(0, 0, 2, 2);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) g.at(i, 17 + j) = small.at(i, j);
    ASSERT_EQ(rig.decode(d, t, 0, 17, 2, 2), kZResultOK) << bpp;
    // A plain tile keeps the decoder's own background.
    ASSERT_EQ(rig.decode(d, std::string(1, '\0'), 10, 17, 3, 3), kZResultOK) << bpp;
    g.fill(10, 17, 3, 3, bg);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// A rectangle cut short anywhere on the wire fails with the read's own
// failure (here the end of the stream), never as a success.
TEST(RFBDecoderZlibHexTest, TruncatedRectanglesFailWithTheReadFailure) {
  RFBTestDeflater rawStream, tileStream;
  const auto compressedTile = [](RFBTestDeflater& z, const std::string& body) {
    std::string c = z.compress(body);
    return be16(static_cast<uint32_t>(c.size())) + c;
  };
  // Four 16x2 tiles: compressed raw, compressed Hextile, plain Hextile, raw.
  const std::string bytes =
      std::string(1, 0x20) + compressedTile(rawStream, std::string(16 * 2 * 2, '\x21')) +
      std::string(1, 0x40 | 2) + compressedTile(tileStream, "\x31\x32") +
      std::string(1, 2 | 8) + "\x41\x42\x01\x11\x22" + std::string(1, 1) +
      std::string(16 * 2 * 2, '\x51');
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    ZSmartPtr<RFBDecoderZlibHex> d = new RFBDecoderZlibHex;
    RFBDecoderRig rig(d, 16, 64, 2);
    if (cut > 0) rig.wire->push(bytes.substr(0, cut));
    rig.wire->finish();
    const ZResult r = d->decodeRect(rfbTestFormat(16), 0, 0, 64, 2);
    EXPECT_EQ(r, cut < bytes.size() ? kZResultEOF : kZResultOK) << "cut after " << cut;
  }
  // A plain Hextile tile cut short as the rectangle's last.
  const std::string plain = std::string(1, 2 | 8) + "\x41\x42\x01\x11";
  ZSmartPtr<RFBDecoderZlibHex> d = new RFBDecoderZlibHex;
  RFBDecoderRig rig(d, 16, 16, 2);
  rig.wire->push(plain);
  rig.wire->finish();
  EXPECT_EQ(d->decodeRect(rfbTestFormat(16), 0, 0, 16, 2), kZResultEOF);
}

TEST(RFBDecoderZlibHexTest, ShortInflatedTilesAreRefused) {
  struct Case {
    const char* name;
    uint8_t subencoding;
    std::string body;
  } cases[] = {
      {"raw tile short of pixels", 0x20, std::string(10, 'a')},
      {"Hextile body missing its background", 0x40 | 2, std::string(2, 'a')},
      {"Hextile body missing its foreground", 0x40 | 2 | 4, std::string(4, 'a')},
      {"Hextile sub-rectangles missing", 0x40 | 8, std::string("\x05\x00\x00", 3)},
      // One byte short: nothing past the inflated bytes is taken for the rest.
      {"raw tile one byte short", 0x20, std::string(16 * 16 * 4 - 1, 'a')},
      {"Hextile sub-rectangle one byte short", 0x40 | 8, std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderZlibHex> d = new RFBDecoderZlibHex;
    RFBDecoderRig rig(d, 32, 16, 16);
    RFBTestDeflater z;
    std::string compressed = z.compress(c.body);
    EXPECT_EQ(rig.decode(d,
                         std::string(1, static_cast<char>(c.subencoding)) +
                             be16(static_cast<uint32_t>(compressed.size())) + compressed,
                         0, 0, 16, 16),
              kZResultFBInvalidMessageFormat)
        << c.name;
  }
  // Damaged compressed data, in either stream, is a zlib failure.
  for (const uint8_t subencoding : {0x20, 0x40}) {
    ZSmartPtr<RFBDecoderZlibHex> d = new RFBDecoderZlibHex;
    RFBDecoderRig rig(d, 32, 16, 16);
    const std::string damaged = std::string(1, static_cast<char>(subencoding)) + be16(4) +
                                "\xFF\xFF\xFF\xFF";
    EXPECT_EQ(rig.decode(d, damaged, 0, 0, 16, 16), kZResultZLibError) << int{subencoding};
  }
}

}  // namespace
