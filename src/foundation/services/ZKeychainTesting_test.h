// Small helpers that the keychain tests share: strings, data and query
// dictionaries from literals, reading answers back, and files. Throw-away
// folders are wztest::TempFolder (support/TestJanitor.h).
//
// Threading: any thread; nothing here keeps state.
#pragma once

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

namespace keychaintest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

inline ZSmartPtr<ZData> bytes(const std::string& text) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, text.data(), text.size());
  return d;
}

inline std::string text(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : std::string("(null)");
}

// A query dictionary from key/value pairs; "class" (a generic password) is
// added unless withClass is false.
inline ZSmartPtr<ZMutableDictionary> dict(
    std::initializer_list<std::pair<const char*, ZObject*>> entries, bool withClass = true) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  if (withClass) d->setObjectForKey(str("genericPassword"), str("class"));
  for (auto& [k, v] : entries) d->setObjectForKey(v, str(k));
  return d;
}

inline std::string stringFor(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> s;
  if (d) d->stringForKey(s, str(key));
  return s ? s->stdString() : std::string("(none)");
}

inline bool has(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZObject> value;
  d->objectForKey(value, str(key));
  return static_cast<bool>(value);
}

// The whole file, or nothing when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string content(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(content.data(), std::streamsize(content.size()));
  return content;
}

}  // namespace keychaintest
