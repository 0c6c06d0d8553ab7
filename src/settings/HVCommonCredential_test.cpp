/*
 * Checks how a credential divides its fields between the plain dictionary and the keychain, and
 * how it describes, validates and compares itself. Most keychain tests fill a credential, save it,
 * then build or reload one and compare what comes back; reopen() on the test keychain stands for a
 * restart. The helpers turn values into text, with "(null)" for an absent one, so that absent and
 * empty stay apart in the expectations.
 */
#include "settings/HVCommonCredential.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

std::string field(HVCommonCredential* credential, const char* key) {
  return valueOf(credential, key);
}

std::string serviceOf(HVCommonCredential* credential) {
  ZSmartPtr<ZString> service;
  credential->keychainService(service);
  return text(service);
}

// Sets the four editable fields in memory only; a test that wants the keychain item must call
// saveSecrets() itself. The user name is CORP\ann, with a single backslash.
ZSmartPtr<HVCommonCredential> filled(ZKeychain* keychain) {
  ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(keychain);
  EXPECT_EQ(credential->setObjectForKey(str("Office"), "name"), kZResultOK);
  EXPECT_EQ(credential->setObjectForKey(str("CORP\\ann"), "username"), kZResultOK);
  EXPECT_EQ(credential->setObjectForKey(str("s3cret"), "password"), kZResultOK);
  EXPECT_EQ(credential->setObjectForKey(str("front desk"), "notes"), kZResultOK);
  return credential;
}

TEST(HVCommonCredentialTest, NewCredentialHoldsOnlyAFreshUid) {
  ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
  ZSmartPtr<ZDictionary> d;
  credential->fullDictionary(d);
  EXPECT_EQ(sortedKeys(d), "uid");
  const std::string uid = stored(d, "uid");
  // Upper-case hex in groups of 8, 4, 4, 4 and 12 digits, 36 characters with the hyphens.
  EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(serviceOf(credential), "Halvane Credentials: " + uid);
  // A second credential must get another uid, or the two would share one keychain item.
  EXPECT_NE(uid, field(ZSmartPtr<HVCommonCredential>(new HVCommonCredential(nullptr)), "uid"));
  EXPECT_TRUE(zCast<HVSettingsModel>(credential.get()));
  // The cast to the builder interface must lead back to the very same object.
  EXPECT_TRUE(ZObject::equalObjects(
      static_cast<ZObject*>(credential->castTo(HVSettingsModelBuilder::kClassName)),
      credential.get()));
  ZSmartPtr<ZDictionary> description;
  credential->fieldDescriptionForKey(description, str("name"));
  EXPECT_FALSE(description);
}

TEST(HVCommonCredentialTest, PasswordLivesOnlyInTheKeychain) {
  FileKeychain keychain;
  ZSmartPtr<HVCommonCredential> credential = filled(keychain.get());
  credential->saveSecrets();

  // What is stored in clear carries no password.
  ZSmartPtr<ZDictionary> stored;
  credential->publicDictionary(stored);
  EXPECT_EQ(sortedKeys(stored), "name,notes,uid,username");
  ZSmartPtr<ZDictionary> full;
  credential->fullDictionary(full);
  EXPECT_EQ(sortedKeys(full), "name,notes,password,uid,username");

  // The item: the user name as its account, the password only as its secret.
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, str(serviceOf(credential)));
  ASSERT_TRUE(attributes);
  // The local dictionary hides the helper of the same name, hence the qualified call.
  EXPECT_EQ(settingstest::stored(attributes, "account"), "CORP\\ann");
  ZSmartPtr<ZMutableArray> keys;
  attributes->allKeys(keys);
  // Looks through each attribute, so the password would be found under whatever key it had slipped
  // into.
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZSmartPtr<ZObject> value;
    attributes->objectForKey(value, keys->objectAtIndexUnretained(i));
    EXPECT_NE(text(value), "s3cret") << text(keys->objectAtIndexUnretained(i));
  }
  ZSmartPtr<ZData> secret;
  keychain.get()->dataForService(secret, str(serviceOf(credential)));
  ASSERT_TRUE(secret);
  // The string is built from pointer and length, since the bytes need not end in a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(secret->bytes()), secret->length()),
            "s3cret");

  // After a restart the stored fields and the keychain give it all back.
  keychain.reopen();
  // The stored dictionary has no password, so "s3cret" can only come from the keychain.
  ZSmartPtr<HVCommonCredential> back = new HVCommonCredential(stored, keychain.get());
  EXPECT_EQ(field(back, "username"), "CORP\\ann");
  EXPECT_EQ(field(back, "password"), "s3cret");
  // Holds only if uid, name and notes came back from the dictionary and the login from the item.
  EXPECT_TRUE(back->isEqual(credential));

  ZSmartPtr<ZString> description;
  credential->description(description);
  EXPECT_EQ(text(description).find("s3cret"), std::string::npos);
  // The user name is redacted too, although publicDictionary() includes it.
  EXPECT_EQ(text(description).find("ann"), std::string::npos);
  EXPECT_NE(text(description).find("Office"), std::string::npos);
}

