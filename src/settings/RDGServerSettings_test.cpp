/*
 * Checks the gateway settings from defaults to fingerprint, mostly by filling a fresh object,
 * calling one method and comparing texts made by the shared helpers. Tables hold the cases for
 * validation, display name and fingerprint. The keychain tests run a fixed sequence of save, read
 * back, reload and remove, in which each step builds on the state the one before left. A new
 * object has shared credentials switched on, so tests that need its own login turn that switch off
 * before they save or reload.
 */
#include "settings/RDGServerSettings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// Accepts upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12. It is used with
// regex_match, which requires the whole text to fit.
const std::regex kGUIDText("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");

// Each call gives an object with a fresh uid and both switches on. Without an argument it has no
// keychain, and its login lives in memory alone.
ZSmartPtr<RDGServerSettings> gateway(ZKeychain* keychain = nullptr) {
  return new RDGServerSettings(keychain);
}

// Yields "(null)" when there is no service name, which the tests without a uid rely on.
std::string serviceOf(RDGServerSettings* settings) {
  ZSmartPtr<ZString> service;
  settings->keychainService(service);
  return text(service);
}

// The fingerprint is computed anew on each call, so it reflects the values at that moment.
std::string fingerprintOf(RDGServerSettings* settings) {
  ZSmartPtr<ZString> id;
  settings->contentUID(id);
  return text(id);
}

TEST(RDGServerSettingsTest, NewSettingsUseTheComputersCredentials) {
  ZSmartPtr<RDGServerSettings> settings = gateway();
  ZSmartPtr<ZDictionary> d;
  settings->publicDictionary(d);
  // The names sort by character code, where "." comes before "T"; that puts "rdpTsg.UID" last.
  // Host, port and domain are absent because nothing has set them.
  EXPECT_EQ(sortedKeys(d), "rdp.tsgBypassLocal,rdp.tsgUseSameCredentials,rdpTsg.UID");
  EXPECT_TRUE(settings->boolForKey("rdp.tsgUseSameCredentials"));
  EXPECT_TRUE(settings->boolForKey("rdp.tsgBypassLocal"));
  const std::string uid = stored(d, "rdpTsg.UID");
  EXPECT_TRUE(std::regex_match(uid, kGUIDText));
  EXPECT_EQ(serviceOf(settings), "Halvane RD Gateway: " + uid);
  // A second object must get another uid, since equal ones would make two gateways share a
  // keychain item.
  EXPECT_NE(uid, valueOf(gateway(), "rdpTsg.UID"));

  // Starts from a plain ZObject so that the following casts have to find the second base and the
  // concrete class at run time.
  ZObject* object = static_cast<HVSettingsModel*>(settings.get());
  EXPECT_TRUE(zCast<HVGatewaySettings>(object));
  EXPECT_TRUE(object->castTo(HVSettingsModelBuilder::kClassName));
  EXPECT_TRUE(zCast<RDGServerSettings>(object));
  ZSmartPtr<ZDictionary> description;
  // The class declares no field descriptions of its own, so the inherited answer for the host is
  // none.
  settings->fieldDescriptionForKey(description, str("rdp.tsgHost"));
  EXPECT_FALSE(description);
}

