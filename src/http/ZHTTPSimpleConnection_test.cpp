#include "http/ZHTTPSimpleConnection.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPConnectionManager.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ProxyTesting_test.h"
#include "net/ZSocketEndpoint.h"

namespace {

using httptest::str;

// Answers the requests of each connection it accepts, in order, with the
// canned answers of that connection's script, then closes it (or keeps it
// open when the script says so). Records every request head.
class HTTPScriptServer {
 public:
  struct Connection {
    std::vector<std::string> answers;
    bool keepOpen = false;
  };
  explicit HTTPScriptServer(std::vector<Connection> script) : m_script(std::move(script)) {
    m_listener = proxytest::listenOn(AF_INET);
    m_port = proxytest::portOf(m_listener);
    m_thread = std::thread([this] { run(); });
  }
  ~HTTPScriptServer() {
    m_stop = true;
    m_thread.join();
    close(m_listener);
  }
  int port() const { return m_port; }
  int accepted() const { return m_accepted; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void run() {
    for (const Connection& c : m_script) {
      if (!proxytest::waitReadable(m_listener, m_stop)) return;
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) return;
      ++m_accepted;
      std::string pending;
      for (const std::string& answer : c.answers) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
          char buffer[1024];
          if (!proxytest::waitReadable(fd, m_stop)) break;
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          pending.append(buffer, static_cast<size_t>(n));
        }
        if (end == std::string::npos) break;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests.push_back(pending.substr(0, end + 4));
        }
        pending.erase(0, end + 4);
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      while (c.keepOpen && proxytest::waitReadable(fd, m_stop, 60)) {
        char buffer[1024];
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
      close(fd);
    }
  }

  std::vector<Connection> m_script;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// One exchange run on the test's thread; what the callbacks saw.
struct Outcome {
  int responses = 0;
  int32_t status = 0;
  std::string body;
  int pieces = 0;
  int finished = 0;
  int failed = 0;
  int32_t error = 0;
};

Outcome exchange(const std::string& url, ZHTTPConnectionManager* manager,
                 const char* method = "GET", bool keepAlive = true,
                 ZHTTPCookieManager* cookies = nullptr) {
  ZSmartPtr<ZURL> address;
  ZURL::URLWithString(address, str(url));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, address, str(method), nullptr, nullptr, nullptr);
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request, keepAlive);
  connection->setTimeout(5);
  connection->setUseProxy(false);
  connection->setConnectionManager(manager);
  connection->setCookieManager(cookies);
  Outcome o;
  connection->responseCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZHTTPResponse*>(
          [&](ZHTTPSimpleConnection*, ZHTTPResponse* r) {
            ++o.responses;
            o.status = r->statusCode();
          }));
  connection->dataCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZMutableData*>(
          [&](ZHTTPSimpleConnection*, ZMutableData* d) {
            ++o.pieces;
            o.body += httptest::bytes(d);
          }));
  connection->finishedCallbacks().add(new proxytest::FunctionSelector<ZHTTPSimpleConnection*>(
      [&](ZHTTPSimpleConnection*) { ++o.finished; }));
  connection->failedCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZError*>(
          [&](ZHTTPSimpleConnection*, ZError* e) {
            ++o.failed;
            o.error = e->code();
          }));
  connection->runSynchronously();
  return o;
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string chunked(const std::string& body, size_t size) {
  std::string out;
  char line[32];
  for (size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    snprintf(line, sizeof line, "%zx\r\n", piece.size());
    out += line + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string url(int port, const std::string& path = "/a") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

TEST(ZHTTPSimpleConnectionTest, ReadsBodiesAsTheHeadFramesThem) {
  const std::string text(20000, 'z');
  const std::string gz = gzipped(text);
  struct Case {
    const char* what;
    const char* method;
    std::string answer;
    bool keepOpen;
    std::string body;
    int pieces;
    bool pooled;
  } cases[] = {
      {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", 1,
       true},
      {"empty", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, "", 0, true},
      {"pieces of 8192", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + text, true,
       text, 3, true},
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("Wikipedia", 4), true,
       "Wikipedia", -1, true},
      {"chunked gzip", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
           chunked(gz, 1000),
       true, text, -1, true},
      {"gzip with length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
           "\r\n\r\n" + gz,
       true, text, -1, true},
      {"to the end", "GET", "HTTP/1.1 200 OK\r\n\r\nuntil close", false, "until close", -1, false},
      {"204 without length", "GET", "HTTP/1.1 204 No Content\r\n\r\n", true, "", 0, true},
      {"304 without length", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", true, "", 0, true},
      {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, "", 0,
       true},
      {"connection close", "GET",
       "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\nx", true, "x", 1, false},
      {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true, "x", 1, false},
  };
  for (const Case& c : cases) {
    HTTPScriptServer server({{{c.answer}, c.keepOpen}});
    ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
    Outcome o = exchange(url(server.port()), manager, c.method);
    EXPECT_EQ(o.failed, 0) << c.what << " error " << o.error;
    EXPECT_EQ(o.finished, 1) << c.what;
    EXPECT_EQ(o.responses, 1) << c.what;
    EXPECT_EQ(o.body, c.body) << c.what;
    if (c.pieces >= 0) {
      EXPECT_EQ(o.pieces, c.pieces) << c.what;
    }
    EXPECT_EQ(manager->idleCount(), c.pooled ? 1u : 0u) << c.what;
  }
}

TEST(ZHTTPSimpleConnectionTest, FailsOnBodiesThatDoNotMatchTheirHead) {
  struct Case {
    const char* what;
    std::string answer;
    int32_t error;
  } cases[] = {
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kZResultEOF},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kZResultFail},
      {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
       kZResultNotSupported},
      {"length and chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"closed before the head", "HTTP/1.1 200 OK\r\n", kZResultEOF},
  };
  for (const Case& c : cases) {
    HTTPScriptServer server({{{c.answer}, false}});
    ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
    Outcome o = exchange(url(server.port()), manager);
    EXPECT_EQ(o.failed, 1) << c.what;
    EXPECT_EQ(o.finished, 0) << c.what;
    EXPECT_EQ(o.error, c.error) << c.what;
    EXPECT_EQ(manager->idleCount(), 0u) << c.what;
  }
}

TEST(ZHTTPSimpleConnectionTest, ReusesKeptAliveConnectionsAndRetriesOnlyIdempotentRequests) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  {
    // Two requests on one connection.
    HTTPScriptServer server({{{ok, ok}, true}});
    ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
    EXPECT_EQ(exchange(url(server.port()), manager).finished, 1);
    EXPECT_EQ(exchange(url(server.port()), manager).finished, 1);
    EXPECT_EQ(server.accepted(), 1);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].find("Connection: Keep-Alive\r\n"), std::string::npos);
  }
  struct Case {
    const char* method;
    int finished;
    int accepted;
  } cases[] = {{"GET", 1, 2}, {"PUT", 1, 2}, {"POST", 0, 1}};
  for (const Case& c : cases) {
    // The server closes the kept-alive connection after the first answer.
    HTTPScriptServer server({{{ok}, false}, {{ok}, false}});
    ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
    EXPECT_EQ(exchange(url(server.port()), manager).finished, 1);
    ASSERT_EQ(manager->idleCount(), 1u);
    Outcome o = exchange(url(server.port()), manager, c.method);
    EXPECT_EQ(o.finished, c.finished) << c.method;
    EXPECT_EQ(o.failed, 1 - c.finished) << c.method;
    EXPECT_EQ(server.accepted(), c.accepted) << c.method;
  }
}

