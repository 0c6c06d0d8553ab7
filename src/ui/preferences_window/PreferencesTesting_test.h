// What the preferences tests share: GTK on a private X server, a settings
// store in a private folder, a key mapper over it, an in-memory keychain
// and the platform helper.
//
// Threading: main thread only. Test code only.
#pragma once

#include <gtest/gtest.h>

#include "app/ports/HVPlatformHelper.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainMemoryStore.h"
#include "support/GtkWindowTesting.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences/AppSettingsTesting.h"

namespace prefstest {

using namespace gtkwindowtest;
using uitest::str;

inline std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    reopen();
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainMemoryStore::create(store);
    ZKeychainApple::create(m_keychain, store);
    HVPlatformHelper::instance(m_helper);
    m_parent = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_parent, 700, 500);
    gtk_window_present(m_parent);
    ASSERT_TRUE(shown(m_parent));
  }
  void TearDown() override {
    if (m_parent) gtk_window_destroy(m_parent);
    spin();
  }
  // The store and key mapper as the next start of the program reads them.
  void reopen() {
    m_settings = m_folder.open();
    m_mapper = new HVKeyMapper(m_settings);
  }

  uitest::SettingsFolder m_folder;
  ZSmartPtr<ZAppSettingsApple> m_settings;
  ZSmartPtr<HVKeyMapper> m_mapper;
  ZSmartPtr<ZKeychain> m_keychain;
  ZSmartPtr<HVPlatformHelper> m_helper;
  GtkWindow* m_parent = nullptr;
};

inline bool dropDownSelect(GtkWidget* dropDown, guint index) {
  gtk_drop_down_set_selected(GTK_DROP_DOWN(dropDown), index);
  return gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)) == index;
}

inline std::string dropDownText(GtkWidget* dropDown) {
  GObject* item = G_OBJECT(gtk_drop_down_get_selected_item(GTK_DROP_DOWN(dropDown)));
  return item && GTK_IS_STRING_OBJECT(item) ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : "";
}

}  // namespace prefstest
