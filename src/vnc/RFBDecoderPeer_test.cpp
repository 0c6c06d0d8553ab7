// The decoders against TigerVNC's Xvnc on 127.0.0.1: a known picture on the
// server's screen, requested in each encoding the server speaks, decoded
// and compared with the server's own screenshot.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/XvncPeer.h"

namespace {

// A picture with flat areas, sharp edges, gradients and noise, so that each
// encoding uses its solid, palette, run and raw forms.
wztest::XvncPicture testPicture(int64_t width, int64_t height) {
  wztest::XvncPicture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width * height * 4));
  uint32_t seed = 12345;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* q = p.pixel(x, y);
      seed = seed * 1103515245u + 12345u;
      if (y < height / 4) {
        q[0] = 0x20, q[1] = 0x60, q[2] = 0xC0;  // flat band
      } else if (y < height / 2) {
        const bool check = ((x / 7) + (y / 5)) % 2;  // two colours
        q[0] = check ? 0xFF : 0x10, q[1] = check ? 0xF0 : 0x10, q[2] = check ? 0x00 : 0x80;
      } else if (y < 3 * height / 4) {
        q[0] = static_cast<uint8_t>(x * 255 / width);  // gradient
        q[1] = static_cast<uint8_t>(y * 2);
        q[2] = static_cast<uint8_t>((x + y) / 2);
      } else {
        q[0] = static_cast<uint8_t>(seed >> 24), q[1] = static_cast<uint8_t>(seed >> 16),
        q[2] = static_cast<uint8_t>(seed >> 8);  // noise
      }
      q[3] = 0xFF;
    }
  }
  return p;
}

TEST(RFBDecoderPeerTest, XvncPeerShowsAPictureAndTakesScreenshots) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  wztest::XvncPeer peer;
  wztest::XvncPeer::Options options;
  options.width = 160;
  options.height = 120;
  ASSERT_TRUE(peer.start(options)) << peer.log();
  ASSERT_TRUE(peer.showPicture(testPicture(160, 120))) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.screenshot(shot));
  EXPECT_EQ(shot.width, 160);
  EXPECT_EQ(shot.height, 120);
}

}  // namespace
