/*
 * Calls the dispatcher with the reports a controller makes about its session and checks what the
 * dispatcher does to the dialog, the viewer, the record list and the focus mark. The fakes write
 * the calls they get into a journal, with prefixes such as d1, v1 and c1 for the dialog, viewer
 * and controller of the first session, so a test can compare both the calls and their order.
 * ProgressFixture brings its sessions to the point where a viewer exists and then clears the
 * journal. Tests of that very step start from the plain DispatcherFixture and clear the journal
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "foundation/ZLog.h"
#include "settings/HVSettingsKeys.h"

namespace {

using namespace dispatchtest;

// Records made here share their type, name and address; only the server uid tells them apart.
ZSmartPtr<RFBServerSettings> computer(const std::string& uid) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey("connectionTypeVNC"), str("pc"),
                                             str("10.0.0.1"), nullptr);
  out->setServerUid(str(uid));
  return out;
}

HVConnection* recordAt(HVDispatcher* dispatcher, uint64_t index) {
  // The pointer is borrowed from the dispatcher's list, so use it only while the record is still
  // in there.
  return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
}

FakeController* controllerOf(HVConnection* record) {
  // The cast is unchecked and holds only because the sessions in these tests run on fake
  // controllers.
  return static_cast<FakeController*>(record->serverConnection());
}

// A dispatcher with one session per uid whose viewer exists, the journal
// cleared.
struct ProgressFixture : DispatcherFixture {
  explicit ProgressFixture(std::initializer_list<const char*> uids, bool observe = false) {
    for (const char* uid : uids) {
      dispatcher->connectToServer(computer(uid), observe, false, false);
      // The session just added is the last in the list: for the second uid the count is 2 and the
      // index 1.
      HVConnection* record = recordAt(dispatcher, dispatcher->connections()->count() - 1);
      dispatcher->connectionFinishedInit(controllerOf(record));
    }
    journal.clear();
  }
  FakeController* controller(uint64_t index) { return controllerOf(recordAt(dispatcher, index)); }
};

TEST(HVDispatcherProgressTest, FinishedInitShowsProgressAndCreatesTheViewer) {
  struct Case {
    const char* name;
    bool observe;
    bool playing;
    Journal expected;
  } cases[] = {
      {"session", false, false, {"d1: progress text Receiving screen...", "v1: initialize 0"}},
      {"observed", true, false, {"d1: progress text Receiving screen...", "v1: initialize 1"}},
      {"recording", false, true, {"d1: progress text Loading...", "v1: initialize 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherFixture f;
    f.dispatcher->connectToServer(computer("u1"), c.observe, false, false);
    HVConnection* record = recordAt(f.dispatcher, 0);
    // Set between the two calls because the controller exists only after connectToServer, and
    // connectionFinishedInit reads the value to choose the text.
    controllerOf(record)->playing = c.playing;
    f.journal.clear();
    f.dispatcher->connectionFinishedInit(controllerOf(record));
    EXPECT_EQ(f.sessions(), c.expected);
    ASSERT_NE(record->viewer(), nullptr);
  }
}

// The windows-one-by-one viewer only when the record allows it and the live
// connection both speaks the window operations and says its server shows
// windows that way.
TEST(HVDispatcherProgressTest, FinishedInitChoosesTheMultiWindowViewerOnlyWhenAllowed) {
  // The states of the live connection that matter to the choice: none at all, one without the
  // window operations, and one that has them and answers false or true.
  enum Remote { kNone, kPlain, kWindowsUnavailable, kWindowsAvailable };
  struct Case {
    const char* name;
    Remote remote;
    bool disabled;
    bool multiWindow;
  } cases[] = {
      {"windows shown one by one", kWindowsAvailable, false, true},
      {"the record disables it", kWindowsAvailable, true, false},
      {"the server shows a desktop", kWindowsUnavailable, false, false},
      {"a connection without window operations", kPlain, false, false},
      {"no live connection yet", kNone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherFixture f;
    ZSmartPtr<RFBServerSettings> settings = computer("u1");
    EXPECT_EQ(settings->setBoolForKey(c.disabled, "rdp.disableRAILMultiwindow"), kZResultOK);
    f.dispatcher->connectToServer(settings, false, false, false);
    HVConnection* record = recordAt(f.dispatcher, 0);
    FakeController* controller = controllerOf(record);
    // For kNone nothing is connected, so the controller has no live connection when the dispatcher
    // asks for it.
    if (c.remote == kPlain) controller->connect();
    if (c.remote == kWindowsUnavailable || c.remote == kWindowsAvailable) {
      ZSmartPtr<HVRemoteConnection> remote(
          new FakeWindowRemote(settings, c.remote == kWindowsAvailable));
      controller->connect(remote);
    }
    f.journal.clear();
    ZLogCapture log;
    f.dispatcher->connectionFinishedInit(controller);

    const Journal expected = {"d1: progress text Receiving screen...",
                              c.multiWindow ? "mw1: initialize 0" : "v1: initialize 0"};
    EXPECT_EQ(f.sessions(), expected);
    EXPECT_TRUE(log.contains("creating viewer."));
    // The two messages come from opposite branches, so checking both shows that exactly one of
    // them ran.
    EXPECT_EQ(log.contains("creating MultiWindow viewer."), c.multiWindow);
    EXPECT_EQ(log.contains("creating normal viewer."), !c.multiWindow);
    ASSERT_NE(record->viewer(), nullptr);
  }
}

// Code -2003 appears twice, once with a recording playing, to show that playback alone takes the
// reconnect away.
TEST(HVDispatcherProgressTest, ErrorsShowWithReconnectUnlessItCannotHelp) {
  struct Case {
    const char* name;
    int32_t code;
    bool playing;
    bool reconnect;
  } cases[] = {
      {"refused", -2003, false, true},
      {"agent outdated", -10117, false, false},
      {"token expired", -10014, false, false},
      {"during playback", -2003, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressFixture f({"u1"});
    f.controller(0)->playing = c.playing;
    f.dispatcher->connectionError(f.controller(0), c.code);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u) << "the record stays for the dialog";
    const Journal& j = f.journal;
    // Looks for the entry by its start, since the rest is the message text. Calling rfind with
    // position 0 can match only at the beginning of the string.
    const auto error = std::find_if(j.begin(), j.end(), [](const std::string& e) {
      return e.rfind("d1: error ", 0) == 0;
    });
    ASSERT_NE(error, j.end());
    EXPECT_EQ(error->find("(reconnect)") != std::string::npos, c.reconnect) << *error;
    EXPECT_NE(std::find(j.begin(), j.end(), "v1: close"), j.end());
    // Both sides are positions in the journal, so the file manager has to close before the error
    // shows. If its entry were missing, find would give the end, a position past the error's, and
    // the check would fail too.
    EXPECT_LT(std::find(j.begin(), j.end(), "c1: close file manager") - j.begin(),
              error - j.begin());
  }
}

// Code 0 takes the kZResultOK branch of connectionError, which drops the record and leaves the
// dialog without an error.
TEST(HVDispatcherProgressTest, ANormalEndDropsTheRecordSilently) {
  ProgressFixture f({"u1"});
  f.dispatcher->connectionError(f.controller(0), 0);
  EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
  for (const std::string& e : f.journal) EXPECT_EQ(e.find("error"), std::string::npos) << e;
}

TEST(HVDispatcherProgressTest, ClosingTheWindowOfAFailedSessionKeepsTheRecord) {
  ProgressFixture f({"u1"});
  FakeController* controller = f.controller(0);
  f.dispatcher->connectionError(controller, -2003);
  // 15 is the dispatcher's kErrorState; it has to be in place before viewerWindowClosed reads the
  // state.
  controller->currentState = 15;
  ZLogCapture log;
  f.dispatcher->viewerWindowClosed(controller);
  EXPECT_TRUE(log.contains("connection was in error state, do nothing."));
  ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
  EXPECT_EQ(recordAt(f.dispatcher, 0)->viewer(), nullptr);
  EXPECT_NE(std::find(f.journal.begin(), f.journal.end(), "v1: cleanup"), f.journal.end());

  // A session that is not in its error state goes with its window.
  controller->currentState = 13;
  // The record has no viewer any more at this point and is dropped all the same, because the
  // decision rests on the state and not on the viewer.
  f.dispatcher->viewerWindowClosed(controller);
  EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
}

TEST(HVDispatcherProgressTest, TheDialogClosesOnceTheConnectionReportsItsSettings) {
  ProgressFixture f({"u1"});
  FakeController* controller = f.controller(0);
  // Before connect() there are no live settings, so this report and the next one must leave the
  // dialog open.
  f.dispatcher->connectionFramebufferFetched(controller);
  f.dispatcher->connectionFileManagerReady(controller);
  EXPECT_TRUE(f.sessions().empty());
  controller->connect();
  f.dispatcher->connectionFramebufferProgress(controller, 70);
  f.dispatcher->connectionFramebufferFetched(controller);
  // The dialog closes before the controller is told that the session is shown, in the order of
  // connectionFramebufferFetched.
  EXPECT_EQ(f.sessions(), (Journal{"d1: progress 70", "d1: close window", "c1: session shown"}));
}

TEST(HVDispatcherProgressTest, FocusMovesFromOneSessionToTheNext) {
  ProgressFixture f({"u1", "u2"});
  f.dispatcher->connectionFocused(f.controller(0));
  EXPECT_EQ(f.dispatcher->focusedConnection(), recordAt(f.dispatcher, 0));
  f.journal.clear();
  f.dispatcher->connectionFocused(f.controller(1));
  // The first session loses the focus completely before the second gets it, and Caps Lock is
  // passed on last; 000 are its three arguments, all false.
  EXPECT_EQ(f.sessions(), (Journal{"c1: focused 0", "v1: focused 0", "c2: focused 1",
                                   "v2: focused 1", "c2: caps 000"}));
  EXPECT_EQ(f.dispatcher->focusedConnection(), recordAt(f.dispatcher, 1));
  // Another session's unfocus leaves the mark alone.
  f.dispatcher->connectionUnfocused(f.controller(0));
  EXPECT_EQ(f.dispatcher->focusedConnection(), recordAt(f.dispatcher, 1));
  f.dispatcher->connectionUnfocused(f.controller(1));
  EXPECT_EQ(f.dispatcher->focusedConnection(), nullptr);
}

TEST(HVDispatcherProgressTest, ViewerErrorClosesTheViewerAndOffersReconnect) {
  ProgressFixture f({"u1"});
  f.dispatcher->viewerError(f.controller(0), str("no GL"));
  // The viewer's own text reaches the dialog unchanged, after the viewer was told to close.
  EXPECT_EQ(f.sessions(), (Journal{"v1: close", "d1: error no GL (reconnect)"}));
}

TEST(HVDispatcherProgressTest, ReportsOfAnUnknownControllerAreIgnored) {
  ProgressFixture f({"u1"});
  // The stranger writes to a journal of its own, so calls made on it by mistake show up apart from
  // those on the known session. It is declared first so that it outlives the controller.
  Journal journal;
  ZSmartPtr<FakeController> stranger = new FakeController(computer("u9"), &journal, "x");
  // With a live connection the stranger has settings to give, so the missing record is what stops
  // connectionFramebufferFetched.
  stranger->connect();
  f.dispatcher->connectionError(stranger, -2003);
  f.dispatcher->connectionFinishedInit(stranger);
  f.dispatcher->connectionFramebufferFetched(stranger);
  f.dispatcher->viewerWindowClosed(stranger);
  f.dispatcher->viewerError(stranger, str("x"));
  EXPECT_TRUE(f.sessions().empty());
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
}

}  // namespace

Z_CLASS_NAME_DEF(dispatchtest::FakeWindowRemote);
