/*
 * Runs the opening handshake of a VNC session: the version, the security types, one of several
 * logins, the result word and the server's description of its screen. A step takes the client's
 * mutex, reads fixed-size big-endian fields through readExactly() from the source set by
 * attachStreams(), and returns at the first failed read. Steps depend on their order, because they
 * leave members for later ones: the version decides how the security types are laid out and
 * whether a failed login carries a reason, and the Diffie-Hellman login leaves AES cryptors
 * behind. What is learnt about the server also goes into the settings through writeSettings(),
 * which gives up the client's mutex meanwhile.
 */
#include "vnc/RFBClient.h"

#include <openssl/bn.h>

#include <cstdio>
#include <cstring>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZDES.h"
#include "foundation/services/ZMD5.h"
#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPFrameBufferLayer.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "settings/MRFBClientSettings.h"
#include "vnc/RFBDecoder.h"
#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBDecoderCursor.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBClient);

namespace {

constexpr const char* kTag = "RFBClient";
// User name that performAppleAskAuthentication() sends in place of one given by a caller.
constexpr const char* kAskUser = "Halvane";
// Both lists go to setSupportedEncodings() with their lengths written out, 3 and 8, in
// protocolVersionMessage(): a longer or shorter list needs its count changed there too.
constexpr int32_t kEncodingsApple[] = {1011, 6, 16};
constexpr int32_t kEncodingsOther[] = {7, 16, 6, 8, 5, 4, 2, 1};

// The UTF-8 bytes of a text, or none for an absent one.
const char* utf8(const ZString* text) {
  const char* s = text ? text->UTF8String() : nullptr;
  // Covers a null text as well as a text that yields no UTF-8 form, so callers can pass the result
  // straight to strlen().
  return s ? s : "";
}

// Copies at most limit bytes of text into a zero-filled field.
void putField(uint8_t* field, size_t limit, const char* text) {
  size_t n = std::strlen(text);
  // No terminator is written, so a text of limit bytes or more fills the field to its end. A
  // caller that needs a closing zero passes one less than the field's size, as the Apple login
  // does with 63 for 64-byte fields. The cut counts bytes and may fall inside a multi-byte
  // character.
  std::memcpy(field, text, n < limit ? n : limit);
}

// Frees the context on every return path of the login that uses it. Do not copy one: both copies
// would free the same context.
struct BNContext {
  BN_CTX* ctx = BN_CTX_new();
  ~BNContext() { BN_CTX_free(ctx); }
};
// Owns one number. BN_clear_free() wipes the value before releasing it, which matters for the
// private exponent and the shared secret, and it accepts the null left by a failed BN_new(). Like
// BNContext, not to be copied.
struct BigNum {
  BIGNUM* bn = BN_new();
  ~BigNum() { BN_clear_free(bn); }
};

// m must not be zero. The remainder is below m, so narrowing it back to 64 bits loses nothing.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  // The modulus is 64-bit: products need 128 bits.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

// Square and multiply from the top bit down: each round squares the result and multiplies by base
// where the exponent has a one. For 3 to the 5th modulo 7, leading zero bits keep the result at 1,
// then the bits 1, 0, 1 give 3, then 9 % 7 = 2, then 4 * 3 % 7 = 5. m must not be zero.
uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t m) {
  // For a modulus of 1 this starts at 0, so the result stays below m even with an exponent of 0.
  uint64_t result = 1 % m;
  base %= m;
  for (int bit = 63; bit >= 0; --bit) {
    result = mulMod(result, result, m);
    if (exponent >> bit & 1) result = mulMod(result, base, m);
  }
  return result;
}

// DES in CBC mode with the VNC key-bit order, the key doubling as the first
// chaining value, in place over whole 8-byte blocks.
ZResult encryptMSLogonField(uint8_t* field, size_t length, const uint8_t key[8]) {
  ZDESKeySchedule schedule;
  desKeySchedule(schedule, key, kDESEncrypt);
  uint8_t chain[8];
  std::memcpy(chain, key, 8);
  ZResult result = kZResultOK;
  // A tail shorter than 8 bytes would be left as it is; the callers pass 256 and 64 bytes, both
  // whole blocks. A failed block ends the loop, with the field partly converted and not fit to
  // send.
  for (size_t i = 0; i + 8 <= length && result.succeeded(); i += 8) {
    for (int k = 0; k < 8; ++k) field[i + k] ^= chain[k];
    result = desCryptBlock(schedule, field + i, field + i);
    // The block just encrypted is mixed into the next one, so equal plaintext blocks in a field do
    // not come out equal by position alone.
    std::memcpy(chain, field + i, 8);
  }
  // The schedule is derived from the key, so it is wiped as the key is, on success and failure
  // alike.
  zeroMemory(&schedule, sizeof schedule);
  return result;
}

}  // namespace

