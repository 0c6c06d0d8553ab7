// The renderer view showing a real VNC session: TigerVNC's Xvnc on
// 127.0.0.1, reached by the per-connection controller through the
// factory's VNC connection, as the program does. The window must show the
// server's screen pixel for pixel, follow drawing on the server, and a
// click in the window must reach the server's screen.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "support/GtkWindowTesting.h"
#include "support/XDisplayClient.h"
#include "support/XdotoolInput.h"
#include "support/XvncPeer.h"
#include "viewer/view/RendererViewTesting_test.h"

namespace {

ZSmartPtr<RFBServerSettings> recordForPort(uint16_t port) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, uitest::str(("vnc://127.0.0.1:" + std::to_string(port) + "/").c_str()));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  // The client's pixels hold all the server's bits.
  if (auto* vnc = zCast<RFBSettings>(record.get())) vnc->setPreferredBpp(32);
  return record;
}

// Gradients and a checker, so that every component takes many values.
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

class RendererViewPeerTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(viewtest::startDisplay()) << "no X server or GTK: " << gtkwindowtest::displayLog();
  }

  // The window's picture, rows top first, against the server's screen:
  // empty when they agree.
  std::string differs(HVViewerRendererViewOpenGL* view, const wztest::XvncPicture& shot,
                      const std::string& name) {
    ZSmartPtr<ZBitmap> bitmap;
    if (view->ZGLHostView::captureScreenshot(bitmap) != kZResultOK || !bitmap) return "no shot";
    const ZIntSize size = bitmap->size();
    if (size.width != shot.width || size.height != shot.height)
      return "size " + std::to_string(size.width) + "x" + std::to_string(size.height);
    std::vector<uint8_t> rows(static_cast<size_t>(size.width * size.height * 4));
    for (int64_t y = 0; y < size.height; ++y)
      std::copy_n(bitmap->rowPointer(size.height - 1 - y), size.width * 4,
                  rows.begin() + y * size.width * 4);
    gtkwindowtest::savePicture(rows.data(), static_cast<int>(size.width),
                               static_cast<int>(size.height), name);
    int64_t wrong = 0;
    std::string first;
    for (int64_t y = 0; y < shot.height; ++y)
      for (int64_t x = 0; x < shot.width; ++x) {
        const uint8_t* got = &rows[static_cast<size_t>((y * size.width + x) * 4)];
        const uint8_t* want = shot.pixel(x, y);
        if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) continue;
        if (wrong++ == 0)
          first = "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                  std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                  std::to_string(got[2]) + " not " + std::to_string(want[0]) + "," +
                  std::to_string(want[1]) + "," + std::to_string(want[2]);
      }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ, first " + first;
  }
};

TEST_F(RendererViewPeerTest, WindowShowsTheServerAndClicksReachIt) {
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 320;
  options.height = 200;
  ASSERT_TRUE(server.start(options)) << server.log();
  wztest::XDisplayClient x;
  ASSERT_TRUE(x.open(server.display()));
  ASSERT_TRUE(x.putPicture(testPicture(320, 200)));

  viewtest::Environment env;
  controltest::FakeViewer viewer;
  ZSmartPtr<controltest::FakeDelegate> delegate = new controltest::FakeDelegate;
  ZSmartPtr<HVServerConnectionController> controller =
      new HVServerConnectionController(delegate, delegate, recordForPort(server.port()));
  controller->setAppSettings(env.store);
  // Whatever ends the test, the session goes before the viewer.
  struct Teardown {
    HVServerConnectionController* controller;
    ~Teardown() {
      controller->drop();
      controller->detachViewer();
    }
  } teardown{controller.get()};
  // What the dispatcher does: a viewer once authenticated, the session
  // shown and the connection let go on once the first picture arrived.
  delegate->onFinishedInit = [&viewer](HVServerConnection* c) {
    static_cast<HVServerConnectionController*>(c)->attachViewer(&viewer);
  };
  delegate->onFramebufferFetched = [](HVServerConnection* c) {
    auto* controller = static_cast<HVServerConnectionController*>(c);
    controller->sessionShown();
    ZSmartPtr<HVRemoteConnection> remote;
    controller->remoteConnection(remote);
    if (remote) remote->continueWithInit();
  };
  controller->establish(false, false, false);
  ZSmartPtr<HVRemoteConnection> remote;
  controller->remoteConnection(remote);
  ASSERT_TRUE(remote);
  ZSmartPtr<MHVPRenderer> delegateRenderer;
  remote->delegate(delegateRenderer);
  auto* holder = zCast<HVGLRendererHolder>(delegateRenderer.get());
  ASSERT_TRUE(holder) << "the registry's renderer holder";
  ZSmartPtr<HVGLRenderer> renderer;
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        ZSmartPtr<ZArray> renderers;
        holder->renderers(renderers);
        if (renderers && renderers->count() > 0)
          renderer = zCast<HVGLRenderer>(renderers->objectAtIndexUnretained(0));
        return renderer && controller->state() == kHVServerConnectionFramebufferFetched;
      },
      20))
      << server.log();

  ZSmartPtr<viewtest::FakeOwner> owner = new viewtest::FakeOwner;
  ZSmartPtr<HVViewerRendererViewOpenGL> view;
  ZSmartPtr<ZString> error;
  HVViewerRendererViewOpenGL::create(view, ZRect{{0, 0}, {320, 200}}, owner->viewer.get(),
                                     renderer.get(), error, env.services());
  ASSERT_TRUE(view);
  view->setWindowController(owner.get());
  GtkWidget* window = view->showInWindow("Session", 320, 200);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > 0; }, 10));
  view->setConnectionDelegate(controller);
  view->activate();
  controller->setViewerFocused(true);
  view->setFocused(true);

  wztest::XvncPicture shot;
  ASSERT_TRUE(x.screenshot(shot));
  std::string last;
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return (last = differs(view, shot, "wz-view-vnc")).empty(); }, 20))
      << last << ", see " << gtkwindowtest::picturePath("wz-view-vnc");

  // Drawing on the server reaches the window.
  ASSERT_TRUE(x.fillRect(40, 30, 100, 60, 0xC03070));
  ASSERT_TRUE(x.screenshot(shot));
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return (last = differs(view, shot, "wz-view-vnc-drawn")).empty(); }, 20))
      << last << ", see " << gtkwindowtest::picturePath("wz-view-vnc-drawn");

  // A click in the window lands at the same place of the server's screen.
  ASSERT_TRUE(x.watchButtons());
  const std::string xid = gtkwindowtest::xid(GTK_WINDOW(window));
  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  wztest::XdotoolInput input(gtkwindowtest::display());
  ASSERT_TRUE(input.focus(xid));
  ASSERT_TRUE(input.moveTo(xid, static_cast<int>(origin.x + sx) + 100,
                           static_cast<int>(origin.y + sy) + 60));
  ASSERT_TRUE(input.click(1));
  // The window takes the click on this thread: the loop runs while the
  // server is asked.
  std::vector<wztest::XDisplayClient::ButtonEvent> buttons;
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return x.waitForButtons(2, 0.01, buttons); }, 10));
  const std::vector<wztest::XDisplayClient::ButtonEvent> expected = {{true, 1, 100, 60},
                                                                     {false, 1, 100, 60}};
  EXPECT_EQ(buttons, expected);

  view->cleanup();
  x.close();
}

}  // namespace

// fontconfig's caches live until exit, and so does a block llvmpipe's
// threads allocate from code without frame pointers: its stack ends at
// realloc.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:realloc\n";
}
