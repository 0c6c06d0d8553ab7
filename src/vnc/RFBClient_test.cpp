/*
 * Runs an RFBClient through its connection handshake one step at a time, with the test playing the
 * server. The server's bytes are pushed into a scripted input stream, one client step is called,
 * and the checks look at its result, its out-parameters, the settings it wrote and the bytes it
 * sent. Where the version decides how later messages are laid out, it is exchanged first, which
 * Handshake's constructor does. For the encrypted logons the test derives the key as a server
 * would, or from the known password, and decrypts the reply instead of comparing it with fixed
 * bytes.
 */
#include "vnc/RFBClient.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZDES.h"
#include "foundation/services/ZMD5.h"
#include "settings/MRFBClientSettings.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBTestPackets_test.h"

namespace {

// Keeps in plain members what the client writes through the settings interface, so a test can
// compare it afterwards or preset it beforehand.
class FakeSettings : public ZObject, public MRFBClientSettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeSettings, ZObject, MRFBClientSettings)

 public:
  // Follows the stored type, so once the client has set "apple" it gets true back here, just as it
  // does for a type that a test preset.
  bool isAppleServer() override { return serverType == "apple"; }
  void setServerType(const char* type) override { serverType = type; }
  void setHostOS(const char* os) override { hostOS = os; }
  // Copies the list, so the caller's array need not outlive the call, and drops whatever an
  // earlier call stored.
  void setSupportedEncodings(const int32_t* e, size_t n) override { encodings.assign(e, e + n); }
  void setAppleDisplayTypeSupported(bool f) override { displayType = f; }
  void setAppleServer10_4(bool f) override { server10_4 = f; }

  std::string serverType, hostOS;
  std::vector<int32_t> encodings;
  bool displayType = false, server10_4 = false;
};
Z_CLASS_NAME_DEF(FakeSettings);

// A client whose server side the test scripts byte for byte.
struct Handshake {
  // Members are built in the order declared: the client takes the settings in its constructor, so
  // they have to stand above it.
  ZSmartPtr<FakeSettings> settings = new FakeSettings;
  ZSmartPtr<RFBClient> client = new RFBClient(settings);
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;

  // With a version given, the exchange is done here and a test starts at the step after it; an
  // empty string leaves the exchange to the test. The check is an EXPECT because gtest's ASSERT
  // macros return from the function, which a constructor does not allow.
  explicit Handshake(const std::string& version = "RFB 003.008\n") {
    client->attachStreams(wire, out);
    // Bounds the wait for bytes the script never sends, so that a wrong read fails instead of
    // hanging the run.
    client->source()->setTimeout(5);
    if (!version.empty()) {
      wire->push(version);
      std::string text;
      EXPECT_EQ(client->protocolVersionMessage(text), kZResultOK);
    }
  }
  // The server's bytes, then the end: a read past them fails at once.
  void server(const std::string& bytes) {
    wire->push(bytes);
    wire->finish();
  }
};

TEST(RFBClientTest, ProtocolVersionClassifiesTheServer) {
  struct Case {
    const char* text;
    int32_t result;
    const char* serverType;
    // Number of encodings in the settings afterwards. A refused version leaves them as
    // FakeSettings begins: no type and no encodings.
    size_t encodings;
    bool old = false;  // before 3.7: no security type list
  } cases[] = {
      {"RFB 003.008\n", kZResultOK, "", 8},
      {"RFB 003.003\n", kZResultOK, "", 8, true},
      {"RFB 003.007\n", kZResultOK, "", 8},
      {"RFB 003.889\n", kZResultOK, "apple", 3},
      {"RFB 004.001\n", kZResultOK, "realvnc", 8},
      {"RFB 002.000\n", kZResultRFBVersionUnsupported, "", 0},
      {"RFB 003.002\n", kZResultRFBVersionUnsupported, "", 0},
      {"HTTP/1.1 400", kZResultRFBVersionStringInvalid, "", 0},
  };
  for (const Case& c : cases) {
    // The exchange itself is under test here, so the constructor must not run it.
    Handshake h("");
    h.server(c.text);
    std::string text;
    EXPECT_EQ(h.client->protocolVersionMessage(text), c.result) << c.text;
    // For 3.3, 3.7 and 3.8 servers the expected type is the empty string that FakeSettings starts
    // with: the client has no type to store unless the record said "apple" before.
    EXPECT_EQ(h.settings->serverType, c.serverType) << c.text;
    EXPECT_EQ(h.settings->encodings.size(), c.encodings) << c.text;
    if (c.result == kZResultOK) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(h.client->isOldServerVersion(), c.old) << c.text;
    }
  }
  Handshake apple("RFB 003.889\n");
  EXPECT_EQ(apple.settings->hostOS, "macosx");
  // Compares the whole list, since order counts as well as content: an RFB client lists its
  // encodings by preference.
  EXPECT_EQ(apple.settings->encodings, (std::vector<int32_t>{1011, 6, 16}));
  // A record that last met an Apple server goes back to automatic for any
  // other 3.x server, and knows a 4.x one as RealVNC.
  for (const char* text : {"RFB 003.008\n", "RFB 003.003\n", "RFB 004.000\n"}) {
    Handshake h("");
    h.settings->serverType = "apple";
    h.server(text);
    std::string version;
    ASSERT_EQ(h.client->protocolVersionMessage(version), kZResultOK) << text;
    // Index 6 is the last digit of the major version: in "RFB 004.000" it is the 4.
    EXPECT_EQ(h.settings->serverType, text[6] == '4' ? "realvnc" : "auto") << text;
    EXPECT_EQ(h.settings->encodings, (std::vector<int32_t>{7, 16, 6, 8, 5, 4, 2, 1})) << text;
  }
}

