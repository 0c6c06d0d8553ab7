// A test encoder for ZVS, the product's own tile stream (one packet per media
// sample of format 414). It writes packets from pictures, or from tiles
// spelled out one by one, and keeps a model of the decoder's state (tile
// records, coefficient cache, quantisation factor, Huffman tables) so that it
// can say exactly what picture a correct decoder shows after each packet:
// bit for bit for every kind of tile, the DCT ones included, because the
// inverse DCT and colour conversion are defined to the bit.
//
// The decoder takes the picture size from the media type of the first
// sample (integer attributes 1 and 2); give it the encoder's width and height.
// Pictures are ZColor pixels; the decoder's framebuffer holds them as RGBA
// (format 0) or BGRA (format 2): compare with expected().toBytes(order).
// Alpha of the input is ignored; every pixel a decoder draws is opaque.
//
// What the format leaves open, encode() and refine() stay clear of: copies
// only where the tile reaches as far as the picture does, no write-back or
// cache sync on a record that names no cache entry, no DCT tile before a
// non-zero factor. encodePacket() refuses those too. Bits after the end
// marker are zero up to the byte boundary.
//
// Threading: one encoder serves one thread. Test-only code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/tilecodecs/TileCodecTestKernels.h"
#include "support/tilecodecs/TileTestPicture.h"

enum ZVSTileType : uint8_t {
  kZVSBlack = 0,
  kZVSWhite = 1,
  kZVSSolid = 2,
  kZVSMonoMask = 3,
  kZVSTwoColourMask = 4,
  kZVSRepeatLeft = 5,
  kZVSRepeatAbove = 6,
  kZVSDCT = 7,
  kZVSCached = 8,
  kZVSCacheSync = 9,
  kZVSSkipRun = 10,
};

// One tile as written. Fields a type does not use are ignored.
struct ZVSTile {
  ZVSTileType type = kZVSBlack;
  uint32_t colour0 = 0;  // kZVSSolid, kZVSTwoColourMask (bit clear); ZColor
  uint32_t colour1 = 0;  // kZVSTwoColourMask (bit set)
  // kZVSMonoMask, kZVSTwoColourMask: byte i is row i, bit j (value 1 << j)
  // column j.
  std::array<uint8_t, 8> mask{};
  bool reset = true;       // kZVSDCT: start a new block (else refine the record's)
  bool writeBack = false;  // kZVSDCT: also store into cache entry record.cacheIndex
  // kZVSDCT: the whole block the tile tends to, Y, Cb, Cr by block index; the
  // rectangle's band picks the zigzag positions this tile carries.
  std::array<int16_t, 192> coefficients{};
  uint16_t value = 0;  // kZVSCached: cache index; kZVSSkipRun: run length n
};

// A rectangle of tiles: x and y multiples of 8; tiles in row order, with no
// entries for the tiles a skip run passes over.
struct ZVSRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t band = 64;  // 1 to 64
  std::vector<ZVSTile> tiles;
};

struct ZVSPacketSpec {
  // The four tables to send (luminance DC, luminance AC, chrominance DC,
  // chrominance AC); the encoder codes with them from then on.
  std::optional<std::array<TileHuffmanSpec, 4>> tables;
  int32_t quantFactor = -1;  // 0 to 63 to send one, -1 for none
  bool resetCache = false;
  std::vector<ZVSRect> rects;
};

struct ZVSTestPacket {
  bool ok = false;
  std::string error;  // why not ok: the packet description asked for what no decoder can do
  std::vector<uint8_t> bytes;
  uint64_t bitCount = 0;  // before the padding to a whole byte
  std::array<uint32_t, 11> tilesOfType{};  // tiles written, by type
};

// How encode() chooses tiles. A tile that none of the enabled kinds can show
// exactly is coded as DCT.
struct ZVSEncodeOptions {
  std::optional<std::array<TileHuffmanSpec, 4>> tables;
  int32_t quantFactor = 4;  // 1 to 63, sent when it differs from the current one
  bool resetCache = false;
  bool skipUnchanged = true;    // skip runs over tiles whose source is as last coded
  bool repeats = true;          // copies of the tile to the left or above
  bool flat = true;             // black, white and solid tiles
  bool masks = true;            // one- and two-colour masks
  bool cacheReferences = true;  // a cached block equal to the new one
  int32_t band = 64;            // zigzag positions a new DCT tile carries
  // Rectangles to code (x, y multiples of 8, inside the picture); empty: the
  // whole picture.
  struct Area {
    int32_t x, y, width, height;
  };
  std::vector<Area> areas;
};

class ZVSTestEncoder {
 public:
  ZVSTestEncoder(int32_t width, int32_t height);
  ~ZVSTestEncoder();
  ZVSTestEncoder(const ZVSTestEncoder&) = delete;
  ZVSTestEncoder& operator=(const ZVSTestEncoder&) = delete;

