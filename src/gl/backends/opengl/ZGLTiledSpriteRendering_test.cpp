// A remote screen drawn the way a session shows it: a framebuffer written by
// another thread under its layer's lock, shown by an updatable tiled sprite
// on real GL (EGL surfaceless, llvmpipe), read back and compared pixel for
// pixel with what the framebuffer held when the tiles were uploaded. Small
// tiles, and the default ones (the whole screen in one texture).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/ZLockGuard.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/gl/EGLTestContext.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

constexpr int kTarget = 96;
// Not a multiple of the tile size in either direction.
constexpr int64_t kWidth = 90;
constexpr int64_t kHeight = 70;
constexpr int64_t kTile = 32;

// The tile size (0: the default one) and the grid it makes.
struct Grid {
  int64_t tile;
  int32_t columns, rows;
};

class ZGLTiledSpriteRenderingTest : public ::testing::TestWithParam<Grid> {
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

    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(kZBitmapFormatBGRA32);
    ASSERT_EQ(framebuffer->setPhysicalSize(kWidth, kHeight), kZResultOK);
    const uint32_t opaque = 0xFF102030;
    framebuffer->fillRect32(&opaque, ZIntRect{{0, 0}, {kWidth, kHeight}});
    HVGLFrameBufferLayer::create(layer, framebuffer.get());
    ASSERT_NE(layer, nullptr);

    ZGLUpdatableTiledSprite2::create(sprite, manager.get());
    sprite->setPixelOwner(layer.get(), layer->mutex());
    sprite->setTextureFilter(0);
    if (GetParam().tile > 0) sprite->setTileSize(ZIntSize{GetParam().tile, GetParam().tile});
    sprite->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    sprite->setBitmap(framebuffer->bitmap());
    tree->addChild(sprite.get());
  }
  void TearDown() override {
    stopWriter();
    manager->shutdown();
    manager = nullptr;
  }

  void frame() {
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
  }

  // The framebuffer's pixels, read under the same locks as the
  // upload that came just before.
  std::vector<uint32_t> snapshot() {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth * kHeight));
    framebuffer->getPixelsRGBA(reinterpret_cast<uint8_t*>(pixels.data()), kWidth * 4,
                               ZIntRect{{0, 0}, {kWidth, kHeight}});
    return pixels;
  }

  // The frame drawn shows exactly the snapshot: the bitmap's top row at the
  // top of the sprite, which sits at the bottom left of the target.
  void expectShown(const std::vector<uint32_t>& expected) {
    const std::vector<uint8_t> drawn = s_gl->readPixels();
    int wrong = 0;
    for (int64_t y = 0; y < kHeight; ++y) {
      for (int64_t x = 0; x < kWidth; ++x) {
        const uint8_t* p = &drawn[static_cast<size_t>(((kHeight - 1 - y) * kTarget + x) * 4)];
        const uint32_t got = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        // The read gives the framebuffer's own B, G, R, A order.
        const uint32_t native = expected[static_cast<size_t>(y * kWidth + x)];
        const uint32_t want = (native & 0xFF00FF00) | (native >> 16 & 0xFF) | (native & 0xFF) << 16;
        if (got != want && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not "
                        << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  // A decoder: rectangles of opaque colour drawn under the layer's lock, each
  // marked dirty, until stopped.
  void startWriter() {
    m_writer = std::thread([this] {
      uint32_t n = 0;
      std::vector<uint8_t> block;
      while (!m_stop.load()) {
        ++n;
        const int64_t w = 1 + n * 7 % 40, h = 1 + n * 11 % 30;
        const ZIntRect rect{{static_cast<int64_t>(n * 13 % kWidth) - 5,
                             static_cast<int64_t>(n * 17 % kHeight) - 5},
                            {w, h}};
        block.resize(static_cast<size_t>(w * h * 4));
        for (size_t i = 0; i < block.size(); i += 4) {
          block[i] = static_cast<uint8_t>(n + i / 4);
          block[i + 1] = static_cast<uint8_t>(n * 3);
          block[i + 2] = static_cast<uint8_t>(i / 4 * 5);
          block[i + 3] = 255;
        }
        ZLockGuard guard(layer->mutex());
        framebuffer->putPixelsBGRAWithStride(block.data(), static_cast<int32_t>(w), rect);
        framebuffer->addDirtyRect(rect);
        m_written.store(n);
      }
    });
  }
  void stopWriter() {
    m_stop.store(true);
    if (m_writer.joinable()) m_writer.join();
  }
  void waitForWrites(uint32_t count) {
    const uint32_t from = m_written.load();
    while (m_written.load() - from < count) std::this_thread::yield();
  }

  static std::unique_ptr<wztest::EGLTestContext> s_gl;
  ZSmartPtr<ZGLOpenGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> tree;
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<ZGLUpdatableTiledSprite2> sprite;
  std::thread m_writer;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_written{0};
};

std::unique_ptr<wztest::EGLTestContext> ZGLTiledSpriteRenderingTest::s_gl;

TEST_P(ZGLTiledSpriteRenderingTest, FullUploadsShowTheFramebufferWhileItIsWritten) {
  frame();
  EXPECT_EQ(sprite->tileColumns(), GetParam().columns);
  EXPECT_EQ(sprite->tileRows(), GetParam().rows);
  startWriter();
  for (int i = 0; i < 4; ++i) {
    waitForWrites(20);
    std::vector<uint32_t> expected;
    {
      // The session's order: the manager's lock, then the layer's.
      ZLockGuard managerGuard(manager->mutex());
      ZLockGuard layerGuard(layer->mutex());
      sprite->rebuildTiles();
      expected = snapshot();
      framebuffer->clearDirtyRect();
    }
    frame();
    expectShown(expected);
  }
}

TEST_P(ZGLTiledSpriteRenderingTest, DirtyUploadsShowTheFramebufferWhileItIsWritten) {
  frame();
  startWriter();
  for (int i = 0; i < 8; ++i) {
    waitForWrites(10);
    std::vector<uint32_t> expected;
    {
      ZLockGuard managerGuard(manager->mutex());
      ZLockGuard layerGuard(layer->mutex());
      const ZIntRect dirty = framebuffer->dirtyRect();
      framebuffer->clearDirtyRect();
      EXPECT_TRUE(sprite->uploadRegion(dirty));
      expected = snapshot();
    }
    frame();
    expectShown(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Tiles, ZGLTiledSpriteRenderingTest,
                         ::testing::Values(Grid{kTile, 3, 3}, Grid{0, 1, 1}),
                         [](const ::testing::TestParamInfo<Grid>& info) {
                           return info.param.tile > 0 ? "Small" : "Default";
                         });

}  // namespace
