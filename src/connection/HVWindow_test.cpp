#include "connection/HVWindow.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "foundation/ZArray.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/HVGLSharedFrameBufferLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

ZSmartPtr<RFBFramebuffer> makeFramebuffer() {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->setPhysicalSize(64, 64), kZResultOK);
  return fb;
}

struct Fixture {
  ZSmartPtr<RFBFramebuffer> fb = makeFramebuffer();
  ZSmartPtr<HVGLFrameBufferLayer> desktop;
  Fixture() { HVGLFrameBufferLayer::create(desktop, fb.get()); }

  ZSmartPtr<HVWindow> window(bool own = false, bool video = false) {
    ZSmartPtr<HVWindow> w;
    HVWindow::create(w, 7, fb.get(), desktop.get(), own, video, 1.0f);
    return w;
  }
};

ZIntRect rect(int64_t x, int64_t y, int64_t w, int64_t h) { return {{x, y}, {w, h}}; }

bool same(const ZIntRect& a, const ZIntRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y &&
         a.size.width == b.size.width && a.size.height == b.size.height;
}

TEST(HVWindowTest, CreateChoosesTheLayerKind) {
  Fixture f;
  ZSmartPtr<HVPLayer> layer;
  f.window(false, false)->layer(layer);
  EXPECT_NE(zCast<HVGLSharedFrameBufferLayer>(layer.get()), nullptr);
  f.window(true, false)->layer(layer);
  EXPECT_NE(zCast<HVGLFrameBufferLayer>(layer.get()), nullptr);
  f.window(true, true)->layer(layer);
  EXPECT_NE(zCast<HVGLVideoAlphaLayer>(layer.get()), nullptr);
  for (bool own : {false, true}) {
    ZSmartPtr<RFBFramebuffer> fb;
    f.window(own, !own)->framebuffer(fb);
    EXPECT_EQ(fb.get(), f.fb.get());
  }

  // A shared window needs a frame-buffer layer to share; the others a
  // framebuffer.
  ZSmartPtr<HVWindow> w;
  ZSmartPtr<HVPLayer> plain(new HVPLayer());
  HVWindow::create(w, 1, f.fb.get(), plain.get(), false, false, 1.0f);
  EXPECT_FALSE(w);
  HVWindow::create(w, 1, nullptr, nullptr, true, false, 1.0f);
  EXPECT_FALSE(w);
  for (float scale : {0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    HVWindow::create(w, 1, f.fb.get(), nullptr, true, false, scale);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->scale(), 1.0f) << scale;
  }
  EXPECT_EQ(w->windowId(), 1u);
  EXPECT_EQ(w->className(), HVWindow::kClassName);
}

