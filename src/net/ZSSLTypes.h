// The option word of a TLS stream (sslFlags) and the TLS result codes.
#pragma once

#include <cstdint>

#include "foundation/ZResult.h"

// sslFlags bits; other bits are ignored.
enum : uint32_t {
  // Anonymous Diffie-Hellman suites at security level 0 with TLS 1.3 off; a
  // server without a certificate is accepted.
  kZSSLFlagAnonymous = 0x01,
  kZSSLFlagNoCompression = 0x02,
  kZSSLFlagNoEmptyFragments = 0x08,
  // The session does not check the server certificate; the caller does.
  kZSSLFlagNoVerify = 0x10,
  // Cipher list "ALL"; takes precedence over kZSSLFlagAnonymous.
  kZSSLFlagAllCiphers = 0x20,
  // Server contexts only: SSL 3 stays allowed.
  kZSSLFlagAllowSSLv3 = 0x80,
  kZSSLFlagNoTLS10 = 0x200,
  kZSSLFlagNoTLS11 = 0x400,
  // Refuse servers that lack secure renegotiation.
  kZSSLFlagNoLegacyServerConnect = 0x800,
  // Client contexts only: OpenSSL's security level 0 for this context alone
  // (TLS 1.0 and 1.1, small keys), for an old server the settings allow.
  kZSSLFlagLegacySecurityLevel = 0x10000,
};

// TLS result codes.
enum ZSSLResultCode : int32_t {
  // Negotiation failed; also no server certificate, or an unusable anchor.
  kZResultSSLFailed = -12000,
  kZResultSSLUntrustedChain = -12001,
  kZResultSSLCommonNameMismatch = -12002,
  kZResultSSLSelfSigned = -12003,
  kZResultSSLAltNameMismatch = -12004,
};
template <>
inline constexpr bool kZIsResultCodeEnum<ZSSLResultCode> = true;
