#include "settings/HVSettingsKeys.h"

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
