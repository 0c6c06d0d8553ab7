// The GTK viewer over a real VNC session: Xvnc on 127.0.0.1 shows a known
// picture, the real per-connection controller connects through the
// factory's VNC connection and the registry's renderer holder, the viewer
// opens its window on a private Xvfb managed by openbox. The window's
// picture (read back with xwd, kept as PNGs to look at) equals the
// server's at 100 %, under the toolbar; toolbar clicks made with xdotool
// reach the controller; closing the window through the window manager
// reaches the controller too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZError.h"
#include "foundation/ZNumber.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "settings/RFBServerSettings.h"
#include "support/IdleCheck.h"
#include "support/XDisplayClient.h"
#include "support/XdotoolInput.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"
#include "viewer/window/HVCocoaViewer.h"
#include "viewer/window/HVViewerToolbarController.h"
#include "viewer/window/WindowTesting_test.h"
#include "vnc/RFBConnection.h"

namespace {

using controltest::FakeDelegate;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Gradients with a checker pattern: every pixel tells where it is.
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

// A record for the server whose saved window state asks for a content of
// the server's size.
ZSmartPtr<RFBServerSettings> recordFor(uint16_t port, double width, double height) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str(("vnc://127.0.0.1:" + std::to_string(port) + "/").c_str()));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  if (!record) return record;
  // The client's pixels hold all the server's bits.
  if (auto* rfb = zCast<RFBSettings>(record.get())) rfb->setPreferredBpp(32);
  EXPECT_EQ(record->setObjectForKey(str("Lab"), hvKey("name")), kZResultOK);
  ZSmartPtr<ZMutableDictionary> state, appSpecific;
  ZMutableDictionary::createEmpty(state);
  ZMutableDictionary::createEmpty(appSpecific);
  ZSmartPtr<ZNumber> w, h;
  ZNumber::numberWithDouble(w, width);
  ZNumber::numberWithDouble(h, height);
  state->setObjectForKey(w, hvKey("contentWidth"));
  state->setObjectForKey(h, hvKey("contentHeight"));
  appSpecific->setObjectForKey(state, hvKey("windowState"));
  record->setAppSpecificSettings(appSpecific);
  return record;
}

// The toolbar button (a toggle or a selector) with that tooltip.
GtkWidget* buttonWithTooltip(GtkWidget* root, const char* tooltip) {
  if (GTK_IS_BUTTON(root)) {
    const char* text = gtk_widget_get_tooltip_text(root);
    if (text && std::string(text) == tooltip) return root;
  }
  for (GtkWidget* w = gtk_widget_get_first_child(root); w; w = gtk_widget_get_next_sibling(w))
    if (GtkWidget* found = buttonWithTooltip(w, tooltip)) return found;
  return nullptr;
}

