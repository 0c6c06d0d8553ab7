#include "platform/cfnetwork/CFNetworkProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/ZDictionary.h"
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
};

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

TEST(CFNetworkProxySettingsTest, HttpAllProxyFillsOnlyTheMissingHttpProxies) {
  Settings s = fromEnvironment(
      {{"http_proxy", "http://own.example:3128"}, {"all_proxy", "http://all.example"}});
  EXPECT_EQ(s.string("HTTPProxy"), "own.example");
  EXPECT_EQ(s.string("HTTPSProxy"), "all.example");
  EXPECT_EQ(s.number("HTTPSPort"), 80);
  EXPECT_EQ(s.number("SOCKSEnable"), 0);
}

TEST(CFNetworkProxySettingsTest, IgnoresMalformedAndForeignValues) {
  Settings s = fromEnvironment({{"http_proxy", "socks5://not-for-http.example:1080"},
                                {"https_proxy", "http://bad.example:99999"},
                                {"all_proxy", "socks4://old.example:1080"}});
  EXPECT_EQ(s.dictionary->count(), 0u);
}

}  // namespace
