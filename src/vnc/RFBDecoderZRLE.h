// ZRLE (16): the rectangle's data inflated in one step from one zlib
// stream that lives as long as the connection, then read as 64x64 tiles:
// raw, solid, packed palette, plain RLE or palette RLE.
//
// Inflated output is bounded by the rectangle's largest possible tiles and
// by the network source's largest buffer; a tile that needs more data than
// was inflated, a palette index past its tile's palette or a run longer
// than its tile fails with
// kZResultFBInvalidMessageFormat, drawing nothing past it.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderZRLE : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderZRLE, RFBDecoder)

 public:
  static constexpr int kTileSize = 64;

  RFBDecoderZRLE();

  ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                     uint16_t h) override;

 private:
  ZResult decodeTile(const uint8_t*& p, const uint8_t* end, int64_t tx, int64_t ty, int64_t tw,
                     int64_t th);
  uint32_t convert(const uint8_t* p) const;

  ZSmartPtr<ZZLibHelper> m_stream;
  uint32_t m_palette[128] = {};
  int m_cpixelSize = 3;
  int32_t m_internalFormat = 0;
  // Where red, green and blue sit in a 3-byte compact pixel (24: absent).
  uint8_t m_redShift = 0, m_greenShift = 8, m_blueShift = 16;
};