// A 3.7 or 3.8 server sends a count byte and then one byte per type; a 3.3 server sends a single
// 32-bit type. So 050102101e12 is five types, 1, 2, 16, 30 and 18: 1, 2 and 30 are kept, 16 is
// dropped, and 18 only sets the tls flag. In the same way 17 sets ultra without being kept, while
// 19 is kept and sets vencrypt as well.
TEST(RFBClientTest, SecurityTypesKeepThoseTheClientImplements) {
  struct Case {
    const char* version;
    const char* bytes;
    int32_t result;
    std::vector<int32_t> types;
    bool ultra, tls, vencrypt;
    // The server's text for a refusal. It follows a count of 0, or a 32-bit type of 0 from a 3.3
    // server, as a 32-bit length and that many bytes.
    const char* reason;
  } cases[] = {
      {"RFB 003.008\n", "050102101e12", kZResultOK, {1, 2, 30}, false, true, false, ""},
      // Every kept type in the order received; 5, 16, 33 and 255 are not.
      {"RFB 003.008\n", "0c7105220210211f13201eff01", kZResultOK, {113, 34, 2, 31, 19, 32, 30, 1},
       false, false, true, ""},
      // 3.7 already sends the list.
      {"RFB 003.007\n", "0102", kZResultOK, {2}, false, false, false, ""},
      {"RFB 003.008\n", "0413112271", kZResultOK, {19, 34, 113}, true, false, true, ""},
      {"RFB 003.008\n", "00" "00000004" "nope", kZResultRFBExtendedSecurityError, {}, false,
       false, false, "nope"},
      {"RFB 003.003\n", "00000002", kZResultOK, {2}, false, false, false, ""},
      {"RFB 003.003\n", "00000001", kZResultOK, {1}, false, false, false, ""},
      {"RFB 003.003\n", "fffffffa", kZResultOK, {113}, true, false, false, ""},
      {"RFB 003.003\n", "00000005", kZResultFail, {}, false, false, false, ""},
      {"RFB 003.003\n", "00000000" "0000001e" "Management application is open",
       kZResultRFBManagementAppOpen, {}, false, false, false, "Management application is open"},
      // A reason length no server needs is refused before anything is allocated.
      {"RFB 003.008\n", "00" "7fffffff", kZResultRFBInvalidData, {}, false, false, false, ""},
      {"RFB 003.008\n", "0301", kZResultEOF, {}, false, false, false, ""},
  };
  for (const Case& c : cases) {
    Handshake h(c.version);
    std::string bytes = c.bytes;
    // Text after the hex digits is sent as it is.
    size_t split = bytes.find_first_not_of("0123456789abcdef");
    std::string wire = unhex(bytes.substr(0, split));
    if (split != std::string::npos) wire += bytes.substr(split);
    h.server(wire);
    // Stale values on purpose: the client has to replace them even when it fails, as the rows with
    // an empty list expect.
    std::vector<int32_t> types = {99};
    bool ultra = true, tls = true, vencrypt = true;
    EXPECT_EQ(h.client->securityMessage(types, ultra, tls, vencrypt), c.result) << c.bytes;
    EXPECT_EQ(types, c.types) << c.bytes;
    EXPECT_EQ(ultra, c.ultra) << c.bytes;
    EXPECT_EQ(tls, c.tls) << c.bytes;
    EXPECT_EQ(vencrypt, c.vencrypt) << c.bytes;
    EXPECT_EQ(h.client->reason(), c.reason) << c.bytes;
  }
}

// Works backwards: the answer is decrypted with the password as the DES key and must give the
// challenge again, so no encrypted bytes need to be written into the test.
TEST(RFBClientTest, VncAuthenticationAnswersWithTheDesOfTheChallenge) {
  Handshake h;
  std::string challenge = unhex("00112233445566778899aabbccddeeff");
  h.server(challenge);
  ASSERT_EQ(h.client->performVncAuthentication(str("secret-long")), kZResultOK);
  // Only the first eight bytes of the password count.
  uint8_t key[8];
  std::memcpy(key, "secret-l", 8);
  ZDESKeySchedule schedule;
  desKeySchedule(schedule, key, kDESDecrypt);
  std::string answer = h.out->all();
  ASSERT_EQ(answer.size(), 16u);
  // The 16 bytes are two DES blocks with no chaining between them, so each half is decrypted by
  // itself, in place.
  auto* a = reinterpret_cast<uint8_t*>(answer.data());
  ASSERT_EQ(desCryptBlock(schedule, a, a), kZResultOK);
  ASSERT_EQ(desCryptBlock(schedule, a + 8, a + 8), kZResultOK);
  EXPECT_EQ(answer, challenge);

  // A null password is a failure, and nothing may have gone out by then.
  Handshake none;
  none.server(challenge);
  EXPECT_EQ(none.client->performVncAuthentication(nullptr), kZResultFail);
  EXPECT_TRUE(none.out->writes.empty());
}

