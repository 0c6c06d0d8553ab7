/*
 * Fits OpenSSL's client handshake to the token exchange of SSPI, where the caller carries the
 * bytes. Acquiring credentials makes a record behind a handle; the first
 * InitializeSecurityContextA makes a context from it, and each call then runs one handshakeStep. A
 * step feeds the caller's token into a BIO pair, lets OpenSSL advance, and hands back what it
 * wants sent. When OpenSSL is done, the server's chain is put to the system trust, and only then
 * does a step return SEC_E_OK. The functions are reached through the table at the end, and the
 * caller must free both records through their handles.
 */
#include "rdp/compat/CompatSchannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZSSLSystemTrust.h"
#include "rdp/compat/CompatSspiPackages.h"

namespace {

constexpr const char* kTag = "Schannel";
// Capacity of each direction of the BIO pair, 24576 bytes. An input token larger than this cannot
// be taken in one step.
constexpr size_t kBufferSize = 0x6000;
constexpr uint32_t kAlgorithms[15] = {0x660E, 0x6610, 0x6801, 0x6601, 0x6603,
                                      0x8003, 0x8004, 0x800C, 0x800D, 0x800E,
                                      0x2400, 0xAA02, 0xAE06, 0x2200, 0x2203};

struct SchannelCredentials {
  uint32_t credentialUse = 0;
  uint8_t credentialData[kSchannelCredentialDataSize] = {};
};

// OpenSSL objects of one context: the connection reads and writes the
// internal half of the pair; the package moves tokens through the network
// half.
struct SchannelContext {
  SSL_CTX* sslContext = nullptr;
  SSL* ssl = nullptr;
  BIO* networkBio = nullptr;
  uint8_t credentialData[kSchannelCredentialDataSize] = {};
  // Serves twice: as the server name sent in the handshake and as the host the certificate must
  // match. Fixed when the context is made.
  std::string targetName;
  // Set once the chain has passed, so that further steps on a finished context do not evaluate it
  // again.
  bool verified = false;

