// The renderer holder: which renderer shows which layer in either mode,
// what its owners are told, on which thread and without its lock, and its
// place in the class registry.
#include "session_renderer/gl/HVGLRendererHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "session_renderer/layers/HVPLayer.h"

namespace {

// What the owners of a holder hear, as the viewer would subscribe.
class Owner : public ZObject {
 public:
  struct Heard {
    char kind;  // 'a' added, 'r' removed, 'l' layers changed
    MHVPWindowedRenderer* renderer;
    bool onMainThread;
  };

  void subscribe(HVGLRendererHolder* holder) {
    holder->addRendererAddedObserver(newSelector(this, &Owner::added));
    holder->addRendererRemovedObserver(newSelector(this, &Owner::removed));
    holder->addLayersChangedObserver(newSelector(this, &Owner::layersChanged));
  }
  size_t count(char kind) const {
    size_t n = 0;
    for (const Heard& h : heard) n += h.kind == kind;
    return n;
  }
  std::string kinds() const {
    std::string out;
    for (const Heard& h : heard) out += h.kind;
    return out;
  }

  std::vector<Heard> heard;
  std::function<void()> onAdded;

 private:
  void added(MHVPWindowedRenderer* r) {
    heard.push_back({'a', r, ZMainThreadLoop::isMainThread()});
    if (onAdded) onAdded();
  }
  void removed(MHVPWindowedRenderer* r) {
    heard.push_back({'r', r, ZMainThreadLoop::isMainThread()});
  }
  void layersChanged() { heard.push_back({'l', nullptr, ZMainThreadLoop::isMainThread()}); }
};

ZSmartPtr<HVPLayer> newLayer(const ZIntRect& frame = {{0, 0}, {10, 10}}) {
  ZSmartPtr<HVPLayer> layer(new HVPLayer());
  layer->setFrameRect(frame);
  return layer;
}

size_t layerCount(HVGLRenderer* renderer) {
  ZSmartPtr<ZArray> list;
  renderer->layers(list);
  return list ? list->count() : 0;
}

HVGLRenderer* rendererAt(HVGLRendererHolder* holder, uint64_t i) {
  ZSmartPtr<ZArray> list;
  holder->renderers(list);
  return list && i < list->count() ? zCast<HVGLRenderer>(list->objectAtIndexUnretained(i))
                                   : nullptr;
}

uint64_t rendererCount(HVGLRendererHolder* holder) {
  ZSmartPtr<ZArray> list;
  holder->renderers(list);
  return list ? list->count() : 0;
}

void drainMainLoop() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

class HVGLRendererHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZMainThreadLoop::isMainThread());
    owner->subscribe(holder);
  }
  void TearDown() override {
    holder->removeObservers(owner);
    drainMainLoop();
  }

  ZSmartPtr<HVGLRendererHolder> holder = new HVGLRendererHolder();
  ZSmartPtr<Owner> owner = new Owner();
};

TEST_F(HVGLRendererHolderTest, SingleModePutsEveryLayerInOneRenderer) {
  auto a = newLayer(), b = newLayer(), c = newLayer();
  holder->addLayer(a);
  holder->addLayer(b);
  holder->addLayer(c);
  ASSERT_EQ(rendererCount(holder), 1u);
  EXPECT_EQ(layerCount(rendererAt(holder, 0)), 3u);
  // Told once of the renderer, and once of layers (with the first).
  EXPECT_EQ(owner->kinds(), "al");
  EXPECT_EQ(owner->heard[0].renderer,
            static_cast<MHVPWindowedRenderer*>(rendererAt(holder, 0)));
  ZSmartPtr<ZArray> list;
  holder->layers(list);
  EXPECT_EQ(list->count(), 3u);
}

TEST_F(HVGLRendererHolderTest, PerLayerModeGivesEachLayerItsRendererAndKeepsTheLast) {
  holder->setStateFlag(false);
  auto a = newLayer({{0, 0}, {100, 50}}), b = newLayer({{7, 8}, {30, 20}}), c = newLayer();
  holder->addLayer(a);
  holder->addLayer(b);
  holder->addLayer(c);
  ASSERT_EQ(rendererCount(holder), 3u);
  EXPECT_EQ(owner->kinds(), "alalal");
  // Each renderer shows its layer's frame as its screen.
  const HVDesktopRect second = rendererAt(holder, 1)->logicalRect();
  EXPECT_EQ(second.x, 7);
  EXPECT_EQ(second.width, 30);
  EXPECT_EQ(second.height, 20);

  HVGLRenderer* ofB = rendererAt(holder, 1);
  holder->removeLayer(b);
  ASSERT_EQ(rendererCount(holder), 2u);
  EXPECT_EQ(owner->heard.back().kind, 'r');
  EXPECT_EQ(owner->heard.back().renderer, static_cast<MHVPWindowedRenderer*>(ofB));

  holder->removeLayer(a);
  holder->removeLayer(c);
  EXPECT_EQ(rendererCount(holder), 1u);
  EXPECT_EQ(owner->count('r'), 2u);
  // A new layer finds the kept renderer empty and takes it.
  holder->addLayer(newLayer());
  EXPECT_EQ(rendererCount(holder), 1u);
}

