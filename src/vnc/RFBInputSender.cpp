/*
 * Turns local key, pointer, scroll, text and gesture input into messages for the session's network
 * writer. A send checks that the session takes input, reads and updates the shared state under the
 * session mutex, then lets the mutex go before the blocking write. Higher-level input is built
 * from simpler events: a scroll becomes button presses and releases through sendPointerEvent, and
 * text becomes key events, key chords or a clipboard paste. Servers with Apple encrypted input get
 * other messages, which carry the time since the previous encrypted event. When a session breaks,
 * resetForNewSession must run before the next one starts and releaseButtonsAfterBreak once its
 * writer exists, or buttons can stay pressed on the server.
 */
#include "vnc/RFBInputSender.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZStringTextInput.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "ui/keys/HVKeymap.h"
#include "ui/keys/HVKeysyms.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBClipboardSync.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"

namespace {

const char kTag[] = "RFBConn";
// The Apple client message that carries gestures; a server lists it among
// the commands it takes.
constexpr uint32_t kAppleGestureCommand = 23;

// Taken from a monotonic clock, so a change of the wall clock cannot distort the time deltas sent
// with encrypted events.
double nowSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

}  // namespace

// Keeps references into the host, so the host must outlive this object. The input clock starts now
// rather than at 0, which keeps the first delta from covering the clock's whole run.
RFBInputSender::RFBInputSender(RFBSessionHost& host)
    : m_host(host),
      m_shared(host.shared()),
      m_events(host.events()),
      m_c(host.connection()),
      m_lastAppleInput(nowSeconds()) {}

void RFBInputSender::resetForNewSession() {
  // A part of a click left over from the old session must not add to the first scroll of the new
  // one.
  m_scrollRemainder = 0;
  // An encrypted event's time value counts from the session's start.
  m_lastAppleInput = nowSeconds();
  // Added to the set rather than assigned: if a second break comes before the release went out,
  // the buttons of the first are still remembered, although m_buttonMask is 0 by then.
  m_buttonsAtBreak |= m_buttonMask;
  m_buttonMask = 0;
  // A press recorded in the old session must not decide which symbol a release in the new one
  // carries.
  m_pressedXKeysyms.clear();
}

void RFBInputSender::releaseButtonsAfterBreak(HVSessionGuard& guard) {
  // The server may still hold the buttons that were down when the
  // connection broke: their release was refused while reconnecting. It
  // goes out before input is taken again.
  if (!m_buttonsAtBreak || !m_shared.dest) return;
  // Cleared before the write, which lets go of the mutex: the release is tried once per break, and
  // a failed write is only logged.
  m_buttonsAtBreak = 0;
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  // If pointerPosition leaves these as they are, clampPointer turns -1 into 0, so a valid
  // coordinate goes out in either case.
  int64_t x = -1, y = -1;
  m_c.pointerPosition(x, y);
  clampPointer(x, y);
  // A mask of 0 releases all buttons at once, so which ones were held does not matter here;
  // m_buttonsAtBreak only tells whether there is anything to release.
  if (writePointerEvent(guard, dest, 0, x, y).failed())
    zLog(kTag, &m_c, 3, "button release after the reconnect failed");
}

// The gate for input that is written directly. Reconnecting is tested first, so that callers can
// tell a passing break from a cancelled session or one that is not ready. dest is set only on
// success, and its smart pointer lets the caller go on using the writer after the mutex is
// released.
ZResult RFBInputSender::inputAllowed(ZSmartPtr<RFBNetworkDest>& dest) {
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (!m_shared.dest || m_shared.state == RFBConnectionState::idle) return kZResultNotReady;
  dest = m_shared.dest;
  // Only accepted input counts as activity; refused calls return above.
  m_c.noteActivity();
  return kZResultOK;
}

// The cryptor must exist as well as the security type match, because the encrypted sends pass
// client->ecbCryptor() on without another check.
bool RFBInputSender::appleEncryptedInput() {
  if (!m_shared.rfbSettings || !m_shared.client || !m_shared.client->ecbCryptor()) return false;
  const int32_t type = m_shared.rfbSettings->securityType();
  return type == 30 || type == 31 || type == 32;
}

