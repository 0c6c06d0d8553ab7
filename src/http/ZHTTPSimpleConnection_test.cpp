#include "http/ZHTTPSimpleConnection.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocketEndpoint.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

// Collects the events of one exchange.
class Recorder : public ZObject {
 public:
  void connected(ZHTTPSimpleConnection*, ZSocket*) { ++connectedCount; }
  void response(ZHTTPSimpleConnection*, ZHTTPResponse* r) {
    std::lock_guard<std::mutex> lock(mutex);
    status = r->statusCode();
    ++responses;
  }
  void data(ZHTTPSimpleConnection*, ZMutableData* d) {
    std::lock_guard<std::mutex> lock(mutex);
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
    largestPiece = std::max<uint64_t>(largestPiece, d->length());
  }
  void finished(ZHTTPSimpleConnection*) { end(0); }
  void failed(ZHTTPSimpleConnection*, ZError* e) { end(e->code()); }

  void attach(ZHTTPSimpleConnection* c) {
    c->connectedCallbacks().add(newSelector(this, &Recorder::connected));
    c->responseCallbacks().add(newSelector(this, &Recorder::response));
    c->dataCallbacks().add(newSelector(this, &Recorder::data));
    c->finishedCallbacks().add(newSelector(this, &Recorder::finished));
    c->failedCallbacks().add(newSelector(this, &Recorder::failed));
  }
  bool waitEnded(double seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ends > 0; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  int connectedCount = 0;
  int responses = 0;
  int32_t status = 0;
  std::string body;
  uint64_t largestPiece = 0;
  int ends = 0;
  int32_t result = 1;

 private:
  void end(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    ++ends;
    result = code;
    cv.notify_all();
  }
};

ZSmartPtr<ZHTTPRequest> request(int port, const char* method = "GET",
                                const std::string& path = "/") {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://127.0.0.1:" + std::to_string(port) + path));
  ZSmartPtr<ZHTTPRequest> out;
  ZHTTPRequest::create(out, url, str(method));
  return out;
}

struct Exchange {
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZHTTPSimpleConnection> connection;
};

Exchange exchange(int port, const char* method = "GET", bool keepAlive = true, double timeout = 10,
             uint64_t maxBody = 0) {
  Exchange run;
  run.connection = new ZHTTPSimpleConnection(request(port, method), keepAlive);
  run.connection->setTimeout(timeout);
  run.connection->setCookieManager(nullptr);
  run.connection->setMaxBodyLength(maxBody);
  run.recorder->attach(run.connection);
  EXPECT_EQ(run.connection->runSynchronously(), kZResultOK);
  return run;
}

using httptest::compressed;

std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string bigText() {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(ZHTTPSimpleConnectionTest, DecodesBodiesAndPoolsOnlyCleanEnds) {
  const std::string text = bigText();
  struct Case {
    const char* what;
    const char* method;
    std::string answer;
    std::string body;
    bool pooled;
  } cases[] = {
      {"content length", "GET", httptest::response("200 OK", "", text), text, true},
      {"empty body", "GET", httptest::response("200 OK", "", ""), "", true},
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text), text, true},
      {"gzip", "GET",
       httptest::response("200 OK", "Content-Encoding: gzip\r\n", compressed(text, 31)), text,
       false},
      {"chunked deflate", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: deflate\r\n\r\n" +
           chunked(compressed(text, 15)),
       text, true},
      {"204 without length", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
      {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", "",
       true},
      {"304 without length", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", "", true},
      {"interim 100 first", "GET",
       "HTTP/1.1 100 Continue\r\n\r\n" + httptest::response("200 OK", "", "fine"), "fine", true},
      {"close in any case", "GET", httptest::response("200 OK", "Connection: CLOSE\r\n", "x"),
       "x", false},
      {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
      // Nothing to inflate.
      {"gzip without a body", "GET",
       httptest::response("200 OK", "Content-Encoding: gzip\r\n", ""), "", true},
      // Two fields joined to "chunked, chunked": still chunked framing.
      {"chunked named twice", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(text),
       text, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return Answer{c.answer}; });
    Exchange first = exchange(server.port(), c.method);
    EXPECT_EQ(first.recorder->result, 0);
    EXPECT_EQ(first.recorder->responses, 1);
    EXPECT_EQ(first.recorder->connectedCount, 1);
    EXPECT_EQ(first.recorder->body, c.body);
    EXPECT_LE(first.recorder->largestPiece, ZHTTPSimpleConnection::kPieceSize);
    Exchange second = exchange(server.port(), c.method);
    EXPECT_EQ(second.recorder->result, 0);
    EXPECT_EQ(server.connections(), c.pooled ? 1 : 2);
  }
}

TEST(ZHTTPSimpleConnectionTest, SendsTheEngineFields) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "")}; });
  exchange(server.port(), "GET", false);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  EXPECT_NE(sent.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("Accept-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Connection: Close\r\n"), std::string::npos);
}

