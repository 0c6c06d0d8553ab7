/*
 * Feeds hand-written bit strings through table building, symbol reading and block decoding, and
 * checks the values, the bits used and the result codes. Each string becomes a byte vector held by
 * a Reader, whose bit reader the decoder advances, so several symbols or blocks can be read in
 * order from one stream. Tables come from the standard set through standard(), or from small count
 * and symbol lists whose codes can be worked out by hand. Many outputs start at a marker value, so
 * that a missing write shows.
 */
#include "hvp/channels/tilecodecs/ZVSHuffman.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZLog.h"
#include "hvp/channels/tilecodecs/TileCodecTesting.h"

namespace {

using tiletest::Bits;

// Indexes into kStandardTables, so the order must stay that of the array. The AC tables have the
// odd indexes, which StandardTablesBuild relies on.
enum { kLumaDC, kLumaAC, kChromaDC, kChromaAC };

// Passing true for the two DC tables turns on the check that refuses DC symbols above 15.
// EXPECT_TRUE is used because the ASSERT forms need a function that returns void.
ZVSHuffmanTable standard(int which) {
  ZVSHuffmanTable table;
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[which];
  EXPECT_TRUE(ZVSHuffman::buildTable(table, raw.counts, raw.symbols, raw.symbolCount,
                                     which == kLumaDC || which == kChromaDC));
  return table;
}

struct Reader {
  // The reader is given a pointer into `data`, so a copied Reader would still read the bytes of
  // the one it came from. spare() returns a temporary directly, which is built in place without a
  // copy.
  explicit Reader(const Bits& bits) : data(bits.bytes()) { reader.init(data.data(), int32_t(data.size())); }
  // With a spare byte after the bits, as a packet has after a block.
  static Reader spare(const Bits& bits) { return Reader(Bits(bits).put(0, 8)); }
  // Declared before `reader` and kept beside it, because the bytes must live as long as the reader
  // is in use.
  std::vector<uint8_t> data;
  ZBitStreamReader reader;
};

TEST(ZVSHuffmanTest, StandardTablesBuild) {
  for (int which = 0; which < 4; ++which) {
    ZVSHuffmanTable table = standard(which);
    EXPECT_EQ(table.symbolCount, (which % 2) ? 162 : 12);
  }
}

TEST(ZVSHuffmanTest, LuminanceDCValues) {
  // The code gives the size and the bits after it the value, through extend(). In "011 00" the
  // code 011 means size 2 and the bits are 0; 0 is below 2, so the value is 0 - 3 = -3. In the
  // last case size 11 carries 1024, which is not below 1 << 10 and stays positive.
  struct Case {
    const char* bits;
    int16_t value;
  } cases[] = {{"00", 0}, {"010 1", 1}, {"010 0", -1}, {"011 00", -3}, {"1111110 111111111", 511}, {"111111110 10000000000", 1024}};
  const ZVSHuffmanTable table = standard(kLumaDC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Reader in(Bits().put(c.bits));
    // Only index 0 gets 99, the rest are zero. The marker makes the first case, whose value is 0,
    // prove that decodeDC writes the coefficient.
    int16_t block[64] = {99};
    ASSERT_EQ(ZVSHuffman::decodeDC(in.reader, table, block), kZResultOK);
    EXPECT_EQ(block[0], c.value);
  }
}

TEST(ZVSHuffmanTest, ShortCodesAtTheVeryEndDecodeAndTruncatedOnesFail) {
  const ZVSHuffmanTable table = standard(kLumaDC);
  // Four two-bit codes fill one byte: the last three start with fewer than
  // eight bits left and must still decode.
  Reader in(Bits().put("00 00 00 00"));
  uint8_t symbol = 0xFF;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultOK) << i;
    EXPECT_EQ(symbol, 0);
  }
  // The four codes used up the byte, so a fifth read has no bits at all and must report the end of
  // the stream, not symbol 0.
  EXPECT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultInsufficientData);

  // Eight ones are a prefix of the nine-bit code 111111110 and match no shorter code. In the
  // second case three codes of 00 leave 01, the start of the three-bit codes 010 and 011.
  struct Case {
    const char* name;
    const char* bits;
  } truncated[] = {
      {"nine-bit code in one byte", "1111 1111"},
      {"three-bit code after six bits", "00 00 00 01"},
  };
  for (const Case& c : truncated) {
    SCOPED_TRACE(c.name);
    Reader t(Bits().put(c.bits));
    // Starts as OK so that the loop runs at least once. Complete codes before the truncated one
    // are read and dropped, and the first failure ends the loop.
    ZResult r = kZResultOK;
    while (r.succeeded()) r = ZVSHuffman::decodeSymbol(t.reader, table, &symbol);
    EXPECT_EQ(r, kZResultInsufficientData);
  }
}

