#include "net/ZOpenSSLStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/MStreamSocketInfo.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestStreams_test.h"
#include "net/ZIOLoop.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSocket.h"
#include "support/Wait.h"

namespace {

using namespace ssltest;

ZSmartPtr<ZString> str(const char* s) {
  ZSmartPtr<ZString> out;
  if (s) ZString::stringWithUTF8String(out, s);
  return out;
}

ZSmartPtr<ZData> dataOf(const std::string& s) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, s.data(), s.size());
  return d;
}

bool logHas(const ZLogCapture& log, const std::string& prefix) {
  for (const auto& line : log.lines())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Records the calls of a completion: (sender, result) and the thread.
class Completions : public ZObject {
 public:
  const char* className() const override { return "Completions"; }
  void done(ZObject* sender, ZResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({sender, static_cast<int32_t>(result), std::this_thread::get_id()});
    m_changed.notify_all();
  }
  void readDone(int32_t result) { done(nullptr, ZResult(result)); }
  bool waitFor(size_t count, double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_calls.size() >= count; });
  }
  struct Call {
    ZObject* sender;
    int32_t result;
    std::thread::id thread;
  };
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  ZSSLStream::Completion* completion() { return newSelector(this, &Completions::done); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// A run loop on a thread of its own for the life of the object.
class LoopThread {
 public:
  LoopThread() {
    ZIOLoop::create(m_loop);
    m_thread = std::thread([this] {
      m_id = std::this_thread::get_id();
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
  std::thread::id m_id;
};

// A client TLS stream over the client end of a raw server.
struct Client {
  StreamPair pair;
  ZSmartPtr<ZSSLStream> tls;
  ZSmartPtr<ZSSLInputStream> input;
  ZSmartPtr<ZSSLOutputStream> output;

  Client(RawServer& server, const char* host, uint32_t flags, bool asyncWrites = true)
      : pair(server.takeClientFd(), asyncWrites) {
    ZSSLStream::create(tls);
    if (tls && tls->startClient(pair.input, pair.output, str(host), flags) == 0) {
      tls->inputStream(input);
      tls->outputStream(output);
    }
  }
  // The owner of a connection closes it when done; that also ends writes
  // still waiting on a run loop.
  ~Client() {
    if (input) ignoreResult(input->cancel(), "only the cancellation matters here");
    if (output) ignoreResult(output->cancel(), "only the cancellation matters here");
  }
  MOutputStreamAsyncWrite* async() const {
    return zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output.get()));
  }
  std::string readExactly(size_t n) {
    std::string out(n, '\0');
    uint64_t count = 0;
    ZResult r = input->readFully(out.data(), n, &count);
    out.resize(r == 0 ? n : count);
    return out;
  }
};

struct Fixture {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example", {"server.example"}, {"127.0.0.1"}));
  std::string chain = ca.chainPEM(leaf.get());
  std::string key = pemOf(serverKey());
};

// A server that takes the handshake, then holds the connection and sends
// nothing until it goes; it lets its thread go also when a test ends early.
struct HeldServer {
  std::atomic<bool> release{false};
  RawServer server;
  explicit HeldServer(const Fixture& f) : server(f.chain, f.key) {
    server.run([this](SSL*) {
      while (!release) std::this_thread::yield();
    });
  }
  ~HeldServer() { release = true; }
};

TEST(ZOpenSSLStreamTest, IsTheRegisteredTLSStream) {
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_TRUE(tls);
  EXPECT_TRUE(zCast<ZOpenSSLStream>(tls.get()));
  ZSmartPtr<ZSSLInputStream> input;
  tls->inputStream(input);
  EXPECT_FALSE(input);
  EXPECT_EQ(tls->handshake(), -1);
  EXPECT_EQ(tls->startClient(nullptr, nullptr, nullptr, 0), -1);
}

TEST(ZOpenSSLStreamTest, PlaintextStreamsAnswerTheirInterfaces) {
  Fixture f;
  RawServer server(f.chain, f.key);
  Client client(server, "server.example", 0x10);
  ASSERT_TRUE(client.input && client.output);
  ZObject* in = client.input.get();
  ZObject* out = client.output.get();
  EXPECT_TRUE(zCast<ZInputStream>(in));
  EXPECT_TRUE(zCast<MStreamSocketInfo>(in));
  EXPECT_TRUE(zCast<MRunLoopSourcePoll>(in));
  EXPECT_TRUE(zCast<ZOutputStream>(out));
  EXPECT_TRUE(zCast<MOutputStreamAsyncWrite>(out));
  EXPECT_TRUE(zCast<MStreamSocketInfo>(out));

  // Watching the plaintext stream watches the descriptor.
  ZSmartPtr<MRunLoopSource> source;
  client.input->runLoopSource(source);
  EXPECT_EQ(zCast<MRunLoopSourceNative>(source.get()),
            static_cast<MRunLoopSourceNative*>(client.pair.source.get()));
  // The inner streams name no socket, so neither do these.
  ZSmartPtr<ZSocket> socket;
  zCast<MStreamSocketInfo>(in)->socket(socket);
  EXPECT_FALSE(socket);
  zCast<MStreamSocketInfo>(out)->socket(socket);
  EXPECT_FALSE(socket);
}

// The certificate is checked once, after the first handshake: a server
// that renegotiates (TLS 1.2) with another certificate must be refused, and
// nothing it sends afterwards taken as the checked peer's.
TEST(ZOpenSSLStreamTest, ServerRenegotiationIsRefused) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  // Before the server: its thread uses them until the server is joined.
  X509Ptr other =
      makeCertificate(serverSpec("other.test", {"other.test"}), serverKey(), nullptr, nullptr);
  std::atomic<bool> renegotiated{false};
  RawServer server(f.chain, f.key);
  SSL_CTX_set_max_proto_version(server.context(), TLS1_2_VERSION);
  // A full handshake on renegotiation, so that the new certificate is sent.
  SSL_CTX_set_options(server.context(),
                      SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_TICKET);
  server.run([&](SSL* ssl) {
    if (ssl && SSL_write(ssl, "before\n", 7) == 7 && SSL_use_certificate(ssl, other.get()) == 1 &&
        SSL_use_PrivateKey(ssl, serverKey()) == 1 && SSL_renegotiate(ssl) == 1 &&
        SSL_do_handshake(ssl) == 1) {
      const int fd = SSL_get_fd(ssl);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool failed = false;
      while (!failed && SSL_renegotiate_pending(ssl) && std::chrono::steady_clock::now() < end) {
        char buffer[16];
        const int r = SSL_read(ssl, buffer, sizeof buffer);
        const int error = r <= 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 50);
        } else if (r <= 0) {
          failed = true;
        }
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      renegotiated = !failed && !SSL_renegotiate_pending(ssl);
      if (renegotiated) SSL_write(ssl, "after!\n", 7);
    }
    ERR_clear_error();
    server.closeConnection();
  });
  Client client(server, "server.example", 0);
  ASSERT_TRUE(client.input);
  ASSERT_EQ(client.tls->handshake(), 0);
  EXPECT_EQ(client.readExactly(7), "before\n");
  const std::string after = client.readExactly(7);
  server.join();
  EXPECT_FALSE(renegotiated);
  EXPECT_NE(after, "after!\n");
  ZSmartPtr<ZSSLCertificate> peer;
  client.tls->peerCertificate(peer);
  ASSERT_TRUE(peer);
  ZSmartPtr<ZString> name;
  peer->subjectCommonName(name);
  EXPECT_EQ(name ? name->stdString() : "", "server.example");
}

