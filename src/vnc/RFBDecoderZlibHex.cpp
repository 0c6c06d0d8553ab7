/*
 * Walks a rectangle tile by tile, row after row, and draws each tile as its leading flag byte
 * says: plain pixels, inflated pixels or a Hextile body, inflated or straight from the wire. The
 * depth methods only supply the pixel size to decode. Compressed tiles pass through inflateTile
 * into the source's zlib buffer, and bodies go to RFBDecoderHextile::decodeTileBody. The two zlib
 * streams carry on from tile to tile, so no compressed tile may be skipped or taken out of order.
 */
#include "vnc/RFBDecoderZlibHex.h"

#include <algorithm>

#include "foundation/ZLog.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBDecoderHextile.h"

Z_CLASS_NAME_DEF(RFBDecoderZlibHex);

namespace {
constexpr const char* kTag = "RFBDecoderZlibHex";
enum : uint8_t { kRaw = 1, kZlibRaw = 0x20, kZlibHex = 0x40 };
}  // namespace

RFBDecoderZlibHex::RFBDecoderZlibHex()
    : m_rawStream(new ZZLibHelper), m_tileStream(new ZZLibHelper) {
  zLog(kTag, this, 3, "[RFBDecoderZlibHex] initialized.");
}

ZResult RFBDecoderZlibHex::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(1, x, y, w, h);
}
ZResult RFBDecoderZlibHex::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(2, x, y, w, h);
}
ZResult RFBDecoderZlibHex::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(4, x, y, w, h);
}

// The caller picks the stream. Success does not mean a full tile: produced may be anything up to
// kTileRoom, and the caller has to compare it with what it needs.
ZResult RFBDecoderZlibHex::inflateTile(ZZLibHelper* stream, uint64_t& produced) {
  uint8_t b[2];
  if (ZResult r = m_source->readExactly(b, 2); r.failed()) return r;
  const uint64_t length = rfbGet16(b);
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  if (ZResult r = m_source->growZlibBuffer(kTileRoom); r.failed()) return r;
  const uint8_t* in = m_source->buffer();
  auto inLeft = static_cast<uint32_t>(length);
  uint8_t* out = m_source->zlibBuffer();
  auto outLeft = static_cast<uint32_t>(kTileRoom);
  if (stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true, kZZLibFramingZLib) !=
      kZResultOK)
    return kZResultZLibError;
  produced = kTileRoom - outLeft;
  return kZResultOK;
}

ZResult RFBDecoderZlibHex::decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w,
                                  uint16_t h) {
  RFBHextileWireBytes wire(m_source);
  constexpr int64_t kTile = RFBDecoderHextile::kTileSize;
  // The 64-bit sums keep y + h and x + w from wrapping at 65535.
  for (int64_t ty = y; ty < int64_t{y} + h; ty += kTile) {
    const int64_t th = std::min<int64_t>(kTile, int64_t{y} + h - ty);
    for (int64_t tx = x; tx < int64_t{x} + w; tx += kTile) {
      // Tiles at the right edge shrink: with a tile size of 16, a width of 20 gives tiles of 16
      // and 4.
      const int64_t tw = std::min<int64_t>(kTile, int64_t{x} + w - tx);
      const auto rawBytes = static_cast<uint64_t>(tw * th * bytesPerPixel);
      uint8_t s = 0;
      if (ZResult r = m_source->readExactly(&s, 1); r.failed()) return r;
      // Tested first, so this bit wins over the compression bits and no length is read.
      if (s & kRaw) {
        if (ZResult r = m_source->readIntoBuffer(rawBytes, false); r.failed()) return r;
        putPixels(bytesPerPixel, m_source->buffer(), tx, ty, tw, th);
        continue;
      }
      if (s & (kZlibRaw | kZlibHex)) {
        uint64_t produced = 0;
        // If both bits are set, kZlibRaw wins here and below. The two must agree, as data fed to
        // the other stream would break its history.
        ZResult r = inflateTile(s & kZlibRaw ? m_rawStream.get() : m_tileStream.get(), produced);
        if (r.failed()) return r;
        if (s & kZlibRaw) {
          // A short tile would otherwise draw old bytes from the buffer. Bytes beyond rawBytes are
          // ignored.
          if (produced < rawBytes) {
            zLog(kTag, this, 2, "compressed raw tile inflates to %llu of its %llu bytes.",
                 static_cast<unsigned long long>(produced),
                 static_cast<unsigned long long>(rawBytes));
            return kZResultFBInvalidMessageFormat;
          }
          putPixels(bytesPerPixel, m_source->zlibBuffer(), tx, ty, tw, th);
          continue;
        }
        // The limit is produced and not the buffer's size, so that leftovers of earlier tiles do
        // not count as part of this body.
        RFBHextileMemoryBytes body(m_source->zlibBuffer(), produced);
        r = RFBDecoderHextile::decodeTileBody(*this, bytesPerPixel, s, tx, ty, tw, th,
                                              m_background, m_foreground, body);
        if (r.failed()) return r;
        continue;
      }
      // Uses the same colour members as the compressed bodies, so both kinds of tile work with one
      // background and one foreground.
      ZResult r = RFBDecoderHextile::decodeTileBody(*this, bytesPerPixel, s, tx, ty, tw, th,
                                                    m_background, m_foreground, wire);
      if (r.failed()) return r;
    }
  }
  return kZResultOK;
}
