/*
 * Wraps OpenSSL and the foundation's digests behind small contexts that report failure as false or
 * null instead of throwing away the cause midway. A digest or MAC runs set-up, any number of
 * updates, then one final, which ends it; the one-call helpers chain those steps. The RC4 and
 * triple DES contexts instead keep their stream or chain position from call to call. The RSA
 * functions all meet in one modular exponentiation, which turns little-endian numbers into
 * OpenSSL's big-endian form and back.
 */
#include "rdp/core/rdpCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/services/ZLegacyCrypto.h"
#include "foundation/services/ZMD5.h"
#include "foundation/services/ZSHA.h"

namespace {

constexpr const char* kTag = "rdpCrypto";
// A larger RSA operand is no RDP key (the largest RDP uses is 4096 bits).
constexpr size_t kMaxRsaBytes = 4096;

// Fetched on the first call and kept for the life of the process. A null result is kept too, so a
// failed fetch is not tried again.
const EVP_MD* md4() {
  static EVP_MD* const digest = [] {
    OSSL_LIB_CTX* context = legacyCryptoLibraryContext();
    return context ? EVP_MD_fetch(context, "MD4", nullptr) : nullptr;
  }();
  return digest;
}

// Works as md4() does: one fetch, whose result, null included, serves every later key state.
const EVP_CIPHER* rc4() {
  static EVP_CIPHER* const cipher = [] {
    OSSL_LIB_CTX* context = legacyCryptoLibraryContext();
    return context ? EVP_CIPHER_fetch(context, "RC4", nullptr) : nullptr;
  }();
  return cipher;
}

EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

// MD4 and MD5 digests are both 16 bytes, so only SHA-1 needs telling apart.
size_t cryptoDigestLength(CryptoDigestKind kind) {
  return kind == CryptoDigestKind::SHA1 ? kCryptoSha1Length : kCryptoMd5Length;
}

// Only the member that belongs to the kind is set up; the others stay null. A failed MD4 set-up
// clears m_ok, which turns update() into a no-op and makes final() answer false.
CryptoDigest::CryptoDigest(CryptoDigestKind kind) : m_kind(kind) {
  switch (kind) {
    case CryptoDigestKind::MD4:
      m_md4 = EVP_MD_CTX_new();
      m_ok = m_md4 && md4() && EVP_DigestInit_ex2(m_md4, md4(), nullptr) == 1;
      if (!m_ok) zLog(kTag, nullptr, 1, "MD4 is not available");
      break;
    case CryptoDigestKind::MD5:
      m_md5 = new ZMD5;
      m_md5->reset();
      break;
    case CryptoDigestKind::SHA1:
      ZSHA::createSHA1(m_sha1);
      break;
  }
}

// m_md4 is null for MD5 and SHA-1, which EVP_MD_CTX_free accepts.
CryptoDigest::~CryptoDigest() { EVP_MD_CTX_free(m_md4); }

// Returns nothing: a failed step clears m_ok, and final() reports it. An empty piece is skipped
// before the data pointer is used.
void CryptoDigest::update(const void* data, size_t length) {
  if (!m_ok || length == 0) return;
  switch (m_kind) {
    case CryptoDigestKind::MD4:
      m_ok = EVP_DigestUpdate(m_md4, data, length) == 1;
      break;
    case CryptoDigestKind::MD5:
      m_md5->update(data, length);
      break;
    case CryptoDigestKind::SHA1:
      m_ok = m_sha1->update(data, length).succeeded();
      break;
  }
}

bool CryptoDigest::final(uint8_t* digest) {
  if (!m_ok) return false;
  // Cleared before the work, so a context finishes once: a second final() answers false and a
  // later update() does nothing.
  m_ok = false;
  switch (m_kind) {
    case CryptoDigestKind::MD4: {
      unsigned int written = 0;
      return EVP_DigestFinal_ex(m_md4, digest, &written) == 1 && written == kCryptoMd4Length;
    }
    case CryptoDigestKind::MD5:
      m_md5->finish(digest);
      return true;
    case CryptoDigestKind::SHA1: {
      const bool done = m_sha1->finishInto(digest, kCryptoSha1Length).succeeded();
      m_sha1->reset();
      return done;
    }
  }
  return false;
}

// The result of update() needs no check here, because final() answers false after a failed one.
bool crypto_digest(CryptoDigestKind kind, const void* data, size_t length, uint8_t* digest) {
  CryptoDigest context(kind);
  context.update(data, length);
  return context.final(digest);
}

crypto_hmac::~crypto_hmac() { release(); }

// Nulling the pointer keeps the destructor from freeing it twice and marks the object as having no
// MAC under way.
void crypto_hmac::release() {
  EVP_MAC_CTX_free(m_context);
  m_context = nullptr;
}

bool crypto_hmac::init(CryptoDigestKind kind, const void* key, size_t keyLength) {
  // Any earlier MAC is dropped first, so a failed init() cannot leave the old one to be continued
  // by mistake.
  release();
  if (kind == CryptoDigestKind::MD4 || !hmacAlgorithm()) return false;
  m_context = EVP_MAC_CTX_new(hmacAlgorithm());
  if (!m_context) return false;
  // OSSL_PARAM takes a non-const char pointer, hence a local array instead of a literal. The size
  // of 0 passed below makes OpenSSL measure the string itself.
  char digestName[8];
  std::strcpy(digestName, kind == CryptoDigestKind::MD5 ? "MD5" : "SHA1");
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t kEmpty = 0;
  if (EVP_MAC_init(m_context, keyLength ? static_cast<const uint8_t*>(key) : &kEmpty, keyLength,
                   params) != 1) {
    release();
    return false;
  }
  return true;
}

bool crypto_hmac::update(const void* data, size_t length) {
  if (!m_context) return false;
  return length == 0 || EVP_MAC_update(m_context, static_cast<const uint8_t*>(data), length) == 1;
}

bool crypto_hmac::final(uint8_t* mac) {
  if (!m_context) return false;
  size_t written = 0;
  // Read before release() frees the context; it is both the room offered to OpenSSL and the count
  // that must come back.
  const size_t size = EVP_MAC_CTX_get_mac_size(m_context);
  const bool done = EVP_MAC_final(m_context, mac, &written, size) == 1 && written == size;
  // One init() gives one MAC: after this, update() and final() answer false until the next init().
  release();
  return done;
}

bool crypto_hmac_digest(CryptoDigestKind kind, const void* key, size_t keyLength, const void* data,
                        size_t length, uint8_t* mac) {
  crypto_hmac context;
  return context.init(kind, key, keyLength) && context.update(data, length) && context.final(mac);
}

// On any failure m_context stays null, which isValid() and update() report.
crypto_rc4::crypto_rc4(const void* key, size_t keyLength) {
  if (!rc4() || keyLength == 0 || keyLength > 256) {
    zLog(kTag, nullptr, 1, "RC4 key state cannot be made");
    return;
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The order matters: choose the cipher without a key, set the key length, then give the key.
  // Keyed in one step, OpenSSL would read its default of 16 bytes even from a 5-byte key. The
  // direction is always 1 because RC4 encrypts and decrypts alike.
  if (!context || EVP_CipherInit_ex2(context, rc4(), nullptr, nullptr, 1, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(context, int(keyLength)) != 1 ||
      EVP_CipherInit_ex2(context, nullptr, static_cast<const uint8_t*>(key), nullptr, 1,
                         nullptr) != 1) {
    zLog(kTag, nullptr, 1, "RC4 key state cannot be made");
    EVP_CIPHER_CTX_free(context);
    return;
  }
  m_context = context;
}

crypto_rc4::~crypto_rc4() { EVP_CIPHER_CTX_free(m_context); }

bool crypto_rc4::update(size_t length, const void* input, void* output) {
  if (!m_context) return false;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  for (size_t done = 0; done < length;) {
    // EVP_CipherUpdate counts in int, so long input goes in slices of at most 2^30 bytes: 2^31 + 5
    // bytes become 2^30, 2^30 and 5. If a later slice fails, the output of the earlier ones is
    // already written.
    const int slice = int(length - done < (size_t(1) << 30) ? length - done : size_t(1) << 30);
    int moved = 0;
    if (EVP_CipherUpdate(m_context, out + done, &moved, in + done, slice) != 1 || moved != slice)
      return false;
    done += size_t(slice);
  }
  return true;
}

std::unique_ptr<crypto_des3> crypto_des3::crypto_des3_encrypt_init(const uint8_t key[24],
                                                                   const uint8_t iv[8]) {
  std::unique_ptr<crypto_des3> des(new crypto_des3);
  int32_t status = 0;
  if (des->m_context.init(EVP_des_ede3_cbc(), true, key, iv, status).failed()) return nullptr;
  des->m_encrypt = true;
  return des;
}

std::unique_ptr<crypto_des3> crypto_des3::crypto_des3_decrypt_init(const uint8_t key[24],
                                                                   const uint8_t iv[8]) {
  std::unique_ptr<crypto_des3> des(new crypto_des3);
  int32_t status = 0;
  if (des->m_context.init(EVP_des_ede3_cbc(), false, key, iv, status).failed()) return nullptr;
  des->m_encrypt = false;
  return des;
}

// A context is keyed for one direction, so a call for the other is refused here. Both checks come
// before the cipher is touched, so a refused call leaves the chain where it was.
bool crypto_des3::run(bool encrypt, size_t length, const void* input, void* output) {
  if (encrypt != m_encrypt) return false;
  if (length % 8 != 0) {
    zLog(kTag, nullptr, 1, "triple DES of %zu bytes refused: not whole blocks", length);
    return false;
  }
  int32_t status = 0;
  return m_context.update(input, length, output, status).succeeded();
}

bool crypto_des3::crypto_des3_encrypt(size_t length, const void* input, void* output) {
  return run(true, length, input, output);
}

bool crypto_des3::crypto_des3_decrypt(size_t length, const void* input, void* output) {
  return run(false, length, input, output);
}

// The output must not overlap the input, modulus or exponent, since it is zeroed before they are
// copied.
bool crypto_rsa_common(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                       const uint8_t* exponent, size_t exponentSize, uint8_t* output) {
  if (k == 0 || k > kMaxRsaBytes || n == 0 || n > kMaxRsaBytes || exponentSize == 0 ||
      exponentSize > kMaxRsaBytes)
    return false;
  std::memset(output, 0, k);
  // One buffer holds modulus, exponent and input in that order, so a single cleanse wipes all
  // three. With k 64, a 4-byte exponent and 32 bytes of input it is 100 bytes, with the exponent
  // at 64 and the input at 68.
  std::vector<uint8_t> scratch(k + exponentSize + n);
  uint8_t* mod = scratch.data();
  uint8_t* exp = mod + k;
  uint8_t* in = exp + exponentSize;
  std::memcpy(mod, modulus, k);
  std::memcpy(exp, exponent, exponentSize);
  std::memcpy(in, input, n);
  // BN_bin2bn reads the most significant byte first. Reversing copies leaves the caller's buffers
  // as they were.
  crypto_reverse(mod, k);
  crypto_reverse(exp, exponentSize);
  crypto_reverse(in, n);

  bool done = false;
  BN_CTX* context = BN_CTX_new();
  BIGNUM* bnMod = BN_bin2bn(mod, int(k), nullptr);
  BIGNUM* bnExp = BN_bin2bn(exp, int(exponentSize), nullptr);
  BIGNUM* bnIn = BN_bin2bn(in, int(n), nullptr);
  BIGNUM* bnOut = BN_new();
  // A failed allocation shows up as a null here and takes the same path as a failed
  // exponentiation.
  if (context && bnMod && bnExp && bnIn && bnOut && !BN_is_zero(bnMod) &&
      BN_mod_exp(bnOut, bnIn, bnExp, bnMod, context) == 1) {
    const int size = BN_num_bytes(bnOut);
    // The result is below the modulus, so it always fits in k bytes.
    if (size >= 0 && size_t(size) <= k && BN_bn2bin(bnOut, output) == size) {
      // BN_bn2bin drops leading zeros, so only the bytes it wrote are reversed. A result of 2 with
      // k 64 has size 1: output[0] is 2 and the 63 zeros from the memset above are its high bytes.
      crypto_reverse(output, size_t(size));
      done = true;
    }
  }
  if (!done) std::memset(output, 0, k);
  BN_free(bnOut);
  // Input and exponent may be private values, so their numbers are wiped on release, as the
  // scratch copies are below.
  BN_clear_free(bnIn);
  BN_clear_free(bnExp);
  BN_free(bnMod);
  BN_CTX_free(context);
  OPENSSL_cleanse(scratch.data(), scratch.size());
  return done;
}

bool crypto_rsa_public_encrypt(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                               const uint8_t exponent[4], uint8_t* output) {
  return crypto_rsa_common(input, n, k, modulus, exponent, 4, output);
}

// The same exponentiation as crypto_rsa_public_encrypt: with the public exponent both directions
// are one operation.
bool crypto_rsa_public_decrypt(const uint8_t* input, size_t n, size_t k, const uint8_t* modulus,
                               const uint8_t exponent[4], uint8_t* output) {
  return crypto_rsa_common(input, n, k, modulus, exponent, 4, output);
}

void crypto_reverse(uint8_t* buffer, size_t length) {
  // j is one past the right-hand byte. For three bytes, i 0 and j 3 swap the ends, then i 1 and j
  // 2 stop with the middle in place. Testing i + 1 against j also ends at once for length 0, where
  // j - 1 would wrap.
  for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
    const uint8_t t = buffer[i];
    buffer[i] = buffer[j - 1];
    buffer[j - 1] = t;
  }
}

bool crypto_nonce(uint8_t* buffer, size_t length) {
  if (length == 0) return true;
  // RAND_bytes takes an int, so a longer request is refused instead of being cut by the cast.
  if (length > INT_MAX) return false;
  return RAND_bytes(buffer, int(length)) == 1;
}
