// Test helper: a finished zlib stream, as a server sends a whole compressed
// block (Apple cursors, clipboard payloads). Used by *_test.cpp only.
#pragma once

#include <zlib.h>

#include <string>

inline std::string rfbDeflated(const std::string& plain) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &length,
           reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()));
  out.resize(length);
  return out;
}
