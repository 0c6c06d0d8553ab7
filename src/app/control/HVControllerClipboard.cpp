/*
 * Carries clipboard content both ways between the desktop and a remote session. A local change, a
 * request from the server or a user's command fills a clipboard made by the attached
 * MHVClipboardOperations, which then sends it; content from the server goes to the desktop through
 * the platform helper, and the viewer is told the outcome. Connection, viewer and helper are asked
 * from the host each time, and each may be missing. The flag m_skipNextPasteboardChange joins the
 * two directions: it keeps content that came from the server from being sent straight back.
 */
#include "app/control/HVControllerClipboard.h"

#include "app/control/HVControllerHost.h"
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
#include "foundation/ZThread.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "ServerConnection";

const char* statusText(int32_t status) { return status == 0 ? "OK" : resultCodeText(status); }

}  // namespace

HVControllerClipboard::HVControllerClipboard(HVControllerHost& host) : m_host(host) {}

HVControllerClipboard::~HVControllerClipboard() = default;

// From here on only reports from these operations pass isCurrent; those of operations attached
// earlier are dropped.
void HVControllerClipboard::attach(MHVClipboardOperations* operations) {
  ZAssertMainThread();
  m_operations = operations;
}

// Late reports find no operations in isCurrent and are dropped, and sending or fetching returns
// early until the next attach.
void HVControllerClipboard::release() {
  ZAssertMainThread();
  m_operations = nullptr;
}

// A null sender never passes, because the attached operations must be set before the two are
// compared.
bool HVControllerClipboard::isCurrent(MHVClipboardOperations* sender) const {
  return m_host.hostConnection() && m_operations && sender == m_operations;
}

// Reads the live settings afresh on each call, so a switch made during the session counts from the
// next clipboard event. A missing connection or record counts as off.
bool HVControllerClipboard::autoSyncActive() {
  HVRemoteConnection* connection = m_host.hostConnection();
  if (!connection) return false;
  ZSmartPtr<RFBServerSettings> live;
  connection->liveSettings(live);
  return live && live->isClipboardAutoSyncAvailable() && live->isClipboardAutoSyncEnabled();
}

void HVControllerClipboard::localPasteboardModified() {
  ZAssertMainThread();
  zLog(kTag, m_host.hostLogSubject(), 3, "notification: pasteboard modified.");
  if (!m_host.hostControlling()) return;
  // This change is the program's own, announced by dataReceived or promisesReceived, and sending
  // it would return the server's content to the server. The flag is cleared at once, so one change
  // is swallowed and the user's next copy goes out.
  if (m_skipNextPasteboardChange) {
    zLog(kTag, m_host.hostLogSubject(), 3, "skipping.");
    m_skipNextPasteboardChange = false;
    return;
  }
  // Tested after the skip flag, so the flag is used up even if auto-sync was turned off in the
  // meantime; otherwise it would swallow a later copy.
  if (!m_operations || !autoSyncActive()) return;
  ZSmartPtr<HVClipboard> clipboard;
  m_operations->createClipboard(clipboard);
  HVPlatformHelper* helper = m_host.hostPlatformHelper();
  if (!clipboard || !helper) return;
  ZSmartPtr<RFBServerSettings> live;
  m_host.hostConnection()->liveSettings(live);
  // A server that takes promises is only offered the content and can fetch it later through
  // dataRequested; any other server gets all of it now.
  if (live && live->clipboardCanSendPromises()) {
    zLog(kTag, m_host.hostLogSubject(), 3, "server supports promises, retrieving promises.");
    ignoreResult(helper->readPasteboardFilesIntoClipboard(clipboard),
                 "an unreadable clipboard sends an empty one");
    ignoreResult(m_operations->sendPromises(clipboard),
                 "the clipboard reports the outcome through its sent list");
  } else {
    zLog(kTag, m_host.hostLogSubject(), 3,
         "server doesn't support promises, retrieving entire clipboard.");
    ignoreResult(helper->readPasteboardIntoClipboard(clipboard),
                 "an unreadable clipboard sends an empty one");
    ignoreResult(m_operations->sendData(clipboard),
                 "the clipboard reports the outcome through its sent list");
  }
}

