// The dispatcher's forwarding of keyboard input: presses to the focused
// session, releases to every session, and the questions about the focused
// one.
#include <gtest/gtest.h>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "foundation/ZLog.h"
#include "settings/HVSettingsKeys.h"

namespace {

using namespace dispatchtest;

ZSmartPtr<RFBServerSettings> computer(const std::string& uid) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey("connectionTypeVNC"), str("pc"),
                                             str("10.0.0.1"), nullptr);
  out->setServerUid(str(uid));
  return out;
}

// Sessions c1, c2 ... with viewers; none focused, the journal cleared.
struct InputFixture : DispatcherFixture {
  explicit InputFixture(int sessions) {
    for (int i = 0; i < sessions; ++i) {
      dispatcher->connectToServer(computer("u" + std::to_string(i)), false, false, false);
      dispatcher->connectionFinishedInit(controller(i));
    }
    journal.clear();
  }
  HVConnection* record(uint64_t index) {
    return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
  }
  FakeController* controller(uint64_t index) {
    return static_cast<FakeController*>(record(index)->serverConnection());
  }
  void focus(uint64_t index) {
    dispatcher->connectionFocused(controller(index));
    journal.clear();
  }
  // What the controllers were told.
  Journal sent() const {
    Journal out;
    for (const std::string& e : journal)
      if (e.rfind("c", 0) == 0 && e.find(": focused") == std::string::npos) out.push_back(e);
    return out;
  }
};