  // Also runs for a context that was only partly set up; the OpenSSL free functions accept null.
  // The network half is not owned by ssl and needs its own call.
  ~SchannelContext() {
    SSL_free(ssl);  // frees the internal half with it
    BIO_free(networkBio);
    SSL_CTX_free(sslContext);
  }
};

// Only for the log line of a failed handshake; codes not listed share one name.
const char* sslErrorName(int error) {
  switch (error) {
    case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
    default: return "SSL_ERROR_UNKNOWN";
  }
}

// Every object or none: a context whose set-up failed is not kept.
std::unique_ptr<SchannelContext> newClientContext(const std::string& targetName) {
  auto c = std::make_unique<SchannelContext>();
  c->sslContext = SSL_CTX_new(TLS_client_method());
  if (!c->sslContext) {
    zLog(kTag, nullptr, 1, "SSL_CTX_new failed");
    return nullptr;
  }
  SSL_CTX_set_options(c->sslContext, SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
  // The chain is judged by the system trust once the handshake is done.
  SSL_CTX_set_verify(c->sslContext, SSL_VERIFY_NONE, nullptr);
  c->ssl = SSL_new(c->sslContext);
  if (!c->ssl) {
    zLog(kTag, nullptr, 1, "SSL_new failed");
    return nullptr;
  }
  c->targetName = targetName;
  // Without a target name no server name is sent, and chainIsTrusted later refuses the chain, so
  // such a handshake cannot end in SEC_E_OK.
  if (!targetName.empty()) SSL_set_tlsext_host_name(c->ssl, targetName.c_str());
  BIO* internal = nullptr;
  // What ssl writes to the internal half can be read from networkBio, and the other way round. No
  // socket is involved.
  if (BIO_new_bio_pair(&internal, kBufferSize, &c->networkBio, kBufferSize) != 1) {
    zLog(kTag, nullptr, 1, "BIO_new failed");
    return nullptr;
  }
  // The same BIO serves for reading and writing; ssl takes over the one reference, so internal
  // must not be freed here.
  SSL_set_bio(c->ssl, internal, internal);
  // SSL_do_handshake, unlike SSL_connect, does not choose the role itself, so it has to be set
  // beforehand.
  SSL_set_connect_state(c->ssl);
  return c;
}

// The server's chain for the target name, as the system trust judges it.
bool chainIsTrusted(SchannelContext& c) {
  // Borrowed from ssl, so it is not freed here. On the client side it starts with the server's own
  // certificate, and the loop keeps that order.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(c.ssl);
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  if (!chain || sk_X509_num(chain) == 0 || !trust || c.targetName.empty()) return false;
  ZSmartPtr<ZMutableArray> certificates;
  ZMutableArray::create(certificates);
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    ZSmartPtr<ZOpenSSLCertificate> certificate;
    ZOpenSSLCertificate::certificateWithX509(certificate, sk_X509_value(chain, i));
    // A certificate that cannot be wrapped fails the whole check; the trust must not judge a
    // shortened chain.
    if (!certificate) return false;
    certificates->addObject(certificate);
  }
  ZSmartPtr<ZString> host;
  ZString::stringWithUTF8String(host, c.targetName.c_str());
  // Starts as a refusal, so an evaluation that sets no verdict cannot count as trust.
  int32_t verdict = kZSSLTrustOtherError;
  if (trust->evaluate(certificates, host, &verdict).failed()) return false;
  return verdict == kZSSLTrustProceed || verdict == kZSSLTrustUnspecified;
}

// One round: input into the pair, handshake, output out of it. input is null on the opening call,
// and an empty token is allowed, which lets a caller collect output left over from an earlier
// step. On entry the output token's cbBuffer is its room, on success the number of bytes to send.
SECURITY_STATUS handshakeStep(SchannelContext& c, SecBufferDesc* input, SecBufferDesc* output) {
  if (input) {
    SecBuffer* token = findBufferOfType(input, SECBUFFER_TOKEN);
    if (!token || (token->cbBuffer && !token->pvBuffer)) return SEC_E_INVALID_TOKEN;
    if (token->cbBuffer) {
      const int written = BIO_write(c.networkBio, token->pvBuffer, int(token->cbBuffer));
      // BIO_write may take only part of the token; the TLS stream would then have a gap, so this
      // is an error and not a retry.
      if (written != int(token->cbBuffer)) {
        zLog(kTag, nullptr, 1, "TLS input of %u bytes does not fit", token->cbBuffer);
        return SEC_E_INSUFFICIENT_MEMORY;
      }
    }
  }
  SecBuffer* out = findBufferOfType(output, SECBUFFER_TOKEN);
  if (!out) return SEC_E_INVALID_TOKEN;

  // SSL_get_error also looks at the thread's error queue, so an old entry from other OpenSSL use
  // could pass for a failure of this handshake.
  ERR_clear_error();
  const int result = SSL_do_handshake(c.ssl);
  if (result <= 0) {
    const int error = SSL_get_error(c.ssl, result);
    // Wanting to read or write is the normal state between two tokens: OpenSSL has used up the
    // input and waits for the peer.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      char text[256] = {};
      ERR_error_string_n(ERR_peek_error(), text, sizeof text);
      zLog(kTag, nullptr, 1, "SSL_connect error: %s %s", sslErrorName(error), text);
      ERR_clear_error();
      return SEC_E_INTERNAL_ERROR;
    }
  }
  const size_t pending = BIO_ctrl_pending(c.networkBio);
  // Checked before reading, so the bytes stay in the pair and the caller can come back with a
  // larger buffer. With 300 bytes pending and room for 16, nothing is taken out.
  if (pending > out->cbBuffer || (pending && !out->pvBuffer)) return SEC_E_INSUFFICIENT_MEMORY;
  const int read = pending ? BIO_read(c.networkBio, out->pvBuffer, int(pending)) : 0;
  out->cbBuffer = read > 0 ? uint32_t(read) : 0;
  if (SSL_is_init_finished(c.ssl)) {
    // OpenSSL was told not to verify, so a finished handshake says nothing yet about the server;
    // this check decides.
    if (!c.verified && !chainIsTrusted(c)) {
      zLog(kTag, nullptr, 1, "server certificate is not trusted for \"%s\"",
           c.targetName.c_str());
      // The last output has already been read into the buffer; a length of 0 keeps the caller from
      // sending it to a server that was refused.
      out->cbBuffer = 0;
      return SEC_E_UNTRUSTED_ROOT;
    }
    c.verified = true;
    return SEC_E_OK;
  }
  return SEC_I_CONTINUE_NEEDED;
}

SECURITY_STATUS AcquireCredentialsHandleA(const char*, const char*, uint32_t credentialUse,
                                          void*, void* authData, void*, void*,
                                          CredHandle* credential, TimeStamp*) {
  if (credentialUse != SECPKG_CRED_INBOUND && credentialUse != SECPKG_CRED_OUTBOUND)
    return SEC_E_OK;
  if (!credential) return SEC_E_INVALID_HANDLE;
  auto* record = new (std::nothrow) SchannelCredentials;
  if (!record) return SEC_E_INSUFFICIENT_MEMORY;
  record->credentialUse = credentialUse;
  // Copies a fixed 80 bytes, so authData must point to at least that many, whatever it holds.
  // Without it the data stays zero.
  if (credentialUse == SECPKG_CRED_OUTBOUND && authData)
    std::memcpy(record->credentialData, authData, kSchannelCredentialDataSize);
  sspiSetHandle(credential, record, kSspiSchannelName);
  return SEC_E_OK;
}

