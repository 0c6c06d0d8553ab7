#include "http/ZHTTPConnectionGeneric.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainMemoryStore.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPCredentialStorage.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "platform/appkit/ZMainThreadLoop.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;
using httptest::text;

namespace {

// Records the engine's events; checks that each runs on the main thread.
class Listener : public ZObject {
 public:
  void response(ZHTTPConnection*, ZHTTPResponse* r) {
    statuses.push_back(r->statusCode());
    last = r;
    onMain = onMain && isMainThread();
  }
  void data(ZHTTPConnection*, ZData* d) {
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) {
    ++ends;
    result = 0;
  }
  void failed(ZHTTPConnection*, ZError* e) {
    ++ends;
    result = e->code();
  }
  void challenge(ZHTTPConnection* c, ZHTTPAuthChallenge* ch) {
    ++challenges;
    ZSmartPtr<ZHTTPCredential> credential;
    ZHTTPCredential::create(credential, str("user"), password.empty() ? nullptr : str(password));
    if (auto* basic = zCast<ZHTTPBasicAuthChallenge>(ch)) basic->setAllowsCleartext(cleartext);
    c->useCredential(credential, ch);
  }
  ZSmartPtr<ZHTTPRequest> redirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse*) {
    ++redirects;
    return refuse ? nullptr : proposed;
  }

  void attach(ZHTTPConnection* c, bool follow) {
    c->onResponse.add(newSelector(this, &Listener::response));
    c->onData.add(newSelector(this, &Listener::data));
    c->onFinished.add(newSelector(this, &Listener::finished));
    c->onFailed.add(newSelector(this, &Listener::failed));
    if (follow)
      c->redirectHandler = new ZSelectorReturningDirect<Listener, ZSmartPtr<ZHTTPRequest>,
                                                        ZHTTPConnection*, ZHTTPRequest*,
                                                        ZHTTPResponse*>(this, &Listener::redirect);
  }
  bool waitEnd() {
    return ZMainThreadLoop::runUntil([this] { return ends > 0; }, 10);
  }

  std::vector<int32_t> statuses;
  ZSmartPtr<ZHTTPResponse> last;
  std::string body;
  int ends = 0;
  int32_t result = 1;
  int challenges = 0;
  int redirects = 0;
  bool refuse = false;
  bool onMain = true;
  std::string password = "secret";
  bool cleartext = false;  // allows a Basic answer over plain HTTP
};

ZSmartPtr<ZMutableHTTPRequest> requestTo(const std::string& url, const char* method = "GET",
                                         const std::string& body = "") {
  ZSmartPtr<ZURL> u;
  ZURL::URLWithString(u, str(url));
  ZSmartPtr<ZMutableHTTPRequest> out;
  ZMutableHTTPRequest::create(out, u, str(method), nullptr, nullptr,
                              body.empty() ? nullptr : httptest::data(body).get());
  return out;
}

std::string base(const ScriptedHTTPServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port());
}

ZSmartPtr<ZHTTPConnectionGeneric> engineFor(ZHTTPRequest* request) {
  ZSmartPtr<ZHTTPConnectionGeneric> engine = new ZHTTPConnectionGeneric;
  engine->setRequest(request);
  engine->setCookieManager(nullptr);
  engine->setUseProxy(false);
  engine->setTimeout(10);
  return engine;
}

// The engines the shared cases run on: the own engine and the platform's.
enum class Engine { kGeneric, kPlatform };

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kGeneric ? "Generic" : "Platform";
}

ZSmartPtr<ZHTTPConnection> engineOf(Engine kind, ZHTTPRequest* request, double timeout = 10) {
  ZSmartPtr<ZHTTPConnection> engine;
  if (kind == Engine::kGeneric)
    engine = new ZHTTPConnectionGeneric;
  else
    engine = new ZHTTPConnectionApple;
  engine->setRequest(request);
  engine->setCookieManager(nullptr);
  engine->setUseProxy(false);
  engine->setTimeout(timeout);
  return engine;
}

// The platform engine takes the system's proxies: none for these tests.
class ZHTTPEngineTest : public ::testing::TestWithParam<Engine> {
 protected:

  // Runs the request through a new engine of the parameter's kind until it
  // ends.
  void run(Listener* listener, ZHTTPRequest* request, bool follow, double timeout = 10) {
    ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), request, timeout);
    listener->attach(engine, follow);
    engine->start();
    EXPECT_TRUE(listener->waitEnd());
  }
  // The same with the listener answering challenges, and the storage.
  void runAnswering(Listener* listener, ZHTTPRequest* request, bool follow,
                    ZHTTPCredentialStorage* storage = nullptr) {
    ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), request);
    engine->setCredentialStorage(storage);
    listener->attach(engine, follow);
    engine->onAuthenticationChallenge.add(newSelector(listener, &Listener::challenge));
    engine->start();
    EXPECT_TRUE(listener->waitEnd());
  }
  bool platform() const { return GetParam() == Engine::kPlatform; }

 private:
  httptest::NoSystemProxies m_noProxies;
};

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

