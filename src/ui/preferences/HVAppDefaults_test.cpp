/*
 * Runs registerAppDefaults on stores in temporary folders and checks what the next start would
 * read. The tests open the folder again after the run, so the values come from the saved files and
 * not from the store that wrote them. The expected table is kept separately from the one in the
 * code under test, so a changed default has to be changed in both. The three tests cover an empty
 * store, old or unknown values, and numbers set by the user.
 */
#include "ui/preferences/HVAppDefaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "ui/preferences/AppSettingsTesting.h"

namespace {

using uitest::str;

// One setting as it should read back: number is compared for the number kinds, text for strings.
struct Expected {
  const char* key;
  int32_t kind;  // a ZNumber kind, or -1 for a string
  double number;
  const char* text;
};

// Shares the kind field with the ZNumber kinds, so it must differ from each of them.
constexpr int32_t kString = -1;
constexpr int32_t kBool = ZNumber::kBool, kInt = ZNumber::kInt, kDouble = ZNumber::kDouble;

// Every default; 64-bit settings are stored as the smallest number kind
// that holds them, so "viewerAutocloseTimeout" reads as an int here.
const Expected kEveryDefault[] = {
    {"isShowingIconInDock", kBool, 1, nullptr},
    {"isShowingServerListAtStart", kBool, 1, nullptr},
    {"isAutoMergingViewerWindows", kBool, 1, nullptr},
    {"isShowingOSColumn", kBool, 1, nullptr},
    {"isShowingUsernameColumn", kBool, 1, nullptr},
    {"isShowingProtocolsColumn", kBool, 1, nullptr},
    {"kHVSettingsKeyDefaultConnectionMode", kInt, 1, nullptr},
    {"assistMode", kBool, 1, nullptr},
    {"isDefaultSyncClipboard", kBool, 1, nullptr},
    {"isInputLockIndicatorEnabled", kBool, 1, nullptr},
    {"isClipboardNotifierEnabled", kBool, 1, nullptr},
    {"isViewerAutofocusEnabled", kBool, 1, nullptr},
    {"shouldConfirmViewerClose", kBool, 0, nullptr},
    {"mac.showMainWindowTitle", kBool, 1, nullptr},
    {"mac.serverListMode", kInt, 1, nullptr},
    {"mac.showScannerList", kBool, 1, nullptr},
    {"mac.serversSortType", kInt, 2, nullptr},
    {"mac.mainWindowWidth", kInt, 800, nullptr},
    {"mac.mainWindowHeight", kInt, 400, nullptr},
    {"mac.mainWindowWasMaximized", kBool, 0, nullptr},
    {"mac.scannerPanelWidth", kInt, 200, nullptr},
    {"mac.actionsPanelWidth", kInt, 200, nullptr},
    {"pauseViewerOnHide", kBool, 0, nullptr},
    {"magnifyGestureGoesToServer", kBool, 1, nullptr},
    {"enableAutoreconnect", kBool, 1, nullptr},
    {"enableHEVC", kBool, 0, nullptr},
    {"viewer.blackBackground", kBool, 0, nullptr},
    {"multiViewerGridItemWidth", kDouble, 0.3, nullptr},
    {"multiViewerSlideshowPeriod", kDouble, 2.0, nullptr},
    {"multiViewerShowServerInfo", kBool, 1, nullptr},
    {"multiViewerServerTitleType", kInt, 0, nullptr},
    {"multiViewerShowUserIcon", kBool, 1, nullptr},
    {"multiViewerImageQuality", kInt, 1, nullptr},
    {"multiViewerMoveMouseOnConnect", kBool, 0, nullptr},
    {"win.skippedUpdateVersion", kInt, 0, nullptr},
    {"isShowingIconInMenubar", kBool, 1, nullptr},
    {"disableHWDecoders", kBool, 0, nullptr},
    {"syncMethod", kString, 0, "sync.folder"},
    {"uploadConnInfo", kBool, 1, nullptr},
    {"kHVSettingsKeySaveCredentialsByDefault", kBool, 1, nullptr},
    {"isCloudKeychainEnabled", kBool, 0, nullptr},
    {"proxyType", kInt, 1, nullptr},
    {"appcastChannel", kString, 0, "standard"},
    {"webapi.isEnabled", kBool, 0, nullptr},
    {"webapi.address", kString, 0, "127.0.0.1"},
    {"webapi.port", kInt, 8181, nullptr},
    {"isP2PUDPEnabled", kBool, 1, nullptr},
    {"isP2PLocalTCPEnabled", kBool, 1, nullptr},
    {"viewerAutocloseTimeout", kInt, 0, nullptr},
    {"doNotShowStorageImportDialog", kBool, 0, nullptr},
    {"isAutoShowingChatWindow", kBool, 1, nullptr},
};

// Fetches the stored object instead of using a typed getter, so that its kind can be checked as
// well as its value. A failed ASSERT leaves only this helper, and the caller goes on to the next
// key.
void expectValue(ZAppSettings* store, const Expected& e) {
  // Adds the key to failure messages, which would otherwise show the same lines for each entry.
  SCOPED_TRACE(e.key);
  ZSmartPtr<ZObject> value;
  store->objectForKey(value, str(e.key));
  ASSERT_TRUE(value);
  if (e.kind == kString) {
    auto* text = zCast<ZString>(value.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->stdString(), e.text);
    return;
  }
  auto* number = zCast<ZNumber>(value.get());
  ASSERT_TRUE(number);
  EXPECT_EQ(number->kind(), e.kind);
  // An exact comparison, so 0.3 must come back from the file as the very same double.
  EXPECT_EQ(number->doubleValue(), e.number);
}

TEST(HVAppDefaultsTest, EmptyStoreGetsEveryDefaultWrittenOut) {
  uitest::SettingsFolder folder;
  // This store is a temporary that the test does not keep; the checks below use a newly opened
  // one.
  registerAppDefaults(folder.open());

  // As the next start reads them back from the file.
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  std::set<std::string> expectedKeys;
  for (const Expected& e : kEveryDefault) {
    expectValue(store, e);
    // Collected in the same loop, so the set of keys cannot drift from the values checked.
    expectedKeys.insert(e.key);
  }
  // Nothing else: not the old keys, not the profiles.
  ZSmartPtr<ZDictionary> written;
  folder.defaults()->dictionaryRepresentation(written);
  std::set<std::string> writtenKeys;
  ZDictionaryIterator it(written, true);
  ZSmartPtr<ZString> key;
  while (it.nextString(key)) writtenKeys.insert(key->stdString());
  // Comparing whole sets catches both a default that was not written and a key that should not be
  // there, such as "mac.cloudSyncServers".
  EXPECT_EQ(writtenKeys, expectedKeys);
}

// Each case stores one setting, runs the registration and looks at one key, which need not be the
// key it stored: setting "mac.cloudSyncServers" is also checked by its effect on "syncMethod".
TEST(HVAppDefaultsTest, UserValuesStayAndOldSettingsAreTidied) {
  using Setup = std::function<void(ZAppSettings*)>;
  auto setString = [](const char* key, const char* value) -> Setup {
    // Copies the two pointers, because the inner function runs after setString has returned. They
    // point to string literals, which last for the whole program.
    return [=](ZAppSettings* s) { s->setObjectForKey(str(value), str(key)); };
  };
  struct Case {
    const char* name;
    Setup setup;
    const char* key;
    const char* expected;  // the string afterwards; null for absent
    // How many starts to play through. With the old cloud key set, one run leaves "sync.icloud"; a
    // second finds that value not accepted and the old key gone, and leaves "sync.folder".
    int runs = 1;
  };
  const Case cases[] = {
      {"channel testing kept", setString("appcastChannel", "testing"), "appcastChannel",
       "testing"},
      {"unknown channel reset", setString("appcastChannel", "beta"), "appcastChannel",
       "standard"},
      {"channel of another type reset",
       [](ZAppSettings* s) { s->setIntForKey(1, str("appcastChannel")); }, "appcastChannel",
       "standard"},
      {"sync.hvcloud kept", setString("syncMethod", "sync.hvcloud"), "syncMethod",
       "sync.hvcloud"},
      {"sync.icloud replaced", setString("syncMethod", "sync.icloud"), "syncMethod",
       "sync.folder"},
      {"old cloud key moves to icloud", setString("mac.cloudSyncServers", "1"), "syncMethod",
       "sync.icloud"},
      {"old cloud key removed", setString("mac.cloudSyncServers", "1"), "mac.cloudSyncServers",
       nullptr},
      {"next start leaves icloud", setString("mac.cloudSyncServers", "1"), "syncMethod",
       "sync.folder", 2},
      {"develGS removed", [](ZAppSettings* s) { s->setBoolForKey(false, str("adv.useDevelGS")); },
       "adv.useDevelGS", nullptr},
      {"address kept", setString("webapi.address", "10.0.0.1"), "webapi.address", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that nothing stored by an earlier case is seen.
    uitest::SettingsFolder folder;
    ZSmartPtr<ZAppSettingsApple> store = folder.open();
    c.setup(store);
    // Has to be saved before the runs, as each run opens a store of its own over the folder.
    ASSERT_EQ(store->synchronize(), kZResultOK);
    for (int run = 0; run < c.runs; ++run) registerAppDefaults(folder.open());
    ZSmartPtr<ZAppSettingsApple> after = folder.open();
    ZSmartPtr<ZObject> value;
    after->objectForKey(value, str(c.key));
    // For a removed key the absence is the whole check; the string checks below would fail on
    // null.
    if (!c.expected) {
      EXPECT_FALSE(value);
      continue;
    }
    auto* text = zCast<ZString>(value.get());
    // A failure here ends the test function, so the cases after it do not run.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->stdString(), c.expected);
  }
}

// Each value differs from its default, so a rewritten one would show: 3 against 1, false against
// true, 15 against 0 and 0.5 against 0.3. Between them they use the four number setters.
TEST(HVAppDefaultsTest, NumbersTheUserSetAreKept) {
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  store->setIntForKey(3, str("proxyType"));
  // A stored false must count as present; if it were taken for unset, the default true would
  // replace it.
  store->setBoolForKey(false, str("isShowingOSColumn"));
  store->setIntegerForKey(15, str("viewerAutocloseTimeout"));
  store->setDoubleForKey(0.5, str("multiViewerGridItemWidth"));
  ASSERT_EQ(store->synchronize(), kZResultOK);
  registerAppDefaults(folder.open());
  ZSmartPtr<ZAppSettingsApple> after = folder.open();
  EXPECT_EQ(after->intForKey(str("proxyType")), 3);
  EXPECT_FALSE(after->boolForKey(str("isShowingOSColumn")));
  EXPECT_EQ(after->integerForKey(str("viewerAutocloseTimeout")), 15);
  EXPECT_EQ(after->doubleForKey(str("multiViewerGridItemWidth")), 0.5);
  // The test did not set this key, so its true shows that the registration really ran; the checks
  // above would also pass if it had done nothing.
  EXPECT_TRUE(after->boolForKey(str("isShowingUsernameColumn")));
}

}  // namespace
