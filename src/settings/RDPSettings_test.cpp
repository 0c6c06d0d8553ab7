/*
 * Checks the RDP record by setting keys, calling one of its operations and comparing the outcome
 * as text, where "(null)" stands for a key without a value. Most tests are tables whose rows run
 * on records of their own, so a row cannot inherit values from the one before it. newRDP makes the
 * record, and fromURL goes on to pass it the parameters of a link through applyProperties. The
 * keychain tests take values the whole way: set on a record, stored, reloaded into a second record
 * and read there. Validation, the port and the URL parameters are tied together, since a bad port
 * from a link is stored as it is and left for validate to report.
 */
#include "settings/RDPSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "settings/RDGServerSettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// Goes through newRecord with the connection type, so the choice of class for "connectionTypeRDP"
// is exercised too. If another class came back, zCast would give null; the first test asserts the
// pointer for that reason.
ZSmartPtr<RDPSettings> newRDP(ZKeychain* keychain = nullptr) {
  ZSmartPtr<RFBServerSettings> record = newRecord("connectionTypeRDP", keychain);
  return ZSmartPtr<RDPSettings>(zCast<RDPSettings>(record.get()));
}

using Parameters = std::vector<std::pair<const char*, ZSmartPtr<ZObject>>>;

// Feeds the parameters to a new record, so a key that the link leaves alone still answers its
// default. A row that expects "1024" for a width therefore shows that the parameter was dropped.
// Values are objects and not plain text because "urlPort" comes as a number while the other
// parameters come as strings.
ZSmartPtr<RDPSettings> fromURL(const Parameters& parameters) {
  ZSmartPtr<RDPSettings> record = newRDP();
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  for (const auto& [k, v] : parameters) d->setObjectForKey(v, str(k));
  record->applyProperties(d);
  return record;
}

TEST(RDPSettingsTest, AcceptsOnlyItsOwnType) {
  ZSmartPtr<RDPSettings> record = newRDP();
  ASSERT_TRUE(record);
  // A missing type counts as a refusal, so callers can ask before a record has a type.
  EXPECT_FALSE(record->acceptsConnectionType(nullptr));
  EXPECT_FALSE(record->acceptsConnectionType(str("connectionTypeVNC")));
  EXPECT_TRUE(record->acceptsConnectionType(str("connectionTypeRDP")));
}

// Reads defaults through the same lookup as stored values. "(null)" and "false" are different
// answers here: "rdp.tsgEnabled" has no default at all, while "rdp.enableDesktopComposition" has a
// default that is false.
TEST(RDPSettingsTest, NewRecordAnswersTheDefaults) {
  ZSmartPtr<RDPSettings> record = newRDP();
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"rdp.port", "(null)"},
      {"rdp.needStoreAuth", "true"},
      {"rdp.enableNLA", "true"},
      {"rdp.ignoreCert", "(null)"},
      {"rdp.keyboardMode", "vnc.keyboardModeUnicode"},
      {"rdp.desktopSizeProfile", "rdp.desktopSizeProfileAutofit"},
      {"rdp.desktopWidth", "1024"},
      {"rdp.desktopHeight", "768"},
      {"rdp.colorDepth", "32"},
      {"rdp.performanceProfile", "rdp.performanceProfileAuto"},
      {"rdp.enableWallpaper", "true"},
      {"rdp.enableDesktopComposition", "false"},
      {"rdp.RemoteFXMode", "rdp.RemoteFXMode.video"},
      {"rdp.redirectSound", "rdp.redirectSoundQualityDynamic"},
      {"rdp.redirectFilesMode", "rdp.redirectDisksMode.none"},
      {"rdp.tsgNeedStoreAuth", "true"},
      {"rdp.tsgEnabled", "(null)"},
      {"clipboard.isAutoSyncEnabled", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueOf(record, c.key), c.value) << c.key;
  // The key "rdp.port" itself answers null, as the table shows, and only port() fills in 3389.
  // Code that reads the key directly has to handle the missing number itself.
  EXPECT_EQ(record->port(), 3389);
  ZSmartPtr<ZString> name;
  record->protocolName(name);
  EXPECT_EQ(text(name), "RDP");
}

