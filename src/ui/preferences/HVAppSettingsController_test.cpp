#include "ui/preferences/HVAppSettingsController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "ui/preferences/AppSettingsTesting.h"

namespace {

using uitest::str;

// What the stand-in preferences window was asked, in order.
std::vector<std::string> gWindowCalls;

// Writes each call down as text, so that one comparison checks both the arguments and the order; a
// null profile appears as "(null)".
class FakePreferencesWindow : public ZObject, public MHVAppSettingsWindowController {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakePreferencesWindow, ZObject, MHVAppSettingsWindowController)

 public:
  void showWithKeyMapperProfile(const ZString* profile) override {
    gWindowCalls.push_back("show " + (profile ? profile->stdString() : std::string("(null)")));
  }
  void cleanup() override { gWindowCalls.push_back("cleanup"); }
};
Z_CLASS_NAME_DEF(FakePreferencesWindow);

// The profile the stand-in dispatcher reports as active; empty for none.
std::string gActiveProfile;

class FakeDispatcher : public ZObject, public MHVActiveKeyMapperProfile {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeDispatcher, ZObject, MHVActiveKeyMapperProfile)

 public:
  void activeKeyMapperProfile(ZSmartPtr<ZString>& out) override {
    // An empty global becomes a null profile, the interface's way of saying that no connection is
    // active.
    out = gActiveProfile.empty() ? nullptr : str(gActiveProfile.c_str());
  }
};
Z_CLASS_NAME_DEF(FakeDispatcher);

// Static registrations, in place before a fixture constructs its controller, which looks the
// window up in its constructor.
const ZClassRegistration gWindow(FakePreferencesWindow::kClassName,
                                 MHVAppSettingsWindowController::kImplementationName,
                                 []() -> ZObject* { return new FakePreferencesWindow; });
const ZClassRegistration gDispatcher(MHVActiveKeyMapperProfile::kDispatcherName,
                                     []() -> ZObject* { return new FakeDispatcher; });

class HVAppSettingsControllerTest : public ::testing::Test {
 protected:
  // The record is a global shared by the tests, so each one starts by emptying it.
  void SetUp() override { gWindowCalls.clear(); }

  // Members are built in this order and destroyed in reverse: the controller needs the store, and
  // the store needs the folder.
  uitest::SettingsFolder m_folder;
  ZSmartPtr<ZAppSettingsApple> m_store = m_folder.open();
  ZSmartPtr<HVAppSettingsController> m_controller{new HVAppSettingsController(m_store)};
};

TEST_F(HVAppSettingsControllerTest, SetAndNotifyStoresWritesOutAndPostsOnce) {
  struct Case {
    const char* key;
    bool isBool;
    int32_t value;
  } cases[] = {{"isShowingOSColumn", true, 0},
               {"isShowingUsernameColumn", true, 1},
               {"kHVSettingsKeyDefaultConnectionMode", false, 2},
               {"proxyType", false, -7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    uitest::ChangeCounter changes;
    if (c.isBool)
      m_controller->setBoolAndNotify(str(c.key), c.value != 0);
    else
      m_controller->setIntAndNotify(str(c.key), c.value);
    // Synchronously: observers have seen it when the call returns.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.malformed(), 0);

    ZSmartPtr<ZNumber> written;
    // Reads through a newly opened store rather than m_store, to check what was written out.
    m_folder.open()->numberForKey(written, str(c.key));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->longLongValue(), c.value);
    // The number alone cannot tell true from 1, so the kind is checked too:
    // "isShowingUsernameColumn" must come back as a boolean and "proxyType" as an integer.
    EXPECT_EQ(written->kind() == ZNumber::kBool, c.isBool);
  }
}

TEST_F(HVAppSettingsControllerTest, OutsideChangeReachesEveryObserverOnce) {
  ZSmartPtr<ZAppSettingsAppleNotificationHandler> handler(
      new ZAppSettingsAppleNotificationHandler(m_store));
  ZSmartPtr<ZMutableDictionary> report;
  ZMutableDictionary::dictionary(report);
  ZSmartPtr<ZArray> keys;
  ZArray::arrayWithObject(keys, str("proxyType"));
  report->setObjectForKey(keys, str(ZAppSettingsAppleNotificationHandler::kChangedKeysKey));

  // Two counters stand for two independent observers; one outside change must reach both, once
  // each.
  uitest::ChangeCounter preferences, menu;
  ZLogCapture log;
  handler->didChangeExternally(report);
  EXPECT_EQ(preferences.count(), 1);
  EXPECT_EQ(menu.count(), 1);
  EXPECT_EQ(preferences.malformed(), 0);
  EXPECT_TRUE(
      log.contains("notification: app settings changed externally, resend internal notification."));

  // Cancelled at shutdown, it resends nothing; nor once it is gone.
  EXPECT_EQ(m_controller->cancel(), kZResultOK);
  handler->didChangeExternally(report);
  EXPECT_EQ(preferences.count(), 1);
  ZSmartPtr<HVAppSettingsController> uncancelled(new HVAppSettingsController(m_store));
  // Dropping the last reference without a cancel leaves the destructor to end the observation. The
  // count must stay at 1 after the next report.
  uncancelled = nullptr;
  handler->didChangeExternally(report);
  EXPECT_EQ(preferences.count(), 1);
}

TEST_F(HVAppSettingsControllerTest, PreferencesOpenOnTheActiveConnectionsProfile) {
  gActiveProfile = "winRDP";
  m_controller->showPreferences();
  gActiveProfile.clear();
  m_controller->showPreferences();
  m_controller->cleanup();
  EXPECT_EQ(gWindowCalls, (std::vector<std::string>{"show winRDP", "show (null)", "cleanup"}));
}

}  // namespace
