#include "foundation/services/ZPBKDF2.h"

#include <openssl/evp.h>

#include <climits>

ZResult pbkdf2HmacSha256(const void* password, size_t passwordLength, const void* salt,
                         size_t saltLength, int32_t iterations, void* key, size_t keyLength) {
  if (passwordLength > INT_MAX || saltLength > INT_MAX || keyLength > INT_MAX)
    return kZResultInvalidArguments;
  const int ok = PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), int(passwordLength),
                                   static_cast<const unsigned char*>(salt), int(saltLength),
                                   iterations, EVP_sha256(), int(keyLength),
                                   static_cast<unsigned char*>(key));
  return ok == 1 ? kZResultOK : kZResultFail;
}
