/*
 * Checks an agent's Diffie-Hellman challenge and turns the user's credentials into an encrypted
 * answer that only the holder of the shared key can read. respond() drives it all: it lets
 * checkChallenge() decide first, does the two exponentiations, has keyFromSecret() make the key,
 * then encrypts the block and appends the public value. The members and the answer are set at the
 * very end, so a failed call leaves an earlier key in place. key() hands out copies of that key.
 */
#include "hvp/core/HVPClientAuthDH2.h"

#include <openssl/bn.h>

#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZRandom.h"
#include "foundation/ZWriteByteBuffer.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZMD5.h"
#include "hvp/core/HVPControlMessages.h"

Z_CLASS_NAME_DEF(HVPClientAuthDH2);

namespace {

constexpr const char* kTag = "HVPClientAuthDH";

// BN_clear_free() wipes the number before releasing it, which matters for the exponent and the
// secret, and it accepts null. Copies are deleted because two owners would free one number twice.
struct BigNum {
  BIGNUM* bn = BN_new();
  BigNum() = default;
  BigNum(const BigNum&) = delete;
  BigNum& operator=(const BigNum&) = delete;
  ~BigNum() { BN_clear_free(bn); }
};

struct BNContext {
  BN_CTX* ctx = BN_CTX_new();
  BNContext() = default;
  BNContext(const BNContext&) = delete;
  BNContext& operator=(const BNContext&) = delete;
  ~BNContext() { BN_CTX_free(ctx); }
};

// Wipes a stack buffer of secrets when it goes out of scope.
struct Wiped {
  // Holds a pointer and not a copy, so the buffer must live at least as long as this object. It
  // then covers each early return.
  uint8_t* bytes;
  size_t length;
  ~Wiped() { zeroMemory(bytes, length); }
};

ZResult refuse(const char* why) {
  zLog(kTag, nullptr, 3, "challenge refused: %s", why);
  return kZResultFail;
}

}  // namespace

void HVPClientAuthDH2::create(ZSmartPtr<HVPClientAuthDH2>& out) {
  ZSmartPtr<HVPClientAuthDH2> object(new HVPClientAuthDH2);
  out = object;
}

HVPClientAuthDH2::~HVPClientAuthDH2() {
  if (m_key) zeroMemory(m_key->mutableBytes(), size_t(m_key->length()));
}

ZResult HVPClientAuthDH2::checkChallenge(const HVPCAuthChallenge& challenge) {
  const size_t length = challenge.prime.size();
  // The order matters: after this line one length stands for both numbers, and the range check
  // next rules out 0 before prime[length - 1] is read.
  if (challenge.publicValue.size() != length) return refuse("numbers of different lengths");
  if (length < kMinLength || length > kMaxLength) return refuse("length out of range");
  if (challenge.generator < 2) return refuse("generator below 2");
  if ((challenge.prime[length - 1] & 1) == 0) return refuse("even modulus");
  BigNum p, b, pMinus1;
  if (!p.bn || !b.bn || !pMinus1.bn) return kZResultFail;
  BN_bin2bn(challenge.prime.data(), int(length), p.bn);
  BN_bin2bn(challenge.publicValue.data(), int(length), b.bn);
  if (!BN_copy(pMinus1.bn, p.bn) || !BN_sub_word(pMinus1.bn, 1)) return kZResultFail;
  // For p = 23 this lets through 2 to 21. Zero and values of p or more are refused by the same two
  // comparisons.
  if (BN_cmp(b.bn, BN_value_one()) <= 0 || BN_cmp(b.bn, pMinus1.bn) >= 0)
    return refuse("public value outside 1 < B < p - 1");
  return kZResultOK;
}

void HVPClientAuthDH2::keyFromSecret(const uint8_t* secret, size_t secretLength, size_t length,
                                     uint8_t key[kKeyLength]) {
  // Starts as zeros, so whatever the secret does not cover is the padding: a 63-byte secret with
  // length 64 is hashed with one zero byte at its end.
  uint8_t padded[kMaxLength] = {};
  Wiped wipe{padded, sizeof padded};
  if (secretLength > length) secretLength = length;
  if (length > kMaxLength) length = kMaxLength;
  std::memcpy(padded, secret, secretLength);
  md5Digest(padded, length, key);
}

