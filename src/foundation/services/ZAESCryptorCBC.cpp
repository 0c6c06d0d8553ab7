#include "foundation/services/ZAESCryptorCBC.h"

#include <openssl/evp.h>

Z_CLASS_NAME_DEF(ZAESCryptorCBC);
Z_CLASS_NAME_DEF(ZAESCryptorCBC_Apple);

namespace {

const EVP_CIPHER* cbcCipher(int32_t keySizeInBits) {
  switch (keySizeInBits) {
    case 128: return EVP_aes_128_cbc();
    case 192: return EVP_aes_192_cbc();
    case 256: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

ZResult run(ZEVPCipherContext& context, const void* input, size_t length, void* output) {
  // A partial block would stay inside the cipher and shift the chain.
  if (length % ZAESCryptorCBC::kBlockSize) return kZResultInvalidArguments;
  int32_t status = 0;
  return context.update(input, length, output ? output : const_cast<void*>(input), status);
}

}  // namespace

void ZAESCryptorCBC_Apple::create(ZSmartPtr<ZAESCryptorCBC>& out, const void* key,
                                  int32_t keySizeInBits, const uint8_t* iv) {
  ZSmartPtr<ZAESCryptorCBC_Apple> cryptor(new ZAESCryptorCBC_Apple);
  const EVP_CIPHER* cipher = cbcCipher(keySizeInBits);
  const uint8_t* keyBytes = static_cast<const uint8_t*>(key);
  int32_t status = 0;
  cryptor->m_encryptor.init(cipher, true, keyBytes, iv, status);
  cryptor->m_decryptor.init(cipher, false, keyBytes, iv, status);
  out = cryptor.get();
}

ZResult ZAESCryptorCBC_Apple::encrypt(const void* input, size_t length, void* output) {
  return run(m_encryptor, input, length, output);
}

ZResult ZAESCryptorCBC_Apple::decrypt(const void* input, size_t length, void* output) {
  return run(m_decryptor, input, length, output);
}

ZResult ZAESCryptorCBC_Apple::reset(const uint8_t* iv) {
  const ZResult encryptResult = m_encryptor.restart(iv);
  const ZResult decryptResult = m_decryptor.restart(iv);
  return encryptResult.failed() ? encryptResult : decryptResult;
}
