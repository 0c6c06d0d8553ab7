// The application object's key and modifier filter, driven through a real
// dispatcher whose sessions journal what they are sent.
#include "app/shell/HVApplication.h"

#include <gtest/gtest.h>

#include <set>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVEventsHelper.h"
#include "foundation/ZLog.h"
#include "settings/HVSettingsKeys.h"

// The dispatcher's fakes that answer to names of their own.
Z_CLASS_NAME_DEF(dispatchtest::FakeScreenViewer);
Z_CLASS_NAME_DEF(dispatchtest::FakeServices);
Z_CLASS_NAME_DEF(dispatchtest::FakeDialog);

namespace {

using namespace dispatchtest;

// X key symbols of the modifier keys. AltGr is the odd one: flags() has no bit for it, so its
// being held never shows in an event's modifier flags.
enum : uint32_t {
  kShiftL = 0xFFE1,
  kShiftR = 0xFFE2,
  kControlL = 0xFFE3,
  kCapsLock = 0xFFE5,
  kAltL = 0xFFE9,
  kAltR = 0xFFEA,
  kAltGr = 0xFE03,
  kSuperL = 0xFFEB,
  kSuperR = 0xFFEC,
};

// Settings for one VNC session. The fixture passes u0, u1 and so on, which gives each session a
// server uid of its own.
ZSmartPtr<RFBServerSettings> computer(const std::string& uid) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey("connectionTypeVNC"), str("pc"),
                                             str("10.0.0.1"), nullptr);
  out->setServerUid(str(uid));
  return out;
}

// An application object over a dispatcher with sessions c1, c2 ... and a
// keyboard that reports modifiers as the X server does: the state before
// the key.
struct FilterFixture : DispatcherFixture {
  // Takes the number of sessions and the zero-based index of the focused one; a negative index
  // leaves every session without focus.
  explicit FilterFixture(int sessions = 1, int focused = 0) {
    for (int i = 0; i < sessions; ++i) {
      dispatcher->connectToServer(computer("u" + std::to_string(i)), false, false, false);
      // Each session finishes its start before any gets the focus. controller(i) finds it because
      // connections stand in the order they were made.
      dispatcher->connectionFinishedInit(controller(i));
    }
    if (focused >= 0) dispatcher->connectionFocused(controller(focused));
    application->setDispatcher(dispatcher);
    application->setEventsHelper(events);
    // Drops what connecting and focusing wrote, so a test sees only the results of its own events.
    journal.clear();
  }
  // The index counts from zero while the journal names count from one: controller(0) writes as c1.
  // The static cast relies on the dispatcher fixture creating FakeController objects.
  FakeController* controller(uint64_t index) {
    auto* record = zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
    return static_cast<FakeController*>(record->serverConnection());
  }

  // The modifier flags for the keys held now. Left and right share one bit, so with both Shifts
  // down the release of one leaves the Shift flag set, and the filter needs the key symbol to tell
  // the sides apart.
  uint64_t flags() const {
    uint64_t out = capsLock ? kHVEventFlagCapsLock : 0;
    for (uint32_t k : held) {
      if (k == kShiftL || k == kShiftR) out |= kHVEventFlagShift;
      if (k == kControlL || k == 0xFFE4) out |= kHVEventFlagControl;
      if (k == kAltL || k == kAltR) out |= kHVEventFlagOption;
      if (k == kSuperL || k == kSuperR) out |= kHVEventFlagCommand;
    }
    return out;
  }
  // For tests where the layout does not matter: every key gets key code 38 and types the same
  // symbol with and without modifiers.
  bool key(bool down, uint32_t keyval, const std::string& characters = "") {
    return typed(down, 38, keyval, keyval, characters);
  }
  // A key of a layout: the key code, the symbol it types with the
  // modifiers held and the one it has without any.
  bool typed(bool down, uint32_t keyCode, uint32_t keyval, uint32_t unmodified,
             const std::string& text = "") {
    HVInputEvent event;
    event.type = down ? kHVEventKeyDown : kHVEventKeyUp;
    event.keyval = keyval;
    event.unmodifiedKeyval = unmodified;
    event.keyCode = keyCode;
    // Read before the held set changes: a Shift press arrives without the Shift flag and its
    // release arrives with it, as the X server reports them.
    event.modifierFlags = flags();
    event.characters = text;
    event.typedCharacters = text;
    // Held keys are stored by their unmodified symbol, so A pressed with Shift and released as a
    // after Shift went up is still removed. A repeated press adds no second entry.
    if (down)
      held.insert(unmodified);
    else
      held.erase(unmodified);
    // True means the event goes on to the local program, false that the filter kept it.
    return application->sendEvent(event);
  }
  bool press(uint32_t keyval) { return key(true, keyval); }
  bool release(uint32_t keyval) { return key(false, keyval); }
  // A mouse event carries the modifier flags too, which lets the filter notice a release it never
  // saw.
  bool mouse(int32_t type) {
    HVInputEvent event;
    event.type = type;
    event.modifierFlags = flags();
    return application->sendEvent(event);
  }
  // What the sessions were sent, without focus changes.
  Journal sent() const {
    Journal out;
    // Also drops entries that begin with "v"; rfind from position 0 matches only at the start of
    // an entry.
    for (const std::string& e : journal)
      if (e.find(": focused") == std::string::npos && e.rfind("v", 0) != 0) out.push_back(e);
    return out;
  }

