// The fixture of the tests that draw whole scenes on the OpenGL backend: one
// surfaceless context per suite with a 64 × 64 target, and per test a render
// manager over it with a render tree filling the target, set up as a host
// view sets up its frames (the window's viewport, premultiplied blending).
// Only test programs that link the OpenGL backend include it.
//
// Threading: the test's main thread, where the context is current.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/EGLTestContext.h"

namespace wztest {

// 0xAABBGGRR, as EGLTestContext::pixel answers.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return r | g << 8 | b << 16 | static_cast<uint32_t>(a) << 24;
}

template <class Base = ::testing::Test>
class GLRenderingTest : public Base {
 protected:
  static constexpr int kSize = 64;

  static void SetUpTestSuite() { gl() = std::make_unique<EGLTestContext>(kSize, kSize); }
  static void TearDownTestSuite() { gl().reset(); }

  void SetUp() override { startScene(ZGLContextParams(), true); }
  void TearDown() override {
    if (!manager) return;
    manager->shutdown();
    manager = nullptr;
  }

  // The manager over a context of the parameters and the tree, on a blue
  // background when asked.
  void startScene(const ZGLContextParams& params, bool blueBackground) {
    ASSERT_TRUE(gl()->ok()) << gl()->error();
    gl()->bindTarget();
    ZGLOpenGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    manager->stateManager()->setViewport(0, 0, kSize, kSize);
    manager->stateManager()->setBlendMode(2);
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kSize, kSize}});
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {kSize, kSize}});
    if (blueBackground) {
      ZSmartPtr<ZColor> background;
      ZColor::colorWithRGBA(background, 0, 0, 255, 255);
      tree->setBackgroundColor(background.get());
    }
    manager->addRenderTree(tree.get());
  }

  // The commit a host view runs, then a whole frame.
  void frame() {
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
  }
  static uint32_t pixel(int x, int y) { return gl()->pixel(x, y); }

  static std::unique_ptr<EGLTestContext>& gl() {
    static std::unique_ptr<EGLTestContext> context;
    return context;
  }

  ZSmartPtr<ZGLOpenGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> tree;
};

}  // namespace wztest
