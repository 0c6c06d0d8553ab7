// Keyboard, pointer and focus handling of the per-connection controller:
// which events reach the connection in which state, and the shortcut
// sequences of the keyboard profiles.
#include <gtest/gtest.h>

#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVTabletEvents.h"
#include "gl/scene/imaging/ZTabletRecords.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVSettingsKeys.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using controltest::FakeDelegate;
using controltest::Journal;

// Writes a list of names as "[modifier_ctrl modifier_alt]". A null list ends the loop at once and
// gives "[]", the same text as an empty one.
std::string names(const ZArray* list) {
  std::string out = "[";
  for (uint64_t i = 0; list && i < list->count(); ++i) {
    if (i) out += " ";
    out += controltest::text(zCast<ZString>(list->objectAtIndexUnretained(i)));
  }
  return out + "]";
}

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Takes only records marked "test.input" and journals every input call.
// The modifier state is kept by the base class, as in a real connection.
class InputRemote : public connectiontest::InertConnection {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }

  // The newest fake. The controller creates its connection through the class factory and not from
  // the test, so this is how a test gets hold of it. It owns nothing.
  static InputRemote* last;
  InputRemote() { last = this; }
  ~InputRemote() override {
    // Cleared only by the instance it names: when a new session is built before the old fake is
    // gone, the late destructor must not wipe the newer pointer.
    if (last == this) last = nullptr;
  }

  // The mark in the record is what lets the factory's choice fall on this fake, so records of
  // other tests in the same program are left alone.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.input"));
  }
  // Hands out the record a test has put into live, or else the one the connection was made with.
  // This lets a test change the connection type of a session that already runs.
  void settings(ZSmartPtr<RFBServerSettings>& out) override {
    if (live)
      out = live;
    else
      InertConnection::settings(out);
  }
  bool isObserveOnly() override { return serverViewOnly; }
  // Notes the key before returning keyResult, so a key that fails is in the journal too. Keysym
  // 0x61 with the text "a" pressed gives "key 97 a down"; missing characters are written as
  // "null".
  ZResult sendXKeysym(const HVKeyEvent& key) override {
    note("key " + std::to_string(key.keysym) + " " + controltest::text(key.characters.get()) + " " +
         (key.down ? "down" : "up") + (key.deadKey ? " dead" : ""));
    return keyResult;
  }
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool) override {
    note("pointer " + std::to_string(buttons) + " " + std::to_string(x) + "," +
         std::to_string(y));
    return kZResultOK;
  }
  // The deltas are cut to whole numbers, so tests should use whole ones: -3 is written as "-3",
  // while 0.5 would show as 0.
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) override {
    note("scroll " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(flags) +
         " " + std::to_string(static_cast<int>(dx)) + " " + std::to_string(static_cast<int>(dy)));
    return kZResultOK;
  }
  ZResult sendString(ZString* text, ZString*, bool) override {
    note("string " + controltest::text(text));
    return kZResultOK;
  }
  ZResult changeKeyModifierState(ZString* name, bool down) override {
    note("modifier " + controltest::text(name) + (down ? " down" : " up"));
    // The call goes on to the base class, so pressedKeyModifiers answers with the state a real
    // connection would have after it.
    return HVRemoteConnection::changeKeyModifierState(name, down);
  }
  // Writes the three flags as digits in argument order, so down and active without a later release
  // reads "caps 110".
  ZResult changeCapsLockState(bool down, bool active, bool willSendUp) override {
    note("caps " + std::to_string(down) + std::to_string(active) + std::to_string(willSendUp));
    return kZResultOK;
  }
  ZResult setPressedKeyModifiers(ZArray* list) override {
    note("held " + names(list));
    return HVRemoteConnection::setPressedKeyModifiers(list);
  }
  void releaseAllModifiers() override {
    note("release modifiers");
    HVRemoteConnection::releaseAllModifiers();
  }
  // Input sent after a call to this is what the test looks at.
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }

  Journal journal;
  bool serverViewOnly = false;
  // What sendXKeysym returns; a test sets a failure here to see how the controller goes on.
  ZResult keyResult = kZResultOK;
  // Null until a test sets it, and then it replaces the record of the connection in settings().
  ZSmartPtr<RFBServerSettings> live;

 private:
  void note(const std::string& entry) { journal.push_back(entry); }
};
Z_CLASS_NAME_DEF(InputRemote);
InputRemote* InputRemote::last = nullptr;

ZObject* createInputRemote() { return new InputRemote; }

// The lambda runs while the program's statics are initialised, before the first test, and only its
// side effect matters. Without it establish would find no implementation for marked records.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(InputRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createInputRemote, 1);
  return true;
}();

// A server that takes trackpad gestures, for records marked
// "test.gestures".
class GestureRemote : public InputRemote, public MHVAppleGestures {
  Z_DECLARE_CLASS_WITH_INTERFACES(GestureRemote, InputRemote, MHVAppleGestures)

