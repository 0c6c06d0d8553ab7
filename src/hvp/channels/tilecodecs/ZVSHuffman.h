// The entropy layer of the ZVS tile codec, after baseline JPEG: canonical
// Huffman decoding tables built from counts and symbols (with the example
// tables of T.81 Annex K as the standard set), the reading of one symbol,
// absolute DC values and AC run/size symbols over a band of zigzag
// positions, and the two quantisation tables derived from a 6-bit factor.
// The MVS decoder shares the tables, the zigzag order and the table build.
//
// Threading: stateless functions over caller-owned tables and readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZResult.h"
#include "foundation/services/ZBitStreamReader.h"

struct ZVSHuffmanTable {
  int32_t maxCode[18];      // [1..16]; [17] is the end sentinel 0xFFFFF
  int32_t valueOffset[17];  // [1..16]
  int32_t symbolCount;
  uint8_t symbols[256];
  int32_t lookLength[256];  // code length 1..8 of an 8-bit look-ahead, or 0
  uint8_t lookSymbol[256];
};

struct ZVSHuffman {
  // A table as it travels: 17 count bytes (byte 0 ignored), then symbols.
  struct RawTable {
    const uint8_t* counts;
    const uint8_t* symbols;
    size_t symbolCount;
  };

  static constexpr int kCountBytes = 17;
  static constexpr int kReceivedSymbolBytes = 162;

  // Block index of each zigzag position; positions 64 to 79 all map to 63.
  static const uint8_t kOrder[80];

  // T.81 Tables K.3, K.5, K.4, K.6: luminance DC, luminance AC, chrominance
  // DC, chrominance AC.
  static const RawTable kStandardTables[4];

  // Builds a decoding table; false (with a line under "ZVS_Huffman") for
  // more codes than 256 or than the symbols given, a code of all ones, or a
  // DC symbol above 15; a refused table leaves `table` as it was.
  static bool buildTable(ZVSHuffmanTable& table, const uint8_t* counts, const uint8_t* symbols,
                         size_t symbolCount, bool isDC);

  // One symbol: kZResultOK, or kZResultInsufficientData when the stream
  // ends inside the code. A code that ends exactly at the end of the stream
  // is read. An undecodable code longer than 16 bits gives symbol 0.
  // badCodeTag, badCodeText and badCodeLevel give the line logged for an
  // undecodable code (each codec has its own).
  static ZResult decodeSymbol(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                              uint8_t* symbol, const char* badCodeTag = "ZVS_Huffman",
                              const char* badCodeText = "bad huff input!",
                              int32_t badCodeLevel = 1);
  // decodeDC and decodeAC read each symbol as decodeSymbol does, except that
  // they fail with kZResultInsufficientData when fewer than 8 bits remain
  // where it starts.
  // Writes block index 0 (no prediction from other blocks).
  static ZResult decodeDC(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                          int16_t* block);
  // Zigzag positions start to end - 1 (end <= 64); a run may carry the
  // last coefficient to positions 64 to 79, which land on index 63.
  // kZResultFail for a size of 0 other than end-of-block and sixteen zeros,
  // or a coefficient whose run would reach position 80 or beyond (sixteen
  // zeros before an end of block write nothing and never fail).
  static ZResult decodeAC(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                          int16_t* block, int32_t start, int32_t end);

  // Both tables of a factor: entry = 2 * clamp(factor * (base div 2), 16,
  // 16,384), indexed by block index.
  static void quantTables(uint8_t factor, uint16_t* luminance, uint16_t* chrominance);

  // T.81 F.2.2.1: v of size bits as a signed value.
  static int32_t extend(uint32_t v, int32_t size) {
    return v < (1u << (size - 1)) ? static_cast<int32_t>(v) - ((1 << size) - 1)
                                  : static_cast<int32_t>(v);
  }
  // Bits that remain to be read.
  static int64_t bitsAvailable(const ZBitStreamReader& reader);
};
