// Helpers the HTTP tests share: strings and data from literals and back.
// Test code only.
#pragma once

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace httptest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

inline ZSmartPtr<ZData> data(const std::string& bytes) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
  return out;
}

inline std::string text(const ZString* s) { return s ? s->stdString() : std::string("<null>"); }

inline std::string bytes(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length())
           : std::string("<null>");
}

}  // namespace httptest
