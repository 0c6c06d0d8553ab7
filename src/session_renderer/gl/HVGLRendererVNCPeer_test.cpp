// A VNC session drawn by the session renderer, against a real server:
// TigerVNC's Xvnc on 127.0.0.1, started and stopped by each test. The
// connection gets its renderer holder from the class registry, as the
// application does; the renderer's picture on a surfaceless EGL context at
// zoom 1 must equal the server's own screen (read by an X client on its
// display), also after drawing on the server and after a resize.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "session_renderer/gl/HVGLRendererTesting_test.h"
#include "support/XDisplayClient.h"
#include "support/XvncPeer.h"
#include "support/gl/SessionImages.h"
#include "vnc/RFBConnectionTesting_test.h"

namespace {

// Told of the holder's renderers on the main thread, as the viewer is, and
// of the connection's cursor and reconnection, as the renderer view is.
class Viewer : public ZObject {
 public:
  void added(MHVPWindowedRenderer* renderer) {
    if (!this->renderer) this->renderer = zCast<HVGLRenderer>(renderer->object());
  }
  void cursorChanged(HVRemoteConnection*, ZObject* image, int64_t x, int64_t y, double) {
    std::lock_guard<std::mutex> lock(mutex);
    cursor = zCast<ZBitmap>(image);
    hotSpot = ZIntPoint{x, y};
  }
  void reconnecting(HVRemoteConnection*, ZObject*) {
    std::lock_guard<std::mutex> lock(mutex);
    reconnects++;
  }

  ZSmartPtr<HVGLRenderer> renderer;
  std::mutex mutex;
  ZSmartPtr<ZBitmap> cursor;
  ZIntPoint hotSpot;
  int reconnects = 0;
};

// Runs the main loop until done() holds; done() may turn true on another
// thread, which does not wake the loop, so it is asked every 10 ms.
bool waitOnMain(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ZMainThreadLoop::runUntil(done, 0.01))
    if (std::chrono::steady_clock::now() > deadline) return done();
  return true;
}

// A cursor pixel as red, green, blue, alpha.
void cursorPixel(ZBitmap* image, int64_t x, int64_t y, uint8_t out[4]) {
  const uint8_t* p = image->rowPointer(y) + x * 4;
  const bool bgra = image->format() == kZBitmapFormatBGRA32;
  out[0] = p[bgra ? 2 : 0];
  out[1] = p[1];
  out[2] = p[bgra ? 0 : 2];
  out[3] = p[3];
}

// A picture the server shows: bands of colour with gradients, so that every
// component uses many values.
wztest::XvncPicture testPicture(int64_t width, int64_t height) {
  wztest::XvncPicture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width * height * 4));
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* px = p.pixel(x, y);
      px[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      px[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      px[2] = static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 220 : 40);
      px[3] = 255;
    }
  return p;
}

// Where the renderer's picture (the view's size, from the target's bottom
// left) differs from the server's screen, compared at the server's bits;
// empty when it does not.
std::string pictureDiffers(const wztest::EGLTestContext& gl, const wztest::XvncPicture& shot) {
  std::vector<uint8_t> bottomUp = gl.readPixels();
  int64_t wrong = 0;
  std::string first;
  for (int64_t y = 0; y < shot.height; ++y)
    for (int64_t x = 0; x < shot.width; ++x) {
      const uint8_t* got =
          &bottomUp[static_cast<size_t>(((shot.height - 1 - y) * gl.width() + x) * 4)];
      const uint8_t* want = shot.pixel(x, y);
      for (int k = 0; k < 3; ++k) {
        const int drop = 8 - shot.bits[k];
        if ((got[k] >> drop) == (want[k] >> drop)) continue;
        if (wrong++ == 0)
          first = "at " + std::to_string(x) + "," + std::to_string(y) + " component " +
                  std::to_string(k) + ": " + std::to_string(got[k]) + " not " +
                  std::to_string(want[k]);
        break;
      }
    }
  return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ, first " + first;
}

