/*
 * Builds ZVS packets and keeps, next to them, the state and picture a decoder should have after
 * each one. encode() plans tiles from a picture, refine() sends further coefficients for tiles
 * coded before, and encodePacket() takes its tiles as given; they share beginPacket, beginRect,
 * emitTile and finish, in that order. emitTile writes the bits and updates the tile's record, the
 * block cache and m_expected together. This state carries over, so packets have to be decoded in
 * the order they were made, starting with a fresh decoder.
 */
#include "support/tilecodecs/ZVSTestEncoder.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

// One per 8 × 8 tile, kept from packet to packet. coefficients holds what has been sent so far,
// endPosition the zigzag position where a refinement goes on, and target the full quantised block
// from which refine() takes the rest.
struct ZVSTestEncoder::TileRecord {
  uint32_t type = 0;
  bool written = false;      // some tile has set the record
  bool coefficientsKnown = false;
  int16_t coefficients[3][64] = {};
  uint16_t cacheIndex = 0;
  bool cacheIndexKnown = false;
  uint8_t endPosition = 0;
  // The block the encoder aims at, for refinements.
  bool hasTarget = false;
  std::array<int16_t, 192> target{};
  bool sourceKept = false;  // m_source holds what the tile was coded from
};

struct ZVSTestEncoder::CacheEntry {
  int16_t coefficients[3][64] = {};
  uint8_t endPosition = 0;
  uint64_t key = 0;
  bool stored = false;
};

struct ZVSTestEncoder::CacheIndex {
  // By key; the entry itself is compared, so equal keys of different
  // blocks only cost a missed reference.
  std::unordered_map<uint64_t, int32_t> slots;
};

struct ZVSTestEncoder::Writer {
  TileBitWriter bits;
  ZVSTestPacket packet;
  std::array<TileHuffmanEncoder, 4> huffman;
  int32_t band = 64;
  std::string error;

  explicit Writer(const std::array<TileHuffmanSpec, 4>& tables)
      : huffman{TileHuffmanEncoder(tables[0]), TileHuffmanEncoder(tables[1]), TileHuffmanEncoder(tables[2]),
                TileHuffmanEncoder(tables[3])} {}
  // Keeps the first error and returns false, so that a caller can record the error and return in
  // one statement.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
};

namespace {

// FNV-1a over the coefficients and the end position.
uint64_t blockKey(const int16_t block[3][64], uint8_t end) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 64; ++i) {
      mix(static_cast<uint8_t>(block[c][i]));
      mix(static_cast<uint8_t>(static_cast<uint16_t>(block[c][i]) >> 8));
    }
  mix(end);
  return h;
}

}  // namespace

// Negative sizes become 0. The tile grid rounds up: a width of 20 gives (20 + 7) / 8 = 3 columns,
// the last one 4 pixels wide. Later initialisers read m_width and m_height, so these have to be
// declared first in the class.
ZVSTestEncoder::ZVSTestEncoder(int32_t width, int32_t height)
    : m_width(std::max(0, width)),
      m_height(std::max(0, height)),
      m_tilesX((m_width + 7) / 8),
      m_tilesY((m_height + 7) / 8),
      m_expected(m_width, m_height),
      m_source(m_width, m_height),
      m_records(static_cast<size_t>(m_tilesX) * static_cast<size_t>(m_tilesY)),
      m_cacheIndex(new CacheIndex) {
  m_tables = {tileStandardHuffmanTable(kTileLumaDC), tileStandardHuffmanTable(kTileLumaAC),
              tileStandardHuffmanTable(kTileChromaDC), tileStandardHuffmanTable(kTileChromaAC)};
}

ZVSTestEncoder::~ZVSTestEncoder() = default;

uint8_t ZVSTestEncoder::endPosition(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= m_tilesX || row >= m_tilesY) return 0;
  return m_records[static_cast<size_t>(row) * m_tilesX + column].endPosition;
}

// The base entry is halved first, dropping an odd bit, then scaled, limited to 16 to 16384 and
// doubled. Factor 8 with entry 11 gives 8 × 5 = 40, stored as 80; factor 1 with entry 16 gives 8,
// raised to 16 and stored as 32. The largest result, 32768, still fits uint16_t.
void ZVSTestEncoder::quantTables(uint8_t factor, uint16_t luma[64], uint16_t chroma[64]) {
  for (int i = 0; i < 64; ++i) {
    for (int t = 0; t < 2; ++t) {
      const uint32_t base = t == 0 ? kTileBaseLumaQuant[i] : kTileBaseChromaQuant[i];
      uint32_t v = factor * (base / 2);
      if (v < 17) v = 16;
      if (v > 16384) v = 16384;
      (t == 0 ? luma : chroma)[i] = static_cast<uint16_t>(2 * v);
    }
  }
}

