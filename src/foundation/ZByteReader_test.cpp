/*
 * Checks that varints, strings and data survive the path from ZWriteByteBuffer through raw bytes
 * to ZByteReader, and that bad input fails in the promised way. Tables from varinttest supply
 * known encodings and malformed byte runs, while local tables cover range limits and length
 * prefixes. Destinations are often preset to a recognisable value, so that a failed read which
 * still stored something would show. The reader's position is checked along with the result,
 * because failures differ in what they consume.
 */
#include "foundation/ZByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZVarIntTesting.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

using varinttest::Bytes;

// Ten bytes is the longest varint, so the array has room for every value; the returned count
// selects the part that was written.
Bytes encode(int64_t v) {
  uint8_t out[10];
  uint32_t n = ZWriteByteBuffer::encodeVarInt(v, out);
  return Bytes(out, out + n);
}

TEST(ZVarIntTest, EncodesToKnownBytesAndReadsBack) {
  for (const auto& c : varinttest::encodings()) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value;
    ZByteReader reader(c.bytes.data(), c.bytes.size());
    int64_t back = 12345;
    EXPECT_EQ(reader.readVarInt(&back), kZResultOK) << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(reader.position, c.bytes.size());
    // The writer produces the same bytes through the buffer.
    ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
    EXPECT_EQ(w->writeVarInt(c.value), kZResultOK);
    EXPECT_EQ(Bytes(w->bytes(), w->bytes() + w->length()), c.bytes);
  }
}

TEST(ZVarIntTest, MalformedInputFailsWithoutMoving) {
  for (const auto& c : varinttest::decodings()) {
    SCOPED_TRACE(c.name);
    ZByteReader reader(c.bytes.data(), c.bytes.size());
    int64_t value = 77;
    EXPECT_EQ(reader.readVarInt(&value), c.result);
    if (c.result == kZResultOK) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(reader.position, c.bytes.size());
    } else {
      EXPECT_EQ(value, 77);
      EXPECT_EQ(reader.position, 0u);
    }
    // The same bytes later in the input fail the same way.
    Bytes shifted{0x02};
    // 0x02 is the varint 1 in a single byte, so after skipping it the reader stands at position 1.
    // A failed second read must leave it there and not at 0, which shows that the position returns
    // to where that read began.
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    ZByteReader later(shifted.data(), shifted.size());
    ASSERT_EQ(later.readVarInt(nullptr), kZResultOK);
    EXPECT_EQ(later.readVarInt(nullptr), c.result);
    EXPECT_EQ(later.position, c.result == kZResultOK ? shifted.size() : 1u);
  }
  // A position past the size is the end of the data.
  Bytes one{0x02};
  ZByteReader past(one.data(), one.size());
  // With size 1 and position 5 a plain subtraction would wrap to a huge unsigned count.
  // remaining() answers 0 instead, and the read must report the end of the data.
  past.position = 5;
  EXPECT_EQ(past.readVarInt(nullptr), kZResultInsufficientData);
  EXPECT_EQ(past.position, 5u);
}

TEST(ZVarIntTest, TypedReadsCheckRange) {
  struct Case {
    int64_t encoded;
    int32_t u32Result;
    int32_t sizeResult;
  };
  // The third and fourth rows sit on either side of the 32-bit limit: 4294967296 is one too large
  // for readVarUInt32 but fine for readVarSize, which refuses only negative values.
  const Case cases[] = {
      {-1, kZResultOverflow, kZResultOverflow},
      {0, kZResultOK, kZResultOK},
      {4294967295ll, kZResultOK, kZResultOK},
      {4294967296ll, kZResultOverflow, kZResultOK},
      {INT64_MIN, kZResultOverflow, kZResultOverflow},
  };
  for (const auto& c : cases) {
    Bytes b = encode(c.encoded);
    ZByteReader r1(b.data(), b.size());
    uint32_t u = 5;
    EXPECT_EQ(r1.readVarUInt32(&u), c.u32Result) << c.encoded;
    if (c.u32Result == kZResultOK)
      EXPECT_EQ(u, static_cast<uint32_t>(c.encoded));
    else
      EXPECT_EQ(u, 5u);
    ZByteReader r2(b.data(), b.size());
    uint64_t s = 5;
    EXPECT_EQ(r2.readVarSize(&s), c.sizeResult) << c.encoded;
    if (c.sizeResult == kZResultOK)
      EXPECT_EQ(s, static_cast<uint64_t>(c.encoded));
    else
      EXPECT_EQ(s, 5u);
  }
  // 0x04 decodes to 2 and is skipped by the null read; 0x06 decodes to 3. The third read then
  // finds no byte left.
  Bytes two{0x04, 0x06};
  ZByteReader r(two.data(), two.size());
  int64_t v;
  EXPECT_EQ(r.readVarInt(nullptr), kZResultOK);
  EXPECT_EQ(r.readVarInt64(&v), kZResultOK);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(r.readVarInt(&v), kZResultInsufficientData);
}

