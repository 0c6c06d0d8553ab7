// What the ZVS and MVS test encoders share: the zigzag order, the example
// Huffman and quantisation tables of ITU-T T.81 Annex K, canonical Huffman
// code construction, a bit writer that knows its position, the bit-exact
// inverse DCT and colour conversion the decoders run (so that an encoder can
// predict their output exactly), and the forward transforms that invert them.
//
// Threading: functions on caller-owned data; the tables are immutable.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/services/ZBitStreamWriter.h"

// Zigzag position p (0 = DC) lives at block index kTileZigzag[p]; a block
// index is 8 × horizontal frequency + vertical frequency. Positions 64 to 79
// all map to 63.
extern const uint8_t kTileZigzag[80];

// T.81 Tables K.1 (luminance) and K.2 (chrominance), row by row as printed.
extern const uint8_t kTileBaseLumaQuant[64];
extern const uint8_t kTileBaseChromaQuant[64];

// A Huffman table in its wire form: counts[k] codes of length k (k = 1..16,
// counts[0] unused), then the symbols in code order.
struct TileHuffmanSpec {
  std::array<uint8_t, 17> counts{};
  std::vector<uint8_t> symbols;
};

enum TileHuffmanTableId { kTileLumaDC = 0, kTileLumaAC = 1, kTileChromaDC = 2, kTileChromaAC = 3 };
// T.81 Tables K.3 (luminance DC), K.5 (luminance AC), K.4 (chrominance DC)
// and K.6 (chrominance AC), by the ids above.
const TileHuffmanSpec& tileStandardHuffmanTable(TileHuffmanTableId id);

// Writes fields most significant bit first through ZBitStreamWriter and
// counts the bits, so that a packet can be padded to a byte boundary.
class TileBitWriter {
 public:
  TileBitWriter();
  void put(int32_t n, uint32_t value);
  void putBit(bool bit) { put(1, bit ? 1 : 0); }
  void putByte(uint8_t byte) { put(8, byte); }
  // Zero bits up to the next byte boundary.
  void padToByte();
  uint64_t bitCount() const { return m_bits; }
  // The completed bytes (call padToByte first to include the last one).
  std::vector<uint8_t> bytes() const;

 private:
  ZSmartPtr<ZBitStreamWriter> m_writer;
  uint64_t m_bits = 0;
};

// Canonical codes (T.81 Annex C) for the symbols of one table.
class TileHuffmanEncoder {
 public:
  explicit TileHuffmanEncoder(const TileHuffmanSpec& spec);
  bool has(uint8_t symbol) const { return m_length[symbol] != 0; }
  uint32_t code(uint8_t symbol) const { return m_code[symbol]; }
  int32_t length(uint8_t symbol) const { return m_length[symbol]; }
  // Writes the code of a symbol the table has.
  void put(TileBitWriter& out, uint8_t symbol) const;

 private:
  std::array<uint32_t, 256> m_code{};
  std::array<uint8_t, 256> m_length{};
};

// Bits needed for |v| (the JPEG "size" category), 0 for 0.
int32_t tileMagnitudeCategory(int32_t v);
// The size extra bits that carry v (T.81 F.1.2.1: negative values as v - 1).
uint32_t tileMagnitudeBits(int32_t v, int32_t size);
// T.81 EXTEND of size bits read as r.
int32_t tileExtend(uint32_t r, int32_t size);

// The decoders' kernels, bit for bit: the dequantising inverse DCT (64
// coefficients and table entries in, 64 samples at 64× pixel scale out) and
// the YCbCr conversion of three planes into ZColor pixels with alpha 255.
void tileInverseDCT(const uint16_t quant[64], const int16_t coefficients[64], int16_t samples[64]);
void tileColourConvert(const int16_t y[64], const int16_t cb[64], const int16_t cr[64], uint32_t pixels[64]);
// Both, for the three blocks of one tile.
void tileDecodeBlock(const uint16_t lumaQuant[64], const uint16_t chromaQuant[64],
                     const int16_t coefficients[3][64], uint32_t pixels[64]);

// The inverse of the kernels in real arithmetic: the samples an 8×8 block of
// pixels (ZColor, sample index 8 × row + column) should decode to, and the
// dequantised coefficients that give those samples.
void tileSamplesFromPixels(const uint32_t pixels[64], double planes[3][64]);
void tileForwardDCT(const double samples[64], double dequantised[64]);

// Quantises the forward transform of a tile's pixels: coefficients whose
// dequantised value fits 16 bits and whose size category the standard
// Huffman tables can carry (DC up to 11, AC up to 10 bits).
void tileQuantiseBlock(const uint32_t pixels[64], const uint16_t lumaQuant[64],
                       const uint16_t chromaQuant[64], int16_t coefficients[3][64]);
