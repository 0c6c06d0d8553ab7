/*
 * Checks the bit reader against hand-worked bytes, a bit-by-bit model and the output of
 * ZBitStreamWriter. The small tests fix the bit order, the result codes and the position after
 * success or failure, which they read straight from byteIndex and bitsLeft. The two random tests
 * use fixed seeds, so a failure repeats on the next run. Buffers are locals that outlive the
 * reader, which keeps just a pointer to them.
 */
#include "foundation/services/ZBitStreamReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/services/ZBitStreamWriter.h"

namespace {

TEST(ZBitStreamReaderTest, ReadsMostSignificantBitFirstAcrossBytes) {
  const uint8_t bytes[] = {0xB5, 0x0F};
  ZBitStreamReader r;
  r.init(bytes, 2);
  uint8_t a = 0;
  uint16_t b = 0;
  uint8_t c = 0;
  // The bytes are 10110101 00001111. Three bits give 101 = 5, the next nine give 10101 0000 = 256
  // + 64 + 16 = 336, and the last four give 1111 = 15.
  ASSERT_EQ(r.readBits8(3, &a), kZResultOK);
  ASSERT_EQ(r.readBits16(9, &b), kZResultOK);
  ASSERT_EQ(r.readBits8(4, &c), kZResultOK);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 336);
  EXPECT_EQ(c, 15);
  EXPECT_EQ(r.byteIndex, 2);
  EXPECT_EQ(r.bitsLeft, 8);
  // The marker value shows that a read at the end stores nothing.
  uint8_t d = 0xAA;
  EXPECT_EQ(r.readBits8(1, &d), kZResultInsufficientData);
  EXPECT_EQ(d, 0xAA);
}

TEST(ZBitStreamReaderTest, BoundsAndBadCounts) {
  const uint8_t one[] = {0xE0};
  ZBitStreamReader r;
  r.init(one, 1);
  uint8_t v8 = 0;
  EXPECT_EQ(r.readBits8(3, &v8), kZResultOK);
  EXPECT_EQ(v8, 7);
  // Five bits are left, so eight are too many. The failure consumes nothing, which lets the 5-bit
  // read further down still find the five zeros of 0xE0.
  EXPECT_EQ(r.readBits8(8, &v8), kZResultInsufficientData);
  EXPECT_EQ(r.readBits8(0, &v8), kZResultFail);
  EXPECT_EQ(r.readBits8(9, &v8), kZResultFail);
  // A peek checks its count as a read does; no bytes is a read that succeeds.
  EXPECT_EQ(r.peekBits8(0, &v8), kZResultFail);
  EXPECT_EQ(r.peekBits8(9, &v8), kZResultFail);
  // The reader stands inside a byte here, so this takes the loop path, which has no rounds for a
  // count of 0.
  EXPECT_EQ(r.readBytes(&v8, 0), kZResultOK);
  EXPECT_EQ(r.readBytes(&v8, -1), kZResultFail);
  uint64_t v64 = 0;
  EXPECT_EQ(r.readBits64(-3, &v64), kZResultFail);
  EXPECT_EQ(r.readBits64(5, &v64), kZResultOK);
  EXPECT_EQ(v64, 0u);

  ZBitStreamReader empty;
  empty.init(nullptr, 0);
  EXPECT_EQ(empty.readBits8(1, &v8), kZResultInsufficientData);
  EXPECT_EQ(empty.readAlignedByte(&v8), kZResultInsufficientData);
  ZBitStreamReader negative;
  // A negative length becomes size 0, so bytesLeft gives 0 and not -5.
  negative.init(one, -5);
  EXPECT_EQ(negative.bytesLeft(), 0);
  EXPECT_EQ(negative.readBits8(1, &v8), kZResultInsufficientData);
}

TEST(ZBitStreamReaderTest, PeekDoesNotMove) {
  const uint8_t bytes[] = {0x9C};
  ZBitStreamReader r;
  r.init(bytes, 1);
  uint8_t a = 0, b = 0;
  // 0x9C is 1001 1100, so the top four bits are 9, and a second peek must see the same four.
  ASSERT_EQ(r.peekBits8(4, &a), kZResultOK);
  ASSERT_EQ(r.peekBits8(4, &b), kZResultOK);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(r.bitsLeft, 8);
}