TEST(ZHTTPSimpleConnectionTest, BadResponsesFailInBoundedTime) {
  const std::string text = bigText();
  struct Case {
    const char* what;
    Answer answer;
    uint64_t maxBody;
    int32_t result;
  } cases[] = {
      {"malformed status line", {"HTTP/1.1 200 OK\r\nBad Field\r\n\r\n", true}, 0, kZResultFail},
      {"head never ends", {"HTTP/1.1 200 OK\r\nX-A: b\r\n", false, true}, 0, kZResultTimeout},
      {"stalled body", {httptest::response("200 OK", "", text).substr(0, 300), false, true}, 0,
       kZResultTimeout},
      {"cut body", {httptest::response("200 OK", "", text).substr(0, 300), true}, 0,
       kZResultIncomplete},
      {"chunked body cut in a chunk",
       {("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text))
            .substr(0, 2500),
        true},
       0,
       kZResultIncomplete},
      {"chunked body cut before its last chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", true},
       0,
       kZResultIncomplete},
      {"body above the limit", {httptest::response("200 OK", "", text)}, 10000,
       kZResultOverflow},
      {"chunked above the limit",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text)},
       10000,
       kZResultOverflow},
      // A transfer coding the engine cannot undo: its bytes are no body.
      {"gzip transfer coding",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
            chunked(compressed(text, 31)),
        true},
       0,
       kZResultFail},
      {"oversized head",
       {"HTTP/1.1 200 OK\r\nX-A: " + std::string(kZHTTPMaxHeadBytes, 'a') + "\r\n\r\n", true},
       0,
       kZResultHTTPHeadTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return c.answer; });
    const auto began = std::chrono::steady_clock::now();
    Exchange run = exchange(server.port(), "GET", true, 0.5, c.maxBody);
    EXPECT_EQ(run.recorder->ends, 1);
    EXPECT_EQ(run.recorder->result, c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  }
}

