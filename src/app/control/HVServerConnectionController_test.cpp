/*
 * Runs a real controller against a fake protocol, delegate and viewer, and checks its states and
 * what it tells them. The class factory gives establish a FakeRemote for records marked
 * "test.controlled". A test then fires that connection's notify methods or event lists and drains
 * the main loop, because events are delivered there later and not within the call. Results are
 * read from the controller's state, the journals and the fake's fields. The fake's static members
 * outlive a test, so one that changes them has to put them back.
 */
#include "app/control/HVServerConnectionController.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions/HVGlobalPolicyImpl.h"
#include "app/control/ControlTesting_test.h"
#include "app/control/RealControllerTesting_test.h"
#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/MHVScreenLocking.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZOpenSSLCertificate.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "settings/SSHServerSettings.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "vnc/MHVRemoteConnectionRFB.h"

namespace {

using controltest::FakeDelegate;
using controltest::FakeViewer;

// A protocol that takes only the records marked "test.controlled" and
// remembers what it was given; it asks what a VNC session asks and takes a
// screen lock.
class FakeRemote : public connectiontest::InertConnection,
                   public MHVRemoteConnectionRFB,
                   public MHVScreenLocking {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeRemote, connectiontest::InertConnection,
                                  MHVRemoteConnectionRFB, MHVScreenLocking)

 public:
  // The newest instance, not owned. The controller creates connections through the factory, so
  // this is how a test gets hold of one.
  static FakeRemote* last;
  // What the next connections answer to start().
  static inline ZResult startResult = kZResultOK;
  // The last one that refused, kept for the test to look at.
  static inline ZSmartPtr<FakeRemote> refused;
  FakeRemote() { last = this; }
  // A test may keep a replaced connection alive past the creation of its successor. Letting the
  // old one go must not clear the pointer to the new one.
  ~FakeRemote() override {
    if (last == this) last = nullptr;
  }

  // Records without the mark, or with it set to false, are left to the other protocols. Null is
  // refused.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.controlled"));
  }
  // The base class still receives the arguments; two of them are also copied aside for the tests
  // to read.
  void init(HVRemoteConnectionInitArgs* args) override {
    HVRemoteConnection::init(args);
    timeout = args->viewerAutocloseTimeout;
    tunnel = args->sshTunnelSettings;
  }
  // A refusal stores a strong reference to this object, because the controller lets go of a
  // connection that did not start and the test still wants to inspect it.
  ZResult start() override {
    started = true;
    if (startResult.failed()) refused = this;
    return startResult;
  }
  // Counted rather than flagged, so that a test can insist on exactly one cancel.
  void cancel() override {
    ++cancels;
    clearEventLists();
  }
  void continueWithInit() override { ++continues; }
  // The base class knows only its own lists, so the security type, session selection and
  // certificate lists are destroyed here before it is called.
  void clearEventLists() override {
    m_security.destroy();
    m_select.destroy();
    m_selectFailed.destroy();
    m_confirm.destroy();
    m_certificate.destroy();
    HVRemoteConnection::clearEventLists();
  }
  bool isObserveOnly() override { return serverViewOnly; }
  // Fixed values that a test can recognize: with the position below they show up in the viewer's
  // journal as "cursor 3,4 at 10,20".
  void cursorHotSpot(int64_t& x, int64_t& y) override {
    x = 3;
    y = 4;
  }
  void pointerPosition(int64_t& x, int64_t& y) override {
    x = 10;
    y = 20;
  }

  SecurityTypeList& securityTypeRequestedList() override { return m_security; }
  SessionSelectList& sessionSelectRequestedList() override { return m_select; }
  SessionEventList& sessionSelectFailedList() override { return m_selectFailed; }
  SessionEventList& sessionSelectConfirmPendingList() override { return m_confirm; }
  CertificateList& certificateRequestedList() override { return m_certificate; }
  void setSecurityType(int32_t, ZString*, ZString*, bool) override {}
  void selectSession(int32_t) override {}

  LockList& lockStateChangedList() override { return m_lock; }
  bool supportsScreenLock() override { return true; }
  bool isLockStateKnown() override { return false; }
  // Besides the wording, this notes whether start() had run yet, which is how the curtain test
  // proves the order of the two calls.
  ZResult setScreenLocked(bool locked, ZString* message) override {
    lockMessage = std::string(locked ? "lock " : "unlock ") + controltest::text(message);
    lockedBeforeStart = !started;
    return kZResultOK;
  }
  bool isScreenLocked() override { return false; }

  // Makes the inherited option word readable from the tests.
  uint32_t optionWord() { return options(); }

  bool started = false;
  int cancels = 0;
  int continues = 0;
  bool serverViewOnly = false;
  // A start value that none of the tests expects, so a connection whose init never ran cannot pass
  // for one given 0 or 300 seconds.
  double timeout = -2;
  ZSmartPtr<SSHServerSettings> tunnel;
  std::string lockMessage;
  bool lockedBeforeStart = false;

 private:
  SecurityTypeList m_security;
  SessionSelectList m_select;
  SessionEventList m_selectFailed;
  SessionEventList m_confirm;
  CertificateList m_certificate;
  LockList m_lock;
};
inline const char FakeRemote::kClassName[] = "FakeRemote";
FakeRemote* FakeRemote::last = nullptr;

