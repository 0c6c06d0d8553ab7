/*
 * Tests the proxy settings from the choice by scheme up to real connections over loopback. Most
 * system cases put a dictionary into FakeSystemSettings, so neither the environment nor the
 * keychain affects them. The connector case instead takes the registered implementation and sets
 * environment variables. The installed settings are global to the process, so the test that
 * installs some removes them again.
 */
#include "net/ZProxySettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ProxyTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettingsApple.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocketConnector.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// The strings are temporaries that go at the end of the create() call; the proxy holds its own
// references to them.
ZSmartPtr<ZProxyInfo> proxy(const char* type, const char* host, int64_t port) {
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, str(type), str(host), port, nullptr, nullptr);
  return out;
}

// Gives a null string a visible text, so that it compares unequal to an empty one.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

// System settings over a given dictionary, counting keychain look-ups.
class FakeSystemSettings : public ZProxySettingsApple {
 public:
  // Keyed by the full dictionary key, such as "SOCKSPort", with one map for each kind of value. A
  // test may change them between questions, as the dictionary is rebuilt for each.
  std::map<std::string, std::string> strings;
  std::map<std::string, int64_t> numbers;
  std::map<std::string, std::vector<std::string>> lists;
  int passwordLookups = 0;
  std::string lookedUpUser, lookedUpHost;
  int64_t lookedUpPort = 0;

 protected:
  void copySystemProxySettings(ZSmartPtr<ZDictionary>& out) override {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::createEmpty(d);
    for (auto& [k, v] : strings) d->setObjectForKey(str(v.c_str()), str(k.c_str()));
    // The "Enable" flags go in as integers too; readEntry() reads them as booleans, 1 being true
    // and 0 false.
    for (auto& [k, v] : numbers) d->setIntegerForKey(v, str(k.c_str()));
    for (auto& [k, v] : lists) {
      ZSmartPtr<ZMutableArray> list;
      ZMutableArray::create(list);
      for (const std::string& entry : v) list->addObject(str(entry.c_str()));
      d->setObjectForKey(list, str(k.c_str()));
    }
    out = d.get();
  }
  void copySocksPassword(ZSmartPtr<ZString>& out, ZString* user, ZString* host,
                         int64_t port) override {
    // Records the arguments in place of a keychain query. The fixed "pw" lets a test see that the
    // answer reaches the proxy.
    ++passwordLookups;
    lookedUpUser = text(user);
    lookedUpHost = text(host);
    lookedUpPort = port;
    out = str("pw");
  }
};

ZSmartPtr<FakeSystemSettings> systemSettings() {
  return ZSmartPtr<FakeSystemSettings>(new FakeSystemSettings);
}

// Sets the least that readEntry() accepts. The optional "User" and "Type" are left to the test.
void enable(FakeSystemSettings* s, const std::string& prefix, const char* host, int64_t port) {
  s->numbers[prefix + "Enable"] = 1;
  s->numbers[prefix + "Port"] = port;
  s->strings[prefix + "Proxy"] = host;
}

TEST(ZProxySettingsTest, CurrentIsNoneUntilSet) {
  ZSmartPtr<ZProxySettings> current;
  ZProxySettings::current(current);
  // Holds only while nothing else in the process has installed settings.
  EXPECT_FALSE(current);

  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  ZProxySettings::setCurrent(custom);
  ZProxySettings::current(current);
  EXPECT_EQ(current.get(), static_cast<ZProxySettings*>(custom.get()));
  EXPECT_FALSE(current->isSystem());

  // Also leaves the process without settings for the tests that follow.
  ZProxySettings::setCurrent(nullptr);
  ZProxySettings::current(current);
  EXPECT_FALSE(current);
}

TEST(ZProxySettingsTest, CreateSystemGivesTheRegisteredSystemSettings) {
  ZSmartPtr<ZProxySettings> system;
  ZProxySettings::createSystem(system);
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->isSystem());
  // The class name shows that the registry found the Apple class, whose static registration has to
  // be linked into the test.
  EXPECT_STREQ(system->className(), "ZProxySettingsApple");
}

