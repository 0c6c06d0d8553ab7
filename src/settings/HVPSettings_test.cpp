#include "settings/HVPSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

ZSmartPtr<HVPSettings> newHVP(ZKeychain* keychain = nullptr) {
  ZSmartPtr<RFBServerSettings> record = newRecord("connectionTypeHVP", keychain);
  return ZSmartPtr<HVPSettings>(zCast<HVPSettings>(record.get()));
}

ZSmartPtr<ZArray> displays(std::initializer_list<std::pair<int, int>> sizes) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  int id = -1;
  for (auto [w, h] : sizes) {
    list->addObject(dict({{"displayId", number(id--)}, {"width", number(w)},
                          {"height", number(h)}}));
  }
  return ZSmartPtr<ZArray>(list.get());
}

TEST(HVPSettingsTest, NewRecordAnswersTheDefaults) {
  ZSmartPtr<HVPSettings> record = newHVP();
  ASSERT_TRUE(record);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"hvp.authType", "-1"},
      {"hvp.qualityLevel", "hvp.qualityLevel.balanced"},
      {"hvp.keyboardMode", "hvp.keyboardModeUnicode"},
      {"hvp.enableH264", "true"},
      {"hvp.enableHEVC", "true"},
      {"hvp.disableH264HWDec", "false"},
      {"hvp.disableH264HWEnc", "false"},
      {"hvp.disableHEVCHWDec", "false"},
      {"hvp.disableHEVCHWEnc", "false"},
      {"hvp.enableScaling", "true"},
      {"hvp.enableSound", "true"},
      {"hvp.enablePrinting", "false"},
      {"hvp.activeDisplayID", "4294967295"},
      {"hvp.protocol", "hvp.protocol.tcp"},
      {"hvp.needStoreAuth", "true"},
      {"clipboard.isAutoSyncEnabled", "true"},
      {"hvp.port", "(null)"},
      {"hvp.username", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueOf(record, c.key), c.value) << c.key;
  EXPECT_EQ(record->port(), 5850);
  EXPECT_EQ(record->activeDisplayID(), 0xFFFFFFFFll);
  EXPECT_TRUE(record->needStoreAuth());
  ZSmartPtr<ZString> name;
  record->protocolName(name);
  EXPECT_EQ(text(name), "TEVO");
  // Defaults are answered, never written.
  ZSmartPtr<ZMutableDictionary> d;
  record->dictionary(d);
  EXPECT_EQ(stored(d, "hvp.qualityLevel"), "(null)");
}