TEST(CocoaViewerPeerTest, VncSessionShowsInTheWindowAndTheWindowDrivesIt) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(windowtest::startDisplay()) << "no X server or GTK: " << gtkwindowtest::displayLog();
  if (!gtkwindowtest::startWindowManager())
    GTEST_SKIP() << "openbox is not installed or did not start";

  const int64_t kWidth = 640, kHeight = 400;
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = kWidth;
  options.height = kHeight;
  ASSERT_TRUE(server.start(options)) << server.log();
  wztest::XDisplayClient x;
  ASSERT_TRUE(x.open(server.display()));
  ASSERT_TRUE(x.putPicture(testPicture(kWidth, kHeight)));

  windowtest::Services services;
  ZSmartPtr<RFBServerSettings> record = recordFor(server.port(), kWidth, kHeight);
  ASSERT_TRUE(record);
  ZSmartPtr<FakeDelegate> delegate = new windowtest::FocusingDelegate;
  ZSmartPtr<HVServerConnectionController> controller =
      new HVServerConnectionController(delegate, delegate, record);
  // Closing a live session then asks nothing (the window tests cover the
  // question).
  services.store->setBoolForKey(false, hvKey("shouldConfirmViewerClose"));
  controller->setAppSettings(services.store);
  ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(services.store));
  mapper->load();
  controller->setKeyMapper(mapper);
  ZSmartPtr<HVCocoaViewer> viewer;
  // What the dispatcher does: the viewer once authenticated, the first
  // frame shown and the connection let go on once it has arrived.
  delegate->onFinishedInit = [&](HVServerConnection* c) {
    auto* controller = static_cast<HVServerConnectionController*>(c);
    HVCocoaViewer::create(viewer, controller, services.forWindows());
    controller->attachViewer(viewer);
    viewer->initialize(false);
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
  ASSERT_TRUE(zCast<RFBConnection>(remote.get())) << "the factory's VNC connection";

  // The holder reports the session's renderer: its window comes up,
  // presented and drawing.
  HVViewerWindowController* window = nullptr;
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        if (!viewer || viewer->windowControllers().empty()) return false;
        window = viewer->windowControllers().front().get();
        return window->isPresented() && window->openGLView() &&
               window->openGLView()->sceneFramesDrawn() > 0;
      },
      90))
      << "state " << controller->state() << "\n" << server.log();
  EXPECT_EQ(viewer->windowControllers().size(), 1u);
  const std::string xid = std::to_string(window->xid());
  wztest::XdotoolInput input(gtkwindowtest::display());
  // The local pointer away from the session.
  ASSERT_TRUE(input.moveTo("", 1900, 1060));

  // At 100 %: the window's picture under the toolbar is the server's; what
  // the connection drew before the window's scene existed shows at once,
  // and so does a change on the server afterwards. Each screenshot runs
  // only when GTK has nothing to draw.
  int64_t top = 0;
  auto showsServer = [&](const char* name) {
    wztest::XvncPicture served, shown;
    if (!x.screenshot(served)) return int64_t{-1};
    int64_t wrong = -1;
    wztest::waitWhenIdle([&] {
      if (window->contentSize().width != kWidth || window->contentSize().height != kHeight)
        return false;
      if (!gtkwindowtest::serverPicture(shown, std::to_string(window->xid())) ||
          shown.width != kWidth)
        return false;
      top = shown.height - kHeight;
      wrong = 0;
      for (int64_t yy = 0; yy < kHeight; ++yy)
        for (int64_t xx = 0; xx < kWidth; ++xx) {
          const uint8_t* a = served.pixel(xx, yy);
          const uint8_t* b = shown.pixel(xx, top + yy);
          wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
      return wrong == 0;
    }, 60);
    const std::string base = std::string("wz-viewer-peer-") + name;
    EXPECT_NE(gtkwindowtest::savePicture(served, base + "-server"), "");
    EXPECT_NE(gtkwindowtest::savePicture(shown, base + "-window"), "");
    return wrong;
  };
  EXPECT_EQ(showsServer("first"), 0)
      << "pixels differ; see " << gtkwindowtest::picturePath("wz-viewer-peer-first-window")
      << " and -server.png";
  ASSERT_TRUE(x.fillRect(40, 30, 100, 60, 0xC03070));
  EXPECT_EQ(showsServer("changed"), 0)
      << "pixels differ; see " << gtkwindowtest::picturePath("wz-viewer-peer-changed-window")
      << " and -server.png";
  EXPECT_EQ(window->contentSize().width, kWidth);
  EXPECT_EQ(window->contentSize().height, kHeight);
  EXPECT_GT(top, 10) << "the toolbar above the session";
  EXPECT_EQ(std::string(gtk_window_get_title(window->window())), "Lab (VNC)");

  // Keys typed into the new window with the pointer over the session, and
  // no click into it first, reach the server: the remote screen has the
  // keyboard from the start.
  ASSERT_TRUE(x.watchKeys());
  ASSERT_TRUE(gtkwindowtest::focus(window->window()));
  auto overSession = [&] {
    return input.moveTo(xid, static_cast<int>(kWidth / 2), static_cast<int>(top + kHeight / 2));
  };
  ASSERT_TRUE(overSession());
  ASSERT_TRUE(input.run({"key", "--delay", "30", "a", "space", "Return"}));
  // GTK takes the keys from its loop: it runs while the server is watched.
  std::vector<std::string> keys;
  auto serverGot = [&](size_t count) {
    ZMainThreadLoop::runUntil([&] { return x.waitForKeys(count, 0, keys); }, 20);
    return keys;
  };
  EXPECT_EQ(serverGot(3), (std::vector<std::string>{"a", "space", "Return"}));

  // Toolbar clicks: observe, then control again.
  GtkWidget* row = window->toolbarController()->toolbar();
  struct Click {
    const char* tooltip;
    bool observing;
  };
  for (const Click& click : {Click{"Observe", true}, Click{"Control", false}}) {
    GtkWidget* button = buttonWithTooltip(row, click.tooltip);
    ASSERT_TRUE(button) << click.tooltip;
    graphene_point_t in = GRAPHENE_POINT_INIT(gtk_widget_get_width(button) / 2.0f,
                                              gtk_widget_get_height(button) / 2.0f);
    graphene_point_t at;
    ASSERT_TRUE(gtk_widget_compute_point(button, GTK_WIDGET(window->window()), &in, &at));
    ASSERT_TRUE(input.moveTo(xid, static_cast<int>(at.x), static_cast<int>(at.y)));
    ASSERT_TRUE(input.click(1));
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return controller->observeMode() == click.observing; }, 10))
        << click.tooltip;
    // The new state comes back to the toolbar through the model.
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] {
          GtkWidget* b = buttonWithTooltip(window->toolbarController()->toolbar(), click.tooltip);
          return b && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b));
        },
        10))
        << click.tooltip;
  }
  // The last button clicked did not keep the keyboard: Space goes to the
  // server, not to the button.
  ASSERT_TRUE(overSession());
  ASSERT_TRUE(input.key("space"));
  EXPECT_EQ(serverGot(4), (std::vector<std::string>{"a", "space", "Return", "space"}));
  EXPECT_FALSE(controller->observeMode());

  // The window manager's close (Alt+F4 in openbox sends WM_DELETE_WINDOW):
  // one display window of a live session asks nothing and ends it.
  delegate->journal.clear();
  ASSERT_TRUE(input.focus(xid));
  ASSERT_TRUE(input.key("alt+F4"));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return delegate->has("window closed"); }, 10));
  EXPECT_TRUE(viewer->isClosing());

  controller->drop();
  viewer->cleanup();
  controller->detachViewer();
  ZSmartPtr<ZThread> thread;
  zCast<RFBConnection>(remote.get())->sessionThread(thread);
  if (thread) {
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return thread->isFinished(); }, 10));
    thread->join();
  }
  x.close();
}

}  // namespace

