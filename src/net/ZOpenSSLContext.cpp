/*
 * Builds the SSL_CTX for a client or a server and judges a server once its handshake is over. Both
 * init methods drop the old context first, assemble the new one in a local variable and store it
 * in m_context as the last step, so a failed build leaves context() null.
 * verifyServerCertificate() runs checkServerCertificate(), which ends in matchHostName(), and
 * turns to the system service on a negative result. These checks are static and read the chain
 * result and the certificates from the session, so the handshake has to be finished before they
 * run.
 */
#include "net/ZOpenSSLContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZOpenSSLHelper.h"
#include "net/ZSSLSystemTrust.h"

Z_CLASS_NAME_DEF(ZOpenSSLContext);

namespace {

const char kTag[] = "ZOpenSSLContext";
const char kSessionTag[] = "ZSSL";

// The one built-in anchor: ISRG Root X1 (Internet Security Research Group,
// valid 2015-2035). The other historical anchor, AddTrust External CA Root,
// expired in 2020 and is deliberately absent.
const char kISRGRootX1[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIFazCCA1OgAwIBAgIRAIIQz7DSQONZRGPgu2OCiwAwDQYJKoZIhvcNAQELBQAw\n"
    "TzELMAkGA1UEBhMCVVMxKTAnBgNVBAoTIEludGVybmV0IFNlY3VyaXR5IFJlc2Vh\n"
    "cmNoIEdyb3VwMRUwEwYDVQQDEwxJU1JHIFJvb3QgWDEwHhcNMTUwNjA0MTEwNDM4\n"
    "WhcNMzUwNjA0MTEwNDM4WjBPMQswCQYDVQQGEwJVUzEpMCcGA1UEChMgSW50ZXJu\n"
    "ZXQgU2VjdXJpdHkgUmVzZWFyY2ggR3JvdXAxFTATBgNVBAMTDElTUkcgUm9vdCBY\n"
    "MTCCAiIwDQYJKoZIhvcNAQEBBQADggIPADCCAgoCggIBAK3oJHP0FDfzm54rVygc\n"
    "h77ct984kIxuPOZXoHj3dcKi/vVqbvYATyjb3miGbESTtrFj/RQSa78f0uoxmyF+\n"
    "0TM8ukj13Xnfs7j/EvEhmkvBioZxaUpmZmyPfjxwv60pIgbz5MDmgK7iS4+3mX6U\n"
    "A5/TR5d8mUgjU+g4rk8Kb4Mu0UlXjIB0ttov0DiNewNwIRt18jA8+o+u3dpjq+sW\n"
    "T8KOEUt+zwvo/7V3LvSye0rgTBIlDHCNAymg4VMk7BPZ7hm/ELNKjD+Jo2FR3qyH\n"
    "B5T0Y3HsLuJvW5iB4YlcNHlsdu87kGJ55tukmi8mxdAQ4Q7e2RCOFvu396j3x+UC\n"
    "B5iPNgiV5+I3lg02dZ77DnKxHZu8A/lJBdiB3QW0KtZB6awBdpUKD9jf1b0SHzUv\n"
    "KBds0pjBqAlkd25HN7rOrFleaJ1/ctaJxQZBKT5ZPt0m9STJEadao0xAH0ahmbWn\n"
    "OlFuhjuefXKnEgV4We0+UXgVCwOPjdAvBbI+e0ocS3MFEvzG6uBQE3xDk3SzynTn\n"
    "jh8BCNAw1FtxNrQHusEwMFxIt4I7mKZ9YIqioymCzLq9gwQbooMDQaHWBfEbwrbw\n"
    "qHyGO0aoSCqI3Haadr8faqU9GY/rOPNk3sgrDQoo//fb4hVC1CLQJ13hef4Y53CI\n"
    "rU7m2Ys6xt0nUW7/vGT1M0NPAgMBAAGjQjBAMA4GA1UdDwEB/wQEAwIBBjAPBgNV\n"
    "HRMBAf8EBTADAQH/MB0GA1UdDgQWBBR5tFnme7bl5AFzgAiIyBpY9umbbjANBgkq\n"
    "hkiG9w0BAQsFAAOCAgEAVR9YqbyyqFDQDLHYGmkgJykIrGF1XIpu+ILlaS/V9lZL\n"
    "ubhzEFnTIZd+50xx+7LSYK05qAvqFyFWhfFQDlnrzuBZ6brJFe+GnY+EgPbk6ZGQ\n"
    "3BebYhtF8GaV0nxvwuo77x/Py9auJ/GpsMiu/X1+mvoiBOv/2X/qkSsisRcOj/KK\n"
    "NFtY2PwByVS5uCbMiogziUwthDyC3+6WVwW6LLv3xLfHTjuCvjHIInNzktHCgKQ5\n"
    "ORAzI4JMPJ+GslWYHb4phowim57iaztXOoJwTdwJx4nLCgdNbOhdjsnvzqvHu7Ur\n"
    "TkXWStAmzOVyyghqpZXjFaH3pO3JLF+l+/+sKAIuvtd7u+Nxe5AW0wdeRlN8NwdC\n"
    "jNPElpzVmbUq4JUagEiuTDkHzsxHpFKVK7q4+63SM1N95R1NbdWhscdCb+ZAJzVc\n"
    "oyi3B43njTOQ5yOf+1CceWxG1bQVs5ZufpsMljq4Ui0/1lvh+wjChP4kqKOJ2qxq\n"
    "4RgqsahDYVvTH9w7jXbyLeiNdd8XM2w9U/t7y0Ff/9yi0GE44Za4rF2LN9d11TPA\n"
    "mRGunUHBcnWEvgJBQl9nJEiU0Zsnvgc/ubhPgXRR4Xq37Z0j4r7g1SgEEzwxA57d\n"
    "emyPxgcYxn/eR44/KJ4EBs+lVDR3veyJm+kXQ99b21/+jh5Xos1AnX5iItreGCc=\n"
    "-----END CERTIFICATE-----\n";

const char* const kAnchors[] = {kISRGRootX1};

bool isAddress(const char* host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// True when the certificate's alternative names hold a DNS name, or for an
// address also an IP address: then those names alone decide.
bool hasAlternativeNames(X509* certificate, bool addresses) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || (addresses && type == GEN_IPADD);
  }
  GENERAL_NAMES_free(names);
  return found;
}

// 1 when the name is the certificate's first common name, else 0.
int isFirstCommonName(X509* certificate, const char* name) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  int index = name ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0) return 0;
  unsigned char* first = nullptr;
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
  // The conversion allocates the text, or returns a negative length that is ruled out before the
  // cast. The comparison is exact to the byte because the name passed in is the certificate's own
  // spelling, not the host as typed.
  int length = ASN1_STRING_to_UTF8(&first, X509_NAME_ENTRY_get_data(entry));
  int same = length >= 0 && static_cast<size_t>(length) == strlen(name) &&
             memcmp(first, name, static_cast<size_t>(length)) == 0;
  OPENSSL_free(first);
  return same;
}

