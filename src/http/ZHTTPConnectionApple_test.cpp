/*
 * Runs the platform engine against scripted servers on the loopback address and checks two sides:
 * the request text a server received and the end the caller was given. Events need the main loop,
 * so the tests start an engine and then run the loop until the recorder Ends has counted an end or
 * a limit passes. The fixture supplies a plain server and helpers for a single exchange; tests
 * that need other answers build their own servers. The last tests check the error table, the
 * endpoint refusal and the factory's choice without any exchange.
 */
#include "http/ZHTTPConnectionApple.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZMIMENode.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZSocketEndpoint.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

// Records what an engine reports. A finish is stored as result 0 and a failure as the error's
// negative code, so one field tells both ends apart.
class Ends : public ZObject {
 public:
  void response(ZHTTPConnection*, ZHTTPResponse* r) { status = r->statusCode(); }
  void data(ZHTTPConnection*, ZData* d) {
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) { ++count, result = 0; }
  void failed(ZHTTPConnection*, ZError* e) { ++count, result = e->code(); }
  // Takes the engine's body and its end.
  void attach(ZHTTPConnection* engine) {
    // onResponse is not attached here, so status stays 0 unless a test adds that callback itself.
    engine->onData.add(newSelector(this, &Ends::data));
    engine->onFinished.add(newSelector(this, &Ends::finished));
    engine->onFailed.add(newSelector(this, &Ends::failed));
  }
  int count = 0;
  // Neither end produces 1, so a test that reads result before any end cannot mistake it for
  // success.
  int32_t result = 1;
  int32_t status = 0;
  std::string body;
};

using httptest::compressed;

// Members are built in order and destroyed in reverse, so m_noProxies is in place before the
// server starts and outlasts it.
class ZHTTPConnectionAppleTest : public ::testing::Test {
 protected:

  // The one request the server saw for the request sent.
  std::string send(ZHTTPRequest* request, ZHTTPCookieManager* cookies = nullptr) {
    ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
    engine->setRequest(request);
    // The default null replaces the shared manager the constructor took, so cookies left there by
    // other code cannot change the request.
    engine->setCookieManager(cookies);
    engine->setTimeout(10);
    ZSmartPtr<Ends> ends = new Ends;
    engine->onFinished.add(newSelector(ends.get(), &Ends::finished));
    engine->onFailed.add(newSelector(ends.get(), &Ends::failed));
    engine->start();
    // The events run on the main thread, which is this one, so the loop has to be run here for the
    // exchange to get anywhere.
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
    EXPECT_EQ(ends->result, 0);
    const std::vector<std::string> seen = m_server.requests();
    // The server keeps the requests of the whole test; the last one belongs to this call.
    return seen.empty() ? std::string() : seen.back();
  }
  ZSmartPtr<ZMutableHTTPRequest> request(const std::string& path, const char* method = "GET") {
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("http://127.0.0.1:" + std::to_string(m_server.port()) + path));
    ZSmartPtr<ZMutableHTTPRequest> out;
    ZMutableHTTPRequest::create(out, url, str(method), nullptr, nullptr, nullptr);
    return out;
  }

  httptest::NoSystemProxies m_noProxies;
  ScriptedHTTPServer m_server{[](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "")};
  }};
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" in "aaa" is
// found at 0 and at 1 and gives 2.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST_F(ZHTTPConnectionAppleTest, SendsMultipartPartsWithTheirBoundaryAndLength) {
  ZSmartPtr<ZMutableHTTPRequest> post = request("/upload", "POST");
  ZSmartPtr<ZMIMENode> part;
  ZMIMENode::createTextPart(part, str("field"), str("value"));
  ASSERT_NE(part, nullptr);
  post->addPart(part);
  const std::string seen = send(post);
  const size_t at = seen.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(at, std::string::npos) << seen;
  // The boundary is generated during encoding, so the test reads it back from the header field, up
  // to the end of that line, and then looks for it in the body.
  const size_t start = at + strlen("Content-Type: multipart/form-data; boundary=");
  const std::string boundary = seen.substr(start, seen.find("\r\n", start) - start);
  // The four characters skipped are the line end of the last field and the empty line after it.
  const std::string body = seen.substr(seen.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("--" + boundary), std::string::npos);
  EXPECT_NE(body.find("value"), std::string::npos);
  // The length announced must equal the bytes that follow the head, with boundaries and part
  // headers counted in.
  EXPECT_NE(seen.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
}

