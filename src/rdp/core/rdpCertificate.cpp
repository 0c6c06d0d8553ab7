/*
 * Reads a server's certificate data into an rdpCertificate that holds an RSA key in little-endian
 * bytes. The version word picks the path: the proprietary form has its signature checked, and an
 * X.509 chain is split into certificates whose last one is walked field by field down to its key.
 * Lengths from the data are compared with what remains before bytes are skipped or copied. The
 * proprietary path fills the record after its last check, but the chain path can fail with the key
 * already stored, so callers must go by the return value.
 */
#include "rdp/core/rdpCertificate.h"

#include <cstring>
#include <string>

#include "foundation/ZLog.h"
#include "rdp/compat/wStream.h"
#include "rdp/core/rdpBer.h"
#include "rdp/core/rdpCrypto.h"

const uint8_t kTerminalServicesSigningModulus[64] = {
    0x3d, 0x3a, 0x5e, 0xbd, 0x72, 0x43, 0x3e, 0xc9, 0x4d, 0xbb, 0xc1, 0x1e, 0x4a, 0xba, 0x5f, 0xcb,
    0x3e, 0x88, 0x20, 0x87, 0xef, 0xf5, 0xc1, 0xe2, 0xd7, 0xb7, 0x6b, 0x9a, 0xf2, 0x52, 0x45, 0x95,
    0xce, 0x63, 0x65, 0x6b, 0x58, 0x3a, 0xfe, 0xef, 0x7c, 0xe7, 0xbf, 0xfe, 0x3d, 0xf6, 0x5c, 0x7d,
    0x6c, 0x5e, 0x06, 0x09, 0x1a, 0xf5, 0x61, 0xbb, 0x20, 0x93, 0x09, 0x5f, 0x05, 0x6d, 0xea, 0x87};
const uint8_t kTerminalServicesSigningExponent[4] = {0x5b, 0x7b, 0x88, 0xc0};

namespace {

constexpr const char* kTag = "certificate";
constexpr uint32_t kCertChainVersion1 = 1;
constexpr uint32_t kCertChainVersion2 = 2;
constexpr uint32_t kRsaMagic = 0x31415352;  // "RSA1"
// No server key is larger than 4096 bits; a chain of more certificates or
// bigger ones is no RDP server's.
constexpr size_t kMaxModulus = 512;
constexpr uint32_t kMaxChainCount = 32;

// The stream works directly on the caller's bytes, so they must outlive it. The const is cast away
// just to fit fromBuffer, and the functions here only read through the stream.
ZSmartPtr<wStream> streamOver(const uint8_t* data, size_t length) {
  ZSmartPtr<wStream> s;
  wStream::fromBuffer(s, const_cast<uint8_t*>(data), length, false);
  return s;
}

// Skips a SEQUENCE whose content must fit in what remains.
bool skipSequence(wStream& s) {
  size_t length = 0;
  // The tag reader hands back the declared length as it stands, so it is compared with the
  // remaining bytes before the seek.
  if (!ber_read_sequence_tag(s, length) || length > s.remainingLength()) return false;
  s.seek(length);
  return true;
}

}  // namespace

bool certificate_process_server_public_signature(const uint8_t* signedData, size_t signedLength,
                                                 const uint8_t* signature, size_t signatureLength) {
  // The signature field is 72 bytes: 64 of signature followed by 8 that must be zero.
  if (signatureLength != 72) return false;
  uint8_t md5[16];
  if (!crypto_md5(signedData, signedLength, md5)) return false;
  bool valid = true;
  for (size_t i = 64; i < 72; ++i) valid = valid && signature[i] == 0;
  uint8_t opened[64];
  if (!crypto_rsa_public_decrypt(signature, 64, 64, kTerminalServicesSigningModulus,
                                 kTerminalServicesSigningExponent, opened))
    return false;
  // The opened block is little-endian: the digest in bytes 0 to 15, a zero at 16, 0xFF from 17 to
  // 61 and 0x01 at 62. The results are gathered in one flag so that a mismatch of either kind ends
  // in the same log line.
  valid = valid && std::memcmp(opened, md5, 16) == 0 && opened[16] == 0x00 && opened[62] == 0x01;
  for (size_t i = 17; i < 62; ++i) valid = valid && opened[i] == 0xFF;
  if (!valid) zLog(kTag, nullptr, 2, "certificate_process_server_public_signature: invalid signature");
  return valid;
}

bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate,
                                                     const uint8_t* data, size_t length) {
  // data starts at the version word; the signature covers everything up to
  // the signature blob's header.
  ZSmartPtr<wStream> stream = streamOver(data, length);
  wStream& s = *stream;
  // These 16 bytes cover the version, the two algorithm words and the blob header, so the reads
  // down to blobLength need no further check.
  if (s.remainingLength() < 16) return false;
  s.seek(4);
  const uint32_t signatureAlgorithm = s.readU32();
  const uint32_t keyAlgorithm = s.readU32();
  if (signatureAlgorithm != 1 || keyAlgorithm != 1) {
    zLog(kTag, nullptr, 2, "certificate_read_server_proprietary_certificate: parse error 1");
    return false;
  }
  const uint16_t blobType = s.readU16();
  const uint16_t blobLength = s.readU16();
  if (blobType != 6) {
    zLog(kTag, nullptr, 2, "certificate_read_server_proprietary_certificate: parse error 2");
    return false;
  }
  if (blobLength > s.remainingLength()) return false;
  // The fixed fields in front of the modulus take 20 bytes: magic, key length, bit length, data
  // length and exponent. With this check they can be read without going past the blob.
  if (blobLength < 20) {
    zLog(kTag, nullptr, 2, "certificate_read_server_proprietary_certificate: parse error 3");
    return false;
  }
  // The key length is later checked against this end and not against the whole stream, so a key
  // cannot reach into the signature that follows.
  const size_t blobEnd = s.getPosition() + blobLength;
  const uint32_t magic = s.readU32();
  if (magic != kRsaMagic) {
    zLog(kTag, nullptr, 2, "gcc_process_server_public_key: magic error");
    return false;
  }
  const uint32_t keyLength = s.readU32();
  s.seek(8);  // bit length, data length
  uint8_t exponent[4];
  s.readBytes(exponent, 4);
  // The key length counts 8 padding bytes after the modulus, so a 64-byte modulus comes with 72.
  // The test for less than 8 must come first, because the unsigned subtraction would wrap around.
  if (keyLength < 8 || keyLength - 8 > kMaxModulus || keyLength > blobEnd - s.getPosition()) {
    zLog(kTag, nullptr, 2, "certificate_read_server_proprietary_certificate: key length %u",
         keyLength);
    return false;
  }
  std::vector<uint8_t> modulus(s.pointer(), s.pointer() + keyLength - 8);
  s.seek(keyLength);
  // Jumps over whatever the blob holds behind the key. The signed part runs from the version word
  // to the blob's end: for a 64-byte modulus that is 16 + 20 + 72 = 108 bytes.
  s.setPosition(blobEnd);
  const size_t signedLength = s.getPosition();
  if (s.remainingLength() < 4) return false;
  const uint16_t signatureType = s.readU16();
  const uint16_t signatureLength = s.readU16();
  if (signatureType != 8) {
    zLog(kTag, nullptr, 2, "certificate_read_server_proprietary_certificate: parse error 4");
    return false;
  }
  if (signatureLength > s.remainingLength() || signatureLength != 72) {
    zLog(kTag, nullptr, 2,
         "certificate_process_server_public_signature: invalid signature length (got %u, "
         "expected %d)",
         signatureLength, 64);
    return false;
  }
  if (!certificate_process_server_public_signature(data, signedLength, s.pointer(),
                                                   signatureLength))
    return false;
  // The record is touched only after the signature has matched, so a refused certificate leaves it
  // as it was.
  certificate->modulus = std::move(modulus);
  std::memcpy(certificate->exponent, exponent, 4);
  return true;
}

