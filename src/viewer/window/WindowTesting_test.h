// Test helpers for the viewer's windows: GTK on the window tests' private
// X server (support/GtkWindowTesting.h), the platform helper and settings
// the windows read, and the X11 size hints of a window; a running test
// session with the GTK viewer over it. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZLogger.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRendererTesting_test.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "viewer/core/ViewerTesting_test.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"
#include "viewer/window/HVCocoaViewer.h"
#include "viewer/window/HVViewerWindowController.h"

namespace windowtest {

inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Answers the next alert with the button at index (0 the first).
inline void answerNextAlert(int button) {
  struct Answer {
    int button;
    guint source;
  };
  auto* answer = new Answer{button, 0};
  answer->source = g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto* a = static_cast<Answer*>(data);
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      GObject* w = G_OBJECT(g_list_model_get_item(toplevels, i));
      g_object_unref(w);
      if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) {
        gtk_dialog_response(GTK_DIALOG(w), a->button);
        delete a;
        return G_SOURCE_REMOVE;
      }
    }
    return G_SOURCE_CONTINUE;
  }, answer);
}

// Gives a session the keyboard when it asks for it and takes it back, as
// the dispatcher does; journals like its base.
class FocusingDelegate : public controltest::FakeDelegate {
 public:
  void connectionFocused(HVServerConnection* c) override {
    controltest::FakeDelegate::connectionFocused(c);
    static_cast<HVServerConnectionController*>(c)->setViewerFocused(true);
  }
  void connectionUnfocused(HVServerConnection* c) override {
    controltest::FakeDelegate::connectionUnfocused(c);
    static_cast<HVServerConnectionController*>(c)->setViewerFocused(false);
  }
};

// GTK on the window tests' private X server; the session windows hold GL
// views, which GTK draws with GL as the program does.
inline bool startDisplay() { return gtkwindowtest::startDisplay({.input = false, .cairo = false}); }

// The services a window reads: settings in a private folder with the
// program's defaults, and the platform helper over the built images.
struct Services {
  wztest::TempFolder home{"wz-window-"};
  uitest::SettingsFolder settingsFolder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<ZLogger> logger;
  ZSmartPtr<HVPlatformHelperMacOSX> platform;
  std::vector<std::string> opened;

  Services() {
    store = settingsFolder.open();
    registerAppDefaults(store);
    HVPlatformHelperMacOSX::Setup setup;
    setup.resourcesFolder = WZ_RESOURCES_DIR;
    const std::string folder = home.path();
    setup.directories = new ZSystemDirectoriesApple([folder](const char* name) -> const char* {
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = folder;
      else if (key == "XDG_STATE_HOME") value = folder + "/state";
      else if (key == "XDG_DATA_HOME") value = folder + "/data";
      else return nullptr;
      return value.c_str();
    });
    setup.settings = store.get();
    ZLogger::create(logger);
    setup.logger = logger;
    setup.launchURI = [this](const std::string& uri) {
      opened.push_back(uri);
      return true;
    };
    platform = new HVPlatformHelperMacOSX(setup);
  }
  HVViewerWindowController::Services forWindows() const {
    HVViewerWindowController::Services s;
    s.platform = platform.get();
    s.settings = store.get();
    return s;
  }
};

// The window's WM_NORMAL_HINTS.
inline XSizeHints sizeHints(unsigned long xid) {
  XSizeHints hints{};
  long supplied = 0;
  if (Display* d = gtkwindowtest::xDisplay())
    if (!XGetWMNormalHints(d, xid, &hints, &supplied)) hints.flags = 0;
  return hints;
}

// Lets GTK lay out and draw what is pending.
inline void settle(double seconds = 0.2) {
  ZMainThreadLoop::runUntil([] { return false; }, seconds);
}

// 0xAABBGGRR quadrants of the remote screen: red, green / blue, white.
inline uint32_t quadrant(int64_t x, int64_t y, int64_t w, int64_t h) {
  if (y < h / 2) return x < w / 2 ? hvgltest::rgba(255, 0, 0) : hvgltest::rgba(0, 255, 0);
  return x < w / 2 ? hvgltest::rgba(0, 0, 255) : hvgltest::rgba(255, 255, 255);
}

