// Key and payloads shared by the crypt stream tests. Used only by
// *_test.cpp files.
#pragma once

#include <string>

#include "foundation/ZData.h"

namespace crypttest {

inline const char kKey[] = "0123456789abcdef";

inline ZSmartPtr<ZData> key() {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, kKey, 16);
  return d;
}

// Bytes that repeat only every 23, so a misplaced block shows.
inline std::string payloadOf(size_t length, char seed = 'a') {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char(seed + i % 23);
  return s;
}

}  // namespace crypttest
