#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVLoggableText.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZNumber.h"
#include "settings/HVSettingsKeys.h"
#include "support/TestJanitor.h"

namespace {

using namespace dispatchtest;

HVConnection* recordAt(HVDispatcher* dispatcher, uint64_t index) {
  return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
}

RFBServerSettings* settingsAt(HVDispatcher* dispatcher, uint64_t index) {
  return static_cast<FakeController*>(recordAt(dispatcher, index)->serverConnection())->record();
}

std::string valueOf(RFBServerSettings* settings, const char* key) {
  ZSmartPtr<ZObject> value;
  settings->objectForKey(value, hvKey(key));
  if (!value) return "(null)";
  ZSmartPtr<ZString> description;
  value->description(description);
  return text(description);
}

ZSmartPtr<ZArray> words(const std::vector<std::string>& list) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const std::string& w : list) out->addObject(str(w));
  return ZSmartPtr<ZArray>(out.get());
}

TEST(HVDispatcherURLTest, URLsBecomeSessionsOrConsoleLaunches) {
  struct Case {
    const char* name;
    std::string url;
    bool started;
    std::vector<std::pair<const char*, std::string>> keys;  // of the session's record
    std::string launch;  // the console launch, when one starts
    std::string alert;   // the alert, when one is shown
  } cases[] = {
      {"plain VNC URL", "vnc://host.example:5901/", true,
       {{"address", "host.example"},
        {"settings.doNotSaveSettings", "true"},
        {"kRFBServerSettingsKeyViewerStartFullscreen", "false"}}, "", ""},
      {"full screen in the fragment", "vnc://host.example/#fullscreen=YES", true,
       {{"kRFBServerSettingsKeyViewerStartFullscreen", "true"}}, "", ""},
      {"full screen not yes", "vnc://host.example/?fullscreen=1", true,
       {{"kRFBServerSettingsKeyViewerStartFullscreen", "false"}}, "", ""},
      {"Bonjour service name", "vnc://mac._rfb._tcp.local/", true,
       {{"address", "mac.local"}}, "", ""},
      {"console launch in multiview", "wendrow://gs.example/?token=T0K&mode=observe&multiview=1",
       true, {}, "https://gs.example/ T0K multiview", ""},
      {"console launch keeps the port, drops the rest",
       "wendrow://bob:pw@gs.example:8443/api?token=T0K&x=1#y=2", true, {},
       "https://gs.example:8443/api T0K <null>", ""},
      {"host Stored", "vnc://Stored/", false, {}, "",
       "URL error | URL vnc://Stored/ cannot be opened. | OK | 4"},
      {"does not parse", "vnc:/host", false, {}, "", "URL error | Parse error | OK | 4"},
      {"conversion error", "ftp://files.example/", false, {}, "",
       "URL error | Unknown connection type 'ftp' | OK | 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherFixture f;
    EXPECT_EQ(f.dispatcher->processURL(str(c.url)), c.started);
    EXPECT_EQ(f.services->launches.size(), c.launch.empty() ? 0u : 1u);
    if (!c.launch.empty() && !f.services->launches.empty())
      EXPECT_EQ(f.services->launches[0], c.launch);
    EXPECT_EQ(f.services->alerts.size(), c.alert.empty() ? 0u : 1u);
    if (!c.alert.empty() && !f.services->alerts.empty()) EXPECT_EQ(f.services->alerts[0], c.alert);
    const bool session = c.started && c.launch.empty();
    ASSERT_EQ(f.dispatcher->connections()->count(), session ? 1u : 0u);
    for (auto& [key, value] : c.keys)
      EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 0), key), value) << key;
  }
}

TEST(HVDispatcherURLTest, AFileTransferURLOpensAFileTransferSession) {
  DispatcherFixture f;
  EXPECT_TRUE(f.dispatcher->processURL(str("halvane://box/?type=hvp_ft")));
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(recordAt(f.dispatcher, 0)->flags(), uint32_t{kHVConnectionFileTransferOnly});
}