  ZSmartPtr<HVApplication> application{new HVApplication};
  std::set<uint32_t> held;
  // Affects only the flag in the events. What the events helper reports as Caps Lock is a separate
  // switch, f.events->capsLock.
  bool capsLock = false;
};

// Presses and releases one key per case and checks three things: whether the down passed on
// locally, whether the up did, and what the session was sent.
TEST(HVApplicationTest, KeyDecisionsByModeModifiersAndKey) {
  // Disables both sides, so the cases may hold either the left or the right command key.
  const std::set<std::string> noCommand = {"modifier_cmd", "modifier_cmd_right"};
  struct Case {
    const char* name;
    // 0 is the smart mode, 1 raw and 2 raw with shortcuts, as the case names say.
    int32_t mode;
    std::set<std::string> suppressed;
    std::vector<uint32_t> modifiers;
    uint32_t keyval;
    // Down and up are judged apart because they can differ: Shift+a with 0x61 mapped has its down
    // kept and its up passed on, with no key entry for either.
    bool passedDown;
    bool passedUp;
    // A "mapped?" entry means the session was asked whether it maps the key. In this table that
    // happens only with a modifier held and outside the remote windows mode.
    Journal expected;
    // Key symbols for which the fake session answers that they are mapped.
    std::set<uint16_t> mapped = {};
    // 1 in the remote windows cases, where a plain letter goes to the session even in the smart
    // mode and carries its character.
    int32_t windowMode = 0;
  } cases[] = {
      {"smart, plain letter", 0, {}, {}, 'a', true, true, {}},
      {"smart, control+c",
       0,
       {},
       {kControlL},
       'c',
       false,
       false,
       {"c1: mapped? 0x0063", "c1: key 0x0063 down", "c1: key 0x0063 up"}},
      {"smart, F5 with command disabled",
       0,
       noCommand,
       {kSuperL},
       0xFFC2,
       false,
       false,
       {"c1: mapped? 0xffc2", "c1: key 0xffc2 down", "c1: key 0xffc2 up"}},
      {"smart, tab with command disabled",
       0,
       noCommand,
       {kSuperL},
       0xFF09,
       false,
       false,
       {"c1: mapped? 0xff09", "c1: key 0xff09 down", "c1: key 0xff09 up"}},
      {"smart, page down with command disabled",
       0,
       noCommand,
       {kSuperR},
       0xFF56,
       false,
       false,
       {"c1: mapped? 0xff56", "c1: key 0xff56 down", "c1: key 0xff56 up"}},
      {"smart, plain delete",
       0,
       {},
       {},
       0xFFFF,
       false,
       false,
       {"c1: key 0xffff down", "c1: key 0xffff up"}},
      {"smart, home with command disabled",
       0,
       noCommand,
       {kSuperL},
       0xFF50,
       true,
       true,
       {"c1: mapped? 0xff50"}},
      {"smart, left arrow with command disabled",
       0,
       noCommand,
       {kSuperL},
       0xFF51,
       true,
       true,
       {"c1: mapped? 0xff51"}},
      {"smart, command+q with command disabled",
       0,
       noCommand,
       {kSuperL},
       'q',
       true,
       true,
       {"c1: mapped? 0x0071"}},
      {"smart, command+q with command remote",
       0,
       {},
       {kSuperL},
       'q',
       false,
       false,
       {"c1: mapped? 0x0071", "c1: key 0x0071 down", "c1: key 0x0071 up"}},
      {"smart, right command remote, left disabled",
       0,
       {"modifier_cmd"},
       {kSuperR},
       'q',
       false,
       false,
       {"c1: mapped? 0x0071", "c1: key 0x0071 down", "c1: key 0x0071 up"}},
      {"smart, shift+a unmapped", 0, {}, {kShiftL}, 'a', true, true, {"c1: mapped? 0x0061"}},
      {"smart, shift+a mapped", 0, {}, {kShiftL}, 'a', false, true, {"c1: mapped? 0x0061"}, {0x61}},
      {"smart, option+e", 0, {}, {kAltL}, 'e', true, true, {"c1: mapped? 0x0065"}},
      {"raw, plain letter",
       1,
       {},
       {},
       'a',
       false,
       false,
       {"c1: key 0x0061 down", "c1: key 0x0061 up"}},
      {"raw with shortcuts, command+q disabled",
       2,
       noCommand,
       {kSuperL},
       'q',
       false,
       false,
       {"c1: mapped? 0x0071", "c1: key 0x0071 down", "c1: key 0x0071 up"}},
      {"raw, euro sign",
       1,
       {},
       {},
       0x10020AC,
       false,
       false,
       {"c1: key 0x20ac down", "c1: key 0x20ac up"}},
      {"raw, key without key symbol", 1, {}, {}, 0x1008FF11, false, false, {}},
      // The input method gets it and types what it makes of it.
      {"smart, key without key symbol", 0, {}, {}, 0x1008FF11, true, true, {}},
      {"remote windows, letter",
       0,
       {},
       {},
       'a',
       false,
       false,
       {"c1: key 0x0061 'a' down", "c1: key 0x0061 'a' up"},
       {},
       1},
      {"remote windows, command+a", 0, noCommand, {kSuperL}, 'a', true, true, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterFixture f;
    FakeController* session = f.controller(0);
    session->mode = c.mode;
    session->suppressed = c.suppressed;
    session->mappedKeys = c.mapped;
    session->windowMode = c.windowMode;
    // The modifiers go down after the session is set up, since the suppressed set decides about
    // them too; their own reports are then cleared from the journal.
    for (uint32_t m : c.modifiers) f.press(m);
    f.journal.clear();
    // Only symbols below 0x80 are their own character here. Function keys, Delete and the euro
    // symbol are sent without text.
    const std::string characters =
        c.keyval < 0x80 ? std::string(1, static_cast<char>(c.keyval)) : "";
    EXPECT_EQ(f.key(true, c.keyval, characters), c.passedDown);
    EXPECT_EQ(f.key(false, c.keyval, characters), c.passedUp);
    // Compares the whole list in order, so an extra, missing or swapped entry fails the case.
    EXPECT_EQ(f.sent(), c.expected);
  }
}

// A German keyboard in the raw mode: Shift and AltGr reach the remote
// side as the symbols they make (an X server presses or lets go of its
// own modifiers to reach the symbol sent, so the bare key's symbol would
// undo them), and a key comes up as the symbol it went down as, even when
// its modifier was let go first.
TEST(HVApplicationTest, RawKeysSendWhatTheLayoutTypes) {
  // Each key that types has its own code, the same in its down and its up even when the symbol
  // changes between them.
  enum : uint32_t { kCodeA = 38, kCode7 = 16, kCodeE = 26, kCodeAltGr = 108, kCodeSpare = 8 };
  struct Step {
    bool down;
    uint32_t keyCode;  // 0: a modifier key of the record, by its key symbol
    uint32_t keyval;
    // The symbol without modifiers. The mapping question uses this one while the key sent uses
    // keyval: Shift+A asks about 0x61 and sends 0x41.
    uint32_t unmodified;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Journal expected;
  } cases[] = {
      {"Shift+A, Shift let go first",
       {{true, 0, kShiftL, kShiftL, ""},
        {true, kCodeA, 'A', 'a', "A"},
        {false, 0, kShiftL, kShiftL, ""},
        {false, kCodeA, 'a', 'a', "a"}},
       {"c1: modifier modifier_shift down", "c1: mapped? 0x0061", "c1: key 0x0041 down",
        "c1: modifier modifier_shift up", "c1: key 0x0041 up"}},
      {"Shift+7 is a slash",
       {{true, 0, kShiftL, kShiftL, ""},
        {true, kCode7, '/', '7', "/"},
        {false, kCode7, '/', '7', "/"},
        {false, 0, kShiftL, kShiftL, ""}},
       {"c1: modifier modifier_shift down", "c1: mapped? 0x0037", "c1: key 0x002f down",
        "c1: key 0x002f up",
        "c1: modifier modifier_shift up"}},
      {"AltGr+E is the euro sign",
       {{true, kCodeAltGr, kAltGr, kAltGr, ""},
        {true, kCodeE, 0x20AC, 'e', "\xE2\x82\xAC"},
        {false, kCodeE, 0x20AC, 'e', "\xE2\x82\xAC"},
        {false, kCodeAltGr, kAltGr, kAltGr, ""}},
       {"c1: key 0xfe03 down", "c1: key 0x20ac down", "c1: key 0x20ac up",
        "c1: key 0xfe03 up"}},
      {"a character without a key symbol goes as text",
       {{true, kCodeSpare, 0x1004E2D, 0x1004E2D, "\xE4\xB8\xAD"},
        {false, kCodeSpare, 0x1004E2D, 0x1004E2D, "\xE4\xB8\xAD"}},
       {"c1: text \xE4\xB8\xAD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterFixture f;
    f.controller(0)->mode = 1;
    for (const Step& s : c.steps) {
      // AltGr is given a key code on purpose: in the raw mode it travels as key 0xfe03, not as a
      // named modifier, and so is kept from the local program like a letter.
      const bool passed = s.keyCode == 0 ? f.key(s.down, s.keyval)
                                         : f.typed(s.down, s.keyCode, s.keyval, s.unmodified, s.text);
      // Modifier keys stay visible locally; every other key is the session's.
      EXPECT_EQ(passed, s.keyCode == 0);
    }
    // In the first case the release arrives as 0x61 but is sent as 0x41. The character sent as
    // text appears once, at its down, and its up sends nothing.
    EXPECT_EQ(f.sent(), c.expected);
  }
}

// A shortcut the smart mode sends as keys carries Shift too: Control+
// Shift+T goes as Control and the T it types, and comes up as T after
// Shift was let go.
TEST(HVApplicationTest, SmartShortcutsSendTheSymbolTheKeyTypes) {
  FilterFixture f;
  f.press(kControlL);
  f.press(kShiftL);
  // Removes the two modifier presses, leaving the shortcut itself and what follows.
  f.journal.clear();
  EXPECT_FALSE(f.typed(true, 28, 'T', 't', "T"));
  // The Shift release is both reported to the session and passed on locally.
  EXPECT_TRUE(f.release(kShiftL));
  EXPECT_FALSE(f.typed(false, 28, 't', 't', "t"));
  // The mapping is asked for 0x74, the bare t, while both key entries carry 0x54, the T of the
  // press.
  EXPECT_EQ(f.sent(), (Journal{"c1: mapped? 0x0074", "c1: key 0x0054 down",
                               "c1: modifier modifier_shift up", "c1: key 0x0054 up"}));
}

// In the smart mode a key whose character no key symbol names goes to
// the input method, which types it; nothing is dropped or logged as lost.
TEST(HVApplicationTest, SmartModeLeavesKeysWithoutKeySymbolsToTheInputMethod) {
  FilterFixture f;
  ZLogCapture capture;
  // Passing on both halves matters: the input method sees a complete key press.
  EXPECT_TRUE(f.typed(true, 8, 0x1004E2D, 0x1004E2D, "\xE4\xB8\xAD"));
  EXPECT_TRUE(f.typed(false, 8, 0x1004E2D, 0x1004E2D, "\xE4\xB8\xAD"));
  // A spare key whose binding the toolkit read after it was taken back.
  EXPECT_TRUE(f.typed(true, 8, 0xFFFFFF, 0, ""));
  EXPECT_EQ(f.sent(), Journal{});
  EXPECT_TRUE(capture.contains("key without a key symbol, left to the input method."));
  // The absence is checked over all captured lines, as a key left to the input method must not be
  // reported as lost too.
  for (const std::string& line : capture.lines())
    EXPECT_EQ(line.find("cannot convert"), std::string::npos) << line;
}

// Without focus there is no receiver, whether no session exists or two exist unfocused; both must
// leave the keys to the local program.
TEST(HVApplicationTest, KeysPassOnWithoutAFocusedSession) {
  for (int sessions : {0, 2}) {
    SCOPED_TRACE(sessions);
    FilterFixture f(sessions, -1);
    // The raw mode would take every one of these keys if a session had the focus, so the result
    // can only come from the missing focus.
    for (int i = 0; i < sessions; ++i) f.controller(i)->mode = 1;
    f.press(kControlL);
    EXPECT_TRUE(f.key(true, 'c'));
    EXPECT_TRUE(f.key(false, 'c'));
    EXPECT_EQ(f.sent(), Journal{});
  }
}

TEST(HVApplicationTest, CapsLockMakesTheCharactersCapitals) {
  FilterFixture f;
  // The journal shows characters in the remote windows mode, which makes the capital visible.
  f.controller(0)->windowMode = 1;
  f.capsLock = true;
  EXPECT_FALSE(f.key(true, 'a', "a"));
  // Only the character is raised to A; the key symbol stays 0x61.
  EXPECT_EQ(f.sent(), (Journal{"c1: key 0x0061 'A' down"}));
}

// Each change is reported under the name of the side that moved. The two-Shift cases are the hard
// ones, since the Shift flag stays the same while either key is held.
TEST(HVApplicationTest, ModifierChangesAreReportedByName) {
  struct Step {
    bool down;
    uint32_t keyval;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Journal expected;
  } cases[] = {
      {"right shift held, left pressed and released",
       {{true, kShiftR}, {true, kShiftL}, {false, kShiftL}},
       {"c1: modifier modifier_shift_right down", "c1: modifier modifier_shift down",
        "c1: modifier modifier_shift up"}},
      {"both shifts, right released first",
       {{true, kShiftL}, {true, kShiftR}, {false, kShiftR}, {false, kShiftL}},
       {"c1: modifier modifier_shift down", "c1: modifier modifier_shift_right down",
        "c1: modifier modifier_shift_right up", "c1: modifier modifier_shift up"}},
      {"control",
       {{true, kControlL}, {false, kControlL}},
       {"c1: modifier modifier_ctrl down", "c1: modifier modifier_ctrl up"}},
      {"right alt", {{true, kAltR}, {false, kAltR}},
       {"c1: modifier modifier_alt_right down", "c1: modifier modifier_alt_right up"}},
      // No modifier of the toolkit's state shows AltGr held.
      {"AltGr is no modifier", {{true, kAltGr}, {true, 'q'}, {false, 'q'}, {false, kAltGr}},
       {}},
      {"a held command repeats its press",
       {{true, kSuperL}, {true, kSuperL}, {false, kSuperL}},
       {"c1: modifier modifier_cmd down", "c1: modifier modifier_cmd up"}},
      {"right command",
       {{true, kSuperR}, {false, kSuperR}},
       {"c1: modifier modifier_cmd_right down", "c1: modifier modifier_cmd_right up"}},
      {"caps lock is no pair", {{true, kCapsLock}, {false, kCapsLock}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterFixture f;
    // Every step passes on locally, as reporting a modifier to the session does not take it from
    // the program.
    for (const Step& s : c.steps) EXPECT_TRUE(f.key(s.down, s.keyval));
    // A repeated command press is reported once, because the filter's state already has it down.
    EXPECT_EQ(f.sent(), c.expected);
  }
}

// Suppression keeps a disabled modifier from the session, but an active keyboard lock overrides
// it.
TEST(HVApplicationTest, SuppressedModifierStaysLocalUnlessTheKeyboardIsLocked) {
  FilterFixture f;
  f.controller(0)->suppressed = {"modifier_cmd"};
  ZLogCapture capture;
  f.press(kSuperL);
  f.release(kSuperL);
  EXPECT_EQ(f.sent(), Journal{});
  EXPECT_TRUE(capture.contains("suppressing local modifier."));
  // Only the lock changes here; the same key pair with the same suppressed set now reaches the
  // session.
  f.application->setKeyboardLockActive(true);
  f.press(kSuperL);
  f.release(kSuperL);
  EXPECT_EQ(f.sent(), (Journal{"c1: modifier modifier_cmd down", "c1: modifier modifier_cmd up"}));
}

// The session that saw the press is no longer focused at the release, so the release goes to all
// sessions. Sent to c2 alone, it would leave Control held down in c1.
TEST(HVApplicationTest, ModifierReleasedAfterTheFocusMovedIsReleasedEverywhere) {
  FilterFixture f(2, 0);
  f.press(kControlL);
  f.dispatcher->connectionFocused(f.controller(1));
  f.release(kControlL);
  // The caps entry for c2 comes from the focus change itself, between the press and the release.
  EXPECT_EQ(f.sent(), (Journal{"c1: modifier modifier_ctrl down", "c2: caps 000",
                               "c1: modifier modifier_ctrl up", "c2: modifier modifier_ctrl up"}));
}

TEST(HVApplicationTest, ModifiersReleasedWhileInactiveAreReleasedAtTheNextClick) {
  FilterFixture f(2, 0);
  f.press(kShiftL);
  f.press(kControlL);
  // Clears the presses, so the journal holds only what the click sets off.
  f.journal.clear();
  // The keys went up while another program had the keyboard.
  f.held.clear();
  ZLogCapture capture;
  // The click arrives with no modifier flags while the filter still has Shift and Control down;
  // that conflict starts the releases, and the click itself still passes on.
  EXPECT_TRUE(f.mouse(kHVEventLeftMouseDown));
  // Both sides of each modifier are released in both sessions, although only the left keys were
  // pressed: two modifiers, two sides and two sessions make eight entries.
  EXPECT_EQ(
      f.sent(),
      (Journal{"c1: modifier modifier_shift up", "c2: modifier modifier_shift up",
               "c1: modifier modifier_shift_right up", "c2: modifier modifier_shift_right up",
               "c1: modifier modifier_ctrl up", "c2: modifier modifier_ctrl up",
               "c1: modifier modifier_ctrl_right up", "c2: modifier modifier_ctrl_right up"}));
  EXPECT_TRUE(capture.contains("shift state conflict: 0 1 0, releasing."));
  EXPECT_TRUE(capture.contains("ctrl state conflict: 0 1 0, releasing."));
  EXPECT_FALSE(f.application->modifierState(HVApplication::kLeftShift));
  f.journal.clear();
  // The state now agrees with the flags, so the next event sends nothing.
  f.mouse(kHVEventLeftMouseUp);
  EXPECT_EQ(f.sent(), Journal{});
}

// The filter remembers keys that went down with Control. Without that the late release of c would
// look like a plain letter, stay local and leave c held on the remote side.
TEST(HVApplicationTest, KeyPressedWithControlSendsItsReleaseAfterControlWentUp) {
  FilterFixture f;
  f.press(kControlL);
  // Kept from the local program because Control is held.
  EXPECT_FALSE(f.press('c'));
  EXPECT_TRUE(f.release(kControlL));
  f.journal.clear();
  // Its down went to the remote side: so does its up.
  EXPECT_FALSE(f.release('c'));
  EXPECT_EQ(f.sent(), (Journal{"c1: key 0x0063 up"}));
  // The release also has to forget the key, or a later plain c would have its up sent without a
  // down.
  EXPECT_TRUE(f.application->keysPressedWithCtrlPressed().empty());
  f.journal.clear();
  // A key pressed and released without Control stays local.
  EXPECT_TRUE(f.press('c'));
  EXPECT_TRUE(f.release('c'));
  EXPECT_EQ(f.sent(), Journal{});
}

// The filter compares the helper's Caps Lock state with the last one it knew at each event, so a
// change is found even on a mouse move.
TEST(HVApplicationTest, CapsLockChangeIsReportedOnceAtTheNextEvent) {
  FilterFixture f(2, 1);
  ZLogCapture capture;
  // With Caps Lock off from the start, the first event reports nothing.
  f.mouse(kHVEventMouseMoved);
  EXPECT_EQ(f.sent(), Journal{});
  f.events->capsLock = true;
  f.mouse(kHVEventMouseMoved);
  f.mouse(kHVEventMouseMoved);
  f.key(true, 'a');
  // Three events follow the change and only the first reports it, to the focused session c2 alone.
  EXPECT_EQ(f.sent(), (Journal{"c2: caps 010"}));
  f.journal.clear();
  f.events->capsLock = false;
  f.mouse(kHVEventMouseMoved);
  // Switching off goes to both sessions, unlike switching on.
  EXPECT_EQ(f.sent(), (Journal{"c1: caps 000", "c2: caps 000"}));
  int lines = 0;
  for (const std::string& line : capture.lines())
    if (line.rfind("caps lock state changed to:", 0) == 0) ++lines;
  // One line for on and one for off, however many events came between.
  EXPECT_EQ(lines, 2);
}

TEST(HVApplicationTest, KeyboardLockSwitchesAndLogsOncePerChange) {
  FilterFixture f;
  ZLogCapture capture;
  f.application->setKeyboardLockActive(true);
  f.application->setKeyboardLockActive(true);
  EXPECT_TRUE(f.application->isKeyboardLockActive());
  f.application->setKeyboardLockActive(false);
  f.application->setKeyboardLockActive(false);
  // Comparing the complete log shows that setting the same value again neither switches nor logs.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"kbdLock activated.", "kbdLock deactivated."}));
}

TEST(HVApplicationTest, EventsHelperSwitchesTheSharedApplicationsLock) {
  ZSmartPtr<HVEventsHelper> helper;
  // The real helper, not the fixture's fake: it reaches the lock through the shared application
  // object.
  HVEventsHelper::instance(helper);
  ASSERT_TRUE(helper);
  EXPECT_STREQ(helper->className(), "HVEventsHelperMac");
  ZSmartPtr<HVApplication> application(new HVApplication);
  // Without an application object the helper does nothing.
  helper->activateKeyboardLock();
  // From here the helper has an application to act on; the call before this one had none and must
  // leave the lock off.
  HVApplication::setShared(application);
  helper->activateKeyboardLock();
  EXPECT_TRUE(application->isKeyboardLockActive());
  helper->deactivateKeyboardLock();
  EXPECT_FALSE(application->isKeyboardLockActive());
  // Withdrawn so that later tests do not find this test's application.
  HVApplication::setShared(nullptr);
  // No display in this test: no key is held.
  EXPECT_FALSE(helper->isCapsLockOn());
}

// Goes through all 16-bit key symbols, so a key wrongly added to the direct set fails the test
// just like a missing one.
TEST(HVApplicationTest, DirectKeys) {
  std::set<uint16_t> direct;
  // The counter is wider than the symbols because a 16-bit one could never exceed 0xFFFF and the
  // loop would not end.
  for (uint32_t k = 0; k <= 0xFFFF; ++k)
    if (HVApplication::isDirectKey(static_cast<uint16_t>(k)))
      direct.insert(static_cast<uint16_t>(k));
  // Tab, Page Down (0xFF56) and Delete (0xFFFF) are here, while Home (0xFF50) and the left arrow
  // (0xFF51) are not, which agrees with the smart mode cases above.
  std::set<uint16_t> expected = {0xFF09, 0xFF0B, 0xFF13, 0xFF14, 0xFF55, 0xFF56, 0xFF57,
                                 0xFF58, 0xFF61, 0xFF63, 0xFF6A, 0xFF7F, 0xFF8D, 0xFFFF};
  // The function keys F1 to F24, a run of 24 symbols with both ends included.
  for (uint16_t f = 0xFFBE; f <= 0xFFD5; ++f) expected.insert(f);
  EXPECT_EQ(direct, expected);
}

}  // namespace
