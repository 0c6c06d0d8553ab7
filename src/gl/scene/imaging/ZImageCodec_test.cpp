/*
 * Checks the image codecs from outside: pictures go through encodeWithAny and decodeWithAny and
 * come back, and PNG and JPEG files built by hand reach cases the encoders do not write. The
 * helpers assemble files from chunks, patch the headers of real files, or compress large blank
 * pictures. Two process-wide hooks affect the tests: a counter on zlib's deflateInit2_, and a fake
 * decoder registered beside the real ones, which therefore also sees the files that the others
 * refuse. Where the exact failure code matters, a test calls ZImageDecoderImageIO directly.
 */
#include "gl/scene/imaging/ZImageCodec.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"
#include "platform/imageio/ImageIOCodecs.h"
#include "support/Sanitizers.h"

// Every deflate stream started in this process, libpng's included, is
// counted on its way to zlib: one per compression of a picture.
namespace {
std::atomic<int> gDeflateStreams{0};
}  // namespace

// Has the name and signature of zlib's own function, because zlib's deflateInit2 is a macro that
// calls deflateInit2_. A caller whose symbol resolves to this definition is counted and then
// passed on with its arguments unchanged.
extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits,
                             int memLevel, int strategy, const char* version, int size) {
  using Init = int (*)(z_streamp, int, int, int, int, int, const char*, int);
  // RTLD_NEXT finds the definition that comes after this one in the search order; calling the
  // function by name here would recurse without end. The static makes the lookup happen once, even
  // with several threads.
  static const auto zlib = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "deflateInit2_"));
  // Without a further definition there is nothing to forward to. The error code makes the caller's
  // compression fail instead of jumping through a null pointer.
  if (zlib == nullptr) return Z_VERSION_ERROR;
  ++gDeflateStreams;
  return zlib(stream, level, method, windowBits, memLevel, strategy, version, size);
}

namespace {

// A decoder that is tried only in the second round and accepts "FAKE".
class FakeLateDecoder : public ZImageDecoder {
  Z_DECLARE_CLASS(FakeLateDecoder, ZImageDecoder)

 public:
  // False puts the fake into the second pass of decodeWithAny, after the preferred decoders have
  // refused the data.
  bool isPreferred() const override { return false; }
  ZResult decode(const ZData* data, ZBitmap* bitmap) override {
    // The length is compared first, so memcmp never reads past data shorter than four bytes. There
    // is no null check, because decodeWithAny has already turned null arguments away.
    if (data->length() != 4 || memcmp(data->bytes(), "FAKE", 4) != 0) return kZResultNotSupported;
    bitmap->setFormat(kZBitmapFormatRGBA32);
    // 3 x 2 is an arbitrary size that the test recognises as the fake's answer. The pixels are not
    // written.
    return bitmap->setSize(3, 2);
  }
};
Z_CLASS_NAME_DEF(FakeLateDecoder);
// Registered under the base class name, which is the one createAll looks up. This takes effect for
// the whole process, so the fake takes part in the other tests' decodeWithAny calls too.
const ZClassRegistration gFake(FakeLateDecoder::kClassName, ZImageDecoder::kClassName,
                               [] { return static_cast<ZObject*>(new FakeLateDecoder()); });

// Makes an opaque picture whose colour depends on the position, so that swapped rows, columns or
// channels show up. Pixel (3, 2), for example, is R 120, G 120, B 170. The rows are written as
// 32-bit words, so the format must have four bytes per pixel. The terms are not masked: from x = 7
// (280) or y = 5 (300) they run into the next channel, so larger pictures are not the plain
// gradient the formula suggests.
ZSmartPtr<ZBitmapGeneric> pattern(int32_t format, int64_t w, int64_t h) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, format);
  EXPECT_EQ(b->setSize(w, h), kZResultOK);
  for (int64_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->rowPointer(y));
    for (int64_t x = 0; x < w; ++x)
      row[x] = static_cast<uint32_t>(x * 40) | static_cast<uint32_t>(y * 60) << 8 |
               static_cast<uint32_t>(200 - x * 10) << 16 | 0xFF000000u;
  }
  return b;
}

// Uses EXPECT, not ASSERT, because an ASSERT can only be used in a function that returns void.
// After a failure the caller still gets the data object.
ZSmartPtr<ZMutableData> encode(const ZBitmap* b, int32_t format) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  EXPECT_EQ(ZImageEncoder::encodeWithAny(b, data, format), kZResultOK);
  return data;
}

