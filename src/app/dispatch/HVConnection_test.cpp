/*
 * Checks the connection record on its own, with fakes for the controller, dialog, viewer and
 * attachment. Each fake writes what happens to it into a shared Journal under a short label, so a
 * test compares whole sequences of calls and releases, not single states. The journal is declared
 * before the objects that write to it and therefore outlives them.
 */
#include "app/dispatch/HVConnection.h"

#include <gtest/gtest.h>

#include "app/dispatch/DispatchTesting_test.h"
#include "foundation/ZLog.h"
#include "settings/HVSettingsKeys.h"

// The fakes that answer to names of their own.
Z_CLASS_NAME_DEF(dispatchtest::FakeScreenViewer);
Z_CLASS_NAME_DEF(dispatchtest::FakeServices);
Z_CLASS_NAME_DEF(dispatchtest::FakeDialog);

namespace {

using namespace dispatchtest;

// Builds a settings record through the same factory the dispatcher uses; only the connection type
// varies, while name and address are fixed fillers.
ZSmartPtr<RFBServerSettings> recordOfType(const char* type) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey(type), str("pc"), str("10.0.0.1"), nullptr);
  return out;
}

TEST(HVConnectionTest, DestructionDropsThenCleansViewerThenReleasesInOrder) {
  Journal journal;
  ZLogCapture capture;
  {
    ZSmartPtr<RFBServerSettings> settings = recordOfType("connectionTypeVNC");
    ZSmartPtr<FakeController> controller(new FakeController(settings, &journal, "c"));
    ZSmartPtr<FakeDialog> dialog(new FakeDialog(&journal, "d"));
    ZSmartPtr<FakeViewer> attachment(new FakeViewer(&journal, "a"));
    ZSmartPtr<HVConnection> record(new HVConnection(controller, dialog, attachment, 0x44));
    record->setViewer(ZSmartPtr<FakeViewer>(new FakeViewer(&journal, "v")));
    // From here the record holds the only test-side references, so the order of releases in the
    // journal is the record's own.
    controller = nullptr;
    dialog = nullptr;
    attachment = nullptr;
    // Binding the objects, setting a viewer and dropping the local pointers must leave no trace;
    // everything expected below comes from the destructor.
    EXPECT_TRUE(journal.empty());
  }
  const Journal expected = {"c: drop",     "v: cleanup",  "v: released",
                            "a: released", "d: released", "c: released"};
  EXPECT_EQ(journal, expected);
  EXPECT_TRUE(capture.contains("ctor, flags 0x44."));
  EXPECT_TRUE(capture.contains("dtor."));
}

// A replaced viewer is just let go: a "cleanup" entry before either "released" would fail the
// comparison. The record is still alive when the journal is checked, so no "c: drop" appears.
TEST(HVConnectionTest, ReplacingTheViewerDoesNotCleanTheOldOneUp) {
  Journal journal;
  ZSmartPtr<FakeController> controller(new FakeController(nullptr, &journal, "c"));
  ZSmartPtr<HVConnection> record(new HVConnection(controller, nullptr, nullptr, 0));
  record->setViewer(ZSmartPtr<FakeViewer>(new FakeViewer(&journal, "v1")));
  record->setViewer(ZSmartPtr<FakeViewer>(new FakeViewer(&journal, "v2")));
  record->setViewer(nullptr);
  const Journal expected = {"v1: released", "v2: released"};
  EXPECT_EQ(journal, expected);
}

// With a whole-screen viewer the controller hears of the change before the viewer does; in the
// other cases not even the controller is told.
TEST(HVConnectionTest, FocusReachesOnlyAViewerOfAWholeScreen) {
  struct Case {
    const char* name;
    int viewer;  // 0 none, 1 a viewer of remote applications, 2 of a whole screen
    Journal expected;
  } cases[] = {
      {"no viewer", 0, {}},
      {"application viewer", 1, {}},
      {"screen viewer", 2, {"c: focused 1", "v: focused 1", "c: focused 0", "v: focused 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    ZSmartPtr<FakeController> controller(new FakeController(nullptr, &journal, "c"));
    ZSmartPtr<HVConnection> record(new HVConnection(controller, nullptr, nullptr, 0));
    ZSmartPtr<FakeViewer> viewer;
    if (c.viewer == 1) viewer = new FakeViewer(&journal, "v");
    if (c.viewer == 2) viewer = new FakeScreenViewer(&journal, "v");
    record->setViewer(viewer);
    record->focus();
    record->unfocus();
    EXPECT_EQ(journal, c.expected);
    // Takes the viewer off before the record goes, so the record's destructor has none to clean
    // up.
    record->setViewer(nullptr);
  }
}

TEST(HVConnectionTest, ObserveModeFollowsTheRecordsProtocolAttachment) {
  ZSmartPtr<RFBServerSettings> vncCalledRDP = recordOfType("connectionTypeVNC");
  // Overwrites only the type entry; the VNC attachment made by the factory stays, and the answer
  // must still follow the attachment.
  EXPECT_EQ(vncCalledRDP->setObjectForKey(hvKey("connectionTypeRDP"), hvKey("connectionType")),
            kZResultOK);
  ZSmartPtr<RFBServerSettings> plain(new RFBServerSettings);
  struct Case {
    const char* name;
    ZSmartPtr<RFBServerSettings> record;
    bool expected;
  } cases[] = {
      {"VNC", recordOfType("connectionTypeVNC"), true},
      {"HVP", recordOfType("connectionTypeHVP"), true},
      {"RDP", recordOfType("connectionTypeRDP"), false},
      {"VNC record whose type says RDP", vncCalledRDP, true},
      {"record without attachment", plain, false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HVConnection::supportsObserveMode(c.record), c.expected);
  }
}

}  // namespace
