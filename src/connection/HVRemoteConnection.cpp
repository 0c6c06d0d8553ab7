/*
 * Does the work that remote connections share whatever their protocol, and leaves the sending to
 * the sendKeyEvent, sendXKeysym and sendPointerEvent that each protocol supplies. create picks an
 * implementation from the class registry and runs init, which fills in the settings, connector,
 * reporter and idle limit. Modifier changes edit a list of held names; syncModifiers then compares
 * it with the list of keysyms already sent down and sends the difference, while chords consult
 * that second list to leave held keys alone. One recursive mutex guards the shared state and stays
 * held during key and pointer sends made from here.
 */
#include "connection/HVRemoteConnection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "connection/HVConnInfoGS.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/HVRemoteConnector.h"
#include "connection/MHVHyperConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/ZStream.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSocket.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "ui/keys/HVKeymap.h"
#include "ui/keys/HVPCKeyTables.h"

Z_CLASS_NAME_DEF(HVRemoteConnection);
Z_CLASS_NAME_DEF(HVConnInfoGS);

namespace {

const char kTag[] = "HVRemoteConn";
constexpr uint32_t kCapsLock = 0xFFE5;
constexpr int64_t kMicrosPerSecond = 1000000;

// HVP sessions report through their own control channel, so only the other
// protocols get a reporter.
void firstConnectionReporter(ZSmartPtr<HVConnInfoGS> &out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // Having no reporter registered is a normal case: out stays null and the connection runs without
  // reports.
  if (!registry ||
      registry->implementationCount(ZClassFactory::kCompareAddress, HVConnInfoGS::kClassName) == 0)
    return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, HVConnInfoGS::kClassName,
                                 0);
  if (HVConnInfoGS *reporter = zCast<HVConnInfoGS>(object.get())) out = reporter;
}

}  // namespace

// Asks the registered implementations in registry order, and the first to accept the settings
// wins. Each candidate is constructed just to be asked, so constructors also run for objects that
// are dropped at once. out is null when args is null or nobody accepts.
void HVRemoteConnection::create(ZSmartPtr<HVRemoteConnection> &out,
                                HVRemoteConnectionInitArgs *args) {
  out = nullptr;
  if (!args) return;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  const uint64_t count = registry->implementationCount(ZClassFactory::kCompareAddress, kClassName);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, i);
    ZSmartPtr<HVRemoteConnection> connection = object.cast<HVRemoteConnection>();
    if (connection && connection->canHandleSettings(args->settings)) {
      // init runs only on the chosen object. canHandleSettings and the destructor must therefore
      // work on one that was constructed but never initialised.
      connection->init(args);
      out = connection;
      return;
    }
  }
  zLog(kTag, nullptr, 2, "no connection accepts the settings");
}

HVRemoteConnection::HVRemoteConnection() {
  // Recursive because locked methods call each other: isAnyModifierPressed calls
  // isModifierPressed, and sendKeyChord calls itself. A plain mutex would deadlock on its own
  // thread.
  initRecursiveMutex(&m_mutex);
  // Both lists exist from here on and are replaced, never set to null, so the loops over them need
  // no null check.
  ZMutableArray::create(m_pressedModifiers);
  ZMutableArray::create(m_sentModifierKeys);
  HVKeymap::shared(m_keymap);
  // Idle time counts from construction until noteActivity first moves it.
  m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
}

