/*
 * Turns packets of bit-packed tile commands into pixels in the layer's framebuffer. decode locks
 * the layer, lets setUpPicture fix the pixel format and tile grid, reads the optional tables and
 * quantisation factor, then passes each rectangle to decodeRect, which hands its tiles to
 * decodeTile one by one. Coefficients pass through the one shared m_work->block on their way to a
 * tile record, a cache slot and drawBlock, so it must hold the current tile before any of these
 * run. Records, cache and tables carry over between packets, so packets have to be decoded in
 * stream order.
 */
#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"

Z_CLASS_NAME_DEF(HVPZVSDecoder);

namespace {

const char kTag[] = "HVPZVSDecoder";

// Nothing here reads this object: constructing it is what puts the factory function into the class
// registry.
const ZClassRegistration gRegistration(HVPZVSDecoder::kClassName, HVPDecoder::kClassName,
                                       &HVPZVSDecoder::createInstance);

// The values are the 4-bit codes in the stream, so they cannot be renumbered; decodeTile refuses
// 11 to 15. Codes 5, 6, 9 and 10 never reach a record's type, because their cases return before it
// is set.
enum : uint32_t {
  kTileBlack = 0,
  kTileWhite = 1,
  kTileSolid = 2,
  kTileMono = 3,
  kTileTwoColour = 4,
  kTileRepeatLeft = 5,
  kTileRepeatAbove = 6,
  kTileDCT = 7,
  kTileCached = 8,
  kTileCacheSync = 9,
  kTileSkip = 10,
};

// Both constants read the same with red and blue swapped, so they suit either byte order.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Reads red, green and blue in that order and forces the alpha to opaque: bytes 10 20 30 (hex)
// become 0xFF302010. When the input runs out, the caller's colour is left as it was.
ZResult readColour(ZBitStreamReader& reader, uint32_t* colour) {
  uint8_t rgb[3];
  ZResult r = reader.readBytes(rgb, 3);
  if (r.failed()) return r;
  *colour = 0xFF000000u | (uint32_t{rgb[2]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[0];
  return kZResultOK;
}

}  // namespace

HVPZVSDecoder::HVPZVSDecoder() {
  // Records and cache entries that no tile has written yet are read by
  // refinements and write-backs: they start as zeros, never as old memory.
  m_work = static_cast<WorkArea*>(zCalloc(sizeof(WorkArea)));
  // About 19 MB, as an entry takes 386 bytes. A failed allocation is not reported here; decode
  // refuses packets while m_work or m_cache is null.
  m_cache = static_cast<ZVSCacheEntry*>(zCalloc(sizeof(ZVSCacheEntry) * kCacheEntries));
  std::memset(m_rawTables, 0, sizeof m_rawTables);
  // The standard tables let a stream start without sending its own. Tables 0 and 1 serve component
  // 0, tables 2 and 3 the other two components; the even ones decode DC values, which is what the
  // last argument of buildTable tells.
  for (int i = 0; i < 4; ++i) {
    const ZVSHuffman::RawTable& standard = ZVSHuffman::kStandardTables[i];
    std::memcpy(m_rawTables[i].counts, standard.counts, ZVSHuffman::kCountBytes);
    std::memcpy(m_rawTables[i].symbols, standard.symbols, standard.symbolCount);
    ZVSHuffman::buildTable(m_tables[i], standard.counts, standard.symbols, standard.symbolCount,
                           i % 2 == 0);
  }
  zLog(kTag, this, 3, "constructor.");
}

HVPZVSDecoder::~HVPZVSDecoder() {
  zLog(kTag, this, 3, "destructor.");
  zFree(m_records);
  zFree(m_cache);
  zFree(m_work);
}

ZObject* HVPZVSDecoder::createInstance() { return new HVPZVSDecoder; }

void HVPZVSDecoder::codecName(ZSmartPtr<ZString>& out) { ZString::stringWithLiteral(out, "ZVS"); }

ZResult HVPZVSDecoder::acceptsType(ZMediaType* type) {
  return type && type->format() == kZMediaFormatZVS ? kZResultOK : kZResultFail;
}

// Null before the first packet has sized the picture and for positions off the grid. Records lie
// row by row, m_tilesX to a row.
const ZVSTileRecord* HVPZVSDecoder::tileRecord(int64_t column, int64_t row) const {
  if (!m_records || column < 0 || row < 0 || column >= m_tilesX || row >= m_tilesY)
    return nullptr;
  return &m_records[row * m_tilesX + column];
}

// Swaps the lowest and third bytes for a BGRA framebuffer: 0xFF302010 becomes 0xFF102030. drawMask
// needs this because it stores raw pixels, while fills hand the unconverted colour to the
// framebuffer.
uint32_t HVPZVSDecoder::nativePixel(uint32_t colour) const {
  if (!m_blueFirst) return colour;
  return (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
}

ZResult HVPZVSDecoder::decode(ZMediaSample* sample) {
  if (!m_layer || !m_framebuffer || !m_work || !m_cache) {
    zLog(kTag, this, 1, "no frame-buffer layer to draw into.");
    return kZResultFail;
  }
  ZMediaSampleBuffer* buffer = sample ? sample->buffer() : nullptr;
  if (!buffer) return kZResultInvalidArguments;
  const uint64_t length = buffer->length();
  if (length > static_cast<uint64_t>(INT32_MAX)) {
    zLog(kTag, this, 1, "packet of %llu bytes refused.", static_cast<unsigned long long>(length));
    return kZResultFBInvalidMessageFormat;
  }

  // Taken before setUpPicture, which may resize the framebuffer and set the layer's rectangle.
  ZLockGuard guard(m_layer->mutex());
  ZBitStreamReader reader;
  reader.init(buffer->bytes(), static_cast<int32_t>(length));

  // Must come before the header is read: setQuantFactor walks the tile records, and drawing needs
  // the kernels chosen here.
  ZResult r = setUpPicture(sample);
  if (r.failed()) return r;

  // The optional parts follow in a fixed order, tables before factor. Flags of 6 mean that both
  // are present and the cache is kept.
  uint8_t flags = 0;
  r = reader.readBits8(3, &flags);
  if (r.failed()) return r;
  if (flags & 4) {
    zLog(kTag, this, 3, "have huff tables.");
    r = readTables(reader);
    if (r.failed()) return r;
  }
  if (flags & 2) {
    zLog(kTag, this, 3, "have quant factor.");
    uint8_t factor = 0;
    r = reader.readBits8(6, &factor);
    if (r.failed()) return r;
    setQuantFactor(factor);
    zLog(kTag, this, 3, "quant factor: %d.", factor);
  }
  // Resetting the counters is enough: with a count of 0 no cached tile passes the index check
  // until reset DCT tiles have filled slots again. The old entries stay in memory.
  if (flags & 1) {
    zLog(kTag, this, 3, "invalidated cache.");
    m_writePosition = 0;
    m_cacheCount = 0;
  }

  // Marker 2 ends the packet and the other three values introduce a rectangle, whose header takes
  // 64 bits after the marker. The origin counts tiles but the size counts pixels, so an xTiles of
  // 3 with a width of 20 covers pixels 24 to 43. The band is sent less one, giving 1 to 64.
  for (;;) {
    uint8_t marker = 0;
    r = reader.readBits8(2, &marker);
    if (r.failed()) return r;
    if (marker == 2) break;
    uint16_t xTiles = 0, yTiles = 0, width = 0, height = 0;
    uint8_t bandMinusOne = 0;
    if ((r = reader.readBits16(13, &xTiles)).failed() ||
        (r = reader.readBits16(13, &yTiles)).failed() ||
        (r = reader.readBits16(16, &width)).failed() ||
        (r = reader.readBits16(16, &height)).failed() ||
        (r = reader.readBits8(6, &bandMinusOne)).failed())
      return r;
    r = decodeRect(reader, int64_t{xTiles} * 8, int64_t{yTiles} * 8, width, height,
                   bandMinusOne + 1);
    if (r.failed()) return r;
  }
  // Reached only through the end marker; a packet that fails earlier does not set it.
  m_framebuffer->setValidated(true);
  return kZResultOK;
}

// Runs for each packet. The kernels and the picture size are settled once, while the pixel format
// and the bitmap's size are checked again each time, since the framebuffer is shared with other
// code.
ZResult HVPZVSDecoder::setUpPicture(ZMediaSample* sample) {
  const int32_t format = m_framebuffer->internalFormat();
  // Masks and DCT blocks store 4-byte pixels straight into the bitmap.
  if (format != kZBitmapFormatRGBA32 && format != kZBitmapFormatBGRA32) {
    zLog(kTag, this, 1, "framebuffer format %d is not 32-bit; refused.", format);
    return kZResultFBUnsupportedColorDepth;
  }
  // The colour kernel and m_blueFirst must agree, so both are fixed together and a later switch
  // between RGBA and BGRA is refused.
  if (!m_setUp) {
    m_kernels = &ZTileKernels::best();
    m_blueFirst = format == kZBitmapFormatBGRA32;
    m_colourKernel = m_blueFirst ? m_kernels->colourToBGRA : m_kernels->colourToRGBA;
    zLog(kTag, this, 3, "setting up optimizations: %d.", format);
    m_setUp = true;
  } else if ((format == kZBitmapFormatBGRA32) != m_blueFirst) {
    zLog(kTag, this, 1, "framebuffer format changed to %d; refused.", format);
    return kZResultFBUnsupportedColorDepth;
  }

  // Only the first sizing that succeeds counts; the types of later samples are not read. Without a
  // type the picture is 0x0 and has no tiles.
  if (!m_sized) {
    ZMediaType* type = sample->mediaType();
    const int64_t width = type ? type->int64Attribute(kZMediaTypeWidth) : 0;
    const int64_t height = type ? type->int64Attribute(kZMediaTypeHeight) : 0;
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) {
      zLog(kTag, this, 1, "picture size %lldx%lld refused.", static_cast<long long>(width),
           static_cast<long long>(height));
      return kZResultOverflow;
    }
    // Rounded up so that a partly filled edge tile has a record too: a width of 1366 gives 171
    // columns.
    const int64_t tilesX = (width + 7) / 8, tilesY = (height + 7) / 8;
    const size_t count = static_cast<size_t>(tilesX * tilesY);
    // The members are assigned only after both the allocation and the resize have succeeded. A
    // failure therefore leaves m_sized false, and the next packet tries again from the start.
    ZVSTileRecord* records =
        count ? static_cast<ZVSTileRecord*>(zCalloc(count * sizeof(ZVSTileRecord))) : nullptr;
    if (count && !records) {
      zLog(kTag, this, 1, "no memory for %zu tile records.", count);
      return kZResultFail;
    }
    ZResult r = m_framebuffer->setPhysicalSize(static_cast<uint64_t>(width),
                                               static_cast<uint64_t>(height));
    if (r.failed()) {
      zFree(records);
      zLog(kTag, this, 1, "framebuffer cannot take %lldx%lld.", static_cast<long long>(width),
           static_cast<long long>(height));
      return r;
    }
    m_layer->setRect(0, 0, width, height);
    m_width = width;
    m_height = height;
    m_tilesX = tilesX;
    m_tilesY = tilesY;
    m_records = records;
    m_sized = true;
  }

  // Someone else may have resized the framebuffer since: the direct pixel
  // stores rely on the picture fitting the bitmap. A picture empty in either
  // direction has no tiles, so nothing is stored and any bitmap will do.
  ZBitmap* bitmap = m_framebuffer->bitmap();
  const ZIntSize size = bitmap ? bitmap->size() : ZIntSize{};
  if (m_width > 0 && m_height > 0 &&
      (!bitmap || !bitmap->pixels() || size.width < m_width || size.height < m_height)) {
    zLog(kTag, this, 1, "framebuffer no longer holds the %lldx%lld picture.",
         static_cast<long long>(m_width), static_cast<long long>(m_height));
    return kZResultFail;
  }
  return kZResultOK;
}

ZResult HVPZVSDecoder::readTables(ZBitStreamReader& reader) {
  // All the raw bytes are read before any table is built, so a packet that ends inside them leaves
  // the decoding tables in use unchanged.
  for (RawTable& table : m_rawTables) {
    ZResult r = reader.readBytes(table.counts, ZVSHuffman::kCountBytes);
    if (r.succeeded()) r = reader.readBytes(table.symbols, ZVSHuffman::kReceivedSymbolBytes);
    if (r.failed()) return r;
  }
  for (int i = 0; i < 4; ++i) {
    if (!ZVSHuffman::buildTable(m_tables[i], m_rawTables[i].counts, m_rawTables[i].symbols,
                                ZVSHuffman::kReceivedSymbolBytes, i % 2 == 0))
      return kZResultFail;
  }
  return kZResultOK;
}

// Rebuilds the quantisation tables used by drawBlock and, when the factor grows, scales down the
// coefficients kept in the records so that later refinements add to values of a matching scale.
// The first factor (old is 0) and a smaller one leave the coefficients alone.
void HVPZVSDecoder::setQuantFactor(uint8_t factor) {
  const uint8_t old = m_quantFactor;
  if (factor == old) return;
  zLog(kTag, this, 3, "changing quant factor from %d to %d.", old, factor);
  ZVSHuffman::quantTables(factor, m_work->lumaQuant, m_work->chromaQuant);
  if (old != 0 && old < factor) {
    // Finds the smallest shift, at least 1, that brings the new factor down to the old one or
    // below. From 2 to 16 the steps give 8, 4 and 2, so the shift is 3 and the divisor 8; from 20
    // to 30 one shift is enough.
    int32_t shift = 1;
    while ((factor >> shift) > old) ++shift;
    zLog(kTag, this, 3, "shifting %d bit(s) right.", shift);
    const int32_t divisor = 1 << shift;
    const int64_t count = m_tilesX * m_tilesY;
    for (int64_t i = 0; i < count; ++i) {
      ZVSTileRecord& record = m_records[i];
      if (record.type != kTileDCT && record.type != kTileCached) continue;
      // Division rounds toward zero, unlike a right shift: -3 / 2 gives -1, where -3 >> 1 would
      // give -2.
      for (auto& component : record.coefficients)
        for (int16_t& c : component) c = static_cast<int16_t>(c / divisor);
    }
  }
  m_quantFactor = factor;
}

ZResult HVPZVSDecoder::decodeRect(ZBitStreamReader& reader, int64_t x, int64_t y, int64_t width,
                                  int64_t height, int32_t band) {
  const int64_t columns = (width + 7) / 8, rows = (height + 7) / 8;
  // Every tile's record must exist: the rectangle lies on the picture's
  // tile grid or the packet is refused.
  if (columns > 0 && rows > 0 && (x / 8 + columns > m_tilesX || y / 8 + rows > m_tilesY)) {
    zLog(kTag, this, 1, "rect %lld:%lld %lldx%lld outside the %lldx%lld tile grid.",
         static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(width),
         static_cast<long long>(height), static_cast<long long>(m_tilesX),
         static_cast<long long>(m_tilesY));
    return kZResultFBInvalidMessageFormat;
  }
  // Lives as long as the rectangle: a skip runs on over row ends, and what is left at the last
  // tile is dropped.
  uint16_t skip = 0;
  // Row by row, left to right, is the order of the stream. Repeat tiles depend on it too, since
  // their left or upper neighbour must already be up to date.
  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t column = 0; column < columns; ++column) {
      Tile tile;
      tile.column = column;
      tile.row = row;
      tile.x = x + 8 * column;
      tile.y = y + 8 * row;
      // The last column and row may be narrower: a width of 20 gives tiles of 8, 8 and 4 pixels.
      tile.width = std::min<int64_t>(8, width - 8 * column);
      tile.height = std::min<int64_t>(8, height - 8 * row);
      // Indexed by the place in the picture, not in the rectangle: with 171 columns, a tile at x
      // 24, y 16 uses record 2 * 171 + 3 = 345.
      tile.record = &m_records[(tile.y / 8) * m_tilesX + tile.x / 8];
      if (skip != 0) {
        --skip;
        continue;
      }
      ZResult r = decodeTile(reader, tile, band, skip);
      if (r.failed()) {
        if (r == kZResultFail)
          zLog(kTag, this, 3, "rect %lld:%lld %lldx%lld @ ST %lld:%lld.",
               static_cast<long long>(x), static_cast<long long>(y),
               static_cast<long long>(width), static_cast<long long>(height),
               static_cast<long long>(column), static_cast<long long>(row));
        return r;
      }
    }
  }
  // drawBlock and drawMask write to the bitmap directly, so the change is reported here. The area
  // is the whole rectangle, skipped tiles included.
  m_framebuffer->addDirtyRect({{x, y}, {width, height}});
  return kZResultOK;
}

