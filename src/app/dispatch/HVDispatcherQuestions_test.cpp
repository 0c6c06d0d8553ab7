/*
 * Tests both directions of the talk between a session and its init dialog, with the dispatcher in
 * the middle. A question comes in with a controller, is matched to that controller's connection
 * record and shows up on the record's dialog. An answer comes in with a dialog and goes back to
 * the matching record's controller or remote connection. The fakes write what they receive as
 * strings into a shared journal, so tests open a session, clear the journal, make the call and
 * compare entries and order. The last test closes a dialog opened without a session and expects
 * the application to quit.
 */
#include <gtest/gtest.h>

#include "app/control/ControlTesting_test.h"
#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "settings/HVSettingsKeys.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "vnc/MHVRemoteConnectionRFB.h"

namespace {

using namespace dispatchtest;

// A VNC connection that writes the answers it gets into the journal.
class AnsweringRemote : public connectiontest::InertConnection, public MHVRemoteConnectionRFB {
  Z_DECLARE_CLASS_WITH_INTERFACES(AnsweringRemote, connectiontest::InertConnection,
                                  MHVRemoteConnectionRFB)

 public:
  // The journal is borrowed and must outlive the remote. In QuestionFixture it sits in the base
  // class, which C++ destroys after the fixture's own members, so it is still there when the
  // fixture lets go of its remote.
  AnsweringRemote(Journal* journal, RFBServerSettings* settings)
      : m_journal(journal), m_reported(settings) {}
  // Hands out the very object given at construction. The fixture passes the controller's own
  // record, so settings read through the remote and through the controller are the same object.
  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = m_reported; }
  bool canHandleSettings(RFBServerSettings*) override { return true; }
  // These accessors return references, so the lists have to be members that live as long as the
  // remote. The fake itself puts nothing into them.
  SecurityTypeList& securityTypeRequestedList() override { return m_types; }
  SessionSelectList& sessionSelectRequestedList() override { return m_select; }
  SessionEventList& sessionSelectFailedList() override { return m_failed; }
  SessionEventList& sessionSelectConfirmPendingList() override { return m_pending; }
  CertificateList& certificateRequestedList() override { return m_certificate; }
  // The entry holds the password in clear so that a test can prove the answer arrived whole;
  // whether it was logged is checked separately with a log capture. The save flag ends the entry
  // as 1 or 0.
  void setSecurityType(int32_t type, ZString* user, ZString* password, bool save) override {
    m_journal->push_back("rfb: security type " + std::to_string(type) + " " + text(user) + " " +
                         text(password) + " " + std::to_string(save));
  }
  // The index alone tells the choices apart: the tests expect 0 for the guest answer and 1 for the
  // virtual one.
  void selectSession(int32_t index) override {
    m_journal->push_back("rfb: session " + std::to_string(index));
  }
  void continueWithInit() override { m_journal->push_back("remote: continue"); }

 private:
  Journal* m_journal;
  ZSmartPtr<RFBServerSettings> m_reported;
  SecurityTypeList m_types;
  SessionSelectList m_select;
  SessionEventList m_failed;
  SessionEventList m_pending;
  CertificateList m_certificate;
};

// An HVP connection that writes the answers it gets into the journal.
class AnsweringHVPRemote : public connectiontest::InertConnection,
                           public MHVRemoteConnectionHVP {
  Z_DECLARE_CLASS_WITH_INTERFACES(AnsweringHVPRemote, connectiontest::InertConnection,
                                  MHVRemoteConnectionHVP)

 public:
  explicit AnsweringHVPRemote(Journal* journal) : m_journal(journal) {}
  bool canHandleSettings(RFBServerSettings*) override { return true; }
  AuthTypeList& authTypeRequestedList() override { return m_types; }
  SessionListList& sessionSelectRequestedList() override { return m_sessions; }
  // Same shape as the RFB entry but with its own prefix, so an answer sent through the wrong
  // interface would fail the comparison.
  void sendAuthCredentials(int32_t type, ZString* user, ZString* password, bool store) override {
    m_journal->push_back("hvp: auth " + std::to_string(type) + " " + text(user) + " " +
                         text(password) + " " + std::to_string(store));
  }
  void setSelectedSession(ZString* id) override { m_journal->push_back("hvp: session " + text(id)); }
  void setObserveMode(bool) override {}

 private:
  Journal* m_journal;
  AuthTypeList m_types;
  SessionListList m_sessions;
};

