// The WebSocket client against real servers on 127.0.0.1: websockify in
// front of a TCP echo server (the system's use of WebSockets, a TCP
// tunnel), plain and over TLS with a test authority; and a server written
// with Python's websockets library for pings, fragmented messages, close
// codes, oversized frames in both directions, and frames a server must not
// send.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZWebSocketClient.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/ProxyTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZIOLoop.h"
#include "net/ZSocket.h"
#include "net/ZNetTesting.h"
#include "foundation/FileTestSupport.h"
#include "support/Wait.h"

namespace {

using httptest::str;

const char kPython[] = "/usr/bin/python3";
const char kWebsockify[] = "/usr/bin/websockify";

// Paths: /echo echoes each message as binary; /ping pings and says whether
// the pong came; /fragments sends one message in three fragments; /close
// closes with 4001 and /big sends 2000 bytes, each writing the close code
// it got back into the status file. Messages over 65536 bytes are refused
// by the library with 1009. The paths of RAW write their bytes past the
// library, which would never send them, then note the close code too.
const char kServerScript[] = R"PY(
import asyncio, os, sys, websockets

status = sys.argv[1]

RAW = {
    "/rsv": b"\xc2\x01x",
    "/masked": b"\x82\x81\x01\x02\x03\x04y",
    "/badtext": b"\x81\x05ab\xed\xa0\x80",
    "/cuttext": b"\x01\x02ab\x80\x01\xe2",
    "/closecode": b"\x88\x02\x03\xed",
    "/closebyte": b"\x88\x01\x03",
    "/closereason": b"\x88\x04\x03\xe8\xc3\x28",
    "/splittext": b"\x01\x01\xe2\x00\x01\x82\x80\x01\xac",
}

def note(code):
    # Whole or not at all for the test that waits on the file.
    with open(status + ".new", "w") as f:
        f.write(str(code))
    os.replace(status + ".new", status)

async def handler(ws, path):
    if path == "/echo":
        async for message in ws:
            await ws.send(message if isinstance(message, bytes) else message.encode())
    elif path == "/ping":
        waiter = await ws.ping(b"are you there")
        try:
            await asyncio.wait_for(waiter, 10)
            await ws.send(b"pong seen")
        except asyncio.TimeoutError:
            await ws.send(b"no pong")
        await ws.wait_closed()
    elif path == "/fragments":
        await ws.send([b"frag-one|", b"frag-two|", b"frag-three"])
        await ws.wait_closed()
    elif path == "/close":
        await ws.close(4001, "bye")
        note(ws.close_code)
    elif path in RAW:
        ws.transport.write(RAW[path])
        try:
            await ws.send(b"after")
        except websockets.ConnectionClosed:
            pass  # the client's close may come first
        await ws.wait_closed()
        note(ws.close_code)
    elif path == "/big":
        await ws.send(bytes(2000))
        await ws.wait_closed()
        note(ws.close_code)

async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=65536) as server:
        print("listening", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()

asyncio.run(main())
)PY";

bool pythonWebsocketsInstalled() {
  return access(kPython, X_OK) == 0 &&
         ssltest::runProgram({kPython, "-c", "import websockets"}) == 0;
}

ZSmartPtr<ZURL> url(const std::string& text) {
  ZSmartPtr<ZURL> out;
  ZURL::URLWithString(out, str(text));
  return out;
}

struct Connection {
  ZSmartPtr<ZWebSocketClient> client;
  ZSmartPtr<ZWebSocketInputStream> in;
  ZSmartPtr<ZWebSocketOutputStream> out;

