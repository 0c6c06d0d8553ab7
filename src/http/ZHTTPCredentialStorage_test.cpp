/*
 * Exercises the credential storage over a keychain with a memory store, made anew by the fixture
 * for each test. The first test follows stored passwords through replacement, separation by port,
 * a second storage object and removal. The second feeds in incomplete credentials, a null space
 * and an undecodable secret, and checks that usable entries survive. Both also build keychain
 * queries by hand, which ties them to the exact item layout.
 */
#include "http/ZHTTPCredentialStorage.h"

#include <gtest/gtest.h>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainMemoryStore.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPProtectionSpace.h"

using httptest::str;
using httptest::text;

namespace {

struct Fixture {
  Fixture() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainMemoryStore::create(store);
    ZKeychainApple::create(keychain, store);
    // The storage shares the fixture's keychain, so a test can look at the items directly or put
    // in its own.
    storage = new ZHTTPCredentialStorage(keychain);
  }
  ZSmartPtr<ZKeychain> keychain;
  ZSmartPtr<ZHTTPCredentialStorage> storage;
};

// The port is the only part that varies, so two spaces made here differ in nothing else.
ZSmartPtr<ZHTTPProtectionSpace> space(int32_t port) {
  return new ZHTTPProtectionSpace(str("h"), port, str("https"), str("/x"), str("httpdigest"));
}

ZSmartPtr<ZHTTPCredential> credential(const char* user, const char* password) {
  ZSmartPtr<ZHTTPCredential> out;
  ZHTTPCredential::create(out, str(user), str(password));
  return out;
}

std::string passwordOf(ZDictionary* credentials, const char* user) {
  ZSmartPtr<ZObject> found;
  if (credentials) credentials->objectForKey(found, str(user));
  auto* c = zCast<ZHTTPCredential>(found.get());
  return c ? text(c->password()) : "<none>";
}

}  // namespace

TEST(ZHTTPCredentialStorageTest, KeepsPasswordsInTheKeychainPerSpaceAndUser) {
  Fixture f;
  ASSERT_EQ(f.storage->setCredential(credential("u", "first"), space(443)), kZResultOK);
  // Same user and space as the line before: this must replace "first", not add a second item.
  ASSERT_EQ(f.storage->setCredential(credential("u", "second"), space(443)), kZResultOK);
  ASSERT_EQ(f.storage->setCredential(credential("v", "other"), space(443)), kZResultOK);
  ASSERT_EQ(f.storage->setCredential(credential("u", "elsewhere"), space(8443)), kZResultOK);

  ZSmartPtr<ZMutableDictionary> credentials;
  f.storage->credentialsFor(credentials, space(443));
  ASSERT_TRUE(credentials);
  // Three credentials were set for port 443, but two were for "u", so two entries remain; the one
  // for 8443 must not appear.
  EXPECT_EQ(credentials->count(), 2u);
  EXPECT_EQ(passwordOf(credentials, "u"), "second");
  EXPECT_EQ(passwordOf(credentials, "v"), "other");

  // The password is the keychain item's secret.
  ZSmartPtr<ZString> service;
  ZHTTPCredentialStorage::serviceName(service, space(443));
  // Pins the full service text, since the hand-made query below finds the item only by an exact
  // match.
  EXPECT_EQ(text(service), "Wendrow HTTP Credential: https://h:443 realm=/x auth=httpdigest");
  ZSmartPtr<ZMutableDictionary> query;
  ZMutableDictionary::dictionary(query);
  query->setObjectForKey(str("genericPassword"), str("class"));
  query->setObjectForKey(service, str("service"));
  query->setObjectForKey(str("u"), str("account"));
  ZSmartPtr<ZData> secret;
  ASSERT_EQ(f.keychain->copyData(secret, query), kZResultOK);
  EXPECT_EQ(httptest::bytes(secret), "second");

  // A storage over the same keychain finds them again.
  ZSmartPtr<ZHTTPCredentialStorage> again = new ZHTTPCredentialStorage(f.keychain);
  // The variable still holds the result for port 443; credentialsFor() drops it before filling in
  // the new one.
  again->credentialsFor(credentials, space(8443));
  EXPECT_EQ(passwordOf(credentials, "u"), "elsewhere");

  ASSERT_EQ(f.storage->removeCredentialsFor(space(443)), kZResultOK);
  // Removal names no user, so both "u" and "v" must be gone, while the check after it shows that
  // port 8443 kept its own "u".
  f.storage->credentialsFor(credentials, space(443));
  EXPECT_FALSE(credentials);
  f.storage->credentialsFor(credentials, space(8443));
  EXPECT_EQ(passwordOf(credentials, "u"), "elsewhere");
}

TEST(ZHTTPCredentialStorageTest, RefusesCredentialsWithoutAPassword) {
  Fixture f;
  ZSmartPtr<ZHTTPCredential> noPassword;
  ZHTTPCredential::create(noPassword, str("u"), nullptr);
  EXPECT_EQ(f.storage->setCredential(noPassword, space(443)), kZResultFail);
  EXPECT_EQ(f.storage->setCredential(credential("u", "p"), nullptr), kZResultFail);
  ZSmartPtr<ZHTTPCredential> noUser;
  ZHTTPCredential::create(noUser, nullptr, str("p"));
  EXPECT_EQ(f.storage->setCredential(noUser, space(443)), kZResultFail);
  EXPECT_EQ(f.storage->setCredential(nullptr, space(443)), kZResultFail);
  ZSmartPtr<ZMutableDictionary> credentials;
  // Shows that the refused calls above left no item behind.
  f.storage->credentialsFor(credentials, space(443));
  EXPECT_FALSE(credentials);

  // Without a space there is nothing to find or remove.
  ASSERT_EQ(f.storage->setCredential(credential("u", "p"), space(443)), kZResultOK);
  f.storage->credentialsFor(credentials, nullptr);
  EXPECT_FALSE(credentials);
  EXPECT_EQ(f.storage->removeCredentialsFor(nullptr), kZResultFail);
  // The failed removal must not have touched the stored item.
  f.storage->credentialsFor(credentials, space(443));
  EXPECT_EQ(passwordOf(credentials, "u"), "p");

  // An item whose secret is no UTF-8 text gives no credential: every
  // credential handed out carries its password.
  ZSmartPtr<ZString> service;
  ZHTTPCredentialStorage::serviceName(service, space(443));
  // Starts out non-null, so the check proves that serviceName() clears its output for a null
  // space.
  ZSmartPtr<ZString> none = service;
  ZHTTPCredentialStorage::serviceName(none, nullptr);
  EXPECT_FALSE(none);
  ZSmartPtr<ZMutableDictionary> query, attributes;
  ZMutableDictionary::dictionary(query);
  query->setObjectForKey(str("genericPassword"), str("class"));
  query->setObjectForKey(service, str("service"));
  query->setObjectForKey(str("w"), str("account"));
  ZMutableDictionary::dictionary(attributes);
  // The attributes repeat class, service and account, so the new item turns up when the space is
  // listed.
  attributes->addEntriesFromDictionary(query);
  // Neither 0xff nor 0xfe can occur in UTF-8, so decoding yields no password.
  attributes->setObjectForKey(httptest::data("\xff\xfe"), str("data"));
  ASSERT_EQ(f.keychain->setItem(query, attributes), kZResultOK);
  f.storage->credentialsFor(credentials, space(443));
  ASSERT_TRUE(credentials);
  // Two items are stored now, "u" and "w"; "w" is passed over without spoiling the result for "u".
  EXPECT_EQ(credentials->count(), 1u);
  EXPECT_EQ(passwordOf(credentials, "u"), "p");
}
