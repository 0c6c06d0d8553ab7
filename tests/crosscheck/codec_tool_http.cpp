// codec_tool modes over the HTTP cookie and authentication texts (see
// http_crosscheck.py). Fields of an input are separated by NUL bytes; a
// field that is a lone 0x01 byte stands for null. Texts in answers have
// bytes below 0x20, the backslash and bytes from 0x7F on written as \xHH.
//
//   codec_tool http-cookie      Set-Cookie value, host, path in; "rc=N" and,
//                               on success, the pairs (sorted), domain, path,
//                               max-age, expiry (seconds since 1970 or "-"),
//                               the flags, the Cookie value and the
//                               Set-Cookie form out, one line each.
//   codec_tool http-expires     a date text in; seconds since 1970 or "-".
//   codec_tool http-jar         lines "S value<TAB>host<TAB>path" (store the
//                               parsed cookie) and "Q host<TAB>path" (answer
//                               the Cookie value for a plain request, or "-").
//   codec_tool http-challenge   a challenge value in; its parameters as sorted
//                               "name=value" lines.
//   codec_tool http-digest      realm, qop, nonce, algorithm, method, uri,
//                               user, password, cnonce, count in; one line
//                               per computation: "rc=N value".
//   codec_tool http-basic       user, password in; "rc=N value".
//   codec_tool http-request     URL, method, proxied flag ("0" or "1"), body,
//                               header lines ("name: value", LF apart) in;
//                               the serialized request out.
//   codec_tool http-response    status code, reason phrase, body, header
//                               lines in; the serialized response out.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZEnumerator.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPAuthenticator.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"

#include "ToolBytes.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  if (text != "\x01") ZString::stringWithStdString(s, text);
  return s;
}

std::string shown(const ZString* s) {
  return s ? crosscheck::escapedBytes(s->stdString()) : "<null>";
}

std::string sortedPairs(const ZDictionary* values) {
  std::vector<std::string> lines;
  ZSmartPtr<ZEnumerator> keys;
  values->keyEnumerator(keys);
  for (ZSmartPtr<ZObject> key; keys->nextObject(key);) {
    ZSmartPtr<ZObject> value;
    values->objectForKey(value, key.get());
    lines.push_back("pair " + shown(zCast<ZString>(key.get())) + "=" +
                    shown(zCast<ZString>(value.get())) + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l;
  return out;
}

ZResult cookieMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  if (f.size() != 3) return kZResultFail;
  ZSmartPtr<ZHTTPCookie> c(new ZHTTPCookie());
  ZResult rc = c->parse(str(f[0]).get(), str(f[1]).get(), str(f[2]).get());
  out = "rc=" + std::to_string(static_cast<int32_t>(rc)) + "\n";
  if (rc != 0) return kZResultOK;
  out += sortedPairs(c->values());
  out += "domain " + shown(c->domain()) + "\npath " + shown(c->path()) + "\n";
  out += "max-age " + std::to_string(c->maxAge()) + "\n";
  char when[32] = "-";
  if (c->expires()) std::snprintf(when, sizeof when, "%.0f", c->expires()->timeIntervalSince1970());
  out += std::string("expires ") + when + "\n";
  out += std::string("secure ") + (c->isSecure() ? "1" : "0") + " httponly " +
         (c->isHTTPOnly() ? "1" : "0") + "\n";
  ZSmartPtr<ZString> text;
  c->cookieHeader(text);
  out += "cookie " + shown(text.get()) + "\n";
  c->setCookieHeader(text);
  out += "set-cookie " + shown(text.get()) + "\n";
  return kZResultOK;
}

ZResult expiresMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZDate> date;
  ZHTTPCookie::parseExpires(date, str(in).get());
  char when[32] = "-";
  if (date) std::snprintf(when, sizeof when, "%.0f", date->timeIntervalSince1970());
  out = when;
  return kZResultOK;
}

ZResult jarMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZHTTPCookieManager> jar(new ZHTTPCookieManager());
  for (const auto& line : crosscheck::splitFields(in, '\n')) {
    if (line.size() < 2) continue;
    auto f = crosscheck::splitFields(line.substr(2), '\t');
    if (line[0] == 'S' && f.size() == 3) {
      ZSmartPtr<ZHTTPCookie> c;
      ZHTTPCookie::createFromHeader(c, str(f[0]).get(), str(f[1]).get(), str(f[2]).get());
      if (c) jar->setCookie(c.get());
    } else if (line[0] == 'Q' && f.size() == 2) {
      ZSmartPtr<ZHTTPCookie> c;
      jar->cookieFor(c, str(f[0]).get(), str(f[1]).get(), false);
      ZSmartPtr<ZString> text;
      if (c) c->cookieHeader(text);
      out += (c ? shown(text.get()) : std::string("-")) + "\n";
    }
  }
  return kZResultOK;
}

