// The clipboard end to end: a VNC session with a real server (Xvnc), this
// program's desktop clipboard on its own X server (Xvfb), and xclip as the
// user's other programs on both sides.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZError.h"
#include "foundation/ZLogger.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/pasteboard/ZPasteboard.h"
#include "settings/RFBServerSettings.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"
#include "support/XClipboardClient.h"
#include "support/XvncPeer.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using controltest::FakeDelegate;
using controltest::ScreenViewer;

// Initialised before main runs, so the renderer is registered before any test starts; the value
// itself is not used.
[[maybe_unused]] const bool kRegistered = controltest::registerHeadlessRenderer();

// The text on this program's clipboard, or "".
std::string localText() {
  ZSmartPtr<ZPasteboard> pasteboard;
  ZPasteboard::general(pasteboard);
  ZSmartPtr<ZString> text;
  // A missing pasteboard, a failed read and a null text all end as "", so a polling caller simply
  // sees that the text is not there yet.
  if (pasteboard && pasteboard->string(text, 2) == kZResultOK && text) return text->UTF8String();
  return {};
}

TEST(ControllerClipboardPeerTest, TextCrossesBetweenTheDesktopAndTheServerBothWays) {
  // Missing tools skip the test; once they are found, a display or server that fails to start is a
  // failure.
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  if (!wztest::haveXclip()) GTEST_SKIP() << "xclip is not installed";
  // Comes before anything that touches this program's clipboard, which lives on the display
  // started here.
  ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
      << "no X server or GTK: " << gtkwindowtest::displayLog();
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start()) << server.log();

  wztest::TempFolder home{"wz-clipboard-peer-"};
  ZSmartPtr<ZUserDefaults> defaults;
  ZUserDefaults::defaultsWithFolder(defaults, home.at("config").c_str());
  HVPlatformHelperMacOSX::Setup setup;
  const std::string homePath = home.path();
  setup.directories = new ZSystemDirectoriesApple([homePath](const char* name) -> const char* {
    // The same buffer serves each lookup on this thread, so a result lasts only until the next
    // one.
    static thread_local std::string value;
    const std::string key = name;
    if (key == "HOME") value = homePath;
    else if (key == "XDG_STATE_HOME") value = homePath + "/state";
    else if (key == "XDG_DATA_HOME") value = homePath + "/data";
    else return nullptr;
    return value.c_str();
  });
  // The helper gets a settings store of its own, apart from the one with the registered defaults
  // that the controller receives below.
  setup.settings = new ZAppSettingsApple(defaults);
  ZLogger::create(setup.logger);
  ZSmartPtr<HVPlatformHelperMacOSX> helper = new HVPlatformHelperMacOSX(setup);

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  registerAppDefaults(store);
  ZSmartPtr<FakeDelegate> delegate = new FakeDelegate;
  ZSmartPtr<RFBServerSettings> record = controltest::recordForPort(server.port());
  ASSERT_TRUE(record);
  ZSmartPtr<HVServerConnectionController> controller =
      new HVServerConnectionController(delegate, delegate, record);
  // Settings and helper are handed over before establish() starts the session.
  controller->setAppSettings(store);
  controller->setPlatformHelper(helper);
  ZSmartPtr<ScreenViewer> viewer = new ScreenViewer;
  delegate->onFinishedInit = [&viewer](HVServerConnection* c) {
    static_cast<HVServerConnectionController*>(c)->attachViewer(viewer);
  };
  // Plays the part of a window: it reports the session as shown and then lets the remote
  // connection go on with its start. The pointer is tested because remoteConnection may leave it
  // null.
  delegate->onFramebufferFetched = [](HVServerConnection* c) {
    auto* controller = static_cast<HVServerConnectionController*>(c);
    controller->sessionShown();
    ZSmartPtr<HVRemoteConnection> remote;
    controller->remoteConnection(remote);
    if (remote) remote->continueWithInit();
  };
  controller->establish(false, false, false);
  // establish() does not wait for the session, so the main loop is run until the wanted state is
  // reached or the limit passes.
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return controller->state() == kHVServerConnectionFramebufferFetched; }, 20))
      << "state " << controller->state() << "\n" << server.log();

  // A program on the server copies: the text lands on this desktop.
  {
    // An X selection is served by the program that owns it, so the owner has to stay alive while
    // the text is fetched; the enclosing block ends it only after the checks.
    wztest::ClipboardOwner remoteCopy(home.path(), "UTF8_STRING", "copied on the server",
                                      server.display());
    ASSERT_TRUE(remoteCopy.started());
    EXPECT_TRUE(ZMainThreadLoop::runUntil([] { return localText() == "copied on the server"; }, 20))
        << "local clipboard: [" << localText() << "]";
    // Reads through another program on the local display, so the text must be offered to others
    // and not merely be visible inside this process.
    EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "copied on the server");
    std::string shown;
    for (const std::string& entry : viewer->journal) shown += "[" + entry + "]";
    // The notice has to be the newest entry once the text has arrived.
    EXPECT_EQ(viewer->journal.back(), "received") << shown;
  }

  // A program here copies: the text lands on the server.
  wztest::ClipboardOwner localCopy(home.path(), "UTF8_STRING", "copied here ü");
  ASSERT_TRUE(localCopy.started());
  // With the server's display as second argument, readClipboard looks at the remote side; without
  // it, at the local one.
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return wztest::readClipboard("UTF8_STRING", server.display()) == "copied here ü"; },
      20))
      << "server clipboard: [" << wztest::readClipboard("UTF8_STRING", server.display()) << "]";
  // Sent once: the copy is one change, and the server's own text was never
  // sent back.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return viewer->journal.back() == "sent"; }, 20));
  std::string notices;
  // Keeps only the clipboard entries: "receiv" matches both "receiving" and "received", "sen"
  // matches "sent", and other entries in the journal do not matter here.
  for (const std::string& entry : viewer->journal)
    if (entry.find("receiv") != std::string::npos || entry.find("sen") != std::string::npos)
      notices += "[" + entry + "]";
  // The exact sequence is compared, so a second transfer in either direction, such as the server's
  // text going back, would add an entry and fail.
  EXPECT_EQ(notices, "[receiving][received][sent]");

  // Ends the session explicitly while the server and the viewer still exist, rather than leaving
  // it to the order in which the locals are destroyed.
  controller->drop();
  controller->detachViewer();
}

}  // namespace

// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
