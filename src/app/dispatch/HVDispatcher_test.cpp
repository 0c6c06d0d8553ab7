/*
 * Tests how the dispatcher handles sessions from opening to shutdown, and also the process proxy,
 * its password, page titles and the main-thread rule. A request becomes a record that ties a
 * controller, a dialog and later a viewer together, and further requests for the same uid are
 * matched against the records. Fakes write into one journal with numbered prefixes, such as c2 and
 * d2 for the second session's controller and dialog, so a test sees which object acted and when.
 * The keychain and the current proxy outlive a fixture, so what one test leaves there can reach
 * the next.
 */
#include "app/dispatch/HVDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions/HVActionsController.h"
#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "foundation/ZLog.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZThread.h"
#include "foundation/ZNumber.h"
#include "foundation/services/ZKeychainApple.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "ui/preferences/HVProxyPassword.h"

namespace {

using namespace dispatchtest;

// The shared keychain of these tests keeps its items in memory: nothing
// reaches the user's keyring.
const ZClassRegistration gKeychainForTests(ZKeychainMemory::kClassName, ZKeychain::kClassName,
                                           &ZKeychainMemory::createInstance, 0);

// An absent item and an empty one both come back as an empty string. The bytes are copied by
// length because the data need not end with a zero byte.
std::string keychainProxyPassword() {
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  ZSmartPtr<ZData> data;
  if (keychain) keychain->dataForService(data, str(kHVProxyPasswordService));
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "";
}

// The uid is what makes two records the same computer for the dispatcher. Name and address are
// equal throughout, yet u1 and u2 open separate sessions in the tests below.
ZSmartPtr<RFBServerSettings> computer(const char* type, const std::string& uid) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey(type), str("pc"), str("10.0.0.1"), nullptr);
  out->setServerUid(str(uid));
  return out;
}

// The pointer is borrowed from the dispatcher's array. Records move up after a drop, so index 0
// then names the next one, which the test of the application hold uses to empty the list.
HVConnection* recordAt(HVDispatcher* dispatcher, uint64_t index) {
  return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
}

// The cast is unchecked and relies on the fixture's sessions being built with FakeControllers.
FakeController* controllerOf(HVConnection* record) {
  return static_cast<FakeController*>(record->serverConnection());
}

// Finds the exact entry at any position and ignores repeats. Tests that care about order compare
// the whole journal instead.
bool journalHas(const Journal& journal, const std::string& entry) {
  return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

// Has to come before connectToServer, because the mode takes part in working out the flags when
// the session opens.
void setMode(DispatcherFixture& f, int32_t mode) {
  f.appSettings->setIntForKey(mode, hvKey("kHVSettingsKeyDefaultConnectionMode"));
}

TEST(HVDispatcherTest, TheRegistryKeepsOneDispatcher) {
  ZSmartPtr<HVDispatcher> first, second;
  HVDispatcher::instance(first);
  HVDispatcher::instance(second);
  ASSERT_NE(first.get(), nullptr);
  // Two dispatchers would each have their own list of sessions, so both lookups must give the same
  // pointer.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(first->nothingLaunched());
  EXPECT_EQ(first->connections()->count(), 0u);
}

TEST(HVDispatcherTest, OpensASessionOnACopyOfTheRecord) {
  DispatcherFixture f;
  ZSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "u1");
  f.dispatcher->connectToServer(settings, false, false, false);
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  HVConnection* record = recordAt(f.dispatcher, 0);
  // A different pointer with the same uid shows that the session got a copy, so later edits of the
  // caller's record do not reach it.
  EXPECT_NE(controllerOf(record)->record(), settings.get());
  EXPECT_EQ(uidOf(controllerOf(record)->record()), "u1");
  // The application is held before the session starts, and the dialog says connecting after the
  // controller was told to establish. The digits after establish are the observe, curtain and file
  // transfer flags, in that order.
  const Journal expected = {"app: hold", "c1: establish 000", "d1: connecting"};
  EXPECT_EQ(f.journal, expected);
}