// The order of the keys is part of the expectation, because the lists are compared as one joined
// text. With both switches off there are 8 keys. The gateway adds four of them straight after
// "rdp.tsgEnabled" and the remote app adds three straight after "rdp.remoteAppMode", which makes
// 15.
TEST(RDPSettingsTest, KeyListsFollowTheGatewayAndRemoteAppSwitches) {
  ZSmartPtr<RDPSettings> record = newRDP();
  ZSmartPtr<ZMutableArray> keys;
  ZMutableArray::create(keys);
  record->addPrimaryKeys(keys);
  EXPECT_EQ(joined(keys),
            "rdp.port|rdp.tsgEnabled|rdpTsg.UID|rdp.remoteAppMode|rdp.tsmfEnabled|"
            "rdp.alternateShell|rdp.shellWorkingDirectory|droid.keyboardType");
  EXPECT_EQ(record->setBoolForKey(true, "rdp.tsgEnabled"), kZResultOK);
  EXPECT_EQ(record->setBoolForKey(true, "rdp.remoteAppMode"), kZResultOK);
  // A new array is needed because addPrimaryKeys adds to the one it is given; with the old one the
  // 8 keys of the first call would stand in front of the 15.
  ZMutableArray::create(keys);
  record->addPrimaryKeys(keys);
  EXPECT_EQ(joined(keys),
            "rdp.port|rdp.tsgEnabled|rdp.tsgHost|rdp.tsgPort|rdp.tsgBypassLocal|"
            "rdp.tsgUseSameCredentials|rdpTsg.UID|rdp.remoteAppMode|rdp.remoteAppProgram|"
            "rdp.remoteAppCmdLine|rdp.remoteAppWorkDir|rdp.tsmfEnabled|rdp.alternateShell|"
            "rdp.shellWorkingDirectory|droid.keyboardType");
}

TEST(RDPSettingsTest, ValidationFindings) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, ZSmartPtr<ZObject>>> values;
    const char* errors;
  };
  // An empty error text means the record is valid. The port limits are tested just outside the
  // range, at 0 and 65536. 4294970685 is 2^32 + 3389, so a check made on the value cut to 32 bits
  // would see 3389 and pass it; validation has to look at the whole stored number. The gateway
  // rows show that a missing host and an empty one give the same error, and that a port of 70000
  // matters only while the gateway is on.
  std::vector<Case> cases = {
      {"valid", {}, ""},
      {"port 0", {{"rdp.port", number(0)}}, "rdp.port:errorServerPort"},
      {"port 65536", {{"rdp.port", number(65536)}}, "rdp.port:errorServerPort"},
      {"port past 32 bits", {{"rdp.port", number(4294970685)}}, "rdp.port:errorServerPort"},
      {"custom folder missing",
       {{"rdp.redirectFilesMode", str("rdp.redirectDisksMode.customFolder")},
        {"rdp.redirectDisksCustomFolder", str("")}},
       "rdp.redirectDisksCustomFolder:errorRedirectFolder"},
      {"home folder needs none",
       {{"rdp.redirectFilesMode", str("rdp.redirectDisksMode.home")}},
       ""},
      {"gateway without host",
       {{"rdp.tsgEnabled", boolean(true)}},
       "rdp.tsgHost:Enter RD gateway host."},
      {"gateway with empty host",
       {{"rdp.tsgEnabled", boolean(true)}, {"rdp.tsgHost", str("")}},
       "rdp.tsgHost:Enter RD gateway host."},
      {"gateway with bad port",
       {{"rdp.tsgEnabled", boolean(true)}, {"rdp.tsgHost", str("gw")},
        {"rdp.tsgPort", number(70000)}},
       "rdp.tsgPort:Invalid port specified"},
      {"gateway off is not checked",
       {{"rdp.tsgPort", number(70000)}},
       ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RDPSettings> record = newRDP();
    // Storing a bad value succeeds. Setters do not check ranges, so validate is where such values
    // come to light.
    for (const auto& [k, v] : c.values) EXPECT_EQ(record->setObjectForKey(v, k), kZResultOK);
    EXPECT_EQ(errorsOf(record), c.errors) << c.name;
  }
}