TEST(ZOpenSSLStreamTest, BlockingRoundTripWithVerifiedServer) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    received = readAll(ssl, 4);
    SSL_write(ssl, "pong!", 5);
  });
  Client client(server, "server.example", 0);
  ASSERT_TRUE(client.output);
  EXPECT_EQ(client.tls->handshake(), 0);
  EXPECT_EQ(client.output->write("ping", 4), 0);
  EXPECT_EQ(client.readExactly(5), "pong!");
  server.join();
  EXPECT_EQ(received, "ping");
  EXPECT_EQ(client.output->bytesWritten(), 4u);
  EXPECT_EQ(client.input->bytesRead(), 5u);

  ZSmartPtr<ZSSLCertificate> peer;
  client.tls->peerCertificate(peer);
  ASSERT_TRUE(peer);
  ZSmartPtr<ZString> cn;
  peer->subjectCommonName(cn);
  EXPECT_STREQ(cn->UTF8String(), "server.example");

  // The whole chain as presented: the server's own, then the intermediate.
  ZSmartPtr<ZArray> chain;
  client.tls->peerCertificateChain(chain);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->count(), 2u);
  ZSSLCertificate* second = zCast<ZSSLCertificate>(chain->objectAtIndexUnretained(1));
  ASSERT_TRUE(second);
  ZSmartPtr<ZString> secondName;
  second->subjectCommonName(secondName);
  EXPECT_EQ(secondName ? secondName->stdString() : "", "Wendrow Test Root Intermediate");
}

TEST(ZOpenSSLStreamTest, ServerRoleTalksToClientRole) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamPair serverPair(fds[0]);
  StreamPair clientPair(fds[1]);
  ZSmartPtr<ZSSLStream> serverTLS, clientTLS;
  ZSSLStream::create(serverTLS);
  ZSSLStream::create(clientTLS);
  ASSERT_EQ(
      serverTLS->startServer(serverPair.input, serverPair.output, dataOf(f.chain), dataOf(f.key)),
      0);
  ASSERT_EQ(clientTLS->startClient(clientPair.input, clientPair.output, str("127.0.0.1"), 0), 0);

  std::string echoed;
  std::thread serverThread([&] {
    ZSmartPtr<ZSSLInputStream> in;
    ZSmartPtr<ZSSLOutputStream> out;
    serverTLS->inputStream(in);
    serverTLS->outputStream(out);
    // The first read runs the server's handshake.
    char buffer[6];
    uint64_t count = 0;
    if (in->readFully(buffer, sizeof buffer, &count) == 0) {
      echoed.assign(buffer, count);
      ignoreResult(out->write(buffer, count), "the test checks the outcome, not this call");
    }
  });
  ZSmartPtr<ZSSLInputStream> in;
  ZSmartPtr<ZSSLOutputStream> out;
  clientTLS->inputStream(in);
  clientTLS->outputStream(out);
  EXPECT_EQ(out->write("server", 6), 0);
  char buffer[6];
  uint64_t count = 0;
  EXPECT_EQ(in->readFully(buffer, sizeof buffer, &count), 0);
  serverThread.join();
  EXPECT_EQ(std::string(buffer, count), "server");
  EXPECT_EQ(echoed, "server");
  ZSmartPtr<ZSSLCertificate> none;
  serverTLS->peerCertificate(none);
  EXPECT_FALSE(none);
}

TEST(ZOpenSSLStreamTest, ServerRoleRefusesAForeignKey) {
  Fixture f;
  KeyPtr ec = newECKey();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamPair pair(fds[0]);
  close(fds[1]);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  EXPECT_EQ(tls->startServer(pair.input, pair.output, dataOf(f.chain), dataOf(pemOf(ec.get()))),
            -1);
  ZSmartPtr<ZSSLOutputStream> out;
  tls->outputStream(out);
  EXPECT_FALSE(out);
}

TEST(ZOpenSSLStreamTest, FreshReadRunsTheHandshakeThenFindsNothing) {
  Fixture f;
  HeldServer held(f);
  Client client(held.server, "server.example", 0x10);
  char buffer[16];
  uint64_t count = 99;
  EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -102);
  EXPECT_EQ(count, 0u);
  ZSmartPtr<ZSSLCertificate> peer;
  client.tls->peerCertificate(peer);
  EXPECT_TRUE(peer);
  // Records that carry no data (session tickets) may still come; once they
  // are read, a short wait finds nothing.
  ZResult wait = kZResultOK;
  for (int i = 0; i < 10 && (wait = client.input->waitForDataWithTimeout(0.05)) == 0; ++i)
    EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -102);
  EXPECT_EQ(wait, -102);
}

// A read or a write that went through leaves nothing to read: a wait with
// nothing sent must time out, not send the next read into a blocking wait
// of its own (a VNC session over TLS to an idle screen died so).
TEST(ZOpenSSLStreamTest, WaitAfterATransferFindsNothingUntilDataComes) {
  Fixture f;
  std::atomic<bool> release{false};
  RawServer server(f.chain, f.key);
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    SSL_write(ssl, "hi", 2);
    while (!release) std::this_thread::yield();
    SSL_write(ssl, "more", 4);
  });
  Client client(server, "server.example", 0x10);
  // The server's session tickets came before its data and are read.
  ASSERT_EQ(client.readExactly(2), "hi");
  for (const char* after : {"a read", "a write"}) {
    SCOPED_TRACE(after);
    if (std::string(after) == "a write") ASSERT_EQ(client.output->write("x", 1), 0);
    EXPECT_EQ(client.input->waitForDataWithTimeout(0.1), -102);
  }
  release = true;
  ASSERT_EQ(client.input->waitForDataWithTimeout(5), 0);
  EXPECT_EQ(client.readExactly(4), "more");
  server.join();
}

