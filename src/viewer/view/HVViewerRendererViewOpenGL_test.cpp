// The renderer view in a real GTK window on a private Xvfb: a session
// picture (a VNC framebuffer) drawn by the session renderer, the sizing and
// zoom rules, the cursor, notifiers and overlays (screenshots kept as PNGs
// to look at), and input sent with xdotool reaching the per-connection
// controller's connection.
#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "app/platform/HVPlatformHelperMacOSX.h"
#include "app/shell/HVApplication.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVTabletEvents.h"
#include "clipboard/model/HVClipboard.h"
#include "settings/RFBSettings.h"
#include "support/IdleCheck.h"
#include "support/TestJanitor.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/MHVAppleRFBFeatures.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLRendererTesting_test.h"
#include "support/GtkWindowTesting.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"
#include "viewer/view/RendererViewTesting_test.h"

namespace {

using controltest::Journal;
using viewtest::FakeOwner;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

std::u16string toU16(const char* utf8) {
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(utf8, -1, nullptr, &written, nullptr);
  std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(written));
  g_free(units);
  return out;
}

// A connection that takes records marked "test.view" and journals the
// input the controller lets through.
class ViewRemote : public connectiontest::InertConnection {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  static ViewRemote* last;
  ViewRemote() { last = this; }
  ~ViewRemote() override {
    if (last == this) last = nullptr;
  }
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.view"));
  }
  ZResult sendXKeysym(const HVKeyEvent& key) override {
    note("key " + std::to_string(key.keysym) + (key.down ? " down" : " up"));
    return kZResultOK;
  }
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool) override {
    note("pointer " + std::to_string(buttons) + " " + std::to_string(x) + "," + std::to_string(y));
    return kZResultOK;
  }
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) override {
    note("scroll " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(flags) +
         " " + std::to_string(static_cast<int>(dx)) + " " + std::to_string(static_cast<int>(dy)));
    return kZResultOK;
  }
  ZResult sendString(ZString* text, ZString*, bool) override {
    note(std::string("string ") + (text ? text->UTF8String() : "null"));
    return kZResultOK;
  }
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }
  Journal journal;

 private:
  void note(const std::string& entry) { journal.push_back(entry); }
};
Z_CLASS_NAME_DEF(ViewRemote);
ViewRemote* ViewRemote::last = nullptr;

ZObject* createViewRemote() { return new ViewRemote; }

[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(ViewRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createViewRemote, 1);
  return true;
}();

// A server that also takes raw scroll gestures and pen input, for records
// marked "test.view.pen"; what it gets goes into the same journal.
class PenRemote : public ViewRemote, public MHVAppleGestures, public MHVTabletEvents {
  Z_DECLARE_CLASS_WITH_INTERFACES(PenRemote, ViewRemote, MHVAppleGestures, MHVTabletEvents)

 public:
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.view.pen"));
  }
  bool supportsGestures() override { return true; }
  ZResult sendGestureStart(int32_t, uint16_t, uint16_t) override { return kZResultOK; }
  ZResult sendGestureLookup(uint16_t, uint16_t) override { return kZResultOK; }
  ZResult sendGestureMagnify(uint16_t, uint16_t, double) override { return kZResultOK; }
  ZResult sendGesturePageSwipe(const int32_t[4], uint16_t, const float[6], int32_t) override {
    return kZResultOK;
  }
  ZResult sendGestureRotation(uint16_t, uint16_t, double) override { return kZResultOK; }
  ZResult sendGestureKind8(const float[4], const int32_t[2], uint16_t, uint16_t) override {
    return kZResultOK;
  }
  // The raw scroll: line deltas, then fixed-point and point deltas, phase,
  // momentum, count, flags and the place.
  ZResult sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                            const int32_t values[12]) override {
    std::string entry = "raw " + std::to_string(first) + " " + std::to_string(second) + " " +
                        std::to_string(third) + " |";
    for (int i = 0; i < 12; ++i) entry += " " + std::to_string(values[i]);
    journal.push_back(entry);
    return rawAnswer;
  }
  ZResult sendGestureSmartMagnify(uint16_t, uint16_t) override { return kZResultOK; }
  ZResult sendGestureEnd(int32_t, uint16_t, uint16_t) override { return kZResultOK; }

  ZResult sendTabletPoint(const ZTabletPointEvent& e) override {
    char text[96];
    snprintf(text, sizeof text, "pen %g,%g buttons %d pressure %.2f", e.m_location.x,
             e.m_location.y, e.m_pressedButtons, e.m_pressure);
    journal.push_back(text);
    return kZResultOK;
  }
  ZResult sendTabletProximity(const ZTabletProximityEvent& e) override {
    char text[96];
    snprintf(text, sizeof text, "proximity %s type %d at %g,%g", e.m_enterProximity ? "in" : "out",
             e.m_pointerType, e.m_location.x, e.m_location.y);
    journal.push_back(text);
    return kZResultOK;
  }
  bool isTabletAvailable() override { return true; }

  ZResult rawAnswer = kZResultOK;
};
inline const char PenRemote::kClassName[] = "PenRemote";

[[maybe_unused]] const bool kPenRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(
      PenRemote::kClassName, HVRemoteConnection::kClassName,
      []() -> ZObject* { return static_cast<ViewRemote*>(new PenRemote); }, 1);
  return true;
}();

// An Apple screen-sharing server, for records marked "test.view.drag":
// drops and fetched files go into the journal, with what the drag
// clipboard held.
class DragRemote : public ViewRemote, public MHVAppleRFBFeatures {
  Z_DECLARE_CLASS_WITH_INTERFACES(DragRemote, ViewRemote, MHVAppleRFBFeatures)

 public:
  DragRemote() : drag(new HVAppleDrag) {}
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.view.drag"));
  }
  // The live settings say whether the server transfers files, once set.
  void settings(ZSmartPtr<RFBServerSettings>& out) override {
    if (live)
      out = live;
    else
      ViewRemote::settings(out);
  }
  DragList& dragReplyReceivedList() override { return m_drags; }
  EventList& localUserClosedList() override { return m_events; }
  SleepList& displaySleepList() override { return m_sleeps; }
  UserInfoList& userInfoReceivedList() override { return m_users; }
  void appleDrag(ZSmartPtr<HVAppleDrag>& out) override { out = drag; }
  ZResult startDrag() override { return kZResultOK; }
  ZResult startDrop() override {
    std::string entry = "start drop";
    HVClipboard* clipboard = drag->clipboard();
    ZMutableArray* files = clipboard->filePaths();
    for (uint64_t i = 0; files && i < files->count(); ++i) {
      ZSmartPtr<ZString> name;
      static_cast<ZString*>(files->objectAtIndexUnretained(i))->lastPathComponent(name);
      entry += std::string(" file ") + name->UTF8String();
    }
    ZSmartPtr<ZString> text;
    clipboard->text(text);
    if (text) entry += std::string(" text ") + text->UTF8String();
    journal.push_back(entry);
    return dropAnswer;
  }
  ZResult sendDropWithoutData() override {
    journal.push_back("cancel drop");
    return kZResultOK;
  }
  ZResult retrieveFiles(ZArray* items, ZString* destination) override {
    std::string entry = "fetch";
    for (uint64_t i = 0; items && i < items->count(); ++i)
      entry += std::string(" ") + static_cast<ZString*>(items->objectAtIndexUnretained(i))->UTF8String();
    journal.push_back(entry);
    fetchedInto = destination ? destination->UTF8String() : "";
    return kZResultOK;
  }

  ZSmartPtr<HVAppleDrag> drag;
  ZSmartPtr<RFBServerSettings> live;
  ZResult dropAnswer = kZResultOK;
  std::string fetchedInto;

 private:
  DragList m_drags;
  EventList m_events;
  SleepList m_sleeps;
  UserInfoList m_users;
};
inline const char DragRemote::kClassName[] = "DragRemote";

[[maybe_unused]] const bool kDragRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(
      DragRemote::kClassName, HVRemoteConnection::kClassName,
      []() -> ZObject* { return static_cast<ViewRemote*>(new DragRemote); }, 1);
  return true;
}();