ZObject* createFakeRemote() { return new FakeRemote; }

// Runs before main, so the factory already knows the fake when the first test establishes a
// connection.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // Ahead of the real protocols, so that it takes a VNC record marked as
  // its own too.
  registry->registerImplementation(FakeRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createFakeRemote, 0);
  return true;
}();

// With false the mark is present but off, so FakeRemote refuses the record and its test connection
// type leaves no other protocol to take it.
ZSmartPtr<RFBServerSettings> controlledRecord(bool accepted = true) {
  ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
  EXPECT_EQ(record->setBoolForKey(accepted, hvKey("test.controlled")), kZResultOK);
  return record;
}

// Runs what the connection posted to the main thread.
void drainPosted() {
  // The marker goes behind what is already queued. When it has run, the reports posted before it
  // have been delivered.
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

class ControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    store = folder.open();
    registerAppDefaults(store);
    delegate = new FakeDelegate;
    // One fake plays both delegate roles, so a single journal shows the order of everything the
    // controller reports.
    controller = new HVServerConnectionController(delegate, delegate, controlledRecord());
    controller->setAppSettings(store);
  }
  void setBool(const char* key, bool value) { store->setBoolForKey(value, hvKey(key)); }
  // Establishes and answers the connection made.
  FakeRemote* establish(bool observe = false, bool curtain = false, bool ftOnly = false) {
    controller->establish(observe, curtain, ftOnly);
    // This is a bare pointer. A test that looks at the connection after a drop, a failure or
    // another establish holds its own reference.
    return FakeRemote::last;
  }
  // Brings an established controller to its running state.
  FakeRemote* running(FakeViewer* viewer) {
    FakeRemote* remote = establish();
    // The viewer is attached from within the callback, as soon as login is finished, so it is in
    // place when the validated framebuffer is handled.
    delegate->onFinishedInit = [viewer](HVServerConnection* c) {
      static_cast<HVServerConnectionController*>(c)->attachViewer(viewer);
    };
    // Both reports are queued first and one drain delivers them, authentication before
    // framebuffer.
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
    return remote;
  }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<FakeDelegate> delegate;
  ZSmartPtr<HVServerConnectionController> controller;
};