TEST(ZImageCodecTest, PNGRoundTripIsExact) {
  auto src = pattern(kZBitmapFormatRGBA32, 5, 4);
  auto png = encode(src, kZImageFileFormatPNG);
  // A PNG signature alone is 8 bytes long, so a real file must be longer.
  ASSERT_GT(png->length(), 8u);
  ZSmartPtr<ZBitmapGeneric> out;
  ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
  ASSERT_EQ(ZImageDecoder::decodeWithAny(png, out), kZResultOK);
  ASSERT_EQ(out->size().width, 5);
  ASSERT_EQ(out->size().height, 4);
  // 20 bytes are 5 pixels of 4 bytes. Comparing row by row through rowPointer keeps the test
  // independent of how far apart the rows lie in memory.
  for (int64_t y = 0; y < 4; ++y)
    EXPECT_EQ(memcmp(out->rowPointer(y), src->rowPointer(y), 20), 0) << y;
}

// Noise with every kind of alpha compresses to more than its pixels: the
// file must still come out whole, after what the data already held.
TEST(ZImageCodecTest, PNGOfNoiseRoundTripsAfterExistingBytes) {
  ZSmartPtr<ZBitmapGeneric> src;
  ZBitmapGeneric::create(src, kZBitmapFormatRGBA32);
  ASSERT_EQ(src->setSize(97, 61), kZResultOK);
  // The fixed seed makes the same noise on every run. All 32 bits are used, so alpha varies as
  // well and must survive without being multiplied into the colours.
  std::mt19937 rng(3);
  for (int64_t y = 0; y < 61; ++y)
    for (int64_t x = 0; x < 97; ++x) reinterpret_cast<uint32_t*>(src->rowPointer(y))[x] = rng();
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, "abc", 3);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(src, data, kZImageFileFormatPNG), kZResultOK);
  // The pixels take 97 * 61 * 4 = 23,668 bytes. Noise does not shrink, and the filter bytes and
  // chunk framing come on top, so the output must exceed that plus the 3 bytes of prefix.
  ASSERT_GT(data->length(), 3u + 97 * 61 * 4);
  ASSERT_EQ(memcmp(data->bytes(), "abc", 3), 0);
  ZSmartPtr<ZData> png;
  // The decoder expects the PNG signature at offset 0, so the prefix is cut off first.
  ZData::dataWithBytes(png, data->bytes() + 3, data->length() - 3);
  ZSmartPtr<ZBitmapGeneric> out;
  ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
  ASSERT_EQ(ZImageDecoder::decodeWithAny(png, out), kZResultOK);
  ASSERT_EQ(out->size().width, 97);
  ASSERT_EQ(out->size().height, 61);
  for (int64_t y = 0; y < 61; ++y)
    EXPECT_EQ(memcmp(out->rowPointer(y), src->rowPointer(y), 97 * 4), 0) << y;
}

TEST(ZImageCodecTest, PNGEncodingCompressesThePictureOnce) {
  auto src = pattern(kZBitmapFormatRGBA32, 64, 48);
  // The counter runs for the whole process, so the difference across the call is what counts.
  const int before = gDeflateStreams;
  encode(src, kZImageFileFormatPNG);
  const int streams = gDeflateStreams - before;
  // Zero means that libpng's call did not reach the hook, which depends on how the libraries are
  // linked. The test then has nothing to measure and is skipped.
  if (streams == 0) GTEST_SKIP() << "libpng's calls into zlib are not seen in this build";
  EXPECT_EQ(streams, 1);
}

TEST(ZImageCodecTest, PNGDecodesIntoEveryFormat) {
  auto src = pattern(kZBitmapFormatRGBA32, 2, 1);
  auto png = encode(src, kZImageFileFormatPNG);
  const uint32_t p0 = reinterpret_cast<uint32_t*>(src->pixels())[0];  // 0, 0, 200, 255
  // The first pixel is R 0, G 0, B 200. In BGRA32 blue is the lowest byte, giving 200 plus the
  // alpha. In both 16-bit formats blue is the low five bits, giving 200 >> 3 = 25; red and green
  // are 0, so their different widths do not matter here.
  struct Case {
    int32_t format;
    uint32_t expected;
  } cases[] = {
      {kZBitmapFormatRGBA32, p0},
      {kZBitmapFormatBGRA32, 200 | 0xFF000000u},
      {kZBitmapFormatRGB565, 200 >> 3},
      {kZBitmapFormatRGB555, 200 >> 3},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, c.format);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(png, out), kZResultOK);
    // A 16-bit pixel must be read as 16 bits: a 32-bit read would bring the second pixel into the
    // upper half.
    const uint32_t got = zBitmapBytesPerPixel(c.format) == 4
                             ? reinterpret_cast<uint32_t*>(out->pixels())[0]
                             : reinterpret_cast<uint16_t*>(out->pixels())[0];
    EXPECT_EQ(got, c.expected) << c.format;
  }
}

