// The Tight decoder and the two cursor decoders over one wire, for
// tight_crosscheck.py.
//
//   codec_tool tight-session   in: bitmap format (8-bit), framebuffer width
//                              and height (16-bit), the cursor pictures'
//                              format (8-bit), the pixel format's bits per
//                              pixel and depth (8-bit each) and its red,
//                              green and blue maxima (16-bit each), the
//                              framebuffer's initial pixels, a rectangle
//                              count (16-bit), per rectangle x, y, width,
//                              height (16-bit each) and a kind (8-bit: 0
//                              Tight, 1 cursor, 2 Apple cursor), then the
//                              wire. Out: per rectangle its result and the
//                              wire bytes consumed so far (32-bit each),
//                              and for a cursor the hot spot, the picture's
//                              width and height (32-bit each) and its
//                              pixels; the run stops after a failure, as
//                              the reader does. Then the framebuffer.
//   codec_tool tight-jpeg      in: width, height (16-bit) and RGBA pixels;
//                              out: our JPEG of them (32-bit length first)
//                              and our decoding of that JPEG as RGBA.
#include <cstdint>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBDecoderCursor.h"
#include "vnc/RFBDecoderTight.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

#include "ToolBytes.h"

namespace {

using crosscheck::FieldReader;
using crosscheck::putBigEndian;

void putPicture(std::string& out, ZBitmap* picture, int64_t hotX, int64_t hotY) {
  putBigEndian(out, static_cast<uint64_t>(hotX));
  putBigEndian(out, static_cast<uint64_t>(hotY));
  const ZIntSize size = picture ? picture->size() : ZIntSize{0, 0};
  putBigEndian(out, static_cast<uint64_t>(size.width));
  putBigEndian(out, static_cast<uint64_t>(size.height));
  for (int64_t y = 0; y < size.height && size.width > 0; ++y)
    out.append(reinterpret_cast<const char*>(picture->rowPointer(y)),
               static_cast<size_t>(size.width) * 4);
}

ZResult tightSession(const std::string& in, std::string& out) {
  FieldReader c(in);
  const auto format = static_cast<int32_t>(c.be(1));
  const uint64_t width = c.be(2), height = c.be(2);
  const auto pictureFormat = static_cast<int32_t>(c.be(1));
  RFBPixelFormat pixel;
  pixel.bitsPerPixel = static_cast<uint8_t>(c.be(1));
  pixel.depth = static_cast<uint8_t>(c.be(1));
  pixel.trueColour = 1;
  pixel.redMax = static_cast<uint16_t>(c.be(2));
  pixel.greenMax = static_cast<uint16_t>(c.be(2));
  pixel.blueMax = static_cast<uint16_t>(c.be(2));
  if (!c.ok() || format < 0 || format > 3 || !width || !height)
    return kZResultInvalidArguments;
  const size_t rowBytes = width * static_cast<size_t>(zBitmapBytesPerPixel(format));
  const std::string initial = c.take(rowBytes * height);
  struct Rect {
    uint16_t x, y, w, h;
    uint8_t kind;
  };
  std::vector<Rect> rects(c.be(2));
  for (Rect& r : rects) {
    r.x = static_cast<uint16_t>(c.be(2));
    r.y = static_cast<uint16_t>(c.be(2));
    r.w = static_cast<uint16_t>(c.be(2));
    r.h = static_cast<uint16_t>(c.be(2));
    r.kind = static_cast<uint8_t>(c.be(1));
  }
  if (!c.ok()) return kZResultInvalidArguments;
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(format);
  if (fb->setPhysicalSize(width, height).failed()) return kZResultFail;
  ZBitmap* bitmap = fb->bitmap();
  for (uint64_t y = 0; y < height; ++y)
    std::memcpy(bitmap->rowPointer(static_cast<int64_t>(y)), initial.data() + y * rowBytes,
                rowBytes);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  const std::string stream = c.rest();
  ZSmartPtr<ZDataInputStream> wire;
  ZDataInputStream::streamWithBytes(wire, stream.data(), stream.size());
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  // One of each decoder for the whole run, as the reader keeps them.
  ZSmartPtr<RFBDecoderTight> tight = new RFBDecoderTight;
  ZSmartPtr<RFBDecoderCursor> cursor = new RFBDecoderCursor(pictureFormat);
  ZSmartPtr<RFBDecoderAppleCursor> apple = new RFBDecoderAppleCursor(pictureFormat);
  for (RFBDecoder* d : {static_cast<RFBDecoder*>(tight.get()), static_cast<RFBDecoder*>(cursor.get()),
                        static_cast<RFBDecoder*>(apple.get())})
    if (d->init(source, layer).failed()) return kZResultFail;
  for (const Rect& r : rects) {
    RFBDecoder* d = r.kind == 0   ? static_cast<RFBDecoder*>(tight.get())
                    : r.kind == 1 ? static_cast<RFBDecoder*>(cursor.get())
                                  : static_cast<RFBDecoder*>(apple.get());
    const ZResult result = d->decodeRect(pixel, r.x, r.y, r.w, r.h);
    putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(result)));
    putBigEndian(out, static_cast<uint64_t>(wire->position()));
    if (r.kind == 1) putPicture(out, cursor->picture(), cursor->hotSpotX(), cursor->hotSpotY());
    if (r.kind == 2) putPicture(out, apple->picture(), apple->hotSpotX(), apple->hotSpotY());
    if (result.failed()) break;
  }
  for (uint64_t y = 0; y < height; ++y)
    out.append(reinterpret_cast<const char*>(bitmap->rowPointer(static_cast<int64_t>(y))),
               rowBytes);
  return kZResultOK;
}

ZResult tightJPEG(const std::string& in, std::string& out) {
  FieldReader c(in);
  const auto w = static_cast<int64_t>(c.be(2)), h = static_cast<int64_t>(c.be(2));
  const std::string pixels = c.take(static_cast<size_t>(w * h * 4));
  if (!c.ok()) return kZResultInvalidArguments;
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::create(picture, kZBitmapFormatRGBA32);
  if (ZResult r = picture->setSize(w, h); r.failed()) return r;
  for (int64_t y = 0; y < h; ++y)
    std::memcpy(picture->rowPointer(y), pixels.data() + y * w * 4, static_cast<size_t>(w * 4));
  ZSmartPtr<ZMutableData> jpeg;
  ZMutableData::data(jpeg);
  if (ZResult r = ZImageEncoder::encodeWithAny(picture, jpeg, kZImageFileFormatJPEG); r.failed())
    return r;
  putBigEndian(out, jpeg->length());
  out.append(reinterpret_cast<const char*>(jpeg->bytes()), jpeg->length());
  ZSmartPtr<ZBitmapGeneric> decoded;
  ZBitmapGeneric::create(decoded, kZBitmapFormatRGBA32);
  if (ZResult r = ZImageDecoder::decodeWithAny(jpeg, decoded); r.failed()) return r;
  const ZIntSize size = decoded->size();
  if (size.width != w || size.height != h) return kZResultFail;
  for (int64_t y = 0; y < h; ++y)
    out.append(reinterpret_cast<const char*>(decoded->rowPointer(y)), static_cast<size_t>(w * 4));
  return kZResultOK;
}

}  // namespace

ZResult tightConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "tight-session") return tightSession(in, out);
  if (mode == "tight-jpeg") return tightJPEG(in, out);
  return kZResultInvalidArguments;
}
