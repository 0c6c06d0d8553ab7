/*
 * Checks the certificate wrapper against certificates that a test authority issues on the spot.
 * Some cases pass through PEM text with pemOf() and fromPEM(); those that change a certificate in
 * memory wrap the X509 itself. Digests are compared with values computed separately, keys with the
 * key that was issued, and unusable input has to give null.
 */
#include "net/ZOpenSSLCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSHA.h"
#include "net/SSLTestPKI_test.h"

namespace {

using namespace ssltest;

// Null gets a marker of its own, so that a missing string does not compare equal to an empty one.
std::string text(const ZString* s) { return s ? s->UTF8String() : std::string("<null>"); }

std::vector<std::string> texts(const ZArray* array) {
  std::vector<std::string> out;
  // A null array gives an empty vector, so a missing list and an empty one look alike here. Tests
  // that expect null check the pointer instead.
  for (uint64_t i = 0; array && i < array->count(); ++i)
    out.push_back(text(zCast<ZString>(array->objectAtIndexUnretained(i))));
  return out;
}

ZSmartPtr<ZOpenSSLCertificate> fromPEM(const std::string& pem) {
  ZSmartPtr<ZOpenSSLCertificate> cert;
  ZOpenSSLCertificate::certificateWithPEM(cert, pem.data(), pem.size());
  return cert;
}

TEST(ZOpenSSLCertificateTest, ReadsNamesOfSubjectAndIssuer) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example", {"a.example", "b.example"}, {"10.0.0.1"}));
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);

  ZSmartPtr<ZString> s;
  cert->subject(s);
  EXPECT_EQ(text(s), "C = DE, O = Wendrow Test, CN = server.example");
  cert->subjectCommonName(s);
  EXPECT_EQ(text(s), "server.example");
  cert->issuer(s);
  // The expected issuer is the authority's intermediate certificate, not its root.
  EXPECT_EQ(text(s), "C = DE, O = Wendrow Test, CN = Wendrow Test Root Intermediate");
  cert->issuerCommonName(s);
  EXPECT_EQ(text(s), "Wendrow Test Root Intermediate");

  // Only DNS entries count; the address entry is left out.
  ZSmartPtr<ZArray> names;
  cert->subjectAltNames(names);
  EXPECT_EQ(texts(names), (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ZOpenSSLCertificateTest, NamesOutsideASCIIComeAsUTF8) {
  Authority ca;
  CertSpec spec = serverSpec("Zürich Größe", {"xn--zrich-kva.example"});
  // Organization and common name both hold letters outside ASCII, so the one-line form is tested
  // on two entries as well as the single common name.
  spec.organization = "Ωmega";
  X509Ptr leaf = ca.issue(spec);
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);
  ZSmartPtr<ZString> s;
  cert->subjectCommonName(s);
  EXPECT_EQ(text(s), "Zürich Größe");
  cert->subject(s);
  EXPECT_EQ(text(s), "C = DE, O = Ωmega, CN = Zürich Größe");
  ZSmartPtr<ZArray> names;
  cert->subjectAltNames(names);
  // The encoded host name is plain ASCII and comes back as it stands, not turned into "zürich".
  EXPECT_EQ(texts(names), std::vector<std::string>{"xn--zrich-kva.example"});
}

// The subject's entries replaced by the given common names, in order.
// Changed in place: a copy would be checked and refuse what is no UTF-8.
void setCommonNames(X509* cert, std::vector<std::vector<unsigned char>> values) {
  X509_NAME* name = X509_get_subject_name(cert);
  while (X509_NAME_entry_count(name) > 0) X509_NAME_ENTRY_free(X509_NAME_delete_entry(name, 0));
  // Position -1 appends the entry and the final 0 gives it a set of its own, so the order of the
  // vector is the order in the name.
  for (const auto& value : values)
    ASSERT_EQ(X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING, value.data(),
                                         static_cast<int>(value.size()), -1, 0),
              1);
}

// Names as a peer may send them: the first of several common names counts,
// empty ones read as empty, and a name that is no valid UTF-8 gives no text.
TEST(ZOpenSSLCertificateTest, OddSubjectNames) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("placeholder"));
  ZSmartPtr<ZOpenSSLCertificate> cert;
  // Wrapped directly, not through PEM: the wrapper and leaf share one X509, so each change below
  // shows at the next getter call.
  ZOpenSSLCertificate::certificateWithX509(cert, leaf.get());
  ASSERT_TRUE(cert);
  ZSmartPtr<ZString> s;

  setCommonNames(leaf.get(), {{'o', 'n', 'e'}, {'t', 'w', 'o'}});
  cert->subjectCommonName(s);
  EXPECT_EQ(text(s), "one");

  // No entries at all: the whole name is an empty text, while the common name is absent and gives
  // null.
  setCommonNames(leaf.get(), {});
  cert->subject(s);
  EXPECT_EQ(text(s), "");
  cert->subjectCommonName(s);
  EXPECT_FALSE(s);

  // One entry with an empty value: the common name is present, so it reads as empty and not as
  // null.
  setCommonNames(leaf.get(), {{}});
  cert->subjectCommonName(s);
  EXPECT_EQ(text(s), "");

  // The byte 0xff cannot occur in UTF-8. The string s still exists from the step before, so this
  // also shows that a failed conversion clears it.
  setCommonNames(leaf.get(), {{'a', 0xff, 0xfe}});
  cert->subjectCommonName(s);
  EXPECT_FALSE(s);
}

