/*
 * Runs the client side of an NTLM logon behind an SSPI function table, then seals and checks the
 * session's messages. The first InitializeSecurityContextA call creates an NtlmContext and writes
 * the NEGOTIATE; the second reads the CHALLENGE, derives the keys and writes the AUTHENTICATE. The
 * context carries the raw messages, keys and RC4 streams from step to step, and its state field
 * refuses steps out of order. EncryptMessage and DecryptMessage work only after the AUTHENTICATE
 * is written, and must follow the wire order because the streams advance with use. Process-wide
 * default settings sit behind a mutex and are copied into a context at its creation.
 */
#include "rdp/compat/CompatNtlm.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "rdp/compat/CompatRegistry.h"
#include "rdp/compat/CompatSspiPackages.h"
#include "rdp/compat/CompatString.h"
#include "rdp/core/rdpCrypto.h"

namespace {

constexpr const char* kTag = "NTLM";
constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kMessageNegotiate = 1;
constexpr uint32_t kMessageChallenge = 2;
constexpr uint32_t kMessageAuthenticate = 3;
// The fixed part of a CHALLENGE before its optional VERSION.
constexpr size_t kChallengeFixedSize = 48;
// Counts the 8-byte VERSION at offset 32; writeNegotiate subtracts those 8 bytes when the flag is
// off, giving 32.
constexpr size_t kNegotiateSize = 40;
constexpr uint32_t kAlwaysFlags = NTLMSSP_NEGOTIATE_KEY_EXCH | NTLMSSP_NEGOTIATE_128 |
                                  NTLMSSP_NEGOTIATE_EXTENDED_SESSION_SECURITY |
                                  NTLMSSP_NEGOTIATE_ALWAYS_SIGN | NTLMSSP_NEGOTIATE_NTLM |
                                  NTLMSSP_NEGOTIATE_SIGN | NTLMSSP_REQUEST_TARGET |
                                  NTLMSSP_NEGOTIATE_UNICODE;
// The AUTHENTICATE's fixed flags: 128, extended session security, always
// sign, NTLM, sign, request target, Unicode.
constexpr uint32_t kAuthenticateFlags = 0x20088215;
// Windows 7 SP1 as the VERSION record reports it, NTLM revision 15.
constexpr uint8_t kVersion[8] = {6, 1, 0xB1, 0x1D, 0, 0, 0, 0x0F};
// Reported to callers as the largest token. The writers check against the caller's real buffer
// size instead, so this value does not bound them.
constexpr uint32_t kMaxToken = 2010;

// These strings are hashed together with their terminating NUL, and both ends must hash the same
// bytes, so changing a single character yields keys the peer does not share.
const char kClientSigningMagic[] = "session key to client-to-server signing key magic constant";
const char kServerSigningMagic[] = "session key to server-to-client signing key magic constant";
const char kClientSealingMagic[] = "session key to client-to-server sealing key magic constant";
const char kServerSealingMagic[] = "session key to server-to-client sealing key magic constant";

// Names the step expected next. Initial turns into Negotiate within the first call, and a
// successful write moves on to Challenge. Authenticate lasts from a good CHALLENGE until the
// AUTHENTICATE is written; if that write fails, later calls cannot resume and the context has to
// be deleted.
enum class NtlmState { Initial, Negotiate, Challenge, Authenticate, Final };

// State of one logon and the session after it. InitializeSecurityContextA hands the object over to
// the caller's handle, and DeleteSecurityContext destroys it.
struct NtlmContext {
  NtlmSettings settings;
  bool confidentiality = false;
  NtlmState state = NtlmState::Initial;
  uint32_t sendSequence = 0;
  uint32_t receiveSequence = 0;
  SEC_WINNT_AUTH_IDENTITY identity{};
  std::u16string workstation;
  std::u16string servicePrincipalName;
  std::vector<uint8_t> channelBindings;
  uint8_t channelBindingsHash[16] = {};
  uint32_t negotiateFlags = 0;

  // The NEGOTIATE and CHALLENGE are kept byte for byte because the message integrity check covers
  // them exactly as they crossed the wire.
  std::vector<uint8_t> negotiateMessage;
  std::vector<uint8_t> challengeMessage;
  std::vector<uint8_t> challengeTargetInfo;
  std::vector<uint8_t> authenticateTargetInfo;
  std::vector<uint8_t> lmResponse;
  std::vector<uint8_t> ntResponse;
  // Zero means the server sent no usable time; readChallenge then fills timestamp from the fixed
  // value or the local clock.
  uint64_t challengeTimestamp = 0;
  uint64_t timestamp = 0;

  uint8_t serverChallenge[8] = {};
  uint8_t clientChallenge[8] = {};
  // The keys derive in order: session base key, key exchange key, exported session key, then the
  // four signing and sealing keys. Changing an early one without redoing the rest leaves the two
  // ends with different keys.
  uint8_t sessionBaseKey[16] = {};
  uint8_t keyExchangeKey[16] = {};
  uint8_t randomSessionKey[16] = {};
  uint8_t exportedSessionKey[16] = {};
  uint8_t encryptedRandomSessionKey[16] = {};
  uint8_t clientSigningKey[16] = {};
  uint8_t clientSealingKey[16] = {};
  uint8_t serverSigningKey[16] = {};
  uint8_t serverSealingKey[16] = {};
  uint8_t messageIntegrityCheck[16] = {};
  // One stream per direction, kept for the life of the session. Rebuilding a stream between
  // messages would restart its keystream and lose step with the peer.
  std::unique_ptr<crypto_rc4> sendRc4;
  std::unique_ptr<crypto_rc4> receiveRc4;

  // Set through NtlmTestPeer to replace the random client challenge, the random session key and
  // the clock fallback, so that a handshake gives repeatable bytes.
  bool fixedChance = false;
  uint8_t fixedClientChallenge[8] = {};
  uint8_t fixedRandomSessionKey[16] = {};
  uint64_t fixedTimestamp = 0;