TEST_F(ZHTTPConnectionAppleTest, NeverPassesTheCallersHostField) {
  for (const char* name : {"Host", "host", "HOST"}) {
    SCOPED_TRACE(name);
    ZSmartPtr<ZMutableHTTPRequest> get = request("/");
    // The header set accepts the field, which shows that it is the engine that leaves it out.
    EXPECT_EQ(get->headers()->setField(str(name), str("evil.test")), kZResultOK);
    const std::string seen = send(get);
    EXPECT_EQ(seen.find("evil.test"), std::string::npos) << seen;
    // Absence of the caller's value is not enough: exactly one Host field, made from the URL, must
    // remain.
    EXPECT_EQ(occurrences(httptest::canonical(seen), "Host: 127.0.0.1"), 1u) << seen;
  }
}

TEST_F(ZHTTPConnectionAppleTest, StoredCookieReplacesTheCallersCookie) {
  ZSmartPtr<ZHTTPCookieManager> cookies = new ZHTTPCookieManager;
  ZSmartPtr<ZHTTPCookie> cookie;
  // The cookie is filed under the host and path that the request below uses, so the engine's
  // lookup finds it.
  ZHTTPCookie::createFromHeader(cookie, str("session=stored; Path=/"), str("127.0.0.1"), str("/"));
  ASSERT_NE(cookie, nullptr);
  cookies->setCookie(cookie);
  ZSmartPtr<ZMutableHTTPRequest> get = request("/");
  EXPECT_EQ(get->headers()->setField(str("Cookie"), str("session=caller")), kZResultOK);
  const std::string seen = send(get, cookies);
  EXPECT_NE(seen.find("session=stored"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("session=caller"), std::string::npos) << seen;
}

TEST_F(ZHTTPConnectionAppleTest, RefusesAFieldThatWouldSplitTheRequest) {
  ZSmartPtr<ZMutableHTTPRequest> get = request("/");
  // Straight into the dictionary: the setter itself refuses such a value.
  get->headers()->fields()->setObjectForKey(str("a\r\nInjected: yes"), str("X-Bad"));
  ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
  engine->setRequest(get);
  ZSmartPtr<Ends> ends = new Ends;
  engine->onFailed.add(newSelector(ends.get(), &Ends::failed));
  // The refusal happens inside start(), so the result can be read on the next line without running
  // the main loop.
  engine->start();
  EXPECT_EQ(ends->result, kZResultFail);
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ZHTTPConnectionAppleTest, TakesTheSystemProxyAndKeepsItsConnectionsApart) {
  // This server answers by itself and forwards nothing, so a proxied request never shows up at
  // m_server.
  ScriptedHTTPServer proxy([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "via proxy")};
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/";
  send(request("/"));
  {
    // The variable is set for this block only. The request before it and the one after it go
    // straight to the origin.
    wztest::ScopedEnvironment environment(
        "http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    send(request("/"));
  }
  send(request("/"));
  // The proxy got the request in absolute form on a connection of its own;
  // the origin's kept-alive connection served both direct requests.
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // request begins with the absolute form.
  EXPECT_EQ(proxy.requests()[0].rfind("GET " + origin + " HTTP/1.1\r\n", 0), 0u)
      << proxy.requests()[0];
  EXPECT_EQ(m_server.requests().size(), 2u);
  // Two engines made the direct requests, yet the server saw one connection: it was kept open
  // across the first engine's end and the proxied request between them.
  EXPECT_EQ(m_server.connections(), 1);
}

TEST_F(ZHTTPConnectionAppleTest, InflatesCompressedBodiesOrFails) {
  std::string text;
  // Numbered lines compress well without being constant, and the loop stops once there are at
  // least 200000 bytes.
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  // In zlib's window-bits convention 15 stands for a zlib wrapper and 16 more for a gzip one, so
  // 15 + 16 here and 31 below ask for the same format.
  const std::string gzip = compressed(text, 15 + 16);
  std::string damaged = gzip;
  // An exclusive-or with a value other than zero changes the byte for certain, and the middle of
  // the data lies well away from the gzip header and trailer.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  // The failing cases leave decoded empty because it is not compared for them; part of a body may
  // have been delivered before the damage was met. Cutting 20 bytes takes away the 8-byte gzip
  // trailer and 12 bytes of the data before it.
  struct Case {
    const char* what;
    std::string encoding;
    std::string body;
    int32_t result;
    std::string decoded;
    // Body bytes sent at first; the rest comes a little later.
    size_t split = 0;
  } cases[] = {
      {"gzip", "gzip", gzip, 0, text},
      {"deflate", "deflate", compressed(text, 15), 0, text},
      {"two gzip members", "gzip", compressed("first ", 31) + compressed("second", 31), 0,
       "first second"},
      {"two gzip members, the second's first byte apart", "gzip",
       compressed("first ", 31) + compressed("second", 31), 0, "first second",
       compressed("first ", 31).size() + 1},
      {"unknown encoding as it came", "br", "raw bytes", 0, "raw bytes"},
      {"damaged", "gzip", damaged, kZResultZLibError, ""},
      {"cut short", "gzip", gzip.substr(0, gzip.size() - 20), kZResultZLibError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      const std::string whole =
          httptest::response("200 OK", "Content-Encoding: " + c.encoding + "\r\n", c.body);
      if (c.split == 0) return Answer{whole};
      // The whole less the body is the length of the head, and split is added to it. With a head
      // of 60 bytes and a split of 27 the first piece has 87. In the split case it ends one byte
      // into the second member, so the end of the first must not be taken for the end of the body.
      const size_t first = whole.size() - c.body.size() + c.split;
      return Answer{whole.substr(0, first), false, false, {{50, whole.substr(first)}}};
    });
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ZSmartPtr<ZHTTPRequest> get;
    ZHTTPRequest::create(get, url, str("GET"));
    ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
    engine->setRequest(get);
    engine->setCookieManager(nullptr);
    engine->setTimeout(10);
    ZSmartPtr<Ends> ends = new Ends;
    ends->attach(engine);
    engine->start();
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
    EXPECT_EQ(ends->result, c.result);
    if (c.result == 0) {
      // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two texts of 200000
      // bytes.
      EXPECT_TRUE(ends->body == c.decoded) << ends->body.size() << " bytes";
    }
    ASSERT_EQ(server.requests().size(), 1u);
    // The test sets no such field, so the offer is the engine's own. It does not name br, and a
    // body in that coding is handed on undecoded.
    EXPECT_NE(server.requests()[0].find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos);
  }
}

// Only http and https are spoken: not for the URL asked, not for a
// redirect, whatever else libcurl could speak.
TEST_F(ZHTTPConnectionAppleTest, SpeaksNoSchemeButHTTPAndHTTPS) {
  wztest::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string secret = folder.path() + "/secret.txt";
  // The file exists and has content, so a file URL that was opened after all would show up as a
  // body.
  std::ofstream(secret) << "local secret";
  ScriptedHTTPServer other([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "should not be reached")};
  });
  // Most of the URLs lead to this live server, so an attempt to speak their scheme would be
  // counted as a connection.
  const std::string target = "127.0.0.1:" + std::to_string(other.port());
  const std::string urls[] = {
      "file://" + secret,  "ftp://" + target + "/x",  "gopher://" + target + "/x",
      "dict://" + target + "/d:x", "smb://" + target + "/x", "telnet://" + target,
      "tftp://" + target + "/x",  "ldap://" + target + "/x", "imap://" + target + "/x",
      "scp://" + target + "/x",   "mqtt://" + target + "/x",
  };
  // The first round asks for the URL directly. The second asks an http server that redirects to
  // it, which goes through the redirect policy as well.
  for (bool redirected : {false, true}) {
    for (const std::string& url : urls) {
      SCOPED_TRACE(url + (redirected ? " (redirect)" : ""));
      ScriptedHTTPServer server([&](const std::string&, int, int) {
        return Answer{httptest::response("302 Found", "Location: " + url + "\r\n", "")};
      });
      ZSmartPtr<ZURL> u;
      ZURL::URLWithString(
          u, str(redirected ? "http://127.0.0.1:" + std::to_string(server.port()) + "/" : url));
      ASSERT_NE(u, nullptr);
      ZSmartPtr<ZHTTPRequest> get;
      ZHTTPRequest::create(get, u, str("GET"));
      ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
      engine->setRequest(get);
      engine->setCookieManager(nullptr);
      // Shorter than the 10 given to the loop below, so a stalled transfer would end through the
      // engine's time-out first.
      engine->setTimeout(5);
      ZSmartPtr<Ends> ends = new Ends;
      ends->attach(engine);
      engine->start();
      ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
      // The two rounds may be refused at different places with different codes, so only the sign
      // is checked.
      EXPECT_LT(ends->result, 0);
      EXPECT_EQ(ends->body, "");
      EXPECT_EQ(other.connections(), 0);
    }
  }
}

