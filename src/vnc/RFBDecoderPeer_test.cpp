// The decoders against TigerVNC's Xvnc on 127.0.0.1: a known picture on the
// server's screen, requested in each encoding the server speaks, decoded
// and compared with the server's own screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "net/ZSocket.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBPeerTesting_test.h"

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

using Session = RFBTestDirectSession;

// The session's picture against the server's screenshot: each component
// within the tolerance, after the server's narrowing to 16 or 8 bits
// (rounding at half + the value's share of 255).
void expectScreen(const wztest::XvncPicture& shot, Session& session, const char* name, int32_t bpp,
                  int tolerance, int half) {
  std::vector<uint8_t> got(static_cast<size_t>(shot.width * shot.height * 4));
  session.fb->getPixelsRGBA(got.data(), shot.width * 4, {{0, 0}, {shot.width, shot.height}});
  const int bits16[3] = {5, 6, 5}, bits8[3] = {3, 3, 2};
  int worst = 0;
  int64_t worstX = 0, worstY = 0;
  for (int64_t y = 0; y < shot.height; ++y)
    for (int64_t x = 0; x < shot.width; ++x)
      for (int k = 0; k < 3; ++k) {
        int expected = shot.pixel(x, y)[k];
        int actual = got[static_cast<size_t>((y * shot.width + x) * 4 + k)];
        if (bpp != 32) {
          const int b = bpp == 16 ? bits16[k] : bits8[k];
          expected = (expected * ((1 << b) - 1) + half) / 255;
          actual >>= 8 - b;
        }
        if (std::abs(expected - actual) > worst) {
          worst = std::abs(expected - actual);
          worstX = x, worstY = y;
        }
      }
  const uint8_t* s = shot.pixel(worstX, worstY);
  const uint8_t* g = &got[static_cast<size_t>((worstY * shot.width + worstX) * 4)];
  EXPECT_LE(worst, tolerance) << name << " at " << worstX << "," << worstY << " shot " << int{s[0]}
                              << " " << int{s[1]} << " " << int{s[2]} << " got " << int{g[0]}
                              << " " << int{g[1]} << " " << int{g[2]};
}

// Each encoding the server speaks, at each pixel size it allows, against
// the server's own screenshot: exact for the lossless encodings (after the
// server's reduction to 16 or 8 bits), within a small error for JPEG.
TEST(RFBDecoderPeerTest, EncodingsMatchTheServersScreen) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  wztest::XvncPeer peer;
  wztest::XvncPeer::Options options;
  options.width = 240;
  options.height = 160;
  ASSERT_TRUE(peer.start(options)) << peer.log();
  ASSERT_TRUE(peer.showPicture(testPicture(240, 160))) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.screenshot(shot));

  constexpr int32_t kCursor = -239, kLastRect = -224, kJPEGQuality8 = -24, kCompress1 = -255;
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
    int32_t bpp;
    int tolerance;
  } cases[] = {
      {"Raw", {0, kCursor}, 32, 0},
      {"Raw 16", {0, kCursor}, 16, 0},
      {"Raw 8", {0, kCursor}, 8, 0},
      {"RRE", {2, kCursor}, 32, 0},
      {"Hextile", {5, kCursor}, 32, 0},
      {"Hextile 16", {5, kCursor}, 16, 0},
      {"Hextile 8", {5, kCursor}, 8, 0},
      {"Tight", {7, kCursor, kLastRect, kCompress1}, 32, 0},
      {"Tight 16", {7, kCursor, kLastRect}, 16, 0},
      {"Tight 8", {7, kCursor, kLastRect}, 8, 0},
      {"Tight JPEG", {7, kCursor, kLastRect, kJPEGQuality8}, 32, 48},
      {"ZRLE", {16, kCursor}, 32, 0},
      {"ZRLE 16", {16, kCursor}, 16, 0},
      {"ZRLE 8", {16, kCursor}, 8, 0},
  };
  for (const Case& c : cases) {
    Session session;
    ASSERT_TRUE(session.connect(peer.port())) << c.name;
    ZLogCapture log;
    ASSERT_EQ(session.fullPicture(c.bpp, c.encodings), kZResultOK) << c.name;
    // Only the JPEG case may take the lossy path.
    EXPECT_EQ(log.contains("got JPEG-encoded rect from Tight."), c.tolerance > 0) << c.name;
    expectScreen(shot, session, c.name, c.bpp, c.tolerance, 128);
  }
}

// TightVNC's server speaks encodings Xvnc answers with Raw (Zlib, CoRRE),
// has its own Tight encoder, and rounds halves down when it narrows
// colours.
TEST(RFBDecoderPeerTest, EncodingsMatchTightVNCsScreen) {
  if (!wztest::XvncPeer::available(true))
    GTEST_SKIP() << "Xtightvnc or the X tools are not installed";
  wztest::XvncPeer peer;
  wztest::XvncPeer::Options options;
  options.width = 240;
  options.height = 160;
  options.tightvnc = true;
  ASSERT_TRUE(peer.start(options)) << peer.log();
  ASSERT_TRUE(peer.showPicture(testPicture(240, 160))) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.screenshot(shot));

  constexpr int32_t kCursor = -239, kLastRect = -224, kCompress9 = -247;
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
    int32_t bpp;
  } cases[] = {
      {"Raw 8", {0, kCursor}, 8},
      {"RRE", {2, kCursor}, 32},
      {"CoRRE", {4, kCursor}, 32},
      {"CoRRE 16", {4, kCursor}, 16},
      {"CoRRE 8", {4, kCursor}, 8},
      {"Hextile 16", {5, kCursor}, 16},
      {"Zlib", {6, kCursor}, 32},
      {"Zlib 16", {6, kCursor, kCompress9}, 16},
      {"Zlib 8", {6, kCursor}, 8},
      {"Tight", {7, kCursor, kLastRect}, 32},
      {"Tight 16", {7, kCursor, kLastRect, kCompress9}, 16},
      {"Tight 8", {7, kCursor, kLastRect}, 8},
  };
  for (const Case& c : cases) {
    Session session;
    ASSERT_TRUE(session.connect(peer.port())) << c.name;
    ASSERT_EQ(session.fullPicture(c.bpp, c.encodings), kZResultOK) << c.name;
    expectScreen(shot, session, c.name, c.bpp, 0, 127);
  }
}

}  // namespace
