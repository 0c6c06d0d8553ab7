// The video channel client against the fake agent (written apart), which
// sends its pictures made by the ZVS test encoder: what reaches the
// framebuffer equals the encoder's picture pixel for pixel, the known
// tile-decoder edge cases hold through the channel, the cursor cache keeps
// to its 32 entries, and answers given from inside the observers count.
#include "hvp/channels/video/HVPVideoClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "media/core/ZMediaType.h"
#include "support/HVPTestSession.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"
#include "support/hvp/FakeHVPMessages.h"
#include "support/tilecodecs/ZVSTestEncoder.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

namespace fake = wztest::hvp;
namespace agent = wztest::hvp::agent;
using fake::AgentOptions;
using fake::FakeHVPAgent;
using fake::RecordBytes;

// Two colours per tile: every tile is flat, a mask or a repeat, so the
// expected picture is exact.
TileTestPicture twoColourPicture(int32_t width, int32_t height, uint32_t seed) {
  TileTestPicture p(width, height);
  uint32_t state = seed;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int32_t ty = 0; ty < height; ty += 8)
    for (int32_t tx = 0; tx < width; tx += 8) {
      const uint32_t a = 0xFF000000u | (next() >> 8), b = 0xFF000000u | (next() >> 8);
      const bool flat = next() % 3 == 0;
      for (int32_t y = ty; y < std::min(ty + 8, height); ++y)
        for (int32_t x = tx; x < std::min(tx + 8, width); ++x)
          p.set(x, y, flat || (next() & 1) ? a : b);
    }
  return p;
}

ZVSEncodeOptions lossless() {
  ZVSEncodeOptions options;
  options.cacheReferences = false;
  return options;
}

RecordBytes frame(const ZVSTestPacket& packet, bool ack = false) {
  EXPECT_TRUE(packet.ok) << packet.error;
  return agent::videoFrameData(1, fake::sampleRecord(8, 0.5, packet.bytes), ack, std::nullopt);
}

std::vector<RecordBytes> opening(int32_t width, int32_t height) {
  return {agent::videoServerInfo(1, {1, 2}),
          agent::videoDisplayInfo(7, {{7, 0, 0, width, height, 0, {}}}, false),
          agent::videoMediaType(fake::mediaTypeRecord(2, kZMediaFormatZVS,
                                                      {{1, width}, {2, height}}))};
}

// The agent, a logged-in session and a video client drawing into a
// framebuffer; each observer that waits for an answer gets it from inside
// its own callback.
struct Channel : ZObject {
  const char* className() const override { return "VideoChannelTest"; }
  Channel(int32_t width, int32_t height, std::vector<RecordBytes> sends) {
    AgentOptions options;
    options.sends["VIDEO"] = std::move(sends);
    agentPeer = std::make_unique<FakeHVPAgent>(options);
    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(kZBitmapFormatBGRA32);
    EXPECT_EQ(framebuffer->setPhysicalSize(uint64_t(width), uint64_t(height)), kZResultOK);
    client = new HVPVideoClient(false);
    client->displayInfoList().add(newSelector(this, &Channel::answer<HVPVideoMessageDisplayInfo*>));
    client->formatChangeList().add(newSelector(this, &Channel::answer<ZMediaType*>));
    client->streamStartedList().add(newSelector(this, &Channel::started));
    client->cursorImageList().add(newSelector(this, &Channel::cursor));
    client->failureList().add(newSelector(this, &Channel::failed));
    (void)client->setTargets(framebuffer, nullptr);
  }
  ~Channel() override {
    if (client) ignoreResult(client->stop(), "only the stop matters here");
    if (session) session->end();
  }
  bool open() {
    if (!agentPeer->start()) return false;
    session = new wztest::HVPTestSession;
    if (session->start(agentPeer->port()).failed() || !session->waitForEnd(10) ||
        !session->running)
      return false;
    return client->start(session->source, session->dest).succeeded();
  }
  TileTestPicture picture() const {
    ZBitmap* bitmap = framebuffer->bitmap();
    return TileTestPicture::fromBytes(bitmap->rowPointer(0), int32_t(bitmap->size().width),
                                      int32_t(bitmap->size().height), bitmap->rowBytes(),
                                      TilePixelOrder::kBGRA);
  }

  template <class T>
  void answer(HVPVideoClient* c, T) {
    ++asked;
    c->resume();
  }
  void started(HVPVideoClient* c) {
    ++streams;
    c->resume();
  }
  void cursor(HVPVideoClient*, ZBitmap* bitmap, int64_t x, int64_t y, double scale) {
    std::lock_guard<std::mutex> lock(mutex);
    cursors.push_back({bitmap, x, y, scale});
  }
  void failed(HVPVideoClient*, int32_t code, ZString*) { failure = code; }

