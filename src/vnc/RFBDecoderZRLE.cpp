/*
 * Turns one rectangle of compressed screen data into framebuffer pixels. decodeRect() reads a
 * 4-byte length and that many bytes from the network source, inflates them into the source's
 * second buffer, then walks the rectangle tile by tile with a single read pointer that each tile
 * leaves at the start of the next. Raw and solid tiles go straight to the framebuffer; the others
 * are first expanded into a colour array kept in the network source's first buffer. Pixel size,
 * shifts and format are set at the start of each rectangle, and the tile methods rely on them.
 */
#include "vnc/RFBDecoderZRLE.h"

#include <algorithm>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBDecoderZRLE);

namespace {
constexpr const char* kTag = "RFBDecoderZRLE";
// One full tile of 32-bit colours: 64 x 64 x 4 = 16384 bytes.
constexpr uint64_t kTileColourBytes = RFBDecoderZRLE::kTileSize * RFBDecoderZRLE::kTileSize * 4;
}  // namespace

// The inflater is made once and kept, because a later rectangle's compressed bytes may refer back
// to data inflated for an earlier one.
RFBDecoderZRLE::RFBDecoderZRLE() : m_stream(new ZZLibHelper) {}

// Gives red in the lowest byte, then green, blue and an opaque alpha. The caller must have checked
// that m_cpixelSize bytes are readable at p. With 3 bytes, v stays below 2^24, so a shift of 24
// yields 0 for that colour.
uint32_t RFBDecoderZRLE::convert(const uint8_t* p) const {
  if (m_cpixelSize == 3) {
    // The three bytes are the pixel value's low ones, least significant
    // first: where red is depends on the format asked for (blue comes
    // first when red sits at shift 16).
    const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (v >> m_redShift & 0xFFu) | (v >> m_greenShift & 0xFFu) << 8 |
           (v >> m_blueShift & 0xFFu) << 16 | 0xFF000000u;
  }
  if (m_cpixelSize == 2) {
    const auto v = static_cast<uint16_t>(p[0] | p[1] << 8);
    return m_internalFormat == kZBitmapFormatRGB555 ? rfbColorFrom555(v) : rfbColorFrom565(v);
  }
  return rfbColorFrom332(p[0]);
}

ZResult RFBDecoderZRLE::decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y,
                                   uint16_t w, uint16_t h) {
  if (ZResult r = checkRect(kTag, x, y, w, h); r.failed()) return r;
  m_cpixelSize = format.bitsPerPixel == 16 ? 2 : format.bitsPerPixel == 32 ? 3 : 1;
  m_internalFormat = m_framebuffer->internalFormat();
  // Shifts past the three bytes a compact pixel carries read as 0 (the
  // formats this client asks for keep their colours in the low bytes).
  const auto shift = [](uint8_t s) { return s <= 16 ? s : uint8_t{24}; };
  m_redShift = shift(format.redShift);
  m_greenShift = shift(format.greenShift);
  m_blueShift = shift(format.blueShift);
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint64_t length = rfbGet32(b);
  // The compressed data may be only a few bytes long, but decodeTile() later writes up to 4096
  // colours into this same buffer, so it needs room for a whole tile whatever the length.
  if (ZResult r = m_source->growBuffer(kTileColourBytes); r.failed()) return r;
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  // Room for the largest tiles the encoding allows: a palette of 127
  // colours each, and up to a byte more than a pixel's own for every pixel
  // (a run of one). Less would leave inflated bytes behind in the stream.
  // For the largest screens that bound passes the largest buffer, while
  // their tiles are mostly small: take what fits; a rectangle that needs
  // more is refused tile by tile.
  const uint64_t tiles = ((uint64_t{w} + kTileSize - 1) / kTileSize) *
                         ((uint64_t{h} + kTileSize - 1) / kTileSize);
  const auto cp = static_cast<uint64_t>(m_cpixelSize);
  // For 65x64 at 3 bytes a pixel: 2 tiles x 382 + 4160 x 4 = 17404 bytes. The lower bound of 1
  // matters for a zero width or height, where the sum is 0.
  const uint64_t room =
      std::clamp<uint64_t>(tiles * (1 + 127 * cp) + uint64_t{w} * h * (cp + 1), 1,
                           RFBNetworkSource::kMaxBufferSize);
  if (ZResult r = m_source->growZlibBuffer(room); r.failed()) return r;
  const uint8_t* in = m_source->buffer();
  auto inLeft = static_cast<uint32_t>(length);
  uint8_t* out = m_source->zlibBuffer();
  auto outLeft = static_cast<uint32_t>(room);
  // No compressed bytes at all is an inflate without progress: a failure.
  if (m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true, kZZLibFramingZLib) !=
      kZResultOK)
    return kZResultZLibError;
  // Fetched afresh because inflating moved out past the data it wrote. The end is set by the bytes
  // actually produced, room - outLeft, not by the buffer's size, which may hold leftovers.
  const uint8_t* p = m_source->zlibBuffer();
  const uint8_t* end = p + (room - outLeft);
  // Tiles are counted from the rectangle's own corner, left to right and then down; the last
  // column and row take what remains. A width of 65 gives tiles 64 and 1 wide.
  for (int64_t ty = y; ty < int64_t{y} + h; ty += kTileSize) {
    const int64_t th = std::min<int64_t>(kTileSize, int64_t{y} + h - ty);
    for (int64_t tx = x; tx < int64_t{x} + w; tx += kTileSize) {
      const int64_t tw = std::min<int64_t>(kTileSize, int64_t{x} + w - tx);
      if (ZResult r = decodeTile(p, end, tx, ty, tw, th); r.failed()) return r;
    }
  }
  return kZResultOK;
}

