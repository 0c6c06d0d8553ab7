// A VNC session drawn by the session renderer, against a real server:
// TigerVNC's Xvnc on 127.0.0.1, started and stopped by each test. The
// connection gets its renderer holder from the class registry, as the
// application does; the renderer's picture on a surfaceless EGL context at
// zoom 1 must equal the server's own screen (read by an X client on its
// display), also after drawing on the server and after a resize.
#include <gtest/gtest.h>

#include <chrono>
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
#include "vnc/RFBConnectionTesting_test.h"

namespace {

// Told of the holder's renderers on the main thread, as the viewer is.
class Viewer : public ZObject {
 public:
  void added(MHVPWindowedRenderer* renderer) {
    if (!this->renderer) this->renderer = zCast<HVGLRenderer>(renderer->object());
  }
  ZSmartPtr<HVGLRenderer> renderer;
};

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

class HVGLRendererVNCPeerTest : public ::testing::TestWithParam<int> {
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

  void savePNG(const char* name, int64_t width, int64_t height) {
    const char* folder = std::getenv("WZ_RENDERER_PNG_DIR");
    if (!folder) return;
    std::vector<uint8_t> rows = hvgltest::targetRows(gl);
    std::vector<uint8_t> cut(static_cast<size_t>(width * height * 4));
    const int64_t top = kTargetH - height;
    for (int64_t y = 0; y < height; ++y)
      std::copy_n(&rows[static_cast<size_t>(((top + y) * kTargetW) * 4)], width * 4,
                  &cut[static_cast<size_t>(y * width * 4)]);
    EXPECT_TRUE(hvgltest::writePNG(std::string(folder) + "/" + name + "-" +
                                       std::to_string(GetParam()) + ".png",
                                   cut.data(), width, height));
  }

  wztest::EGLTestContext gl{kTargetW, kTargetH};
  ZSmartPtr<Viewer> viewer = new Viewer();
  ZSmartPtr<ZGLContext> context;
};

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
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> made;
  registry->createImplementation(made, ZClassFactory::kCompareCharacters, "MHVPRenderer", 0);
  ZSmartPtr<HVGLRendererHolder> holder(zCast<HVGLRendererHolder>(made.get()));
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
  savePNG("vnc-first", shot.width, shot.height);

  // Drawing on the server reaches the view.
  ASSERT_TRUE(x.fillRect(40, 30, 100, 60, 0xC03070));
  ASSERT_TRUE(x.fillRect(250, 150, 70, 50, 0x10E0F0));
  ASSERT_TRUE(x.screenshot(shot));
  EXPECT_EQ(rendererShows(shot), "");
  savePNG("vnc-drawn", shot.width, shot.height);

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
  savePNG("vnc-resized", shot.width, shot.height);

  EXPECT_TRUE(session.observer->events().finished.empty());
  x.close();
  EXPECT_TRUE(session.stop());
  viewer->renderer->cleanup();
  holder->removeObservers(viewer);
}

INSTANTIATE_TEST_SUITE_P(Depths, HVGLRendererVNCPeerTest, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Depth" + std::to_string(info.param);
                         });

}  // namespace