void HVControllerClipboard::dataRequested(MHVClipboardOperations* sender, HVClipboard* request) {
  ZAssertMainThread();
  if (!isCurrent(sender)) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "CALLBACK: C->S: clipboard data requested.");
  logMessage(kTag, m_host.hostLogSubject(), 3, "%N", request);
  ZSmartPtr<HVClipboard> clipboard;
  m_operations->createClipboard(clipboard);
  if (!clipboard) return;
  // Local data leaves only as auto-sync would send it: never from a session
  // the user only watches, and not when the user turned synchronisation
  // off. The answer is then empty, so the server does not wait for one.
  const bool allowed = m_host.hostControlling() && autoSyncActive();
  bool failed = false;
  if (!allowed) {
    zLog(kTag, m_host.hostLogSubject(), 3,
         "clipboard data request refused, returning empty clipboard.");
  } else {
    HVPlatformHelper* helper = m_host.hostPlatformHelper();
    ZArray* types = request ? request->types() : nullptr;
    if (!helper) {
      failed = true;
    } else if (types && types->count() > 0) {
      // The request is met in full or not at all: if the second of three types cannot be read, the
      // loop ends and the third is not tried.
      for (uint64_t i = 0; i < types->count() && !failed; ++i) {
        auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
        failed = helper->readPasteboardTypeIntoClipboard(type, clipboard) != kZResultOK;
      }
    } else {
      // A request that names no types asks for everything on the local clipboard.
      failed = helper->readPasteboardIntoClipboard(clipboard) != kZResultOK;
    }
    if (failed)
      zLog(kTag, m_host.hostLogSubject(), 3,
           "clipboard data fetch failed, returning empty clipboard.");
  }
  if (!allowed || failed) {
    // A new clipboard replaces the one in use, so types read before the failure are not sent
    // along.
    m_operations->createClipboard(clipboard);
    if (!clipboard) return;
  }
  ignoreResult(m_operations->sendData(clipboard),
               "the clipboard reports the outcome through its sent list");
}

void HVControllerClipboard::dataSent(MHVClipboardOperations* sender, int32_t status) {
  ZAssertMainThread();
  if (!isCurrent(sender)) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "CALLBACK: C->S: clipboard data sent: [%s].",
       statusText(status));
  // A viewer that is missing or does not take these notices leaves the outcome in the log only.
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer())) {
    if (status == 0)
      viewer->clipboardSent();
    else
      viewer->clipboardSendError();
  }
}

void HVControllerClipboard::promisesReceived(MHVClipboardOperations* sender,
                                             HVClipboard* promises) {
  ZAssertMainThread();
  if (!isCurrent(sender)) return;
  logMessage(kTag, m_host.hostLogSubject(), 3, "CALLBACK: S->C: clipboard promises received %N",
             promises);
  if (!m_host.hostSessionShown() || !promises) return;
  // Promises are the server's auto-sync: fetching them would replace the
  // local clipboard without the user asking.
  if (!m_host.hostControlling() || !autoSyncActive()) {
    zLog(kTag, m_host.hostLogSubject(), 3, "clipboard promises ignored.");
    return;
  }
  // With a file contract no data is requested here. The viewer hears of success at once, and the
  // next pasteboard change is treated as the program's own.
  if (promises->hasFileContract()) {
    if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer()))
      viewer->clipboardReceived();
    m_skipNextPasteboardChange = true;
    return;
  }
  ZArray* types = promises->types();
  // Starts as the full list, so without a helper every promised type is requested.
  ZSmartPtr<ZArray> filtered = types;
  if (HVPlatformHelper* helper = m_host.hostPlatformHelper())
    helper->filterClipboardPromises(filtered, types);
  logMessage(kTag, m_host.hostLogSubject(), 3, "filtered promises: %N", filtered.get());
  // The promises themselves go back: they carry what the protocol needs to
  // find the offer again.
  if (filtered.get() != types) promises->setTypes(filtered);
  ignoreResult(m_operations->requestData(promises),
               "the clipboard reports the outcome through its received list");
}

