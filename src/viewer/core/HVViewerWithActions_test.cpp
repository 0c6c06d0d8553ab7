/*
 * Drives HVViewerWithActions through the doubles of ViewerTesting_test.h and checks what comes out
 * on each side. A test performs a named action or calls the viewer directly, and the effects land
 * in separate journals: the controller's operations, the viewer's display side and the remote
 * connection. Most tests begin with running(), because an action can reach the connection only
 * after the controller has established it. Tests of timers create their TestClock before the
 * viewer, so that the viewer's timers run on it. What a remote would report, such as its volume or
 * lock state, is planted in the remote's fields by the test.
 */
#include "viewer/core/HVViewerWithActions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/control/ControlTesting_test.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "settings/HVSettingsKeys.h"
#include "support/TestClock.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/core/ViewerTesting_test.h"

namespace {

using viewertest::drainPosted;
using viewertest::Journal;
using viewertest::JournalledController;
using viewertest::PlainRemote;
using viewertest::TestRemote;
using viewertest::TestViewer;

// The foundation factories hand back their result through an out parameter; these small wrappers
// turn that into a value that can stand inside a case table or an argument list.
ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

ZSmartPtr<ZNumber> integer(int32_t value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, value);
  return n;
}

ZSmartPtr<ZNumber> real(double value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  return n;
}

// The viewer and the controller hold raw pointers to the journals, which are declared last and
// therefore destroyed first. TearDown must call cleanup(), which stops the viewer's timers, while
// the journals still exist.
class ViewerTest : public testing::Test {
 protected:
  void SetUp() override {
    viewertest::registerTestRemote();
    // The flag is static and outlives a test. One test below sets it and leaves it set, so it is
    // cleared before each test.
    TestRemote::viewOnly = false;
    store = folder.open();
    registerAppDefaults(store);
    delegate = new controltest::FakeDelegate;
  }
  void TearDown() override {
    // The viewer may be null here, when a test made none or released it itself. It may also have
    // been cleaned up by the test already, so cleanup() has to bear a second call.
    if (viewer) viewer->cleanup();
  }

  // A controller for a record that the test remote (or, plain, the remote
  // without features) takes, and a viewer over it.
  void makeViewer(bool plain = false) {
    // The connection type stays VNC; the flag set on the record next decides which test connection
    // takes it, since their canHandleSettings() look for nothing else.
    ZSmartPtr<RFBServerSettings> record =
        connectiontest::record("connectionTypeVNC", "viewer.test", 5900);
    EXPECT_EQ(record->setBoolForKey(true, hvKey(plain ? "test.plain" : "test.viewer")), kZResultOK);
    controller = new JournalledController(delegate, record);
    controller->setAppSettings(store);
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(store));
    mapper->load();
    controller->setKeyMapper(mapper);
    // Assigned after construction: operations called before this line find a null journal and are
    // dropped.
    controller->journal = &actions;
    viewer = new TestViewer(controller, &journal);
  }
  // Brings the controller to its running state with the viewer attached.
  TestRemote* running(bool plain = false) {
    makeViewer(plain);
    // Establishing creates the connection, and the constructor of TestRemote stores itself in
    // TestRemote::last, so last may be read only after this call.
    controller->establish(false, false, false);
    // A plain remote keeps no journal, so callers that pass true get null and must not use the
    // result.
    TestRemote* remote = plain ? nullptr : TestRemote::last;
    HVRemoteConnection* connection = nullptr;
    ZSmartPtr<HVRemoteConnection> held;
    controller->remoteConnection(held);
    connection = held;
    EXPECT_NE(connection, nullptr);
    // Plays the part of the protocol: authentication succeeds first, then the framebuffer is
    // validated. What this posts to the main thread has to run before the state is checked.
    connection->notifyAuthentication(0);
    connection->notifyFramebufferValidated();
    drainPosted();
    EXPECT_EQ(controller->state(), kHVServerConnectionFramebufferFetched);
    viewer->initialize(false);
    // Drops the display calls made while starting, so that a test sees only its own. The other two
    // journals are not cleared here.
    journal.clear();
    return remote;
  }
  void setBool(const char* key, bool value) { store->setBoolForKey(value, hvKey(key)); }
  void perform(const char* name, ZObject* parameter = nullptr) {
    viewer->performAction(str(name), parameter);
  }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<JournalledController> controller;
  ZSmartPtr<TestViewer> viewer;
  Journal journal;  // the viewer's display side
  Journal actions;  // the controller's operations
};