TEST(ZOpenSSLStreamTest, FailedVerificationStaysFatal) {
  Fixture f;
  // The system trust does not know the test authority.
  SystemAnchors anchors({});
  RawServer server(f.chain, f.key);
  std::string received = "unset";
  server.run([&](SSL* ssl) {
    if (ssl) received = readAll(ssl, 1);
  });
  ZLogCapture log;
  {
    Client client(server, "server.example", 0);
    EXPECT_EQ(client.tls->handshake(), -1);
    EXPECT_TRUE(log.contains("Cert for server.example does not verify"));
    EXPECT_EQ(client.tls->handshake(), -1);
    EXPECT_EQ(client.output->write("secret", 6), -1);
    char buffer[8];
    uint64_t count = 0;
    EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -1);
    EXPECT_EQ(client.input->waitForDataWithTimeout(0), -1);

    ZSmartPtr<Completions> completions = new Completions;
    LoopThread loop;
    EXPECT_EQ(client.async()->writeAsync(loop.loop(), "secret", 6, completions->completion()), 0);
    ASSERT_TRUE(completions->waitFor(1));
    EXPECT_EQ(completions->calls()[0].result, -1);
    EXPECT_EQ(completions->calls()[0].sender, static_cast<ZObject*>(client.output.get()));
  }
  // The connection closed with the client; the server never got a byte.
  server.join();
  EXPECT_EQ(received, "");
}

TEST(ZOpenSSLStreamTest, NoVerifyFlagAcceptsAnyServer) {
  X509Ptr self =
      makeCertificate(serverSpec("self.example", {"self.example"}), serverKey(), nullptr, nullptr);
  RawServer server(pemOf(self.get()), pemOf(serverKey()));
  server.run([](SSL* ssl) {
    if (ssl) SSL_write(ssl, "hi", 2);
  });
  Client client(server, "other.example", 0x10);
  EXPECT_EQ(client.tls->handshake(), 0);
  EXPECT_EQ(client.readExactly(2), "hi");
}

// The exception for a certificate the user accepted covers that exact
// certificate only, for any failure of the check; any other certificate is
// checked as before.
TEST(ZOpenSSLStreamTest, AcceptedCertificatePassesOnlyItself) {
  Fixture f;
  SystemAnchors anchors({});
  X509Ptr other = f.ca.issue(serverSpec("server.example", {"server.example"}));
  auto sha256 = [](X509* certificate) {
    ZSmartPtr<ZOpenSSLCertificate> wrapped;
    ZOpenSSLCertificate::certificateWithX509(wrapped, certificate);
    ZSmartPtr<ZData> digest;
    wrapped->sha256Fingerprint(digest);
    return digest;
  };
  struct Case {
    const char* name;
    const char* host;
    ZSmartPtr<ZData> accepted;
    int32_t expected;
  } cases[] = {
      {"unknown issuer, accepted", "server.example", sha256(f.leaf.get()), 0},
      {"other name, accepted", "elsewhere.example", sha256(f.leaf.get()), 0},
      {"another certificate accepted", "server.example", sha256(other.get()), -1},
      {"nothing accepted", "server.example", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(f.chain, f.key);
    std::string received;
    server.run([&](SSL* ssl) {
      if (ssl) received = readAll(ssl, 2);
    });
    {
      Client client(server, c.host, 0);
      ASSERT_TRUE(client.tls);
      client.tls->setAcceptedCertificate(c.accepted);
      EXPECT_EQ(client.tls->handshake(), c.expected);
      EXPECT_EQ(client.output->write("ok", 2), c.expected);
    }
    server.join();
    EXPECT_EQ(received, c.expected == 0 ? "ok" : "");
  }
}

TEST(ZOpenSSLStreamTest, AnonymousServerPassesWithTheAnonymousFlag) {
  RawServer server("", "");
  server.run([](SSL* ssl) {
    if (ssl) SSL_write(ssl, "anon", 4);
  });
  ZLogCapture log;
  Client client(server, "vnc.example", 0x01);
  EXPECT_EQ(client.tls->handshake(), 0);
  EXPECT_TRUE(log.contains("allowing no ssl certificate"));
  EXPECT_EQ(client.readExactly(4), "anon");
  ZSmartPtr<ZSSLCertificate> peer;
  client.tls->peerCertificate(peer);
  EXPECT_FALSE(peer);
}

// The name indication carries host names only: an address literal, also
// in the brackets of a URL, is left out (and no name at all for none).
TEST(ZOpenSSLStreamTest, NameIndicationCarriesNamesNotAddresses) {
  Fixture f;
  const struct {
    const char* host;
    const char* sent;
  } cases[] = {
      {"server.example", "server.example"},
      {"127.0.0.1", "none"},
      {"::1", "none"},
      {"[::1]", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RawServer server(f.chain, f.key);
    std::string sent = "unset";
    server.run([&](SSL* ssl) {
      if (!ssl) return;
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      sent = name ? name : "none";
    });
    Client client(server, c.host, 0x10);
    ASSERT_TRUE(client.tls);
    ASSERT_EQ(client.tls->handshake(), 0);
    server.join();
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(ZOpenSSLStreamTest, CloseNotifyEndsTheStream) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL* ssl) {
    if (!ssl) return;
    SSL_write(ssl, "bye", 3);
    SSL_shutdown(ssl);
  });
  Client client(server, "server.example", 0x10);
  EXPECT_EQ(client.readExactly(3), "bye");
  server.join();
  char buffer[8];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(client.input->waitForDataWithTimeout(5), 0);
    uint64_t count = 99;
    EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -103);
    EXPECT_EQ(count, 0u);
  }
}

TEST(ZOpenSSLStreamTest, ConnectionCutShortIsAFailureNotAnEnd) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    SSL_write(ssl, "partial", 7);
    server.closeConnection();
  });
  Client client(server, "server.example", 0x10);
  ZLogCapture log;
  char buffer[32];
  uint64_t count = 0;
  // A full read does not mistake the cut for the end of the data: the
  // connection counts as reset.
  EXPECT_EQ(client.input->readFully(buffer, sizeof buffer, &count), -106);
  EXPECT_EQ(std::string(buffer, count), "partial");
  EXPECT_TRUE(log.contains("SSL syscall error"));
  EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -106);
  // The session keeps the failure: a write gets it too.
  EXPECT_EQ(client.output->write("x", 1), -106);
  ZSmartPtr<ZMutableData> rest;
  client.input->readToEnd(rest);
  EXPECT_FALSE(rest);
}

