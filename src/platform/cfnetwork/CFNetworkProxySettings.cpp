#include "platform/cfnetwork/CFNetworkProxySettings.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "net/ZSocketAddress.h"

namespace cfnetwork {

namespace {

const char kTag[] = "CFNetworkProxySettings";

struct ProxyURL {
  std::string scheme;  // lower case
  ZSmartPtr<ZString> host;
  int64_t port = 0;
  ZSmartPtr<ZString> user;
};

const char* firstSet(const EnvironmentReader& getenv, const char* lower, const char* upper) {
  const char* value = getenv(lower);
  if ((!value || !*value) && upper) value = getenv(upper);
  return value && *value ? value : nullptr;
}

// Whether host can name a machine: an IPv6 address where the URL had
// brackets, else letters, digits, ".", "-" and "_" (bytes beyond ASCII are
// left to the resolver).
bool plausibleHost(const std::string& host, bool bracketed) {
  if (bracketed) {
    const std::string address = host.substr(0, host.find('%'));
    in6_addr bytes;
    return inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
  }
  for (unsigned char c : host)
    if (c < 0x80 && !(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// The URL's parts; false for a value that is no URL with a host.
bool parseProxyURL(ProxyURL& out, const char* value) {
  std::string text = value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  ZSmartPtr<ZString> string;
  ZString::stringWithStdString(string, text);
  ZSmartPtr<ZURL> url;
  if (string) ZURL::URLWithString(url, string);
  if (!url) return false;
  ZSmartPtr<ZString> scheme;
  url->scheme(scheme);
  url->host(out.host);
  if (!scheme || !out.host || out.host->length() == 0) return false;
  // An IPv6 proxy goes by its address alone, as on the platform: the
  // brackets belong to the URL, and whoever writes one adds them.
  const std::string host = out.host->stdString();
  const std::string address = ZSocketAddress::withoutBrackets(host);
  if (!plausibleHost(address, address != host)) return false;
  if (address != host) ZString::stringWithStdString(out.host, address);
  if (!out.host) return false;
  ZSmartPtr<ZString> lower;
  scheme->lowercaseString(lower);
  out.scheme = lower ? lower->stdString() : std::string();
  ZSmartPtr<ZNumber> port;
  url->port(port);
  if (port) {
    out.port = port->longLongValue();
    if (out.port <= 0 || out.port > 65535) return false;
  } else if (out.scheme == "https") {
    out.port = 443;
  } else if (out.scheme == "http") {
    out.port = 80;
  } else {
    out.port = 1080;
  }
  url->user(out.user);
  // Written percent-encoded in the URL ("CORP%5Calice"), as curl reads it.
  ZSmartPtr<ZString> decoded;
  if (out.user) out.user->stringByRemovingPercentEscapes(decoded);
  if (decoded) out.user = decoded;
  if (out.user && out.user->length() == 0) out.user = nullptr;
  return true;
}

void setString(ZMutableDictionary* dictionary, const char* key, ZString* value) {
  if (!value) return;
  ZSmartPtr<ZString> keyString;
  ZString::stringWithUTF8String(keyString, key);
  dictionary->setObjectForKey(value, keyString);
}

bool isHTTPScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool isSocks5Scheme(const std::string& scheme) {
  return scheme == "socks" || scheme == "socks5" || scheme == "socks5h";
}

// The proxy type word of a scheme: "socks" or "socks4", else the scheme
// itself, which no proxy client speaks.
std::string typeOfScheme(const std::string& scheme) {
  if (isSocks5Scheme(scheme)) return "socks";
  if (scheme == "socks4") return "socks4";
  return scheme;
}

// "<prefix>Enable" = 1, "<prefix>Proxy", "<prefix>Port", "<prefix>User",
// and "<prefix>Type" when the proxy's type is not the entry's own.
void setProxy(ZMutableDictionary* dictionary, const std::string& prefix, const ProxyURL& proxy) {
  ZSmartPtr<ZString> key;
  ZString::stringWithStdString(key, prefix + "Enable");
  dictionary->setIntegerForKey(1, key);
  ZString::stringWithStdString(key, prefix + "Port");
  dictionary->setIntegerForKey(proxy.port, key);
  setString(dictionary, (prefix + "Proxy").c_str(), proxy.host);
  setString(dictionary, (prefix + "User").c_str(), proxy.user);
  const bool ownKind =
      prefix == "SOCKS" ? isSocks5Scheme(proxy.scheme) : isHTTPScheme(proxy.scheme);
  if (ownKind) return;
  ZSmartPtr<ZString> type;
  ZString::stringWithStdString(type, typeOfScheme(proxy.scheme));
  setString(dictionary, (prefix + "Type").c_str(), type);
}

// Says so when connections through the variable's proxy are bound to fail.
void checkScheme(const char* variable, const ProxyURL& proxy) {
  if (isHTTPScheme(proxy.scheme) || isSocks5Scheme(proxy.scheme) || proxy.scheme == "socks4")
    return;
  zLog(kTag, nullptr, 2, "%s: proxy scheme %s is not supported; connections through it fail",
       variable, proxy.scheme.c_str());
}

// The no_proxy entries: split at commas and white space, empty ones left
// out.
std::vector<std::string> splitExceptions(const char* value) {
  std::vector<std::string> out;
  std::string entry;
  for (const char* p = value;; ++p) {
    const char c = *p;
    if (c == 0 || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
      if (c == 0) break;
    } else {
      entry.push_back(c);
    }
  }
  return out;
}

std::string lowerASCII(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "[v6]" without its brackets, and a ":port" after a name, an IPv4
// address or "]" left out; a bare IPv6 address has more than one colon.
std::string withoutPort(const std::string& text) {
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    return close == std::string::npos ? text : text.substr(1, close - 1);
  }
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
    return text.substr(0, colon);
  return text;
}

struct Address {
  int family = 0;  // 0: not an address
  uint8_t bytes[16] = {};
};

Address parseAddress(const std::string& text) {
  Address out;
  if (inet_pton(AF_INET, text.c_str(), out.bytes) == 1)
    out.family = AF_INET;
  else if (inet_pton(AF_INET6, text.c_str(), out.bytes) == 1)
    out.family = AF_INET6;
  return out;
}

bool inNetwork(const Address& host, const Address& network, int prefixBits) {
  if (host.family != network.family) return false;
  const int whole = prefixBits / 8;
  if (std::memcmp(host.bytes, network.bytes, static_cast<size_t>(whole)) != 0) return false;
  const int rest = prefixBits % 8;
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (host.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

// "address/bits"; false when the entry is no network.
bool parseNetwork(const std::string& entry, Address& network, int& prefixBits) {
  const size_t slash = entry.find('/');
  if (slash == std::string::npos) return false;
  network = parseAddress(entry.substr(0, slash));
  const std::string bits = entry.substr(slash + 1);
  if (!network.family || bits.empty() || bits.size() > 3) return false;
  prefixBits = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return false;
    prefixBits = prefixBits * 10 + (c - '0');
  }
  return prefixBits <= (network.family == AF_INET ? 32 : 128);
}

std::string withoutFinalDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool matchesEntry(const std::string& host, const Address& hostAddress, std::string entry) {
  entry = lowerASCII(entry);
  if (entry == "*") return true;
  if (entry.find('/') != std::string::npos) {
    Address network;
    int prefixBits = 0;
    return hostAddress.family && parseNetwork(entry, network, prefixBits) &&
           inNetwork(hostAddress, network, prefixBits);
  }
  entry = withoutFinalDot(withoutPort(entry));
  const Address entryAddress = parseAddress(entry);
  if (entryAddress.family || hostAddress.family)
    return entryAddress.family && hostAddress.family == entryAddress.family &&
           std::memcmp(hostAddress.bytes, entryAddress.bytes, 16) == 0;
  if (entry.rfind("*.", 0) == 0)
    entry.erase(0, 2);
  else if (entry.rfind('.', 0) == 0)
    entry.erase(0, 1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(),
                                                     entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.';
}

// The variable's proxy URL, or false after logging why it is not used.
bool readVariable(ProxyURL& out, const EnvironmentReader& getenv, const char* lower,
                  const char* upper) {
  const char* value = firstSet(getenv, lower, upper);
  if (!value) return false;
  if (!parseProxyURL(out, value)) {
    zLog(kTag, nullptr, 2, "ignoring %s: no proxy URL", lower);
    return false;
  }
  return true;
}

}  // namespace

void proxySettingsFromEnvironment(ZSmartPtr<ZDictionary>& out, const EnvironmentReader& getenv) {
  ZSmartPtr<ZMutableDictionary> dictionary;
  ZMutableDictionary::createEmpty(dictionary);
  bool http = false;
  bool https = false;
  ZSmartPtr<ZMutableArray> exceptions;
  if (const char* noProxy = firstSet(getenv, "no_proxy", "NO_PROXY")) {
    ZMutableArray::create(exceptions);
    for (const std::string& entry : splitExceptions(noProxy)) {
      if (entry == "*") {
        // No host goes through a proxy.
        out = dictionary.get();
        return;
      }
      ZSmartPtr<ZString> text;
      ZString::stringWithStdString(text, entry);
      if (text) exceptions->addObject(text);
    }
  }
  ProxyURL proxy;
  if (readVariable(proxy, getenv, "http_proxy", nullptr)) {
    checkScheme("http_proxy", proxy);
    setProxy(dictionary, "HTTP", proxy);
    http = true;
  }
  if (readVariable(proxy, getenv, "https_proxy", "HTTPS_PROXY")) {
    checkScheme("https_proxy", proxy);
    setProxy(dictionary, "HTTPS", proxy);
    https = true;
  }
  if (readVariable(proxy, getenv, "all_proxy", "ALL_PROXY")) {
    checkScheme("all_proxy", proxy);
    if (isHTTPScheme(proxy.scheme)) {
      if (!http) setProxy(dictionary, "HTTP", proxy);
      if (!https) setProxy(dictionary, "HTTPS", proxy);
      // Every other scheme (raw TCP) goes through a CONNECT tunnel, which
      // the HTTP proxy client speaks for the type "https".
      setProxy(dictionary, "SOCKS", proxy);
      ZSmartPtr<ZString> tunnel;
      ZString::stringWithUTF8String(tunnel, "https");
      setString(dictionary, "SOCKSType", tunnel);
    } else {
      setProxy(dictionary, "SOCKS", proxy);
    }
  }
  if (exceptions && exceptions->count() > 0 && dictionary->count() > 0) {
    ZSmartPtr<ZString> key;
    ZString::stringWithUTF8String(key, "ExceptionsList");
    dictionary->setObjectForKey(exceptions, key);
  }
  out = dictionary.get();
}

bool isHostExcludedFromProxies(const ZString* host, const ZArray* exceptions) {
  if (!host || !exceptions) return false;
  const std::string name = withoutFinalDot(lowerASCII(withoutPort(host->stdString())));
  if (name.empty()) return false;
  const Address address = parseAddress(name);
  for (uint64_t i = 0; i < exceptions->count(); ++i) {
    const auto* entry = zCast<ZString>(exceptions->objectAtIndexUnretained(i));
    if (entry && matchesEntry(name, address, entry->stdString())) return true;
  }
  return false;
}

void copySystemProxySettings(ZSmartPtr<ZDictionary>& out) {
  proxySettingsFromEnvironment(out, [](const char* name) { return std::getenv(name); });
}

}  // namespace cfnetwork
