/*
 * Tests the contexts that ZOpenSSLContext builds and the verdicts it gives on servers. The context
 * tests read options, ciphers, store and certificates back through OpenSSL. Other tests use
 * Handshake, which connects a client and a server in memory, and then pass the client session to
 * the built-in check or to the full one. The third Handshake argument decides which of the two can
 * accept a test certificate: a root added to the client's store lets the built-in check pass,
 * while without it the anchors given to the system service have to do so.
 */
#include "net/ZOpenSSLContext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZOpenSSLHelper.h"
#include "net/ZSSLSystemTrustApple.h"

namespace {

using namespace ssltest;

ZSmartPtr<ZData> dataOf(const std::string& s) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, s.data(), s.size());
  return d;
}

// A null text stays a null pointer, which lets a table ask for the missing host name.
ZSmartPtr<ZString> str(const char* s) {
  ZSmartPtr<ZString> out;
  if (s) ZString::stringWithUTF8String(out, s);
  return out;
}

// rfind() with position 0 can match only at the start, so "AECDH-" names are not taken for "ADH-"
// ones. The list shows what was configured, without regard to the security level.
bool hasCipherStartingWith(SSL_CTX* ctx, const std::string& prefix) {
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    if (std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i))).rfind(prefix, 0) == 0)
      return true;
  return false;
}

TEST(ZOpenSSLContextTest, ClientOptionsFollowTheFlags) {
  // All bits of set must be on and all bits of clear off; a bit in neither is left open. Listing
  // the anonymous suites and being able to use them are two things, hence two members.
  struct Case {
    uint32_t flags;
    uint64_t set;
    uint64_t clear;
    bool anonymousSuites;  // listed at all
    bool levelZero;        // and usable
  } cases[] = {
      {0, 0, SSL_OP_NO_TLSv1_3 | SSL_OP_NO_TLSv1 | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, false,
       false},
      {0x01, SSL_OP_NO_TLSv1_3, 0, true, true},
      // "ALL" wins over the anonymous list: it lists them too, but at the
      // default security level, and TLS 1.3 stays on.
      {0x21, 0, SSL_OP_NO_TLSv1_3, true, false},
      {0x02 | 0x08, SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_NO_TLSv1_3,
       false, false},
      {0x200 | 0x400, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_3, false, false},
      {0x800, 0, SSL_OP_LEGACY_SERVER_CONNECT, false, false},
      {0x10 | 0x1000, 0, SSL_OP_NO_TLSv1_3 | SSL_OP_NO_TLSv1, false, false},
      // The legacy level for one context: TLS 1.0 possible, no anonymous
      // suites.
      {0x10000, 0, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_3, false, true},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
    ASSERT_EQ(context->initClient(c.flags), 0) << c.flags;
    SSL_CTX* ctx = context->context();
    ASSERT_TRUE(ctx);
    uint64_t options = SSL_CTX_get_options(ctx);
    EXPECT_EQ(options & c.set, c.set) << std::hex << c.flags;
    EXPECT_EQ(options & c.clear, 0u) << std::hex << c.flags;
    EXPECT_EQ(hasCipherStartingWith(ctx, "ADH-"), c.anonymousSuites) << std::hex << c.flags;
    EXPECT_EQ(hasCipherStartingWith(ctx, "AECDH-"), c.anonymousSuites) << std::hex << c.flags;
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
    if (c.levelZero) {
      EXPECT_EQ(SSL_CTX_get_security_level(ctx), 0);
    } else {
      EXPECT_GT(SSL_CTX_get_security_level(ctx), 0);
    }
  }
}

TEST(ZOpenSSLContextTest, OnlyTheISRGRootIsTrustedByTheContext) {
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  ASSERT_EQ(context->initClient(0), 0);
  STACK_OF(X509_OBJECT)* objects =
      X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->context()));
  // An exact count, since one more certificate in the store would widen what the built-in check
  // accepts.
  ASSERT_EQ(sk_X509_OBJECT_num(objects), 1);
  X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, 0));
  ASSERT_TRUE(anchor);
  char name[256];
  X509_NAME_oneline(X509_get_subject_name(anchor), name, sizeof name);
  EXPECT_STREQ(name, "/C=US/O=Internet Security Research Group/CN=ISRG Root X1");
  // Still valid, self-signed, and a proper authority.
  EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(anchor)), 0);
  EXPECT_EQ(X509_check_issued(anchor, anchor), X509_V_OK);
  EXPECT_EQ(X509_check_ca(anchor), 1);
}

