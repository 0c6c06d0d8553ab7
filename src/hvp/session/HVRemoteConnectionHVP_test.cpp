// The HVP session against the fake agent (written apart): the factory
// picks it for hvp:// records, the login answers without asking when the
// record or the shared credential fits and asks the controller otherwise,
// the agent's refusals arrive as their codes, the remote session is the
// user's pick, and cancel ends it from any state.
#include "hvp/session/HVRemoteConnectionHVP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/HVRemoteConnectionInitArgs.h"
#include "foundation/ZArray.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "media/core/ZMediaType.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "hvp/session/HVPSessionAuth.h"
#include "hvp/session/HVPSessionResultCodes.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBServerSettings.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"
#include "support/hvp/FakeHVPMessages.h"
#include "support/tilecodecs/ZVSTestEncoder.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;
using wztest::hvp::describe;

// Hands back the out-parameter result by value, so a literal can be passed straight into a call.
// The temporary lives until the end of that full expression.
ZSmartPtr<ZString> str(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, value);
  return out;
}

ZSmartPtr<RFBServerSettings> recordFor(uint16_t port) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("hvp://127.0.0.1:" + std::to_string(port) + "/"));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  return record;
}

// A null list gives an empty vector, and entries that are not numbers are skipped, so a wrong
// entry shows up as a shorter list in the comparison.
std::vector<int32_t> numbers(const ZArray* list) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* n = zCast<ZNumber>(list->objectAtIndexUnretained(i))) out.push_back(n->intValue());
  return out;
}

// What the controller sees: each list's calls, on the session thread.
struct Observer : ZObject {
  const char* className() const override { return "HVPSessionObserver"; }
  // Callbacks append under this mutex and waitFor() runs its condition under it. A condition may
  // therefore read the lists directly but must not lock the mutex itself, since std::mutex cannot
  // be taken twice by one thread.
  std::mutex mutex;
  // One element for each question, holding the types it offered. The outer size thus counts the
  // questions, and a question with no types still adds an element, an empty one.
  std::vector<std::vector<int32_t>> askedTypes;
  std::vector<std::vector<std::string>> askedSessions;
  std::vector<int32_t> authResults;
  std::vector<int32_t> errors;
  // Counts calls instead of setting a flag, so a test can require exactly one validation.
  int validated = 0;
  std::vector<std::pair<int64_t, int64_t>> sizes;
  // Answers a question from inside its callback, as a controller may.
  std::function<void(HVRemoteConnection*)> onAsk;

  // Records the question first and answers second, so a test that waits for the login can rely on
  // the question being in the list already.
  void types(HVRemoteConnection* connection, ZArray* offered) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      askedTypes.push_back(numbers(offered));
    }
    // Called after the mutex is released: an answer given here goes back into the session, which
    // may report to this observer again on the same thread.
    if (onAsk) onAsk(connection);
  }
  // An entry that is no dictionary or has no id is kept as an empty string, so the count and the
  // order still match what the session handed over.
  void sessions(HVRemoteConnection*, ZArray* list) {
    std::vector<std::string> ids;
    for (uint64_t i = 0; list && i < list->count(); ++i) {
      ZSmartPtr<ZString> id;
      if (auto* d = zCast<ZDictionary>(list->objectAtIndexUnretained(i)))
        d->stringForKey(id, str("sessionID"));
      ids.push_back(id ? id->UTF8String() : "");
    }
    std::lock_guard<std::mutex> lock(mutex);
    askedSessions.push_back(ids);
  }
  void auth(HVRemoteConnection*, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    authResults.push_back(code);
  }
  void framebufferValidated(HVRemoteConnection*) {
    std::lock_guard<std::mutex> lock(mutex);
    ++validated;
  }
  void desktopResized(HVRemoteConnection*, int64_t w, int64_t h) {
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back({w, h});
  }
  void error(HVRemoteConnection*, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(code);
  }
  // Returns false when the condition is still not met after the given seconds. Tests assert on the
  // result before they index a list, because element 0 exists only once the wait has succeeded.
  bool waitFor(const std::function<bool()>& done, double seconds = 10) {
    return wztest::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return done();
    }, seconds);
  }
};

// Holds one connection with its record and observer. Tests declare it after the agent, so it is
// destroyed first and the agent is still there while the session is being cancelled.
struct Session {
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<HVRemoteConnection> connection;
  ZSmartPtr<Observer> observer{new Observer};

