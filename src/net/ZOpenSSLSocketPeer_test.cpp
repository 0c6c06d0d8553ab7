// The TLS stream over the real socket streams (as the connector hands them
// out), talking to "openssl s_server" on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZString.h"
#include "net/MStreamSocketInfo.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/SSLTestServer_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSocket.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

namespace {

using namespace ssltest;

ZSmartPtr<ZString> str(const char* s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, s);
  return out;
}

// Text that s_server passes on as it is: no letter it takes for a command
// at the start of what it reads from its input.
std::string payload(size_t size, char seed) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; text.size() < size; ++i) {
    text += (i % 64 == 63) ? '\n' : static_cast<char>('0' + (seed + i * 7) % 10);
  }
  return text;
}

// A client TLS stream over the socket streams of a direct connect to the
// server's port.
struct SocketClient {
  ZSmartPtr<ZSocketConnector> connector;
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<ZInputStream> innerInput;
  ZSmartPtr<ZOutputStream> innerOutput;
  ZSmartPtr<ZSSLStream> tls;
  ZSmartPtr<ZSSLInputStream> input;
  ZSmartPtr<ZSSLOutputStream> output;

  SocketClient(uint16_t port, const char* host, uint32_t flags) {
    ZSocketConnector::create(connector);
    ZSmartPtr<ZHostEndpoint> endpoint;
    ZHostEndpoint::create(endpoint, str("127.0.0.1"), port);
    if (connector->connect(endpoint, nullptr, 10).failed()) return;
    connector->connectedSocket(socket);
    connector->inputStream(innerInput);
    connector->outputStream(innerOutput);
    innerInput->setTimeout(20);
    innerOutput->setTimeout(20);
    ZSSLStream::create(tls);
    if (tls && tls->startClient(innerInput, innerOutput, str(host), flags) == 0) {
      tls->inputStream(input);
      tls->outputStream(output);
    }
  }
  // The owner closes the connection when done.
  ~SocketClient() {
    if (input) ignoreResult(input->cancel(), "only the cancellation matters here");
    if (output) ignoreResult(output->cancel(), "only the cancellation matters here");
  }
  bool ready() const { return input && output; }
  MOutputStreamAsyncWrite* async() const {
    return zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output.get()));
  }
  std::string readExactly(size_t n, ZResult* result = nullptr) {
    std::string out(n, '\0');
    uint64_t count = 0;
    ZResult r = input->readFully(out.data(), n, &count);
    if (result) *result = r;
    out.resize(r == 0 ? n : count);
    return out;
  }
};

// A run loop on a thread of its own for the life of the object.
class LoopThread {
 public:
  LoopThread() {
    ZIOLoop::create(m_loop);
    m_thread = std::thread([this] {
      ignoreResult(m_loop->runUntilStopped(), "the test checks the outcome, not this call");
    });
  }
  ~LoopThread() {
    m_loop->stop();
    m_thread.join();
  }
  ZRunLoop* loop() const { return m_loop; }
  std::thread::id id() const { return m_thread.get_id(); }

 private:
  ZSmartPtr<ZIOLoop> m_loop;
  std::thread m_thread;
};

