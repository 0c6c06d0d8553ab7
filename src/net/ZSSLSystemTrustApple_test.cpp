/*
 * Checks the system trust service against certificates made on the spot, with a chosen set of them
 * installed as anchors. Each test obtains the service through ZSSLSystemTrust::create, as a caller
 * would; those that judge chains compare two things, the return value, which tells whether a check
 * took place, and the verdict written through the pointer. The anchors are process-wide state, so
 * a test sets them before it evaluates. The verdict variable starts at -100, which exposes a call
 * that reports success without writing one, or writes one although it failed.
 */
#include "net/ZSSLSystemTrustApple.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZOpenSSLCertificate.h"

namespace {

using namespace ssltest;

// A null text stays a null string object, which lets a table row stand for a call without a host
// name.
ZSmartPtr<ZString> str(const char* s) {
  ZSmartPtr<ZString> out;
  if (s) ZString::stringWithUTF8String(out, s);
  return out;
}

// Keeps the given order, and evaluate judges the first element, so callers put the server's
// certificate first.
ZSmartPtr<ZArray> chainOf(const std::vector<X509*>& certs) {
  ZSmartPtr<ZMutableArray> array;
  ZMutableArray::create(array);
  for (X509* x : certs) {
    ZSmartPtr<ZOpenSSLCertificate> c;
    ZOpenSSLCertificate::certificateWithX509(c, x);
    array->addObject(c);
  }
  return array;
}

TEST(ZSSLSystemTrustAppleTest, IsTheRegisteredSystemTrust) {
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  ASSERT_TRUE(trust);
  EXPECT_TRUE(zCast<ZSSLSystemTrustApple>(trust.get()));
}

TEST(ZSSLSystemTrustAppleTest, VerdictsForChainsAndHosts) {
  Authority ca;
  Authority stranger("Stranger Root");
  // Both certificates are self-signed, with neither an issuer nor an issuer key given; self
  // becomes an anchor below and otherSelf does not, which is what separates their verdicts.
  X509Ptr self =
      makeCertificate(serverSpec("self.example", {"self.example"}), serverKey(), nullptr, nullptr);
  X509Ptr otherSelf = makeCertificate(serverSpec("other.example", {"other.example"}), serverKey(),
                                      nullptr, nullptr);
  SystemAnchors anchors({ca.root.get(), self.get()});

  // One validity period ends before the present and the other starts after it; both chains are
  // otherwise good, so the dates alone decide.
  CertSpec expiredSpec = serverSpec("old.example", {"old.example"});
  expiredSpec.notAfter = -60;
  CertSpec futureSpec = serverSpec("new.example", {"new.example"});
  futureSpec.notBefore = 86400;
  // The wildcard stands for one label: a.wild.example matches, while a.b.wild.example has one
  // label too many.
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example", "*.wild.example"}));
  // The addresses are given as IP entries, not DNS names, because evaluate matches an address host
  // against those.
  X509Ptr ip = ca.issue(serverSpec("ip", {}, {"127.0.0.1", "::1"}));
  X509Ptr expired = ca.issue(expiredSpec);
  X509Ptr future = ca.issue(futureSpec);
  X509Ptr foreign = stranger.issue(serverSpec("s", {"s.example"}));
  // An authority certificate cannot serve as a server's own.
  X509Ptr authorityAsServer = makeCertificate(
      [] {
        CertSpec s = serverSpec("ca.example", {"ca.example"});
        s.authority = true;
        return s;
      }(),
      serverKey(), ca.intermediate.get(), ca.intermediateKey.get());

  X509* mid = ca.intermediate.get();
  // A refused chain is still a completed check, so the rows differ in the verdict while evaluate
  // returns 0 for all of them.
  struct Case {
    const char* name;
    std::vector<X509*> chain;
    const char* host;
    int32_t verdict;
  } cases[] = {
      {"valid", {valid.get(), mid}, "server.example", kZSSLTrustUnspecified},
      {"valid case", {valid.get(), mid}, "SERVER.example", kZSSLTrustUnspecified},
      {"wildcard", {valid.get(), mid}, "a.wild.example", kZSSLTrustUnspecified},
      {"wildcard two labels", {valid.get(), mid}, "a.b.wild.example", kZSSLTrustRecoverableFailure},
      {"wrong host", {valid.get(), mid}, "other.example", kZSSLTrustRecoverableFailure},
      {"ipv4", {ip.get(), mid}, "127.0.0.1", kZSSLTrustUnspecified},
      {"ipv6", {ip.get(), mid}, "::1", kZSSLTrustUnspecified},
      {"ip mismatch", {ip.get(), mid}, "127.0.0.2", kZSSLTrustRecoverableFailure},
      {"expired", {expired.get(), mid}, "old.example", kZSSLTrustRecoverableFailure},
      {"not yet valid", {future.get(), mid}, "new.example", kZSSLTrustRecoverableFailure},
      {"unknown authority",
       {foreign.get(), stranger.intermediate.get()},
       "s.example",
       kZSSLTrustRecoverableFailure},
      {"missing intermediate", {valid.get()}, "server.example", kZSSLTrustRecoverableFailure},
      {"self-signed trusted", {self.get()}, "self.example", kZSSLTrustProceed},
      {"self-signed trusted, wrong host", {self.get()}, "x.example", kZSSLTrustRecoverableFailure},
      {"self-signed unknown", {otherSelf.get()}, "other.example", kZSSLTrustRecoverableFailure},
      {"authority as server",
       {authorityAsServer.get(), mid},
       "ca.example",
       kZSSLTrustRecoverableFailure},
  };
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  ASSERT_TRUE(trust);
  for (auto& c : cases) {
    int32_t verdict = -100;
    EXPECT_EQ(trust->evaluate(chainOf(c.chain), str(c.host), &verdict), 0) << c.name;
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
}

// Weak keys and digests anywhere below the anchor fail the system's check
// as they fail a session's own check at the default security level; the
// anchor's own self-signature is not judged.
TEST(ZSSLSystemTrustAppleTest, WeakKeysAndDigestsAreRefusedUnderATrustedAuthority) {
  // At security level 2, which asks for 112 bits, RSA-1024 counts as 80 bits and fails while
  // RSA-2048 just passes. SHA-1 signatures fall short as well.
  KeyPtr weak = newRSAKey(1024);
  KeyPtr rsaRoot = newRSAKey(2048);
  KeyPtr rsaMid = newRSAKey(2048);
  KeyPtr ecRoot = newECKey();
  KeyPtr ecMid = newECKey();

  // A certificate's key and the digest its issuer signs it with.
  struct Level {
    // Borrowed from the key holders above, which outlive the table.
    EVP_PKEY* key;
    const char* digest;
  };
  struct Chain {
    X509Ptr root, mid, leaf;
  };
  // Builds root, intermediate and leaf, each signed with the key of the level above and the digest
  // of its own level; the root signs itself. In the "Weak Mid" row the weak key is therefore the
  // intermediate's own, and it also signs the leaf. The name prefix keeps the subjects of
  // different rows apart, since all the roots are anchors together and issuers are looked up by
  // name.
  auto chainOfLevels = [](const std::string& name, Level root, Level mid, Level leaf) {
    CertSpec spec;
    spec.authority = true;
    spec.commonName = name + " Root";
    spec.digest = root.digest;
    Chain chain;
    chain.root = makeCertificate(spec, root.key, nullptr, nullptr);
    // The spec is reused: the authority flag carries over from the root, while name and digest are
    // replaced.
    spec.commonName = name + " Intermediate";
    spec.digest = mid.digest;
    chain.mid = makeCertificate(spec, mid.key, chain.root.get(), root.key);
    // The leaf carries the same host name in all rows, so one host string serves the loop and a
    // mismatch cannot cause a refusal.
    CertSpec leafSpec = serverSpec("server.example", {"server.example"});
    leafSpec.digest = leaf.digest;
    chain.leaf = makeCertificate(leafSpec, leaf.key, chain.mid.get(), mid.key);
    return chain;
  };
  const char* sha256 = "SHA256";
  const char* sha1 = "SHA1";
  // The first row has no weak part, each later one exactly one, so a changed verdict can be traced
  // to a single key or signature. SHA-1 passes on the root, whose self-signature is not judged,
  // but is refused on the intermediate and the leaf.
  struct Case {
    const char* name;
    Chain chain;
    int32_t verdict;
  } cases[] = {
      {"RSA-2048 and SHA-256 throughout",
       chainOfLevels("Good RSA", {rsaRoot.get(), sha256}, {rsaMid.get(), sha256},
                     {serverKey(), sha256}),
       kZSSLTrustUnspecified},
      {"SHA-1 self-signature of the root",
       chainOfLevels("Old Root", {ecRoot.get(), sha1}, {ecMid.get(), sha256},
                     {serverKey(), sha256}),
       kZSSLTrustUnspecified},
      {"RSA-1024 server key",
       chainOfLevels("Weak Leaf", {ecRoot.get(), sha256}, {ecMid.get(), sha256},
                     {weak.get(), sha256}),
       kZSSLTrustRecoverableFailure},
      {"server certificate signed with SHA-1",
       chainOfLevels("SHA-1 Leaf", {ecRoot.get(), sha256}, {ecMid.get(), sha256},
                     {serverKey(), sha1}),
       kZSSLTrustRecoverableFailure},
      {"RSA-1024 intermediate",
       chainOfLevels("Weak Mid", {ecRoot.get(), sha256}, {weak.get(), sha256},
                     {serverKey(), sha256}),
       kZSSLTrustRecoverableFailure},
      {"intermediate signed with SHA-1",
       chainOfLevels("SHA-1 Mid", {ecRoot.get(), sha256}, {ecMid.get(), sha1},
                     {serverKey(), sha256}),
       kZSSLTrustRecoverableFailure},
      {"RSA-1024 root",
       chainOfLevels("Weak Root", {weak.get(), sha256}, {ecMid.get(), sha256},
                     {serverKey(), sha256}),
       kZSSLTrustRecoverableFailure},
  };
  // A self-signed server certificate placed among the anchors is trusted
  // as itself, but not with a weak key.
  X509Ptr weakSelf =
      makeCertificate(serverSpec("self.example", {"self.example"}), weak.get(), nullptr, nullptr);

  // With all the roots installed at once, a refusal cannot be blamed on an unknown authority.
  std::vector<X509*> roots = {weakSelf.get()};
  for (auto& c : cases) roots.push_back(c.chain.root.get());
  SystemAnchors anchors(roots);
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  ASSERT_TRUE(trust);
  for (auto& c : cases) {
    int32_t verdict = -100;
    EXPECT_EQ(trust->evaluate(chainOf({c.chain.leaf.get(), c.chain.mid.get()}),
                              str("server.example"), &verdict),
              0)
        << c.name;
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
  // A lone anchor with an adequate key would give kZSSLTrustProceed, as in the table of chains and
  // hosts; here the 1024-bit key turns it into a refusal.
  int32_t verdict = -100;
  EXPECT_EQ(trust->evaluate(chainOf({weakSelf.get()}), str("self.example"), &verdict), 0);
  EXPECT_EQ(verdict, kZSSLTrustRecoverableFailure);
}

// Damages the signature and nothing else, so that decoding still works and the verification is
// what fails, with the error that verdictForError maps to fatal.
TEST(ZSSLSystemTrustAppleTest, BrokenSignatureIsFatal) {
  Authority ca;
  SystemAnchors anchors({ca.root.get()});
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  // Starting from null makes i2d_X509 allocate the buffer, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_X509(valid.get(), &der);
  ASSERT_GT(length, 10);
  // The signature is the last field of a certificate, so the fifth byte from the end lies inside
  // it and the structure around it stays readable. The length check above keeps the index in
  // range.
  der[length - 5] ^= 0x5A;
  // d2i_X509 advances the pointer it is given; the copy leaves der at the start of the buffer for
  // freeing.
  const unsigned char* p = der;
  X509Ptr damaged(d2i_X509(nullptr, &p, length));
  OPENSSL_free(der);
  ASSERT_TRUE(damaged);

  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  int32_t verdict = -100;
  EXPECT_EQ(trust->evaluate(chainOf({damaged.get(), ca.intermediate.get()}), str("server.example"),
                            &verdict),
            0);
  EXPECT_EQ(verdict, kZSSLTrustFatalFailure);
}

TEST(ZSSLSystemTrustAppleTest, AuthorityRejectedForServersIsDenied) {
  Authority ca;
  // The rejection is attached to the root before the anchors are made from it. evaluate verifies
  // for the server purpose, so OpenSSL reports the certificate as rejected instead of treating the
  // root as an ordinary anchor.
  X509_add1_reject_object(ca.root.get(), OBJ_nid2obj(NID_server_auth));
  SystemAnchors anchors({ca.root.get()});
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  int32_t verdict = -100;
  EXPECT_EQ(trust->evaluate(chainOf({valid.get(), ca.intermediate.get()}), str("server.example"),
                            &verdict),
            0);
  EXPECT_EQ(verdict, kZSSLTrustDeny);
}

TEST(ZSSLSystemTrustAppleTest, SystemStoreDoesNotKnowTheTestAuthority) {
  // Two nulls clear earlier locations and drop the store, so the next evaluation loads the default
  // paths. A machine with no authorities installed gives the same verdict, because the root is
  // unknown there too.
  ZSSLSystemTrustApple::setAnchorLocations(nullptr, nullptr);
  Authority ca;
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  int32_t verdict = -100;
  EXPECT_EQ(trust->evaluate(chainOf({valid.get(), ca.intermediate.get()}), str("server.example"),
                            &verdict),
            0);
  EXPECT_EQ(verdict, kZSSLTrustRecoverableFailure);
}

// Covers input that evaluate turns away before verifying: it returns -1 and leaves the verdict at
// its preset value.
TEST(ZSSLSystemTrustAppleTest, NoVerdictWithoutHostOrCertificates) {
  Authority ca;
  SystemAnchors anchors({ca.root.get()});
  X509Ptr valid = ca.issue(serverSpec("server.example", {"server.example"}));
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);

  // A string in place of a certificate fails the cast inside evaluate, so there is no DER data to
  // decode.
  ZSmartPtr<ZMutableArray> notCertificates;
  ZMutableArray::create(notCertificates);
  notCertificates->addObject(str("server.example"));
  ZSmartPtr<ZArray> empty;
  ZArray::createEmpty(empty);

  // A null log text means that no message is checked. The first three chains lack their
  // intermediate, which does not matter because the host is refused before any verification.
  struct Case {
    const char* name;
    ZSmartPtr<ZArray> chain;
    const char* host;
    const char* log;
  } cases[] = {
      {"no host", chainOf({valid.get()}), nullptr, "failed to create sec policy"},
      {"empty host", chainOf({valid.get()}), "", "failed to create sec policy"},
      {"parent-domain host", chainOf({valid.get()}), ".example", "failed to create sec policy"},
      {"empty chain", empty, "server.example", "failed to create trust"},
      {"null chain", nullptr, "server.example", "failed to create trust"},
      {"not certificates", notCertificates, "server.example", nullptr},
  };
  for (auto& c : cases) {
    // Made anew for each row, so a message from an earlier row cannot satisfy this one.
    ZLogCapture log;
    int32_t verdict = -100;
    EXPECT_EQ(trust->evaluate(c.chain, str(c.host), &verdict), -1) << c.name;
    EXPECT_EQ(verdict, -100) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
  }
}

}  // namespace
