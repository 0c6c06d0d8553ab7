#include "app/shell/HVApplication.h"

#include <algorithm>

#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVEventsHelper.h"
#include "app/dispatch/HVViewer.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "ui/keys/HVKeysyms.h"

Z_CLASS_NAME_DEF(HVApplication);
Z_CLASS_NAME_DEF(MHVMultiWindowMouse);
Z_CLASS_NAME_DEF(MHVMultiWindowLocator);

namespace {

const char kTag[] = "App";

// The process's application object; it lives until the process ends.
HVApplication* gShared = nullptr;

const char* const kModifierNames[HVApplication::kModifierCount] = {
    "modifier_alt",       "modifier_shift",      "modifier_cmd",
    "modifier_ctrl",      "modifier_alt_right",  "modifier_shift_right",
    "modifier_cmd_right", "modifier_ctrl_right", "modifier_fn",
};

// The left and right keys of a pair, with their key codes and flag bit, in
// the order pairs are looked at.
struct Pair {
  const char* label;
  int left;
  int right;
  uint16_t leftCode;
  uint16_t rightCode;
  uint64_t flag;
};
constexpr Pair kPairs[] = {
    {"alt", HVApplication::kLeftOption, HVApplication::kRightOption, kHVKeyCodeLeftOption,
     kHVKeyCodeRightOption, kHVEventFlagOption},
    {"shift", HVApplication::kLeftShift, HVApplication::kRightShift, kHVKeyCodeLeftShift,
     kHVKeyCodeRightShift, kHVEventFlagShift},
    {"cmd", HVApplication::kLeftCommand, HVApplication::kRightCommand, kHVKeyCodeLeftCommand,
     kHVKeyCodeRightCommand, kHVEventFlagCommand},
    {"ctrl", HVApplication::kLeftControl, HVApplication::kRightControl, kHVKeyCodeLeftControl,
     kHVKeyCodeRightControl, kHVEventFlagControl},
};

// The modifier keys by their X key symbols; the Super keys stand for
// Command. AltGr and Meta are left out: the toolkit's modifier state shows
// neither as Option or Command, so a record of them held would be taken
// for a missed release at the next key. AltGr goes to the session as a key
// in the raw modes and types its characters locally in the Smart mode.
struct ModifierKey {
  uint32_t keysym;
  uint16_t code;
};
constexpr ModifierKey kModifierKeys[] = {
    {0xFFE1, kHVKeyCodeLeftShift},   {0xFFE2, kHVKeyCodeRightShift},
    {0xFFE3, kHVKeyCodeLeftControl}, {0xFFE4, kHVKeyCodeRightControl},
    {0xFFE5, kHVKeyCodeCapsLock},    {0xFFE9, kHVKeyCodeLeftOption},
    {0xFFEA, kHVKeyCodeRightOption}, {0xFFEB, kHVKeyCodeLeftCommand},
    {0xFFEC, kHVKeyCodeRightCommand},
};

// The toolkit's key symbols of Unicode characters.
constexpr uint32_t kUnicodeKeyvalBase = 0x01000000;
constexpr uint32_t kUnicodeKeyvalEnd = 0x01110000;

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

}  // namespace

HVApplication::HVApplication() {
  // A pen until a proximity event says otherwise.
  m_lastProximityEvent.m_flags = 0;
  m_lastProximityEvent.m_pointerType = 1;
}

HVApplication::~HVApplication() {
  detachWindows();
  if (gShared == this) gShared = nullptr;
}

void HVApplication::shared(ZSmartPtr<HVApplication>& out) {
  ZAssertMainThread();
  out = gShared;
}

void HVApplication::setShared(HVApplication* application) {
  ZAssertMainThread();
  gShared = application;
}

const char* HVApplication::modifierName(int index) {
  ZAssertMainThread();
  return index >= 0 && index < kModifierCount ? kModifierNames[index] : nullptr;
}

void HVApplication::setDispatcher(HVDispatcher* dispatcher) {
  ZAssertMainThread();
  m_dispatcher = dispatcher;
}

void HVApplication::setEventsHelper(HVEventsHelper* helper) {
  ZAssertMainThread();
  m_eventsHelper = helper;
}

void HVApplication::setWindowLocator(MHVMultiWindowLocator* locator) {
  ZAssertMainThread();
  m_windowLocator = locator;
}

HVDispatcher* HVApplication::dispatcher() {
  if (!m_dispatcher) HVDispatcher::instance(m_dispatcher);
  return m_dispatcher;
}

HVEventsHelper* HVApplication::eventsHelper() {
  if (!m_eventsHelper) HVEventsHelper::instance(m_eventsHelper);
  return m_eventsHelper;
}

