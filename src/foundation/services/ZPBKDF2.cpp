/*
 * Derives PBKDF2 keys in two layers over one OpenSSL call. The raw-pointer form checks the lengths
 * and runs the derivation; the data-object form allocates the key, goes through the raw form and
 * hands the key out only on success.
 */
#include "foundation/services/ZPBKDF2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

ZResult pbkdf2HmacSha256(const void* password, size_t passwordLength, const void* salt,
                         size_t saltLength, int32_t iterations, void* key, size_t keyLength) {
  // OpenSSL takes int lengths, so a larger size_t would be cut by the casts below: 2^32 would
  // typically become 0.
  if (passwordLength > INT_MAX || saltLength > INT_MAX || keyLength > INT_MAX)
    return kZResultInvalidArguments;
  const int ok = PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), int(passwordLength),
                                   static_cast<const unsigned char*>(salt), int(saltLength),
                                   iterations, EVP_sha256(), int(keyLength),
                                   static_cast<unsigned char*>(key));
  return ok == 1 ? kZResultOK : kZResultFail;
}

void pbkdf2HmacSha256(ZSmartPtr<ZMutableData>& out, const ZData* password, const ZData* salt,
                      int32_t iterations, size_t keyLength) {
  out = nullptr;
  // Checked here as well, so that an oversized request returns before the allocation.
  if (keyLength > INT_MAX) return;
  ZSmartPtr<ZMutableData> key;
  ZMutableData::dataWithLength(key, keyLength);
  // OpenSSL wants a buffer even for an empty password or salt.
  static const uint8_t kNothing = 0;
  const uint8_t* passwordBytes = password && password->length() ? password->bytes() : &kNothing;
  const uint8_t* saltBytes = salt && salt->length() ? salt->bytes() : &kNothing;
  const ZResult result =
      pbkdf2HmacSha256(passwordBytes, password ? size_t(password->length()) : 0, saltBytes,
                       salt ? size_t(salt->length()) : 0, iterations,
                       keyLength ? key->mutableBytes() : nullptr, keyLength);
  if (result.failed()) {
    // The buffer may hold derived bytes; unlike a plain memset before release, this wipe is not
    // optimized away.
    if (keyLength) OPENSSL_cleanse(key->mutableBytes(), keyLength);
    return;
  }
  out = std::move(key);
}
