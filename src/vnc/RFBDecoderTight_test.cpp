// Tight: fills, the copy, palette and gradient filters on persistent
// streams, uncompressed small rectangles and JPEG, compared with the same
// picture put as raw pixels.
#include "vnc/RFBDecoderTight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "vnc/RFBDecoderTesting_test.h"

namespace {

// Gives a repeatable, scattered pixel value for index i, cut to 8, 16 or 24 bits. The 32-bit
// format gets only 24 so that its fourth byte is zero and tpixel() loses nothing by dropping it.
uint32_t colour(int bpp, int i) {
  const uint32_t v = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  return bpp == 8 ? v >> 24 : bpp == 16 ? v >> 16 : v >> 8;
}

// The counterpart of readCompactLength(), for lengths up to 4194303. For example 300 becomes 0xAC
// 0x02: the low seven bits, 0x2C, with the top bit set, then 300 >> 7.
std::string compact(uint64_t n) {
  std::string s(1, static_cast<char>(n & 0x7F));
  if (n > 0x7F) {
    s[0] = static_cast<char>(s[0] | 0x80);
    s.push_back(static_cast<char>(n >> 7 & 0x7F));
    if (n > 0x3FFF) {
      s[1] = static_cast<char>(s[1] | 0x80);
      s.push_back(static_cast<char>(n >> 14));
    }
  }
  return s;
}

// Tight's pixel on the wire: 3 bytes for the 32-bit format, else as is.
std::string tpixel(int bpp, uint32_t v) {
  // rfbTestPixel() puts the low byte first, so the three bytes kept are the low 24 bits.
  return bpp == 32 ? rfbTestPixel(32, v).substr(0, 3) : rfbTestPixel(bpp, v);
}

// Data under 12 bytes goes out as it is and does not pass through the deflater, just as the
// decoder leaves its stream alone. Feeding it to z would put the two sides out of step.
std::string compressed(RFBTestDeflater& z, const std::string& data) {
  if (data.size() < 12) return data;
  std::string c = z.compress(data);
  return compact(c.size()) + c;
}

TEST(RFBDecoderTightTest, CompactLengthsAndRectanglesLargerThanOneChunk) {
  // Checks the helper itself at 16384, the first length that needs three bytes.
  EXPECT_EQ(compact(16384), std::string("\x80\x80\x01", 3));
  ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
  RFBDecoderRig rig(d, 32, 400, 400);
  // Noise does not compress: more than one 409600-byte chunk of input, and
  // many batches of rows.
  RFBTestGrid g(32, 400, 400);
  std::string data;
  uint32_t seed = 1;
  for (int64_t j = 0; j < 400; ++j)
    for (int64_t i = 0; i < 400; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The shift leaves 24 bits. The same value goes into the expected grid and onto the wire.
      g.at(i, j) = seed >> 8;
      data += tpixel(32, g.at(i, j));
    }
  RFBTestDeflater z;
  std::string c = z.compress(data);
  // Guards the purpose of the test: 480000 bytes of pixels must still be longer than one chunk
  // after compression.
  ASSERT_GT(c.size(), RFBDecoderTight::kBudget);
  // A zero control byte means stream 0, no resets and no filter id, hence plain copied pixels.
  ASSERT_EQ(rig.decode(d, std::string(1, '\0') + compact(c.size()) + c, 0, 0, 400, 400),
            kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
}

// Draws a series of rectangles with one decoder per depth and records each in the same grid, so
// that a single comparison also shows a rectangle that spilled over its neighbours.
TEST(RFBDecoderTightTest, FillCopyAndPaletteAtEachDepth) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
    RFBDecoderRig rig(d, bpp, 40, 30);
    RFBTestGrid g(bpp, 40, 30);
    // One deflater for each decoder stream. They must live as long as the decoder, since later
    // output refers back to earlier data.
    RFBTestDeflater z[4];
    // Fill.
    g.fill(0, 0, 40, 30, colour(bpp, 1));
    ASSERT_EQ(rig.decode(d, "\x80" + tpixel(bpp, colour(bpp, 1)), 0, 0, 40, 30), kZResultOK);
    // Copy filter, 4x2 of at most 8 bytes a row-set in mode 8: uncompressed.
    auto copyRect = [&](int stream, int64_t x, int64_t y, int64_t w, int64_t h) {
      std::string data;
      for (int64_t j = y; j < y + h; ++j)
        for (int64_t i = x; i < x + w; ++i) {
          g.at(i, j) = colour(bpp, static_cast<int>(i * 3 + j * 5) % 11);
          data += tpixel(bpp, g.at(i, j));
        }
      // The stream number goes into bits 4 and 5. Bit 6 stays clear, so no filter id follows.
      return std::string(1, static_cast<char>(stream << 4)) + compressed(z[stream], data);
    };
    // At 8 bits these are 8 bytes and come raw; at 16 and 32 bits they are 16 and 24 bytes and go
    // through stream 0.
    ASSERT_EQ(rig.decode(d, copyRect(0, 1, 1, 4, 2), 1, 1, 4, 2), kZResultOK);
    // Two rectangles on stream 1 share the stream's state.
    ASSERT_EQ(rig.decode(d, copyRect(1, 5, 5, 20, 10), 5, 5, 20, 10), kZResultOK);
    // Only a deflater's first output has the zlib header, so this rectangle decodes only if the
    // decoder kept stream 1 from the one before.
    ASSERT_EQ(rig.decode(d, copyRect(1, 5, 15, 20, 10), 5, 15, 20, 10), kZResultOK);
    // 11 bytes in mode 8 still come uncompressed; 12 or more never do.
    ASSERT_EQ(rig.decode(d, copyRect(0, 28, 10, 11, 1), 28, 10, 11, 1), kZResultOK);
    // At 8 bits this is exactly 12 bytes, the smallest compressed size, and the first use of
    // stream 0 at that depth.
    ASSERT_EQ(rig.decode(d, copyRect(0, 28, 11, 12, 1), 28, 11, 12, 1), kZResultOK);
    // Two-colour palette, 10 wide: two bytes a row, bit 1 selects colour 1.
    {
      const uint32_t c0 = colour(bpp, 7), c1 = colour(bpp, 8);
      std::string data;
      for (int j = 0; j < 6; ++j) {
        uint16_t bits = 0;
        for (int i = 0; i < 10; ++i) {
          const bool one = (i + j) % 3 == 0;
          g.at(28 + i, 2 + j) = one ? c1 : c0;
          // Pixel 0 takes the top bit. In row 0 pixels 0, 3, 6 and 9 are set, which gives 0x9240,
          // sent as 0x92 0x40.
          if (one) bits |= static_cast<uint16_t>(0x8000 >> i);
        }
        data += be16(bits);
      }
      // Control 0x60 is stream 2 with a filter. The next two bytes are the palette filter's id and
      // a size of 1, meaning two colours. Six rows of two bytes make 12, just enough to be
      // compressed.
      std::string s = std::string(1, static_cast<char>(0x40 | 2 << 4)) + "\x01\x01" +
                      tpixel(bpp, c0) + tpixel(bpp, c1) + compressed(z[2], data);
      ASSERT_EQ(rig.decode(d, s, 28, 2, 10, 6), kZResultOK);
    }
    // 256-colour palette: one index byte a pixel.
    {
      // Size byte 0xFF stands for 256 colours, the largest palette, so every index byte is valid.
      std::string s = std::string(1, static_cast<char>(0x40 | 3 << 4)) + "\x01\xFF";
      for (int i = 0; i < 256; ++i) s += tpixel(bpp, colour(bpp, 100 + i));
      std::string data;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i) {
          const int index = (i * 37 + j * 101) % 256;
          g.at(30 + i, 20 + j) = colour(bpp, 100 + index);
          data.push_back(static_cast<char>(index));
        }
      ASSERT_EQ(rig.decode(d, s + compressed(z[3], data), 30, 20, 8, 4), kZResultOK);
    }
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
    // Control 0x0F ends every stream first: stream 1 starts afresh.
    z[1].reset();
    // 30 by 4 pixels are at least 120 bytes, so this rectangle is compressed at each depth and
    // does use the new stream.
    std::string again = copyRect(1, 0, 26, 30, 4);
    // Only the four reset bits are added; the stream number in the upper half stays 1.
    again[0] = static_cast<char>(again[0] | 0x0F);
    ASSERT_EQ(rig.decode(d, again, 0, 26, 30, 4), kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// The server's side of the gradient filter: residuals against the same
// prediction, computed on the expected components; the copy filter gives
// the same picture. 16-bit pixels are 5-6-5 or, over a 5-5-5 framebuffer,
// 5-5-5. Components wrap along the rows: residuals below zero and
// predictions beyond the component's range.
TEST(RFBDecoderTightTest, GradientFilterIn24And16Bits) {
  const struct Mode {
    int bpp;
    bool five;
  } modes[] = {{16, false}, {16, true}, {32, false}};
  for (const Mode& mode : modes) {
    const int bpp = mode.bpp;
    const bool five = mode.five;
    SCOPED_TRACE(std::to_string(bpp) + (five ? " 5-5-5" : ""));
    RFBTestGrid g(bpp, 300, 20);
    const int max[3] = {bpp == 32 ? 255 : 31, bpp == 32 ? 255 : five ? 31 : 63,
                        bpp == 32 ? 255 : 31};
    const int shift[3] = {five ? 10 : 11, 5, 0};
    auto comps = [&](uint32_t v, int c) {
      if (bpp == 32) return static_cast<int>(v >> (8 * c) & 255);
      return static_cast<int>(v >> shift[c] & static_cast<uint32_t>(max[c]));
    };
    // The % operator keeps the sign of a negative value, so m + 1 is added before the second one.
    // With m = 31, -3 becomes 29.
    const auto wrap = [](int v, int m) { return (v % (m + 1) + m + 1) % (m + 1); };
    for (int64_t j = 0; j < 20; ++j)
      for (int64_t i = 0; i < 300; ++i) {
        const int x = static_cast<int>(i), y = static_cast<int>(j);
        // Red falls along the row and crosses zero: at 8 bits, y = 0 and x = 299 give -255, which
        // wraps to 1. Such jumps make the differences wrap too.
        const int r = wrap(y * 9 - x * max[0] / 299, max[0]),
                  gg = wrap(y * max[1] / 19 - x * 5, max[1]), b = wrap(x + y * 7, max[2]);
        g.at(i, j) = bpp == 32 ? static_cast<uint32_t>(r | gg << 8 | b << 16)
                               : static_cast<uint32_t>(r << shift[0] | gg << 5 | b);
      }
    // The same picture twice: data holds the gradient's differences, copied the plain pixels.
    std::string data, copied;
    for (int64_t j = 0; j < 20; ++j)
      for (int64_t i = 0; i < 300; ++i) {
        copied += tpixel(bpp, g.at(i, j));
        int out[3];
        for (int c = 0; c < 3; ++c) {
          const int left = i > 0 ? comps(g.at(i - 1, j), c) : 0;
          const int up = j > 0 ? comps(g.at(i, j - 1), c) : 0;
          const int upLeft = i > 0 && j > 0 ? comps(g.at(i - 1, j - 1), c) : 0;
          const int predicted = std::clamp(left + up - upLeft, 0, max[c]);
          // The mask undoes the decoder's wrapping sum. A component of 4 predicted as 250 gives
          // -246 & 255, or 10, and the decoder gets 4 back from 250 + 10.
          out[c] = (comps(g.at(i, j), c) - predicted) & max[c];
        }
        if (bpp == 32)
          data += std::string{static_cast<char>(out[0]), static_cast<char>(out[1]),
                              static_cast<char>(out[2])};
        else
          data += rfbTestPixel(16,
                               static_cast<uint32_t>(out[0] << shift[0] | out[1] << 5 | out[2]));
      }
    ZSmartPtr<RFBFramebuffer> expected = rfbTestFramebuffer(bpp, 300, 20);
    // Set before the pixels are put, so that both pictures are made over a 5-5-5 framebuffer.
    if (five) expected->setInternalFormat(kZBitmapFormatRGB555);
    const std::string raw = g.bytes(0, 0, 300, 20);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    if (bpp == 16)
      expected->putPixels16(p, {{0, 0}, {300, 20}});
    else
      expected->putPixels32(p, {{0, 0}, {300, 20}});
    for (const bool gradient : {false, true}) {
      ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
      RFBDecoderRig rig(d, bpp, 300, 20);
      // Early enough although the decoder is already initialised, because decodeRect() asks for
      // the framebuffer's format at each rectangle.
      if (five) rig.fb->setInternalFormat(kZBitmapFormatRGB555);
      RFBTestDeflater z;
      const std::string c = z.compress(gradient ? data : copied);
      // The gradient case sends control 0x40, which is stream 0 with a filter, and filter id 2;
      // the copy case sends only a zero control byte.
      ASSERT_EQ(rig.decode(d, (gradient ? std::string("\x40\x02", 2) : std::string(1, '\0')) +
                                  compact(c.size()) + c,
                           0, 0, 300, 20),
                kZResultOK)
          << gradient;
      EXPECT_TRUE(rfbSamePicture(rig.fb, expected)) << gradient;
    }
  }
}

// A gradient rectangle as wide as the limit is drawn; each rectangle's
// first row predicts from zeros, not from the rectangle before.
TEST(RFBDecoderTightTest, GradientRowsStartAfreshInEachRectangle) {
  ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
  RFBDecoderRig rig(d, 32, 2048, 4);
  // Only the first residual is not zero: every pixel takes its colour.
  std::string data(2048 * 2 * 3, '\0');
  // The first pixel is predicted as zero and takes these values. Each later one is predicted from
  // its neighbours as the same colour and adds nothing.
  data[0] = 0x10, data[1] = 0x20, data[2] = 0x30;
  RFBTestDeflater z;
  // Both rectangles use one decoder and one stream. Had the first left its last row behind, the
  // second would start with red 0x10 + 0x10 = 0x20.
  for (uint16_t y : {0, 2}) {
    const std::string c = z.compress(data);
    ASSERT_EQ(rig.decode(d, std::string("\x40\x02", 2) + compact(c.size()) + c, 0, y, 2048, 2),
              kZResultOK)
        << y;
  }
  // The low byte is red, so 0x302010 stands for the components 0x10, 0x20, 0x30 sent above.
  RFBTestGrid g(32, 2048, 4, 0x302010);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
}

TEST(RFBDecoderTightTest, JPEGIsDrawnWithinASmallError) {
  // Pictures one pixel wide or high are drawn too.
  for (auto [pw, ph] : {std::pair<int64_t, int64_t>{32, 16}, {1, 8}, {8, 1}}) {
    SCOPED_TRACE(std::to_string(pw) + "x" + std::to_string(ph));
    ZSmartPtr<ZBitmapGeneric> picture;
    ZBitmapGeneric::create(picture, kZBitmapFormatRGBA32);
    ASSERT_EQ(picture->setSize(pw, ph), kZResultOK);
    for (int64_t j = 0; j < ph; ++j)
      for (int64_t i = 0; i < pw; ++i) {
        uint8_t* p = picture->rowPointer(j) + i * 4;
        // Colours change slowly and stay within a byte (red ends at 188, green at 168), which
        // keeps the loss from JPEG small.
        p[0] = static_cast<uint8_t>(0x40 + i * 4), p[1] = static_cast<uint8_t>(0x30 + j * 8),
        p[2] = 0x80, p[3] = 0xFF;
      }
    ZSmartPtr<ZMutableData> jpeg;
    ZMutableData::data(jpeg);
    ASSERT_EQ(ZImageEncoder::encodeWithAny(picture, jpeg, kZImageFileFormatJPEG), kZResultOK);
    ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
    RFBDecoderRig rig(d, 32, 40, 20);
    std::string bytes(reinterpret_cast<const char*>(jpeg->bytes()), jpeg->length());
    // Control 0x90 selects JPEG, followed by the compact length and the file's bytes. Position 4,
    // 2 leaves a border in which a misplaced picture would show.
    ASSERT_EQ(rig.decode(d, "\x90" + compact(bytes.size()) + bytes, 4, 2,
                         static_cast<uint16_t>(pw), static_cast<uint16_t>(ph)),
              kZResultOK);
    std::vector<uint8_t> got(40 * 20 * 4);
    rig.fb->getPixelsRGBA(got.data(), 40 * 4, {{0, 0}, {40, 20}});
    int worst = 0;
    for (int64_t j = 0; j < ph; ++j)
      for (int64_t i = 0; i < pw; ++i)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst,
                           std::abs(int{got[static_cast<size_t>(((j + 2) * 40 + i + 4) * 4 + c)]} -
                                    int{picture->rowPointer(j)[i * 4 + c]}));
    // JPEG does not return exact values, so the largest difference in a colour channel is limited
    // instead of comparing pictures.
    EXPECT_LE(worst, 24);
    EXPECT_EQ(got[0], 0);  // outside the rectangle: untouched
  }
}

// A rectangle cut short anywhere fails with the read's own failure (here
// the end of the stream): a palette, its pixels, the compact length, the
// data.
TEST(RFBDecoderTightTest, TruncatedRectanglesFailWithTheReadFailure) {
  RFBTestDeflater z;
  // Sixteen bytes are two rows of 64 one-bit pixels, enough to need a length and a stream.
  const std::string data = z.compress(std::string(16, '\x5A'));
  const std::string bytes = std::string("\x40\x01\x01", 3) + tpixel(16, 0x1234) +
                            tpixel(16, 0x4321) + compact(data.size()) + data;
  // The last round cuts nothing and must succeed, which shows that the earlier failures come from
  // the cut alone.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
    RFBDecoderRig rig(d, 16, 64, 16);
    if (cut > 0) rig.wire->push(bytes.substr(0, cut));
    rig.wire->finish();
    // Calls the decoder directly, because rig.decode() would append its marker and the decoder
    // would take that for the absent bytes.
    const ZResult r = d->decodeRect(rfbTestFormat(16), 0, 0, 64, 2);
    EXPECT_EQ(r, cut < bytes.size() ? kZResultEOF : kZResultOK) << "cut after " << cut;
  }
}

