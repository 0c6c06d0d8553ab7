/*
 * Checks the exact bytes the bit writer produces. Each test makes a fresh writer, mixes writes of
 * different widths and compares the finished bytes, so bits still waiting in the pending byte show
 * up as missing from byteCount.
 */
#include "foundation/services/ZBitStreamWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies the completed bytes only; a partly filled last byte is not among them.
std::vector<uint8_t> contents(const ZBitStreamWriter& w) {
  return std::vector<uint8_t>(w.bytes(), w.bytes() + w.byteCount());
}

TEST(ZBitStreamWriterTest, PacksMostSignificantBitFirst) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  EXPECT_EQ(w->writeBits8(3, 5), kZResultOK);
  EXPECT_EQ(w->writeBits16(9, 336), kZResultOK);
  EXPECT_EQ(w->writeBits8(4, 15), kZResultOK);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xB5, 0x0F}));
  // Three ones do not fill a byte, so the count stays at 2 until five zeros complete 11100000 =
  // 0xE0.
  EXPECT_EQ(w->writeBits32(3, 7), kZResultOK);
  EXPECT_EQ(w->byteCount(), 2u);
  EXPECT_EQ(w->writeZeroBits(5), kZResultOK);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xB5, 0x0F, 0xE0}));
}

TEST(ZBitStreamWriterTest, OnlyLowBitsAreWrittenAndBadCountsWriteNothing) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  // The low four bits of 0xFA give A. The counts 0 and -2 must leave that half byte as it is, so
  // the 3 completes 0xA3.
  EXPECT_EQ(w->writeBits8(4, 0xFA), kZResultOK);
  EXPECT_EQ(w->writeBits8(0, 0xFF), kZResultOK);
  EXPECT_EQ(w->writeBits8(-2, 0xFF), kZResultOK);
  EXPECT_EQ(w->writeBits8(4, 0x03), kZResultOK);
  EXPECT_EQ(w->writeBits64(64, 0x0123456789ABCDEFull), kZResultOK);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xA3, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                                0xCD, 0xEF}));
  // The bits above n stay out of a partly filled byte too.
  ZSmartPtr<ZBitStreamWriter> mid(new ZBitStreamWriter);
  EXPECT_EQ(mid->writeBits8(4, 0), kZResultOK);
  EXPECT_EQ(mid->writeBits8(4, 0xF5), kZResultOK);
  // The low twelve bits of 0xFABC are ABC: AB fills a byte and C waits for the four zeros that
  // make 0xC0.
  EXPECT_EQ(mid->writeBits16(12, 0xFABC), kZResultOK);
  EXPECT_EQ(mid->writeBits8(4, 0), kZResultOK);
  EXPECT_EQ(contents(*mid), (std::vector<uint8_t>{0x05, 0xAB, 0xC0}));
}

TEST(ZBitStreamWriterTest, RunsOfOnesZerosAndBytes) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  EXPECT_EQ(w->writeOnes(3), kZResultOK);
  EXPECT_EQ(w->writeZeros(2), kZResultOK);
  EXPECT_EQ(w->writeOnes(3), kZResultOK);
  const uint8_t two[] = {0x81, 0x7E};
  EXPECT_EQ(w->writeBytes(two, 2), kZResultOK);
  EXPECT_EQ(w->writeBits8(1, 1), kZResultOK);
  const uint8_t more[] = {0xFF};
  EXPECT_EQ(w->writeBytes(more, 1), kZResultOK);
  EXPECT_EQ(w->writeZeroBits(100), kZResultOK);
  // After three whole bytes come 1 + 8 + 100 = 109 bits, which make 13 bytes with five bits still
  // pending.
  EXPECT_EQ(w->byteCount(), 3u + 1 + 12);
  std::vector<uint8_t> got = contents(*w);
  EXPECT_EQ(got[0], 0xE7);
  EXPECT_EQ(got[1], 0x81);
  EXPECT_EQ(got[2], 0x7E);
  EXPECT_EQ(got[3], 0xFF);
  // The single 1 pushed the 0xFF one bit along, so its last bit opens this byte and zeros follow.
  EXPECT_EQ(got[4], 0x80);
}

TEST(ZBitStreamWriterTest, LongZeroRunsKeepTheirLength) {
  // The lengths lie around the 64-bit pieces that writeZeroBits uses, and 129 needs three of them.
  for (int32_t zeros : {63, 64, 65, 129}) {
    SCOPED_TRACE(zeros);
    ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
    EXPECT_EQ(w->writeZeroBits(zeros), kZResultOK);
    // Ones up to the next byte boundary and one whole byte of them.
    EXPECT_EQ(w->writeOnes(8 - zeros % 8 + 8), kZResultOK);
    const size_t zeroBytes = static_cast<size_t>(zeros / 8);
    std::vector<uint8_t> want(zeroBytes, 0);
    // For 65 zeros, eight zero bytes are followed by 0xFF >> 1 = 0x7F, the one zero left over and
    // seven ones.
    want.push_back(static_cast<uint8_t>(0xFF >> (zeros % 8)));
    want.push_back(0xFF);
    EXPECT_EQ(contents(*w), want);
  }
}

TEST(ZBitStreamWriterTest, AppendsIgnoreThePendingByte) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  EXPECT_EQ(w->appendByte(1), kZResultOK);
  const uint8_t b[] = {2, 3};
  EXPECT_EQ(w->appendBytes(b, 2), kZResultOK);
  EXPECT_EQ(w->appendRepeatedByte(9, 3), kZResultOK);
  EXPECT_EQ(w->appendRepeatedByte(9, 0), kZResultOK);
  // These four ones stay pending and never reach the storage, so the appended 4 comes straight
  // after the nines.
  EXPECT_EQ(w->writeBits8(4, 0xF), kZResultOK);
  EXPECT_EQ(w->appendByte(4), kZResultOK);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 4}));
}

}  // namespace
