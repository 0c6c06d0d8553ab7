// The VNC session against a scripted server on 127.0.0.1: the handshake's
// choices, the questions, cancellation from every waiting state, the
// reports of failures and the bounded reconnect.
#include "vnc/RFBConnection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/HVConnInfoGS.h"
#include "connection/MHVAppleGestures.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/services/ZAppSettings.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZSSLTypes.h"
#include "settings/HVCommonCredential.h"
#include "support/TestClock.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBAppleFileTransferSession.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBLoopbackServer_test.h"

namespace {

using rfbtest::Events;
using rfbtest::Session;
using rfbtest::str;
using Clock = std::chrono::steady_clock;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string be32(uint32_t v) {
  return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

std::string hexOf(const std::string& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// ServerInit of a 4x4 screen, 32 bits per pixel, named "t".
std::string serverInit() {
  return bytes({0, 4, 0, 4, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) + be32(1) +
         "t";
}

// A raw FramebufferUpdate covering the 4x4 screen in the client's 16-bit
// pixel format (the default depth).
std::string fullUpdate() {
  return bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 4}) + be32(0) + std::string(4 * 4 * 2, '\x11');
}

// A server on a loopback port that runs a script on each connection it
// accepts: each step sends bytes, reads a count of bytes, or holds the
// connection until the client closes it. After the script the connection
// is closed. Connections are counted with their times.
class ScriptedServer {
 public:
  struct Step {
    std::string send;
    size_t read = 0;
    bool hold = false;
    int lingerMs = 0;
    // Reads until the bytes received after the previous await contain it.
    std::string await;
    bool drop = false;
  };
  static Step send(std::string b) { return Step{std::move(b), 0, false, 0, {}}; }
  static Step read(size_t n) { return Step{{}, n, false, 0, {}}; }
  static Step hold() { return Step{{}, 0, true, 0, {}}; }
  static Step await(std::string pattern) { return Step{{}, 0, false, 0, std::move(pattern)}; }
  // Takes what the client still sends for a while, then closes: a close
  // with unread bytes would reset the connection before the client read
  // what it was sent.
  static Step linger(int ms) { return Step{{}, 0, false, ms, {}}; }
  // Ends the server's side of the stream and takes what the client still
  // sends until it closes too: the client reads all it was sent, then the
  // end, without waiting for a time to pass.
  static Step drop() { return Step{{}, 0, false, 0, {}, true}; }

  // later: the script of the connections after the first, where it differs.
  explicit ScriptedServer(std::vector<Step> script, std::optional<std::vector<Step>> later = {})
      : m_script(std::move(script)), m_later(std::move(later)) {
    m_server.start([this](int fd) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(Clock::now());
      }
      serve(fd);
    });
  }
  ~ScriptedServer() { m_server.stop(); }
  int64_t port() const { return m_server.port(); }
  // Later connections are refused: the listening socket stops accepting
  // and resets them.
  void refuseFromNow() { m_server.refuseFromNow(); }
  std::vector<Clock::time_point> connections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

 private:
  void note(const char* bytes, ssize_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(bytes, static_cast<size_t>(n));
  }
  void serve(int fd) {
    size_t awaitFrom = 0;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      first = m_connections.size() == 1;
    }
    for (const Step& step : first || !m_later ? m_script : *m_later) {
      if (!rfbtest::LoopbackServer::sendAll(fd, step.send)) return;
      while (!step.await.empty()) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          const size_t at = m_received.find(step.await, awaitFrom);
          if (at != std::string::npos) {
            awaitFrom = at + step.await.size();
            break;
          }
        }
        char buffer[4096];
        const ssize_t n = m_server.receive(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        note(buffer, n);
      }
      if (step.read > 0) {
        std::string got;
        const bool complete = m_server.readCount(fd, step.read, &got);
        note(got.data(), static_cast<ssize_t>(got.size()));
        if (!complete) return;
      }
      if (step.lingerMs > 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(step.lingerMs);
        char buffer[4096];
        while (Clock::now() < end) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 10) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
      }
      if (step.drop) {
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        while (m_server.receive(fd, buffer, sizeof buffer) > 0) {
        }
        return;
      }
      if (step.hold) {
        // Take what the client sends until it goes.
        char buffer[4096];
        for (ssize_t n = 0; (n = m_server.receive(fd, buffer, sizeof buffer)) > 0;) note(buffer, n);
        return;
      }
    }
  }

  std::vector<Step> m_script;
  std::optional<std::vector<Step>> m_later;
  std::mutex m_mutex;
  std::vector<Clock::time_point> m_connections;
  std::string m_received;
  // Last: its thread stops before the members above go.
  rfbtest::LoopbackServer m_server;
};

using S = ScriptedServer;
const std::string kVersion = "RFB 003.008\n";

// The steps up to the security types the server offers.
std::vector<S::Step> offering(std::initializer_list<int> types) {
  std::string offer = bytes({static_cast<int>(types.size())});
  for (int t : types) offer.push_back(static_cast<char>(t));
  return {S::send(kVersion), S::read(12), S::send(offer)};
}

// A whole session with security None: the first picture, then the server
// goes away.
std::vector<S::Step> sessionThenDrop() {
  auto steps = offering({1});
  steps.push_back(S::read(1));                  // the chosen type
  steps.push_back(S::send(be32(0)));            // SecurityResult
  steps.push_back(S::read(1));                  // ClientInit
  steps.push_back(S::send(serverInit()));
  steps.push_back(S::read(4));                  // SetEncodings head
  steps.push_back(S::send(fullUpdate()));
  steps.push_back(S::drop());
  return steps;
}

// The same session, the server staying when its picture is sent.
std::vector<S::Step> sessionThenHold() {
  auto steps = sessionThenDrop();
  steps.back() = S::hold();
  return steps;
}

bool finishedOrAuthenticated(const Events& e) {
  return !e.finished.empty() || !e.authentication.empty();
}

// Starts the session on the record and expects it to log in.
void expectLogsIn(Session& session, RFBSettings* record, double readTimeout) {
  ASSERT_TRUE(session.create(record));
  session.connection->setReadTimeoutForTesting(readTimeout);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(finishedOrAuthenticated));
  auto events = session.observer->events();
  EXPECT_TRUE(events.finished.empty()) << "finished " << events.finished.at(0);
  EXPECT_EQ(events.authentication, std::vector<int32_t>{kZResultOK});
}

// For conditions no event announces (what the server saw).
bool eventually(const std::function<bool()>& done, double seconds = 10) {
  return wztest::waitUntil(done, seconds, 0.005);
}

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Every connection of this test program reports to one of these: it
// notes what the session told it.
class RecordingReporter : public ZObject, public HVConnInfoGS {
  Z_DECLARE_CLASS_WITH_INTERFACES(RecordingReporter, ZObject, HVConnInfoGS)
 public:
  static ZObject* createInstance() { return new RecordingReporter; }
  void reportConnect(RFBServerSettings* settings, uint32_t, ZDictionary*, const char* reason,
                     ZDictionary*) override {
    note(std::string(settings ? "connect " : "connect without settings ") +
         (reason ? reason : "-"));
  }
  void reportUpdate() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_updates;
  }
  void reportFinish(const HVConnInfoFinish&) override { note("finish"); }
  std::vector<std::string> reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }
  int updates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updates;
  }

 private:
  void note(std::string what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(std::move(what));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_reports;
  int m_updates = 0;
};
Z_CLASS_NAME_DEF(RecordingReporter);
const ZClassRegistration gReporter(RecordingReporter::kClassName, HVConnInfoGS::kClassName,
                                   &RecordingReporter::createInstance, 1);

// Returns once the running session's loop has gone round twice more, so
// that it has looked at the clock's time as it is now.
bool loopTurned(Session& session) {
  ZSmartPtr<HVConnInfoGS> report;
  session.connection->connectionReport(report);
  auto* reporter = zCast<RecordingReporter>(report.get());
  if (!reporter) return false;
  const int before = reporter->updates();
  return eventually([&] { return reporter->updates() >= before + 2; });
}

// Moves the clock on in steps the running session's loop sees one by one,
// as it would see real time pass, until the condition holds (none: for
// the whole while); answers whether it came to hold within the seconds.
bool runClock(wztest::TestClock& clock, Session& session, double seconds,
              const std::function<bool()>& until = nullptr, double step = 0.05) {
  for (double passed = 0; !until || !until(); passed += step) {
    if (passed >= seconds - 1e-9) return !until;
    clock.advance(step);
    if (!loopTurned(session)) return false;
  }
  return true;
}

// Cancel ends the session thread quickly from each state in which it
// waits, and a cancelled session reports nothing.
TEST(RFBConnectionTest, CancelEndsTheThreadFromEveryWait) {
  struct Case {
    const char* state;
    std::vector<S::Step> script;
    std::function<bool(const Events&)> reached;
  } cases[] = {
      {"blocked read in the handshake", {S::hold()}, nullptr},
      {"pending security question",
       [] {
         auto steps = offering({2, 1});
         steps.push_back(S::hold());
         return steps;
       }(),
       [](const Events& e) { return !e.securityQuestions.empty(); }},
      {"blocked read after the first picture", sessionThenHold(),
       [](const Events& e) { return e.fetched > 0; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.state);
    ScriptedServer server(c.script);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    if (c.reached) {
      ASSERT_TRUE(session.observer->waitFor(c.reached));
    } else {
      ASSERT_TRUE(eventually([&] { return !server.connections().empty(); }));
    }
    const auto before = Clock::now();
    EXPECT_TRUE(session.stop(5));
    EXPECT_LT(secondsBetween(before, Clock::now()), 2.0);
    EXPECT_TRUE(session.observer->events().finished.empty());
    EXPECT_EQ(session.connection->state(), RFBConnectionState::cancelled);
  }
}

// A cancel that comes before start() (the controller's cancel racing its
// start) is final: start() answers kZResultCancelled and starts no session
// thread. A session that ran anyway would have nobody left to cancel it
// once the controller let go.
TEST(RFBConnectionTest, CancelBeforeStartIsFinal) {
  ScriptedServer server({S::hold()});
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  session.connection->cancel();
  EXPECT_EQ(session.connection->start(), kZResultCancelled);
  ZSmartPtr<ZThread> thread;
  session.connection->sessionThread(thread);
  EXPECT_FALSE(thread) << "no session thread for a cancelled connection";
  EXPECT_TRUE(session.connection->isCancelled());
  EXPECT_TRUE(session.observer->events().finished.empty());
}

// A controller that observes the session from its own thread and takes
// its own lock in every callback, while that thread calls into the
// connection holding the same lock.
class LockingController : public ZObject {
 public:
  std::mutex lock;
  std::atomic<int> entered{0};
  void onQuestion(HVRemoteConnection*, ZArray*) { take(); }
  void onFetched(HVRemoteConnection*) { take(); }

 private:
  void take() {
    ++entered;
    std::lock_guard<std::mutex> held(lock);
  }
};

// Observers run with no connection lock held: a controller whose callback
// waits for its own lock while its thread, holding that lock, asks the
// connection something, gets its answer. Both a handshake question and an
// event of the running session are checked.
TEST(RFBConnectionTest, ObserverThatTakesItsOwnLockDoesNotDeadlock) {
  struct Case {
    const char* event;
    std::vector<S::Step> script;
  } cases[] = {
      {"security question",
       [] {
         auto steps = offering({2, 1});
         steps.push_back(S::hold());
         return steps;
       }()},
      {"first picture", sessionThenHold()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.event);
    ScriptedServer server(c.script);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    ZSmartPtr<LockingController> controller = new LockingController;
    session.connection->securityTypeRequestedList().add(
        newSelector(controller.get(), &LockingController::onQuestion));
    session.connection->framebufferValidatedList().add(
        newSelector(controller.get(), &LockingController::onFetched));
    std::unique_lock<std::mutex> held(controller->lock);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(eventually([&] { return controller->entered > 0; }));
    auto answer = std::async(std::launch::async, [&] { return session.connection->isScreenLocked(); });
    const bool answered = answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Let go either way: a session blocked here ends once the lock is free.
    held.unlock();
    EXPECT_TRUE(answered) << "the connection's lock was held while the observer ran";
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(session.stop(5));
  }
}

// The questions of the handshake go to the controller; its answer decides.
TEST(RFBConnectionTest, SecurityQuestionIsAnsweredThroughTheConnection) {
  struct Case {
    int32_t answer;
    int32_t expected;
  } cases[] = {{1, kZResultOK}, {30, kZResultRFBNoSecurityTypeChosen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto script = offering({2, 1});
    script.push_back(S::read(1));
    script.push_back(S::send(be32(0)));
    script.push_back(S::read(1));
    script.push_back(S::send(serverInit()));
    script.push_back(S::hold());
    ScriptedServer server(script);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return !e.securityQuestions.empty();
    }));
    EXPECT_EQ(session.observer->events().securityQuestions[0], (std::vector<int32_t>{2, 1}));
    session.connection->setSecurityType(c.answer, nullptr, nullptr, false);
    ASSERT_TRUE(session.observer->waitFor(finishedOrAuthenticated));
    auto events = session.observer->events();
    ASSERT_EQ(events.authentication.size(), 1u);
    EXPECT_EQ(events.authentication[0], c.expected);
    EXPECT_TRUE(session.stop());
  }
}

// The user is asked for the security type only when the record cannot
// answer the server's offer by itself: a lone None (or Apple's
// pre-authentication) is taken as it is, a stored type the server offers
// with its credentials is sent at once, also with a password kept empty
// on purpose.
TEST(RFBConnectionTest, SecurityTypeIsAskedForOnlyWhenTheRecordCannotAnswer) {
  struct Case {
    const char* name;
    std::vector<int> offer;
    int32_t type;
    const char* user;
    const char* password;
    bool keepLogin;
    int sent;  // the type sent without a question, 0: asked
  } cases[] = {
      {"None among others, no stored type", {1, 2}, -1, nullptr, nullptr, true, 0},
      {"None alone", {1}, -1, nullptr, nullptr, true, 1},
      {"Apple pre-authentication alone", {34}, -1, nullptr, nullptr, true, 34},
      {"stored type not offered", {1, 2}, 30, "u", "p", true, 0},
      {"VNC password missing", {2}, 2, nullptr, nullptr, true, 0},
      {"VNC password stored", {2}, 2, nullptr, "pw", true, 2},
      {"MS-Logon with both", {113}, 113, "u", "p", true, 113},
      {"MS-Logon password kept empty", {113}, 113, "u", "", true, 113},
      {"MS-Logon password empty, not kept", {113}, 113, "u", "", false, 0},
      {"MS-Logon without credentials", {113}, 113, nullptr, nullptr, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string offer = bytes({static_cast<int>(c.offer.size())});
    for (int t : c.offer) offer.push_back(static_cast<char>(t));
    ScriptedServer server({S::send(kVersion), S::read(12), S::send(offer), S::read(1), S::hold()});
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.type);
    if (c.password) record->setVncPassword(str(c.password));
    if (c.password) record->setUltraCredentials(c.user ? str(c.user) : nullptr, str(c.password));
    record->setNeedStoreAuth(c.keepLogin);
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(eventually([&] {
      const Events events = session.observer->events();
      return !events.securityQuestions.empty() || !events.finished.empty() ||
             server.received().size() > 12;
    }));
    const Events events = session.observer->events();
    if (c.sent == 0) {
      EXPECT_EQ(events.securityQuestions.size(), 1u);
      EXPECT_EQ(server.received().size(), 12u);
    } else if (c.sent == 34) {
      // Chosen, then refused as not spoken: the session ends at once. The
      // end is reported after the type went out, so it is waited for.
      EXPECT_TRUE(events.securityQuestions.empty());
      ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return !e.finished.empty(); }));
      EXPECT_EQ(session.observer->events().finished,
                std::vector<int32_t>{kZResultNotSupported});
    } else {
      EXPECT_TRUE(events.securityQuestions.empty());
      EXPECT_EQ(hexOf(server.received().substr(12)), hexOf(bytes({c.sent})));
    }
    EXPECT_TRUE(session.stop());
  }
}

// Every failure reaches the controller as its code; none is reported as
// success, and none before a first picture is retried.
TEST(RFBConnectionTest, FailuresReachTheControllerAsTheirCodes) {
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    int32_t expected;
  } cases[] = {
      {"not an RFB server", {S::send("HTTP/1.1 400\r\n")}, kZResultRFBVersionStringInvalid},
      {"closed before the version", {}, kZResultEOF},
      {"no security types, with a reason",
       {S::send(kVersion), S::read(12), S::send(bytes({0}) + be32(7) + "go away")},
       kZResultRFBExtendedSecurityError},
      {"VeNCrypt 0.1",
       [] {
         auto steps = offering({19});
         steps.push_back(S::read(1));
         steps.push_back(S::send(bytes({0, 1})));
         return steps;
       }(),
       kZResultRFBVeNCryptVersion},
      {"VeNCrypt 0.2 refused",
       [] {
         auto steps = offering({19});
         steps.push_back(S::read(1));
         steps.push_back(S::send(bytes({0, 2})));
         steps.push_back(S::read(2));
         steps.push_back(S::send(bytes({1})));
         return steps;
       }(),
       kZResultRFBVeNCryptVersion},
      {"VeNCrypt without a usable sub-type",
       [] {
         auto steps = offering({19});
         steps.push_back(S::read(1));
         steps.push_back(S::send(bytes({0, 2})));
         steps.push_back(S::read(2));
         steps.push_back(S::send(bytes({0, 1}) + be32(256)));
         return steps;
       }(),
       kZResultRFBVeNCryptNoSubtype},
      {"dropped after ServerInit",
       [] {
         auto steps = offering({1});
         steps.push_back(S::read(1));
         steps.push_back(S::send(be32(0)));
         steps.push_back(S::read(1));
         steps.push_back(S::send(serverInit()));
         steps.push_back(S::drop());
         return steps;
       }(),
       kZResultFail},  // any failure: end of stream or a reset
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return !e.finished.empty(); }));
    auto events = session.observer->events();
    ASSERT_EQ(events.finished.size(), 1u);
    if (c.expected == kZResultFail)
      EXPECT_LT(events.finished[0], 0);
    else
      EXPECT_EQ(events.finished[0], c.expected);
    EXPECT_EQ(events.reconnecting, 0);
    EXPECT_EQ(server.connections().size(), 1u);
    if (c.expected == kZResultRFBExtendedSecurityError) {
      ZSmartPtr<ZString> reason;
      session.connection->authenticationFailureText(reason);
      ASSERT_TRUE(reason);
      EXPECT_STREQ(reason->UTF8String(), "go away");
    }
    EXPECT_TRUE(session.stop());
  }
}

// A session that drops after its first picture reconnects when the options
// allow, waiting between attempts instead of hammering a refusing server,
// and a cancel ends the wait at once.
TEST(RFBConnectionTest, ReconnectWaitsBetweenAttemptsAndCancelEndsTheWait) {
  wztest::TestClock clock;
  ScriptedServer server(sessionThenDrop());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  // The second attempt comes after the first delay, not a moment before.
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock, RFBConnection::kFirstReconnectDelay,
                                          [&] { return server.connections().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return server.connections().size() >= 2; }));
  // The second session drops too; cancel ends the wait.
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnected > 0; }));
  // A reconnect that worked starts the delays again, from a second.
  EXPECT_TRUE(clock.waitForWaitEnding(1.0));
  const auto before = Clock::now();
  EXPECT_TRUE(session.stop(5));
  EXPECT_LT(secondsBetween(before, Clock::now()), 2.0);
  EXPECT_TRUE(session.observer->events().finished.empty());
}

// The first retry after a break is not counted: a run of failures gets one
// retry more than the counter's limit, and both first retries log 0.
TEST(RFBConnectionTest, FirstRetryAfterABreakIsNotCounted) {
  wztest::TestClock clock;
  ScriptedServer server(sessionThenDrop());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
  ZLogCapture log;
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  server.refuseFromNow();
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock));
  // The refused attempt doubles the delay before the next one.
  EXPECT_TRUE(clock.waitForWaitEnding(2 * RFBConnection::kFirstReconnectDelay));
  const auto reconnectLines = [&] {
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
      if (line.find("RECONNECTING") != std::string::npos) out.push_back(line);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return reconnectLines().size() >= 2; }));
  EXPECT_TRUE(session.stop(5));
  const std::vector<std::string> lines = reconnectLines();
  EXPECT_EQ(lines.at(0), "************** RECONNECTING 0 **********");
  EXPECT_EQ(lines.at(1), "************** RECONNECTING 0 **********");
}

// The application's reconnect delay replaces the first wait of a break and
// the shortest one, kept between a tenth of a second and the cap; what is
// no number above 0 leaves the waits as they are.
TEST(RFBConnectionTest, TheSetReconnectDelayStartsEveryBreak) {
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> value;
    double first;
  };
  auto number = [](double v) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithDouble(n, v);
    return ZSmartPtr<ZObject>(n.get());
  };
  const Case cases[] = {
      {"a quarter second", number(0.25), 0.25},
      {"below the shortest", number(0.001), RFBConnection::kShortestSetReconnectDelay},
      {"above the cap", number(1000), RFBConnection::kMaxReconnectDelay},
      {"zero", number(0), RFBConnection::kFirstReconnectDelay},
      {"negative", number(-3), RFBConnection::kFirstReconnectDelay},
      {"not a number", ZSmartPtr<ZObject>(str("0.25").get()), RFBConnection::kFirstReconnectDelay},
  };
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  ASSERT_TRUE(settings);
  const ZSmartPtr<ZString> key = str(RFBConnection::kReconnectDelaySetting);
  // In memory only, and gone again however the test ends.
  const std::unique_ptr<ZAppSettings, std::function<void(ZAppSettings*)>> unset(
      settings.get(), [&](ZAppSettings* s) { s->removeObjectForKey(key); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->setObjectForKey(c.value, key);
    wztest::TestClock clock;
    ScriptedServer server(sessionThenDrop());
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
    server.refuseFromNow();
    ASSERT_TRUE(rfbtest::passReconnectDelay(clock, c.first,
                                            [&] { return server.connections().size() == 1; }));
    // A refused attempt still doubles the wait, up to the cap.
    EXPECT_TRUE(clock.waitForWaitEnding(std::min(2 * c.first, RFBConnection::kMaxReconnectDelay)));
    EXPECT_TRUE(session.stop(5));
  }
}