TEST(ZProxySettingsTest, CustomListPrefersExactSchemeThenLastFallback) {
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  ZSmartPtr<ZProxyInfo> found;
  custom->proxyForScheme(found, str("https"));
  EXPECT_FALSE(found) << "an empty list has no proxy";

  custom->addProxy(proxy("https", "A", 1));
  custom->addProxy(proxy("*", "B", 2));
  custom->addProxy(proxy("socks", "C", 3));
  // "C" was added after "B", so it is the fallback for "http" and "tcp". "HTTPS" lands there as
  // well, because the comparison with the type "https" respects case.
  struct Case {
    const char* scheme;
    const char* host;
  } cases[] = {{"https", "A"}, {"http", "C"}, {"tcp", "C"}, {"HTTPS", "C"}};
  for (const Case& c : cases) {
    custom->proxyForScheme(found, str(c.scheme));
    ASSERT_TRUE(found) << c.scheme;
    EXPECT_EQ(text(found->host()), c.host) << c.scheme;
  }
}

TEST(ZProxySettingsTest, CustomListWithoutFallbackGivesNoneForOtherSchemes) {
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  // An "http" entry is no catch-all: it serves its own scheme and leaves "https" with a direct
  // connection.
  custom->addProxy(proxy("http", "A", 1));
  ZSmartPtr<ZProxyInfo> found;
  custom->proxyForScheme(found, str("https"));
  EXPECT_FALSE(found);
  custom->proxyForScheme(found, str("http"));
  ASSERT_TRUE(found);
  EXPECT_EQ(text(found->host()), "A");
}

TEST(ZProxySettingsTest, SystemSettingsChooseByScheme) {
  auto settings = systemSettings();
  // HTTP is left unset at first, so "http" and "ws" have to fall back to SOCKS while "https" and
  // "wss" do not.
  enable(settings, "HTTPS", "secure.example", 3129);
  enable(settings, "SOCKS", "socks.example", 1080);
  struct Case {
    const char* scheme;
    const char* type;
    const char* host;
  } cases[] = {
      {"http", "socks", "socks.example"},   {"ws", "socks", "socks.example"},
      {"https", "https", "secure.example"}, {"wss", "https", "secure.example"},
      {"ftp", "socks", "socks.example"},    {"tcp", "socks", "socks.example"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZProxyInfo> found;
    settings->proxyForScheme(found, str(c.scheme));
    ASSERT_TRUE(found) << c.scheme;
    EXPECT_EQ(text(found->type()), c.type) << c.scheme;
    EXPECT_EQ(text(found->host()), c.host) << c.scheme;
  }
  // The same settings object must now answer differently, which shows that the dictionary is read
  // again for each question.
  enable(settings, "HTTP", "plain.example", 3128);
  ZSmartPtr<ZProxyInfo> found;
  settings->proxyForScheme(found, str("http"));
  ASSERT_TRUE(found);
  EXPECT_EQ(text(found->type()), "http");
  EXPECT_EQ(found->port(), 3128);
  EXPECT_FALSE(found->password());
}

TEST(ZProxySettingsTest, SystemSettingsNeedEnableHostAndPort) {
  auto settings = systemSettings();
  // HTTP is enabled with a host but lacks a port, while SOCKS is complete but disabled. The "http"
  // question therefore fails on its own entry and on the fallback, and "tcp" on SOCKS alone.
  settings->numbers["HTTPEnable"] = 1;
  settings->strings["HTTPProxy"] = "noport.example";
  settings->numbers["SOCKSEnable"] = 0;
  settings->numbers["SOCKSPort"] = 1080;
  settings->strings["SOCKSProxy"] = "disabled.example";
  ZSmartPtr<ZProxyInfo> found;
  settings->proxyForScheme(found, str("http"));
  EXPECT_FALSE(found);
  settings->proxyForScheme(found, str("tcp"));
  EXPECT_FALSE(found);
}

TEST(ZProxySettingsTest, SocksWithoutUserCausesNoKeychainLookup) {
  auto settings = systemSettings();
  enable(settings, "SOCKS", "socks.example", 1080);
  ZSmartPtr<ZProxyInfo> found;
  settings->proxyForScheme(found, str("tcp"));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->user());
  EXPECT_FALSE(found->password());
  // The fake would have answered "pw", so the count of zero shows that the look-up was skipped,
  // not that it failed.
  EXPECT_EQ(settings->passwordLookups, 0);
}

