#include "http/ZHTTPProxyClient.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZLog.h"
#include "http/ZHTTPMessage.h"
#include "net/ProxyTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyInfo.h"
#include "support/Wait.h"

namespace {

using proxytest::ClientStreams;
using proxytest::ScriptedServer;
using proxytest::str;

const std::string kRequest = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n";

ZSmartPtr<ZHostEndpoint> target(const std::string& host = "example.org", int64_t port = 443) {
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, str(host), port);
  return out;
}

ZSmartPtr<ZHTTPProxyClient> newClient() {
  ZSmartPtr<ZHTTPProxyClient> client;
  ZHTTPProxyClient::create(client);
  return client;
}

std::string request(const char* user, const char* password) {
  ZSmartPtr<ZData> out;
  ZHTTPProxyClient::connectRequest(out, target(), user ? str(user).get() : nullptr,
                                   password ? str(password).get() : nullptr);
  return out ? std::string(reinterpret_cast<const char*>(out->bytes()), out->length()) : "";
}

struct AsyncRun {
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZHTTPProxyClient> client = newClient();
  int completions = 0;
  ZResult result = ZResult(1);
  bool onLoopThread = false;
  pthread_t loopThread = pthread_self();

  AsyncRun() { ZIOLoop::create(loop); }
  ZResult start(const char* type, ClientStreams& c, const char* user = nullptr,
                const char* password = nullptr) {
    auto* completion = new proxytest::FunctionSelector<ZResult>([this](ZResult r) {
      ++completions;
      result = r;
      onLoopThread = pthread_equal(pthread_self(), loopThread);
    });
    return client->connectAsync(loop, str(type), c.in, c.out, target(), user ? str(user) : nullptr,
                                password ? str(password) : nullptr, completion);
  }
  bool wait(double seconds = 10) {
    return wztest::runUntil(
        loop, [this] { return completions > 0; }, seconds);
  }
};

using wztest::waitUntil;

// The tunnel's input after the handshake.
ZSmartPtr<ZInputStream> tunnelInput(ZHTTPProxyClient* client) {
  ZSmartPtr<ZInputStream> in;
  client->inputStream(in);
  return in;
}

}  // namespace

TEST(ZHTTPProxyClientTest, AcceptsHttpAndHttpsTypes) {
  struct Case {
    const char* type;
    bool accepted;
  } cases[] = {{"http", true}, {"https", true}, {"HTTP", false}, {"socks", false}, {"", false}};
  for (const Case& c : cases) {
    ZSmartPtr<ZProxyInfo> proxy;
    ZProxyInfo::create(proxy, str(c.type), str("p"), 3128, nullptr, nullptr);
    EXPECT_EQ(newClient()->acceptsProxy(proxy), c.accepted) << c.type;
  }
  // The connector finds it through the registry.
  ZSmartPtr<ZProxyInfo> proxy;
  ZProxyInfo::create(proxy, str("https"), str("p"), 3128, nullptr, nullptr);
  ZSmartPtr<ZProxyClient> found;
  ZProxyClient::createForProxy(found, proxy);
  EXPECT_TRUE(found && zCast<ZHTTPProxyClient>(found.get()));
}