// Microseconds since the previous encrypted event, key or pointer alike; 0.25 s gives 250000. Each
// call restarts the clock, so it must be called once per event sent, with the mutex held.
uint32_t RFBInputSender::appleTimeDelta() {
  const double now = nowSeconds();
  const double delta = std::round((now - m_lastAppleInput) * 1e6);
  m_lastAppleInput = now;
  // The step through 64 bits matters: converting a double beyond the uint32_t range directly is
  // undefined, while narrowing from uint64_t wraps modulo 2^32, which happens after about 71
  // minutes without input. Negative values become 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::max(delta, 0.0)));
}

bool RFBInputSender::shiftHeld() {
  // The keys held on the remote side; the pressed modifiers are names.
  ZMutableArray* sent = m_host.sentModifierKeysLocked();
  // A missing array counts as no keys held, and entries that are not numbers are skipped.
  for (uint64_t i = 0; sent && i < sent->count(); ++i) {
    auto* number = zCast<ZNumber>(sent->objectAtIndexUnretained(i));
    if (!number) continue;
    const int32_t keysym = number->intValue();
    if (keysym == kKeysymShiftL || keysym == kKeysymShiftR) return true;
  }
  return false;
}

// Gives the symbol a key yields with Shift while Shift is held on the remote side. Symbols from
// 128 up, and those with no entry in the map (a negative result), come back unchanged.
uint32_t RFBInputSender::shiftMapped(uint32_t keysym) {
  if (keysym >= 128 || !shiftHeld()) return keysym;
  const int32_t shifted = shiftedKeysymMap(keysym);
  return shifted >= 0 ? static_cast<uint32_t>(shifted) : keysym;
}

// Sends one key event, plain or encrypted. The plain message has no place for the keyboard type
// and key code, so these matter only on the encrypted path.
ZResult RFBInputSender::sendKeyEventWithType(uint32_t keysym, bool down, uint16_t keyboardType,
                                             uint16_t keyCode) {
  HVSessionGuard guard(m_events);
  ZSmartPtr<RFBNetworkDest> dest;
  ZResult result = inputAllowed(dest);
  if (result.failed()) return result;
  if (!appleEncryptedInput()) {
    zLog(kTag, &m_c, 3, "Sending plain key <REDACTED>, %s.", down ? "down" : "up");
    guard.unlock();
    return dest->sendKeyEventMessage(keysym, down);
  }
  const uint32_t delta = appleTimeDelta();
  // Type 0 means the caller has no hardware key code, so one is derived from the key symbol. This
  // comes before shiftMapped, so the lookup sees the symbol as it was given. If no code is found
  // the type stays 0, and the message is told below that it carries no key code.
  if (keyboardType == 0) {
    const int32_t code = keysymToMacKeyCode(keysym);
    if (code >= 0) {
      keyboardType = 44;
      keyCode = static_cast<uint16_t>(code);
    } else {
      zLog(kTag, &m_c, 3, "failed to convert xKeysym <REDACTED> to mac virtual key code");
    }
  }
  keysym = shiftMapped(keysym);
  zLog(kTag, &m_c, 3, "Sending encrypted key <REDACTED>, %s, td %d, kbd %d, keyCode <REDACTED>.",
       down ? "down" : "up", static_cast<int>(delta), keyboardType);
  // Holding the client here keeps it alive after the unlock, when its cryptor is still needed for
  // the write.
  ZSmartPtr<RFBClient> client = m_shared.client;
  guard.unlock();
  return dest->sendAppleEncryptedKeyEventMessage(client->ecbCryptor(), keysym, down, delta,
                                                 keyboardType != 0, keyboardType, keyCode);
}

