// RFBConnection's façade over its clipboard and screen-lock part
// (RFBClipboardSync) and its drag and file-transfer part
// (RFBAppleDragTransfer).
#include <string>
#include <vector>

#include "vnc/RFBAppleDragTransfer.h"
#include "vnc/RFBClipboardSync.h"
#include "vnc/RFBConnection.h"

// Forwards calls to two helper objects and returns their results unchanged. Calls come from two
// sides: the viewer's own actions, such as sending a clipboard or starting a drag, and the
// rfbClient callbacks, which bring what the server sent. Nothing is checked, locked or stored
// here, so both helpers must exist before the first call, and state that spans calls, such as a
// drag's number, lives behind them.
Z_CLASS_NAME_DEF(MHVAppleRFBFeatures);

// ---- Clipboard and screen lock (RFBClipboardSync) ----

void RFBConnection::createClipboard(ZSmartPtr<HVClipboard>& out) {
  // Leaves out empty when the session's options do not allow the clipboard, so callers must test
  // it.
  m_clipboardSync->createClipboard(out);
}

ZResult RFBConnection::sendPromises(HVClipboard* clipboard) {
  return m_clipboardSync->sendPromises(clipboard);
}

// kZResultOK means accepted, not sent: the clipboard may wait for the session thread, and a later
// one replaces it. With "first" and "second" sent while paused, only "second" goes out after
// resume. The outcome comes through dataSentList.
ZResult RFBConnection::sendData(HVClipboard* clipboard) {
  return m_clipboardSync->sendData(clipboard);
}

// A null clipboard is allowed: an extended clipboard server is then asked for text alone. A server
// with plain cut text cannot be asked, which gives kZResultFail.
ZResult RFBConnection::requestData(HVClipboard* clipboard) {
  return m_clipboardSync->requestData(clipboard);
}

bool RFBConnection::supportsScreenLock() { return m_clipboardSync->supportsScreenLock(); }

bool RFBConnection::isLockStateKnown() { return m_clipboardSync->isLockStateKnown(); }

// Before the session runs the wish is only kept, and the last one counts. Afterwards
// isScreenLocked gives the wish at once, while isLockStateKnown stays false until the server
// reports.
ZResult RFBConnection::setScreenLocked(bool locked, ZString* message) {
  return m_clipboardSync->setScreenLocked(locked, message);
}

bool RFBConnection::isScreenLocked() { return m_clipboardSync->isScreenLocked(); }

void RFBConnection::rfbClientWillReceiveClipboard(RFBClient* client) {
  m_clipboardSync->rfbClientWillReceiveClipboard(client);
}

// The requestId tells an answer to the session's own promise request from real clipboard data.
void RFBConnection::rfbClientDidReceiveClipboard(RFBClient* client, uint32_t requestId,
                                                 const ZData* data) {
  m_clipboardSync->rfbClientDidReceiveClipboard(client, requestId, data);
}

void RFBConnection::rfbClientDidReceiveCutText(RFBClient* client, const ZString* text) {
  m_clipboardSync->rfbClientDidReceiveCutText(client, text);
}

void RFBConnection::rfbClientDidReceiveUltraClipboard(RFBClient* client, uint32_t flags,
                                                      RFBNetworkSource* source,
                                                      uint32_t remainingLength) {
  // The payload is still to be read from source, which can stall, so the session's lock must not
  // be held during that wait or input would stop too.
  m_clipboardSync->rfbClientDidReceiveUltraClipboard(client, flags, source, remainingLength);
}

void RFBConnection::rfbClientDidReceiveRichClipboardAvailable(
    RFBClient* client, uint32_t sequence, const ZString* pasteboardName,
    const std::vector<std::string>& types) {
  m_clipboardSync->rfbClientDidReceiveRichClipboardAvailable(client, sequence, pasteboardName,
                                                             types);
}

void RFBConnection::rfbClientDidReceiveRichClipboardRequest(RFBClient* client, uint32_t sequence,
                                                            const ZString* first,
                                                            const ZString* second) {
  m_clipboardSync->rfbClientDidReceiveRichClipboardRequest(client, sequence, first, second);
}

void RFBConnection::rfbClientWillReceiveRichClipboardData(RFBClient* client) {
  m_clipboardSync->rfbClientWillReceiveRichClipboardData(client);
}

void RFBConnection::rfbClientDidReceiveRichClipboardData(RFBClient* client, const ZString* first,
                                                         const ZString* second, const ZData* data) {
  m_clipboardSync->rfbClientDidReceiveRichClipboardData(client, first, second, data);
}

void RFBConnection::rfbClientPasteboardDidChange(RFBClient* client) {
  m_clipboardSync->rfbClientPasteboardDidChange(client);
}

void RFBConnection::rfbClientPasteboardDataNeeded(RFBClient* client) {
  m_clipboardSync->rfbClientPasteboardDataNeeded(client);
}

void RFBConnection::rfbClientDidChangeLockState(RFBClient* client, bool locked) {
  m_clipboardSync->rfbClientDidChangeLockState(client, locked);
}

// ---- Drag and drop ----

// ---- Drag and drop (RFBAppleDragTransfer) ----

void RFBConnection::appleDrag(ZSmartPtr<HVAppleDrag>& out) { m_dragTransfer->appleDrag(out); }

// Gives kZResultOK even where dragging is unsupported and nothing is sent, whereas startDrop fails
// there.
ZResult RFBConnection::startDrag() { return m_dragTransfer->startDrag(); }

ZResult RFBConnection::startDrop() { return m_dragTransfer->startDrop(); }

ZResult RFBConnection::sendDropWithoutData() { return m_dragTransfer->sendDropWithoutData(); }

ZResult RFBConnection::retrieveFiles(ZArray* items, ZString* destination) {
  return m_dragTransfer->retrieveFiles(items, destination);
}

void RFBConnection::rfbClientDidReceiveDragData(RFBClient* client, uint32_t sessionId,
                                                const ZData* data) {
  // A reply counts only under the current drag's number and within its 10 seconds.
  m_dragTransfer->rfbClientDidReceiveDragData(client, sessionId, data);
}

void RFBConnection::rfbClientDidReceiveFileRequest(RFBClient* client, const ZString* path) {
  // One request is honoured per drop; a mere drag permits none.
  m_dragTransfer->rfbClientDidReceiveFileRequest(client, path);
}

void RFBConnection::rfbClientDidReceiveFileCopyMessage(RFBClient* client, uint32_t sessionId,
                                                       uint16_t command, const ZData* payload) {
  m_dragTransfer->rfbClientDidReceiveFileCopyMessage(client, sessionId, command, payload);
}
