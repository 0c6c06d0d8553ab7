#include "http/ZHTTPAuthenticator.h"

#include <string>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnection.h"
#include "http/ZHTTPCredentialStorage.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"

namespace {

int64_t portOf(const ZURL* url) {
  ZSmartPtr<ZNumber> port;
  if (url) url->port(port);
  return port ? port->longLongValue() : -1;
}

ZSmartPtr<ZString> stringFor(const ZDictionary* dictionary, const char* key) {
  ZSmartPtr<ZObject> value;
  if (dictionary) dictionary->objectForKey(value, zhttp::string(key));
  return value.cast<ZString>();
}

std::string challengeHeader(const ZHTTPResponse* response, ZSmartPtr<ZString>& header) {
  response->headers()->field(header, zhttp::string("www-authenticate"));
  return header ? zhttp::utf8(header) : std::string();
}

std::string schemeOf(const std::string& challenge) {
  return challenge.substr(0, challenge.find_first_of(" \t"));
}

// A copy of the request with the Authorization value; null when it cannot
// be copied.
void withAuthorization(ZSmartPtr<ZHTTPRequest>& out, const ZHTTPRequest* request,
                       const ZString* value) {
  out = nullptr;
  ZSmartPtr<ZObject> copy;
  request->mutableCopy(copy);
  ZSmartPtr<ZMutableHTTPRequest> answered = copy.cast<ZMutableHTTPRequest>();
  if (!answered) return;
  answered->headers()->removeField(zhttp::string("Authorization"));
  ignoreResult(answered->headers()->setField(zhttp::string("Authorization"), value),
               "a header set only refuses a null name");
  out = answered.get();
}

// The uri a Digest answer names: the target as the request line carries
// it, since servers compare the two (a decoded path or a fragment would
// not match).
ZSmartPtr<ZString> digestURI(const ZHTTPRequest* request) {
  return zhttp::string(request->wireTarget(false));
}

}  // namespace

ZHTTPAuthenticator::ZHTTPAuthenticator(const char* logTag) : m_logTag(logTag) {}

ZHTTPAuthenticator::~ZHTTPAuthenticator() = default;

void ZHTTPAuthenticator::setCredentialStorage(ZHTTPCredentialStorage* storage) {
  m_storage = storage;
}

bool ZHTTPAuthenticator::isChallenge(const ZHTTPResponse* response) {
  if (!response || response->statusCode() != 401) return false;
  ZSmartPtr<ZString> header;
  const std::string scheme = schemeOf(challengeHeader(response, header));
  return zhttp::equalsIgnoringCase(scheme, "Digest") || zhttp::equalsIgnoringCase(scheme, "Basic");
}

void ZHTTPAuthenticator::challengeParameters(ZSmartPtr<ZMutableDictionary>& out,
                                             const ZString* header) {
  ZMutableDictionary::dictionary(out);
  const std::string text = header ? zhttp::utf8(header) : std::string();
  // After the scheme word: name=value pairs, the value a token or a quoted
  // string (which may hold commas, spaces, "=" and escaped quotes), split
  // by commas or, from servers that leave them out, by spaces. A piece
  // without "=" is skipped; a token followed by another word begins the
  // next challenge, where the parameters end.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = text.find_first_of(" \t");
  if (at == std::string::npos) return;
  while (at < text.size()) {
    while (at < text.size() && (isSpace(text[at]) || text[at] == ',')) ++at;
    const size_t nameStart = at;
    while (at < text.size() && text[at] != '=' && text[at] != ',' && !isSpace(text[at])) ++at;
    const std::string name = text.substr(nameStart, at - nameStart);
    size_t equals = at;
    while (equals < text.size() && isSpace(text[equals])) ++equals;
    if (name.empty()) {
      // A stray "=": step over it, or the scan would stop here for good.
      ++at;
      continue;
    }
    if (equals >= text.size() || text[equals] != '=') {
      // A token followed by more than a comma is the scheme of the next
      // challenge (repeated fields come joined by ", "): its parameters
      // must not replace this one's.
      if (equals < text.size() && text[equals] != ',' && zhttp::isToken(name)) return;
      continue;
    }
    at = equals + 1;
    while (at < text.size() && isSpace(text[at])) ++at;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value += text[at];
      }
      ++at;  // the closing quote
    } else {
      const size_t valueStart = at;
      while (at < text.size() && text[at] != ',' && !isSpace(text[at])) ++at;
      value = text.substr(valueStart, at - valueStart);
    }
    out->setObjectForKey(zhttp::string(value), zhttp::string(name));
  }
}

void ZHTTPAuthenticator::noteResponse(const ZHTTPResponse* response) {
  if (response && response->statusCode() != 401) m_credential = nullptr;
}

void ZHTTPAuthenticator::storedCredential(ZSmartPtr<ZHTTPCredential>& out) {
  out = nullptr;
  if (!m_storage) return;
  ZSmartPtr<ZMutableDictionary> stored;
  m_storage->credentialsFor(stored, m_space);
  ZSmartPtr<ZMutableArray> values;
  if (stored) stored->allValues(values);
  if (values && values->count() > 0)
    out = zCast<ZHTTPCredential>(values->objectAtIndexUnretained(0));
}

