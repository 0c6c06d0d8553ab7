/*
 * Checks a computer's connection record: how one is created, the defaults it fills in, how it is
 * imported, compared, validated, described and displayed, and where its secrets go. The tests
 * share no records; each builds its own through the factory functions and reads results back by
 * key. The secrets tests follow one path: write a secret, save it to the keychain, build a second
 * record from the persistent dictionary, hand it a keychain, then read. That order matters, since
 * the persistent dictionary carries no secrets and the second record loads them on first use, so
 * its keychain must be set before that.
 */
#include "settings/RFBServerSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZPropertyList.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVKeyStrings.h"
#include "settings/HVServerInfo.h"
#include "settings/RFBSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// Null arguments are passed on as null, not as empty strings, so a test can ask for a record that
// has no name or address at all. The temporaries made by str() live until the end of the whole
// call expression, which is why the raw pointers taken from them with get() are still valid inside
// createForConnectionType.
ZSmartPtr<RFBServerSettings> makeRecord(const char* type, const char* name = nullptr,
                                        const char* address = nullptr,
                                        ZKeychain* keychain = nullptr) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, type ? str(type).get() : nullptr,
                                             name ? str(name).get() : nullptr,
                                             address ? str(address).get() : nullptr, keychain);
  return record;
}

// The suffix is asked for at run time, so the addresses expected below follow whatever
// hvCloudHostSuffix gives and hold no second copy of it.
std::string cloudSuffix() {
  ZSmartPtr<ZString> suffix;
  hvCloudHostSuffix(suffix);
  return text(suffix);
}

// The key list is compared as one sorted string, so a default added to or dropped from new records
// fails here and has to be entered at its alphabetical place. Name and address were passed as null
// and must leave no key behind, not an empty value.
TEST(RFBServerSettingsTest, NewRecordHoldsExactlyTheCommonDefaults) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC");
  ZSmartPtr<ZMutableDictionary> d;
  record->dictionary(d);
  EXPECT_EQ(sortedKeys(d),
            "agent.useAgentKind,alwaysShowCursor,connectionType,droid.keyboardType,"
            "hideLocalCursor,hostOS,privacy.storeThumbnail,serverKeyboardLayout,serverUid");
  // regex_match has to cover the whole string, so lower-case digits, braces or trailing characters
  // around the 8-4-4-4-12 groups would fail as well.
  EXPECT_TRUE(std::regex_match(stored(d, "serverUid"),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                          "[0-9A-F]{12}")));
  EXPECT_EQ(stored(d, "hostOS"), "other");
  EXPECT_EQ(stored(d, "agent.useAgentKind"), "agent.useAgentNone");
  EXPECT_TRUE(record->storesThumbnail());
  record->setStoresThumbnail(false);
  EXPECT_FALSE(record->storesThumbnail());
  // Two records made the same way must get different ids. The keychain tests below file a record's
  // secrets under its serverUid, so two computers with one id would share, and overwrite, a single
  // item.
  ZSmartPtr<ZString> other, mine;
  makeRecord("connectionTypeVNC")->serverUid(other);
  record->serverUid(mine);
  EXPECT_FALSE(ZString::equalStrings(mine, other));
}

// The connection type alone decides the class of the record. The plain cases compare className()
// and do not cast, because a cast to the base class would also succeed for a record that had
// wrongly been given an attachment.
TEST(RFBServerSettingsTest, FactoryPicksTheAttachmentThatAcceptsTheType) {
  ZSmartPtr<RFBServerSettings> test = makeRecord("connectionTypeTest", "n", "h");
  EXPECT_TRUE(zCast<TestAttachmentSettings>(test.get()));
  EXPECT_EQ(test->port(), 4242);  // the attachment's default, not stored
  EXPECT_EQ(valueOf(test, "test.port"), "4242");
  for (const char* type : {"connectionTypeSSH", "connectionTypeUnknown"}) {
    ZSmartPtr<RFBServerSettings> plain = makeRecord(type);
    EXPECT_STREQ(plain->className(), "RFBServerSettings") << type;
  }

  // No type: a plain record that takes the VNC default.
  ZSmartPtr<ZMutableDictionary> d;
  // The stored settings and the overrides both hold a name, and the override wins: "old" becomes
  // "new". The stored serverUid must come through unchanged; a freshly generated one would cut the
  // record off from the secrets kept under the old id. No secret key is present, so
  // secretsChanged() stays false.
  ZMutableDictionary::createEmpty(d);
  d->setObjectForKey(str("KEEP-UID"), str("serverUid"));
  d->setObjectForKey(str("old"), str("name"));
  ZSmartPtr<ZMutableDictionary> overrides;
  ZMutableDictionary::createEmpty(overrides);
  overrides->setObjectForKey(str("new"), str("name"));
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, d, overrides, false);
  EXPECT_STREQ(record->className(), "RFBServerSettings");
  EXPECT_EQ(valueOf(record, "connectionType"), "connectionTypeVNC");
  EXPECT_EQ(valueOf(record, "serverUid"), "KEEP-UID");
  EXPECT_EQ(valueOf(record, "name"), "new");
  EXPECT_FALSE(record->secretsChanged());

  // The same dictionary, now with a type and a tunnel password. The type switches the result to
  // the attachment class, and a secret that arrives inside the settings counts as a change, so
  // that it can be moved to the keychain by a later save.
  d->setObjectForKey(str("connectionTypeTest"), str("connectionType"));
  d->setObjectForKey(str("pw"), str("ssh.tunnelPassword"));
  RFBServerSettings::createWithDictionary(record, d, nullptr, false);
  EXPECT_TRUE(zCast<TestAttachmentSettings>(record.get()));
  EXPECT_TRUE(record->secretsChanged());
}

// A stored port beyond 32 bits (from a synced or imported record) is no
// port: cut to 32 bits, 2^32 + 443 would connect to 443.
TEST(RFBServerSettingsTest, PortsBeyond32BitsAreNoPort) {
  // Each connection type keeps its port under a key of its own, so the range rule is checked once
  // for each of the three keys.
  const struct {
    const char* type;
    const char* key;
  } cases[] = {
      {"connectionTypeVNC", "port"},
      {"connectionTypeRDP", "rdp.port"},
      {"connectionTypeHVP", "hvp.port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ZSmartPtr<RFBServerSettings> record = newRecord(c.type);
    ASSERT_TRUE(record);
    // All three numbers have 443 in their low 32 bits: 443 itself, 4294967739 and -4294966853.
    // Only the first fits into 32 bits, so the other two must read as -1. The negative one shows
    // that the check works at both ends of the range.
    for (const auto& [stored, port] : {std::pair<int64_t, int32_t>{443, 443},
                                       {(int64_t(1) << 32) + 443, -1},
                                       {-(int64_t(1) << 32) + 443, -1}}) {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithLongLong(number, stored);
      // Storing the oversized number still succeeds. It is port() that refuses it when the value
      // is read, so code that takes the number straight from the dictionary does not get this
      // check.
      EXPECT_EQ(record->setObjectForKey(number, str(c.key)), kZResultOK);
      EXPECT_EQ(record->port(), port) << stored;
    }
  }
}

// Removing hostOS reports success, yet the key reads "other" straight afterwards: a write that
// leaves a default missing fills it in again. Callers therefore cannot use null to make such a key
// absent.
TEST(RFBServerSettingsTest, DefaultsAreFilledAgainAfterEveryRecordWrite) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC");
  EXPECT_EQ(record->setObjectForKey(nullptr, "hostOS"), kZResultOK);
  EXPECT_EQ(valueOf(record, "hostOS"), "other");

  struct Case {
    const char* stored;
    const char* after;
  } cases[] = {
      {"droid.keyboardType.softwareAutoCompletion", "droid.keyboardType.auto"},
      {"droid.keyboardType.softwareNoAutoCompletion", "droid.keyboardType.auto"},
      {"droid.keyboardType.hardware", "droid.keyboardType.hardware"},
  };
  // The write to the unrelated key "notes" belongs to the check: it makes sure the keyboard type
  // has been through a record write before it is read. The two software completion variants come
  // out as auto, while hardware, which is still a valid choice, is left alone.
  for (const Case& c : cases) {
    record->setDroidKeyboardType(str(c.stored));
    EXPECT_EQ(record->setObjectForKey(str("x"), "notes"), kZResultOK);
    EXPECT_EQ(valueOf(record, "droid.keyboardType"), c.after) << c.stored;
  }
}

// The machine id has no storage of its own. Writing "M1" sets the address to "M1" plus the cloud
// suffix, and reading the id takes that suffix off again, which is why the dictionary itself holds
// no agent.machineUID. Any change to the address therefore changes the id too.
TEST(RFBServerSettingsTest, MachineIDIsDerivedFromTheAddress) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeHVP");
  EXPECT_EQ(record->setObjectForKey(str("M1"), "agent.machineUID"), kZResultOK);
  EXPECT_EQ(valueOf(record, "address"), "M1" + cloudSuffix());
  EXPECT_EQ(valueOf(record, "agent.machineUID"), "M1");
  ZSmartPtr<ZMutableDictionary> d;
  record->dictionary(d);
  EXPECT_EQ(stored(d, "agent.machineUID"), "(null)");

  // Neither address ends in the cloud suffix, so neither yields an id. The second one contains the
  // suffix in the middle, which shows that the match is made at the end of the address and not
  // anywhere in it. Clearing the id afterwards leaves an empty address, not a missing one.
  record->setAddress(str("192.168.1.4"));
  EXPECT_EQ(valueOf(record, "agent.machineUID"), "(null)");
  record->setAddress(str("x" + cloudSuffix() + ".example.org"));
  EXPECT_EQ(valueOf(record, "agent.machineUID"), "(null)");
  EXPECT_EQ(record->setObjectForKey(nullptr, "agent.machineUID"), kZResultOK);
  EXPECT_EQ(valueOf(record, "address"), "");
}

