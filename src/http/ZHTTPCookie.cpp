/*
 * Parses a cookie header into a ZHTTPCookie, decides which hosts and paths the cookie applies to
 * and when it expires, and writes it back as header text. createFromHeader runs parse on a new
 * object and hands it out only on success. One cookie can hold several name and value pairs that
 * share one set of attributes; copyWithPair makes a cookie with a single pair from them. The
 * domain is stored with a leading dot, and a separate flag says whether it covers only the exact
 * host. Parsing and matching share the same domain and path helpers, which compare bytes, so hosts
 * are lowercased first.
 */
#include "http/ZHTTPCookie.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPCookie);

namespace {

const char kTag[] = "ZHTTPCookie";

// The pieces between separators, as the string classes split: a separator
// that ends the text adds no empty last piece ("a=1," is one pair).
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos || end + 1 == text.size()) return out;
    start = end + 1;
  }
}

bool isDecimal(std::string_view text) {
  // Ten digits hold every 32-bit value and keep the sum in decimal far below the 64-bit limit.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal's value, at most INT32_MAX; 0 when it is none.
int32_t decimal(std::string_view text) {
  int64_t value = 0;
  if (!isDecimal(text)) return 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Gives null when no string could be made, which parse treats as a malformed cookie.
ZSmartPtr<ZString> percentDecoded(std::string_view text) {
  ZSmartPtr<ZString> raw = zhttp::string(text);
  ZSmartPtr<ZString> out;
  if (raw) raw->stringByRemovingPercentEscapes(out);
  return out;
}

// Printable ASCII without space, quote, comma, semicolon or backslash, the characters that would
// break up a cookie header. Bytes of non-ASCII text fall outside the range too.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x21 && u <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Characters that may not appear are dropped, not encoded: "a b" becomes "ab". Only the first one
// in a text is logged, so a long bad value does not flood the log.
std::string escaped(const std::string& text) {
  std::string out;
  bool logged = false;
  for (char c : text) {
    if (isTokenChar(c)) {
      out.push_back(c);
    } else if (!logged) {
      zLog(kTag, nullptr, 3, "Bad cookie char %c", c);
      logged = true;
    }
  }
  return out;
}

// Accepts IPv6 with or without the brackets a URL puts around it. The buffer has 16 bytes because
// inet_pton writes that many for IPv6.
bool isAddress(const std::string& host) {
  unsigned char buffer[16];
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

std::string withoutDot(const std::string& domain) {
  return !domain.empty() && domain.front() == '.' ? domain.substr(1) : domain;
}

// The newer of libpsl's built-in list and the system's (the publicsuffix
// package), loaded once and kept for the life of the process.
const psl_ctx_t* publicSuffixList() {
  // A function-local static is initialised once even when several threads arrive together. A null
  // result is kept as well, so a failed load is neither retried nor logged again.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    if (!latest) latest = psl_builtin();
    if (!latest) zLog(kTag, nullptr, 1, "no public suffix list; only bare names are refused");
    return latest;
  }();
  return list;
}

}  // namespace

// The dictionary exists from the start, so the other methods use m_values without checking it.
ZHTTPCookie::ZHTTPCookie() { ZMutableDictionary::dictionary(m_values); }

void ZHTTPCookie::createFromHeader(ZSmartPtr<ZHTTPCookie>& out, const ZString* value,
                                   const ZString* host, const ZString* path) {
  // The cookie is filled in separately because parse can fail after it has stored pairs and
  // attributes; the caller then gets null and not a half-filled object.
  ZSmartPtr<ZHTTPCookie> cookie = new ZHTTPCookie;
  out = cookie->parse(value, host, path).succeeded() ? cookie : nullptr;
}

// Works in three stages: the pairs in the first piece, the attributes in the rest, then the checks
// that need the request's host and path. Domain is only noted while reading and judged at the end,
// so its position among the attributes does not matter. When an attribute repeats, the last usable
// value wins.
ZResult ZHTTPCookie::parse(const ZString* value, const ZString* host, const ZString* path) {
  const std::string text = zhttp::utf8(value);
  if (text.empty()) return kZResultFail;
  // Max-Age counts from this moment.
  m_created = currentTimeSince1970();
  const std::vector<std::string_view> pieces = split(text, ';');

  // The first piece may hold several pairs: "a=1,b=2" stores two. Splitting comes before decoding,
  // so an encoded comma (%2C) stays part of its value.
  for (std::string_view pair : split(zhttp::trimmed(pieces[0]), ',')) {
    // Only the first equals sign separates, so "a=b=c" is the name "a" with the value "b=c".
    const size_t equals = pair.find('=');
    // An empty value stays: "name=; Max-Age=0" is how servers delete.
    if (equals == std::string_view::npos || equals == 0) return kZResultFail;
    ZSmartPtr<ZString> name = percentDecoded(pair.substr(0, equals));
    ZSmartPtr<ZString> decoded = percentDecoded(pair.substr(equals + 1));
    if (!name || !decoded) return kZResultFail;
    m_values->setObjectForKey(decoded, name);
  }

  std::string domainAttribute;
  bool hasDomain = false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = zhttp::trimmed(pieces[i]);
    // The flags go by the name alone: "Secure=true" is still Secure.
    const std::string_view flag = zhttp::trimmed(piece.substr(0, piece.find('=')));
    if (zhttp::equalsIgnoringCase(flag, "secure")) {
      m_secure = true;
      continue;
    }
    if (zhttp::equalsIgnoringCase(flag, "httponly")) {
      m_httpOnly = true;
      continue;
    }
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      const std::string ignored(piece);
      zLog(kTag, nullptr, 3, "ignoring cookie %s", ignored.c_str());
      continue;
    }
    const std::string name = zhttp::lowercased(zhttp::trimmed(piece.substr(0, equals)));
    const std::string_view attribute = zhttp::trimmed(piece.substr(equals + 1));
    if (name == "path") {
      // RFC 6265 5.2.4: a path that is not absolute takes the default.
      if (!attribute.empty() && attribute.front() == '/') m_path = zhttp::string(attribute);
    } else if (name == "expires") {
      // A date that does not parse is ignored, not taken as "none".
      ZSmartPtr<ZDate> date;
      parseExpires(date, zhttp::string(attribute));
      if (date) m_expires = date;
    } else if (name == "domain") {
      domainAttribute = zhttp::lowercased(attribute);
      // An empty Domain counts as none, and also cancels one given earlier in the same header.
      hasDomain = !domainAttribute.empty();
    } else if (name == "max-age") {
      const bool negative = !attribute.empty() && attribute.front() == '-';
      const std::string_view digits = negative ? attribute.substr(1) : attribute;
      // Any number counts, however many digits it has: a negative one
      // deletes, one past the 32-bit range keeps the cookie the longest.
      const bool allDigits =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      if (allDigits) {
        // Leading zeros must not count towards the length: "0000000000060" is 60, not a number too
        // long. For "000" the search finds nothing, min turns that into the full size, the rest is
        // empty and decimal gives 0.
        const size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
        const std::string_view significant = digits.substr(zeros);
        m_hasMaxAge = true;
        m_maxAge = negative                   ? 0
                   : significant.size() > 10 ? INT32_MAX
                                             : decimal(significant);
      }
    }
  }

  // The Domain attribute was lowercased above, so the host must be too for the comparisons to
  // hold.
  const std::string requestHost = zhttp::lowercased(zhttp::utf8(host));
  // RFC 6265 5.3 step 5: a public suffix as Domain keeps the cookie to the
  // host when it is that host, and is refused from any other.
  if (hasDomain && isPublicSuffix(withoutDot(domainAttribute))) {
    // With "co.uk" as the suffix, a host named "co.uk" gets a cookie for itself alone, while
    // "shop.co.uk" is refused, as its cookie would reach every other site under that suffix.
    if (withoutDot(domainAttribute) != withoutDot(requestHost)) {
      zLog(kTag, nullptr, 3, "refusing cookie for public suffix %s from %s",
           domainAttribute.c_str(), requestHost.c_str());
      return kZResultFail;
    }
    // Falls through to the branch for cookies without a Domain, which ties the cookie to the
    // request's host.
    hasDomain = false;
  }
  if (hasDomain) {
    const std::string domain = withoutDot(domainAttribute);
    // A host may set a cookie for itself or a parent domain, never for a
    // bare top-level name ("com." too) or for another address.
    const std::string_view named =
        std::string_view(domain).substr(0, domain.size() - (domain.ends_with('.') ? 1 : 0));
    const bool allowed =
        !domain.empty() && (domain == withoutDot(requestHost) ||
                            (!isAddress(requestHost) && named.find('.') != std::string::npos &&
                             domainMatches(withoutDot(requestHost), domain)));
    if (!allowed) {
      zLog(kTag, nullptr, 3, "refusing cookie for domain %s from %s", domain.c_str(),
           requestHost.c_str());
      return kZResultFail;
    }
    // Both branches store a leading dot, so the text of m_domain does not show whether subdomains
    // are covered. Only m_hostOnly does, and matchesHost depends on it.
    m_domain = zhttp::string("." + domain);
    m_hostOnly = false;
  } else if (!requestHost.empty()) {
    m_domain = zhttp::string(requestHost.front() == '.' ? requestHost : "." + requestHost);
    m_hostOnly = true;
  }
  if (!m_path) m_path = zhttp::string(defaultPath(zhttp::utf8(path)));
  return kZResultOK;
}

