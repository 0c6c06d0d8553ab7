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
// authenticationFailureText()). A shared credential in the init arguments
// (HVCommonCredential) replaces the record's credentials and is never
// asked about: kZResultRFBCredentialMismatch when it fits no offered type,
// kZResultRFBCredentialRefused when the server refuses it. Certificate
// failures of the X.509 VeNCrypt types (an unknown chain, another name)
// end the session with the certificate question (MHVRemoteConnectionRFB)
// and no finishing report; the record's accepted certificate for the host
// passes (RFBSettings::acceptedCertificate). While reconnecting, and for
// other TLS failures, the session ends with the TLS code
// (kZResultSSLUntrustedChain, kZResultSSLFailed ...), never retried.
//
// Settings changed during a session (applyLiveSettings) and a server scale
// (setServerScale, Apple servers) are handed to the session thread, which
// applies them between server messages; a scale holds update requests
// until the display information that answers it arrives. Work handed over
// (these, a clipboard, pause, cancel, file retrievals) wakes the thread
// from its wait for the server, which otherwise lasts until the next thing
// due by time: a new update request, the end of a settings wait, the idle
// limit. A connection
// report, when the base made one, hears each attempt's status, a turn on
// every pass of the loop and a closing call.
//
// The clipboard (MHVClipboardOperations) goes through whichever transport
// the server speaks: Apple scrap messages, the rich clipboard messages, the
// UltraVNC extended clipboard or plain cut text; the local clipboard to
// send is handed to the session thread, which sends it on its next pass
// (after a reconnect, when the session broke first).
// Apple servers also get the screen lock (MHVScreenLocking), trackpad
// gestures (MHVAppleGestures), drag and drop (MHVAppleRFBFeatures) and the
// Apple file transfer, whose server file
// requests are honoured only for a living drop the user started.
// Clipboard data from the server is bounded (RFBClipboard) before it is
// taken in.
//
// The connection is the façade: the set-up (RFBHandshake), input
// (RFBInputSender), clipboard and screen lock (RFBClipboardSync), drag and
// file transfer (RFBAppleDragTransfer) and live settings (RFBLiveSettings)
// are parts of their own behind it, each owning its state; what they share
// is RFBSessionState, and they call the connection's side of the session
// through RFBSessionHost. The connection keeps the session thread's loop
// (attempts, reconnect, set-up order, the run loop's turns) and routes the
// reader's reports to the part they concern. src/connection/README.md
// describes the shape.
//
// Threading: every public operation may be called from any thread; all
// state is guarded by the base's recursive mutex, which the session thread
// releases around every network operation and wait, so cancel() ends the
// thread in bounded time from any state (it cancels the connector and the
// streams and wakes every wait). Events are queued under that mutex and
// delivered on the session thread once it holds no lock of the
// connection, so an observer may take its own locks and call back in from
// any thread. A callback runs only while its entry is still listed, with
// its target held for the call; one that cancel() removes in the moment
// it is being called from the session thread may still run once. The
// renderer (the delegate) is called without the mutex too: the main thread
// asks the session about its state while it holds the scene's locks. Input is
// written on the caller's thread through the writer, whose own lock keeps
// messages whole. Logs under the tag "RFBConn".
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "connection/HVRemoteConnection.h"
#include "connection/HVSessionEvents.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVScreenLocking.h"
#include "foundation/ZCondition.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZWakeEvent.h"
#include "vnc/MHVAppleRFBFeatures.h"
#include "vnc/MHVRemoteConnectionRFB.h"
#include "vnc/MRFBClientDelegate.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class HVCommonCredential;
class HVGLFrameBufferLayer;
class RFBAppleFileTransferManager;
class RFBAppleDragTransfer;
class RFBClipboardSync;
class RFBHandshake;
class RFBInputSender;
class RFBLiveSettings;
class ZMutableArray;
class RFBClient;
class RFBDecoderAppleCursor;
class RFBClipboard;
class RFBFramebuffer;
class RFBNetworkDest;
class RFBSettings;
class ZDestStreamingBuffer;
class ZInputStream;
class ZOutputStream;
class ZSocket;