RFBClient::RFBClient(MRFBClientSettings* settings) : m_settings(settings) {
  // Recursive because methods that hold the lock call public ones that take it again, as
  // takeAppleInitBlock() does with serverSupportsCommand().
  initRecursiveMutex(&m_mutex);
  pthread_mutex_init(&m_streamsMutex, nullptr);
}

RFBClient::RFBClient(int32_t format16, int32_t format32, ZObject* layer, MHVPRenderer* renderer,
                     MRFBClientSettings* settings)
    : m_settings(settings), m_format16(format16), m_format32(format32) {
  initRecursiveMutex(&m_mutex);
  pthread_mutex_init(&m_streamsMutex, nullptr);
  m_layer = zCast<HVPLayer>(layer);
  if (auto* frameBufferLayer = zCast<MHVPFrameBufferLayer>(layer))
    frameBufferLayer->framebuffer(m_framebuffer);
  if (renderer) {
    // m_renderer is a bare pointer; the counted reference to the renderer's object, taken beside
    // it, is what keeps it valid for the client's lifetime.
    m_rendererObject = renderer->object();
    m_renderer = renderer;
  }
}

RFBClient::~RFBClient() {
  pthread_mutex_destroy(&m_streamsMutex);
  pthread_mutex_destroy(&m_mutex);
}

void RFBClient::attachStreams(ZInputStream* input, ZOutputStream* output) {
  ZLockGuard guard(&m_mutex);
  {
    // Held just for the swap of the pointers, so a cancel() from another thread is not kept
    // waiting by the decoder setup below.
    ZLockGuard streams(&m_streamsMutex);
    m_source = new RFBNetworkSource(input);
    // Without an output the earlier writer stays in place, or none if there was none, which is why
    // the login methods test m_dest before they start.
    if (output) m_dest = new RFBNetworkDest(output);
  }
  // Decoders read from the source they were made with: a new source (after
  // TLS starts) needs new ones.
  m_decoders.clear();
  m_cursorDecoder = new RFBDecoderCursor(m_format32);
  m_appleCursorDecoder = new RFBDecoderAppleCursor(m_format32);
  // A decoder's init() needs the layer. Without one the pointers go back to null, so that no
  // decoder remains whose init() was not run.
  if (m_layer) {
    ignoreResult(m_cursorDecoder->init(m_source, m_layer),
                 "a decoder that fails to start decodes nothing and logs it");
    ignoreResult(m_appleCursorDecoder->init(m_source, m_layer),
                 "a decoder that fails to start decodes nothing and logs it");
  } else {
    m_cursorDecoder = nullptr;
    m_appleCursorDecoder = nullptr;
  }
}

ZResult RFBClient::readExactly(void* buffer, size_t length) {
  // Fails until attachStreams() has run. Methods that use m_source directly do so after a
  // successful readExactly(), so this test covers them too.
  if (!m_source) return kZResultFail;
  return m_source->readExactly(buffer, length);
}

int32_t RFBClient::versionMajor() {
  ZLockGuard guard(&m_mutex);
  return m_versionMajor;
}
int32_t RFBClient::versionMinor() {
  ZLockGuard guard(&m_mutex);
  return m_versionMinor;
}
bool RFBClient::isOldServerVersion() {
  ZLockGuard guard(&m_mutex);
  // True for 3.3 up to 3.6; false for 3.7, 3.889 and major 4, and also before a version has been
  // read, when both numbers are 0. securityMessage() makes the same test to choose its message
  // layout.
  return m_versionMajor == 3 && m_versionMinor < 7;
}
uint64_t RFBClient::width() {
  ZLockGuard guard(&m_mutex);
  return m_width;
}
uint64_t RFBClient::height() {
  ZLockGuard guard(&m_mutex);
  return m_height;
}
RFBPixelFormat RFBClient::pixelFormat() {
  ZLockGuard guard(&m_mutex);
  return m_pixelFormat;
}
ZSmartPtr<ZAESCryptorECB> RFBClient::ecbCryptor() {
  ZLockGuard guard(&m_mutex);
  return m_ecbCryptor;
}

ZSmartPtr<ZAESCryptorCBC> RFBClient::cbcCryptor() {
  ZLockGuard guard(&m_mutex);
  return m_cbcCryptor;
}