TEST(RFBConnectionTest, SomeFailuresAreNeverRetried) {
  struct Case {
    ZResult result;
    bool final;
  } cases[] = {
      {kZResultDisconnectedForInactivity, true}, {kZResultGSTargetOffline, true},
      {kZResultConsoleBrokenConnection, true},   {kZResultRFBQuestionInReconnect, true},
      {kZResultSSLUntrustedChain, true},         {kZResultSocketReset, false},
      {kZResultTimeout, false},                  {kZResultRFBConnectionError, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RFBConnection::endsWithoutReconnect(c.result), c.final) << c.result.m_code;
}

// A reconnect never asks the user: a server that now wants a security type
// the record cannot answer ends the session with a connection error.
TEST(RFBConnectionTest, ReconnectThatWouldAskEndsTheSession) {
  wztest::TestClock clock;
  auto later = offering({2});
  later.push_back(S::hold());
  ScriptedServer server(sessionThenDrop(), later);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock));
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return !e.finished.empty() || !e.securityQuestions.empty();
  }));
  const Events events = session.observer->events();
  EXPECT_EQ(events.fetched, 1);
  EXPECT_EQ(events.reconnecting, 1);
  EXPECT_TRUE(events.securityQuestions.empty());
  EXPECT_EQ(events.finished, std::vector<int32_t>{kZResultRFBConnectionError});
  EXPECT_EQ(server.connections().size(), 2u);
  EXPECT_TRUE(session.stop(5));
}

// Without automatic reconnect a drop after the first picture is reported,
// never as success.
TEST(RFBConnectionTest, DropWithoutReconnectIsReportedAsAFailure) {
  ScriptedServer server(sessionThenDrop());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return !e.finished.empty(); }));
  auto events = session.observer->events();
  EXPECT_EQ(events.fetched, 1);
  ASSERT_EQ(events.finished.size(), 1u);
  EXPECT_LT(events.finished[0], 0);
  EXPECT_EQ(server.connections().size(), 1u);
}

// The owner drops a session by cancel(): the renderer gets the framebuffer
// layer back, also from a session that had already ended by a failure.
TEST(RFBConnectionTest, CancelTakesTheLayerBackFromTheRenderer) {
  struct Case {
    const char* name;
    bool dropped;
  } cases[] = {{"running", false}, {"ended by a drop", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = sessionThenDrop();
    if (!c.dropped) script.back() = S::hold();
    ScriptedServer server(script);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.fetched > 0; }));
    EXPECT_EQ(session.renderer->layers().size(), 1u);
    if (c.dropped)
      ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return !e.finished.empty(); }));
    EXPECT_TRUE(session.stop(5));
    EXPECT_TRUE(session.renderer->layers().empty());
  }
}

// A copy made before the session was up waits for the first picture: the
// server tells of its extended clipboard in answer to the encodings, and
// text beyond ISO 8859-1 then goes in the extended form, not garbled as
// plain cut text.
TEST(RFBConnectionTest, ClipboardCopiedBeforeTheSessionWaitsForTheServersCaps) {
  auto steps = offering({1});
  steps.push_back(S::read(1));
  steps.push_back(S::send(be32(0)));
  steps.push_back(S::read(1));
  steps.push_back(S::send(serverInit()));
  steps.push_back(S::read(4));  // SetEncodings head
  // Extended clipboard caps: text up to 1 MiB.
  steps.push_back(S::send(bytes({3, 0, 0, 0}) + be32(0u - 8u) + be32(0x01000001) +
                          be32(1 << 20) + fullUpdate()));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  auto record = rfbtest::recordForPort(server.port());
  record->setClipboardAutoSyncEnabled(true);
  Session session;
  ASSERT_TRUE(session.create(record, kHVOptionClipboard));
  auto* operations = zCast<MHVClipboardOperations>(session.connection->object());
  ASSERT_TRUE(operations);
  const std::string text = "\xD0\x9F\xE2\x9C\x93";
  ZSmartPtr<HVClipboard> copy;
  operations->createClipboard(copy);
  ASSERT_TRUE(copy);
  copy->setText(str(text));
  ASSERT_EQ(operations->sendData(copy), kZResultOK);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  const std::string announce = bytes({6, 0, 0, 0}) + be32(0u - 4u) + be32(0x08000001);
  EXPECT_TRUE(eventually([&] { return server.received().find(announce) != std::string::npos; }));
  EXPECT_EQ(server.received().find(bytes({6, 0, 0, 0}) + be32(5) + text), std::string::npos);
  EXPECT_TRUE(session.stop());
}

TEST(RFBConnectionTest, EncodingListFollowsTheSettings) {
  auto record = rfbtest::recordForPort(5900);
  std::vector<int32_t> list;
  RFBConnection::encodingList(record, true, list);
  EXPECT_EQ(list, (std::vector<int32_t>{6, 16, 8, 7, 5, 4, 2, -232, -224, -223, -239,
                                        static_cast<int32_t>(0xC0A1E5CE)}));
  record->setServerType(str("apple"));
  record->setAppleQualityLevel(str("apple.qualityLevelHighest"));
  RFBConnection::encodingList(record, true, list);
  EXPECT_EQ(list, (std::vector<int32_t>{6, 16, 1011, 1104, 1100, -239,
                                        static_cast<int32_t>(0xC0A1E5CE)}));
  EXPECT_EQ(RFBConnection::serverDepth(record), 32);
  record->setServerType(str("serverType.auto"));
  record->setPreferredBpp(32);
  EXPECT_EQ(RFBConnection::serverDepth(record), 32);
  EXPECT_EQ(RFBConnection::localDepth(record), 32);
  record->setPreferredBpp(8);
  EXPECT_EQ(RFBConnection::localDepth(record), 16);
  // Without the cursor's picture and position, and without the clipboard.
  record->setWantsCursorBitmap(false);
  record->setWantsCursorPosition(false);
  RFBConnection::encodingList(record, false, list);
  EXPECT_EQ(list, (std::vector<int32_t>{6, 16, 8, 7, 5, 4, 2, -224, -223}));
}


// Input sent before the session runs is refused without writing.
TEST(RFBConnectionTest, InputBeforeTheSessionRunsIsRefused) {
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(1)));
  EXPECT_EQ(session.connection->sendPointerEvent(0, 1, 1, true), kZResultNotReady);
  EXPECT_EQ(session.connection->sendKeyEvent('a', true), kZResultNotReady);
}

// RFB 3.3 and 3.7 servers send no SecurityResult after None and go on to
// ClientInit; they do send it after a VNC password, and 3.8 and Apple's
// 3.889 send it after both.
TEST(RFBConnectionTest, SecurityResultIsReadOnlyWhereTheVersionSendsIt) {
  struct Case {
    const char* version;
    int type;
    bool result;
  } cases[] = {
      {"RFB 003.003\n", 1, false}, {"RFB 003.007\n", 1, false}, {"RFB 003.008\n", 1, true},
      {"RFB 003.889\n", 1, true},  {"RFB 003.003\n", 2, true},  {"RFB 003.007\n", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version, 11) + " type " + std::to_string(c.type));
    // A 3.3 server chooses the type and says so in a 32-bit word.
    const bool chooses = std::string(c.version) == "RFB 003.003\n";
    std::vector<S::Step> steps = {S::send(c.version), S::read(12)};
    if (chooses) {
      steps.push_back(S::send(be32(c.type)));
    } else {
      steps.push_back(S::send(bytes({1, c.type})));
      steps.push_back(S::read(1));
    }
    if (c.type == 2) {
      steps.push_back(S::send(std::string(16, 'c')));
      steps.push_back(S::read(16));
    }
    if (c.result) steps.push_back(S::send(be32(0)));
    steps.push_back(S::read(1));  // ClientInit
    steps.push_back(S::send(serverInit()));
    steps.push_back(S::hold());
    ScriptedServer server(steps);
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("pw"));
    record->setAppleServer10_4(true);  // no display information to wait for
    Session session;
    expectLogsIn(session, record, 2);
    // The reply names 3.889 to Apple's server and 3.8 to a 3.8 one; a 3.3
    // server chose the type itself and gets no choice back. ClientInit
    // (Apple's form for Apple) and then the encodings follow the login.
    const bool apple = std::string(c.version) == "RFB 003.889\n";
    const size_t init = 12 + (chooses ? 0 : 1) + (c.type == 2 ? 16 : 0);
    ASSERT_TRUE(eventually([&] { return server.received().size() > init + 1; }));
    const std::string got = server.received();
    if (apple || std::string(c.version) == kVersion) EXPECT_EQ(got.substr(0, 12), c.version);
    if (!chooses) EXPECT_EQ(hexOf(got.substr(12, 1)), hexOf(bytes({c.type})));
    EXPECT_EQ(hexOf(got.substr(init, 2)), hexOf(bytes({apple ? 0xC1 : 1, 2})));
    EXPECT_TRUE(session.stop());
  }
}

// The server's side of TLS on an accepted socket; configure prepares the
// context before the handshake. Reads give up after ten seconds.
class TLSServerSide {
 public:
  TLSServerSide(int fd, const std::function<void(SSL_CTX*)>& configure)
      : m_ctx(SSL_CTX_new(TLS_server_method())) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    configure(m_ctx);
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, fd);
    m_ready = SSL_accept(m_ssl) == 1;
  }
  ~TLSServerSide() {
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
  }
  TLSServerSide(const TLSServerSide&) = delete;
  TLSServerSide& operator=(const TLSServerSide&) = delete;
  bool ready() const { return m_ready; }
  bool send(const std::string& b) {
    return b.empty() || SSL_write(m_ssl, b.data(), static_cast<int>(b.size())) ==
                            static_cast<int>(b.size());
  }
  bool read(size_t n, std::string& into) {
    while (n > 0) {
      char buffer[512];
      const int got = SSL_read(m_ssl, buffer, static_cast<int>(std::min(n, sizeof buffer)));
      if (got <= 0) return false;
      into.append(buffer, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  // Ends the session from this side without losing what was sent: a
  // close with the client's bytes unread would reset the connection and
  // throw away the data the client has not read yet.
  void closeWhenTheClientHasRead() {
    SSL_shutdown(m_ssl);
    const int fd = SSL_get_fd(m_ssl);
    shutdown(fd, SHUT_WR);
    char buffer[512];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  // A record without data: the client reads it and has nothing to hand on.
  bool sendKeyUpdate() {
    return SSL_key_update(m_ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 && SSL_do_handshake(m_ssl) == 1;
  }

 private:
  SSL_CTX* m_ctx;
  SSL* m_ssl = nullptr;
  bool m_ready = false;
};

// Anonymous TLS, for the GNOME Vino form of TLS (security type 18).
class AnonymousTLSServer : public TLSServerSide {
 public:
  explicit AnonymousTLSServer(int fd)
      : TLSServerSide(fd, [](SSL_CTX* ctx) {
          SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
          SSL_CTX_set_security_level(ctx, 0);
          SSL_CTX_set_cipher_list(ctx, "@SECLEVEL=0:ADH:AECDH");
          SSL_CTX_set_dh_auto(ctx, 1);
        }) {}
};

// Type 18 starts anonymous TLS; the real list follows inside it, and the
// chosen type is sent and authenticated there, whatever else the server
// listed in the clear (Vino lists VeNCrypt beside it).
TEST(RFBConnectionTest, VinoTLSLogsInInsideTLS) {
  struct Case {
    const char* name;
    std::string outer;
    int inner;
  } cases[] = {
      {"18, VNC password", bytes({1, 18}), 2},
      {"18 and 19, VNC password", bytes({2, 18, 19}), 2},
      {"19 and 18, None", bytes({2, 19, 18}), 1},
      {"18, None", bytes({1, 18}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::string inside;  // what the client sent inside TLS before ClientInit
    rfbtest::LoopbackServer server;
    server.start([&](int fd) {
      std::string got;
      if (!rfbtest::LoopbackServer::sendAll(fd, kVersion + c.outer) ||
          !server.readCount(fd, 12 + 1, &got) || got.back() != 18)
        return;
      AnonymousTLSServer tls(fd);
      std::string sent;
      if (!tls.ready() || !tls.send(bytes({1, c.inner})) || !tls.read(1, sent)) return;
      if (c.inner == 2 && (!tls.send(std::string(16, 'c')) || !tls.read(16, sent))) return;
      // No SecurityResult after None inside Vino's TLS.
      if (c.inner == 2 && !tls.send(be32(0))) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        inside = sent;
      }
      if (!tls.read(1, sent) || !tls.send(serverInit())) return;
      while (tls.read(1, sent)) {
      }
    });
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.inner);
    record->setVncPassword(str("pw"));
    Session session;
    expectLogsIn(session, record, 3);
    EXPECT_TRUE(session.stop());
    server.stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(inside.substr(0, 1), bytes({c.inner}));
    EXPECT_EQ(inside.size(), c.inner == 2 ? 17u : 1u);
  }
}

// A refusal inside Vino's TLS ends the session with the refusal's code, and
// its text is kept for the error the user sees, as for one in the clear.
TEST(RFBConnectionTest, VinoTLSRefusalKeepsTheServerReason) {
  rfbtest::LoopbackServer server;
  server.start([&](int fd) {
    std::string got;
    if (!rfbtest::LoopbackServer::sendAll(fd, kVersion + bytes({1, 18})) ||
        !server.readCount(fd, 12 + 1, &got))
      return;
    AnonymousTLSServer tls(fd);
    const std::string reason = "not inside";
    if (!tls.ready() ||
        !tls.send(bytes({0}) + be32(static_cast<uint32_t>(reason.size())) + reason))
      return;
    std::string rest;
    while (tls.read(1, rest)) {
    }
  });
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(rfbtest::finished));
  EXPECT_EQ(session.observer->events().finished,
            std::vector<int32_t>{kZResultRFBExtendedSecurityError});
  ZSmartPtr<ZString> text;
  session.connection->authenticationFailureText(text);
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->UTF8String(), "not inside");
  EXPECT_TRUE(session.stop());
  server.stop();
}

// VeNCrypt's steps up to the sub-types the server offers (version 0.2).
std::vector<S::Step> vencryptOffering(std::initializer_list<uint32_t> subtypes) {
  std::string list = bytes({static_cast<int>(subtypes.size())});
  for (uint32_t t : subtypes) list += be32(t);
  auto steps = offering({19});
  steps.push_back(S::read(1));
  steps.push_back(S::send(bytes({0, 2})));
  steps.push_back(S::read(2));
  steps.push_back(S::send(bytes({0}) + list));
  return steps;
}

// The anonymous TLS sub-types of VeNCrypt carry the record's login inside
// TLS: nothing, the answer to the VNC challenge, or Plain's user name and
// password; then a SecurityResult, which a 3.7 server sends after None
// too when it came through VeNCrypt.
TEST(RFBConnectionTest, VeNCryptAnonymousTLSCarriesTheLogin) {
  struct Case {
    const char* name;
    const char* version;
    uint32_t subtype;
    int type;
    size_t insideSize;  // what the client sent inside TLS before ClientInit
  } cases[] = {
      {"TLSNone", "RFB 003.008\n", 257, 1, 0},
      {"TLSNone, 3.7", "RFB 003.007\n", 257, 1, 0},
      {"TLSVnc", "RFB 003.008\n", 258, 2, 16},
      {"TLSPlain", "RFB 003.008\n", 259, 259, 8 + 4 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::string inside, chosen;
    rfbtest::LoopbackServer server;
    server.start([&](int fd) {
      using rfbtest::LoopbackServer;
      std::string got;
      if (!LoopbackServer::sendAll(fd, c.version + bytes({1, 19})) ||
          !server.readCount(fd, 12 + 1, &got) || !LoopbackServer::sendAll(fd, bytes({0, 2})) ||
          !server.readCount(fd, 2, &got) ||
          !LoopbackServer::sendAll(fd, bytes({0, 1}) + be32(c.subtype)))
        return;
      got.clear();
      if (!server.readCount(fd, 4, &got)) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        chosen = got;
      }
      if (!LoopbackServer::sendAll(fd, bytes({1}))) return;
      AnonymousTLSServer tls(fd);
      std::string sent;
      if (!tls.ready()) return;
      if (c.subtype == 258 && (!tls.send(std::string(16, 'c')) || !tls.read(16, sent))) return;
      if (c.subtype == 259 && !tls.read(c.insideSize, sent)) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        inside = sent;
      }
      if (!tls.send(be32(0)) || !tls.read(1, sent) || !tls.send(serverInit())) return;
      while (tls.read(1, sent)) {
      }
    });
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("pw"));
    record->setPlainCredentials(str("user"), str("pw"));
    Session session;
    expectLogsIn(session, record, 3);
    EXPECT_TRUE(session.stop());
    server.stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(hexOf(chosen), hexOf(be32(c.subtype)));
    EXPECT_EQ(inside.size(), c.insideSize);
    if (c.subtype == 259) EXPECT_EQ(hexOf(inside), hexOf(be32(4) + be32(2) + "userpw"));
  }
}

// Of the sub-types in the chosen group the X.509 one is asked for, in
// whatever order the server lists them; a refusal ends the session, and
// only 1 is an acceptance: no TLS starts after any other answer.
TEST(RFBConnectionTest, VeNCryptAsksForTheX509SubTypeOfTheGroup) {
  struct Case {
    std::vector<S::Step> script;
    int type;
    uint32_t chosen;
    int answer = 0;
  } cases[] = {
      {vencryptOffering({257, 260}), 1, 260},
      {vencryptOffering({260, 257}), 1, 260},
      {vencryptOffering({258, 261, 259}), 2, 261},
      {vencryptOffering({257, 258}), 2, 258},
      {vencryptOffering({262, 259}), 259, 262},
      {vencryptOffering({257, 258}), 2, 258, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chosen) + " answered " + std::to_string(c.answer));
    c.script.push_back(S::read(4));
    c.script.push_back(S::send(bytes({c.answer})));
    // Whatever the client sends after the answer is kept.
    c.script.push_back(S::hold());
    ScriptedServer server(c.script);
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("pw"));
    record->setPlainCredentials(str("user"), str("pw"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(finishedOrAuthenticated));
    auto events = session.observer->events();
    ASSERT_EQ(events.finished.size(), 1u);
    EXPECT_EQ(events.finished[0], kZResultFail);
    EXPECT_TRUE(session.stop());
    EXPECT_EQ(hexOf(server.received().substr(12)), hexOf(bytes({19, 0, 2}) + be32(c.chosen)));
  }
}

// A VeNCrypt X.509 session (TLS 1.3) with a certificate from a test
// authority.
class CertificateTLSServer : public TLSServerSide {
 public:
  CertificateTLSServer(int fd, ssltest::Authority& authority, X509* leaf)
      : TLSServerSide(fd, [&](SSL_CTX* ctx) {
          SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
          SSL_CTX_use_certificate(ctx, leaf);
          SSL_CTX_use_PrivateKey(ctx, ssltest::serverKey());
          SSL_CTX_add1_chain_cert(ctx, authority.intermediate.get());
        }) {}
};

