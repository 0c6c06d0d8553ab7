// The records through which pictures, palettes, pointers, sounds, surface
// commands and drawing orders leave the RDP engine: the update readers
// (slow-path and fast-path) fill them, and the observers on the update
// object (the renderer, the session's host) read them during the callback.
//
// Pointers into a received PDU (bitmap data, surface data) are valid only
// during the callback that hands the record over; copy what must outlive it.
//
// Threading: the records belong to the connection thread, which fills them
// and calls the observers; observers must not keep references past their
// callback.
#pragma once

#include <array>
#include <cstdint>
#include <vector>


// One rectangle of a bitmap update.
struct rdpBitmapData {
  uint32_t destLeft = 0, destTop = 0, destRight = 0, destBottom = 0;
  uint32_t width = 0, height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t flags = 0;
  uint32_t bitmapLength = 0;
  uint32_t cbCompFirstRowSize = 0, cbCompMainBodySize = 0, cbScanWidth = 0;
  uint32_t cbUncompressedSize = 0;
  // Inside the received PDU; bitmapLength bytes.
  const uint8_t* bitmapDataStream = nullptr;
  bool compressed = false;
};

struct rdpBitmapUpdate {
  uint32_t number = 0;
  std::vector<rdpBitmapData> rectangles;  // number entries are valid
};

struct rdpPaletteEntry {
  uint8_t blue = 0, green = 0, red = 0;
};

struct rdpPaletteUpdate {
  uint32_t number = 0;  // at most 256
  std::array<rdpPaletteEntry, 256> entries{};
};

struct rdpPlaySound {
  uint32_t duration = 0;   // milliseconds
  uint32_t frequency = 0;  // Hz
};

struct rdpSurfaceBits {
  uint32_t destLeft = 0, destTop = 0, destRight = 0, destBottom = 0;
  uint32_t bpp = 0;
  uint32_t codecID = 0;
  uint32_t width = 0, height = 0;
  uint32_t bitmapDataLength = 0;
  // Inside the received PDU; bitmapDataLength bytes.
  const uint8_t* bitmapData = nullptr;
};

struct rdpSurfaceFrameMarker {
  uint32_t frameAction = 0;  // 0 begin, 1 end
  uint32_t frameId = 0;
};

struct rdpPointerPosition {
  uint32_t xPos = 0, yPos = 0;
};

struct rdpPointerSystem {
  uint32_t type = 0;  // 0 hidden, 0x7F00 the default pointer
};

struct rdpPointerColor {
  uint32_t cacheIndex = 0;
  uint32_t xPos = 0, yPos = 0;  // hot spot
  uint32_t width = 0, height = 0;
  uint32_t lengthAndMask = 0, lengthXorMask = 0;
  std::vector<uint8_t> xorMaskData;
  std::vector<uint8_t> andMaskData;
};

struct rdpPointerNew {
  uint32_t xorBpp = 0;
  rdpPointerColor colorPtrAttr;
};

struct rdpPointerCached {
  uint32_t cacheIndex = 0;
};

// The bounds a primary order draws within (inclusive edges).
struct rdpBounds {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Primary drawing orders. Each type keeps one record for the whole
// connection: a field an order does not carry keeps its last value.
enum rdpPrimaryOrderType : uint32_t {
  kOrderDstBlt = 0x00,
  kOrderPatBlt = 0x01,
  kOrderScrBlt = 0x02,
  kOrderDrawNineGrid = 0x07,
  kOrderMultiDrawNineGrid = 0x08,
  kOrderLineTo = 0x09,
  kOrderOpaqueRect = 0x0A,
  kOrderSaveBitmap = 0x0B,
  kOrderMemBlt = 0x0D,
  kOrderMem3Blt = 0x0E,
  kOrderMultiDstBlt = 0x0F,
  kOrderMultiPatBlt = 0x10,
  kOrderMultiScrBlt = 0x11,
  kOrderMultiOpaqueRect = 0x12,
  kOrderFastIndex = 0x13,
  kOrderPolygonSC = 0x14,
  kOrderPolygonCB = 0x15,
  kOrderPolyline = 0x16,
  kOrderFastGlyph = 0x18,
  kOrderEllipseSC = 0x19,
  kOrderEllipseCB = 0x1A,
  kOrderGlyphIndex = 0x1B,
};

struct rdpBrush {
  uint32_t x = 0, y = 0;
  uint32_t bpp = 1;
  uint32_t style = 0;
  uint32_t hatch = 0;
  uint32_t index = 0;  // cache index of a cached brush
  std::array<uint8_t, 8> data{};
};

// Delta rectangles of the multi-rectangle orders: entry 0 stays zero,
// entries 1..numRectangles are decoded.
constexpr uint32_t kMaxDeltaRects = 45;
struct rdpDeltaRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};
struct rdpDeltaPoint {
  int32_t x = 0, y = 0;
};