// Reads the 4-bit type and carries it out. Flat and mask tiles change only the record's type, so
// its coefficients and end position stay as they were.
ZResult HVPZVSDecoder::decodeTile(ZBitStreamReader& reader, const Tile& tile, int32_t band,
                                  uint16_t& skip) {
  uint8_t type = 0;
  ZResult r = reader.readBits8(4, &type);
  if (r.failed()) return r;
  ZVSTileRecord& record = *tile.record;
  // Like masks and DCT blocks, fills and copies stop at the picture's edge:
  // the bitmap may have grown past it since the picture was sized.
  const ZIntRect area{
      {tile.x, tile.y},
      {std::min(tile.width, m_width - tile.x), std::min(tile.height, m_height - tile.y)}};
  // A repeat copies its neighbour's whole 8x8 block, also where the
  // rectangle cuts the tile short.
  const ZIntSize block{std::min<int64_t>(8, m_width - tile.x),
                       std::min<int64_t>(8, m_height - tile.y)};
  switch (type) {
    case kTileBlack:
    case kTileWhite:
    case kTileSolid: {
      uint32_t colour = type == kTileBlack ? kBlack : kWhite;
      if (type == kTileSolid && (r = readColour(reader, &colour)).failed()) return r;
      m_framebuffer->fillRectColor(&colour, area);
      break;
    }
    case kTileMono:
    case kTileTwoColour: {
      uint32_t colour0 = kBlack, colour1 = kWhite;
      if (type == kTileTwoColour && ((r = readColour(reader, &colour0)).failed() ||
                                     (r = readColour(reader, &colour1)).failed()))
        return r;
      uint8_t mask[8];
      if ((r = reader.readBytes(mask, 8)).failed()) return r;
      drawMask(tile, mask, colour0, colour1);
      break;
    }
    case kTileRepeatLeft:
      if (tile.x < 8) {
        zLog(kTag, this, 3, "assert: @ ST %lld:%lld, repeat left: x < 8",
             static_cast<long long>(tile.column), static_cast<long long>(tile.row));
        return kZResultFail;
      }
      // Copies the neighbour's type, coefficients, cache index and end position, so this tile can
      // be refined as the neighbour could. Returning early keeps the copied type, which
      // setQuantFactor looks at. The check on x keeps the pointer from stepping out of this row.
      record = *(tile.record - 1);
      m_framebuffer->copyRect(area.origin, {{tile.x - 8, tile.y}, block});
      return kZResultOK;
    case kTileRepeatAbove:
      if (tile.y < 8) {
        zLog(kTag, this, 3, "assert: @ ST %lld:%lld, repeat above: y < 8",
             static_cast<long long>(tile.column), static_cast<long long>(tile.row));
        return kZResultFail;
      }
      // One grid row back; the check on y ensures that there is one.
      record = *(tile.record - m_tilesX);
      m_framebuffer->copyRect(area.origin, {{tile.x, tile.y - 8}, block});
      return kZResultOK;
    case kTileDCT:
      if ((r = decodeDCT(reader, tile, band)).failed()) return r;
      break;
    case kTileCached: {
      uint16_t index = 0;
      if ((r = reader.readBits16(16, &index)).failed()) return r;
      // Slots that have not been filled since the last cache reset are refused as well as those
      // past the end.
      if (index >= std::min<uint32_t>(m_cacheCount, kCacheEntries)) {
        zLog(kTag, this, 3, "assert: bad index: %d, have %u.", index, m_cacheCount);
        return kZResultFail;
      }
      const ZVSCacheEntry& entry = m_cache[index];
      // drawBlock takes its input from the work block, so the entry goes there as well as into the
      // record. The remembered index is where a later write-back stores its result.
      std::memcpy(m_work->block, entry.coefficients, sizeof m_work->block);
      record.cacheIndex = index;
      record.endPosition = entry.endPosition;
      std::memcpy(record.coefficients, m_work->block, sizeof record.coefficients);
      drawBlock(tile);
      break;
    }
    // Takes over just the slot's end position, which a write-back from another tile may have
    // moved. Coefficients, type and pixels stay.
    case kTileCacheSync:
      // cacheIndex only ever holds an index checked against the cache.
      record.endPosition = m_cache[record.cacheIndex % kCacheEntries].endPosition;
      return kZResultOK;
    case kTileSkip: {
      uint16_t n = 0;
      if ((r = reader.readBits16(16, &n)).failed()) return r;
      // The count includes this tile: 5 leaves 4 more to pass over.
      skip = static_cast<uint16_t>(n - 1);
      return kZResultOK;
    }
    default:
      zLog(kTag, this, 3, "assert: unknown tile type: %d:", type);
      return kZResultFail;
  }
  record.type = type;
  return kZResultOK;
}

