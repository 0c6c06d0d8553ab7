#include "http/ZHTTPConnectionApple.h"

#include <gtest/gtest.h>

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
#include "net/ZSocketEndpoint.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

class Ends : public ZObject {
 public:
  void response(ZHTTPConnection*, ZHTTPResponse* r) { status = r->statusCode(); }
  void data(ZHTTPConnection*, ZData* d) {
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) { ++count, result = 0; }
  void failed(ZHTTPConnection*, ZError* e) { ++count, result = e->code(); }
  int count = 0;
  int32_t result = 1;
  int32_t status = 0;
  std::string body;
};

class ZHTTPConnectionAppleTest : public ::testing::Test {
 protected:

  // The one request the server saw for the request sent.
  std::string send(ZHTTPRequest* request, ZHTTPCookieManager* cookies = nullptr) {
    ZSmartPtr<ZHTTPConnectionApple> engine = new ZHTTPConnectionApple;
    engine->setRequest(request);
    engine->setCookieManager(cookies);
    engine->setTimeout(10);
    ZSmartPtr<Ends> ends = new Ends;
    engine->onFinished.add(newSelector(ends.get(), &Ends::finished));
    engine->onFailed.add(newSelector(ends.get(), &Ends::failed));
    engine->start();
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
    EXPECT_EQ(ends->result, 0);
    const std::vector<std::string> seen = m_server.requests();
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
  const size_t start = at + strlen("Content-Type: multipart/form-data; boundary=");
  const std::string boundary = seen.substr(start, seen.find("\r\n", start) - start);
  const std::string body = seen.substr(seen.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("--" + boundary), std::string::npos);
  EXPECT_NE(body.find("value"), std::string::npos);
  EXPECT_NE(seen.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
}

TEST_F(ZHTTPConnectionAppleTest, NeverPassesTheCallersHostField) {
  for (const char* name : {"Host", "host", "HOST"}) {
    SCOPED_TRACE(name);
    ZSmartPtr<ZMutableHTTPRequest> get = request("/");
    get->headers()->setField(str(name), str("evil.test"));
    const std::string seen = send(get);
    EXPECT_EQ(seen.find("evil.test"), std::string::npos) << seen;
    EXPECT_EQ(occurrences(httptest::canonical(seen), "Host: 127.0.0.1"), 1u) << seen;
  }
}

TEST_F(ZHTTPConnectionAppleTest, StoredCookieReplacesTheCallersCookie) {
  ZSmartPtr<ZHTTPCookieManager> cookies = new ZHTTPCookieManager;
  ZSmartPtr<ZHTTPCookie> cookie;
  ZHTTPCookie::createFromHeader(cookie, str("session=stored; Path=/"), str("127.0.0.1"), str("/"));
  ASSERT_NE(cookie, nullptr);
  cookies->setCookie(cookie);
  ZSmartPtr<ZMutableHTTPRequest> get = request("/");
  get->headers()->setField(str("Cookie"), str("session=caller"));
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
  engine->start();
  EXPECT_EQ(ends->result, kZResultFail);
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ZHTTPConnectionAppleTest, TakesTheSystemProxyAndKeepsItsConnectionsApart) {
  ScriptedHTTPServer proxy([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "via proxy")};
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/";
  send(request("/"));
  {
    wztest::ScopedEnvironment environment(
        "http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    send(request("/"));
  }
  send(request("/"));
  // The proxy got the request in absolute form on a connection of its own;
  // the origin's kept-alive connection served both direct requests.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET " + origin + " HTTP/1.1\r\n", 0), 0u)
      << proxy.requests()[0];
  EXPECT_EQ(m_server.requests().size(), 2u);
  EXPECT_EQ(m_server.connections(), 1);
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
  engine->onResponse.add(newSelector(ends.get(), &Ends::response));
  engine->onFinished.add(newSelector(ends.get(), &Ends::finished));
  engine->onFailed.add(newSelector(ends.get(), &Ends::failed));
  engine->start();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return ends->count > 0; }, 10));
  EXPECT_EQ(ends->result, kZResultSocketHostDown);
  EXPECT_EQ(ends->status, 0);
}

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
  EXPECT_EQ(engine->setSocketEndpoint(endpoint), kZResultFail);
  EXPECT_TRUE(engine->usesSystemStack());
}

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
    EXPECT_NE(connection->castTo(c.engine), nullptr);
  }
  // The own engine registers first, the platform's after it.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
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
