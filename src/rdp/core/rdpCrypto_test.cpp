/*
 * Checks the digests, MACs and ciphers against published vectors, and the RSA operation by undoing
 * it with the matching private exponent. Beyond the right values, the tests pin down how the
 * contexts behave: work in pieces equals work in one go, a digest finishes once, cipher state
 * carries over between calls, and refused calls answer false. Results are compared as hex text, so
 * a mismatch is readable in the test output.
 */
#include "rdp/core/rdpCrypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/HexBytes.h"

using wztest::hexBytes;
using wztest::hexText;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sizes the buffer by cryptoDigestLength(), so that function is tested along with the digest.
// "failed" is no hex text, so an unavailable algorithm shows up as a mismatch with the expected
// digest.
std::string digestHex(CryptoDigestKind kind, const std::string& message) {
  std::vector<uint8_t> digest(cryptoDigestLength(kind));
  if (!crypto_digest(kind, message.data(), message.size(), digest.data())) return "failed";
  return hexText(digest);
}

// The Terminal Services signing key published for proprietary server
// certificates (little-endian): a real 512-bit key with both exponents.
const std::vector<uint8_t> kSigningModulus = hexBytes(
    "3d3a5ebd72433ec94dbbc11e4aba5fcb3e882087eff5c1e2d7b76b9af2524595"
    "ce63656b583afeef7ce7bffe3df65c7d6c5e06091af561bb2093095f056dea87");
// Four bytes, the fixed exponent size that the two public functions take.
const std::vector<uint8_t> kSigningExponent = hexBytes("5b7b88c0");
// 64 bytes, as long as the modulus, so it can only be used through crypto_rsa_common, which takes
// an exponent size. The two literals are uneven, 31 and 33 bytes.
const std::vector<uint8_t> kSigningPrivateExponent = hexBytes(
    "87a71932da11875558001616256568f8243ee6fae9674994cf92cc3399e808"
    "60179a129f24ddb12499c73ab80a7b0ddd350779170b519bb3c7100113e73ff35f");

}  // namespace