 public:
  // Replaces the base test for "test.input". A session sets a single mark, so its record fits just
  // one of the three fakes, although two of them derive from InputRemote.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.gestures"));
  }
  bool supportsGestures() override { return true; }
  ZResult sendGestureStart(int32_t kind, uint16_t x, uint16_t y) override {
    return sent("start " + std::to_string(kind) + " " + std::to_string(x) + "," +
                std::to_string(y));
  }
  ZResult sendGestureLookup(uint16_t, uint16_t) override { return sent("lookup"); }
  // The zoom is noted in whole tenths: 1.5 becomes "magnify 15".
  ZResult sendGestureMagnify(uint16_t, uint16_t, double zoom) override {
    return sent("magnify " + std::to_string(static_cast<int>(zoom * 10)));
  }
  ZResult sendGesturePageSwipe(const int32_t[4], uint16_t, const float[6], int32_t) override {
    return sent("swipe");
  }
  ZResult sendGestureRotation(uint16_t, uint16_t, double) override { return sent("rotate"); }
  ZResult sendGestureKind8(const float[4], const int32_t[2], uint16_t, uint16_t) override {
    return sent("kind8");
  }
  // Writes the three leading numbers, a bar, and then all twelve values in order, so a value in
  // the wrong place shows up in the comparison.
  ZResult sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                            const int32_t values[12]) override {
    std::string entry = "kind11 " + std::to_string(first) + " " + std::to_string(second) + " " +
                        std::to_string(third) + " |";
    for (int i = 0; i < 12; ++i) entry += " " + std::to_string(values[i]);
    return sent(entry);
  }
  ZResult sendGestureSmartMagnify(uint16_t, uint16_t) override { return sent("smart magnify"); }
  ZResult sendGestureEnd(int32_t kind, uint16_t, uint16_t) override {
    return sent("end " + std::to_string(kind));
  }

  // Returned by every gesture call after it is noted. A failure set here therefore means sent but
  // refused, which differs from not sent at all.
  ZResult answer = kZResultOK;

 private:
  // Common end of the gesture calls: one journal entry with the "gesture" prefix, in the same
  // journal as keys and pointer events, so their order can be checked together.
  ZResult sent(const std::string& entry) {
    journal.push_back("gesture " + entry);
    return answer;
  }
};
inline const char GestureRemote::kClassName[] = "GestureRemote";

ZObject* createGestureRemote() { return new GestureRemote; }

[[maybe_unused]] const bool kGesturesRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(GestureRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createGestureRemote, 1);
  return true;
}();

// A server that takes pen tablet input, for records marked "test.tablet".
class TabletRemote : public InputRemote, public MHVTabletEvents {
  Z_DECLARE_CLASS_WITH_INTERFACES(TabletRemote, InputRemote, MHVTabletEvents)

 public:
  // Looks only for its own mark, so a "test.input" record gives a server without tablet support.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.tablet"));
  }
  // Position and pressure are noted as whole numbers, the pressure in hundredths: 0.5 at 320,200
  // becomes "pen 320,200 pressure 50".
  ZResult sendTabletPoint(const ZTabletPointEvent& event) override {
    journal.push_back("pen " + std::to_string(static_cast<int>(event.m_location.x)) + "," +
                      std::to_string(static_cast<int>(event.m_location.y)) + " pressure " +
                      std::to_string(static_cast<int>(event.m_pressure * 100)));
    return answer;
  }
  ZResult sendTabletProximity(const ZTabletProximityEvent& event) override {
    journal.push_back(std::string("proximity ") + (event.m_enterProximity ? "in" : "out") +
                      " type " + std::to_string(event.m_pointerType));
    return answer;
  }
  bool isTabletAvailable() override { return true; }

  // The result of both tablet calls, given after the event is noted.
  ZResult answer = kZResultOK;
};
inline const char TabletRemote::kClassName[] = "TabletRemote";

ZObject* createTabletRemote() { return new TabletRemote; }

[[maybe_unused]] const bool kTabletRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(TabletRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createTabletRemote, 1);
  return true;
}();

// Viewer that implements the action interface and notes only changed app settings and sent
// shortcuts. The other actions overridden here do nothing, so they cannot disturb a comparison of
// the whole journal.
class ActionsViewer : public controltest::FakeViewer, public MHVViewerActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(ActionsViewer, controltest::FakeViewer, MHVViewerActions)

 public:
  void setFocused(bool) override {}
  void connectionInfoChanged() override {}
  void performAction(const ZString*, ZObject*) override {}
  void appSettingsChanged() override { journal.push_back("settings"); }
  void shortcutSent(HVShortcutMapping* mapping, bool pcNames) override {
    journal.push_back("shortcut " + std::to_string(mapping->toXKeysym) + " " +
                      std::to_string(pcNames));
  }
};
inline const char ActionsViewer::kClassName[] = "ActionsViewer";

// Posts a marker to the main thread loop and runs the loop until the marker has run. Callbacks the
// controller had posted before it have then been handled, and the test can look at their effects.
void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

