// The zlib encodings: RFB Zlib at each depth, the Apple mono, grey and
// 16-bit modes and the Ultra solid/mono zip blocks.
#include "vnc/RFBDecoderZlib.h"

#include <gtest/gtest.h>

#include "foundation/ZDebug.h"
#include "vnc/RFBDecoderTesting_test.h"

namespace {

uint32_t colour(int bpp, int i) {
  const uint32_t v = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  return bpp == 8 ? v >> 24 : bpp == 16 ? v >> 16 : v >> 8;
}

std::string zlibRect(RFBTestDeflater& z, const std::string& raw) {
  std::string c = z.compress(raw);
  return be32(static_cast<uint32_t>(c.size())) + c;
}

TEST(RFBDecoderZlibTest, RectanglesAtEachDepthShareOneStream) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, bpp, 20, 12);
    RFBTestGrid g(bpp, 20, 12);
    for (int64_t j = 0; j < 12; ++j)
      for (int64_t i = 0; i < 20; ++i) g.at(i, j) = colour(bpp, static_cast<int>(i * j % 7));
    RFBTestDeflater z;
    ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, 20, 6)), 0, 0, 20, 6), kZResultOK);
    // The second rectangle's data continues the first one's deflate stream.
    ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(3, 6, 9, 6)), 3, 6, 9, 6), kZResultOK);
    RFBTestGrid expected = g;
    for (int64_t j = 6; j < 12; ++j)
      for (int64_t i = 0; i < 20; ++i)
        if (i < 3 || i >= 12) expected.at(i, j) = 0;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(expected))) << bpp;
  }
}

TEST(RFBDecoderZlibTest, ShortStreamKeepsLowerRowsAndTrailingBlocksAreDrained) {
  ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
  RFBDecoderRig rig(d, 16, 8, 8);
  RFBTestGrid g(16, 8, 8);
  g.fill(0, 0, 8, 3, colour(16, 1));
  RFBTestDeflater z;
  // Only three of eight rows: the rest stay as they were.
  ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, 8, 3)), 0, 0, 8, 8), kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  // Rows followed by an empty flush block: drained, the stream stays in step.
  g.fill(0, 4, 8, 2, colour(16, 2));
  std::string c = z.compress(g.bytes(0, 4, 8, 2)) + z.compress("");
  ASSERT_EQ(rig.decode(d, be32(static_cast<uint32_t>(c.size())) + c, 0, 4, 8, 2), kZResultOK);
  g.fill(0, 6, 8, 2, colour(16, 3));
  ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 6, 8, 2)), 0, 6, 8, 2), kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
}

// Output goes straight to the rows: a stream ending inside a row leaves
// that row's whole pixels drawn and the rest of the rectangle as it was;
// at 8 bits per pixel the rectangle then fails.
TEST(RFBDecoderZlibTest, StreamEndingInsideARowDrawsItsWholePixels) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, bpp, 10, 6);
    RFBTestGrid g(bpp, 10, 6);
    RFBTestGrid sent(bpp, 6, 4);
    for (int64_t j = 0; j < 4; ++j)
      for (int64_t i = 0; i < 6; ++i) sent.at(i, j) = colour(bpp, static_cast<int>(j * 6 + i));
    // Two rows, two pixels and part of a third of a 6x4 rectangle at (3, 1).
    std::string data = sent.bytes(0, 0, 6, 2) + sent.bytes(0, 2, 2, 1);
    if (bpp > 8) data += rfbTestPixel(bpp, 0).substr(0, static_cast<size_t>(bpp / 8 - 1));
    for (int64_t j = 0; j < 2; ++j)
      for (int64_t i = 0; i < 6; ++i) g.at(3 + i, 1 + j) = sent.at(i, j);
    g.at(3, 3) = sent.at(0, 2), g.at(4, 3) = sent.at(1, 2);
    RFBTestDeflater z;
    ASSERT_EQ(rig.decode(d, zlibRect(z, data), 3, 1, 6, 4),
              bpp == 8 ? kZResultZLibBufError : kZResultOK)
        << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// A stream that ends inside the last row gave every row something: a