class HVGLRendererVNCPeerFixture : public ::testing::Test {
 public:
  // The holder the application would get from the registry.
  static ZSmartPtr<HVGLRendererHolder> registryHolder() {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    ZSmartPtr<ZObject> made;
    if (registry)
      registry->createImplementation(made, ZClassFactory::kCompareCharacters, "MHVPRenderer", 0);
    return ZSmartPtr<HVGLRendererHolder>(zCast<HVGLRendererHolder>(made.get()));
  }

 protected:
  static constexpr int kTargetW = 800;
  static constexpr int kTargetH = 600;

  // Frames the renderer (a view of the screen's size, so the zoom is 1)
  // until it shows the server's screen; the last difference otherwise.
  std::string rendererShows(const wztest::XvncPicture& shot, double seconds = 20) {
    HVGLRenderer* renderer = viewer->renderer.get();
    renderer->setViewportFrame(1, 1, 1, ZRect{{0, 0}, {double(shot.width), double(shot.height)}});
    std::string last = "no frame";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      ZMainThreadLoop::runUntil([] { return false; }, 0.01);
      renderer->renderManager()->commitPendingChanges();
      renderer->renderFrame();
      const HVDesktopRect screen = renderer->logicalRect();
      if (screen.width != shot.width || screen.height != shot.height) {
        last = "screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height);
        continue;
      }
      if (renderer->zoomScale() != 1.0f) {
        last = "zoom " + std::to_string(renderer->zoomScale());
        continue;
      }
      last = pictureDiffers(gl, shot);
      if (last.empty()) return last;
    }
    return last;
  }

  void savePNG(const std::string& name, int64_t width, int64_t height) {
    const char* folder = std::getenv("WZ_RENDERER_PNG_DIR");
    if (!folder) return;
    std::vector<uint8_t> rows = hvgltest::targetRows(gl);
    std::vector<uint8_t> cut(static_cast<size_t>(width * height * 4));
    const int64_t top = kTargetH - height;
    for (int64_t y = 0; y < height; ++y)
      std::copy_n(&rows[static_cast<size_t>(((top + y) * kTargetW) * 4)], width * 4,
                  &cut[static_cast<size_t>(y * width * 4)]);
    EXPECT_TRUE(
        hvgltest::writePNG(std::string(folder) + "/" + name + ".png", cut.data(), width, height));
  }

  wztest::EGLTestContext gl{kTargetW, kTargetH};
  ZSmartPtr<Viewer> viewer = new Viewer();
  ZSmartPtr<ZGLContext> context;
};

class HVGLRendererVNCPeerTest : public HVGLRendererVNCPeerFixture,
                                public ::testing::WithParamInterface<int> {};

