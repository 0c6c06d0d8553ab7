/*
 * Connects the CBC cryptor to ZAESCipherPair. The data forms live in the abstract class and call
 * the virtual encrypt() and decrypt(), which the concrete class forwards to its cipher pair.
 */
#include "foundation/services/ZAESCryptorCBC.h"

Z_CLASS_NAME_DEF(ZAESCryptorCBC);
Z_CLASS_NAME_DEF(ZAESCryptorCBC_Apple);

// Goes through the virtual encrypt(), so it advances the same chain as direct calls do.
void ZAESCryptorCBC::encryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  ZAESCipherPair::runData(out, data, [this](const void* in, size_t length, void* output) {
    return encrypt(in, length, output);
  });
}

void ZAESCryptorCBC::decryptData(ZSmartPtr<ZMutableData>& out, const ZData* data) {
  ZAESCipherPair::runData(out, data, [this](const void* in, size_t length, void* output) {
    return decrypt(in, length, output);
  });
}

ZAESCryptorCBC_Apple::ZAESCryptorCBC_Apple() : m_ciphers("AESCryptorCBC", this) {}

// A failed setup is not reported here: out is set anyway, and the failure shows in the log and in
// later calls.
void ZAESCryptorCBC_Apple::create(ZSmartPtr<ZAESCryptorCBC>& out, const void* key,
                                  int32_t keySizeInBits, const uint8_t* iv) {
  ZSmartPtr<ZAESCryptorCBC_Apple> cryptor(new ZAESCryptorCBC_Apple);
  cryptor->m_ciphers.init(ZAESCipherPair::Mode::kCBC, key, keySizeInBits, iv);
  out = cryptor.get();
}

ZResult ZAESCryptorCBC_Apple::encrypt(const void* input, size_t length, void* output) {
  return m_ciphers.encrypt(input, length, output);
}

ZResult ZAESCryptorCBC_Apple::decrypt(const void* input, size_t length, void* output) {
  return m_ciphers.decrypt(input, length, output);
}

ZResult ZAESCryptorCBC_Apple::reset(const uint8_t* iv) { return m_ciphers.restart(iv); }