TEST(HVDispatcherTest, ASecondRequestForTheSameComputerReusesTheSession) {
  DispatcherFixture f;
  ZSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "u1");
  f.dispatcher->connectToServer(settings, false, false, false);
  f.journal.clear();
  // Still being set up: the dialog comes forward.
  f.dispatcher->connectToServer(settings, false, false, false);
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(f.journal, Journal{"d1: show"});
  // Running with a viewer: the viewer comes forward.
  HVConnection* record = recordAt(f.dispatcher, 0);
  // From here the session has a connection and a viewer, so a repeated request has to raise the
  // viewer and leave the dialog alone.
  controllerOf(record)->connect();
  record->setViewer(ZSmartPtr<FakeViewer>(new FakeViewer(&f.journal, "v1")));
  f.journal.clear();
  // Observe is asked for although the running session controls. The request still lands on the old
  // session, so this difference does not open a second one.
  f.dispatcher->connectToServer(settings, true, false, false);
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(f.journal, Journal{"v1: activate"});
  // Another computer opens its own session.
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u2"), false, false, false);
  EXPECT_EQ(f.dispatcher->connections()->count(), 2u);
}

TEST(HVDispatcherTest, FileTransferAndScreenSessionsOfOneComputerCoexistOnceConnected) {
  DispatcherFixture f;
  ZSmartPtr<RFBServerSettings> settings = computer("connectionTypeHVP", "u1");
  f.dispatcher->startFileTransferConnection(settings);
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(recordAt(f.dispatcher, 0)->flags(), uint32_t{kHVConnectionFileTransferOnly});
  // While the transfer session is set up, a screen request only brings its
  // dialog forward, and a second transfer request opens a second session.
  f.journal.clear();
  f.dispatcher->connectToServer(settings, false, false, false);
  EXPECT_EQ(f.journal, Journal{"d1: show"});
  f.dispatcher->startFileTransferConnection(settings);
  ASSERT_EQ(f.dispatcher->connections()->count(), 2u);
  // Once connected, each kind ignores the other.
  controllerOf(recordAt(f.dispatcher, 0))->connect();
  // Both transfer sessions must be connected before the screen request. One still being set up
  // would catch it and show its dialog, as happened above.
  controllerOf(recordAt(f.dispatcher, 1))->connect();
  f.dispatcher->connectToServer(settings, false, false, false);
  ASSERT_EQ(f.dispatcher->connections()->count(), 3u);
  EXPECT_EQ(recordAt(f.dispatcher, 2)->flags(), 0u);
  controllerOf(recordAt(f.dispatcher, 2))->connect();
  f.journal.clear();
  // Two transfer sessions fit this request and the first one wins, hence c1. The screen session is
  // connected but has no viewer yet, so its dialog d3 is shown instead.
  f.dispatcher->startFileTransferConnection(settings);
  f.dispatcher->connectToServer(settings, false, false, false);
  EXPECT_EQ(f.dispatcher->connections()->count(), 3u);
  EXPECT_EQ(f.journal, (Journal{"c1: file manager", "d3: show"}));
}