// Translates a local key symbol into the one this kind of server expects, then sends it through
// the connection. The translation runs under the mutex; the block ends before sendKeyEvent, so the
// lock taken here is not held during the write.
ZResult RFBInputSender::sendXKeysym(const HVKeyEvent& key) {
  const uint16_t keysym16 = key.keysym;
  const bool down = key.down;
  ZString* characters = key.characters.get();
  uint32_t keysym = keysym16;
  {
    HVSessionGuard guard(m_events);
    if (m_shared.reconnecting) return kZResultRFBReconnecting;
    if (!m_shared.rfbSettings) return kZResultNotReady;
    ZSmartPtr<ZString> serverType, keyboardMode;
    m_shared.rfbSettings->serverType(serverType);
    m_shared.rfbSettings->vncKeyboardMode(keyboardMode);
    const bool unicodeMode = hvIsText(serverType, "x11vnc") || hvIsText(serverType, "realvnc") ||
                             hvIsText(keyboardMode, "vnc.keyboardModeUnicode");
    // One translation applies at most: the Apple test comes first, then "ultra", then Unicode. A
    // Unicode keyboard mode therefore changes nothing on an Apple server.
    if (m_shared.rfbSettings->isAppleServer()) {
      if (keysym == kKeysymInsert) keysym = kKeysymHelp;
      if (keysym == kKeysymHome) keysym = kKeysymBegin;
    } else if (hvIsText(serverType, "ultra")) {
      keysym = shiftMapped(keysym);
    } else if (unicodeMode && characters && characters->length() > 0) {
      // A dead key sends nothing by itself in Unicode mode, and returns before the press is
      // recorded.
      if (key.deadKey) return kZResultOK;
      const int32_t converted = unicodeToKeysym(characters->characterAtIndex(0));
      if (converted >= 0) keysym = static_cast<uint32_t>(converted);
    }
    // A release repeats the symbol of its press. If a key went down with Shift held and was sent
    // as its shifted symbol, and Shift is let go first, translating the release anew would give
    // the unshifted symbol and leave the shifted one down on the server. Key repeat overwrites the
    // entry; a release without a recorded press keeps its own translation.
    if (down) {
      m_pressedXKeysyms[keysym16] = keysym;
    } else if (auto pressed = m_pressedXKeysyms.find(keysym16);
               pressed != m_pressedXKeysyms.end()) {
      keysym = pressed->second;
      m_pressedXKeysyms.erase(pressed);
    }
  }
  return m_c.sendKeyEvent(keysym, down);
}

// Apple servers are sent the lock state, other servers the key's movements. With Apple, turning
// the lock on sends one key down and turning it off one key up.
ZResult RFBInputSender::changeCapsLockState(bool down, bool active, bool willSendUp) {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer()) {
    // The exchange stores the new state and returns the old one, so a repeated report of the same
    // state sends nothing.
    if (m_host.exchangeCapsLockActive(active) == active) return kZResultOK;
    return m_c.sendKeyEvent(kKeysymCapsLock, active);
  }
  (void)willSendUp;
  m_host.exchangeCapsLockActive(active);
  return m_c.sendKeyEvent(kKeysymCapsLock, down);
}

// Records the clamped position and the buttons before writing. As m_buttonMask is set even if the
// write then fails, a break in the middle of a drag still leaves the buttons to be released in the
// next session.
ZResult RFBInputSender::sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool) {
  HVSessionGuard guard(m_events);
  ZSmartPtr<RFBNetworkDest> dest;
  ZResult result = inputAllowed(dest);
  if (result.failed()) return result;
  m_shared.positionReset = false;
  clampPointer(x, y);
  m_host.setPointerPositionLocked(x, y);
  m_buttonMask = buttons;
  return writePointerEvent(guard, dest, buttons, x, y);
}

// Brings both coordinates into 0..size-1: with a width of 1920, x = 2000 becomes 1919.
// writePointerEvent relies on this when it narrows them to 16 bits, where a negative value would
// wrap to a large one.
void RFBInputSender::clampPointer(int64_t& x, int64_t& y) {
  int64_t width = 0, height = 0;
  ZSmartPtr<MHVPRenderer> renderer;
  m_c.delegate(renderer);
  if (renderer) {
    // The server's own screen: larger than the framebuffer when the server
    // scales its picture down.
    const HVDesktopRect rect = renderer->visibleRect();
    width = rect.width;
    height = rect.height;
  } else if (m_shared.framebuffer) {
    width = m_shared.framebufferSize.width;
    height = m_shared.framebufferSize.height;
  }
  // The inner max keeps the upper bound at 0 when the size is unknown, because std::clamp is
  // undefined if the upper bound lies below the lower. The pointer then goes to 0.
  x = std::clamp<int64_t>(x, 0, std::max<int64_t>(width - 1, 0));
  y = std::clamp<int64_t>(y, 0, std::max<int64_t>(height - 1, 0));
}

