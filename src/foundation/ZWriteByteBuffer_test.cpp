/*
 * Tests how ZWriteByteBuffer lays out bytes and when it leaves its inline buffer. Cases write
 * around the 2048-byte limit, then compare bytes() with the address seen while inline to tell
 * whether the spill has happened. Other cases pin the exact encoding: zig-zag varints, UTF-8
 * strings with a length in front, and refusal of malformed UTF-16. The last one reads a spilled
 * message back through ZByteReader, in the order it was written.
 */
#include "foundation/ZWriteByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace {

// Walks over the limit one step at a time: 1024 + 1024 bytes fill the inline buffer exactly, an
// empty write changes nothing, and one more byte moves the contents.
TEST(ZWriteByteBufferTest, SpillsAfterInlineBuffer) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  std::vector<uint8_t> chunk(1024);
  // The pattern repeats every 256 bytes, so the byte at offset n of a chunk is n modulo 256.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(w->write(chunk.data(), chunk.size()), 0);
  EXPECT_EQ(w->writeBytes(chunk.data(), chunk.size()), kZResultOK);
  const uint8_t* inlineBytes = w->bytes();
  EXPECT_EQ(w->length(), 2048u);
  // A zero-length write at exactly 2048 must not count as passing the limit.
  EXPECT_EQ(w->writeBytes(nullptr, 0), kZResultOK);
  EXPECT_EQ(w->bytes(), inlineBytes);  // exactly 2048 stay inline
  EXPECT_EQ(w->writeBytes(nullptr, 1), kZResultOK);
  EXPECT_NE(w->bytes(), inlineBytes);
  EXPECT_EQ(w->length(), 2049u);
  EXPECT_EQ(w->bytes()[2048], 0);
  // Offset 1101 is byte 77 of the second chunk, so this shows that the inline contents were
  // carried over by the spill.
  EXPECT_EQ(w->bytes()[1024 + 77], 77);
  EXPECT_EQ(w->writeBytes(nullptr, 3), kZResultOK);
  // Zig-zag turns 64 into 128, the first value needing two varint bytes: 0x80, 0x01. They land at
  // 2052 and 2053, after 2049 + 3 earlier bytes.
  EXPECT_EQ(w->writeVarInt(64), kZResultOK);
  EXPECT_EQ(w->length(), 2054u);
  EXPECT_EQ(w->bytes()[2052], 0x80);
  EXPECT_EQ(w->bytes()[2053], 0x01);
}

// One write far larger than the inline buffer, made while a single byte is already there; that
// byte must survive the move.
TEST(ZWriteByteBufferTest, LargeSingleWriteSpills) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  EXPECT_EQ(w->writeVarInt(1), kZResultOK);
  std::vector<uint8_t> big(100000, 0x5A);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, big.data(), big.size());
  EXPECT_EQ(w->writeData(data), kZResultOK);
  // The length 100000 becomes 200000 in zig-zag form, which needs three varint bytes because it
  // lies between 2^14 and 2^21. The first byte is the varint for 1, which zig-zag makes 2.
  EXPECT_EQ(w->length(), 1u + 3u + 100000u);
  EXPECT_EQ(w->bytes()[0], 0x02);
  EXPECT_EQ(w->bytes()[w->length() - 1], 0x5A);
}

// Writes through the stream interface only, as a generic stream user would.
void writeThroughStream(ZOutputStream* stream, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(stream->write(bytes.data(), bytes.size()), kZResultOK);
}

// Checks that the class is reachable through its base types and the cancel interface from a plain
// ZObject pointer, and that cancelling sets a flag without stopping writes.
TEST(ZWriteByteBufferTest, IsAnOutputStream) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  ZObject* object = w.get();
  EXPECT_EQ(zCast<ZWriteByteBuffer>(object), w.get());
  ASSERT_EQ(zCast<ZOutputStream>(object), static_cast<ZOutputStream*>(w.get()));
  EXPECT_EQ(zCast<ZStream>(object), static_cast<ZStream*>(w.get()));
  MCancellable* cancellable = zCast<MCancellable>(object);
  ASSERT_NE(cancellable, nullptr);
  EXPECT_EQ(cancellable->cancel(), kZResultOK);
  EXPECT_TRUE(w->isCancelled());
  // Writing ignores the flag: the buffer never waits.
  writeThroughStream(w.get(), {1, 2, 3});
  EXPECT_EQ(w->length(), 3u);
}

// Compares the buffer with a plain vector built from the same writes, so a lost, repeated or
// misplaced chunk shows up wherever the spill falls, including in the middle of one write (1000 +
// 1049 = 2049).
TEST(ZWriteByteBufferTest, StreamWritesLandInOrderAcrossTheSpill) {
  struct Case {
    const char* name;
    std::vector<size_t> writes;  // sizes, each filled with its index + 1
    bool inlineAtEnd;
  };
  const Case cases[] = {
      {"one small", {10}, true},
      {"exactly inline", {2000, 48}, true},
      {"one past inline", {2048, 1}, false},
      {"spill inside one write", {1000, 1049}, false},
      {"many after spill", {2048, 1, 5000, 3, 70000}, false},
      {"empty writes", {0, 0, 2048, 0}, true},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
    // Taken before the first write, while the buffer is still inline; the same address at the end
    // means that no spill took place.
    const uint8_t* inlineBytes = w->bytes();
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      // Each write has its own fill value, so swapped chunks would not compare equal. A size of 0
      // gives an empty chunk, whose data() may be null.
      std::vector<uint8_t> chunk(c.writes[i], static_cast<uint8_t>(i + 1));
      writeThroughStream(w.get(), chunk);
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(w->bytes() == inlineBytes, c.inlineAtEnd) << c.name;
    ASSERT_EQ(w->length(), expected.size()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(w->bytes(), w->bytes() + w->length()), expected) << c.name;
  }
}