struct rdpDstBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
};

struct rdpPatBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  uint32_t backColor = 0, foreColor = 0;
  rdpBrush brush;
};

struct rdpScrBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  int32_t nXSrc = 0, nYSrc = 0;
};

struct rdpDrawNineGridOrder {
  int32_t srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
  uint32_t bitmapId = 0;
};

struct rdpMultiDrawNineGridOrder {
  int32_t srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
  uint32_t bitmapId = 0;
  uint32_t nDeltaEntries = 0;
  uint32_t cbData = 0;
};

struct rdpLineToOrder {
  uint32_t backMode = 0;
  int32_t nXStart = 0, nYStart = 0, nXEnd = 0, nYEnd = 0;
  uint32_t backColor = 0;
  uint32_t bRop2 = 0, penStyle = 0, penWidth = 0;
  uint32_t penColor = 0;
};

struct rdpOpaqueRectOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t color = 0;
};

struct rdpSaveBitmapOrder {
  uint32_t savedBitmapPosition = 0;
  int32_t nLeftRect = 0, nTopRect = 0, nRightRect = 0, nBottomRect = 0;
  uint32_t operation = 0;
};

struct rdpMemBltOrder {
  uint32_t cacheId = 0;
  uint32_t colorIndex = 0;  // cacheId >> 8 as sent
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  int32_t nXSrc = 0, nYSrc = 0;
  uint32_t cacheIndex = 0;
};

struct rdpMem3BltOrder {
  uint32_t cacheId = 0;
  uint32_t colorIndex = 0;
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  int32_t nXSrc = 0, nYSrc = 0;
  uint32_t backColor = 0, foreColor = 0;
  rdpBrush brush;
  uint32_t cacheIndex = 0;
};

struct rdpMultiDstBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  uint32_t numRectangles = 0, cbData = 0;
  std::array<rdpDeltaRect, kMaxDeltaRects + 1> rectangles{};
};

struct rdpMultiPatBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  uint32_t backColor = 0, foreColor = 0;
  rdpBrush brush;
  uint32_t numRectangles = 0, cbData = 0;
  std::array<rdpDeltaRect, kMaxDeltaRects + 1> rectangles{};
};

struct rdpMultiScrBltOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t bRop = 0;
  int32_t nXSrc = 0, nYSrc = 0;
  uint32_t numRectangles = 0, cbData = 0;
  std::array<rdpDeltaRect, kMaxDeltaRects + 1> rectangles{};
};

struct rdpMultiOpaqueRectOrder {
  int32_t nLeftRect = 0, nTopRect = 0, nWidth = 0, nHeight = 0;
  uint32_t color = 0;
  uint32_t numRectangles = 0, cbData = 0;
  std::array<rdpDeltaRect, kMaxDeltaRects + 1> rectangles{};
};

struct rdpFastIndexOrder {
  uint32_t cacheId = 0;
  uint32_t ulCharInc = 0, flAccel = 0;
  uint32_t backColor = 0, foreColor = 0;
  int32_t bkLeft = 0, bkTop = 0, bkRight = 0, bkBottom = 0;
  int32_t opLeft = 0, opTop = 0, opRight = 0, opBottom = 0;
  int32_t x = 0, y = 0;
  uint32_t cbData = 0;  // at most 255
  std::array<uint8_t, 256> data{};
};

