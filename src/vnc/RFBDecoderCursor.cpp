/*
 * Builds a cursor picture from two consecutive blocks of the source, first the pixels and then a
 * one-bit mask. The depth handlers differ only in the bytes per pixel they pass to decode, which
 * draws the pixels into a 32-bit bitmap and then lets the mask set each pixel's alpha.
 */
#include "vnc/RFBDecoderCursor.h"

#include <cstring>

Z_CLASS_NAME_DEF(RFBDecoderCursor);

RFBDecoderCursor::RFBDecoderCursor(int32_t bitmapFormat) {
  ZBitmapGeneric::create(m_picture, bitmapFormat);
  ZBitmapCanvas::create(m_canvas, m_picture);
}

ZResult RFBDecoderCursor::decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y,
                                     uint16_t w, uint16_t h) {
  switch (format.bitsPerPixel) {
    case 8: return decodeRect8(x, y, w, h);
    case 16: return decodeRect16(x, y, w, h);
    case 32: return decodeRect32(x, y, w, h);
    default: return kZResultFBUnsupportedColorDepth;
  }
}

ZResult RFBDecoderCursor::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(1, x, y, w, h);
}
ZResult RFBDecoderCursor::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(2, x, y, w, h);
}
ZResult RFBDecoderCursor::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(4, x, y, w, h);
}

ZResult RFBDecoderCursor::decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w,
                                 uint16_t h) {
  m_hotSpotX = x;
  m_hotSpotY = y;
  const uint64_t pixelBytes = uint64_t{w} * h * static_cast<uint64_t>(bytesPerPixel);
  if (ZResult r = m_source->readIntoBuffer(pixelBytes, true); r.failed()) return r;
  if (ZResult r = m_picture->setSize(w, h); r.failed()) return r;
  // These pixels must be drawn before the mask is read, since both blocks are reached through the
  // source's buffer.
  const uint8_t* p = m_source->buffer();
  if (w > 0 && h > 0) {
    if (bytesPerPixel == 1) {
      m_canvas->putPixels8(p, w, h, w, {0, 0});
    } else if (bytesPerPixel == 2) {
      // Without a framebuffer, 16-bit pixels are taken as 555.
      if (m_framebuffer && m_framebuffer->internalFormat() == kZBitmapFormatRGB565)
        m_canvas->putPixelsRGB565(p, w, h, int64_t{w} * 2, false, 0, 0);
      else
        m_canvas->putPixelsRGB555(p, w, h, int64_t{w} * 2, false, 0, 0);
    } else {
      m_canvas->putPixels32(p, w, h, int64_t{w} * 4, {0, 0});
    }
  }
  // Mask rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
  const uint64_t maskRow = (uint64_t{w} + 7) / 8;
  if (ZResult r = m_source->readIntoBuffer(maskRow * h, true); r.failed()) return r;
  const uint8_t* mask = m_source->buffer();
  for (int64_t j = 0; j < h; ++j) {
    auto* row = reinterpret_cast<uint32_t*>(m_picture->rowPointer(j));
    for (int64_t i = 0; i < w; ++i) {
      // The leftmost pixel is the highest bit: pixel 9 is in byte 1, shifted by 7 - 1 = 6.
      const bool opaque = mask[static_cast<uint64_t>(j) * maskRow + static_cast<uint64_t>(i / 8)] >>
                              (7 - i % 8) & 1;
      // Masked-out pixels lose their colour as well as their alpha.
      row[i] = opaque ? row[i] | 0xFF000000u : 0;
    }
  }
  return kZResultOK;
}