namespace {

using viewertest::TestRemote;

// Full screen needs a window manager: openbox on the private Xvfb.
using ManagedWindowTest = windowtest::SessionWindowTest;

TEST_F(ManagedWindowTest, FullScreenDropsTheAspectAndKeepsTheWindowedState) {
  if (!gtkwindowtest::startWindowManager())
    GTEST_SKIP() << "openbox is not installed or did not start";
  running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400, false);
  ASSERT_TRUE(c);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->contentAspectRatio() > 0; }, 10));
  ASSERT_TRUE(windowtest::sizeHints(c->xid()).flags & PAspect);
  c->storeCurrentWindowState();
  ZSmartPtr<ZMutableDictionary> windowed;
  c->windowState(windowed);

  gtk_window_fullscreen(c->window());
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->isFullscreen(); }, 10));
  windowtest::settle(0.5);
  EXPECT_FALSE(windowtest::sizeHints(c->xid()).flags & PAspect) << "any shape in full screen";
  EXPECT_FALSE(c->openGLView()->isAspectResizingActive()) << "the view knows it is full screen";
  // A ratio that is not forced is ignored in full screen.
  c->setContentAspectRatio(2.0f, false);
  EXPECT_FLOAT_EQ(c->contentAspectRatio(), 1.6f);
  EXPECT_GT(c->frame().size.width, 1000) << "the window covers the screen";

  gtk_window_unfullscreen(c->window());
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return !c->isFullscreen(); }, 10));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->frame().size.width < 1000; }, 10));
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return (windowtest::sizeHints(c->xid()).flags & PAspect) != 0; }, 10));
  EXPECT_TRUE(c->openGLView()->isAspectResizingActive());
  // What is saved is the windowed frame, not the full-screen one.
  auto same = [&](const char* key) {
    ZSmartPtr<ZMutableDictionary> after;
    c->windowState(after);
    ZSmartPtr<ZNumber> a, b;
    windowed->numberForKey(a, hvKey(key));
    after->numberForKey(b, hvKey(key));
    return a && b && a->doubleValue() == b->doubleValue();
  };
  for (const char* key : {"windowWidth", "windowHeight", "contentWidth", "contentHeight"})
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return same(key); }, 10)) << key;
}


