// The viewer's actions through the real per-connection controller: what
// reaches the connection's live settings and the controller's modes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/core/ViewerTesting_test.h"

namespace {

using viewertest::Journal;
using viewertest::TestRemote;
using viewertest::TestViewer;

ZSmartPtr<ZObject> number(int64_t value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInteger(n, value);
  return ZSmartPtr<ZObject>(n.get());
}

ZSmartPtr<ZObject> text(const char* value) { return ZSmartPtr<ZObject>(hvKey(value).get()); }

// Turns a stored value into text so that numbers and strings can be compared alike: the number 16
// gives "16", a missing key "absent", and a value of another class "other".
std::string shown(RFBServerSettings* record, const char* key) {
  ZSmartPtr<ZObject> value;
  record->objectForKey(value, key);
  if (auto* n = zCast<ZNumber>(value.get())) return std::to_string(n->longLongValue());
  if (auto* s = zCast<ZString>(value.get())) return s->stdString();
  return value ? "other" : "absent";
}

// Runs the test viewer over a real controller and a fake remote connection. Tests call start
// first, then perform, and check the live record, the controller or the journal of the viewer's
// display calls.
class ViewerControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    viewertest::registerTestRemote();
    // The flag is static and outlives a test, so it is reset both here and in TearDown.
    TestRemote::viewOnly = false;
    store = folder.open();
    registerAppDefaults(store);
    delegate = new controltest::FakeDelegate;
  }
  void TearDown() override {
    // The journal is the last member and is destroyed first, while the viewer still points to it.
    // Cleanup stops the timers and detaches the viewer before that happens. The viewer is null if
    // start never ran.
    if (viewer) viewer->cleanup();
    TestRemote::viewOnly = false;
  }

  // A running session of the type, the viewer over it; the connection's
  // live record.
  RFBServerSettings* start(const char* type) {
    // A second start in one test replaces the controller below, so the earlier viewer has to let
    // go of it first.
    if (viewer) viewer->cleanup();
    ZSmartPtr<RFBServerSettings> record;
    RFBServerSettings::createForConnectionType(record, hvKey(type), hvKey("Test"),
                                               hvKey("viewer.test"), nullptr);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.viewer")), kZResultOK);
    controller = new HVServerConnectionController(delegate, delegate, record);
    // Must come before the viewer is built, whose constructor already reads a setting through the
    // controller.
    controller->setAppSettings(store);
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(store));
    mapper->load();
    controller->setKeyMapper(mapper);
    viewer = new TestViewer(controller, &journal);
    controller->establish(false, false, false);
    // Read after establish, which makes the controller create its connection; this is the test's
    // handle for playing the server's part.
    TestRemote* remote = TestRemote::last;
    EXPECT_NE(remote, nullptr);
    // The session is brought up in order: authentication, a valid framebuffer, then the work these
    // have posted. Only then is the viewer initialized, over a running session.
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    viewertest::drainPosted();
    viewer->initialize(false);
    // Initializing refreshes the settings and leaves journal entries; clearing them lets a test
    // count only what its own actions cause.
    journal.clear();
    // This is the connection's own record and not a copy, so later changes show in it. The member
    // keeps it alive, and the returned pointer is good until the next start.
    remote->liveSettings(live);
    return live;
  }
  void perform(const char* name, ZObject* parameter = nullptr) {
    viewer->performAction(hvKey(name), parameter);
  }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<HVServerConnectionController> controller;
  ZSmartPtr<TestViewer> viewer;
  ZSmartPtr<RFBServerSettings> live;
  Journal journal;
};

