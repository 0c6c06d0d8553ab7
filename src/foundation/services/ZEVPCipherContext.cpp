/*
 * Wraps one OpenSSL cipher context: init builds it, update streams whole blocks through it and
 * restart sets a new IV. The chaining state lives in m_context, so successive updates continue one
 * chain. A null m_context marks an unusable object, and update and restart then fail without
 * calling OpenSSL.
 */
#include "foundation/services/ZEVPCipherContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

namespace {

// Takes the oldest queued error and drops the rest, so that a later failure does not report this
// one's leftovers. An empty queue gives -1.
int32_t lastOpenSSLError() {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  return error ? int32_t(ERR_GET_REASON(error)) : -1;
}

// EVP takes int lengths: larger runs go in whole-block slices below INT_MAX.
constexpr size_t kMaxSlice = size_t(1) << 30;

}  // namespace

ZEVPCipherContext::~ZEVPCipherContext() { release(); }

void ZEVPCipherContext::release() {
  EVP_CIPHER_CTX_free(m_context);
  m_context = nullptr;
}

ZResult ZEVPCipherContext::init(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key,
                                const uint8_t* iv, int32_t& status) {
  release();
  status = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The context reaches m_context only once every step has succeeded; until then this function
  // owns it and frees it on failure.
  if (!context || !cipher ||
      !EVP_CipherInit_ex2(context, cipher, key, iv, encrypt ? 1 : 0, nullptr) ||
      !EVP_CIPHER_CTX_set_padding(context, 0)) {
    status = lastOpenSSLError();
    EVP_CIPHER_CTX_free(context);
    return kZResultFail;
  }
  m_context = context;
  return kZResultOK;
}

ZResult ZEVPCipherContext::update(const void* input, size_t length, void* output, int32_t& status) {
  status = 0;
  if (!m_context) return kZResultFail;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  for (size_t done = 0; done < length;) {
    const int slice = int(length - done < kMaxSlice ? length - done : kMaxSlice);
    int moved = 0;
    if (!EVP_CipherUpdate(m_context, out + done, &moved, in + done, slice)) {
      status = lastOpenSSLError();
      return kZResultFail;
    }
    // With padding off, a short count means an incomplete block: 20 bytes of AES-CBC yield only
    // 16.
    if (moved != slice) return kZResultFail;
    done += size_t(slice);
  }
  return kZResultOK;
}

ZResult ZEVPCipherContext::restart(const uint8_t* iv) {
  if (!m_context) return kZResultFail;
  // Null cipher and key keep the current ones, and -1 keeps the direction.
  if (!EVP_CipherInit_ex2(m_context, nullptr, nullptr, iv, -1, nullptr)) {
    lastOpenSSLError();
    return kZResultFail;
  }
  return kZResultOK;
}