// Each row sets a host and a port, or leaves them out, and lists the expected findings as
// "key:message" joined by commas, host before port.
TEST(RDGServerSettingsTest, ValidatesHostAndPort) {
  struct Case {
    const char* host;
    // Separate from the number, because port 0 is a value under test and must not be confused with
    // no port.
    bool hasPort;
    int64_t port;
    const char* findings;
  } cases[] = {
      {nullptr, false, 0, "rdp.tsgHost:Enter RD gateway host."},
      {"", false, 0, "rdp.tsgHost:Enter RD gateway host."},
      {"gw.example", false, 0, ""},
      {"gw.example", true, 443, ""},
      {"gw.example", true, 1, ""},
      {"gw.example", true, 65535, ""},
      {"gw.example", true, 0, "rdp.tsgPort:Invalid port specified"},
      {"gw.example", true, 65536, "rdp.tsgPort:Invalid port specified"},
      {"gw.example", true, -443, "rdp.tsgPort:Invalid port specified"},
      {"gw.example", true, 4294967739, "rdp.tsgPort:Invalid port specified"},
      {nullptr, true, 0, "rdp.tsgHost:Enter RD gateway host.,rdp.tsgPort:Invalid port specified"},
  };
  // Builds new settings for each row, so no value is carried over from the row before.
  for (const Case& c : cases) {
    ZSmartPtr<RDGServerSettings> settings = gateway();
    // A null host leaves the key unset while "" is stored; both must give the same finding.
    if (c.host) EXPECT_EQ(settings->setObjectForKey(str(c.host), "rdp.tsgHost"), kZResultOK);
    // The port goes in as 64 bits. In the row with 4294967739, which is 2^32 + 443, a cut to 32
    // bits would leave the valid port 443 and hide the error.
    if (c.hasPort) EXPECT_EQ(settings->setInt64ForKey(c.port, str("rdp.tsgPort")), kZResultOK);
    EXPECT_EQ(errorsOf(settings), c.findings) << (c.host ? c.host : "(none)") << " " << c.port;
  }
  // A port stored as text is no number: it reads as absent.
  ZSmartPtr<RDGServerSettings> settings = gateway();
  EXPECT_EQ(settings->setObjectForKey(str("gw"), "rdp.tsgHost"), kZResultOK);
  // As a number 99999 would be out of range, so a conversion of the text would show up as a port
  // finding.
  EXPECT_EQ(settings->setObjectForKey(str("99999"), "rdp.tsgPort"), kZResultOK);
  EXPECT_EQ(errorsOf(settings), "");
}

// Compares whole lists, so the position of each row counts as well as its content.
TEST(RDGServerSettingsTest, EditorShowsTheOwnLoginOnlyWhenUsed) {
  ZSmartPtr<RDGServerSettings> settings = gateway();
  std::vector<std::string> shared = {
      "sectionHeader (null)|value=RD gateway|sectionLevel=0",
      "string rdp.tsgHost|promptValue=address",
      "int rdp.tsgPort|promptValue=promptTSGPort",
      "bool rdp.tsgUseSameCredentials",
      "bool rdp.tsgBypassLocal",
  };
  EXPECT_EQ(itemsOf(settings), shared);
  // The same object is asked again after the switch changes: the three login rows must appear
  // between the two switches.
  EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  std::vector<std::string> own = {
      "sectionHeader (null)|value=RD gateway|sectionLevel=0",
      "string rdp.tsgHost|promptValue=address",
      "int rdp.tsgPort|promptValue=promptTSGPort",
      "bool rdp.tsgUseSameCredentials",
      "string rdp.tsgUsername|promptValue=username|isFirstResponder",
      "password rdp.tsgPassword|promptValue=password",
      "string rdp.tsgDomain|promptValue=optional",
      "bool rdp.tsgBypassLocal",
  };
  EXPECT_EQ(itemsOf(settings), own);
}

// Sends all eight settings through the neutral form into another object, then checks what a nearly
// empty exchange and a null one do.
TEST(RDGServerSettingsTest, ExchangeRoundTripsUnderNeutralKeys) {
  ZSmartPtr<RDGServerSettings> settings = gateway();
  EXPECT_EQ(settings->setObjectForKey(str("gw.example"), "rdp.tsgHost"), kZResultOK);
  EXPECT_EQ(settings->setInt64ForKey(8443, str("rdp.tsgPort")), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("CORP"), "rdp.tsgDomain"), kZResultOK);
  // With the switch off the example is a gateway with its own login, though the exchange would
  // carry user name and password either way.
  EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("ann"), "rdp.tsgUsername"), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("pw"), "rdp.tsgPassword"), kZResultOK);
  ZSmartPtr<ZDictionary> exchange;
  settings->exchangeDictionary(exchange);
  EXPECT_EQ(sortedKeys(exchange),
            "bypass_local,domain,host,password,port,uid,use_same_credentials,username");
  EXPECT_EQ(stored(exchange, "host"), "gw.example");
  // The port was stored as a number; the helper renders it as text for the comparison.
  EXPECT_EQ(stored(exchange, "port"), "8443");

  ZSmartPtr<RDGServerSettings> other = gateway();
  // A value that is already there must be replaced by the incoming one, not kept.
  EXPECT_EQ(other->setObjectForKey(str("stale"), "rdp.tsgHost"), kZResultOK);
  EXPECT_EQ(other->takeExchangeDictionary(exchange), kZResultOK);
  // Equality covers the uid, so this also shows that the uid travelled and replaced the one the
  // object was created with.
  EXPECT_TRUE(other->isEqual(settings));
  EXPECT_EQ(other->setObjectForKey(str("gw2.example"), "rdp.tsgHost"), kZResultOK);
  EXPECT_FALSE(other->isEqual(settings));
  // An object of another class compares unequal instead of being misread as settings.
  EXPECT_FALSE(settings->isEqual(str("gw.example")));

  // A neutral key without value removes the setting.
  EXPECT_EQ(other->takeExchangeDictionary(dict({{"uid", str("U").get()}})), kZResultOK);
  ZSmartPtr<ZDictionary> left;
  other->exchangeDictionary(left);
  // The two switches are gone as well: taking an exchange does not bring back the defaults of a
  // new object.
  EXPECT_EQ(sortedKeys(left), "uid");
  EXPECT_EQ(other->takeExchangeDictionary(nullptr), kZResultInvalidArguments);
}