// Each malformed rectangle fails with kZResultFBInvalidMessageFormat.
TEST(RFBDecoderTightTest, MalformedRectanglesAreRefused) {
  RFBTestDeflater z;
  // 200 rows of 64 pixels for a rectangle four rows high. Each sample has its own deflater, since
  // it goes to a new decoder whose stream expects a zlib header.
  const std::string bomb = [&] {
    std::string c = z.compress(std::string(3 * 64 * 200, '\x01'));
    return std::string(1, '\0') + compact(c.size()) + c;
  }();
  RFBTestDeflater z2;
  // Two rows where four are due: the stream inflates without error and only the final row count
  // fails.
  const std::string few = [&] {
    std::string c = z2.compress(std::string(3 * 64 * 2, '\x01'));
    return std::string(1, '\0') + compact(c.size()) + c;
  }();
  // Three colours, then indexes with one past them: four bytes come as
  // they are, sixteen compressed.
  const std::string threeColours = std::string("\x40\x01\x02", 3) + std::string(9, '\x7F');
  RFBTestDeflater z3;
  const std::string pastPalette = [&] {
    // Index 3 stands in the last row, after valid ones, so that each row has to be checked. The
    // length is given because the bytes include zeros.
    std::string c = z3.compress(std::string("\x00\x01\x02\x01\x00\x02\x01\x00"
                                            "\x02\x01\x00\x01\x02\x00\x03\x01",
                                            16));
    return threeColours + compact(c.size()) + c;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t x, y, w, h;
  } cases[] = {
      {"compression type 10", "\xA0", 0, 0, 4, 4},
      {"compression type 15", "\xF0", 0, 0, 4, 4},
      {"palette of one colour", std::string("\x40\x01\x00", 3), 0, 0, 4, 4},
      {"unknown filter", std::string("\x40\x03", 2), 0, 0, 4, 4},
      {"gradient wider than 2048", std::string("\x40\x02", 2) + compact(5) + "abcde", 0, 0, 2049,
       1},
      {"zero compact length", std::string("\x90\x00", 2), 0, 0, 4, 4},
      {"JPEG garbage", "\x90" + compact(4) + "abcd", 0, 0, 4, 4},
      {"more rows than the rectangle", bomb, 0, 0, 64, 4},
      {"fewer rows than the rectangle", few, 0, 0, 64, 4},
      {"rectangle outside", "\x80" + std::string(3, '\0'), 2040, 0, 16, 1},
      {"palette index past the palette", threeColours + std::string("\x00\x02\x03\x01", 4), 0,
       0, 2, 2},
      {"palette index past the palette, compressed", pastPalette, 0, 0, 4, 4},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderTight> d = new RFBDecoderTight;
    // The width of 2050 lets the 2049-pixel gradient pass the bounds check and reach its own
    // limit, while 2040 + 16 still lies outside.
    RFBDecoderRig rig(d, 32, 2050, 8);
    // The bytes left unread after a refusal do no harm here: rig.decode() looks for its marker
    // only on success, and each case has its own wire and decoder.
    EXPECT_EQ(rig.decode(d, c.bytes, c.x, c.y, c.w, c.h), kZResultFBInvalidMessageFormat)
        << c.name;
  }
}

}  // namespace
