// What a part of the per-connection controller (HVServerConnectionController)
// may ask of the controller that holds it. The controller is the façade:
// it owns the parts, wires the connection's event lists and routes each
// event and operation to the part it concerns; a part keeps its own state
// and reaches the session only through this interface.
//
// Threading: main thread only, like the controller; no lock is held in
// either direction.
#pragma once

#include <cstdint>

class HVPlatformHelper;
class HVRemoteConnection;
class HVViewer;
class MHVServerConnectionDelegate;
class ZObject;

class HVControllerHost {
 public:
  // The session's connection, null before establish and after drop.
  virtual HVRemoteConnection* hostConnection() const = 0;
  // The attached viewer, borrowed; null without one.
  virtual HVViewer* hostViewer() const = 0;
  // The desktop (clipboard, alerts, save panels' application name).
  virtual HVPlatformHelper* hostPlatformHelper() = 0;
  // Neither observing nor view-only.
  virtual bool hostControlling() const = 0;
  // The first frame of the session was shown.
  virtual bool hostSessionShown() const = 0;
  // Pauses a running session and fails it with the code, telling the
  // delegate.
  virtual void hostFailSession(int32_t code) = 0;
  // The controller, as the subject of log lines.
  virtual const void* hostLogSubject() const = 0;

 protected:
  ~HVControllerHost() = default;
};
