// OpenSSL's legacy provider, which holds single DES, RC4 and MD4. It is
// loaded on first use into a library context of its own, so the process's
// default context keeps exactly its default provider.
//
// Threading: any thread; the first call loads the provider once.
#pragma once

#include <openssl/types.h>

// The library context holding the legacy provider, or null when the
// provider cannot be loaded. Lives until the process ends.
OSSL_LIB_CTX* legacyCryptoLibraryContext();