// Records the calls of completions: (sender, result, thread, which).
class Calls : public ZObject {
 public:
  const char* className() const override { return "Calls"; }
  struct Call {
    ZObject* sender;
    int32_t result;
    std::thread::id thread;
  };
  void done(ZObject* sender, ZResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({sender, static_cast<int32_t>(result), std::this_thread::get_id()});
    m_changed.notify_all();
  }
  void readDone(int32_t result) { done(nullptr, ZResult(result)); }
  MOutputStreamAsyncWrite::Completion* completion() { return newSelector(this, &Calls::done); }
  ZInputStreamAsyncReader::Completion* readCompletion() {
    return newSelector(this, &Calls::readDone);
  }
  bool waitFor(size_t count, double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_calls.size() >= count; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// Hands the text to the server's input on a thread of its own: a pipe
// takes only so much before the server reads, and the server only reads
// on while the test reads what it sends.
class Feeder {
 public:
  Feeder(ChildProcess& process, std::string text)
      : m_thread([&process, text = std::move(text)] { process.writeInput(text); }) {}
  ~Feeder() { m_thread.join(); }

 private:
  std::thread m_thread;
};

TEST(ZOpenSSLSocketPeerTest, BlockingUseWithAVerifiedChain) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));
  SocketClient client(server.port(), "server.test", 0);
  ASSERT_TRUE(client.ready());

  ASSERT_EQ(client.tls->handshake(), 0);
  ZSmartPtr<ZSSLCertificate> peer;
  client.tls->peerCertificate(peer);
  ASSERT_TRUE(peer);
  ZSmartPtr<ZString> name;
  peer->subjectCommonName(name);
  ASSERT_TRUE(name);
  EXPECT_STREQ(name->UTF8String(), "server.test");

  // Enough in both directions that the socket sends and receives in parts.
  std::string up = payload(300 * 1024, 1);
  up += "end of upload\n";
  EXPECT_EQ(client.output->write(up.data(), up.size()), 0);
  ASSERT_TRUE(server.process().waitForOutput("end of upload"));
  EXPECT_NE(server.process().output().find(up), std::string::npos);
  EXPECT_EQ(client.output->bytesWritten(), up.size());

  std::string down = payload(300 * 1024, 2);
  {
    Feeder feeder(server.process(), down);
    EXPECT_EQ(client.readExactly(down.size()), down);
  }
  EXPECT_EQ(client.input->bytesRead(), down.size());
  // What went over the socket is more than the plaintext: records and the
  // handshake.
  EXPECT_GT(client.innerOutput->bytesWritten(), up.size());
  EXPECT_GT(client.innerInput->bytesRead(), down.size());

  // The server asks for a key update; the answer goes out from within a
  // read, and both directions go on with the new keys.
  // The record on the socket shows that the server has acted on the
  // request (its own report stays in its output buffer), so the next line
  // reaches it as input of its own. The socket is watched directly: the
  // session's last read found data, so its wait answers at once.
  server.process().writeInput("K\n");
  ASSERT_EQ(client.innerInput->waitForDataWithTimeout(20), 0);
  char byte;
  uint64_t count = 1;
  EXPECT_EQ(client.input->read(&byte, 1, &count), -102);
  EXPECT_EQ(count, 0u);
  server.process().writeInput("0 after the update\n");
  EXPECT_EQ(client.readExactly(19), "0 after the update\n");
  EXPECT_EQ(client.output->write("1 client after the update\n", 26), 0);
  EXPECT_TRUE(server.process().waitForOutput("1 client after the update"));
}

// A record that carries no data (a key update) reaches a quiet session:
// the wait must not answer "data now" for it, or a reader that then reads
// a message with its time-out fails although the peer merely had nothing
// to say. Data after it is read as usual.
TEST(ZOpenSSLSocketPeerTest, RecordWithoutDataLeavesTheWaitWaiting) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));
  SocketClient client(server.port(), "server.test", 0);
  ASSERT_TRUE(client.ready());
  ASSERT_EQ(client.tls->handshake(), 0);
  server.process().writeInput("0 first\n");
  EXPECT_EQ(client.readExactly(8), "0 first\n");
  struct Case {
    const char* name;
    const char* command;  // s_server: k key update, K one that asks for ours
  } cases[] = {{"key update", "k\n"}, {"key update requested", "K\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.process().writeInput(c.command);
    // The record is on the socket; nothing to read is behind it.
    ASSERT_EQ(client.innerInput->waitForDataWithTimeout(20), 0);
    EXPECT_EQ(client.input->waitForDataWithTimeout(0.3), -102);
  }
  server.process().writeInput("1 after\n");
  ASSERT_EQ(client.input->waitForDataWithTimeout(20), 0);
  EXPECT_EQ(client.readExactly(8), "1 after\n");
  EXPECT_EQ(client.output->write("2 client\n", 9), 0);
  EXPECT_TRUE(server.process().waitForOutput("2 client"));
}