  // Uses OPENSSL_cleanse because the compiler may drop a plain memset on memory that is about to
  // be freed.
  ~NtlmContext() {
    freeIdentity(&identity);
    OPENSSL_cleanse(sessionBaseKey, sizeof sessionBaseKey);
    OPENSSL_cleanse(keyExchangeKey, sizeof keyExchangeKey);
    OPENSSL_cleanse(randomSessionKey, sizeof randomSessionKey);
    OPENSSL_cleanse(exportedSessionKey, sizeof exportedSessionKey);
    OPENSSL_cleanse(clientSigningKey, sizeof clientSigningKey);
    OPENSSL_cleanse(clientSealingKey, sizeof clientSealingKey);
    OPENSSL_cleanse(serverSigningKey, sizeof serverSigningKey);
    OPENSSL_cleanse(serverSealingKey, sizeof serverSealingKey);
    OPENSSL_cleanse(fixedRandomSessionKey, sizeof fixedRandomSessionKey);
  }
};

// Created on first use and never destroyed, so the lock remains valid even for code that runs
// during static destruction. The same holds for sharedSettings below, which must be touched only
// with this mutex held.
std::mutex& settingsMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

NtlmSettings& sharedSettings() {
  static NtlmSettings* const settings = new NtlmSettings;
  return *settings;
}

// Writes byte by byte, so the result is little-endian on any host and needs no alignment: 0x1234
// becomes 34 12.
void putU16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

void putU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// The getters do no bounds check; callers must first prove that the 2, 4 or 8 bytes lie inside the
// message.
uint16_t getU16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

uint32_t getU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t getU64(const uint8_t* at) { return uint64_t(getU32(at)) | uint64_t(getU32(at + 4)) << 32; }

// Exposes the units in host byte order without copying. The byte length is size() * 2, and the
// pointer lasts only as long as the string is alive and unmodified.
const uint8_t* unitBytes(const std::u16string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::u16string unitsOf(const char16_t* units, uint32_t count) {
  return units ? std::u16string(units, count) : std::u16string();
}

bool hmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
             uint8_t out[16]) {
  return crypto_hmac_digest(CryptoDigestKind::MD5, key, keyLength, data, length, out);
}

// Falls back to a fixed name when the lookup fails, the name does not convert, or it comes out
// empty, so the result is never empty.
std::u16string hostWorkstationName() {
  char host[256] = {};
  uint32_t size = sizeof host;
  std::u16string name;
  if (!getComputerName(host, &size) || !sspiUtf8ToUtf16(host, name) || name.empty())
    return u"WORKSTATION";
  return name;
}

// A DWORD value of the key: non-zero is on; absent keeps the setting.
void readSwitch(HKEY key, const char* name, bool& setting) {
  uint32_t type = 0, value = 0, size = sizeof value;
  // A value of another registry type is treated like a missing one and leaves the setting as it
  // was.
  if (regQueryValue(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD)
    setting = value != 0;
}

// The package's registry keys over the given settings.
NtlmSettings settingsWithRegistry(NtlmSettings settings) {
  // Starts from the caller's copy and overrides only what the registry holds, so a missing key or
  // value leaves the default in force.
  HKEY key = nullptr;
  if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\RDPCompat\\NTLM", 0, 0, &key) == ERROR_SUCCESS) {
    readSwitch(key, "NTLMv2", settings.ntlmV2);
    readSwitch(key, "UseMIC", settings.useMic);
    readSwitch(key, "SendVersionInfo", settings.sendVersionInfo);
    readSwitch(key, "SendSingleHostData", settings.sendSingleHostData);
    readSwitch(key, "SendWorkstationName", settings.sendWorkstationName);
    char name[256] = {};
    uint32_t type = 0, size = sizeof name;
    if (regQueryValue(key, "WorkstationName", nullptr, &type, reinterpret_cast<uint8_t*>(name),
                      &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      std::u16string units;
      // An empty or unconvertible name is ignored; the context then uses the default name or,
      // failing that, the host's.
      if (sspiUtf8ToUtf16(name, units) && !units.empty()) settings.workstationName = units;
    }
    regCloseKey(key);
  }
  if (regOpenKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\LSA", 0, 0, &key) ==
      ERROR_SUCCESS) {
    readSwitch(key, "SuppressExtendedProtection", settings.suppressExtendedProtection);
    regCloseKey(key);
  }
  return settings;
}

// Now as a Windows file time (100 ns units since 1601).
uint64_t windowsFileTimeNow() {
  // The added constant is the distance from 1601 to 1970, 11644473600 seconds, in 100 ns units.
  // Since time() counts whole seconds, so does the result.
  return uint64_t(time(nullptr)) * 10000000ull + 116444736000000000ull;
}

// Returns null when the handle has no record. InitializeSecurityContextA takes that as a first
// call; the other entry points treat it as an error.
NtlmContext* contextOf(CtxtHandle* handle) {
  return static_cast<NtlmContext*>(sspiHandleRecord(handle));
}

// Appends a 2-byte id, a 2-byte length and the value, so an 8-byte timestamp takes 12 bytes. The
// length must be at most 0xFFFF, as the cast would cut it, and value must not point into out,
// since resize may move that storage.
void appendAvPair(std::vector<uint8_t>& out, uint16_t id, const uint8_t* value, size_t length) {
  const size_t at = out.size();
  out.resize(at + 4 + length);
  putU16(&out[at], id);
  putU16(&out[at + 2], uint16_t(length));
  // The terminator has a null value and no bytes, so the copy is skipped; indexing at + 4 would
  // then be past the end.
  if (length) std::memcpy(&out[at + 4], value, length);
}

// MD5 over the caller's channel-bindings record: the five 32-bit fields
// that describe it, then its application data, every offset checked.
bool hashChannelBindings(const std::vector<uint8_t>& bindings, uint8_t hash[16]) {
  std::memset(hash, 0, 16);
  // No bindings is a valid case: the hash stays all zero and the caller still sends it as a pair.
  if (bindings.empty()) return true;
  // The record opens with eight 32-bit fields, 32 bytes in all, which must be present before the
  // reads at 24 and 28.
  if (bindings.size() < 32) return false;
  const uint8_t* b = bindings.data();
  const uint32_t applicationLength = getU32(b + 24);
  const uint32_t applicationOffset = getU32(b + 28);
  // Adds in 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would come out as 0x10 and
  // pass the check.
  if (uint64_t(applicationOffset) + applicationLength > bindings.size()) return false;
  CryptoDigest md5(CryptoDigestKind::MD5);
  // The fields at offsets 8 and 20, which say where the two addresses lie, are left out of the
  // hash. The pieces must be fed in this order for the server to reach the same value.
  md5.update(b + 0, 8);    // initiator address type and length
  md5.update(b + 12, 8);   // acceptor address type and length
  md5.update(b + 24, 4);   // application data length
  md5.update(b + applicationOffset, applicationLength);
  return md5.final(hash);
}

// The AUTHENTICATE's target information: the server's names and time, the
// MIC flag, single-host data, the channel bindings and the target name.
bool buildAuthenticateTargetInfo(NtlmContext& c, const std::vector<NtlmAvPair>& serverPairs) {
  std::vector<uint8_t> info;
  // Walks a fixed id list rather than the server's pairs, so the output order does not depend on
  // the server. The first pair of an id wins, duplicates are dropped, and ids outside the list are
  // not echoed.
  for (uint16_t id : {MsvAvNbDomainName, MsvAvNbComputerName, MsvAvDnsDomainName,
                      MsvAvDnsComputerName, MsvAvDnsTreeName, MsvAvTimestamp}) {
    for (const NtlmAvPair& pair : serverPairs) {
      if (pair.id == id) {
        appendAvPair(info, id, pair.value.data(), pair.value.size());
        break;
      }
    }
  }
  // Reads useMic as it stands now, so readChallenge must settle that setting before it calls here.
  // This flag tells the server that the AUTHENTICATE carries an integrity check.
  if (c.settings.useMic) {
    uint8_t flags[4];
    putU32(flags, 0x00000002);
    appendAvPair(info, MsvAvFlags, flags, 4);
  }
  if (c.settings.sendSingleHostData) {
    // The record begins with its own size, 48: a 16-byte head followed by 32 bytes of constant
    // fill.
    uint8_t single[48] = {};
    putU32(single, 48);
    putU32(single + 8, 1);
    putU32(single + 12, 0x2000);
    std::memset(single + 16, 0xAA, 32);
    appendAvPair(info, MsvAvRestrictions, single, sizeof single);
  }
  if (!c.settings.suppressExtendedProtection) {
    if (!hashChannelBindings(c.channelBindings, c.channelBindingsHash)) {
      zLog(kTag, nullptr, 1, "channel bindings record is malformed");
      return false;
    }
    appendAvPair(info, MsvChannelBindings, c.channelBindingsHash, 16);
    const size_t spnBytes = c.servicePrincipalName.size() * 2;
    // A pair's length field is 16 bits wide, so a name of more than 32767 UTF-16 units is refused
    // instead of being cut.
    if (spnBytes > 0xFFFF) return false;
    if (spnBytes) appendAvPair(info, MsvAvTargetName, unitBytes(c.servicePrincipalName), spnBytes);
  }
  // The empty terminator has to come last; a reader such as ntlmReadAvPairs stops there and
  // rejects a list without it.
  appendAvPair(info, MsvAvEOL, nullptr, 0);
  c.authenticateTargetInfo = std::move(info);
  return true;
}

// Gets the NT hash in one of two ways. When PasswordLength equals kSspiPasswordHashMarker it is
// not a length: Password then holds the hash as hex digits, counted by identityPasswordUnits.
// Otherwise the password itself is hashed. The NT hash is wiped on success and failure alike.
bool computeV2Hash(const NtlmContext& c, uint8_t hash[16]) {
  uint8_t ntHash[16];
  const SEC_WINNT_AUTH_IDENTITY& id = c.identity;
  bool ok = id.PasswordLength == kSspiPasswordHashMarker
                ? ntlmNtHashFromHex(id.Password, identityPasswordUnits(&id), ntHash)
                : ntlmNtHash(id.Password, id.PasswordLength, ntHash);
  ok = ok && ntlmV2Hash(ntHash, unitsOf(id.User, id.UserLength),
                        unitsOf(id.Domain, id.DomainLength), hash);
  OPENSSL_cleanse(ntHash, sizeof ntHash);
  return ok;
}

// Picks the flags to offer, writes the message and keeps a copy for the integrity check. The state
// advances only after the write, so a caller whose buffer was too small can call again with a
// larger one.
SECURITY_STATUS writeNegotiate(NtlmContext& c, SecBuffer& token) {
  uint32_t flags = kAlwaysFlags;
  if (c.settings.ntlmV2) {
    // With NTLMv2 on, VERSION is always offered here, so sendVersionInfo changes the size only
    // when NTLMv2 is off.
    flags |= NTLMSSP_NEGOTIATE_56 | NTLMSSP_NEGOTIATE_VERSION | NTLMSSP_NEGOTIATE_LM_KEY |
             NTLMSSP_NEGOTIATE_OEM;
  }
  if (c.confidentiality) flags |= NTLMSSP_NEGOTIATE_SEAL;
  if (c.settings.sendVersionInfo) flags |= NTLMSSP_NEGOTIATE_VERSION;
  const size_t size = (flags & NTLMSSP_NEGOTIATE_VERSION) ? kNegotiateSize : kNegotiateSize - 8;
  if (token.cbBuffer < size || !token.pvBuffer) return SEC_E_BUFFER_TOO_SMALL;
  // Bytes 16 to 31 stay zero: the fields records for domain and workstation, both sent empty.
  std::vector<uint8_t> message(size, 0);
  std::memcpy(message.data(), kSignature, 8);
  putU32(&message[8], kMessageNegotiate);
  putU32(&message[12], flags);
  if (flags & NTLMSSP_NEGOTIATE_VERSION) std::memcpy(&message[32], kVersion, 8);
  std::memcpy(token.pvBuffer, message.data(), size);
  token.cbBuffer = uint32_t(size);
  c.negotiateFlags = flags;
  c.negotiateMessage = std::move(message);
  c.state = NtlmState::Challenge;
  return SEC_I_CONTINUE_NEEDED;
}

// A fields record (length, maximum length, offset) whose bytes must lie in
// the message.
bool readField(const uint8_t* message, size_t size, size_t at, std::vector<uint8_t>& out) {
  // The caller must ensure that the 8 bytes at `at` exist; the offsets used, 12 and 40, both end
  // within the 48-byte fixed part.
  const uint16_t length = getU16(message + at);
  const uint32_t offset = getU32(message + at + 4);
  // The 64-bit sum cannot wrap. An empty field passes with an offset up to the message size but
  // fails beyond it: in 56 bytes, offset 56 with length 0 is accepted and 57 is not.
  if (uint64_t(offset) + length > size) return false;
  out.assign(message + offset, message + offset + length);
  return true;
}

// Checks the message's layout before storing any of it, then derives the responses, session keys
// and RC4 streams. The context reaches Authenticate only if all of that succeeds.
SECURITY_STATUS readChallenge(NtlmContext& c, const uint8_t* message, size_t size) {
  // The size test comes first, so the signature compare and the reads at fixed offsets up to byte
  // 47 stay inside the message.
  if (size < kChallengeFixedSize || std::memcmp(message, kSignature, 8) != 0) {
    zLog(kTag, nullptr, 1, "Unexpected NTLM signature");
    return SEC_E_INVALID_TOKEN;
  }
  const uint32_t type = getU32(message + 8);
  if (type != kMessageChallenge) {
    zLog(kTag, nullptr, 1, "Unexpected NTLM message type: %u, expected: %u", type,
         kMessageChallenge);
    return SEC_E_INVALID_TOKEN;
  }
  const uint32_t flags = getU32(message + 20);
  if ((flags & NTLMSSP_NEGOTIATE_VERSION) && size < kChallengeFixedSize + 8) {
    zLog(kTag, nullptr, 1, "CHALLENGE of %zu bytes cut short", size);
    return SEC_E_INVALID_TOKEN;
  }
  std::vector<uint8_t> targetName, targetInfo;
  if (!readField(message, size, 12, targetName) || !readField(message, size, 40, targetInfo)) {
    zLog(kTag, nullptr, 1, "CHALLENGE field lies outside its %zu bytes", size);
    return SEC_E_INVALID_TOKEN;
  }
  std::vector<NtlmAvPair> pairs;
  // Empty information is skipped because ntlmReadAvPairs fails on input without a terminator; the
  // check below decides whether empty is acceptable.
  if (!targetInfo.empty() && !ntlmReadAvPairs(targetInfo.data(), targetInfo.size(), pairs)) {
    zLog(kTag, nullptr, 1, "CHALLENGE target information is malformed");
    return SEC_E_INVALID_TOKEN;
  }
  if (c.settings.ntlmV2 && targetInfo.empty()) {
    zLog(kTag, nullptr, 1, "CHALLENGE has no target information for NTLMv2");
    return SEC_E_INVALID_TOKEN;
  }

  // The server's flags replace those offered. From here on they decide whether keys are exchanged,
  // how long the sealing keys are and whether checksums are encrypted.
  c.negotiateFlags = flags;
  std::memcpy(c.serverChallenge, message + 24, 8);
  c.challengeTargetInfo = targetInfo;
  c.challengeMessage.assign(message, message + size);
  c.challengeTimestamp = 0;
  for (const NtlmAvPair& pair : pairs) {
    if (pair.id == MsvAvTimestamp && pair.value.size() == 8) {
      c.challengeTimestamp = getU64(pair.value.data());
      // A server timestamp forces the integrity check under NTLMv2, even if settings had turned it
      // off. This must precede buildAuthenticateTargetInfo, which writes the matching flag pair.
      if (c.settings.ntlmV2) c.settings.useMic = true;
    }
  }
  if (c.fixedChance) {
    std::memcpy(c.clientChallenge, c.fixedClientChallenge, 8);
    std::memcpy(c.randomSessionKey, c.fixedRandomSessionKey, 16);
  } else if (!crypto_nonce(c.clientChallenge, 8) || !crypto_nonce(c.randomSessionKey, 16)) {
    return SEC_E_INTERNAL_ERROR;
  }
  if (c.settings.ntlmV2 && !buildAuthenticateTargetInfo(c, pairs)) return SEC_E_INVALID_TOKEN;
  // NTLMv2 answers with the rebuilt list; otherwise the server's own bytes are covered unchanged.
  // The response functions below are the same in both cases.
  const std::vector<uint8_t>& responseInfo =
      c.settings.ntlmV2 ? c.authenticateTargetInfo : c.challengeTargetInfo;
  // The server's time wins when present, so the proof does not depend on the two clocks agreeing.
  c.timestamp = c.challengeTimestamp ? c.challengeTimestamp
                : c.fixedChance      ? c.fixedTimestamp
                                     : windowsFileTimeNow();

  uint8_t v2Hash[16];
  // ntlmLmV2Response writes exactly 24 bytes through a raw pointer, so the vector must have that
  // size beforehand.
  c.lmResponse.assign(24, 0);
  bool ok = computeV2Hash(c, v2Hash) &&
            ntlmLmV2Response(v2Hash, c.serverChallenge, c.clientChallenge, c.lmResponse.data()) &&
            ntlmNtV2Response(v2Hash, c.serverChallenge, c.clientChallenge, c.timestamp,
                             responseInfo, c.ntResponse, c.sessionBaseKey);
  OPENSSL_cleanse(v2Hash, sizeof v2Hash);
  if (!ok) return SEC_E_INTERNAL_ERROR;

  std::memcpy(c.keyExchangeKey, c.sessionBaseKey, 16);
  // With key exchange, the random key becomes the session key and travels RC4-encrypted under the
  // key exchange key, which the server can derive for itself. Without it, both ends use the key
  // exchange key directly and nothing is sent.
  if (flags & NTLMSSP_NEGOTIATE_KEY_EXCH) {
    std::memcpy(c.exportedSessionKey, c.randomSessionKey, 16);
    crypto_rc4 rc4(c.keyExchangeKey, 16);
    if (!rc4.update(16, c.randomSessionKey, c.encryptedRandomSessionKey))
      return SEC_E_INTERNAL_ERROR;
  } else {
    std::memcpy(c.exportedSessionKey, c.keyExchangeKey, 16);
  }
  if (!ntlmSigningKey(c.exportedSessionKey, true, c.clientSigningKey) ||
      !ntlmSigningKey(c.exportedSessionKey, false, c.serverSigningKey) ||
      !ntlmSealingKey(c.exportedSessionKey, true, c.clientSealingKey) ||
      !ntlmSealingKey(c.exportedSessionKey, false, c.serverSealingKey))
    return SEC_E_INTERNAL_ERROR;
  // Without 128-bit keys the sealing key is cut to 56 or 40 bits.
  const size_t sealLength = (flags & NTLMSSP_NEGOTIATE_128) ? 16
                            : (flags & NTLMSSP_NEGOTIATE_56) ? 7
                                                             : 5;
  // The client key drives what is sent and the server key what is received; swapping them would
  // break both directions.
  c.sendRc4 = std::make_unique<crypto_rc4>(c.clientSealingKey, sealLength);
  c.receiveRc4 = std::make_unique<crypto_rc4>(c.serverSealingKey, sealLength);
  if (!c.sendRc4->isValid() || !c.receiveRc4->isValid()) return SEC_E_INTERNAL_ERROR;
  c.state = NtlmState::Authenticate;
  return SEC_E_OK;
}

// Assembles flags, header, payload and, if wanted, the integrity check in a local buffer. The
// caller's token is written only after each step has succeeded, and its cbBuffer then becomes the
// real length.
SECURITY_STATUS writeAuthenticate(NtlmContext& c, SecBuffer& token) {
  uint32_t flags = 0;
  if (c.settings.ntlmV2) {
    flags |= NTLMSSP_NEGOTIATE_56;
    if (c.settings.sendVersionInfo) flags |= NTLMSSP_NEGOTIATE_VERSION;
  }
  if (c.settings.useMic) flags |= NTLMSSP_NEGOTIATE_TARGET_INFO;
  if (c.settings.sendWorkstationName) flags |= NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED;
  if (c.confidentiality) flags |= NTLMSSP_NEGOTIATE_SEAL;
  // Claimed only if the server's CHALLENGE kept it. The flag also decides whether the encrypted
  // key is included, matching the choice readChallenge made.
  if (c.negotiateFlags & NTLMSSP_NEGOTIATE_KEY_EXCH) flags |= NTLMSSP_NEGOTIATE_KEY_EXCH;
  flags |= kAuthenticateFlags;
  if (c.identity.DomainLength > 0) flags |= NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED;

  struct Item {
    const uint8_t* bytes;
    size_t length;
  };
  const std::u16string domain = unitsOf(c.identity.Domain, c.identity.DomainLength);
  const std::u16string user = unitsOf(c.identity.User, c.identity.UserLength);
  const bool withWorkstation = flags & NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED;
  const bool withKey = flags & NTLMSSP_NEGOTIATE_KEY_EXCH;
  // In the order of the fields records.
  const Item lm{c.lmResponse.data(), c.lmResponse.size()};
  const Item nt{c.ntResponse.data(), c.ntResponse.size()};
  const Item dom{unitBytes(domain), domain.size() * 2};
  const Item usr{unitBytes(user), user.size() * 2};
  const Item ws{withWorkstation ? unitBytes(c.workstation) : nullptr,
                withWorkstation ? c.workstation.size() * 2 : 0};
  const Item key{withKey ? c.encryptedRandomSessionKey : nullptr, size_t(withKey ? 16 : 0)};
  // Both arrays point at the same six items, which lets the layout loop find an item's record by
  // comparing addresses. A new field has to go into both.
  const Item* records[6] = {&lm, &nt, &dom, &usr, &ws, &key};
  // Payload order: domain, user, workstation, LM, NT, key.
  const Item* payload[6] = {&dom, &usr, &ws, &lm, &nt, &key};

  const bool withVersion = flags & NTLMSSP_NEGOTIATE_VERSION;
  // The fixed part is 12 bytes of signature and type, six 8-byte records and 4 bytes of flags: 12
  // + 48 + 4 = 64. With VERSION and the integrity check, the payload starts at 88.
  size_t total = 64 + (withVersion ? 8 : 0) + (c.settings.useMic ? 16 : 0);
  for (const Item* item : payload) {
    // Record lengths are 16-bit, so a longer item would be cut in its header while its bytes
    // filled the payload.
    if (item->length > 0xFFFF) {
      zLog(kTag, nullptr, 1, "AUTHENTICATE field of %zu bytes does not fit", item->length);
      return SEC_E_INSUFFICIENT_MEMORY;
    }
    total += item->length;
  }
  if (!token.pvBuffer || token.cbBuffer < total) {
    zLog(kTag, nullptr, 1, "AUTHENTICATE of %zu bytes does not fit the token of %u", total,
         token.cbBuffer);
    return SEC_E_BUFFER_TOO_SMALL;
  }

  // Zero filling matters: the integrity check is computed while its own 16 bytes are still zero.
  std::vector<uint8_t> message(total, 0);
  std::memcpy(message.data(), kSignature, 8);
  putU32(&message[8], kMessageAuthenticate);
  size_t offsets[6] = {};
  size_t at = 64 + (withVersion ? 8 : 0) + (c.settings.useMic ? 16 : 0);
  for (const Item* item : payload) {
    // Turns payload order into record order. The user, for example, is payload item 1 but record
    // 3, so its position goes to offsets[3]. An empty item still gets a valid offset, that of the
    // next item.
    const size_t index = size_t(std::find(records, records + 6, item) - records);
    offsets[index] = at;
    if (item->length) std::memcpy(&message[at], item->bytes, item->length);
    at += item->length;
  }
  for (size_t i = 0; i < 6; ++i) {
    // Record i starts at 12 + 8 * i: the NT response at 20, the session key at 52.
    uint8_t* field = &message[12 + 8 * i];
    putU16(field, uint16_t(records[i]->length));
    putU16(field + 2, uint16_t(records[i]->length));
    putU32(field + 4, uint32_t(offsets[i]));
  }
  putU32(&message[60], flags);
  if (withVersion) std::memcpy(&message[64], kVersion, 8);

  // HMAC-MD5 under the exported session key over all three messages in wire order. It must come
  // last, as any later change to the message, flags included, would invalidate it.
  if (c.settings.useMic) {
    crypto_hmac mic;
    if (!mic.init(CryptoDigestKind::MD5, c.exportedSessionKey, 16) ||
        !mic.update(c.negotiateMessage.data(), c.negotiateMessage.size()) ||
        !mic.update(c.challengeMessage.data(), c.challengeMessage.size()) ||
        !mic.update(message.data(), message.size()) || !mic.final(c.messageIntegrityCheck))
      return SEC_E_INTERNAL_ERROR;
    // Lands at offset 72 after a VERSION, or at 64 without one.
    std::memcpy(&message[64 + (withVersion ? 8 : 0)], c.messageIntegrityCheck, 16);
  }
  std::memcpy(token.pvBuffer, message.data(), total);
  token.cbBuffer = uint32_t(total);
  c.state = NtlmState::Final;
  return SEC_I_COMPLETE_NEEDED;
}

SECURITY_STATUS AcquireCredentialsHandleA(const char*, const char*, uint32_t credentialUse,
                                          void*, void* authData, void*, void*,
                                          CredHandle* credential, TimeStamp*) {
  if (credentialUse != SECPKG_CRED_INBOUND && credentialUse != SECPKG_CRED_OUTBOUND)
    return SEC_E_OK;
  return sspiAcquireIdentityCredentials(authData, credential, kSspiNtlmName);
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  return sspiFreeIdentityCredentials(credential);
}

SECURITY_STATUS QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void*) {
  return attribute == SECPKG_CRED_ATTR_NAMES ? SEC_E_OK : SEC_E_UNSUPPORTED_FUNCTION;
}

// Performs one handshake step per call. A context handle without a record means the first step,
// which needs valid credentials and a newContext to receive the state; later calls pass that
// handle back as context. Once newContext is set, an error does not free the state, so the caller
// must still delete it.
SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context,
                                           const char* targetName, uint32_t contextReq,
                                           uint32_t, uint32_t, SecBufferDesc* input, uint32_t,
                                           CtxtHandle* newContext, SecBufferDesc* output,
                                           uint32_t*, TimeStamp*) {
  NtlmContext* c = contextOf(context);
  if (!c) {
    auto* record = static_cast<SspiCredentials*>(sspiHandleRecord(credential));
    if (!record || !newContext) return SEC_E_INVALID_HANDLE;
    auto created = std::make_unique<NtlmContext>();
    // Takes a snapshot: later changes to the defaults or the registry do not reach this context.
    created->settings = settingsWithRegistry(ntlmDefaultSettings());
    // NTLMv2 overrides a UseMIC value of 0 from the registry.
    if (created->settings.ntlmV2) created->settings.useMic = true;
    created->confidentiality = contextReq & ISC_REQ_CONFIDENTIALITY;
    created->workstation = created->settings.workstationName.empty()
                               ? hostWorkstationName()
                               : created->settings.workstationName;
    if (targetName && !sspiUtf8ToUtf16(targetName, created->servicePrincipalName))
      return SEC_E_INVALID_TOKEN;
    // The context frees its identity in its own destructor, so it must hold a copy rather than
    // share the credential's.
    if (!copyIdentity(&created->identity, &record->identity)) return SEC_E_INSUFFICIENT_MEMORY;
    // Ownership passes to the handle here. On the earlier returns, unique_ptr still destroys the
    // half-built context.
    c = created.release();
    sspiSetHandle(newContext, c, kSspiNtlmName);
  }

  SecBuffer* inToken = findBufferOfType(input, SECBUFFER_TOKEN);
  SecBuffer* outToken = findBufferOfType(output, SECBUFFER_TOKEN);
  // A call without input asks for the NEGOTIATE. A context already in Authenticate also comes this
  // way and is refused as out of sequence.
  if (!input || c->state == NtlmState::Authenticate) {
    if (!outToken || outToken->cbBuffer == 0) return SEC_E_INVALID_TOKEN;
    if (c->state == NtlmState::Initial) c->state = NtlmState::Negotiate;
    if (c->state == NtlmState::Negotiate) return writeNegotiate(*c, *outToken);
    return SEC_E_OUT_OF_SEQUENCE;
  }
  if (!inToken || inToken->cbBuffer == 0 || !inToken->pvBuffer) return SEC_E_INVALID_TOKEN;
  // Stored before the CHALLENGE is read, because readChallenge hashes the bindings into the target
  // information. The bytes are copied, so the caller's buffer is not needed afterwards.
  if (SecBuffer* bindings = findBufferOfType(input, SECBUFFER_CHANNEL_BINDINGS)) {
    if (bindings->pvBuffer && bindings->cbBuffer) {
      const auto* b = static_cast<const uint8_t*>(bindings->pvBuffer);
      c->channelBindings.assign(b, b + bindings->cbBuffer);
    }
  }
  if (c->state != NtlmState::Challenge) return SEC_E_OUT_OF_SEQUENCE;
  const SECURITY_STATUS read =
      readChallenge(*c, static_cast<const uint8_t*>(inToken->pvBuffer), inToken->cbBuffer);
  // When an output token was supplied, any failed read is reported as out of sequence; the
  // specific code reaches only callers without one.
  if (read != SEC_E_OK) return outToken ? SEC_E_OUT_OF_SEQUENCE : read;
  if (!outToken) return SEC_E_INVALID_TOKEN;
  if (outToken->cbBuffer == 0) return SEC_E_INSUFFICIENT_MEMORY;
  return writeAuthenticate(*c, *outToken);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle*, CtxtHandle*, SecBufferDesc*, uint32_t,
                                      uint32_t, CtxtHandle*, SecBufferDesc*, uint32_t*,
                                      TimeStamp*) {
  return SEC_E_UNSUPPORTED_FUNCTION;
}

