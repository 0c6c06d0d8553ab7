// The controller against a real VNC server (Xvnc on 127.0.0.1): it reaches
// the running state through the factory's VNC connection and drops it
// cleanly.
#include <gtest/gtest.h>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "foundation/ZError.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/RFBServerSettings.h"
#include "support/XvncPeer.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "vnc/RFBConnection.h"

namespace {

using controltest::FakeDelegate;
using controltest::FakeViewer;

// Walks one session from start to end in a single test: a server is started, a controller is built
// from a settings record for its port, and the main loop is run until the first frame has been
// fetched. The two delegate callbacks do part of the work, attaching the viewer and letting the
// connection continue, so they are set before establish(). After drop() the test waits for the
// session thread and then for the main loop's queue, and only then reads the delegate's journal.
[[maybe_unused]] const bool kRegistered = controltest::registerHeadlessRenderer();

TEST(ControllerPeerTest, VncSessionRunsAndDropsCleanly) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start()) << server.log();
  ZSmartPtr<RFBServerSettings> record = controltest::recordForPort(server.port());
  ASSERT_TRUE(record);

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  registerAppDefaults(store);
  ZSmartPtr<FakeDelegate> delegate = new FakeDelegate;
  ZSmartPtr<HVServerConnectionController> controller =
      new HVServerConnectionController(delegate, delegate, record);
  controller->setAppSettings(store);
  FakeViewer viewer;
  // What the dispatcher does: a viewer once authenticated, the first frame
  // shown and the connection let go on once it has arrived.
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
  // Held in a local so that the connection can still be asked for its session thread after drop().
  ZSmartPtr<HVRemoteConnection> remote;
  controller->remoteConnection(remote);
  ASSERT_TRUE(zCast<RFBConnection>(remote.get())) << "the factory's VNC connection";
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return controller->state() == kHVServerConnectionFramebufferFetched; }, 20))
      << "state " << controller->state() << "\n" << server.log();
  EXPECT_TRUE(delegate->has("finished init"));
  EXPECT_TRUE(delegate->has("fetched"));
  ASSERT_FALSE(viewer.journal.empty());
  EXPECT_EQ(viewer.journal.front(), "show session");

  controller->drop();
  EXPECT_NE(controller->state(), kHVServerConnectionFramebufferFetched);
  ZSmartPtr<ZThread> thread;
  zCast<RFBConnection>(remote.get())->sessionThread(thread);
  if (thread) {
    // The main loop keeps running during the wait, so work the thread posts to it can be carried
    // out; join() comes only once the thread has finished.
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return thread->isFinished(); }, 10));
    thread->join();
  }
  // Nothing the cancelled session posted reaches the delegate as an error.
  bool drained = false;
  // Posted after the session thread is done, so the marker queues behind whatever that thread
  // posted.
  ZMainThreadLoop::perform([&drained] { drained = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&drained] { return drained; }, 10);
  // rfind with position 0 matches only at the start: "error 5" gives 0 and fails the test, "no
  // error" gives npos and passes.
  for (const std::string& entry : delegate->journal)
    EXPECT_EQ(entry.rfind("error", 0), std::string::npos) << entry;
  // The viewer is a local declared after the controller and so is destroyed before it; detaching
  // ends the controller's use of it first.
  controller->detachViewer();
}

}  // namespace
