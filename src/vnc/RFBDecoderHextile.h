// Hextile (5): the rectangle in 16x16 tiles, each raw or a background fill
// with sub-rectangles. The background and foreground pixels carry over from
// tile to tile, rectangle to rectangle and update to update. The tile body
// (everything after the subencoding byte of a non-raw tile) is shared with
// ZlibHex, which also reads it from inflated bytes.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include <cstddef>

#include "vnc/RFBDecoder.h"

// Where a Hextile tile body comes from: the wire or an inflated buffer.
class RFBHextileBytes {
 public:
  virtual ~RFBHextileBytes() = default;
  // Points at the next n bytes (n at most 2048), valid until the next call;
  // a read failure, or kZResultFBInvalidMessageFormat past the data's end.
  virtual ZResult take(size_t n, const uint8_t*& bytes) = 0;
};

class RFBDecoderHextile : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderHextile, RFBDecoder)

 public:
  static constexpr int kTileSize = 16;

  RFBDecoderHextile();

  // Draws one non-raw tile body: the subencoding's background, foreground
  // and sub-rectangle bits, with the colours kept in background and
  // foreground.
  static ZResult decodeTileBody(RFBDecoder& decoder, int bytesPerPixel, uint8_t subencoding,
                                int64_t tx, int64_t ty, int64_t tw, int64_t th,
                                uint32_t& background, uint32_t& foreground,
                                RFBHextileBytes& bytes);

 protected:
  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  friend class RFBDecoderZlibHex;
  ZResult decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

  uint32_t m_background = 0;
  uint32_t m_foreground = 0;
};

// Tile bodies read straight from the decoder's network source.
class RFBHextileWireBytes : public RFBHextileBytes {
 public:
  explicit RFBHextileWireBytes(RFBNetworkSource* source) : m_source(source) {}
  ZResult take(size_t n, const uint8_t*& bytes) override;

 private:
  RFBNetworkSource* m_source;
};

// Tile bodies read from a buffer of known length.
class RFBHextileMemoryBytes : public RFBHextileBytes {
 public:
  RFBHextileMemoryBytes(const uint8_t* data, size_t length) : m_data(data), m_left(length) {}
  ZResult take(size_t n, const uint8_t*& bytes) override;

 private:
  const uint8_t* m_data;
  size_t m_left;
};