// A picture in each bitmap format comes back from PNG exactly and from JPEG
// closely, decoded into the format it came from. Flat 8 x 8 blocks: what
// JPEG keeps best.
TEST(ZImageCodecTest, EveryBitmapFormatRoundTrips) {
  // Three by two blocks of 8 x 8. Red is 40, 110 or 180 by column, green 200 or 110 by row, and
  // blue is 120 throughout.
  const int64_t w = 24, h = 16;
  std::vector<uint32_t> row(w), want(w), got(w);
  for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatRGB555, kZBitmapFormatBGRA32,
                         kZBitmapFormatRGB565}) {
    SCOPED_TRACE(ZBitmap::formatName(format));
    ZSmartPtr<ZBitmapGeneric> src;
    ZBitmapGeneric::create(src, format);
    ASSERT_EQ(src->setSize(w, h), kZResultOK);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x)
        row[x] = static_cast<uint32_t>(40 + 70 * (x / 8)) |
                 static_cast<uint32_t>(200 - 90 * (y / 8)) << 8 | 120u << 16 | 0xFF000000u;
      // The 16-bit formats lose low bits in this conversion. That is why the expected values are
      // later read back from src and not taken from row.
      zRowFromRGBA(format, row.data(), src->rowPointer(y), w);
    }
    // PNG has to match exactly, while JPEG may differ by up to 12 in each byte.
    for (auto [file, tolerance] :
         {std::pair<int32_t, int>{kZImageFileFormatPNG, 0}, {kZImageFileFormatJPEG, 12}}) {
      SCOPED_TRACE(file == kZImageFileFormatPNG ? "png" : "jpeg");
      ZSmartPtr<ZBitmapGeneric> out;
      ZBitmapGeneric::create(out, format);
      ASSERT_EQ(ZImageDecoder::decodeWithAny(encode(src, file), out), kZResultOK);
      ASSERT_EQ(out->size().width, w);
      ASSERT_EQ(out->size().height, h);
      for (int64_t y = 0; y < h; ++y) {
        // Both pictures pass through the same conversion, so they are compared as RGBA whatever
        // their format, and rounding in the conversion affects both sides alike.
        zRowToRGBA(format, src->rowPointer(y), want.data(), w);
        zRowToRGBA(format, out->rowPointer(y), got.data(), w);
        for (int64_t x = 0; x < w; ++x)
          for (int shift = 0; shift < 32; shift += 8)
            ASSERT_NEAR(int(got[x] >> shift & 0xFF), int(want[x] >> shift & 0xFF), tolerance)
                << x << "," << y << " byte " << shift / 8;
      }
    }
  }
}

TEST(ZImageCodecTest, JPEGRoundTripIsClose) {
  ZSmartPtr<ZBitmapGeneric> src;
  ZBitmapGeneric::create(src, kZBitmapFormatBGRA32);
  ASSERT_EQ(src->setSize(16, 16), kZResultOK);
  for (int64_t y = 0; y < 16; ++y)
    for (int64_t x = 0; x < 16; ++x)
      reinterpret_cast<uint32_t*>(src->rowPointer(y))[x] = 0xFF2080C0u;  // B C0, G 80, R 20
  auto jpeg = encode(src, kZImageFileFormatJPEG);
  // Guards the two byte reads that follow; FF D8 is JPEG's start-of-image marker.
  ASSERT_GE(jpeg->length(), 3u);
  EXPECT_EQ(jpeg->bytes()[0], 0xFF);
  EXPECT_EQ(jpeg->bytes()[1], 0xD8);
  ZSmartPtr<ZBitmapGeneric> out;
  ZBitmapGeneric::create(out, kZBitmapFormatBGRA32);
  ASSERT_EQ(ZImageDecoder::decodeWithAny(jpeg, out), kZResultOK);
  ASSERT_EQ(out->size().width, 16);
  // Pixel (8, 8), at 4 bytes per pixel. The colours may drift by 4, but JPEG stores no alpha, so
  // the decoder has to supply exactly 255.
  const uint8_t* p = out->rowPointer(8) + 8 * 4;
  EXPECT_NEAR(p[0], 0xC0, 4);
  EXPECT_NEAR(p[1], 0x80, 4);
  EXPECT_NEAR(p[2], 0x20, 4);
  EXPECT_EQ(p[3], 0xFF);
}

// Appends the highest byte first, the order PNG uses for its integers: 5 becomes 00 00 00 05.
void put32(std::vector<uint8_t>& v, uint32_t value) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(value >> s));
}

