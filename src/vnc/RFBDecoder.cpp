/*
 * Binds an encoding decoder to a byte source, a layer and the framebuffer behind it, then routes
 * each rectangle to a handler for its pixel size. init must succeed first, because the drawing
 * helpers and the layer lock use the stored pointers without testing them. decodeRect checks the
 * depth and then the bounds before calling a handler, and the handlers here refuse until a
 * subclass overrides them. Subclasses can pull single pixels from the source with readPixel and
 * draw through fillPixel and putPixels.
 */
#include "vnc/RFBDecoder.h"

#include "foundation/ZLog.h"
#include "session_renderer/layers/MHVPFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBDecoder);

RFBDecoder::~RFBDecoder() = default;

ZResult RFBDecoder::init(RFBNetworkSource* source, ZObject* layer) {
  auto* frameBufferLayer = zCast<MHVPFrameBufferLayer>(layer);
  auto* base = zCast<HVPLayer>(layer);
  ZSmartPtr<RFBFramebuffer> framebuffer;
  if (frameBufferLayer) frameBufferLayer->framebuffer(framebuffer);
  // All checks come before the assignments, so a failed init leaves an earlier source, layer and
  // framebuffer in place.
  if (!source || !base || !framebuffer) {
    zLog(className(), this, 1, "init: no frame-buffer layer with a framebuffer.");
    return kZResultInvalidArguments;
  }
  m_source = source;
  m_layer = base;
  m_framebuffer = framebuffer;
  return kZResultOK;
}

pthread_mutex_t* RFBDecoder::layerMutex() const { return m_layer->mutex(); }

ZResult RFBDecoder::checkRect(const char* tag, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  // A missing framebuffer or a negative side counts as size 0; casting a negative side straight to
  // unsigned would give a huge limit that lets everything pass.
  const ZIntSize size = m_framebuffer ? m_framebuffer->size() : ZIntSize{};
  const auto width = static_cast<uint64_t>(size.width < 0 ? 0 : size.width);
  const auto height = static_cast<uint64_t>(size.height < 0 ? 0 : size.height);
  // Operands are at most 32 bits wide, so the sums cannot wrap.
  if (x + w <= width && y + h <= height) return kZResultOK;
  zLog(tag, this, 2, "rectangle %llu:%llu %llux%llu lies outside the framebuffer %llux%llu.",
       static_cast<unsigned long long>(x), static_cast<unsigned long long>(y),
       static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
       static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
  return kZResultFBInvalidMessageFormat;
}

ZResult RFBDecoder::decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                               uint16_t h) {
  // The depth is tested before the rectangle, so an unsupported depth is the error reported even
  // when the rectangle is bad too.
  if (format.bitsPerPixel != 8 && format.bitsPerPixel != 16 && format.bitsPerPixel != 32)
    return kZResultFBUnsupportedColorDepth;
  if (ZResult r = checkRect(className(), x, y, w, h); r.failed()) return r;
  switch (format.bitsPerPixel) {
    case 8: return decodeRect8(x, y, w, h);
    case 16: return decodeRect16(x, y, w, h);
    default: return decodeRect32(x, y, w, h);
  }
}

ZResult RFBDecoder::decodeRect8(uint16_t, uint16_t, uint16_t, uint16_t) {
  return kZResultFBUnsupportedColorDepth;
}
ZResult RFBDecoder::decodeRect16(uint16_t, uint16_t, uint16_t, uint16_t) {
  return kZResultFBUnsupportedColorDepth;
}
ZResult RFBDecoder::decodeRect32(uint16_t, uint16_t, uint16_t, uint16_t) {
  return kZResultFBUnsupportedColorDepth;
}

void RFBDecoder::fillPixel(int bytesPerPixel, uint32_t pixel, int64_t x, int64_t y, int64_t w,
                           int64_t h) {
  const ZIntRect rect{{x, y}, {w, h}};
  if (bytesPerPixel == 1) {
    // The pixel sits in the low bytes, so narrowing keeps its value: 0x0000F81F becomes 0xF81F.
    const auto p = static_cast<uint8_t>(pixel);
    m_framebuffer->fillRect8(&p, rect);
  } else if (bytesPerPixel == 2) {
    const auto p = static_cast<uint16_t>(pixel);
    m_framebuffer->fillRect16(&p, rect);
  } else {
    m_framebuffer->fillRect32(&pixel, rect);
  }
}

void RFBDecoder::putPixels(int bytesPerPixel, const uint8_t* pixels, int64_t x, int64_t y,
                           int64_t w, int64_t h) {
  const ZIntRect rect{{x, y}, {w, h}};
  if (bytesPerPixel == 1)
    m_framebuffer->putPixels8(pixels, rect);
  else if (bytesPerPixel == 2)
    m_framebuffer->putPixels16(pixels, rect);
  else
    m_framebuffer->putPixels32(pixels, rect);
}

ZResult RFBDecoder::readPixel(int bytesPerPixel, uint32_t& pixel) {
  uint8_t b[4] = {};
  ZResult r = m_source->readExactly(b, static_cast<uint64_t>(bytesPerPixel));
  if (r.failed()) return r;
  // Bytes that were not read stay zero, so short pixels widen cleanly: the two bytes 1F F8 give
  // 0x0000F81F. The array sets the upper limit of 4 for bytesPerPixel.
  pixel = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return kZResultOK;
}