// With nothing stored the result is an empty list and not null, so callers can count it without a
// check. The single value under categoryUID is used only as long as no list has been set.
TEST(RFBServerSettingsTest, CategoriesFallBackToTheOlderKeyAndMergeInOrder) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC");
  ZSmartPtr<ZArray> list;
  record->categories(list);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), 0u);

  EXPECT_EQ(record->setObjectForKey(str("C"), "categoryUID"), kZResultOK);
  record->categories(list);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(text(list->objectAtIndexUnretained(0)), "C");

  // Once the list holds B, the older value C no longer shows. Adding A, B, A then keeps B in
  // front, skips it the second time and appends A once, so the result is B, A: existing entries
  // keep their place and duplicates are dropped.
  ZSmartPtr<ZArray> b;
  ZArray::arrayWithObject(b, str("B"));
  record->setCategories(b);
  ZSmartPtr<ZMutableArray> add;
  ZMutableArray::create(add);
  for (const char* id : {"A", "B", "A"}) add->addObject(str(id));
  record->addCategories(add);
  record->categories(list);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(text(list->objectAtIndexUnretained(0)), "B");
  EXPECT_EQ(text(list->objectAtIndexUnretained(1)), "A");
}

// A hardware address belongs to one machine, so it must go when the record starts to point at
// another. Setting the same address again is no change and must keep it, or merely saving an
// unchanged form would lose it.
TEST(RFBServerSettingsTest, ChangingTheHostForgetsTheWakeOnLANAddress) {
  ZSmartPtr<ZData> mac;
  // The length is given explicitly because the first byte is zero; treated as a C string, these
  // six bytes would be empty.
  ZData::dataWithBytes(mac, "\x00\x11\x22\x33\x44\x55", 6);
  ZSmartPtr<ZData> now;

  ZSmartPtr<RFBServerSettings> direct = makeRecord("connectionTypeVNC", "n", "host-a");
  direct->setMacAddress(mac);
  direct->setAddress(str("host-a"));
  direct->macAddress(now);
  EXPECT_TRUE(now) << "the same address keeps it";
  direct->setAddress(str("host-b"));
  direct->macAddress(now);
  EXPECT_FALSE(now);

  // With a shared tunnel set by its UID, the stored hardware address goes with the tunnel host and
  // not with the target. Moving the record from host-a to host-b therefore keeps it, and only the
  // change from jump-a to jump-b drops it.
  ZSmartPtr<RFBServerSettings> tunnelled = makeRecord("connectionTypeVNC", "n", "host-a");
  EXPECT_EQ(tunnelled->setObjectForKey(str("T1"), "ssh.tunnelUID"), kZResultOK);
  tunnelled->setTunnelHost(str("jump-a"));
  tunnelled->setMacAddress(mac);
  tunnelled->setAddress(str("host-b"));
  tunnelled->macAddress(now);
  EXPECT_TRUE(now) << "a shared tunnel keeps its host's address";
  tunnelled->setTunnelHost(str("jump-b"));
  tunnelled->macAddress(now);
  EXPECT_FALSE(now);
}

// An RDP record accepts the write of "linux" and reports success, but hostOS() still answers
// "windows". The same write on a VNC record is returned as stored, so the rule sits in the
// connection type and not in the write.
TEST(RFBServerSettingsTest, RDPRecordsRunWindows) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeRDP");
  EXPECT_EQ(record->setObjectForKey(str("linux"), "hostOS"), kZResultOK);
  ZSmartPtr<ZString> os;
  record->hostOS(os);
  EXPECT_EQ(text(os), "windows");
  record = makeRecord("connectionTypeVNC");
  EXPECT_EQ(record->setObjectForKey(str("linux"), "hostOS"), kZResultOK);
  record->hostOS(os);
  EXPECT_EQ(text(os), "linux");
}

// The path stays in the record while password authentication is chosen; it is merely left out of
// the secondary settings. Switching to public key brings it back without setting it again, so
// trying the other method does not cost the user the key.
TEST(RFBServerSettingsTest, PrivateKeyIsStoredOnlyForPublicKeyTunnels) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC", "n", "h");
  EXPECT_EQ(record->setObjectForKey(str("/k"), "ssh.tunnelPrivateKeyPath"), kZResultOK);
  record->setTunnelAuthType(str("ssh.tunnelAuthType.passwordOrInteractive"));
  ZSmartPtr<ZMutableDictionary> secondary;
  record->secondarySettings(secondary);
  EXPECT_EQ(stored(secondary, "ssh.tunnelPrivateKeyPath"), "(null)");
  record->setTunnelAuthType(str("ssh.tunnelAuthType.publickey"));
  record->secondarySettings(secondary);
  EXPECT_EQ(stored(secondary, "ssh.tunnelPrivateKeyPath"), "/k");
}

TEST(RFBServerSettingsTest, ImportsOlderFlatProperties) {
  // The user name is what makes an older tunnel count. Alone it turns the tunnel on and brings
  // port 22 and password authentication with it; host and port without it are ignored altogether.
  // A port that is not a number, such as "abc", becomes 0. For the on/off options the text "1"
  // gives true while the text "true" gives false, and the older key itself is not kept.
  struct Case {
    std::vector<std::pair<const char*, const char*>> properties;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {{{"sshTunnelUsername", "bob"}},
       {{"ssh.useTunnel", "true"},
        {"ssh.tunnelPort", "22"},
        {"ssh.tunnelUsername", "bob"},
        {"ssh.tunnelAuthType", "ssh.tunnelAuthType.passwordOrInteractive"},
        {"ssh.tunnelHost", "(null)"}}},
      {{{"sshTunnelHost", "jump"}, {"sshTunnelPort", "2222"}},
       {{"ssh.useTunnel", "(null)"}, {"ssh.tunnelHost", "(null)"}, {"ssh.tunnelPort", "(null)"}}},
      {{{"sshTunnelUsername", "u"}, {"sshTunnelPort", "2222"}, {"sshTunnelHost", "jump"}},
       {{"ssh.tunnelPort", "2222"}, {"ssh.tunnelHost", "jump"}}},
      {{{"sshTunnelUsername", "u"}, {"sshTunnelPort", "abc"}}, {{"ssh.tunnelPort", "0"}}},
      {{{"showToolbar", "1"}, {"keepWIFI", "true"}},
       {{"kiosk.iOSShowToolbar", "true"}, {"kiosk.keepWIFI", "false"}, {"showToolbar", "(null)"}}},
      {{{"masterPassword", "m"}}, {{"kiosk.masterPassword", "m"}}},
  };
  // Each case starts from a fresh record, so values imported by one row cannot satisfy the
  // expectations of the next. Expected "(null)" entries matter as much as the others: they show
  // that a key was not created.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC", "n", "h");
    ZSmartPtr<ZMutableDictionary> p;
    ZMutableDictionary::createEmpty(p);
    for (auto& [k, v] : cases[i].properties) p->setObjectForKey(str(v), str(k));
    record->applyProperties(p);
    ZSmartPtr<ZMutableDictionary> d;
    record->dictionary(d);
    for (auto& [k, v] : cases[i].expected) EXPECT_EQ(stored(d, k), v) << "case " << i << " " << k;
  }

  // A number is stored as it is.
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC");
  ZSmartPtr<ZMutableDictionary> p;
  ZMutableDictionary::createEmpty(p);
  // The text rule for on/off options does not apply to numbers: 5 stays 5 and is not reduced to
  // true.
  p->setObjectForKey(number(5), str("autoReconnect"));
  record->applyProperties(p);
  EXPECT_EQ(record->intForKey("kiosk.autoReconnect"), 5);

  // The tunnel password is a secret change.
  ZMutableDictionary::createEmpty(p);
  // Unlike host and port, the tunnel password is imported even though this dictionary has no user
  // name. It also has to raise secretsChanged(), which is how a caller can tell that there is
  // something to save to the keychain.
  p->setObjectForKey(str("pw"), str("sshTunnelPassword"));
  record->applyProperties(p);
  EXPECT_TRUE(record->secretsChanged());
  EXPECT_EQ(valueOf(record, "ssh.tunnelPassword"), "pw");
}

// The copy uses the very same keychain object as the original, so both records read and write the
// same item. Comparison must cope with null and with an object of another class, and answers false
// for both.
TEST(RFBServerSettingsTest, CopiesAreEqualAndComparisonIgnoresLiveObjectsAndUnstoredSecrets) {
  FileKeychain keychain;
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h", keychain.get());
  ZSmartPtr<ZObject> copied;
  record->copy(copied);
  auto* copy = zCast<TestAttachmentSettings>(copied.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->keychain(), keychain.get());
  EXPECT_TRUE(record->isEqual(copy));
  EXPECT_FALSE(record->isEqual(nullptr));
  EXPECT_FALSE(record->isEqual(str("n")));

  // The scan result is set on the copy alone. It describes what was found on the network and is
  // not a setting, so the two records must still be equal.
  ZSmartPtr<HVServerInfo> info(new HVServerInfo);
  copy->setScannedServerInfo(info);
  EXPECT_TRUE(record->isEqual(copy));

  // Both records get the same tunnel settings first, so that the passwords are the only difference
  // in the comparisons that follow.
  for (RFBServerSettings* r : {static_cast<RFBServerSettings*>(copy), record.get()}) {
    r->setUseTunnel(true);
    r->setTunnelAuthType(str("ssh.tunnelAuthType.passwordOrInteractive"));
  }
  // The passwords "one" and "two" differ, but as long as neither record is to keep them they do
  // not count. With the keep flag set on both, the same two values make the records unequal.
  copy->setTunnelPassword(str("one"));
  record->setTunnelPassword(str("two"));
  EXPECT_TRUE(record->isEqual(copy)) << "not stored: not compared";
  copy->setTunnelNeedStoreAuth(true);
  record->setTunnelNeedStoreAuth(true);
  EXPECT_FALSE(record->isEqual(copy));

  // The name is changed before the passwords are made equal again, so the last comparison can fail
  // only because of the name. This shows that ordinary settings count and not just the secrets.
  EXPECT_EQ(copy->setObjectForKey(str("other"), "name"), kZResultOK);
  record->setTunnelPassword(str("one"));
  EXPECT_FALSE(record->isEqual(copy));
}