// A server's side of the Apple Diffie-Hellman logon over a small group.
struct DHServer {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = nullptr;
  BIGNUM* s = BN_new();
  // Length of the prime in bytes, and the width given to the prime and both public values in the
  // messages: 16 for the 127-bit test prime.
  size_t n;
  explicit DHServer(const char* primeHex) {
    // p starts null, which makes BN_hex2bn allocate the number; the destructor frees it.
    BN_hex2bn(&p, primeHex);
    n = static_cast<size_t>(BN_num_bytes(p));
    BN_set_word(s, 0x1234567);
  }
  ~DHServer() {
    BN_free(p);
    BN_free(s);
    BN_CTX_free(ctx);
  }
  // Pads with leading zeros to n bytes. The message fields have a fixed width, and the key is a
  // hash over the padded secret, so a number that happens to be short would otherwise shift the
  // fields or give another key.
  std::string bytes(const BIGNUM* v) {
    std::string out(n, '\0');
    BN_bn2binpad(v, reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(n));
    return out;
  }
  // Builds the server's opening message: generator and key length in 16 bits each, then the prime
  // and the public value g^s mod p at n bytes each. With the test prime that is 4 + 16 + 16 = 36
  // bytes.
  std::string offer(uint16_t g) {
    BIGNUM* gb = BN_new();
    BIGNUM* y = BN_new();
    BN_set_word(gb, g);
    BN_mod_exp(y, gb, s, p, ctx);
    std::string head(4, '\0');
    rfbPut16(reinterpret_cast<uint8_t*>(head.data()), g);
    rfbPut16(reinterpret_cast<uint8_t*>(head.data()) + 2, static_cast<uint16_t>(n));
    std::string out = head + bytes(p) + bytes(y);
    BN_free(gb);
    BN_free(y);
    return out;
  }
  // The credentials block the client sent, decrypted with the key the
  // server derives from the client's public value.
  std::string open(const std::string& reply) {
    // The reply holds the 128-byte credentials block first and the client's public value after it.
    // Its size is not checked here, so callers assert 128 + n bytes before they call.
    BIGNUM* a = BN_bin2bn(reinterpret_cast<const uint8_t*>(reply.data()) + 128,
                          static_cast<int>(n), nullptr);
    BIGNUM* k = BN_new();
    BN_mod_exp(k, a, s, p, ctx);
    std::string shared = bytes(k);
    uint8_t key[16];
    // Both sides reach the same secret, since (g^x)^s equals (g^s)^x. Its MD5 is 16 bytes long,
    // which is the 128-bit AES key used below.
    md5Digest(shared.data(), shared.size(), key);
    ZSmartPtr<ZAESCryptorECB> ecb;
    ZAESCryptorECB_Apple::create(ecb, key, 128);
    std::string block = reply.substr(0, 128);
    ignoreResult(ecb->decrypt(block.data(), 128, nullptr),
                 "the test checks the outcome, not this call");
    BN_free(a);
    BN_free(k);
    return block;
  }
};

// 2^127 - 1, a Mersenne prime: small enough to check by hand.
constexpr const char* kTestPrime = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

TEST(RFBClientTest, AppleDiffieHellmanSendsCredentialsUnderTheSharedKey) {
  std::vector<std::string> publicValues;
  // Both logins meet the same group and the same server secret, so only the client's own exponent
  // can make the public values differ.
  for (int login = 0; login < 2; ++login) {
    DHServer server(kTestPrime);
    Handshake h("RFB 003.889\n");
    // Generator 3: 2 has order 127 in this group, so two fresh exponents
    // would give the same public value once in 127 runs.
    h.server(server.offer(3));
    // The password of 70 characters is longer than its 64-byte field: 63 of them are kept and the
    // last byte stays zero.
    ASSERT_EQ(h.client->performAppleDHAuthentication(str("alice"), str(std::string(70, 'p').c_str())),
              kZResultOK);
    std::string reply = h.out->all();
    ASSERT_EQ(reply.size(), 128 + server.n);
    std::string block = server.open(reply);
    // The block is two fields of 64 bytes, each ended by a zero. c_str() stops there, so whatever
    // fills the rest of a field is not compared.
    EXPECT_EQ(std::string(block.c_str()), "alice");
    EXPECT_EQ(std::string(block.c_str() + 64), std::string(63, 'p'));
    EXPECT_EQ(block[127], '\0');
    // The logon also has to leave a cryptor behind in the client.
    EXPECT_NE(h.client->cbcCryptor(), nullptr);
    publicValues.push_back(reply.substr(128));
  }
  // A fresh exponent per login: the public values differ.
  EXPECT_NE(publicValues[0], publicValues[1]);
}