// Unlike decodeSymbol alone, a block's symbols need eight bits to look
// at, even when the code itself is shorter.
TEST(ZVSHuffmanTest, BlockSymbolsNeedAFullLookAhead) {
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[kLumaAC];
  const ZVSHuffmanTable dc = standard(kLumaDC), ac = standard(kLumaAC);
  // The bit counts are those left where the tested symbol starts. In the third case the code for
  // 0x01 takes two bits and its value one, so of 16 bits 13 remain at the end of block. Without
  // the nine zeros the data is a single byte and 5 remain, too few although the end-of-block code
  // itself has only four bits.
  struct Case {
    const char* name;
    Bits bits;
    int skip;  // bits read before the block
    bool isDC;
    ZResult expected;
  } cases[] = {
      {"DC code with eight bits left", Bits().put("00 000000"), 0, true, kZResultOK},
      {"DC code with seven bits left", Bits().put("1 00 00000"), 1, true,
       kZResultInsufficientData},
      {"end of block with thirteen bits left",
       Bits().code(raw, 0x01).put("1").code(raw, 0).put("0 00000000"), 0, false, kZResultOK},
      {"end of block with five bits left", Bits().code(raw, 0x01).put("1").code(raw, 0), 0,
       false, kZResultInsufficientData},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(c.bits);
    uint8_t skipped = 0;
    // Reading one bit first moves the DC code off the byte boundary and leaves seven bits, which
    // whole bytes alone could not give.
    if (c.skip) ASSERT_EQ(in.reader.readBits8(c.skip, &skipped), kZResultOK);
    int16_t block[64] = {};
    EXPECT_EQ(c.isDC ? ZVSHuffman::decodeDC(in.reader, dc, block)
                     : ZVSHuffman::decodeAC(in.reader, ac, block, 1, 10),
              c.expected);
  }
}

TEST(ZVSHuffmanTest, ACBands) {
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[kLumaAC];
  const ZVSHuffmanTable table = standard(kLumaAC);
  int16_t block[64];

  // An empty band reads nothing.
  Reader empty(Bits().put("1111 1111"));
  // Seven marks untouched coefficients. The block is filled again before each decode below, so
  // that what one band wrote cannot hide a fault in the next.
  std::fill_n(block, 64, int16_t(7));
  ASSERT_EQ(ZVSHuffman::decodeAC(empty.reader, table, block, 1, 1), kZResultOK);
  // The eight ones are no complete code, so an attempt to read a symbol would have failed. The
  // unmoved byte index shows that start == end returns before the reader is touched.
  EXPECT_EQ(empty.reader.byteIndex, 0);

  // End of block clears the rest of the band and nothing else.
  Reader eob(Bits().code(raw, 0x00));
  std::fill_n(block, 64, int16_t(7));
  ASSERT_EQ(ZVSHuffman::decodeAC(eob.reader, table, block, 1, 10), kZResultOK);
  for (int p = 0; p < 64; ++p)
    EXPECT_EQ(block[ZVSHuffman::kOrder[p]], (p >= 1 && p < 10) ? 0 : 7) << p;

  // Two sixteen-zero symbols and 0x12: 33 zeros, then a two-bit value.
  Reader runs(Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0x12).extra(-2).code(raw, 0));
  // From position 1 the two 0xF0 symbols reach 33, and the run of 1 in 0x12 puts the coefficient
  // at 34. The end of block then has to clear 35 to 63, which still hold 7.
  std::fill_n(block, 64, int16_t(7));
  ASSERT_EQ(ZVSHuffman::decodeAC(runs.reader, table, block, 1, 64), kZResultOK);
  for (int p = 1; p < 34; ++p) EXPECT_EQ(block[ZVSHuffman::kOrder[p]], 0) << p;
  EXPECT_EQ(block[ZVSHuffman::kOrder[34]], -2);
  for (int p = 35; p < 64; ++p) EXPECT_EQ(block[ZVSHuffman::kOrder[p]], 0) << p;
}