// Needs no session, as initialSize() reads only the record. If one level of the stored
// dictionaries is missing, both sides fall back to 1024 x 768: a stored width of 800 without a
// height is not used alone. If both are present, each side is raised to its minimum, so 300 x 200
// becomes 420 x 300, while 2000 x 1500 passes unchanged. The log line tells the fallbacks apart,
// since their sizes are equal.
TEST(ViewerInitialSizeTest, StoredContentSizeIsClampedAndBadStatesFallBack) {
  struct Case {
    const char* name;
    bool appSpecific, windowState, width, height;
    double storedWidth, storedHeight;
    float expectedWidth, expectedHeight;
    const char* line;
  } cases[] = {
      {"no app settings", false, false, false, false, 0, 0, 1024, 768, "no app specific settings."},
      {"no window state", true, false, false, false, 0, 0, 1024, 768, "bad window state dict."},
      {"no height", true, true, true, false, 800, 0, 1024, 768,
       "bad contentWidth or contentHeight."},
      {"no width", true, true, false, true, 0, 600, 1024, 768,
       "bad contentWidth or contentHeight."},
      {"small", true, true, true, true, 300, 200, 420, 300,
       "::initialSize(): stored content size: 420.000000 x 300.000000."},
      {"large", true, true, true, true, 2000, 1500, 2000, 1500,
       "::initialSize(): stored content size: 2000.000000 x 1500.000000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeVNC", "h", 1);
    if (c.appSpecific) {
      ZSmartPtr<ZMutableDictionary> appSpecific, state;
      ZMutableDictionary::createEmpty(appSpecific);
      ZMutableDictionary::createEmpty(state);
      // A value is stored only when its flag is set, so the 0 in a row means an absent key and not
      // a stored zero.
      if (c.width) state->setObjectForKey(real(c.storedWidth), hvKey("contentWidth"));
      if (c.height) state->setObjectForKey(real(c.storedHeight), hvKey("contentHeight"));
      if (c.windowState) appSpecific->setObjectForKey(state, hvKey("windowState"));
      record->setAppSpecificSettings(appSpecific);
    }
    ZLogCapture log;
    float width = 0, height = 0;
    HVViewerWithActions::initialSize(record, width, height);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    EXPECT_TRUE(log.contains(c.line));
  }
}