const char* textOrNull(const ZString* s) {
  const char* text = s ? s->UTF8String() : nullptr;
  return text ? text : "NULL";
}

}  // namespace

ZOpenSSLContext::ZOpenSSLContext() { ZOpenSSLHelper::create(m_library); }

// The context is freed in the destructor's body, before the members are destroyed, so the helper
// in m_library outlives the SSL_CTX.
ZOpenSSLContext::~ZOpenSSLContext() { freeContext(); }

void ZOpenSSLContext::freeContext() {
  // SSL_CTX_free() accepts null and drops one reference; sessions already made from the context
  // hold their own. Clearing the pointer keeps a second call from freeing it twice.
  SSL_CTX_free(m_context);
  m_context = nullptr;
}

ZResult ZOpenSSLContext::initClient(uint32_t sslFlags) {
  freeContext();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    zLog(kTag, this, 3, "failed to create context");
    return kZResultSSLFailed;
  }

  bool anonymous = false;
  // The branches exclude each other: with both flags set "ALL" wins, anonymous stays false and TLS
  // 1.3 is not switched off.
  if (sslFlags & kZSSLFlagAllCiphers) {
    SSL_CTX_set_cipher_list(context, "ALL");
  } else if (sslFlags & kZSSLFlagAnonymous) {
    // The security level travels in the cipher string, so it holds for this
    // context alone.
    anonymous = true;
    if (SSL_CTX_set_cipher_list(context, "@SECLEVEL=0:ADH:AECDH") != 1)
      zLog(kTag, this, 3, "failed to set cipher suite");
  }

  if (sslFlags & kZSSLFlagLegacySecurityLevel) SSL_CTX_set_security_level(context, 0);

  uint64_t options = 0;
  // Anonymous suites do not exist in TLS 1.3.
  if (anonymous) options |= SSL_OP_NO_TLSv1_3;
  // OpenSSL offers no version above a switched-off one while an older one
  // is still on, so TLS 1.1 alone off would leave TLS 1.0 as the only
  // version; TLS 1.0 goes with it.
  if (sslFlags & kZSSLFlagNoTLS11) options |= SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1;
  if (sslFlags & kZSSLFlagNoTLS10) options |= SSL_OP_NO_TLSv1;
  if (sslFlags & kZSSLFlagNoCompression) options |= SSL_OP_NO_COMPRESSION;
  if (sslFlags & kZSSLFlagNoEmptyFragments) options |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
  // The certificate check runs once, after the first handshake: a server
  // must not present another certificate later.
  options |= SSL_OP_NO_RENEGOTIATION;
  // SSL_CTX_set_options() only switches bits on. Taking one away, as for legacy server connect,
  // needs the separate clear call.
  SSL_CTX_set_options(context, options);
  if (sslFlags & kZSSLFlagNoLegacyServerConnect)
    SSL_CTX_clear_options(context, SSL_OP_LEGACY_SERVER_CONNECT);

  // The handshake never fails over the certificate; OpenSSL still records
  // its chain check, which verifyServerCertificate() reads.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);

  // The store belongs to the context and is not freed here. X509_STORE_add_cert() takes its own
  // reference, so the anchor object may go at the end of each turn.
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (const char* pem : kAnchors) {
    ZSmartPtr<ZOpenSSLCertificate> anchor;
    ZOpenSSLCertificate::certificateWithPEM(anchor, pem, strlen(pem));
    if (!anchor || X509_STORE_add_cert(store, anchor->x509()) != 1) {
      zLog(kTag, this, 3, "unable to parse certificate in memory\n");
      SSL_CTX_free(context);
      return kZResultSSLFailed;
    }
  }
  m_context = context;
  return kZResultOK;
}