TEST(HVPSettingsTest, OnlyStorableTypesAreConnectionKeys) {
  struct Case {
    int type;
    const char* agent;
    const char* keys;
  } cases[] = {
      {-1, "agent.useAgentNone", "hvp.port|hvp.authType|hvp.protocol"},
      {0, "agent.useAgentNone", "hvp.port|hvp.authType|hvp.protocol"},
      {5, "agent.useCloud", "hvp.port|hvp.authType"},
      {6, "agent.useAgentNone", "hvp.port|hvp.authType|hvp.protocol"},
      {2, "agent.useAgentNone", "hvp.port|hvp.protocol"},
      {3, "agent.useCloud", "hvp.port"},
      {8, "agent.useAgentNone", "hvp.port|hvp.protocol"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<HVPSettings> record = newHVP();
    EXPECT_EQ(record->setIntForKey(c.type, str("hvp.authType")), kZResultOK);
    record->setUseAgentKind(str(c.agent));
    ZSmartPtr<ZMutableArray> keys;
    ZMutableArray::create(keys);
    record->addPrimaryKeys(keys);
    EXPECT_EQ(joined(keys), c.keys) << c.type;
  }
}

TEST(HVPSettingsTest, PortIsCheckedUnlessTheCloudAgentIsUsed) {
  struct Case {
    int64_t port;
    bool cloud;
    bool error;
  } cases[] = {{0, false, true},      {0, true, false},        {65536, false, true},
               {1, false, false},     {65535, false, false},   {-5, false, true},
               {4294972146ll, false, true}};
  for (const Case& c : cases) {
    ZSmartPtr<HVPSettings> record = newHVP();
    EXPECT_EQ(record->setInt64ForKey(c.port, str("hvp.port")), kZResultOK);
    if (c.cloud) record->setAgentMachineUID(str("machine"));
    if (c.cloud) record->setUseAgentKind(str("agent.useCloud"));
    std::string errors = errorsOf(record);
    EXPECT_EQ(errors.find("hvp.port:errorServerPort") != std::string::npos, c.error)
        << c.port << " " << errors;
  }
  EXPECT_EQ(errorsOf(newHVP()), "");
}

TEST(HVPSettingsTest, URLParametersBecomeKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, ZSmartPtr<ZObject>>> parameters;
    std::vector<std::pair<const char*, const char*>> expected;
  };
  std::vector<Case> cases = {
      {"port from the URL wins",
       {{"urlPort", number(6000)}, {"port", number(7000)}},
       {{"hvp.port", "6000"}}},
      {"port parameter",
       {{"port", number(7000)}},
       {{"hvp.port", "7000"}}},
      {"port as text is ignored",
       {{"port", str("7000")}},
       {{"hvp.port", "(null)"}}},
      {"user name wins over access code",
       {{"username", str("u")}, {"password", str("p")}, {"accessCode", str("c")}},
       {{"hvp.authType", "6"}, {"hvp.username", "u"}, {"hvp.password", "p"}}},
      {"access code wins over auth",
       {{"accessCode", str("c")}, {"auth", str("askControl")}},
       {{"hvp.authType", "5"}, {"hvp.password", "c"}}},
      {"permission types",
       {{"auth", str("askFT")}},
       {{"hvp.authType", "8"}}},
      {"observe", {{"auth", str("askObserve")}}, {{"hvp.authType", "2"}}},
      {"control", {{"auth", str("askControl")}}, {{"hvp.authType", "3"}}},
      {"unknown auth word",
       {{"auth", str("askEverything")}},
       {{"hvp.authType", "-1"}}},
      {"flags",
       {{"scaling", str("0")}, {"sound", str("2")}},
       {{"hvp.enableScaling", "false"}, {"hvp.enableSound", "true"}}},
      {"flag that is no number is off",
       {{"sound", str("yes")}},
       {{"hvp.enableSound", "false"}}},
      {"sharp keeps its prefix",
       {{"quality", str("sharp")}},
       {{"hvp.qualityLevel", "apple.qualityLevel.sharp"}}},
      {"smooth",
       {{"quality", str("smooth")}},
       {{"hvp.qualityLevel", "hvp.qualityLevel.smooth"}}},
      {"unknown quality",
       {{"quality", str("Sharp")}},
       {{"hvp.qualityLevel", "hvp.qualityLevel.balanced"}}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<HVPSettings> record = newHVP();
    ZSmartPtr<ZMutableDictionary> parameters;
    ZMutableDictionary::createEmpty(parameters);
    for (const auto& [k, v] : c.parameters) parameters->setObjectForKey(v, str(k));
    record->applyProperties(parameters);
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(valueOf(record, key), value) << c.name << ": " << key;
  }
}

TEST(HVPSettingsTest, OnlyKeptTypesWriteTheirSecrets) {
  struct Case {
    int type;
    bool keep;
    const char* user;
    const char* expected;
  } cases[] = {
      {6, true, "u", "hvpPassword,hvpUsername"},
      {6, true, nullptr, "hvpPassword"},
      {5, true, "u", "hvpPassword"},
      {0, true, "u", ""},
      {3, true, "u", ""},
      {6, false, "u", ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<HVPSettings> record = newHVP();
    EXPECT_EQ(record->setIntForKey(c.type, str("hvp.authType")), kZResultOK);
    record->setNeedStoreAuth(c.keep);
    if (c.user) EXPECT_EQ(record->setObjectForKey(str(c.user), "hvp.username"), kZResultOK);
    EXPECT_EQ(record->setObjectForKey(str("pw"), "hvp.password"), kZResultOK);
    ZSmartPtr<ZMutableDictionary> secrets;
    ZMutableDictionary::createEmpty(secrets);
    record->putKeychainSecrets(secrets);
    EXPECT_EQ(sortedKeys(secrets), c.expected) << c.type << " " << c.keep;
  }
}

TEST(HVPSettingsTest, PermissionTypesAndDeclinedStorageForgetTheCredentials) {
  for (auto [type, keep, forgets] : {std::tuple{3, true, true}, std::tuple{6, false, true},
                                     std::tuple{6, true, false}}) {
    ZSmartPtr<HVPSettings> record = newHVP();
    EXPECT_EQ(record->setIntForKey(type, str("hvp.authType")), kZResultOK);
    EXPECT_EQ(record->setBoolForKey(keep, "hvp.needStoreAuth"), kZResultOK);
    EXPECT_EQ(record->setObjectForKey(str("u"), "hvp.username"), kZResultOK);
    EXPECT_EQ(record->setObjectForKey(str("p"), "hvp.password"), kZResultOK);
    record->forgetUnstoredSecrets();
    EXPECT_EQ(valueOf(record, "hvp.password"), forgets ? "(null)" : "p") << type;
    EXPECT_EQ(valueOf(record, "hvp.username"), forgets ? "(null)" : "u") << type;
    EXPECT_EQ(valueOf(record, "hvp.authType"), forgets ? "-1" : std::to_string(type)) << type;
  }
}

TEST(HVPSettingsTest, CredentialsGoThroughTheKeychainAndNeverIntoTheStoredSettings) {
  FileKeychain keychain;
  ZSmartPtr<HVPSettings> record = newHVP(keychain.get());
  EXPECT_EQ(record->setIntForKey(6, str("hvp.authType")), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("alice"), "hvp.username"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("s3cret"), "hvp.password"), kZResultOK);
  ASSERT_TRUE(record->secretsChanged());
  ZSmartPtr<ZMutableDictionary> persistent;
  ZSmartPtr<RFBServerSettings> back = reloaded(record, keychain, persistent);
  EXPECT_EQ(text(persistent).find("s3cret"), std::string::npos);
  EXPECT_EQ(text(persistent).find("alice"), std::string::npos);
  ZSmartPtr<ZDictionary> attributes = itemAttributes(record, keychain);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "alice");
  EXPECT_EQ(text(attributes).find("s3cret"), std::string::npos);
  ASSERT_TRUE(zCast<HVPSettings>(back.get()));
  EXPECT_EQ(valueOf(back, "hvp.password"), "s3cret");
  EXPECT_EQ(valueOf(back, "hvp.username"), "alice");
  EXPECT_FALSE(back->secretsChanged());
  EXPECT_TRUE(back->isEqual(record));

  ZSmartPtr<ZObject> copy;
  back->copy(copy);
  EXPECT_TRUE(copy->isEqual(back));
  EXPECT_TRUE(zCast<HVPSettings>(copy.get()));
  EXPECT_EQ(back->setObjectForKey(str("n3wpass"), "hvp.password"), kZResultOK);
  EXPECT_FALSE(copy->isEqual(back));

  ZSmartPtr<ZString> description;
  back->description(description);
  EXPECT_EQ(text(description).find("n3wpass"), std::string::npos) << text(description);
  EXPECT_EQ(text(description).find("alice"), std::string::npos) << text(description);
}

