// The multi-window viewer on a private X server with a window manager: a
// connection that offers remote application windows, the real controller,
// real GTK windows read back from the server, pointer input by xdotool.
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/HVApplication.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "support/IdleCheck.h"
#include "support/XdotoolInput.h"
#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowNotifyIcon.h"
#include "viewer/multiwindow/HVCocoaMultiWindowRendererView.h"
#include "viewer/multiwindow/MultiWindowTesting_test.h"

namespace {

using multiwindowtest::RunningSession;

ZIntRect rect(int64_t x, int64_t y, int64_t w, int64_t h) { return {{x, y}, {w, h}}; }

constexpr uint32_t kRed = 0xC03030;
constexpr uint32_t kGreen = 0x30A040;
constexpr uint32_t kBlue = 0x3050D0;

// Where the X server has the window, in root coordinates.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  std::string shown() const {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
           std::to_string(height) + (viewable ? "" : " hidden");
  }
};

class MultiWindowViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!multiwindowtest::desktopAvailable())
      GTEST_SKIP() << "Xvfb, xwd, openbox or xdotool is not installed";
    ASSERT_TRUE(multiwindowtest::startDesktop())
        << "no X server, window manager or GTK: " << gtkwindowtest::displayLog();
    session = std::make_unique<RunningSession>();
    ASSERT_NE(session->remote, nullptr);
    application = new HVApplication;
    HVApplication::setShared(application);
    HVCocoaMultiWindowViewer::create(viewer, session->controller);
    application->setWindowLocator(viewer);
    viewer->framebufferFetched();
    input = std::make_unique<wztest::XdotoolInput>(gtkwindowtest::display());
  }
  void TearDown() override {
    releaseHeldButtons();
    if (application) application->setWindowLocator(nullptr);
    HVApplication::setShared(nullptr);
    if (viewer) viewer->cleanup();
    viewer = nullptr;
    multiwindowtest::drainPosted();
  }

  // A test that stopped between a press and its release leaves the button
  // down on the server: the next tests' clicks would then go astray.
  void releaseHeldButtons() {
    if (!input) return;
    Display* display = gtkwindowtest::xDisplay();
    if (!display) return;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                       &mask))
      return;
    const unsigned buttons[] = {Button1Mask, Button2Mask, Button3Mask};
    for (int i = 0; i < 3; ++i)
      if (mask & buttons[i]) input->buttonUp(i + 1);
  }

  // Window 5 at scale 2: the remote window (200, 100, 400 x 300) is a local
  // window of 200 x 150 points at 100, 50. Input waits for two things.
  // The window at that place, not only shown: openbox first puts a new
  // window by its own rule and follows the viewer's move a moment later,
  // and input aimed at the first place misses the window. And GTK's first
  // layout of it: until then the view has no size, and GTK gives a move to
  // the window instead of the view. The first window of a process also
  // pays for GTK's renderer start-up, hence the long time-out.
  Placement showScaledWindow(ZSmartPtr<HVWindow>& w5) {
    w5 = multiwindowtest::ownWindow(5, rect(200, 100, 400, 300), 2.0f, kBlue);
    session->remote->created.invoke(w5.get());
    EXPECT_TRUE(wztest::waitWhenIdle(
        [&] {
          HVCocoaMultiWindowRendererView* view =
              controllerOf(5) ? controllerOf(5)->rendererView() : nullptr;
          GtkWidget* area = view ? view->widget() : nullptr;
          return placedAt(5, rect(100, 50, 200, 150)) && area && gtk_widget_get_mapped(area) &&
                 gtk_widget_get_width(area) == 200 && gtk_widget_get_height(area) == 150;
        },
        60))
        << placementOf(controllerOf(5)).shown();
    return placementOf(controllerOf(5));
  }

  static bool waitFor(const std::function<bool()>& done, double seconds = 10) {
    return ZMainThreadLoop::runUntil(done, seconds);
  }

  HVCocoaMultiWindowController* controllerOf(uint32_t id) {
    ZSmartPtr<HVCocoaMultiWindowController> controller;
    viewer->controllerForId(controller, id);
    return controller.get();
  }

  static Placement placementOf(HVCocoaMultiWindowController* controller) {
    Placement out;
    GtkWidget* window = controller ? controller->existingWindow() : nullptr;
    if (!window || !gtk_widget_get_realized(window)) return out;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    const Window xid = gdk_x11_surface_get_xid(surface);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xid, &attributes)) return out;
    Window child = 0;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &out.x, &out.y, &child);
    out.width = attributes.width;
    out.height = attributes.height;
    out.viewable = attributes.map_state == IsViewable;
    return out;
  }

  bool placedAt(uint32_t id, const ZIntRect& where) {
    const Placement p = placementOf(controllerOf(id));
    return p.viewable && p.x == where.origin.x && p.y == where.origin.y &&
           p.width == where.size.width && p.height == where.size.height;
  }

  // The screen, written as a PNG for a person to look at.
  wztest::XvncPicture screen(const std::string& name) {
    wztest::XvncPicture picture;
    EXPECT_TRUE(gtkwindowtest::screenPicture(picture));
    const std::string path = gtkwindowtest::savePicture(picture, "wz-multiwindow-" + name);
    std::printf("screenshot: %s\n", path.c_str());
    return picture;
  }

  static bool isColour(const wztest::XvncPicture& picture, int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return false;
    const uint8_t* p = picture.pixel(x, y);
    auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
    return near(p[0], static_cast<int>(rgb >> 16)) && near(p[1], static_cast<int>((rgb >> 8) & 0xFF)) &&
           near(p[2], static_cast<int>(rgb & 0xFF));
  }

  // Waits until the journal holds the entries in this order (others may
  // come between them).
  bool journalHas(const std::vector<std::string>& entries, double seconds = 10) {
    return wztest::waitWhenIdle(
        [&] {
          const auto& journal = session->remote->journal;
          auto at = journal.begin();
          for (const std::string& entry : entries) {
            at = std::find(at, journal.end(), entry);
            if (at == journal.end()) return false;
            ++at;
          }
          return true;
        },
        seconds);
  }
  std::string journal() const {
    std::string out;
    for (const auto& entry : session->remote->journal) out += entry + "; ";
    return out;
  }

  std::unique_ptr<RunningSession> session;
  ZSmartPtr<HVApplication> application;
  ZSmartPtr<HVCocoaMultiWindowViewer> viewer;
  std::unique_ptr<wztest::XdotoolInput> input;
};