TEST_F(ViewerTest, ActionsReachTheControllerAndRefreshTheViewer) {
  ZSmartPtr<ZMutableDictionary> mode, modeWithoutId;
  // Display 1 and mode 7 are expected as "display mode 1 7". The second dictionary lacks the mode,
  // and then the controller must not be called at all.
  ZMutableDictionary::createEmpty(mode);
  mode->setObjectForKey(integer(1), hvKey("displayNum"));
  mode->setObjectForKey(integer(7), hvKey("modeID"));
  ZMutableDictionary::createEmpty(modeWithoutId);
  modeWithoutId->setObjectForKey(integer(1), hvKey("displayNum"));
  // Each row names the full expected journal of all three sides, so an empty one means that the
  // side must not be called. Rows with a parameter of the wrong type show that it is not
  // converted: displaySelect with the number 2 selects a display, with the string "2" it does
  // nothing. keyboardModeSet and autofocusSet still refresh the display side after such a
  // parameter.
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> parameter;
    Journal actions;  // controller
    Journal viewer;   // display side
    Journal remote;   // the connection
  } cases[] = {
      {"observeModeToggle", nullptr, {"observe 1"}, {"settings", "observing notifier"}, {}},
      {"observeMode", nullptr, {"observe 1"}, {"settings", "observing notifier"}, {}},
      {"controlMode", nullptr, {"observe 0"}, {"settings"}, {}},
      {"zoomActual", nullptr, {}, {}, {}},
      {"restart", nullptr, {}, {}, {}},
      {"clipboardAutosyncToggle", nullptr, {"autosync toggle"}, {"main menu"}, {}},
      {"clipboardAutosyncEnable", nullptr, {"autosync 1"}, {"main menu"}, {}},
      {"clipboardAutosyncDisable", nullptr, {"autosync 0"}, {"main menu"}, {}},
      {"clipboardSend", nullptr, {"send clipboard"}, {}, {}},
      {"clipboardGet", nullptr, {"get clipboard"}, {}, {}},
      {"screenshot", nullptr, {"screenshot"}, {}, {}},
      {"recordingStart", nullptr, {"start recording"}, {}, {}},
      {"recordingStop", nullptr, {"stop recording"}, {}, {}},
      {"hideLocalCursorToggle", nullptr, {"hide cursor toggle"}, {}, {}},
      {"alwaysShowCursorToggle", nullptr, {"show cursor toggle"}, {}, {}},
      {"connectionInfoShow", nullptr, {}, {"main menu"}, {}},
      {"displaySelect", integer(2), {"display 2"}, {}, {}},
      {"displaySelect", str("2"), {}, {}, {}},
      {"displayModeSelect", mode, {"display mode 1 7"}, {}, {}},
      {"displayModeSelect", modeWithoutId, {}, {}, {}},
      {"displayModeSelect", integer(1), {}, {}, {}},
      {"scaleSet",
       str("rdp.desktopScaleProfile150"),
       {"scale rdp.desktopScaleProfile150"},
       {"settings"},
       {}},
      {"scaleSet", integer(150), {}, {}, {}},
      {"bppSet", integer(16), {"bpp 16"}, {}, {}},
      {"bppSet", str("16"), {}, {}, {}},
      {"appleQualitySet",
       str("apple.qualityLevelHigh"),
       {"apple quality apple.qualityLevelHigh"},
       {},
       {}},
      {"tevoQualitySet",
       str("hvp.qualityLevel.smooth"),
       {"tevo quality hvp.qualityLevel.smooth"},
       {},
       {}},
      {"serverScalingToggle", nullptr, {"server scaling toggle"}, {}, {}},
      {"serverOSSet", str("macosx"), {"server os macosx"}, {}, {}},
      {"serverOSSet", nullptr, {}, {}, {}},
      {"forceQuitSequenceSend", nullptr, {}, {}, {"shortcut force_quit null"}},
      {"cadSequenceSend", nullptr, {}, {}, {"shortcut ctrlaltdel null"}},
      {"fileTransfer", nullptr, {}, {}, {}},
      {"soundToggle", nullptr, {"sound toggle"}, {"main menu"}, {}},
      {"remoteInputToggle", nullptr, {}, {}, {}},
      {"wallpaperToggle", nullptr, {}, {}, {}},
      {"speedSet", integer(3), {}, {}, {}},
      {"keyboardModeSet", str("1"), {}, {"main menu", "title"}, {}},
      {"autofocusSet", str("1"), {}, {"main menu"}, {}},
      {"speedDown", nullptr, {"speed down"}, {"player 1"}, {}},
      {"speedUp", nullptr, {"speed up"}, {"player 1"}, {}},
      {"noSuchAction", nullptr, {}, {}, {}},
  };
  // All rows share this one session. They stay independent mostly because the journalled
  // controller records an operation without carrying it out; after "observe 1", for example, the
  // session is still not observing.
  TestRemote* remote = running();
  ASSERT_NE(remote, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actions.clear();
    journal.clear();
    remote->journal.clear();
    ZLogCapture log;
    perform(c.name, c.parameter);
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(journal, c.viewer);
    EXPECT_EQ(remote->journal, c.remote);
    EXPECT_TRUE(log.contains(std::string("action: ") + c.name + "."));
    // Every name is logged as an action, but only the one without a handler may be logged as
    // unknown. This catches a known action that has lost its handler and would otherwise pass with
    // empty journals.
    EXPECT_EQ(log.contains(std::string("unknown action: ") + c.name),
              std::string(c.name) == "noSuchAction");
  }
  // Still shown from the connectionInfoShow row; no later row hides it.
  EXPECT_TRUE(viewer->isConnectionInfoShown());
  perform("connectionInfoHide");
  EXPECT_FALSE(viewer->isConnectionInfoShown());
}