// The rows can be read against each other. The defaults give 0x4000F; observing adds 0x800000,
// making 0x84000F. Turning uploads off adds 0x80000, on file transfer too, where 0x20000 becomes
// 0xA0000. A file transfer session carries neither the 0xF bits nor the observe bit, even when
// observing is requested.
TEST_F(ControllerTest, OptionWordFollowsSettingsAndRequest) {
  struct Case {
    const char* name;
    bool observe, ftOnly, hevc, upload, udp;
    uint32_t expected;
  } cases[] = {
      {"defaults", false, false, false, true, true, 0xF + 0x40000},
      {"observe", true, false, false, true, true, 0xF + 0x40000 + 0x800000},
      {"file transfer only", false, true, false, true, true, 0x20000},
      {"observe never on file transfer", true, true, false, true, true, 0x20000},
      {"hevc, no uploads, no udp", false, false, true, false, false, 0xF + 0x80000 + 0x100000},
      {"file transfer only, no uploads", false, true, false, false, true, 0x20000 + 0x80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBool("enableHEVC", c.hevc);
    setBool("uploadConnInfo", c.upload);
    setBool("isP2PUDPEnabled", c.udp);
    // The same controller is established again for each row, so the settings have to be read anew
    // on every attempt and not once at construction.
    FakeRemote* remote = establish(c.observe, false, c.ftOnly);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->optionWord(), c.expected);
    // The controller's own copy must agree with the word the connection was given.
    EXPECT_EQ(controller->options(), c.expected);
    EXPECT_TRUE(remote->started);
    EXPECT_EQ(controller->state(), kHVServerConnectionEstablishing);
  }
}

TEST_F(ControllerTest, PolicyFlagsReachScreenSessionsOnly) {
  ZSmartPtr<ZObject> object(HVGlobalPolicyImpl::createInstance());
  auto* strict = zCast<MHVGlobalPolicy>(object.get());
  ASSERT_TRUE(strict);
  // Each of the three calls picks the restrictive value, and together they account for the added
  // 0x80, 0x100 and 0x200.
  strict->setAllowsClipboardAutoSync(false);
  strict->setForcesVirtualSession(true);
  strict->setAllowsSleepNotification(false);
  // Set before establish, because the option word is handed to the connection there.
  controller->setPolicy(strict);
  // The sum is 0x4038F. The next line uses the same policy on a file transfer session and gets the
  // bare 0x20000.
  EXPECT_EQ(establish()->optionWord(), 0xF + 0x40000 + 0x80 + 0x100 + 0x200);
  EXPECT_EQ(establish(false, false, true)->optionWord(), 0x20000u);
}

TEST_F(ControllerTest, AutocloseTimeoutIsGivenInSeconds) {
  // The setting counts minutes: 5 becomes 5 * 60 = 300 seconds. With the key removed the
  // connection is given 0.
  store->setIntForKey(5, hvKey("viewerAutocloseTimeout"));
  EXPECT_DOUBLE_EQ(establish()->timeout, 300.0);
  store->removeObjectForKey(hvKey("viewerAutocloseTimeout"));
  EXPECT_DOUBLE_EQ(establish()->timeout, 0.0);
}

TEST_F(ControllerTest, EstablishAgainCancelsThePreviousConnection) {
  FakeRemote* first = establish();
  // Keeps the first connection alive after the controller replaces it, so its cancel count can be
  // read and its address cannot be reused by the second.
  ZSmartPtr<HVRemoteConnection> held(first);
  // Posted by the first connection, delivered once the second one runs:
  // it is not this session's report.
  first->notifyError(-5);
  FakeRemote* second = establish();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->cancels, 1);
  // The first connection's error arrives only now, with the second one in place. It must neither
  // reach the delegate nor move the state.
  drainPosted();
  EXPECT_FALSE(delegate->has("error -5"));
  EXPECT_EQ(controller->state(), kHVServerConnectionEstablishing);
}