// Frames through maximise and back, with and without a move in between.
TEST(HVWindowTest, ShowNormalAfterMaximisedRestoresTheLastNormalFrame) {
  struct Case {
    const char* name;
    ZIntRect normal;      // frame while shown normally (zero: never known)
    bool moveDuring;      // the user drags the maximised window meanwhile
    ZIntRect movedTo;     // frame reported during that move
    ZIntRect expected;
  } cases[] = {
      {"plain restore", rect(10, 20, 300, 200), false, {}, rect(10, 20, 300, 200)},
      {"unknown normal frame keeps current", rect(0, 0, 0, 0), false, {},
       rect(0, 0, 1920, 1080)},
      {"restore waits for the move's end", rect(10, 20, 300, 200), true,
       rect(50, 60, 1920, 1080), rect(50, 60, 300, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ZSmartPtr<HVWindow> w = f.window();
    w->setShowState(kHVWindowShown);
    w->setFrame(c.normal);
    EXPECT_FALSE(w->setMoving(false));  // remembers the normal frame
    EXPECT_FALSE(w->setShowState(kHVWindowMaximized));
    w->setFrame(rect(0, 0, 1920, 1080));
    if (!c.moveDuring) {
      bool restoredNow = c.normal.size.width > 0;
      EXPECT_EQ(w->setShowState(kHVWindowShown), restoredNow);
    } else {
      EXPECT_FALSE(w->setMoving(true));
      EXPECT_FALSE(w->setShowState(kHVWindowShown));
      EXPECT_TRUE(same(w->frame(), rect(0, 0, 1920, 1080)));
      w->setFrame(c.movedTo);
      EXPECT_TRUE(w->setMoving(false));
      EXPECT_FALSE(w->setMoving(false));  // only once
    }
    EXPECT_TRUE(same(w->frame(), c.expected));
  }
}

TEST(HVWindowTest, HidingMarksTheStackingOrderOnce) {
  Fixture f;
  ZSmartPtr<HVWindow> w = f.window();
  EXPECT_TRUE(w->takeZOrderDirty());  // new windows are ordered once
  EXPECT_FALSE(w->takeZOrderDirty());
  w->setShowState(kHVWindowShown);
  EXPECT_FALSE(w->takeZOrderDirty());
  w->setShowState(kHVWindowHidden);
  EXPECT_TRUE(w->takeZOrderDirty());
  EXPECT_FALSE(w->takeZOrderDirty());
}

TEST(HVWindowTest, PicturesBeforeTheHostAreShownWhenItAttaches) {
  Fixture f;
  ZSmartPtr<HVWindow> w = f.window(true, false);
  w->setFrame(rect(0, 0, 32, 32));
  w->setRendererGeometry(rect(100, 100, 32, 32));
  w->setSurfaceMapped(true);
  ZSmartPtr<ZMutableArray> samples;
  ZMutableArray::create(samples);
  ZSmartPtr<ZObject> a(new ZObject()), b(new ZObject());
  samples->addObject(a.get());
  samples->addObject(b.get());
  w->presentSamples(samples.get());

  ZSmartPtr<HVPLayer> before;
  w->layer(before);
  EXPECT_EQ(zCast<MHVPVideoLayer>(before.get()), nullptr);

  ZSmartPtr<HVHeadlessRenderer> host(new HVHeadlessRenderer());
  w->setHostWindow(host.get());
  EXPECT_TRUE(host->layersUseAlpha());
  EXPECT_TRUE(host->isWindowed());
  EXPECT_EQ(host->desktopRect().width, 32);
  EXPECT_EQ(host->desktopRect().x, 0);

  // The frame-buffer layer was replaced by a video layer with the same frame.
  ZSmartPtr<HVPLayer> after;
  w->layer(after);
  HVGLVideoAlphaLayer* video = zCast<HVGLVideoAlphaLayer>(after.get());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->presentedCount(), 2);
  ZSmartPtr<ZObject> last;
  video->lastPicture(last);
  EXPECT_EQ(last.get(), b.get());
  EXPECT_EQ(after->frameRect().origin.x, 100);
  ASSERT_EQ(host->layers().size(), 1u);
  EXPECT_EQ(host->layers()[0].get(), after.get());
}

// The window rectangle is the part of the framebuffer the window shows: the
// layer shows that part (its source), at the origin of a host screen of its
// size. A layer without a source uploads nothing: the window showed only
// the scene's background.
TEST(HVWindowTest, TheWindowRectIsTheLayersSourceInAScreenOfItsSize) {
  struct Case {
    const char* name;
    bool own;
    bool hostFirst;
    ZIntRect shown;
  };
  const Case cases[] = {
      {"shared, host attached", false, true, rect(20, 10, 30, 24)},
      {"shared, host later", false, false, rect(20, 10, 30, 24)},
      {"own surface", true, true, rect(0, 0, 64, 48)},
  };
  for (const Case& c : cases) {
    Fixture f;
    ZSmartPtr<HVWindow> w = f.window(c.own);
    ZSmartPtr<HVHeadlessRenderer> host(new HVHeadlessRenderer());
    if (c.hostFirst) w->setHostWindow(host.get());
    w->setWindowRect(c.shown);
    if (!c.hostFirst) w->setHostWindow(host.get());
    ZSmartPtr<HVPLayer> layer;
    w->layer(layer);
    const ZIntRect screen = rect(0, 0, c.shown.size.width, c.shown.size.height);
    EXPECT_TRUE(same(layer->sourceRect(), c.shown)) << c.name;
    EXPECT_TRUE(same(layer->frameRect(), screen)) << c.name;
    EXPECT_TRUE(layer->sourceRectChanged()) << c.name;
    const HVDesktopRect d = host->desktopRect();
    EXPECT_TRUE(same(rect(d.x, d.y, d.width, d.height), screen)) << c.name;
  }
}

TEST(HVWindowTest, DrawHandshakeWaitsForAReadyHost) {
  Fixture f;
  ZSmartPtr<HVWindow> w = f.window();
  bool first = true;
  EXPECT_FALSE(w->moveHost(rect(0, 0, 10, 10)));  // no host yet: frame needed
  EXPECT_FALSE(w->beginDraw(&first));

  ZSmartPtr<HVHeadlessRenderer> host(new HVHeadlessRenderer());
  w->setHostWindow(host.get());
  EXPECT_FALSE(w->beginDraw(&first));  // the shared picture is not complete
  f.fb->setValidated(true);
  EXPECT_TRUE(w->beginDraw(&first));
  EXPECT_TRUE(first);
  EXPECT_FALSE(w->beginDraw(&first));  // drawing
  EXPECT_TRUE(w->finishHostChange());
  EXPECT_FALSE(w->finishHostChange());
  EXPECT_TRUE(w->beginDraw(&first));
  EXPECT_FALSE(first);

  EXPECT_FALSE(w->moveHost(rect(0, 0, 10, 10)));  // unchanged
  EXPECT_TRUE(w->moveHost(rect(5, 5, 10, 10)));
  EXPECT_TRUE(same(w->hostFrame(), rect(5, 5, 10, 10)));
}

TEST(HVWindowTest, SharedWindowsLockTheDesktopLayer) {
  Fixture f;
  ZSmartPtr<HVWindow> shared = f.window();
  std::atomic<bool> got{false};
  shared->lockShared();
  std::thread other([&] {
    f.desktop->lock();
    got = true;
    f.desktop->unlock();
  });
  for (int i = 0; i < 1000 && !got; ++i) std::this_thread::yield();
  EXPECT_FALSE(got.load());
  shared->unlockShared();
  other.join();
  EXPECT_TRUE(got.load());

  ZSmartPtr<HVWindow> own = f.window(true, false);
  own->lockShared();  // nothing to lock
  f.desktop->lock();
  f.desktop->unlock();
  own->unlockShared();
}

// A second thread waiting in lockShared() must not keep the first from
// giving the lock back.
TEST(HVWindowTest, SharedLockIsGivenBackWhileAnotherThreadWaitsForIt) {
  Fixture f;
  ZSmartPtr<HVWindow> shared = f.window();
  std::promise<void> locked;
  auto first = std::async(std::launch::async, [&] {
    shared->lockShared();
    locked.set_value();
    // Time for the second thread to start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shared->unlockShared();
  });
  locked.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    shared->lockShared();
    shared->unlockShared();
  });
  if (first.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
      second.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "lockShared and unlockShared deadlocked";
    std::_Exit(1);  // the two threads never end
  }
}

