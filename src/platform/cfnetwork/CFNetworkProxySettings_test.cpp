#include "platform/cfnetwork/CFNetworkProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

namespace {

struct Settings {
  ZSmartPtr<ZDictionary> dictionary;

  std::string string(const char* key) const {
    ZSmartPtr<ZString> k, v;
    ZString::stringWithUTF8String(k, key);
    dictionary->stringForKey(v, k);
    return v ? v->stdString() : "<none>";
  }
  int64_t number(const char* key) const {
    ZSmartPtr<ZString> k;
    ZString::stringWithUTF8String(k, key);
    return dictionary->longLongForKey(k);
  }
  std::vector<std::string> exceptions() const {
    ZSmartPtr<ZString> k;
    ZString::stringWithUTF8String(k, "ExceptionsList");
    ZSmartPtr<ZArray> list;
    dictionary->arrayForKey(list, k);
    std::vector<std::string> out;
    for (uint64_t i = 0; list && i < list->count(); ++i)
      if (auto* entry = zCast<ZString>(list->objectAtIndexUnretained(i)))
        out.push_back(entry->stdString());
    return out;
  }
};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

Settings fromEnvironment(const std::map<std::string, std::string>& variables) {
  Settings settings;
  cfnetwork::proxySettingsFromEnvironment(settings.dictionary, [&](const char* name) {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  });
  return settings;
}

TEST(CFNetworkProxySettingsTest, EmptyEnvironmentGivesNoProxy) {
  Settings s = fromEnvironment({});
  ASSERT_TRUE(s.dictionary);
  EXPECT_EQ(s.dictionary->count(), 0u);
}

TEST(CFNetworkProxySettingsTest, ReadsEachVariable) {
  Settings s = fromEnvironment({{"http_proxy", "http://web.example:3128"},
                                {"https_proxy", "secure.example:8443"},
                                {"all_proxy", "socks5h://alice:secret@socks.example:1081"}});
  EXPECT_EQ(s.number("HTTPEnable"), 1);
  EXPECT_EQ(s.string("HTTPProxy"), "web.example");
  EXPECT_EQ(s.number("HTTPPort"), 3128);
  EXPECT_EQ(s.string("HTTPUser"), "<none>");
  EXPECT_EQ(s.string("HTTPSProxy"), "secure.example");
  EXPECT_EQ(s.number("HTTPSPort"), 8443);
  EXPECT_EQ(s.number("SOCKSEnable"), 1);
  EXPECT_EQ(s.string("SOCKSProxy"), "socks.example");
  EXPECT_EQ(s.number("SOCKSPort"), 1081);
  EXPECT_EQ(s.string("SOCKSUser"), "alice");
  // The password stays out of the dictionary.
  ZSmartPtr<ZString> description;
  s.dictionary->description(description);
  EXPECT_EQ(description->stdString().find("secret"), std::string::npos);
}

// A user name is written percent-encoded in the URL and means its decoded
// form, as curl and wget read it.
TEST(CFNetworkProxySettingsTest, PercentEncodedUserNamesAreDecoded) {
  Settings s = fromEnvironment({{"http_proxy", "http://CORP%5Calice:pw@web.example:3128"},
                                {"all_proxy", "socks5://bob%40corp.example@socks.example"}});
  EXPECT_EQ(s.string("HTTPUser"), "CORP\\alice");
  EXPECT_EQ(s.string("SOCKSUser"), "bob@corp.example");
}

// The platform names an IPv6 proxy by its address alone: the brackets
// belong to the URL, and the proxy's users add them where they write one.
TEST(CFNetworkProxySettingsTest, IPv6ProxyHostsLoseTheURLsBrackets) {
  struct Case {
    const char* variable;
    const char* value;
    const char* prefix;
    const char* host;
    int64_t port;
  } cases[] = {
      {"http_proxy", "http://[::1]:3128", "HTTP", "::1", 3128},
      {"https_proxy", "[fd00::5]:8443", "HTTPS", "fd00::5", 8443},
      {"all_proxy", "socks5h://alice@[fe80::1%25eth0]", "SOCKS", "fe80::1%25eth0", 1080},
      {"http_proxy", "http://127.0.0.1:3128", "HTTP", "127.0.0.1", 3128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Settings s = fromEnvironment({{c.variable, c.value}});
    EXPECT_EQ(s.string((std::string(c.prefix) + "Proxy").c_str()), c.host);
    EXPECT_EQ(s.number((std::string(c.prefix) + "Port").c_str()), c.port);
  }
}

TEST(CFNetworkProxySettingsTest, LowerCaseWinsAndUpperCaseHttpProxyIsIgnored) {
  Settings s = fromEnvironment({{"HTTP_PROXY", "http://injected.example:1"},
                                {"https_proxy", "http://lower.example:2"},
                                {"HTTPS_PROXY", "http://upper.example:3"},
                                {"ALL_PROXY", "socks://upper-socks.example"}});
  EXPECT_EQ(s.number("HTTPEnable"), 0);
  EXPECT_EQ(s.string("HTTPSProxy"), "lower.example");
  EXPECT_EQ(s.string("SOCKSProxy"), "upper-socks.example");
  EXPECT_EQ(s.number("SOCKSPort"), 1080);
}

// An HTTP all_proxy serves every scheme: the HTTP and HTTPS proxies not
// set, and as the proxy of every other scheme a CONNECT tunnel ("https"),
// so that raw TCP connections do not go direct.
TEST(CFNetworkProxySettingsTest, HttpAllProxyFillsTheMissingProxiesAndTunnelsTheRest) {
  Settings s = fromEnvironment(
      {{"http_proxy", "http://own.example:3128"}, {"all_proxy", "http://all.example"}});
  EXPECT_EQ(s.string("HTTPProxy"), "own.example");
  EXPECT_EQ(s.string("HTTPSProxy"), "all.example");
  EXPECT_EQ(s.number("HTTPSPort"), 80);
  EXPECT_EQ(s.number("SOCKSEnable"), 1);
  EXPECT_EQ(s.string("SOCKSProxy"), "all.example");
  EXPECT_EQ(s.number("SOCKSPort"), 80);
  EXPECT_EQ(s.string("SOCKSType"), "https");
}

TEST(CFNetworkProxySettingsTest, IgnoresValuesThatAreNoProxyURL) {
  ZLogCapture log;
  Settings s = fromEnvironment({{"http_proxy", "http://bad.example:99999"},
                                {"https_proxy", "https://:8443"},
                                {"all_proxy", "socks5://"}});
  EXPECT_EQ(s.dictionary->count(), 0u);
  EXPECT_TRUE(log.contains("ignoring http_proxy: no proxy URL"));
  // Values whose host no host can have: an IPv6 address without brackets
  // (read as the host ":"), spaces and other characters outside a name.
  for (const char* value : {"::1", "http://::1:3128", "http://pr oxy:1", "http://proxy\\x:8080",
                            "http://[not-v6]:8080", "http://a\tb:1"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(fromEnvironment({{"http_proxy", value}}).dictionary->count(), 0u);
  }
}

// Every proxy URL yields a proxy of its own type; one that no client
// speaks is kept with its scheme, so that connections fail instead of
// going direct.
TEST(CFNetworkProxySettingsTest, ProxyTypeFollowsTheURLScheme) {
  struct Case {
    const char* variable;
    const char* value;
    const char* prefix;
    const char* type;  // "<none>": the entry's own
    int64_t port;
    const char* logLine;
  } cases[] = {
      {"all_proxy", "socks5h://s.example:1081", "SOCKS", "<none>", 1081, nullptr},
      {"all_proxy", "socks://s.example", "SOCKS", "<none>", 1080, nullptr},
      {"all_proxy", "socks4://s.example:1082", "SOCKS", "socks4", 1082, nullptr},
      {"ALL_PROXY", "SOCKS4://s.example", "SOCKS", "socks4", 1080, nullptr},
      {"http_proxy", "socks5://s.example:1083", "HTTP", "socks", 1083, nullptr},
      {"https_proxy", "socks4://s.example:1084", "HTTPS", "socks4", 1084, nullptr},
      {"all_proxy", "socks4a://s.example:1085", "SOCKS", "socks4a", 1085,
       "all_proxy: proxy scheme socks4a is not supported; connections through it fail"},
      {"all_proxy", "ftp://s.example:21", "SOCKS", "ftp", 21,
       "all_proxy: proxy scheme ftp is not supported; connections through it fail"},
      {"http_proxy", "gopher://s.example:70", "HTTP", "gopher", 70,
       "http_proxy: proxy scheme gopher is not supported; connections through it fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ZLogCapture log;
    Settings s = fromEnvironment({{c.variable, c.value}});
    const std::string prefix = c.prefix;
    EXPECT_EQ(s.number((prefix + "Enable").c_str()), 1);
    EXPECT_EQ(s.string((prefix + "Proxy").c_str()), "s.example");
    EXPECT_EQ(s.number((prefix + "Port").c_str()), c.port);
    EXPECT_EQ(s.string((prefix + "Type").c_str()), c.type);
    if (c.logLine)
      EXPECT_TRUE(log.contains(c.logLine));
    else
      EXPECT_TRUE(log.lines().empty());
  }
}

TEST(CFNetworkProxySettingsTest, NoProxyBecomesTheExceptionList) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::vector<std::string> exceptions;
  } cases[] = {
      {{{"no_proxy", " localhost, .corp.example\t10.0.0.0/8,,[::1]:80 "}},
       {"localhost", ".corp.example", "10.0.0.0/8", "[::1]:80"}},
      {{{"NO_PROXY", "upper.example"}}, {"upper.example"}},
      {{{"no_proxy", "lower.example"}, {"NO_PROXY", "upper.example"}}, {"lower.example"}},
      {{{"no_proxy", " , "}}, {}},
  };
  for (Case& c : cases) {
    c.variables["all_proxy"] = "socks5://s.example";
    Settings s = fromEnvironment(c.variables);
    EXPECT_EQ(s.exceptions(), c.exceptions);
    EXPECT_EQ(s.string("SOCKSProxy"), "s.example");
  }

  // "*": no proxy for any host.
  for (const char* value : {"*", "a.example, *"}) {
    Settings s = fromEnvironment({{"http_proxy", "http://web.example:3128"},
                                  {"all_proxy", "socks5://s.example"},
                                  {"no_proxy", value}});
    EXPECT_EQ(s.dictionary->count(), 0u) << value;
  }
}

TEST(CFNetworkProxySettingsTest, ExceptionListMatchesHostsAsThePlatformDoes) {
  struct Case {
    const char* host;
    const char* entry;
    bool excluded;
  } cases[] = {
      // Names: exact, as a domain suffix with or without a leading dot.
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"a.b.example.com", "*.example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"example.org", "example.com", false},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      // Ports in an entry do not count.
      {"example.com", "example.com:8080", true},
      {"::1", "[::1]:80", true},
      // Addresses and networks.
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.3", "127.0.0.2", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"192.168.1.77", "192.168.1.0/24", true},
      {"192.168.2.1", "192.168.1.0/23", false},
      {"192.168.0.200", "192.168.1.0/23", true},
      {"8.8.8.8", "0.0.0.0/0", true},
      {"fd00::1", "fd00::/8", true},
      {"fe80::1", "fd00::/8", false},
      {"[::1]", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1/128", true},
      {"::ffff:10.0.0.1", "10.0.0.0/8", false},
      {"10.0.0.1", "::/0", false},
      // Addresses match address entries only, names name entries only.
      {"ten.example", "10.0.0.0/8", false},
      {"10.0.0.1", "0.0.1", false},
      {"10.0.0.1", "0.1", false},
      // Malformed entries match nothing.
      {"10.0.0.1", "10.0.0.0/33", false},
      {"10.0.0.0", "10.0.0.0/33", false},
      {"fd00::", "fd00::/129", false},
      {"10.0.0.1", "10.0.0.0/", false},
      {"10.0.0.1", "10.0.0.0/8x", false},
      {"fd00::1", "fd00::/129", false},
      {"example.com", "", false},
      {"example.com", ".", false},
      {"example.com..", ".", false},
      // Everything.
      {"anything.example", "*", true},
      {"10.0.0.1", "*", true},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZArray> list;
    ZArray::arrayWithObject(list, str(c.entry));
    EXPECT_EQ(cfnetwork::isHostExcludedFromProxies(str(c.host), list), c.excluded)
        << c.host << " against " << c.entry;
  }

  ZSmartPtr<ZString> name = str("a.example"), network = str("10.0.0.0/8");
  ZObject* entries[] = {name.get(), network.get()};
  ZSmartPtr<ZArray> several;
  ZArray::initWithObjects(several, entries, 2);
  EXPECT_TRUE(cfnetwork::isHostExcludedFromProxies(str("10.2.3.4"), several));
  EXPECT_FALSE(cfnetwork::isHostExcludedFromProxies(str("b.example"), several));
  EXPECT_FALSE(cfnetwork::isHostExcludedFromProxies(nullptr, several));
  EXPECT_FALSE(cfnetwork::isHostExcludedFromProxies(str("a.example"), nullptr));
}

}  // namespace
