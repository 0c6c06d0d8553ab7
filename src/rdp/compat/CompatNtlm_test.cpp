/*
 * Exercises the NTLM client at two levels: the key derivations called directly with the published
 * example's inputs, and whole exchanges driven through the security function table. In an
 * exchange, NtlmClient writes a NEGOTIATE, takes a CHALLENGE built by challengeMessage, and
 * returns an AUTHENTICATE that the tests pick apart by byte offset with field, get16 and get32.
 * The first step creates the context, so settings, fixed chance values and the exported key can be
 * reached only after it. Sealing and unsealing need the finished exchange and consecutive sequence
 * numbers.
 */
#include "rdp/compat/CompatNtlm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "rdp/compat/CompatRegistry.h"
#include "rdp/core/rdpCrypto.h"
#include "support/HexBytes.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

using wztest::hexBytes;
using wztest::hexText;

namespace {

// The common inputs of the published NTLM examples.
const std::u16string kUser = u"User";
const std::u16string kDomain = u"Domain";
const std::u16string kPassword = u"Password";
// challengeMessage writes this value into its message and the derivation test passes it directly,
// so both routes must arrive at the same responses.
const std::vector<uint8_t> kServerChallenge = hexBytes("0123456789abcdef");
const std::vector<uint8_t> kClientChallenge = hexBytes("aaaaaaaaaaaaaaaa");
const std::vector<uint8_t> kRandomSessionKey = hexBytes("55555555555555555555555555555555");
// Two AV pairs and the end marker, 36 bytes in all: id 2 with 12 bytes ("Domain"), id 1 with 12
// bytes ("Server"), then four zero bytes. There is no MsvAvTimestamp, so the client has to supply
// the time itself.
const std::vector<uint8_t> kTargetInfo = hexBytes(
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
// Among others this sets TARGET_INFO, VERSION, KEY_EXCH and SEAL, but not DOMAIN_SUPPLIED
// (0x1000). An AUTHENTICATE that shows DOMAIN_SUPPLIED therefore got it from the client, not from
// an echo of the server's flags.
const uint32_t kChallengeFlags = 0xe28a8233;

// NTLM integers are little-endian, so the low byte goes first: 0x7FFF is stored as FF 7F. The
// vector must already reach past at + 1, since nothing here grows it.
void put16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
  m[at] = uint8_t(v);
  m[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> (8 * i));
}

uint16_t get16(const std::vector<uint8_t>& m, size_t at) { return uint16_t(m[at] | m[at + 1] << 8); }

uint32_t get32(const std::vector<uint8_t>& m, size_t at) {
  // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not land
  // in the sign bit of an int.
  return uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 |
         uint32_t(m[at + 3]) << 24;
}

// A CHALLENGE as a server writes it: header, target name fields, flags,
// server challenge, reserved, target information fields, VERSION, payload.
std::vector<uint8_t> challengeMessage(uint32_t flags, const std::vector<uint8_t>& targetInfo,
                                      const std::u16string& targetName = u"Server") {
  // The fixed part is 48 bytes plus 8 for VERSION, so the payload starts at 56. With the default
  // name "Server" (12 bytes) the target information starts at 68, and with kTargetInfo the message
  // is 104 bytes long.
  std::vector<uint8_t> m(56, 0);
  // Eight bytes are copied from a seven-letter literal because the terminating zero belongs to the
  // signature.
  std::memcpy(m.data(), "NTLMSSP", 8);
  put32(m, 8, 2);
  const size_t nameBytes = targetName.size() * 2;
  // A fields record is a length, a maximum length and a 32-bit offset from the start of the
  // message. Both lengths are written equal; the offset follows at + 4.
  put16(m, 12, uint16_t(nameBytes));
  put16(m, 14, uint16_t(nameBytes));
  put32(m, 16, 56);
  put32(m, 20, flags);
  std::memcpy(&m[24], kServerChallenge.data(), 8);
  put16(m, 40, uint16_t(targetInfo.size()));
  put16(m, 42, uint16_t(targetInfo.size()));
  put32(m, 44, uint32_t(56 + nameBytes));
  const uint8_t version[8] = {6, 0, 0x70, 0x17, 0, 0, 0, 15};
  std::memcpy(&m[48], version, 8);
  // The UTF-16 units are copied as they lie in memory, which gives the little-endian text of the
  // protocol on a little-endian host.
  const auto* name = reinterpret_cast<const uint8_t*>(targetName.data());
  m.insert(m.end(), name, name + nameBytes);
  m.insert(m.end(), targetInfo.begin(), targetInfo.end());
  return m;
}

// The bytes of one AUTHENTICATE fields record.
std::vector<uint8_t> field(const std::vector<uint8_t>& m, size_t at) {
  // The record at "at" holds the length in its first two bytes and the offset four bytes in; the
  // maximum length between them is not read. A record that reaches past the message yields an
  // empty vector, so the comparison in the calling test fails instead of reading outside it.
  const uint16_t length = get16(m, at);
  const uint32_t offset = get32(m, at + 4);
  if (offset + length > m.size()) return {};
  return std::vector<uint8_t>(m.begin() + offset, m.begin() + offset + length);
}

// One client context driven through the function table.
class NtlmClient {
 public:
  // Takes UTF-8 strings; domain may be null, which stands for an identity without a domain. No
  // context exists yet: the first step makes it.
  explicit NtlmClient(const char* user = "User", const char* domain = "Domain",
                      const char* password = "Password") {
    securityGlobalInit();
    t_ = InitSecurityInterfaceA();
    identityFromUtf8(&identity_, user, domain, password);
    // Both handles are marked invalid before use, because step and the destructor test context_ to
    // learn whether a context has been created.
    SecInvalidateHandle(&credentials_);
    SecInvalidateHandle(&context_);
    t_->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity_,
                                  nullptr, nullptr, &credentials_, nullptr);
  }
  ~NtlmClient() {
    // The context goes before the credentials it was made from, and the identity goes last, so
    // nothing is released while something built on it is still held.
    if (SecIsValidHandle(&context_)) t_->DeleteSecurityContext(&context_);
    t_->FreeCredentialsHandle(&credentials_);
    freeIdentity(&identity_);
  }