TEST(ZOpenSSLContextTest, ContextsKeepTheLibraryInitialised) {
  // Counted from the present number, because contexts from elsewhere may be alive; leaving the
  // block destroys both objects and has to bring it back.
  int32_t before = ZOpenSSLHelper::instanceCount();
  {
    ZSmartPtr<ZOpenSSLContext> a = new ZOpenSSLContext;
    ZSmartPtr<ZOpenSSLContext> b = new ZOpenSSLContext;
    EXPECT_EQ(ZOpenSSLHelper::instanceCount(), before + 2);
  }
  EXPECT_EQ(ZOpenSSLHelper::instanceCount(), before);
}

TEST(ZOpenSSLContextTest, ServerTakesChainAndRSAKey) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  ASSERT_EQ(context->initServer(0, dataOf(ca.chainPEM(leaf.get())), dataOf(pemOf(serverKey()))), 0);
  SSL_CTX* ctx = context->context();
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), leaf.get()), 0);
  STACK_OF(X509)* extra = nullptr;
  SSL_CTX_get_extra_chain_certs(ctx, &extra);
  // The PEM text holds the leaf and the intermediate. The leaf became the context's own
  // certificate, so only the intermediate may be left among the extras; a leaf here too would be
  // sent twice.
  ASSERT_EQ(sk_X509_num(extra), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(extra, 0), ca.intermediate.get()), 0);
  uint64_t options = SSL_CTX_get_options(ctx);
  EXPECT_TRUE(options & SSL_OP_CIPHER_SERVER_PREFERENCE);
  EXPECT_TRUE(options & SSL_OP_NO_COMPRESSION);
  // Reading the chain ends on a queued PEM error, so an empty queue shows that initServer()
  // cleared it.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(ZOpenSSLContextTest, ServerRefusesMissingForeignOrMismatchedKeys) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  std::string chain = ca.chainPEM(leaf.get());
  KeyPtr ec = newECKey();
  KeyPtr otherRSA(EVP_RSA_gen(1024));
  // Each key is stopped at another step: the empty one by the length test, the text by the PEM
  // reader, the EC key by the RSA test, and the foreign RSA key by the comparison with the
  // installed leaf.
  const std::string keys[] = {"", "not a key", pemOf(ec.get()), pemOf(otherRSA.get())};
  for (const auto& key : keys) {
    ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
    EXPECT_EQ(context->initServer(0, dataOf(chain), dataOf(key)), -1) << key.substr(0, 30);
    EXPECT_FALSE(context->context());
  }
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  EXPECT_EQ(context->initServer(0, dataOf(chain), nullptr), -1);
}

TEST(ZOpenSSLContextTest, ServerChainThatIsNoPEMDoesNotStopTheKey) {
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  // With no certificate installed there is nothing the key could fail to fit, so the key alone
  // makes this succeed.
  EXPECT_EQ(context->initServer(0, dataOf("garbage"), dataOf(pemOf(serverKey()))), 0);
  EXPECT_FALSE(SSL_CTX_get0_certificate(context->context()));
}

// A client session that has finished a handshake in memory with a server
// presenting the given chain.
struct Handshake {
  ZSmartPtr<ZOpenSSLContext> clientContext = new ZOpenSSLContext;
  ZSmartPtr<ZOpenSSLContext> serverContext = new ZOpenSSLContext;
  SSL* client = nullptr;
  SSL* server = nullptr;
  // Stays false when the constructor returns early, so a test must assert it before using the
  // sessions, which may be null.
  bool done = false;

