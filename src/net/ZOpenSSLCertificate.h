// The certificate object over OpenSSL's X509: read from PEM text, or made
// around a certificate that a TLS session holds (the peer certificate, the
// entries of the peer's chain).
//
// Threading: any thread; the object never changes after construction.
#pragma once

#include <openssl/types.h>

#include <cstddef>

#include "net/ZSSLCertificate.h"

class ZOpenSSLCertificate : public ZObject, public ZSSLCertificate {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOpenSSLCertificate, ZObject, ZSSLCertificate)

 public:
  // Around a certificate another owner keeps. The wrapper takes a reference
  // of its own, so it stays valid after the session that gave it has gone.
  static void certificateWithX509(ZSmartPtr<ZOpenSSLCertificate>& out, X509* certificate);
  // The first certificate of the PEM text; null when the text holds none.
  static void certificateWithPEM(ZSmartPtr<ZOpenSSLCertificate>& out, const void* pem,
                                 size_t length);

  ~ZOpenSSLCertificate() override;

  void publicKey(ZSmartPtr<ZMutableData>& out) const override;
  void subject(ZSmartPtr<ZString>& out) const override;
  void subjectCommonName(ZSmartPtr<ZString>& out) const override;
  void subjectAltNames(ZSmartPtr<ZArray>& out) const override;
  void issuer(ZSmartPtr<ZString>& out) const override;
  void issuerCommonName(ZSmartPtr<ZString>& out) const override;
  void fingerprint(ZSmartPtr<ZData>& out) const override;
  void sha256Fingerprint(ZSmartPtr<ZData>& out) const override;
  void derData(ZSmartPtr<ZMutableData>& out) const override;

  // The OpenSSL certificate; it lives as long as this object.
  X509* x509() const { return m_certificate; }

 private:
  // Takes over one reference on the certificate.
  explicit ZOpenSSLCertificate(X509* certificate);

  X509* m_certificate;
};
