// ZlibHex (8): Hextile whose tiles may come zlib-compressed, raw tiles
// through one stream and Hextile bodies through another; both streams live
// as long as the connection. A compressed tile inflates into at most 2048
// bytes and must hold what its tile needs, or the rectangle fails with
// kZResultFBInvalidMessageFormat.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderZlibHex : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderZlibHex, RFBDecoder)

 public:
  static constexpr uint64_t kTileRoom = 2048;

  RFBDecoderZlibHex();

 protected:
  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  ZResult decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  // Reads a 16-bit length and that many bytes, and inflates them with the
  // stream into the zlib buffer.
  ZResult inflateTile(ZZLibHelper* stream, uint64_t& produced);

  uint32_t m_background = 0;
  uint32_t m_foreground = 0;
  ZSmartPtr<ZZLibHelper> m_rawStream;
  ZSmartPtr<ZZLibHelper> m_tileStream;
};