  Handshake(const std::string& chain, uint32_t clientFlags = 0, X509* extraAnchor = nullptr) {
    if (clientContext->initClient(clientFlags) != 0) return;
    // The store takes its own reference, and the root has to be in it before the handshake, when
    // the chain is checked.
    if (extraAnchor)
      X509_STORE_add_cert(SSL_CTX_get_cert_store(clientContext->context()), extraAnchor);
    if (serverContext->initServer(0, dataOf(chain), dataOf(pemOf(serverKey()))) != 0) return;
    // An empty chain means a server without a certificate. It needs the anonymous suites at level
    // 0, and a limit of TLS 1.2 because TLS 1.3 has none of them.
    if (chain.empty()) {
      SSL_CTX_set_cipher_list(serverContext->context(), "@SECLEVEL=0:ADH:AECDH");
      SSL_CTX_set_max_proto_version(serverContext->context(), TLS1_2_VERSION);
    }
    client = SSL_new(clientContext->context());
    server = SSL_new(serverContext->context());
    done = handshakeInMemory(client, server);
  }
  ~Handshake() {
    SSL_free(client);
    SSL_free(server);
  }
};

TEST(ZOpenSSLContextTest, BuiltInCheckJudgesChainAndHostName) {
  Authority ca;
  // Its root is not put into the client's store, so a leaf issued by it comes to -12001 even
  // though the host name fits.
  Authority stranger("Stranger Root");
  struct Case {
    const char* name;
    X509Ptr leaf;
    bool underStranger;
    const char* host;
    int32_t expected;
    const char* log;
  };
  CertSpec expired = serverSpec("old.example", {"old.example"});
  // 86400 seconds are a day: the certificate was valid from forty days ago until yesterday, which
  // gives OpenSSL's error 10, expired.
  expired.notBefore = -40L * 86400;
  expired.notAfter = -86400;
  Case cases[] = {
      {"valid", ca.issue(serverSpec("server.example", {"server.example"})), false, "server.example",
       0, nullptr},
      {"case", ca.issue(serverSpec("x", {"Server.Example"})), false, "server.EXAMPLE", 0, nullptr},
      {"alt names decide", ca.issue(serverSpec("server.example", {"other.example"})), false,
       "server.example", -12004, nullptr},
      {"cn only match", ca.issue(serverSpec("cn.example")), false, "cn.example", 0, nullptr},
      {"cn only mismatch", ca.issue(serverSpec("cn.example")), false, "other.example", -12002,
       "Common name doesn't match host name"},
      {"no host", ca.issue(serverSpec("cn.example")), false, nullptr, -12002, nullptr},
      // Address entries do not make a name's mismatch one of the alternative names.
      {"cn mismatch beside an ip", ca.issue(serverSpec("cn.example", {}, {"127.0.0.1"})), false,
       "other.example", -12002, "Common name doesn't match host name"},
      {"wildcard", ca.issue(serverSpec("w", {"*.b.example"})), false, "x.b.example", 0, nullptr},
      {"wildcard two labels", ca.issue(serverSpec("w", {"*.b.example"})), false, "x.a.b.example",
       -12004, nullptr},
      {"wildcard bare", ca.issue(serverSpec("w", {"*.b.example"})), false, "b.example", -12004,
       nullptr},
      {"leading dot", ca.issue(serverSpec("w", {"x.b.example"})), false, ".b.example", -12004,
       nullptr},
      {"parent domain", ca.issue(serverSpec("w", {"b.example"})), false, "a.b.example", -12004,
       nullptr},
      {"child of host", ca.issue(serverSpec("w", {"a.b.example"})), false, "b.example", -12004,
       nullptr},
      {"ip", ca.issue(serverSpec("ip", {}, {"127.0.0.1"})), false, "127.0.0.1", 0, nullptr},
      {"ip mismatch", ca.issue(serverSpec("ip", {}, {"127.0.0.1"})), false, "127.0.0.2", -12004,
       nullptr},
      {"ip in cn only", ca.issue(serverSpec("127.0.0.1")), false, "127.0.0.1", -12002, nullptr},
      {"ipv6", ca.issue(serverSpec("ip", {}, {"::1"})), false, "0:0::1", 0, nullptr},
      {"expired", ca.issue(expired), false, "old.example", -12001,
       "internal trust verify error (X509_V_ERR): 10."},
      {"unknown authority", stranger.issue(serverSpec("s", {"s.example"})), true, "s.example",
       -12001, "internal trust verify error (X509_V_ERR): 20."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Authority& issuer = c.underStranger ? stranger : ca;
    // The leaf travels with the intermediate of its own issuer, while the client is given the root
    // of ca. For the stranger's chain OpenSSL therefore finds no issuer at the top and reports
    // error 20.
    Handshake h(issuer.chainPEM(c.leaf.get()), 0, ca.root.get());
    ASSERT_TRUE(h.done);
    // Capturing begins after the handshake, so the messages come from the check alone.
    ZLogCapture log;
    EXPECT_EQ(ZOpenSSLContext::checkServerCertificate(h.client, str(c.host), 0), c.expected);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << (log.lines().empty() ? "" : log.lines()[0]);
    }
  }
}

