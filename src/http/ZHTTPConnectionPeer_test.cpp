// The HTTP engines against a real server: lighttpd on 127.0.0.1, with a
// configuration, files, an htdigest file and TLS certificates written by
// the test.
#include <gtest/gtest.h>

#include <fstream>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZSocket.h"
#include "platform/appkit/ZMainThreadLoop.h"

using httptest::str;

namespace {

using httptest::md5Hex;

// Numbered rows make a lost, repeated or misplaced piece show up in a comparison. The loop stops
// after \"row 31110\", when the text is exactly 300000 bytes long.
std::string bigText() {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "row " + std::to_string(i) + "\n";
  return text;
}

// lighttpd with a plain port and three TLS ports: a certificate for
// 127.0.0.1, one for another host, and an expired one.
class Lighttpd {
 public:
  // Writes the files, certificates and configuration, starts the server and waits until all four
  // ports accept. Each early return leaves m_ready false; an empty m_binary then tells a missing
  // program from a failed start.
  Lighttpd() : m_big(bigText()) {
    m_binary = ssltest::findProgram("lighttpd");
    if (m_binary.empty()) {
      // Tried only when the program search found nothing, as these directories may not be on the
      // search path.
      for (const char* path : {"/usr/sbin/lighttpd", "/sbin/lighttpd"})
        if (access(path, X_OK) == 0) m_binary = path;
    }
    if (m_binary.empty()) return;
    const std::string dir = m_dir.path();
    mkdir((dir + "/www").c_str(), 0700);
    mkdir((dir + "/www/digest").c_str(), 0700);
    mkdir((dir + "/www/basic").c_str(), 0700);
    m_dir.write("www/big.txt", m_big);
    // Not compressed by the server: ranges and a plain Content-Length body.
    m_dir.write("www/big.bin", m_big);
    // This is the same text as the first 4000 bytes of m_big, which the compressed-body test uses
    // as its expected body.
    m_dir.write("www/small.txt", bigText().substr(0, 4000));
    m_dir.write("www/digest/index.txt", "digest ok");
    m_dir.write("www/digest/a b.txt", "spaced ok");
    // The file name holds the UTF-8 bytes C3 A9, so a request reaches it as caf%C3%A9.txt.
    m_dir.write("www/digest/caf\xc3\xa9.txt", "accented ok");
    m_dir.write("www/basic/index.txt", "basic ok");
    // An htdigest line is user, realm and the MD5 of user:realm:password. The realm must equal the
    // one in auth.require, and the user and password those that Outcome::challenge answers with,
    // or no login succeeds.
    m_dir.write("htdigest", "user:wz:" + md5Hex("user:wz:secret") + "\n");

    // The three certificates share one key and one authority, so they differ only in names and
    // validity. The file names made here are the ones the tls lambda puts into the configuration.
    auto writeCert = [&](const std::string& name, ssltest::CertSpec spec) {
      ssltest::X509Ptr leaf = m_ca.issue(spec);
      m_dir.write(name + ".pem", m_ca.chainPEM(leaf.get()));
      m_dir.write(name + ".key", ssltest::pemOf(ssltest::serverKey()));
    };
    writeCert("right", ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"}));
    writeCert("wrong", ssltest::serverSpec("other.test", {"other.test"}));
    ssltest::CertSpec expired = ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"});
    // The names are those of the right certificate, so only the dates can make it fail. The
    // period, in seconds, runs from ten days back to one day back.
    expired.notBefore = -10 * 86400;
    expired.notAfter = -86400;
    writeCert("expired", expired);

    // Four distinct ports: the same free port may come back twice, and two
    // sockets on one port make lighttpd refuse its configuration.
    std::set<uint16_t> taken;
    for (uint16_t* port : {&m_port, &m_right, &m_wrong, &m_expired}) {
      // The insert reports false for a port that is already taken, which draws another one. A port
      // of 0 ends the loop instead of retrying.
      do *port = ssltest::freeLoopbackPort();
      while (*port != 0 && !taken.insert(*port).second);
    }
    std::string config;
    config += "server.document-root = \"" + dir + "/www\"\n";
    config += "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(m_port) + "\n";
    config += "server.errorlog = \"" + dir + "/error.log\"\n";
    config += "server.modules = (\"mod_redirect\", \"mod_auth\", \"mod_authn_file\", "
              "\"mod_deflate\", \"mod_openssl\")\n";
    // Must stay above the 20 requests that one test sends over a single connection, or the server
    // would close it midway and the test would see a second socket.
    config += "server.max-keep-alive-requests = 100\n";
    config += "index-file.names = (\"index.txt\")\n";
    // The type decides about compression: deflate.mimetypes below lists text/plain alone, so
    // big.txt can come compressed while big.bin, with the same bytes, comes as it is.
    config += "mimetype.assign = (\".txt\" => \"text/plain\", "
              "\".bin\" => \"application/octet-stream\")\n";
    config += "deflate.mimetypes = (\"text/plain\")\n";
    config += "deflate.allowed-encodings = (\"gzip\", \"deflate\")\n";
    // One user file serves both the digest and the basic directory, so the same login opens
    // either.
    config += "auth.backend = \"htdigest\"\n";
    config += "auth.backend.htdigest.userfile = \"" + dir + "/htdigest\"\n";
    config += "auth.require = (\"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"wz\", "
              "\"algorithm\" => \"MD5\", \"require\" => \"valid-user\"), "
              "\"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"wz\", "
              "\"require\" => \"valid-user\"))\n";
    // Each code gets its own path, /r301 to /r308. The condition has already picked the URL, so
    // the empty pattern just matches, and every one of them leads to /big.txt.
    for (int code : {301, 302, 303, 307, 308})
      config += "$HTTP[\"url\"] == \"/r" + std::to_string(code) +
                "\" { url.redirect = (\"\" => \"/big.txt\") url.redirect-code = " +
                std::to_string(code) + " }\n";
    // The target is an absolute http URL on the plain port. Asked for over plain HTTP it is an
    // ordinary redirect; asked for on a TLS port it leads from https down to http.
    config += "$HTTP[\"url\"] == \"/down\" { url.redirect = (\"\" => \"http://127.0.0.1:" +
              std::to_string(m_port) + "/big.bin\") }\n";
    // Adds a listener for one more port, with its own certificate. The settings outside these
    // blocks, such as files, logins and redirects, hold for the TLS ports too.
    auto tls = [&](uint16_t port, const std::string& name) {
      config += "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(port) +
                "\" { ssl.engine = \"enable\" ssl.pemfile = \"" + dir + "/" + name +
                ".pem\" ssl.privkey = \"" + dir + "/" + name + ".key\" }\n";
    };
    tls(m_right, "right");
    tls(m_wrong, "wrong");
    tls(m_expired, "expired");
    const std::string configPath = m_dir.write("lighttpd.conf", config);
    // With -D the server stays in the foreground, so the child process watched below is the server
    // itself and not a parent that exits at once.
    if (!m_process.start({m_binary, "-D", "-f", configPath})) return;
    // A port counts as up once a connection to it succeeds; the probe is closed straight away.
    // Each port has up to 20 seconds, and the first one that never accepts leaves the server not
    // ready.
    for (uint16_t port : {m_port, m_right, m_wrong, m_expired}) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int fd = -1;
      // A server that could not start (a module missing) ends at once.
      while ((fd = wztest::connectToLoopback(port)) < 0 &&
             std::chrono::steady_clock::now() < deadline && !m_process.waitForEnd(0))
        std::this_thread::yield();
      if (fd < 0) return;
      close(fd);
    }
    m_ready = true;
  }