TEST(ZBitStreamReaderTest, SkipToTheEndButNotPast) {
  const uint8_t bytes[] = {0, 0, 0};
  ZBitStreamReader r;
  r.init(bytes, 3);
  uint8_t v = 0;
  ASSERT_EQ(r.readBits8(5, &v), kZResultOK);
  // 5 + 19 = 24 bits is exactly three bytes. The reader ends at byteIndex 3 with bitsLeft back at
  // 8, a valid position from which even one bit is too many.
  EXPECT_EQ(r.skipBits(19), kZResultOK);
  EXPECT_EQ(r.byteIndex, 3);
  EXPECT_EQ(r.bitsLeft, 8);
  EXPECT_EQ(r.skipBits(1), kZResultInsufficientData);

  r.init(bytes, 3);
  // One bit more than the 24 in the buffer.
  EXPECT_EQ(r.skipBits(25), kZResultInsufficientData);
  EXPECT_EQ(r.skipBits(0), kZResultFail);
}

TEST(ZBitStreamReaderTest, ByteLevelOperationsIgnoreBitPosition) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ZBitStreamReader r;
  r.init(bytes, 5);
  uint8_t bit = 0;
  // One bit read leaves byteIndex at 0, so the aligned read below still returns the whole first
  // byte and then moves to index 1.
  ASSERT_EQ(r.readBits8(1, &bit), kZResultOK);
  uint8_t b = 0;
  ASSERT_EQ(r.readAlignedByte(&b), kZResultOK);
  EXPECT_EQ(b, 1);
  uint8_t buf[4] = {};
  ASSERT_EQ(r.peekBytes(buf, 2), kZResultOK);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(r.byteIndex, 1);
  ASSERT_EQ(r.copyBytes(buf, 2), kZResultOK);
  EXPECT_EQ(buf[1], 3);
  EXPECT_EQ(r.currentPointer(), bytes + 3);
  EXPECT_EQ(r.bytesLeft(), 2);
  // Two bytes remain at index 3. The refused calls from here on must leave the index alone, or the
  // later one-byte copy would not give 4.
  EXPECT_EQ(r.copyBytes(buf, 3), kZResultInsufficientData);
  EXPECT_EQ(r.skipBytes(3), kZResultInsufficientData);
  EXPECT_EQ(r.skipBytes(-1), kZResultFail);
  EXPECT_EQ(r.peekBytes(buf, -1), kZResultFail);
  EXPECT_EQ(r.copyBytes(buf, -1), kZResultFail);
  EXPECT_EQ(r.byteIndex, 3);
  ASSERT_EQ(r.copyBytes(buf, 1), kZResultOK);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(r.skipBytes(1), kZResultOK);
  // The copy and the skip used up the last two bytes, so byteIndex now equals size.
  EXPECT_EQ(r.readAlignedByte(&b), kZResultInsufficientData);
}

TEST(ZBitStreamReaderTest, ReadBytesAtAnOddBitPosition) {
  const uint8_t bytes[] = {0x0F, 0xF0, 0x0F};
  ZBitStreamReader r;
  r.init(bytes, 3);
  uint8_t nibble = 0;
  // Past the first nibble the bits are 1111 1111 0000 0000 1111, so the two bytes read are 0xFF
  // and 0x00. The four bits left over cannot fill a third.
  ASSERT_EQ(r.readBits8(4, &nibble), kZResultOK);
  uint8_t out[2] = {};
  ASSERT_EQ(r.readBytes(out, 2), kZResultOK);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(r.readBytes(out, 1), kZResultInsufficientData);
}