// One PNG chunk: length, type, data, CRC.
void pngChunk(std::vector<uint8_t>& v, const char* type, const std::vector<uint8_t>& data) {
  // The length counts the data alone, without the type or the CRC.
  put32(v, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  v.insert(v.end(), typed.begin(), typed.end());
  // The CRC covers the type and the data but not the length, hence the joined buffer.
  put32(v, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG signature and IHDR chunk declaring the given size, depth and
// colour type.
std::vector<uint8_t> pngHeader(uint32_t w, uint32_t h, uint8_t depth = 8, uint8_t colour = 6) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // The three zeros are the compression method, the filter method and no interlacing. With two
  // 4-byte sizes the body comes to the 13 bytes an IHDR must have.
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  pngChunk(v, "IHDR", ihdr);
  return v;
}

// A whole one-row PNG file of the given samples (no gamma or colour chunks).
using PNGChunks = std::vector<std::pair<const char*, std::vector<uint8_t>>>;

// The chunks in before go between IHDR and IDAT, where a palette and its transparency have to
// stand. The row is taken by value because the filter byte is inserted into it.
ZSmartPtr<ZData> pngFile(uint32_t w, uint8_t depth, uint8_t colour, std::vector<uint8_t> row,
                         const PNGChunks& before = {}) {
  std::vector<uint8_t> v = pngHeader(w, 1, depth, colour);
  for (const auto& [type, body] : before) pngChunk(v, type, body);
  row.insert(row.begin(), 0);  // filter: none
  // compressBound gives the largest size the result can have. compress then stores the real length
  // in packedLength, and the resize drops the unused tail, which would otherwise become part of
  // the IDAT chunk.
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(row.size())));
  uLongf packedLength = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedLength, row.data(), static_cast<uLong>(row.size()));
  packed.resize(packedLength);
  pngChunk(v, "IDAT", packed);
  pngChunk(v, "IEND", {});
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, v.data(), v.size());
  return data;
}

