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
#include "vnc/RFBNetworkDest.h"

RFBAppleDragTransfer::RFBAppleDragTransfer(RFBConnection& connection)
    : m_connection(connection), m_appleDrag(new HVAppleDrag) {}

RFBAppleDragTransfer::~RFBAppleDragTransfer() = default;

void RFBAppleDragTransfer::setUp() {
  const bool fileTransfer = (m_connection.m_options & kHVOptionFileTransfer) &&
                            m_connection.m_rfbSettings->isAppleServer() && m_connection.m_client &&
                            m_connection.m_client->serverSupportsCommand(34);
  if (fileTransfer) {
    ZSmartPtr<ZString> name;
    m_connection.m_settings->name(name);
    RFBAppleFileTransferManager::create(m_fileTransfer, m_connection.m_dest, name);
  }
  m_connection.m_rfbSettings->setFileTransferAvailable(fileTransfer && m_fileTransfer);
}

void RFBAppleDragTransfer::resetDrag() { m_appleDrag = new HVAppleDrag; }

void RFBAppleDragTransfer::transfers(ZSmartPtr<RFBAppleFileTransferManager>& out, bool take) {
  if (take)
    out = std::move(m_fileTransfer);
  else
    out = m_fileTransfer;
}

void RFBAppleDragTransfer::appleDrag(ZSmartPtr<HVAppleDrag>& out) {
  RFBConnection::Guard guard(&m_connection);
  out = m_appleDrag;
}

ZResult RFBAppleDragTransfer::startDrag() {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.m_reconnecting) return kZResultRFBReconnecting;
  if (!m_connection.m_rfbSettings || !m_connection.m_rfbSettings->isDraggingAvailable() ||
      !m_connection.m_dest)
    return kZResultOK;
  const uint32_t id = m_appleDrag->startDragSession();
  ZSmartPtr<RFBNetworkDest> dest = m_connection.m_dest;
  guard.unlock();
  return dest->sendAppleDragEventMessage(id);
}

ZResult RFBAppleDragTransfer::startDrop() {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.m_reconnecting) return kZResultRFBReconnecting;
  if (!m_connection.m_rfbSettings || !m_connection.m_rfbSettings->isDraggingAvailable() ||
      !m_connection.m_dest)
    return kZResultFail;
  const uint32_t id = m_appleDrag->startDropSession();
  ZSmartPtr<ZMutableData> scrap;
  m_appleDrag->clipboard()->appleScrapData(scrap);
  ZSmartPtr<RFBNetworkDest> dest = m_connection.m_dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, scrap);
}

ZResult RFBAppleDragTransfer::sendDropWithoutData() {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.m_reconnecting) return kZResultRFBReconnecting;
  if (!m_connection.m_rfbSettings || !m_connection.m_rfbSettings->isDraggingAvailable() ||
      !m_connection.m_dest)
    return kZResultOK;
  const uint32_t id = m_appleDrag->sessionId();
  ZSmartPtr<RFBNetworkDest> dest = m_connection.m_dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, nullptr);
}

ZResult RFBAppleDragTransfer::retrieveFiles(ZArray* items, ZString* destination) {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.m_reconnecting) return kZResultRFBReconnecting;
  if (!m_connection.m_rfbSettings || !m_connection.m_rfbSettings->isDraggingAvailable() ||
      !m_fileTransfer)
    return kZResultOK;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->retrieveFiles(items, destination);
  // The loop keeps an eye on transfers while they have work.
  m_connection.wakeLoop();
  return kZResultOK;
}

void RFBAppleDragTransfer::rfbClientDidReceiveDragData(RFBClient*, uint32_t sessionId,
                                                       const ZData* data) {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.isCancelledLocked()) return;
  ZSmartPtr<HVAppleDrag> drag = m_appleDrag;
  if (drag->processServerDragReply(sessionId, data).failed()) return;
  if (m_connection.m_dragReplyReceivedList.count() > 0)
    m_connection.postEvent(m_connection.m_dragReplyReceivedList, &m_connection, drag);
}

void RFBAppleDragTransfer::rfbClientDidReceiveFileRequest(RFBClient*, const ZString* path) {
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.isCancelledLocked() || !m_fileTransfer) return;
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
  RFBConnection::Guard guard(&m_connection);
  if (m_connection.isCancelledLocked() || !m_fileTransfer) return;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->handleMessage(sessionId, command, payload ? payload->bytes() : nullptr,
                           payload ? payload->length() : 0);
}

bool RFBAppleDragTransfer::fileTransferTurn(RFBConnection::Guard& guard) {
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  if (!transfers) return false;
  guard.unlock();
  const bool busy = transfers->sessionCount() > 0;
  guard.lock();
  // Transfers keep the session active.
  if (busy) m_connection.m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
  if (busy && m_connection.m_streamingBuffer &&
      m_connection.m_streamingBuffer->freeBytes() == m_connection.m_streamingBuffer->capacity()) {
    guard.unlock();
    transfers->allowSending();
    guard.lock();
  }
  return busy;
}