TEST_F(ViewerControllerTest, SettingActionsReachTheLiveSettings) {
  struct Case {
    const char* type;
    const char* action;
    ZSmartPtr<ZObject> parameter;
    const char* key;
    const char* before;
    // Null means that the action must leave the value as it was.
    const char* after;
  } cases[] = {
      {"connectionTypeVNC", "bppSet", number(16), "generic.preferredBpp", nullptr, "16"},
      {"connectionTypeVNC", "appleQualitySet", text("apple.qualityLevelGrayscale"),
       "apple.qualityLevel", nullptr, "apple.qualityLevelGrayscale"},
      {"connectionTypeHVP", "tevoQualitySet", text("hvp.qualityLevel.smooth"), "hvp.qualityLevel",
       nullptr, "hvp.qualityLevel.smooth"},
      {"connectionTypeRDP", "scaleSet", text("rdp.desktopScaleProfile175"),
       "rdp.desktopScaleProfile", nullptr, "rdp.desktopScaleProfile175"},
      {"connectionTypeHVP", "soundToggle", nullptr, "hvp.enableSound", nullptr, "1"},
      {"connectionTypeVNC", "hideLocalCursorToggle", nullptr, "hideLocalCursor", nullptr, "1"},
      {"connectionTypeVNC", "serverOSSet", text("windows"), "hostOS", nullptr, "windows"},
      // A parameter of the wrong class changes nothing.
      {"connectionTypeVNC", "bppSet", text("16"), "generic.preferredBpp", nullptr, nullptr},
      // A setter whose protocol lacks the attachment changes nothing.
      {"connectionTypeRDP", "bppSet", number(16), "generic.preferredBpp", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.action);
    // Each case gets a new record and session, so a value set by one case is not carried into the
    // next through the record.
    RFBServerSettings* record = start(c.type);
    ASSERT_NE(record, nullptr);
    // Taken from the record itself, so the unchanged cases hold whatever the default is: for the
    // RDP bppSet case the text before and after must simply be equal.
    const std::string before = shown(record, c.key);
    perform(c.action, c.parameter);
    EXPECT_EQ(shown(record, c.key), c.after ? c.after : before);
  }
}

TEST_F(ViewerControllerTest, ClipboardSyncActionsFlipTheLiveSetting) {
  RFBServerSettings* record = start("connectionTypeVNC");
  // Forces a known start, so the three actions must give true, false and true in turn.
  record->setClipboardAutoSyncEnabled(false);
  perform("clipboardAutosyncToggle");
  EXPECT_TRUE(record->isClipboardAutoSyncEnabled());
  perform("clipboardAutosyncDisable");
  EXPECT_FALSE(record->isClipboardAutoSyncEnabled());
  perform("clipboardAutosyncEnable");
  EXPECT_TRUE(record->isClipboardAutoSyncEnabled());
  // One menu rebuild for each of the three actions.
  EXPECT_EQ(viewer->count("main menu"), 3);
}

TEST_F(ViewerControllerTest, ObserveModeToggleSwitchesTheControllerBothWays) {
  start("connectionTypeVNC");
  ASSERT_FALSE(viewer->isObserving());
  perform("observeModeToggle");
  EXPECT_TRUE(controller->observeMode());
  EXPECT_TRUE(viewer->isObserving());
  // The journal comparison also fixes the order: settings are refreshed before the notifier
  // appears. Leaving observe mode, checked below, refreshes the settings only.
  EXPECT_EQ(journal, (Journal{"settings", "observing notifier"}));
  journal.clear();
  perform("observeModeToggle");
  EXPECT_FALSE(controller->observeMode());
  EXPECT_FALSE(viewer->isObserving());
  EXPECT_EQ(journal, (Journal{"settings"}));
  perform("observeMode");
  EXPECT_TRUE(controller->observeMode());
  perform("controlMode");
  EXPECT_FALSE(controller->observeMode());
}

TEST_F(ViewerControllerTest, ForcedObserveModeRefusesControl) {
  // Set before start, so the session is view-only from its beginning.
  TestRemote::viewOnly = true;
  start("connectionTypeVNC");
  ASSERT_TRUE(viewer->isObserveForced());
  perform("controlMode");
  perform("observeModeToggle");
  EXPECT_TRUE(viewer->isObserving());
  // Both actions refresh the settings although neither changes the mode.
  EXPECT_EQ(viewer->count("settings"), 2);
  // The toggle finds the viewer already observing, so it takes the path towards control, which
  // shows no notifier.
  EXPECT_EQ(viewer->count("observing notifier"), 0);
}

}  // namespace