// 0xAABBGGRR quadrants of the remote screen: red, green / blue, white.
uint32_t quadrant(int64_t x, int64_t y, int64_t w, int64_t h) {
  if (y < h / 2) return x < w / 2 ? hvgltest::rgba(255, 0, 0) : hvgltest::rgba(0, 255, 0);
  return x < w / 2 ? hvgltest::rgba(0, 0, 255) : hvgltest::rgba(255, 255, 255);
}

class RendererViewTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(viewtest::startDisplay()) << "no X server or GTK: " << gtkwindowtest::displayLog();
    env = std::make_unique<viewtest::Environment>();
    store = env->store;
    owner = new FakeOwner;
    delegate = new controltest::FakeDelegate;
  }

  void TearDown() override {
    if (view) view->cleanup();
    view = nullptr;
    ZMainThreadLoop::runUntil([] { return false; }, 0.05);
  }

  // A renderer with a remote screen of w x h showing the quadrants, and a
  // view of the frame's size over it (not yet in a window).
  void makeView(int64_t fbW, int64_t fbH, int viewW, int viewH) {
    HVGLRenderer::create(renderer);
    picture = hvgltest::pictureLayer(
        fbW, fbH, [&](int64_t x, int64_t y) { return quadrant(x, y, fbW, fbH); });
    renderer->addLayer(picture.get());
    renderer->setScreenRect(HVDesktopRect{0, 0, fbW, fbH});
    ZSmartPtr<ZString> error;
    HVViewerRendererViewOpenGL::create(view, ZRect{{0, 0}, {double(viewW), double(viewH)}},
                                       owner->viewer.get(), renderer.get(), error, env->services());
    ASSERT_TRUE(view) << (error ? error->UTF8String() : "no error");
    view->setWindowController(owner.get());
  }

  // Shows the view in a window of its size, gives the window the focus
  // and waits for a frame.
  void show(int width, int height) {
    window = view->showInWindow("Session", width, height);
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return view->framesRendered() > 0 || view->glError(); }, 10));
    ASSERT_EQ(view->glError(), nullptr) << view->glError();
    xid = gtkwindowtest::xid(GTK_WINDOW(window));
    input = std::make_unique<wztest::XdotoolInput>(gtkwindowtest::display());
    ASSERT_TRUE(input->focus(xid));
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5));
  }

  // A controller whose running, focused session journals its input.
  ViewRemote* connect(const char* mark = "test.view") {
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
    EXPECT_EQ(record->setBoolForKey(true, hvKey(mark)), kZResultOK);
    controller = new HVServerConnectionController(delegate, delegate, record);
    controller->setAppSettings(store);
    controller->establish(false, false, false);
    ViewRemote* remote = ViewRemote::last;
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    bool done = false;
    ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
    ZMainThreadLoop::runUntil([&done] { return done; }, 10);
    controller->attachViewer(&viewer);
    controller->setViewerFocused(true);
    view->setConnectionDelegate(controller);
    view->setFocused(true);
    remote->take();
    return remote;
  }

  // Runs frames until the scene's pending changes are applied: two drawn
  // after the call. A scene with nothing moving draws once per request, so
  // the second is asked for once the first is drawn. A software-drawn frame
  // under the sanitizers can take seconds on a loaded machine: the bound
  // only ends a hang.
  void settle() {
    const uint64_t start = view->sceneFramesDrawn();
    renderer->renderManager()->setNeedsDisplay();
    bool askedAgain = false;
    ZMainThreadLoop::runUntil(
        [&] {
          const uint64_t drawn = view->sceneFramesDrawn();
          if (drawn > start && !askedAgain) {
            renderer->renderManager()->setNeedsDisplay();
            askedAgain = true;
          }
          return drawn >= start + 2;
        },
        30);
  }

  // The area's picture, rows top first.
  std::vector<uint8_t> capture(int& width, int& height) {
    ZSmartPtr<ZBitmap> shot;
    EXPECT_EQ(view->ZGLHostView::captureScreenshot(shot), kZResultOK);
    if (!shot) return {};
    width = static_cast<int>(shot->size().width);
    height = static_cast<int>(shot->size().height);
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::copy_n(shot->rowPointer(height - 1 - y), width * 4, rows.begin() + y * width * 4);
    return rows;
  }
  static const uint8_t* at(const std::vector<uint8_t>& rows, int width, int x, int y) {
    return rows.data() + (static_cast<size_t>(y) * width + x) * 4;
  }

  std::unique_ptr<viewtest::Environment> env;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<FakeOwner> owner;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  controltest::FakeViewer viewer;
  ZSmartPtr<HVServerConnectionController> controller;
  ZSmartPtr<HVGLRenderer> renderer;
  ZSmartPtr<HVGLFrameBufferLayer> picture;
  ZSmartPtr<HVViewerRendererViewOpenGL> view;
  GtkWidget* window = nullptr;
  std::string xid;
  std::unique_ptr<wztest::XdotoolInput> input;
};

TEST_F(RendererViewTest, WindowShowsTheRemoteScreenOnlyOnceActivated) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  EXPECT_EQ(view->sceneFramesDrawn(), 0u);
  view->activate();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->sceneFramesDrawn() > 0; }, 5));
  int w = 0, h = 0;
  std::vector<uint8_t> rows = capture(w, h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 200);
  const std::string picture = gtkwindowtest::savePicture(rows.data(), w, h, "wz-view-session");
  struct Expected {
    int x, y;
    uint8_t r, g, b;
  };
  const Expected expected[] = {{40, 40, 255, 0, 0},   {280, 40, 0, 255, 0},
                               {40, 160, 0, 0, 255},  {280, 160, 255, 255, 255},
                               {159, 99, 255, 0, 0},  {160, 100, 255, 255, 255}};
  for (const Expected& e : expected) {
    const uint8_t* p = at(rows, w, e.x, e.y);
    EXPECT_EQ(p[0], e.r) << e.x << "," << e.y << ", see " << picture;
    EXPECT_EQ(p[1], e.g) << e.x << "," << e.y;
    EXPECT_EQ(p[2], e.b) << e.x << "," << e.y;
  }
}

// Frames are drawn on the main thread only; a picture drawn on another
// thread reaches the window while drawing runs and not after it stopped.
// Idle, the view looks for nothing: the picture itself wakes it.
TEST_F(RendererViewTest, PictureDrawnOnAnotherThreadShowsOnlyWhileDrawing) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->sceneFramesDrawn() > 0; }, 5));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return !view->isTicking(); }, 5));
  EXPECT_TRUE(wztest::waitUntilMainLoopSleeps(1000)) << "a source falls due while the session is idle";
  auto paint = [&](uint32_t colour) {
    std::thread painter([&] {
      ZSmartPtr<RFBFramebuffer> fb;
      picture->framebuffer(fb);
      picture->lock();
      fb->fillRectColor(&colour, ZIntRect{{0, 0}, {100, 60}});
      fb->addDirtyRect(ZIntRect{{0, 0}, {100, 60}});
      picture->unlock();
    });
    painter.join();
  };
  auto shownAt = [&](int x, int y) {
    int w = 0, h = 0;
    std::vector<uint8_t> rows = capture(w, h);
    const uint8_t* p = at(rows, w, x, y);
    return hvgltest::rgba(p[0], p[1], p[2]);
  };
  const uint64_t before = view->sceneFramesDrawn();
  paint(hvgltest::rgba(255, 255, 0));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->sceneFramesDrawn() > before; }, 5));
  EXPECT_EQ(shownAt(20, 20), hvgltest::rgba(255, 255, 0));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !view->isTicking(); }, 5));
  EXPECT_TRUE(wztest::waitUntilMainLoopSleeps(1000));

  view->stopDrawing();
  const uint64_t stopped = view->sceneFramesDrawn();
  paint(hvgltest::rgba(0, 255, 255));
  ZMainThreadLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(view->sceneFramesDrawn(), stopped);
  EXPECT_FALSE(view->isDrawingEnabled());
}

