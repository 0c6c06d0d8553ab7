// The Apple drag and drop and file transfer part of a VNC session
// (RFBConnection): the drag in progress (HVAppleDrag), the drag and drop
// messages, the file-transfer manager of a session whose server takes it,
// and the server's file requests, honoured only for a living drop the
// user started. It reaches the session's writer, record and state through
// the shared state (RFBSessionState) and the session host (RFBSessionHost).
//
// Threading: the drag operations may be called from any thread; the
// reader's reports and the turn run on the session thread. State is
// guarded by the connection's mutex, which each call takes and lets go of
// before it writes or calls the manager (which has its own lock). The
// drag reply is posted to the session's queue and delivered with no lock
// held. Logs under the connection's tag.
#pragma once

#include <cstdint>

#include "connection/HVSessionEvents.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class HVAppleDrag;
class RFBAppleFileTransferManager;
class RFBClient;
class ZArray;
class ZData;
class RFBConnection;
class ZString;

class RFBAppleDragTransfer {
 public:
  explicit RFBAppleDragTransfer(RFBSessionHost& host);
  ~RFBAppleDragTransfer();
  RFBAppleDragTransfer(const RFBAppleDragTransfer&) = delete;
  RFBAppleDragTransfer& operator=(const RFBAppleDragTransfer&) = delete;

  // The connection's operations of the same names (MHVAppleRFBFeatures).
  void appleDrag(ZSmartPtr<HVAppleDrag>& out);
  ZResult startDrag();
  ZResult startDrop();
  ZResult sendDropWithoutData();
  ZResult retrieveFiles(ZArray* items, ZString* destination);

  // The reader's reports, session thread, mutex not held.
  void rfbClientDidReceiveDragData(RFBClient* client, uint32_t pasteboardSessionId,
                                   const ZData* data);
  void rfbClientDidReceiveFileRequest(RFBClient* client, const ZString* path);
  void rfbClientDidReceiveFileCopyMessage(RFBClient* client, uint32_t sessionId, uint16_t command,
                                          const ZData* payload);

  // Session thread, mutex held. The set-up step: a manager for a server
  // that takes file transfer (and the options allow it); the record says
  // whether there is one.
  void setUp();
  // The run loop's turn for the manager; the guard's mutex is released
  // around the manager's calls. Answers whether a transfer has work.
  bool fileTransferTurn(HVSessionGuard& guard);
  // A reconnect ends any drag in progress; mutex held.
  void resetDrag();
  // The manager, or null; mutex held. take: it leaves with the session.
  void transfers(ZSmartPtr<RFBAppleFileTransferManager>& out, bool take = false);

 private:
  RFBSessionHost& m_host;
  RFBSessionState& m_shared;
  HVSessionEvents& m_events;
  // The façade's public operations and event lists.
  RFBConnection& m_connection;
  ZSmartPtr<HVAppleDrag> m_appleDrag;
  ZSmartPtr<RFBAppleFileTransferManager> m_fileTransfer;
};
