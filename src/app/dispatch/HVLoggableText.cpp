#include "app/dispatch/HVLoggableText.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPText.h"

namespace {

const char kRedacted[] = "<REDACTED>";

void literal(ZSmartPtr<ZString>& out, const char* text) {
  ZString::stringWithUTF8String(out, text);
}

bool contains(const std::u16string& text, const char16_t* part) {
  return text.find(part) != std::u16string::npos;
}

std::u16string unitsOf(const ZString* s) {
  std::u16string units(s->length(), u'\0');
  if (!units.empty()) s->getCharacters(units.data(), 0, units.size());
  return units;
}

}  // namespace

void hvLoggableURL(ZSmartPtr<ZString>& out, const ZString* text) {
  if (!text) return literal(out, "<none>");
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  if (!url) return literal(out, kRedacted);
  ZString::stringWithUTF8String(out, zhttp::loggableURL(text).c_str());
}

void hvLoggableArgument(ZSmartPtr<ZString>& out, const ZString* word) {
  if (!word) return literal(out, "<none>");
  ZSmartPtr<ZString> trimmed;
  word->stringByTrimmingWhitespace(trimmed);
  const std::u16string units = unitsOf(trimmed);
  if (!units.empty() && units[0] == u'-') {
    const size_t eq = units.find(u'=');
    if (eq == std::u16string::npos) {
      out = const_cast<ZString*>(word);
      return;
    }
    const size_t nameStart = units.find_first_not_of(u'-');
    std::u16string name = units.substr(nameStart, eq - nameStart);
    // "--zlog:mutemodule=" style names: the last word names the value.
    const size_t colon = name.find_last_of(u":.");
    if (colon != std::u16string::npos) name = name.substr(colon + 1);
    ZSmartPtr<ZString> nameString;
    ZString::stringWithCharacters(nameString, name.c_str());
    if (!ZURL::isSecretParameterName(nameString)) {
      out = const_cast<ZString*>(word);
      return;
    }
    const std::u16string kept = units.substr(0, eq + 1) + u"<REDACTED>";
    ZString::stringWithCharacters(out, kept.c_str());
    return;
  }
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, word);
  if (url) return hvLoggableURL(out, word);
  if (contains(units, u"://") || contains(units, u"@")) return literal(out, kRedacted);
  out = const_cast<ZString*>(word);
}

void hvLoggableArguments(ZSmartPtr<ZArray>& out, const ZArray* words) {
  out = nullptr;
  if (!words) return;
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (uint64_t i = 0; i < words->count(); ++i) {
    ZObject* item = words->objectAtIndexUnretained(i);
    ZSmartPtr<ZString> shown;
    if (const auto* word = zCast<ZString>(item))
      hvLoggableArgument(shown, word);
    else
      literal(shown, kRedacted);
    list->addObject(shown);
  }
  out = list.get();
}