// A server whose screen stays the same sends no data, but TLS may still
// send records of its own (a key update): the session must take them and
// go on waiting, not read a message into its read time-out and end.
TEST(RFBConnectionTest, RecordsWithoutDataKeepAQuietTLSSession) {
  // OpenSSL writes to the socket with write(): a client that left must
  // not end the test process.
  struct IgnorePipe {
    struct sigaction old {};
    IgnorePipe() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ignore, &old);
    }
    ~IgnorePipe() { sigaction(SIGPIPE, &old, nullptr); }
  } ignorePipe;
  ssltest::Authority authority;
  ssltest::SystemAnchors anchors({authority.root.get()});
  ssltest::X509Ptr leaf = authority.issue(ssltest::serverSpec("127.0.0.1", {}, {"127.0.0.1"}));
  std::atomic<int> keyUpdates{0};
  std::atomic<bool> done{false};
  rfbtest::LoopbackServer server;
  server.start([&](int fd) {
    std::string got;
    // VeNCrypt 0.2 with the X509None sub-type, then TLS.
    using rfbtest::LoopbackServer;
    if (!LoopbackServer::sendAll(fd, kVersion + bytes({1, 19})) ||
        !server.readCount(fd, 12 + 1, &got) || !LoopbackServer::sendAll(fd, bytes({0, 2})) ||
        !server.readCount(fd, 2, &got) ||
        !LoopbackServer::sendAll(fd, bytes({0, 1}) + be32(260)) ||
        !server.readCount(fd, 4, &got) || !LoopbackServer::sendAll(fd, bytes({1})))
      return;
    CertificateTLSServer tls(fd, authority, leaf.get());
    std::string sent;
    if (!tls.ready() || !tls.send(be32(0)) || !tls.read(1, sent) || !tls.send(serverInit()) ||
        !tls.read(4, sent))
      return;
    // Quiet: key updates only, each longer apart than the read time-out.
    for (int i = 0; i < 3 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (!tls.sendKeyUpdate()) return;
      ++keyUpdates;
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto record = rfbtest::recordForPort(server.port());
  record->setSecurityType(1);
  Session session;
  expectLogsIn(session, record, 0.2);
  eventually([&] { return keyUpdates == 3 || !session.observer->events().finished.empty(); });
  // The last update was read, then the read time-out passed twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto events = session.observer->events();
  EXPECT_TRUE(events.finished.empty()) << "finished " << events.finished.at(0);
  EXPECT_EQ(keyUpdates, 3);
  done = true;
  EXPECT_TRUE(session.stop());
  server.stop();
}

// A VeNCrypt X509None server on the loopback whose TLS presents the chain
// of a leaf: connection n the n-th of those given (the last one for the
// rest). A session that trusts it gets a ServerInit and a picture, then
// the connection is dropped or held until the server stops.
class X509NoneServer {
 public:
  struct Presented {
    const ssltest::Authority* authority;
    X509* leaf;
  };
  X509NoneServer(std::vector<Presented> presented, bool dropAfterPicture = false) {
    m_server.start([this, presented, dropAfterPicture](int fd) {
      const Presented& now = presented[std::min(m_connections++, presented.size() - 1)];
      std::string got;
      using rfbtest::LoopbackServer;
      if (!LoopbackServer::sendAll(fd, kVersion + bytes({1, 19})) ||
          !m_server.readCount(fd, 12 + 1, &got) || !LoopbackServer::sendAll(fd, bytes({0, 2})) ||
          !m_server.readCount(fd, 2, &got) ||
          !LoopbackServer::sendAll(fd, bytes({0, 1}) + be32(260)) ||
          !m_server.readCount(fd, 4, &got) || !LoopbackServer::sendAll(fd, bytes({1})))
        return;
      TLSServerSide tls(fd, [&](SSL_CTX* ctx) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_use_certificate(ctx, now.leaf);
        SSL_CTX_use_PrivateKey(ctx, ssltest::serverKey());
        SSL_CTX_add1_chain_cert(ctx, now.authority->intermediate.get());
      });
      std::string sent;
      if (!tls.ready() || !tls.send(be32(0)) || !tls.read(1, sent) || !tls.send(serverInit()) ||
          !tls.read(4, sent) || !tls.send(fullUpdate()))
        return;
      if (dropAfterPicture) return tls.closeWhenTheClientHasRead();
      while (!m_server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  X509NoneServer(const ssltest::Authority& authority, X509* leaf)
      : X509NoneServer(std::vector<Presented>{{&authority, leaf}}) {}
  int64_t port() const { return m_server.port(); }

 private:
  std::atomic<size_t> m_connections{0};
  rfbtest::LoopbackServer m_server;
};

// A certificate the check refuses (an unknown issuer, another name) ends
// the session with the certificate question and no finishing report; the
// certificate the record accepted for the host passes, any other one asks
// again as a changed certificate.
TEST(RFBConnectionTest, RefusedCertificateAsksUnlessTheRecordAcceptedIt) {
  rfbtest::TestAuthorities certificates;
  auto otherName = certificates.authority.issue(ssltest::serverSpec("other.test", {"other.test"}));
  const std::string unknown = rfbtest::sha256Text(certificates.unknown.get());
  const std::string otherNameFingerprint = rfbtest::sha256Text(otherName.get());
  struct Case {
    const char* name;
    bool trustedIssuer;
    X509* leaf;
    std::string accepted;  // the record's accepted certificate, if any
    bool asks;
    bool changed;
  } cases[] = {
      {"unknown issuer", false, certificates.unknown.get(), "", true, false},
      {"unknown issuer, accepted", false, certificates.unknown.get(), unknown, false, false},
      {"unknown issuer, another accepted", false, certificates.unknown.get(),
       otherNameFingerprint, true, true},
      {"another name", true, otherName.get(), "", true, false},
      {"another name, accepted", true, otherName.get(), otherNameFingerprint, false, false},
      // A certificate the check trusts needs no acceptance, whatever was
      // accepted before.
      {"trusted, another accepted", true, certificates.right.get(), unknown, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X509NoneServer server(certificates.issuer(c.trustedIssuer), c.leaf);
    auto record = rfbtest::recordForPort(server.port(), "vnc.test");
    ASSERT_TRUE(record);
    record->setSecurityType(1);
    if (!c.accepted.empty()) record->setAcceptedCertificate(str(c.accepted));
    // The name leads to the loopback server; the certificate must name it.
    ZSmartPtr<ZMutableArray> addresses;
    ZMutableArray::create(addresses);
    addresses->addObject(str("127.0.0.1"));
    ZSmartPtr<ZMutableDictionary> aliases;
    ZMutableDictionary::createEmpty(aliases);
    aliases->setObjectForKey(addresses, str("vnc.test"));
    Session session;
    ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect, aliases.get()));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished));
    if (c.asks) ASSERT_TRUE(session.ended()) << "the session goes on after the question";
    auto events = session.observer->events();
    EXPECT_EQ(rfbtest::logInDiffers(events, c.asks ? rfbtest::kAsksAboutCertificate : kZResultOK),
              "");
    if (c.asks) {
      ASSERT_EQ(events.certificateQuestions.size(), 1u);
      EXPECT_EQ(events.certificateQuestions[0].host, "vnc.test");
      EXPECT_EQ(events.certificateQuestions[0].fingerprint, rfbtest::sha256Text(c.leaf));
      EXPECT_EQ(events.certificateQuestions[0].changed, c.changed);
    }
    EXPECT_TRUE(session.stop());
  }
}

// A reconnect asks nothing: a server that presents a certificate the check
// refuses after the session broke ends it with the certificate failure.
TEST(RFBConnectionTest, ReconnectToARefusedCertificateEndsTheSession) {
  wztest::TestClock clock;
  rfbtest::TestAuthorities certificates;
  X509NoneServer server({{&certificates.authority, certificates.right.get()},
                         {&certificates.stranger, certificates.unknown.get()}},
                        true);
  auto record = rfbtest::recordForPort(server.port());
  record->setSecurityType(1);
  Session session;
  ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock));
  ASSERT_TRUE(session.observer->waitFor(rfbtest::finished));
  const Events events = session.observer->events();
  EXPECT_EQ(events.fetched, 1);
  EXPECT_TRUE(events.certificateQuestions.empty());
  EXPECT_EQ(events.finished, std::vector<int32_t>{kZResultSSLUntrustedChain});
  EXPECT_TRUE(session.stop(5));
}

// ---- Live settings, server scale, displays, cursors, statistics ----

std::string be16(uint16_t v) { return bytes({v >> 8, v & 0xFF}); }

std::string beDouble(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return be32(static_cast<uint32_t>(bits >> 32)) + be32(static_cast<uint32_t>(bits));
}

// A raw update of the whole w x h screen in 32-bit pixels.
std::string rawUpdate32(uint16_t w, uint16_t h) {
  return bytes({0, 0, 0, 1}) + be16(0) + be16(0) + be16(w) + be16(h) + be32(0) +
         std::string(size_t{w} * h * 4, '\x22');
}

struct DisplayRecord {
  uint32_t id;
  uint16_t width, height;
};

// An Apple DisplayInfo for a physical size and a logical size with its
// displays (the reader takes the last one of the logical size as current).
std::string displayInfo(uint16_t physicalW, uint16_t physicalH, uint16_t w, uint16_t h,
                        const std::vector<DisplayRecord>& displays) {
  std::string out = bytes({0, 0, 0, 1}) + be16(0) + be16(0) + be16(physicalW) +
                    be16(physicalH) + be32(1101) + be16(w) + be16(h) + be32(0) +
                    be16(static_cast<uint16_t>(displays.size()));
  for (const DisplayRecord& d : displays)
    out += be32(d.id) + be16(d.width) + be16(d.height) + be32(0) + std::string(16, '\0');
  return out;
}

// A cursor (-239) of w x h 32-bit pixels of one value, all shown.
std::string cursorUpdate(uint16_t w, uint16_t h, uint16_t hotX, uint16_t hotY, uint32_t pixel) {
  std::string out = bytes({0, 0, 0, 1}) + be16(hotX) + be16(hotY) + be16(w) + be16(h) +
                    be32(static_cast<uint32_t>(-239));
  for (int i = 0; i < w * h; ++i) out += be32(pixel);
  return out + std::string(size_t{(w + 7u) / 8u} * h, '\xFF');
}

const uint32_t kFirstDisplay = 0x1234;
const std::string kAutoUpdateOn = bytes({9, 0, 0, 1}) + be32(0) + be16(0) + be16(0) + be16(4) +
                                  be16(4);
// The pointer event the tests send after a change: what the server gets
// before it was written.
const std::string kMarker = bytes({5, 0, 0, 1, 0, 2});

// An Apple session of a 4x4 screen with one display: the display
// information that answers the encodings, then the first picture; more
// steps after, then the server takes what comes.
std::vector<S::Step> appleSession(std::vector<S::Step> more = {}) {
  std::vector<S::Step> steps = {S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1}))};
  steps.push_back(S::read(1));
  steps.push_back(S::send(be32(0)));
  steps.push_back(S::read(1));
  steps.push_back(S::send(serverInit() + displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}) +
                          rawUpdate32(4, 4)));
  for (auto& step : more) steps.push_back(std::move(step));
  steps.push_back(S::hold());
  return steps;
}

ZSmartPtr<RFBSettings> appleRecord(int64_t port) {
  auto record = rfbtest::recordForPort(port);
  record->setServerType(str("apple"));
  record->setActiveDisplayID(kFirstDisplay);
  return record;
}

// The client's messages of an Apple session after ClientInit, as hex, in
// order; an unknown type ends the list with "?".
std::vector<std::string> clientMessages(const std::string& received) {
  std::vector<std::string> out;
  size_t at = 12 + 1 + 1;  // version, security type, ClientInit
  while (at < received.size()) {
    const auto type = static_cast<uint8_t>(received[at]);
    size_t length = 0;
    switch (type) {
      case 0: length = 20; break;
      case 2:
        if (at + 4 > received.size()) return out;
        length = 4 + 4 * (static_cast<uint8_t>(received[at + 2]) * 256u +
                          static_cast<uint8_t>(received[at + 3]));
        break;
      case 3: length = 10; break;
      case 4: length = 8; break;
      case 5: length = 6; break;
      case 8: length = 10; break;
      case 9: length = 16; break;
      case 13: length = 8; break;
      case 16: length = 18; break;
      case 18:
        // Asking to encrypt everything carries four bytes more.
        if (at + 4 > received.size()) return out;
        length = static_cast<uint8_t>(received[at + 3]) == 1 ? 12 : 8;
        break;
      case 20: length = 8; break;
      case 23:
        if (at + 4 > received.size()) return out;
        length = 4 + (static_cast<uint8_t>(received[at + 2]) * 256u +
                      static_cast<uint8_t>(received[at + 3]));
        break;
      default: out.push_back("?"); return out;
    }
    if (at + length > received.size()) break;
    out.push_back(hexOf(received.substr(at, length)));
    at += length;
  }
  return out;
}

// The client sent the message, and no update request from it to the marker.
void expectNoRequestFromTo(const std::string& received, const std::string& message) {
  auto all = clientMessages(received);
  auto from = std::find(all.begin(), all.end(), hexOf(message));
  auto marker = std::find(all.begin(), all.end(), hexOf(kMarker));
  ASSERT_TRUE(from < marker);
  for (auto it = from; it != marker; ++it) EXPECT_NE(it->substr(0, 2), "03") << *it;
}

// The messages after the session started updating by itself, without the
// run loop's own update requests and re-enabled automatic updates.
std::vector<std::string> messagesAfterStart(const std::string& received) {
  auto all = clientMessages(received);
  auto start = std::find(all.begin(), all.end(), hexOf(kAutoUpdateOn));
  std::vector<std::string> out;
  if (start == all.end()) return {"no automatic updates"};
  for (auto it = start + 1; it != all.end(); ++it)
    if (it->substr(0, 2) != "03" && *it != hexOf(kAutoUpdateOn)) out.push_back(*it);
  return out;
}

// What the tests below watch besides the shared observer: settings
// changes and cursors (each kept with the pixels it had when it came).
class DisplayObserver : public ZObject {
 public:
  struct Cursor {
    ZSmartPtr<ZBitmap> image;
    std::vector<uint8_t> pixels;
    int64_t hotX, hotY;
  };
  void attach(HVRemoteConnection* c) {
    c->settingsChangedList().add(newSelector(this, &DisplayObserver::onSettings));
    c->cursorChangedList().add(newSelector(this, &DisplayObserver::onCursor));
  }
  int settingsChanged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settingsChanged;
  }
  std::vector<Cursor> cursors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursors;
  }

 private:
  void onSettings(HVRemoteConnection*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_settingsChanged;
  }
  void onCursor(HVRemoteConnection*, ZObject* image, int64_t x, int64_t y, double) {
    auto* bitmap = zCast<ZBitmap>(image);
    std::lock_guard<std::mutex> lock(m_mutex);
    Cursor c{bitmap, {}, x, y};
    if (bitmap && bitmap->pixels())
      c.pixels.assign(bitmap->pixels(), bitmap->pixels() + bitmap->byteSize());
    m_cursors.push_back(std::move(c));
  }
  std::mutex m_mutex;
  int m_settingsChanged = 0;
  std::vector<Cursor> m_cursors;
};

// Applies, live, a change made on a copy of the session's settings.
template <typename Change>
void applyLiveChange(Session& session, Change change) {
  ZSmartPtr<RFBServerSettings> copy;
  session.connection->settings(copy);
  auto* changed = zCast<RFBSettings>(copy.get());
  ASSERT_TRUE(changed);
  change(changed);
  ASSERT_EQ(session.connection->applyLiveSettings(changed), kZResultOK);
}

// A started session, its first picture seen and, for an Apple server, its
// automatic updates on.
bool running(Session& session, ScriptedServer& server, bool apple) {
  if (session.connection->start().failed()) return false;
  if (!session.observer->waitFor([](const Events& e) { return e.fetched > 0; })) return false;
  return !apple || eventually([&] {
    return server.received().find(kAutoUpdateOn) != std::string::npos;
  });
}

// The settings record the session works with now, or null.
ZSmartPtr<RFBSettings> currentRecord(Session& session) {
  ZSmartPtr<RFBServerSettings> now;
  session.connection->settings(now);
  return ZSmartPtr<RFBSettings>(zCast<RFBSettings>(now.get()));
}

// An Apple server answers new encodings with its display information, but
// may send other messages first: the set-up waits for the display
// information, and the first picture is asked for in the size it gives.
TEST(RFBConnectionTest, AppleSetUpWaitsPastOtherMessagesForTheDisplayInformation) {
  ScriptedServer server({S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1})),
                         S::read(1), S::send(be32(0)), S::read(1),
                         S::send(serverInit() + bytes({2}) +
                                 displayInfo(8, 8, 8, 8, {{kFirstDisplay, 8, 8}}) +
                                 rawUpdate32(8, 8)),
                         S::hold()});
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, false));
  std::string first;
  ASSERT_TRUE(eventually([&] {
    for (const std::string& m : clientMessages(server.received()))
      if (m.substr(0, 2) == "03") return !(first = m).empty();
    return false;
  }));
  EXPECT_EQ(first, hexOf(bytes({3, 0}) + be16(0) + be16(0) + be16(8) + be16(8)));
  EXPECT_TRUE(session.stop());
}

// Settings changed during a session send the messages for what changed,
// and nothing for what the server does not see; each fires settings
// changed.
TEST(RFBConnectionTest, LiveSettingsSendOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::function<void(RFBSettings*)> change;
    std::vector<std::string> expected;
  } cases[] = {
      {"local cursor only", [](RFBSettings* s) { s->setHideLocalCursor(true); }, {}},
      {"all displays",
       [](RFBSettings* s) { s->setActiveDisplayID(0xFFFFFFFF); },
       {hexOf(bytes({13, 1, 0, 0}) + be32(0))}},
      {"virtual display",
       [](RFBSettings* s) { s->setAppleDisplayType(str("apple.virtualDisplay")); },
       {hexOf(bytes({20, 0, 0, 4, 0, 0, 0, 0}))}},
      {"automatic updates off",
       [](RFBSettings* s) { s->setAppleAutoUpdateFramebuffer(false); },
       {hexOf(bytes({9, 0, 0, 1}) + be32(0xFFFFFFFF) + be16(0) + be16(0) + be16(4) + be16(4))}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(appleSession());
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port())));
    ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
    watch->attach(session.connection);
    ASSERT_TRUE(running(session, server, true)) << hexOf(server.received());
    ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
      c.change(changed);
    }));
    ASSERT_TRUE(eventually([&] { return watch->settingsChanged() == 1; }));
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
    auto expected = c.expected;
    expected.push_back(hexOf(kMarker));
    EXPECT_EQ(messagesAfterStart(server.received()), expected);
    EXPECT_TRUE(session.stop());
  }
}

// New encodings on an Apple server wait for the display information that
// answers them (the server sends nothing else until asked), then the whole
// picture is asked for again and automatic updates go on. A new pixel size
// with automatic updates on turns them off before the new format, so that
// no update comes in the old one, and on again after the full picture.
TEST(RFBConnectionTest, LiveAppleEncodingsWaitForTheDisplayInformation) {
  const std::string off =
      bytes({9, 0, 0, 1}) + be32(0xFFFFFFFF) + be16(0) + be16(0) + be16(4) + be16(4);
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(4) + be16(4);
  struct Case {
    const char* name;
    std::function<void(RFBSettings*)> change;
    // Bytes only the new SetEncodings holds.
    std::string newEncodings;
    // Each message after the change starts with its row (hex).
    std::vector<std::string> expected;
    bool server10_4 = false;
  } cases[] = {
      {"cursor position no more",
       [](RFBSettings* s) { s->setWantsCursorPosition(false); },
       be32(1104) + be32(static_cast<uint32_t>(-239)),
       {"02", hexOf(fullRequest), hexOf(kAutoUpdateOn)}},
      {"grayscale in 16 bits",
       [](RFBSettings* s) { s->setAppleQualityLevel(str("apple.qualityLevelGrayscale")); },
       be32(1001),
       {"02", "0000000010", hexOf(fullRequest), hexOf(kAutoUpdateOn)}},
      // Without display information to answer, automatic updates are still on.
      {"grayscale on Mac OS X 10.4",
       [](RFBSettings* s) { s->setAppleQualityLevel(str("apple.qualityLevelGrayscale")); },
       be32(1001),
       {"02", hexOf(off), "0000000010", hexOf(fullRequest), hexOf(kAutoUpdateOn)},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S::Step> answer;
    if (!c.server10_4)
      answer = {S::await(c.newEncodings),
                S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}))};
    ScriptedServer server(appleSession(std::move(answer)));
    Session session;
    auto record = appleRecord(server.port());
    record->setAppleServer10_4(c.server10_4);
    ASSERT_TRUE(session.create(record));
    ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
    watch->attach(session.connection);
    ASSERT_TRUE(running(session, server, true)) << hexOf(server.received());
    const size_t before = clientMessages(server.received()).size();
    ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
      c.change(changed);
    }));
    ASSERT_TRUE(eventually([&] { return watch->settingsChanged() == 1; }));
    ASSERT_TRUE(eventually([&] {
      auto all = clientMessages(server.received());
      return all.size() > before &&
             std::find(all.begin() + before, all.end(), c.expected.back()) != all.end();
    })) << hexOf(server.received());
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
    // The messages since the change, without the incremental requests.
    std::vector<std::string> since;
    auto all = clientMessages(server.received());
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].substr(0, 4) != "0301" && all[i] != hexOf(kMarker)) since.push_back(all[i]);
    ASSERT_EQ(since.size(), c.expected.size()) << ::testing::PrintToString(since);
    for (size_t i = 0; i < since.size(); ++i)
      EXPECT_EQ(since[i].substr(0, c.expected[i].size()), c.expected[i]) << i;
    // Apple servers are asked for their display information with the
    // encodings.
    EXPECT_NE(since[0].find(hexOf(c.newEncodings)), std::string::npos);
    EXPECT_NE(since[0].find(hexOf(be32(1101))), std::string::npos);
    EXPECT_TRUE(session.stop());
  }
}

// Automatic updates go on only once the first picture came: the server is
// not told to send updates by itself while the whole picture is owed.
TEST(RFBConnectionTest, AutomaticUpdatesWaitForTheFirstPicture) {
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(4) + be16(4);
  std::vector<S::Step> steps = {S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1})),
                                S::read(1), S::send(be32(0)), S::read(1),
                                S::send(serverInit() +
                                        displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}})),
                                S::await(fullRequest), S::await(kMarker),
                                S::send(rawUpdate32(4, 4)), S::hold()};
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(fullRequest) != std::string::npos; }));
  // Anything sent in the turn that sent the request goes before the marker.
  ASSERT_TRUE(loopTurned(session));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(rfbtest::fetched));
  ASSERT_TRUE(eventually([&] {
    return server.received().find(kAutoUpdateOn) != std::string::npos;
  }));
  const std::string received = server.received();
  EXPECT_LT(received.find(kMarker), received.find(kAutoUpdateOn));
  EXPECT_TRUE(session.stop());
}

// Automatic updates switched on in a running session: the server is told
// to start them, and not first to stop what it never did.
TEST(RFBConnectionTest, LiveAutomaticUpdatesOnSendOnlyTheStart) {
  wztest::TestClock clock;
  // The change waits for the requests owed: the answer to its own request
  // and a quiet while end the wait.
  const std::string singlePixel = bytes({3, 0}) + be16(0) + be16(0) + be16(1) + be16(1);
  ScriptedServer server(appleSession({S::await(singlePixel), S::send(rawUpdate32(1, 1))}));
  Session session;
  auto record = appleRecord(server.port());
  record->setAppleAutoUpdateFramebuffer(false);
  ASSERT_TRUE(session.create(record));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, false));
  // The set-up's pixel format has reached the server.
  ASSERT_TRUE(eventually([&] {
    auto all = clientMessages(server.received());
    return std::any_of(all.begin(), all.end(),
                       [](const std::string& m) { return m.substr(0, 2) == "00"; });
  }));
  const size_t before = clientMessages(server.received()).size();
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setAppleAutoUpdateFramebuffer(true);
  }));
  ASSERT_TRUE(runClock(clock, session, 10, [&] { return watch->settingsChanged() == 1; }));
  ASSERT_TRUE(eventually([&] {
    return server.received().find(kAutoUpdateOn) != std::string::npos;
  }));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
  std::vector<std::string> since;
  auto all = clientMessages(server.received());
  for (size_t i = before; i < all.size(); ++i)
    if (all[i].substr(0, 2) != "03") since.push_back(all[i]);
  EXPECT_EQ(since, (std::vector<std::string>{hexOf(kAutoUpdateOn), hexOf(kMarker)}));
  EXPECT_TRUE(session.stop());
}

// Display type and display choice are Apple messages: a live change of
// them sends another server nothing, and its pictures still come. Values
// the server never sees are taken all the same.
TEST(RFBConnectionTest, LiveAppleDisplaySettingsSendOtherServersNothing) {
  wztest::TestClock clock;
  // The change waits for the requests owed: the answer to its own request
  // and a quiet while end the wait.
  const std::string singlePixel = bytes({3, 0}) + be16(0) + be16(0) + be16(1) + be16(1);
  auto steps = sessionThenDrop();
  steps.back() = S::await(singlePixel);
  const std::string pixel = bytes({0, 0, 0, 1}) + be16(0) + be16(0) + be16(1) + be16(1) +
                            be32(0) + std::string(2, '\x11');
  steps.push_back(S::send(pixel));
  steps.push_back(S::await(singlePixel));
  steps.push_back(S::send(pixel));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  auto record = rfbtest::recordForPort(server.port());
  ZSmartPtr<ZDictionary> oldValues;
  ZDictionary::dictionaryWithObjectForKey(oldValues, str("old"), str("k"));
  record->setAppSpecificSettings(oldValues);
  ASSERT_TRUE(session.create(record));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, false));
  ZSmartPtr<RFBServerSettings> copy;
  session.connection->settings(copy);
  auto* changed = zCast<RFBSettings>(copy.get());
  ASSERT_TRUE(changed);
  changed->setAppleDisplayType(str("apple.virtualDisplay"));
  changed->setActiveDisplayID(kFirstDisplay);
  ZSmartPtr<ZDictionary> appValues;
  ZDictionary::dictionaryWithObjectForKey(appValues, str("v"), str("k"));
  changed->setAppSpecificSettings(appValues);
  const bool autoSync = !changed->isClipboardAutoSyncEnabled();
  const bool sendClipboard = changed->appleKeyboardModeSendClipboard();
  changed->setClipboardAutoSyncEnabled(autoSync);
  ASSERT_EQ(session.connection->applyLiveSettings(changed), kZResultOK);
  ASSERT_TRUE(runClock(clock, session, 10, [&] { return watch->settingsChanged() == 1; }));
  ZSmartPtr<RFBServerSettings> now;
  session.connection->settings(now);
  ASSERT_TRUE(now);
  ZSmartPtr<ZDictionary> taken;
  now->appSpecificSettings(taken);
  EXPECT_TRUE(taken && ZObject::equalObjects(taken, appValues));
  auto* kept = zCast<RFBSettings>(now.get());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->isClipboardAutoSyncEnabled(), autoSync);
  EXPECT_EQ(kept->appleKeyboardModeSendClipboard(), sendClipboard);
  // Each clipboard value on its own.
  kept->setAppleKeyboardModeSendClipboard(!sendClipboard);
  ASSERT_EQ(session.connection->applyLiveSettings(kept), kZResultOK);
  ASSERT_TRUE(runClock(clock, session, 10, [&] { return watch->settingsChanged() == 2; }));
  session.connection->settings(now);
  kept = zCast<RFBSettings>(now.get());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->isClipboardAutoSyncEnabled(), autoSync);
  EXPECT_EQ(kept->appleKeyboardModeSendClipboard(), !sendClipboard);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  const std::string request = bytes({3, 1}) + be16(0) + be16(0) + be16(4) + be16(4);
  // Requests go on after the change.
  ASSERT_TRUE(runClock(clock, session, 10, [&] {
    const std::string got = server.received();
    const size_t marker = got.find(kMarker);
    return marker != std::string::npos && got.find(request, marker) != std::string::npos;
  }));
  for (const std::string& m : clientMessages(server.received()))
    EXPECT_TRUE(m.substr(0, 2) != "0d" && m.substr(0, 2) != "14" && m != "?") << m;
  EXPECT_TRUE(session.stop());
}