// Decodes one band of coefficients for the three components, either from scratch (reset) or on top
// of what the record holds, then stores and draws the result.
ZResult HVPZVSDecoder::decodeDCT(ZBitStreamReader& reader, const Tile& tile, int32_t band) {
  ZVSTileRecord& record = *tile.record;
  uint8_t reset = 0, writeBack = 0;
  ZResult r = reader.readBits8(1, &reset);
  if (r.succeeded()) r = reader.readBits8(1, &writeBack);
  if (r.failed()) return r;
  // DC sits at position 0, so a fresh block starts its AC values at 1. With a band of 10, a reset
  // ends at 10, the next refinement runs from 10 to 20, and one that starts at 60 is cut off at
  // 64.
  int32_t start = 1, end = band;
  if (reset) {
    // Positions that this band does not reach must be zero; the work block still holds the
    // previous tile's values.
    std::memset(m_work->block, 0, sizeof m_work->block);
  } else {
    // The zigzag order has 80 entries: an end position from outside the
    // block must not index it.
    if (record.endPosition > 64) {
      zLog(kTag, this, 3, "assert: end position %d past the block.", record.endPosition);
      return kZResultFail;
    }
    std::memcpy(m_work->block, record.coefficients, sizeof m_work->block);
    start = record.endPosition;
    end = record.endPosition + band;
  }
  end = std::min(end, 64);
  record.endPosition = static_cast<uint8_t>(end);
  for (int component = 0; component < 3; ++component) {
    const ZVSHuffmanTable& dc = m_tables[component == 0 ? 0 : 2];
    const ZVSHuffmanTable& ac = m_tables[component == 0 ? 1 : 3];
    if (reset && (r = ZVSHuffman::decodeDC(reader, dc, m_work->block[component])).failed())
      return r;
    // A reset with a band of 1 carries DC values alone, so no AC codes are read.
    if (end >= 2 &&
        (r = ZVSHuffman::decodeAC(reader, ac, m_work->block[component], start, end)).failed())
      return r;
  }
  std::memcpy(record.coefficients, m_work->block, sizeof record.coefficients);
  // Only fresh blocks take a new slot. The position wraps from 49999 to 0 and overwrites the
  // oldest entry, while the count stops at 50000. The record's cacheIndex is not moved to the new
  // slot.
  if (reset) {
    storeInCache(m_writePosition, record);
    if (m_cacheCount < static_cast<uint32_t>(kCacheEntries)) ++m_cacheCount;
    m_writePosition = m_writePosition >= kCacheEntries - 1 ? 0 : m_writePosition + 1;
  }
  if (writeBack) storeInCache(record.cacheIndex % kCacheEntries, record);
  drawBlock(tile);
  return kZResultOK;
}

