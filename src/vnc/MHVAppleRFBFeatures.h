// What a VNC session offers beyond the common connection when its server
// is an Apple screen-sharing server: drag and drop between the local and
// the remote screen (the session's HVAppleDrag numbers and times each
// drag or drop and holds its content), fetching dragged files, and the
// reports of the server's local user and display. The viewer casts a
// connection to this interface by name.
//
// Threading: the operations may be called from any thread; they take the
// connection's mutex. The lists are fired on the session thread under that
// mutex, so callbacks must not block.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class HVAppleDrag;
class HVRemoteConnection;
class ZArray;
class ZString;

class MHVAppleRFBFeatures : public MObject {
  Z_DECLARE_INTERFACE(MHVAppleRFBFeatures)

 public:
  // (connection, the drag object whose clipboard holds the server's content).
  using DragList = ZSelectorList<HVRemoteConnection*, HVAppleDrag*>;
  using EventList = ZSelectorList<HVRemoteConnection*>;
  // (connection, asleep).
  using SleepList = ZSelectorList<HVRemoteConnection*, bool>;
  // (connection, user name, picture), as the server sent them.
  using UserInfoList = ZSelectorList<HVRemoteConnection*, ZObject*, ZObject*>;

  virtual DragList& dragReplyReceivedList() = 0;
  virtual EventList& localUserClosedList() = 0;
  virtual SleepList& displaySleepList() = 0;
  virtual UserInfoList& userInfoReceivedList() = 0;

  // The current drag object (replaced at every connection attempt).
  virtual void appleDrag(ZSmartPtr<HVAppleDrag>& out) = 0;
  // Starts a drag out of the remote screen; 0 without sending when
  // dragging is not available.
  virtual ZResult startDrag() = 0;
  // Drops the drag object's clipboard onto the remote screen;
  // kZResultFail when dragging is not available.
  virtual ZResult startDrop() = 0;
  // Ends a drop that carries nothing; 0 without sending when dragging is
  // not available.
  virtual ZResult sendDropWithoutData() = 0;
  // Fetches the server's items into the local folder.
  virtual ZResult retrieveFiles(ZArray* items, ZString* destination) = 0;
};