  // One step; out receives the token written (output buffer of outSize).
  SECURITY_STATUS step(const std::vector<uint8_t>* in, std::vector<uint8_t>& out,
                       size_t outSize = 2888, uint32_t requirements = 0x32) {
    // The token is copied because SecBuffer takes a writable pointer while the caller's message is
    // const.
    std::vector<uint8_t> input = in ? *in : std::vector<uint8_t>();
    SecBuffer inBuffer{uint32_t(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc{0, 1, &inBuffer};
    out.assign(outSize, 0);
    SecBuffer outBuffer{uint32_t(out.size()), SECBUFFER_TOKEN, out.data()};
    SecBufferDesc outDesc{0, 1, &outBuffer};
    // A null context pointer asks for a new context, whose handle is stored in context_. Later
    // steps pass that handle back, so one NtlmClient carries one exchange.
    CtxtHandle* existing = SecIsValidHandle(&context_) ? &context_ : nullptr;
    const SECURITY_STATUS status = t_->InitializeSecurityContextA(
        &credentials_, existing, "TERMSRV/server", requirements, 0, SECURITY_NATIVE_DREP,
        in ? &inDesc : nullptr, 0, &context_, &outDesc, nullptr, nullptr);
    // The package reports the written size in cbBuffer, and out is cut to it. The minimum keeps a
    // larger reported size from growing the vector with bytes that were never written.
    out.resize(std::min<size_t>(outBuffer.cbBuffer, out.size()));
    return status;
  }

  // Encrypts data in place and writes the 16-byte signature into the separate token buffer. RC4 is
  // a stream cipher, so the length stays the same.
  SECURITY_STATUS seal(std::vector<uint8_t>& data, uint8_t signature[16], uint32_t sequence) {
    SecBuffer buffers[2] = {{16, SECBUFFER_TOKEN, signature},
                            {uint32_t(data.size()), SECBUFFER_DATA, data.data()}};
    SecBufferDesc desc{0, 2, buffers};
    return t_->EncryptMessage(&context_, 0, &desc, sequence);
  }

  // Decrypts data in place and checks it against signature. The sequence number must be the one
  // the sender used, since it is part of the signed input.
  SECURITY_STATUS unseal(std::vector<uint8_t>& data, uint8_t signature[16], uint32_t sequence) {
    SecBuffer buffers[2] = {{16, SECBUFFER_TOKEN, signature},
                            {uint32_t(data.size()), SECBUFFER_DATA, data.data()}};
    SecBufferDesc desc{0, 2, buffers};
    return t_->DecryptMessage(&context_, &desc, sequence, nullptr);
  }

  CtxtHandle* context() { return &context_; }

 private:
  const SecurityFunctionTableA* t_;
  SEC_WINNT_AUTH_IDENTITY identity_{};
  CredHandle credentials_;
  CtxtHandle context_;
};

}  // namespace

TEST(CompatNtlmTest, KeyDerivationsMatchPublishedNtlmV2Example) {
  uint8_t ntHash[16], v2Hash[16];
  // The chain runs password, NT hash, NTLMv2 hash, then the two responses and the session base
  // key. Each result feeds the next call, so the first mismatch shows which derivation broke.
  ASSERT_TRUE(ntlmNtHash(kPassword.data(), kPassword.size(), ntHash));
  EXPECT_EQ(hexText(ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");
  ASSERT_TRUE(ntlmV2Hash(ntHash, kUser, kDomain, v2Hash));
  EXPECT_EQ(hexText(v2Hash, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

  uint8_t lm[24];
  ASSERT_TRUE(ntlmLmV2Response(v2Hash, kServerChallenge.data(), kClientChallenge.data(), lm));
  EXPECT_EQ(hexText(lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

  std::vector<uint8_t> nt;
  uint8_t sessionBaseKey[16];
  ASSERT_TRUE(ntlmNtV2Response(v2Hash, kServerChallenge.data(), kClientChallenge.data(), 0,
                               kTargetInfo, nt, sessionBaseKey));
  EXPECT_EQ(hexText(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
  // After the 16-byte NTProofStr come 8 bytes of 01 01 and zeros, the zero timestamp, the client
  // challenge and four zeros. That makes 28 bytes before the target information, an offset the
  // later tests use to find the AV pairs.
  EXPECT_EQ(hexText(nt.data() + 16, nt.size() - 16),
            "01010000000000000000000000000000aaaaaaaaaaaaaaaa0000000002000c0044006f006d0061006900"
            "6e0001000c005300650072007600650072000000000000000000");
  EXPECT_EQ(hexText(sessionBaseKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");

  uint8_t encrypted[16];
  // Key exchange: the random session key is encrypted under the session base key and sent to the
  // server. The random key is then the exported key, which is why the sealing and signing keys
  // below are derived from it and not from sessionBaseKey.
  crypto_rc4 rc4(sessionBaseKey, 16);
  ASSERT_TRUE(rc4.update(16, kRandomSessionKey.data(), encrypted));
  EXPECT_EQ(hexText(encrypted, 16), "c5dad2544fc9799094ce1ce90bc9d03e");

  uint8_t sealKey[16], signKey[16];
  ASSERT_TRUE(ntlmSealingKey(kRandomSessionKey.data(), true, sealKey));
  ASSERT_TRUE(ntlmSigningKey(kRandomSessionKey.data(), true, signKey));
  EXPECT_EQ(hexText(sealKey, 16), "59f600973cc4960a25480a7c196e4c58");
  EXPECT_EQ(hexText(signKey, 16), "4786d300db1af1e1f82e3d40277e4703");
}

// The whole client through the function table with the published example's
// CHALLENGE and chance values: the AUTHENTICATE's responses, key and a
// sealed message come out as published.
TEST(CompatNtlmTest, ExchangeReproducesPublishedNtlmV2Messages) {
  NtlmClient client;
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  // The context exists only after the first step, so its settings are replaced here, before the
  // CHALLENGE is processed. MIC and extended protection are both off because each would add AV
  // pairs to the target information, and the NTProofStr would no longer match the published one.
  NtlmSettings settings;
  settings.useMic = false;
  settings.suppressExtendedProtection = true;
  settings.workstationName = u"COMPUTER";
  ASSERT_TRUE(NtlmTestPeer::setSettings(client.context(), settings));
  ASSERT_TRUE(NtlmTestPeer::fixChanceValues(client.context(), kClientChallenge.data(),
                                            kRandomSessionKey.data(), 0));
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);

  // Offsets of the fields records in the AUTHENTICATE: 12 LM response, 20 NT response, 28 domain,
  // 36 user, 44 workstation, 52 encrypted session key. The flags follow at 60.
  EXPECT_EQ(hexText(field(authenticate, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  const std::vector<uint8_t> nt = field(authenticate, 20);
  ASSERT_GE(nt.size(), 16u);
  EXPECT_EQ(hexText(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(hexText(field(authenticate, 52)), "c5dad2544fc9799094ce1ce90bc9d03e");
  const std::vector<uint8_t> user = field(authenticate, 36);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(user.data()), user.size() / 2),
            u"User");
  const std::vector<uint8_t> workstation = field(authenticate, 44);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(workstation.data()),
                           workstation.size() / 2),
            u"COMPUTER");

  std::vector<uint8_t> data = hexBytes("50006c00610069006e007400650078007400");
  uint8_t signature[16];
  // The RC4 stream starts fresh with the first sealed message, so the published bytes come out
  // only if nothing was sealed before it and the sequence is 0.
  ASSERT_EQ(client.seal(data, signature, 0), SEC_E_OK);
  EXPECT_EQ(hexText(data), "54e50165bf1936dc996020c1811b0f06fb5f");
  // The signature is a version of 1 in four bytes, eight bytes of encrypted checksum and the
  // sequence number in four bytes.
  EXPECT_EQ(hexText(signature, 16), "010000007fb38ec5c55d497600000000");
}

TEST(CompatNtlmTest, DefaultNegotiateIsFortyBytesWithVersion) {
  NtlmClient client;
  std::vector<uint8_t> negotiate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  ASSERT_EQ(negotiate.size(), 40u);
  EXPECT_EQ(hexText(negotiate.data(), 12), "4e544c4d5353500001000000");
  // The sum of KEY_EXCH, 128 and 56 (0xE0000000), VERSION, extended session security, ALWAYS_SIGN,
  // NTLM (0x200) and 0xB7, which is LM_KEY, SEAL, SIGN, REQUEST_TARGET, OEM and UNICODE.
  EXPECT_EQ(get32(negotiate, 12), 0xE20882B7u);
  // Bytes 16 to 31 are the domain and workstation records. They stay zero, in line with the two
  // SUPPLIED flags being clear, and VERSION fills the last eight of the 40 bytes.
  EXPECT_EQ(hexText(negotiate.data() + 16, 16), std::string(32, '0'));
  EXPECT_EQ(hexText(negotiate.data() + 32, 8), "0601b11d0000000f");

  // Without confidentiality the seal flag stays off.
  NtlmClient plain;
  ASSERT_EQ(plain.step(nullptr, negotiate, 2888, 0), SEC_I_CONTINUE_NEEDED);
  // The only difference from the value above is 0x20, NTLMSSP_NEGOTIATE_SEAL: 0xB7 becomes 0x97.
  EXPECT_EQ(get32(negotiate, 12), 0xE2088297u);
}

TEST(CompatNtlmTest, AuthenticateCarriesMicOverAllThreeMessages) {
  NtlmClient client;
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  // No timestamp in the target information: UseMIC is on through NTLMv2.
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);
  const uint32_t flags = get32(authenticate, 60);
  EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_VERSION);
  EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED);
  EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_KEY_EXCH);
  EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_SEAL);
  // Payload after the VERSION and the MIC.
  EXPECT_EQ(get32(authenticate, 28 + 4), 88u);

  // The MIC: HMAC-MD5 under the exported key over the three messages with
  // the MIC field zeroed.
  uint8_t exported[16];
  ASSERT_TRUE(NtlmTestPeer::exportedSessionKey(client.context(), exported));
  std::vector<uint8_t> zeroed = authenticate;
  // The client computes the MIC before it can be stored, so the check must clear bytes 72 to 87 as
  // well. The messages are then joined in the order they were exchanged.
  std::memset(&zeroed[72], 0, 16);
  std::vector<uint8_t> all = negotiate;
  all.insert(all.end(), challenge.begin(), challenge.end());
  all.insert(all.end(), zeroed.begin(), zeroed.end());
  uint8_t mic[16];
  ASSERT_TRUE(crypto_hmac_digest(CryptoDigestKind::MD5, exported, 16, all.data(), all.size(), mic));
  EXPECT_EQ(hexText(&authenticate[72], 16), hexText(mic, 16));

  // The client's target information: the server's pairs, the MIC flag, the
  // channel bindings (zeros) and the target name, then the end.
  const std::vector<uint8_t> nt = field(authenticate, 20);
  // Guards the subtraction below, which would wrap to a huge length for a response of fewer than
  // 44 bytes.
  ASSERT_GT(nt.size(), 16u + 28u);
  std::vector<NtlmAvPair> pairs;
  // The length passed still includes the four zeros that close the response after the list's own
  // end marker, so the reader has to stop at the first MsvAvEOL. That marker is not returned as a
  // pair.
  ASSERT_TRUE(ntlmReadAvPairs(nt.data() + 16 + 28, nt.size() - 16 - 28, pairs));
  std::vector<uint16_t> ids;
  for (const NtlmAvPair& pair : pairs) ids.push_back(pair.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{MsvAvNbDomainName, MsvAvNbComputerName, MsvAvFlags,
                                        MsvChannelBindings, MsvAvTargetName}));
  EXPECT_EQ(pairs[3].value, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pairs[4].value.data()),
                           pairs[4].value.size() / 2),
            u"TERMSRV/server");
  // Without a timestamp from the server the client used the clock's time.
  uint64_t timestamp = 0;
  // The timestamp sits 8 bytes into the part after the NTProofStr, behind 01 01 and six zeros, and
  // is read low byte first.
  for (int i = 0; i < 8; ++i) timestamp |= uint64_t(nt[16 + 8 + i]) << (8 * i);
  // The time counts 100-nanosecond ticks from 1601. The first term moves the start to 1970 and the
  // second adds 1,700,000,000 seconds, so a zero time or one counted from 1970 fails.
  EXPECT_GT(timestamp, 116444736000000000ull + 1700000000ull * 10000000ull);
}

// The package's registry file in a settings folder of the test's own.
class CompatNtlmRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", home.path().c_str());
    // Unloading here and in TearDown keeps registry values read by one test from serving another.
    regUnloadForTesting();
  }
  void TearDown() override { regUnloadForTesting(); }
  // Call it before the client's first step, because a context takes its settings when it is
  // created.
  void writeRegistry(const std::string& text) {
    // The folder has to be made first, as ofstream creates files but not directories. The
    // temporary stream closes at the end of its statement, so the text is on disk before the
    // package reads it.
    mkdir(home.at("wendrow-client").c_str(), 0700);
    std::ofstream(home.at("wendrow-client/HKLM.reg"), std::ios::binary) << text;
  }
  // Declared before env so that env is destroyed first, while the folder its variable names still
  // exists.
  wztest::TempFolder home;
  wztest::ScopedEnvironment env;
};

TEST_F(CompatNtlmRegistryTest, WithoutNtlmV2AndMicTheAuthenticateHasNeitherVersionNorMic) {
  // Both values must be zero, since NTLMv2 left on would turn the MIC on again whatever UseMIC
  // says.
  writeRegistry(
      "[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\n\"NTLMv2\"=dword:00000000\n"
      "\"UseMIC\"=dword:00000000\n\"WorkstationName\"=\"DESK-7\"\n");
  NtlmClient client;
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  // SendVersionInfo keeps its default, so the NEGOTIATE still announces VERSION. The AUTHENTICATE
  // drops the flag although the CHALLENGE has it set, and its payload moves up from 88 to 64.
  EXPECT_TRUE(get32(negotiate, 12) & NTLMSSP_NEGOTIATE_VERSION);
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);
  EXPECT_FALSE(get32(authenticate, 60) & NTLMSSP_NEGOTIATE_VERSION);
  EXPECT_EQ(get32(authenticate, 28 + 4), 64u);  // the domain comes first in the payload
  const std::vector<uint8_t> workstation = field(authenticate, 44);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(workstation.data()),
                           workstation.size() / 2),
            u"DESK-7");
}