// Coefficients come from the work block and the end position from the record, so call this only
// once both describe the same tile.
void HVPZVSDecoder::storeInCache(int32_t slot, const ZVSTileRecord& record) {
  ZVSCacheEntry& entry = m_cache[slot];
  std::memcpy(entry.coefficients, m_work->block, sizeof entry.coefficients);
  entry.endPosition = record.endPosition;
}

// Runs the work block through the inverse DCT, component 0 with the luma table and the others with
// the chroma table, then converts the three planes to 64 pixels. The kernels work on full blocks;
// clipping happens in the copy, so in a picture 100 wide the tile at x 96 copies 4 pixels a row.
void HVPZVSDecoder::drawBlock(const Tile& tile) {
  const ZIDCTConstants* constants = &ZTileKernels::idctConstants();
  m_kernels->inverseDCT(m_work->lumaQuant, m_work->block[0], m_work->planes[0], constants);
  m_kernels->inverseDCT(m_work->chromaQuant, m_work->block[1], m_work->planes[1], constants);
  m_kernels->inverseDCT(m_work->chromaQuant, m_work->block[2], m_work->planes[2], constants);
  // Only the first plane's address is passed; the other two follow it directly in WorkArea.
  m_colourKernel(&m_work->planes[0][0], m_work->output, &ZTileKernels::colourConstants());
  ZBitmap* bitmap = m_framebuffer->bitmap();
  const int64_t columns = std::min(tile.width, m_width - tile.x);
  const int64_t rows = std::min(tile.height, m_height - tile.y);
  for (int64_t i = 0; i < rows; ++i)
    std::memcpy(bitmap->rowPointer(tile.y + i) + tile.x * 4, &m_work->output[8 * i],
                static_cast<size_t>(columns) * 4);
}

// Each mask byte is one row with its lowest bit leftmost: 0x05 puts colour1 in pixels 0 and 2 and
// colour0 in the rest.
void HVPZVSDecoder::drawMask(const Tile& tile, const uint8_t* mask, uint32_t colour0,
                             uint32_t colour1) {
  const uint32_t pixels[2] = {nativePixel(colour0), nativePixel(colour1)};
  ZBitmap* bitmap = m_framebuffer->bitmap();
  const int64_t columns = std::min(tile.width, m_width - tile.x);
  const int64_t rows = std::min(tile.height, m_height - tile.y);
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* row = bitmap->rowPointer(tile.y + i) + tile.x * 4;
    for (int64_t j = 0; j < columns; ++j)
      std::memcpy(row + 4 * j, &pixels[(mask[i] >> j) & 1], 4);
  }
}