  bool ready() const { return m_ready; }
  // What the server said before it ended.
  std::string errors() {
    // Joins the process output with the error log, as a failed start may show in either. A log
    // that was never made reads as empty.
    std::ifstream log(m_dir.path() + "/error.log");
    return m_process.output() + std::string(std::istreambuf_iterator<char>(log), {});
  }
  bool installed() const { return !m_binary.empty(); }
  const std::string& big() const { return m_big; }
  // Port 0 stands for the plain port. The path must start with a slash, as it is joined directly
  // to the port number.
  std::string url(const std::string& path, uint16_t port = 0, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port ? port : m_port) + path;
  }
  ssltest::Authority& authority() { return m_ca; }
  uint16_t right() const { return m_right; }
  uint16_t wrong() const { return m_wrong; }
  uint16_t expired() const { return m_expired; }

 private:
  std::string m_big;
  std::string m_binary;
  // Members are destroyed in reverse order, so the child process goes before the directory that
  // holds its configuration, certificates and files.
  ssltest::TempDir m_dir;
  ssltest::Authority m_ca;
  ssltest::ChildProcess m_process;
  uint16_t m_port = 0, m_right = 0, m_wrong = 0, m_expired = 0;
  bool m_ready = false;
};

// Records what an engine reports for one request, so that a test can look at it after the end.
// finished and failed both pass through end(), which is what fetch() waits for.
class Outcome : public ZObject {
 public:
  void socket(ZHTTPConnection*, ZSocket* s) { sockets.push_back(s); }
  void response(ZHTTPConnection*, ZHTTPResponse* r) {
    // A later response overwrites the status, so after a followed redirect or an answered
    // challenge this is the final one.
    status = r->statusCode();
    ZSmartPtr<ZString> coding;
    r->headers()->field(coding, str("Content-Encoding"));
    if (coding) encoding = httptest::text(coding);
  }
  void data(ZHTTPConnection*, ZData* d) {
    // Pieces are added up and never cleared between responses. A body that equals the file
    // therefore also shows that no bytes of an earlier redirect or 401 page were delivered.
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) { end(0); }
  void failed(ZHTTPConnection*, ZError* e) { end(e->code()); }
  // Answers every challenge with the same login, so a count above 1 means that an answer was not
  // accepted. The clear text setting has to be on the challenge before the credential is used,
  // since it decides whether a Basic answer may go out.
  void challenge(ZHTTPConnection* c, ZHTTPAuthChallenge* ch) {
    ++challenges;
    ZSmartPtr<ZHTTPCredential> credential;
    ZHTTPCredential::create(credential, str("user"), str("secret"));
    if (auto* basic = zCast<ZHTTPBasicAuthChallenge>(ch)) basic->setAllowsCleartext(cleartext);
    c->useCredential(credential, ch);
  }
  // Giving back the proposed request unchanged agrees to the redirect.
  ZSmartPtr<ZHTTPRequest> redirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse*) {
    return proposed;
  }
  void end(int32_t code) {
    result = code;
    ++ends;
  }

  // Holding references keeps the sockets alive, so two equal pointers mean the same socket and not
  // a new one at a freed address.
  std::vector<ZSmartPtr<ZSocket>> sockets;
  int32_t status = 0;
  std::string encoding;
  std::string body;
  // 1 means not ended yet. end() sets 0 for success or the error's code, so a request that never
  // ends cannot pass for a success.
  int32_t result = 1;
  int ends = 0;
  int challenges = 0;
  bool cleartext = false;  // allows a Basic answer over plain HTTP
};

