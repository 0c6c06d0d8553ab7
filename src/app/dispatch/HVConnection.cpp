/*
 * Carries out teardown and focus changes for one session record. Destruction drops the connection
 * first, then cleans the viewer up, then releases the attachment, the dialog controller and the
 * server connection. Focus changes go through setFocused(), which tells the controller before the
 * viewer. The setters merely swap a reference, so whoever replaces a viewer is responsible for
 * cleaning the old one up.
 */
#include "app/dispatch/HVConnection.h"

#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/dispatch/MHVInitDialog.h"
#include "foundation/ZLog.h"
#include "foundation/ZThread.h"
#include "settings/HVPSettings.h"
#include "settings/RFBSettings.h"

Z_CLASS_NAME_DEF(HVConnection);

namespace {
const char kTag[] = "Connection";
}  // namespace

HVConnection::HVConnection(HVServerConnection* serverConnection,
                           MHVInitDialog* initDialogController, ZObject* attachment,
                           uint32_t flags)
    : m_serverConnection(serverConnection),
      m_initDialogController(initDialogController),
      m_attachment(attachment),
      m_flags(flags) {
  zLog(kTag, this, 3, "ctor, flags 0x%x.", flags);
}

HVConnection::~HVConnection() {
  zLog(kTag, this, 3, "dtor.");
  if (m_serverConnection) m_serverConnection->dropConnection();
  if (m_viewer) {
    // Cleared before the call so that nothing reached from cleanup() finds
    // the viewer still bound to this record.
    ZSmartPtr<HVViewer> viewer = std::move(m_viewer);
    viewer->cleanup();
  }
  m_attachment = nullptr;
  m_initDialogController = nullptr;
  m_serverConnection = nullptr;
}

void HVConnection::setInitDialogController(MHVInitDialog* controller) {
  ZAssertMainThread();
  m_initDialogController = controller;
}

void HVConnection::setViewer(HVViewer* viewer) {
  ZAssertMainThread();
  m_viewer = viewer;
}

void HVConnection::focus() {
  ZAssertMainThread();
  setFocused(true);
}

void HVConnection::unfocus() {
  ZAssertMainThread();
  setFocused(false);
}

void HVConnection::setFocused(bool focused) {
  // A viewer without MHVViewerActions counts as no viewer here: the controller isn't told about
  // the focus either.
  MHVViewerActions* actions = m_viewer ? zCast<MHVViewerActions>(m_viewer.get()) : nullptr;
  if (!actions) return;
  // Held for the calls: either may end up dropping this record's viewer.
  ZSmartPtr<HVViewer> viewer = m_viewer;
  if (m_serverConnection) m_serverConnection->setViewerFocused(focused);
  // actions points into the viewer object, which the local reference keeps alive even if the
  // previous call cleared m_viewer.
  actions->setFocused(focused);
}

bool HVConnection::supportsObserveMode(const RFBServerSettings* settings) {
  ZAssertMainThread();
  return zCast<RFBSettings>(settings) || zCast<HVPSettings>(settings);
}
