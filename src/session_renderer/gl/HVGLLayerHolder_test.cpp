// The layer holder in a real scene (EGL surfaceless, llvmpipe): the lead
// layer, the drawing order of layers and shadows, the settings every layer
// gets, added before or after, and a layer's place when the screen resizes.
#include "session_renderer/gl/HVGLLayerHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/gl/HVGLFrameBufferSceneLayer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/gl/HVGLTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/gl/GLRenderingTest.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

using wztest::rgba;

class HVGLLayerHolderTest : public wztest::GLRenderingTest<> {
 protected:
  void SetUp() override {
    GLRenderingTest::SetUp();
    HVGLShadowSprite::registerModel(manager.get());
    HVGLLayerHolder::create(holder, manager.get());
    holder->setScreenRect(ZIntRect{{0, 0}, {kSize, kSize}});
    tree->addChild(holder.get());
  }

  // A record over a framebuffer of one colour, at frame.
  ZSmartPtr<HVGLFrameBufferLayer> makeLayer(uint32_t color, const ZIntRect& frame,
                                            uint64_t orderKey = 0, int32_t display = 0) {
    ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
    fb->setInternalFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(fb->setPhysicalSize(frame.size.width, frame.size.height), kZResultOK);
    ZSmartPtr<HVGLFrameBufferLayer> record;
    HVGLFrameBufferLayer::create(record, fb.get());
    fb->fillRectColor(&color, ZIntRect{{0, 0}, frame.size});
    fb->addDirtyRect(ZIntRect{{0, 0}, frame.size});
    fb->setValidated(true);
    record->setSourceRect(ZIntRect{{0, 0}, frame.size});
    record->setFrameRect(frame);
    record->setOrderKey(orderKey);
    record->setDisplayIndex(display);
    return record;
  }

  static HVGLLayer* sideOf(HVPLayer* record) {
    ZSmartPtr<HVGLLayer> side;
    HVGLLayer::forRecord(side, record);
    return side.get();
  }

  // A frame as the session renderer runs it.
  void sessionFrame() {
    frame();
    uint32_t mask = 0;
    if (holder->anyLayerNeedsUpdate()) holder->updateLayers(&mask);
    frame();
  }

  ZSmartPtr<HVGLLayerHolder> holder;
};

TEST_F(HVGLLayerHolderTest, TheLayerWithTheSmallestKeyLeadsTheEarlierOnATie) {
  auto a = makeLayer(0, {{0, 0}, {4, 4}}, 7, 1);
  auto b = makeLayer(0, {{0, 0}, {4, 4}}, 3, 2);
  auto c = makeLayer(0, {{0, 0}, {4, 4}}, 3, 3);
  for (HVPLayer* layer : {static_cast<HVPLayer*>(a.get()), static_cast<HVPLayer*>(b.get()),
                          static_cast<HVPLayer*>(c.get())})
    holder->addLayer(layer);
  EXPECT_EQ(holder->leadOrderKey(), 3);
  EXPECT_EQ(holder->leadDisplayIndex(), 2);

  // Removing a layer that is not there keeps the list and recomputes.
  auto stranger = makeLayer(0, {{0, 0}, {4, 4}}, 1, 9);
  holder->removeLayer(stranger.get());
  ZSmartPtr<ZArray> list;
  holder->layers(list);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), 3u);
  EXPECT_EQ(holder->leadOrderKey(), 3);

  holder->removeLayer(b.get());
  EXPECT_EQ(holder->leadDisplayIndex(), 3);

  holder->removeAllLayers();
  holder->layers(list);
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(holder->leadOrderKey(), 3);
  EXPECT_EQ(holder->leadDisplayIndex(), 3);
}

TEST_F(HVGLLayerHolderTest, ContentNeedsALayerAndEveryLayerValid) {
  EXPECT_FALSE(holder->allLayersHaveContent());
  auto a = makeLayer(0, {{0, 0}, {4, 4}});
  auto b = makeLayer(0, {{0, 0}, {4, 4}});
  holder->addLayer(a.get());
  holder->addLayer(b.get());
  EXPECT_TRUE(holder->allLayersHaveContent());
  ZSmartPtr<RFBFramebuffer> fb;
  b->framebuffer(fb);
  fb->setValidated(false);
  EXPECT_FALSE(holder->allLayersHaveContent());
  frame();
  EXPECT_FALSE(holder->allAppliedLayersHaveContent());
  fb->setValidated(true);
  EXPECT_TRUE(holder->allAppliedLayersHaveContent());
}

// Later layers above earlier ones; every shadow below every layer.
TEST_F(HVGLLayerHolderTest, LayersDrawInListOrderAboveAllShadows) {
  ZSmartPtr<ZBitmapGeneric> dark;
  ZBitmapGeneric::create(dark, kZBitmapFormatRGBA32);
  ASSERT_EQ(dark->setSize(8, 8), kZResultOK);
  for (int64_t y = 0; y < 8; ++y)
    for (int64_t x = 0; x < 8; ++x)
      *reinterpret_cast<uint32_t*>(dark->pixels() + y * dark->rowBytes() + x * 4) = 0xFF000000u;
  holder->setShadowBitmap(dark.get());

  auto under = makeLayer(rgba(255, 0, 0, 255), {{10, 10}, {30, 30}});
  auto over = makeLayer(rgba(0, 255, 0, 255), {{30, 30}, {20, 20}});
  holder->addLayer(under.get());
  holder->addLayer(over.get());
  sessionFrame();

  // Remote (x, y), y downwards, within the 64 x 64 holder.
  auto shown = [](int x, int y) { return pixel(x, kSize - 1 - y); };
  EXPECT_EQ(shown(15, 15), rgba(255, 0, 0, 255));
  EXPECT_EQ(shown(35, 35), rgba(0, 255, 0, 255));
  // (28, 35) lies in over's shadow margin, on under: layers cover shadows.
  EXPECT_EQ(shown(28, 35), rgba(255, 0, 0, 255));
  // Outside both, a shadow: darker than the blue background.
  EXPECT_NE(shown(8, 20), rgba(0, 0, 255, 255));
  EXPECT_EQ(shown(2, 60), rgba(0, 0, 255, 255));
  ASSERT_NE(holder->shadowContainerNow(), nullptr);
  EXPECT_EQ(holder->childAt(0), holder->shadowContainerNow());
}