// One window of 320 x 200 points over remote screens of other sizes.
TEST_F(RendererViewTest, SizingFollowsTheViewAndTheRemoteScreen) {
  struct Case {
    const char* name;
    int fbW, fbH;
    float optimal;
    bool superZoom;
    float aspect;  // what the window is told to keep
  };
  const Case cases[] = {
      {"same size", 320, 200, 1.0f, false, 1.6f},
      {"twice the size", 640, 400, 0.5f, false, 1.6f},
      {"half the size", 160, 100, 2.0f, true, 1.6f},
      {"square screen", 400, 400, 0.5f, false, 1.0f},
      {"wide screen", 1280, 200, 0.25f, false, 6.4f},
  };
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->setScreenRect(HVDesktopRect{0, 0, c.fbW, c.fbH});
    view->updateRendererFrame();
    EXPECT_FLOAT_EQ(view->optimalScale(), c.optimal);
    EXPECT_EQ(view->isSuperZoomEnabled(), c.superZoom);
    EXPECT_FLOAT_EQ(owner->aspect, c.aspect);
    view->zoomFit();
    settle();
    EXPECT_FLOAT_EQ(renderer->zoomScale(), c.optimal);
    // The window's content keeps the remote aspect.
    const ZSize fitted = view->contentSizeWithAspect(ZSize{500, 500}, ZSize{});
    const float s = std::min(500.0f / c.fbW, 500.0f / c.fbH);
    EXPECT_EQ(fitted.width, std::ceil(c.fbW * s));
    EXPECT_EQ(fitted.height, std::ceil(c.fbH * s));
  }
  // Full screen and tabbed windows keep no aspect.
  view->setFullscreenMode(true);
  view->updateWindowAspectRatio();
  EXPECT_FLOAT_EQ(owner->aspect, 0.0f);
  view->setFullscreenMode(false);
  view->setWindowTabbed(true);
  EXPECT_FLOAT_EQ(owner->aspect, 0.0f);
  view->setWindowTabbed(false);
  EXPECT_FLOAT_EQ(owner->aspect, 6.4f);
}

TEST_F(RendererViewTest, OneToOneZoomAndTheZoomControls) {
  struct Case {
    const char* name;
    int fbW, fbH;
    bool windowTakesSize;
    // Controls once fitted: one to one, fit.
    bool oneToOne, fit;
    // After a one-to-one zoom: the aspect kept, the ratio the window keeps.
    bool keepsAspect;
    float aspect;
  };
  const Case cases[] = {
      {"fitted at half size", 640, 320, true, true, false, true, 2.0f},
      {"already one to one", 320, 160, true, false, false, true, 2.0f},
      // The window keeps its size: the aspect constraint goes.
      {"window refuses to grow", 640, 320, false, true, false, false, 0.0f},
  };
  makeView(640, 320, 320, 160);
  show(320, 160);
  view->activate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->setScreenRect(HVDesktopRect{0, 0, c.fbW, c.fbH});
    owner->windowTakesSize = c.windowTakesSize;
    view->zoomFit();
    settle();
    view->updateToolbarZoomControlStates();
    EXPECT_EQ(owner->oneToOneEnabled, c.oneToOne);
    EXPECT_EQ(owner->fitEnabled, c.fit);
    // What the viewer's menu and toolbar read.
    EXPECT_EQ(owner->viewer->canZoomActual(), c.oneToOne);
    EXPECT_EQ(owner->viewer->canZoomFit(), c.fit);
    owner->journal.clear();
    view->zoomOneToOne();
    EXPECT_EQ(owner->journal, Journal{"resize " + std::to_string(c.fbW) + "x" + std::to_string(c.fbH)});
    EXPECT_EQ(view->isAspectResizeMode(), c.keepsAspect);
    EXPECT_FLOAT_EQ(owner->aspect, c.aspect);
    settle();
    EXPECT_FLOAT_EQ(renderer->zoomScale(), 1.0f);
    owner->journal.clear();
    view->zoomFit();
    EXPECT_TRUE(view->isAspectResizeMode());
    EXPECT_EQ(owner->journal, Journal{"resize fit"});
  }
}

TEST_F(RendererViewTest, NothingZoomsBeforeActivationButTheInitialFit) {
  makeView(640, 400, 320, 200);
  show(320, 200);
  view->updateRendererFrame();
  EXPECT_FLOAT_EQ(renderer->zoomScale(), 0.5f);
  owner->journal.clear();
  view->zoomOneToOne();
  view->zoomFit();
  view->updateFramebufferParameters();
  EXPECT_TRUE(owner->journal.empty());
  EXPECT_FLOAT_EQ(renderer->zoomScale(), 0.5f);
}

TEST_F(RendererViewTest, RemoteScreenSizeChangeResizesTheWindowUnlessHinted) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  struct Case {
    const char* name;
    int fbW, fbH;
    bool hint;
    Journal asked;
  };
  const Case cases[] = {
      {"first size", 320, 200, false, {"resize aspect", "resize fit"}},
      // The same size again only refreshes the minimum zoom.
      {"same size", 320, 200, false, {}},
      {"new size", 400, 300, false, {"resize aspect", "resize fit"}},
      {"new size, the server proposes window sizes", 800, 600, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->setScreenRect(HVDesktopRect{0, 0, c.fbW, c.fbH});
    owner->resizeHint = c.hint;
    owner->journal.clear();
    view->updateFramebufferParameters();
    EXPECT_EQ(owner->journal, c.asked);
  }
}

TEST_F(RendererViewTest, CursorFollowsPointerFocusObserveAndLinks) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  // A remote cursor: a 4 x 4 red square with its hot spot in the middle.
  ZSmartPtr<ZBitmapGeneric> image;
  ZBitmapGeneric::create(image, kZBitmapFormatRGBA32);
  ASSERT_EQ(image->setSize(4, 4), kZResultOK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = image->rowPointer(y) + x * 4;
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  view->updateCursorBitmap(image.get(), ZIntPoint{2, 2}, 1.0);
  struct Case {
    bool in, link, observe, focused, system;
    const char* cursor;
  };
  const Case cases[] = {
      {false, false, false, true, true, "default"}, {true, true, false, true, false, "pointer"},
      {true, false, true, true, false, "default"},  {true, false, false, false, false, "default"},
      {true, false, false, true, true, "remote"},   {true, false, false, true, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cursor) + (c.in ? " in" : " out"));
    if (c.in)
      view->doMouseEntered(nullptr);
    else
      view->doMouseExited(false, false);
    ASSERT_EQ(view->isMouseIn(), c.in);
    view->setObserveMode(c.observe);
    view->setFocused(c.focused);
    view->setShowSystemCursor(c.system);
    renderer->tooltipHoverListeners.invoke(nullptr, c.link ? 0 : 2);
    EXPECT_STREQ(view->cursor().kind(), c.cursor);
    GdkCursor* shown = gtk_widget_get_cursor(view->widget());
    ASSERT_NE(shown, nullptr);
    if (std::string(c.cursor) == "remote") {
      EXPECT_EQ(gdk_cursor_get_name(shown), nullptr);
      EXPECT_EQ(gdk_cursor_get_hotspot_x(shown), 2);
    }
  }
  // A picture that scales to nothing is refused; the cursor stays.
  view->setShowSystemCursor(true);
  ASSERT_STREQ(view->cursor().kind(), "remote");
  view->updateCursorBitmap(image.get(), ZIntPoint{0, 0}, 0.0);
  EXPECT_STREQ(view->cursor().kind(), "remote");
}


// How many pixels of two pictures of one size differ.
size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
  return n;
}

