/*
 * Checks blocking and asynchronous connects, the proxy path, cancelling and time-outs against
 * servers and silent peers on this computer. Blocking look-ups are scripted by overriding
 * createResolver() in TestConnector; asynchronous ones belong to the run loop, so those tests give
 * AsyncConnect a FixedResolveLoop instead. AsyncConnect's completion writes its fields while the
 * test thread drives the loop, in wait() or loop->run(), so they need no lock. A test waits for
 * the completion, reads the result, and often runs the loop a little longer to show that no second
 * completion follows.
 */
#include "net/ZSocketConnector.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "net/CallTargetTesting_test.h"
#include "net/ProxyTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolver.h"
#include "support/Wait.h"

namespace {

using proxytest::BlackHole;
using proxytest::bytes;
using proxytest::EchoServer;
using proxytest::FixedResolveLoop;
using proxytest::FixedResolver;
using proxytest::ScriptedServer;
using proxytest::str;

// Reads the steady clock, so a change of the computer's time during a test cannot distort the
// time-out checks.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connector whose blocking look-ups answer a fixed list.
class TestConnector : public ZSocketConnector {
 public:
  // An empty list stands for a name that does not resolve. A gate lets a test hold the look-up
  // back and learn when it has been entered.
  explicit TestConnector(std::vector<std::string> addresses,
                         std::shared_ptr<FixedResolver::Gate> gate = nullptr)
      : m_addresses(std::move(addresses)), m_gate(std::move(gate)) {}
  // Empty until a resolver has recorded a name. The string has no lock of its own here, so read it
  // after connect() has returned.
  std::string lookedUp() const { return *m_lookedUp; }

 protected:
  // Passes the gate and the recorded name as shared pointers, not a pointer to this connector: a
  // cancelled connect() can return while its look-up still waits at the gate.
  void createResolver(ZSmartPtr<ZSocketAddressResolver>& out) override {
    out = new FixedResolver(m_addresses, m_gate, m_lookedUp);
  }

 private:
  std::vector<std::string> m_addresses;
  std::shared_ptr<FixedResolver::Gate> m_gate;
  // Allocated up front, so lookedUp() can dereference it even when no look-up has run.
  std::shared_ptr<std::string> m_lookedUp = std::make_shared<std::string>();
};

// The fixed answers serve connect() alone; connectAsync() would ask its loop. A test that needs
// lookedUp() creates the TestConnector itself, as the type returned here hides it.
ZSmartPtr<ZSocketConnector> fixedConnector(std::vector<std::string> addresses) {
  return ZSmartPtr<ZSocketConnector>(new TestConnector(std::move(addresses)));
}

// Also right for asynchronous tests with fixed answers, because there the loop and not the
// connector decides how a name resolves.
ZSmartPtr<ZSocketConnector> systemConnector() {
  ZSmartPtr<ZSocketConnector> out;
  ZSocketConnector::create(out);
  return out;
}

// Used as a temporary in the connect() calls below, the returned pointer keeps the endpoint alive
// until the blocking call has returned.
ZSmartPtr<ZHostEndpoint> endpoint(const std::string& host, int64_t port) {
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, str(host), port);
  return out;
}

// The type string decides which proxy client is chosen: "socks" and "socks5" find one in these
// tests, "ftp" finds none.
ZSmartPtr<ZProxyInfo> proxyInfo(const char* type, const std::string& host, int64_t port) {
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, str(type), str(host), port, nullptr, nullptr);
  return out;
}

using proxytest::echoThrough;

// One asynchronous connect on a loop of the calling thread; the system's
// look-ups, or the fixed answers of a FixedResolveLoop.
struct AsyncConnect {
  // Runs only when the test drives it, so a test can call cancelAsync() right after start() and be
  // sure that no step on the loop came in between.
  ZSmartPtr<ZIOLoop> loop;
  int completions = 0;
  // Holds a start value until the completion has run; it means something only once completions is
  // above 0.
  ZResult result = ZResult(1);
  bool onLoopThread = false;
  ZSocketConnector* reported = nullptr;
  // Taken when the struct is created, so create it on the thread that will drive the loop;
  // otherwise onLoopThread compares with the wrong thread.
  pthread_t thread = pthread_self();
  // Runs inside the completion when set.
  std::function<void()> inCompletion;

