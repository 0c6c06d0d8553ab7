/*
 * Turns pictures into the packets of an 8x8 tile codec and, alongside, draws into m_expected the
 * picture those packets should decode to. fullUpdate gives each tile the first kind that fits; for
 * a DCT tile it sends coarse coefficients, records them in State and keeps the exact ones in
 * Target. partialUpdate sends the difference between the two and stores each refined block in a
 * cache that later full and partial updates can refer to by index. quantUpdate swaps the tables,
 * after which tiles need a new full update before they can be refined. Tables, tile states and
 * cache positions carry over from packet to packet, so packets have to be decoded in the order
 * they were made.
 */
#include "support/tilecodecs/MVSTestEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "support/tilecodecs/TileCodecTestKernels.h"

// Both lists are in the order a quantisation packet carries them; setTables transposes them for
// use, so the first eight entries become the first column, not the first row.
const uint8_t MVSTestEncoder::kDefaultLumaList[64] = {
    16, 11, 11, 14, 24, 22, 24, 33, 11, 12, 11, 11, 26, 18, 19, 23, 13, 13, 14, 24, 20, 21,
    22, 28, 13, 17, 14, 21, 23, 25, 34, 34, 17, 22, 18, 25, 31, 32, 34, 44, 24, 20, 17, 27,
    35, 40, 44, 54, 30, 35, 28, 30, 34, 44, 54, 64, 35, 30, 33, 38, 45, 55, 65, 75};