// Stored mode 0 gives observe (0x04) for VNC and HVP but not for RDP, mode 2 gives curtain (0x08)
// even for RDP, and a mode that was never stored gives plain control. An explicit request sets the
// same bits, and observe is dropped for RDP there too. A file transfer request sets 0x40.
TEST(HVDispatcherTest, ConnectionModeAndRequestsSetTheFlags) {
  struct Case {
    const char* name;
    const char* type;
    int32_t mode;  // -1: never stored
    bool observe, curtain, fileTransfer;
    uint32_t expected;
  } cases[] = {
      {"default mode controls", "connectionTypeVNC", -1, false, false, false, 0},
      {"mode 0 observes VNC", "connectionTypeVNC", 0, false, false, false, 0x04},
      {"mode 0 observes HVP", "connectionTypeHVP", 0, false, false, false, 0x04},
      {"mode 0 never observes RDP", "connectionTypeRDP", 0, false, false, false, 0},
      {"observe asked for RDP", "connectionTypeRDP", 1, true, false, false, 0},
      {"observe asked for VNC", "connectionTypeVNC", 1, true, false, false, 0x04},
      {"mode 2 curtains whatever asked", "connectionTypeRDP", 2, false, false, false, 0x08},
      {"curtain asked", "connectionTypeVNC", 1, false, true, false, 0x08},
      {"file transfer only", "connectionTypeHVP", 1, false, false, true, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherFixture f;
    if (c.mode >= 0) setMode(f, c.mode);
    f.dispatcher->connectToServer(computer(c.type, "u"), c.observe, c.curtain, c.fileTransfer);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    EXPECT_EQ(recordAt(f.dispatcher, 0)->flags(), c.expected);
    // Rebuilds the journal entry from the expected flags, so the controller must be started with
    // the same values the record holds. For 0x08 this gives "c1: establish 010".
    const std::string establish = "c1: establish " + std::to_string((c.expected & 4) != 0) +
                                  std::to_string((c.expected & 8) != 0) +
                                  std::to_string((c.expected & 0x40) != 0);
    EXPECT_TRUE(journalHas(f.journal, establish)) << establish;
  }
}

// Without a machine id, or with one of the agentid: form, bit 0x80 stays clear. The bare id
// 5dd0f00d sets it.
TEST(HVDispatcherTest, QuickConnectIsAnAgentWhoseIdIsNotAnAgentId) {
  struct Case {
    const char* machineId;  // null: no agent
    uint32_t expected;
  } cases[] = {{nullptr, 0}, {"agentid:1234", 0}, {"5dd0f00d", 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machineId ? c.machineId : "none");
    DispatcherFixture f;
    ZSmartPtr<RFBServerSettings> settings = computer("connectionTypeHVP", "u");
    if (c.machineId) settings->setAgentMachineUID(str(c.machineId));
    f.dispatcher->connectToServer(settings, false, false, false);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    // Masked to the one bit, so this test makes no statement about the other flags.
    EXPECT_EQ(recordAt(f.dispatcher, 0)->flags() & 0x80, c.expected);
  }
}

TEST(HVDispatcherTest, EstablishingDropsObserveForRDPAndShowsTheReconnectMessage) {
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeRDP", "u"), false, false, false);
  HVConnection* record = recordAt(f.dispatcher, 0);
  f.journal.clear();
  ZLogCapture capture;
  // The session was opened without flags, so the observe bit can come only from this argument. For
  // RDP it is taken out and logged, while the reconnect bit stays and selects the dialog's
  // message.
  f.dispatcher->establishConnection(record, kHVConnectionObserve | kHVConnectionReconnect);
  EXPECT_EQ(record->flags(), uint32_t{kHVConnectionReconnect});
  // The first digit is 0, so observe was dropped before the controller started and not just
  // cleared in the record afterwards.
  EXPECT_EQ(f.journal, (Journal{"c1: establish 000", "d1: reconnecting"}));
  EXPECT_TRUE(capture.contains("dropping observe flag."));
}

TEST(HVDispatcherTest, LookUpsFindTheFirstMatchingRecord) {
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  f.dispatcher->startFileTransferConnection(computer("connectionTypeHVP", "u2"));
  HVConnection* first = recordAt(f.dispatcher, 0);
  HVConnection* second = recordAt(f.dispatcher, 1);
  ZSmartPtr<FakeViewer> viewer(new FakeViewer(&f.journal, "v"));
  // The second record gets a viewer and a connection while the first has neither. That difference
  // makes the null lookups below land on the first.
  second->setViewer(viewer);
  controllerOf(second)->connect();
  ZSmartPtr<HVRemoteConnection> remote;
  second->serverConnection()->remoteConnection(remote);

  ZSmartPtr<HVConnection> found;
  f.dispatcher->connectionForServerUid(found, str("u2"));
  EXPECT_EQ(found.get(), second);
  // The pointer still holds the second record from the lookup before, so this shows that a miss
  // clears the result and does not leave the old value.
  f.dispatcher->connectionForServerUid(found, str("u3"));
  EXPECT_EQ(found.get(), nullptr);
  f.dispatcher->connectionForServerConnection(found, second->serverConnection());
  EXPECT_EQ(found.get(), second);
  f.dispatcher->connectionForDialog(found, first->initDialogController());
  EXPECT_EQ(found.get(), first);
  f.dispatcher->connectionForViewer(found, viewer);
  EXPECT_EQ(found.get(), second);
  // A null key finds the first record whose member is null.
  f.dispatcher->connectionForViewer(found, nullptr);
  EXPECT_EQ(found.get(), first);
  f.dispatcher->connectionForRemoteConnection(found, remote);
  EXPECT_EQ(found.get(), second);
  // The first session was not connected, so its remote connection is null and matches the null
  // key.
  f.dispatcher->connectionForRemoteConnection(found, nullptr);
  EXPECT_EQ(found.get(), first);
  // Leaves the local pointer as the viewer's holder, so the viewer is destroyed before the fixture
  // whose journal it writes to.
  second->setViewer(nullptr);
}

TEST(HVDispatcherTest, DroppingARecordDeactivatesItAndForgetsTheFocus) {
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u2"), false, false, false);
  // Holding the record splits the drop into two stages. The call to dropConnection writes just the
  // deactivation; letting go of this last reference then writes the drop and releases the dialog
  // before the controller.
  ZSmartPtr<HVConnection> record(recordAt(f.dispatcher, 1));
  f.dispatcher->setFocusedConnection(record);
  f.journal.clear();
  ZLogCapture capture;
  f.dispatcher->dropConnection(record);
  EXPECT_EQ(f.dispatcher->focusedConnection(), nullptr);
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(f.journal, Journal{"c2: deactivated"});
  record = nullptr;
  EXPECT_EQ(f.journal, (Journal{"c2: deactivated", "c2: drop", "d2: released", "c2: released"}));
  const auto lines = capture.lines();
  // The log line must give the number of sessions left. Searching for the 1 with its comma and
  // spaces keeps a number such as 11 from matching.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("connections now active.") != std::string::npos && l.find(", 1 ") != l.npos;
  }));
  // A null record is accepted and leaves the list as it was.
  f.dispatcher->dropConnection(nullptr);
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
}