// The domain only qualifies a user name: "CORP" with "ann" gives "CORP\ann", but "CORP" alone
// gives null and not "CORP\".
TEST(RDPSettingsTest, AccountNameJoinsDomainAndUser) {
  struct Case {
    const char* domain;
    const char* user;
    const char* account;
  } cases[] = {{"CORP", "ann", "CORP\\ann"}, {"", "ann", "ann"}, {nullptr, "ann", "ann"},
               {"CORP", nullptr, "(null)"}};
  for (const Case& c : cases) {
    ZSmartPtr<RDPSettings> record = newRDP();
    // A null in the table leaves the key unset, which differs from storing an empty text. Both
    // kinds of missing domain must give plain "ann", without a leading backslash.
    if (c.domain) EXPECT_EQ(record->setObjectForKey(str(c.domain), "rdp.domain"), kZResultOK);
    if (c.user) EXPECT_EQ(record->setObjectForKey(str(c.user), "rdp.username"), kZResultOK);
    ZSmartPtr<ZString> account;
    record->keychainAccount(account);
    EXPECT_EQ(text(account), c.account);
  }
}

// Two separate choices decide what reaches the keychain item. The computer's three values depend
// on keep alone, while the gateway's three need both the gateway switched on and keepGateway. User
// names and domains follow their password here: with keep false, none of the computer's three is
// written.
TEST(RDPSettingsTest, SecretsKeptOnlyAsTheUserChose) {
  struct Case {
    bool keep;
    bool gateway;
    bool keepGateway;
    const char* written;
  } cases[] = {
      {true, false, true, "rdpDomain,rdpPassword,rdpUsername"},
      {false, false, true, ""},
      {true, true, true,
       "rdpDomain,rdpGatewayDomain,rdpGatewayPassword,rdpGatewayUsername,rdpPassword,rdpUsername"},
      {false, true, true, "rdpGatewayDomain,rdpGatewayPassword,rdpGatewayUsername"},
      {true, true, false, "rdpDomain,rdpPassword,rdpUsername"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RDPSettings> record = newRDP();
    // One choice is set through the method and the gateway's through its key. A failure prints the
    // three flags as digits, so "110" is the row with the gateway on but its login not kept.
    record->setNeedStoreAuth(c.keep);
    EXPECT_EQ(record->setBoolForKey(c.gateway, "rdp.tsgEnabled"), kZResultOK);
    EXPECT_EQ(record->setBoolForKey(c.keepGateway, "rdp.tsgNeedStoreAuth"), kZResultOK);
    for (const char* key : {"rdp.domain", "rdp.username", "rdp.password", "rdp.tsgDomain",
                            "rdp.tsgUsername", "rdp.tsgPassword"})
      EXPECT_EQ(record->setObjectForKey(str("v"), key), kZResultOK);
    ZSmartPtr<ZMutableDictionary> secrets;
    ZMutableDictionary::createEmpty(secrets);
    // This must come before forgetUnstoredSecrets. All six values are still in the record at this
    // point, so what is left out of the dictionary is left out by the user's choices and not
    // because it was already gone.
    record->putKeychainSecrets(secrets);
    EXPECT_EQ(sortedKeys(secrets), c.written) << c.keep << c.gateway << c.keepGateway;
    record->forgetUnstoredSecrets();
    EXPECT_EQ(valueOf(record, "rdp.password"), c.keep ? "v" : "(null)");
    EXPECT_EQ(valueOf(record, "rdp.username"), "v");
    // Forgetting looks at keepGateway only, not at whether the gateway is on. In the first row the
    // gateway is off and its password was not written to the item, yet it stays "v" in the record.
    EXPECT_EQ(valueOf(record, "rdp.tsgPassword"), c.keepGateway ? "v" : "(null)");
  }

  // Gateway off: its names in the item are not taken.
  ZSmartPtr<RDPSettings> record = newRDP();
  // A new record has the gateway off, so of the two names offered only the computer's own is
  // taken.
  record->takeKeychainSecrets(dict({{"rdpUsername", str("u")}, {"rdpGatewayUsername", str("g")}}));
  EXPECT_EQ(valueOf(record, "rdp.username"), "u");
  EXPECT_EQ(valueOf(record, "rdp.tsgUsername"), "(null)");

  EXPECT_EQ(record->setObjectForKey(str("p"), "rdp.password"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("gp"), "rdp.tsgPassword"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(dict({{"AA", str("cert")}}).get(), "rdp.certStore"),
            kZResultOK);
  // The user name "u" taken from the dictionary above is the control: it survives, so clearing
  // removes selected keys and does not empty the record.
  record->clearSecrets();
  EXPECT_EQ(valueOf(record, "rdp.password"), "(null)");
  EXPECT_EQ(valueOf(record, "rdp.tsgPassword"), "(null)");
  EXPECT_EQ(valueOf(record, "rdp.certStore"), "(null)");
  EXPECT_EQ(valueOf(record, "rdp.username"), "u");
}

// Follows both passwords from one record through storage into a second, and checks on the way that
// they do not show up in places meant to be readable: the persistent dictionary, the item's
// attributes and the description.
TEST(RDPSettingsTest, CredentialsRoundTripThroughTheKeychain) {
  FileKeychain keychain;
  ZSmartPtr<RDPSettings> record = newRDP(keychain.get());
  EXPECT_EQ(record->setObjectForKey(str("CORP"), "rdp.domain"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("ann"), "rdp.username"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("s3cret"), "rdp.password"), kZResultOK);
  EXPECT_EQ(record->setBoolForKey(true, "rdp.tsgEnabled"), kZResultOK);
  // The value contains the text "s3cret", so one search for that text below finds a leak of either
  // password.
  EXPECT_EQ(record->setObjectForKey(str("gw-s3cret"), "rdp.tsgPassword"), kZResultOK);
  ZSmartPtr<ZMutableDictionary> persistent;
  ZSmartPtr<RFBServerSettings> back = reloaded(record, keychain, persistent);
  EXPECT_EQ(text(persistent).find("s3cret"), std::string::npos);
  ZSmartPtr<ZDictionary> attributes = itemAttributes(record, keychain);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "CORP\\ann");
  EXPECT_EQ(text(attributes).find("s3cret"), std::string::npos);
  // The reloaded record is held as its base class, so this confirms that reloading made an RDP
  // record again. The values below would not prove that by themselves.
  ASSERT_TRUE(zCast<RDPSettings>(back.get()));
  EXPECT_EQ(valueOf(back, "rdp.password"), "s3cret");
  EXPECT_EQ(valueOf(back, "rdp.tsgPassword"), "gw-s3cret");
  EXPECT_TRUE(back->isEqual(record));
  ZSmartPtr<ZObject> copy;
  back->copy(copy);
  EXPECT_TRUE(copy->isEqual(back));
  // Changes only one of two equal records. The copy must become unequal, which shows both that it
  // has its own storage and that the gateway password takes part in the comparison.
  EXPECT_EQ(back->setObjectForKey(str("n3w"), "rdp.tsgPassword"), kZResultOK);
  EXPECT_FALSE(copy->isEqual(back));
  ZSmartPtr<ZString> description;
  back->description(description);
  // Looks for the changed password, since that is what the record holds now. The next check covers
  // the user name and is a plain substring search, so a description with a word such as "channel"
  // in it would fail as well.
  EXPECT_EQ(text(description).find("n3w"), std::string::npos);
  EXPECT_EQ(text(description).find("ann"), std::string::npos);
}

// Walks one record through the states of the gateway: off, on with the computer's credentials, on
// with its own login, and on with switches missing.
TEST(RDPSettingsTest, GatewaySettingsComeFromTheGatewayKeys) {
  FileKeychain keychain;
  ZSmartPtr<RDPSettings> record = newRDP(keychain.get());
  ZSmartPtr<RDGServerSettings> gateway;
  record->gatewaySettings(gateway);
  EXPECT_FALSE(gateway);  // the gateway is off

  EXPECT_EQ(record->setBoolForKey(true, "rdp.tsgEnabled"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("gw.example"), "rdp.tsgHost"), kZResultOK);
  EXPECT_EQ(record->setIntForKey(8443, str("rdp.tsgPort")), kZResultOK);
  EXPECT_EQ(record->setBoolForKey(false, "rdp.tsgBypassLocal"), kZResultOK);
  EXPECT_EQ(record->setBoolForKey(true, "rdp.tsgUseSameCredentials"), kZResultOK);
  // A full gateway login is stored although the same credentials are to be used. Without it, the
  // missing login in the exchange dictionary would prove nothing.
  EXPECT_EQ(record->setObjectForKey(str("CORP"), "rdp.tsgDomain"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("gwuser"), "rdp.tsgUsername"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("gw-s3cret"), "rdp.tsgPassword"), kZResultOK);
  record->gatewaySettings(gateway);
  ASSERT_TRUE(gateway);
  ZSmartPtr<ZKeychain> shared;
  ZKeychain::shared(shared);
  // Compares pointers: the gateway settings use the shared keychain object itself, although the
  // record was made with the keychain passed to newRDP.
  EXPECT_EQ(gateway->keychain(), shared.get());
  ZSmartPtr<ZDictionary> exchange;
  gateway->exchangeDictionary(exchange);
  // The computer's credentials are used: the gateway gets no login.
  EXPECT_EQ(sortedKeys(exchange), "bypass_local,host,port,uid,use_same_credentials");
  EXPECT_EQ(stored(exchange, "host"), "gw.example");
  EXPECT_EQ(stored(exchange, "port"), "8443");
  EXPECT_EQ(stored(exchange, "bypass_local"), "false");
  EXPECT_EQ(errorsOf(gateway), "");

  // Its own login, read from the computer's keychain item after a restart.
  EXPECT_EQ(record->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  ZSmartPtr<ZMutableDictionary> persistent;
  ZSmartPtr<RFBServerSettings> back = reloaded(record, keychain, persistent);
  auto* rdp = zCast<RDPSettings>(back.get());
  ASSERT_TRUE(rdp);
  ZSmartPtr<RDGServerSettings> again;
  // The test has read no secret from the reloaded record before this call, so gatewaySettings has
  // to load the secrets itself before it copies the login.
  rdp->gatewaySettings(again);
  ASSERT_TRUE(again);
  EXPECT_EQ(valueOf(again, "rdp.tsgUsername"), "gwuser");
  EXPECT_EQ(valueOf(again, "rdp.tsgPassword"), "gw-s3cret");
  EXPECT_EQ(valueOf(again, "rdp.tsgDomain"), "CORP");
  EXPECT_FALSE(again->boolForKey("rdp.tsgUseSameCredentials"));
  // Each call makes new settings with a uid of their own.
  EXPECT_NE(valueOf(again, "rdpTsg.UID"), valueOf(gateway, "rdpTsg.UID"));

  // Switches the record lacks are absent in the gateway record too.
  record->mutableDictionary()->removeObjectForKey(str("rdp.tsgBypassLocal"));
  // Removing the key is not the same as storing false. Only a true value holds the login back, so
  // with the switch missing the user name "gwuser" is copied, as the last check shows.
  record->mutableDictionary()->removeObjectForKey(str("rdp.tsgUseSameCredentials"));
  record->gatewaySettings(gateway);
  gateway->exchangeDictionary(exchange);
  EXPECT_EQ(stored(exchange, "bypass_local"), "(null)");
  EXPECT_EQ(stored(exchange, "username"), "gwuser");
}

// Reading and storing do not use the same set of profiles. desktopSize understands
// "rdp.desktopSizeProfile1334x750", but setDesktopSize stores 1334 by 750 as the custom profile.
// Of the sizes tried here only 1280 by 800 is stored as a fixed one.
TEST(RDPSettingsTest, DesktopSizesAndProfiles) {
  struct Case {
    const char* profile;
    int width;
    int height;
  } cases[] = {
      {"rdp.desktopSizeProfile1334x750", 1334, 750},
      {"rdp.desktopSizeProfile2732x2048", 2732, 2048},
      {"rdp.desktopSizeProfile800x600", 800, 600},
      {"rdp.desktopSizeProfileFullscreen", -1, -1},
      {"rdp.desktopSizeProfileAutofitRetina", -1, -1},
      {"rdp.desktopSizeProfile1366x768", -1, -1},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RDPSettings> record = newRDP();
    EXPECT_EQ(record->setObjectForKey(str(c.profile), "rdp.desktopSizeProfile"), kZResultOK);
    // The outputs start at -1 and the failing rows expect -1, so a call that fails but still
    // writes a size is caught. The row for 1366x768 shows that a profile name outside the known
    // ones fails, even though a size could be read from its text.
    int32_t w = -1, h = -1;
    ZResult result = record->desktopSize(&w, &h);
    EXPECT_EQ(result.succeeded(), c.width > 0) << c.profile;
    EXPECT_EQ(w, c.width) << c.profile;
    EXPECT_EQ(h, c.height) << c.profile;
  }
  struct Size {
    int width;
    int height;
    const char* profile;
  } sizes[] = {{1334, 750, "rdp.desktopSizeProfileCustom"},
               {1280, 800, "rdp.desktopSizeProfile1280x800"},
               {1366, 768, "rdp.desktopSizeProfileCustom"},
               {2732, 2048, "rdp.desktopSizeProfileCustom"}};
  for (const Size& s : sizes) {
    ZSmartPtr<RDPSettings> record = newRDP();
    RDPSettings::setDesktopSize(s.width, s.height, record);
    EXPECT_EQ(valueOf(record, "rdp.desktopSizeProfile"), s.profile) << s.width;
    int32_t w = 0, h = 0;
    // The size must come back whichever profile was stored. For 1366 by 768 the profile is custom,
    // so the answer can come only from the width and height stored with it.
    EXPECT_TRUE(record->desktopSize(&w, &h).succeeded());
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
  }
}

TEST(RDPSettingsTest, FieldDescriptions) {
  ZSmartPtr<RDPSettings> record = newRDP();
  struct Case {
    const char* key;
    const char* type;
    const char* prompt;
    size_t choices;
  } cases[] = {
      {"rdp.port", "int", "promptPortRDP", 0},
      {"rdp.password", "password", "promptRDPPassword", 0},
      {"rdp.tsgHost", "string", "promptAddress", 0},
      {"rdp.alternateShell", "string", "For example, c:\\windows\\notepad.exe", 0},
      {"rdp.enableEGFX", "bool", "(null)", 0},
      {"rdp.redirectDisksCustomFolder", "folderpath", "(null)", 0},
      {"rdp.desktopSizeProfile", "select", "(null)", 14},
      {"rdp.desktopScaleProfile", "select", "(null)", 6},
      {"rdp.redirectSound", "select", "(null)", 5},
      {"rdp.colorDepth", "select", "(null)", 2},
      {"rdp.remoteAppCmdLine", "string", "(null)", 0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, str(c.key));
    ASSERT_TRUE(d) << c.key;
    EXPECT_EQ(stored(d, "type"), c.type) << c.key;
    EXPECT_EQ(stored(d, "promptValue"), c.prompt) << c.key;
    ZSmartPtr<ZArray> values, friendly;
    d->arrayForKey(values, str("values"));
    d->arrayForKey(friendly, str("friendlyValues"));
    // A missing list counts as 0, which lets fields without choices share the check. Both lists
    // are held to the same count because they belong together by position; adding a choice to one
    // means adding its label to the other and raising the number in the table.
    EXPECT_EQ(values ? values->count() : 0u, c.choices) << c.key;
    EXPECT_EQ(friendly ? friendly->count() : 0u, c.choices) << c.key;
  }
  ZSmartPtr<ZDictionary> d;
  record->fieldDescriptionForKey(d, str("rdp.remoteAppCmdLine"));
  EXPECT_EQ(stored(d, "maxLength"), "16000");
  record->fieldDescriptionForKey(d, str("rdp.keyboardMode"));
  EXPECT_EQ(stored(d, "friendlyValues"), "(null)");
  // There is no description for this key, and the call has to say so by emptying d. An earlier
  // call filled it, so leaving the argument alone would pass off an old description as the answer.
  record->fieldDescriptionForKey(d, str("rdp.needStoreAuth"));
  EXPECT_FALSE(d);
}

TEST(RDPSettingsTest, URLParametersBecomeKeys) {
  struct Case {
    const char* name;
    Parameters parameters;
    std::vector<std::pair<const char*, const char*>> expected;
  };
  // Rows state the keys after the link was applied, with defaults where it had no effect. Some
  // parameters depend on others: a password needs a user name, a gateway port needs a gateway
  // host, and a width needs a well-formed height, so "1280" with "7x" changes nothing. "h264" is
  // stored the other way round, with 0 setting the disabling key to true and 1 leaving it unset.
  // "enableNLA" is no experience flag, so the performance profile stays automatic. A port of "x"
  // becomes 0, which validate reports.
  std::vector<Case> cases = {
      {"password without user name is ignored",
       {{"rdpPassword", str("p")}, {"rdpDomain", str("d")}},
       {{"rdp.password", "(null)"}, {"rdp.domain", "(null)"}, {"rdp.username", "(null)"}}},
      {"user name with password and domain",
       {{"rdpUsername", str("u")}, {"rdpPassword", str("p")}, {"rdpDomain", str("d")}},
       {{"rdp.username", "u"}, {"rdp.password", "p"}, {"rdp.domain", "d"}}},
      {"no gateway user: same credentials",
       {{"rdgPassword", str("p")}},
       {{"rdp.tsgUseSameCredentials", "true"}, {"rdp.tsgPassword", "(null)"}}},
      {"gateway user",
       {{"rdgUsername", str("g")}, {"rdgDomain", str("gd")}},
       {{"rdp.tsgUseSameCredentials", "false"}, {"rdp.tsgUsername", "g"},
        {"rdp.tsgDomain", "gd"}}},
      {"urlPort wins", {{"urlPort", number(3390)}, {"port", str("3391")}}, {{"rdp.port", "3390"}}},
      {"port text that is no number", {{"port", str("x")}}, {{"rdp.port", "0"}}},
      // Cut to 32 bits it would be 3389, a valid port.
      {"port past 32 bits is kept whole",
       {{"port", str("4294970685")}},
       {{"rdp.port", "4294970685"}}},
      {"width without height",
       {{"rdpDesktopWidth", str("1280")}},
       {{"rdp.desktopSizeProfile", "rdp.desktopSizeProfileAutofit"}, {"rdp.desktopWidth", "1024"}}},
      {"width and height",
       {{"rdpDesktopWidth", str("1280")}, {"rdpDesktopHeight", str("720")}},
       {{"rdp.desktopSizeProfile", "rdp.desktopSizeProfileCustom"}, {"rdp.desktopWidth", "1280"},
        {"rdp.desktopHeight", "720"}}},
      {"malformed height",
       {{"rdpDesktopWidth", str("1280")}, {"rdpDesktopHeight", str("7x")}},
       {{"rdp.desktopSizeProfile", "rdp.desktopSizeProfileAutofit"}}},
      {"bpp 24 is ignored", {{"bpp", str("24")}}, {{"rdp.colorDepth", "32"}}},
      {"bpp 16", {{"bpp", str("16")}}, {{"rdp.colorDepth", "16"}}},
      {"one experience flag switches to custom",
       {{"wallpaper", str("0")}},
       {{"rdp.enableWallpaper", "false"}, {"rdp.performanceProfile", "rdp.performanceProfileCustom"}}},
      {"cursor blinking",
       {{"cursorBlinking", str("0")}},
       {{"rdp.enableCursorSettings", "false"}}},
      {"h264 0", {{"h264", str("0")}}, {{"rdp.disableEGFXH264", "true"}}},
      {"h264 1", {{"h264", str("1")}}, {{"rdp.disableEGFXH264", "(null)"}}},
      {"retina without egfx", {{"retina", str("1")}}, {{"rdp.optimizeForRetina", "true"}}},
      {"gateway port without host",
       {{"rdgPort", str("444")}},
       {{"rdp.tsgEnabled", "(null)"}, {"rdp.tsgPort", "(null)"}}},
      {"gateway host and port",
       {{"rdgHost", str("gw")}, {"rdgPort", str("444")}},
       {{"rdp.tsgEnabled", "true"}, {"rdp.tsgHost", "gw"}, {"rdp.tsgPort", "444"}}},
      {"redirect files none", {{"redirectFiles", str("none")}},
       {{"rdp.redirectFilesMode", "rdp.redirectDisksMode.none"}}},
      {"redirect home", {{"redirectFiles", str("home")}},
       {{"rdp.redirectFilesMode", "rdp.redirectDisksMode.home"}}},
      {"redirect all", {{"redirectFiles", str("all")}},
       {{"rdp.redirectFilesMode", "rdp.redirectDisksMode.allDisks"}}},
      {"redirect documents", {{"redirectFiles", str("documents")}},
       {{"rdp.redirectFilesMode", "rdp.redirectDisksMode.documents"}}},
      {"scale Auto is no word", {{"scale", str("Auto")}},
       {{"rdp.desktopScaleProfile", "rdp.desktopScaleProfileAuto"}}},
      {"scale 150", {{"scale", str("150")}},
       {{"rdp.desktopScaleProfile", "rdp.desktopScaleProfile150"}}},
      {"sound remote", {{"sound", str("remote")}},
       {{"rdp.redirectSound", "rdp.redirectSoundPlayOnComputer"}}},
      {"sound none", {{"sound", str("none")}}, {{"rdp.redirectSound", "rdp.redirectSoundNone"}}},
      {"sound high", {{"sound", str("high")}},
       {{"rdp.redirectSound", "rdp.redirectSoundQualityHigh"}}},
      {"sound medium", {{"sound", str("medium")}},
       {{"rdp.redirectSound", "rdp.redirectSoundQualityMedium"}}},
      {"printers and RemoteFX",
       {{"printers", str("1")}, {"remotefx", str("1")}},
       {{"rdp.redirectPrinters", "true"}, {"rdp.enableRemoteFX", "true"}}},
      {"remote app",
       {{"remoteAppMode", str("1")}, {"remoteAppProgram", str("||calc")},
        {"remoteAppCmdLine", str("-x")}},
       {{"rdp.remoteAppMode", "true"}, {"rdp.remoteAppProgram", "||calc"},
        {"rdp.remoteAppCmdLine", "-x"}, {"rdp.remoteAppWorkDir", "(null)"}}},
      {"shell", {{"altShell", str("a.exe")}, {"shellWorkDir", str("c:\\")}},
       {{"rdp.alternateShell", "a.exe"}, {"rdp.shellWorkingDirectory", "c:\\"}}},
      {"rfx image and codecs",
       {{"rfxmode", str("image")}, {"nscodec", str("1")}, {"egfx", str("1")}},
       {{"rdp.RemoteFXMode", "rdp.RemoteFXMode.image"}, {"rdp.enableNSCodec", "true"},
        {"rdp.enableEGFX", "true"}}},
      {"NLA off", {{"enableNLA", str("0")}},
       {{"rdp.enableNLA", "false"}, {"rdp.performanceProfile", "rdp.performanceProfileAuto"}}},
      {"every experience flag is taken",
       {{"fontSmoothing", str("0")}, {"theming", str("0")}, {"cursorShadow", str("0")}},
       {{"rdp.enableFontSmoothing", "false"}, {"rdp.enableTheming", "false"},
        {"rdp.enableCursorShadow", "false"}}},
  };
  // The messages name both the row and the key, since a row can check several keys.
  for (const Case& c : cases) {
    ZSmartPtr<RDPSettings> record = fromURL(c.parameters);
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(valueOf(record, key), value) << c.name << ": " << key;
  }
}

// A link changes only what it names: a user name without a password keeps
// the password the record holds, and "bpp=32" replaces a stored 16.
TEST(RDPSettingsTest, URLParametersOverAnExistingRecord) {
  ZSmartPtr<RDPSettings> record = newRDP();
  EXPECT_EQ(record->setObjectForKey(str("kept"), "rdp.password"), kZResultOK);
  // The stored 16 is what gives "bpp=32" a visible effect. On a new record 32 is already the
  // default, and an ignored parameter would look the same as an accepted one.
  EXPECT_EQ(record->setIntForKey(16, str("rdp.colorDepth")), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(str("c:\\work"), "rdp.remoteAppWorkDir"), kZResultOK);
  record->applyProperties(dict({{"rdpUsername", str("u")}, {"bpp", str("32")}}));
  EXPECT_EQ(valueOf(record, "rdp.remoteAppWorkDir"), "c:\\work");
  EXPECT_EQ(valueOf(record, "rdp.username"), "u");
  EXPECT_EQ(valueOf(record, "rdp.password"), "kept");
  EXPECT_EQ(valueOf(record, "rdp.colorDepth"), "32");
}

TEST(RDPSettingsTest, ALinkCannotTurnCertificateChecksOff) {
  // The capture has to exist before the link is applied, because the line looked for is logged
  // during applyProperties.
  ZLogCapture log;
  ZSmartPtr<RDPSettings> record = fromURL({{"ignoreCert", str("1")}});
  // Null, and not "false", shows that nothing at all was stored under the key.
  EXPECT_EQ(valueOf(record, "rdp.ignoreCert"), "(null)");
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line.find("ignoreCert") != std::string::npos;
  EXPECT_TRUE(logged);

  // The user's stored choice stays as it was, either way.
  for (bool stored : {true, false}) {
    ZSmartPtr<RDPSettings> chosen = newRDP();
    EXPECT_EQ(chosen->setBoolForKey(stored, "rdp.ignoreCert"), kZResultOK);
    // The link asks for the opposite of the stored choice, "0" against true and "1" against false,
    // so taking the parameter in either direction would flip the value and fail the check.
    ZSmartPtr<ZMutableDictionary> d = dict({{"ignoreCert", str(stored ? "0" : "1")}});
    chosen->applyProperties(d);
    EXPECT_EQ(valueOf(chosen, "rdp.ignoreCert"), stored ? "true" : "false");
  }
}

}  // namespace