TEST(ZHTTPSimpleConnectionTest, RetriesAStalePooledConnectionOnlyWhenIdempotent) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // The server drops the kept-alive connection as the next request comes,
    // without answering it.
    ScriptedHTTPServer server([](const std::string&, int connection, int index) {
      if (connection == 0 && index == 1) return Answer{"", true};
      return Answer{httptest::response("200 OK", "", "hi")};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    Exchange second = exchange(server.port(), method);
    if (std::string(method) == "GET") {
      EXPECT_EQ(second.recorder->result, 0);
      EXPECT_EQ(second.recorder->body, "hi");
      EXPECT_EQ(server.connections(), 2);
    } else {
      // It may have had its effect: not sent again.
      EXPECT_LT(second.recorder->result, 0);
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// A pooled connection the server has closed meanwhile is not used at all:
// any request goes on a new one.
// "close" is one option of a list (Apache with h2c says "Upgrade, close"):
// the connection is not taken again, so a POST never goes to a server that
// is about to drop it. The server here keeps the socket open a while.
TEST(ZHTTPSimpleConnectionTest, ConnectionCloseInAListEndsTheConnection) {
  for (const char* connection : {"close", "Upgrade, close", "keep-alive , Close"}) {
    SCOPED_TRACE(connection);
    const std::string headers = std::string("Connection: ") + connection + "\r\n";
    ScriptedHTTPServer server([headers](const std::string&, int connectionIndex, int index) {
      if (connectionIndex == 0 && index == 1) return Answer{"", true};
      return Answer{httptest::response("200 OK", connectionIndex == 0 ? headers : "", "hi")};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    Exchange post = exchange(server.port(), "POST");
    EXPECT_EQ(post.recorder->result, 0);
    EXPECT_EQ(post.recorder->body, "hi");
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(ZHTTPSimpleConnectionTest, PooledConnectionClosedMeanwhileIsDropped) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ScriptedHTTPServer server([](const std::string&, int connection, int) {
      return Answer{httptest::response("200 OK", "", "hi"), connection == 0};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    // The server's close has arrived by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Exchange second = exchange(server.port(), method);
    EXPECT_EQ(second.recorder->result, 0);
    EXPECT_EQ(second.recorder->body, "hi");
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(ZHTTPSimpleConnectionTest, CancelDuringTheBodyReportsNothing) {
  const std::string text = bigText();
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", text).substr(0, 500), false, true};
  });
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZHTTPSimpleConnection> connection =
      new ZHTTPSimpleConnection(request(server.port()), true);
  recorder->attach(connection);
  connection->start();
  EXPECT_EQ(connection->setTargetEndpoint(nullptr), kZResultNotReady);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      if (recorder->responses > 0 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::yield();
  }
  connection->cancel();
  EXPECT_FALSE(recorder->waitEnded(1.0));
  EXPECT_EQ(recorder->responses, 1);
}

TEST(ZHTTPSimpleConnectionTest, TargetEndpointBypassesTheHostName) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "t")}; });
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://unresolvable.invalid:" + std::to_string(server.port())));
  ZSmartPtr<ZHTTPRequest> r;
  ZHTTPRequest::create(r, url, str("GET"));
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
  ZSmartPtr<ZSocketEndpoint> target;
  ZSocketEndpoint::createFromCString(target, "127.0.0.1", server.port());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(connection->setTargetEndpoint(target), kZResultOK);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  connection->runSynchronously();
  EXPECT_EQ(recorder->result, 0);
  EXPECT_EQ(recorder->body, "t");
}

// A loopback host is reached without the proxy, so it must get an ordinary
// request: the absolute form and the proxy's password are for the proxy only.
TEST(ZHTTPSimpleConnectionTest, HostReachedDirectlyGetsNoProxyCredentials) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "t")}; });
  ZSmartPtr<ZProxySettings> saved;
  ZProxySettings::current(saved);
  ZSmartPtr<ZProxyInfo> proxy;
  // Nothing listens there: a request that went to it would fail.
  ZProxyInfo::create(proxy, str("http"), str("127.0.0.1"), 9, str("alice"), str("s3cret"));
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  custom->addProxy(proxy);
  ZProxySettings::setCurrent(custom.get());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str(std::string("http://") + host + ":" +
                                 std::to_string(server.port()) + "/a?b"));
    ZSmartPtr<ZHTTPRequest> r;
    ZHTTPRequest::create(r, url, str("GET"));
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
    connection->setTimeout(10);
    connection->setCookieManager(nullptr);
    connection->setUseProxy(true);
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    connection->runSynchronously();
    EXPECT_EQ(recorder->result, 0);
    ASSERT_FALSE(server.requests().empty());
    const std::string sent = server.requests().back();
    EXPECT_EQ(sent.rfind("GET /a?b HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("Proxy-Authorization"), std::string::npos) << sent;
  }
  ZProxySettings::setCurrent(saved);
}

}  // namespace