// Credentials and options of the curl program's files and variables are
// not the platform's: nothing of them reaches the request.
TEST_F(ZHTTPConnectionAppleTest, TakesNothingFromCurlsFiles) {
  wztest::TempFolder home;
  ASSERT_FALSE(home.path().empty());
  // The entry names the very host that is asked, so it would apply if the file were read.
  std::ofstream(home.path() + "/.netrc") << "machine 127.0.0.1 login user password hunter2\n";
  std::ofstream(home.path() + "/.curlrc") << "user = user:hunter2\nheader = \"X-From-Curlrc: 1\"\n";
  wztest::ScopedEnvironment environment;
  // All three variables lead to the temporary folder, so a lookup by way of any of them would find
  // the planted files.
  environment.set("HOME", home.path().c_str());
  environment.set("CURL_HOME", home.path().c_str());
  environment.set("NETRC", (home.path() + "/.netrc").c_str());
  const std::string seen = send(request("/"));
  EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("X-From-Curlrc"), std::string::npos) << seen;
}

TEST_F(ZHTTPConnectionAppleTest, ClosedPortFailsAsTheHostBeingDown) {
  const uint16_t closed = wztest::freeLoopbackPort();
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://127.0.0.1:" + std::to_string(closed) + "/"));
  ZSmartPtr<ZHTTPRequest> get;
  ZHTTPRequest::create(get, url, str("GET"));
  ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
  engine->setRequest(get);
  ZSmartPtr<Ends> ends = new Ends;
  // The callbacks are added one by one because attach() leaves out onResponse, and this test must
  // see that no head was reported.
  engine->onResponse.add(newSelector(ends.get(), &Ends::response));
  engine->onFinished.add(newSelector(ends.get(), &Ends::finished));
  engine->onFailed.add(newSelector(ends.get(), &Ends::failed));
  engine->start();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
  EXPECT_EQ(ends->result, kZResultSocketHostDown);
  // Still the initial value, so onResponse did not run before the failure.
  EXPECT_EQ(ends->status, 0);
}