// Timed notifiers: each must change the picture it is shown on (they
// fade on their own, so each case starts from what the last one left).
TEST_F(RendererViewTest, NotifiersShowOnTheSession) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  settle();
  struct Case {
    const char* name;
    bool clipboardSetting;
    std::function<void(HVViewerRendererViewOpenGL*)> show;
    bool shown;
  };
  const Case cases[] = {
      {"clipboard notifier, setting off", false, [](auto* v) { v->showClipboardSentNotifier(); },
       false},
      {"clipboard notifier, setting on", true,
       [](auto* v) { v->showClipboardSendErrorNotifier(); }, true},
      {"mapped shortcut, setting off", false,
       [](auto* v) { v->showMappedShortcutNotifier(str("Ctrl+Alt+Del").get()); }, true},
      {"observing with the permission hint", false,
       [](auto* v) { v->showObservingNotifier(false); }, true},
      {"locked screen", false, [](auto* v) { v->showLockStateChangedNotifier(true); }, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->setBoolForKey(c.clipboardSetting, hvKey("isClipboardNotifierEnabled"));
    view->updateAppSettings(false);
    int w = 0, h = 0;
    settle();
    const std::vector<uint8_t> before = capture(w, h);
    c.show(view.get());
    settle();
    const std::vector<uint8_t> shot = capture(w, h);
    const std::string path =
        gtkwindowtest::savePicture(shot.data(), w, h, "wz-view-notifier-" + std::to_string(index++));
    if (c.shown)
      EXPECT_GT(differing(before, shot), 50u) << "see " << path;
    else
      EXPECT_EQ(differing(before, shot), 0u) << "see " << path;
  }
}

// The mapped-shortcut notifier writes in dark grey: its bubble is pale, so
// most of what it covers turns light, and its text stays dark on it.
TEST_F(RendererViewTest, ShortcutNotifierIsDarkTextOnAPaleBubble) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  settle();
  int w = 0, h = 0;
  const std::vector<uint8_t> before = capture(w, h);
  view->showMappedShortcutNotifier(str("Ctrl+Alt+Del").get());
  settle();
  const std::vector<uint8_t> shot = capture(w, h);
  const std::string picture = gtkwindowtest::savePicture(shot.data(), w, h, "wz-view-shortcut");
  size_t changed = 0, pale = 0, dark = 0;
  for (size_t i = 0; i + 3 < shot.size(); i += 4) {
    if (shot[i] == before[i] && shot[i + 1] == before[i + 1] && shot[i + 2] == before[i + 2])
      continue;
    ++changed;
    const uint8_t low = std::min({shot[i], shot[i + 1], shot[i + 2]});
    const uint8_t high = std::max({shot[i], shot[i + 1], shot[i + 2]});
    pale += low > 200;
    dark += high < 90;
  }
  ASSERT_GT(changed, 200u) << "see " << picture;
  EXPECT_GT(pale, changed / 2) << "see " << picture;
  EXPECT_GT(dark, 20u) << "no dark text; see " << picture;
}

// The recording indicator fades in at the top right and stays (blinking)
// until recording stops.
TEST_F(RendererViewTest, RecordingIndicatorShowsAtTheTopRightUntilStopped) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  settle();
  int w = 0, h = 0;
  const std::vector<uint8_t> plain = capture(w, h);
  // Red pixels of the indicator's dot in the top-right quarter (green
  // there), and pixels that differ from the plain picture at all.
  auto cornerRed = [&](const std::vector<uint8_t>& shot) {
    size_t n = 0;
    for (int y = 0; y < h / 2; ++y)
      for (int x = w / 2; x < w; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        n += shot[i] > 180 && shot[i + 1] < 80;
      }
    return n;
  };
  auto cornerChanged = [&](const std::vector<uint8_t>& shot) {
    size_t n = 0;
    for (int y = 0; y < h / 2; ++y)
      for (int x = w / 2; x < w; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        n += shot[i] != plain[i] || shot[i + 1] != plain[i + 1] || shot[i + 2] != plain[i + 2];
      }
    return n;
  };
  view->setRecordingActive(true);
  std::vector<uint8_t> shot;
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        settle();
        shot = capture(w, h);
        return cornerRed(shot) > 100;
      },
      5))
      << "see " << gtkwindowtest::picturePath("wz-view-recording");
  gtkwindowtest::savePicture(shot.data(), w, h, "wz-view-recording");
  view->setRecordingActive(false);
  settle();
  EXPECT_EQ(cornerChanged(capture(w, h)), 0u);
}

// Overlays that stay until taken down.
TEST_F(RendererViewTest, OverlaysShowOnTheSessionUntilHidden) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  view->activate();
  settle();
  int w = 0, h = 0;
  const std::vector<uint8_t> plain = capture(w, h);
  ASSERT_FALSE(plain.empty());
  struct Case {
    const char* name;
    std::function<void(HVViewerRendererViewOpenGL*)> show;
    std::function<void(HVViewerRendererViewOpenGL*)> hide;
  };
  const Case cases[] = {
      {"combining string", [](auto* v) { v->showCombiningStringNotifier(str("ü").get()); },
       [](auto* v) { v->showCombiningStringNotifier(str("").get()); }},
      {"combining string hidden by null",
       [](auto* v) { v->showCombiningStringNotifier(str("`").get()); },
       [](auto* v) { v->showCombiningStringNotifier(nullptr); }},
      {"reconnect screen", [](auto* v) { v->setReconnectString(str("Reconnecting...").get()); },
       [](auto* v) { v->setReconnectString(nullptr); }},
      // One screen: hiding the reconnect text hides the dimmer too.
      {"display sleep dimmer", [](auto* v) { v->showDisplaySleepDimmer(); },
       [](auto* v) { v->setReconnectString(nullptr); }},
      {"display sleep dimmer hidden", [](auto* v) { v->showDisplaySleepDimmer(); },
       [](auto* v) { v->hideDisplaySleepDimmer(); }},
      {"recording indicator", [](auto* v) { v->setRecordingActive(true); },
       [](auto* v) { v->setRecordingActive(false); }},
      {"connection panel",
       [](auto* v) {
         v->showConnectionInfoPanel(nullptr, str("Office Mac").get(), str("vnc://office").get(),
                                    str("Encoding: Tight").get());
       },
       [](auto* v) { v->hideConnectionInfoPanel(); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(view.get());
    settle();
    std::vector<uint8_t> shot = capture(w, h);
    const std::string path =
        gtkwindowtest::savePicture(shot.data(), w, h, "wz-view-overlay-" + std::to_string(index++));
    EXPECT_GT(differing(plain, shot), 50u) << "see " << path;
    c.hide(view.get());
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] {
          settle();
          return differing(plain, capture(w, h)) == 0;
        },
        3))
        << "still shown after hiding";
  }
}