TEST(ZHTTPProxyClientTest, WritesTheConnectRequest) {
  EXPECT_EQ(request(nullptr, nullptr), kRequest);
  EXPECT_EQ(request("u", nullptr), kRequest);
  EXPECT_EQ(request(nullptr, "p"), kRequest);
  const std::string withAuth = request("Aladdin", "open sesame");
  EXPECT_EQ(withAuth.rfind("CONNECT example.org:443 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(withAuth.find("\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
            std::string::npos);
  EXPECT_EQ(withAuth.find("\r\nAuthorization"), std::string::npos);
  EXPECT_NE(request("", "").find("Proxy-Authorization: Basic Og==\r\n"), std::string::npos);
  // A host that would split the request line is refused.
  ZSmartPtr<ZData> out;
  ZHTTPProxyClient::connectRequest(out, target("evil.org:1 HTTP/1.1\r\nX: y"), nullptr, nullptr);
  EXPECT_FALSE(out);
  // A refused target leaves no earlier request behind in the out-parameter.
  ZHTTPProxyClient::connectRequest(out, target(), nullptr, nullptr);
  ASSERT_TRUE(out);
  ZHTTPProxyClient::connectRequest(out, target("evil.org:1 HTTP/1.1\r\nX: y"), nullptr, nullptr);
  EXPECT_FALSE(out);
  ZHTTPProxyClient::connectRequest(out, target(), nullptr, nullptr);
  ZHTTPProxyClient::connectRequest(out, nullptr, nullptr, nullptr);
  EXPECT_FALSE(out);
}

// Without a target, or (asynchronously) without an output that can write
// asynchronously, the handshake fails at once: nothing is written and the
// completion never runs.
TEST(ZHTTPProxyClientTest, RefusedStartsWriteNothing) {
  ScriptedServer server({});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  EXPECT_EQ(newClient()->connect(str("https"), s.in, s.out, nullptr, nullptr, nullptr),
            kZResultFail);
  ZSmartPtr<ZMutableData> memory;
  ZMutableData::data(memory);
  ZSmartPtr<ZDataOutputStream> memoryOutput;
  ZDataOutputStream::streamWithData(memoryOutput, memory);
  struct Case {
    const char* what;
    ZOutputStream* output;
    ZSmartPtr<ZHostEndpoint> target;
  } cases[] = {{"no target", s.out, nullptr}, {"no asynchronous write", memoryOutput, target()}};
  for (const Case& c : cases) {
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    int completions = 0;
    EXPECT_EQ(newClient()->connectAsync(
                  loop, str("https"), s.in, c.output, c.target, nullptr, nullptr,
                  new proxytest::FunctionSelector<ZResult>([&](ZResult) { ++completions; })),
              kZResultFail)
        << c.what;
    ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(completions, 0) << c.what;
  }
  EXPECT_EQ(memory->length(), 0u);
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.received(), "");
}

TEST(ZHTTPProxyClientTest, TypeHttpSendsNothing) {
  ScriptedServer server({});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  EXPECT_EQ(newClient()->connect(str("http"), s.in, s.out, target(), nullptr, nullptr), kZResultOK);
  AsyncRun run;
  EXPECT_EQ(run.start("http", s), kZResultOK);
  EXPECT_EQ(run.completions, 1) << "completed inside connectAsync";
  EXPECT_EQ(run.result, kZResultOK);
  EXPECT_EQ(AsyncRun().start("socks", s), kZResultFail);
  // The blocking form lets another type word through, with a log line.
  ZLogCapture log;
  EXPECT_EQ(newClient()->connect(str("socks"), s.in, s.out, target(), nullptr, nullptr),
            kZResultOK);
  EXPECT_TRUE(log.contains("Unknown scheme for http proxy socks, ignoring"));
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.received(), "");
}