// A new pixel size asks for the whole picture in it, also when the picture
// is kept in the same local format (8 and 16 bits both in 16).
TEST(RFBConnectionTest, LivePixelSizeAsksForTheWholePicture) {
  wztest::TestClock clock;
  const std::string singlePixel = bytes({3, 0}) + be16(0) + be16(0) + be16(1) + be16(1);
  auto steps = sessionThenDrop();
  steps.back() = S::await(singlePixel);
  steps.push_back(S::send(bytes({0, 0, 0, 1}) + be16(0) + be16(0) + be16(1) + be16(1) +
                          be32(0) + std::string(2, '\x11')));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setPreferredBpp(8);
  }));
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(4) + be16(4);
  EXPECT_TRUE(runClock(clock, session, 10, [&] {
    auto all = clientMessages(server.received());
    auto format = std::find_if(all.begin(), all.end(), [](const std::string& m) {
      return m.substr(0, 10) == "0000000008";
    });
    return format != all.end() && std::find(format, all.end(), hexOf(fullRequest)) != all.end();
  }));
  EXPECT_TRUE(session.stop());
}

// A display chosen in a running session: until the display information
// that answers it the server's size is unknown, so no update is asked for;
// after it the whole picture is.
TEST(RFBConnectionTest, ChosenDisplayWaitsForItsDisplayInformation) {
  wztest::TestClock clock;
  const std::string allDisplays = bytes({13, 1, 0, 0}) + be32(0);
  ScriptedServer server(appleSession({
      S::await(allDisplays),
      S::await(kMarker),
      S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}})),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, true));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setActiveDisplayID(0xFFFFFFFF);
  }));
  ASSERT_TRUE(eventually([&] {
    return server.received().find(allDisplays) != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] { return watch->settingsChanged() == 1; }));
  ZSmartPtr<RFBSettings> record = currentRecord(session);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->activeDisplayID(), 0xFFFFFFFF);
  // Time for a stray request to go out, a lost answer's repeat too.
  ASSERT_TRUE(runClock(clock, session, 0.3));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(4) + be16(4);
  ASSERT_TRUE(eventually([&] {
    const std::string got = server.received();
    const size_t marker = got.find(kMarker);
    return marker != std::string::npos && got.find(fullRequest, marker) != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(expectNoRequestFromTo(server.received(), allDisplays));
  EXPECT_TRUE(session.stop());
}

// Server scaling switched off while the picture is scaled down asks the
// server for its whole size again. A scale of zero or less is ignored.
TEST(RFBConnectionTest, ScalingSwitchedOffAsksForTheWholeSize) {
  wztest::TestClock clock;
  const std::string half = bytes({8, 0}) + beDouble(0.5);
  const std::string whole = bytes({8, 0}) + beDouble(1.0);
  ScriptedServer server(appleSession({
      S::await(half),
      S::send(displayInfo(2, 2, 4, 4, {{kFirstDisplay, 4, 4}})),
      S::await(whole),
      S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}})),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, true));
  // No scale at all is no scale to send.
  ASSERT_EQ(session.connection->setServerScale(0, 0.0), kZResultOK);
  ASSERT_EQ(session.connection->setServerScale(0, -0.5), kZResultOK);
  ASSERT_EQ(session.connection->setServerScale(0, std::nan("")), kZResultOK);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
  // Time for a stray scale to go out.
  ASSERT_TRUE(runClock(clock, session, 0.2));
  for (const std::string& m : clientMessages(server.received())) EXPECT_NE(m.substr(0, 2), "08");
  ASSERT_EQ(session.connection->setServerScale(0, 0.5), kZResultOK);
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  ASSERT_TRUE(fb);
  ASSERT_TRUE(eventually([&] { return fb->size().width == 2; }));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setAppleServerScalingEnabled(false);
  }));
  EXPECT_TRUE(eventually([&] { return fb->size().width == 4 && fb->scale() == 1.0; }));
  EXPECT_TRUE(session.stop());
}

// While a server scale waits for the display information that answers it
// the server's size is unknown: a session that asks for each update asks
// for none until then, and for the whole picture of the new size after.
TEST(RFBConnectionTest, ServerScaleAsksForNothingUntilItsDisplayInformation) {
  wztest::TestClock clock;
  const std::string half = bytes({8, 0}) + beDouble(0.5);
  ScriptedServer server(appleSession({
      S::await(half),
      S::await(kMarker),
      S::send(displayInfo(2, 2, 4, 4, {{kFirstDisplay, 4, 4}})),
  }));
  Session session;
  auto record = appleRecord(server.port());
  record->setAppleAutoUpdateFramebuffer(false);
  ASSERT_TRUE(session.create(record));
  ASSERT_TRUE(running(session, server, false));
  ASSERT_EQ(session.connection->setServerScale(0, 0.5), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(half) != std::string::npos; }));
  // Time for stray requests to go out, a lost answer's repeat too.
  ASSERT_TRUE(runClock(clock, session, 0.3));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(2) + be16(2);
  ASSERT_TRUE(eventually([&] {
    return server.received().find(fullRequest) != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(expectNoRequestFromTo(server.received(), half));
  EXPECT_TRUE(session.stop());
}

// After a live change that stops the server's automatic updates the
// session gets its pictures again: it turns them back on, or asks for
// each update when they are off for good.
TEST(RFBConnectionTest, LiveAppleChangesKeepThePicturesComing) {
  wztest::TestClock clock;
  const std::string singlePixel = bytes({3, 0}) + be16(0) + be16(0) + be16(1) + be16(1);
  struct Case {
    const char* name;
    bool server10_4;
    std::function<void(RFBSettings*)> change;
    std::string sent;
    // The start of a message that follows it.
    std::string then;
  } cases[] = {
      {"automatic updates off", false,
       [](RFBSettings* s) { s->setAppleAutoUpdateFramebuffer(false); },
       bytes({9, 0, 0, 1}) + be32(0xFFFFFFFF) + be16(0) + be16(0) + be16(4) + be16(4),
       bytes({3, 1})},
      {"virtual display", false,
       [](RFBSettings* s) { s->setAppleDisplayType(str("apple.virtualDisplay")); },
       bytes({20, 0, 0, 4, 0, 0, 0, 0}), kAutoUpdateOn},
      {"scaling on Mac OS X 10.4", true,
       [](RFBSettings* s) {
         s->setAppleServerScalingEnabled(!s->isAppleServerScalingEnabled());
       },
       bytes({8, 0}) + beDouble(1.0), kAutoUpdateOn},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(appleSession({S::await(singlePixel), S::send(rawUpdate32(1, 1))}));
    Session session;
    auto record = appleRecord(server.port());
    record->setAppleServer10_4(c.server10_4);
    ASSERT_TRUE(session.create(record));
    ASSERT_TRUE(running(session, server, true));
    const size_t before = clientMessages(server.received()).size();
    ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
      c.change(changed);
    }));
    EXPECT_TRUE(runClock(clock, session, 10, [&] {
      auto all = clientMessages(server.received());
      if (all.size() <= before) return false;
      auto sent = std::find(all.begin() + before, all.end(), hexOf(c.sent));
      return sent != all.end() && std::any_of(sent + 1, all.end(), [&](const std::string& m) {
        return m.substr(0, 2 * c.then.size()) == hexOf(c.then);
      });
    })) << ::testing::PrintToString(clientMessages(server.received()));
    EXPECT_TRUE(session.stop());
  }
}

// A paused session turns the Apple server's automatic updates off (no
// picture flows while nobody reads it) and on again when it resumes.
TEST(RFBConnectionTest, PauseTurnsAutomaticUpdatesOff) {
  ScriptedServer server(appleSession());
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, true));
  session.connection->pause();
  ASSERT_TRUE(eventually([&] {
    return session.connection->state() == RFBConnectionState::paused;
  }));
  const std::string off = bytes({9, 0, 0, 1}) + be32(0xFFFFFFFF) + std::string(8, '\0');
  ASSERT_TRUE(eventually([&] { return server.received().find(off) != std::string::npos; }));
  ASSERT_EQ(session.connection->resume(), kZResultOK);
  // Back on, after the full picture asked for on resuming.
  ASSERT_TRUE(eventually([&] {
    auto all = clientMessages(server.received());
    return std::count(all.begin(), all.end(), hexOf(kAutoUpdateOn)) == 2;
  }));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
  EXPECT_EQ(messagesAfterStart(server.received()),
            (std::vector<std::string>{hexOf(off), hexOf(kMarker)}));
  EXPECT_TRUE(session.stop());
}

// A server scale is sent once, waits for the display information that
// answers it (the framebuffer then takes the new size), and a scale close
// to 1 is sent as 1; switching scaling off asks for the server's own size
// and takes no new scale. Cursors follow the scale: halved at twice the
// resolution, the arrow on a shrunk picture.
TEST(RFBConnectionTest, ServerScaleWaitsForItsDisplayInformation) {
  const std::string half = bytes({8, 0}) + beDouble(0.5);
  const std::string whole = bytes({8, 0}) + beDouble(1.0);
  ScriptedServer server(appleSession({
      S::await(half),
      S::send(displayInfo(2, 2, 4, 4, {{kFirstDisplay, 4, 4}}) +
              cursorUpdate(4, 4, 2, 2, 0xFF0000FF)),
      S::await(whole),
      S::send(displayInfo(8, 8, 4, 4, {{kFirstDisplay, 4, 4}}) +
              cursorUpdate(4, 4, 2, 2, 0xFF00FF00)),
      S::await(whole),
      S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}})),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, true));

  ASSERT_EQ(session.connection->setServerScale(0, 0.5), kZResultOK);
  ASSERT_TRUE(eventually([&] { return watch->cursors().size() >= 1; }));
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->size().width, 2);
  EXPECT_DOUBLE_EQ(fb->scale(), 0.5);
  ZSmartPtr<ZBitmapGeneric> arrow;
  int64_t arrowX = 0, arrowY = 0;
  RFBDecoderAppleCursor(kZBitmapFormatBGRA32).predefinedCursor(0, arrow, arrowX, arrowY);
  const auto shrunk = watch->cursors().back();
  EXPECT_EQ(shrunk.image->size().width, arrow->size().width);
  EXPECT_EQ(shrunk.image->size().height, arrow->size().height);
  EXPECT_EQ(std::make_pair(shrunk.hotX, shrunk.hotY), std::make_pair(arrowX, arrowY));

  // Answered: the full picture of the new size is asked for.
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(2) + be16(2);
  EXPECT_TRUE(eventually([&] {
    return server.received().find(fullRequest) != std::string::npos;
  }));

  ASSERT_EQ(session.connection->setServerScale(0, 0.96), kZResultOK);
  ASSERT_TRUE(eventually([&] { return watch->cursors().size() >= 2; }));
  const auto doubled = watch->cursors().back();
  EXPECT_EQ(doubled.image->size().width, 2);
  EXPECT_EQ(doubled.image->size().height, 2);
  EXPECT_EQ(std::make_pair(doubled.hotX, doubled.hotY), std::make_pair(int64_t{1}, int64_t{1}));

  // Scaling switched off: the server is asked for its own size again.
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setAppleServerScalingEnabled(false);
  }));
  EXPECT_TRUE(eventually([&] { return fb->size().width == 4 && fb->scale() == 1.0; }));
  // Disabled scaling takes no new scale.
  ASSERT_EQ(session.connection->setServerScale(0, 0.5), kZResultOK);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
  auto messages = clientMessages(server.received());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), hexOf(half)), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), hexOf(whole)), 2);
  EXPECT_TRUE(session.stop());
}

// Pointer positions are points of the server's screen: on a picture the
// server scales down they still reach its whole screen, and are clamped
// to that screen's edges; a position the server reports is a point of the
// picture.
TEST(RFBConnectionTest, PointerReachesTheWholeScaledScreen) {
  const std::string half = bytes({8, 0}) + beDouble(0.5);
  ScriptedServer server(appleSession({
      S::await(half),
      // With a pointer position on the scaled picture.
      S::send(displayInfo(2, 2, 4, 4, {{kFirstDisplay, 4, 4}}) + bytes({0, 0, 0, 1}) + be16(1) +
              be16(1) + be16(0) + be16(0) + be32(1100)),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, true));
  ASSERT_EQ(session.connection->setServerScale(0, 0.5), kZResultOK);
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  ASSERT_TRUE(fb);
  ASSERT_TRUE(eventually([&] { return fb->size().width == 2; }));
  const auto pointer = [&] {
    int64_t x = 0, y = 0;
    session.connection->pointerPosition(x, y);
    return std::make_pair(x, y);
  };
  EXPECT_TRUE(eventually([&] { return pointer() == std::make_pair(int64_t{2}, int64_t{2}); }));
  struct Case {
    int64_t x, y;
    uint16_t sentX, sentY;
  } cases[] = {{3, 3, 3, 3}, {2, 1, 2, 1}, {9, -1, 3, 0}, {-7, 70000, 0, 3}};
  // Pointer events among the update requests the session sends meanwhile.
  const auto pointerEvents = [&] {
    std::vector<std::string> out;
    for (const std::string& m : clientMessages(server.received()))
      if (m.substr(0, 2) == "05") out.push_back(m);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const size_t before = pointerEvents().size();
    ASSERT_EQ(session.connection->sendPointerEvent(0, c.x, c.y, true), kZResultOK);
    ASSERT_TRUE(eventually([&] { return pointerEvents().size() > before; }));
    EXPECT_EQ(pointerEvents().back(), hexOf(bytes({5, 0}) + be16(c.sentX) + be16(c.sentY)));
  }
  EXPECT_TRUE(session.stop());
}

// The display the user chose is kept: a server that reports another one
// is told the chosen one again while it still has it; a choice the server
// no longer has gives way to the server's, and the controller hears of it.
TEST(RFBConnectionTest, DisplayInformationKeepsTheChosenDisplay) {
  ScriptedServer server(appleSession({
      S::await(kMarker),
      S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}, {0x5678, 4, 4}})),
      S::await(kMarker),
      S::send(displayInfo(4, 4, 4, 4, {{0x9999, 4, 4}})),
      // A placeholder size, not a screen: ignored; the cursor after it
      // tells the test it was read.
      S::await(kMarker),
      S::send(displayInfo(8, 8, 5001, 5005, {{0x9999, 4, 4}}) +
              cursorUpdate(2, 2, 0, 0, 0xFF0000FF)),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, true));
  EXPECT_EQ(watch->settingsChanged(), 0) << "the set-up's display information is no change";

  const std::string chosen = bytes({13, 0, 0, 0}) + be32(kFirstDisplay);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.received().find(chosen) != std::string::npos; }));
  EXPECT_EQ(watch->settingsChanged(), 1) << "the display list changed";

  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return watch->settingsChanged() == 2; }));
  ZSmartPtr<RFBSettings> record = currentRecord(session);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->activeDisplayID(), 0x9999);
  ZSmartPtr<ZArray> list;
  record->displayList(list);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), 2u) << "all displays and the one display";
  auto messages = clientMessages(server.received());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), hexOf(chosen)), 1);

  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return !watch->cursors().empty(); }));
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->size().width, 4);
  EXPECT_EQ(fb->size().height, 4);
  EXPECT_TRUE(session.stop());
}

// "All displays" is a choice the server's list never holds: a server that
// reports one display is told all of them again, and the choice stays.
TEST(RFBConnectionTest, AllDisplaysChoiceIsKeptAgainstTheServersDisplay) {
  ScriptedServer server(appleSession());
  auto record = appleRecord(server.port());
  record->setActiveDisplayID(0xFFFFFFFF);
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_TRUE(running(session, server, true));
  const std::string all = bytes({13, 1, 0, 0}) + be32(0);
  EXPECT_TRUE(eventually([&] { return server.received().find(all) != std::string::npos; }));
  ZSmartPtr<RFBSettings> settings = currentRecord(session);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->activeDisplayID(), 0xFFFFFFFF);
  EXPECT_TRUE(session.stop());
}

// Display information that repeats the size in force is no resize: the
// controller hears of none.
TEST(RFBConnectionTest, RepeatedDisplayInformationIsNoResize) {
  ScriptedServer server(appleSession({
      S::await(kMarker),
      S::send(displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}) +
              cursorUpdate(2, 2, 0, 0, 0xFF0000FF)),
  }));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, true));
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  // The cursor comes after the display information: once seen, that was read.
  ASSERT_TRUE(eventually([&] { return !watch->cursors().empty(); }));
  EXPECT_TRUE(session.observer->events().resized.empty());
  EXPECT_TRUE(session.stop());
}

// A new desktop size resizes the framebuffer and asks for its whole
// picture; the controller hears of it once the first picture was shown
// (a size that comes before it is the first picture's), and the first
// picture is reported once.
TEST(RFBConnectionTest, DesktopSizeResizesTheFramebufferAndTellsTheController) {
  const auto desktopSize = [](int w, int h) {
    return bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, w, 0, h}) + be32(static_cast<uint32_t>(-223));
  };
  const auto update = [](int w, int h) {
    return bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, w, 0, h}) + be32(0) +
           std::string(static_cast<size_t>(w * h * 2), '\x11');
  };
  // From the 4x4 of ServerInit to a first size, with its pictures, then to
  // the last: a change of one side alone counts as much as of both, and a
  // size told again changes nothing.
  struct Case {
    int w, h, lastW, lastH;
  } cases[] = {{8, 8, 4, 4}, {8, 8, 4, 8}, {8, 8, 8, 4}, {8, 4, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " then " +
                 std::to_string(c.lastW) + "x" + std::to_string(c.lastH));
    auto steps = offering({1});
    steps.push_back(S::read(1));
    steps.push_back(S::send(be32(0)));
    steps.push_back(S::read(1));
    steps.push_back(S::send(serverInit()));
    steps.push_back(S::read(4));
    steps.push_back(S::send(desktopSize(c.w, c.h) + update(c.w, c.h) + update(c.w, c.h) +
                            desktopSize(c.w, c.h) + desktopSize(c.lastW, c.lastH)));
    steps.push_back(S::hold());
    ScriptedServer server(steps);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return !e.resized.empty() || !e.finished.empty();
    }));
    const Events events = session.observer->events();
    EXPECT_EQ(events.resized, (std::vector<std::pair<int64_t, int64_t>>{{c.lastW, c.lastH}}));
    EXPECT_EQ(events.fetched, 1);
    ZSmartPtr<RFBFramebuffer> fb;
    session.connection->framebuffer(fb);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->size().width, c.lastW);
    EXPECT_EQ(fb->size().height, c.lastH);
    const HVDesktopRect visible = session.renderer->visibleRect();
    EXPECT_EQ(visible.width, c.lastW);
    EXPECT_EQ(visible.height, c.lastH);
    const std::string fullRequest =
        bytes({3, 0}) + be16(0) + be16(0) + be16(c.lastW) + be16(c.lastH);
    const std::string lastUpdate = bytes({3, 0}) + be16(0) + be16(0) + be16(c.w) + be16(c.h);
    EXPECT_TRUE(eventually([&] {
      const std::string got = server.received();
      const size_t last = got.rfind(lastUpdate);
      return last != std::string::npos && got.find(fullRequest, last) != std::string::npos;
    }));
    EXPECT_TRUE(session.stop());
  }
}

// A controller that takes in the login result on a busy main thread: it
// notes the result and has not answered yet.
class SlowController : public ZObject {
 public:
  void onAuthentication(HVRemoteConnection*, int32_t) { ++logins; }
  std::atomic<int> logins{0};
};

// The controller opens the session's windows when it hears that the login
// succeeded, which may keep the main thread busy for seconds: the session
// fetches its first picture meanwhile instead of waiting for the answer.
TEST(RFBConnectionTest, TheFirstPictureIsFetchedWhileTheControllerTakesInTheLogin) {
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  // In place of the observer's prompt answer, one that does not come.
  session.connection->authenticationList().removeFromSelectorList(session.observer.get());
  ZSmartPtr<SlowController> controller(new SlowController());
  session.connection->authenticationList().add(
      newSelector(controller.get(), &SlowController::onAuthentication));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(
      [](const Events& e) { return e.fetched > 0 || !e.finished.empty(); }))
      << "the first picture waited for the controller";
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_EQ(controller->logins.load(), 1);
  EXPECT_TRUE(session.stop());
}

// A renderer that, whenever the session calls into it, asks the session
// for its state from another thread, as the main thread does from inside a
// frame while it holds the scene's lock; it notes the calls made while the
// session's lock stayed held. The asking thread is left to finish on its
// own: with the lock held it only can once the call returned.
class ProbingRenderer : public HVHeadlessRenderer {
 public:
  void addLayer(HVPLayer* layer) override {
    probe("addLayer");
    HVHeadlessRenderer::addLayer(layer);
  }
  HVDesktopRect visibleRect() override {
    probe("visibleRect");
    return HVHeadlessRenderer::visibleRect();
  }
  void setVisibleRect(const HVDesktopRect& rect) override {
    probe("setVisibleRect");
    HVHeadlessRenderer::setVisibleRect(rect);
  }
  std::vector<std::string> probed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probed;
  }
  std::vector<std::string> heldLock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldLock;
  }

  RFBConnection* connection = nullptr;

 private:
  void probe(const std::string& call) {
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    std::thread([c = ZSmartPtr<RFBConnection>(connection), answered] {
      (void)c->state();
      answered->set_value();
    }).detach();
    const bool free = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_probed.begin(), m_probed.end(), call) == m_probed.end())
      m_probed.push_back(call);
    if (!free) m_heldLock.push_back(call);
  }

  std::mutex m_mutex;
  std::vector<std::string> m_probed;
  std::vector<std::string> m_heldLock;
};