bool RFBClient::mayControl() {
  ZLockGuard guard(&m_mutex);
  return m_mayControl;
}
bool RFBClient::isObserveOnly() {
  ZLockGuard guard(&m_mutex);
  return m_observeOnly;
}
bool RFBClient::serverSupportsCommand(uint32_t type) {
  ZLockGuard guard(&m_mutex);
  if (type >= 128) return false;
  // Type 0 is the top bit of the first byte. Type 20 is in byte 2 at shift 7 - 4 = 3, the bit
  // 0x08. The 16 bytes hold types 0 to 127, hence the bound above.
  return m_commands[type / 8] >> (7 - type % 8) & 1;
}
std::string RFBClient::reason() {
  ZLockGuard guard(&m_mutex);
  return m_reason;
}

ZResult RFBClient::protocolVersionMessage(std::string& versionText) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "(INIT) receiving ProtocolVersion message.");
  // One byte more than the message, so the text is zero-terminated for sscanf() and the log.
  char text[13] = {};
  ZResult result = readExactly(text, 12);
  if (result.failed()) return result;
  zLog(kTag, this, 3, "(INIT) [%s].", text);
  unsigned major = 0, minor = 0;
  // One number is enough to go on. A missing minor stays 0, so major 3 without a minor is refused
  // below as 3.0, while major 4 passes.
  if (std::sscanf(text, "RFB %3u.%3u\n", &major, &minor) < 1) {
    zLog(kTag, this, 1, "(INIT) invalid protocol version text.");
    return kZResultRFBVersionStringInvalid;
  }
  zLog(kTag, this, 3, "(INIT) received ProtocolVersion message (%11s); major = %d, minor = %d.",
       text, static_cast<int>(major), static_cast<int>(minor));
  if (major < 3 || (major == 3 && minor < 3)) {
    zLog(kTag, this, 1, "(INIT) unsupported protocol version %u.%u.", major, minor);
    return kZResultRFBVersionUnsupported;
  }
  m_versionMajor = static_cast<int32_t>(major);
  m_versionMinor = static_cast<int32_t>(minor);
  // Tells securityResultMessage() whether a failed login is followed by a reason text: 3.8 says
  // yes; 3.3, 3.7, 3.889 and major 4 say no. Waiting for a text that is not sent would block the
  // handshake or swallow later bytes.
  m_reasonInResult = major == 3 && minor >= 8 && minor != 889;
  versionText.assign(text, 12);
  // The callback uses the local major and minor rather than the members, because the client's
  // mutex is not held while it runs.
  writeSettings(guard, [&](MRFBClientSettings* settings) {
    if (major == 3 && minor == 889) {
      settings->setServerType("apple");
      settings->setHostOS("macosx");
      settings->setSupportedEncodings(kEncodingsApple, 3);
    } else {
      // Settings may still say Apple from an earlier connection. A major 3 server other than 3.889
      // resets that to automatic, while another server type is kept.
      if (major == 3 && settings->isAppleServer()) settings->setServerType("auto");
      if (major >= 4) settings->setServerType("realvnc");
      settings->setSupportedEncodings(kEncodingsOther, 8);
    }
  });
  return kZResultOK;
}

void RFBClient::setSettingsMutex(pthread_mutex_t* mutex) {
  ZLockGuard guard(&m_mutex);
  m_settingsMutex = mutex;
}

void RFBClient::writeSettings(ZLockGuard& guard,
                              const std::function<void(MRFBClientSettings*)>& write) {
  // Both are copied while the client's mutex is still held; the counted pointer keeps the settings
  // alive once it is released.
  ZSmartPtr<MRFBClientSettings> settings = m_settings;
  pthread_mutex_t* settingsMutex = m_settingsMutex;
  if (!settings) return;
  // The caller must hold the mutex exactly once: with a recursive mutex, a second hold further up
  // would survive this unlock and the settings mutex would be taken inside it. Members may change
  // before the lock is regained, so callers should not rely on values read earlier.
  guard.unlock();
  {
    // Deferred, so that a null settings mutex is not locked and the write simply goes ahead.
    ZLockGuard settingsGuard(settingsMutex, ZLockGuard::Deferred{});
    if (settingsMutex) settingsGuard.lock();
    write(settings.get());
  }
  // The guard returns locked, as on the early return above, so callers continue under the mutex
  // either way.
  guard.lock();
}

// Reads a 4-byte length and that many bytes of text into m_reason. The length is checked before
// the buffer is filled, so a huge value costs no memory. On failure m_reason keeps its former
// content; the source's buffer is overwritten.
ZResult RFBClient::readReason(const char* what) {
  uint8_t lengthBytes[4];
  ZResult result = readExactly(lengthBytes, 4);
  if (result.failed()) return result;
  uint32_t length = rfbGet32(lengthBytes);
  if (length > kMaxReasonLength) {
    zLog(kTag, this, 1, "%s too long (%u bytes).", what, length);
    return kZResultRFBInvalidData;
  }
  result = m_source->readIntoBuffer(length, true);
  if (result.failed()) return result;
  // The text has no terminator on the wire, so its length is given explicitly; a length of 0
  // yields an empty reason.
  m_reason.assign(reinterpret_cast<const char*>(m_source->buffer()), length);
  zLog(kTag, this, 2, "authentication error message = \"%s\".", m_reason.c_str());
  return kZResultOK;
}