// follow and answer decide whether a handler is installed at all; the defaults test the engine
// with neither, where a redirect or a 401 is left to the engine's own behaviour.
struct Options {
  std::vector<std::pair<std::string, std::string>> headers;
  bool follow = false;
  bool answer = false;
  bool cleartext = false;
  // The platform engine instead of the own one.
  bool platform = false;
};

// Runs one GET to its end and returns what was recorded. The call looks synchronous because it
// turns the main loop itself until the outcome has ended, so the engine's callbacks arrive inside
// it.
ZSmartPtr<Outcome> fetch(const std::string& url, const Options& options = {}) {
  ZSmartPtr<ZURL> u;
  ZURL::URLWithString(u, str(url));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, u, str("GET"), nullptr, nullptr, nullptr);
  for (const auto& [name, value] : options.headers)
    EXPECT_EQ(request->headers()->setField(str(name), str(value)), kZResultOK);
  ZSmartPtr<ZHTTPConnection> engine;
  if (options.platform)
    engine = new ZHTTPConnectionApple;
  else
    engine = new ZHTTPConnectionGeneric;
  engine->setRequest(request);
  engine->setUseProxy(false);
  engine->setCookieManager(nullptr);
  // Shorter than the 30 seconds the loop waits below, so a stalled request can end with the
  // engine's own error before the wait gives up.
  engine->setTimeout(20);
  ZSmartPtr<Outcome> outcome = new Outcome;
  outcome->cleartext = options.cleartext;
  // The listeners are attached before start(), so that no early event is missed.
  engine->onSocket.add(newSelector(outcome.get(), &Outcome::socket));
  engine->onResponse.add(newSelector(outcome.get(), &Outcome::response));
  engine->onData.add(newSelector(outcome.get(), &Outcome::data));
  engine->onFinished.add(newSelector(outcome.get(), &Outcome::finished));
  engine->onFailed.add(newSelector(outcome.get(), &Outcome::failed));
  // Installed only on request, because having no redirect handler is a case of its own in the
  // tests.
  if (options.follow)
    engine->redirectHandler =
        new ZSelectorReturningDirect<Outcome, ZSmartPtr<ZHTTPRequest>, ZHTTPConnection*,
                                     ZHTTPRequest*, ZHTTPResponse*>(outcome.get(),
                                                                    &Outcome::redirect);
  if (options.answer)
    engine->onAuthenticationChallenge.add(newSelector(outcome.get(), &Outcome::challenge));
  engine->start();
  // If the wait runs out, this records a failure but still returns the outcome, with result left
  // at 1.
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return outcome->ends > 0; }, 30));
  return outcome;
}

class ZHTTPConnectionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without the server skips the test, while a server that is installed but does not
    // start is a failure, reported with its own messages.
    if (!m_server.installed()) GTEST_SKIP() << "lighttpd is not installed";
    ASSERT_TRUE(m_server.ready()) << "lighttpd did not start: " << m_server.errors();
  }
  // A member of the fixture, so each test, and each engine's run of it, starts a server of its own
  // with new ports.
  Lighttpd m_server;
};

// The cases both engines share; the parameter is whether the platform
// engine runs them. It takes the system's proxies: none here.
class ZHTTPEnginePeerTest : public ZHTTPConnectionPeerTest,
                            public ::testing::WithParamInterface<bool> {
 protected:
  // The starting point for each request of a shared test; a test adds its settings to this copy
  // and so keeps the engine choice.
  Options options() const {
    Options out;
    out.platform = GetParam();
    return out;
  }

 private:
  // Held by the fixture so that it stays in force for the whole test body.
  httptest::NoSystemProxies m_noProxies;
};

TEST_P(ZHTTPEnginePeerTest, ServesBodiesInEveryFraming) {
  const std::string& big = m_server.big();
  // Without a handler the own engine reports a redirect, the platform's
  // follows it.
  const int32_t redirected = GetParam() ? 200 : 302;
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int32_t status;
    // The body after decoding, so the gzip case expects the plain text. A byte range counts both
    // ends: bytes=4-13 is 13 - 4 + 1 = 10 bytes, hence substr(4, 10).
    std::string body;
  } cases[] = {
      {"plain", "/big.bin", {}, 200, big},
      {"gzip", "/big.txt", {}, 200, big},
      {"range", "/big.bin", {{"Range", "bytes=4-13"}}, 206, big.substr(4, 10)},
      {"redirect without handler", "/r302", {}, redirected, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options options = this->options();
    options.headers = c.headers;
    ZSmartPtr<Outcome> outcome = fetch(m_server.url(c.path), options);
    EXPECT_EQ(outcome->result, 0);
    EXPECT_EQ(outcome->status, c.status);
    // The body in the redirect row is meant for the engine that follows to the file. Where the 302
    // itself is reported, its body is the server's own page and is not compared.
    if (c.status != 302) {
      EXPECT_TRUE(outcome->body == c.body) << outcome->body.size() << " bytes";
    }
  }
}