// Takes pixel coordinates, unlike endPosition(), which takes tile columns and rows. There is no
// range check; beginRect has to have accepted the rectangle first.
ZVSTestEncoder::TileRecord& ZVSTestEncoder::record(int32_t tx, int32_t ty) {
  return m_records[static_cast<size_t>(ty / 8) * m_tilesX + tx / 8];
}

// Both checks come before the first bit and the first change of state, so a refused header leaves
// the encoder as it was. A negative quantFactor means that the packet carries none.
bool ZVSTestEncoder::beginPacket(Writer& w, const std::optional<std::array<TileHuffmanSpec, 4>>& tables,
                                 int32_t quantFactor, bool resetCache) {
  if (quantFactor > 63) return w.fail("quantisation factor above 63");
  if (tables) {
    for (const TileHuffmanSpec& t : *tables) {
      int32_t total = 0;
      for (int k = 1; k <= 16; ++k) total += t.counts[k];
      if (total > 162 || t.symbols.size() < static_cast<size_t>(total))
        return w.fail("a table has more codes than the 162 symbol bytes carry");
    }
  }
  w.bits.putBit(tables.has_value());
  w.bits.putBit(quantFactor >= 0);
  w.bits.putBit(resetCache);
  if (tables) {
    m_tables = *tables;
    for (int i = 0; i < 4; ++i) {
      const TileHuffmanSpec& t = m_tables[i];
      // The unused counts[0] still takes a byte and the symbols are padded with zeros to 162, so a
      // table takes 17 + 162 = 179 bytes whatever it holds.
      w.bits.putByte(0);
      for (int k = 1; k <= 16; ++k) w.bits.putByte(t.counts[k]);
      for (size_t s = 0; s < 162; ++s) w.bits.putByte(s < t.symbols.size() ? t.symbols[s] : 0);
      // The writer was set up with the previous tables, but the tiles of this packet already need
      // the new ones.
      w.huffman[i] = TileHuffmanEncoder(t);
    }
  }
  if (quantFactor >= 0) {
    w.bits.put(6, static_cast<uint32_t>(quantFactor));
    const auto f = static_cast<uint8_t>(quantFactor);
    if (f != m_quantFactor) {
      quantTables(f, m_lumaQuant, m_chromaQuant);
      m_quantValid = true;
      if (m_quantFactor != 0 && m_quantFactor < f) {
        // k is the smallest shift, at least 1, that brings the new factor down to the old one or
        // below. From 2 to 9: 9 >> 1 = 4 is above 2, 9 >> 2 = 2 is not, so k = 2 and coefficients
        // are divided by 4. The division truncates towards zero: -7 becomes -1, where a right
        // shift would give -2. A lower factor leaves the coefficients alone.
        int32_t k = 1;
        while ((f >> k) > m_quantFactor) ++k;
        for (TileRecord& r : m_records) {
          if (r.type != kZVSDCT && r.type != kZVSCached) continue;
          for (auto& block : r.coefficients)
            for (int16_t& c : block) c = static_cast<int16_t>(c / (1 << k));
        }
      }
      // Blocks quantised with the old tables no longer mean the same picture.
      for (TileRecord& r : m_records) r.hasTarget = false;
      // Cached blocks were quantised with the old tables too, so findCached must not offer them.
      // The entries stay and can still be named by index.
      m_cacheIndex->slots.clear();
      m_quantFactor = f;
    }
  }
  // The entries stay in m_cache; with the count at 0, cached tiles can't name them until their
  // slots are filled again.
  if (resetCache) {
    m_writePosition = 0;
    m_cacheCount = 0;
  }
  return true;
}

