// Video in the session scene on real GL (EGL surfaceless, llvmpipe): video
// records in a layer holder, NV12 frames of known colours presented to them
// and read back, cropped and placed; and the video-alpha layer's mask taken
// from its framebuffer and composited over the background. Tolerance: 3
// levels per channel for decoded colours (what 8-bit Y'CbCr leaves), one
// more where a blend adds its own rounding.
#include "session_renderer/gl/HVGLVideoSceneLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLVideoSprite.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/gl/HVGLVideoAlphaSceneLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "session_renderer/layers/HVGLVideoLayer.h"
#include "support/gl/GLRenderingTest.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

constexpr int kTolerance = 3;

struct RGB {
  int r, g, b;
};

constexpr RGB kRed{200, 60, 40};
constexpr RGB kSky{30, 150, 220};
constexpr RGB kGreen{90, 200, 90};
constexpr RGB kBackground{0, 0, 255};

// Full-range BT.601: the matrix a frame of this type declares.
void encode(const RGB& c, uint8_t& y, uint8_t& cb, uint8_t& cr) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  auto q = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  y = q(luma * 255);
  cb = q(128 + (b - luma) / 1.772 * 255);
  cr = q(128 + (r - luma) / 1.402 * 255);
}

// An NV12 frame in memory: its left half `left`, its right half `right`.
ZSmartPtr<ZMediaSample> nv12(int64_t width, int64_t height, const RGB& left, const RGB& right) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZGLVideoFormatBiPlanarInMemory);
  type->setIntAttribute(kZMediaTypeWidth, static_cast<int32_t>(width));
  type->setIntAttribute(kZMediaTypeHeight, static_cast<int32_t>(height));
  type->setIntAttribute(kZMediaTypeColorMatrix, 6);
  type->setIntAttribute(kZMediaTypeFullRange, 1);
  type->setIntAttribute(kZMediaTypeUVOffset, static_cast<int32_t>(width * height));
  std::vector<uint8_t> bytes(static_cast<size_t>(width * height + width * height / 2));
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t luma, cb, cr;
      encode(x < width / 2 ? left : right, luma, cb, cr);
      bytes[static_cast<size_t>(y * width + x)] = luma;
      if (y % 2 == 0 && x % 2 == 0) {
        const size_t at = static_cast<size_t>(width * height + (y / 2) * width + x);
        bytes[at] = cb;
        bytes[at + 1] = cr;
      }
    }
  ZSmartPtr<ZMediaSample> out;
  ZMediaSample::createWithBytes(out, type.get(), bytes.data(), bytes.size(), 0, nullptr, -1.0);
  return out;
}

ZSmartPtr<ZMediaSample> solid(const RGB& c) { return nv12(32, 16, c, c); }

bool near(uint32_t pixel, const RGB& want, int tolerance = kTolerance) {
  return std::abs(static_cast<int>(pixel & 0xFF) - want.r) <= tolerance &&
         std::abs(static_cast<int>(pixel >> 8 & 0xFF) - want.g) <= tolerance &&
         std::abs(static_cast<int>(pixel >> 16 & 0xFF) - want.b) <= tolerance;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

class HVGLVideoSceneLayerTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    GLRenderingTest::SetUp();
    HVGLShadowSprite::registerModel(manager.get());
    HVGLLayerHolder::create(holder, manager.get());
    holder->setScreenRect(ZIntRect{{0, 0}, {kSize, kSize}});
    tree->addChild(holder.get());
  }

  static HVGLVideoSceneLayer* sideOf(HVPLayer* record) {
    ZSmartPtr<HVGLLayer> side;
    HVGLLayer::forRecord(side, record);
    return zCast<HVGLVideoSceneLayer>(side.get());
  }

  // A frame as the session renderer runs it.
  void sessionFrame() {
    frame();
    uint32_t mask = 0;
    if (holder->anyLayerNeedsUpdate()) holder->updateLayers(&mask);
    frame();
  }

  // Every pixel of rect (y downwards, as frames are given in a holder
  // covering the target) is near want; the first few misses are reported.
  void expectArea(const ZIntRect& rect, const RGB& want, int tolerance = kTolerance) {
    const std::vector<uint8_t> drawn = gl()->readPixels();
    int wrong = 0;
    for (int64_t y = rect.origin.y; y < rect.origin.y + rect.size.height; ++y)
      for (int64_t x = rect.origin.x; x < rect.origin.x + rect.size.width; ++x) {
        uint32_t p = 0;
        std::memcpy(&p, &drawn[static_cast<size_t>(((kSize - 1 - y) * kSize + x) * 4)], 4);
        if (!near(p, want, tolerance) && ++wrong <= 3)
          ADD_FAILURE() << "at " << x << "," << y << ": " << hex(p) << " not " << want.r << " "
                        << want.g << " " << want.b;
      }
    EXPECT_EQ(wrong, 0);
  }

  ZSmartPtr<HVGLLayerHolder> holder;
};