ZResult RFBClient::securityMessage(std::vector<int32_t>& types, bool& ultra, bool& tls,
                                   bool& vencrypt) {
  ZLockGuard guard(&m_mutex);
  types.clear();
  ultra = tls = vencrypt = false;
  bool refused = false;
  // Before 3.7 the server decides on one type and sends it as a 32-bit word; from 3.7 on it sends
  // a count byte and a list of one-byte types.
  if (m_versionMajor == 3 && m_versionMinor < 7) {
    uint8_t word[4];
    ZResult result = readExactly(word, 4);
    if (result.failed()) return result;
    uint32_t type = rfbGet32(word);
    zLog(kTag, this, 3, "(INIT) old server version, security type %x.", type);
    if (type == 1 || type == 2) {
      types.push_back(static_cast<int32_t>(type));
    } else if (type == 0xFFFFFFFA) {
      // Reported under the same number that the newer list form uses, so the caller handles one
      // value for both forms.
      types.push_back(113);
      ultra = true;
    } else if (type == 0) {
      refused = true;
    } else {
      return kZResultFail;
    }
  } else {
    uint8_t count = 0;
    ZResult result = readExactly(&count, 1);
    if (result.failed()) return result;
    zLog(kTag, this, 3, "(INIT) number of security types %d.", count);
    if (count == 0) {
      refused = true;
    } else {
      result = m_source->readIntoBuffer(count, true);
      if (result.failed()) return result;
      for (int i = 0; i < count; ++i) {
        int32_t type = m_source->buffer()[i];
        zLog(kTag, this, 3, "(INIT) securityType[%d] = %d.", i, type);
        switch (type) {
          case 19:
            vencrypt = true;
            [[fallthrough]];
          case 1:
          case 2:
          case 30:
          case 31:
          case 32:
          case 34:
          case 113:
            types.push_back(type);
            break;
          // Types 18 and 17 set their flag without entering the list. An offer of these alone
          // succeeds with an empty types, so the caller has to look at the flags too.
          case 18:
            tls = true;
            break;
          case 17:
            ultra = true;
            break;
          default:
            break;
        }
      }
    }
  }
  if (!refused) return kZResultOK;
  // Both forms of refusal, a zero word and a zero count, meet here, since both are followed by a
  // reason in the same format.
  ZResult result = readReason("refusal reason");
  if (result.failed()) return result;
  if (m_reason == "Management application is open") return kZResultRFBManagementAppOpen;
  return kZResultRFBExtendedSecurityError;
}

ZResult RFBClient::performVncAuthentication(const ZString* password) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 2, "performing VNC authentication.");
  if (!password || !m_dest) return kZResultFail;
  uint8_t key[8] = {};
  // Passwords are cut to 8 bytes and shorter ones padded with zeros, so two that agree in their
  // first 8 bytes give the same key.
  putField(key, sizeof key, utf8(password));
  uint8_t challenge[16];
  ZResult result = readExactly(challenge, sizeof challenge);
  if (result.succeeded()) {
    ZDESKeySchedule schedule;
    desKeySchedule(schedule, key, kDESEncrypt);
    // The two halves of the challenge are encrypted separately, without chaining, and in place:
    // the same 16 bytes are then the reply.
    result = desCryptBlock(schedule, challenge, challenge);
    if (result.succeeded()) result = desCryptBlock(schedule, challenge + 8, challenge + 8);
    zeroMemory(&schedule, sizeof schedule);
  }
  zeroMemory(key, sizeof key);
  if (result.succeeded()) result = m_dest->write(challenge, sizeof challenge);
  return result;
}

ZResult RFBClient::performAppleAskAuthentication() {
  ZSmartPtr<ZString> user;
  ZSmartPtr<ZString> password;
  ZString::stringWithUTF8String(user, kAskUser);
  ZString::stringWithUTF8String(password, "");
  // Takes no lock here, as the called method does. The full key exchange runs, so this login also
  // leaves the AES cryptors set.
  return performAppleDHAuthentication(user, password);
}