// A rectangle may reach past the picture as far as the tile grid: with a height of 20, down to 24.
// The other limits follow from the fields: the origin in tiles takes 13 bits, each size 16, and
// the band goes out as band - 1 in 6 bits, so that 64 fits as 63.
bool ZVSTestEncoder::beginRect(Writer& w, int32_t x, int32_t y, int32_t width, int32_t height, int32_t band) {
  if (x < 0 || y < 0 || x % 8 || y % 8) return w.fail("rectangle origin not on the tile grid");
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return w.fail("rectangle size out of range");
  if (band < 1 || band > 64) return w.fail("band outside 1 to 64");
  if ((width > 0 && height > 0) &&
      (static_cast<int64_t>(x) + width > int64_t{m_tilesX} * 8 ||
       static_cast<int64_t>(y) + height > int64_t{m_tilesY} * 8))
    return w.fail("rectangle reaches outside the tile grid");
  if (x / 8 > 8191 || y / 8 > 8191) return w.fail("rectangle origin beyond 13 bits");
  w.bits.put(2, 0);
  w.bits.put(13, static_cast<uint32_t>(x / 8));
  w.bits.put(13, static_cast<uint32_t>(y / 8));
  w.bits.put(16, static_cast<uint32_t>(width));
  w.bits.put(16, static_cast<uint32_t>(height));
  w.bits.put(6, static_cast<uint32_t>(band - 1));
  w.band = band;
  return true;
}

void ZVSTestEncoder::fillTile(uint32_t colour, int32_t tx, int32_t ty, int32_t tw, int32_t th) {
  for (int32_t i = 0; i < th && ty + i < m_height; ++i)
    for (int32_t j = 0; j < tw && tx + j < m_width; ++j) m_expected.set(tx + j, ty + i, colour | 0xFF000000u);
}

// Copies the full 8 × 8 block whatever part of the tile the rectangle covers, unlike fillTile and
// drawBlock, which stop at tw and th.
void ZVSTestEncoder::copyBlock(int32_t fromX, int32_t fromY, int32_t tx, int32_t ty) {
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t j = 0; j < 8; ++j) {
      if (fromY + i >= m_height || fromX + j >= m_width || ty + i >= m_height || tx + j >= m_width) continue;
      m_expected.set(tx + j, ty + i, m_expected.at(fromX + j, fromY + i));
    }
}

void ZVSTestEncoder::drawBlock(const int16_t block[3][64], int32_t tx, int32_t ty, int32_t tw, int32_t th) {
  uint32_t out[64];
  tileDecodeBlock(m_lumaQuant, m_chromaQuant, block, out);
  for (int32_t i = 0; i < th && ty + i < m_height; ++i)
    for (int32_t j = 0; j < tw && tx + j < m_width; ++j) m_expected.set(tx + j, ty + i, out[8 * i + j]);
}

// block must not point into m_cache, since the resize can move the entries before they are copied.
void ZVSTestEncoder::storeCache(int32_t slot, const int16_t block[3][64], uint8_t end) {
  auto& map = m_cacheIndex->slots;
  if (static_cast<size_t>(slot) >= m_cache.size()) m_cache.resize(static_cast<size_t>(slot) + 1);
  CacheEntry& e = m_cache[static_cast<size_t>(slot)];
  if (e.stored) {
    // The key may by now lead to another slot that received the same block later; that mapping has
    // to survive.
    auto it = map.find(e.key);
    if (it != map.end() && it->second == slot) map.erase(it);
  }
  std::memcpy(e.coefficients, block, sizeof e.coefficients);
  e.endPosition = end;
  e.key = blockKey(block, end);
  e.stored = true;
  map[e.key] = slot;
}

// Gives the slot of an identical block with the same end position, or -1. The count test drops
// slots not filled since the last cache reset.
int32_t ZVSTestEncoder::findCached(const int16_t block[3][64], uint8_t end) const {
  const auto& map = m_cacheIndex->slots;
  auto it = map.find(blockKey(block, end));
  if (it == map.end() || static_cast<uint32_t>(it->second) >= m_cacheCount) return -1;
  const CacheEntry& e = m_cache[static_cast<size_t>(it->second)];
  if (e.endPosition != end || std::memcmp(e.coefficients, block, sizeof e.coefficients) != 0) return -1;
  return it->second;
}

