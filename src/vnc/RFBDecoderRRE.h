// RRE (2) and CoRRE (4): a background pixel filling the rectangle, then
// sub-rectangles of one pixel each, with 16-bit (RRE) or 8-bit (CoRRE)
// positions and sizes relative to the rectangle. Sub-rectangle fills are
// clipped to the framebuffer.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "vnc/RFBDecoder.h"

class RFBDecoderRRE : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderRRE, RFBDecoder)

 public:
  RFBDecoderRRE() = default;

 protected:
  explicit RFBDecoderRRE(bool compact) : m_compact(compact) {}

  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  ZResult decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

  bool m_compact = false;
};

class RFBDecoderCoRRE : public RFBDecoderRRE {
  Z_DECLARE_CLASS(RFBDecoderCoRRE, RFBDecoderRRE)

 public:
  RFBDecoderCoRRE() : RFBDecoderRRE(true) {}
};