TEST(RFBClientTest, AppleDiffieHellmanRefusesBadGroups) {
  DHServer server(kTestPrime);
  const std::string p = server.bytes(server.p);
  // The last byte of p is FF, so taking one off it gives p - 1 without a borrow.
  std::string pMinus1 = p;
  pMinus1.back() = static_cast<char>(pMinus1.back() - 1);
  std::string one(server.n, '\0');
  one.back() = 1;
  // The same number as pMinus1, but sent in the place of the prime.
  std::string even = p;
  even.back() = static_cast<char>(even.back() - 1);
  // Sixteen bytes of 11 give a number between 1 and p - 1, so in the test prime's rows that use it
  // the public value is acceptable and only the generator or the modulus is wrong.
  std::string y(server.n, '\x11');
  // The generator field has 16 bits, so g = p - 1 needs a prime that fits in them. 65521 does, and
  // is padded with zeros to the 16-byte key length.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"key length 0", unhex("00020000")},
      {"key length 129", unhex("00020081")},
      {"Y = 1", unhex("00020010") + p + one},
      {"Y = p - 1", unhex("00020010") + p + pMinus1},
      {"Y = p", unhex("00020010") + p + p},
      {"g = 1", unhex("00010010") + p + y},
      {"even p", unhex("00020010") + even + y},
      // A generator of order 2: the prime 65521, g = 65520.
      {"g = p - 1", unhex("fff00010") + std::string(14, '\0') + unhex("fff1") +
                        std::string(15, '\0') + unhex("11")},
  };
  for (const Case& c : cases) {
    Handshake h("RFB 003.889\n");
    // Length checks come before reading: nothing but the header is sent.
    h.server(c.bytes);
    // The two key length rows end after the header. A client that read on before checking the
    // length would meet the end of the script and return kZResultEOF instead.
    EXPECT_EQ(h.client->performAppleDHAuthentication(str("u"), str("p")), kZResultRFBInvalidData)
        << c.what;
    EXPECT_TRUE(h.out->writes.empty()) << c.what;
  }
}

// The key length Apple servers use: a 1024-bit group, 128-byte keys.
TEST(RFBClientTest, AppleDiffieHellmanWithTheLargestKeyLength) {
  // DHServer takes its prime as hex, hence the detour. The number and its text both belong to the
  // caller, and the text has to be released with OPENSSL_free.
  BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
  char* primeHex = BN_bn2hex(prime);
  DHServer server(primeHex);
  OPENSSL_free(primeHex);
  BN_free(prime);
  ASSERT_EQ(server.n, 128u);
  Handshake h("RFB 003.889\n");
  h.server(server.offer(2));
  ASSERT_EQ(h.client->performAppleDHAuthentication(str("erin"), str("pw")), kZResultOK);
  const std::string reply = h.out->all();
  ASSERT_EQ(reply.size(), 128u + 128u);
  const std::string block = server.open(reply);
  EXPECT_EQ(std::string(block.c_str()), "erin");
  EXPECT_EQ(std::string(block.c_str() + 64), "pw");
}

// A handshake step cut short fails with the read's failure and sends
// nothing; one without an output stream fails before reading.
TEST(RFBClientTest, AuthenticationCutShortOrWithoutOutputFails) {
  DHServer server(kTestPrime);
  const std::string offer = server.offer(3);
  // Of the 36 bytes in the offer the rows send 0, 2, 12 and 35, so the end comes before the
  // header, inside it, inside the prime and inside the server's public value.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"half the header", offer.substr(0, 2)},
      {"the prime cut short", offer.substr(0, 4 + server.n / 2)},
      {"the server key cut short", offer.substr(0, offer.size() - 1)},
  };
  for (const Case& c : cases) {
    Handshake h("RFB 003.889\n");
    h.server(c.bytes);
    EXPECT_EQ(h.client->performAppleDHAuthentication(str("u"), str("p")), kZResultEOF) << c.what;
    EXPECT_TRUE(h.out->writes.empty()) << c.what;
  }
  for (int op = 0; op < 4; ++op) {
    // Built by hand, because Handshake would supply the output stream that has to be absent here.
    ZSmartPtr<RFBClient> client = new RFBClient(nullptr);
    ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
    client->attachStreams(wire, nullptr);
    wire->push(std::string(24, '\x07'));
    wire->finish();
    ZResult r = kZResultOK;
    if (op == 0) r = client->performVncAuthentication(str("pw"));
    if (op == 1) r = client->performAppleDHAuthentication(str("u"), str("p"));
    if (op == 2) r = client->performMSLogonIIAuthentication(str("u"), str("p"));
    if (op == 3) r = client->sendPlainCredentials(str("u"), str("p"));
    EXPECT_EQ(r, kZResultFail) << op;
    char first = 0;
    // MS-Logon II takes three 8-byte values, all 24 bytes of the script, so if it had read them
    // this byte would be gone.
    EXPECT_EQ(client->source()->readExactly(&first, 1), kZResultOK) << op << " read the server";
  }
}

