// A hostile server's WWW-Authenticate value: its parameters are split out
// as the HTTP engine does, and a Digest challenge built from them answers
// for a fixed credential. An answer must be one safe header line whose
// quoted parameters read back as the values the challenge gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPAuthenticator.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPText.h"

#include "FuzzSupport.h"

namespace {

using wzfuzz::str;

ZSmartPtr<ZString> parameter(const ZMutableDictionary* parameters, const char* name) {
  ZSmartPtr<ZObject> value;
  parameters->objectForKey(value, str(name));
  return zCast<ZString>(value.get());
}

// Whether the answer carries the parameter with the same text.
void expectSame(const ZMutableDictionary* answer, const char* name, const ZString* given) {
  if (!given) return;
  ZSmartPtr<ZString> back = parameter(answer, name);
  if (!back || !back->isEqual(given)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZString> header;
  ZString::stringWithBytes(header, data, size, kZStringEncodingUTF8);
  if (!header) return 0;
  ZSmartPtr<ZMutableDictionary> parameters;
  ZHTTPAuthenticator::challengeParameters(parameters, header);
  if (!parameters) std::abort();

  ZSmartPtr<ZString> realm = parameter(parameters, "realm");
  ZSmartPtr<ZString> nonce = parameter(parameters, "nonce");
  ZSmartPtr<ZString> qop = parameter(parameters, "qop");
  ZSmartPtr<ZString> algorithm = parameter(parameters, "algorithm");
  ZSmartPtr<ZString> opaque = parameter(parameters, "opaque");
  ZSmartPtr<ZHTTPProtectionSpace> space = new ZHTTPProtectionSpace(
      str("www.example.org"), 80, str("http"), str("/a"), str("httpdigest"));
  ZSmartPtr<ZHTTPDigestAuthChallenge> challenge =
      new ZHTTPDigestAuthChallenge(space, realm, qop, nonce, algorithm);
  if (opaque) challenge->setOpaque(opaque);
  ZSmartPtr<ZHTTPCredential> credential;
  ZHTTPCredential::create(credential, str("alice"), str("secret"));
  ZSmartPtr<ZString> uri = str("/a/b?c=d");
  ZSmartPtr<ZString> answer;
  if (challenge->authorizationWithCnonce(str("GET"), uri, credential, str("0a4f113b"), answer) <
      0)
    return 0;
  if (!answer || !zhttp::isSafeFieldString(answer)) std::abort();

  ZSmartPtr<ZMutableDictionary> back;
  ZHTTPAuthenticator::challengeParameters(back, answer);
  expectSame(back, "username", credential->user());
  expectSame(back, "realm", realm);
  expectSame(back, "nonce", nonce);
  expectSame(back, "uri", uri);
  expectSame(back, "opaque", opaque);

  ZSmartPtr<ZHTTPBasicAuthChallenge> basic = new ZHTTPBasicAuthChallenge(space);
  basic->setAllowsCleartext(true);
  ZSmartPtr<ZString> basicAnswer;
  if (basic->authorization(credential, basicAnswer) < 0 || !basicAnswer) std::abort();
  return 0;
}
