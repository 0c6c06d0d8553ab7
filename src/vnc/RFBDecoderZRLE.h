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

struct ZIntRect;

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
  // decodeTile()'s steps, p advanced past what each reads: whether n more
  // inflated bytes are there (logged when not); whether a palette index
  // lies past the palette (logged); a raw tile drawn; a solid tile
  // filled; packed palette indices and runs turned into the tile's
  // colours.
  bool tileHas(const uint8_t* p, const uint8_t* end, uint64_t n, const ZIntRect& tile);
  bool beyondPalette(unsigned index, uint64_t paletteSize, const ZIntRect& tile);
  ZResult drawRawTile(const uint8_t*& p, const uint8_t* end, const ZIntRect& tile);
  ZResult fillSolidTile(const uint8_t*& p, const uint8_t* end, const ZIntRect& tile);
  ZResult unpackPaletteTile(const uint8_t*& p, const uint8_t* end, uint8_t s, uint32_t* colours,
                            const ZIntRect& tile);
  ZResult decodeRunsTile(const uint8_t*& p, const uint8_t* end, uint8_t s, uint64_t paletteSize,
                         uint32_t* colours, const ZIntRect& tile);
  uint32_t convert(const uint8_t* p) const;

  ZSmartPtr<ZZLibHelper> m_stream;
  uint32_t m_palette[128] = {};
  int m_cpixelSize = 3;
  int32_t m_internalFormat = 0;
  // Where red, green and blue sit in a 3-byte compact pixel (24: absent).
  uint8_t m_redShift = 0, m_greenShift = 8, m_blueShift = 16;
};