// Reads the form with dashes, "Wed, 09-Jun-2027 10:18:14 GMT", by itself: after the comma it has
// three fields. The form with spaces, "Wed, 09 Jun 2027 10:18:14 GMT", has five and goes to
// parseRFC1123. The output stays null for text that fits neither.
void ZHTTPCookie::parseExpires(ZSmartPtr<ZDate>& out, const ZString* text) {
  out = nullptr;
  const std::string value = zhttp::utf8(text);
  const std::vector<std::string_view> halves = split(value, ',');
  if (halves.size() != 2) return;
  const std::vector<std::string_view> fields = split(zhttp::trimmed(halves[1]), ' ');
  if (fields.size() != 3) {
    double seconds = 0;
    if (ZDate::parseRFC1123(value.c_str(), &seconds).succeeded())
      ZDate::dateWithTimeIntervalSinceReferenceDate(out, seconds);
    return;
  }
  const std::vector<std::string_view> date = split(fields[0], '-');
  const std::vector<std::string_view> time = split(fields[1], ':');
  if (date.size() != 3 || time.size() != 3) return;
  // Stays -1 when no name matches, which the range check rejects. The index counts from 0, so one
  // is added when the date is built.
  int32_t month = -1;
  for (int32_t i = 0; i < 12; ++i)
    if (zhttp::equalsIgnoringCase(date[1], ZDate::kMonthNames[i])) month = i;
  const int32_t day = decimal(date[0]);
  const int32_t year = decimal(date[2]);
  const int32_t hour = decimal(time[0]);
  const int32_t minute = decimal(time[1]);
  const int32_t second = decimal(time[2]);
  // A two-digit year such as "27" is not expanded; it lies below 1970, so the whole date is
  // refused. A year that is no number reads as 0 and fails the same way.
  if (month < 0 || day > 31 || year < 1970 || year > 2100 || hour > 23 || minute > 59 ||
      second > 59)
    return;
  ZDate::dateWithComponents(out, day, month + 1, year, hour, minute, second, true);
}

