/*
 * Fills the rectangle with a background pixel, then paints solid sub-rectangles over it in wire
 * order, so later ones cover earlier ones. The three depth entry points share decode, where
 * m_compact selects one-byte or two-byte sub-rectangle fields.
 */
#include "vnc/RFBDecoderRRE.h"

#include <algorithm>

#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBDecoderRRE);
Z_CLASS_NAME_DEF(RFBDecoderCoRRE);

ZResult RFBDecoderRRE::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(1, x, y, w, h);
}
ZResult RFBDecoderRRE::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(2, x, y, w, h);
}
ZResult RFBDecoderRRE::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(4, x, y, w, h);
}

ZResult RFBDecoderRRE::decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint8_t countBytes[4];
  if (ZResult r = m_source->readExactly(countBytes, 4); r.failed()) return r;
  uint64_t count = rfbGet32(countBytes);
  uint32_t background = 0;
  if (ZResult r = readPixel(bytesPerPixel, background); r.failed()) return r;
  // Drawn before the loop, so a count of zero still leaves a filled rectangle.
  fillPixel(bytesPerPixel, background, x, y, w, h);

  // With 4-byte pixels a record is 8 bytes when compact and 12 otherwise.
  const uint64_t recordSize = static_cast<uint64_t>(bytesPerPixel) + (m_compact ? 4 : 8);
  // A count is up to 2^32: the records are read in batches, not at once.
  constexpr uint64_t kBatch = 4096;
  while (count > 0) {
    // A count of 10000 is read as 4096, 4096 and 1808 records.
    const uint64_t n = std::min(count, kBatch);
    if (ZResult r = m_source->readIntoBuffer(n * recordSize, true); r.failed()) return r;
    const uint8_t* p = m_source->buffer();
    for (uint64_t i = 0; i < n; ++i, p += recordSize) {
      uint32_t pixel = 0;
      for (int k = 0; k < bytesPerPixel; ++k) pixel |= uint32_t{p[k]} << (8 * k);
      const uint8_t* q = p + bytesPerPixel;
      int64_t sx, sy, sw, sh;
      if (m_compact) {
        sx = q[0], sy = q[1], sw = q[2], sh = q[3];
      } else {
        sx = rfbGet16(q), sy = rfbGet16(q + 2), sw = rfbGet16(q + 4), sh = rfbGet16(q + 6);
      }
      // Sub-rectangle positions are relative to the rectangle's corner; the 64-bit sums can pass
      // 65535 without wrapping.
      fillPixel(bytesPerPixel, pixel, x + sx, y + sy, sw, sh);
    }
    count -= n;
  }
  return kZResultOK;
}