TEST_P(HVGLRendererVNCPeerTest, TheRendererShowsTheServersScreenPixelForPixel) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  ASSERT_TRUE(gl.ok()) << gl.error();
  gl.bindTarget();
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 320;
  options.height = 200;
  options.depth = GetParam();
  ASSERT_TRUE(server.start(options)) << server.log();
  wztest::XDisplayClient x;
  ASSERT_TRUE(x.open(server.display()));
  ASSERT_TRUE(x.putPicture(testPicture(320, 200)));

  // The application's way to a renderer: the registry's MHVPRenderer.
  ZSmartPtr<HVGLRendererHolder> holder = registryHolder();
  ASSERT_TRUE(holder);
  holder->addRendererAddedObserver(newSelector(viewer.get(), &Viewer::added));

  rfbtest::Session session;
  auto record = rfbtest::recordForPort(server.port());
  // The client's pixels hold all the server's bits.
  record->setPreferredBpp(32);
  ASSERT_TRUE(session.create(record));
  session.connection->setDelegate(holder);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(rfbtest::fetched));
  ASSERT_TRUE(session.observer->events().finished.empty());
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return viewer->renderer != nullptr; }, 20));
  // The view attaches the renderer.
  ZGLContext::create(context, ZGLContextParams());
  viewer->renderer->setupScene(context.get());

  wztest::XvncPicture shot;
  ASSERT_TRUE(x.screenshot(shot));
  EXPECT_EQ(rendererShows(shot), "");
  const std::string depth = "-" + std::to_string(GetParam());
  savePNG("vnc-first" + depth, shot.width, shot.height);

  // Drawing on the server reaches the view.
  ASSERT_TRUE(x.fillRect(40, 30, 100, 60, 0xC03070));
  ASSERT_TRUE(x.fillRect(250, 150, 70, 50, 0x10E0F0));
  ASSERT_TRUE(x.screenshot(shot));
  EXPECT_EQ(rendererShows(shot), "");
  savePNG("vnc-drawn" + depth, shot.width, shot.height);

  // So does a new screen size.
  ASSERT_EQ(server.runClient({"xrandr", "-s", "800x600"}), 0);
  ASSERT_TRUE(session.observer->waitFor(
      [](const rfbtest::Events& e) { return !e.resized.empty() || !e.finished.empty(); }));
  // The X client keeps the size it saw when it connected: a new one sees
  // the new size (xwd would too, but reads no 16-bit screens).
  x.close();
  ASSERT_TRUE(x.open(server.display()));
  ASSERT_TRUE(x.putPicture(testPicture(800, 600)));
  ASSERT_TRUE(x.fillRect(500, 400, 200, 150, 0xF0A000));
  ASSERT_TRUE(x.screenshot(shot));
  ASSERT_EQ(shot.width, 800);
  EXPECT_EQ(rendererShows(shot), "");
  savePNG("vnc-resized" + depth, shot.width, shot.height);

  EXPECT_TRUE(session.observer->events().finished.empty());
  x.close();
  EXPECT_TRUE(session.stop());
  viewer->renderer->cleanup();
  holder->removeObservers(viewer);
}