// The handle is invalidated after the delete so that it no longer carries the freed pointer.
SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  NtlmContext* c = contextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  delete c;
  SecInvalidateHandle(context);
  return SEC_E_OK;
}

// Answers only the sizes query: the maximum token, a 16-byte signature, no block size and a
// 16-byte trailer. Those 16 bytes are the minimum token that findDataAndToken accepts.
SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer) {
  if (!contextOf(context)) return SEC_E_INVALID_HANDLE;
  if (!buffer) return SEC_E_INSUFFICIENT_MEMORY;
  if (attribute != SECPKG_ATTR_SIZES) return SEC_E_UNSUPPORTED_FUNCTION;
  *static_cast<SecPkgContext_Sizes*>(buffer) = {kMaxToken, 16, 0, 16};
  return SEC_E_OK;
}

// A null data pointer is allowed only for an empty message. The token must have room for the whole
// 16-byte signature, so callers can write or compare it without a further check.
bool findDataAndToken(SecBufferDesc* message, SecBuffer*& data, SecBuffer*& token) {
  data = findBufferOfType(message, SECBUFFER_DATA);
  token = findBufferOfType(message, SECBUFFER_TOKEN);
  return data && token && (data->pvBuffer || data->cbBuffer == 0) && token->pvBuffer &&
         token->cbBuffer >= 16;
}

