// The server certificate that standard RDP security and licensing read from
// the server's security data: a proprietary certificate (an RSA public key
// blob signed with the published Terminal Services signing key) or an X.509
// chain whose last certificate gives the server's RSA key. A proprietary
// certificate whose signature does not check out is refused.
//
// Threading: pure readers over the caller's bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct rdpX509CertChain {
  std::vector<std::vector<uint8_t>> certificates;
};

struct rdpCertificate {
  // Little-endian, as RDP carries them.
  std::vector<uint8_t> modulus;
  uint8_t exponent[4] = {};
  rdpX509CertChain x509CertChain;

  static rdpCertificate* create() { return new rdpCertificate; }
  static void free(rdpCertificate* certificate) { delete certificate; }
};

// Fewer than 4 bytes count as parsed (nothing read). Version 1 is the
// proprietary form, 2 an X.509 chain (the top bit, a temporary
// certificate, is ignored); anything else fails.
bool certificate_read_server_certificate(rdpCertificate* certificate, const uint8_t* data,
                                         size_t length);
bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate,
                                                     const uint8_t* data, size_t length);
bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate,
                                                    const uint8_t* data, size_t length);
// The RSA key of one DER certificate into the record (modulus and exponent
// little-endian).
bool certificate_read_x509_certificate(const uint8_t* der, size_t length,
                                       rdpCertificate* certificate);
// True when the 64-byte signature, opened with the Terminal Services
// signing key, holds the MD5 of the signed data in the published padding.
bool certificate_process_server_public_signature(const uint8_t* signedData, size_t signedLength,
                                                 const uint8_t* signature, size_t signatureLength);

// The published Terminal Services signing key (little-endian), for the
// tests that sign a certificate the way the server's licensing does.
extern const uint8_t kTerminalServicesSigningModulus[64];
extern const uint8_t kTerminalServicesSigningExponent[4];