  // Both accessors look at the same object: hvp() as the interface a controller uses for questions
  // and answers, impl() as the concrete class, for the phase and the framebuffer. Before create()
  // has succeeded neither may be dereferenced.
  MHVRemoteConnectionHVP* hvp() { return zCast<MHVRemoteConnectionHVP>(connection.get()); }
  HVRemoteConnectionHVP* impl() { return zCast<HVRemoteConnectionHVP>(connection.get()); }

  // A record the test has already filled in is kept, and the port is then not used; otherwise a
  // plain record is made from the port. Returns false when the factory picked some other class, so
  // later calls through impl() and hvp() need no check of their own.
  bool create(uint16_t port, ZObject* credential = nullptr, uint32_t options = 0) {
    if (!record) record = recordFor(port);
    if (!record) return false;
    ZSmartPtr<HVRemoteConnectionInitArgs> args;
    HVRemoteConnectionInitArgs::create(args, record);
    // The shared credential travels in this field; null means that there is none.
    args->reserved1 = credential;
    args->options = options;
    HVRemoteConnection::create(connection, args);
    if (!impl()) return false;
    // All handlers are added before the caller can reach start(), so even the first event from the
    // session thread finds its observer.
    hvp()->authTypeRequestedList().add(newSelector(observer.get(), &Observer::types));
    hvp()->sessionSelectRequestedList().add(newSelector(observer.get(), &Observer::sessions));
    connection->authenticationList().add(newSelector(observer.get(), &Observer::auth));
    connection->errorList().add(newSelector(observer.get(), &Observer::error));
    connection->framebufferValidatedList().add(
        newSelector(observer.get(), &Observer::framebufferValidated));
    connection->desktopResizedList().add(newSelector(observer.get(), &Observer::desktopResized));
    return true;
  }
  // For agents that send no video, this phase is where a finished login comes to rest. The
  // first-picture test waits on the authentication list instead, because its session moves on to
  // kAuthenticated.
  bool ready(double seconds = 10) {
    return wztest::waitUntil(
        [&] { return impl()->phase() == HVPSessionPhase::kChannelsStarting; }, seconds);
  }
  // Also runs when a failed ASSERT leaves the test early. The cancel comes before the members are
  // released, so the session is told to stop while its observer still exists. A test may have
  // cancelled already; a second cancel is allowed.
  ~Session() {
    if (connection) connection->cancel();
  }
};

// Sets only the offered types and leaves the other options at their defaults, which a test may
// then override before it builds the agent.
AgentOptions agentOffering(std::vector<uint8_t> types) {
  AgentOptions options;
  options.authTypes = std::move(types);
  return options;
}

// No agent is needed here, because the connection is created but not started.
TEST(HVRemoteConnectionHVPTest, FactoryPicksItForHVPRecordsOnly) {
  ZSmartPtr<RFBServerSettings> record = recordFor(5850);
  ASSERT_TRUE(record);
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(zCast<HVRemoteConnectionHVP>(connection.get()));
  EXPECT_TRUE(zCast<MHVRemoteConnectionHVP>(connection.get()));
  ZSmartPtr<HVRemoteConnectionHVP> direct(
      static_cast<HVRemoteConnectionHVP*>(HVRemoteConnectionHVP::createInstance()));
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("vnc://127.0.0.1:5900/"));
  ZSmartPtr<RFBServerSettings> vnc;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  HVSettingsFromURL::settingsFromURL(vnc, url, error, &flags, nullptr);
  ASSERT_TRUE(vnc);
  EXPECT_FALSE(direct->canHandleSettings(vnc));
  EXPECT_TRUE(direct->canHandleSettings(record));
}

