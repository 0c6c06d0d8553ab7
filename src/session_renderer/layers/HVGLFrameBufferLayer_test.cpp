/*
 * Checks how the framebuffer layer is created, cast, marked changed and locked, and then how the
 * headless renderer keeps layers and derives a desktop rectangle from them. The layer tests get
 * their framebuffers from one helper, which sets the pixel format and then the size. The renderer
 * is driven through its delegate interface, while its own layer list is read to confirm the
 * result.
 */
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/ZArray.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

ZSmartPtr<RFBFramebuffer> makeFramebuffer(uint64_t w, uint64_t h) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->setPhysicalSize(w, h), kZResultOK);
  return fb;
}

TEST(HVGLFrameBufferLayerTest, CreateNeedsAFramebufferAndInvalidatesIt) {
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, nullptr);
  EXPECT_FALSE(layer);

  ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(64, 32);
  // Starts out true, so the false seen below can only come from create.
  fb->setValidated(true);
  HVGLFrameBufferLayer::create(layer, fb.get());
  ASSERT_TRUE(layer);
  EXPECT_FALSE(fb->isValidated());
  EXPECT_FALSE(layer->isValid());
  // Set on the framebuffer alone: the layer must follow without being told.
  fb->setValidated(true);
  EXPECT_TRUE(layer->isValid());
}

TEST(HVGLFrameBufferLayerTest, DecodersReachTheFramebufferThroughTheInterface) {
  ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(8, 8);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb.get());
  // The cast starts from the base type, so the interface has to be found at run time.
  HVPLayer* plain = layer.get();
  MHVPFrameBufferLayer* iface = zCast<MHVPFrameBufferLayer>(plain);
  ASSERT_NE(iface, nullptr);
  ZSmartPtr<RFBFramebuffer> got;
  iface->framebuffer(got);
  EXPECT_EQ(got.get(), fb.get());

  ZSmartPtr<HVPLayer> bare(new HVPLayer());
  EXPECT_EQ(zCast<MHVPFrameBufferLayer>(bare.get()), nullptr);
}

TEST(HVGLFrameBufferLayerTest, RectanglesMarkTheLayerChanged) {
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(8, 8);
  HVGLFrameBufferLayer::create(layer, fb.get());
  EXPECT_FALSE(layer->hasPendingChanges());
  layer->setPhysicalRect({{0, 0}, {800, 600}});
  EXPECT_TRUE(layer->hasPendingChanges());
  EXPECT_EQ(layer->rect().size.width, 800);
  // Cleared between steps, so each setter has to raise the flag by itself.
  layer->setPendingChanges(false);
  layer->setFrameRect({{10, 20}, {400, 300}});
  EXPECT_TRUE(layer->hasPendingChanges());
  EXPECT_EQ(layer->frameRect().origin.y, 20);
  layer->setPendingChanges(false);
  layer->setLogicalRect({{0, 0}, {400, 300}});
  EXPECT_TRUE(layer->hasPendingChanges());
  EXPECT_EQ(layer->logicalRect().size.height, 300);
}

// A decoder holds the layer's lock for a whole packet and sets the rectangle
// inside; another thread's setRect waits until the packet is done.
TEST(HVGLFrameBufferLayerTest, TheLockIsReentrantAndExcludesOtherThreads) {
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer(8, 8);
  HVGLFrameBufferLayer::create(layer, fb.get());
  std::atomic<bool> otherDone{false};
  layer->lock();
  // This thread already holds the lock; a lock that could not be taken twice would hang here.
  layer->setRect(0, 0, 8, 8);
  std::thread other([&] {
    layer->setRect(1, 1, 2, 2);
    otherDone = true;
  });
  // Up to 1000 yields give the other thread time to run. The loop ends early only if that thread
  // got through, and then the next check fails.
  for (int i = 0; i < 1000 && !otherDone; ++i) std::this_thread::yield();
  EXPECT_FALSE(otherDone.load());
  EXPECT_EQ(layer->rect().size.width, 8);
  // Must come before join: the other thread needs this lock to finish, so joining first would wait
  // forever.
  layer->unlock();
  other.join();
  EXPECT_EQ(layer->rect().size.width, 2);
}

TEST(HVHeadlessRendererTest, KeepsLayersAndDerivesTheDesktop) {
  ZSmartPtr<HVHeadlessRenderer> renderer(new HVHeadlessRenderer());
  MHVPRenderer* delegate = zCast<MHVPRenderer>(static_cast<ZObject*>(renderer.get()));
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->desktopRect().width, 0);

  ZSmartPtr<HVPLayer> a(new HVPLayer()), b(new HVPLayer());
  a->setRect(0, 0, 1920, 1080);
  // Together the two span x from 0 to 1920 + 1280 = 3200, and y from -100 to 1080, since b ends at
  // 924. That gives the height of 1180 expected below.
  b->setRect(1920, -100, 1280, 1024);
  delegate->addLayer(a.get());
  delegate->addLayer(b.get());
  // Adding a layer twice keeps one entry, in its first place.
  delegate->addLayer(a.get());
  EXPECT_EQ(renderer->layers().size(), 2u);
  ZSmartPtr<ZArray> list;
  delegate->layers(list);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(list->objectAtIndexUnretained(0), a.get());
  EXPECT_EQ(list->objectAtIndexUnretained(1), b.get());
  HVDesktopRect d = delegate->desktopRect();
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, -100);
  EXPECT_EQ(d.width, 3200);
  EXPECT_EQ(d.height, 1180);
  // Until a visible rectangle is set, the desktop's width is reported.
  EXPECT_EQ(delegate->visibleRect().width, 3200);

  delegate->setVisibleRect({100, 100, 640, 480});
  EXPECT_EQ(delegate->visibleRect().x, 100);
  EXPECT_EQ(delegate->visibleRect().width, 640);

  // Compared as a difference, because other holders add to the absolute count.
  int32_t before = a->retainCount();
  delegate->removeLayer(a.get());
  EXPECT_EQ(a->retainCount(), before - 1);
  EXPECT_EQ(renderer->layers().size(), 1u);
  delegate->layers(list);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(list->objectAtIndexUnretained(0), b.get());
  // Removing a layer that is already gone leaves the others alone.
  delegate->removeLayer(a.get());
  EXPECT_EQ(renderer->layers().size(), 1u);
}

}  // namespace
