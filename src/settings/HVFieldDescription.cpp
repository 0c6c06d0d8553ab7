/*
 * Builds the small dictionaries and arrays from which attachments describe their fields, and reads
 * values and defaults for them. The description builders fill a mutable dictionary and pass it to
 * finish, which hands out an immutable copy. The table functions share one lookup rule: entries
 * are scanned in order and the first with a matching key decides.
 */
#include "settings/HVFieldDescription.h"

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"

namespace {

void finish(ZSmartPtr<ZDictionary>& out, ZMutableDictionary* description) {
  ZSmartPtr<ZObject> immutable;
  description->copy(immutable);
  out = immutable.cast<ZDictionary>();
}

}  // namespace

void hvFieldDescription(ZSmartPtr<ZDictionary>& out, const char* type, const char* prompt) {
  // The temporary key object lives until the end of this full expression, so the raw pointer stays
  // valid throughout the call.
  hvFieldDescriptionWithPrompt(out, type, prompt ? hvKey(prompt).get() : nullptr);
}

void hvFieldDescriptionWithPrompt(ZSmartPtr<ZDictionary>& out, const char* type,
                                  ZString* prompt) {
  ZSmartPtr<ZMutableDictionary> description;
  ZMutableDictionary::createEmpty(description);
  description->setObjectForKey(hvKey(type), hvKey("type"));
  // Without a prompt the key is left out altogether, not stored empty.
  if (prompt) description->setObjectForKey(prompt, hvKey("promptValue"));
  finish(out, description);
}

void hvSelectDescription(ZSmartPtr<ZDictionary>& out, ZArray* values, ZArray* friendlyValues) {
  ZSmartPtr<ZMutableDictionary> description;
  ZMutableDictionary::createEmpty(description);
  description->setObjectForKey(hvKey("select"), hvKey("type"));
  if (values) description->setObjectForKey(values, hvKey("values"));
  if (friendlyValues) description->setObjectForKey(friendlyValues, hvKey("friendlyValues"));
  finish(out, description);
}

void hvTextArray(ZSmartPtr<ZMutableArray>& out, std::initializer_list<const char*> texts) {
  ZMutableArray::create(out);
  hvAppendKeys(out, texts);
}

void hvNumberArray(ZSmartPtr<ZMutableArray>& out, std::initializer_list<int64_t> numbers) {
  ZMutableArray::create(out);
  for (int64_t n : numbers) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInteger(number, n);
    out->addObject(number);
  }
}

void hvLocalizedArray(ZSmartPtr<ZMutableArray>& out,
                      std::initializer_list<std::pair<const char*, const char*>> texts) {
  ZMutableArray::create(out);
  for (const auto& [text, context] : texts) {
    ZSmartPtr<ZString> shown;
    localizedString(shown, text, context);
    out->addObject(shown);
  }
}

void hvAppendKeys(ZMutableArray* keys, std::initializer_list<const char*> names) {
  for (const char* name : names) keys->addObject(hvKey(name));
}

// Numbers are tried before texts. When the answer is false, *out is left as it was, so callers
// must check the result first.
bool hvIntegerFromValue(const ZObject* value, int64_t* out) {
  if (auto* number = zCast<ZNumber>(value)) {
    *out = number->longLongValue();
    return true;
  }
  if (auto* text = zCast<ZString>(value)) {
    *out = text->longLongValue();
    return true;
  }
  return false;
}

void hvDisplaySize(const ZObject* entry, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  // Both sizes are already 0 here, so an entry that is not a dictionary yields 0 by 0 instead of
  // undefined values.
  auto* display = zCast<ZDictionary>(entry);
  if (!display) return;
  ZSmartPtr<ZNumber> number;
  display->numberForKey(number, hvKey("width"));
  if (number) *width = number->intValue();
  display->numberForKey(number, hvKey("height"));
  if (number) *height = number->intValue();
}

// Makes a new object per call. When no entry matches, out is not touched and the answer is false.
bool hvDefaultFromTable(ZSmartPtr<ZObject>& out, std::span<const HVKeyDefault> table,
                        const ZString* key) {
  for (const HVKeyDefault& entry : table) {
    if (!hvIsText(key, entry.key)) continue;
    ZSmartPtr<ZNumber> number;
    switch (entry.kind) {
      case HVKeyDefault::kText:
        out = hvKey(entry.text).get();
        // Texts return here because only the other kinds go through number, which is still null at
        // this point.
        return true;
      case HVKeyDefault::kBool:
        ZNumber::numberWithBool(number, entry.number != 0);
        break;
      case HVKeyDefault::kInt:
        ZNumber::numberWithInt(number, static_cast<int32_t>(entry.number));
        break;
      case HVKeyDefault::kUnsigned:
        // Needs its own kind for values above the signed 32-bit range: 4000000000 stays itself
        // here, but under kInt it would become -294967296.
        ZNumber::numberWithUnsignedInt(number, static_cast<uint32_t>(entry.number));
        break;
    }
    out = number.get();
    return true;
  }
  return false;
}

// Booleans and both integer kinds are all ZNumber, so the answer separates only text from number.
// It is the kClassName constant itself, which suits lookups that compare class names by address.
const char* hvValueClassFromTable(std::span<const HVKeyDefault> table, const ZString* key) {
  for (const HVKeyDefault& entry : table)
    if (hvIsText(key, entry.key))
      return entry.kind == HVKeyDefault::kText ? ZString::kClassName : ZNumber::kClassName;
  return nullptr;
}