TEST_F(HVGLVideoSceneLayerTest, VideoRecordsGetVideoSides) {
  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  ZSmartPtr<HVGLVideoAlphaLayer> alpha;
  HVGLVideoAlphaLayer::create(alpha, fb.get());
  HVGLVideoSceneLayer* videoSide = sideOf(video.get());
  ASSERT_NE(videoSide, nullptr);
  EXPECT_EQ(zCast<HVGLVideoAlphaSceneLayer>(static_cast<HVGLLayer*>(videoSide)), nullptr);
  EXPECT_EQ(sideOf(video.get()), videoSide);
  EXPECT_NE(zCast<HVGLVideoAlphaSceneLayer>(static_cast<HVGLLayer*>(sideOf(alpha.get()))),
            nullptr);
  EXPECT_NE(zCast<MHVPVideoSampleSink>(static_cast<HVGLLayer*>(videoSide)), nullptr);
}

// A frame placed at (8, 4, 32, 16) of the holder shows the picture there
// and nothing around it; a crop to the right half shows that half only.
TEST_F(HVGLVideoSceneLayerTest, PresentedFramesShowCroppedAtTheirPlace) {
  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  const ZIntRect place{{8, 4}, {32, 16}};
  video->setFrameRect(place);
  holder->addLayer(video.get());
  sessionFrame();
  HVGLVideoSceneLayer* side = sideOf(video.get());
  ASSERT_NE(side->videoSprite(), nullptr);
  EXPECT_FALSE(side->hasContent());
  EXPECT_FALSE(side->needsUpdate());

  ASSERT_EQ(video->present(nv12(32, 16, kRed, kSky).get(), ZIntRect{{0, 0}, {32, 16}}),
            kZResultOK);
  EXPECT_TRUE(side->hasContent());
  EXPECT_TRUE(side->needsUpdate());
  sessionFrame();
  EXPECT_FALSE(side->needsUpdate());
  expectArea(ZIntRect{{8, 4}, {16, 16}}, kRed);
  expectArea(ZIntRect{{24, 4}, {16, 16}}, kSky);
  expectArea(ZIntRect{{0, 0}, {64, 4}}, kBackground, 0);
  expectArea(ZIntRect{{40, 4}, {24, 16}}, kBackground, 0);
  expectArea(ZIntRect{{0, 20}, {64, 44}}, kBackground, 0);

  // The right half alone fills the frame.
  ASSERT_EQ(video->present(nv12(32, 16, kRed, kSky).get(), ZIntRect{{16, 0}, {16, 16}}),
            kZResultOK);
  sessionFrame();
  EXPECT_EQ(side->videoSprite()->videoRectNow().origin.x, 16);
  expectArea(place, kSky);

  // A new place is taken at the next update.
  video->setFrameRect(ZIntRect{{20, 30}, {32, 16}});
  EXPECT_TRUE(side->needsUpdate());
  sessionFrame();
  expectArea(ZIntRect{{20, 30}, {32, 16}}, kSky);
  expectArea(ZIntRect{{8, 4}, {12, 16}}, kBackground, 0);
}

// Frames presented before the sprite is made wait (the newest 20) and are
// handed over oldest first: the newest shows.
TEST_F(HVGLVideoSceneLayerTest, FramesBeforeTheSpriteAreShownNewestLast) {
  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  video->setFrameRect(ZIntRect{{0, 0}, {32, 16}});
  const RGB colours[] = {kRed, kSky, kGreen};
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(video->present(solid(colours[i % 3]).get(), ZIntRect{{0, 0}, {32, 16}}),
              kZResultOK);
  holder->addLayer(video.get());
  sessionFrame();
  // The 25th frame, 24 % 3 = 0: red.
  expectArea(ZIntRect{{0, 0}, {32, 16}}, kRed);
}

