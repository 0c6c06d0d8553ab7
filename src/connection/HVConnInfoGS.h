// The reporter that tells the cloud service how a remote connection went:
// started or failed, still alive, ended. The remote-connection base makes
// one per VNC or RDP connection from the first implementation registered
// under this interface's name; without one no reports are sent.
//
// Threading: any operation from the connection's thread; implementations
// lock for themselves and do their network work elsewhere.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class RFBServerSettings;
class ZDictionary;

// How a connection ended, for the finish report. File-transfer amounts
// count bytes in each direction; 0 means none.
struct HVConnInfoFinish {
  uint64_t ftClientToServer = 0;
  uint64_t ftServerToClient = 0;
  bool sessionRecording = false;
  ZSmartPtr<ZDictionary> additionalInfo;
};

class HVConnInfoGS : public MObject {
  Z_DECLARE_INTERFACE(HVConnInfoGS)

 public:
  // A start report without a reason, a fail report with one (such as
  // "LOGIN_FAILED"). connectInfo describes a cloud connection, or null.
  virtual void reportConnect(RFBServerSettings* settings, uint32_t options,
                             ZDictionary* connectInfo, const char* reason,
                             ZDictionary* additionalInfo) = 0;
  // At most one update report a minute.
  virtual void reportUpdate() = 0;
  virtual void reportFinish(const HVConnInfoFinish& finish) = 0;
};
