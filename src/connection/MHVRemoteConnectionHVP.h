// What the application asks of an HVP session beyond any connection: the
// server switches the session between control and watching. The controller
// casts a connection to this interface by name; other protocols do not
// answer it.
//
// Threading: the operation may be called from any thread and returns at
// once; the server is told on the connection's thread.
#pragma once

#include "foundation/ZObject.h"

class MHVRemoteConnectionHVP : public MObject {
  Z_DECLARE_INTERFACE(MHVRemoteConnectionHVP)

 public:
  // True: the session only watches; false: it asks for control.
  virtual void setObserveMode(bool observe) = 0;
};
