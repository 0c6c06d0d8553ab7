// What the system proxy settings ask of CFNetwork: the system proxy
// dictionary (CFNetworkCopySystemProxySettings) and the test of a host
// against its exception list. Here the system's proxies are the proxy
// environment variables:
//
//   http_proxy                  "HTTPEnable", "HTTPProxy", "HTTPPort", "HTTPUser"
//   https_proxy, HTTPS_PROXY    "HTTPSEnable", "HTTPSProxy", "HTTPSPort", "HTTPSUser"
//   all_proxy, ALL_PROXY        an http or https URL: the HTTP and HTTPS
//                               proxies not set, and "SOCKS…" with
//                               "SOCKSType" "https" (a CONNECT tunnel for
//                               every other scheme); any other (socks, socks5,
//                               socks5h, socks4 ...): "SOCKSEnable",
//                               "SOCKSProxy", "SOCKSPort", "SOCKSUser"
//   no_proxy, NO_PROXY          "ExceptionsList": the entries, split at commas
//                               and white space
//
// The lower-case name wins; HTTP_PROXY is not read, since a CGI program
// receives a request's "Proxy:" header under that name. A value without a
// scheme is an http URL; a URL without a port takes 80 (http), 443
// (https) or 1080 (socks); an IPv6 proxy's host is its address, without
// the URL's brackets. A password in a URL is not taken over: the
// dictionary carries none, as on the platform that keeps proxy passwords
// in the keychain. A value that is no URL with a host is ignored with a
// log line.
//
// "<prefix>Type" (this stand-in's own key) names the proxy's type when it
// is not the entry's own: "socks4" for a SOCKS 4 proxy, "socks" for a SOCKS
// URL in http_proxy or https_proxy, and any scheme no proxy client speaks
// as it stands (logged), so that connections through it fail instead of
// going direct. A no_proxy entry "*" leaves the dictionary without any
// proxy.
//
// Threading: any thread; reads the environment on each call.
#pragma once

#include <functional>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZString;

namespace cfnetwork {

// Answers the value of an environment variable, or null.
using EnvironmentReader = std::function<const char*(const char* name)>;

// The dictionary from the process environment; never null.
void copySystemProxySettings(ZSmartPtr<ZDictionary>& out);
// The dictionary from the given variables; never null.
void proxySettingsFromEnvironment(ZSmartPtr<ZDictionary>& out, const EnvironmentReader& getenv);

// Whether the proxies are not used for the host, by the strings of an
// "ExceptionsList". Letter case does not count, nor a port in an entry or
// a final dot. An entry matches a host name equal to it or ending in a dot
// and it, with or without a leading "." or "*." on the entry; an IPv4 or
// IPv6 address or network ("10.0.0.0/8", "fd00::/8", "[::1]") matches the
// addresses in it, and only addresses; "*" matches every host.
bool isHostExcludedFromProxies(const ZString* host, const ZArray* exceptions);

}  // namespace cfnetwork