TEST(HVDispatcherTest, TerminateDropsEverySessionFirstFirstAndStopsTheServices) {
  DispatcherFixture f;
  f.dispatcher->createQRVDialogController();
  for (const char* uid : {"u1", "u2", "u3"})
    f.dispatcher->connectToServer(computer("connectionTypeVNC", uid), false, false, false);
  ZSmartPtr<FakeScreenViewer> viewer(new FakeScreenViewer(&f.journal, "v2"));
  recordAt(f.dispatcher, 1)->setViewer(viewer);
  f.dispatcher->setFocusedConnection(recordAt(f.dispatcher, 1));
  // A plain object is enough here, since the test only adds it to the list and removes it.
  ZSmartPtr<ZObject> multiViewer(new ZObject);
  f.dispatcher->multiViewers()->addObject(multiViewer);
  // The record is now the viewer's holder, so the viewer's cleanup and release happen inside
  // terminate and show up in the journal.
  viewer = nullptr;
  f.journal.clear();
  f.dispatcher->terminate();
  // Focus is taken away first, from the controller and then from its viewer. The sessions follow
  // in list order, each released completely before the next is touched. The application hold ends
  // after the last record, and the updater, the launch dialog and the cloud service stop after
  // that.
  const Journal expected = {
      "c2: focused 0",   "v2: focused 0",                                                    //
      "c1: deactivated", "c1: drop",        "d1: released", "c1: released",                  //
      "c2: deactivated", "c2: drop",        "v2: cleanup",  "v2: released", "d2: released",  //
      "c2: released",                                                                        //
      "c3: deactivated", "c3: drop",        "d3: released", "c3: released",                  //
      "app: release",    "updater: cancel", "qrv: dismiss", "cloud: end"};
  EXPECT_EQ(f.journal, expected);
  EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
  EXPECT_EQ(f.dispatcher->multiViewers()->count(), 0u);
  EXPECT_TRUE(f.dispatcher->isTerminating());
  // Multi-viewers no longer unregister themselves.
  f.dispatcher->multiViewers()->addObject(multiViewer);
  // The object was put back by hand because terminate had emptied the list. The removal must now
  // do nothing, hence the count of 1.
  f.dispatcher->removeMultiViewerController(multiViewer);
  EXPECT_EQ(f.dispatcher->multiViewers()->count(), 1u);
}