TEST_P(ZHTTPEngineTest, ReportsOneResponseOnTheMainThread) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "hello")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), requestTo(base(server) + "/x"));
  listener->attach(engine, false);
  engine->start();
  engine->start();
  ASSERT_TRUE(listener->waitEnd());
  EXPECT_EQ(listener->result, 0);
  EXPECT_EQ(listener->statuses, std::vector<int32_t>{200});
  EXPECT_EQ(listener->body, "hello");
  EXPECT_TRUE(listener->onMain);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_P(ZHTTPEngineTest, FollowsRedirectsWithTheRightMethod) {
  struct Case {
    int status;
    const char* method;
    bool follows;
    const char* methodAfter;
    bool bodyAfter;
  } cases[] = {
      {301, "POST", true, "GET", false},  {302, "POST", true, "GET", false},
      {303, "POST", true, "GET", false},  {307, "POST", true, "POST", true},
      {301, "PUT", true, "PUT", true},    {303, "HEAD", true, "HEAD", false},
      {308, "POST", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedHTTPServer server([&](const std::string& request, int, int) {
      if (request.find(" /start ") != std::string::npos)
        return Answer{httptest::response(std::to_string(c.status) + " Moved",
                                         "Location: /next\r\n", "moved body")};
      return Answer{httptest::response("200 OK", "", "")};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/start", c.method, "payload"), true);
    EXPECT_EQ(listener->result, 0);
    const std::vector<std::string> requests = server.requests();
    if (!c.follows) {
      EXPECT_EQ(listener->statuses, std::vector<int32_t>{c.status});
      EXPECT_EQ(requests.size(), 1u);
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(listener->body, "");
    EXPECT_EQ(requestLine(requests[1]), std::string(c.methodAfter) + " /next HTTP/1.1");
    EXPECT_EQ(requests[1].find("payload") != std::string::npos, c.bodyAfter);
  }
}

TEST_P(ZHTTPEngineTest, EndsARedirectLoopAfterTenHops) {
  // The platform engine follows on its own too, under the same cap.
  for (bool handler : {true, false}) {
    if (!handler && !platform()) continue;
    SCOPED_TRACE(handler);
    ScriptedHTTPServer server([](const std::string&, int, int) {
      return Answer{httptest::response("302 Found", "Location: /again\r\n", "")};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), handler);
    EXPECT_EQ(listener->result, kZResultHTTPBadContentLength);
    EXPECT_EQ(server.requests().size(), 1u + ZHTTPConnection::kMaxRedirects);
    EXPECT_TRUE(listener->statuses.empty());
  }
}

TEST_P(ZHTTPEngineTest, RefusedRedirectFailsWithoutItsBody) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{httptest::response("302 Found", "Location: /b\r\n", "moved")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  listener->refuse = true;
  run(listener, requestTo(base(server) + "/a"), true);
  EXPECT_EQ(listener->result, kZResultHTTPBadContentLength);
  EXPECT_EQ(listener->body, "");
}

TEST_P(ZHTTPEngineTest, CredentialsStayWithTheirOrigin) {
  ScriptedHTTPServer other([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "")};
  });
  for (bool crossOrigin : {false, true}) {
    SCOPED_TRACE(crossOrigin);
    ScriptedHTTPServer server([&](const std::string& request, int, int) {
      if (request.find(" /start ") == std::string::npos)
        return Answer{httptest::response("200 OK", "", "")};
      const std::string target = crossOrigin ? base(other) + "/there" : "/here";
      return Answer{httptest::response("302 Found", "Location: " + target + "\r\n", "")};
    });
    ZSmartPtr<ZMutableHTTPRequest> request = requestTo(base(server) + "/start");
    EXPECT_EQ(request->headers()->setField(str("Authorization"), str("Bearer token")), kZResultOK);
    EXPECT_EQ(request->headers()->setField(str("Cookie"), str("session=1")), kZResultOK);
    EXPECT_EQ(request->headers()->setField(str("Proxy-Authorization"), str("Basic cHJveHk6cHc=")),
              kZResultOK);
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, request, true);
    EXPECT_EQ(listener->result, 0);
    const std::string followed =
        crossOrigin ? other.requests().back() : server.requests().back();
    for (const char* field : {"\nAuthorization:", "\nCookie:", "\nProxy-Authorization:"})
      EXPECT_EQ(followed.find(field) == std::string::npos, crossOrigin) << field;
  }
}

TEST(ZHTTPConnectionGenericTest, RedirectTargetsResolveAgainstTheCurrentURL) {
  struct Case {
    const char* current;
    const char* location;
    const char* target;
  } cases[] = {
      {"http://h.test:81/a/x", "/b", "http://h.test:81/b"},
      {"http://h.test:81/a/x", "c", "http://h.test:81/a/c"},
      {"http://h.test:81/a/", "c", "http://h.test:81/a/c"},
      {"http://h.test:81/x", "c", "http://h.test:81/c"},
      {"http://h.test:81/x", "https://o.test:444/p", "https://o.test:444/p"},
      // A query alone keeps the path; a fragment alone the query too.
      {"http://h.test:81/a/b/start", "?y=2", "http://h.test:81/a/b/start?y=2"},
      {"http://h.test:81/a/b/start?q=1", "#top", "http://h.test:81/a/b/start?q=1#top"},
      // Another host, with the current scheme.
      {"http://h.test:81/a", "//o.test:82/x", "http://o.test:82/x"},
      // Dot segments are taken out, never above the root.
      {"http://h.test:81/a/b/start", "../c", "http://h.test:81/a/c"},
      {"http://h.test:81/a/b/start", "./c/../d/", "http://h.test:81/a/b/d/"},
      {"http://h.test:81/a", "/../../x", "http://h.test:81/x"},
      {"http://h.test:81/a/b", "c?y=2#f", "http://h.test:81/a/c?y=2#f"},
      // A last "." or ".." names a directory.
      {"http://h.test:81/a/b/c", ".", "http://h.test:81/a/b/"},
      {"http://h.test:81/a/b/c", "..", "http://h.test:81/a/"},
      // No query to keep, and no path: the root.
      {"http://h.test:81/a/b", "#f", "http://h.test:81/a/b#f"},
      {"http://h.test:81", "?y=2", "http://h.test:81/?y=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ZSmartPtr<ZURL> current;
    ZURL::URLWithString(current, str(c.current));
    ZSmartPtr<ZURL> target;
    ZHTTPConnection::redirectURL(target, current, str(c.location));
    ASSERT_NE(target, nullptr);
    ZSmartPtr<ZString> textOut;
    target->absoluteString(textOut);
    EXPECT_EQ(text(textOut), c.target);
  }
}

const char kDigest[] =
    "WWW-Authenticate: Digest realm=\"test\", nonce=\"dcd98b7102dd2f0e\", qop=\"auth\"\r\n";

TEST_P(ZHTTPEngineTest, AnswersADigestChallengeThroughTheListener) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find("Authorization: Digest ") == std::string::npos)
      return Answer{httptest::response("401 Unauthorized", kDigest, "no")};
    return Answer{httptest::response("200 OK", "", "yes")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  runAnswering(listener, requestTo(base(server) + "/p"), false);
  EXPECT_EQ(listener->result, 0);
  EXPECT_EQ(listener->challenges, 1);
  EXPECT_EQ(listener->body, "yes");
  EXPECT_EQ(listener->statuses, std::vector<int32_t>{200});
}

using httptest::md5Hex;

// A parameter of an Authorization value, quoted or not.
std::string authParameter(const std::string& request, const std::string& name) {
  const size_t line = request.find("Authorization: ");
  if (line == std::string::npos) return {};
  const std::string value = request.substr(line, request.find("\r\n", line) - line);
  size_t at = value.find(" " + name + "=");
  if (at == std::string::npos) at = value.find("," + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  if (value[at] == '"') return value.substr(at + 1, value.find('"', at + 1) - at - 1);
  return value.substr(at, value.find_first_of(", ", at) - at);
}

// Digest challenges as servers send them, answered as a server checks
// the answer: several protections offered, a nonce with "=", a realm
// with a comma, the scheme in lower case.
TEST_P(ZHTTPEngineTest, AnswersDigestChallengesAsServersSendThem) {
  struct Case {
    const char* what;
    std::string challenge, realm, nonce;
  } cases[] = {
      {"several protections", "Digest realm=\"test\", nonce=\"n1\", qop=\"auth,auth-int\"",
       "test", "n1"},
      {"nonce with =", "Digest realm=\"test\", nonce=\"YWJj==\", qop=\"auth\"", "test", "YWJj=="},
      {"realm with a comma", "Digest realm=\"a, b\", nonce=\"n2\", qop=\"auth\"", "a, b", "n2"},
      {"lower-case scheme", "digest realm=\"test\", nonce=\"n3\", qop=\"auth\"", "test", "n3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string& request, int, int) {
      if (request.find("Authorization: ") == std::string::npos)
        return Answer{httptest::response("401 Unauthorized",
                                         "WWW-Authenticate: " + c.challenge + "\r\n", "no")};
      const std::string ha1 = md5Hex("user:" + c.realm + ":secret");
      const std::string ha2 = md5Hex("GET:" + authParameter(request, "uri"));
      const std::string expected =
          md5Hex(ha1 + ":" + c.nonce + ":" + authParameter(request, "nc") + ":" +
                 authParameter(request, "cnonce") + ":auth:" + ha2);
      const bool right = authParameter(request, "response") == expected &&
                         authParameter(request, "nonce") == c.nonce &&
                         authParameter(request, "qop") == "auth";
      return Answer{httptest::response(right ? "200 OK" : "403 Forbidden", "",
                                       right ? "yes" : "wrong answer")};
    });
    ZSmartPtr<Listener> listener = new Listener;
    runAnswering(listener, requestTo(base(server) + "/p"), false);
    EXPECT_EQ(listener->result, 0);
    EXPECT_EQ(listener->challenges, 1);
    EXPECT_EQ(listener->body, "yes");
  }
}

// The nonce of the request's Digest answer when the answer is right for
// user:secret in the realm, checked as a server checks it: the uri must
// be the target of the request line. "" when it is wrong or absent.
std::string rightDigestNonce(const std::string& request, const std::string& realm) {
  const std::string line = requestLine(request);
  const size_t start = line.find(' ') + 1;
  const std::string target = line.substr(start, line.rfind(' ') - start);
  const std::string uri = authParameter(request, "uri");
  const std::string nonce = authParameter(request, "nonce");
  const std::string expected =
      md5Hex(md5Hex("user:" + realm + ":secret") + ":" + nonce + ":" +
             authParameter(request, "nc") + ":" + authParameter(request, "cnonce") + ":auth:" +
             md5Hex("GET:" + uri));
  return uri == target && authParameter(request, "response") == expected ? nonce : "";
}

ZSmartPtr<ZHTTPCredentialStorage> memoryCredentialStorage() {
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainMemoryStore::create(store);
  ZSmartPtr<ZKeychain> keychain;
  ZKeychainApple::create(keychain, store);
  return new ZHTTPCredentialStorage(keychain);
}

// The Digest answer names the target the request line carries (escapes
// kept, no fragment), whether the listener's credential answers or, on a
// second request, the stored one.
TEST_P(ZHTTPEngineTest, DigestAnswerNamesTheRequestTarget) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find("Authorization: ") == std::string::npos)
      return Answer{httptest::response("401 Unauthorized", kDigest, "no")};
    const bool right = !rightDigestNonce(request, "test").empty();
    return Answer{httptest::response(right ? "200 OK" : "400 Bad Request", "",
                                     right ? "yes" : "uri mismatch")};
  });
  for (const char* path : {"/plain?x=1", "/a%20b.txt", "/caf%C3%A9.txt", "/f.txt#frag",
                           "/q?to=%2Fx%26y"}) {
    ZSmartPtr<ZHTTPCredentialStorage> storage = memoryCredentialStorage();
    for (int round : {1, 2}) {
      SCOPED_TRACE(std::string(path) + " round " + std::to_string(round));
      ZSmartPtr<Listener> listener = new Listener;
      runAnswering(listener, requestTo(base(server) + path), false, storage);
      EXPECT_EQ(listener->body, "yes");
      EXPECT_EQ(listener->challenges, round == 1 ? 1 : 0);
    }
  }
}

