// What the RDP engine asks of its host, the RDP client: a decision on a
// server certificate the system does not vouch for, and credentials when
// the settings lack them. The host asks the user and waits for the answer
// on its own thread.
//
// Threading: called on the connection thread, which blocks until the
// answer comes; no engine lock is held during the call.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"

class ZHostEndpoint;
class ZSSLCertificate;

class MRDPOps : public MObject {
  Z_DECLARE_INTERFACE(MRDPOps)

 public:
  // True when the user accepts exactly this certificate for the endpoint.
  // verificationFlag is 1 for an RD Gateway channel, 0 for the RDP server.
  virtual bool verifyCertificate(const ZHostEndpoint* endpoint, ZSSLCertificate* certificate,
                                 uint8_t verificationFlag) = 0;
  // Asks for the user name, password and domain (the current values come
  // in); false when the user cancelled.
  virtual bool authenticate(std::string& username, std::string& password,
                            std::string& domain) = 0;
};
