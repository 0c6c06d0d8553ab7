/*
 * Runs single DES blocks through OpenSSL's EVP interface, with a key whose bytes desKeySchedule
 * has mirrored beforehand.
 */
#include "foundation/services/ZDES.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "foundation/services/ZEVPCipherContext.h"
#include "foundation/services/ZLegacyCrypto.h"

namespace {

// Swaps nibbles, then pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t mirrorBits(uint8_t b) {
  b = uint8_t((b & 0xf0) >> 4 | (b & 0x0f) << 4);
  b = uint8_t((b & 0xcc) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

// Fetched once and kept; a null result is kept too, so a failed fetch is not tried again.
const EVP_CIPHER* desECB() {
  static EVP_CIPHER* const cipher = [] {
    OSSL_LIB_CTX* context = legacyCryptoLibraryContext();
    return context ? EVP_CIPHER_fetch(context, "DES-ECB", nullptr) : nullptr;
  }();
  return cipher;
}

}  // namespace

void desKeySchedule(ZDESKeySchedule& schedule, const uint8_t* key, int32_t direction) {
  for (int i = 0; i < 8; ++i) schedule.key[i] = mirrorBits(key[i]);
  schedule.decrypt = direction == kDESDecrypt;
}

ZResult desCryptBlock(const ZDESKeySchedule& schedule, const uint8_t* input, uint8_t* output) {
  ZEVPCipherContext context;
  int32_t status = 0;
  if (context.init(desECB(), !schedule.decrypt, schedule.key, nullptr, status).failed())
    return kZResultFail;
  // A failed update must not touch output. The copy is wiped because it holds plain text when
  // decrypting.
  uint8_t block[8];
  if (context.update(input, sizeof block, block, status).failed()) return kZResultFail;
  for (int i = 0; i < 8; ++i) output[i] = block[i];
  OPENSSL_cleanse(block, sizeof block);
  return kZResultOK;
}
