// The VNC session: the remote-connection implementation for settings
// records with the VNC attachment (RFBSettings). It owns the session thread
// "RFBConnection", which reaches the host through the remote connector,
// runs the handshake and session set-up (security types, VeNCrypt and TLS,
// ServerInit, encodings and pixel format), then loops requesting
// framebuffer updates and letting the RFBClient reader decode server
// messages into the framebuffer. A session that breaks after its first
// complete picture reconnects by itself when the options allow, with a
// growing delay (2, 4, 8, 16 s) and at most 20 further attempts.
//
// Results reach the controller on the base lists: *connection finished*
// (errorList) with the failing code, never for a cancel; *authentication
// result* with 0 or the refusal (the server's reason text is kept for
// authenticationFailureText()); certificate failures of the X.509 VeNCrypt
// types end the session with their TLS code (kZResultSSLUntrustedChain,
// kZResultSSLCommonNameMismatch ...) and are not retried.
//
// Clipboard, drag and drop and Apple file transfer are not available yet:
// the connection does not answer to their interfaces and announces none of
// them to the server.
//
// Threading: every public operation may be called from any thread; all
// state is guarded by the base's recursive mutex, which the session thread
// releases around every network operation and wait, so cancel() ends the
// thread in bounded time from any state (it cancels the connector and the
// streams and wakes every wait). Events are fired on the session thread
// under that mutex (the lists are guarded by it); callbacks must not block.
// Input is written on the caller's thread through the writer, whose own
// lock keeps messages whole. Logs under the tag "RFBConn".
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <vector>

#include "connection/HVRemoteConnection.h"
#include "foundation/ZLockGuard.h"
#include "vnc/MHVRemoteConnectionRFB.h"
#include "vnc/MRFBClientDelegate.h"

class HVGLFrameBufferLayer;
class RFBClient;
class RFBFramebuffer;
class RFBNetworkDest;
class RFBSettings;
class ZCondition;
class ZDestStreamingBuffer;
class ZInputStream;
class ZOutputStream;

enum class RFBConnectionState : int32_t {
  idle = 0,
  running = 1,
  pausing = 2,
  paused = 3,
  cancelling = 6,
  cancelled = 7,
};