class RFBConnection : public HVRemoteConnection,
                      public MHVRemoteConnectionRFB,
                      public MHVAppleGestures,
                      public MHVAppleRFBFeatures,
                      public MHVClipboardOperations,
                      public MRFBClientDelegate,
                      public MHVScreenLocking,
                      private RFBSessionHost {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  ZObject* object() const override { return HVRemoteConnection::object(); }
  void destroy() override { HVRemoteConnection::destroy(); }
  static ZObject* createInstance();

  // Counted retries after a session that had connected broke; the first
  // retry is not counted, so a run of failures gets one more.
  static constexpr int64_t kMaxReconnectAttempts = 20;
  static constexpr double kFirstReconnectDelay = 2.0;
  static constexpr double kMaxReconnectDelay = 16.0;
  // The application setting (seconds) that replaces the wait before the
  // first retry of every break, and the shortest wait, when it is a number
  // above 0; kept between kShortestSetReconnectDelay and the cap. The
  // program's tests set it short.
  static constexpr char kReconnectDelaySetting[] = "autoreconnectDelay";
  static constexpr double kShortestSetReconnectDelay = 0.1;
  // Failures that end the session however the reconnect option is set.
  static bool endsWithoutReconnect(ZResult result);

  ~RFBConnection() override;

  // The seconds a read from the server may wait (30 by default); tests
  // shorten it. Set before start().
  void setReadTimeoutForTesting(double seconds) { m_shared.readTimeout = seconds; }

  // ---- HVRemoteConnection ----
  bool usesWindowsKeymap() override;
  ZResult sendKeyEvent(uint32_t keysym, bool down) override;
  bool isCancelled() override;
  void clearEventLists() override;
  bool canHandleSettings(RFBServerSettings* settings) override;
  void cancel() override;
  // kZResultCancelled after a cancel (no session starts); kZResultFail
  // when already started.
  ZResult start() override;
  void continueWithInit() override;
  // A paused session reads nothing; an Apple server's automatic updates
  // are off until resume(), which asks for a full picture.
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
  ZResult sendXKeysym(const HVKeyEvent& key) override;
  // Apple servers: only a change of the active state is sent.
  ZResult changeCapsLockState(bool down, bool active, bool willSendUp) override;
  void lastErrorDescription(ZSmartPtr<ZString>& out) override;
  bool isObserveOnly() override;
  // The server does not let this client control: isControlRestricted().
  bool isControlRefused() override { return isControlRestricted(); }
  // The session logged in with an Apple account: usesAppleAuthentication().
  bool supportsHorizontalScroll() override { return usesAppleAuthentication(); }
  // The server is an Apple server: isAppleServer().
  bool supportsExtendedInput() override { return isAppleServer(); }
  bool isControlAllowed() override;
  // The same answer under the name the VNC session's callers use.
  bool canControl() { return isControlAllowed(); }
  // The record's remote keyboard is the US (ANSI) one rather than the
  // European (ISO) one.
  bool usesKeyboardTypeANSI();
  // Apple servers that scale (not the oldest generation): the scale, capped
  // at 1.0, is applied by the session thread. The display id is not used.
  // Always kZResultOK.
  ZResult setServerScale(int32_t display, double scale) override;
  ZResult resetServerScale() override { return kZResultOK; }
  // The session keeps no scale to report: always 0.
  double serverScale() const { return 0; }
  // Byte counters, encryption and the physical size while the state is
  // running; null otherwise.
  void connectionStatistics(ZSmartPtr<ZDictionary>& out, double seconds) override;
  // A file transfer with the Apple server has not finished yet:
  // hasActiveFileTransfer().
  bool hasFileTransfersInProgress() override { return hasActiveFileTransfer(); }

  // ---- MHVRemoteConnectionRFB ----
  SecurityTypeList& securityTypeRequestedList() override { return m_securityTypeRequestedList; }
  SessionSelectList& sessionSelectRequestedList() override { return m_sessionSelectRequestedList; }
  SessionEventList& sessionSelectFailedList() override { return m_sessionSelectFailedList; }
  SessionEventList& sessionSelectConfirmPendingList() override {
    return m_sessionSelectConfirmPendingList;
  }
  CertificateList& certificateRequestedList() override { return m_certificateRequestedList; }
  void setSecurityType(int32_t type, ZString* user, ZString* password, bool save) override;
  void selectSession(int32_t index) override;

  // ---- MHVAppleGestures ----
  bool supportsGestures() override;
  ZResult sendGestureStart(int32_t subtype, uint16_t x, uint16_t y) override;
  ZResult sendGestureLookup(uint16_t x, uint16_t y) override;
  ZResult sendGestureMagnify(uint16_t x, uint16_t y, double zoom) override;
  ZResult sendGesturePageSwipe(const int32_t values[4], uint16_t x, const float floats[6],
                               int32_t y) override;
  ZResult sendGestureRotation(uint16_t x, uint16_t y, double rotation) override;
  ZResult sendGestureKind8(const float floats[4], const int32_t values[2], uint16_t x,
                           uint16_t y) override;
  ZResult sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                            const int32_t values[12]) override;
  ZResult sendGestureSmartMagnify(uint16_t x, uint16_t y) override;
  ZResult sendGestureEnd(int32_t subtype, uint16_t x, uint16_t y) override;

  // ---- MHVAppleRFBFeatures ----
  DragList& dragReplyReceivedList() override { return m_dragReplyReceivedList; }
  MHVAppleRFBFeatures::EventList& localUserClosedList() override { return m_localUserClosedList; }
  SleepList& displaySleepList() override { return m_displaySleepList; }
  UserInfoList& userInfoReceivedList() override { return m_userInfoReceivedList; }
  void appleDrag(ZSmartPtr<HVAppleDrag>& out) override;
  // Each answers kZResultRFBReconnecting while reconnecting.
  ZResult startDrag() override;
  ZResult startDrop() override;
  ZResult sendDropWithoutData() override;
  ZResult retrieveFiles(ZArray* items, ZString* destination) override;

  // ---- MHVClipboardOperations ----
  ClipboardList& dataRequestedList() override { return m_dataRequestedList; }
  MHVClipboardOperations::ResultList& dataSentList() override { return m_dataSentList; }
  ClipboardList& promisesReceivedList() override { return m_promisesReceivedList; }
  MHVClipboardOperations::EventList& dataReceivingList() override {
    return m_dataReceivingList;
  }
  DataList& dataReceivedList() override { return m_dataReceivedList; }
  void createClipboard(ZSmartPtr<HVClipboard>& out) override;
  // Both keep the clipboard for the session thread's next pass (a later
  // one replaces it); kZResultFail when the session may not send it.
  ZResult sendPromises(HVClipboard* clipboard) override;
  ZResult sendData(HVClipboard* clipboard) override;
  // kZResultRFBReconnecting while reconnecting; kZResultFail when the
  // server has no way to be asked.
  ZResult requestData(HVClipboard* clipboard) override;

  // ---- MHVScreenLocking ----
  LockList& lockStateChangedList() override { return m_lockStateChangedList; }
  bool supportsScreenLock() override;
  bool isLockStateKnown() override;
  // kZResultFail when the server cannot lock; before the session runs the
  // wish is kept and applied when the server reports its state (a later
  // wish replaces one still waiting).
  ZResult setScreenLocked(bool locked, ZString* message) override;
  bool isScreenLocked() override;

  // ---- MRFBClientDelegate (the reader's reports, on the session thread) ----
  void rfbClientDidUpdateFramebuffer(RFBClient* client, bool final, int64_t x, int64_t y,
                                     int64_t width, int64_t height) override;
  ZResult rfbClientDidResizeDesktop(RFBClient* client, int64_t width, int64_t height,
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
  // The encryption text of the statistics for a session to the server of
  // the settings, through the cloud agent or not, over TLS or not, with
  // Apple encrypted input or the whole Apple session encrypted or not.
  static const char* encryptionText(RFBSettings* settings, bool cloud, bool tls,
                                    bool appleInput, bool appleAll);

  // The reason text of the last refusal the server sent, or null.
  void authenticationFailureText(ZSmartPtr<ZString>& out);
  // The ServerInit flag mayControl is clear (false before ServerInit).
  bool isControlRestricted();
  // The record's security type is an Apple account login (30 or 32).
  bool usesAppleAuthentication();
  // The record's VNC attachment says Apple server.
  bool isAppleServer();
  // The Apple file-transfer manager has a session that has not ended.
  bool hasActiveFileTransfer();
  RFBConnectionState state();
  // The framebuffer (null before the first attempt).
  void framebuffer(ZSmartPtr<RFBFramebuffer>& out);
  // The session thread (null before start()); join it to know it ended.
  void sessionThread(ZSmartPtr<ZThread>& out);

 protected:
  RFBConnection();

 private:
  // ---- RFBSessionHost (the parts' side of the connection) ----
  RFBConnection& connection() override { return *this; }
  HVSessionEvents& events() override { return m_events; }
  RFBSessionState& shared() override { return m_shared; }
  RFBClipboardSync& clipboardSync() override { return *m_clipboardSync; }
  RFBAppleDragTransfer& dragTransfer() override { return *m_dragTransfer; }
  bool waitForWake(HVSessionGuard& guard, const std::function<bool()>& done) override;
  void wakeWaits() override;
  RFBServerSettings* recordLocked() override { return m_settings.get(); }
  uint32_t optionsLocked() override { return m_options; }
  HVCommonCredential* sharedCredentialLocked() override;
  ZMutableArray* sentModifierKeysLocked() override { return m_sentModifierKeys.get(); }
  bool exchangeCapsLockActive(bool active) override;
  void setPointerPositionLocked(int64_t x, int64_t y) override;

  // Session thread.
  void sessionThreadMain();
  ZResult connectionAttempt();
  // Whether the failure is retried; waits the delay first. Mutex held once.
  bool prepareReconnect(HVSessionGuard& guard, ZResult result);
  void resetSession();
  // The output buffer's failure, on its writer thread; takes no lock.
  void streamingFailed(ZDestStreamingBuffer* buffer, ZResult code);

  // The set-up of an attempt, mutex not held.
  ZResult sessionSetup();
  // Tells the connection report the status with the error word (null when
  // the set-up is done); the mutex, held once by the guard, is released
  // around the call. False when the connection was cancelled meanwhile.
  bool reportStatus(HVSessionGuard& guard, const char* error) override;
  // The session's loop after set-up, one turn per pass: a running turn
  // applies a scheduled scale and waiting settings, sends a waiting
  // clipboard, asks for updates and reads one server message; a paused
  // turn waits for resume(). A failure ends the loop. Guard held once.
  ZResult runLoop();
  ZResult runningTurn(HVSessionGuard& guard, RFBClient* client);
  ZResult updateTurn(HVSessionGuard& guard, RFBClient* client);
  ZResult readTurn(HVSessionGuard& guard, RFBClient* client);
  ZResult pausedTurn(HVSessionGuard& guard, RFBClient* client);
  // Mutex held: how long the running loop may wait for the server before
  // something falls due by time.
  double loopWaitSeconds();
  // Any thread, mutex held or not: ends the running loop's wait for the
  // server, so that it looks at what was handed to it.
  void wakeLoop() override;
  // With the guard's mutex held; released while a new framebuffer is made
  // (up to 1 GiB, filled black), so that input and cancel() are not held
  // up meanwhile. kZResultCancelled when a cancel came then.
  // The display information's list and choice come along with Apple
  // servers' sizes.
  ZResult applyDisplayConfiguration(HVSessionGuard& guard, int64_t logicalWidth,
                                    int64_t logicalHeight, int64_t physicalWidth,
                                    int64_t physicalHeight) override;
  ZResult applyDisplayConfiguration(HVSessionGuard& guard, int64_t logicalWidth,
                                    int64_t logicalHeight, int64_t physicalWidth,
                                    int64_t physicalHeight, const ZArray* displays,
                                    int64_t displayId);
  void fireFinished(ZResult code) override;

  // The parts of the session.
  std::unique_ptr<RFBHandshake> m_handshake;
  std::unique_ptr<RFBAppleDragTransfer> m_dragTransfer;
  std::unique_ptr<RFBClipboardSync> m_clipboardSync;
  std::unique_ptr<RFBInputSender> m_inputSender;
  std::unique_ptr<RFBLiveSettings> m_liveSettings;
  // Events queued under the mutex, delivered by the session thread with
  // none of it held.
  HVSessionEvents m_events{m_mutex};
  // What the parts share (its lock rule is in RFBSessionState.h).
  RFBSessionState m_shared;

  // Kept across attempts.
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  bool m_layerHandedOver = false;
  ZSmartPtr<ZCondition> m_wake;
  ZSmartPtr<ZCondition> m_pause;
  // What the running loop's wait for the server also watches; woken by
  // wakeLoop(), emptied by the loop at the start of each pass.
  ZWakeEvent m_loopWake;
  // Session thread: a file transfer had work on the last pass, so the loop
  // looks at the send buffer, which nothing wakes it for, every 10 ms.
  bool m_transfersBusy = false;

  bool m_started = false;
  bool m_firstUpdateDone = false;
  bool m_connectedOnce = false;
  int64_t m_attempt = 0;
  double m_reconnectDelay = kFirstReconnectDelay;
  // continueWithInit() answers the events that ask for one, in order:
  // the authentication result (not waited for) and the first complete
  // picture (waited for, so the viewer can join the event lists).
  uint64_t m_continueAnswers = 0;
  uint64_t m_continueAsked = 0;

  // Displays.
  ZSmartPtr<ZArray> m_displayList;
  int64_t m_displayId = -1;
  // The socket under the session's streams, for the byte counters.
  ZSmartPtr<ZSocket> m_socket;
  // Gives the arrow cursor: the first cursor, and the one a server that
  // scales down its picture gets.
  ZSmartPtr<RFBDecoderAppleCursor> m_cursorDecoder;

  SecurityTypeList m_securityTypeRequestedList;
  SessionSelectList m_sessionSelectRequestedList;
  SessionEventList m_sessionSelectFailedList;
  CertificateList m_certificateRequestedList;
  SessionEventList m_sessionSelectConfirmPendingList;
  DragList m_dragReplyReceivedList;
  MHVAppleRFBFeatures::EventList m_localUserClosedList;
  SleepList m_displaySleepList;
  UserInfoList m_userInfoReceivedList;
  ClipboardList m_dataRequestedList;
  MHVClipboardOperations::ResultList m_dataSentList;
  ClipboardList m_promisesReceivedList;
  MHVClipboardOperations::EventList m_dataReceivingList;
  DataList m_dataReceivedList;
  LockList m_lockStateChangedList;
};

namespace rfbdetail {

// The values as an array of numbers, for the record and the log.
ZSmartPtr<ZMutableArray> numberArray(const std::vector<int32_t>& values);

}  // namespace rfbdetail