HVRemoteConnection::~HVRemoteConnection() {
  // Cleared by hand because member destructors run after this body, when the mutex is already
  // destroyed.
  m_connectionReport = nullptr;
  m_connector = nullptr;
  m_delegate = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void HVRemoteConnection::init(HVRemoteConnectionInitArgs *args) {
  ZLockGuard guard(&m_mutex);
  m_options = args->options;
  m_settings = nullptr;
  if (args->settings) {
    // The connection works on its own copy, so later edits to the caller's record do not reach it.
    // The connector below is given this copy too, which is why the copy has to come first.
    ZSmartPtr<ZObject> copy;
    args->settings->copy(copy);
    m_settings = copy.cast<RFBServerSettings>();
  }
  m_spareObject1 = args->reserved1;
  m_sshTunnelSettings = args->sshTunnelSettings;
  m_gatewaySettings = args->gatewaySettings;
  m_hostAliases = args->hostAliases;
  m_spareObject2 = args->reserved2;
  HVRemoteConnector::create(m_connector, m_settings, m_sshTunnelSettings, m_hostAliases, m_options);
  m_connectionReport = nullptr;
  if (!(m_options & kHVOptionNoConnectionReport) && m_settings) {
    ZSmartPtr<ZString> type;
    m_settings->connectionType(type);
    if (!hvIsText(type, "connectionTypeHVP")) firstConnectionReporter(m_connectionReport);
  }
  // Whole seconds only; a fraction or a negative time-out means none.
  const double seconds = std::trunc(args->viewerAutocloseTimeout);
  // Stored in microseconds: 90.7 is cut to 90 and becomes 90,000,000, while 0.9 is cut to 0 and
  // means no limit. The bound of 1e12 keeps the product under 1e18, within int64_t, and a NaN
  // fails the comparisons and gives 0.
  m_idleLimit =
      seconds > 0 && seconds < 1e12 ? static_cast<int64_t>(seconds) * kMicrosPerSecond : 0;
}

// For the protocol classes to call, as InertConnection does from cancel. It does not take m_mutex.
// An event list added to the class must be added here as well, or its entries outlive the call.
void HVRemoteConnection::clearEventLists() {
  m_errorList.removeAll();
  m_authenticationList.removeAll();
  m_framebufferProgressList.removeAll();
  m_framebufferValidatedList.removeAll();
  m_desktopResizedList.removeAll();
  m_pointerMovedList.removeAll();
  m_cursorChangedList.removeAll();
  m_cursorStateList.removeAll();
  m_settingsChangedList.removeAll();
  m_bellList.removeAll();
  m_reconnectingList.removeAll();
  m_reconnectFinishedList.removeAll();
  m_fileClientReadyList.removeAll();
}

void HVRemoteConnection::setDelegate(MHVPRenderer *renderer) {
  ZLockGuard guard(&m_mutex);
  m_delegate = renderer;
}

void HVRemoteConnection::delegate(ZSmartPtr<MHVPRenderer> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_delegate;
}

ZResult HVRemoteConnection::sendPointerMove(uint32_t buttons, int64_t x, int64_t y) {
  return sendPointerEvent(buttons, x, y, true);
}

// Tells whether a keysym is among those syncModifiers last recorded as down. Takes no lock, so
// callers must hold m_mutex.
bool HVRemoteConnection::isSentModifier(uint32_t keysym) {
  for (uint64_t i = 0; i < m_sentModifierKeys->count(); ++i) {
    auto *number = zCast<ZNumber>(m_sentModifierKeys->objectAtIndexUnretained(i));
    if (number && static_cast<uint32_t>(number->intValue()) == keysym) return true;
  }
  return false;
}

// Works in two ways. With willSendUp the caller reports both halves of the key press, so down is
// passed straight on and the remembered state is left alone. Otherwise only active counts: a
// change from the remembered state sends a full press and release, and a repeat of the same state
// sends nothing.
ZResult HVRemoteConnection::changeCapsLockState(bool down, bool active, bool willSendUp) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "changeCapsLockState down %d active %d willsendup %d", down, active,
       willSendUp);
  if (willSendUp) return sendKeyEvent(kCapsLock, down);
  if (active == m_capsLockActive) return kZResultOK;
  m_capsLockActive = active;
  ZResult result = sendKeyEvent(kCapsLock, true);
  if (result.failed()) return result;
  return sendKeyEvent(kCapsLock, false);
}

// Moves the pointer, with no button down, to the middle of one screen edge. On a 1920 by 1080
// desktop, top is (960, 0), left is (0, 540), right is (1919, 540) and bottom is (960, 1079).
// Fails without a delegate, since the size comes from it.
ZResult HVRemoteConnection::dockBounce(int32_t edge) {
  ZLockGuard guard(&m_mutex);
  if (!m_delegate) return kZResultFail;
  const HVDesktopRect rect = m_delegate->desktopRect();
  const int64_t w = rect.width;
  const int64_t h = rect.height;
  switch (edge) {
    case 0:
      zLog(kTag, this, 3, "dock bounce top");
      return sendPointerMove(0, w / 2, 0);
    case 1:
      zLog(kTag, this, 3, "dock bounce left");
      return sendPointerMove(0, 0, h / 2);
    case 3: {
      zLog(kTag, this, 3, "dock bounce bottom");
      // Down, up a pixel, down again: some docks wait for a second touch.
      for (int64_t y : {h - 1, h - 2, h - 1}) {
        ZResult result = sendPointerMove(0, w / 2, y);
        if (result.failed()) return result;
      }
      return kZResultOK;
    }
    // Any edge value other than 0, 1 and 3 counts as right.
    default:
      zLog(kTag, this, 3, "dock bounce right");
      return sendPointerMove(0, w - 1, h / 2);
  }
}