// Name and address are fixed, so the uid is what tells two computers apart. The type key picks the
// kind of settings record and with it the protocol of the session.
ZSmartPtr<RFBServerSettings> computer(const char* type, const std::string& uid) {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey(type), str("pc"), str("10.0.0.1"),
                                             nullptr);
  out->setServerUid(str(uid));
  return out;
}

// Returns a borrowed pointer that the dispatcher's array keeps alive. A test that drops the record
// and still needs it must take a ZSmartPtr first, as the close and cancel test does.
HVConnection* recordAt(HVDispatcher* dispatcher, uint64_t index) {
  return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
}

// The cast is unchecked, so it is valid only for records whose session was built from the
// fixture's fakes.
FakeController* controllerOf(HVConnection* record) {
  return static_cast<FakeController*>(record->serverConnection());
}

// Keeps the given order, which the expected strings repeat. An empty list gives an array without
// elements, a different input from the null pointer that some cases pass.
ZSmartPtr<ZArray> numbers(std::initializer_list<int32_t> values) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (int32_t v : values) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, v);
    out->addObject(n);
  }
  // The returned pointer takes its own reference, so the array survives the end of out.
  return ZSmartPtr<ZArray>(out.get());
}

// One session of a computer of the type, its controller connected to an
// answering remote, the journal cleared.
struct QuestionFixture : DispatcherFixture {
  explicit QuestionFixture(const char* type = "connectionTypeVNC", bool observe = false,
                           uint32_t extraFlags = 0) {
    dispatcher->connectToServer(computer(type, "u1"), observe, false, false);
    record = recordAt(dispatcher, 0);
    // The extra flags are added after the session was opened, so a test can put a record into a
    // state such as quick connect or reconnect without the steps that lead to it. Flags that
    // opening set, such as observe, are kept.
    record->setFlags(record->flags() | extraFlags);
    // An RFB remote is connected whatever the type. That is enough for tests that ask questions or
    // look at the record; the HVP answer test needs the other interface and sets itself up by
    // hand.
    remote = new AnsweringRemote(&journal, controllerOf(record)->record());
    controllerOf(record)->connect(remote);
    journal.clear();
  }
  FakeController* controller() { return controllerOf(record); }
  MHVInitDialog* dialog() { return record->initDialogController(); }

  // Borrowed from the dispatcher, so it dangles once the session is dropped.
  HVConnection* record = nullptr;
  ZSmartPtr<AnsweringRemote> remote;
};