  AsyncConnect() { ZIOLoop::create(loop); }
  explicit AsyncConnect(ZIOLoop* custom) : loop(custom) {}
  // The completion captures this struct, so the struct must live through any run of the loop that
  // may still deliver it. The value returned says whether the connect started; its outcome arrives
  // in result.
  ZResult start(ZSocketConnector* connector, const std::string& host, int32_t port) {
    return connector->connectAsync(
        loop, str(host), port,
        new proxytest::FunctionSelector<ZSocketConnector*, ZResult>(
            [this](ZSocketConnector* c, ZResult r) {
              // A count instead of a flag, so that a completion delivered twice shows up as 2.
              ++completions;
              result = r;
              reported = c;
              onLoopThread = pthread_equal(pthread_self(), thread);
              // Called last, so the hook finds the result and the other fields already set.
              if (inCompletion) inCompletion();
            }),
        nullptr);
  }
  // Stops driving the loop as soon as one completion has come, so proving that there is no second
  // one takes a further loop->run().
  bool wait(double seconds = 10) {
    return wztest::runUntil(loop, [this] { return completions > 0; }, seconds);
  }
};

TEST(ZSocketConnectorTest, LocalHostsBypassTheProxy) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {{"localhost", true},  {"LocalHost", true},  {"127.0.0.1", true},
               {"::1", true},        {"127.0.0.2", false}, {"example.org", false},
               {"localhost.", false}, {"::2", false},
               // A URL's host keeps an IPv6 literal's brackets.
               {"[::1]", true},       {"[0:0::1]", true},  {"[::2]", false},
               {"[localhost]", false}, {"[]", false}};
  for (const Case& c : cases) EXPECT_EQ(ZSocketConnector::isLocalHost(str(c.host)), c.local) << c.host;
  EXPECT_FALSE(ZSocketConnector::isLocalHost(nullptr));
}

TEST(ZSocketConnectorTest, BlockingConnectsDirectly) {
  EchoServer echo;
  auto connector = systemConnector();
  EXPECT_EQ(connector->connect(endpoint("127.0.0.1", echo.port()), nullptr, 5), kZResultOK);
  ZSmartPtr<ZSocket> socket;
  connector->connectedSocket(socket);
  ASSERT_TRUE(socket);
  EXPECT_EQ(echoThrough(connector, "hello"), "hello");

  // A new connector, because each one connects once. This name goes through the system's look-up,
  // which may give several addresses.
  auto byName = systemConnector();
  EXPECT_EQ(byName->connect(endpoint("localhost", echo.port()), nullptr, 5), kZResultOK);
  EXPECT_EQ(echoThrough(byName, "again"), "again");
}