// The base cannot scale the server's screen, so both calls report failure.
ZResult HVRemoteConnection::setServerScale(int32_t, double) { return kZResultFail; }
ZResult HVRemoteConnection::resetServerScale() { return kZResultFail; }

void HVRemoteConnection::cursorImage(ZSmartPtr<ZObject> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_cursorImage;
}

// Both coordinates are read under one lock, so the pair belongs together.
void HVRemoteConnection::pointerPosition(int64_t &x, int64_t &y) {
  ZLockGuard guard(&m_mutex);
  x = m_pointerX;
  y = m_pointerY;
}

void HVRemoteConnection::cursorHotSpot(int64_t &x, int64_t &y) {
  ZLockGuard guard(&m_mutex);
  x = m_cursorHotSpotX;
  y = m_cursorHotSpotY;
}

// Walks the keysyms actually sent rather than the held names, so it releases the right keys even
// if the modifier map has changed since. One failed send does not stop the rest.
void HVRemoteConnection::releaseAllModifiers() {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "releasing all modifiers.");
  for (uint64_t i = 0; i < m_sentModifierKeys->count(); ++i) {
    auto *number = zCast<ZNumber>(m_sentModifierKeys->objectAtIndexUnretained(i));
    if (!number) continue;
    zLog(kTag, this, 3, "releasing modifier %d", number->intValue());
    ignoreResult(sendKeyEvent(static_cast<uint32_t>(number->intValue()), false),
                 "a send that fails closes the session, reported on the read side");
  }
  // The held names must go as well as the sent keys; otherwise the next syncModifiers would press
  // them all again.
  ZMutableArray::create(m_pressedModifiers);
  ZMutableArray::create(m_sentModifierKeys);
}

// Hands out a fresh array, so the caller can keep or change it without touching the held list.
void HVRemoteConnection::pressedKeyModifiers(ZSmartPtr<ZArray> &out) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZMutableArray> copy;
  ZMutableArray::create(copy);
  copy->addObjectsFromArray(m_pressedModifiers);
  out = copy.get();
}

void HVRemoteConnection::connectionStatistics(ZSmartPtr<ZDictionary> &out, double) {
  out = nullptr;
}

// Ranges include both ends, and a single key has first equal to last. 0xFF52 lies in 0xFF50 to
// 0xFF58 and gives true; kCapsLock, 0xFFE5, lies in none and gives false.
bool HVRemoteConnection::isFunctionKeysym(uint32_t keysym) {
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  static constexpr Range kRanges[] = {
      {0x0020, 0x0020}, {0xFF08, 0xFF09}, {0xFF0D, 0xFF0D}, {0xFF13, 0xFF14}, {0xFF1B, 0xFF1B},
      {0xFF50, 0xFF58}, {0xFF61, 0xFF61}, {0xFF63, 0xFF63}, {0xFF6A, 0xFF6A}, {0xFF7F, 0xFF7F},
      {0xFF8D, 0xFF8D}, {0xFFBE, 0xFFD5}, {0xFFFF, 0xFFFF},
  };
  for (const Range &range : kRanges)
    if (keysym >= range.first && keysym <= range.last) return true;
  return false;
}