TEST(ZProxySettingsTest, SocksUserGetsPasswordFromKeychain) {
  auto settings = systemSettings();
  enable(settings, "SOCKS", "socks.example", 1081);
  settings->strings["SOCKSUser"] = "alice";
  ZSmartPtr<ZProxyInfo> found;
  settings->proxyForScheme(found, str("tcp"));
  ASSERT_TRUE(found);
  EXPECT_EQ(text(found->user()), "alice");
  EXPECT_EQ(text(found->password()), "pw");
  // One question may cost one look-up, no more.
  EXPECT_EQ(settings->passwordLookups, 1);
  EXPECT_EQ(settings->lookedUpUser, "alice");
  EXPECT_EQ(settings->lookedUpHost, "socks.example");
  EXPECT_EQ(settings->lookedUpPort, 1081);
}

// The dictionary's proxy type and exception list reach the proxy.
TEST(ZProxySettingsTest, SystemSettingsCarryTypeAndExceptions) {
  auto settings = systemSettings();
  enable(settings, "SOCKS", "socks.example", 1080);
  enable(settings, "HTTP", "plain.example", 3128);
  // Only SOCKS gets a type. HTTP keeps its own word, and "https", having no entry, falls back to
  // SOCKS and so reports "socks4".
  settings->strings["SOCKSType"] = "socks4";
  settings->lists["ExceptionsList"] = {".corp.example", "10.0.0.0/8"};
  struct Case {
    const char* scheme;
    const char* type;
  } cases[] = {{"tcp", "socks4"}, {"http", "http"}, {"https", "socks4"}};
  for (const Case& c : cases) {
    ZSmartPtr<ZProxyInfo> found;
    settings->proxyForScheme(found, str(c.scheme));
    ASSERT_TRUE(found) << c.scheme;
    EXPECT_EQ(text(found->type()), c.type) << c.scheme;
    EXPECT_TRUE(found->excludesHost(str("db.corp.example"))) << c.scheme;
    EXPECT_TRUE(found->excludesHost(str("10.1.1.1"))) << c.scheme;
    EXPECT_FALSE(found->excludesHost(str("example.org"))) << c.scheme;
  }
}

