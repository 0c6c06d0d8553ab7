// The RFB cursor pseudo-encoding (-239): a cursor picture in the pixel
// format in force and a transparency mask; the rectangle's position is the
// hot spot, so it is not checked against the framebuffer. The reader takes
// the picture and the hot spot after each rectangle.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderCursor : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderCursor, RFBDecoder)

 public:
  // bitmapFormat: the 32-bit format the pictures are made in.
  explicit RFBDecoderCursor(int32_t bitmapFormat);

  ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                     uint16_t h) override;

  ZBitmapGeneric* picture() const { return m_picture.get(); }
  int64_t hotSpotX() const { return m_hotSpotX; }
  int64_t hotSpotY() const { return m_hotSpotY; }

 protected:
  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  ZResult decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

  ZSmartPtr<ZBitmapGeneric> m_picture;
  ZSmartPtr<ZBitmapCanvas> m_canvas;
  int64_t m_hotSpotX = 0;
  int64_t m_hotSpotY = 0;
};