// An observing session loses 32 and a controlling one loses 31, while 2 and 30 pass for both.
// Quick connect passes the list unchanged, even though that case also observes. The error depends
// on the offered list, not on the filtered one: {31} for a controlling session still asks, with
// the empty list {}, whereas an empty or null offer reports the error.
TEST(HVDispatcherQuestionsTest, SecurityTypesAreFilteredByTheObserveFlag) {
  struct Case {
    const char* name;
    bool observe;
    uint32_t flags;
    ZSmartPtr<ZArray> offered;
    std::string expected;
  } cases[] = {
      {"observing", true, 0, numbers({2, 30, 31, 32}), "d1: security types {2,30,31}"},
      {"controlling", false, 0, numbers({2, 30, 31, 32}), "d1: security types {2,30,32}"},
      {"quick connect", true, kHVConnectionQuickConnect, numbers({2, 30, 31, 32}),
       "d1: security types {2,30,31,32}"},
      {"empty", false, 0, numbers({}),
       "d1: error The server does not support known security types. (reconnect)"},
      {"null", false, 0, nullptr,
       "d1: error The server does not support known security types. (reconnect)"},
      {"only the other permission type", false, 0, numbers({31}), "d1: security types {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case means one session per dispatcher, so the dialog is d1 in each
    // row.
    QuestionFixture f("connectionTypeVNC", c.observe, c.flags);
    f.dispatcher->requestSecurityType(f.controller(), c.offered);
    EXPECT_EQ(f.sessions(), Journal{c.expected});
  }
}

// Here the check follows the filter, unlike for the security types. Observing removes 3,
// controlling removes 2, and then something other than 4 and 9 must be left. So {2,4} for a
// controlling session shrinks to {4} and ends in the error, while {4,9,1} goes through whole, with
// 4 and 9 still in it.
TEST(HVDispatcherQuestionsTest, HVPTypesNeedOneTypeBesidesFourAndNine) {
  struct Case {
    const char* name;
    bool observe;
    ZSmartPtr<ZArray> offered;
    std::string expected;
  } cases[] = {
      {"only 4 and 9", true, numbers({4, 9}), "d1: error No available authentication types"},
      {"with a usable type", true, numbers({4, 9, 1}), "d1: hvp auth types {4,9,1}"},
      {"observing drops control", true, numbers({1, 2, 3}), "d1: hvp auth types {1,2}"},
      {"controlling drops observe", false, numbers({1, 2, 3}), "d1: hvp auth types {1,3}"},
      {"nothing left after filtering", false, numbers({2, 4}),
       "d1: error No available authentication types"},
      {"null", false, nullptr, "d1: error No available authentication types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionFixture f("connectionTypeHVP", c.observe);
    f.dispatcher->requestHVPAuth(f.controller(), c.offered);
    EXPECT_EQ(f.sessions(), Journal{c.expected});
  }
}

TEST(HVDispatcherQuestionsTest, QuestionsReachTheRecordsDialog) {
  QuestionFixture f("connectionTypeRDP");
  RFBServerSettings* settings = f.controller()->record();
  // This setting is the 1 that ends the RDP auth and gateway entries.
  settings->setNeedStoreAuth(true);
  f.dispatcher->requestRDPAuth(f.controller(), str("ann"), str("pw"), str("CORP"));
  // Null strings must pass through to the dialog, where the journal shows them as <null>.
  f.dispatcher->requestRDPGatewayAuth(f.controller(), nullptr, nullptr, nullptr);
  f.dispatcher->requestRDPCertificateAcceptance(f.controller(), str("rdp.example"), nullptr, true);
  f.dispatcher->requestSSHKeyPassphrase(f.controller());
  f.dispatcher->requestSSHPassword(f.controller());
  f.dispatcher->authError(f.controller(), -2003, nullptr);
  f.dispatcher->sessionSelectFailed(f.controller());
  // The sense is reversed: true hides the init dialog and false brings it back, so the two dialogs
  // do not compete for the screen.
  f.dispatcher->msrdpDialogVisibilityChanged(f.controller(), true);
  f.dispatcher->msrdpDialogVisibilityChanged(f.controller(), false);
  // The journal entry holds the count, here 2, so this does not check the content of the list.
  f.dispatcher->requestHVPSessionSelect(f.controller(), numbers({1, 2}));
  const Journal expected = {
      "d1: rdp auth ann CORP 1",
      "d1: rdp gateway auth <null> <null> 1",
      "d1: rdp certificate rdp.example (changed)",
      "d1: ssh passphrase",
      "d1: ssh password",
      "d1: auth error -2003",
      "d1: session select error",
      "d1: hide",
      "d1: unhide",
      "d1: hvp sessions 2",
  };
  EXPECT_EQ(f.sessions(), expected);
}

TEST(HVDispatcherQuestionsTest, SessionSelectNamesTheUserOfTheLiveRecord) {
  QuestionFixture f;
  // The name jane is stored in the live controller's record while bob comes with the question. The
  // entry must show both, followed by the two flags, true then false, as 10.
  EXPECT_EQ(f.controller()->record()->setObjectForKey(str("jane"), hvKey("apple.username")),
            kZResultOK);
  f.dispatcher->requestSessionSelect(f.controller(), str("bob"), true, false);
  EXPECT_EQ(f.sessions(), Journal{"d1: session select bob jane 10"});
}

TEST(HVDispatcherQuestionsTest, QuestionsOfAnUnknownControllerAreIgnored) {
  QuestionFixture f;
  // A working controller that was not given to the dispatcher, so the lookup finds no record. The
  // open session has to stay silent too: falling back to it would put a d1 entry into the journal.
  ZSmartPtr<FakeController> stranger(new FakeController(nullptr, &f.journal, "x"));
  f.dispatcher->requestSecurityType(stranger, numbers({2}));
  f.dispatcher->requestHVPAuth(stranger, numbers({1}));
  f.dispatcher->authError(stranger, 1, nullptr);
  f.dispatcher->requestSessionSelect(stranger, nullptr, false, false);
  EXPECT_TRUE(f.sessions().empty());
}

TEST(HVDispatcherQuestionsTest, VNCAnswersReachTheConnectionWithoutLoggingSecrets) {
  QuestionFixture f;
  ZLogCapture capture;
  f.dispatcher->initDialogConnect(f.dialog(), 2, str("ann"), str("s3cret"), true);
  f.dispatcher->initDialogSessionSelectGuest(f.dialog());
  f.dispatcher->initDialogSessionSelectVirtual(f.dialog());
  f.dispatcher->initDialogSessionSelectRetry(f.dialog());
  const Journal expected = {"rfb: security type 2 ann s3cret 1", "rfb: session 0",
                            "rfb: session 1", "remote: continue"};
  EXPECT_EQ(f.sessions(), expected);
  // The redacted line has to be present, because the loop below would also pass if nothing had
  // been logged.
  EXPECT_TRUE(capture.contains(
      "init dialog: connect, securityType 2, username <REDACTED>, password <REDACTED>, "
      "storeAuth 1."));
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("ann"), std::string::npos) << line;
  }
}

