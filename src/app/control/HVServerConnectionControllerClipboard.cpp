// The controller's part in the clipboard: local changes to the server,
// the server's requests and data to and from the local clipboard, and the
// viewer's clipboard actions. Main thread only, like the rest of it.
#include "app/control/HVServerConnectionController.h"

#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "ServerConnection";

// Status 0 is the success value in these callbacks, so it gets its own word and resultCodeText is
// asked only for other codes.
const char* statusText(int32_t status) { return status == 0 ? "OK" : resultCodeText(status); }

}  // namespace

// Hooks the five clipboard handlers below to the current m_clipboard. Each handler compares its
// sender with m_clipboard again, so a callback from a clipboard object the controller no longer
// holds is ignored.
void HVServerConnectionController::attachClipboardCallbacks() {
  if (!m_clipboard) return;
  using Self = HVServerConnectionController;
  m_clipboard->dataRequestedList().add(newPostedSelector(this, &Self::clipboardDataRequested));
  m_clipboard->dataSentList().add(newPostedSelector(this, &Self::clipboardDataSent));
  m_clipboard->promisesReceivedList().add(
      newPostedSelector(this, &Self::clipboardPromisesReceived));
  m_clipboard->dataReceivingList().add(newPostedSelector(this, &Self::clipboardDataReceiving));
  m_clipboard->dataReceivedList().add(newPostedSelector(this, &Self::clipboardDataReceived));
}

void HVServerConnectionController::pasteboardNotified(ZNotification*) { localPasteboardModified(); }

// Reads the live settings on each call, so a change made by setClipboardAutoSync counts from the
// next event on. Without a connection or live settings the answer is false, which means nothing is
// synchronised.
bool HVServerConnectionController::clipboardAutoSyncActive() {
  if (!m_remoteConnection) return false;
  ZSmartPtr<RFBServerSettings> live;
  m_remoteConnection->liveSettings(live);
  return live && live->isClipboardAutoSyncAvailable() && live->isClipboardAutoSyncEnabled();
}

// Sends a local copy to the server, as promises or as whole data, when the session is controlled
// and auto-sync is active. Changes the controller caused itself are filtered out first through
// m_skipNextPasteboardChange.
void HVServerConnectionController::localPasteboardModified() {
  zLog(kTag, this, 3, "notification: pasteboard modified.");
  if (!isControlling()) return;
  // The mark is used up before auto-sync is looked at. A change caused by our own write therefore
  // clears it even with auto-sync off, and it cannot swallow a copy the user makes later.
  if (m_skipNextPasteboardChange) {
    zLog(kTag, this, 3, "skipping.");
    m_skipNextPasteboardChange = false;
    return;
  }
  if (!m_clipboard || !clipboardAutoSyncActive()) return;
  ZSmartPtr<HVClipboard> clipboard;
  m_clipboard->createClipboard(clipboard);
  HVPlatformHelper* helper = platformHelper();
  if (!clipboard || !helper) return;
  ZSmartPtr<RFBServerSettings> live;
  // m_remoteConnection needs no check here: clipboardAutoSyncActive returns true only with a
  // connection.
  m_remoteConnection->liveSettings(live);
  if (live && live->clipboardCanSendPromises()) {
    zLog(kTag, this, 3, "server supports promises, retrieving promises.");
    helper->readPasteboardFilesIntoClipboard(clipboard);
    m_clipboard->sendPromises(clipboard);
  } else {
    zLog(kTag, this, 3, "server doesn't support promises, retrieving entire clipboard.");
    helper->readPasteboardIntoClipboard(clipboard);
    m_clipboard->sendData(clipboard);
  }
}