// Expects the guard locked and returns with it unlocked on both paths, so callers must not touch
// shared state afterwards without locking again.
ZResult RFBInputSender::writePointerEvent(HVSessionGuard& guard, RFBNetworkDest* dest,
                                          uint32_t buttons, int64_t x, int64_t y) {
  uint32_t mask = buttons;
  // Bits 1 and 2 trade places for Apple servers and the other bits stay: mask 3 (bits 0 and 1)
  // becomes 5 (bits 0 and 2). m_buttonMask keeps the order from before the swap.
  if (m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer())
    mask = (mask & ~6u) | ((mask & 2u) << 1) | ((mask & 4u) >> 1);
  if (!appleEncryptedInput()) {
    guard.unlock();
    return dest->sendPointerEventMessage(static_cast<uint8_t>(mask), static_cast<uint16_t>(x),
                                         static_cast<uint16_t>(y));
  }
  const uint32_t delta = appleTimeDelta();
  ZSmartPtr<RFBClient> client = m_shared.client;
  guard.unlock();
  return dest->sendAppleEncryptedPointerEventMessage(
      client->ecbCryptor(), static_cast<uint8_t>(mask), static_cast<uint16_t>(x),
      static_cast<uint16_t>(y), delta);
}

// Sends wheel clicks as a press and release of button bit 8 (clicks above 0) or 16 (below 0), on
// top of the buttons already held. The horizontal amount is not used.
ZResult RFBInputSender::sendScroll(int64_t x, int64_t y, uint32_t flags, float, float dy) {
  // flags bit 0: continuous (trackpad) scrolling.
  const bool continuous = flags & 1;
  uint32_t base = 0;
  int64_t clicks = 0;
  {
    HVSessionGuard guard(m_events);
    if (m_shared.reconnecting) return kZResultRFBReconnecting;
    // An amount that is no number of clicks scrolls nothing, and must not
    // spoil the remainder kept for the next.
    if (!std::isfinite(dy)) return kZResultOK;
    base = m_buttonMask;
    // Continuous amounts add up until they make whole clicks of 10 units. With a remainder of 3, a
    // dy of 14 totals 17: one click goes out and 7 is kept. Truncating toward zero makes this
    // symmetric, so -25 gives two clicks the other way and keeps -5.
    if (continuous) {
      const float total = dy + m_scrollRemainder;
      const float steps = std::trunc(total / 10.0f);
      // Converting a float of 2^63 or more to int64_t is undefined. The negated comparison also
      // catches an infinite sum, and the old remainder stays as it was.
      if (!(std::fabs(steps) < 0x1p63f)) return kZResultOK;
      clicks = static_cast<int64_t>(steps);
      m_scrollRemainder = total - 10.0f * steps;
    } else {
      // A wheel notch is one click whatever its size; only the sign counts.
      clicks = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    }
  }
  // A notch without a direction still sends two pointer events with the held buttons, which move
  // the pointer to x, y. A continuous scroll short of a click sends nothing.
  if (!continuous && clicks == 0) {
    ZResult result = sendPointerEvent(base, x, y, true);
    return result.failed() ? result : sendPointerEvent(base, x, y, true);
  }
  const uint32_t wheel = clicks > 0 ? 8 : 16;
  for (int64_t i = 0; i < std::abs(clicks); ++i) {
    ZResult result = sendPointerEvent(base | wheel, x, y, true);
    // The second event ends the click and also puts m_buttonMask back to the buttons held before
    // the scroll.
    if (result.succeeded()) result = sendPointerEvent(base, x, y, true);
    if (result.failed()) return result;
  }
  return kZResultOK;
}

ZResult RFBInputSender::sendStringAsKeyChords(ZString* text, ZString* layout, bool pcKeymap) {
  ZSmartPtr<HVKeymap> keymap;
  HVKeymap::shared(keymap);
  ZSmartPtr<ZArray> chords;
  if (keymap)
    keymap->keysymsForString(chords, text, layout,
                             pcKeymap ? HVKeymap::kModePC : HVKeymap::kModeMac);
  if (!chords) {
    zLog(kTag, &m_c, 2, "sendString: no key types any character of the text");
    return kZResultFail;
  }
  return m_c.sendKeyChord(chords);
}

