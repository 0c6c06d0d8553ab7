// A server's authentication challenge for one protection space and the
// Authorization value that answers it: Digest (RFC 7616 with MD5 and
// MD5-sess, qop "auth" or none; RFC 2617) and Basic (RFC 7617).
//
// Digest answers with username, realm, nonce, uri, cnonce, nc, qop and
// response, then algorithm and opaque when the challenge carried them. A
// challenge without qop gets the RFC 2069 form: no cnonce, nc or qop. Any
// other algorithm or qop is refused with kZResultFail and a log line, and
// so is a user name, realm, nonce or URI that cannot stand in a quoted
// string (a double quote, a backslash or a control character).
//
// Basic sends the password readable by anyone on the way, so it answers
// only in a protection space of scheme "https", unless the caller allowed
// clear text with setAllowsCleartext().
//
// Log lines use the tags "ZHTTPDigestAuthChallenge" and
// "ZHTTPBasicAuthChallenge", level 3; no secret is logged.
//
// Threading: no lock; one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZHTTPCredential;
class ZHTTPProtectionSpace;

class ZHTTPAuthChallenge : public ZObject {
  Z_DECLARE_CLASS(ZHTTPAuthChallenge, ZObject)

 public:
  ~ZHTTPAuthChallenge() override;
  explicit ZHTTPAuthChallenge(const ZHTTPProtectionSpace* space);
  ZHTTPProtectionSpace* protectionSpace() const { return m_space.get(); }

 private:
  ZSmartPtr<ZHTTPProtectionSpace> m_space;
};

class ZHTTPDigestAuthChallenge : public ZHTTPAuthChallenge {
  Z_DECLARE_CLASS(ZHTTPDigestAuthChallenge, ZHTTPAuthChallenge)

 public:
  ~ZHTTPDigestAuthChallenge() override;
  ZHTTPDigestAuthChallenge(const ZHTTPProtectionSpace* space, const ZString* realm,
                           const ZString* qop, const ZString* nonce, const ZString* algorithm);

  void setOpaque(const ZString* opaque) { m_opaque = const_cast<ZString*>(opaque); }
  int32_t nonceCount() const { return m_nonceCount; }

  // The value for one request with a fresh cnonce; raises the nonce count
  // on success. kZResultFail without realm, nonce, user or password (no
  // log line), or for what the class does not speak.
  ZResult authorization(const ZString* method, const ZString* uri,
                        const ZHTTPCredential* credential, ZSmartPtr<ZString>& value);
  // The same with a given cnonce (tests reproduce published examples).
  ZResult authorizationWithCnonce(const ZString* method, const ZString* uri,
                                  const ZHTTPCredential* credential, const ZString* cnonce,
                                  ZSmartPtr<ZString>& value);

 private:
  ZSmartPtr<ZString> m_realm;
  ZSmartPtr<ZString> m_qop;
  ZSmartPtr<ZString> m_nonce;
  int32_t m_nonceCount = 1;
  ZSmartPtr<ZString> m_algorithm;
  ZSmartPtr<ZString> m_opaque;
};

class ZHTTPBasicAuthChallenge : public ZHTTPAuthChallenge {
  Z_DECLARE_CLASS(ZHTTPBasicAuthChallenge, ZHTTPAuthChallenge)

 public:
  explicit ZHTTPBasicAuthChallenge(const ZHTTPProtectionSpace* space);

  // Lets Basic answer in a space that is not "https".
  void setAllowsCleartext(bool allows) { m_allowsCleartext = allows; }
  // "Basic " + base64(user ":" password); kZResultFail without a user name
  // or password, or over plain HTTP unless allowed.
  ZResult authorization(const ZHTTPCredential* credential, ZSmartPtr<ZString>& value) const;

 private:
  bool m_allowsCleartext = false;
};
