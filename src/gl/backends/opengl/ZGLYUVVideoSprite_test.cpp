// Video frames drawn by the OpenGL video sprite on real GL (EGL surfaceless,
// llvmpipe): NV12 and packed 4:2:2 frames of known colours, in both ranges
// and both matrices, at even and odd sizes, read back and compared with the
// colours they were encoded from. Tolerance: 3 levels per channel, what the
// 8-bit quantisation of Y', Cb and Cr leaves after range expansion.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/backends/opengl/ZGLYUVVideoSprite.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBufferCVPB.h"
#include "media/core/ZMediaType.h"
#include "support/gl/EGLTestContext.h"

namespace {

constexpr int kTarget = 96;
constexpr int kTolerance = 3;

struct RGB {
  int r, g, b;
};

// A 4 × 2 grid of colours; cell edges fall on even pixels, so no chroma
// sample straddles two colours.
const RGB kColors[8] = {{200, 60, 40},  {30, 150, 220}, {90, 200, 90},  {128, 128, 128},
                        {240, 220, 30}, {20, 40, 120},  {180, 90, 200}, {60, 60, 60}};

int cellOf(int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t column = std::min<int64_t>(3, x / (width / 8 * 2));
  return static_cast<int>(column + (y >= (height / 4) * 2 ? 4 : 0));
}

struct YCbCr {
  uint8_t y, cb, cr;
};

YCbCr encode(const RGB& c, bool bt709, bool full) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - y) / (2 * (1 - kb)), pr = (r - y) / (2 * (1 - kr));
  auto q = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  if (full) return {q(y * 255), q(128 + pb * 255), q(128 + pr * 255)};
  return {q(16 + y * 219), q(128 + pb * 224), q(128 + pr * 224)};
}

struct Case {
  const char* name;
  bool packed;
  bool bt709;
  bool full;
  int64_t width;
  int64_t height;
};

// Odd chroma widths (90 / 2 = 45 pairs, 90 bytes a row) and odd luma widths
// (91) would shear under a four-byte unpack alignment.
const Case kCases[] = {
    {"nv12 601 limited", false, false, false, 64, 48},
    {"nv12 709 limited", false, true, false, 64, 48},
    {"nv12 601 full", false, false, true, 64, 48},
    {"nv12 709 full", false, true, true, 64, 48},
    {"nv12 odd chroma width", false, true, false, 90, 62},
    {"nv12 odd width and height", false, false, false, 91, 63},
    {"uyvy 601 limited", true, false, false, 64, 48},
    {"uyvy 709 limited", true, true, false, 64, 48},
    {"uyvy 601 full", true, false, true, 64, 48},
    {"uyvy 709 full", true, true, true, 64, 48},
    {"uyvy odd width", true, true, false, 91, 63},
};

