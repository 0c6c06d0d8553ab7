// The WebSocket client's handshake: the RFC 6455 1.3 key/accept pair, the
// answer check (a Connection token list included), and a connect to an
// in-process loopback server whose first frame comes right behind its
// answer head.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPResponse.h"
#include "http/ZWebSocketClientGeneric.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/ProxyTesting_test.h"
#include "net/ZIOLoop.h"
#include "support/Wait.h"

namespace {

using httptest::str;

// Builds an answer straight from a status and field pairs, so checkResponse() can be tried with no
// connection. The two null arguments are left out of what the table below varies.
ZSmartPtr<ZHTTPResponse> response(int status, std::initializer_list<std::pair<const char*, const char*>> fields) {
  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  // A field the header refuses is reported here; otherwise a table row would test a different
  // answer from the one it spells out.
  for (auto& f : fields) EXPECT_EQ(headers->setField(str(f.first), str(f.second)), kZResultOK);
  ZSmartPtr<ZHTTPResponse> out;
  ZHTTPResponse::createWithStatus(out, status, nullptr, nullptr, headers);
  return out;
}

ZSmartPtr<ZURL> url(const std::string& text) {
  ZSmartPtr<ZURL> out;
  ZURL::URLWithString(out, str(text));
  return out;
}

// The accept value is the base64 of the SHA-1 digest over the key text followed by the protocol's
// fixed GUID. A digest of 20 bytes gives 28 characters, the last of them padding.
TEST(ZWebSocketClientTest, AcceptValueMatchesRFC6455Example) {
  ZSmartPtr<ZString> accept;
  ZWebSocketClientGeneric::acceptValue(accept, str("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_EQ(httptest::text(accept), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Each refused row departs from the "plain" row in one point, so a failure names the check that
// broke. The accept rows turn on decoded bytes, not text: 27 characters carry 162 bits, 2 more
// than the digest's 160. A final "o" is 101000 and "r" is 101011, so they differ in the spare bits
// alone and both pass. The 19-byte row ends in "xA==", which still decodes to the digest's first
// 19 bytes; it must fail on its length, as a matching prefix is not enough.
TEST(ZWebSocketClientTest, ChecksTheUpgradeAnswer) {
  const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
  const char* accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    const char* name;
    ZSmartPtr<ZHTTPResponse> answer;
    int32_t result;
  } cases[] = {
      {"plain", response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                               {"Sec-WebSocket-Accept", accept}}),
       kZResultOK},
      {"token list and case",
       response(101, {{"upgrade", "WebSocket"}, {"connection", "keep-alive, Upgrade"},
                      {"sec-websocket-accept", accept}}),
       kZResultOK},
      {"accept in white space",
       response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                      {"Sec-WebSocket-Accept", " s3pPLMBiTxaQ9kYGzzhZRbK+xOo= "}}),
       kZResultOK},
      {"status 200", response(200, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                                    {"Sec-WebSocket-Accept", accept}}),
       kZResultFail},
      {"no upgrade token", response(101, {{"Upgrade", "websocket"}, {"Connection", "keep-alive"},
                                          {"Sec-WebSocket-Accept", accept}}),
       kZResultFail},
      {"token inside a word", response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgraded"},
                                             {"Sec-WebSocket-Accept", accept}}),
       kZResultFail},
      {"other protocol", response(101, {{"Upgrade", "h2c"}, {"Connection", "Upgrade"},
                                        {"Sec-WebSocket-Accept", accept}}),
       kZResultFail},
      {"upgrade also lists another protocol",
       response(101, {{"Upgrade", "websocket, h2c"}, {"Connection", "Upgrade"},
                      {"Sec-WebSocket-Accept", accept}}),
       kZResultFail},
      {"accept without its padding",
       response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                      {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo"}}),
       kZResultOK},
      // The last character's two low bits lie beyond the 20th byte.
      {"accept with other spare bits",
       response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                      {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOr="}}),
       kZResultOK},
      {"accept of 19 bytes",
       response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                      {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xA=="}}),
       kZResultFail},
      {"no accept", response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}),
       kZResultFail},
      {"wrong accept", response(101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"},
                                      {"Sec-WebSocket-Accept", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}}),
       kZResultFail},
  };
  // The same key goes with each row, so the outcome depends on the answer alone.
  for (const Case& c : cases)
    EXPECT_EQ(ZWebSocketClientGeneric::checkResponse(c.answer, str(key)), c.result) << c.name;
}