// A failure the wait runs into (a fatal alert, a record that is no TLS) is
// the next read's answer. OpenSSL answers a second call after it as an end
// or a broken connection: a server that refused the session would look
// as if it had closed it, or as a reset.
TEST(ZOpenSSLSocketPeerTest, FailureMetInTheWaitIsTheReadsAnswer) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  struct Case {
    const char* name;
    const char* version;
    // s_server: R renegotiates, which we refuse and the server then ends
    // with a fatal alert; P writes clear text into the connection.
    const char* command;
  } cases[] = {{"refused renegotiation", "-tls1_2", "R\n"},
               {"clear text (1.2)", "-tls1_2", "P\n"},
               {"clear text (1.3)", "-tls1_3", "P\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.validOptions({c.version})));
    SocketClient client(server.port(), "server.test", 0);
    ASSERT_TRUE(client.ready());
    ASSERT_EQ(client.tls->handshake(), 0);
    server.process().writeInput("0 first\n");
    ASSERT_EQ(client.input->waitForDataWithTimeout(20), 0);
    EXPECT_EQ(client.readExactly(8), "0 first\n");
    server.process().writeInput(c.command);
    ASSERT_EQ(client.input->waitForDataWithTimeout(20), 0);
    ZResult result;
    client.readExactly(1, &result);
    EXPECT_EQ(result, kZResultFail);
  }
}

TEST(ZOpenSSLSocketPeerTest, CloseNotifyEndsTheStream) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  OpenSSLServer server;
  // The echo mode ends the session with a close notification when asked.
  ASSERT_TRUE(server.start(openssl, files.validOptions({"-rev"})));
  SocketClient client(server.port(), "server.test", 0);
  ASSERT_TRUE(client.ready());
  // No explicit handshake: the first write runs it.
  EXPECT_EQ(client.output->write("last words\n", 11), 0);
  EXPECT_EQ(client.readExactly(11), "sdrow tsal\n");
  EXPECT_EQ(client.output->write("CLOSE\n", 6), 0);
  ZResult result = kZResultOK;
  EXPECT_EQ(client.readExactly(1, &result), "");
  EXPECT_EQ(result, -103);
  // The end stays.
  char byte;
  uint64_t count = 1;
  EXPECT_EQ(client.input->read(&byte, 1, &count), -103);
  EXPECT_EQ(count, 0u);
}

TEST(ZOpenSSLSocketPeerTest, AsynchronousUseOnALoop) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));
  SocketClient client(server.port(), "server.test", 0);
  ASSERT_TRUE(client.ready());
  LoopThread loop;
  ZSmartPtr<Calls> calls = new Calls;

  // Issued before the handshake: held, and written once it succeeded.
  ASSERT_EQ(client.async()->writeAsync(loop.loop(), "0 early\n", 8, calls->completion()), 0);
  ASSERT_TRUE(calls->waitFor(1));
  EXPECT_EQ(calls->calls()[0].result, 0);
  EXPECT_EQ(calls->calls()[0].sender, static_cast<ZObject*>(client.innerOutput.get()));
  EXPECT_EQ(calls->calls()[0].thread, loop.id());
  ASSERT_TRUE(server.process().waitForOutput("0 early"));

  // Writes of many records each end in one call of their own completion.
  std::string sent = "0 early\n";
  for (int i = 0; i < 4; ++i) {
    std::string chunk = payload(100 * 1024 + static_cast<size_t>(i), static_cast<char>(i)) +
                        "end of chunk " + std::to_string(i) + "\n";
    ZSmartPtr<Calls> one = new Calls;
    ASSERT_EQ(client.async()->writeAsync(loop.loop(), chunk.data(), chunk.size(), one->completion()),
              0);
    ASSERT_TRUE(one->waitFor(1));
    EXPECT_EQ(one->calls()[0].result, 0);
    EXPECT_EQ(one->calls()[0].thread, loop.id());
    sent += chunk;
    ASSERT_TRUE(server.process().waitForOutput("end of chunk " + std::to_string(i)));
    EXPECT_EQ(one->calls().size(), 1u);
  }
  EXPECT_EQ(client.output->bytesWritten(), sent.size());
  EXPECT_NE(server.process().output().find(sent), std::string::npos);

  // Reads driven by the loop; the second read finds its bytes already
  // decrypted in the session, with nothing new on the socket.
  ZSmartPtr<ZInputStreamAsyncReader> reader = new ZInputStreamAsyncReader;
  char first[6];
  char second[7];
  reader->readFullyAsync(client.input, loop.loop(), first, sizeof first, calls->readCompletion());
  server.process().writeInput("0 from the server\n");
  ASSERT_TRUE(calls->waitFor(2));
  EXPECT_EQ(calls->calls()[1].result, 0);
  EXPECT_EQ(calls->calls()[1].thread, loop.id());
  EXPECT_EQ(std::string(first, sizeof first), "0 from");
  reader->readFullyAsync(client.input, loop.loop(), second, sizeof second,
                         calls->readCompletion());
  ASSERT_TRUE(calls->waitFor(3));
  EXPECT_EQ(calls->calls()[2].result, 0);
  EXPECT_EQ(std::string(second, sizeof second), " the se");

  // A long text arrives in many records and socket reads.
  std::string down = payload(200 * 1024, 3);
  std::string rest(5 + down.size(), '\0');
  reader->readFullyAsync(client.input, loop.loop(), rest.data(), rest.size(),
                         calls->readCompletion());
  {
    Feeder feeder(server.process(), down);
    ASSERT_TRUE(calls->waitFor(4));
  }
  EXPECT_EQ(calls->calls()[3].result, 0);
  EXPECT_EQ(rest, "rver\n" + down);
  reader->stop();
}