// 16-bit samples without a gamma are sRGB like 8-bit ones: their top bytes
// are the 8-bit values.
TEST(ZImageCodecTest, SixteenBitPNGsKeepTheirValues) {
  // Colour type 6 has four samples per pixel and type 4 has two. The grey pair C8C8, 8080
  // therefore becomes one pixel with C8 in R, G and B and 80 in alpha.
  struct Case {
    const char* name;
    uint8_t colour;
    std::vector<uint16_t> samples;
    std::vector<uint32_t> expected;  // R, G, B, A from the lowest byte up
  } cases[] = {
      {"RGBA",
       6,
       {0xFFFF, 0, 0, 0x8080, 0x8080, 0x4040, 0xC0C0, 0xFFFF, 0x2020, 0xE0E0, 0x6060, 0x4040},
       {0x80'00'00'FFu, 0xFF'C0'40'80u, 0x40'60'E0'20u}},
      {"grey and alpha", 4, {0xC8C8, 0x8080, 0x3232, 0xFFFF}, {0x80'C8'C8'C8u, 0xFF'32'32'32u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> row;
    // PNG stores 16-bit samples with the high byte first.
    for (uint16_t sample : c.samples) row.insert(row.end(), {uint8_t(sample >> 8), uint8_t(sample)});
    const auto width = static_cast<uint32_t>(c.expected.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(pngFile(width, 16, c.colour, row), out), kZResultOK);
    ASSERT_EQ(out->size().width, width);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t got = reinterpret_cast<uint32_t*>(out->pixels())[x];
      // A difference of 1 is accepted, which leaves room for rounding when 16 bits are reduced to
      // 8.
      for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(int(got >> shift & 0xFF), int(c.expected[x] >> shift & 0xFF), 1)
            << "pixel " << x << " byte " << shift / 8;
    }
  }
}

// Grey and palette files of every depth come out as RGBA words (R in the
// lowest byte), a palette's transparency as straight alpha.
TEST(ZImageCodecTest, GreyAndPalettePNGsDecode) {
  // Three entries, with tRNS giving an alpha for the first alone; entries beyond its end are
  // opaque. Entry 0 is 10, 20, 30 with alpha 80, which reads 0x801E140A as a word.
  const PNGChunks palette = {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {0x80}}};
  // Samples fill a byte from its high bits down. In the 1-bit row the leading bits 1, 0, 1 are
  // three pixels and the rest is padding. Grey is scaled to the full range: the 4-bit value 8
  // becomes 8 * 17 = 136, or 0x88. Palette samples are not scaled but used as indices, so
  // 10'00'01'00 picks entries 2, 0, 1, 0.
  struct Case {
    const char* name;
    uint8_t depth;
    uint8_t colour;
    PNGChunks chunks;
    std::vector<uint8_t> row;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"grey 1-bit", 1, 0, {}, {0b1010'0000}, {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
      {"grey 4-bit", 4, 0, {}, {0x0F, 0x80}, {0xFF000000u, 0xFFFFFFFFu, 0xFF888888u}},
      {"grey 8-bit", 8, 0, {}, {0, 0x80, 0xFF}, {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}},
      {"grey and alpha", 8, 4, {}, {0x40, 0x80, 0xC0, 0xFF}, {0x80404040u, 0xFFC0C0C0u}},
      {"palette 8-bit", 8, 3, palette, {2, 0, 1}, {0xFF5A5046u, 0x801E140Au, 0xFF3C3228u}},
      {"palette 2-bit",
       2,
       3,
       palette,
       {0b10'00'01'00},
       {0xFF5A5046u, 0x801E140Au, 0xFF3C3228u, 0x801E140Au}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The width comes from the expected pixels because the row's byte count does not determine it:
    // one byte holds three 1-bit pixels and padding.
    const auto width = static_cast<uint32_t>(c.expected.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(pngFile(width, c.depth, c.colour, c.row, c.chunks), out),
              kZResultOK);
    ASSERT_EQ(out->size().width, width);
    ASSERT_EQ(out->size().height, 1);
    for (uint32_t x = 0; x < width; ++x)
      EXPECT_EQ(reinterpret_cast<uint32_t*>(out->pixels())[x], c.expected[x]) << "pixel " << x;
  }
}

// Interlaced files are stored in seven passes over the picture; with 8-
// and 16-bit samples every pixel must still land at its own place.
TEST(ZImageCodecTest, InterlacedPNGPixelsKeepTheirPlaces) {
  const uint32_t w = 5, h = 4;
  // Gives each of the 20 pixels its own value, since the x part reaches 36 at most and a row adds
  // 50. The largest, at (4, 3), is 196, so adding up to 2 for the channel stays within a byte.
  auto level = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(10 + y * 50 + x * 9); };
  // Each pass is its first x, its first y, its x step and its y step, in the order the file stores
  // them.
  static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (auto [depth, colour] : {std::pair<uint8_t, uint8_t>{16, 0}, {16, 2}, {8, 0}, {8, 2}}) {
    SCOPED_TRACE(std::to_string(depth) + "-bit colour type " + std::to_string(colour));
    const size_t bytesPerSample = depth / 8;
    const uint32_t channels = colour == 0 ? 1 : 3;
    std::vector<uint8_t> raw;
    // A pass that holds no pixel must not write any filter bytes, hence the test of p[0] beside
    // that of y. Here the third pass starts at row 4 of a picture with rows 0 to 3 and adds
    // nothing, while the second holds the single pixel (4, 0).
    for (const auto& p : kPasses)
      for (uint32_t y = p[1]; y < h && p[0] < w; y += p[3]) {
        raw.push_back(0);  // filter: none
        // A 16-bit sample repeats its byte: level 10 is stored as 0A 0A and reduces to exactly 10.
        // This lets the checks below demand equality at both depths.
        for (uint32_t x = p[0]; x < w; x += p[2])
          for (uint32_t c = 0; c < channels; ++c)
            raw.insert(raw.end(), bytesPerSample, static_cast<uint8_t>(level(x, y) + c));
      }
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // The last byte, 1, selects interlacing. pngHeader writes 0 there, so the header is assembled
    // here.
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 1});
    pngChunk(v, "IHDR", ihdr);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedLength = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedLength, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedLength);
    pngChunk(v, "IDAT", packed);
    pngChunk(v, "IEND", {});
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, v.data(), v.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(data, out), kZResultOK);
    ASSERT_EQ(out->size().width, w);
    ASSERT_EQ(out->size().height, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = out->rowPointer(y) + x * 4;
        // Grey spreads one sample over R, G and B. The colour files add the channel number to the
        // level, so a mix-up of channels would show.
        const uint8_t g = colour == 0 ? 0 : 1, b = colour == 0 ? 0 : 2;
        EXPECT_EQ(p[0], level(x, y)) << x << "," << y;
        EXPECT_EQ(p[1], level(x, y) + g) << x << "," << y;
        EXPECT_EQ(p[2], level(x, y) + b) << x << "," << y;
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
  }
}

TEST(ZImageCodecTest, HostileFilesFailCleanly) {
  auto src = pattern(kZBitmapFormatRGBA32, 8, 8);
  auto png = encode(src, kZImageFileFormatPNG);
  auto jpeg = encode(src, kZImageFileFormatJPEG);
  // 60000 x 60000 is 3.6 billion pixels against a kMaxPixels of 33,554,432. The file ends after
  // the header, as does the next one, whose width is the largest PNG allows.
  const std::vector<uint8_t> huge = pngHeader(60000, 60000);
  const std::vector<uint8_t> wide = pngHeader(0x7FFFFFFF, 1);
  std::vector<uint8_t> hugeJPEG(jpeg->bytes(), jpeg->bytes() + jpeg->length());
  // FF C0 starts the baseline frame header, with height and width in the four bytes from offset 5.
  // Filling them with FF claims 65535 x 65535. The loop bound keeps the fill inside the file.
  for (size_t i = 0; i + 9 < hugeJPEG.size(); ++i)
    if (hugeJPEG[i] == 0xFF && hugeJPEG[i + 1] == 0xC0) {
      std::fill(hugeJPEG.begin() + long(i) + 5, hugeJPEG.begin() + long(i) + 9, 0xFF);
      break;
    }
  struct Case {
    const char* name;
    const uint8_t* bytes;
    size_t length;
  } cases[] = {
      {"empty", png->bytes(), 0},
      {"png magic only", png->bytes(), 8},
      {"png truncated", png->bytes(), png->length() / 2},
      {"png huge", huge.data(), huge.size()},
      {"png wide", wide.data(), wide.size()},
      {"jpeg magic only", jpeg->bytes(), 3},
      {"jpeg truncated", jpeg->bytes(), jpeg->length() / 2},
      {"jpeg huge", hugeJPEG.data(), hugeJPEG.size()},
      {"wrong magic", reinterpret_cast<const uint8_t*>("GIF89a......"), 12},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, c.bytes, c.length);
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    // The code comes from the last decoder asked, which can be the fake, so the sign is all that
    // is checked here.
    EXPECT_LT(ZImageDecoder::decodeWithAny(data, out), 0) << c.name;
    // The platform decoder's every failure is its -1, a refused size too.
    ZSmartPtr<ZImageDecoderImageIO> platform(new ZImageDecoderImageIO);
    EXPECT_EQ(platform->decode(data, out), kZResultFail) << c.name;
  }
}

