// The clipboard and screen-lock part of a VNC session (RFBConnection).
// The clipboard goes through whichever transport the server speaks: Apple
// scrap messages, the rich clipboard messages, the UltraVNC extended
// clipboard or plain cut text. The local clipboard to send waits here for
// the session thread's next pass (a later one replaces it); the server's
// clipboard is bounded (RFBClipboard) before it is taken in. Apple servers
// also get the screen lock: a wish made before the server reports its
// state waits for that report, and is kept across a reconnect. It reaches
// the session's writer, record and state through the shared state
// (RFBSessionState) and the session host (RFBSessionHost).
//
// Threading: the clipboard and lock operations may be called from any
// thread; the reader's reports, the set-up step and the sending run on the
// session thread. State is guarded by the connection's mutex, which each
// call takes and lets go of before it writes. Events are posted to
// the session's queue and delivered with no lock held. Logs under the
// connection's tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection/HVSessionEvents.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class HVClipboard;
class RFBClient;
class RFBClipboard;
class RFBNetworkDest;
class RFBNetworkSource;
class RFBSettings;
class ZData;
class RFBConnection;
class ZString;

class RFBClipboardSync {
 public:
  explicit RFBClipboardSync(RFBSessionHost& host);
  ~RFBClipboardSync();
  RFBClipboardSync(const RFBClipboardSync&) = delete;
  RFBClipboardSync& operator=(const RFBClipboardSync&) = delete;

  // The connection's operations of the same names (MHVClipboardOperations,
  // MHVScreenLocking; see RFBConnection.h).
  void createClipboard(ZSmartPtr<HVClipboard>& out);
  ZResult sendPromises(HVClipboard* clipboard);
  ZResult sendData(HVClipboard* clipboard);
  ZResult requestData(HVClipboard* clipboard);
  bool supportsScreenLock();
  bool isLockStateKnown();
  ZResult setScreenLocked(bool locked, ZString* message);
  bool isScreenLocked();

  // The reader's reports, session thread, mutex not held.
  void rfbClientWillReceiveClipboard(RFBClient* client);
  void rfbClientDidReceiveClipboard(RFBClient* client, uint32_t requestId, const ZData* data);
  void rfbClientDidReceiveCutText(RFBClient* client, const ZString* text);
  void rfbClientDidReceiveUltraClipboard(RFBClient* client, uint32_t flags,
                                         RFBNetworkSource* source, uint32_t remainingLength);
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient* client, uint32_t sequence,
                                                 const ZString* pasteboardName,
                                                 const std::vector<std::string>& types);
  void rfbClientDidReceiveRichClipboardRequest(RFBClient* client, uint32_t sequence,
                                               const ZString* first, const ZString* second);
  void rfbClientWillReceiveRichClipboardData(RFBClient* client);
  void rfbClientDidReceiveRichClipboardData(RFBClient* client, const ZString* first,
                                            const ZString* second, const ZData* data);
  void rfbClientPasteboardDidChange(RFBClient* client);
  void rfbClientPasteboardDataNeeded(RFBClient* client);
  void rfbClientDidChangeLockState(RFBClient* client, bool locked);

  // Session thread, mutex not held: sends the clipboard the run loop took.
  ZResult sendClipboard(RFBClipboard* clipboard);
  // Session thread: the set-up's clipboard and file-transfer step.
  ZResult clipboardSetup();
  // Mutex held by the guard, released around the messages it sends.
  ZResult sendApplePromises(HVSessionGuard& guard);
  // Session thread, mutex not held: takes the new record's clipboard
  // choices and applies the mode when they changed.
  ZResult applyClipboardSettings(RFBSettings* next);
  // A new clipboard of this server's kind; mutex held.
  void newClipboard(ZSmartPtr<RFBClipboard>& out);
  // The clipboard waiting to be sent, taken; mutex held.
  void takePendingClipboard(ZSmartPtr<RFBClipboard>& out);
  // The server's lock state is not known (again); mutex held.
  void forgetLockState() { m_lockKnown = false; }
  // Reset step and reconnect; mutex held.
  void resetClipboardState();
  void keepLockForReconnect();

 private:
  // Mutex held by the guard, released around the messages it sends.
  ZResult applyClipboardMode(HVSessionGuard& guard, bool notify);
  ZResult queueClipboard(HVClipboard* clipboard, bool promises);
  // sendClipboard()'s message in each transport: Apple scrap, the rich
  // clipboard's data for the server's request or its offer of types, the
  // UltraVNC notify and provide, plain cut text. Mutex held by the guard,
  // released around the write; a failure when there is nothing to send.
  ZResult sendAppleScrap(HVSessionGuard& guard, RFBNetworkDest* dest, RFBClipboard* clipboard,
                         bool carriesData);
  ZResult sendRichData(HVSessionGuard& guard, RFBNetworkDest* dest, RFBClipboard* clipboard);
  ZResult sendRichAvailable(HVSessionGuard& guard, RFBNetworkDest* dest, RFBClipboard* clipboard);
  ZResult sendUltraProvide(HVSessionGuard& guard, RFBNetworkDest* dest, RFBClipboard* clipboard);
  ZResult sendCutText(HVSessionGuard& guard, RFBNetworkDest* dest, RFBClipboard* clipboard);
  // The UltraVNC extended clipboard's kinds of message; each reads the
  // payload (left bytes) without the mutex and takes it again after.
  void ultraCaps(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source, uint64_t& left);
  void ultraRequest(HVSessionGuard& guard, RFBNetworkSource* source, uint64_t& left);
  void ultraNotify(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source, uint64_t& left);
  void ultraProvide(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source,
                    uint64_t& left);
  ZResult sendLockVisibility(HVSessionGuard& guard, bool locked);
  void fireDataReceived(RFBClipboard* clipboard);
  // A clipboard from the server that was not taken in: data received with
  // no clipboard and kZResultFail, so that a caller waiting for it hears.
  void fireDataRefused();

  RFBSessionHost& m_host;
  RFBSessionState& m_shared;
  HVSessionEvents& m_events;
  // The façade's public operations and event lists.
  RFBConnection& m_connection;
  ZSmartPtr<RFBClipboard> m_pendingClipboard;
  // The last local clipboard sent with data: what a server's request gets.
  ZSmartPtr<RFBClipboard> m_lastSentClipboard;
  bool m_richClipboardServer = false;
  bool m_richClipboardData = false;
  std::string m_richOfferName;
  std::vector<std::string> m_richOfferTypes;
  uint32_t m_richOfferSequence = 0;
  bool m_richRequestPending = false;
  std::string m_richRequestName;
  std::string m_richRequestType;
  uint32_t m_richSequenceCount = 0;
  bool m_ultraClipboard = false;
  uint32_t m_ultraFlags = 0;
  uint32_t m_ultraSizes[4] = {};
  uint32_t m_promiseRequestId = 0;
  // Screen lock.
  bool m_lockKnown = false;
  bool m_locked = false;
  bool m_lockPending = false;
  bool m_lockPendingValue = false;
  ZSmartPtr<ZString> m_lockMessage;
};