ZResult RFBClient::performAppleDHAuthentication(const ZString* user, const ZString* password) {
  ZLockGuard guard(&m_mutex);
  if (!m_dest) return kZResultFail;
  // The message is a 2-byte generator, a 2-byte length n, then the prime and the server's public
  // value with n bytes each.
  uint8_t head[4];
  ZResult result = readExactly(head, sizeof head);
  if (result.failed()) return result;
  const uint16_t generator = rfbGet16(head);
  const size_t n = rfbGet16(head + 2);
  zLog(kTag, this, 3, "len %d.", static_cast<int>(n));
  // n bounds the reads into the fixed arrays below, so it is checked before them; the cap of 128
  // bytes allows primes up to 1024 bits.
  if (n == 0 || n > kMaxDHKeyLength) {
    zLog(kTag, this, 1, "unsupported Diffie-Hellman key length %d.", static_cast<int>(n));
    return kZResultRFBInvalidData;
  }
  uint8_t prime[kMaxDHKeyLength];
  uint8_t serverKey[kMaxDHKeyLength];
  result = readExactly(prime, n);
  if (result.succeeded()) result = readExactly(serverKey, n);
  if (result.failed()) return result;

  BNContext ctx;
  BigNum p, g, y, pMinus1, range, x, publicKey, secret;
  if (!ctx.ctx || !p.bn || !g.bn || !y.bn || !pMinus1.bn || !range.bn || !x.bn ||
      !publicKey.bn || !secret.bn)
    return kZResultFail;
  BN_bin2bn(prime, static_cast<int>(n), p.bn);
  BN_bin2bn(serverKey, static_cast<int>(n), y.bn);
  BN_set_word(g.bn, generator);
  BN_copy(pMinus1.bn, p.bn);
  BN_sub_word(pMinus1.bn, 1);
  // An odd prime above 3, and g and Y strictly between 1 and p - 1: anything
  // else lets the server pick the shared secret.
  if (!BN_is_odd(p.bn) || BN_cmp(p.bn, BN_value_one()) <= 0 || BN_num_bits(p.bn) < 3 ||
      generator < 2 || BN_cmp(g.bn, pMinus1.bn) >= 0 || BN_cmp(y.bn, BN_value_one()) <= 0 ||
      BN_cmp(y.bn, pMinus1.bn) >= 0) {
    zLog(kTag, this, 1, "Diffie-Hellman values out of range.");
    return kZResultRFBInvalidData;
  }

  // A fresh private exponent per login, uniform in [2, p - 2].
  uint8_t random[kMaxDHKeyLength + 8];
  // Eight bytes more than the prime has make the number far larger than the range it is reduced
  // to, which keeps the remainder's bias negligible, around 2 to the power of -64.
  result = ZRandom::systemRandomBytes(random, n + 8);
  if (result.failed()) return result;
  BN_bin2bn(random, static_cast<int>(n + 8), x.bn);
  zeroMemory(random, sizeof random);
  BN_copy(range.bn, p.bn);
  // The remainder modulo p - 3 runs from 0 to p - 4, and adding 2 moves it to 2 to p - 2. With p =
  // 23 that is 0 to 19, then 2 to 21. The checks above leave p at 5 or more, so the range is not
  // zero.
  BN_sub_word(range.bn, 3);
  if (!BN_mod(x.bn, x.bn, range.bn, ctx.ctx) || !BN_add_word(x.bn, 2)) return kZResultFail;
  // Makes BN_mod_exp() use its constant-time path, so timing tells less about the private
  // exponent. It has to be set before the two calls below.
  BN_set_flags(x.bn, BN_FLG_CONSTTIME);
  if (!BN_mod_exp(publicKey.bn, g.bn, x.bn, p.bn, ctx.ctx) ||
      !BN_mod_exp(secret.bn, y.bn, x.bn, p.bn, ctx.ctx))
    return kZResultFail;

  uint8_t shared[kMaxDHKeyLength];
  uint8_t clientKey[kMaxDHKeyLength];
  // Padded with leading zeros to n bytes. A secret whose top byte is zero would otherwise come out
  // shorter, and its digest would differ from one taken over the full n bytes.
  BN_bn2binpad(secret.bn, shared, static_cast<int>(n));
  BN_bn2binpad(publicKey.bn, clientKey, static_cast<int>(n));
  uint8_t key[ZMD5::kDigestLength];
  // The 16-byte digest serves directly as the 128-bit AES key.
  md5Digest(shared, n, key);
  zeroMemory(shared, sizeof shared);
  // Kept in members rather than locals because they are used beyond the login, through
  // ecbCryptor() and cbcCryptor().
  ZAESCryptorECB_Apple::create(m_ecbCryptor, key, 128);
  ZAESCryptorCBC_Apple::create(m_cbcCryptor, key, 128, nullptr);
  zeroMemory(key, sizeof key);

  uint8_t reply[128 + kMaxDHKeyLength] = {};
  // The reply holds 64 bytes of user name, 64 of password and then the client's public value. A
  // limit of 63 leaves a closing zero in each text field, as reply starts out zeroed.
  putField(reply, 63, utf8(user));
  putField(reply + 64, 63, utf8(password));
  result = m_ecbCryptor->encrypt(reply, 128, nullptr);
  // Added after the encryption, which covers the first 128 bytes: the server needs the public
  // value readable to derive the key for the rest.
  std::memcpy(reply + 128, clientKey, n);
  if (result.succeeded()) result = m_dest->write(reply, 128 + n);
  zeroMemory(reply, sizeof reply);
  return result;
}

