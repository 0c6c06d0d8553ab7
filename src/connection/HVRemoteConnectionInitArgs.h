// What the per-connection controller hands to the remote-connection
// factory: the settings record, the SSH tunnel and RD Gateway settings, the
// host alias table, the option word and the idle auto-close time-out. The
// application shell builds it; it lives here because the connection
// framework, below the shell, reads it.
//
// Threading: filled by its builder, then only read; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class RFBServerSettings;
class SSHServerSettings;
class ZDictionary;

class HVRemoteConnectionInitArgs : public ZObject {
  Z_DECLARE_CLASS(HVRemoteConnectionInitArgs, ZObject)

 public:
  static void create(ZSmartPtr<HVRemoteConnectionInitArgs> &out, RFBServerSettings *settings);

  ZSmartPtr<RFBServerSettings> settings;
  // A shared credential (HVCommonCredential) the session logs in with in
  // place of the record's own, or null; no builder sets it yet.
  ZSmartPtr<ZObject> reserved1;
  ZSmartPtr<SSHServerSettings> sshTunnelSettings;
  // RD Gateway settings; their model belongs to the RDP attachment.
  ZSmartPtr<ZObject> gatewaySettings;
  // Host name -> array of address texts; no builder sets it yet.
  ZSmartPtr<ZDictionary> hostAliases;
  uint32_t options = 0;
  ZSmartPtr<ZObject> reserved2;
  // Seconds; negative: no idle auto-close.
  double viewerAutocloseTimeout = -1.0;

 private:
  HVRemoteConnectionInitArgs() = default;
};
