/*
 * Tests the login from the agent's side of the exchange. A small agent makes real challenges from
 * a secret it knows and works out the shared key from the answer alone, so the class is checked
 * against separate arithmetic. The tests open the encrypted block with that key, compare two
 * logins to one challenge, and pin down the padding of short secrets. The rest feed in bad
 * challenges and oversized credentials and expect neither to produce an answer.
 */
#include "hvp/core/HVPClientAuthDH2.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZMD5.h"
#include "hvp/core/HVPControlMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A test-side group with a known agent secret b: the key both sides must
// reach is recomputed here from A, apart from the class.
struct Agent {
  // Owned raw pointers, released in the destructor; copying is deleted below because a copy would
  // free them again.
  BIGNUM* p = BN_new();
  BIGNUM* b = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  HVPCAuthChallenge challenge;

  explicit Agent(size_t length) {
    if (length == 128) {
      BN_get_rfc2409_prime_1024(p);
    } else {
      // Other lengths get a newly generated prime, 512 bits for 64 bytes. The 0 asks for an
      // ordinary prime, which is found much faster than a safe one.
      BN_generate_prime_ex(p, int(length * 8), 0, nullptr, nullptr, nullptr);
    }
    // Two bits shorter than the modulus, so b stays below p.
    BN_rand(b, int(length * 8) - 2, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BIGNUM* g = BN_new();
    BIGNUM* publicValue = BN_new();
    BN_set_word(g, 2);
    BN_mod_exp(publicValue, g, b, p, ctx);
    challenge.generator = 2;
    challenge.prime.resize(length);
    challenge.publicValue.resize(length);
    // Both numbers are padded to the same length, as checkChallenge() refuses a pair whose lengths
    // differ.
    BN_bn2binpad(p, challenge.prime.data(), int(length));
    BN_bn2binpad(publicValue, challenge.publicValue.data(), int(length));
    BN_free(g);
    BN_free(publicValue);
  }
  ~Agent() {
    BN_free(p);
    BN_free(b);
    BN_CTX_free(ctx);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Takes A from the last L bytes of the answer and computes A^b mod p, which equals the client's
  // B^a mod p. The secret buffer starts as zeros, so a short result keeps its zeros at the end,
  // just as the class pads it.
  Bytes keyFor(const Bytes& answer) const {
    const size_t length = challenge.prime.size();
    BIGNUM* a = BN_bin2bn(answer.data() + answer.size() - length, int(length), nullptr);
    BIGNUM* k = BN_new();
    BN_mod_exp(k, a, b, p, ctx);
    Bytes secret(length, 0);
    BN_bn2bin(k, secret.data());  // big-endian, zero bytes after
    BN_free(a);
    BN_free(k);
    Bytes key(16);
    md5Digest(secret.data(), secret.size(), key.data());
    return key;
  }
};

ZSmartPtr<ZData> dataOf(const std::string& text) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, text.data(), text.size());
  return ZSmartPtr<ZData>(data.get());
}

Bytes bytesOf(const ZData* data) { return Bytes(data->bytes(), data->bytes() + data->length()); }

TEST(HVPClientAuthDH2Test, AnswersABlockTheAgentCanOpenAndKeepsTheKey) {
  // The field block is the expected size of the encrypted part without A. In the first row the
  // count for 200 bytes is 400 and takes two bytes, so 2 + 200 + 1 + 10 = 213 rounds up to 256.
  // The last row ends one byte short of a full unit and must not spill into a second.
  struct Case {
    size_t length;
    std::string user;
    std::string password;
    bool noUser;
    size_t block;
  } cases[] = {
      {128, std::string(200, 'u'), "0123456789", false, 256},
      {64, "", std::string(64, '\x5A'), true, 128},  // a token login: 1 + 2 + 64 = 67
      {128, "alice", "", false, 128},
      {96, std::string(62, 'x'), std::string(63, 'y'), false, 128},  // 1 + 62 + 1 + 63 = 127
  };
  for (const Case& c : cases) {
    Agent agent(c.length);
    ZSmartPtr<HVPClientAuthDH2> login;
    HVPClientAuthDH2::create(login);
    ZSmartPtr<ZMutableData> answer;
    // A null user and an empty one must read back alike, so the token row passes a null pointer.
    auto user = c.noUser ? ZSmartPtr<ZData>() : dataOf(c.user);
    ASSERT_EQ(login->respond(agent.challenge, user, dataOf(c.password), answer), kZResultOK);
    const Bytes out = bytesOf(answer);
    ASSERT_EQ(out.size(), c.block + c.length) << c.user.size();

    const Bytes key = agent.keyFor(out);
    ZSmartPtr<ZData> kept;
    login->key(kept);
    ASSERT_TRUE(kept);
    EXPECT_EQ(bytesOf(kept), key);

    ZSmartPtr<ZAESCryptorECB> cipher;
    ZAESCryptorECB_Apple::create(cipher, key.data(), 128);
    Bytes block(out.begin(), out.begin() + long(c.block));
    ASSERT_EQ(cipher->decrypt(block.data(), block.size(), nullptr), kZResultOK);
    // Varint counts (zig-zag: twice the length), then the bytes.
    size_t at = 0;
    // Reads seven bits per byte, lowest first, while the top bit is set. The count 400 is stored
    // as 0x90 0x03: 16 + (3 << 7) = 400, and half of that is 200 bytes. The position carries over
    // between calls, so the user has to be read before the password.
    auto readText = [&]() {
      uint64_t z = 0;
      int shift = 0;
      while (block[at] & 0x80) z |= uint64_t(block[at++] & 0x7F) << shift, shift += 7;
      z |= uint64_t(block[at++]) << shift;
      std::string text(block.begin() + long(at), block.begin() + long(at + z / 2));
      at += z / 2;
      return text;
    };
    EXPECT_EQ(readText(), c.noUser ? "" : c.user);
    EXPECT_EQ(readText(), c.password);
  }
}

