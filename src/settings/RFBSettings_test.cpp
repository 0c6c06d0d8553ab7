/*
 * Exercises a VNC record from the outside: defaults, conversions on storing, credentials,
 * validation, link parameters, property lists and what the handshake reports. Tests with a table
 * loop over their cases with a new record for each one, so no case sees what the one before it
 * set. Values are mostly compared as text, where a missing value reads "(null)". The tests on
 * secrets and certificates carry a record through its stored form, with the passwords going by way
 * of a file keychain, and then question the record made from it.
 */
#include "settings/RFBSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// The record comes from the shared factory by its connection type and is then narrowed to
// RFBSettings. The result holds a reference of its own, so the record outlives the local pointer
// to the base class. If the cast fails the result is null; the defaults test asserts against that,
// while the others use the record directly.
ZSmartPtr<RFBSettings> newVNC(ZKeychain* keychain = nullptr) {
  ZSmartPtr<RFBServerSettings> record = newRecord("connectionTypeVNC", keychain);
  return ZSmartPtr<RFBSettings>(zCast<RFBSettings>(record.get()));
}

// Builds the [first, enabled] list that the encoding setters take. The first part is any object,
// so a test can pass names, numbers or a mix. The returned pointer refers to the mutable list
// itself, not to a copy.
ZSmartPtr<ZArray> pairs(std::initializer_list<std::pair<ZSmartPtr<ZObject>, bool>> entries) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const auto& [first, on] : entries) {
    ZSmartPtr<ZMutableArray> pair;
    ZMutableArray::create(pair);
    pair->addObject(first);
    pair->addObject(boolean(on));
    list->addObject(pair);
  }
  return ZSmartPtr<ZArray>(list.get());
}

// Nothing is set before the first questions, so each answer is a default. The port shows the
// difference between key and accessor: the key "port" has no default value and reads as null,
// while port() falls back to 5900.
TEST(RFBSettingsTest, NewRecordAnswersTheDefaults) {
  ZSmartPtr<RFBSettings> record = newVNC();
  ASSERT_TRUE(record);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"securityType", "-1"},
      {"serverType", "serverType.auto"},
      {"generic.preferredBpp", "16"},
      {"apple.qualityLevel", "apple.qualityLevelHigh"},
      {"apple.serverScalingEnabled", "true"},
      {"apple.encryptionMode", "apple.encryptionMode.passwordsAndKeys"},
      {"vnc.keyboardMode", "vnc.keyboardModeUnicode"},
      {"vnc.keyboardType", "vnc.keyboardTypeANSI"},
      {"wantsCursorBitmap", "true"},
      {"wantsCursorPosition", "true"},
      {"apple.autoUpdateFramebuffer", "true"},
      {"apple.keyboardModeSendClipboard", "false"},
      {"apple.displayType", "apple.hardwareDisplay"},
      {"apple.activeDisplayID", "4294967295"},
      {"needStoreAuth", "true"},
      {"clipboard.isAutoSyncEnabled", "true"},
      {"port", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueOf(record, c.key), c.value) << c.key;
  EXPECT_EQ(record->port(), 5900);
  EXPECT_EQ(record->ardPort(), 3283);
  ZSmartPtr<ZArray> encodings;
  record->preferredEncodings(encodings);
  ASSERT_TRUE(encodings);
  std::string names;
  // Order matters here as well as content, because each pair is appended in list order: the first
  // one adds "Zlib|true ".
  for (uint64_t i = 0; i < encodings->count(); ++i)
    names += joined(zCast<ZArray>(encodings->objectAtIndexUnretained(i))) + " ";
  EXPECT_EQ(names,
            "Zlib|true ZRLE|true ZlibHex|true Tight|true Hextile|true CoRRE|true RRE|true ");
  ZSmartPtr<ZString> name;
  record->protocolName(name);
  EXPECT_EQ(text(name), "VNC");
  // The protocol name is worked out from the server type at each call, so the same record changes
  // its answer once the type is "apple".
  record->setServerType(str("apple"));
  record->protocolName(name);
  EXPECT_EQ(text(name), "Screen Sharing");
}

