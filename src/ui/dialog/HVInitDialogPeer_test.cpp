// The dialog against a real VNC server (Xvnc with VNC authentication on
// 127.0.0.1): the dispatcher, the controller with the factory's VNC
// connection and the real dialog window, answered with keys typed through
// the X server as a person would.
#include <gtest/gtest.h>

#include "app/control/HVServerConnectionController.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "support/XdotoolInput.h"
#include "support/XvncPeer.h"
#include "ui/dialog/DialogTesting_test.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using namespace dialogtest;

ZObject* createRenderer() { return new HVHeadlessRenderer; }

[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(HVHeadlessRenderer::kClassName, MHVPRenderer::kClassName,
                                   &createRenderer, 1);
  return true;
}();

const char kPassword[] = "s3cret12";

// Real controllers, reporting to the dispatcher, with the program's
// defaults; real dialogs; viewers that only journal.
class PeerServices : public RealDialogServices {
 public:
  PeerServices(Journal* journal, ZAppSettings* store)
      : RealDialogServices(journal), m_store(store) {}
  void createServerConnection(ZSmartPtr<HVServerConnection>& out, RFBServerSettings* settings,
                              HVDispatcher* delegate) override {
    ZSmartPtr<HVServerConnectionController> controller(
        new HVServerConnectionController(delegate, delegate, settings));
    controller->setAppSettings(m_store);
    out = controller.get();
  }
  void createViewer(ZSmartPtr<HVViewer>& out, HVServerConnection*) override {
    out = new dispatchtest::FakeScreenViewer(&viewerJournal, "viewer");
  }
  Journal viewerJournal;

 private:
  ZSmartPtr<ZAppSettings> m_store;
};

ZSmartPtr<RFBServerSettings> recordForPort(uint16_t port) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("vnc://127.0.0.1:" + std::to_string(port) + "/"));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  return record;
}

class HVInitDialogPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    input = wztest::XdotoolInput(display());
    wztest::XvncPeer::Options options;
    options.securityTypes = "VncAuth";
    options.password = kPassword;
    ASSERT_TRUE(server.start(options)) << server.log();
    registerAppDefaults(store);
    f.dispatcher->setSessionFactory(services.get());
    ZSmartPtr<RFBServerSettings> record = recordForPort(server.port());
    ASSERT_TRUE(record);
    f.dispatcher->connectToServer(record, false, false, false);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    dialog = zCast<HVInitDialogController>(f.record(0)->initDialogController()->object());
    window = windowOf(dialog);
  }
  void TearDown() override {
    if (f.dispatcher && f.dispatcher->connections()->count() > 0) {
      f.dispatcher->dropConnection(f.record(0));
      spin();
    }
  }

  HVServerConnectionController* controller() {
    if (f.dispatcher->connections()->count() == 0) return nullptr;
    return static_cast<HVServerConnectionController*>(f.record(0)->serverConnection());
  }
  // The password question is shown and has the focus.
  bool asked() {
    return spinUntil([&] { return shown(find(window, "password-field")) &&
                                  gtk_widget_get_sensitive(find(window, "password-field")); },
                     20);
  }
  // Types into the dialog as a person does, then Return.
  bool type(const std::string& text) {
    return focus() && input.run({"type", "--delay", "15", text}) &&
           spinUntil([&] { return labelOf(find(window, "password-field")) == text; }) &&
           input.key("Return");
  }
  // The X server gives the dialog the keyboard, and GTK has seen it.
  bool focus() {
    return input.focus(xid(window)) &&
           spinUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); });
  }
  bool running() {
    return spinUntil(
        [&] {
          return controller() && controller()->state() == kHVServerConnectionFramebufferFetched;
        },
        20);
  }

  wztest::XvncPeer server;
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  SingletonDispatcher f;
  ZSmartPtr<PeerServices> services{new PeerServices(&f.journal, store)};
  // Made once the display is up: its DISPLAY is taken at creation.
  wztest::XdotoolInput input{""};
  HVInitDialogController* dialog = nullptr;
  GtkWidget* window = nullptr;
};

TEST_F(HVInitDialogPeerTest, TheTypedPasswordStartsTheSession) {
  ASSERT_TRUE(asked()) << server.log();
  EXPECT_EQ(labelOf(find(window, "single-type-label")), "With VNC password");
  EXPECT_FALSE(savePicture(window, "init-dialog-peer-password").empty());
  ZLogCapture capture;
  ASSERT_TRUE(type(kPassword));
  EXPECT_TRUE(running()) << "state " << (controller() ? controller()->state() : -1) << "\n"
                         << server.log();
  // The dialog closes with the first frame.
  EXPECT_TRUE(spinUntil([&] { return !gtk_widget_get_visible(window); }));
  EXPECT_FALSE(services->viewerJournal.empty());
  for (const std::string& line : capture.lines())
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(HVInitDialogPeerTest, AWrongPasswordShowsTheErrorAndAsksAgain) {
  ASSERT_TRUE(asked()) << server.log();
  ASSERT_TRUE(type("wrong123"));
  ASSERT_TRUE(spinUntil([&] { return shown(find(window, "error-label")); }, 20))
      << server.log();
  EXPECT_EQ(titleOf(window).find("Authentication failed") != std::string::npos, true)
      << titleOf(window);
  EXPECT_EQ(labelOf(find(window, "action-button")), "Reconnect");
  EXPECT_FALSE(labelOf(find(window, "error-label")).empty());
  EXPECT_FALSE(savePicture(window, "init-dialog-peer-wrong-password").empty());
  // Return reconnects; the question comes again, without the refused
  // password.
  ASSERT_TRUE(focus() && input.key("Return"));
  ASSERT_TRUE(asked()) << server.log();
  EXPECT_EQ(labelOf(find(window, "password-field")), "");
  ASSERT_TRUE(type(kPassword));
  EXPECT_TRUE(running()) << server.log();
}

TEST_F(HVInitDialogPeerTest, EscapeCancelsTheAttemptCleanly) {
  ASSERT_TRUE(asked()) << server.log();
  ZSmartPtr<HVRemoteConnection> remote;
  controller()->remoteConnection(remote);
  ZLogCapture capture;
  ASSERT_TRUE(focus() && input.key("Escape"));
  ASSERT_TRUE(spinUntil([&] { return f.dispatcher->connections()->count() == 0; }));
  EXPECT_TRUE(capture.contains("action: cancel."));
  EXPECT_FALSE(gtk_widget_get_visible(window));
  ASSERT_TRUE(remote);
  EXPECT_TRUE(spinUntil([&] { return remote->isCancelled(); }));
}

}  // namespace

Z_CLASS_NAME_DEF(dispatchtest::FakeServices);
Z_CLASS_NAME_DEF(dispatchtest::FakeDialog);
Z_CLASS_NAME_DEF(dispatchtest::FakeScreenViewer);

// fontconfig's caches live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