// Only DNS entries count: an e-mail entry is text too, but no host name.
TEST(ZOpenSSLCertificateTest, AltNamesLeaveOutOtherTextEntries) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("host"));
  X509V3_CTX ctx;
  // The extension text below is complete in itself, so no configuration database is needed.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, leaf.get(), nullptr, nullptr, 0);
  // The DNS name stands between two e-mail entries, so a loop that stopped at the first entry of
  // another type would miss it.
  addExtension(leaf.get(), &ctx, NID_subject_alt_name,
               "email:admin@example.com,DNS:a.example,email:other@example.com");
  ZSmartPtr<ZOpenSSLCertificate> cert;
  ZOpenSSLCertificate::certificateWithX509(cert, leaf.get());
  ASSERT_TRUE(cert);
  ZSmartPtr<ZArray> names;
  cert->subjectAltNames(names);
  EXPECT_EQ(texts(names), std::vector<std::string>{"a.example"});
}

TEST(ZOpenSSLCertificateTest, AltNamesAreNullWithoutDNSEntries) {
  Authority ca;
  // The first case has no names of either kind, the second only two addresses. Both must give
  // null, not an empty list.
  struct Case {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
  } cases[] = {{{}, {}}, {{}, {"127.0.0.1", "::1"}}};
  for (const auto& c : cases) {
    X509Ptr leaf = ca.issue(serverSpec("host", c.dns, c.ips));
    auto cert = fromPEM(pemOf(leaf.get()));
    ASSERT_TRUE(cert);
    ZSmartPtr<ZArray> names;
    cert->subjectAltNames(names);
    // The address count, 0 or 2, tells the two cases apart in a failure message.
    EXPECT_FALSE(names) << c.ips.size();
  }
}

TEST(ZOpenSSLCertificateTest, MissingCommonNameGivesNull) {
  Authority ca;
  // The null below depends on the empty name leaving the entry out; an entry with an empty value
  // would read as an empty text.
  X509Ptr leaf = ca.issue(serverSpec("", {"only.example"}));
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);
  ZSmartPtr<ZString> s;
  cert->subjectCommonName(s);
  EXPECT_FALSE(s);
}

TEST(ZOpenSSLCertificateTest, FingerprintIsSHA1OfTheDERForm) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);

  ZSmartPtr<ZMutableData> der;
  cert->derData(der);
  ASSERT_TRUE(der);
  const unsigned char* p = der->bytes();
  // The parser moves p, so it gets a copy of the pointer. Reading the bytes back to an equal
  // certificate vouches for the DER form before the digests below are computed from it.
  X509Ptr back(d2i_X509(nullptr, &p, static_cast<long>(der->length())));
  ASSERT_TRUE(back);
  EXPECT_EQ(X509_cmp(back.get(), leaf.get()), 0);

  // The foundation's own SHA-1 as an independent reference.
  ZSmartPtr<ZMutableData> expected;
  ZSHA::sha1OfData(expected, der);
  ZSmartPtr<ZData> digest;
  cert->fingerprint(digest);
  ASSERT_TRUE(digest);
  ASSERT_EQ(digest->length(), 20u);
  EXPECT_TRUE(digest->isEqual(expected));

  ZSmartPtr<ZString> fp;
  cert->fingerprintText(fp);
  std::string t = text(fp);
  // Nineteen pairs with a colon and one without stand for 20 bytes, 59 characters in all.
  EXPECT_TRUE(std::regex_match(t, std::regex("([0-9a-f]{2}:){19}[0-9a-f]{2}"))) << t;
  ZSmartPtr<ZString> hex;
  expected->hexString(hex);
  std::string joined = text(hex);
  std::string stripped;
  // Without its 19 colons the text has 40 digits left, which must match the plain hexadecimal form
  // in value and order.
  for (char ch : t)
    if (ch != ':') stripped.push_back(ch);
  EXPECT_EQ(stripped, joined);

  // SHA-256 over the same DER bytes, computed here on its own.
  unsigned char sha256[32];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(der->bytes(), der->length(), sha256, &length, EVP_sha256(), nullptr), 1);
  cert->sha256Fingerprint(digest);
  ASSERT_TRUE(digest);
  ASSERT_EQ(digest->length(), 32u);
  // The length is given on both sides because a digest may contain zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest->bytes()), 32),
            std::string(reinterpret_cast<const char*>(sha256), 32));
  cert->sha256FingerprintText(fp);
  // Here 31 pairs with a colon and one without stand for 32 bytes.
  EXPECT_TRUE(std::regex_match(text(fp), std::regex("([0-9a-f]{2}:){31}[0-9a-f]{2}")))
      << text(fp);
}