TEST_F(RendererViewTest, TypedTextAndEditingKeysReachTheConnection) {
  makeView(320, 200, 320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  struct Step {
    const char* name;
    std::function<void(HVViewerTextInput*)> act;
    Journal sent;
    const char* field;
  };
  const Step steps[] = {
      {"a letter", [](auto* v) { v->insertText("a"); }, {"string a"}, " a"},
      {"a space, released by its key",
       [](auto* v) {
         v->insertText(" ");
         v->keyUp(GDK_KEY_space);
       },
       {"key 32 down", "key 32 up"},
       " a "},
      {"text of many characters", [](auto* v) { v->insertText("hé€"); }, {"string hé€"}, " a hé€"},
      {"two deletions",
       [](auto* v) {
         v->deleteBackward();
         v->deleteBackward();
       },
       {"key 65288 down", "key 65288 up", "key 65288 down", "key 65288 up"},
       " a h"},
      {"the last space deleted",
       [](auto* v) {
         for (int i = 0; i < 4; ++i) v->deleteBackward();
       },
       {"key 65288 down", "key 65288 up", "key 65288 down", "key 65288 up", "key 65288 down",
        "key 65288 up", "key 65288 down", "key 65288 up"},
       " "},
      {"return, pressed as a command, released as a key",
       [](auto* v) {
         EXPECT_TRUE(v->doCommand("insertNewline:"));
         v->keyUp(GDK_KEY_Return);
       },
       {"key 65293 down", "key 65293 up"},
       " "},
      {"arrows and escape",
       [](auto* v) {
         v->doCommand("moveWordLeft:");
         v->doCommand("moveDown:");
         v->doCommand("cancelOperation:");
         v->keyUp(GDK_KEY_Escape);
       },
       {"key 65361 down", "key 65364 down", "key 65307 down", "key 65307 up"},
       " "},
      {"keypad arrows go up as the arrows",
       [](auto* v) {
         v->keyUp(GDK_KEY_KP_Left);
         v->keyUp(GDK_KEY_KP_Up);
         v->keyUp(GDK_KEY_KP_Right);
         v->keyUp(GDK_KEY_KP_Down);
         v->keyUp(GDK_KEY_Up);
       },
       {"key 65361 up", "key 65362 up", "key 65363 up", "key 65364 up", "key 65362 up"},
       " "},
      {"other keys go up unseen",
       [](auto* v) {
         v->keyUp(GDK_KEY_KP_Enter);
         v->keyUp(GDK_KEY_KP_Home);
         v->keyUp(0x1000020);
         v->keyUp(GDK_KEY_a);
         v->keyUp(GDK_KEY_Tab);
         EXPECT_FALSE(v->doCommand("insertTab:"));
         EXPECT_TRUE(v->doCommand("moveForward:"));
       },
       {},
       " "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(&view->textInput());
    EXPECT_EQ(remote->take(), step.sent);
    EXPECT_EQ(view->textInput().previousText(), toU16(step.field));
    EXPECT_EQ(owner->lastString, step.field);
  }
}

TEST_F(RendererViewTest, KeysOfARecordedSessionControlThePlayback) {
  makeView(320, 200, 320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  controller->playRecording(str("/nonexistent/session.rec"));
  ASSERT_TRUE(controller->playingRecording());
  view->setConnectionDelegate(controller);
  struct Step {
    std::function<void(HVViewerTextInput*)> act;
    const char* action;
  };
  const Step steps[] = {
      {[](auto* v) { v->insertText(" "); }, "action playPauseToggle"},
      {[](auto* v) { v->deleteBackward(); }, "action restart"},
      {[](auto* v) { v->doCommand("moveLeft:"); }, "action speedDown"},
      {[](auto* v) { v->doCommand("moveRightAndModifySelection:"); }, "action speedUp"},
      {[](auto* v) { v->doCommand("moveToBeginningOfParagraph:"); }, "action volumeUp"},
      {[](auto* v) { v->doCommand("moveDown:"); }, "action volumeDown"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    owner->journal.clear();
    step.act(&view->textInput());
    EXPECT_EQ(owner->journal, Journal{step.action});
  }
}

// Real input through the X server: the pointer's buttons and wheel, and
// keys through the input method, with the controller deciding what is
// sent. The remote screen is shown one to one, so view and remote points
// agree (y counted downwards).
TEST_F(RendererViewTest, XInputReachesTheConnectionThroughTheController) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  makeView(320, 200, 320, 200);
  show(320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  // Where the area's corner is in the window's X surface.
  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int left = static_cast<int>(origin.x + sx), top = static_cast<int>(origin.y + sy);
  ASSERT_TRUE(input->moveTo(xid, left + 80, top + 50));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->isMouseIn(); }, 5));
  remote->take();

  struct Case {
    const char* name;
    std::function<bool()> act;
    Journal sent;
  };
  const Case cases[] = {
      {"left click", [&] { return input->click(1); }, {"pointer 1 80,50", "pointer 0 80,50"}},
      {"right click", [&] { return input->click(3); }, {"pointer 4 80,50", "pointer 0 80,50"}},
      {"middle click", [&] { return input->click(2); }, {"pointer 2 80,50", "pointer 0 80,50"}},
      {"wheel up", [&] { return input->click(4); }, {"scroll 80,50 0 0 10"}},
      {"wheel down", [&] { return input->click(5); }, {"scroll 80,50 0 0 -10"}},
      {"a letter", [&] { return input->key("a"); }, {"string a"}},
      {"shifted", [&] { return input->key("shift+b"); }, {"string B"}},
      {"space", [&] { return input->key("space"); }, {"key 32 down", "key 32 up"}},
      {"return", [&] { return input->key("Return"); }, {"key 65293 down", "key 65293 up"}},
      {"backspace", [&] { return input->key("BackSpace"); },
       {"key 65288 down", "key 65288 up"}},
      {"left arrow", [&] { return input->key("Left"); }, {"key 65361 down", "key 65361 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.act());
    Journal got;
    // Moves of the pointer that come before are not the case's.
    auto collect = [&] {
      for (const std::string& e : remote->take())
        if (!got.empty() || e.rfind("pointer 0 ", 0) != 0) got.push_back(e);
      return got.size() >= c.sent.size();
    };
    EXPECT_TRUE(ZMainThreadLoop::runUntil(collect, 5));
    // Nothing more follows.
    ZMainThreadLoop::runUntil([] { return false; }, 0.1);
    collect();
    EXPECT_EQ(got, c.sent);
  }
}

TEST_F(RendererViewTest, RendererReportsReachTheControllerAndTheViewer) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  struct Case {
    const char* name;
    bool focused;
    int32_t button;
    bool pressed;
    Journal sent;
  };
  const Case cases[] = {
      {"left press, focused", true, 1, true, {"pointer 1 10,20"}},
      {"left release, focused", true, 1, false, {"pointer 0 10,20"}},
      // The first click into an unfocused session reaches the server.
      {"left press, unfocused", false, 1, true, {"pointer 1 10,20"}},
      {"left release, unfocused", false, 1, false, {}},
      // The mask keeps what was not sent.
      {"right press, unfocused", false, 3, true, {}},
      {"right release, focused", true, 3, false, {"pointer 0 10,20"}},
      {"fifth button, focused", true, 5, true, {"pointer 16 10,20"}},
      {"fifth button up", true, 5, false, {"pointer 0 10,20"}},
      {"button 0", true, 0, true, {}},
      {"button 6", true, 6, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->setViewerFocused(c.focused);
    view->setFocused(c.focused);
    remote->take();
    renderer->mouseButtonListeners.invoke(10, 20, c.button, c.pressed, true);
    EXPECT_EQ(remote->take(), c.sent);
  }
  EXPECT_EQ(view->mouseButtonsState(), 0);

  owner->journal.clear();
  renderer->copyButtonListeners.invoke();
  EXPECT_EQ(owner->journal, Journal{"copy info"});
  renderer->tooltipClickListeners.invoke(str("https://example.org/help").get());
  EXPECT_EQ(env->opened, std::vector<std::string>{"https://example.org/help"});
}

TEST_F(RendererViewTest, FocusFollowsThePointerAndMenus) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  controller->setViewerFocused(false);
  view->setFocused(false);
  view->setAutofocusEnabled(true);
  delegate->journal.clear();
  // Entering asks for the focus, leaving gives it up.
  view->doMouseEntered(nullptr);
  EXPECT_TRUE(view->isMouseIn());
  EXPECT_TRUE(delegate->has("focused"));
  EXPECT_FALSE(delegate->has("unfocused"));
  controller->setViewerFocused(true);
  view->setFocused(true);
  delegate->journal.clear();
  view->doMouseExited(true, false);
  EXPECT_FALSE(view->isFocused());
  EXPECT_EQ(delegate->journal, Journal{"unfocused"});

  // An open menu drops the session's focus; closing it in the key window
  // activates the viewer again.
  view->doMouseEntered(nullptr);
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  delegate->journal.clear();
  center->postNotificationName(str("NSMenuDidBeginTrackingNotification").get(), nullptr, nullptr);
  EXPECT_FALSE(view->isMouseIn());
  EXPECT_EQ(delegate->journal, Journal{"unfocused"});
  controller->setViewerFocused(false);
  delegate->journal.clear();
  center->postNotificationName(str("NSMenuDidEndTrackingNotification").get(), nullptr, nullptr);
  EXPECT_EQ(delegate->journal, Journal{"focused"});
  view->doMouseEntered(nullptr);

  // Autofocus turned off in the key window asks for the focus at once.
  delegate->journal.clear();
  view->setAutofocusEnabled(false);
  EXPECT_EQ(delegate->journal, Journal{"focused"});
}

TEST_F(RendererViewTest, ScrollAndGesturesReachTheConnection) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  ViewRemote* remote = connect();
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  view->doMouseEntered(nullptr);
  remote->take();
  struct Case {
    const char* name;
    double dx, dy;
    bool precise;
    Journal sent;
  };
  // The pointer rests at the view's bottom-left corner: remote (0, 199).
  const Case cases[] = {
      {"a wheel step up", 0, -1, false, {"scroll 0,199 0 0 10"}},
      {"a wheel step right", 1, 0, false, {"scroll 0,199 0 -10 0"}},
      {"touchpad pixels", 0, 3.5, true, {"scroll 0,199 1 0 -3"}},
      {"nothing", 0, 0, false, {}},
      {"not a number", std::nan(""), 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->scrollWheel(c.dx, c.dy, c.precise);
    EXPECT_EQ(remote->take(), c.sent);
  }
}

// A server that takes raw scroll gestures is offered every scroll first:
// per axis (horizontal, vertical, none) whole lines, 16.16 lines and
// points, the touchpad's phase and the continuous flag. Taken, nothing
// else is sent; refused, the ordinary scroll follows.
TEST_F(RendererViewTest, RawScrollGoesFirstToAServerThatTakesIt) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<PenRemote*>(connect("test.view.pen"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  view->doMouseEntered(nullptr);
  remote->take();
  struct Case {
    const char* name;
    double dx, dy;
    bool precise;
    int32_t phase;
    ZResult answer;
    Journal sent;
  };
  // The pointer rests at the view's bottom-left corner: remote (0, 199).
  const Case cases[] = {
      {"a wheel step up", 0, -1, false, 0, kZResultOK,
       {"raw 0 1 0 | 0 65536 0 0 10 0 0 0 0 0 0 199"}},
      {"a wheel step left", -1, 0, false, 0, kZResultOK,
       {"raw 1 0 0 | 65536 0 0 10 0 0 0 0 0 0 0 199"}},
      {"touchpad begins", 0, 25, true, 1, kZResultOK,
       {"raw 0 -3 0 | 0 -163840 0 0 -25 0 1 0 0 2 0 199"}},
      {"touchpad ends", 0, 0, true, 4, kZResultOK, {"raw 0 0 0 | 0 0 0 0 0 0 4 0 0 2 0 199"}},
      {"refused, then the ordinary scroll", 0, -1, false, 0, kZResultFail,
       {"raw 0 1 0 | 0 65536 0 0 10 0 0 0 0 0 0 199", "scroll 0,199 0 0 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remote->rawAnswer = c.answer;
    view->scrollWheel(c.dx, c.dy, c.precise, c.phase);
    EXPECT_EQ(remote->take(), c.sent);
  }
  // Observing, the raw scroll is taken and dropped: nothing at all.
  remote->rawAnswer = kZResultOK;
  controller->setObserveMode(true);
  view->scrollWheel(0, -1, false);
  EXPECT_EQ(remote->take(), Journal{});
}

// The pen: samples go through the renderer, which puts them at their
// remote place, and reach the server after the pen's proximity record
// (once); proximity changes go straight to the server. The application
// object builds the records, and the tablet line of the information panel
// shows the pen while it is near.
TEST_F(RendererViewTest, PenSamplesAndProximityReachTheServer) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<PenRemote*>(connect("test.view.pen"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  ZSmartPtr<HVApplication> application(new HVApplication());
  HVApplication::setShared(application.get());
  struct Restore {
    ~Restore() { HVApplication::setShared(nullptr); }
  } restore;
  remote->take();

  ZSmartPtr<ZString> info;
  view->tabletInfoString(info);
  EXPECT_EQ(info, nullptr) << "no pen yet";

  HVInputEvent near;
  near.type = kHVEventTabletProximity;
  near.tablet.pointerType = 3;  // the eraser end
  near.tablet.enterProximity = 1;
  HVInputEvent sample;
  sample.type = kHVEventLeftMouseDown;
  sample.tablet.buttons = 1;
  sample.tablet.pressure = 0.5;
  sample.tablet.tiltX = 16384;
  sample.tablet.tiltY = -8192;

  // Outside the view nothing is a pen event.
  EXPECT_FALSE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletProximity, near,
                                              ZPoint{-1, 10}));
  EXPECT_FALSE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletPoint, sample,
                                              ZPoint{400, 10}));
  EXPECT_FALSE(view->checkAndSendTabletEvents(7, sample, ZPoint{10, 10}));
  EXPECT_EQ(remote->take(), Journal{});

  // View point (80, 150) is remote (80, 50) on this unzoomed view.
  EXPECT_TRUE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletProximity, near,
                                             ZPoint{80, 150}));
  EXPECT_EQ(remote->take(), Journal{"proximity in type 2 at 80,50"});
  EXPECT_TRUE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletPoint, sample,
                                             ZPoint{80, 150}));
  EXPECT_EQ(remote->take(), Journal{"pen 80,50 buttons 1 pressure 0.50"});
  view->tabletInfoString(info);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->UTF8String(), "2 B 1 P 0.500, T 0.500 -0.250");

  // The pen leaves: the line goes.
  near.tablet.enterProximity = 0;
  EXPECT_TRUE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletProximity, near,
                                             ZPoint{80, 150}));
  EXPECT_EQ(remote->take(), Journal{"proximity out type 2 at 80,50"});
  view->tabletInfoString(info);
  EXPECT_EQ(info, nullptr);
}

