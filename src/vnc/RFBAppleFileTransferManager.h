// The Apple file transfer sessions of one RFB connection: numbers and
// creates them when the user sends or retrieves files, routes the server's
// file-transfer messages to them, and reports every session's state to the
// file-transfer supervisor through process-wide notifications
// ("HVFTSessionStateNofication", posted on the main thread), from which it
// also takes requests to stop a session ("HVFTSupervisorWantsToStopSession").
//
// Threading: any thread. The session table is guarded by the manager's
// mutex, which is never held while a session is called; sessions report
// back with their own mutex held, so the manager takes its own after theirs
// and never the other way round.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class RFBAppleFileTransferSession;
class RFBNetworkDest;
class ZArray;
class ZMutableDictionary;
class ZNotification;
class ZString;

// Session states in the notifications.
enum : int32_t {
  kRFBAFTStateStarted = 0,
  kRFBAFTStatePreparing = 1,
  kRFBAFTStateTransferring = 2,
  kRFBAFTStateFailed = 3,
  kRFBAFTStateFinished = 4,
};

class RFBAppleFileTransferManager : public ZObject {
  Z_DECLARE_CLASS(RFBAppleFileTransferManager, ZObject)

 public:
  static void create(ZSmartPtr<RFBAppleFileTransferManager>& out, RFBNetworkDest* writer,
                     ZString* serverName);
  ~RFBAppleFileTransferManager() override;

  // One transmitting session per non-empty path, in order.
  void sendFiles(const ZArray* localPaths, const ZString* serverFolder);
  // One receiving session per server path, in order.
  void retrieveFiles(const ZArray* serverPaths, const ZString* localFolder);
  // A server message; one for an unknown session is logged and dropped.
  ZResult handleMessage(uint32_t sessionId, uint16_t command, const uint8_t* payload,
                        size_t length);
  // The connection's output is empty: the first session may send.
  void allowSending();
  // Reports every session as failed (error 0), then aborts and drops it.
  void cancelAll();

  // The manager's own address as a number: its name in notifications.
  uint64_t managerId() const { return reinterpret_cast<uint64_t>(this); }
  size_t sessionCount();

  // Reports from the sessions.
  void sessionPreparing(uint32_t sessionId);
  void sessionTransferStarted(uint32_t sessionId);
  void sessionProgress(uint32_t sessionId);
  void sessionFailed(uint32_t sessionId);
  void sessionFinished(uint32_t sessionId);

  void supervisorWantsToStopSession(ZNotification* notification);

 private:
  RFBAppleFileTransferManager(RFBNetworkDest* writer, ZString* serverName);
  void createSession(ZSmartPtr<RFBAppleFileTransferSession>& out);
  void findSession(ZSmartPtr<RFBAppleFileTransferSession>& out, uint32_t sessionId);
  void removeSession(uint32_t sessionId);
  // Posts the state notification; info holds the state's further keys.
  void postState(uint32_t sessionId, int32_t state, ZMutableDictionary* info);

  pthread_mutex_t m_mutex;
  std::vector<ZSmartPtr<RFBAppleFileTransferSession>> m_sessions;
  ZSmartPtr<RFBNetworkDest> m_writer;
  ZSmartPtr<ZString> m_serverName;
  uint32_t m_nextSessionId = 0;
};