// An inner stream may answer a read with nothing to give as a success
// without a byte: that is no end of the connection.
TEST(ZOpenSSLStreamTest, InnerReadOfNothingClaimingSuccessIsNoEnd) {
  class Quiet : public FdInputStream {
   public:
    explicit Quiet(FdSource* source) : FdInputStream(source) {}
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      ZResult result = FdInputStream::read(buffer, length, bytesRead);
      return result == kZResultSocketEmpty ? ZResult(kZResultOK) : result;
    }
  };
  Fixture f;
  std::atomic<bool> release{false};
  RawServer server(f.chain, f.key);
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    while (!release) std::this_thread::yield();
    SSL_write(ssl, "hi", 2);
  });
  StreamPair pair(server.takeClientFd());
  ZSmartPtr<Quiet> quiet = new Quiet(pair.source);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_EQ(tls->startClient(quiet, pair.output, str("server.example"), 0x10), 0);
  ASSERT_EQ(tls->handshake(), 0);
  ZSmartPtr<ZSSLInputStream> input;
  tls->inputStream(input);
  char buffer[2];
  uint64_t count = 0;
  // Session tickets may come first; they hold no data either.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(input->read(buffer, sizeof buffer, &count), -102);
  release = true;
  EXPECT_EQ(input->readFully(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "hi");
  server.join();
  ignoreResult(input->cancel(), "only the cancellation matters here");
}

// A failure of the inner read itself is the read's answer, not a reset.
TEST(ZOpenSSLStreamTest, InnerReadFailureIsTheReadsAnswer) {
  Fixture f;
  HeldServer held(f);
  Client client(held.server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  ignoreResult(client.pair.input->cancel(), "only the cancellation matters here");
  EXPECT_EQ(client.input->waitForDataWithTimeout(1), kZResultCancelled);
  char buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), kZResultCancelled);
}

// A record the inner writer fails to send fails the write it belongs to.
TEST(ZOpenSSLStreamTest, AsyncWriteToAPeerGoneFailsItsCompletion) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL*) {});
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  server.join();
  server.closeConnection();
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "lost", 4, completions->completion()), 0);
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_LT(completions->calls()[0].result, 0);
  EXPECT_EQ(completions->calls()[0].sender, static_cast<ZObject*>(client.pair.output.get()));
}

// One write larger than the slices it goes out in arrives whole and counts
// its bytes once.
TEST(ZOpenSSLStreamTest, LargeBlockingWriteArrivesWholeAndCountsOnce) {
  Fixture f;
  const size_t total = 200000 + 7;
  std::string sent(total, '\0');
  for (size_t i = 0; i < total; ++i) sent[i] = static_cast<char>((i * 131) >> 3);
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (ssl) received = readAll(ssl, total);
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.output->write(sent.data(), sent.size()), 0);
  server.join();
  EXPECT_TRUE(received == sent) << received.size() << " of " << total << " bytes came";
  EXPECT_EQ(client.output->bytesWritten(), total);
}

// The wait leaves a cut connection to the read, which tells it from a
// close notification: the wait is no place to answer an end.
TEST(ZOpenSSLStreamTest, WaitThatMeetsACutLeavesItToTheRead) {
  Fixture f;
  RawServer server(f.chain, f.key);
  // Nothing follows a TLS 1.2 handshake (no session tickets), so the wait
  // meets the cut itself.
  SSL_CTX_set_max_proto_version(server.context(), TLS1_2_VERSION);
  server.run([&](SSL* ssl) {
    if (ssl) server.closeConnection();
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  server.join();
  EXPECT_EQ(client.input->waitForDataWithTimeout(5), 0);
  char buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(client.input->read(buffer, sizeof buffer, &count), -106);
}

// A failure the wait ran into fails a write that comes before the read.
TEST(ZOpenSSLStreamTest, FailureMetInTheWaitFailsAWriteBeforeTheRead) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    const std::string forged = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x');
    (void)!::write(server.fd(), forged.data(), forged.size());
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  server.join();
  ASSERT_EQ(client.input->waitForDataWithTimeout(5), 0);
  EXPECT_EQ(client.output->write("x", 1), kZResultFail);
  EXPECT_EQ(client.tls->handshake(), kZResultFail);
}

// An asynchronous write whose record the inner writer did not take answers
// -101 and leaves the session usable: the same write again goes out.
TEST(ZOpenSSLStreamTest, AsyncWriteTheInnerWriterRefusedAnswersTryAgain) {
  Fixture f;
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (ssl) received = readAll(ssl, 5);
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  client.pair.asyncOutput()->refuseNextWrites(1);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "hello", 5, completions->completion()), 0);
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, kZResultSocketInProgress);
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "hello", 5, completions->completion()), 0);
  ASSERT_TRUE(completions->waitFor(2));
  EXPECT_EQ(completions->calls()[1].result, 0);
  server.join();
  EXPECT_EQ(received, "hello");
}

TEST(ZOpenSSLStreamTest, HandshakeFailsWhenTheInnerReadTimesOut) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamPair pair(fds[0]);
  pair.input->setTimeout(0.2);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_EQ(tls->startClient(pair.input, pair.output, str("silent.example"), 0), 0);
  ZLogCapture log;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tls->handshake(), -12000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(logHas(log, "errno "));
  // Not tried again from OpenSSL's broken state.
  EXPECT_EQ(tls->handshake(), -12000);
  close(fds[1]);
}

TEST(ZOpenSSLStreamTest, ProtocolErrorInTheHandshakeIsLogged) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamPair pair(fds[0]);
  std::thread peer([fd = fds[1]] {
    char buffer[4096];
    (void)!read(fd, buffer, sizeof buffer);
    const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)!write(fd, junk, sizeof junk - 1);
  });
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_EQ(tls->startClient(pair.input, pair.output, str("web.example"), 0), 0);
  ZLogCapture log;
  EXPECT_EQ(tls->handshake(), -12000);
  EXPECT_TRUE(logHas(log, "ssl err ["));
  peer.join();
  close(fds[1]);
}

// Whatever a peer answers the hello with other than a handshake, the
// failure is the session's for good: later calls answer it at once, the
// asynchronous ones too, without asking OpenSSL again.
TEST(ZOpenSSLStreamTest, HandshakeFailureStaysTheAnswerOfEveryCall) {
  const struct {
    const char* name;
    std::string answer;  // empty: the connection is cut
  } cases[] = {
      {"not TLS", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"fatal alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
      {"close notification", std::string("\x15\x03\x03\x00\x02\x01\x00", 7)},
      {"cut", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    StreamPair pair(fds[0]);
    std::thread peer([&, fd = fds[1]] {
      char buffer[4096];
      (void)!read(fd, buffer, sizeof buffer);
      if (c.answer.empty())
        shutdown(fd, SHUT_RDWR);
      else
        (void)!write(fd, c.answer.data(), c.answer.size());
    });
    ZSmartPtr<ZSSLStream> tls;
    ZSSLStream::create(tls);
    ASSERT_EQ(tls->startClient(pair.input, pair.output, str("web.example"), 0x10), 0);
    EXPECT_EQ(tls->handshake(), -12000);
    peer.join();
    ZLogCapture log;
    EXPECT_EQ(tls->handshake(), -12000);
    ZSmartPtr<ZSSLInputStream> input;
    ZSmartPtr<ZSSLOutputStream> output;
    tls->inputStream(input);
    tls->outputStream(output);
    char buffer[8];
    uint64_t count = 0;
    EXPECT_EQ(input->read(buffer, sizeof buffer, &count), -12000);
    EXPECT_EQ(output->write("x", 1), -12000);
    LoopThread loop;
    ZSmartPtr<Completions> completions = new Completions;
    auto* async = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output.get()));
    EXPECT_EQ(async->writeAsync(loop.loop(), "x", 1, completions->completion()), 0);
    ASSERT_TRUE(completions->waitFor(1));
    EXPECT_EQ(completions->calls()[0].result, -12000);
    EXPECT_FALSE(logHas(log, "ssl err ["));
    EXPECT_FALSE(logHas(log, "errno "));
    close(fds[1]);
  }
}

