// Raw encoding (0): the rectangle's pixels, row after row, in the pixel
// format in force.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "vnc/RFBDecoder.h"

class RFBDecoderRaw : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderRaw, RFBDecoder)

 public:
  RFBDecoderRaw() = default;

 protected:
  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  ZResult decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
};