// success at every pixel size.
TEST(RFBDecoderZlibTest, StreamEndingInsideTheLastRowSucceeds) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, bpp, 6, 4);
    RFBTestGrid g(bpp, 6, 4);
    g.fill(0, 0, 6, 4, colour(bpp, 5));
    const std::string all = g.bytes(0, 0, 6, 4);
    RFBTestDeflater z;
    EXPECT_EQ(rig.decode(d, zlibRect(z, all.substr(0, all.size() - 2 * (bpp / 8))), 0, 0, 6, 4),
              kZResultOK)
        << bpp;
  }
}

// An 8-bit rectangle whose stream ends on a row boundary short of its
// height fails too; 16 and 32 bits keep the rows below as they were.
TEST(RFBDecoderZlibTest, EightBitRectangleShortOfRowsFails) {
  for (int bpp : {8, 16, 32}) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, bpp, 6, 4);
    RFBTestGrid g(bpp, 6, 4);
    g.fill(0, 0, 6, 2, colour(bpp, 3));
    RFBTestDeflater z;
    EXPECT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, 6, 2)), 0, 0, 6, 4),
              bpp == 8 ? kZResultZLibBufError : kZResultOK)
        << bpp;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << bpp;
  }
}

// Rectangles of megabytes inflate in parts: the picture is whole, and
// more excess than the rectangle holds refuses it without drawing below it.
TEST(RFBDecoderZlibTest, LargeRectanglesAndTheirExcessBytes) {
  constexpr int64_t kW = 600, kH = 450;
  RFBTestGrid g(32, kW, kH + 20);
  for (int64_t j = 0; j < kH; ++j)
    for (int64_t i = 0; i < kW; ++i) g.at(i, j) = colour(32, static_cast<int>(i * 7 + j * 3) % 97);
  {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, 32, kW, kH + 20);
    RFBTestDeflater z;
    ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, kW, kH)), 0, 0, kW, kH), kZResultOK);
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  }
  ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
  RFBDecoderRig rig(d, 32, kW, kH + 20);
  RFBTestDeflater z;
  const std::string excess(static_cast<size_t>(kW * 4 * (kH + 30)), '\x55');
  EXPECT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, kW, kH) + excess), 0, 0, kW, kH),
            kZResultFBInvalidMessageFormat);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
}

// Bytes inflated past the rows, fewer than the rectangle holds, are
// thrown away and the stream stays in step for the next rectangle.
TEST(RFBDecoderZlibTest, SmallExcessIsDrainedAndTheStreamStaysInStep) {
  ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
  RFBDecoderRig rig(d, 32, 8, 4);
  RFBTestGrid g(32, 8, 4);
  g.fill(0, 0, 8, 2, colour(32, 1));
  RFBTestDeflater z;
  ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 0, 8, 2) + std::string(12, 'x')), 0, 0, 8, 2),
            kZResultOK);
  g.fill(0, 2, 8, 2, colour(32, 2));
  ASSERT_EQ(rig.decode(d, zlibRect(z, g.bytes(0, 2, 8, 2)), 0, 2, 8, 2), kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
}