// The session hands its layer to the renderer and tells it each new
// screen size without holding its own lock: the main thread holds the
// scene's lock while it asks the session something, so a session waiting
// for the scene with its lock held never gets it.
TEST(RFBConnectionTest, TheRendererIsToldWithoutTheSessionsLockHeld) {
  auto steps = sessionThenHold();
  steps.back() = S::send(bytes({0, 0, 0, 1, 0, 0, 0, 0}) + be16(8) + be16(6) +
                         be32(static_cast<uint32_t>(-223)));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ZSmartPtr<ProbingRenderer> renderer(new ProbingRenderer());
  session.renderer = renderer.get();
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  renderer->connection = session.connection.get();
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return !e.resized.empty() || !e.finished.empty();
  }));
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_EQ(renderer->probed(),
            (std::vector<std::string>{"visibleRect", "setVisibleRect", "addLayer"}));
  EXPECT_EQ(renderer->heldLock(), std::vector<std::string>{});
  EXPECT_TRUE(session.stop());
}

// The session's socket sends without Nagle's wait: the set-up's messages
// and a key's release would otherwise wait for the server's delayed
// acknowledgement. The socket is the process's one connected to the server.
TEST(RFBConnectionTest, SessionSocketSendsWithoutDelay) {
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  std::vector<int> noDelay;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != server.port())
      continue;
    int value = -1;
    length = sizeof value;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    noDelay.push_back(value);
  }
  EXPECT_EQ(noDelay, std::vector<int>{1});
  EXPECT_TRUE(session.stop());
}

// A size the session cannot show ends it with the code, as a malformed
// rectangle does: an empty desktop (refused as in ServerInit) or one the
// framebuffer refuses to take, which the server would go on drawing into.
TEST(RFBConnectionTest, DesktopSizeTheFramebufferCannotTakeEndsTheSession) {
  struct Case {
    int w, h;
    ZResult expected;
  } cases[] = {
      {0, 0, kZResultRFBInvalidData},
      {0, 4, kZResultRFBInvalidData},
      {65535, 65535, kZResultFBInvalidMessageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto steps = sessionThenHold();
    steps.back() = S::send(bytes({0, 0, 0, 1, 0, 0, 0, 0}) + be16(c.w) + be16(c.h) +
                           be32(static_cast<uint32_t>(-223)));
    steps.push_back(S::hold());
    ScriptedServer server(steps);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::finished, 10));
    const Events events = session.observer->events();
    EXPECT_EQ(events.finished, std::vector<int32_t>{c.expected});
    EXPECT_EQ(events.fetched, 1);
    EXPECT_TRUE(events.resized.empty());
    ZSmartPtr<RFBFramebuffer> fb;
    session.connection->framebuffer(fb);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->size().width, 4);
    EXPECT_EQ(fb->size().height, 4);
    EXPECT_TRUE(session.stop());
  }
}

// How often the bytes stand in what the server has received so far.
size_t timesReceived(ScriptedServer& server, const std::string& message) {
  const std::string got = server.received();
  size_t count = 0;
  for (size_t at = got.find(message); at != std::string::npos; at = got.find(message, at + 1))
    ++count;
  return count;
}

// A first request the server leaves unanswered is asked again, for the
// whole picture still: an incremental one could bring nothing.
TEST(RFBConnectionTest, UnansweredFirstRequestIsRepeatedWhole) {
  wztest::TestClock clock;
  const std::string fullRequest = bytes({3, 0}) + be16(0) + be16(0) + be16(4) + be16(4);
  auto steps = sessionThenDrop();
  steps.pop_back();  // the drop
  steps.pop_back();  // the first picture
  steps.push_back(S::await(fullRequest));
  steps.push_back(S::await(fullRequest));
  steps.push_back(S::send(fullUpdate()));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  const auto fullRequests = [&] { return timesReceived(server, fullRequest); };
  ASSERT_TRUE(eventually([&] { return fullRequests() == 1; }));
  // Not asked again while the answer may still come.
  ASSERT_TRUE(runClock(clock, session, 0.15));
  EXPECT_EQ(fullRequests(), 1u);
  ASSERT_TRUE(runClock(clock, session, 10, [&] { return session.observer->events().fetched > 0; }));
  EXPECT_EQ(fullRequests(), 2u);
  EXPECT_TRUE(session.stop());
}

// A server with nothing to send is asked again now and then, not at every
// turn of the loop that waits for it.
TEST(RFBConnectionTest, QuietServerIsNotFloodedWithRequests) {
  wztest::TestClock clock;
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  const std::string request = bytes({3, 1}) + be16(0) + be16(0) + be16(4) + be16(4);
  const auto requests = [&] { return timesReceived(server, request); };
  const size_t before = requests();
  // A second in twenty steps, the loop going round at least twice in each.
  ASSERT_TRUE(runClock(clock, session, 1.0));
  // One every 0.2 s at most, and asked again all the same; at every turn
  // of the loop it would be forty.
  EXPECT_LE(requests() - before, 6u);
  EXPECT_TRUE(eventually([&] { return requests() - before >= 4; }));
  EXPECT_TRUE(session.stop());
}

// The loop's passes so far: its turns of the connection report.
int loopPasses(Session& session) {
  ZSmartPtr<HVConnInfoGS> report;
  session.connection->connectionReport(report);
  auto* reporter = zCast<RecordingReporter>(report.get());
  return reporter ? reporter->updates() : -1;
}

// A quiet server's session sleeps until it is time to ask again: a pass
// or two of the loop for each request (the one whose wait ends when the
// request is given up, the one that asks again), not a pass every few
// milliseconds; and the requests still go out, none sooner than 0.2 s
// after the one before.
TEST(RFBConnectionTest, QuietSessionSleepsUntilItAsksAgain) {
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  const std::string request = bytes({3, 1}) + be16(0) + be16(0) + be16(4) + be16(4);
  const auto requests = [&] { return timesReceived(server, request); };
  ASSERT_TRUE(eventually([&] { return requests() >= 1; }));
  const size_t first = requests();
  const int passesBefore = loopPasses(session);
  ASSERT_GE(passesBefore, 0);
  const auto start = Clock::now();
  ASSERT_TRUE(eventually([&] { return requests() >= first + 4; }));
  const double seconds = secondsBetween(start, Clock::now());
  const int passes = loopPasses(session) - passesBefore;
  const size_t made = requests() - first;
  EXPECT_GE(seconds, 3 * 0.2);
  // One pass more for a request on its way as the counts were taken.
  EXPECT_LE(passes, static_cast<int>(2 * (made + 1)))
      << made << " requests in " << seconds << " s";
  EXPECT_TRUE(session.stop());
}

// Counts the clipboards the session reports sent.
class ClipboardSentCounter : public ZObject {
 public:
  void attach(RFBConnection* connection) {
    zCast<MHVClipboardOperations>(connection->object())
        ->dataSentList()
        .add(newSelector(this, &ClipboardSentCounter::onSent));
  }
  size_t count() { return m_count; }

 private:
  void onSent(MHVClipboardOperations*, int32_t) { ++m_count; }
  std::atomic<size_t> m_count{0};
};

// Work handed to the loop while it sleeps is done at once, not when the
// loop next wakes by itself. An Apple server that updates by itself gives
// the loop nothing to do by time for a second, and each piece of work is
// handed over when the last one is done, as the loop starts such a wait:
// left to itself the loop would take a second for each.
TEST(RFBConnectionTest, WorkHandedToTheSleepingLoopIsDoneAtOnce) {
  const std::string autoUpdateOff = bytes({9, 0, 0, 1}) + be32(0xFFFFFFFF) + std::string(8, '\0');
  const auto countOf = [](const std::string& received, const std::string& start) {
    auto all = clientMessages(received);
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& m) {
      return m.compare(0, 2 * start.size(), hexOf(start)) == 0;
    }));
  };
  ZSmartPtr<ClipboardSentCounter> clipboards = new ClipboardSentCounter;
  struct Case {
    const char* name;
    uint32_t options;
    // Hands over the i-th piece of work.
    std::function<void(Session&, int)> handOver;
    // How many pieces are done, from what the server received.
    std::function<size_t(const std::string&)> done;
    // Afterwards, before the next piece (none: nothing).
    std::function<void(Session&, ScriptedServer&)> after;
  } cases[] = {
      {"settings", 0,
       [](Session& s, int i) {
         applyLiveChange(s, [&](RFBSettings* changed) {
           changed->setAppleDisplayType(
               str(i % 2 ? "apple.hardwareDisplay" : "apple.virtualDisplay"));
         });
       },
       [&](const std::string& got) { return countOf(got, bytes({20})); }, nullptr},
      {"server scale", 0,
       [](Session& s, int i) {
         ASSERT_EQ(s.connection->setServerScale(0, i % 2 ? 0.75 : 0.5), kZResultOK);
       },
       [&](const std::string& got) { return countOf(got, bytes({8, 0})); }, nullptr},
      {"clipboard", kHVOptionClipboard,
       [](Session& s, int i) {
         auto* operations = zCast<MHVClipboardOperations>(s.connection->object());
         ZSmartPtr<HVClipboard> copy;
         operations->createClipboard(copy);
         ASSERT_TRUE(copy);
         copy->setText(str("copy " + std::to_string(i)));
         ASSERT_EQ(operations->sendData(copy), kZResultOK);
       },
       [&](const std::string&) { return clipboards->count(); }, nullptr},
      {"pause", 0, [](Session& s, int) { s.connection->pause(); },
       [&](const std::string& got) { return countOf(got, autoUpdateOff); },
       // Running again, with the automatic updates that the next pause
       // turns off.
       [&](Session& s, ScriptedServer& server) {
         const size_t on = countOf(server.received(), kAutoUpdateOn);
         ASSERT_EQ(s.connection->resume(), kZResultOK);
         ASSERT_TRUE(eventually([&] { return countOf(server.received(), kAutoUpdateOn) > on; }));
       }},
  };
  constexpr int kRounds = 3;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(appleSession());
    Session session;
    auto record = appleRecord(server.port());
    record->setAppleServerScalingEnabled(true);
    ASSERT_TRUE(session.create(record, c.options));
    clipboards->attach(session.connection);
    ASSERT_TRUE(running(session, server, true));
    double waited = 0;
    for (int i = 0; i < kRounds; ++i) {
      const size_t before = c.done(server.received());
      const auto start = Clock::now();
      ASSERT_NO_FATAL_FAILURE(c.handOver(session, i));
      ASSERT_TRUE(eventually([&] { return c.done(server.received()) > before; }))
          << ::testing::PrintToString(clientMessages(server.received()));
      waited += secondsBetween(start, Clock::now());
      if (c.after) ASSERT_NO_FATAL_FAILURE(c.after(session, server));
    }
    EXPECT_LT(waited, kRounds * 0.5);
    EXPECT_TRUE(session.stop());
  }
}

// Each cursor the controller gets is its own bitmap: the reader draws the
// next cursor into the one it reported.
TEST(RFBConnectionTest, CursorImagesStayAsTheyCame) {
  // The cursor in the client's default 16-bit format: 2 bytes a pixel.
  auto cursor16 = [](uint16_t pixel) {
    std::string out = bytes({0, 0, 0, 1}) + be16(1) + be16(1) + be16(2) + be16(2) +
                      be32(static_cast<uint32_t>(-239));
    for (int i = 0; i < 4; ++i) out += be16(pixel);
    return out + std::string(2, '\xC0');
  };
  auto steps = sessionThenDrop();
  steps.pop_back();
  steps.push_back(S::send(cursor16(0xF800) + cursor16(0x07E0)));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  // Until the server sends one, the cursor is the arrow.
  ZSmartPtr<ZObject> current;
  session.connection->cursorImage(current);
  auto* arrow = zCast<ZBitmap>(current.get());
  ASSERT_TRUE(arrow);
  EXPECT_GT(arrow->size().width, 2);
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, false));
  ASSERT_TRUE(eventually([&] { return watch->cursors().size() == 2; }));
  auto cursors = watch->cursors();
  ASSERT_TRUE(cursors[0].image && cursors[1].image);
  EXPECT_NE(cursors[0].image.get(), cursors[1].image.get());
  const ZBitmap* first = cursors[0].image;
  ASSERT_EQ(static_cast<size_t>(first->byteSize()), cursors[0].pixels.size());
  EXPECT_TRUE(std::equal(cursors[0].pixels.begin(), cursors[0].pixels.end(), first->pixels()));
  EXPECT_NE(cursors[0].pixels, cursors[1].pixels);
  EXPECT_EQ(std::make_pair(cursors[1].hotX, cursors[1].hotY),
            std::make_pair(int64_t{1}, int64_t{1}));
  session.connection->cursorImage(current);
  EXPECT_EQ(current.get(), static_cast<ZObject*>(cursors[1].image.get()));
  EXPECT_TRUE(session.stop());
}

// A server that stalls inside a message past the read time-out leaves the
// stream in the middle of it: the session fails instead of reading the
// rest as new messages (here sixteen Bells).
TEST(RFBConnectionTest, ReadTimeOutInsideAMessageEndsTheSession) {
  auto steps = sessionThenDrop();
  steps.pop_back();
  steps.push_back(S::send(fullUpdate().substr(0, 16 + 16)));
  steps.push_back(S::linger(600));
  steps.push_back(S::send(std::string(16, '\x02')));
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  session.connection->setReadTimeoutForTesting(0.2);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return !e.finished.empty(); }));
  EXPECT_LT(session.observer->events().finished[0], 0);
  EXPECT_TRUE(session.stop());
}

// A server that answers each update request on its own, a while after it
// came and in the pixel format in force when it came (as a server does
// whose encoder works behind its reader): a picture fills the 4x4 screen
// with raw pixels.
class DelayedAnswerServer {
 public:
  // How the screen changes size when a single pixel is asked for.
  enum class Resize { none, square, widthOnly };
  // resize: a request for a single pixel is met at once by a DesktopSize
  // update of its own (the screen changed size just then, as QEMU tells
  // it), its answer still coming after the delay.
  // holdIncremental: incremental requests are kept unanswered, as a server
  // whose screen does not change keeps them.
  explicit DelayedAnswerServer(double delay, Resize resize = Resize::none,
                               bool holdIncremental = false)
      : m_delay(delay), m_resize(resize), m_holdIncremental(holdIncremental) {
    m_server.start([this](int fd) { serve(fd); });
  }
  ~DelayedAnswerServer() { m_server.stop(); }
  int64_t port() const { return m_server.port(); }
  std::vector<int> formatsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_formats;
  }
  // For each SetPixelFormat, the answers still due when it came.
  std::vector<size_t> answersDueAtFormats() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answersDue;
  }
  double delay() const { return m_delay; }
  // Requests taken and not answered yet.
  size_t answersOwed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answersOwed;
  }
  // Full (not incremental) requests for the single pixel at the origin.
  int singlePixelRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_singlePixelRequests;
  }

 private:
  struct Answer {
    uint64_t due;  // monotonic microseconds: the test's clock when it has one
    int bpp;
  };
  void serve(int fd) {
    std::string in;
    auto take = [&](size_t n) { return m_server.readCount(fd, n, &in); };
    if (!rfbtest::LoopbackServer::sendAll(fd, kVersion) ||
        !take(12) || !rfbtest::LoopbackServer::sendAll(fd, bytes({1, 1})) || !take(1) ||
        !rfbtest::LoopbackServer::sendAll(fd, be32(0)) || !take(1) ||
        !rfbtest::LoopbackServer::sendAll(fd, serverInit()))
      return;
    in.clear();
    int bpp = 32;
    int width = 4;
    int height = 4;
    std::vector<Answer> answers;
    while (!m_server.stopping()) {
      // Messages whole in the buffer.
      for (;;) {
        if (in.empty()) break;
        const auto type = static_cast<uint8_t>(in[0]);
        size_t need = type == 0 ? 20 : type == 2 ? 4 : type == 3 ? 10 : type == 4 ? 8
                    : type == 5 ? 6 : type == 6 ? 8 : 0;
        if (need == 0) return;  // not expected here
        if (in.size() < need) break;
        const auto* b = reinterpret_cast<const uint8_t*>(in.data());
        if (type == 2) need += 4u * (uint32_t{b[2]} << 8 | b[3]);
        if (type == 6) need += uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | b[6] << 8 | b[7];
        if (in.size() < need) break;
        if (type == 0) {
          bpp = b[4];
          std::lock_guard<std::mutex> lock(m_mutex);
          m_formats.push_back(bpp);
          m_answersDue.push_back(answers.size());
        }
        const bool singlePixel = type == 3 && b[1] == 0 && b[2] == 0 && b[3] == 0 &&
                                 b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 1 &&
                                 b[8] == 0 && b[9] == 1;
        if (singlePixel) {
          std::lock_guard<std::mutex> lock(m_mutex);
          ++m_singlePixelRequests;
        }
        if (singlePixel && m_resize != Resize::none) {
          width = width == 4 ? 8 : 4;
          if (m_resize == Resize::square) height = width;
          const std::string resize = bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, width, 0, height}) +
                                     be32(static_cast<uint32_t>(-223));
          if (!rfbtest::LoopbackServer::sendAll(fd, resize)) return;
        }
        if (type == 3 && !(m_holdIncremental && b[1] != 0)) {
          answers.push_back(
              {monotonicMicroseconds() + static_cast<uint64_t>(m_delay * 1e6), bpp});
          std::lock_guard<std::mutex> lock(m_mutex);
          m_answersOwed = answers.size();
        }
        in.erase(0, need);
      }
      while (!answers.empty() && answers.front().due <= monotonicMicroseconds()) {
        const int size = answers.front().bpp / 8;
        answers.erase(answers.begin());
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_answersOwed = answers.size();
        }
        const std::string update = bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 4}) + be32(0) +
                                   std::string(static_cast<size_t>(4 * 4 * size), '\x11');
        if (!rfbtest::LoopbackServer::sendAll(fd, update)) return;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  double m_delay;
  Resize m_resize;
  bool m_holdIncremental;
  std::mutex m_mutex;
  std::vector<int> m_formats;
  std::vector<size_t> m_answersDue;
  int m_singlePixelRequests = 0;
  size_t m_answersOwed = 0;
  rfbtest::LoopbackServer m_server;
};

// Starts the session and moves the clock on until its first picture, which
// the server sends its delay after the request.
void startAndFetch(wztest::TestClock& clock, Session& session, DelayedAnswerServer& server) {
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(eventually([&] { return server.answersOwed() > 0; }));
  clock.advance(server.delay());
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return e.fetched > 0 || !e.finished.empty();
  }));
  ASSERT_TRUE(session.observer->events().finished.empty());
}

// A live change of the pixel size waits until the server owes no update
// in the old one, also when it answers each request late and on its own:
// otherwise an old update is read in the new format and ends the session.
// A DesktopSize update the server sends of its own answers no request: the
// updates still owed come after it, also when only the width changed.
class RFBConnectionLivePixelSizeTest
    : public ::testing::TestWithParam<DelayedAnswerServer::Resize> {};

TEST_P(RFBConnectionLivePixelSizeTest, WaitsForEveryUpdateOwed) {
  wztest::TestClock clock;
  DelayedAnswerServer server(0.3, GetParam());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_NO_FATAL_FAILURE(startAndFetch(clock, session, server));
  for (int bpp : {32, 16, 32}) {
    SCOPED_TRACE(bpp);
    const int probes = server.singlePixelRequests();
    ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
      changed->setPreferredBpp(bpp);
    }));
    ASSERT_TRUE(runClock(clock, session, 10, [&] {
      auto formats = server.formatsSet();
      return !formats.empty() && formats.back() == bpp;
    }));
    // The wait asked for a single pixel, not for a whole picture more.
    EXPECT_GT(server.singlePixelRequests(), probes);
    // Updates owed in the old size would arrive by now.
    ASSERT_TRUE(runClock(clock, session, 0.5));
    ASSERT_TRUE(session.observer->events().finished.empty());
    // The picture is kept in the new size too.
    ZSmartPtr<RFBFramebuffer> fb;
    session.connection->framebuffer(fb);
    ASSERT_TRUE(fb);
    EXPECT_EQ(zBitmapBytesPerPixel(fb->internalFormat()), bpp / 8);
  }
  EXPECT_TRUE(session.stop());
}

INSTANTIATE_TEST_SUITE_P(Resize, RFBConnectionLivePixelSizeTest,
                         ::testing::Values(DelayedAnswerServer::Resize::none,
                                           DelayedAnswerServer::Resize::square,
                                           DelayedAnswerServer::Resize::widthOnly),
                         [](const ::testing::TestParamInfo<DelayedAnswerServer::Resize>& info) {
                           switch (info.param) {
                             case DelayedAnswerServer::Resize::square: return "WithAResize";
                             case DelayedAnswerServer::Resize::widthOnly:
                               return "WithAWidthOnlyResize";
                             default: return "Plain";
                           }
                         });

