/*
 * Builds proprietary certificates and X.509 chains in memory and checks which of them the readers
 * accept and which key they keep. Proprietary certificates are signed here with the private
 * exponent, so the real signature check runs, and the X.509 ones come from OpenSSL or from
 * hand-written DER. The malformed cases mostly take a good input and change a few bytes at fixed
 * offsets. Those offsets follow the layout written by proprietaryCertificate and chainOf, so a
 * change there means changing them too.
 */
#include "rdp/core/rdpCertificate.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "net/SSLTestPKI_test.h"
#include "rdp/core/rdpCrypto.h"
#include "support/HexBytes.h"

using wztest::hexBytes;
using wztest::hexText;

namespace {

// The private half of the published Terminal Services signing key
// (little-endian), with which the test signs as a licensing server does.
const std::vector<uint8_t> kPrivateExponent = hexBytes(
    "87a71932da11875558001616256568f8243ee6fae9674994cf92cc3399e808"
    "60179a129f24ddb12499c73ab80a7b0ddd350779170b519bb3c7100113e73ff35f");

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Writes the low byte first, so 0x10001 becomes 01 00 01 00, the order in which the readers expect
// their words.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A proprietary certificate for a 512-bit key with the given modulus,
// signed as published: MD5 of the signed part, 0x00, 0xFF padding, 0x01,
// opened with the private exponent.
std::vector<uint8_t> proprietaryCertificate(const std::vector<uint8_t>& modulus,
                                            uint16_t signatureLength = 72) {
  std::vector<uint8_t> c;
  put32(c, 1);  // version
  put32(c, 1);  // signature algorithm
  put32(c, 1);  // key algorithm
  put16(c, 6);  // public key blob
  // For a 64-byte modulus the blob is 20 + 64 + 8 = 92 bytes. It starts at offset 16, so the
  // signed part ends at 108.
  put16(c, uint16_t(20 + modulus.size() + 8));
  put32(c, 0x31415352);
  put32(c, uint32_t(modulus.size() + 8));
  put32(c, uint32_t(modulus.size() * 8));
  put32(c, uint32_t(modulus.size() - 1));
  put32(c, 0x10001);
  c.insert(c.end(), modulus.begin(), modulus.end());
  // These eight padding bytes are counted in the key length but do not belong to the modulus, and
  // the reader has to leave them out.
  c.insert(c.end(), 8, 0);
  uint8_t md5[16];
  // The digest must be taken now, while the vector holds the signed part and nothing else. The
  // signature blob appended below is not covered by it.
  crypto_md5(c.data(), c.size(), md5);
  uint8_t block[64];
  // The block is a little-endian number, so the digest sits at its low end. The 45 bytes of 0xFF
  // fill 17 to 61, and the zero in byte 63 is the top byte, which keeps the number below the
  // modulus as RSA requires.
  std::memcpy(block, md5, 16);
  block[16] = 0x00;
  std::memset(block + 17, 0xFF, 45);
  block[62] = 0x01;
  block[63] = 0x00;
  uint8_t signature[64];
  crypto_rsa_common(block, 64, 64, kTerminalServicesSigningModulus, kPrivateExponent.data(),
                    kPrivateExponent.size(), signature);
  put16(c, 8);
  // A caller can declare another length here while the 72 bytes still follow, so a refusal then
  // comes from the declared length alone.
  put16(c, signatureLength);
  c.insert(c.end(), signature, signature + 64);
  c.insert(c.end(), 8, 0);
  return c;
}

// A fixed pattern that gives the same bytes on each call, so tests can build it again for
// comparison. It is not a working key, and the proprietary reader merely copies it.
std::vector<uint8_t> someModulus() {
  std::vector<uint8_t> m(64);
  for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(0x30 + i * 3);
  return m;
}

std::vector<uint8_t> derOf(X509* certificate) {
  // With a null output i2d_X509 just returns the length. The second call moves the pointer it is
  // given past the bytes written, so it gets p and not the vector's own pointer.
  const int length = i2d_X509(certificate, nullptr);
  std::vector<uint8_t> der(static_cast<size_t>(length));
  uint8_t* p = der.data();
  i2d_X509(certificate, &p);
  return der;
}

// Lays the chain out as version, count, and then a size and the bytes for each certificate. The
// first size is therefore at offset 8 and the first certificate at 12.
std::vector<uint8_t> chainOf(const std::vector<std::vector<uint8_t>>& certificates,
                             uint32_t version = 2) {
  std::vector<uint8_t> c;
  put32(c, version);
  put32(c, uint32_t(certificates.size()));
  for (const auto& der : certificates) {
    put32(c, uint32_t(der.size()));
    c.insert(c.end(), der.begin(), der.end());
  }
  return c;
}

// The RSA modulus of a key, little-endian, as the reader keeps it.
std::vector<uint8_t> littleEndianModulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  // OpenSSL allocates the number because n is null, so it has to be freed here. BN_bn2bin writes
  // big-endian without leading zeros, which after the reversal matches what the reader keeps.
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  std::vector<uint8_t> bytes(size_t(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  BN_free(n);
  crypto_reverse(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

TEST(rdpCertificateTest, SignedProprietaryCertificatePassesAndAFlippedByteFails) {
  const std::vector<uint8_t> good = proprietaryCertificate(someModulus());
  rdpCertificate certificate;
  ASSERT_TRUE(certificate_read_server_certificate(&certificate, good.data(), good.size()));
  EXPECT_EQ(certificate.modulus, someModulus());
  EXPECT_EQ(hexText(certificate.exponent, 4), "01000100");

  // Each byte of the signature matters, and so does each signed byte.
  const size_t signatureAt = good.size() - 72;
  // The certificate is 184 bytes long, so the signature starts at 112. Offset 40 is inside the
  // modulus, which starts at 36, and is caught by the digest. Offset 20 is the low byte of the key
  // length: 72 becomes 73, one more than the blob has left, so the bounds check refuses it before
  // the signature is looked at.
  for (size_t at : {signatureAt, signatureAt + 31, signatureAt + 63, size_t(40), size_t(20)}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> spoiled = good;
    spoiled[at] ^= 0x01;
    rdpCertificate refused;
    EXPECT_FALSE(certificate_read_server_certificate(&refused, spoiled.data(), spoiled.size()));
    // The modulus is stored after the signature check, so a refused certificate must leave the
    // record empty.
    EXPECT_TRUE(refused.modulus.empty());
  }
  // Non-zero padding behind the signature.
  std::vector<uint8_t> padded = good;
  padded.back() = 1;
  rdpCertificate refused;
  EXPECT_FALSE(certificate_read_server_certificate(&refused, padded.data(), padded.size()));
}

TEST(rdpCertificateTest, ProprietaryCertificateShapesAreChecked) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
  };
  // Offset 4 is the signature algorithm, 12 the blob type, 14 the blob length, 16 the magic and 20
  // the key length. Cutting 76 bytes removes the 4-byte signature header with its 72 bytes and
  // leaves exactly the signed part. The header's type byte is at the same distance from the end.
  const Case cases[] = {
      {"signature blob of 64", [](std::vector<uint8_t>& c) { c = proprietaryCertificate(someModulus(), 64); }},
      {"other signature algorithm", [](std::vector<uint8_t>& c) { c[4] = 2; }},
      {"other key blob type", [](std::vector<uint8_t>& c) { c[12] = 7; }},
      {"key blob longer than the data", [](std::vector<uint8_t>& c) { c[14] = 0xFF; c[15] = 0x7F; }},
      {"wrong magic", [](std::vector<uint8_t>& c) { c[16] = 'X'; }},
      {"key length past the blob", [](std::vector<uint8_t>& c) { c[20] = 0xF0; }},
      {"key length below its padding", [](std::vector<uint8_t>& c) { c[20] = 4; c[21] = 0; }},
      {"cut before the signature", [](std::vector<uint8_t>& c) { c.resize(c.size() - 76); }},
      {"cut inside the signature", [](std::vector<uint8_t>& c) { c.resize(c.size() - 10); }},
      {"other signature blob type", [](std::vector<uint8_t>& c) { c[c.size() - 76] = 9; }},
      {"header only", [](std::vector<uint8_t>& c) { c.resize(12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh certificate for each case, so one change does not carry over into the next.
    std::vector<uint8_t> bytes = proprietaryCertificate(someModulus());
    c.spoil(bytes);
    // Exactly the bytes: a read past them trips the sanitizer.
    std::vector<uint8_t> exact(bytes);
    rdpCertificate certificate;
    EXPECT_FALSE(certificate_read_server_certificate(&certificate, exact.data(), exact.size()));
  }
}

TEST(rdpCertificateTest, VersionWordRules) {
  rdpCertificate certificate;
  // Three bytes cannot hold the version word, and such input counts as parsed with nothing read.
  const uint8_t three[3] = {1, 0, 0};
  EXPECT_TRUE(certificate_read_server_certificate(&certificate, three, sizeof three));
  const uint8_t other[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(certificate_read_server_certificate(&certificate, other, sizeof other));
  // The temporary-certificate bit leaves version 2: an empty chain.
  const std::vector<uint8_t> temporary = chainOf({}, 0x80000002u);
  EXPECT_TRUE(certificate_read_server_certificate(&certificate, temporary.data(), temporary.size()));
  EXPECT_TRUE(certificate.x509CertChain.certificates.empty());
}

TEST(rdpCertificateTest, X509ChainGivesTheLastCertificatesKey) {
  ssltest::Authority authority;
  // The licence certificate has a key of its own. If the reader took the key from the wrong place
  // in the chain, the modulus comparison below would show it.
  ssltest::KeyPtr licenceKey = ssltest::newRSAKey(2048);
  ssltest::X509Ptr server = authority.issue(ssltest::serverSpec("rdp.test", {"rdp.test"}));
  ssltest::X509Ptr licence = ssltest::makeCertificate(ssltest::serverSpec("licence"),
                                                      licenceKey.get(), nullptr, nullptr);
  // The server's certificate is last in both rounds, so the expected key is the same whether or
  // not a licence certificate stands before it.
  for (bool withLicence : {false, true}) {
    SCOPED_TRACE(withLicence);
    std::vector<std::vector<uint8_t>> certs;
    if (withLicence) certs.push_back(derOf(licence.get()));
    certs.push_back(derOf(server.get()));
    const std::vector<uint8_t> chain = chainOf(certs);
    rdpCertificate certificate;
    ASSERT_TRUE(certificate_read_server_certificate(&certificate, chain.data(), chain.size()));
    EXPECT_EQ(certificate.modulus, littleEndianModulus(ssltest::serverKey()));
    EXPECT_EQ(hexText(certificate.exponent, 4), "01000100");
    EXPECT_EQ(certificate.x509CertChain.certificates.size(), certs.size());
  }
  // A licence-server certificate that does not read fails the chain.
  std::vector<uint8_t> junk(40, 0x30);
  // The junk reads as two nested sequence headers, 30 30 and 30 30, and then fails where the
  // version tag a0 is expected. The server's certificate behind it is good, so the refusal must
  // come from the licence one.
  const std::vector<uint8_t> chain = chainOf({junk, derOf(server.get())});
  rdpCertificate certificate;
  EXPECT_FALSE(certificate_read_server_certificate(&certificate, chain.data(), chain.size()));
}

TEST(rdpCertificateTest, X509ChainBoundsAreChecked) {
  ssltest::X509Ptr server = ssltest::makeCertificate(ssltest::serverSpec("rdp.test"),
                                                     ssltest::serverKey(), nullptr, nullptr);
  const std::vector<uint8_t> der = derOf(server.get());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hugeCount = chainOf({der});
  // Bytes 4 and 7 turn the count into 0x7F0000FF, which the limit has to refuse before the loop
  // starts.
  hugeCount[4] = 0xFF;
  hugeCount[7] = 0x7F;
  std::vector<uint8_t> longer = chainOf({der});
  // Bytes 8 and 9 are the low half of the first certificate's size, which now claims one byte more
  // than follows. The cut chain below reaches the same mismatch from the other side, with a
  // correct size and one byte missing.
  longer[8] = uint8_t(der.size() + 1);
  longer[9] = uint8_t((der.size() + 1) >> 8);
  std::vector<uint8_t> cut = chainOf({der});
  cut.resize(cut.size() - 1);
  // The chain's size field will match this half certificate, so the bounds of the chain hold and
  // the refusal must come from the DER reader.
  std::vector<uint8_t> truncatedDer(der.begin(), der.begin() + der.size() / 2);
  const Case cases[] = {
      {"count beyond any chain", hugeCount},
      {"certificate longer than the data", longer},
      {"data cut short", cut},
      {"certificate cut in the middle", chainOf({truncatedDer})},
      {"length field missing", {2, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpCertificate certificate;
    EXPECT_FALSE(certificate_read_server_certificate(&certificate, c.bytes.data(), c.bytes.size()));
  }
}

TEST(rdpCertificateTest, LeadingZerosOfTheModulusAreDropped) {
  // A hand-made TBSCertificate whose RSAPublicKey modulus INTEGER carries
  // two zero bytes in front.
  const std::vector<uint8_t> der = hexBytes(
      "3052"                      // Certificate
      "3050"                      // TBSCertificate
      "a003020102"                // [0] version 2
      "020101"                    // serial
      "3000" "3000" "3000" "3000"  // algorithm, issuer, validity, subject
      "3040"                      // SubjectPublicKeyInfo
      "3000"                      // algorithm
      "033c00"                    // BIT STRING, no unused bits
      "3039"                      // RSAPublicKey
      "0232" "0000" "c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0"
      "0203010001");
  rdpCertificate certificate;
  ASSERT_TRUE(certificate_read_x509_certificate(der.data(), der.size(), &certificate));
  // The integer declares 0x32 = 50 bytes and two of them are leading zeros, so 48 must remain.
  ASSERT_EQ(certificate.modulus.size(), 0x32u - 2);
  EXPECT_EQ(certificate.modulus.front(), 0xf0);  // little-endian now
  // The first non-zero byte of the DER, c1, is the most significant one and so ends up last.
  EXPECT_EQ(certificate.modulus.back(), 0xc1);
  EXPECT_EQ(hexText(certificate.exponent, 4), "01000100");
}