// Writes the three planes in turn, each with its DC first if reset is set, then positions start to
// end - 1. DC is sent as its own value, not as a difference from a neighbour, so a tile doesn't
// depend on the one before it. A band of 1 sends DC alone.
void ZVSTestEncoder::writeBlock(Writer& w, const int16_t block[3][64], bool reset, int32_t start, int32_t end) {
  for (int c = 0; c < 3; ++c) {
    const TileHuffmanEncoder& dc = w.huffman[c == 0 ? 0 : 2];
    const TileHuffmanEncoder& ac = w.huffman[c == 0 ? 1 : 3];
    auto putSymbol = [&](const TileHuffmanEncoder& table, uint8_t symbol) {
      if (!table.has(symbol)) {
        w.fail("the Huffman table has no code for a needed symbol");
        return;
      }
      table.put(w.bits, symbol);
    };
    if (reset) {
      const int32_t v = block[c][0];
      const int32_t size = tileMagnitudeCategory(v);
      putSymbol(dc, static_cast<uint8_t>(size));
      w.bits.put(size, tileMagnitudeBits(v, size));
    }
    if (end < 2 || start >= end) continue;
    // The last non-zero position tells when end of block is due. If it is end - 1, no end of block
    // is written, because the range itself is used up.
    int32_t last = -1;
    for (int32_t p = start; p < end; ++p)
      if (block[c][kTileZigzag[p]] != 0) last = p;
    int32_t zeros = 0;
    for (int32_t p = start; p < end; ++p) {
      if (p > last) {
        putSymbol(ac, 0x00);
        break;
      }
      const int32_t v = block[c][kTileZigzag[p]];
      if (v == 0) {
        ++zeros;
        continue;
      }
      // A symbol holds a run of at most 15 zeros, so longer runs are split: 18 zeros before a 5
      // give one 0xF0, then (2 << 4) | 3 = 0x23 and the bits 101.
      for (; zeros >= 16; zeros -= 16) putSymbol(ac, 0xF0);
      const int32_t size = tileMagnitudeCategory(v);
      putSymbol(ac, static_cast<uint8_t>((zeros << 4) | size));
      w.bits.put(size, tileMagnitudeBits(v, size));
      zeros = 0;
    }
  }
}