// States a session can be brought to. All but kNotRunning pass through the running state first;
// kObserve, kDropped and kUnfocused then each change one thing, so a difference in behaviour can
// be put down to that change.
enum class Setting { kRunning, kObserve, kDropped, kUnfocused, kNotRunning };

const char* settingName(Setting s) {
  switch (s) {
    case Setting::kRunning: return "running";
    case Setting::kObserve: return "observe";
    case Setting::kDropped: return "dropped";
    case Setting::kUnfocused: return "unfocused";
    case Setting::kNotRunning: return "not running";
  }
  return "?";
}

// Fixture with the app defaults, a key mapper and the fakes. SetUp makes no session, since many
// tests need a new one for each row of their table; they call session() for it.
class ControllerInputTest : public testing::Test {
 protected:
  void SetUp() override {
    store = folder.open();
    registerAppDefaults(store);
    mapper = new HVKeyMapper(store);
    delegate = new FakeDelegate;
  }

  // A new controller with a focused session in its running state, or
  // brought to one of the other settings; the journals start empty.
  InputRemote* session(Setting setting, const char* kind = "test.input") {
    // The one viewer object serves all sessions of a test, so it is taken from the previous
    // controller before the next one gets it.
    if (controller) controller->detachViewer();
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
    // The mark chooses the fake: "test.input", "test.gestures" or "test.tablet".
    EXPECT_EQ(record->setBoolForKey(true, hvKey(kind)), kZResultOK);
    controller = new HVServerConnectionController(delegate, delegate, record);
    controller->setAppSettings(store);
    controller->setKeyMapper(mapper);
    controller->establish(false, false, false);
    // Read right after establish, which is where the controller creates its connection.
    InputRemote* remote = InputRemote::last;
    remote->notifyAuthentication(0);
    // Authentication alone does not make the session run; it takes a valid framebuffer as well.
    // Leaving this call out gives the kNotRunning state.
    if (setting != Setting::kNotRunning) remote->notifyFramebufferValidated();
    // The notifications above reach the controller through the main loop, so without this the
    // session would not yet be in the wanted state.
    drainPosted();
    controller->attachViewer(&viewer);
    controller->setViewerFocused(setting != Setting::kUnfocused);
    // The fake becomes view-only once the session runs, and settingsChanged makes the controller
    // notice it.
    if (setting == Setting::kObserve) {
      remote->serverViewOnly = true;
      controller->settingsChanged(remote);
    }
    if (setting == Setting::kDropped) controller->drop();
    // The set-up itself sends and reports things. They are thrown away here so that tests can
    // compare whole journals.
    remote->take();
    delegate->journal.clear();
    viewer.journal.clear();
    return remote;
  }

  // Members are destroyed in reverse order. The controller is declared last and so goes first,
  // while the viewer, delegate and settings it was given still exist.
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<HVKeyMapper> mapper;
  ZSmartPtr<FakeDelegate> delegate;
  ActionsViewer viewer;
  ZSmartPtr<HVServerConnectionController> controller;
};

// Runs six operations in five states. A running session takes all of them, an unfocused one only
// the two releases, and the others none.
TEST_F(ControllerInputTest, KeysAndTextReachOnlyAFocusedControlledRunningSession) {
  struct Op {
    const char* name;
    std::function<void(HVServerConnectionController*)> call;
    const char* sent;
    // Releases must reach the server after the focus moved away.
    bool passesWithoutFocus;
  };
  ZSmartPtr<ZString> shift = str("modifier_shift");
  const Op ops[] = {
      {"key",
       [](auto* c) {
         c->sendXKeysym(HVKeyEvent{0x61, str("a"), true, false});
       },
       "key 97 a down", false},
      {"text", [](auto* c) { c->sendUnicodeString(str("hé")); }, "string hé", false},
      {"modifier down", [&](auto* c) { c->changeKeyModifierState(shift, true); },
       "modifier modifier_shift down", false},
      {"modifier up", [&](auto* c) { c->changeKeyModifierState(shift, false); },
       "modifier modifier_shift up", true},
      {"caps down", [](auto* c) { c->changeCapsLockState(true, true, false); }, "caps 110", false},
      {"caps up", [](auto* c) { c->changeCapsLockState(true, false, false); }, "caps 100", true},
  };
  const Setting settings[] = {Setting::kRunning, Setting::kObserve, Setting::kDropped,
                              Setting::kUnfocused, Setting::kNotRunning};
  for (Setting setting : settings) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(settingName(setting)) + ", " + op.name);
      InputRemote* remote = session(setting);
      // Holds a reference so the fake stays valid until its journal has been read, also where the
      // controller has dropped the connection.
      ZSmartPtr<HVRemoteConnection> keep = remote;
      op.call(controller);
      const bool expected = setting == Setting::kRunning ||
                            (setting == Setting::kUnfocused && op.passesWithoutFocus);
      const Journal sent = remote->take();
      if (expected) {
        ASSERT_FALSE(sent.empty());
        // Only the first entry is compared, so an operation may cause further calls after the
        // expected one.
        EXPECT_EQ(sent.front(), op.sent);
      } else {
        EXPECT_TRUE(sent.empty()) << sent.front();
      }
    }
  }
}

