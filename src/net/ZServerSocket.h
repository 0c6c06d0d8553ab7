// The listening layer between ZSocket and the concrete sockets: listen and
// accept (provided by each concrete socket).
//
// Threading: as ZSocket.
#pragma once

#include "net/ZSocket.h"

class ZServerSocket : public ZSocket {
  Z_DECLARE_CLASS(ZServerSocket, ZSocket)

 public:
  ~ZServerSocket() override;

  virtual ZResult listen(int32_t backlog) = 0;
  // Takes one pending connection as a new connected socket.
  virtual ZResult accept(ZSmartPtr<ZSocket>& out) = 0;

 protected:
  ZServerSocket() = default;
};