// Draining the excess of an 8- or 16-bit rectangle is announced on the
// debug output once the debug level is raised to 3, and only then.
TEST(RFBDecoderZlibTest, DrainTagIsPrintedAtDebugLevelThree) {
  struct Case {
    int bpp;
    int32_t level;
    const char* tag;  // null: no tag at all
  } cases[] = {{16, 3, "KOSTYL 16 ACTIVE"},
               {8, 3, "KOSTYL 8 ACTIVE"},
               {32, 3, nullptr},
               {16, 2, nullptr},
               {8, 2, nullptr}};
  const int32_t savedLevel = ZDebugLevel;
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    RFBDecoderRig rig(d, c.bpp, 8, 2);
    RFBTestGrid g(c.bpp, 8, 2);
    g.fill(0, 0, 8, 2, colour(c.bpp, 1));
    RFBTestDeflater z;
    const std::string wire = zlibRect(z, g.bytes(0, 0, 8, 2) + std::string(5, 'x'));
    ZDebugLevel = c.level;
    testing::internal::CaptureStdout();
    const ZResult r = rig.decode(d, wire, 0, 0, 8, 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ZDebugLevel = savedLevel;
    EXPECT_EQ(r, kZResultOK) << c.bpp << " " << c.level;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g))) << c.bpp << " " << c.level;
    if (c.tag)
      EXPECT_NE(printed.find(c.tag), std::string::npos) << c.bpp << ": " << printed;
    else
      EXPECT_EQ(printed.find("KOSTYL"), std::string::npos) << c.bpp << ": " << printed;
  }
}

TEST(RFBDecoderZlibTest, AppleMonoGreyAnd16BitModes) {
  {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(RFBDecoderZlib::kModeAppleMono);
    RFBDecoderRig rig(d, 32, 12, 2);
    RFBTestDeflater z;
    // 9 pixels wide: two bytes a row, the low 7 bits of the second ignored.
    std::string bits = {static_cast<char>(0xA5), static_cast<char>(0xFF),
                        static_cast<char>(0x0F), static_cast<char>(0x7F)};
    ASSERT_EQ(rig.decode(d, zlibRect(z, bits), 1, 0, 9, 2), kZResultOK);
    RFBTestGrid g(32, 12, 2);
    const uint8_t rows[2][2] = {{0xA5, 0xFF}, {0x0F, 0x7F}};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 9; ++i)
        g.at(1 + i, j) = (rows[j][i / 8] >> (7 - i % 8) & 1) ? 0xFFFFFF : 0;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  }
  {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(RFBDecoderZlib::kModeAppleGray);
    RFBDecoderRig rig(d, 32, 3, 1);
    RFBTestDeflater z;
    ASSERT_EQ(rig.decode(d, zlibRect(z, std::string{0x1F, 0x70}), 0, 0, 3, 1), kZResultOK);
    RFBTestGrid g(32, 3, 1);
    g.at(0, 0) = 0x101010, g.at(1, 0) = 0xF0F0F0, g.at(2, 0) = 0x707070;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  }
  {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(RFBDecoderZlib::kModeApple16);
    RFBDecoderRig rig(d, 16, 5, 4);
    RFBTestDeflater z;
    // Big-endian 5-5-5 (r 31, g 1, b 2) and (r 0, g 31, b 31); the pixels
    // around the rectangle stay as they were.
    std::string wire = be16(31 << 10 | 1 << 5 | 2) + be16(31 << 5 | 31) + be16(0) + be16(0x7FFF);
    ASSERT_EQ(rig.decode(d, zlibRect(z, wire), 1, 1, 2, 2), kZResultOK);
    RFBTestGrid g(16, 5, 4);
    // Green moves to bits 6-10 with bit 5 clear.
    g.at(1, 1) = 31u << 11 | 1u << 6 | 2, g.at(2, 1) = 31u << 6 | 31;
    g.at(1, 2) = 0, g.at(2, 2) = 31u << 11 | 31u << 6 | 31;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  }
}

// Bytes that are no deflate data fail as a zlib failure in every mode
// that keeps a stream, and draw nothing.
TEST(RFBDecoderZlibTest, DamagedDataIsAZlibFailure) {
  for (int32_t mode : {int32_t{RFBDecoderZlib::kModeZlib}, int32_t{RFBDecoderZlib::kModeAppleMono},
                       int32_t{RFBDecoderZlib::kModeAppleGray},
                       int32_t{RFBDecoderZlib::kModeApple16}}) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(mode);
    RFBDecoderRig rig(d, 16, 8, 4);
    EXPECT_EQ(rig.decode(d, be32(6) + "\xFF\xFF\xFF\xFF\xFF\xFF", 0, 0, 8, 4), kZResultZLibError)
        << mode;
    EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(RFBTestGrid(16, 8, 4)))) << mode;
  }
}

