/*
 * Reads names, key, digests and DER bytes out of one OpenSSL certificate and hands them over as
 * foundation objects. Both factories give the constructor a reference to keep, and the destructor
 * returns it. The getters work from the certificate at each call and clear their out parameter
 * first, so null means absent or unreadable and never a value left from an earlier call.
 */
#include "net/ZOpenSSLCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZOpenSSLCertificate);

namespace {

const char kTag[] = "ZOpenSSLCertificate";

// OpenSSL's one-line form, but with the values in UTF-8 instead of escaped
// bytes, so that names in other scripts read as text.
constexpr unsigned long kNameFlags =
    (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;

void stringFromASN1(ZSmartPtr<ZString>& out, const ASN1_STRING* value) {
  out = nullptr;
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  // Only a negative length is a failure, and then there is no buffer to free. Length 0 is a valid
  // empty text.
  if (length < 0) return;
  ZString::stringWithBytes(out, utf8, static_cast<size_t>(length), kZStringEncodingUTF8);
  OPENSSL_free(utf8);
}

void nameLine(ZSmartPtr<ZString>& out, const X509_NAME* name) {
  out = nullptr;
  if (!name) return;
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return;
  if (X509_NAME_print_ex(bio, name, 0, kNameFlags) >= 0) {
    char* bytes = nullptr;
    // The bytes still belong to the memory BIO, so the string is made before BIO_free(). A name
    // without entries prints nothing and gives an empty string, not null.
    long length = BIO_get_mem_data(bio, &bytes);
    if (length >= 0)
      ZString::stringWithBytes(out, bytes, static_cast<size_t>(length), kZStringEncodingUTF8);
  }
  BIO_free(bio);
}

void firstCommonName(ZSmartPtr<ZString>& out, const X509_NAME* name) {
  out = nullptr;
  if (!name) return;
  // The search starts after the given index, so -1 includes entry 0. With the common names "one"
  // and "two" the result is "one".
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return;
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  if (entry) stringFromASN1(out, X509_NAME_ENTRY_get_data(entry));
}

}  // namespace

ZOpenSSLCertificate::ZOpenSSLCertificate(X509* certificate) : m_certificate(certificate) {}

ZOpenSSLCertificate::~ZOpenSSLCertificate() { X509_free(m_certificate); }

void ZOpenSSLCertificate::certificateWithX509(ZSmartPtr<ZOpenSSLCertificate>& out,
                                              X509* certificate) {
  out = nullptr;
  // If the reference cannot be raised, no wrapper is made: its destructor would free a reference
  // it does not own.
  if (!certificate || X509_up_ref(certificate) != 1) return;
  out = new ZOpenSSLCertificate(certificate);
}

void ZOpenSSLCertificate::certificateWithPEM(ZSmartPtr<ZOpenSSLCertificate>& out, const void* pem,
                                             size_t length) {
  out = nullptr;
  // BIO_new_mem_buf() takes an int and reads a negative length as "up to the terminating zero", so
  // larger lengths are refused before the cast.
  if (!pem || length == 0 || length > INT32_MAX) return;
  BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
  if (!bio) return;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The parser returns a reference of its own, which passes to the wrapper without another
  // X509_up_ref().
  if (certificate) out = new ZOpenSSLCertificate(certificate);
}

void ZOpenSSLCertificate::publicKey(ZSmartPtr<ZMutableData>& out) const {
  out = nullptr;
  EVP_PKEY* key = X509_get_pubkey(m_certificate);
  if (!key) {
    zLog(kTag, this, 3, "X509_get_pubkey() failed\n");
    return;
  }
  // With a null target the call only measures. The second call writes and moves p to the end of
  // the output, which is why it gets a separate pointer; the result counts only if both lengths
  // agree.
  int length = i2d_PublicKey(key, nullptr);
  if (length <= 0) {
    zLog(kTag, this, 3, "crypto_cert_get_public_key: i2d_PublicKey() failed\n");
  } else {
    ZSmartPtr<ZMutableData> data;
    ZMutableData::dataWithLength(data, static_cast<uint64_t>(length));
    unsigned char* p = data->mutableBytes();
    if (i2d_PublicKey(key, &p) == length) out = data;
  }
  EVP_PKEY_free(key);
}

void ZOpenSSLCertificate::subject(ZSmartPtr<ZString>& out) const {
  nameLine(out, X509_get_subject_name(m_certificate));
}

void ZOpenSSLCertificate::subjectCommonName(ZSmartPtr<ZString>& out) const {
  firstCommonName(out, X509_get_subject_name(m_certificate));
}

void ZOpenSSLCertificate::subjectAltNames(ZSmartPtr<ZArray>& out) const {
  out = nullptr;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(m_certificate, NID_subject_alt_name, nullptr, nullptr));
  // Null when the extension is absent, cannot be parsed or occurs more than once.
  if (!names) return;
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    // The value is a union, so dNSName may be read only after the type has been checked.
    if (name->type != GEN_DNS) continue;
    ZSmartPtr<ZString> text;
    stringFromASN1(text, name->d.dNSName);
    if (text) list->addObject(text);
  }
  GENERAL_NAMES_free(names);
  // A list without DNS names is reported as null, so callers need not tell an empty list from a
  // missing one.
  if (list->count() > 0) out = list.get();
}

void ZOpenSSLCertificate::issuer(ZSmartPtr<ZString>& out) const {
  nameLine(out, X509_get_issuer_name(m_certificate));
}

void ZOpenSSLCertificate::issuerCommonName(ZSmartPtr<ZString>& out) const {
  firstCommonName(out, X509_get_issuer_name(m_certificate));
}

namespace {

void digestOf(ZSmartPtr<ZData>& out, X509* certificate, const EVP_MD* type) {
  out = nullptr;
  // Large enough for any OpenSSL digest; length then holds the real size, 20 bytes for SHA-1 and
  // 32 for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, type, digest, &length) == 1)
    ZData::dataWithBytes(out, digest, length);
}

}  // namespace

void ZOpenSSLCertificate::fingerprint(ZSmartPtr<ZData>& out) const {
  digestOf(out, m_certificate, EVP_sha1());
}

void ZOpenSSLCertificate::sha256Fingerprint(ZSmartPtr<ZData>& out) const {
  digestOf(out, m_certificate, EVP_sha256());
}

void ZOpenSSLCertificate::derData(ZSmartPtr<ZMutableData>& out) const {
  out = nullptr;
  // Measured first and then written through a moving pointer, as in publicKey().
  int length = i2d_X509(m_certificate, nullptr);
  if (length <= 0) return;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithLength(data, static_cast<uint64_t>(length));
  unsigned char* p = data->mutableBytes();
  if (i2d_X509(m_certificate, &p) == length) out = data;
}
