#include "ui/preferences_window/HVProxySettingsEditor.h"

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZKeychain.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "foundation/services/ZUserDefaults.h"
#include "net/ProxyTesting_test.h"
#include "net/ZProxySettings.h"
#include "ui/preferences/HVProxyPassword.h"
#include "ui/preferences_window/PreferencesTesting_test.h"

namespace {

using namespace prefstest;

class HVProxySettingsEditorTest : public PreferencesTest {
 protected:
  ZSmartPtr<HVProxySettingsEditor> open() {
    ZSmartPtr<HVProxySettingsEditor> editor(new HVProxySettingsEditor(m_settings, m_keychain));
    editor->setCheckEndpoint("check.invalid", 443);
    m_code = -1;
    editor->beginSheet(m_parent, [this](int32_t code) { m_code = code; });
    EXPECT_TRUE(shown(editor->window()));
    return editor;
  }
  static std::string field(HVProxySettingsEditor* editor, const char* name) {
    return gtk_editable_get_text(GTK_EDITABLE(editor->control(name)));
  }
  static bool sensitive(HVProxySettingsEditor* editor, const char* name) {
    return gtk_widget_get_sensitive(editor->control(name));
  }
  static void click(HVProxySettingsEditor* editor, const char* radio) {
    gtk_check_button_set_active(GTK_CHECK_BUTTON(editor->control(radio)), true);
  }
  static void type(HVProxySettingsEditor* editor, const char* name, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(editor->control(name)), text);
  }
  std::string keychainPassword() {
    ZSmartPtr<ZData> data;
    m_keychain->dataForService(data, str(kHVProxyPasswordService));
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "";
  }
  int32_t m_code = -1;
};

// A custom proxy typed in and confirmed is stored, read back after a
// restart, and its password is in the keychain, never in the settings
// file.
TEST_F(HVProxySettingsEditorTest, ACustomProxyIsStoredWithItsPasswordInTheKeychain) {
  ZSmartPtr<HVProxySettingsEditor> editor = open();
  EXPECT_FALSE(sensitive(editor, "ok")) << "nothing changed yet";
  EXPECT_FALSE(sensitive(editor, "address"));
  click(editor, "socks");
  type(editor, "address", "proxy.lan");
  EXPECT_FALSE(sensitive(editor, "ok")) << "the port is missing";
  EXPECT_FALSE(sensitive(editor, "check"));
  type(editor, "port", "1080");
  type(editor, "username", "alice");
  type(editor, "password", "pw-4711");
  EXPECT_TRUE(sensitive(editor, "ok"));
  EXPECT_TRUE(sensitive(editor, "check"));
  EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-proxy-editor"), "");
  g_signal_emit_by_name(editor->control("ok"), "clicked");
  EXPECT_EQ(m_code, 1);
  ZSmartPtr<ZProxySettings> current;
  ZProxySettings::current(current);
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->isSystem());

  const std::string file = m_folder.filesText();
  EXPECT_EQ(file.find("pw-4711"), std::string::npos) << file;
  EXPECT_NE(file.find("proxy.lan"), std::string::npos) << file;
  EXPECT_EQ(keychainPassword(), "pw-4711");

  reopen();
  editor = open();
  EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(editor->control("socks"))));
  EXPECT_EQ(field(editor, "address"), "proxy.lan");
  EXPECT_EQ(field(editor, "port"), "1080");
  EXPECT_EQ(field(editor, "username"), "alice");
  EXPECT_EQ(field(editor, "password"), "pw-4711");
  // Back to the system settings and to the custom type: the typed values
  // come back; OK with the system type keeps the stored custom values.
  click(editor, "system");
  EXPECT_EQ(field(editor, "address"), "");
  click(editor, "https");
  EXPECT_EQ(field(editor, "address"), "proxy.lan");
  EXPECT_EQ(field(editor, "password"), "pw-4711");
  click(editor, "system");
  g_signal_emit_by_name(editor->control("ok"), "clicked");
  EXPECT_EQ(m_settings->intForKey(str("proxyType")), 1);
  reopen();
  editor = open();
  EXPECT_EQ(field(editor, "address"), "") << "the system type opens with empty fields";
  editor->cancelAction();
  EXPECT_EQ(m_code, 0);
  ZProxySettings::setCurrent(nullptr);
}