void ZHTTPCookie::description(ZSmartPtr<ZString>& out) const {
  std::string text = "<ZHTTPCookie:";
  if (m_domain) (text += " domain: ") += zhttp::utf8(m_domain);
  if (m_path) (text += " path: ") += zhttp::utf8(m_path);
  if (m_maxAge >= 0) (text += " maxage: ") += std::to_string(m_maxAge);
  if (m_expires) {
    ZSmartPtr<ZString> date;
    m_expires->description(date);
    (text += " expire: ") += zhttp::utf8(date);
  }
  if (m_values->count() > 0) {
    text += " cookies: {";
    ZDictionaryIterator it(m_values, true);
    ZSmartPtr<ZString> name;
    const char* separator = "";
    while (it.nextString(name)) {
      // Names are shown but values are not, since a cookie's value is often a session key and
      // descriptions tend to end up in logs.
      text += separator + zhttp::utf8(name) + " = <REDACTED>";
      separator = "; ";
    }
    text += "}";
  }
  if (m_secure) text += " secure ";
  if (m_httpOnly) text += " httpOnly ";
  text += ">";
  out = zhttp::string(text);
}

void ZHTTPCookie::setValue(const ZString* name, const ZString* value) {
  // A null name or value leaves the cookie unchanged.
  if (name && value)
    m_values->setObjectForKey(const_cast<ZString*>(value), const_cast<ZString*>(name));
}

// A negative number removes the limit, so that Expires decides again; 0 expires the cookie at
// once. The creation time is reset because the new age counts from now.
void ZHTTPCookie::setMaxAge(int32_t seconds) {
  m_maxAge = seconds;
  m_hasMaxAge = seconds >= 0;
  m_created = currentTimeSince1970();
}

bool ZHTTPCookie::isExpiredAt(double secondsSince1970) const {
  // Max-Age takes precedence over Expires. A cookie created at 1000 with an age of 60 is expired
  // from 1060 on. With neither attribute the cookie does not expire by time.
  if (m_hasMaxAge) return m_maxAge <= 0 || secondsSince1970 >= m_created + m_maxAge;
  return m_expires && m_expires->timeIntervalSince1970() <= secondsSince1970;
}

bool ZHTTPCookie::domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !domain.empty() && host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.' && !isAddress(host);
}

bool ZHTTPCookie::isPublicSuffix(const std::string& domain) {
  // A fully qualified name ends in a dot, and "com." must be judged like "com".
  const std::string name = domain.ends_with('.') ? domain.substr(0, domain.size() - 1) : domain;
  const psl_ctx_t* list = publicSuffixList();
  // An address has no suffixes: "1" of "127.0.0.1" is no top-level name.
  if (name.empty() || !list || isAddress(name)) return false;
  return psl_is_public_suffix(list, zhttp::lowercased(name).c_str()) != 0;
}