TEST_F(CompatNtlmRegistryTest, SuppressedExtendedProtectionDropsBindingsAndTargetName) {
  writeRegistry(
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\LSA]\n"
      "\"SuppressExtendedProtection\"=dword:00000001\n");
  NtlmClient client;
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);
  const std::vector<uint8_t> nt = field(authenticate, 20);
  std::vector<NtlmAvPair> pairs;
  ASSERT_TRUE(ntlmReadAvPairs(nt.data() + 16 + 28, nt.size() - 16 - 28, pairs));
  std::vector<uint16_t> ids;
  for (const NtlmAvPair& pair : pairs) ids.push_back(pair.id);
  // MsvAvFlags remains because the MIC is still on; only the channel bindings and the target name
  // depend on this setting.
  EXPECT_EQ(ids, (std::vector<uint16_t>{MsvAvNbDomainName, MsvAvNbComputerName, MsvAvFlags}));
}

TEST(CompatNtlmTest, IdentityWithoutDomainSendsAnEmptyDomain) {
  NtlmClient client("User", nullptr, "Password");
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);
  // Only the length of the domain record is checked. With nothing stored for it, the user name
  // takes the first payload position, which the domain holds in the other tests.
  EXPECT_EQ(get16(authenticate, 28), 0u);
  EXPECT_FALSE(get32(authenticate, 60) & NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED);
  // The user name then starts the payload.
  EXPECT_EQ(get32(authenticate, 36 + 4), 88u);
}

