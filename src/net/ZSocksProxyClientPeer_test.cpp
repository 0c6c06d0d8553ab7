// The SOCKS client and the connector against dante's SOCKS server on
// 127.0.0.1, reaching an echo server on 127.0.0.1 through it.
#include <gtest/gtest.h>

#include "foundation/ZLog.h"
#include "net/ProxyTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocksProxyClient.h"
#include "support/Wait.h"

namespace {

using proxytest::Dante;
using proxytest::EchoServer;
using proxytest::echoThrough;
using proxytest::str;

const char kUser[] = "wzsockstest";
const char kPassword[] = "Pr0xy-pass";

// A missing user or password is passed on as null, not as an empty string; either way the client
// then offers only the method without authentication.
ZSmartPtr<ZProxyInfo> proxyInfo(const char* type, int port, const char* user = nullptr,
                                const char* password = nullptr) {
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, str(type), str("127.0.0.1"), port, user ? str(user) : nullptr,
                     password ? str(password) : nullptr);
  return out;
}

// Success is any value of 0 or more, hence EXPECT_GE in the tests, while the asynchronous helper
// is compared with kZResultOK itself.
ZResult connectBlocking(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy,
                        const std::string& host, int port) {
  return proxytest::connectThrough(connector, proxy, host, port);
}

ZResult connectAsync(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy,
                     const std::string& host, int port) {
  return proxytest::connectThroughAsync(connector, proxy, host, port);
}

// GTEST_SKIP() returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper it would leave the test running.
#define REQUIRE_DANTE()                                                    \
  if (!Dante::installed()) GTEST_SKIP() << "dante-server is not installed"

// 127.0.0.2 is not a local host for the connector, so it goes through the
// proxy; dante reaches the echo server listening there.
class SocksPeerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so accepted() counts the connections of one
  // test only.
  void SetUp() override { m_echo = std::make_unique<EchoServer>(AF_INET, "127.0.0.2"); }
  std::unique_ptr<EchoServer> m_echo;
};

TEST_F(SocksPeerTest, Version5WithoutAuthenticationBothForms) {
  REQUIRE_DANTE();
  Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  // Both spellings have to select version 5, and one connector is used again for all three
  // connections of a pass.
  for (const char* type : {"socks", "socks5"}) {
    ZSmartPtr<ZSocketConnector> connector;
    EXPECT_GE(connectBlocking(connector, proxyInfo(type, dante.port()), "127.0.0.2",
                              m_echo->port()),
              0)
        << type << dante.log();
    // Also checks that the handshake read its answer to the last byte: a leftover byte of the
    // proxy's reply would come back in front of the echoed text.
    EXPECT_EQ(echoThrough(connector, "through dante"), "through dante");
    EXPECT_EQ(connectAsync(connector, proxyInfo(type, dante.port()), "127.0.0.2",
                           m_echo->port()),
              kZResultOK)
        << type;
    EXPECT_EQ(echoThrough(connector, "async dante"), "async dante");
    // The tunnel's first bytes written asynchronously as it opens.
    EXPECT_EQ(proxytest::connectThroughAsyncWriting(connector, proxyInfo(type, dante.port()),
                                                   "127.0.0.2", m_echo->port(), "first words"),
              kZResultOK)
        << type;
    ZSmartPtr<ZInputStream> in;
    connector->inputStream(in);
    ASSERT_TRUE(in);
    // "first words" is 11 bytes long. This write belongs to the tunnel's user, so a client that
    // cancelled it while being destroyed could lose the text.
    EXPECT_EQ(proxytest::readExactly(in, 11), "first words");
  }
  // Two types with three connections each make six.
  EXPECT_GE(m_echo->accepted(), 6);
}

// Here the client turns the host into an IPv4 address itself and sends the four bytes 127, 0, 0,
// 2, where version 5 would send the text.
TEST_F(SocksPeerTest, Version4BothForms) {
  REQUIRE_DANTE();
  Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_GE(connectBlocking(connector, proxyInfo("socks4", dante.port()), "127.0.0.2",
                            m_echo->port()),
            0)
      << dante.log();
  EXPECT_EQ(echoThrough(connector, "v4"), "v4");
  EXPECT_EQ(connectAsync(connector, proxyInfo("socks4", dante.port()), "127.0.0.2",
                         m_echo->port()),
            kZResultOK);
  EXPECT_EQ(echoThrough(connector, "v4 async"), "v4 async");
}