// Walks one login through its life: not written, written, read by a new object, copied, passed
// over, reloaded and removed. The order matters, since later steps need the item saved earlier.
TEST(RDGServerSettingsTest, OwnLoginLivesInTheKeychain) {
  FileKeychain keychain;
  ZSmartPtr<RDGServerSettings> settings = gateway(keychain.get());
  EXPECT_EQ(settings->setObjectForKey(str("gw.example"), "rdp.tsgHost"), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("ann"), "rdp.tsgUsername"), kZResultOK);
  // The login is set while shared credentials are still on, which is the state the first save has
  // to refuse.
  EXPECT_EQ(settings->setObjectForKey(str("pw"), "rdp.tsgPassword"), kZResultOK);

  // While the computer's credentials are used, nothing is written.
  settings->saveSecrets();
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, str(serviceOf(settings)));
  EXPECT_FALSE(attributes);

  // Nothing but the switch changes between the two saves, so it alone decides whether an item is
  // written.
  EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  settings->saveSecrets();
  keychain.get()->attributesForService(attributes, str(serviceOf(settings)));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "ann");
  ZSmartPtr<ZMutableArray> keys;
  attributes->allKeys(keys);
  // Looks through each attribute value, so the password would be noticed under whatever name it
  // appeared. The attributes may show the account but not the secret.
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZSmartPtr<ZObject> value;
    attributes->objectForKey(value, keys->objectAtIndexUnretained(i));
    EXPECT_NE(text(value), "pw") << text(keys->objectAtIndexUnretained(i));
  }

  // From here on this variable hides the helper function of the same name, so the remaining checks
  // use valueOf and text.
  ZSmartPtr<ZDictionary> stored;
  settings->publicDictionary(stored);
  EXPECT_EQ(sortedKeys(stored),
            "rdp.tsgBypassLocal,rdp.tsgHost,rdp.tsgUseSameCredentials,rdpTsg.UID");
  keychain.reopen();
  // The new object gets the public dictionary, which holds no login. What it shows afterwards can
  // therefore have come from the keychain alone.
  ZSmartPtr<RDGServerSettings> back = new RDGServerSettings(stored, keychain.get());
  EXPECT_EQ(valueOf(back, "rdp.tsgUsername"), "ann");
  EXPECT_EQ(valueOf(back, "rdp.tsgPassword"), "pw");
  ZSmartPtr<ZObject> copied;
  back->copy(copied);
  // The copy has the same uid and keychain, so it ends up with an equal dictionary, login
  // included.
  EXPECT_TRUE(ZObject::equalObjects(copied, back));

  // With the computer's credentials the stored login is not read.
  ZSmartPtr<ZMutableDictionary> shared = dict({{"rdpTsg.UID", str(valueOf(back, "rdpTsg.UID")).get()},
                                               {"rdp.tsgUseSameCredentials", boolean(true).get()}});
  // Has the uid of the saved item, so the item could be found; the switch alone keeps it from
  // being read.
  ZSmartPtr<RDGServerSettings> sameCredentials = new RDGServerSettings(shared, keychain.get());
  EXPECT_EQ(valueOf(sameCredentials, "rdp.tsgUsername"), "(null)");

  // Changes memory without saving, so that the reload has something to discard in favour of the
  // stored "pw".
  EXPECT_EQ(back->setObjectForKey(str("typed"), "rdp.tsgPassword"), kZResultOK);
  back->reloadSecrets();
  EXPECT_EQ(valueOf(back, "rdp.tsgPassword"), "pw");
  // Removing the item leaves the login in memory. The reload that follows clears it and finds
  // nothing to put back.
  back->removeSecrets();
  back->reloadSecrets();
  EXPECT_EQ(valueOf(back, "rdp.tsgUsername"), "(null)");
  EXPECT_EQ(valueOf(back, "rdp.tsgPassword"), "(null)");

  ZSmartPtr<ZString> description;
  // The first object still holds "ann" and "pw" in memory, so the redaction has real values to
  // hide, while the host must stay readable.
  settings->description(description);
  EXPECT_EQ(text(description).find("pw\""), std::string::npos);
  EXPECT_EQ(text(description).find("ann"), std::string::npos);
  EXPECT_NE(text(description).find("gw.example"), std::string::npos);
}

