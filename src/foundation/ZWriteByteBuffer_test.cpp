#include "foundation/ZWriteByteBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZData.h"

namespace {

TEST(ZWriteByteBufferTest, SpillsAfterInlineBuffer) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  std::vector<uint8_t> chunk(1024);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(w->write(chunk.data(), chunk.size()), 0);
  EXPECT_EQ(w->writeBytes(chunk.data(), chunk.size()), kZResultOK);
  const uint8_t* inlineBytes = w->bytes();
  EXPECT_EQ(w->length(), 2048u);
  EXPECT_EQ(w->writeBytes(nullptr, 0), kZResultOK);
  EXPECT_EQ(w->bytes(), inlineBytes);  // exactly 2048 stay inline
  EXPECT_EQ(w->writeBytes(nullptr, 1), kZResultOK);
  EXPECT_NE(w->bytes(), inlineBytes);
  EXPECT_EQ(w->length(), 2049u);
  EXPECT_EQ(w->bytes()[2048], 0);
  EXPECT_EQ(w->bytes()[1024 + 77], 77);
  EXPECT_EQ(w->writeBytes(nullptr, 3), kZResultOK);
  EXPECT_EQ(w->writeVarInt(64), kZResultOK);
  EXPECT_EQ(w->length(), 2054u);
  EXPECT_EQ(w->bytes()[2052], 0x80);
  EXPECT_EQ(w->bytes()[2053], 0x01);
}

TEST(ZWriteByteBufferTest, LargeSingleWriteSpills) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  w->writeVarInt(1);
  std::vector<uint8_t> big(100000, 0x5A);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, big.data(), big.size());
  EXPECT_EQ(w->writeData(data), kZResultOK);
  EXPECT_EQ(w->length(), 1u + 3u + 100000u);
  EXPECT_EQ(w->bytes()[0], 0x02);
  EXPECT_EQ(w->bytes()[w->length() - 1], 0x5A);
}

}  // namespace
