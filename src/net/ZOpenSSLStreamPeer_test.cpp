/*
 * Runs the TLS client against a real OpenSSL s_server process over loopback and checks both what
 * the client reports and what the server prints. Each case starts its own server, connects a fresh
 * client, performs the handshake and then exchanges short lines. Covered are certificate checks,
 * protocol versions, anonymous suites, the two ways a connection can end, and asynchronous use. In
 * the asynchronous tests a second thread runs the loop, and small recorder objects pass results
 * back to the test thread under a mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/SSLTestServer_test.h"
#include "net/SSLTestStreams_test.h"
#include "net/ZIOLoop.h"
#include "net/ZOpenSSLStream.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"

namespace {

using namespace ssltest;

// A null s gives a null string, which startClient takes as "no host name".
ZSmartPtr<ZString> str(const char* s) {
  ZSmartPtr<ZString> out;
  if (s) ZString::stringWithUTF8String(out, s);
  return out;
}

// One connected client. If startClient fails, input and output stay null, so a test has to check
// one of them, or the handshake's result, before it reads or writes.
struct TLSClient {
  StreamPair pair;
  ZSmartPtr<ZSSLStream> tls;
  ZSmartPtr<ZSSLInputStream> input;
  ZSmartPtr<ZSSLOutputStream> output;

  // The connection goes to the loopback port whatever host says. The host is only the name handed
  // to TLS, so names such as "other.test" need no lookup.
  TLSClient(uint16_t port, const char* host, uint32_t flags) : pair(wztest::connectToLoopback(port)) {
    ZSSLStream::create(tls);
    if (tls->startClient(pair.input, pair.output, str(host), flags) == 0) {
      tls->inputStream(input);
      tls->outputStream(output);
    }
    // Set on the raw stream beneath TLS, so that a silent server ends a blocked read instead of
    // hanging the test.
    pair.input->setTimeout(20);
  }
  // Cancels while the session and the socket pair still exist; the members are released only after
  // this body.
  ~TLSClient() {
    if (input) ignoreResult(input->cancel(), "only the cancellation matters here");
  }
  // Returns the n bytes asked for, or on failure just those that arrived before it. With n = 1 and
  // a connection that has ended, the result is "" and the reason is in *result.
  std::string readExactly(size_t n, ZResult* result = nullptr) {
    std::string out(n, '\0');
    uint64_t count = 0;
    ZResult r = input->readFully(out.data(), n, &count);
    if (result) *result = r;
    out.resize(r == 0 ? n : count);
    return out;
  }
};

TEST(ZOpenSSLStreamPeerTest, CertificateChecksAgainstOpenSSLServer) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  // Only the root of files.ca is listed. The chain issued by files.stranger is therefore complete
  // but leads to an authority that is not among the anchors.
  SystemAnchors anchors({files.ca.root.get()});
  CertSpec expiredSpec = serverSpec("old.test", {"old.test"});
  // Both offsets are negative: the validity began 30 days ago and ended one day ago (86400
  // seconds), so the date is the only thing wrong with this certificate.
  expiredSpec.notBefore = -30L * 86400;
  expiredSpec.notAfter = -86400;
  X509Ptr valid = files.ca.issue(serverSpec("server.test", {"server.test"}, {"127.0.0.1"}));
  X509Ptr expired = files.ca.issue(expiredSpec);
  X509Ptr self =
      makeCertificate(serverSpec("self.test", {"self.test"}), serverKey(), nullptr, nullptr);
  // Same host name as the valid certificate, so a refusal can come only from the issuer.
  X509Ptr foreign = files.stranger.issue(serverSpec("server.test", {"server.test"}));
  // Carries an address and no DNS name, which is why asking for "localhost" must fail even though
  // the server is reached over loopback.
  X509Ptr ipOnly = files.ca.issue(serverSpec("ip", {}, {"127.0.0.1"}));
  X509Ptr ipv6 = files.ca.issue(serverSpec("ip6", {}, {"::1"}));
  std::string selfFile = files.dir.write("self.pem", pemOf(self.get()));
  // Weak certificates under the trusted authority; s_server loads them
  // only at a lowered security level.
  KeyPtr weakKey = newRSAKey(1024);
  // Made directly and not through issue() so that it carries the 1024-bit key; the signer is still
  // the trusted intermediate.
  X509Ptr weak = makeCertificate(serverSpec("server.test", {"server.test"}), weakKey.get(),
                                 files.ca.intermediate.get(), files.ca.intermediateKey.get());
  CertSpec sha1Spec = serverSpec("server.test", {"server.test"});
  sha1Spec.digest = "SHA1";
  X509Ptr sha1 = files.ca.issue(sha1Spec);
  // Takes the options by value, so the caller's list is unchanged and the same base can serve a
  // normal and a lowered server.
  auto withLowered = [](std::vector<std::string> options) {
    options.insert(options.end(), {"-cipher", "DEFAULT:@SECLEVEL=0"});
    return options;
  };
  std::string weakFile = files.dir.write("weak.pem", pemOf(weak.get()));
  std::string weakKeyFile = files.dir.write("weakkey.pem", pemOf(weakKey.get()));
  // Spelled out by hand because this certificate needs its own key file and not files.key.
  std::vector<std::string> weakOptions = {"-cert", weakFile, "-cert_chain", files.mid,
                                          "-key", weakKeyFile};

  // expected is the result of handshake(): 0 when the peer is accepted, -1 when the certificate or
  // name is refused. The "valid chain, server at a lowered level" case is the control for the two
  // weak ones: it shows that the lowered server setting alone does not cause a refusal.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* host;
    uint32_t flags;
    int32_t expected;
  } cases[] = {
      {"valid chain", files.options(valid.get(), "valid.pem", files.mid), "server.test", 0, 0},
      {"host case", files.options(valid.get(), "valid.pem", files.mid), "SERVER.Test", 0, 0},
      {"wrong host", files.options(valid.get(), "valid.pem", files.mid), "other.test", 0, -1},
      {"parent of host", files.options(valid.get(), "valid.pem", files.mid), "a.server.test", 0,
       -1},
      {"expired", files.options(expired.get(), "expired.pem", files.mid), "old.test", 0, -1},
      {"self-signed", {"-cert", selfFile, "-key", files.key}, "self.test", 0, -1},
      {"unknown authority", files.options(foreign.get(), "foreign.pem", files.strangerMid),
       "server.test", 0, -1},
      {"ip address", files.options(ipOnly.get(), "ip.pem", files.mid), "127.0.0.1", 0, 0},
      {"other ip address", files.options(ipOnly.get(), "ip.pem", files.mid), "127.0.0.2", 0, -1},
      {"ip certificate, name asked", files.options(ipOnly.get(), "ip.pem", files.mid), "localhost",
       0, -1},
      {"ipv6 address", files.options(ipv6.get(), "ip6.pem", files.mid), "::1", 0, 0},
      // As URLs write the address: https://[::1]:port/.
      {"ipv6 address in brackets", files.options(ipv6.get(), "ip6.pem", files.mid), "[::1]", 0, 0},
      {"other ipv6 address in brackets", files.options(ipv6.get(), "ip6.pem", files.mid), "[::2]",
       0, -1},
      {"no check asked", {"-cert", selfFile, "-key", files.key}, "other.test", 0x10, 0},
      {"valid chain, server at a lowered level",
       withLowered(files.options(valid.get(), "valid.pem", files.mid)), "server.test", 0, 0},
      {"RSA-1024 server key", withLowered(weakOptions), "server.test", 0, -1},
      {"signed with SHA-1", withLowered(files.options(sha1.get(), "sha1.pem", files.mid)),
       "server.test", 0, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, c.options));
    TLSClient client(server.port(), c.host, c.flags);
    // output is set only when startClient returned 0, so this also checks the start.
    ASSERT_TRUE(client.output);
    EXPECT_EQ(client.tls->handshake(), c.expected);
    if (c.expected == 0) {
      // The server printing the line proves that the data went through the session, not just that
      // the handshake returned 0.
      EXPECT_EQ(client.output->write("checked\n", 8), 0);
      EXPECT_TRUE(server.process().waitForOutput("checked"));
    } else {
      // Nothing reaches a server that failed the check.
      EXPECT_EQ(client.output->write("leaked\n", 7), c.expected);
    }
  }
}

TEST(ZOpenSSLStreamPeerTest, TalksTLS12AndTLS13) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  struct Case {
    const char* version;
    // A prefix of the line s_server prints for the agreed suite. TLS 1.3 suite names start with
    // "TLS_", while the TLS 1.2 name shows an ECDHE exchange with an RSA certificate, so the line
    // also confirms the version.
    const char* cipherLine;
  } cases[] = {{"-tls1_3", "CIPHER is TLS_AES_"}, {"-tls1_2", "CIPHER is ECDHE-RSA-"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.version);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.validOptions({c.version})));
    TLSClient client(server.port(), "server.test", 0);
    ASSERT_EQ(client.tls->handshake(), 0);
    EXPECT_EQ(client.output->write("hello peer\n", 11), 0);
    ASSERT_TRUE(server.process().waitForOutput("hello peer"));
    EXPECT_TRUE(server.process().waitForOutput(c.cipherLine)) << server.process().output();
    // s_server sends what it gets on its standard input to the client. The 16 bytes read below are
    // the 15 characters and the newline.
    server.process().writeInput("from the server\n");
    EXPECT_EQ(client.readExactly(16), "from the server\n");
  }
}

// Anonymous suites authenticate nobody, so no anchors are set up and the server runs with -nocert.
// @SECLEVEL=0 is needed on the server because OpenSSL leaves these suites out at higher levels.
TEST(ZOpenSSLStreamPeerTest, AnonymousDiffieHellman) {
  REQUIRE_OPENSSL(openssl);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    uint32_t flags;
    // -12000 is expected where the two sides have no suite in common, as distinct from the -1 of a
    // refused certificate.
    int32_t expected;
  } cases[] = {
      {"anonymous", {"-nocert", "-cipher", "ADH:AECDH:@SECLEVEL=0"}, 0x01, 0},
      {"anonymous, TLS 1.2 only",
       {"-nocert", "-cipher", "ADH:AECDH:@SECLEVEL=0", "-tls1_2"},
       0x01 | 0x200 | 0x400,
       0},
      // Anonymous suites do not exist in TLS 1.3.
      {"TLS 1.3 only", {"-nocert", "-tls1_3"}, 0x01, -12000},
      // Without the flag the client offers no anonymous suite.
      {"not asked for", {"-nocert", "-cipher", "ADH:AECDH:@SECLEVEL=0"}, 0x10, -12000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, c.options));
    TLSClient client(server.port(), "vnc.test", c.flags);
    EXPECT_EQ(client.tls->handshake(), c.expected);
    // A failed handshake leaves no session to inspect or write through.
    if (c.expected != 0) continue;
    ZSmartPtr<ZSSLCertificate> peer;
    client.tls->peerCertificate(peer);
    // The server sent no certificate, so null is the right answer even after a successful
    // handshake.
    EXPECT_FALSE(peer);
    EXPECT_EQ(client.output->write("anonymous\n", 10), 0);
    EXPECT_TRUE(server.process().waitForOutput("anonymous"));
    // Matches both families, ADH- and AECDH-. A TLS 1.3 suite ("TLS_...") or an ECDHE one would
    // not match.
    EXPECT_TRUE(server.process().waitForOutput("CIPHER is A"));
  }
}

TEST(ZOpenSSLStreamPeerTest, CloseNotifyEndsTheStreamAndACutIsAFailure) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "close notify" : "cut");
    // The echo mode closes the session properly when asked to.
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.validOptions({"-rev"})));
    // No anchors are installed in this test, so flag 0x10 is used to go without the certificate
    // check.
    TLSClient client(server.port(), "server.test", 0x10);
    ASSERT_EQ(client.tls->handshake(), 0);
    EXPECT_EQ(client.output->write("last words\n", 11), 0);
    // Reading the whole reversed line first empties the stream, so the next read can meet nothing
    // but the end of the connection.
    EXPECT_EQ(client.readExactly(11), "sdrow tsal\n");
    if (clean) {
      EXPECT_EQ(client.output->write("CLOSE\n", 6), 0);
    } else {
      server.process().kill9();
    }
    ZResult result = kZResultOK;
    std::string rest = client.readExactly(1, &result);
    EXPECT_EQ(rest, "");
    // The two endings must stay distinguishable: -103 is an orderly end announced by the peer,
    // -106 a connection that broke off and may have lost data.
    EXPECT_EQ(result, clean ? -103 : -106);
  }
}

// Collects results from the loop's thread for the test thread. Results are only appended, so an
// index stays valid once waitFor has seen it.
class Done : public ZObject {
 public:
  const char* className() const override { return "Done"; }
  // The two-argument form that the asynchronous write's selector needs; the object is ignored and
  // only the result is kept.
  void handshake(ZObject*, ZResult r) { note(r); }
  void read(int32_t r) { note(r); }
  void note(int32_t r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(r);
    m_changed.notify_all();
  }
  // n is the total since construction, not the number of new results: the test waits for 1 after
  // the write and for 2 after the read. Returns false if that many have not come within 20
  // seconds.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return m_results.size() >= n; });
  }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<int32_t> results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int32_t> m_results;
};

TEST(ZOpenSSLStreamPeerTest, AsynchronousUseOnARunLoop) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.validOptions({"-rev"})));
  TLSClient client(server.port(), "server.test", 0);

  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  std::thread thread(
      [&] { ignoreResult(loop->runUntilStopped(), "the test checks the outcome, not this call"); });
  ZSmartPtr<Done> done = new Done;
  // The write comes first: it waits for the handshake the stream runs.
  auto* async = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(client.output.get()));
  ASSERT_TRUE(async);
  // The 0 returned here only says that the write was accepted; its outcome arrives later as the
  // first result in done. No handshake() call precedes it.
  EXPECT_EQ(async->writeAsync(loop, "stressed\n", 9, newSelector(done.get(), &Done::handshake)), 0);
  ASSERT_TRUE(done->waitFor(1));
  EXPECT_EQ(done->results()[0], 0);

  ZSmartPtr<ZInputStreamAsyncReader> reader = new ZInputStreamAsyncReader;
  // The loop's thread fills this buffer, so it must not be looked at before the second result has
  // arrived. It has room for "desserts" and the newline.
  char buffer[9];
  reader->readFullyAsync(client.input, loop, buffer, sizeof buffer,
                         newSelector(done.get(), &Done::read));
  ASSERT_TRUE(done->waitFor(2));
  EXPECT_EQ(done->results()[1], 0);
  EXPECT_EQ(std::string(buffer, 9), "desserts\n");
  // Reading is stopped and the input cancelled before the loop ends. The join comes last, because
  // destroying a std::thread that is still joinable terminates the process.
  reader->stop();
  ignoreResult(client.input->cancel(), "only the cancellation matters here");
  loop->stop();
  thread.join();
}

// One asynchronous read at a time on a loop, each result kept with its bytes.
class AsyncReads : public ZObject {
 public:
  const char* className() const override { return "AsyncReads"; }
  // Buffer and count are shared by successive reads, so a new read may start only after the
  // previous one has completed. length must not exceed the 64 bytes of m_buffer.
  void start(ZInputStream* input, ZRunLoop* loop, uint64_t length) {
    m_reader->readAsync(input, loop, m_buffer, length, &m_count,
                        newSelector(this, &AsyncReads::read));
  }
  void read(int32_t r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The bytes are copied out here because the next start() reuses the buffer. After a failure
    // the count is not used and the text is empty.
    m_results.emplace_back(r, std::string(m_buffer, r == 0 ? m_count : 0));
    m_changed.notify_all();
  }
  // The read's result and bytes; false when none came (a hang).
  bool next(std::pair<int32_t, std::string>* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return m_results.size() > m_taken; }))
      return false;
    *out = m_results[m_taken++];
    return true;
  }
  // Counts results that next() has not yet taken as well, so a surplus completion shows up.
  size_t completions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results.size();
  }
  void stop() { m_reader->stop(); }

 private:
  ZSmartPtr<ZInputStreamAsyncReader> m_reader = new ZInputStreamAsyncReader;
  char m_buffer[64] = {};
  uint64_t m_count = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<int32_t, std::string>> m_results;
  // Index of the first result not yet handed out by next().
  size_t m_taken = 0;
};

// s_server's echo mode sends each line back reversed; CLOSE ends the session
// with a close notification.
TEST(ZOpenSSLStreamPeerTest, AsynchronousReadsWithinARecordAndAtTheEnd) {
  REQUIRE_OPENSSL(openssl);
  struct Case {
    const char* name;
    bool kill;    // the server vanishes without a close notification
    int32_t end;  // the last read's answer
  };
  const Case cases[] = {
      {"close notification", false, -103},
      {"cut", true, -106},
  };
  ServerFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.validOptions({"-rev"})));
    TLSClient client(server.port(), "server.test", 0x10);
    ASSERT_EQ(client.tls->handshake(), 0);
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    std::thread thread([&] {
      ignoreResult(loop->runUntilStopped(), "the test checks the outcome, not this call");
    });
    ZSmartPtr<AsyncReads> reads = new AsyncReads;
    std::pair<int32_t, std::string> got;

    // One record, read a byte at a time: the rest is inside OpenSSL while
    // the socket has nothing more.
    reads->start(client.input, loop, 1);
    EXPECT_EQ(client.output->write("olleh\n", 6), 0);
    for (char expected : std::string("hello\n")) {
      ASSERT_TRUE(reads->next(&got));
      EXPECT_EQ(got, std::make_pair(0, std::string(1, expected)));
      // After the newline the record is used up, so this read asks for 16 bytes and stays pending
      // until the connection ends.
      reads->start(client.input, loop, expected == '\n' ? 16 : 1);
    }

    if (c.kill) {
      server.process().kill9();
    } else {
      EXPECT_EQ(client.output->write("CLOSE\n", 6), 0);
    }
    ASSERT_TRUE(reads->next(&got));
    EXPECT_EQ(got.first, c.end);
    reads->stop();
    // Six one-byte reads for "hello\n" plus the one that met the end make 7; an eighth would mean
    // that some read completed twice.
    EXPECT_EQ(reads->completions(), 7u);
    ignoreResult(client.input->cancel(), "only the cancellation matters here");
    loop->stop();
    thread.join();
  }
}

}  // namespace