// A view whose first pen record is a sample tells the server which pen it
// is first: the last proximity record the application object saw, once.
TEST_F(RendererViewTest, FirstPenSampleIsPrecededByTheProximityRecordOnce) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<PenRemote*>(connect("test.view.pen"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  ZSmartPtr<HVApplication> application(new HVApplication());
  HVApplication::setShared(application.get());
  struct Restore {
    ~Restore() { HVApplication::setShared(nullptr); }
  } restore;
  HVInputEvent near;
  near.type = kHVEventTabletProximity;
  near.tablet.pointerType = 1;
  near.tablet.enterProximity = 1;
  application->proximityEventWithEvent(near);
  remote->take();
  HVInputEvent sample;
  sample.tablet.pressure = 0.25;
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(view->checkAndSendTabletEvents(HVViewerRendererViewOpenGL::kTabletPoint, sample,
                                               ZPoint{10, 190}));
  EXPECT_EQ(remote->take(), (Journal{"proximity in type 1 at 0,0", "pen 10,10 buttons 0 pressure 0.25",
                                     "pen 10,10 buttons 0 pressure 0.25"}));
}

// The drop target of the view in a window, its signals emitted as GTK
// emits them for a drag from the desktop (no X drag is driven here).
struct DropTargetSignals {
  GtkDropTarget* target = nullptr;
  explicit DropTargetSignals(GtkWidget* area) {
    GListModel* controllers = gtk_widget_observe_controllers(area);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !target; ++i) {
      auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
      if (GTK_IS_DROP_TARGET(c)) target = GTK_DROP_TARGET(c);
      g_object_unref(c);
    }
    g_object_unref(controllers);
  }
  GdkDragAction enter(double x, double y) {
    GdkDragAction action = static_cast<GdkDragAction>(0);
    g_signal_emit_by_name(target, "enter", x, y, &action);
    return action;
  }
  GdkDragAction motion(double x, double y) {
    GdkDragAction action = static_cast<GdkDragAction>(0);
    g_signal_emit_by_name(target, "motion", x, y, &action);
    return action;
  }
  void leave() { g_signal_emit_by_name(target, "leave"); }
  bool drop(const GValue* value, double x, double y) {
    gboolean taken = FALSE;
    g_signal_emit_by_name(target, "drop", value, x, y, &taken);
    return taken;
  }
};