// tx and ty are pixel positions on the tile grid; tw and th fall below 8 where the rectangle cuts
// the tile, which limits what is drawn but not what is sent.
bool ZVSTestEncoder::emitTile(Writer& w, const ZVSTile& tile, int32_t tx, int32_t ty, int32_t tw, int32_t th) {
  TileRecord& rec = record(tx, ty);
  const uint8_t type = tile.type;
  if (type > kZVSSkipRun) return w.fail("tile type above 10");
  w.bits.put(4, type);
  switch (type) {
    case kZVSBlack:
    case kZVSWhite:
    case kZVSSolid: {
      uint32_t colour = type == kZVSBlack ? 0xFF000000u : 0xFFFFFFFFu;
      if (type == kZVSSolid) {
        colour = tile.colour0 | 0xFF000000u;
        w.bits.putByte(colour & 0xFF);
        w.bits.putByte((colour >> 8) & 0xFF);
        w.bits.putByte((colour >> 16) & 0xFF);
      }
      fillTile(colour, tx, ty, tw, th);
      break;
    }
    case kZVSMonoMask:
    case kZVSTwoColourMask: {
      uint32_t c0 = 0xFF000000u, c1 = 0xFFFFFFFFu;
      if (type == kZVSTwoColourMask) {
        c0 = tile.colour0 | 0xFF000000u;
        c1 = tile.colour1 | 0xFF000000u;
        for (uint32_t c : {c0, c1}) {
          w.bits.putByte(c & 0xFF);
          w.bits.putByte((c >> 8) & 0xFF);
          w.bits.putByte((c >> 16) & 0xFF);
        }
      }
      // Bit j of a row byte is column j, so the lowest bit is the leftmost pixel; a set bit picks
      // c1.
      for (uint8_t m : tile.mask) w.bits.putByte(m);
      for (int32_t i = 0; i < th && ty + i < m_height; ++i)
        for (int32_t j = 0; j < tw && tx + j < m_width; ++j)
          m_expected.set(tx + j, ty + i, ((tile.mask[i] >> j) & 1) ? c1 : c0);
      break;
    }
    case kZVSRepeatLeft:
    case kZVSRepeatAbove: {
      const int32_t fx = type == kZVSRepeatLeft ? tx - 8 : tx;
      const int32_t fy = type == kZVSRepeatAbove ? ty - 8 : ty;
      if (fx < 0 || fy < 0) return w.fail("repeat from outside the picture");
      // The whole record is taken over, with cache index, end position and target, so a repeated
      // DCT tile can be refined like its source.
      rec = record(fx, fy);
      rec.sourceKept = false;
      copyBlock(fx, fy, tx, ty);
      break;
    }
    case kZVSDCT: {
      if (!m_quantValid) return w.fail("DCT tile before any non-zero quantisation factor");
      w.bits.putBit(tile.reset);
      w.bits.putBit(tile.writeBack);
      if (!tile.reset && !rec.coefficientsKnown) return w.fail("refinement of a record that holds no block");
      if (tile.writeBack && (!rec.cacheIndexKnown || rec.cacheIndex >= m_cache.size()))
        return w.fail("write-back to a cache entry the record does not name");
      int16_t block[3][64] = {};
      // DC is written apart, so a reset tile starts at 1. A refinement goes on where the record
      // stopped: with band 16, positions 1 to 15 come first, then 16 to 31. The end is cut to 64,
      // the number of positions in a block.
      int32_t start = 1, end = w.band;
      if (!tile.reset) {
        std::memcpy(block, rec.coefficients, sizeof block);
        start = rec.endPosition;
        end = rec.endPosition + w.band;
      }
      end = std::min(end, 64);
      for (int c = 0; c < 3; ++c) {
        if (tile.reset) block[c][0] = tile.coefficients[64 * c];
        for (int32_t p = start; p < end; ++p)
          block[c][kTileZigzag[p]] = tile.coefficients[64 * c + kTileZigzag[p]];
      }
      writeBlock(w, block, tile.reset, start, end);
      rec.endPosition = static_cast<uint8_t>(end);
      std::memcpy(rec.coefficients, block, sizeof block);
      rec.coefficientsKnown = true;
      if (tile.reset) {
        // The packet carries no slot number here: the slot follows from the reset tiles sent so
        // far, in a ring of kCacheSize entries. The record's cacheIndex doesn't change, so a
        // write-back still goes to the entry a cached tile named earlier.
        storeCache(m_writePosition, block, rec.endPosition);
        if (m_cacheCount < kCacheSize) ++m_cacheCount;
        m_writePosition = m_writePosition >= kCacheSize - 1 ? 0 : m_writePosition + 1;
      }
      if (tile.writeBack) storeCache(rec.cacheIndex, block, rec.endPosition);
      rec.hasTarget = true;
      rec.target = tile.coefficients;
      drawBlock(block, tx, ty, tw, th);
      break;
    }
    case kZVSCached: {
      w.bits.put(16, tile.value);
      if (!m_quantValid) return w.fail("cached tile before any non-zero quantisation factor");
      if (tile.value >= std::min<uint32_t>(m_cacheCount, kCacheSize)) return w.fail("cache index not stored");
      const CacheEntry& e = m_cache[tile.value];
      std::memcpy(rec.coefficients, e.coefficients, sizeof rec.coefficients);
      rec.coefficientsKnown = true;
      rec.cacheIndex = tile.value;
      rec.cacheIndexKnown = true;
      rec.endPosition = e.endPosition;
      // An entry holds only the coefficients sent for it, so the full block isn't known here;
      // encode() sets the target again for a cached tile it chose.
      rec.hasTarget = false;
      drawBlock(rec.coefficients, tx, ty, tw, th);
      break;
    }
    case kZVSCacheSync:
      if (!rec.cacheIndexKnown || rec.cacheIndex >= m_cache.size())
        return w.fail("cache sync on a record that names no cache entry");
      // Takes over only the end position; the record's coefficients and the picture stay as they
      // are.
      rec.endPosition = m_cache[rec.cacheIndex].endPosition;
      break;
    case kZVSSkipRun:
      w.bits.put(16, tile.value);
      break;
  }
  // Repeats got their type with the copied record; sync and skip leave it as it was.
  if (type <= kZVSTwoColourMask || type == kZVSDCT || type == kZVSCached) {
    rec.type = type;
    rec.written = true;
  }
  if (type <= kZVSTwoColourMask) rec.hasTarget = false;
  // The planner notes the source again after a tile it chose.
  if (type != kZVSCacheSync && type != kZVSSkipRun) rec.sourceKept = false;
  ++w.packet.tilesOfType[type];
  return w.error.empty();
}

// On an error, what earlier tiles changed in the encoder stays changed. Otherwise the two-bit
// value 2 stands where a further rectangle would put its 0, and bitCount includes it but not the
// padding or the spare byte.
ZVSTestPacket ZVSTestEncoder::finish(Writer& w) {
  if (!w.error.empty()) {
    w.packet.ok = false;
    w.packet.error = w.error;
    return w.packet;
  }
  w.bits.put(2, 2);
  w.packet.bitCount = w.bits.bitCount();
  w.bits.padToByte();
  // A spare byte: the decoder looks eight bits ahead of every code.
  w.bits.putByte(0);
  w.packet.bytes = w.bits.bytes();
  w.packet.ok = true;
  return w.packet;
}