class RFBConnection : public HVRemoteConnection,
                      public MHVRemoteConnectionRFB,
                      public MRFBClientDelegate {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  ZObject* object() const override { return HVRemoteConnection::object(); }
  void destroy() override { HVRemoteConnection::destroy(); }
  static ZObject* createInstance();

  // Attempts after the first failure of a session that had connected.
  static constexpr int64_t kMaxReconnectAttempts = 20;
  static constexpr double kFirstReconnectDelay = 2.0;
  static constexpr double kMaxReconnectDelay = 16.0;

  ~RFBConnection() override;

  // ---- HVRemoteConnection ----
  bool usesWindowsKeymap() override;
  ZResult sendKeyEvent(uint32_t keysym, bool down) override;
  bool isCancelled() override;
  void clearEventLists() override;
  bool canHandleSettings(RFBServerSettings* settings) override;
  void cancel() override;
  ZResult start() override;
  void continueWithInit() override;
  void pause() override;
  ZResult resume() override;
  ZResult applyLiveSettings(RFBServerSettings* settings) override;
  void settings(ZSmartPtr<RFBServerSettings>& out) override;
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool pointer) override;
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) override;
  // Types the text. Apple servers get the key map's chords for the layout
  // (the record's serverKeyboardLayout when null); other servers each
  // character's key symbol, and the PC key map's chords when no character
  // has one. The Apple clipboard keyboard mode answers
  // kZResultNotImplemented: the session builds no Apple clipboard yet.
  ZResult sendString(ZString* text, ZString* layout, bool flag) override;
  ZResult sendXKeysym(uint16_t keysym, ZString* text, bool down, bool deadKey) override;
  // Apple servers: only a change of the active state is sent.
  ZResult changeCapsLockState(bool down, bool active, bool willSendUp) override;
  void lastErrorDescription(ZSmartPtr<ZString>& out) override;
  bool isObserveOnly() override;
  bool supportsHorizontalScroll() override { return false; }
  bool supportsExtendedInput() override { return false; }
  bool isControlAllowed() override;

  // ---- MHVRemoteConnectionRFB ----
  SecurityTypeList& securityTypeRequestedList() override { return m_securityTypeRequestedList; }
  SessionSelectList& sessionSelectRequestedList() override { return m_sessionSelectRequestedList; }
  SessionEventList& sessionSelectFailedList() override { return m_sessionSelectFailedList; }
  SessionEventList& sessionSelectConfirmPendingList() override {
    return m_sessionSelectConfirmPendingList;
  }
  void setSecurityType(int32_t type, ZString* user, ZString* password, bool save) override;
  void selectSession(int32_t index) override;

  // ---- MRFBClientDelegate (the reader's reports, on the session thread) ----
  void rfbClientDidUpdateFramebuffer(RFBClient* client, bool final, int64_t x, int64_t y,
                                     int64_t width, int64_t height) override;
  void rfbClientDidResizeDesktop(RFBClient* client, int64_t width, int64_t height,
                                 int64_t physicalWidth, int64_t physicalHeight) override;
  void rfbClientDidMoveCursor(RFBClient* client, int64_t x, int64_t y) override;
  void rfbClientDidChangeCursor(RFBClient* client, ZBitmap* cursor, int64_t hotSpotX,
                                int64_t hotSpotY, bool richCursor) override;
  void rfbClientDidReceiveDisplayInfo(RFBClient* client, int64_t width, int64_t height,
                                      const ZArray* displays, bool version2, int64_t sizeWidth,
                                      int64_t sizeHeight, int64_t currentDisplayId) override;
  void rfbClientDidReceiveUserInfo(RFBClient* client, const ZString* userName,
                                   ZBitmap* picture) override;
  void rfbClientWillReceiveClipboard(RFBClient* client) override;
  void rfbClientDidReceiveClipboard(RFBClient* client, uint32_t requestId,
                                    const ZData* data) override;
  void rfbClientDidReceiveDragData(RFBClient* client, uint32_t pasteboardSessionId,
                                   const ZData* data) override;
  void rfbClientDidReceiveCutText(RFBClient* client, const ZString* text) override;
  // Reads and drops the payload: the session has no clipboard yet.
  void rfbClientDidReceiveUltraClipboard(RFBClient* client, uint32_t flags,
                                         RFBNetworkSource* source,
                                         uint32_t remainingLength) override;
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient* client, uint32_t sequence,
                                                 const ZString* pasteboardName,
                                                 const std::vector<std::string>& types) override;
  void rfbClientDidReceiveRichClipboardRequest(RFBClient* client, uint32_t sequence,
                                               const ZString* first,
                                               const ZString* second) override;
  void rfbClientWillReceiveRichClipboardData(RFBClient* client) override;
  void rfbClientDidReceiveRichClipboardData(RFBClient* client, const ZString* first,
                                            const ZString* second, const ZData* data) override;
  void rfbClientDidRingBell(RFBClient* client) override;
  void rfbClientDidCloseByLocalUser(RFBClient* client) override;
  void rfbClientDidReceiveTickle(RFBClient* client) override;
  void rfbClientDidChangeDisplaySleep(RFBClient* client, bool asleep) override;
  void rfbClientPasteboardDidChange(RFBClient* client) override;
  void rfbClientPasteboardDataNeeded(RFBClient* client) override;
  void rfbClientDidChangeCursorVisibility(RFBClient* client, bool visible) override;
  void rfbClientDidChangeLockState(RFBClient* client, bool locked) override;
  void rfbClientDidReceiveFileRequest(RFBClient* client, const ZString* path) override;
  void rfbClientDidReceiveFileCopyMessage(RFBClient* client, uint32_t sessionId,
                                          uint16_t command, const ZData* payload) override;

  // A key event with the Apple keyboard type and Mac key code (0, 0: derived
  // from the key symbol for Apple encrypted input).
  ZResult sendKeyEventWithType(uint32_t keysym, bool down, uint16_t keyboardType,
                               uint16_t keyCode);

  // The encodings announced for the settings (before the reader adds its
  // own), the depth asked of the server and the local framebuffer depth.
  static void encodingList(RFBSettings* settings, bool clipboardAllowed,
                           std::vector<int32_t>& out);
  static int32_t serverDepth(RFBSettings* settings);
  static int32_t localDepth(RFBSettings* settings);

  // The reason text of the last refusal the server sent, or null.
  void authenticationFailureText(ZSmartPtr<ZString>& out);
  bool isControlRestricted();
  bool isAppleServer();
  RFBConnectionState state();
  // The framebuffer (null before the first attempt).
  void framebuffer(ZSmartPtr<RFBFramebuffer>& out);
  // The session thread (null before start()); join it to know it ended.
  void sessionThread(ZSmartPtr<ZThread>& out);

 protected:
  RFBConnection();

 private:
  // Session thread.
  void sessionThreadMain();
  ZResult connectionAttempt();
  // Whether the failure is retried; waits the delay first. Mutex held once.
  bool prepareReconnect(ZLockGuard& guard, ZResult result);
  void resetSession();

  // Set-up (Part of the attempt), mutex not held.
  ZResult sessionSetup();
  ZResult handshake();
  ZResult chooseSecurityType(const std::vector<int32_t>& offered, bool& askUser);
  ZResult askSecurityType(const std::vector<int32_t>& offered);
  ZResult authenticate(int32_t type, bool vencryptSession,
                       const std::map<int32_t, std::vector<int32_t>>& vencryptGroups,
                       bool vinoTLS);
  ZResult startTLS(bool anonymous, bool verifyHost);
  ZResult handleVeNCrypt(std::map<int32_t, std::vector<int32_t>>& groups);
  ZResult handleVeNCryptAuth(int32_t outerType,
                             const std::map<int32_t, std::vector<int32_t>>& groups);
  ZResult serverInit();
  ZResult applePostInit();
  ZResult sendEncodingsAndFormat();
  ZResult reportAuthenticationFailure(ZResult code);
  ZResult runLoop();
  ZResult applyEncodingsChange();
  ZResult sendSetPixelFormat();
  ZResult applySettingsInternal();
  // Mutex held.
  void applyX11vncRule();
  ZResult applyDisplayConfiguration(int64_t logicalWidth, int64_t logicalHeight,
                                    int64_t physicalWidth, int64_t physicalHeight);
  void wholeFramebuffer(uint16_t& w, uint16_t& h);

  // Waits on the wake condition until the predicate holds or the
  // connection is cancelled; the mutex is held once by the guard.
  template <class Predicate>
  bool waitForWake(ZLockGuard& guard, Predicate done);
  bool isCancelledLocked() const;
  bool isReconnectingLocked() const { return m_reconnecting; }
  void fireFinished(ZResult code);

  // Input helpers, mutex held.
  ZResult inputAllowed(ZSmartPtr<RFBNetworkDest>& dest);
  bool appleEncryptedInput();
  uint32_t appleTimeDelta();
  bool shiftHeld();
  uint32_t shiftMapped(uint32_t keysym);
  // Types the text as the key map's chords for the layout; kZResultFail
  // when no character has any.
  ZResult sendStringAsKeyChords(ZString* text, ZString* layout, bool pcKeymap);

  // Session objects of one attempt.
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_rawOutput;
  ZSmartPtr<ZDestStreamingBuffer> m_streamingBuffer;
  ZSmartPtr<RFBClient> m_client;
  ZSmartPtr<RFBNetworkDest> m_dest;
  // Kept across attempts.
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  bool m_layerHandedOver = false;
  ZSmartPtr<RFBSettings> m_rfbSettings;
  ZSmartPtr<RFBServerSettings> m_pendingSettings;
  ZSmartPtr<ZCondition> m_wake;
  ZSmartPtr<ZCondition> m_pause;

  RFBConnectionState m_state = RFBConnectionState::idle;
  bool m_started = false;
  bool m_firstUpdateDone = false;
  bool m_connectedOnce = false;
  bool m_reconnecting = false;
  bool m_updateOutstanding = false;
  bool m_fullUpdateNeeded = false;
  bool m_autoUpdateOn = false;
  double m_lastUpdateRequest = 0;
  int64_t m_attempt = 0;
  double m_reconnectDelay = kFirstReconnectDelay;
  bool m_positionReset = false;
  uint32_t m_buttonMask = 0;
  float m_scrollRemainder = 0;
  double m_lastAppleInput = 0;
  int32_t m_sessionSelectChoice = -1;
  // Answers counted so a wait knows one arrived.
  uint64_t m_securityAnswers = 0;
  uint64_t m_sessionSelectAnswers = 0;
  uint64_t m_continueAnswers = 0;
  ZSmartPtr<ZString> m_failureReason;
  bool m_observeOnly = false;
  bool m_mayControl = true;

  SecurityTypeList m_securityTypeRequestedList;
  SessionSelectList m_sessionSelectRequestedList;
  SessionEventList m_sessionSelectFailedList;
  SessionEventList m_sessionSelectConfirmPendingList;
};
