/*
 * Looks UI texts up in the application's catalogue by their English wording and falls back to that
 * wording when no usable string results.
 */
#include "foundation/ZLocalizedString.h"

#include "platform/foundation/NSBundleStrings.h"

void localizedString(ZSmartPtr<ZString>& out, const char* key, const char* /*comment*/) {
  if (!key) {
    out = nullptr;
    return;
  }
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, nsbundle::localizedStringForKey(key));
  // A catalogue entry that is no UTF-8 must not lose the text altogether.
  if (!text) ZString::stringWithUTF8String(text, key);
  out = text;
}

void localizedStringForString(ZSmartPtr<ZString>& out, const ZString* key) {
  const char* utf8 = key ? key->UTF8String() : nullptr;
  ZSmartPtr<ZString> text;
  if (utf8) ZString::stringWithUTF8String(text, nsbundle::localizedStringForKey(utf8));
  // The fallback is the key object itself, not a copy, so the result may share it with the caller.
  // The const is cast away because the smart pointer holds a non-const string.
  if (!text && key) text = const_cast<ZString*>(key);
  out = text;
}