// A stored password is removed only when the server refuses it: not when
// a later hop of the same request asks again after it was accepted, and
// not for a stale nonce (once in a row: a server that keeps saying stale
// is refusing).
TEST_P(ZHTTPEngineTest, StoredPasswordIsRemovedOnlyWhenRefused) {
  std::atomic<int> nonces{0};
  ScriptedHTTPServer server([&](const std::string& request, int, int) {
    const std::string line = requestLine(request);
    const auto challenge = [&](const char* realm, bool stale) {
      const std::string nonce = "n" + std::to_string(++nonces);
      return Answer{httptest::response(
          "401 Unauthorized",
          std::string("WWW-Authenticate: Digest realm=\"") + realm + "\", nonce=\"" + nonce +
              "\", qop=\"auth\"" + (stale ? ", stale=true" : "") + "\r\n",
          "no")};
    };
    const std::string nonce = rightDigestNonce(request, "test");
    if (line.find(" /a ") != std::string::npos)  // then another protected area
      return nonce.empty() ? challenge("test", false)
                           : Answer{httptest::response("302 Found", "Location: /b\r\n", "")};
    if (line.find(" /b ") != std::string::npos) return challenge("other", false);
    if (line.find(" /stale ") != std::string::npos) {  // the first nonce answered is old
      if (nonce.empty()) return challenge("test", false);
      return nonce == "n1" ? challenge("test", true)
                           : Answer{httptest::response("200 OK", "", "yes")};
    }
    return challenge("test", !nonce.empty());  // always stale
  });
  struct Case {
    const char* what;
    const char* path;
    const char* stored;
    int32_t result;
    int challenges;
    const char* left;  // the password stored for the path afterwards
  } cases[] = {
      {"refused", "/a", "wrong", kZResultFail, 1, "<none>"},
      {"accepted, then another area asks", "/a", "secret", kZResultFail, 1, "secret"},
      {"stale nonce", "/stale", "secret", 0, 0, "secret"},
      {"stale every time", "/always", "secret", kZResultFail, 1, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nonces = 0;
    ZSmartPtr<ZHTTPCredentialStorage> storage = memoryCredentialStorage();
    ZSmartPtr<ZHTTPProtectionSpace> space = new ZHTTPProtectionSpace(
        str("127.0.0.1"), server.port(), str("http"), str(c.path), str("httpdigest"));
    ZSmartPtr<ZHTTPCredential> credential;
    ZHTTPCredential::create(credential, str("user"), str(c.stored));
    ASSERT_EQ(storage->setCredential(credential, space), kZResultOK);
    ZSmartPtr<Listener> listener = new Listener;
    listener->password.clear();  // gives up when asked
    runAnswering(listener, requestTo(base(server) + c.path), true, storage);
    EXPECT_EQ(listener->result, c.result);
    EXPECT_EQ(listener->challenges, c.challenges);
    ZSmartPtr<ZMutableDictionary> left;
    storage->credentialsFor(left, space);
    ZSmartPtr<ZObject> user;
    if (left) left->objectForKey(user, str("user"));
    auto* found = zCast<ZHTTPCredential>(user.get());
    EXPECT_EQ(found ? text(found->password()) : "<none>", c.left);
  }
}

TEST_P(ZHTTPEngineTest, CredentialThatCannotAnswerFails) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{httptest::response("401 Unauthorized", kDigest, "no")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  listener->password.clear();
  runAnswering(listener, requestTo(base(server) + "/p"), false);
  EXPECT_EQ(listener->result, kZResultFail);
}

// A Basic challenge goes to the listener; over plain HTTP its answer is
// sent only when the listener allowed clear text.
TEST_P(ZHTTPEngineTest, AnswersBasicChallengesFromTheListener) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n") != std::string::npos)
      return Answer{httptest::response("200 OK", "", "yes")};
    return Answer{httptest::response("401 Unauthorized",
                                     "WWW-Authenticate: Basic realm=\"x\"\r\n", "no")};
  });
  struct Case {
    bool cleartext;
    int32_t result;
    const char* body;
    size_t requests;
  } cases[] = {
      {true, 0, "yes", 2},
      {false, kZResultFail, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cleartext);
    const size_t before = server.requests().size();
    ZSmartPtr<Listener> listener = new Listener;
    listener->cleartext = c.cleartext;
    runAnswering(listener, requestTo(base(server) + "/p"), false);
    EXPECT_EQ(listener->result, c.result);
    EXPECT_EQ(listener->challenges, 1);
    EXPECT_EQ(listener->body, c.body);
    EXPECT_EQ(server.requests().size() - before, c.requests);
  }
}

