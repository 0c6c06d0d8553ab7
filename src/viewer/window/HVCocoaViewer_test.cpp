// The GTK viewer over the real per-connection controller: where windows
// start from a saved window state, and a session of two remote displays
// (two renderers of the connection's renderer holder, each in its own
// window): titles, the close question, closing them together, and the
// screenshot of both.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/ZNumber.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLReconnectScreen.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "viewer/view/HVPlayerPanel.h"
#include "viewer/window/WindowTesting_test.h"
#include "support/GtkSnapshotTesting.h"

namespace {

using CocoaViewerTest = windowtest::SessionWindowTest;
using windowtest::str;

ZSmartPtr<ZNumber> number(double value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  return n;
}

// The renderer holder the session's connection got from the registry.
ZSmartPtr<HVGLRendererHolder> holderOf(HVServerConnectionController* controller) {
  ZSmartPtr<HVRemoteConnection> remote;
  controller->remoteConnection(remote);
  ZSmartPtr<MHVPRenderer> renderer;
  if (remote) remote->delegate(renderer);
  return ZSmartPtr<HVGLRendererHolder>(zCast<HVGLRendererHolder>(renderer.get()));
}

TEST_F(CocoaViewerTest, InitialFrameFollowsTheSavedWindowState) {
  const ZRect visible = [&] {
    const ZIntRect a = services->platform->mainScreenWorkArea();
    return ZRect{{double(a.origin.x), double(a.origin.y)}, {double(a.size.width), double(a.size.height)}};
  }();
  ASSERT_GT(visible.size.width, 0);
  struct Case {
    const char* name;
    double x, y, w, h;
    ZRect expected;
    bool defaultPlacement;
  };
  const ZRect standard{{0, 0}, {1024, 768}};
  const Case cases[] = {
      {"too narrow is ignored", 10, 20, 400, 500, standard, true},
      {"just large enough is used", 10, 20, 420, 301, {{10, 20}, {420, 301}}, false},
      {"not taller than 300 is ignored", 10, 20, 420, 300, standard, true},
      {"larger than the screen gives the standard size", 0, 0, 5000, 4000,
       {{0, 0}, {std::min(1024.0, visible.size.width), std::min(768.0, visible.size.height)}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableDictionary> state, states, appSpecific;
    ZMutableDictionary::createEmpty(state);
    ZMutableDictionary::createEmpty(states);
    ZMutableDictionary::createEmpty(appSpecific);
    state->setObjectForKey(number(c.x), hvKey("windowTopLeftX"));
    state->setObjectForKey(number(c.y), hvKey("windowTopLeftY"));
    state->setObjectForKey(number(c.w), hvKey("windowWidth"));
    state->setObjectForKey(number(c.h), hvKey("windowHeight"));
    ZSmartPtr<ZNumber> display;
    ZNumber::numberWithInt(display, 3);
    states->setObjectForKey(state, display);
    appSpecific->setObjectForKey(states, hvKey("windowState"));
    running(0, 0, appSpecific);
    bool byDefault = false;
    const ZRect r = viewer->initialFrame(3, true, false, byDefault);
    EXPECT_EQ(r.origin.x, c.expected.origin.x);
    EXPECT_EQ(r.origin.y, c.expected.origin.y);
    EXPECT_EQ(r.size.width, c.expected.size.width);
    EXPECT_EQ(r.size.height, c.expected.size.height);
    EXPECT_EQ(byDefault, c.defaultPlacement);
    // Another display has no saved state.
    viewer->initialFrame(4, true, false, byDefault);
    EXPECT_TRUE(byDefault);
    viewer->cleanup();
    viewer = nullptr;
  }
}

TEST_F(CocoaViewerTest, TwoDisplaysHaveTwoWindowsThatCloseTogether) {
  running();
  ZSmartPtr<HVGLRendererHolder> holder = holderOf(controller);
  ASSERT_TRUE(holder) << "the registry's renderer holder";
  // One renderer per layer: a window per remote display, side by side.
  holder->setStateFlag(false);
  holder->setScreenRect(ZIntRect{{0, 0}, {640, 200}});
  std::vector<ZSmartPtr<HVGLFrameBufferLayer>> layers;
  for (int i = 0; i < 2; ++i) {
    layers.push_back(hvgltest::pictureLayer(
        320, 200, [i](int64_t x, int64_t y) { return windowtest::quadrant(x + 320 * i, y, 640, 200); }));
    layers.back()->setDisplayIndex(i);
    layers.back()->setDisplayId(10 + i);
    layers.back()->setFrameRect(ZIntRect{{320 * i, 0}, {320, 200}});
    holder->addLayer(layers.back());
  }
  // As long as openWindow gives one window: the first GL windows of a
  // program wait for GTK's renderer, slow on a loaded machine.
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        const auto& c = viewer->windowControllers();
        return c.size() == 2 && c[0]->isPresented() && c[1]->isPresented();
      },
      60));
  const auto controllers = viewer->windowControllers();
  std::vector<std::string> titles;
  for (const auto& c : controllers) titles.push_back(gtk_window_get_title(c->window()));
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Office [1] (VNC)", "Office [2] (VNC)"}));