void HVControllerClipboard::dataReceiving(MHVClipboardOperations* sender) {
  ZAssertMainThread();
  if (!isCurrent(sender)) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "CALLBACK: S->C: clipboard data receiving.");
  if (!m_host.hostSessionShown()) return;
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer()))
    viewer->clipboardReceiving();
}

void HVControllerClipboard::dataReceived(MHVClipboardOperations* sender, HVClipboard* data,
                                         int32_t status) {
  ZAssertMainThread();
  if (!isCurrent(sender)) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "CALLBACK: S->C: clipboard data received: [%s].",
       statusText(status));
  MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer());
  // Without a shown session or a viewer to tell, the data is dropped and the local clipboard stays
  // as it was.
  if (!m_host.hostSessionShown() || !viewer) return;
  HVPlatformHelper* helper = m_host.hostPlatformHelper();
  if (status != 0 || !data || !helper) {
    viewer->clipboardReceiveError();
    return;
  }
  // Set before the write, so that a change notice arriving while the write is still running
  // already finds it.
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

// The user asked for this, so neither auto-sync nor control of the session is required, unlike for
// a local change. A local clipboard that cannot be read is reported as an error here instead of
// being sent empty.
void HVControllerClipboard::sendClipboard() {
  ZAssertMainThread();
  zLog(kTag, m_host.hostLogSubject(), 3, "sending clipboard.");
  MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer());
  if (!m_host.hostConnection() || !m_operations) return;
  ZSmartPtr<HVClipboard> clipboard;
  m_operations->createClipboard(clipboard);
  HVPlatformHelper* helper = m_host.hostPlatformHelper();
  if (!clipboard || !helper || helper->readPasteboardIntoClipboard(clipboard) != kZResultOK) {
    if (viewer) viewer->clipboardSendError();
    return;
  }
  // OK means only that the sending has begun, so the viewer is told "sending"; the final outcome
  // comes later through dataSent.
  const ZResult result = m_operations->sendData(clipboard);
  if (!viewer) return;
  if (result == kZResultOK)
    viewer->clipboardSending();
  else
    viewer->clipboardSendError();
}

void HVControllerClipboard::getClipboard() {
  ZAssertMainThread();
  zLog(kTag, m_host.hostLogSubject(), 3, "getting clipboard.");
  if (!m_host.hostConnection() || !m_operations) return;
  // There is no offer to name, so the request is null. On success the viewer hears nothing yet:
  // dataReceiving and dataReceived report the rest.
  if (m_operations->requestData(nullptr) == kZResultOK) return;
  if (MHVViewerActions* viewer = zCast<MHVViewerActions>(m_host.hostViewer()))
    viewer->clipboardReceiveError();
}

// Switching sends no clipboard by itself; the new value counts from the next local change, request
// or promise, where autoSyncActive reads it.
void HVControllerClipboard::setAutoSync(bool enabled) {
  ZAssertMainThread();
  HVRemoteConnection* connection = m_host.hostConnection();
  if (!connection) return;
  ZSmartPtr<RFBServerSettings> live;
  connection->liveSettings(live);
  if (!live) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "setting clipboardAutoSyncEnabled to %d.", enabled);
  live->setClipboardAutoSyncEnabled(enabled);
  ignoreResult(connection->applyLiveSettings(live),
               "a setting the session cannot take now stays in the record for the next session");
}

void HVControllerClipboard::toggleAutoSync() {
  ZAssertMainThread();
  HVRemoteConnection* connection = m_host.hostConnection();
  if (!connection) return;
  ZSmartPtr<RFBServerSettings> live;
  connection->liveSettings(live);
  if (!live) return;
  // Turns only the user's choice, whether or not auto-sync is available, and leaves logging and
  // applying to setAutoSync so that both ways of switching behave alike.
  setAutoSync(!live->isClipboardAutoSyncEnabled());
}