// The keyboard belongs to the remote screen of a new window and comes back
// to it after every use of the toolbar: typed keys reach the session, and
// Space or Return never press the toolbar control last used nor open its
// menu again.
TEST_F(ManagedWindowTest, TheRemoteScreenKeepsTheKeyboardAroundTheToolbar) {
  if (!gtkwindowtest::startWindowManager())
    GTEST_SKIP() << "openbox is not installed or did not start";
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  delegate = new windowtest::FocusingDelegate;
  TestRemote* remote = running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400, false);
  ASSERT_TRUE(c);
  ASSERT_TRUE(gtkwindowtest::focus(c->window()));
  GtkWidget* screen = c->openGLView()->widget();
  GtkWidget* row = c->toolbarController()->toolbar();
  wztest::XdotoolInput input(gtkwindowtest::display());
  auto openMenu = [&] {
    return gtkwindowtest::clickWidget(buttonWithTooltip(row, "Other")) &&
           ZMainThreadLoop::runUntil(
               [&] {
                 GtkWidget* menu = c->toolbarController()->openMenu();
                 return menu && gtk_widget_get_mapped(menu);
               },
               10);
  };
  auto menuClosed = [&] {
    return ZMainThreadLoop::runUntil([&] { return !c->toolbarController()->openMenu(); }, 10);
  };
  struct Step {
    const char* name;
    std::function<bool()> use;
    // What the use asked of the session.
    viewertest::Journal actions;
  };
  const Step steps[] = {
      {"a new window", [] { return true; }, {}},
      {"a toolbar button clicked",
       [&] { return gtkwindowtest::clickWidget(buttonWithTooltip(row, "Take screenshot")); },
       {"screenshot"}},
      // The open menu has the keys: Escape closes it.
      {"the menu closed with Escape",
       [&] { return openMenu() && input.key("Escape") && menuClosed(); },
       {}},
      {"a menu entry chosen",
       [&] {
         if (!openMenu()) return false;
         GtkWidget* entry =
             gtkwindowtest::find(c->toolbarController()->openMenu(), "Show connection info");
         return gtkwindowtest::clickWidget(entry) && menuClosed() &&
                ZMainThreadLoop::runUntil([&] { return viewer->isConnectionInfoShown(); }, 10);
       },
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    actions.clear();
    ASSERT_TRUE(step.use());
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return actions == step.actions; }, 10))
        << testing::PrintToString(actions);
    EXPECT_EQ(gtk_window_get_focus(c->window()), screen);
    // The pointer over the session, no click: typing goes there.
    graphene_point_t middle = GRAPHENE_POINT_INIT(gtk_widget_get_width(screen) / 2.0f,
                                                  gtk_widget_get_height(screen) / 2.0f);
    graphene_point_t at;
    ASSERT_TRUE(gtk_widget_compute_point(screen, GTK_WIDGET(c->window()), &middle, &at));
    ASSERT_TRUE(
        input.moveTo(std::to_string(c->xid()), static_cast<int>(at.x), static_cast<int>(at.y)));
    remote->journal.clear();
    ASSERT_TRUE(input.run({"key", "--delay", "30", "a", "space", "Return"}));
    const viewertest::Journal sent = {"string a", "key 32 down", "key 32 up", "key 65293 down",
                                      "key 65293 up"};
    EXPECT_TRUE(
        ZMainThreadLoop::runUntil([&] { return remote->journal.size() >= sent.size(); }, 10));
    EXPECT_EQ(remote->journal, sent);
    // Neither the control used nor the menu took the keys.
    EXPECT_EQ(actions, step.actions);
    EXPECT_FALSE(c->toolbarController()->openMenu());
  }
}

// The window manager's frame around a window: the root window's child that
// holds it, as the X server places it.
bool managedFrame(unsigned long xid, int& x, int& y, int& width, int& height) {
  Display* d = gtkwindowtest::xDisplay();
  if (!d || !xid) return false;
  Window w = xid, root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  for (;;) {
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root || !parent) break;
    w = parent;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return false;
  x = a.x;
  y = a.y;
  width = a.width + 2 * a.border_width;
  height = a.height + 2 * a.border_width;
  return true;
}

