// The ZVS tile decoder against hostile packets. One decoder over one
// 200x120 framebuffer lives for the whole run, as it does for a stream:
// tile records, cache, tables and quantisation factor carry from input to
// input (a decoder is a 19 MB allocation, too slow to make per input under
// the sanitizers). Byte 0 of an input says where the rest splits into two
// packets (0: one packet). A crash may need the inputs before it: replay the
// corpus in order (-runs) to reproduce one.
#include <cstddef>
#include <cstdint>

#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

#include "FuzzSupport.h"

namespace {

struct Stream {
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<ZMutableMediaType> type;
  ZSmartPtr<HVPZVSDecoder> decoder;
};

Stream* gStream = nullptr;

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  gStream = new Stream;
  gStream->framebuffer = new RFBFramebuffer(0);
  gStream->framebuffer->setInternalFormat(kZBitmapFormatBGRA32);
  HVGLFrameBufferLayer::create(gStream->layer, gStream->framebuffer);
  ZMutableMediaType::createVideo(gStream->type, kZMediaFormatZVS);
  gStream->type->setIntAttribute(kZMediaTypeWidth, 200);
  gStream->type->setIntAttribute(kZMediaTypeHeight, 120);
  gStream->decoder = new HVPZVSDecoder;
  gStream->decoder->setLayer(gStream->layer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t bodySize = size - 1;
  const size_t split = bodySize ? data[0] % (bodySize + 1) : 0;
  const size_t parts[2][2] = {{0, split ? split : bodySize}, {split, split ? bodySize - split : 0}};
  for (const auto& part : parts) {
    if (part[1] == 0) continue;
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, gStream->type, body + part[0], part[1], 0, nullptr,
                                  -1.0);
    gStream->decoder->decode(sample);
  }
  return 0;
}
