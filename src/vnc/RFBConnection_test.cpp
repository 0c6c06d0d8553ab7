// The VNC session against a scripted server on 127.0.0.1: the handshake's
// choices, the questions, cancellation from every waiting state, the
// reports of failures and the bounded reconnect.
#include "vnc/RFBConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vnc/RFBConnectionTesting_test.h"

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
  };
  static Step send(std::string b) { return Step{std::move(b), 0, false, 0}; }
  static Step read(size_t n) { return Step{{}, n, false, 0}; }
  static Step hold() { return Step{{}, 0, true, 0}; }
  // Takes what the client still sends for a while, then closes: a close
  // with unread bytes would reset the connection before the client read
  // what it was sent.
  static Step linger(int ms) { return Step{{}, 0, false, ms}; }

  explicit ScriptedServer(std::vector<Step> script) : m_script(std::move(script)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listener, 8);
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    m_stop = true;
    m_thread.join();
    close(m_listener);
  }
  int64_t port() const { return m_port; }
  // Later connections are refused: the listening socket stops accepting
  // and resets them.
  void refuseFromNow() { m_refuse = true; }
  std::vector<Clock::time_point> connections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

 private:
  bool readable(int fd) {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void run() {
    while (!m_stop) {
      if (!readable(m_listener)) break;
      int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (m_refuse) {
        struct ::linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(Clock::now());
      }
      serve(fd);
      close(fd);
    }
  }
  void serve(int fd) {
    for (const Step& step : m_script) {
      if (!step.send.empty() &&
          ::send(fd, step.send.data(), step.send.size(), MSG_NOSIGNAL) < 0)
        return;
      for (size_t left = step.read; left > 0;) {
        char buffer[256];
        if (!readable(fd)) return;
        ssize_t n = recv(fd, buffer, std::min(left, sizeof buffer), 0);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
        left -= static_cast<size_t>(n);
      }
      if (step.lingerMs > 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(step.lingerMs);
        char buffer[4096];
        while (Clock::now() < end) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 10) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
      }
      if (step.hold) {
        // Take what the client sends until it goes.
        char buffer[4096];
        ssize_t n = 0;
        while (readable(fd) && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_received.append(buffer, static_cast<size_t>(n));
        }
        return;
      }
    }
  }

  std::vector<Step> m_script;
  int m_listener = -1;
  int64_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_refuse{false};
  std::mutex m_mutex;
  std::vector<Clock::time_point> m_connections;
  std::string m_received;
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
  steps.push_back(S::linger(300));
  return steps;
}

bool finishedOrAuthenticated(const Events& e) {
  return !e.finished.empty() || !e.authentication.empty();
}

// For conditions no event announces (what the server saw): checks every
// few milliseconds until it holds or the time runs out.
template <class Predicate>
bool eventually(Predicate done, double seconds = 10) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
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
      {"blocked read after the first picture",
       [] {
         auto steps = sessionThenDrop();
         steps.push_back(S::hold());
         return steps;
       }(),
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
         steps.push_back(S::linger(300));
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
  ScriptedServer server(sessionThenDrop());
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnecting > 0; }));
  // The second attempt comes after the first delay, not at once.
  ASSERT_TRUE(eventually([&] { return server.connections().size() >= 2; }));
  auto connections = server.connections();
  EXPECT_GE(secondsBetween(connections[0], connections[1]),
            RFBConnection::kFirstReconnectDelay - 0.1);
  // The second session drops too: the next wait is longer; cancel ends it.
  ASSERT_TRUE(session.observer->waitFor([](const Events& e) { return e.reconnected > 0; }));
  const auto before = Clock::now();
  EXPECT_TRUE(session.stop(5));
  EXPECT_LT(secondsBetween(before, Clock::now()), 2.0);
  EXPECT_TRUE(session.observer->events().finished.empty());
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
}

// Input sent before the session runs is refused without writing.
TEST(RFBConnectionTest, InputBeforeTheSessionRunsIsRefused) {
  Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(1)));
  EXPECT_EQ(session.connection->sendPointerEvent(0, 1, 1, true), kZResultNotReady);
  EXPECT_EQ(session.connection->sendKeyEvent('a', true), kZResultNotReady);
}

// The key events among what the client sent, as (key symbol, down).
std::vector<std::pair<uint32_t, bool>> keyEvents(const std::string& sent) {
  std::vector<std::pair<uint32_t, bool>> out;
  for (size_t i = 0; i + 8 <= sent.size(); ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(sent.data() + i);
    if (b[0] != 4 || b[1] > 1 || b[2] != 0 || b[3] != 0 || b[4] != 0 || b[5] != 0) continue;
    out.emplace_back(static_cast<uint32_t>(b[6] << 8 | b[7]), b[1] == 1);
    i += 7;
  }
  return out;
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
      // Pasting through the Apple clipboard is not built yet.
      {"z", nullptr, true, kZResultNotImplemented, {}},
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
    Keys seen;
    eventually([&] {
      seen = keyEvents(server.received());
      return seen.size() >= c.keys.size();
    }, 2);
    EXPECT_EQ(seen, c.keys);
    EXPECT_TRUE(session.stop());
  }
}

}  // namespace
