// The ZVS and MVS decoders against the test encoder's packets: what they
// draw must equal, bit for bit, the picture the encoder predicts; that
// picture equals the input wherever the coding is lossless and stays within
// the quantiser's error elsewhere.
#include <gtest/gtest.h>

#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/HVDecoderMVS.h"
#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/tilecodecs/MVSTestEncoder.h"
#include "support/tilecodecs/ZVSTestEncoder.h"

namespace {

// Ties a framebuffer's pixel format to the channel order used to read it back, so one picture can
// be compared under either layout.
struct Order {
  int32_t format;
  TilePixelOrder order;
};
constexpr Order kOrders[] = {{kZBitmapFormatRGBA32, TilePixelOrder::kRGBA},
                             {kZBitmapFormatBGRA32, TilePixelOrder::kBGRA}};

// Largest channel error the DCT tiles of these pictures may show: ZVS at
// factors 2 and 4 (39 measured), MVS with its default tables after a
// partial update (64 measured); about a quarter above what was measured.
constexpr int32_t kZVSBound = 48;
constexpr int32_t kMVSBound = 80;

// Holds the drawing target for one decoder. Decoders draw through m_layer, and picture() reads the
// result back from m_framebuffer. One Screen must serve a whole packet sequence, because later
// packets build on the pixels earlier ones left. Only the ZVS path uses m_type; MVS calls hand
// over raw bytes, the layer and a rectangle.
class Screen {
 public:
  Screen(int32_t format, int32_t width, int32_t height) {
    m_framebuffer = new RFBFramebuffer(0);
    m_framebuffer->setInternalFormat(format);
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(m_framebuffer->setPhysicalSize(uint64_t(width), uint64_t(height)), kZResultOK);
    HVGLFrameBufferLayer::create(m_layer, m_framebuffer);
    ZMutableMediaType::createVideo(m_type, kZMediaFormatZVS);
    m_type->setIntAttribute(kZMediaTypeWidth, width);
    m_type->setIntAttribute(kZMediaTypeHeight, height);
  }

  // Copies the whole bitmap, not just the area last drawn, so a stray pixel anywhere shows up in a
  // comparison. The row stride is passed apart from the width.
  TileTestPicture picture(TilePixelOrder order) const {
    ZBitmap* bitmap = m_framebuffer->bitmap();
    return TileTestPicture::fromBytes(bitmap->rowPointer(0), int32_t(bitmap->size().width),
                                      int32_t(bitmap->size().height), bitmap->rowBytes(), order);
  }

  // The decoder's setLayer must have been called before, since the sample carries only the bytes
  // and the type with the picture's size.
  ZResult decodeZVS(HVPZVSDecoder* decoder, const std::vector<uint8_t>& packet) {
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, m_type, packet.data(), packet.size(), 0, nullptr, -1.0);
    return decoder->decode(sample);
  }

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  ZSmartPtr<ZMutableMediaType> m_type;
};

// Two colours per tile, chosen at random: every tile is flat or a mask.
TileTestPicture twoColourPicture(int32_t width, int32_t height, uint32_t seed) {
  TileTestPicture p(width, height);
  uint32_t state = seed;
  // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same picture on every
  // platform.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int32_t ty = 0; ty < height; ty += 8)
    for (int32_t tx = 0; tx < width; tx += 8) {
      // The shift leaves 24 bits for the colour and the top byte is forced to 255: a draw of
      // 0x12345678 becomes 0xFF123456.
      const uint32_t a = 0xFF000000u | (next() >> 8), b = 0xFF000000u | (next() >> 8);
      const bool flat = next() % 3 == 0;
      // Clips the tile at the picture's edge: at height 60 the tiles starting at row 56 have four
      // rows.
      for (int32_t y = ty; y < std::min(ty + 8, height); ++y)
        for (int32_t x = tx; x < std::min(tx + 8, width); ++x)
          p.set(x, y, flat || (next() & 1) ? a : b);
    }
  return p;
}

TEST(TileDecodersEncodedTest, ZVSLosslessTilesReproduceTheInput) {
  for (const Order& o : kOrders) {
    SCOPED_TRACE(o.format);
    // Neither 100 nor 60 is a multiple of 8, so partial tiles at the right and bottom edges are
    // covered too.
    Screen screen(o.format, 100, 60);
    ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
    decoder->setLayer(screen.m_layer);
    ZVSTestEncoder encoder(100, 60);
    const TileTestPicture input = twoColourPicture(100, 60, 7);
    const ZVSTestPacket packet = encoder.encode(input);
    ASSERT_TRUE(packet.ok) << packet.error;
    // Without DCT tiles nothing is quantised, which is what allows the comparison with the input
    // itself below instead of the prediction.
    EXPECT_EQ(packet.tilesOfType[kZVSDCT], 0u);
    ASSERT_EQ(screen.decodeZVS(decoder, packet.bytes), kZResultOK);
    EXPECT_EQ(screen.picture(o.order), input);
  }
}

