// ZURL: an immutable URL with an authority part (scheme "://" ...), split
// into scheme, user, password, host, port, path, query and fragment. The
// user part ends at the last "@" of the authority, and the query and
// fragment are looked for only after the authority's "/", so a password or
// host may hold "@", "?" or "#" (without a path, the last "?" and "#"
// still start the query and fragment). The path is stored percent-unescaped;
// the other parts as written. Seven schemes have a default port, which a
// parsed URL takes when none is written and which the full text then leaves
// out.
//
// The description never shows the password or secret query or fragment
// parameters (they read "<REDACTED>"), so a URL may be logged as is.
//
// Threading: immutable after construction, may be shared between threads.
#pragma once

#include "foundation/ZNumber.h"
#include "foundation/ZObject.h"
#include "foundation/ZString.h"

class ZDictionary;
class ZMutableDictionary;
class ZNumber;
class ZString;

class ZURL : public ZObject {
  Z_DECLARE_CLASS(ZURL, ZObject)

 public:
  ~ZURL() override;

  // Null when the text is null or does not parse (no authority part, a bad
  // escape in the path, a port that is no number in 1 .. 65535).
  static void URLWithString(ZSmartPtr<ZURL>& out, const ZString* text);
  // Holds exactly the given parts; no default port is filled in.
  static void URLWithComponents(ZSmartPtr<ZURL>& out, ZString* scheme, ZString* host,
                                ZNumber* port, ZString* path, ZString* query, ZString* user,
                                ZString* password);
  // 80 (http, ws), 443 (https, wss), 5900 (vnc), 22 (ssh), 3389 (rdp), else
  // null. The scheme is compared exactly.
  static void defaultPortForScheme(ZSmartPtr<ZNumber>& out, const ZString* scheme);
  // key=value&key=value, "+" read as a space, escapes decoded; a later key
  // replaces an earlier one, a piece without "=" is skipped.
  static void parametersFromString(ZSmartPtr<ZMutableDictionary>& out, const ZString* text);
  // parametersFromString under its other name.
  static void dictionaryFromQueryString(ZSmartPtr<ZMutableDictionary>& out, const ZString* text) {
    parametersFromString(out, text);
  }
  // The inverse, keys and values percent-escaped, in enumeration order.
  static void queryStringFromDictionary(ZSmartPtr<ZString>& out, const ZDictionary* dictionary);
  // True for a parameter or settings key whose value is a secret (a password,
  // passphrase, token, ticket, key ...), whatever its case: its value is
  // never to be logged.
  static bool isSecretParameterName(const ZString* name);

  void scheme(ZSmartPtr<ZString>& out) const { out = m_scheme; }
  void host(ZSmartPtr<ZString>& out) const { out = m_host; }
  void port(ZSmartPtr<ZNumber>& out) const { out = m_port; }
  void query(ZSmartPtr<ZString>& out) const { out = m_query; }
  void queryString(ZSmartPtr<ZString>& out) const { out = m_query; }
  void path(ZSmartPtr<ZString>& out) const { out = m_path; }
  void user(ZSmartPtr<ZString>& out) const { out = m_user; }
  void password(ZSmartPtr<ZString>& out) const { out = m_password; }
  void fragment(ZSmartPtr<ZString>& out) const { out = m_fragment; }

  // The full text, nothing escaped.
  void absoluteString(ZSmartPtr<ZString>& out) const;
  // Path (or "/"), query and fragment, as for an HTTP request line.
  void pathQueryString(ZSmartPtr<ZString>& out) const;
  // The query's and then the fragment's parameters in one dictionary; null
  // when the URL has neither.
  void parameters(ZSmartPtr<ZDictionary>& out) const;

  // Equal when the full texts are equal.
  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // "<url: " + the full text with secrets redacted + ">".
  void description(ZSmartPtr<ZString>& out) const override;
  // A new URL with copies of the same parts.
  void copy(ZSmartPtr<ZObject>& out) const override;

 private:
  ZURL() = default;
  void buildString(ZSmartPtr<ZString>& out, bool redact) const;

  ZSmartPtr<ZString> m_scheme;
  ZSmartPtr<ZString> m_host;
  ZSmartPtr<ZNumber> m_port;
  ZSmartPtr<ZString> m_query;
  ZSmartPtr<ZString> m_path;
  ZSmartPtr<ZString> m_user;
  ZSmartPtr<ZString> m_password;
  ZSmartPtr<ZString> m_fragment;
};
