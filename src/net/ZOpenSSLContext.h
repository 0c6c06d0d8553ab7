// The OpenSSL context that TLS sessions are made from (protocol versions,
// cipher list, options and the built-in trust anchor), and the check that
// decides after a client handshake whether the server is trusted: first
// against the built-in anchor and the host name, then, when that fails, by
// the system-trust service (ZSSLSystemTrust), whose verdict is final.
//
// Host names are matched as RFC 6125 says (OpenSSL's X509_check_host and
// X509_check_ip_asc): the DNS alternative names when there are any, else the
// first common name; no parent-domain matches, a wildcard only in the
// left-most label ("*.example.com", and "w*.example.com" as RFC 6125
// allows), letters compared without case. Client sessions refuse the
// server's renegotiation: the check runs once, after the first handshake.
//
// Threading: a context is built once on one thread and then used by the
// sessions made from it; the checks run on the session's thread.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "net/ZSSLTypes.h"

class ZData;
class ZOpenSSLHelper;
class ZString;

class ZOpenSSLContext : public ZObject {
  Z_DECLARE_CLASS(ZOpenSSLContext, ZObject)

 public:
  ZOpenSSLContext();
  ~ZOpenSSLContext() override;

  // A client context for the sslFlags: 0, or -12000 when it cannot be
  // built.
  ZResult initClient(uint32_t sslFlags);
  // A server context with the certificate chain (PEM: the server's own
  // certificate first) and its RSA private key (PEM): 0, or -1 when the key
  // is missing, not RSA, or does not fit the certificate.
  ZResult initServer(uint32_t sslFlags, const ZData* chain, const ZData* privateKey);

  // Null until an initialisation succeeded.
  SSL_CTX* context() const { return m_context; }

  // The check after a client handshake: 0 when the server is trusted for
  // the host name, else a negative code (-12000 ... -12004 from the
  // built-in check, -1 or the service's code from the system's).
  static ZResult verifyServerCertificate(SSL* session, const ZString* hostName, uint32_t sslFlags);
  // The built-in check alone: the chain against the context's anchor, then
  // the host name.
  static ZResult checkServerCertificate(SSL* session, const ZString* hostName, uint32_t sslFlags);
  // The host-name part: 0, -12004 when the certificate's alternative names
  // do not name the host, -12002 when it has none and its common name does
  // not. A missing host name, or one that begins with a dot, matches
  // nothing.
  static ZResult matchHostName(X509* certificate, const ZString* hostName);

 private:
  void freeContext();

  SSL_CTX* m_context = nullptr;
  ZSmartPtr<ZOpenSSLHelper> m_library;
};