// version 1 ‖ checksum ‖ sequence number, the checksum being the first 8
// bytes of HMAC-MD5(signing key, sequence ‖ plaintext), RC4-encrypted when
// keys were exchanged.
bool makeSignatureBytes(const NtlmContext& c, const uint8_t signingKey[16], crypto_rc4& rc4,
                        uint32_t sequence, const uint8_t* plain, size_t length,
                        uint8_t signature[16]) {
  // Builds the signature the peer should have sent: version in bytes 0 to 3, checksum in 4 to 11,
  // sequence in 12 to 15. Little-endian bytes of the sequence go into both the HMAC and the last
  // field.
  uint8_t seq[4];
  putU32(seq, sequence);
  crypto_hmac mac;
  uint8_t digest[16];
  if (!mac.init(CryptoDigestKind::MD5, signingKey, 16) || !mac.update(seq, 4) ||
      !mac.update(plain, length) || !mac.final(digest))
    return false;
  putU32(signature, 1);
  if (c.negotiateFlags & NTLMSSP_NEGOTIATE_KEY_EXCH) {
    // Advances the caller's stream by 8 bytes. The data must already have gone through the same
    // stream, as the sender encrypts data first and checksum second.
    if (!rc4.update(8, digest, signature + 4)) return false;
  } else {
    std::memcpy(signature + 4, digest, 8);
  }
  std::memcpy(signature + 12, seq, 4);
  return true;
}