TEST_F(ViewerTest, ObserveToggleWhileObservingIsForcedOnlyRefreshesTheSettings) {
  // The server allows no input: the viewer observes and the controller
  // keeps observing, but the settings are refreshed all the same.
  TestRemote::viewOnly = true;
  // viewOnly was set first, so the connection already refuses input when the viewer is
  // initialized.
  running();
  ASSERT_TRUE(viewer->isObserving());
  ASSERT_TRUE(viewer->isObserveForced());
  perform("observeModeToggle");
  // The toggle asks for the opposite of the current state, hence 0. Leaving observe mode shows no
  // notifier, unlike entering it in the table above.
  EXPECT_EQ(actions, (Journal{"observe 0"}));
  EXPECT_EQ(journal, (Journal{"settings"}));
}

TEST_F(ViewerTest, PlaybackActionsDriveThePlaybackControl) {
  // Up and down move the volume by 0.1 and stop at the ends: 0.95 goes to 1 and 0.05 to 0, while
  // 0.2 gives 0.3. volumeSet passes its number on, and ignores a string. The toggle chooses pause
  // or play by whether the remote is playing, but sends the remote nothing once the recording has
  // ended.
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> parameter;
    float volume;
    bool playing, ended;
    Journal remote;
  } cases[] = {
      {"volumeUp", nullptr, 0.95f, false, false, {"volume 1.000000"}},
      {"volumeUp", nullptr, 0.2f, false, false, {"volume 0.300000"}},
      {"volumeDown", nullptr, 0.05f, false, false, {"volume 0.000000"}},
      {"volumeSet", real(1.5), 0.5f, false, false, {"volume 1.500000"}},
      {"volumeSet", str("0.3"), 0.5f, false, false, {}},
      {"play", nullptr, 0.5f, false, false, {"play"}},
      {"pause", nullptr, 0.5f, true, false, {"pause"}},
      {"playPauseToggle", nullptr, 0.5f, true, false, {"pause"}},
      {"playPauseToggle", nullptr, 0.5f, false, false, {"play"}},
      {"playPauseToggle", nullptr, 0.5f, false, true, {}},
  };
  TestRemote* remote = running();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.volume));
    remote->journal.clear();
    journal.clear();
    // The remote only journals play, pause and volume calls, so its state has to be planted anew
    // for each row.
    remote->currentVolume = c.volume;
    remote->playing = c.playing;
    controller->ended = c.ended;
    perform(c.name, c.parameter);
    EXPECT_EQ(remote->journal, c.remote);
    // The player panel is refreshed with show set even when the remote was asked nothing.
    EXPECT_EQ(journal, (Journal{"player 1"}));
  }
}