TEST(ZVSHuffmanTest, RunsThatLeaveTheBlockFail) {
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[kLumaAC];
  const ZVSHuffmanTable table = standard(kLumaAC);
  // The position is start, plus 16 for each 0xF0, plus the run. From 60, 0xF0 and 0x51 give 60 +
  // 16 + 5 = 81, and 0x41 gives 80, the first position that kOrder does not have. Six 0xF0 from 1
  // reach 97, and the run of 1 makes 98.
  struct Case {
    const char* name;
    Bits bits;
    int32_t start;
  } cases[] = {
      {"six sixteen-zero symbols", Bits()
                                       .code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0)
                                       .code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0)
                                       .code(raw, 0x11).put("1"), 1},
      {"coefficient at position 81", Bits().code(raw, 0xF0).code(raw, 0x51).put("1"), 60},
      {"coefficient at position 80", Bits().code(raw, 0xF0).code(raw, 0x41).put("1"), 60},
      {"two sixteen-zero symbols from position 63",
       Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0x11).put("1"), 63},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spare byte keeps the look-ahead rule from failing first with kZResultInsufficientData.
    // In the first case six 11-bit codes take 66 of 72 bits, so without it only 6 would remain for
    // the last symbol.
    Reader in = Reader::spare(c.bits);
    int16_t block[64] = {};
    EXPECT_EQ(ZVSHuffman::decodeAC(in.reader, table, block, c.start, 64), kZResultFail);
  }
}

