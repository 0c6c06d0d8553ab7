#include "foundation/services/ZAESCryptorECB.h"

#include <openssl/evp.h>

Z_CLASS_NAME_DEF(ZAESCryptorECB);
Z_CLASS_NAME_DEF(ZAESCryptorECB_Apple);

namespace {

const EVP_CIPHER* ecbCipher(int32_t keySizeInBits) {
  switch (keySizeInBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

ZResult run(ZEVPCipherContext& context, const void* input, size_t length, void* output) {
  // A partial block would stay inside the cipher and join the next call.
  if (length % ZAESCryptorECB::kBlockSize) return kZResultInvalidArguments;
  int32_t status = 0;
  return context.update(input, length, output ? output : const_cast<void*>(input), status);
}

}  // namespace

void ZAESCryptorECB_Apple::create(ZSmartPtr<ZAESCryptorECB>& out, const void* key,
                                  int32_t keySizeInBits) {
  ZSmartPtr<ZAESCryptorECB_Apple> cryptor(new ZAESCryptorECB_Apple);
  const EVP_CIPHER* cipher = ecbCipher(keySizeInBits);
  const uint8_t* keyBytes = static_cast<const uint8_t*>(key);
  int32_t status = 0;
  cryptor->m_encryptor.init(cipher, true, keyBytes, nullptr, status);
  cryptor->m_decryptor.init(cipher, false, keyBytes, nullptr, status);
  out = cryptor.get();
}

ZResult ZAESCryptorECB_Apple::encrypt(const void* input, size_t length, void* output) {
  return run(m_encryptor, input, length, output);
}

ZResult ZAESCryptorECB_Apple::decrypt(const void* input, size_t length, void* output) {
  return run(m_decryptor, input, length, output);
}