// Every size the window is given, its own first one, one asked for larger
// than the work area, the fit after the remote screen grew and one to one,
// keeps the window with its frame inside the work area a desktop panel
// leaves; while the aspect is kept it shrinks as a whole.
TEST_F(ManagedWindowTest, WindowsStayInsideTheWorkArea) {
  if (!gtkwindowtest::startWindowManager())
    GTEST_SKIP() << "openbox is not installed or did not start";
  // The work area: 1400 x 1000 at the top left of the 1920 x 1080 screen.
  wztest::ReservedEdges panel;
  const bool reserved = panel.reserve(gtkwindowtest::display(), 0, 520, 0, 80);
  int areaX = 0, areaY = 0, areaW = 0, areaH = 0;
  ASSERT_TRUE(panel.workArea(areaX, areaY, areaW, areaH));
  ASSERT_TRUE(reserved) << "work area " << areaX << "," << areaY << " " << areaW << "x" << areaH;
  ASSERT_EQ(areaW, 1400);
  ASSERT_EQ(areaH, 1000);

  // A saved content as large as the work area passes the first size rule.
  // The window follows the remote screen itself, as for VNC.
  TestRemote::resizeHints = false;
  running(1400, 1000);
  HVViewerWindowController* c = openWindow(1280, 1024, false);
  ASSERT_TRUE(c);
  const unsigned long xid = c->xid();
  struct Fit {
    bool inside = false, touchesRight = false, touchesBottom = false;
    double aspect = 0;
  };
  auto fit = [&] {
    Fit f;
    int x = 0, y = 0, w = 0, h = 0;
    if (!managedFrame(xid, x, y, w, h)) return f;
    f.inside = x >= areaX && y >= areaY && x + w <= areaX + areaW && y + h <= areaY + areaH;
    f.touchesRight = x + w >= areaX + areaW - 2;
    f.touchesBottom = y + h >= areaY + areaH - 2;
    const ZSize content = c->contentSize();
    f.aspect = content.height > 0 ? content.width / content.height : 0;
    return f;
  };
  auto frameText = [&] {
    int x = 0, y = 0, w = 0, h = 0;
    managedFrame(xid, x, y, w, h);
    const ZSize content = c->contentSize();
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
           std::to_string(h) + ", content " + std::to_string(static_cast<int>(content.width)) +
           "x" + std::to_string(static_cast<int>(content.height));
  };
  // As large as the work area allows with that shape.
  auto largest = [&](double aspect) {
    const Fit f = fit();
    return f.inside && std::fabs(f.aspect - aspect) < 0.01 && (f.touchesRight || f.touchesBottom);
  };

  // The first size.
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return largest(1.25); }, 20)) << frameText();
  // GTK writes its own hints as it lays the window out; the controller's
  // follow.
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        const XSizeHints hints = windowtest::sizeHints(xid);
        return (hints.flags & PMaxSize) && hints.max_width <= areaW && hints.max_height <= areaH;
      },
      10))
      << "the manager keeps the ratio within the work area";

  // Asked for more than the work area, from a small window.
  c->setFrame(ZRect{{100, 100}, {600, 520}});
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->frame().size.width < 700; }, 10));
  EXPECT_FALSE(c->resizeWindowWithContentSize(ZSize{1500, 1200}, false));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return largest(1.25); }, 20)) << frameText();
  // The whole screen, the panel's strips to the right and below: the
  // session fills the window's content, red at its top left and white at
  // its bottom right.
  wztest::XvncPicture shot;
  auto filled = [&] {
    if (!gtkwindowtest::screenPicture(shot)) return false;
    const ZRect f = c->frame();
    const ZSize content = c->contentSize();
    const int64_t left = static_cast<int64_t>(f.origin.x);
    const int64_t top = static_cast<int64_t>(f.origin.y + f.size.height - content.height);
    const int64_t right = left + static_cast<int64_t>(content.width) - 5;
    const int64_t bottom = top + static_cast<int64_t>(content.height) - 5;
    if (right >= shot.width || bottom >= shot.height || left < 0 || top < 0) return false;
    const uint8_t* first = shot.pixel(left + 5, top + 5);
    const uint8_t* last = shot.pixel(right, bottom);
    return first[0] == 255 && first[1] == 0 && first[2] == 0 && last[0] == 255 &&
           last[1] == 255 && last[2] == 255;
  };
  EXPECT_TRUE(wztest::waitWhenIdle(filled, 20));
  const std::string picture = gtkwindowtest::savePicture(shot, "wz-window-work-area");

  // The remote screen turns to portrait, 1080 x 1920: kept as wide, the
  // window would be twice as tall as the work area.
  renderer->setScreenRect(HVDesktopRect{0, 0, 1080, 1920});
  c->openGLView()->updateFramebufferParameters();
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return largest(0.5625); }, 20)) << frameText();

  // One to one, from a small window: too large for the work area, so the
  // window takes what it can and the aspect goes.
  c->setFrame(ZRect{{100, 100}, {500, 520}});
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->frame().size.width < 600; }, 10));
  viewer->performAction(str("zoomActual"), nullptr);
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        const Fit f = fit();
        return f.inside && (f.touchesRight || f.touchesBottom) && c->contentAspectRatio() == 0;
      },
      20))
      << frameText();
  EXPECT_NE(picture, "");
}
}  // namespace