ZResult HVPClientAuthDH2::respond(const HVPCAuthChallenge& challenge, const ZData* user,
                                  const ZData* password, ZSmartPtr<ZMutableData>& answer) {
  ZResult result = checkChallenge(challenge);
  if (result.failed()) return result;
  const size_t length = challenge.prime.size();

  BNContext ctx;
  BigNum p, g, b, a, publicValue, secret;
  if (!ctx.ctx || !p.bn || !g.bn || !b.bn || !a.bn || !publicValue.bn || !secret.bn)
    return kZResultFail;
  BN_bin2bn(challenge.prime.data(), int(length), p.bn);
  BN_bin2bn(challenge.publicValue.data(), int(length), b.bn);
  BN_set_word(g.bn, challenge.generator);

  // A fresh exponent for every login, so that no captured exchange can be
  // opened with a key learnt from another.
  uint8_t exponent[kMaxLength];
  Wiped wipeExponent{exponent, sizeof exponent};
  // An exponent of 0 would make the secret 1, and an exponent of 1 would make it B itself, which
  // has crossed the wire in the open.
  do {
    result = ZRandom::systemRandomBytes(exponent, length);
    if (result.failed()) return result;
    BN_bin2bn(exponent, int(length), a.bn);
  } while (BN_is_zero(a.bn) || BN_is_one(a.bn));
  // Makes BN_mod_exp() take its constant-time path, so that its timing does not follow the bits of
  // the exponent.
  BN_set_flags(a.bn, BN_FLG_CONSTTIME);

  if (!BN_mod_exp(publicValue.bn, g.bn, a.bn, p.bn, ctx.ctx)) {
    zLog(kTag, this, 3, "modexp(B) error %d.", -1);
    return kZResultFail;
  }
  uint8_t publicBytes[kMaxLength];
  // Padded in front to the full length, because the receiver finds A as the last L bytes. The
  // secret below is written without leading zeros, so it can come out shorter, and keyFromSecret()
  // fills it at the other end.
  BN_bn2binpad(publicValue.bn, publicBytes, int(length));
  if (!BN_mod_exp(secret.bn, b.bn, a.bn, p.bn, ctx.ctx)) {
    zLog(kTag, this, 3, "modexp(k) error %d.", -1);
    return kZResultFail;
  }
  uint8_t secretBytes[kMaxLength];
  Wiped wipeSecret{secretBytes, sizeof secretBytes};
  const int secretLength = BN_bn2bin(secret.bn, secretBytes);
  if (secretLength < 0) return kZResultFail;
  uint8_t key[kKeyLength];
  Wiped wipeKey{key, sizeof key};
  keyFromSecret(secretBytes, size_t(secretLength), length, key);

  ZSmartPtr<ZAESCryptorECB> cipher;
  ZAESCryptorECB_Apple::create(cipher, key, 128);
  if (!cipher) return kZResultFail;

  ZSmartPtr<ZWriteByteBuffer> block(new ZWriteByteBuffer);
  result = block->writeData(user);
  if (result.succeeded()) result = block->writeData(password);
  if (result.failed()) return result;
  const uint64_t filled = block->length();
  // Rounds up to whole units of 128: 127 and 128 bytes both give 128, and 129 gives 256.
  const uint64_t total = (filled + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
  // Tested before anything is allocated. With L = 128 the largest block that fits is 65280 bytes,
  // with L = 64 it is 65408.
  if (total + length > HVPCAuthResponse::kMaxLength) {
    zLog(kTag, this, 3, "credentials too long for one answer");
    return kZResultOverflow;
  }
  ZSmartPtr<ZMutableData> out;
  ZMutableData::dataWithLength(out, total + length);
  uint8_t* bytes = out->mutableBytes();
  std::memcpy(bytes, block->bytes(), size_t(filled));
  zeroMemory(const_cast<uint8_t*>(block->bytes()), size_t(filled));
  // Random fill rather than zeros: ECB turns equal 16-byte blocks into equal output, so a constant
  // fill would show how long the credentials are. The counts in the block tell the reader where
  // the text ends.
  if (total > filled) {
    result = ZRandom::systemRandomBytes(bytes + filled, size_t(total - filled));
    if (result.failed()) return result;
  }
  result = cipher->encrypt(bytes, size_t(total), nullptr);
  if (result.failed()) {
    zeroMemory(bytes, size_t(total));
    return result;
  }
  // A stays unencrypted, since the agent needs it to derive the key that opens the block.
  std::memcpy(bytes + total, publicBytes, length);

  ZSmartPtr<ZMutableData> keyData;
  ZMutableData::dataWithBytes(keyData, key, kKeyLength);
  // The key of an earlier login is wiped before its buffer is let go.
  if (m_key) zeroMemory(m_key->mutableBytes(), size_t(m_key->length()));
  m_key = keyData;
  m_cipher = cipher;
  answer = out;
  return kZResultOK;
}

void HVPClientAuthDH2::key(ZSmartPtr<ZData>& out) const {
  // A copy: the object wipes its own when it goes away.
  out = nullptr;
  if (!m_key) return;
  ZSmartPtr<ZMutableData> copy;
  ZMutableData::dataWithBytes(copy, m_key->bytes(), m_key->length());
  out = copy.get();
}