// Null input must still produce real zero bytes when the target is the spilled data. The 3000
// bytes of 0xFF force the spill first, and 0xFF next to the zeros makes a wrong start visible.
TEST(ZWriteByteBufferTest, ZerosAfterSpillAreZeroAndCounted) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  std::vector<uint8_t> ones(3000, 0xFF);
  ASSERT_EQ(w->writeBytes(ones.data(), ones.size()), kZResultOK);
  // More zeros than any internal block, then a marker.
  ASSERT_EQ(w->writeBytes(nullptr, 1000), kZResultOK);
  // Zig-zag turns -1 into 1, a single byte at offset 4000, which proves that the zeros took
  // exactly 1000 places.
  ASSERT_EQ(w->writeVarInt(-1), kZResultOK);
  ASSERT_EQ(w->length(), 4001u);
  for (size_t i = 3000; i < 4000; ++i) ASSERT_EQ(w->bytes()[i], 0) << i;
  EXPECT_EQ(w->bytes()[2999], 0xFF);
  EXPECT_EQ(w->bytes()[4000], 0x01);
}

// Strings go out as their UTF-8 bytes, whatever the width of each
// character; a surrogate pair is one four-byte character.
TEST(ZWriteByteBufferTest, StringsAreWrittenAsUTF8OfEveryWidth) {
  struct Case {
    const char16_t* units;
    std::vector<uint8_t> bytes;  // after the length varint
  };
  // The characters sit at the edges of the UTF-8 widths: U+007F is the last with one byte, U+0080
  // and U+07FF bound two bytes, U+0800 and U+FFFF three, U+10000 and U+10FFFF four.
  const Case cases[] = {
      {u"\u007F", {0x7F}},
      {u"\u0080\u07FF", {0xC2, 0x80, 0xDF, 0xBF}},
      {u"\u0800\u20AC\uFFFF", {0xE0, 0xA0, 0x80, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF}},
      {u"\U00010000", {0xF0, 0x90, 0x80, 0x80}},
      {u"\U00020000", {0xF0, 0xA0, 0x80, 0x80}},
      {u"a\U0010FFFFb", {'a', 0xF4, 0x8F, 0xBF, 0xBF, 'b'}},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZString> text;
    ZString::stringWithCharacters(text, c.units);
    ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
    ASSERT_EQ(w->writeString(text), kZResultOK);
    // The length goes out as a zig-zag varint, so it is doubled: 6 bytes give 12. One byte is
    // enough here because the counts stay below 64.
    std::vector<uint8_t> expected{static_cast<uint8_t>(c.bytes.size() * 2)};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(std::vector<uint8_t>(w->bytes(), w->bytes() + w->length()), expected)
        << c.bytes.size();
  }
}

// A lone surrogate has no UTF-8 form: the string is refused and nothing of
// it, not even its length, is written.
TEST(ZWriteByteBufferTest, StringsWithALoneSurrogateAreRefused) {
  // Each array ends with 0 because stringWithCharacters() gets no length.
  const char16_t high[] = {u'a', 0xD800, u'b', 0};
  const char16_t low[] = {0xDC00, u'a', 0};
  // The first high surrogate is followed by another high one and is therefore alone, even though
  // the last two units form a valid pair.
  const char16_t twoHighs[] = {0xD800, 0xDBFF, 0xDC00, 0};
  const char16_t endsHigh[] = {u'a', 0xDBFF, 0};
  const char16_t lastLow[] = {u'a', 0xDFFF, u'b', 0};
  for (const char16_t* units : {high, low, twoHighs, endsHigh, lastLow}) {
    ZSmartPtr<ZString> text;
    ZString::stringWithCharacters(text, units);
    ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
    EXPECT_EQ(w->writeString(text), kZResultInvalidArguments);
    EXPECT_EQ(w->length(), 0u);
  }
}

// Covers a varint, data and a string in one message, with the spill falling inside the data
// payload.
TEST(ZWriteByteBufferTest, SpilledMessageReadsBack) {
  ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
  std::vector<uint8_t> payload(5000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, payload.data(), payload.size());
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "after the spill");
  // INT64_MIN becomes 2^64 - 1 in zig-zag form, the longest varint, with 10 bytes.
  ASSERT_EQ(w->writeVarInt(INT64_MIN), kZResultOK);
  ASSERT_EQ(w->writeData(data), kZResultOK);
  ASSERT_EQ(w->writeString(text), kZResultOK);

  // The pointer is taken after the last write, since a later one could move the bytes. The message
  // carries no field tags, so the reads must follow the write order.
  ZByteReader reader(w->bytes(), w->length());
  int64_t value = 0;
  ZSmartPtr<ZData> dataBack;
  ZSmartPtr<ZString> textBack;
  EXPECT_EQ(reader.readVarInt(&value), kZResultOK);
  EXPECT_EQ(value, INT64_MIN);
  EXPECT_EQ(reader.readData(dataBack), kZResultOK);
  EXPECT_TRUE(dataBack && dataBack->isEqual(data));
  EXPECT_EQ(reader.readString(textBack), kZResultOK);
  EXPECT_TRUE(textBack && textBack->isEqual(text));
  // Nothing left over means that each read consumed exactly what its write produced.
  EXPECT_EQ(reader.remaining(), 0u);
}

}  // namespace