// A record that no protocol takes fails without a connection. The
// delegate hears it once establish has returned (the dispatcher shows the
// dialog's connecting page after the call), once, with the code whose
// sentence says that no connection type fits.
TEST_F(ControllerTest, RecordNoProtocolTakesFailsCleanly) {
  ZSmartPtr<HVServerConnectionController> lone =
      new HVServerConnectionController(delegate, delegate, controlledRecord(false));
  lone->setAppSettings(store);
  ZLogCapture log;
  lone->establish(false, true, false);
  // The state changes within the call while the report to the delegate is still queued, so the
  // journal is empty until the drain.
  EXPECT_EQ(lone->state(), kHVServerConnectionError);
  EXPECT_TRUE(delegate->journal.empty());
  drainPosted();
  EXPECT_EQ(delegate->journal, controltest::Journal{"error -2009"});
  ZSmartPtr<HVRemoteConnection> none;
  lone->remoteConnection(none);
  EXPECT_EQ(none.get(), nullptr);
  // Events and a drop after the failure find no connection.
  lone->framebufferValidated(nullptr);
  // Null stands for the connection here. With none held, a success report must not be taken for a
  // login, as the missing "finished init" confirms.
  lone->authenticationResult(nullptr, 0);
  lone->drop();
  EXPECT_TRUE(log.contains("Die before"));
  EXPECT_NE(lone->state(), kHVServerConnectionFramebufferFetched);
  EXPECT_FALSE(delegate->has("finished init"));

  // A null recording fails in the same way: the state is set at once and the report, with code -7,
  // follows from the main loop.
  lone->playRecording(nullptr);
  EXPECT_EQ(lone->state(), kHVServerConnectionError);
  drainPosted();
  EXPECT_TRUE(delegate->has("error -7"));
}

// A failure told late belongs to the attempt that made it: a new attempt
// made before it is told leaves one report, and a session deactivated
// meanwhile (its dialog closed) hears none.
TEST_F(ControllerTest, LateFailureWithoutConnectionBelongsToItsAttempt) {
  ZSmartPtr<HVServerConnectionController> lone =
      new HVServerConnectionController(delegate, delegate, controlledRecord(false));
  lone->setAppSettings(store);
  lone->establish(false, false, false);
  // Makes the report queued by the first call stale. Comparing the whole journal below would also
  // catch a doubled report.
  lone->establish(false, false, false);
  drainPosted();
  EXPECT_EQ(delegate->journal, controltest::Journal{"error -2009"});

  // Without this the -2009 reported above would still be found by the last check.
  delegate->journal.clear();
  lone->establish(false, false, false);
  // Comes between the failure and its delivery, so the report is already queued when the session
  // is deactivated.
  lone->setDeactivated();
  drainPosted();
  EXPECT_FALSE(delegate->has("error -2009"));
}

// A connection that refuses to start fails the attempt: the delegate hears
// its code once, and the controller holds no connection that will never
// report.
TEST_F(ControllerTest, ConnectionThatDoesNotStartFailsTheAttempt) {
  FakeRemote::startResult = kZResultInvalidArguments;
  controller->establish(false, false, false);
  // Put back right after the call, before an assertion can end the test, because the value is
  // static and would make later connections refuse too.
  FakeRemote::startResult = kZResultOK;
  // Takes the reference out of the static member, so the refused connection does not live on into
  // later tests.
  const ZSmartPtr<FakeRemote> refused = std::move(FakeRemote::refused);
  ASSERT_TRUE(refused);
  // The connection is cancelled even though its start failed.
  EXPECT_EQ(refused->cancels, 1);
  EXPECT_EQ(controller->state(), kHVServerConnectionError);
  ZSmartPtr<HVRemoteConnection> none;
  controller->remoteConnection(none);
  EXPECT_EQ(none.get(), nullptr);
  drainPosted();
  // kZResultInvalidArguments reaches the delegate as -5, and only once.
  EXPECT_EQ(delegate->journal, controltest::Journal{"error -5"});

  // The next attempt starts as usual.
  delegate->journal.clear();
  FakeRemote* next = establish();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->started);
  EXPECT_EQ(controller->state(), kHVServerConnectionEstablishing);
  drainPosted();
  EXPECT_FALSE(delegate->has("error -5"));
}

