// A test encoder for MVS, the tile encoding the VNC client receives: full
// updates (coarse DCT tiles, masks, copies, cached blocks), partial updates
// (refinements stored in the block cache, replayed copies, cached blocks)
// and quantisation updates. Like the ZVS encoder it keeps a model of the
// decoder (tile states, cache and its counters, quantisation tables) and says
// exactly what a correct decoder shows after each packet.
//
// Each packet is the bytes of one MVS rectangle, decoded for the rectangle
// given with it (x, y, width, height) into a framebuffer of the encoder's
// size; compare with expected().toBytes(order): RGBA for pixel format 0,
// BGRA for format 2 (the 16-bit formats 1 and 3 hold these colours as the
// framebuffer converts them). Exact for every tile kind; colours of colour
// masks travel as Y, Cb, Cr and come out as the nearest colour they can say.
//
// What the format leaves open, the encoder stays clear of: zero runs that
// reach position 64 (it ends the block instead), DCT repeats with no earlier
// DCT tile, thresholds of 0, copies of blocks not wholly inside the
// framebuffer, references to cache entries never stored. Coefficients are
// kept within ±127 so that the low bytes the tile states and the cache keep
// are the coefficients themselves.
//
// Threading: one encoder serves one thread. Test-only code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/tilecodecs/TileTestPicture.h"

enum MVSFullKind : uint8_t {
  kMVSWhite = 0,
  kMVSRepeatPrevious = 1,
  kMVSRepeatAbove = 2,
  kMVSMask = 3,
  kMVSColourMask = 4,
  kMVSDCT = 5,
  kMVSCachedBlock = 6,
  kMVSNextCachedBlock = 7,
};

enum MVSPartialKind : uint8_t {
  kMVSUnchanged = 0,
  kMVSRefine = 1,
  kMVSReplayCopy = 2,
  kMVSPartialCached = 3,
};

struct MVSRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct MVSTestPacket {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> bytes;
  // Tiles written by kind (full update kinds 0-7, partial update kinds 0-3).
  std::array<uint32_t, 8> tilesOfKind{};
  uint32_t dctRepeats = 0;  // DCT tiles that repeat the previous one
};

struct MVSFullOptions {
  // Threshold bytes of the packet (1 to 64: zigzag positions below one are
  // coded finely); DCT tiles choose A or B by their selector bit.
  uint8_t thresholdA = 6;
  uint8_t thresholdB = 20;
  enum class Selector { kA, kB, kAlternate } selector = Selector::kAlternate;
  bool white = true;
  bool repeats = true;      // repeat previous, repeat above
  bool masks = true;        // black-and-white masks
  bool colourMasks = true;  // one- or two-colour tiles in Y, Cb, Cr colours
  bool cacheReferences = true;  // refined blocks equal to the tile's
  bool dctRepeats = true;   // a DCT tile equal to the previous one
};

struct MVSPartialOptions {
  int32_t positions = 64;  // luminance zigzag positions kept (1 to 64)
  uint8_t crACCount = 14;  // chrominance AC positions sent (the cache keeps 14 and 19)
  uint8_t cbACCount = 19;
  bool replayCopies = true;
  bool cacheReferences = true;
};

class MVSTestEncoder {
 public:
  // A framebuffer of width × height (the decoder sizes its tile states by it).
  MVSTestEncoder(int32_t width, int32_t height);
  ~MVSTestEncoder();
  MVSTestEncoder(const MVSTestEncoder&) = delete;
  MVSTestEncoder& operator=(const MVSTestEncoder&) = delete;

  // A quantisation update: 64 luminance then 64 chrominance entries in the
  // row-major order of a printed table.
  MVSTestPacket quantUpdate(const uint8_t luma[64], const uint8_t chroma[64]);
  // A full update of the rectangle from the picture (framebuffer-sized).
  MVSTestPacket fullUpdate(const TileTestPicture& picture, const MVSRect& rect,
                           const MVSFullOptions& options = {});
  // A partial update of the rectangle: refines the DCT tiles the last full
  // update of each tile left, towards that update's picture; replays its
  // copies; draws blocks the cache already holds.
  MVSTestPacket partialUpdate(const MVSRect& rect, const MVSPartialOptions& options = {});

  const TileTestPicture& expected() const { return m_expected; }
  int32_t cacheCount() const { return m_cacheCount; }
  int32_t lastCacheIndex() const { return m_lastCacheIndex; }

  // The defaults the decoder starts with, in list order.
  static const uint8_t kDefaultLumaList[64];
  static const uint8_t kDefaultChromaList[64];
  // A colour as the Y, Cb, Cr bytes of a colour mask say it (cb and cr
  // already times 4).
  static uint32_t colourFromYCbCr(uint8_t y, uint8_t cb, uint8_t cr);

  static constexpr int32_t kCacheSize = 65000;

 private:
  struct State;
  struct Target;
  struct CacheEntry;
  struct Model;
  std::unique_ptr<Model> m_model;
  TileTestPicture m_expected;
  int32_t m_cacheCount = 0;
  int32_t m_lastCacheIndex = 0;
};

// A 1920 × 1080 full update of a photo-like picture in which every tile is a
// DCT tile, and the picture a decoder shows after it, for benchmarks.
struct MVSTestFrame {
  std::vector<uint8_t> packet;
  TileTestPicture expected;
};
MVSTestFrame makeMVSFullHDAllDCTFrame(uint32_t seed);