TEST_F(ViewerTest, WithoutFeaturesQueriesAnswerFalseAndActionsOnlyRefresh) {
  // The plain remote implements none of the optional interfaces, so each query has to fall back to
  // an answer of the viewer's own.
  running(true);
  EXPECT_FALSE(viewer->isScreenLockSupported());
  EXPECT_FALSE(viewer->canChangeScreenLock());
  EXPECT_FALSE(viewer->isScreenLocked());
  EXPECT_FALSE(viewer->providesResizeHint());
  int64_t width = 0, height = 0;
  viewer->resizeHint(800, 600, 1001, 701, width, height);
  // Without a connection to ask, the proposed size comes back untouched; TestRemote would have
  // made it 1000 x 700.
  EXPECT_EQ(width, 1001);
  EXPECT_EQ(height, 701);
  // Nothing is checked afterwards: the call only has to return when no connection takes the size.
  viewer->setSize(1000, 700);
  for (const char* name : {"play", "pause", "playPauseToggle", "volumeUp", "volumeSet"}) {
    SCOPED_TRACE(name);
    journal.clear();
    perform(name, real(0.5));
    EXPECT_EQ(journal, (Journal{"player 1"}));
  }
  journal.clear();
  perform("screenLock");
  perform("screenUnlock");
  // One entry for two actions, and no "lock message": the user is not asked for a message that
  // could not be sent.
  EXPECT_EQ(journal, (Journal{"main menu"}));
  EXPECT_FALSE(viewer->isLockRequestPending());
  viewer->lockScreenWithMessage(str("away"));
  // A request must not become pending here, because no server would ever answer and end it.
  EXPECT_FALSE(viewer->isLockRequestPending());
}