// The buffer carries no size: it must be the structure that belongs to the attribute. The
// algorithm list points to static storage, which the caller must not free.
SECURITY_STATUS QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void* buffer) {
  if (!buffer) return SEC_E_INSUFFICIENT_MEMORY;
  switch (attribute) {
    case SECPKG_ATTR_SUPPORTED_ALGS:
      *static_cast<SecPkgCred_SupportedAlgs*>(buffer) = {15, kAlgorithms};
      return SEC_E_OK;
    case SECPKG_ATTR_CIPHER_STRENGTHS:
      *static_cast<SecPkgCred_CipherStrengths*>(buffer) = {40, 256};
      return SEC_E_OK;
    case SECPKG_ATTR_SUPPORTED_PROTOCOLS:
      *static_cast<SecPkgCred_SupportedProtocols*>(buffer) = {0xC00000F0};
      return SEC_E_OK;
    default:
      return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  auto* record = static_cast<SchannelCredentials*>(sspiHandleRecord(credential));
  if (!record) return SEC_E_INVALID_HANDLE;
  // Contexts hold their own copy of the credential data, so the credentials may be freed while a
  // context is still in use.
  delete record;
  SecInvalidateHandle(credential);
  return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context,
                                           const char* targetName, uint32_t, uint32_t, uint32_t,
                                           SecBufferDesc* input, uint32_t,
                                           CtxtHandle* newContext, SecBufferDesc* output,
                                           uint32_t*, TimeStamp*) {
  auto* c = static_cast<SchannelContext*>(sspiHandleRecord(context));
  // No record behind context marks the first call. Later calls use only the context: credential,
  // targetName and newContext are then ignored.
  if (!c) {
    auto* credentials = static_cast<SchannelCredentials*>(sspiHandleRecord(credential));
    if (!credentials || !newContext) return SEC_E_INVALID_HANDLE;
    std::unique_ptr<SchannelContext> created = newClientContext(targetName ? targetName : "");
    if (!created) return SEC_E_INTERNAL_ERROR;
    std::memcpy(created->credentialData, credentials->credentialData,
                kSchannelCredentialDataSize);
    c = created.release();
    // The handle is set before the first step runs. Even when that step fails the caller owns a
    // context, can continue it after an output buffer that was too small, and must delete it.
    sspiSetHandle(newContext, c, kSspiSchannelName);
  }
  return handshakeStep(*c, input, output);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle*, CtxtHandle*, SecBufferDesc*, uint32_t,
                                      uint32_t, CtxtHandle*, SecBufferDesc*, uint32_t*,
                                      TimeStamp*) {
  return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  auto* c = static_cast<SchannelContext*>(sspiHandleRecord(context));
  if (!c) return SEC_E_INVALID_HANDLE;
  delete c;
  // Only the handle passed in is invalidated; a copy of it would still refer to the freed record
  // and must not be used.
  SecInvalidateHandle(context);
  return SEC_E_OK;
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer) {
  if (!sspiHandleRecord(context)) return SEC_E_INVALID_HANDLE;
  if (!buffer) return SEC_E_INSUFFICIENT_MEMORY;
  // The token size reported, 24576, equals kBufferSize. The pair cannot hold more pending output
  // than that, so a buffer of this size is enough for any step.
  if (attribute != SECPKG_ATTR_SIZES) return SEC_E_UNSUPPORTED_FUNCTION;
  *static_cast<SecPkgContext_Sizes*>(buffer) = {24576, 16, 0, 16};
  return SEC_E_OK;
}

SECURITY_STATUS MakeSignature(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t) { return SEC_E_OK; }
SECURITY_STATUS VerifySignature(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*) {
  return SEC_E_OK;
}

// The layout is checked first: a message lacking the header, data or trailer buffer gets
// SEC_E_INVALID_TOKEN, a complete one the answer "unsupported". The contents are not touched.
SECURITY_STATUS EncryptMessage(CtxtHandle*, uint32_t, SecBufferDesc* message, uint32_t) {
  if (!findBufferOfType(message, SECBUFFER_STREAM_HEADER) ||
      !findBufferOfType(message, SECBUFFER_DATA) ||
      !findBufferOfType(message, SECBUFFER_STREAM_TRAILER))
    return SEC_E_INVALID_TOKEN;
  return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS DecryptMessage(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*) {
  return SEC_E_UNSUPPORTED_FUNCTION;
}

// Filled by position, so the entries must follow the member order of SecurityFunctionTableA
// exactly. Null marks a function this package does not offer; a caller has to test such a slot
// before calling through it.
const SecurityFunctionTableA kSchannelTable = {
    1,
    nullptr,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    AcceptSecurityContext,
    nullptr,
    DeleteSecurityContext,
    nullptr,
    QueryContextAttributesA,
    nullptr,
    nullptr,
    MakeSignature,
    VerifySignature,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    EncryptMessage,
    DecryptMessage,
    nullptr,
};

}  // namespace

// Points to a static constant, valid for the life of the process and not to be freed.
const SecurityFunctionTableA* schannelSecurityFunctionTable() { return &kSchannelTable; }