TEST(TileDecodersEncodedTest, ZVSDesktopFramesMatchThePrediction) {
  for (const Order& o : kOrders) {
    SCOPED_TRACE(o.format);
    Screen screen(o.format, 320, 200);
    ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
    decoder->setLayer(screen.m_layer);
    ZVSTestEncoder encoder(320, 200);
    // Seed 2 comes twice in a row, so the third frame is identical to the second. Encoder and
    // decoder both keep their state over all four frames.
    for (uint32_t seed : {1u, 2u, 2u, 3u}) {
      const TileTestPicture input = makeDesktopLikePicture(320, 200, seed);
      const ZVSTestPacket packet = encoder.encode(input);
      ASSERT_TRUE(packet.ok) << packet.error;
      ASSERT_EQ(screen.decodeZVS(decoder, packet.bytes), kZResultOK) << "seed " << seed;
      ASSERT_EQ(screen.picture(o.order), encoder.expected()) << "seed " << seed;
      // Measures the prediction, which the line above has just shown to equal the screen.
      EXPECT_LE(tileMaxChannelDifference(encoder.expected(), input), kZVSBound);
    }
  }
}

TEST(TileDecodersEncodedTest, ZVSRefinementsAndReceivedTables) {
  Screen screen(kZBitmapFormatRGBA32, 160, 96);
  ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
  decoder->setLayer(screen.m_layer);
  ZVSTestEncoder encoder(160, 96);
  const TileTestPicture input = makePhotoLikePicture(160, 96, 11);
  ZVSEncodeOptions options;
  options.tables = zvsSwappedHuffmanTables();
  options.band = 6;
  options.quantFactor = 2;
  ZVSTestPacket packet = encoder.encode(input, options);
  ASSERT_TRUE(packet.ok) << packet.error;
  ASSERT_EQ(screen.decodeZVS(decoder, packet.bytes), kZResultOK);
  ASSERT_EQ(screen.picture(TilePixelOrder::kRGBA), encoder.expected());
  // The first packet covers 6 zigzag positions and each step asks for 6 more: ten steps give 6 +
  // 60 = 66, capped at 64, so the eleventh runs with every position already covered.
  for (int step = 0; step < 11; ++step) {
    packet = encoder.refine(6, step % 2 == 1);
    ASSERT_TRUE(packet.ok) << packet.error;
    ASSERT_EQ(screen.decodeZVS(decoder, packet.bytes), kZResultOK) << "step " << step;
    ASSERT_EQ(screen.picture(TilePixelOrder::kRGBA), encoder.expected()) << "step " << step;
  }
  // Checked only after the last refinement, as a picture with few coefficients may be much further
  // from the input.
  EXPECT_LE(tileMaxChannelDifference(encoder.expected(), input), kZVSBound);
}

// Decodes one MVS packet for its rectangle and compares the framebuffer
// with the encoder's prediction.
::testing::AssertionResult decodesAsPredicted(HVDecoderMVS* decoder, Screen& screen,
                                              const MVSTestEncoder& encoder,
                                              const MVSTestPacket& packet, const MVSRect& r,
                                              TilePixelOrder order) {
  // Tested first, so that a failure to encode is not reported as a decoder fault.
  if (!packet.ok) return ::testing::AssertionFailure() << "encoder: " << packet.error;
  const ZResult result = decoder->decode(packet.bytes.data(), packet.bytes.size(),
                                         screen.m_layer, r.x, r.y, r.width, r.height);
  if (result.failed()) return ::testing::AssertionFailure() << "decode: " << int32_t(result);
  // Compares the full framebuffer, so drawing outside r fails as well. The packet argument is
  // built before this function is entered, so expected() already includes that update.
  if (!(screen.picture(order) == encoder.expected()))
    return ::testing::AssertionFailure() << "the picture differs from the prediction";
  return ::testing::AssertionSuccess();
}

TEST(TileDecodersEncodedTest, MVSUpdatesMatchThePrediction) {
  for (const Order& o : kOrders) {
    SCOPED_TRACE(o.format);
    Screen screen(o.format, 256, 160);
    ZSmartPtr<HVDecoderMVS> decoder(new HVDecoderMVS);
    MVSTestEncoder encoder(256, 160);
    const MVSRect whole{0, 0, 256, 160};
    const TileTestPicture first = makeDesktopLikePicture(256, 160, 21);
    ASSERT_TRUE(decodesAsPredicted(decoder, screen, encoder, encoder.fullUpdate(first, whole),
                                   whole, o.order));
    // Takes no picture: the encoder works from what it kept of the full update before.
    ASSERT_TRUE(decodesAsPredicted(decoder, screen, encoder, encoder.partialUpdate(whole), whole,
                                   o.order));
    EXPECT_LE(tileMaxChannelDifference(encoder.expected(), first), kMVSBound);

    uint8_t luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
      // Halving makes the quantiser finer, and adding 1 keeps every entry above zero: 1 stays 1,
      // 16 becomes 9.
      luma[i] = uint8_t(MVSTestEncoder::kDefaultLumaList[i] / 2 + 1);
      chroma[i] = uint8_t(MVSTestEncoder::kDefaultChromaList[i] / 2 + 1);
    }
    ASSERT_TRUE(decodesAsPredicted(decoder, screen, encoder, encoder.quantUpdate(luma, chroma),
                                   whole, o.order));
    // Lies inside the picture and ends at row 40 + 77 = 117, which is not a multiple of 8.
    const MVSRect part{64, 40, 120, 77};
    ASSERT_TRUE(decodesAsPredicted(decoder, screen, encoder,
                                   encoder.fullUpdate(makeDesktopLikePicture(256, 160, 22), part),
                                   part, o.order));
    ASSERT_TRUE(decodesAsPredicted(decoder, screen, encoder, encoder.partialUpdate(part), part,
                                   o.order));
  }
}

}  // namespace