// Zigzag positions 64 to 79 are the order's spare entries: a run that ends
// there puts its coefficient on index 63, as the run that ends at 63 does.
TEST(ZVSHuffmanTest, PositionsPastTheBlockLandOnItsLastIndex) {
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[kLumaAC];
  const ZVSHuffmanTable table = standard(kLumaAC);
  // `landing` puts the same coefficient exactly on position 63 and serves as the expected result.
  // From 60, a run of 15 ends at 75 and a run of 3 at 63, and both must leave the same block. For
  // the cases with only zeros and an end, `landing` is a plain end of block from the same start.
  struct Case {
    const char* name;
    Bits bits;
    Bits landing;  // the same block through position 63
    int32_t start;
  } cases[] = {
      {"run of 15 from position 60", Bits().code(raw, 0xF1).put("1"),
       Bits().code(raw, 0x31).put("1"), 60},
      {"coefficient at position 79", Bits().code(raw, 0xF0).code(raw, 0x31).put("1"),
       Bits().code(raw, 0x31).put("1"), 60},
      {"three sixteen-zero symbols and a run of 15 from 1",
       Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF1).put("0"),
       Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xE1).put("0"), 1},
      {"two sixteen-zero symbols from 47, then a coefficient at 79",
       Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0x01).put("1"),
       Bits().code(raw, 0xF0).code(raw, 0x01).put("1"), 47},
      {"four sixteen-zero symbols, then the end", Bits().code(raw, 0xF0).code(raw, 0xF0)
                                                      .code(raw, 0xF0).code(raw, 0xF0)
                                                      .code(raw, 0),
       Bits().code(raw, 0), 1},
      // Zeros that would pass position 79 are never written before an end.
      {"five sixteen-zero symbols, then the end", Bits().code(raw, 0xF0).code(raw, 0xF0)
                                                      .code(raw, 0xF0).code(raw, 0xF0)
                                                      .code(raw, 0xF0).code(raw, 0),
       Bits().code(raw, 0), 1},
      {"four sixteen-zero symbols from position 16, then the end",
       Bits().code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0).code(raw, 0xF0).code(raw, 0),
       Bits().code(raw, 0), 16},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t block[64], expected[64];
    // Each index gets its own value, so a coefficient outside the band that is cleared or moved
    // shows in the comparison.
    for (int i = 0; i < 64; ++i) block[i] = expected[i] = int16_t(100 + i);
    Reader in = Reader::spare(c.bits), landing = Reader::spare(c.landing);
    ASSERT_EQ(ZVSHuffman::decodeAC(landing.reader, table, expected, c.start, 64), kZResultOK);
    ASSERT_EQ(ZVSHuffman::decodeAC(in.reader, table, block, c.start, 64), kZResultOK);
    EXPECT_EQ(std::vector<int16_t>(block, block + 64), std::vector<int16_t>(expected, expected + 64));
  }
}

TEST(ZVSHuffmanTest, ZeroSizeSymbolFails) {
  uint8_t counts[17] = {0, 0, 1, 2};
  // "00" end of block, "010" run 0 size 2, "011" run 3 size 0
  const uint8_t symbols[] = {0x00, 0x02, 0x30};
  ZVSHuffmanTable table;
  ASSERT_TRUE(ZVSHuffman::buildTable(table, counts, symbols, 3, false));
  // With one code of length 2 and two of length 3, the codes are 00, 010 and 011. In the second
  // case 010 and its value 11 use five bits, so 011 starts with three left and the look-ahead
  // check fails before the bad symbol is read. In the first case the full eight bits are there.
  struct Case {
    const char* name;
    const char* bits;
    ZResult expected;
  } cases[] = {
      {"bits follow", "011 11111", kZResultFail},
      // The stream may simply have been cut short there.
      {"it ends the stream", "010 11 011", kZResultInsufficientData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(Bits().put(c.bits));
    int16_t block[64] = {};
    EXPECT_EQ(ZVSHuffman::decodeAC(in.reader, table, block, 1, 64), c.expected);
  }
}

// The longest codes and the all-ones prefix, both where a 32-bit load
// resolves the code and where the stream ends within it.
TEST(ZVSHuffmanTest, SixteenBitAndUndecodableCodes) {
  const ZVSHuffman::RawTable& raw = ZVSHuffman::kStandardTables[kLumaAC];
  const ZVSHuffmanTable table = standard(kLumaAC);
  struct Case {
    const char* name;
    Bits bits;
    uint8_t symbol;
    int32_t used;
    bool logged;
  } cases[] = {
      {"sixteen-bit code", Bits().code(raw, 0xFA), 0xFA, 16, false},
      {"seventeen ones", Bits().put("11111111 11111111 1"), 0, 17, true},
  };
  for (Case& c : cases) {
    for (bool atTheEnd : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (atTheEnd ? " at the end" : " with bytes after"));
      Bits bits = c.bits;
      // Four more bytes make sure that 32 bits can be loaded at the start of the code; without
      // them the stream holds only two or three bytes.
      if (!atTheEnd) bits.bytes({0, 0, 0, 0});
      Reader in(bits);
      ZLogCapture log;
      // A marker other than 0, since 0 is the symbol an undecodable code must deliver.
      uint8_t symbol = 0x55;
      ASSERT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultOK);
      EXPECT_EQ(symbol, c.symbol);
      // bitsLeft is the unread part of the current byte. After 17 bits the index is 2 and 7 bits
      // are left: 16 + 8 - 7 = 17. An undecodable code must use up its bits too, or the next read
      // would meet it again.
      EXPECT_EQ(in.reader.byteIndex * 8 + 8 - in.reader.bitsLeft, c.used);
      EXPECT_EQ(log.contains("bad huff input!"), c.logged);
    }
  }
}