ZHTTPAuthenticator::Answer ZHTTPAuthenticator::answer(const ZHTTPResponse* response,
                                                      ZSmartPtr<ZHTTPRequest>& request,
                                                      ZHTTPConnection* connection) {
  ZSmartPtr<ZString> header;
  const std::string value = challengeHeader(response, header);
  ZSmartPtr<ZMutableDictionary> parameters;
  challengeParameters(parameters, header);
  // A stale nonce says the credential was right and only the nonce old:
  // keep it and answer again, once in a row, so a server that always says
  // stale cannot keep the engine asking.
  ZSmartPtr<ZString> stale = stringFor(parameters, "stale");
  const bool onlyStale =
      stale && zhttp::equalsIgnoringCase(zhttp::utf8(stale), "true") && !m_answeredStale;
  m_answeredStale = onlyStale;
  if (m_credential && m_space && m_storage && !onlyStale) {
    ignoreResult(m_storage->removeCredentialsFor(m_space),
                 "credentials that are already gone need no removing");
    m_credential = nullptr;
  }
  const std::string scheme = schemeOf(value);
  const bool basic = zhttp::equalsIgnoringCase(scheme, "Basic");
  const bool digest = zhttp::equalsIgnoringCase(scheme, "Digest");
  if (!basic && !digest) return Answer::kFailed;
  const ZURL* url = request->url();
  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> urlScheme;
  ZSmartPtr<ZString> pathQuery;
  url->host(host);
  url->scheme(urlScheme);
  url->pathQueryString(pathQuery);
  m_space = new ZHTTPProtectionSpace(host, static_cast<int32_t>(portOf(url)), urlScheme, pathQuery,
                                     zhttp::string(basic ? "httpbasic" : "httpdigest"));

  ZSmartPtr<ZHTTPCredential> stored;
  storedCredential(stored);
  ZSmartPtr<ZString> authorization;
  ZSmartPtr<ZHTTPAuthChallenge> ask;
  if (basic) {
    // The challenge refuses to answer over plain HTTP unless the listener
    // allows clear text on it.
    ZSmartPtr<ZHTTPBasicAuthChallenge> challenge = new ZHTTPBasicAuthChallenge(m_space);
    if (!stored || challenge->authorization(stored, authorization) < 0) ask = challenge.get();
  } else {
    ZSmartPtr<ZString> realm = stringFor(parameters, "realm");
    ZSmartPtr<ZString> nonce = stringFor(parameters, "nonce");
    ZSmartPtr<ZString> qop = stringFor(parameters, "qop");
    // A server usually offers several protections ("auth,auth-int"):
    // "auth" is the one answered when offered.
    if (qop) {
      const std::string offered = zhttp::utf8(qop);
      for (std::string_view protection : zhttp::listItems(offered)) {
        if (protection == "auth") {
          qop = zhttp::string("auth");
          break;
        }
      }
    }
    if (!realm || !nonce) {
      zLog(m_logTag, nullptr, 3,
           "wrong www-Authenticate header (realm is null = %d, nonce is null = %d).",
           realm ? 0 : 1, nonce ? 0 : 1);
      return Answer::kFailed;
    }
    ZSmartPtr<ZHTTPDigestAuthChallenge> challenge = new ZHTTPDigestAuthChallenge(
        m_space, realm, qop, nonce, stringFor(parameters, "algorithm"));
    ZSmartPtr<ZString> opaque = stringFor(parameters, "opaque");
    if (opaque) challenge->setOpaque(opaque);
    if (!stored || challenge->authorization(request->method(), digestURI(request), stored,
                                            authorization) < 0)
      ask = challenge.get();
  }
  if (ask) {
    connection->onAuthenticationChallenge.invoke(connection, ask);
    return Answer::kAsked;
  }
  m_credential = stored;
  ZSmartPtr<ZHTTPRequest> answered;
  withAuthorization(answered, request, authorization);
  if (!answered) return Answer::kFailed;
  request = answered;
  return Answer::kSendAgain;
}

bool ZHTTPAuthenticator::answerWith(ZSmartPtr<ZHTTPRequest>& request, ZHTTPCredential* credential,
                                    ZHTTPAuthChallenge* challenge) {
  m_credential = credential;
  if (m_storage && m_space)
    ignoreResult(m_storage->setCredential(credential, m_space),
                 "a credential not stored is asked for again next time");
  ZSmartPtr<ZString> authorization;
  ZResult result = kZResultFail;
  if (auto* digest = zCast<ZHTTPDigestAuthChallenge>(challenge))
    result = digest->authorization(request->method(), digestURI(request), credential,
                                   authorization);
  else if (auto* basic = zCast<ZHTTPBasicAuthChallenge>(challenge))
    result = basic->authorization(credential, authorization);
  ZSmartPtr<ZHTTPRequest> answered;
  if (result >= 0 && authorization) withAuthorization(answered, request, authorization);
  if (!answered) {
    zLog(m_logTag, nullptr, 3, "cannot answer the challenge with the credential");
    return false;
  }
  request = answered;
  return true;
}