// A uid names the gateway's own item. Without one (or with an empty one)
// there is no item: two such gateways must never read each other's login.
TEST(RDGServerSettingsTest, WithoutAUidNoLoginIsKept) {
  // The cast gives both list entries one type; a bare nullptr next to a text literal would leave
  // the type of the list undetermined.
  for (const char* uid : {static_cast<const char*>(nullptr), ""}) {
    FileKeychain keychain;
    // Creates settings with the given login and the uid under test, tries to save, and returns
    // them with the login still in memory.
    auto saved = [&](const char* user, const char* password) {
      ZSmartPtr<RDGServerSettings> settings = gateway(keychain.get());
      // The temporary text lives until the end of this statement, hence through the call.
      settings->setUid(uid ? str(uid).get() : nullptr);
      EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
      EXPECT_EQ(settings->setObjectForKey(str(user), "rdp.tsgUsername"), kZResultOK);
      EXPECT_EQ(settings->setObjectForKey(str(password), "rdp.tsgPassword"), kZResultOK);
      settings->saveSecrets();
      return settings;
    };
    ZSmartPtr<RDGServerSettings> a = saved("alice", "pw-a");
    // Saves second on purpose of the check below: if both objects used one common item, it would
    // now hold bob's login and the reload of the first would return it.
    ZSmartPtr<RDGServerSettings> b = saved("bob", "pw-b");
    EXPECT_EQ(serviceOf(a), "(null)");
    a->reloadSecrets();
    // Empty rather than "alice" as well: the reload cleared the typed login, and without a service
    // name there is nothing to load.
    EXPECT_EQ(valueOf(a, "rdp.tsgUsername"), "(null)") << (uid ? "empty uid" : "no uid");
    EXPECT_EQ(valueOf(a, "rdp.tsgPassword"), "(null)") << (uid ? "empty uid" : "no uid");
    ZSmartPtr<ZDictionary> attributes;
    // The bare prefix is the name that simple joining with an empty uid would give, so an item
    // stored there by mistake would be found.
    keychain.get()->attributesForService(attributes,
                                         str(RDGServerSettings::kKeychainServicePrefix));
    EXPECT_FALSE(attributes);
  }
}

// A copy saves its login where the original would.
TEST(RDGServerSettingsTest, ACopyKeepsTheKeychain) {
  FileKeychain keychain;
  ZSmartPtr<RDGServerSettings> settings = gateway(keychain.get());
  EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("ann"), "rdp.tsgUsername"), kZResultOK);
  // Nothing is saved before the copy is made, so the login can reach it through the copied
  // dictionary alone.
  EXPECT_EQ(settings->setObjectForKey(str("pw"), "rdp.tsgPassword"), kZResultOK);
  ZSmartPtr<ZObject> copied;
  settings->copy(copied);
  auto* copy = zCast<RDGServerSettings>(copied.get());
  ASSERT_TRUE(copy);
  copy->saveSecrets();
  ZSmartPtr<ZDictionary> attributes;
  // Asks under the original's service name, which proves that the copy kept the uid as well as the
  // keychain.
  keychain.get()->attributesForService(attributes, str(serviceOf(settings)));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stored(attributes, "account"), "ann");
}