// The clipboard must go out before the paste shortcut. If that write fails the shortcut is not
// sent, since it would paste whatever the server held before.
ZResult RFBInputSender::sendStringThroughClipboard(ZString* text, ZString* layout) {
  ZSmartPtr<RFBNetworkDest> dest;
  ZSmartPtr<ZMutableData> scrap;
  {
    HVSessionGuard guard(m_events);
    if (!m_shared.dest) return kZResultNotReady;
    dest = m_shared.dest;
    ZSmartPtr<RFBClipboard> clipboard;
    m_host.clipboardSync().newClipboard(clipboard);
    clipboard->setText(text);
    clipboard->appleScrapData(scrap);
  }
  // The text itself, not a promise: the paste that follows takes it at once.
  ZResult result = dest->sendAppleClipboardSendMessage(scrap.get(), false);
  if (result.failed()) return result;
  ZSmartPtr<ZString> paste;
  ZString::stringWithUTF8String(paste, "paste");
  return m_c.sendShortcut(paste, layout);
}

ZResult RFBInputSender::sendString(ZString* textToSend, ZString* layoutName, bool) {
  if (!textToSend) return kZResultInvalidArguments;
  ZSmartPtr<ZString> serverType;
  ZSmartPtr<ZString> layout(layoutName);
  bool apple = false;
  bool clipboardMode = false;
  bool pcKeymap = true;
  {
    HVSessionGuard guard(m_events);
    if (m_shared.reconnecting) return kZResultRFBReconnecting;
    if (!m_shared.rfbSettings) return kZResultNotReady;
    logMessage(kTag, &m_c, 3, "sendString (len %d) [%N]", static_cast<int>(textToSend->length()),
               layoutName);
    m_shared.rfbSettings->serverType(serverType);
    if (!layout) m_shared.rfbSettings->serverKeyboardLayout(layout);
    apple = m_shared.rfbSettings->isAppleServer();
    // Held modifiers rule out the clipboard way, because they would combine with the paste
    // shortcut; the text then goes as key chords.
    clipboardMode = apple && m_shared.rfbSettings->appleKeyboardModeSendClipboard() &&
                    m_host.sentModifierKeysLocked()->count() == 0;
    pcKeymap = m_c.usesWindowsKeymap();
  }
  if (apple) {
    if (clipboardMode) return sendStringThroughClipboard(textToSend, layout);
    return sendStringAsKeyChords(textToSend, layout, pcKeymap);
  }
  const bool plainKeysyms = hvIsText(serverType, "x11vnc") || hvIsText(serverType, "realvnc");
  bool anySent = false;
  // The text is what was typed, with the Shift and AltGr of the local
  // layout already applied: each character goes as its own key symbol,
  // which the server reaches with its own modifiers whatever is held.
  ZSmartPtr<ZStringTextInput> characters(new ZStringTextInput(textToSend));
  // The loop ends only when the reader reaches the end of the text, so it depends on readCodePoint
  // moving on even when it fails. Unreadable characters and those without a key symbol are
  // skipped.
  while (characters->position() < textToSend->length()) {
    uint32_t character = 0;
    if (characters->readCodePoint(&character).failed()) continue;
    const int32_t keysym = characterKeysym(character);
    if (keysym < 0) continue;
    ZResult result = m_c.sendKeyEvent(static_cast<uint32_t>(keysym), true);
    if (result.succeeded()) result = m_c.sendKeyEvent(static_cast<uint32_t>(keysym), false);
    // Characters sent before the failure stay typed on the server, so a caller that repeats the
    // whole text would type them twice.
    if (result.failed()) return result;
    anySent = true;
  }
  // One character sent is enough for success, even if others were skipped. Chords are tried only
  // if none could go out, and never for x11vnc or realvnc.
  if (plainKeysyms || anySent || textToSend->length() == 0) return kZResultOK;
  return sendStringAsKeyChords(textToSend, layout, true);
}

// ---- Gestures ----

bool RFBInputSender::gesturesSupportedLocked() {
  return m_shared.client && m_shared.client->serverSupportsCommand(kAppleGestureCommand);
}

