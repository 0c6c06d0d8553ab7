// The dispatcher's side of a session's progress: what it does with the
// reports of the per-connection controllers.
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVEventsHelper.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/dispatch/MHVInitDialog.h"
#include "connection/HVRemoteConnection.h"
#include "connection/MHVWindowOperations.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "settings/HVKeyStrings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "Dispatcher";
// viewerWindowClosed compares the controller's state with this value. A session in it keeps its
// record when its window closes, so that the dialog with the error can still start it again.
const int32_t kErrorState = 15;
// The agent on the computer is too old; the one-time connect token expired:
// reconnecting cannot help.
const int32_t kAgentOutdated = -10117;
const int32_t kTokenExpired = -10014;
// "Raw, all shortcuts": the session takes the system shortcuts too.
const int32_t kKeyboardModeAllShortcuts = 2;

// The session's server shows its application windows one by one and the
// record does not ask for them on one desktop.
bool showsWindowsOneByOne(HVServerConnection* connection) {
  ZSmartPtr<RFBServerSettings> settings;
  connection->settings(settings);
  // A controller without a record counts as not showing single windows, so connectionFinishedInit
  // falls back to the normal viewer.
  if (!settings || settings->boolForKey(hvKey("rdp.disableRAILMultiwindow"))) return false;
  ZSmartPtr<HVRemoteConnection> remote;
  connection->remoteConnection(remote);
  // The cast gives null for a connection that does not implement the window operations, so a
  // missing connection and one of another kind are both answered with false below.
  auto* windows = remote ? zCast<MHVWindowOperations>(remote.get()) : nullptr;
  return windows && windows->isMultiWindowAvailable();
}

}  // namespace

// Clears the mark before it calls unfocus(), so that code reached from there finds no focused
// connection and cannot unfocus the same record twice. The local pointer holds the record during
// the call.
void HVDispatcher::unfocusFocusedConnection() {
  ZSmartPtr<HVConnection> focused(m_focusedConnection);
  m_focusedConnection = nullptr;
  if (focused) focused->unfocus();
}

// Handles the end of a session. kZResultOK is a normal end and drops the record; with another code
// the record stays and its dialog shows the message, from where the user can close or reconnect.
void HVDispatcher::connectionError(HVServerConnection* connection, int32_t code) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} error %s (%d).", static_cast<void*>(connection),
       resultCodeText(code), code);
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // The list no longer has the record of a session that was already dropped, so a late report from
  // its controller ends here.
  if (!record) return;
  connection->closeFileManager();
  // Held in a local pointer because dropConnection may let the record go before the viewer is
  // closed at the end.
  ZSmartPtr<HVViewer> viewer(record->viewer());
  if (viewer) unfocusFocusedConnection();
  if (code == kZResultOK) {
    dropConnection(record);
  } else {
    ZSmartPtr<ZString> details, message;
    ZSmartPtr<HVRemoteConnection> remote;
    connection->remoteConnection(remote);
    if (remote) remote->lastErrorText(details);
    HVKeyStrings::errorDescription(message, code, details);
    // Code -2003 allows a reconnect, for example, while -10117 and -10014 do not. During playback
    // of a recording the code makes no difference: no reconnect is offered.
    const bool allowReconnect =
        code != kAgentOutdated && code != kTokenExpired && !connection->playingRecording();
    if (MHVInitDialog* dialog = record->initDialogController())
      dialog->showError(message, allowReconnect);
  }
  if (viewer) viewer->close();
}

void HVDispatcher::connectionSequenceStarted(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} sequence started.", static_cast<void*>(connection));
}

// Hands the session over from its dialog to a viewer. The dialog switches to a progress bar and
// stays open until connectionFramebufferFetched closes it; meanwhile the viewer is made, put on
// the record and initialized.
void HVDispatcher::connectionFinishedInit(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} finished initialization.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  ZSmartPtr<ZString> text;
  localizedString(text, connection->playingRecording() ? "Loading..." : "Receiving screen...",
                  "[Desktop] Init Dialog - label");
  if (MHVInitDialog* dialog = record->initDialogController())
    dialog->showProgressBar(text);
  zLog(kTag, this, 3, "creating viewer.");
  ZSmartPtr<HVViewer> viewer;
  if (showsWindowsOneByOne(connection)) {
    zLog(kTag, this, 3, "creating MultiWindow viewer.");
    if (m_sessionFactory) m_sessionFactory->createMultiWindowViewer(viewer, connection);
  } else {
    zLog(kTag, this, 3, "creating normal viewer.");
    if (m_sessionFactory) m_sessionFactory->createViewer(viewer, connection);
  }
  // No factory and a factory that makes nothing both end here: the record keeps the viewer value
  // it had and the dialog stays open.
  if (!viewer) {
    zLog(kTag, this, 1, "no viewer for connection {%p}.", static_cast<void*>(connection));
    return;
  }
  // The viewer goes on the record before initialize() runs, so that anything initialize() sets off
  // already finds it there.
  record->setViewer(viewer);
  viewer->initialize(record->flags() & kHVConnectionObserve);
}

void HVDispatcher::connectionFramebufferProgress(HVServerConnection* connection,
                                                 int32_t percent) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} fetching framebuffer: %d %%.",
       static_cast<void*>(connection), percent);
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (record && record->initDialogController())
    record->initDialogController()->changeProgressBarValue(percent);
}

