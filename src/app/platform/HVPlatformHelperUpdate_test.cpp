// The platform helper's side of updates: the channel it gives the updater,
// and a delivered update that cannot be put in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "http/UpdaterTesting_test.h"
#include "http/ZUpdater.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestJanitor.h"

namespace {

using filetest::str;

// A null string becomes "<null>", so a feed that was never set fails its comparison with readable
// text instead of crashing.
std::string textOf(const ZString* s) { return s ? s->UTF8String() : "<null>"; }

// Holds one updater with a recording UI and one settings store for each test. makeHelper wires
// them into a helper, so a test can change a setting or fire an updater callback and watch the
// result on the other side.
class PlatformHelperUpdateTest : public ::testing::Test {
 protected:
  PlatformHelperUpdateTest() {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, m_home.at("config").c_str());
    m_settings = new ZAppSettingsApple(defaults);
    // The failed-copy test walks this folder with an iterator that throws if the folder does not
    // exist.
    mkdir(m_home.at("run").c_str(), 0700);
    mkdir(m_home.at("resources").c_str(), 0700);
    m_ui = new updatetest::RecordingUI;
    m_updater = new ZUpdater;
    m_updater->setUIController(m_ui);
  }
  // The body runs before any member is destroyed, so automatic checks are off by the time the
  // updater and its UI are released.
  ~PlatformHelperUpdateTest() override { m_updater->setAutoCheck(false); }

  ZSmartPtr<HVPlatformHelperMacOSX> makeHelper() {
    HVPlatformHelperMacOSX::Setup s;
    s.resourcesFolder = m_home.at("resources") + "/";
    const std::string home = m_home.path();
    // The home path is captured by value, since the lambda can be called after makeHelper has
    // returned.
    s.directories = new ZSystemDirectoriesApple([home](const char* name) -> const char* {
      // One buffer per thread backs the returned pointers: asking for XDG_DATA_HOME overwrites the
      // text that HOME returned, so each result must be used or copied before the next lookup.
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = home;
      else if (key == "XDG_STATE_HOME") value = home + "/state";
      else if (key == "XDG_DATA_HOME") value = home + "/data";
      else if (key == "XDG_RUNTIME_DIR") value = home + "/run";
      else return nullptr;
      return value.c_str();
    });
    s.settings = m_settings;
    ZLogger::create(m_logger);
    s.logger = m_logger;
    s.launchURI = [](const std::string&) { return true; };
    s.updater = m_updater;
    // Nothing creates this path, which is what makes the copy over it fail in the second test.
    s.bundlePath = m_home.at("Wendrow Client.app");
    return new HVPlatformHelperMacOSX(s);
  }

  // Declared first and so destroyed last, after the settings, logger, UI and updater.
  wztest::TempFolder m_home{"wz-phelper-update-"};
  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZLogger> m_logger;
  ZSmartPtr<updatetest::RecordingUI> m_ui;
  ZSmartPtr<ZUpdater> m_updater;
};

// The testing channel wins over a feed given on the command line; any
// other channel takes that feed, else the release feed.
TEST_F(PlatformHelperUpdateTest, TheChannelChoosesTheFeedAndTheInterval) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  // Building the helper is enough to give the updater its feed and interval; applyUpdateChannel
  // has not been called yet.
  EXPECT_EQ(textOf(m_updater->appcastURL()), HVPlatformHelperMacOSX::kReleaseAppcastURL);
  EXPECT_EQ(m_updater->checkInterval(), 86400);

  const std::string given = "https://updates.example.org/feed.xml";
  // The channel name is matched by case: "Testing" gets the release feed like any other channel.
  struct Case {
    const char* channel;  // null: no setting
    bool override;
    std::string feed;
    double interval;
  } cases[] = {
      {"testing", true, HVPlatformHelperMacOSX::kTestingAppcastURL, 1800},
      {"testing", false, HVPlatformHelperMacOSX::kTestingAppcastURL, 1800},
      {"standard", true, given, 86400},
      {"standard", false, HVPlatformHelperMacOSX::kReleaseAppcastURL, 86400},
      {"Testing", false, HVPlatformHelperMacOSX::kReleaseAppcastURL, 86400},
      {nullptr, true, given, 86400},
  };
  // One helper serves all cases, so each round sets or clears both inputs. Without the removal,
  // the last case would still run with "Testing" from the case before it.
  for (const Case& c : cases) {
    if (c.channel)
      m_settings->setObjectForKey(str(c.channel), str("appcastChannel"));
    else
      m_settings->removeObjectForKey(str("appcastChannel"));
    helper->setAppcastURLOverride(c.override ? str(given).get() : nullptr);
    helper->applyUpdateChannel();
    EXPECT_EQ(textOf(m_updater->appcastURL()), c.feed) << (c.channel ? c.channel : "(none)");
    EXPECT_EQ(m_updater->checkInterval(), c.interval) << (c.channel ? c.channel : "(none)");
  }
}

// The updater removes its folders once its callbacks return: the posted
// install step still finds the bundle, and a copy that fails reports 2009
// without touching anything and leaves no private folder behind.
TEST_F(PlatformHelperUpdateTest, AFailedCopyReportsTheErrorAndKeepsTheOldVersion) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  filetest::TemporaryFolder verified;
  const std::string bundle = verified.at("Wendrow Client.app");
  ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
  ASSERT_TRUE(filetest::writeText(bundle + "/new", "new\n"));
  ZLogCapture log;
  m_updater->onApplyUpdate.invoke(str(bundle));
  // The source goes before the main loop runs again, so the install step can only work from what
  // the helper took over during the callback.
  std::filesystem::remove_all(bundle);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return m_ui->saw("error 2009 manual"); }, 10));
  EXPECT_TRUE(log.contains("installing update."));
  EXPECT_TRUE(log.contains("update copy error."));
  std::string copied;
  for (const std::string& line : log.lines())
    if (line.rfind("copying [", 0) == 0) copied = line;
  // "/install-" shows that the source is the helper's private folder, not the verified one removed
  // above.
  EXPECT_NE(copied.find("/install-"), std::string::npos) << copied;
  EXPECT_NE(copied.find("into [" + m_home.at("Wendrow Client.app") + "]"), std::string::npos) << copied;
  // "copying [" is nine characters long: in "copying [/a/b] into [/c]" the first "]" is at 13, so
  // substr(9, 4) yields "/a/b".
  EXPECT_TRUE(log.contains("Couldn't copy " + copied.substr(9, copied.find(']') - 9) + " over " +
                           m_home.at("Wendrow Client.app") + " because there is no file at " +
                           m_home.at("Wendrow Client.app") + "."));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.at("run")))
    EXPECT_EQ(entry.path().filename().string().rfind("install-", 0), std::string::npos)
        << entry.path();
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
}

}  // namespace
