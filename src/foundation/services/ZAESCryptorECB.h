// AES in ECB mode without padding: ZAESCryptorECB is the abstract cryptor,
// ZAESCryptorECB_Apple the implementation over OpenSSL.
//
// Failures are logged under the tag "AESCryptorECB".
//
// Threading: no lock; a cryptor serves one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/services/ZAESCipherPair.h"

class ZAESCryptorECB : public ZObject {
  Z_DECLARE_CLASS(ZAESCryptorECB, ZObject)

 public:
  static constexpr size_t kBlockSize = 16;

  // Encrypts length bytes, a multiple of 16, into output, or in place when
  // output is null; a negative code when that could not be done, and output
  // then holds no usable ciphertext.
  virtual ZResult encrypt(const void* input, size_t length, void* output) = 0;
  // A new data object holding the encryption of the data's bytes, or null
  // when encrypt() fails.
  virtual void encryptData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  virtual ZResult decrypt(const void* input, size_t length, void* output) = 0;
  virtual void decryptData(ZSmartPtr<ZMutableData>& out, const ZData* data);
};

class ZAESCryptorECB_Apple : public ZAESCryptorECB {
  Z_DECLARE_CLASS(ZAESCryptorECB_Apple, ZAESCryptorECB)

 public:
  // key holds keySizeInBits / 8 bytes (128, 192 or 256 bits). A direction
  // whose cipher cannot be set up fails every later operation.
  static void create(ZSmartPtr<ZAESCryptorECB>& out, const void* key, int32_t keySizeInBits);

  ZResult encrypt(const void* input, size_t length, void* output) override;
  ZResult decrypt(const void* input, size_t length, void* output) override;

 private:
  ZAESCryptorECB_Apple();

  ZAESCipherPair m_ciphers;
};
