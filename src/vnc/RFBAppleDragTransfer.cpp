/*
 * Carries drags, drops and copied files between a VNC session and an Apple server. Starting a drag
 * or drop draws a number from the current HVAppleDrag under the mutex and sends it after
 * unlocking; a drag reply must bring that number back before its content is accepted and posted to
 * listeners. setUp() decides whether there is a file-transfer manager, without which file requests
 * and copy messages are dropped. The run loop then calls fileTransferTurn() to let the manager
 * send.
 */
#include "vnc/RFBAppleDragTransfer.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "settings/RFBSettings.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"

// The host and what it hands out are kept as references, so they must outlive this object.
// m_appleDrag is set from here on, which is why the methods use it unchecked.
RFBAppleDragTransfer::RFBAppleDragTransfer(RFBSessionHost& host)
    : m_host(host),
      m_shared(host.shared()),
      m_events(host.events()),
      m_connection(host.connection()),
      m_appleDrag(new HVAppleDrag) {}

RFBAppleDragTransfer::~RFBAppleDragTransfer() = default;

void RFBAppleDragTransfer::setUp() {
  // rfbSettings is used unchecked, so the record must exist before this step; a missing client
  // merely turns file transfer off.
  const bool fileTransfer = (m_host.optionsLocked() & kHVOptionFileTransfer) &&
                            m_shared.rfbSettings->isAppleServer() && m_shared.client &&
                            m_shared.client->serverSupportsCommand(34);
  if (fileTransfer) {
    ZSmartPtr<ZString> name;
    m_host.recordLocked()->name(name);
    RFBAppleFileTransferManager::create(m_fileTransfer, m_shared.dest, name);
  }
  // Both parts count: if create() leaves m_fileTransfer null, the record says unavailable even for
  // a server that qualifies.
  m_shared.rfbSettings->setFileTransferAvailable(fileTransfer && m_fileTransfer);
}

// The fresh object has no session, so a late reply to a number from before the reconnect is
// refused.
void RFBAppleDragTransfer::resetDrag() { m_appleDrag = new HVAppleDrag; }

void RFBAppleDragTransfer::transfers(ZSmartPtr<RFBAppleFileTransferManager>& out, bool take) {
  if (take)
    out = std::move(m_fileTransfer);
  else
    out = m_fileTransfer;
}

void RFBAppleDragTransfer::appleDrag(ZSmartPtr<HVAppleDrag>& out) {
  HVSessionGuard guard(m_events);
  out = m_appleDrag;
}

ZResult RFBAppleDragTransfer::startDrag() {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (!m_shared.rfbSettings || !m_shared.rfbSettings->isDraggingAvailable() || !m_shared.dest)
    return kZResultOK;
  const uint32_t id = m_appleDrag->startDragSession();
  // This reference keeps the writer alive once the mutex is released, when the session may replace
  // m_shared.dest.
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  guard.unlock();
  return dest->sendAppleDragEventMessage(id);
}

ZResult RFBAppleDragTransfer::startDrop() {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (!m_shared.rfbSettings || !m_shared.rfbSettings->isDraggingAvailable() || !m_shared.dest)
    return kZResultFail;
  const uint32_t id = m_appleDrag->startDropSession();
  ZSmartPtr<ZMutableData> scrap;
  // Serialised before unlocking, so the number and the scrap come from the same drag object even
  // if resetDrag() runs right afterwards.
  m_appleDrag->clipboard()->appleScrapData(scrap);
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, scrap);
}

ZResult RFBAppleDragTransfer::sendDropWithoutData() {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (!m_shared.rfbSettings || !m_shared.rfbSettings->isDraggingAvailable() || !m_shared.dest)
    return kZResultOK;
  // Reuses the current number instead of starting a session, so this call opens no new permission
  // for a file request.
  const uint32_t id = m_appleDrag->sessionId();
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, nullptr);
}

ZResult RFBAppleDragTransfer::retrieveFiles(ZArray* items, ZString* destination) {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (!m_shared.rfbSettings || !m_shared.rfbSettings->isDraggingAvailable() || !m_fileTransfer)
    return kZResultOK;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->retrieveFiles(items, destination);
  // The loop keeps an eye on transfers while they have work.
  m_host.wakeLoop();
  // Means the request was handed to the manager, not that the files have arrived.
  return kZResultOK;
}

void RFBAppleDragTransfer::rfbClientDidReceiveDragData(RFBClient*, uint32_t sessionId,
                                                       const ZData* data) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  ZSmartPtr<HVAppleDrag> drag = m_appleDrag;
  // A reply that is late, carries an old number or names a drop ends here, and listeners hear
  // nothing of it.
  if (drag->processServerDragReply(sessionId, data).failed()) return;
  if (m_connection.dragReplyReceivedList().count() > 0)
    m_events.post(m_connection.dragReplyReceivedList(), &m_connection, drag);
}

void RFBAppleDragTransfer::rfbClientDidReceiveFileRequest(RFBClient*, const ZString* path) {
  HVSessionGuard guard(m_events);
  // Tested before acceptFileRequest(), which uses up the drop's one permission, so a request
  // nobody could serve does not spend it.
  if (m_shared.isCancelled() || !m_fileTransfer) return;
  // Only the user's drop opens the local files to the server, once.
  if (!m_appleDrag->acceptFileRequest()) return;
  ZSmartPtr<ZArray> files(m_appleDrag->clipboard()->filePaths());
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->sendFiles(files, path);
}

void RFBAppleDragTransfer::rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t sessionId,
                                                              uint16_t command,
                                                              const ZData* payload) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled() || !m_fileTransfer) return;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  ignoreResult(transfers->handleMessage(sessionId, command, payload ? payload->bytes() : nullptr,
                                        payload ? payload->length() : 0),
               "the transfer logs and drops a message it cannot use");
}

// The guard is locked again on every return, but session state may have changed while it was open,
// so the caller must reread what it relies on.
bool RFBAppleDragTransfer::fileTransferTurn(HVSessionGuard& guard) {
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  if (!transfers) return false;
  guard.unlock();
  const bool busy = transfers->sessionCount() > 0;
  guard.lock();
  // Transfers keep the session active.
  if (busy) m_connection.noteActivity();
  // Sends only when the output buffer is completely empty: with a capacity of 1000, 999 free bytes
  // means something is still queued, and the manager waits for a later turn.
  if (busy && m_shared.streamingBuffer &&
      m_shared.streamingBuffer->freeBytes() == m_shared.streamingBuffer->capacity()) {
    guard.unlock();
    transfers->allowSending();
    guard.lock();
  }
  // Counted before allowSending(), so a transfer that ends in this turn is still reported as work
  // once.
  return busy;
}