// Without a video sprite for the context (a manager without GPU context)
// there is no sprite and frames keep waiting; a real scene gets them later.
TEST_F(HVGLVideoSceneLayerTest, WithoutASpriteFramesKeepWaiting) {
  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  video->setFrameRect(ZIntRect{{0, 0}, {32, 16}});
  ZSmartPtr<ZGLRenderManager> bare;
  ZGLRenderManager::create(bare, nullptr);
  HVGLVideoSceneLayer* side = sideOf(video.get());
  ZSmartPtr<ZGLSprite> sprite;
  side->createSprite(sprite, bare.get());
  EXPECT_EQ(sprite, nullptr);
  ASSERT_EQ(video->present(solid(kGreen).get(), ZIntRect{{0, 0}, {32, 16}}), kZResultOK);
  EXPECT_TRUE(side->hasContent());
  bare->shutdown();

  side->createSprite(sprite, manager.get());
  ASSERT_NE(sprite, nullptr);
  tree->addChild(sprite.get());
  side->setHolderRect(ZIntRect{{0, 0}, {kSize, kSize}});
  frame();
  uint32_t mask = 0;
  ASSERT_TRUE(side->needsUpdate());
  side->update(&mask);
  frame();
  expectArea(ZIntRect{{0, 0}, {32, 16}}, kGreen);
}

// A decoder thread presents while the main thread draws: each takes the
// render manager's lock before the layer's, and the last frame shows.
TEST_F(HVGLVideoSceneLayerTest, ADecoderThreadPresentsWhileFramesAreDrawn) {
  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  video->setFrameRect(ZIntRect{{0, 0}, {32, 16}});
  holder->addLayer(video.get());
  sessionFrame();
  std::vector<ZSmartPtr<ZMediaSample>> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(solid(i == 29 ? kGreen : kSky));
  std::thread decoder([&] {
    for (auto& f : frames)
      ignoreResult(video->present(f.get(), ZIntRect{{0, 0}, {32, 16}}),
                   "the test checks the outcome, not this call");
  });
  for (int i = 0; i < 10; ++i) sessionFrame();
  decoder.join();
  sessionFrame();
  expectArea(ZIntRect{{0, 0}, {32, 16}}, kGreen);
}

class HVGLVideoAlphaSceneLayerTest : public HVGLVideoSceneLayerTest {
 protected:
  void SetUp() override {
    HVGLVideoSceneLayerTest::SetUp();
    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(kZBitmapFormatRGBA32);
    ASSERT_EQ(framebuffer->setPhysicalSize(32, 16), kZResultOK);
    HVGLVideoAlphaLayer::create(record, framebuffer.get());
    record->setFrameRect(ZIntRect{{0, 0}, {32, 16}});
    holder->addLayer(record.get());
    holder->setLayersUseAlpha(true);
    sessionFrame();
    side = zCast<HVGLVideoAlphaSceneLayer>(static_cast<HVGLLayer*>(sideOf(record.get())));
    ASSERT_NE(side, nullptr);
    ASSERT_NE(side->videoSprite(), nullptr);
  }

  // The alpha plane drawn as a client does: under the record's lock,
  // marking what it drew.
  void paintAlpha(uint8_t alpha, const ZIntRect& rect) {
    record->lock();
    const uint32_t pixel = static_cast<uint32_t>(alpha) << 24;
    framebuffer->fillRect32(&pixel, rect);
    framebuffer->addDirtyRect(rect);
    framebuffer->setValidated(true);
    record->unlock();
  }

  // The video colour at alpha a over the background, premultiplied.
  static RGB over(const RGB& c, int a) {
    auto mix = [a](int s, int d) {
      return static_cast<int>(std::lround(s * a / 255.0 + d * (255 - a) / 255.0));
    };
    return RGB{mix(c.r, kBackground.r), mix(c.g, kBackground.g), mix(c.b, kBackground.b)};
  }

  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLVideoAlphaLayer> record;
  HVGLVideoAlphaSceneLayer* side = nullptr;
};