// Answers a server request from the local pasteboard. A request that lists types is served type by
// type, one without types gets the whole pasteboard, and a refusal or a failed read still sends an
// answer, with an empty clipboard.
void HVServerConnectionController::clipboardDataRequested(MHVClipboardOperations* sender,
                                                          HVClipboard* request) {
  if (!m_remoteConnection || !m_clipboard || sender != m_clipboard) return;
  zLog(kTag, this, 3, "CALLBACK: C->S: clipboard data requested.");
  logMessage(kTag, this, 3, "%N", request);
  ZSmartPtr<HVClipboard> clipboard;
  m_clipboard->createClipboard(clipboard);
  if (!clipboard) return;
  // Local data leaves only as auto-sync would send it: never from a session
  // the user only watches, and not when the user turned synchronisation
  // off. The answer is then empty, so the server does not wait for one.
  const bool allowed = isControlling() && clipboardAutoSyncActive();
  bool failed = false;
  if (!allowed) {
    zLog(kTag, this, 3, "clipboard data request refused, returning empty clipboard.");
  } else {
    HVPlatformHelper* helper = platformHelper();
    ZArray* types = request ? request->types() : nullptr;
    if (!helper) {
      failed = true;
    } else if (types && types->count() > 0) {
      // The first failing type ends the loop. With three types and a failure on the second, the
      // third is not read and the first is thrown away below.
      for (uint64_t i = 0; i < types->count() && !failed; ++i) {
        auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
        failed = helper->readPasteboardTypeIntoClipboard(type, clipboard) != kZResultOK;
      }
    } else {
      failed = helper->readPasteboardIntoClipboard(clipboard) != kZResultOK;
    }
    if (failed) zLog(kTag, this, 3, "clipboard data fetch failed, returning empty clipboard.");
  }
  if (!allowed || failed) {
    // A new clipboard replaces the one in use, because a failed read may have left some types in
    // it and a partial answer must not go out.
    m_clipboard->createClipboard(clipboard);
    if (!clipboard) return;
  }
  m_clipboard->sendData(clipboard);
}

// Reports the end of a transfer; sendClipboard has only told the viewer that sending began.
void HVServerConnectionController::clipboardDataSent(MHVClipboardOperations* sender,
                                                     int32_t status) {
  if (!m_remoteConnection || !m_clipboard || sender != m_clipboard) return;
  zLog(kTag, this, 3, "CALLBACK: C->S: clipboard data sent: [%s].", statusText(status));
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer)) {
    if (status == 0)
      viewer->clipboardSent();
    else
      viewer->clipboardSendError();
  }
}

// Decides whether an offer from the server is fetched. If so, the wanted types are requested and
// the content arrives later in clipboardDataReceived.
void HVServerConnectionController::clipboardPromisesReceived(MHVClipboardOperations* sender,
                                                             HVClipboard* promises) {
  if (!m_remoteConnection || !m_clipboard || sender != m_clipboard) return;
  logMessage(kTag, this, 3, "CALLBACK: S->C: clipboard promises received %N", promises);
  if (!m_sessionShown || !promises) return;
  // Promises are the server's auto-sync: fetching them would replace the
  // local clipboard without the user asking.
  if (!isControlling() || !clipboardAutoSyncActive()) {
    zLog(kTag, this, 3, "clipboard promises ignored.");
    return;
  }
  if (promises->hasFileContract()) {
    if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
      viewer->clipboardReceived();
    // A file contract is not requested here. The next local pasteboard change is marked as not the
    // user's own, so localPasteboardModified does not send it back to the server.
    m_skipNextPasteboardChange = true;
    return;
  }
  ZArray* types = promises->types();
  // Starts out as the offered list, so without a platform helper the pointers stay equal and the
  // promises are requested unchanged.
  ZSmartPtr<ZArray> filtered = types;
  if (HVPlatformHelper* helper = platformHelper()) helper->filterClipboardPromises(filtered, types);
  logMessage(kTag, this, 3, "filtered promises: %N", filtered.get());
  // The promises themselves go back: they carry what the protocol needs to
  // find the offer again.
  if (filtered.get() != types) promises->setTypes(filtered);
  m_clipboard->requestData(promises);
}