TEST(ZHTTPProxyClientTest, AnswersGiveTheirResultsInBothForms) {
  const std::string bigHead =
      "HTTP/1.1 200 OK\r\n" + std::string(kZHTTPMaxHeadBytes, 'x') + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string answer;
    bool credentials;
    ZResult result;
    const char* tunnel;  // bytes the tunnel's input must give first
  } cases[] = {
      {"200 with fields", "HTTP/1.1 200 Connection established\r\nVia: 1.1 p\r\n\r\nRFB 003.008\n",
       false, kZResultOK, "RFB 003.008\n"},
      {"200 alone", "HTTP/1.0 200 OK\r\n\r\n", true, kZResultOK, nullptr},
      // A 200's framing fields mean nothing: the tunnel follows the head.
      {"200 with framing fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\nRFB 003.008\n", false, kZResultOK, "RFB 003.008\n"},
      {"200 with lengths that are none", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n"
       "content-length: x\r\nContent-Length: 18446744073709551616\r\n\r\nRFB", false,
       kZResultOK, "RFB"},
      {"403 with a length beside chunked", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n", false, kZResultHTTPBadContentLength, nullptr},
      {"407 without credentials", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
       kZResultProxyAuthRequired, nullptr},
      {"407 with credentials", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true,
       kZResultProxyAuthTypeInvalid, nullptr},
      {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false,
       kZResultProxyInvalidResponse, nullptr},
      {"502", "HTTP/1.1 502 Bad Gateway\r\n\r\n", true, kZResultProxyInvalidResponse, nullptr},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, kZResultFail, nullptr},
      {"closed before the blank line", "HTTP/1.1 200 OK\r\nVia: p\r\n", false, kZResultEOF,
       nullptr},
      {"endless head", bigHead, false, kZResultHTTPHeadTooLarge, nullptr},
  };
  for (bool async : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (async ? " async" : " blocking"));
      const std::string sent = c.credentials ? request("u", "p") : kRequest;
      ScriptedServer server({ScriptedServer::expect(sent.size()), ScriptedServer::reply(c.answer)},
                            c.result == kZResultEOF);
      ClientStreams s = proxytest::connectTo(server.port());
      ASSERT_TRUE(s.socket);
      const char* user = c.credentials ? "u" : nullptr;
      const char* password = c.credentials ? "p" : nullptr;
      ZSmartPtr<ZHTTPProxyClient> client;
      if (async) {
        AsyncRun run;
        ASSERT_EQ(run.start("https", s, user, password), kZResultOK);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.completions, 1);
        EXPECT_TRUE(run.onLoopThread);
        client = run.client;
      } else {
        client = newClient();
        EXPECT_EQ(client->connect(str("https"), s.in, s.out, target(), user ? str(user) : nullptr,
                                  password ? str(password) : nullptr),
                  c.result);
      }
      EXPECT_EQ(server.received().substr(0, sent.size()), sent);
      if (c.tunnel) {
        const std::string first = c.tunnel;
        EXPECT_EQ(proxytest::readExactly(tunnelInput(client), first.size()), first);
      }
      if (c.result == kZResultOK) {
        // What the tunnel sends goes on the socket, after the request.
        ZSmartPtr<ZOutputStream> out;
        client->outputStream(out);
        ASSERT_EQ(out->write("ping", 4), kZResultOK);
        EXPECT_TRUE(waitUntil([&] { return server.received() == sent + "ping"; }));
      }
    }
  }
}

// A user name without a password sends no credentials, so a 407 means
// that authentication is required, not that it failed.
TEST(ZHTTPProxyClientTest, UserNameAloneIsNoCredentials) {
  const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "blocking");
    ScriptedServer server(
        {ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(refusal)});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    if (async) {
      AsyncRun run;
      ASSERT_EQ(run.start("https", s, "u", nullptr), kZResultOK);
      ASSERT_TRUE(run.wait());
      EXPECT_EQ(run.result, kZResultProxyAuthRequired);
    } else {
      EXPECT_EQ(newClient()->connect(str("https"), s.in, s.out, target(), str("u"), nullptr),
                kZResultProxyAuthRequired);
    }
    EXPECT_EQ(server.received(), kRequest);
  }
}

TEST(ZHTTPProxyClientTest, CancelEndsABlockingHandshake) {
  ScriptedServer server({ScriptedServer::expect(kRequest.size())});
  ClientStreams s = proxytest::connectTo(server.port(), 30);
  ASSERT_TRUE(s.socket);
  ZSmartPtr<ZHTTPProxyClient> client = newClient();
  std::thread canceller([&] {
    server.waitDone();
    ignoreResult(client->cancel(), "only the cancellation matters here");
  });
  EXPECT_EQ(client->connect(str("https"), s.in, s.out, target(), nullptr, nullptr),
            kZResultCancelled);
  canceller.join();
}