// Peak resident memory of the process, in KiB.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A short file whose header claims a large picture fails once its data runs
// out; the pixels it never had must not be written first (a few hundred
// bytes cost seconds and 256 MB that way).
TEST(ZImageCodecTest, ShortFileClaimingALargePictureTouchesLittleMemory) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("maps shadow memory for every allocation");
  auto src = pattern(kZBitmapFormatRGBA32, 8, 8);
  ZSmartPtr<ZMutableData> jpeg = encode(src, kZImageFileFormatJPEG);
  std::vector<uint8_t> bigJPEG(jpeg->bytes(), jpeg->bytes() + jpeg->length());
  // Patches the size in a real file so that everything else in it stays well formed. 8000 is
  // 0x1F40, so 1F 40 is written for the height and again for the width.
  for (size_t i = 0; i + 9 < bigJPEG.size(); ++i) {
    if (bigJPEG[i] != 0xFF || bigJPEG[i + 1] != 0xC0) continue;
    // Baseline frame header: length, precision, then height and width.
    bigJPEG[i + 5] = 8000 >> 8, bigJPEG[i + 6] = 8000 & 0xFF;
    bigJPEG[i + 7] = 8000 >> 8, bigJPEG[i + 8] = 8000 & 0xFF;
    break;
  }
  // A header with no IDAT chunk after it.
  const std::vector<uint8_t> bigPNG = pngHeader(8000, 8000);
  struct Case {
    const char* name;
    // A reference, so bigJPEG and bigPNG must outlive the table.
    const std::vector<uint8_t>& bytes;
  } cases[] = {{"jpeg", bigJPEG}, {"png", bigPNG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, c.bytes.data(), c.bytes.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    // Read after the data and the bitmap object exist, so that their own cost is not charged to
    // the decoder.
    const long before = peakResidentKiB();
    EXPECT_LT(ZImageDecoder::decodeWithAny(data, out), 0);
    // The whole picture would be 250,000 KiB.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
  }
}

// Zeroed memory that costs nothing until it is written: the source of the
// large pictures below.
struct FreeDeleter {
  // The memory comes from calloc and must go back through free; the default deleter would use
  // delete[].
  void operator()(void* p) const { free(p); }
};
using Zeroed = std::unique_ptr<uint8_t[], FreeDeleter>;

// A whole grey JPEG of the size, from libjpeg-turbo directly.
std::vector<uint8_t> greyJPEG(int width, int height, bool progressive) {
  // The cast makes the product a size_t before it is multiplied. calloc supplies black samples
  // without a loop that would write to every page and raise the peak.
  Zeroed grey(static_cast<uint8_t*>(calloc(size_t(width) * height, 1)));
  tjhandle handle = tjInitCompress();
  // With a null pointer and size 0, tjCompress2 allocates the output buffer itself, and tjFree has
  // to release it.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle, grey.get(), width, width, height, TJPF_GRAY, &jpeg, &size,
                             TJSAMP_GRAY, 50, progressive ? TJFLAG_PROGRESSIVE : 0);
  std::vector<uint8_t> out;
  // On failure the vector stays empty, which the caller's check for an empty file reports.
  if (rc == 0) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

// A whole grey PNG of the size, every sample 0, compressed row by row.
std::vector<uint8_t> greyPNG(uint32_t width, uint32_t height) {
  std::vector<uint8_t> v = pngHeader(width, height, 8, 0);
  // One filter byte of 0 and then the samples. As the rows are identical, this buffer is fed to
  // zlib again for each of them.
  std::vector<uint8_t> row(width + 1, 0), packed;
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> out(1 << 16);
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Z_FINISH may be given only with the last row, since it ends the stream.
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer means that zlib may hold more, so deflate is called again
    // until it leaves room. Stopping early would lose input or the end of the stream.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  pngChunk(v, "IDAT", packed);
  pngChunk(v, "IEND", {});
  return v;
}