ZResult RFBClient::performMSLogonIIAuthentication(const ZString* user, const ZString* password) {
  ZLockGuard guard(&m_mutex);
  if (!m_dest) return kZResultFail;
  uint8_t values[24];
  ZResult result = readExactly(values, sizeof values);
  if (result.failed()) return result;
  // The 24 bytes are three 64-bit numbers: the generator, the modulus and the server's public
  // value.
  const uint64_t g = rfbGet64(values);
  const uint64_t m = rfbGet64(values + 8);
  const uint64_t r = rfbGet64(values + 16);
  // powMod() divides by the modulus, so zero has to be turned away first.
  if (m == 0) {
    zLog(kTag, this, 1, "MS-Logon II modulus of zero.");
    return kZResultRFBInvalidData;
  }
  uint8_t random[8];
  result = ZRandom::systemRandomBytes(random, sizeof random);
  if (result.failed()) return result;
  const uint64_t x = rfbGet64(random) & 0x7FFFFFFF;
  zeroMemory(random, sizeof random);

  uint8_t publicValue[8];
  rfbPut64(publicValue, powMod(g, x, m));
  uint8_t key[8];
  // The server's public value raised to the client's exponent is the shared value; its 8
  // big-endian bytes form the DES key and, in encryptMSLogonField(), the first chaining value.
  rfbPut64(key, powMod(r, x, m));
  // Goes out ahead of the encrypted fields, as the server needs it to work out their key.
  result = m_dest->write(publicValue, sizeof publicValue);

  uint8_t userField[256] = {};
  uint8_t passwordField[64] = {};
  // The limit is the whole field here, so a name of 256 bytes or more leaves no closing zero,
  // unlike in the Apple login.
  putField(userField, sizeof userField, utf8(user));
  putField(passwordField, sizeof passwordField, utf8(password));
  // Each field starts its own chain from the key. Both are encrypted before either is written, so
  // a failed encryption sends neither.
  if (result.succeeded()) result = encryptMSLogonField(userField, sizeof userField, key);
  if (result.succeeded()) result = encryptMSLogonField(passwordField, sizeof passwordField, key);
  zeroMemory(key, sizeof key);
  if (result.succeeded()) result = m_dest->write(userField, sizeof userField);
  if (result.succeeded()) result = m_dest->write(passwordField, sizeof passwordField);
  zeroMemory(passwordField, sizeof passwordField);
  return result;
}

ZResult RFBClient::sendPlainCredentials(const ZString* user, const ZString* password) {
  ZLockGuard guard(&m_mutex);
  if (!m_dest) return kZResultFail;
  const char* u = utf8(user);
  const char* p = utf8(password);
  const size_t ul = std::strlen(u), pl = std::strlen(p);
  // The wire has 32 bits for each length; a longer text is refused before anything is written
  // rather than sent with a truncated length.
  if (ul > UINT32_MAX || pl > UINT32_MAX) return kZResultInvalidArguments;
  uint8_t lengths[8];
  // Both lengths come first, user before password, followed by the texts without terminators: a
  // 3-byte name and a 5-byte password are announced as 00 00 00 03 00 00 00 05.
  rfbPut32(lengths, static_cast<uint32_t>(ul));
  rfbPut32(lengths + 4, static_cast<uint32_t>(pl));
  ZResult result = m_dest->write(lengths, sizeof lengths);
  if (result.succeeded()) result = m_dest->write(u, ul);
  if (result.succeeded()) result = m_dest->write(p, pl);
  return result;
}

// Expects the word already converted from wire order, as rfbGet32() returns it.
ZResult RFBAuthResult::codeFromVNCCode(uint32_t word) {
  switch (word) {
    case 0:
      return kZResultOK;
    case 1:
      return kZResultRFBAuthFailed;
    case 2:
      return kZResultRFBTooManyConnections;
    case 0x1000000:
      return kZResultRFBRequestDeclined;
    case 0x170040:
      return kZResultRFBConnectingToItself;
    case 0xFFFFFFFF:
      return kZResultRFBAuthRefused;
    default:
      zLog("RFBAuthResult", nullptr, 1, "codeFromVNCCode fail");
      return kZResultRFBAuthFailed;
  }
}