// The key alone decides the result. A chain that is missing or unreadable leaves the context
// without a certificate and still gives 0 when the RSA key loads.
ZResult ZOpenSSLContext::initServer(uint32_t sslFlags, const ZData* chain,
                                    const ZData* privateKey) {
  freeContext();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    zLog(kTag, this, 3, "failed to create context");
    return kZResultFail;
  }
  uint64_t options = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION;
  if (!(sslFlags & kZSSLFlagAllowSSLv3)) options |= SSL_OP_NO_SSLv3;
  SSL_CTX_set_options(context, options);

  // The error queue is per thread and may hold something older; emptied here, it tells below
  // whether reading the first certificate went well.
  ERR_clear_error();
  // BIO_new_mem_buf() takes an int length, so anything longer than INT32_MAX is passed over rather
  // than narrowed. The BIO reads from the caller's bytes without copying them and is freed before
  // this method returns.
  if (chain && chain->length() > 0 && chain->length() <= INT32_MAX) {
    BIO* bio = BIO_new_mem_buf(chain->bytes(), static_cast<int>(chain->length()));
    X509* first = bio ? PEM_read_bio_X509_AUX(bio, nullptr, SSL_CTX_get_default_passwd_cb(context),
                                              SSL_CTX_get_default_passwd_cb_userdata(context))
                      : nullptr;
    if (first) SSL_CTX_use_certificate(context, first);
    X509_free(first);
    if (bio && ERR_peek_error() == 0) {
      SSL_CTX_clear_extra_chain_certs(context);
      while (X509* next = PEM_read_bio_X509(bio, nullptr, SSL_CTX_get_default_passwd_cb(context),
                                            SSL_CTX_get_default_passwd_cb_userdata(context))) {
        if (SSL_CTX_add_extra_chain_cert(context, next) != 1) {
          X509_free(next);
          break;
        }
      }
      // Running out of blocks is reported as a missing start line, which is the normal end of the
      // loop and no failure.
      unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)
        ERR_clear_error();
    }
    BIO_free(bio);
  }

  EVP_PKEY* key = nullptr;
  if (privateKey && privateKey->length() > 0 && privateKey->length() <= INT32_MAX) {
    BIO* bio = BIO_new_mem_buf(privateKey->bytes(), static_cast<int>(privateKey->length()));
    if (bio) key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  // SSL_CTX_use_PrivateKey() compares the key with a certificate already installed, so the chain
  // has to be loaded first; with none installed there is nothing to compare. The context takes its
  // own reference, which is why the key is freed afterwards in either case.
  bool installed = key && EVP_PKEY_is_a(key, "RSA") && SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  // Later calls on this thread, SSL_get_error() among them, look at the same queue and must not
  // find leftovers from loading.
  ERR_clear_error();
  if (!installed) {
    SSL_CTX_free(context);
    return kZResultFail;
  }
  m_context = context;
  return kZResultOK;
}

