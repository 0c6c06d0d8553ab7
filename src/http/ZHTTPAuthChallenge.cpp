/*
 * Turns a server's challenge and a credential into the text of an Authorization header. The Digest
 * path draws a cnonce, checks the text that will stand in quotes, hashes HA1, HA2 and the response
 * in that order, then joins the header and raises the nonce count. That count lives in the
 * challenge object, so a new object for the same nonce starts again at 1. Basic keeps no count: it
 * checks the scheme of its protection space and then encodes. The refusals return before the out
 * value is assigned.
 */
#include "http/ZHTTPAuthChallenge.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/ZGUID.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZMD5.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPAuthChallenge);
Z_CLASS_NAME_DEF(ZHTTPDigestAuthChallenge);
Z_CLASS_NAME_DEF(ZHTTPBasicAuthChallenge);

namespace {

const char kDigestTag[] = "ZHTTPDigestAuthChallenge";
const char kBasicTag[] = "ZHTTPBasicAuthChallenge";

// Gives the digest as 32 lowercase hex digits. The Digest formulas hash this text again, not the
// 16 raw bytes, so the case and the leading zeros matter.
std::string md5(const std::string& text) {
  uint8_t digest[ZMD5::kDigestLength];
  md5Digest(text.data(), text.size(), digest);
  std::string hex;
  // Two hex digits and the null that snprintf adds; a byte of 10 gives "0a".
  char pair[3];
  for (uint8_t byte : digest) {
    snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// CR and LF lie below 0x20, so text that passes cannot begin a new header line. Bytes from 0x80 up
// pass, which lets UTF-8 names through, and so does empty text.
bool quotable(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test against
    // 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

ZHTTPAuthChallenge::ZHTTPAuthChallenge(const ZHTTPProtectionSpace* space)
    : m_space(const_cast<ZHTTPProtectionSpace*>(space)) {}

ZHTTPDigestAuthChallenge::ZHTTPDigestAuthChallenge(const ZHTTPProtectionSpace* space,
                                                   const ZString* realm, const ZString* qop,
                                                   const ZString* nonce, const ZString* algorithm)
    : ZHTTPAuthChallenge(space),
      m_realm(const_cast<ZString*>(realm)),
      m_qop(const_cast<ZString*>(qop)),
      m_nonce(const_cast<ZString*>(nonce)),
      m_algorithm(const_cast<ZString*>(algorithm)) {}

ZResult ZHTTPDigestAuthChallenge::authorization(const ZString* method, const ZString* uri,
                                                const ZHTTPCredential* credential,
                                                ZSmartPtr<ZString>& value) {
  ZSmartPtr<ZGUID> guid;
  ZGUID::createRandom(guid);
  ZSmartPtr<ZString> cnonce;
  guid->stringValue(cnonce);
  return authorizationWithCnonce(method, uri, credential, cnonce, value);
}

ZResult ZHTTPDigestAuthChallenge::authorizationWithCnonce(const ZString* method, const ZString* uri,
                                                          const ZHTTPCredential* credential,
                                                          const ZString* cnonceText,
                                                          ZSmartPtr<ZString>& value) {
  // A null qop or algorithm is no reason to refuse: each selects a form of the answer further
  // down.
  if (!m_realm || !m_nonce || !credential || !credential->user() || !credential->password())
    return kZResultFail;
  const std::string user = zhttp::utf8(credential->user());
  const std::string realm = zhttp::utf8(m_realm);
  const std::string nonce = zhttp::utf8(m_nonce);
  const std::string target = zhttp::utf8(uri);
  const std::string cnonce = zhttp::utf8(cnonceText);
  const std::string opaque = zhttp::utf8(m_opaque);
  // The password is not checked, since it enters only the hash and never the header text.
  if (!quotable(user) || !quotable(realm) || !quotable(nonce) || !quotable(target) ||
      !quotable(cnonce) || !quotable(opaque)) {
    zLog(kDigestTag, this, 3, "digest parameter unfit for a quoted string");
    return kZResultFail;
  }

  std::string ha1 = md5(user + ":" + realm + ":" + zhttp::utf8(credential->password()));
  if (m_algorithm) {
    const std::string algorithm = zhttp::lowercased(zhttp::utf8(m_algorithm));
    // The session form hashes HA1 once more with both nonces, so this must happen before the
    // response is computed.
    if (algorithm == "md5-sess") {
      ha1 = md5(ha1 + ":" + nonce + ":" + cnonce);
    } else if (algorithm != "md5") {
      zLog(kDigestTag, this, 3, "not implemented hash algorithm \"%s\".",
           zhttp::utf8(m_algorithm).c_str());
      return kZResultFail;
    }
  }
  // The whole text must be "auth"; a list such as "auth,auth-int" is refused.
  // ZHTTPAuthenticator::answer picks "auth" out of such a list before it builds the challenge.
  if (m_qop && m_qop->compareCString("auth", kZStringEncodingUTF8) != 0) {
    zLog(kDigestTag, this, 3, "ha2 for qop \"%s\" is not implemented.", zhttp::utf8(m_qop).c_str());
    return kZResultFail;
  }
  const std::string ha2 = md5(zhttp::utf8(method) + ":" + target);
  // Eight hex digits and the closing null: a count of 10 becomes "0000000a".
  char nc[9];
  snprintf(nc, sizeof nc, "%08x", static_cast<uint32_t>(m_nonceCount));
  // The server repeats this hash from the header's fields, so nc, cnonce and target must be the
  // same strings here and in the text below.
  const std::string response =
      m_qop ? md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
            : md5(ha1 + ":" + nonce + ":" + ha2);

  std::string text = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                     "\", uri=\"" + target + "\"";
  if (m_qop) (text += ", cnonce=\"") += cnonce + "\", nc=" + nc + ", qop=\"auth\"";
  (text += ", response=\"") += response + "\"";
  // Sent in the server's own spelling and without quotes; the check above has left only "md5" or
  // "md5-sess" in some mix of case.
  if (m_algorithm) (text += ", algorithm=") += zhttp::utf8(m_algorithm);
  if (m_opaque) (text += ", opaque=\"") += opaque + "\"";
  value = zhttp::string(text);
  // Raised only once a value exists, so a refused attempt leaves no gap in the counts the server
  // sees.
  ++m_nonceCount;
  return kZResultOK;
}

ZHTTPBasicAuthChallenge::ZHTTPBasicAuthChallenge(const ZHTTPProtectionSpace* space)
    : ZHTTPAuthChallenge(space) {}

ZResult ZHTTPBasicAuthChallenge::authorization(const ZHTTPCredential* credential,
                                               ZSmartPtr<ZString>& value) const {
  // Only null is refused. An empty password is valid: user "u" gives "Basic dTo=".
  if (!credential || !credential->user() || !credential->password()) return kZResultFail;
  const ZHTTPProtectionSpace* space = protectionSpace();
  // A missing space or protocol counts as not secure, so the doubtful case refuses.
  const bool secure = space && space->protocol() &&
                      space->protocol()->compareCString("https", kZStringEncodingUTF8) == 0;
  if (!secure && !m_allowsCleartext) {
    zLog(kBasicTag, this, 3, "refusing to send a password in clear text");
    return kZResultFail;
  }
  value = zhttp::basicAuthorization(credential->user(), credential->password());
  return value ? kZResultOK : kZResultFail;
}

ZHTTPAuthChallenge::~ZHTTPAuthChallenge() = default;

ZHTTPDigestAuthChallenge::~ZHTTPDigestAuthChallenge() = default;