// Presses the numbers in order and releases them in reverse. A nested array is a whole chord of
// its own, pressed and released at its place while earlier outer keys stay down: [A, [B, C], D]
// sends A, B, C down, C, B up, D down, then D, A up.
ZResult HVRemoteConnection::sendKeyChord(ZArray *chord) {
  ZLockGuard guard(&m_mutex);
  if (!chord || chord->count() == 0) return kZResultFail;
  ZResult result = kZResultOK;
  for (uint64_t i = 0; i < chord->count(); ++i) {
    ZObject *element = chord->objectAtIndexUnretained(i);
    if (auto *number = zCast<ZNumber>(element)) {
      const uint32_t keysym = static_cast<uint32_t>(number->intValue());
      // A modifier the user already holds is neither pressed here nor released below, so it is
      // still down after the chord.
      if (isSentModifier(keysym)) continue;
      result = sendKeyEvent(keysym, true);
      if (result.failed()) return result;
    } else if (auto *nested = zCast<ZArray>(element)) {
      result = sendKeyChord(nested);
    } else {
      // Not a key: noted, but the keys already down must still come up.
      result = kZResultFail;
    }
  }
  // The test comes before the decrement, so the unsigned index stops at 0 instead of wrapping
  // round.
  for (uint64_t i = chord->count(); i-- > 0;) {
    auto *number = zCast<ZNumber>(chord->objectAtIndexUnretained(i));
    if (!number) continue;
    const uint32_t keysym = static_cast<uint32_t>(number->intValue());
    if (isSentModifier(keysym)) continue;
    result = sendKeyEvent(keysym, false);
    if (result.failed()) break;
  }
  return result;
}

// Takes the first keysym the keymap lists for the name, in its Windows or other form as the
// protocol asks. Returns -1 without a keymap, a name or a match; the 64-bit result keeps that
// apart from any 32-bit keysym. Callers hold m_mutex.
int64_t HVRemoteConnection::modifierKeysym(ZString *name) {
  if (!m_keymap || !name) return -1;
  ZSmartPtr<ZArray> keys;
  m_keymap->keysymsForName(keys, name, usesWindowsKeymap());
  auto *first = keys && keys->count() > 0 ? zCast<ZNumber>(keys->objectAtIndexUnretained(0))
                                          : nullptr;
  return first ? static_cast<int64_t>(first->unsignedIntValue()) : -1;
}

// Brings the remote modifiers in line with the held names. All names are resolved before anything
// is sent, so one unknown name fails the call with no key moved. If Ctrl is down and the names are
// now Ctrl and Alt, only Alt down is sent; if the names then shrink to Alt, only Ctrl up is sent.
ZResult HVRemoteConnection::syncModifiers() {
  ZLockGuard guard(&m_mutex);
  std::vector<uint32_t> desired;
  for (uint64_t i = 0; i < m_pressedModifiers->count(); ++i) {
    ZSmartPtr<ZString> name(zCast<ZString>(m_pressedModifiers->objectAtIndexUnretained(i)));
    ZSmartPtr<ZString> mapped;
    // The map is applied once and its result is not looked up again, so a profile can swap two
    // modifiers without going round in a circle.
    if (m_modifierMap && name && m_modifierMap->objectForKeyAs(mapped, name)) {
      logMessage(kTag, this, 3, "mapped [%N] -> [%N].", name.get(), mapped.get());
      name = mapped;
      // The profile keeps this key on the local computer.
      if (hvIsText(name, "modifier_null")) continue;
    }
    const int64_t keysym = modifierKeysym(name);
    if (keysym < 0) {
      logMessage(kTag, this, 2, "no key for modifier [%N]", name.get());
      return kZResultFail;
    }
    // Two names can lead to the same keysym. It is pressed once and stays down until the last of
    // those names is let go.
    if (std::find(desired.begin(), desired.end(), keysym) == desired.end())
      desired.push_back(static_cast<uint32_t>(keysym));
  }
  // New keys go down before old ones come up, so a change from one modifier to another leaves no
  // moment with neither held.
  for (uint32_t keysym : desired) {
    if (isSentModifier(keysym)) continue;
    ZResult result = sendKeyEvent(keysym, true);
    if (result.failed()) return result;
  }
  for (uint64_t i = 0; i < m_sentModifierKeys->count(); ++i) {
    auto *number = zCast<ZNumber>(m_sentModifierKeys->objectAtIndexUnretained(i));
    if (!number) continue;
    const uint32_t keysym = number->unsignedIntValue();
    if (std::find(desired.begin(), desired.end(), keysym) != desired.end()) continue;
    ZResult result = sendKeyEvent(keysym, false);
    if (result.failed()) return result;
  }
  // Reached only when the sends above have succeeded; a failed one returns earlier and leaves the
  // previous list in place.
  ZSmartPtr<ZMutableArray> sent;
  ZMutableArray::create(sent);
  for (uint32_t keysym : desired) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInteger(number, keysym);
    sent->addObject(number);
  }
  m_sentModifierKeys = sent;
  return kZResultOK;
}

