/*
 * Drives two OpenSSL cipher contexts made from one key, one per direction. init() must come first;
 * encrypt() and decrypt() then both go through run(), which checks the length and logs failures.
 * Because each direction has its own context, encrypting does not move the decrypting chain.
 * runData() wraps such a run in a new data object.
 */
#include "foundation/services/ZAESCipherPair.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"

namespace {

// Gives null for other key sizes; init() passes that on to the contexts, whose failure it logs.
const EVP_CIPHER* aesCipher(ZAESCipherPair::Mode mode, int32_t keySizeInBits) {
  const bool cbc = mode == ZAESCipherPair::Mode::kCBC;
  switch (keySizeInBits) {
    case 128:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 256:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

}  // namespace

// The directions are set up independently, so a failed encryptor does not keep the decryptor from
// being tried. ECB drops the IV even if one was passed.
void ZAESCipherPair::init(Mode mode, const void* key, int32_t keySizeInBits, const uint8_t* iv) {
  const EVP_CIPHER* cipher = aesCipher(mode, keySizeInBits);
  const uint8_t* keyBytes = static_cast<const uint8_t*>(key);
  const uint8_t* startIV = mode == Mode::kCBC ? iv : nullptr;
  int32_t status = 0;
  if (m_encryptor.init(cipher, true, keyBytes, startIV, status).failed())
    zLog(m_tag, m_owner, 3, "CCCryptorCreate() enc error %d.", status);
  if (m_decryptor.init(cipher, false, keyBytes, startIV, status).failed())
    zLog(m_tag, m_owner, 3, "CCCryptorCreate() dec error %d.", status);
}

// With a null output the result overwrites input despite its const, so the caller's memory must
// then be writable.
ZResult ZAESCipherPair::run(ZEVPCipherContext& context, bool encrypt, const void* input,
                            size_t length, void* output) {
  // A partial block would stay inside the cipher and join the next call,
  // which in CBC also shifts the chain.
  int32_t status = 0;
  // Stands when the length check skips the cipher: 15 bytes are refused and logged with status 0,
  // while 0 bytes pass the check.
  ZResult result = kZResultInvalidArguments;
  if (length % kBlockSize == 0)
    result = context.update(input, length, output ? output : const_cast<void*>(input), status);
  if (result.failed())
    zLog(m_tag, m_owner, 3,
         encrypt ? "CCCryptorUpdate() enc error %d." : "CCCryptorUpdate() dec error %d.", status);
  return result;
}

ZResult ZAESCipherPair::encrypt(const void* input, size_t length, void* output) {
  return run(m_encryptor, true, input, length, output);
}

ZResult ZAESCipherPair::decrypt(const void* input, size_t length, void* output) {
  return run(m_decryptor, false, input, length, output);
}

// Both directions are restarted even when the first fails, so one failure does not leave the other
// on its old chain.
ZResult ZAESCipherPair::restart(const uint8_t* iv) {
  const ZResult encryptResult = m_encryptor.restart(iv);
  const ZResult decryptResult = m_decryptor.restart(iv);
  return encryptResult.failed() ? encryptResult : decryptResult;
}

// Null or empty data gives an empty object without calling run, so null in out always means
// failure.
void ZAESCipherPair::runData(ZSmartPtr<ZMutableData>& out, const ZData* data, const Run& run) {
  out = nullptr;
  const uint64_t length = data ? data->length() : 0;
  ZSmartPtr<ZMutableData> result;
  ZMutableData::dataWithLength(result, length);
  // A failed run leaves no usable ciphertext: nothing is handed out.
  if (length && run(data->bytes(), size_t(length), result->mutableBytes()).failed()) {
    // After a failed decryption these bytes may be plaintext. OPENSSL_cleanse is used because a
    // plain memset before a release may be optimised away.
    OPENSSL_cleanse(result->mutableBytes(), size_t(length));
    return;
  }
  out = std::move(result);
}