// 16 bytes fill six base64 groups of four characters, the last one padded, which makes 24. The
// test pins the length; it does not look at how random the bytes are.
TEST(ZWebSocketClientTest, KeyIsSixteenRandomBytesInBase64) {
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  ASSERT_TRUE(client);
  // key() belongs to the concrete class, not to the interface that create() hands out, so the
  // client is cast first. The raw pointer is good as long as client holds the object.
  auto* generic = zCast<ZWebSocketClientGeneric>(client.get());
  ASSERT_TRUE(generic);
  ZSmartPtr<ZString> key;
  generic->key(key);
  EXPECT_EQ(httptest::text(key).size(), 24u);
}

// Both forms must report a bad argument through their return value, at once, with nothing left
// running.
TEST(ZWebSocketClientTest, URLWithoutPortFailsAtOnce) {
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  // ZURL gives "ws" and "wss" their default ports; a scheme without one
  // leaves the URL without a port.
  EXPECT_EQ(client->connect(url("tunnel://127.0.0.1/x"), 5), kZResultFail);
  // An asynchronous connect needs a loop to run on.
  int calls = 0;
  // The port here is never contacted: with no run loop the call has to fail before any network
  // step.
  EXPECT_EQ(client->connectAsync(nullptr, url("ws://127.0.0.1:9/x"),
                                 new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
                                     [&](ZWebSocketClient*, ZResult) { ++calls; })),
            kZResultFail);
  // A connect that fails by its return value must not report through the completion as well, or a
  // caller would handle the same failure twice.
  EXPECT_EQ(calls, 0);
}

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
int listenOnLoopback(int& port) {
  // The socket is already listening when this returns, so a client may connect before the server's
  // thread reaches accept(); the system queues the connection. The caller owns the descriptor and
  // closes it.
  const int listener = proxytest::listenOn(AF_INET);
  port = proxytest::portOf(listener);
  return listener;
}

// Accepts one connection, reads the request head, answers it with the
// given head builder and a binary frame "hi" in the same write, then echoes
// the raw bytes of one frame it receives into received.
class OneShotServer {
 public:
  // The listener and its port are set before the thread starts, since run() uses the one and the
  // test reads the other as soon as the constructor returns.
  explicit OneShotServer(bool goodAccept) {
    m_listener = listenOnLoopback(m_port);
    m_thread = std::thread([this, goodAccept] { run(goodAccept); });
  }
  // The thread is joined before the listener is closed, because run() may still be polling or
  // accepting on that descriptor.
  ~OneShotServer() {
    join();
    close(m_listener);
  }
  // May be called more than once: a test joins to read the results, and the destructor then finds
  // nothing left to join.
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }
  // The server's thread fills both strings without a lock, so a test may read them after join()
  // and not before.
  std::string request;
  std::string received;

 private:
  void run(bool goodAccept) {
    // Every wait in run() is bounded at 10 seconds, so a client that never connects or stops
    // sending makes the test fail rather than hang in join().
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    int fd = accept(m_listener, nullptr, nullptr);
    char buffer[4096];
    // TCP may deliver the request in pieces, so bytes are gathered until the blank line that ends
    // the head. A time-out, a hang-up or an error ends the loop with what has come so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 10000) != 1) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string key;
    const size_t at = request.find("Sec-WebSocket-Key: ");
    // The field name with its colon and space is 19 characters long, and the key behind it is 24
    // characters of base64.
    if (at != std::string::npos) key = request.substr(at + 19, 24);
    ZSmartPtr<ZString> accept;
    // For the refused case the accept is computed from another key. It is well formed and of the
    // right length, so the client can reject it on the digest alone.
    ZWebSocketClientGeneric::acceptValue(accept, str(goodAccept ? key : "other"));
    // The frame is 0x82 (final, binary), 0x02 (length 2, unmasked as a server's frames must be)
    // and "hi". It shares one buffer with the head, so the client may well read both at once and
    // must not drop what lies past the blank line.
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: " +
                         httptest::text(accept) + "\r\n\r\n\x82\x02hi";
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    // "ok" in a masked frame: 2 + 4 + 2 bytes.
    while (goodAccept && received.size() < 8) {
      // Reached for a good accept alone; after a wrong one the client sends no frame, and the
      // server goes straight on to close.
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 10000) != 1) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