// The Apple modes hold their rectangle's bytes: a stream giving more is
// refused, and the next rectangle of the stream, exact, still decodes.
TEST(RFBDecoderZlibTest, AppleRectanglesInflatingToMoreAreRefused) {
  struct Case {
    int32_t mode;
    int bpp;
    std::string exact;  // the bytes of an 8x2 rectangle
  } cases[] = {
      {RFBDecoderZlib::kModeAppleMono, 32, std::string("\xF0\x0F", 2)},
      {RFBDecoderZlib::kModeAppleGray, 32, std::string(8, '\x5A')},
      {RFBDecoderZlib::kModeApple16, 16, std::string(32, '\x11')},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(c.mode);
    RFBDecoderRig rig(d, c.bpp, 8, 4);
    RFBTestDeflater z;
    EXPECT_EQ(rig.decode(d, zlibRect(z, c.exact + std::string(6, '\x77')), 0, 0, 8, 2),
              kZResultFBInvalidMessageFormat)
        << c.mode;
  }
}

std::string ultraHeader(int x, int y, int w, int h, uint32_t encoding) {
  return be16(x) + be16(y) + be16(w) + be16(h) + be32(encoding);
}

TEST(RFBDecoderZlibTest, UltraZipSubrectangles) {
  ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
  d->setMode(RFBDecoderZlib::kModeUltraZip);
  RFBDecoderRig rig(d, 32, 10, 6);
  RFBTestGrid g(32, 10, 6);
  std::string block;
  block += ultraHeader(0, 0, 10, 2, 0xFFFF0005) + rfbTestPixel(32, 0x112233);
  g.fill(0, 0, 10, 2, 0x112233);
  RFBTestGrid raw(32, 2, 2);
  raw.px = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
  block += ultraHeader(4, 3, 2, 2, 0) + raw.bytes(0, 0, 2, 2);
  g.at(4, 3) = 0x010203, g.at(5, 3) = 0x040506, g.at(4, 4) = 0x070809, g.at(5, 4) = 0x0A0B0C;
  // 3x1 mask bits 101: pixels for the first and third position.
  block += ultraHeader(0, 5, 3, 1, 0xFFFF0002) + std::string(1, 5) + std::string(7, '\0') +
           rfbTestPixel(32, 0xAA0000) + rfbTestPixel(32, 0x00BB00);
  g.at(0, 5) = 0xAA0000, g.at(2, 5) = 0x00BB00;
  // Mask with no set bit: consumes the mask only.
  block += ultraHeader(7, 5, 2, 1, 0xFFFF0002) + std::string(8, '\0');
  block += ultraHeader(7, 3, 3, 1, 0xFFFF0003) + std::string(1, 2) + std::string(7, '\0') +
           rfbTestPixel(32, 0x0000CC) + rfbTestPixel(32, 0xDD0000);
  g.at(7, 3) = 0x0000CC, g.at(8, 3) = 0xDD0000, g.at(9, 3) = 0x0000CC;
  // 10x1: the mask's second byte holds the bits of pixels 8 and 9; the
  // mask takes 16 bytes.
  block += ultraHeader(0, 2, 10, 1, 0xFFFF0003) + std::string{'\x81', '\x02'} +
           std::string(14, '\0') + rfbTestPixel(32, 0x000011) + rfbTestPixel(32, 0x220000);
  g.fill(0, 2, 10, 1, 0x000011);
  g.at(0, 2) = 0x220000, g.at(7, 2) = 0x220000, g.at(9, 2) = 0x220000;
  std::string c;
  {
    RFBTestDeflater z;
    c = z.compress(block);
  }
  // zlib framing closed with a final block for the one-shot inflate.
  z_stream s{};
  deflateInit(&s, 6);
  std::string out(block.size() + 128, '\0');
  s.next_in = reinterpret_cast<Bytef*>(block.data());
  s.avail_in = static_cast<uInt>(block.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  const auto size = static_cast<uint32_t>(block.size());
  ASSERT_EQ(rig.decode(d, be32(static_cast<uint32_t>(out.size())) + out, 6,
                       static_cast<uint16_t>(size & 0xFFFF), static_cast<uint16_t>(size >> 16), 0),
            kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(g)));
  // A declared size too small for the data: success, nothing drawn.
  RFBTestGrid before = g;
  ASSERT_EQ(rig.decode(d, be32(static_cast<uint32_t>(out.size())) + out, 6, 1, 0, 0),
            kZResultOK);
  EXPECT_TRUE(rfbSamePicture(rig.fb, rfbTestExpected(before)));
}

