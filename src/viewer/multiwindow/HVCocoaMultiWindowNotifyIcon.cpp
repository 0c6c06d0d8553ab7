/*
 * Passes clicks on a remote notification icon to the server and notes whether that icon has a
 * picture, read at construction and again on each updateNotifyIcon().
 */
#include "viewer/multiwindow/HVCocoaMultiWindowNotifyIcon.h"
#include "foundation/ZThread.h"

#include "app/control/HVServerConnectionController.h"
#include "connection/HVWindow.h"
#include "connection/MHVWindowOperations.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"

Z_CLASS_NAME_DEF(HVCocoaMultiWindowNotifyIcon);

HVCocoaMultiWindowNotifyIcon::HVCocoaMultiWindowNotifyIcon(HVNotifyIcon* icon,
                                                           HVCocoaMultiWindowViewer* viewer)
    : m_notifyIcon(icon), m_viewer(viewer) {
  updateNotifyIcon();
}

void HVCocoaMultiWindowNotifyIcon::updateNotifyIcon() {
  ZAssertMainThread();
  ZSmartPtr<ZBitmap> picture;
  // A null icon leaves the picture null, so the item then counts as having nothing to show.
  if (m_notifyIcon) m_notifyIcon->icon(picture);
  m_hasStatusItem = picture != nullptr;
}

void HVCocoaMultiWindowNotifyIcon::sendPushAction(int32_t button) {
  if (!m_viewer) return;
  m_viewer->activate();
  // The release goes where a button event over a window would go: in
  // remote pixels, at the viewer's scale.
  double x = 0;
  double y = 0;
  if (HVCocoaMultiWindowController::pointerOnScreen(x, y)) {
    const ZIntPoint p = HVCocoaMultiWindowController::remotePoint(
        x, y, m_viewer->scale(), HVMultiWindowScreen::current());
    // Mask 0 also becomes the viewer's stored button mask, so later moves report no button held.
    // When the pointer's place is unknown, the click is still reported, without this release.
    m_viewer->sendPointer(0, p.x, p.y);
  }
  if (m_viewer->connection() && m_viewer->windowOperations())
    m_viewer->windowOperations()->notifyIconClicked(m_notifyIcon.get(), button);
}