TEST(HVPClientAuthDH2Test, EveryLoginDrawsAFreshExponent) {
  // Both logins answer the same challenge with the same credentials, so the exponent is the only
  // thing that can make A and the key differ.
  Agent agent(64);
  Bytes publicValues[2], keys[2];
  for (int i = 0; i < 2; ++i) {
    ZSmartPtr<HVPClientAuthDH2> login;
    HVPClientAuthDH2::create(login);
    ZSmartPtr<ZMutableData> answer;
    ASSERT_EQ(login->respond(agent.challenge, dataOf("u"), dataOf("p"), answer), kZResultOK);
    Bytes out = bytesOf(answer);
    publicValues[i].assign(out.end() - 64, out.end());
    ZSmartPtr<ZData> key;
    login->key(key);
    keys[i] = bytesOf(key);
  }
  EXPECT_NE(publicValues[0], publicValues[1]);
  EXPECT_NE(keys[0], keys[1]);
}

TEST(HVPClientAuthDH2Test, AShortSecretIsHashedWithTrailingZeros) {
  Bytes secret(63);
  // Bytes 1 to 63, none of them zero, so padding in front and padding behind give different input
  // to the hash.
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(i + 1);
  uint8_t key[16];
  HVPClientAuthDH2::keyFromSecret(secret.data(), secret.size(), 64, key);
  Bytes trailing = secret;
  trailing.push_back(0);
  Bytes leading{0};
  leading.insert(leading.end(), secret.begin(), secret.end());
  uint8_t expected[16], wrong[16];
  md5Digest(trailing.data(), trailing.size(), expected);
  md5Digest(leading.data(), leading.size(), wrong);
  EXPECT_EQ(Bytes(key, key + 16), Bytes(expected, expected + 16));
  EXPECT_NE(Bytes(key, key + 16), Bytes(wrong, wrong + 16));
}

TEST(HVPClientAuthDH2Test, RefusesChallengesThatForceOrBreakTheKey) {
  Agent agent(64);
  const HVPCAuthChallenge good = agent.challenge;
  Bytes pMinus1 = good.prime;
  // An odd number ends in an odd byte, so taking 1 away never borrows from the byte before.
  pMinus1.back() -= 1;  // p is odd
  struct Case {
    const char* what;
    std::function<void(HVPCAuthChallenge&)> change;
  } cases[] = {
      {"B = 1", [](HVPCAuthChallenge& c) { c.publicValue.assign(c.prime.size(), 0), c.publicValue.back() = 1; }},
      {"B = 0", [](HVPCAuthChallenge& c) { c.publicValue.assign(c.prime.size(), 0); }},
      {"B = p - 1", [&](HVPCAuthChallenge& c) { c.publicValue = pMinus1; }},
      {"B = p", [](HVPCAuthChallenge& c) { c.publicValue = c.prime; }},
      {"g = 1", [](HVPCAuthChallenge& c) { c.generator = 1; }},
      {"even p", [](HVPCAuthChallenge& c) { c.prime.back() &= 0xFE; }},
      {"L = 63", [](HVPCAuthChallenge& c) { c.prime.pop_back(), c.publicValue.pop_back(); }},
      {"L = 129", [](HVPCAuthChallenge& c) {
         // 65 zero bytes in front make 64 + 65 = 129 while both values stay the same, so the
         // length alone is the reason for the refusal.
         c.prime.insert(c.prime.begin(), 65, 0), c.publicValue.insert(c.publicValue.begin(), 65, 0);
       }},
      {"lengths differ", [](HVPCAuthChallenge& c) { c.publicValue.pop_back(); }},
  };
  for (const auto& c : cases) {
    // Each change works on a new copy of the good challenge, so the faults do not pile up. The
    // case then goes through both the static check and respond(), which must leave the answer and
    // the key null.
    HVPCAuthChallenge challenge = good;
    c.change(challenge);
    EXPECT_EQ(HVPClientAuthDH2::checkChallenge(challenge), kZResultFail) << c.what;
    ZSmartPtr<HVPClientAuthDH2> login;
    HVPClientAuthDH2::create(login);
    ZSmartPtr<ZMutableData> answer;
    EXPECT_EQ(login->respond(challenge, dataOf("u"), dataOf("p"), answer), kZResultFail) << c.what;
    EXPECT_FALSE(answer) << c.what;
    ZSmartPtr<ZData> key;
    login->key(key);
    EXPECT_FALSE(key) << c.what;
  }
  // The unchanged challenge passes, which ties the refusals above to the changes and not to the
  // group.
  EXPECT_EQ(HVPClientAuthDH2::checkChallenge(good), kZResultOK);
}

TEST(HVPClientAuthDH2Test, CredentialsTooLongForOneAnswerFail) {
  Agent agent(128);
  ZSmartPtr<HVPClientAuthDH2> login;
  HVPClientAuthDH2::create(login);
  ZSmartPtr<ZMutableData> answer;
  // Over the limit by a single byte: 2 for the user, 3 for the count 130800 and 65400 for the
  // password make 65405, rounded up to 65408, and A adds 128 for 65536 against 65535 allowed.
  EXPECT_EQ(login->respond(agent.challenge, dataOf("u"), dataOf(std::string(65400, 'p')), answer),
            kZResultOverflow);
  EXPECT_FALSE(answer);
}

}  // namespace