// An inner writer that takes nothing for now makes the handshake answer
// -101; the next call offers the same record again.
TEST(ZOpenSSLStreamTest, HandshakeRecordTheBlockingWriterRefusedIsOfferedAgain) {
  class Refusing : public FdBlockingOutputStream {
   public:
    explicit Refusing(FdSource* source) : FdBlockingOutputStream(source) {}
    ZResult write(const void* bytes, uint64_t length) override {
      if (refusals > 0) {
        --refusals;
        return kZResultSocketInProgress;
      }
      return FdBlockingOutputStream::write(bytes, length);
    }
    int refusals = 1;
  };
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL* ssl) {
    if (ssl) SSL_write(ssl, "ok", 2);
  });
  StreamPair pair(server.takeClientFd(), false);
  ZSmartPtr<Refusing> output = new Refusing(pair.source);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  ASSERT_EQ(tls->startClient(pair.input, output, str("server.example"), 0x10), 0);
  EXPECT_EQ(tls->handshake(), kZResultSocketInProgress);
  EXPECT_EQ(output->bytesWritten(), 0u);
  EXPECT_EQ(tls->handshake(), 0);
  ZSmartPtr<ZSSLInputStream> input;
  tls->inputStream(input);
  char buffer[2];
  uint64_t count = 0;
  EXPECT_EQ(input->readFully(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "ok");
  server.join();
}

TEST(ZOpenSSLStreamTest, AsyncHandshakeWithoutALoopFailsAtOnce) {
  Fixture f;
  RawServer server(f.chain, f.key);
  Client client(server, "server.example", 0x10);
  ZSmartPtr<Completions> completions = new Completions;
  client.tls->handshakeAsync(nullptr, completions->completion());
  ASSERT_EQ(completions->calls().size(), 1u);
  EXPECT_EQ(completions->calls()[0].result, -1);
  EXPECT_EQ(completions->calls()[0].sender, nullptr);
}

TEST(ZOpenSSLStreamTest, AsyncHandshakeAfterABlockingOneSucceedsOnTheLoop) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL*) {});
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  client.tls->handshakeAsync(loop.loop(), completions->completion());
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, 0);
  EXPECT_EQ(completions->calls()[0].thread, loop.id());
  server.join();
}

TEST(ZOpenSSLStreamTest, AsynchronousHandshakeWriteAndRead) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    received = readAll(ssl, 5);
    SSL_write(ssl, "world", 5);
  });
  Client client(server, "server.example", 0);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  client.tls->handshakeAsync(loop.loop(), completions->completion());
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, 0);
  EXPECT_EQ(completions->calls()[0].sender, nullptr);
  EXPECT_EQ(completions->calls()[0].thread, loop.id());

  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "hello", 5, completions->completion()), 0);
  ASSERT_TRUE(completions->waitFor(2));
  EXPECT_EQ(completions->calls()[1].result, 0);
  EXPECT_EQ(completions->calls()[1].thread, loop.id());

  ZSmartPtr<ZInputStreamAsyncReader> reader = new ZInputStreamAsyncReader;
  char buffer[5];
  reader->readFullyAsync(client.input, loop.loop(), buffer, sizeof buffer,
                         newSelector(completions.get(), &Completions::readDone));
  ASSERT_TRUE(completions->waitFor(3));
  EXPECT_EQ(completions->calls()[2].result, 0);
  EXPECT_EQ(std::string(buffer, 5), "world");
  reader->stop();
  server.join();
  EXPECT_EQ(received, "hello");
}

TEST(ZOpenSSLStreamTest, AsyncWriteBeforeTheHandshakeIsHeldUntilItSucceeds) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (ssl) received = readAll(ssl, 11);
  });
  Client client(server, "server.example", 0);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  ZLogCapture log;
  std::string bytes = "held bytes!";
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), bytes.data(), bytes.size(),
                                       completions->completion()),
            0);
  // The bytes were copied.
  bytes.assign(bytes.size(), 'x');
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, 0);
  server.join();
  EXPECT_EQ(received, "held bytes!");
  EXPECT_TRUE(log.contains("didHandshake, result 0"));
}

TEST(ZOpenSSLStreamTest, AsyncWritesIssuedDuringTheHandshakeAllGoOutInOrder) {
  Fixture f;
  SystemAnchors anchors({f.ca.root.get()});
  RawServer server(f.chain, f.key);
  std::string received;
  server.run([&](SSL* ssl) {
    if (ssl) received = readAll(ssl, 15);
  });
  Client client(server, "server.example", 0);
  LoopThread loop;
  ZSmartPtr<Completions> first = new Completions;
  ZSmartPtr<Completions> second = new Completions;
  // A second write before the handshake ended must neither replace the
  // first one's bytes nor leave its completion uncalled.
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "first ", 6, first->completion()), 0);
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "", 0, nullptr), 0);
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "and second", 9, second->completion()), 0);
  ASSERT_TRUE(first->waitFor(1));
  ASSERT_TRUE(second->waitFor(1));
  EXPECT_EQ(first->calls()[0].result, 0);
  EXPECT_EQ(second->calls()[0].result, 0);
  server.join();
  EXPECT_EQ(received, "first and secon");
  EXPECT_EQ(first->calls().size(), 1u);
  EXPECT_EQ(second->calls().size(), 1u);
}

TEST(ZOpenSSLStreamTest, AsyncWriteWithFailedHandshakeNeverSendsItsBytes) {
  Fixture f;
  SystemAnchors anchors({});
  RawServer server(f.chain, f.key);
  std::string received = "unset";
  std::mutex mutex;
  std::condition_variable changed;
  int accepted = -1;  // unknown, then 0 or 1
  server.run([&](SSL* ssl) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      accepted = ssl ? 1 : 0;
      changed.notify_all();
    }
    if (ssl) received = readAll(ssl, 1);
  });
  {
    Client client(server, "server.example", 0);
    LoopThread loop;
    ZSmartPtr<Completions> completions = new Completions;
    EXPECT_EQ(client.async()->writeAsync(loop.loop(), "secret", 6, completions->completion()), 0);
    ASSERT_TRUE(completions->waitFor(1));
    EXPECT_EQ(completions->calls()[0].result, -1);
    EXPECT_EQ(completions->calls()[0].sender, static_cast<ZObject*>(client.output.get()));
    // The client's last handshake record may still wait on the loop when
    // the completion runs; the connection stays open until the server has
    // it, so that the server ends its handshake and then sees that nothing
    // follows.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return accepted >= 0; }));
    EXPECT_EQ(accepted, 1);
  }
  server.join();
  EXPECT_EQ(received, "");
}

