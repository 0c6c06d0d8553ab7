// URL text from outside (a typed address, a link, an imported setting):
// whatever parses is written back, described, copied and split into its
// parameters; a parameter dictionary written as a query reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"

#include "FuzzSupport.h"

namespace {

bool carriable(const ZString* text) {
  for (uint64_t i = 0; i < text->length(); ++i) {
    const char16_t unit = text->characterAtIndex(i);
    if (unit == u'&' || unit == u'=' || unit == u'+') return false;
  }
  return true;
}

// Whether the URL's host, user, password, path and query hold no "?" or
// "#", and a host without brackets no ":".
bool plainParts(const ZURL* url) {
  ZSmartPtr<ZString> parts[5];
  url->host(parts[0]);
  url->user(parts[1]);
  url->password(parts[2]);
  url->path(parts[3]);
  url->query(parts[4]);
  for (const auto& part : parts) {
    for (uint64_t i = 0; part && i < part->length(); ++i) {
      const char16_t unit = part->characterAtIndex(i);
      if (unit == u'?' || unit == u'#') return false;
    }
  }
  // A colon in a host without brackets reads back as a port separator once
  // the scheme's default port is left out.
  const ZString* host = parts[0].get();
  if (host && host->length() > 0 && host->characterAtIndex(0) != u'[')
    for (uint64_t i = 0; i < host->length(); ++i)
      if (host->characterAtIndex(i) == u':') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, data, size, kZStringEncodingUTF8);
  if (!text) return 0;

  // The text as a query, then the pairs written and read again: the same
  // pairs, for those the written form can carry (an empty value is written
  // without "=", and "&", "=" and "+" are left unescaped).
  ZSmartPtr<ZMutableDictionary> pairs;
  ZURL::parametersFromString(pairs, text);
  if (!pairs) std::abort();
  ZSmartPtr<ZMutableDictionary> plain;
  ZMutableDictionary::dictionary(plain);
  ZSmartPtr<ZMutableArray> keys;
  pairs->allKeys(keys);
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> value;
    pairs->stringForKey(value, key);
    if (key && value && value->length() > 0 && carriable(key) && carriable(value))
      plain->setObjectForKey(value, key);
  }
  ZSmartPtr<ZString> written;
  ZURL::queryStringFromDictionary(written, plain);
  if (!written) std::abort();
  ZSmartPtr<ZMutableDictionary> again;
  ZURL::parametersFromString(again, written);
  if (!again || !again->isEqual(plain)) std::abort();

  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  if (!url) return 0;
  ZSmartPtr<ZString> out;
  url->absoluteString(out);
  if (!out) std::abort();
  // The full text reads back as the same URL. Not for texts with escapes
  // (the path is written unescaped), nor when another part holds a "?" or
  // "#" (an empty query or fragment is not written, so a "?" or "#" before
  // it would take its place), nor for a bare host with a colon.
  if (!std::memchr(data, '%', size) && plainParts(url)) {
    ZSmartPtr<ZURL> again;
    ZURL::URLWithString(again, out);
    if (!again || !again->isEqual(url)) std::abort();
  }
  url->pathQueryString(out);
  if (!out) std::abort();
  url->description(out);
  if (!out) std::abort();
  ZSmartPtr<ZDictionary> parameters;
  url->parameters(parameters);
  ZSmartPtr<ZObject> copy;
  url->copy(copy);
  if (!copy || !copy->isEqual(url) || copy->hash() != url->hash()) std::abort();
  return 0;
}