TEST(ZVarIntTest, LengthPrefixedReads) {
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t result;
    const char* text;  // null: destination untouched (stays the sentinel)
    uint64_t position;
  };
  // Prefixes are zig-zag too, so a length is doubled in the bytes: 0x06 means 3, and the read ends
  // at 1 + 3 = 4 with 'z' left over. 0x01 means -1, which takes nothing. 0x08 asks for 4 bytes
  // where 3 remain. The ten-byte prefix is INT64_MAX, which must be refused against the single
  // byte behind it. When the prefix itself cannot be read, the position stays 0.
  const Case cases[] = {
      {"abc", {0x06, 'a', 'b', 'c', 'z'}, kZResultOK, "abc", 4},
      {"empty", {0x00}, kZResultOK, nullptr, 1},
      {"negative length", {0x01, 'a'}, kZResultOK, nullptr, 1},
      {"too long", {0x08, 'a', 'b', 'c'}, kZResultInsufficientData, nullptr, 1},
      {"huge length", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'},
       kZResultInsufficientData, nullptr, 10},
      {"no length", {}, kZResultInsufficientData, nullptr, 0},
      {"truncated length", {0x80}, kZResultInsufficientData, nullptr, 0},
      {"utf-8", {0x04, 0xC3, 0xA9}, kZResultOK, "\xC3\xA9", 3},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZString> sentinel;
    ZString::stringWithUTF8String(sentinel, "sentinel");
    // s shares the sentinel object, so comparing pointers below tells an untouched destination
    // from one that was given an equal new string.
    ZSmartPtr<ZString> s = sentinel;
    ZByteReader reader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(reader.readString(s), c.result) << c.name;
    EXPECT_EQ(reader.position, c.position) << c.name;
    if (c.text)
      EXPECT_EQ(s->stdString(), c.text) << c.name;
    else
      EXPECT_EQ(s.get(), sentinel.get()) << c.name;

    // The data destination starts null, so here "untouched" shows as still null.
    ZSmartPtr<ZData> d;
    ZByteReader dataReader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(dataReader.readData(d), c.result) << c.name;
    EXPECT_EQ(dataReader.position, c.position) << c.name;
    if (c.text) {
      ASSERT_TRUE(d);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->bytes()), d->length()), c.text);
    } else {
      EXPECT_FALSE(d) << c.name;
    }
  }
  // Text that is not UTF-8 stores a null string.
  Bytes bad{0x02, 0xFF};
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, "x");
  ZByteReader reader(bad.data(), bad.size());
  // The prefix 0x02 announces one byte, and 0xFF never occurs in UTF-8. The read still succeeds,
  // and s going from "x" to null shows that the destination was overwritten, unlike with an empty
  // length.
  EXPECT_EQ(reader.readString(s), kZResultOK);
  EXPECT_FALSE(s);
}

TEST(ZVarIntTest, StringsAndDataRoundTrip) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  ZSmartPtr<ZString> text, empty;
  ZString::stringWithUTF8String(text, "h\xC3\xA9llo");
  ZString::stringWithUTF8String(empty, "");
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "\x00\x01\x02", 3);
  EXPECT_EQ(w->writeString(text), kZResultOK);
  EXPECT_EQ(w->writeString(nullptr), kZResultOK);
  EXPECT_EQ(w->writeString(empty), kZResultOK);
  EXPECT_EQ(w->writeData(data), kZResultOK);
  EXPECT_EQ(w->writeData(nullptr), kZResultOK);
  EXPECT_EQ(w->writeVarInt(-5), kZResultOK);
  // 0x0C is length 6, because the accented letter takes two bytes. Null and empty strings both
  // become a lone 0x00, the three data bytes follow 0x06, and -5 becomes (-10) ^ (-1) = 9.
  const Bytes expected{0x0C, 'h', 0xC3, 0xA9, 'l', 'l', 'o', 0x00, 0x00, 0x06, 0, 1, 2, 0x00, 0x09};
  EXPECT_EQ(Bytes(w->bytes(), w->bytes() + w->length()), expected);
  ZByteReader r(w->bytes(), w->length());
  ZSmartPtr<ZString> s1, s2, s3;
  ZSmartPtr<ZData> d1, d2;
  int64_t v;
  EXPECT_EQ(r.readString(s1), kZResultOK);
  EXPECT_EQ(r.readString(s2), kZResultOK);
  EXPECT_EQ(r.readString(s3), kZResultOK);
  EXPECT_EQ(r.readData(d1), kZResultOK);
  EXPECT_EQ(r.readData(d2), kZResultOK);
  EXPECT_EQ(r.readVarInt(&v), kZResultOK);
  EXPECT_TRUE(s1->isEqual(text));
  // A zero length leaves the destination alone, so the null and the empty string both come back as
  // the null that s2 and s3 started with.
  EXPECT_FALSE(s2);
  EXPECT_FALSE(s3);
  EXPECT_TRUE(d1->isEqual(data));
  EXPECT_FALSE(d2);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace

namespace {

TEST(ZVarIntTest, StringWithZeroCharacterKeepsItsLength) {
  // 0x08 announces 4 bytes, two of them zero. The length must come from the prefix; a search for a
  // terminator would stop after 'a'.
  const uint8_t bytes[] = {0x08, 'a', 0x00, 'b', 0x00};
  ZByteReader r(bytes, sizeof bytes);
  ZSmartPtr<ZString> s;
  ASSERT_EQ(r.readString(s), kZResultOK);
  ASSERT_EQ(s->length(), 4u);
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  EXPECT_EQ(w->writeString(s), kZResultOK);
  EXPECT_EQ(Bytes(w->bytes(), w->bytes() + w->length()), Bytes(bytes, bytes + sizeof bytes));
}

}  // namespace
