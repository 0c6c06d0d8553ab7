// NLA's message work without the network: one exchange is the NTLM client
// from NEGOTIATE to AUTHENTICATE (against a fixed CHALLENGE), sealing a
// 2 KiB TSCredentials and unsealing a 2 KiB message of the server. The
// anchor in the same run is OpenSSL's HMAC-MD5 and RC4 over the same bytes
// (two MACs and two cipher passes of 2 KiB, what sealing and unsealing
// cost at the least). Reported: µs per exchange for both and the ratio,
// which is the layer's own overhead on top of the primitives.
//
// Build and run as the README's benchmark section says (rdp_nla_bench).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/services/ZLegacyCrypto.h"
#include "rdp/compat/CompatNtlm.h"
#include "rdp/compat/CompatSspi.h"
#include "rdp/core/rdpCredssp.h"
#include "rdp/core/rdpCrypto.h"

namespace {

// Measures the cost of NLA's client messages by timing whole exchanges and then the bare
// primitives, one loop after the other. Before the clock starts, a probe exchange yields the
// session key from which one server message is sealed by hand. Every timed exchange fixes the same
// challenge and session key, so its context can open that prepared message. An Exchange must be
// used in order: construct, run to set up the context, then seal or open.
constexpr size_t kCredentialsSize = 2048;
constexpr int kExchanges = 2000;

void put16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
  m[at] = uint8_t(v);
  m[at + 1] = uint8_t(v >> 8);
}

// Least significant byte first, so 0xe28a8233 is stored as 33 82 8a e2. The vector must already
// reach at + 4, since nothing here grows it.
void put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> challengeMessage() {
  // Two attributes, each with a 2-byte id, a 2-byte length and UTF-16LE text, then a 4-byte
  // terminator: 4 + 12 + 4 + 12 + 4 = 36 bytes.
  const std::vector<uint8_t> info = {2, 0, 12, 0, 'D', 0, 'o', 0, 'm', 0, 'a', 0, 'i', 0, 'n',
                                     0, 1, 0, 12, 0, 'S', 0, 'e', 0, 'r', 0, 'v', 0, 'e', 0,
                                     'r', 0, 0, 0, 0, 0};
  std::vector<uint8_t> m(56, 0);
  // Eight bytes take in the literal's terminating zero, which is part of the signature.
  std::memcpy(m.data(), "NTLMSSP", 8);
  put32(m, 8, 2);
  // The target name is empty: its lengths at 12 to 15 stay zero, and its offset points just past
  // the 56-byte header.
  put32(m, 16, 56);
  put32(m, 20, 0xe28a8233);
  for (int i = 0; i < 8; ++i) m[24 + i] = uint8_t(i * 17);
  // Length and allocated length, both 36; the offset at 44 must equal the header size because the
  // block is appended right behind it.
  put16(m, 40, uint16_t(info.size()));
  put16(m, 42, uint16_t(info.size()));
  put32(m, 44, 56);
  m.insert(m.end(), info.begin(), info.end());
  return m;
}

// TSCredentials of 2 KiB (a long password makes up the size).
std::vector<uint8_t> credentials() {
  std::u16string password(1000, u'p');
  std::vector<uint8_t> out;
  credssp_write_ts_credentials(u"DOMAIN", u"user", password, out);
  // 1000 UTF-16 characters give 2000 bytes before the wrapping; the resize makes the length
  // exactly 2048, so both sides process the same number of bytes.
  out.resize(kCredentialsSize);
  return out;
}