TEST(RDGServerSettingsTest, WithoutAKeychainTheLoginStaysInMemory) {
  ZSmartPtr<RDGServerSettings> settings = gateway();
  EXPECT_EQ(settings->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  EXPECT_EQ(settings->setObjectForKey(str("pw"), "rdp.tsgPassword"), kZResultOK);
  // Has to exist before saveSecrets runs, because it is searched for a message written during that
  // call.
  ZLogCapture log;
  settings->saveSecrets();
  // A missing keychain is an ordinary state and not a failed save, so no message is expected.
  EXPECT_FALSE(log.contains("failed to save RD gateway login to keychain"));
  // Also does nothing without a keychain, and in particular leaves the password in memory alone.
  settings->removeSecrets();
  EXPECT_EQ(valueOf(settings, "rdp.tsgPassword"), "pw");
  // The clearing comes before any keychain access, so a reload empties the login even when there
  // is nowhere to load it from.
  settings->reloadSecrets();
  EXPECT_EQ(valueOf(settings, "rdp.tsgPassword"), "(null)");
}

// The fingerprint names the connection-relevant values: equal values give
// equal texts whatever the uid; a change of any value, the password
// included, gives another text.
TEST(RDGServerSettingsTest, FingerprintFollowsTheConnectionValues) {
  using Setup = void (*)(RDGServerSettings*);
  // Each side is a lambda without captures, which converts to the plain function pointer type. An
  // empty one leaves a gateway at its defaults.
  struct Case {
    const char* what;
    Setup a;
    Setup b;
    bool same;
  } cases[] = {
      {"an empty host or none",
       [](RDGServerSettings* s) {
         // An empty text adds no bytes to the digest, the same as a missing one.
         EXPECT_EQ(s->setObjectForKey(str(""), "rdp.tsgHost"), kZResultOK);
       },
       [](RDGServerSettings*) {}, true},
      {"only the uid differs", [](RDGServerSettings* s) { s->setUid(str("U1")); },
       [](RDGServerSettings* s) { s->setUid(str("U2")); }, true},
      {"only the password differs",
       [](RDGServerSettings* s) {
         // The shared credentials are still on here, so the password counts although the gateway
         // would not use it.
         EXPECT_EQ(s->setObjectForKey(str("one"), "rdp.tsgPassword"), kZResultOK);
       },
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("two"), "rdp.tsgPassword"), kZResultOK);
       },
       false},
      {"the port differs",
       [](RDGServerSettings* s) {
         // The two ports differ in one digest byte: 443 begins with BB 01 and 444 with BC 01.
         EXPECT_EQ(s->setInt64ForKey(443, str("rdp.tsgPort")), kZResultOK);
       },
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setInt64ForKey(444, str("rdp.tsgPort")), kZResultOK);
       },
       false},
      {"only the uid differs, with a port",
       [](RDGServerSettings* s) {
         s->setUid(str("U1"));
         EXPECT_EQ(s->setInt64ForKey(443, str("rdp.tsgPort")), kZResultOK);
       },
       [](RDGServerSettings* s) {
         s->setUid(str("U2"));
         EXPECT_EQ(s->setInt64ForKey(443, str("rdp.tsgPort")), kZResultOK);
       },
       true},
      {"port 0 or none",
       [](RDGServerSettings* s) {
         // A stored 0 adds eight zero bytes and a missing port adds none, so these must not agree.
         EXPECT_EQ(s->setInt64ForKey(0, str("rdp.tsgPort")), kZResultOK);
       },
       [](RDGServerSettings*) {}, false},
      {"the host differs",
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("a"), "rdp.tsgHost"), kZResultOK);
       },
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("b"), "rdp.tsgHost"), kZResultOK);
       },
       false},
      {"the user name differs",
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("ann"), "rdp.tsgUsername"), kZResultOK);
       },
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("bob"), "rdp.tsgUsername"), kZResultOK);
       },
       false},
      {"the domain differs",
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("CORP"), "rdp.tsgDomain"), kZResultOK);
       },
       [](RDGServerSettings* s) {
         EXPECT_EQ(s->setObjectForKey(str("LAB"), "rdp.tsgDomain"), kZResultOK);
       },
       false},
      {"the bypass switch differs",
       [](RDGServerSettings* s) {
         // The other side keeps the default true, so the first of the two switch bytes is 0 here
         // and 1 there.
         EXPECT_EQ(s->setBoolForKey(false, "rdp.tsgBypassLocal"), kZResultOK);
       },
       [](RDGServerSettings*) {}, false},
      {"the same-credentials switch differs",
       [](RDGServerSettings* s) {
         // The same for the second switch byte, with the bypass byte equal on both sides.
         EXPECT_EQ(s->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
       },
       [](RDGServerSettings*) {}, false},
  };
  for (const Case& c : cases) {
    // Both objects have their own fresh uid, so the rows that expect equal texts also show that
    // the uid is left out.
    ZSmartPtr<RDGServerSettings> a = gateway(), b = gateway();
    c.a(a);
    c.b(b);
    const std::string fa = fingerprintOf(a), fb = fingerprintOf(b);
    // The form is checked first, because two equal but malformed texts would pass the comparison
    // below.
    EXPECT_TRUE(std::regex_match(fa, kGUIDText)) << fa;
    EXPECT_EQ(fa == fb, c.same) << c.what;
  }
}

