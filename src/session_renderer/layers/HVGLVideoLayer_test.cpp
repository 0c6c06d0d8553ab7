#include "session_renderer/layers/HVGLVideoLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

// A picture that says which it was.
class Picture : public ZObject {
 public:
  explicit Picture(int n) : number(n) {}
  int number;
};

// Stands for the scene side: writes down what reaches it and whether the
// layer's lock was free while it did.
class Sink : public ZObject, public MHVPVideoSampleSink {
  Z_DECLARE_CLASS_WITH_INTERFACES(Sink, ZObject, MHVPVideoSampleSink)

 public:
  explicit Sink(HVGLVideoLayer* layer) : m_layer(layer) {}

  void presentSample(ZObject* picture, const ZIntRect& rect) override {
    // Another thread can take the layer's lock only if the presenting
    // thread let it go (the scene locks the render manager first).
    auto other = std::async(std::launch::async, [this] {
      if (pthread_mutex_trylock(m_layer->mutex()) != 0) return false;
      pthread_mutex_unlock(m_layer->mutex());
      return true;
    });
    lockWasFree = lockWasFree && other.get();
    m_layer->notePresented(picture, rect);
    received.push_back(static_cast<Picture*>(picture)->number);
  }

  std::vector<int> received;
  bool lockWasFree = true;

 private:
  HVGLVideoLayer* m_layer;
};

Z_CLASS_NAME_DEF(Sink);

std::vector<int> numbers(ZArray* pictures) {
  std::vector<int> out;
  for (uint64_t i = 0; pictures && i < pictures->count(); ++i)
    out.push_back(static_cast<Picture*>(pictures->objectAtIndexUnretained(i))->number);
  return out;
}

ZIntRect rect(int64_t w, int64_t h) { return ZIntRect{{0, 0}, {w, h}}; }

TEST(HVGLVideoLayerTest, RefusesMissingPicturesAndEmptyRectangles) {
  ZSmartPtr<HVGLVideoLayer> layer;
  HVGLVideoLayer::create(layer);
  ZSmartPtr<ZObject> picture(new Picture(1));
  EXPECT_EQ(layer->present(nullptr, rect(4, 4)), kZResultInvalidArguments);
  EXPECT_EQ(layer->present(picture.get(), rect(0, 4)), kZResultInvalidArguments);
  EXPECT_EQ(layer->present(picture.get(), rect(4, -1)), kZResultInvalidArguments);
  EXPECT_FALSE(layer->hasContent());
  EXPECT_EQ(layer->presentedCount(), 0);
}

// 25 pictures before the scene is there: the newest 20 wait and reach the
// sink oldest first; later ones go straight to it, outside the layer's
// lock.
TEST(HVGLVideoLayerTest, TheNewestTwentyWaitForTheSceneThenPicturesGoStraightToIt) {
  ZSmartPtr<HVGLVideoLayer> layer;
  HVGLVideoLayer::create(layer);
  for (int i = 1; i <= 25; ++i) {
    ZSmartPtr<ZObject> picture(new Picture(i));
    ASSERT_EQ(layer->present(picture.get(), rect(10 + i, 8)), kZResultOK);
  }
  EXPECT_TRUE(layer->hasContent());
  EXPECT_EQ(layer->presentedCount(), 25);
  EXPECT_EQ(layer->sourceRect().size.width, 35);
  EXPECT_TRUE(layer->sourceRectChanged());

  // No sink: nothing is handed over and the pictures keep waiting.
  ZSmartPtr<ZArray> waiting;
  layer->attachSampleSink(nullptr, waiting);
  EXPECT_EQ(waiting, nullptr);

  ZSmartPtr<Sink> sink(new Sink(layer.get()));
  layer->lock();
  layer->attachSampleSink(sink.get(), waiting);
  layer->unlock();
  std::vector<int> expected;
  for (int i = 6; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(numbers(waiting.get()), expected);

  ZSmartPtr<ZObject> later(new Picture(26));
  ASSERT_EQ(layer->present(later.get(), rect(12, 6)), kZResultOK);
  EXPECT_EQ(sink->received, std::vector<int>{26});
  EXPECT_TRUE(sink->lockWasFree);
  EXPECT_EQ(layer->sourceRect().size.height, 6);
  EXPECT_EQ(layer->presentedCount(), 26);
  ZSmartPtr<ZObject> last;
  layer->lastPicture(last);
  EXPECT_EQ(last.get(), later.get());

  // Nothing waits any more.
  layer->attachSampleSink(sink.get(), waiting);
  EXPECT_EQ(waiting, nullptr);
}

TEST(HVGLVideoLayerTest, TheAlphaLayerIsAVideoLayerOverAFramebuffer) {
  ZSmartPtr<HVGLVideoAlphaLayer> alpha;
  HVGLVideoAlphaLayer::create(alpha, nullptr);
  EXPECT_FALSE(alpha);
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  HVGLVideoAlphaLayer::create(alpha, fb.get());
  ASSERT_TRUE(alpha);
  HVPLayer* layer = alpha.get();
  EXPECT_EQ(zCast<HVGLVideoLayer>(layer), alpha.get());
  EXPECT_NE(zCast<MHVPVideoLayer>(layer), nullptr);
  EXPECT_STREQ(layer->className(), "HVGLVideoAlphaLayer");
  auto* iface = zCast<MHVPVideoAlphaLayer>(layer);
  ASSERT_NE(iface, nullptr);
  ZSmartPtr<RFBFramebuffer> out;
  iface->framebuffer(out);
  EXPECT_EQ(out.get(), fb.get());

  ZSmartPtr<HVGLVideoLayer> video;
  HVGLVideoLayer::create(video);
  layer = video.get();
  EXPECT_NE(zCast<MHVPVideoLayer>(layer), nullptr);
  EXPECT_EQ(zCast<MHVPVideoAlphaLayer>(layer), nullptr);
  EXPECT_EQ(zCast<HVGLVideoAlphaLayer>(layer), nullptr);
}

}  // namespace