  // The asynchronous form, run on a loop of the test's own.
  ZResult connectAsync(const std::string& address) {
    ZWebSocketClient::create(client);
    if (!client) return kZResultFail;
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    int completions = 0;
    ZResult result{1};
    const ZResult started = client->connectAsync(
        loop, url(address),
        new proxytest::FunctionSelector<ZWebSocketClient*, ZResult>(
            [&](ZWebSocketClient*, ZResult r) {
              ++completions;
              result = r;
            }));
    if (started.failed()) return started;
    if (!wztest::runUntil(loop, [&] { return completions > 0; }, 30)) result = kZResultTimeout;
    client->cancelAsync();
    client->inputStream(in);
    client->outputStream(out);
    return result;
  }

  ZResult connect(const std::string& address) {
    ZWebSocketClient::create(client);
    if (!client) return kZResultFail;
    const ZResult result = client->connect(url(address), 20);
    client->inputStream(in);
    client->outputStream(out);
    return result;
  }

  // The next read that hands out something or fails, waiting up to 20 s;
  // empty binary reads are skipped.
  std::pair<int32_t, std::string> next() {
    std::string buffer(128 * 1024, '\0');
    for (int i = 0; i < 100000; ++i) {
      ZResult result = in->waitForDataWithTimeout(20);
      if (result.failed()) return {result, {}};
      uint64_t count = 0;
      result = in->read(buffer.data(), buffer.size(), &count);
      if (result == kZResultSocketEmpty) continue;
      buffer.resize(count);
      return {result, buffer};
    }
    return {kZResultTimeout, {}};
  }

  // Takes what the server still sends until it hangs up, as an owner that
  // lets the closing handshake finish: a socket closed with bytes unread
  // is reset, which may lose our close frame on its way to the server.
  void waitForTheServersHangUp() {
    ZSmartPtr<ZSocket> socket;
    in->socket(socket);
    if (!socket) return;
    const int fd = socket->nativeDescriptor();
    EXPECT_TRUE(wztest::waitUntil([&] {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) return false;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }, 20));
  }

  // Binary payload until length bytes have come.
  std::string readBinary(size_t length) {
    std::string got;
    while (got.size() < length) {
      auto [result, data] = next();
      if (result != kZResultOK) break;
      got += data;
    }
    return got;
  }
};

class PythonPeer {
 public:
  bool start() {
    const std::string script = m_folder.write("server.py", kServerScript);
    m_status = m_folder.path() + "/status";
    if (!m_process.start({kPython, script, m_status})) return false;
    if (!m_process.waitForOutput("\n")) return false;
    const std::string output = m_process.output();
    const size_t at = output.find("listening ");
    if (at == std::string::npos) return false;
    m_port = std::stoi(output.substr(at + 10));
    return true;
  }
  std::string base() const { return "ws://127.0.0.1:" + std::to_string(m_port); }
  // Waits for the status file the server writes after a close, and takes
  // it away for the next connection.
  std::string status() {
    std::string text;
    wztest::waitUntil([&] {
      std::ifstream file(m_status);
      text.assign(std::istreambuf_iterator<char>(file), {});
      return !text.empty();
    }, 20);
    unlink(m_status.c_str());
    return text;
  }

 private:
  ssltest::TempDir m_folder;
  ssltest::ChildProcess m_process;
  std::string m_status;
  int m_port = 0;
};

#define REQUIRE_PYTHON_PEER(peer)                                                  \
  if (!pythonWebsocketsInstalled()) GTEST_SKIP() << "python3-websockets missing"; \
  PythonPeer peer;                                                                 \
  ASSERT_TRUE(peer.start())

TEST(ZWebSocketClientPeerTest, EchoesBinaryMessagesThroughPythonServer) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/echo"), kZResultOK);
  for (size_t length : {size_t{1}, size_t{125}, size_t{200}, size_t{60000}}) {
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 13 + length);
    ASSERT_EQ(c.out->write(payload.data(), payload.size()), kZResultOK);
    EXPECT_EQ(c.readBinary(length), payload) << length;
  }
}