TEST(RFBSettingsTest, EncodingListIsStoredByNumber) {
  ZSmartPtr<RFBSettings> record = newVNC();
  // "Tight" has the number 7. "Raw" is not among the names that encodingNumber knows, so it is
  // stored as -1, but its pair and its off flag stay in the list.
  record->setPreferredEncodings(pairs({{str("Tight"), true}, {str("Raw"), false}}));
  ZSmartPtr<ZMutableDictionary> d;
  // This is the record's own dictionary and not a snapshot: the later setter calls show up in d
  // without fetching it again.
  record->dictionary(d);
  ZSmartPtr<ZArray> list;
  d->arrayForKey(list, str("generic.preferredEncodings"));
  ASSERT_TRUE(list);
  EXPECT_EQ(joined(zCast<ZArray>(list->objectAtIndexUnretained(0))), "7|true");
  EXPECT_EQ(joined(zCast<ZArray>(list->objectAtIndexUnretained(1))), "-1|false");
  // Entries already given by number keep it, named or not.
  record->setPreferredEncodings(pairs({{number(16), true}, {number(99), false}}));
  d->arrayForKey(list, str("generic.preferredEncodings"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(joined(zCast<ZArray>(list->objectAtIndexUnretained(0))), "16|true");
  EXPECT_EQ(joined(zCast<ZArray>(list->objectAtIndexUnretained(1))), "99|false");
  // Malformed entries are dropped instead of stored.
  EXPECT_EQ(
      record->setObjectForKey(pairs({{str("ZRLE"), true}}).get(), "generic.preferredEncodings"),
      kZResultOK);
  // The valid list stored just before makes this step tell: the bad entry is dropped, the call
  // still succeeds, and the empty result replaces the ZRLE entry instead of leaving it in place.
  ZSmartPtr<ZMutableArray> bad;
  ZMutableArray::create(bad);
  bad->addObject(str("not a pair"));
  EXPECT_EQ(record->setObjectForKey(bad, "generic.preferredEncodings"), kZResultOK);
  d->arrayForKey(list, str("generic.preferredEncodings"));
  EXPECT_EQ(list->count(), 0u);
  // A null list removes the key altogether, unlike a list whose entries were all dropped, which is
  // stored empty.
  record->setPreferredEncodings(nullptr);
  EXPECT_EQ(stored(d, "generic.preferredEncodings"), "(null)");
  for (auto [n, name] : {std::pair{2, "RRE"}, std::pair{16, "ZRLE"}, std::pair{9, "Ultra"}}) {
    ZSmartPtr<ZString> s;
    RFBSettings::encodingName(s, n);
    EXPECT_EQ(text(s), name);
    EXPECT_EQ(RFBSettings::encodingNumber(str(name)), n);
  }
  ZSmartPtr<ZString> none;
  // 3 lies between two known numbers, 2 and 4, but has no name itself, so the output stays null.
  RFBSettings::encodingName(none, 3);
  EXPECT_FALSE(none);
}

// A depth outside 8, 16 and 32 is not stored, so 24 reads back as the default 16. A depth of 8 is
// kept for an ordinary server but reads as 16 for an Apple one, so the server type has to be set
// before the depth for these cases to mean anything.
TEST(RFBSettingsTest, ColourDepthAndServerTypeRules) {
  struct Case {
    const char* serverType;
    int bpp;
    const char* expectedBpp;
  } cases[] = {{"other", 24, "16"}, {"other", 8, "8"}, {"apple", 8, "16"}, {"apple", 32, "32"}};
  for (const Case& c : cases) {
    ZSmartPtr<RFBSettings> record = newVNC();
    record->setServerType(str(c.serverType));
    record->setPreferredBpp(c.bpp);
    EXPECT_EQ(valueOf(record, "generic.preferredBpp"), c.expectedBpp)
        << c.serverType << " " << c.bpp;
  }
  // Setting the server type also writes "hostOS", so a caller that sets both must set the system
  // last if its own value is to stay.
  struct OS {
    const char* serverType;
    const char* hostOS;
  } systems[] = {{"x11vnc", "linux"}, {"serverType.vine", "macosx"}, {"apple", "macosx"},
                 {"ultra", "other"}};
  for (const OS& c : systems) {
    ZSmartPtr<RFBSettings> record = newVNC();
    record->setServerType(str(c.serverType));
    EXPECT_EQ(valueOf(record, "hostOS"), c.hostOS) << c.serverType;
  }
  ZSmartPtr<RFBSettings> record = newVNC();
  record->setServerType(str("x11vnc"));
  // A value that is not a string is accepted without an error, yet the type then reads as its
  // default. The system derived from the earlier "x11vnc" is left alone, so "linux" outlasts the
  // type that implied it.
  EXPECT_EQ(record->setObjectForKey(number(3), "serverType"), kZResultOK);
  EXPECT_EQ(valueOf(record, "serverType"), "serverType.auto");
  EXPECT_EQ(valueOf(record, "hostOS"), "linux");
}

// Each case fills in all four credential sets and then looks at which keys reach the keychain
// dictionary. Only the set of the current security type may be written, and only if the record
// keeps its credentials and there is a password: type 30 with a user name alone writes nothing.
TEST(RFBSettingsTest, CredentialsFollowTheSecurityType) {
  struct Case {
    int type;
    bool keep;
    bool withPassword;
    const char* written;
  } cases[] = {
      {2, true, true, "vncPassword"},
      {30, true, true, "applePassword,appleUsername"},
      {30, true, false, ""},
      {113, true, true, "ultraPassword,ultraUsername"},
      {259, true, true, "plainPassword,plainUsername"},
      {32, true, true, ""},
      {259, false, true, ""},
      {1, true, true, ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBSettings> record = newVNC();
    record->setSecurityType(c.type);
    // For type 32 the flag is set to true on purpose: the permission type overrules it and nothing
    // is written.
    record->setNeedStoreAuth(c.keep);
    ZSmartPtr<ZString> password = c.withPassword ? str("pw") : nullptr;
    record->setVncPassword(password);
    record->setAppleCredentials(str("au"), password);
    record->setUltraCredentials(str("uu"), password);
    record->setPlainCredentials(str("pu"), password);
    ZSmartPtr<ZMutableDictionary> secrets;
    ZMutableDictionary::createEmpty(secrets);
    record->putKeychainSecrets(secrets);
    EXPECT_EQ(sortedKeys(secrets), c.written) << c.type;
  }
  // Permission types never keep credentials; user names stay.
  ZSmartPtr<RFBSettings> record = newVNC();
  record->setSecurityType(32);
  record->setAppleCredentials(str("au"), str("pw"));
  record->setVncPassword(str("vpw"));
  EXPECT_FALSE(record->needStoreAuth());
  // Because needStoreAuth() is false, this drops the passwords of the other types too, not just
  // those of type 32, and the security type falls back to its default of -1.
  record->forgetUnstoredSecrets();
  EXPECT_EQ(valueOf(record, "securityType"), "-1");
  EXPECT_EQ(valueOf(record, "apple.password"), "(null)");
  EXPECT_EQ(valueOf(record, "vncPassword"), "(null)");
  EXPECT_EQ(valueOf(record, "apple.username"), "au");
}

// The password must travel only through the keychain: it may appear neither in the persistent
// dictionary nor in the readable attributes of the item, whose account is the user name of the
// current security type, here "bob".
TEST(RFBSettingsTest, SecretsRoundTripThroughTheKeychain) {
  FileKeychain keychain;
  ZSmartPtr<RFBSettings> record = newVNC(keychain.get());
  record->setSecurityType(259);
  record->setPlainCredentials(str("bob"), str("s3cret"));
  ZSmartPtr<ZMutableDictionary> persistent;
  // Saves the record, fills the persistent dictionary and makes a second record from it, so
  // whatever the new one knows came from the stored form or from the keychain.
  ZSmartPtr<RFBServerSettings> back = reloaded(record, keychain, persistent);
  EXPECT_EQ(text(persistent).find("s3cret"), std::string::npos);
  ZSmartPtr<ZDictionary> attributes = itemAttributes(record, keychain);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "bob");
  EXPECT_EQ(text(attributes).find("s3cret"), std::string::npos);
  auto* vnc = zCast<RFBSettings>(back.get());
  ASSERT_TRUE(vnc);
  ZSmartPtr<ZString> password;
  vnc->plainPassword(password);
  EXPECT_EQ(text(password), "s3cret");
  EXPECT_TRUE(back->isEqual(record));
  ZSmartPtr<ZObject> copy;
  back->copy(copy);
  EXPECT_TRUE(copy->isEqual(back));
  // Changing one side after the copy proves two things: the copy has its own password, and isEqual
  // takes the password into account.
  vnc->setPlainPassword(str("changed"));
  EXPECT_FALSE(copy->isEqual(back));
  // The description must give away neither the password nor the user name, so it is searched for
  // the current value of both.
  ZSmartPtr<ZString> description;
  back->description(description);
  EXPECT_EQ(text(description).find("changed"), std::string::npos);
  EXPECT_EQ(text(description).find("bob"), std::string::npos);
}

// A record made from stored settings reads its secrets on first use; a
// password set before that read must not be replaced by the stored one.
TEST(RFBSettingsTest, PasswordSetBeforeTheFirstReadIsKept) {
  using Set = void (*)(RFBSettings*, ZString*);
  struct Case {
    int32_t securityType;
    const char* key;
    Set set;
  } cases[] = {
      {2, "vncPassword", [](RFBSettings* r, ZString* pw) { r->setVncPassword(pw); }},
      {259, "plain.password", [](RFBSettings* r, ZString* pw) { r->setPlainPassword(pw); }},
  };
  for (const Case& c : cases) {
    FileKeychain keychain;
    ZSmartPtr<RFBSettings> record = newVNC(keychain.get());
    record->setSecurityType(c.securityType);
    // The user name goes in by key, so that the setter under test is the only call that touches
    // the password.
    EXPECT_EQ(record->setObjectForKey(str("bob"), "plain.username"), kZResultOK);
    c.set(record, str("old"));
    ZSmartPtr<ZMutableDictionary> persistent;
    ZSmartPtr<RFBServerSettings> start = reloaded(record, keychain, persistent);
    // Nothing may ask the reloaded record for a secret before this line. An earlier read would
    // already have fetched "old" from the keychain, and the case would no longer test the order it
    // is meant for.
    c.set(zCast<RFBSettings>(start.get()), str("new"));
    EXPECT_EQ(valueOf(start, c.key), "new") << c.key;
    // Saving again has to replace the item in the keychain. Without this second round, a new
    // password that lives only in memory would go unnoticed.
    ZSmartPtr<RFBServerSettings> next = reloaded(start, keychain, persistent);
    EXPECT_EQ(valueOf(next, c.key), "new") << c.key << ", after saving";
  }
}

// Several parameters can compete, and the table fixes which one wins: "urlPort" goes before
// "port", and a VNC password goes before an Apple login, whose user name is then not taken over.
// For the other logins the user name decides: a user without a password still selects the type,
// while a password without a user leaves it at -1.
TEST(RFBSettingsTest, URLParametersBecomeKeys) {
  struct Case {
    const char* name;
    // The values are objects and not text, because a port may come in as a string, a number or a
    // boolean, and each kind is converted in its own way.
    std::vector<std::pair<const char*, ZSmartPtr<ZObject>>> parameters;
    std::vector<std::pair<const char*, const char*>> expected;
  };
  std::vector<Case> cases = {
      {"urlPort text wins",
       {{"urlPort", str("5901")}, {"port", number(5902)}},
       {{"port", "5901"}}},
      {"port number", {{"port", number(5902)}}, {{"port", "5902"}}},
      {"port of another kind", {{"port", boolean(true)}}, {{"port", "1"}}},
      // Cut to 32 bits it would be 5900, a valid port.
      {"port past 32 bits is kept whole",
       {{"port", str("4294973196")}},
       {{"port", "4294973196"}}},
      {"VNC password wins",
       {{"vncPassword", str("v")}, {"appleUsername", str("a")}},
       {{"securityType", "2"}, {"vncPassword", "v"}, {"apple.username", "(null)"}}},
      {"Apple login",
       {{"appleUsername", str("a")}, {"applePassword", str("ap")}},
       {{"securityType", "30"}, {"apple.username", "a"}, {"apple.password", "ap"}}},
      {"MS logon",
       {{"ultraUsername", str("u")}},
       {{"securityType", "113"}, {"ultra.username", "u"}, {"ultra.password", "(null)"}}},
      {"Unix login",
       {{"unixUsername", str("x")}, {"unixPassword", str("xp")}},
       {{"securityType", "259"}, {"plain.username", "x"}, {"plain.password", "xp"}}},
      {"password without user", {{"applePassword", str("ap")}}, {{"securityType", "-1"}}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBSettings> record = newVNC();
    ZSmartPtr<ZMutableDictionary> parameters;
    ZMutableDictionary::createEmpty(parameters);
    for (const auto& [k, v] : c.parameters) parameters->setObjectForKey(v, str(k));
    record->applyProperties(parameters);
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(valueOf(record, key), value) << c.name << ": " << key;
  }
}

// The cases sit at the edges of 1...65535: 0 is just below and 65536 just above. Port 0 appears
// twice, because a record that connects through the cloud agent gets the same port check as a
// direct one.
TEST(RFBSettingsTest, ValidationChecksThePortForEveryRecord) {
  struct Case {
    int port;
    bool cloud;
    bool error;
  } cases[] = {{0, false, true}, {0, true, true}, {65536, false, true}, {5900, false, false}};
  for (const Case& c : cases) {
    ZSmartPtr<RFBSettings> record = newVNC();
    record->setPort(c.port);
    if (c.cloud) {
      record->setAgentMachineUID(str("m"));
      record->setUseAgentKind(str("agent.useCloud"));
    }
    // The error is searched for in the whole list, not compared with it, so other errors that the
    // record may report do not disturb the case.
    EXPECT_EQ(errorsOf(record).find("port:errorServerPort") != std::string::npos, c.error)
        << c.port;
  }
  // A link's port past 32 bits, which cut would read as 5900.
  ZSmartPtr<RFBSettings> record = newVNC();
  // setPort takes 32 bits, so a port this large has to enter through the link parameters, which
  // keep it whole until validation sees it.
  ZSmartPtr<ZMutableDictionary> parameters;
  ZMutableDictionary::createEmpty(parameters);
  parameters->setObjectForKey(str("4294973196"), str("port"));
  record->applyProperties(parameters);
  EXPECT_NE(errorsOf(record).find("port:errorServerPort"), std::string::npos);
}

TEST(RFBSettingsTest, FieldDescriptionsAndDisplays) {
  ZSmartPtr<RFBSettings> record = newVNC();
  ZSmartPtr<ZDictionary> d;
  record->fieldDescriptionForKey(d, str("generic.preferredBpp"));
  ZSmartPtr<ZArray> values;
  d->arrayForKey(values, str("values"));
  EXPECT_EQ(joined(values), "8|16|32");
  // For an Apple server the choice of 8 bits goes away. The titles are a separate list matched to
  // the values by position, so they have to shrink along with it, which the count of 2 checks.
  record->setServerType(str("apple"));
  record->fieldDescriptionForKey(d, str("generic.preferredBpp"));
  d->arrayForKey(values, str("values"));
  EXPECT_EQ(joined(values), "16|32");
  ZSmartPtr<ZArray> bppTitles;
  d->arrayForKey(bppTitles, str("friendlyValues"));
  ASSERT_TRUE(bppTitles);
  EXPECT_EQ(bppTitles->count(), 2u);
  record->fieldDescriptionForKey(d, str("plain.password"));
  EXPECT_EQ(stored(d, "type"), "password");
  EXPECT_EQ(stored(d, "promptValue"), "password");
  record->fieldDescriptionForKey(d, str("securityType"));
  d->arrayForKey(values, str("values"));
  EXPECT_EQ(joined(values), "-1|1|2|113|30|259");
  record->fieldDescriptionForKey(d, str("port"));
  EXPECT_EQ(stored(d, "promptValue"), "promptPort");
  // A key without a description must clear the output: d still holds the description of "port" at
  // this point, and a caller that reuses the pointer would otherwise show the wrong field.
  record->fieldDescriptionForKey(d, str("needStoreAuth"));
  EXPECT_FALSE(d);

  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  list->addObject(dict({{"displayId", number(0)}, {"width", number(2560)}, {"height", number(1440)}}));
  // The height is left out on purpose and reads as 0. The id 5 shows that titles count by position
  // and not by id: this entry is "Display 1", while the values offered for the active display
  // remain the ids 0 and 5.
  list->addObject(dict({{"displayId", number(5)}, {"width", number(1280)}}));
  record->setDisplayList(list);
  ZSmartPtr<ZArray> titles;
  record->displayTitles(titles);
  EXPECT_EQ(joined(titles), "Combined: 2560x1440|Display 1: 1280x0");
  // Two entries are one real display plus the combined one, so this does not yet count as several.
  EXPECT_FALSE(record->hasMultipleDisplays());
  record->fieldDescriptionForKey(d, str("apple.activeDisplayID"));
  ZSmartPtr<ZArray> friendly;
  d->arrayForKey(friendly, str("friendlyValues"));
  EXPECT_EQ(joined(friendly), "Combined (2560x1440)|Display 1 (1280x0)");
  d->arrayForKey(values, str("values"));
  EXPECT_EQ(joined(values), "0|5");
  // More than two entries are several displays.
  list->addObject(dict({{"displayId", number(6)}, {"width", number(800)}}));
  // The list is handed over again after it has grown, so the check does not depend on whether the
  // record kept the array itself.
  record->setDisplayList(list);
  EXPECT_TRUE(record->hasMultipleDisplays());
}

// An empty password counts as none, the same as one that was not set. The age question needs both
// facts: the server must be known as an Apple one and must not be marked as 10.4, so an "auto"
// server is not newer, whatever its mark.
TEST(RFBSettingsTest, PasswordAndServerAgeQuestions) {
  ZSmartPtr<RFBSettings> record = newVNC();
  EXPECT_FALSE(record->hasVncPassword());
  record->setVncPassword(str(""));
  EXPECT_FALSE(record->hasVncPassword());
  record->setVncPassword(str("p"));
  EXPECT_TRUE(record->hasVncPassword());

  struct Case {
    const char* serverType;
    bool server10_4;
    bool newer;
  } cases[] = {{"auto", false, false}, {"auto", true, false}, {"apple", false, true},
               {"apple", true, false}};
  for (const Case& c : cases) {
    ZSmartPtr<RFBSettings> r = newVNC();
    r->setServerType(str(c.serverType));
    r->setAppleServer10_4(c.server10_4);
    EXPECT_EQ(r->isAppleServerNewerThan10_4(), c.newer) << c.serverType << c.server10_4;
  }
}

// Only the host and port of the URL count: an unknown scheme is accepted, and a missing port reads
// as 5900. The failing bodies each break at another step: a URL that is not a string, a root that
// is not a dictionary, text that does not parse as a URL, and XML that is cut short.
TEST(RFBSettingsTest, RecordFromAURLPropertyList) {
  auto plist = [](const char* body) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">") +
                      body + "</plist>";
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, xml.data(), xml.size());
    return data;
  };
  struct Case {
    const char* body;
    bool ok;
    const char* address;
    int port;
  } cases[] = {
      {"<dict><key>URL</key><string>vnc://mac.example:5905</string></dict>", true,
       "mac.example", 5905},
      {"<dict><key>URL</key><string>anything://mac.example</string></dict>", true, "mac.example",
       5900},
      {"<dict><key>URL</key><integer>3</integer></dict>", false, nullptr, 0},
      {"<array><string>vnc://x</string></array>", false, nullptr, 0},
      {"<dict><key>URL</key><string>not a url</string></dict>", false, nullptr, 0},
      {"<dict><key>URL", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that it starts as null each time. Failure leaves the output
    // untouched, and a record left from an earlier case would make the null check fail.
    ZSmartPtr<RFBServerSettings> record;
    ZResult result = RFBSettings::createFromURLPropertyList(str("n"), plist(c.body), nullptr, record);
    EXPECT_EQ(result.succeeded(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_FALSE(record) << c.body;
      // There is no record to question after a failure, so the remaining checks must be skipped.
      continue;
    }
    ASSERT_TRUE(zCast<RFBSettings>(record.get()));
    EXPECT_EQ(valueOf(record, "address"), c.address);
    EXPECT_EQ(record->port(), c.port);
  }
}

}  // namespace

namespace {

// What the VNC handshake records goes into the record through its
// MRFBClientSettings side.
TEST(RFBSettingsTest, RecordsWhatTheHandshakeFound) {
  ZSmartPtr<RFBSettings> record = newVNC();
  // The cast starts from the ZObject side and asks the object for the interface by name, the way
  // code that holds only a plain object would get at it.
  MRFBClientSettings* found = zCast<MRFBClientSettings>(static_cast<ZObject*>(record.get()));
  ASSERT_TRUE(found);
  found->setServerType("apple");
  found->setHostOS("macosx");
  EXPECT_TRUE(found->isAppleServer());
  EXPECT_EQ(valueOf(record, "hostOS"), "macosx");
  // The handshake uses the short name, and the setter translates it to the stored form
  // "serverType.auto". The record then no longer counts as an Apple server.
  found->setServerType("auto");
  EXPECT_EQ(valueOf(record, "serverType"), "serverType.auto");
  EXPECT_FALSE(found->isAppleServer());
  // The negative number is there to check that the sign survives storing. What the server supports
  // is kept as plain numbers, without the [number, enabled] pairs of the preferred list.
  const int32_t encodings[] = {16, 7, -239};
  found->setSupportedEncodings(encodings, 3);
  // The name hides the helper stored() for the rest of this test.
  ZSmartPtr<ZArray> stored;
  record->supportedEncodings(stored);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->count(), 3u);
  EXPECT_EQ(zCast<ZNumber>(stored->objectAtIndexUnretained(2))->intValue(), -239);
  found->setAppleServer10_4(true);
  EXPECT_TRUE(record->isAppleServer10_4());
}

}  // namespace