TEST(RFBServerSettingsTest, RoundTripsThroughAPropertyListFileWithoutItsSecrets) {
  // Only the temporary folder of this object is used here. The record is made without a keychain,
  // so its secrets exist in memory alone and have no way of reaching the record read back below.
  FileKeychain folder;
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "Office", "10.0.0.7");
  ZSmartPtr<ZMutableArray> categories;
  ZMutableArray::create(categories);
  categories->addObject(str("cat-1"));
  record->setCategories(categories);
  // The leading space and the trailing newline are there on purpose: a writer or parser that trims
  // text would change the notes, and the check at the end would show it.
  EXPECT_EQ(record->setObjectForKey(str(" spaced notes\n"), "notes"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(boolean(true), "ssh.useTunnel"), kZResultOK);
  record->setTunnelUsername(str("bob"));
  record->setTunnelPassword(str("tunnel-secret"));
  EXPECT_EQ(record->setObjectForKey(str("attachment-secret"), "test.password"), kZResultOK);
  EXPECT_EQ(record->setObjectForKey(number(5901), "test.port"), kZResultOK);

  // Both secret values contain the word "secret", so one search of the raw file covers the two of
  // them. The search looks at the bytes on disk and not at the dictionary, so it would also find a
  // secret added while writing.
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  std::string path = folder.path() + "/computer.plist";
  ASSERT_EQ(ZPropertyList::writeXMLToFile(persistent, str(path)), kZResultOK);
  std::string file;
  {
    FILE* in = fopen(path.c_str(), "rb");
    ASSERT_TRUE(in);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) file.append(buffer, n);
    fclose(in);
  }
  EXPECT_EQ(file.find("secret"), std::string::npos) << file;

  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, file.data(), file.size());
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromXMLData(parsed, data);
  ZSmartPtr<RFBServerSettings> back;
  RFBServerSettings::createWithDictionary(back, zCast<ZDictionary>(parsed.get()), nullptr, false);
  ASSERT_TRUE(zCast<TestAttachmentSettings>(back.get()));
  // Comparing the persistent dictionaries shows that nothing stored was lost or changed its type
  // on the way through the file. The records themselves still have to differ, because the original
  // has its two secrets and the one read back does not.
  ZSmartPtr<ZMutableDictionary> reread;
  back->persistentDictionary(reread);
  EXPECT_TRUE(reread->isEqual(persistent));
  // The secrets stayed behind, so the records differ in them alone.
  EXPECT_FALSE(back->isEqual(record));
  EXPECT_EQ(valueOf(back, "notes"), " spaced notes\n");
  EXPECT_EQ(back->port(), 5901);
  EXPECT_EQ(valueOf(back, "test.password"), "(null)");
}

TEST(RFBServerSettingsTest, StoredValuesOfTheWrongTypeKeepTheirDefaults) {
  // Five values have a type that does not fit their key: a number for hostOS and for name, text
  // for hideLocalCursor, categories and test.port. Text is not converted, so "yes" does not turn
  // the cursor option on. The notes are well formed and must survive beside the bad entries.
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  d->setObjectForKey(str("connectionTypeTest"), str("connectionType"));
  d->setObjectForKey(number(3), str("hostOS"));
  d->setObjectForKey(str("yes"), str("hideLocalCursor"));
  d->setObjectForKey(str("not an array"), str("categories"));
  d->setObjectForKey(str("4242"), str("test.port"));
  d->setObjectForKey(number(1), str("name"));
  d->setObjectForKey(str("kept"), str("notes"));
  // The capture starts before the record is created, so messages logged while the dictionary is
  // being read are counted too.
  ZLogCapture log;
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, d, nullptr, false);
  EXPECT_EQ(valueOf(record, "hostOS"), "other");
  EXPECT_FALSE(record->hideLocalCursor());
  EXPECT_EQ(valueOf(record, "hideLocalCursor"), "false");
  // A refused value leaves what a record without it would have: an empty list for the categories,
  // the attachment's default 4242 for the port, and null for the name, which has no default.
  ZSmartPtr<ZArray> list;
  record->categories(list);
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(record->port(), 4242);
  EXPECT_EQ(valueOf(record, "name"), "(null)");
  EXPECT_EQ(valueOf(record, "notes"), "kept");
  // One message is expected for each refused value, five in all. The count also covers test.port,
  // whose text has the same digits as the default and so cannot be told apart by reading the port
  // alone.
  int lines = 0;
  for (const std::string& line : log.lines())
    if (line.find("wrong type") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 5);
}

// Every secret value begins with "s3cret", so a single search covers all of them, including the
// one nested in the app's own settings under "password". The description must also contain the
// redaction mark; otherwise a description that left everything out would pass.
TEST(RFBServerSettingsTest, DescriptionNeverShowsASecret) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h");
  record->setTunnelPassword(str("s3cret-tunnel"));
  record->setTunnelPublicKeyPassphrase(str("s3cret-phrase"));
  EXPECT_EQ(record->setObjectForKey(str("s3cret-attachment"), "test.password"), kZResultOK);
  record->setCloudConnectToken(str("s3cret-token"));
  record->setCloudConnectTicket(str("s3cret-ticket"));
  EXPECT_EQ(record->setObjectForKey(str("s3cret-kiosk"), "kiosk.masterPassword"), kZResultOK);
  ZSmartPtr<ZMutableDictionary> app;
  ZMutableDictionary::createEmpty(app);
  app->setObjectForKey(str("s3cret-nested"), str("password"));
  record->setAppSpecificSettings(app);
  ZSmartPtr<ZString> description;
  record->description(description);
  std::string shown = text(description);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<REDACTED>"), std::string::npos);
  // The "0x" is optional because the printed form of a pointer differs between C libraries. The
  // description starts with the base class name although this record is of the attachment class.
  EXPECT_TRUE(std::regex_search(shown, std::regex("^RFBServerSettings (0x)?[0-9a-f]+: ")))
      << shown;
}

// The app's own settings may hold lists; secrets inside them are hidden
// too, and lists nested deeper than any record needs are left out.
TEST(RFBServerSettingsTest, DescriptionHidesSecretsInsideLists) {
  // Builds a list inside an expression, so that the nesting of each case can be read directly from
  // the table.
  auto list = [](std::initializer_list<ZObject*> items) {
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::create(a);
    for (ZObject* item : items) a->addObject(item);
    return a;
  };
  ZSmartPtr<ZMutableDictionary> login = dict({{"user", str("ann")}, {"password", str("s3cret")}});
  // The login sits inside 21 lists: the first one and the twenty that the loop wraps around it.
  // That is beyond the depth the description follows, so this case expects nothing to be shown and
  // checks only that the password does not leak.
  ZSmartPtr<ZMutableArray> deep = list({login.get()});
  for (int i = 0; i < 20; ++i) deep = list({deep.get()});
  struct Case {
    const char* what;
    ZSmartPtr<ZMutableDictionary> app;
    const char* kept;
  } cases[] = {
      {"a login in a list", dict({{"logins", list({login.get()})}}), "ann"},
      {"a list in a list", dict({{"x", list({list({login.get()}).get()})}}), "ann"},
      {"a list beside plain values",
       dict({{"a", dict({{"b", list({str("plain").get(), login.get()})}})}}), "plain"},
      {"lists nested too deep", dict({{"x", deep}}), nullptr},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h");
    record->setAppSpecificSettings(c.app);
    ZSmartPtr<ZString> description;
    record->description(description);
    const std::string shown = text(description);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << c.what << ": " << shown;
    // Looking for the harmless value as well makes sure that secrets are taken out one by one.
    // Dropping the whole list would hide the password too, but would lose "ann" or "plain".
    if (c.kept) EXPECT_NE(shown.find(c.kept), std::string::npos) << c.what << ": " << shown;
  }
}