TEST(ZSocketConnectorTest, BlockingTriesAddressesInOrderWithFullTimeoutEach) {
  EchoServer echo(AF_INET);
  BlackHole hole(AF_INET6, echo.port());
  // Without a peer that stays silent, the first address could fail at once and the time measured
  // below would prove nothing.
  ASSERT_TRUE(hole.valid());
  ZSmartPtr<ZSocketConnector> connector = fixedConnector({"::1", "127.0.0.1"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connector->connect(endpoint("dual.test", echo.port()), nullptr, 0.5), kZResultOK);
  EXPECT_GE(secondsSince(start), 0.45) << "the IPv6 attempt gets its whole time-out";
  EXPECT_EQ(echoThrough(connector, "v4"), "v4");

  // A refusing first address is passed over at once.
  EchoServer echo2(AF_INET);
  connector = fixedConnector({"::1", "127.0.0.1"});
  EXPECT_EQ(connector->connect(endpoint("dual.test", echo2.port()), nullptr, 5), kZResultOK);
}

// Once an address connects, the later ones are not dialled.
TEST(ZSocketConnectorTest, BlockingStopsAtTheFirstAddressThatConnects) {
  EchoServer echo(AF_INET);
  // Both entries lead to the same server, so a needless second dial would raise its accepted()
  // count to 2.
  ZSmartPtr<ZSocketConnector> connector = fixedConnector({"127.0.0.1", "127.0.0.1"});
  EXPECT_EQ(connector->connect(endpoint("twice.test", echo.port()), nullptr, 5), kZResultOK);
  EXPECT_EQ(echoThrough(connector, "once"), "once");
  EXPECT_EQ(echo.accepted(), 1);
}

// Two silent addresses at 0.3 s each take about 0.6 s, hence the lower bound of 0.55 s; one
// time-out for the whole connect would end near 0.3 s.
TEST(ZSocketConnectorTest, BlockingFailuresGiveTheLastSocketResult) {
  BlackHole hole4(AF_INET);
  ASSERT_TRUE(hole4.valid());
  BlackHole hole6(AF_INET6, hole4.port());
  ASSERT_TRUE(hole6.valid());
  auto start = std::chrono::steady_clock::now();
  ZSmartPtr<ZSocketConnector> connector = fixedConnector({"::1", "127.0.0.1"});
  EXPECT_EQ(connector->connect(endpoint("dual.test", hole4.port()), nullptr, 0.3),
            kZResultTimeout);
  EXPECT_GE(secondsSince(start), 0.55);

  ZLogCapture log;
  // A port with no listener, so the connect is refused at once. The socket's own code must come
  // back, not a general kZResultFail.
  const int64_t refused = wztest::freeLoopbackPort();
  connector = systemConnector();
  EXPECT_EQ(connector->connect(endpoint("127.0.0.1", refused), nullptr, 5),
            kZResultSocketConnectionRefused);
  EXPECT_TRUE(log.contains("failed to connect 127.0.0.1"));
}

TEST(ZSocketConnectorTest, UnresolvedNameGivesResolveErrorOrProxyFailure) {
  ZLogCapture log;
  ZSmartPtr<ZSocketConnector> connector = fixedConnector({});
  EXPECT_EQ(connector->connect(endpoint("nowhere.test", 80), nullptr, 5),
            kZResultRFBAddressResolveError);
  EXPECT_TRUE(log.contains("failed to connect nowhere.test"));

  // Through a proxy whose name does not resolve.
  auto* through = new TestConnector({});
  // Owns the connector; the raw pointer beside it stays valid as long as this one lives and gives
  // access to lookedUp().
  ZSmartPtr<ZSocketConnector> proxied(through);
  proxied->setProxy(proxyInfo("socks5", "proxy.test", 1080));
  // A blocking connect reports an unresolved proxy name as a proxy failure. The asynchronous form
  // gives kZResultRFBAddressResolveError for the same case, as AsyncFailuresReportOnce checks.
  EXPECT_EQ(proxied->connect(endpoint("example.org", 80), nullptr, 5),
            kZResultProxyInvalidResponse);
  EXPECT_EQ(through->lookedUp(), "proxy.test") << "the proxy's host is dialled";
}

TEST(ZSocketConnectorTest, ProxyNoClientSpeaksFailsInsteadOfGoingDirect) {
  EchoServer echo;
  ZLogCapture log;
  auto connector = systemConnector();
  // The echo server stands in as the proxy, so its accepted() count of 0 shows that the connector
  // did not even dial a proxy it cannot speak to.
  connector->setProxy(proxyInfo("ftp", "127.0.0.1", echo.port()));
  EXPECT_EQ(connector->connect(endpoint("127.0.0.2", echo.port()), nullptr, 5),
            kZResultProxyInvalidResponse);
  EXPECT_TRUE(log.contains("no proxy client for proxy ftp://127.0.0.1:" +
                           std::to_string(echo.port())));
  EXPECT_EQ(echo.accepted(), 0);

  auto async = systemConnector();
  async->setProxy(proxyInfo("ftp", "127.0.0.1", echo.port()));
  AsyncConnect run;
  // The start succeeds although no client speaks "ftp": the failure is posted to the loop and
  // reaches the caller through the completion, like later failures.
  ASSERT_EQ(run.start(async, "127.0.0.2", echo.port()), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultProxyInvalidResponse);
  EXPECT_TRUE(run.onLoopThread);
  EXPECT_EQ(echo.accepted(), 0);
}

TEST(ZSocketConnectorTest, LocalTargetsSkipTheProxy) {
  EchoServer echo;
  // Nothing listens on this port, so a connect that succeeds with this proxy set must have gone
  // around it.
  const int64_t deadProxy = wztest::freeLoopbackPort();
  EchoServer echo6(AF_INET6);
  // The bracketed form has to connect as well, so it is not enough for isLocalHost() to recognise
  // it: the address must also resolve.
  for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST", "::1", "[::1]"}) {
    // A colon marks an IPv6 address, which needs the server listening on that family.
    const int port = strchr(host, ':') ? echo6.port() : echo.port();
    auto connector = systemConnector();
    connector->setProxy(proxyInfo("socks5", "127.0.0.1", deadProxy));
    EXPECT_EQ(connector->connect(endpoint(host, port), nullptr, 5), kZResultOK) << host;
    EXPECT_EQ(echoThrough(connector, "direct"), "direct") << host;
    EXPECT_FALSE(connector->connectedThroughProxy()) << host;
  }
  // Any other loopback address goes through the proxy, which is down.
  auto connector = systemConnector();
  connector->setProxy(proxyInfo("socks5", "127.0.0.1", deadProxy));
  // The refusal by the proxy's port is reported as a proxy failure, not as
  // kZResultSocketConnectionRefused, which would suggest that the target had refused.
  EXPECT_EQ(connector->connect(endpoint("127.0.0.2", echo.port()), nullptr, 5),
            kZResultProxyInvalidResponse);
}