// A running session of the test connection (the real controller, its
// actions journalled) with the GTK viewer over it.
class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(startDisplay()) << "no X server or GTK: " << gtkwindowtest::displayLog();
    viewertest::registerTestRemote();
    viewertest::TestRemote::viewOnly = false;
    viewertest::TestRemote::resizeHints = true;
    services = std::make_unique<Services>();
    delegate = new controltest::FakeDelegate;
  }
  void TearDown() override {
    if (viewer) viewer->cleanup();
    viewer = nullptr;
    settle(0.05);
  }

  // A running session of the test connection with the GTK viewer over it;
  // the record keeps a window state of that content size when given.
  viewertest::TestRemote* running(double contentWidth = 0, double contentHeight = 0,
                                  ZDictionary* appSpecificSettings = nullptr) {
    record = connectiontest::record("connectionTypeVNC", "viewer.test", 5900);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.viewer")), kZResultOK);
    EXPECT_EQ(record->setObjectForKey(str("Office"), hvKey("name")), kZResultOK);
    if (contentWidth > 0) {
      ZSmartPtr<ZMutableDictionary> state, appSpecific;
      ZMutableDictionary::createEmpty(state);
      ZMutableDictionary::createEmpty(appSpecific);
      ZSmartPtr<ZNumber> w, h;
      ZNumber::numberWithDouble(w, contentWidth);
      ZNumber::numberWithDouble(h, contentHeight);
      state->setObjectForKey(w, hvKey("contentWidth"));
      state->setObjectForKey(h, hvKey("contentHeight"));
      appSpecific->setObjectForKey(state, hvKey("windowState"));
      record->setAppSpecificSettings(appSpecific);
    }
    if (appSpecificSettings) record->setAppSpecificSettings(appSpecificSettings);
    controller = new viewertest::JournalledController(delegate, record);
    controller->setAppSettings(services->store);
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(services->store));
    mapper->load();
    controller->setKeyMapper(mapper);
    controller->journal = &actions;
    controller->establish(false, false, false);
    viewertest::TestRemote* remote = viewertest::TestRemote::last;
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    viewertest::drainPosted();
    HVCocoaViewer::create(viewer, controller, services->forWindows());
    controller->attachViewer(viewer);
    viewer->initialize(false);
    return remote;
  }

  // A session renderer showing the quadrants on a remote screen of w x h,
  // in a window the viewer makes and presents; drawn: waits until the
  // session shows.
  HVViewerWindowController* openWindow(int64_t w, int64_t h, bool drawn = true) {
    HVGLRenderer::create(renderer);
    picture = hvgltest::pictureLayer(w, h, [&](int64_t x, int64_t y) { return quadrant(x, y, w, h); });
    renderer->addLayer(picture.get());
    renderer->setScreenRect(HVDesktopRect{0, 0, w, h});
    viewer->createWindow(static_cast<MHVPWindowedRenderer*>(renderer.get()));
    EXPECT_EQ(viewer->windowControllers().size(), 1u);
    if (viewer->windowControllers().empty()) return nullptr;
    viewer->presentWindows();
    HVViewerWindowController* c = viewer->windowControllers().back().get();
    // Presenting ends once GTK has laid the window out.
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return c->isPresented(); }, 60));
    HVViewerRendererViewOpenGL* view = c->openGLView();
    if (drawn) EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return view->sceneFramesDrawn() > 0; }, 60));
    settle();
    return c;
  }

  std::unique_ptr<Services> services;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<viewertest::JournalledController> controller;
  viewertest::Journal actions;
  ZSmartPtr<HVCocoaViewer> viewer;
  ZSmartPtr<HVGLRenderer> renderer;
  ZSmartPtr<HVGLFrameBufferLayer> picture;
};

}  // namespace windowtest