TEST(RFBServerSettingsTest, ValidationReportsEachFindingInOrder) {
  // Joins the keys in the order in which validate() reports them, so the comparisons below check
  // the order as well as the set of findings. No findings give an empty string, which means
  // validate() must supply a list even then.
  auto keysOf = [](RFBServerSettings* record) {
    ZSmartPtr<ZMutableArray> errors;
    record->validate(errors);
    std::string keys;
    for (uint64_t i = 0; i < errors->count(); ++i) {
      auto* e = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(i));
      keys += (keys.empty() ? "" : ",") + text(e->key());
    }
    return keys;
  };
  EXPECT_EQ(keysOf(makeRecord("connectionTypeVNC")), "name,address");
  EXPECT_EQ(keysOf(makeRecord("connectionTypeVNC", "n", "h")), "");

  // For a cloud record the address carries the machine id, so emptying the address takes the id
  // away. The finding is then reported for agent.machineUID and not for address, because that is
  // the field such a computer is missing.
  ZSmartPtr<RFBServerSettings> cloud;
  RFBServerSettings::createCloudRecord(cloud, str("connectionTypeHVP"), str("M"), str("M"),
                                       nullptr);
  EXPECT_EQ(keysOf(cloud), "");
  cloud->setAddress(str(""));
  EXPECT_EQ(keysOf(cloud), "agent.machineUID");

  // The port is accepted from 1 to 65535: 0 and 65536 are reported, 65535 is not. The missing user
  // name is reported before the port. A null port gives no finding, as the tunnel then uses its
  // default.
  ZSmartPtr<RFBServerSettings> tunnel = makeRecord("connectionTypeVNC", "n", "h");
  tunnel->setUseTunnel(true);
  tunnel->setTunnelPort(number(0));
  EXPECT_EQ(keysOf(tunnel), "ssh.tunnelUsername,ssh.tunnelPort");
  tunnel->setTunnelUsername(str("u"));
  tunnel->setTunnelPort(number(65535));
  EXPECT_EQ(keysOf(tunnel), "");
  tunnel->setTunnelPort(number(65536));
  EXPECT_EQ(keysOf(tunnel), "ssh.tunnelPort");
  tunnel->setTunnelPort(nullptr);
  tunnel->setTunnelAuthType(str("ssh.tunnelAuthType.publickey"));
  // The path names a file that does not exist. The finding goes to the content key and not to the
  // path key that was set, so a form has to attach the message to the field for the key itself.
  EXPECT_EQ(tunnel->setObjectForKey(str("/nonexistent/key"), "ssh.tunnelPrivateKeyPath"),
            kZResultOK);
  EXPECT_EQ(keysOf(tunnel), "ssh.tunnelPrivateKeyPathContent");
}

// A record that does not use a tunnel gives no settings object, so callers have to check the
// result for null before they use it.
TEST(RFBServerSettingsTest, TunnelSettingsComeFromTheSSHKeys) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC", "n", "target");
  ZSmartPtr<SSHServerSettings> tunnel;
  record->createTunnelSettings(tunnel);
  EXPECT_FALSE(tunnel);

  FileKeychain folder;
  std::string keyPath = folder.path() + "/id_test";
  FILE* f = fopen(keyPath.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("KEY-BYTES", f);
  fclose(f);
  // No tunnel host and no tunnel port are set, so the settings fall back to the record's own
  // address, "target", and to port 22. The private key is given as a path, but the settings return
  // the contents of the file, "KEY-BYTES".
  record->setUseTunnel(true);
  record->setTunnelUsername(str("bob"));
  record->setTunnelAuthType(str("ssh.tunnelAuthType.publickey"));
  record->setTunnelPublicKeyPassphrase(str("phrase"));
  EXPECT_EQ(record->setObjectForKey(str(keyPath), "ssh.tunnelPrivateKeyPath"), kZResultOK);
  record->createTunnelSettings(tunnel);
  ASSERT_TRUE(tunnel);
  ZSmartPtr<ZString> s;
  tunnel->host(s);
  EXPECT_EQ(text(s), "target");
  EXPECT_EQ(tunnel->port(), 22);
  tunnel->passphrase(s);
  EXPECT_EQ(text(s), "phrase");
  ZSmartPtr<ZData> key;
  tunnel->privateKey(key);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->bytes()), key->length()), "KEY-BYTES");
}

TEST(RFBServerSettingsTest, ScannedServersGiveRecordsOfTheirConnectionType) {
  // One scanned computer offers two services. A record is made for one chosen connection, and its
  // name gets the protocol in brackets so that two records for the same box can be told apart.
  ZSmartPtr<HVServerInfo> info(new HVServerInfo);
  info->setName(str("Box"));
  info->setHost(str("box.local"));
  info->addHVPConnection(5500, false);
  info->addConnection(str("connectionTypeRDP"), 3389);
  ZSmartPtr<ZArray> connections;
  info->connections(connections);

  struct Case {
    const char* type;
    const char* name;
  } cases[] = {{"connectionTypeHVP", "Box (TEVO)"}, {"connectionTypeRDP", "Box (RDP)"}};
  for (const Case& c : cases) {
    // The index is looked up by type, so the test does not depend on the order in which the scan
    // keeps its connections. ZNotFound has to be ruled out before the index is used on the list.
    uint64_t index = info->indexOfConnectionType(str(c.type));
    ASSERT_NE(index, ZNotFound);
    auto* connection = zCast<HVServerInfoConnection>(connections->objectAtIndexUnretained(index));
    ZSmartPtr<RFBServerSettings> record;
    RFBServerSettings::createFromScannedServer(record, info, connection, true, nullptr);
    ASSERT_TRUE(record) << c.type;
    EXPECT_EQ(valueOf(record, "name"), c.name);
    EXPECT_EQ(valueOf(record, "address"), "box.local");
    // The record must hold the same scan object and not a copy, so the pointers are compared and
    // not the contents.
    ZSmartPtr<HVServerInfo> kept;
    record->scannedServerInfo(kept);
    EXPECT_EQ(kept.get(), info.get());
  }
  // The same HVP connection again, now with the fourth argument false; the record then gets UDP as
  // its stored protocol.
  uint64_t hvp = info->indexOfConnectionType(str("connectionTypeHVP"));
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createFromScannedServer(
      record, info, zCast<HVServerInfoConnection>(connections->objectAtIndexUnretained(hvp)),
      false, nullptr);
  EXPECT_EQ(valueOf(record, "hvp.protocol"), "hvp.protocol.udp");

  // A connection of a type no record exists for clears the output, although the variable still
  // held the record made just before. A missing connection is a different case: it does give a
  // record, with the type connectionTypeUnknown. Callers therefore need the null check only for
  // the first of the two.
  ZSmartPtr<HVServerInfoConnection> odd(new HVServerInfoConnection(str("telnet"), 23, 0, 0));
  RFBServerSettings::createFromScannedServer(record, info, odd, false, nullptr);
  EXPECT_FALSE(record);
  RFBServerSettings::createFromScannedServer(record, info, nullptr, false, nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(valueOf(record, "connectionType"), "connectionTypeUnknown");
}

// ---- Keychain secrets ----

TEST(RFBServerSettingsTest, SecretsGoToTheKeychainAndComeBackOnFirstUse) {
  // The tunnel password is kept only because its keep flag is set, whereas the attachment's
  // password needs no such flag here. Nothing is checked in the keychain until saveSecrets() has
  // run.
  FileKeychain keychain;
  ZSmartPtr<RFBServerSettings> record =
      makeRecord("connectionTypeTest", "n", "host.example", keychain.get());
  record->setUseTunnel(true);
  record->setTunnelAuthType(str("ssh.tunnelAuthType.passwordOrInteractive"));
  record->setTunnelPassword(str("tunnel-pw"));
  record->setTunnelNeedStoreAuth(true);
  EXPECT_EQ(record->setObjectForKey(str("attachment-pw"), "test.password"), kZResultOK);
  record->saveSecrets();

  // The item is found by the record's id as its service. Its label is built from the address, so a
  // person looking through the keychain can recognise the computer, and it has no account.
  ZSmartPtr<ZString> uid;
  record->serverUid(uid);
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, uid);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "label"), "Halvane Computer: host.example");
  EXPECT_EQ(stored(attributes, "account"), "(null)");

  // A record made from the stored settings, over a keychain opened anew.
  keychain.reopen();
  // The persistent dictionary has no passwords in it, so whatever the second record returns must
  // have come from the keychain.
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  ZSmartPtr<RFBServerSettings> back;
  RFBServerSettings::createWithDictionary(back, persistent, nullptr, false);
  // The keychain is attached after creation and before any secret is read. Attaching it does not
  // load anything yet; reading the first password loads the whole item, so the tunnel password is
  // then there too.
  back->setKeychain(keychain.get());
  EXPECT_FALSE(back->secretsLoaded());
  EXPECT_EQ(valueOf(back, "test.password"), "attachment-pw");
  EXPECT_TRUE(back->secretsLoaded());
  EXPECT_EQ(valueOf(back, "ssh.tunnelPassword"), "tunnel-pw");
  EXPECT_TRUE(back->isEqual(record));

  // Nothing left to keep: the item goes.
  EXPECT_EQ(back->setObjectForKey(nullptr, "test.password"), kZResultOK);
  back->setTunnelNeedStoreAuth(false);
  back->saveSecrets();
  keychain.get()->attributesForService(attributes, uid);
  EXPECT_FALSE(attributes);
}

// A record made from stored settings reads its secrets on first use. A
// secret written or cleared before that read is the user's newest value:
// the read must not put the stored one back, and saving keeps it.
TEST(RFBServerSettingsTest, SecretWrittenBeforeTheFirstReadIsKept) {
  using Edit = void (*)(RFBServerSettings*);
  // The authentication type goes with the secret under test: the tunnel password is used with
  // password authentication and the passphrase with public key. Clearing is a case of its own,
  // because a cleared value looks just like one that has not been loaded yet and could easily be
  // filled in again.
  struct Case {
    const char* what;
    const char* tunnelAuth;
    const char* key;
    Edit edit;
    const char* value;
  } cases[] = {
      {"attachment secret set", "ssh.tunnelAuthType.passwordOrInteractive", "test.password",
       [](RFBServerSettings* r) {
         EXPECT_EQ(r->setObjectForKey(str("new"), "test.password"), kZResultOK);
       },
       "new"},
      {"attachment secret cleared", "ssh.tunnelAuthType.passwordOrInteractive", "test.password",
       [](RFBServerSettings* r) {
         EXPECT_EQ(r->setObjectForKey(nullptr, "test.password"), kZResultOK);
       },
       "(null)"},
      {"tunnel password", "ssh.tunnelAuthType.passwordOrInteractive", "ssh.tunnelPassword",
       [](RFBServerSettings* r) { r->setTunnelPassword(str("new")); }, "new"},
      {"tunnel passphrase", "ssh.tunnelAuthType.publickey", "ssh.tunnelPublicKeyPassphrase",
       [](RFBServerSettings* r) { r->setTunnelPublicKeyPassphrase(str("new")); }, "new"},
  };
  for (const Case& c : cases) {
    FileKeychain keychain;
    ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h",
                                                     keychain.get());
    record->setUseTunnel(true);
    record->setTunnelAuthType(str(c.tunnelAuth));
    record->setTunnelNeedStoreAuth(true);
    // The value "old" is what the keychain holds when the edit is made, so a load that overwrote
    // the edit would show up as "old" in the checks below.
    EXPECT_EQ(record->setObjectForKey(str("old"), c.key), kZResultOK);
    ZSmartPtr<ZMutableDictionary> stored;
    ZSmartPtr<RFBServerSettings> start = reloaded(record, keychain, stored);
    c.edit(start);
    EXPECT_EQ(valueOf(start, c.key), c.value) << c.what;
    // The second reload starts again from stored data. It shows that the newer value reached the
    // keychain and did not merely win in the memory of the edited record.
    ZSmartPtr<RFBServerSettings> next = reloaded(start, keychain, stored);
    EXPECT_EQ(valueOf(next, c.key), c.value) << c.what << ", after saving";
  }
}