// A DesktopSize update the server sends of its own is no answer: when the
// answers owed come later than a quiet while after it, the new format
// still waits for them.
TEST(RFBConnectionTest, LivePixelSizeWaitsPastAResizeOfItsOwn) {
  wztest::TestClock clock;
  DelayedAnswerServer server(0.6, DelayedAnswerServer::Resize::square);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_NO_FATAL_FAILURE(startAndFetch(clock, session, server));
  const size_t formats = server.formatsSet().size();
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [](RFBSettings* changed) {
    changed->setPreferredBpp(32);
  }));
  ASSERT_TRUE(runClock(clock, session, 10, [&] { return server.formatsSet().size() > formats; }));
  EXPECT_EQ(server.formatsSet().back(), 32);
  EXPECT_EQ(server.answersDueAtFormats().back(), 0u);
  ASSERT_TRUE(runClock(clock, session, 1.0));
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// A server that keeps its incremental requests and answers the single
// pixel asked for late: a quiet while with no answer yet ends no wait, the
// new format goes only once that answer came.
TEST(RFBConnectionTest, LivePixelSizeWaitsForTheFirstAnswer) {
  wztest::TestClock clock;
  DelayedAnswerServer server(0.6, DelayedAnswerServer::Resize::none, true);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_NO_FATAL_FAILURE(startAndFetch(clock, session, server));
  ASSERT_TRUE(eventually([&] { return !server.formatsSet().empty(); }));
  // The whole picture was asked for again while it was owed: those answers
  // have all come by now, and only incremental requests wait.
  ASSERT_TRUE(runClock(clock, session, 1.0));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setPreferredBpp(32);
  }));
  ASSERT_TRUE(runClock(clock, session, 10, [&] {
    auto formats = server.formatsSet();
    return formats.size() > 1 && formats.back() == 32;
  }));
  EXPECT_EQ(server.answersDueAtFormats().back(), 0u);
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// A server that answers each request a second late, its answers coming
// all the while: the wait for them outlasts a short limit.
TEST(RFBConnectionTest, LivePixelSizeWaitsForASlowServer) {
  wztest::TestClock clock;
  DelayedAnswerServer server(1.0);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_NO_FATAL_FAILURE(startAndFetch(clock, session, server));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setPreferredBpp(32);
  }));
  ASSERT_TRUE(runClock(clock, session, 10, [&] {
    auto formats = server.formatsSet();
    return !formats.empty() && formats.back() == 32;
  }));
  // Updates owed in the old size would arrive by now.
  ASSERT_TRUE(runClock(clock, session, 1.2));
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// A pause while a live pixel-size change waits: the answers owed in the
// old size arrive while nothing is read, and a pause longer than the wait's
// limit must not let the new size apply before they are read.
TEST(RFBConnectionTest, LivePixelSizeWaitsAcrossAPause) {
  wztest::TestClock clock;
  DelayedAnswerServer server(0.4);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_NO_FATAL_FAILURE(startAndFetch(clock, session, server));
  ASSERT_NO_FATAL_FAILURE(applyLiveChange(session, [&](RFBSettings* changed) {
    changed->setPreferredBpp(32);
  }));
  // The wait has begun; its answers come while the session is paused.
  ASSERT_TRUE(runClock(clock, session, 0.1));
  session.connection->pause();
  ASSERT_TRUE(eventually([&] { return session.connection->state() == RFBConnectionState::paused; }));
  clock.advance(3.5);
  ASSERT_TRUE(eventually([&] { return server.answersOwed() == 0; }));
  ASSERT_EQ(session.connection->resume(), kZResultOK);
  ASSERT_TRUE(runClock(clock, session, 10, [&] {
    auto formats = server.formatsSet();
    return !formats.empty() && formats.back() == 32;
  }));
  ASSERT_TRUE(runClock(clock, session, 0.8));
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

TEST(RFBConnectionTest, EncryptionTextFollowsTheServerAndThePath) {
  // The mode asked for counts for nothing: only the encryption in force.
  struct Case {
    const char* serverType;
    const char* encryptionMode;
    bool appleInput, appleAll, cloud, tls, ssh;
    const char* expected;
  } cases[] = {
      {"apple", "apple.encryptionMode.allData", false, true, true, false, false, "AES128, full"},
      {"apple", "apple.encryptionMode.passwordsAndKeys", true, false, true, false, false,
       "AES256, full"},
      {"apple", "apple.encryptionMode.allData", false, true, false, false, false, "AES128, full"},
      {"apple", "apple.encryptionMode.passwordsAndKeys", true, false, false, false, true,
       "AES128, mouse & keypresses"},
      {"apple", "apple.encryptionMode.allData", true, false, false, false, false,
       "AES128, mouse & keypresses"},
      {"apple", "apple.encryptionMode.allData", false, false, false, false, false, "None"},
      {"apple", "apple.encryptionMode.passwordsAndKeys", false, false, false, false, true, "SSH"},
      {"serverType.auto", "apple.encryptionMode.allData", false, false, true, true, false,
       "AES256, full"},
      {"serverType.auto", "", false, false, false, true, true, "TLS"},
      {"realvnc", "", false, false, false, false, true, "SSH"},
      {"serverType.auto", "", false, false, false, false, false, "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serverType) + " " + c.encryptionMode + " " + c.expected);
    auto record = rfbtest::recordForPort(5900);
    record->setServerType(str(c.serverType));
    if (*c.encryptionMode) record->setAppleEncryptionMode(str(c.encryptionMode));
    if (c.ssh)
      EXPECT_EQ(record->setObjectForKey(str("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
                                        str("ssh.tunnelUID")),
                kZResultOK);
    EXPECT_STREQ(
        RFBConnection::encryptionText(record, c.cloud, c.tls, c.appleInput, c.appleAll),
        c.expected);
  }
}

// Statistics exist only while the session runs; they count the session's
// bytes and give the screen's size.
TEST(RFBConnectionTest, StatisticsDescribeTheRunningSession) {
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ZSmartPtr<ZDictionary> stats;
  session.connection->connectionStatistics(stats, 1.0);
  EXPECT_FALSE(stats);
  ASSERT_TRUE(running(session, server, false));
  session.connection->connectionStatistics(stats, 1.0);
  ASSERT_TRUE(stats);
  auto number = [&](const char* key) {
    ZSmartPtr<ZNumber> n;
    stats->numberForKey(n, str(key));
    return n ? n->longLongValue() : -1;
  };
  const int64_t sent = static_cast<int64_t>(server.received().size());
  EXPECT_GE(number("kRemoteConnectionTotalBytesIn"),
            static_cast<int64_t>(kVersion.size() + serverInit().size() + fullUpdate().size()));
  EXPECT_GE(number("kRemoteConnectionTotalBytesOut"), std::min<int64_t>(sent, 12 + 1 + 1));
  EXPECT_EQ(number("kRemoteConnectionPhysWidth"), 4);
  EXPECT_EQ(number("kRemoteConnectionPhysHeight"), 4);
  ZSmartPtr<ZString> encryption;
  stats->stringForKey(encryption, str("kRemoteConnectionEncryption"));
  ASSERT_TRUE(encryption);
  EXPECT_STREQ(encryption->UTF8String(), "None");
  EXPECT_TRUE(session.stop());
  session.connection->connectionStatistics(stats, 1.0);
  EXPECT_FALSE(stats);
}

// An Apple server (3.889) that logs in with a VNC password (type 2) or
// Diffie-Hellman (30) over 2^127 - 1, its own public value being the
// generator: the shared secret is then the client's public value. After the
// first picture it answers a request to encrypt everything with the session
// key (EncryptionInfo) when told to; then it takes what comes.
class AppleLoginServer {
 public:
  AppleLoginServer(int type, bool answersEncryptAll) {
    m_server.start([this, type, answersEncryptAll](int fd) {
      const std::string prime = bytes({0x7F}) + std::string(15, '\xFF');
      std::string got;
      if (!rfbtest::LoopbackServer::sendAll(fd, "RFB 003.889\n" + bytes({1, type})) ||
          !m_server.readCount(fd, 12 + 1))
        return;
      std::string key;
      if (type == 2) {
        if (!rfbtest::LoopbackServer::sendAll(fd, std::string(16, 'c')) ||
            !m_server.readCount(fd, 16))
          return;
      } else {
        if (!rfbtest::LoopbackServer::sendAll(
                fd, be16(2) + be16(16) + prime + std::string(15, '\0') + bytes({2})) ||
            !m_server.readCount(fd, 128 + 16, &got))
          return;
        key.resize(16);
        EVP_Digest(got.data() + 128, 16, reinterpret_cast<uint8_t*>(key.data()), nullptr,
                   EVP_md5(), nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_key = key;
      }
      if (!rfbtest::LoopbackServer::sendAll(fd, be32(0)) || !m_server.readCount(fd, 1) ||
          !rfbtest::LoopbackServer::sendAll(fd, serverInit() +
                                                    displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}) +
                                                    rawUpdate32(4, 4)))
        return;
      const std::string encryptAll = bytes({18, 0, 0, 1, 0, 1, 0, 1}) + be32(1);
      bool answered = !answersEncryptAll;
      char buffer[4096];
      for (ssize_t n = 0; (n = m_server.receive(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
        if (answered || m_received.find(encryptAll) == std::string::npos) continue;
        answered = true;
        // The session key and IV, each under the login's key.
        std::string info = be32(1) + std::string(16, 'k') + std::string(16, 'i');
        EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const uint8_t*>(key.data()), nullptr);
        EVP_CIPHER_CTX_set_padding(ecb, 0);
        EVP_EncryptUpdate(ecb, reinterpret_cast<uint8_t*>(info.data()) + 4, &length,
                          reinterpret_cast<const uint8_t*>(info.data()) + 4, 32);
        EVP_CIPHER_CTX_free(ecb);
        rfbtest::LoopbackServer::sendAll(
            fd, bytes({0, 0, 0, 1}) + std::string(8, '\0') + be32(1103) + info);
      }
    });
  }
  int64_t port() const { return m_server.port(); }
  std::string received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  // The key of a Diffie-Hellman login, as the client derives it.
  std::string loginKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
  }

 private:
  std::mutex m_mutex;
  std::string m_key;
  std::string m_received;  // after ServerInit
  rfbtest::LoopbackServer m_server;
};

std::string encryptionShown(RFBConnection* connection) {
  ZSmartPtr<ZDictionary> stats;
  connection->connectionStatistics(stats, 1.0);
  ZSmartPtr<ZString> text;
  if (stats) stats->stringForKey(text, str("kRemoteConnectionEncryption"));
  return text ? text->UTF8String() : "(none)";
}

std::vector<std::pair<int, std::string>> encryptedKeys(AppleLoginServer& server);

// The statistics name the encryption in force, not the one asked for: an
// Apple login with a VNC password has no key to encrypt with, and a server
// may ignore the request to encrypt everything.
TEST(RFBConnectionTest, StatisticsNameTheEncryptionInForce) {
  struct Case {
    const char* name;
    int type;
    bool encryptAll, serverAnswers;
    const char* expected;
  } cases[] = {
      {"VNC password", 2, false, false, "None"},
      {"VNC password, everything asked for", 2, true, false, "None"},
      {"Diffie-Hellman", 30, false, false, "AES128, mouse & keypresses"},
      {"Diffie-Hellman, everything asked for, ignored", 30, true, false,
       "AES128, mouse & keypresses"},
      {"Diffie-Hellman, everything asked for and granted", 30, true, true, "AES128, full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppleLoginServer server(c.type, c.serverAnswers);
    auto record = appleRecord(server.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("pw"));
    record->setAppleCredentials(str("user"), str("pw"));
    if (c.encryptAll) record->setAppleEncryptionMode(str("apple.encryptionMode.allData"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_TRUE(session.connection->start().succeeded());
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return e.fetched > 0 || !e.finished.empty();
    }));
    EXPECT_TRUE(eventually([&] { return encryptionShown(session.connection) == c.expected; }, 3))
        << encryptionShown(session.connection);
    // A key typed now crosses the wire in the clear only without encryption.
    const std::string plainKey = bytes({4, 1, 0, 0}) + be32('q');
    const auto plainKeyCame = [&] { return server.received().find(plainKey) != std::string::npos; };
    ASSERT_EQ(session.connection->sendKeyEvent('q', true), kZResultOK);
    if (std::string(c.expected) == "None") {
      EXPECT_TRUE(eventually(plainKeyCame));
    } else if (!c.serverAnswers) {
      EXPECT_TRUE(eventually([&] { return !encryptedKeys(server).empty(); }));
      EXPECT_FALSE(plainKeyCame());
    } else {
      // Inside the encrypted stream nothing shows when the key came: a key
      // in the clear would be there long before this.
      EXPECT_FALSE(eventually(plainKeyCame, 1));
    }
    EXPECT_TRUE(session.stop());
  }
}

// The connection report hears how each attempt went: set-up done, or the
// login refused with its word; turns while the session runs; a closing
// call at the end of every attempt.
TEST(RFBConnectionTest, ConnectionReportFollowsEachAttempt) {
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    std::vector<std::string> expected;
  } cases[] = {
      {"a session that drops", sessionThenDrop(), {"connect -", "finish"}},
      {"a refused password",
       [] {
         auto steps = offering({2});
         steps.push_back(S::read(1));
         steps.push_back(S::send(std::string(16, '\x5A')));
         steps.push_back(S::read(16));
         steps.push_back(S::send(be32(1) + be32(4) + "nope"));
         steps.push_back(S::drop());
         return steps;
       }(),
       {"connect LOGIN_FAILED", "finish"}},
      {"nobody there", {}, {"finish"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(2);
    record->setVncPassword(str("pw"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ZSmartPtr<HVConnInfoGS> report;
    session.connection->connectionReport(report);
    auto* reporter = zCast<RecordingReporter>(report.get());
    ASSERT_TRUE(reporter);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(
        [](const Events& e) { return !e.finished.empty() || !e.authentication.empty(); }));
    ASSERT_TRUE(eventually([&] { return reporter->reports().size() == c.expected.size(); }));
    EXPECT_TRUE(session.stop());
    EXPECT_EQ(reporter->reports(), c.expected);
    if (c.expected.front() == "connect -") {
      EXPECT_GT(reporter->updates(), 0);
    }
  }
}

// A request for control that the user at the Apple server leaves
// unanswered past the read time-out, or declines, ends the login with its
// own code and word; a server that goes away meanwhile is a plain failure,
// not an unanswered request.
TEST(RFBConnectionTest, AppleControlRequestOutcomesReachTheController) {
  struct Case {
    const char* name;
    std::vector<S::Step> answer;
    std::vector<int32_t> authentication;
    std::vector<std::string> reports;
  } cases[] = {
      {"unanswered", {S::hold()}, {kZResultRFBPermissionTimeout},
       {"connect REMOTE_USER_LOGON_TIMEOUT", "finish"}},
      {"declined", {S::send(be32(0x1000000)), S::drop()}, {kZResultRFBRequestDeclined},
       {"connect DECLINED_BY_REMOTE_USER", "finish"}},
      {"server gone", {}, {}, {"finish"}},
  };
  // Diffie-Hellman parameters: generator 2, a 16-byte prime and key.
  const std::string parameters =
      be16(2) + be16(16) + bytes({0x7F}) + std::string(15, '\xFF') + std::string(15, '\0') +
      bytes({2});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S::Step> steps = {S::send("RFB 003.889\n" + bytes({1, 32})), S::read(12 + 1),
                                  S::send(parameters), S::read(128 + 16)};
    for (auto& step : c.answer) steps.push_back(std::move(step));
    ScriptedServer server(steps);
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port())));
    session.connection->setReadTimeoutForTesting(0.5);
    ZSmartPtr<HVConnInfoGS> report;
    session.connection->connectionReport(report);
    auto* reporter = zCast<RecordingReporter>(report.get());
    ASSERT_TRUE(reporter);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    // Asking the remote user is chosen anew for each connection.
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return !e.securityQuestions.empty();
    }));
    session.connection->setSecurityType(32, nullptr, nullptr, false);
    ASSERT_TRUE(session.observer->waitFor(finishedOrAuthenticated));
    ASSERT_TRUE(eventually([&] { return reporter->reports().size() == c.reports.size(); }));
    const Events events = session.observer->events();
    EXPECT_EQ(events.authentication, c.authentication);
    EXPECT_EQ(events.finished.size(), c.authentication.empty() ? 1u : 0u);
    EXPECT_TRUE(session.stop());
    EXPECT_EQ(reporter->reports(), c.reports);
  }
}

// The key events among what the client sent, as (key symbol, down).
std::vector<std::pair<uint32_t, bool>> keyEvents(const std::string& sent) {
  std::vector<std::pair<uint32_t, bool>> out;
  for (size_t i = 0; i + 8 <= sent.size(); ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(sent.data() + i);
    if (b[0] != 4 || b[1] > 1 || b[2] != 0 || b[3] != 0) continue;
    // Legacy key symbols, and Unicode ones (0x01000000 and the character).
    if (!(b[4] == 0 && b[5] == 0) && !(b[4] == 1 && b[5] <= 0x10)) continue;
    out.emplace_back(static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                         static_cast<uint32_t>(b[6]) << 8 | b[7],
                     b[1] == 1);
    i += 7;
  }
  return out;
}

// The key events the server got, once at least count came or 2 s passed.
std::vector<std::pair<uint32_t, bool>> keyEventsReceived(ScriptedServer& server, size_t count) {
  std::vector<std::pair<uint32_t, bool>> seen;
  eventually([&] {
    seen = keyEvents(server.received());
    return seen.size() >= count;
  }, 2);
  return seen;
}

// An Apple server is typed to through the key map: the record's keyboard
// layout when none is given, Mac semantics (Option is Meta_L), chords
// pressed in order and released in reverse, dead keys as two chords.
TEST(RFBConnectionTest, StringsForAppleServersAreTypedThroughTheKeyMap) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  struct Case {
    const char* text;
    const char* layout;  // null: the record's "de_DE"
    bool clipboardMode;
    ZResult result;
    Keys keys;
  } cases[] = {
      {"z@", nullptr, false, kZResultOK,
       {{'y', true}, {'y', false}, {0xFFE7, true}, {'l', true}, {'l', false}, {0xFFE7, false}}},
      {"z\xC3\xA9", "en_US", false, kZResultOK,
       {{'z', true}, {'z', false}, {0xFFE7, true}, {'e', true}, {'e', false}, {0xFFE7, false},
        {'e', true}, {'e', false}}},
      {"\xE4\xB8\x80", nullptr, false, kZResultFail, {}},
      // The clipboard keyboard mode sends the text as the clipboard, then
      // pastes it with Command (Alt_L for an Apple server) and V.
      {"z", nullptr, true, kZResultOK,
       {{0xFFE9, true}, {'v', true}, {'v', false}, {0xFFE9, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Version 3.889 says Apple server.
    std::vector<S::Step> steps = {S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1})),
                                  S::read(1), S::send(be32(0)), S::read(1),
                                  S::send(serverInit()), S::read(4),
                                  // 32-bit pixels, the depth Apple servers get.
                                  S::send(bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 4}) + be32(0) +
                                          std::string(4 * 4 * 4, '\x11')),
                                  S::hold()};
    ScriptedServer server(steps);
    auto record = rfbtest::recordForPort(server.port());
    record->setAppleServer10_4(true);  // no display information to wait for
    record->setServerKeyboardLayout(str("de_DE"));
    record->setAppleKeyboardModeSendClipboard(c.clipboardMode);
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_TRUE(session.connection->start().succeeded());
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return e.fetched > 0 || !e.finished.empty();
    }));
    ASSERT_EQ(session.observer->events().fetched, 1);
    EXPECT_EQ(session.connection->sendString(str(c.text), c.layout ? str(c.layout).get() : nullptr,
                                             false),
              c.result);
    EXPECT_EQ(keyEventsReceived(server, c.keys.size()), c.keys);
    // A ClipboardSend with data, not only promises, goes before the paste.
    const size_t clipboard = server.received().find(std::string("\x1f\x00\x00", 3));
    EXPECT_EQ(clipboard != std::string::npos, c.clipboardMode);
    if (c.clipboardMode && clipboard != std::string::npos) {
      EXPECT_NE(server.received().find('z', clipboard), std::string::npos);
    }
    EXPECT_TRUE(session.stop());
  }
}


// In the Unicode keyboard mode a key goes out as the symbol of its
// characters; a release may carry other characters than its press (Shift
// let go first, a dead key's letter) and must release what was pressed, or
// the server holds that key down for good.
TEST(RFBConnectionTest, AKeyIsReleasedAsTheSymbolItWasPressedAs) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  struct Case {
    const char* name;
    uint16_t key;
    const char* pressed;
    const char* released;
    Keys keys;
  } cases[] = {
      {"Shift let go first", 'a', "A", "a", {{'A', true}, {'A', false}}},
      {"dead key's letter", 'e', "\xC3\xA9", "e", {{0xE9, true}, {0xE9, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = offering({1});
    for (const S::Step& step : {S::read(1), S::send(be32(0)), S::read(1), S::send(serverInit()),
                                S::read(4), S::send(fullUpdate()), S::hold()})
      steps.push_back(step);
    ScriptedServer server(steps);
    auto record = rfbtest::recordForPort(server.port());
    record->setVncKeyboardMode(str("vnc.keyboardModeUnicode"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_TRUE(session.connection->start().succeeded());
    ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
      return e.fetched > 0 || !e.finished.empty();
    }));
    ASSERT_EQ(session.connection->sendXKeysym(HVKeyEvent{c.key, str(c.pressed), true, false}),
              kZResultOK);
    ASSERT_EQ(session.connection->sendXKeysym(HVKeyEvent{c.key, str(c.released), false, false}),
              kZResultOK);
    EXPECT_EQ(keyEventsReceived(server, c.keys.size()), c.keys);
    EXPECT_TRUE(session.stop());
  }
}

// Keys as each server takes them: an Apple server has Help for Insert and
// Begin for Home, and is told of Caps Lock only when its state changes;
// another server gets Caps Lock as it is pressed and released. A key the
// Unicode keyboard mode is asked to suppress goes nowhere.
TEST(RFBConnectionTest, KeysFollowTheServer) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  struct Case {
    const char* name;
    bool apple;
    std::function<void(RFBConnection*)> type;
    Keys keys;
  } cases[] = {
      {"Apple: Insert and Home",
       true,
       [](RFBConnection* c) {
         ignoreResult(c->sendXKeysym(HVKeyEvent{0xFF63, nullptr, true, false}),
                      "the test checks the outcome, not this call");
         ignoreResult(c->sendXKeysym(HVKeyEvent{0xFF50, nullptr, true, false}),
                      "the test checks the outcome, not this call");
       },
       {{0xFF6A, true}, {0xFF58, true}}},
      {"other: Insert and Home",
       false,
       [](RFBConnection* c) {
         ignoreResult(c->sendXKeysym(HVKeyEvent{0xFF63, nullptr, true, false}),
                      "the test checks the outcome, not this call");
         ignoreResult(c->sendXKeysym(HVKeyEvent{0xFF50, nullptr, true, false}),
                      "the test checks the outcome, not this call");
       },
       {{0xFF63, true}, {0xFF50, true}}},
      {"Unicode mode: a suppressed key",
       false,
       [](RFBConnection* c) {
         ignoreResult(c->sendXKeysym(HVKeyEvent{'a', str("a"), true, true}),
                      "the test checks the outcome, not this call");
       },
       {}},
      {"Apple: Caps Lock on, pressed again, off",
       true,
       [](RFBConnection* c) {
         ignoreResult(c->changeCapsLockState(true, true, false),
                      "the test checks the outcome, not this call");
         ignoreResult(c->changeCapsLockState(false, true, false),
                      "the test checks the outcome, not this call");
         ignoreResult(c->changeCapsLockState(true, false, false),
                      "the test checks the outcome, not this call");
       },
       {{0xFFE5, true}, {0xFFE5, false}}},
      {"other: Caps Lock pressed and released",
       false,
       [](RFBConnection* c) {
         ignoreResult(c->changeCapsLockState(true, true, false),
                      "the test checks the outcome, not this call");
         ignoreResult(c->changeCapsLockState(false, true, false),
                      "the test checks the outcome, not this call");
       },
       {{0xFFE5, true}, {0xFFE5, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.apple ? appleSession() : sessionThenHold());
    auto record = c.apple ? appleRecord(server.port()) : rfbtest::recordForPort(server.port());
    record->setVncKeyboardMode(str("vnc.keyboardModeUnicode"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_TRUE(running(session, server, c.apple));
    c.type(session.connection);
    // A key after them tells that all came.
    ASSERT_EQ(session.connection->sendKeyEvent('z', true), kZResultOK);
    Keys expected = c.keys;
    expected.emplace_back('z', true);
    EXPECT_EQ(keyEventsReceived(server, expected.size()), expected);
    EXPECT_TRUE(session.stop());
  }
}

// Text is what was typed, modifiers of the local layout applied: with
// Shift held (as it is for a German Shift+7) a slash stays a slash, and a
// character no legacy key symbol has goes as its Unicode key symbol, a
// pair of UTF-16 units as one character.
TEST(RFBConnectionTest, TextGoesAsTypedWhateverModifiersAreHeld) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  ScriptedServer server(sessionThenHold());
  auto record = rfbtest::recordForPort(server.port());
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_TRUE(running(session, server, false));
  ASSERT_EQ(session.connection->changeKeyModifierState(str("modifier_shift"), true), kZResultOK);
  ASSERT_EQ(session.connection->sendString(
                str("/1\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80"), nullptr, false),
            kZResultOK);
  const Keys expected = {{0xFFE1, true},     {'/', true},        {'/', false},
                         {'1', true},        {'1', false},       {0x20AC, true},
                         {0x20AC, false},    {0x1004E2D, true},  {0x1004E2D, false},
                         {0x101F600, true},  {0x101F600, false}};
  EXPECT_EQ(keyEventsReceived(server, expected.size()), expected);
  EXPECT_TRUE(session.stop());
}

// The time value of an encrypted event counts from the one before; the
// first counts from the session's start, not from the clock's origin.
TEST(RFBConnectionTest, FirstEncryptedEventCountsItsTimeFromTheSessionStart) {
  AppleLoginServer server(30, false);
  auto record = appleRecord(server.port());
  record->setSecurityType(30);
  record->setAppleCredentials(str("user"), str("pw"));
  const auto before = Clock::now();
  Session session;
  ASSERT_TRUE(session.create(record));
  ZLogCapture log;
  ASSERT_TRUE(session.connection->start().succeeded());
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return e.fetched > 0 || !e.finished.empty();
  }));
  for (bool down : {true, false})
    EXPECT_EQ(session.connection->sendKeyEvent(0x61, down), kZResultOK);
  const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
  EXPECT_TRUE(session.stop());
  std::vector<long> deltas;
  for (const std::string& line : log.lines()) {
    const size_t at = line.find(", td ");
    if (line.rfind("Sending encrypted key", 0) == 0 && at != std::string::npos)
      deltas.push_back(std::stol(line.substr(at + 5)));
  }
  ASSERT_EQ(deltas.size(), 2u);
  for (long delta : deltas) {
    EXPECT_GE(delta, 0);
    EXPECT_LE(static_cast<double>(delta), elapsed);
  }
}