TEST(ZWebSocketClientTest, ConnectsAndKeepsTheFrameBehindTheAnswer) {
  OneShotServer server(true);
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  ZSmartPtr<ZMutableDictionary> headers;
  ZMutableDictionary::dictionary(headers);
  headers->setObjectForKey(str("https://a.example"), str("Origin"));
  client->setHeaders(headers);
  ASSERT_EQ(client->connect(url("ws://127.0.0.1:" + std::to_string(server.port()) + "/tunnel"), 10),
            kZResultOK);
  ZSmartPtr<ZWebSocketInputStream> in;
  ZSmartPtr<ZWebSocketOutputStream> out;
  client->inputStream(in);
  client->outputStream(out);
  ASSERT_TRUE(in && out);
  char buffer[8] = {};
  uint64_t count = 0;
  // These two bytes came in behind the answer head, so they may have to be served from the buffer
  // the head was read through rather than from the socket.
  ASSERT_EQ(in->readFully(buffer, 2, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "hi");
  ASSERT_EQ(out->write("ok", 2), kZResultOK);
  // The server's thread ends once it has the 8 bytes; only then may received and request be read
  // here.
  server.join();
  const std::string& got = server.received;
  ASSERT_EQ(got.size(), 8u);
  // The first 0x82 is a final binary frame. In the second, 0x80 is the mask bit, which a client
  // must set, and 2 is the payload length.
  EXPECT_EQ(got.substr(0, 2), "\x82\x82");
  // Bytes 2 to 5 are the masking key and the payload starts at 6, so "o" is byte 6 xor byte 2 and
  // "k" is byte 7 xor byte 3. The key differs from frame to frame, hence the unmasking instead of
  // a comparison with fixed bytes.
  EXPECT_EQ(std::string({static_cast<char>(got[6] ^ got[2]), static_cast<char>(got[7] ^ got[3])}),
            "ok");
  const std::string& req = server.request;
  // The line end is part of the searched text, so a longer value, such as a second token after
  // "Upgrade", would not match.
  EXPECT_NE(req.find("GET /tunnel HTTP/1.1\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Upgrade: websocket\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Connection: Upgrade\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Origin: https://a.example\r\n"), std::string::npos) << req;
}

// The asynchronous connect checks the answer as the blocking one does and
// keeps the frame that came right behind it.
TEST(ZWebSocketClientTest, AsyncConnectChecksTheAnswerAndKeepsTheFrameBehindIt) {
  for (bool goodAccept : {true, false}) {
    SCOPED_TRACE(goodAccept ? "good accept" : "wrong accept");
    OneShotServer server(goodAccept);
    ZSmartPtr<ZWebSocketClient> client;
    ZWebSocketClient::create(client);
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    // A list instead of a single value, so that the comparison below also checks how many
    // completions came.
    std::vector<int32_t> results;
    ASSERT_EQ(client->connectAsync(
                  loop, url("ws://127.0.0.1:" + std::to_string(server.port()) + "/"),
                  new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
                      [&](ZWebSocketClient*, ZResult r) { results.push_back(r); })),
              kZResultOK);
    ASSERT_TRUE(wztest::runUntil(loop, [&] { return !results.empty(); }, 10));
    EXPECT_EQ(results, std::vector<int32_t>{goodAccept ? kZResultOK : kZResultFail});
    ZSmartPtr<ZWebSocketInputStream> in;
    ZSmartPtr<ZWebSocketOutputStream> out;
    client->inputStream(in);
    client->outputStream(out);
    if (!goodAccept) {
      // A refused answer must leave no stream to use. The server has sent its bytes and does not
      // wait for a frame, so the rest of the pass is skipped.
      EXPECT_FALSE(in);
      continue;
    }
    ASSERT_TRUE(in && out);
    char buffer[2] = {};
    uint64_t count = 0;
    ASSERT_EQ(in->readFully(buffer, 2, &count), kZResultOK);
    EXPECT_EQ(std::string(buffer, count), "hi");
    // The server waits for this frame; without it, join() would sit until the server's 10-second
    // poll runs out.
    ASSERT_EQ(out->write("ok", 2), kZResultOK);
    server.join();
    EXPECT_EQ(server.received.size(), 8u);
  }
}

TEST(ZWebSocketClientTest, WrongAcceptFailsTheConnect) {
  OneShotServer server(false);
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  EXPECT_EQ(client->connect(url("ws://127.0.0.1:" + std::to_string(server.port()) + "/"), 10),
            kZResultFail);
  ZSmartPtr<ZWebSocketInputStream> in;
  client->inputStream(in);
  EXPECT_FALSE(in);
}

