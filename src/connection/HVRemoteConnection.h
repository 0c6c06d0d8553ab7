// The one interface through which the per-connection controller, the viewer
// and the multi-viewer drive a session, whatever its protocol; HVP, VNC and
// RDP connections derive from it. The base keeps what every protocol
// shares: the init arguments, the connector that reaches the host, the
// option word, the key-modifier bookkeeping that turns the local modifier
// state into key presses on the remote side through the shared key map,
// shortcut and key-chord sending, the pointer and cursor, the renderer
// delegate, thirteen event lists and the idle clock.
// create() picks the implementation, registered under "HVRemoteConnection",
// that accepts a settings record.
//
// Threading: every operation of the base takes the connection's recursive
// mutex, which the implementations share, so base operations may be called
// from inside theirs. The event lists have no lock of their own: observers
// are added before start() or while the connection thread waits in
// continueWithInit, and cancel() empties them through clearEventLists().
// Entries hold their targets without retaining them; the implementations
// fire them on their own threads. The key operations call sendKeyEvent()
// under the mutex: implementations send from inside it. The mutex guards
// the lists; RFBConnection fires them without it (it queues its events and
// delivers them once its session thread holds no lock), so its observers
// may take their own locks. Logs under the tag "HVRemoteConn".
#pragma once

#include <pthread.h>

#include <cstdint>

#include "connection/HVKeyEvent.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class HVConnInfoGS;
class HVKeymap;
class HVRemoteConnectionInitArgs;
class HVRemoteConnector;
class MHVPRenderer;
class ZSocket;
class ZStream;
class RFBServerSettings;
class SSHServerSettings;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZString;
class ZThread;

// Bits of the option word.
enum HVConnectionOption : uint32_t {
  kHVOptionClipboard = 0x1,
  kHVOptionDragAndDrop = 0x2,
  kHVOptionFileTransfer = 0x4,
  kHVOptionAutoReconnect = 0x8,
  kHVOptionAssistModeOff = 0x40,
  kHVOptionNoClipboardAutoSync = 0x80,
  kHVOptionVirtualSession = 0x100,
  kHVOptionNoSleepNotification = 0x200,
  kHVOptionNoHardwareDecoding = 0x1000,
  kHVOptionSoundOff = 0x4000,
  kHVOptionFileTransferOnly = 0x20000,
  kHVOptionHEVCOff = 0x40000,
  kHVOptionNoConnectionReport = 0x80000,
  kHVOptionNoUDPPeerToPeer = 0x100000,
  kHVOptionNoLocalTCPPeerToPeer = 0x200000,
  kHVOptionObserveMode = 0x800000,
};

class HVRemoteConnection : public ZObject {
  Z_DECLARE_CLASS(HVRemoteConnection, ZObject)

 public:
  using ResultList = ZSelectorList<HVRemoteConnection *, int32_t>;
  using EventList = ZSelectorList<HVRemoteConnection *>;
  using SizeList = ZSelectorList<HVRemoteConnection *, int64_t, int64_t>;
  using CursorList = ZSelectorList<HVRemoteConnection *, ZObject *, int64_t, int64_t, double>;
  using ReasonList = ZSelectorList<HVRemoteConnection *, ZObject *>;

  // The first registered implementation that accepts the arguments'
  // settings record, initialised with them; null when none accepts.
  static void create(ZSmartPtr<HVRemoteConnection> &out, HVRemoteConnectionInitArgs *args);

  ~HVRemoteConnection() override;