TEST(RFBServerSettingsTest, OlderItemIsReadAndRemovedWithTheItem) {
  // The older form of the item is filed under an account made of "server_" and the record's id,
  // and uses other key names: "testPassword" where the record has "test.password". The test writes
  // such an item by hand as a binary property list.
  FileKeychain keychain;
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", nullptr,
                                                   keychain.get());
  ZSmartPtr<ZString> uid, account;
  record->serverUid(uid);
  RFBServerSettings::legacyKeychainAccount(account, uid);
  EXPECT_EQ(text(account), "server_" + text(uid));
  ZSmartPtr<ZMutableDictionary> secrets;
  ZMutableDictionary::createEmpty(secrets);
  secrets->setObjectForKey(str("legacy-pw"), str("testPassword"));
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, secrets);
  ASSERT_EQ(keychain.get()->setDataForAccount(data, account), kZResultOK);

  // The record has no item of the newer form, so this read falls back to the older one. Removing
  // the keychain items must delete that one too; left in place, it would be found again by the
  // next record that has this id.
  EXPECT_EQ(valueOf(record, "test.password"), "legacy-pw");
  record->removeKeychainItems();
  ZSmartPtr<ZData> left;
  keychain.get()->dataForAccount(left, account);
  EXPECT_FALSE(left);

  // A record without an address gets an item without a label.
  EXPECT_EQ(record->setObjectForKey(str("pw"), "test.password"), kZResultOK);
  record->saveSecrets();
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, uid);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "label"), "(null)");
}

// The item exists but is not a property list. The read must neither fail nor invent a value; it
// gives null and logs one line.
TEST(RFBServerSettingsTest, UnreadableItemIsLoggedAndLoadsNothing) {
  FileKeychain keychain;
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h",
                                                   keychain.get());
  ZSmartPtr<ZString> uid;
  record->serverUid(uid);
  ZSmartPtr<ZData> junk;
  ZData::dataWithBytes(junk, "not a plist", 11);
  EXPECT_EQ(keychain.get()->setDataForService(uid, nullptr, junk), kZResultOK);
  // The capture starts after the junk has been stored and before the first read, so the one
  // expected line comes from the attempt to load.
  ZLogCapture log;
  EXPECT_EQ(valueOf(record, "test.password"), "(null)");
  int lines = 0;
  for (const std::string& line : log.lines())
    if (line.find("failed to decrypt data to plist for keychain uid") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
  // A failed load still counts as done. Later reads do not try the item again and so do not log
  // the same message each time.
  EXPECT_TRUE(record->secretsLoaded());
}

// Without a keychain there is nothing to load from, so the record counts as loaded and its secrets
// live only as long as it does. They are still kept out of the persistent dictionary: having no
// keychain must not make them go to disk.
TEST(RFBServerSettingsTest, RecordWithoutKeychainKeepsSecretsInMemory) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeTest", "n", "h");
  EXPECT_EQ(record->setObjectForKey(str("pw"), "test.password"), kZResultOK);
  EXPECT_EQ(valueOf(record, "test.password"), "pw");
  EXPECT_TRUE(record->secretsLoaded());
  record->saveSecrets();  // nothing to write to, nothing happens
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  EXPECT_EQ(stored(persistent, "test.password"), "(null)");
}

// With the keep flag unset, forgetting writes an explicit false and marks the secrets as changed.
// With the flag set, the same call leaves it alone. clearSecretsAndTunnelAuth() makes no such
// distinction and turns the flag off in any case.
TEST(RFBServerSettingsTest, UnstoredTunnelSecretsClearTheKeepFlag) {
  ZSmartPtr<RFBServerSettings> record = makeRecord("connectionTypeVNC", "n", "h");
  record->forgetUnstoredSecrets();
  EXPECT_EQ(valueOf(record, "ssh.tunnelNeedStoreAuth"), "false");
  EXPECT_TRUE(record->secretsChanged());
  record->setTunnelNeedStoreAuth(true);
  record->forgetUnstoredSecrets();
  EXPECT_TRUE(record->isTunnelNeedStoreAuth());
  record->clearSecretsAndTunnelAuth();
  EXPECT_FALSE(record->isTunnelNeedStoreAuth());
}

}  // namespace

namespace {

using namespace settingstest;

TEST(RFBServerSettingsEditorTest, DescribesEveryCommonKey) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, str("connectionTypeVNC"), str("n"), str("h"),
                                             nullptr);
  // Each row gives what the editor needs to draw one field: its kind, the hint shown while it is
  // empty, and for a choice the stored values with their readable names. The two lists run in
  // parallel, so a value added to one needs its name at the same place in the other. "(null)"
  // stands for an entry the description does not have.
  struct Case {
    const char* key;
    const char* type;
    const char* prompt;
    const char* values;
    const char* friendly;
  } cases[] = {
      {"address", "string", "promptAddress", "(null)", "(null)"},
      {"ssh.tunnelHost", "string", "Leave blank if the same", "(null)", "(null)"},
      {"ssh.tunnelPort", "int", "22", "(null)", "(null)"},
      {"agent.port", "int", "promptAgentPort", "(null)", "(null)"},
      {"hostOS", "select", "(null)", "other|macosx|windows|linux", "Auto|macOS|Windows|Linux"},
      {"ssh.tunnelUsername", "string", "Enter username", "(null)", "(null)"},
      {"ssh.tunnelPassword", "password", "Leave blank to ask for a password", "(null)", "(null)"},
      {"ssh.tunnelPrivateKeyPathContent", "privatekey", "Select private key file", "(null)",
       "(null)"},
      {"ssh.tunnelPublicKeyPassphrase", "password", "Leave blank to ask for key passphrase",
       "(null)", "(null)"},
      {"hideLocalCursor", "bool", "(null)", "(null)", "(null)"},
      {"clipboard.isAutoSyncEnabled", "bool", "(null)", "(null)", "(null)"},
      {"serverKeyboardLayout", "select", "(null)",
       "ar-AR|cs-CZ|da-DK|en-US|en-GB|en-IE|fi-FI|fr-FR|fr-CH|fr-CA|fr-BE|de-DE|de-CH|gr-EL|"
       "he-IL|hu-HU|it-IT|ko-KO|nb-NO|ru-RU|es-ES|sv-SE|tr-TR",
       "(null)"},
      {"droid.keyboardType", "select", "(null)",
       "droid.keyboardType.auto|droid.keyboardType.software|droid.keyboardType.hardware",
       "(null)"},
      {"ssh.tunnelAuthType", "select", "(null)",
       "ssh.tunnelAuthType.passwordOrInteractive|ssh.tunnelAuthType.publickey", "(null)"},
      {"kiosk.masterPassword", "password", "promptKioskMasterPassword", "(null)", "(null)"},
      {"kiosk.fitAndLockScreen", "bool", "(null)", "(null)", "(null)"},
      {"kiosk.autoReconnect", "bool", "(null)", "(null)", "(null)"},
      {"kiosk.magtekMode", "select", "(null)", "kiosk.magtekModeRaw|kiosk.magtekModeDiag",
       "Normal|Diagnostic"},
      {"kiosk.lineaBarcodeScanMode", "select", "(null)",
       "kiosk.lineaBarcodeScanSingleScan|kiosk.lineaBarcodeScanMultiScan|"
       "kiosk.lineaBarcodeScanMotionDetect|kiosk.lineaBarcodeScanSingleScanRelease|"
       "kiosk.lineaBarcodeScanModeNoDuplicates",
       "Single scan|Multi scan|Motion detect|Single scan release|Multi scan, no duplicates"},
      {"kiosk.lineaUSBChargeCurrent", "select", "(null)",
       "kiosk.lineaUSBChargeCurrent0_5A|kiosk.lineaUSBChargeCurrent1_0A|"
       "kiosk.lineaUSBChargeCurrent2_1A|kiosk.lineaUSBChargeCurrent2_4A",
       "0.5 A|1 A|2.1 A|2.4 A"},
      {"kiosk.magtekProtocolString", "string", "(null)", "(null)", "(null)"},
      {"displayOnInViewer", "bool", "(null)", "(null)", "(null)"},
      {"kHVAppSettingScrollInverted", "bool", "(null)", "(null)", "(null)"},
      {"kHVAppSettingCursorScale", "select", "(null)", "1|2|3", "1x|2x|3x"},
      {"kHVAppSettingMouseSensitivity", "range", "(null)", "(null)", "(null)"},
      {"agent.useAgentKind", "select", "(null)", "agent.useAgentNone|agent.useCloud", "No|Yes"},
      // HVCommonSettings' rows.
      {"categoryUID", "serverListCategory", "(null)", "(null)", "(null)"},
      {"categories", "serverListCategories", "(null)", "(null)", "(null)"},
      {"name", "string", "promptName", "(null)", "(null)"},
      {"privacy.storeThumbnail", "bool", "(null)", "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, str(c.key));
    ASSERT_TRUE(d) << c.key;
    EXPECT_EQ(stored(d, "type"), c.type) << c.key;
    EXPECT_EQ(stored(d, "promptValue"), c.prompt) << c.key;
    // An identifier of the key-label table shows as its label.
    if (std::string(c.prompt).rfind("prompt", 0) == 0) {
      // Prompts that begin with "prompt" are identifiers to be looked up, while the others are
      // already readable text. A result equal to the identifier would mean that the table has no
      // label for it and the user would see the raw name.
      ZSmartPtr<ZString> label;
      HVKeyStrings::labelForKey(label, c.prompt);
      EXPECT_NE(text(label), c.prompt);
    }
    ZSmartPtr<ZArray> values, friendly;
    d->arrayForKey(values, str("values"));
    d->arrayForKey(friendly, str("friendlyValues"));
    EXPECT_EQ(joined(values), c.values) << c.key;
    EXPECT_EQ(joined(friendly), c.friendly) << c.key;
  }

  // These keys are not meant to be edited as fields, or do not exist. The last one shows that the
  // "kiosk." prefix alone is not enough to get a description.
  for (const char* key : {"serverUid", "notes", "macAddress", "kiosk.noSuchOption"}) {
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, str(key));
    EXPECT_FALSE(d) << key;
  }
}