ZResult RFBDecoderZRLE::decodeTile(const uint8_t*& p, const uint8_t* end, int64_t tx, int64_t ty,
                                   int64_t tw, int64_t th) {
  const ZIntRect tile{{tx, ty}, {tw, th}};
  if (!tileHas(p, end, 1, tile)) return kZResultFBInvalidMessageFormat;
  const uint8_t s = *p++;
  if (s == 0) return drawRawTile(p, end, tile);
  if (s == 1) return fillSolidTile(p, end, tile);
  const auto cp = static_cast<uint64_t>(m_cpixelSize);
  // The compressed bytes are no longer needed once inflated, so their buffer serves as the tile's
  // colour array.
  auto* colours = reinterpret_cast<uint32_t*>(m_source->buffer());
  // 2 to 127 is the palette size itself, 128 is plain runs without a palette, and above that the
  // size is s - 128: 130 means 2 colours. The largest, 127, fits m_palette.
  const uint64_t paletteSize = s < 128 ? s : s == 128 ? 0 : s - 128u;
  if (!tileHas(p, end, paletteSize * cp, tile)) return kZResultFBInvalidMessageFormat;
  for (uint64_t i = 0; i < paletteSize; ++i, p += cp) m_palette[i] = convert(p);
  const ZResult r = s < 128 ? unpackPaletteTile(p, end, s, colours, tile)
                            : decodeRunsTile(p, end, s, paletteSize, colours, tile);
  // Colours reach the framebuffer only after the whole tile has decoded, so a refused tile of
  // these kinds leaves no partial picture; tiles before it stay drawn.
  if (r.failed()) return r;
  m_framebuffer->putPixelsRGBA(reinterpret_cast<const uint8_t*>(colours), tile);
  return kZResultOK;
}

bool RFBDecoderZRLE::tileHas(const uint8_t* p, const uint8_t* end, uint64_t n,
                             const ZIntRect& tile) {
  // Compares the bytes left instead of forming p + n, which could point outside the buffer. p
  // never passes end, since each advance follows a check.
  if (static_cast<uint64_t>(end - p) >= n) return true;
  zLog(kTag, this, 2, "tile at %lld:%lld needs more data than was inflated.",
       static_cast<long long>(tile.origin.x), static_cast<long long>(tile.origin.y));
  return false;
}

bool RFBDecoderZRLE::beyondPalette(unsigned index, uint64_t paletteSize, const ZIntRect& tile) {
  if (index < paletteSize) return false;
  zLog(kTag, this, 2, "palette index %u beyond the palette's %llu colours at %lld:%lld.", index,
       static_cast<unsigned long long>(paletteSize), static_cast<long long>(tile.origin.x),
       static_cast<long long>(tile.origin.y));
  return true;
}

ZResult RFBDecoderZRLE::drawRawTile(const uint8_t*& p, const uint8_t* end, const ZIntRect& tile) {
  const auto cp = static_cast<uint64_t>(m_cpixelSize);
  const auto pixels = static_cast<uint64_t>(tile.size.width * tile.size.height);
  if (!tileHas(p, end, pixels * cp, tile)) return kZResultFBInvalidMessageFormat;
  ZLockGuard layer(layerMutex());
  if (cp == 3)
    m_framebuffer->putPixels24(p, tile);
  else if (cp == 2)
    m_framebuffer->putPixels16(p, tile);
  else
    m_framebuffer->putPixels8(p, tile);
  p += pixels * cp;
  return kZResultOK;
}