// Small, complete files for pictures over the decode budget: in pixels
// (8192 x 8192), or in bytes, where a progressive JPEG needs libjpeg's
// store of the whole picture beside the bitmap and the working copy. They
// are refused before anything is allocated, the bitmap left as it was.
TEST(ZImageCodecTest, FilesOverTheDecodeBudgetAreRefused) {
  WZ_SKIP_UNDER_THREAD_SANITIZER("maps shadow memory for every allocation");
  // 8192 x 8192 is 67,108,864 pixels, twice kMaxPixels. 5600 x 5600 is 31,360,000 and passes that
  // limit, so it has to be the byte budget that refuses it: the RGBA bitmap alone takes
  // 125,440,000 of the 268,435,456 bytes allowed.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"png over the pixels", greyPNG(8192, 8192)},
      {"jpeg over the pixels", greyJPEG(8192, 8192, false)},
      {"progressive jpeg over the bytes", greyJPEG(5600, 5600, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    // Keeps the files under 1 MiB, so a large rise in memory could not come from the input.
    EXPECT_LT(c.bytes.size(), 1u << 20);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, c.bytes.data(), c.bytes.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    ZSmartPtr<ZImageDecoderImageIO> platform(new ZImageDecoderImageIO);
    const long before = peakResidentKiB();
    EXPECT_EQ(platform->decode(data, out), kZResultFail);
    // The new bitmap was never given a size, so null pixels show that the decoder refused the file
    // before sizing it.
    EXPECT_EQ(out->pixels(), nullptr);
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024);
  }
}

// The segment that follows the start of image (bytes 2 and 3 on) and its
// length with the marker.
size_t firstSegmentLength(const std::vector<uint8_t>& jpeg) {
  // The length is stored high byte first and includes its own two bytes but not the marker, hence
  // the 2. An APP0 of length 16 gives 18. At least six bytes must be present.
  return 2 + (size_t(jpeg[4]) << 8 | jpeg[5]);
}

// libjpeg-turbo writes JFIF (APP0 first); cameras write EXIF (APP1),
// Adobe tools APP14, and some encoders start with the tables. The same scan
// decodes to the same pixels whatever marker follows FF D8 FF.
TEST(ZImageCodecTest, JPEGsWithoutJFIFHeaderDecode) {
  auto src = pattern(kZBitmapFormatRGBA32, 16, 8);
  auto encoded = encode(src, kZImageFileFormatJPEG);
  const std::vector<uint8_t> jfif(encoded->bytes(), encoded->bytes() + encoded->length());
  // The splicing below cuts out the first segment, which is right only if that segment is APP0.
  ASSERT_EQ(jfif[3], 0xE0);
  const size_t app0 = firstSegmentLength(jfif);
  // Keeps the start-of-image marker, puts the given segment in place of APP0 and copies the rest
  // unchanged. An empty segment leaves the quantisation tables first, whose marker is FF DB.
  auto replaced = [&](std::vector<uint8_t> segment) {
    std::vector<uint8_t> v(jfif.begin(), jfif.begin() + 2);
    v.insert(v.end(), segment.begin(), segment.end());
    v.insert(v.end(), jfif.begin() + 2 + app0, jfif.end());
    return v;
  };
  // The length 22 plus the 2 marker bytes makes the 24 bytes here. After the Exif tag comes a
  // big-endian TIFF header pointing to a directory at offset 8 that has no entries.
  const std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 22,  'E', 'x', 'i', 'f', 0, 0,   'M', 'M',
                                     0,    0x2A, 0, 0,   0,   8,   0,   0,   0, 0,   0,   0};
  // Transform 1: the samples are YCbCr, as the scan was written.
  const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b',
                                      'e',  0,    100, 0, 0,   0,   0,   1};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t fourth;
  } cases[] = {
      {"exif", replaced(exif), 0xE1},
      {"adobe", replaced(adobe), 0xEE},
      {"tables first", replaced({}), 0xDB},
  };
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, jfif.data(), jfif.size());
  ZSmartPtr<ZBitmapGeneric> expected;
  ZBitmapGeneric::create(expected, kZBitmapFormatRGBA32);
  // The unmodified file is the reference. The scan data is the same in the variants, so their
  // pixels are compared exactly although JPEG is lossy.
  ASSERT_EQ(ZImageDecoder::decodeWithAny(data, expected), kZResultOK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirms that the splice put the intended marker first.
    ASSERT_EQ(c.bytes[3], c.fourth);
    ZData::dataWithBytes(data, c.bytes.data(), c.bytes.size());
    ZSmartPtr<ZBitmapGeneric> out;
    ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
    ZSmartPtr<ZImageDecoderImageIO> platform(new ZImageDecoderImageIO);
    ASSERT_EQ(platform->decode(data, out), kZResultOK);
    ASSERT_EQ(out->size().width, 16);
    ASSERT_EQ(out->size().height, 8);
    for (int64_t y = 0; y < 8; ++y)
      EXPECT_EQ(memcmp(out->rowPointer(y), expected->rowPointer(y), 16 * 4), 0) << y;
  }
}

