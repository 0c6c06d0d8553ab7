#include "settings/HVSettingsKeys.h"

#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZStringCache.h"

ZSmartPtr<ZString> hvKey(const char* literal) {
  ZSmartPtr<ZString> out;
  ZStringCache::shared()->stringForLiteral(out, literal);
  return out;
}

bool hvIsText(const ZObject* text, const char* literal) {
  const ZString* s = zCast<ZString>(text);
  return s && s->compareCString(literal, kZStringEncodingUTF8) == 0;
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
    if (value) to->setObjectForKey(value, hvKey(key));
  }
}
