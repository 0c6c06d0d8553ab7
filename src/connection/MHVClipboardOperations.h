// The clipboard of a session as its controller sees it, whatever the
// protocol: the connection makes clipboards of its own kind, takes the
// local clipboard to send (as promises for auto-sync, or with data when
// the user sends it), asks for the remote clipboard, and reports on five
// lists what the remote side wants or sent. The controller casts a
// connection to this interface by name; a connection without a clipboard
// does not answer it.
//
// Threading: the operations may be called from any thread and return at
// once (sending happens on the connection's thread). The lists are fired
// on the connection's thread; see the implementing connection for the
// lock they run under.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class HVClipboard;

class MHVClipboardOperations : public MObject {
  Z_DECLARE_INTERFACE(MHVClipboardOperations)

 public:
  // (interface, clipboard or null): the remote side asks for data.
  using ClipboardList = ZSelectorList<MHVClipboardOperations*, HVClipboard*>;
  // (interface, result 0 or negative).
  using ResultList = ZSelectorList<MHVClipboardOperations*, int32_t>;
  using EventList = ZSelectorList<MHVClipboardOperations*>;
  // (interface, clipboard, status 0); (interface, null, a negative status)
  // when the remote clipboard that came was not taken in.
  using DataList = ZSelectorList<MHVClipboardOperations*, HVClipboard*, int32_t>;

  virtual ClipboardList& dataRequestedList() = 0;
  virtual ResultList& dataSentList() = 0;
  virtual ClipboardList& promisesReceivedList() = 0;
  virtual EventList& dataReceivingList() = 0;
  virtual DataList& dataReceivedList() = 0;

  // A new empty clipboard for this session; null when clipboard is off.
  virtual void createClipboard(ZSmartPtr<HVClipboard>& out) = 0;
  // The local clipboard changed (auto-sync): it is offered to the server.
  virtual ZResult sendPromises(HVClipboard* clipboard) = 0;
  // The user sends the local clipboard with its data.
  virtual ZResult sendData(HVClipboard* clipboard) = 0;
  // The user asks for the remote clipboard, in the types of clipboard
  // when it is given.
  virtual ZResult requestData(HVClipboard* clipboard) = 0;
};