TEST_F(ControllerTest, CurtainAsksForTheLockBeforeStarting) {
  FakeRemote* remote = establish(false, true, false);
  // The leading "lock " comes from the fake and shows that locking was asked for; the rest is the
  // message the controller supplied.
  EXPECT_EQ(remote->lockMessage, "lock Screen locked by Wendrow Client");
  EXPECT_TRUE(remote->lockedBeforeStart);
  // A new attempt without the curtain gets a new connection, whose message stays empty because no
  // lock was requested.
  EXPECT_EQ(establish()->lockMessage, "");
}

TEST_F(ControllerTest, EventsFromTheConnectionDriveTheStateOnTheMainThread) {
  FakeViewer viewer;
  FakeRemote* remote = establish();
  ZSmartPtr<ZMutableArray> types;
  ZMutableArray::create(types);
  ZSmartPtr<ZNumber> two;
  ZNumber::numberWithInt(two, 2);
  // The single entry is 2 while the journal line ends in 1, so that 1 cannot be the type itself.
  types->addObject(two);
  remote->securityTypeRequestedList().invoke(remote, types);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionSecurityTypeRequested);
  EXPECT_TRUE(delegate->has("security types 1"));

  // The two callbacks play the dialog's part: one attaches the viewer after login, the other says
  // that the session is shown once the first frame is there.
  delegate->onFinishedInit = [&viewer](HVServerConnection* c) {
    static_cast<HVServerConnectionController*>(c)->attachViewer(&viewer);
  };
  delegate->onFramebufferFetched = [](HVServerConnection* c) {
    static_cast<HVServerConnectionController*>(c)->sessionShown();
  };
  // Set before the login is reported, so the controller finds the session view-only when it
  // handles that report.
  remote->serverViewOnly = true;
  remote->notifyAuthentication(0);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionAuthenticated);
  EXPECT_TRUE(controller->viewOnly());
  // After a successful login the connection waits to be told to go on, and it is told once.
  EXPECT_EQ(remote->continues, 1);

  remote->notifyFramebufferProgress(40);
  remote->notifyFramebufferValidated();
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionFramebufferFetched);
  EXPECT_TRUE(delegate->has("progress 40"));
  EXPECT_TRUE(delegate->has("fetched"));
  // The session is shown first, then the cursor with the fake's hot spot 3,4 and position 10,20.
  EXPECT_EQ(viewer.journal, (controltest::Journal{"show session", "cursor 3,4 at 10,20"}));
  // The first frame is shown once.
  controller->sessionShown();
  EXPECT_EQ(viewer.journal.size(), 2u);
  // The viewer is a local of this test and the controller belongs to the fixture, which is
  // destroyed later. Detaching keeps the controller from holding a dead viewer.
  controller->detachViewer();
}

TEST_F(ControllerTest, AuthenticationFailureAsksTheDialog) {
  FakeRemote* remote = establish();
  // A non-zero code means that the login failed. The delegate then gets the error instead of
  // "finished init", and the connection is not told to continue.
  remote->notifyAuthentication(-2003);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionAuthFailed);
  EXPECT_TRUE(delegate->has("auth error -2003"));
  EXPECT_FALSE(delegate->has("finished init"));
  EXPECT_EQ(remote->continues, 0);
}

TEST_F(ControllerTest, SessionFailedDuringFinishedInitIsNotContinued) {
  FakeRemote* remote = establish();
  ZSmartPtr<HVRemoteConnection> held(remote);
  delegate->onFinishedInit = [](HVServerConnection* c) {
    auto* controller = static_cast<HVServerConnectionController*>(c);
    // Fails the session from inside the delegate's callback. The controller has to look at its
    // state again when the callback returns, or it would continue a connection that has already
    // failed.
    controller->connectionFailed(FakeRemote::last, -1);
  };
  remote->notifyAuthentication(0);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionError);
  EXPECT_EQ(remote->continues, 0);
}

