/*
 * Draws a rectangle as a row-by-row walk over 16x16 tiles, reading one subencoding byte for each
 * and then its data. decode copies raw tiles itself and hands the others to decodeTileBody, which
 * pulls its bytes through an RFBHextileBytes source and so runs the same on wire or memory data.
 * The two colours are passed by reference from the members, so what one tile sets is there for the
 * next. Fields must be taken in wire order, because a skipped or extra byte would shift everything
 * after it.
 */
#include "vnc/RFBDecoderHextile.h"

#include <algorithm>

#include "foundation/ZLog.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBDecoderHextile);

namespace {
enum : uint8_t {
  kRaw = 1,
  kBackgroundSpecified = 2,
  kForegroundSpecified = 4,
  kAnySubrects = 8,
  kSubrectsColoured = 16,
};

// The first byte is the lowest: with 2 bytes per pixel, 34 12 (hex) gives 0x1234.
uint32_t pixelAt(const uint8_t* p, int bytesPerPixel) {
  uint32_t pixel = 0;
  for (int k = 0; k < bytesPerPixel; ++k) pixel |= uint32_t{p[k]} << (8 * k);
  return pixel;
}
}  // namespace

ZResult RFBHextileWireBytes::take(size_t n, const uint8_t*& bytes) {
  if (ZResult r = m_source->readIntoBuffer(n, false); r.failed()) return r;
  bytes = m_source->buffer();
  return kZResultOK;
}

ZResult RFBHextileMemoryBytes::take(size_t n, const uint8_t*& bytes) {
  // Checked before the subtraction, so m_left can't wrap; a refused call consumes nothing.
  if (n > m_left) {
    zLog("RFBDecoderHextile", nullptr, 2, "tile body runs past its %zu bytes of data.", m_left);
    return kZResultFBInvalidMessageFormat;
  }
  bytes = m_data;
  m_data += n;
  m_left -= n;
  return kZResultOK;
}

RFBDecoderHextile::RFBDecoderHextile() {
  zLog("RFBDecoderHextile", this, 3, "[RFBDecoderHextile] initialized.");
}

ZResult RFBDecoderHextile::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(1, x, y, w, h);
}
ZResult RFBDecoderHextile::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(2, x, y, w, h);
}
ZResult RFBDecoderHextile::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(4, x, y, w, h);
}

ZResult RFBDecoderHextile::decodeTileBody(RFBDecoder& decoder, int bytesPerPixel,
                                          uint8_t subencoding, int64_t tx, int64_t ty,
                                          int64_t tw, int64_t th, uint32_t& background,
                                          uint32_t& foreground, RFBHextileBytes& bytes) {
  const auto bpp = static_cast<size_t>(bytesPerPixel);
  const uint8_t* p = nullptr;
  if (subencoding & kBackgroundSpecified) {
    if (ZResult r = bytes.take(bpp, p); r.failed()) return r;
    background = pixelAt(p, bytesPerPixel);
  }
  // Runs even without the background bit, using the carried colour, and before the sub-rectangles,
  // which are painted over it.
  decoder.fillPixel(bytesPerPixel, background, tx, ty, tw, th);
  if (subencoding & kForegroundSpecified) {
    if (ZResult r = bytes.take(bpp, p); r.failed()) return r;
    foreground = pixelAt(p, bytesPerPixel);
  }
  if (!(subencoding & kAnySubrects)) return kZResultOK;
  if (ZResult r = bytes.take(1, p); r.failed()) return r;
  const size_t count = *p;
  const bool coloured = subencoding & kSubrectsColoured;
  const size_t record = coloured ? bpp + 2 : 2;
  // All records are taken in one call because p lasts only until the next one. The count is one
  // byte, so the largest request is 255 * 6 = 1530 bytes, within the limit of take.
  if (ZResult r = bytes.take(count * record, p); r.failed()) return r;
  for (size_t i = 0; i < count; ++i, p += record) {
    const uint8_t* q = p;
    if (coloured) {
      // Writes through the reference, so the last coloured sub-rectangle leaves its colour as the
      // foreground.
      foreground = pixelAt(q, bytesPerPixel);
      q += bpp;
    }
    // Position and size are packed in nibbles, with size stored less one: bytes 0x35 0x71 mean 8
    // wide and 2 high at (3, 5).
    decoder.fillPixel(bytesPerPixel, foreground, tx + (q[0] >> 4), ty + (q[0] & 15),
                      (q[1] >> 4) + 1, (q[1] & 15) + 1);
  }
  return kZResultOK;
}

ZResult RFBDecoderHextile::decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w,
                                  uint16_t h) {
  RFBHextileWireBytes wire(m_source);
  for (int64_t ty = y; ty < int64_t{y} + h; ty += kTileSize) {
    // Tiles at the bottom and right edges are cut short: a height of 20 gives rows of 16 and 4.
    const int64_t th = std::min<int64_t>(kTileSize, int64_t{y} + h - ty);
    for (int64_t tx = x; tx < int64_t{x} + w; tx += kTileSize) {
      const int64_t tw = std::min<int64_t>(kTileSize, int64_t{x} + w - tx);
      uint8_t subencoding = 0;
      if (ZResult r = m_source->readExactly(&subencoding, 1); r.failed()) return r;
      // Raw wins over the other bits, which are then ignored, and leaves both colours unchanged.
      if (subencoding & kRaw) {
        const auto n = static_cast<uint64_t>(tw * th * bytesPerPixel);
        if (ZResult r = m_source->readIntoBuffer(n, false); r.failed()) return r;
        putPixels(bytesPerPixel, m_source->buffer(), tx, ty, tw, th);
        continue;
      }
      ZResult r = decodeTileBody(*this, bytesPerPixel, subencoding, tx, ty, tw, th,
                                 m_background, m_foreground, wire);
      if (r.failed()) return r;
    }
  }
  return kZResultOK;
}