// A keychain that refuses the password, or a settings file that cannot be
// written, keeps the sheet open with the reason, and nothing is half
// stored: once the cause is gone, OK again stores everything.
TEST_F(HVProxySettingsEditorTest, AChoiceThatCannotBeStoredKeepsTheSheetOpen) {
  for (const bool keychainRefuses : {true, false}) {
    SCOPED_TRACE(keychainRefuses ? "keychain refuses" : "settings file refuses");
    // The store's folder is not there yet when it is opened; then a
    // regular file takes its place, so that no folder can be made there,
    // not even by root.
    filetest::TemporaryFolder place, good;
    const std::string blocked = place.at("store");
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str((keychainRefuses ? blocked : good.path()).c_str()));
    ZKeychainApple::create(m_keychain, store);
    if (!keychainRefuses) {
      ZSmartPtr<ZUserDefaults> defaults;
      ZUserDefaults::defaultsWithFolder(defaults, blocked.c_str());
      m_settings = new ZAppSettingsApple(defaults);
    }
    ASSERT_TRUE(filetest::writeText(blocked, "not a folder"));
    ZSmartPtr<HVProxySettingsEditor> editor = open();
    click(editor, "https");
    type(editor, "address", "proxy.lan");
    type(editor, "port", "3128");
    type(editor, "password", "pw-4711");
    g_signal_emit_by_name(editor->control("ok"), "clicked");
    EXPECT_EQ(m_code, -1) << "the sheet stays open";
    const std::string status = gtk_label_get_text(GTK_LABEL(editor->control("status")));
    EXPECT_NE(status, "");
    if (keychainRefuses) {
      EXPECT_NE(m_settings->intForKey(str("proxyType")), 3) << "no proxy without its password";
      EXPECT_EQ(m_folder.filesText().find("proxy.lan"), std::string::npos);
    }
    EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-proxy-editor-refused"), "");

    ASSERT_EQ(unlink(blocked.c_str()), 0);
    g_signal_emit_by_name(editor->control("ok"), "clicked");
    EXPECT_EQ(m_code, 1);
    EXPECT_EQ(keychainPassword(), "pw-4711");
    EXPECT_EQ(m_settings->intForKey(str("proxyType")), 3);
    // What was written reads back from the file.
    ZSmartPtr<ZUserDefaults> written = m_folder.defaults();
    if (!keychainRefuses) ZUserDefaults::defaultsWithFolder(written, blocked.c_str());
    ZSmartPtr<ZObject> host;
    written->objectForKey(host, str("proxyHost"));
    EXPECT_TRUE(host);
    ZProxySettings::setCurrent(nullptr);
    reopen();
  }
}

// What a stored type opens on: 0 and other values are the system
// settings with empty fields (custom values kept in the store or not), a
// custom type without a port shows "0", which counts as filled in.
TEST_F(HVProxySettingsEditorTest, TheStoredTypeDecidesWhatOpens) {
  struct Case {
    int32_t type;  // -1: never stored
    bool withPort;
    const char* radio;
    const char* address;
    const char* port;
    bool check;
  } cases[] = {
      {-1, true, "system", "", "", false},         {0, true, "system", "", "", false},
      {1, true, "system", "", "", false},          {9, true, "system", "", "", false},
      {2, true, "socks", "gw.lan", "8080", true},  {3, true, "https", "gw.lan", "8080", true},
      {3, false, "https", "gw.lan", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    m_settings->removeObjectForKey(str("proxyType"));
    m_settings->removeObjectForKey(str("proxyPort"));
    if (c.type >= 0) m_settings->setIntForKey(c.type, str("proxyType"));
    m_settings->setObjectForKey(str("gw.lan"), str("proxyHost"));
    if (c.withPort) m_settings->setIntForKey(8080, str("proxyPort"));
    ZSmartPtr<HVProxySettingsEditor> editor = open();
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(editor->control(c.radio))));
    EXPECT_EQ(field(editor, "address"), c.address);
    EXPECT_EQ(field(editor, "port"), c.port);
    EXPECT_EQ(sensitive(editor, "check"), c.check);
    EXPECT_FALSE(sensitive(editor, "ok")) << "nothing changed yet";
    editor->cancelAction();
  }
}