TEST_P(ZHTTPEnginePeerTest, FollowsEveryRedirectCode) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    Options options = this->options();
    options.follow = true;
    ZSmartPtr<Outcome> outcome = fetch(m_server.url("/r" + std::to_string(code)), options);
    // A redirect that is not followed still ends as a finished exchange, so the result is 0 for
    // 308 as well.
    EXPECT_EQ(outcome->result, 0);
    // 308 is not followed by design; the others end at the file.
    EXPECT_EQ(outcome->status, code == 308 ? 308 : 200);
    if (code != 308) {
      EXPECT_TRUE(outcome->body == m_server.big()) << outcome->body.size() << " bytes";
    }
  }
}

// Each fetch makes a new engine, so the same socket can only come back through the pool they
// share. The body has a plain Content-Length, which lets the first exchange end without closing
// the connection.
TEST_F(ZHTTPConnectionPeerTest, ReusesTheKeptAliveConnection) {
  ZSmartPtr<Outcome> first = fetch(m_server.url("/big.bin"));
  ZSmartPtr<Outcome> second = fetch(m_server.url("/big.bin"));
  ASSERT_EQ(first->sockets.size(), 1u);
  ASSERT_EQ(second->sockets.size(), 1u);
  EXPECT_EQ(first->sockets[0].get(), second->sockets[0].get());
}

// A compressed body read to its end leaves the connection ready for the
// next request, as with the platform engine.
TEST_F(ZHTTPConnectionPeerTest, ReusesTheConnectionAfterCompressedBodies) {
  const std::string small = m_server.big().substr(0, 4000);
  std::set<ZSocket*> sockets;
  // Keeps every outcome, and with it its sockets, alive to the end. The set holds bare pointers,
  // and a freed socket's address could otherwise be used again and hide a new connection.
  std::vector<ZSmartPtr<Outcome>> outcomes;
  for (int i = 0; i < 20; ++i) {
    outcomes.push_back(fetch(m_server.url("/small.txt")));
    const Outcome* outcome = outcomes.back();
    ASSERT_EQ(outcome->result, 0);
    // Makes sure that the body really came compressed; otherwise the test would say nothing about
    // reading a compressed one to its end.
    ASSERT_EQ(outcome->encoding, "gzip");
    ASSERT_TRUE(outcome->body == small);
    ASSERT_EQ(outcome->sockets.size(), 1u);
    sockets.insert(outcome->sockets[0].get());
  }
  EXPECT_EQ(sockets.size(), 1u);
}

TEST_P(ZHTTPEnginePeerTest, AnswersDigestAndSendsBasic) {
  Options digest = options();
  digest.answer = true;
  ZSmartPtr<Outcome> answered = fetch(m_server.url("/digest/"), digest);
  EXPECT_EQ(answered->result, 0);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body, "digest ok");
  // Exactly one challenge means that the first answer was accepted.
  EXPECT_EQ(answered->challenges, 1);

  EXPECT_EQ(fetch(m_server.url("/digest/"), options())->status, 401);

  // No listener is installed here, so the 200 can come only from the Authorization field the
  // caller set.
  Options basic = options();
  basic.headers = {{"Authorization", "Basic dXNlcjpzZWNyZXQ="}};
  ZSmartPtr<Outcome> sent = fetch(m_server.url("/basic/"), basic);
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "basic ok");
}

// The listener answers a Basic challenge; over plain HTTP the password goes
// out only when the listener allowed clear text.
TEST_P(ZHTTPEnginePeerTest, AnswersBasicFromTheListener) {
  // Makes the test authority's root a trusted one while this object lives, so that the https case
  // gets as far as the login.
  ssltest::SystemAnchors anchors({m_server.authority().root.get()});
  struct Case {
    const char* what;
    uint16_t port;
    const char* scheme;
    bool cleartext;
    int32_t result;
    // 0 means that no response reached the listener. That is the refused clear text case, where
    // the request fails with kZResultFail after its single challenge instead of passing on the
    // 401.
    int32_t status;
  } cases[] = {
      {"https", m_server.right(), "https", false, 0, 200},
      {"http, clear text allowed", 0, "http", true, 0, 200},
      {"http", 0, "http", false, kZResultFail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options basic = options();
    basic.answer = true;
    basic.cleartext = c.cleartext;
    ZSmartPtr<Outcome> outcome = fetch(m_server.url("/basic/", c.port, c.scheme), basic);
    EXPECT_EQ(outcome->challenges, 1);
    EXPECT_EQ(outcome->result, c.result);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->body, c.status == 200 ? "basic ok" : "");
  }
}