ZResult RFBClient::securityResultMessage(ZResult& code) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "receiving SecurityResult message.");
  uint8_t word[4];
  ZResult result = readExactly(word, sizeof word);
  if (result.failed()) return result;
  const uint32_t value = rfbGet32(word);
  zLog(kTag, this, 3, "SecurityResult = %8.8X.", value);
  // Cleared first, so reason() does not report the text of an earlier refusal after a word that
  // brings none.
  m_reason.clear();
  // Other failure words, such as 2, are taken without a text, leaving the reason empty.
  if (value == 1 && m_reasonInResult) {
    result = readReason("failure reason");
    if (result.failed()) return result;
    zLog(kTag, this, 2, "error message = \"%s\".", m_reason.c_str());
  }
  code = RFBAuthResult::codeFromVNCCode(value);
  return kZResultOK;
}

// info must hold 76 bytes: the version at offset 2, the allowed commands at 4 and a 64-byte name
// at 12.
ZResult RFBClient::readSessionInfo(const uint8_t* info, const char* prefix,
                                   uint32_t& allowedCommands, std::string& user) {
  const uint16_t version = rfbGet16(info + 2);
  allowedCommands = rfbGet32(info + 4);
  const char* name = reinterpret_cast<const char*>(info + 12);
  // A name that fills its field has no closing zero, so the search stops at 64 bytes.
  user.assign(name, strnlen(name, 64));
  zLog(kTag, this, 3, "(%s) SessionInfo: version %d.", prefix, version);
  zLog(kTag, this, 3, "(%s) SessionInfo: allowedCommands %d.", prefix,
       static_cast<int>(allowedCommands));
  zLog(kTag, this, 3, "(%s) SessionInfo: nameOfUserOnConsole: %s.", prefix, user.c_str());
  return kZResultOK;
}

ZResult RFBClient::serverInitMessage(bool& sessionSelectNeeded, std::string& consoleUser,
                                     bool& consoleOnlyByRequest) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "(INIT) receiving ServerInit message");
  sessionSelectNeeded = false;
  uint32_t nameLength = 0;
  ZResult result = readServerInitHead(nameLength);
  if (result.failed()) return result;
  // One extra byte for the terminator set below. readServerInitHead() has already capped
  // nameLength, so the sum cannot overflow.
  result = m_source->growBuffer(nameLength + 1);
  if (result.succeeded()) result = m_source->readIntoBuffer(nameLength, false);
  if (result.failed()) return result;
  uint8_t* name = m_source->buffer();
  name[nameLength] = 0;

  // A leading zero byte marks the Apple block, since an ordinary name does not start with one. The
  // length is tested first because an empty name also has zero there, from the terminator. For
  // ordinary names consoleUser and consoleOnlyByRequest stay as the caller set them.
  if (nameLength == 0 || name[0] != 0) {
    zLog(kTag, this, 3, "(INIT) server name \"%s\"", reinterpret_cast<char*>(name));
    return kZResultOK;
  }
  bool select = false;
  result = takeAppleInitBlock(guard, name, nameLength, select);
  if (result.failed() || !select) return result;
  sessionSelectNeeded = true;
  uint8_t info[76];
  result = readExactly(info, sizeof info);
  if (result.failed()) return result;
  uint32_t allowed = 0;
  ignoreResult(readSessionInfo(info, "INIT", allowed, consoleUser),
               "malformed session info leaves the defaults, logged by the reader");
  // At least one of the two low bits must be set. A value of 1 makes consoleOnlyByRequest true, 2
  // or 3 makes it false, and 0 ends the handshake.
  if (!(allowed & 3)) {
    zLog(kTag, this, 1, "(INIT) session allows no command.");
    return kZResultRFBInvalidData;
  }
  consoleOnlyByRequest = !(allowed & 2);
  return kZResultOK;
}