// Keeps names as the window gave them, before mapping, and compares them by content. A repeated
// down adds nothing and an up for a name not held removes nothing; syncModifiers then finds no
// difference to send.
ZResult HVRemoteConnection::changeKeyModifierState(ZString *name, bool down) {
  ZLockGuard guard(&m_mutex);
  logMessage(kTag, this, 3, "changeKeyModifierState [%N] down %d", name, down);
  if (!name) return kZResultInvalidArguments;
  uint64_t index = 0;
  bool present = false;
  for (; index < m_pressedModifiers->count(); ++index) {
    auto *held = zCast<ZString>(m_pressedModifiers->objectAtIndexUnretained(index));
    if (held && held->compare(name) == 0) {
      present = true;
      break;
    }
  }
  if (down && !present) m_pressedModifiers->addObject(name);
  if (!down && present) m_pressedModifiers->removeObjectAtIndex(index);
  return syncModifiers();
}

// Replaces the whole held list. A null or empty array therefore releases the modifiers sent so
// far.
ZResult HVRemoteConnection::setPressedKeyModifiers(ZArray *names) {
  ZLockGuard guard(&m_mutex);
  logMessage(kTag, this, 3, "setPressedKeyModifiers: %N.", names);
  ZMutableArray::create(m_pressedModifiers);
  if (names) m_pressedModifiers->addObjectsFromArray(names);
  return syncModifiers();
}

// Looks at the keys sent, not the held names, and does not apply the modifier map. If the map
// turns Ctrl into Cmd and the keymap gives them different keys, holding Ctrl answers true for Cmd
// and false for Ctrl.
bool HVRemoteConnection::isModifierPressed(ZString *name) {
  ZLockGuard guard(&m_mutex);
  const int64_t keysym = modifierKeysym(name);
  return keysym >= 0 && isSentModifier(static_cast<uint32_t>(keysym));
}

// Shift is not in the list, so Shift held alone answers false.
bool HVRemoteConnection::isAnyModifierPressed() {
  static const char *const kCommandModifiers[] = {
      "modifier_alt", "modifier_alt_right", "modifier_ctrl", "modifier_ctrl_right",
      "modifier_win", "modifier_win_right", "modifier_cmd", "modifier_cmd_right",
  };
  ZLockGuard guard(&m_mutex);
  for (const char *modifier : kCommandModifiers) {
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, modifier);
    if (isModifierPressed(name)) return true;
  }
  return false;
}

ZResult HVRemoteConnection::sendShortcut(ZString *name, ZString *layout) {
  ZLockGuard guard(&m_mutex);
  logMessage(kTag, this, 3, "sendShortcut %N layout %N", name, layout);
  if (!m_keymap || !name) return kZResultFail;
  ZSmartPtr<ZArray> keys;
  m_keymap->keysymsForCharacter(keys, name, layout,
                                usesWindowsKeymap() ? HVKeymap::kModePC : HVKeymap::kModeMac);
  if (!keys) return kZResultFail;
  ZSmartPtr<ZArray> wrapped;
  // The keys are wrapped in a one-element array, so sendKeyChord treats them as a nested chord and
  // its outer level has no key of its own to press or release.
  ZArray::arrayWithObject(wrapped, keys);
  return sendKeyChord(wrapped);
}

ZResult HVRemoteConnection::sendDroidKey(uint32_t keyCode, uint32_t scanCode, ZString *text,
                                         bool down) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sendDroidKey keycode %d scancode %d %d", static_cast<int>(keyCode),
       static_cast<int>(scanCode), down);
  // A negative result means the key has no keysym. It must be caught before the cast below, which
  // would turn it into a valid-looking 16-bit value.
  const int32_t keysym = droidKeyToKeysym(keyCode, scanCode);
  if (keysym < 0) return kZResultFail;
  // Goes through sendXKeysym so that the text travels with the keysym, for sessions that send
  // text.
  return sendXKeysym(HVKeyEvent{static_cast<uint16_t>(keysym), text, down, false});
}