const uint8_t MVSTestEncoder::kDefaultChromaList[64] = {
    19, 19, 24, 47, 76, 99, 99, 99, 19, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 76, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The decoder's MVSTileState.
struct MVSTestEncoder::State {
  // The threshold q the tile was coded with. partialUpdate needs it to know how wide a step each
  // stored value was cut with.
  uint8_t threshold = 0;
  // Coarse luminance in zigzag order, DC first, unlike Target::block, which is in plain block
  // order.
  int8_t lumaBytes[64] = {};
  // The chrominance counts are 1 once a DCT tile has stored its DC values, and partialUpdate
  // refines only tiles where both are 1.
  uint8_t cbCount = 0;
  int8_t cbDC = 0;
  uint8_t crCount = 0;
  int8_t crDC = 0;
  // Number of the full update that last wrote the tile. Two tiles with equal serials were coded by
  // the same packet.
  uint32_t serial = 0;
  // Index of the tile a repeat was copied from, or -1 when the last full update coded the tile
  // another way.
  int32_t reference = 0;  // zeroed like the decoder's fresh grid
  int16_t sourceX = 0, sourceY = 0;
};

// What the encoder aimed at in a tile's last full update.
struct MVSTestEncoder::Target {
  // Set only for tiles sent as DCT. A tile drawn from the cache leaves it false, so partial
  // updates report that tile as unchanged.
  bool dct = false;
  bool copied = false;
  // Exact coefficients clamped to -127..127, as Y, Cb, Cr in that index order.
  int16_t block[3][64] = {};
};

namespace {

// Cr comes before Cb here, the reverse of the block index order, and each keeps only its first
// zigzag positions: DC plus 14 for Cr, DC plus 19 for Cb.
struct MVSEntryBytes {
  int8_t luma[64] = {};
  int8_t cr[15] = {};
  int8_t cb[20] = {};
};

// The bytes the cache keeps of a block, and the block an entry draws.
MVSEntryBytes entryOf(const int16_t block[3][64]) {
  // The casts rely on coefficients already lying within int8 range, which the clamp in fullUpdate
  // provides.
  MVSEntryBytes e;
  for (int i = 0; i < 64; ++i) e.luma[i] = static_cast<int8_t>(block[0][kTileZigzag[i]]);
  for (int i = 0; i < 15; ++i) e.cr[i] = static_cast<int8_t>(block[2][kTileZigzag[i]]);
  for (int i = 0; i < 20; ++i) e.cb[i] = static_cast<int8_t>(block[1][kTileZigzag[i]]);
  return e;
}

void blockOf(const MVSEntryBytes& e, int16_t block[3][64]) {
  // 192 is three components of 64. Positions the entry does not hold must read as zero, since
  // callers pass uninitialised blocks.
  std::memset(block, 0, sizeof(int16_t) * 192);
  for (int i = 0; i < 64; ++i) block[0][kTileZigzag[i]] = e.luma[i];
  for (int i = 0; i < 15; ++i) block[2][kTileZigzag[i]] = e.cr[i];
  for (int i = 0; i < 20; ++i) block[1][kTileZigzag[i]] = e.cb[i];
}

}  // namespace

// Wraps the file-local bytes in the nested type the class declares; the converting constructor is
// what lets partialUpdate assign an MVSEntryBytes to a cache slot.
struct MVSTestEncoder::CacheEntry : MVSEntryBytes {
  CacheEntry() = default;
  CacheEntry(const MVSEntryBytes& e) : MVSEntryBytes(e) {}
};

struct MVSTestEncoder::Model {
  // These sizes must stay declared before the vectors, because members are initialised in
  // declaration order and the vector sizes are computed from them.
  int32_t width, height, tilesPerRow, tilesY;
  std::vector<State> states;
  std::vector<Target> targets;
  std::vector<CacheEntry> cache;
  // Finds a slot by the bytes of its entry. A block stored twice maps to its newest slot only.
  std::unordered_map<std::string, int32_t> cacheSlots;
  // Slot written last. It is advanced before each write, so the first entry goes to slot 1 and
  // slot 0 is passed over on wrapping too.
  int32_t cacheWriteIndex = 0;
  uint32_t packetSerial = 0;
  uint16_t luma[64], chroma[64];
  TileTestPicture source;        // what coded pixels were coded from
  // Stops sourceMatches from accepting a pixel that no full update has coded yet, whatever colour
  // source happens to hold there.
  std::vector<uint8_t> known;    // per pixel: source holds it
  TileHuffmanEncoder lumaAC{tileStandardHuffmanTable(kTileLumaAC)};

  Model(int32_t w, int32_t h)
      : width(w),
        height(h),
        tilesPerRow((w + 7) / 8),
        tilesY((h + 7) / 8),
        states(static_cast<size_t>(tilesPerRow) * tilesY),
        targets(states.size()),
        cache(kCacheSize),
        source(w, h),
        known(static_cast<size_t>(w) * h, 0) {
    setTables(kDefaultLumaList, kDefaultChromaList);
  }

  void setTables(const uint8_t l[64], const uint8_t c[64]) {
    for (int i = 0; i < 64; ++i) {
      // Transposes: list entry 1 lands at index 8 and entry 8 at index 1. The factor 16 takes a
      // byte to at most 4080, well inside 16 bits.
      const int index = (i % 8) * 8 + i / 8;
      luma[index] = static_cast<uint16_t>(l[i] * 16);
      chroma[index] = static_cast<uint16_t>(c[i] * 16);
    }
  }
  // Sums in 64 bits so that a large x plus width cannot wrap round and pass. Empty rectangles are
  // accepted and give packets without tiles.
  bool contains(const MVSRect& r) const {
    return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 && int64_t{r.x} + r.width <= width &&
           int64_t{r.y} + r.height <= height;
  }
  // Tiles start every 8 pixels from the rectangle's corner, so even for an unaligned rectangle no
  // two of its tiles share a state.
  int32_t stateIndex(int32_t px, int32_t py) const { return (py / 8) * tilesPerRow + px / 8; }
};

namespace {

// Builds a 99-byte binary key. The explicit lengths matter because coefficients are often zero,
// and a zero byte would end a plain C string.
std::string entryKey(const int8_t* luma, const int8_t* cr, const int8_t* cb) {
  std::string key(reinterpret_cast<const char*>(luma), 64);
  key.append(reinterpret_cast<const char*>(cr), 15);
  key.append(reinterpret_cast<const char*>(cb), 20);
  return key;
}

// Writes n - 1 ones and a closing zero, so 1 is "0" and 4 is "1110". n must be at least 1.
void putUnary(TileBitWriter& w, int32_t n) {
  for (int32_t i = 1; i < n; ++i) w.putBit(true);
  w.putBit(false);
}

// A unary count n, then bits holding (magnitude - base) and the sign bit:
// the shape of every level code of the format.
void putLevel(TileBitWriter& w, int32_t n, int32_t bits, int32_t base, int32_t mag, uint32_t neg) {
  putUnary(w, n);
  w.put(bits, static_cast<uint32_t>((mag - base) << 1) | neg);
}

// ExpandDC; false when the value is beyond what it can say (|v| > 295).
bool putExpandDC(TileBitWriter& w, int32_t v) {
  const int32_t m = std::abs(v);
  const uint32_t neg = v < 0 ? 1 : 0;
  if (m == 0) {
    w.put(2, 0);
  } else if (m == 1) {
    w.put(3, 2 | neg);
  } else if (m <= 3) {
    putLevel(w, 2, 2, 2, m, neg);
  } else if (m <= 7) {
    putLevel(w, 3, 3, 4, m, neg);
  } else {
    // From 8 on, each n covers eight magnitudes: 8 to 15 give n = 4 with base 8, and 288 to 295
    // give n = 39 with base 288.
    const int32_t n = (m + 24) / 8;
    if (n > 39) return false;
    putLevel(w, n, 4, 8 * n - 24, m, neg);
  }
  return true;
}

// Gives the step a luminance AC value at zigzag position k is cut to. The refinement widths in
// partialUpdate depend on these numbers: steps 2, 8 and 16 leave remainders of 1, 3 and 4 bits, so
// a change here needs one there.
int32_t stepFor(int32_t k, int32_t q) {
  const bool below = k < q;
  if (q < 15) return below ? 8 : 16;
  return below ? 2 : 8;
}

// Cuts towards zero, so the sign survives and a refinement only ever adds magnitude. With step 8,
// -29 becomes -24 and leaves 5 to send.
int16_t coarse(int32_t t, int32_t step) {
  const int32_t m = std::abs(t) / step * step;
  return static_cast<int16_t>(t < 0 ? -m : m);
}

MVSTestPacket failedPacket(const char* why) {
  MVSTestPacket p;
  p.error = why;
  return p;
}

uint8_t clampByte(long v) { return static_cast<uint8_t>(std::clamp(v, 0L, 255L)); }

}  // namespace

uint32_t MVSTestEncoder::colourFromYCbCr(uint8_t y, uint8_t cb, uint8_t cr) {
  // 16-bit fixed point with the offset of 128 and the rounding half folded into the constants. For
  // cr = 128 this is 32768 >> 16, which is 0, so neutral chrominance leaves y unchanged in all
  // three channels.
  const int32_t crToR = (91881 * cr - 11728000) >> 16;
  const int32_t cbToB = (116130 * cb - 14831872) >> 16;
  const int32_t crToG = 5990656 - 46802 * cr;
  const int32_t cbToG = 2919680 - 22554 * cb;
  // Green adds its two parts before shifting, since the rounding half sits in cbToG alone and must
  // count once.
  return tileRGB(clampByte(y + crToR), clampByte(y + ((cbToG + crToG) >> 16)), clampByte(y + cbToB));
}

// Negative sizes become 0, which keeps the vector sizes in Model from turning into huge unsigned
// numbers.
MVSTestEncoder::MVSTestEncoder(int32_t width, int32_t height)
    : m_model(new Model(std::max(0, width), std::max(0, height))),
      m_expected(std::max(0, width), std::max(0, height)) {}

MVSTestEncoder::~MVSTestEncoder() = default;

namespace {

struct Draw {
  TileTestPicture& picture;
  void put(const uint32_t buffer[64], int32_t tx, int32_t ty, int32_t tw, int32_t th) {
    // Clips to the tile's real size as well as to the picture, because the buffer always describes
    // a full 8x8 block.
    for (int32_t i = 0; i < th && ty + i < picture.height; ++i)
      for (int32_t j = 0; j < tw && tx + j < picture.width; ++j) picture.set(tx + j, ty + i, buffer[8 * i + j]);
  }
  void copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy) {
    // Bounds are tested pixel by pixel below, so a copy that hangs over the right or bottom edge
    // still moves the part that fits.
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0) return;
    for (int32_t i = 0; i < 8; ++i)
      for (int32_t j = 0; j < 8; ++j)
        if (sy + i < picture.height && sx + j < picture.width && dy + i < picture.height && dx + j < picture.width)
          picture.set(dx + j, dy + i, picture.at(sx + j, sy + i));
  }
};

}  // namespace

