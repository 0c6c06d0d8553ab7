// The HTTP CONNECT client and the connector against tinyproxy and squid on
// 127.0.0.1: tunnels to an echo server, the proxies' answers to missing,
// wrong and right credentials, a TLS session to "openssl s_server" through
// a tunnel, and all_proxy=http://… taking raw TCP through the proxy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPProxyClient.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/ProxyTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestServer_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSocketConnector.h"
#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace {

using proxytest::EchoServer;
using proxytest::echoThrough;
using proxytest::str;

const char kUser[] = "alice";
const char kPassword[] = "s3cret-Pass";

// A proxy program on a free port of 127.0.0.1 with a configuration of its
// own in a private folder, stopped with its process group on destruction.
class ProxyProcess {
 public:
  explicit ProxyProcess(std::string program) : m_program(std::move(program)) {}
  ~ProxyProcess() { wztest::stopWatched(m_pid); }
  bool installed() const { return access(m_program.c_str(), X_OK) == 0; }
  int port() const { return m_port; }
  const std::string& folder() const { return m_folder.path(); }
  std::string file(const std::string& name) const {
    std::ifstream in(m_folder.path() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Writes the configuration made for the port, starts the program with the
  // arguments (in which "@CONFIG" stands for the file) and waits until the
  // port answers.
  bool start(const std::function<std::string(int port)>& config,
             const std::vector<std::string>& arguments) {
    if (m_folder.path().empty()) return false;
    // Squid drops to its own user, which must reach the folder.
    chmod(m_folder.path().c_str(), 0777);
    wztest::LoopbackListen how;
    how.seconds = 30;
    m_port = wztest::startOnFreePort(
        [&](uint16_t port) {
          const std::string path = m_folder.path() + "/proxy.conf";
          std::ofstream(path) << config(port);
          chmod(path.c_str(), 0644);
          std::vector<std::string> args = {m_program};
          for (const std::string& a : arguments) args.push_back(a == "@CONFIG" ? path : a);
          std::vector<char*> argv;
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          pid_t pid = -1;
          return wztest::spawnWatched(&pid, m_program.c_str(), nullptr, argv.data()) == 0 ? pid
                                                                                          : -1;
        },
        &m_pid, how);
    return m_port != 0;
  }

 private:
  std::string m_program;
  wztest::TempFolder m_folder{"wz-httpproxy-"};
  pid_t m_pid = -1;
  int m_port = 0;
};

bool startTinyproxy(ProxyProcess& proxy, bool withAuth) {
  return proxy.start(
      [&](int port) {
        std::string c = "Port " + std::to_string(port) +
                        "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                        "LogFile \"" +
                        proxy.folder() +
                        "/proxy.log\"\nLogLevel Info\n"
                        "PidFile \"" +
                        proxy.folder() + "/proxy.pid\"\n";
        if (withAuth) c += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
        return c;
      },
      {"-d", "-c", "@CONFIG"});
}

bool startSquid(ProxyProcess& proxy) {
  // basic_ncsa_auth reads MD5-crypt lines.
  std::string hash;
  const std::string command = ssltest::opensslProgram() + " passwd -1 '" + kPassword + "'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) hash += buffer;
    pclose(pipe);
  }
  std::ofstream(proxy.folder() + "/passwd") << kUser << ":" << hash;
  chmod((proxy.folder() + "/passwd").c_str(), 0644);
  return proxy.start(
      [&](int port) {
        return "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename none\ncache_log " +
               proxy.folder() +
               "/proxy.log\naccess_log none\ncache deny all\nshutdown_lifetime 0 seconds\n"
               "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
               proxy.folder() +
               "/passwd\nauth_param basic realm wz\n"
               "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
               "http_access deny all\n";
      },
      {"-N", "-f", "@CONFIG"});
}

// tinyproxy and squid, both asking for the test's credentials.
struct AuthenticatingProxies {
  ProxyProcess tinyproxy{"/usr/bin/tinyproxy"};
  ProxyProcess squid{"/usr/sbin/squid"};
  const bool haveTinyproxy = tinyproxy.installed();
  const bool haveSquid = squid.installed() && !ssltest::opensslProgram().empty();

