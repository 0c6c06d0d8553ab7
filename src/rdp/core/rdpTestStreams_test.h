// Streams for the RDP core's tests: one over a copy of given bytes (its
// length exactly those bytes, so a read past them trips the sanitizer) and
// an empty one of a given capacity to write into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rdp/compat/wStream.h"
#include "support/HexBytes.h"

namespace rdptest {

// Owns the bytes the stream borrows.
struct ByteStream {
  explicit ByteStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    wStream::fromBuffer(stream, data.empty() ? nullptr : data.data(), data.size(), false);
  }
  explicit ByteStream(const std::string& hex) : ByteStream(wztest::hexBytes(hex)) {}
  wStream& operator*() { return *stream; }
  wStream* operator->() { return stream.get(); }

  std::vector<uint8_t> data;
  ZSmartPtr<wStream> stream;
};

// A zero-filled stream of capacity bytes to write into.
inline ByteStream writable(size_t capacity) { return ByteStream(std::vector<uint8_t>(capacity)); }

// The bytes from the start of the stream up to its position, as hex.
inline std::string written(wStream& s) { return wztest::hexText(s.buffer(), s.getPosition()); }

}  // namespace rdptest