// The waits that read the X server back run when GTK is idle: a busy wait
// would keep GTK from drawing and from handing over the pointer's events.
TEST_F(MultiWindowViewerTest, WindowsFollowTheRemoteWindows) {
  // Overlapping windows, 7 in front of 3; 3 is the server's active window.
  ZSmartPtr<HVWindow> w7 = multiwindowtest::ownWindow(7, rect(100, 80, 300, 200), 1.0f, kRed);
  ZSmartPtr<HVWindow> w3 = multiwindowtest::ownWindow(3, rect(300, 200, 300, 200), 1.0f, kGreen);
  session->remote->created.invoke(w7.get());
  session->remote->created.invoke(w3.get());
  session->remote->reportZOrder({7, 3}, 3);
  // The first window of a process pays for GTK's renderer start-up.
  EXPECT_TRUE(wztest::waitWhenIdle(
      [&] { return placedAt(7, rect(100, 80, 300, 200)) && placedAt(3, rect(300, 200, 300, 200)); },
      60))
      << placementOf(controllerOf(7)).shown() << " / " << placementOf(controllerOf(3)).shown()
      << " shown " << controllerOf(7)->rendererView()->isWindowShown() << " frames "
      << controllerOf(7)->rendererView()->sceneFramesDrawn() << " visible "
      << gtk_widget_get_visible(controllerOf(7)->existingWindow()) << " mapped "
      << gtk_widget_get_mapped(controllerOf(7)->existingWindow());
  ASSERT_TRUE(wztest::waitWhenIdle([&] {
    return controllerOf(7)->rendererView()->sceneFramesDrawn() > 0 &&
           controllerOf(3)->rendererView()->sceneFramesDrawn() > 0;
  }));
  session->remote->reportZOrder({7, 3}, 3);
  EXPECT_TRUE(wztest::waitWhenIdle([&] {
    wztest::XvncPicture picture;
    gtkwindowtest::screenPicture(picture);
    return isColour(picture, 350, 240, kRed) && isColour(picture, 550, 350, kGreen);
  })) << "the windows' pictures never showed, or 7 is not in front";
  const wztest::XvncPicture placed = screen("placed");
  EXPECT_TRUE(isColour(placed, 101, 81, kRed));
  EXPECT_TRUE(isColour(placed, 398, 278, kRed));
  EXPECT_TRUE(isColour(placed, 598, 398, kGreen));
  EXPECT_FALSE(isColour(placed, 99, 79, kRed));
  EXPECT_FALSE(isColour(placed, 601, 401, kGreen));
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(controllerOf(3)->existingWindow())));

  // The remote window moves and grows: the local one follows.
  w7->setFrame(rect(900, 600, 320, 220));
  session->remote->moved.invoke(w7.get());
  ASSERT_TRUE(wztest::waitWhenIdle([&] { return placedAt(7, rect(900, 600, 320, 220)); }))
      << placementOf(controllerOf(7)).shown();
  ASSERT_TRUE(wztest::waitWhenIdle([&] {
    wztest::XvncPicture picture;
    gtkwindowtest::screenPicture(picture);
    return isColour(picture, 1210, 810, kRed) && !isColour(picture, 150, 100, kRed);
  }));
  screen("moved");

  // The remote window goes: so does the local one.
  session->remote->destroyed.invoke(w3.get());
  ASSERT_TRUE(wztest::waitWhenIdle([&] { return viewer->controllers().size() == 1; }));
  ASSERT_TRUE(wztest::waitWhenIdle([&] {
    wztest::XvncPicture picture;
    gtkwindowtest::screenPicture(picture);
    return !isColour(picture, 550, 350, kGreen);
  }));
  screen("closed");
}

