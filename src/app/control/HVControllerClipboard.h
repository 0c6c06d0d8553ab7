// The per-connection controller's part for the clipboard: local changes to
// the server, the server's requests, promises and data to and from the
// local clipboard, and the viewer's clipboard actions. Local changes go to
// the server only with auto-sync on and control of the session; the
// server's requests for local data and its promises are served under the
// same conditions (a refused request is answered with an empty clipboard,
// so the server never waits).
//
// Threading: main thread only, like the controller, which routes the
// connection's clipboard events here. It holds the connection's clipboard
// interface from attach to release; the host is borrowed and outlives it.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVClipboard;
class HVControllerHost;
class MHVClipboardOperations;

class HVControllerClipboard {
 public:
  explicit HVControllerClipboard(HVControllerHost& host);
  ~HVControllerClipboard();
  HVControllerClipboard(const HVControllerClipboard&) = delete;
  HVControllerClipboard& operator=(const HVControllerClipboard&) = delete;

  // The connection's clipboard interface (null: the protocol has none).
  void attach(MHVClipboardOperations* operations);
  void release();
  MHVClipboardOperations* operations() const { return m_operations; }

  void localPasteboardModified();
  void dataRequested(MHVClipboardOperations* sender, HVClipboard* request);
  void dataSent(MHVClipboardOperations* sender, int32_t status);
  void promisesReceived(MHVClipboardOperations* sender, HVClipboard* promises);
  void dataReceiving(MHVClipboardOperations* sender);
  void dataReceived(MHVClipboardOperations* sender, HVClipboard* data, int32_t status);
  void sendClipboard();
  void getClipboard();
  void setAutoSync(bool enabled);
  void toggleAutoSync();
  // The next local change is the controller's own write and is not sent.
  bool skipNextPasteboardChange() const { return m_skipNextPasteboardChange; }

 private:
  // Both the protocol and the user allow automatic synchronisation.
  bool autoSyncActive();
  // The event is of this session's clipboard.
  bool isCurrent(MHVClipboardOperations* sender) const;

  HVControllerHost& m_host;
  ZSmartPtr<MHVClipboardOperations> m_operations;
  bool m_skipNextPasteboardChange = false;
};