ZResult challengeMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZMutableDictionary> params;
  ZHTTPAuthenticator::challengeParameters(params, str(in).get());
  if (!params) return kZResultFail;
  out = sortedPairs(params.get());
  return kZResultOK;
}

ZResult digestMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  if (f.size() != 10) return kZResultFail;
  ZSmartPtr<ZString> host = str("h"), scheme = str("http"), method = str("httpdigest");
  ZSmartPtr<ZHTTPProtectionSpace> space(
      new ZHTTPProtectionSpace(host.get(), 80, scheme.get(), host.get(), method.get()));
  ZSmartPtr<ZHTTPDigestAuthChallenge> challenge(new ZHTTPDigestAuthChallenge(
      space.get(), str(f[0]).get(), str(f[1]).get(), str(f[2]).get(), str(f[3]).get()));
  ZSmartPtr<ZHTTPCredential> credential;
  ZHTTPCredential::create(credential, str(f[6]).get(), str(f[7]).get());
  int count = std::stoi(f[9]);
  for (int i = 0; i < count; ++i) {
    ZSmartPtr<ZString> value;
    ZResult rc = challenge->authorizationWithCnonce(str(f[4]).get(), str(f[5]).get(),
                                                    credential.get(), str(f[8]).get(), value);
    out += "rc=" + std::to_string(static_cast<int32_t>(rc)) + " " + shown(value.get()) + "\n";
  }
  return kZResultOK;
}

ZResult basicMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  if (f.size() != 2) return kZResultFail;
  ZSmartPtr<ZHTTPCredential> credential;
  ZHTTPCredential::create(credential, str(f[0]).get(), str(f[1]).get());
  ZSmartPtr<ZString> host = str("h"), scheme = str("https"), method = str("httpbasic");
  ZSmartPtr<ZHTTPProtectionSpace> space(
      new ZHTTPProtectionSpace(host.get(), 80, scheme.get(), host.get(), method.get()));
  ZSmartPtr<ZHTTPBasicAuthChallenge> challenge(new ZHTTPBasicAuthChallenge(space.get()));
  ZSmartPtr<ZString> value;
  ZResult rc = challenge->authorization(credential.get(), value);
  out = "rc=" + std::to_string(static_cast<int32_t>(rc)) + " " + shown(value.get()) + "\n";
  return kZResultOK;
}

ZResult requestMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  if (f.size() != 5) return kZResultFail;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str(f[0]).get());
  if (!url) return kZResultFail;
  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  for (const auto& line : crosscheck::splitFields(f[4], '\n')) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    ignoreResult(
        headers->setField(str(line.substr(0, colon)).get(), str(line.substr(colon + 2)).get()),
        "the cross-check compares what this produces");
  }
  ZSmartPtr<ZData> body;
  if (f[3] != "\x01") ZData::dataWithBytes(body, f[3].data(), f[3].size());
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, url.get(), str(f[1]).get(), nullptr, headers.get(),
                              body.get());
  ZSmartPtr<ZData> wire;
  request->serialize(wire, f[2] == "1");
  if (!wire) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(wire->bytes()), wire->length());
  return kZResultOK;
}

ZResult responseMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  if (f.size() != 4) return kZResultFail;
  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  for (const auto& line : crosscheck::splitFields(f[3], '\n')) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    ignoreResult(
        headers->setField(str(line.substr(0, colon)).get(), str(line.substr(colon + 2)).get()),
        "the cross-check compares what this produces");
  }
  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createWithStatus(response, std::stoi(f[0]), str(f[1]).get(), nullptr,
                                  headers.get());
  if (f[2] != "\x01") {
    ZSmartPtr<ZData> body;
    ZData::dataWithBytes(body, f[2].data(), f[2].size());
    response->setData(body.get());
  }
  ZSmartPtr<ZData> wire;
  response->serialize(wire);
  if (!wire) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(wire->bytes()), wire->length());
  return kZResultOK;
}

}  // namespace

bool httpModes(const std::string& mode, const std::string& in, std::string& out,
               ZResult* result) {
  if (mode == "http-cookie") *result = cookieMode(in, out);
  else if (mode == "http-expires") *result = expiresMode(in, out);
  else if (mode == "http-jar") *result = jarMode(in, out);
  else if (mode == "http-challenge") *result = challengeMode(in, out);
  else if (mode == "http-digest") *result = digestMode(in, out);
  else if (mode == "http-basic") *result = basicMode(in, out);
  else if (mode == "http-request") *result = requestMode(in, out);
  else if (mode == "http-response") *result = responseMode(in, out);
  else return false;
  return true;
}