// A frame of the grid in memory, with the type describing it. NV12 puts its
// luma after a few bytes of padding and its chroma right behind.
void makeFrame(ZSmartPtr<ZMediaSample>& out, const Case& c) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, c.packed ? kZGLVideoFormatPacked422
                                                : kZGLVideoFormatBiPlanarInMemory);
  type->setIntAttribute(kZMediaTypeWidth, static_cast<int32_t>(c.width));
  type->setIntAttribute(kZMediaTypeHeight, static_cast<int32_t>(c.height));
  type->setIntAttribute(kZMediaTypeColorMatrix, c.bt709 ? 1 : 6);
  type->setIntAttribute(kZMediaTypeFullRange, c.full ? 1 : 0);
  const int64_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
  std::vector<uint8_t> bytes;
  if (c.packed) {
    const int64_t rowBytes = cw * 4;
    type->setIntAttribute(14, static_cast<int32_t>(rowBytes));
    bytes.resize(static_cast<size_t>(rowBytes * c.height));
    for (int64_t y = 0; y < c.height; ++y)
      for (int64_t x = 0; x < c.width; x += 2) {
        const YCbCr v = encode(kColors[cellOf(x, y, c.width, c.height)], c.bt709, c.full);
        uint8_t* p = &bytes[static_cast<size_t>(y * rowBytes + x * 2)];
        p[0] = v.cb;
        p[1] = v.y;
        p[2] = v.cr;
        p[3] = v.y;
      }
  } else {
    const int64_t lumaOffset = 16, chromaOffset = lumaOffset + c.width * c.height;
    type->setIntAttribute(6, static_cast<int32_t>(lumaOffset));
    type->setIntAttribute(7, static_cast<int32_t>(c.width));
    type->setIntAttribute(kZMediaTypeUVOffset, static_cast<int32_t>(chromaOffset));
    type->setIntAttribute(13, static_cast<int32_t>(cw));
    bytes.resize(static_cast<size_t>(chromaOffset + cw * 2 * ch));
    for (int64_t y = 0; y < c.height; ++y)
      for (int64_t x = 0; x < c.width; ++x)
        bytes[static_cast<size_t>(lumaOffset + y * c.width + x)] =
            encode(kColors[cellOf(x, y, c.width, c.height)], c.bt709, c.full).y;
    for (int64_t y = 0; y < ch; ++y)
      for (int64_t x = 0; x < cw; ++x) {
        const YCbCr v =
            encode(kColors[cellOf(x * 2, y * 2, c.width, c.height)], c.bt709, c.full);
        bytes[static_cast<size_t>(chromaOffset + (y * cw + x) * 2)] = v.cb;
        bytes[static_cast<size_t>(chromaOffset + (y * cw + x) * 2 + 1)] = v.cr;
      }
  }
  ZMediaSample::createWithBytes(out, type.get(), bytes.data(), bytes.size(), 0, nullptr, -1.0);
}

class ZGLYUVVideoSpriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_gl = std::make_unique<wztest::EGLTestContext>(kTarget, kTarget);
  }
  static void TearDownTestSuite() { s_gl.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_gl->ok()) << s_gl->error();
    s_gl->bindTarget();
    ZGLContextParams params;
    ZGLOpenGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    manager->stateManager()->setViewport(0, 0, kTarget, kTarget);
    manager->stateManager()->setBlendMode(2);
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kTarget, kTarget}});
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {kTarget, kTarget}});
    manager->addRenderTree(tree.get());
    ZGLVideoSprite::create(sprite, manager.get(), context.get());
    ASSERT_NE(sprite, nullptr);
    tree->addChild(sprite.get());
  }
  void TearDown() override {
    tree = nullptr;
    sprite = nullptr;
    manager->shutdown();
    manager = nullptr;
  }

  void show(int64_t width, int64_t height) {
    sprite->setFrame(ZRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    sprite->setVideoRect(ZIntRect{{0, 0}, {width, height}});
  }

  void frame() {
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
  }

  // The drawn frame shows the grid: frame row y is target row height-1-y.
  // Returns how many pixels are off by more than the tolerance.
  int countWrong(const Case& c) {
    const std::vector<uint8_t> drawn = s_gl->readPixels();
    int wrong = 0;
    for (int64_t y = 0; y < c.height; ++y)
      for (int64_t x = 0; x < c.width; ++x) {
        const uint8_t* p = &drawn[static_cast<size_t>(((c.height - 1 - y) * kTarget + x) * 4)];
        const RGB& want = kColors[cellOf(x, y, c.width, c.height)];
        const bool ok = std::abs(p[0] - want.r) <= kTolerance &&
                        std::abs(p[1] - want.g) <= kTolerance &&
                        std::abs(p[2] - want.b) <= kTolerance && p[3] == 255;
        if (!ok && ++wrong <= 3)
          ADD_FAILURE() << c.name << ": pixel " << x << ", " << y << " is " << int(p[0]) << " "
                        << int(p[1]) << " " << int(p[2]) << " " << int(p[3]) << ", not "
                        << want.r << " " << want.g << " " << want.b;
      }
    return wrong;
  }

  static std::unique_ptr<wztest::EGLTestContext> s_gl;
  ZSmartPtr<ZGLOpenGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> tree;
  ZSmartPtr<ZGLVideoSprite> sprite;
};

