// The chunked transfer decoder against a hostile peer: the input (after
// one byte choosing the output buffer size) is decoded in memory with the
// output size and input steps the byte gives, checking the counts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/ZHTTPChunkedInputStream.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t outputSize = 1 + (data[0] & 0x3F);
  const size_t step = 1 + (data[0] >> 6) * 7;
  data += 1;
  size -= 1;
  ZHTTPChunkedDecoder decoder;
  std::vector<uint8_t> output(outputSize);
  size_t offset = 0;
  while (offset < size && !decoder.isFinished()) {
    const size_t length = size - offset < step ? size - offset : step;
    size_t consumed = 0;
    size_t produced = 0;
    if (decoder.decode(data + offset, length, output.data(), output.size(), &consumed, &produced)
            .failed())
      return 0;
    if (consumed > length || produced > output.size()) __builtin_trap();
    // A full output buffer may leave input; anything else must move on.
    if (consumed == 0 && produced == 0) __builtin_trap();
    offset += consumed;
  }
  return 0;
}