// libcurl opens the file SSLKEYLOGFILE names once, when it is first
// initialised: the exchange runs in a fresh copy of this test program
// started with the variable set, which fetches over TLS and exits.
TEST(ZHTTPConnectionAppleTLS, WritesNoSessionSecretsWhereTheEnvironmentSays) {
  const char kChildMark[] = "WZ_TEST_KEYLOG_CHILD";
  // Only the copy started further down has this variable. It takes this branch, does the exchange
  // and returns; the parent skips it and inspects the file.
  if (getenv(kChildMark)) {
    httptest::NoSystemProxies noProxies;
    ssltest::Authority authority;
    ssltest::X509Ptr leaf = authority.issue(ssltest::serverSpec("127.0.0.1", {}, {"127.0.0.1"}));
    // The engine cannot turn certificate checks off, so the test's own root has to count as a
    // system anchor for the exchange to succeed.
    ssltest::SystemAnchors anchors({authority.root.get()});
    ScriptedHTTPServer server([](const std::string&, int, int) {
      return Answer{httptest::response("200 OK", "", "secret body")};
    }, authority.chainPEM(leaf.get()), ssltest::pemOf(ssltest::serverKey()));
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ZSmartPtr<ZHTTPRequest> get;
    ZHTTPRequest::create(get, url, str("GET"));
    ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
    engine->setRequest(get);
    engine->setTimeout(10);
    ZSmartPtr<Ends> ends = new Ends;
    ends->attach(engine);
    engine->start();
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
    EXPECT_EQ(ends->result, 0);
    EXPECT_EQ(ends->body, "secret body");
    return;
  }
  wztest::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string keys = folder.path() + "/keys";
  char self[PATH_MAX] = {};
  // readlink writes no terminator. The array starts zeroed and one byte is held back, so the path
  // is a terminated string even at full length.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // This must stay equal to the name of this test: with a name that matches nothing the child
  // would run no test and fetch nothing.
  const std::string filter =
      "--gtest_filter=ZHTTPConnectionAppleTLS.WritesNoSessionSecretsWhereTheEnvironmentSays";
  char* const argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  std::vector<std::string> variables;
  // The child gets the whole current environment with the two variables added at the end.
  for (char** e = environ; *e; ++e) variables.emplace_back(*e);
  variables.push_back(std::string("SSLKEYLOGFILE=") + keys);
  variables.push_back(std::string(kChildMark) + "=1");
  std::vector<char*> envp;
  // envp points into the strings of variables, so that vector must not change or go away until the
  // child has been spawned.
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(wztest::spawnWatched(&child, self, nullptr, argv, envp.data()), 0);
  int status = 0;
  // A signal can interrupt the wait before the child ends; only that case is tried again.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  wztest::stopWatched(child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's own expectations count here, as a failed one makes its exit status non-zero.
  // Without this check an exchange that never took place would also leave no secrets behind.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the TLS exchange failed";
  // If the file was never created, nothing is read and written stays empty, which is a pass.
  std::ifstream file(keys);
  std::stringstream written;
  written << file.rdbuf();
  // Lines of the key log format begin with a label: CLIENT_RANDOM up to TLS 1.2, and names such as
  // CLIENT_TRAFFIC_SECRET_0 in TLS 1.3. The two searches cover both.
  EXPECT_EQ(written.str().find("SECRET"), std::string::npos) << written.str();
  EXPECT_EQ(written.str().find("CLIENT_RANDOM"), std::string::npos) << written.str();
}