// Switching off TLS 1.1 (or 1.0) must not take the newer versions with it.
TEST(ZOpenSSLContextTest, OldVersionsOffKeepTheNewerOnes) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example", {"server.example"}));
  // The last value sets 0x400 together with 0x10, 0x08, 0x04 and 0x02, so the versions are also
  // tried in company with other flags.
  for (uint32_t flags : {0x400u, 0x200u, 0x600u, 0x41Eu}) {
    SCOPED_TRACE(flags);
    Handshake h(ca.chainPEM(leaf.get()), flags, ca.root.get());
    ASSERT_TRUE(h.done);
    // Both ends settle on the highest version they share, so anything below TLS 1.2 would mean the
    // flags cut too much.
    EXPECT_GE(SSL_version(h.client), TLS1_2_VERSION);
    EXPECT_EQ(ZOpenSSLContext::checkServerCertificate(h.client, str("server.example"), flags), 0);
  }
}

// Without alternative names the host is held to the first common name
// alone, even when the subject lists more.
TEST(ZOpenSSLContextTest, OnlyTheFirstCommonNameCounts) {
  struct Case {
    std::vector<const char*> names;
    const char* host;
    int32_t expected;
  } cases[] = {
      {{"first.example", "second.example"}, "first.example", 0},
      {{"first.example", "second.example"}, "second.example", -12002},
      {{"*.first.example", "second.example"}, "a.first.example", 0},
      {{"first.example", "*.second.example"}, "a.second.example", -12002},
      {{"same.example", "same.example"}, "SAME.example", 0},
      {{}, "none.example", -12002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // An unsigned, otherwise empty certificate is enough, because matchHostName() reads only
    // names.
    X509Ptr cert(X509_new());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The organisation comes first, so the first common name is not the first entry of the
    // subject; the code must look for it by type.
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Two Names"), -1, -1, 0);
    // Position -1 appends, which keeps the order of the table. For second.example OpenSSL finds a
    // match in the second name, and only the comparison with first.example turns it into -12002.
    for (const char* name : c.names)
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    EXPECT_EQ(ZOpenSSLContext::matchHostName(cert.get(), str(c.host)), c.expected);
  }
}

TEST(ZOpenSSLContextTest, NoCertificateMatchesNoHost) {
  EXPECT_EQ(ZOpenSSLContext::matchHostName(nullptr, str("server.example")), -12000);
  EXPECT_EQ(ZOpenSSLContext::matchHostName(nullptr, nullptr), -12000);
}

TEST(ZOpenSSLContextTest, BuiltInCheckNamesSelfSignedServers) {
  CertSpec spec = serverSpec("self.example", {"self.example"});
  X509Ptr self = makeCertificate(spec, serverKey(), nullptr, nullptr);
  // No anchor is passed, so the certificate stands alone and unknown: OpenSSL reports the
  // self-signed leaf, which has a code of its own ahead of -12001.
  Handshake h(pemOf(self.get()));
  ASSERT_TRUE(h.done);
  ZLogCapture log;
  EXPECT_EQ(ZOpenSSLContext::checkServerCertificate(h.client, str("self.example"), 0), -12003);
  EXPECT_TRUE(log.contains("internal trust verify: self signed cert."));
}

TEST(ZOpenSSLContextTest, ServerWithoutCertificatePassesOnlyAnonymously) {
  Handshake h("", 0x01);
  ASSERT_TRUE(h.done);
  EXPECT_FALSE(SSL_get0_peer_certificate(h.client));
  {
    ZLogCapture log;
    EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("anon"), 0x01), 0);
    EXPECT_TRUE(log.contains("allowing no ssl certificate"));
  }
  ZLogCapture log;
  // The same session with other flags: the flags handed to the check decide, not those of the
  // context. The built-in code -12000 survives because the fallback finds no chain to send.
  EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("anon"), 0), -12000);
  EXPECT_TRUE(log.contains("no peer certificate, failing"));
  EXPECT_TRUE(log.contains("no peer certs"));
}

