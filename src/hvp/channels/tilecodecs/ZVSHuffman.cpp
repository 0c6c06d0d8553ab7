/*
 * Builds canonical Huffman tables from code counts and symbols, decodes DC and AC coefficients
 * with them, and scales the quantisation tables. buildTable prepares two ways to resolve a code: a
 * lookup on the next 8 bits, and per-length limits for codes of 9 to 16 bits; decodeSymbol tries
 * them in that order. decodeDC and decodeAC fetch symbols through readSymbol, then read the extra
 * bits each symbol asks for and store the value in the block. The position in the stream lives in
 * the caller's reader, which may already have moved when a call fails.
 */
#include "hvp/channels/tilecodecs/ZVSHuffman.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZLog.h"

namespace {

const char kTag[] = "ZVS_Huffman";

// T.81 Annex K, Tables K.3 to K.6: counts per code length (byte 0 unused).
constexpr uint8_t kLumaDCCounts[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kChromaDCCounts[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// For DC the symbol is the number of extra bits that follow. Both DC tables share this list.
constexpr uint8_t kDCSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumaACCounts[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kChromaACCounts[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
// The high four bits of an AC symbol count the zeros before a coefficient and the low four bits
// give its size in extra bits. 0x00 ends the block and 0xf0 stands for sixteen zeros.
constexpr uint8_t kLumaACSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kChromaACSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// T.81 Tables K.1 and K.2, row by row.
constexpr uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The base is halved with the remainder dropped and the result doubled after clamping, so entries
// are always even and lie in 32..32768. Factor 10 with base 11 gives 10 * 5 = 50, hence 100;
// factor 0 gives the minimum, 32, not zero.
uint16_t quantEntry(uint8_t factor, uint8_t base) {
  uint32_t v = static_cast<uint32_t>(factor) * (base / 2u);
  v = std::clamp<uint32_t>(v, 16, 16384);
  return static_cast<uint16_t>(2 * v);
}

// The symbols of a block are read through a full 8-bit look-ahead: a code
// among the last seven bits of a packet is not read.
ZResult readSymbol(ZBitStreamReader& reader, const ZVSHuffmanTable& table, uint8_t* symbol) {
  if (ZVSHuffman::bitsAvailable(reader) < 8) {
    zLog(kTag, nullptr, 3, "slow check!");
    return kZResultInsufficientData;
  }
  return ZVSHuffman::decodeSymbol(reader, table, symbol);
}

}  // namespace

// Maps a position in coded order to an index in the block; position 1 is index 8, so the scan
// first steps down a column. The first 64 entries name each index once. The 16 extra entries all
// point to 63, so a run that passes the end of the block lands on its last coefficient and not
// outside it.
const uint8_t ZVSHuffman::kOrder[80] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12,
    5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36,
    43, 50, 57, 58, 51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54,
    61, 62, 55, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

const ZVSHuffman::RawTable ZVSHuffman::kStandardTables[4] = {
    {kLumaDCCounts, kDCSymbols, sizeof kDCSymbols},
    {kLumaACCounts, kLumaACSymbols, sizeof kLumaACSymbols},
    {kChromaDCCounts, kDCSymbols, sizeof kDCSymbols},
    {kChromaACCounts, kChromaACSymbols, sizeof kChromaACSymbols},
};

bool ZVSHuffman::buildTable(ZVSHuffmanTable& out, const uint8_t* counts,
                            const uint8_t* symbols, size_t symbolCount, bool isDC) {
  // Built aside: a refused table must leave the one in use whole, since the
  // decoder goes on with it.
  ZVSHuffmanTable table{};
  // Checked after each length, so the sum stays within 256, the number of values an 8-bit symbol
  // can take.
  int32_t total = 0;
  for (int k = 1; k <= 16; ++k) {
    total += counts[k];
    if (total > 256) {
      zLog(kTag, nullptr, 1, "bad huffman table 1!");
      return false;
    }
  }
  // A code may only name a symbol the table carries.
  if (static_cast<size_t>(total) > symbolCount) {
    zLog(kTag, nullptr, 1, "bad huffman table 1!");
    return false;
  }
  // Codes are assigned in increasing order: consecutive within a length, then doubled on moving to
  // the next. For the luminance DC counts, length 2 has the code 00 and length 3 starts at 010.
  uint32_t code = 0;
  int32_t index = 0;
  std::memset(table.lookLength, 0, sizeof table.lookLength);
  for (int k = 1; k <= 16; ++k) {
    const int32_t n = counts[k];
    if (n == 0) {
      // No code is at or below -1, so the search passes straight over a length that has no codes.
      table.maxCode[k] = -1;
      table.valueOffset[k] = 0;
    } else {
      // No code may be all ones: that prefix is kept free.
      if (static_cast<uint64_t>(code) + static_cast<uint64_t>(n) >= (1ull << k)) {
        zLog(kTag, nullptr, 1, "bad huffman table 2!");
        return false;
      }
      // Makes valueOffset[k] + code the index of the symbol. In the luminance DC table length 3
      // starts at code 2 and index 1, so the offset is -1 and code 5 finds symbol index 4.
      table.valueOffset[k] = index - static_cast<int32_t>(code);
      for (int32_t i = 0; i < n; ++i, ++code, ++index) {
        // A code of k bits claims every 8-bit value that begins with it: 010 fills entries 64 to
        // 95. An entry whose length is still 0 means that no code of 8 bits or fewer matches.
        if (k <= 8) {
          const uint32_t first = code << (8 - k);
          for (uint32_t v = 0; v < (1u << (8 - k)); ++v) {
            table.lookLength[first + v] = k;
            table.lookSymbol[first + v] = symbols[index];
          }
        }
      }
      table.maxCode[k] = static_cast<int32_t>(code) - 1;
    }
    code <<= 1;
  }
  // Larger than any 17-bit value, so a search by maxCode cannot run past this entry.
  table.maxCode[17] = 0xFFFFF;
  table.symbolCount = total;
  std::memcpy(table.symbols, symbols, static_cast<size_t>(total));
  // A DC symbol is used directly as a bit count by decodeDC, so values above 15 are refused.
  if (isDC) {
    for (int32_t i = 0; i < total; ++i)
      if (symbols[i] > 15) {
        zLog(kTag, nullptr, 1, "bad huffman table 3!");
        return false;
      }
  }
  out = table;
  return true;
}

// bitsLeft counts the unread bits of the current byte, with 8 meaning an untouched one. With size
// 10, byteIndex 7 and bitsLeft 3 the answer is 2 * 8 + 3 = 19.
int64_t ZVSHuffman::bitsAvailable(const ZBitStreamReader& reader) {
  if (reader.byteIndex >= reader.size) return 0;
  return static_cast<int64_t>(reader.size - reader.byteIndex - 1) * 8 + reader.bitsLeft;
}

// Reads one code and advances the reader past it. A bit pattern that matches no code is logged and
// still returns kZResultOK with symbol 0, which decodeAC takes as the end of the block and
// decodeDC as a zero value. Running out of bits, by contrast, returns a failure.
ZResult ZVSHuffman::decodeSymbol(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                                 uint8_t* symbol, const char* badCodeTag,
                                 const char* badCodeText, int32_t badCodeLevel) {
  // Away from the end, one 32-bit load holds at least 25 unread bits: every
  // code (up to 16 bits) is resolved from it.
  if (reader.size - reader.byteIndex >= 4) {
    uint32_t word;
    std::memcpy(&word, reader.bytes + reader.byteIndex, 4);
    // The swap puts the first stream byte on top on a little-endian host, and the shift drops the
    // bits of it already read. With bitsLeft 3 the shift is 5, leaving the next unread bit at the
    // top of the word.
    word = __builtin_bswap32(word) << (8 - reader.bitsLeft);
    const uint32_t look = word >> 24;
    int32_t length = table.lookLength[look];
    int32_t index = 0;
    if (length != 0) {
      *symbol = table.lookSymbol[look];
    } else {
      // Starts at 9 because a zero in the lookup has already ruled out the shorter codes. The loop
      // leaves length at 17 when nothing matches.
      for (length = 9; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(word >> (32 - length));
        if (code <= table.maxCode[length]) break;
      }
      if (length <= 16) index = table.valueOffset[length] + static_cast<int32_t>(word >> (32 - length));
      if (length > 16 || index < 0 || index >= table.symbolCount) {
        // As the bit-by-bit reading below: 17 bits when no length matched.
        zLog(badCodeTag, nullptr, badCodeLevel, "%s", badCodeText);
        *symbol = 0;
      } else {
        *symbol = table.symbols[index];
      }
    }
    // At most 7 bits already read plus 17 makes 24, so the index moves by no more than 3 and stays
    // inside the four bytes checked above.
    const int32_t used = (8 - reader.bitsLeft) + length;
    reader.byteIndex += used / 8;
    reader.bitsLeft = 8 - used % 8;
    return kZResultOK;
  }

  // Near the end fewer than 8 bits may remain; a short code may still lie
  // wholly inside them, so look at what there is, padded with zeros.
  const int64_t available = bitsAvailable(reader);
  if (available == 0) {
    zLog(kTag, nullptr, 3, "slow check!");
    return kZResultInsufficientData;
  }
  const int32_t peekBits = static_cast<int32_t>(std::min<int64_t>(available, 8));
  uint8_t look = 0;
  ZResult r = reader.peekBits8(peekBits, &look);
  if (r.failed()) return r;
  look = static_cast<uint8_t>(look << (8 - peekBits));
  const int32_t length = table.lookLength[look];
  if (length != 0) {
    // The match leaned on padding bits. With 01 left, the padded value 01000000 finds the
    // three-bit code 010 of the luminance DC table, but its last bit has not arrived.
    if (length > peekBits) {
      zLog(kTag, nullptr, 3, "slow check!");
      return kZResultInsufficientData;
    }
    r = reader.skipBits(length);
    if (r.failed()) return r;
    *symbol = table.lookSymbol[look];
    return kZResultOK;
  }

  // The same search as above, one bit at a time. It too has consumed 17 bits when no length
  // matches, so both paths leave the reader at the same place.
  uint32_t code = 0;
  r = reader.readBits32(9, &code);
  if (r.failed()) return r;
  int32_t bits = 9;
  while (bits <= 16 && static_cast<int32_t>(code) > table.maxCode[bits]) {
    uint8_t bit = 0;
    r = reader.readBits8(1, &bit);
    if (r.failed()) return r;
    code = (code << 1) | bit;
    ++bits;
  }
  const int32_t index = bits <= 16 ? table.valueOffset[bits] + static_cast<int32_t>(code) : -1;
  if (index < 0 || index >= table.symbolCount) {
    zLog(badCodeTag, nullptr, badCodeLevel, "%s", badCodeText);
    *symbol = 0;
    return kZResultOK;
  }
  *symbol = table.symbols[index];
  return kZResultOK;
}

// Stores the value as read, without adding any earlier DC value. block[0] is left untouched when a
// read fails.
ZResult ZVSHuffman::decodeDC(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                             int16_t* block) {
  uint8_t size = 0;
  ZResult r = readSymbol(reader, table, &size);
  if (r.failed()) return r;
  int32_t value = 0;
  if (size != 0) {
    uint32_t v = 0;
    r = reader.readBits32(size, &v);
    if (r.failed()) return r;
    value = extend(v, size);
  }
  block[0] = static_cast<int16_t>(value);
  return kZResultOK;
}

// Fills positions start up to but not including end, counted in kOrder. The loop finishes when the
// last position is filled, with no end-of-block symbol read in that case; an early one clears the
// remaining positions.
ZResult ZVSHuffman::decodeAC(ZBitStreamReader& reader, const ZVSHuffmanTable& table,
                             int16_t* block, int32_t start, int32_t end) {
  int32_t p = start;
  while (p < end) {
    uint8_t symbol = 0;
    int32_t pending = 0;
    ZResult r = readSymbol(reader, table, &symbol);
    while (r.succeeded() && symbol == 0xF0) {
      // The zeros are written only when a coefficient follows: before an end
      // of block they write nothing, however many there are. Held at 80, a
      // long string of them cannot overflow and still leaves the block.
      pending = std::min(pending + 16, 80);
      r = readSymbol(reader, table, &symbol);
    }
    if (r.failed()) return r;
    if (symbol == 0) {
      for (; p < end; ++p) block[kOrder[p]] = 0;
      return kZResultOK;
    }
    // Three 0xF0 symbols followed by 0x21 give 48 + 2 = 50 zeros and then a coefficient of one
    // extra bit.
    const int32_t run = pending + (symbol >> 4);
    const int32_t size = symbol & 15;
    // Must come before the writes, because kOrder has 80 entries. Without any 0xF0 the furthest
    // reach inside a 64-entry block is 63 + 15 = 78, which the padding absorbs.
    if (p + run >= 80) {
      zLog(kTag, nullptr, 3, "coefficient past the block at position %d.", p + run);
      return kZResultFail;
    }
    for (int32_t i = 0; i < run; ++i) block[kOrder[p++]] = 0;
    // A run with size 0 that is neither 0x00 nor 0xF0 has no meaning here. Its zeros are already
    // written by now, so the block is partly changed on this failure.
    if (size == 0) return bitsAvailable(reader) == 0 ? kZResultInsufficientData : kZResultFail;
    uint32_t v = 0;
    r = reader.readBits32(size, &v);
    if (r.failed()) return r;
    block[kOrder[p++]] = static_cast<int16_t>(extend(v, size));
  }
  return kZResultOK;
}

void ZVSHuffman::quantTables(uint8_t factor, uint16_t* luminance, uint16_t* chrominance) {
  for (int i = 0; i < 64; ++i) {
    luminance[i] = quantEntry(factor, kLumaQuant[i]);
    chrominance[i] = quantEntry(factor, kChromaQuant[i]);
  }
}