// Return in a field checks only when the Check button is enabled; cleanup
// ends a running check.
TEST_F(HVProxySettingsEditorTest, ReturnChecksOnlyACompleteProxyAndCleanupCancels) {
  proxytest::ScriptedServer silent({proxytest::ScriptedServer::expect(1000)});
  ZSmartPtr<HVProxySettingsEditor> editor = open();
  click(editor, "https");
  type(editor, "address", "127.0.0.1");
  gtk_widget_grab_focus(editor->control("address"));
  ASSERT_TRUE(pressKeys(editor->window(), "Return"));
  spin();
  EXPECT_FALSE(editor->isChecking()) << "the port is missing";
  type(editor, "port", std::to_string(silent.port()).c_str());
  ASSERT_TRUE(pressKeys(editor->window(), "Return"));
  ASSERT_TRUE(spinUntil([&] { return editor->isChecking(); }));
  EXPECT_EQ(m_code, -1) << "Return does not end the sheet";
  editor->cleanup();
  EXPECT_FALSE(editor->isChecking());
  spin();
  editor->cancelAction();
}

// A check through a proxy that answers reports its outcome; a check
// superseded by a newer one reports nothing, and the newer keeps running.
TEST_F(HVProxySettingsEditorTest, ASupersededCheckLeavesTheNewCheckAlone) {
  // A proxy port that refuses at once.
  const int closed = proxytest::listenOn(AF_INET);
  const int closedPort = proxytest::portOf(closed);
  close(closed);
  // And one that accepts and never answers.
  proxytest::ScriptedServer silent({proxytest::ScriptedServer::expect(1000)});

  ZSmartPtr<HVProxySettingsEditor> editor = open();
  click(editor, "socks");
  type(editor, "address", "127.0.0.1");
  type(editor, "port", std::to_string(closedPort).c_str());
  {
    ZLogCapture capture;
    editor->proxyCheckAction();
    EXPECT_TRUE(editor->isChecking());
    EXPECT_FALSE(sensitive(editor, "address"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(editor->control("status"))), std::string("Checking..."));
    // The first check's thread has ended and its answer waits for the main
    // loop, which has not turned yet.
    ASSERT_TRUE(wztest::waitUntil([&] { return capture.contains("checker thread done."); }, 10));
  }
  type(editor, "port", std::to_string(silent.port()).c_str());
  editor->proxyCheckAction();
  spin();
  EXPECT_TRUE(editor->isChecking()) << "the old answer released the new check";
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(editor->control("status"))), std::string("Checking..."));

  // Changing the type cancels the running check: no outcome shows later.
  click(editor, "https");
  EXPECT_FALSE(editor->isChecking());
  spin();
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(editor->control("status"))), std::string(""));

  // A check that fails shows the failure's text and frees the fields.
  type(editor, "port", std::to_string(closedPort).c_str());
  editor->proxyCheckAction();
  ASSERT_TRUE(spinUntil([&] { return !editor->isChecking(); }));
  EXPECT_LT(int32_t(editor->proxyCheckResult()), 0);
  EXPECT_NE(gtk_label_get_text(GTK_LABEL(editor->control("status"))), std::string(""));
  EXPECT_TRUE(sensitive(editor, "address"));
  editor->cancelAction();
}

}  // namespace