const uint8_t kClientChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kSessionKey[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

struct Exchange {
  const SecurityFunctionTableA* table;
  SEC_WINNT_AUTH_IDENTITY identity{};
  CredHandle credentials;
  CtxtHandle context;

  Exchange() {
    securityGlobalInit();
    table = InitSecurityInterfaceA();
    identityFromUtf8(&identity, "user", "DOMAIN", "password");
    // The destructor hands over both handles however far the exchange got, so they need a defined
    // value from the start.
    SecInvalidateHandle(&credentials);
    SecInvalidateHandle(&context);
    table->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity,
                                     nullptr, nullptr, &credentials, nullptr);
  }
  ~Exchange() {
    table->DeleteSecurityContext(&context);
    table->FreeCredentialsHandle(&credentials);
    freeIdentity(&identity);
  }
  bool run(std::vector<uint8_t>& challenge) {
    std::vector<uint8_t> token(2888);
    SecBuffer out{uint32_t(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc outDesc{0, 1, &out};
    if (table->InitializeSecurityContextA(&credentials, nullptr, "TERMSRV/bench", 0x32, 0, 0x10,
                                          nullptr, 0, &context, &outDesc, nullptr,
                                          nullptr) != SEC_I_CONTINUE_NEEDED)
      return false;
    // Must sit between the two calls: the first creates the context, and the second builds the
    // AUTHENTICATE message from these values.
    NtlmTestPeer::fixChanceValues(&context, kClientChallenge, kSessionKey, 1);
    SecBuffer in{uint32_t(challenge.size()), SECBUFFER_TOKEN, challenge.data()};
    SecBufferDesc inDesc{0, 1, &in};
    // The first call leaves the written token's length in the buffer, so the full capacity is
    // restored; outDesc still points to this same object.
    out = {uint32_t(token.size()), SECBUFFER_TOKEN, token.data()};
    return table->InitializeSecurityContextA(&credentials, &context, "TERMSRV/bench", 0x32, 0,
                                             0x10, &inDesc, 0, &context, &outDesc, nullptr,
                                             nullptr) == SEC_I_COMPLETE_NEEDED;
  }
  // Works in both directions, in place: with open set it checks the 16-byte signature and decrypts
  // data, otherwise it encrypts data and fills the signature. The two table functions take their
  // arguments in different orders.
  SECURITY_STATUS seal(std::vector<uint8_t>& data, uint8_t* signature, bool open) {
    SecBuffer buffers[2] = {{16, SECBUFFER_TOKEN, signature},
                            {uint32_t(data.size()), SECBUFFER_DATA, data.data()}};
    SecBufferDesc desc{0, 2, buffers};
    return open ? table->DecryptMessage(&context, &desc, 0, nullptr)
                : table->EncryptMessage(&context, 0, &desc, 0);
  }
};

// A server's sealed 2 KiB message for the fixed keys, as the published
// sealing rules make it.
void serverSealed(std::vector<uint8_t>& data, uint8_t signature[16]) {
  std::vector<uint8_t> challenge = challengeMessage();
  Exchange probe;
  probe.run(challenge);
  uint8_t exported[16], sign[16], seal[16];
  NtlmTestPeer::exportedSessionKey(&probe.context, exported);
  // False picks the server-to-client keys, the ones the client's context uses when it opens a
  // message.
  ntlmSigningKey(exported, false, sign);
  ntlmSealingKey(exported, false, seal);
  data.assign(kCredentialsSize, 0x5a);
  // The MAC covers the 4-byte sequence number, here 0, followed by the plaintext, 2052 bytes in
  // all; it must be computed before the data is encrypted in place.
  std::vector<uint8_t> mac(4, 0);
  mac.insert(mac.end(), data.begin(), data.end());
  uint8_t digest[16];
  crypto_hmac_digest(CryptoDigestKind::MD5, sign, 16, mac.data(), mac.size(), digest);
  crypto_rc4 rc4(seal, 16);
  rc4.update(data.size(), data.data(), data.data());
  std::memset(signature, 0, 16);
  signature[0] = 1;
  // Continues the same key stream: the data used its first 2048 bytes, the checksum takes the next
  // 8. The signature thus holds version 1, the encrypted checksum at 4 to 11 and sequence number 0
  // at 12 to 15.
  rc4.update(8, digest, signature + 4);
}

void BM_NlaExchangeVsOpenSSLPrimitives(benchmark::State& state) {
  std::vector<uint8_t> challenge = challengeMessage();
  const std::vector<uint8_t> plainCredentials = credentials();
  std::vector<uint8_t> sealedByServer;
  uint8_t serverSignature[16];
  serverSealed(sealedByServer, serverSignature);

  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // OpenSSL 3 keeps RC4 in its legacy provider, hence the separate library context.
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(legacyCryptoLibraryContext(), "RC4", nullptr);
  const uint8_t key[16] = {7};
  std::vector<uint8_t> buffer(kCredentialsSize);
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, anchorNs = 0;
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
      // A fresh context each time restarts the cipher state and sequence numbers, without which
      // the prepared message would open only once. Setup and teardown therefore count in the
      // timing.
      Exchange exchange;
      // The call stands left of && so that it still runs after an earlier failure.
      ok = exchange.run(challenge) && ok;
      std::vector<uint8_t> data = plainCredentials;
      uint8_t signature[16];
      ok = exchange.seal(data, signature, false) == SEC_E_OK && ok;
      std::vector<uint8_t> incoming = sealedByServer;
      uint8_t theirs[16];
      std::memcpy(theirs, serverSignature, 16);
      ok = exchange.seal(incoming, theirs, true) == SEC_E_OK && ok;
      benchmark::DoNotOptimize(incoming.data());
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
      // One pass stands for sealing and one for unsealing; RC4 does the same work both ways, so
      // both encrypt.
      for (int pass = 0; pass < 2; ++pass) {
        char digestName[] = "MD5";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
            OSSL_PARAM_construct_end()};
        EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
        uint8_t digest[16];
        size_t digestLength = 0;
        EVP_MAC_init(mac, key, sizeof key, params);
        EVP_MAC_update(mac, plainCredentials.data(), plainCredentials.size());
        EVP_MAC_final(mac, digest, &digestLength, sizeof digest);
        EVP_MAC_CTX_free(mac);
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        int moved = 0;
        EVP_CipherInit_ex2(cipher, rc4, key, nullptr, 1, nullptr);
        EVP_CipherUpdate(cipher, buffer.data(), &moved, plainCredentials.data(),
                         int(plainCredentials.size()));
        EVP_CIPHER_CTX_free(cipher);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(buffer.data());
      }
    }
    const auto t2 = Clock::now();
    oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    anchorNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  EVP_CIPHER_free(rc4);
  EVP_MAC_free(hmac);
  if (!ok) state.SkipWithError("an exchange failed");
  const double n = double(state.iterations()) * kExchanges;
  // Nanoseconds to microseconds per exchange: 50,000,000 ns over 2000 exchanges gives 25.
  state.counters["nla_us_per_exchange"] = oursNs / n / 1000;
  state.counters["openssl_us_per_exchange"] = anchorNs / n / 1000;
  state.counters["nla_vs_openssl"] = oursNs / anchorNs;
}
// One iteration is enough, as the body repeats each side kExchanges times. The benchmark's own
// time spans both sides, so read the counters instead.
BENCHMARK(BM_NlaExchangeVsOpenSSLPrimitives)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