// Seals the data in place and writes a 16-byte signature to the token. The sequence number comes
// from the caller and must match what the receiver passes for the same message. Without
// confidentiality the data stays readable but is still signed.
SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t, SecBufferDesc* message,
                               uint32_t sequence) {
  NtlmContext* c = contextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  SecBuffer* data = nullptr;
  SecBuffer* token = nullptr;
  if (!findDataAndToken(message, data, token)) return SEC_E_INVALID_TOKEN;
  if (c->state != NtlmState::Final || !c->sendRc4) return SEC_E_OUT_OF_SEQUENCE;
  auto* bytes = static_cast<uint8_t*>(data->pvBuffer);
  // The MAC covers the plaintext, so it is taken before sealing.
  uint8_t seq[4];
  putU32(seq, sequence);
  crypto_hmac mac;
  uint8_t digest[16];
  if (!mac.init(CryptoDigestKind::MD5, c->clientSigningKey, 16) || !mac.update(seq, 4) ||
      !mac.update(bytes, data->cbBuffer) || !mac.final(digest))
    return SEC_E_INTERNAL_ERROR;
  // Data goes through the stream before the checksum. With sealing and key exchange on, a 100-byte
  // message uses 108 bytes of keystream, and the receiver must consume the same amount in the same
  // order.
  if (c->confidentiality && !c->sendRc4->update(data->cbBuffer, bytes, bytes))
    return SEC_E_INTERNAL_ERROR;
  auto* signature = static_cast<uint8_t*>(token->pvBuffer);
  putU32(signature, 1);
  if (c->negotiateFlags & NTLMSSP_NEGOTIATE_KEY_EXCH) {
    if (!c->sendRc4->update(8, digest, signature + 4)) return SEC_E_INTERNAL_ERROR;
  } else {
    std::memcpy(signature + 4, digest, 8);
  }
  std::memcpy(signature + 12, seq, 4);
  token->cbBuffer = 16;
  c->sendSequence++;
  return SEC_E_OK;
}