TEST(ZOpenSSLStreamTest, AsyncHandshakeFailureGivesMinusOne) {
  Fixture f;
  RawServer server(f.chain, f.key);
  int serverFd = server.fd();
  Client client(server, "server.example", 0x10);
  std::thread peer([serverFd] {
    char buffer[4096];
    (void)!read(serverFd, buffer, sizeof buffer);
    shutdown(serverFd, SHUT_RDWR);
  });
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  ZLogCapture log;
  client.tls->handshakeAsync(loop.loop(), completions->completion());
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, -1);
  EXPECT_TRUE(logHas(log, "SSL connect error: "));
  peer.join();
  // The failure stays: later writes get it at once.
  ZLogCapture later;
  EXPECT_EQ(client.async()->writeAsync(loop.loop(), "x", 1, completions->completion()), 0);
  ASSERT_TRUE(completions->waitFor(2));
  EXPECT_EQ(completions->calls()[1].result, -12000);
  EXPECT_FALSE(logHas(later, "SSL connect error: "));
  EXPECT_EQ(client.tls->handshake(), -12000);
}

// An inner writer whose asynchronous writes from the given one on fail: the
// failure reaches the completion on a later pass of the loop, as a socket
// stream's would.
class FailingFromOutput : public FdOutputStream {
 public:
  FailingFromOutput(FdSource* source, int firstFailing)
      : FdOutputStream(source), m_firstFailing(firstFailing) {}
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     Completion* completion) override {
    ZSmartPtr<Completion> held(completion);
    if (++m_writes < m_firstFailing)
      return FdOutputStream::writeAsync(runLoop, bytes, length, held);
    if (held) {
      ZSmartPtr<ZSelector> failed;
      held->bind(failed, static_cast<ZObject*>(this), ZResult(kZResultSocketBrokenPipe));
      runLoop->performSelector(failed, false);
    }
    return kZResultOK;
  }

 private:
  int m_writes = 0;
  const int m_firstFailing;
};

// A handshake record the inner writer fails ends the session with that
// code, whether it fails while the handshake waits (the hello) or after
// the handshake has completed with its last records still on their way.
TEST(ZOpenSSLStreamTest, FailedHandshakeRecordIsTheAnswerOfLaterCalls) {
  struct Case {
    int firstFailing;
    int32_t completion;
  } cases[] = {{1, kZResultSocketBrokenPipe}, {2, kZResultOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstFailing);
    Fixture f;
    RawServer server(f.chain, f.key);
    server.run([](SSL*) {});
    StreamPair pair(server.takeClientFd());
    pair.output = new FailingFromOutput(pair.source, c.firstFailing);
    ZSmartPtr<ZSSLStream> tls;
    ZSSLStream::create(tls);
    ASSERT_EQ(tls->startClient(pair.input, pair.output, str("server.example"), 0x10), 0);
    LoopThread loop;
    ZSmartPtr<Completions> completions = new Completions;
    ZLogCapture log;
    tls->handshakeAsync(loop.loop(), completions->completion());
    ASSERT_TRUE(completions->waitFor(1));
    EXPECT_EQ(completions->calls()[0].result, c.completion);
    // Queued after the failed write's answer, so it runs after it.
    ZSmartPtr<ZSelector> marker;
    bindSelector(marker, completions.get(), &Completions::done, static_cast<ZObject*>(nullptr),
                 ZResult(42));
    loop.loop()->performSelector(marker, false);
    ASSERT_TRUE(completions->waitFor(2));
    EXPECT_TRUE(log.contains("write fail"));
    EXPECT_EQ(tls->handshake(), kZResultSocketBrokenPipe);
    ZSmartPtr<ZSSLOutputStream> output;
    tls->outputStream(output);
    EXPECT_EQ(output->write("x", 1), kZResultSocketBrokenPipe);
    // The server's handshake ends with the connection.
    ignoreResult(output->cancel(), "only the cancellation matters here");
  }
}

TEST(ZOpenSSLStreamTest, InnerStreamWithoutAsyncWritesFallsBackToBlocking) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL*) {});
  Client client(server, "server.example", 0x10, false);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  ZLogCapture log;
  client.tls->handshakeAsync(loop.loop(), completions->completion());
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, 0);
  EXPECT_TRUE(log.contains("write react on read"));
}

TEST(ZOpenSSLStreamTest, RecordTheInnerWriterRefusedIsOfferedAgain) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL* ssl) {
    if (ssl) SSL_write(ssl, "ok", 2);
  });
  Client client(server, "server.example", 0x10);
  client.pair.asyncOutput()->refuseNextWrites(3);
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  client.tls->handshakeAsync(loop.loop(), completions->completion());
  ASSERT_TRUE(completions->waitFor(1));
  EXPECT_EQ(completions->calls()[0].result, 0);
  EXPECT_EQ(client.readExactly(2), "ok");
}

// A client's asynchronous handshake towards a peer that reads the hello
// and answers nothing (peer: the test's end of the socket pair).
struct SilentHandshake {
  int fds[2] = {-1, -1};
  std::unique_ptr<StreamPair> pair;
  ZSmartPtr<ZSSLStream> tls;
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;

  ~SilentHandshake() {
    if (fds[1] >= 0) close(fds[1]);
  }
  int peer() const { return fds[1]; }
  // Starts the handshake; true once its hello (a handshake record) arrived,
  // when it waits for the answer.
  bool start() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pair = std::make_unique<StreamPair>(fds[0]);
    ZSSLStream::create(tls);
    if (tls->startClient(pair->input, pair->output, str("silent.example"), 0x10) != 0) return false;
    tls->handshakeAsync(loop.loop(), completions->completion());
    char hello[5];
    return recv(fds[1], hello, sizeof hello, MSG_WAITALL) == 5 && hello[0] == 0x16;
  }
};

