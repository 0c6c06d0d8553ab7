#include "foundation/ZURL.h"

#include "foundation/ZLog.h"

#include <cctype>
#include <string>
#include <string_view>

#include "foundation/ZDictionary.h"

Z_CLASS_NAME_DEF(ZURL);

namespace {

using Units = std::u16string_view;
constexpr size_t npos = Units::npos;

const char kRedacted[] = "<REDACTED>";

void makeString(ZSmartPtr<ZString>& out, Units units) {
  ZSmartPtr<ZMutableString> s;
  ZMutableString::create(s);
  s->appendCharacters(units.data(), units.size());
  ZSmartPtr<ZObject> immutable;
  s->copy(immutable);
  out = immutable.cast<ZString>();
}

Units unitsOf(const ZString* s) {
  return s ? Units(s->characters(), s->length()) : Units();
}

bool isEmpty(const ZString* s) { return !s || s->length() == 0; }

// Parameter keys whose values are secrets.
bool isSecretKey(Units key) {
  std::string lower;
  for (char16_t c : key) lower.push_back(c < 128 ? static_cast<char>(std::tolower(c)) : '?');
  static const char* const kExact[] = {"pass", "pwd", "passwd", "key", "sid", "auth",
                                       "authorization", "credentials", "signature", "sig"};
  for (const char* k : kExact)
    if (lower == k) return true;
  static const char* const kContained[] = {"password", "token", "ticket", "secret", "session",
                                           "apikey", "api_key", "private", "passphrase"};
  for (const char* k : kContained)
    if (lower.find(k) != std::string::npos) return true;
  return false;
}

// A parameter's key or value as the parameters read it: "+" is a space and
// %XX escapes are undone; an escape that does not decode is kept as written.
void decodeParameter(ZSmartPtr<ZString>& out, Units raw) {
  std::u16string plus(raw);
  for (char16_t& c : plus)
    if (c == u'+') c = u' ';
  ZSmartPtr<ZString> spaced;
  makeString(spaced, plus);
  spaced->stringByRemovingPercentEscapes(out);
  if (!out) out = spaced;
}

// A query or fragment with the values of secret parameters replaced. A
// "?" or "#" that a URL holding several leaves inside a part separates
// parameters too.
void appendRedactedParameters(ZMutableString* text, Units parameters) {
  size_t start = 0;
  while (start <= parameters.size()) {
    size_t end = parameters.find_first_of(u"&?#", start);
    Units piece = parameters.substr(start, end == npos ? npos : end - start);
    size_t eq = piece.find(u'=');
    ZSmartPtr<ZString> key;
    if (eq != npos) decodeParameter(key, piece.substr(0, eq));
    if (key && isSecretKey(unitsOf(key))) {
      text->appendCharacters(piece.data(), eq + 1);
      text->appendUTF8String(kRedacted);
    } else {
      text->appendCharacters(piece.data(), piece.size());
    }
    if (end == npos) break;
    text->appendCharacter(parameters[end]);
    start = end + 1;
  }
}

void appendEscaped(ZMutableString* text, const ZObject* value) {
  ZSmartPtr<ZString> s;
  if (const auto* str = zCast<ZString>(value))
    s = const_cast<ZString*>(str);
  else if (value)
    value->description(s);
  if (!s) return;
  ZSmartPtr<ZString> escaped;
  s->stringByAddingPercentEscapes(escaped);
  if (!escaped) return;
  // The platform escaping keeps what separates parameters ("&", "="), what
  // reads as a space ("+") and what bounds the query when a URL is parsed
  // ("?", "#"): inside a key or value they would change what it reads as.
  for (char16_t c : unitsOf(escaped)) {
    const char* replacement = c == u'&'   ? "%26"
                              : c == u'=' ? "%3D"
                              : c == u'+' ? "%2B"
                              : c == u'?' ? "%3F"
                              : c == u'#' ? "%23"
                                          : nullptr;
    if (replacement)
      text->appendUTF8String(replacement);
    else
      text->appendCharacter(c);
  }
}

}  // namespace

ZURL::~ZURL() = default;

void ZURL::defaultPortForScheme(ZSmartPtr<ZNumber>& out, const ZString* scheme) {
  struct Entry {
    const char* scheme;
    ZNumber* port;  // shared, held for the life of the process
  };
  auto shared = [](int32_t port) {
    auto* n = new ZNumber(port);
    n->retain();
    return n;
  };
  static ZNumber* const http = shared(80);
  static ZNumber* const https = shared(443);
  static const Entry kPorts[] = {{"http", http},           {"ws", http},
                                 {"https", https},         {"wss", https},
                                 {"vnc", shared(5900)},    {"ssh", shared(22)},
                                 {"rdp", shared(3389)}};
  out = nullptr;
  if (!scheme) return;
  for (const Entry& e : kPorts) {
    if (scheme->compareCString(e.scheme, kZStringEncodingUTF8) == 0) {
      out = e.port;
      return;
    }
  }
}