  // Keeps a copy of the settings and the other arguments and creates the
  // connector.
  virtual void init(HVRemoteConnectionInitArgs *args);
  virtual bool usesWindowsKeymap() { return true; }
  virtual ZResult sendKeyEvent(uint32_t keysym, bool down) = 0;
  virtual bool isCancelled() = 0;
  // Empties the thirteen lists; implementations empty theirs first.
  virtual void clearEventLists();
  virtual bool canHandleSettings(RFBServerSettings *settings) = 0;
  // Implementations call clearEventLists() and cancel the connector.
  virtual void cancel() = 0;
  virtual ZResult start() = 0;
  virtual void continueWithInit() = 0;
  virtual void pause() = 0;
  virtual ZResult resume() = 0;
  virtual void setDelegate(MHVPRenderer *renderer);
  virtual ZResult applyLiveSettings(RFBServerSettings *settings) = 0;
  virtual void settings(ZSmartPtr<RFBServerSettings> &out) = 0;
  virtual ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool pointer) = 0;
  virtual ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) = 0;
  virtual ZResult sendString(ZString *text, ZString *layout, bool flag) = 0;
  virtual ZResult sendXKeysym(const HVKeyEvent &key) = 0;
  virtual void lastErrorDescription(ZSmartPtr<ZString> &out) = 0;
  virtual bool isObserveOnly() = 0;
  virtual bool isControlRefused() { return false; }
  virtual bool supportsHorizontalScroll() = 0;
  virtual bool supportsExtendedInput() = 0;
  virtual bool isControlAllowed() = 0;
  virtual ZResult sendPointerMove(uint32_t buttons, int64_t x, int64_t y);
  // Performs the named shortcut ("copy", "ctrlaltdel" ...) as the key map
  // gives it for the layout and the PC or Mac tables; kZResultFail when the
  // key map has no such shortcut, else the first failed key event's code.
  virtual ZResult sendShortcut(ZString *name, ZString *layout);
  // Sends an Android device's key (its key code, or its scan code when the
  // key code is 0) as the key symbol the Android tables give through
  // sendXKeysym; kZResultFail for a key the tables do not hold.
  virtual ZResult sendDroidKey(uint32_t keyCode, uint32_t scanCode, ZString *text, bool down);
  // Notes a local modifier ("modifier_alt" ...) pressed or released and
  // brings the remote side's modifier keys in step (syncModifiers).
  virtual ZResult changeKeyModifierState(ZString *name, bool down);
  // Takes the whole set of local modifiers held and brings the remote side
  // in step.
  virtual ZResult setPressedKeyModifiers(ZArray *names);
  // Presses Caps_Lock only when the state differs from the last one sent,
  // unless the caller will send the release itself.
  virtual ZResult changeCapsLockState(bool down, bool active, bool willSendUp);
  // Moves the pointer to the middle of an edge (0 top, 1 left, 2 right, 3
  // bottom) so a hidden dock slides in; -1 without a delegate.
  virtual ZResult dockBounce(int32_t edge);
  virtual ZResult setServerScale(int32_t display, double scale);
  virtual ZResult resetServerScale();
  virtual void cursorImage(ZSmartPtr<ZObject> &out);
  virtual void pointerPosition(int64_t &x, int64_t &y);
  virtual void cursorHotSpot(int64_t &x, int64_t &y);
  virtual bool hasFileTransfersInProgress() { return false; }
  // Releases every modifier this connection pressed on the remote side.
  virtual void releaseAllModifiers();
  virtual void pressedKeyModifiers(ZSmartPtr<ZArray> &out);
  virtual void connectionStatistics(ZSmartPtr<ZDictionary> &out, double seconds);
  virtual void delegate(ZSmartPtr<MHVPRenderer> &out);
  // The renderer view's scale; no protocol here uses it.
  virtual void setViewScale(int32_t /*value*/, float /*scale*/) {}

  // Operations above under the names the controllers and viewers use.
  void setRenderer(MHVPRenderer *renderer) { setDelegate(renderer); }
  void liveSettings(ZSmartPtr<RFBServerSettings> &out) { settings(out); }
  void lastErrorText(ZSmartPtr<ZString> &out) { lastErrorDescription(out); }
  bool isViewOnly() { return isObserveOnly(); }
  bool isControlForbidden() { return isControlRefused(); }
  ZResult sendScrollEvent(int64_t x, int64_t y, uint32_t flags, float dx, float dy) {
    return sendScroll(x, y, flags, dx, dy);
  }
  ZResult sendUnicodeString(ZString *text, ZString *layout, bool flag) {
    return sendString(text, layout, flag);
  }
  void cursorHotspot(int64_t &x, int64_t &y) { cursorHotSpot(x, y); }

  // The 46 keysyms sent as key events, never as text.
  static bool isFunctionKeysym(uint32_t keysym);
  // The socket beneath a chain of layered streams (decryption, framing);
  // null when the chain does not end in a socket stream.
  static void streamSocket(ZStream *stream, ZSmartPtr<ZSocket> &out);
  // Presses the keys of the chord in order and releases them in reverse;
  // a nested array is one unit. Keys held as modifiers are left alone.
  ZResult sendKeyChord(ZArray *chord);

  // Presses the modifier keys of the local modifiers held (through the
  // modifier map, then the key map) that are not pressed yet, then releases
  // the ones no longer held. kZResultFail, with nothing sent, when a name has
  // no key; the first failed key event's code otherwise, leaving the record
  // of pressed keys as it was.
  ZResult syncModifiers();
  // Whether the modifier's key is pressed on the remote side.
  bool isModifierPressed(ZString *name);
  // Whether an Alt, Ctrl, Win or Cmd key (left or right) is pressed there.
  bool isAnyModifierPressed();
  // "TCP", "UDP" or "Relay" by the mode of the connector's Hyper
  // connection; null without one or for another mode.
  void transportName(ZSmartPtr<ZString> &out);

  // The modifier map of the keyboard profile: local modifier name to the
  // name it is sent as ("modifier_null": not sent).
  void setModifierMap(ZDictionary *map);
  void modifierMap(ZSmartPtr<ZDictionary> &out);
  double cursorScale();
  bool isClipboardEnabled();
  bool isDragAndDropEnabled();
  bool isFileTransferEnabled();
  bool isClipboardAutoSyncAllowed();
  bool isSleepNotificationAllowed();
  uint32_t options();
  void connector(ZSmartPtr<HVRemoteConnector> &out);
  // The cloud connection reporter made at init, or null.
  void connectionReport(ZSmartPtr<HVConnInfoGS> &out);
  // Idle limit in microseconds; not positive: none.
  int64_t idleLimit();
  // Whether the session has been idle longer than its limit.
  bool isIdleTooLong(int64_t nowMicros);
  void noteActivity();

  ResultList &errorList() { return m_errorList; }
  ResultList &authenticationList() { return m_authenticationList; }
  ResultList &framebufferProgressList() { return m_framebufferProgressList; }
  EventList &framebufferValidatedList() { return m_framebufferValidatedList; }
  SizeList &desktopResizedList() { return m_desktopResizedList; }
  SizeList &pointerMovedList() { return m_pointerMovedList; }
  CursorList &cursorChangedList() { return m_cursorChangedList; }
  CursorList &cursorChanged() { return m_cursorChangedList; }
  ResultList &cursorStateList() { return m_cursorStateList; }
  EventList &settingsChangedList() { return m_settingsChangedList; }
  EventList &bellList() { return m_bellList; }
  ReasonList &reconnectingList() { return m_reconnectingList; }
  EventList &reconnectFinishedList() { return m_reconnectFinishedList; }
  EventList &fileClientReadyList() { return m_fileClientReadyList; }

  void notifyError(int32_t code) { m_errorList.invoke(this, code); }
  void notifyAuthentication(int32_t code) { m_authenticationList.invoke(this, code); }
  void notifyFramebufferProgress(int32_t percent) {
    m_framebufferProgressList.invoke(this, percent);
  }
  void notifyFramebufferValidated() { m_framebufferValidatedList.invoke(this); }
  void notifyDesktopResized(int64_t w, int64_t h) { m_desktopResizedList.invoke(this, w, h); }
  void notifyPointerMoved(int64_t x, int64_t y) { m_pointerMovedList.invoke(this, x, y); }
  void notifyCursorChanged(ZObject *image, int64_t x, int64_t y, double scale) {
    m_cursorChangedList.invoke(this, image, x, y, scale);
  }
  void notifyFramebufferChanged(ZObject *image, int64_t x, int64_t y, double scale) {
    notifyCursorChanged(image, x, y, scale);
  }
  void notifyCursorState(int32_t state) { m_cursorStateList.invoke(this, state); }
  void notifySettingsChanged() { m_settingsChangedList.invoke(this); }
  void notifyBell() { m_bellList.invoke(this); }
  void notifyReconnecting(ZObject *reason) { m_reconnectingList.invoke(this, reason); }
  void notifyReconnectFinished() { m_reconnectFinishedList.invoke(this); }
  void notifyFileClientReady() { m_fileClientReadyList.invoke(this); }

 protected:
  HVRemoteConnection();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZDictionary> m_hostAliases;
  // The init arguments' reserved1: a shared credential, or null.
  ZSmartPtr<ZObject> m_spareObject1;
  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<ZObject> m_spareObject2;
  ZSmartPtr<SSHServerSettings> m_sshTunnelSettings;
  ZSmartPtr<ZObject> m_gatewaySettings;
  ZSmartPtr<ZMutableArray> m_pressedModifiers;
  ZSmartPtr<ZMutableArray> m_sentModifierKeys;
  uint32_t m_options = 0;
  int64_t m_pointerX = -1;
  int64_t m_pointerY = -1;
  ZSmartPtr<ZObject> m_cursorImage;
  int64_t m_cursorHotSpotX = 0;
  int64_t m_cursorHotSpotY = 0;
  double m_cursorScale = 1.0;
  uint32_t m_internalPixelFormat = 2;
  uint32_t m_secondaryPixelFormat = 3;
  ZSmartPtr<ZDictionary> m_modifierMap;
  bool m_capsLockActive = false;
  ZSmartPtr<ZThread> m_connectionThread;
  ZSmartPtr<HVRemoteConnector> m_connector;
  ZSmartPtr<HVConnInfoGS> m_connectionReport;
  ZSmartPtr<MHVPRenderer> m_delegate;
  int64_t m_lastActivityTime = 0;
  int64_t m_idleLimit = 0;
  bool m_paused = false;

 private:
  bool isSentModifier(uint32_t keysym);
  // The first key symbol of a modifier or shortcut name in the key map's PC
  // or Mac tables (as usesWindowsKeymap() says); -1 when none.
  int64_t modifierKeysym(ZString *name);

  ZSmartPtr<HVKeymap> m_keymap;

  ResultList m_errorList;
  ResultList m_authenticationList;
  ResultList m_framebufferProgressList;
  EventList m_framebufferValidatedList;
  SizeList m_desktopResizedList;
  SizeList m_pointerMovedList;
  CursorList m_cursorChangedList;
  ResultList m_cursorStateList;
  EventList m_settingsChangedList;
  EventList m_bellList;
  ReasonList m_reconnectingList;
  EventList m_reconnectFinishedList;
  EventList m_fileClientReadyList;
};
