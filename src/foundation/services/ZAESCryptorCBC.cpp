#include "foundation/services/ZAESCryptorCBC.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZAESCryptorCBC);
Z_CLASS_NAME_DEF(ZAESCryptorCBC_Apple);

namespace {

const char kTag[] = "AESCryptorCBC";

const EVP_CIPHER* cbcCipher(int32_t keySizeInBits) {
  switch (keySizeInBits) {
    case 128:
      return EVP_aes_128_cbc();
    case 192:
      return EVP_aes_192_cbc();
    case 256:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

ZResult run(const void* cryptor, ZEVPCipherContext& context, bool encrypt, const void* input,
            size_t length, void* output) {
  // A partial block would stay inside the cipher and shift the chain.
  int32_t status = 0;
  ZResult result = kZResultInvalidArguments;
  if (length % ZAESCryptorCBC::kBlockSize == 0)
    result = context.update(input, length, output ? output : const_cast<void*>(input), status);
  if (result.failed())
    zLog(kTag, cryptor, 3,
         encrypt ? "CCCryptorUpdate() enc error %d." : "CCCryptorUpdate() dec error %d.", status);
  return result;
}

// The data form of encrypt and decrypt; a failed run hands out nothing,
// since the buffer then holds no usable ciphertext.
template <class Run>
void runData(ZSmartPtr<ZMutableData>& out, const ZData* data, Run run) {
  out = nullptr;
  const uint64_t length = data ? data->length() : 0;
  ZSmartPtr<ZMutableData> result;
  ZMutableData::dataWithLength(result, length);
  if (length && run(data->bytes(), size_t(length), result->mutableBytes()).failed()) {
    OPENSSL_cleanse(result->mutableBytes(), size_t(length));
    return;
  }
  out = std::move(result);
}

}  // namespace

void ZAESCryptorCBC::encryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  runData(out, data, [this](const void* in, size_t length, void* output) {
    return encrypt(in, length, output);
  });
}

void ZAESCryptorCBC::decryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  runData(out, data, [this](const void* in, size_t length, void* output) {
    return decrypt(in, length, output);
  });
}

void ZAESCryptorCBC_Apple::create(ZSmartPtr<ZAESCryptorCBC>& out, const void* key,
                                  int32_t keySizeInBits, const uint8_t* iv) {
  ZSmartPtr<ZAESCryptorCBC_Apple> cryptor(new ZAESCryptorCBC_Apple);
  const EVP_CIPHER* cipher = cbcCipher(keySizeInBits);
  const uint8_t* keyBytes = static_cast<const uint8_t*>(key);
  int32_t status = 0;
  if (cryptor->m_encryptor.init(cipher, true, keyBytes, iv, status).failed())
    zLog(kTag, cryptor.get(), 3, "CCCryptorCreate() enc error %d.", status);
  if (cryptor->m_decryptor.init(cipher, false, keyBytes, iv, status).failed())
    zLog(kTag, cryptor.get(), 3, "CCCryptorCreate() dec error %d.", status);
  out = cryptor.get();
}

ZResult ZAESCryptorCBC_Apple::encrypt(const void* input, size_t length, void* output) {
  return run(this, m_encryptor, true, input, length, output);
}

ZResult ZAESCryptorCBC_Apple::decrypt(const void* input, size_t length, void* output) {
  return run(this, m_decryptor, false, input, length, output);
}

ZResult ZAESCryptorCBC_Apple::reset(const uint8_t* iv) {
  const ZResult encryptResult = m_encryptor.restart(iv);
  const ZResult decryptResult = m_decryptor.restart(iv);
  return encryptResult.failed() ? encryptResult : decryptResult;
}
