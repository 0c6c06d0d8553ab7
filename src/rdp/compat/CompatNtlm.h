// The "NTLM" security package, client role: NTLMv2 with extended session
// security, key exchange, the message integrity code, signing and sealing,
// behind the function table of CompatSspi. NLA runs it inside CredSSP and
// the RD Gateway's RPC channel runs it for RPC authentication. The server
// role is not offered (AcceptSecurityContext answers "unsupported").
//
// Every received length and offset is checked against the received token,
// and every message is written only after its whole size, computed from its
// parts, was found to fit the caller's token buffer.
//
// The key derivations are exposed below so that published vectors can be
// checked step by step.
//
// Threading: a context serves one thread at a time; the RC4 states advance
// with every sealed and unsealed message, so messages go in order. No
// callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rdp/compat/CompatSspi.h"

enum : uint32_t {
  NTLMSSP_NEGOTIATE_UNICODE = 0x1,
  NTLMSSP_NEGOTIATE_OEM = 0x2,
  NTLMSSP_REQUEST_TARGET = 0x4,
  NTLMSSP_NEGOTIATE_SIGN = 0x10,
  NTLMSSP_NEGOTIATE_SEAL = 0x20,
  NTLMSSP_NEGOTIATE_LM_KEY = 0x80,
  NTLMSSP_NEGOTIATE_NTLM = 0x200,
  NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED = 0x1000,
  NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED = 0x2000,
  NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x8000,
  NTLMSSP_NEGOTIATE_EXTENDED_SESSION_SECURITY = 0x80000,
  NTLMSSP_NEGOTIATE_TARGET_INFO = 0x800000,
  NTLMSSP_NEGOTIATE_VERSION = 0x2000000,
  NTLMSSP_NEGOTIATE_128 = 0x20000000,
  NTLMSSP_NEGOTIATE_KEY_EXCH = 0x40000000,
  NTLMSSP_NEGOTIATE_56 = 0x80000000,
};

enum NtlmAvId : uint16_t {
  MsvAvEOL = 0,
  MsvAvNbComputerName = 1,
  MsvAvNbDomainName = 2,
  MsvAvDnsComputerName = 3,
  MsvAvDnsDomainName = 4,
  MsvAvDnsTreeName = 5,
  MsvAvFlags = 6,
  MsvAvTimestamp = 7,
  MsvAvRestrictions = 8,
  MsvAvTargetName = 9,
  MsvChannelBindings = 10,
};

// What a context does by default. A new context takes these, then the
// package's registry values: "NTLMv2", "UseMIC", "SendVersionInfo",
// "SendSingleHostData", "SendWorkstationName" (DWORD) and "WorkstationName"
// under "Software\RDPCompat\NTLM", "SuppressExtendedProtection" under
// "System\CurrentControlSet\Control\LSA". NTLMv2 turns UseMIC on.
struct NtlmSettings {
  bool ntlmV2 = true;
  bool useMic = false;
  bool sendVersionInfo = true;
  bool sendSingleHostData = false;
  bool sendWorkstationName = true;
  bool suppressExtendedProtection = false;
  // Empty: the host name up to its first dot.
  std::u16string workstationName;
};

// The settings new contexts take; a test or the registry reader may change
// them. Any thread; guarded.
NtlmSettings ntlmDefaultSettings();
void ntlmSetDefaultSettings(const NtlmSettings& settings);

// MD4 of the password's UTF-16 bytes.
bool ntlmNtHash(const char16_t* password, size_t units, uint8_t hash[16]);
// The NT hash written as 32 hexadecimal digits (the marked password form);
// false for anything else.
bool ntlmNtHashFromHex(const char16_t* digits, size_t units, uint8_t hash[16]);
// HMAC-MD5 keyed with the NT hash over the upper-cased user and the domain.
bool ntlmV2Hash(const uint8_t ntHash[16], const std::u16string& user, const std::u16string& domain,
                uint8_t hash[16]);
// HMAC-MD5(hash, server ‖ client challenge) ‖ client challenge.
bool ntlmLmV2Response(const uint8_t v2Hash[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint8_t response[24]);
// NTProofStr ‖ temp, where temp = 01 01, six zeros, the timestamp, the client
// challenge, four zeros, the target information and four zeros; and the
// session base key HMAC-MD5(hash, NTProofStr).
bool ntlmNtV2Response(const uint8_t v2Hash[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint64_t timestamp,
                      const std::vector<uint8_t>& targetInfo, std::vector<uint8_t>& response,
                      uint8_t sessionBaseKey[16]);
// MD5 of the exported key and the magic constant of that direction (with its
// zero byte).
bool ntlmSigningKey(const uint8_t exportedKey[16], bool clientToServer, uint8_t key[16]);
bool ntlmSealingKey(const uint8_t exportedKey[16], bool clientToServer, uint8_t key[16]);

// Reads an AV pair list that must end with MsvAvEOL within length bytes.
struct NtlmAvPair {
  uint16_t id;
  std::vector<uint8_t> value;
};
bool ntlmReadAvPairs(const uint8_t* data, size_t length, std::vector<NtlmAvPair>& pairs);

// Test access to a context's chance values and settings.
struct NtlmTestPeer {
  // From the next CHALLENGE on, these replace the random client challenge,
  // random session key and the clock's time (when the challenge has none).
  static bool fixChanceValues(CtxtHandle* context, const uint8_t clientChallenge[8],
                              const uint8_t randomSessionKey[16], uint64_t timestamp);
  static bool setSettings(CtxtHandle* context, const NtlmSettings& settings);
  static bool exportedSessionKey(CtxtHandle* context, uint8_t key[16]);
};
