// The HTTP engines against Apache httpd on loopback: its Digest nonces
// (base64 with "=", a short lifetime that answers stale=true), and the own
// engine through its forward proxy with Basic authentication, for plain
// requests and CONNECT tunnels. The configuration, files and certificates are written by the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "platform/appkit/ZMainThreadLoop.h"

using httptest::md5Hex;
using httptest::str;

namespace {

const char kModules[] = "/usr/lib/apache2/modules";

// A SHA-1 digest has 20 bytes, which makes 28 base64 characters. EVP_EncodeBlock adds a
// terminating null, so the buffer can be returned as a C string.
std::string base64SHA1(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  unsigned char out[64] = {};
  EVP_EncodeBlock(out, digest, static_cast<int>(length));
  return reinterpret_cast<char*>(out);
}

// Apache with an origin on 127.0.0.2 (plain and TLS) and a forward proxy
// on 127.0.0.1 that asks for Basic credentials.
class Apache {
 public:
  // Writes the files and the configuration, starts the server and waits for its ports. Each early
  // return leaves m_ready false, which SetUp() turns into a skip or a failure.
  Apache() {
    for (const char* path : {"/usr/sbin/apache2", "/usr/sbin/httpd"})
      if (access(path, X_OK) == 0) m_binary = path;
    // With a binary but no readable proxy module, installed() is true and ready() is false, so the
    // tests fail instead of being skipped.
    if (m_binary.empty() || access((std::string(kModules) + "/mod_proxy_connect.so").c_str(), R_OK))
      return;
    const std::string dir = m_dir.path();
    // Run as root, Apache serves as "nobody", which must read the files.
    chmod(dir.c_str(), 0755);
    for (const char* sub : {"/www", "/www/stale", "/run"}) {
      mkdir((dir + sub).c_str(), 0755);
    }
    // mkdir() is subject to the umask, so the mode is set again. The directory takes the pid file,
    // the mutexes and the TLS session cache.
    chmod((dir + "/run").c_str(), 0777);
    m_dir.write("www/file.txt", "apache file");
    m_dir.write("www/stale/index.txt", "stale ok");
    // The hash covers user, realm and password, so "wz" here must equal the AuthName of /stale/
    // below, or no digest answer would match.
    m_dir.write("htdigest", "user:wz:" + md5Hex("user:wz:secret") + "\n");
    // The {SHA} prefix tells Apache that the base64 text after it is an unsalted SHA-1 of the
    // password.
    m_dir.write("htpasswd", "user:{SHA}" + base64SHA1("secret") + "\n");
    // TypesConfig has to name a file that exists; the one type needed is set by AddType.
    m_dir.write("mime.types", "");
    ssltest::X509Ptr leaf =
        m_ca.issue(ssltest::serverSpec("127.0.0.2", {"localhost"}, {"127.0.0.2"}));
    m_dir.write("origin.pem", m_ca.chainPEM(leaf.get()));
    m_dir.write("origin.key", ssltest::pemOf(ssltest::serverKey()));
    // The private key is not in this list: Apache reads it at start, before it gives up root.
    for (const char* name : {"www/file.txt", "www/stale/index.txt", "htdigest", "htpasswd",
                             "mime.types", "origin.pem"})
      chmod((dir + "/" + name).c_str(), 0644);

    // The same free port could be handed out twice, since nothing listens on it yet. The loop asks
    // again until the three differ, and a port of 0 ends it.
    std::set<uint16_t> taken;
    for (uint16_t* port : {&m_origin, &m_tls, &m_proxy}) {
      do *port = ssltest::freeLoopbackPort();
      while (*port != 0 && !taken.insert(*port).second);
    }
    const std::string origin = std::to_string(m_origin), tls = std::to_string(m_tls);
    std::string c;
    c += "ServerRoot " + dir + "\nPidFile " + dir + "/run/httpd.pid\n";
    c += "DefaultRuntimeDir " + dir + "/run\nMutex file:" + dir + "/run\n";
    c += "ErrorLog " + dir + "/error.log\nTypesConfig " + dir + "/mime.types\n";
    // User and Group take effect only when the server is started as root.
    c += "ServerName 127.0.0.1\nUser nobody\nGroup nogroup\n";
    // Connections the engine keeps idle in its pool would hold the server's
    // stop for seconds.
    c += "KeepAlive Off\n";
    // Each name gives both the module's symbol and its file: ssl becomes ssl_module and
    // mod_ssl.so.
    for (const char* module :
         {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic",
          "auth_digest", "mime", "dir", "proxy", "proxy_http", "proxy_connect", "socache_shmcb",
          "ssl"})
      c += std::string("LoadModule ") + module + "_module " + kModules + "/mod_" + module +
           ".so\n";
    // Each log line is the port and the request line, which lets a test tell what came in through
    // the proxy and in which form.
    c += "LogFormat \"%p %r\" wz\nCustomLog " + dir + "/access.log wz\n";
    c += "AddType text/plain .txt\nDirectoryIndex index.txt\n";
    c += "DocumentRoot " + dir + "/www\n<Directory " + dir + "/www>\nRequire all granted\n"
         "</Directory>\n";
    // A nonce lives one second: a later answer gets stale=true.
    c += "<Location /stale/>\nAuthType Digest\nAuthName \"wz\"\nAuthDigestProvider file\n"
         "AuthUserFile " + dir + "/htdigest\nAuthDigestNonceLifetime 1\nRequire valid-user\n"
         "</Location>\n";
    c += "Listen 127.0.0.2:" + origin + "\nListen 127.0.0.2:" + tls + "\nListen 127.0.0.1:" +
         std::to_string(m_proxy) + "\n";
    c += "SSLSessionCache shmcb:" + dir + "/run/scache(512000)\n";
    // Only the TLS and proxy ports get a virtual host; requests to the plain port are served by
    // the main configuration above.
    c += "<VirtualHost 127.0.0.2:" + tls + ">\nSSLEngine on\nSSLCertificateFile " + dir +
         "/origin.pem\nSSLCertificateKeyFile " + dir + "/origin.key\n</VirtualHost>\n";
    // AllowCONNECT has to name the TLS port, because by default Apache lets tunnels through only
    // to 443 and 563.
    c += "<VirtualHost 127.0.0.1:" + std::to_string(m_proxy) + ">\nProxyRequests On\n"
         "AllowCONNECT " + tls + "\n<Proxy *>\nAuthType Basic\nAuthName \"proxy\"\n"
         "AuthBasicProvider file\nAuthUserFile " + dir + "/htpasswd\nRequire valid-user\n"
         "</Proxy>\n</VirtualHost>\n";
    const std::string config = m_dir.write("httpd.conf", c);
    // In the foreground Apache stays the child process that was started, so m_process can watch it
    // and collect its output.
    if (!m_process.start({m_binary, "-f", config, "-DFOREGROUND"})) return;
    // A connection that succeeds shows that the port is served. Each port gets up to 20 seconds,
    // and the wait stops early when the process has ended, for example over a bad configuration.
    for (uint16_t port : {m_origin, m_tls, m_proxy}) {
      const char* host = port == m_proxy ? "127.0.0.1" : "127.0.0.2";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int fd = -1;
      while ((fd = connectTo(host, port)) < 0 && std::chrono::steady_clock::now() < deadline &&
             !m_process.waitForEnd(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Gives up on the first port that never answers; m_ready stays false and errors() has the
      // server's messages.
      if (fd < 0) return;
      close(fd);
    }
    m_ready = true;
  }

  bool installed() const { return !m_binary.empty(); }
  bool ready() const { return m_ready; }
  std::string file(const char* name) const {
    std::ifstream in(m_dir.path() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Joins what the process printed and the error log, since a failure may be reported in either,
  // depending on how far the start got.
  std::string errors() const { return m_process.output() + file("error.log"); }
  std::string url(const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") +
           "://127.0.0.2:" + std::to_string(tls ? m_tls : m_origin) + path;
  }
  uint16_t proxy() const { return m_proxy; }
  ssltest::Authority& authority() { return m_ca; }

 private:
  // Returns an open socket that the caller must close, or -1 when nothing accepts the connection.
  static int connectTo(const char* host, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  std::string m_binary;
  ssltest::TempDir m_dir;
  ssltest::Authority m_ca;
  // Declared after the directory, so it is destroyed first, while the files the server uses still
  // have their owner. Mutable so that the const errors() can ask for the output.
  mutable ssltest::ChildProcess m_process;
  uint16_t m_origin = 0, m_tls = 0, m_proxy = 0;
  bool m_ready = false;
};

// Records what the engine reports for one request. fetch() waits until ends is above 0, so both
// finished() and failed() lead to end().
class Outcome : public ZObject {
 public:
  void response(ZHTTPConnection*, ZHTTPResponse* r) { status = r->statusCode(); }
  void data(ZHTTPConnection*, ZData* d) {
    // Appends, because a body may arrive in several pieces.
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) { end(0); }
  void failed(ZHTTPConnection*, ZError* e) { end(e->code()); }
  // The first answer comes after the nonce has expired.
  void challenge(ZHTTPConnection* c, ZHTTPAuthChallenge* ch) {
    // Only the first challenge waits; the answer to the second goes out at once, while its nonce
    // is still fresh.
    if (++challenges == 1) std::this_thread::sleep_for(std::chrono::milliseconds(firstDelay));
    // Three challenges are answered. A fourth is cancelled and recorded as a failure, so an engine
    // that keeps asking cannot go round for ever.
    if (challenges > 3) {
      c->cancelChallenge();
      end(kZResultFail);
      return;
    }
    ZSmartPtr<ZHTTPCredential> credential;
    ZHTTPCredential::create(credential, str("user"), str("secret"));
    c->useCredential(credential, ch);
  }
  void end(int32_t code) {
    result = code;
    ++ends;
  }

  int firstDelay = 0;
  int challenges = 0;
  int32_t status = 0;
  std::string body;
  // Starts at 1, so a request that never ends cannot pass for one that finished with 0.
  int32_t result = 1;
  int ends = 0;
};

// Through the own engine, or the platform's.
ZSmartPtr<Outcome> fetch(const std::string& url, bool useProxy, int firstDelay = 0,
                         bool platform = false) {
  ZSmartPtr<ZURL> u;
  ZURL::URLWithString(u, str(url));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, u, str("GET"), nullptr, nullptr, nullptr);
  ZSmartPtr<ZHTTPConnection> engine;
  if (platform)
    engine = new ZHTTPConnectionApple;
  else
    engine = new ZHTTPConnectionGeneric;
  engine->setRequest(request);
  engine->setUseProxy(useProxy);
  engine->setCookieManager(nullptr);
  engine->setTimeout(20);
  ZSmartPtr<Outcome> outcome = new Outcome;
  outcome->firstDelay = firstDelay;
  // The selectors are given a plain pointer; the local smart pointer keeps the object alive while
  // the engine can call it.
  engine->onResponse.add(newSelector(outcome.get(), &Outcome::response));
  engine->onData.add(newSelector(outcome.get(), &Outcome::data));
  engine->onFinished.add(newSelector(outcome.get(), &Outcome::finished));
  engine->onFailed.add(newSelector(outcome.get(), &Outcome::failed));
  engine->onAuthenticationChallenge.add(newSelector(outcome.get(), &Outcome::challenge));
  engine->start();
  // The loop runs until finished(), failed() or the challenge limit has set ends, or until the
  // wait runs out, which fails the test.
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return outcome->ends > 0; }, 30));
  // Also stops a request that is still running after the wait ran out, before the outcome is
  // handed back.
  engine->cancel();
  return outcome;
}

// GoogleTest builds a new fixture for each test, so each one has its own server, ports and access
// log.
class ZHTTPApachePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing server skips the test, while one that is installed but does not start is a
    // failure, reported with its own messages.
    if (!m_server.installed()) GTEST_SKIP() << "Apache httpd is not installed";
    ASSERT_TRUE(m_server.ready()) << "Apache did not start: " << m_server.errors();
  }
  httptest::NoSystemProxies m_noProxies;
  Apache m_server;
};