// Codes exactly the tiles given, row by row, one for each place that no skip run covers.
ZVSTestPacket ZVSTestEncoder::encodePacket(const ZVSPacketSpec& spec) {
  Writer w(m_tables);
  if (beginPacket(w, spec.tables, spec.quantFactor, spec.resetCache)) {
    for (const ZVSRect& r : spec.rects) {
      if (!beginRect(w, r.x, r.y, r.width, r.height, r.band)) break;
      size_t next = 0;
      uint16_t skip = 0;
      for (int32_t row = 0; 8 * row < r.height && w.error.empty(); ++row)
        for (int32_t col = 0; 8 * col < r.width && w.error.empty(); ++col) {
          if (skip) {
            --skip;
            continue;
          }
          if (next >= r.tiles.size()) {
            w.fail("a rectangle has fewer tiles than places");
            break;
          }
          const ZVSTile& t = r.tiles[next++];
          const int32_t tx = r.x + 8 * col, ty = r.y + 8 * row;
          if (!emitTile(w, t, tx, ty, std::min(8, r.width - 8 * col), std::min(8, r.height - 8 * row))) break;
          // This place is the first of the run, so a value of 5 passes over four more. skip
          // belongs to one rectangle, so a run doesn't continue into the next.
          if (t.type == kZVSSkipRun) skip = static_cast<uint16_t>(t.value - 1);
        }
      if (w.error.empty() && next != r.tiles.size()) w.fail("a rectangle has more tiles than places");
      if (!w.error.empty()) break;
    }
  }
  return finish(w);
}

// A bad area gives an empty result and sets *error, so callers test the string. Areas must end
// inside the picture, which is stricter than beginRect, because encode() reads picture pixels over
// the whole area.
std::vector<ZVSTestEncoder::Area> ZVSTestEncoder::areasOrWhole(const std::vector<ZVSEncodeOptions::Area>& areas,
                                                                std::string* error) const {
  std::vector<Area> out;
  if (areas.empty()) {
    out.push_back({0, 0, m_width, m_height});
    return out;
  }
  for (const auto& a : areas) {
    if (a.x < 0 || a.y < 0 || a.x % 8 || a.y % 8 || a.width < 0 || a.height < 0 || a.x + a.width > m_width ||
        a.y + a.height > m_height) {
      *error = "area not on the tile grid or outside the picture";
      return {};
    }
    out.push_back({a.x, a.y, a.width, a.height});
  }
  return out;
}

// Compares with the source kept in m_source, not with m_expected, because DCT tiles are lossy and
// would look changed each time. sx and sy may name a neighbour's place, which is how repeats are
// found.
bool ZVSTestEncoder::sourceMatches(const TileTestPicture& picture, int32_t tx, int32_t ty, int32_t tw, int32_t th,
                                   int32_t sx, int32_t sy) const {
  for (int32_t i = 0; i < th; ++i)
    for (int32_t j = 0; j < tw; ++j)
      if ((picture.at(tx + j, ty + i) ^ m_source.at(sx + j, sy + i)) & 0xFFFFFF) return false;
  return true;
}

// Has to run after emitTile, which clears sourceKept.
void ZVSTestEncoder::keepSource(const TileTestPicture& picture, int32_t tx, int32_t ty, int32_t tw, int32_t th) {
  for (int32_t i = 0; i < th; ++i)
    for (int32_t j = 0; j < tw; ++j) m_source.set(tx + j, ty + i, picture.at(tx + j, ty + i));
  record(tx, ty).sourceKept = true;
}