// The server's side of MS-Logon II: R = g^s mod m, key = (g^x)^s mod m.
TEST(RFBClientTest, MSLogonIIWorksWithModuliAbove32Bits) {
  // The modulus is 2^64 - 59, a prime that needs all 64 bits: a client that kept it, or a product
  // of two values below it, in too narrow a type would reach a different key.
  const uint64_t g = 5, m = 0xFFFFFFFFFFFFFFC5ull, s = 0x3456789ull;
  BN_CTX* ctx = BN_CTX_new();
  // Uses big numbers because the product of two 64-bit values can need 128 bits before it is
  // reduced.
  auto powmod = [&](uint64_t base, uint64_t exponent) {
    BIGNUM *b = BN_new(), *e = BN_new(), *mod = BN_new(), *r = BN_new();
    BN_set_word(b, base);
    BN_set_word(e, exponent);
    BN_set_word(mod, m);
    BN_mod_exp(r, b, e, mod, ctx);
    uint64_t v = BN_get_word(r);
    BN_free(b);
    BN_free(e);
    BN_free(mod);
    BN_free(r);
    return v;
  };
  // Three 8-byte fields in the order the client reads them: generator, modulus, the server's
  // public value.
  std::string values(24, '\0');
  auto* v = reinterpret_cast<uint8_t*>(values.data());
  rfbPut64(v, g);
  rfbPut64(v + 8, m);
  rfbPut64(v + 16, powmod(g, s));
  Handshake h("RFB 003.003\n");
  h.server(values);
  ASSERT_EQ(h.client->performMSLogonIIAuthentication(str("bob"), str("pw")), kZResultOK);
  std::string reply = h.out->all();
  // The client's public value, then a user field of 256 bytes and a password field of 64.
  ASSERT_EQ(reply.size(), 8u + 256 + 64);
  // A secret exponent of 0 would make the key 1 whatever the server's.
  EXPECT_GT(rfbGet64(reinterpret_cast<const uint8_t*>(reply.data())), 1u);
  uint8_t key[8];
  rfbPut64(key, powmod(rfbGet64(reinterpret_cast<const uint8_t*>(reply.data())), s));
  // This was the last use of powmod, which refers to ctx and must not be called after this point.
  BN_CTX_free(ctx);
  // CBC decryption of the two fields, the key also being the first chain.
  auto open = [&](std::string field) {
    ZDESKeySchedule schedule;
    desKeySchedule(schedule, key, kDESDecrypt);
    uint8_t chain[8];
    std::memcpy(chain, key, 8);
    auto* f = reinterpret_cast<uint8_t*>(field.data());
    for (size_t i = 0; i < field.size(); i += 8) {
      uint8_t next[8];
      // Saves the encrypted block before it is decrypted in place: it is what the next block has
      // to be combined with.
      std::memcpy(next, f + i, 8);
      ignoreResult(desCryptBlock(schedule, f + i, f + i),
                   "the test checks the outcome, not this call");
      for (int k = 0; k < 8; ++k) f[i + k] ^= chain[k];
      std::memcpy(chain, next, 8);
    }
    return field;
  };
  // Whole fields: the last block is encrypted too.
  EXPECT_EQ(open(reply.substr(8, 256)), "bob" + std::string(253, '\0'));
  // The password field starts after the public value and the user field: 8 + 256 = 264.
  EXPECT_EQ(open(reply.substr(264, 64)), "pw" + std::string(62, '\0'));

  // A write that fails, at each of the three, fails the logon.
  for (int failAfter = 0; failAfter < 3; ++failAfter) {
    Handshake broken("RFB 003.003\n");
    broken.server(values);
    broken.out->failAfter = failAfter;
    EXPECT_EQ(broken.client->performMSLogonIIAuthentication(str("bob"), str("pw")),
              kZResultSocketBrokenPipe)
        << failAfter;
  }

  // All three values are zero, the modulus among them, so there is nothing to reduce by. The
  // client has to refuse this as bad data before any arithmetic.
  Handshake zero("RFB 003.003\n");
  zero.server(std::string(24, '\0'));
  EXPECT_EQ(zero.client->performMSLogonIIAuthentication(str("bob"), str("pw")),
            kZResultRFBInvalidData);
}

// Both 32-bit lengths come first and both texts after them. A null password is sent as length 0,
// unlike in VNC authentication, where it is a failure.
TEST(RFBClientTest, PlainCredentialsAreLengthPrefixed) {
  Handshake h;
  ASSERT_EQ(h.client->sendPlainCredentials(str("ab"), nullptr), kZResultOK);
  EXPECT_EQ(hex(h.out->all()), "0000000200000000" + hex("ab"));
}

