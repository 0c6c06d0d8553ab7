// The MVS encoding through its RFB decoder: packets of the MVS test encoder
// decoded into the framebuffer and compared with the picture the encoder
// says a correct decoder shows.
#include "vnc/RFBDecoderMVS.h"

#include <gtest/gtest.h>

#include "support/tilecodecs/MVSTestEncoder.h"
#include "support/tilecodecs/TileTestPicture.h"
#include "vnc/RFBDecoderTesting_test.h"

namespace {

// Puts the packet in the form decodeRect32 reads: a 4-byte length, then exactly that many bytes.
std::string packet(const MVSTestPacket& p) {
  return be32(static_cast<uint32_t>(p.bytes.size())) +
         std::string(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
}

TEST(RFBDecoderMVSTest, FullAndPartialUpdatesMatchTheEncodersPicture) {
  ZSmartPtr<RFBDecoderMVS> d = new RFBDecoderMVS;
  d->mvs()->setStrictCacheIndex(false);
  RFBDecoderRig rig(d, 32, 64, 48);
  MVSTestEncoder encoder(64, 48);
  const TileTestPicture picture = makeDesktopLikePicture(64, 48, 3);
  const MVSTestPacket full = encoder.fullUpdate(picture, {0, 0, 64, 48});
  ASSERT_TRUE(full.ok) << full.error;
  ASSERT_EQ(rig.decode(d, packet(full), 0, 0, 64, 48), kZResultOK);
  // Goes through the same encoder and decoder as the full update, so it is drawn over the first
  // picture and can rely on state left by it.
  const MVSTestPacket partial = encoder.partialUpdate({8, 8, 32, 24});
  ASSERT_TRUE(partial.ok) << partial.error;
  ASSERT_EQ(rig.decode(d, packet(partial), 8, 8, 32, 24), kZResultOK);
  // The whole 64x48 picture is compared, not just the 32x24 part, so a partial update that
  // disturbs pixels outside its rectangle fails too.
  std::vector<uint8_t> got(64 * 48 * 4);
  rig.fb->getPixelsRGBA(got.data(), 64 * 4, {{0, 0}, {64, 48}});
  const TileTestPicture shown = TileTestPicture::fromBytes(got.data(), 64, 48, 64 * 4,
                                                           TilePixelOrder::kRGBA);
  EXPECT_EQ(tileMaxChannelDifference(shown, encoder.expected()), 0);
}

TEST(RFBDecoderMVSTest, PacketLengthLimitAndDepths) {
  {
    ZSmartPtr<RFBDecoderMVS> d = new RFBDecoderMVS;
    RFBDecoderRig rig(d, 32, 64, 48);
    // Only the length is sent, with no body and no end of stream, so the refusal has to come from
    // the length alone.
    rig.wire->push(be32(RFBDecoderMVS::kMaxPacketLength + 1));
    EXPECT_EQ(d->decodeRect(rfbTestFormat(32), 0, 0, 8, 8), kZResultFBInvalidMessageFormat);
  }
  {
    // The largest length is taken: the read then runs into the stream's end.
    ZSmartPtr<RFBDecoderMVS> d = new RFBDecoderMVS;
    RFBDecoderRig rig(d, 32, 64, 48);
    rig.wire->push(be32(RFBDecoderMVS::kMaxPacketLength));
    rig.wire->finish();
    EXPECT_EQ(d->decodeRect(rfbTestFormat(32), 0, 0, 8, 8), kZResultEOF);
  }
  // RFBDecoderMVS overrides only decodeRect32, so these depths must be refused. Nothing is pushed
  // to the wire, so the result can't depend on packet data.
  for (int bpp : {8, 16}) {
    ZSmartPtr<RFBDecoderMVS> d = new RFBDecoderMVS;
    RFBDecoderRig rig(d, bpp, 64, 48);
    EXPECT_EQ(d->decodeRect(rfbTestFormat(bpp), 0, 0, 8, 8), kZResultFBUnsupportedColorDepth);
  }
}

}  // namespace