// A host asking whether the shared picture is complete takes the desktop
// layer's lock under the window's mutex; giving the shared lock back must
// not wait for the window's mutex meanwhile.
TEST(HVWindowTest, SharedLockIsGivenBackWhileTheHostDraws) {
  Fixture f;
  f.fb->setValidated(true);
  ZSmartPtr<HVWindow> shared = f.window();
  ZSmartPtr<HVHeadlessRenderer> host(new HVHeadlessRenderer());
  shared->setHostWindow(host.get());
  std::atomic<bool> stop{false};
  auto locker = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20000; ++i) {
      shared->lockShared();
      shared->unlockShared();
    }
    stop = true;
  });
  auto drawer = std::async(std::launch::async, [&] {
    while (!stop) {
      bool first = false;
      if (shared->beginDraw(&first)) shared->finishHostChange();
    }
  });
  if (locker.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
      drawer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "unlockShared and beginDraw deadlocked";
    std::_Exit(1);  // the two threads never end
  }
}

// Pictures arriving while the shared lock is held replace the window's
// layer; the lock taken must still be the one given back.
TEST(HVWindowTest, SharedLockIsGivenBackAfterTheLayerIsReplaced) {
  Fixture f;
  ZSmartPtr<HVWindow> shared = f.window();
  ZSmartPtr<HVHeadlessRenderer> host(new HVHeadlessRenderer());
  shared->setFrame(rect(0, 0, 32, 32));
  shared->setHostWindow(host.get());
  ZSmartPtr<ZMutableArray> samples;
  ZMutableArray::create(samples);
  ZSmartPtr<ZObject> picture(new ZObject());
  samples->addObject(picture.get());

  shared->lockShared();
  shared->presentSamples(samples.get());
  ZSmartPtr<HVPLayer> layer;
  shared->layer(layer);
  ASSERT_NE(zCast<MHVPVideoLayer>(layer.get()), nullptr);
  shared->unlockShared();

  auto other = std::async(std::launch::async, [&] {
    f.desktop->lock();
    f.desktop->unlock();
  });
  if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the desktop layer stayed locked after unlockShared";
    std::_Exit(1);  // the waiting thread never ends
  }
}

TEST(HVWindowTest, MarginsRegionAndIcon) {
  Fixture f;
  ZSmartPtr<HVWindow> w = f.window();
  EXPECT_FALSE(w->hasMargins());
  w->setMargins({0, 0, -3, 0});
  EXPECT_FALSE(w->hasMargins());
  w->setMargins({0, 0, 0, 4});
  EXPECT_TRUE(w->hasMargins());
  w->invalidate({rect(1, 1, 2, 2), rect(10, 10, 2, 2)});
  ZSmartPtr<HVPLayer> layer;
  w->layer(layer);
  EXPECT_TRUE(same(layer->takeInvalidRect(), rect(1, 1, 11, 11)));

  ZSmartPtr<HVNotifyIcon> icon;
  HVNotifyIcon::create(icon, 7, 9);
  EXPECT_EQ(icon->iconId(), 9u);
  ZSmartPtr<ZBitmap> bitmap;
  icon->icon(bitmap);
  EXPECT_FALSE(bitmap);
}

}  // namespace