  struct Cursor {
    ZSmartPtr<ZBitmap> bitmap;
    int64_t x, y;
    double scale;
  };
  std::unique_ptr<FakeHVPAgent> agentPeer;
  ZSmartPtr<wztest::HVPTestSession> session;
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVPVideoClient> client;
  std::atomic<int> asked{0}, streams{0};
  std::atomic<int32_t> failure{0};
  std::mutex mutex;
  std::vector<Cursor> cursors;
};

TEST(HVPVideoClientTest, PicturesEqualTheAgentsAfterPartialUpdates) {
  struct Size {
    int32_t width, height;
  };
  for (const Size& size : {Size{324, 204}, Size{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ZVSTestEncoder encoder(size.width, size.height);
    std::vector<RecordBytes> sends = opening(size.width, size.height);
    sends.push_back(frame(encoder.encode(twoColourPicture(size.width, size.height, 1), lossless()),
                          true));
    // Two partial updates: a band across the top and a block at the far
    // corner (its tiles cut by the picture's edge).
    TileTestPicture second = twoColourPicture(size.width, size.height, 1);
    TileTestPicture changed = twoColourPicture(size.width, size.height, 2);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < size.width; ++x) second.set(x, y, changed.at(x, y));
    ZVSEncodeOptions top = lossless();
    top.areas = {{0, 0, size.width, 16}};
    sends.push_back(frame(encoder.encode(second, top)));
    TileTestPicture third = second;
    const int32_t cornerX = (size.width - 1) / 8 * 8 - 64, cornerY = (size.height - 1) / 8 * 8 - 32;
    for (int32_t y = cornerY; y < size.height; ++y)
      for (int32_t x = cornerX; x < size.width; ++x) third.set(x, y, changed.at(x, y));
    ZVSEncodeOptions corner = lossless();
    corner.areas = {{cornerX, cornerY, size.width - cornerX, size.height - cornerY}};
    sends.push_back(frame(encoder.encode(third, corner)));
    ASSERT_EQ(encoder.expected(), third);

    ZSmartPtr<Channel> held(new Channel(size.width, size.height, sends));
    Channel& channel = *held;
    ASSERT_TRUE(channel.open()) << fake::describe(*channel.agentPeer);
    ASSERT_TRUE(wztest::waitUntil([&] { return channel.client->framesDrawn() == 3; }, 20))
        << "frames " << channel.client->framesDrawn() << "\n" << fake::describe(*channel.agentPeer);
    EXPECT_TRUE(channel.framebuffer->isValidated());
    EXPECT_TRUE(channel.picture() == encoder.expected());
    EXPECT_EQ(channel.asked.load(), 2) << "display information and media type";
    EXPECT_EQ(channel.streams.load(), 1);
    EXPECT_EQ(channel.failure.load(), 0);
    EXPECT_TRUE(channel.agentPeer->waitForLog("ClientInfo")) << fake::describe(*channel.agentPeer);
    EXPECT_TRUE(channel.agentPeer->waitForLog("FrameAck")) << fake::describe(*channel.agentPeer);
    EXPECT_TRUE(channel.agentPeer->waitForLog("ClientHello"));
  }
}

// Repeats on the cut last column and row, a DCT tile whose last code ends
// inside the packet's last byte, and a rectangle beyond the tile grid
// (refused, the next frame drawn) sent through the channel.
TEST(HVPVideoClientTest, TileDecoderEdgeCasesHoldThroughTheChannel) {
  const int32_t width = 324, height = 204;
  ZVSTestEncoder encoder(width, height);
  std::vector<RecordBytes> sends = opening(width, height);
  // One masked tile repeated everywhere: the cut tiles repeat their
  // neighbours.
  TileTestPicture repeated(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      repeated.set(x, y, ((x + y) & 3) ? tileRGB(10, 200, 30) : tileRGB(250, 250, 250));
  ZVSEncodeOptions repeats = lossless();
  repeats.flat = false;
  const ZVSTestPacket first = encoder.encode(repeated, repeats);
  EXPECT_GT(first.tilesOfType[kZVSRepeatLeft] + first.tilesOfType[kZVSRepeatAbove], 0u);
  sends.push_back(frame(first));
  // A DCT tile last in a packet that ends within a byte.
  ZVSTestPacket dct;
  TileTestPicture photo = repeated;
  for (uint32_t seed = 1; seed < 40; ++seed) {
    TileTestPicture candidate = repeated;
    const TileTestPicture noise = makePhotoLikePicture(width, height, seed);
    for (int32_t y = 192; y < 200; ++y)
      for (int32_t x = 312; x < 320; ++x) candidate.set(x, y, noise.at(x, y));
    ZVSTestEncoder probe(width, height);
    (void)probe.encode(repeated, repeats);
    ZVSEncodeOptions area = lossless();
    area.areas = {{312, 192, 8, 8}};
    const ZVSTestPacket p = probe.encode(candidate, area);
    if (p.ok && p.tilesOfType[kZVSDCT] == 1 && p.bitCount % 8 != 0) {
      photo = candidate;
      break;
    }
  }
  ZVSEncodeOptions area = lossless();
  area.areas = {{312, 192, 8, 8}};
  dct = encoder.encode(photo, area);
  ASSERT_EQ(dct.tilesOfType[kZVSDCT], 1u);
  ASSERT_NE(dct.bitCount % 8, 0u);
  sends.push_back(frame(dct));
  // A rectangle past the grid of this stream: made for a wider picture.
  ZVSTestEncoder wider(width + 80, height);
  ZVSEncodeOptions outside = lossless();
  outside.areas = {{(width + 15) / 8 * 8, 0, 16, 16}};
  sends.push_back(frame(wider.encode(twoColourPicture(width + 80, height, 5), outside)));
  // And the stream goes on.
  TileTestPicture last = encoder.expected();
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) last.set(x, y, tileRGB(1, 2, 3));
  ZVSEncodeOptions corner = lossless();
  corner.areas = {{0, 0, 8, 8}};
  sends.push_back(frame(encoder.encode(last, corner)));

  ZSmartPtr<Channel> held(new Channel(width, height, sends));
  Channel& channel = *held;
  ASSERT_TRUE(channel.open()) << fake::describe(*channel.agentPeer);
  ASSERT_TRUE(wztest::waitUntil([&] { return channel.client->framesDrawn() == 3; }, 20))
      << fake::describe(*channel.agentPeer);
  EXPECT_TRUE(channel.picture() == encoder.expected());
  EXPECT_EQ(channel.failure.load(), 0) << "a refused frame does not end the channel";
}

// Cached cursors: kept in 32 entries; an index past them is shown but not
// kept, and a use of it, or of a negative one, is ignored.
TEST(HVPVideoClientTest, CursorCacheKeepsToItsEntries) {
  const RecordBytes pixels(4 * 4 * 4, 0x7F);
  std::vector<RecordBytes> sends = opening(64, 64);
  sends.push_back(agent::videoNewCursorImage(4, 4, kZBitmapFormatBGRA32, pixels, 1, 2, 3, 2.0));
  sends.push_back(agent::videoNewCursorImage(4, 4, kZBitmapFormatBGRA32, pixels, 3, 3, 40, 1.0));
  sends.push_back(agent::videoUseCachedCursor(40));
  sends.push_back(agent::videoUseCachedCursor(-2));
  sends.push_back(agent::videoUseCachedCursor(5));
  sends.push_back(agent::videoUseCachedCursor(3));
  ZSmartPtr<Channel> held(new Channel(64, 64, sends));
  Channel& channel = *held;
  ASSERT_TRUE(channel.open()) << fake::describe(*channel.agentPeer);
  ASSERT_TRUE(wztest::waitUntil([&] {
    std::lock_guard<std::mutex> lock(channel.mutex);
    return channel.cursors.size() >= 4;
  }, 20)) << fake::describe(*channel.agentPeer);
  std::lock_guard<std::mutex> lock(channel.mutex);
  ASSERT_EQ(channel.cursors.size(), 4u);
  ASSERT_TRUE(channel.cursors[0].bitmap);
  EXPECT_EQ(channel.cursors[0].x, 1);
  EXPECT_EQ(channel.cursors[0].y, 2);
  EXPECT_EQ(channel.cursors[0].scale, 2.0);
  EXPECT_TRUE(channel.cursors[1].bitmap) << "shown though not kept";
  // Entry 5 was never filled.
  EXPECT_FALSE(channel.cursors[2].bitmap);
  EXPECT_EQ(channel.cursors[2].x, -1);
  EXPECT_EQ(channel.cursors[2].scale, 1.0);
  EXPECT_EQ(channel.cursors[3].bitmap.get(), channel.cursors[0].bitmap.get());
  EXPECT_EQ(channel.cursors[3].y, 2);
  EXPECT_EQ(channel.failure.load(), 0);
}

TEST(HVPVideoClientTest, OnlyTheTileCodecIsOfferedWithoutVideoDecoders) {
  EXPECT_EQ(HVPVideoClient::codecList(), std::vector<int64_t>{kHVPVideoCodecZVS});
}

}  // namespace
