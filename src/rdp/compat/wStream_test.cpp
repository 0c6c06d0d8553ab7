/*
 * Checks the stream's byte layout, its position and length bookkeeping, and its rules for growth
 * and ownership. Streams come from sized(), which owns zeroed storage, or from fromBuffer() over
 * storage the test supplies, either given away or only lent. Failing calls are followed by checks
 * of the stream's state, since a refused request must change nothing. Some guarantees, such as no
 * read past the end and no free of a stack array, show up only under a memory sanitizer.
 */
#include "rdp/compat/wStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ZSmartPtr<wStream> sized(size_t n) {
  ZSmartPtr<wStream> s;
  s.holdNew(new wStream(n));
  return s;
}

// A reader in the engine's shape: the length test before each field.
bool readHeader(wStream& s, uint16_t& type, uint32_t& size) {
  if (s.remainingLength() < 2) return false;
  type = s.readU16();
  if (s.remainingLength() < 4) return false;
  size = s.readU32();
  return true;
}

TEST(wStreamTest, FieldsTravelInTheirByteOrders) {
  struct Case {
    const char* name;
    void (*write)(wStream&);
    std::vector<uint8_t> bytes;
    uint64_t (*read)(wStream&);
    uint64_t value;
  };
  const Case cases[] = {
      {"u8", [](wStream& s) { s.writeU8(0xA5); }, {0xA5},
       [](wStream& s) -> uint64_t { return s.readU8(); }, 0xA5},
      {"u16", [](wStream& s) { s.writeU16(0x1234); }, {0x34, 0x12},
       [](wStream& s) -> uint64_t { return s.readU16(); }, 0x1234},
      {"u32", [](wStream& s) { s.writeU32(0x89ABCDEF); }, {0xEF, 0xCD, 0xAB, 0x89},
       [](wStream& s) -> uint64_t { return s.readU32(); }, 0x89ABCDEF},
      {"u64", [](wStream& s) { s.writeU64(0x0102030405060708ull); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       [](wStream& s) -> uint64_t { return s.readU64(); }, 0x0102030405060708ull},
      {"u16be", [](wStream& s) { s.writeU16BE(0x1234); }, {0x12, 0x34},
       [](wStream& s) -> uint64_t { return s.readU16BE(); }, 0x1234},
      {"u32be", [](wStream& s) { s.writeU32BE(0x89ABCDEF); }, {0x89, 0xAB, 0xCD, 0xEF},
       [](wStream& s) -> uint64_t { return s.readU32BE(); }, 0x89ABCDEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte in front, so that no field sits on its natural alignment.
    auto s = sized(1 + c.bytes.size());
    s->writeU8(0xEE);
    c.write(*s);
    EXPECT_EQ(s->getPosition(), 1 + c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(s->buffer() + 1, s->pointer()), c.bytes);
    s->setPosition(1);
    EXPECT_EQ(c.read(*s), c.value);
    EXPECT_EQ(s->remainingLength(), 0u);
  }
}

TEST(wStreamTest, BytesZeroSeekAndRewindMoveThePosition) {
  auto s = sized(16);
  // The fill tells zero() from seek(): bytes 3 and 4 become 0, while byte 5, only skipped, keeps
  // 0xFF.
  std::memset(s->buffer(), 0xFF, 16);
  s->writeBytes("abc", 3);
  s->zero(2);
  s->seek(1);
  s->writeU8('z');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->buffer()), 7),
            std::string("abc\0\0\xFFz", 7));
  s->rewind(4);
  EXPECT_EQ(s->getPosition(), 3u);
  char out[4] = {};
  s->setPosition(0);
  s->readBytes(out, 3);
  EXPECT_STREQ(out, "abc");
  s->sealLength();
  EXPECT_EQ(s->length(), 3u);
  EXPECT_EQ(s->remainingLength(), 0u);
  EXPECT_EQ(s->remainingCapacity(), 13u);
}

TEST(wStreamTest, ReaderOneByteShortFailsWithoutReadingTheField) {
  const uint8_t pdu[] = {0x01, 0x00, 0x10, 0x20, 0x30};  // the size lacks a byte
  // A copy in storage of exactly its size, so that the sanitizer sees any
  // read past it.
  auto* bytes = static_cast<uint8_t*>(std::malloc(sizeof pdu));
  std::memcpy(bytes, pdu, sizeof pdu);
  ZSmartPtr<wStream> s;
  wStream::fromBuffer(s, bytes, sizeof pdu, true);
  uint16_t type = 0;
  uint32_t size = 0;
  // Two bytes go to the type, leaving three where the size needs four; the position stays after
  // the type.
  EXPECT_FALSE(readHeader(*s, type, size));
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(s->remainingLength(), 3u);
}