TEST_P(ZHTTPEngineTest, BrokenChallengesFail) {
  for (const char* header : {"WWW-Authenticate: Digest nonce=\"n\"\r\n",
                             "WWW-Authenticate: Digest realm=a, =b\r\n"}) {
    SCOPED_TRACE(header);
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      return Answer{httptest::response("401 Unauthorized", header, "no")};
    });
    ZSmartPtr<Listener> listener = new Listener;
    runAnswering(listener, requestTo(base(server) + "/p"), false);
    EXPECT_EQ(listener->result, kZResultFail);
    EXPECT_EQ(listener->challenges, 0);
  }
}

// Cancels its connection at the first piece of the body.
class Canceller : public ZObject {
 public:
  void data(ZHTTPConnection* c, ZData*) {
    ++pieces;
    c->cancel();
  }
  int pieces = 0;
};

TEST(ZHTTPConnectionGenericTest, CancellingWhileTheBodyStreamsIsSafe) {
  // The exchange's thread goes on handing pieces over for a moment after
  // the cancel; what it hands them to must still be there (ASan checks).
  const std::string big(1 << 19, 'b');
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", big), true};
  });
  for (int round = 0; round < 40; ++round) {
    ZSmartPtr<Canceller> canceller = new Canceller;
    {
      ZSmartPtr<ZHTTPConnectionGeneric> engine = engineFor(requestTo(base(server) + "/"));
      engine->setKeepAlive(false);
      engine->onData.add(newSelector(canceller.get(), &Canceller::data));
      engine->start();
      ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return canceller->pieces > 0; }, 10));
    }
    // Whatever was posted runs now, and the relay with it goes.
    ZMainThreadLoop::runUntil([] { return false; }, 0.01);
    EXPECT_EQ(canceller->pieces, 1);
  }
}