// Closes the dialog and lets the connection go on, but only when the live connection has settings
// to give. Without them nothing happens, and a later report can still do the work.
void HVDispatcher::connectionFramebufferFetched(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} fetched framebuffer.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  connection->remoteConnection(remote);
  ZSmartPtr<RFBServerSettings> live;
  if (remote) remote->liveSettings(live);
  if (!live) return;
  zLog(kTag, this, 3, "closing initDialog.");
  if (MHVInitDialog* dialog = record->initDialogController()) dialog->closeWindow();
  connection->sessionShown();
  // No null check is needed: live is filled only through remote, so a non-null live means that
  // remote is set too.
  remote->continueWithInit();
}

// Waits for the live settings just as connectionFramebufferFetched does, but then only closes the
// dialog: it calls neither sessionShown() nor continueWithInit().
void HVDispatcher::connectionFileManagerReady(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} file manager ready.", static_cast<void*>(connection));
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  ZSmartPtr<HVRemoteConnection> remote;
  connection->remoteConnection(remote);
  ZSmartPtr<RFBServerSettings> live;
  if (remote) remote->liveSettings(live);
  if (!live) return;
  zLog(kTag, this, 3, "closing initDialog.");
  if (MHVInitDialog* dialog = record->initDialogController()) dialog->closeWindow();
}

// Fetches the helper on first use and keeps it; one installed earlier through setEventsHelper is
// used instead. The callers check the result for null.
HVEventsHelper* HVDispatcher::eventsHelper() {
  if (!m_eventsHelper) HVEventsHelper::instance(m_eventsHelper);
  return m_eventsHelper;
}

// Setting null makes the next eventsHelper() call fetch the helper from instance() again.
void HVDispatcher::setEventsHelper(HVEventsHelper* helper) {
  ZAssertMainThread();
  m_eventsHelper = helper;
}

void HVDispatcher::releaseKeyboardLockOf(HVServerConnection* connection) {
  // This is the same mode that connectionFocused tests before it takes the lock, so the two
  // conditions have to change together.
  if (!connection || connection->keyboardMode() != kKeyboardModeAllShortcuts) return;
  zLog(kTag, this, 3, "disabling global input lock.");
  if (HVEventsHelper* helper = eventsHelper()) helper->deactivateKeyboardLock();
}

// Moves the focus mark to this session. The old record is unfocused before the new one is marked
// and told. A repeated report for the focused record skips that part but still refreshes Caps Lock
// and the keyboard lock. A controller without a record only clears the mark.
void HVDispatcher::connectionFocused(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection focused.");
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (m_focusedConnection != record.get()) {
    unfocusFocusedConnection();
    setFocusedConnection(record);
    if (record) record->focus();
  }
  if (!record) return;
  HVEventsHelper* helper = eventsHelper();
  // Caps Lock may have changed while another session had the keyboard.
  connection->changeCapsLockState(false, helper && helper->isCapsLockOn(), false);
  if (connection->keyboardMode() == kKeyboardModeAllShortcuts) {
    zLog(kTag, this, 3, "enabling global input lock.");
    if (helper) helper->activateKeyboardLock();
  }
}

void HVDispatcher::connectionUnfocused(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection unfocused.");
  releaseKeyboardLockOf(connection);
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  // When focus moves between sessions, the new one may report first. The mark then belongs to it
  // already, and the old session's report must not clear it.
  if (record && record.get() == m_focusedConnection) unfocusFocusedConnection();
}

void HVDispatcher::viewerWindowClosed(HVServerConnection* connection) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "viewer window closed.");
  releaseKeyboardLockOf(connection);
  unfocusFocusedConnection();
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  // State 13, for example, drops the record along with the window. State 15 keeps it, unless the
  // application is terminating.
  if (connection->state() != kErrorState || m_isTerminating) {
    zLog(kTag, this, 3, "dropping connection now.");
    dropConnection(record);
    return;
  }
  zLog(kTag, this, 3, "connection was in error state, do nothing.");
  ZSmartPtr<HVViewer> viewer(record->viewer());
  if (!viewer) return;
  // The record gives up the viewer before cleanup(), so a call that comes back here in the same
  // state finds no viewer and stops at the check above.
  record->setViewer(nullptr);
  viewer->cleanup();
}

// Closes the viewer first and then shows the error in the dialog. Unlike connectionError it has no
// code to judge by, so it offers a reconnect each time, and the record stays.
void HVDispatcher::viewerError(HVServerConnection* connection, ZString* error) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "connection {%p} viewer error [%s].", static_cast<void*>(connection),
       error ? error->UTF8String() : "(null)");
  ZSmartPtr<HVConnection> record;
  connectionForServerConnection(record, connection);
  if (!record) return;
  if (ZSmartPtr<HVViewer> viewer = record->viewer()) {
    unfocusFocusedConnection();
    viewer->close();
  }
  if (MHVInitDialog* dialog = record->initDialogController())
    dialog->showError(error, true);
}

// Asks for no connection and no keyboard mode, unlike releaseKeyboardLockOf: the lock is lifted
// whichever session took it.
void HVDispatcher::releaseGlobalInputLock() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "disabling global input lock.");
  if (HVEventsHelper* helper = eventsHelper()) helper->deactivateKeyboardLock();
}
