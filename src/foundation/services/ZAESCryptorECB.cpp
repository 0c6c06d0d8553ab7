/*
 * Connects the ECB cryptor to ZAESCipherPair in the same way for both directions. The data forms
 * call the virtual encrypt() and decrypt(), which the concrete class forwards to its cipher pair.
 */
#include "foundation/services/ZAESCryptorECB.h"

Z_CLASS_NAME_DEF(ZAESCryptorECB);
Z_CLASS_NAME_DEF(ZAESCryptorECB_Apple);

void ZAESCryptorECB::encryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  ZAESCipherPair::runData(out, data, [this](const void* in, size_t length, void* output) {
    return encrypt(in, length, output);
  });
}

void ZAESCryptorECB::decryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  ZAESCipherPair::runData(out, data, [this](const void* in, size_t length, void* output) {
    return decrypt(in, length, output);
  });
}

ZAESCryptorECB_Apple::ZAESCryptorECB_Apple() : m_ciphers("AESCryptorECB", this) {}

// ECB has no IV, hence the null. As setup errors are only logged, a non-null out does not prove
// that the key size was accepted.
void ZAESCryptorECB_Apple::create(ZSmartPtr<ZAESCryptorECB>& out, const void* key,
                                  int32_t keySizeInBits) {
  ZSmartPtr<ZAESCryptorECB_Apple> cryptor(new ZAESCryptorECB_Apple);
  cryptor->m_ciphers.init(ZAESCipherPair::Mode::kECB, key, keySizeInBits, nullptr);
  out = cryptor.get();
}

// ECB handles each block on its own, so there is no chain to restart and earlier calls do not
// affect the result.
ZResult ZAESCryptorECB_Apple::encrypt(const void* input, size_t length, void* output) {
  return m_ciphers.encrypt(input, length, output);
}

ZResult ZAESCryptorECB_Apple::decrypt(const void* input, size_t length, void* output) {
  return m_ciphers.decrypt(input, length, output);
}