// Builds a SOCKS5 proxy's side of one granted tunnel. For "target.test" and port 5900 the request
// is 5 leading bytes, the 11 characters of the name and 2 port bytes, 23 and 12 (23 * 256 + 12 =
// 5900): 18 bytes. The name's length travels in one byte, so the host can have at most 255
// characters.
std::vector<ScriptedServer::Step> grantingSocks5(const std::string& host, int port) {
  std::string request = bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host +
                        bytes({(port >> 8) & 0xFF, port & 0xFF});
  // The client's 3-byte greeting is answered with "no authentication", then the request with a
  // 10-byte grant. "TUNNEL" is part of the same reply, so the target's first bytes can arrive
  // together with the end of the handshake.
  return {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 0})),
          ScriptedServer::expect(request.size()),
          ScriptedServer::reply(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1}) + "TUNNEL")};
}

TEST(ZSocketConnectorTest, ConnectsThroughSocksProxy) {
  for (bool async : {false, true}) {
    ScriptedServer proxy(grantingSocks5("target.test", 5900));
    auto connector = systemConnector();
    connector->setProxy(proxyInfo("socks", "127.0.0.1", proxy.port()));
    if (async) {
      AsyncConnect run;
      ASSERT_EQ(run.start(connector, "target.test", 5900), kZResultOK);
      ASSERT_TRUE(run.wait());
      EXPECT_EQ(run.result, kZResultOK);
      EXPECT_EQ(run.reported, connector.get());
    } else {
      // A blocking connect may hand back the handshake's own non-negative result, so the check
      // accepts more than kZResultOK.
      EXPECT_GE(connector->connect(endpoint("target.test", 5900), nullptr, 5), 0);
    }
    ZSmartPtr<ZInputStream> in;
    connector->inputStream(in);
    ASSERT_TRUE(in);
    // These bytes came right behind the proxy's grant; a handshake that read too far and dropped
    // the surplus would lose them.
    EXPECT_EQ(proxytest::readExactly(in, 6), "TUNNEL") << async;
    ZSmartPtr<ZSocket> socket;
    connector->connectedSocket(socket);
    EXPECT_TRUE(socket) << async;
    // Its peer is the proxy.
    EXPECT_TRUE(connector->connectedThroughProxy()) << async;
    EXPECT_EQ(proxy.connections(), 1);
  }
}