TEST(HVPSettingsTest, StoredValuesOfTheWrongTypeFallBackToTheDefaults) {
  ZSmartPtr<ZMutableDictionary> d =
      dict({{"connectionType", str("connectionTypeHVP")},
            {"hvp.port", str("5851")},
            {"hvp.enableSound", str("no")},
            {"hvp.qualityLevel", number(3)},
            {"hvp.display.list", str("x")},
            {"hvp.display3ModeID", str("7")},
            {"hvp.enablePrinting", boolean(true)}});
  ZLogCapture log;
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, d, nullptr, false);
  EXPECT_EQ(record->port(), 5850);
  EXPECT_EQ(valueOf(record, "hvp.enableSound"), "true");
  EXPECT_EQ(valueOf(record, "hvp.qualityLevel"), "hvp.qualityLevel.balanced");
  EXPECT_EQ(valueOf(record, "hvp.enablePrinting"), "true");
  EXPECT_FALSE(record->hasMultipleDisplays());
  ZSmartPtr<ZNumber> mode;
  zCast<HVPSettings>(record.get())->displayModeID(mode, 3);
  EXPECT_FALSE(mode);
}

TEST(HVPSettingsTest, DisplayTitlesAndChoices) {
  ZSmartPtr<HVPSettings> record = newHVP();
  ZSmartPtr<ZArray> titles;
  record->displayTitles(titles);
  EXPECT_FALSE(titles);
  record->setDisplayList(displays({{3840, 1080}, {3840, 1080}, {1920, 1080}}));
  EXPECT_TRUE(record->hasMultipleDisplays());
  record->displayTitles(titles);
  EXPECT_EQ(joined(titles), "Combined 3840x1080|Splitted 3840x1080|Display 1: 1920x1080");

  ZSmartPtr<ZDictionary> description;
  record->fieldDescriptionForKey(description, str("hvp.activeDisplayID"));
  ZSmartPtr<ZArray> values, friendly;
  description->arrayForKey(values, str("values"));
  description->arrayForKey(friendly, str("friendlyValues"));
  EXPECT_EQ(joined(values), "-1|-2|-3");
  EXPECT_EQ(joined(friendly), "Combined 3840x1080|Display 1: 3840x1080|Display 2: 1920x1080");

  // An entry without an id is offered as 0.
  ZSmartPtr<ZMutableArray> unnamed;
  ZMutableArray::create(unnamed);
  unnamed->addObject(dict({{"width", number(640)}, {"height", number(480)}}));
  record->setDisplayList(unnamed);
  record->fieldDescriptionForKey(description, str("hvp.activeDisplayID"));
  description->arrayForKey(values, str("values"));
  EXPECT_EQ(joined(values), "0");

  record->setDisplayList(displays({{800, 600}, {800, 600}}));
  EXPECT_FALSE(record->hasMultipleDisplays());
  record->setActiveDisplayID(-2);
  EXPECT_EQ(record->activeDisplayID(), 0xFFFFFFFEll);

  record->setDisplayModeID(9, 0xFFFFFFF0u);
  record->setDisplayModeID(10, 1);
  ZSmartPtr<ZNumber> mode;
  record->displayModeID(mode, 9);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->unsignedIntValue(), 0xFFFFFFF0u);
  record->displayModeID(mode, 10);
  EXPECT_FALSE(mode);
  ZSmartPtr<ZString> key;
  HVPSettings::displayModeKey(key, 0);
  EXPECT_EQ(text(key), "hvp.display0ModeID");
  HVPSettings::displayModeKey(key, -1);
  EXPECT_FALSE(key);
  EXPECT_EQ(HVPSettings::displayIndexForModeKey(str("hvp.display7ModeID")), 7);
  EXPECT_EQ(HVPSettings::displayIndexForModeKey(str("hvp.display9ModeID")), 9);
  EXPECT_EQ(HVPSettings::displayIndexForModeKey(str("hvp.display10ModeID")), -1);
}