std::unique_ptr<wztest::EGLTestContext> ZGLYUVVideoSpriteTest::s_gl;

TEST_F(ZGLYUVVideoSpriteTest, FramesShowTheirColoursInEveryRangeMatrixAndSize) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMediaSample> sample;
    makeFrame(sample, c);
    show(c.width, c.height);
    sprite->queueSample(sample.get());
    frame();
    EXPECT_EQ(static_cast<ZGLYUVVideoSprite*>(sprite.get())->mode(), c.packed ? 1 : 2);
    EXPECT_EQ(countWrong(c), 0);
  }
}

TEST_F(ZGLYUVVideoSpriteTest, UploadsLeaveTheUnpackStateAsTheyFoundIt) {
  for (const Case& c : {kCases[4], kCases[10]}) {
    ZSmartPtr<ZMediaSample> sample;
    makeFrame(sample, c);
    show(c.width, c.height);
    sprite->queueSample(sample.get());
    frame();
    GLint rowLength = -1, alignment = -1;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(rowLength, 0) << c.name;
    EXPECT_EQ(alignment, 4) << c.name;
  }
}

// A decoder thread queues frames while the main thread draws; the newest
// frame is shown.
TEST_F(ZGLYUVVideoSpriteTest, FramesQueuedFromAnotherThreadShowTheNewest) {
  const Case& first = kCases[0];
  const Case& second = kCases[7];
  show(first.width, first.height);
  ZSmartPtr<ZMediaSample> a, b;
  makeFrame(a, first);
  makeFrame(b, second);
  std::thread decoder([&] {
    sprite->queueSample(a.get());
    sprite->queueSample(b.get());
  });
  decoder.join();
  frame();
  EXPECT_EQ(static_cast<ZGLYUVVideoSprite*>(sprite.get())->mode(), 1);
  EXPECT_EQ(countWrong(second), 0);
}

// A frame that comes while the context is not ready waits; the first draw
// once it is ready queues it again, and the next frame shows it.
TEST_F(ZGLYUVVideoSpriteTest, AFrameBeforeTheContextIsReadyWaitsForIt) {
  const Case& c = kCases[1];
  show(c.width, c.height);
  ZSmartPtr<ZMediaSample> early, later;
  makeFrame(early, kCases[6]);
  makeFrame(later, c);
  manager->setRenderingContextReady(false);
  sprite->queueSample(early.get());
  sprite->queueSample(later.get());
  frame();
  EXPECT_EQ(static_cast<ZGLYUVVideoSprite*>(sprite.get())->mode(), 0);
  manager->setRenderingContextReady(true);
  frame();
  frame();
  EXPECT_EQ(static_cast<ZGLYUVVideoSprite*>(sprite.get())->mode(), 2);
  EXPECT_EQ(countWrong(c), 0);
}

// Alternating packed and bi-planar frames switch effects and textures, and
// each shows its own picture.
TEST_F(ZGLYUVVideoSpriteTest, AlternatingFormatsSwitchModesAndEffects) {
  for (const Case& c : {kCases[0], kCases[6], kCases[1], kCases[7]}) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMediaSample> sample;
    makeFrame(sample, c);
    show(c.width, c.height);
    sprite->queueSample(sample.get());
    frame();
    ASSERT_NE(sprite->effect(), nullptr);
    EXPECT_EQ(sprite->effect()->number(),
              c.packed ? kZGLEffectVideoPacked : kZGLEffectVideoBiPlanar);
    EXPECT_EQ(countWrong(c), 0);
  }
  EXPECT_NE(manager->shaderRepo()->effectForId(kZGLEffectVideoPacked), nullptr);
  EXPECT_NE(manager->shaderRepo()->effectForId(kZGLEffectVideoBiPlanar), nullptr);
}

