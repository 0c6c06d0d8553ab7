// What the system proxy settings ask of CFNetwork: the system proxy
// dictionary (CFNetworkCopySystemProxySettings). Here the system's proxies
// are the proxy environment variables:
//
//   http_proxy                  "HTTPEnable", "HTTPProxy", "HTTPPort", "HTTPUser"
//   https_proxy, HTTPS_PROXY    "HTTPSEnable", "HTTPSProxy", "HTTPSPort", "HTTPSUser"
//   all_proxy, ALL_PROXY        a socks, socks5 or socks5h URL: "SOCKSEnable",
//                               "SOCKSProxy", "SOCKSPort", "SOCKSUser"; an
//                               http URL: the HTTP and HTTPS proxies not set
//
// The lower-case name wins; HTTP_PROXY is not read, since a CGI program
// receives a request's "Proxy:" header under that name. A value without a
// scheme is an http URL; a URL without a port takes 80 (http), 443
// (https) or 1080 (socks). A password in a URL is not taken over: the
// dictionary carries none, as on the platform that keeps proxy passwords
// in the keychain. Values of other schemes are ignored.
//
// Threading: any thread; reads the environment on each call.
#pragma once

#include <functional>

#include "foundation/ZObject.h"

class ZDictionary;

namespace cfnetwork {

// Answers the value of an environment variable, or null.
using EnvironmentReader = std::function<const char*(const char* name)>;

// The dictionary from the process environment; never null.
void copySystemProxySettings(ZSmartPtr<ZDictionary>& out);
// The dictionary from the given variables; never null.
void proxySettingsFromEnvironment(ZSmartPtr<ZDictionary>& out, const EnvironmentReader& getenv);

}  // namespace cfnetwork