TEST(ZImageCodecTest, NonPreferredDecoderIsTriedSecond) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "FAKE", 4);
  ZSmartPtr<ZBitmapGeneric> out;
  ZBitmapGeneric::create(out, kZBitmapFormatRGBA32);
  // Success shows that the failures of the first pass do not end the search.
  EXPECT_EQ(ZImageDecoder::decodeWithAny(data, out), kZResultOK);
  EXPECT_EQ(out->size().width, 3);
  // Last decoder tried answers for a failure: the late one.
  ZData::dataWithBytes(data, "NOPE", 4);
  EXPECT_EQ(ZImageDecoder::decodeWithAny(data, out), kZResultNotSupported);
  // The null checks come before any decoder is created, so the fake, which dereferences both
  // arguments, is not reached.
  EXPECT_EQ(ZImageDecoder::decodeWithAny(nullptr, out), kZResultFail);
  EXPECT_EQ(ZImageDecoder::decodeWithAny(data, nullptr), kZResultFail);
}

TEST(ZImageCodecTest, EncoderLookupByFormat) {
  ZSmartPtr<ZImageEncoder> encoder;
  ZImageEncoder::findForFormat(encoder, kZImageFileFormatJPEG);
  EXPECT_TRUE(encoder);
  // The pointer still holds the JPEG encoder at this point. findForFormat clears it before
  // searching, so a failed lookup cannot leave the old one behind.
  ZImageEncoder::findForFormat(encoder, 99);
  EXPECT_FALSE(encoder);
  auto src = pattern(kZBitmapFormatRGBA32, 1, 1);
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  // Each encoder is skipped, so the initial kZResultFail is returned.
  EXPECT_EQ(ZImageEncoder::encodeWithAny(src, data, 99), kZResultFail);
}

// An unsupported format is refused and the chosen one stays in force.
TEST(ZImageCodecTest, EncoderFormatChangesTheOutputAndRefusesUnknownFormats) {
  ZSmartPtr<ZImageEncoder> encoder;
  ZImageEncoder::findForFormat(encoder, kZImageFileFormatPNG);
  ASSERT_TRUE(encoder);
  auto src = pattern(kZBitmapFormatRGBA32, 4, 3);
  // The cases share one encoder and depend on their order. After JPEG, the refused 99 must still
  // produce a file starting with FF; after PNG, the refused 0 must still give 89.
  struct Case {
    int32_t format;
    ZResult result;
    uint8_t firstByte;
  } cases[] = {
      {kZImageFileFormatJPEG, kZResultOK, 0xFF},
      {99, kZResultFail, 0xFF},
      {kZImageFileFormatPNG, kZResultOK, 0x89},
      {0, kZResultFail, 0x89},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoder->setFormat(c.format), c.result) << c.format;
    ZSmartPtr<ZMutableData> data;
    ZMutableData::data(data);
    ASSERT_EQ(encoder->encode(src, data), kZResultOK);
    ASSERT_GT(data->length(), 0u);
    EXPECT_EQ(data->bytes()[0], c.firstByte) << c.format;
  }
}

// A new encoder writes JPEG at quality 0.7; more quality makes a larger
// file, and values outside 0 to 1 are held to it.
TEST(ZImageCodecTest, JPEGQualityIsSetOnTheEncoder) {
  ZSmartPtr<ZBitmapGeneric> src;
  ZBitmapGeneric::create(src, kZBitmapFormatRGBA32);
  ASSERT_EQ(src->setSize(32, 32), kZResultOK);
  std::mt19937 rng(7);
  // Opaque noise is hard to compress, so the file size responds clearly to the quality.
  for (int64_t y = 0; y < 32; ++y)
    for (int64_t x = 0; x < 32; ++x)
      reinterpret_cast<uint32_t*>(src->rowPointer(y))[x] = rng() | 0xFF000000u;
  // Looks up an encoder on each call, so a quality set earlier does not carry over. With set false
  // the quality argument is ignored and the encoder keeps its default.
  auto at = [&](float quality, bool set = true) {
    ZSmartPtr<ZImageEncoder> encoder;
    ZImageEncoder::findForFormat(encoder, kZImageFileFormatJPEG);
    if (set) encoder->setQuality(quality);
    ZSmartPtr<ZMutableData> data;
    ZMutableData::data(data);
    EXPECT_EQ(encoder->encode(src, data), kZResultOK);
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
  };
  // Whole files are compared here and in the two range checks at the end: equal settings must give
  // identical bytes, not just equal sizes.
  EXPECT_EQ(at(0, false), at(0.7f));
  EXPECT_LT(at(0.3f).size(), at(0.7f).size());
  EXPECT_LT(at(0.7f).size(), at(0.95f).size());
  EXPECT_EQ(at(1.5f), at(1.0f));
  EXPECT_EQ(at(-1.0f), at(0.0f));
}

}  // namespace
