// The rfb-rects mode of codec_tool: FramebufferUpdate messages read by an
// RFBClient drawing into a framebuffer, so that the rectangle decoders, the
// reader's CopyRect and the framebuffer's pixel conversions are checked
// together, with the decoders' state carried from message to message.
//
//   rfb-rects  16-bit bitmap format (1), 32-bit bitmap format (1), bits per
//              pixel (1), width and height (16-bit), then steps:
//                'M', length (32-bit), one server message
//                'P', bits per pixel (1): SetPixelFormat and the bitmap
//                     format for it, as the connection does
//                'B', bitmap format (1): the framebuffer's format alone
//              The bitmap starts as byte i of its packed rows = 7i + 3.
//              Answers the number of steps run (16-bit), then per step its
//              result (32-bit), the bitmap format (1) and the CRC-32 of the
//              packed rows; then the final packed rows. A failing step is
//              the last one run.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZStreamTesting.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkSource.h"

#include "ToolBytes.h"

namespace {

std::string packedRows(RFBFramebuffer* fb) {
  ZBitmap* bitmap = fb->bitmap();
  const ZIntSize size = fb->size();
  const auto rowBytes = static_cast<size_t>(size.width) *
                        static_cast<size_t>(zBitmapBytesPerPixel(fb->internalFormat()));
  std::string rows;
  for (int64_t y = 0; y < size.height; ++y)
    rows.append(reinterpret_cast<const char*>(bitmap->rowPointer(y)), rowBytes);
  return rows;
}

}  // namespace

ZResult rfbRects(const std::string& in, std::string& out) {
  crosscheck::FieldReader c(in);
  const auto format16 = static_cast<int32_t>(c.be(1));
  const auto format32 = static_cast<int32_t>(c.be(1));
  const auto bpp = static_cast<int32_t>(c.be(1));
  const auto width = static_cast<uint32_t>(c.be(2)), height = static_cast<uint32_t>(c.be(2));
  if (!c.ok() || !width || !height || (format16 != 1 && format16 != 3) ||
      (format32 != 0 && format32 != 2))
    return kZResultInvalidArguments;
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(bpp == 16 ? format16 : format32);
  if (fb->setPhysicalSize(width, height).failed()) return kZResultFail;
  {
    std::string start = packedRows(fb);
    const size_t rowBytes = start.size() / height;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = fb->bitmap()->rowPointer(y);
      for (size_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<uint8_t>((y * rowBytes + i) * 7 + 3);
    }
  }
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<crosscheck::RecordingOutput> sent = new crosscheck::RecordingOutput;
  ZSmartPtr<RFBClient> client = new RFBClient(format16, format32, layer, nullptr, nullptr);
  client->attachStreams(wire, sent);
  // Reads past a message only happen when a decoder mistakes its length.
  client->source()->setTimeout(0.2);
  if (client->sendPixelFormatForBpp(bpp).failed()) return kZResultInvalidArguments;

  struct Step {
    char kind;
    std::string bytes;
  };
  std::vector<Step> plan;
  for (;;) {
    const std::string kind = c.take(1);
    if (!c.ok()) break;
    if (kind == "M") {
      plan.push_back({'M', c.take(c.be(4))});
    } else if (kind == "P" || kind == "B") {
      plan.push_back({kind[0], c.take(1)});
    } else {
      return kZResultInvalidArguments;
    }
    if (!c.ok()) return kZResultInvalidArguments;
  }

  std::string steps;
  uint32_t done = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const Step& step = plan[i];
    ZResult r = kZResultOK;
    if (step.kind == 'M') {
      wire->push(step.bytes);
      if (i + 1 == plan.size()) wire->finish();
      bool update = false, display = false;
      r = client->processServerMessage(update, display);
    } else if (step.kind == 'P') {
      const int32_t depth = static_cast<uint8_t>(step.bytes[0]);
      r = client->sendPixelFormatForBpp(depth);
      if (r.succeeded()) client->setFramebufferBpp(depth);
    } else {
      fb->setInternalFormat(static_cast<uint8_t>(step.bytes[0]));
    }
    ++done;
    crosscheck::putBigEndian(steps, static_cast<uint32_t>(static_cast<int32_t>(r)));
    steps.push_back(static_cast<char>(fb->internalFormat()));
    const std::string rows = packedRows(fb);
    crosscheck::putBigEndian(steps, crc32(0, reinterpret_cast<const Bytef*>(rows.data()),
                                          static_cast<uInt>(rows.size())));
    if (r.failed()) break;
  }
  crosscheck::putBigEndian(out, done, 2);
  out += steps;
  out += packedRows(fb);
  return kZResultOK;
}