bool HVApplication::sendEvent(const HVInputEvent& original) {
  ZAssertMainThread();
  checkCapsLockState();
  handleMWMouse(original);
  HVInputEvent flagsChanged;
  const bool isModifierKey = modifierKeyAsFlagsChanged(original, flagsChanged);
  const HVInputEvent& event = isModifierKey ? flagsChanged : original;
  if (event.type >= kHVEventLeftMouseDown && event.type <= kHVEventKeyUp)
    validateModifiersState(event.modifierFlags);
  if (event.type == kHVEventKeyDown || event.type == kHVEventKeyUp) return handleKey(event);
  // Key code 0 here is a held modifier's repeated press: nothing changed.
  if (event.type == kHVEventFlagsChanged && event.keyCode != 0)
    processFlagsChangedEvent(static_cast<uint16_t>(event.keyCode), event.modifierFlags);
  if (event.type == kHVEventTabletProximity) proximityEventWithEvent(event);
  return true;
}

bool HVApplication::modifierKeyAsFlagsChanged(const HVInputEvent& event, HVInputEvent& out) const {
  if (event.type != kHVEventKeyDown && event.type != kHVEventKeyUp) return false;
  const uint32_t keysym = event.unmodifiedKeyval ? event.unmodifiedKeyval : event.keyval;
  const ModifierKey* key = std::find_if(std::begin(kModifierKeys), std::end(kModifierKeys),
                                        [&](const ModifierKey& k) { return k.keysym == keysym; });
  if (key == std::end(kModifierKeys)) return false;
  const bool down = event.type == kHVEventKeyDown;
  out = event;
  out.type = kHVEventFlagsChanged;
  out.keyCode = key->code;
  // The toolkit reports the modifiers as they were before the key: the
  // pair's flag afterwards is this key's new state or the other side's.
  for (const Pair& pair : kPairs) {
    const bool isLeft = key->code == pair.leftCode;
    if (!isLeft && key->code != pair.rightCode) continue;
    const int self = isLeft ? pair.left : pair.right;
    const int other = isLeft ? pair.right : pair.left;
    // Held keys repeat their presses; a modifier's record changes once.
    if (down && m_modifiersState[self]) {
      out.keyCode = 0;
      return true;
    }
    if (down || m_modifiersState[other])
      out.modifierFlags |= pair.flag;
    else
      out.modifierFlags &= ~pair.flag;
  }
  return true;
}

int32_t HVApplication::keysymOf(const HVInputEvent& event) {
  const uint32_t keyval = event.unmodifiedKeyval ? event.unmodifiedKeyval : event.keyval;
  if (keyval == 0) return -1;
  if (keyval <= 0xFFFF) return static_cast<int32_t>(keyval);
  if (keyval >= kUnicodeKeyvalBase && keyval < kUnicodeKeyvalEnd)
    return unicodeToKeysym(keyval - kUnicodeKeyvalBase);
  return -1;
}

int32_t HVApplication::typedKeysymOf(const HVInputEvent& event) {
  if (event.keyval == 0) return -1;
  if (event.keyval <= 0xFFFF) return static_cast<int32_t>(event.keyval);
  if (event.keyval >= kUnicodeKeyvalBase && event.keyval < kUnicodeKeyvalEnd)
    return unicodeToKeysym(event.keyval - kUnicodeKeyvalBase);
  return -1;
}

void HVApplication::sendTypedKey(HVDispatcher* dispatcher, const HVInputEvent& event) {
  const bool down = event.type == kHVEventKeyDown;
  if (!down) {
    if (auto pressed = m_keysDown.find(event.keyCode); pressed != m_keysDown.end()) {
      const uint16_t keysym = pressed->second;
      m_keysDown.erase(pressed);
      dispatcher->sendXKeysym(HVKeyEvent{keysym, nullptr, false, false});
      return;
    }
  }
  // What the key types, Shift and AltGr applied: an X server presses or
  // releases modifiers itself to reach the symbol it is sent, so the
  // symbol of the bare key would undo the ones held (Control+Shift+T
  // would arrive as Control+T).
  int32_t keysym = typedKeysymOf(event);
  if (keysym < 0 && event.typedCharacters.empty()) keysym = keysymOf(event);
  if (keysym >= 0) {
    if (down) m_keysDown[event.keyCode] = static_cast<uint16_t>(keysym);
    dispatcher->sendXKeysym(HVKeyEvent{static_cast<uint16_t>(keysym), nullptr, down, false});
    return;
  }
  if (!down) return;
  if (event.typedCharacters.empty()) {
    zLog(kTag, this, 3, "key without a key symbol or text, not sent.");
    return;
  }
  zLog(kTag, this, 3, "key without a key symbol, send its text.");
  ZSmartPtr<ZString> typed;
  ZString::stringWithUTF8String(typed, event.typedCharacters.c_str());
  if (typed) dispatcher->sendUnicodeString(typed);
}