TEST(HVCommonCredentialTest, ItemWithAccountOnlyKeepsTheKnownPassword) {
  FileKeychain keychain;
  ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(keychain.get());
  EXPECT_EQ(credential->setObjectForKey(str("bob"), "username"), kZResultOK);
  credential->saveSecrets();  // no password: an item with the account alone

  ZSmartPtr<ZDictionary> stored;
  credential->publicDictionary(stored);
  ZSmartPtr<ZMutableDictionary> withSecrets;
  ZSmartPtr<ZObject> copy;
  stored->mutableCopy(copy);
  withSecrets = copy.cast<ZMutableDictionary>();
  // Both values differ from what was saved, which shows the source of each result: "bob" comes
  // from the item, while the password, which the item lacks, stays as given.
  withSecrets->setObjectForKey(str("pw-in-memory"), str("password"));
  withSecrets->setObjectForKey(str("someone-else"), str("username"));
  ZSmartPtr<HVCommonCredential> back = new HVCommonCredential(withSecrets, keychain.get());
  EXPECT_EQ(field(back, "username"), "bob");
  EXPECT_EQ(field(back, "password"), "pw-in-memory");
}

// What the user cleared before saving stays cleared after a restart: the
// store updates an existing item, so a part left out must not keep its value.
TEST(HVCommonCredentialTest, ClearedPartsStayClearedAfterSaving) {
  // The flags say what is cleared between the two saves; user and password are what a restart must
  // then give back.
  struct Case {
    const char* what;
    bool clearUser, clearPassword;
    const char* user;
    const char* password;
  } cases[] = {
      {"password cleared", false, true, "CORP\\ann", "(null)"},
      {"user cleared", true, false, "(null)", "s3cret"},
      {"both cleared", true, true, "(null)", "(null)"},
  };
  for (const Case& c : cases) {
    FileKeychain keychain;
    ZSmartPtr<HVCommonCredential> credential = filled(keychain.get());
    credential->saveSecrets();
    if (c.clearUser) EXPECT_EQ(credential->setObjectForKey(nullptr, "username"), kZResultOK);
    if (c.clearPassword) EXPECT_EQ(credential->setObjectForKey(nullptr, "password"), kZResultOK);
    // The second save meets the item written by the first. In the "user cleared" case that item
    // held CORP\ann and s3cret, and afterwards only s3cret may be left.
    credential->saveSecrets();
    ZSmartPtr<ZDictionary> stored;
    credential->publicDictionary(stored);
    keychain.reopen();
    ZSmartPtr<HVCommonCredential> back = new HVCommonCredential(stored, keychain.get());
    // The cleared user name is missing from the stored dictionary as well, so an old account left
    // in the item would show up here.
    EXPECT_EQ(field(back, "username"), c.user) << c.what;
    EXPECT_EQ(field(back, "password"), c.password) << c.what;
  }
}