TEST_F(MultiWindowViewerTest, AWindowOutsideTheDesktopWaitsForAMoveIntoIt) {
  multiwindowtest::SharedDesktop desktop(1920, 1080);
  ZSmartPtr<HVWindow> outside = desktop.window(9, rect(2000, 10, 100, 100));
  session->remote->created.invoke(outside.get());
  multiwindowtest::drainPosted();
  ASSERT_NE(controllerOf(9), nullptr);
  EXPECT_EQ(controllerOf(9)->existingWindow(), nullptr);
  outside->setFrame(rect(1700, 10, 100, 100));
  session->remote->moved.invoke(outside.get());
  multiwindowtest::drainPosted();
  EXPECT_NE(controllerOf(9)->existingWindow(), nullptr);
}

// At scale 2 a screen point over the window is twice its value in remote
// pixels.
TEST_F(MultiWindowViewerTest, ButtonsReachTheConnectionInRemotePixels) {
  ZSmartPtr<HVWindow> w5;
  const Placement at = showScaledWindow(w5);
  ASSERT_TRUE(at.viewable);
  const int x = at.x + 60;
  const int y = at.y + 60;
  const std::string remote = std::to_string(2 * x) + " " + std::to_string(2 * y);
  ASSERT_TRUE(input->moveTo("", x, y));
  // The shown window is the active one before the clicks.
  ASSERT_TRUE(wztest::waitWhenIdle([&] {
    return gtk_window_is_active(GTK_WINDOW(controllerOf(5)->existingWindow()));
  }));

  // Press and release each come in remote pixels, with the button's bit.
  struct Case {
    int button;
    std::string pressed;
  };
  const Case cases[] = {{3, "pointer 4 " + remote}, {2, "pointer 2 " + remote},
                        {1, "pointer 1 " + remote}};
  for (const Case& c : cases) {
    session->remote->journal.clear();
    ASSERT_TRUE(input->click(c.button));
    EXPECT_TRUE(journalHas({c.pressed, "pointer 0 " + remote})) << c.button << ": " << journal();
  }
  EXPECT_FALSE(viewer->clickedOverWindow());
  EXPECT_EQ(viewer->buttonMask(), 0);
}

