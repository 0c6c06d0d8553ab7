/*
 * Turns one packet at a time into pixels of the layer's framebuffer. decode() fetches the
 * framebuffer, picks the channel order, keeps one MVSTileState per 8x8 tile of the grid, then
 * hands the packet on by its first byte. A full update draws tiles and leaves coarse coefficients
 * or copy sources in those states; a later partial update reads them to refine or replay the same
 * tiles, so the order of packets matters. Refined blocks go to a coefficient cache that both kinds
 * of update can draw from. The drawing steps share m_work: coefficients in block, samples in
 * planes, finished pixels in tile.
 */
#include "hvp/channels/tilecodecs/HVDecoderMVS.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/MHVPFrameBufferLayer.h"

Z_CLASS_NAME_DEF(HVDecoderMVS);

namespace {

const char kTag[] = "HVDecoderMVS";

// Stands for a broken packet; kZResultFail is kept for a missing buffer, framebuffer or supported
// format.
constexpr ZResult kMalformed = kZResultFBInvalidMessageFormat;

// In force until a quantization packet replaces it. setQuantTables() scales and transposes the
// entries, so these stay in the order a packet sends them.
constexpr uint8_t kDefaultLuma[64] = {
    16, 11, 11, 14, 24, 22, 24, 33, 11, 12, 11, 11, 26, 18, 19, 23, 13, 13, 14, 24, 20, 21,
    22, 28, 13, 17, 14, 21, 23, 25, 34, 34, 17, 22, 18, 25, 31, 32, 34, 44, 24, 20, 17, 27,
    35, 40, 44, 54, 30, 35, 28, 30, 34, 44, 54, 64, 35, 30, 33, 38, 45, 55, 65, 75};
constexpr uint8_t kDefaultChroma[64] = {
    19, 19, 24, 47, 76, 99, 99, 99, 19, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 76, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Red equals blue in both, so they read the same in RGBA and BGRA order and need no packed().
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// Reads fail as malformed packets: an MVS stream carries no length of its
// own, so running out of bytes means the packet is broken.
ZResult bits(ZBitStreamReader& reader, int32_t n, uint32_t* out) {
  if (reader.readBits32(n, out).failed()) {
    zLog(kTag, nullptr, 3, "packet ends inside a field.");
    return kMalformed;
  }
  return kZResultOK;
}

// U(max): 1 + the number of one bits before a zero, at most max.
ZResult unary(ZBitStreamReader& reader, int32_t max, int32_t* out) {
  // The bits 110 give 3. After max - 1 ones the length is settled as max, but one more bit is
  // still consumed below, so a result of max takes max bits whatever the last one is.
  for (int32_t ones = 0; ones < max - 1; ++ones) {
    uint32_t bit = 0;
    ZResult r = bits(reader, 1, &bit);
    if (r.failed()) return r;
    if (bit == 0) {
      *out = ones + 1;
      return kZResultOK;
    }
  }
  uint32_t ignored = 0;
  ZResult r = bits(reader, 1, &ignored);
  *out = max;
  return r;
}

// Takes u with its sign still in the lowest bit; the callers build the magnitude from the bits
// above it.
int32_t signedMagnitude(int32_t magnitude, uint32_t u) { return (u & 1) ? -magnitude : magnitude; }

// Reads a signed number whose unary prefix n picks a range: 1 covers 0 and 1, 2 covers 2 to 3, 3
// covers 4 to 7, and from 4 on each n covers the next eight values. The bits 1110 0101 give n = 4
// and u = 5, so 2 + 8 = 10 with the sign bit set: -10. The ranges join without gaps, which the
// offsets below must preserve.
ZResult expandDC(ZBitStreamReader& reader, int32_t* out) {
  int32_t n = 0;
  ZResult r = unary(reader, 40, &n);
  if (r.failed()) return r;
  uint32_t u = 0;
  switch (n) {
    case 1: {
      if ((r = bits(reader, 1, &u)).failed()) return r;
      if (u == 0) {
        *out = 0;
        return kZResultOK;
      }
      uint32_t sign = 0;
      if ((r = bits(reader, 1, &sign)).failed()) return r;
      *out = sign ? -1 : 1;
      return kZResultOK;
    }
    case 2:
      if ((r = bits(reader, 2, &u)).failed()) return r;
      *out = signedMagnitude(int32_t(u >> 1) + 2, u);
      return kZResultOK;
    case 3:
      if ((r = bits(reader, 3, &u)).failed()) return r;
      *out = signedMagnitude(int32_t(u >> 1) + 4, u);
      return kZResultOK;
    // 40 is the cap passed to unary(), so it can't be told from a longer prefix and is refused;
    // the largest magnitude accepted is 295, at n = 39.
    case 40:
      zLog(kTag, nullptr, 3, "ExpandDC error: oneBits >= 40.");
      return kMalformed;
    default:
      if ((r = bits(reader, 4, &u)).failed()) return r;
      *out = signedMagnitude(int32_t(u >> 1) + 8 * n - 24, u);
      return kZResultOK;
  }
}

// One refinement value for a stored coefficient c (Part: fine and coarse
// rows): extraBits is the width of u for c != 0; zero coefficients either
// take an ExpandDC value or, with signBitOnly, 0 or a sign bit.
ZResult refineValue(ZBitStreamReader& reader, int32_t c, int32_t extraBits, bool signBitOnly,
                    int32_t* out) {
  if (c == 0) {
    if (!signBitOnly) return expandDC(reader, out);
    uint32_t b = 0;
    ZResult r = bits(reader, 1, &b);
    if (r.failed() || b == 0) {
      *out = 0;
      return r;
    }
    uint32_t s = 0;
    if ((r = bits(reader, 1, &s)).failed()) return r;
    *out = s ? -1 : 1;
    return kZResultOK;
  }
  // The extra bits move the value away from zero and keep its sign: c = -5 with u = 3 gives -8.
  uint32_t u = 0;
  ZResult r = bits(reader, extraBits, &u);
  if (r.failed()) return r;
  *out = c > 0 ? c + int32_t(u) : c - int32_t(u);
  return kZResultOK;
}

// Both narrowings wrap instead of saturating: lowByte(200) is -56.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int8_t lowByte(int16_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// What one full update carries from tile to tile: two bit readers over the same packet, the DC
// values the next DCT tile is predicted from, the last DCT tile for repeats, and the current
// colours. It is built afresh for each packet, so nothing here leaks into the next one.
struct HVDecoderMVS::FullUpdate {
  ZBitStreamReader control;
  ZBitStreamReader data;
  uint8_t thresholdA = 0, thresholdB = 0;
  int16_t prevY = 0, prevCb = 0, prevCr = 0;
  bool hasPrevious = false;
  int16_t previousY[64] = {};
  // An index into m_states, valid only once hasPrevious is set.
  int64_t previousState = -1;
  uint32_t colour1 = 0, colour2 = 0, colour3 = 0;
};

HVDecoderMVS::HVDecoderMVS() {
  // A failed allocation is not reported here; decode() checks both pointers and refuses packets
  // without them.
  m_work = static_cast<WorkArea*>(zCalloc(sizeof(WorkArea)));
  m_cache = static_cast<MVSCacheEntry*>(zCalloc(sizeof(MVSCacheEntry) * kCacheEntries));
  if (m_work) setQuantTables(kDefaultLuma, kDefaultChroma);
  // Fixed-point chroma offsets with 16 fraction bits, centred on 128: 91881 / 65536 is about
  // 1.402. The red and blue constants include half a unit for rounding and are shifted here. The
  // green tables stay unshifted, with the half unit held in m_cbToG, because colour() adds them
  // first. At 128 all three offsets come out as 0, so neutral chroma gives grey.
  for (int32_t i = 0; i < 256; ++i) {
    m_crToR[i] = (91881 * i - 11728000) >> 16;
    m_cbToB[i] = (116130 * i - 14831872) >> 16;
    m_crToG[i] = 5990656 - 46802 * i;
    m_cbToG[i] = 2919680 - 22554 * i;
  }
  // Despite its member's name, this table is used by chromaAC() for both chroma blocks; luma
  // coefficients are coded with unary prefixes instead.
  const ZVSHuffman::RawTable& ac = ZVSHuffman::kStandardTables[1];
  if (!ZVSHuffman::buildTable(m_lumaAC, ac.counts, ac.symbols, ac.symbolCount, false))
    zLog(kTag, this, 3, "fail");
  m_kernels = &ZTileKernels::best();
  m_colourKernel = m_kernels->colourToRGBA;
  zLog(kTag, this, 3, "initialized.");
}

HVDecoderMVS::~HVDecoderMVS() {
  zLog(kTag, this, 3, "destructor.");
  zFree(m_states);
  zFree(m_cache);
  zFree(m_work);
}

// Column and row count tiles, not pixels. The row limit rounds up just as the allocation in
// decode() does, so a partly covered bottom row is included.
const MVSTileState* HVDecoderMVS::tileState(int64_t column, int64_t row) const {
  if (!m_states || column < 0 || row < 0 || column >= m_tilesPerRow ||
      row >= (m_gridHeight + 7) / 8)
    return nullptr;
  return &m_states[row * m_tilesPerRow + column];
}

const MVSCacheEntry* HVDecoderMVS::cacheEntry(int32_t index) const {
  return index >= 0 && index < kCacheEntries ? &m_cache[index] : nullptr;
}

void HVDecoderMVS::setQuantTables(const uint8_t* luma, const uint8_t* chroma) {
  // List entry i is row i div 8, column i mod 8 of a printed table; the
  // block index of that frequency is the transposed one.
  for (int i = 0; i < 64; ++i) {
    // Entry 1 goes to index 8 and entry 8 to index 1. The factor 16 cannot overflow, as 255 * 16
    // is 4080.
    const int index = (i % 8) * 8 + i / 8;
    m_work->lumaQuant[index] = static_cast<uint16_t>(luma[i] * 16);
    m_work->chromaQuant[index] = static_cast<uint16_t>(chroma[i] * 16);
  }
}

uint32_t HVDecoderMVS::packed(uint8_t r, uint8_t g, uint8_t b) const {
  // The pixel is assembled as bytes in memory order, so the result does not depend on the host's
  // endianness. It does depend on m_rgbaOrder, so a colour is good only for the packet it was made
  // in.
  const uint8_t bytes[4] = {m_rgbaOrder ? r : b, g, m_rgbaOrder ? b : r, 255};
  uint32_t pixel;
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}

uint32_t HVDecoderMVS::colour(uint8_t y, uint8_t cb, uint8_t cr) const {
  // Green sums its two table values before the shift and is thus rounded once. The offsets can
  // push a channel below 0 or above 255, hence the clamps.
  return packed(clamp255(y + m_crToR[cr]), clamp255(y + ((m_cbToG[cb] + m_crToG[cr]) >> 16)),
                clamp255(y + m_cbToB[cb]));
}

ZResult HVDecoderMVS::decode(const uint8_t* bytes, uint64_t length, HVPLayer* layer, int64_t x,
                             int64_t y, int64_t width, int64_t height) {
  if (!m_work || !m_cache) return kZResultFail;
  // Both references are replaced with each packet, so a layer that has switched to another
  // framebuffer is drawn correctly from the next packet on.
  m_layer = layer;
  m_framebuffer = nullptr;
  if (MHVPFrameBufferLayer* frameBufferLayer = zCast<MHVPFrameBufferLayer>(layer))
    frameBufferLayer->framebuffer(m_framebuffer);
  if (!m_framebuffer) return kZResultFail;

  // The choice made here must agree in three places: the colour kernel, packed(), and the put call
  // in drawTile().
  switch (m_framebuffer->internalFormat()) {
    case kZBitmapFormatRGBA32:
    case kZBitmapFormatRGB555:
      m_rgbaOrder = true;
      break;
    case kZBitmapFormatBGRA32:
    case kZBitmapFormatRGB565:
      m_rgbaOrder = false;
      break;
    default:
      return kZResultFail;
  }
  m_colourKernel = m_rgbaOrder ? m_kernels->colourToRGBA : m_kernels->colourToBGRA;

  const ZIntSize size = m_framebuffer->size();
  // A new size discards the tile states, so nothing drawn before it can be refined; DCT tiles need
  // a new full update first. The block cache and the quantization tables are kept.
  if (size.width != m_gridWidth || size.height != m_gridHeight) {
    zLog(kTag, this, 3, "setting up tile cache %lldx%lld.", static_cast<long long>(size.width),
         static_cast<long long>(size.height));
    // Rounded up so that a partial tile at the edge has a state: a width of 1921 gives 241 tiles
    // per row.
    const int64_t tilesPerRow = (size.width + 7) / 8, rows = (size.height + 7) / 8;
    const size_t count = static_cast<size_t>(tilesPerRow * rows);
    zFree(m_states);
    m_states = count ? static_cast<MVSTileState*>(zCalloc(count * sizeof(MVSTileState))) : nullptr;
    if (count && !m_states) {
      // No framebuffer has size -1, so the next packet sees a mismatch and tries the allocation
      // again instead of using a null array.
      m_gridWidth = m_gridHeight = -1;
      m_tilesPerRow = 0;
      zLog(kTag, this, 1, "no memory for %zu tile states.", count);
      return kZResultFail;
    }
    zLog(kTag, this, 3, "tile cache: %p - %p (%d x %zu = 0x%zx).", static_cast<void*>(m_states),
         static_cast<void*>(m_states + count), static_cast<int>(sizeof(MVSTileState)), count,
         count * sizeof(MVSTileState));
    m_tilesPerRow = tilesPerRow;
    m_gridWidth = size.width;
    m_gridHeight = size.height;
  }

  // A negative position is skipped as a success, before the packet's bytes are looked at.
  if (x < 0 || y < 0) return kZResultOK;
  if (length == 0 || !bytes) {
    zLog(kTag, this, 3, "error: unknown update type.");
    return kMalformed;
  }
  const uint8_t type = bytes[0];
  if (type == 2) {
    zLog(kTag, this, 3, "quantization update.");
    // One type byte, then 64 luma and 64 chroma entries. The new tables also affect blocks already
    // in the cache, since those are stored as coefficients and scaled when drawn.
    if (length != kQuantPacketLength) {
      zLog(kTag, this, 3, "error: quantization update size mismatch: %llu != 129.",
           static_cast<unsigned long long>(length));
      return kMalformed;
    }
    setQuantTables(bytes + 1, bytes + 65);
    return kZResultOK;
  }
  if (type != 0 && type != 1) {
    zLog(kTag, this, 3, "error: unknown update type.");
    return kMalformed;
  }
  // Tile states exist only for the framebuffer: a rectangle reaching past
  // it is refused.
  if (width < 0 || height < 0 || x + width > m_gridWidth || y + height > m_gridHeight) {
    zLog(kTag, this, 3, "error: rect %lld:%lld %lldx%lld outside the %lldx%lld framebuffer.",
         static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(width),
         static_cast<long long>(height), static_cast<long long>(m_gridWidth),
         static_cast<long long>(m_gridHeight));
    return kMalformed;
  }
  // The bit readers take their length as int32_t, so this must precede the casts in both updates.
  if (length > static_cast<uint64_t>(INT32_MAX)) return kMalformed;

  ZLockGuard guard(layer->mutex());
  const Rect rect{x, y, width, height};
  return type == 0 ? fullUpdate(bytes, length, rect) : partialUpdate(bytes, length, rect);
}

ZResult HVDecoderMVS::fullUpdate(const uint8_t* bytes, uint64_t length, const Rect& rect) {
  if (length < 6) {
    zLog(kTag, this, 3, "error: full update of %llu bytes.", static_cast<unsigned long long>(length));
    return kMalformed;
  }
  // A 24-bit big-endian offset from the start of the packet. Bytes 00 01 2C give 300: control bits
  // fill bytes 6 to 299 and tile data starts at 300. An offset equal to the length passes here,
  // but the end marker read then fails.
  const uint64_t dataOffset = (uint64_t{bytes[3]} << 16) | (uint64_t{bytes[4]} << 8) | bytes[5];
  if (dataOffset < 6 || dataOffset > length) {
    zLog(kTag, this, 3, "error: data offset %llu outside the %llu-byte packet.",
         static_cast<unsigned long long>(dataOffset), static_cast<unsigned long long>(length));
    return kMalformed;
  }
  FullUpdate update;
  update.thresholdA = bytes[1];
  update.thresholdB = bytes[2];
  update.control.init(bytes + 6, static_cast<int32_t>(dataOffset - 6));
  update.data.init(bytes + dataOffset, static_cast<int32_t>(length - dataOffset));
  update.colour1 = kWhite;
  update.colour2 = packed(181, 213, 254);
  update.colour3 = kBlack;
  // Stamps the tiles this packet writes. partialUpdate() compares stamps to tell whether a copied
  // tile and its source still come from the same full update.
  ++m_packetSerial;

  // The first control bit is consumed without being used; the tile kinds start after it.
  uint32_t ignored = 0;
  ZResult r = bits(update.control, 1, &ignored);
  if (r.failed()) return r;

  uint32_t kind = 0;
  // Kept outside both loops because a run continues from the end of one tile row into the next. A
  // run longer than the rectangle is cut off without an error.
  uint64_t runLeft = 0;
  Tile previous{0, 0, std::min<int64_t>(8, rect.width), std::min<int64_t>(8, rect.height),
                (rect.y / 8) * m_tilesPerRow + rect.x / 8};
  for (int64_t oy = 0; oy < rect.height; oy += 8) {
    for (int64_t ox = 0; ox < rect.width; ox += 8) {
      if (runLeft == 0) {
        uint32_t hasMore = 0;
        if ((r = bits(update.control, 3, &kind)).failed() ||
            (r = bits(update.control, 1, &hasMore)).failed())
          return r;
        uint64_t extra = 0;
        // Extra tiles beyond the first: 4 bits give 1 to 15, and the value 15 switches to bytes of
        // 7 bits each, lowest first, with the top bit meaning another follows. The third byte, if
        // present, uses all 8 bits. Bytes 85 02 give 5 + 256 + 16 = 277 extra, a run of 278.
        if (hasMore) {
          uint32_t a = 0;
          if ((r = bits(update.control, 4, &a)).failed()) return r;
          if (a < 15) {
            extra = a + 1;
          } else {
            uint32_t b0 = 0, b1 = 0, b2 = 0;
            if ((r = bits(update.control, 8, &b0)).failed()) return r;
            if (!(b0 & 0x80)) {
              extra = b0 + 16;
            } else {
              if ((r = bits(update.control, 8, &b1)).failed()) return r;
              if (!(b1 & 0x80)) {
                extra = (b0 & 0x7F) + (uint64_t{b1} << 7) + 16;
              } else {
                if ((r = bits(update.control, 8, &b2)).failed()) return r;
                extra = (b0 & 0x7F) + (uint64_t{b1 & 0x7F} << 7) + (uint64_t{b2} << 14) + 16;
              }
            }
          }
        }
        runLeft = extra + 1;
      }
      --runLeft;
      const Tile tile{ox, oy, std::min<int64_t>(8, rect.width - ox),
                      std::min<int64_t>(8, rect.height - oy),
                      ((rect.y + oy) / 8) * m_tilesPerRow + (rect.x + ox) / 8};
      if ((r = fullTile(update, kind, rect, tile, previous)).failed()) return r;
      previous = tile;
    }
  }
  uint32_t marker = 0;
  if ((r = bits(update.data, 8, &marker)).failed()) return r;
  // A wrong marker is only logged and the update still succeeds; a missing one has already failed
  // above.
  if (marker != 0x6D)
    zLog(kTag, this, 3, "EOS marker %x @ (%p).", marker,
         static_cast<const void*>(update.data.currentPointer()));
  return kZResultOK;
}

ZResult HVDecoderMVS::fullTile(FullUpdate& update, uint32_t kind, const Rect& rect,
                               const Tile& tile, const Tile& previous) {
  // The copy fields are reset for each kind, but the coefficients of an earlier DCT tile stay
  // until dctTile() stores new ones. Kinds that fill m_work->tile end in drawTile(); the two copy
  // kinds return early because the framebuffer moves the pixels itself.
  MVSTileState& state = m_states[tile.index];
  state.serial = m_packetSerial;
  state.reference = -1;
  state.sourceX = state.sourceY = 0;
  const int64_t x = rect.x + tile.ox, y = rect.y + tile.oy;
  ZResult r = kZResultOK;
  switch (kind) {
    case 0:
      std::fill_n(m_work->tile, 64, kWhite);
      break;
    case 1: {
      // The source is the tile visited just before, which at the start of a row is the last one of
      // the row above: in a rectangle 24 pixels wide, the tile at (0, 8) copies from (16, 0).
      const int64_t sx = rect.x + previous.ox, sy = rect.y + previous.oy;
      copyToTile(static_cast<int16_t>(sx), static_cast<int16_t>(sy), rect, tile);
      state.reference = static_cast<int32_t>(tile.index - 1);
      state.sourceX = static_cast<int16_t>(sx);
      state.sourceY = static_cast<int16_t>(sy);
      return kZResultOK;
    }
    case 2:
      copyToTile(static_cast<int16_t>(x), static_cast<int16_t>(y - 8), rect, tile);
      // In the top row of the grid this is negative, which keeps partialUpdate() from replaying
      // the copy.
      state.reference = static_cast<int32_t>(tile.index - m_tilesPerRow);
      state.sourceX = static_cast<int16_t>(x);
      state.sourceY = static_cast<int16_t>(y - 8);
      return kZResultOK;
    case 3:
      if ((r = maskTile(update.data, kWhite, kBlack)).failed()) return r;
      break;
    case 4: {
      // 0 reads a new fill colour, 1 reuses the last one, 2 reads a new pair for a mask, 3 reuses
      // the pair. Reused colours come from earlier tiles of this packet or from the defaults set
      // in fullUpdate().
      uint32_t ab = 0;
      if ((r = bits(update.data, 2, &ab)).failed()) return r;
      auto readColour = [&](uint32_t* out) {
        uint32_t cy = 0, cb = 0, cr = 0;
        ZResult rr = bits(update.data, 8, &cy);
        // Chroma is sent with 6 bits and multiplied by 4, so 32 becomes the neutral 128.
        if (rr.succeeded()) rr = bits(update.data, 6, &cb);
        if (rr.succeeded()) rr = bits(update.data, 6, &cr);
        if (rr.succeeded()) *out = colour(uint8_t(cy), uint8_t(cb * 4), uint8_t(cr * 4));
        return rr;
      };
      if (ab == 0 && (r = readColour(&update.colour3)).failed()) return r;
      if (ab <= 1) {
        std::fill_n(m_work->tile, 64, update.colour3);
        break;
      }
      if (ab == 2 && ((r = readColour(&update.colour1)).failed() ||
                      (r = readColour(&update.colour2)).failed()))
        return r;
      if ((r = maskTile(update.data, update.colour1, update.colour2)).failed()) return r;
      break;
    }
    case 5:
      if ((r = dctTile(update, state)).failed()) return r;
      break;
    case 6: {
      uint32_t index = 0;
      if ((r = bits(update.data, 16, &index)).failed()) return r;
      if ((r = drawCachedBlock(static_cast<int32_t>(index))).failed()) return r;
      break;
    }
    default:  // 7
      if ((r = drawCachedBlock(m_lastCacheIndex + 1)).failed()) return r;
      break;
  }
  drawTile(rect, tile);
  return kZResultOK;
}

ZResult HVDecoderMVS::maskTile(ZBitStreamReader& data, uint32_t one, uint32_t zero) {
  // A set flag marks a row made wholly of the first colour, with no byte of its own. Flags FE
  // therefore leave just the last row to be read, 16 bits for the whole tile.
  uint32_t rowFlags = 0;
  ZResult r = bits(data, 8, &rowFlags);
  if (r.failed()) return r;
  for (int row = 0; row < 8; ++row) {
    uint32_t rowBits = 0xFF;
    if (!(rowFlags & (0x80u >> row)) && (r = bits(data, 8, &rowBits)).failed()) return r;
    for (int column = 0; column < 8; ++column)
      m_work->tile[8 * row + column] = (rowBits & (0x80u >> column)) ? one : zero;
  }
  return kZResultOK;
}

ZResult HVDecoderMVS::dctTile(FullUpdate& update, MVSTileState& state) {
  std::memset(m_work->block, 0, sizeof m_work->block);
  int16_t* yBlock = m_work->block[0];
  int16_t* cbBlock = m_work->block[1];
  int16_t* crBlock = m_work->block[2];
  ZBitStreamReader& data = update.data;
  uint32_t repeat = 0;
  ZResult r = bits(data, 1, &repeat);
  if (r.failed()) return r;
  if (repeat) {
    // A repeat before the packet's first DCT tile leaves the block all zero and the state
    // unchanged. Otherwise the whole state is copied, so this tile can be refined on its own
    // later.
    if (update.hasPrevious) {
      std::memcpy(yBlock, update.previousY, sizeof update.previousY);
      cbBlock[0] = update.prevCb;
      crBlock[0] = update.prevCr;
      state = m_states[update.previousState];
    }
  } else {
    // The low bit selects the threshold, the high bit says that both chroma DCs equal the previous
    // tile's.
    uint32_t f = 0;
    if ((r = bits(data, 2, &f)).failed()) return r;
    const uint8_t q = (f & 1) ? update.thresholdB : update.thresholdA;
    if (!(f & 2)) {
      int32_t dCb = 0, dCr = 0;
      if ((r = expandDC(data, &dCb)).failed() || (r = expandDC(data, &dCr)).failed()) return r;
      // Chroma DCs are coded at half precision and differences are subtracted: a previous 20 with
      // a difference of 3 gives 2 * (10 - 3) = 14. The result is even, and refineTile() supplies
      // the missing lowest bit.
      cbBlock[0] = low16(2 * low16(update.prevCb / 2 - dCb));
      crBlock[0] = low16(2 * low16(update.prevCr / 2 - dCr));
    } else {
      cbBlock[0] = update.prevCb;
      crBlock[0] = update.prevCr;
    }
    int32_t dY = 0;
    if ((r = expandDC(data, &dY)).failed()) return r;
    yBlock[0] = low16(update.prevY - dY);

    bool storeState = true;
    for (int32_t k = 1; k < 64;) {
      // With q below 15 the step is 8 under q and 16 from q on; otherwise it is 2 under q and 8
      // from q on. The bit widths in refineTile() fill exactly these gaps, so the two must change
      // together.
      const int32_t step = ((k >= q) != (q < 15)) ? 8 : (q < 15 ? 16 : 2);
      uint32_t bit = 0;
      if ((r = bits(data, 1, &bit)).failed()) return r;
      if (bit) {
        int32_t n = 0;
        uint32_t u = 0;
        int32_t magnitude = 0;
        // Magnitudes here start at 2, because one step up or down has its own short code below.
        // The first five positions use ranges of four values up to n = 4, then of eight: n = 4
        // covers 14 to 17 and n = 5 covers 18 to 25. With step 2, n = 1 and u = 3 give magnitude
        // 3, negative, so -6 is stored.
        if (k <= 5) {
          if ((r = unary(data, 34, &n)).failed()) return r;
          if (n == 34) {
            zLog(kTag, this, 3, "error: onebits == 34.");
            return kMalformed;
          }
          if ((r = bits(data, n < 5 ? 3 : 4, &u)).failed()) return r;
          magnitude = n < 5 ? 4 * n + int32_t(u >> 1) - 2 : 8 * n + int32_t(u >> 1) - 22;
        } else {
          if ((r = unary(data, 20, &n)).failed()) return r;
          if (n == 20) {
            zLog(kTag, this, 3, "error: oneBits == 20.");
            return kMalformed;
          }
          // The later positions use narrower first ranges: 2 to 3, 4 to 7, then eight values for
          // each n from 3 on, starting at 8.
          if ((r = bits(data, n == 1 ? 2 : n == 2 ? 3 : 4, &u)).failed()) return r;
          magnitude = n == 1 ? int32_t(u >> 1) + 2
                      : n == 2 ? int32_t(u >> 1) + 4
                               : int32_t(u >> 1) + 8 * n - 16;
        }
        yBlock[ZVSHuffman::kOrder[k]] = low16(step * signedMagnitude(magnitude, u));
        ++k;
        continue;
      }
      // After a 0 bit: 0 is a zero coefficient, 2 and 3 are plus and minus one step, and 1 leads
      // to either the end of the block or a run of zeros. A block that fills position 63 has no
      // end code.
      uint32_t t = 0;
      if ((r = bits(data, 2, &t)).failed()) return r;
      if (t == 0) {
        ++k;
      } else if (t == 2 || t == 3) {
        yBlock[ZVSHuffman::kOrder[k]] = low16(t == 2 ? step : -step);
        ++k;
      } else {
        uint32_t zeroRun = 0;
        if ((r = bits(data, 1, &zeroRun)).failed()) return r;
        if (!zeroRun) break;
        uint32_t rr = 0;
        if ((r = bits(data, 2, &rr)).failed()) return r;
        int32_t run = int32_t(rr) + 3;
        // Runs of 6 or more add groups of 3 bits for as long as a group reads 7: groups 7 and 2
        // give 6 + 7 + 2 = 15. The test on k stops the reading once the run has left the block.
        if (rr == 3) {
          run = 6;
          uint32_t v = 7;
          while (v == 7 && k + run < 64) {
            if ((r = bits(data, 3, &v)).failed()) return r;
            run += int32_t(v);
          }
        }
        // Such a run ends the block. The tile is still drawn from what was read, but its state
        // keeps the coefficients it had before.
        if (k + run > 63) {
          storeState = false;
          break;
        }
        k += run;
      }
    }
    if (storeState) {
      // The bytes are kept in coefficient order, so index k here is the same k that refineTile()
      // compares with the threshold. A chroma count of 1 marks the tile as ready for refinement.
      state.threshold = q;
      for (int i = 0; i < 64; ++i) state.lumaBytes[i] = lowByte(yBlock[ZVSHuffman::kOrder[i]]);
      state.cbCount = 1;
      state.cbDC = lowByte(cbBlock[0]);
      state.crCount = 1;
      state.crDC = lowByte(crBlock[0]);
    }
  }
  // Done for repeated tiles too, so a following tile is predicted from, or repeats, this one.
  update.prevY = yBlock[0];
  update.prevCb = cbBlock[0];
  update.prevCr = crBlock[0];
  update.hasPrevious = true;
  std::memcpy(update.previousY, yBlock, sizeof update.previousY);
  update.previousState = &state - m_states;
  transformToTile();
  return kZResultOK;
}

ZResult HVDecoderMVS::partialUpdate(const uint8_t* bytes, uint64_t length, const Rect& rect) {
  if (length < 3) {
    zLog(kTag, this, 3, "error: partial update of %llu bytes.",
         static_cast<unsigned long long>(length));
    return kMalformed;
  }
  // The counts limit how many chroma AC positions refineTile() reads. The cap of 64 is what
  // chromaAC() relies on to stay within the order table.
  const int32_t crCount = std::min<int32_t>(bytes[1], 64);
  const int32_t cbCount = std::min<int32_t>(bytes[2], 64);
  ZBitStreamReader reader;
  reader.init(bytes + 3, static_cast<int32_t>(length - 3));
  ZResult r = kZResultOK;
  for (int64_t oy = 0; oy < rect.height; oy += 8) {
    for (int64_t ox = 0; ox < rect.width; ox += 8) {
      const Tile tile{ox, oy, std::min<int64_t>(8, rect.width - ox),
                      std::min<int64_t>(8, rect.height - oy),
                      ((rect.y + oy) / 8) * m_tilesPerRow + (rect.x + ox) / 8};
      MVSTileState& state = m_states[tile.index];
      uint32_t kind = 0;
      if ((r = bits(reader, 2, &kind)).failed()) return r;
      switch (kind) {
        case 0:
          break;
        case 1:
          if ((r = refineTile(reader, state, tile.index, crCount, cbCount)).failed()) return r;
          drawTile(rect, tile);
          break;
        case 2: {
          const int64_t count = m_tilesPerRow * ((m_gridHeight + 7) / 8);
          // Replayed only if the source tile was last written by the same full update as this one.
          // Tiles are visited in the same row order as before, so a source earlier in this
          // rectangle has already been refined and drawn.
          if (state.reference >= 0 && state.reference < count &&
              m_states[state.reference].serial == state.serial)
            copyToTile(state.sourceX, state.sourceY, rect, tile);
          break;
        }
        default: {
          uint32_t next = 0;
          if ((r = bits(reader, 1, &next)).failed()) return r;
          // The short form takes the block after the last one drawn from the cache. That position
          // survives from packet to packet and is shared with full updates.
          uint32_t index = static_cast<uint32_t>(m_lastCacheIndex) + 1;
          if (!next && (r = bits(reader, 16, &index)).failed()) return r;
          if ((r = drawCachedBlock(static_cast<int32_t>(index))).failed()) return r;
          drawTile(rect, tile);
          break;
        }
      }
    }
  }
  uint8_t marker[3];
  if (reader.readBytes(marker, 3).failed()) {
    zLog(kTag, this, 3, "error: partial update ends before its end marker.");
    return kMalformed;
  }
  const void* at = reader.currentPointer();
  // As in a full update, wrong marker bytes are only logged; too few bytes fail the packet.
  if (marker[0] != 0x6D)
    zLog(kTag, this, 3, "warning: eos marker0 %x instead of 0x6d @ %p (%d).", marker[0], at,
         reader.byteIndex);
  if (marker[1] != 0x76) zLog(kTag, this, 3, "warning: eos marker1 %x instead of 0x76 @ %p.", marker[1], at);
  if (marker[2] != 0x73) zLog(kTag, this, 3, "warning: eos marker2 %x instead of 0x73 @ %p.", marker[2], at);
  return kZResultOK;
}

ZResult HVDecoderMVS::refineTile(ZBitStreamReader& reader, MVSTileState& state, int64_t index,
                                 int32_t crCount, int32_t cbCount) {
  std::memset(m_work->block, 0, sizeof m_work->block);
  int16_t* yBlock = m_work->block[0];
  const int32_t a = state.threshold;
  // With threshold 0 the positions the coarse values refine are not
  // defined (the DC is never refined); such tiles are not refined.
  if (a == 0 && state.crCount == 1) {
    zLog(kTag, this, 3, "PartialUpdate: error: threshold 0, tileIndex %lld.",
         static_cast<long long>(index));
    return kMalformed;
  }
  yBlock[0] = state.lumaBytes[0];
  // Sent as one less than the end position: 0 refines no luma AC coefficient, 63 refines all of
  // them. Positions from n on stay zero in the block, whatever coarse value the state holds.
  uint32_t nBits = 0;
  ZResult r = bits(reader, 6, &nBits);
  if (r.failed()) return r;
  const int32_t n = int32_t(nBits) + 1;
  const bool fine15 = a >= 15;
  for (int32_t k = 1; k < n && state.crCount == 1; ++k) {
    const bool fine = k < a;
    // The widths match the steps in dctTile(): 1 bit for step 2, 3 bits for 8, 4 bits for 16. A
    // coefficient that was zero at step 2 can only be 0, 1 or -1, so a sign bit is enough; at
    // larger steps it may hide more and takes an expandDC() value.
    const int32_t extraBits = fine ? (fine15 ? 1 : 3) : (fine15 ? 3 : 4);
    int32_t v = 0;
    if ((r = refineValue(reader, state.lumaBytes[k], extraBits, fine && fine15, &v)).failed())
      return r;
    yBlock[ZVSHuffman::kOrder[k]] = low16(v);
  }
  // The count is 1 only after dctTile() has stored a state, so this refuses tiles that have no
  // coarse data. The loop above tests it as well and does nothing for them.
  if (state.crCount != 1) {
    zLog(kTag, this, 3, "PartialUpdate: error: chroma2Count %d, tileIndex %lld.", state.crCount,
         static_cast<long long>(index));
    return kMalformed;
  }
  int32_t v = 0;
  // The stream holds Cr before Cb, each as one DC refinement followed by its AC codes. The coarse
  // state is not updated, so another partial update starts again from the same values.
  if ((r = refineValue(reader, state.crDC, 1, true, &v)).failed()) return r;
  m_work->block[2][0] = low16(v);
  if ((r = chromaAC(reader, m_work->block[2], crCount)).failed()) return r;
  if (state.cbCount != 1) {
    zLog(kTag, this, 3, "error: chroma1Count %d, tileIndex %lld.", state.cbCount,
         static_cast<long long>(index));
    return kMalformed;
  }
  if ((r = refineValue(reader, state.cbDC, 1, true, &v)).failed()) return r;
  m_work->block[1][0] = low16(v);
  if ((r = chromaAC(reader, m_work->block[1], cbCount)).failed()) return r;
  // Each refined tile takes the next cache slot, so the order of refinements decides the index by
  // which a block is later recalled.
  storeInCache();
  transformToTile();
  return kZResultOK;
}

ZResult HVDecoderMVS::chromaAC(ZBitStreamReader& reader, int16_t* block, int32_t count) {
  // Counts the AC positions passed; the coefficient goes to order index a + 1 because index 0 is
  // the DC. A count of 0 reads nothing.
  int32_t a = 0;
  while (a < count) {
    uint8_t symbol = 0;
    if (ZVSHuffman::decodeSymbol(reader, m_lumaAC, &symbol, kTag, "bad huffman code.", 3)
            .failed()) {
      zLog(kTag, this, 3, "packet ends inside a field.");
      return kMalformed;
    }
    // The high half of a symbol is the number of zeros to skip, the low half the width of the
    // value. At a = 0, symbol 23 hex skips two positions and puts a 3-bit value at order index 3.
    // With width 0, a run of 15 skips 16 positions and any other run ends the block.
    const int32_t size = symbol & 15, run = symbol >> 4;
    if (size == 0) {
      if (run != 15) break;
      a += 16;
      continue;
    }
    a += run;
    // Positions 64 to 79 land on index 63 (counts stop at 64, so a run
    // cannot pass them; the check keeps the order table's bounds).
    if (a + 1 >= 80) {
      zLog(kTag, this, 3, "error: chroma coefficient past the block.");
      return kMalformed;
    }
    uint32_t v = 0;
    ZResult r = bits(reader, size, &v);
    if (r.failed()) return r;
    block[ZVSHuffman::kOrder[a + 1]] = low16(ZVSHuffman::extend(v, size));
    ++a;
  }
  return kZResultOK;
}

void HVDecoderMVS::storeInCache() {
  MVSCacheEntry entry;
  // Values are cut to their low byte, and chroma keeps only the first 15 Cr and 20 Cb positions. A
  // tile refined with more chroma detail than that loses it when redrawn from the cache.
  for (int i = 0; i < 64; ++i) entry.lumaBytes[i] = lowByte(m_work->block[0][ZVSHuffman::kOrder[i]]);
  for (int i = 0; i < 15; ++i) entry.crBytes[i] = lowByte(m_work->block[2][ZVSHuffman::kOrder[i]]);
  for (int i = 0; i < 20; ++i) entry.cbBytes[i] = lowByte(m_work->block[1][ZVSHuffman::kOrder[i]]);
  if (m_cacheCount < INT32_MAX) ++m_cacheCount;
  // The slots are reused in a ring from 1 to 64999, so slot 0 is never written. The count keeps
  // rising past the ring's size, since it only tells how far the slots have been filled.
  m_cacheWriteIndex = m_cacheWriteIndex >= kCacheEntries - 1 ? 1 : m_cacheWriteIndex + 1;
  m_cache[m_cacheWriteIndex] = entry;
}

ZResult HVDecoderMVS::drawCachedBlock(int32_t index) {
  if (index < 0) return kZResultOK;
  // Filling starts at slot 1, so an index equal to the count is valid: after three stores, 1 to 3
  // can be drawn.
  if (index > kCacheEntries - 1 || index > m_cacheCount) {
    zLog(kTag, this, 3, "error: bad cacheIndex = %d, cacheEntries = %d.", index, m_cacheCount);
    return m_strictCacheIndex ? kMalformed : kZResultOK;
  }
  const MVSCacheEntry& entry = m_cache[index];
  std::memset(m_work->block, 0, sizeof m_work->block);
  for (int i = 0; i < 64; ++i) m_work->block[0][ZVSHuffman::kOrder[i]] = entry.lumaBytes[i];
  for (int i = 0; i < 15; ++i) m_work->block[2][ZVSHuffman::kOrder[i]] = entry.crBytes[i];
  for (int i = 0; i < 20; ++i) m_work->block[1][ZVSHuffman::kOrder[i]] = entry.cbBytes[i];
  transformToTile();
  // Moved only by a block that was drawn, so a rejected index does not disturb the next short-form
  // reference.
  m_lastCacheIndex = index;
  return kZResultOK;
}

void HVDecoderMVS::transformToTile() {
  const ZIDCTConstants* constants = &ZTileKernels::idctConstants();
  m_kernels->inverseDCT(m_work->lumaQuant, m_work->block[0], m_work->planes[0], constants);
  m_kernels->inverseDCT(m_work->chromaQuant, m_work->block[1], m_work->planes[1], constants);
  m_kernels->inverseDCT(m_work->chromaQuant, m_work->block[2], m_work->planes[2], constants);
  // The kernel gets only the address of the first plane, so the three must stay adjacent and in
  // the order Y, Cb, Cr.
  m_colourKernel(&m_work->planes[0][0], m_work->tile, &ZTileKernels::colourConstants());
}

void HVDecoderMVS::copyToTile(int16_t sourceX, int16_t sourceY, const Rect& rect,
                              const Tile& tile) {
  const auto x = static_cast<int16_t>(rect.x + tile.ox), y = static_cast<int16_t>(rect.y + tile.oy);
  // The whole 8x8 block moves, also into a tile the rectangle cuts short:
  // the server's picture of the screen has those pixels copied too. The
  // framebuffer cuts the block at its own edges.
  m_framebuffer->copyBlock8x8(sourceX, sourceY, x, y);
}

void HVDecoderMVS::drawTile(const Rect& rect, const Tile& tile) {
  // The area may be narrower than the tile while the stride stays at 8: for a width of 5, the
  // first five pixels of each row of eight are used.
  const ZIntRect area{{rect.x + tile.ox, rect.y + tile.oy}, {tile.width, tile.height}};
  const auto* pixels = reinterpret_cast<const uint8_t*>(m_work->tile);
  if (m_rgbaOrder)
    m_framebuffer->putPixelsRGBAWithStride(pixels, 8, area);
  else
    m_framebuffer->putPixelsBGRAWithStride(pixels, 8, area);
}
