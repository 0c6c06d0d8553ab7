/*
 * Judges a server's certificate chain and host name with OpenSSL and reports the outcome as a
 * verdict. evaluate decodes the certificates into X509 objects, borrows the shared store from
 * acquireStore, prepares a verification context and runs the check; a check that refuses the chain
 * goes through verdictForError. The return value tells whether a check took place, while the
 * verdict travels through trustResult, which stays untouched on failure. The store and the two
 * anchor paths are process-wide and share one mutex; setAnchorLocations drops the store, so the
 * next evaluation builds a new one.
 */
#include "net/ZSSLSystemTrustApple.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZOpenSSLHelper.h"
#include "net/ZSSLCertificate.h"

Z_CLASS_NAME_DEF(ZSSLSystemTrustApple);

namespace {

const char kTag[] = "ZSSLSystemTrustApple";

// Runs during static initialisation and ties this class to the ZSSLSystemTrust name, so that
// ZSSLSystemTrust::create hands out an instance of it.
const ZClassRegistration gRegistration(ZSSLSystemTrustApple::kClassName,
                                       ZSSLSystemTrust::kClassName,
                                       &ZSSLSystemTrustApple::createInstance);

pthread_mutex_t gStoreMutex = PTHREAD_MUTEX_INITIALIZER;
// Holds one reference of its own; null means not built yet, or dropped by setAnchorLocations.
X509_STORE* gStore = nullptr;
std::string gAnchorFile;
std::string gAnchorDirectory;

// The shared store with one more reference for the caller, built on first
// use; null when it cannot be built.
X509_STORE* acquireStore() {
  pthread_mutex_lock(&gStoreMutex);
  if (!gStore) {
    // If this allocation fails, gStore stays null and the next call tries again. A store whose
    // loading failed is kept, and not reloaded until setAnchorLocations drops it.
    X509_STORE* store = X509_STORE_new();
    bool loaded = false;
    if (store) {
      if (gAnchorFile.empty() && gAnchorDirectory.empty()) {
        loaded = X509_STORE_set_default_paths(store) == 1;
      } else {
        // OpenSSL takes null for a location that is not given and fails when both are null, hence
        // the separate branch above.
        loaded = X509_STORE_load_locations(
                     store, gAnchorFile.empty() ? nullptr : gAnchorFile.c_str(),
                     gAnchorDirectory.empty() ? nullptr : gAnchorDirectory.c_str()) == 1;
      }
      if (!loaded) zLog(kTag, nullptr, 3, "failed to load the trusted authorities");
    }
    // A store without authorities still gives verdicts: nothing is trusted.
    gStore = store;
  }
  X509_STORE* store = gStore;
  // The reference is taken under the lock; otherwise setAnchorLocations could free the store
  // before the caller holds it.
  if (store) X509_STORE_up_ref(store);
  pthread_mutex_unlock(&gStoreMutex);
  return store;
}

bool isAddress(const char* host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// The security level of a client context as the system's OpenSSL
// configuration makes it (Debian: 2), or -1. A session's own chain check
// judges keys and digests at that level; the verdicts here must be no
// more lenient, or the fallback would trust what the session refused.
int clientSecurityLevel() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  int level = context ? SSL_CTX_get_security_level(context) : -1;
  SSL_CTX_free(context);
  return level;
}

// Sorts OpenSSL's error into a verdict. What is not listed, such as an expired certificate, a host
// mismatch or an unknown issuer, ends as recoverable.
int32_t verdictForError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_REJECTED:
      return kZSSLTrustDeny;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_REVOKED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return kZSSLTrustFatalFailure;
    case X509_V_ERR_OUT_OF_MEM:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_STORE_LOOKUP:
      return kZSSLTrustOtherError;
    default:
      return kZSSLTrustRecoverableFailure;
  }
}

}  // namespace

ZObject* ZSSLSystemTrustApple::createInstance() { return new ZSSLSystemTrustApple; }