TEST_F(MultiWindowViewerTest, MovesWheelAndTrackedReleasesReachTheConnection) {
  ZSmartPtr<HVWindow> w5;
  const Placement at = showScaledWindow(w5);
  ASSERT_TRUE(at.viewable);
  const int x = at.x + 60;
  const int y = at.y + 60;
  const std::string remote = std::to_string(2 * x) + " " + std::to_string(2 * y);

  // A move over the window is reported at once, in remote pixels. The
  // pointer starts outside it: a move to where it already is (an earlier
  // test's window stood here) is no move.
  ASSERT_TRUE(input->moveTo("", at.x + 300, at.y + 250));
  ASSERT_TRUE(input->moveTo("", x, y));
  EXPECT_TRUE(journalHas({"pointer 0 " + remote})) << journal();
  ASSERT_TRUE(wztest::waitWhenIdle([&] {
    return gtk_window_is_active(GTK_WINDOW(controllerOf(5)->existingWindow()));
  }));

  // A press tracks the window until the release, wherever that happens.
  session->remote->journal.clear();
  const int outX = at.x + 400;
  const int outY = at.y + 300;
  const std::string outside = std::to_string(2 * outX) + " " + std::to_string(2 * outY);
  // Each step waits for the last to arrive: the routing finds the window
  // where the pointer is when it handles the press, as a person's hand is
  // slower than the event.
  ASSERT_TRUE(input->buttonDown(1));
  ASSERT_TRUE(journalHas({"pointer 1 " + remote})) << journal();
  ASSERT_TRUE(input->moveTo("", outX, outY));
  ASSERT_TRUE(journalHas({"pointer 1 " + remote, "pointer 1 " + outside})) << journal();
  ASSERT_TRUE(input->buttonUp(1));
  EXPECT_TRUE(journalHas({"pointer 1 " + remote, "pointer 1 " + outside, "pointer 0 " + outside}))
      << journal();
  EXPECT_EQ(viewer->buttonMask(), 0);

  // The wheel: one line up is ten units up.
  ASSERT_TRUE(input->moveTo("", x, y));
  session->remote->journal.clear();
  ASSERT_TRUE(input->click(4));
  EXPECT_TRUE(journalHas({"scroll " + remote + " 0 0 10"})) << journal();
}

TEST_F(MultiWindowViewerTest, RoutedButtonsAreSentInRemotePixels) {
  ZSmartPtr<HVWindow> w5 = multiwindowtest::ownWindow(5, rect(200, 100, 400, 300), 2.0f, kBlue);
  session->remote->created.invoke(w5.get());
  multiwindowtest::drainPosted();
  HVCocoaMultiWindowController* controller = controllerOf(5);
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(input->moveTo("", 130, 95));
  ASSERT_TRUE(waitFor([] {
    double x = 0, y = 0;
    return HVCocoaMultiWindowController::pointerOnScreen(x, y) && x == 130 && y == 95;
  }));
  session->remote->journal.clear();
  for (int32_t type : {kHVEventMouseMoved, kHVEventMouseEntered, kHVEventKeyDown,
                       kHVEventScrollWheel})
    EXPECT_EQ(controller->handleMouseEvent(type), -1) << type;
  EXPECT_TRUE(session->remote->journal.empty()) << journal();

  // Buttons pile up in the mask; releases take theirs out; every event is
  // sent where the pointer is, in remote pixels, releases as well.
  struct Step {
    int32_t type;
    uint8_t mask;
    bool tracked;
  };
  const Step steps[] = {
      {kHVEventLeftMouseDown, 1, true},      {kHVEventRightMouseDown, 5, true},
      {kHVEventLeftMouseDragged, 5, true},   {kHVEventOtherMouseDown, 7, true},
      {kHVEventOtherMouseDragged, 7, true},  {kHVEventOtherMouseUp, 5, true},
      {kHVEventLeftMouseUp, 4, false},       {kHVEventRightMouseDragged, 4, false},
      {kHVEventRightMouseUp, 0, false},
  };
  for (const Step& step : steps) {
    session->remote->journal.clear();
    const int64_t number = controller->handleMouseEvent(step.type);
    EXPECT_EQ(number > 0, step.tracked) << step.type;
    EXPECT_EQ(viewer->buttonMask(), step.mask) << step.type;
    EXPECT_EQ(session->remote->journal,
              (std::vector<std::string>{"pointer " + std::to_string(step.mask) + " 260 190"}))
        << step.type;
  }
}