// Decrypts in place first, because the checksum covers the plaintext, then compares signatures.
// When it returns SEC_E_MESSAGE_ALTERED the buffer has already been overwritten and the stream has
// moved on, so the caller must discard the data and cannot retry the message.
SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t sequence,
                               uint32_t*) {
  NtlmContext* c = contextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  SecBuffer* data = nullptr;
  SecBuffer* token = nullptr;
  if (!findDataAndToken(message, data, token)) return SEC_E_INVALID_TOKEN;
  if (c->state != NtlmState::Final || !c->receiveRc4) return SEC_E_OUT_OF_SEQUENCE;
  auto* bytes = static_cast<uint8_t*>(data->pvBuffer);
  if (c->confidentiality && !c->receiveRc4->update(data->cbBuffer, bytes, bytes))
    return SEC_E_INTERNAL_ERROR;
  uint8_t expected[16];
  // Encrypts its own checksum instead of decrypting the received one. RC4 is an XOR with the
  // keystream, so this uses the same 8 bytes and the results can be compared directly.
  if (!makeSignatureBytes(*c, c->serverSigningKey, *c->receiveRc4, sequence, bytes,
                          data->cbBuffer, expected))
    return SEC_E_INTERNAL_ERROR;
  c->receiveSequence++;
  const auto* actual = static_cast<const uint8_t*>(token->pvBuffer);
  // Takes the same time wherever the bytes differ, so timing does not reveal how much of a
  // signature matched.
  if (CRYPTO_memcmp(expected, actual, 16) != 0) {
    auto hex = [](const uint8_t* b) {
      static const char kDigits[] = "0123456789abcdef";
      std::string text;
      for (int i = 0; i < 16; ++i) {
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 15];
      }
      return text;
    };
    zLog(kTag, nullptr, 1,
         "signature verification failed, something nasty is going on! Expected Signature: %s "
         "Actual Signature: %s",
         hex(expected).c_str(), hex(actual).c_str());
    return SEC_E_MESSAGE_ALTERED;
  }
  return SEC_E_OK;
}

