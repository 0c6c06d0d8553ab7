// AES in CBC mode without padding: ZAESCryptorCBC is the abstract cryptor,
// ZAESCryptorCBC_Apple the implementation over OpenSSL. Each direction keeps
// its chain across calls: consecutive encrypt() calls continue one chain
// until reset().
//
// Failures are logged under the tag "AESCryptorCBC".
//
// Threading: no lock; a cryptor serves one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/services/ZAESCipherPair.h"

class ZAESCryptorCBC : public ZObject {
  Z_DECLARE_CLASS(ZAESCryptorCBC, ZObject)

 public:
  static constexpr size_t kBlockSize = 16;

  // Encrypts length bytes, a multiple of 16, into output, or in place when
  // output is null. A failure (a length that is not whole blocks, no cipher,
  // a failing cipher) gives a negative code: output then holds no usable
  // ciphertext and must not be sent, and the chain is out of step.
  virtual ZResult encrypt(const void* input, size_t length, void* output) = 0;
  // A new data object holding the encryption of the data's bytes, or null
  // when encrypt() fails.
  virtual void encryptData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  virtual ZResult decrypt(const void* input, size_t length, void* output) = 0;
  virtual void decryptData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  // Restarts both directions from iv (16 bytes).
  virtual ZResult reset(const uint8_t* iv) = 0;
};

class ZAESCryptorCBC_Apple : public ZAESCryptorCBC {
  Z_DECLARE_CLASS(ZAESCryptorCBC_Apple, ZAESCryptorCBC)

 public:
  // key holds keySizeInBits / 8 bytes (128, 192 or 256 bits), iv 16 bytes. A
  // direction whose cipher cannot be set up fails every later operation.
  static void create(ZSmartPtr<ZAESCryptorCBC>& out, const void* key, int32_t keySizeInBits,
                     const uint8_t* iv);

  ZResult encrypt(const void* input, size_t length, void* output) override;
  ZResult decrypt(const void* input, size_t length, void* output) override;
  ZResult reset(const uint8_t* iv) override;

 private:
  ZAESCryptorCBC_Apple();

  ZAESCipherPair m_ciphers;
};
