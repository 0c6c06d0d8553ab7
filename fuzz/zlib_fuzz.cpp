// Compressed input from a peer: whole-buffer inflation in every framing
// under a small output cap, and the stateful inflater fed in small pieces.
#include <cstddef>
#include <cstdint>

#include "foundation/services/ZZLibHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t framing = data[0] % 3;
  ++data;
  --size;
  ZByteStorage out(ZVectorGrowPowersOfTwo);
  ZZLibHelper::decompressBytes(data, size, framing, out, 1 << 20);

  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  uint8_t buffer[512];
  const uint8_t* in = data;
  size_t left = size;
  uint64_t produced = 0;
  while (left > 0 && produced < (1 << 20)) {
    uint32_t piece = static_cast<uint32_t>(left < 97 ? left : 97);
    const uint8_t* p = in;
    uint8_t* o = buffer;
    uint32_t room = sizeof buffer;
    ZResult r = z->decompressBufferPart(&p, &piece, &o, &room, true, framing);
    produced += sizeof buffer - room;
    const size_t used = static_cast<size_t>(p - in);
    in = p;
    left -= used;
    if (r.failed() && r != kZResultZLibBufError) break;
    if (used == 0 && room == sizeof buffer) break;
  }
  return 0;
}
