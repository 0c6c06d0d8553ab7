/*
 * Formats certificate digests as text: each public method obtains its digest from the
 * implementation's virtual call and passes it to one shared formatter, which answers null when
 * there is no digest.
 */
#include "net/ZSSLCertificate.h"

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZSSLCertificate);

namespace {

void hexText(ZSmartPtr<ZString>& out, const ZData* digest) {
  out = nullptr;
  if (!digest) return;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const uint8_t* bytes = digest->bytes();
  for (uint64_t i = 0; i < digest->length(); ++i) {
    // The separator goes before each byte except the first, so 0x0A 0xF3 becomes 0a:f3.
    if (i > 0) text.push_back(':');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  ZString::stringWithStdString(out, text);
}

}  // namespace

void ZSSLCertificate::fingerprintText(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZData> digest;
  fingerprint(digest);
  hexText(out, digest);
}

void ZSSLCertificate::sha256FingerprintText(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZData> digest;
  sha256Fingerprint(digest);
  hexText(out, digest);
}
