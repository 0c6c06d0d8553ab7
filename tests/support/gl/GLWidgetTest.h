// The fixture of the widget tests that run on the OpenGL backend (EGL
// surfaceless on llvmpipe): one context per suite with a kWidth × kHeight
// target, and per test a render manager over it whose root covers the
// target and a render tree on a grey background fills it, with a test
// clock for its frames and a way to keep the picture as a PNG to look at.
//
// Threading: the test's main thread, where the context is current.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/ZData.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/TestClock.h"
#include "support/gl/EGLTestContext.h"

namespace wztest {

// A width × height BGRA bitmap of one colour (R in bits 0-7).
inline ZSmartPtr<ZBitmap> solidBitmap(int64_t width, int64_t height, uint32_t rgba) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatBGRA32);
  if (bitmap->setSize(width, height) != kZResultOK) return nullptr;
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, bitmap.get());
  canvas->fillRect(rgba, ZIntRect{{0, 0}, {width, height}});
  return ZSmartPtr<ZBitmap>(bitmap.get());
}

class GLWidgetTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 160;

  static void SetUpTestSuite() { gl() = std::make_unique<EGLTestContext>(kWidth, kHeight); }
  static void TearDownTestSuite() { gl().reset(); }

  void SetUp() override {
    ASSERT_TRUE(gl()->ok()) << gl()->error();
    gl()->bindTarget();
    ZGLContextParams params;
    // Backend 0: the OpenGL state manager the widget tests link.
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    manager->stateManager()->setViewport(0, 0, kWidth, kHeight);
    manager->stateManager()->setBlendMode(2);
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    ZSmartPtr<ZColor> grey;
    ZColor::colorWithRGBA(grey, 96, 96, 96, 255);
    tree->setBackgroundColor(grey.get());
    manager->addRenderTree(tree.get());
    frame();
  }
  void TearDown() override {
    manager->shutdown();
    manager = nullptr;
  }

  // The commit a host view runs, then a whole frame.
  void frame() {
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
  }
  void frameAfter(double seconds) {
    clock.advance(seconds);
    frame();
  }

  // 0xAABBGGRR at (x, y) in the scene's coordinates: from the bottom-left
  // corner, y upwards.
  static uint32_t pixelAt(int x, int y) { return gl()->pixel(x, y); }

  // The target as a PNG, rows from the top; written to the path when one is
  // given. False when it could not be encoded or written.
  static bool savePicture(const char* path) {
    std::vector<uint8_t> rgba = gl()->readPixels();
    std::vector<uint8_t> top(rgba.size());
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(rgba.begin() + (kHeight - 1 - y) * kWidth * 4, kWidth * 4,
                  top.begin() + y * kWidth * 4);
    ZSmartPtr<ZBitmapGeneric> picture;
    ZBitmapGeneric::createWithPixels(picture, kZBitmapFormatRGBA32, kWidth, kHeight, kWidth * 4,
                                     false, top.data(), true);
    if (!picture) return false;
    ZSmartPtr<ZMutableData> png;
    ZMutableData::data(png);
    if (ZImageEncoder::encodeWithAny(picture, png, kZImageFileFormatPNG) != kZResultOK)
      return false;
    if (!path) return png->length() > 0;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(png->bytes(), 1, png->length(), file) == png->length();
    return std::fclose(file) == 0 && written;
  }

  static std::unique_ptr<EGLTestContext>& gl() {
    static std::unique_ptr<EGLTestContext> context;
    return context;
  }

  TestClock clock;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> tree;
};

// The background's pixel.
inline constexpr uint32_t kGreyPixel = 0xFF606060u;

}  // namespace wztest