// Files dragged from the desktop onto the session: the server's drag
// clipboard gets the file list and the drop starts; the remote pointer
// follows with its button held and the drop releases it. Text goes as
// text. In observe mode, without the server's drag feature or when the
// server refuses, the drop is refused and nothing is sent.
TEST_F(RendererViewTest, FilesDroppedFromTheDesktopStartARemoteDrop) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  wztest::TempFolder folder{"wz-drop-"};
  const std::string a = folder.path() + "/a.txt", b = folder.path() + "/b.png";
  GSList* files = nullptr;
  files = g_slist_append(files, g_file_new_for_path(a.c_str()));
  files = g_slist_append(files, g_file_new_for_path(b.c_str()));
  GdkFileList* list = gdk_file_list_new_from_list(files);
  g_slist_free_full(files, g_object_unref);
  GValue fileValue = G_VALUE_INIT;
  g_value_init(&fileValue, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&fileValue, list);
  GValue textValue = G_VALUE_INIT;
  g_value_init(&textValue, G_TYPE_STRING);
  g_value_set_string(&textValue, "hello there");
  DropTargetSignals signals(view->widget());
  ASSERT_NE(signals.target, nullptr);

  // A session without Apple drags refuses.
  ViewRemote* plain = connect();
  ZSmartPtr<HVRemoteConnection> keepPlain = plain;
  view->activate();
  settle();
  EXPECT_EQ(signals.enter(80, 50), 0);
  EXPECT_FALSE(signals.drop(&fileValue, 80, 50));
  EXPECT_EQ(plain->take(), Journal{});

  auto* remote = static_cast<DragRemote*>(connect("test.view.drag"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  settle();
  remote->take();
  // Area point (80, 50) from the top left is remote (80, 50).
  EXPECT_EQ(signals.enter(80, 50), 0) << "nothing known of the drag yet";
  EXPECT_TRUE(signals.drop(&fileValue, 80, 50));
  // The pointer entering the session at the drop, then the forced
  // release: both where the drop is, never in a corner.
  EXPECT_EQ(remote->take(), (Journal{"start drop file a.txt file b.png", "pointer 1 80,50",
                                     "pointer 0 80,50", "pointer 0 80,50"}));
  EXPECT_FALSE(view->dragAndDrop().isDropActive());
  signals.leave();
  EXPECT_EQ(remote->take(), Journal{}) << "a drop done is not cancelled";

  // Text, moved over the session and taken away again: the drop is
  // cancelled and the button released where the pointer last was.
  HVViewerDragAndDrop::DropContent text;
  text.data.emplace_back(HVClipboard::kUTF8Text, "hello there");
  EXPECT_EQ(view->dragAndDrop().draggingEntered(text), HVViewerDragAndDrop::kDragGeneric);
  EXPECT_EQ(signals.motion(100, 60), GDK_ACTION_COPY);
  EXPECT_EQ(signals.motion(120, 70), GDK_ACTION_COPY);
  signals.leave();
  EXPECT_EQ(remote->take(), (Journal{"start drop text hello there", "pointer 1 100,60",
                                     "pointer 1 120,70", "cancel drop", "pointer 0 120,70"}));

  // A web link dragged from a browser arrives as a list of one remote
  // file: it goes as text, not as files.
  GSList* links = g_slist_append(nullptr, g_file_new_for_uri("https://example.org/page"));
  GdkFileList* linkList = gdk_file_list_new_from_list(links);
  g_slist_free_full(links, g_object_unref);
  GValue linkValue = G_VALUE_INIT;
  g_value_init(&linkValue, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&linkValue, linkList);
  EXPECT_TRUE(signals.drop(&linkValue, 80, 50));
  const Journal linkSent = remote->take();
  ASSERT_FALSE(linkSent.empty());
  EXPECT_EQ(linkSent.front(), "start drop text https://example.org/page");
  g_value_unset(&linkValue);

  // Refused by the server, or observing: nothing is sent.
  remote->dropAnswer = kZResultFail;
  EXPECT_FALSE(signals.drop(&textValue, 80, 50));
  EXPECT_EQ(remote->take(), Journal{"start drop text hello there"});
  remote->dropAnswer = kZResultOK;
  view->setObserveMode(true);
  EXPECT_FALSE(signals.drop(&fileValue, 80, 50));
  EXPECT_EQ(signals.motion(80, 50), 0);
  EXPECT_EQ(remote->take(), Journal{});
  g_value_unset(&fileValue);
  g_value_unset(&textValue);
}

// A real X drag: a file dragged with the pointer (xdotool) from another
// window of the program onto the session window starts the remote drop
// and releases the remote button where it was dropped.
TEST_F(RendererViewTest, FileDraggedFromAnotherWindowDropsOnTheSession) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<DragRemote*>(connect("test.view.drag"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();

  // The source: a window beside the session's offering one file.
  GtkWidget* source = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 80);
  GtkWidget* label = gtk_label_new("report.pdf");
  gtk_window_set_child(GTK_WINDOW(source), label);
  GFile* file = g_file_new_for_path("/srv/shared/report.pdf");
  GdkContentProvider* offer = gdk_content_provider_new_typed(G_TYPE_FILE, file);
  g_object_unref(file);
  GtkDragSource* dragSource = gtk_drag_source_new();
  gtk_drag_source_set_content(dragSource, offer);
  g_object_unref(offer);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(dragSource));
  gtk_window_present(GTK_WINDOW(source));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return gtk_widget_get_mapped(source); }, 5));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(source));
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(source));
  // No window manager: the window goes where it is put.
  XMoveWindow(display, gdk_x11_surface_get_xid(surface), 500, 300);
  XSync(display, False);
  auto placedAt = [&] {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                          0, 0, &x, &y, &child);
    return x == 500 && y == 300;
  };
  ASSERT_TRUE(ZMainThreadLoop::runUntil(placedAt, 5));

  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  bool began = false;
  g_signal_connect(dragSource, "drag-begin",
                   G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &began);
  // The pointer over the source, then its button down there.
  bool over = false, pressed = false;
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter",
                   G_CALLBACK(+[](GtkEventControllerMotion*, double, double, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &over);
  gtk_widget_add_controller(label, motion);
  GtkGesture* press = gtk_gesture_click_new();
  g_signal_connect(press, "pressed",
                   G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &pressed);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(press));
  // The label's middle on the screen.
  double ssx = 0, ssy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(source), &ssx, &ssy);
  graphene_point_t labelMiddle;
  const graphene_point_t middle = GRAPHENE_POINT_INIT(
      static_cast<float>(gtk_widget_get_width(label)) / 2,
      static_cast<float>(gtk_widget_get_height(label)) / 2);
  ASSERT_TRUE(gtk_widget_compute_point(label, source, &middle, &labelMiddle));
  const int startX = 500 + static_cast<int>(labelMiddle.x + ssx);
  const int startY = 300 + static_cast<int>(labelMiddle.y + ssy);
  ASSERT_TRUE(input->moveTo("", startX, startY));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return over; }, 5)) << startX << "," << startY;
  ASSERT_TRUE(input->buttonDown(1));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return pressed; }, 5));
  // Past the toolkit's drag threshold inside the source: the drag begins.
  for (int step = 1; step <= 4 && !began; ++step) {
    ASSERT_TRUE(input->moveTo("", startX - 6 * step, startY));
    ZMainThreadLoop::runUntil([&] { return began; }, 1);
  }
  ASSERT_TRUE(began);
  // In steps: each xdotool call ends after the server took it.
  // From the source's middle to area point (80, 50), in screen points.
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(display, std::stoul(xid), DefaultRootWindow(display), 0, 0, &wx, &wy,
                        &child);
  const int fromX = startX - 24, fromY = startY;
  const int toX = wx + static_cast<int>(origin.x + sx) + 80;
  const int toY = wy + static_cast<int>(origin.y + sy) + 50;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(input->moveTo("", fromX + (toX - fromX) * i / 10, fromY + (toY - fromY) * i / 10));
  }
  // The drop is under way on the server before the button comes up.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->dragAndDrop().isDropActive(); }, 5));
  ASSERT_TRUE(input->buttonUp(1));
  Journal got;
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        for (const std::string& e : remote->take()) got.push_back(e);
        return std::find(got.begin(), got.end(), "pointer 0 80,50") != got.end();
      },
      5));
  ASSERT_FALSE(got.empty());
  std::string all;
  for (const std::string& e : got) all += e + "; ";
  SCOPED_TRACE(all);
  EXPECT_EQ(got.front(), "start drop file report.pdf");
  EXPECT_NE(std::find(got.begin(), got.end(), "pointer 1 80,50"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "cancel drop"), got.end());
  gtk_window_destroy(GTK_WINDOW(source));
}

