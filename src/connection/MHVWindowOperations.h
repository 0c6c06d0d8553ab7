// The remote-application windows of a session: a connection whose server
// publishes its application windows (and notification-area icons) one by
// one, instead of one desktop picture, reports their lives on these lists
// and takes the local side's commands for them. The dispatcher casts a
// connection to this interface by name to choose the multi-window viewer.
//
// Threading: the operations may be called from any thread. The lists are
// fired on the connection's thread with no lock of the connection held;
// observers post to their own thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVNotifyIcon;
class HVWindow;
class ZArray;

class MHVWindowOperations : public MObject {
  Z_DECLARE_INTERFACE(MHVWindowOperations)

 public:
  using WindowList = ZSelectorList<HVWindow*>;
  using IconList = ZSelectorList<HVNotifyIcon*>;
  // (window ids as numbers, front-most first; the active window's id).
  using ZOrderList = ZSelectorList<ZArray*, uint32_t>;
  using EndedList = ZSelectorList<>;

  // The server shows application windows one by one in this session.
  virtual bool isMultiWindowAvailable() = 0;

  virtual WindowList& windowCreatedList() = 0;
  virtual WindowList& windowMovedList() = 0;
  virtual WindowList& windowShowStateChangedList() = 0;
  virtual WindowList& windowTitleChangedList() = 0;
  virtual WindowList& windowIconChangedList() = 0;
  virtual IconList& notifyIconCreatedList() = 0;
  virtual IconList& notifyIconUpdatedList() = 0;
  virtual IconList& notifyIconDeletedList() = 0;
  virtual ZOrderList& zOrderChangedList() = 0;
  virtual WindowList& windowDestroyedList() = 0;
  // The server stopped reporting windows.
  virtual EndedList& monitoringEndedList() = 0;

  // Asks the server to give the window the show state it has locally.
  virtual void sendSystemCommand(HVWindow* window) = 0;
  virtual void activateWindow(HVWindow* window, bool active) = 0;
  // button: 0 left, 1 right.
  virtual void notifyIconClicked(HVNotifyIcon* icon, int32_t button) = 0;
};
