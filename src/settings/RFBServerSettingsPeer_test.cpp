// The per-computer record's secrets in a real Secret Service (GNOME Keyring
// in a private session bus, support/PrivateKeyring.h): stored there, read
// back by the record made anew from its stored settings over a keychain
// opened anew, and never in the property list that goes to disk.
#include "settings/RFBServerSettings.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZPropertyList.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainSecretServiceStore.h"
#include "settings/RFBSettings.h"
#include "settings/SettingsTesting_test.h"
#include "support/PrivateKeyringTest.h"

namespace {

using namespace settingstest;

const char kVNCSecret[] = "vnc-secret-4711";
const char kTunnelSecret[] = "tunnel-secret-0815";

class RFBServerSettingsPeerTest : public wztest::PrivateKeyringTest {
 protected:
  static ZSmartPtr<ZKeychain> openKeychain() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainSecretServiceStore::create(store);
    ZSmartPtr<ZKeychain> keychain;
    if (store) ZKeychainApple::create(keychain, store);
    return keychain;
  }

  // The record's items as another client of the service sees them: their
  // labels, and whether a secret holds the text.
  struct Items {
    int count = 0;
    std::string label;
    std::string secret;
  };
  static Items itemsOf(const ZString* uid) {
    SecretSchema schema{};
    schema.name = "com.halvane.WendrowClient.GenericPassword";
    schema.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    GList* found = secret_password_search_sync(
        &schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "service", uid->UTF8String(), nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    Items items;
    for (GList* i = found; i; i = i->next) {
      auto* item = static_cast<SecretItem*>(i->data);
      ++items.count;
      gchar* label = secret_item_get_label(item);
      items.label = label ? label : "";
      g_free(label);
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        items.secret.assign(bytes, length);
        secret_value_unref(value);
      }
    }
    g_list_free_full(found, g_object_unref);
    return items;
  }
};

TEST_F(RFBServerSettingsPeerTest, SecretsLiveInTheSecretServiceNotInThePropertyList) {
  if (outerRun()) return;
  ZSmartPtr<ZKeychain> keychain = openKeychain();
  ASSERT_TRUE(keychain) << "the private Secret Service cannot be reached";
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, str("connectionTypeVNC"), str("Office"),
                                             str("vnc.example"), keychain);
  auto* vnc = zCast<RFBSettings>(record.get());
  ASSERT_TRUE(vnc);
  vnc->setSecurityType(2);
  vnc->setNeedStoreAuth(true);
  vnc->setVncPassword(str(kVNCSecret));
  record->setUseTunnel(true);
  record->setTunnelAuthType(str("ssh.tunnelAuthType.passwordOrInteractive"));
  record->setTunnelPassword(str(kTunnelSecret));
  record->setTunnelNeedStoreAuth(true);
  record->saveSecrets();

  // The property list that goes to disk holds neither secret.
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  ASSERT_TRUE(persistent);
  ZSmartPtr<ZData> xml;
  ZPropertyList::XMLData(xml, persistent);
  ASSERT_TRUE(xml);
  const std::string onDisk(reinterpret_cast<const char*>(xml->bytes()), xml->length());
  EXPECT_NE(onDisk.find("vnc.example"), std::string::npos);
  EXPECT_EQ(onDisk.find(kVNCSecret), std::string::npos) << onDisk;
  EXPECT_EQ(onDisk.find(kTunnelSecret), std::string::npos) << onDisk;

  // The service has one item for the computer, and the secrets are in it.
  ZSmartPtr<ZString> uid;
  record->serverUid(uid);
  ASSERT_TRUE(uid);
  Items items = itemsOf(uid);
  EXPECT_EQ(items.count, 1);
  EXPECT_EQ(items.label, "Halvane Computer: vnc.example");
  EXPECT_NE(items.secret.find(kVNCSecret), std::string::npos);
  EXPECT_NE(items.secret.find(kTunnelSecret), std::string::npos);

  // A record made from the stored settings, over a keychain opened anew,
  // reads them back from the service on first use.
  ZSmartPtr<RFBServerSettings> back;
  RFBServerSettings::createWithDictionary(back, persistent, nullptr, false);
  ASSERT_TRUE(back);
  back->setKeychain(openKeychain());
  EXPECT_FALSE(back->secretsLoaded());
  EXPECT_EQ(valueOf(back, "vncPassword"), kVNCSecret);
  EXPECT_TRUE(back->secretsLoaded());
  EXPECT_EQ(valueOf(back, "ssh.tunnelPassword"), kTunnelSecret);

  // Nothing left to keep: the item leaves the service.
  auto* backVNC = zCast<RFBSettings>(back.get());
  ASSERT_TRUE(backVNC);
  backVNC->setNeedStoreAuth(false);
  back->setTunnelNeedStoreAuth(false);
  back->saveSecrets();
  EXPECT_EQ(itemsOf(uid).count, 0);
}

}  // namespace