// What the record holds decides whether the user is asked: the stored
// type is used when the agent offers it and the record has what it needs;
// otherwise "no authentication" when offered; otherwise the question,
// without the session token type.
TEST(HVRemoteConnectionHVPTest, LoginUsesTheRecordOrAsks) {
  // One login attempt. The offered numbers are 0 for no authentication, 5 for the access code, 6
  // for the system logon and 9 for the session token. The list in asked is compared only when asks
  // is true.
  struct Case {
    const char* name;
    std::vector<uint8_t> offered;
    int32_t storedType;  // -2: nothing stored
    std::string user, password;
    bool asks;
    std::vector<int32_t> asked;
  };
  // With {6, 5, 9} offered and nothing stored, the token type 9 drops out and the question lists
  // {6, 5}. With 6 stored but only {0, 5} offered, the session takes 0 and asks nothing. With 6
  // offered and stored but an empty user name, the user is asked even though 0 is on offer. For
  // {9} alone the question still comes, with an empty list.
  const std::vector<Case> cases = {
      {"stored system logon", {6, 5, 9}, 6, "alice", "correct horse", false, {}},
      {"stored access code", {6, 5, 9}, 5, "", "482-913", false, {}},
      {"nothing stored, none offered", {0}, -2, "", "", false, {}},
      {"ask if needed, none offered", {0, 6}, -1, "", "", false, {}},
      {"stored type not offered, none offered", {0, 5}, 6, "alice", "x", false, {}},
      {"nothing stored", {6, 5, 9}, -2, "", "", true, {6, 5}},
      {"stored user name empty, none offered too", {0, 6}, 6, "", "pw", true, {0, 6}},
      {"only the token type", {9}, -2, "", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentOptions options = agentOffering(c.offered);
    // Picks the rows that must end in a login without authentication: only 0 is offered, the
    // stored type is -1, or the stored type is not on offer. The name is compared through
    // std::string, since two const char pointers would be compared by address.
    if (c.offered == std::vector<uint8_t>{0} || c.storedType == -1 ||
        c.name == std::string("stored type not offered, none offered")) {
      // The agent's check of "no authentication": empty user and password.
      options.user = "";
      options.password = "";
    }
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    Session session;
    session.record = recordFor(agent.port());
    ASSERT_TRUE(session.record);
    // For -2 the keys stay absent, which is a different state from -1: that value is really
    // written to the record, together with an empty user and password.
    if (c.storedType != -2) {
      ZSmartPtr<ZNumber> type;
      ZNumber::numberWithInt(type, c.storedType);
      EXPECT_EQ(session.record->setObjectForKey(type, "hvp.authType"), kZResultOK);
      EXPECT_EQ(session.record->setObjectForKey(str(c.user), "hvp.username"), kZResultOK);
      EXPECT_EQ(session.record->setObjectForKey(str(c.password), "hvp.password"), kZResultOK);
    }
    ASSERT_TRUE(session.create(agent.port()));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    if (c.asks) {
      ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->askedTypes.empty(); }))
          << describe(agent);
      EXPECT_EQ(session.observer->askedTypes[0], c.asked);
      // While the question is open the session must not have moved on by itself.
      EXPECT_NE(session.impl()->phase(), HVPSessionPhase::kChannelsStarting);
    } else {
      EXPECT_TRUE(session.ready()) << describe(agent);
      EXPECT_TRUE(session.observer->askedTypes.empty());
      // The agent's own log is checked as well, so the login counts only if the other side
      // accepted it and not just because the client changed its phase.
      EXPECT_TRUE(agent.logged("accepted")) << describe(agent);
    }
  }
}

// The user's answer is sent (also from inside the question's callback)
// and kept in the record as the settings attachment stores it.
TEST(HVRemoteConnectionHVPTest, TheUsersAnswerLogsInAndIsStored) {
  FakeHVPAgent agent(agentOffering({6, 5, 9}));
  ASSERT_TRUE(agent.start());
  Session session;
  ASSERT_TRUE(session.create(agent.port()));
  // Set after create() and before start(), so it is in place when the question arrives. The answer
  // is given on the thread that delivers the question, and the session must take it there without
  // waiting for itself.
  session.observer->onAsk = [](HVRemoteConnection* connection) {
    zCast<MHVRemoteConnectionHVP>(connection)
        ->sendAuthCredentials(6, str("alice"), str("correct horse"), true);
  };
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.ready()) << describe(agent);
  // The session's own record, which the controller saves.
  ZSmartPtr<RFBServerSettings> live;
  session.connection->settings(live);
  ASSERT_TRUE(live);
  // The type, the user and the wish to store were all given only in the answer, since the record
  // began with nothing but the URL. Finding them here shows that the session wrote them back.
  EXPECT_EQ(live->intForKey("hvp.authType"), 6);
  ZSmartPtr<ZString> user;
  live->stringForKey(user, "hvp.username");
  ASSERT_TRUE(user);
  EXPECT_STREQ(user->UTF8String(), "alice");
  EXPECT_TRUE(live->needStoreAuth());
  EXPECT_TRUE(session.observer->errors.empty());
}

