#include "app/dispatch/HVLoggableText.h"

#include <cstring>
#include <string>
#include <string_view>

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

bool isSecretName(std::string_view name) {
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, std::string(name).c_str());
  return text && ZURL::isSecretParameterName(text);
}

void erase(char* from, char* to) {
  for (char* c = from; c < to; ++c) *c = 'x';
}

// Parameters read as the URL's parameters are: "&", "?" and "#" separate
// them, the key is decoded ("+" a space, %XX escapes).
void eraseSecretParameters(char* from, char* end) {
  for (char* piece = from; piece < end;) {
    char* next = piece;
    while (next < end && !std::strchr("&?#", *next)) ++next;
    char* eq = static_cast<char*>(std::memchr(piece, '=', size_t(next - piece)));
    if (eq) {
      std::string key(piece, eq);
      for (char& c : key)
        if (c == '+') c = ' ';
      ZSmartPtr<ZString> raw, decoded;
      ZString::stringWithUTF8String(raw, key.c_str());
      if (raw) raw->stringByRemovingPercentEscapes(decoded);
      if (!decoded) decoded = raw;
      if (decoded && ZURL::isSecretParameterName(decoded)) erase(eq + 1, next);
    }
    piece = next + 1;
  }
}

}  // namespace

void hvEraseSecrets(char* word) {
  if (!word) return;
  char* start = word;
  while (*start == ' ' || *start == '\t' || *start == '\n') ++start;
  char* end = start + std::strlen(start);
  if (*start == '-') {
    char* eq = std::strchr(start, '=');
    if (!eq) return;
    const char* nameStart = start;
    while (*nameStart == '-') ++nameStart;
    std::string_view name(nameStart, size_t(eq - nameStart));
    // "--zlog:mutemodule=" style names: the last word names the value.
    if (const size_t last = name.find_last_of(":."); last != std::string_view::npos)
      name = name.substr(last + 1);
    if (isSecretName(name)) erase(eq + 1, end);
    return;
  }
  // "scheme://user:password@host": the scheme holds none of "/?#".
  char* authority = std::strstr(start, "://");
  if (authority && authority > start && authority + 1 == start + std::strcspn(start, "/?#")) {
    authority += 3;
    char* authorityEnd = authority + std::strcspn(authority, "/?#");
    char* at = nullptr;
    for (char* c = authority; c < authorityEnd; ++c)
      if (*c == '@') at = c;
    if (at) {
      char* colon = static_cast<char*>(std::memchr(authority, ':', size_t(at - authority)));
      if (colon) erase(colon + 1, at);
    }
  }
  char* parameters = start + std::strcspn(start, "?#");
  if (parameters < end) eraseSecretParameters(parameters + 1, end);
}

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