  // Two displays: closing needs the user's word.
  EXPECT_EQ(viewer->closeDenialReason(), 3);

  // The screenshot covers the desktop of both displays, scaled to fit the
  // limit (none below 1).
  const HVDesktopRect desktop = holder->desktopRect();
  ASSERT_EQ(desktop.width, 640);
  ASSERT_EQ(desktop.height, 200);
  struct Shot {
    int32_t maxWidth, maxHeight;
    int64_t width, height;
  };
  for (const Shot& k : {Shot{0, 0, 640, 200}, Shot{320, 0, 320, 100}, Shot{1000, 50, 160, 50}}) {
    ZSmartPtr<ZMutableData> png;
    viewer->screenshot(png, k.maxWidth, k.maxHeight);
    ASSERT_TRUE(png) << k.maxWidth << "x" << k.maxHeight;
    ZSmartPtr<ZBitmapGeneric> shot;
    ZBitmapGeneric::create(shot, 0);
    ASSERT_EQ(ZImageDecoder::decodeWithAny(png, shot), kZResultOK);
    EXPECT_EQ(shot->size().width, k.width) << k.maxWidth << "x" << k.maxHeight;
    EXPECT_EQ(shot->size().height, k.height) << k.maxWidth << "x" << k.maxHeight;
  }

  // The user closes one: both go, and the controller hears it once.
  delegate->journal.clear();
  windowtest::answerNextAlert(0);
  controllers[1]->performClose();
  EXPECT_TRUE(viewer->isClosing());
  int closedNotes = 0;
  for (const std::string& e : delegate->journal) closedNotes += e == "window closed";
  EXPECT_EQ(closedNotes, 1);
  for (const auto& c : controllers) EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(c->window())));
}

// The session may make its renderer before the viewer starts, since it
// fetches the first picture while the windows are being set up: the
// viewer's start opens the renderer's window, and the holder's notice that
// follows opens no second one.
TEST_F(CocoaViewerTest, ARendererMadeBeforeTheViewerStartsGetsOneWindow) {
  running();
  ZSmartPtr<HVGLRendererHolder> holder = holderOf(controller);
  ASSERT_TRUE(holder) << "the registry's renderer holder";
  ZSmartPtr<HVGLFrameBufferLayer> layer = hvgltest::pictureLayer(
      320, 200, [](int64_t x, int64_t y) { return windowtest::quadrant(x, y, 320, 200); });
  // From the session's thread: the holder posts its notice to the main
  // thread.
  std::thread([&] {
    holder->setScreenRect(ZIntRect{{0, 0}, {320, 200}});
    holder->addLayer(layer);
  }).join();
  ZSmartPtr<ZArray> renderers;
  holder->renderers(renderers);
  ASSERT_TRUE(renderers && renderers->count() == 1);
  // What the viewer's start does with a renderer it finds made.
  viewer->createWindowForRenderer(zCast<HVGLRenderer>(renderers->objectAtIndexUnretained(0)));
  viewertest::drainPosted();
  EXPECT_EQ(viewer->windowControllers().size(), 1u);
}