bool ZHTTPCookie::pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (cookiePath.empty() || requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
    return false;
  // A prefix has to end at a segment boundary: "/docs" covers "/docs" and "/docs/a" but not
  // "/docsets". The index in the last test is in range, because equal sizes were settled first and
  // a shorter request path failed the comparison above.
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

// Takes everything before the last slash: "/a/b" gives "/a", and "/a/" gives "/a" as well. For
// "/a" nothing would be left, so the root is returned.
std::string ZHTTPCookie::defaultPath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const size_t last = requestPath.rfind('/');
  return last == 0 ? "/" : requestPath.substr(0, last);
}

bool ZHTTPCookie::matchesHost(const std::string& host) const {
  if (!m_domain) return false;
  // The stored leading dot has to go before comparing, as domainMatches expects a bare name and
  // looks for the dot itself.
  const std::string domain = withoutDot(zhttp::utf8(m_domain));
  const std::string requestHost = withoutDot(zhttp::lowercased(host));
  return m_hostOnly ? requestHost == domain : domainMatches(requestHost, domain);
}

bool ZHTTPCookie::matchesPath(const std::string& path) const {
  return m_path && pathMatches(path, zhttp::utf8(m_path));
}

// Writes the full form with attributes. The attributes are repeated for each pair, and pairs are
// joined by a comma, so each one stands as a complete cookie.
void ZHTTPCookie::setCookieHeader(ZSmartPtr<ZString>& out) const {
  std::string text;
  ZDictionaryIterator it(m_values, true);
  ZSmartPtr<ZObject> key;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(key, value)) {
    if (!text.empty()) text += ",";
    text += escaped(zhttp::utf8(zCast<ZString>(key.get())));
    // A value that is not a string is left out, and the name is written without an equals sign.
    if (auto* string = zCast<ZString>(value.get())) (text += "=") += escaped(zhttp::utf8(string));
    if (m_domain) (text += "; Domain=\"") += zhttp::utf8(m_domain) + "\"";
    if (m_maxAge > 0) (text += "; Max-Age=") += std::to_string(m_maxAge);
    if (m_expires) {
      int32_t day, month, year, hour, minute, second, weekday;
      m_expires->getComponents(true, &day, &month, &year, &hour, &minute, &second, &weekday);
      char date[64];
      // Uses the form with dashes, which parseExpires reads back. Months count from 1 and the name
      // table from 0: (1 + 11) % 12 is 0 and (12 + 11) % 12 is 11.
      snprintf(date, sizeof date, "%s, %02d-%s-%02d %02d:%02d:%02d GMT",
               ZDate::kWeekdayNames[weekday % 7], day, ZDate::kMonthNames[(month + 11) % 12], year,
               hour, minute, second);
      text += std::string("; Expires=") + date;
    }
    if (m_path) (text += "; Path=") += zhttp::utf8(m_path);
    text += "; Version=\"1\"";
    if (m_secure) text += "; Secure";
    if (m_httpOnly) text += "; HttpOnly";
  }
  out = zhttp::string(text);
}

// Writes the short form a client sends to a server: names and values only, as in "a=1; b=2". It
// does not check host, path or expiry; matchesHost, matchesPath and isExpiredAt answer those
// separately.
void ZHTTPCookie::cookieHeader(ZSmartPtr<ZString>& out) const {
  std::string text;
  ZDictionaryIterator it(m_values, true);
  ZSmartPtr<ZObject> key;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(key, value)) {
    if (!text.empty()) text += "; ";
    text += escaped(zhttp::utf8(zCast<ZString>(key.get())));
    if (auto* string = zCast<ZString>(value.get())) (text += "=") += escaped(zhttp::utf8(string));
  }
  out = zhttp::string(text);
}

void ZHTTPCookie::copyWithPair(ZSmartPtr<ZHTTPCookie>& out, ZString* name, ZObject* value) const {
  out = new ZHTTPCookie;
  // The pair goes into the new cookie's own dictionary, so changing the copy's values leaves this
  // cookie's pairs as they are.
  out->m_values->setObjectForKey(value, name);
  out->m_domain = m_domain;
  out->m_path = m_path;
  out->m_maxAge = m_maxAge;
  out->m_hasMaxAge = m_hasMaxAge;
  out->m_expires = m_expires;
  out->m_httpOnly = m_httpOnly;
  out->m_secure = m_secure;
  out->m_hostOnly = m_hostOnly;
  // The creation time comes along unchanged; a fresh one would restart Max-Age and let the copy
  // outlive its source.
  out->m_created = m_created;
}

ZHTTPCookie::~ZHTTPCookie() = default;