TEST(ZWebSocketClientPeerTest, AnswersThePythonServersPing) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/ping"), kZResultOK);
  EXPECT_EQ(c.next(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string()));
  EXPECT_EQ(c.next(),
            std::make_pair(int32_t{kZResultWebSocketControl}, std::string("are you there")));
  EXPECT_EQ(c.next(), std::make_pair(int32_t{kZResultOK}, std::string("pong seen")));
}

TEST(ZWebSocketClientPeerTest, ReadsAFragmentedMessage) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/fragments"), kZResultOK);
  EXPECT_EQ(c.readBinary(28), "frag-one|frag-two|frag-three");
}

TEST(ZWebSocketClientPeerTest, EchoesTheServersCloseCode) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/close"), kZResultOK);
  EXPECT_EQ(c.next().first, kZResultWebSocketControl);
  EXPECT_EQ(c.next(), std::make_pair(int32_t{kZResultWebSocketControl},
                                     std::string("\x0F\xA1" "bye")));
  EXPECT_EQ(c.next().first, kZResultEOF);
  // The server ends the exchange once the connection is gone too.
  c = Connection();
  EXPECT_EQ(peer.status(), "4001");
}

TEST(ZWebSocketClientPeerTest, RefusesAFrameOverItsLimitWith1009) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/big"), kZResultOK);
  c.in->setLimits(1024, 1024);
  EXPECT_EQ(c.next().first, kZResultOverflow);
  c = Connection();
  EXPECT_EQ(peer.status(), "1009");
}

TEST(ZWebSocketClientPeerTest, ServerRefusesOurOversizedMessageWith1009) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/echo"), kZResultOK);
  const std::string payload(100000, 'x');
  ASSERT_EQ(c.out->write(payload.data(), payload.size()), kZResultOK);
  EXPECT_EQ(c.next().first, kZResultWebSocketControl);
  EXPECT_EQ(c.next().second.substr(0, 2), "\x03\xF1");
}

// The server's bytes go past its library: the client refuses them, sends
// its close with the code the protocol asks for, and the library reads it.
TEST(ZWebSocketClientPeerTest, FailsOnFramesAServerMustNotSend) {
  REQUIRE_PYTHON_PEER(peer);
  struct Case {
    const char* path;
    const char* code;
  } cases[] = {
      {"/rsv", "1002"},       {"/masked", "1002"},    {"/closecode", "1002"},
      {"/closebyte", "1002"}, {"/badtext", "1007"},   {"/cuttext", "1007"},
      {"/closereason", "1007"},
  };
  for (const Case& c : cases) {
    Connection connection;
    ASSERT_EQ(connection.connect(peer.base() + c.path), kZResultOK) << c.path;
    std::pair<int32_t, std::string> got;
    for (int i = 0; i < 10; ++i) {
      got = connection.next();
      if (got.first != kZResultWebSocketText) break;
      EXPECT_EQ(got.second, "ab") << c.path;
    }
    EXPECT_EQ(got.first, kZResultFail) << c.path;
    // What came behind the bad frame is never handed out.
    EXPECT_EQ(connection.next().first, kZResultFail) << c.path;
    connection.waitForTheServersHangUp();
    connection = Connection();
    EXPECT_EQ(peer.status(), c.code) << c.path;
  }
}

TEST(ZWebSocketClientPeerTest, ReadsTextSplitInsideACodePoint) {
  REQUIRE_PYTHON_PEER(peer);
  Connection c;
  ASSERT_EQ(c.connect(peer.base() + "/splittext"), kZResultOK);
  std::string text;
  std::pair<int32_t, std::string> got;
  for (int i = 0; i < 10; ++i) {
    got = c.next();
    if (got.first != kZResultWebSocketText) break;
    text += got.second;
  }
  EXPECT_EQ(text, "\xE2\x82\xAC");
  EXPECT_EQ(got, std::make_pair(int32_t{kZResultOK}, std::string("after")));
}