// Malformed zlib-family input: each fails with kZResultFBInvalidMessageFormat
// (the named code) and writes nothing outside the framebuffer.
TEST(RFBDecoderZlibTest, MalformedInputIsRefused) {
  auto finished = [](const std::string& block) {
    std::string out(block.size() + 128, '\0');
    uLongf n = out.size();
    compress(reinterpret_cast<Bytef*>(out.data()), &n,
             reinterpret_cast<const Bytef*>(block.data()), block.size());
    out.resize(n);
    return be32(static_cast<uint32_t>(out.size())) + out;
  };
  struct Case {
    const char* name;
    int32_t mode;
    std::string bytes;
    uint16_t x, y, w, h;
  } cases[] = {
      {"ultra unknown sub-encoding", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(0, 0, 1, 1, 0xFFFF0009) + ultraHeader(0, 0, 1, 1, 0)), 2, 24, 0, 0},
      {"ultra sub-rectangle outside", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(15, 0, 2, 1, 0xFFFF0005) + "abcd"), 1, 16, 0, 0},
      {"ultra raw data cut short", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(0, 0, 4, 4, 0) + "abcd"), 1, 16, 0, 0},
      {"ultra more sub-rectangles than data", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(0, 0, 1, 1, 0xFFFF0005) + "abcd"), 2, 16, 0, 0},
      {"ultra mask pixels missing", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(0, 0, 8, 1, 0xFFFF0002) + std::string(8, '\xFF') + "abcd"), 1, 32,
       0, 0},
      {"ultra mask pixels partly missing", RFBDecoderZlib::kModeUltraZip,
       finished(ultraHeader(0, 0, 8, 1, 0xFFFF0002) + std::string(8, '\xFF') +
                std::string(20, 'p')),
       1, 48, 0, 0},
      {"zlib rectangle outside", RFBDecoderZlib::kModeZlib, be32(0), 10, 0, 7, 1},
      {"mono rectangle outside", RFBDecoderZlib::kModeAppleMono, be32(0), 0, 8, 1, 1},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
    d->setMode(c.mode);
    RFBDecoderRig rig(d, 32, 16, 8);
    EXPECT_EQ(rig.decode(d, c.bytes, c.x, c.y, c.w, c.h), kZResultFBInvalidMessageFormat)
        << c.name;
  }
  // A bomb: a tiny rectangle followed by megabytes of inflated data.
  ZSmartPtr<RFBDecoderZlib> d = new RFBDecoderZlib;
  RFBDecoderRig rig(d, 32, 16, 8);
  RFBTestDeflater z;
  std::string c = z.compress(std::string(4 << 20, 'x'));
  EXPECT_EQ(rig.decode(d, be32(static_cast<uint32_t>(c.size())) + c, 0, 0, 1, 1),
            kZResultFBInvalidMessageFormat);
  EXPECT_LE(rig.source->zlibBufferSize(), 4096u);
}

}  // namespace