// The dialog's HVP answers reach the session; the secrets stay out of the
// log.
TEST(HVDispatcherQuestionsTest, HVPAnswersReachTheConnectionWithoutLoggingSecrets) {
  // Set up by hand because QuestionFixture connects an RFB remote, which lacks the HVP answer
  // methods.
  DispatcherFixture f;
  f.dispatcher->connectToServer(computer("connectionTypeHVP", "u1"), false, false, false);
  HVConnection* record = recordAt(f.dispatcher, 0);
  ZSmartPtr<AnsweringHVPRemote> remote(new AnsweringHVPRemote(&f.journal));
  controllerOf(record)->connect(remote);
  f.journal.clear();
  ZLogCapture capture;
  f.dispatcher->initDialogHVPAuthDataReady(record->initDialogController(), 6, str("ann"),
                                           str("s3cret"), true);
  f.dispatcher->initDialogHVPSessionSelected(record->initDialogController(), str("rdp-7"));
  const Journal expected = {"hvp: auth 6 ann s3cret 1", "hvp: session rdp-7"};
  EXPECT_EQ(f.sessions(), expected);
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("ann"), std::string::npos) << line;
  }
}

TEST(HVDispatcherQuestionsTest, StoreFlagOfSSHAndGatewayAnswersMarksTheRecord) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so calls with different argument
    // lists fit one table.
    void (*answer)(HVDispatcher*, MHVInitDialog*, bool);
  } cases[] = {
      {"passphrase",
       [](HVDispatcher* d, MHVInitDialog* dialog, bool store) {
         d->initDialogSSHKeyPassphraseReady(dialog, str("p"), store);
       }},
      {"password",
       [](HVDispatcher* d, MHVInitDialog* dialog, bool store) {
         d->initDialogSSHPasswordReady(dialog, str("p"), store);
       }},
      {"gateway",
       [](HVDispatcher* d, MHVInitDialog* dialog, bool store) {
         d->initDialogRDPGatewayAuth(dialog, str("u"), str("p"), nullptr, store);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool store : {false, true}) {
      // Built inside the inner loop, so a flag set in one pass cannot carry over into the next.
      // The pass with false catches code that would set the flag without looking at the answer.
      QuestionFixture f;
      c.answer(f.dispatcher, f.dialog(), store);
      EXPECT_EQ((f.record->flags() & kHVConnectionStoreCredentials) != 0, store);
    }
  }
}

// The answer goes to the controller; one that took it (a VNC session that
// ended with the question) is established again, as a new connection even
// when the last one was a reconnect.
TEST(HVDispatcherQuestionsTest, AcceptingACertificateShowsConnectingAgain) {
  struct Case {
    const char* type;
    bool questionOpen;
    uint32_t flags;
    Journal expected;
  } cases[] = {
      {"connectionTypeRDP", false, 0, {"d1: connecting"}},
      {"connectionTypeVNC", false, 0, {"d1: connecting"}},
      {"connectionTypeVNC", true, 0, {"c1: establish 000", "d1: connecting"}},
      {"connectionTypeVNC", true, kHVConnectionReconnect, {"c1: establish 000", "d1: connecting"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.questionOpen ? " asked" : "") +
                 (c.flags ? " reconnecting" : ""));
    QuestionFixture f(c.type, false, c.flags);
    // Set directly on the fake in place of a real certificate question. With true the same
    // controller, c1, must be established again before the dialog says connecting; with false the
    // dialog entry stands alone.
    f.controller()->certificateQuestionOpen = c.questionOpen;
    f.dispatcher->initDialogRDPCertificateAccepted(f.dialog());
    EXPECT_EQ(f.sessions(), c.expected);
    // This matters in the last row, where the fixture set the reconnect flag beforehand. The
    // dialog there must say connecting and not reconnecting, in line with the cleared flag.
    EXPECT_EQ(f.record->flags() & kHVConnectionReconnect, 0u);
  }
}