void ZSSLSystemTrustApple::setAnchorLocations(const char* file, const char* directory) {
  pthread_mutex_lock(&gStoreMutex);
  gAnchorFile = file ? file : "";
  gAnchorDirectory = directory ? directory : "";
  // An evaluation under way holds its own reference, so it finishes on the old store.
  X509_STORE_free(gStore);
  gStore = nullptr;
  pthread_mutex_unlock(&gStoreMutex);
}

ZResult ZSSLSystemTrustApple::evaluate(const ZArray* certificates, const ZString* hostName,
                                       int32_t* trustResult) {
  ZSmartPtr<ZOpenSSLHelper> library;
  ZOpenSSLHelper::create(library);

  uint64_t count = certificates ? certificates->count() : 0;
  // A null array gives a count of 0 and an empty stack, which is refused below when the trust is
  // made.
  STACK_OF(X509)* chain = sk_X509_new_reserve(nullptr, static_cast<int>(count));
  if (!chain) return kZResultFail;
  ZResult result = kZResultOK;
  for (uint64_t i = 0; i < count && result == kZResultOK; ++i) {
    auto* certificate = zCast<ZSSLCertificate>(certificates->objectAtIndexUnretained(i));
    ZSmartPtr<ZMutableData> der;
    if (certificate) certificate->derData(der);
    if (!der) {
      result = kZResultFail;
      break;
    }
    const unsigned char* p = der->bytes();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der->length()));
    // The stack owns the certificate once the push succeeds; after a failed push it must be freed
    // here.
    if (!x509 || sk_X509_push(chain, x509) <= 0) {
      X509_free(x509);
      zLog(kTag, this, 3, "failed to create cert");
      result = kZResultFail;
    }
  }

  const char* host = hostName ? hostName->UTF8String() : nullptr;
  if (result == kZResultOK && (!host || !*host || *host == '.')) {
    // Without a host name there is nothing to hold the certificate to; a
    // leading dot would make OpenSSL accept any name below the domain.
    zLog(kTag, this, 3, "failed to create sec policy");
    result = kZResultFail;
  }

  X509_STORE* store = nullptr;
  X509_STORE_CTX* trust = nullptr;
  if (result == kZResultOK) {
    store = acquireStore();
    trust = X509_STORE_CTX_new();
    // The first certificate is the one judged; the whole chain is offered as untrusted material
    // for finding issuers. Initialising resets the context's parameters, so purpose, level and
    // host come after it.
    bool made = store && trust && sk_X509_num(chain) > 0 &&
                X509_STORE_CTX_init(trust, store, sk_X509_value(chain, 0), chain) == 1 &&
                X509_STORE_CTX_set_purpose(trust, X509_PURPOSE_SSL_SERVER) == 1;
    int level = made ? clientSecurityLevel() : -1;
    made = made && level >= 0;
    if (made) {
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(trust);
      X509_VERIFY_PARAM_set_auth_level(param, level);
      // An address has to match the certificate's IP entries, a name its DNS entries, so each
      // needs its own setter.
      made = isAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                             : X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
    }
    if (!made) {
      zLog(kTag, this, 3, "failed to create trust");
      zLog(kTag, this, 3, "evaluate returning %d", -1);
      result = kZResultFail;
    }
  }

  if (result == kZResultOK) {
    int status = X509_verify_cert(trust);
    if (status < 0) {
      zLog(kTag, this, 3, "evaluate returning %d", status);
      result = kZResultFail;
    } else if (status == 1) {
      // The anchor is the server's own certificate: it was trusted as such.
      bool explicitly = sk_X509_num(X509_STORE_CTX_get0_chain(trust)) == 1;
      // A leaf verified through an intermediate and a root gives a chain of three, hence
      // unspecified; a lone certificate from the store gives one, hence proceed.
      if (trustResult) *trustResult = explicitly ? kZSSLTrustProceed : kZSSLTrustUnspecified;
    } else {
      if (trustResult) *trustResult = verdictForError(X509_STORE_CTX_get_error(trust));
    }
  }

  // The context points into the store and the chain without owning them, so it is freed first.
  X509_STORE_CTX_free(trust);
  X509_STORE_free(store);
  sk_X509_pop_free(chain, X509_free);
  return result;
}