ZVSTestPacket ZVSTestEncoder::encode(const TileTestPicture& picture, const ZVSEncodeOptions& options) {
  Writer w(m_tables);
  if (picture.width != m_width || picture.height != m_height) {
    w.fail("picture size differs from the encoder's");
    return finish(w);
  }
  if (options.band < 1 || options.band > 64) {
    w.fail("band outside 1 to 64");
    return finish(w);
  }
  std::string error;
  const std::vector<Area> areas = areasOrWhole(options.areas, &error);
  if (!error.empty()) {
    w.fail(error);
    return finish(w);
  }
  const int32_t factor = options.quantFactor > 0 && options.quantFactor != m_quantFactor ? options.quantFactor : -1;
  if (!beginPacket(w, options.tables, factor, options.resetCache)) return finish(w);
  if (options.resetCache) m_cacheIndex->slots.clear();

  for (const Area& a : areas) {
    if (!beginRect(w, a.x, a.y, a.width, a.height, options.band)) break;
    const int32_t cols = (a.width + 7) / 8, rows = (a.height + 7) / 8;
    auto place = [&](int32_t n, int32_t* tx, int32_t* ty, int32_t* tw, int32_t* th) {
      const int32_t col = n % cols, row = n / cols;
      *tx = a.x + 8 * col;
      *ty = a.y + 8 * row;
      *tw = std::min(8, a.width - 8 * col);
      *th = std::min(8, a.height - 8 * row);
    };
    auto unchanged = [&](int32_t n) {
      int32_t tx, ty, tw, th;
      place(n, &tx, &ty, &tw, &th);
      return record(tx, ty).sourceKept && sourceMatches(picture, tx, ty, tw, th, tx, ty);
    };
    for (int32_t n = 0; n < cols * rows && w.error.empty(); ++n) {
      int32_t tx, ty, tw, th;
      place(n, &tx, &ty, &tw, &th);
      ZVSTile tile;
      if (options.skipUnchanged && unchanged(n)) {
        // The run stops at 65535, the most its 16-bit field holds. The loop's own ++n makes the
        // last step, hence run - 1 below.
        int32_t run = 1;
        while (n + run < cols * rows && run < 65535 && unchanged(n + run)) ++run;
        tile.type = kZVSSkipRun;
        tile.value = static_cast<uint16_t>(run);
        emitTile(w, tile, tx, ty, tw, th);
        n += run - 1;
        continue;
      }
      // A copy shows the neighbour's whole 8 × 8 block, so only where this
      // tile reaches as far as the picture does.
      const bool wholeTile = tw == std::min(8, m_width - tx) && th == std::min(8, m_height - ty);
      if (options.repeats && wholeTile && tx >= 8 && record(tx - 8, ty).sourceKept &&
          sourceMatches(picture, tx, ty, tw, th, tx - 8, ty)) {
        tile.type = kZVSRepeatLeft;
      } else if (options.repeats && wholeTile && ty >= 8 && record(tx, ty - 8).sourceKept &&
                 sourceMatches(picture, tx, ty, tw, th, tx, ty - 8)) {
        tile.type = kZVSRepeatAbove;
      } else {
        // count stops at 3, which stands for any larger number of colours.
        uint32_t colours[2] = {picture.at(tx, ty) & 0xFFFFFF, 0};
        int32_t count = 1;
        for (int32_t i = 0; i < th && count <= 2; ++i)
          for (int32_t j = 0; j < tw && count <= 2; ++j) {
            const uint32_t c = picture.at(tx + j, ty + i) & 0xFFFFFF;
            if (c == colours[0] || (count == 2 && c == colours[1])) continue;
            if (count == 2) {
              count = 3;
              break;
            }
            colours[count++] = c;
          }
        if (options.flat && count == 1) {
          tile.type = colours[0] == 0 ? kZVSBlack : colours[0] == 0xFFFFFF ? kZVSWhite : kZVSSolid;
          tile.colour0 = colours[0];
        } else if (options.masks && count <= 2) {
          // Mono fixes black as colour0 whichever colour came first, so a white first pixel gets
          // its mask bit set. With flat off, a single colour arrives here too; it fills both
          // colours and leaves the mask empty.
          const bool mono = count == 2 && std::min(colours[0], colours[1]) == 0 &&
                            std::max(colours[0], colours[1]) == 0xFFFFFF;
          tile.type = mono ? kZVSMonoMask : kZVSTwoColourMask;
          tile.colour0 = mono ? 0 : colours[0];
          tile.colour1 = count == 1 ? colours[0] : mono ? 0xFFFFFF : colours[1];
          if (count == 2)
            for (int32_t i = 0; i < th; ++i)
              for (int32_t j = 0; j < tw; ++j)
                if ((picture.at(tx + j, ty + i) & 0xFFFFFF) == tile.colour1)
                  tile.mask[i] = static_cast<uint8_t>(tile.mask[i] | (1u << j));
        } else {
          if (!m_quantValid) {
            w.fail("DCT tile before any non-zero quantisation factor");
            break;
          }
          uint32_t pixels[64];
          // A cut tile is filled out by repeating its last column and row: with tw = 4, columns 4
          // to 7 show column 3. This avoids an artificial edge that would cost coefficients.
          for (int32_t i = 0; i < 8; ++i)
            for (int32_t j = 0; j < 8; ++j)
              pixels[8 * i + j] = picture.at(tx + std::min(j, tw - 1), ty + std::min(i, th - 1));
          int16_t target[3][64];
          tileQuantiseBlock(pixels, m_lumaQuant, m_chromaQuant, target);
          std::memcpy(tile.coefficients.data(), target, sizeof target);
          tile.type = kZVSDCT;
          if (options.cacheReferences) {
            // Cache entries are cut off at their band, so the lookup needs the same cut: DC,
            // positions 1 to end - 1, then zeros. The full target would miss whenever it had
            // anything beyond the band.
            int16_t banded[3][64] = {};
            const int32_t end = std::min(options.band, 64);
            for (int c = 0; c < 3; ++c) {
              banded[c][0] = target[c][0];
              for (int32_t p = 1; p < end; ++p) banded[c][kTileZigzag[p]] = target[c][kTileZigzag[p]];
            }
            const int32_t slot = findCached(banded, static_cast<uint8_t>(end));
            if (slot >= 0) {
              tile.type = kZVSCached;
              tile.value = static_cast<uint16_t>(slot);
            }
          }
        }
      }
      if (!emitTile(w, tile, tx, ty, tw, th)) break;
      // emitTile has dropped the target, but the full block is known here, so refine() can go on
      // from the cached one.
      if (tile.type == kZVSCached) {
        record(tx, ty).hasTarget = true;
        record(tx, ty).target = tile.coefficients;
      }
      keepSource(picture, tx, ty, tw, th);
    }
    if (!w.error.empty()) break;
  }
  return finish(w);
}