TEST(ZOpenSSLCertificateTest, PublicKeyIsThePKCS1Structure) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);
  ZSmartPtr<ZMutableData> key;
  cert->publicKey(key);
  ASSERT_TRUE(key);
  const unsigned char* p = key->bytes();
  // Decoding for the RSA type expects the bare key structure; the wrapped form with an algorithm
  // identifier, as a certificate stores it, would not parse.
  KeyPtr decoded(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key->length())));
  ASSERT_TRUE(decoded);
  // The decoder leaves p behind the last byte it used, so equality shows that nothing trails the
  // key.
  EXPECT_EQ(p, key->bytes() + key->length());
  // Compared with 1 because EVP_PKEY_eq() also has negative answers, for keys it cannot compare.
  EXPECT_EQ(EVP_PKEY_eq(decoded.get(), serverKey()), 1);
}

TEST(ZOpenSSLCertificateTest, PEMWithoutCertificateGivesNull) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  std::string good = pemOf(leaf.get());
  // Half of the text keeps the opening line but loses the closing one.
  std::string truncated = good.substr(0, good.size() / 2);
  std::string damaged = good;
  // The opening line takes 28 bytes with its newline and the first line of data 65, so offset 100
  // falls in the second line of data, where '!' is no base64 character.
  damaged[100] = '!';
  // Well-formed PEM, but with a key's label where a certificate's is wanted.
  std::string keyOnly = pemOf(serverKey());
  const std::string cases[] = {"", "hello", truncated, damaged, keyOnly};
  for (const auto& c : cases) EXPECT_FALSE(fromPEM(c)) << c.size();
  EXPECT_FALSE(fromPEM(std::string()));
  ZSmartPtr<ZOpenSSLCertificate> cert;
  ZOpenSSLCertificate::certificateWithPEM(cert, nullptr, 10);
  EXPECT_FALSE(cert);
  // A length the system's buffer calls cannot take is refused, not cut.
  ZOpenSSLCertificate::certificateWithPEM(cert, good.data(), good.size() + (uint64_t{1} << 32));
  EXPECT_FALSE(cert);
}

TEST(ZOpenSSLCertificateTest, PEMReadsToItsLastByte) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  std::string pem = pemOf(leaf.get());
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();
  // With the newlines gone, the closing line ends exactly at the last byte of the buffer, so the
  // reader must manage without a line end or a terminating zero.
  auto cert = fromPEM(pem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_cmp(cert->x509(), leaf.get()), 0);
}

TEST(ZOpenSSLCertificateTest, PEMWithSeveralCertificatesGivesTheFirst) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("first.example"));
  auto cert = fromPEM(ca.chainPEM(leaf.get()));
  ASSERT_TRUE(cert);
  // The comparison covers the whole certificate, so a later one from the chain could not pass for
  // the leaf.
  EXPECT_EQ(X509_cmp(cert->x509(), leaf.get()), 0);
}

TEST(ZOpenSSLCertificateTest, WrapperOutlivesTheCertificateItWasMadeAround) {
  Authority ca;
  // Released from its smart pointer so that the test can drop its own reference at a chosen
  // moment.
  X509* leaf = ca.issue(serverSpec("kept.example")).release();
  ZSmartPtr<ZOpenSSLCertificate> cert;
  ZOpenSSLCertificate::certificateWithX509(cert, leaf);
  ASSERT_TRUE(cert);
  // The name is read only after this, so it must come through the reference that the wrapper took
  // for itself.
  X509_free(leaf);
  ZSmartPtr<ZString> s;
  cert->subjectCommonName(s);
  EXPECT_EQ(text(s), "kept.example");

  ZSmartPtr<ZOpenSSLCertificate> none;
  ZOpenSSLCertificate::certificateWithX509(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZOpenSSLCertificateTest, AnswersTheInterfaceByName) {
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("server.example"));
  auto cert = fromPEM(pemOf(leaf.get()));
  ASSERT_TRUE(cert);
  ZObject* object = cert.get();
  // The class has two bases, so the interface may lie at another address than the object.
  // Comparing with static_cast shows that the cast by name adjusts the pointer the same way.
  EXPECT_EQ(zCast<ZSSLCertificate>(object), static_cast<ZSSLCertificate*>(cert.get()));
  EXPECT_EQ(zCast<ZOpenSSLCertificate>(object), cert.get());
  ZSmartPtr<ZSSLCertificate> iface(zCast<ZSSLCertificate>(object));
  // One reference is held by cert and one by iface: the interface pointer counts on the same
  // object, while the raw pointer adds nothing.
  EXPECT_EQ(cert->retainCount(), 2);
}

}  // namespace