TEST(RFBClientTest, SecurityResultMapsWordsAndReadsReasonsOnlyWhereSent) {
  struct Case {
    const char* version;
    std::string bytes;
    // What the call returns, which says whether the message could be read. The server's verdict is
    // the separate code, so a refused logon is still a message read with kZResultOK.
    int32_t result;
    int32_t code;
    std::string reason;
  } cases[] = {
      {"RFB 003.008\n", unhex("00000000"), kZResultOK, kZResultOK, ""},
      {"RFB 003.008\n", unhex("00000001000000036261") + "d", kZResultOK, kZResultRFBAuthFailed,
       "bad"},
      {"RFB 003.889\n", unhex("00000001"), kZResultOK, kZResultRFBAuthFailed, ""},
      {"RFB 003.007\n", unhex("00000001"), kZResultOK, kZResultRFBAuthFailed, ""},
      {"RFB 003.008\n", unhex("00000002"), kZResultOK, kZResultRFBTooManyConnections, ""},
      {"RFB 003.008\n", unhex("01000000"), kZResultOK, kZResultRFBRequestDeclined, ""},
      {"RFB 003.008\n", unhex("00170040"), kZResultOK, kZResultRFBConnectingToItself, ""},
      {"RFB 003.008\n", unhex("ffffffff"), kZResultOK, kZResultRFBAuthRefused, ""},
      {"RFB 003.008\n", unhex("00000007"), kZResultOK, kZResultRFBAuthFailed, ""},
      {"RFB 003.008\n", unhex("00000001ffffffff"), kZResultRFBInvalidData, 0, ""},
      // The longest reason taken, and one byte more.
      {"RFB 003.008\n", unhex("0000000100010000") + std::string(65536, 'r'), kZResultOK,
       kZResultRFBAuthFailed, std::string(65536, 'r')},
      {"RFB 003.008\n", unhex("0000000100010001") + std::string(65537, 'r'),
       kZResultRFBInvalidData, 0, ""},
  };
  for (const Case& c : cases) {
    Handshake h(c.version);
    // Only a 3.8 server with the word 1 is given a reason in the table. In the other rows that
    // succeed the script ends right after the word, so a client that insisted on a reason would
    // fail there.
    h.server(c.bytes);
    ZResult code{1};
    EXPECT_EQ(h.client->securityResultMessage(code), c.result) << hex(c.bytes.substr(0, 8));
    if (c.result == kZResultOK) {
      // A message that could not be read carries no verdict, and the 0 in those rows is only a
      // filler.
      EXPECT_EQ(code, c.code) << hex(c.bytes.substr(0, 8));
    }
    EXPECT_EQ(h.client->reason(), c.reason) << hex(c.bytes.substr(0, 8));
  }
}

// Builds a ServerInit message with a 24-byte head: width and height, 16 bytes of pixel format, and
// the name length at offset 20. The format is 32 bits per pixel, depth 24, true colour, with red,
// green and blue shifted by 16, 8 and 0. The name may contain zero bytes, which lets an Apple
// block travel in its place.
std::string serverInit(uint16_t w, uint16_t h, const std::string& name) {
  std::string head = unhex("00000000" "2018000100ff00ff00ff100800000000" "00000000");
  auto* p = reinterpret_cast<uint8_t*>(head.data());
  rfbPut16(p, w);
  rfbPut16(p + 2, h);
  rfbPut32(p + 20, static_cast<uint32_t>(name.size()));
  return head + name;
}

// Builds what an Apple server sends in place of a plain name: 22 fixed bytes with flags at offset
// 2 and command bits from offset 6, then the name and a zero. At most 16 bytes of commands fit;
// more would push the name out of position. The zero is added as a one-character string because
// appending the literal "\0" would add nothing.
std::string appleBlock(uint32_t flags, const std::string& commands, const char* name) {
  std::string b(22, '\0');
  rfbPut32(reinterpret_cast<uint8_t*>(b.data()) + 2, flags);
  b.replace(6, commands.size(), commands);
  return b + name + std::string(1, '\0');
}

// Builds the 76-byte session record, with the allowed actions at offset 4 and the user's name from
// offset 12. That leaves 64 bytes for the name; a longer one would lengthen the record.
std::string sessionInfo(uint32_t allowed, const char* user) {
  std::string info(76, '\0');
  rfbPut16(reinterpret_cast<uint8_t*>(info.data()) + 2, 1);
  rfbPut32(reinterpret_cast<uint8_t*>(info.data()) + 4, allowed);
  info.replace(12, std::strlen(user), user);
  return info;
}