TEST(ZSocketConnectorTest, CancelEndsBlockingResolutionAndConnect) {
  {
    auto gate = std::make_shared<FixedResolver::Gate>();
    // Closed before connect() starts, so the look-up cannot finish by itself and the cancel has to
    // end it.
    gate->open = false;
    ZSmartPtr<ZSocketConnector> connector(new TestConnector({"127.0.0.1"}, gate));
    std::thread canceller([&] {
      std::unique_lock<std::mutex> lock(gate->mutex);
      // Waits until the look-up has been entered; a cancel sent earlier would test the case of a
      // connector cancelled before its connect.
      gate->changed.wait(lock, [&] { return gate->entered; });
      // Lets go of the gate before cancelling, so the resolver is not kept from it while cancel()
      // runs.
      lock.unlock();
      ignoreResult(connector->cancel(), "only the cancellation matters here");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector->connect(endpoint("slow.test", 80), nullptr, 30), kZResultCancelled);
    EXPECT_LT(secondsSince(start), 5);
    canceller.join();
    // connect() returned while the gate was still closed, so a look-up may still be waiting there;
    // opening the gate lets it end.
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  {
    BlackHole hole;
    ASSERT_TRUE(hole.valid());
    auto connector = systemConnector();
    std::thread canceller([&] {
      ZSmartPtr<ZSocket> socket;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The connector shows its socket while the connect is still under way, so a non-null socket
      // here means that dialling began, not that it succeeded. The deadline keeps this thread from
      // polling for ever if no socket appears, and the cancel is sent in either case.
      while (!socket && std::chrono::steady_clock::now() < deadline) {
        connector->connectedSocket(socket);
        if (!socket) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ignoreResult(connector->cancel(), "only the cancellation matters here");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector->connect(endpoint("127.0.0.1", hole.port()), nullptr, 30),
              kZResultCancelled);
    // Far below the 30 s time-out, so the connect was ended by the cancel and did not run out.
    EXPECT_LT(secondsSince(start), 5);
    canceller.join();
  }
  {
    auto connector = systemConnector();
    // A cancel before the connect is remembered: connect() does not clear it and returns
    // kZResultCancelled.
    ignoreResult(connector->cancel(), "only the cancellation matters here");
    EXPECT_EQ(connector->connect(endpoint("127.0.0.1", 1), nullptr, 5), kZResultCancelled);
  }
}

TEST(ZSocketConnectorTest, AsyncConnectsDirectlyOnTheLoopThread) {
  EchoServer echo;
  auto connector = systemConnector();
  AsyncConnect run;
  ASSERT_EQ(run.start(connector, "127.0.0.1", echo.port()), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultOK);
  EXPECT_TRUE(run.onLoopThread);
  EXPECT_EQ(run.reported, connector.get());
  EXPECT_EQ(echoThrough(connector, "async"), "async");
  // The refusal is told by the return value alone. The first completion stays the only one, as the
  // count after a further run of the loop shows.
  EXPECT_EQ(run.start(connector, "127.0.0.1", echo.port()), kZResultFail)
      << "a connector connects once";
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 1);
}

TEST(ZSocketConnectorTest, AsyncRacesAllAddresses) {
  EchoServer echo(AF_INET);
  BlackHole hole(AF_INET6, echo.port());
  ASSERT_TRUE(hole.valid());
  ZLogCapture log;
  auto connector = systemConnector();
  auto* resolving = new FixedResolveLoop({"::1", "127.0.0.1"});
  // The loop passes into the smart pointer of run; the raw pointer is kept to ask which name was
  // looked up.
  AsyncConnect run(resolving);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run.start(connector, "dual.test", echo.port()), kZResultOK);
  ASSERT_TRUE(run.wait());
  // The default time-out is 60 s, so an attempt that waited for the silent IPv6 address first
  // could not end within 5 s.
  EXPECT_LT(secondsSince(start), 5) << "the IPv4 attempt wins without waiting for IPv6";
  EXPECT_EQ(run.result, kZResultOK);
  EXPECT_EQ(resolving->lookedUp(), "dual.test");
  EXPECT_TRUE(log.contains("connected to 127.0.0.1:" + std::to_string(echo.port())));
  EXPECT_EQ(echoThrough(connector, "race"), "race");
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 1);
}

// An address that fails at once does not end the race while another one
// is still connecting: the slower one wins once its peer takes it.
TEST(ZSocketConnectorTest, AsyncFailureOfOneAddressWaitsForTheOthers) {
  // Nothing listens on IPv6; the IPv4 listener's full queue holds the
  // connect back until a thread starts accepting.
  const int listener = proxytest::listenOn(AF_INET, 0, 0);
  ASSERT_GE(listener, 0);
  const int port = proxytest::portOf(listener);
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because once the listener's queue is full a further connect would otherwise
    // hold up the test itself.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
    // Kept open until the end, so these connections go on filling the queue.
    fds.push_back(fd);
  }
  auto connector = systemConnector();
  AsyncConnect run(new FixedResolveLoop({"::1", "127.0.0.1"}));
  ASSERT_EQ(run.start(connector, "dual.test", port), kZResultOK);
  ignoreResult(run.loop->run(0.3), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0) << "reported while IPv4 still connects: " << run.result;
  std::atomic<bool> stop{false};
  std::vector<int> accepted;
  std::thread acceptor([&] {
    while (!stop) {
      // Polls for 20 ms at a time, so the thread notices stop soon after it is set even when
      // nobody connects.
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) accepted.push_back(fd);
      }
    }
  });
  // The system repeats a connect request that was held back only after a pause of about a second
  // or more, so the race may take a while to end once accepting begins.
  EXPECT_TRUE(run.wait(10));
  EXPECT_EQ(run.result, kZResultOK);
  stop = true;
  // Joined before the clean-up, because the thread still uses the listener and adds to accepted
  // until it ends.
  acceptor.join();
  for (int fd : fds) close(fd);
  for (int fd : accepted) close(fd);
  close(listener);
}