// The fake notes a key before it fails, so two entries prove that the release was still sent after
// the press had failed. Keysym 0x62 is 98 in the journal.
TEST_F(ControllerInputTest, FailedKeyDoesNotStopTheNextOne) {
  InputRemote* remote = session(Setting::kRunning);
  remote->keyResult = kZResultFail;
  controller->sendXKeysym(HVKeyEvent{0x62, nullptr, true, false});
  controller->sendXKeysym(HVKeyEvent{0x62, nullptr, false, false});
  EXPECT_EQ(remote->take(), (Journal{"key 98 null down", "key 98 null up"}));
}

// Force changes the outcome in one state only, the unfocused one. Observing, dropped and not yet
// running sessions refuse the pointer with or without it.
TEST_F(ControllerInputTest, PointerForceSkipsFocusAndRepeatsButNeverObserveOrDrop) {
  struct Case {
    Setting setting;
    bool force;
    bool sent;
  };
  const Case cases[] = {
      {Setting::kRunning, false, true},     {Setting::kRunning, true, true},
      {Setting::kUnfocused, false, false},  {Setting::kUnfocused, true, true},
      {Setting::kObserve, false, false},    {Setting::kObserve, true, false},
      {Setting::kDropped, false, false},    {Setting::kDropped, true, false},
      {Setting::kNotRunning, false, false}, {Setting::kNotRunning, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(settingName(c.setting)) + (c.force ? ", forced" : ""));
    InputRemote* remote = session(c.setting);
    ZSmartPtr<HVRemoteConnection> keep = remote;
    controller->sendPointerEvent(1, 30, 40, c.force);
    EXPECT_EQ(remote->take(), c.sent ? Journal{"pointer 1 30,40"} : Journal{});
    // A refused event must leave the remembered state alone. If 30 and button 1 were stored
    // without being sent, the same event sent later would be dropped as a repeat.
    EXPECT_EQ(controller->lastX(), c.sent ? 30 : 0);
    EXPECT_EQ(controller->lastButtons(), c.sent ? 1 : 0);
  }
}

// Of five calls three go out. The first equals the starting state of no buttons at 0,0 and the
// third repeats the second; the fourth repeats too but is forced, and the last differs in its
// buttons alone.
TEST_F(ControllerInputTest, RepeatedPointerEventIsDroppedUnlessForced) {
  InputRemote* remote = session(Setting::kRunning);
  controller->sendPointerEvent(0, 0, 0, false);  // where the pointer starts
  controller->sendPointerEvent(1, 5, 6, false);
  controller->sendPointerEvent(1, 5, 6, false);
  controller->sendPointerEvent(1, 5, 6, true);
  controller->sendPointerEvent(0, 5, 6, false);
  EXPECT_EQ(remote->take(), (Journal{"pointer 1 5,6", "pointer 1 5,6", "pointer 0 5,6"}));
}

