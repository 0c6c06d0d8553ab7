// The decoder of MVS, a tile codec the VNC client receives as one of its
// RFB encodings. Each packet is a quantisation update, a full update of a
// rectangle (8x8 tiles in runs of equal kinds: white, copies, masks,
// coarsely coded DCT blocks, blocks from the cache) or a partial update that
// refines the DCT tiles a full update left, stores the refined blocks in a
// cache of 65,000 and replays copies. Tiles are drawn through the
// framebuffer's pixel operations.
//
// Peer input is checked: rectangles must lie inside the framebuffer, the
// data offset and every read must stay inside the packet, zero runs and
// cache indices are bounded, and the cache count saturates. Malformed
// packets answer kZResultFBInvalidMessageFormat; what was drawn before the
// fault stays.
//
// Threading: one thread at a time (the VNC connection's). Full and partial
// updates run under the layer's lock; framebuffer operations take the
// framebuffer's own mutex. No callbacks. Owns its tables, tile states and
// cache; holds references to the last layer and its framebuffer.
#pragma once

#include <cstdint>

#include "foundation/services/ZBitStreamReader.h"
#include "hvp/channels/tilecodecs/ZTileKernels.h"
#include "hvp/channels/tilecodecs/ZVSHuffman.h"
#include "session_renderer/layers/HVPLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

struct MVSTileState {
  uint8_t threshold;
  int8_t lumaBytes[64];
  uint8_t cbCount;
  int8_t cbDC;
  uint8_t crCount;
  int8_t crDC;
  uint32_t serial;
  int32_t reference;
  int16_t sourceX, sourceY;
};

struct MVSCacheEntry {
  int8_t lumaBytes[64];
  int8_t crBytes[15];
  int8_t cbBytes[20];
};

class HVDecoderMVS : public ZObject {
  Z_DECLARE_CLASS(HVDecoderMVS, ZObject)

 public:
  static constexpr int32_t kCacheEntries = 65000;
  static constexpr size_t kQuantPacketLength = 129;

  HVDecoderMVS();
  ~HVDecoderMVS() override;

  // Whether a bad cache index fails the packet (true at construction).
  void setStrictCacheIndex(bool strict) { m_strictCacheIndex = strict; }

  // Decodes one packet into the layer's framebuffer: 0, -1 for a
  // framebuffer format other than 0-3 or a layer without a framebuffer,
  // kZResultFBInvalidMessageFormat for a malformed packet.
  ZResult decode(const uint8_t* bytes, uint64_t length, HVPLayer* layer, int64_t x, int64_t y,
                 int64_t width, int64_t height);

  // For tests.
  int32_t cacheCount() const { return m_cacheCount; }
  int32_t cacheWriteIndex() const { return m_cacheWriteIndex; }
  int32_t lastCacheIndex() const { return m_lastCacheIndex; }
  uint32_t packetSerial() const { return m_packetSerial; }
  const MVSTileState* tileState(int64_t column, int64_t row) const;
  const MVSCacheEntry* cacheEntry(int32_t index) const;
  const uint16_t* lumaQuant() const { return m_work->lumaQuant; }
  void setCacheCountForTesting(int32_t count) { m_cacheCount = count; }

 private:
  struct alignas(16) WorkArea {
    uint16_t lumaQuant[64];
    uint16_t chromaQuant[64];
    int16_t block[3][64];  // Y, Cb, Cr
    int16_t planes[3][64];
    uint32_t tile[64];
  };
  struct Rect {
    int64_t x, y, width, height;
  };
  // A tile of the rectangle: offsets, size, its state's index.
  struct Tile {
    int64_t ox, oy, width, height;
    int64_t index;
  };
  struct FullUpdate;

  ZResult fullUpdate(const uint8_t* bytes, uint64_t length, const Rect& rect);
  ZResult partialUpdate(const uint8_t* bytes, uint64_t length, const Rect& rect);
  ZResult fullTile(FullUpdate& update, uint32_t kind, const Rect& rect, const Tile& tile,
                   const Tile& previous);
  ZResult dctTile(FullUpdate& update, MVSTileState& state);
  ZResult maskTile(ZBitStreamReader& data, uint32_t one, uint32_t zero);
  ZResult refineTile(ZBitStreamReader& reader, MVSTileState& state, int64_t index,
                     int32_t crCount, int32_t cbCount);
  ZResult chromaAC(ZBitStreamReader& reader, int16_t* block, int32_t count);
  ZResult drawCachedBlock(int32_t index);
  void storeInCache();
  void setQuantTables(const uint8_t* luma, const uint8_t* chroma);
  uint32_t colour(uint8_t y, uint8_t cb, uint8_t cr) const;
  uint32_t packed(uint8_t r, uint8_t g, uint8_t b) const;
  void transformToTile();
  // Copies the 8x8 block at the source to the tile's position; nothing when
  // a position, as a signed 16-bit value, is negative.
  void copyToTile(int16_t sourceX, int16_t sourceY, const Rect& rect, const Tile& tile);
  void drawTile(const Rect& rect, const Tile& tile);

  ZSmartPtr<HVPLayer> m_layer;
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  WorkArea* m_work = nullptr;
  int32_t m_crToR[256], m_cbToB[256], m_crToG[256], m_cbToG[256];
  ZVSHuffmanTable m_lumaAC;
  MVSTileState* m_states = nullptr;
  int64_t m_tilesPerRow = 0;
  int64_t m_gridWidth = -1;
  int64_t m_gridHeight = -1;
  MVSCacheEntry* m_cache = nullptr;
  int32_t m_lastCacheIndex = 0;
  int32_t m_cacheWriteIndex = 0;
  int32_t m_cacheCount = 0;
  uint32_t m_packetSerial = 0;
  bool m_rgbaOrder = true;
  bool m_strictCacheIndex = true;
  const ZTileKernels* m_kernels = nullptr;
  ZColourKernel m_colourKernel = nullptr;
};
