#include "foundation/services/ZBitStreamWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> contents(const ZBitStreamWriter& w) {
  return std::vector<uint8_t>(w.bytes(), w.bytes() + w.byteCount());
}

TEST(ZBitStreamWriterTest, PacksMostSignificantBitFirst) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  w->writeBits8(3, 5);
  w->writeBits16(9, 336);
  w->writeBits8(4, 15);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xB5, 0x0F}));
  w->writeBits32(3, 7);
  EXPECT_EQ(w->byteCount(), 2u);
  w->writeZeroBits(5);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xB5, 0x0F, 0xE0}));
}

TEST(ZBitStreamWriterTest, OnlyLowBitsAreWrittenAndBadCountsWriteNothing) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  w->writeBits8(4, 0xFA);
  w->writeBits8(0, 0xFF);
  w->writeBits8(-2, 0xFF);
  w->writeBits8(4, 0x03);
  w->writeBits64(64, 0x0123456789ABCDEFull);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{0xA3, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                                0xCD, 0xEF}));
  // The bits above n stay out of a partly filled byte too.
  ZSmartPtr<ZBitStreamWriter> mid(new ZBitStreamWriter);
  mid->writeBits8(4, 0);
  mid->writeBits8(4, 0xF5);
  mid->writeBits16(12, 0xFABC);
  mid->writeBits8(4, 0);
  EXPECT_EQ(contents(*mid), (std::vector<uint8_t>{0x05, 0xAB, 0xC0}));
}

TEST(ZBitStreamWriterTest, RunsOfOnesZerosAndBytes) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  w->writeOnes(3);
  w->writeZeros(2);
  w->writeOnes(3);
  const uint8_t two[] = {0x81, 0x7E};
  w->writeBytes(two, 2);
  w->writeBits8(1, 1);
  const uint8_t more[] = {0xFF};
  EXPECT_EQ(w->writeBytes(more, 1), kZResultOK);
  w->writeZeroBits(100);
  EXPECT_EQ(w->byteCount(), 3u + 1 + 12);
  std::vector<uint8_t> got = contents(*w);
  EXPECT_EQ(got[0], 0xE7);
  EXPECT_EQ(got[1], 0x81);
  EXPECT_EQ(got[2], 0x7E);
  EXPECT_EQ(got[3], 0xFF);
  EXPECT_EQ(got[4], 0x80);
}

TEST(ZBitStreamWriterTest, LongZeroRunsKeepTheirLength) {
  for (int32_t zeros : {63, 64, 65, 129}) {
    SCOPED_TRACE(zeros);
    ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
    EXPECT_EQ(w->writeZeroBits(zeros), kZResultOK);
    // Ones up to the next byte boundary and one whole byte of them.
    EXPECT_EQ(w->writeOnes(8 - zeros % 8 + 8), kZResultOK);
    const size_t zeroBytes = static_cast<size_t>(zeros / 8);
    std::vector<uint8_t> want(zeroBytes, 0);
    want.push_back(static_cast<uint8_t>(0xFF >> (zeros % 8)));
    want.push_back(0xFF);
    EXPECT_EQ(contents(*w), want);
  }
}

TEST(ZBitStreamWriterTest, AppendsIgnoreThePendingByte) {
  ZSmartPtr<ZBitStreamWriter> w(new ZBitStreamWriter);
  EXPECT_EQ(w->appendByte(1), kZResultOK);
  const uint8_t b[] = {2, 3};
  w->appendBytes(b, 2);
  EXPECT_EQ(w->appendRepeatedByte(9, 3), kZResultOK);
  w->appendRepeatedByte(9, 0);
  w->writeBits8(4, 0xF);
  w->appendByte(4);
  EXPECT_EQ(contents(*w), (std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 4}));
}

}  // namespace