TEST(ZHTTPConnectionGenericTest, CancelledConnectionReportsNothing) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "hello")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  ZSmartPtr<ZHTTPConnectionGeneric> engine = engineFor(requestTo(base(server) + "/"));
  listener->attach(engine, false);
  engine->start();
  // Let the exchange finish on its thread, then cancel before the posted
  // events run on the main thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(server.requests().size(), 1u);
  engine->cancel();
  ZMainThreadLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(listener->ends, 0);
  EXPECT_TRUE(listener->statuses.empty());
}

// Runs the main loop again from inside the first piece, as a handler that
// shows a modal dialog does, until the outcome is reported.
class NestingListener : public ZObject {
 public:
  void data(ZHTTPConnection*, ZData* d) {
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
    if (nested) return;
    nested = true;
    ZMainThreadLoop::runUntil([this] { return ends > 0; }, 20);
  }
  void finished(ZHTTPConnection*) {
    ++ends;
    result = 0;
    bodyAtEnd = body.size();
  }
  void failed(ZHTTPConnection*, ZError* e) {
    ++ends;
    result = e->code();
  }
  std::string body;
  size_t bodyAtEnd = 0;
  bool nested = false;
  int ends = 0;
  int32_t result = 1;
};

// The pieces of one read reach the main thread together: those a nested
// loop meets come after the rest of the batch it interrupted.
TEST(ZHTTPConnectionGenericTest, PiecesStayInOrderAcrossANestedLoop) {
  std::string big;
  for (uint32_t i = 0; big.size() < (2u << 20); ++i) {
    char line[16];
    snprintf(line, sizeof line, "%08x\n", i);
    big += line;
  }
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", big)};
  });
  ZSmartPtr<NestingListener> listener = new NestingListener;
  ZSmartPtr<ZHTTPConnectionGeneric> engine = engineFor(requestTo(base(server) + "/"));
  engine->onData.add(newSelector(listener.get(), &NestingListener::data));
  engine->onFinished.add(newSelector(listener.get(), &NestingListener::finished));
  engine->onFailed.add(newSelector(listener.get(), &NestingListener::failed));
  engine->start();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return listener->ends > 0; }, 20));
  EXPECT_EQ(listener->result, 0);
  EXPECT_EQ(listener->bodyAtEnd, big.size());
  EXPECT_TRUE(listener->body == big) << listener->body.size() << " of " << big.size() << " bytes";
}

