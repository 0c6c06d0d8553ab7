/*
 * Gives settings code its shared low-level steps: key strings, dictionary stores and copies, port
 * narrowing, new identifiers and digest input. Literal keys go through hvKey, which takes the
 * string object from one shared cache. The digest helpers feed a context that the caller owns, so
 * the order of the calls decides the result.
 */
#include "settings/HVSettingsKeys.h"

#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZStringCache.h"
#include "foundation/services/ZSHA.h"

ZSmartPtr<ZString> hvKey(const char* literal) {
  ZSmartPtr<ZString> out;
  ZStringCache::shared()->stringForLiteral(out, literal);
  return out;
}

bool hvIsText(const ZObject* text, const char* literal) {
  const ZString* s = zCast<ZString>(text);
  return s && s->compareCString(literal, kZStringEncodingUTF8) == 0;
}

int32_t hvPortValue(const ZNumber* number) {
  const int64_t value = number->longLongValue();
  // The range test comes before the cast: 2147483647 passes, 2147483648 gives -1. A stored -1 also
  // reads as -1, and number must not be null.
  return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

int32_t hvStoreValue(ZMutableDictionary* dictionary, ZObject* value, const ZString* key) {
  if (!key) return kZResultFail;
  if (value)
    dictionary->setObjectForKey(value, const_cast<ZString*>(key));
  else
    dictionary->removeObjectForKey(key);
  return kZResultOK;
}

void hvNewUID(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZGUID> guid;
  ZGUID::createRandom(guid);
  // Cleared first, so a failed creation leaves null and not the caller's earlier text.
  out = nullptr;
  if (guid) guid->stringValue(out);
}

void hvMutableCopyOrEmpty(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary) {
  mutableDictionaryCopy(out, dictionary);
  if (!out) ZMutableDictionary::createEmpty(out);
}

void hvCopyPresentEntries(ZMutableDictionary* to, const ZDictionary* from,
                          std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    ZSmartPtr<ZObject> value;
    from->objectForKey(value, hvKey(key));
    // An entry already in the target survives when the source lacks that key.
    if (value) to->setObjectForKey(value, hvKey(key));
  }
}

void hvAddDigestField(ZSHA* digest, const void* bytes, uint64_t length, bool present) {
  // A set but empty field adds no bytes, so it digests like an absent one.
  if (present && length)
    ignoreResult(digest->update(bytes, length),
                 "hashing into memory cannot fail once the context exists");
}

void hvAddDigestText(ZSHA* digest, const ZString* text) {
  // The encoded bytes, not a C string: a text holding U+0000 would end there
  // and share its digest with every text of the same start.
  ZSmartPtr<ZData> utf8;
  if (text) text->dataUsingEncoding(utf8, kZStringEncodingUTF8);
  hvAddDigestField(digest, utf8 ? utf8->bytes() : nullptr, utf8 ? utf8->length() : 0,
                   text != nullptr);
}
