/*
 * Checks the SSH tunnel settings model: validation, display name, content identifier, exchange
 * form, keychain round trip and editor rows. Tests that need no stored login pass a null keychain.
 * Several others save through one model, take its public dictionary and build a second model from
 * it, so a secret seen there must have come from the keychain item. Values are mostly compared as
 * text, with "(null)" standing for a missing one.
 */
#include "settings/SSHServerSettings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZPropertyList.h"
#include "settings/HVGatewaySettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// Repeated here because the constants in the model's source file have internal linkage; the two
// must stay equal.
const char kPasswordAuth[] = "ssh.tunnelAuthType.passwordOrInteractive";
const char kPublicKeyAuth[] = "ssh.tunnelAuthType.publickey";

ZSmartPtr<ZData> bytesOf(const std::string& s) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, s.data(), s.size());
  return data;
}

std::string serviceOf(SSHServerSettings* tunnel) {
  ZSmartPtr<ZString> service;
  tunnel->keychainService(service);
  return text(service);
}

// A new tunnel stores two entries and nothing else: port() answers 22 although no port key is
// present, so the default comes from the getter.
TEST(SSHServerSettingsTest, NewTunnelHoldsItsIdentifierAndPasswordType) {
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
  ZSmartPtr<ZDictionary> d;
  tunnel->publicDictionary(d);
  EXPECT_EQ(sortedKeys(d), "ssh.tunnelAuthType,ssh.tunnelUID");
  EXPECT_EQ(stored(d, "ssh.tunnelAuthType"), kPasswordAuth);
  // The uid is new for each tunnel, so its shape is checked: uppercase hex in groups of 8, 4, 4, 4
  // and 12 digits.
  EXPECT_TRUE(std::regex_match(stored(d, "ssh.tunnelUID"),
                               std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(tunnel->port(), 22);
  // Goes through the first base class and asks for the second, which checks that the class makes
  // both interfaces known to zCast.
  EXPECT_TRUE(zCast<HVGatewaySettings>(static_cast<HVSettingsModel*>(tunnel.get())));
  EXPECT_EQ(serviceOf(tunnel), "Halvane SSH Tunnel: " + stored(d, "ssh.tunnelUID"));
}

TEST(SSHServerSettingsTest, ValidationFindingsInOrder) {
  // The bad ports sit at the limits: 0 is just below the range 1 to 65535 and 65536 just above. A
  // null host and an empty user name are both reported, and the missing key counts only for the
  // public-key type.
  struct Case {
    const char* host;
    const char* user;
    const char* type;
    bool key;
    int64_t port;
    const char* errors;
  } cases[] = {
      {"h", "u", kPasswordAuth, false, 22, ""},
      {nullptr, "", kPasswordAuth, false, 0,
       "ssh.tunnelHost:Enter SSH host.,ssh.tunnelUsername:Enter SSH username.,"
       "ssh.tunnelPort:Invalid SSH port specified"},
      {"h", "u", kPublicKeyAuth, false, 65536,
       "ssh.tunnelPrivateKeyPathContent:Import SSH private key.,"
       "ssh.tunnelPort:Invalid SSH port specified"},
      {"h", "u", kPublicKeyAuth, true, 2222, ""},
  };
  for (const Case& c : cases) {
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
    if (c.host) tunnel->setHost(str(c.host));
    tunnel->setUsername(str(c.user));
    tunnel->setAuthType(str(c.type));
    if (c.key) tunnel->setPrivateKey(bytesOf("KEY"));
    tunnel->setPort(number(c.port));
    // The findings are compared as one joined text, so a changed order fails as well as a missing
    // finding.
    EXPECT_EQ(errorsOf(tunnel), c.errors) << c.port;
  }
}

TEST(SSHServerSettingsTest, DisplayNameAndContentIdentifier) {
  // A port of -1 means that none is set in that row: the name is then "ann@h", without the default
  // 22, while a stored 22 is shown.
  struct Case {
    const char* user;
    const char* host;
    int64_t port;
    const char* name;
  } cases[] = {{"ann", "ssh.example", 2222, "ann@ssh.example:2222"},
               {nullptr, "ssh.example", 22, "ssh.example:22"},
               {nullptr, nullptr, 22, "<empty host>:22"},
               {"ann", "h", -1, "ann@h"}};
  for (const Case& c : cases) {
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
    if (c.user) tunnel->setUsername(str(c.user));
    if (c.host) tunnel->setHost(str(c.host));
    if (c.port >= 0) tunnel->setPort(number(c.port));
    ZSmartPtr<ZString> name;
    tunnel->displayName(name);
    EXPECT_EQ(text(name), c.name);
  }

  // Each call makes a tunnel with a new uid, so equal results for equal passwords show that the
  // uid is not hashed.
  auto make = [](const char* password) {
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
    tunnel->setHost(str("h"));
    tunnel->setPort(number(22));
    tunnel->setUsername(str("u"));
    tunnel->setPassword(str(password));
    ZSmartPtr<ZString> id;
    tunnel->contentUID(id);
    return text(id);
  };
  EXPECT_EQ(make("a"), make("a"));  // different ssh.tunnelUID, same content
  EXPECT_NE(make("a"), make("b"));
  EXPECT_TRUE(std::regex_match(make("a"), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  // Without a stored type the digest still answers.
  ZSmartPtr<SSHServerSettings> untyped = new SSHServerSettings(nullptr);
  untyped->setAuthType(nullptr);
  ZSmartPtr<ZString> id;
  untyped->contentUID(id);
  EXPECT_TRUE(id);
}

// The digest's exact input: SHA-256 over host, port (8 bytes, least
// significant first), user name, auth type, then the password or the key and
// its passphrase, each only when set; the first 16 bytes as a GUID text.
TEST(SSHServerSettingsTest, ContentUIDVectors) {
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
  tunnel->setHost(str("ssh.example.org"));
  tunnel->setPort(number(2222));
  tunnel->setUsername(str("bob"));
  tunnel->setPassword(str("secret"));
  ZSmartPtr<ZString> id;
  tunnel->contentUID(id);
  // A fixed expected text catches changes which comparing two fresh results would miss, such as a
  // new field order or byte order for the port.
  EXPECT_EQ(text(id), "2D536A0C-9733-FFEC-BF5F-902CCFE7AB91");

  // No user name is set, so this vector also covers an absent field ahead of the type; the key is
  // hashed before the passphrase.
  ZSmartPtr<SSHServerSettings> keyed = new SSHServerSettings(nullptr);
  keyed->setHost(str("h"));
  keyed->setPort(number(22));
  keyed->setAuthType(str(kPublicKeyAuth));
  keyed->setPrivateKey(bytesOf("-----KEY-----"));
  keyed->setPassphrase(str("phrase"));
  keyed->contentUID(id);
  EXPECT_EQ(text(id), "B9A186FA-D0B7-9CC4-4537-A96B0EDD4273");
}

// Every value counts, and a NUL inside a text does not end it.
TEST(SSHServerSettingsTest, ContentUIDFollowsEveryValue) {
  auto keyed = [](int64_t port, const char* key, const char* phrase) {
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
    tunnel->setHost(str("h"));
    tunnel->setPort(number(port));
    tunnel->setAuthType(str(kPublicKeyAuth));
    if (key) tunnel->setPrivateKey(bytesOf(key));
    tunnel->setPassphrase(str(phrase));
    ZSmartPtr<ZString> id;
    tunnel->contentUID(id);
    return text(id);
  };
  EXPECT_NE(keyed(22, "K", "p"), keyed(2222, "K", "p"));
  EXPECT_NE(keyed(22, "K", "p"), keyed(22, "L", "p"));
  EXPECT_NE(keyed(22, "K", "p"), keyed(22, "K", "q"));

  auto hosted = [](const std::string& host) {
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
    ZSmartPtr<ZString> h;
    // The explicit size carries the whole host across: "a\0b" is three bytes, while a length found
    // by looking for the terminator would be 1.
    ZString::stringWithBytes(h, host.data(), host.size(), kZStringEncodingUTF8);
    tunnel->setHost(h);
    ZSmartPtr<ZString> id;
    tunnel->contentUID(id);
    return text(id);
  };
  // Cut at the zero byte, both hosts would hash as "a" and be equal. The next check compares with
  // "a" itself.
  EXPECT_NE(hosted(std::string("a\0b", 3)), hosted(std::string("a\0c", 3)));
  EXPECT_NE(hosted(std::string("a\0b", 3)), hosted("a"));

  // No port and port 0 are two different tunnels: the port's eight bytes
  // go in whenever it is set.
  ZSmartPtr<SSHServerSettings> portless = new SSHServerSettings(nullptr);
  ZSmartPtr<SSHServerSettings> zero = new SSHServerSettings(nullptr);
  zero->setPort(number(0));
  ZSmartPtr<ZString> a, b;
  portless->contentUID(a);
  zero->contentUID(b);
  // Both models hand eight zero bytes to the digest; the flag for a set number is the difference.
  EXPECT_NE(text(a), text(b));
}

TEST(SSHServerSettingsTest, ExchangeDictionaryBothWays) {
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
  tunnel->setHost(str("h"));
  tunnel->setAuthType(str(kPublicKeyAuth));
  tunnel->setPrivateKey(bytesOf("-----KEY-----"));
  tunnel->setPassphrase(str("phrase"));
  ZSmartPtr<ZDictionary> exchange;
  tunnel->exchangeDictionary(exchange);
  // Port and user name were not set and so have no entry, while the type is present in its
  // exchange form.
  EXPECT_EQ(sortedKeys(exchange), "auth_type,host,passphrase,private_key,uid");
  EXPECT_EQ(stored(exchange, "auth_type"), "public_key");
  EXPECT_EQ(stored(exchange, "private_key"), "LS5lRD0WVDjdCG3fOX==");

  ZSmartPtr<SSHServerSettings> back = new SSHServerSettings(nullptr);
  EXPECT_EQ(back->takeExchangeDictionary(nullptr), kZResultInvalidArguments);
  EXPECT_FALSE(back->isEqual(str("not a tunnel")));
  EXPECT_EQ(back->takeExchangeDictionary(exchange), kZResultOK);
  // Equality covers the uid, so this also shows that the exchange's uid replaced the new one made
  // by the constructor.
  EXPECT_TRUE(back->isEqual(tunnel));

  // A password tunnel with every field, there and back.
  ZSmartPtr<SSHServerSettings> full = new SSHServerSettings(nullptr);
  full->setHost(str("h"));
  full->setPort(number(2222));
  full->setUsername(str("ann"));
  full->setPassword(str("pw"));
  full->exchangeDictionary(exchange);
  EXPECT_EQ(sortedKeys(exchange), "auth_type,host,password,port,uid,username");
  EXPECT_EQ(stored(exchange, "port"), "2222");
  EXPECT_EQ(stored(exchange, "username"), "ann");
  EXPECT_EQ(stored(exchange, "password"), "pw");
  ZSmartPtr<SSHServerSettings> fullBack = new SSHServerSettings(nullptr);
  EXPECT_EQ(fullBack->takeExchangeDictionary(exchange), kZResultOK);
  EXPECT_TRUE(fullBack->isEqual(full));

  struct Case {
    const char* name;
    ZSmartPtr<ZMutableDictionary> exchange;
    const char* type;
    const char* key;
  };
  // No key: none in the exchange. No stored type: a password.
  ZSmartPtr<SSHServerSettings> keyless = new SSHServerSettings(nullptr);
  keyless->setAuthType(str(kPublicKeyAuth));
  keyless->exchangeDictionary(exchange);
  EXPECT_EQ(stored(exchange, "private_key"), "(null)");
  keyless->setAuthType(nullptr);
  keyless->exchangeDictionary(exchange);
  EXPECT_EQ(stored(exchange, "auth_type"), "password");

  // The first row has no "private_key" entry and keeps OLD, shown as its bytes 4F 4C 44. In the
  // second the entry is there but does not decode, which removes the key. In the third the null
  // comes from privateKey(), which answers only for the public-key type.
  Case cases[] = {
      {"no auth type is a public key; the key stays", dict({{"host", str("h")}}), kPublicKeyAuth,
       "<data: 4F4C44>"},
      {"key that is not base64 is dropped",
       dict({{"auth_type", str("public_key")}, {"private_key", str("!!!")}}), kPublicKeyAuth,
       "(null)"},
      {"password", dict({{"auth_type", str("password")}, {"password", str("pw")}}), kPasswordAuth,
       "(null)"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<SSHServerSettings> t = new SSHServerSettings(nullptr);
    t->setPrivateKey(bytesOf("OLD"));
    t->setAuthType(str(kPublicKeyAuth));
    EXPECT_EQ(t->takeExchangeDictionary(c.exchange), kZResultOK);
    EXPECT_EQ(valueOf(t, "ssh.tunnelAuthType"), c.type) << c.name;
    ZSmartPtr<ZData> key;
    t->privateKey(key);
    EXPECT_EQ(text(key), c.key) << c.name;
    // No row's exchange has a uid, so taking it removes the uid made by the constructor.
    EXPECT_EQ(valueOf(t, "ssh.tunnelUID"), "(null)") << c.name;
  }
}

// The marker S3CRET is part of each saved secret, so one text search shows whether any of them
// reached the attributes or the description.
TEST(SSHServerSettingsTest, SecretsStayInTheSecretPartOfTheirOwnItem) {
  FileKeychain keychain;
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
  tunnel->setHost(str("h"));
  tunnel->setUsername(str("ann"));
  tunnel->setPassword(str("pw-S3CRET"));
  tunnel->saveSecrets();
  ZSmartPtr<ZDictionary> attributes;
  ZSmartPtr<ZString> service;
  tunnel->keychainService(service);
  keychain.get()->attributesForService(attributes, service);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "ann");
  EXPECT_EQ(text(attributes).find("S3CRET"), std::string::npos) << text(attributes);

  // A tunnel from the public settings reads them back; so does a copy.
  keychain.reopen();
  // From here this variable hides the stored() helper, so calls to the helper must come before it.
  ZSmartPtr<ZDictionary> stored;
  tunnel->publicDictionary(stored);
  ZSmartPtr<SSHServerSettings> back = new SSHServerSettings(stored, keychain.get());
  EXPECT_EQ(valueOf(back, "ssh.tunnelPassword"), "pw-S3CRET");
  // This change is not saved. The copy reads the item again and has the saved password, and
  // reloadSecrets() brings it back in the changed model too.
  back->setPassword(str("in memory"));
  ZSmartPtr<ZObject> copy;
  back->copy(copy);
  EXPECT_EQ(valueOf(zCast<SSHServerSettings>(copy.get()), "ssh.tunnelPassword"), "pw-S3CRET");
  back->reloadSecrets();
  EXPECT_EQ(valueOf(back, "ssh.tunnelPassword"), "pw-S3CRET");

  ZSmartPtr<ZString> description;
  // By now the model holds the saved password again, so the search has something to find if
  // redaction fails.
  back->description(description);
  EXPECT_EQ(text(description).find("S3CRET"), std::string::npos);

  // Public key: passphrase and key go together into the secret.
  back->setAuthType(str(kPublicKeyAuth));
  back->setPassphrase(str("phrase-S3CRET"));
  back->setPrivateKey(bytesOf("KEY-S3CRET"));
  back->saveSecrets();
  keychain.get()->attributesForService(attributes, service);
  EXPECT_EQ(text(attributes).find("S3CRET"), std::string::npos) << text(attributes);
  // The public settings still name the password type, so the constructor tries to read the secret
  // as a password. The type has to be changed first and the secrets reloaded after, which reads
  // the item as a property list.
  ZSmartPtr<SSHServerSettings> keyed = new SSHServerSettings(stored, keychain.get());
  keyed->setAuthType(str(kPublicKeyAuth));
  keyed->reloadSecrets();
  EXPECT_EQ(valueOf(keyed, "ssh.tunnelPublicKeyPassphrase"), "phrase-S3CRET");
  ZSmartPtr<ZData> key;
  keyed->privateKey(key);
  EXPECT_TRUE(key && key->isEqual(bytesOf("KEY-S3CRET")));

  back->removeSecrets();
  keychain.get()->attributesForService(attributes, service);
  EXPECT_FALSE(attributes);
}

// What the user cleared before saving stays cleared after a restart, for
// the account as for the secret.
TEST(SSHServerSettingsTest, ClearedPartsStayClearedAfterSaving) {
  // Each row saves a full login, clears the user name, the secret or both, and saves again to the
  // same item. The expected values are those a new model should read.
  struct Case {
    const char* type;
    const char* secretKey;
    bool clearUser, clearSecret;
    const char* user;
    const char* secret;
  } cases[] = {
      {kPasswordAuth, "ssh.tunnelPassword", false, true, "ann", "(null)"},
      {kPasswordAuth, "ssh.tunnelPassword", true, false, "(null)", "pw"},
      {kPasswordAuth, "ssh.tunnelPassword", true, true, "(null)", "(null)"},
      {kPublicKeyAuth, "ssh.tunnelPublicKeyPassphrase", true, false, "(null)", "pw"},
  };
  for (const Case& c : cases) {
    FileKeychain keychain;
    ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
    tunnel->setAuthType(str(c.type));
    tunnel->setUsername(str("ann"));
    EXPECT_EQ(tunnel->setObjectForKey(str("pw"), c.secretKey), kZResultOK);
    tunnel->saveSecrets();
    if (c.clearUser) tunnel->setUsername(nullptr);
    if (c.clearSecret) EXPECT_EQ(tunnel->setObjectForKey(nullptr, c.secretKey), kZResultOK);
    tunnel->saveSecrets();
    ZSmartPtr<ZDictionary> stored;
    // Taken after the clearing, so a cleared user name is absent here too; if one shows up in the
    // new model, it came from the item's account.
    tunnel->publicDictionary(stored);
    keychain.reopen();
    ZSmartPtr<SSHServerSettings> back = new SSHServerSettings(stored, keychain.get());
    const std::string what = std::string(c.type) + (c.clearUser ? " user" : "") +
                             (c.clearSecret ? " secret" : "");
    EXPECT_EQ(valueOf(back, "ssh.tunnelUsername"), c.user) << what;
    EXPECT_EQ(valueOf(back, c.secretKey), c.secret) << what;
  }
}

// A uid names the tunnel's own item. Without one (or with an empty one)
// there is no item: two such tunnels must never read each other's login.
TEST(SSHServerSettingsTest, WithoutAUidNoLoginIsKept) {
  // Null removes the uid, while the empty text is a value of its own; both must lead to no service
  // name.
  for (const char* uid : {static_cast<const char*>(nullptr), ""}) {
    FileKeychain keychain;
    auto saved = [&](const char* user, const char* password) {
      ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
      // The temporary string lives until the end of this statement, so its raw pointer is valid
      // during the call.
      tunnel->setUid(uid ? str(uid).get() : nullptr);
      tunnel->setUsername(str(user));
      tunnel->setPassword(str(password));
      tunnel->saveSecrets();
      return tunnel;
    };
    // The order matters: with one shared item the second save would win, and the first tunnel's
    // reload would return bob and pw-b.
    ZSmartPtr<SSHServerSettings> a = saved("alice", "pw-a");
    ZSmartPtr<SSHServerSettings> b = saved("bob", "pw-b");
    EXPECT_EQ(serviceOf(a), "(null)");
    a->reloadSecrets();
    EXPECT_EQ(valueOf(a, "ssh.tunnelUsername"), "alice") << (uid ? "empty uid" : "no uid");
    // The password is gone because reloadSecrets() clears the secrets before it looks for an item;
    // the user name is not among them.
    EXPECT_EQ(valueOf(a, "ssh.tunnelPassword"), "(null)") << (uid ? "empty uid" : "no uid");
    ZSmartPtr<ZDictionary> attributes;
    // Also looks under the bare prefix, the name that a missing uid could otherwise have produced.
    keychain.get()->attributesForService(attributes,
                                         str(SSHServerSettings::kKeychainServicePrefix));
    EXPECT_FALSE(attributes);
  }
}

TEST(SSHServerSettingsTest, OlderItemsAndItemsWithoutSecret) {
  FileKeychain keychain;
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
  tunnel->setUsername(str("ann"));
  tunnel->saveSecrets();  // no password: the item still holds the account
  ZSmartPtr<ZString> service;
  tunnel->keychainService(service);
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, service);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "ann");

  // The older form: the passphrase alone, as text.
  ZSmartPtr<ZMutableDictionary> none;
  ZMutableDictionary::createEmpty(none);
  EXPECT_EQ(keychain.get()->setDataForService(service, none, bytesOf("old-phrase")), kZResultOK);
  ZSmartPtr<ZDictionary> stored;
  tunnel->publicDictionary(stored);
  ZSmartPtr<ZMutableDictionary> publicKey;
  ZSmartPtr<ZObject> copy;
  // The type must be changed in the dictionary before the model is built, as the constructor reads
  // the keychain at once. publicDictionary() hands out a plain ZDictionary, hence the mutable
  // copy.
  stored->mutableCopy(copy);
  publicKey = copy.cast<ZMutableDictionary>();
  publicKey->setObjectForKey(str(kPublicKeyAuth), str("ssh.tunnelAuthType"));
  // Has to exist before the constructor runs, since the message is logged while loading.
  ZLogCapture log;
  ZSmartPtr<SSHServerSettings> older = new SSHServerSettings(publicKey, keychain.get());
  EXPECT_EQ(valueOf(older, "ssh.tunnelPublicKeyPassphrase"), "old-phrase");
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line.find("old school private key passphase") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A secret that is a property list of another shape is ignored; a tunnel
// without a keychain saves nothing.
TEST(SSHServerSettingsTest, ItemSecretOfAnotherShapeIsIgnored) {
  FileKeychain keychain;
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
  // The public-key type is needed to reach the property list path; a password tunnel would take
  // the bytes as text.
  tunnel->setAuthType(str(kPublicKeyAuth));
  ZSmartPtr<ZString> service;
  tunnel->keychainService(service);
  // An array with one text is a valid property list, so it parses and only then fails the cast to
  // a dictionary.
  ZSmartPtr<ZMutableArray> array;
  ZMutableArray::create(array);
  array->addObject(str("x"));
  ZSmartPtr<ZMutableData> encoded;
  ZPropertyList::binaryData(encoded, array);
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::createEmpty(attributes);
  ASSERT_TRUE(keychain.get()->setDataForService(service, attributes, encoded).succeeded());
  ZSmartPtr<ZDictionary> stored;
  tunnel->publicDictionary(stored);
  ZSmartPtr<SSHServerSettings> back = new SSHServerSettings(stored, keychain.get());
  EXPECT_EQ(valueOf(back, "ssh.tunnelPublicKeyPassphrase"), "(null)");

  // With a null keychain both calls return at once; there is no result to compare, only that they
  // run through.
  ZSmartPtr<SSHServerSettings> unbound = new SSHServerSettings(nullptr);
  unbound->setPassword(str("pw"));
  unbound->saveSecrets();
  unbound->removeSecrets();
}

// An item saved without an account leaves the stored user name alone.
TEST(SSHServerSettingsTest, ItemWithoutAccountKeepsTheStoredUserName) {
  FileKeychain keychain;
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(keychain.get());
  tunnel->setPassword(str("pw"));
  tunnel->saveSecrets();
  // Set after the save, so the item has no account and this name reaches the new model through the
  // public settings alone.
  tunnel->setUsername(str("ann"));
  ZSmartPtr<ZDictionary> stored;
  tunnel->publicDictionary(stored);
  keychain.reopen();
  ZSmartPtr<SSHServerSettings> back = new SSHServerSettings(stored, keychain.get());
  EXPECT_EQ(valueOf(back, "ssh.tunnelUsername"), "ann");
  // Shows that the item was read: without this, the name check above would pass with no item at
  // all.
  EXPECT_EQ(valueOf(back, "ssh.tunnelPassword"), "pw");
}

TEST(SSHServerSettingsTest, EditorItemsFollowTheAuthType) {
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(nullptr);
  auto ids = [&]() {
    ZSmartPtr<ZMutableArray> items;
    tunnel->editorItems(items);
    std::string s;
    for (uint64_t i = 0; i < items->count(); ++i) {
      auto* item = zCast<ZDictionary>(items->objectAtIndexUnretained(i));
      s += (i ? "|" : "") + stored(item, "type") + ":" + stored(item, "id");
    }
    return s;
  };
  EXPECT_EQ(ids(),
            "sectionHeader:(null)|string:ssh.tunnelHost|int:ssh.tunnelPort|"
            "string:ssh.tunnelUsername|sectionHeader:(null)|select:ssh.tunnelAuthType|"
            "password:ssh.tunnelPassword");
  tunnel->setAuthType(str(kPublicKeyAuth));
  EXPECT_EQ(ids(),
            "sectionHeader:(null)|string:ssh.tunnelHost|int:ssh.tunnelPort|"
            "string:ssh.tunnelUsername|sectionHeader:(null)|select:ssh.tunnelAuthType|"
            "privatekey:ssh.tunnelPrivateKeyPathContent|password:ssh.tunnelPublicKeyPassphrase");
  // An unknown type is not replaced by the default, which serves only an unset one, so neither
  // secret row is added.
  tunnel->setAuthType(str("other"));
  EXPECT_EQ(ids(),
            "sectionHeader:(null)|string:ssh.tunnelHost|int:ssh.tunnelPort|"
            "string:ssh.tunnelUsername|sectionHeader:(null)|select:ssh.tunnelAuthType");
}

}  // namespace