// A main thread slower than the network does not make the body pile up on
// its way there: the exchange stops reading once a few MiB wait.
TEST(ZHTTPConnectionGenericTest, BodyWaitsForASlowMainThread) {
  const std::string piece(1u << 20, 'x');
  const size_t pieces = 48;
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces * piece.size()) +
                      "\r\n\r\n" + piece,
                  true, false, std::vector<std::pair<int, std::string>>(pieces - 1, {0, piece})};
  });
  ZSmartPtr<Listener> listener = new Listener;
  ZSmartPtr<ZHTTPConnectionGeneric> engine = engineFor(requestTo(base(server) + "/"));
  listener->attach(engine, false);
  engine->start();
  // The main thread takes nothing for a while: what left the server is
  // what is on its way plus the sockets' buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(server.bytesSent(), 32u << 20);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return listener->ends > 0; }, 30));
  EXPECT_EQ(listener->result, 0);
  EXPECT_EQ(listener->body.size(), pieces * piece.size());
}

TEST_P(ZHTTPEngineTest, RedirectWithoutAHandler) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find(" /start ") != std::string::npos)
      return Answer{httptest::response("302 Found", "Location: /next\r\n", "moved")};
    return Answer{httptest::response("200 OK", "", "there")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/start"), false);
  EXPECT_EQ(listener->result, 0);
  // The own engine reports the redirect; the platform follows it itself.
  if (platform()) {
    EXPECT_EQ(listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(listener->body, "there");
  } else {
    EXPECT_EQ(listener->statuses, std::vector<int32_t>{302});
    EXPECT_EQ(listener->body, "moved");
  }
}

TEST_P(ZHTTPEngineTest, RefusesResponseHeadsBeyondTheBounds) {
  std::string manyFields;
  for (int i = 0; i < 200; ++i) manyFields += "X-Field-" + std::to_string(i) + ": v\r\n";
  // Lines each short enough for any client, fewer than the field limit,
  // above the head limit together.
  std::string longHead;
  while (longHead.size() <= kZHTTPMaxHeadBytes)
    longHead +=
        "X-Big-" + std::to_string(longHead.size()) + ": " + std::string(4000, 'b') + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    int32_t result;
  } cases[] = {
      {"too many fields", "HTTP/1.1 200 OK\r\n" + manyFields + "Content-Length: 2\r\n\r\nok",
       kZResultHTTPHeadTooLarge},
      {"too long a head",
       "HTTP/1.1 200 OK\r\n" + longHead + "Content-Length: 2\r\n\r\nok",
       kZResultHTTPHeadTooLarge},
      {"length beyond 2^63",
       "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nok",
       kZResultHTTPBadContentLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      return Answer{c.head, true};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false);
    EXPECT_EQ(listener->result, c.result);
    EXPECT_TRUE(listener->statuses.empty());
    EXPECT_EQ(listener->body, "");
  }
}

// A length of 2 GiB or more is a body like any other: the server sends
// its first bytes and closes.
TEST_P(ZHTTPEngineTest, TakesLengthsBeyond32Bits) {
  struct Case {
    const char* what;
    std::string head;
    std::string body;
  } cases[] = {
      {"2 GiB", "Content-Length: 2147483648\r\n", "hello"},
      {"5 GiB", "Content-Length: 5368709120\r\n", "hello"},
      // Taken whole as 32 bits, the length would be 4.
      {"4 GiB + 4 compressed", "Content-Length: 4294967300\r\nContent-Encoding: gzip\r\n",
       httptest::compressed("hello", 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      return Answer{"HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.body, true};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false);
    EXPECT_EQ(listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(listener->body, "hello");
    // Cut off before its length; a compressed one may end with its stream.
    if (c.body == "hello") EXPECT_LT(listener->result, 0);
    if (c.body == "hello" && !platform()) EXPECT_EQ(listener->result, kZResultIncomplete);
  }
}

TEST_P(ZHTTPEngineTest, EndsAStallWithATimeout) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"before the head", ""},
      {"inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      return Answer{c.bytes, false, true};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false, 1);
    EXPECT_EQ(listener->result, kZResultTimeout);
    EXPECT_EQ(listener->ends, 1);
  }
}

TEST_P(ZHTTPEngineTest, BodyCutShortFails) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/"), false);
  // The platform reports a lost connection as the platform does.
  EXPECT_EQ(listener->result, platform() ? kZResultSocketBrokenPipe : kZResultIncomplete);
  EXPECT_EQ(listener->ends, 1);
}

TEST_P(ZHTTPEngineTest, ReusesAKeptAliveConnectionOnlyWhenAllowed) {
  for (bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive);
    ScriptedHTTPServer server([](const std::string&, int, int) {
      return Answer{httptest::response("200 OK", "", "same")};
    });
    for (int i = 0; i < 2; ++i) {
      ZSmartPtr<Listener> listener = new Listener;
      ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), requestTo(base(server) + "/"));
      engine->setKeepAlive(keepAlive);
      listener->attach(engine, false);
      engine->start();
      ASSERT_TRUE(listener->waitEnd());
      EXPECT_EQ(listener->body, "same");
    }
    EXPECT_EQ(server.connections(), keepAlive ? 1 : 2);
  }
}