// The cases both engines share; the parameter is whether the platform
// engine runs them.
class ZHTTPApacheEnginePeerTest : public ZHTTPApachePeerTest,
                                  public ::testing::WithParamInterface<bool> {};

// The answer to an expired nonce is refused with stale=true: the engine asks
// again and the fresh answer is accepted, without a loop.
TEST_P(ZHTTPApacheEnginePeerTest, StaleDigestNonceIsAnsweredAgain) {
  // The delay of 2200 ms exceeds the nonce's lifetime of one second. The first answer is therefore
  // refused as stale, the second challenge brings a new nonce, and its answer gets the 200: two
  // challenges in all.
  ZSmartPtr<Outcome> outcome = fetch(m_server.url("/stale/"), false, 2200, GetParam());
  EXPECT_EQ(outcome->result, 0);
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->body, "stale ok");
  EXPECT_EQ(outcome->challenges, 2);
}

// Plain requests go to the proxy in absolute form and tunnels are opened
// with CONNECT, both with the proxy's credentials; wrong or missing ones
// end at once with the proxy's refusal.
TEST_F(ZHTTPApachePeerTest, ForwardProxyTakesBasicCredentials) {
  // TLS in the tunnel ends at the origin, whose certificate comes from the test's own authority,
  // so that root has to be accepted while this runs.
  ssltest::SystemAnchors anchors({m_server.authority().root.get()});
  // A refused plain request still finishes with result 0, because the proxy's 407 is an ordinary
  // response. A refused CONNECT leaves no tunnel to the origin, so it is expected as an error
  // code.
  struct Case {
    const char* what;
    const char* password;
    int32_t plainStatus;
    int32_t tunnelResult;
  } cases[] = {
      {"right", "secret", 200, 0},
      {"wrong", "wrong", 407, kZResultProxyAuthTypeInvalid},
      {"none", nullptr, 407, kZResultProxyAuthRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<ZProxySettingsCustom> custom;
    ZProxySettingsCustom::create(custom);
    // Plain and TLS addresses look up separate entries; both lead to the same proxy port.
    for (const char* type : {"http", "https"}) {
      ZSmartPtr<ZProxyInfo> info;
      // A null user and password stand for a proxy entry without credentials, the "none" case.
      ZProxyInfo::create(info, str(type), str("127.0.0.1"), m_server.proxy(),
                         c.password ? str("user") : nullptr, c.password ? str(c.password) : nullptr);
      custom->addProxy(info);
    }
    // Has to come before the requests below, which are to use this case's proxy.
    ZProxySettings::setCurrent(custom.get());
    ZSmartPtr<Outcome> plain = fetch(m_server.url("/file.txt"), true);
    EXPECT_EQ(plain->result, 0);
    EXPECT_EQ(plain->status, c.plainStatus);
    ZSmartPtr<Outcome> tunnel = fetch(m_server.url("/file.txt", true), true);
    EXPECT_EQ(tunnel->result, c.tunnelResult);
    // On a refusal there is no file to compare: the plain body is then the proxy's own error page.
    if (c.plainStatus == 200) {
      EXPECT_EQ(plain->body, "apache file");
      EXPECT_EQ(tunnel->body, "apache file");
    }
  }
  // Both came through the proxy's port.
  const std::string log = m_server.file("access.log");
  const std::string proxy = std::to_string(m_server.proxy());
  // The full address after GET shows the absolute form. Refused requests are logged too, so these
  // lines prove only the port and the form; that the credentials were accepted follows from the
  // statuses above.
  EXPECT_NE(log.find(proxy + " GET " + m_server.url("/file.txt")), std::string::npos) << log;
  EXPECT_NE(log.find(proxy + " CONNECT 127.0.0.2:"), std::string::npos) << log;
}

// Bool() yields false and true, so the shared case runs once for each engine.
INSTANTIATE_TEST_SUITE_P(Engines, ZHTTPApacheEnginePeerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Gives the runs readable names, ending in Generic and Platform instead
                           // of 0 and 1.
                           return std::string(info.param ? "Platform" : "Generic");
                         });

}  // namespace