TEST(HVDispatcherQuestionsTest, ReconnectAfterAFailedLoginClearsOnlyTheCredentials) {
  struct Case {
    const char* name;
    int32_t state;
    bool cleared;
  } cases[] = {
      {"login refused", 10, true},
      {"other error", 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionFixture f("connectionTypeRDP");
    RFBServerSettings* settings = f.controller()->record();
    EXPECT_EQ(settings->setObjectForKey(str("s3cret"), hvKey("rdp.password")), kZResultOK);
    EXPECT_EQ(settings->setObjectForKey(str("accepted"), hvKey("rdp.certStore")), kZResultOK);
    // The dispatcher decides by this state: after 10 the stored password goes, so the next attempt
    // cannot repeat it, and after 15 it stays.
    f.controller()->currentState = c.state;
    f.dispatcher->initDialogReconnect(f.dialog());
    // For a removed key the string pointer stays null, which is how the first row sees that the
    // password is gone.
    ZSmartPtr<ZString> password, certificates;
    settings->stringForKey(password, hvKey("rdp.password"));
    settings->stringForKey(certificates, hvKey("rdp.certStore"));
    EXPECT_EQ(password == nullptr, c.cleared);
    // The certificate decision survives either way: a changed certificate
    // must still be reported as changed.
    EXPECT_EQ(text(certificates), "accepted");
    // Reconnecting goes through the same controller, c1, and the reconnect flag turns the dialog's
    // message from connecting into reconnecting.
    EXPECT_EQ(f.sessions(), (Journal{"c1: establish 000", "d1: reconnecting"}));
    EXPECT_TRUE(f.record->flags() & kHVConnectionReconnect);
  }
}

TEST(HVDispatcherQuestionsTest, CloseAndCancelDropOnlyTheirSession) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "close");
    DispatcherFixture f;
    f.dispatcher->connectToServer(computer("connectionTypeVNC", "u1"), false, false, false);
    f.dispatcher->connectToServer(computer("connectionTypeVNC", "u2"), false, false, false);
    // The record and its dialog are held here because the drop gives up the dispatcher's
    // reference, and both are still used in the checks below.
    ZSmartPtr<HVConnection> first(recordAt(f.dispatcher, 0));
    ZSmartPtr<MHVInitDialog> dialog(first->initDialogController());
    f.journal.clear();
    if (cancel)
      f.dispatcher->initDialogCancel(dialog);
    else
      f.dispatcher->initDialogClose(dialog);
    EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
    // The name c2 belongs to the second computer, so the one session left is the right one.
    EXPECT_EQ(controllerOf(recordAt(f.dispatcher, 0))->name(), "c2");
    // The record gives up its dialog when it is dropped, even though the test keeps both objects
    // alive.
    EXPECT_EQ(first->initDialogController(), nullptr);
    // An answer for a record that is gone changes nothing.
    f.journal.clear();
    f.dispatcher->initDialogReconnect(dialog);
    f.dispatcher->initDialogConnect(dialog, 2, nullptr, nullptr, false);
    EXPECT_TRUE(f.sessions().empty());
  }
}

// The program's platform helper in these tests: a fake that notes the quit
// it is asked for (the desktop's helper turns it into the application's quit
// action, which its own tests show).
ZObject* createTestPlatformHelper() { return new controltest::FakePlatformHelper; }
// Constructed during static initialisation, so the fake is registered before a test asks for a
// helper.
const ZClassRegistration gTestPlatformHelper("DispatchTestPlatformHelper",
                                             HVPlatformHelper::kClassName,
                                             &createTestPlatformHelper, 1);

TEST(HVDispatcherQuestionsTest, ClosingTheConsoleLaunchDialogQuitsTheApplication) {
  DispatcherFixture f;
  f.dispatcher->createQRVDialogController();
  // The helper has a journal of its own, apart from the fixture's. The check works as long as the
  // dispatcher gets the same instance as this call.
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  ASSERT_NE(helper, nullptr);
  // The reference points into the helper, which the local smart pointer keeps alive until the
  // check is done.
  auto& journal = static_cast<controltest::FakePlatformHelper*>(helper.get())->journal;
  journal.clear();
  f.dispatcher->initDialogClose(f.dispatcher->qrvDialog());
  EXPECT_EQ(journal, controltest::Journal{"terminate"});
}

}  // namespace

Z_CLASS_NAME_DEF(AnsweringRemote);
Z_CLASS_NAME_DEF(AnsweringHVPRemote);