TEST_P(ZHTTPEngineTest, ReleasingARunningConnectionReportsNothing) {
  // The server answers only once the connection is gone.
  std::promise<void> released;
  std::shared_future<void> answer = released.get_future().share();
  ScriptedHTTPServer server([answer](const std::string&, int, int) {
    answer.wait_for(std::chrono::seconds(10));
    return Answer{httptest::response("200 OK", "", "late")};
  });
  ZSmartPtr<Listener> listener = new Listener;
  {
    ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), requestTo(base(server) + "/"));
    listener->attach(engine, false);
    engine->start();
    // Without blocking in the loop: the own engine posts nothing until the
    // server answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::yield();
    }
    ASSERT_EQ(server.requests().size(), 1u);
  }
  released.set_value();
  ZMainThreadLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(listener->ends, 0);
  EXPECT_TRUE(listener->statuses.empty());
}

TEST_P(ZHTTPEngineTest, LargeBodyArrivesWholeAndInOrder) {
  // Several of every read and hand-over size, in a pattern that shows a
  // piece lost, doubled or out of order.
  std::string big;
  big.reserve(8u << 20);
  for (uint32_t i = 0; big.size() < (8u << 20); ++i) {
    char line[16];
    snprintf(line, sizeof line, "%08x\n", i);
    big += line;
  }
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", big)};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/"), false);
  EXPECT_EQ(listener->result, 0);
  EXPECT_TRUE(listener->body == big) << listener->body.size() << " of " << big.size() << " bytes";
}

// A connection that ends inside the head answers nothing: the exchange
// fails, whatever the status line said.
TEST_P(ZHTTPEngineTest, HeadCutShortFails) {
  for (const char* cut : {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 200 OK\r\nContent-Len"}) {
    SCOPED_TRACE(cut);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return Answer{cut, true}; });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false);
    EXPECT_LT(listener->result, 0);
    EXPECT_EQ(listener->ends, 1);
    EXPECT_TRUE(listener->statuses.empty());
  }
}

// Field names and the names of codings are the same in any case; a length
// repeated with the same value is that length.
TEST_P(ZHTTPEngineTest, FramingFieldsAndCodingsInAnyCase) {
  const std::string text = "the body, decoded";
  const std::string gzip = httptest::compressed(text, 31);
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 17\r\n\r\n" + text},
      {"length twice", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\nContent-Length: 17\r\n\r\n" +
                           text},
      {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n11\r\n" + text +
                      "\r\n0\r\n\r\n"},
      {"GZIP", httptest::response("200 OK", "Content-Encoding: GZIP\r\n", gzip)},
      {"x-gzip", httptest::response("200 OK", "Content-Encoding: x-gzip\r\n", gzip)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return Answer{c.answer}; });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false);
    EXPECT_EQ(listener->result, 0);
    EXPECT_EQ(listener->body, text);
  }
}

// A transfer coding no engine undoes (gzip before chunked) leaves bytes
// that are no body: the exchange fails and hands none of them on.
TEST_P(ZHTTPEngineTest, UndecodableTransferCodingFails) {
  const std::string gzip = httptest::compressed("the body, decoded", 31);
  char size[16];
  snprintf(size, sizeof size, "%zx", gzip.size());
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                      std::string(size) + "\r\n" + gzip + "\r\n0\r\n\r\n",
                  true};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/"), false);
  EXPECT_LT(listener->result, 0);
  EXPECT_EQ(listener->body, "");
}

// "deflate" comes with the zlib header or, from many servers, without it
// (raw deflate): both are the body, also when the first byte comes alone.
TEST_P(ZHTTPEngineTest, DeflateWithOrWithoutTheZLibHeader) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    int windowBits;
    bool chunked;
    bool firstByteAlone;
  } cases[] = {
      {"zlib", 15, false, false},
      {"raw", -15, false, false},
      {"raw, chunked", -15, true, false},
      {"raw, first byte alone", -15, false, true},
      {"zlib, first byte alone", 15, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string packed = httptest::compressed(text, c.windowBits);
    ASSERT_FALSE(packed.empty());
    char size[16];
    snprintf(size, sizeof size, "%zx", packed.size());
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n" +
                             (c.chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                                        : "Content-Length: " + std::to_string(packed.size()) +
                                              "\r\n\r\n");
    const std::string body =
        c.chunked ? std::string(size) + "\r\n" + packed + "\r\n0\r\n\r\n" : packed;
    ScriptedHTTPServer server([&](const std::string&, int, int) {
      if (!c.firstByteAlone) return Answer{head + body};
      return Answer{head + body.substr(0, 1), false, false, {{50, body.substr(1)}}};
    });
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + "/"), false);
    EXPECT_EQ(listener->result, 0);
    EXPECT_TRUE(listener->body == text) << listener->body.size() << " bytes";
  }
}