TEST(CompatNtlmTest, HostileChallengesAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works
    // only on the message it is given.
    void (*spoil)(std::vector<uint8_t>&);
  };
  // The cases start from the 104-byte message. A name length of 104 at offset 56 ends at 160, and
  // one extra byte of target information ends at 105. The offset 0xFFFFFFF0 plus 36 is 20 in
  // 32-bit arithmetic, so only a check that cannot wrap refuses it. Cutting the list from 36 to 32
  // bytes leaves two whole pairs and no MsvAvEOL.
  const Case cases[] = {
      {"shorter than its fixed part", [](std::vector<uint8_t>& m) { m.resize(47); }},
      {"wrong signature", [](std::vector<uint8_t>& m) { m[0] = 'X'; }},
      {"wrong type", [](std::vector<uint8_t>& m) { put32(m, 8, 3); }},
      {"VERSION flag without room", [](std::vector<uint8_t>& m) { m.resize(48); put16(m, 12, 0); put16(m, 40, 0); }},
      {"target name past the end", [](std::vector<uint8_t>& m) { put16(m, 12, uint16_t(m.size())); }},
      {"target info offset past the end", [](std::vector<uint8_t>& m) { put32(m, 44, uint32_t(m.size())); }},
      {"target info offset wraps", [](std::vector<uint8_t>& m) { put32(m, 44, 0xFFFFFFF0u); }},
      {"target info length past the end", [](std::vector<uint8_t>& m) { put16(m, 40, uint16_t(get16(m, 40) + 1)); }},
      {"AV pair runs past its buffer", [](std::vector<uint8_t>& m) {
         // The first pair's length grows past the whole list.
         put16(m, get32(m, 44) + 2, 0x7FFF);
       }},
      {"AV list without its end", [](std::vector<uint8_t>& m) {
         // Drop the end marker: the list now stops inside a pair header.
         put16(m, 40, uint16_t(get16(m, 40) - 4));
       }},
      {"NTLMv2 without target information", [](std::vector<uint8_t>& m) { put16(m, 40, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new client, since a context that has already handled a CHALLENGE would
    // refuse the next one for its order alone.
    NtlmClient client;
    std::vector<uint8_t> negotiate, authenticate;
    ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
    std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
    c.spoil(challenge);
    // A malformed CHALLENGE gives the same status as a step out of order.
    EXPECT_EQ(client.step(&challenge, authenticate), SEC_E_OUT_OF_SEQUENCE);
  }
}

TEST(CompatNtlmTest, AuthenticateLargerThanTheTokenIsRefused) {
  // A server's target information of 2,000 bytes pushes the AUTHENTICATE
  // past the usual token size.
  std::vector<uint8_t> info;
  const std::u16string big(1000, u'x');
  info.push_back(MsvAvDnsTreeName);
  info.push_back(0);
  // The pair's length is little-endian: 2000 is 0x07D0, stored as D0 07. With its 4-byte header
  // and the 36 bytes of kTargetInfo, the list is 2040 bytes long.
  info.push_back(uint8_t(2000 & 0xFF));
  info.push_back(uint8_t(2000 >> 8));
  const auto* bytes = reinterpret_cast<const uint8_t*>(big.data());
  info.insert(info.end(), bytes, bytes + 2000);
  info.insert(info.end(), kTargetInfo.begin(), kTargetInfo.end());
  // The target information alone is larger than 2010 bytes, so the first size cannot hold the
  // message. The second shows that the same CHALLENGE is accepted once there is room.
  for (size_t tokenSize : {size_t(2010), size_t(2888)}) {
    SCOPED_TRACE(tokenSize);
    NtlmClient client;
    std::vector<uint8_t> negotiate, authenticate;
    ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
    const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, info);
    const SECURITY_STATUS status = client.step(&challenge, authenticate, tokenSize);
    if (tokenSize == 2010) {
      EXPECT_EQ(status, SEC_E_BUFFER_TOO_SMALL);
    } else {
      EXPECT_EQ(status, SEC_I_COMPLETE_NEEDED);
      EXPECT_GT(authenticate.size(), 2010u);
    }
  }
}

TEST(CompatNtlmTest, StepsOutOfOrderAreRefused) {
  NtlmClient client;
  std::vector<uint8_t> token;
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  // A CHALLENGE before the NEGOTIATE was written.
  EXPECT_EQ(client.step(&challenge, token), SEC_E_OUT_OF_SEQUENCE);
  NtlmClient second;
  ASSERT_EQ(second.step(nullptr, token), SEC_I_CONTINUE_NEEDED);
  // The context now waits for a CHALLENGE, so a call without an input token is refused instead of
  // writing a second NEGOTIATE.
  EXPECT_EQ(second.step(nullptr, token), SEC_E_OUT_OF_SEQUENCE);
  // No room at all for the NEGOTIATE.
  NtlmClient third;
  EXPECT_EQ(third.step(nullptr, token, 0), SEC_E_INVALID_TOKEN);
  NtlmClient fourth;
  // One byte less than the 40-byte NEGOTIATE. A buffer that is too small and one of size zero give
  // different statuses.
  EXPECT_EQ(fourth.step(nullptr, token, 39), SEC_E_BUFFER_TOO_SMALL);
  // Sealing before the exchange finished.
  std::vector<uint8_t> data(4);
  uint8_t signature[16];
  EXPECT_EQ(second.seal(data, signature, 0), SEC_E_OUT_OF_SEQUENCE);
}

TEST(CompatNtlmTest, UnsealChecksTheServersSignature) {
  NtlmClient client;
  std::vector<uint8_t> negotiate, authenticate;
  ASSERT_EQ(client.step(nullptr, negotiate), SEC_I_CONTINUE_NEEDED);
  const std::vector<uint8_t> challenge = challengeMessage(kChallengeFlags, kTargetInfo);
  ASSERT_EQ(client.step(&challenge, authenticate), SEC_I_COMPLETE_NEEDED);
  uint8_t exported[16];
  ASSERT_TRUE(NtlmTestPeer::exportedSessionKey(client.context(), exported));

  // The server's side, as the published sealing rules describe it.
  uint8_t serverSign[16], serverSeal[16];
  ASSERT_TRUE(ntlmSigningKey(exported, false, serverSign));
  ASSERT_TRUE(ntlmSealingKey(exported, false, serverSeal));
  // Captured by reference below, so its state carries over from message to message just as the
  // client's receiving state does.
  crypto_rc4 serverRc4(serverSeal, 16);
  auto sealByServer = [&](const std::string& text, uint32_t sequence, uint8_t signature[16]) {
    std::vector<uint8_t> data(text.begin(), text.end());
    std::vector<uint8_t> macInput(4);
    // The checksum covers the sequence number and the plain text, so it is computed before the
    // data is encrypted in place.
    put32(macInput, 0, sequence);
    macInput.insert(macInput.end(), data.begin(), data.end());
    uint8_t digest[16];
    crypto_hmac_digest(CryptoDigestKind::MD5, serverSign, 16, macInput.data(), macInput.size(),
                       digest);
    // Data first, checksum second, on one key stream: "first message" takes bytes 0 to 12 and its
    // checksum bytes 13 to 20, so the next message starts at byte 21. Swapping the two calls would
    // leave the client unable to unseal.
    serverRc4.update(data.size(), data.data(), data.data());
    signature[0] = 1;
    signature[1] = signature[2] = signature[3] = 0;
    serverRc4.update(8, digest, signature + 4);
    std::memcpy(signature + 12, macInput.data(), 4);
    return data;
  };

  uint8_t signature[16];
  std::vector<uint8_t> first = sealByServer("first message", 0, signature);
  ASSERT_EQ(client.unseal(first, signature, 0), SEC_E_OK);
  EXPECT_EQ(std::string(first.begin(), first.end()), "first message");

  std::vector<uint8_t> second = sealByServer("second message", 1, signature);
  // Byte 5 lies in the encrypted checksum (bytes 4 to 11). The data and the sequence number are
  // untouched, so only the comparison of checksums can refuse the message.
  signature[5] ^= 0x01;
  EXPECT_EQ(client.unseal(second, signature, 1), SEC_E_MESSAGE_ALTERED);

  uint8_t shortSignature[16] = {};
  std::vector<uint8_t> data(4);
  // The array has 16 bytes but the buffer declares 15, one short of a signature.
  SecBuffer buffers[2] = {{15, SECBUFFER_TOKEN, shortSignature},
                          {uint32_t(data.size()), SECBUFFER_DATA, data.data()}};
  SecBufferDesc desc{0, 2, buffers};
  EXPECT_EQ(InitSecurityInterfaceA()->DecryptMessage(client.context(), &desc, 2, nullptr),
            SEC_E_INVALID_TOKEN);
  // A descriptor with the data buffer alone: without a token buffer there is nowhere to put the
  // signature.
  SecBufferDesc onlyData{0, 1, &buffers[1]};
  EXPECT_EQ(InitSecurityInterfaceA()->EncryptMessage(client.context(), 0, &onlyData, 2),
            SEC_E_INVALID_TOKEN);
}

TEST(CompatNtlmTest, MarkedPasswordHashStandsForThePassword) {
  uint8_t ntHash[16];
  // The same hash that ntlmNtHash yields for "Password", here given in upper-case digits. The two
  // refusals below are one digit too few and a character that is not hexadecimal.
  ASSERT_TRUE(ntlmNtHashFromHex(u"A4F49C406510BDCAB6824EE7C30FD852", 32, ntHash));
  EXPECT_EQ(hexText(ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_FALSE(ntlmNtHashFromHex(u"A4F49C406510BDCAB6824EE7C30FD85", 31, ntHash));
  EXPECT_FALSE(ntlmNtHashFromHex(u"Z4F49C406510BDCAB6824EE7C30FD852", 32, ntHash));
}
