// The operating system's verdict on a server's certificate chain for a host
// name: the fallback of the TLS verification when the built-in anchors do
// not vouch for a server, and the first question of callers that check
// certificates themselves. ZSSLSystemTrustApple is the implementation the
// class registry knows under "ZSSLSystemTrust".
//
// Threading: evaluate() may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZString;

// Verdicts written by evaluate().
enum : int32_t {
  kZSSLTrustProceed = 0,             // this very certificate is trusted explicitly
  kZSSLTrustDeny = 1,                // the settings reject it
  kZSSLTrustUnspecified = 2,         // trusted by default: a valid chain for the host
  kZSSLTrustRecoverableFailure = 3,  // expired, wrong host, unknown root ...
  kZSSLTrustFatalFailure = 4,        // broken signature, revoked, malformed ...
  kZSSLTrustOtherError = 5,
};

class ZSSLSystemTrust : public MObject {
  Z_DECLARE_INTERFACE(ZSSLSystemTrust)

 public:
  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZSSLSystemTrust>& out);

  // Judges the chain (ZSSLCertificate elements, the server's own first) for
  // the host: 0 with the verdict written, or -1 when no verdict can be had.
  virtual ZResult evaluate(const ZArray* certificates, const ZString* hostName,
                           int32_t* trustResult) = 0;
};