// The server's cursor drawn where the pointer is, and the reconnect screen
// over the picture once the server is gone.
TEST_F(HVGLRendererVNCPeerFixture, TheCursorShowsAtThePointerAndTheReconnectScreenWhenServerGoes) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  ASSERT_TRUE(gl.ok()) << gl.error();
  gl.bindTarget();
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 320;
  options.height = 200;
  ASSERT_TRUE(server.start(options)) << server.log();
  wztest::XDisplayClient x;
  ASSERT_TRUE(x.open(server.display()));
  ASSERT_TRUE(x.putPicture(testPicture(320, 200)));

  ZSmartPtr<HVGLRendererHolder> holder = registryHolder();
  ASSERT_TRUE(holder);
  holder->addRendererAddedObserver(newSelector(viewer.get(), &Viewer::added));
  rfbtest::Session session;
  auto record = rfbtest::recordForPort(server.port());
  record->setPreferredBpp(32);
  ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
  session.connection->cursorChangedList().add(newSelector(viewer.get(), &Viewer::cursorChanged));
  session.connection->reconnectingList().add(newSelector(viewer.get(), &Viewer::reconnecting));
  session.connection->setDelegate(holder);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(rfbtest::fetched));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return viewer->renderer != nullptr; }, 20));
  ZGLContext::create(context, ZGLContextParams());
  HVGLRenderer* renderer = viewer->renderer.get();
  renderer->setupScene(context.get());
  renderer->setObserveMode(false);
  wztest::XvncPicture shot;
  ASSERT_TRUE(x.screenshot(shot));
  ASSERT_EQ(rendererShows(shot), "");

  // The root window gets a cursor of its own, which the server sends once
  // the client's pointer is on its screen.
  if (server.runClient({"xsetroot", "-cursor_name", "left_ptr"}) != 0)
    GTEST_SKIP() << "xsetroot (x11-xserver-utils) is not installed";
  ASSERT_EQ(session.connection->sendPointerEvent(0, 100, 60, true), kZResultOK);
  ASSERT_TRUE(waitOnMain(
      [&] {
        std::lock_guard<std::mutex> lock(viewer->mutex);
        return viewer->cursor != nullptr;
      },
      20))
      << "no cursor came";
  ZSmartPtr<ZBitmap> image;
  ZIntPoint hot;
  {
    std::lock_guard<std::mutex> lock(viewer->mutex);
    image = viewer->cursor;
    hot = viewer->hotSpot;
  }
  const ZIntSize size = image->size();
  ASSERT_GT(size.width, 0);
  // What the renderer view does with a new cursor, then a pointer move to
  // remote (100, 60): the view point's y grows upwards.
  renderer->setCursorImage(image, hot.x, hot.y);
  renderer->setCursorScale(1.0f);
  renderer->pointerMoved(ZPoint{100.5, 200 - 60 - 0.5});
  for (int i = 0; i < 4; ++i) {
    renderer->renderManager()->commitPendingChanges();
    renderer->renderFrame();
  }
  // Opaque cursor pixels show the cursor, clear ones the screen.
  std::vector<uint8_t> bottomUp = gl.readPixels();
  int opaque = 0, wrong = 0;
  for (int64_t cy = 0; cy < size.height; ++cy)
    for (int64_t cx = 0; cx < size.width; ++cx) {
      const int64_t sx = 100 - hot.x + cx, sy = 60 - hot.y + cy;
      if (sx < 0 || sy < 0 || sx >= 320 || sy >= 200) continue;
      uint8_t c[4];
      cursorPixel(image, cx, cy, c);
      if (c[3] != 0 && c[3] != 255) continue;
      const uint8_t* got = &bottomUp[static_cast<size_t>(((199 - sy) * kTargetW + sx) * 4)];
      const uint8_t* want = c[3] == 255 ? c : shot.pixel(sx, sy);
      opaque += c[3] == 255;
      for (int k = 0; k < 3; ++k) wrong += std::abs(got[k] - want[k]) > 1;
    }
  EXPECT_GT(opaque, 0);
  EXPECT_EQ(wrong, 0);
  savePNG("vnc-cursor", 320, 200);
  // The screenshot is the remote screen alone.
  ZSmartPtr<ZBitmap> picture;
  renderer->renderScreenshot(picture, 0, 0);
  ASSERT_TRUE(picture);
  int differ = 0;
  for (int64_t sy = 0; sy < 200; ++sy)
    for (int64_t sx = 0; sx < 320; ++sx)
      differ += std::memcmp(picture->rowPointer(sy) + sx * 4, shot.pixel(sx, sy), 3) != 0;
  EXPECT_EQ(differ, 0);

  // The server goes: the view shows the reconnect screen over the picture.
  x.close();
  server.stop();
  ASSERT_TRUE(waitOnMain(
      [&] {
        std::lock_guard<std::mutex> lock(viewer->mutex);
        return viewer->reconnects > 0;
      },
      20));
  renderer->setReconnectDimmerImage(wztest::spinnerImage().get());
  renderer->setReconnectText(rfbtest::str("Reconnecting\u2026"), true);
  for (int i = 0; i < 30; ++i) {
    renderer->renderManager()->commitPendingChanges();
    renderer->renderFrame();
  }
  bottomUp = gl.readPixels();
  int64_t dimmed = 0;
  for (int64_t sy = 0; sy < 200; ++sy)
    for (int64_t sx = 0; sx < 320; ++sx) {
      const uint8_t* got = &bottomUp[static_cast<size_t>(((199 - sy) * kTargetW + sx) * 4)];
      const uint8_t* was = shot.pixel(sx, sy);
      dimmed += got[0] + got[1] + got[2] < was[0] + was[1] + was[2];
    }
  // Nearly all of it (the text is bright).
  EXPECT_GT(dimmed, 320 * 200 * 9 / 10);
  savePNG("vnc-reconnecting", 320, 200);
  EXPECT_TRUE(session.stop());
  renderer->cleanup();
  holder->removeObservers(viewer);
}

INSTANTIATE_TEST_SUITE_P(Depths, HVGLRendererVNCPeerTest, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Depth" + std::to_string(info.param);
                         });

}  // namespace

// Fontconfig keeps its configuration for the life of the process (the
// scene's notifiers measure text).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
