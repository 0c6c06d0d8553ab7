// Helpers shared by the buffered-stream tests: reproducible random bytes, a
// reader that drains a stream with reads of varying size, a feeder that
// pushes bytes into a scripted source in pieces, and a pipe whose two ends
// the test holds. Used only by *_test.cpp files.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/ZFileHandle.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZPipePosix.h"
#include "foundation/ZStreamTesting.h"

namespace buffertest {

inline std::string randomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Reads up to the end with reads of 1 to maxRead bytes; the end's code.
inline ZResult drain(ZInputStream* stream, std::string& out, uint32_t seed, size_t maxRead) {
  std::mt19937 generator(seed);
  std::vector<char> chunk(maxRead);
  for (;;) {
    ZResult wait = stream->waitForDataWithTimeout(10);
    if (wait.failed()) return wait;
    uint64_t count = 0;
    ZResult r = stream->read(chunk.data(), 1 + generator() % chunk.size(), &count);
    if (r == kZResultSocketEmpty) continue;
    if (r.failed()) return r;
    out.append(chunk.data(), count);
  }
}

// Pushes the bytes in pieces of 1 to maxPiece bytes, then the end.
inline void feedInPieces(ZScriptedInputStream* source, const std::string& bytes, uint32_t seed,
                         size_t maxPiece) {
  std::mt19937 generator(seed);
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t piece = std::min<size_t>(bytes.size() - offset, 1 + generator() % maxPiece);
    source->push(bytes.substr(offset, piece));
    offset += piece;
  }
  source->finish();
}

// A pipe and both its ends; open() is false when it could not be made.
struct TestPipe {
  ZSmartPtr<ZPipePosix> pipe;
  ZSmartPtr<ZFileHandle> readEnd, writeEnd;

  bool open() {
    ZPipePosix::create(pipe);
    if (!pipe) return false;
    pipe->fileHandleForReading(readEnd);
    pipe->fileHandleForWriting(writeEnd);
    return readEnd && writeEnd;
  }
};

}  // namespace buffertest