  // Starts each one installed: false when one of them does not start.
  bool start() {
    return (!haveTinyproxy || startTinyproxy(tinyproxy, true)) && (!haveSquid || startSquid(squid));
  }
  // The proxy of that name ("tinyproxy" or "squid"); null when it is not
  // installed.
  ProxyProcess* named(const std::string& name) {
    if (name == "squid") return haveSquid ? &squid : nullptr;
    return haveTinyproxy ? &tinyproxy : nullptr;
  }
};

ZSmartPtr<ZProxyInfo> proxyInfo(int port, const char* user = nullptr,
                                const char* password = nullptr) {
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, str("https"), str("127.0.0.1"), port, user ? str(user) : nullptr,
                     password ? str(password) : nullptr);
  return out;
}

ZResult connectBlocking(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy, int port) {
  return proxytest::connectThrough(connector, proxy, "127.0.0.2", port, 10);
}

ZResult connectAsync(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy, int port) {
  return proxytest::connectThroughAsync(connector, proxy, "127.0.0.2", port, 30);
}

// 127.0.0.2 is no local host for the connector, so it goes through the
// proxy, which reaches the echo server listening there.
class HTTPProxyPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_echo = std::make_unique<EchoServer>(AF_INET, "127.0.0.2"); }
  std::unique_ptr<EchoServer> m_echo;
};