TEST_F(HVGLRendererHolderTest, BackToSingleModeARemovalDropsAllButTheFirstRenderer) {
  holder->setStateFlag(false);
  auto a = newLayer(), b = newLayer(), c = newLayer();
  for (HVPLayer* layer : {a.get(), b.get(), c.get()}) holder->addLayer(layer);
  holder->setStateFlag(true);
  holder->removeLayer(a);
  ASSERT_EQ(rendererCount(holder), 1u);
  EXPECT_EQ(layerCount(rendererAt(holder, 0)), 0u);
  EXPECT_EQ(owner->count('r'), 2u);
  ZSmartPtr<ZArray> list;
  holder->layers(list);
  EXPECT_EQ(list->count(), 2u);  // b and c are still the connection's
}

TEST_F(HVGLRendererHolderTest, AScreenRectSetBeforeAnyLayerReachesTheFirstRenderer) {
  holder->setScreenRect(ZIntRect{{0, 0}, {1920, 1080}});
  EXPECT_EQ(rendererCount(holder), 0u);
  holder->addLayer(newLayer());
  const HVDesktopRect r = rendererAt(holder, 0)->logicalRect();
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  // The connection's own name for it changes it too.
  holder->setVisibleRect(HVDesktopRect{0, 0, 800, 600});
  EXPECT_EQ(rendererAt(holder, 0)->logicalRect().width, 800);
  EXPECT_EQ(holder->desktopRect().height, 600);
}

TEST_F(HVGLRendererHolderTest, EmptyHolderMakesARendererForContextStatusButNotForItsContext) {
  ZSmartPtr<ZGLContext> context;
  holder->gpuContext(context);
  EXPECT_FALSE(context);
  EXPECT_EQ(rendererCount(holder), 0u);
  EXPECT_EQ(holder->contextStatus(), 0);
  EXPECT_EQ(rendererCount(holder), 1u);
  EXPECT_EQ(owner->kinds(), "a");
  // Removing from a holder without layers does nothing.
  auto stranger = newLayer();
  holder->removeLayer(stranger);
  EXPECT_EQ(rendererCount(holder), 1u);
}

TEST_F(HVGLRendererHolderTest, ProtocolThreadEventsReachTheOwnersOnTheMainThreadInOrder) {
  holder->setStateFlag(false);
  auto a = newLayer(), b = newLayer();
  std::thread protocol([&] {
    holder->addLayer(a);
    holder->addLayer(b);
    holder->removeLayer(a);
  });
  protocol.join();
  EXPECT_TRUE(owner->heard.empty());  // nothing until the main thread runs
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return owner->heard.size() == 5; }, 10))
      << owner->kinds();
  EXPECT_EQ(owner->kinds(), "alalr");
  for (const Owner::Heard& h : owner->heard) EXPECT_TRUE(h.onMainThread);
}

// The connection's thread often lets go of the holder last: its renderers
// still end on the main thread, where their scenes and GPU objects live.
TEST_F(HVGLRendererHolderTest, RenderersOfAHolderLetGoOnAnotherThreadEndOnTheMainThread) {
  ZSmartPtr<HVGLRendererHolder> dropped = new HVGLRendererHolder();
  dropped->addLayer(newLayer());
  HVGLRenderer* renderer = rendererAt(dropped, 0);
  ASSERT_TRUE(renderer);
  ZSmartPtr<ZGLRenderManager> manager(renderer->renderManager());
  drainMainLoop();
  std::thread([&dropped] { dropped = nullptr; }).join();
  EXPECT_FALSE(manager->isStopped()) << "the renderer ended on the protocol thread";
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return manager->isStopped(); }, 10));
}

// The viewer's observer takes a lock of its own that a protocol thread holds
// while it asks the holder something: the holder must not hold its mutex
// while the observer runs.
TEST_F(HVGLRendererHolderTest, AnObserverTakingALockAProtocolThreadHoldsDoesNotDeadlock) {
  std::timed_mutex viewerLock;
  std::atomic<bool> protocolHolds{false};
  std::atomic<bool> observerEntered{false};
  bool observerGotLock = false;
  owner->onAdded = [&] {
    observerEntered = true;
    observerGotLock = viewerLock.try_lock_for(std::chrono::seconds(10));
    if (observerGotLock) viewerLock.unlock();
  };
  std::thread protocol([&] {
    std::lock_guard<std::timed_mutex> hold(viewerLock);
    protocolHolds = true;
    while (!observerEntered) std::this_thread::yield();
    holder->screenRect();  // needs the holder's mutex
  });
  while (!protocolHolds) std::this_thread::yield();
  holder->addLayer(newLayer());  // on the main thread: the observer runs now
  protocol.join();
  EXPECT_TRUE(observerGotLock);
  EXPECT_EQ(owner->kinds(), "al");
}

TEST_F(HVGLRendererHolderTest, TheHolderHeadsTheRendererChainAndTheHeadlessOneFollows) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ASSERT_TRUE(registry);
  ZSmartPtr<ZObject> first, second;
  registry->createImplementation(first, ZClassFactory::kCompareCharacters, "MHVPRenderer", 0);
  registry->createImplementation(second, ZClassFactory::kCompareCharacters, "MHVPRenderer", 1);
  EXPECT_NE(zCast<HVGLRendererHolder>(first.get()), nullptr);
  EXPECT_NE(zCast<MHVPRenderer>(first.get()), nullptr);
  EXPECT_NE(zCast<HVHeadlessRenderer>(second.get()), nullptr);
}

}  // namespace
