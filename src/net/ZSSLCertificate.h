// An X.509 certificate as callers see it: the peer certificate of a TLS
// session or a certificate read from PEM text, with its names, public key,
// fingerprint and DER form. ZOpenSSLCertificate is the implementation.
// Every answer is a new object, or null when the certificate has no such
// part or it cannot be read.
//
// Threading: a certificate never changes; any thread may ask it.
#pragma once

#include "foundation/ZObject.h"

class ZArray;
class ZData;
class ZMutableData;
class ZString;

class ZSSLCertificate : public MObject {
  Z_DECLARE_INTERFACE(ZSSLCertificate)

 public:
  // The public key in DER form (PKCS #1 for an RSA key).
  virtual void publicKey(ZSmartPtr<ZMutableData>& out) const = 0;
  // The subject on one line: "C = US, O = Example, CN = example.com".
  virtual void subject(ZSmartPtr<ZString>& out) const = 0;
  virtual void subjectCommonName(ZSmartPtr<ZString>& out) const = 0;
  // Every DNS name of the subject-alternative-name extension, in order; null
  // when the extension is absent or holds no DNS name.
  virtual void subjectAltNames(ZSmartPtr<ZArray>& out) const = 0;
  virtual void issuer(ZSmartPtr<ZString>& out) const = 0;
  virtual void issuerCommonName(ZSmartPtr<ZString>& out) const = 0;
  // SHA-1 of the DER form, 20 bytes.
  virtual void fingerprint(ZSmartPtr<ZData>& out) const = 0;
  // SHA-256 of the DER form, 32 bytes: what an accepted certificate is
  // remembered by.
  virtual void sha256Fingerprint(ZSmartPtr<ZData>& out) const = 0;
  virtual void derData(ZSmartPtr<ZMutableData>& out) const = 0;

  // The fingerprint as lower-case hexadecimal bytes joined by ":".
  void fingerprintText(ZSmartPtr<ZString>& out) const;
  // The SHA-256 fingerprint in the same form.
  void sha256FingerprintText(ZSmartPtr<ZString>& out) const;
};