// A wrong password is reported on the authentication list as the code of
// its text; the session does not end by itself (the dialog asks again).
TEST(HVRemoteConnectionHVPTest, RefusalsArriveAsTheirCodes) {
  // The number the agent refuses with, and the code the controller is to receive for it.
  struct Case {
    int32_t agentResult;
    int32_t code;
  };
  // The first four numbers have codes of their own: -8, for instance, becomes
  // kHVPResultTemporarilyBanned. The 7 has none and comes out as the general failure -1, so an
  // unexpected positive number cannot pass for a success.
  for (const Case& c : std::vector<Case>{{-1, int32_t(kZResultRFBAuthFailed)},
                                         {-5, int32_t(kZResultRFBRequestDeclined)},
                                         {-11, kHVPResultSessionLimit},
                                         {-8, kHVPResultTemporarilyBanned},
                                         {7, -1}}) {
    SCOPED_TRACE(c.agentResult);
    AgentOptions options = agentOffering({6});
    // The agent answers the wrong password below with this number, so one kind of mistake can
    // produce each of the refusals.
    options.refusalCode = c.agentResult;
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    Session session;
    ASSERT_TRUE(session.create(agent.port()));
    session.observer->onAsk = [](HVRemoteConnection* connection) {
      zCast<MHVRemoteConnectionHVP>(connection)
          ->sendAuthCredentials(6, str("alice"), str("wrong"), false);
    };
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->authResults.empty(); }))
        << describe(agent);
    EXPECT_EQ(session.observer->authResults[0], c.code);
    ZSmartPtr<ZString> text;
    session.connection->lastErrorDescription(text);
    ASSERT_TRUE(text);
    // The same text is expected for each of the codes: it travels beside the number and does not
    // depend on how the number was translated.
    EXPECT_STREQ(text->UTF8String(), "wrong credentials");
  }
}

// Calls the translation directly, without an agent or a connection. The same number can mean
// different things: -5 is a declined file transfer when the second argument is true and a declined
// request when it is false, and -1 becomes a refused credential when the third is true. -14 turns
// into -13, while -12 has no code of its own and gives -1.
TEST(HVRemoteConnectionHVPTest, RefusalCodesByOptionAndCredential) {
  EXPECT_EQ(HVPSessionAuth::failureCode(-5, true, false), kHVPResultFileTransferDeclined);
  EXPECT_EQ(HVPSessionAuth::failureCode(-5, false, false), int32_t(kZResultRFBRequestDeclined));
  EXPECT_EQ(HVPSessionAuth::failureCode(-1, false, true), int32_t(kZResultRFBCredentialRefused));
  EXPECT_EQ(HVPSessionAuth::failureCode(-14, false, false), -13);
  EXPECT_EQ(HVPSessionAuth::failureCode(-12, false, false), -1);
}

// The shared credential logs in without asking; the log names its user
// and never its password.
TEST(HVRemoteConnectionHVPTest, SharedCredentialLogsInAndOnlyItsUserIsLogged) {
  FakeHVPAgent agent(agentOffering({6, 5, 9}));
  ASSERT_TRUE(agent.start());
  ZSmartPtr<HVCommonCredential> credential(new HVCommonCredential(nullptr));
  EXPECT_EQ(credential->setObjectForKey(str("alice"), str("username")), kZResultOK);
  EXPECT_EQ(credential->setObjectForKey(str("correct horse"), str("password")), kZResultOK);
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  // Switched on before the session exists, so the lines written during the login are caught.
  logger->setMemoryOutput(100000);
  Session session;
  ASSERT_TRUE(session.create(agent.port(), credential));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  // The result is kept and asserted only after the memory output is off again. The logger is
  // shared by the whole process, and an ASSERT at this point would leave the test with the output
  // still switched on for the tests after it.
  const bool ready = session.ready();
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  logger->setMemoryOutput(0);
  ASSERT_TRUE(ready) << describe(agent);
  // The lines are joined so that both searches cover the whole log and a failure prints all of it.
  std::string all;
  for (uint64_t i = 0; lines && i < lines->count(); ++i)
    if (auto* line = zCast<ZString>(lines->objectAtIndexUnretained(i)))
      all += std::string(line->UTF8String()) + "\n";
  EXPECT_NE(all.find("using common credential of user alice"), std::string::npos) << all;
  // Searched in everything logged during the login, not just in the line that names the user.
  EXPECT_EQ(all.find("correct horse"), std::string::npos) << all;
  EXPECT_TRUE(session.observer->askedTypes.empty());
}

