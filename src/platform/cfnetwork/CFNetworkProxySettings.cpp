#include "platform/cfnetwork/CFNetworkProxySettings.h"

#include <cstdlib>
#include <string>

#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"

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
  if (out.user && out.user->length() == 0) out.user = nullptr;
  return true;
}

void setString(ZMutableDictionary* dictionary, const char* key, ZString* value) {
  if (!value) return;
  ZSmartPtr<ZString> keyString;
  ZString::stringWithUTF8String(keyString, key);
  dictionary->setObjectForKey(value, keyString);
}

// "<prefix>Enable" = 1, "<prefix>Proxy", "<prefix>Port" and "<prefix>User".
void setProxy(ZMutableDictionary* dictionary, const std::string& prefix, const ProxyURL& proxy) {
  ZSmartPtr<ZString> key;
  ZString::stringWithStdString(key, prefix + "Enable");
  dictionary->setIntegerForKey(1, key);
  ZString::stringWithStdString(key, prefix + "Port");
  dictionary->setIntegerForKey(proxy.port, key);
  setString(dictionary, (prefix + "Proxy").c_str(), proxy.host);
  setString(dictionary, (prefix + "User").c_str(), proxy.user);
}

bool isHTTPScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool isSocksScheme(const std::string& scheme) {
  return scheme == "socks" || scheme == "socks5" || scheme == "socks5h";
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
  ProxyURL proxy;
  if (readVariable(proxy, getenv, "http_proxy", nullptr) && isHTTPScheme(proxy.scheme)) {
    setProxy(dictionary, "HTTP", proxy);
    http = true;
  }
  if (readVariable(proxy, getenv, "https_proxy", "HTTPS_PROXY") && isHTTPScheme(proxy.scheme)) {
    setProxy(dictionary, "HTTPS", proxy);
    https = true;
  }
  if (readVariable(proxy, getenv, "all_proxy", "ALL_PROXY")) {
    if (isSocksScheme(proxy.scheme)) {
      setProxy(dictionary, "SOCKS", proxy);
    } else if (isHTTPScheme(proxy.scheme)) {
      if (!http) setProxy(dictionary, "HTTP", proxy);
      if (!https) setProxy(dictionary, "HTTPS", proxy);
    } else {
      zLog(kTag, nullptr, 2, "ignoring all_proxy: scheme %s not supported", proxy.scheme.c_str());
    }
  }
  out = dictionary.get();
}

void copySystemProxySettings(ZSmartPtr<ZDictionary>& out) {
  proxySettingsFromEnvironment(out, [](const char* name) { return std::getenv(name); });
}

}  // namespace cfnetwork