TEST(ZSocketConnectorTest, AsyncFailuresReportOnce) {
  {
    ZLogCapture log;
    const int64_t refused = wztest::freeLoopbackPort();
    auto connector = systemConnector();
    AsyncConnect run(new FixedResolveLoop({"::1", "127.0.0.1"}));
    ASSERT_EQ(run.start(connector, "dual.test", static_cast<int32_t>(refused)), kZResultOK);
    ASSERT_TRUE(run.wait());
    // Both addresses refuse, and the completion comes once, after the last of them has failed,
    // with a socket's own result.
    EXPECT_EQ(run.result, kZResultSocketConnectionRefused);
    EXPECT_TRUE(log.contains("failed to connect to any of the socket addresses"));
    ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(run.completions, 1);
  }
  {
    ZLogCapture log;
    auto connector = systemConnector();
    AsyncConnect run(new FixedResolveLoop({}));
    ASSERT_EQ(run.start(connector, "nowhere.test", 80), kZResultOK);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.result, kZResultRFBAddressResolveError);
    EXPECT_TRUE(run.onLoopThread);
    EXPECT_TRUE(log.contains("address resolve error for host nowhere.test"));
    ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(run.completions, 1);
  }
  {
    // Through a proxy, the proxy's name is looked up.
    auto connector = systemConnector();
    connector->setProxy(proxyInfo("socks5", "proxy.test", 1080));
    auto* resolving = new FixedResolveLoop({});
    AsyncConnect run(resolving);
    ASSERT_EQ(run.start(connector, "example.org", 80), kZResultOK);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.result, kZResultRFBAddressResolveError);
    EXPECT_EQ(resolving->lookedUp(), "proxy.test");
  }
  {
    // The proxy refuses the tunnel.
    ScriptedServer proxy({ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 0xFF}))});
    auto connector = systemConnector();
    connector->setProxy(proxyInfo("socks5", "127.0.0.1", proxy.port()));
    AsyncConnect run;
    ASSERT_EQ(run.start(connector, "target.test", 80), kZResultOK);
    ASSERT_TRUE(run.wait());
    // In SOCKS5 the method byte 0xFF means that the proxy accepts none of the offered ways to
    // authenticate. The asynchronous connect passes the handshake's own code on.
    EXPECT_EQ(run.result, kZResultProxyAuthTypeInvalid);
  }
}

TEST(ZSocketConnectorTest, AsyncNeedsALoopThatResolves) {
  EchoServer echo;
  auto* resolving = new FixedResolveLoop({"127.0.0.1"});
  // Makes the loop decline the look-up, so connectAsync() must report it by its return value and
  // leave the completion uncalled.
  resolving->cannotResolve = true;
  AsyncConnect run(resolving);
  auto connector = systemConnector();
  EXPECT_EQ(run.start(connector, "127.0.0.1", echo.port()), kZResultFail);
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0);
  EXPECT_EQ(echo.accepted(), 0);

  // Nothing was started, so the connector may try again.
  resolving->cannotResolve = false;
  ASSERT_EQ(run.start(connector, "127.0.0.1", echo.port()), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultOK);
}