// The encrypted key events an AppleLoginServer got: the flag that says
// whether a Mac key code comes with the key, and the block decrypted.
std::vector<std::pair<int, std::string>> encryptedKeys(AppleLoginServer& server) {
  const std::string key = server.loginKey();
  std::vector<std::pair<int, std::string>> out;
  // What the server got starts after ClientInit.
  for (const std::string& hex : clientMessages(std::string(14, '\0') + server.received())) {
    if (hex.substr(0, 2) != "10") continue;
    std::string block;
    for (size_t i = 4; i + 1 < hex.size(); i += 2)
      block.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_DecryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const uint8_t*>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ecb, 0);
    EVP_DecryptUpdate(ecb, reinterpret_cast<uint8_t*>(block.data()), &length,
                      reinterpret_cast<const uint8_t*>(block.data()), 16);
    EVP_CIPHER_CTX_free(ecb);
    out.emplace_back(std::stoi(hex.substr(2, 2), nullptr, 16), block);
  }
  return out;
}

// An encrypted Apple key event carries the Mac key code of its key where
// there is one (a's is 0), and says so; with Shift held a character key
// goes as its shifted symbol.
TEST(RFBConnectionTest, EncryptedKeysCarryTheirMacKeyCode) {
  AppleLoginServer server(30, false);
  auto record = appleRecord(server.port());
  record->setSecurityType(30);
  record->setAppleCredentials(str("user"), str("pw"));
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_TRUE(session.connection->start().succeeded());
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return e.fetched > 0 || !e.finished.empty();
  }));
  ASSERT_EQ(session.connection->sendKeyEvent(0x61, true), kZResultOK);
  ASSERT_EQ(session.connection->sendKeyEvent(0x20AC, true), kZResultOK);
  ASSERT_EQ(session.connection->changeKeyModifierState(str("modifier_shift"), true), kZResultOK);
  ASSERT_EQ(session.connection->sendKeyEvent('1', true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return encryptedKeys(server).size() >= 4; }));
  const auto keys = encryptedKeys(server);
  ASSERT_EQ(keys.size(), 4u);
  const auto keysym = [](const std::string& block) { return hexOf(block.substr(2, 4)); };
  EXPECT_EQ(keys[0].first, 1);
  EXPECT_EQ(hexOf(keys[0].second.substr(0, 2)), "ff01");
  EXPECT_EQ(keysym(keys[0].second), hexOf(be32(0x61)));
  EXPECT_EQ(hexOf(keys[0].second.substr(12, 4)), hexOf(be16(44) + be16(0)));
  // The euro sign has no key code.
  EXPECT_EQ(keys[1].first, 0);
  EXPECT_EQ(keysym(keys[1].second), hexOf(be32(0x20AC)));
  EXPECT_EQ(hexOf(keys[1].second.substr(12, 4)), "00000000");
  EXPECT_EQ(keysym(keys[2].second), hexOf(be32(0xFFE1)));
  EXPECT_EQ(keysym(keys[3].second), hexOf(be32('!')));
  EXPECT_EQ(keys[3].first, 1);
  EXPECT_TRUE(session.stop());
}

// Keys typed into an encrypted Apple session (a login window, a password
// field) stay out of the log, those without a Mac key code too.
TEST(RFBConnectionTest, KeysOfAnEncryptedAppleSessionStayOutOfTheLog) {
  AppleLoginServer server(30, false);
  auto record = appleRecord(server.port());
  record->setSecurityType(30);
  record->setAppleCredentials(str("user"), str("pw"));
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  logger->setMemoryOutput(100000);
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_TRUE(session.connection->start().succeeded());
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return e.fetched > 0 || !e.finished.empty();
  }));
  // Euro sign and e acute have no Mac key code, a has one.
  for (uint32_t keysym : {0x20ACu, 0xE9u, 0x61u}) {
    EXPECT_EQ(session.connection->sendKeyEvent(keysym, true), kZResultOK);
    EXPECT_EQ(session.connection->sendKeyEvent(keysym, false), kZResultOK);
  }
  EXPECT_TRUE(session.stop());
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  std::string keyLines;  // the messages about keys, without the line's fields
  for (uint64_t i = 0; lines && i < lines->count(); ++i) {
    auto* line = zCast<ZString>(lines->objectAtIndexUnretained(i));
    const std::string text = line ? line->UTF8String() : "";
    const size_t tag = text.find("] ");
    const size_t object = tag == std::string::npos ? tag : text.find("] ", tag + 2);
    if (object != std::string::npos && text.find("ey", object) != std::string::npos)
      keyLines += text.substr(object + 2) + "\n";
  }
  logger->setMemoryOutput(0);
  EXPECT_NE(keyLines.find("failed to convert xKeysym <REDACTED> to mac virtual key code"),
            std::string::npos)
      << keyLines;
  for (const char* value : {"20ac", "20AC", "00e9", "00E9"})
    EXPECT_EQ(keyLines.find(value), std::string::npos) << value << " in\n" << keyLines;
}

// ---- Gestures ----

std::string beFloat(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return be32(bits);
}

// A gesture message as the server reads it: type 23, padding, the length
// of what follows the first four bytes, 1, the kind, then the fields.
std::string gestureMessage(uint16_t kind, const std::string& fields) {
  return bytes({23, 0}) + be16(static_cast<uint16_t>(4 + fields.size())) + be16(1) + be16(kind) +
         fields;
}

// An Apple session up to its first picture whose ServerInit lists the
// client messages the server takes (message n is bit 7 - n % 8 of byte
// n / 8 of the bitmap before the name) and has the flags (bit 1: the
// client may control).
std::vector<S::Step> appleSessionTaking(std::initializer_list<int> commands, uint32_t flags = 2) {
  std::string bitmap(16, '\0');
  for (int n : commands) bitmap[n / 8] = static_cast<char>(bitmap[n / 8] | (0x80 >> (n % 8)));
  const std::string name = std::string(2, '\0') + be32(flags) + bitmap + "mac";
  const std::string init =
      bytes({0, 4, 0, 4, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) +
      be32(static_cast<uint32_t>(name.size())) + name;
  return {S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1})), S::read(1),
          S::send(be32(0)), S::read(1),
          S::send(init + displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}) + rawUpdate32(4, 4))};
}
const std::initializer_list<int> kWithGestures = {11, 12, 13, 23};
const std::initializer_list<int> kWithoutGestures = {11, 12, 13};

// An Apple server that lists ViewerInfo is told first which messages this
// viewer takes: the clipboard, drag and file transfer ones only where the
// options allow them. A server that does not list it is not sent it.
TEST(RFBConnectionTest, ViewerInfoListsTheMessagesTheOptionsAllow) {
  struct Case {
    const char* name;
    std::initializer_list<int> serverTakes;
    uint32_t options;
    std::vector<int> viewerTakes;  // empty: no ViewerInfo
  } cases[] = {
      {"no options", {11, 12, 13, 33}, 0, {0, 1, 2, 3, 20}},
      {"clipboard, drag and file transfer", {11, 12, 13, 33},
       kHVOptionClipboard | kHVOptionDragAndDrop | kHVOptionFileTransfer,
       {0, 1, 2, 3, 20, 30, 31, 32, 34}},
      {"not listed", {11, 12, 13}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = appleSessionTaking(c.serverTakes);
    steps.push_back(S::hold());
    ScriptedServer server(steps);
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port()), c.options));
    ASSERT_TRUE(running(session, server, true));
    const std::string first = server.received().substr(12 + 1 + 1);
    if (c.viewerTakes.empty()) {
      EXPECT_NE(first.substr(0, 1), bytes({33}));
      EXPECT_TRUE(session.stop());
      continue;
    }
    std::string bitmap(32, '\0');
    for (int n : c.viewerTakes)
      bitmap[n / 8] = static_cast<char>(bitmap[n / 8] | (0x80 >> (n % 8)));
    const std::string expected = bytes({33, 0}) + be16(62) + be16(1) + be32(2) + be32(1) +
                                 be32(3) + be32(0) + be32(10) + be32(9) + be32(2) + bitmap;
    EXPECT_EQ(hexOf(first.substr(0, expected.size())), hexOf(expected));
    EXPECT_TRUE(session.stop());
  }
}

// An Apple server that needs a session chosen (console or virtual) tells
// which its ServerInit allows; nobody is asked here: the session asks for
// the console, by request where only that is allowed, or for a virtual
// session where the options force it. The session then goes on.
// An Apple server that asks for a session select (allowed: its bits for
// console and virtual sessions), up to the first picture, then last.
std::vector<S::Step> sessionSelectScript(uint32_t allowed, S::Step last) {
  std::string bitmap(16, '\0');
  for (int n : kWithoutGestures)
    bitmap[n / 8] = static_cast<char>(bitmap[n / 8] | (0x80 >> (n % 8)));
  const std::string name = std::string(2, '\0') + be32(2 | 4) + bitmap + "mac";
  std::string info = be16(0) + be16(1) + be32(allowed) + std::string(4, '\0') + "owner";
  info.resize(76, '\0');
  const std::string init =
      bytes({0, 4, 0, 4, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) +
      be32(static_cast<uint32_t>(name.size())) + name + info;
  return {S::send("RFB 003.889\n"), S::read(12), S::send(bytes({1, 1})), S::read(1),
          S::send(be32(0)), S::read(1), S::send(init), S::read(74),
          S::send(be16(80) + std::string(80, '\0') +
                  displayInfo(4, 4, 4, 4, {{kFirstDisplay, 4, 4}}) + rawUpdate32(4, 4)),
          last};
}

// The session select message the client answers with.
std::string sessionSelectMessage(int choice) {
  std::string select =
      be16(72) + be16(1) + std::string(4, '\0') + bytes({choice, 0}) + "Halvane";
  select.resize(74, '\0');
  return select;
}

TEST(RFBConnectionTest, SessionSelectChoiceFollowsTheServerAndTheOptions) {
  struct Case {
    const char* name;
    uint32_t allowed;
    uint32_t options;
    int choice;
  } cases[] = {
      {"console or virtual session", 3, 0, 1},
      {"console by request only", 1, 0, 0},
      {"virtual session forced", 3, kHVOptionVirtualSession, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(sessionSelectScript(c.allowed, S::hold()));
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port()), c.options));
    ASSERT_TRUE(running(session, server, true));
    EXPECT_EQ(hexOf(server.received().substr(12 + 1 + 1, 74)),
              hexOf(sessionSelectMessage(c.choice)));
    EXPECT_TRUE(session.observer->events().finished.empty());
    EXPECT_TRUE(session.stop());
  }
}

// A session select answer too short to hold its fields ends the session
// with its code: it is neither taken as the answer nor asked about again.
TEST(RFBConnectionTest, ShortSessionSelectAnswerEndsTheSession) {
  auto script = sessionSelectScript(3, S::hold());
  ASSERT_EQ(script.size(), 10u);
  script[8] = S::send(be16(79) + std::string(79, '\0'));
  ScriptedServer server(script);
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(rfbtest::finished, 5));
  const Events events = session.observer->events();
  EXPECT_EQ(events.finished, std::vector<int32_t>{kZResultRFBInvalidData});
  EXPECT_EQ(events.fetched, 0);
  EXPECT_TRUE(session.stop());
}

// A DisplayInfo giving a logical width of 0 leaves the framebuffer's scale
// as it was: physical over logical would be infinite.
TEST(RFBConnectionTest, ZeroLogicalWidthKeepsTheScale) {
  ScriptedServer server(appleSession({S::send(displayInfo(4, 4, 0, 4, {{kFirstDisplay, 0, 4}}) +
                                              cursorUpdate(4, 4, 2, 2, 0xFF0000FF))}));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, true));
  // The cursor comes after the DisplayInfo: once it is seen, that was read.
  ASSERT_TRUE(eventually([&] {
    return !watch->cursors().empty() || !session.observer->events().finished.empty();
  }));
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  ASSERT_TRUE(fb);
  EXPECT_DOUBLE_EQ(fb->scale(), 1.0);
  EXPECT_TRUE(session.stop());
}

// A reconnect answers the session select as the first connection did, also
// when that choice was made without asking (a forced virtual session, or
// nobody to ask).
struct SessionSelectRepeatCase {
  const char* name;
  uint32_t options;
  int choice;
};

class RFBConnectionReconnectSelectTest
    : public ::testing::TestWithParam<SessionSelectRepeatCase> {};

TEST_P(RFBConnectionReconnectSelectTest, RepeatsASessionSelectMadeWithoutAsking) {
  const SessionSelectRepeatCase& c = GetParam();
  wztest::TestClock clock;
  ScriptedServer server(sessionSelectScript(3, S::drop()), sessionSelectScript(3, S::hold()));
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port()), c.options | kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) {
    return e.reconnecting > 0 || !e.finished.empty();
  }));
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock));
  const std::string select = sessionSelectMessage(c.choice);
  const auto selects = [&] {
    const std::string received = server.received();
    int count = 0;
    for (size_t at = received.find(select); at != std::string::npos;
         at = received.find(select, at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(eventually([&] {
    return selects() == 2 || !session.observer->events().finished.empty();
  }));
  EXPECT_EQ(selects(), 2);
  EXPECT_EQ(server.connections().size(), 2u);
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RFBConnectionReconnectSelectTest,
    ::testing::Values(SessionSelectRepeatCase{"VirtualSessionForced", kHVOptionVirtualSession, 2},
                      SessionSelectRepeatCase{"NobodyToAsk", 0, 1}),
    [](const ::testing::TestParamInfo<SessionSelectRepeatCase>& info) { return info.param.name; });

// Each gesture operation with values that tell every field apart, and the
// message the server must read (its whole length as the layout gives it).
struct GestureCase {
  const char* name;
  std::function<ZResult(MHVAppleGestures*)> send;
  std::string expected;
  size_t total;
};
std::vector<GestureCase> gestureCases() {
  static const int32_t swipeValues[4] = {1, 2, 3, 4};
  static const float swipeFloats[6] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  static const float kind8Floats[4] = {0.125f, 0.25f, 0.5f, 1.0f};
  static const int32_t kind8Values[2] = {-1, 2};
  static const int32_t kind11Values[12] = {100, 101, 102, 103, 104, 105,
                                           106, 107, -5,  6,   700, 800};
  std::string swipe = be32(1) + be32(2);
  for (float f : swipeFloats) swipe += beFloat(f);
  swipe += be32(3) + be32(4) + be16(9) + be16(10);
  std::string kind8;
  for (float f : kind8Floats) kind8 += beFloat(f);
  kind8 += be32(0xFFFFFFFF) + be32(2) + be16(13) + be16(14);
  std::string kind11 = be16(1) + be16(0xFFFE) + be16(3);
  for (uint32_t v = 100; v <= 107; ++v) kind11 += be32(v);
  kind11 += be32(0xFFFFFFFB) + be32(6) + be16(700) + be16(800);
  return {
      {"start", [](MHVAppleGestures* g) { return g->sendGestureStart(6, 0x0102, 0x0304); },
       gestureMessage(1, be32(6) + be16(0x0102) + be16(0x0304)), 16},
      {"look-up", [](MHVAppleGestures* g) { return g->sendGestureLookup(5, 6); },
       gestureMessage(7, be16(5) + be16(6)), 12},
      {"magnify", [](MHVAppleGestures* g) { return g->sendGestureMagnify(7, 8, 0.25); },
       gestureMessage(3, beDouble(0.25) + be16(7) + be16(8)), 20},
      {"page swipe",
       [](MHVAppleGestures* g) { return g->sendGesturePageSwipe(swipeValues, 9, swipeFloats, 10); },
       gestureMessage(6, swipe), 52},
      {"rotation", [](MHVAppleGestures* g) { return g->sendGestureRotation(11, 12, -90.0); },
       gestureMessage(5, beDouble(-90.0) + be16(11) + be16(12)), 20},
      {"kind 8",
       [](MHVAppleGestures* g) { return g->sendGestureKind8(kind8Floats, kind8Values, 13, 14); },
       gestureMessage(8, kind8), 36},
      {"kind 11",
       [](MHVAppleGestures* g) { return g->sendGestureKind11(1, -2, 3, kind11Values); },
       gestureMessage(11, kind11), 58},
      {"smart magnify", [](MHVAppleGestures* g) { return g->sendGestureSmartMagnify(16, 17); },
       gestureMessage(4, be16(16) + be16(17)), 12},
      {"end", [](MHVAppleGestures* g) { return g->sendGestureEnd(9, 18, 19); },
       gestureMessage(2, be32(9) + be16(18) + be16(19)), 16},
  };
}

// The gesture messages among what the session sent.
std::vector<std::string> gesturesReceived(ScriptedServer& server) {
  std::vector<std::string> out;
  for (const std::string& m : clientMessages(server.received()))
    if (m.substr(0, 2) == "17" || m == "?") out.push_back(m);
  return out;
}

// A server that lists the gesture message gets each gesture byte for
// byte, in the order sent, through the interface the viewer asks for.
TEST(RFBConnectionTest, GesturesReachAServerThatTakesThem) {
  auto steps = appleSessionTaking(kWithGestures);
  steps.push_back(S::hold());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, true));
  auto* gestures = zCast<MHVAppleGestures>(session.connection->object());
  ASSERT_TRUE(gestures);
  EXPECT_TRUE(gestures->supportsGestures());
  std::vector<std::string> expected;
  for (const GestureCase& c : gestureCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected.size(), c.total);
    EXPECT_EQ(c.send(gestures), kZResultOK);
    expected.push_back(hexOf(c.expected));
  }
  EXPECT_TRUE(eventually([&] { return gesturesReceived(server).size() >= expected.size(); }));
  EXPECT_EQ(gesturesReceived(server), expected);
  EXPECT_TRUE(session.stop());
}

// Where the server did not list the gesture message, or before a server
// answered, every gesture is refused and nothing reaches the server.
TEST(RFBConnectionTest, GesturesAreRefusedWhereTheServerTakesNone) {
  struct Case {
    const char* name;
    bool start;
  } cases[] = {{"Apple server without gestures", true}, {"not started", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = appleSessionTaking(kWithoutGestures);
    steps.push_back(S::hold());
    ScriptedServer server(steps);
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port())));
    if (c.start) ASSERT_TRUE(running(session, server, true));
    auto* gestures = zCast<MHVAppleGestures>(session.connection->object());
    ASSERT_TRUE(gestures);
    EXPECT_FALSE(gestures->supportsGestures());
    for (const GestureCase& g : gestureCases()) EXPECT_EQ(g.send(gestures), kZResultFail) << g.name;
    if (c.start) {
      // Input that does go out shows that the gestures before it did not.
      ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
      ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
      EXPECT_EQ(gesturesReceived(server), std::vector<std::string>{});
    }
    EXPECT_TRUE(session.stop());
  }
}

// While the session reconnects, gestures answer that and send nothing.
TEST(RFBConnectionTest, GesturesAreRefusedWhileReconnecting) {
  auto steps = appleSessionTaking(kWithGestures);
  steps.push_back(S::drop());
  ScriptedServer server(steps);
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port()), kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  server.refuseFromNow();
  auto* gestures = zCast<MHVAppleGestures>(session.connection->object());
  ASSERT_TRUE(gestures);
  for (const GestureCase& g : gestureCases())
    EXPECT_EQ(g.send(gestures), kZResultRFBReconnecting) << g.name;
  EXPECT_TRUE(session.stop(5));
  EXPECT_EQ(gesturesReceived(server), std::vector<std::string>{});
}

