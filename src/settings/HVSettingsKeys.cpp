#include "settings/HVSettingsKeys.h"

#include "foundation/ZDictionary.h"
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
