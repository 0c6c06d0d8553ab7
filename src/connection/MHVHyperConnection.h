// What the remote connector and the connections read of a cloud (Hyper)
// connection between this client and a remote agent: the way the link was
// made. The cloud connector hands the connector its Hyper connection when a
// cloud set-up succeeds; no implementation exists yet.
//
// Threading: any thread; implementations lock for themselves.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class MHVHyperConnection : public MObject {
  Z_DECLARE_INTERFACE(MHVHyperConnection)

 public:
  enum Mode : int32_t { kModeTCP = 1, kModeUDP = 2, kModeRelay = 3 };

  // kModeTCP direct, kModeUDP over ZUDP, kModeRelay through the cloud's
  // tunnel; other values while the set-up has not decided.
  virtual int32_t mode() = 0;
};