// The value -4242 is in no case of the switch and stands for all codes that fall to the default.
TEST(ZHTTPConnectionAppleErrors, MapsPlatformErrorsToResultCodes) {
  struct Case {
    int32_t urlError;
    ZResult result;
  } cases[] = {
      {kURLErrorBadServerResponse, kZResultHTTPBadServerResponse},
      {kURLErrorNotConnectedToInternet, kZResultNoInternetConnection},
      {kURLErrorNetworkConnectionLost, kZResultSocketBrokenPipe},
      {kURLErrorCannotConnectToHost, kZResultSocketHostDown},
      {kURLErrorTimedOut, kZResultTimeout},
      {-4242, kZResultFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urlError);
    EXPECT_EQ(ZHTTPConnectionApple::resultForURLError(c.urlError), c.result);
  }
}

TEST(ZHTTPConnectionAppleErrors, RefusesASocketEndpoint) {
  ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", 80);
  // The engine does not override this method, so the answer is the base class's.
  EXPECT_EQ(engine->setSocketEndpoint(endpoint), kZResultFail);
  EXPECT_TRUE(engine->usesSystemStack());
}

// Nothing is started, so the host name is never looked up. Keep-alive is an option the platform
// engine takes, so that flag does not change the choice, whereas kNoProxy does, because the
// platform engine cannot leave the system's proxies out.
TEST(ZHTTPConnectionAppleErrors, FactoryTakesThePlatformEngineForTheSystemSettings) {
  httptest::NoSystemProxies noProxies;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://example.test/"));
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, url, str("GET"));
  struct Case {
    uint32_t flags;
    const char* engine;
  } cases[] = {
      {0, ZHTTPConnectionApple::kClassName},
      {ZHTTPConnection::kNoKeepAlive, ZHTTPConnectionApple::kClassName},
      {ZHTTPConnection::kOwnEngine, ZHTTPConnectionGeneric::kClassName},
      {ZHTTPConnection::kNoProxy, ZHTTPConnectionGeneric::kClassName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ZSmartPtr<ZHTTPConnection> connection;
    ZHTTPConnection::create(connection, request, c.flags);
    ASSERT_NE(connection, nullptr);
    // The cast by class name gives null for an engine of the other class, which is how the choice
    // is told.
    EXPECT_NE(connection->castTo(c.engine), nullptr);
  }
  // The own engine registers first, the platform's after it.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // The exact count matters for the loop below, which asks for the implementations by index and
  // expects the own engine at 0 and the platform's at 1.
  ASSERT_EQ(registry->implementationCount(ZClassFactory::kCompareAddress,
                                          ZHTTPConnection::kClassName),
            2u);
  for (uint64_t n = 0; n < 2; ++n) {
    ZSmartPtr<ZObject> engine;
    registry->createImplementation(engine, ZClassFactory::kCompareAddress,
                                   ZHTTPConnection::kClassName, n);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->castTo(n == 0 ? ZHTTPConnectionGeneric::kClassName
                                    : ZHTTPConnectionApple::kClassName),
              nullptr);
  }
}

}  // namespace