SECURITY_STATUS MakeSignature(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t) { return SEC_E_OK; }
SECURITY_STATUS VerifySignature(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*) {
  return SEC_E_OK;
}
SECURITY_STATUS ImpersonateSecurityContext(CtxtHandle*) { return SEC_E_OK; }
SECURITY_STATUS RevertSecurityContext(CtxtHandle*) { return SEC_E_OK; }

// Filled by position, so the entries must follow the member order of SecurityFunctionTableA. A
// null marks an operation this package does not provide.
const SecurityFunctionTableA kNtlmTable = {
    1,
    nullptr,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    AcceptSecurityContext,
    nullptr,
    DeleteSecurityContext,
    nullptr,
    QueryContextAttributesA,
    ImpersonateSecurityContext,
    RevertSecurityContext,
    MakeSignature,
    VerifySignature,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    EncryptMessage,
    DecryptMessage,
    nullptr,
};

}  // namespace

const SecurityFunctionTableA* ntlmSecurityFunctionTable() { return &kNtlmTable; }

// Returns a copy made under the lock, so the caller can use it without holding the mutex.
NtlmSettings ntlmDefaultSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return sharedSettings();
}

// Affects contexts created afterwards; existing ones keep the settings they copied.
void ntlmSetDefaultSettings(const NtlmSettings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  sharedSettings() = settings;
}

// MD4 over the password's UTF-16 bytes without a terminator: three units hash as 6 bytes. A null
// password is accepted when units is 0.
bool ntlmNtHash(const char16_t* password, size_t units, uint8_t hash[16]) {
  return crypto_md4(units ? password : u"", units * 2, hash);
}

// Accepts exactly 32 hex digits in either case, high digit first: "1F" gives 1 << 4 | 15 = 31. If
// a bad digit turns up midway, the earlier bytes of hash have already been written, so ignore hash
// on failure.
bool ntlmNtHashFromHex(const char16_t* digits, size_t units, uint8_t hash[16]) {
  if (!digits || units != 32) return false;
  auto value = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 16; ++i) {
    const int high = value(digits[2 * i]);
    const int low = value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    hash[i] = uint8_t(high << 4 | low);
  }
  return true;
}

