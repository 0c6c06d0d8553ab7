#include "settings/HVSettingsFromURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZURL.h"
#include "settings/HVCloudHosts.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

std::string suffix(bool cloud) {
  ZSmartPtr<ZString> s;
  if (cloud)
    hvCloudHostSuffix(s);
  else
    hvMakerHostSuffix(s);
  return text(s);
}

struct Outcome {
  ZSmartPtr<RFBServerSettings> record;
  std::string error;
  int32_t flags = -1;
};

Outcome import(const std::string& text) {
  Outcome o;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str(text));
  if (!url) {
    o.error = "(no URL)";
    o.flags = 0;
    return o;
  }
  ZSmartPtr<ZError> error;
  HVSettingsFromURL::settingsFromURL(o.record, url, error, &o.flags, nullptr);
  if (error) {
    ZSmartPtr<ZString> t;
    error->humanReadableText(t);
    o.error = settingstest::text(t);
    EXPECT_EQ(error->code(), kZResultFail);
  }
  return o;
}

TEST(HVSettingsFromURLTest, TableOfURLs) {
  const std::string cloud = suffix(true);
  const std::string maker = suffix(false);
  struct Case {
    std::string url;
    std::string error;  // empty: a record
    std::vector<std::pair<const char*, std::string>> keys;
    int32_t flags = 0;
  } cases[] = {
      {"vnc://host.example/", "",
       {{"connectionType", "connectionTypeVNC"}, {"name", "host.example"},
        {"address", "host.example"}}},
      {"vanto://win.example/", "", {{"connectionType", "connectionTypeRDP"}}},
      {"rdp://win.example:3390/", "", {{"connectionType", "connectionTypeRDP"}}},
      {"tevo://box/", "", {{"connectionType", "connectionTypeHVP"}}},
      {"hvp://box/", "", {{"connectionType", "connectionTypeHVP"}}},
      {"halvane://box/?type=hvp_ft", "", {{"connectionType", "connectionTypeHVP"}}, 4},
      {"zezodaduvudero2://box/?type=ft", "", {{"connectionType", "connectionTypeHVP"}}, 4},
      {"zidazezaviredo://box/?type=vnc", "", {{"connectionType", "connectionTypeVNC"}}},
      {"vorovozizirera://box/?type=rdp", "", {{"connectionType", "connectionTypeRDP"}}},
      {"halvane://box/", "URL must contain 'type' parameter", {}},
      {"ftp://files.example/", "Unknown connection type 'ftp'", {}},
      {"halvane://box/?type=VNC", "Unknown connection type 'VNC'", {}},
      {"vnc://[fe80::1]:5901/", "", {{"address", "fe80::1"}, {"name", "fe80::1"}}},
      {"vnc://[::1]/", "", {{"address", "::1"}}},
      {"vnc://[fe80::1%25eth0]/", "", {{"address", "fe80::1%25eth0"}}},
      {"vnc://[fe80::1 x]/", "Host is not valid", {}},
      {"vnc://[::1/", "(no URL)", {}},
      {"vnc://al%20ice:p%40ss@host/", "", {{"address", "host"}}},
      {"vnc://M7" + cloud + "/", "",
       {{"name", "M7"}, {"address", "M7" + cloud}, {"agent.useAgentKind", "agent.useCloud"},
        {"cloudGSURL", "(null)"}}},
      {"vnc://M8" + maker + "/", "", {{"name", "M8"}, {"address", "M8" + cloud}}},
      {"hvp://gs.example/?machineuid=M9", "",
       {{"name", "M9"}, {"address", "M9" + cloud}, {"cloudGSURL", "https://gs.example/"}}},
      {"hvp://gs.example:8443/api?machineuid=M9", "",
       {{"cloudGSURL", "https://gs.example:8443/api"}}},
      {"hvp://gs.example/?machineuid=", "", {{"name", "gs.example"}}},
      {"vnc://h/?token=T0K&machineuid=M", "", {{"cloudConnectToken", "T0K"}}},
      {"vnc://h/?token=T0K", "", {{"cloudConnectToken", "T0K"}, {"name", "h"}}},
      {"vnc://h/?urlHost=evil&urlScheme=rdp", "",
       {{"address", "h"}, {"connectionType", "connectionTypeVNC"}}},
      {"vnc://h/?sshTunnelUsername=bob&unknownKey=1", "",
       {{"ssh.tunnelUsername", "bob"}, {"unknownKey", "(null)"}}},
      {"vnc://h%20x/", "Host is not valid", {}},
      {"vnc://h/?host=other", "", {{"address", "h"}}},
      // A product URL without a host of its own takes the parameter.
      {"halvane:///?type=vnc&host=param-host", "", {{"address", "param-host"}}},
      {"halvane:///?type=vnc", "Host is not set", {}},
      // The machine id becomes a host name's first label.
      {"hvp://gs.example/?machineuid=x%2F..%2F%3F%23%40evil%0A", "Invalid Computer ID", {}},
      {"hvp://gs.example/?machineuid=%5B%3A%3A1%5D", "Invalid Computer ID", {}},
  };
  for (const Case& c : cases) {
    Outcome o = import(c.url);
    if (!c.error.empty()) {
      EXPECT_FALSE(o.record) << c.url;
      EXPECT_EQ(o.error, c.error) << c.url;
      EXPECT_EQ(o.flags, 0) << c.url;
      continue;
    }
    ASSERT_TRUE(o.record) << c.url << ": " << o.error;
    EXPECT_EQ(o.flags, c.flags) << c.url;
    for (auto& [key, value] : c.keys) EXPECT_EQ(valueOf(o.record, key), value) << c.url << " " << key;
  }
}