TEST(ZHTTPSimpleConnectionTest, StoresAndSendsCookies) {
  const std::string first =
      "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 0\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  HTTPScriptServer server({{{first, second}, true}});
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  ZSmartPtr<ZHTTPCookieManager> cookies = new ZHTTPCookieManager;
  EXPECT_EQ(exchange(url(server.port()), manager, "GET", true, cookies).finished, 1);
  EXPECT_EQ(exchange(url(server.port(), "/b/c"), manager, "GET", true, cookies).finished, 1);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(server.requests()[1].find("\r\nCookie: sid=abc\r\n"), std::string::npos);
  EXPECT_NE(server.requests()[1].find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos);
}

TEST(ZHTTPSimpleConnectionTest, TargetEndpointOnlyBeforeStart) {
  HTTPScriptServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false}});
  ZSmartPtr<ZURL> address;
  ZURL::URLWithString(address, str("http://unresolvable.invalid:1/"));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, address, nullptr, nullptr, nullptr, nullptr);
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request, false);
  ZSmartPtr<ZSocketEndpoint> target = wztest::loopback(kZSocketFamilyIPv4, server.port());
  EXPECT_EQ(connection->setTargetEndpoint(target), kZResultOK);
  int finished = 0;
  connection->finishedCallbacks().add(new proxytest::FunctionSelector<ZHTTPSimpleConnection*>(
      [&](ZHTTPSimpleConnection*) { ++finished; }));
  connection->runSynchronously();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(connection->setTargetEndpoint(target), kZResultNotReady);
}

TEST(ZHTTPSimpleConnectionTest, RunsOnItsThreadAndCancelSilencesIt) {
  HTTPScriptServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true}});
  ZSmartPtr<ZURL> address;
  ZURL::URLWithString(address, str(url(server.port())));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, address, nullptr, nullptr, nullptr, nullptr);
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request, false);
  connection->setUseProxy(false);
  std::atomic<int> pieces{0};
  std::atomic<int> ended{0};
  std::atomic<bool> onOtherThread{false};
  const std::thread::id testThread = std::this_thread::get_id();
  connection->dataCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZMutableData*>(
          [&](ZHTTPSimpleConnection* c, ZMutableData*) {
            onOtherThread = std::this_thread::get_id() != testThread;
            ++pieces;
            // The rest of the body never comes; the owner gives up.
            c->cancel();
          }));
  connection->finishedCallbacks().add(new proxytest::FunctionSelector<ZHTTPSimpleConnection*>(
      [&](ZHTTPSimpleConnection*) { ++ended; }));
  connection->failedCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZError*>(
          [&](ZHTTPSimpleConnection*, ZError*) { ++ended; }));
  connection->start();
  connection->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pieces == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pieces, 1);
  EXPECT_TRUE(onOtherThread);
  connection = nullptr;  // joins the exchange's thread
  EXPECT_EQ(ended, 0);
}

TEST(ZHTTPSimpleConnectionTest, StoresEverySetCookieFieldOfAResponse) {
  const std::string first =
      "HTTP/1.1 200 OK\r\n"
      "Set-Cookie: a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Path=/\r\n"
      "Set-Cookie: b=2; Path=/\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  HTTPScriptServer server({{{first, second}, true}});
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  ZSmartPtr<ZHTTPCookieManager> cookies = new ZHTTPCookieManager;
  EXPECT_EQ(exchange(url(server.port()), manager, "GET", true, cookies).finished, 1);
  EXPECT_EQ(exchange(url(server.port()), manager, "GET", true, cookies).finished, 1);
  ASSERT_EQ(server.requests().size(), 2u);
  const std::string sent = server.requests()[1];
  const bool both = sent.find("\r\nCookie: a=1; b=2\r\n") != std::string::npos ||
                    sent.find("\r\nCookie: b=2; a=1\r\n") != std::string::npos;
  EXPECT_TRUE(both) << sent;
}