TEST(HVDispatcherTest, TheApplicationIsHeldWhileARecordExists) {
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u2"), false, false, false);
  f.dispatcher->dropConnection(recordAt(f.dispatcher, 0));
  // The record count has run 1, 2, 1 so far; the player raises it to 2 again and the two drops
  // bring it to 0. The hold is taken with the first record and given back after the last, so the
  // journal has one entry for each.
  f.dispatcher->startRecordingPlayer(str("/tmp/a.wrec"));
  f.dispatcher->dropConnection(recordAt(f.dispatcher, 0));
  f.dispatcher->dropConnection(recordAt(f.dispatcher, 0));
  Journal holds;
  // Keeps the application's entries and the releases, so the order between them can be compared
  // without the rest. Limiting rfind to position 0 makes it a test for a prefix.
  for (const std::string& e : f.journal)
    if (e.rfind("app: ", 0) == 0 || e.find("released") != std::string::npos) holds.push_back(e);
  const Journal expected = {"app: hold",    "d1: released", "c1: released", "d2: released",
                            "c2: released", "d3: released", "c3: released", "app: release"};
  EXPECT_EQ(holds, expected);
}

TEST(HVDispatcherTest, RemovesAClosingMultiViewer) {
  DispatcherFixture f;
  ZSmartPtr<ZObject> multiViewer(new ZObject), stranger(new ZObject);
  f.dispatcher->multiViewers()->addObject(multiViewer);
  // An object that is not in the list must not take another one out with it.
  f.dispatcher->removeMultiViewerController(stranger);
  EXPECT_EQ(f.dispatcher->multiViewers()->count(), 1u);
  f.dispatcher->removeMultiViewerController(multiViewer);
  EXPECT_EQ(f.dispatcher->multiViewers()->count(), 0u);
}

TEST(HVDispatcherTest, TheProxySettingFixesTheProcessProxy) {
  struct Case {
    const char* name;
    int32_t type;  // -1: never stored
    const char* host;
    const char* expected;  // the proxy for "https"; "system"; null: direct
  } cases[] = {
      {"default: the system settings", -1, "", "system"},
      {"1: the system settings", 1, "", "system"},
      {"2: SOCKS", 2, "proxy.lan", "socks://alice:<REDACTED>@proxy.lan:1080"},
      {"3: HTTPS", 3, "proxy.lan", "https://alice:<REDACTED>@proxy.lan:1080"},
      {"3 without a host: direct", 3, "", nullptr},
      {"2 without a host: direct", 2, "", nullptr},
      {"0: direct", 0, "proxy.lan", nullptr},
      {"unknown: direct", 9, "proxy.lan", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherFixture f;
    // With -1 the key stays absent, which differs from a stored 0: an absent type means the system
    // proxy, while 0 means a direct connection.
    if (c.type >= 0) f.appSettings->setIntForKey(c.type, hvKey("proxyType"));
    f.appSettings->setObjectForKey(str(c.host), hvKey("proxyHost"));
    f.appSettings->setIntForKey(1080, hvKey("proxyPort"));
    f.appSettings->setObjectForKey(str("alice"), hvKey("proxyUsername"));
    // Stored in the settings as plain text, the older place. The proxy must still end up with this
    // password.
    f.appSettings->setObjectForKey(str("s3cret"), hvKey("proxyPassword"));
    ZLogCapture capture;
    const char* argv[] = {"wendrow-client"};
    f.dispatcher->initialize(1, argv);
    ZSmartPtr<ZProxySettings> current;
    ZProxySettings::current(current);
    if (!c.expected) {
      EXPECT_EQ(current.get(), nullptr);
    } else if (std::string(c.expected) == "system") {
      ASSERT_NE(current.get(), nullptr);
      EXPECT_TRUE(current->isSystem());
    } else {
      ASSERT_NE(current.get(), nullptr);
      EXPECT_FALSE(current->isSystem());
      ZSmartPtr<ZProxyInfo> proxy;
      // The proxy is asked for under the scheme that fits its type: https for type 3, tcp for type
      // 2.
      current->proxyForScheme(proxy, hvKey(c.type == 3 ? "https" : "tcp"));
      ASSERT_NE(proxy.get(), nullptr);
      ZSmartPtr<ZString> description;
      proxy->description(description);
      EXPECT_EQ(text(description), c.expected);
      EXPECT_EQ(text(proxy->password()), "s3cret");
    }
    // The equality works both ways: the message must appear for types 2 and 3 with an empty host
    // and must be missing otherwise. Type 1 with an empty host stays quiet, since it needs none.
    EXPECT_EQ(capture.contains("custom proxy without a host, using direct connections."),
              (c.type == 2 || c.type == 3) && !*c.host);
    EXPECT_TRUE(f.dispatcher->nothingLaunched());
  }
  // The current proxy belongs to the process and not to the fixture, so without this reset a
  // setting made here could reach later tests.
  ZProxySettings::setCurrent(nullptr);
}

// The password comes from the keychain. One an older version left in the
// settings as plain text moves into the keychain and leaves the settings.
TEST(HVDispatcherTest, TheProxyPasswordComesFromTheKeychain) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "left in the settings" : "in the keychain");
    ZSmartPtr<ZKeychain> keychain;
    ZKeychain::shared(keychain);
    ASSERT_TRUE(keychain);
    // The first pass leaves its password in the keychain, so the second has to remove it by saving
    // null. Otherwise the old item could take the place of the moved one and spoil the check. A
    // result of 0 or more counts as success.
    ASSERT_GE(hvSaveProxyPassword(keychain, legacy ? nullptr : str("from-keychain")), 0);
    DispatcherFixture f;
    f.appSettings->setIntForKey(2, hvKey("proxyType"));
    f.appSettings->setObjectForKey(str("proxy.lan"), hvKey("proxyHost"));
    f.appSettings->setIntForKey(1080, hvKey("proxyPort"));
    if (legacy) f.appSettings->setObjectForKey(str("plain-old"), hvKey("proxyPassword"));
    const char* argv[] = {"wendrow-client"};
    // The settings must be complete before this call, because it reads them to build the proxy and
    // moves a plain text password on the way.
    f.dispatcher->initialize(1, argv);
    ZSmartPtr<ZProxySettings> current;
    ZProxySettings::current(current);
    ASSERT_TRUE(current);
    ZSmartPtr<ZProxyInfo> proxy;
    current->proxyForScheme(proxy, hvKey("tcp"));
    ASSERT_TRUE(proxy);
    const char* expected = legacy ? "plain-old" : "from-keychain";
    EXPECT_EQ(text(proxy->password()), expected);
    // In the second pass this proves the move: the keychain had no password before the call and
    // now holds plain-old. The next check makes sure that the copy in the settings is gone.
    EXPECT_EQ(keychainProxyPassword(), expected);
    EXPECT_FALSE(f.appSettings->hasObjectForKey(hvKey("proxyPassword")));
  }
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  // The saved item outlives both fixtures, so it is removed by hand, as is the proxy after it.
  ignoreResult(hvSaveProxyPassword(keychain, nullptr),
               "the test checks the outcome, not this call");
  ZProxySettings::setCurrent(nullptr);
}