bool HVApplication::handleKey(const HVInputEvent& event) {
  const bool down = event.type == kHVEventKeyDown;
  HVDispatcher* dispatcher = this->dispatcher();
  ZSmartPtr<HVViewer> viewer;
  if (dispatcher) dispatcher->focusedViewer(viewer);
  ZSmartPtr<ZString> characters;
  if (!event.characters.empty()) {
    ZString::stringWithUTF8String(characters, event.characters.c_str());
    if ((event.modifierFlags & kHVEventFlagCapsLock) && characters) {
      ZSmartPtr<ZString> upper;
      characters->uppercaseString(upper);
      characters = upper;
    }
  }
  const bool shift = m_modifiersState[kLeftShift] || m_modifiersState[kRightShift];
  const bool option = m_modifiersState[kLeftOption] || m_modifiersState[kRightOption];
  const bool control = m_modifiersState[kLeftControl] || m_modifiersState[kRightControl];
  const bool command = m_modifiersState[kLeftCommand] || m_modifiersState[kRightCommand];
  const auto suppressed = [&](const char* name) {
    return dispatcher && dispatcher->focusedModifierIsSuppressed(text(name));
  };
  const bool commandIsRemote =
      (m_modifiersState[kLeftCommand] && !suppressed("modifier_cmd")) ||
      (m_modifiersState[kRightCommand] && !suppressed("modifier_cmd_right"));

  const int32_t converted = keysymOf(event);
  const auto keysym = static_cast<uint16_t>(converted);
  // Key symbols would spell out what the user types.
  zLog(kTag, this, 3, "%s: keyCode <REDACTED> -> xKeysym <REDACTED>.", down ? "down" : "up");
  if (!dispatcher) return true;

  if (dispatcher->focusedWindowOperationsMode() != 0) {
    // Local shortcuts keep working over remote application windows.
    if (command) return true;
    if (converted < 0)
      sendTypedKey(dispatcher, event);
    else
      dispatcher->sendXKeysym(HVKeyEvent{keysym, characters, down, false});
    return false;
  }
  if (!viewer) return true;
  if (converted >= 0 && down && (shift || option || command || control)) {
    zLog(kTag, this, 3, "modified key event, check if mapped.");
    if (dispatcher->sendMappedKey(keysym) != 0) return false;
  }
  if (dispatcher->focusedKeyboardModeIsRaw()) {
    zLog(kTag, this, 3, "raw keyboard mode, %s, send keysym.",
         m_isKeyboardLockActive ? "locked" : "unlocked");
    sendTypedKey(dispatcher, event);
    return false;
  }
  if (converted < 0) {
    // A character no key of the layout has (a spare key lent by a tool,
    // a key of an input method): the input method types it as text.
    zLog(kTag, this, 3, "key without a key symbol, left to the input method.");
    return true;
  }

  auto& sentWithCtrlList = m_keysPressedWithCtrlPressed;
  const bool sentWithCtrl =
      std::find(sentWithCtrlList.begin(), sentWithCtrlList.end(), keysym) != sentWithCtrlList.end();
  if (!down)
    sentWithCtrlList.erase(std::remove(sentWithCtrlList.begin(), sentWithCtrlList.end(), keysym),
                           sentWithCtrlList.end());
  if (isDirectKey(keysym)) {
    zLog(kTag, this, 3, "direct key, send keysym.");
    sendTypedKey(dispatcher, event);
    return false;
  }
  if (control && !command) {
    zLog(kTag, this, 3, "ctrl pressed, send keysym.");
    sendTypedKey(dispatcher, event);
    sentWithCtrlList.push_back(keysym);
    return false;
  }
  if (commandIsRemote) {
    zLog(kTag, this, 3, "remote modifier pressed, send keysym.");
    sendTypedKey(dispatcher, event);
    return false;
  }
  if (!down && sentWithCtrl) {
    // Its down went to the remote side with Control; so does its up.
    zLog(kTag, this, 3, "button, previously pressed with ctrl released, send keysym.");
    sendTypedKey(dispatcher, event);
    return false;
  }
  // Local: menu shortcuts work, and typed text reaches the session's view,
  // which sends it as text.
  return true;
}