// cancel() from another thread ends a handshake read at once, although the
// handshake holds the client's lock while it reads.
TEST(RFBClientTest, CancelEndsABlockedHandshakeRead) {
  Handshake h;
  // A longer wait than Handshake sets, so that a read ended by its own timeout would overrun the
  // limit checked below and not pass for a cancelled one.
  h.client->source()->setTimeout(10);
  ZResult result = kZResultOK;
  // The script is neither filled nor finished, so this read blocks. result is written by this
  // thread and looked at only after join(), which puts the two in order without a lock.
  std::thread reader([&] {
    bool select = false, byRequest = false;
    std::string user;
    result = h.client->serverInitMessage(select, user, byRequest);
  });
  // Gives the reader time to get into the read, so that cancel() meets a blocked handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto begin = std::chrono::steady_clock::now();
  ignoreResult(h.client->cancel(), "only the cancellation matters here");
  reader.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 2.0);
  EXPECT_LT(result, 0);
}

TEST(RFBClientTest, ServerInitReadsPlainAndAppleForms) {
  Handshake plain;
  plain.server(serverInit(1024, 768, "Xvnc desktop"));
  // Starts as true so that the check for false shows that the client wrote it.
  bool select = true, byRequest = false;
  std::string user;
  ASSERT_EQ(plain.client->serverInitMessage(select, user, byRequest), kZResultOK);
  EXPECT_FALSE(select);
  EXPECT_EQ(plain.client->width(), 1024u);
  EXPECT_EQ(plain.client->height(), 768u);
  EXPECT_EQ(plain.client->pixelFormat().bitsPerPixel, 32);
  EXPECT_EQ(plain.client->pixelFormat().redShift, 16);

  // Commands 11 and 20 only; observe off, control on, session select.
  Handshake apple("RFB 003.889\n");
  // Command n is bit 0x80 >> (n % 8) of byte n / 8. Command 11 is therefore 10 in byte 1, and
  // command 20 is 08 in byte 2.
  std::string commands = unhex("001008");
  apple.server(serverInit(1440, 900, appleBlock(6, commands, "Mac")) + sessionInfo(2, "carol"));
  ASSERT_EQ(apple.client->serverInitMessage(select, user, byRequest), kZResultOK);
  EXPECT_TRUE(select);
  EXPECT_EQ(user, "carol");
  EXPECT_FALSE(byRequest);
  EXPECT_TRUE(apple.client->mayControl());
  EXPECT_FALSE(apple.client->isObserveOnly());
  EXPECT_TRUE(apple.client->serverSupportsCommand(11));
  EXPECT_TRUE(apple.client->serverSupportsCommand(20));
  EXPECT_FALSE(apple.client->serverSupportsCommand(12));
  EXPECT_TRUE(apple.settings->displayType);
  EXPECT_FALSE(apple.settings->server10_4);

  // A console user's name that fills its field has no end mark.
  const std::string longest(64, 'u');
  Handshake full("RFB 003.889\n");
  full.server(serverInit(8, 8, appleBlock(6, commands, "Mac")) + sessionInfo(2, longest.c_str()));
  ASSERT_EQ(full.client->serverInitMessage(select, user, byRequest), kZResultOK);
  EXPECT_EQ(user, longest);

  // The longest name taken.
  Handshake named;
  named.server(serverInit(8, 8, std::string(64 * 1024, 'n')));
  EXPECT_EQ(named.client->serverInitMessage(select, user, byRequest), kZResultOK);

  // A server without commands 11, 12 and 13 is taken for Mac OS X 10.4.
  struct Case {
    // Each of the three commands is enough by itself: 000800 is command 12, 000400 is 13 and
    // 001000 is 11. The flags sent with them lack the 4 bit, so no session record follows the
    // block.
    const char* commands;
    bool server10_4;
  } cases[] = {{"000000", true}, {"000800", false}, {"000400", false}, {"001000", false}};
  for (const Case& c : cases) {
    Handshake h("RFB 003.889\n");
    h.server(serverInit(800, 600, appleBlock(2, unhex(c.commands), "Mac")));
    ASSERT_EQ(h.client->serverInitMessage(select, user, byRequest), kZResultOK) << c.commands;
    EXPECT_EQ(h.settings->server10_4, c.server10_4) << c.commands;
  }
}

// Settings that note, at each write, whether another thread would find
// the owner's lock taken.
class LockCheckingSettings : public FakeSettings {
 public:
  explicit LockCheckingSettings(pthread_mutex_t* lock) : m_lock(lock) {}
  // This override and the ones after it look at the lock before they store, so the note shows its
  // state at the moment of the write.
  void setServerType(const char* type) override {
    note();
    FakeSettings::setServerType(type);
  }
  void setHostOS(const char* os) override {
    note();
    FakeSettings::setHostOS(os);
  }
  void setSupportedEncodings(const int32_t* e, size_t n) override {
    note();
    FakeSettings::setSupportedEncodings(e, n);
  }
  void setAppleDisplayTypeSupported(bool f) override {
    note();
    FakeSettings::setAppleDisplayTypeSupported(f);
  }
  void setAppleServer10_4(bool f) override {
    note();
    FakeSettings::setAppleServer10_4(f);
  }
  int writes = 0, unlocked = 0;