void ZURL::URLWithString(ZSmartPtr<ZURL>& out, const ZString* text) {
  out = nullptr;
  if (!text) return;
  Units all = unitsOf(text);
  ZSmartPtr<ZURL> url(new ZURL);

  size_t colon = all.find(u':');
  if (colon == npos) return;
  makeString(url->m_scheme, all.substr(0, colon));
  Units rest = all.substr(colon + 1);

  // The query and fragment start after the authority (at its first "/"), so
  // that a "?" or "#" in a password or host stays there. Without a path the
  // last "?" and "#" of the text start them.
  size_t tail = 0;
  if (rest.substr(0, 2) == u"//") {
    size_t slash = rest.find(u'/', 2);
    if (slash != npos) tail = slash;
  }
  size_t hash = rest.rfind(u'#');
  if (hash != npos && hash >= tail) {
    makeString(url->m_fragment, rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.rfind(u'?');
  if (question != npos && question >= tail) {
    makeString(url->m_query, rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.empty() || rest[0] != u'/') return;
  // A path without an authority ("/" alone or "/x") is not supported.
  if (rest.size() == 1 || rest[1] != u'/') {
    zLog("ZURL", nullptr, 3, "notimpl");
    return;
  }
  rest = rest.substr(2);

  Units authority = rest;
  size_t slash = rest.find(u'/');
  if (slash == npos) {
    makeString(url->m_path, Units());
  } else {
    authority = rest.substr(0, slash);
    ZSmartPtr<ZString> escapedPath;
    makeString(escapedPath, rest.substr(slash));
    escapedPath->stringByRemovingPercentEscapes(url->m_path);
    if (!url->m_path) return;
  }

  // The user part ends at the last "@": a password may hold one unescaped.
  size_t at = authority.rfind(u'@');
  if (at != npos) {
    Units userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t separator = userInfo.find(u':');
    if (separator == npos) {
      makeString(url->m_user, userInfo);
    } else {
      makeString(url->m_user, userInfo.substr(0, separator));
      makeString(url->m_password, userInfo.substr(separator + 1));
    }
  }

  bool hasPortText = false;
  Units portText;
  if (authority.size() >= 3 && authority[0] == u'[') {
    size_t close = authority.find(u']');
    if (close == npos) return;
    makeString(url->m_host, authority.substr(0, close + 1));
    if (close + 1 < authority.size() && authority[close + 1] == u':') {
      hasPortText = true;
      portText = authority.substr(close + 2);
    }
  } else {
    size_t last = authority.rfind(u':');
    if (last == npos) {
      makeString(url->m_host, authority);
    } else {
      makeString(url->m_host, authority.substr(0, last));
      hasPortText = true;
      portText = authority.substr(last + 1);
    }
  }

  if (hasPortText) {
    ZSmartPtr<ZString> number;
    makeString(number, portText);
    int64_t value = 0;
    if (number->getLongLong(&value, 10).failed()) return;
    // Only real TCP ports: anything else would reach the socket layer
    // truncated or wrapped.
    if (value < 1 || value > 65535) return;
    ZNumber::numberWithInteger(url->m_port, value);
  } else {
    defaultPortForScheme(url->m_port, url->m_scheme);
  }
  out = url;
}

void ZURL::URLWithComponents(ZSmartPtr<ZURL>& out, ZString* scheme, ZString* host,
                             ZNumber* port, ZString* path, ZString* query, ZString* user,
                             ZString* password) {
  auto* url = new ZURL;
  url->m_scheme = scheme;
  url->m_host = host;
  url->m_port = port;
  url->m_path = path;
  url->m_query = query;
  url->m_user = user;
  url->m_password = password;
  out = url;
}

void ZURL::buildString(ZSmartPtr<ZString>& out, bool redact) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendString(m_scheme);
  text->appendUTF8String("://");
  if (m_user) {
    text->appendString(m_user);
    if (m_password) {
      text->appendCharacter(u':');
      if (redact)
        text->appendUTF8String(kRedacted);
      else
        text->appendString(m_password);
    }
    text->appendCharacter(u'@');
  }
  text->appendString(m_host);
  if (m_port) {
    ZSmartPtr<ZNumber> defaultPort;
    defaultPortForScheme(defaultPort, m_scheme);
    if (!defaultPort || !m_port->isEqual(defaultPort))
      text->appendCFormat(":%d", m_port->intValue());
  }
  if (!isEmpty(m_path)) {
    // The query begins at the last "?": parameters before it stay in the path.
    const Units path = unitsOf(m_path);
    const size_t mark = redact ? path.find_first_of(u"?#") : npos;
    if (mark == npos) {
      text->appendString(m_path);
    } else {
      text->appendCharacters(path.data(), mark + 1);
      appendRedactedParameters(text, path.substr(mark + 1));
    }
  }
  if (!isEmpty(m_query)) {
    text->appendCharacter(u'?');
    if (redact)
      appendRedactedParameters(text, unitsOf(m_query));
    else
      text->appendString(m_query);
  }
  if (!isEmpty(m_fragment)) {
    text->appendCharacter(u'#');
    if (redact)
      appendRedactedParameters(text, unitsOf(m_fragment));
    else
      text->appendString(m_fragment);
  }
  out = text.get();
}

void ZURL::absoluteString(ZSmartPtr<ZString>& out) const { buildString(out, false); }

void ZURL::pathQueryString(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  if (isEmpty(m_path))
    text->appendCharacter(u'/');
  else
    text->appendString(m_path);
  if (!isEmpty(m_query)) {
    text->appendCharacter(u'?');
    text->appendString(m_query);
  }
  if (!isEmpty(m_fragment)) {
    text->appendCharacter(u'#');
    text->appendString(m_fragment);
  }
  out = text.get();
}

void ZURL::parametersFromString(ZSmartPtr<ZMutableDictionary>& out, const ZString* text) {
  ZMutableDictionary::dictionary(out);
  Units all = unitsOf(text);
  if (all.empty()) return;
  size_t start = 0;
  while (true) {
    size_t amp = all.find(u'&', start);
    Units piece = all.substr(start, amp == npos ? npos : amp - start);
    size_t eq = piece.find(u'=');
    if (eq != npos) {
      ZSmartPtr<ZString> key, value;
      decodeParameter(key, piece.substr(0, eq));
      decodeParameter(value, piece.substr(eq + 1));
      out->setObjectForKey(value, key);
    }
    if (amp == npos) break;
    start = amp + 1;
  }
}

bool ZURL::isSecretParameterName(const ZString* name) {
  return name && isSecretKey(unitsOf(name));
}

void ZURL::queryStringFromDictionary(ZSmartPtr<ZString>& out, const ZDictionary* dictionary) {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  if (dictionary) {
    ZHashTableIterator it(&dictionary->table());
    ZObject* value;
    while (ZObject* key = it.next(&value)) {
      if (text->length() > 0) text->appendCharacter(u'&');
      appendEscaped(text, key);
      ZSmartPtr<ZMutableString> escapedValue;
      ZMutableString::create(escapedValue);
      appendEscaped(escapedValue, value);
      if (escapedValue->length() > 0) {
        text->appendCharacter(u'=');
        text->appendString(escapedValue);
      }
    }
  }
  out = text.get();
}

void ZURL::parameters(ZSmartPtr<ZDictionary>& out) const {
  out = nullptr;
  ZSmartPtr<ZMutableDictionary> fromQuery, fromFragment;
  if (m_query) parametersFromString(fromQuery, m_query);
  if (m_fragment) parametersFromString(fromFragment, m_fragment);
  if (fromQuery && fromFragment) {
    fromQuery->addEntriesFromDictionary(fromFragment);
    out = fromQuery.get();
  } else if (fromQuery) {
    out = fromQuery.get();
  } else if (fromFragment) {
    out = fromFragment.get();
  }
}

bool ZURL::isEqual(const ZObject* other) const {
  const auto* url = zCast<ZURL>(other);
  if (!url) return false;
  if (url == this) return true;
  ZSmartPtr<ZString> a, b;
  absoluteString(a);
  url->absoluteString(b);
  return ZString::equalStrings(a, b);
}

// Equal URLs are those with equal full texts, so the hash is the full
// text's: a hash over the parts would differ for equal URLs (one built
// without a port against one parsed with the scheme's default port).
uint64_t ZURL::hash() const {
  ZSmartPtr<ZString> text;
  absoluteString(text);
  return text->hash();
}

void ZURL::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> text;
  buildString(text, true);
  ZString::stringWithCFormat(out, "<url: %N>", text.get());
}

void ZURL::copy(ZSmartPtr<ZObject>& out) const {
  // Part by part: the full text of a host holding "?" and no path does not
  // read back as the same parts.
  auto copyPart = [](ZSmartPtr<ZString>& to, const ZString* from) {
    ZSmartPtr<ZObject> copied;
    if (from) from->copy(copied);
    to = copied.cast<ZString>();
  };
  ZSmartPtr<ZURL> url(new ZURL);
  copyPart(url->m_scheme, m_scheme);
  copyPart(url->m_host, m_host);
  url->m_port = m_port;
  copyPart(url->m_query, m_query);
  copyPart(url->m_path, m_path);
  copyPart(url->m_user, m_user);
  copyPart(url->m_password, m_password);
  copyPart(url->m_fragment, m_fragment);
  out = url.get();
}