// Unlike keys and pointer events, scrolling also goes out before the session is running; it needs
// a connection, focus and control.
TEST_F(ControllerInputTest, ScrollNeedsFocusControlAndAConnectionInAnyState) {
  struct Case {
    Setting setting;
    bool sent;
  };
  const Case cases[] = {{Setting::kRunning, true},   {Setting::kNotRunning, true},
                        {Setting::kUnfocused, false}, {Setting::kObserve, false},
                        {Setting::kDropped, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(settingName(c.setting));
    InputRemote* remote = session(c.setting);
    ZSmartPtr<HVRemoteConnection> keep = remote;
    controller->sendScrollEvent(7, 8, 2, 0, -3);
    EXPECT_EQ(remote->take(), c.sent ? Journal{"scroll 7,8 2 0 -3"} : Journal{});
    // A scroll that is sent also updates the remembered pointer position, here y to 8; a refused
    // one leaves it at 0.
    EXPECT_EQ(controller->lastY(), c.sent ? 8 : 0);
  }
}

// A button held while the focus goes away would stay pressed on the server. The controller
// therefore sends an event without buttons at the last position, here "pointer 0 11,12".
TEST_F(ControllerInputTest, FocusLossReleasesHeldButtonsExceptDuringADrag) {
  InputRemote* remote = session(Setting::kRunning);
  controller->sendPointerEvent(1, 11, 12, false);
  controller->setViewerFocused(false);
  EXPECT_EQ(remote->take(), (Journal{"pointer 1 11,12", "pointer 0 11,12"}));
  EXPECT_EQ(controller->lastButtons(), 0);
  // With no button left to release, losing the focus again sends nothing.
  controller->setViewerFocused(false);
  EXPECT_TRUE(remote->take().empty());

  controller->setViewerFocused(true);
  controller->sendPointerEvent(1, 13, 14, false);
  // A drag may leave the window, so its button must stay down when the focus goes. The loss ends
  // the dragging state all the same, and only the press is in the journal.
  controller->rendererViewDragStarted();
  EXPECT_TRUE(controller->dragging());
  controller->setViewerFocused(false);
  EXPECT_EQ(remote->take(), (Journal{"pointer 1 13,14"}));
  EXPECT_FALSE(controller->dragging());
}

// The controller still counts as focused when the connection is dropped, so the later loss of
// focus must cope without a connection to send to.
TEST_F(ControllerInputTest, FocusLossAfterDropSendsNothing) {
  InputRemote* remote = session(Setting::kDropped);
  ZSmartPtr<HVRemoteConnection> keep = remote;
  controller->setViewerFocused(false);
  EXPECT_TRUE(remote->take().empty());
}

// Adds a single known shortcut to a keyboard profile, as the base for the tests of mapped
// sequences.
class ShortcutTest : public ControllerInputTest {
 protected:
  // Cmd+Q on a Mac keyboard sent as Ctrl+Alt+End.
  void mapCommandQ(const char* profile) {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    // The source is modifier mask 8 with keysym 0x71, the target mask 4 | 2, which is 6, with
    // keysym 0xff57. The journals show the latter in decimal, 65367.
    ZSmartPtr<HVShortcutMapping> mapping(new HVShortcutMapping(8, 0x71, 4 | 2, 0xff57, true));
    list->addObject(mapping);
    // The last argument is false, so nothing is saved and no settings notification goes out; a
    // running controller sees the change only when its profile is set up again.
    mapper->setShortcuts(str(profile), list, false);
  }
};

// The mapping names Cmd without a side, so the right key has to match as well. The sequence
// replaces the held modifiers, sends the key down and up, and puts back exactly what was held, the
// right key and not the left.
TEST_F(ShortcutTest, RightCommandChordSendsLeftModifiersAndRestoresTheHeldOnes) {
  mapCommandQ("other");
  InputRemote* remote = session(Setting::kRunning);
  controller->setUpKeyboardProfile();
  controller->changeKeyModifierState(str("modifier_cmd_right"), true);
  remote->take();

  EXPECT_TRUE(controller->sendMappedKeySequence(0x71));
  EXPECT_EQ(remote->take(), (Journal{"held [modifier_ctrl modifier_alt]", "key 65367 null down",
                                     "key 65367 null up", "held [modifier_cmd_right]"}));
  // Asks the state kept by the base class and not just the journal, since that state decides how
  // the next key is treated.
  ZSmartPtr<ZArray> held;
  remote->pressedKeyModifiers(held);
  EXPECT_EQ(names(held), "[modifier_cmd_right]");
  EXPECT_EQ(viewer.journal, (Journal{"shortcut 65367 1"}));
}

// The first two rows have control but the wrong key or modifier. The other three hold the mapped
// chord in a state that may not send, so they fail for the state alone.
TEST_F(ShortcutTest, UnmappedOrUncontrolledChordSendsNothing) {
  mapCommandQ("other");
  struct Case {
    Setting setting;
    const char* modifier;
    uint16_t keysym;
  };
  const Case cases[] = {{Setting::kRunning, "modifier_cmd", 0x77},
                        {Setting::kRunning, "modifier_ctrl", 0x71},
                        {Setting::kObserve, "modifier_cmd", 0x71},
                        {Setting::kUnfocused, "modifier_cmd", 0x71},
                        {Setting::kNotRunning, "modifier_cmd", 0x71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(settingName(c.setting)) + " " + c.modifier);
    InputRemote* remote = session(c.setting);
    controller->setUpKeyboardProfile();
    ZSmartPtr<ZMutableArray> held;
    ZMutableArray::create(held);
    held->addObject(str(c.modifier));
    // The modifiers are set on the fake directly, because the controller itself would not pass
    // them on in the last three states and the chord would then fail for the wrong reason.
    ignoreResult(remote->setPressedKeyModifiers(held),
                 "the fake notes the held keys, running or not");
    remote->take();
    EXPECT_FALSE(controller->sendMappedKeySequence(c.keysym));
    EXPECT_TRUE(remote->take().empty());
  }
}

// While a recording plays, plain keys and focus requests are held back, but a mapped shortcut
// still goes through. The recording's path need not exist, as only the playback state matters
// here.
TEST_F(ShortcutTest, PlaybackDropsKeysAndFocusRequestsButNotMappedSequences) {
  mapCommandQ("other");
  session(Setting::kRunning);
  controller->playRecording(str("/nonexistent/recording"));
  // Fetched again after playRecording, so that the test drives the connection playback uses. It
  // has to be brought to the running state by hand, as session() did for the first one.
  InputRemote* remote = InputRemote::last;
  ASSERT_TRUE(controller->playingRecording());
  remote->notifyFramebufferValidated();
  drainPosted();
  controller->setUpKeyboardProfile();
  controller->rendererViewRequestFocus(1, 1);
  EXPECT_FALSE(delegate->has("focused"));
  controller->setViewerFocused(true);
  ZSmartPtr<ZMutableArray> held;
  ZMutableArray::create(held);
  held->addObject(str("modifier_cmd"));
  ignoreResult(remote->setPressedKeyModifiers(held),
               "the fake notes the held keys, running or not");
  remote->take();

  controller->sendXKeysym(HVKeyEvent{0x61, nullptr, true, false});
  EXPECT_TRUE(remote->take().empty());
  EXPECT_TRUE(controller->sendMappedKeySequence(0x71));
  // The four entries are the target modifiers, key down, key up and the restored modifiers.
  EXPECT_EQ(remote->take().size(), 4u);
}

// The profile comes from the connection type together with the host system or server type in the
// live record. Each row also checks whether the viewer is told to show PC key names.
TEST_F(ShortcutTest, ProfileFollowsTheLiveRecordAndTellsTheViewerItsKeyNames) {
  struct Case {
    const char* type;
    const char* key;
    const char* value;
    const char* profile;
    bool pcNames;
  };
  const Case cases[] = {
      {"connectionTypeHVP", "hostOS", "macosx", "macTEVO", false},
      {"connectionTypeHVP", "hostOS", "windows", "winTEVO", true},
      {"connectionTypeVNC", "serverType", "apple", "macSS", false},
      {"connectionTypeVNC", "serverType", "other", "other", true},
      {"connectionTypeRDP", nullptr, nullptr, "winRDP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // The mapper keeps the shortcuts of earlier rows, so a sent sequence alone does not prove that
    // the right profile was chosen; the comparison of the profile name does.
    mapCommandQ(c.profile);
    InputRemote* remote = session(Setting::kRunning);
    // The session starts from the marked test record, without which the fake would not be chosen.
    // Only then is the live record replaced by one of the wanted type.
    RFBServerSettings::createForConnectionType(remote->live, str(c.type), str("n"), str("h"),
                                               nullptr);
    ASSERT_TRUE(remote->live);
    // The RDP row has no key, since its profile follows from the connection type alone.
    if (c.key) EXPECT_EQ(remote->live->setObjectForKey(str(c.value), hvKey(c.key)), kZResultOK);
    controller->setUpKeyboardProfile();
    EXPECT_EQ(controltest::text(controller->keyboardProfile()), c.profile);
    ZSmartPtr<ZMutableArray> held;
    ZMutableArray::create(held);
    held->addObject(str("modifier_cmd"));
    ignoreResult(remote->setPressedKeyModifiers(held),
                 "the fake notes the held keys, running or not");
    EXPECT_TRUE(controller->sendMappedKeySequence(0x71));
    // The flag is written as a digit, so the macTEVO row expects "shortcut 65367 0" and the
    // winTEVO row "shortcut 65367 1".
    EXPECT_EQ(viewer.journal, (Journal{"shortcut 65367 " + std::to_string(c.pcNames)}));
  }
}

// Mode 2 makes the controller ask the delegate for focus, and leaving the mode releases the lock.
// An unfocused controller may do neither.
TEST_F(ShortcutTest, ModeTwoTakesTheInputLockWhileFocusedOtherModesReleaseIt) {
  InputRemote* remote = session(Setting::kRunning);
  (void)remote;
  mapper->setMode(str("other"), 2, false);
  controller->setUpKeyboardProfile();
  EXPECT_EQ(controller->keyboardMode(), 2);
  EXPECT_EQ(delegate->journal, (Journal{"focused"}));
  ZSmartPtr<ZString> name;
  controller->focusedKeyboardModeName(name);
  EXPECT_EQ(controltest::text(name), "Raw, all shortcuts");

  mapper->setMode(str("other"), 1, false);
  // The mode was changed without saving, so this call stands in for the notification. It reads the
  // profile again and passes the news on to the viewer.
  controller->applicationSettingsChanged();
  EXPECT_EQ(delegate->journal, (Journal{"focused", "release lock"}));
  EXPECT_EQ(viewer.journal, (Journal{"settings"}));
  controller->keyboardModeName(name);
  EXPECT_EQ(controltest::text(name), "Raw");

  controller->setViewerFocused(false);
  // Cleared after the loss of focus, so whatever that reported is not taken for an effect of the
  // new mode.
  delegate->journal.clear();
  mapper->setMode(str("other"), 2, false);
  controller->updateKeyboardProfile();
  EXPECT_TRUE(delegate->journal.empty());
  // Without focus there is no focused mode name, and the output is set to null although it held
  // "Raw" before.
  controller->focusedKeyboardModeName(name);
  EXPECT_EQ(name.get(), nullptr);
}

// The mapper is filled before the session exists and the test does not set up the profile itself,
// so mode 2 and the map can only have come from authentication.
TEST_F(ShortcutTest, AuthenticationChoosesTheProfileAndSavedPreferencesReapplyIt) {
  ZSmartPtr<ZMutableDictionary> map;
  ZMutableDictionary::createEmpty(map);
  map->setObjectForKey(str("modifier_null"), str("modifier_win"));
  mapper->setModifiers(str("other"), map, false);
  mapper->setMode(str("other"), 2, false);
  InputRemote* remote = session(Setting::kRunning);
  EXPECT_EQ(controltest::text(controller->keyboardProfile()), "other");
  EXPECT_EQ(controller->keyboardMode(), 2);
  ZSmartPtr<ZDictionary> applied;
  remote->modifierMap(applied);
  // Compares pointers: the connection has to hold the very dictionary given to the mapper, not one
  // with equal content.
  EXPECT_EQ(applied.get(), static_cast<ZDictionary*>(map.get()));

  // Saving posts the settings notification that every controller observes.
  mapper->setMode(str("other"), 1, true);
  EXPECT_EQ(controller->keyboardMode(), 1);
  EXPECT_EQ(delegate->journal, (Journal{"release lock"}));
  EXPECT_EQ(viewer.journal, (Journal{"settings"}));
}

// Checks the two questions the controller answers from the map: whether a modifier is suppressed,
// and whether one of those now held is sent as something else.
TEST_F(ShortcutTest, ModifierMapAnswersSuppressionAndRemapping) {
  ZSmartPtr<ZMutableDictionary> map;
  ZMutableDictionary::createEmpty(map);
  // The value comes first and the key second: the pressed modifier_win maps to modifier_null,
  // which suppresses it, and below modifier_cmd becomes modifier_ctrl.
  map->setObjectForKey(str("modifier_null"), str("modifier_win"));
  map->setObjectForKey(str("modifier_ctrl"), str("modifier_cmd"));
  mapper->setModifiers(str("other"), map, false);
  InputRemote* remote = session(Setting::kRunning);
  controller->setUpKeyboardProfile();

  EXPECT_TRUE(controller->isModifierSuppressed(str("modifier_win")));
  // A modifier sent as another one is remapped, not suppressed.
  EXPECT_FALSE(controller->isModifierSuppressed(str("modifier_cmd")));
  EXPECT_FALSE(controller->pressedModifiersRemapped());
  ZSmartPtr<ZMutableArray> held;
  ZMutableArray::create(held);
  held->addObject(str("modifier_shift"));
  ignoreResult(remote->setPressedKeyModifiers(held),
               "the fake notes the held keys, running or not");
  EXPECT_FALSE(controller->pressedModifiersRemapped());
  // Shift has no entry in the map and did not count; adding the remapped Cmd to the same list
  // turns the answer to true.
  held->addObject(str("modifier_cmd"));
  ignoreResult(remote->setPressedKeyModifiers(held),
               "the fake notes the held keys, running or not");
  EXPECT_TRUE(controller->pressedModifiersRemapped());

  // The map belongs to the connection, so after a drop both questions are answered with false,
  // also for keys that were suppressed before.
  controller->drop();
  EXPECT_FALSE(controller->pressedModifiersRemapped());
  EXPECT_FALSE(controller->isModifierSuppressed(str("modifier_win")));
}

// The result tells the viewer whether the gesture is dealt with. While observing it is true
// although nothing is sent, so the viewer does not act on it either; after a refusal or without a
// gesture server it is false.
TEST_F(ControllerInputTest, GesturesAreDroppedWhileObservingAndLeftToTheViewerWithoutServer) {
  struct Case {
    const char* name;
    Setting setting;
    const char* kind;
    ZResult answer;
    bool consumed;
    bool sent;
  };
  const Case cases[] = {
      {"taken", Setting::kRunning, "test.gestures", kZResultOK, true, true},
      {"refused", Setting::kRunning, "test.gestures", kZResultFail, false, true},
      {"observing", Setting::kObserve, "test.gestures", kZResultOK, true, false},
      {"dropped", Setting::kDropped, "test.gestures", kZResultOK, false, false},
      {"no gestures", Setting::kRunning, "test.input", kZResultOK, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputRemote* remote = session(c.setting, c.kind);
    ZSmartPtr<HVRemoteConnection> keep = remote;
    // The cast gives null for the plain fake, so the row without gesture support has no answer to
    // set.
    if (GestureRemote* g = zCast<GestureRemote>(remote)) g->answer = c.answer;
    EXPECT_EQ(controller->gestureBegan(3, 100, 200), c.consumed);
    EXPECT_EQ(controller->magnifyGesture(1, 2, 1.5), c.consumed);
    EXPECT_EQ(controller->gestureEnded(3, 100, 200), c.consumed);
    EXPECT_EQ(remote->take(), c.sent ? (Journal{"gesture start 3 100,200", "gesture magnify 15",
                                                 "gesture end 3"})
                                      : Journal{});
  }
}

// Checks how the three scroll readings and the trailing numbers are packed into one gesture call.
TEST_F(ControllerInputTest, TrackpadScrollGoesOutAsTheRawScrollGesture) {
  struct Case {
    const char* name;
    Setting setting;
    const char* kind;
    bool consumed;
    bool sent;
  };
  const Case cases[] = {
      {"taken", Setting::kRunning, "test.gestures", true, true},
      {"observing", Setting::kObserve, "test.gestures", true, false},
      {"no gestures", Setting::kRunning, "test.input", false, false},
  };
  // The values differ in sign and size, so swapped arrays or a wrong order inside one would change
  // the entry.
  const int16_t lines[3] = {-1, 2, 3};
  const int32_t fixed[3] = {-65536, 131072, 0};
  const int32_t points[3] = {-10, 20, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputRemote* remote = session(c.setting, c.kind);
    ZSmartPtr<HVRemoteConnection> keep = remote;
    EXPECT_EQ(controller->appleScrollWheel(lines, fixed, points, 4, 1, 7, 9, 640, 480),
              c.consumed);
    // The line deltas -1 2 3 come before the bar. The twelve values after it are three fixed,
    // three point and the six single arguments in call order.
    EXPECT_EQ(remote->take(),
              c.sent ? Journal{"gesture kind11 -1 2 3 | -65536 131072 0 -10 20 30 4 1 7 9 640 480"}
                     : Journal{});
  }
}

// Sends a proximity and a point event in each state. The result is true only when the server took
// the event, so a refused one is in the journal and still counts as not taken.
TEST_F(ControllerInputTest, TabletRecordsReachAServerThatTakesThem) {
  struct Case {
    const char* name;
    Setting setting;
    const char* kind;
    ZResult answer;
    bool taken;
    bool sent;
  };
  const Case cases[] = {
      {"taken", Setting::kRunning, "test.tablet", kZResultOK, true, true},
      {"refused", Setting::kRunning, "test.tablet", kZResultFail, false, true},
      // Unlike gestures, a dropped pen event is reported as not taken.
      {"observing", Setting::kObserve, "test.tablet", kZResultOK, false, false},
      {"dropped", Setting::kDropped, "test.tablet", kZResultOK, false, false},
      {"no tablet", Setting::kRunning, "test.input", kZResultOK, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputRemote* remote = session(c.setting, c.kind);
    ZSmartPtr<HVRemoteConnection> keep = remote;
    // Only the tablet fake can be told to refuse; for the plain one the cast gives null and the
    // row tests missing support.
    if (TabletRemote* t = zCast<TabletRemote>(remote)) t->answer = c.answer;
    ZTabletProximityEvent near;
    near.m_enterProximity = true;
    near.m_pointerType = 2;
    ZTabletPointEvent pen;
    pen.m_location = ZPoint{320, 200};
    pen.m_pressure = 0.5;
    EXPECT_EQ(controller->sendTabletEvent(near), c.taken);
    EXPECT_EQ(controller->tabletPoint(pen), c.taken);
    EXPECT_EQ(remote->take(),
              c.sent ? (Journal{"proximity in type 2", "pen 320,200 pressure 50"}) : Journal{});
  }
}

// Activation and deactivation are reported only when they change the focus, while a lost or closed
// window also releases the modifiers on the server.
TEST_F(ControllerInputTest, ViewerFocusChangesReachTheDelegate) {
  InputRemote* remote = session(Setting::kRunning);
  controller->viewerActivated();  // already focused
  EXPECT_TRUE(delegate->journal.empty());
  controller->viewerDeactivated();
  EXPECT_EQ(delegate->journal, (Journal{"unfocused"}));
  EXPECT_EQ(remote->take(), (Journal{"release modifiers"}));

  // From here on the controller is unfocused, and the journals are emptied of what that caused.
  controller->setViewerFocused(false);
  remote->take();
  delegate->journal.clear();
  controller->viewerDeactivated();
  controller->rendererViewRequestFocus(3, 4);
  controller->viewerActivated();
  // Two entries for three calls: the deactivation is silent since the focus was already gone. The
  // request and the activation both report, because asking the delegate does not by itself focus
  // the controller.
  EXPECT_EQ(delegate->journal, (Journal{"focused", "focused"}));

  controller->viewerWindowClosed();
  // Closing the window releases the modifiers even without focus, so no key stays held on the
  // server.
  EXPECT_EQ(remote->take(), (Journal{"release modifiers"}));
  EXPECT_EQ(delegate->journal.back(), "window closed");
}

// A session that is only watched takes no input, so a request from the renderer must not reach the
// delegate.
TEST_F(ControllerInputTest, ObservingSessionNeverAsksForFocus) {
  session(Setting::kObserve);
  controller->setViewerFocused(false);
  controller->rendererViewRequestFocus(1, 2);
  EXPECT_TRUE(delegate->journal.empty());
  controller->drop();
  controller->viewerWindowClosed();
  // The closed window is still reported after the connection was dropped, as the delegate has to
  // learn of it in any state.
  EXPECT_EQ(delegate->journal, (Journal{"window closed"}));
}

}  // namespace