TEST_F(ControllerTest, SessionSelectMovesThroughItsStates) {
  FakeRemote* remote = establish();
  ZLogCapture log;
  // Null user, true and false appear in the journal as "null 10" and in the log as NULL, 1 and 0.
  remote->sessionSelectRequestedList().invoke(remote, nullptr, true, false);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionSessionSelectRequested);
  EXPECT_TRUE(delegate->has("session select null 10"));
  EXPECT_TRUE(log.contains(
      "CALLBACK: request Session Select phase, userOnConsole NULL, wouldAsk 1, wouldLogin 0."));
  // Each step is drained before its state is checked, since these lists also deliver through the
  // main loop.
  remote->sessionSelectConfirmPendingList().invoke(remote);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionWaitingSessionSelectConfirm);
  EXPECT_TRUE(log.contains("WaitingSessionSelectConfirm -> kHVServerConnectionAuthenticated."));
  remote->sessionSelectFailedList().invoke(remote);
  drainPosted();
  EXPECT_EQ(controller->state(), kHVServerConnectionSessionSelectFailed);
  EXPECT_TRUE(delegate->has("session select failed"));
}

TEST_F(ControllerTest, DropLeavesTheRunningStateAndIgnoresLateEvents) {
  FakeViewer viewer;
  FakeRemote* remote = running(&viewer);
  ASSERT_EQ(controller->state(), kHVServerConnectionFramebufferFetched);
  // Holds the connection past the drop, so that its cancel count and the late calls below have a
  // live object.
  ZSmartPtr<HVRemoteConnection> held(remote);
  // Posted before the drop, delivered after it.
  remote->notifyError(-3);
  remote->notifyFramebufferProgress(90);
  ZLogCapture log;
  controller->drop();
  // The second drop has to be without effect: one cancel and one pair of log lines are expected
  // for both calls.
  controller->drop();
  drainPosted();
  EXPECT_NE(controller->state(), kHVServerConnectionFramebufferFetched);
  EXPECT_EQ(remote->cancels, 1);
  EXPECT_FALSE(delegate->has("error -3"));
  EXPECT_FALSE(delegate->has("progress 90"));
  EXPECT_EQ(controller->rfb(), nullptr);
  int drops = 0, before = 0;
  for (const std::string& line : log.lines()) {
    // Lines are counted because a plain search could not tell one drop from two. Each comparison
    // adds 0 or 1.
    drops += line == "******** DROP ********";
    before += line == "Die before";
  }
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(before, 1);
  // Handlers called directly after the drop do nothing.
  controller->framebufferValidated(remote);
  controller->settingsChanged(remote);
  EXPECT_NE(controller->state(), kHVServerConnectionFramebufferFetched);
  controller->detachViewer();
}

TEST_F(ControllerTest, CredentialRequestsNeverLogUserOrPassword) {
  struct Case {
    const char* name;
    bool gateway;
    const char* user;
    const char* domain;
    // The log and the delegate are expected to differ. A given user or password is logged as
    // <REDACTED>, a missing user as (null) and the domain in clear, while the delegate receives
    // the real values.
    std::string line;
    std::string forwarded;
  } cases[] = {
      {"rdp", false, "alice", nullptr,
       "CALLBACK: request RDP auth, username <REDACTED>, password <REDACTED>, domain (null).",
       "rdp auth alice s3cret null"},
      {"rdp without user", false, nullptr, "CORP",
       "CALLBACK: request RDP auth, username (null), password <REDACTED>, domain CORP.",
       "rdp auth null s3cret CORP"},
      {"gateway", true, "bob", "CORP",
       "CALLBACK: request RDP gateway auth, username <REDACTED>, password <REDACTED>, domain "
       "CORP.",
       "gateway auth bob s3cret CORP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZLogCapture log;
    auto user = c.user ? uitest::str(c.user) : ZSmartPtr<ZString>();
    auto domain = c.domain ? uitest::str(c.domain) : ZSmartPtr<ZString>();
    auto password = uitest::str("s3cret");
    if (c.gateway)
      controller->rdpGatewayAuthRequested(user, password, domain);
    else
      controller->rdpAuthRequested(user, password, domain);
    EXPECT_TRUE(log.contains(c.line));
    // Every captured line is searched, not just the expected one, so a second message that gave
    // away a credential would fail too.
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
      // A case without a user has no text to look for.
      if (c.user) EXPECT_EQ(line.find(c.user), std::string::npos) << line;
    }
    // The delegate is shared by the cases and its journal keeps growing, so only the newest entry
    // belongs to this case.
    EXPECT_EQ(delegate->journal.back(), c.forwarded);
  }
}