// A uid names the credential's own item. Without one (or with an empty one)
// there is no item: two such credentials must never read each other's login.
TEST(HVCommonCredentialTest, WithoutAUidNoLoginIsKept) {
  auto saved = [](FileKeychain& keychain, ZString* uid, const char* user) {
    ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(keychain.get());
    // Replaces the random uid from the constructor before saving, because the item's name is taken
    // from the uid at that moment.
    credential->setUid(uid);
    EXPECT_EQ(credential->setObjectForKey(str(user), "username"), kZResultOK);
    EXPECT_EQ(credential->setObjectForKey(str("pw-" + std::string(user)), "password"), kZResultOK);
    credential->saveSecrets();
    return credential;
  };
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the list without a common type to deduce.
  for (const char* uid : {static_cast<const char*>(nullptr), ""}) {
    FileKeychain keychain;
    ZSmartPtr<ZString> id = uid ? str(uid) : nullptr;
    ZSmartPtr<HVCommonCredential> a = saved(keychain, id, "alice");
    ZSmartPtr<HVCommonCredential> b = saved(keychain, id, "bob");
    EXPECT_EQ(serviceOf(a), "(null)");
    // Reloads the first credential after the second was saved: with a shared item it would now
    // read "bob" and "pw-bob".
    a->reloadSecrets();
    EXPECT_EQ(field(a, "username"), "(null)") << (uid ? "empty uid" : "no uid");
    EXPECT_EQ(field(a, "password"), "(null)") << (uid ? "empty uid" : "no uid");
    ZSmartPtr<ZDictionary> attributes;
    // The bare prefix is the name both would have used if a missing uid were simply appended, so
    // no item may exist under it.
    keychain.get()->attributesForService(attributes,
                                         str(HVCommonCredential::kKeychainServicePrefix));
    EXPECT_FALSE(attributes);
  }

  // Uids without a UTF-8 form (a lone surrogate) still name items of their own.
  FileKeychain keychain;
  ZSmartPtr<ZString> idA, idB;
  // The literal is split because A and B are hex digits and would otherwise be read as part of the
  // escape. If the uids were lost on the way to UTF-8, both credentials would meet in one item and
  // the first would read "bob".
  ZString::stringWithCharacters(idA, u"\xD800" u"A");
  ZString::stringWithCharacters(idB, u"\xD800" u"B");
  ZSmartPtr<HVCommonCredential> a = saved(keychain, idA, "alice");
  ZSmartPtr<HVCommonCredential> b = saved(keychain, idB, "bob");
  a->reloadSecrets();
  EXPECT_EQ(field(a, "username"), "alice");
  EXPECT_EQ(field(a, "password"), "pw-alice");
}

TEST(HVCommonCredentialTest, ReloadAfterDeleteLeavesNoSecrets) {
  FileKeychain keychain;
  ZSmartPtr<HVCommonCredential> credential = filled(keychain.get());
  credential->saveSecrets();
  // Typed but not saved, so the reload must put the saved "s3cret" back in its place.
  EXPECT_EQ(credential->setObjectForKey(str("typed"), "password"), kZResultOK);
  credential->reloadSecrets();
  EXPECT_EQ(field(credential, "password"), "s3cret");
  credential->deleteSecrets();
  // Deleting leaves the values in memory; it is this reload that drops them and finds no item to
  // load from. The name is no secret and stays.
  credential->reloadSecrets();
  EXPECT_EQ(field(credential, "username"), "(null)");
  EXPECT_EQ(field(credential, "password"), "(null)");
  EXPECT_EQ(field(credential, "name"), "Office");
}