// The digest's exact input: SHA-256 over host, port (8 bytes, least
// significant first), user name, password, domain and the two switch bytes,
// each only when set; the first 16 bytes as a GUID text.
TEST(RDGServerSettingsTest, FingerprintVectors) {
  // Fixes the result for known input, which the comparisons above cannot do: a changed field order
  // would still keep equal values equal.
  ZSmartPtr<RDGServerSettings> full = gateway();
  EXPECT_EQ(full->setObjectForKey(str("gw.example.com"), "rdp.tsgHost"), kZResultOK);
  // Enters the digest as BB 01 and six zero bytes, between the host and the user name.
  EXPECT_EQ(full->setInt64ForKey(443, str("rdp.tsgPort")), kZResultOK);
  EXPECT_EQ(full->setObjectForKey(str("ann"), "rdp.tsgUsername"), kZResultOK);
  EXPECT_EQ(full->setObjectForKey(str("pw"), "rdp.tsgPassword"), kZResultOK);
  EXPECT_EQ(full->setObjectForKey(str("CORP"), "rdp.tsgDomain"), kZResultOK);
  // Together the switches end the input with the bytes 01 00.
  EXPECT_EQ(full->setBoolForKey(true, "rdp.tsgBypassLocal"), kZResultOK);
  EXPECT_EQ(full->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  EXPECT_EQ(fingerprintOf(full), "8A233D23-B18C-44DF-D719-424E217F8EEA");

  // No text and no port, so the input is just the two switch bytes, 00 00. Its SHA-256 begins 96
  // A2 96 D2 24 F2 85 C6, and the text begins D296A296-F224-C685: the first three groups show
  // their bytes in reverse, and the rest follow in order.
  ZSmartPtr<RDGServerSettings> bare = gateway();
  EXPECT_EQ(bare->setBoolForKey(false, "rdp.tsgBypassLocal"), kZResultOK);
  EXPECT_EQ(bare->setBoolForKey(false, "rdp.tsgUseSameCredentials"), kZResultOK);
  EXPECT_EQ(fingerprintOf(bare), "D296A296-F224-C685-7BEE-93C30F8A3091");
}

// Each row leaves out some parts. The "@" comes with the user name and the ":" with the port, so a
// lone user gives "u@" and no part at all gives an empty text.
TEST(RDGServerSettingsTest, DisplayName) {
  struct Case {
    const char* user;
    const char* host;
    int64_t port;  // 0: none
    const char* shown;
  } cases[] = {
      {"u", "h", 443, "u@h:443"},
      {nullptr, "h", 443, "h:443"},
      {"", "h", 443, "h:443"},
      {"u", nullptr, 0, "u@"},
      {nullptr, "h", 0, "h"},
      {nullptr, nullptr, 0, ""},
      {nullptr, "h", 4294967739, "h:4294967739"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RDGServerSettings> settings = gateway();
    // Null leaves the user name unset while "" is stored; both must show no "@".
    if (c.user) EXPECT_EQ(settings->setObjectForKey(str(c.user), "rdp.tsgUsername"), kZResultOK);
    if (c.host) EXPECT_EQ(settings->setObjectForKey(str(c.host), "rdp.tsgHost"), kZResultOK);
    // The row with 4294967739 must show all ten digits, since the display name neither shortens
    // nor rejects a port that validate would report.
    if (c.port) EXPECT_EQ(settings->setInt64ForKey(c.port, str("rdp.tsgPort")), kZResultOK);
    ZSmartPtr<ZString> name;
    settings->displayName(name);
    EXPECT_EQ(text(name), c.shown);
  }
}

}  // namespace