// The word-at-a-time reader against a bit-by-bit model, for every width at
// every bit offset, near the end of the buffer too.
TEST(ZBitStreamReaderTest, MatchesBitByBitModel) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(40);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  // Bit 0 is the top bit of the first byte, hence the shift by 7 - pos % 8.
  auto modelBit = [&](uint64_t pos) { return (bytes[pos / 8] >> (7 - pos % 8)) & 1; };
  const uint64_t totalBits = bytes.size() * 8;
  for (int32_t n = 1; n <= 64; ++n) {
    // A step of 3 shares no factor with 8, so the starts pass through all eight bit offsets: 0, 3,
    // 6, 1, 4, 7, 2, 5. A 64-bit read from offset 3 spans 67 bits and so needs the ninth byte.
    for (uint64_t start = 0; start + 1 < totalBits; start += 3) {
      ZBitStreamReader r;
      r.init(bytes.data(), static_cast<int32_t>(bytes.size()));
      // skipBits refuses a count of 0, so a start of 0 makes no call.
      if (start) {
        ASSERT_EQ(r.skipBits(static_cast<int32_t>(start)), kZResultOK);
      }
      uint64_t got = 0;
      ZResult res = r.readBits64(n, &got);
      // Reads that would cross the end must fail as a whole. They are checked for the result code
      // and have no value to compare.
      if (start + static_cast<uint64_t>(n) > totalBits) {
        EXPECT_EQ(res, kZResultInsufficientData) << n << "@" << start;
        continue;
      }
      ASSERT_EQ(res, kZResultOK);
      uint64_t want = 0;
      for (int32_t k = 0; k < n; ++k) want = (want << 1) | modelBit(start + static_cast<uint64_t>(k));
      ASSERT_EQ(got, want) << n << "@" << start;
      // Whole bytes passed plus bits used in the current byte give the absolute bit position,
      // which must have moved by exactly n.
      EXPECT_EQ(static_cast<uint64_t>(r.byteIndex) * 8 + (8 - static_cast<uint64_t>(r.bitsLeft)),
                start + static_cast<uint64_t>(n));
    }
  }
}

TEST(ZBitStreamReaderTest, ReadsBackWhatTheWriterWrote) {
  std::mt19937_64 rng(11);
  struct Item {
    int32_t n;
    uint64_t value;
  };
  std::vector<Item> items;
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  for (int i = 0; i < 2000; ++i) {
    const int32_t n = static_cast<int32_t>(rng() % 64) + 1;
    // Shifting a 64-bit one by 64 is undefined, so the full width takes the random number as it
    // is. Narrower values are masked because the writer drops the bits above n and the comparison
    // would then fail.
    const uint64_t value = n == 64 ? rng() : rng() & ((uint64_t{1} << n) - 1);
    items.push_back({n, value});
    EXPECT_EQ(w->writeBits64(n, value), kZResultOK);
  }
  // Seven zeros complete a last byte holding 1 to 7 bits. If the stream already ends on a byte
  // boundary they stay pending and add nothing to byteCount.
  EXPECT_EQ(w->writeZeroBits(7), kZResultOK);
  ZBitStreamReader r;
  r.init(w->bytes(), static_cast<int32_t>(w->byteCount()));
  for (const Item& it : items) {
    uint64_t got = 0;
    ASSERT_EQ(r.readBits64(it.n, &got), kZResultOK);
    ASSERT_EQ(got, it.value);
  }
}

// A reader pointed at a new buffer part-way through a byte of the old one
// starts at the new buffer's first bit.
TEST(ZBitStreamReaderTest, InitOverAnotherBufferStartsAfresh) {
  const uint8_t first[] = {0xFF, 0xFF};
  const uint8_t next[] = {0x3C};
  ZBitStreamReader r(first, 2);
  uint8_t v = 0;
  // 8 + 3 bits leave the reader at byteIndex 1 with bitsLeft 5. init must reset both, or the read
  // from the one-byte buffer would fail.
  ASSERT_EQ(r.readBits8(8, &v), kZResultOK);
  ASSERT_EQ(r.readBits8(3, &v), kZResultOK);
  r.init(next, 1);
  ASSERT_EQ(r.readBits8(8, &v), kZResultOK);
  EXPECT_EQ(v, 0x3C);
  EXPECT_EQ(r.bytesLeft(), 0);
}

TEST(ZBitStreamReaderTest, ConstructedOverABufferReadsAsAfterInit) {
  const uint8_t bytes[] = {0xB5};
  ZBitStreamReader r(bytes, 1);
  uint8_t v = 0;
  // The top three bits of 0xB5 are 101 = 5. The peek leaves them in place, so the 8-bit read after
  // it returns the whole byte.
  ASSERT_EQ(r.peekBits(3, &v), kZResultOK);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(r.readBits8(8, &v), kZResultOK);
  EXPECT_EQ(v, 0xB5);
  EXPECT_EQ(r.peekBits(1, &v), kZResultInsufficientData);
  // A null buffer or a negative length leaves nothing to read.
  for (ZBitStreamReader empty : {ZBitStreamReader(nullptr, 4), ZBitStreamReader(bytes, -1)}) {
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(empty.readBits8(1, &v), kZResultInsufficientData);
  }
}

}  // namespace