void HVApplication::processFlagsChangedEvent(uint16_t keyCode, uint64_t flags) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "flagsChanged keyCode 0x%04x, modifiers 0x%llx.", keyCode,
       static_cast<unsigned long long>(flags));
  if (keyCode < kHVKeyCodeRightCommand || keyCode > kHVKeyCodeFunction) {
    if (keyCode != 0) {
      zLog(kTag, this, 2, "unknown modifier, VK 0x%x.", keyCode);
      return;
    }
    zLog(kTag, this, 3, "after-cmd-tab case.");
  }
  for (const Pair& pair : kPairs) {
    const bool isLeft = keyCode == pair.leftCode;
    const bool isRight = keyCode == pair.rightCode;
    if (!isLeft && !isRight) continue;
    const bool left = m_modifiersState[pair.left];
    const bool right = m_modifiersState[pair.right];
    const bool mask = (flags & pair.flag) != 0;
    bool newLeft = false;
    bool newRight = false;
    if (!left && !right) {
      newLeft = isLeft && mask;
      newRight = isRight && mask;
    } else if (mask) {
      // The flag staying set after one side changed means the other side
      // is held.
      newLeft = isLeft ? !left : true;
      newRight = isRight ? !right : true;
    }
    if (newLeft != left) {
      m_modifiersState[pair.left] = newLeft;
      reportModifier(pair.left);
    }
    if (newRight != right) {
      m_modifiersState[pair.right] = newRight;
      reportModifier(pair.right);
    }
  }
  const bool function = (flags & kHVEventFlagFunction) != 0;
  if (function != m_modifiersState[kFunction]) {
    m_modifiersState[kFunction] = function;
    reportModifier(kFunction);
  }
}

void HVApplication::reportModifier(int index) {
  modifierStateChanged(text(kModifierNames[index]), m_modifiersState[index]);
}

void HVApplication::validateModifiersState(uint64_t flags) {
  ZAssertMainThread();
  for (const Pair& pair : kPairs) {
    const bool flag = (flags & pair.flag) != 0;
    const bool left = m_modifiersState[pair.left];
    const bool right = m_modifiersState[pair.right];
    if (flag == (left || right)) continue;
    zLog(kTag, this, 3, "%s state conflict: %d %d %d, releasing.", pair.label, flag, left, right);
    m_modifiersState[pair.left] = false;
    m_modifiersState[pair.right] = false;
    // Straight to the dispatcher: a release is never suppressed.
    if (HVDispatcher* dispatcher = this->dispatcher()) {
      dispatcher->modifierStateChanged(text(kModifierNames[pair.left]), false);
      dispatcher->modifierStateChanged(text(kModifierNames[pair.right]), false);
    }
  }
}

void HVApplication::modifierStateChanged(ZString* name, bool pressed) {
  ZAssertMainThread();
  HVDispatcher* dispatcher = this->dispatcher();
  if (!dispatcher) return;
  if (!m_isKeyboardLockActive && dispatcher->focusedModifierIsSuppressed(name)) {
    zLog(kTag, this, 3, "suppressing local modifier.");
    return;
  }
  dispatcher->modifierStateChanged(name, pressed);
}

void HVApplication::checkCapsLockState() {
  ZAssertMainThread();
  HVEventsHelper* helper = eventsHelper();
  const uint64_t flags = helper && helper->isCapsLockOn() ? kHVEventFlagCapsLock : 0;
  if ((flags & kHVEventFlagCapsLock) == (m_oldFlags & kHVEventFlagCapsLock)) return;
  m_oldFlags = flags;
  const bool on = (flags & kHVEventFlagCapsLock) != 0;
  zLog(kTag, this, 3, "caps lock state changed to: %d", on);
  if (HVDispatcher* dispatcher = this->dispatcher())
    dispatcher->capsLockStateChanged(false, on, false);
}

bool HVApplication::isDirectKey(uint16_t keysym) {
  ZAssertMainThread();
  switch (keysym) {
    case 0xFF09:  // Tab
    case 0xFF0B:  // Clear
    case 0xFF13:  // Pause
    case 0xFF14:  // Scroll Lock
    case 0xFF55:  // Page Up
    case 0xFF56:  // Page Down
    case 0xFF57:  // End
    case 0xFF58:  // Begin
    case 0xFF61:  // Print
    case 0xFF63:  // Insert
    case 0xFF6A:  // Help
    case 0xFF7F:  // Num Lock
    case 0xFF8D:  // keypad Enter
    case 0xFFFF:  // Delete
      return true;
    default: return keysym >= 0xFFBE && keysym <= 0xFFD5;  // F1 to F24
  }
}

void HVApplication::setKeyboardLockActive(bool active) {
  ZAssertMainThread();
  if (active == m_isKeyboardLockActive) return;
  m_isKeyboardLockActive = active;
  zLog(kTag, this, 3, active ? "kbdLock activated." : "kbdLock deactivated.");
  applyKeyboardLock(active);
}