TEST_F(HTTPProxyPeerTest, TinyproxyTunnelsInBothForms) {
  ProxyProcess tinyproxy("/usr/bin/tinyproxy");
  if (!tinyproxy.installed()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(startTinyproxy(tinyproxy, false));
  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_GE(connectBlocking(connector, proxyInfo(tinyproxy.port()), m_echo->port()), 0)
      << tinyproxy.file("proxy.log");
  EXPECT_EQ(echoThrough(connector, "through tinyproxy"), "through tinyproxy");
  EXPECT_EQ(connectAsync(connector, proxyInfo(tinyproxy.port()), m_echo->port()), kZResultOK);
  EXPECT_EQ(echoThrough(connector, "async tinyproxy"), "async tinyproxy");
  // The tunnel's first bytes written asynchronously as it opens.
  EXPECT_EQ(proxytest::connectThroughAsyncWriting(connector, proxyInfo(tinyproxy.port()),
                                                 "127.0.0.2", m_echo->port(), "first words", 30),
            kZResultOK);
  ZSmartPtr<ZInputStream> in;
  connector->inputStream(in);
  ASSERT_TRUE(in);
  EXPECT_EQ(proxytest::readExactly(in, 11), "first words");
  EXPECT_EQ(m_echo->accepted(), 3);
}

TEST_F(HTTPProxyPeerTest, ProxiesAnswerMissingWrongAndRightCredentials) {
  struct Case {
    const char* proxy;
    const char* user;
    const char* password;
    ZResult result;
  } cases[] = {
      // tinyproxy: 407 without credentials, 401 with wrong ones.
      {"tinyproxy", nullptr, nullptr, kZResultProxyAuthRequired},
      {"tinyproxy", kUser, "wrong", kZResultProxyInvalidResponse},
      {"tinyproxy", kUser, kPassword, kZResultOK},
      // squid: 407 in both cases.
      {"squid", nullptr, nullptr, kZResultProxyAuthRequired},
      {"squid", kUser, "wrong", kZResultProxyAuthTypeInvalid},
      {"squid", kUser, kPassword, kZResultOK},
  };
  AuthenticatingProxies proxies;
  if (!proxies.haveTinyproxy && !proxies.haveSquid)
    GTEST_SKIP() << "neither tinyproxy nor squid is installed";
  ASSERT_TRUE(proxies.start());
  int expectedEchoes = 0;
  for (const Case& c : cases) {
    ProxyProcess* found = proxies.named(c.proxy);
    if (!found) continue;
    ProxyProcess& proxy = *found;
    SCOPED_TRACE(std::string(c.proxy) + (c.user ? std::string(" ") + c.password : " none"));
    ZSmartPtr<ZSocketConnector> connector;
    EXPECT_EQ(
        connectBlocking(connector, proxyInfo(proxy.port(), c.user, c.password), m_echo->port()),
        c.result)
        << proxy.file("proxy.log");
    if (c.result == kZResultOK) {
      EXPECT_EQ(echoThrough(connector, "authorized"), "authorized");
      ++expectedEchoes;
    }
    EXPECT_EQ(connectAsync(connector, proxyInfo(proxy.port(), c.user, c.password), m_echo->port()),
              c.result);
    if (c.result == kZResultOK) {
      EXPECT_EQ(echoThrough(connector, "authorized async"), "authorized async");
      ++expectedEchoes;
    }
  }
  EXPECT_EQ(m_echo->accepted(), expectedEchoes);
}

// TLS to "openssl s_server" through a tinyproxy tunnel, the certificate
// checked for the name the client asked for.
TEST_F(HTTPProxyPeerTest, TLSThroughATinyproxyTunnel) {
  REQUIRE_OPENSSL(openssl);
  ProxyProcess tinyproxy("/usr/bin/tinyproxy");
  if (!tinyproxy.installed()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(startTinyproxy(tinyproxy, false));
  ssltest::ServerFiles files;
  ssltest::SystemAnchors anchors({files.ca.root.get()});
  ssltest::OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));

  proxytest::ClientStreams socket = proxytest::connectTo(tinyproxy.port(), 20);
  ASSERT_TRUE(socket.socket);
  ZSmartPtr<ZHTTPProxyClient> client;
  ZHTTPProxyClient::create(client);
  ZSmartPtr<ZHostEndpoint> target;
  ZHostEndpoint::create(target, str("127.0.0.1"), server.port());
  ASSERT_GE(client->connect(str("https"), socket.in, socket.out, target, nullptr, nullptr), 0);
  ZSmartPtr<ZInputStream> tunnelIn;
  ZSmartPtr<ZOutputStream> tunnelOut;
  client->inputStream(tunnelIn);
  client->outputStream(tunnelOut);

  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_EQ(tls->startClient(tunnelIn, tunnelOut, str("server.test"), 0), 0);
  ASSERT_EQ(tls->handshake(), 0);
  ZSmartPtr<ZSSLInputStream> in;
  ZSmartPtr<ZSSLOutputStream> out;
  tls->inputStream(in);
  tls->outputStream(out);
  EXPECT_EQ(out->write("0 through the tunnel\n", 21), 0);
  EXPECT_TRUE(server.process().waitForOutput("0 through the tunnel"));
  server.process().writeInput("1 back through it\n");
  EXPECT_EQ(proxytest::readExactly(in, 18), "1 back through it\n");
  ignoreResult(in->cancel(), "only the cancellation matters here");
  ignoreResult(out->cancel(), "only the cancellation matters here");
}

class StatusRecorder : public ZObject {
 public:
  void response(ZHTTPSimpleConnection*, ZHTTPResponse* response) {
    status = response->statusCode();
  }
  int32_t status = 0;
};

