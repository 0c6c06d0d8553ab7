// The system-trust service of this platform: judges a chain with OpenSSL
// against the system's certificate authorities (the ca-certificates store)
// and the host name (RFC 6125 matching), and maps the outcome onto the
// verdicts of ZSSLSystemTrust. A chain whose anchor is the server's own
// certificate (a self-signed certificate placed in the store) is trusted
// explicitly; a certificate the store marks as rejected is denied. Keys
// and signature digests below the anchor are judged at the security level
// of a default client context, as a session's own check judges them, so an
// RSA-1024 key or a SHA-1 signature fails here as it fails there.
//
// Threading: any thread; the shared store is built once per anchor setting
// under a process-wide mutex and only read afterwards.
#pragma once

#include "net/ZSSLSystemTrust.h"

class ZSSLSystemTrustApple : public ZObject, public ZSSLSystemTrust {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSSLSystemTrustApple, ZObject, ZSSLSystemTrust)

 public:
  static ZObject* createInstance();

  // Where the trusted authorities come from: a PEM bundle, a hashed folder,
  // or both. Both null (the default) means the system's store. Tests point
  // it at the authority they make.
  static void setAnchorLocations(const char* file, const char* directory);

  ZResult evaluate(const ZArray* certificates, const ZString* hostName,
                   int32_t* trustResult) override;
};
