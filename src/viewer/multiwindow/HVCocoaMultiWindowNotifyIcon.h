// One icon of the remote notification area. GTK 4 has no status area of
// its own, so the icon is kept as a record that knows whether it has a
// picture to show and passes clicks on to the server; a desktop panel
// integration would click it through leftClick() and rightClick().
//
// Threading: main thread only. The viewer is borrowed.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVCocoaMultiWindowViewer;
class HVNotifyIcon;

class HVCocoaMultiWindowNotifyIcon : public ZObject {
  Z_DECLARE_CLASS(HVCocoaMultiWindowNotifyIcon, ZObject)

 public:
  HVCocoaMultiWindowNotifyIcon(HVNotifyIcon* icon, HVCocoaMultiWindowViewer* viewer);

  // The item exists exactly while the remote icon has a picture.
  void updateNotifyIcon();
  bool hasStatusItem() const { return m_hasStatusItem; }
  HVNotifyIcon* notifyIcon() const { return m_notifyIcon.get(); }
  void leftClick() { sendPushAction(0); }
  void rightClick() { sendPushAction(1); }

 private:
  // Every remote button is released where the pointer is, then the click
  // is reported.
  void sendPushAction(int32_t button);

  ZSmartPtr<HVNotifyIcon> m_notifyIcon;
  HVCocoaMultiWindowViewer* m_viewer;
  bool m_hasStatusItem = false;
};