// Walks the DER in its fixed field order, entering the sequences that lead to the key and skipping
// the others whole. The record is written at the very end, so a failure here leaves it unchanged.
bool certificate_read_x509_certificate(const uint8_t* der, size_t length,
                                       rdpCertificate* certificate) {
  ZSmartPtr<wStream> stream = streamOver(der, length);
  wStream& s = *stream;
  int step = 0;
  const char* name = "Certificate tag";
  size_t l = 0;
  uint8_t padding = 0;
  // Captures by reference, so one lambda reports whichever step and name were set last before the
  // failure.
  auto fail = [&]() {
    zLog(kTag, nullptr, 2, "error reading when reading certificate: part=%s error=%d", name, step);
    return false;
  };
  if (!ber_read_sequence_tag(s, l)) return fail();
  step = 1, name = "TBSCertificate";
  if (!ber_read_sequence_tag(s, l)) return fail();
  step = 2, name = "Explicit Contextual Tag [0]";
  // The explicit version field is required, so a version 1 certificate, which leaves it out, is
  // refused.
  if (!ber_read_contextual_tag(s, 0, l, true)) return fail();
  step = 3, name = "version";
  if (!ber_read_integer(s, nullptr)) return fail();
  step = 4, name = "CertificateSerialNumber";
  // A serial number can be longer than the four bytes ber_read_integer accepts, so its length is
  // read and its content skipped.
  if (!ber_read_integer_length(s, l) || l > s.remainingLength()) return fail();
  s.seek(l);
  step = 5, name = "AlgorithmIdentifier";
  if (!skipSequence(s)) return fail();
  step = 6, name = "Issuer Name";
  if (!skipSequence(s)) return fail();
  step = 7, name = "Validity";
  if (!skipSequence(s)) return fail();
  step = 8, name = "Subject Name";
  if (!skipSequence(s)) return fail();
  step = 9, name = "SubjectPublicKeyInfo Tag";
  if (!ber_read_sequence_tag(s, l)) return fail();
  step = 10, name = "subjectPublicKeyInfo::AlgorithmIdentifier";
  if (!skipSequence(s)) return fail();
  step = 11, name = "subjectPublicKeyInfo::subjectPublicKey";
  // Reading the bit string also takes its padding count byte. The stream then stands at the
  // content, which is itself a DER sequence with modulus and exponent.
  if (!ber_read_bit_string(s, l, padding)) return fail();
  step = 12, name = "RSAPublicKey Tag";
  if (!ber_read_sequence_tag(s, l)) return fail();
  step = 13, name = "modulusLength";
  size_t modulusLength = 0;
  if (!ber_read_integer_length(s, modulusLength)) return fail();
  step = 14, name = "zero padding";
  // DER puts a zero byte before a modulus whose top bit is set, so a 2048-bit key arrives as 257
  // bytes. Dropping the zeros gives the real 256, and it has to happen before the size limit is
  // applied.
  while (modulusLength > 0 && s.remainingLength() > 0 && *s.pointer() == 0) {
    s.seek(1);
    --modulusLength;
  }
  if (s.remainingLength() == 0) return fail();
  step = 15, name = "modulusLength";
  if (modulusLength == 0 || modulusLength > s.remainingLength() || modulusLength > kMaxModulus)
    return fail();
  std::vector<uint8_t> modulus(s.pointer(), s.pointer() + modulusLength);
  s.seek(modulusLength);
  step = 16, name = "modulus";
  size_t exponentLength = 0;
  if (!ber_read_integer_length(s, exponentLength)) return fail();
  step = 17, name = "publicExponent length";
  if (exponentLength == 0 || exponentLength > 4 || exponentLength > s.remainingLength())
    return fail();
  uint8_t exponent[4] = {};
  // The exponent is right-aligned in its four bytes: 01 00 01 is stored as 00 01 00 01, and the
  // reversal below makes it 01 00 01 00. DER integers are big-endian, while the record keeps both
  // numbers little-endian.
  s.readBytes(exponent + 4 - exponentLength, exponentLength);
  crypto_reverse(modulus.data(), modulus.size());
  crypto_reverse(exponent, 4);
  certificate->modulus = std::move(modulus);
  std::memcpy(certificate->exponent, exponent, 4);
  return true;
}

bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate,
                                                    const uint8_t* data, size_t length) {
  ZSmartPtr<wStream> stream = streamOver(data, length);
  wStream& s = *stream;
  if (s.remainingLength() < 8) return false;
  s.seek(4);
  const uint32_t count = s.readU32();
  // The count comes from the data, so it is limited before the loop begins to collect
  // certificates.
  if (count > kMaxChainCount) {
    zLog(kTag, nullptr, 2, "certificate chain of %u certificates refused", count);
    return false;
  }
  rdpX509CertChain chain;
  for (uint32_t i = 0; i < count; ++i) {
    if (s.remainingLength() < 4) return false;
    const uint32_t size = s.readU32();
    if (size > s.remainingLength()) return false;
    // Copies the bytes, so the stored chain does not depend on the caller's buffer.
    chain.certificates.emplace_back(s.pointer(), s.pointer() + size);
    s.seek(size);
  }
  // An empty chain is accepted and leaves the modulus as it was, so callers must not take success
  // as proof of a key.
  if (count > 0) {
    const std::vector<uint8_t>& server = chain.certificates.back();
    if (!certificate_read_x509_certificate(server.data(), server.size(), certificate))
      return false;
  }
  // The certificate before the last one must parse too, or the whole chain fails. Its key goes
  // into a throwaway record so that it cannot replace the server's key stored above.
  if (count > 1) {
    const std::vector<uint8_t>& licence = chain.certificates[count - 2];
    rdpCertificate throwaway;
    if (!certificate_read_x509_certificate(licence.data(), licence.size(), &throwaway)) {
      zLog(kTag, nullptr, 2, "failed to read License Server, content follows: %zu bytes",
           licence.size());
      return false;
    }
  }
  certificate->x509CertChain = std::move(chain);
  return true;
}

bool certificate_read_server_certificate(rdpCertificate* certificate, const uint8_t* data,
                                         size_t length) {
  // Success here leaves the record untouched, so a caller that needs a key must look at the
  // modulus as well.
  if (length < 4) return true;
  // The word is put together from little-endian bytes and its top bit masked off, so 0x80000002
  // counts as 2. The readers below get the data from its start again and skip the version word
  // themselves.
  const uint32_t version =
      (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
       uint32_t(data[3]) << 24) &
      0x7FFFFFFF;
  if (version == kCertChainVersion1)
    return certificate_read_server_proprietary_certificate(certificate, data, length);
  if (version == kCertChainVersion2)
    return certificate_read_server_x509_certificate_chain(certificate, data, length);
  zLog(kTag, nullptr, 2, "invalid certificate chain version:%u", version);
  return false;
}