// Writes straight from the asynchronous handshake's completion, blocking
// and asynchronous: the handshake's last records are still queued on the
// loop then, and must reach the server before the first data record.
class WriteOnCompletion : public ZObject {
 public:
  WriteOnCompletion(ZSSLOutputStream* output, ZRunLoop* loop, Calls* calls)
      : m_output(output), m_loop(loop), m_calls(calls) {}
  const char* className() const override { return "WriteOnCompletion"; }
  void handshakeDone(ZObject* sender, ZResult result) {
    if (result == 0) {
      m_blocking = m_output->write("0 blocking\n", 11);
      auto* async = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(m_output.get()));
      ignoreResult(async->writeAsync(m_loop, "0 queued\n", 9, m_calls->completion()),
                   "the test checks the outcome, not this call");
    }
    m_calls->done(sender, result);
  }
  int32_t blocking() const { return m_blocking; }

 private:
  ZSmartPtr<ZSSLOutputStream> m_output;
  ZSmartPtr<ZRunLoop> m_loop;
  ZSmartPtr<Calls> m_calls;
  std::atomic<int32_t> m_blocking{1};
};

TEST(ZOpenSSLSocketPeerTest, WritesFromTheHandshakeCompletionKeepTheRecordOrder) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));
  SocketClient client(server.port(), "server.test", 0x10);
  ASSERT_TRUE(client.ready());
  LoopThread loop;
  ZSmartPtr<Calls> calls = new Calls;
  ZSmartPtr<WriteOnCompletion> writer = new WriteOnCompletion(client.output, loop.loop(), calls);
  client.tls->handshakeAsync(loop.loop(),
                             newSelector(writer.get(), &WriteOnCompletion::handshakeDone));
  ASSERT_TRUE(calls->waitFor(2));
  EXPECT_EQ(calls->calls()[0].result, 0);
  EXPECT_EQ(calls->calls()[1].result, 0);
  EXPECT_EQ(writer->blocking(), 0);
  EXPECT_TRUE(server.process().waitForOutput("0 queued")) << server.process().output();
  EXPECT_NE(server.process().output().find("0 blocking\n0 queued\n"), std::string::npos);
}