ZResult RFBClient::readServerInitHead(uint32_t& nameLength) {
  // Width and height take 2 bytes each, the pixel format 16 and the name length 4. The name itself
  // is left in the stream for serverInitMessage().
  uint8_t head[24];
  ZResult result = readExactly(head, sizeof head);
  if (result.failed()) return result;
  const uint16_t w = rfbGet16(head);
  const uint16_t h = rfbGet16(head + 2);
  zLog(kTag, this, 3, "(INIT) server FB size %d:%d", w, h);
  if (w == 0 || h == 0) {
    zLog(kTag, this, 1, "bad initial size %d:%d", w, h);
    return kZResultRFBInvalidData;
  }
  m_width = w;
  m_height = h;
  m_pixelFormat = RFBPixelFormat::read(head + 4);
  const RFBPixelFormat& f = m_pixelFormat;
  zLog(kTag, this, 3, "(INIT) server pixel format %d bpp, depth %d, bigEndian %d, trueColour %d",
       f.bitsPerPixel, f.depth, f.bigEndian, f.trueColour);
  if (f.trueColour)
    zLog(kTag, this, 3,
         "(INIT) server pixel format colors redMax %4.4X greenMax %4.4X blueMax %4.4X redShift "
         "%2.2X greenShift %2.2X blueShift %2.2X",
         f.redMax, f.greenMax, f.blueMax, f.redShift, f.greenShift, f.blueShift);

  nameLength = rfbGet32(head + 20);
  zLog(kTag, this, 3, "(INIT) server name length %ld", static_cast<long>(nameLength));
  if (nameLength > kMaxNameLength) {
    zLog(kTag, this, 1, "(INIT) server name too long.");
    return kZResultRFBInvalidData;
  }
  return kZResultOK;
}

ZResult RFBClient::takeAppleInitBlock(ZLockGuard& guard, const uint8_t* name, uint32_t nameLength,
                                      bool& select) {
  // The Apple form: flags and the command bitmap before the name.
  if (nameLength < 22) {
    zLog(kTag, this, 1, "(INIT) Apple server block too short (%u bytes).", nameLength);
    return kZResultRFBInvalidData;
  }
  const uint32_t flags = rfbGet32(name + 2);
  // Flags of 5, for example, mean observe and session select, without control.
  const bool observe = flags & 1, control = flags & 2;
  select = flags & 4;
  zLog(kTag, this, 3,
       "(INIT) server flags %8.8X : observe %d, mayControl %d, sessionSelectNeeded %d.", flags,
       observe, control, select);
  for (uint32_t n = 0; n < 128; ++n) {
    // Reads the message directly, in the bit order of serverSupportsCommand(), as m_commands has
    // not been filled yet.
    if (name[6 + n / 8] >> (7 - n % 8) & 1)
      zLog(kTag, this, 3, "(INIT) server supports command: %s (%d).", rfbClientMessageName(n),
           static_cast<int>(n));
  }
  if (m_settings) {
    m_observeOnly = observe;
    m_mayControl = control;
    std::memcpy(m_commands, name + 6, sizeof m_commands);
    // Looked up before writeSettings(): serverSupportsCommand() takes the client's mutex, and
    // calling it from the callback would take that inside the settings mutex. It also has to
    // follow the copy into m_commands.
    const bool displayType = serverSupportsCommand(20);
    const bool server10_4 =
        !serverSupportsCommand(11) && !serverSupportsCommand(12) && !serverSupportsCommand(13);
    writeSettings(guard, [&](MRFBClientSettings* settings) {
      // Both settings are switched on here and not switched off, so a server without the feature
      // leaves the stored value alone.
      if (displayType) settings->setAppleDisplayTypeSupported(true);
      if (server10_4) settings->setAppleServer10_4(true);
    });
  }
  zLog(kTag, this, 3, "(INIT) server name \"%s\"", reinterpret_cast<const char*>(name + 22));
  return kZResultOK;
}

ZResult RFBClient::processSessionSelectAckMessage(uint8_t& status) {
  ZLockGuard guard(&m_mutex);
  uint8_t lengthBytes[2];
  ZResult result = readExactly(lengthBytes, sizeof lengthBytes);
  if (result.failed()) return result;
  const uint16_t length = rfbGet16(lengthBytes);
  zLog(kTag, this, 3, "(SS) payload len %d.", length);
  // A longer message is logged and still read in full, so the stream stays at the start of the
  // next message; the bytes beyond 80 are not looked at.
  if (length != 80) zLog(kTag, this, 1, "warning! message size mismatch.");
  // Fewer than 80 bytes leave fields unsent: nothing sound to read.
  if (length < 80) return kZResultRFBInvalidData;
  result = m_source->readIntoBuffer(length, true);
  if (result.failed()) return result;
  const uint8_t* p = m_source->buffer();
  zLog(kTag, this, 3, "(SS) isSilent %d.", rfbGet16(p));
  // The payload is a 2-byte field, the 2-byte-wide slot that starts with status, and the 76 bytes
  // of session info: 4 + 76 = 80.
  status = p[2];
  zLog(kTag, this, 3, "(SS) status %d.", status);
  // Read for the log alone; the status byte is what the caller gets.
  uint32_t allowed = 0;
  std::string user;
  ignoreResult(readSessionInfo(p + 4, "SS", allowed, user),
               "malformed session info leaves the defaults, logged by the reader");
  return kZResultOK;
}