// The environment, read by the system settings, decides how the connector
// reaches a host: through a SOCKS 4 proxy, directly for an excluded host,
// and never directly for a proxy of a scheme nobody speaks.
TEST(ZProxySettingsTest, EnvironmentProxiesDecideHowTheConnectorConnects) {
  using proxytest::bytes;
  using proxytest::ScriptedServer;
  proxytest::EchoServer echo(AF_INET, "127.0.0.2");
  // A SOCKS 4 request without a user takes nine bytes: version, command, two of port, four of
  // address and a closing zero. In the eight-byte reply, 90 means granted; "V4" follows it as the
  // first data.
  ScriptedServer socks4({ScriptedServer::expect(9),
                         ScriptedServer::reply(bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "V4")});
  const std::string socks4Proxy = "127.0.0.1:" + std::to_string(socks4.port());
  // Nothing listens on this port, so a connection that succeeds in spite of this proxy must have
  // gone around it.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(wztest::freeLoopbackPort());
  // The log line carries the proxy's description, so it shows the type word the settings chose:
  // "socks5" in the variable is reported as "socks", while "socks4" and "ftp" stay as they are.
  struct Case {
    const char* name;
    std::string allProxy;
    const char* noProxy;
    int32_t expected;
    std::string logLine;
  } cases[] = {
      {"socks4", "socks4://" + socks4Proxy, nullptr, kZResultOK,
       "using proxy socks4://" + socks4Proxy},
      {"excluded by address", "socks5://" + deadProxy, "localhost,127.0.0.2", kZResultOK,
       "host 127.0.0.2 is excluded from proxy socks://" + deadProxy},
      {"excluded by network", "socks5://" + deadProxy, "127.0.0.0/8", kZResultOK,
       "host 127.0.0.2 is excluded from proxy socks://" + deadProxy},
      {"not excluded", "socks5://" + deadProxy, "127.0.0.3", kZResultProxyInvalidResponse,
       "using proxy socks://" + deadProxy},
      {"unknown scheme", "ftp://" + deadProxy, nullptr, kZResultProxyInvalidResponse,
       "no proxy client for proxy ftp://" + deadProxy},
  };
  ZSmartPtr<ZProxySettings> system;
  ZProxySettings::createSystem(system);
  ASSERT_TRUE(system);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::ScopedEnvironment environment;
    // Proxy variables inherited from the shell that runs the test would change the outcome, so
    // they go before the case sets its own.
    proxytest::clearProxies(environment);
    environment.set("all_proxy", c.allProxy.c_str());
    environment.set("no_proxy", c.noProxy);
    ZLogCapture log;
    ZSmartPtr<ZProxyInfo> proxy;
    system->proxyForScheme(proxy, str("tcp"));
    // The settings give a proxy even when the host is excluded or no client speaks the scheme;
    // acting on that is left to the connector.
    ASSERT_TRUE(proxy);
    ZSmartPtr<ZSocketConnector> connector;
    ZSocketConnector::create(connector);
    connector->setProxy(proxy);
    ZSmartPtr<ZHostEndpoint> target;
    ZHostEndpoint::create(target, str("127.0.0.2"), echo.port());
    EXPECT_EQ(connector->connect(target, nullptr, 5), c.expected);
    EXPECT_TRUE(log.contains(c.logLine));
  }
  EXPECT_EQ(socks4.received(),
            bytes({4, 1, (echo.port() >> 8) & 0xFF, echo.port() & 0xFF, 127, 0, 0, 2, 0}));
  // A connect completes before the server thread has taken the connection.
  for (int i = 0; i < 1000 && echo.accepted() < 2; ++i) usleep(5000);
  // The two are the cases excluded by address and by network. The socks4 case ends at the scripted
  // server, and the remaining two fail before reaching the target.
  EXPECT_EQ(echo.accepted(), 2) << "the excluded host was reached directly";
}

TEST(ZProxySettingsTest, ProxyDescriptionHidesThePassword) {
  ZSmartPtr<ZProxyInfo> info;
  ZProxyInfo::create(info, str("socks"), str("h"), 1080, str("bob"), str("s3cret"));
  ZSmartPtr<ZString> description;
  info->description(description);
  EXPECT_EQ(text(description), "socks://bob:<REDACTED>@h:1080");
  // With no user, the "@" disappears together with the placeholder.
  ZProxyInfo::create(info, str("http"), str("h"), 3128, nullptr, nullptr);
  info->description(description);
  EXPECT_EQ(text(description), "http://h:3128");
}

TEST(ZProxySettingsTest, ProxiesAreEqualOnlyInEveryField) {
  ZSmartPtr<ZProxyInfo> base;
  ZProxyInfo::create(base, str("socks"), str("h"), 1080, str("bob"), str("pw"));
  // Each row after the first differs from the base in one field, so a comparison missing from
  // isEqual() shows up as one failing row.
  struct Case {
    const char *type, *host;
    int64_t port;
    const char *user, *password;
    bool equal;
  } cases[] = {{"socks", "h", 1080, "bob", "pw", true},
               {"http", "h", 1080, "bob", "pw", false},
               {"socks", "g", 1080, "bob", "pw", false},
               {"socks", "h", 1081, "bob", "pw", false},
               {"socks", "h", 1080, nullptr, "pw", false},
               {"socks", "h", 1080, "bob", "other", false}};
  for (const Case& c : cases) {
    ZSmartPtr<ZProxyInfo> other;
    // A null in the row becomes a missing field, and str() is not called with it.
    ZProxyInfo::create(other, str(c.type), str(c.host), c.port, c.user ? str(c.user) : nullptr,
                       c.password ? str(c.password) : nullptr);
    EXPECT_EQ(base->isEqual(other), c.equal) << c.type << c.host << c.port;
  }
  // Another kind of object is never equal.
  EXPECT_FALSE(base->isEqual(str("socks://bob@h:1080")));
  // Comparing with null has to answer false, since the cast then yields no proxy to read.
  EXPECT_FALSE(base->isEqual(nullptr));
}

}  // namespace