// A folded field reaches the caller unfolded, as RFC 9112 asks of a client.
TEST_P(ZHTTPEngineTest, UnfoldsFoldedFields) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{"HTTP/1.1 200 OK\r\nX-Folded: first\r\n  second\r\n\tthird\r\n"
                  "Content-Length: 2\r\n\r\nok"};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/"), false);
  EXPECT_EQ(listener->result, 0);
  EXPECT_EQ(listener->body, "ok");
  ASSERT_TRUE(listener->last);
  ZSmartPtr<ZString> value;
  listener->last->headers()->field(value, str("X-Folded"));
  EXPECT_EQ(value ? text(value) : "<none>", "first second third");
}

// A 101 to a request that asked for no upgrade is no response: the
// connection now speaks something else.
TEST_P(ZHTTPEngineTest, SwitchingProtocolsNotAskedForFails) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n"
                  "\x01\x02other protocol",
                  false, true};
  });
  ZSmartPtr<Listener> listener = new Listener;
  run(listener, requestTo(base(server) + "/"), false, 5);
  EXPECT_EQ(listener->result, kZResultHTTPBadServerResponse);
  EXPECT_TRUE(listener->statuses.empty());
  EXPECT_EQ(listener->body, "");
}

// Bytes a server sends after a response (a body longer than announced, a
// response nobody asked for) answer no later request: a kept-alive
// connection with something waiting on it is not used again.
TEST_P(ZHTTPEngineTest, KeptAliveConnectionWithBytesWaitingIsNotReused) {
  if (platform()) GTEST_SKIP() << "libcurl picks its kept-alive connections itself";
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find("GET /first ") == 0)
      return Answer{httptest::response("200 OK", "", "first"),
                    false,
                    false,
                    {{50, httptest::response("200 OK", "", "SMUGGLED")}}};
    return Answer{httptest::response("200 OK", "", "second")};
  });
  for (const char* path : {"/first", "/second"}) {
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + path), false);
    EXPECT_EQ(listener->result, 0);
    EXPECT_EQ(listener->body, path + 1);
    // The extra bytes arrive after the first exchange ended.
    ZMainThreadLoop::runUntil([] { return false; }, 0.2);
  }
}

// The URL keeps its path unescaped; the request asks for the path the URL
// names, escapes and all, on both engines.
TEST_P(ZHTTPEngineTest, EscapedPathsAreRequestedAsTheyAre) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "ok")}; });
  for (const char* path : {"/files/release%231.zip", "/my%20file.zip?x=1", "/a%3Fb/c%25d",
                           "/login?next=/a?b=1"}) {
    SCOPED_TRACE(path);
    ZSmartPtr<Listener> listener = new Listener;
    run(listener, requestTo(base(server) + path), false);
    EXPECT_EQ(listener->result, 0);
    EXPECT_EQ(listener->body, "ok");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind(std::string("GET ") + path + " HTTP/1.1\r\n", 0), 0u)
        << requests.back();
  }
}

// Every Set-Cookie field is a cookie of its own.
TEST_P(ZHTTPEngineTest, EverySetCookieFieldIsStored) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find("GET /set ") == 0)
      return Answer{httptest::response(
          "200 OK",
          "Set-Cookie: a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT\r\nSet-Cookie: b=2\r\n", "")};
    return Answer{httptest::response("200 OK", "", "")};
  });
  ZSmartPtr<ZHTTPCookieManager> cookies = new ZHTTPCookieManager;
  for (const char* path : {"/set", "/check"}) {
    ZSmartPtr<ZHTTPConnection> engine = engineOf(GetParam(), requestTo(base(server) + path));
    engine->setCookieManager(cookies);
    ZSmartPtr<Listener> listener = new Listener;
    listener->attach(engine, false);
    engine->start();
    ASSERT_TRUE(listener->waitEnd());
    EXPECT_EQ(listener->result, 0);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string check = requests[1];
  EXPECT_NE(check.find("a=1"), std::string::npos) << check;
  EXPECT_NE(check.find("b=2"), std::string::npos) << check;
}

// Interim heads share the exchange's time-out: a server sending them
// forever does not hold the exchange.
TEST_P(ZHTTPEngineTest, InterimHeadsDoNotPostponeTheTimeOut) {
  if (platform()) GTEST_SKIP() << "the platform's time-out is its stall timer";
  std::vector<std::pair<int, std::string>> heads(12, {300, "HTTP/1.1 100 Continue\r\n\r\n"});
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{"HTTP/1.1 100 Continue\r\n\r\n", false, true, heads};
  });
  ZSmartPtr<Listener> listener = new Listener;
  const auto begin = std::chrono::steady_clock::now();
  run(listener, requestTo(base(server) + "/"), false, 1);
  EXPECT_EQ(listener->result, kZResultTimeout);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Engines, ZHTTPEngineTest,
                         ::testing::Values(Engine::kGeneric, Engine::kPlatform), engineName);

}  // namespace