// Takes one connection, keeps its first byte and hangs up.
class FirstByteServer {
 public:
  FirstByteServer() {
    m_listener = listenOnLoopback(m_port);
    m_thread = std::thread([this] {
      pollfd p{m_listener, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      const int fd = accept(m_listener, nullptr, nullptr);
      pollfd q{fd, POLLIN, 0};
      // The byte goes back to 0 when nothing could be read, and stays 0 when the poll times out.
      // Neither value the test expects is 0, so a client that sent nothing is noticed.
      if (poll(&q, 1, 10000) == 1 && recv(fd, &first, 1, 0) != 1) first = 0;
      // Hanging up ends the client's attempt early, instead of leaving it to wait for an answer
      // until its own time-out.
      close(fd);
    });
  }
  ~FirstByteServer() {
    join();
    close(m_listener);
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }
  // Written by the server's thread; read it after join().
  char first = 0;

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

// "wss" and "https" start with a TLS handshake (its first record is 0x16),
// blocking or not; "ws" with the request itself.
TEST(ZWebSocketClientTest, SecureSchemesStartWithTLS) {
  // 'G' is the start of "GET", the plain request. The first byte on the wire is enough to tell
  // whether TLS was put in front of it.
  struct Case {
    const char* scheme;
    bool async;
    char first;
  } cases[] = {{"wss", false, 0x16}, {"https", false, 0x16}, {"ws", false, 'G'},
               {"wss", true, 0x16},  {"ws", true, 'G'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + (c.async ? " async" : ""));
    FirstByteServer server;
    ZSmartPtr<ZWebSocketClient> client;
    ZWebSocketClient::create(client);
    ZSmartPtr<ZURL> address =
        url(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/");
    if (c.async) {
      ZSmartPtr<ZIOLoop> loop;
      ZIOLoop::create(loop);
      std::vector<int32_t> results;
      auto* completion = new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
          [&](ZWebSocketClient*, ZResult r) { results.push_back(r); });
      ASSERT_EQ(client->connectAsync(loop, address, completion), kZResultOK);
      EXPECT_TRUE(wztest::runUntil(loop, [&] { return !results.empty(); }, 10));
      // The connect has to fail, but which error it gives is left open, since the hang-up can
      // reach the client at different steps.
      EXPECT_NE(results, std::vector<int32_t>{kZResultOK});
      // The wait above does not stop the test when it runs out, so this also ends an attempt still
      // under way, whose completion refers to the results of this block.
      client->cancelAsync();
    } else {
      EXPECT_NE(client->connect(address, 10), kZResultOK);
    }
    server.join();
    EXPECT_EQ(server.first, c.first);
  }
}

// Takes one connection, reads the request head and never answers.
class SilentServer {
 public:
  // With hangUp, the server closes the connection once it has the request.
  explicit SilentServer(bool hangUp = false) : m_hangUp(hangUp) {
    m_listener = listenOnLoopback(m_port);
    m_thread = std::thread([this] { run(); });
  }
  ~SilentServer() {
    join();
    // The accepted connection stays open until here, so the client sees silence and not a hang-up
    // for as long as the test runs.
    if (m_accepted >= 0) close(m_accepted);
    close(m_listener);
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  std::string address() const { return "ws://127.0.0.1:" + std::to_string(m_port) + "/"; }
  // Set as the last step of run(), after any hang-up. It is atomic because a test may poll it
  // while the thread still runs.
  std::atomic<bool> requested{false};

 private:
  void run() {
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    m_accepted = accept(m_listener, nullptr, nullptr);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{m_accepted, POLLIN, 0};
      if (poll(&q, 1, 10000) != 1) break;
      const ssize_t n = recv(m_accepted, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    if (m_hangUp) {
      close(m_accepted);
      // Marks the descriptor as closed, so the destructor does not close it a second time, when
      // the number may already belong to another socket.
      m_accepted = -1;
    }
    requested = true;
  }

  bool m_hangUp;
  int m_listener = -1;
  int m_accepted = -1;
  int m_port = 0;
  std::thread m_thread;
};

// A server that takes the connection and never answers the TLS handshake:
// the connect's time-out bounds the handshake as well.
TEST(ZWebSocketClientTest, SecureConnectTimesOutInASilentHandshake) {
  int port = 0;
  // Nothing ever accepts on this socket. The system completes the TCP connect by itself, so the
  // client gets as far as its TLS handshake and waits there.
  const int listener = listenOnLoopback(port);
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(client->connect(url("wss://127.0.0.1:" + std::to_string(port) + "/x"), 1), 0);
  // The limit given is 1 second; 5 leaves room for a slow machine while still showing that the
  // time-out took effect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(listener);
}

// A server that stays silent after the TCP connect (in the answer, or in
// the TLS handshake): the asynchronous connect ends with a time-out, once,
// and lets go of the client.
TEST(ZWebSocketClientTest, AsyncConnectEndsInTimeWhenTheServerStaysSilent) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    // Plain: a server that reads the request and never answers. Secure: a
    // port that takes connections and nothing more.
    std::optional<SilentServer> server;
    // Made for the plain pass alone: in the secure one nobody would connect to it, and its
    // destructor would wait out the 10-second poll.
    if (!secure) server.emplace();
    int port = 0;
    const int listener = listenOnLoopback(port);
    ZSmartPtr<ZWebSocketClient> client;
    ZWebSocketClient::create(client);
    auto* generic = zCast<ZWebSocketClientGeneric>(client.get());
    ASSERT_TRUE(generic);
    // Must come before connectAsync(), and is short so that the test does not wait for the default
    // of 60 seconds.
    generic->setAsyncConnectTimeout(0.5);
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    std::vector<int32_t> results;
    ASSERT_EQ(client->connectAsync(
                  loop,
                  url(secure ? "wss://127.0.0.1:" + std::to_string(port) + "/" : server->address()),
                  new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
                      [&](ZWebSocketClient*, ZResult r) { results.push_back(r); })),
              kZResultOK);
    EXPECT_TRUE(wztest::runUntil(loop, [&] { return !results.empty(); }, 10));
    // The condition is never true, so the loop simply runs on for 0.2 seconds; a second completion
    // would show up in results during that time.
    wztest::runUntil(loop, [] { return false; }, 0.2);
    EXPECT_EQ(results, std::vector<int32_t>{kZResultTimeout});
    // The one reference left is the test's own pointer. A higher count would mean that something
    // of the ended attempt, such as its timer or a pending read, still holds the client.
    EXPECT_EQ(ZObject::retainCountViaInterface(client.get()), 1);
    close(listener);
    if (!secure) ignoreResult(client->cancel(), "only the cancellation matters here");
  }
}

TEST(ZWebSocketClientTest, CancelEndsAConnectWaitingForTheAnswer) {
  SilentServer server;
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  ZResult result = kZResultOK;
  const auto start = std::chrono::steady_clock::now();
  // The 60-second limit lies well above the 30 seconds checked at the end, so a connect that
  // merely timed out cannot pass for a cancelled one.
  std::thread connecting([&] { result = client->connect(url(server.address()), 60); });
  // The server's thread ends after reading the request, which places the cancel in the wait for
  // the answer. The connection itself stays open, so nothing but the cancel can end that wait
  // early.
  server.join();
  ASSERT_TRUE(server.requested);
  ignoreResult(client->cancel(), "only the cancellation matters here");
  connecting.join();
  EXPECT_EQ(result, kZResultCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The cancel comes from another thread while the loop's thread waits for
// the answer: no completion follows, and nothing is left holding the
// client once the loop has let go.
TEST(ZWebSocketClientTest, CancelAsyncFromAnotherThreadLeavesNoCompletionAndNoHold) {
  // Silent, the server leaves the loop waiting for the answer; hanging up,
  // it has the loop's thread end the read first.
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "server hangs up" : "server stays silent");
    SilentServer server(hangUp);
    ZSmartPtr<ZWebSocketClient> client;
    ZWebSocketClient::create(client);
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    std::atomic<int> completions{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> lateCompletion{false};
    ASSERT_EQ(client->connectAsync(loop, url(server.address()),
                                   new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
                                       [&](ZWebSocketClient*, ZResult) {
                                         // The flag is set after cancelAsync() has returned, so a
                                         // completion that finds it true has run too late.
                                         if (cancelled) lateCompletion = true;
                                         ++completions;
                                       })),
              kZResultOK);
    std::thread canceller([&] {
      while (!server.requested) std::this_thread::yield();
      // The loop's thread has set its reader waiting by then.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client->cancelAsync();
      cancelled = true;
    });
    // The loop has to run on this thread while the other one cancels; that overlap is what the
    // test is about.
    EXPECT_TRUE(wztest::runUntil(loop, [&] { return cancelled.load(); }, 10));
    canceller.join();
    // Gives a completion that was already queued, and any release still due on the loop, time to
    // happen before the checks.
    wztest::runUntil(loop, [] { return false; }, 0.2);
    EXPECT_FALSE(lateCompletion);
    // When the server hangs up, the failed read may complete the connect before the cancel
    // arrives, which is allowed. With a silent server nothing can end it first, so there must be
    // no completion at all.
    if (!hangUp) EXPECT_EQ(completions, 0);
    EXPECT_EQ(ZObject::retainCountViaInterface(client.get()), 1);
  }
}

}  // namespace