// websockify on a free port in front of an echo server, plain or with TLS.
class Websockify {
 public:
  bool start(int target, const std::string& cert = {}, const std::string& key = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = ssltest::freeLoopbackPort();
      std::vector<std::string> args = {kWebsockify};
      if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key, "--ssl-only"});
      args.push_back("127.0.0.1:" + std::to_string(m_port));
      args.push_back("127.0.0.1:" + std::to_string(target));
      m_process = std::make_unique<ssltest::ChildProcess>();
      if (!m_process->start(args)) return false;
      // The port may have gone to another test's server meanwhile: then
      // websockify cannot bind it and ends, and another port is tried.
      if (wztest::waitUntil([&] {
            const int fd = wztest::connectToLoopback(m_port);
            if (fd >= 0) close(fd);
            return fd >= 0 || m_process->waitForEnd(0);
          }, 20) &&
          !m_process->waitForEnd(0.2))
        return true;
      m_process.reset();
    }
    return false;
  }
  int port() const { return m_port; }

 private:
  std::unique_ptr<ssltest::ChildProcess> m_process;
  int m_port = 0;
};

void tunnelRoundTrip(const std::string& address, bool async = false) {
  Connection c;
  ASSERT_EQ(async ? c.connectAsync(address) : c.connect(address), kZResultOK);
  // The tunnel carries bytes, not messages: what comes back may be framed
  // differently from what went out.
  std::string payload(1 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 / 3);
  std::thread writer([&] {
    for (size_t at = 0; at < payload.size(); at += 32768)
      EXPECT_EQ(c.out->write(payload.data() + at, 32768), kZResultOK);
  });
  const std::string got = c.readBinary(payload.size());
  writer.join();
  EXPECT_TRUE(got == payload) << "echoed " << got.size() << " bytes differ";
}

TEST(ZWebSocketClientPeerTest, TunnelsTCPThroughWebsockify) {
  if (access(kWebsockify, X_OK) != 0) GTEST_SKIP() << "websockify missing";
  proxytest::EchoServer echo;
  Websockify bridge;
  ASSERT_TRUE(bridge.start(echo.port()));
  tunnelRoundTrip("ws://127.0.0.1:" + std::to_string(bridge.port()) + "/");
  tunnelRoundTrip("ws://127.0.0.1:" + std::to_string(bridge.port()) + "/", true);
}

// websockify over TLS with a certificate for 127.0.0.1 from a test
// authority, in front of an echo server.
struct TLSWebsockify {
  ssltest::Authority authority;
  ssltest::TempDir folder;
  proxytest::EchoServer echo;
  Websockify bridge;

  bool start() {
    ssltest::X509Ptr leaf =
        authority.issue(ssltest::serverSpec("127.0.0.1", {}, {"127.0.0.1"}));
    return bridge.start(echo.port(), folder.write("chain.pem", authority.chainPEM(leaf.get())),
                        folder.write("key.pem", ssltest::pemOf(ssltest::serverKey())));
  }
  std::string address() const { return "wss://127.0.0.1:" + std::to_string(bridge.port()) + "/"; }
};

TEST(ZWebSocketClientPeerTest, TunnelsTCPThroughWebsockifyOverTLS) {
  if (access(kWebsockify, X_OK) != 0) GTEST_SKIP() << "websockify missing";
  TLSWebsockify server;
  ASSERT_TRUE(server.start());
  ssltest::SystemAnchors anchors({server.authority.root.get()});
  tunnelRoundTrip(server.address());
  tunnelRoundTrip(server.address(), true);
}

TEST(ZWebSocketClientPeerTest, WssRefusesAnUntrustedServer) {
  if (access(kWebsockify, X_OK) != 0) GTEST_SKIP() << "websockify missing";
  TLSWebsockify server;
  ASSERT_TRUE(server.start());
  for (bool async : {false, true}) {
    Connection c;
    EXPECT_LT(async ? c.connectAsync(server.address()) : c.connect(server.address()), 0) << async;
    EXPECT_FALSE(c.in) << async;
  }
}

}  // namespace
