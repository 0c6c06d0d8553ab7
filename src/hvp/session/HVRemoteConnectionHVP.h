// One HVP session: the remote connection the factory picks for an HVP
// settings record. Its thread "HVP" reaches the agent through the
// connector (TCP, or ZUDP when the record says so), runs the control
// dialogue through the control client (version hello, login, encryption,
// session choice, transport frames) and then reads the transport. The
// login's questions go to the controller through MHVRemoteConnectionHVP
// (HVPSessionAuth decides what is sent without asking); a failure is
// reported once on the error list and ends the session.
//
// Shape (src/connection/README.md): the façade owns the thread, the
// shared state (HVPSessionState) and its parts (HVPSessionAuth); events
// are queued under the mutex and delivered by the session thread with no
// lock held, so observers may take their own locks and call back in.
//
// Threading: every public operation from any thread; each takes the
// connection's mutex for its state and lets go of it before calling the
// control client, the connector or the transport. Callbacks of the lists
// run on the session thread without the mutex. cancel() ends the thread
// in bounded time from any state; nothing is delivered after it. Logs
// under the tag "RemoteConnHVP".
#pragma once

#include <memory>

#include "connection/HVRemoteConnection.h"
#include "connection/HVSessionEvents.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "foundation/ZCondition.h"
#include "hvp/session/HVPSessionHost.h"
#include "hvp/session/HVPSessionState.h"

class HVPSessionAuth;
class HVPVideoClient;
class HVPVideoMessageDisplayInfo;
class ZArray;
class ZBitmap;
class ZMediaType;

class HVRemoteConnectionHVP : public HVRemoteConnection,
                              public MHVRemoteConnectionHVP,
                              private HVPSessionHost {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVRemoteConnectionHVP, HVRemoteConnection,
                                  MHVRemoteConnectionHVP)

 public:
  static ZObject* createInstance();
  ~HVRemoteConnectionHVP() override;

  // HVRemoteConnection.
  bool canHandleSettings(RFBServerSettings* settings) override;
  ZResult start() override;
  void cancel() override;
  bool isCancelled() override;
  void continueWithInit() override;
  void pause() override;
  ZResult resume() override;
  void settings(ZSmartPtr<RFBServerSettings>& out) override;
  void clearEventLists() override;
  bool usesWindowsKeymap() override;
  void lastErrorDescription(ZSmartPtr<ZString>& out) override;
  bool isObserveOnly() override;
  bool supportsHorizontalScroll() override { return true; }
  bool supportsExtendedInput() override { return false; }
  bool isControlAllowed() override;
  ZResult applyLiveSettings(RFBServerSettings* settings) override;
  // Input goes out on the input channel; refused until it runs.
  ZResult sendKeyEvent(uint32_t keysym, bool down) override;
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool pointer) override;
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) override;
  ZResult sendString(ZString* text, ZString* layout, bool flag) override;
  ZResult sendXKeysym(const HVKeyEvent& key) override;

  // MHVRemoteConnectionHVP.
  AuthTypeList& authTypeRequestedList() override { return m_authTypeRequestedList; }
  SessionListList& sessionSelectRequestedList() override { return m_sessionSelectRequestedList; }
  void sendAuthCredentials(int32_t type, ZString* user, ZString* password, bool store) override;
  void setSelectedSession(ZString* sessionID) override;
  void setObserveMode(bool observe) override;

  // The session's state (for the log and the tests).
  HVPSessionPhase phase();
  // The main display's picture, or null before its information came.
  void mainFramebuffer(ZSmartPtr<RFBFramebuffer>& out);

  // What the session loop does after a read step: the result as it came,
  // whether the connection was cancelled, a failure is pending, or the
  // loop was told to end.
  enum class LoopStep { kRead, kHandlePending, kFail, kWait, kEnd };
  static LoopStep nextStep(int32_t result, bool cancelled, bool pendingError, bool ending);

 private:
  HVRemoteConnectionHVP();

  // HVPSessionHost (mutex held).
  HVPSessionState& shared() override { return m_shared; }
  HVSessionEvents& events() override { return m_events; }
  HVRemoteConnection& connection() override { return *this; }
  HVCommonCredential* sharedCredentialLocked() override;
  void failCompletely(int32_t code) override;
  void setPendingError(int32_t code) override;

  void sessionMain();
  // Reaches the agent and starts the dialogue: 0, the connector's failure
  // or kZResultCancelled.
  ZResult connectSession(HVSessionGuard& guard);
  // Closes the control client (graceful: reason 0) and the transport.
  void stopClient(HVSessionGuard& guard, bool graceful);
  void setPhase(HVPSessionPhase phase);

  // The control client's observers (session thread, no lock held).
  void authTypesOffered(ZArray* types);
  void authRefused(int32_t code, ZString* text, ZArray* offered);
  void sessionsOffered(ZArray* sessions);
  void clientReady();
  void clientError(int32_t code, ZString* text);

  // The channels once logged in: the main display's video (input and the
  // clipboard follow with their clients).
  void startChannelClients(HVSessionGuard& guard);
  void checkChannelsReady(HVSessionGuard& guard);
  void preAuthNotify(HVSessionGuard& guard);
  // Asks the video client for the main display's pictures (lets go of the
  // mutex for the call).
  void startVideo(HVSessionGuard& guard);
  // The video client's events (its thread, no lock held).
  void videoDisplayInfo(HVPVideoClient* client, HVPVideoMessageDisplayInfo* info);
  void videoFormatChanged(HVPVideoClient* client, ZMediaType* type);
  void videoStreamStarted(HVPVideoClient* client);
  void videoServerStartVideo(HVPVideoClient* client, int32_t displayId);
  void videoCursorImage(HVPVideoClient* client, ZBitmap* image, int64_t x, int64_t y,
                        double scale);
  void videoCursorMoved(HVPVideoClient* client, double x, double y);
  void videoFailed(HVPVideoClient* client, int32_t code, ZString* text);

  HVSessionEvents m_events{m_mutex};
  HVPSessionState m_shared;
  std::unique_ptr<HVPSessionAuth> m_auth;
  ZSmartPtr<ZCondition> m_wake;
  ZSmartPtr<ZArray> m_offeredSessions;
  bool m_observeMode = false;

  AuthTypeList m_authTypeRequestedList;
  SessionListList m_sessionSelectRequestedList;
};