// The mask is the framebuffer's alpha at the source rectangle's size: an
// opaque left half and a clear right half; then the right half turns
// half-opaque through the dirty rectangle alone.
TEST_F(HVGLVideoAlphaSceneLayerTest, TheFramebufferGivesTheAlphaOfTheVideo) {
  EXPECT_TRUE(side->videoSprite()->useAlphaMaskNow());
  paintAlpha(255, ZIntRect{{0, 0}, {16, 16}});
  paintAlpha(0, ZIntRect{{16, 0}, {16, 16}});
  ASSERT_EQ(record->present(solid(kRed).get(), ZIntRect{{0, 0}, {32, 16}}), kZResultOK);
  sessionFrame();
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().width, 32);
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().height, 16);
  EXPECT_FALSE(side->alphaUploadPending());
  expectArea(ZIntRect{{0, 0}, {16, 16}}, kRed);
  expectArea(ZIntRect{{16, 0}, {16, 16}}, kBackground, 1);
  EXPECT_FALSE(side->needsUpdate());

  // Outside the source rectangle a change is not the layer's.
  record->lock();
  framebuffer->addDirtyRect(ZIntRect{{40, 0}, {4, 4}});
  record->unlock();
  EXPECT_FALSE(side->needsUpdate());

  paintAlpha(128, ZIntRect{{16, 4}, {16, 8}});
  EXPECT_TRUE(side->needsUpdate());
  sessionFrame();
  EXPECT_FALSE(side->needsUpdate());
  expectArea(ZIntRect{{0, 0}, {16, 16}}, kRed);
  expectArea(ZIntRect{{16, 4}, {16, 8}}, over(kRed, 128), kTolerance + 1);
  expectArea(ZIntRect{{16, 0}, {16, 4}}, kBackground, 1);
  expectArea(ZIntRect{{16, 12}, {16, 4}}, kBackground, 1);

  // Without the mask the video is opaque.
  holder->setLayersUseAlpha(false);
  sessionFrame();
  sessionFrame();
  expectArea(ZIntRect{{0, 0}, {32, 16}}, kRed);
}

// A new source size makes a new mask of that size from the framebuffer's
// origin; a source larger than the framebuffer is refused with a log line
// and the mask stays as it was.
TEST_F(HVGLVideoAlphaSceneLayerTest, ANewSourceSizeMakesANewMask) {
  paintAlpha(255, ZIntRect{{0, 0}, {32, 16}});
  ASSERT_EQ(record->present(solid(kSky).get(), ZIntRect{{0, 0}, {32, 16}}), kZResultOK);
  sessionFrame();
  ASSERT_EQ(side->videoSprite()->alphaMaskSize().width, 32);

  paintAlpha(0, ZIntRect{{0, 0}, {8, 8}});
  ASSERT_EQ(record->present(nv12(16, 8, kSky, kSky).get(), ZIntRect{{0, 0}, {16, 8}}),
            kZResultOK);
  sessionFrame();
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().width, 16);
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().height, 8);
  // The 16 x 8 picture fills the 32 x 16 frame: the clear quarter of the
  // mask is the frame's left half (the mask is sampled smoothly, so the
  // columns at the border are blends).
  expectArea(ZIntRect{{0, 0}, {14, 16}}, kBackground, 1);
  expectArea(ZIntRect{{18, 0}, {14, 16}}, kSky);

  ZLogCapture log;
  paintAlpha(255, ZIntRect{{0, 0}, {32, 16}});
  ASSERT_EQ(record->present(nv12(64, 16, kSky, kSky).get(), ZIntRect{{0, 0}, {64, 16}}),
            kZResultOK);
  sessionFrame();
  EXPECT_TRUE(log.contains("alpha plane of 32 x 16 cannot cover the source of 64 x 16"));
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().width, 16);
  EXPECT_FALSE(side->needsUpdate());
}

// An alpha layer whose framebuffer has no complete picture yet takes no
// mask; the video shows as soon as it does.
TEST_F(HVGLVideoAlphaSceneLayerTest, NoMaskBeforeTheFramebufferIsValid) {
  ASSERT_EQ(record->present(solid(kGreen).get(), ZIntRect{{0, 0}, {32, 16}}), kZResultOK);
  sessionFrame();
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().width, 0);
  paintAlpha(255, ZIntRect{{0, 0}, {32, 16}});
  sessionFrame();
  EXPECT_EQ(side->videoSprite()->alphaMaskSize().width, 32);
  expectArea(ZIntRect{{0, 0}, {32, 16}}, kGreen);
}

}  // namespace