// The remote keyboard is the US one unless the record names the European
// one; a record without the key has the US one.
TEST(RFBConnectionTest, KeyboardTypeIsANSIUnlessTheRecordSaysISO) {
  struct Case {
    const char* stored;
    bool ansi;
  } cases[] = {{nullptr, true}, {"vnc.keyboardTypeANSI", true}, {"vnc.keyboardTypeISO", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    auto record = rfbtest::recordForPort(1);
    if (c.stored) EXPECT_EQ(record->setObjectForKey(str(c.stored), "vnc.keyboardType"), kZResultOK);
    Session session;
    ASSERT_TRUE(session.create(record));
    EXPECT_EQ(session.connection->usesKeyboardTypeANSI(), c.ansi);
  }
}

// The pointer events the server got after the first `from`, as button
// masks of those at (x, y), up to the marker (kMarker's event at 1, 2).
std::vector<int> buttonsAt(ScriptedServer& server, size_t from, uint16_t x, uint16_t y) {
  std::vector<int> out;
  std::vector<std::string> events;
  for (const std::string& m : clientMessages(server.received()))
    if (m.substr(0, 2) == "05") events.push_back(m);
  const std::string at = hexOf(be16(x) + be16(y));
  for (size_t i = from; i < events.size() && events[i] != hexOf(kMarker); ++i)
    if (events[i].substr(4) == at) out.push_back(std::stoi(events[i].substr(2, 2), nullptr, 16));
  return out;
}

size_t pointerEventCount(ScriptedServer& server) {
  auto all = clientMessages(server.received());
  return static_cast<size_t>(std::count_if(
      all.begin(), all.end(), [](const std::string& m) { return m.substr(0, 2) == "05"; }));
}

// A wheel notch is a click of button 4 (up) or 5 (down) with the buttons
// held kept down; a trackpad gives a click for each 10 of its distance and
// keeps the rest for the next, and no click at all moves nothing.
TEST(RFBConnectionTest, ScrollingClicksTheWheelButtons) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  struct Case {
    const char* name;
    uint32_t held;
    uint32_t flags;
    float dy;
    std::vector<int> sent;
  } cases[] = {
      {"notch up", 0, 0, 1, {8, 0}},
      {"notch down, whatever its size", 0, 0, -2.5f, {16, 0}},
      {"no notch: a move", 0, 0, 0, {0, 0}},
      {"left button held", 1, 0, 1, {9, 1}},
      {"trackpad, two clicks and 5 kept", 0, 1, 25, {8, 0, 8, 0}},
      {"trackpad, the 5 kept make a click", 0, 1, 5, {8, 0}},
      {"trackpad, not a click yet", 0, 1, -9, {}},
      {"trackpad, the rest kept down", 0, 1, -1, {16, 0}},
      // An amount that is no number of clicks is ignored, and the rest kept.
      {"trackpad, 5 kept", 0, 1, 5, {}},
      {"trackpad, not a number", 0, 1, kNaN, {}},
      {"trackpad, infinite", 0, 1, kInfinity, {}},
      {"trackpad, more clicks than an integer holds", 0, 1, -3e38f, {}},
      {"trackpad, the 5 still kept", 0, 1, 5, {8, 0}},
      {"notch, not a number", 0, 0, kNaN, {}},
      {"notch, infinite", 0, 0, -kInfinity, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buttons held, then the scroll, then the marker.
    const size_t from = pointerEventCount(server) + 1;
    ASSERT_EQ(session.connection->sendPointerEvent(c.held, 2, 3, true), kZResultOK);
    ASSERT_EQ(session.connection->sendScroll(2, 3, c.flags, 0, c.dy), kZResultOK);
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    ASSERT_TRUE(eventually([&] { return pointerEventCount(server) >= from + c.sent.size() + 1; }));
    EXPECT_EQ(buttonsAt(server, from, 2, 3), c.sent);
  }
  EXPECT_TRUE(session.stop());
}

// Without a renderer to tell the server's screen the pointer stays on the
// framebuffer.
TEST(RFBConnectionTest, PointerWithoutARendererStaysOnTheFramebuffer) {
  ScriptedServer server(sessionThenHold());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  ASSERT_TRUE(running(session, server, false));
  session.connection->setDelegate(nullptr);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 9, -1, true), kZResultOK);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return pointerEventCount(server) >= 2; }));
  EXPECT_EQ(buttonsAt(server, 0, 3, 0), std::vector<int>{0});
  EXPECT_TRUE(session.stop());
}

// A connection that breaks with a button down: the new one first gets the
// button's release where the pointer was, and a trackpad's part of a click
// from before the break does not count after it. The origin the new server
// first reports is not taken for the pointer's place.
TEST(RFBConnectionTest, ReconnectReleasesTheButtonsHeldAndForgetsTheScroll) {
  wztest::TestClock clock;
  const std::string press = bytes({5, 1}) + be16(2) + be16(3);
  auto first = sessionThenDrop();
  first.back() = S::await(press);
  auto later = sessionThenDrop();
  // The pointer at the origin, then a cursor to tell it was read.
  const std::string originAndCursor =
      bytes({0, 0, 0, 2}) + be16(0) + be16(0) + be16(0) + be16(0) +
      be32(static_cast<uint32_t>(-232)) + be16(1) + be16(1) + be16(1) + be16(1) +
      be32(static_cast<uint32_t>(-239)) + be16(0xF800) + bytes({0x80});
  later.back() = S::send(originAndCursor);
  // Once the user moved the pointer, the origin is a place like any other.
  later.push_back(S::await(kMarker));
  later.push_back(S::send(originAndCursor));
  later.push_back(S::hold());
  ScriptedServer server(first, later);
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
  ZSmartPtr<DisplayObserver> watch = new DisplayObserver;
  watch->attach(session.connection);
  ASSERT_TRUE(running(session, server, false));
  ASSERT_EQ(session.connection->sendScroll(2, 3, 1, 0, 5), kZResultOK);
  ASSERT_EQ(session.connection->sendPointerEvent(1, 2, 3, true), kZResultOK);
  // Input while reconnecting is refused as such, and changes nothing.
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  EXPECT_EQ(session.connection->sendPointerEvent(0, 2, 3, true), kZResultRFBReconnecting);
  EXPECT_EQ(session.connection->sendScroll(2, 3, 1, 0, 5), kZResultRFBReconnecting);
  EXPECT_EQ(session.connection->sendKeyEvent('z', true), kZResultRFBReconnecting);
  ASSERT_TRUE(rfbtest::passReconnectDelay(clock));
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnected > 0; }));
  // A server's first position after the reconnect, the origin, is the
  // pointer it lost, not where the user left it.
  ASSERT_TRUE(eventually([&] { return !watch->cursors().empty(); }));
  int64_t x = 0, y = 0;
  session.connection->pointerPosition(x, y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(int64_t{2}, int64_t{3}));
  ASSERT_EQ(session.connection->sendScroll(2, 3, 1, 0, 5), kZResultOK);
  ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
  // The second connection's messages.
  const auto second = [&] {
    const std::string got = server.received();
    const size_t at = got.find(kVersion, got.find(kVersion) + 1);
    return at == std::string::npos ? std::string() : got.substr(at);
  };
  ASSERT_TRUE(eventually([&] { return second().find(kMarker) != std::string::npos; }));
  std::vector<std::string> events;
  for (const std::string& m : clientMessages(second()))
    if (m.substr(0, 2) == "05") events.push_back(m);
  EXPECT_EQ(events, (std::vector<std::string>{hexOf(bytes({5, 0}) + be16(2) + be16(3)),
                                              hexOf(kMarker)}));
  ASSERT_TRUE(eventually([&] { return watch->cursors().size() >= 2; }));
  session.connection->pointerPosition(x, y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_TRUE(session.stop());
}

// An Apple server takes the middle and the right button the other way
// round.
TEST(RFBConnectionTest, AppleServersTakeMiddleAndRightButtonsSwapped) {
  ScriptedServer server(appleSession());
  Session session;
  ASSERT_TRUE(session.create(appleRecord(server.port())));
  ASSERT_TRUE(running(session, server, true));
  const std::vector<std::pair<uint32_t, int>> cases = {
      {1, 1}, {2, 4}, {4, 2}, {6, 6}, {3, 5}, {5, 3}, {8, 8}, {16, 16}};
  for (const auto& [buttons, sent] : cases) {
    SCOPED_TRACE(buttons);
    const size_t from = pointerEventCount(server);
    ASSERT_EQ(session.connection->sendPointerEvent(buttons, 2, 3, true), kZResultOK);
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    ASSERT_TRUE(eventually([&] { return pointerEventCount(server) >= from + 2; }));
    EXPECT_EQ(buttonsAt(server, from, 2, 3), std::vector<int>{sent});
  }
  EXPECT_TRUE(session.stop());
}

// What the viewer asks of a session before it offers input: an Apple
// server takes the extended input, a login with an Apple account the
// horizontal scroll, and an Apple server whose ServerInit withholds
// control refuses it; one that offers only observing says so. A record not
// yet started answers from what it says.
TEST(RFBConnectionTest, InputAnswersFollowTheServerAndTheLogin) {
  enum Server {
    kNone,
    kPlain,
    kAppleInControl,
    kAppleWithoutControl,
    kAppleObserving,
    kAppleAccount
  };
  struct Case {
    const char* name;
    Server server;
    bool appleRecord;
    int32_t securityType;
    bool refused, horizontalScroll, extendedInput;
  } cases[] = {
      {"plain server", kPlain, false, -1, false, false, false},
      {"Apple server giving control", kAppleInControl, true, -1, false, false, true},
      {"Apple server withholding control", kAppleWithoutControl, true, -1, true, false, true},
      {"Apple server for observing only", kAppleObserving, true, -1, true, false, true},
      {"Apple account login", kAppleAccount, true, 30, false, true, true},
      {"Apple record not started, account type 32", kNone, true, 32, false, true, true},
      {"Apple record not started, VNC password", kNone, true, 2, false, false, true},
      {"plain record not started", kNone, false, 2, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptedServer> scripted;
    std::unique_ptr<AppleLoginServer> login;
    int64_t port = 1;
    if (c.server == kPlain) {
      scripted = std::make_unique<ScriptedServer>(sessionThenHold());
    } else if (c.server == kAppleInControl || c.server == kAppleWithoutControl ||
               c.server == kAppleObserving) {
      const uint32_t flags =
          c.server == kAppleInControl ? 2 : c.server == kAppleObserving ? 1 : 0;
      auto steps = appleSessionTaking(kWithoutGestures, flags);
      steps.push_back(S::hold());
      scripted = std::make_unique<ScriptedServer>(steps);
    } else if (c.server == kAppleAccount) {
      login = std::make_unique<AppleLoginServer>(30, false);
    }
    if (scripted) port = scripted->port();
    if (login) port = login->port();
    auto record = c.appleRecord ? appleRecord(port) : rfbtest::recordForPort(port);
    if (c.securityType >= 0) record->setSecurityType(c.securityType);
    record->setAppleCredentials(str("user"), str("pw"));
    Session session;
    ASSERT_TRUE(session.create(record));
    if (c.server != kNone) {
      ASSERT_EQ(session.connection->start(), kZResultOK);
      ASSERT_TRUE(session.observer->waitFor(rfbtest::fetched));
      ASSERT_TRUE(session.observer->events().finished.empty());
    }
    HVRemoteConnection* connection = session.connection;
    EXPECT_EQ(connection->isControlRefused(), c.refused);
    EXPECT_EQ(connection->isObserveOnly(), c.server == kAppleObserving);
    EXPECT_EQ(connection->supportsHorizontalScroll(), c.horizontalScroll);
    EXPECT_EQ(connection->supportsExtendedInput(), c.extendedInput);
    EXPECT_TRUE(session.stop());
  }
}

// ---- Apple file transfer ----

// A server's Apple FileCopy message for a transfer session.
std::string appleFileCopy(uint16_t command, uint32_t sessionId, const std::string& payload) {
  return bytes({34, 0}) + be32(static_cast<uint32_t>(8 + payload.size())) + be16(0) +
         be16(command) + be32(sessionId) + payload;
}

// The server's side of sending one file of the given content, named name,
// as the first transfer session of the connection: the session's size, the
// item, its data and the end.
std::string serverSendsFile(const std::string& name, const std::string& content) {
  std::string info = be32(1) + be32(0) + be32(0) + be32(static_cast<uint32_t>(content.size()));
  info.resize(52, '\0');
  std::string item(104, '\0');
  item[0] = 1;  // a file
  item.replace(94, 2, be16(0644));
  item.replace(100, 2, be16(static_cast<uint16_t>(name.size())));
  item += name + std::string(1, '\0');
  return appleFileCopy(kRFBAFTSessionInfo, 0, info) + appleFileCopy(kRFBAFTNewItem, 0, item) +
         appleFileCopy(kRFBAFTFileData, 0, be32(static_cast<uint32_t>(content.size())) + content) +
         appleFileCopy(kRFBAFTSessionEnd, 0, "");
}

// An Apple session whose server, once asked for serverPath, sends the file
// `name` with `content` only after the test's marker, then holds.
std::vector<S::Step> appleSessionSendingFileAfterMarker(const std::string& serverPath,
                                                        const std::string& name,
                                                        const std::string& content) {
  auto steps = appleSessionTaking({11, 12, 13, 14, 32, 34});
  steps.push_back(S::await(serverPath));
  steps.push_back(S::await(kMarker));
  steps.push_back(S::send(serverSendsFile(name, content)));
  steps.push_back(S::hold());
  return steps;
}

// Asks the session for the server's file at serverPath, into folder.
ZResult retrieveFile(Session& session, const std::string& serverPath,
                     const std::string& folder) {
  ZSmartPtr<ZMutableArray> paths;
  ZMutableArray::create(paths);
  paths->addObject(str(serverPath));
  return session.connection->retrieveFiles(paths, str(folder));
}

// A file the user retrieves from an Apple server keeps the session's
// transfers in progress (the viewer asks before closing) until its last
// byte is written; where file transfer or dragging is not allowed nothing
// starts.
TEST(RFBConnectionTest, FileTransfersAreInProgressUntilTheFileArrived) {
  const uint32_t kDrag = kHVOptionDragAndDrop;
  struct Case {
    const char* name;
    uint32_t options;
    bool transfers;
    bool available;  // file transfer, as the session's record says
  } cases[] = {
      {"file transfer allowed", kDrag | kHVOptionFileTransfer, true, true},
      {"file transfer not allowed", kDrag, false, false},
      // Files are retrieved by dragging them out of the session.
      {"drag and drop not allowed", kHVOptionFileTransfer, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::TempFolder folder("wz-vnc-retrieve-");
    const std::string serverPath = "/srv/wanted.txt";
    // The file comes only once the test has looked at the transfer.
    ScriptedServer server(
        appleSessionSendingFileAfterMarker(serverPath, "wanted.txt", "the content"));
    Session session;
    ASSERT_TRUE(session.create(appleRecord(server.port()), c.options));
    EXPECT_FALSE(session.connection->hasFileTransfersInProgress());
    ASSERT_TRUE(running(session, server, true));
    EXPECT_FALSE(session.connection->hasFileTransfersInProgress());
    ZSmartPtr<RFBSettings> record = currentRecord(session);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->isFileTransferAvailable(), c.available);
    ASSERT_EQ(retrieveFile(session, serverPath, folder.path()), kZResultOK);
    EXPECT_EQ(session.connection->hasFileTransfersInProgress(), c.transfers);
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    if (c.transfers) {
      EXPECT_TRUE(eventually([&] { return !session.connection->hasFileTransfersInProgress(); }));
      EXPECT_EQ(rfbtest::readFile(folder.at("wanted.txt")), "the content");
    } else {
      ASSERT_TRUE(eventually([&] { return server.received().find(kMarker) != std::string::npos; }));
      EXPECT_EQ(server.received().find(serverPath), std::string::npos);
      EXPECT_FALSE(session.connection->hasFileTransfersInProgress());
    }
    EXPECT_TRUE(session.stop());
    EXPECT_FALSE(session.connection->hasFileTransfersInProgress());
  }
}

// An Apple session left idle past the viewer's time-out ends, not at the
// time-out itself; a file still coming from the server is activity, and
// the session waits for it.
TEST(RFBConnectionTest, AFileComingKeepsAnIdleSessionOpen) {
  for (const bool transfer : {false, true}) {
    SCOPED_TRACE(transfer ? "file coming" : "idle");
    wztest::TestClock clock;
    wztest::TempFolder folder("wz-vnc-idle-");
    const std::string serverPath = "/srv/slow.txt";
    // The file comes only when the test moves the pointer, after the
    // time-out.
    ScriptedServer server(appleSessionSendingFileAfterMarker(serverPath, "slow.txt", "at last"));
    Session session;
    session.autocloseSeconds = 1;
    ASSERT_TRUE(session.create(appleRecord(server.port()),
                               kHVOptionDragAndDrop | kHVOptionFileTransfer));
    ASSERT_TRUE(running(session, server, true));
    if (!transfer) {
      clock.advance(session.autocloseSeconds);
      ASSERT_TRUE(loopTurned(session));
      ASSERT_TRUE(session.observer->events().finished.empty());
      clock.advance(0.001);
      ASSERT_TRUE(session.observer->waitFor(rfbtest::finished));
      EXPECT_EQ(session.observer->events().finished,
                std::vector<int32_t>{kZResultDisconnectedForInactivity});
      continue;
    }
    ASSERT_EQ(retrieveFile(session, serverPath, folder.path()), kZResultOK);
    ASSERT_TRUE(eventually([&] { return server.received().find(serverPath) != std::string::npos; }));
    // Past the time-out, in steps the loop sees one by one as it would
    // real time.
    for (int step = 0; step < 3; ++step) {
      clock.advance(0.5 * session.autocloseSeconds);
      ASSERT_TRUE(loopTurned(session));
    }
    ASSERT_TRUE(session.observer->events().finished.empty());
    ASSERT_EQ(session.connection->sendPointerEvent(0, 1, 2, true), kZResultOK);
    EXPECT_TRUE(eventually([&] { return !session.connection->hasFileTransfersInProgress(); }));
    EXPECT_EQ(rfbtest::readFile(folder.at("slow.txt")), "at last");
  }
}

// ---- Shared credential ----

ZSmartPtr<HVCommonCredential> sharedCredential(const char* user, const char* password) {
  ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
  if (user) EXPECT_EQ(credential->setObjectForKey(str(user), "username"), kZResultOK);
  if (password) EXPECT_EQ(credential->setObjectForKey(str(password), "password"), kZResultOK);
  return credential;
}

// A shared credential picks the security type from what the server offers
// (an Apple account first, else the last of MS-Logon and Plain, a password
// alone VNC authentication), takes the place of the record's credentials
// and is never asked about; one that fits nothing, or that the server
// refuses, ends the session with its own code. The type the session chose
// shows in the bytes the server read after the version.
TEST(RFBConnectionTest, SharedCredentialChoosesTheTypeAndIsNeverAskedAbout) {
  const std::string challenge(16, '\x5A');
  const std::string refusal = be32(1) + be32(3) + "bad";
  const auto then = [](std::vector<S::Step> steps, std::vector<S::Step> more) {
    for (auto& step : more) steps.push_back(std::move(step));
    return steps;
  };
  struct Case {
    const char* name;
    bool credential;
    const char* user;
    const char* password;
    std::vector<S::Step> script;
    std::string sent;  // what the server read after the version line
    int32_t chosen;    // the record's type afterwards, -1: none chosen
    std::vector<int32_t> authentication;
  } cases[] = {
      {"Apple account wins wherever it stands", true, "u", "p",
       then(offering({113, 30, 2}), {S::read(1)}), bytes({30}), 30, {}},
      {"Apple account listed first", true, "u", "p",
       then(offering({30, 113}), {S::read(1)}), bytes({30}), 30, {}},
      {"MS-Logon without an Apple account", true, "u", "p",
       then(offering({113, 2, 1}), {S::read(1)}), bytes({113}), 113, {}},
      {"Plain inside VeNCrypt", true, "u", "p",
       then(offering({19}), {S::read(1), S::send(bytes({0, 2})), S::read(2), S::send(bytes({0})),
                             S::send(bytes({2}) + be32(258) + be32(259)), S::read(4),
                             S::send(bytes({0}))}),
       bytes({19, 0, 2}) + be32(259), 259, {}},
      {"a password alone, refused", true, nullptr, "p",
       then(offering({1, 2}), {S::read(1), S::send(challenge), S::read(16), S::send(refusal)}),
       bytes({2}), 2, {kZResultRFBCredentialRefused}},
      {"the record's password, refused", false, nullptr, nullptr,
       then(offering({1, 2}), {S::read(1), S::send(challenge), S::read(16), S::send(refusal)}),
       bytes({2}), 2, {kZResultRFBAuthFailed}},
      {"a user name where only a password fits", true, "u", "p",
       then(offering({2, 1}), {S::hold()}), "", -1, {kZResultRFBCredentialMismatch}},
      {"a password alone where no VNC password is offered", true, nullptr, "p",
       then(offering({1, 113}), {S::hold()}), "", -1, {kZResultRFBCredentialMismatch}},
      {"neither user name nor password", true, nullptr, nullptr,
       then(offering({2}), {S::hold()}), "", -1, {kZResultRFBCredentialMismatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    auto record = rfbtest::recordForPort(server.port());
    if (!c.credential) {
      record->setSecurityType(2);
      record->setVncPassword(str("p"));
    }
    Session session;
    auto credential = sharedCredential(c.user, c.password);
    ASSERT_TRUE(session.create(record, 0, nullptr, c.credential ? credential.get() : nullptr));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(finishedOrAuthenticated));
    // A failed login has no retry to wait for; other failures have ended
    // the session too.
    ASSERT_TRUE(eventually([&] {
      return session.connection->state() == RFBConnectionState::cancelled;
    }));
    const Events events = session.observer->events();
    EXPECT_TRUE(events.securityQuestions.empty());
    EXPECT_EQ(events.authentication, c.authentication);
    const std::string received = server.received();
    ASSERT_GE(received.size(), 12u);
    if (c.sent.empty()) {
      EXPECT_EQ(hexOf(received.substr(12)), "");
    } else {
      EXPECT_EQ(hexOf(received.substr(12, c.sent.size())), hexOf(c.sent));
    }
    ZSmartPtr<RFBServerSettings> copy;
    session.connection->settings(copy);
    auto* settings = zCast<RFBSettings>(copy.get());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->securityType(), c.chosen);
    // Only the user's own credentials may be kept for the computer.
    if (c.credential && c.chosen >= 0) EXPECT_FALSE(settings->needStoreAuth());
    EXPECT_TRUE(session.stop());
  }
}

}  // namespace