TEST(ZSocketConnectorTest, CancelAsyncSilencesTheCompletion) {
  BlackHole hole;
  ASSERT_TRUE(hole.valid());
  auto connector = systemConnector();
  AsyncConnect run;
  ASSERT_EQ(run.start(connector, "127.0.0.1", hole.port()), kZResultOK);
  // Let the look-up finish and the connect start.
  ignoreResult(run.loop->run(0.2), "the test checks the outcome, not this call");
  // By now the socket is connecting to the silent peer, so this withdraws a running connect and
  // not a look-up.
  connector->cancelAsync();
  ignoreResult(run.loop->run(0.2), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0);

  // Withdrawn before the system's look-up has answered.
  EchoServer echo;
  {
    auto early = systemConnector();
    AsyncConnect run1;
    ASSERT_EQ(run1.start(early, "localhost", echo.port()), kZResultOK);
    // The loop has not run since start(), so no answer can have been delivered yet.
    early->cancelAsync();
    ignoreResult(run1.loop->run(0.2), "the test checks the outcome, not this call");
    EXPECT_EQ(run1.completions, 0);
    EXPECT_EQ(echo.accepted(), 0);
  }

  // Withdrawn while the look-up still runs: the loop drops it.
  for (bool answerOnItsWay : {false, true}) {
    auto* resolving = new FixedResolveLoop({"127.0.0.1"});
    resolving->holdAnswers = true;
    // With false the loop drops the cancelled look-up. With true it delivers the answer all the
    // same, and the connector itself must see that the answer no longer belongs to a running
    // connect.
    resolving->deliverCancelled = answerOnItsWay;
    auto held = systemConnector();
    AsyncConnect run2(resolving);
    ASSERT_EQ(run2.start(held, "slow.test", echo.port()), kZResultOK);
    ignoreResult(run2.loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(resolving->pending(), 1u);
    held->cancelAsync();
    // The connector must also tell the loop to give up the look-up, not merely ignore its answer.
    EXPECT_EQ(resolving->cancels(), 1);
    // An answer that still arrives is ignored: no socket, no completion.
    resolving->releaseAnswers();
    ignoreResult(run2.loop->run(0.2), "the test checks the outcome, not this call");
    EXPECT_EQ(resolving->pending(), 0u);
    EXPECT_EQ(run2.completions, 0) << answerOnItsWay;
    ZSmartPtr<ZSocket> socket;
    held->connectedSocket(socket);
    EXPECT_FALSE(socket) << answerOnItsWay;
    EXPECT_EQ(echo.accepted(), 0) << answerOnItsWay;
  }

  // Withdrawn during the proxy handshake.
  ScriptedServer proxy({ScriptedServer::expect(3)});
  auto proxied = systemConnector();
  proxied->setProxy(proxyInfo("socks5", "127.0.0.1", proxy.port()));
  AsyncConnect run3;
  ASSERT_EQ(run3.start(proxied, "target.test", 80), kZResultOK);
  // Step 0 is done once the proxy has read the greeting, so the cancel falls inside the handshake,
  // with the client waiting for a reply that the script never sends.
  ASSERT_TRUE(wztest::runUntil(run3.loop, [&] { return proxy.waitDone(0); }));
  proxied->cancelAsync();
  ignoreResult(run3.loop->run(0.2), "the test checks the outcome, not this call");
  EXPECT_EQ(run3.completions, 0);
}

// A proxy handshake that cannot start (a name too long for SOCKS) fails
// the connect, once.
TEST(ZSocketConnectorTest, AsyncProxyHandshakeThatCannotStartFails) {
  ScriptedServer proxy({ScriptedServer::expect(3)});
  ZLogCapture log;
  auto connector = systemConnector();
  connector->setProxy(proxyInfo("socks5", "127.0.0.1", proxy.port()));
  AsyncConnect run;
  // The name has 305 characters, more than SOCKS can carry in its one-byte length. The connect
  // still starts, because the name is meant for the proxy and is not looked up here; the fault
  // shows when the handshake begins.
  ASSERT_EQ(run.start(connector, std::string(300, 'a') + ".test", 80), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultFail);
  EXPECT_TRUE(log.contains("proxy connect failed"));
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 1);
}

// A failure already posted (no client speaks the proxy's type) stays
// silent once the connect is withdrawn.
TEST(ZSocketConnectorTest, CancelAsyncSilencesAPostedFailure) {
  auto connector = systemConnector();
  connector->setProxy(proxyInfo("ftp", "127.0.0.1", 21));
  AsyncConnect run;
  ASSERT_EQ(run.start(connector, "example.org", 80), kZResultOK);
  // Comes before the loop has run, while the failure is still queued as a call on it; the
  // withdrawal has to remove or silence that call.
  connector->cancelAsync();
  ignoreResult(run.loop->run(0.1), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0);
}

