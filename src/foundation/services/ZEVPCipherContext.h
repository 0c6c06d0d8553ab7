// One direction of a block cipher through OpenSSL's EVP interface with
// padding off, so that whole blocks go in and the same number come out. The
// AES cryptors hold one per direction; DES uses one per block.
//
// Threading: no lock; one user at a time.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "foundation/ZResult.h"

class ZEVPCipherContext {
 public:
  ZEVPCipherContext() = default;
  ZEVPCipherContext(const ZEVPCipherContext&) = delete;
  ZEVPCipherContext& operator=(const ZEVPCipherContext&) = delete;
  ~ZEVPCipherContext();

  // Sets up the cipher with its key and IV (null for modes without one).
  // On failure the context stays unusable and the OpenSSL error code (or -1
  // when OpenSSL gives none) is stored in status.
  ZResult init(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
               int32_t& status);
  bool isValid() const { return m_context != nullptr; }

  // Runs length bytes, a whole number of blocks, from input to output (the
  // same buffer for in place). -1 when there is no context, the cipher
  // fails, or fewer bytes come out than went in; status then holds the
  // OpenSSL error code or 0 for a short run.
  ZResult update(const void* input, size_t length, void* output, int32_t& status);
  // Starts a new chain from iv with the same key.
  ZResult restart(const uint8_t* iv);

 private:
  void release();

  EVP_CIPHER_CTX* m_context = nullptr;
};