TEST(HVCommonCredentialTest, CopiesReadTheKeychainAgainAndEqualityIgnoresTheStore) {
  FileKeychain keychain;
  ZSmartPtr<HVCommonCredential> credential = filled(keychain.get());
  credential->saveSecrets();
  // The copy reads "s3cret" from the item while the source keeps "unsaved", and that difference
  // alone makes the two unequal below.
  EXPECT_EQ(credential->setObjectForKey(str("unsaved"), "password"), kZResultOK);
  ZSmartPtr<ZObject> copied;
  credential->copy(copied);
  auto* copy = zCast<HVCommonCredential>(copied.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(field(copy, "password"), "s3cret");
  EXPECT_FALSE(copy->isEqual(credential));

  ZSmartPtr<ZDictionary> full;
  credential->fullDictionary(full);
  // An empty second keychain: it has no item for this uid, so the password from the dictionary
  // stays and the two credentials differ only in their store.
  FileKeychain other;
  ZSmartPtr<HVCommonCredential> a = new HVCommonCredential(full, nullptr);
  ZSmartPtr<HVCommonCredential> b = new HVCommonCredential(full, other.get());
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_FALSE(a->isEqual(str("not a credential")));
}

TEST(HVCommonCredentialTest, WithoutAKeychainSecretsStayInMemory) {
  ZSmartPtr<HVCommonCredential> credential = filled(nullptr);
  // Saving and deleting return at once without a keychain. The reload still clears the login, and
  // with nothing to load from the password ends as "(null)".
  credential->saveSecrets();
  credential->deleteSecrets();
  credential->reloadSecrets();
  EXPECT_EQ(field(credential, "password"), "(null)");
  EXPECT_EQ(credential->setValuesFromDictionary(dict(
                {{"password", str("p2").get()}, {"notes", nullptr}, {"name", str("N").get()}})),
            kZResultOK);
  EXPECT_EQ(field(credential, "password"), "p2");
  EXPECT_EQ(field(credential, "name"), "N");
  // Null values are accepted as nothing to do, so the name set just before must remain.
  EXPECT_EQ(credential->setValuesFromDictionary(nullptr), kZResultOK);
  EXPECT_EQ(field(credential, "name"), "N");
}

TEST(HVCommonCredentialTest, EditorItems) {
  ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
  const std::string hint =
      "For a Windows domain, enter the username in the form domain\\username. For a TEVO access "
      "code, enter it in the password field.";
  // The text is split at other places here than in the code, so a space lost at a join on either
  // side would show. The backslash counts as one character.
  EXPECT_EQ(hint.size(), 125u);
  // One line for each item, in the order shown to the user: kind, key, then the attributes that
  // are set. Section headers have no key, and the hint's text appears both as key and as value.
  std::vector<std::string> expected = {
      "sectionHeader (null)|value=Credentials|sectionLevel=0",
      "string name|localizedTitle=Display name|promptValue=name",
      "string username|localizedTitle=Username|promptValue=optional",
      "password password|localizedTitle=Password|promptValue=Enter password.",
      "hint " + hint + "|value=" + hint,
      "sectionHeader (null)|value=Notes|sectionLevel=0",
      "multiline notes|localizedTitle=Notes|promptValue=optional",
  };
  EXPECT_EQ(itemsOf(credential), expected);
}

TEST(HVCommonCredentialTest, ValidationNeedsANameAndAPassword) {
  // findings lists the expected errors as key:message, joined by commas, with the name before the
  // password.
  struct Case {
    const char* name;
    const char* password;
    const char* findings;
  } cases[] = {
      {"Office", "pw", ""},
      {"", "pw", "name:Enter name."},
      {nullptr, "pw", "name:Enter name."},
      {"Office", "", "password:Enter password."},
      {"Office", nullptr, "password:Enter password."},
      {nullptr, nullptr, "name:Enter name.,password:Enter password."},
  };
  for (const Case& c : cases) {
    ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
    // Null leaves the field absent while "" stores an empty string; both must give the same
    // finding. No case sets a user name, and none expects an error for it.
    if (c.name) EXPECT_EQ(credential->setObjectForKey(str(c.name), "name"), kZResultOK);
    if (c.password) EXPECT_EQ(credential->setObjectForKey(str(c.password), "password"), kZResultOK);
    EXPECT_EQ(errorsOf(credential), c.findings)
        << (c.name ? c.name : "(none)") << "/" << (c.password ? c.password : "(none)");
  }
}

}  // namespace