// A shared credential that does not fit the offered types is never sent
// and the user is not asked; an empty offer is its own failure.
TEST(HVRemoteConnectionHVPTest, UnusableOffersAreReportedWithoutAsking) {
  // Both rows end before any credentials are sent, but with different codes, so the controller can
  // tell a credential that does not fit from an agent that offers nothing.
  struct Case {
    const char* name;
    std::vector<uint8_t> offered;
    bool credential;
    int32_t code;
  };
  // A credential with a user name needs the system logon, type 6, and {5, 9} lacks it. The empty
  // offer is tried without a credential, so its code can come only from the offer.
  for (const Case& c : std::vector<Case>{
           {"credential with a user, no system logon", {5, 9}, true,
            int32_t(kZResultRFBCredentialMismatch)},
           {"nothing offered", {}, false, kHVPResultNoUsableAuthType}}) {
    SCOPED_TRACE(c.name);
    FakeHVPAgent agent(agentOffering(c.offered));
    ASSERT_TRUE(agent.start());
    ZSmartPtr<HVCommonCredential> credential;
    if (c.credential) {
      credential = new HVCommonCredential(nullptr);
      EXPECT_EQ(credential->setObjectForKey(str("alice"), str("username")), kZResultOK);
      EXPECT_EQ(credential->setObjectForKey(str("pw"), str("password")), kZResultOK);
    }
    Session session;
    // In the row without a credential this passes null, the same as leaving the argument out.
    ASSERT_TRUE(session.create(agent.port(), credential));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->authResults.empty(); }))
        << describe(agent);
    EXPECT_EQ(session.observer->authResults[0], c.code);
    EXPECT_TRUE(session.observer->askedTypes.empty());
    // Looks for message 15, which would carry the credentials, in the agent's log. The mismatch
    // must be found on the client's side, before the password goes out.
    EXPECT_FALSE(agent.logged("< 15")) << "no credentials were sent\n" << describe(agent);
  }
}

// The record holds a complete system logon, so the login asks nothing and the choice of the remote
// session is the one question left to wait for.
TEST(HVRemoteConnectionHVPTest, TheUserPicksTheRemoteSession) {
  AgentOptions options = agentOffering({6});
  options.sessions = {"console", "rdp-7"};
  FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  Session session;
  session.record = recordFor(agent.port());
  ZSmartPtr<ZNumber> type;
  ZNumber::numberWithInt(type, 6);
  EXPECT_EQ(session.record->setObjectForKey(type, "hvp.authType"), kZResultOK);
  EXPECT_EQ(session.record->setObjectForKey(str("alice"), "hvp.username"), kZResultOK);
  EXPECT_EQ(session.record->setObjectForKey(str("correct horse"), "hvp.password"), kZResultOK);
  ASSERT_TRUE(session.create(agent.port()));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->askedSessions.empty(); }))
      << describe(agent);
  EXPECT_EQ(session.observer->askedSessions[0], (std::vector<std::string>{"console", "rdp-7"}));
  // A session the agent did not offer is not passed on.
  session.hvp()->setSelectedSession(str("forged"));
  // Works only if the refused pick before it left the question open. Had that pick closed the
  // question, this one would come too late and ready() would time out.
  session.hvp()->setSelectedSession(str("rdp-7"));
  ASSERT_TRUE(session.ready()) << describe(agent);
  // Checks which id reached the agent, since the phase alone would not tell the two picks apart.
  EXPECT_TRUE(agent.logged("< 44 session select \"rdp-7\"")) << describe(agent);
}

