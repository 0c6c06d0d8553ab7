/*
 * Drives rdpTls over loopback against servers run from the openssl program, and in one test
 * against xrdp, to check which certificates let a session start. The tests make a certificate,
 * start a server with it, open a Connection to its port and call connect(), then look at the
 * result and at what QuestionHost recorded. Certificates accepted along the way are remembered for
 * the whole process, so the fixture clears them around each test. One test instead compares the
 * server key and channel bindings with values worked out separately.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/SSLTestServer_test.h"
#include "net/SSLTestStreams_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZSSLCertificate.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTls.h"
#include "support/LoopbackPeer.h"
#include "support/XrdpPeer.h"

namespace {

using namespace ssltest;

// The host's answer to the certificate question, and what it was asked.
class QuestionHost : public ZObject, public MRDPOps {
  Z_DECLARE_CLASS_WITH_INTERFACES(QuestionHost, ZObject, MRDPOps)

 public:
  explicit QuestionHost(bool answer) : m_answer(answer) {}
  // Records the question before answering it. The DER bytes are copied into a string so a test can
  // compare them after the handshake, and a missing endpoint or certificate gives an empty string
  // instead of a value left from an earlier question.
  bool verifyCertificate(const ZHostEndpoint* endpoint, ZSSLCertificate* certificate,
                         uint8_t flag) override {
    ++asked;
    lastHost = endpoint && endpoint->host() ? endpoint->host()->stdString() : "";
    lastFlag = flag;
    ZSmartPtr<ZMutableData> der;
    if (certificate) certificate->derData(der);
    lastDer = der ? std::string(reinterpret_cast<const char*>(der->bytes()), der->length()) : "";
    return m_answer;
  }
  // No test here runs NLA, so a credentials question gets a plain refusal.
  bool authenticate(std::string&, std::string&, std::string&) override { return false; }

  // Tells a pass or refusal that rdpTls decided alone (0) from one put to the host.
  std::atomic<int> asked{0};
  std::string lastHost;
  // Starts at a value that Connection does not pass, so finding 0 later shows that the flag really
  // arrived.
  uint8_t lastFlag = 9;
  std::string lastDer;

 private:
  bool m_answer;
};
Z_CLASS_NAME_DEF(QuestionHost);

// The host name is what the certificate is checked against. It need not resolve, because the
// socket is connected to loopback separately.
ZSmartPtr<ZHostEndpoint> endpointFor(const char* host, uint16_t port) {
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, host);
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, name, port);
  return endpoint;
}

// rdpTls borrows the settings, so they are declared before tls: members are destroyed in reverse
// order, and the session goes first.
struct Connection {
  StreamPair pair;
  rdpSessionSettings settings;
  ZSmartPtr<rdpTls> tls;

  // Prepares the session but leaves connect() to the test, which can still change settings or
  // exchange plain bytes before the handshake.
  Connection(uint16_t port, const char* host, MRDPOps* ops, bool ignoreCertificate = false)
      : pair(wztest::connectToLoopback(port), false) {
    // The defaults are filled in before the override, so the test's own value stands.
    rdpSessionSettings::setDefaults(settings, nullptr);
    settings.ignoreCertificate = ignoreCertificate;
    // A server that stalls then fails the test instead of hanging it.
    pair.input->setTimeout(20);
    // The 0 is the flag handed on to the host's question; the 1 says TLS is the negotiated
    // protocol, not a carrier for NLA.
    tls = new rdpTls(&settings, 0, 1);
    tls->setStreams(pair.input, pair.output, endpointFor(host, port));
    tls->setHostOps(ops);
  }
};

// The first i2d_X509 call, with no buffer, gives just the size. The second moves the pointer it is
// given past the output, so it gets p and der keeps its start.
std::string derOf(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  std::string der(size_t(length), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(certificate, &p);
  return der;
}

class rdpTlsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { rdpTls::forgetAcceptedCertificates(); }
  void TearDown() override { rdpTls::forgetAcceptedCertificates(); }
};

}  // namespace

// Each row pairs a certificate with the name the client expects and the host's answer. In "wrong
// host refused" the chain is trusted, but a certificate for rdp.test is shown to a client that
// wants other.test, so the host is asked once and its no fails connect().
TEST_F(rdpTlsPeerTest, UntrustedCertificatesReachTheQuestion) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  // With the test root trusted, the issued certificates can fail for their date or name, not for
  // an unknown issuer.
  SystemAnchors anchors({files.ca.root.get()});
  CertSpec expiredSpec = serverSpec("rdp.test", {"rdp.test"});
  // Valid from 30 days ago until one day ago, in seconds of 86400 a day, so the date is the one
  // thing wrong with it.
  expiredSpec.notBefore = -30L * 86400;
  expiredSpec.notAfter = -86400;
  X509Ptr valid = files.ca.issue(serverSpec("rdp.test", {"rdp.test"}));
  X509Ptr expired = files.ca.issue(expiredSpec);
  X509Ptr self = makeCertificate(serverSpec("rdp.test", {"rdp.test"}), serverKey(), nullptr,
                                 nullptr);
  struct Case {
    const char* name;
    X509* certificate;
    const char* host;
    const char* version;
    bool answer;
    bool asked;
    bool connects;
  };
  // The trusted rows answer no, so their success cannot have come from the host.
  const Case cases[] = {
      {"trusted, TLS 1.2", valid.get(), "rdp.test", "-tls1_2", false, false, true},
      {"trusted, TLS 1.3", valid.get(), "rdp.test", "-tls1_3", false, false, true},
      {"self-signed refused", self.get(), "rdp.test", "-tls1_3", false, true, false},
      {"self-signed accepted", self.get(), "rdp.test", "-tls1_2", true, true, true},
      {"expired refused", expired.get(), "rdp.test", "-tls1_2", false, true, false},
      {"wrong host refused", valid.get(), "other.test", "-tls1_3", false, true, false},
      {"wrong host accepted", valid.get(), "other.test", "-tls1_2", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share certificates. Without this, one accepted in an earlier row would silence the
    // question in a later row with the same host.
    rdpTls::forgetAcceptedCertificates();
    OpenSSLServer server;
    std::vector<std::string> options = files.options(c.certificate, "leaf.pem", files.mid);
    options.push_back(c.version);
    ASSERT_TRUE(server.start(openssl, options));
    ZSmartPtr<QuestionHost> host = new QuestionHost(c.answer);
    Connection connection(server.port(), c.host, host);
    const ZResult result = connection.tls->connect();
    EXPECT_EQ(result.succeeded(), c.connects) << int32_t(result);
    EXPECT_EQ(host->asked.load(), c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(host->lastHost, c.host);
      EXPECT_EQ(host->lastFlag, 0);
      EXPECT_EQ(host->lastDer, derOf(c.certificate));
    }
    // A good result from connect() does not show that data flows. The text reaches the server's
    // output after the server has decrypted it.
    if (c.connects) {
      const std::string ping = "ping through TLS\n";
      EXPECT_EQ(connection.tls->write(ping.data(), ping.size()), int64_t(ping.size()));
      EXPECT_TRUE(server.process().waitForOutput("ping through TLS"));
    }
  }
}

// The same untrusted certificate is offered twice with no host to ask: refused while it is
// checked, let through with ignoreCertificate set. The expected result is therefore the loop
// variable itself.
TEST_F(rdpTlsPeerTest, NobodyToAskRefusesAndIgnoringSkipsTheCheck) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  X509Ptr self = makeCertificate(serverSpec("rdp.test", {"rdp.test"}), serverKey(), nullptr,
                                 nullptr);
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.options(self.get(), "self.pem", files.mid)));
    Connection connection(server.port(), "rdp.test", nullptr, ignore);
    EXPECT_EQ(connection.tls->connect().succeeded(), ignore);
  }
}

TEST_F(rdpTlsPeerTest, AcceptedCertificateIsRememberedByItsBytesOnly) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  X509Ptr first = makeCertificate(serverSpec("rdp.test", {"rdp.test"}), serverKey(), nullptr,
                                  nullptr);
  // Same name and key, another certificate.
  X509Ptr second = makeCertificate(serverSpec("rdp.test", {"rdp.test"}), serverKey(), nullptr,
                                   nullptr);
  // One host serves every step, so its count adds up, while each step has a new rdpTls. What is
  // remembered must therefore outlive the session object.
  ZSmartPtr<QuestionHost> host = new QuestionHost(true);
  struct Step {
    X509* certificate;
    int askedAfter;
  };
  // The first certificate raises the count to 1 and then passes silently. The second has other
  // bytes, so the count goes to 2, and the last step shows that accepting it did not push out the
  // first.
  const Step steps[] = {{first.get(), 1}, {first.get(), 1}, {second.get(), 2}, {first.get(), 2}};
  for (const Step& step : steps) {
    OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.options(step.certificate, "leaf.pem", files.mid)));
    Connection connection(server.port(), "rdp.test", host);
    EXPECT_TRUE(connection.tls->connect().succeeded());
    EXPECT_EQ(host->asked.load(), step.askedAfter);
  }
}

TEST_F(rdpTlsPeerTest, PublicKeyAndBindingsComeFromTheServerCertificate) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  X509Ptr valid = files.ca.issue(serverSpec("rdp.test", {"rdp.test"}));
  const std::string certFile = files.dir.write("cert.pem", pemOf(valid.get()));
  // openssl's own reading of the key: x509 -pubkey, then the PKCS #1 form.
  const std::string spki = files.dir.path() + "/spki.pem";
  const std::string pkcs1 = files.dir.path() + "/pkcs1.der";
  ASSERT_EQ(runProgram({openssl, "x509", "-in", certFile, "-noout", "-pubkey", "-out", spki}), 0);
  // The -pubkey output wraps the key with an algorithm identifier. This step strips that down to
  // modulus and exponent, the form publicKey() is compared with.
  ASSERT_EQ(runProgram({openssl, "rsa", "-pubin", "-in", spki, "-RSAPublicKey_out", "-outform",
                        "DER", "-out", pkcs1}),
            0);
  ZSmartPtr<ZMutableData> expectedKey;
  ZData::dataWithContentsOfFile(expectedKey, pkcs1.c_str());
  ASSERT_TRUE(expectedKey);

  OpenSSLServer server;
  ASSERT_TRUE(server.start(openssl, files.options(valid.get(), "leaf.pem", files.mid)));
  // With no host to ask, connect() succeeds here through the system trust alone.
  Connection connection(server.port(), "rdp.test", nullptr);
  ASSERT_TRUE(connection.tls->connect().succeeded());
  ASSERT_TRUE(connection.tls->publicKey());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(connection.tls->publicKey()->bytes()),
                        connection.tls->publicKey()->length()),
            std::string(reinterpret_cast<const char*>(expectedKey->bytes()),
                        expectedKey->length()));

  const std::string der = derOf(valid.get());
  uint8_t hash[32];
  SHA256(reinterpret_cast<const uint8_t*>(der.data()), der.size(), hash);
  std::vector<uint8_t> expected(24, 0);
  // 53 is the data length, 21 prefix bytes plus a 32-byte hash; 32 is its offset, 24 zero bytes
  // plus these two words. Both go low byte first, so 53 becomes 35 00 00 00.
  for (uint32_t v : {53u, 32u})
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v >> (8 * i)));
  const std::string prefix = "tls-server-end-point:";
  expected.insert(expected.end(), prefix.begin(), prefix.end());
  expected.insert(expected.end(), hash, hash + 32);
  EXPECT_EQ(connection.tls->channelBindings(), expected);
  // 24 + 8 + 21 + 32 = 85.
  EXPECT_EQ(expected.size(), 85u);
}

// xrdp as the real RDP server: its TLS comes after the X.224 connection
// request that asks for it. Its self-signed certificate is asked about on
// the first connection and not on the second.
TEST_F(rdpTlsPeerTest, XrdpCertificateIsAskedAboutOnce) {
  if (!wztest::XrdpPeer::available()) GTEST_SKIP() << "xrdp is not installed (package xrdp)";
  ServerFiles files;
  X509Ptr self = makeCertificate(serverSpec("xrdp.test", {"xrdp.test"}), serverKey(), nullptr,
                                 nullptr);
  wztest::XrdpPeer xrdp;
  wztest::XrdpPeer::Options options;
  options.certificateFile = files.dir.write("xrdp-cert.pem", pemOf(self.get()));
  options.keyFile = files.key;
  ASSERT_TRUE(xrdp.start(options)) << xrdp.log();
  const uint16_t port = xrdp.port();

  ZSmartPtr<QuestionHost> host = new QuestionHost(true);
  // Server and host stay the same in both rounds: the first raises the count to 1, the second must
  // leave it there.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Connection connection(port, "xrdp.test", host);
    // Reports an unreachable server here, before it could look like a TLS failure.
    ASSERT_GE(connection.pair.source->fd(), 0) << "no connection to xrdp";
    // TPKT, X.224 connection request, RDP_NEG_REQ asking for TLS.
    const uint8_t request[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Sent in the clear on the raw stream, ahead of the handshake. The 19 bytes (0x13) are 4 of
    // TPKT, 7 of X.224 and 8 of negotiation; 0x0e counts the 14 that follow it.
    ASSERT_EQ(connection.pair.output->write(request, sizeof request), 0);
    uint8_t confirm[19] = {};
    uint64_t count = 0;
    // The whole reply has to be consumed, or its remaining bytes would be taken for the start of
    // the server's TLS records.
    ASSERT_EQ(connection.pair.input->readFully(confirm, sizeof confirm, &count), 0);
    EXPECT_EQ(confirm[5], 0xd0);   // connection confirm
    EXPECT_EQ(confirm[11], 0x02);  // RDP_NEG_RSP
    EXPECT_EQ(confirm[15], 0x01);  // TLS chosen
    EXPECT_TRUE(connection.tls->connect().succeeded());
    EXPECT_EQ(host->asked.load(), 1);
    EXPECT_EQ(host->lastDer, derOf(self.get()));
  }
}

// An old server that speaks only TLS 1.0: reached only when the settings
// allow legacy TLS, and then with its certificate still checked.
TEST_F(rdpTlsPeerTest, LegacyTlsOnlyWhenTheSettingsAllowIt) {
  REQUIRE_OPENSSL(openssl);
  ServerFiles files;
  SystemAnchors anchors({files.ca.root.get()});
  X509Ptr valid = files.ca.issue(serverSpec("rdp.test", {"rdp.test"}));
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    OpenSSLServer server;
    std::vector<std::string> options = files.options(valid.get(), "leaf.pem", files.mid);
    // Level 0 lets the server itself offer TLS 1.0, so the outcome depends on the client's
    // settings.
    options.insert(options.end(), {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(server.start(openssl, options));
    ZSmartPtr<QuestionHost> host = new QuestionHost(false);
    Connection connection(server.port(), "rdp.test", host);
    // Still takes effect, because rdpTls holds a pointer to these settings and connect() has not
    // run yet.
    connection.settings.allowLegacyTls = allow;
    EXPECT_EQ(connection.tls->connect().succeeded(), allow);
    // Zero in both rounds: the refused handshake does not get as far as the question, and the
    // allowed one has a trusted certificate.
    EXPECT_EQ(host->asked.load(), 0);
  }
}
