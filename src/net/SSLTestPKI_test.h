// Throw-away certificates for the TLS tests, made with the OpenSSL API at
// test time: authorities, server certificates with chosen names and
// validity, PEM forms, and a handshake between two sessions in memory.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/ZSSLSystemTrustApple.h"
#include "support/TestJanitor.h"

namespace ssltest {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Server keys must be RSA (the server context takes RSA keys only); one key
// serves every certificate of a run, since making one takes a while.
inline EVP_PKEY* serverKey() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

inline KeyPtr newECKey() { return KeyPtr(EVP_EC_gen("P-256")); }
inline KeyPtr newRSAKey(unsigned bits) { return KeyPtr(EVP_RSA_gen(bits)); }

struct CertSpec {
  std::string commonName;
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  long notBefore = -3600;  // seconds from now
  long notAfter = 30L * 86400;
  bool authority = false;
  std::string organization = "Wendrow Test";
  const char* digest = "SHA256";  // of the issuer's signature
};

inline void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A certificate for key, signed by issuerKey under issuer (self-signed when
// issuer is null).
inline X509Ptr makeCertificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer,
                               EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  static uint64_t serial = static_cast<uint64_t>(time(nullptr)) << 16;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.organization.c_str()), -1,
                             -1, 0);
  if (!spec.commonName.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                               -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  addExtension(cert.get(), &ctx, NID_basic_constraints,
               spec.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert.get(), &ctx, NID_key_usage,
               spec.authority ? "critical,keyCertSign,cRLSign"
                              : "critical,digitalSignature,keyEncipherment");
  if (!spec.authority) addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer) addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

  if (!spec.dnsNames.empty() || !spec.ipAddresses.empty()) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const auto& dns : spec.dnsNames) {
      GENERAL_NAME* gn = GENERAL_NAME_new();
      ASN1_IA5STRING* text = ASN1_IA5STRING_new();
      ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
      GENERAL_NAME_set0_value(gn, GEN_DNS, text);
      sk_GENERAL_NAME_push(names, gn);
    }
    for (const auto& ip : spec.ipAddresses) {
      GENERAL_NAME* gn = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(gn, GEN_IPADD, a2i_IPADDRESS(ip.c_str()));
      sk_GENERAL_NAME_push(names, gn);
    }
    X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
  }
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_get_digestbyname(spec.digest));
  return cert;
}

inline std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* bytes = nullptr;
  long length = BIO_get_mem_data(bio, &bytes);
  std::string text(bytes, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

inline std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* bytes = nullptr;
  long length = BIO_get_mem_data(bio, &bytes);
  std::string text(bytes, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// A test authority: a root and an intermediate below it.
struct Authority {
  KeyPtr rootKey = newECKey();
  X509Ptr root;
  KeyPtr intermediateKey = newECKey();
  X509Ptr intermediate;

  explicit Authority(const std::string& name = "Wendrow Test Root") {
    CertSpec rootSpec;
    rootSpec.commonName = name;
    rootSpec.authority = true;
    root = makeCertificate(rootSpec, rootKey.get(), nullptr, nullptr);
    CertSpec midSpec;
    midSpec.commonName = name + " Intermediate";
    midSpec.authority = true;
    intermediate = makeCertificate(midSpec, intermediateKey.get(), root.get(), rootKey.get());
  }

  // A server certificate under the intermediate, with the server key.
  X509Ptr issue(const CertSpec& spec) const {
    return makeCertificate(spec, serverKey(), intermediate.get(), intermediateKey.get());
  }
  // The PEM chain a server presents: its certificate, then the intermediate.
  std::string chainPEM(X509* leaf) const { return pemOf(leaf) + pemOf(intermediate.get()); }
};

inline CertSpec serverSpec(const std::string& cn, std::vector<std::string> dns = {},
                           std::vector<std::string> ips = {}) {
  CertSpec spec;
  spec.commonName = cn;
  spec.dnsNames = std::move(dns);
  spec.ipAddresses = std::move(ips);
  return spec;
}

// Drives both ends of a handshake over a pair of memory BIOs. True when
// both finished.
inline bool handshakeInMemory(SSL* client, SSL* server) {
  BIO* clientBio = nullptr;
  BIO* serverBio = nullptr;
  BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
  SSL_set_bio(client, clientBio, clientBio);
  SSL_set_bio(server, serverBio, serverBio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool clientDone = false, serverDone = false;
  for (int round = 0; round < 100 && !(clientDone && serverDone); ++round) {
    if (!clientDone) {
      int r = SSL_do_handshake(client);
      if (r == 1)
        clientDone = true;
      else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ)
        return false;
    }
    if (!serverDone) {
      int r = SSL_do_handshake(server);
      if (r == 1)
        serverDone = true;
      else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ)
        return false;
    }
  }
  return clientDone && serverDone;
}

// Points the system trust at a file holding the given authorities (in the
// trusted-certificate form, so that trust settings travel with them) for
// the life of the object.
class SystemAnchors {
 public:
  explicit SystemAnchors(const std::vector<X509*>& anchors) {
    char pattern[] = "/tmp/wz-anchors-XXXXXX";
    int fd = mkstemp(pattern);
    m_path = pattern;
    m_made = fd >= 0;
    if (m_made) wztest::TestJanitor::watch(wztest::Leftover::kPath, m_path);
    BIO* bio = BIO_new(BIO_s_mem());
    for (X509* a : anchors) PEM_write_bio_X509_AUX(bio, a);
    char* bytes = nullptr;
    long length = BIO_get_mem_data(bio, &bytes);
    if (fd >= 0) {
      (void)!write(fd, bytes, static_cast<size_t>(length));
      close(fd);
    }
    BIO_free(bio);
    ZSSLSystemTrustApple::setAnchorLocations(m_path.c_str(), nullptr);
  }
  ~SystemAnchors() {
    ZSSLSystemTrustApple::setAnchorLocations(nullptr, nullptr);
    if (m_made) wztest::removeWatchedPath(m_path);
  }
  SystemAnchors(const SystemAnchors&) = delete;
  SystemAnchors& operator=(const SystemAnchors&) = delete;

 private:
  std::string m_path;
  bool m_made = false;
};

}  // namespace ssltest