TEST(ZVSHuffmanTest, InvalidTablesAreRefused) {
  // One message per check: 1 for the number of codes, 2 for code lengths that do not fit, 3 for
  // the DC symbol. Two codes of length 1 would be 0 and 1, and 1 is all ones; a third has no
  // one-bit value left.
  struct Case {
    const char* name;
    std::vector<uint8_t> counts;
    std::vector<uint8_t> symbols;
    bool isDC;
    const char* message;
  } cases[] = {
      // Lengths a prefix code could take: only the count stops it.
      {"257 codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 2},
       std::vector<uint8_t>(257, 1), false, "bad huffman table 1!"},
      {"more codes than symbols sent", {0, 0, 0, 0, 0, 0, 0, 0, 163},
       std::vector<uint8_t>(162, 1), false, "bad huffman table 1!"},
      {"two codes of length 1", {0, 2}, {1, 2}, false, "bad huffman table 2!"},
      {"three codes of length 1", {0, 3}, {1, 2, 3}, false, "bad huffman table 2!"},
      {"DC symbol 16", {0, 0, 2}, {3, 16}, true, "bad huffman table 3!"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // buildTable expects 17 count bytes, so the short lists are filled up with zeros, meaning no
    // codes of those lengths.
    c.counts.resize(17, 0);
    ZLogCapture log;
    ZVSHuffmanTable table;
    EXPECT_FALSE(ZVSHuffman::buildTable(table, c.counts.data(), c.symbols.data(),
                                        c.symbols.size(), c.isDC));
    EXPECT_TRUE(log.contains(c.message));
  }
  // Symbol 16 is fine in an AC table.
  uint8_t counts[17] = {0, 0, 2};
  const uint8_t symbols[] = {3, 16};
  ZVSHuffmanTable table;
  EXPECT_TRUE(ZVSHuffman::buildTable(table, counts, symbols, 2, false));
  // And 15 is the largest a DC table may name.
  const uint8_t dcSymbols[] = {3, 15};
  EXPECT_TRUE(ZVSHuffman::buildTable(table, counts, dcSymbols, 2, true));
}

// A table whose shortest codes have ten bits: no shorter prefix, the
// all-zero ones included, may match.
TEST(ZVSHuffmanTest, LengthsWithoutCodesMatchNothing) {
  // The codes are 0000000000 and 0000000001. Both are longer than the eight-bit look-ahead, so
  // they must be found by their length.
  uint8_t counts[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const uint8_t symbols[] = {0x42, 0x43};
  ZVSHuffmanTable table;
  ASSERT_TRUE(ZVSHuffman::buildTable(table, counts, symbols, 2, false));
  for (bool atTheEnd : {true, false}) {
    SCOPED_TRACE(atTheEnd ? "at the end" : "with bytes after");
    Bits bits = Bits().put("0000000000 0000000001");
    if (!atTheEnd) bits.bytes({0, 0, 0, 0});
    Reader in(bits);
    for (uint8_t expected : {0x42, 0x43}) {
      uint8_t symbol = 0x55;
      ASSERT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultOK);
      EXPECT_EQ(symbol, expected);
    }
    EXPECT_EQ(in.reader.byteIndex * 8 + 8 - in.reader.bitsLeft, 20);
  }
}

// 256 codes fill the table: 255 of eight bits and the last of nine.
TEST(ZVSHuffmanTest, FullTableOf256CodesBuilds) {
  // The eight-bit codes run from 00000000 to 11111110. The next one, lengthened by a bit, is
  // 111111110, which keeps clear of the all-ones code.
  uint8_t counts[17] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 1};
  std::vector<uint8_t> symbols(256);
  // Symbols run backwards, so the last code, number 255, gives 0 and the one before it gives 1. A
  // decoder that returned the code's number instead of its symbol would fail here.
  for (int i = 0; i < 256; ++i) symbols[size_t(i)] = uint8_t(255 - i);
  ZVSHuffmanTable table;
  ASSERT_TRUE(ZVSHuffman::buildTable(table, counts, symbols.data(), symbols.size(), false));
  EXPECT_EQ(table.symbolCount, 256);
  Reader in(Bits().put("111111110 11111110"));
  uint8_t symbol = 0x55;
  ASSERT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultOK);
  EXPECT_EQ(symbol, 0);
  ASSERT_EQ(ZVSHuffman::decodeSymbol(in.reader, table, &symbol), kZResultOK);
  EXPECT_EQ(symbol, 1);
}

