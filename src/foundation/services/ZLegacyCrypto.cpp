/*
 * Builds one separate OpenSSL context on first use and hands the same pointer to every caller.
 */
#include "foundation/services/ZLegacyCrypto.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "foundation/ZLog.h"

OSSL_LIB_CTX* legacyCryptoLibraryContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    // A failed load is remembered as null and not tried again.
    if (created && !OSSL_PROVIDER_load(created, "legacy")) {
      OSSL_LIB_CTX_free(created);
      created = nullptr;
    }
    if (!created) zLog("LegacyCrypto", nullptr, 1, "cannot load OpenSSL's legacy provider");
    return created;
  }();
  return context;
}