TEST_F(ControllerTest, ViewerFailureEndsTheSessionAndShowsAgainAfterReconnect) {
  FakeViewer viewer;
  FakeRemote* remote = running(&viewer);
  ZSmartPtr<HVRemoteConnection> held(remote);
  // A failing viewer ends the session: the state becomes an error, the delegate gets the text and
  // the connection is cancelled once.
  viewer.fail(uitest::str("no GL"));
  EXPECT_EQ(controller->state(), kHVServerConnectionError);
  EXPECT_TRUE(delegate->has("viewer error no GL"));
  EXPECT_EQ(remote->cancels, 1);
  viewer.journal.clear();
  // A running session ignores a second call, but after the failure the viewer is shown again. The
  // cursor line that a running session adds is missing.
  controller->sessionShown();
  EXPECT_EQ(viewer.journal, (controltest::Journal{"show session"}));

  controller->detachViewer();
  delegate->journal.clear();
  // Once detached, a viewer's failure no longer reaches the delegate.
  viewer.fail(uitest::str("again"));
  EXPECT_TRUE(delegate->journal.empty());
}

TEST_F(ControllerTest, DeactivateGivesUpTheFocus) {
  establish();
  // The session has to own the focus first, otherwise deactivating it would have nothing to give
  // up.
  controller->setViewerFocused(true);
  controller->deactivate();
  EXPECT_EQ(controller->state(), kHVServerConnectionDeactivated);
  EXPECT_TRUE(delegate->has("unfocused"));
  delegate->journal.clear();
  // The focus is already gone, so neither this call nor a second deactivation reports it again.
  controller->setViewerFocused(false);
  controller->deactivate();
  EXPECT_FALSE(delegate->has("unfocused"));
}