// all_proxy=socks4://… in the environment: the system settings give a
// SOCKS 4 proxy, and the connector speaks version 4 to dante.
TEST_F(SocksPeerTest, Version4FromTheEnvironmentSettings) {
  REQUIRE_DANTE();
  Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  wztest::ScopedEnvironment environment;
  // Comes before the set() below, so that proxy variables of the machine running the test do not
  // decide the outcome.
  proxytest::clearProxies(environment);
  const std::string url = "socks4://127.0.0.1:" + std::to_string(dante.port());
  environment.set("all_proxy", url.c_str());
  ZSmartPtr<ZProxySettings> system;
  // Created once the variable is in place, so the test holds whether the settings read the
  // environment now or at the look-up.
  ZProxySettings::createSystem(system);
  ASSERT_TRUE(system);
  ZSmartPtr<ZProxyInfo> proxy;
  system->proxyForScheme(proxy, str("tcp"));
  ASSERT_TRUE(proxy);
  // The type has to arrive unchanged, since it alone selects the protocol: "socks" would also
  // connect through dante, but with version 5, and the echo checks would not notice.
  EXPECT_EQ(proxy->type()->stdString(), "socks4");
  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_GE(connectBlocking(connector, proxy, "127.0.0.2", m_echo->port()), 0) << dante.log();
  EXPECT_EQ(echoThrough(connector, "v4 from settings"), "v4 from settings");
  EXPECT_EQ(connectAsync(connector, proxy, "127.0.0.2", m_echo->port()), kZResultOK);
  EXPECT_EQ(echoThrough(connector, "v4 async from settings"), "v4 async from settings");
}

TEST_F(SocksPeerTest, RefusedTargetIsReported) {
  REQUIRE_DANTE();
  Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  // A port nobody listens on, so dante itself is reached and the refusal comes from the connection
  // behind it.
  const int refused = wztest::freeLoopbackPort();
  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_EQ(connectBlocking(connector, proxyInfo("socks5", dante.port()), "127.0.0.2", refused),
            kZResultProxyInvalidResponse);
  // Capturing starts after the blocking attempt because only the asynchronous form logs the
  // proxy's error code; connect5() returns the result without a line.
  ZLogCapture log;
  EXPECT_EQ(connectAsync(connector, proxyInfo("socks5", dante.port()), "127.0.0.2", refused),
            kZResultProxyInvalidResponse);
  EXPECT_TRUE(log.contains("not request granted, error code 5"));
  // Version 4 gives a different result: a refusal only moves connect4() on to the next address,
  // and running out of them is kZResultFail.
  EXPECT_EQ(connectBlocking(connector, proxyInfo("socks4", dante.port()), "127.0.0.2", refused),
            kZResultFail);
}

TEST_F(SocksPeerTest, UserNameAndPassword) {
  REQUIRE_DANTE();
  // Dante checks the name and password against system accounts, and creating one needs root, so
  // other users skip the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away system account";
  proxytest::ThrowawayUser user;
  ASSERT_TRUE(user.create(kUser, kPassword));
  Dante dante;
  ASSERT_TRUE(dante.start("username")) << dante.log();

  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_GE(connectBlocking(connector, proxyInfo("socks5", dante.port(), kUser, kPassword),
                            "127.0.0.2", m_echo->port()),
            0)
      << dante.log();
  EXPECT_EQ(echoThrough(connector, "authenticated"), "authenticated");
  EXPECT_EQ(connectAsync(connector, proxyInfo("socks5", dante.port(), kUser, kPassword),
                         "127.0.0.2", m_echo->port()),
            kZResultOK);
  EXPECT_EQ(echoThrough(connector, "authenticated async"), "authenticated async");

  // With a wrong password the method is agreed on and the password answer is non-zero, which gives
  // kZResultProxyAuthFailed. Without credentials the greeting offers method 0 alone, dante answers
  // 0xFF, and the result is kZResultProxyAuthTypeInvalid.
  struct Case {
    const char* user;
    const char* password;
    int32_t expected;
  } cases[] = {{kUser, "wrong", kZResultProxyAuthFailed},
               {nullptr, nullptr, kZResultProxyAuthTypeInvalid}};
  // Each case runs through both forms with the same expected value, so a change to connect5() that
  // is not matched in readCompleted() shows up here. The connector is reused after every failure.
  for (const Case& c : cases) {
    EXPECT_EQ(connectBlocking(connector, proxyInfo("socks5", dante.port(), c.user, c.password),
                              "127.0.0.2", m_echo->port()),
              c.expected)
        << (c.user ? c.user : "no user");
    EXPECT_EQ(connectAsync(connector, proxyInfo("socks5", dante.port(), c.user, c.password),
                           "127.0.0.2", m_echo->port()),
              c.expected)
        << (c.user ? c.user : "no user");
  }
}

}  // namespace
