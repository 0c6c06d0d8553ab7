// The "Schannel" security package: the client side of TLS over OpenSSL
// through an in-memory BIO pair, one handshake step per
// InitializeSecurityContext. The client verifies the server's chain against
// the system's trust and the target name as host. There is no server role
// (AcceptSecurityContext answers "unsupported"), and no sealing through the
// package (EncryptMessage and DecryptMessage answer "unsupported").
//
// Threading: a context serves one thread at a time; no callbacks.
#pragma once

#include <cstdint>

#include "rdp/compat/CompatSspi.h"

constexpr uint32_t SECPKG_ATTR_SUPPORTED_ALGS = 86;
constexpr uint32_t SECPKG_ATTR_CIPHER_STRENGTHS = 87;
constexpr uint32_t SECPKG_ATTR_SUPPORTED_PROTOCOLS = 88;

struct SecPkgCred_SupportedAlgs {
  uint32_t cSupportedAlgs;
  const uint32_t* palgSupportedAlgs;
};

struct SecPkgCred_CipherStrengths {
  uint32_t dwMinimumCipherStrength;
  uint32_t dwMaximumCipherStrength;
};

struct SecPkgCred_SupportedProtocols {
  uint32_t grbitProtocol;
};

// Size of the caller's credential data copied for outbound use.
constexpr size_t kSchannelCredentialDataSize = 80;