TEST(HVDispatcherInputTest, PressesGoToTheFocusedSessionReleasesToEverySession) {
  struct Case {
    const char* name;
    int focused;  // -1: none
    std::function<void(HVDispatcher*)> act;
    Journal expected;
  } cases[] = {
      {"modifier pressed",
       1,
       [](HVDispatcher* d) { d->modifierStateChanged(str("modifier_shift"), true); },
       {"c2: modifier modifier_shift down"}},
      {"modifier released",
       1,
       [](HVDispatcher* d) { d->modifierStateChanged(str("modifier_shift"), false); },
       {"c1: modifier modifier_shift up", "c2: modifier modifier_shift up",
        "c3: modifier modifier_shift up"}},
      {"modifier pressed without focus",
       -1,
       [](HVDispatcher* d) { d->modifierStateChanged(str("modifier_ctrl"), true); },
       {}},
      {"caps lock on",
       0,
       [](HVDispatcher* d) { d->capsLockStateChanged(false, true, false); },
       {"c1: caps 010"}},
      {"caps lock on without focus",
       -1,
       [](HVDispatcher* d) { d->capsLockStateChanged(false, true, false); },
       {}},
      {"caps lock off without focus",
       -1,
       [](HVDispatcher* d) { d->capsLockStateChanged(false, false, false); },
       {"c1: caps 000", "c2: caps 000", "c3: caps 000"}},
      {"key",
       2,
       [](HVDispatcher* d) {
         d->sendXKeysym(HVKeyEvent{0x61, str("a"), true, false});
       },
       {"c3: key 0x0061 'a' down"}},
      {"dead key up",
       0,
       [](HVDispatcher* d) {
         d->sendXKeysym(HVKeyEvent{0xFE51, nullptr, false, true});
       },
       {"c1: key 0xfe51 dead up"}},
      {"key without focus",
       -1,
       [](HVDispatcher* d) {
         d->sendXKeysym(HVKeyEvent{0x61, nullptr, true, false});
       },
       {}},
      {"text", 1, [](HVDispatcher* d) { d->sendUnicodeString(str("héllo")); }, {"c2: text héllo"}},
      {"mapped key", 0, [](HVDispatcher* d) { d->sendMappedKey(0x71); }, {"c1: mapped? 0x0071"}},
      {"mapped key without focus", -1, [](HVDispatcher* d) { d->sendMappedKey(0x71); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFixture f(3);
    if (c.focused >= 0) f.focus(static_cast<uint64_t>(c.focused));
    c.act(f.dispatcher);
    EXPECT_EQ(f.sent(), c.expected);
  }
}

TEST(HVDispatcherInputTest, ModifierHeldAcrossAFocusChangeIsReleasedEverywhere) {
  InputFixture f(3);
  f.focus(0);
  f.dispatcher->modifierStateChanged(str("modifier_alt"), true);
  f.focus(1);
  f.dispatcher->modifierStateChanged(str("modifier_alt"), false);
  // The press went to the first session only; its release reaches it after
  // the focus moved on, and every other session too.
  EXPECT_EQ(f.sent(), (Journal{"c1: modifier modifier_alt up", "c2: modifier modifier_alt up",
                               "c3: modifier modifier_alt up"}));
}

TEST(HVDispatcherInputTest, WithoutSessionsNothingIsForwardedOrLogged) {
  DispatcherFixture f;
  ZLogCapture capture;
  f.dispatcher->sendXKeysym(HVKeyEvent{0x61, str("a"), true, false});
  f.dispatcher->sendUnicodeString(str("abc"));
  f.dispatcher->sendUnicodeString(nullptr);
  EXPECT_EQ(f.dispatcher->sendMappedKey(0x61), 0);
  f.dispatcher->capsLockStateChanged(false, false, false);
  f.dispatcher->modifierStateChanged(str("modifier_shift"), false);
  f.dispatcher->applicationDeactivated();
  EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
}

TEST(HVDispatcherInputTest, KeyLogLinesHideTheKeyAndTextLinesOnlyItsLength) {
  InputFixture f(1);
  f.focus(0);
  ZLogCapture capture;
  f.dispatcher->sendXKeysym(HVKeyEvent{0x71, str("q"), true, false});
  f.dispatcher->sendUnicodeString(str("secret"));
  f.dispatcher->sendUnicodeString(nullptr);
  f.dispatcher->modifierStateChanged(str("modifier_cmd"), true);
  f.dispatcher->modifierStateChanged(str("modifier_cmd"), false);
  f.dispatcher->capsLockStateChanged(false, false, false);
  const std::vector<std::string> expected = {
      "xKeysym <REDACTED> isPressed 1.",
      "unicode string ready (len 6).",
      "unicode string ready (len -1).",
      "APP: modifier [modifier_cmd] changed state, pressed 1.",
      "APP: modifier [modifier_cmd] changed state, pressed 0.",
      "releasing modifier on all connections.",
      "releasing caps lock on all connections.",
  };
  EXPECT_EQ(capture.lines(), expected);
  // A null text is only logged.
  EXPECT_EQ(f.sent(),
            (Journal{"c1: key 0x0071 'q' down", "c1: text secret", "c1: modifier modifier_cmd down",
                     "c1: modifier modifier_cmd up", "c1: caps 000"}));
}

TEST(HVDispatcherInputTest, QuestionsAboutTheFocusedSession) {
  InputFixture f(2);
  FakeController* second = f.controller(1);
  second->mappedKeys = {0x71};
  second->suppressed = {"modifier_cmd"};
  second->profile = "winRDP";
  second->remapped = true;
  second->windowMode = 3;
  ZSmartPtr<ZString> profile;

  // Without focus every answer is "no".
  for (int32_t mode : {0, 1, 2}) {
    second->mode = mode;
    EXPECT_FALSE(f.dispatcher->focusedKeyboardModeIsRaw());
  }
  EXPECT_FALSE(f.dispatcher->focusedModifierIsSuppressed(str("modifier_cmd")));
  EXPECT_FALSE(f.dispatcher->focusedPressedModifiersRemapped());
  EXPECT_EQ(f.dispatcher->focusedWindowOperationsMode(), 0);
  f.dispatcher->focusedKeyboardProfile(profile);
  EXPECT_EQ(profile, nullptr);
  ZSmartPtr<HVViewer> viewer;
  f.dispatcher->focusedViewer(viewer);
  EXPECT_EQ(viewer, nullptr);

  f.focus(1);
  struct Mode {
    int32_t mode;
    bool raw;
  } modes[] = {{0, false}, {1, true}, {2, true}};
  for (const Mode& m : modes) {
    second->mode = m.mode;
    EXPECT_EQ(f.dispatcher->focusedKeyboardModeIsRaw(), m.raw) << "mode " << m.mode;
  }
  EXPECT_TRUE(f.dispatcher->focusedModifierIsSuppressed(str("modifier_cmd")));
  EXPECT_FALSE(f.dispatcher->focusedModifierIsSuppressed(str("modifier_cmd_right")));
  EXPECT_TRUE(f.dispatcher->focusedPressedModifiersRemapped());
  EXPECT_EQ(f.dispatcher->focusedWindowOperationsMode(), 3);
  f.dispatcher->focusedKeyboardProfile(profile);
  EXPECT_EQ(text(profile), "winRDP");
  EXPECT_EQ(f.dispatcher->sendMappedKey(0x71), 1);
  EXPECT_EQ(f.dispatcher->sendMappedKey(0x72), 0);
  f.dispatcher->focusedViewer(viewer);
  EXPECT_EQ(viewer.get(), f.record(1)->viewer());
}

TEST(HVDispatcherInputTest, FocusBringsCapsLockInStepAndTheAllShortcutsModeLocksTheKeyboard) {
  InputFixture f(2);
  f.controller(1)->mode = 2;
  f.events->capsLock = true;
  f.dispatcher->connectionFocused(f.controller(0));
  EXPECT_EQ(f.journal, (Journal{"c1: focused 1", "v1: focused 1", "c1: caps 010"}));
  f.journal.clear();
  f.dispatcher->connectionFocused(f.controller(1));
  EXPECT_EQ(f.journal, (Journal{"c1: focused 0", "v1: focused 0", "c2: focused 1", "v2: focused 1",
                                "c2: caps 010", "events: lock on"}));
  // The session asks again when its profile is applied while it has the
  // focus: the lock is taken again, the focus stays.
  f.journal.clear();
  f.events->capsLock = false;
  f.dispatcher->connectionFocused(f.controller(1));
  EXPECT_EQ(f.journal, (Journal{"c2: caps 000", "events: lock on"}));
  f.journal.clear();
  f.dispatcher->connectionUnfocused(f.controller(1));
  EXPECT_EQ(f.journal, (Journal{"events: lock off", "c2: focused 0", "v2: focused 0"}));
  // Sessions of the other modes leave the lock alone.
  f.journal.clear();
  f.dispatcher->connectionUnfocused(f.controller(0));
  f.dispatcher->viewerWindowClosed(f.controller(0));
  for (const std::string& e : f.journal) EXPECT_EQ(e.rfind("events:", 0), std::string::npos) << e;
  f.journal.clear();
  f.dispatcher->releaseGlobalInputLock();
  EXPECT_EQ(f.journal, (Journal{"events: lock off"}));
}

TEST(HVDispatcherInputTest, ClosingTheWindowOfAnAllShortcutsSessionReleasesTheLock) {
  InputFixture f(1);
  f.controller(0)->mode = 2;
  f.dispatcher->connectionFocused(f.controller(0));
  f.journal.clear();
  f.dispatcher->viewerWindowClosed(f.controller(0));
  ASSERT_FALSE(f.journal.empty());
  EXPECT_EQ(f.journal.front(), "events: lock off");
}

TEST(HVDispatcherInputTest, DeactivationReachesEveryViewer) {
  InputFixture f(2);
  f.dispatcher->applicationDeactivated();
  EXPECT_EQ(f.journal, (Journal{"v1: app deactivated", "v2: app deactivated"}));
}

}  // namespace