MVSTestPacket MVSTestEncoder::quantUpdate(const uint8_t luma[64], const uint8_t chroma[64]) {
  MVSTestPacket p;
  p.bytes.push_back(2);
  p.bytes.insert(p.bytes.end(), luma, luma + 64);
  p.bytes.insert(p.bytes.end(), chroma, chroma + 64);
  m_model->setTables(luma, chroma);
  // Blocks aimed at with the old tables would mean another picture now.
  for (Target& t : m_model->targets) t.dct = false;
  // Forgetting the lookup stops references to blocks made under the old tables. The write position
  // and m_cacheCount carry on, so new entries are numbered after the old ones.
  m_model->cacheSlots.clear();
  p.ok = true;
  return p;
}

MVSTestPacket MVSTestEncoder::fullUpdate(const TileTestPicture& picture, const MVSRect& rect,
                                         const MVSFullOptions& options) {
  Model& m = *m_model;
  MVSTestPacket p;
  auto fail = [](const char* why) { return failedPacket(why); };
  if (picture.width != m.width || picture.height != m.height) return fail("picture size differs from the framebuffer's");
  if (!m.contains(rect)) return fail("rectangle outside the framebuffer");
  if (options.thresholdA < 1 || options.thresholdB < 1) return fail("a threshold of 0 leaves refinements unsettled");

  Draw draw{m_expected};
  TileBitWriter control, data;
  // The control stream opens with a single zero bit ahead of the first tile kind.
  control.putBit(false);
  std::vector<uint8_t> kinds;
  // Stamped into every tile below. partialUpdate compares it to tell whether a repeat and its
  // source came from the same packet.
  ++m.packetSerial;
  // DC predictors start at zero in each packet and change only at tiles coded as DCT, so other
  // kinds in between leave them alone.
  int32_t prevY = 0, prevCb = 0, prevCr = 0;
  bool havePrevDCT = false;
  State prevDCTState;
  int16_t prevCoarse[3][64] = {};
  uint8_t prevQ = 0;
  // Colours already in force when a packet starts. A mask whose colours match them can be sent
  // without colour codes, so encoder and decoder must start from the same three.
  uint32_t colour1 = 0xFFFFFFFFu, colour2 = tileRGB(181, 213, 254), colour3 = 0xFF000000u;
  int32_t prevTileX = -1, prevTileY = -1;
  int32_t dctCount = 0;

  // Compares with the pictures coded earlier, not with the lossy result in m_expected, so equal
  // input tiles match even though their decoded pixels differ from the input. The top byte of the
  // pixels is ignored.
  auto sourceMatches = [&](int32_t tx, int32_t ty, int32_t tw, int32_t th, int32_t sx, int32_t sy) {
    if (sx < 0 || sy < 0 || sx + tw > m.width || sy + th > m.height) return false;
    for (int32_t i = 0; i < th; ++i)
      for (int32_t j = 0; j < tw; ++j) {
        const size_t at = static_cast<size_t>(sy + i) * m.width + (sx + j);
        if (!m.known[at] || ((m.source.pixels[at] ^ picture.at(tx + j, ty + i)) & 0xFFFFFF)) return false;
      }
    return true;
  };
  // The nearest colour a colour mask can say, as (y, cb6, cr6) and pixel.
  auto nearest = [&](uint32_t rgb, uint32_t* code) {
    // Red is the lowest byte of a pixel.
    const double r = rgb & 255, g = (rgb >> 8) & 255, b = (rgb >> 16) & 255;
    const long y0 = std::lround(0.299 * r + 0.587 * g + 0.114 * b);
    // Chrominance is sent in 6 bits and multiplied by 4 to decode, hence the division here.
    const long cb0 = std::lround((-0.168736 * r - 0.331264 * g + 0.5 * b + 128) / 4);
    const long cr0 = std::lround((0.5 * r - 0.418688 * g - 0.081312 * b + 128) / 4);
    uint32_t best = 0, bestCode = 0;
    long bestError = -1;
    // Rounding the estimate may not give the closest decoded colour, so its neighbours are decoded
    // and the smallest sum of channel differences wins. cb0 and cr0 can round up to 64, which is
    // skipped, but 63 is then among the neighbours, so a candidate is always found.
    for (long y = y0 - 2; y <= y0 + 2; ++y)
      for (long cb = cb0 - 1; cb <= cb0 + 1; ++cb)
        for (long cr = cr0 - 1; cr <= cr0 + 1; ++cr) {
          if (y < 0 || y > 255 || cb < 0 || cb > 63 || cr < 0 || cr > 63) continue;
          const uint32_t c = colourFromYCbCr(static_cast<uint8_t>(y), static_cast<uint8_t>(cb * 4),
                                             static_cast<uint8_t>(cr * 4));
          long e = 0;
          for (int s = 0; s < 24; s += 8) e += std::labs(static_cast<long>((c >> s) & 255) - static_cast<long>((rgb >> s) & 255));
          if (bestError < 0 || e < bestError) {
            bestError = e;
            best = c;
            bestCode = static_cast<uint32_t>((y << 12) | (cb << 6) | cr);
          }
        }
    *code = bestCode;
    return best;
  };
  auto putColour = [&](uint32_t code) {
    data.put(8, code >> 12);
    data.put(6, (code >> 6) & 63);
    data.put(6, code & 63);
  };

  for (int32_t oy = 0; oy < rect.height; oy += 8)
    for (int32_t ox = 0; ox < rect.width; ox += 8) {
      const int32_t tx = rect.x + ox, ty = rect.y + oy;
      const int32_t tw = std::min(8, rect.width - ox), th = std::min(8, rect.height - oy);
      const int32_t index = m.stateIndex(tx, ty);
      State& st = m.states[static_cast<size_t>(index)];
      Target& target = m.targets[static_cast<size_t>(index)];
      st.serial = m.packetSerial;
      st.reference = -1;
      st.sourceX = st.sourceY = 0;
      target.copied = false;
      target.dct = false;

      uint32_t buffer[64];
      uint32_t colours[2] = {picture.at(tx, ty) & 0xFFFFFF, 0};
      int32_t count = 1;
      uint32_t firstCount = 0;
      // count ends as 1, 2 or 3, where 3 means more than two colours. firstCount is how many
      // pixels have the colour of the top left one.
      for (int32_t i = 0; i < th; ++i)
        for (int32_t j = 0; j < tw; ++j) {
          const uint32_t c = picture.at(tx + j, ty + i) & 0xFFFFFF;
          if (c == colours[0]) {
            ++firstCount;
          } else if (count == 1) {
            colours[1] = c;
            count = 2;
          } else if (c != colours[1]) {
            count = 3;
          }
        }
      const bool whole = tw == 8 && th == 8;
      // Row flags (rows all of the set colour) and row bytes, most
      // significant bit first, into the data stream and the tile buffer.
      auto putMask = [&](uint32_t setRGB, uint32_t setColour, uint32_t clearColour, uint32_t out[64]) {
        uint8_t flags = 0, rows[8] = {};
        for (int32_t i = 0; i < 8; ++i) {
          bool allSet = true;
          for (int32_t j = 0; j < 8; ++j) {
            const bool set = i < th && j < tw && (picture.at(tx + j, ty + i) & 0xFFFFFF) == setRGB;
            if (set) rows[i] = static_cast<uint8_t>(rows[i] | (0x80 >> j));
            // Pixels outside a cut-off tile do not count against a row. Rows below its last line
            // are therefore flagged as all set and cost no row byte.
            if (i < th && j < tw && !set) allSet = false;
          }
          if (allSet) flags = static_cast<uint8_t>(flags | (0x80 >> i));
        }
        data.putByte(flags);
        for (int32_t i = 0; i < 8; ++i) {
          if (!(flags & (0x80 >> i))) data.putByte(rows[i]);
          for (int32_t j = 0; j < 8; ++j)
            out[8 * i + j] = (flags & (0x80 >> i)) || (rows[i] & (0x80 >> j)) ? setColour : clearColour;
        }
      };
      uint8_t kind;
      // The order of these tests decides the kind when several fit. The DCT branch at the end has
      // no condition, so each tile gets a kind.
      if (options.white && count == 1 && colours[0] == 0xFFFFFF) {
        kind = kMVSWhite;
        std::fill(buffer, buffer + 64, 0xFFFFFFFFu);
        // Copies need whole 8x8 tiles, and the previous tile must already be coded, so the first
        // tile of a packet cannot use this. Copying from m_expected carries over the source's
        // decoded pixels.
        draw.put(buffer, tx, ty, tw, th);
      } else if (options.repeats && whole && prevTileX >= 0 && sourceMatches(tx, ty, 8, 8, prevTileX, prevTileY)) {
        kind = kMVSRepeatPrevious;
        draw.copy(prevTileX, prevTileY, tx, ty);
        st.reference = index - 1;
        st.sourceX = static_cast<int16_t>(prevTileX);
        st.sourceY = static_cast<int16_t>(prevTileY);
        target.copied = true;
      } else if (options.repeats && whole && sourceMatches(tx, ty, 8, 8, tx, ty - 8)) {
        kind = kMVSRepeatAbove;
        draw.copy(tx, ty - 8, tx, ty);
        st.reference = index - m.tilesPerRow;
        st.sourceX = static_cast<int16_t>(tx);
        st.sourceY = static_cast<int16_t>(ty - 8);
        target.copied = true;
      } else if (options.masks && count <= 2 && (colours[0] == 0 || colours[0] == 0xFFFFFF) &&
                 (count == 1 || colours[1] == 0 || colours[1] == 0xFFFFFF)) {
        kind = kMVSMask;
        putMask(0xFFFFFF, 0xFFFFFFFFu, 0xFF000000u, buffer);
        draw.put(buffer, tx, ty, tw, th);
      } else if (options.colourMasks && count <= 2) {
        kind = kMVSColourMask;
        if (count == 1) {
          uint32_t code;
          const uint32_t c = nearest(colours[0], &code);
          if (c == colour3) {
            data.put(2, 1);
          } else {
            data.put(2, 0);
            putColour(code);
            colour3 = c;
          }
          std::fill(buffer, buffer + 64, colour3);
        } else {
          // The commoner colour takes the set bits, so that whole rows of it
          // need no row byte.
          const uint32_t setRGB = firstCount * 2 >= static_cast<uint32_t>(tw * th) ? colours[0] : colours[1];
          const uint32_t clearRGB = setRGB == colours[0] ? colours[1] : colours[0];
          uint32_t code1, code2;
          const uint32_t c1 = nearest(setRGB, &code1), c2 = nearest(clearRGB, &code2);
          if (c1 == colour1 && c2 == colour2) {
            data.put(2, 3);
          } else {
            data.put(2, 2);
            putColour(code1);
            putColour(code2);
            colour1 = c1;
            colour2 = c2;
          }
          putMask(setRGB, colour1, colour2, buffer);
        }
        draw.put(buffer, tx, ty, tw, th);
      } else {
        // The exact block: the full update carries a coarse form of it and a
        // partial update the rest.
        uint32_t pixels[64];
        // Cut-off tiles repeat their last column and row, which gives the transform a full block;
        // draw.put later drops the padding.
        for (int32_t i = 0; i < 8; ++i)
          for (int32_t j = 0; j < 8; ++j)
            pixels[8 * i + j] = picture.at(tx + std::min(j, tw - 1), ty + std::min(i, th - 1));
        int16_t exact[3][64];
        tileQuantiseBlock(pixels, m.luma, m.chroma, exact);
        // Clamping to 127 on both sides lets coefficients be stored as int8 and bounds the DC
        // differences: luminance differs by 254 at most, inside the 295 of putExpandDC.
        for (auto& block : exact)
          for (int16_t& c : block) c = static_cast<int16_t>(std::clamp<int>(c, -127, 127));
        std::memcpy(target.block, exact, sizeof exact);

        // A refined block the cache already holds.
        int32_t cached = -1;
        if (options.cacheReferences) {
          const MVSEntryBytes e = entryOf(exact);
          // Only positions the cache keeps may be non-zero for the entry to be the block.
          bool representable = true;
          for (int i = 15; i < 64; ++i) representable = representable && exact[2][kTileZigzag[i]] == 0;
          for (int i = 20; i < 64; ++i) representable = representable && exact[1][kTileZigzag[i]] == 0;
          auto it = m.cacheSlots.find(entryKey(e.luma, e.cr, e.cb));
          if (representable && it != m.cacheSlots.end() && it->second <= m_cacheCount) cached = it->second;
        }
        if (cached >= 0) {
          // A block straight after the last one referred to is named by its kind alone; any other
          // needs its 16-bit index in the data stream.
          kind = cached == m_lastCacheIndex + 1 ? kMVSNextCachedBlock : kMVSCachedBlock;
          if (kind == kMVSCachedBlock) data.put(16, static_cast<uint32_t>(cached));
          int16_t block[3][64];
          blockOf(m.cache[static_cast<size_t>(cached)], block);
          tileDecodeBlock(m.luma, m.chroma, block, buffer);
          m_lastCacheIndex = cached;
          draw.put(buffer, tx, ty, tw, th);
        } else {
          kind = kMVSDCT;
          const bool useB = options.selector == MVSFullOptions::Selector::kB ||
                            (options.selector == MVSFullOptions::Selector::kAlternate && dctCount % 2 == 1);
          ++dctCount;
          const uint8_t q = useB ? options.thresholdB : options.thresholdA;
          int16_t block[3][64] = {};
          // Luminance DC goes out exactly, since partial updates send nothing for it. Chrominance
          // sends DC only, rounded to even, which leaves one bit for the refinement.
          block[0][0] = exact[0][0];
          for (int k = 1; k < 64; ++k) block[0][kTileZigzag[k]] = coarse(exact[0][kTileZigzag[k]], stepFor(k, q));
          block[1][0] = coarse(exact[1][0], 2);
          block[2][0] = coarse(exact[2][0], 2);
          // The threshold must match too, because the decoder's state for this tile becomes a copy
          // of the previous DCT tile's.
          if (options.dctRepeats && havePrevDCT && prevQ == q && std::memcmp(block, prevCoarse, sizeof block) == 0) {
            data.putBit(true);
            st = prevDCTState;
            ++p.dctRepeats;
          } else {
            data.putBit(false);
            const bool sameChroma = block[1][0] == prevCb && block[2][0] == prevCr;
            data.put(2, (sameChroma ? 2u : 0u) | (useB ? 1u : 0u));
            bool fits = true;
            if (!sameChroma) {
              // Differences are predictor minus value. Both operands are even, so halving loses
              // nothing.
              fits = putExpandDC(data, prevCb / 2 - block[1][0] / 2) && fits;
              fits = putExpandDC(data, prevCr / 2 - block[2][0] / 2) && fits;
            }
            fits = putExpandDC(data, prevY - block[0][0]) && fits;
            if (!fits) return fail("a DC difference beyond what ExpandDC says");
            int32_t last = 0;
            for (int k = 1; k < 64; ++k)
              if (block[0][kTileZigzag[k]] != 0) last = k;
            // If the last non-zero value sits at position 63, the loop runs out and no end of
            // block code is written.
            for (int32_t k = 1; k < 64;) {
              if (k > last) {
                data.put(4, 2);  // 0, t = 1, then 0: end of block
                break;
              }
              const int32_t step = stepFor(k, q);
              const int32_t v = block[0][kTileZigzag[k]];
              const int32_t mag = std::abs(v) / step;
              const uint32_t neg = v < 0 ? 1 : 0;
              if (mag == 0) {
                int32_t run = 0;
                while (block[0][kTileZigzag[k + run]] == 0) ++run;  // ends before last
                if (run >= 3) {
                  data.put(4, 3);  // 0, t = 1, then 1: a zero run
                  if (run <= 5) {
                    // Runs of 3 to 5 fit in two bits. Longer ones write 3 and then groups of three
                    // bits, where 7 means another group follows: a run of 20 has 14 left over and
                    // is sent as 7, 7, 0.
                    data.put(2, static_cast<uint32_t>(run - 3));
                  } else {
                    data.put(2, 3);
                    int32_t extra = run - 6;
                    for (; extra >= 7; extra -= 7) data.put(3, 7);
                    data.put(3, static_cast<uint32_t>(extra));
                  }
                  k += run;
                } else {
                  data.put(3, 0);
                  ++k;
                }
                continue;
              }
              if (mag == 1) {
                // Prefixes so far are 000 for a single zero, 001 for a run or the end, and 01 plus
                // sign for magnitude 1; larger magnitudes start with a 1 bit.
                data.put(3, 2 | neg);
              } else if (k <= 5) {
                data.putBit(true);
                if (mag <= 17) {
                  // The first five positions use wider groups, as in 2 to 5, 6 to 9, up to 17,
                  // then eights from 18. Magnitude 20 gives n = 5 and base 18, so the field holds
                  // 2 and the sign.
                  const int32_t n = (mag + 2) / 4;
                  putLevel(data, n, 3, 4 * n - 2, mag, neg);
                } else {
                  const int32_t n = (mag + 22) / 8;
                  putLevel(data, n, 4, 8 * n - 22, mag, neg);
                }
              } else {
                data.putBit(true);
                if (mag <= 3) {
                  putLevel(data, 1, 2, 2, mag, neg);
                } else if (mag <= 7) {
                  putLevel(data, 2, 3, 4, mag, neg);
                } else {
                  // Continues from the two groups above: magnitude 8 gives n = 3 with base 8, and
                  // each further n covers eight more.
                  const int32_t n = (mag + 16) / 8;
                  putLevel(data, n, 4, 8 * n - 16, mag, neg);
                }
              }
              ++k;
            }
            st.threshold = q;
            for (int i = 0; i < 64; ++i) st.lumaBytes[i] = static_cast<int8_t>(block[0][kTileZigzag[i]]);
            st.cbCount = 1;
            st.cbDC = static_cast<int8_t>(block[1][0]);
            st.crCount = 1;
            st.crDC = static_cast<int8_t>(block[2][0]);
          }
          // Repeats pass through here too; their block equals the previous one, so the predictors
          // keep their values.
          prevY = block[0][0];
          prevCb = block[1][0];
          prevCr = block[2][0];
          havePrevDCT = true;
          prevDCTState = st;
          std::memcpy(prevCoarse, block, sizeof block);
          prevQ = q;
          target.dct = true;
          tileDecodeBlock(m.luma, m.chroma, block, buffer);
          draw.put(buffer, tx, ty, tw, th);
        }
      }
      kinds.push_back(kind);
      ++p.tilesOfKind[kind];
      for (int32_t i = 0; i < th; ++i)
        for (int32_t j = 0; j < tw; ++j) {
          const size_t at = static_cast<size_t>(ty + i) * m.width + (tx + j);
          // Updated tile by tile, so later tiles of this same packet can already repeat this one.
          m.source.pixels[at] = picture.at(tx + j, ty + i);
          m.known[at] = 1;
        }
      prevTileX = tx;
      prevTileY = ty;
    }

  for (size_t i = 0; i < kinds.size();) {
    size_t n = 1;
    while (i + n < kinds.size() && kinds[i + n] == kinds[i]) ++n;
    // The cap is the longest run the three length bytes can say, keeping v >> 14 at 255 or less.
    // What remains of a longer run starts a new entry.
    const uint32_t extra = static_cast<uint32_t>(std::min<size_t>(n - 1, 16 + 127 + 127 * 128 + 255 * 16384));
    control.put(3, kinds[i]);
    control.putBit(extra > 0);
    if (extra > 0 && extra < 16) {
      // Extras 1 to 15 are stored as 0 to 14, which leaves 15 as the mark for length bytes. An
      // extra of 199 gives v = 183, sent as 0xB7 and then 0x01, low seven bits first.
      control.put(4, extra - 1);
    } else if (extra >= 16) {
      control.put(4, 15);
      const uint32_t v = extra - 16;
      if (v < 128) {
        control.putByte(static_cast<uint8_t>(v));
      } else if (v < 16384) {
        control.putByte(static_cast<uint8_t>(0x80 | (v & 0x7F)));
        control.putByte(static_cast<uint8_t>(v >> 7));
      } else {
        control.putByte(static_cast<uint8_t>(0x80 | (v & 0x7F)));
        control.putByte(static_cast<uint8_t>(0x80 | ((v >> 7) & 0x7F)));
        control.putByte(static_cast<uint8_t>(v >> 14));
      }
    }
    i += extra + 1;
  }
  control.padToByte();
  data.putByte(0x6D);
  data.padToByte();
  const std::vector<uint8_t> controlBytes = control.bytes(), dataBytes = data.bytes();
  // Byte position of the data stream within the packet: six header bytes, then the control stream.
  // It is stored below with the most significant byte first.
  const size_t offset = 6 + controlBytes.size();
  if (offset > 0xFFFFFF) return fail("control stream too long for a 24-bit offset");
  p.bytes = {0, options.thresholdA, options.thresholdB, static_cast<uint8_t>(offset >> 16),
             static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  p.bytes.insert(p.bytes.end(), controlBytes.begin(), controlBytes.end());
  p.bytes.insert(p.bytes.end(), dataBytes.begin(), dataBytes.end());
  p.ok = true;
  return p;
}

MVSTestPacket MVSTestEncoder::partialUpdate(const MVSRect& rect, const MVSPartialOptions& options) {
  Model& m = *m_model;
  MVSTestPacket p;
  auto fail = [](const char* why) { return failedPacket(why); };
  if (!m.contains(rect)) return fail("rectangle outside the framebuffer");
  if (options.positions < 1 || options.positions > 64 || options.crACCount > 63 || options.cbACCount > 63)
    return fail("counts out of range");

  Draw draw{m_expected};
  TileBitWriter w;
  w.putByte(1);
  w.putByte(options.crACCount);
  w.putByte(options.cbACCount);
  const int32_t n = options.positions;

  auto putChromaAC = [&](const int16_t block[64], int32_t count) {
    // Run and size coding as in JPEG, using the luminance AC table for both chrominance
    // components. With a count of 0 not even an end of block code is written.
    if (count == 0) return;
    int32_t last = 0;
    for (int32_t k = 1; k <= count; ++k)
      if (block[kTileZigzag[k]] != 0) last = k;
    int32_t zeros = 0;
    for (int32_t k = 1; k <= count; ++k) {
      if (k > last) {
        // Reached at once when all counted values are zero, and not at all when the last counted
        // one is non-zero.
        m.lumaAC.put(w, 0x00);
        return;
      }
      const int32_t v = block[kTileZigzag[k]];
      if (v == 0) {
        ++zeros;
        continue;
      }
      // A code can hold up to 15 zeros, so each 16 go out as 0xF0: 18 zeros before a value are one
      // 0xF0 and a run of 2.
      for (; zeros >= 16; zeros -= 16) m.lumaAC.put(w, 0xF0);
      const int32_t size = tileMagnitudeCategory(v);
      m.lumaAC.put(w, static_cast<uint8_t>((zeros << 4) | size));
      w.put(size, tileMagnitudeBits(v, size));
      zeros = 0;
    }
  };
  // One refinement by the rows of the refinement table; false when the
  // target cannot be said from the stored value.
  auto putRefinement = [&](int32_t c, int32_t t, bool oneBit, int32_t bits) {
    // A stored zero carries no sign, so the sign has to be sent along with the new value.
    if (c == 0) {
      if (!oneBit) return putExpandDC(w, t);
      if (std::abs(t) > 1) return false;
      w.putBit(t != 0);
      if (t != 0) w.putBit(t < 0);
      return true;
    }
    // Otherwise only the growth in magnitude is sent. From -24 to -29 this writes 5 in three bits;
    // a changed sign or a smaller magnitude cannot be said.
    const int32_t u = std::abs(t) - std::abs(c);
    if ((t < 0) != (c < 0) || u < 0 || u >= (1 << bits)) return false;
    w.put(bits, static_cast<uint32_t>(u));
    return true;
  };

  for (int32_t oy = 0; oy < rect.height; oy += 8)
    for (int32_t ox = 0; ox < rect.width; ox += 8) {
      const int32_t tx = rect.x + ox, ty = rect.y + oy;
      const int32_t tw = std::min(8, rect.width - ox), th = std::min(8, rect.height - oy);
      const int32_t index = m.stateIndex(tx, ty);
      // State and target are only read here, so a second partial update refines the same coarse
      // values again, perhaps with more positions.
      const State& st = m.states[static_cast<size_t>(index)];
      const Target& target = m.targets[static_cast<size_t>(index)];
      uint32_t buffer[64];
      uint8_t kind = kMVSUnchanged;
      if (target.dct && st.crCount == 1 && st.cbCount == 1 && st.threshold >= 1) {
        // The block a refinement gives: exact where it reaches.
        int16_t block[3][64] = {};
        block[0][0] = st.lumaBytes[0];
        // Positions from n on stay zero in the drawn block, even where the full update had sent a
        // coarse value.
        for (int32_t k = 1; k < n; ++k) block[0][kTileZigzag[k]] = target.block[0][kTileZigzag[k]];
        block[2][0] = target.block[2][0];
        block[1][0] = target.block[1][0];
        for (int32_t k = 1; k <= options.crACCount; ++k) block[2][kTileZigzag[k]] = target.block[2][kTileZigzag[k]];
        for (int32_t k = 1; k <= options.cbACCount; ++k) block[1][kTileZigzag[k]] = target.block[1][kTileZigzag[k]];
        const MVSEntryBytes e = entryOf(block);
        const std::string key = entryKey(e.luma, e.cr, e.cb);
        auto it = m.cacheSlots.find(key);
        // Counts of 14 and 19 are the most the cache keeps besides DC. Beyond them the entry could
        // lack coefficients that this refinement would draw.
        const bool cacheHolds = options.crACCount <= 14 && options.cbACCount <= 19 && it != m.cacheSlots.end() &&
                                it->second <= m_cacheCount;
        if (options.cacheReferences && cacheHolds) {
          kind = kMVSPartialCached;
          w.put(2, kind);
          if (it->second == m_lastCacheIndex + 1) {
            w.putBit(true);
          } else {
            w.putBit(false);
            w.put(16, static_cast<uint32_t>(it->second));
          }
          m_lastCacheIndex = it->second;
        } else {
          kind = kMVSRefine;
          w.put(2, kind);
          w.put(6, static_cast<uint32_t>(n - 1));
          const int32_t a = st.threshold;
          bool fits = true;
          for (int32_t k = 1; k < n && fits; ++k) {
            const bool fine = k < a;
            const int32_t c = st.lumaBytes[k], t = block[0][kTileZigzag[k]];
            // The widths mirror stepFor: steps 8 and 2 below the threshold, 16 and 8 from it on,
            // with 15 dividing the two cases.
            if (fine)
              fits = a < 15 ? putRefinement(c, t, false, 3) : putRefinement(c, t, true, 1);
            else
              fits = putRefinement(c, t, false, a < 15 ? 4 : 3);
          }
          // The component order in the stream is luminance, Cr, then Cb, each chrominance DC
          // directly before its AC values.
          fits = fits && putRefinement(st.crDC, block[2][0], true, 1);
          if (fits) putChromaAC(block[2], options.crACCount);
          fits = fits && putRefinement(st.cbDC, block[1][0], true, 1);
          if (fits) putChromaAC(block[1], options.cbACCount);
          if (!fits) return fail("a refinement the stored coarse values cannot reach");
          m_cacheCount += 1;
          // Every refinement takes a slot, even for a block already cached, and the index wraps
          // from the last slot to 1. m_lastCacheIndex moves only when an entry is referred to.
          m.cacheWriteIndex = m.cacheWriteIndex >= kCacheSize - 1 ? 1 : m.cacheWriteIndex + 1;
          CacheEntry& slot = m.cache[static_cast<size_t>(m.cacheWriteIndex)];
          const std::string old = entryKey(slot.luma, slot.cr, slot.cb);
          auto oldIt = m.cacheSlots.find(old);
          // The overwritten entry may have been stored again in a newer slot. Its key is dropped
          // only while it still points here, and this has to happen before the slot changes.
          if (oldIt != m.cacheSlots.end() && oldIt->second == m.cacheWriteIndex) m.cacheSlots.erase(oldIt);
          slot = e;
          m.cacheSlots[key] = m.cacheWriteIndex;
        }
        // A cached entry and the refinement it came from draw alike only
        // when the chrominance stays within the positions the cache keeps.
        if (kind == kMVSPartialCached) {
          int16_t cachedBlock[3][64];
          blockOf(e, cachedBlock);
          tileDecodeBlock(m.luma, m.chroma, cachedBlock, buffer);
        } else {
          tileDecodeBlock(m.luma, m.chroma, block, buffer);
        }
        draw.put(buffer, tx, ty, tw, th);
      } else if (options.replayCopies && target.copied && st.reference >= 0 &&
                 static_cast<size_t>(st.reference) < m.states.size() &&
                 m.states[static_cast<size_t>(st.reference)].serial == st.serial) {
        kind = kMVSReplayCopy;
        w.put(2, kind);
        draw.copy(st.sourceX, st.sourceY, tx, ty);
      } else {
        // Unchanged tiles still take their two bits, because the packet holds one kind for each
        // tile of the rectangle in order.
        w.put(2, kind);
      }
      ++p.tilesOfKind[kind];
    }
  w.putByte(0x6D);
  w.putByte(0x76);
  w.putByte(0x73);
  // Padding comes after the three closing bytes, which follow the last tile's bits directly and
  // need not be byte aligned.
  w.padToByte();
  p.bytes = w.bytes();
  p.ok = true;
  return p;
}

MVSTestFrame makeMVSFullHDAllDCTFrame(uint32_t seed) {
  MVSTestEncoder encoder(1920, 1080);
  MVSFullOptions options;
  // With every other kind switched off, all 240 x 135 = 32400 tiles take the DCT branch, and
  // without DCT repeats each one is coded in full.
  options.white = options.repeats = options.masks = options.colourMasks = false;
  options.cacheReferences = options.dctRepeats = false;
  const MVSTestPacket packet = encoder.fullUpdate(makePhotoLikePicture(1920, 1080, seed), {0, 0, 1920, 1080}, options);
  return {packet.bytes, encoder.expected()};
}