// Descriptions that do not fit the bytes, unknown formats and bi-planar
// pixel buffers are dropped; the frame shown before stays.
TEST_F(ZGLYUVVideoSpriteTest, FramesThatDoNotFitTheirBytesAreDropped) {
  const Case& good = kCases[0];
  show(good.width, good.height);
  ZSmartPtr<ZMediaSample> sample;
  makeFrame(sample, good);
  sprite->queueSample(sample.get());
  frame();
  ASSERT_EQ(countWrong(good), 0);

  struct Bad {
    const char* name;
    int32_t format;
    int32_t attribute;
    int32_t value;
  };
  const Bad kBad[] = {
      {"height past the bytes", kZGLVideoFormatBiPlanarInMemory, kZMediaTypeHeight, 4000},
      {"width past the bytes", kZGLVideoFormatPacked422, kZMediaTypeWidth, 16000},
      {"negative chroma offset", kZGLVideoFormatBiPlanarInMemory, kZMediaTypeUVOffset, -64},
      {"chroma offset at the end", kZGLVideoFormatBiPlanarInMemory, kZMediaTypeUVOffset, 4000},
      {"luma rows shorter than the width", kZGLVideoFormatBiPlanarInMemory, 7, 10},
      {"packed rows not whole texels", kZGLVideoFormatPacked422, 14, 130},
      {"zero width", kZGLVideoFormatPacked422, kZMediaTypeWidth, 0},
      {"unknown format", 300, kZMediaTypeWidth, 64},
  };
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.name);
    ZSmartPtr<ZMutableMediaType> type;
    ZMutableMediaType::createVideo(type, bad.format);
    type->setIntAttribute(kZMediaTypeWidth, 64);
    type->setIntAttribute(kZMediaTypeHeight, 48);
    type->setIntAttribute(kZMediaTypeUVOffset, 64 * 48);
    type->setIntAttribute(bad.attribute, bad.value);
    std::vector<uint8_t> bytes(64 * 48 * 3 / 2, 0);
    ZSmartPtr<ZMediaSample> broken;
    ZMediaSample::createWithBytes(broken, type.get(), bytes.data(), bytes.size(), 0, nullptr,
                                  -1.0);
    sprite->queueSample(broken.get());
    frame();
    EXPECT_EQ(countWrong(good), 0);
  }

  // The pixel-buffer stand-in has one plane: a bi-planar one is dropped.
  ZSmartPtr<CVPixelBuffer> pixels;
  CVPixelBuffer::create(pixels, 64, 48, 0x34323076, 64);
  ASSERT_NE(pixels, nullptr);
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZGLVideoFormatBiPlanarVideoRange);
  ZSmartPtr<ZMediaSampleBuffer> buffer(new ZMediaSampleBufferCVPB(pixels.get()));
  ZSmartPtr<ZMediaSample> planar;
  ZMediaSample::create(planar, type.get(), buffer.get(), 0, nullptr, -1.0);
  sprite->queueSample(planar.get());
  frame();
  EXPECT_EQ(countWrong(good), 0);
}

// A packed frame in a pixel buffer is drawn from the buffer's memory.
TEST_F(ZGLYUVVideoSpriteTest, PackedPixelBuffersAreShown) {
  const Case& c = kCases[10];
  ZSmartPtr<ZMediaSample> inMemory;
  makeFrame(inMemory, c);
  const int64_t rowBytes = (c.width + 1) / 2 * 4;
  ZSmartPtr<CVPixelBuffer> pixels;
  CVPixelBuffer::create(pixels, c.width, c.height, 0x32767579, rowBytes);
  ASSERT_NE(pixels, nullptr);
  std::copy_n(inMemory->buffer()->bytes(), rowBytes * c.height, pixels->baseAddress());
  ZSmartPtr<ZMediaSampleBuffer> buffer(new ZMediaSampleBufferCVPB(pixels.get()));
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::create(sample, inMemory->mediaType(), buffer.get(), 0, nullptr, -1.0);
  show(c.width, c.height);
  sprite->queueSample(sample.get());
  frame();
  EXPECT_EQ(countWrong(c), 0);
}