// The certificate question of a VNC session goes to the init delegate with
// its host and changed flag; accepting keeps the certificate's SHA-256 in
// the record for that host, once. Events of a connection that was replaced
// and questions of an earlier attempt are not answered.
TEST_F(ControllerTest, CertificateQuestionIsAskedAndTheAnswerKeptInTheRecord) {
  // The record is a real VNC one, because the accepted certificate is read back through
  // RFBSettings. The mark set below still brings it to the fake.
  ZSmartPtr<RFBServerSettings> made;
  RFBServerSettings::createForConnectionType(made, uitest::str("connectionTypeVNC"),
                                             uitest::str("Lab"),
                                             uitest::str("vnc.test"), nullptr);
  auto* record = zCast<RFBSettings>(made.get());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->setBoolForKey(true, hvKey("test.controlled")), kZResultOK);
  // Replaces the fixture's controller, whose record is of the plain test type.
  controller = new HVServerConnectionController(delegate, delegate, record);
  controller->setAppSettings(store);
  ssltest::Authority authority;
  ssltest::X509Ptr leaf = authority.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}));
  ZSmartPtr<ZOpenSSLCertificate> certificate;
  ZOpenSSLCertificate::certificateWithX509(certificate, leaf.get());
  ZSmartPtr<ZString> fingerprint;
  // Worked out from the certificate itself, apart from the controller, to compare with what the
  // record keeps.
  certificate->sha256FingerprintText(fingerprint);

  FakeRemote* remote = establish();
  // The replaced connection is passed to a handler further down, so it has to stay alive.
  ZSmartPtr<HVRemoteConnection> first(remote);
  remote->certificateRequestedList().invoke(remote, uitest::str("vnc.test"), certificate,
                                            true);
  drainPosted();
  EXPECT_TRUE(delegate->has("certificate vnc.test 1"));
  // A new attempt closes the question.
  establish();
  // The new attempt left no open question, so there is nothing to accept and the answer is false.
  EXPECT_FALSE(controller->acceptCertificate());
  // Asks with the changed flag off, unlike the first question. If it got through it would leave
  // "vnc.test 0", which cannot be confused with the earlier "vnc.test 1".
  controller->vncCertificateRequested(first, uitest::str("vnc.test"), certificate, false);
  EXPECT_FALSE(delegate->has("certificate vnc.test 0")) << "a replaced connection asked";

  // The same question from the current connection is passed on, so it was the sender that made the
  // difference above.
  FakeRemote::last->certificateRequestedList().invoke(
      FakeRemote::last, uitest::str("vnc.test"), certificate, false);
  drainPosted();
  EXPECT_TRUE(delegate->has("certificate vnc.test 0"));
  ZSmartPtr<ZString> kept;
  // Asking alone must not store anything; the fingerprint appears in the record only after the
  // answer.
  record->acceptedCertificate(kept);
  EXPECT_FALSE(kept) << "kept before the answer";
  EXPECT_TRUE(controller->acceptCertificate());
  record->acceptedCertificate(kept);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->isEqual(fingerprint));
  // The first answer used up the question, so another one is refused.
  EXPECT_FALSE(controller->acceptCertificate()) << "one answer per question";
}

// A computer whose protocol the program does not speak, opened from its
// URL as a person does: the dialog's last page is the error page with the
// sentence that says so, never the connecting page.
TEST(ControllerUnderDispatcherTest, UnspokenProtocolEndsOnTheDialogsErrorPage) {
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  registerAppDefaults(store);
  for (const char* address : {"rdp://127.0.0.1:3389/"}) {
    SCOPED_TRACE(address);
    dispatchtest::DispatcherFixture f;
    // Puts real controllers under the dispatcher in place of fake sessions, with the same store
    // for their settings and the fixture's journal for what happens.
    f.dispatcher->setSessionFactory(
        new controltest::RealControllers<dispatchtest::FakeServices>(&f.journal, store));
    ZSmartPtr<RFBServerSettings> record = controltest::recordFromURL(address);
    ASSERT_TRUE(record);
    f.dispatcher->connectToServer(record, false, false, false);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    // The failure is only queued when connectToServer returns, so the error page appears during
    // this drain.
    drainPosted();
    // The whole list is compared, which fixes the order of the two pages and rules out a third.
    const dispatchtest::Journal expected{"d0: connecting",
                                         "d0: error No supported connection types (reconnect)"};
    EXPECT_EQ(f.sessions(), expected);
    EXPECT_EQ(f.dispatcher->connections()->count(), 1u) << "the record waits for the dialog";
  }
}

// The controller and its parts belong to the main thread: a protocol
// thread that calls in stops the program at once, naming the method.
TEST_F(ControllerTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // In this style the child process runs the test program anew instead of carrying on from a bare
  // fork, which suits a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each name is matched at the start of the expected message, so it has to be spelled exactly as
  // the method is.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"establish", [&] { controller->establish(false, false, false); }},
      {"sendXKeysym", [&] { controller->sendXKeysym(HVKeyEvent{0x61, nullptr, true, false}); }},
      {"localPasteboardModified", [&] { controller->localPasteboardModified(); }},
  };
  // The thread is started inside the death statement, so the call runs only in the child process
  // and the controller of this process is left alone.
  for (const auto& [name, call] : calls)
    EXPECT_DEATH(std::thread(call).join(), std::string(name) + " called off the main thread")
        << name;
#endif
}

}  // namespace