// The connection's thread resizes the framebuffer and its layer before it
// tells the holder the screen's new size; a busy main thread may place the
// layer in between. The new size must place it again, at the top of the
// screen, whichever way the screen changed.
TEST_F(HVGLLayerHolderTest, ALayerPlacedBeforeTheScreensNewSizeIsPlacedAgain) {
  struct Case {
    int64_t before, after;
  };
  for (const Case c : {Case{kSize, kSize / 2}, Case{kSize / 2, kSize}}) {
    SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after));
    holder->setScreenRect(ZIntRect{{0, 0}, {c.before, c.before}});
    auto layer = makeLayer(rgba(255, 0, 0, 255), {{0, 0}, {c.before, c.before}});
    holder->addLayer(layer.get());
    sessionFrame();

    ZSmartPtr<RFBFramebuffer> fb;
    layer->framebuffer(fb);
    const ZIntRect resized{{0, 0}, {c.after, c.after}};
    const uint32_t green = rgba(0, 255, 0, 255);
    {
      ZLockGuard guard(layer->mutex());
      ASSERT_EQ(fb->setPhysicalSize(c.after, c.after), kZResultOK);
      fb->fillRectColor(&green, resized);
      fb->addDirtyRect(resized);
      layer->setPhysicalRect(resized);
      layer->setFrameRect(resized);
    }
    sessionFrame();
    holder->setScreenRect(resized);
    sessionFrame();

    // Remote (x, y), y downwards, within the new screen.
    auto shown = [&](int x, int y) { return pixel(x, static_cast<int>(c.after) - 1 - y); };
    EXPECT_EQ(shown(2, 2), green);
    EXPECT_EQ(shown(static_cast<int>(c.after) - 3, static_cast<int>(c.after) - 3), green);
    // Nothing above the screen's top.
    if (c.after < kSize) EXPECT_EQ(shown(2, -4), rgba(0, 0, 255, 255));
    holder->removeAllLayers();
    frame();
  }
}

TEST_F(HVGLLayerHolderTest, LayersAddedLaterGetTheSharedSettings) {
  holder->setShadowsVisible(false);
  holder->setLayersUseAlpha(true);
  frame();
  auto a = makeLayer(0, {{0, 0}, {4, 4}});
  holder->addLayer(a.get());
  frame();
  HVGLLayer* side = sideOf(a.get());
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->holder(), holder.get());
  ZSmartPtr<HVGLShadowSprite> shadow;
  side->shadowSprite(shadow);
  ASSERT_TRUE(shadow);
  frame();
  EXPECT_FALSE(shadow->visibleNow());

  holder->setShadowsVisible(true);
  frame();
  frame();
  EXPECT_TRUE(shadow->visibleNow());

  holder->removeLayer(a.get());
  frame();
  EXPECT_EQ(side->holder(), nullptr);
  EXPECT_EQ(holder->childrenNow()->count(), 1u);
}

// New pictures in a shown layer's framebuffer are announced through the
// holder's handler, also to layers applied after it was set; a removed
// layer's are not, nor anything once the handler is taken away.
TEST_F(HVGLLayerHolderTest, ContentHandlerHearsOfThePicturesOfShownLayers) {
  int told = 0;
  auto early = makeLayer(0, {{0, 0}, {4, 4}});
  holder->addLayer(early.get());
  frame();
  holder->setContentHandler([&] { ++told; });
  auto late = makeLayer(0, {{4, 4}, {4, 4}});
  holder->addLayer(late.get());
  frame();
  ZSmartPtr<RFBFramebuffer> earlyFb, lateFb;
  early->framebuffer(earlyFb);
  late->framebuffer(lateFb);
  // Marks the drawing thread makes, as a connection does.
  auto paint = [](HVGLFrameBufferLayer* record, RFBFramebuffer* fb) {
    std::thread painter([&] {
      record->lock();
      fb->addDirtyRect({{0, 0}, {2, 2}});
      record->unlock();
    });
    painter.join();
  };
  paint(early.get(), earlyFb.get());
  EXPECT_EQ(told, 1);
  paint(late.get(), lateFb.get());
  EXPECT_EQ(told, 2);

  holder->removeLayer(early.get());
  frame();
  paint(early.get(), earlyFb.get());
  EXPECT_EQ(told, 2) << "a removed layer";
  paint(late.get(), lateFb.get());
  EXPECT_EQ(told, 3);

  holder->setContentHandler(nullptr);
  paint(late.get(), lateFb.get());
  EXPECT_EQ(told, 3) << "no handler";
}

}  // namespace