// With the mask in use the alpha comes from the mask's texture, whatever the
// sprite's alpha; without it, from the sprite's alpha.
TEST_F(ZGLYUVVideoSpriteTest, TheMaskOrTheSpriteGivesTheAlpha) {
  const Case& c = kCases[0];
  show(c.width, c.height);
  ZSmartPtr<ZMediaSample> sample;
  makeFrame(sample, c);
  sprite->queueSample(sample.get());
  sprite->setAlpha(1.0f);
  frame();
  EXPECT_EQ(sprite->alphaMaskSize().width, 0);
  EXPECT_EQ(sprite->updateAlphaMask(nullptr, ZIntRect{{0, 0}, {1, 1}}, 0, 4, false),
            kZResultFail);
  // RGBA pixels, all alpha 0x80.
  std::vector<uint8_t> mask(4 * 4 * 4, 0x80);
  ASSERT_EQ(sprite->setAlphaMask(mask.data(), ZIntSize{4, 4}, 0, 16, false), kZResultOK);
  EXPECT_EQ(sprite->alphaMaskSize().width, 4);
  sprite->setUseAlphaMask(true);
  EXPECT_TRUE(sprite->useAlphaMask());
  frame();
  ASSERT_NE(sprite->effect(), nullptr);
  EXPECT_EQ(sprite->effect()->number(), kZGLEffectVideoBiPlanarMask);
  // Half the frame's colour over what the target held (drawn premultiplied).
  auto expectHalf = [&](const char* why) {
    const uint32_t under = s_gl->pixel(kTarget - 1, kTarget - 1);
    const uint32_t drawn = s_gl->pixel(1, static_cast<int>(c.height) - 2);
    const RGB& want = kColors[cellOf(1, 1, c.width, c.height)];
    const int channels[3] = {want.r, want.g, want.b};
    for (int i = 0; i < 3; ++i) {
      const int dst = static_cast<int>(under >> (8 * i) & 0xFF);
      const double expected = channels[i] * (128.0 / 255.0) + dst * (127.0 / 255.0);
      EXPECT_NEAR(static_cast<int>(drawn >> (8 * i) & 0xFF), expected, kTolerance + 1)
          << why << " channel " << i;
    }
  };
  expectHalf("mask");
  // The mask wins over the sprite's alpha.
  sprite->setAlpha(0.25f);
  frame();
  expectHalf("mask over sprite alpha");
  sprite->setAlpha(128.0f / 255.0f);
  sprite->setUseAlphaMask(false);
  frame();
  EXPECT_EQ(sprite->effect()->number(), kZGLEffectVideoBiPlanar);
  expectHalf("sprite alpha");
  sprite->setAlpha(1.0f);
  frame();
  EXPECT_EQ(countWrong(c), 0);
}

TEST_F(ZGLYUVVideoSpriteTest, PropertiesReadBackWhatWasSet) {
  sprite->setTag(7);
  sprite->setVideoRect(ZIntRect{{2, 4}, {30, 20}});
  EXPECT_EQ(sprite->tag(), 7);
  EXPECT_EQ(sprite->videoRect().size.width, 30);
  frame();
  EXPECT_EQ(sprite->tag(), 7);
  EXPECT_EQ(sprite->videoRectNow().origin.y, 4);
  int32_t w = 0, h = 0;
  sprite->bitmapPixelSize(w, h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  // A sprite with nothing uploaded draws nothing and chose no effect.
  EXPECT_EQ(sprite->effect(), nullptr);
  ZSmartPtr<ZGLVideoSprite> none;
  ZGLVideoSprite::create(none, manager.get(), nullptr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