TEST(HVDispatcherTest, HubPageTitles) {
  DispatcherFixture f;
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {{"reports/overview", "Overview"},
               {"manage/actions", "Actions"},
               {"manage/launcher", "Launch"},
               {"manage/other", "manage/other"}};
  // Known paths map to fixed titles, and an unknown path is returned as its own title. The path
  // manage/other shares its beginning with known ones, so a match on the first part alone would
  // fail here.
  for (const Case& c : cases) {
    ZSmartPtr<ZString> title;
    f.dispatcher->hubPageTitle(title, str(c.path));
    EXPECT_EQ(text(title), c.title);
  }
}

TEST(HVDispatcherTest, ConnectingOrConnectedOnceADialogOrConnectionExists) {
  DispatcherFixture f;
  EXPECT_FALSE(f.dispatcher->isConnectingOrConnected(str("u1")));
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  EXPECT_TRUE(f.dispatcher->isConnectingOrConnected(str("u1")));
  HVConnection* record = recordAt(f.dispatcher, 0);
  // The record stays in the list but now has neither a dialog nor a connection, so a record by
  // itself does not count. Connecting below makes the answer true again without a dialog.
  record->setInitDialogController(nullptr);
  EXPECT_FALSE(f.dispatcher->isConnectingOrConnected(str("u1")));
  controllerOf(record)->connect();
  EXPECT_TRUE(f.dispatcher->isConnectingOrConnected(str("u1")));
}