// A missing certificate gives -12000 whatever the host is. Otherwise the alternative names choose
// between the two mismatch codes, also for a host that is null, empty or begins with a dot and is
// not compared.
ZResult ZOpenSSLContext::matchHostName(X509* certificate, const ZString* hostName) {
  const char* host = hostName ? hostName->UTF8String() : nullptr;
  if (!certificate) return kZResultSSLFailed;
  bool address = host && isAddress(host);
  // OpenSSL reads a leading dot as "any name below this domain".
  bool alternatives = hasAlternativeNames(certificate, address);
  if (host && *host && *host != '.') {
    char* peerName = nullptr;
    int matched = address ? X509_check_ip_asc(certificate, host, 0)
                          : X509_check_host(certificate, host, strlen(host), 0, &peerName);
    // Without alternative names only the first common name counts; OpenSSL
    // would take any of them.
    if (matched == 1 && !address && !alternatives)
      matched = isFirstCommonName(certificate, peerName);
    OPENSSL_free(peerName);
    if (matched == 1) return kZResultOK;
  }
  if (alternatives) return kZResultSSLAltNameMismatch;
  zLog(kSessionTag, nullptr, 3, "Common name doesn't match host name");
  return kZResultSSLCommonNameMismatch;
}

ZResult ZOpenSSLContext::checkServerCertificate(SSL* session, const ZString* hostName,
                                                uint32_t sslFlags) {
  // X509_V_OK is also what a session without a server certificate reports, so an OK here proves
  // nothing until the peer certificate has been fetched below.
  long verify = SSL_get_verify_result(session);
  // This code means that the server's own certificate is self-signed and no anchor. A self-signed
  // one further up the chain has another code and ends as an untrusted chain.
  if (verify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    zLog(kSessionTag, session, 3, "internal trust verify: self signed cert.");
    return kZResultSSLSelfSigned;
  }
  if (verify != X509_V_OK) {
    zLog(kSessionTag, session, 3, "internal trust verify error (X509_V_ERR): %d.",
         static_cast<int>(verify));
    return kZResultSSLUntrustedChain;
  }
  X509* peer = SSL_get0_peer_certificate(session);
  if (!peer) {
    if (sslFlags & kZSSLFlagAnonymous) {
      zLog(kSessionTag, session, 3, "allowing no ssl certificate");
      return kZResultOK;
    }
    zLog(kSessionTag, session, 3, "no peer certificate, failing");
    return kZResultSSLFailed;
  }
  return matchHostName(peer, hostName);
}

ZResult ZOpenSSLContext::verifyServerCertificate(SSL* session, const ZString* hostName,
                                                 uint32_t sslFlags) {
  ZResult internal = checkServerCertificate(session, hostName, sslFlags);
  if (internal >= 0) return internal;

  zLog(kSessionTag, session, 3, "no internal trust for [%s], now checking chain.",
       textOrNull(hostName));
  ZSmartPtr<ZSSLSystemTrust> systemTrust;
  ZSSLSystemTrust::create(systemTrust);
  if (!systemTrust) return internal;

  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(session);
  if (!chain || sk_X509_num(chain) == 0) {
    zLog(kSessionTag, session, 3, "no peer certs");
    return internal;
  }
  ZSmartPtr<ZMutableArray> certificates;
  ZMutableArray::create(certificates);
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    ZSmartPtr<ZOpenSSLCertificate> certificate;
    ZOpenSSLCertificate::certificateWithX509(certificate, sk_X509_value(chain, i));
    if (!certificate) continue;
    ZSmartPtr<ZString> fingerprint, subject, issuer;
    certificate->fingerprintText(fingerprint);
    certificate->subjectCommonName(subject);
    certificate->issuerCommonName(issuer);
    zLog(kSessionTag, session, 3, "adding to chain: %s", textOrNull(fingerprint));
    zLog(kSessionTag, session, 3, "subject: %s, issuer: %s", textOrNull(subject),
         textOrNull(issuer));
    certificates->addObject(certificate);
  }

  // Starting from an error verdict means that a verdict the service did not write cannot pass for
  // trust.
  int32_t verdict = kZSSLTrustOtherError;
  ZResult result = systemTrust->evaluate(certificates, hostName, &verdict);
  if (result < 0) return result;
  if (verdict != kZSSLTrustProceed && verdict != kZSSLTrustUnspecified) {
    zLog(kSessionTag, session, 3, "Cert for %s does not verify", textOrNull(hostName));
    // The built-in code is not kept here: a host mismatch found as -12004 comes back as -1 once
    // the service refuses too.
    return kZResultFail;
  }
  return result;
}
