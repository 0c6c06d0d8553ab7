// The input part of a VNC session (RFBConnection): key events, plain or
// as Apple encrypted input, the pointer and its buttons, the scroll wheel,
// typed text and trackpad gestures. It keeps what input needs between
// calls (the buttons held, the scroll remainder, the key symbol each key
// went out as, the Apple input clock) and reaches the session's writer,
// settings and state through the shared state (RFBSessionState) and the
// session host (RFBSessionHost).
//
// Threading: any thread, as the connection's input operations; state is
// guarded by the connection's mutex, which each call takes and lets go
// before it writes (the writer's own lock keeps messages whole). Fires
// no events. Logs under the connection's tag.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "connection/HVKeyEvent.h"
#include "connection/HVSessionEvents.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class RFBNetworkDest;
class RFBConnection;
class ZString;

class RFBInputSender {
 public:
  explicit RFBInputSender(RFBSessionHost& host);
  RFBInputSender(const RFBInputSender&) = delete;
  RFBInputSender& operator=(const RFBInputSender&) = delete;

  // The connection's operations of the same names (see RFBConnection.h).
  ZResult sendKeyEventWithType(uint32_t keysym, bool down, uint16_t keyboardType, uint16_t keyCode);
  ZResult sendXKeysym(const HVKeyEvent& key);
  ZResult changeCapsLockState(bool down, bool active, bool willSendUp);
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool pointer);
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy);
  ZResult sendString(ZString* text, ZString* layout, bool flag);
  bool supportsGestures();
  ZResult sendGestureStart(int32_t subtype, uint16_t x, uint16_t y);
  ZResult sendGestureLookup(uint16_t x, uint16_t y);
  ZResult sendGestureMagnify(uint16_t x, uint16_t y, double zoom);
  ZResult sendGesturePageSwipe(const int32_t values[4], uint16_t x, const float floats[6],
                               int32_t y);
  ZResult sendGestureRotation(uint16_t x, uint16_t y, double rotation);
  ZResult sendGestureKind8(const float floats[4], const int32_t values[2], uint16_t x, uint16_t y);
  ZResult sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                            const int32_t values[12]);
  ZResult sendGestureSmartMagnify(uint16_t x, uint16_t y);
  ZResult sendGestureEnd(int32_t subtype, uint16_t x, uint16_t y);

  // Session thread. The reset step of a session that ended: buttons still
  // down are kept to be released on the next one. Mutex held.
  void resetForNewSession();
  // The release of the buttons that were down when the session broke, once
  // the new session is set up; the guard's mutex is released for the write.
  void releaseButtonsAfterBreak(HVSessionGuard& guard);
  // Apple encrypted input is on for this session; mutex held.
  bool appleEncryptedInput();

 private:
  // Mutex held.
  ZResult inputAllowed(ZSmartPtr<RFBNetworkDest>& dest);
  // inputAllowed() for a gesture: kZResultFail first when the server takes
  // none.
  ZResult gestureAllowed(ZSmartPtr<RFBNetworkDest>& dest);
  // gestureAllowed(), then send with the writer; mutex not held.
  ZResult sendGesture(const std::function<ZResult(RFBNetworkDest*)>& send);
  bool gesturesSupportedLocked();
  // Into the renderer's visible rectangle, the server's screen.
  void clampPointer(int64_t& x, int64_t& y);
  // Sends the pointer event as the server takes it; the guard's mutex is
  // released for the write.
  ZResult writePointerEvent(HVSessionGuard& guard, RFBNetworkDest* dest, uint32_t buttons,
                            int64_t x, int64_t y);
  uint32_t appleTimeDelta();
  bool shiftHeld();
  uint32_t shiftMapped(uint32_t keysym);
  // Types the text as the key map's chords for the layout; kZResultFail
  // when no character has any.
  ZResult sendStringAsKeyChords(ZString* text, ZString* layout, bool pcKeymap);
  // Apple clipboard keyboard mode: sends the text as the server's clipboard,
  // then the layout's paste shortcut.
  ZResult sendStringThroughClipboard(ZString* text, ZString* layout);

  RFBSessionHost& m_host;
  RFBSessionState& m_shared;
  HVSessionEvents& m_events;
  // The façade's public operations and event lists.
  RFBConnection& m_c;
  uint32_t m_buttonMask = 0;
  // Buttons down when a session broke: released on the next session.
  uint32_t m_buttonsAtBreak = 0;
  float m_scrollRemainder = 0;
  // The key symbol each local key went out as when pressed: its release
  // may carry other characters (Shift let go first, a dead key's letter)
  // and must still release that one.
  std::map<uint16_t, uint32_t> m_pressedXKeysyms;
  double m_lastAppleInput = 0;
};