// Sends the next positions of DCT and cached tiles that still have a target and end below 64, and
// skip runs for the rest. emitTile clears sourceKept, so a later encode() codes a refined tile
// anew instead of skipping it.
ZVSTestPacket ZVSTestEncoder::refine(int32_t band, bool writeBack,
                                     const std::vector<ZVSEncodeOptions::Area>& areaList) {
  Writer w(m_tables);
  std::string error;
  const std::vector<Area> areas = areasOrWhole(areaList, &error);
  if (!error.empty()) {
    w.fail(error);
    return finish(w);
  }
  if (!beginPacket(w, std::nullopt, -1, false)) return finish(w);
  for (const Area& a : areas) {
    if (!beginRect(w, a.x, a.y, a.width, a.height, band)) break;
    const int32_t cols = (a.width + 7) / 8, rows = (a.height + 7) / 8;
    auto refinable = [&](int32_t n) {
      const TileRecord& r = record(a.x + 8 * (n % cols), a.y + 8 * (n / cols));
      return (r.type == kZVSDCT || r.type == kZVSCached) && r.hasTarget && r.coefficientsKnown &&
             r.endPosition < 64;
    };
    for (int32_t n = 0; n < cols * rows && w.error.empty(); ++n) {
      const int32_t tx = a.x + 8 * (n % cols), ty = a.y + 8 * (n / cols);
      const int32_t tw = std::min(8, a.width - 8 * (n % cols)), th = std::min(8, a.height - 8 * (n / cols));
      ZVSTile tile;
      if (!refinable(n)) {
        int32_t run = 1;
        while (n + run < cols * rows && run < 65535 && !refinable(n + run)) ++run;
        tile.type = kZVSSkipRun;
        tile.value = static_cast<uint16_t>(run);
        emitTile(w, tile, tx, ty, tw, th);
        n += run - 1;
        continue;
      }
      const TileRecord& r = record(tx, ty);
      tile.type = kZVSDCT;
      tile.reset = false;
      tile.writeBack = writeBack && r.cacheIndexKnown && r.cacheIndex < m_cache.size();
      tile.coefficients = r.target;
      emitTile(w, tile, tx, ty, tw, th);
    }
    if (!w.error.empty()) break;
  }
  return finish(w);
}

// Luma and chroma trade places, DC for DC and AC for AC. Each needed symbol still has a code, but
// the bits differ, so a decoder that ignores a packet's tables goes wrong.
std::array<TileHuffmanSpec, 4> zvsSwappedHuffmanTables() {
  return {tileStandardHuffmanTable(kTileChromaDC), tileStandardHuffmanTable(kTileChromaAC),
          tileStandardHuffmanTable(kTileLumaDC), tileStandardHuffmanTable(kTileLumaAC)};
}

ZVSTestFrame makeZVSFullHDAllDCTFrame(uint32_t seed) {
  ZVSTestEncoder encoder(1920, 1080);
  ZVSEncodeOptions options;
  // With these shortcuts off, each of the 240 × 135 = 32,400 tiles reaches the DCT branch of
  // encode().
  options.skipUnchanged = options.repeats = options.flat = options.masks = options.cacheReferences = false;
  const ZVSTestPacket packet = encoder.encode(makePhotoLikePicture(1920, 1080, seed), options);
  return {packet.bytes, encoder.expected()};
}
