// Test helpers of the VNC byte layer. Builds the packets of an Apple encrypted session independently of the
// code under test (OpenSSL's AES and SHA-1 directly), so the stream and the
// writer are checked against a second computation. Used by *_test.cpp only.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"

inline const uint8_t kRFBTestKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                        0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// One chain of AES-128-CBC (zero IV), continued across calls, in either
// direction.
class RFBTestCipher {
 public:
  explicit RFBTestCipher(bool encrypt) : m_ctx(EVP_CIPHER_CTX_new()) {
    EVP_CipherInit_ex(m_ctx, EVP_aes_128_cbc(), nullptr, kRFBTestKey, kZeroIV, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
  }
  ~RFBTestCipher() { EVP_CIPHER_CTX_free(m_ctx); }
  RFBTestCipher(const RFBTestCipher&) = delete;
  RFBTestCipher& operator=(const RFBTestCipher&) = delete;

  void run(uint8_t* bytes, size_t length) {
    int out = 0;
    EVP_CipherUpdate(m_ctx, bytes, &out, bytes, static_cast<int>(length));
  }

 private:
  static constexpr uint8_t kZeroIV[16] = {};
  EVP_CIPHER_CTX* m_ctx;
};

struct RFBTestPacketOptions {
  int64_t encryptedLength = -1;  // a; -1 for the writer's formula
  int64_t plainLength = -1;      // n; -1 for the plaintext's length
  int64_t sequenceDelta = 0;     // digest computed with a wrong number
  bool corruptDigest = false;
};

// The server's side of an encrypted session: packets with a running
// sequence number and cipher chain.
class RFBTestPacketWriter {
 public:
  RFBTestPacketWriter() : m_cipher(true) {}

  std::string packet(const std::string& plain, const RFBTestPacketOptions& o = {}) {
    size_t a = o.encryptedLength >= 0 ? static_cast<size_t>(o.encryptedLength)
                                      : (plain.size() + 37) / 16 * 16;
    size_t n = o.plainLength >= 0 ? static_cast<size_t>(o.plainLength) : plain.size();
    std::string body(a, '\0');
    auto* b = reinterpret_cast<uint8_t*>(body.data());
    if (a >= 2) {
      b[0] = static_cast<uint8_t>(n >> 8);
      b[1] = static_cast<uint8_t>(n);
    }
    for (size_t i = 0; i < plain.size() && 2 + i < a; ++i) b[2 + i] = plain[i];
    for (size_t i = 2 + plain.size(); i + 20 < a; ++i) b[i] = static_cast<uint8_t>(0xA5 ^ i);
    if (a >= 20) {
      uint32_t seq = static_cast<uint32_t>(m_sequence + o.sequenceDelta);
      uint8_t s[4] = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                      static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
      EVP_MD_CTX* sha = EVP_MD_CTX_new();
      EVP_DigestInit_ex(sha, EVP_sha1(), nullptr);
      EVP_DigestUpdate(sha, s, 4);
      EVP_DigestUpdate(sha, b, a - 20);
      EVP_DigestFinal_ex(sha, b + a - 20, nullptr);
      EVP_MD_CTX_free(sha);
      if (o.corruptDigest) b[a - 1] ^= 1;
    }
    if (a % 16 == 0) m_cipher.run(b, a);
    ++m_sequence;
    std::string out;
    out.push_back(static_cast<char>(a >> 8));
    out.push_back(static_cast<char>(a));
    return out + body;
  }

 private:
  RFBTestCipher m_cipher;
  uint32_t m_sequence = 0;
};

inline ZSmartPtr<ZAESCryptorCBC> rfbTestCryptor() {
  ZSmartPtr<ZAESCryptorCBC> c;
  ZAESCryptorCBC_Apple::create(c, kRFBTestKey, 128, nullptr);
  return c;
}

inline std::string rfbTestText(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Keeps every write apart, so a test sees how a message was cut.
class RFBRecordingOutputStream : public ZOutputStream {
 public:
  static constexpr const char kRecordingName[] = "RecordingOutputStream";
  const char* className() const override { return kRecordingName; }
  ZResult write(const void* bytes, uint64_t length) override {
    if (failAfter == 0) return kZResultSocketBrokenPipe;
    --failAfter;
    writes.emplace_back(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string all() const {
    std::string s;
    for (auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  int failAfter = -1;
};

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}


inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text.c_str());
  return s;
}