ZResult RFBDecoderZRLE::fillSolidTile(const uint8_t*& p, const uint8_t* end,
                                      const ZIntRect& tile) {
  const auto cp = static_cast<uint64_t>(m_cpixelSize);
  if (!tileHas(p, end, cp, tile)) return kZResultFBInvalidMessageFormat;
  ZLockGuard layer(layerMutex());
  // Only 3-byte pixels are converted to RGBA here; 2-byte and 1-byte values are handed over
  // unconverted.
  if (cp == 3) {
    const uint32_t colour = convert(p);
    m_framebuffer->fillRectColor(&colour, tile);
  } else if (cp == 2) {
    const auto v = static_cast<uint16_t>(p[0] | p[1] << 8);
    m_framebuffer->fillRect16(&v, tile);
  } else {
    m_framebuffer->fillRect8(p, tile);
  }
  p += cp;
  return kZResultOK;
}

ZResult RFBDecoderZRLE::unpackPaletteTile(const uint8_t*& p, const uint8_t* end, uint8_t s,
                                          uint32_t* colours, const ZIntRect& tile) {
  const int64_t tw = tile.size.width, th = tile.size.height;
  const int bits = s == 2 ? 1 : s <= 4 ? 2 : s <= 16 ? 4 : 8;
  // Each row starts on a fresh byte: 9 pixels at 1 bit take (9 + 7) / 8 = 2 bytes.
  const uint64_t rowBytes = (static_cast<uint64_t>(tw) * static_cast<uint64_t>(bits) + 7) / 8;
  if (!tileHas(p, end, rowBytes * static_cast<uint64_t>(th), tile))
    return kZResultFBInvalidMessageFormat;
  const unsigned mask = (1u << bits) - 1;
  unsigned highest = 0;
  for (int64_t j = 0; j < th; ++j, p += rowBytes) {
    for (int64_t i = 0; i < tw; ++i) {
      const int64_t bit = i * bits;
      // The leftmost pixel sits in the highest bits. At 2 bits, pixel 0 is shifted by 6 and pixel
      // 3 by 0. Widths of 1, 2, 4 and 8 divide a byte evenly, so no index straddles two.
      const unsigned index = p[bit / 8] >> (8 - bits - bit % 8) & mask;
      // Tracking the highest index allows one check after the loop; until then the 0x7F mask keeps
      // lookups inside m_palette.
      highest = std::max(highest, index);
      colours[j * tw + i] = m_palette[index & 0x7F];
    }
  }
  // An index past the palette would draw a colour of an earlier tile.
  if (beyondPalette(highest, s, tile)) return kZResultFBInvalidMessageFormat;
  return kZResultOK;
}

ZResult RFBDecoderZRLE::decodeRunsTile(const uint8_t*& p, const uint8_t* end, uint8_t s,
                                       uint64_t paletteSize, uint32_t* colours,
                                       const ZIntRect& tile) {
  const auto cp = static_cast<uint64_t>(m_cpixelSize);
  const auto pixels = static_cast<uint64_t>(tile.size.width * tile.size.height);
  uint64_t done = 0;
  while (done < pixels) {
    uint32_t colour;
    uint64_t run = 1;
    if (s == 128) {
      if (!tileHas(p, end, cp, tile)) return kZResultFBInvalidMessageFormat;
      colour = convert(p);
      p += cp;
    } else {
      if (!tileHas(p, end, 1, tile)) return kZResultFBInvalidMessageFormat;
      const uint8_t b = *p++;
      if (beyondPalette(b & 0x7Fu, paletteSize, tile)) return kZResultFBInvalidMessageFormat;
      colour = m_palette[b & 0x7F];
      // A clear top bit means a single pixel with no length bytes; a set one means a run length
      // follows.
      if (b < 128) {
        colours[done++] = colour;
        continue;
      }
    }
    for (;;) {
      if (!tileHas(p, end, 1, tile)) return kZResultFBInvalidMessageFormat;
      const uint8_t b = *p++;
      // The length is 1 plus all bytes up to and including the first that isn't 255: 255, 0 gives
      // 256.
      run += b;
      if (b != 255) break;
      // Stops a long chain of 255s as soon as the run exceeds the whole tile; the check below then
      // refuses it.
      if (run > pixels) break;
    }
    // done is below pixels here, so the subtraction can't wrap. With 8 of 16 pixels done, a run of
    // 12 is refused before std::fill could write past the tile.
    if (run > pixels - done) {
      zLog(kTag, this, 2, "run of %llu pixels is longer than its tile at %lld:%lld.",
           static_cast<unsigned long long>(run), static_cast<long long>(tile.origin.x),
           static_cast<long long>(tile.origin.y));
      return kZResultFBInvalidMessageFormat;
    }
    std::fill(colours + done, colours + done + run, colour);
    done += run;
  }
  return kZResultOK;
}
