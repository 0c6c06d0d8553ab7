// Colour picking on a real context (EGL surfaceless, Mesa's llvmpipe): the
// tree is drawn in picking colours, the pixel under an event is read back
// and the event reaches the object it names.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/ZSelector.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/GLRenderingTest.h"

namespace {

// A sprite that keeps the events it is handed.
class PickedSprite : public ZGLSprite {
 public:
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    ++hits;
    event->m_unhandled = false;
  }
  int hits = 0;
};

struct Unhandled : ZObject {
  int count = 0;
  void seen(ZGLHiLevelEvent*) { ++count; }
};

// The parameter is the context's render-target mode: 1 draws the picking
// pass in place, any other value into the tree's own target.
class ZGLColorPickingTest : public wztest::GLRenderingTest<::testing::TestWithParam<int32_t>> {
 protected:
  void SetUp() override {
    ZGLContextParams params;
    params.renderTargetMode = GetParam();
    startScene(params, false);
    if (HasFatalFailure()) return;
    tree->setAcceptsEventsValue(true);
    manager->unhandledEventListeners().add(newSelector(unhandled.get(), &Unhandled::seen));
  }
  void TearDown() override {
    if (manager) manager->unhandledEventListeners().removeFromSelectorList(unhandled.get());
    GLRenderingTest::TearDown();
  }

  ZSmartPtr<PickedSprite> pickable(const ZRect& where) {
    ZSmartPtr<PickedSprite> sprite(new PickedSprite());
    sprite->attach(manager.get());
    ZSmartPtr<ZBitmapGeneric> white;
    ZBitmapGeneric::create(white, kZBitmapFormatRGBA32);
    EXPECT_EQ(white->setSize(1, 1), kZResultOK);
    for (int i = 0; i < 4; ++i) white->rowPointer(0)[i] = 255;
    sprite->setBitmap(white.get());
    sprite->setFrame(where);
    sprite->setPickingEffect(4);  // solid colour
    manager->allocatePickingIds(sprite.get(), 1, sprite->pickingIds());
    tree->addChild(sprite.get());
    return sprite;
  }
  // Through the holder's event key, as a host view sends it.
  uint32_t dispatchAt(double x, double y) {
    ZSmartPtr<ZGLHiLevelEvent> event(new ZGLHiLevelEvent(0, x, y));
    manager->setProperty(manager->renderersHolder(), event.get(), kZGLHolderKeyHiLevelEvent);
    frame();
    return event->m_colorId;
  }

  ZSmartPtr<Unhandled> unhandled{new Unhandled()};
};

TEST_P(ZGLColorPickingTest, AnEventReachesTheSpriteUnderItOrTheUnhandledListeners) {
  // Both rows 24..40 whichever way y counts.
  auto left = pickable(ZRect{{4, 24}, {16, 16}});
  auto right = pickable(ZRect{{40, 24}, {16, 16}});
  frame();
  ASSERT_EQ(left->pickingIds().size(), 1u);
  ASSERT_EQ(right->pickingIds().size(), 1u);
  ASSERT_NE(left->pickingIds()[0], 0u);

  EXPECT_EQ(dispatchAt(10, 32), left->pickingIds()[0]);
  EXPECT_EQ(left->hits, 1);
  EXPECT_EQ(right->hits, 0);
  EXPECT_EQ(unhandled->count, 0);

  EXPECT_EQ(dispatchAt(50, 30), right->pickingIds()[0]);
  EXPECT_EQ(right->hits, 1);
  EXPECT_EQ(left->hits, 1);

  // Between them: white, no object.
  EXPECT_EQ(dispatchAt(30, 32), 0xFFFFFFu);
  EXPECT_EQ(left->hits + right->hits, 2);
  EXPECT_EQ(unhandled->count, 1);

  // The picking pass leaves the screen's picture as the frame drew it.
  frame();
  EXPECT_EQ(pixel(10, 32), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(TargetModes, ZGLColorPickingTest, ::testing::Values(1, 0));

}  // namespace