TEST(ZOpenSSLSocketPeerTest, SocketInfoReachesTheSocketThroughTheTLSStreams) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions()));
  SocketClient client(server.port(), "server.test", 0x10);
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.socket);
  EXPECT_TRUE(zCast<ZSocketInputStream>(static_cast<ZObject*>(client.innerInput.get())));
  EXPECT_TRUE(zCast<ZSocketOutputStream>(static_cast<ZObject*>(client.innerOutput.get())));

  auto* inInfo = zCast<MStreamSocketInfo>(static_cast<ZObject*>(client.input.get()));
  auto* outInfo = zCast<MStreamSocketInfo>(static_cast<ZObject*>(client.output.get()));
  ASSERT_TRUE(inInfo && outInfo);
  ZSmartPtr<ZSocket> fromInput, fromOutput;
  inInfo->socket(fromInput);
  outInfo->socket(fromOutput);
  EXPECT_EQ(fromInput.get(), client.socket.get());
  EXPECT_EQ(fromOutput.get(), client.socket.get());
  ZSmartPtr<ZSocketEndpoint> remote;
  fromInput->remoteEndpoint(remote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->port(), server.port());

  // Watching the plaintext input watches the socket.
  ZSmartPtr<MRunLoopSource> source;
  client.input->runLoopSource(source);
  EXPECT_EQ(source.get(), client.socket->runLoopSource());

  // Still there after traffic; the input's answer ends once it let go of
  // the socket on cancel.
  ASSERT_EQ(client.tls->handshake(), 0);
  EXPECT_EQ(client.output->write("info\n", 5), 0);
  ASSERT_TRUE(server.process().waitForOutput("info"));
  inInfo->socket(fromInput);
  EXPECT_EQ(fromInput.get(), client.socket.get());
  ignoreResult(client.input->cancel(), "only the cancellation matters here");
  inInfo->socket(fromInput);
  EXPECT_FALSE(fromInput);
}

TEST(ZOpenSSLSocketPeerTest, FailedCertificateCheckSticksAndSendsNothing) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  X509Ptr foreign = files.stranger.issue(serverSpec("server.test", {"server.test"}));
  X509Ptr valid = files.ca.issue(serverSpec("server.test", {"server.test"}));
  struct Case {
    const char* name;
    X509* leaf;
    const char* chain;
    const char* host;
    bool async;
  } cases[] = {
      {"unknown authority, blocking", foreign.get(), "strangerMid", "server.test", false},
      {"wrong host, blocking", valid.get(), "mid", "other.test", false},
      {"unknown authority, on a loop", foreign.get(), "strangerMid", "server.test", true},
      {"wrong host, on a loop", valid.get(), "mid", "other.test", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(
        openssl, files.options(c.leaf, "leaf.pem",
                               std::string(c.chain) == "mid" ? files.mid : files.strangerMid)));
    {
      SocketClient client(server.port(), c.host, 0);
      ASSERT_TRUE(client.ready());
      if (c.async) {
        LoopThread loop;
        ZSmartPtr<Calls> calls = new Calls;
        ASSERT_EQ(client.async()->writeAsync(loop.loop(), "secret\n", 7, calls->completion()), 0);
        ASSERT_TRUE(calls->waitFor(1));
        EXPECT_EQ(calls->calls()[0].result, -1);
        EXPECT_EQ(calls->calls()[0].sender, static_cast<ZObject*>(client.output.get()));
        // A later write is refused the same way without a new handshake.
        ASSERT_EQ(client.async()->writeAsync(loop.loop(), "secret\n", 7, calls->completion()), 0);
        ASSERT_TRUE(calls->waitFor(2));
        EXPECT_EQ(calls->calls()[1].result, -1);
      } else {
        EXPECT_EQ(client.tls->handshake(), -1);
      }
      // The failure sticks for every later use.
      EXPECT_EQ(client.tls->handshake(), -1);
      EXPECT_EQ(client.output->write("secret\n", 7), -1);
      char byte;
      uint64_t count = 1;
      EXPECT_EQ(client.input->read(&byte, 1, &count), -1);
      EXPECT_EQ(client.input->waitForDataWithTimeout(1), -1);
      EXPECT_EQ(client.output->bytesWritten(), 0u);
    }
    // Once the client closed, the server's account of the connection is
    // complete: no plaintext ever reached it.
    ASSERT_TRUE(server.process().waitForOutput("CONNECTION CLOSED")) << server.process().output();
    EXPECT_EQ(server.process().output().find("secret"), std::string::npos);
  }
}

}  // namespace