// A real left-button drag (xdotool) out of the session window: once it
// has left and the server hands over its files, the local drag starts at
// once, without the pointer moving again, and the files are fetched.
TEST_F(RendererViewTest, PointerDragOutOfTheWindowStartsTheLocalDrag) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<DragRemote*>(connect("test.view.drag"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  ZSmartPtr<RFBSettings> live(new RFBSettings);
  live->setFileTransferAvailable(true);
  remote->live = static_cast<RFBServerSettings*>(live.get());

  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int left = static_cast<int>(origin.x + sx), top = static_cast<int>(origin.y + sy);
  ASSERT_TRUE(input->moveTo(xid, left + 100, top + 100));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->isMouseIn(); }, 5));
  ASSERT_TRUE(input->buttonDown(1));
  ASSERT_TRUE(input->moveTo(xid, left + 150, top + 100));
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return view->pointerLocation().x >= 149; }, 5));
  // Out of the window to its right.
  ASSERT_TRUE(input->moveTo(xid, left + 400, top + 100));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->pointerLocation().x >= 399; }, 5));
  EXPECT_EQ(view->dragAndDrop().dragOutsStarted(), 0u) << "leaving only notes the exit";
  remote->take();
  view->setRemoteFilePaths({"file:///srv/a.txt"}, nullptr);
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return view->dragAndDrop().dragOutsStarted() == 1; }, 5));
  EXPECT_EQ(view->dragAndDrop().lastDragOut(), "files");
  Journal fetched;
  for (const std::string& e : remote->take())
    if (e.rfind("fetch", 0) == 0) fetched.push_back(e);
  EXPECT_EQ(fetched, Journal{"fetch /srv/a.txt"});
  const std::string folder = remote->fetchedInto;
  ASSERT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) << folder;
  // What the server sent, and a link to a folder elsewhere.
  ASSERT_TRUE(g_file_set_contents((folder + "/a.txt").c_str(), "a", 1, nullptr));
  wztest::TempFolder elsewhere{"wz-drag-elsewhere-"};
  ASSERT_TRUE(g_file_set_contents(elsewhere.at("kept").c_str(), "k", 1, nullptr));
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (folder + "/link").c_str()), 0);
  // Let go outside any window: the local drag ends, and the remote drag
  // with a release.
  ASSERT_TRUE(input->buttonUp(1));
  bool released = false;
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        for (const std::string& e : remote->take())
          if (e.rfind("pointer 0 ", 0) == 0) released = true;
        return released;
      },
      5));
  // The folder goes with the view, and only it.
  view->cleanup();
  EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test(elsewhere.at("kept").c_str(), G_FILE_TEST_EXISTS));
}

// A drag on the remote screen that leaves the view becomes a local drag
// of what the server handed over, at the second drag event outside when
// the first one left the view: its contents, or its files, fetched from
// the server when it offers file transfer and otherwise not at all.
TEST_F(RendererViewTest, DragOutOfTheSessionCarriesTheServersContentOrFiles) {
  makeView(320, 200, 320, 200);
  show(320, 200);
  auto* remote = static_cast<DragRemote*>(connect("test.view.drag"));
  ZSmartPtr<HVRemoteConnection> keep = remote;
  view->activate();
  settle();
  ZSmartPtr<RFBSettings> live(new RFBSettings);
  remote->live = static_cast<RFBServerSettings*>(live.get());
  ZSmartPtr<HVClipboard> contents;
  HVClipboard::create(contents);
  contents->setText(str("from the server").get());

  struct Case {
    const char* name;
    bool transfer;
    std::vector<std::string> urls;  // empty: the contents
    const char* started;
    std::vector<std::string> extensions;
    Journal fetched;
  };
  const Case cases[] = {
      {"contents", true, {}, "contents", {}, {}},
      {"two text files", true, {"file:///srv/a.txt", "file:///srv/b.txt"}, "files", {"txt"},
       {"fetch /srv/a.txt /srv/b.txt"}},
      {"files with and without extensions", true,
       {"file:///srv/notes", "file:///srv/c.tar.gz", "file:///srv/Makefile"}, "files",
       {"", "gz"}, {"fetch /srv/notes /srv/c.tar.gz /srv/Makefile"}},
      {"no file transfer", false, {"file:///srv/a.txt"}, "unavailable", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live->setFileTransferAvailable(c.transfer);
    // A drag inside the view, then out of it.
    view->mouseMoved(ZPoint{100, 100}, true);
    if (c.urls.empty())
      view->setDragPasteboard(contents.get(), nullptr);
    else
      view->setRemoteFilePaths(c.urls, nullptr);
    remote->take();
    const uint64_t started = view->dragAndDrop().dragOutsStarted();
    view->dragAndDrop().mouseDraggedOutside(ZPoint{-5, 100});
    EXPECT_EQ(view->dragAndDrop().dragOutsStarted(), started) << "the first event outside only leaves";
    view->dragAndDrop().mouseDraggedOutside(ZPoint{-10, 100});
    EXPECT_EQ(view->dragAndDrop().dragOutsStarted(), started + 1);
    EXPECT_EQ(view->dragAndDrop().lastDragOut(), c.started);
    if (std::string(c.started) == "files") EXPECT_EQ(view->dragAndDrop().lastDragExtensions(), c.extensions);
    Journal fetched;
    for (const std::string& e : remote->take())
      if (e.rfind("fetch", 0) == 0) fetched.push_back(e);
    EXPECT_EQ(fetched, c.fetched);
    // The folder the files would have come into (the server sent none).
    if (!remote->fetchedInto.empty()) {
      EXPECT_EQ(g_rmdir(remote->fetchedInto.c_str()), 0) << remote->fetchedInto;
      remote->fetchedInto.clear();
    }
    // Disarmed: a further drag outside starts nothing more.
    view->dragAndDrop().draggingSessionEnded();
    remote->take();
    view->dragAndDrop().mouseDraggedOutside(ZPoint{-20, 100});
    EXPECT_EQ(view->dragAndDrop().dragOutsStarted(), started + 1);
    EXPECT_EQ(remote->take(), Journal{});
  }
}

TEST_F(RendererViewTest, ScreenshotsOfTheRemoteScreen) {
  makeView(320, 200, 160, 100);
  show(160, 100);
  view->activate();
  settle();
  struct Case {
    const char* name;
    ZIntSize asked;
    ZIntSize got;
  };
  const Case cases[] = {
      // The current zoom (one half), without overlays.
      {"natural size", {0, 0}, {160, 100}},
      {"fitted into a square", {100, 100}, {100, 62}},
      {"fitted into a larger box", {640, 640}, {640, 400}},
  };
  view->setReconnectString(str("Reconnecting...").get());
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZBitmap> shot;
    view->captureScreenshot(shot, c.asked);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size().width, c.got.width);
    EXPECT_EQ(shot->size().height, c.got.height);
    // Rows top first: red at the top left, white at the bottom right.
    const uint8_t* topLeft = shot->rowPointer(2) + 2 * 4;
    const uint8_t* bottomRight = shot->rowPointer(c.got.height - 3) + (c.got.width - 3) * 4;
    EXPECT_EQ(hvgltest::rgba(topLeft[0], topLeft[1], topLeft[2]), hvgltest::rgba(255, 0, 0));
    EXPECT_EQ(hvgltest::rgba(bottomRight[0], bottomRight[1], bottomRight[2]),
              hvgltest::rgba(255, 255, 255));
  }
  // The window draws its own picture again afterwards.
  settle();
  int w = 0, h = 0;
  std::vector<uint8_t> rows = capture(w, h);
  const std::string picture =
      gtkwindowtest::savePicture(rows.data(), w, h, "wz-view-after-screenshot");
  ASSERT_EQ(w, 160);
  const uint8_t* p = at(rows, w, 150, 95);
  // White dimmed by the reconnect screen.
  EXPECT_LT(p[0], 200) << "see " << picture;
  EXPECT_EQ(p[0], p[1]);
}
}  // namespace

// fontconfig's caches live until exit, and so does a block llvmpipe's
// threads allocate from code without frame pointers: its stack ends at
// realloc.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:realloc\n";
}