// Tables arrive from the peer and stay in use for the packets after: one it
// refused must leave the table it was to replace as it was, or a DC size
// above 15 reaches the decoder.
TEST(ZVSHuffmanTest, RefusedTableLeavesThePreviousOne) {
  // The first list has the same code lengths as the good table, so only its symbols can cause the
  // refusal. The second asks for seven three-bit codes after 00, but only 010 to 111 remain, which
  // is six.
  struct Case {
    const char* name;
    std::vector<uint8_t> counts;
    std::vector<uint8_t> symbols;
  } cases[] = {
      {"DC symbols 32 and 31", {0, 0, 1, 1}, {32, 31}},
      {"DC symbol 32, then too many codes of 3 bits", {0, 0, 1, 7}, {32, 31, 1, 1, 1, 1, 1, 1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.counts.resize(17, 0);
    uint8_t counts[17] = {0, 0, 1, 1};
    const uint8_t symbols[] = {0, 1};  // "00" size 0, "010" size 1
    ZVSHuffmanTable table;
    ASSERT_TRUE(ZVSHuffman::buildTable(table, counts, symbols, 2, true));
    ZLogCapture log;
    EXPECT_FALSE(ZVSHuffman::buildTable(table, c.counts.data(), c.symbols.data(),
                                        c.symbols.size(), true));
    // Enough zero bits after each code for the largest size the refused
    // table named.
    Reader in(Bits().put("00 010 1 00000000 00000000 00000000 00000000 00000000"));
    int16_t block[64] = {99};
    ASSERT_EQ(ZVSHuffman::decodeDC(in.reader, table, block), kZResultOK);
    EXPECT_EQ(block[0], 0);
    ASSERT_EQ(ZVSHuffman::decodeDC(in.reader, table, block), kZResultOK);
    EXPECT_EQ(block[0], 1);
  }
}

// Factor 0 brings each product to 0, which is raised to 16 and doubled to 32. At 63 the largest
// entry is 2 * 63 * 60 = 7560, far below the upper bound, so that bound is not reached here.
TEST(ZVSHuffmanTest, QuantisationTables) {
  uint16_t luma[64], chroma[64];
  ZVSHuffman::quantTables(0, luma, chroma);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(luma[i], 32);
    EXPECT_EQ(chroma[i], 32);
  }
  ZVSHuffman::quantTables(63, luma, chroma);
  EXPECT_EQ(*std::max_element(luma, luma + 64), 7560);
  EXPECT_EQ(luma[0], 2 * 63 * 8);
  EXPECT_EQ(chroma[63], 2 * 63 * 49);
  ZVSHuffman::quantTables(1, luma, chroma);
  EXPECT_EQ(luma[0], 32);  // 1 * 8 is raised to 16
}

}  // namespace