TEST(wStreamTest, EnsureCapacityGrowsByPowersOfTwoAndSetsLength) {
  struct Case {
    size_t initial;
    size_t asked;
    size_t capacity;
    bool moved;
  };
  // Growth doubles from 8 until the request fits, so 3 asked for 1000 ends at 1024. With 100 asked
  // for 9 the storage stays and only the length drops to 9.
  const Case cases[] = {
      {8, 9, 16, true},     {100, 9, 100, false}, {0, 1, 8, true},
      {0, 8, 8, true},      {16, 17, 32, true},   {3, 1000, 1024, true},
      {1024, 1024, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " -> " << c.asked);
    auto s = sized(c.initial);
    for (size_t i = 0; i < c.initial; ++i) s->buffer()[i] = static_cast<uint8_t>(i + 1);
    // A position inside the data shows that its index, not its address, survives a move of the
    // storage.
    s->setPosition(c.initial / 2);
    uint8_t* before = s->buffer();
    ASSERT_TRUE(s->ensureCapacity(c.asked));
    EXPECT_EQ(s->capacity(), c.capacity);
    EXPECT_EQ(s->length(), c.asked);
    EXPECT_EQ(s->getPosition(), c.initial / 2);
    // Only the unmoved case is checked, because realloc may extend a block in place and return the
    // same address.
    if (!c.moved) EXPECT_EQ(s->buffer(), before);
    for (size_t i = 0; i < c.initial; ++i) ASSERT_EQ(s->buffer()[i], static_cast<uint8_t>(i + 1)) << i;
    // New room reads as zeros rather than old heap contents.
    for (size_t i = c.initial; i < c.capacity; ++i) ASSERT_EQ(s->buffer()[i], 0) << i;
  }
}

TEST(wStreamTest, ReserveWriteCountsFromThePosition) {
  auto s = sized(8);
  s->setPosition(8);
  ASSERT_TRUE(s->reserveWrite(0));
  EXPECT_EQ(s->length(), 8u);
  EXPECT_EQ(s->capacity(), 8u);

  // 8 + 5 = 13 needs more than 8 bytes: capacity doubles to 16, length becomes 13, and the two
  // writes below fill exactly that area.
  ASSERT_TRUE(s->reserveWrite(5));
  EXPECT_EQ(s->capacity(), 16u);
  EXPECT_EQ(s->length(), 13u);
  s->writeU32(7);
  s->writeU8(1);
  EXPECT_EQ(s->getPosition(), 13u);
}

TEST(wStreamTest, BorrowedStorageNeitherGrowsNorIsFreed) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    ZSmartPtr<wStream> s;
    wStream::fromBuffer(s, data, sizeof data, false);
    EXPECT_EQ(s->buffer(), data);
    EXPECT_EQ(s->length(), 8u);
    EXPECT_FALSE(s->ownsBuffer());
    s->setPosition(4);
    EXPECT_FALSE(s->ensureCapacity(9));
    // Position 4 plus 5 is 9, one more than the borrowed 8.
    EXPECT_FALSE(s->reserveWrite(5));
    EXPECT_EQ(s->buffer(), data);
    EXPECT_EQ(s->length(), 8u);
    EXPECT_TRUE(s->ensureCapacity(6));
    EXPECT_EQ(s->length(), 6u);
    s->writeU16(0xBBAA);
  }
  // The stack array was not freed (the sanitizer would say) and kept the write.
  EXPECT_EQ(data[4], 0xAA);
  EXPECT_EQ(data[5], 0xBB);
}

TEST(wStreamTest, ImpossibleSizesFailAndChangeNothing) {
  auto s = sized(16);
  s->setPosition(10);
  // 10 + (SIZE_MAX - 5) would wrap round to 4 and pass as a small request, so the sum must be
  // refused before it is formed.
  EXPECT_FALSE(s->reserveWrite(SIZE_MAX - 5));
  // No power of two in a size_t reaches SIZE_MAX; without the limit in ensureCapacity() the
  // doubling would shift to 0 and never end.
  EXPECT_FALSE(s->ensureCapacity(SIZE_MAX));
  EXPECT_EQ(s->capacity(), 16u);
  EXPECT_EQ(s->length(), 16u);
  EXPECT_EQ(s->getPosition(), 10u);

  ZSmartPtr<wStream> none;
  none.holdNew(new wStream(0));
  EXPECT_EQ(none->capacity(), 0u);
  EXPECT_EQ(none->remainingLength(), 0u);
  // With no buffer yet, growth is allowed although nothing is owned; the stream then owns the 8
  // bytes it allocates.
  EXPECT_TRUE(none->reserveWrite(3));
  none->writeBytes("xyz", 3);
  EXPECT_TRUE(none->ownsBuffer());
}

TEST(wStreamTest, IsAnObjectOfTheModel) {
  auto s = sized(4);
  EXPECT_STREQ(s->className(), "wStream");
  EXPECT_EQ(zCast<wStream>(static_cast<ZObject*>(s.get())), s.get());
  // s is the sole holder, so a count of 1 shows that holdNew() and the return from sized() leave
  // no extra reference.
  EXPECT_EQ(s->retainCount(), 1);
}

}  // namespace