TEST_F(ViewerTest, LiveResizeGoesToTheConnection) {
  TestRemote* remote = running();
  EXPECT_TRUE(viewer->providesResizeHint());
  int64_t width = 0, height = 0;
  // TestRemote rounds down to even numbers, so 1001 x 701 coming back as 1000 x 700 proves that
  // the answer is the connection's and not the proposed size.
  viewer->resizeHint(800, 600, 1001, 701, width, height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
  ZLogCapture log;
  viewer->setSize(1000, 700);
  EXPECT_EQ(remote->journal, (Journal{"size 1000x700"}));
  EXPECT_TRUE(log.contains("setSize: 1000 x 700."));
}

TEST_F(ViewerTest, ScreenLockRequestStaysPendingUntilTheServerAnswers) {
  TestRemote* remote = running();
  EXPECT_TRUE(viewer->isScreenLockSupported());
  EXPECT_TRUE(viewer->canChangeScreenLock());

  // Locking asks for the message first; an already locked screen is left.
  perform("screenLock");
  EXPECT_EQ(journal, (Journal{"lock message"}));
  // The action sends nothing yet; only lockScreenWithMessage() reaches the server.
  EXPECT_TRUE(remote->journal.empty());
  viewer->lockScreenWithMessage(str(""));
  EXPECT_EQ(remote->journal, (Journal{"lock null"}));
  // From here the request is pending and blocks another change until it is cancelled or the server
  // reports its state.
  EXPECT_FALSE(viewer->canChangeScreenLock());
  viewer->cancelScreenLock();
  EXPECT_TRUE(viewer->canChangeScreenLock());
  viewer->lockScreenWithMessage(str("Back soon"));
  EXPECT_EQ(remote->journal.back(), "lock Back soon");
  viewer->lockStateReported();
  // setScreenLocked() of the remote only journals, so the server's new state is set by hand.
  remote->locked = true;
  EXPECT_TRUE(viewer->isScreenLocked());
  journal.clear();
  remote->journal.clear();
  perform("screenLock");
  // With the screen locked, not even the message is asked for.
  EXPECT_TRUE(journal.empty());

  perform("screenUnlock");
  // Unlocking needs no message, so the action goes straight to the server, and it is pending just
  // as a lock request is.
  EXPECT_EQ(remote->journal, (Journal{"unlock null"}));
  EXPECT_EQ(journal, (Journal{"main menu"}));
  EXPECT_FALSE(viewer->canChangeScreenLock());
  viewer->lockStateReported();
  EXPECT_TRUE(viewer->canChangeScreenLock());
  // A server still busy with an earlier change refuses a new one.
  remote->lockReady = false;
  EXPECT_FALSE(viewer->canChangeScreenLock());
}

TEST_F(ViewerTest, KeyboardModeIsStoredInTheControllersProfile) {
  running();
  ASSERT_NE(controller->keyboardProfile(), nullptr);
  HVKeyMapper* mapper = controller->keyMapper();
  perform("keyboardModeSet", integer(2));
  // The mapper holds the new mode at once, while the viewer's own answer is checked only after the
  // posted work has run.
  EXPECT_EQ(mapper->mode(controller->keyboardProfile()), 2);
  // Saving announces the change; the controller takes the new mode.
  drainPosted();
  EXPECT_EQ(viewer->keyboardMode(), 2);
  // Counted after the drain, so a second refresh caused by the announced change would show up
  // here.
  EXPECT_EQ(viewer->count("main menu"), 1);
  EXPECT_EQ(viewer->count("title"), 1);
}

TEST_F(ViewerTest, AutofocusDecidesWhetherActivationFocusesTheSession) {
  running();
  perform("autofocusSet", ZSmartPtr<ZNumber>(integer(1)));
  EXPECT_TRUE(viewer->isAutofocusEnabled());
  viewer->activated(nullptr, nullptr);
  // With autofocus on, activation alone reports no focus to the delegate; with it off, the same
  // call does.
  EXPECT_FALSE(delegate->has("focused"));
  perform("autofocusSet", ZSmartPtr<ZNumber>(integer(0)));
  viewer->activated(nullptr, nullptr);
  EXPECT_TRUE(delegate->has("focused"));
  // The dispatcher focuses the session on that report.
  controller->setViewerFocused(true);
  viewer->deactivated(nullptr, nullptr);
  EXPECT_TRUE(delegate->has("unfocused"));
}

TEST_F(ViewerTest, PauseOnHideFollowsTheSetting) {
  TestRemote* remote = running();
  viewer->windowHidden(nullptr);
  viewer->windowShown(nullptr);
  // The setting is off by default, so hiding and showing leave the session alone.
  EXPECT_TRUE(remote->journal.empty());

  setBool("pauseViewerOnHide", true);
  // A changed store is not enough for this viewer: the tests call loadAppSettings() after each
  // change to make it take up the new value.
  viewer->loadAppSettings();
  viewer->windowHidden(nullptr);
  viewer->windowShown(nullptr);
  // Hidden a second time on purpose: the next step needs a session that is paused at the moment
  // the setting goes off.
  viewer->windowHidden(nullptr);
  EXPECT_EQ(remote->journal, (Journal{"pause", "resume", "pause"}));
  // Switched off while the window is hidden: the session resumes at once.
  setBool("pauseViewerOnHide", false);
  viewer->loadAppSettings();
  EXPECT_EQ(remote->journal.back(), "resume");
  EXPECT_FALSE(viewer->pauseOnHide());
}

TEST_F(ViewerTest, CloseDenialReasons) {
  // The expected values show the order of the checks. 1, a running transfer, wins over everything
  // else; 2, a confirmation, needs the setting, a running session and no recording being played; 0
  // lets the window close.
  struct Case {
    const char* name;
    bool transfers, confirm, running, playing;
    int32_t expected;
  } cases[] = {
      {"transfer running", true, false, true, false, 1},
      {"transfer beats confirmation", true, true, true, false, 1},
      {"confirm live session", false, true, true, false, 2},
      {"confirm while a recording plays", false, true, true, true, 0},
      {"confirm before the session runs", false, true, false, false, 0},
      {"no confirmation asked", false, false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is reused for each row, so the earlier viewer is shut down before makeViewer()
    // replaces it and its controller.
    if (viewer) viewer->cleanup();
    TestRemote* remote = nullptr;
    if (c.playing) {
      makeViewer();
      // The file need not exist: the call alone puts the controller into its playing state, which
      // is asserted below before the result is trusted.
      controller->playRecording(str("/nonexistent/recording.wrec"));
      remote = TestRemote::last;
    } else if (c.running) {
      remote = running();
    } else {
      makeViewer();
      controller->establish(false, false, false);
      remote = TestRemote::last;
    }
    ASSERT_NE(remote, nullptr);
    remote->transfers = c.transfers;
    // Changed after the viewer was made and without loadAppSettings(), so closeDenialReason() has
    // to see the new value by itself.
    setBool("shouldConfirmViewerClose", c.confirm);
    if (c.playing) ASSERT_TRUE(controller->playingRecording());
    EXPECT_EQ(viewer->closeDenialReason(), c.expected);
  }
}

TEST_F(ViewerTest, TimersTickUntilCleanup) {
  // Must exist before running(), which initializes the viewer and so starts its timers.
  wztest::TestClock clock;
  TestRemote* remote = running();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(controller->viewer(), viewer.get());

  clock.advance(0.2);
  // Not playing a recording: the player tick does nothing.
  EXPECT_TRUE(journal.empty());
  // Completes the first second, 0.2 + 0.8, and the one-second tick fires once. It refreshes the
  // recording control each time, but the connection info only while that is shown.
  clock.advance(0.8);
  EXPECT_EQ(viewer->count("recording control"), 1);
  EXPECT_EQ(viewer->count("connection info"), 0);
  perform("connectionInfoShow");
  clock.advance(1.0);
  EXPECT_EQ(viewer->count("recording control"), 2);
  EXPECT_EQ(viewer->count("connection info"), 1);

  // Cleanup detaches the viewer from the controller and stops its timers; the three seconds that
  // follow would otherwise add entries.
  viewer->cleanup();
  EXPECT_EQ(controller->viewer(), nullptr);
  journal.clear();
  clock.advance(3.0);
  EXPECT_TRUE(journal.empty());
  // Without a controller every query answers false or 0.
  EXPECT_FALSE(viewer->isObserving());
  EXPECT_FALSE(viewer->isScreenLockSupported());
  EXPECT_FALSE(viewer->isPlayingRecording());
  EXPECT_EQ(viewer->keyboardMode(), 0);
  EXPECT_EQ(viewer->recordingDuration(), 0);
  EXPECT_EQ(viewer->closeDenialReason(), 0);
  // Without a controller the call is ignored, so the viewer is not left marked as reconnecting.
  viewer->reconnecting(nullptr, nullptr);
  EXPECT_FALSE(viewer->isReconnecting());
}

TEST_F(ViewerTest, PlayerTickRefreshesThePanelWhilePlaying) {
  wztest::TestClock clock;
  makeViewer();
  controller->playRecording(str("/nonexistent/recording.wrec"));
  ASSERT_TRUE(controller->playingRecording());
  // The journal is cleared after this call, so the two entries counted below come from ticks
  // alone.
  viewer->initialize(false);
  journal.clear();
  clock.advance(0.2);
  clock.advance(0.2);
  // One refresh per 0.2 seconds. The 0 is the show argument: a tick updates the panel without
  // asking for it to appear, whereas the playback actions pass 1.
  EXPECT_EQ(viewer->count("player 0"), 2);
}

TEST_F(ViewerTest, ViewerReleasedWithoutCleanupStopsTickingAndDetaches) {
  wztest::TestClock clock;
  running();
  ASSERT_EQ(controller->viewer(), viewer.get());
  // Gives up the fixture's reference, which destroys the viewer. The controller keeps no reference
  // of its own and must have forgotten the pointer by the next line. TearDown then finds null and
  // skips cleanup().
  viewer = nullptr;
  EXPECT_EQ(controller->viewer(), nullptr);
  // A timer left running would call the released viewer here.
  clock.advance(2.0);
}

TEST_F(ViewerTest, ReconnectMarksTheViewerAndTheStatistics) {
  running();
  ZLogCapture log;
  viewer->reconnecting(nullptr, nullptr);
  EXPECT_TRUE(viewer->isReconnecting());
  viewer->reconnected(nullptr);
  EXPECT_FALSE(viewer->isReconnecting());
  EXPECT_TRUE(log.contains("autoreconnect: started."));
  EXPECT_TRUE(log.contains("autoreconnect: finished."));
}

TEST_F(ViewerTest, RecordingDurationCountsFromTheControllersStart) {
  running();
  // A start time of 0 means that nothing is being recorded; it must not be counted as a start in
  // 1970.
  EXPECT_EQ(viewer->recordingDuration(), 0);
  controller->startTime = currentTimeSince1970() - 90;
  // The tolerance of 5 seconds covers the real time that passes between the two readings of the
  // clock.
  EXPECT_NEAR(viewer->recordingDuration(), 90, 5);
}

TEST_F(ViewerTest, SettingsAndConnectionTypeAreRead) {
  // Stored before makeViewer(), because the autofocus setting is expected to hold in a new viewer
  // even without loadAppSettings().
  setBool("isViewerAutofocusEnabled", true);
  setBool("isInputLockIndicatorEnabled", true);
  setBool("isDefaultSyncClipboard", false);
  makeViewer();
  EXPECT_TRUE(viewer->isAutofocusEnabled());
  // Until loaded, the clipboard default holds.
  EXPECT_TRUE(viewer->isDefaultSyncClipboard());
  viewer->loadAppSettings();
  EXPECT_TRUE(viewer->isInputLockIndicatorEnabled());
  EXPECT_FALSE(viewer->isDefaultSyncClipboard());
  ZSmartPtr<ZString> type;
  viewer->connectionType(type);
  EXPECT_EQ(viewertest::text(type), "connectionTypeVNC");
  EXPECT_EQ(std::string(viewer->className()), "HVViewerWithActions");
  // Both casts start from a plain ZObject pointer, so the class and the actions interface have to
  // be found at run time.
  EXPECT_EQ(zCast<HVViewer>(static_cast<ZObject*>(viewer.get())), viewer.get());
  EXPECT_NE(zCast<MHVViewerActions>(static_cast<ZObject*>(viewer.get())), nullptr);
}

}  // namespace

namespace {

TEST_F(ViewerTest, CurrentSettingsAreACopyOfTheLiveRecord) {
  TestRemote* remote = running();
  ZSmartPtr<RFBServerSettings> live, copy;
  remote->liveSettings(live);
  viewer->currentSettings(copy);
  ASSERT_NE(copy, nullptr);
  // Being a different object is not sufficient, so a value is also changed in the copy and looked
  // up in the live record.
  EXPECT_NE(copy.get(), live.get());
  EXPECT_EQ(copy->setBoolForKey(true, hvKey("hvp.enableSound")), kZResultOK);
  EXPECT_FALSE(live->boolForKey(hvKey("hvp.enableSound")));
  viewer->cleanup();
  viewer->currentSettings(copy);
  // copy still held the earlier record, so the call has to overwrite its out parameter with null
  // and not merely return.
  EXPECT_EQ(copy, nullptr);
}

// The viewer belongs to the main thread: a call from a protocol thread
// stops the program at once, naming the method, instead of racing.
TEST_F(ViewerTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // In this style the test program is started afresh for the statement expected to die, instead of
  // only being forked, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  makeViewer();
  viewer->loadAppSettings();
  // The join matters: destroying a thread that is still joinable would also end the program, but
  // without the expected message.
  EXPECT_DEATH(std::thread([&] { viewer->loadAppSettings(); }).join(),
               "loadAppSettings called off the main thread");
#endif
}

}  // namespace