// A failed connect is reported once; cancel while the user is being
// asked ends the thread and the agent's connection.
TEST(HVRemoteConnectionHVPTest, FailuresAndCancelEndTheSession) {
  {
    // Starting and stopping an agent yields a port that was free a moment ago and now has no
    // listener, so the connect fails without a guessed port number. The block also ends this
    // session before the second half starts.
    FakeHVPAgent agent;
    ASSERT_TRUE(agent.start());
    const uint16_t port = agent.port();
    agent.stop();
    Session session;
    ASSERT_TRUE(session.create(port));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->errors.empty(); }));
    // Only the sign is checked, not a particular code for the failed connect.
    EXPECT_LT(session.observer->errors[0], 0);
    EXPECT_EQ(session.observer->errors.size(), 1u);
  }
  FakeHVPAgent agent(agentOffering({6, 5}));
  ASSERT_TRUE(agent.start());
  Session session;
  ASSERT_TRUE(session.create(agent.port()));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  // Waiting for the question first makes sure that the cancel hits a session thread that is
  // waiting for the user, not one that is still connecting.
  ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->askedTypes.empty(); }));
  session.connection->cancel();
  EXPECT_TRUE(session.connection->isCancelled());
  // The end is observed from the agent's side: the connection must really be closed, not just
  // marked as cancelled.
  EXPECT_TRUE(agent.waitForFinishedConnections(1)) << describe(agent);
  // Cancelling is final. The same object cannot be started again and says so with its result.
  EXPECT_EQ(session.connection->start(), kZResultCancelled);
  session.connection->cancel();
  // An answer after the end goes nowhere.
  session.hvp()->sendAuthCredentials(6, str("alice"), str("correct horse"), false);
  // Covers the cancel, the repeated cancel and the late answer together: ending a session on
  // request is not an error, so the error list stays empty.
  EXPECT_TRUE(session.observer->errors.empty());
}

// An observer that takes a lock the caller holds while the caller calls
// into the session does not deadlock: the events come without the
// session's mutex.
TEST(HVRemoteConnectionHVPTest, ObserverThatTakesItsOwnLockDoesNotDeadlock) {
  FakeHVPAgent agent(agentOffering({6, 5}));
  ASSERT_TRUE(agent.start());
  Session session;
  ASSERT_TRUE(session.create(agent.port()));
  // Stands for a lock of the controller's own, which its callback and its calling code both take.
  std::mutex own;
  std::atomic<bool> asked{false};
  session.observer->onAsk = [&](HVRemoteConnection*) {
    std::lock_guard<std::mutex> lock(own);
    asked = true;
  };
  std::atomic<bool> done{false};
  std::thread caller;
  {
    // Held across start() and until the caller thread is done, so the callback blocks in the
    // middle of its event for all that time. If the session kept its mutex while delivering
    // events, phase() would block too and the wait below would run out.
    std::lock_guard<std::mutex> lock(own);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    caller = std::thread([&] {
      // The callback sets asked only after it gets the lock held above, so the flag stays false
      // here and all 200 calls are made. The limit ends the loop; the flag alone never could.
      for (int i = 0; i < 200 && !asked; ++i) (void)session.impl()->phase();
      done = true;
    });
    EXPECT_TRUE(wztest::waitUntil([&] { return done.load(); }, 10));
  }
  caller.join();
  // With the lock released, the blocked callback must get through. This shows that the event was
  // really delivered and that the test did not pass for lack of one.
  EXPECT_TRUE(wztest::waitUntil([&] { return asked.load(); }, 10)) << describe(agent);
}

