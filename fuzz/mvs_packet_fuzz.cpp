// The MVS tile decoder against hostile packets. One decoder lives for the
// whole run, as it does for a VNC connection: tile states, cache, counters
// and quantisation tables carry from input to input (a decoder is a 6 MB
// allocation, too slow to make per input under the sanitizers). Input:
// bytes 0 and 1 give the framebuffer size (8 to 263 pixels each; a new size
// rebuilds the tile states), byte 2 its format (0 to 3), bytes 3 to 6 the
// rectangle (x, y, width, height; it may reach past the framebuffer, which
// must be refused), byte 7 where the rest splits into two packets (0: one
// packet) and, in bit 7, a lenient cache index check. A crash may need the
// inputs before it: replay the corpus in order (-runs) to reproduce one.
#include <cstddef>
#include <cstdint>

#include "hvp/channels/tilecodecs/HVDecoderMVS.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

#include "FuzzSupport.h"

namespace {

HVDecoderMVS* gDecoder = nullptr;

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  gDecoder = new HVDecoderMVS;
  gDecoder->retain();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint64_t width = 8 + data[0], height = 8 + data[1];
  ZSmartPtr<RFBFramebuffer> framebuffer(new RFBFramebuffer(0));
  framebuffer->setInternalFormat(data[2] % 4);
  if (framebuffer->setPhysicalSize(width, height).failed()) return 0;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, framebuffer);
  gDecoder->setStrictCacheIndex(!(data[7] & 0x80));
  const int64_t x = data[3], y = data[4], w = data[5] + 1, h = data[6] + 1;

  const uint8_t* body = data + 8;
  const size_t bodySize = size - 8;
  const size_t split = bodySize ? (data[7] & 0x7F) % (bodySize + 1) : 0;
  const size_t parts[2][2] = {{0, split ? split : bodySize}, {split, split ? bodySize - split : 0}};
  for (const auto& part : parts)
    if (part[1] != 0) gDecoder->decode(body + part[0], part[1], layer, x, y, w, h);
  return 0;
}