// Leaves out null when there is no connector, no hyper connection, or a mode other than the three
// named here.
void HVRemoteConnection::transportName(ZSmartPtr<ZString> &out) {
  out = nullptr;
  ZSmartPtr<HVRemoteConnector> connector;
  {
    ZLockGuard guard(&m_mutex);
    // The local pointer keeps the connector alive after the lock is released, so the calls below
    // run without m_mutex held.
    connector = m_connector;
  }
  ZSmartPtr<MHVHyperConnection> hyper;
  if (connector) connector->hyperConnection(hyper);
  if (!hyper) return;
  switch (hyper->mode()) {
    case MHVHyperConnection::kModeTCP: ZString::stringWithUTF8String(out, "TCP"); break;
    case MHVHyperConnection::kModeUDP: ZString::stringWithUTF8String(out, "UDP"); break;
    case MHVHyperConnection::kModeRelay: ZString::stringWithUTF8String(out, "Relay"); break;
    default: break;
  }
}

// Changes no key by itself. The next syncModifiers resolves the held names through the new map,
// then presses and releases whatever differs.
void HVRemoteConnection::setModifierMap(ZDictionary *map) {
  ZLockGuard guard(&m_mutex);
  m_modifierMap = map;
}

void HVRemoteConnection::modifierMap(ZSmartPtr<ZDictionary> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_modifierMap;
}

double HVRemoteConnection::cursorScale() {
  ZLockGuard guard(&m_mutex);
  return m_cursorScale;
}

uint32_t HVRemoteConnection::options() {
  ZLockGuard guard(&m_mutex);
  return m_options;
}

// These three options switch a feature on, while the two after them switch one off. With options
// at 0, clipboard, drag and drop and file transfer are off, but clipboard auto-sync and sleep
// notification are allowed.
bool HVRemoteConnection::isClipboardEnabled() { return options() & kHVOptionClipboard; }
bool HVRemoteConnection::isDragAndDropEnabled() { return options() & kHVOptionDragAndDrop; }
bool HVRemoteConnection::isFileTransferEnabled() { return options() & kHVOptionFileTransfer; }
bool HVRemoteConnection::isClipboardAutoSyncAllowed() {
  return !(options() & kHVOptionNoClipboardAutoSync);
}
bool HVRemoteConnection::isSleepNotificationAllowed() {
  return !(options() & kHVOptionNoSleepNotification);
}

// out is null when reports are turned off, for HVP sessions and when no reporter is registered, so
// callers must check it.
void HVRemoteConnection::connectionReport(ZSmartPtr<HVConnInfoGS> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_connectionReport;
}

void HVRemoteConnection::connector(ZSmartPtr<HVRemoteConnector> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_connector;
}

int64_t HVRemoteConnection::idleLimit() {
  ZLockGuard guard(&m_mutex);
  return m_idleLimit;
}

// nowMicros must come from the same monotonic clock as noteActivity. The limit itself is not yet
// too long: with a limit of 90,000,000 and activity at 10,000,000, the answer is false at
// 100,000,000 and true one microsecond later. A paused connection is never too idle.
bool HVRemoteConnection::isIdleTooLong(int64_t nowMicros) {
  ZLockGuard guard(&m_mutex);
  return !m_paused && m_idleLimit > 0 && nowMicros - m_lastActivityTime > m_idleLimit;
}

void HVRemoteConnection::noteActivity() {
  ZLockGuard guard(&m_mutex);
  m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
}

// Walks from the outermost stream inwards and takes the socket from the first layer that offers
// MStreamSocketInfo. out stays null if the chain ends, or reaches a layer with no substream,
// before one is found.
void HVRemoteConnection::streamSocket(ZStream *stream, ZSmartPtr<ZSocket> &out) {
  out = nullptr;
  ZSmartPtr<ZStream> current(stream);
  // A chain is a handful of layers deep; the bound guards against a cycle.
  for (int depth = 0; current && depth < 64; ++depth) {
    if (MStreamSocketInfo *info = zCast<MStreamSocketInfo>(static_cast<ZObject *>(current.get()))) {
      info->socket(out);
      return;
    }
    MSubstreamInfo *layered = zCast<MSubstreamInfo>(static_cast<ZObject *>(current.get()));
    if (!layered) return;
    // next holds the inner stream before current lets go of the outer one, which may have been
    // keeping it alive.
    ZSmartPtr<ZStream> next;
    layered->substream(next);
    current = next;
  }
}