TEST(RFBServerSettingsEditorTest, SlidersAndScalesCarryTheirNumbers) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, str("connectionTypeVNC"), nullptr, nullptr,
                                             nullptr);
  // The limits are read as numbers, because the joined texts of the test above would not show
  // them. The two sliders share their lower limit but not the upper one.
  struct Case {
    const char* key;
    double minValue;
    double maxValue;
  } cases[] = {{"kHVAppSettingMouseSensitivity", 1.0, 3.0},
               {"kHVAppSettingMouseScrollSensitivity", 1.0, 5.0}};
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, str(c.key));
    ASSERT_TRUE(d) << c.key;
    ZSmartPtr<ZNumber> n;
    d->numberForKey(n, str("minValue"));
    ASSERT_TRUE(n) << c.key;
    EXPECT_EQ(n->doubleValue(), c.minValue);
    d->numberForKey(n, str("maxValue"));
    ASSERT_TRUE(n) << c.key;
    EXPECT_EQ(n->doubleValue(), c.maxValue);
  }
  // The viewer marks the menu item whose value equals the stored number.
  ZSmartPtr<ZDictionary> d;
  record->fieldDescriptionForKey(d, str("kHVAppSettingCursorScale"));
  ZSmartPtr<ZArray> values;
  d->arrayForKey(values, str("values"));
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->containsObject(number(2)));
}

// Each field the record validates, with a good and a bad value: the
// findings as "key:message", in the order the checks run.
TEST(RFBServerSettingsEditorTest, ValidatesEachDescribedField) {
  using Setup = void (*)(RFBServerSettings*);
  // Each setup starts from a complete record with the name "n" and the address "h", so a finding
  // can only come from what that setup changed.
  struct Case {
    const char* what;
    Setup setup;
    const char* findings;
  } cases[] = {
      {"complete record", [](RFBServerSettings*) {}, ""},
      {"empty name", [](RFBServerSettings* r) { r->setName(str("")); }, "name:errorServerName"},
      {"no name", [](RFBServerSettings* r) { r->setName(nullptr); }, "name:errorServerName"},
      {"empty address", [](RFBServerSettings* r) { r->setAddress(str("")); },
       "address:errorServerHost"},
      {"no name, no address",
       [](RFBServerSettings* r) {
         r->setName(nullptr);
         r->setAddress(nullptr);
       },
       "name:errorServerName,address:errorServerHost"},
      {"local agent without address",
       [](RFBServerSettings* r) {
         // A local agent is reached over the network like any other host, so it still needs an
         // address.
         r->setUseAgentKind(str("agent.useLocal"));
         r->setAddress(nullptr);
       },
       "address:errorServerHost"},
      {"cloud computer with a machine id",
       [](RFBServerSettings* r) {
         r->setUseAgentKind(str("agent.useCloud"));
         // Setting the machine id also replaces the address "h", since the id is kept in the
         // address.
         r->setAgentMachineUID(str("M1"));
       },
       ""},
      {"cloud computer without a machine id",
       [](RFBServerSettings* r) {
         // The address has to be emptied here, and the finding then names the machine id in place
         // of the address.
         r->setUseAgentKind(str("agent.useCloud"));
         r->setAddress(str(""));
       },
       "agent.machineUID:errorAgentMachineUID"},
      {"tunnel complete",
       [](RFBServerSettings* r) {
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
       },
       ""},
      {"tunnel without user",
       [](RFBServerSettings* r) { r->setUseTunnel(true); },
       "ssh.tunnelUsername:Enter SSH username."},
      {"tunnel on port 1",
       [](RFBServerSettings* r) {
         // Port 1 is the lowest that is accepted; together with the next two cases it fixes the
         // lower end of the range.
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
         r->setTunnelPort(number(1));
       },
       ""},
      {"tunnel on port 0",
       [](RFBServerSettings* r) {
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
         r->setTunnelPort(number(0));
       },
       "ssh.tunnelPort:Invalid SSH port specified"},
      {"tunnel on a negative port",
       [](RFBServerSettings* r) {
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
         r->setTunnelPort(number(-22));
       },
       "ssh.tunnelPort:Invalid SSH port specified"},
      {"tunnel by key without key",
       [](RFBServerSettings* r) {
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
         r->setTunnelAuthType(str("ssh.tunnelAuthType.publickey"));
       },
       "ssh.tunnelPrivateKeyPathContent:Import SSH private key."},
      {"tunnel by key with key",
       [](RFBServerSettings* r) {
         r->setUseTunnel(true);
         r->setTunnelUsername(str("u"));
         r->setTunnelAuthType(str("ssh.tunnelAuthType.publickey"));
         // The key is given as bytes and no path is set. Either source is enough for the check, so
         // an imported key does not need its file any more.
         ZSmartPtr<ZData> key;
         ZData::dataWithBytes(key, "KEY", 3);
         EXPECT_EQ(r->setObjectForKey(key, "ssh.tunnelPrivateKeyPathContent"), kZResultOK);
       },
       ""},
      {"tunnel turned off with bad values",
       [](RFBServerSettings* r) {
         // Port 0 would be reported for a tunnel in use. Switched off, the tunnel's fields are not
         // checked, so old values in them cannot stop the user from saving.
         r->setUseTunnel(false);
         r->setTunnelPort(number(0));
       },
       ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBServerSettings> record;
    RFBServerSettings::createForConnectionType(record, str("connectionTypeVNC"), str("n"),
                                               str("h"), nullptr);
    c.setup(record);
    EXPECT_EQ(errorsOf(record), c.findings) << c.what;
    // The record is validated again to get at the message objects. Messages that begin with
    // "error" are identifiers and must have a label; others, such as "Enter SSH username.", are
    // shown as they are and are skipped.
    ZSmartPtr<ZMutableArray> errors;
    record->validate(errors);
    for (uint64_t i = 0; i < errors->count(); ++i) {
      auto* e = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(i));
      const std::string message = text(e->message());
      if (message.rfind("error", 0) != 0) continue;
      ZSmartPtr<ZString> label;
      HVKeyStrings::labelForKey(label, message.c_str());
      EXPECT_NE(text(label), message) << "no label for " << message;
    }
  }
}

}  // namespace

namespace {

using namespace settingstest;

ZSmartPtr<RFBServerSettings> displayRecord(const char* type, const char* address) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, str(type), str("n"),
                                             address ? str(address).get() : nullptr, nullptr);
  return record;
}

std::string shownAddress(RFBServerSettings* record) {
  ZSmartPtr<ZString> shown;
  record->displayAddress(shown);
  return text(shown);
}

std::string tagLineOf(RFBServerSettings* record) {
  ZSmartPtr<ZString> line;
  record->tagLine(line);
  return text(line);
}

std::string hostOSOf(RFBServerSettings* record) {
  ZSmartPtr<ZString> os;
  record->effectiveHostOS(os);
  return text(os);
}

std::string friendlyOf(RFBServerSettings* record) {
  ZSmartPtr<ZMutableString> name;
  record->friendlyOSName(name);
  return text(name);
}