// Hosts as the property dictionary gives them, before any URL parsing: each
// character class, the length cap and the bracket forms.
TEST(HVSettingsFromURLTest, HostsThatArePlausible) {
  struct Case {
    std::string host;
    const char* address;  // null: "Host is not valid"
  } cases[] = {
      {"az.AZ-09_x", "az.AZ-09_x"},
      {"h\xC3\xB4te", "h\xC3\xB4te"},
      {"h\x7F", nullptr},
      {std::string(255, 'a'), "="},
      {std::string(256, 'a'), nullptr},
      {"", nullptr},
      {"[::ffff:1.2.3.4]", "::ffff:1.2.3.4"},
      {"[fe80::1%eth0_1]", "fe80::1%eth0_1"},
      {"[fe80::1%eth0%1]", nullptr},
      {"[fe80::1%a/b]", nullptr},
      {"[::1", nullptr},
      {"[]", nullptr},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMutableDictionary> p;
    ZMutableDictionary::createEmpty(p);
    p->setObjectForKey(str("vnc"), str("urlScheme"));
    p->setObjectForKey(str(c.host), str("urlHost"));
    p->setObjectForKey(str(c.host), str("host"));
    ZSmartPtr<RFBServerSettings> record;
    ZSmartPtr<ZError> error;
    HVSettingsFromURL::settingsFromProperties(record, p, error, nullptr, nullptr);
    if (!c.address) {
      EXPECT_FALSE(record) << c.host;
      ZSmartPtr<ZString> t;
      if (error) error->humanReadableText(t);
      EXPECT_EQ(text(t), "Host is not valid") << c.host;
      continue;
    }
    ASSERT_TRUE(record) << c.host;
    EXPECT_EQ(valueOf(record, "address"), std::string(c.address) == "=" ? c.host : c.address)
        << c.host;
  }
}

TEST(HVSettingsFromURLTest, HostlessProductURLTakesTheHostParameter) {
  ZSmartPtr<ZMutableDictionary> p;
  ZMutableDictionary::createEmpty(p);
  p->setObjectForKey(str("halvane"), str("urlScheme"));
  p->setObjectForKey(str("vnc"), str("type"));
  p->setObjectForKey(str("param-host"), str("host"));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = -1;
  HVSettingsFromURL::settingsFromPropertiesApplied(record, p, error, &flags, nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(valueOf(record, "name"), "param-host");
  EXPECT_EQ(flags, 0);

  p->removeObjectForKey(str("host"));
  HVSettingsFromURL::settingsFromProperties(record, p, error, &flags, nullptr);
  EXPECT_FALSE(record);
  ZSmartPtr<ZString> t;
  error->humanReadableText(t);
  EXPECT_EQ(text(t), "Host is not set");
}

TEST(HVSettingsFromURLTest, ExactCloudSuffixIsAnInvalidComputerID) {
  ZSmartPtr<ZMutableDictionary> p;
  ZMutableDictionary::createEmpty(p);
  p->setObjectForKey(str("vnc"), str("urlScheme"));
  p->setObjectForKey(str(suffix(true)), str("urlHost"));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  HVSettingsFromURL::settingsFromProperties(record, p, error, nullptr, nullptr);
  EXPECT_FALSE(record);
  ZSmartPtr<ZString> t;
  ASSERT_TRUE(error);
  error->humanReadableText(t);
  EXPECT_EQ(text(t), "Invalid Computer ID");
}

TEST(HVSettingsFromURLTest, ParametersReachTheRecordAndNoSecretReachesTheLog) {
  ZLogCapture log;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("halvane://alice:pw-S3CRET@h/?type=vnc&token=tk-S3CRET"
                               "&ticket=ti-S3CRET&sshTunnelPassword=ssh-S3CRET&mystery=1"));
  ASSERT_TRUE(url);
  ZSmartPtr<ZMutableDictionary> p;
  HVSettingsFromURL::propertiesFromURL(p, url);
  EXPECT_EQ(stored(p, "urlUser"), "alice");
  EXPECT_EQ(stored(p, "urlPassword"), "pw-S3CRET");

  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  HVSettingsFromURL::settingsFromPropertiesApplied(record, p, error, nullptr, nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(valueOf(record, "ssh.tunnelPassword"), "ssh-S3CRET");
  ZSmartPtr<ZString> description;
  record->description(description);
  logMessage("test", nullptr, 3, "%s", description->UTF8String());

  bool sawUnknown = false;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    if (line.find("\"mystery\"") != std::string::npos) sawUnknown = true;
  }
  EXPECT_TRUE(sawUnknown);
  bool sawProperties = false;
  for (const std::string& line : log.lines()) {
    if (line.rfind("generating settings with properties:", 0) != 0) continue;
    sawProperties = true;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawProperties);
}