TEST_F(MultiWindowViewerTest, AnIconClickReleasesTheButtonsWhereThePointerIs) {
  ZSmartPtr<HVWindow> w5 = multiwindowtest::ownWindow(5, rect(200, 100, 400, 300), 2.0f, kBlue);
  session->remote->created.invoke(w5.get());
  ZSmartPtr<HVNotifyIcon> icon;
  HVNotifyIcon::create(icon, 41, 1);
  session->remote->iconCreated.invoke(icon.get());
  multiwindowtest::drainPosted();
  ZSmartPtr<HVCocoaMultiWindowNotifyIcon> item;
  viewer->notifyIcon(item, 41);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->hasStatusItem());
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::create(picture, kZBitmapFormatRGBA32);
  EXPECT_EQ(picture->setSize(16, 16), kZResultOK);
  icon->setIcon(picture.get());
  session->remote->iconUpdated.invoke(icon.get());
  multiwindowtest::drainPosted();
  EXPECT_TRUE(item->hasStatusItem());

  ASSERT_TRUE(input->moveTo("", 700, 600));
  ASSERT_TRUE(waitFor([] {
    double x = 0, y = 0;
    return HVCocoaMultiWindowController::pointerOnScreen(x, y) && x == 700 && y == 600;
  }));
  session->remote->journal.clear();
  item->rightClick();
  // The release is in remote pixels, like every other pointer event.
  EXPECT_EQ(session->remote->journal,
            (std::vector<std::string>{"pointer 0 1400 1200", "icon 41 1"}));

  session->remote->iconDeleted.invoke(icon.get());
  multiwindowtest::drainPosted();
  viewer->notifyIcon(item, 41);
  EXPECT_FALSE(item);
}

// The display link ticks all the time; a window draws only when its
// picture changed, so an idle session costs no drawing.
TEST_F(MultiWindowViewerTest, AWindowDrawsOnlyWhenItsPictureChanges) {
  ZSmartPtr<HVWindow> w5;
  ASSERT_TRUE(showScaledWindow(w5).viewable);
  HVCocoaMultiWindowRendererView* view = controllerOf(5)->rendererView();
  // Drawn, then settled: the view's frame clock stops.
  ASSERT_TRUE(
      wztest::waitWhenIdle([&] { return view->sceneFramesDrawn() > 0 && !view->isTicking(); }))
      << view->framesRendered() << " frames, still ticking";
  const uint64_t frames = view->framesRendered();
  const uint64_t ticks = viewer->displayLinkTicks();
  ASSERT_TRUE(waitFor([&] { return viewer->displayLinkTicks() > ticks + 30; }));
  EXPECT_EQ(view->framesRendered(), frames);
  EXPECT_FALSE(view->isTicking());

  // New pixels from the connection are drawn and shown.
  ZSmartPtr<RFBFramebuffer> fb;
  w5->frameBuffer(fb);
  ASSERT_TRUE(fb);
  const uint32_t red = 0xFF3030C0u;  // kRed as the framebuffer's RGBA bytes
  fb->fillRectColor(&red, ZIntRect{{0, 0}, {400, 300}});
  fb->addDirtyRect(ZIntRect{{0, 0}, {400, 300}});
  EXPECT_TRUE(wztest::waitWhenIdle([&] {
    wztest::XvncPicture picture;
    gtkwindowtest::screenPicture(picture);
    return isColour(picture, 200, 125, kRed);
  })) << "the new picture never showed";
  EXPECT_GT(view->framesRendered(), frames);
  const wztest::XvncPicture changed = screen("changed");
  EXPECT_TRUE(isColour(changed, 101, 51, kRed));
  EXPECT_TRUE(isColour(changed, 298, 198, kRed));
}

TEST_F(MultiWindowViewerTest, TheDisplayLinkStopsWithTheViewer) {
  EXPECT_TRUE(viewer->isDisplayLinkRunning());
  const uint64_t before = viewer->displayLinkTicks();
  ASSERT_TRUE(waitFor([&] { return viewer->displayLinkTicks() > before + 2; }));
  viewer->close();
  EXPECT_FALSE(viewer->isDisplayLinkRunning());

  // A viewer released without clean-up: its timer must not outlive it (the
  // sanitizer reports a tick that reaches the freed viewer).
  ZSmartPtr<HVCocoaMultiWindowViewer> orphan;
  HVCocoaMultiWindowViewer::create(orphan, nullptr);
  ASSERT_TRUE(waitFor([&] { return orphan->displayLinkTicks() > 1; }));
  orphan = nullptr;
  ZSmartPtr<HVCocoaMultiWindowViewer> witness;
  HVCocoaMultiWindowViewer::create(witness, nullptr);
  EXPECT_TRUE(waitFor([&] { return witness->displayLinkTicks() > 5; }));
  witness->cleanup();
  EXPECT_FALSE(witness->isDisplayLinkRunning());
}

}  // namespace