TEST(ZOpenSSLStreamTest, CancelledHandshakeCallsNoCompletion) {
  SilentHandshake h;
  ASSERT_TRUE(h.start());
  h.tls->cancelHandshake();
  // Nor does cancelling the plaintext stream afterwards end it again.
  ZSmartPtr<ZSSLInputStream> plain;
  h.tls->inputStream(plain);
  ignoreResult(plain->cancel(), "only the cancellation matters here");
  // Answer it now: nothing may react any more.
  (void)!write(h.peer(), "\x15\x03\x03\x00\x02\x02\x28", 7);
  // A marker queued after the cancel runs after anything the cancel left.
  ZSmartPtr<ZSelector> marker;
  bindSelector(marker, h.completions.get(), &Completions::done, static_cast<ZObject*>(nullptr),
               ZResult(42));
  h.loop.loop()->performSelector(marker, false);
  ASSERT_TRUE(h.completions->waitFor(1));
  EXPECT_EQ(h.completions->calls()[0].result, 42);
  EXPECT_EQ(h.completions->calls().size(), 1u);
  EXPECT_EQ(h.loop.loop()->sourceCount(), 0u);
}

// The owner cancels a plaintext stream while the asynchronous handshake
// waits for the server: the cancelled socket would never wake the wait, so
// the handshake ends with -3 at once and lets go of the loop.
TEST(ZOpenSSLStreamTest, CancellingAStreamEndsAPendingAsyncHandshake) {
  for (bool input : {true, false}) {
    SCOPED_TRACE(input ? "input cancelled" : "output cancelled");
    SilentHandshake h;
    ASSERT_TRUE(h.start());
    if (input) {
      ZSmartPtr<ZSSLInputStream> plain;
      h.tls->inputStream(plain);
      ignoreResult(plain->cancel(), "only the cancellation matters here");
    } else {
      ZSmartPtr<ZSSLOutputStream> plain;
      h.tls->outputStream(plain);
      ignoreResult(plain->cancel(), "only the cancellation matters here");
    }
    ASSERT_TRUE(h.completions->waitFor(1, 5));
    EXPECT_EQ(h.completions->calls()[0].result, kZResultCancelled);
    EXPECT_EQ(h.completions->calls()[0].thread, h.loop.id());
    EXPECT_EQ(h.loop.loop()->sourceCount(), 0u);
    EXPECT_EQ(h.tls->handshake(), kZResultCancelled);
  }
}

// The owner cancels a plaintext stream while a reader's first read runs
// the blocking handshake towards a peer that answers nothing: the cancel
// ends the handshake at once instead of waiting for its read's time-out.
TEST(ZOpenSSLStreamTest, CancellingAStreamEndsABlockingHandshake) {
  for (bool input : {true, false}) {
    SCOPED_TRACE(input ? "input cancelled" : "output cancelled");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    StreamPair pair(fds[0]);
    pair.input->setTimeout(3600);
    ZSmartPtr<ZSSLStream> tls;
    ZSSLStream::create(tls);
    ASSERT_EQ(tls->startClient(pair.input, pair.output, str("silent.example"), 0x10), 0);
    ZSmartPtr<ZSSLInputStream> plainInput;
    ZSmartPtr<ZSSLOutputStream> plainOutput;
    tls->inputStream(plainInput);
    tls->outputStream(plainOutput);
    std::atomic<int32_t> read{1};
    std::thread reader([&] {
      char buffer[4];
      uint64_t count = 0;
      read = plainInput->read(buffer, sizeof buffer, &count);
    });
    // Once the hello is out, the handshake waits for the answer.
    char hello[5];
    EXPECT_EQ(recv(fds[1], hello, sizeof hello, MSG_WAITALL), 5);
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
      if (input)
        ignoreResult(plainInput->cancel(), "only the cancellation matters here");
      else
        ignoreResult(plainOutput->cancel(), "only the cancellation matters here");
      cancelled = true;
    });
    const bool ended = wztest::waitUntil([&] { return cancelled && read != 1; });
    // Lets a handshake that still waits end, so that the threads do.
    close(fds[1]);
    canceller.join();
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(read, kZResultCancelled);
  }
}

TEST(ZOpenSSLStreamTest, CancelDuringABlockingWriteAnswersCancelled) {
  Fixture f;
  HeldServer held(f);
  Client client(held.server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  // Far more than the descriptor pair buffers while the server reads nothing.
  std::string big(32 << 20, 'z');
  std::atomic<int32_t> result{1};
  std::thread writer([&] { result = client.output->write(big.data(), big.size()); });
  while (client.pair.output->bytesWritten() == 0) std::this_thread::yield();
  ignoreResult(client.output->cancel(), "only the cancellation matters here");
  writer.join();
  EXPECT_EQ(result, -3);
  EXPECT_EQ(client.output->write("x", 1), -3);
}

TEST(ZOpenSSLStreamTest, CancelledStreamAnswersCancelledOverTheSessionFailure) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL*) {});
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), kZResultOK);
  server.join();
  // The peer is gone: the next write breaks the pipe, and the failure
  // sticks to the session, as when a cancel closes the inner streams
  // under a write.
  server.closeConnection();
  EXPECT_EQ(client.output->write("lost", 4), kZResultFail);
  EXPECT_EQ(client.tls->handshake(), kZResultSocketBrokenPipe);
  ignoreResult(client.output->cancel(), "only the cancellation matters here");
  EXPECT_EQ(client.output->write("x", 1), kZResultCancelled);
  EXPECT_EQ(client.output->write("", 0), kZResultCancelled);
}

TEST(ZOpenSSLStreamTest, ReaderAndWriterThreadsShareTheSession) {
  Fixture f;
  RawServer server(f.chain, f.key);
  const size_t total = 4 << 20;
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    char buffer[16384];
    size_t echoed = 0;
    while (echoed < total) {
      int r = SSL_read(ssl, buffer, sizeof buffer);
      if (r <= 0) break;
      if (SSL_write(ssl, buffer, r) != r) break;
      echoed += static_cast<size_t>(r);
    }
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  std::string sent(total, '\0');
  for (size_t i = 0; i < total; ++i) sent[i] = static_cast<char>((i * 131) >> 3);
  std::thread writer([&] {
    for (size_t offset = 0; offset < total; offset += 50000)
      ASSERT_EQ(client.output->write(sent.data() + offset, std::min<size_t>(50000, total - offset)),
                0);
  });
  std::string back = client.readExactly(total);
  writer.join();
  EXPECT_TRUE(back == sent);
}