  // A packet that brings the decoder's picture to the given one (same size),
  // exactly for every tile not coded as DCT.
  ZVSTestPacket encode(const TileTestPicture& picture, const ZVSEncodeOptions& options = {});
  // A packet that adds band zigzag positions to every DCT tile of the areas
  // (all when empty) that has positions left, towards the block encode()
  // chose for it; with writeBack, tiles drawn from the cache also refine
  // their cache entry.
  ZVSTestPacket refine(int32_t band, bool writeBack = false,
                       const std::vector<ZVSEncodeOptions::Area>& areas = {});
  // A packet of exactly the given tiles.
  ZVSTestPacket encodePacket(const ZVSPacketSpec& spec);

  // What a correct decoder shows after all packets so far (pixels no packet
  // has drawn are 0).
  const TileTestPicture& expected() const { return m_expected; }
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  uint8_t quantFactor() const { return m_quantFactor; }
  uint32_t cacheCount() const { return m_cacheCount; }
  int32_t cacheWritePosition() const { return m_writePosition; }
  // The zigzag positions tile (column, row) holds so far.
  uint8_t endPosition(int32_t column, int32_t row) const;

  // The quantisation tables for a factor (luminance, chrominance), indexed
  // by block index.
  static void quantTables(uint8_t factor, uint16_t luma[64], uint16_t chroma[64]);

  static constexpr int32_t kCacheSize = 50000;

 private:
  struct TileRecord;
  struct CacheEntry;
  struct Writer;
  struct Area {
    int32_t x, y, width, height;
  };

  bool beginPacket(Writer& w, const std::optional<std::array<TileHuffmanSpec, 4>>& tables,
                   int32_t quantFactor, bool resetCache);
  bool beginRect(Writer& w, int32_t x, int32_t y, int32_t width, int32_t height, int32_t band);
  // Writes one tile at (column, row) of the current rectangle and applies it
  // to the model.
  bool emitTile(Writer& w, const ZVSTile& tile, int32_t tx, int32_t ty, int32_t tw, int32_t th);
  ZVSTestPacket finish(Writer& w);
  std::vector<Area> areasOrWhole(const std::vector<ZVSEncodeOptions::Area>& areas, std::string* error) const;

  void writeBlock(Writer& w, const int16_t block[3][64], bool reset, int32_t start, int32_t end);
  void drawBlock(const int16_t block[3][64], int32_t tx, int32_t ty, int32_t tw, int32_t th);
  void fillTile(uint32_t colour, int32_t tx, int32_t ty, int32_t tw, int32_t th);
  void copyBlock(int32_t fromX, int32_t fromY, int32_t tx, int32_t ty);
  void storeCache(int32_t slot, const int16_t block[3][64], uint8_t end);
  int32_t findCached(const int16_t block[3][64], uint8_t end) const;
  TileRecord& record(int32_t tx, int32_t ty);
  bool sourceMatches(const TileTestPicture& picture, int32_t tx, int32_t ty, int32_t tw, int32_t th,
                     int32_t sx, int32_t sy) const;
  void keepSource(const TileTestPicture& picture, int32_t tx, int32_t ty, int32_t tw, int32_t th);

  int32_t m_width;
  int32_t m_height;
  int32_t m_tilesX;
  int32_t m_tilesY;
  TileTestPicture m_expected;
  // What each tile was last coded from; pixels of tiles never coded are
  // meaningless (m_coded says which are).
  TileTestPicture m_source;
  std::vector<TileRecord> m_records;
  std::vector<CacheEntry> m_cache;
  // Block contents to the last slot holding them, for cache references.
  struct CacheIndex;
  std::unique_ptr<CacheIndex> m_cacheIndex;
  int32_t m_writePosition = 0;
  uint32_t m_cacheCount = 0;
  uint8_t m_quantFactor = 0;
  bool m_quantValid = false;
  uint16_t m_lumaQuant[64] = {};
  uint16_t m_chromaQuant[64] = {};
  std::array<TileHuffmanSpec, 4> m_tables;
};

// The four standard tables with luminance and chrominance exchanged: a
// packet that carries them shows whether a decoder codes with what it got.
std::array<TileHuffmanSpec, 4> zvsSwappedHuffmanTables();

// A 1920 × 1080 frame of a photo-like picture in which every tile is a DCT
// block (factor 4, full band), for benchmarks; expected is what a decoder
// shows after it.
struct ZVSTestFrame {
  std::vector<uint8_t> packet;
  TileTestPicture expected;
};
ZVSTestFrame makeZVSFullHDAllDCTFrame(uint32_t seed);