namespace {

// Lists that hold numbers or pairs survive a copy of the record (each
// connection works on a copy); only the category list holds strings.
TEST(RFBSettingsTest, CopyKeepsListsOfNumbersAndPairs) {
  ZSmartPtr<RFBSettings> record = newVNC();
  record->setPreferredEncodings(pairs({{str("ZRLE"), true}, {str("Tight"), false}}));
  const int32_t encodings[] = {16, 7};
  static_cast<MRFBClientSettings*>(record.get())->setSupportedEncodings(encodings, 2);
  ZSmartPtr<ZObject> copied;
  record->copy(copied);
  auto* copy = zCast<RFBSettings>(copied.get());
  ASSERT_TRUE(copy);
  ZSmartPtr<ZArray> list;
  // The accessor gives names, although the copy holds numbers inside pairs. Getting "ZRLE" back
  // therefore shows that the nested pairs came through the copy intact.
  copy->preferredEncodings(list);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  auto* first = zCast<ZArray>(list->objectAtIndexUnretained(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(text(first->objectAtIndexUnretained(0)), "ZRLE");
  copy->supportedEncodings(list);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), 2u);
}

}  // namespace

namespace {

// An accepted certificate belongs to the record's host and port: another
// address or port of the same record finds none, and the choice survives
// the stored form (and a copy, which each connection works on).
TEST(RFBSettingsTest, AcceptedCertificateIsKeptPerHostAndPort) {
  ZSmartPtr<RFBSettings> record = newVNC();
  record->setAddress(str("vnc.test"));
  record->setPort(5901);
  ZSmartPtr<ZString> found;
  record->acceptedCertificate(found);
  EXPECT_FALSE(found);
  // Filed under "vnc.test:5901", built from the address and port the record has at this moment, so
  // both must be set before this call.
  record->setAcceptedCertificate(str("aa:bb"));

  struct Case {
    const char* address;
    int32_t port;
    const char* expected;  // null: none
  } cases[] = {
      {"vnc.test", 5901, "aa:bb"},
      {"vnc.test", 5902, nullptr},
      {"other.test", 5901, nullptr},
  };
  ZSmartPtr<ZMutableDictionary> stored;
  record->persistentDictionary(stored);
  ASSERT_TRUE(stored);
  // The matching case comes first for a reason: it leaves "aa:bb" in found, so the two cases after
  // it also prove that a miss sets the output back to null.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
    ZSmartPtr<RFBServerSettings> back;
    RFBServerSettings::createWithDictionary(back, stored, nullptr, true);
    auto* vnc = zCast<RFBSettings>(back.get());
    ASSERT_TRUE(vnc);
    // The stored form is the same for all cases; only the address and port differ when the
    // question is asked. The entry is not moved or dropped by changing them, it is just not found.
    vnc->setAddress(str(c.address));
    vnc->setPort(c.port);
    ZSmartPtr<ZObject> copied;
    vnc->copy(copied);
    auto* copy = zCast<RFBSettings>(copied.get());
    ASSERT_TRUE(copy);
    copy->acceptedCertificate(found);
    if (c.expected)
      EXPECT_EQ(text(found), c.expected);
    else
      EXPECT_FALSE(found) << text(found);
  }

  // A second host's certificate joins the first; forgetting one keeps the
  // other.
  record->setPort(5902);
  record->setAcceptedCertificate(str("cc:dd"));
  record->setAcceptedCertificate(nullptr);
  record->acceptedCertificate(found);
  EXPECT_FALSE(found);
  record->setPort(5901);
  record->acceptedCertificate(found);
  EXPECT_EQ(text(found), "aa:bb");
  // Clearing refused credentials keeps the decision on the certificate.
  record->clearAuthInfo();
  record->acceptedCertificate(found);
  EXPECT_EQ(text(found), "aa:bb");
}

}  // namespace
