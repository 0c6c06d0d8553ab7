// The decoder of ZVS, the product's own tile codec for remote screens (media
// format 414). Each sample is one packet: optional Huffman tables, a
// quantisation factor and a cache reset, then rectangles of 8x8 tiles (flat
// colours, masks, copies of a neighbour, DCT blocks refined over packets,
// blocks drawn again from a ring cache of 50,000 coefficient blocks). Tiles
// are drawn straight into the layer's framebuffer and the rectangles are
// added to its dirty area.
//
// Peer input is checked: the picture size is capped, only 32-bit
// framebuffers are drawn, rectangles must lie on the picture's tile grid and
// cache indices and end positions are bounded. A failure stops the packet
// where it happens; what was drawn before stays, and the decoder stays
// usable.
//
// Threading: one thread at a time. decode holds the layer's (recursive)
// lock for the whole packet, so the renderer never uploads half a packet;
// framebuffer operations also take the framebuffer's own mutex. No
// callbacks. Owns its tables, cache and tile records.
#pragma once

#include <cstdint>

#include "hvp/channels/tilecodecs/HVPDecoder.h"
#include "hvp/channels/tilecodecs/ZTileKernels.h"
#include "hvp/channels/tilecodecs/ZVSHuffman.h"
#include "media/core/MMediaDest.h"

struct ZVSTileRecord {
  uint32_t type;
  int16_t coefficients[3][64];
  uint16_t cacheIndex;
  uint8_t endPosition;
};

struct ZVSCacheEntry {
  int16_t coefficients[3][64];
  uint8_t endPosition;
};

class HVPZVSDecoder : public HVPDecoder, public MMediaDest {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPZVSDecoder, HVPDecoder, MMediaDest)

 public:
  static constexpr int32_t kCacheEntries = 50000;
  // Largest picture width or height taken from a stream's type.
  static constexpr int64_t kMaxDimension = RFBFramebuffer::kMaxDimension;

  HVPZVSDecoder();
  ~HVPZVSDecoder() override;
  static ZObject* createInstance();

  void codecName(ZSmartPtr<ZString>& out) override;
  ZResult acceptsType(ZMediaType* type) override;
  // 0; -10 when the packet ends inside a field; -1 for a malformed tile;
  // kZResultFBInvalidMessageFormat for a rectangle off the picture's grid;
  // kZResultFBUnsupportedColorDepth for a framebuffer that is not 32-bit;
  // kZResultOverflow for a picture size beyond kMaxDimension.
  ZResult decode(ZMediaSample* sample) override;

  ZResult setInputType(ZMediaType* type) override { return acceptsType(type); }
  ZResult putSample(ZMediaSample* sample) override { return decode(sample); }

  // For tests: the cache counters and the current quantisation factor.
  int32_t writePosition() const { return m_writePosition; }
  uint32_t cacheCount() const { return m_cacheCount; }
  uint8_t quantFactor() const { return m_quantFactor; }
  const ZVSTileRecord* tileRecord(int64_t column, int64_t row) const;

 private:
  struct alignas(16) WorkArea {
    uint16_t lumaQuant[64];
    uint16_t chromaQuant[64];
    int16_t block[3][64];
    int16_t planes[3][64];
    uint32_t output[64];
  };
  struct RawTable {
    uint8_t counts[ZVSHuffman::kCountBytes];
    uint8_t symbols[256];
  };
  struct Tile {
    int64_t column, row;  // within the rectangle
    int64_t x, y, width, height;
    ZVSTileRecord* record;
  };

  ZResult setUpPicture(ZMediaSample* sample);
  ZResult readTables(ZBitStreamReader& reader);
  void setQuantFactor(uint8_t factor);
  ZResult decodeRect(ZBitStreamReader& reader, int64_t x, int64_t y, int64_t width,
                     int64_t height, int32_t band);
  ZResult decodeTile(ZBitStreamReader& reader, const Tile& tile, int32_t band,
                     uint16_t& skip);
  ZResult decodeDCT(ZBitStreamReader& reader, const Tile& tile, int32_t band);
  void storeInCache(int32_t slot, const ZVSTileRecord& record);
  void drawBlock(const Tile& tile);
  void drawMask(const Tile& tile, const uint8_t* mask, uint32_t colour0, uint32_t colour1);
  // A ZColor (red in the low byte) in the framebuffer's byte order.
  uint32_t nativePixel(uint32_t colour) const;

  bool m_sized = false;
  bool m_setUp = false;
  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_tilesX = 0;
  int64_t m_tilesY = 0;
  uint8_t m_quantFactor = 0;
  bool m_blueFirst = false;
  WorkArea* m_work = nullptr;
  RawTable m_rawTables[4];
  ZVSHuffmanTable m_tables[4];
  ZVSCacheEntry* m_cache = nullptr;
  int32_t m_writePosition = 0;
  uint32_t m_cacheCount = 0;
  ZVSTileRecord* m_records = nullptr;
  const ZTileKernels* m_kernels = nullptr;
  ZColourKernel m_colourKernel = nullptr;
};