ZResult RFBInputSender::gestureAllowed(ZSmartPtr<RFBNetworkDest>& dest) {
  HVSessionGuard guard(m_events);
  // Tested before the gesture support, so that a gesture during a reconnect reports the reconnect
  // and not a server without gestures.
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (!gesturesSupportedLocked()) return kZResultFail;
  return inputAllowed(dest);
}

bool RFBInputSender::supportsGestures() {
  HVSessionGuard guard(m_events);
  return gesturesSupportedLocked();
}

// The shared path of the gesture methods. The callback runs after gestureAllowed has let the mutex
// go and before this method returns, which is why the lambdas below can capture their arguments by
// reference.
ZResult RFBInputSender::sendGesture(const std::function<ZResult(RFBNetworkDest*)>& send) {
  ZSmartPtr<RFBNetworkDest> dest;
  ZResult result = gestureAllowed(dest);
  if (result.failed()) return result;
  return send(dest.get());
}

ZResult RFBInputSender::sendGestureStart(int32_t subtype, uint16_t x, uint16_t y) {
  return sendGesture([&](RFBNetworkDest* dest) {
    return dest->sendAppleGestureStartMessage(static_cast<uint32_t>(subtype), x, y);
  });
}

ZResult RFBInputSender::sendGestureLookup(uint16_t x, uint16_t y) {
  return sendGesture(
      [&](RFBNetworkDest* dest) { return dest->sendAppleGestureLookupMessage(x, y); });
}

ZResult RFBInputSender::sendGestureMagnify(uint16_t x, uint16_t y, double zoom) {
  return sendGesture(
      [&](RFBNetworkDest* dest) { return dest->sendAppleGestureMagnifyMessage(zoom, x, y); });
}

// The four integers are split because the message takes two of them before the floats and two
// after. Only the low 16 bits of y are sent.
ZResult RFBInputSender::sendGesturePageSwipe(const int32_t values[4], uint16_t x,
                                             const float floats[6], int32_t y) {
  const int32_t leading[2] = {values[0], values[1]};
  const int32_t trailing[2] = {values[2], values[3]};
  return sendGesture([&](RFBNetworkDest* dest) {
    return dest->sendAppleGesturePageSwipeMessage(leading, floats, trailing, x,
                                                  static_cast<uint16_t>(y));
  });
}

ZResult RFBInputSender::sendGestureRotation(uint16_t x, uint16_t y, double rotation) {
  return sendGesture(
      [&](RFBNetworkDest* dest) { return dest->sendAppleGestureRotationMessage(rotation, x, y); });
}

ZResult RFBInputSender::sendGestureKind8(const float floats[4], const int32_t values[2], uint16_t x,
                                         uint16_t y) {
  return sendGesture([&](RFBNetworkDest* dest) {
    return dest->sendAppleGestureKind8Message(floats, values, x, y);
  });
}

// Unpacks the twelve values by position: 0 to 7 as words, 8 and 9 as the counts pair, 10 and 11
// cut to 16 bits. The array must hold all twelve; its length is not checked.
ZResult RFBInputSender::sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                                          const int32_t values[12]) {
  const uint16_t shorts[3] = {static_cast<uint16_t>(first), static_cast<uint16_t>(second), third};
  uint32_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<uint32_t>(values[i]);
  const int32_t counts[2] = {values[8], values[9]};
  return sendGesture([&](RFBNetworkDest* dest) {
    return dest->sendAppleGestureKind11Message(shorts, words, counts,
                                               static_cast<uint16_t>(values[10]),
                                               static_cast<uint16_t>(values[11]));
  });
}

ZResult RFBInputSender::sendGestureSmartMagnify(uint16_t x, uint16_t y) {
  return sendGesture(
      [&](RFBNetworkDest* dest) { return dest->sendAppleGestureSmartMagnifyMessage(x, y); });
}

ZResult RFBInputSender::sendGestureEnd(int32_t subtype, uint16_t x, uint16_t y) {
  return sendGesture([&](RFBNetworkDest* dest) {
    return dest->sendAppleGestureEndMessage(static_cast<uint32_t>(subtype), x, y);
  });
}
