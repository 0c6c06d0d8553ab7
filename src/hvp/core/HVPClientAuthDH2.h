// The client's side of the HVP Diffie-Hellman login: from the agent's
// challenge (generator g, prime p and public value B in L bytes each) it
// draws a fresh exponent a of L random bytes, derives the shared key
// MD5(B^a mod p, big-endian, zero-filled after to L bytes), encrypts the
// credential block with AES-128 ECB under that key and answers the block
// followed by A = g^a mod p in L bytes. The key is kept for the switch to
// stream encryption.
//
// A challenge is checked before any arithmetic: L from 64 to 128 bytes,
// g at least 2, p odd, and 1 < B < p - 1 (B = 1 or p - 1 would force a key
// anyone can compute). The login does not authenticate the agent: whoever
// sits in the middle can answer the challenge and read the credentials.
//
// Logs under the tag "HVPClientAuthDH"; secrets never reach the log.
//
// Threading: one login at a time; the control client holds it under its
// own lock. Owns the key and the cipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZAESCryptorECB;
class ZData;
class ZMutableData;
struct HVPCAuthChallenge;

class HVPClientAuthDH2 : public ZObject {
  Z_DECLARE_CLASS(HVPClientAuthDH2, ZObject)

 public:
  static constexpr size_t kMinLength = 64;
  static constexpr size_t kMaxLength = 128;
  static constexpr size_t kKeyLength = 16;
  static constexpr size_t kBlockUnit = 128;

  static void create(ZSmartPtr<HVPClientAuthDH2>& out);
  ~HVPClientAuthDH2() override;

  // 0 when the challenge may be answered; kZResultFail with a log line
  // naming the fault otherwise.
  static ZResult checkChallenge(const HVPCAuthChallenge& challenge);

  // Fills answer (encrypted credential block, then A) from the user and
  // password bytes (null counts as empty; a token login passes no user and
  // the token as password) and keeps the derived key. kZResultFail for a
  // refused challenge or a failed exponentiation, kZResultOverflow when
  // the answer would pass the 65535 bytes its message can carry.
  ZResult respond(const HVPCAuthChallenge& challenge, const ZData* user, const ZData* password,
                  ZSmartPtr<ZMutableData>& answer);

  // A copy of the 16-byte key of the last successful respond(); null before.
  void key(ZSmartPtr<ZData>& out) const;

  // MD5 over the secret's big-endian bytes followed by zero bytes up to
  // length bytes (a secret shorter than the modulus is padded after it).
  static void keyFromSecret(const uint8_t* secret, size_t secretLength, size_t length,
                            uint8_t key[kKeyLength]);

 private:
  HVPClientAuthDH2() = default;

  ZSmartPtr<ZMutableData> m_key;
  ZSmartPtr<ZAESCryptorECB> m_cipher;
};