// The road to the first picture: logged in, the display's information,
// authenticated (the session waits for the viewer), the video asked for,
// the first picture validated (it waits again), then running with every
// picture drawn as the agent made it.
TEST(HVRemoteConnectionHVPTest, FirstPictureReachesTheFramebufferInStepWithTheViewer) {
  namespace fake = wztest::hvp;
  // The same size goes into the encoder, the display information and the media type, and is
  // expected again in the resize event.
  const int32_t width = 324, height = 204;
  ZVSTestEncoder encoder(width, height);
  TileTestPicture picture = makeDesktopLikePicture(width, height, 3);
  ZVSEncodeOptions options;
  options.cacheReferences = false;
  const ZVSTestPacket first = encoder.encode(picture, options);
  ASSERT_TRUE(first.ok) << first.error;
  AgentOptions options2 = agentOffering({6});
  // The agent's replies for the video channel in the order they are needed: the display and its
  // size, the format of the pictures, and then the picture itself, which can be decoded only once
  // the format is known.
  options2.sends["VIDEO"] = {
      fake::agent::videoServerInfo(1, {}),
      fake::agent::videoDisplayInfo(1, {{1, 0, 0, width, height, 0, {}}}, false),
      fake::agent::videoMediaType(
          fake::mediaTypeRecord(2, kZMediaFormatZVS, {{1, width}, {2, height}})),
      fake::agent::videoFrameData(1, fake::sampleRecord(8, 0.1, first.bytes), false, std::nullopt)};
  FakeHVPAgent agent(options2);
  ASSERT_TRUE(agent.start());
  Session session;
  session.record = recordFor(agent.port());
  ZSmartPtr<ZNumber> type;
  ZNumber::numberWithInt(type, 6);
  EXPECT_EQ(session.record->setObjectForKey(type, "hvp.authType"), kZResultOK);
  EXPECT_EQ(session.record->setObjectForKey(str("alice"), "hvp.username"), kZResultOK);
  EXPECT_EQ(session.record->setObjectForKey(str("correct horse"), "hvp.password"), kZResultOK);
  ASSERT_TRUE(session.create(agent.port()));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([&] { return !session.observer->authResults.empty(); }))
      << describe(agent);
  // Zero on the authentication list means success; refusals arrive there with nonzero codes.
  EXPECT_EQ(session.observer->authResults[0], 0);
  EXPECT_EQ(session.impl()->phase(), HVPSessionPhase::kAuthenticated);
  {
    // The session thread is still running and may report another size, so the list is read under
    // the observer's mutex.
    std::lock_guard<std::mutex> lock(session.observer->mutex);
    ASSERT_FALSE(session.observer->sizes.empty());
    EXPECT_EQ(session.observer->sizes[0], (std::pair<int64_t, int64_t>{width, height}));
  }
  // First of two releases by the viewer. Until this call the session stays in kAuthenticated;
  // after it the video is requested and the first picture can arrive.
  session.connection->continueWithInit();
  ASSERT_TRUE(session.observer->waitFor([&] { return session.observer->validated == 1; }))
      << describe(agent);
  EXPECT_EQ(session.impl()->phase(), HVPSessionPhase::kFirstPicture);
  EXPECT_TRUE(agent.logged("StartVideo")) << describe(agent);
  session.connection->continueWithInit();
  // Checked without waiting, so the second continueWithInit() must have changed the phase by the
  // time it returns.
  EXPECT_EQ(session.impl()->phase(), HVPSessionPhase::kRunning);
  ZSmartPtr<RFBFramebuffer> framebuffer;
  session.impl()->mainFramebuffer(framebuffer);
  ASSERT_TRUE(framebuffer);
  ZBitmap* bitmap = framebuffer->bitmap();
  // Row length and pixel order are taken from the bitmap itself, so padding at the end of a row or
  // swapped red and blue cannot count as a difference in the picture.
  const TileTestPicture shown = TileTestPicture::fromBytes(
      bitmap->rowPointer(0), int32_t(bitmap->size().width), int32_t(bitmap->size().height),
      bitmap->rowBytes(),
      bitmap->format() == kZBitmapFormatBGRA32 ? TilePixelOrder::kBGRA : TilePixelOrder::kRGBA);
  // Compared with what the encoder expects a decoder to show, not with the picture that went in.
  EXPECT_TRUE(shown == encoder.expected());
  EXPECT_TRUE(session.observer->errors.empty());
}

// After a read cut short with nothing to say why the loop waits; it never
// takes it for a failure of the link and never spins.
TEST(HVRemoteConnectionHVPTest, LoopSteps) {
  using Step = HVRemoteConnectionHVP::LoopStep;
  // The inputs of one decision: the result of the last read and three flags. The function is
  // called without a connection, so each combination is tested without timing.
  struct Case {
    int32_t result;
    bool cancelled, pending, ending;
    Step step;
  };
  // A read that was cut short returns the same code as a cancelled session, so the result alone
  // cannot tell the two apart. The cancelled flag decides: false gives kWait, true gives kEnd.
  const int32_t cut = int32_t(kZResultCancelled);
  // Pending work goes first both after a cut read and after a good one, where result 0 would
  // otherwise lead to the next read. The error -2050 is a failure in the middle of a session, but
  // a normal end when the session is already ending.
  for (const Case& c : std::vector<Case>{{0, false, false, false, Step::kRead},
                                         {cut, false, false, false, Step::kWait},
                                         {cut, true, false, false, Step::kEnd},
                                         {cut, false, true, false, Step::kHandlePending},
                                         {-2050, false, false, false, Step::kFail},
                                         {-2050, false, false, true, Step::kEnd},
                                         {0, false, true, false, Step::kHandlePending}}) {
    SCOPED_TRACE(std::to_string(c.result) + " " + std::to_string(c.cancelled) +
                 std::to_string(c.pending) + std::to_string(c.ending));
    EXPECT_EQ(HVRemoteConnectionHVP::nextStep(c.result, c.cancelled, c.pending, c.ending), c.step);
  }
}

}  // namespace