// A link is anyone's: its unknown parameter names are logged at most so
// many times, each on one line of its own.
TEST(HVSettingsFromURLTest, UnknownParametersAreLoggedBoundedOnOneLineEach) {
  std::string link = "vnc://h/?x%0A%5BHVSettingsFromURL%5D%20forged=1";
  for (int i = 0; i < 100; ++i) link += "&unknown" + std::to_string(i) + "=1";
  ZLogCapture log;
  Outcome o = import(link);
  ASSERT_TRUE(o.record) << o.error;
  size_t named = 0;
  bool summary = false;
  for (const std::string& line : log.lines()) {
    if (line.rfind("ignoring unknown URL parameter", 0) != 0) continue;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    ++named;
  }
  for (const std::string& line : log.lines())
    summary = summary || line == "37 more unknown URL parameters not shown";
  EXPECT_EQ(named, 64u);
  EXPECT_TRUE(summary);

  // DEL is a control character too.
  ZLogCapture delLog;
  ASSERT_TRUE(import("vnc://h/?del%7Fete=1").record);
  bool replaced = false;
  for (const std::string& line : delLog.lines())
    replaced = replaced || line == "ignoring unknown URL parameter \"del?ete\"";
  EXPECT_TRUE(replaced);

  // As many as are shown: all named, no summary.
  std::string exact = "vnc://h/?";
  for (int i = 0; i < 64; ++i) exact += (i ? "&unknown" : "unknown") + std::to_string(i) + "=1";
  ZLogCapture exactLog;
  ASSERT_TRUE(import(exact).record);
  named = 0;
  for (const std::string& line : exactLog.lines()) {
    if (line.rfind("ignoring unknown URL parameter", 0) == 0) ++named;
    EXPECT_EQ(line.find("more unknown URL parameters"), std::string::npos) << line;
  }
  EXPECT_EQ(named, 64u);
}

TEST(HVSettingsFromURLTest, ErrorTextIsAppendedForTheCaller) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("ftp://x/"));
  ZSmartPtr<ZMutableString> message;
  ZMutableString::create(message);
  message->appendUTF8String("Cannot open: ");
  ZSmartPtr<RFBServerSettings> record;
  HVSettingsFromURL::settingsFromURLWithErrorText(record, url, message, nullptr);
  EXPECT_FALSE(record);
  EXPECT_EQ(text(message), "Cannot open: Unknown connection type 'ftp'");

  // A link that did not parse reaches the import as no URL at all.
  ZMutableString::create(message);
  HVSettingsFromURL::settingsFromURLWithErrorText(record, nullptr, message, nullptr);
  EXPECT_FALSE(record);
  EXPECT_EQ(text(message), "Host is not set");
}

}  // namespace

namespace {

TEST(HVSettingsFromURLTest, NoProtocolSecretReachesTheLog) {
  const char* const urls[] = {
      "halvane://h/?type=hvp&username=u&password=hvp-S3CRET",
      "halvane://h/?type=hvp&accessCode=code-S3CRET",
      "halvane://h/?type=vnc&vncPassword=vnc-S3CRET",
      "halvane://h/?type=vnc&unixUsername=u&unixPassword=unix-S3CRET",
      ("halvane://h/?type=rdp&rdpUsername=u&rdpPassword=rdp-S3CRET&rdgUsername=g"
       "&rdgPassword=rdg-S3CRET"),
  };
  for (const char* text : urls) {
    ZLogCapture log;
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str(text));
    ASSERT_TRUE(url) << text;
    ZSmartPtr<RFBServerSettings> record;
    ZSmartPtr<ZError> error;
    HVSettingsFromURL::settingsFromURL(record, url, error, nullptr, nullptr);
    ASSERT_TRUE(record) << text;
    ZSmartPtr<ZString> description;
    record->description(description);
    logMessage("test", nullptr, 3, "%s", description->UTF8String());
    for (const std::string& line : log.lines())
      EXPECT_EQ(line.find("S3CRET"), std::string::npos) << text << ": " << line;
  }
}

}  // namespace