TEST(ZOpenSSLContextTest, SystemTrustDecidesWhenTheBuiltInCheckFails) {
  Authority ca;
  Authority stranger("Stranger Root");
  SystemAnchors anchors({ca.root.get()});
  CertSpec expired = serverSpec("old.example", {"old.example"});
  expired.notAfter = -60;
  X509Ptr self =
      makeCertificate(serverSpec("self.example", {"self.example"}), serverKey(), nullptr, nullptr);
  struct Case {
    const char* name;
    std::string chain;
    const char* host;
    int32_t expected;
  };
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  X509Ptr ip = ca.issue(serverSpec("ip", {}, {"127.0.0.1"}));
  X509Ptr old = ca.issue(expired);
  X509Ptr foreign = stranger.issue(serverSpec("s", {"s.example"}));
  // A refusal is -1 throughout, whatever the built-in check found, because the service's verdict
  // replaces it.
  Case cases[] = {
      {"valid chain", ca.chainPEM(valid.get()), "server.example", 0},
      {"ip", ca.chainPEM(ip.get()), "127.0.0.1", 0},
      {"wrong host", ca.chainPEM(valid.get()), "wrong.example", -1},
      {"expired", ca.chainPEM(old.get()), "old.example", -1},
      {"self-signed", pemOf(self.get()), "self.example", -1},
      {"unknown authority", stranger.chainPEM(foreign.get()), "s.example", -1},
      // Without the intermediate the chain cannot be built.
      {"missing intermediate", pemOf(valid.get()), "server.example", -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No root goes into the client's store, so even the valid chain fails the built-in check and
    // every case reaches the service.
    Handshake h(c.chain);
    ASSERT_TRUE(h.done);
    ZLogCapture log;
    EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str(c.host), 0), c.expected);
    EXPECT_TRUE(
        log.contains(std::string("no internal trust for [") + c.host + "], now checking chain."));
    if (c.expected < 0) {
      EXPECT_TRUE(log.contains(std::string("Cert for ") + c.host + " does not verify"));
    }
  }
}

TEST(ZOpenSSLContextTest, SystemFallbackLogsTheChainItSends) {
  Authority ca;
  SystemAnchors anchors({ca.root.get()});
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  Handshake h(ca.chainPEM(valid.get()));
  ASSERT_TRUE(h.done);
  ZLogCapture log;
  EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("server.example"), 0), 0);
  EXPECT_TRUE(log.contains("subject: server.example, issuer: Wendrow Test Root Intermediate"));
  EXPECT_TRUE(log.contains("subject: Wendrow Test Root Intermediate, issuer: Wendrow Test Root"));
  int added = 0;
  for (const auto& line : log.lines()) added += line.rfind("adding to chain: ", 0) == 0;
  // The server sends the leaf and the intermediate; the root is not part of the chain, hence two
  // lines.
  EXPECT_EQ(added, 2);
}

TEST(ZOpenSSLContextTest, SelfSignedCertificateTrustedBySystemPasses) {
  X509Ptr self =
      makeCertificate(serverSpec("self.example", {"self.example"}), serverKey(), nullptr, nullptr);
  // The certificate is its own issuer and so has to be the anchor itself.
  SystemAnchors anchors({self.get()});
  Handshake h(pemOf(self.get()));
  ASSERT_TRUE(h.done);
  EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("self.example"), 0), 0);
  // Trusting the certificate does not trust it for another name.
  EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("other.example"), 0), -1);
}

TEST(ZOpenSSLContextTest, BuiltInTrustNeedsNoSystemFallback) {
  Authority ca;
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  Handshake h(ca.chainPEM(valid.get()), 0, ca.root.get());
  ASSERT_TRUE(h.done);
  ZLogCapture log;
  EXPECT_EQ(ZOpenSSLContext::verifyServerCertificate(h.client, str("server.example"), 0), 0);
  // The fallback logs before it does anything else, so an empty log proves that it was not
  // entered.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
