// The per-connection controller as the dispatcher and the connection record
// drive it: it holds its own copy of a computer's settings, obtains and
// starts the remote connection, and reports back to the dispatcher. Only
// the operations these two callers need are declared here; the controller
// itself derives from this class.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVRemoteConnection;
class RFBServerSettings;
class ZString;

class HVServerConnection : public ZObject {
  Z_DECLARE_CLASS(HVServerConnection, ZObject)

 public:
  // The controller's own settings record.
  virtual void settings(ZSmartPtr<RFBServerSettings>& out) = 0;
  // The remote connection once the controller has one, else null.
  virtual void remoteConnection(ZSmartPtr<HVRemoteConnection>& out) = 0;
  // Obtains the connection for the settings and starts it.
  virtual void establish(bool observe, bool curtain, bool fileTransferOnly) = 0;
  // Plays a session recording instead of connecting.
  virtual void playRecording(ZString* path) = 0;
  // Drops the remote connection (the record is going away).
  virtual void dropConnection() = 0;
  // Marks the controller deactivated; its view gives up the keyboard focus.
  virtual void setDeactivated() = 0;
  virtual void setViewerFocused(bool focused) = 0;
  virtual void showFileManager() = 0;
  // True once the controller has left its initial state.
  virtual bool isPastInitialState() = 0;
  // The controller's state; 15 is the error state.
  virtual int32_t state() const = 0;
  virtual bool playingRecording() const = 0;
  // 0 smart, 1 raw keys, 2 raw keys with all shortcuts.
  virtual int32_t keyboardMode() const = 0;
  // The first frame is on screen: the viewer shows the session.
  virtual void sessionShown() = 0;
  // Closes the file manager of a file-transfer session, if there is one.
  virtual void closeFileManager() = 0;
};
