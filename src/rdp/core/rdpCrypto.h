// The hashes, MACs and ciphers that standard security, licensing, the
// certificate check, NLA and NTLM call: MD4, MD5, SHA-1, HMAC, RC4, triple
// DES in CBC mode, the RSA public operation on little-endian numbers, and
// random bytes. MD4 and RC4 come from OpenSSL's legacy provider, MD5 and
// SHA-1 from the foundation's digests, the rest from OpenSSL's default
// provider.
//
// Threading: a context has no lock and serves one user at a time; the free
// functions may run on any thread.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/ZObject.h"
#include "foundation/services/ZEVPCipherContext.h"

class ZMD5;
class ZSHA;

enum class CryptoDigestKind { MD4, MD5, SHA1 };

constexpr size_t kCryptoMd4Length = 16;
constexpr size_t kCryptoMd5Length = 16;
constexpr size_t kCryptoSha1Length = 20;

// Digest size of a kind in bytes.
size_t cryptoDigestLength(CryptoDigestKind kind);

// One message digest. final() writes cryptoDigestLength() bytes and wipes
// the context; it answers false (and writes nothing) when the algorithm is
// unavailable (MD4 without the legacy provider).
class CryptoDigest {
 public:
  explicit CryptoDigest(CryptoDigestKind kind);
  ~CryptoDigest();
  CryptoDigest(const CryptoDigest&) = delete;
  CryptoDigest& operator=(const CryptoDigest&) = delete;

  void update(const void* data, size_t length);
  bool final(uint8_t* digest);

 private:
  CryptoDigestKind m_kind;
  EVP_MD_CTX* m_md4 = nullptr;
  ZSmartPtr<ZMD5> m_md5;
  ZSmartPtr<ZSHA> m_sha1;
  bool m_ok = true;
};

// The digest of one whole message; false when the algorithm is unavailable.
bool crypto_digest(CryptoDigestKind kind, const void* data, size_t length, uint8_t* digest);
inline bool crypto_md4(const void* data, size_t length, uint8_t digest[kCryptoMd4Length]) {
  return crypto_digest(CryptoDigestKind::MD4, data, length, digest);
}
inline bool crypto_md5(const void* data, size_t length, uint8_t digest[kCryptoMd5Length]) {
  return crypto_digest(CryptoDigestKind::MD5, data, length, digest);
}
inline bool crypto_sha1(const void* data, size_t length, uint8_t digest[kCryptoSha1Length]) {
  return crypto_digest(CryptoDigestKind::SHA1, data, length, digest);
}

// HMAC (RFC 2104) over MD5 or SHA-1; a key longer than a block is replaced
// by its digest. init() may be called again to start a new MAC.
class crypto_hmac {
 public:
  crypto_hmac() = default;
  ~crypto_hmac();
  crypto_hmac(const crypto_hmac&) = delete;
  crypto_hmac& operator=(const crypto_hmac&) = delete;

  // MD4 is refused. False when OpenSSL cannot set the MAC up.
  bool init(CryptoDigestKind kind, const void* key, size_t keyLength);
  bool update(const void* data, size_t length);
  // Writes 16 (MD5) or 20 (SHA-1) bytes; false without a successful init().
  bool final(uint8_t* mac);

 private:
  void release();

  EVP_MAC_CTX* m_context = nullptr;
};

// The MAC of one message.
bool crypto_hmac_digest(CryptoDigestKind kind, const void* key, size_t keyLength, const void* data,
                        size_t length, uint8_t* mac);

// RC4 with the standard key schedule over a key of 1 to 256 bytes. The key
// stream advances with every byte that goes through update().
class crypto_rc4 {
 public:
  crypto_rc4(const void* key, size_t keyLength);
  ~crypto_rc4();
  crypto_rc4(const crypto_rc4&) = delete;
  crypto_rc4& operator=(const crypto_rc4&) = delete;

  bool isValid() const { return m_context != nullptr; }
  // Input and output may be the same buffer. False without a valid key
  // state (nothing written).
  bool update(size_t length, const void* input, void* output);

 private:
  EVP_CIPHER_CTX* m_context = nullptr;
};

// Triple DES, EDE with three keys, CBC without padding; the chain carries
// over between calls.
class crypto_des3 {
 public:
  // A 24-byte key and an 8-byte IV.
  static std::unique_ptr<crypto_des3> crypto_des3_encrypt_init(const uint8_t key[24],
                                                               const uint8_t iv[8]);
  static std::unique_ptr<crypto_des3> crypto_des3_decrypt_init(const uint8_t key[24],
                                                               const uint8_t iv[8]);

  // Whole 8-byte blocks only: any other length answers false with nothing
  // read or written.
  bool crypto_des3_encrypt(size_t length, const void* input, void* output);
  bool crypto_des3_decrypt(size_t length, const void* input, void* output);

 private:
  crypto_des3() = default;
  bool run(bool encrypt, size_t length, const void* input, void* output);

  ZEVPCipherContext m_context;
  bool m_encrypt = true;
};

// output (k bytes) = input ^ exponent mod modulus, every number
// little-endian: input of length n, modulus of k bytes, exponent of 4.
// False for a zero modulus, n or k of 0 or above 4096 bytes, or an OpenSSL
// failure; output is then zero-filled.
bool crypto_rsa_public_encrypt(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                               const uint8_t exponent[4], uint8_t* output);
bool crypto_rsa_public_decrypt(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                               const uint8_t exponent[4], uint8_t* output);
// The same with an exponent of any size (the private operation of a test key).
bool crypto_rsa_common(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                       const uint8_t* exponent, size_t exponentSize, uint8_t* output);

// Reverses the bytes in place.
void crypto_reverse(uint8_t* buffer, size_t length);

// Random bytes from OpenSSL's generator; false when it has none to give.
bool crypto_nonce(uint8_t* buffer, size_t length);