TEST(HVDispatcherURLTest, LoggableTextHidesUserInformationAndSecrets) {
  struct Case {
    std::string word;
    std::string shown;
  } cases[] = {
      {"vnc://alice:hunter2@host:5901/?password=pw&token=tk&ticket=tt&a=1",
       "vnc://<REDACTED>@host:5901/?password=<REDACTED>&token=<REDACTED>&ticket=<REDACTED>&a=1"},
      {"vnc://alice@host/", "vnc://<REDACTED>@host/"},
      {"vnc://host/#Token=tk", "vnc://host/#Token=<REDACTED>"},
      {"vnc://a@b:pw@host/", "vnc://<REDACTED>@host/"},
      {"--zloglevel=debug", "--zloglevel=debug"},
      {"--password=hunter2", "--password=<REDACTED>"},
      {"  -token=tk", "-token=<REDACTED>"},
      {"/home/bob/session.wrec", "/home/bob/session.wrec"},
      {"vnc://alice:hunter2@host:99999/", "<REDACTED>"},
      {"alice:hunter2@host", "<REDACTED>"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> shown;
    hvLoggableArgument(shown, str(c.word));
    EXPECT_EQ(text(shown), c.shown) << c.word;
  }
}

// Redaction is checked where it matters: in the log file the program writes.
TEST(HVDispatcherURLTest, TheLogFileNeverHoldsTheSecretsOfURLsAndArguments) {
  wztest::TempFolder folder;
  const std::string path = folder.at("client.log");
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  ZSmartPtr<ZLoggerOutputStream> file;
  ZLogger::createFileOutput(file, 3, str(path));
  ASSERT_NE(file.get(), nullptr);
  logger->setStdErrOutput(file);
  {
    DispatcherFixture f;
    const char* argv[] = {"wendrow-client", "--zlog:mutemodule=none",
                          "vnc://alice:hunter2@host.example:5901/?password=pw1&token=tk1",
                          "vnc://bob:hunter3@Stored/?ticket=tk2",
                          "vnc://carol:hunter4@bad host/",
                          "wendrow://dave:hunter5@gs.example/?token=tk3"};
    f.dispatcher->initialize(6, argv);
    EXPECT_FALSE(f.dispatcher->nothingLaunched());
    ASSERT_EQ(f.services->alerts.size(), 2u);
    EXPECT_EQ(f.services->alerts[0],
              "URL error | URL vnc://<REDACTED>@Stored/?ticket=<REDACTED> cannot be opened. | "
              "OK | 4");
    for (const std::string& alert : f.services->alerts)
      for (const char* secret : {"bob", "hunter", "tk2"})
        EXPECT_EQ(alert.find(secret), std::string::npos) << alert;
  }
  logger->setStdErrOutput(nullptr);
  file = nullptr;
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::string log = content.str();
  EXPECT_NE(log.find("processing args: "), std::string::npos) << log;
  EXPECT_NE(log.find("processing URL: [vnc://<REDACTED>@host.example:5901/?password=<REDACTED>"),
            std::string::npos)
      << log;
  for (const char* secret :
       {"alice", "bob", "carol", "dave", "hunter", "pw1", "tk1", "tk2", "tk3"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

class HVDispatcherArgumentsTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) {
    const std::string path = m_folder.at(name);
    std::ofstream(path) << "x";
    return path;
  }

  wztest::TempFolder m_folder;
  DispatcherFixture f;
};

TEST_F(HVDispatcherArgumentsTest, RecordingsStartDuringTheWalkAndURLsAfterIt) {
  const std::string recording = file("first.hvrec");
  const std::string other = file("second.wrec");
  EXPECT_TRUE(f.dispatcher->processArguments(
      words({"vnc://one.example/", recording, "--zloglevel=debug", "vnc://two.example/", other})));
  ASSERT_EQ(f.dispatcher->connections()->count(), 4u);
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 0), "name"), "first.hvrec");
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 0), "connectionType"), "connectionTypeHVP");
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 0), "settings.doNotSaveSettings"), "true");
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 1), "name"), "second.wrec");
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 2), "address"), "one.example");
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 3), "address"), "two.example");
  EXPECT_EQ(f.sessions()[0], "c1: play " + recording);
  for (const std::string& e : f.journal) EXPECT_NE(e, "c1: establish 000");
  EXPECT_EQ(recordAt(f.dispatcher, 0)->flags(), 0u);
}

TEST_F(HVDispatcherArgumentsTest, WhatIsNotPlayedOrOpened) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool started;
  } cases[] = {
      {"capital extension", {file("loud.HVREC")}, false},
      {"a file that is no recording", {file("notes.txt")}, false},
      {"only options", {"--zloglevel=debug", "  -vnc://host.example/"}, false},
      {"words that are no URL", {"hello", "vnc:/x"}, false},
      {"a null list", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZArray> list = c.arguments.empty() ? nullptr : words(c.arguments);
    EXPECT_EQ(f.dispatcher->processArguments(list), c.started);
    EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
  }
}

TEST_F(HVDispatcherArgumentsTest, AFileNamedLikeAURLIsAFile) {
  ASSERT_EQ(mkdir(m_folder.at("vnc:").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(m_folder.at("vnc:/host").c_str(), 0700), 0);
  const std::string path = m_folder.path() + "/vnc://host/x.hvrec";
  std::ofstream(path) << "x";
  // The argument is relative to a folder where it also reads as a URL.
  char* before = getcwd(nullptr, 0);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(chdir(m_folder.path().c_str()), 0);
  const bool started = f.dispatcher->processArguments(words({"vnc://host/x.hvrec"}));
  EXPECT_EQ(chdir(before), 0);
  free(before);
  EXPECT_TRUE(started);
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(valueOf(settingsAt(f.dispatcher, 0), "name"), "x.hvrec");
  EXPECT_EQ(f.sessions()[0], "c1: play vnc://host/x.hvrec");
}

TEST_F(HVDispatcherArgumentsTest, URLEventsAndTheStartCommandLineSetNothingLaunched) {
  const char* onlyOptions[] = {"wendrow-client", "--zloglevel=debug"};
  f.dispatcher->initialize(2, onlyOptions);
  EXPECT_TRUE(f.dispatcher->nothingLaunched());
  f.dispatcher->handleURLArguments(nullptr);
  EXPECT_TRUE(f.dispatcher->nothingLaunched());
  f.dispatcher->handleURLArguments(words({"vnc://host.example/"}));
  EXPECT_FALSE(f.dispatcher->nothingLaunched());
  f.dispatcher->handleURLArguments(words({"vnc://Stored/"}));
  EXPECT_TRUE(f.dispatcher->nothingLaunched());
}

TEST_F(HVDispatcherArgumentsTest, DelayedArgumentsAreProcessedOnce) {
  f.dispatcher->delayedArguments()->addObject(words({"vnc://one.example/"}));
  f.dispatcher->delayedArguments()->addObject(str("not a list"));
  f.dispatcher->delayedArguments()->addObject(words({"vnc://two.example/"}));
  f.dispatcher->processDelayedArguments();
  EXPECT_EQ(f.dispatcher->delayedArguments()->count(), 0u);
  EXPECT_EQ(f.dispatcher->connections()->count(), 2u);
  f.dispatcher->delayedArguments()->addObject(words({"vnc://three.example/"}));
  f.dispatcher->processDelayedArguments();
  EXPECT_EQ(f.dispatcher->connections()->count(), 2u);
}

}  // namespace