// A connect that never completes, or a proxy that never answers, ends in
// a time-out, reported once.
TEST(ZSocketConnectorTest, AsyncConnectTimesOutOnASilentPeer) {
  BlackHole hole;
  ASSERT_TRUE(hole.valid());
  ScriptedServer silentProxy({ScriptedServer::expect(3)});
  struct Case {
    const char* name;
    const char* host;
    int port;
    const char* proxyType;
    int proxyPort;
    int64_t firstTimerId;  // the loop's timer ids from here; 0 for a new loop
  } cases[] = {
      {"connect never completes", "127.0.0.1", hole.port(), nullptr, 0, 0},
      {"proxy never answers", "target.test", 80, "socks5", silentProxy.port(), 0},
      // Ids past 32 bits: the time-out must still know its own timer.
      {"connect never completes, large ids", "127.0.0.1", hole.port(), nullptr, 0,
       int64_t{1} << 31},
      {"proxy never answers, large ids", "target.test", 80, "socks5", silentProxy.port(),
       (int64_t{1} << 32) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZLogCapture log;
    auto connector = systemConnector();
    if (c.proxyType) connector->setProxy(proxyInfo(c.proxyType, "127.0.0.1", c.proxyPort));
    connector->setAsyncTimeout(0.3);
    AsyncConnect run;
    // Set before start(), which creates the time-out's timer. Cut to 32 bits, an id of 2^31 would
    // turn negative and 2^32 + 1 would become 1, so the expiring timer would not match the id the
    // connector kept.
    run.loop->setNextTimerIdForTesting(c.firstTimerId);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run.start(connector, c.host, c.port), kZResultOK);
    ASSERT_TRUE(run.wait(5));
    // A little under the 0.3 s set, to allow for the timer's precision.
    EXPECT_GE(secondsSince(start), 0.25);
    EXPECT_EQ(run.result, kZResultTimeout);
    EXPECT_TRUE(run.onLoopThread);
    // Either the connector's own timer or, behind a proxy, the proxy
    // client's may fire first; each reports the one time-out.
    EXPECT_TRUE(log.contains("connect timed out after 0.3 seconds") ||
                (c.proxyType && log.contains("no answer from the proxy within 0.3 seconds")));
    // Longer than the 0.3 s time-out, so a second timer, such as the proxy client's, would have
    // fired by now and raised the count.
    ignoreResult(run.loop->run(0.5), "the test checks the outcome, not this call");
    EXPECT_EQ(run.completions, 1);
  }
}

// cancelAsync() from another thread while the completion already runs, then
// the last release of the completion's target (as a client does that
// cancels in its destructor): the target lives until the call returns.
TEST(ZSocketConnectorTest, CompletionTargetOutlivesACancelDuringItsCall) {
  EchoServer echo;
  auto connector = systemConnector();
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  using Target = nettest::BlockingCallTarget<ZSocketConnector*, ZResult>;
  // Shared, so the record of the call remains readable after the target has been destroyed.
  auto call = std::make_shared<nettest::BlockingCall>();
  ZSmartPtr<Target> target(new Target(call));
  // Built from a plain pointer: the connector holds the target while the completion runs, and that
  // hold is what keeps it alive here after the last outside release.
  ASSERT_EQ(connector->connectAsync(loop, str("127.0.0.1"), echo.port(),
                                    newSelector(target.get(), &Target::called), nullptr),
            kZResultOK);
  EXPECT_TRUE(nettest::targetOutlivesItsCall(loop, call, target, [&] { connector->cancelAsync(); }));
}

// The completion hands work to another thread that reads the connector and
// waits for it: the connector's mutex must not be held, whichever way the
// connect ended.
TEST(ZSocketConnectorTest, AsyncCompletionRunsWithTheConnectorUnlocked) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    int32_t expected;
  } cases[] = {
      {"no address", {}, kZResultRFBAddressResolveError},
      {"every address fails at once", {"255.255.255.255"}, kZResultSocketNetworkUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = systemConnector();
    AsyncConnect run(new FixedResolveLoop(c.addresses));
    std::future<void> call;
    bool otherThreadGotIn = false;
    run.inCompletion = [&] {
      ZSocketConnector* held = connector.get();
      // The check needs another thread: the connector's mutex is recursive, so a call from the
      // completion's own thread would get in even if the mutex were held.
      call = std::async(std::launch::async, [held] {
        ZSmartPtr<ZSocket> socket;
        held->connectedSocket(socket);
      });
      // The limit turns a held mutex into a failed check; waiting without one would block both
      // threads for ever.
      otherThreadGotIn = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    ASSERT_EQ(run.start(connector, "host.test", 80), kZResultOK);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.result, c.expected);
    EXPECT_TRUE(otherThreadGotIn) << "the completion ran with the mutex held";
    // Waits for the other thread to finish with the connector before this round's objects are
    // destroyed.
    call.get();
  }
}

}  // namespace