TEST(RFBServerSettingsDisplayTest, AddressesAsTheUserKnowsThem) {
  using Setup = void (*)(RFBServerSettings*);
  // A missing and an empty address both read "<unknown address>", but with a local agent a missing
  // one stays null. A cloud computer shows its machine id without the suffix, and an agent kind
  // the code does not know gives an empty string even though an address is set.
  struct Case {
    const char* address;
    Setup setup;
    const char* shown;
  } cases[] = {
      {"host.example", [](RFBServerSettings*) {}, "host.example"},
      {nullptr, [](RFBServerSettings*) {}, "<unknown address>"},
      {"", [](RFBServerSettings*) {}, "<unknown address>"},
      {nullptr, [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useLocal")); },
       "(null)"},
      {"lan.example", [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useLocal")); },
       "lan.example"},
      {nullptr,
       [](RFBServerSettings* r) {
         r->setUseAgentKind(str("agent.useCloud"));
         r->setAgentMachineUID(str("M-42"));
       },
       "M-42"},
      {"h", [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useSomethingElse")); }, ""},
      // Back to My Mac: the first label, whatever the agent kind.
      {"office-mac.12345678.members.btmm.icloud.com.", [](RFBServerSettings*) {},
       "office-mac (iCloud)"},
      {"office-mac.12345678.members.btmm.icloud.com.",
       [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useLocal")); },
       "office-mac (iCloud)"},
      {"members.btmm.icloud.com.", [](RFBServerSettings*) {}, "members.btmm.icloud.com."},
      {"x.members.btmm.icloud.com.y", [](RFBServerSettings*) {}, "x.members.btmm.icloud.com.y"},
  };
  // The iCloud cases in the table need a name in front of the suffix and nothing after it: the
  // bare suffix and the one followed by "y" are shown unchanged. The agent kind is not considered
  // for them.
  for (const Case& c : cases) {
    ZSmartPtr<RFBServerSettings> record = displayRecord("connectionTypeVNC", c.address);
    c.setup(record);
    EXPECT_EQ(shownAddress(record), c.shown) << (c.address ? c.address : "(none)");
  }
  // Here a single label stands directly before the suffix, with no number between them as in the
  // table; it is recognised just the same.
  ZSmartPtr<RFBServerSettings> mac =
      displayRecord("connectionTypeVNC", "solo.members.btmm.icloud.com.");
  EXPECT_TRUE(mac->isBackToMyMacAddress());
  EXPECT_EQ(shownAddress(mac), "solo (iCloud)");
  EXPECT_FALSE(displayRecord("connectionTypeVNC", "h")->isBackToMyMacAddress());
}

TEST(RFBServerSettingsDisplayTest, ProtocolTags) {
  using Setup = void (*)(RFBServerSettings*);
  // A port is added to the tag only when it says something: 5900 and 0 give plain "VNC", while
  // 5901 gives "VNC:5901". A way of connecting replaces the port, as the tunnel case on 5901 shows
  // with "VNC+SSH".
  struct Case {
    const char* type;
    Setup setup;
    const char* line;
  } cases[] = {
      {"connectionTypeVNC", [](RFBServerSettings*) {}, "VNC"},
      {"connectionTypeVNC", [](RFBServerSettings* r) { r->setPort(5900); }, "VNC"},
      {"connectionTypeVNC", [](RFBServerSettings* r) { r->setPort(0); }, "VNC"},
      {"connectionTypeVNC", [](RFBServerSettings* r) { r->setPort(5901); }, "VNC:5901"},
      {"connectionTypeVNC",
       [](RFBServerSettings* r) {
         r->setPort(5901);
         EXPECT_EQ(r->setObjectForKey(str("T1"), "ssh.tunnelUID"), kZResultOK);
       },
       "VNC+SSH"},
      {"connectionTypeVNC", [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useLocal")); },
       "VNC+A"},
      {"connectionTypeRDP", [](RFBServerSettings*) {}, "RDP"},
      {"connectionTypeRDP", [](RFBServerSettings* r) { r->setPort(3390); }, "RDP:3390"},
      {"connectionTypeRDP",
       [](RFBServerSettings* r) {
         EXPECT_EQ(r->setObjectForKey(str("G"), "rdpTsg.UID"), kZResultOK);
       },
       "RDP+RDG"},
      {"connectionTypeRDP",
       [](RFBServerSettings* r) {
         // Both a gateway and a tunnel are set. The tag has room for one of them, and the tunnel
         // comes first.
         EXPECT_EQ(r->setObjectForKey(str("G"), "rdpTsg.UID"), kZResultOK);
         EXPECT_EQ(r->setObjectForKey(str("T"), "ssh.tunnelUID"), kZResultOK);
       },
       "RDP+SSH"},
      {"connectionTypeRDP", [](RFBServerSettings* r) { r->setUseAgentKind(str("agent.useLocal")); },
       "RDP+A"},
      // A plain SSH record has no port of its own: it reads 0.
      {"connectionTypeSSH", [](RFBServerSettings*) {}, "SSH:0"},
      {"connectionTypeHVP", [](RFBServerSettings*) {}, "TEVO"},
      {"connectionTypeHVP",
       [](RFBServerSettings* r) {
         // File transfer is known from the scan and not from the stored settings, so the "FT" mark
         // needs a scan result on the record.
         ZSmartPtr<HVServerInfo> info = new HVServerInfo;
         info->setFileTransfer(true);
         r->setScannedServerInfo(info);
       },
       "TEVO FT"},
      {"connectionTypeUnknown", [](RFBServerSettings*) {}, ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBServerSettings> record = displayRecord(c.type, "h");
    c.setup(record);
    EXPECT_EQ(tagLineOf(record), c.line) << c.type << " " << c.line;
  }
}

TEST(RFBServerSettingsDisplayTest, RemoteOperatingSystemAndItsName) {
  // A definite choice by the user wins over the scan; "other" lets the scan decide, by its system
  // name, its Mac flag or the kind of service it found. RDP means Windows unless the scan is of a
  // cloud computer, whose own report is used. A version is shown only if the scan named the same
  // system, and a trailing ".0" is dropped, so "14.0" reads "macOS 14", while a bare ".0" is left
  // as it is.
  struct Case {
    const char* type;
    const char* hostOS;       // the user's choice, or null for the default
    bool scanned;
    bool cloud;               // the scan's host is a cloud computer
    const char* scanOS;
    const char* windowsVersion;
    const char* macVersion;
    bool mac;
    const char* endpoint;     // "rdp", "vnc3.889", "vnc3.8" or null
    const char* effective;
    const char* friendly;
  } cases[] = {
      {"connectionTypeVNC", nullptr, false, false, nullptr, nullptr, nullptr, false, nullptr,
       "other", ""},
      {"connectionTypeVNC", "linux", false, false, nullptr, nullptr, nullptr, false, nullptr,
       "linux", "Linux"},
      {"connectionTypeRDP", nullptr, false, false, nullptr, nullptr, nullptr, false, nullptr,
       "windows", "Windows"},
      {"connectionTypeRDP", nullptr, true, true, "macOS", nullptr, "14.0", false, nullptr,
       "macosx", "macOS 14"},
      {"connectionTypeRDP", nullptr, true, false, "macOS", nullptr, nullptr, false, nullptr,
       "windows", "Windows"},
      {"connectionTypeVNC", "windows", true, false, "windows", "10 Pro", nullptr, false, nullptr,
       "windows", "Windows 10 Pro"},
      {"connectionTypeVNC", "other", true, false, "linux", nullptr, nullptr, false, nullptr,
       "linux", "Linux"},
      {"connectionTypeVNC", "other", true, false, nullptr, nullptr, nullptr, true, nullptr,
       "macosx", "macOS"},
      {"connectionTypeVNC", "other", true, false, nullptr, nullptr, nullptr, false, "rdp",
       "windows", "Windows"},
      {"connectionTypeVNC", "other", true, false, nullptr, nullptr, nullptr, false, "vnc3.889",
       "macosx", "macOS"},
      {"connectionTypeVNC", "other", true, false, nullptr, nullptr, nullptr, false, "vnc3.8",
       "other", ""},
      {"connectionTypeVNC", "other", true, false, "solaris", nullptr, nullptr, false, nullptr,
       "other", ""},
      {"connectionTypeVNC", "macosx", true, false, "macOS", nullptr, "10.0", false, nullptr,
       "macosx", "macOS 10"},
      {"connectionTypeVNC", "macosx", true, false, "macOS", nullptr, "11", false, nullptr,
       "macosx", "macOS 11"},
      {"connectionTypeVNC", "macosx", true, false, "macOS", nullptr, ".0", false, nullptr,
       "macosx", "macOS .0"},
      // A version the scan gave for another OS is not shown.
      {"connectionTypeVNC", "macosx", true, false, "windows", "11", "13.0", false, nullptr,
       "macosx", "macOS"},
      {"connectionTypeVNC", "windows", true, false, "macOS", "11", "13.0", false, nullptr,
       "windows", "Windows"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBServerSettings> record = displayRecord(c.type, "h");
    if (c.hostOS) EXPECT_EQ(record->setObjectForKey(str(c.hostOS), "hostOS"), kZResultOK);
    if (c.scanned) {
      ZSmartPtr<HVServerInfo> info = new HVServerInfo;
      // A cloud computer is recognised by its host name, so the case builds one from the real
      // suffix; any other name makes the scan an ordinary one.
      if (c.cloud) {
        ZSmartPtr<ZString> suffix;
        hvCloudHostSuffix(suffix);
        info->setHost(str("M" + text(suffix)));
      } else {
        info->setHost(str("h"));
      }
      if (c.scanOS) info->setOperatingSystem(str(c.scanOS));
      if (c.windowsVersion) info->setWindowsVersion(str(c.windowsVersion));
      if (c.macVersion) info->setMacOSVersion(str(c.macVersion));
      info->setMac(c.mac);
      // The two VNC endpoints differ only in the minor protocol version: 889 is taken as a sign of
      // a Mac, 8 says nothing about the system.
      if (c.endpoint && std::string(c.endpoint) == "rdp")
        info->addConnection(str("connectionTypeRDP"), 3389);
      else if (c.endpoint && std::string(c.endpoint) == "vnc3.889")
        info->addVNCConnection(5900, 3, 889);
      else if (c.endpoint)
        info->addVNCConnection(5900, 3, 8);
      record->setScannedServerInfo(info);
    }
    EXPECT_EQ(hostOSOf(record), c.effective) << c.type << " " << c.effective << " " << c.friendly;
    EXPECT_EQ(friendlyOf(record), c.friendly) << c.type << " " << c.friendly;
  }
}

// A logical size left at 0 is taken from the physical one, so cases that do not care about scaling
// can leave it out.
ZSmartPtr<ZDictionary> mode(double scale, int64_t width, int64_t height, int64_t rate,
                            bool interlaced, int64_t logicalWidth = 0, int64_t logicalHeight = 0) {
  ZSmartPtr<ZMutableDictionary> d =
      dict({{"physicalWidth", number(width)}, {"physicalHeight", number(height)},
            {"refreshRate", number(rate)}, {"interlaced", boolean(interlaced)},
            {"logicalWidth", number(logicalWidth ? logicalWidth : width)},
            {"logicalHeight", number(logicalHeight ? logicalHeight : height)}});
  ZSmartPtr<ZNumber> s;
  ZNumber::numberWithDouble(s, scale);
  d->setObjectForKey(s, str("scale"));
  return d.get();
}

TEST(RFBServerSettingsDisplayTest, DisplayModesSortSharpestLargestFastestFirst) {
  // The result is -1 when the first mode belongs in front. Scale counts before size, so 1280x800
  // at scale 2 comes before 2560x1600 at scale 1. With equal scale the larger size wins, then the
  // higher refresh rate, and last the progressive mode over the interlaced one.
  struct Case {
    ZSmartPtr<ZDictionary> a, b;
    int order;
  } cases[] = {
      {mode(1, 1920, 1080, 60, false), mode(1, 1920, 1080, 60, false), 0},
      {mode(2, 1280, 800, 60, false), mode(1, 2560, 1600, 60, false), -1},
      {mode(1, 1280, 800, 60, false), mode(2, 1280, 800, 60, false), 1},
      {mode(1, 2560, 1440, 60, false), mode(1, 1920, 1440, 60, false), -1},
      {mode(1, 1920, 1080, 60, false), mode(1, 1920, 1200, 60, false), 1},
      {mode(1, 1920, 1080, 60, false), mode(1, 1920, 1080, 30, false), -1},
      {mode(1, 1920, 1080, 60, false), mode(1, 1920, 1080, 60, true), -1},
      {mode(1, 1920, 1080, 60, true), mode(1, 1920, 1080, 60, false), 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(RFBServerSettings::compareDisplayModes(cases[i].a, cases[i].b), cases[i].order)
        << "case " << i;
  // Absent values read as 0 and false.
  ZSmartPtr<ZMutableDictionary> empty = dict({});
  // Two empty descriptions are equal, and an empty one sorts behind a real mode, so incomplete
  // data from a server ends up at the bottom of the list.
  EXPECT_EQ(RFBServerSettings::compareDisplayModes(empty, empty), 0);
  EXPECT_EQ(RFBServerSettings::compareDisplayModes(empty, mode(1, 640, 480, 60, false)), 1);

  ZSmartPtr<ZMutableArray> modes;
  ZMutableArray::create(modes);
  // The modes are added out of order. After sorting, 1440x900 leads because of its scale of 2, the
  // two 1080p modes follow with 60 before 30, and 720p stands before 720i. The titles do not show
  // the refresh rate, so the order of the two 1080p modes is covered by the pair comparisons
  // above.
  for (auto& m : {mode(1, 1280, 720, 60, true), mode(1, 1920, 1080, 30, false),
                  mode(2, 1440, 900, 60, false), mode(1, 1920, 1080, 60, false),
                  mode(1, 1280, 720, 60, false)})
    modes->addObject(m);
  RFBServerSettings::sortDisplayModes(modes);
  std::string order;
  for (uint64_t i = 0; i < modes->count(); ++i) {
    ZSmartPtr<ZString> title;
    RFBServerSettings::displayModeTitle(title, zCast<ZDictionary>(modes->objectAtIndexUnretained(i)),
                                        false);
    order += (i ? "," : "") + text(title);
  }
  EXPECT_EQ(order, "1440x900,1080p,1080p,720p,720i");
}

TEST(RFBServerSettingsDisplayTest, DisplayModeNamesAndTitles) {
  // The short names are given to exactly 1920x1080 and 1280x720. A rotated 1080x1920 and the
  // nearby 1920x1200 keep the plain form, and a size of zero is printed like any other.
  struct NameCase {
    int32_t width, height;
    bool interlaced;
    const char* name;
  } names[] = {{1920, 1080, true, "1080i"}, {1920, 1080, false, "1080p"},
               {1280, 720, true, "720i"},   {1280, 720, false, "720p"},
               {1920, 1200, false, "1920x1200"}, {1080, 1920, false, "1080x1920"},
               {0, 0, false, "0x0"}};
  for (const NameCase& c : names) {
    ZSmartPtr<ZString> name;
    RFBServerSettings::displayModeName(name, c.width, c.height, c.interlaced);
    EXPECT_EQ(text(name), c.name);
  }
  // The title uses the logical size. The note with the physical pixels appears only at scale 2 and
  // only if the caller asks for it: 2880x1800 shown as 1440x900 gets it, while the same pixels at
  // scale 1.5 do not.
  struct TitleCase {
    ZSmartPtr<ZDictionary> mode;
    bool retinaAware;
    const char* title;
  } titles[] = {
      {mode(2, 2880, 1800, 60, false, 1440, 900), true, "1440x900 Retina (2880x1800)"},
      {mode(2, 2880, 1800, 60, false, 1440, 900), false, "1440x900"},
      {mode(1.5, 2880, 1800, 60, false, 1920, 1200), true, "1920x1200"},
      {mode(1, 1920, 1080, 60, true), true, "1080i"},
  };
  for (const TitleCase& c : titles) {
    ZSmartPtr<ZString> title;
    RFBServerSettings::displayModeTitle(title, c.mode, c.retinaAware);
    EXPECT_EQ(text(title), c.title);
  }
}

TEST(RFBServerSettingsDisplayTest, ActiveDisplayByIndex) {
  ZSmartPtr<RFBServerSettings> record = displayRecord("connectionTypeVNC", "h");
  // Before the server has sent a list, the index is 0 and selecting does nothing, so the interface
  // can ask at any time.
  EXPECT_EQ(record->activeDisplayIndex(), 0u);
  record->selectDisplayAtIndex(1);  // no list: nothing happens

  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  // The ids 7, 9 and 11 are unlike their positions 0, 1 and 2, so mixing up id and index would be
  // noticed.
  for (int64_t id : {7, 9, 11}) list->addObject(dict({{"displayId", number(id)}}));
  list->addObject(dict({}));  // an entry without id reads 0
  record->setDisplayList(list);
  record->setActiveDisplayID(11);
  EXPECT_EQ(record->activeDisplayIndex(), 2u);
  record->selectDisplayAtIndex(1);
  EXPECT_EQ(record->activeDisplayID(), 9);
  EXPECT_EQ(record->activeDisplayIndex(), 1u);
  // With four entries the last valid index is 3. An index past the end leaves the selection as it
  // was and does not clear it.
  record->selectDisplayAtIndex(4);  // past the end: unchanged
  EXPECT_EQ(record->activeDisplayID(), 9);
  // The entry without an id reads as 0 and so matches the active id 0 at position 3. An id that is
  // not in the list, such as 12345, falls back to position 0, so an index of 0 does not prove that
  // the active display was found.
  record->setActiveDisplayID(0);
  EXPECT_EQ(record->activeDisplayIndex(), 3u);
  record->setActiveDisplayID(12345);
  EXPECT_EQ(record->activeDisplayIndex(), 0u);
}

// A record read from stored settings whose secrets are still in the
// keychain: clearing its authentication must outlast the first secret load.
TEST(RFBServerSettingsTest, ClearedAuthenticationStaysClearedAfterLoading) {
  // Each connection type keeps its login under keys of its own, so the rule is checked once for
  // each of the three.
  struct Case {
    const char* type;
    std::vector<std::pair<const char*, const char*>> values;
    const char* secret;
  } cases[] = {
      {"connectionTypeVNC", {{"securityType", "2"}, {"vncPassword", "pw"}}, "vncPassword"},
      {"connectionTypeRDP", {{"rdp.username", "bob"}, {"rdp.password", "pw"}}, "rdp.password"},
      {"connectionTypeHVP",
       {{"hvp.authType", "6"}, {"hvp.username", "bob"}, {"hvp.password", "pw"}},
       "hvp.password"},
  };
  for (const Case& c : cases) {
    // The run without clearing is the control: it shows that the password really was in the
    // keychain and does come back as "pw". Without it, the null expected in the other run could
    // also mean that nothing had ever been saved.
    for (bool clear : {false, true}) {
      FileKeychain keychain;
      ZSmartPtr<RFBServerSettings> record = newRecord(c.type, keychain.get());
      for (const auto& [key, value] : c.values) {
        // Values that start with a digit, such as the security type "2", are stored as numbers
        // because a stored value of the wrong type would be refused. The cast is needed as isdigit
        // is undefined for negative char values.
        if (std::isdigit(static_cast<unsigned char>(value[0])))
          EXPECT_EQ(record->setObjectForKey(number(std::stoll(value)), key), kZResultOK);
        else
          EXPECT_EQ(record->setObjectForKey(str(value), key), kZResultOK);
      }
      ZSmartPtr<ZMutableDictionary> persistent;
      ZSmartPtr<RFBServerSettings> back = reloaded(record, keychain, persistent);
      // Clearing comes before the load on purpose. The keychain still holds the password at this
      // point, so the load that follows must not put it back.
      if (clear) back->clearAuthInfo();
      back->loadSecretsIfNeeded();
      EXPECT_EQ(valueOf(back, c.secret), clear ? "(null)" : "pw") << c.type;
      if (clear && std::string(c.type) == "connectionTypeVNC")
        EXPECT_EQ(zCast<RFBSettings>(back.get())->securityType(), -1);
    }
  }
}

}  // namespace
