// A session whose server can hide its screen from its local user while the
// viewer works (the screen lock), with a message shown on the remote
// screen. The controller casts a connection to this interface by name.
//
// Threading: the operations may be called from any thread; the list is
// fired on the connection's thread (see the implementing connection for
// the lock it runs under).
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class HVRemoteConnection;
class ZString;

class MHVScreenLocking : public MObject {
  Z_DECLARE_INTERFACE(MHVScreenLocking)

 public:
  // (connection, locked).
  using LockList = ZSelectorList<HVRemoteConnection*, bool>;

  virtual LockList& lockStateChangedList() = 0;
  virtual bool supportsScreenLock() = 0;
  // The server has reported the state since the last change was asked.
  virtual bool isLockStateKnown() = 0;
  // Locks or unlocks; message: the text shown while locked, or null.
  virtual ZResult setScreenLocked(bool locked, ZString* message) = 0;
  virtual bool isScreenLocked() = 0;

  // The operations above under the names the viewer code uses.
  bool isSupported() { return supportsScreenLock(); }
  bool isLockingAvailable() { return supportsScreenLock(); }
  bool isReady() { return isLockStateKnown(); }
  ZResult setLocked(bool locked, ZString* message) { return setScreenLocked(locked, message); }
  bool isLocked() { return isScreenLocked(); }
};
