#include "settings/HVRedaction.h"

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsKeys.h"

namespace {

// Deep enough for any settings record; deeper levels are dropped, not shown.
constexpr int kMaxDepth = 8;

void redact(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
            const ZArray* secretKeys, int depth);

// A value held at depth as shown: dictionaries redacted, arrays walked, as
// dictionaries inside them may hold secrets too. Each level counts.
void redactValue(ZSmartPtr<ZObject>& value, const ZArray* secretKeys, int depth) {
  if (auto* nested = zCast<ZDictionary>(value.get())) {
    ZSmartPtr<ZMutableDictionary> inner;
    redact(inner, nested, secretKeys, depth + 1);
    value = inner.get();
  } else if (auto* list = zCast<ZArray>(value.get())) {
    ZSmartPtr<ZMutableArray> shown;
    ZMutableArray::create(shown);
    for (uint64_t i = 0; depth < kMaxDepth && i < list->count(); ++i) {
      ZSmartPtr<ZObject> element(list->objectAtIndexUnretained(i));
      redactValue(element, secretKeys, depth + 1);
      shown->addObject(element);
    }
    value = shown.get();
  }
}

void redact(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
            const ZArray* secretKeys, int depth) {
  ZMutableDictionary::createEmpty(out);
  if (!dictionary || depth > kMaxDepth) return;
  ZSmartPtr<ZString> hidden = hvKey("<REDACTED>");
  ZSmartPtr<ZMutableArray> keys;
  dictionary->allKeys(keys);
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZObject* key = keys->objectAtIndexUnretained(i);
    auto* name = zCast<ZString>(key);
    if (name && (ZURL::isSecretParameterName(name) ||
                 (secretKeys && secretKeys->containsObject(name)))) {
      out->setObjectForKey(hidden, key);
      continue;
    }
    ZSmartPtr<ZObject> value;
    dictionary->objectForKey(value, key);
    redactValue(value, secretKeys, depth);
    out->setObjectForKey(value, key);
  }
}

}  // namespace

void hvRedactedCopy(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
                    const ZArray* secretKeys) {
  redact(out, dictionary, secretKeys, 0);
}

void hvRedactedDescription(ZSmartPtr<ZString>& out, const char* className, const void* object,
                           const ZDictionary* dictionary,
                           std::span<const char* const> secretKeys) {
  ZSmartPtr<ZMutableArray> secrets;
  ZMutableArray::create(secrets);
  for (const char* key : secretKeys) secrets->addObject(hvKey(key));
  ZSmartPtr<ZMutableDictionary> shown;
  hvRedactedCopy(shown, dictionary, secrets);
  ZSmartPtr<ZString> text;
  shown->description(text);
  ZString::stringWithCFormat(out, "%s %p: %s", className, object,
                             text ? text->UTF8String() : "(null)");
}
