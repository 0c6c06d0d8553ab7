// One cookie as a Set-Cookie field gives it (RFC 6265): its name/value pairs
// (one field may carry several, separated by ","), domain, path, expiry
// (Expires or Max-Age, Max-Age winning), and the Secure and HttpOnly flags.
// A cookie set without a Domain attribute is host-only: it goes back only to
// the host that set it. A Domain attribute that the setting host does not
// domain-match (or a bare top-level name) makes the whole field refused; one
// that is a public suffix (co.uk, github.io: the whole list, private section
// included, as browsers take it) is refused too, unless it is the setting
// host itself, whose cookie then stays host-only.
// The stored domain keeps a leading "." in both cases.
//
// Cookie values are secrets: the description shows their names only.
//
// Threading: no lock; one thread at a time, or shared read-only once
// stored in the cookie manager.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZDate;
class ZMutableDictionary;

class ZHTTPCookie : public ZObject {
  Z_DECLARE_CLASS(ZHTTPCookie, ZObject)

 public:
  ~ZHTTPCookie() override;
  ZHTTPCookie();

  // Null when the value does not parse or its Domain is refused.
  static void createFromHeader(ZSmartPtr<ZHTTPCookie>& out, const ZString* value,
                               const ZString* host, const ZString* path);
  // 0, or -1 for a value without a name=value pair, an empty name, or a
  // Domain the host may not set. An empty value is a value (RFC 6265).
  ZResult parse(const ZString* value, const ZString* host, const ZString* path);
  // "Wdy, DD-Mon-YYYY HH:MM:SS GMT" (years 1970 to 2100), or the RFC 1123
  // form "Wdy, DD Mon YYYY HH:MM:SS GMT"; null otherwise.
  static void parseExpires(ZSmartPtr<ZDate>& out, const ZString* text);

  void description(ZSmartPtr<ZString>& out) const override;

  void setValue(const ZString* name, const ZString* value);
  ZMutableDictionary* values() const { return m_values.get(); }
  ZString* domain() const { return m_domain.get(); }
  ZString* path() const { return m_path.get(); }
  int32_t maxAge() const { return m_maxAge; }
  ZDate* expires() const { return m_expires.get(); }
  bool isSecure() const { return m_secure; }
  bool isHTTPOnly() const { return m_httpOnly; }
  bool isHostOnly() const { return m_hostOnly; }
  void setDomain(const ZString* domain) { m_domain = const_cast<ZString*>(domain); }
  void setPath(const ZString* path) { m_path = const_cast<ZString*>(path); }
  void setMaxAge(int32_t seconds);
  void setSecure(bool secure) { m_secure = secure; }
  void setHostOnly(bool hostOnly) { m_hostOnly = hostOnly; }

  // Whether the cookie has expired at the time (seconds since 1970): by
  // Max-Age counted from when it was parsed, else by Expires.
  bool isExpiredAt(double secondsSince1970) const;
  // Whether the cookie may go to the host (RFC 6265 domain matching, exact
  // for a host-only cookie) and the path (path matching).
  bool matchesHost(const std::string& host) const;
  bool matchesPath(const std::string& path) const;

  // The cookie in Set-Cookie form.
  void setCookieHeader(ZSmartPtr<ZString>& out) const;
  // The value of a Cookie request field: the pairs joined by "; ".
  void cookieHeader(ZSmartPtr<ZString>& out) const;

  // A cookie over the same attributes holding only the one pair.
  void copyWithPair(ZSmartPtr<ZHTTPCookie>& out, ZString* name, ZObject* value) const;

  // RFC 6265 domain-match of a lower-case host against a domain given
  // without its leading dot.
  static bool domainMatches(const std::string& host, const std::string& domain);
  // Whether the domain (no leading dot, any case, a trailing dot allowed)
  // is a public suffix; never for an address. Any thread.
  static bool isPublicSuffix(const std::string& domain);
  // RFC 6265 path-match.
  static bool pathMatches(const std::string& requestPath, const std::string& cookiePath);
  // RFC 6265 default-path of a request path.
  static std::string defaultPath(const std::string& requestPath);

 private:
  ZSmartPtr<ZMutableDictionary> m_values;
  ZSmartPtr<ZString> m_domain;
  ZSmartPtr<ZString> m_path;
  int32_t m_maxAge = -1;
  bool m_hasMaxAge = false;
  ZSmartPtr<ZDate> m_expires;
  bool m_httpOnly = false;
  bool m_secure = false;
  bool m_hostOnly = false;
  // Seconds since 1970 when the cookie was parsed; the base of Max-Age.
  double m_created = 0;
};