// HMAC-MD5 under the NT hash over the upper-cased user name followed by the domain as given: user
// "Bob" in "Corp" is hashed as "BOBCorp". Upper-casing the domain too would give a hash the server
// does not expect.
bool ntlmV2Hash(const uint8_t ntHash[16], const std::u16string& user, const std::u16string& domain,
                uint8_t hash[16]) {
  std::u16string upper;
  // An empty user name skips the conversion and contributes nothing to the message.
  if (!user.empty()) {
    ZSmartPtr<ZString> text, upperText;
    ZString::stringWithBytes(text, user.data(), user.size() * 2, kZStringEncodingUTF16LE);
    if (!text) return false;
    text->uppercaseString(upperText);
    if (!upperText) return false;
    upper.assign(upperText->characters(), size_t(upperText->length()));
  }
  std::u16string message = upper + domain;
  return hmacMd5(ntHash, 16, unitBytes(message), message.size() * 2, hash);
}

// The result is a 16-byte HMAC over both challenges followed by the 8-byte client challenge, 24
// bytes in all. The server needs the trailing copy to repeat the calculation.
bool ntlmLmV2Response(const uint8_t v2Hash[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint8_t response[24]) {
  uint8_t challenges[16];
  std::memcpy(challenges, serverChallenge, 8);
  std::memcpy(challenges + 8, clientChallenge, 8);
  if (!hmacMd5(v2Hash, 16, challenges, 16, response)) return false;
  std::memcpy(response + 16, clientChallenge, 8);
  return true;
}

bool ntlmNtV2Response(const uint8_t v2Hash[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint64_t timestamp,
                      const std::vector<uint8_t>& targetInfo, std::vector<uint8_t>& response,
                      uint8_t sessionBaseKey[16]) {
  // server challenge ‖ temp is what the proof covers; the response is
  // proof ‖ temp.
  std::vector<uint8_t> covered(8 + 28 + targetInfo.size() + 4, 0);
  // Sized as 8 bytes of server challenge, 28 of header, the target information and 4 zero bytes.
  // With 100 bytes of information that is 140, and the response is 16 + 132 = 148.
  std::memcpy(covered.data(), serverChallenge, 8);
  uint8_t* temp = covered.data() + 8;
  // Both response version bytes are 1. Bytes 2 to 7 and 24 to 27 of temp are reserved and stay
  // zero from the vector's fill.
  temp[0] = 1;
  temp[1] = 1;
  for (int i = 0; i < 8; ++i) temp[8 + i] = uint8_t(timestamp >> (8 * i));
  std::memcpy(temp + 16, clientChallenge, 8);
  if (!targetInfo.empty()) std::memcpy(temp + 28, targetInfo.data(), targetInfo.size());
  uint8_t proof[16];
  if (!hmacMd5(v2Hash, 16, covered.data(), covered.size(), proof)) return false;
  response.assign(proof, proof + 16);
  // Skips the first 8 bytes: the server knows its own challenge, which is covered by the proof but
  // not sent back.
  response.insert(response.end(), covered.begin() + 8, covered.end());
  // The session base key is an HMAC of the proof, so it depends on both challenges, the timestamp
  // and the target information.
  return hmacMd5(v2Hash, 16, proof, 16, sessionBaseKey);
}

// MD5 over the exported session key and a direction string, so each direction signs with its own
// key. Each end derives both keys, one to sign with and one to check.
bool ntlmSigningKey(const uint8_t exportedKey[16], bool clientToServer, uint8_t key[16]) {
  const char* magic = clientToServer ? kClientSigningMagic : kServerSigningMagic;
  CryptoDigest md5(CryptoDigestKind::MD5);
  md5.update(exportedKey, 16);
  // The + 1 includes the terminating NUL, which is part of the hashed constant; without it the
  // keys would not match the peer's.
  md5.update(magic, std::strlen(magic) + 1);
  return md5.final(key);
}

// Works like ntlmSigningKey with other strings. The full 16 bytes are returned; readChallenge
// decides how many of them feed RC4.
bool ntlmSealingKey(const uint8_t exportedKey[16], bool clientToServer, uint8_t key[16]) {
  const char* magic = clientToServer ? kClientSealingMagic : kServerSealingMagic;
  CryptoDigest md5(CryptoDigestKind::MD5);
  md5.update(exportedKey, 16);
  md5.update(magic, std::strlen(magic) + 1);
  return md5.final(key);
}

// Succeeds only on reaching the terminator. Four zero bytes are a valid empty list, while zero
// bytes of input fail. Bytes after the terminator are ignored, and on failure pairs may hold those
// read so far.
bool ntlmReadAvPairs(const uint8_t* data, size_t length, std::vector<NtlmAvPair>& pairs) {
  pairs.clear();
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t id = getU16(data + at);
    const uint16_t size = getU16(data + at + 2);
    at += 4;
    // The loop condition guarantees at <= length here, so the subtraction cannot wrap; adding size
    // to at first would not be needed to detect an overrun.
    if (size > length - at) return false;
    if (id == MsvAvEOL) return true;
    pairs.push_back({id, std::vector<uint8_t>(data + at, data + at + size)});
    at += size;
  }
  return false;
}

// Call it after the first InitializeSecurityContextA, which creates the context, and before the
// second, in which readChallenge uses these values. The timestamp takes effect only if the server
// sends none.
bool NtlmTestPeer::fixChanceValues(CtxtHandle* context, const uint8_t clientChallenge[8],
                                   const uint8_t randomSessionKey[16], uint64_t timestamp) {
  NtlmContext* c = contextOf(context);
  if (!c) return false;
  c->fixedChance = true;
  std::memcpy(c->fixedClientChallenge, clientChallenge, 8);
  std::memcpy(c->fixedRandomSessionKey, randomSessionKey, 16);
  c->fixedTimestamp = timestamp;
  return true;
}

// Replaces the settings as a whole, including useMic, without the creation step that turns it on
// for NTLMv2. An empty workstation name keeps the one already chosen.
bool NtlmTestPeer::setSettings(CtxtHandle* context, const NtlmSettings& settings) {
  NtlmContext* c = contextOf(context);
  if (!c) return false;
  c->settings = settings;
  if (!settings.workstationName.empty()) c->workstation = settings.workstationName;
  return true;
}

// The key is meaningful only once the CHALLENGE has been read successfully; before the handshake
// gets there it is still zero.
bool NtlmTestPeer::exportedSessionKey(CtxtHandle* context, uint8_t key[16]) {
  NtlmContext* c = contextOf(context);
  if (!c) return false;
  std::memcpy(key, c->exportedSessionKey, 16);
  return true;
}