// The server checks that the answer names the target of the request line:
// escaped bytes as sent, no fragment.
TEST_P(ZHTTPEnginePeerTest, AnswersDigestForEscapedTargets) {
  // A digest answer hashes the target, so hashing \"/digest/a b.txt\" while sending a%20b.txt
  // would not match on the server. The last row does the same for a query, whose %2F and %20 must
  // stay escaped in both places.
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/digest/a%20b.txt", "spaced ok"},
      {"/digest/caf%C3%A9.txt", "accented ok"},
      {"/digest/index.txt#part", "digest ok"},
      {"/digest/index.txt?q=%2Fx%20y", "digest ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Options digest = options();
    digest.answer = true;
    ZSmartPtr<Outcome> answered = fetch(m_server.url(c.path), digest);
    EXPECT_EQ(answered->result, 0);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, c.body);
    EXPECT_EQ(answered->challenges, 1);
  }
}

TEST_P(ZHTTPEnginePeerTest, HTTPSChecksTheServerCertificate) {
  // With the root trusted, the wrong and the expired certificate can fail only by their host name
  // and their dates.
  ssltest::SystemAnchors anchors({m_server.authority().root.get()});
  struct Case {
    const char* what;
    uint16_t port;
    bool succeeds;
  } cases[] = {
      {"right host", m_server.right(), true},
      {"wrong host", m_server.wrong(), false},
      {"expired", m_server.expired(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<Outcome> outcome = fetch(m_server.url("/big.txt", c.port, "https"), options());
    if (c.succeeds) {
      EXPECT_EQ(outcome->result, 0);
      EXPECT_TRUE(outcome->body == m_server.big()) << outcome->body.size() << " bytes";
    } else {
      // Any negative code will do; the test does not ask which one an engine gives for which
      // fault.
      EXPECT_LT(outcome->result, 0);
      EXPECT_TRUE(outcome->body.empty());
    }
  }
}

TEST_P(ZHTTPEnginePeerTest, NeverFollowsHTTPSToPlainHTTP) {
  ssltest::SystemAnchors anchors({m_server.authority().root.get()});
  Options follow = options();
  follow.follow = true;
  // The control case: the same redirect is followed when it starts from plain HTTP, so the failure
  // below is due to the step down from https.
  ZSmartPtr<Outcome> fromHTTP = fetch(m_server.url("/down"), follow);
  EXPECT_EQ(fromHTTP->result, 0);
  EXPECT_TRUE(fromHTTP->body == m_server.big());
  ZSmartPtr<Outcome> fromHTTPS = fetch(m_server.url("/down", m_server.right(), "https"), follow);
  // Both engines must end the refused redirect with this same code, even with a handler that
  // agrees to follow.
  EXPECT_EQ(fromHTTPS->result, kZResultHTTPBadContentLength);
  EXPECT_TRUE(fromHTTPS->body.empty());
}

TEST_P(ZHTTPEnginePeerTest, SendsACallersBasicAuthorization) {
  // Neither a login listener nor a redirect handler is set, so the caller's field has to be enough
  // by itself.
  Options basic = options();
  basic.headers = {{"Authorization", "Basic dXNlcjpzZWNyZXQ="}};
  ZSmartPtr<Outcome> sent = fetch(m_server.url("/basic/"), basic);
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "basic ok");
  // Without the field the 401 is the caller's to see.
  EXPECT_EQ(fetch(m_server.url("/basic/"), options())->status, 401);
}

// Runs each shared test twice, with false for the own engine and true for the platform's.
INSTANTIATE_TEST_SUITE_P(Engines, ZHTTPEnginePeerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The name becomes part of the test's name, so the two must differ and
                           // use only characters that gtest accepts there.
                           return std::string(info.param ? "Platform" : "Generic");
                         });

}  // namespace