void HVServerConnectionController::clipboardDataReceiving(MHVClipboardOperations* sender) {
  if (!m_remoteConnection || !m_clipboard || sender != m_clipboard) return;
  zLog(kTag, this, 3, "CALLBACK: S->C: clipboard data receiving.");
  if (!m_sessionShown) return;
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
    viewer->clipboardReceiving();
}

// Writes the server's data to the local pasteboard and tells the viewer how it went. A bad status,
// missing data and a missing helper all end as the same receive error, before the pasteboard is
// touched.
void HVServerConnectionController::clipboardDataReceived(MHVClipboardOperations* sender,
                                                         HVClipboard* data, int32_t status) {
  if (!m_remoteConnection || !m_clipboard || sender != m_clipboard) return;
  zLog(kTag, this, 3, "CALLBACK: S->C: clipboard data received: [%s].", statusText(status));
  MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer);
  if (!m_sessionShown || !viewer) return;
  HVPlatformHelper* helper = platformHelper();
  if (status != 0 || !data || !helper) {
    viewer->clipboardReceiveError();
    return;
  }
  // Set before the write, so the change notification finds the mark even if it comes while the
  // write is running. Set afterwards, the server's own data could be sent straight back.
  m_skipNextPasteboardChange = true;
  if (helper->writeClipboardToPasteboard(data) == kZResultOK) {
    viewer->clipboardReceived();
    return;
  }
  // Nothing changed locally, so no change of ours is coming to swallow:
  // the user's next copy must still reach the server.
  m_skipNextPasteboardChange = false;
  viewer->clipboardReceiveError();
}

// The user's explicit send, so unlike localPasteboardModified it asks neither for control nor for
// auto-sync. A successful sendData only means the transfer began; clipboardDataSent reports its
// end.
void HVServerConnectionController::sendClipboard() {
  zLog(kTag, this, 3, "sending clipboard.");
  MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer);
  if (!m_remoteConnection || !m_clipboard) return;
  ZSmartPtr<HVClipboard> clipboard;
  m_clipboard->createClipboard(clipboard);
  HVPlatformHelper* helper = platformHelper();
  if (!clipboard || !helper || helper->readPasteboardIntoClipboard(clipboard) != kZResultOK) {
    if (viewer) viewer->clipboardSendError();
    return;
  }
  const ZResult result = m_clipboard->sendData(clipboard);
  if (!viewer) return;
  if (result == kZResultOK)
    viewer->clipboardSending();
  else
    viewer->clipboardSendError();
}

// Passes no promises, as the user's request answers no particular offer. Only an immediate failure
// is reported here; a request that went out is reported by clipboardDataReceived.
void HVServerConnectionController::getClipboard() {
  zLog(kTag, this, 3, "getting clipboard.");
  if (!m_remoteConnection || !m_clipboard) return;
  if (m_clipboard->requestData(nullptr) == kZResultOK) return;
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_viewer))
    viewer->clipboardReceiveError();
}

// Changes the live settings and hands them back to the connection, which is what puts the new
// value into effect. Without live settings nothing happens.
void HVServerConnectionController::setClipboardAutoSync(bool enabled) {
  if (!m_remoteConnection) return;
  ZSmartPtr<RFBServerSettings> live;
  m_remoteConnection->liveSettings(live);
  if (!live) return;
  zLog(kTag, this, 3, "setting clipboardAutoSyncEnabled to %d.", enabled);
  live->setClipboardAutoSyncEnabled(enabled);
  m_remoteConnection->applyLiveSettings(live);
}

// Takes the current value from the live settings rather than from a copy in the controller, so the
// toggle starts from what the session really uses.
void HVServerConnectionController::toggleClipboardAutoSync() {
  if (!m_remoteConnection) return;
  ZSmartPtr<RFBServerSettings> live;
  m_remoteConnection->liveSettings(live);
  if (!live) return;
  setClipboardAutoSync(!live->isClipboardAutoSyncEnabled());
}
