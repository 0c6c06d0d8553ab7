#include "gl/widgets/ZGLNotifierRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "support/TestClock.h"
#include "support/gl/EGLTestContext.h"

namespace {

// On the OpenGL backend this program links (a real context, EGL surfaceless
// on llvmpipe), with the test clock that the manager's frames read.
class GLNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_gl = std::make_unique<wztest::EGLTestContext>(64, 64); }
  static void TearDownTestSuite() { s_gl.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_gl->ok()) << s_gl->error();
    s_gl->bindTarget();
    ZGLContextParams params;
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    manager->stateManager()->setViewport(0, 0, 64, 64);
    manager->stateManager()->setBlendMode(2);
  }
  void TearDown() override {
    manager->shutdown();
    manager = nullptr;
  }
  bool frame() {
    manager->commitPendingChanges();
    return manager->renderFrame();
  }
  bool frameAfter(double seconds) {
    clock.advance(seconds);
    return frame();
  }
  static std::unique_ptr<wztest::EGLTestContext> s_gl;
  wztest::TestClock clock;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
};
std::unique_ptr<wztest::EGLTestContext> GLNotifierTest::s_gl;

bool same(const ZRect& a, const ZRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

class ZGLNotifierRendererTest : public GLNotifierTest {
 protected:
  ZGLNotifierRenderer* root() { return zCast<ZGLNotifierRenderer>(manager->rootRenderer()); }
  std::string labelText(ZGLTextLabel* label) {
    ZSmartPtr<ZString> text;
    label->text(text);
    return text ? text->UTF8String() : std::string();
  }
};

TEST_F(ZGLNotifierRendererTest, IsTheManagersRootAndClearsNothing) {
  ASSERT_NE(root(), nullptr);
  EXPECT_NE(zCast<ZGLRenderTree>(manager->rootRenderer()), nullptr);
  EXPECT_NE(zCast<MGLRootRenderer>(manager->rootRenderer()), nullptr);
  EXPECT_EQ(root()->clearMask(), 0);
  EXPECT_EQ(root()->clearMaskValue(), 0);
}

TEST_F(ZGLNotifierRendererTest, PropertiesKeepWhatIsSetAndNullStoresZero) {
  ZGLNotifierRenderer* r = root();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hintShowTime(), 10.0f);
  EXPECT_EQ(r->hintFadeOut(), 1.0f);
  EXPECT_EQ(r->toastSpacing(), 10.0f);
  r->setViewRect(ZRect{{1, 2}, {300, 200}});
  r->setPointerLocation(ZPoint{5, 6});
  r->setMargins(ZGLMargins{1, 2, 3, 4});
  r->setHintFadeIn(0.5f);
  frame();
  EXPECT_TRUE(same(r->viewRect(), ZRect{{1, 2}, {300, 200}}));
  EXPECT_EQ(r->pointerLocation().y, 6);
  EXPECT_EQ(r->margins().bottom, 4);
  EXPECT_EQ(r->hintFadeIn(), 0.5f);
  // Trees without a target of their own draw into the view rectangle.
  EXPECT_TRUE(same(manager->rootViewRect(), ZRect{{1, 2}, {300, 200}}));
  for (uint32_t key : {36u, 39u, 40u, 30u}) r->setProperty(nullptr, key);
  frame();
  EXPECT_TRUE(same(r->viewRect(), ZRect()));
  EXPECT_EQ(r->pointerLocation().x, 0);
  EXPECT_EQ(r->margins().left, 0);
  EXPECT_EQ(r->hintFadeIn(), 0.0f);
  // The recently-hidden key reads false once nothing sets it.
  ZSmartPtr<ZObject> value;
  r->getProperty(value, kZGLNotifierKeyHintRecentlyHidden);
  auto* recently = zCast<ZNumber>(value.get());
  ASSERT_NE(recently, nullptr);
  EXPECT_FALSE(recently->boolValue());
}

TEST_F(ZGLNotifierRendererTest, PixelRectSetsTheTruncatedViewport) {
  root()->setViewPixelRect(ZRect{{0.5, 0.5}, {100.9, 50.2}});
  frame();
  int32_t viewport[4] = {-1, -1, -1, -1};
  manager->stateManager()->getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], 100);
  EXPECT_EQ(viewport[3], 50);
  EXPECT_EQ(root()->viewPixelRect().size.width, 100.9);
}

TEST_F(ZGLNotifierRendererTest, FrameRateTextHasOneDecimal) {
  root()->setFrame(ZRect{{0, 0}, {400, 300}});
  frame();
  root()->setFrameRate(59.94);
  ZGLTextLabel* label = root()->frameRateLabel();
  EXPECT_EQ(labelText(label), "FPS: 59.9");
  // Bottom-left corner: 15 points above the bottom edge.
  const ZRect bounds = label->frameNow();
  EXPECT_EQ(bounds.origin.x, 10);
  EXPECT_GT(bounds.size.height, 10);
  EXPECT_EQ(bounds.origin.y, static_cast<int32_t>(300 - (bounds.size.height - 10) - 15));
}

TEST_F(ZGLNotifierRendererTest, FrameRateIsMeasuredOnlyWhileShown) {
  manager->setContinuousRendering(true);
  frame();
  EXPECT_FALSE(manager->showsFrameRate());
  ZGLTextLabel* label = root()->frameRateLabel();
  // Hidden label: frames are not counted.
  for (int i = 0; i < 5; ++i) frameAfter(0.5);
  EXPECT_EQ(labelText(label), "");
  EXPECT_EQ(manager->framesPerSecond(), 0.0f);

  manager->setShowsFrameRate(true);
  EXPECT_TRUE(manager->showsFrameRate());
  frameAfter(0.1);  // applies the visibility
  ASSERT_TRUE(label->visibleNow());
  frameAfter(0.1);  // opens the window: count 1
  for (int i = 0; i < 3; ++i) frameAfter(0.25);  // 0.75 s: count 4
  frameAfter(0.25);                              // exactly 1 s: not more than one
  EXPECT_EQ(labelText(label), "");
  frameAfter(0.25);  // 1.25 s over 5 frames
  EXPECT_EQ(labelText(label), "FPS: 4.0");
  EXPECT_FLOAT_EQ(manager->framesPerSecond(), 4.0f);
  // A new window starts with the frame that closed the last one.
  for (int i = 0; i < 3; ++i) frameAfter(0.5);
  EXPECT_EQ(labelText(label), "FPS: 2.0");

  manager->setShowsFrameRate(false);
  frame();
  EXPECT_FALSE(manager->showsFrameRate());
}

}  // namespace
