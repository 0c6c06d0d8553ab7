// The VNC client's server message reader against a hostile server: the
// whole stream after ServerInit, every message type and every decoder. The
// first byte chooses the pixel format: its value modulo 3 the bits per pixel
// (8, 16 or 32), bit 0 of its value divided by 3 the other framebuffer
// layouts (RGB555 and BGRA32 instead of RGB565 and RGBA32). The rest is what
// the server sends, read message after message until one fails.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"

#include "FuzzSupport.h"

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kDepths[3] = {8, 16, 32};
  const int32_t depth = kDepths[data[0] % 3];
  const bool otherLayouts = (data[0] / 3) & 1;
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data + 1, size - 1);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);

  ZSmartPtr<RFBFramebuffer> framebuffer = new RFBFramebuffer(0);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, framebuffer);
  ZSmartPtr<RFBClient> client =
      new RFBClient(otherLayouts ? kZBitmapFormatRGB555 : kZBitmapFormatRGB565,
                    otherLayouts ? kZBitmapFormatBGRA32 : kZBitmapFormatRGBA32, layer, nullptr,
                    nullptr);
  client->attachStreams(input, output);
  client->setFramebufferBpp(depth);
  framebuffer->setPhysicalSize(64, 48);
  client->sendPixelFormatForBpp(depth);
  for (int i = 0; i < 64; ++i) {
    bool update = false, displayInfo = false;
    if (client->processServerMessage(update, displayInfo).failed()) break;
  }
  return 0;
}