TEST(HVDispatcherTest, TheVirtualViewerKeepsItsSourceWithItsRecord) {
  DispatcherFixture f;
  ZSmartPtr<FakeViewer> source(new FakeViewer(&f.journal, "source"));
  f.dispatcher->startVirtualViewer(source);
  // The test gives up its own reference, so the record has to keep the source alive. The release
  // entry after the drop then shows that the record let go of it.
  source = nullptr;
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  HVConnection* record = recordAt(f.dispatcher, 0);
  // The test passed in nothing but a viewer, so these settings were made by the dispatcher.
  auto* settings = zCast<RFBSettings>(controllerOf(record)->record());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->preferredBppValue(), 16);
  ZSmartPtr<ZString> name, address;
  settings->name(name);
  settings->address(address);
  EXPECT_EQ(text(name), "Virtual Viewer");
  EXPECT_EQ(text(address), "0");
  EXPECT_TRUE(journalHas(f.journal, "c1: establish 000"));
  // The pointer in record is borrowed and must not be used after this call.
  f.dispatcher->dropConnection(record);
  EXPECT_TRUE(journalHas(f.journal, "source: released"));
}

TEST(HVDispatcherTest, ACategoryReachesTheLiveSettingsOfARunningSession) {
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  // Still being set up: there are no live settings to change.
  f.dispatcher->updateCategoryInLiveSettings(str("u1"), str("cat"));
  FakeController* controller = controllerOf(recordAt(f.dispatcher, 0));
  controller->connect();
  f.dispatcher->updateCategoryInLiveSettings(str("u1"), str("cat"));
  ZSmartPtr<HVRemoteConnection> remote;
  controller->remoteConnection(remote);
  auto* fake = static_cast<FakeRemote*>(remote.get());
  // A null here would mean that the update did not reach the remote. The assertion ends the test
  // before the pointer is used.
  ASSERT_NE(fake->applied.get(), nullptr);
  ZSmartPtr<ZArray> categories;
  fake->applied->categories(categories);
  ASSERT_EQ(categories->count(), 1u);
  ZSmartPtr<ZString> first;
  categories->firstString(first);
  EXPECT_EQ(text(first), "cat");
}

TEST(HVDispatcherTest, WithoutASessionFactoryNothingOpens) {
  DispatcherFixture f;
  // Taken away before the request, which must then leave a log line and no half-made record in the
  // list.
  f.dispatcher->setSessionFactory(nullptr);
  ZLogCapture capture;
  f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
  EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
  EXPECT_TRUE(capture.contains("no session factory, the session cannot open."));
}

// The dispatcher, its connection records and the numbered commands belong
// to the main thread: a call from a protocol thread stops the program at
// once, naming the method, instead of racing.
TEST(HVDispatcherTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // The threadsafe style starts the test program again for a death check, because a plain fork is
  // unreliable once other threads exist. The child runs this test from the top until it reaches
  // that check, so the setup has to work in the second process as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatcherFixture f;
  Journal journal;
  ZSmartPtr<FakeController> controller(new FakeController(nullptr, &journal, "c"));
  // Made by hand and kept out of the dispatcher's list, because setViewer is checked on the record
  // itself and needs no open session.
  ZSmartPtr<HVConnection> record(new HVConnection(controller, nullptr, nullptr, 0));
  ZSmartPtr<HVActionsController> actions;
  HVActionsController::instance(actions);
  ASSERT_TRUE(actions);
  // The names must equal the method names in the message, since the pattern below is built from
  // them. The lambdas capture by reference, and the locals they use outlive the loop.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"focusedKeyboardModeIsRaw", [&] { f.dispatcher->focusedKeyboardModeIsRaw(); }},
      {"terminate", [&] { f.dispatcher->terminate(); }},
      {"setViewer", [&] { record->setViewer(nullptr); }},
      {"performAction", [&] { actions->performAction(0); }},
  };
  for (const auto& [name, call] : calls) {
    // On the main thread the call goes through.
    if (std::string(name) != "terminate") call();
    // The thread is started inside the death check, so the stop hits the child process and the
    // loop goes on. The text must appear in the child's error output, so dying for another reason
    // does not pass. The main-thread pass above leaves terminate out because its effect lasts: the
    // dispatcher would be terminating for the calls that follow.
    EXPECT_DEATH(std::thread(call).join(), std::string(name) + " called off the main thread")
        << name;
  }
#endif
}

}  // namespace