TEST(rdpCryptoTest, DigestsMatchPublishedVectors) {
  struct Case {
    CryptoDigestKind kind;
    std::string message;
    const char* digest;
  };
  // 80 bytes, more than one 64-byte block, so the digest has to carry state from one block to the
  // next.
  const std::string digits80 = repeat("1234567890", 8);
  // The lengths probe the padding, which needs at least 9 bytes after the message. The 56-byte
  // SHA-1 sample would reach 65 and spills into a second block; 64 bytes fill a block and leave
  // the padding one of its own.
  const Case cases[] = {
      // RFC 1320, appendix A.5.
      {CryptoDigestKind::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {CryptoDigestKind::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {CryptoDigestKind::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {CryptoDigestKind::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {CryptoDigestKind::MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {CryptoDigestKind::MD4, digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      // RFC 1321, appendix A.5.
      {CryptoDigestKind::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {CryptoDigestKind::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {CryptoDigestKind::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {CryptoDigestKind::MD5, digits80, "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 samples.
      {CryptoDigestKind::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CryptoDigestKind::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // Exactly one block and one byte past it.
      {CryptoDigestKind::MD4, std::string(64, 'a'), "52f5076fabd22680234a3fa9f9dc5732"},
      {CryptoDigestKind::MD4, std::string(65, 'a'), "330e377bf231f3cacfecc2c182fe7e5b"},
      {CryptoDigestKind::MD5, std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {CryptoDigestKind::MD5, std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {CryptoDigestKind::SHA1, std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {CryptoDigestKind::SHA1, std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
  };
  for (const Case& c : cases) {
    // The length is part of the trace because the runs of 64 and 65 letters look the same once cut
    // to 20 characters.
    SCOPED_TRACE(c.message.substr(0, 20) + " of " + std::to_string(c.message.size()));
    EXPECT_EQ(digestHex(c.kind, c.message), c.digest);
  }
}

TEST(rdpCryptoTest, DigestInPiecesEqualsWholeAndFinishesOnce) {
  // 9 times 16 plus 3 is 147 bytes, which is 21 pieces of 7. Since 64 is no multiple of 7, the
  // piece at 63 straddles the first block boundary and the one at 126 the second, so the digests
  // must buffer partial blocks.
  const std::string message = repeat("0123456789abcdef", 9) + "xyz";
  for (CryptoDigestKind kind : {CryptoDigestKind::MD4, CryptoDigestKind::MD5,
                                CryptoDigestKind::SHA1}) {
    CryptoDigest context(kind);
    for (size_t at = 0; at < message.size(); at += 7)
      context.update(message.data() + at, std::min<size_t>(7, message.size() - at));
    // Room for the longest of the three, SHA-1; the MD4 and MD5 rounds fill the first 16 bytes.
    uint8_t digest[20] = {};
    ASSERT_TRUE(context.final(digest));
    EXPECT_EQ(hexText(digest, cryptoDigestLength(kind)), digestHex(kind, message));
    // The first final() cleared the context's ok flag, so the second is refused for each kind.
    EXPECT_FALSE(context.final(digest));
  }
}

TEST(rdpCryptoTest, HmacMatchesRfc2202) {
  struct Case {
    CryptoDigestKind kind;
    std::vector<uint8_t> key;
    std::string data;
    const char* mac;
  };
  const std::string larger = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string jefeData = "what do ya want for nothing?";
  const std::vector<uint8_t> jefe = {'J', 'e', 'f', 'e'};
  // The 80-byte keys are longer than the 64-byte block of both hashes and take the path where the
  // key is hashed first; the others are used as they are.
  const Case cases[] = {
      {CryptoDigestKind::MD5, std::vector<uint8_t>(16, 0x0b), "Hi There",
       "9294727a3638bb1c13f48ef8158bfc9d"},
      {CryptoDigestKind::MD5, jefe, jefeData, "750c783e6ab0b503eaa86e310a5db738"},
      {CryptoDigestKind::MD5, std::vector<uint8_t>(16, 0xaa), std::string(50, '\xdd'),
       "56be34521d144c88dbb8c733f0e8b3f6"},
      {CryptoDigestKind::MD5, std::vector<uint8_t>(80, 0xaa), larger,
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {CryptoDigestKind::SHA1, std::vector<uint8_t>(20, 0x0b), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {CryptoDigestKind::SHA1, jefe, jefeData, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {CryptoDigestKind::SHA1, std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {CryptoDigestKind::SHA1, std::vector<uint8_t>(80, 0xaa), larger,
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    uint8_t mac[20] = {};
    ASSERT_TRUE(crypto_hmac_digest(c.kind, c.key.data(), c.key.size(), c.data.data(),
                                   c.data.size(), mac));
    // Only the MAC's own length is compared: 16 bytes for MD5, 20 for SHA-1.
    EXPECT_EQ(hexText(mac, cryptoDigestLength(c.kind)), c.mac);
  }
}

TEST(rdpCryptoTest, HmacKeyOfMoreThanABlockActsAsItsDigest) {
  // One byte more than the 64-byte block, the shortest key that has to be hashed.
  const std::vector<uint8_t> key(65, 0x5c);
  const std::string data = "sixty-five";
  for (CryptoDigestKind kind : {CryptoDigestKind::MD5, CryptoDigestKind::SHA1}) {
    uint8_t keyDigest[20];
    ASSERT_TRUE(crypto_digest(kind, key.data(), key.size(), keyDigest));
    uint8_t long1[20], short1[20];
    ASSERT_TRUE(crypto_hmac_digest(kind, key.data(), key.size(), data.data(), data.size(), long1));
    // HMAC replaces an overlong key by its digest, so passing that digest as the key, 16 or 20
    // bytes, must give the same MAC.
    ASSERT_TRUE(crypto_hmac_digest(kind, keyDigest, cryptoDigestLength(kind), data.data(),
                                   data.size(), short1));
    EXPECT_EQ(hexText(long1, cryptoDigestLength(kind)), hexText(short1, cryptoDigestLength(kind)));
  }
  // init() refuses MD4 before it makes a context, so final() has nothing to finish and answers
  // false too.
  crypto_hmac md4Mac;
  EXPECT_FALSE(md4Mac.init(CryptoDigestKind::MD4, key.data(), key.size()));
  uint8_t mac[20];
  EXPECT_FALSE(md4Mac.final(mac));
}

TEST(rdpCryptoTest, Rc4MatchesRfc6229AndRunsInPlace) {
  struct Case {
    const char* key;
    const char* streamAt0;
    const char* streamAt16;
  };
  // Keys of 5 and 16 bytes: the short one shows that the key length is set before the key is read.
  const Case cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
       "5248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::vector<uint8_t> key = hexBytes(c.key);
    crypto_rc4 rc4(key.data(), key.size());
    ASSERT_TRUE(rc4.isValid());
    // Two calls: the key stream goes on where the first stopped.
    uint8_t stream[32] = {};
    // RC4 XORs its key stream into the input, so encrypting zeros in place leaves the key stream
    // itself in the buffer.
    ASSERT_TRUE(rc4.update(16, stream, stream));
    ASSERT_TRUE(rc4.update(16, stream + 16, stream + 16));
    EXPECT_EQ(hexText(stream, 16), c.streamAt0);
    EXPECT_EQ(hexText(stream + 16, 16), c.streamAt16);
  }
  const std::string plain = "attack at dawn, bring the keys";
  std::vector<uint8_t> buffer(plain.begin(), plain.end());
  const uint8_t key[] = {9, 8, 7};
  // Two states from one key, each at the start of the key stream. Using one object for both
  // directions would not restore the text, because its stream has already moved on by the length
  // of the message.
  crypto_rc4 there(key, sizeof key), back(key, sizeof key);
  ASSERT_TRUE(there.update(buffer.size(), buffer.data(), buffer.data()));
  EXPECT_NE(std::string(buffer.begin(), buffer.end()), plain);
  ASSERT_TRUE(back.update(buffer.size(), buffer.data(), buffer.data()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain);

  // The array is real but the length is 0, so it is the length check in the constructor that
  // refuses this key.
  crypto_rc4 noKey(key, 0);
  EXPECT_FALSE(noKey.isValid());
  EXPECT_FALSE(noKey.update(buffer.size(), buffer.data(), buffer.data()));
}

TEST(rdpCryptoTest, TripleDesMatchesNistSampleAndChainsAcrossCalls) {
  // The SP 800-67 sample (its plaintext carries the document's "qufck").
  const std::vector<uint8_t> key =
      hexBytes("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  // 24 characters, exactly three 8-byte blocks, as the cipher adds no padding.
  const std::string plain = "The qufck brown fox jump";
  const uint8_t zeroIv[8] = {};
  auto encrypt = crypto_des3::crypto_des3_encrypt_init(key.data(), zeroIv);
  ASSERT_TRUE(encrypt);
  uint8_t whole[24];
  ASSERT_TRUE(encrypt->crypto_des3_encrypt(24, plain.data(), whole));
  // With a zero IV the first CBC block is the sample's first ECB block.
  EXPECT_EQ(hexText(whole, 8), "a826fd8ce53b855f");

  auto pieces = crypto_des3::crypto_des3_encrypt_init(key.data(), zeroIv);
  uint8_t split[24];
  ASSERT_TRUE(pieces->crypto_des3_encrypt(8, plain.data(), split));
  // Block two is mixed with the ciphertext of block one, which came from the previous call. If the
  // context lost its chain between calls, the output would differ from byte 8 on.
  ASSERT_TRUE(pieces->crypto_des3_encrypt(16, plain.data() + 8, split + 8));
  EXPECT_EQ(hexText(split, 24), hexText(whole, 24));

  auto decrypt = crypto_des3::crypto_des3_decrypt_init(key.data(), zeroIv);
  uint8_t back[24];
  ASSERT_TRUE(decrypt->crypto_des3_decrypt(24, whole, back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 24), plain);
  // The length is valid, so the refusal is due to the direction alone: this context was made for
  // decryption.
  EXPECT_FALSE(decrypt->crypto_des3_encrypt(8, whole, back));
}

TEST(rdpCryptoTest, TripleDesRefusesPartialBlocksWithoutTouchingOutput) {
  const uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const uint8_t iv[8] = {};
  // 1 and 7 are short of a block, while 9 and 15 hold a whole block and a remainder, which must
  // not be processed in part.
  for (size_t length : {size_t(1), size_t(7), size_t(9), size_t(15)}) {
    SCOPED_TRACE(length);
    // Exactly the bytes the length names: a read past them trips ASan.
    std::vector<uint8_t> input(length, 0x41);
    // The 0xEE fill shows up any stray write, and 16 bytes would hold every length tried. Both
    // directions share the buffer, so the one comparison at the end covers both calls.
    std::vector<uint8_t> output(16, 0xEE);
    auto decrypt = crypto_des3::crypto_des3_decrypt_init(key, iv);
    auto encrypt = crypto_des3::crypto_des3_encrypt_init(key, iv);
    EXPECT_FALSE(decrypt->crypto_des3_decrypt(length, input.data(), output.data()));
    EXPECT_FALSE(encrypt->crypto_des3_encrypt(length, input.data(), output.data()));
    EXPECT_EQ(output, std::vector<uint8_t>(16, 0xEE));
  }
}

TEST(rdpCryptoTest, RsaPublicOperationUndoesThePrivateOneAndPadsWithZeros) {
  // 32 bytes in, 64 out: the number is below 2^256, so its upper half
  // (trailing in little-endian) is zeros.
  std::vector<uint8_t> message(32);
  // The values run from 3 to 220 without wrapping, so all bytes differ and a wrong byte order
  // cannot go unnoticed.
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
  uint8_t signature[64], recovered[64];
  // The private exponent is applied first, as in signing; the public operation below must then
  // give the message back.
  ASSERT_TRUE(crypto_rsa_common(message.data(), message.size(), 64, kSigningModulus.data(),
                                kSigningPrivateExponent.data(), kSigningPrivateExponent.size(),
                                signature));
  ASSERT_TRUE(crypto_rsa_public_decrypt(signature, 64, 64, kSigningModulus.data(),
                                        kSigningExponent.data(), recovered));
  EXPECT_EQ(hexText(recovered, 32), hexText(message));
  EXPECT_EQ(hexText(recovered + 32, 32), std::string(64, '0'));

  // (2 ^ e) ^ d mod n is 2 again, written as one byte and 63 zeros.
  const uint8_t two[1] = {2};
  uint8_t power[64];
  // The input is a single byte while the modulus has 64: n and k are independent. This time the
  // public operation goes first and the private one undoes it.
  ASSERT_TRUE(crypto_rsa_public_encrypt(two, 1, 64, kSigningModulus.data(),
                                        kSigningExponent.data(), power));
  uint8_t again[64];
  ASSERT_TRUE(crypto_rsa_common(power, 64, 64, kSigningModulus.data(),
                                kSigningPrivateExponent.data(), kSigningPrivateExponent.size(),
                                again));
  EXPECT_EQ(again[0], 2);
  // 126 hex digits are the 63 high bytes, which the function must clear itself because again
  // starts out uninitialised.
  EXPECT_EQ(hexText(again + 1, 63), std::string(126, '0'));

  const uint8_t zeroModulus[64] = {};
  uint8_t out[64];
  // All sizes are in range, so it is the zero value of the modulus that is refused.
  EXPECT_FALSE(crypto_rsa_public_encrypt(two, 1, 64, zeroModulus, kSigningExponent.data(), out));
}

TEST(rdpCryptoTest, ReverseAndNonce) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Covers nothing to swap, an odd length whose middle byte stays put, and even lengths where
  // every byte moves.
  const Case cases[] = {{"", ""}, {"01", "01"}, {"0102", "0201"}, {"010203", "030201"},
                        {"0102030405060708", "0807060504030201"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = hexBytes(c.in);
    crypto_reverse(bytes.data(), bytes.size());
    EXPECT_EQ(hexText(bytes), c.out);
  }
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(crypto_nonce(a, sizeof a));
  ASSERT_TRUE(crypto_nonce(b, sizeof b));
  // Both buffers start as zeros, so a generator that reported success without writing would fail
  // here. Two real 32-byte draws agree with a chance of 1 in 2^256.
  EXPECT_NE(hexText(a, 32), hexText(b, 32));
}