 private:
  // Tries the lock from a second thread because it is recursive: a try from the thread that holds
  // it would succeed and show nothing. A successful try is undone at once, and the join makes it
  // safe to capture taken by reference.
  void note() {
    ++writes;
    int taken = 0;
    std::thread([&] {
      taken = pthread_mutex_trylock(m_lock);
      if (taken == 0) pthread_mutex_unlock(m_lock);
    }).join();
    if (taken != EBUSY) ++unlocked;
  }
  pthread_mutex_t* m_lock;
};

// The owner's other threads read the settings under the owner's lock: what
// the handshake learns (version, Apple commands) is written under it.
TEST(RFBClientTest, SettingsAreWrittenUnderTheOwnersLock) {
  pthread_mutex_t lock;
  initRecursiveMutex(&lock);
  // The two Apple rows differ in their commands, some in one and none in the other, so the writes
  // that depend on them are checked both ways.
  struct Case {
    const char* version;
    std::string serverInit;
  } cases[] = {
      {"RFB 003.008\n", serverInit(640, 480, "Xvnc desktop")},
      {"RFB 004.001\n", serverInit(640, 480, "RealVNC")},
      {"RFB 003.889\n", serverInit(1440, 900, appleBlock(6, unhex("001008"), "Mac")) +
                            sessionInfo(2, "carol")},
      {"RFB 003.889\n", serverInit(1440, 900, appleBlock(6, unhex("000000"), "Mac")) +
                            sessionInfo(2, "carol")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ZSmartPtr<LockCheckingSettings> settings = new LockCheckingSettings(&lock);
    ZSmartPtr<RFBClient> client = new RFBClient(settings);
    ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
    ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;
    client->attachStreams(wire, out);
    client->source()->setTimeout(5);
    // Has to come before the version exchange, which already writes settings.
    client->setSettingsMutex(&lock);
    wire->push(c.version);
    wire->push(c.serverInit);
    wire->finish();
    std::string text, user;
    ASSERT_EQ(client->protocolVersionMessage(text), kZResultOK);
    bool select = false, byRequest = false;
    ASSERT_EQ(client->serverInitMessage(select, user, byRequest), kZResultOK);
    // Without this check a client that wrote nothing would pass the next one.
    EXPECT_GT(settings->writes, 0);
    EXPECT_EQ(settings->unlocked, 0) << "of " << settings->writes << " writes";
  }
  pthread_mutex_destroy(&lock);
}

TEST(RFBClientTest, ServerInitRefusesBadData) {
  // The two rows with too long a name send no name at all, only the length (00010001 is 65537).
  // The client has to refuse the length itself; waiting for the name would end in kZResultEOF.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"zero width", serverInit(0, 768, "x")},
      {"zero height", serverInit(1024, 0, "x")},
      {"name over 64 KiB", serverInit(8, 8, "").substr(0, 20) + unhex("00010001")},
      {"name of 4 GiB", serverInit(8, 8, "").substr(0, 20) + unhex("ffffffff")},
      {"Apple block cut short", serverInit(8, 8, std::string(5, '\0'))},
      {"Apple block a byte short", serverInit(8, 8, std::string(21, '\0'))},
      {"session allows nothing",
       serverInit(8, 8, appleBlock(4, "", "Mac")) + sessionInfo(0, "x")},
  };
  for (const Case& c : cases) {
    // An Apple version for every row, because the block and session rows are read that way only
    // from an Apple server.
    Handshake h("RFB 003.889\n");
    h.server(c.bytes);
    bool select = false, byRequest = false;
    std::string user;
    EXPECT_EQ(h.client->serverInitMessage(select, user, byRequest), kZResultRFBInvalidData)
        << c.what;
  }
}

// The reply is a 16-bit length and a payload with the status at offset 2 and a session record at
// offset 4, so 4 + 76 = 80 bytes is the least it can have. Of a 90-byte payload the last 10 bytes
// have to be skipped.
TEST(RFBClientTest, SessionSelectReplyToleratesLongPayloadsOnly) {
  struct Case {
    uint16_t length;
    int32_t result;
  } cases[] = {{80, kZResultOK},
               {90, kZResultOK},
               {79, kZResultRFBInvalidData},
               {10, kZResultRFBInvalidData}};
  for (const Case& c : cases) {
    Handshake h("RFB 003.889\n");
    std::string payload(c.length, '\0');
    if (c.length >= 80) {
      payload[2] = 7;
      payload.replace(4, 76, sessionInfo(3, "dave"));
    }
    std::string len(2, '\0');
    rfbPut16(reinterpret_cast<uint8_t*>(len.data()), c.length);
    h.server(len + payload + "next");
    uint8_t status = 0;
    EXPECT_EQ(h.client->processSessionSelectAckMessage(status), c.result) << c.length;
    if (c.result == kZResultOK) {
      EXPECT_EQ(status, 7);
      char rest[4];
      // The bytes after the payload must come next; if the client had left part of a longer
      // payload unread, they would be out of step.
      ASSERT_EQ(h.client->source()->readExactly(rest, 4), kZResultOK);
      EXPECT_EQ(std::string(rest, 4), "next");
    }
  }
}

}  // namespace