// Plain http goes to the proxy itself in absolute form, so each request
// carries the proxy's credentials, as a tunnel's CONNECT does; a caller's
// own Proxy-Authorization, in any letter case, goes only to a proxy
// without them. The echo server counts the requests the proxies let
// through.
TEST_F(HTTPProxyPeerTest, PlainHTTPRequestsCarryTheProxyCredentials) {
  AuthenticatingProxies proxies;
  if (!proxies.haveTinyproxy && !proxies.haveSquid)
    GTEST_SKIP() << "neither tinyproxy nor squid is installed";
  ASSERT_TRUE(proxies.start());
  ZSmartPtr<ZProxySettings> saved;
  ZProxySettings::current(saved);
  struct Case {
    const char* name;
    bool withCredentials;  // the proxy settings'
    const char* callersField;
    bool through;
  } cases[] = {
      {"no credentials", false, nullptr, false},
      {"the settings' credentials", true, nullptr, true},
      {"the caller's credentials", false, "Basic YWxpY2U6czNjcmV0LVBhc3M=", true},
      {"the settings' over the caller's wrong ones", true, "Basic YWxpY2U6d3Jvbmc=", true},
  };
  int expectedEchoes = 0;
  for (const char* name : {"tinyproxy", "squid"}) {
    ProxyProcess* proxy = proxies.named(name);
    if (!proxy) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " with " + c.name);
      ZSmartPtr<ZProxyInfo> info;
      ZProxyInfo::create(info, str("http"), str("127.0.0.1"), proxy->port(),
                         c.withCredentials ? str(kUser) : nullptr,
                         c.withCredentials ? str(kPassword) : nullptr);
      ZSmartPtr<ZProxySettingsCustom> custom;
      ZProxySettingsCustom::create(custom);
      custom->addProxy(info);
      ZProxySettings::setCurrent(custom.get());
      ZSmartPtr<ZURL> url;
      ZURL::URLWithString(url, str("http://127.0.0.2:" + std::to_string(m_echo->port()) + "/"));
      ZSmartPtr<ZMutableHTTPRequest> request;
      ZMutableHTTPRequest::create(request, url, nullptr, nullptr, nullptr, nullptr);
      if (c.callersField)
        EXPECT_EQ(request->headers()->setField(str("proxy-authorization"), str(c.callersField)),
                  kZResultOK);
      ZSmartPtr<ZHTTPSimpleConnection> exchange = new ZHTTPSimpleConnection(request, false);
      // The echo answers no HTTP, so a forwarded request ends in the
      // time-out: a short one, as the echo's count says what was sent.
      exchange->setTimeout(c.through ? 1 : 20);
      exchange->setCookieManager(nullptr);
      ZSmartPtr<StatusRecorder> recorder = new StatusRecorder;
      exchange->responseCallbacks().add(newSelector(recorder.get(), &StatusRecorder::response));
      ignoreResult(exchange->runSynchronously(), "the test checks the outcome, not this call");
      const int32_t status = recorder->status;
      if (c.through) {
        // The proxy forwarded the request; the echo is no HTTP answer.
        EXPECT_NE(status, 407);
        ++expectedEchoes;
      } else {
        EXPECT_EQ(status, 407);
      }
      wztest::waitUntil([&] { return m_echo->accepted() >= expectedEchoes; });
      EXPECT_EQ(m_echo->accepted(), expectedEchoes) << proxy->file("proxy.log");
    }
  }
  ZProxySettings::setCurrent(saved);
}

// all_proxy=http://… in the environment: raw TCP (scheme "tcp") goes
// through a CONNECT tunnel of the proxy instead of straight to the host.
TEST_F(HTTPProxyPeerTest, AllProxyTakesRawTCPThroughTheProxy) {
  ProxyProcess tinyproxy("/usr/bin/tinyproxy");
  if (!tinyproxy.installed()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(startTinyproxy(tinyproxy, false));
  wztest::ScopedEnvironment environment;
  proxytest::clearProxies(environment);
  const std::string url = "http://127.0.0.1:" + std::to_string(tinyproxy.port());
  environment.set("all_proxy", url.c_str());
  ZSmartPtr<ZProxySettings> system;
  ZProxySettings::createSystem(system);
  ASSERT_TRUE(system);
  ZSmartPtr<ZProxyInfo> proxy;
  system->proxyForScheme(proxy, str("tcp"));
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->type()->stdString(), "https");
  EXPECT_EQ(proxy->port(), tinyproxy.port());

  ZSmartPtr<ZSocketConnector> connector;
  EXPECT_GE(connectBlocking(connector, proxy, m_echo->port()), 0);
  EXPECT_EQ(echoThrough(connector, "raw tcp"), "raw tcp");
  EXPECT_EQ(connectAsync(connector, proxy, m_echo->port()), kZResultOK);
  EXPECT_EQ(echoThrough(connector, "raw tcp async"), "raw tcp async");
  // The proxy made both connections to the echo server.
  const std::string log = tinyproxy.file("proxy.log");
  EXPECT_NE(log.find("127.0.0.2"), std::string::npos) << log;
  EXPECT_EQ(m_echo->accepted(), 2);
}

}  // namespace