// A TLS 1.3 server that keeps asking for key updates while a reader thread
// answers them and asynchronous writes go on: each answer must reach the
// server before the records made under the new key.
TEST(ZOpenSSLStreamTest, AsyncWritesWithAReaderSurviveKeyUpdates) {
  Fixture f;
  const size_t total = 4 << 20;
  // Before the server: its thread reads it until the server is joined.
  std::atomic<bool> stop{false};
  RawServer server(f.chain, f.key);
  server.run([&](SSL* ssl) {
    if (!ssl) return;
    const int fd = SSL_get_fd(ssl);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string out;
    int reads = 0;
    bool wantUpdate = false, ended = false;
    while (!stop && !ended) {
      char buffer[16384];
      int r;
      while ((r = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(r));
        if (++reads % 3 == 0) wantUpdate = true;
      }
      int error = SSL_get_error(ssl, r);
      ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
      while (!ended && !out.empty()) {
        r = SSL_write(ssl, out.data(), static_cast<int>(std::min<size_t>(out.size(), 16384)));
        if (r <= 0) {
          error = SSL_get_error(ssl, r);
          ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
          break;
        }
        out.erase(0, static_cast<size_t>(r));
      }
      // Only between writes: OpenSSL refuses it while one is pending.
      if (wantUpdate && out.empty()) {
        SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
        wantUpdate = false;
      }
      pollfd p = {fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      poll(&p, 1, 20);
    }
    ERR_clear_error();
  });
  Client client(server, "server.example", 0x10);
  ASSERT_EQ(client.tls->handshake(), 0);
  client.pair.input->setTimeout(20);
  std::string sent(total, '\0');
  for (size_t i = 0; i < total; ++i) sent[i] = static_cast<char>((i * 131) >> 3);
  std::string back;
  std::thread reader([&] { back = client.readExactly(total); });
  LoopThread loop;
  ZSmartPtr<Completions> completions = new Completions;
  size_t writes = 0;
  ZResult written = kZResultOK;
  for (size_t offset = 0; offset < total && written.succeeded(); offset += 30000, ++writes) {
    written = client.async()->writeAsync(loop.loop(), sent.data() + offset,
                                         std::min<size_t>(30000, total - offset),
                                         completions->completion());
    // At most eight writes in flight.
    if (writes >= 8 && !completions->waitFor(writes - 7)) written = kZResultTimeout;
  }
  reader.join();
  EXPECT_EQ(written, kZResultOK);
  EXPECT_TRUE(completions->waitFor(writes));
  EXPECT_TRUE(back == sent) << back.size() << " of " << total << " bytes came back";
  for (const auto& call : completions->calls()) EXPECT_EQ(call.result, kZResultOK);
  stop = true;
  ignoreResult(client.input->cancel(), "only the cancellation matters here");
  server.join();
}

TEST(ZOpenSSLStreamTest, PeerCertificateOutlivesTheStream) {
  Fixture f;
  RawServer server(f.chain, f.key);
  server.run([](SSL*) {});
  ZSmartPtr<ZSSLCertificate> peer;
  {
    Client client(server, "server.example", 0x10);
    ASSERT_EQ(client.tls->handshake(), 0);
    client.tls->peerCertificate(peer);
  }
  server.join();
  ASSERT_TRUE(peer);
  ZSmartPtr<ZString> issuer;
  peer->issuerCommonName(issuer);
  EXPECT_STREQ(issuer->UTF8String(), "Wendrow Test Root Intermediate");
}

// What comes while an asynchronous read waits: a record without data leaves
// it waiting for the data after it; what ends the connection gets one
// completion, a failure unless it was a close notification.
TEST(ZOpenSSLStreamTest, AsyncReadGetsOneAnswerForWhatEndsTheConnection) {
  Fixture f;
  struct Case {
    const char* name;
    std::string bytes;  // raw, after the handshake; empty: the connection is cut
    bool closeNotify;
    int32_t expected;    // 1: any failure other than the end; 0: "cd" comes
    int keyUpdate = -1;  // a key update of this kind, then "cd"
  };
  const Case cases[] = {
      {"key update", "", false, 0, SSL_KEY_UPDATE_NOT_REQUESTED},
      {"key update asked back", "", false, 0, SSL_KEY_UPDATE_REQUESTED},
      {"close notification", "", true, -103},
      {"cut", "", false, -106},
      {"record failing its check", std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'),
       false, 1},
      {"fatal alert in the clear", std::string("\x15\x03\x03\x00\x02\x02\x28", 7), false, 1},
      {"not TLS", "HTTP/1.1 400 Bad Request\r\n\r\n", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(f.chain, f.key);
    std::string received;
    std::promise<void> reading;
    std::promise<void> finished;
    server.run([&](SSL* ssl) {
      if (!ssl) return;
      SSL_write(ssl, "ab", 2);
      reading.get_future().wait();
      if (c.keyUpdate >= 0) {
        SSL_key_update(ssl, c.keyUpdate);
        SSL_do_handshake(ssl);
        SSL_write(ssl, "cd", 2);
        // Its keys follow the client's answer.
        received = readAll(ssl, 4);
      } else if (c.closeNotify) {
        SSL_shutdown(ssl);
      } else if (c.bytes.empty()) {
        server.closeConnection();
      } else {
        (void)!::write(server.fd(), c.bytes.data(), c.bytes.size());
      }
      // Held open: what ends the read is what came, not a cut after it.
      finished.get_future().wait();
    });
    Client client(server, "server.example", 0x10);
    ASSERT_EQ(client.tls->handshake(), 0);
    LoopThread loop;
    ZSmartPtr<Completions> completions = new Completions;
    ZSmartPtr<ZInputStreamAsyncReader> reader = new ZInputStreamAsyncReader;
    char buffer[8];
    uint64_t count = 0;
    reader->readAsync(client.input, loop.loop(), buffer, 2, &count,
                      newSelector(completions.get(), &Completions::readDone));
    ASSERT_TRUE(completions->waitFor(1));
    EXPECT_EQ(completions->calls()[0].result, 0);
    EXPECT_EQ(std::string(buffer, count), "ab");
    reader->readAsync(client.input, loop.loop(), buffer, sizeof buffer, &count,
                      newSelector(completions.get(), &Completions::readDone));
    reading.set_value();
    ASSERT_TRUE(completions->waitFor(2));
    const int32_t result = completions->calls()[1].result;
    if (c.expected == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(std::string(buffer, count), "cd");
      EXPECT_EQ(client.output->write("ping", 4), 0);
      finished.set_value();
      server.join();
      EXPECT_EQ(received, "ping");
      reader->stop();
      EXPECT_EQ(completions->calls().size(), 2u);
      continue;
    }
    if (c.expected == 1) {
      EXPECT_LT(result, 0);
      EXPECT_NE(result, -103);
    } else {
      EXPECT_EQ(result, c.expected);
    }
    // A further read answers at once and alike.
    reader->readAsync(client.input, loop.loop(), buffer, sizeof buffer, &count,
                      newSelector(completions.get(), &Completions::readDone));
    ASSERT_TRUE(completions->waitFor(3));
    EXPECT_EQ(completions->calls()[2].result, result);
    reader->stop();
    EXPECT_EQ(completions->calls().size(), 3u);
    finished.set_value();
    ignoreResult(client.input->cancel(), "only the cancellation matters here");
    server.join();
  }
}

}  // namespace