struct rdpPolygonSCOrder {
  int32_t xStart = 0, yStart = 0;
  uint32_t bRop2 = 0, fillMode = 0;
  uint32_t brushColor = 0;
  uint32_t numPoints = 0, cbData = 0;
  std::vector<rdpDeltaPoint> points;
};

struct rdpPolygonCBOrder {
  int32_t xStart = 0, yStart = 0;
  uint32_t bRop2 = 0, fillMode = 0;
  uint32_t backMode = 0;  // 1 transparent, 2 opaque
  uint32_t backColor = 0, foreColor = 0;
  rdpBrush brush;
  uint32_t numPoints = 0, cbData = 0;
  std::vector<rdpDeltaPoint> points;
};

struct rdpPolylineOrder {
  int32_t xStart = 0, yStart = 0;
  uint32_t bRop2 = 0;
  uint32_t penColor = 0;
  uint32_t numDeltaEntries = 0, cbData = 0;
  std::vector<rdpDeltaPoint> points;
};

// A glyph carried inside a fast-glyph order.
struct rdpGlyph {
  int32_t x = 0, y = 0;
  uint32_t cx = 0, cy = 0;
  std::vector<uint8_t> aj;  // 1 bit per pixel, rows padded to bytes
};

struct rdpFastGlyphOrder {
  uint32_t cacheId = 0;
  uint32_t ulCharInc = 0, flAccel = 0;
  uint32_t backColor = 0, foreColor = 0;
  int32_t bkLeft = 0, bkTop = 0, bkRight = 0, bkBottom = 0;
  int32_t opLeft = 0, opTop = 0, opRight = 0, opBottom = 0;
  int32_t x = 0, y = 0;
  uint32_t cbData = 0;
  std::array<uint8_t, 256> data{};
  rdpGlyph glyph;
};

struct rdpEllipseSCOrder {
  int32_t leftRect = 0, topRect = 0, rightRect = 0, bottomRect = 0;
  uint32_t bRop2 = 0, fillMode = 0;
  uint32_t color = 0;
};

struct rdpEllipseCBOrder {
  int32_t leftRect = 0, topRect = 0, rightRect = 0, bottomRect = 0;
  uint32_t bRop2 = 0, fillMode = 0;
  uint32_t backColor = 0, foreColor = 0;
  rdpBrush brush;
};

struct rdpGlyphIndexOrder {
  uint32_t cacheId = 0, flAccel = 0, ulCharInc = 0, fOpRedundant = 0;
  uint32_t backColor = 0, foreColor = 0;
  int32_t bkLeft = 0, bkTop = 0, bkRight = 0, bkBottom = 0;
  int32_t opLeft = 0, opTop = 0, opRight = 0, opBottom = 0;
  rdpBrush brush;
  int32_t x = 0, y = 0;
  uint32_t cbData = 0;  // at most 255
  std::array<uint8_t, 256> data{};
};

// What the update readers report. Observers implement the calls they need;
// the others do nothing. A false answer fails the PDU.
//
// Threading: called on the connection thread, under no engine lock.
class rdpUpdateObserver {
 public:
  virtual ~rdpUpdateObserver() = default;
  virtual bool beginPaint() { return true; }
  virtual bool endPaint() { return true; }
  virtual bool desktopResize() { return true; }
  // bounds null: the order's bounds end.
  virtual bool setBounds(const rdpBounds*) { return true; }
  virtual bool bitmapUpdate(const rdpBitmapUpdate&) { return true; }
  virtual bool palette(const rdpPaletteUpdate&) { return true; }
  virtual bool playSound(const rdpPlaySound&) { return true; }
  virtual bool keyboardIndicators(uint16_t) { return true; }
  virtual bool surfaceBits(const rdpSurfaceBits&) { return true; }
  virtual bool surfaceFrameMarker(const rdpSurfaceFrameMarker&) { return true; }
  virtual bool synchronize() { return true; }
  virtual bool pointerPosition(const rdpPointerPosition&) { return true; }
  virtual bool pointerSystem(const rdpPointerSystem&) { return true; }
  virtual bool pointerColor(const rdpPointerColor&) { return true; }
  virtual bool pointerNew(const rdpPointerNew&) { return true; }
  virtual bool pointerCached(const rdpPointerCached&) { return true; }
};