// The first frame a session window draws already shows the remote screen,
// at the size the window keeps: the window takes the screen's shape from
// its first showing, and the view starts drawing in the frame whose layout
// gives it its size rather than in the frame after.
TEST_F(CocoaViewerTest, TheFirstFrameShowsTheRemoteScreenAtTheSizeItKeeps) {
  running();
  HVGLRenderer::create(renderer);
  picture = hvgltest::pictureLayer(
      320, 200, [](int64_t x, int64_t y) { return windowtest::quadrant(x, y, 320, 200); });
  renderer->addLayer(picture.get());
  renderer->setScreenRect(HVDesktopRect{0, 0, 320, 200});
  viewer->createWindow(static_cast<MHVPWindowedRenderer*>(renderer.get()));
  ASSERT_EQ(viewer->windowControllers().size(), 1u);
  viewer->presentWindows();
  HVViewerWindowController* c = viewer->windowControllers().back().get();
  HVViewerRendererViewOpenGL* view = c->openGLView();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > 0; }, 60));
  EXPECT_GT(view->sceneFramesDrawn(), 0u) << view->framesRendered() << " frames";
  GtkWidget* area = view->widget();
  const int width = gtk_widget_get_width(area), height = gtk_widget_get_height(area);
  EXPECT_NEAR(static_cast<double>(width) / height, 1.6, 0.01) << width << "x" << height;
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->isPresented(); }, 60));
  windowtest::settle();
  EXPECT_EQ(gtk_widget_get_width(area), width);
  EXPECT_EQ(gtk_widget_get_height(area), height);
  EXPECT_FALSE(gtkwindowtest::savePicture(GTK_WIDGET(c->window()), "wz-viewer-first-frame").empty());
}

std::string labelText(ZGLTextLabel* label) {
  ZSmartPtr<ZString> text;
  if (label) label->text(text);
  return text ? text->stdString() : "";
}

// The blue channel of the window's pixel, from the bottom-left corner, as
// GTK draws the window.
int blueAt(GtkWindow* window, int x, int yFromBottom) {
  GdkTexture* shot = gtktest::snapshotOf(GTK_WIDGET(window));
  if (!shot) return -1;
  const int w = gdk_texture_get_width(shot), h = gdk_texture_get_height(shot);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  gdk_texture_download(shot, pixels.data(), static_cast<size_t>(w) * 4);
  gdk_texture_save_to_png(shot, gtkwindowtest::picturePath("wz-viewer-player").c_str());
  g_object_unref(shot);
  if (x >= w || yFromBottom >= h) return -1;
  // Cairo's ARGB32 on a little-endian machine: B, G, R, A.
  return pixels[(static_cast<size_t>(h - 1 - yFromBottom) * w + x) * 4];
}

// A window playing a recording draws its playback panel over the session
// and refreshes it from the playback; "restart" shows "Loading..." and
// plays the recording again. A live session's panel stays out of the scene.
TEST_F(CocoaViewerTest, RecordingsShowTheirPlaybackPanelAndRestartFromTheStart) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "live session");
    viewertest::TestRemote* remote = running();
    controller->playsRecording = recording;
    remote->playing = true;
    remote->playedSeconds = 25;
    remote->totalSeconds = 100;
    HVViewerWindowController* c = openWindow(320, 200, recording);
    ASSERT_TRUE(c);
    // Made once the view has its scene.
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->playerPanel() != nullptr; }, 10));
    HVPlayerPanel* panel = c->playerPanel();
    ASSERT_TRUE(panel->panel());
    if (!recording) {
      EXPECT_EQ(panel->panel()->parent(), nullptr);
      viewer->cleanup();
      viewer = nullptr;
      continue;
    }
    EXPECT_EQ(panel->panel()->parent(), renderer->overlayTree());
    EXPECT_EQ(labelText(panel->positionLabel()), "00:25");
    EXPECT_EQ(labelText(panel->durationLabel()), "01:40");
    EXPECT_TRUE(panel->isPlaying());
    // Drawn: its translucent black darkens the blue quadrant under it,
    // centred, 16 points above the bottom edge.
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] {
          viewer->updatePlayerPanel(true);
          const int under = blueAt(c->window(), 300, 30), beside = blueAt(c->window(), 100, 30);
          return under >= 0 && beside > 200 && under < beside - 60;
        },
        10))
        << "see " << gtkwindowtest::picturePath("wz-viewer-player");

    actions.clear();
    remote->playedSeconds = 0;
    viewer->performAction(str("restart"), nullptr);
    EXPECT_EQ(actions, viewertest::Journal{"restart"});
    EXPECT_EQ(labelText(renderer->reconnectScreen()->label()), "Loading...");
    EXPECT_EQ(labelText(panel->positionLabel()), "00:00");

    // A restart that fails leaves the panel as it was.
    controller->restarts = false;
    remote->playedSeconds = 30;
    viewer->performAction(str("restart"), nullptr);
    EXPECT_EQ(labelText(panel->positionLabel()), "00:00");
    viewer->cleanup();
    viewer = nullptr;
  }
}

}  // namespace
