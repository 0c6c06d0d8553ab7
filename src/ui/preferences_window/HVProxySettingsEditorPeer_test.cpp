// The proxy editor against a real Secret Service (GNOME Keyring in a
// private session bus, support/PrivateKeyring.h): the password typed into
// the editor lands there, never in the settings file, and an editor opened
// anew over a keychain opened anew shows it again.
#include "ui/preferences_window/HVProxySettingsEditor.h"

#include <libsecret/secret.h>

#include "foundation/services/ZKeychainSecretServiceStore.h"
#include "net/ZProxySettings.h"
#include "support/PrivateKeyringTest.h"
#include "ui/preferences/HVProxyPassword.h"
#include "ui/preferences_window/PreferencesTesting_test.h"

namespace {

using namespace prefstest;

const char kSecret[] = "proxy-secret-2718";

// Stays null when no store comes back, so the caller has to test the result before using it. Each
// call makes a store and a keychain of its own, so two editors given separate calls share no
// keychain object.
ZSmartPtr<ZKeychain> openKeychain() {
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainSecretServiceStore::create(store);
  ZSmartPtr<ZKeychain> keychain;
  if (store) ZKeychainApple::create(keychain, store);
  return keychain;
}

// The secrets another client of the service finds for the proxy's item.
std::vector<std::string> storedSecrets() {
  // Zero-filled on purpose: libsecret reads the attribute list up to the first entry without a
  // name, so everything after "service" has to be null.
  SecretSchema schema{};
  schema.name = "com.halvane.WendrowClient.GenericPassword";
  schema.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match instead of the first, so a duplicate item would show up
  // as a second element. Without SECRET_SEARCH_LOAD_SECRETS the items would come back without
  // their secrets. The last nullptr ends the attribute list.
  GList* found = secret_password_search_sync(
      &schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error, "service", kHVProxyPasswordService, nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  std::vector<std::string> secrets;
  for (GList* i = found; i; i = i->next) {
    if (SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(i->data))) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied with the length, before the unref below, because the bytes belong to the value.
      secrets.emplace_back(bytes, length);
      secret_value_unref(value);
    }
  }
  g_list_free_full(found, g_object_unref);
  return secrets;
}

class HVProxySettingsEditorPeerTest : public wztest::PrivateKeyringTest {};

TEST_F(HVProxySettingsEditorPeerTest, ThePasswordLivesInTheSecretServiceNotInTheSettingsFile) {
  if (outerRun()) return;
  if (!startDisplay()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  uitest::SettingsFolder folder;
  ZSmartPtr<ZKeychain> keychain = openKeychain();
  ASSERT_TRUE(keychain) << "the private Secret Service cannot be reached";
  ZSmartPtr<HVProxySettingsEditor> editor(new HVProxySettingsEditor(folder.open(), keychain));
  int32_t code = -1;
  editor->beginSheet(nullptr, [&](int32_t c) { code = c; });
  ASSERT_TRUE(shown(editor->window()));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(editor->control("https")), true);
  gtk_editable_set_text(GTK_EDITABLE(editor->control("address")), "proxy.lan");
  gtk_editable_set_text(GTK_EDITABLE(editor->control("port")), "3128");
  gtk_editable_set_text(GTK_EDITABLE(editor->control("username")), "bob");
  // Typed, as a person enters it.
  gtk_widget_grab_focus(editor->control("password"));
  ASSERT_TRUE(typeText(editor->window(), kSecret));
  // The keystrokes arrive through the main loop, so clicking OK before the field holds the whole
  // text could store only part of the password.
  ASSERT_TRUE(spinUntil([&] {
    return std::string(gtk_editable_get_text(GTK_EDITABLE(editor->control("password")))) == kSecret;
  }));
  g_signal_emit_by_name(editor->control("ok"), "clicked");
  ASSERT_EQ(code, 1);
  // Drops the current proxy that OK has put in place, so that it does not outlive the test.
  ZProxySettings::setCurrent(nullptr);

  // Compares the whole list: a missing item fails, and so does a second one.
  EXPECT_EQ(storedSecrets(), std::vector<std::string>{kSecret});
  const std::string files = folder.filesText();
  EXPECT_EQ(files.find(kSecret), std::string::npos) << files;
  // Shows that the settings were really written; otherwise the check above would also pass on an
  // empty file.
  EXPECT_NE(files.find("proxy.lan"), std::string::npos) << files;

  editor = new HVProxySettingsEditor(folder.open(), openKeychain());
  editor->beginSheet(nullptr, [&](int32_t c) { code = c; });
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(editor->control("password")))), kSecret);
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(editor->control("username")))), "bob");
  editor->cancelAction();
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// LeakSanitizer looks this function up by its plain C name, so it has to stay outside the unnamed
// namespace. Leaks with a libfontconfig frame in their stack are then not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
#endif