TEST(HVPSettingsTest, FieldDescriptions) {
  ZSmartPtr<HVPSettings> record = newHVP();
  struct Case {
    const char* key;
    const char* description;
  } cases[] = {
      {"hvp.port", "int promptHVPPort"},
      {"hvp.username", "string promptHVPUsername"},
      {"hvp.authType", "select -1|0|5|6 Ask if needed|No authentication|Access code|"
                       "Remote workload credentials"},
      {"hvp.qualityLevel",
       "select hvp.qualityLevel.smooth|hvp.qualityLevel.balanced|apple.qualityLevel.sharp"},
      {"hvp.keyboardMode", "select hvp.keyboardModeUnicode|hvp.keyboardModeKeysyms"},
      {"hvp.password", "(none)"},
      {"name", "string promptName"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, str(c.key));
    std::string shown = "(none)";
    if (d) {
      shown = stored(d, "type");
      ZSmartPtr<ZArray> values, friendly;
      d->arrayForKey(values, str("values"));
      d->arrayForKey(friendly, str("friendlyValues"));
      if (stored(d, "promptValue") != "(null)") shown += " " + stored(d, "promptValue");
      if (values) shown += " " + joined(values);
      if (friendly) shown += " " + joined(friendly);
    }
    EXPECT_EQ(shown, c.description) << c.key;
  }
}

TEST(HVPSettingsTest, UsableAuthTypesLeaveOutFourAndNine) {
  auto types = [](std::initializer_list<int64_t> list) {
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::create(a);
    for (int64_t t : list) a->addObject(number(t));
    return a;
  };
  EXPECT_FALSE(HVPSettings::hasUsableAuthType(types({})));
  EXPECT_FALSE(HVPSettings::hasUsableAuthType(types({4, 9})));
  EXPECT_TRUE(HVPSettings::hasUsableAuthType(types({9, 6})));
  EXPECT_FALSE(HVPSettings::hasUsableAuthType(nullptr));
  for (int t : {-1, 0, 5, 6}) EXPECT_TRUE(HVPSettings::isStorableAuthType(t)) << t;
  for (int t : {2, 3, 4, 8, 9}) EXPECT_FALSE(HVPSettings::isStorableAuthType(t)) << t;
}

}  // namespace
